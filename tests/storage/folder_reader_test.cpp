// The folder reader: the first reading, the watcher's changes made by other
// processes, change notices, stopping, forgetting, and a new selection in the
// middle of a large reading.
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/clock.h"
#include "platform/dir_watch.h"
#include "storage/folder_reader.h"
#include "storage/group_store.h"
#include "storage/killfile.h"
#include "storage/threader.h"
#include "storage_fixture.h"

using namespace storagetest;

namespace {

// Gives the reader its folder and keeps what it posts back. The mutex guards folder, type and
// posts, because a test calls select and posted while the reader may be inside path or post.
struct Host : FolderReader::Host {
    std::mutex m;
    std::string folder;
    int32_t type = 3;
    // Grows for the whole test and is never cleared, so posted counts from the start: a test waits
    // for 1 stop notice after the first reading and for 2 after asking for a stop.
    std::vector<uint32_t> posts;

    bool path(char *p, unsigned long size, int32_t *t) override {
        std::lock_guard<std::mutex> g(m);
        // An empty name means no folder is selected; p and t are then left untouched.
        if (folder.empty()) return false;
        Text::copy(p, folder, size);
        *t = type;
        return true;
    }
    bool daemonCont() override { return true; }
    void post(uint32_t what) override {
        std::lock_guard<std::mutex> g(m);
        posts.push_back(what);
    }
    size_t posted(uint32_t what) {
        std::lock_guard<std::mutex> g(m);
        return size_t(std::count(posts.begin(), posts.end(), what));
    }
    // Changes what path answers next and sends the reader nothing, so a msgRead has to follow.
    // Both fields change under one lock, so path cannot pair the new directory with the old type.
    void select(const std::string &dir, int32_t t) {
        std::lock_guard<std::mutex> g(m);
        folder = dir;
        type = t;
    }
};

// A queue entry that owns its row. Operations that carry no row leave item null, so tests check it
// before use.
struct Op {
    FolderReader::FileOp operation;
    int64_t node;
    std::string name;
    std::unique_ptr<HeaderRow> item;
};

// Polls every 2 ms, so the default 5000 gives 2500 tries. Time spent in the predicate comes on
// top, which makes ms a lower bound for giving up. Below 2 ms the loop is skipped and the
// predicate is asked once.
template <class PRED>
bool waitFor(PRED pred, int ms = 5000) {
    for (int i = 0; i < ms / 2; ++i) {
        if (pred()) return true;
        usleep(2000);
    }
    // One more look after the last sleep, so a condition met during that sleep still counts.
    return pred();
}

std::atomic<int> killCalls{0};
// Kills nobody: it slows a reading down and counts its progress. Authors starting with "A" cost at
// least 1 ms and one count each; others cost neither, so a reading of "B" articles leaves
// killCalls as it was.
bool killSlow(const char *author, const char *) {
    if (author && author[0] == 'A') {
        ++killCalls;
        usleep(1000);
    }
    return false;
}

class HeadersFileTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        folder = dir + "/group";
        outside = dir + "/elsewhere";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(outside);
        // Both hooks are static and outlive a test, so each test starts with them unset.
        HeaderRow::folderPathSet(nullptr);
        HeaderRow::killCheckSet(nullptr);
    }
    void TearDown() override {
        // The reader goes first, while the kill hook and whatever the base class tears down are
        // still in place.
        reader.reset();
        HeaderRow::killCheckSet(nullptr);
        StorageTest::TearDown();
    }
    // An article file with its attributes, in `where`.
    std::string store(const std::string &where, const std::string &name, const std::string &author,
                      const std::string &subject, int lines = 2) {
        std::string path = where + "/" + name;
        spit(path, article({"From: " + author + " <" + (author.empty() ? "x" : author.substr(0, 1)) + "@example.com>",
                            "Subject: " + subject, "Date: Wed, 07 Mar 2001 16:05:00 +0000", "Newsgroups: alt.test",
                            "Message-ID: <" + name + "@example.com>", "Lines: " + std::to_string(lines),
                            "Content-Type: text/plain; charset=KOI8-R"},
                           lines));
        // The attributes get ISO_8859_1 though the article's header says KOI8-R, so a test of the
        // charset column can tell which of the two was used.
        EXPECT_TRUE(MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, false, -1));
        return path;
    }
    // The folder is selected before msgRead is posted, so that the reader finds it when it asks.
    // Type 3 shows the directory as a folder; tests pass 2 for a newsgroup, where the kill check
    // applies.
    void start(const std::string &where, int32_t type = 3) {
        host.select(where, type);
        reader = std::make_unique<FolderReader>(&host);
        reader->run();
        reader->postMessage(FolderReader::msgRead);
    }
    // Takes operations until `count` arrived (or the time is up).
    std::vector<Op> take(size_t count, int ms = 5000) {
        std::vector<Op> out;
        waitFor(
            [&] {
                FolderReader::Item it;
                // The size is tested before get, since get removes an item from the queue and one
                // too many would be lost. The raw row pointer goes straight into a unique_ptr,
                // which frees it with the Op.
                while (out.size() < count && reader->get(&it))
                    out.push_back({it.operation, it.node, it.name, std::unique_ptr<HeaderRow>(it.item)});
                return out.size() >= count;
            },
            ms);
        return out;
    }
    // True when nothing arrives for a while.
    bool quiet(int ms = 150) {
        usleep(ms * 1000);
        return reader->queued() == 0;
    }

    // Declared before reader and so destroyed after it, because the reader keeps a pointer to it.
    Host host;
    std::unique_ptr<FolderReader> reader;
    std::string folder, outside;
};

