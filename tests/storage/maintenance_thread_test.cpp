// The maintenance thread on a scratch store: queued requests in order across a
// stop in the middle, node deletions left over from the last run, a journal
// under its old name, marking by Message-ID, lookups of copies after moves and
// behind-the-back deletions, the index rebuilt from the tree, retention and
// scratch clean-up, the pause.
#include <fcntl.h>

#include <atomic>
#include <memory>
#include <random>
#include <set>

#include "base/clock.h"
#include "files/disk_file.h"
#include "files/message_id_index.h"
#include "platform/looper.h"
#include "settings/storage_settings.h"
#include "storage/group_store.h"
#include "storage/killfile.h"
#include "storage/maintenance_thread.h"
#include "storage/text_search.h"
#include "storage_fixture.h"

using namespace storagetest;

namespace {

// While this is 0 the real clock applies. It is atomic because the test sets it while the
// maintenance threads read it through testClock.
std::atomic<int64_t> fixedNow{0};
int64_t testClock() {
    // Read once into a local, so a reset to 0 between the test and the return cannot hand out 0 as
    // the time.
    int64_t f = fixedNow;
    return f ? f : Clock::timeGet();
}

std::atomic<int> changes{0};
std::atomic<int> stopAfter{0};
// Uses the value its own increment returned, so exactly one call matches stopAfter even when calls
// come from several threads. With stopAfter at 0 it only counts.
void countChange(long long) {
    int n = ++changes;
    // Ends the run in the middle of the queue, as quitting would.
    if (stopAfter && n == stopAfter) Thread::state(false);
}

// Polls every 2 ms, so the number of rounds is half the milliseconds: 10000 gives 5000 rounds. The
// condition is tried once more after the last sleep, and the time it takes itself comes on top of
// the limit.
template <class F>
bool waitFor(F done, int ms = 10000) {
    for (int i = 0; i < ms / 2; ++i) {
        if (done()) return true;
        usleep(2000);
    }
    return done();
}

// Each test gets a scratch store and drives the real threads over it. open() and shut() can be
// called in turn to play a restart on the same files; node numbers and paths taken before a
// restart are used again after it.
class MaintenanceTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        // The settings, the clock and the counters are globals that outlast a test, so each test
        // sets them back before any thread runs.
        storageDaysToKeep = 0;
        fixedNow = 0;
        changes = 0;
        stopAfter = 0;
        // The times are in microseconds: the reaper rests 20 ms between passes, so tests can wait
        // for whole passes. pauseWait, at 2 s, is generous for a slow machine.
        timing.rest = 20000;
        timing.step = 2000;
        timing.pauseHold = 20000;
        timing.pauseWait = 2000000;
        timing.pauseStep = 2000;
        timing.replayWait = 5000000;
        timing.now = testClock;
        // Passes the address of a member of this fixture, which is why TearDown has to withdraw it
        // before the fixture is gone.
        MaintenanceThread::timingSet(&timing);
        MaintenanceThread::plugIn();
        Thread::state(false);
    }
    void TearDown() override {
        // The threads end first; after that nothing is left running that could use the callback,
        // the tree or the timing taken away below.
        shut();
        MaintenanceThread::instance().changeCallbackUnregister(countChange);
        MaintenanceThread::instance().treeSet(nullptr);
        MaintenanceThread::timingSet(nullptr);
        StorageTest::TearDown();
    }
    // Starts storage as the program does: workers held until discovery runs.
    void open(bool run = true) {
        // The order matters: the threads exist but are held, the maintenance thread gets the tree
        // before the tree starts, and the workers are released only after the folder walk was
        // asked for. With run false it stops after start(), which shows what start alone carries
        // out.
        Thread::start();
        v = std::make_unique<StorageTree>();
        MaintenanceThread::instance().treeSet(v.get());
        ASSERT_TRUE(v->start());
        if (!run) return;
        v->iterateFolders(nullptr, nullptr);
        Thread::state(true);
        ASSERT_TRUE(waitFinal(*v));
        // A new index is built by the reaper's first pass; the tests count
        // rows, which a removal during that walk may leave behind (queries
        // check every row, so they are right either way).
        ASSERT_TRUE(waitFor([] { return !MaintenanceThread::instance().index()->rebuildNeeded(); }));
    }
    void shut() {
        // Clearing the state tells the loops to end, and only when the threads have stopped is the
        // tree stopped. Tests call this themselves and TearDown calls it again, so it has to bear
        // repetition.
        Thread::state(false);
        Thread::stop();
        if (v) v->stop();
    }
    // Covers the maintenance queue only. The text index has a queue of its own, which searched()
    // waits for.
    bool drained() {
        return waitFor([] { return MaintenanceThread::instance().pending() == 0; });
    }
    long long makeServer(const char *name) {
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, name, sizeof s.name);
        return v->serverCreate(&s);
    }
    static std::string text(const char *msgid, const char *from) {
        std::string t = article({std::string("From: ") + from, "Subject: s", "Newsgroups: comp.lang.c",
                                 std::string("Message-ID: ") + msgid},
                                2);
        return t.substr(0, t.size() - 1);
    }
    // An article stored as a download stores it.
    bool download(long long group, const char *msgid, bool read = false, const char *from = "x@example.com") {
        // Follows the steps of a real download: the tree opens the temporary file, the article and
        // its attributes are written to it, and messageMove puts it into the group. The read state
        // goes to both the attributes and the move, as the group's unread count depends on it.
        TextFile t;
        if (!v->messageCreate(&t)) return false;
        t.write(text(msgid, from).c_str());
        t.close();
        const std::string temp = StoragePaths::pathMessageTemp();
        MessageFile::attrCreate(temp.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 2, read, -1);
        return v->messageMove(group, read);
    }
    // A message file the program writes straight into a folder's directory.
    std::string place(const std::string &folder, const char *name, const char *msgid, bool read = false) {
        // Does not go through the tree, so no unread count is raised. The name is the caller's
        // choice and must be free in that folder.
        std::string path = folder + "/" + name;
        TextFile t;
        EXPECT_EQ(MessageFile::fileCreate(&t, path.c_str(), 0), DiskFile::OK) << path;
        t.write(text(msgid, "x@example.com").c_str());
        t.close();
        EXPECT_TRUE(MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 2, read, -1));
        return path;
    }
    StorageTree::Node node(long long n) {
        StorageTree::Node r;
        // Starts zeroed, so a failed read is reported here and does not leave random bytes in the
        // fields the test goes on to compare.
        memset(&r, 0, sizeof r);
        EXPECT_TRUE(v->nodeRead(&r, n)) << n;
        return r;
    }
    std::vector<std::string> copies(const char *msgid) {
        std::vector<MaintenanceThread::Copy> c;
        MaintenanceThread::instance().queryMsgID(msgid, &c);
        std::vector<std::string> paths;
        for (auto &x : c) paths.push_back(x.path);
        // Sorted, so comparisons with a list of paths do not depend on the order in which the
        // index returns its rows.
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    static bool isRead(const std::string &path) {
        bool r = false;
        EXPECT_TRUE(MessageFile::fileIsRead(path.c_str(), &r)) << path;
        return r;
    }
    static int32_t typeOf(const std::string &path) {
        TextFile t;
        // Stays -1 when the file cannot be opened, which matches none of the kinds the tests
        // expect.
        int32_t type = -1;
        if (MessageFile::fileOpen(&t, path.c_str(), nullptr, TextFile::READ, 0) == DiskFile::OK) {
            MessageFile::attrRead(&t, MessageFile::ATTR_TYPE, &type, sizeof type);
            t.close();
        }
        return type;
    }
    // Retention and the scratch clean-up measure age from this time, so tests place the fixed
    // clock relative to it.
    static int64_t created(const std::string &path) {
        DiskFile f;
        int64_t t = 0;
        EXPECT_EQ(f.open(path.c_str(), DiskFile::READ_ONLY), DiskFile::OK);
        EXPECT_EQ(f.creationTimeGet(&t), DiskFile::OK);
        return t;
    }
    // Counts from the files themselves, as an independent check on the count the tree keeps for
    // the node.
    unsigned long unreadFiles(const std::string &folder) {
        unsigned long n = 0;
        for (const std::string &f : entries(folder))
            if (!isRead(folder + "/" + f)) ++n;
        return n;
    }

    MaintenanceThread::Timing timing;
    std::unique_ptr<StorageTree> v;
};

