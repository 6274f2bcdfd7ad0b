// Unread counts against the files: after each way message files change (a
// download from the real INN server, a bulk mark, a move, a delete, a retention
// pass, a killfile change) every node's count is what counting its files gives,
// also while recounts are asked for in the middle of the changes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "base/clock.h"
#include "download_fixture.h"
#include "files/disk_file.h"
#include "settings/storage_settings.h"
#include "storage/storage_files.h"
#include "support/inn_server.h"

namespace {

using namespace downloadtest;

constexpr int64_t DAY = 86400000000LL;
std::atomic<int64_t> fixedNow{0};
int64_t testClock() { return fixedNow ? fixedNow.load() : Clock::timeGet(); }

class InnUnread : public InnServer, public DownloadKit {
protected:
    void SetUp() override {
        InnServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        MaintenanceThread::Timing t;
        t.rest = 20000;
        t.step = 2000;
        t.now = testClock;
        MaintenanceThread::timingSet(&t);
        up();
        if (HasFatalFailure()) return;
        // The retention pass waits for discovery, as in the program.
        StorageTree::instance().iterateFolders(nullptr, nullptr);
        ASSERT_TRUE(waitFor([] { return StorageTree::instance().discovered(); }));
        srv = makeServer(inn().host(), inn().port());
    }
    void TearDown() override {
        down();
        daysToKeep(0);
        fixedNow = 0;
        MaintenanceThread::timingSet(nullptr);
    }
    static void daysToKeep(uint16_t days) {
        std::lock_guard<std::mutex> settings(StorageSettings::valuesLock());
        storageDaysToKeep = days;
    }

    // What counting a node's files gives, independently of the tree: message
    // files not marked read, in a newsgroup not by a poster in the killfile.
    static uint32_t countFiles(long long number) {
        StorageTree::Node n;
        if (!StorageTree::instance().nodeRead(&n, number)) return ~0u;
        uint32_t count = 0;
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(n.path, ec)) {
            if (!e.is_regular_file()) continue;
            MessageFile::Data d;
            if (!MessageFile::fileData(&d, e.path().c_str())) continue;
            if (!d.read && !(n.type == NODE_GROUP && Killfile::find(d.author, d.email))) ++count;
            MessageFile::fileFree(&d);
        }
        return count;
    }
    // The counts of every node that keeps one, and what its files say, once
    // the maintenance queue ran dry and the counts stopped moving.
    ::testing::AssertionResult countsMatch(const char *step) {
        if (!maintenanceDone()) return ::testing::AssertionFailure() << step << ": the queue did not drain";
        std::string last;
        bool same = waitFor([&] {
            last.clear();
            for (long long n : nodes) {
                uint32_t kept = node(n).unread, counted = countFiles(n);
                if (kept != counted)
                    last += std::string(node(n).name) + " " + std::to_string(kept) + " against " +
                            std::to_string(counted) + "; ";
            }
            return last.empty();
        });
        if (same) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << step << ": " << last;
    }
    std::vector<std::string> names(long long group) {
        std::vector<std::string> all;
        for (const Stored &m : stored(group)) all.push_back(m.name);
        return all;
    }
    void postFrom(const char *group, const std::string &id, const std::string &from) {
        std::string response;
        ASSERT_TRUE(inn().post("From: " + from + "\nNewsgroups: " + group + "\nSubject: hello\nMessage-ID: " + id +
                                   "\n\nbody\n",
                               &response))
            << response;
    }
    // A message written into the scratch file and moved into the node.
    bool moveIn(long long into, const char *subject, bool read) {
        TextFile t;
        if (!StorageTree::instance().messageCreate(&t)) return false;
        t.write(
            (std::string("From: me@example.com\nSubject: ") + subject + "\nNewsgroups: misc.test\n\nbody\n").c_str());
        t.close();
        const std::string temp = StoragePaths::pathMessageTemp();
        MessageFile::attrCreate(temp.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 1, read, -1);
        return StorageTree::instance().messageMove(into, read);
    }
    static int64_t created(const std::string &path) {
        DiskFile f;
        int64_t t = 0;
        if (f.open(path.c_str(), DiskFile::READ_ONLY) == DiskFile::OK) f.creationTimeGet(&t);
        return t;
    }