TEST_F(HeadersFileTest, FolderFilesBecomeRows) {
    std::string a = store(folder, "VM000001.vmf", "Jane Doe", "Hello world", 2);
    store(folder, "VM000002.vmf", "Bob", "Second", 7);
    store(folder, "VM000003.vmf", "Carol", "Third", 1);
    // Neither this text file nor the article in the subdirectory may give a row: only message
    // files directly in the folder count.
    spit(folder + "/notes.txt", "just text\n");
    std::filesystem::create_directories(folder + "/sub");
    store(folder + "/sub", "VM000009.vmf", "Deep", "Not here");

    start(folder);
    std::vector<Op> ops = take(3);
    ASSERT_EQ(ops.size(), 3u);
    // take stops at three even if more are queued; this check is what shows that the text file and
    // the subdirectory added nothing.
    EXPECT_TRUE(quiet());
    // The reader posts msgStop to its host when a reading has ended.
    ASSERT_TRUE(waitFor([&] { return host.posted(FolderReader::msgStop) == 1; }));
    EXPECT_EQ(reader->watchedNode(), inodeOf(folder));

    std::set<std::string> names;
    for (Op &op : ops) {
        EXPECT_EQ(op.operation, FolderReader::opCreate);
        // Rows from a reading leave the operation's node at -1; the inode is in the row itself, as
        // checked below.
        EXPECT_EQ(op.node, -1);
        ASSERT_TRUE(op.item && op.item->valid);
        names.insert(op.item->data.filename);
    }
    EXPECT_EQ(names, (std::set<std::string>{"VM000001.vmf", "VM000002.vmf", "VM000003.vmf"}));

    // The row is looked up by name because the order of a directory reading is not fixed.
    HeaderRow *row = nullptr;
    for (Op &op : ops)
        if (!strcmp(op.item->data.filename, "VM000001.vmf")) row = op.item.get();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->data.node, inodeOf(a));
    // The expected date is the article's 7 March 2001 16:05:00 UTC, which is 983981100 seconds,
    // times 1000000 for microseconds. It goes through the same formatter as the column, so the
    // local format does not matter. The size is taken from the stored file.
    struct {
        uint32_t column;
        std::string text;
    } columns[] = {
        {HeaderRow::colSubject, "Hello world"},
        {HeaderRow::colAuthor, "Jane Doe"},
        {HeaderRow::colEmail, "J@example.com"},
        {HeaderRow::colNewsgroups, "alt.test"},
        {HeaderRow::colTo, ""},
        {HeaderRow::colDateTime, Clock::timeFormat(int64_t(983981100) * 1000000)},
        {HeaderRow::colFilename, "VM000001.vmf"},
        {HeaderRow::colSize, std::to_string(slurp(a).size()) + " bytes"},
        {HeaderRow::colLines, "2"},
        {HeaderRow::colCharset, "KOI8-R"},
    };
    for (auto &c : columns) EXPECT_EQ(row->colText(c.column), c.text) << c.column;
    // Entry 5 is the date. Had the formatter returned an empty text, the comparison above could
    // have passed with both sides empty.
    EXPECT_FALSE(columns[5].text.empty());
    EXPECT_FALSE(row->data.read);
    EXPECT_TRUE(row->autoRead());
    EXPECT_EQ(row->icon(), MessageFile::iconMessageNewsUnread);

    // The row's full path comes from the selected folder.
    std::string path;
    // Without a folder hook the row knows only its bare file name and cannot build a path.
    EXPECT_FALSE(row->filename(&path));
    // Static, so that the hook's lambda can reach it without a capture.
    static std::string selected;
    selected = folder;
    HeaderRow::folderPathSet([] { return selected; });
    ASSERT_TRUE(row->filename(&path));
    EXPECT_EQ(path, a);
    // An attribute change shows after update.
    ASSERT_NE(MessageFile::setRead(a.c_str(), true), -1);
    ASSERT_TRUE(row->update());
    EXPECT_TRUE(row->data.read);
    EXPECT_EQ(row->icon(), MessageFile::iconMessageNewsRead);
    HeaderRow::folderPathSet(nullptr);
}

