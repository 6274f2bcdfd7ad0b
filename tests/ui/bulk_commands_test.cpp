// Commands on many messages of a big newsgroup shown in the main window,
// offscreen: marking read and unread, marking for download, marking all,
// deleting past the question (for good, and to the Trash) with the replies of
// deleted messages kept, and a drop of many on a folder. After each, the files, the rows and the counts agree.
#include <QImage>
#include <QTest>

#include <filesystem>
#include <set>

#include "base/thread.h"
#include "storage/killfile.h"
#include "storage/maintenance_thread.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/header_list_pane.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/storage_pane.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

// The literal counts in the tests below (1200, 1800, 900, 750) follow from these two numbers and
// have to change with them.
constexpr int threadCount = 1000; // of three messages each
constexpr int rowCount = threadCount * 3;

std::string idOf(int thread, int reply) {
    return "<b" + std::to_string(thread) + (reply ? "." + std::to_string(reply) : std::string()) + "@example.com>";
}

// Headers only, as an overview download stores them.
bool store(long long group, int thread, int reply, std::vector<MessageFile::NewFile> *done) {
    char date[64];
    // The thread number counts seconds from midnight: thread 999 gets 00:16:39. The three messages
    // of a thread share one date.
    snprintf(date, sizeof date, "Tue, 05 Mar 2024 %02d:%02d:%02d +0000", thread / 3600 % 24, thread / 60 % 60,
             thread % 60 + 0);
    std::string text = "From: Poster " + std::to_string(thread % 7) + " <p" + std::to_string(thread % 7) +
                       "@example.com>\nSubject: " + (reply ? "Re: " : "") + "Topic " + std::to_string(thread) +
                       "\nNewsgroups: alt.big\nMessage-ID: " + idOf(thread, reply) + "\nDate: " + date + "\n";
    // Reply 1 names the first message, reply 2 names the first message and reply 1. The thread is
    // therefore a chain, not two replies side by side, which the deletion test relies on when it
    // looks for reply 2 under reply 1.
    if (reply) text += "References: " + idOf(thread, 0) + (reply == 2 ? " " + idOf(thread, 1) : "") + "\n";
    HeaderBlock h;
    // Only lines ended by LF are added, so each piece of text above has to end with one.
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        h.add(std::string_view(text).substr(at, nl - at));
    h.end();
    MessageFile::NewFile f;
    if (!StorageTree::instance().messageStore(group, text, &h, typeNewsHeader, false, &f)) return false;
    // Collected so that initTestCase() can hand all the new files to the index in one call.
    done->push_back(f);
    return true;
}

// What the group's directory holds.
struct Disk {
    size_t files = 0, read = 0, marked = 0;
    std::set<std::string> ids;
};

// The slots run in the order they are declared and share one newsgroup, so each starts from what
// the one before left: 3000 messages, then 1800 after the first deletion, 900 after the second and
// 750 after the last. Moving, removing or adding a deleting test changes the counts of those after
// it.
class BulkTest : public QObject {
    Q_OBJECT

    Home *home = nullptr;
    MainWindow *w = nullptr;
    long long server = -1, group = -1, kept = -1;

    HeaderList *list() { return HeaderListPane::current()->list(); }

