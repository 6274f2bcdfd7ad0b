// The header list in the real main window, offscreen, over a newsgroup of
// stored message files: rows threaded and in date order, a click on a column
// title, marking read and unread on disk, deleting to the trash with the
// replies kept, the commands' alerts, and a screenshot.
#include <QAbstractScrollArea>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/thread.h"
#include "files/text_file.h"
#include "message/nzb_file.h"
#include "message/yenc_fixture.h"
#include "storage/folder_cache.h"
#include "storage/group_store.h"
#include "storage/header_sort.h"
#include "storage/killfile.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/decode_window.h"
#include "ui/header_list_pane.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/storage_pane.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

// Node numbers, -1 until initTestCase has created the nodes. `group` holds the twelve threads,
// `binaries` a posting with a repeated part, `followed` a mostly read thread, `clips` the yEnc
// postings, and `rowsGroup` stays empty until the last test fills its store.
long long server = -1, group = -1, binaries = -1, emptyFolder = -1, followed = -1, clips = -1, rowsGroup = -1;
// Three messages a thread make the 36 rows that the checks on `group` start from.
constexpr int threadCount = 12;

// `hour` counts minutes from midnight, not hours: 485 stands for 08:05. It should stay below 1440
// to give a valid time. `references` holds the ancestors' Message-IDs from the root down,
// separated by blanks, and is empty for a message that starts a thread.
struct Article {
    std::string subject, author, msgid, references;
    int hour;
    std::string body = "Some text of the article.\n";
};

// The Newsgroups line reads comp.lang.c whichever node the article is stored under, as the tests
// choose the node themselves.
std::string text(const Article &a) {
    char date[64];
    // Division and remainder split the minutes: 600 gives 10:00 and 601 gives 10:01.
    snprintf(date, sizeof date, "Tue, 05 Mar 2024 %02d:%02d:00 +0000", a.hour / 60, a.hour % 60);
    std::string s = "From: " + a.author + "\nSubject: " + a.subject +
                    "\nNewsgroups: comp.lang.c\nMessage-ID: " + a.msgid + "\nDate: " + date + "\n";
    // A thread's first article gets no References line at all instead of an empty one. The blank
    // line added next ends the header.
    if (!a.references.empty()) s += "References: " + a.references + "\n";
    return s + "\n" + a.body;
}

// Stores an article the way a download does.
bool download(long long node, const Article &a, bool read = false) {
    // The message is first written to the temporary message file, then given its attributes, then
    // moved to its node. The steps work on that one file, so an article must be through before the
    // next is begun. Any step that fails gives false, which the callers check.
    TextFile t;
    if (!StorageTree::instance().messageCreate(&t)) return false;
    t.write(text(a).c_str());
    t.close();
    const std::string temp = StoragePaths::pathMessageTemp();
    // The text file was closed above, so the whole text is on disk before the attributes are
    // added. `read` goes in here, which lets a test start with messages already read.
    if (!MessageFile::attrCreate(temp.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 1, read, -1))
        return false;
    return StorageTree::instance().messageMove(node, false);
}

// Twelve threads of three: a question, an answer, and an answer to the answer.
// Subjects run against the dates so that date order and subject order differ.
std::vector<Article> articles() {
    const char *topics[threadCount] = {"Zero-length arrays",   "Bit fields and padding", "Undefined behaviour",
                                       "Volatile and signals", "Restrict pointers",      "Alignment of structs",
                                       "Inline functions",     "Function pointers",      "Static assertions",
                                       "Generic selections",   "Complex numbers",        "Atomic flags"};
    const char *authors[] = {"Ann Example <ann@example.com>", "Bob Sample <bob@example.org>",
                             "Cleo Writer <cleo@example.net>"};
    std::vector<Article> out;
    // Thread 2 for example has its question at 8 * 60 + 40 minutes, 08:40, with the answers at
    // 08:45 and 08:49. Threads start 20 minutes apart, so they never overlap in time.
    for (int i = 0; i < threadCount; ++i) {
        std::string root = "<t" + std::to_string(i) + "@example.com>";
        std::string r1 = "<t" + std::to_string(i) + ".1@example.com>";
        int hour = 8 * 60 + i * 20;
        // The authors shift by one from message to message, so all three write in each thread and
        // every third thread starts with the same one.
        out.push_back({topics[i], authors[i % 3], root, "", hour});
        out.push_back({std::string("Re: ") + topics[i], authors[(i + 1) % 3], r1, root, hour + 5});
        // Names both ancestors, root first, so the message can still be placed in its thread when
        // the nearer one is missing. The deletion test relies on that.
        out.push_back({std::string("Re: ") + topics[i], authors[(i + 2) % 3],
                       "<t" + std::to_string(i) + ".2@example.com>", root + " " + r1, hour + 9});
    }
    return out;
}

uint32_t codeOf(const char *name) {
    Command c = commandNamed(name);
    // A misspelt name in a test's table stops the whole run here; posted as Command::None it would
    // just look like an alert that never came.
    if (c == Command::None) qFatal("no command named %s", name);
    return uint32_t(c);
}

} // namespace

// The tests share one window and the files on disk, and each leaves its changes to the next: the
// sort order stays reversed by subject, `group` falls from 36 messages to 35 and then 34, and
// `binaries` loses rows. The counts expected in later tests depend on all of these. Tests that
// change the view settings put them back at their end.
class HeadersTest : public QObject {
    Q_OBJECT

    Home *home = nullptr;
    MainWindow *w = nullptr;

    // Asked of the current pane at each call. Callers that walk the rows take the window lock
    // first.
    HeaderList *list() { return HeaderListPane::current()->list(); }

    // User folders are found by discovery, after the window opened.
    bool select(long long node) {
        // Tries until the node can be selected. True says nothing yet about the rows; filled()
        // waits for those.
        return waitFor([&] {
            WindowLock lock(w);
            return w->view()->storagePane()->list()->selectNode(node);
        });
    }