constexpr int64_t HOUR = 3600000000LL;
constexpr int64_t DAY = 24 * HOUR;

TEST_F(MaintenanceTest, QueuedRequestsKeepTheirOrderAcrossAStopInTheMiddle) {
    open();
    long long server = makeServer("ISP");
    long long group = v->groupCreate(server, "comp.lang.c", DOWNLOAD_BODIES);
    ASSERT_NE(group, -1);
    const int files = 10;
    for (int i = 0; i < files; ++i) ASSERT_TRUE(download(group, ("<" + std::to_string(i) + "@x>").c_str()));
    std::string groupDir = node(group).path;
    // Positions in this list tie a file to its entry in the two models below; they say nothing
    // about the number in its Message-ID.
    std::vector<std::string> names = entries(groupDir);
    ASSERT_EQ(names.size(), size_t(files));

    // A run whose result depends on the order: marks of single files and of
    // the whole group, and kind changes, applied to a model as queued.
    std::vector<bool> read(files, false);
    std::vector<int32_t> type(files, typeNews);
    // A fixed seed makes this generator give the same sequence on every run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    // Held, so that all 70 requests pile up in the queue and none is carried out while the model
    // is being built.
    Thread::state(false);
    for (int i = 0; i < 70; ++i) {
        // One round in ten marks the whole group, three change a kind, six mark one file. Group
        // marks overwrite earlier single ones, so a wrong order shows in the end result.
        int r = int(rng() % 10), f = int(rng() % files);
        bool value = rng() % 2;
        if (r == 0) {
            // An empty name stands for every message of the node.
            ASSERT_TRUE(MaintenanceThread::instance().fileOp(MaintenanceThread::opMarkRead, group, "", value));
            std::fill(read.begin(), read.end(), value);
        } else if (r <= 3) {
            int32_t kind = value ? typeNews : typeNewsFailed;
            ASSERT_TRUE(
                MaintenanceThread::instance().fileOp(MaintenanceThread::opMessageType, group, names[f].c_str(), kind));
            type[f] = kind;
        } else {
            ASSERT_TRUE(
                MaintenanceThread::instance().fileOp(MaintenanceThread::opMarkRead, group, names[f].c_str(), value));
            read[f] = value;
        }
    }
    ASSERT_TRUE(MaintenanceThread::instance().changeCallbackRegister(countChange));
    // The callback clears the running state at the twelfth reported change. Up to 69 requests may
    // then remain, and at least one has to, or the restart would prove nothing.
    stopAfter = 12;
    Thread::state(true);
    ASSERT_TRUE(waitFor([] { return !Thread::running(); }));
    unsigned long left = MaintenanceThread::instance().pending();
    EXPECT_GT(left, 0ul) << "the stop came after the end";
    EXPECT_LT(left, 70ul);
    shut();
    // What a run cut off mid-write leaves behind.
    std::string journal = root() + "/news/" + MaintenanceThread::journalName;
    {
        // The record breaks off inside the file name and has no line end. The next start has to
        // pass over it and still carry out the whole records before it.
        std::ofstream out(journal, std::ios::app);
        out << "R\t999\t5\t" << group << "\t1\tVM0";
    }

    stopAfter = 0;
    open();
    ASSERT_TRUE(drained());
    for (int i = 0; i < files; ++i) {
        EXPECT_EQ(isRead(groupDir + "/" + names[i]), read[i]) << names[i];
        EXPECT_EQ(typeOf(groupDir + "/" + names[i]), type[i]) << names[i];
    }
    // The unread count followed every change that was made, and only those.
    EXPECT_EQ(node(group).unread, unreadFiles(groupDir));
    EXPECT_EQ(slurp(journal), "") << "a drained queue leaves an empty journal";
}

// Requests are accepted without looking at their target: an unknown node, a name that leads out of
// the folder and a missing file all return true. They come to nothing when they are carried out,
// and they must not block the queue.
TEST_F(MaintenanceTest, RequestsForNodesThatAreGoneDoNothing) {
    open();
    long long server = makeServer("ISP");
    long long group = v->groupCreate(server, "misc.test", DOWNLOAD_BODIES);
    ASSERT_TRUE(download(group, "<1@x>"));
    std::string name = entries(node(group).path)[0];
    EXPECT_TRUE(MaintenanceThread::instance().fileOp(MaintenanceThread::opMarkRead, 4242, name.c_str(), 1));
    EXPECT_TRUE(MaintenanceThread::instance().fileOp(MaintenanceThread::opMarkRead, group, "../../x", 1));
    EXPECT_TRUE(MaintenanceThread::instance().fileOp(MaintenanceThread::opMarkRead, group, "VM123456.vmf", 1));
    // This operation is refused at once instead of being queued.
    EXPECT_FALSE(MaintenanceThread::instance().fileOp(MaintenanceThread::opDeleteStale, group, "", 0))
        << "the reaper's own";
    ASSERT_TRUE(drained());
    EXPECT_FALSE(isRead(std::string(node(group).path) + "/" + name));
    EXPECT_EQ(node(group).unread, 1u);
}