TEST_F(HeadersFileTest, OtherProcessesChangesReachTheQueue) {
    std::string moveOut = store(folder, "VM000001.vmf", "A", "leaves");
    std::string renamed = store(folder, "VM000002.vmf", "B", "renamed");
    std::string removed = store(folder, "VM000003.vmf", "C", "removed");
    std::string copied = store(outside, "VM000004.vmf", "D", "copied in");
    std::string moveIn = store(outside, "VM000005.vmf", "E", "moved in");
    start(folder);
    ASSERT_EQ(take(3).size(), 3u);
    ASSERT_TRUE(waitFor([&] { return host.posted(FolderReader::msgStop) == 1; }));

    // Inodes are noted before the commands run, since the old paths are gone afterwards. A move
    // within one file system keeps the inode, so these numbers still identify the files in the
    // operations.
    long long outNode = inodeOf(moveOut), renNode = inodeOf(renamed), remNode = inodeOf(removed),
              inNode = inodeOf(moveIn);
    // ASSERT_EQ leaves only the lambda here: a failed command is reported, but the test goes on.
    auto sh = [](const std::string &cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; };
    sh("echo plain > '" + folder + "/notes.txt'"); // no message file: nothing
    // Without --preserve=xattr the copy would arrive without the extended attributes of the
    // original. Its inode is new, so the table below looks it up after the copy.
    sh("cp --preserve=xattr '" + copied + "' '" + folder + "/VM000014.vmf'");
    sh("mv '" + moveIn + "' '" + folder + "/'");
    sh("mv '" + moveOut + "' '" + outside + "/'");
    sh("mv '" + renamed + "' '" + folder + "/VM000012.vmf'");
    sh("rm '" + removed + "'");

    // Six commands but five operations, as the text file gives none.
    std::vector<Op> ops = take(5);
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_TRUE(quiet());
    std::map<std::string, Op *> byName;
    for (Op &op : ops) byName[op.name] = &op;
    // Five different names among five operations: no file was reported twice, and the rename came
    // as one operation under its new name, not as a delete and a create.
    ASSERT_EQ(byName.size(), 5u);
    struct {
        const char *name;
        FolderReader::FileOp operation;
        long long node;
        const char *subject;
    } expect[] = {
        {"VM000014.vmf", FolderReader::opCreate, inodeOf(folder + "/VM000014.vmf"), "copied in"},
        {"VM000005.vmf", FolderReader::opCreate, inNode, "moved in"},
        {"VM000001.vmf", FolderReader::opDelete, outNode, nullptr},
        {"VM000012.vmf", FolderReader::opRename, renNode, nullptr},
        {"VM000003.vmf", FolderReader::opDelete, remNode, nullptr},
    };
    for (auto &e : expect) {
        ASSERT_TRUE(byName.count(e.name)) << e.name;
        Op *op = byName[e.name];
        EXPECT_EQ(op->operation, e.operation) << e.name;
        EXPECT_EQ(op->node, e.node) << e.name;
        // Only a create brings a row. A delete or rename carries the node, by which the receiver
        // has to find the row it already holds.
        if (e.subject) {
            ASSERT_TRUE(op->item && op->item->valid) << e.name;
            EXPECT_STREQ(op->item->data.subject, e.subject);
            EXPECT_EQ(op->item->data.node, e.node);
        } else {
            EXPECT_FALSE(op->item) << e.name;
        }
    }
}