    // Reads the directory afresh at each call, so the result doesn't depend on what the window or
    // the storage tree believes. Entries that fileData() can't read are passed over, and a node
    // that can't be read gives zero counts.
    Disk disk() {
        Disk d;
        StorageTree::Node n;
        if (!StorageTree::instance().nodeRead(&n, group)) return d;
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(n.path, ec)) {
            MessageFile::Data data;
            if (!MessageFile::fileData(&data, e.path().c_str())) continue;
            ++d.files;
            d.read += data.read;
            d.marked += data.type == typeNewsMarked;
            d.ids.insert(data.msgid);
            // Freed only after the message ID has been copied into the set.
            MessageFile::fileFree(&data);
        }
        return d;
    }
    unsigned long nodeUnread() {
        StorageTree::Node n;
        // The largest value stands for a failed read; it equals no count expected here, so agree()
        // goes on waiting instead of passing.
        return StorageTree::instance().nodeRead(&n, group) ? n.unread : ~0ul;
    }
    // The window stays locked for the whole walk, so the rows can't change under it.
    size_t rowsWhere(const std::function<bool(const HeaderRow *)> &f) {
        WindowLock lock(w);
        size_t k = 0;
        for (int32_t i = 0; i < list()->fullCount(); ++i)
            k += f(static_cast<HeaderListRow *>(list()->fullItemAt(i))->item);
        return k;
    }
    // The lock is released on return, so the row may be used only as long as nothing removes or
    // rebuilds it. Null when no row has this ID.
    HeaderRow *rowByID(const std::string &msgid) {
        WindowLock lock(w);
        for (int32_t i = 0; i < list()->fullCount(); ++i) {
            HeaderRow *r = static_cast<HeaderListRow *>(list()->fullItemAt(i))->item;
            if (msgid == r->data.msgid) return r;
        }
        return nullptr;
    }
    // Null for a row at the top level, which is how the tests recognise one that has lost its
    // parent.
    HeaderRow *superOf(HeaderRow *row) {
        WindowLock lock(w);
        auto *s = static_cast<HeaderListRow *>(list()->superitem(list()->rowOf(row)));
        return s ? s->item : nullptr;
    }
    // The row count alone isn't enough: the list must also have finished loading and the status
    // text must begin with "Threads:". The rfind() from position 0 is a test for that beginning.
    bool filled(size_t rows) {
        return waitFor(
            [&] {
                WindowLock lock(w);
                return size_t(list()->fullCount()) == rows && !list()->loading() &&
                       w->view()->statusText().rfind("Threads:", 0) == 0;
            },
            30000);
    }
    // The rows, the list's and the node's counts and the files say the same.
    bool agree(size_t files, size_t unread) {
        // Polled for up to 30 seconds, as the commands are posted to the window and their effects
        // are awaited here.
        bool ok = waitFor(
            [&] {
                if (size_t(list()->fullCount()) != files || list()->unreadCount() != unread || nodeUnread() != unread ||
                    rowsWhere([](const HeaderRow *r) { return !r->data.read; }) != unread)
                    return false;
                // The files are read last and only once the counts in memory match, because this
                // opens every file in the directory on each try.
                Disk d = disk();
                return d.files == files && d.files - d.read == unread;
            },
            30000);
        // After a timeout each count is printed, which shows whether the files, the rows or the
        // node fell behind.
        if (!ok) {
            Disk d = disk();
            qWarning("files %zu unread %zu; rows %d unread %lu (%zu); node unread %lu", d.files, d.files - d.read,
                     list()->fullCount(), list()->unreadCount(),
                     rowsWhere([](const HeaderRow *r) { return !r->data.read; }), nodeUnread());
        }
        return ok;
    }
    // Replaces the earlier selection: everything is deselected first, then each matching row is
    // added to the selection.
    void selectWhere(const std::function<bool(const HeaderRow *)> &f) {
        WindowLock lock(w);
        list()->deselectAll();
        for (int32_t i = 0; i < list()->fullCount(); ++i) {
            auto *r = static_cast<HeaderListRow *>(list()->fullItemAt(i));
            if (f(r->item)) list()->select(r, true);
        }
    }
    static int threadOf(const HeaderRow *r) { return atoi(r->data.msgid + 2); }
    static bool isRoot(const HeaderRow *r) { return !strstr(r->data.msgid, ".1@") && !strstr(r->data.msgid, ".2@"); }