    long long srv = -1;
    std::vector<long long> nodes;
};

TEST_F(InnUnread, EveryChangeOfMessageFilesLeavesTheCountARecountFinds) {
    const char *name = "comp.lang.pascal";
    std::string out;
    // Posted first, the poster's three are the last files by name, which the
    // marks and deletes below leave unread.
    for (int i = 0; i < 3; ++i) postFrom(name, "<troll" + std::to_string(i) + "@x>", "Troll <troll@example.com>");
    ASSERT_TRUE(inn().loadArticles(name, 40, {"--text-only"}, &out)) << out;
    long long g = makeGroup(srv, name, DOWNLOAD_BODIES);
    long long outbox, sent;
    ASSERT_TRUE(StorageTree::instance().folderFixedNode(FIXED_OUTBOX, &outbox));
    ASSERT_TRUE(StorageTree::instance().folderFixedNode(FIXED_SENT, &sent));
    nodes = {g, outbox, sent};

    ASSERT_TRUE(download(g)) << joined(errors);
    EXPECT_EQ(node(g).unread, 43u);
    EXPECT_TRUE(countsMatch("download"));
    const std::vector<std::string> first = names(g);
    ASSERT_EQ(first.size(), 43u);

    // Bulk marks: read, then some of them unread again, then one already read.
    MaintenanceThread &m = MaintenanceThread::instance();
    ASSERT_TRUE(m.fileOpMany(MaintenanceThread::opMarkRead, g, {first.begin(), first.begin() + 20}, 1));
    ASSERT_TRUE(m.fileOpMany(MaintenanceThread::opMarkRead, g, {first.begin() + 15, first.begin() + 25}, 0));
    ASSERT_TRUE(m.fileOp(MaintenanceThread::opMarkRead, g, first[0].c_str(), 1));
    EXPECT_TRUE(countsMatch("bulk mark"));
    EXPECT_EQ(node(g).unread, 43u - 15);

    // Moves: scratch files into the newsgroup, and a sent message out of the
    // Outbox into Sent Messages.
    ASSERT_TRUE(moveIn(g, "moved unread", false));
    ASSERT_TRUE(moveIn(g, "moved read", true));
    const std::string post = StoragePaths::pathOutbox() + "/VM000001.vmf";
    {
        TextFile t;
        ASSERT_EQ(MessageFile::fileCreate(&t, post.c_str(), 0), DiskFile::OK);
        t.write("From: me@example.com\nSubject: out\nNewsgroups: misc.count\n\nbody\n");
        t.close();
        ASSERT_TRUE(
            MessageFile::attrCreate(post.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 1, false, srv));
    }
    // Written behind the tree's back: its own recount finds it.
    ASSERT_TRUE(StorageTree::instance().nodeUpdate(outbox));
    EXPECT_EQ(node(outbox).unread, 1u);
    ASSERT_TRUE(StorageTree::instance().messageSent(post.c_str()));
    EXPECT_EQ(node(sent).unread, 1u);
    EXPECT_TRUE(countsMatch("move"));
    EXPECT_EQ(node(g).unread, 43u - 15 + 1);

    // Deletes: to the Trash and for good, read and unread alike.
    ASSERT_TRUE(m.fileOpMany(MaintenanceThread::opDeleteFiles, g, {first.begin() + 10, first.begin() + 18},
                             MaintenanceThread::deleteToTrash));
    ASSERT_TRUE(m.fileOpMany(MaintenanceThread::opDeleteFiles, g, {first.begin() + 30, first.begin() + 33},
                             MaintenanceThread::deleteForGood));
    EXPECT_TRUE(countsMatch("delete"));

    // The killfile: listing a poster takes the poster's articles out of the
    // newsgroup's count, taking the entry out puts them back.
    const uint32_t before = node(g).unread;
    const uint32_t trolls = countFiles(g);
    ASSERT_TRUE(Killfile::add("Troll", "troll@example.com"));
    EXPECT_TRUE(countsMatch("killfile entry added"));
    EXPECT_LT(countFiles(g), trolls) << "the poster's articles were unread";
    ASSERT_TRUE(Killfile::remove("Troll\ttroll@example.com"));
    EXPECT_TRUE(countsMatch("killfile entry removed"));
    EXPECT_EQ(node(g).unread, before);

    // A second download later, then a retention pass that takes the first
    // download's articles and leaves the second's.
    const std::vector<std::string> older = names(g);
    usleep(30000);
    ASSERT_TRUE(inn().loadArticles(name, 5, {"--text-only"}, &out)) << out;
    ASSERT_TRUE(download(g)) << joined(errors);
    EXPECT_TRUE(countsMatch("second download"));
    int64_t youngest = 0, oldest = INT64_MAX;
    const std::string dir = node(g).path;
    std::map<std::string, int64_t> born;
    for (const std::string &f : names(g)) born[f] = created(dir + "/" + f);
    for (const std::string &f : older) youngest = std::max(youngest, born[f]);
    for (const auto &[f, t] : born)
        if (t > youngest) oldest = std::min(oldest, t);
    ASSERT_LT(youngest, oldest);
    ASSERT_TRUE(Killfile::add("Troll", "troll@example.com")); // a killed article among the swept
    fixedNow = oldest + 2 * DAY - 1;
    daysToKeep(2);
    unsigned long s = m.sweeps();
    ASSERT_TRUE(waitFor([&] { return m.sweeps() >= s + 2; }, 120000));
    EXPECT_EQ(names(g).size(), 5u);
    EXPECT_TRUE(countsMatch("retention"));
    EXPECT_EQ(node(g).unread, 5u);
}