TEST_F(HeadersFileTest, KilledPostersAreLeftOutOfNewsgroupsOnly) {
    ASSERT_TRUE(Killfile::start());
    // The pair must match what store writes for this author, name and derived address alike.
    ASSERT_TRUE(Killfile::add("Jane Doe", "J@example.com"));
    store(folder, "VM000001.vmf", "Jane Doe", "killed");
    store(folder, "VM000002.vmf", "Bob", "kept");
    start(folder, 2);
    // Asks for two on purpose, with a shorter limit: getting one after 600 ms shows that the
    // killed article was held back.
    std::vector<Op> ops = take(2, 600);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_STREQ(ops[0].item->data.author, "Bob");
    ASSERT_TRUE(waitFor([&] { return host.posted(FolderReader::msgStop) == 1; }));

    host.select(folder, 3); // the same directory shown as a folder
    // The same reader reads again; only the type has changed from 2 to 3, and now both articles
    // come.
    reader->postMessage(FolderReader::msgRead);
    EXPECT_EQ(take(2).size(), 2u);
    Killfile::Stop();
}

TEST_F(HeadersFileTest, ChangeStopAndForget) {
    std::string a = store(folder, "VM000001.vmf", "A", "one");
    std::string b = store(folder, "VM000002.vmf", "B", "two");
    start(folder);
    ASSERT_EQ(take(2).size(), 2u);

    // The maintenance thread's notice arrives though the watcher sees nothing.
    FolderReader::fileChange(inodeOf(a));
    std::vector<Op> ops = take(1);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].operation, FolderReader::opChange);
    EXPECT_EQ(ops[0].node, inodeOf(a));
    EXPECT_FALSE(ops[0].item);

    // Stop: the queue is emptied, the watch stays.
    ASSERT_TRUE(waitFor([&] { return host.posted(FolderReader::msgStop) == 1; }));
    // Two changes for made-up nodes, so that the stop has something to throw away.
    FolderReader::fileChange(1);
    FolderReader::fileChange(2);
    reader->postMessage(FolderReader::msgStop);
    ASSERT_TRUE(waitFor([&] { return host.posted(FolderReader::msgStop) == 2; }));
    EXPECT_EQ(reader->queued(), 0u);
    long long bNode = inodeOf(b);
    // A delete that is still reported proves that the stop left the watch working.
    ASSERT_EQ(unlink(b.c_str()), 0);
    ops = take(1);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].operation, FolderReader::opDelete);
    EXPECT_EQ(ops[0].node, bNode);

    // Forget: nothing is watched any more.
    reader->postMessage(FolderReader::msgForget);
    ASSERT_TRUE(waitFor([&] { return host.posted(FolderReader::msgForget) == 1; }));
    EXPECT_EQ(reader->watchedNode(), -1);
    // The same kind of removal as before, this time expected to pass unnoticed.
    ASSERT_EQ(unlink(a.c_str()), 0);
    EXPECT_TRUE(quiet());
}

