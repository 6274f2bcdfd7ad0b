// The Find window and the killfile window in the real main window, offscreen,
// over a newsgroup and a folder of stored articles: a search by a word of the
// subject or the body in each scope, a result opening its message, and
// killfile edits that the header list, the tree's unread count and the file
// follow. Screenshots of both windows.
#include <QImage>
#include <QMainWindow>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/thread.h"
#include "files/text_file.h"
#include "storage/killfile.h"
#include "storage/maintenance_thread.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"
#include "storage/text_search.h"
#include "ui/color_bank.h"
#include "ui/find_window.h"
#include "ui/header_list_pane.h"
#include "ui/killfile_window.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/storage_pane.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

// Node ids that initTestCase fills in and the tests share. They start at -1, the value the setup
// checks take as a failed create.
long long server = -1, group = -1, other = -1, emptyHeaders = -1, emptyNone = -1;

// Filled by position in the tables below, so the field order matters. references stands last with
// a default, so an article that starts a thread leaves it out.
struct Article {
    std::string subject, author, msgid, body;
    int minute;
    std::string references = "";
};

// Stores one article in the steps the storage expects: messageCreate opens the temporary message
// file, attrCreate gives that file its attributes, and messageMove files it under the node. The
// text is closed before the two later steps work on the file by path. The first of these three
// calls to fail ends it with false.
bool download(long long node, const Article &a) {
    char date[64];
    // The minute must be 0 to 59. It is padded to two digits, so 1 gives 10:01:00, and the
    // articles of a table get dates in the order they are listed.
    snprintf(date, sizeof date, "Tue, 05 Mar 2024 10:%02d:00 +0000", a.minute);
    // The empty line after the last header separates headers from body. A References line is
    // written just for a reply: <a2@x> names <a1@x> there, which is what puts it under that
    // article in the threaded list.
    std::string s = "From: " + a.author + "\nSubject: " + a.subject +
                    "\nNewsgroups: comp.lang.c\nMessage-ID: " + a.msgid + "\nDate: " + date +
                    (a.references.empty() ? "" : "\nReferences: " + a.references) + "\n\n" + a.body + "\n";
    TextFile t;
    if (!StorageTree::instance().messageCreate(&t)) return false;
    t.write(s.c_str());
    t.close();
    const std::string temp = StoragePaths::pathMessageTemp();
    if (!MessageFile::attrCreate(temp.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 1, false, -1))
        return false;
    return StorageTree::instance().messageMove(node, false);
}

const Article inGroup[] = {
    {"Segfault in qsort", "Ann Example <ann@example.com>", "<a1@x>", "The comparator returns garbage.", 1},
    {"Re: Segfault in qsort", "Bob Sample <bob@example.org>", "<a2@x>", "Use a stable comparator instead.", 2,
     "<a1@x>"},
    {"Buy now", "Spam Poster <spam@example.net>", "<s1@x>", "Cheap watches, cheap comparator.", 3},
    {"Buy again", "Spam Poster <spam@example.net>", "<s2@x>", "More watches.", 4},
    {"Pointer question", "Cleo Writer <cleo@example.net>", "<c1@x>", "Why does this compile?", 5},
};
// Has the searched word in its subject and not in its body, so widening the scope from one
// newsgroup to the server raises the count from 3 to 4.
const Article inOther[] = {
    {"Comparator in Rust", "Dan <dan@example.com>", "<o1@x>", "Ordering is total here.", 6},
};

// Binary mode keeps tabs and line ends as they are on disk. A file that cannot be opened gives an
// empty string, so the caller's search in it fails.
std::string storagetestSlurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and these share one window, one
// storage tree and one killfile. Later tests build on what earlier ones leave: the killed Spam
// Poster, the two added Dave Troll articles, the killfile window still open. Moving or removing a
// test shifts the row counts of those after it.
class ReadingToolsTest : public QObject {
    Q_OBJECT

    Home *home = nullptr;
    MainWindow *w = nullptr;

    HeaderList *list() { return HeaderListPane::current()->list(); }

