// The transfer window against the real queue: a scripted peer stands in for
// the server and a test runner for the transfers, so a request stays running
// while the window shows the queue, an error line, and the buttons at work.
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <atomic>

#include "base/thread.h"
#include "net/network.h"
#include "net/news.h"
#include "settings/schema.h"
#include "storage/vore.h"
#include "support/scriptedpeer.h"
#include "ui/color.h"
#include "ui/kit/layerview.h"
#include "ui/newswindow.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {
// The test thread sets this and the transfer worker polls it, so it is atomic. A test that starts
// another batch must put it back to false first, or the runner would not hold.
std::atomic<bool> release{false};
// Counts the runner's calls. It goes back to 0 together with release, since the runner holds just
// for the call that finds 0 here.
std::atomic<int> runs{0};

// The first request reports an error and then holds the queue until released
// (or cancelled through the window).
bool holdingRunner(NNTP *session, const REQUEST *, VORE::NODE *newsgroup) {
    // The post-increment hands back the old count: the first call sees 0 and holds, while later
    // calls see 1 or more and report success at once.
    if (runs++ == 0) {
        news.error("Couldn't select newsgroup alt.one.\nServer said: 411 No such newsgroup");
        news.windowStr(NEWS::VIEW_DETAIL, "Getting header 12 of 480");
        // 2000 turns of 5 ms end the hold after about 10 seconds even if no test releases it, so a
        // failed check cannot leave the worker stuck here.
        for (int i = 0; i < 2000 && !release; i++) {
            // Cancelling ends the hold with false; a release falls out of the loop and returns
            // true.
            if (session->cancel()) return false;
            QTest::qSleep(5);
        }
    }
    (void)newsgroup;
    return true;
}

// Makes an account on this machine at the port of a scripted peer. The node is cleared first so
// that the fields not set here hold no stack garbage. The callers take -1 as failure.
long long makeServer(const char *name, uint16_t port) {
    VORE::NODE n;
    VORE::listNodeClear(&n, NODE_SERVER);
    STR::copy(n.name, name, sizeof n.name);
    STR::copy(n.server.host, "127.0.0.1", sizeof n.server.host);
    n.server.port = port;
    n.server.timeout = 5000000;
    return vore.serverCreate(&n);
}

std::string rowText(NEWSLIST *list, int i) {
    // The caller holds the window lock, because the row is read through a bare pointer. A row that
    // does not exist gives an empty string, so a wait can ask for row 2 before it is there.
    auto *row = static_cast<NEWSITEM *>(list->FullItemAt(i));
    return row ? row->where() + " | " + row->typeStr() + (row->running ? " (running)" : "") : "";
}
} // namespace

class NewsWindowTest : public QObject {
    Q_OBJECT
    HOME *home = nullptr;
    NEWSWINDOW *w = nullptr;
    // Node numbers made by the first test and used again by the second. Qt runs the slots in their
    // order of declaration, so the first must stay first.
    long long server = -1, g1 = -1, g2 = -1, g3 = -1;

    NEWSLIST *list() { return w->list(); }
    QPushButton *button(const char *name) { return w->Host()->findChild<QPushButton *>(name); }
    // Takes the lock itself, so it can be used inside a wait without one.
    int rows() {
        WindowLock lock(w);
        return list()->FullCount();
    }

private slots:
    void initTestCase() {
        home = new HOME;
        installAlerts();
        transferWinStart = true;
        transferWinDelay = 100000;
        THREAD::start();
        QVERIFY(network.start());
        QVERIFY(vore.start());
        QVERIFY(color.start());
        w = NEWSWINDOW::begin(Rect(100, 100, 899, 599));
        QVERIFY(w);
        QVERIFY(news.start());
    }

    void cleanupTestCase() {
        // The workers are halted before anything they use is stopped. The parts then go down in
        // the reverse of their starting order, and the home made first is deleted last.
        THREAD::state(false);
        THREAD::stop();
        news.stop();
        news.runnerSet(nullptr);
        NEWSWINDOW::end();
        color.stop();
        vore.stop();
        network.stop();
        delete home;
    }