// Lost events ask for the folder to be read again; events of another watch
// (still queued after a new selection) are ignored.
TEST_F(HeadersFileTest, RescanAndStrayEvents) {
    store(folder, "VM000001.vmf", "A", "one");
    start(folder);
    ASSERT_EQ(take(1).size(), 1u);
    // The row can be taken before the watched node is visible here, so the test waits for it. Both
    // messages below are built from this number.
    ASSERT_TRUE(waitFor([&] { return reader->watchedNode() >= 0; }));
    int64_t watched = reader->watchedNode();
    Message stray(DirWatch::MessagePane);
    stray.addInt("opcode", DirWatch::ENTRY_REMOVED);
    stray.addInt("node", 77);
    stray.addString("name", "VM000001.vmf");
    // One more than the watched node, so it cannot match. The name is that of a real file: if the
    // directory were not compared, a delete would be queued.
    stray.addInt("directory", watched + 1);
    reader->postMessage(stray);
    Message rescan(DirWatch::MessagePane);
    rescan.addInt("opcode", DirWatch::RESCAN);
    rescan.addInt("node", watched);
    rescan.addString("name", "");
    rescan.addInt("directory", watched);
    reader->postMessage(rescan);
    // The reader does not read again by itself; it posts msgRead to the host, which has to send it
    // back. The quiet check then shows that neither message queued an operation.
    ASSERT_TRUE(waitFor([&] { return host.posted(FolderReader::msgRead) == 1; }));
    EXPECT_TRUE(quiet());
}

TEST_F(HeadersFileTest, RemovedDirectoryGivesNothing) {
    // This directory was never created, so the reading cannot begin: no rows, no watch and no
    // notice to the host.
    start(dir + "/gone");
    // A fixed pause, because no notice will come that could be waited for.
    usleep(200000);
    EXPECT_EQ(reader->queued(), 0u);
    EXPECT_EQ(reader->watchedNode(), -1);
    EXPECT_EQ(host.posted(FolderReader::msgStop), 0u);
    EXPECT_EQ(host.posted(FolderReader::msgForget), 0u);
}

TEST_F(HeadersFileTest, NewSelectionStopsALargeReading) {
    const int big = 2000;
    // Names run from VM100000.vmf to VM101999.vmf. Author "A" makes killSlow delay and count each
    // one; the other folder uses "B" to stay out of the count.
    for (int i = 0; i < big; ++i) store(folder, "VM" + std::to_string(100000 + i) + ".vmf", "A", "old");
    std::string other = dir + "/other";
    std::filesystem::create_directories(other);
    for (int i = 0; i < 5; ++i) store(other, "VM00000" + std::to_string(i) + ".vmf", "B", "new");

    HeaderRow::killCheckSet(killSlow); // about a millisecond per row of the large folder
    killCalls = 0;
    // Type 2, because the kill check that slows the reading is not applied to a type 3 folder.
    start(folder, 2);
    // Fifty queued rows show that the reading is under way. With 2000 rows at 1 ms or more each,
    // it still has well over a second to go.
    ASSERT_TRUE(waitFor([&] { return reader->queued() >= 50; }));

    // What the header view does on a new selection: forget, then read.
    host.select(other, 3);
    reader->postMessage(FolderReader::msgForget);
    ASSERT_TRUE(waitFor([&] { return host.posted(FolderReader::msgForget) == 1; }));
    // Taken only after the forget was answered, when the old walk must have ended. Fewer than 1000
    // calls means it was cut short and did not merely finish quickly.
    int calls = killCalls;
    EXPECT_LT(calls, big / 2);
    reader->postMessage(FolderReader::msgRead);
    // Rows of the old folder left in the queue would come out first here, so five "B" rows also
    // prove that the forget emptied it.
    std::vector<Op> ops = take(5);
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_TRUE(quiet());
    for (Op &op : ops) {
        ASSERT_TRUE(op.item);
        EXPECT_STREQ(op.item->data.author, "B");
    }
    // Exactly one stop notice, from the second reading; the interrupted one posted none.
    ASSERT_TRUE(waitFor([&] { return host.posted(FolderReader::msgStop) == 1; }));
    EXPECT_EQ(reader->watchedNode(), inodeOf(other));
    EXPECT_EQ(killCalls, calls); // the old walk did not go on
}

