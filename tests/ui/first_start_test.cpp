// The whole program's first start from an empty home, offscreen, against the
// real INN server: the welcome's "Add a server...", the account dialog, the
// offer to download the newsgroup list, the selection window it opens, and a
// subscribed group; then each step declined. Alert boxes are answered by
// clicking their buttons, as a user would.
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <memory>

#include "app/app.h"
#include "base/alert.h"
#include "base/clock.h"
#include "net/transfer_queue.h"
#include "settings/schema.h"
#include "storage/storage_tree.h"
#include "support/inn_server.h"
#include "ui/group_select_window.h"
#include "ui/help_window.h"
#include "ui/kit/dialog.h"
#include "ui/main_window.h"
#include "ui/storage_pane.h"

namespace {
std::string home;
std::unique_ptr<App> app;
InnProcess inn;

bool waitFor(const std::function<bool()> &done, int ms = 10000) {
    int64_t until = Clock::tickCount() + int64_t(ms) * 1000;
    while (!done()) {
        if (Clock::tickCount() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(5);
    }
    return true;
}

// Alert boxes as they come up: their texts, and the button to press on each.
struct Boxes {
    std::deque<std::string> answers;
    std::vector<std::string> texts;
    QTimer timer;
    Boxes() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box->property("answered").toBool()) return;
            box->setProperty("answered", true);
            texts.push_back(box->text().toStdString());
            // The welcome, for review.
            if (texts.back().rfind("Welcome", 0) == 0)
                box->grab().save(QString(VM_BUILD_DIR) + "/first-start-welcome.png");
            std::string want = answers.empty() ? "" : answers.front();
            if (!answers.empty()) answers.pop_front();
            for (QAbstractButton *b : box->buttons())
                if (b->text().toStdString() == want) {
                    QTimer::singleShot(0, b, &QAbstractButton::click);
                    return;
                }
            QTimer::singleShot(0, box, &QMessageBox::reject);
        });
        timer.start(30);
    }
    bool seen(const std::string &part) const {
        for (const std::string &t : texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
};

template <class T>
T *openWindow(const std::string &title = "") {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        if (!title.empty() && w->windowTitle().toStdString() != title) continue;
        QVariant v = w->property("kitWindow");
        if (v.isValid())
            if (auto *t = dynamic_cast<T *>(static_cast<Window *>(v.value<void *>()))) return t;
    }
    return nullptr;
}

size_t serverCount() {
    StorageTree::Node n;
    size_t c = 0;
    while (StorageTree::instance().serverNext(&n, c)) ++c;
    return c;
}

// Fills the account dialog for the test server.
void fill(Dialog *d, const char *name) {
    qobject_cast<QLineEdit *>(d->editor(1))->setText(name);
    qobject_cast<QLineEdit *>(d->editor(2))->setText(QString::fromStdString(inn.host()));
    auto *security = qobject_cast<QComboBox *>(d->editor(4));
    security->setCurrentIndex(security->findText("None"));
    qobject_cast<QLineEdit *>(d->editor(3))->setText(QString::number(inn.port()));
    qobject_cast<QLineEdit *>(d->editor(10))->setText("Ann Reader");
    qobject_cast<QLineEdit *>(d->editor(11))->setText("ann@example.org");
}
} // namespace