    void showsTheQueueAndAnErrorAndRemovesARequest() {
        ScriptedPeer peer;
        // The runner sends no commands, so the peer sees a greeting and a QUIT and nothing
        // between. One such exchange has to serve the whole batch.
        peer.send("200 ready\r\n").expect("QUIT").send("205 bye\r\n");
        QVERIFY(peer.start());
        QVERIFY((server = makeServer("news.example.net", peer.port())) != -1);
        QVERIFY((g1 = vore.groupCreate(server, "alt.one", DOWNLOAD_HEADERS)) != -1);
        QVERIFY((g2 = vore.groupCreate(server, "comp.lang.c", DOWNLOAD_BODIES)) != -1);
        QVERIFY((g3 = vore.groupCreate(server, "sci.physics", DOWNLOAD_HEADERS)) != -1);
        news.runnerSet(holdingRunner);
        news.requestGroup(server, g1, false);
        news.requestGroup(server, g2, false);
        news.requestGroup(server, g3, false);
        news.requestServerGroupList(server);
        // The workers are still paused here, so all four requests are queued before the first one
        // runs. That fixes the rows as alt.one, comp.lang.c, sci.physics and the list request, and
        // the window is still hidden.
        QVERIFY(w->IsHidden());
        THREAD::state(true);

        // The queue opens the window; the error selects the "Errors" tab.
        QVERIFY(waitFor([&] { return !w->IsHidden() && runs.load() == 1 && w->errorCount() == 1; }));
        QVERIFY(waitFor([&] { return rows() == 4; }));
        // No tab has been chosen by the test yet, so the error must have brought this one up. The
        // cast gives QCOMPARE two values of one type.
        QCOMPARE(w->tabs()->Selection(), int(NEWSWINDOW::TAB_ERRORS));
        QVERIFY(w->errorView()->toPlainText().contains("411 No such newsgroup"));
        QCOMPARE(w->Host()->findChild<QLabel *>("errorCount")->text(), QString("Total errors: 1"));
        QVERIFY(waitFor([&] { return w->statusText(NEWS::VIEW_DETAIL) == "Getting header 12 of 480"; }));
        {
            WindowLock lock(w);
            QCOMPARE(rowText(list(), 0), std::string("news.example.net / alt.one | Download message headers (running)"));
            QCOMPARE(rowText(list(), 1), std::string("news.example.net / comp.lang.c | Download messages"));
            QCOMPARE(rowText(list(), 3), std::string("news.example.net | Get newsgroup list"));
        }
        w->Host()->grab().toImage().save(QString(VM_BUILD_DIR) + "/newswindow_errors.png");
        {
            WindowLock lock(w);
            w->tabSelect(NEWSWINDOW::TAB_PROGRESS);
            w->progbarSet();
        }
        QVERIFY(w->bar()->total() > 0);
        QVERIFY(w->statusText(NEWS::VIEW_SERVER).find("news.example.net") != std::string::npos);
        settle(50);
        w->Host()->grab().toImage().save(QString(VM_BUILD_DIR) + "/newswindow_progress.png");

        // Buttons follow the selection: nothing selected, then the second row.
        QVERIFY(!button("remove")->isEnabled());
        QVERIFY(!button("moveUp")->isEnabled() && !button("moveDown")->isEnabled());
        QVERIFY(button("removeAll")->isEnabled());
        {
            WindowLock lock(w);
            w->tabSelect(NEWSWINDOW::TAB_ACTIONS);
            list()->Select(list()->FullItemAt(1));
        }
        QVERIFY(button("remove")->isEnabled());
        // Row 1 has the running request above it and cannot pass it, but there is a row below to
        // change places with.
        QVERIFY(!button("moveUp")->isEnabled());
        QVERIFY(button("moveDown")->isEnabled());
        settle(50);
        w->Host()->grab().toImage().save(QString(VM_BUILD_DIR) + "/newswindow.png");

        // Move Down, then Move Up: the row travels and stays selected.
        QTest::mouseClick(button("moveDown"), Qt::LeftButton);
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            // The order is now alt.one, sci.physics, comp.lang.c, list request, so both the text
            // and the selection are looked for at index 2.
            return rowText(list(), 2).find("comp.lang.c") != std::string::npos && list()->SelectedIndex() == 2;
        }));
        REQUEST r;
        // Reads the queue itself, to show that the move was made there and not just in the
        // window's rows.
        QVERIFY(news.userGet(&r, 2) && r.newsgroup == g2);
        QVERIFY(button("moveUp")->isEnabled());
        QTest::mouseClick(button("moveUp"), Qt::LeftButton);
        // The queue may be back in order before the list has followed, so the selected row gets a
        // wait of its own before Remove is clicked.
        QVERIFY(waitFor([&] { return news.userGet(&r, 1) && r.newsgroup == g2; }));

        // Remove takes the selected request out of the queue and the list.
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return list()->SelectedIndex() == 1;
        }));
        QTest::mouseClick(button("remove"), Qt::LeftButton);
        QVERIFY(waitFor([&] { return news.userCount() == 3 && rows() == 3; }));
        {
            WindowLock lock(w);
            for (int i = 0; i < 3; i++) QVERIFY(rowText(list(), i).find("comp.lang.c") == std::string::npos);
            QCOMPARE(rowText(list(), 1), std::string("news.example.net / sci.physics | Download message headers"));
        }

        // The running request alone: only Remove, which cancels it.
        {
            WindowLock lock(w);
            list()->Select(list()->FullItemAt(0));
        }
        QVERIFY(button("remove")->isEnabled());
        QVERIFY(!button("moveUp")->isEnabled() && !button("moveDown")->isEnabled());

        // The rest of the batch runs; the first finished row leaves the list.
        release = true;
        QVERIFY(waitFor([&] { return news.userCount() == 0 && rows() == 0; }, 10000));
        QVERIFY(waitFor([&] { return alerts().seen("Check the news transfer window"); }));
        QVERIFY(!w->IsHidden()); // a batch with errors leaves the window open
        QVERIFY2(peer.finish(), peer.report().c_str());

        // "Clear" empties the error list and the queue's count.
        QTest::mouseClick(w->Host()->findChild<QPushButton *>("clear"), Qt::LeftButton);
        QVERIFY(waitFor([&] { return w->errorCount() == 0 && w->errorView()->toPlainText().isEmpty(); }));
        QCOMPARE(news.errorCount(), 0ul);

        // Closing keeps the place and the tab, and the queue knows.
        w->MoveTo(140, 160);
        // Closing hides the window and does not destroy it, so w stays good for the tests that
        // follow.
        w->PostQuitRequest();
        QVERIFY(waitFor([&] { return w->IsHidden(); }));
        QVERIFY(!news.windowOpen());
        QCOMPARE(progressTab, uint32_t(NEWSWINDOW::TAB_ACTIONS));
        QVERIFY(progressLeft >= 0 && progressTop >= 0);
    }

    void closingDuringABatchForgetsItsErrors() {
        ScriptedPeer peer;
        peer.send("200 ready\r\n").expect("QUIT").send("205 bye\r\n");
        QVERIFY(peer.start());
        VORE::NODE n;
        QVERIFY(vore.nodeRead(&n, server));
        // The new peer listens on a port of its own, so the account kept from the first test is
        // pointed at it before anything is requested.
        n.server.port = peer.port();
        QVERIFY(vore.nodeSave(&n));
        // The workers are already running and take a request at once, so the alerts, the release
        // flag and the run count are all reset before it is queued.
        alerts().texts.clear();
        release = false;
        runs = 0;
        news.requestGroup(server, g1, false);
        // Waiting for the first run puts the close in the middle of the batch, while the runner is
        // holding.
        QVERIFY(waitFor([&] { return !w->IsHidden() && w->errorCount() == 1 && runs.load() == 1; }));
        w->PostQuitRequest();
        QVERIFY(waitFor([&] { return w->IsHidden(); }));
        QCOMPARE(news.errorCount(), 0ul);
        release = true;
        QVERIFY(waitFor([&] { return news.userCount() == 0; }));
        // An alert that must not come cannot be waited for, so it is given 300 ms to appear before
        // the check.
        settle(300);
        QVERIFY(!alerts().seen("Check the news transfer window"));
        QVERIFY2(peer.finish(), peer.report().c_str());
    }

    void anErrorWhileClosedOpensTheErrorsTab() {
        QVERIFY(w->IsHidden());
        {
            WindowLock lock(w);
            // Both the shown tab and the stored setting are put on Progress, so finding Errors
            // afterwards can be due to nothing but the error.
            w->tabSelect(NEWSWINDOW::TAB_PROGRESS);
        }
        progressTab = NEWSWINDOW::TAB_PROGRESS;
        // The error is raised from the test with no request queued, so it alone has to open the
        // window.
        news.error("Connection to news.example.net lost.");
        QVERIFY(waitFor([&] { return !w->IsHidden() && w->errorCount() == 1; }));
        QCOMPARE(w->tabs()->Selection(), int(NEWSWINDOW::TAB_ERRORS));
        // The queue's close request hides it again, forgetting the count.
        news.windowStop();
        QVERIFY(waitFor([&] { return w->IsHidden(); }));
        QCOMPARE(news.errorCount(), 0ul);
    }
};

QTEST_MAIN(NewsWindowTest)
#include "newswindow_test.moc"