// Two files of one article: the one read later goes to the trash. The same
// file delivered twice (the walk and a watcher event) only loses the row.
TEST_F(HeadersFileTest, DuplicatesGoToTheTrashOnce) {
    std::string a = store(folder, "VM000001.vmf", "A", "same");
    std::string b = folder + "/VM000002.vmf";
    // The copy has the same bytes and therefore the same Message-ID, but it is a second file with
    // its own inode.
    ASSERT_TRUE(std::filesystem::copy_file(a, b));
    ASSERT_TRUE(MessageFile::attrCreate(b.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, false, -1));
    static std::string selected;
    selected = folder;
    HeaderRow::folderPathSet([] { return selected; });
    Threader threads;
    // The first row stays. The second is the same file again, so only the row is dropped; the
    // third is another file with the same Message-ID, so its file goes to the trash as well. That
    // makes two callbacks, one row left and one file in the trash.
    std::vector<HeaderRow *> batch{new HeaderRow(a.c_str()), new HeaderRow(a.c_str()), new HeaderRow(b.c_str())};
    ASSERT_TRUE(batch[0]->valid && batch[1]->valid && batch[2]->valid);
    ASSERT_STREQ(batch[0]->data.msgid, batch[2]->data.msgid);
    int dupes = 0;
    threads.listMsgIDadd(&batch, [&](HeaderRow *) { ++dupes; });
    EXPECT_EQ(dupes, 2);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_TRUE(exists(a));
    EXPECT_FALSE(exists(b));
    EXPECT_EQ(entries(trashFiles()), std::vector<std::string>{"VM000002.vmf"});
    EXPECT_EQ(threads.msgIDfind(batch[0]->data.msgid), batch[0]);
    // The batch holds plain pointers, so the surviving row is freed by hand.
    delete batch[0];
    HeaderRow::folderPathSet(nullptr);
}

} // namespace

namespace {

GroupStore::NewRow rowOf(uint32_t n, const std::string &author, const std::string &subject) {
    return GroupStore::NewRow{n, "<row" + std::to_string(n) + "@example.com>",
                              "From: " + author + " <r@example.com>\nNewsgroups: alt.test\nSubject: " + subject +
                                  "\nDate: Wed, 07 Mar 2001 16:05:00 +0000\nMessage-ID: <row" + std::to_string(n) +
                                  "@example.com>\nLines: 3\n",
                              false};
}

} // namespace

