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
#include "net/connections.h"
#include "net/transfer_queue.h"
#include "settings/schema.h"
#include "storage/storage_tree.h"
#include "support/scripted_peer.h"
#include "ui/color_bank.h"
#include "ui/kit/layer_view.h"
#include "ui/transfer_window.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {
// The test thread sets and reads these while the runner uses them on the queue's thread, hence the
// atomics. Both keep their values between tests, so a test that wants the hold again must reset
// them before it queues a request.
std::atomic<bool> release{false};
std::atomic<int> runs{0};

// The first request reports an error and then holds the queue until released
// (or cancelled through the window).
bool holdingRunner(NntpSession *session, const TransferRequest *, StorageTree::Node *newsgroup) {
    // The post-increment lets only the first call after a reset report the error and wait; later
    // calls return true at once. The error text is split before "2J" because a hex escape takes
    // every hex digit that follows, so "\x9b2" would be read as one character.
    if (runs++ == 0) {
        // With a terminal's title-setting sequence in the server's words.
        TransferQueue::instance().error(
            "Couldn't select newsgroup alt.one.\nServer said: 411 No such newsgroup\x1b]0;owned\x07\xc2\x9b"
            "2J");
        TransferQueue::instance().windowStr(TransferQueue::VIEW_DETAIL, "Getting header 12 of 480");
        // 2000 sleeps of 5 ms bound the hold at about ten seconds, so a failed check cannot leave
        // this thread waiting forever. Cancel is polled on each pass, so a cancelled request ends
        // within one sleep.
        for (int i = 0; i < 2000 && !release; i++) {
            if (session->cancel()) return false;
            QTest::qSleep(5);
        }
    }
    (void)newsgroup;
    return true;
}

// The name is what the rows show, while the host is always the loopback address, so
// "news.example.net" really leads to the scripted peer on `port`. Returns the new node's id; the
// caller treats -1 as failure.
long long makeServer(const char *name, uint16_t port) {
    StorageTree::Node n;
    StorageTree::listNodeClear(&n, NODE_SERVER);
    Text::copy(n.name, name, sizeof n.name);
    Text::copy(n.server.host, "127.0.0.1", sizeof n.server.host);
    n.server.port = port;
    n.server.timeout = 5000000;
    return StorageTree::instance().serverCreate(&n);
}

// Callers hold the WindowLock, since the row is read through a bare pointer. A missing row gives
// an empty string, so a poll may ask for a row that is not there yet.
std::string rowText(TransferList *list, int i) {
    auto *row = static_cast<TransferItem *>(list->fullItemAt(i));
    return row ? row->where() + " | " + row->typeStr() + (row->running ? " (running)" : "") : "";
}
} // namespace

// Qt Test runs the slots in the order they are declared, and they share one store, queue and
// window. The second test reuses the server and the group g1 made by the first, and each test has
// to leave the window hidden and the queue empty for the next.
class NewsWindowTest : public QObject {
    Q_OBJECT
    Home *home = nullptr;
    TransferWindow *w = nullptr;
    long long server = -1, g1 = -1, g2 = -1, g3 = -1;

    TransferList *list() { return w->list(); }
    QPushButton *button(const char *name) { return w->host()->findChild<QPushButton *>(name); }
    // Takes the lock itself, so it can serve directly as a waitFor condition.
    int rows() {
        WindowLock lock(w);
        return list()->fullCount();
    }

private slots:
    void initTestCase() {
        // Home comes first: it points HOME and the storage path at a scratch directory and resets
        // the settings, which would undo the two overrides below if they were made earlier.
        home = new Home;
        installAlerts();
        transferWinStart = true;
        transferWinDelay = 100000;
        Thread::start();
        QVERIFY(Connections::instance().start());
        QVERIFY(StorageTree::instance().start());
        QVERIFY(ColorBank::instance().start());
        w = TransferWindow::begin(Rect(100, 100, 899, 599));
        QVERIFY(w);
        QVERIFY(TransferQueue::instance().start());
    }