    // Waits until the list has read the node and sorted it.
    bool filled(size_t rows) {
        // The status line begins with "Threads:" once the figures are out, so the count alone is
        // not trusted while the list is still at work. The same number of rows from the node shown
        // before would satisfy this too, which is why tests pass through the empty folder when
        // that could happen.
        return waitFor(
            [&] {
                WindowLock lock(w);
                return size_t(list()->fullCount()) == rows && !list()->loading() &&
                       w->view()->statusText().rfind("Threads:", 0) == 0;
            },
            10000);
    }

    // The id is compared with its angle brackets. The search covers the full list, so it also
    // finds rows that the filter hides, but not messages that were never listed. Null means no
    // such row. The rows change when a node is read again, so look them up afresh afterwards.
    HeaderRow *rowByID(const std::string &msgid) {
        WindowLock lock(w);
        for (int32_t i = 0; i < list()->fullCount(); ++i) {
            HeaderRow *r = static_cast<HeaderListRow *>(list()->fullItemAt(i))->item;
            if (msgid == r->data.msgid) return r;
        }
        return nullptr;
    }

    // Heads of threads are the rows at outline level 0, given in list order.
    std::vector<HeaderRow *> topRows() {
        WindowLock lock(w);
        std::vector<HeaderRow *> out;
        for (int32_t i = 0; i < list()->fullCount(); ++i) {
            auto *r = static_cast<HeaderListRow *>(list()->fullItemAt(i));
            if (r->outlineLevel() == 0) out.push_back(r->item);
        }
        return out;
    }

    // Null for a row that stands at the top level.
    HeaderRow *superOf(HeaderRow *row) {
        WindowLock lock(w);
        auto *s = static_cast<HeaderListRow *>(list()->superitem(list()->rowOf(row)));
        return s ? s->item : nullptr;
    }

    // A row's path, read under the window lock: the list's worker may be
    // changing the row meanwhile.
    bool pathOf(HeaderRow *row, std::string *path) {
        // False for a null row too, so the result of rowByID can be passed in unchecked.
        WindowLock lock(w);
        return row && row->filename(path);
    }

    // Builds a new HeaderRow from the file, so the answer comes from the disk and not from the
    // list's copy. A message without a row gives false as well, so `!readOnDisk(...)` proves
    // something just for a message known to be listed.
    bool readOnDisk(const std::string &msgid) {
        HeaderRow *r = rowByID(msgid);
        std::string path;
        if (!pathOf(r, &path)) return false;
        HeaderRow fresh(path.c_str());
        return fresh.data.read;
    }