// A newsgroup's rows come with its files, each once; rows added, changed or
// become files while the folder is shown reach the list as such.
TEST_F(HeadersFileTest, GroupStoreRowsAreReadWithTheFilesAndFollowed) {
    store(folder, "VM000001.vmf", "Jane Doe", "A file");
    {
        GroupStore s;
        ASSERT_TRUE(s.open(folder, true));
        ASSERT_TRUE(s.insert({rowOf(10, "Row Poster", "First row"), rowOf(11, "Killed Poster", "Killed row"),
                              rowOf(12, "Row Poster", "Third row")},
                             nullptr));
        // Row 12's change to a file was under way: its file is the message.
        std::string path;
        // toFile writes VMN12.vmf, and the insert after it puts the row back, so number 12 exists
        // both as a file and as a row.
        ASSERT_TRUE(s.toFile(12, &path));
        ASSERT_TRUE(s.insert({rowOf(12, "Row Poster", "Third row")}, nullptr));
    }
    HeaderRow::killCheckSet([](const char *author, const char *) { return strcmp(author, "Killed Poster") == 0; });
    HeaderRow::folderPathSet(nullptr);
    start(folder, 2);
    // Two files and three rows give three operations: row 11 is killed and row 12 yields to its
    // file. What remains is VM000001.vmf, VMN12.vmf and row 10, hence fromRows is 1 below.
    std::vector<Op> ops = take(3);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_TRUE(quiet());
    std::map<std::string, Op *> byName;
    for (Op &o : ops) {
        ASSERT_EQ(o.operation, FolderReader::opCreate);
        byName[o.item->data.filename] = &o;
    }
    ASSERT_EQ(byName.count("VMN10.vmf"), 1u);
    ASSERT_EQ(byName.count("VMN12.vmf"), 1u);
    EXPECT_STREQ(byName["VMN10.vmf"]->item->data.subject, "First row");
    // A row without a file has no inode; its node is computed from its number. VMN12.vmf has a
    // real inode, which shows that the file was used.
    EXPECT_EQ(byName["VMN10.vmf"]->item->data.node, GroupStore::rowNode(10));
    EXPECT_EQ(byName["VMN12.vmf"]->item->data.node, inodeOf(folder + "/VMN12.vmf"));
    EXPECT_EQ(reader->readStats().fromRows, 1u);

    // Live: a row added, one marked read, one become its file, one deleted.
    GroupStore s;
    ASSERT_TRUE(s.open(folder, false));
    ASSERT_TRUE(s.insert({rowOf(13, "Row Poster", "Late row")}, nullptr));
    std::vector<Op> added = take(1);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].operation, FolderReader::opCreate);
    EXPECT_STREQ(added[0].item->data.subject, "Late row");

    ASSERT_TRUE(s.setRead({10}, true));
    std::vector<Op> changed = take(1);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].operation, FolderReader::opChange);
    EXPECT_EQ(changed[0].node, GroupStore::rowNode(10));
    // The list's row reads its new state from the store.
    static std::string shownFolder;
    shownFolder = folder;
    HeaderRow::folderPathSet([] { return shownFolder; });
    // Points into ops, which keeps the row alive to the end of the test, as a list showing it
    // would.
    HeaderRow *row10 = byName["VMN10.vmf"]->item.get();
    ASSERT_TRUE(row10->update());
    EXPECT_TRUE(row10->data.read);

    std::string path;
    ASSERT_TRUE(s.toFile(10, &path));
    // Becoming a file may bring a second operation besides the change, in either order, so the
    // loop searches for the one that matters. It must carry the old row node, the only one the
    // list knows so far.
    std::vector<Op> became = take(2);
    bool told = false;
    for (const Op &o : became)
        told = told || (o.operation == FolderReader::opChange && o.node == GroupStore::rowNode(10));
    EXPECT_TRUE(told);
    // The update moves the row over to its file: the node becomes the inode, and the read mark set
    // in the store has survived the change.
    ASSERT_TRUE(row10->update());
    EXPECT_EQ(row10->data.node, inodeOf(path));
    EXPECT_TRUE(row10->data.read);

    ASSERT_TRUE(s.remove({13}));
    std::vector<Op> gone;
    // Operations left over from the step before may still arrive, so each is taken in turn,
    // waiting up to 50 ms, and dropped unless it is a delete.
    waitFor([&] {
        for (Op &o : take(1, 50))
            if (o.operation == FolderReader::opDelete) gone.push_back(std::move(o));
        return !gone.empty();
    });
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].node, GroupStore::rowNode(13));
    HeaderRow::folderPathSet(nullptr);
}