    void cleanupTestCase() {
        Thread::state(false);
        Thread::stop();
        TransferQueue::instance().stop();
        TransferQueue::instance().runnerSet(nullptr);
        TransferWindow::end();
        ColorBank::instance().stop();
        StorageTree::instance().stop();
        Connections::instance().stop();
        // Last, because the destructor deletes the directory that holds the store.
        delete home;
    }

    void showsTheQueueAndAnErrorAndRemovesARequest() {
        ScriptedPeer peer;
        // The runner does the transfers without sending a command, so the peer expects nothing but
        // the QUIT after its greeting.
        peer.send("200 ready\r\n").expect("QUIT").send("205 bye\r\n");
        QVERIFY(peer.start());
        QVERIFY((server = makeServer("news.example.net", peer.port())) != -1);
        QVERIFY((g1 = StorageTree::instance().groupCreate(server, "alt.one", DOWNLOAD_HEADERS)) != -1);
        QVERIFY((g2 = StorageTree::instance().groupCreate(server, "comp.lang.c", DOWNLOAD_BODIES)) != -1);
        QVERIFY((g3 = StorageTree::instance().groupCreate(server, "sci.physics", DOWNLOAD_HEADERS)) != -1);
        TransferQueue::instance().runnerSet(holdingRunner);
        TransferQueue::instance().requestGroup(server, g1, false);
        TransferQueue::instance().requestGroup(server, g2, false);
        TransferQueue::instance().requestGroup(server, g3, false);
        TransferQueue::instance().requestServerGroupList(server);
        QVERIFY(w->isHidden());
        // All four requests are queued before the threads may work, so the rows have a known order
        // and the window is still hidden in the check above.
        Thread::state(true);

        // The queue opens the window; the error selects the "Errors" tab.
        QVERIFY(waitFor([&] { return !w->isHidden() && runs.load() == 1 && w->errorCount() == 1; }));
        // The rows get a wait of their own: the error can be on show before the list holds all
        // four requests.
        QVERIFY(waitFor([&] { return rows() == 4; }));
        QCOMPARE(w->tabs()->selection(), int(TransferWindow::TAB_ERRORS));
        QVERIFY(w->errorView()->toPlainText().contains("411 No such newsgroup"));
        // Three control characters become U+FFFD: ESC, BEL and U+009B, which the bytes C2 9B
        // encode. The printable "]0;owned" and "2J" around them stay.
        QVERIFY(w->errorView()->toPlainText().contains(QString::fromUtf8("newsgroup\uFFFD]0;owned\uFFFD\uFFFD2J")));
        // Checks the whole view, not just the known message: newline, 0x20 to 0x7E and everything
        // from 0xA0 pass, which leaves out the C0 controls, DEL and the C1 range.
        for (QChar c : w->errorView()->toPlainText())
            QVERIFY2(c == '\n' || c.unicode() >= 0xA0 || (c.unicode() >= 0x20 && c.unicode() < 0x7F),
                     qPrintable(QString::number(c.unicode(), 16)));
        QCOMPARE(w->host()->findChild<QLabel *>("errorCount")->text(), QString("Total errors: 1"));
        // The runner sets this text after it reports the error, so seeing the error does not mean
        // the text has arrived.
        QVERIFY(waitFor([&] { return w->statusText(TransferQueue::VIEW_DETAIL) == "Getting header 12 of 480"; }));
        {
            WindowLock lock(w);
            QCOMPARE(rowText(list(), 0),
                     std::string("news.example.net / alt.one | Download message headers (running)"));
            QCOMPARE(rowText(list(), 1), std::string("news.example.net / comp.lang.c | Download messages"));
            QCOMPARE(rowText(list(), 3), std::string("news.example.net | Get newsgroup list"));
        }
        // The pictures are for looking at only; the result of save is ignored, so a failed write
        // does not fail the test.
        w->host()->grab().toImage().save(QString(VM_BUILD_DIR) + "/newswindow_errors.png");
        {
            WindowLock lock(w);
            w->tabSelect(TransferWindow::TAB_PROGRESS);
            w->progbarSet();
        }
        QVERIFY(w->bar()->total() > 0);
        QVERIFY(w->statusText(TransferQueue::VIEW_SERVER).find("news.example.net") != std::string::npos);
        settle(50);
        w->host()->grab().toImage().save(QString(VM_BUILD_DIR) + "/newswindow_progress.png");

        // Buttons follow the selection: nothing selected, then the second row.
        QVERIFY(!button("remove")->isEnabled());
        QVERIFY(!button("moveUp")->isEnabled() && !button("moveDown")->isEnabled());
        QVERIFY(button("removeAll")->isEnabled());
        {
            WindowLock lock(w);
            w->tabSelect(TransferWindow::TAB_ACTIONS);
            list()->select(list()->fullItemAt(1));
        }
        QVERIFY(button("remove")->isEnabled());
        // Row 0 is running, so row 1 is the first waiting request and has no place above to move
        // to. Rows 2 and 3 wait below it, which keeps Move Down enabled.
        QVERIFY(!button("moveUp")->isEnabled());
        QVERIFY(button("moveDown")->isEnabled());
        settle(50);
        w->host()->grab().toImage().save(QString(VM_BUILD_DIR) + "/newswindow.png");

        // Move Down, then Move Up: the row travels and stays selected.
        QTest::mouseClick(button("moveDown"), Qt::LeftButton);
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return rowText(list(), 2).find("comp.lang.c") != std::string::npos && list()->selectedIndex() == 2;
        }));
        TransferRequest r;
        // The wait above looked at the window's list; this asks the queue itself. The order is now
        // g1, g3, g2, group list, so g2 has g3 above it and Move Up becomes available.
        QVERIFY(TransferQueue::instance().userGet(&r, 2) && r.newsgroup == g2);
        QVERIFY(button("moveUp")->isEnabled());
        QTest::mouseClick(button("moveUp"), Qt::LeftButton);
        QVERIFY(waitFor([&] { return TransferQueue::instance().userGet(&r, 1) && r.newsgroup == g2; }));

        // Remove takes the selected request out of the queue and the list.
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return list()->selectedIndex() == 1;
        }));
        QTest::mouseClick(button("remove"), Qt::LeftButton);
        QVERIFY(waitFor([&] { return TransferQueue::instance().userCount() == 3 && rows() == 3; }));
        {
            WindowLock lock(w);
            for (int i = 0; i < 3; i++) QVERIFY(rowText(list(), i).find("comp.lang.c") == std::string::npos);
            // With g2 gone the order is g1, g3, group list, so sci.physics has moved up to row 1.
            QCOMPARE(rowText(list(), 1), std::string("news.example.net / sci.physics | Download message headers"));
        }

        // The running request alone: only Remove, which cancels it.
        {
            WindowLock lock(w);
            list()->select(list()->fullItemAt(0));
        }
        QVERIFY(button("remove")->isEnabled());
        QVERIFY(!button("moveUp")->isEnabled() && !button("moveDown")->isEnabled());

        // The rest of the batch runs; the first finished row leaves the list.
        release = true;
        QVERIFY(waitFor([&] { return TransferQueue::instance().userCount() == 0 && rows() == 0; }, 10000));
        QVERIFY(waitFor([&] { return alerts().seen("Check the news transfer window"); }));
        QVERIFY(!w->isHidden()); // a batch with errors leaves the window open
        QVERIFY2(peer.finish(), peer.report().c_str());

        // "Clear" empties the error list and the queue's count.
        QTest::mouseClick(w->host()->findChild<QPushButton *>("clear"), Qt::LeftButton);
        QVERIFY(waitFor([&] { return w->errorCount() == 0 && w->errorView()->toPlainText().isEmpty(); }));
        // Compared without a wait: once the window shows no errors, the queue's count must already
        // be zero.
        QCOMPARE(TransferQueue::instance().errorCount(), 0ul);

        // Closing keeps the place and the tab, and the queue knows.
        w->moveTo(140, 160);
        w->postQuitRequest();
        QVERIFY(waitFor([&] { return w->isHidden(); }));
        QVERIFY(!TransferQueue::instance().windowOpen());
        // TAB_ACTIONS was selected before the Move Down step and has not changed since. The
        // position is only required to be non-negative, not exactly 140 and 160.
        QCOMPARE(progressTab, uint32_t(TransferWindow::TAB_ACTIONS));
        QVERIFY(progressLeft >= 0 && progressTop >= 0);
    }

    void closingDuringABatchForgetsItsErrors() {
        ScriptedPeer peer;
        peer.send("200 ready\r\n").expect("QUIT").send("205 bye\r\n");
        QVERIFY(peer.start());
        StorageTree::Node n;
        // The new peer listens on its own port, so the stored server must be changed before the
        // request connects.
        QVERIFY(StorageTree::instance().nodeRead(&n, server));
        n.server.port = peer.port();
        QVERIFY(StorageTree::instance().nodeSave(&n));
        // The first test recorded the same alert text, and seen() searches everything recorded, so
        // the check at the end would fail without this.
        alerts().texts.clear();
        release = false;
        runs = 0;
        TransferQueue::instance().requestGroup(server, g1, false);
        QVERIFY(waitFor([&] { return !w->isHidden() && w->errorCount() == 1 && runs.load() == 1; }));
        // Closed while the runner is still holding, so the error count drops to zero in the middle
        // of the batch.
        w->postQuitRequest();
        QVERIFY(waitFor([&] { return w->isHidden(); }));
        QCOMPARE(TransferQueue::instance().errorCount(), 0ul);
        release = true;
        // The step that emptied the queue decides on the alert before it ends.
        QVERIFY(
            waitFor([&] { return TransferQueue::instance().userCount() == 0 && !TransferQueue::instance().busy(); }));
        QVERIFY(!alerts().seen("Check the news transfer window"));
        QVERIFY2(peer.finish(), peer.report().c_str());
    }

    void anErrorWhileClosedOpensTheErrorsTab() {
        QVERIFY(w->isHidden());
        {
            // Starts from another tab, in the window and in the saved setting, so that finding the
            // Errors tab afterwards proves the error switched to it.
            WindowLock lock(w);
            w->tabSelect(TransferWindow::TAB_PROGRESS);
        }
        progressTab = TransferWindow::TAB_PROGRESS;
        TransferQueue::instance().error("Connection to news.example.net lost.");
        QVERIFY(waitFor([&] { return !w->isHidden() && w->errorCount() == 1; }));
        QCOMPARE(w->tabs()->selection(), int(TransferWindow::TAB_ERRORS));
        // The queue's close request hides it again, forgetting the count.
        TransferQueue::instance().windowStop();
        QVERIFY(waitFor([&] { return w->isHidden(); }));
        QCOMPARE(TransferQueue::instance().errorCount(), 0ul);
    }

    void onlyAWindowTheUserAsksForTakesTheFocus() {
        QVERIFY(w->isHidden());
        QMainWindow reader;
        reader.resize(300, 200);
        reader.show();
        reader.activateWindow();
        QVERIFY(waitFor([&] { return QApplication::activeWindow() == &reader; }));
        // Opened by an error: shown, the reader keeps the keys.
        TransferQueue::instance().error("Connection to news.example.net lost.");
        QVERIFY(waitFor([&] { return !w->isHidden(); }));
        // A focus change that must not happen cannot be waited for, so events run for 100 ms to
        // let a late activation show itself.
        settle(100);
        QVERIFY(w->host()->testAttribute(Qt::WA_ShowWithoutActivating));
        QCOMPARE(QApplication::activeWindow(), &reader);
        // Asked for (Transfer > Show), it comes forward.
        TransferQueue::instance().windowStart(true);
        QVERIFY(waitFor([&] { return QApplication::activeWindow() == w->host(); }));
        TransferQueue::instance().windowStop();
        QVERIFY(waitFor([&] { return w->isHidden(); }));
        // Opened by the user while hidden: with the focus from the start.
        reader.activateWindow();
        QVERIFY(waitFor([&] { return QApplication::activeWindow() == &reader; }));
        TransferQueue::instance().windowStart(true);
        QVERIFY(waitFor([&] { return !w->isHidden(); }));
        QVERIFY(waitFor([&] { return QApplication::activeWindow() == w->host(); }));
        QVERIFY(!w->host()->testAttribute(Qt::WA_ShowWithoutActivating));
        TransferQueue::instance().windowStop();
        QVERIFY(waitFor([&] { return w->isHidden(); }));
    }
};

QTEST_MAIN(NewsWindowTest)
#include "transfer_window_test.moc"
