/*
 * Hands work to the Qt GUI thread and builds the message boxes and the quit path for signals on
 * top of that. A call is wrapped in an event, queued to a single receiver object on the
 * application's thread, and run there, at once or through a timer. The alert functions use the
 * waiting variant, so a worker thread can show a box and still get its answer. Signals take
 * another route: the handler writes a byte to a pipe, and a notifier reads it and calls the quit
 * hook.
 */
#include "platform/gui/gui.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <mutex>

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

// One queued call. The function is written before `ready` is stored with
// release; the GUI thread loads it with acquire before it touches the function.
class CallEvent : public QEvent {
public:
    CallEvent(std::function<void()> fn, int delayMs) : QEvent(kind()), fn_(std::move(fn)), delayMs_(delayMs) {
        ready_.store(true, std::memory_order_release);
    }
    ~CallEvent() override { (void)ready_.load(std::memory_order_acquire); }
    static QEvent::Type kind() {
        static const QEvent::Type t = QEvent::Type(QEvent::registerEventType());
        return t;
    }
    void run() {
        if (!ready_.load(std::memory_order_acquire)) return;
        // The delay starts when the event is handled, not when it was posted, so time spent in the
        // queue comes on top of it.
        if (delayMs_ > 0) QTimer::singleShot(delayMs_, QCoreApplication::instance(), std::move(fn_));
        else fn_();
    }

private:
    std::function<void()> fn_;
    int delayMs_;
    std::atomic<bool> ready_{false};
};

// Receives the calls on the GUI thread; made once, kept for the process.
class Courier : public QObject {
public:
    bool event(QEvent *e) override {
        if (e->type() != CallEvent::kind()) return QObject::event(e);
        static_cast<CallEvent *>(e)->run();
        return true;
    }
};

Courier *courier() {
    static std::mutex m;
    static Courier *c = nullptr;
    std::lock_guard<std::mutex> g(m);
    if (!c) {
        c = new Courier;
        // The first call may come from a worker thread, and Qt delivers an object's events on the
        // thread the object belongs to.
        c->moveToThread(QCoreApplication::instance()->thread());
    }
    return c;
}

// The wait inside gui::call is what lets the alert lambdas capture the caller's locals by
// reference.
template <class F>
void onGui(F f) {
    gui::call(f);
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

// True only when the second button is clicked; closing the box gives false, as does having no
// application to ask with.
bool guiChoice(const std::string &first, const std::string &second, const std::string &text) {
    if (!qApp) return false;
    bool result = false;
    onGui([&] {
        QMessageBox box(QMessageBox::Question, title(), QString::fromStdString(text), QMessageBox::NoButton,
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

// A signal handler may call only async-signal-safe functions, so it just writes; the pipe is
// non-blocking, so a full one cannot stall it.
void onSignal(int) {
    char c = 1;
    if (write(sigPipe[1], &c, 1) < 0) {}
}
} // namespace

bool gui::onGuiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

void gui::helpHookSet(bool (*open)(const std::string &text)) { helpHook = open; }

bool gui::post(std::function<void()> fn, int delayMs) {
    if (!QCoreApplication::instance()) return false;
    QCoreApplication::postEvent(courier(), new CallEvent(std::move(fn), delayMs));
    return true;
}

void gui::call(const std::function<void()> &fn) {
    // On the GUI thread, waiting for a queued event would block the very thread that has to run
    // it.
    if (onGuiThread() || !QCoreApplication::instance()) {
        fn();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
        fn();
        std::lock_guard<std::mutex> g(m);
        done = true;
        // Notified with m still held: the waiter cannot return and destroy cv, which lives on its
        // stack, before the notification is done.
        cv.notify_one();
    });
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return done; });
}

void gui::installAlerts() { Alert::install({guiDisplay, guiChoice, guiWindowSet}); }

void gui::installSignalQuit(void (*onQuit)()) {
    quitHook = onQuit;
    if (sigPipe[0] < 0) {
        if (pipe2(sigPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        auto *n = new QSocketNotifier(sigPipe[0], QSocketNotifier::Read, qApp);
        QObject::connect(n, &QSocketNotifier::activated, qApp, [] {
            char buf[16];
            // Emptying the pipe turns several signals that arrived close together into one call of
            // the hook.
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