// Recounts asked for while bulk marks, a download and killfile changes are
// under way: none of them may count a change twice or miss one. Besides a
// thread that keeps asking, the maintenance thread's change function asks
// for one between marking files and telling their delta.
std::atomic<long long> busyGroup{-1};
std::atomic<int> changesSeen{0};
void recountAmidChanges(long long) {
    if (++changesSeen % 40 == 0) StorageTree::instance().nodeUpdate(busyGroup);
}

TEST_F(InnUnread, RecountsInTheMiddleOfChangesCountEachChangeOnce) {
    const char *name = "comp.lang.prolog";
    std::string out;
    ASSERT_TRUE(inn().loadArticles(name, 120, {"--text-only"}, &out)) << out;
    long long g = makeGroup(srv, name, DOWNLOAD_BODIES);
    ASSERT_TRUE(download(g)) << joined(errors);
    nodes = {g};
    const std::vector<std::string> all = names(g);
    ASSERT_EQ(all.size(), 120u);

    MaintenanceThread &m = MaintenanceThread::instance();
    busyGroup = g;
    ASSERT_TRUE(m.changeCallbackRegister(recountAmidChanges));
    std::atomic<bool> busy{true};
    std::thread asker([&] {
        while (busy) {
            StorageTree::instance().nodeUpdate(g);
            usleep(300);
        }
    });
    auto round = [&](bool read) {
        EXPECT_TRUE(m.fileOpMany(MaintenanceThread::opMarkRead, g, all, read));
        for (size_t i = 0; i < all.size(); i += 7) m.fileOp(MaintenanceThread::opMarkRead, g, all[i].c_str(), !read);
    };
    round(true);
    round(false);
    EXPECT_TRUE(Killfile::add("Someone", "someone@example.com"));
    ASSERT_TRUE(inn().loadArticles(name, 30, {"--text-only"}, &out)) << out;
    ASSERT_TRUE(download(g)) << joined(errors);
    EXPECT_TRUE(Killfile::remove("Someone\tsomeone@example.com"));
    round(true);
    busy = false;
    asker.join();
    // The killfile's recounts wait for the files to rest; they are made here,
    // before the last mark, so that none is left to put a wrong count right.
    EXPECT_TRUE(countsMatch("after the first changes"));
    const int before = changesSeen;
    EXPECT_TRUE(m.fileOpMany(MaintenanceThread::opMarkRead, g, all, false));
    ASSERT_TRUE(maintenanceDone());
    m.changeCallbackUnregister(recountAmidChanges);
    EXPECT_GE(changesSeen - before, 40) << "recounts were asked for in the middle of the last mark";
    EXPECT_TRUE(countsMatch("after the last mark"));
}

} // namespace