    // Makes the row the selection; tests that go on to post a command wait for currentItem()
    // first, because the command acts on the current row.
    void selectRow(HeaderRow *row) {
        WindowLock lock(w);
        list()->select(list()->rowOf(row));
    }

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
        QVERIFY((group = StorageTree::instance().groupCreate(server, "comp.lang.c", DOWNLOAD_BODIES)) != -1);
        QVERIFY((binaries = StorageTree::instance().groupCreate(server, "alt.binaries.test", DOWNLOAD_BODIES)) != -1);
        QVERIFY((emptyFolder = StorageTree::instance().folderCreate("Empty", -1)) != -1);
        for (const Article &a : articles()) QVERIFY(download(group, a));
        // A posting in two parts, the first part posted again hours later by someone else.
        QVERIFY(download(binaries, {"holiday.jpg (1/2)", "Ann Example <ann@example.com>", "<p1@example.com>", "", 600},
                         true));
        QVERIFY(
            download(binaries, {"holiday.jpg (2/2)", "Ann Example <ann@example.com>", "<p2@example.com>", "", 601}));
        // Part 1 was first posted at 10:00 and part 2 at 10:01; this repeat of part 1 came at
        // 14:00.
        QVERIFY(
            download(binaries, {"holiday.jpg (1/2)", "Spam Poster <spam@example.net>", "<p3@example.com>", "", 840}));
        // A thread read down to its last reply, and a thread read through.
        QVERIFY((followed = StorageTree::instance().groupCreate(server, "comp.std.c", DOWNLOAD_BODIES)) != -1);
        QVERIFY(download(followed, {"Trigraphs", "Ann Example <ann@example.com>", "<f0@example.com>", "", 60}, true));
        QVERIFY(download(followed,
                         {"Re: Trigraphs", "Bob Sample <bob@example.org>", "<f1@example.com>", "<f0@example.com>", 70},
                         true));
        // The one unread message in this group. It stands under f1, which stands under f0; f3 is
        // another answer to f0, and f4 a thread of its own.
        QVERIFY(download(followed, {"Re: Trigraphs", "Cleo Writer <cleo@example.net>", "<f2@example.com>",
                                    "<f0@example.com> <f1@example.com>", 80}));
        QVERIFY(download(
            followed, {"Re: Trigraphs", "Cleo Writer <cleo@example.net>", "<f3@example.com>", "<f0@example.com>", 90},
            true));
        QVERIFY(download(followed, {"Digraphs", "Bob Sample <bob@example.org>", "<f4@example.com>", "", 100}, true));
        // A yEnc posting of three articles, and one with a part missing.
        QVERIFY((clips = StorageTree::instance().groupCreate(server, "alt.binaries.clips", DOWNLOAD_BODIES)) != -1);
        // Each part carries three bytes of a nine-byte file, so the decoded file must read
        // "abcdefghi".
        const char *pieces[] = {"abc", "def", "ghi"};
        for (int i = 0; i < 3; ++i) {
            // Offsets count from 1 and include the end: part 2, with i = 1, runs from 4 to 6.
            std::string n = std::to_string(i + 1),
                        body = "=ybegin part=" + n + " total=3 line=128 size=9 name=clip.bin\n" +
                               "=ypart begin=" + std::to_string(i * 3 + 1) + " end=" + std::to_string(i * 3 + 3) + "\n";
            for (const std::string &l : yencfix::encode(pieces[i], 128)) body += l + "\n";
            body += "=yend size=3 part=" + n + "\n";
            // The dates run backwards, part 1 at 05:00 and part 3 at 04:58, so the right order of
            // the parts can't come from their dates.
            QVERIFY(download(clips, {"\"clip.bin\" yEnc (" + n + "/3)", "Ann Example <ann@example.com>",
                                     "<c" + n + "@example.com>", "", 300 - i, body}));
        }
        // Has the default text as its body and no second part. It serves to show what happens to
        // an incomplete posting.
        QVERIFY(
            download(clips, {"\"half.bin\" yEnc (1/2)", "Ann Example <ann@example.com>", "<h1@example.com>", "", 400}));
        // Left empty here; its last test puts rows into the store directly.
        QVERIFY((rowsGroup = StorageTree::instance().groupCreate(server, "comp.lang.rows", DOWNLOAD_HEADERS)) != -1);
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
        QVERIFY(HeaderListPane::current());
        // Show every message, read or not.
        viewRead = true;
        // The view settings are global and are set before the first node is selected, so the first
        // reading already goes by them.
        viewThreaded = true;
        viewFoldPostings = false; // folding has a test of its own
        viewExpanded = true;
    }

    void cleanupTestCase() {
        // The window goes first, while the tree and the color bank that its panes use are still
        // running.
        MainWindow::destroy();
        Killfile::Stop();
        Thread::state(false);
        Thread::stop();
        StorageTree::instance().stop();
        ColorBank::instance().stop();
        delete home;
    }

    void anEmptyFolderShowsNoRowsAndZeroCounts() {
        QVERIFY(select(emptyFolder));
        QVERIFY(filled(0));
        QCOMPARE(w->view()->statusText(), std::string("Threads: 0    Total messages: 0  displayed: 0  unread: 0"));
    }

    void rowsAreThreadedAndInDateOrder() {
        QVERIFY(select(group));
        QVERIFY(filled(threadCount * 3));
        // With the default key the heads come in the order in which articles() made them, so index
        // i must meet thread i.
        std::vector<HeaderRow *> top = topRows();
        QCOMPARE(top.size(), size_t(threadCount));
        for (size_t i = 0; i < top.size(); ++i) {
            // Date ascending is the default key: the heads in the order written.
            QCOMPARE(std::string(top[i]->data.msgid), "<t" + std::to_string(i) + "@example.com>");
            std::string id = "<t" + std::to_string(i);
            HeaderRow *r1 = rowByID(id + ".1@example.com>"), *r2 = rowByID(id + ".2@example.com>");
            QVERIFY(r1 && r2);
            QCOMPARE(superOf(r1), top[i]);
            // The second answer refers to both the question and the first answer, and belongs
            // under the last one named.
            QCOMPARE(superOf(r2), r1);
        }
        QCOMPARE(list()->unreadCount(), (unsigned long)(threadCount * 3));
        QCOMPARE(w->view()->statusText(), std::string("Threads: 12    Total messages: 36  displayed: 36  unread: 36"));
        // The tree's own count; a reading that saw another has its worker recount.
        StorageTree::Node n;
        QVERIFY(waitFor(
            [&] { return StorageTree::instance().nodeRead(&n, group) && n.unread == uint32_t(threadCount * 3); }));
    }

    void aClickOnTheSubjectTitleSortsBySubject() {
        QVERIFY(filled(threadCount * 3));
        QWidget *bar = HeaderListPane::current()->cols()->widget();
        // This point lies in the Subject title, as the wait for the primary sort key then
        // confirms.
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(60, 9));
        QVERIFY(waitFor(
            [&] { return HeaderColumns::colSort[0] && HeaderColumns::colSort[0]->columnId == HeaderRow::colSubject; }));
        // The heads now stand in subject order, each thread still whole.
        QVERIFY(waitFor([&] {
            std::vector<HeaderRow *> top = topRows();
            if (top.size() != size_t(threadCount)) return false;
            // Compares neighbours without regard to letter case; equal subjects would pass.
            for (size_t i = 1; i < top.size(); ++i)
                if (strcasecmp(top[i - 1]->data.subject, top[i]->data.subject) > 0) return false;
            return true;
        }));
        // "Alignment of structs" is thread 5, the sixth by date, so finding it first shows that
        // the date order has really given way.
        QCOMPARE(std::string(topRows().front()->data.subject), std::string("Alignment of structs"));
        QCOMPARE(superOf(rowByID("<t5.1@example.com>")), rowByID("<t5@example.com>"));
        // A second click on the primary key reverses it.
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(60, 9));
        // The order stays reversed from here on, and later tests meet the threads from
        // "Zero-length arrays" down to "Alignment of structs".
        QVERIFY(waitFor([&] { return std::string(topRows().front()->data.subject) == "Zero-length arrays"; }));
    }

    void aTitleEdgeDraggedResizesItsColumnAndHoldsAtTheMinimum() {
        QWidget *bar = HeaderListPane::current()->cols()->widget();
        HeaderColumns::ColumnInfo *author = &HeaderColumns::columnInfo[1];
        QCOMPARE(author->columnId, uint32_t(HeaderRow::colAuthor));
        // The handle for a resize is the right edge of the title, at the column's position plus
        // its width.
        float right = float(author->position) + float(author->width);
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(int(right), 9));
        QTest::mouseMove(bar, QPoint(int(right) + 40, 9));
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(int(right) + 40, 9));
        // The column starts at 86, and a drag by 40 makes it 126. The settings are checked as
        // well, since the new width has to be kept there.
        QVERIFY(waitFor([&] { return author->width == 126; }));
        QCOMPARE(columnSettings[1].width, uint16_t(126));
        right = float(author->position) + float(author->width);
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(int(right), 9));
        // Dropped 5 to the right of the column's own left edge, which would leave a width of 5;
        // the minimum applies instead.
        QTest::mouseMove(bar, QPoint(int(author->position) + 5, 9));
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(int(author->position) + 5, 9));
        QVERIFY(waitFor([&] { return author->width == HeaderColumns::widthMin; }));
        // The columns after it moved along.
        QCOMPARE(int(HeaderColumns::columnInfo[5].position), int(author->position) + int(author->width));
        WindowLock lock(w);
        // Restores the width and writes it to the settings, so later tests and pictures have the
        // usual layout.
        author->width = 86;
        HeaderListPane::current()->colUpdate();
        HeaderColumns::colToSettings();
    }

    void markingReadAndUnreadChangesTheFileAndTheCounts() {
        QVERIFY(filled(threadCount * 3));
        HeaderRow *row = rowByID("<t3.1@example.com>");
        QVERIFY(row && !row->data.read);
        // Selecting a message with a body marks it read.
        selectRow(row);
        // The same change shows in four places: the file, the list's unread count, the status line
        // and the tree's node. They don't change in one step, so each has its own wait. One
        // message fewer makes 35.
        QVERIFY(waitFor([&] { return readOnDisk("<t3.1@example.com>"); }));
        QVERIFY(waitFor([&] { return list()->unreadCount() == threadCount * 3 - 1; }));
        QVERIFY(waitFor([&] { return w->view()->statusText().find("unread: 35") != std::string::npos; }));
        QVERIFY(waitFor([&] {
            StorageTree::Node n;
            return StorageTree::instance().nodeRead(&n, group) && n.unread == threadCount * 3 - 1;
        }));
        // The row selected above is still the current one, so this undoes what selecting it did,
        // and the count returns to 36.
        w->post(Command::MarkUnread);
        QVERIFY(waitFor([&] { return !readOnDisk("<t3.1@example.com>"); }));
        QVERIFY(waitFor([&] { return list()->unreadCount() == threadCount * 3; }));
        // The thread at once.
        w->post(Command::MarkThreadRead);
        // The command was given on the first answer, yet the question above it and the reply below
        // it are marked too. That leaves 33 unread.
        QVERIFY(waitFor([&] {
            return readOnDisk("<t3@example.com>") && readOnDisk("<t3.1@example.com>") &&
                   readOnDisk("<t3.2@example.com>");
        }));
        QVERIFY(waitFor([&] { return list()->unreadCount() == threadCount * 3 - 3; }));
        // The thread next to it by date is untouched. The row is listed, so false does mean unread
        // here.
        QVERIFY(!readOnDisk("<t4@example.com>"));
    }

    void deletingMovesTheFileToTheTrashAndKeepsTheReplies() {
        QVERIFY(filled(threadCount * 3));
        HeaderRow *row = rowByID("<t7.1@example.com>");
        QVERIFY(row);
        std::string path;
        QVERIFY(pathOf(row, &path));
        // File name and path are noted before the command, as the row must not be used once the
        // message is deleted.
        std::string name = row->data.filename;
        HeaderRow *after = nullptr;
        {
            // The current row moves to the row after the deleted one and its replies.
            WindowLock lock(w);
            // t7.2 is the last row of its thread, so the row after it starts another thread. In
            // the reversed subject order that is "Complex numbers", thread 10.
            int32_t at = list()->fullIndexOf(list()->rowOf(rowByID("<t7.2@example.com>")));
            after = static_cast<HeaderListRow *>(list()->fullItemAt(at + 1))->item;
        }
        selectRow(row);
        // The command takes the current row, so it is posted just when the selection has arrived.
        QVERIFY(waitFor([&] { return list()->currentItem() == row; }));
        w->post(Command::Delete);
        QVERIFY(waitFor([&] { return !exists(path); }));
        // The file keeps its name in the trash.
        QVERIFY(exists(home->dir + "/data/Trash/files/" + name));
        QVERIFY(waitFor([&] { return size_t(list()->fullCount()) == threadCount * 3 - 1; }));
        // The reply now hangs under the deleted message's parent.
        QCOMPARE(superOf(rowByID("<t7.2@example.com>")), rowByID("<t7@example.com>"));
        QVERIFY(waitFor([&] { return list()->currentItem() == after; }));
        QVERIFY(waitFor([&] { return w->view()->statusText().find("Total messages: 35") != std::string::npos; }));
    }

    void commandsCheckTheirPreconditions() {
        // Each command is posted for a message stored with its body, and must answer with the
        // alert beside it. New cases need just a line here.
        struct {
            const char *code;
            const char *alert;
        } rows[] = {
            {"MarkDownload", "The selected message has already been downloaded."},
            {"DownloadNow", "The selected message has already been downloaded."},
        };
        HeaderRow *row = rowByID("<t1@example.com>");
        QVERIFY(row);
        selectRow(row);
        QVERIFY(waitFor([&] { return list()->currentItem() == row; }));
        for (auto &r : rows) {
            // Both rows expect the same alert, so without clearing, the first one would satisfy
            // the second wait.
            alerts().texts.clear();
            w->postMessage(codeOf(r.code));
            QVERIFY2(waitFor([&] { return alerts().seen(r.alert); }, 3000), r.code);
        }
        // The test owns the menu that menuCreate returns and deletes it through this pointer.
        std::unique_ptr<PopUpMenu> m;
        {
            WindowLock lock(w);
            m.reset(list()->menuCreate());
        }
        QVERIFY(m);
        QCOMPARE(m->itemAt(0)->label(), std::string("Reply to newsgroup"));
        QVERIFY(m->findItem(uint32_t(Command::MessageReplyAuthor)));
        QVERIFY(m->findItem(uint32_t(Command::Killfile)));
        QVERIFY(m->findItem(uint32_t(Command::Delete)));
        // No node that holds messages: the first alert.
        {
            WindowLock lock(w);
            // A server holds newsgroups, not messages. The empty list shows that the selection has
            // taken effect before the command is posted.
            QVERIFY(w->view()->storagePane()->list()->selectNode(server));
        }
        QVERIFY(waitFor([&] { return list()->fullCount() == 0; }));
        alerts().texts.clear();
        w->post(Command::MarkAllRead);
        QVERIFY(waitFor([&] { return alerts().seen("cannot contain messages"); }, 3000));
    }

    void readMessagesAreCountedButHiddenUntilShown() {
        // Must be set before the node is selected, as the setting decides which messages the
        // reading lists.
        viewRead = false;
        QVERIFY(select(binaries));
        QVERIFY(filled(2));
        // The hidden read message is counted, with the key that shows it.
        QCOMPARE(w->view()->statusText(), std::string("Threads: 2    Total messages: 3  displayed: 2  unread: 2    "
                                                      "1 read hidden (Ctrl+S shows them)"));
        // p1 is the message stored as read, so it is in the total of 3 but has no row.
        QVERIFY(!rowByID("<p1@example.com>"));
        // "Show read messages" reads the folder again.
        viewRead = true;
        w->post(Command::ShowRead);
        QVERIFY(filled(3));
        QVERIFY(rowByID("<p1@example.com>"));
    }

    void thePartsOfAPostingAreListedInOrder() {
        QVERIFY(filled(3));
        std::vector<std::string> files;
        // Asked for part 2, the list has to find part 1 by itself. One copy is a minute older than
        // part 2, the other 239 minutes newer.
        QVERIFY(list()->attachList(&files, rowByID("<p2@example.com>")));
        std::string p1, p2;
        QVERIFY(pathOf(rowByID("<p1@example.com>"), &p1));
        QVERIFY(pathOf(rowByID("<p2@example.com>"), &p2));
        // Of the two first parts, the one posted closer to the second.
        QCOMPARE(files, std::vector<std::string>({p1, p2}));
        // Without a row to start from, the call reports failure.
        QVERIFY(!list()->attachList(&files, nullptr));
    }

    void theKillfileCommandRemovesThePostersRowsAndMarksThemRead() {
        QVERIFY(filled(3));
        HeaderRow *spam = rowByID("<p3@example.com>");
        QVERIFY(spam);
        // The path is taken while the row exists; afterwards the file is the one place left to
        // look.
        std::string path;
        QVERIFY(pathOf(spam, &path));
        selectRow(spam);
        QVERIFY(waitFor([&] { return list()->currentItem() == spam; }));
        w->post(Command::Killfile);
        QVERIFY(waitFor([&] { return list()->fullCount() == 2 && !rowByID("<p3@example.com>"); }));
        // The message is not deleted: its file remains and is read again here to see the mark.
        QVERIFY(waitFor([&] { return HeaderRow(path.c_str()).data.read; }));
        // The rows of the other poster stay, p1 and p2, which is the count of 2 that the next test
        // starts with.
        QVERIFY(rowByID("<p2@example.com>"));
    }

    void keysInTheListMoveTheCurrentRowAndDelete() {
        QVERIFY(filled(2));
        HeaderRow *first = nullptr, *second = nullptr;
        {
            WindowLock lock(w);
            first = static_cast<HeaderListRow *>(list()->visibleItemAt(0))->item;
            second = static_cast<HeaderListRow *>(list()->visibleItemAt(1))->item;
        }
        selectRow(first);
        // The pane decides which of its widgets gets the focus, so the keys below are sent to the
        // one that has it.
        HeaderListPane::current()->paneFocus();
        QVERIFY(waitFor([] { return QApplication::focusWidget() != nullptr; }));
        QWidget *keys = QApplication::focusWidget();
        // The right bracket goes to the next row and the left bracket back again.
        QTest::keyClick(keys, ']');
        QVERIFY(waitFor([&] { return list()->currentItem() == second; }));
        QTest::keyClick(keys, '[');
        QVERIFY(waitFor([&] { return list()->currentItem() == first; }));
        std::string path;
        QVERIFY(pathOf(first, &path));
        // Deletes from the keyboard what the Delete command deletes by message, so the file must
        // go and one row remain.
        QTest::keyClick(keys, Qt::Key_Delete);
        QVERIFY(waitFor([&] { return !exists(path) && list()->fullCount() == 1; }));
    }

    // Message-IDs of the rows that the filter lets through, in list order; rowByID and fullCount()
    // go by the full list.
    std::vector<std::string> visibleIDs() {
        WindowLock lock(w);
        std::vector<std::string> out;
        for (int32_t i = 0; i < list()->visibleCount(); ++i)
            out.push_back(static_cast<HeaderListRow *>(list()->visibleItemAt(i))->item->data.msgid);
        return out;
    }

    void theFilterBoxNarrowsTheRowsAsYouTypeAndEscapeClearsIt() {
        QVERIFY(select(group));
        // 35 rows, as t7.1 went to the trash in an earlier test.
        QVERIFY(filled(threadCount * 3 - 1));
        QLineEdit *box = HeaderListPane::current()->filterBox();
        QVERIFY(box);
        box->setFocus();
        QApplication::setActiveWindow(w->host());
        // "Function pointers" (t7, whose t7.1 was deleted above) and "Restrict
        // pointers" (t4), in any letter case.
        QTest::keyClicks(box, "POINTERS");
        std::vector<std::string> want = {"<t4@example.com>", "<t4.1@example.com>", "<t4.2@example.com>",
                                         "<t7@example.com>", "<t7.2@example.com>"};
        QVERIFY(waitFor([&] { return visibleIDs() == want; }));
        // A second word narrows to Cleo's reply, with its thread's root above it.
        QTest::keyClicks(box, " cleo");
        // Both words must fit the same message. Cleo wrote t4.1, while t7 and t7.2 are by Bob and
        // Ann, so nothing of thread 7 remains. t4 is by Bob and stays just to show where the reply
        // belongs.
        want = {"<t4@example.com>", "<t4.1@example.com>"};
        QVERIFY(waitFor([&] { return visibleIDs() == want; }));
        QVERIFY(waitFor([&] { return w->view()->statusText().find("filter shows: 2") != std::string::npos; }));
        // The filter hides rows without removing them, so the full count is the same as before.
        QCOMPARE(list()->fullCount(), int32_t(threadCount * 3 - 1));
        settle(200);
        QVERIFY(w->host()->grab().toImage().save(QString(VM_BUILD_DIR) + "/headers-filter.png"));
        QTest::keyClick(box, Qt::Key_Escape);
        QVERIFY(box->text().isEmpty());
        QVERIFY(waitFor([&] { return visibleIDs().size() == size_t(threadCount * 3 - 1); }));
        // Nothing matches: an empty list, the rows still there.
        QTest::keyClicks(box, "nosuchword");
        QVERIFY(waitFor([&] { return visibleIDs().empty(); }));
        QTest::keyClick(box, Qt::Key_Escape);
        QVERIFY(waitFor([&] { return visibleIDs().size() == size_t(threadCount * 3 - 1); }));
    }

    void screenshot() {
        QVERIFY(select(group));
        QVERIFY(filled(threadCount * 3 - 1));
        {
            // Moves the divider so that the picture shows a useful share of the list and of the
            // message below it.
            WindowLock lock(w);
            w->view()->splitHorzMove(400);
        }
        selectRow(rowByID("<t2.1@example.com>"));
        // The message text is brought in after the selection, so the picture waits a little.
        settle(300);
        QImage shot = w->host()->grab().toImage();
        QString path = QString(VM_BUILD_DIR) + "/headers.png";
        QVERIFY(shot.save(path));
    }

    // Reopened, the newsgroup shows the row cache's rows at once; a file deleted
    // and one marked read while another node was shown are then put right.
    void aReopenCorrectsTheCachedRowsFromTheFiles() {
        FolderCache::settleSet(0); // the changes below follow within milliseconds
        QVERIFY(select(emptyFolder));
        QVERIFY(filled(0));
        QVERIFY(select(group));
        // As many rows as the tests before left.
        QVERIFY(waitFor(
            [&] {
                WindowLock lock(w);
                return list()->fullCount() > 0 && !list()->loading() &&
                       w->view()->statusText().rfind("Threads:", 0) == 0;
            },
            10000));
        // Taken from the list, not written as a number, so this test doesn't depend on how many
        // rows the earlier ones deleted.
        const size_t rows = size_t(list()->fullCount());
        QVERIFY(rows > 2);
        FolderReader *reader = HeaderListPane::current()->reader();
        // Leaving the node before the cache is written would make the next opening read from the
        // files, and nothing would be tested.
        QVERIFY(waitFor([&] { return reader->readStats().stored; }, 10000));
        std::string gone, marked;
        HeaderRow *g = rowByID("<t3.2@example.com>"), *m = rowByID("<t4@example.com>");
        QVERIFY(g && m && pathOf(g, &gone) && pathOf(m, &marked));
        bool wasRead;
        {
            WindowLock lock(w);
            // Remembered so that the file gets the opposite mark. Whatever the earlier tests did
            // to t4, this is a real change.
            wasRead = m->data.read;
        }
        QVERIFY(select(emptyFolder));
        QVERIFY(filled(0));
        usleep(20000); // a change time of its own, past the file system's clock step
        // Both changes are made past the list and the tree, straight on the files, while another
        // node is shown.
        QCOMPARE(::unlink(gone.c_str()), 0);
        QVERIFY(MessageFile::setRead(marked.c_str(), !wasRead) != -1);
        QVERIFY(select(group));
        QVERIFY(filled(rows - 1));
        FolderReader::ReadStats stats = reader->readStats();
        // Each row came from the cache, the removed one included. Two needed correcting: the one
        // whose file is gone and the one whose mark differs. One row fewer is left.
        QCOMPARE(stats.fromCache, rows);
        QCOMPARE(stats.corrected, size_t(2));
        QVERIFY(!rowByID("<t3.2@example.com>"));
        QVERIFY(rowByID("<t4@example.com>"));
        QCOMPARE(bool(rowByID("<t4@example.com>")->data.read), !wasRead);
        QCOMPARE(list()->totalCount(), (unsigned long)(rows - 1));
        // Back to the usual settling time, so later tests run with the ordinary cache behaviour.
        FolderCache::settleSet(FolderCache::settleNs);
    }

    // Read messages hidden: the read question and the read answer an unread
    // reply stands under stay as context rows, threaded and dimmed, when the
    // group is read from its files and again from the row cache.
    void hiddenReadMessagesKeepTheThreadAnUnreadReplyIsIn() {
        viewRead = false;
        FolderReader *reader = HeaderListPane::current()->reader();
        // The first pass reads the files and stores the cache, the second reads the cache. Both
        // must give the same rows.
        for (int pass = 0; pass < 2; ++pass) {
            QVERIFY(select(emptyFolder));
            QVERIFY(filled(0));
            QVERIFY(select(followed));
            QVERIFY(filled(3));
            // The cache holds all five messages although three are shown, so the hidden ones can
            // be counted and shown without the files.
            if (pass == 1) QCOMPARE(reader->readStats().fromCache, size_t(5));
            HeaderRow *root = rowByID("<f0@example.com>"), *answer = rowByID("<f1@example.com>"),
                      *reply = rowByID("<f2@example.com>");
            QVERIFY(root && answer && reply);
            // f3 and f4 are read and have no unread message below them, so nothing keeps them in
            // the list.
            QVERIFY(!rowByID("<f3@example.com>") && !rowByID("<f4@example.com>"));
            QCOMPARE(topRows(), std::vector<HeaderRow *>({root}));
            QCOMPARE(superOf(answer), root);
            QCOMPARE(superOf(reply), answer);
            // The mark is set for the read rows kept for the reply's sake, and not for the unread
            // reply itself.
            QVERIFY(root->context && answer->context && !reply->context);
            // f3 and f4 are the two; the context rows are read as well but on display, so they
            // don't count as hidden.
            QVERIFY2(w->view()->statusText().find("2 read hidden") != std::string::npos,
                     w->view()->statusText().c_str());
            // The second pass needs the stored cache, so the first must not move on before it is
            // written.
            QVERIFY(waitFor([&] { return reader->readStats().stored; }, 10000));
        }
        {
            WindowLock lock(w);
            w->view()->splitHorzMove(300);
        }
        settle(300);
        QVERIFY(w->host()->grab().toImage().save(QString(VM_BUILD_DIR) + "/headers-context.png"));
        viewRead = true;
    }

    // A posting of several articles is one row naming the parts there; the
    // save command decodes the whole file into the save folder and marks every
    // part read; a posting lacking a part names it and saves nothing.
    void aPostingIsOneRowAndOneCommandSavesIt() {
        viewFoldPostings = true;
        viewRead = true;
        QVERIFY(select(emptyFolder));
        QVERIFY(filled(0));
        QVERIFY(select(clips));
        QVERIFY(filled(2));
        // A folded posting goes under the id of its first part, here c1, even though that part has
        // the latest date of the three.
        HeaderRow *clip = rowByID("<c1@example.com>"), *half = rowByID("<h1@example.com>");
        QVERIFY(clip && half);
        QVERIFY(!rowByID("<c2@example.com>") && !rowByID("<c3@example.com>"));
        QCOMPARE(clip->colText(HeaderRow::colSubject), std::string("\"clip.bin\" yEnc  [3/3 parts]"));
        QCOMPARE(half->colText(HeaderRow::colSubject), std::string("\"half.bin\" yEnc  [1/2 parts]"));
        // The total and the unread figure count messages, 3 + 1 = 4, while the displayed figure
        // counts rows, 2.
        QVERIFY(w->view()->statusText().find("Total messages: 4  displayed: 2  unread: 4") != std::string::npos);
        {
            WindowLock lock(w);
            w->view()->splitHorzMove(300);
        }
        selectRow(clip);
        settle(300);
        QVERIFY(w->host()->grab().toImage().save(QString(VM_BUILD_DIR) + "/headers-posting.png"));

        const std::string saveDir = home->dir + "/saved";
        QVERIFY(std::filesystem::create_directories(saveDir));
        Text::copy(storageSavePath, saveDir, sizeof storageSavePath);
        // Decoding can open the finished file with a program. The replacement just reports
        // success, so the test starts none.
        DecodeWindow::launcherSet([](const std::string &) { return true; });
        std::string clipPath;
        QVERIFY(clip->filename(&clipPath));
        // The posting's parts lie in one directory, which is the path up to the last slash.
        const std::string folder = clipPath.substr(0, clipPath.rfind('/'));
        auto slurp = [](const std::string &path) {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        w->post(Command::PostingSave);
        const std::string out = saveDir + "/clip.bin";
        // The file can exist before it is complete, so the wait goes on until the nine bytes are
        // there in the right order.
        QVERIFY(waitFor([&] { return exists(out) && slurp(out) == "abcdefghi"; }, 10000));
        // Every part read on disk, the listed row and the count with them.
        QVERIFY(waitFor(
            [&] {
                size_t read = 0;
                // The list has one row for three files, so the files themselves are gone through.
                // Exactly 3 is asked for, as 4 would mean that half.bin's part was marked too.
                for (const auto &e : std::filesystem::directory_iterator(folder))
                    if (e.path().extension() == ".vmf" && HeaderRow(e.path().c_str()).data.read) ++read;
                return read == 3; // the three of clip.bin, not half.bin's
            },
            5000));
        // One row stands for three messages: with them read, the unread count falls from 4 to 1,
        // the part of half.bin.
        QVERIFY(waitFor([&] { return clip->data.read && list()->unreadCount() == 1; }, 5000));

        selectRow(half);
        QVERIFY(waitFor([&] { return list()->currentItem() == half; }));
        alerts().texts.clear();
        w->post(Command::PostingSave);
        QVERIFY(waitFor([] { return alerts().seen("Part 2 of this posting is not here"); }, 3000));
        // The alert comes instead of a file holding just part 1.
        QVERIFY(!exists(saveDir + "/half.bin"));

        // The NZB of each posting: its parts there by number, the absent one named.
        auto nzbOf = [&](const std::string &path) {
            // Unless the text parses and describes exactly one file, an empty record comes back.
            // Its segment count is 0, so the size checks stop the test before an element is used.
            NzbFile nzb;
            std::string error;
            return NzbFile::parse(slurp(path), &nzb, &error) && nzb.files.size() == 1 ? nzb.files[0] : NzbFile::File();
        };
        w->post(Command::PostingNzbSave);
        QVERIFY(waitFor([&] { return exists(saveDir + "/half.bin.nzb"); }));
        NzbFile::File halfNzb = nzbOf(saveDir + "/half.bin.nzb");
        QCOMPARE(halfNzb.segments.size(), size_t(1));
        // An NZB file gives Message-IDs without the angle brackets that the header has.
        QCOMPARE(halfNzb.segments[0].msgid, std::string("h1@example.com"));
        // The status line may follow the file by a moment.
        QVERIFY2(waitFor([&] { return w->view()->statusText().find("part 2 is not here") != std::string::npos; }),
                 w->view()->statusText().c_str());
        selectRow(clip);
        QVERIFY(waitFor([&] { return list()->currentItem() == clip; }));
        w->post(Command::PostingNzbSave);
        QVERIFY(waitFor([&] { return exists(saveDir + "/clip.bin.nzb"); }));
        NzbFile::File clipNzb = nzbOf(saveDir + "/clip.bin.nzb");
        QCOMPARE(clipNzb.segments.size(), size_t(3));
        for (uint32_t i = 0; i < 3; ++i) {
            // Segments are numbered from 1 and must stand in that order, although the parts' dates
            // run the other way.
            QCOMPARE(clipNzb.segments[i].number, i + 1);
            QCOMPARE(clipNzb.segments[i].msgid, "c" + std::to_string(i + 1) + "@example.com");
        }
        // Folding is switched off again, as the tests that follow count one row for each message.
        viewFoldPostings = false;
    }

    // Files removed behind the list (as retention does) leave its figures,
    // the hidden read messages' too.
    void removedFilesLeaveTheCountsReadHiddenOnesToo() {
        viewRead = false;
        QVERIFY(select(emptyFolder));
        QVERIFY(filled(0));
        QVERIFY(select(followed));
        QVERIFY(filled(3));
        // Five messages: the unread reply and its two context rows are shown, and f3 and f4 are
        // hidden.
        QVERIFY(w->view()->statusText().find("Total messages: 5  displayed: 3  unread: 1    2 read hidden") !=
                std::string::npos);
        // The two read ones nothing shown stands under.
        StorageTree::Node n;
        QVERIFY(StorageTree::instance().nodeRead(&n, followed));
        int removed = 0;
        for (const auto &e : std::filesystem::directory_iterator(n.path)) {
            // Files with another extension give an empty id, which matches neither of the two
            // wanted.
            const std::string id = e.path().extension() == ".vmf" ? HeaderRow(e.path().c_str()).data.msgid : "";
            // remove() returns true when it deleted the file, so the sum counts the deletions. The
            // check after the loop makes sure that both files were really there.
            if (id == "<f3@example.com>" || id == "<f4@example.com>") removed += std::filesystem::remove(e.path());
        }
        QCOMPARE(removed, 2);
        // No command is posted and no node is selected again: the list has to notice the missing
        // files by itself. The total falls from 5 to 3 and the note on hidden messages disappears.
        QVERIFY2(waitFor([&] {
                     WindowLock lock(w);
                     const std::string status = w->view()->statusText();
                     return status.find("Total messages: 3  displayed: 3  unread: 1") != std::string::npos &&
                            status.find("hidden") == std::string::npos;
                 }),
                 w->view()->statusText().c_str());
        viewRead = true;
    }

    // A newsgroup whose header-only messages are rows of its store: listed and
    // threaded as files are, marked read through the store, with the counts.
    void rowsOfTheGroupStoreAreListedThreadedAndMarked() {
        const long long g = rowsGroup;
        StorageTree::Node n;
        QVERIFY(StorageTree::instance().nodeRead(&n, g));
        // Hides the function of the same name within this test. It makes a header without a body,
        // and its `hour` is a real hour of one digit: 2 gives 02:00:00.
        auto text = [](const char *subject, const char *from, const char *id, const char *refs, int hour) {
            std::string t = std::string("From: ") + from + "\nNewsgroups: comp.lang.rows\nSubject: " + subject +
                            "\nDate: Tue, 05 Jan 2027 0" + std::to_string(hour) + ":00:00 +0000\nMessage-ID: " + id +
                            "\n";
            if (*refs) t += std::string("References: ") + refs + "\n";
            return t + "Lines: 4\n";
        };
        {
            GroupStore store;
            // The store has a block of its own, so this object is gone before the window reads the
            // newsgroup.
            QVERIFY(store.open(n.path, true));
            QVERIFY(store.insert(
                {{1, "<r1@example.com>",
                  text("Rows question", "Ann Example <ann@example.com>", "<r1@example.com>", "", 1), false},
                 {2, "<r2@example.com>",
                  text("Re: Rows question", "Bob Sample <bob@example.org>", "<r2@example.com>", "<r1@example.com>", 2),
                  false},
                 {3, "<r3@example.com>",
                  text("Another row", "Cleo Writer <cleo@example.net>", "<r3@example.com>", "", 3), false}},
                nullptr));
        }
        // The rows were put into the store without the tree's help, so its unread count is raised
        // here to match.
        StorageTree::instance().unreadAdd(g, 3);
        // Another node first, so that the three rows waited for are this group's.
        QVERIFY(select(emptyFolder));
        QVERIFY(filled(0));
        QVERIFY(select(g));
        QVERIFY(filled(3));
        HeaderRow *question = rowByID("<r1@example.com>"), *answer = rowByID("<r2@example.com>");
        QVERIFY(question && answer);
        QCOMPARE(superOf(answer), question);
        // r1 with its answer below it and r3 alone make two heads for three rows.
        QCOMPARE(topRows().size(), size_t(2));
        QVERIFY(waitFor([&] { return w->view()->statusText().find("unread: 3") != std::string::npos; }));
        selectRow(answer);
        QVERIFY(waitFor([&] { return list()->currentItem() == answer; }));
        w->post(Command::MarkRead);
        GroupStore store;
        // A second store object on the same directory, so the mark is seen to have reached the
        // database and not just the list.
        QVERIFY(store.open(n.path, false));
        GroupStore::Row row;
        // Number 2 is the answer, r2. The row is read again at each poll until the mark appears.
        QVERIFY(waitFor([&] { return store.get(2, &row) && row.read; }));
        QVERIFY(waitFor([&] { return list()->unreadCount() == 2; }));
        QVERIFY(waitFor([&] {
            StorageTree::Node now;
            return StorageTree::instance().nodeRead(&now, g) && now.unread == 2;
        }));
        // The list's own row is looked at under the lock, since a worker may be writing to it.
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return answer->data.read;
        }));
        // No file was written for any of them.
        for (uint32_t i = 1; i <= 3; ++i) QVERIFY(!exists(std::string(n.path) + "/" + GroupStore::rowName(i)));
        settle(300);
        QImage shot = w->host()->grab().toImage();
        QVERIFY(shot.save(QString(VM_BUILD_DIR) + "/headers_rows.png"));
    }
};

QTEST_MAIN(HeadersTest)
#include "header_list_pane_test.moc"
