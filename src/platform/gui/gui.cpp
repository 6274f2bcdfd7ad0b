#include "platform/gui/gui.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "base/alert.h"

namespace {
QWidget *alertParent = nullptr;
int sigPipe[2] = {-1, -1};
void (*quitHook)() = nullptr;
bool (*helpHook)(const std::string &text) = nullptr;

const char *title() { return "Vellomark News"; }

template <class F>
void onGui(F f) {
    if (gui::onGuiThread()) f();
    else QMetaObject::invokeMethod(qApp, f, Qt::BlockingQueuedConnection);
}

void guiDisplay(const std::string &text) {
    if (!qApp) {
        fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    onGui([&] {
        QMessageBox box(QMessageBox::Information, title(), QString::fromStdString(text), QMessageBox::Ok, alertParent);
        // An alert that points at a help topic opens it from a button of its own.
        QPushButton *help = nullptr;
        if (helpHook && text.find("(Help menu)") != std::string::npos)
            help = box.addButton("Help", QMessageBox::HelpRole);
        box.exec();
        if (help && box.clickedButton() == help) helpHook(text);
    });
}

bool guiChoice(const std::string &first, const std::string &second, const std::string &text) {
    if (!qApp) return false;
    bool result = false;
    onGui([&] {
        QMessageBox box(QMessageBox::Warning, title(), QString::fromStdString(text), QMessageBox::NoButton,
                        alertParent);
        QPushButton *a = box.addButton(QString::fromStdString(first), QMessageBox::RejectRole);
        QPushButton *b = box.addButton(QString::fromStdString(second), QMessageBox::AcceptRole);
        int w = std::max(a->sizeHint().width(), b->sizeHint().width());
        a->setMinimumWidth(w);
        b->setMinimumWidth(w);
        box.setDefaultButton(b);
        box.exec();
        result = box.clickedButton() == b;
    });
    return result;
}

void guiWindowSet(void *window) { alertParent = static_cast<QWidget *>(window); }

void onSignal(int) {
    char c = 1;
    if (write(sigPipe[1], &c, 1) < 0) {}
}
} // namespace

bool gui::onGuiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

void gui::helpHookSet(bool (*open)(const std::string &text)) { helpHook = open; }

void gui::installAlerts() { Alert::install({guiDisplay, guiChoice, guiWindowSet}); }

void gui::installSignalQuit(void (*onQuit)()) {
    quitHook = onQuit;
    if (sigPipe[0] < 0) {
        if (pipe2(sigPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        auto *n = new QSocketNotifier(sigPipe[0], QSocketNotifier::Read, qApp);
        QObject::connect(n, &QSocketNotifier::activated, qApp, [] {
            char buf[16];
            while (read(sigPipe[0], buf, sizeof buf) > 0) {}
            if (quitHook) quitHook();
        });
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}