TEST_F(MaintenanceTest, AJournalUnderTheOldNameIsCarriedOutAndMoved) {
    open();
    long long server = makeServer("ISP");
    long long group = v->groupCreate(server, "misc.test", DOWNLOAD_BODIES);
    ASSERT_TRUE(download(group, "<1@x>"));
    std::string groupDir = node(group).path, name = entries(groupDir)[0];
    shut();
    // What an earlier version leaves: its journal under the old name alone.
    const std::string news = root() + "/news/";
    // The journal under the present name has to go, so that the old name is the only source of
    // requests.
    ASSERT_EQ(::unlink((news + MaintenanceThread::journalName).c_str()), 0);
    {
        std::ofstream out(news + MaintenanceThread::journalOldName);
        // A request is one line: the letter R, a serial number, the operation, the node, the value
        // and the file name, with tabs between.
        out << "R\t7\t" << int(MaintenanceThread::opMarkRead) << "\t" << group << "\t1\t" << name << "\n";
    }

    open();
    ASSERT_TRUE(drained());
    EXPECT_TRUE(isRead(groupDir + "/" + name));
    EXPECT_EQ(node(group).unread, 0u);
    EXPECT_FALSE(exists(news + MaintenanceThread::journalOldName));
    EXPECT_TRUE(exists(news + MaintenanceThread::journalName));
    EXPECT_EQ(slurp(news + MaintenanceThread::journalName), "") << "the request finished there";
}

TEST_F(MaintenanceTest, ANodeDeletionLeftOverIsCarriedOutBeforeDiscovery) {
    open();
    long long server = makeServer("ISP");
    long long gone = v->groupCreate(server, "alt.gone", DOWNLOAD_BODIES);
    long long kept = v->groupCreate(server, "alt.kept", DOWNLOAD_BODIES);
    ASSERT_TRUE(download(gone, "<g@x>"));
    ASSERT_TRUE(download(kept, "<k@x>"));
    std::string gonePath = node(gone).path, keptPath = node(kept).path;
    std::string keptFile = keptPath + "/" + entries(keptPath)[0];
    Thread::state(false);
    // This mark is queued ahead of the deletion. The deletion is nevertheless done during the next
    // start, while the mark is checked only after the threads have run.
    ASSERT_TRUE(MaintenanceThread::instance().fileOp(MaintenanceThread::opMarkRead, kept, "", 1));
    ASSERT_TRUE(v->groupDelete(gone));
    EXPECT_TRUE(isDir(gonePath)) << "queued, not yet carried out";
    shut();

    // Discovery has not been asked for yet, so whatever is gone now was removed by start() itself.
    // If the directory still stood, the walk would find it and bring the group back.
    open(false);
    EXPECT_FALSE(exists(gonePath)) << "trashed at start";
    EXPECT_TRUE(exists(trashFiles() + "/alt.gone"));
    EXPECT_EQ(copies("<g@x>").size(), 0u);
    v->iterateFolders(nullptr, nullptr);
    Thread::state(true);
    ASSERT_TRUE(waitFinal(*v));
    StorageTree::Node n;
    // The walk is complete here, so the deleted group was not discovered again.
    EXPECT_FALSE(v->groupRead(server, &n, "alt.gone"));
    ASSERT_TRUE(drained());
    EXPECT_TRUE(isRead(keptFile));
    EXPECT_EQ(node(kept).unread, 0u);
}

TEST_F(MaintenanceTest, MarkingByMessageIdReachesEveryCopy) {
    open();
    long long server = makeServer("ISP");
    long long a = v->groupCreate(server, "comp.a", DOWNLOAD_BODIES);
    long long b = v->groupCreate(server, "comp.b", DOWNLOAD_BODIES);
    long long folder = v->folderCreate("Keep", -1);
    ASSERT_TRUE(download(a, "<x@y>"));
    ASSERT_TRUE(download(a, "<other@y>"));
    ASSERT_TRUE(download(b, "<x@y>"));
    std::string kept = place(node(folder).path, "VM000001.vmf", "<x@y>");
    std::string draft = place(StoragePaths::pathDrafts(), "VM000001.vmf", "<x@y>");
    // Two newsgroups, a saved folder and the drafts each hold one copy.
    ASSERT_EQ(copies("<x@y>").size(), 4u);
    EXPECT_FALSE(MaintenanceThread::instance().messageIsRead("<x@y>"));

    ASSERT_TRUE(MaintenanceThread::instance().changeCallbackRegister(countChange));
    // The Message-ID travels in the place of the file name, and the node is -1 because no single
    // folder is meant.
    ASSERT_TRUE(MaintenanceThread::instance().fileOp(MaintenanceThread::opMarkReadMsgID, -1, "<x@y>", 1));
    ASSERT_TRUE(drained());
    for (const std::string &p : copies("<x@y>")) EXPECT_TRUE(isRead(p)) << p;
    // One report for each file changed, which the four copies of this Message-ID account for.
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(node(a).unread, 1u) << "<other@y> stays unread";
    EXPECT_EQ(node(b).unread, 0u);
    EXPECT_TRUE(MaintenanceThread::instance().messageIsRead("<x@y>"));

    // Only copies in newsgroups answer the question.
    for (const std::string &p : copies("<x@y>"))
        if (p != kept && p != draft) MessageFile::setRead(p.c_str(), false);
    // The group copies were just set back to unread while the folder's copy and the draft are
    // still read, so a true here would have to come from those two.
    EXPECT_FALSE(MaintenanceThread::instance().messageIsRead("<x@y>"));
    EXPECT_FALSE(MaintenanceThread::instance().messageIsRead("<nobody@y>"));
    EXPECT_FALSE(MaintenanceThread::instance().messageIsRead(""));
}