private slots:
    void initTestCase() {
        home = new Home;
        installAlerts();
        Thread::start();
        QVERIFY(StorageTree::instance().start());
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "news.example.com", sizeof s.name);
        QVERIFY((server = StorageTree::instance().serverCreate(&s)) != -1);
        QVERIFY((group = StorageTree::instance().groupCreate(server, "alt.big", DOWNLOAD_HEADERS)) != -1);
        std::vector<MessageFile::NewFile> done;
        for (int t = 0; t < threadCount; ++t)
            for (int r = 0; r < 3; ++r) QVERIFY(store(group, t, r, &done));
        // The messages are stored and indexed before the window exists, so the list later loads a
        // complete newsgroup.
        MessageFile::indexWrittenMany(done);
        QVERIFY((kept = StorageTree::instance().folderCreate("Kept", -1)) != -1);
        // As left by an earlier run: the user folder is found by discovery.
        StorageTree::instance().stop();
        QVERIFY(StorageTree::instance().start());
        QVERIFY(ColorBank::instance().start());
        QVERIFY(Killfile::start());
        w = MainWindow::create("Vellomark News");
        QVERIFY(w);
        w->host()->resize(900, 600);
        w->show();
        QApplication::setActiveWindow(w->host());
        Thread::state(true);
        QVERIFY(waitFor([] { return StorageTree::instance().discovered(); }, 10000));
        // Set before the newsgroup is selected, so that its list is built with these values.
        viewRead = true;
        viewThreaded = true;
        viewExpanded = true;
        // Tried again until it succeeds, since the pane may not list the newsgroup yet. The two
        // checks that follow fix the starting point of the tests: 3000 rows, all unread.
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return w->view()->storagePane()->list()->selectNode(group);
        }));
        QVERIFY(filled(rowCount));
        QVERIFY(agree(rowCount, rowCount));
    }

    // The window goes first, before the services it was created on are stopped; the home directory
    // object goes last, when nothing works on its files any more.
    void cleanupTestCase() {
        MainWindow::destroy();
        Killfile::Stop();
        Thread::state(false);
        Thread::stop();
        StorageTree::instance().stop();
        ColorBank::instance().stop();
        delete home;
    }

    void selectedRowsAreMarkedReadThenUnread() {
        selectWhere([](const HeaderRow *) { return true; });
        w->post(Command::MarkRead);
        QVERIFY(agree(rowCount, 0));
        w->post(Command::MarkUnread);
        QVERIFY(agree(rowCount, rowCount));
        // A toggle over a mixed selection turns each row the other way.
        selectWhere([](const HeaderRow *r) { return threadOf(r) % 2 == 0; });
        w->post(Command::MarkRead);
        // The even threads are 500 of 1000, so 1500 messages are read and 1500 are not.
        QVERIFY(agree(rowCount, rowCount / 2));
        selectWhere([](const HeaderRow *r) { return threadOf(r) < threadCount / 2; });
        w->post(Command::ToggleRead);
        // The toggle covers threads 0 to 499, where 250 threads turn unread and 250 turn read. The
        // total stays at 1500, so agree() alone would pass even if nothing had happened; each row
        // is therefore compared with its expected state.
        QVERIFY(waitFor(
            [&] {
                return rowsWhere([](const HeaderRow *r) {
                           bool wasRead = threadOf(r) % 2 == 0, toggled = threadOf(r) < threadCount / 2;
                           // A row should be read when exactly one of the two holds: thread 2 was
                           // read and is toggled to unread, thread 3 becomes read, thread 502
                           // stays read and thread 501 stays unread. The count is of rows that
                           // differ from this.
                           return r->data.read != (wasRead != toggled);
                       }) == 0;
            },
            30000));
        QVERIFY(agree(rowCount, rowCount / 2));
    }

    // No selection is made here. The last one covered only threads 0 to 499, so reaching 0 unread
    // shows that the command goes beyond it. The test ends with everything unread, as the deletion
    // tests expect.
    void markingAllGoesThroughTheWholeDirectory() {
        w->post(Command::MarkAllRead);
        QVERIFY(agree(rowCount, 0));
        w->post(Command::MarkAllUnread);
        QVERIFY(agree(rowCount, rowCount));
    }

    void selectedRowsAreMarkedForDownloadAndBack() {
        selectWhere([](const HeaderRow *r) { return threadOf(r) % 3 != 0; });
        // Of the threads 0 to 999, 334 are multiples of 3, which leaves 666 threads or 1998
        // messages.
        const size_t chosen = rowsWhere([](const HeaderRow *r) { return threadOf(r) % 3 != 0; });
        w->post(Command::MarkDownload);
        QVERIFY(waitFor([&] { return disk().marked == chosen; }, 30000));
        // The files and the rows are awaited separately, since one may show the change before the
        // other.
        QVERIFY(waitFor(
            [&] { return rowsWhere([](const HeaderRow *r) { return r->data.type == typeNewsMarked; }) == chosen; },
            30000));
        w->post(Command::UnmarkDownload);
        QVERIFY(waitFor([&] { return disk().marked == 0; }, 30000));
        QVERIFY(waitFor(
            [&] { return rowsWhere([](const HeaderRow *r) { return r->data.type == typeNewsMarked; }) == 0; }, 30000));
    }

    void manyDeletedAskFirstAndGoForGoodKeepingTheReplies() {
        // Whole threads 0-299, and only the first message of threads 300-599:
        // their replies stay, placed again under what is left of the thread.
        auto doomed = [](const HeaderRow *r) { return threadOf(r) < 300 || (threadOf(r) < 600 && isRoot(r)); };
        selectWhere(doomed);
        const size_t chosen = rowsWhere(doomed);
        // 300 whole threads are 900 messages, and 300 first messages make 1200. That is past the
        // limit for asking, which the next test stays under with 900.
        QCOMPARE(chosen, size_t(1200));
        alerts().texts.clear();
        alerts().answers = {false}; // the first button: for good
        w->post(Command::Delete);
        // Everything is unread at this point, so the number of files and the number of unread
        // messages are the same, 1800.
        QVERIFY(agree(rowCount - chosen, rowCount - chosen));
        QVERIFY(alerts().seen("Delete these 1200 messages for good?"));
        // Holds only while no earlier test has put anything in the Trash, so this test has to run
        // before the next one.
        QVERIFY(!std::filesystem::exists(home->dir + "/data/Trash/files"));
        Disk d = disk();
        QVERIFY(!d.ids.count(idOf(0, 0)) && !d.ids.count(idOf(299, 2)) && !d.ids.count(idOf(300, 0)));
        QVERIFY(d.ids.count(idOf(300, 1)) && d.ids.count(idOf(600, 0)));
        // Thread 300 has lost its first message: reply 1 should now stand at the top level, with
        // reply 2 still below it.
        HeaderRow *r1 = rowByID(idOf(300, 1)), *r2 = rowByID(idOf(300, 2));
        QVERIFY(r1 && r2);
        QCOMPARE(superOf(r1), (HeaderRow *)nullptr);
        QCOMPARE(superOf(r2), r1);
        QVERIFY(waitFor([&] { return w->view()->statusText().find("Total messages: 1800") != std::string::npos; }));
    }

    void manyDeletedGoToTheTrashWhenChosen() {
        auto doomed = [](const HeaderRow *r) { return threadOf(r) >= 600 && threadOf(r) < 900; };
        selectWhere(doomed);
        const size_t chosen = rowsWhere(doomed);
        QCOMPARE(chosen, size_t(900));
        // 900 is not past the setting: no question, to the Trash.
        alerts().texts.clear();
        w->post(Command::Delete);
        // The 900 that remain are the 600 replies of threads 300 to 599 and the 300 messages of
        // threads 900 to 999.
        QVERIFY(agree(1800 - chosen, 1800 - chosen));
        QVERIFY(!alerts().seen("for good?"));
        size_t trashed = 0;
        for (auto &e : std::filesystem::directory_iterator(home->dir + "/data/Trash/files"))
            trashed += !e.is_directory();
        // The Trash did not exist before this test, so its files are exactly the ones deleted
        // here.
        QCOMPARE(trashed, chosen);
    }

    void manyDroppedOnAFolderAreCopiedThere() {
        const long long folder = kept;
        auto chosen = [](const HeaderRow *r) { return threadOf(r) >= 950; };
        // The drop is built by hand, with one path for each message and the mouse button, and
        // given straight to the pane, so no mouse movement has to be simulated.
        Message m(fourcc("DATA"));
        size_t count = 0;
        {
            WindowLock lock(w);
            for (int32_t i = 0; i < list()->fullCount(); ++i) {
                HeaderRow *r = static_cast<HeaderListRow *>(list()->fullItemAt(i))->item;
                std::string path;
                if (chosen(r) && r->filename(&path)) {
                    m.addString("refs", path);
                    ++count;
                }
            }
        }
        // Threads 950 to 999 are 50 threads of three messages.
        QCOMPARE(count, size_t(150));
        m.addInt("buttons", BUTTON_PRIMARY);
        // The drop needs the folder's row as its target, so the pane must list the folder first.
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return w->view()->storagePane()->list()->find(folder) != nullptr;
        }));
        {
            WindowLock lock(w);
            StoragePane::current()->dragDrop(&m, w->view()->storagePane()->list()->find(folder));
        }
        StorageTree::Node n;
        QVERIFY(StorageTree::instance().nodeRead(&n, folder));
        const std::string target = n.path;
        // The target directory is read only after the pane reports no pending work; earlier it
        // could hold just part of the messages.
        QVERIFY(waitFor([&] { return !StoragePane::current()->refPending(); }, 30000));
        std::set<std::string> ids;
        for (auto &e : std::filesystem::directory_iterator(target)) {
            MessageFile::Data d;
            if (!MessageFile::fileData(&d, e.path().c_str())) continue;
            ids.insert(d.msgid);
            MessageFile::fileFree(&d);
        }
        // A set holds each ID once, so equal sizes mean that no message is missing, and a second
        // copy of one can't make up for it.
        QCOMPARE(ids.size(), count);
        QVERIFY(ids.count(idOf(950, 0)) && ids.count(idOf(999, 2)));
        // The newsgroup still has its 900 messages: the drop copied them and didn't move them.
        QCOMPARE(disk().files, size_t(900));
    }

    void aSettingSendsNewsgroupMessagesForGoodWithoutAsking() {
        storageNewsDeleteForGood = true;
        storageDeleteAskAbove = 10; // would ask, but the setting decides
        auto doomed = [](const HeaderRow *r) { return threadOf(r) >= 900 && threadOf(r) < 950; };
        // 150 messages are chosen, well above the limit of 10 set here, so the absence of a
        // question comes from the other setting.
        selectWhere(doomed);
        const size_t chosen = rowsWhere(doomed), before = 900 - 0;
        alerts().texts.clear();
        w->post(Command::Delete);
        QVERIFY(agree(before - chosen, before - chosen));
        QVERIFY(!alerts().seen("for good?"));
        size_t trashed = 0;
        for (auto &e : std::filesystem::directory_iterator(home->dir + "/data/Trash/files"))
            trashed += !e.is_directory();
        // Still the 900 files of the earlier Trash test; the 150 deleted here must not have been
        // added.
        QCOMPARE(trashed, size_t(900));
        // Both settings are globals that outlive this test, so they are put back for whatever runs
        // after it.
        storageNewsDeleteForGood = false;
        storageDeleteAskAbove = 1000;
    }

    void screenshotAfterTheCommands() {
        // What is left is the 600 replies of threads 300 to 599 and the 150 messages of threads
        // 950 to 999.
        QVERIFY(filled(750));
        settle(200);
        QImage shot = w->host()->grab().toImage();
        // The picture is only saved to the build directory, for a person to look at; its content
        // isn't compared with anything.
        QVERIFY(shot.save(QString(VM_BUILD_DIR) + "/bulk.png"));
    }
};

} // namespace

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// below it.
QTEST_MAIN(BulkTest)
#include "bulk_commands_test.moc"