class FirstStartTest : public QObject {
    Q_OBJECT

private slots:
    void fromAnEmptyHomeToASubscribedGroup() {
        std::string why = InnProcess::unavailable();
        if (!why.empty()) QSKIP(why.c_str());
        std::string err;
        InnOptions options;
        options.auth = "none";
        QVERIFY2(inn.start(options, &err), err.c_str());

        Boxes boxes;
        boxes.answers = {"Add a server...", "Download groups"};
        MainWindow::helpDirSet(VM_HELP_DIR);
        QVERIFY(app->cmdLine(1, nullptr));
        QVERIFY(app->start());
        QVERIFY(boxes.seen("Welcome to Vellomark News!"));
        QVERIFY(waitFor([] { return StorageTree::instance().discovered(); }));

        // The account dialog opens by itself.
        Dialog *d = nullptr;
        QVERIFY(waitFor([&] { return (d = openWindow<Dialog>("Server Account Settings")) != nullptr; }));
        fill(d, "Test Server");
        QVERIFY(d->host()->grab().save(QString(VM_BUILD_DIR) + "/first-start-account.png"));
        QVERIFY2(d->accept(), d->errorText().c_str());
        QVERIFY(waitFor([] { return serverCount() == 1; }));
        // Then the offer to download the list, and the selection window once it is in.
        QVERIFY(waitFor([&] { return boxes.seen("Download a list of all newsgroups from server 'Test Server'"); }));
        GroupSelectWindow *g = nullptr;
        QVERIFY(waitFor([&] { return (g = openWindow<GroupSelectWindow>()) != nullptr && g->filled(); }, 30000));
        QCOMPARE(g->host()->windowTitle(), QString("Test Server Newsgroups"));
        // The whole list at once, then narrowed by what is typed.
        {
            WindowLock lock(g);
            QVERIFY(g->view()->results->visibleCount() > 3);
        }
        g->view()->search->setText("comp.lang.c*");
        bool found = waitFor([&] {
            WindowLock lock(g);
            GroupList *r = g->view()->results;
            return !g->searching() && g->filtered() == "comp.lang.c*" && r->visibleCount() >= 1 &&
                   static_cast<GroupSelectItem *>(r->visibleItemAt(0))->name == "comp.lang.c";
        });
        if (!found) {
            WindowLock lock(g);
            for (int i = 0; i < g->view()->results->fullCount(); ++i)
                qInfo("row %s", static_cast<GroupSelectItem *>(g->view()->results->fullItemAt(i))->name.c_str());
        }
        QVERIFY(found);
        {
            WindowLock lock(g);
            // The server's description stands beside the name.
            auto *row = static_cast<GroupSelectItem *>(g->view()->results->visibleItemAt(0));
            QCOMPARE(row->description, std::string("The C programming language"));
            // And its article count from the list download.
            QVERIFY(row->count >= 0);
            g->view()->results->select(row);
        }
        QTest::qWait(50);
        QImage shot = g->host()->grab().toImage();
        QVERIFY(shot.save(QString(VM_BUILD_DIR) + "/group-select-descriptions.png"));
        QTest::mouseClick(g->view()->subscribe, Qt::LeftButton);
        long long server = -1;
        StorageTree::Node n;
        QVERIFY(StorageTree::instance().serverNext(&n, 0));
        server = n.inode;
        QVERIFY(waitFor([&] { return StorageTree::instance().groupRead(server, &n, "comp.lang.c"); }));
        // Words of a description find the groups it describes.
        g->view()->search->setText("ADA programming");
        QVERIFY(waitFor([&] {
            WindowLock lock(g);
            GroupList *r = g->view()->results;
            return !g->searching() && g->filtered() == "ADA programming" && r->visibleCount() >= 1 &&
                   static_cast<GroupSelectItem *>(r->visibleItemAt(0))->name == "comp.lang.ada";
        }));
        QTest::mouseClick(g->view()->finished, Qt::LeftButton);
        QVERIFY(waitFor([] { return openWindow<GroupSelectWindow>() == nullptr; }));
        // The storage tree shows the new group under the server.
        QVERIFY(waitFor([&] {
            WindowLock lock(MainWindow::current());
            return StoragePane::current()->list()->find(n.inode) != nullptr;
        }));
    }

    void eachStepCanBeDeclined() {
        if (!inn.running()) QSKIP("no INN server");
        Boxes boxes;
        // The welcome declined: nothing opens.
        boxes.answers = {"Not now"};
        app->initMessage();
        QVERIFY(boxes.seen("Welcome to Vellomark News!"));
        QVERIFY(!App::welcomeAddServer());

        // The account dialog cancelled: no server.
        MainWindow::current()->post(Command::AccountCreate);
        Dialog *d = nullptr;
        QVERIFY(waitFor([&] { return (d = openWindow<Dialog>("Server Account Settings")) != nullptr; }));
        d->cancel();
        QVERIFY(waitFor([] { return !MainWindow::current()->dialogOpen(); }));
        QCOMPARE(serverCount(), size_t(1));

        // Saved, but the list download declined: no request, no selection window.
        boxes.answers = {"Cancel"};
        MainWindow::current()->post(Command::AccountCreate);
        QVERIFY(waitFor([&] { return (d = openWindow<Dialog>("Server Account Settings")) != nullptr; }));
        fill(d, "Second Server");
        QVERIFY(d->accept());
        QVERIFY(waitFor([] { return serverCount() == 2; }));
        QVERIFY(waitFor([&] { return boxes.seen("from server 'Second Server'"); }));
        QTest::qWait(500);
        QCOMPARE(TransferQueue::instance().userCount(), 0ul);
        QVERIFY(openWindow<GroupSelectWindow>() == nullptr);

        // An alert naming a help topic has a Help button that opens it.
        boxes.answers = {"Help"};
        Alert::display(
            "The server refused the article.  See \"If you have a problem\" in Getting Started (Help menu).");
        QVERIFY(waitFor([] { return HelpWindow::current() != nullptr; }));
        QVERIFY(HelpWindow::current()->document().ends_with("/getting_started.html"));
        QCOMPARE(HelpWindow::current()->browser()->source().fragment(), QString("problems"));
        HelpWindow::current()->quit();
        QVERIFY(waitFor([] { return HelpWindow::current() == nullptr; }));

        QTimer::singleShot(0, [] { MainWindow::current()->host()->close(); });
        app->run();
        app->stop();
        inn.stop();
    }
};

int main(int argc, char **argv) {
    char tmpl[] = "/tmp/vm-firststart-XXXXXX";
    home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The defaults were built before HOME changed: the store must lie in the new home.
    Settings::programDefaults(home.c_str());
    int one = 1;
    char *args[] = {argv[0], nullptr};
    app = std::make_unique<App>(one, args);
    FirstStartTest t;
    int r = QTest::qExec(&t, argc, argv);
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return r;
}
#include "first_start_test.moc"