    // Tries again until the storage list accepts the node. The lock lasts for one attempt, so the
    // window can work between attempts. True means selected, not listed, which is why filled()
    // usually follows.
    bool select(long long node) {
        return waitFor([&] {
            WindowLock lock(w);
            return w->view()->storagePane()->list()->selectNode(node);
        });
    }
    // Waits for a finished list, not just a matching count: a list on its way to 5 rows also
    // passes through 3. So loading must be over and the status line must begin with "Threads:" as
    // well. rfind with position 0 tests the beginning only.
    bool filled(size_t rows) {
        return waitFor(
            [&] {
                WindowLock lock(w);
                return size_t(list()->fullCount()) == rows && !list()->loading() &&
                       w->view()->statusText().rfind("Threads:", 0) == 0;
            },
            10000);
    }
    uint32_t treeUnread(long long node) {
        StorageTree::Node n;
        // A node that cannot be read gives a value no real count here reaches, so a waitFor
        // comparing it with the list goes on polling.
        return StorageTree::instance().nodeRead(&n, node) ? n.unread : 0xffffffff;
    }
    // A row's read flag under the window lock: the list's worker updates rows.
    bool rowRead(HeaderRow *row) {
        WindowLock lock(w);
        return row->data.read;
    }
    // The id is copied into the returned string while the lock is still held. No current row and a
    // row without an id both give an empty string, which equals none of the ids the tests wait
    // for.
    std::string currentID() {
        WindowLock lock(w);
        HeaderRow *r = list()->currentItem();
        return r && r->data.msgid ? r->data.msgid : "";
    }

private slots:
    // Articles are stored before the main window exists, and the wait for discovered() lets the
    // tree finish before a test selects a node. A check that fails here makes Qt Test skip all the
    // test functions.
    void initTestCase() {
        home = new Home;
        installAlerts();
        Thread::start();
        QVERIFY(StorageTree::instance().start());
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "news.example.com", sizeof s.name);
        QVERIFY((server = StorageTree::instance().serverCreate(&s)) != -1);
        QVERIFY((group = StorageTree::instance().groupCreate(server, "comp.lang.c", DOWNLOAD_BODIES)) != -1);
        QVERIFY((other = StorageTree::instance().groupCreate(server, "comp.lang.rust", DOWNLOAD_BODIES)) != -1);
        // These two newsgroups stay without articles and differ in their subscription, which is
        // what the status line of an empty list is tested on.
        QVERIFY((emptyHeaders = StorageTree::instance().groupCreate(server, "comp.lang.empty", DOWNLOAD_HEADERS)) !=
                -1);
        QVERIFY((emptyNone = StorageTree::instance().groupCreate(server, "comp.lang.quiet", DOWNLOAD_NONE)) != -1);
        for (const Article &a : inGroup) QVERIFY(download(group, a));
        for (const Article &a : inOther) QVERIFY(download(other, a));
        QVERIFY(ColorBank::instance().start());
        QVERIFY(Killfile::start());
        w = MainWindow::create("Vellomark News");
        QVERIFY(w);
        w->host()->resize(900, 600);
        w->show();
        QApplication::setActiveWindow(w->host());
        Thread::state(true);
        QVERIFY(waitFor([] { return StorageTree::instance().discovered(); }, 10000));
        // Read messages must be shown, or a row that a test opens would drop out of the counts
        // filled() waits for. Threaded and expanded make the reply a row of its own under its
        // article.
        viewRead = true;
        viewThreaded = true;
        viewExpanded = true;
    }

    // Takes things down roughly in reverse: the tool windows, then the main window, then the
    // killfile, threads and storage they used, and home last. The tool windows are checked first,
    // since a test that failed early may not have opened them.
    void cleanupTestCase() {
        if (FindWindow::current()) FindWindow::current()->quit();
        if (KillfileWindow::current()) KillfileWindow::current()->quit();
        settle(100);
        MainWindow::destroy();
        Killfile::Stop();
        Thread::state(false);
        Thread::stop();
        StorageTree::instance().stop();
        ColorBank::instance().stop();
        delete home;
    }

    void findSearchesSubjectsAndBodiesInEachScopeAndOpensAResult() {
        QVERIFY(select(group));
        QVERIFY(filled(5));
        w->post(Command::FindMessages);
        QVERIFY(waitFor([] { return FindWindow::current() != nullptr; }));
        FindWindow *f = FindWindow::current();
        // The scope widens from 0, the selected newsgroup, to 1 and 2. "QSORT" finds the article
        // and its reply. "cheap watches" finds s1 alone, because s2 mentions watches but nothing
        // cheap.
        struct {
            const char *query;
            int scope;
            int results;
        } rows[] = {
            {"comparator", 0, 3},                     // bodies, this newsgroup only
            {"comparator", 1, 4},                     // and the other newsgroup of the server (a subject)
            {"comparator", 2, 4},    {"QSORT", 0, 2}, // subjects, any letter case
            {"cheap watches", 0, 1}, {"cleo", 0, 1},  // the author
            {"nosuchword", 2, 0},
        };
        // The results below are compared right after find(), with no polling, so outstanding index
        // work is drained before the first query.
        TextSearch::instance().drain();
        for (auto &r : rows) {
            f->setQuery(r.query, r.scope);
            f->find();
            QCOMPARE(f->resultCount(), r.results);
        }
        f->setQuery("stable", 0);
        f->find();
        QCOMPARE(f->resultCount(), 1);
        QVERIFY(f->statusText().find("1 message found") != std::string::npos);
        settle(200);
        QVERIFY(f->host()->grab().toImage().save(QString(VM_BUILD_DIR) + "/find-window.png"));
        // Opening it from another node selects the newsgroup, then the row.
        QVERIFY(select(other));
        // Waits until the other newsgroup is really shown, so that <a2@x> becoming current can
        // only come from openResult.
        QVERIFY(filled(1));
        QVERIFY(f->openResult(0));
        QVERIFY(waitFor([&] { return currentID() == "<a2@x>"; }, 10000));
        // A result whose file went behind the program's back is left out.
        f->setQuery("rust", 2);
        f->find();
        QCOMPARE(f->resultCount(), 1);
        // Deletes the file directly, without telling the storage tree. The same query then goes
        // from 1 result to 0.
        QVERIFY(::unlink(f->resultPath(0).c_str()) == 0);
        f->find();
        QCOMPARE(f->resultCount(), 0);
        // A result that is read while read messages are hidden says so.
        f->setQuery("stable", 2);
        f->find();
        QCOMPARE(f->resultCount(), 1);
        std::string path = f->resultPath(0);
        // A fresh HeaderRow reads the flag from the file itself. It has to be there before read
        // messages are hidden, or the newsgroup would still list the message as unread.
        QVERIFY(waitFor([&] { return HeaderRow(path.c_str()).data.read; }));
        viewRead = false;
        QVERIFY(select(other));
        // No rows are expected because this newsgroup's one article was unlinked above.
        QVERIFY(filled(0));
        QVERIFY(f->openResult(0));
        QVERIFY(waitFor([&] { return w->view()->statusText().find("read messages are hidden") != std::string::npos; },
                        10000));
        // "Show read messages" reads the newsgroup again, the message with it.
        viewRead = true;
        w->post(Command::ShowRead);
        QVERIFY(filled(5));
    }

    // Begins and ends with an empty killfile, so the tests after it start with all five articles.
    // The last argument of addPoster is the expiry: 0 shows as "Never", 2 as something else.
    void killfileEditsReachTheFileTheListAndTheTreeCount() {
        QVERIFY(select(group));
        QVERIFY(filled(5));
        w->post(Command::KillfileEdit);
        QVERIFY(waitFor([] { return KillfileWindow::current() != nullptr; }));
        KillfileWindow *k = KillfileWindow::current();
        QCOMPARE(k->rowCount(), 0);
        QVERIFY(k->addPoster("Spam Poster", "spam@example.net", 0));
        QCOMPARE(k->rowCount(), 1);
        QCOMPARE(k->rowText(0, 0), std::string("Spam Poster"));
        QCOMPARE(k->rowText(0, 3), std::string("Never"));
        // The same name and address a second time is refused.
        QVERIFY(!k->addPoster("Spam Poster", "spam@example.net", 0));
        // The list reads again without the poster; the tree says what the status line says.
        QVERIFY(filled(3));
        unsigned long unread = list()->unreadCount();
        QVERIFY(waitFor([&] { return treeUnread(group) == unread; }));
        QVERIFY(w->view()->statusText().find("unread: " + std::to_string(unread)) != std::string::npos);
        std::string file = storagetestSlurp(StoragePaths::pathKillfile());
        // The entry is the first line of the file, its fields separated by tabs. An entry that
        // does not expire is stored as "None" though the window shows "Never".
        QVERIFY(file.rfind("Spam Poster\tspam@example.net\t", 0) == 0);
        QVERIFY(file.find("\tNone\n") != std::string::npos);

        QVERIFY(k->addPoster("Cleo Writer", "cleo@example.net", 2));
        QVERIFY(filled(2));
        QCOMPARE(k->rowCount(), 2);
        // Spam Poster's entry shows "Never", so the new entry must have taken row 0.
        QVERIFY(k->rowText(0, 3) != "Never");
        k->selectRow(1);
        k->expirySelected(0);
        QCOMPARE(k->rowText(1, 3), std::string("Never"));
        settle(200);
        QVERIFY(k->host()->grab().toImage().save(QString(VM_BUILD_DIR) + "/killfile-window.png"));
        // Removing both brings their messages back, unread as they were.
        k->selectRow(0);
        // The true adds this row to the selection instead of replacing it, so removeSelected takes
        // out both entries.
        k->selectRow(1, true);
        k->removeSelected();
        QCOMPARE(k->rowCount(), 0);
        QVERIFY(filled(5));
        QVERIFY(waitFor([&] { return treeUnread(group) == list()->unreadCount(); }));
        QCOMPARE(Killfile::count(), 0ul);
    }

    // What Space at the end of a message asks for: the next unread row below,
    // read rows passed over.
    void nextUnreadSkipsReadRows() {
        // Selects no node itself: it goes on with the newsgroup the test before left selected.
        QVERIFY(filled(5));
        std::vector<HeaderRow *> rows;
        {
            WindowLock lock(w);
            for (int32_t i = 0; i < list()->visibleCount(); ++i)
                rows.push_back(static_cast<HeaderListRow *>(list()->visibleItemAt(i))->item);
            list()->select(list()->rowOf(rows[0]));
        }
        QVERIFY(waitFor([&] { return list()->currentItem() == rows[0]; }));
        // The second row is marked read; the third is the next unread one.
        {
            WindowLock lock(w);
            // Adds the second row and then drops the first, both under one lock, so the posted
            // command finds just the second row selected.
            list()->select(list()->rowOf(rows[1]), true);
            list()->deselect(list()->rowOf(rows[0]));
        }
        w->post(Command::MarkCurrentRead);
        QVERIFY(waitFor([&] { return rowRead(rows[1]); }));
        {
            WindowLock lock(w);
            // Back above the row just marked read. Next Unread must then land on rows[2]; stopping
            // at rows[1] would mean read rows are not passed over.
            list()->select(list()->rowOf(rows[0]));
        }
        QVERIFY(waitFor([&] { return list()->currentItem() == rows[0]; }));
        w->post(Command::NextUnread);
        QVERIFY(waitFor([&] { return list()->currentItem() == rows[2]; }));
    }

    // The header list's own command: the tree's count and the status line agree
    // once the maintenance thread marked the rows read.
    void theKillCommandKeepsTheTreeCountWithTheList() {
        QVERIFY(filled(5));
        {
            WindowLock lock(w);
            for (int32_t i = 0; i < list()->fullCount(); ++i) {
                auto *r = static_cast<HeaderListRow *>(list()->fullItemAt(i));
                if (std::string(r->item->data.msgid) == "<s1@x>") list()->select(r);
            }
        }
        QVERIFY(waitFor([&] { return currentID() == "<s1@x>"; }));
        w->post(Command::Killfile);
        // Killing s1 hides s2 too, as both have the same poster: 5 - 2 = 3. The entry stays in the
        // killfile for the tests that follow.
        QVERIFY(filled(3));
        // An empty queue does not yet mean that the last updates have arrived, so a short settle
        // follows before the counts are compared, once and without polling.
        QVERIFY(waitFor([] { return MaintenanceThread::instance().pending() == 0; }));
        settle(300);
        QCOMPARE(uint32_t(treeUnread(group)), uint32_t(list()->unreadCount()));
    }

    void anEmptyNewsgroupSaysWhyAndHowToFillIt() {
        struct {
            long long node;
            const char *says;
        } rows[] = {{emptyHeaders, "Nothing downloaded yet: Transfer > Download > Newsgroup"},
                    {emptyNone, "Its subscription downloads nothing"}};
        for (const auto &r : rows) {
            QVERIFY(select(r.node));
            QVERIFY(filled(0));
            QVERIFY(waitFor([&] { return w->view()->statusText().find(r.says) != std::string::npos; }));
        }
        QVERIFY(select(group));
    }

    // The kill says what it hides and can be undone; removed from the
    // killfile, the poster's messages come back unread as they were.
    void aKillSaysWhatItHidesCanBeUndoneAndGivesBackTheUnreadState() {
        QVERIFY(select(group));
        int32_t before = -1;
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            // Three is what the earlier kill left of the five. The space after the 3 keeps a total
            // such as 30 from matching. The row count is taken under the same lock as the checks,
            // so it belongs to the list they saw.
            if (list()->loading() || w->view()->statusText().find("Total messages: 3 ") == std::string::npos)
                return false;
            before = list()->fullCount();
            return true;
        }));
        const Article troll[] = {{"Flame one", "Dave Troll <troll@example.net>", "<t1@x>", "All wrong.", 7},
                                 {"Flame two", "Dave Troll <troll@example.net>", "<t2@x>", "Still wrong.", 8}};
        for (const Article &a : troll) QVERIFY(download(group, a));
        // The newsgroup is not selected again: the open list must take in the two new articles by
        // itself.
        QVERIFY(filled(size_t(before) + 2));
        auto rowOf = [&](const std::string &id) -> HeaderRow * {
            WindowLock lock(w);
            for (int32_t i = 0; i < list()->fullCount(); ++i) {
                auto *r = static_cast<HeaderListRow *>(list()->fullItemAt(i));
                if (r->item->data.msgid && id == r->item->data.msgid) return r->item;
            }
            return nullptr;
        };
        // The read state is followed on the second article because pick() opens the first, and
        // opening a message marks it read. Its path is kept, since the row leaves the list once
        // the poster is hidden.
        HeaderRow *second = rowOf("<t2@x>");
        QVERIFY(second);
        std::string path;
        QVERIFY(second->filename(&path));
        auto isRead = [&] {
            bool read = false;
            return MessageFile::fileIsRead(path.c_str(), &read) && read;
        };
        QVERIFY(!isRead());
        // Looks the row up anew on each call, as the list changes between kills. The rowOf above
        // takes the lock itself, so it is called before the block that locks.
        auto pick = [&] {
            HeaderRow *first = rowOf("<t1@x>");
            {
                WindowLock lock(w);
                list()->select(list()->rowOf(first));
            }
            return waitFor([&] { return currentID() == "<t1@x>"; });
        };

        // Spam Poster is still in the killfile from an earlier test, so the checks compare with
        // this count and not with zero.
        unsigned long listed = Killfile::count();
        // Cleared so that seen() cannot match the text of an earlier alert. The answer is set
        // before the command is posted, ready for when the alert comes up.
        alerts().texts.clear();
        alerts().answers = {true}; // Undo
        QVERIFY(pick());
        w->post(Command::Killfile);
        QVERIFY(waitFor([] { return alerts().seen("hides the 2 messages of Dave Troll in this newsgroup"); }));
        // After an undo nothing should change, which cannot be polled for. The pause gives a wrong
        // change time to show before the counts are compared.
        settle(300);
        QCOMPARE(list()->fullCount(), before + 2);
        QCOMPARE(Killfile::count(), listed);

        alerts().answers = {false}; // Hide Them
        QVERIFY(pick());
        w->post(Command::Killfile);
        QVERIFY(filled(size_t(before)));
        QVERIFY(waitFor(isRead));
        QCOMPARE(Killfile::count(), listed + 1);

        // The killfile window, open from before, lists the new entry.
        QVERIFY(KillfileWindow::current());
        KillfileWindow *k = KillfileWindow::current();
        // Found by name, as the position of the entry among the others is not assumed. It stays -1
        // if the entry is missing.
        int at = -1;
        for (int i = 0; i < k->rowCount(); ++i)
            if (k->rowText(i, 0) == "Dave Troll") at = i;
        QVERIFY(at >= 0);
        k->selectRow(at);
        k->removeSelected();
        QVERIFY(filled(size_t(before) + 2));
        QVERIFY(waitFor([&] { return !isRead(); }));
        QVERIFY(waitFor([&] { return treeUnread(group) == list()->unreadCount(); }));
    }

    // Next and Previous Thread go from thread to thread, from a reply too, and
    // say so at either end. Last: it leaves its own words in the status line.
    void threadKeysGoFromThreadToThread() {
        QVERIFY(select(group));
        // The five are now a1, a2, c1, t1 and t2, with the Spam Poster articles still hidden.
        QVERIFY(filled(5));
        std::vector<HeaderRow *> rows;
        std::vector<uint32_t> levels;
        {
            WindowLock lock(w);
            for (int32_t i = 0; i < list()->visibleCount(); ++i) {
                rows.push_back(static_cast<HeaderListRow *>(list()->visibleItemAt(i))->item);
                // Filled in the same pass as rows, so one index serves both: level 0 starts a
                // thread, level 1 is a reply to it.
                levels.push_back(list()->visibleItemAt(i)->outlineLevel());
            }
        }
        // The reply sits under its article, and a thread follows.
        auto reply =
            std::find_if(rows.begin(), rows.end(), [](HeaderRow *r) { return std::string(r->data.msgid) == "<a2@x>"; });
        QVERIFY(reply != rows.end());
        size_t at = size_t(reply - rows.begin());
        // Also guards the next line: a failed check returns from the test, so rows[at - 1] and
        // rows[at + 1] exist when they are read.
        QVERIFY(at > 0 && levels[at] == 1 && at + 1 < rows.size() && levels[at + 1] == 0);
        HeaderRow *root = rows[at - 1], *after = rows[at + 1];
        {
            WindowLock lock(w);
            list()->select(list()->rowOf(*reply));
        }
        QVERIFY(waitFor([&] { return list()->currentItem() == *reply; }));
        w->post(Command::NextThread);
        QVERIFY(waitFor([&] { return list()->currentItem() == after; }));
        // From the thread after, the row directly above is the reply. The command must pass over
        // it to the article that starts the thread.
        w->post(Command::PreviousThread);
        QVERIFY(waitFor([&] { return list()->currentItem() == root; }));
        // The upper end can be tried just when this thread is the first in the list, which depends
        // on the sort order. The read mark is awaited first because it rewrites the status line
        // and would wipe out the message checked here.
        if (at == 1) {
            QVERIFY(waitFor([&] { return rowRead(root); }));
            settle(300);
            w->post(Command::PreviousThread);
            QVERIFY(waitFor([&] { return w->view()->statusText() == "No thread above this one."; }));
            QCOMPARE(list()->currentItem(), root);
        }
        {
            WindowLock lock(w);
            list()->select(list()->rowOf(rows.back()));
        }
        QVERIFY(waitFor([&] { return list()->currentItem() == rows.back(); }));
        // Opening the message marks it read, which writes the counts into the status line.
        QVERIFY(waitFor([&] { return rowRead(rows.back()); }));
        settle(300);
        w->post(Command::NextThread);
        QVERIFY2(waitFor([&] { return w->view()->statusText() == "No thread below this one."; }),
                 w->view()->statusText().c_str());
        QCOMPARE(list()->currentItem(), rows.back());
    }
};

// The class is declared in a .cpp file, so the moc output for it has to be included below, or its
// meta-object would be undefined when linking.
QTEST_MAIN(ReadingToolsTest)
#include "reading_tools_test.moc"