// What a download asks of each new article: is it already in this group, and
// was a copy of it read in another newsgroup?
TEST_F(MaintenanceTest, ADownloadLearnsWhetherAnArticleIsHereOrReadElsewhere) {
    open();
    long long server = makeServer("ISP");
    long long a = v->groupCreate(server, "comp.a", DOWNLOAD_BODIES);
    long long b = v->groupCreate(server, "comp.b", DOWNLOAD_BODIES);
    long long folder = v->folderCreate("Keep", -1);
    ASSERT_TRUE(download(a, "<read@y>", true));
    ASSERT_TRUE(download(a, "<unread@y>", false));
    place(node(folder).path, "VM000001.vmf", "<kept@y>", true);
    // The cases below keep references to these two strings, so they have to be named variables
    // that outlive the table.
    const std::string inB = node(b).path, inA = node(a).path;
    struct Case {
        const char *msgid;
        const std::string &dir;
        bool read, here;
    } cases[] = {
        {"<read@y>", inB, true, false},    {"<unread@y>", inB, false, false},
        {"<read@y>", inA, false, true},    {"<kept@y>", inB, false, false}, // a folder's copy says nothing
        {"<nobody@y>", inB, false, false}, {"", inB, false, false},
    };
    for (const Case &c : cases) {
        // Starts as the opposite of what is expected, so a call that does not set it fails the
        // check.
        bool here = !c.here;
        EXPECT_EQ(MaintenanceThread::instance().messageSeen(c.msgid, c.dir.c_str(), &here), c.read) << c.msgid;
        EXPECT_EQ(here, c.here) << c.msgid;
    }
    // A copy deleted behind the program's back is neither here nor read.
    for (const std::string &p : copies("<read@y>")) ::unlink(p.c_str());
    bool here = true;
    EXPECT_FALSE(MaintenanceThread::instance().messageSeen("<read@y>", inB.c_str(), &here));
    EXPECT_FALSE(MaintenanceThread::instance().messageSeen("<read@y>", inA.c_str(), &here));
    EXPECT_FALSE(here);
}

// The odd Message-ID holds both kinds of quotes, a backslash and an SQL comment mark. If it were
// pasted into a statement instead of being passed as a value, the lookup would break or match
// other rows.
TEST_F(MaintenanceTest, MessageIdsWithQuotesAndBackslashesAreOnlyValues) {
    open();
    long long server = makeServer("ISP");
    long long g = v->groupCreate(server, "comp.a", DOWNLOAD_BODIES);
    const char *odd = "<a\"b\\c' OR 1=1 --@x>";
    ASSERT_TRUE(download(g, "<plain@x>"));
    ASSERT_TRUE(download(g, "<later@x>"));
    // Written as the attribute itself: header parsing may tidy such an ID.
    std::string file = copies("<later@x>")[0];
    TextFile t;
    // Opened for appending, so the article stays as it is and only its attribute is replaced.
    ASSERT_EQ(MessageFile::fileOpen(&t, file.c_str(), nullptr, TextFile::APPEND, 0), DiskFile::OK);
    // The length includes the terminating zero byte.
    ASSERT_TRUE(MessageFile::attrWrite(&t, MessageFile::ATTR_MSGID, odd, strlen(odd) + 1));
    t.close();
    EXPECT_EQ(copies(odd).size(), 1u);
    // An injected condition, two wildcard patterns, a star and a mere beginning of the odd ID:
    // each has to match as a whole or not at all.
    for (const char *q : {"<plain@x>' OR '1'='1", "%", "<%@x>", "*", "<a\"b\\c"}) EXPECT_EQ(copies(q).size(), 0u) << q;
}

TEST_F(MaintenanceTest, LookupsFollowTheProgramsMovesAndForgetDeletionsBehindItsBack) {
    open();
    long long server = makeServer("ISP");
    long long g = v->groupCreate(server, "comp.a", DOWNLOAD_BODIES);
    long long folder = v->folderCreate("Keep", -1);
    ASSERT_TRUE(download(g, "<m@x>"));
    std::string inGroup = std::string(node(g).path) + "/" + entries(node(g).path)[0];
    place(node(folder).path, "VM000001.vmf", "<m@x>");
    place(node(folder).path, "VM000002.vmf", "<n@x>");
    std::string queued = place(StoragePaths::pathOutbox(), "VM000001.vmf", "<o@x>");
    EXPECT_EQ(copies("<m@x>"), (std::vector<std::string>{inGroup, root() + "/saved/Keep/VM000001.vmf"}));

    // Renaming the folder moves its files.
    StorageTree::Node f = node(folder);
    Text::copy(f.name, "Archive", sizeof f.name);
    // Saving a node under another name renames its directory, so the rows of all files below it
    // have to follow.
    ASSERT_TRUE(v->nodeSave(&f));
    EXPECT_EQ(copies("<m@x>"), (std::vector<std::string>{inGroup, root() + "/saved/Archive/VM000001.vmf"}));
    // Posting moves the Outbox file to Sent Messages.
    ASSERT_TRUE(v->messageSent(queued.c_str()));
    EXPECT_EQ(copies("<o@x>"), (std::vector<std::string>{root() + "/news/Sent Messages/VM000001.vmf"}));

    // Gone behind the program's back: a file, then a whole directory.
    ASSERT_EQ(unlink(inGroup.c_str()), 0);
    EXPECT_EQ(copies("<m@x>"), (std::vector<std::string>{root() + "/saved/Archive/VM000001.vmf"}));
    std::error_code ec;
    std::filesystem::remove_all(root() + "/saved/Archive", ec);
    EXPECT_TRUE(copies("<m@x>").empty());
    EXPECT_TRUE(copies("<n@x>").empty());
    // A file that now carries another Message-ID is no copy of the old one.
    std::string sent = root() + "/news/Sent Messages/VM000001.vmf";
    TextFile t;
    ASSERT_EQ(MessageFile::fileOpen(&t, sent.c_str(), nullptr, TextFile::APPEND, 0), DiskFile::OK);
    uint64_t count;
    // Five characters and the zero byte make six. The attribute is written on the open file
    // itself, without MessageFile's own writer.
    ASSERT_EQ(t.attrWrite("VELLOMARK:msgid", fourcc("CSTR"), 0, "<p@x>", 6, &count), DiskFile::OK);
    t.close();
    EXPECT_TRUE(copies("<o@x>").empty());
    EXPECT_EQ(copies("<p@x>"), (std::vector<std::string>{sent}));
    // Only the row for "<p@x>" is left. The lookups above removed the rows whose file was gone or
    // carried another ID, so a query also tidies the index.
    EXPECT_EQ(MaintenanceThread::instance().index()->count(), 1) << "the stale rows were dropped";

    // Deleted through the program: trashed, and gone from the index at once.
    long long sentNode;
    ASSERT_TRUE(v->folderFixedNode(FIXED_SENT, &sentNode));
    // Value 0 with a file name: the one file goes, and its row with it. The count of 0 below shows
    // that no later query is needed to drop it.
    ASSERT_TRUE(MaintenanceThread::instance().fileOp(MaintenanceThread::opDeleteFiles, sentNode, "VM000001.vmf", 0));
    ASSERT_TRUE(drained());
    EXPECT_FALSE(exists(sent));
    EXPECT_EQ(MaintenanceThread::instance().index()->count(), 0);
}

TEST_F(MaintenanceTest, AMissingOrDamagedIndexIsRebuiltWithoutLosingAMessage) {
    open();
    long long server = makeServer("ISP");
    std::vector<long long> groups;
    for (const char *name : {"comp.a", "comp.b", "comp.c"})
        groups.push_back(v->groupCreate(server, name, DOWNLOAD_BODIES));
    // The same five IDs go into each of the three groups, so every ID has three copies and a
    // rebuild that skips a group shows.
    for (long long g : groups)
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(download(g, ("<" + std::to_string(i) + "@x>").c_str()));
    ASSERT_TRUE(waitFor([] { return !MaintenanceThread::instance().index()->rebuildNeeded(); }));
    std::vector<std::string> before = copies("<3@x>");
    ASSERT_EQ(before.size(), 3u);
    // The store is shut before the database is touched, as the running threads hold it open.
    shut();
    std::string db = root() + "/" + MessageIdIndex::fileName;

    struct {
        const char *what;
        void (*spoil)(const std::string &db);
    } cases[] = {
        {"missing", [](const std::string &file) { unlink(file.c_str()); }},
        {"damaged",
         [](const std::string &file) {
             // SQLite would apply a write-ahead log left beside the file, so both companions go
             // first and only the spoiled contents remain.
             unlink((file + "-wal").c_str());
             unlink((file + "-shm").c_str());
             // A block of one repeated byte has no valid database header, so opening it fails as
             // damage and not as an empty database.
             spit(file, std::string(4096, '\x5a'));
         }},
    };
    for (auto &c : cases) {
        c.spoil(db);
        open();
        ASSERT_TRUE(waitFor([] { return !MaintenanceThread::instance().index()->rebuildNeeded(); })) << c.what;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(copies(("<" + std::to_string(i) + "@x>").c_str()).size(), 3u) << c.what << " " << i;
        EXPECT_EQ(copies("<3@x>"), before) << c.what;
        // The index is derived from the message files; rebuilding it must leave the files alone.
        for (long long g : groups) EXPECT_EQ(entries(node(g).path).size(), 5u) << c.what;
        shut();
    }
    EXPECT_TRUE(exists(db + ".old")) << "the damaged database was moved aside";
}

TEST_F(MaintenanceTest, RetentionSweepsOnlyOldArticlesOfNewsgroups) {
    open();
    // The killfile has to be running here, because a listed poster's articles are left out of the
    // unread count that is checked before and after the sweep.
    ASSERT_TRUE(Killfile::start());
    long long server = makeServer("ISP");
    long long g = v->groupCreate(server, "comp.a", DOWNLOAD_BODIES);
    long long folder = v->folderCreate("Keep", -1);
    ASSERT_TRUE(download(g, "<old@x>"));
    ASSERT_TRUE(download(g, "<killed@x>", false, "Troll <troll@example.com>"));
    ASSERT_TRUE(Killfile::add("Troll", "troll@example.com"));
    std::string oldInFolder = place(node(folder).path, "VM000001.vmf", "<old@x>");
    // Puts a gap of 30 ms between the older creation times and the young one. The clock is set one
    // microsecond short of two days after the young one, so without the gap the others might not
    // be past the limit.
    usleep(30000);
    ASSERT_TRUE(download(g, "<young@x>"));
    std::string groupDir = node(g).path;
    std::string young = copies("<young@x>")[0];
    // Listing the poster takes the article out of the count (a recount on the
    // tree's worker): the old one and the young one are left.
    ASSERT_TRUE(waitFor([&] { return node(g).unread == 2u; })) << node(g).unread;

    // Without a retention nothing of the store is swept, however old.
    fixedNow = created(young) + 1000 * DAY;
    unsigned long s = MaintenanceThread::instance().sweeps();
    // Waits for two more passes: one may have been under way, with the old clock, when the time
    // was changed, so only the second is known to have seen the new one throughout.
    ASSERT_TRUE(waitFor([&] { return MaintenanceThread::instance().sweeps() >= s + 2; }));
    EXPECT_EQ(entries(groupDir).size(), 3u);

    // Two days: just under for the young one, over for the older ones.
    fixedNow = created(young) + 2 * DAY - 1;
    {
        // The reaper reads the settings on its own thread, so the value is changed under their
        // lock. The block ends before the wait, or the reaper could be held up by this very lock.
        std::lock_guard<std::mutex> settings(StorageSettings::valuesLock());
        storageDaysToKeep = 2;
    }
    s = MaintenanceThread::instance().sweeps();
    ASSERT_TRUE(waitFor([&] { return MaintenanceThread::instance().sweeps() >= s + 2; }));
    // Takes off the directory and the slash, since entries() returns bare names.
    EXPECT_EQ(entries(groupDir), std::vector<std::string>{young.substr(groupDir.size() + 1)});
    EXPECT_TRUE(exists(oldInFolder)) << "folders are never swept";
    // The group's copy has left the index while the folder's copy with the same ID stays in it.
    EXPECT_EQ(copies("<old@x>"), std::vector<std::string>{oldInFolder});
    EXPECT_TRUE(copies("<killed@x>").empty());
    // The killed poster's article no longer counted: only the old one's went.
    EXPECT_EQ(node(g).unread, 1u);
    EXPECT_TRUE(exists(trashFiles()) ? entries(trashFiles()).empty() : true) << "erased, not trashed";
    Killfile::Stop();
}

TEST_F(MaintenanceTest, RetentionWorksInBatchesAndRemovesExactlyTheStaleFiles) {
    open();
    // Logging is a global setting; its old value is kept and put back at the end.
    const uint32_t logging = storageTransferLogging;
    storageTransferLogging = 1;
    long long server = makeServer("ISP");
    long long g = v->groupCreate(server, "comp.big", DOWNLOAD_HEADERS);
    // More old files than one batch holds, some of them read, then young ones.
    const int oldCount = 1234, young = 300;
    auto store = [&](int i, bool read) {
        std::string id = "<" + std::to_string(i) + "@big>";
        std::string t = text(id.c_str(), "x@example.com");
        HeaderBlock h;
        // Walks the text line by line and stops at the first empty line, where nl equals at. Only
        // the header lines reach the block, not the body.
        for (size_t at = 0, nl; (nl = t.find('\n', at)) != std::string::npos && nl > at; at = nl + 1)
            h.add(std::string_view(t).substr(at, nl - at));
        h.end();
        MessageFile::NewFile f;
        if (!v->messageStore(g, t, &h, typeNewsHeader, read, &f)) return false;
        // messageStore does not finish the indexing, so the written file is passed on here;
        // without it copies() could not find the article.
        MessageFile::indexWrittenMany({f});
        return true;
    };
    unsigned long oldUnread = 0;
    for (int i = 0; i < oldCount; ++i) {
        // Of the numbers 0 to 1233, 412 are divisible by three and stored as read, which leaves
        // 822 unread. The sweep has to lower the count by 822, not by 1234.
        ASSERT_TRUE(store(i, i % 3 == 0));
        oldUnread += i % 3 != 0;
    }
    const std::string groupDir = node(g).path;
    int64_t lastOld = 0;
    // The newest of the old files marks the border. The file names do not tell old from young, so
    // the split goes by creation time.
    for (const std::string &f : entries(groupDir)) lastOld = std::max(lastOld, created(groupDir + "/" + f));
    usleep(30000);
    for (int i = oldCount; i < oldCount + young; ++i) ASSERT_TRUE(store(i, false));
    int64_t firstYoung = INT64_MAX;
    std::set<std::string> youngNames;
    for (const std::string &f : entries(groupDir))
        if (created(groupDir + "/" + f) > lastOld) {
            youngNames.insert(f);
            firstYoung = std::min(firstYoung, created(groupDir + "/" + f));
        }
    // Fails if the pause was too short to give the young files later creation times than all the
    // old ones.
    ASSERT_EQ(youngNames.size(), size_t(young));
    ASSERT_EQ(node(g).unread, oldUnread + young);

    // The first young file is one microsecond short of three days old and the later ones are
    // younger still, so all of them stay. The old files were created at least the 30 ms pause
    // earlier and are over the limit.
    fixedNow = firstYoung + 3 * DAY - 1;
    {
        std::lock_guard<std::mutex> settings(StorageSettings::valuesLock());
        storageDaysToKeep = 3;
    }
    unsigned long s = MaintenanceThread::instance().sweeps();
    // At idle I/O priority the pass waits behind any other disk traffic of a
    // busy machine (up to 10 s a request with mq-deadline).
    ASSERT_TRUE(waitFor([&] { return MaintenanceThread::instance().sweeps() >= s + 2; }, 120000));
    std::vector<std::string> left = entries(groupDir);
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), youngNames);
    // The 300 young articles are all unread, so the count equals the number of files left.
    EXPECT_EQ(node(g).unread, unsigned(young));
    EXPECT_TRUE(copies("<0@big>").empty());
    // The last of the old numbers, so the final, partly filled batch was carried out too. Number
    // 1234 below is the first that stays.
    EXPECT_TRUE(copies("<1233@big>").empty());
    EXPECT_EQ(copies(("<" + std::to_string(oldCount) + "@big>").c_str()).size(), 1u);
    const std::string log = StoragePaths::pathTransferLog();
    // One line names the whole group's total, not one line for each batch.
    EXPECT_NE(slurp(log).find("Retention: 1234 articles older than 3 days removed from comp.big."), std::string::npos)
        << slurp(log);
    storageTransferLogging = logging;
}

TEST_F(MaintenanceTest, ScratchFilesGoAfterTwoDays) {
    open();
    std::string tempDir = StoragePaths::pathTemp();
    ASSERT_EQ(mkdir((tempDir + "/sub").c_str(), 0755), 0);
    spit(tempDir + "/a.tmp", "a");
    spit(tempDir + "/sub/b.tmp", "b");
    // The later of the two creation times, so that at 47 hours neither file can have reached the
    // limit of 48.
    int64_t born = std::max(created(tempDir + "/a.tmp"), created(tempDir + "/sub/b.tmp"));
    fixedNow = born + 47 * HOUR;
    // Giving the clean-up two passes makes the files' survival mean something; checked at once,
    // they would be there in any case.
    unsigned long s = MaintenanceThread::instance().sweeps();
    ASSERT_TRUE(waitFor([&] { return MaintenanceThread::instance().sweeps() >= s + 2; }));
    EXPECT_TRUE(exists(tempDir + "/a.tmp"));
    EXPECT_TRUE(exists(tempDir + "/sub/b.tmp"));
    fixedNow = born + 49 * HOUR;
    s = MaintenanceThread::instance().sweeps();
    ASSERT_TRUE(waitFor([&] { return MaintenanceThread::instance().sweeps() >= s + 2; }));
    EXPECT_FALSE(exists(tempDir + "/a.tmp"));
    EXPECT_FALSE(exists(tempDir + "/sub/b.tmp"));
    // The walk goes down into subdirectories and removes old files there, but not the directories
    // themselves.
    EXPECT_TRUE(isDir(tempDir + "/sub")) << "directories are kept";
}

TEST_F(MaintenanceTest, ADeletionPausesTheReaperWhichThenStartsAgain) {
    // A minute between passes is longer than the test needs, so a second pass cannot happen by
    // itself and the number of sweeps can be compared exactly.
    timing.rest = 60000000; // the reaper rests after its first pass
    timing.pauseHold = 300000;
    MaintenanceThread::timingSet(&timing);
    // Read before open() because the counter runs on from earlier tests; the first pass may be
    // over by the time open() returns.
    unsigned long first = MaintenanceThread::instance().sweeps();
    open();
    long long server = makeServer("ISP");
    long long g = v->groupCreate(server, "comp.a", DOWNLOAD_BODIES);
    std::string path = node(g).path;
    ASSERT_TRUE(waitFor([&] { return MaintenanceThread::instance().sweeps() > first; }));
    unsigned long s = MaintenanceThread::instance().sweeps();
    // Removing a group makes the maintenance thread ask the reaper to pause, so that both do not
    // work on the same directory at once.
    ASSERT_TRUE(v->groupDelete(g));
    ASSERT_TRUE(drained());
    EXPECT_FALSE(exists(path));
    // The pause was acknowledged: the flag is clear again, so the reaper does
    // not stop once more when it next looks.
    EXPECT_TRUE(MaintenanceThread::instance().reaperContinue());
    EXPECT_EQ(MaintenanceThread::instance().sweeps(), s) << "still resting";
}

} // namespace

// ---- full-text search -------------------------------------------------------

namespace {
std::vector<std::string> searched(const std::string &query, TextIndex::Scope scope = TextIndex::SCOPE_ALL,
                                  const std::string &dir = "") {
    std::vector<TextIndex::Hit> hits;
    // Changes reach the index on its own thread, in their order.
    TextSearch::instance().drain();
    // At most 100 hits come back, so a test may not expect more than that. They are sorted below,
    // which makes the results comparable whatever their rank.
    TextSearch::instance().search(query, scope, dir, 100, &hits);
    std::vector<std::string> out;
    for (auto &h : hits) out.push_back(h.path);
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace

TEST_F(MaintenanceTest, SearchFindsSubjectAndBodyWordsAfterStoreMoveAndDelete) {
    open();
    // open() waits only for the Message-ID index. The text index is rebuilt on its own account and
    // has to be complete before its results are compared.
    ASSERT_TRUE(waitFor([] { return !TextSearch::instance().index()->rebuildNeeded(); }));
    long long server = makeServer("ISP");
    long long g = v->groupCreate(server, "comp.a", DOWNLOAD_BODIES);
    long long folder = v->folderCreate("Keep", -1);
    ASSERT_TRUE(download(g, "<m@x>"));
    std::string inGroup = std::string(node(g).path) + "/" + entries(node(g).path)[0];
    // The body as the article has it ("body line 1"), the subject "s", the author.
    EXPECT_EQ(searched("line"), std::vector<std::string>{inGroup});
    EXPECT_EQ(searched("x@example.com"), std::vector<std::string>{inGroup});
    // The tree scope takes in the directories below the given one, so asking for the server finds
    // the article in its group. The folder scope in the next line looks at one directory alone.
    EXPECT_EQ(searched("line", TextIndex::SCOPE_TREE, node(server).path), std::vector<std::string>{inGroup});
    EXPECT_EQ(searched("line", TextIndex::SCOPE_FOLDER, node(folder).path), std::vector<std::string>{});

    // A folder's files move with it when it is renamed; sending moves a file.
    std::string kept = place(node(folder).path, "VM000001.vmf", "<k@x>");
    EXPECT_EQ(searched("line", TextIndex::SCOPE_FOLDER, node(folder).path), std::vector<std::string>{kept});
    StorageTree::Node f = node(folder);
    Text::copy(f.name, "Archive", sizeof f.name);
    ASSERT_TRUE(v->nodeSave(&f));
    EXPECT_EQ(searched("line", TextIndex::SCOPE_FOLDER, node(folder).path),
              std::vector<std::string>{root() + "/saved/Archive/VM000001.vmf"});
    std::string queued = place(StoragePaths::pathOutbox(), "VM000001.vmf", "<o@x>");
    ASSERT_TRUE(v->messageSent(queued.c_str()));
    // Stored and moved at once, before the index may have read it: found where it went.
    long long quick = v->folderCreate("Quick", -1);
    // There is no drain between the placing and the renaming, so the index may meet the file's old
    // path after the file has left it.
    place(node(quick).path, "VM000001.vmf", "<q@x>");
    StorageTree::Node qf = node(quick);
    Text::copy(qf.name, "Moved", sizeof qf.name);
    ASSERT_TRUE(v->nodeSave(&qf));
    // searched() drains first, so both the storing and the move have been worked through, in that
    // order, by the time of the query.
    EXPECT_EQ(searched("line", TextIndex::SCOPE_FOLDER, node(quick).path),
              std::vector<std::string>{root() + "/saved/Moved/VM000001.vmf"});
    // A folder removed with its files: none of them is found.
    ASSERT_TRUE(v->nodeDelete(quick));
    ASSERT_TRUE(drained());
    std::vector<std::string> all = searched("line");
    // One each in Sent Messages, the newsgroup and the renamed folder; the file from the removed
    // folder must not appear.
    EXPECT_EQ(all, (std::vector<std::string>{root() + "/news/Sent Messages/VM000001.vmf", inGroup,
                                             root() + "/saved/Archive/VM000001.vmf"}));

    // Deleted for good as one batch of named files: gone from the results too.
    ASSERT_TRUE(MaintenanceThread::instance().fileOpMany(MaintenanceThread::opDeleteFiles, folder, {"VM000001.vmf"},
                                                         MaintenanceThread::deleteForGood));
    ASSERT_TRUE(drained());
    // Drained explicitly because count() reads the index directly, without the drain that
    // searched() makes.
    TextSearch::instance().drain();
    EXPECT_EQ(TextSearch::instance().index()->count(), 2) << "the index forgets the batch, not only the results";
    EXPECT_EQ(searched("line", TextIndex::SCOPE_FOLDER, node(folder).path), std::vector<std::string>{});
    EXPECT_EQ(searched("line").size(), 2u);

    // Deleted through the program: gone from the results and from the index.
    ASSERT_TRUE(MaintenanceThread::instance().fileOp(MaintenanceThread::opDeleteFiles, g, "", 0));
    // Every article of the group was deleted by the empty name. Sent Messages holds the last one.
    ASSERT_TRUE(drained());
    EXPECT_EQ(searched("line").size(), 1u);
    EXPECT_EQ(TextSearch::instance().index()->count(), 1);
}

TEST_F(MaintenanceTest, AMissingTextIndexIsRebuiltByTheIndexWalk) {
    open();
    long long server = makeServer("ISP");
    long long g = v->groupCreate(server, "comp.a", DOWNLOAD_BODIES);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(download(g, ("<" + std::to_string(i) + "@x>").c_str()));
    ASSERT_TRUE(waitFor([] { return !TextSearch::instance().index()->rebuildNeeded(); }));
    EXPECT_EQ(searched("line").size(), 5u);
    shut();
    std::string db = root() + "/" + TextIndex::fileName;
    // The two companion files go as well: SQLite keeps recent changes in them, and they belong to
    // the database being removed.
    for (const char *suffix : {"", "-wal", "-shm"}) unlink((db + suffix).c_str());
    open();
    // open() has waited for the Message-ID index only, and the text index is the one missing here.
    ASSERT_TRUE(waitFor([] { return !TextSearch::instance().index()->rebuildNeeded(); }));
    EXPECT_EQ(searched("line").size(), 5u);
    // Exactly five, so the walk that filled the text index neither lost nor doubled rows in the
    // index that was intact.
    EXPECT_EQ(MaintenanceThread::instance().index()->count(), 5) << "the Message-ID index is whole too";
}

namespace {

// What a command left of one message, whether it is a row or a file.
struct Outcome {
    bool there = false, inTrash = false, isFile = false;
    bool read = false;
    int32_t type = 0;
    unsigned long unread = 0; // the group's count
    // isFile is left out on purpose: it is the one thing in which the two forms may differ. It is
    // still printed, to help read a failure.
    bool operator==(const Outcome &o) const {
        return there == o.there && inTrash == o.inTrash && read == o.read && type == o.type && unread == o.unread;
    }
};
std::ostream &operator<<(std::ostream &out, const Outcome &o) {
    return out << "{there " << o.there << " trash " << o.inTrash << " file " << o.isFile << " read " << o.read
               << " type " << o.type << " unread " << o.unread << "}";
}

} // namespace

// Every command on a header-only message that is a row of the group store and
// on one that is a file: the same outcome, and the one the command means.
TEST_F(MaintenanceTest, CommandsOnRowsAndFilesHaveOneOutcome) {
    open();
    long long server = makeServer("ISP");
    using M = MaintenanceThread;
    // One request. By default it names the message; with whole set it goes to the group with an
    // empty name.
    struct Step {
        M::FileOp op;
        long value;
        bool whole = false; // every message of the group, not one by name
    };
    // The steps run in order on a fresh message. With retention set a sweep follows them, and that
    // case has no steps of its own.
    struct Case {
        const char *what;
        std::vector<Step> steps;
        bool retention;
        Outcome want; // unread filled in by the count
    } cases[] = {
        {"mark read", {{M::opMarkRead, 1}}, false, {true, false, false, true, typeNewsHeader, 0}},
        {"mark read, unread", {{M::opMarkRead, 1}, {M::opMarkRead, 0}}, false, {true, false, false, false, 20, 1}},
        {"mark all read", {{M::opMarkRead, 1, true}}, false, {true, false, false, true, typeNewsHeader, 0}},
        {"mark for download", {{M::opMarkDownload, 1}}, false, {true, false, false, false, typeNewsMarked, 1}},
        {"mark, unmark", {{M::opMarkDownload, 1}, {M::opMarkDownload, 0}}, false, {true, false, false, false, 20, 1}},
        {"body failed", {{M::opMessageType, typeNewsFailed}}, false, {true, false, false, false, typeNewsFailed, 1}},
        {"delete to Trash", {{M::opDeleteFiles, M::deleteToTrash}}, false, {false, true, false, false, 0, 0}},
        {"delete for good", {{M::opDeleteFiles, M::deleteForGood}}, false, {false, false, false, false, 0, 0}},
        {"delete all for good",
         {{M::opDeleteFiles, M::deleteForGood, true}},
         false,
         {false, false, false, false, 0, 0}},
        {"retention", {}, true, {false, false, false, false, 0, 0}},
    };
    // Each run gets its own group and Message-ID from this number, so rows or files of an earlier
    // case cannot be mistaken for the present one.
    int serial = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome got[2];
        // The first round makes a file, the second a row of the group store, from the same header
        // text apart from the group's name and the Message-ID.
        for (int asRow = 0; asRow < 2; ++asRow) {
            const std::string name = "comp.t" + std::to_string(++serial);
            const std::string msgid = "<" + std::to_string(serial) + "@table>";
            long long g = v->groupCreate(server, name.c_str(), DOWNLOAD_HEADERS);
            ASSERT_GE(g, 0);
            const std::string groupDir = node(g).path;
            std::string text = "From: Poster <p@example.com>\nNewsgroups: " + name +
                               "\nSubject: table\nDate: Tue, 05 Jan 2027 04:00:00 +0000\nMessage-ID: " + msgid +
                               "\nLines: 4\n";
            std::string leaf;
            if (asRow) {
                // The store is local to this block, so it is closed again before the commands open
                // it from their own thread.
                GroupStore s;
                ASSERT_TRUE(s.open(groupDir, true));
                ASSERT_TRUE(s.insert({{7, msgid, text, false}}, nullptr));
                // Inserting the row directly does not touch the tree, so the unread count is
                // raised by hand to match what messageStore does for a file.
                v->unreadAdd(g, 1);
                // A row has no file, but commands address it by this name just as they would a
                // file's.
                leaf = GroupStore::rowName(7);
            } else {
                HeaderBlock header;
                header.charsetSet(Charset::ISO_8859_1, false);
                for (size_t at = 0; at < text.size();) {
                    // Each header line ends in a line break, so the search succeeds in every round
                    // and the loop ends exactly at the end of the text.
                    size_t nl = text.find('\n', at);
                    header.add(text.substr(at, nl - at).c_str());
                    at = nl + 1;
                }
                header.end();
                MessageFile::NewFile f;
                ASSERT_TRUE(v->messageStore(g, text, &header, typeNewsHeader, false, &f));
                MessageFile::indexWrittenMany({f});
                leaf = f.path.substr(groupDir.size() + 1);
            }
            // Both forms must start from the same count, or a difference at the end would say
            // nothing about the command.
            ASSERT_EQ(node(g).unread, 1u);
            for (const Step &st : c.steps) {
                if (st.whole) ASSERT_TRUE(M::instance().fileOp(st.op, g, "", st.value));
                else ASSERT_TRUE(M::instance().fileOpMany(st.op, g, {leaf}, st.value));
                // Waiting after each step keeps two requests from being carried out together, so
                // the second works on what the first left.
                ASSERT_TRUE(drained());
            }
            if (c.retention) {
                // With the clock ten days ahead and two days to keep, the message just stored is
                // far over the limit.
                fixedNow = Clock::timeGet() + 10 * DAY;
                {
                    std::lock_guard<std::mutex> settings(StorageSettings::valuesLock());
                    storageDaysToKeep = 2;
                }
                unsigned long s = M::instance().sweeps();
                ASSERT_TRUE(waitFor([&] { return M::instance().sweeps() >= s + 2; }));
                // Retention is switched off before the clock goes back, and both happen before the
                // next case stores its message; otherwise that message could be swept too.
                std::lock_guard<std::mutex> settings(StorageSettings::valuesLock());
                storageDaysToKeep = 0;
                fixedNow = 0;
            }
            Outcome &o = got[asRow];
            const std::string path = groupDir + "/" + leaf;
            GroupStore s;
            GroupStore::Row row;
            // The row is looked for first, and the store is opened without creating one. If a
            // command had turned the row into a file, the next branch would find it and set
            // isFile, which the last check rejects.
            if (asRow && s.open(groupDir, false) && s.get(7, &row)) {
                o.there = true;
                o.read = row.read;
                o.type = row.type;
            } else if (exists(path)) {
                o.there = o.isFile = true;
                o.read = isRead(path);
                o.type = typeOf(path);
            }
            o.inTrash = exists(trashFiles()) && !entries(trashFiles()).empty();
            if (o.inTrash) {
                // The Trash holds the file the message is, with its Message-ID.
                MessageFile::Data d;
                ASSERT_TRUE(MessageFile::fileData(&d, (trashFiles() + "/" + entries(trashFiles())[0]).c_str()));
                EXPECT_EQ(std::string(d.msgid), msgid);
                // fileData allocates what it returns, so it has to be released here.
                MessageFile::fileFree(&d);
                // Any file in the Trash counts as inTrash, so it is emptied before the next run.
                std::filesystem::remove_all(trashFiles());
            }
            o.unread = node(g).unread;
            // The index holds files only: a row has no copy there, and neither has a message that
            // was deleted or moved to the Trash.
            EXPECT_EQ(copies(msgid.c_str()).size(), o.isFile ? 1u : 0u);
        }
        // The two forms are compared with each other first and then with the table, so a failure
        // shows whether they differ or are wrong together.
        EXPECT_EQ(got[1], got[0]);
        EXPECT_EQ(got[0], c.want);
        EXPECT_FALSE(got[1].isFile) << "a command that needs no file leaves the row a row";
    }
}
