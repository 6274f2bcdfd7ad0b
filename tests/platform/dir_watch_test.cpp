/*
 * Changes real temporary directories and checks the messages that DirWatch sends about them to a
 * looper. A Recorder is that looper: it stores each message as it arrives, and the test waits on
 * it and gets copies back. Some tests compare the fields of single messages; others pass the whole
 * sequence to replay(), whose result has to equal a fresh listing() of the directory. Entries are
 * known by inode number throughout, so a rename changes the name stored under a key and not the
 * key. A watch has to be started before the changes it should report.
 */
#include "platform/dir_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Messages are handled on the looper's side while the test waits in its own thread, so got_ and
// rescans_ are touched only under mu_, and the waiting methods hand out copies.
class Recorder : public Looper {
public:
    // run() is called in the constructor's body, when the mutex and the list already exist, so a
    // message may arrive at once.
    Recorder() : Looper("DirWatchTest") { run(); }
    ~Recorder() override {
        // The watch ends first, so that DirWatch stops addressing a looper that is about to quit.
        DirWatch::watchStop(this);
        quit();
    }

    // Waits until at least n messages arrived; returns a copy of them all.
    std::vector<Message> waitCount(size_t n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> g(mu_);
        // Running out of time is not reported: the copy then simply holds fewer than n messages,
        // which is why callers check its size.
        cv_.wait_for(g, limit, [&] { return got_.size() >= n; });
        return got_;
    }
    std::vector<Message> waitFor(const std::function<bool(const std::vector<Message> &)> &done,
                                 std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> g(mu_);
        // The condition runs with mu_ held, once at the start and again on wake-ups. It must not
        // call another method of this Recorder, which would lock the same mutex again.
        cv_.wait_for(g, limit, [&] { return done(got_); });
        return got_;
    }
    // What arrived, after a pause long enough for stragglers (a moved-out
    // waits out the pairing grace).
    // Waits for the n-th rescan without looking over every message on each
    // arrival: an overflow brings some 16,000 of them.
    std::vector<Message> waitRescans(size_t n, std::chrono::milliseconds limit = 30s) {
        std::unique_lock<std::mutex> g(mu_);
        cv_.wait_for(g, limit, [&] { return rescans_ >= n; });
        return got_;
    }
    std::vector<Message> settled() {
        // Sleeps without the lock, so messages can still be stored meanwhile. Tests use this to
        // show that nothing more came, which a wait for a count can't do.
        std::this_thread::sleep_for(std::chrono::milliseconds(DirWatch::MOVE_GRACE_MS * 5));
        std::lock_guard<std::mutex> g(mu_);
        return got_;
    }
    void clear() {
        std::lock_guard<std::mutex> g(mu_);
        got_.clear();
        // Reset together with the list; otherwise waitRescans() would count a rescan whose message
        // is no longer there.
        rescans_ = 0;
    }

protected:
    void messageReceived(Message *m) override {
        std::lock_guard<std::mutex> g(mu_);
        got_.push_back(*m);
        if (m->getInt("opcode") == DirWatch::RESCAN) rescans_++;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Message> got_;
    size_t rescans_ = 0;
};

// Declared ahead of the Recorder in each test, so it is destroyed after it: the watch has ended by
// the time the directory is deleted.
struct TempDir {
    TempDir() {
        std::string t = (fs::temp_directory_path() / "dirwatch-XXXXXX").string();
        // mkdtemp() writes the chosen name over the X's in t itself. If it fails, path is left
        // empty.
        path = mkdtemp(t.data()) ? t : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form reports a failure instead of throwing, since an exception leaving a
        // destructor would end the program.
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
    std::string path;
};

int64_t inodeOf(const std::string &path) {
    struct stat st;
    // lstat() gives the number of a symbolic link itself and not of its target. A missing entry
    // gives -1, which no real entry has.
    return lstat(path.c_str(), &st) == 0 ? int64_t(st.st_ino) : -1;
}

void touch(const std::string &path) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    // A failed ASSERT returns from touch() only; the test that called it is marked as failed but
    // goes on.
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

int run(const std::string &cmd) { return std::system(cmd.c_str()); }

// node -> name of what the directory holds.
using Model = std::map<int64_t, std::string>;

Model listing(const std::string &dir) {
    Model m;
    for (const auto &e : fs::directory_iterator(dir)) m[inodeOf(e.path().string())] = e.path().filename().string();
    return m;
}

// Applies the events to a model of the directory, as a folder reader does;
// a rescan re-reads the directory.
Model replay(Model m, const std::vector<Message> &msgs, const std::string &dir, int64_t dirNode,
             int *rescans = nullptr) {
    // The starting model is a copy, so the same start can be replayed over a growing list, as the
    // wait in EventsReplayToTheDirectory does.
    for (const Message &msg : msgs) {
        EXPECT_EQ(msg.what, DirWatch::MessagePane);
        EXPECT_EQ(msg.getInt("directory"), dirNode);
        int64_t node = msg.getInt("node", -1);
        switch (msg.getInt("opcode")) {
        // Assigning instead of inserting lets an event repeat what a rescan has already read.
        case DirWatch::ENTRY_CREATED: m[node] = msg.getString("name"); break;
        case DirWatch::ENTRY_REMOVED: m.erase(node); break;
        case DirWatch::ENTRY_MOVED:
            // A rename within the directory and a move into it both end here: if node 7 was "d", a
            // rename to "e f" overwrites the name under 7. Any other destination means that the
            // entry has left.
            if (msg.getInt("to directory") == dirNode) m[node] = msg.getString("name");
            else m.erase(node);
            break;
        case DirWatch::RESCAN:
            // Reads the directory as it is during the replay, not as it was when the message was
            // sent. Later events may therefore describe changes already included, and setting or
            // erasing by node does no harm then.
            m = listing(dir);
            if (rescans) ++*rescans;
            break;
        default: ADD_FAILURE() << "opcode " << msg.getInt("opcode");
        }
    }
    return m;
}

size_t countOp(const std::vector<Message> &msgs, int op) {
    size_t n = 0;
    for (const Message &m : msgs) n += m.getInt("opcode") == op;
    return n;
}

} // namespace

// Each change made by another process arrives as one event with the entry's
// node number and name.
TEST(DirWatch, OtherProcessChangesArriveAsOneEventEach) {
    enum Where { NONE, WATCHED, UNWATCHED };
    struct Case {
        const char *what;
        const char *setupIn;  // file made in the watched directory first
        const char *setupOut; // file made in an unwatched directory first
        const char *cmd;      // IN and OUT are the two directories
        int op;
        const char *name;
        const char *fromName;
        Where from, to; // ENTRY_MOVED only
    };
    const Case cases[] = {
        {"create", nullptr, nullptr, "touch \"$IN/a\"", DirWatch::ENTRY_CREATED, "a", nullptr, NONE, NONE},
        {"mkdir", nullptr, nullptr, "mkdir \"$IN/sub\"", DirWatch::ENTRY_CREATED, "sub", nullptr, NONE, NONE},
        {"remove", "a", nullptr, "rm \"$IN/a\"", DirWatch::ENTRY_REMOVED, "a", nullptr, NONE, NONE},
        {"move in", nullptr, "b", "mv \"$OUT/b\" \"$IN/b\"", DirWatch::ENTRY_MOVED, "b", nullptr, UNWATCHED, WATCHED},
        {"move out", "c", nullptr, "mv \"$IN/c\" \"$OUT/c\"", DirWatch::ENTRY_MOVED, "c", "c", WATCHED, UNWATCHED},
        {"rename", "d", nullptr, "mv \"$IN/d\" \"$IN/e f\"", DirWatch::ENTRY_MOVED, "e f", "d", WATCHED, WATCHED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir in, out;
        if (c.setupIn) touch(in / c.setupIn);
        if (c.setupOut) touch(out / c.setupOut);
        // Taken before the command runs, because afterwards the old path is gone. For entries that
        // the command itself creates it stays -1, and the number is looked up later.
        int64_t before = c.setupIn ? inodeOf(in / c.setupIn) : c.setupOut ? inodeOf(out / c.setupOut) : -1;

        Recorder rec;
        int64_t dirNode = -1;
        ASSERT_EQ(DirWatch::watchStart(&rec, in.path, &dirNode), 0);
        EXPECT_EQ(dirNode, inodeOf(in.path));
        // The paths reach the inner shell as environment variables, and the double quotes in each
        // command keep a name such as "e f" in one piece.
        ASSERT_EQ(run("IN='" + in.path + "' OUT='" + out.path + "' sh -c '" + c.cmd + "'"), 0);

        // The first wait returns as soon as something arrives; the pause after it would catch a
        // second message for the same change.
        rec.waitCount(1);
        std::vector<Message> got = rec.settled();
        ASSERT_EQ(got.size(), 1u);
        const Message &m = got[0];
        EXPECT_EQ(m.what, DirWatch::MessagePane);
        EXPECT_EQ(m.getInt("opcode"), c.op);
        EXPECT_EQ(m.getString("name"), c.name);
        EXPECT_EQ(m.getInt("directory"), dirNode);
        int64_t expect = before >= 0 ? before : inodeOf(in / c.name);
        EXPECT_GT(expect, 0);
        EXPECT_EQ(m.getInt("node", -1), expect);
        if (c.op == DirWatch::ENTRY_MOVED) {
            // The default of 0 differs from both expected values, so a message without the field
            // fails. The side that is not watched has to be given as -1.
            EXPECT_EQ(m.getInt("from directory", 0), c.from == WATCHED ? dirNode : -1);
            EXPECT_EQ(m.getInt("to directory", 0), c.to == WATCHED ? dirNode : -1);
            EXPECT_EQ(m.getString("from name", "<none>"), c.fromName ? c.fromName : "<none>");
        }
    }
}

// rename(2) over an existing name replaces that entry without a delete event
// of its own; the watcher reports the loss of the old entry.
TEST(DirWatch, RenameOverExistingEntryRemovesTheOldOne) {
    TempDir in;
    touch(in / "a");
    touch(in / "b");
    int64_t a = inodeOf(in / "a"), b = inodeOf(in / "b");
    Recorder rec;
    ASSERT_EQ(DirWatch::watchStart(&rec, in.path), 0);
    ASSERT_EQ(rename((in / "a").c_str(), (in / "b").c_str()), 0);
    rec.waitCount(2);
    std::vector<Message> got = rec.settled();
    ASSERT_EQ(got.size(), 2u);
    // The loss of the old "b" comes before the move, so someone applying the messages in order
    // never has two entries named "b".
    EXPECT_EQ(got[0].getInt("opcode"), DirWatch::ENTRY_REMOVED);
    EXPECT_EQ(got[0].getInt("node"), b);
    EXPECT_EQ(got[1].getInt("opcode"), DirWatch::ENTRY_MOVED);
    EXPECT_EQ(got[1].getInt("node"), a);
    EXPECT_EQ(got[1].getString("name"), "b");
}

// A move between two watched directories reaches both watchers, each with
// both directories filled in; afterwards each directory's knowledge follows
// the entry.
TEST(DirWatch, MoveBetweenTwoWatchedDirectories) {
    TempDir d1, d2;
    touch(d1 / "x");
    int64_t x = inodeOf(d1 / "x");
    Recorder r1, r2;
    int64_t n1, n2;
    ASSERT_EQ(DirWatch::watchStart(&r1, d1.path, &n1), 0);
    ASSERT_EQ(DirWatch::watchStart(&r2, d2.path, &n2), 0);
    ASSERT_EQ(run("mv '" + (d1 / "x") + "' '" + (d2 / "y") + "'"), 0);
    r1.waitCount(1);
    r2.waitCount(1);
    for (Recorder *r : {&r1, &r2}) {
        std::vector<Message> got = r->settled();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].getInt("opcode"), DirWatch::ENTRY_MOVED);
        EXPECT_EQ(got[0].getInt("node"), x);
        EXPECT_EQ(got[0].getString("name"), "y");
        EXPECT_EQ(got[0].getString("from name"), "x");
        EXPECT_EQ(got[0].getInt("from directory"), n1);
        EXPECT_EQ(got[0].getInt("to directory"), n2);
        // This is the only field that differs between the two messages: each watcher is told about
        // its own directory.
        EXPECT_EQ(got[0].getInt("directory"), r == &r1 ? n1 : n2);
        r->clear();
    }
    // Shows that the second directory learned the node from the move: the entry was never created
    // there, yet removing "y" has to report the number of "x". The first directory must stay
    // quiet, as the entry is no longer its own.
    ASSERT_EQ(unlink((d2 / "y").c_str()), 0);
    std::vector<Message> got = r2.waitCount(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].getInt("opcode"), DirWatch::ENTRY_REMOVED);
    EXPECT_EQ(got[0].getInt("node"), x);
    EXPECT_TRUE(r1.settled().empty());
}

TEST(DirWatch, SeveralLoopersAndStopping) {
    TempDir d;
    Recorder r1, r2;
    ASSERT_EQ(DirWatch::watchStart(&r1, d.path), 0);
    ASSERT_EQ(DirWatch::watchStart(&r2, d.path), 0);
    ASSERT_EQ(DirWatch::watchStart(&r2, d.path), 0); // twice is one watch
    touch(d / "one");
    r1.waitCount(1);
    // The lists are not cleared in this test, so the counts add up: one message each after "one",
    // although r2 asked for its watch twice.
    EXPECT_EQ(r1.settled().size(), 1u);
    EXPECT_EQ(r2.settled().size(), 1u);

    DirWatch::watchStop(&r1);
    touch(d / "two");
    std::vector<Message> got = r2.waitCount(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].getString("name"), "two");
    EXPECT_EQ(r1.settled().size(), 1u);

    // Ending everything, then starting over.
    DirWatch::stopAll();
    touch(d / "three");
    // Still 2, from "one" and "two": after stopAll() the creation of "three" reaches nobody.
    EXPECT_EQ(r2.settled().size(), 2u);
    ASSERT_EQ(DirWatch::watchStart(&r2, d.path), 0);
    touch(d / "four");
    got = r2.waitCount(3);
    // The new watch does not report "three", which was there before it started, so the third
    // message is the one for "four".
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].getString("name"), "four");
    EXPECT_EQ(got[2].getInt("node"), inodeOf(d / "four"));
}

TEST(DirWatch, StartErrors) {
    TempDir d;
    touch(d / "file");
    Recorder r;
    // Failures come back as errno values, with 0 for success. A missing looper and an empty path
    // are both refused as invalid arguments.
    EXPECT_EQ(DirWatch::watchStart(&r, d / "missing"), ENOENT);
    EXPECT_EQ(DirWatch::watchStart(&r, d / "file"), ENOTDIR);
    EXPECT_EQ(DirWatch::watchStart(nullptr, d.path), EINVAL);
    EXPECT_EQ(DirWatch::watchStart(&r, ""), EINVAL);
}

// The watch follows the directory, not its path; removing the directory
// ends the watch without harm.
TEST(DirWatch, DirectoryRenamedThenRemoved) {
    TempDir base;
    ASSERT_EQ(mkdir((base / "d").c_str(), 0755), 0);
    // Exists before the watch begins, so it gets no creation message, but its removal further down
    // is reported.
    touch(base / "d/old");
    Recorder r;
    int64_t dirNode;
    ASSERT_EQ(DirWatch::watchStart(&r, base / "d", &dirNode), 0);
    ASSERT_EQ(rename((base / "d").c_str(), (base / "e").c_str()), 0);
    touch(base / "e/new");
    std::vector<Message> got = r.waitCount(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].getInt("opcode"), DirWatch::ENTRY_CREATED);
    EXPECT_EQ(got[0].getInt("node"), inodeOf(base / "e/new"));

    ASSERT_EQ(run("rm -rf '" + (base / "e") + "'"), 0);
    // Three messages in all: "new" created, then "old" and "new" removed. In the replay from an
    // empty model, the removal of "old" erases a node that isn't there, which changes nothing.
    got = r.waitCount(3);
    Model left = replay({}, got, base / "e", dirNode);
    EXPECT_TRUE(left.empty());
    DirWatch::watchStop(&r);
}

// Every entry ends up as the events say, under quick churn of creates,
// renames, deletes and moves, some of them gone before the watcher looks.
TEST(DirWatch, EventsReplayToTheDirectory) {
    TempDir d, out;
    for (int i = 0; i < 20; i++) touch(d / ("pre" + std::to_string(i)));
    Recorder r;
    int64_t dirNode;
    ASSERT_EQ(DirWatch::watchStart(&r, d.path, &dirNode), 0);
    // Nothing changes between the start of the watch and this listing, so the events apply to
    // exactly this state.
    Model start = listing(d.path);

    // A fixed seed gives the same sequence of operations on each run.
    std::mt19937 rng(7);
    std::vector<std::string> names;
    for (const auto &[node, name] : start) names.push_back(name);
    for (int i = 0; i < 2000; i++) {
        std::string fresh = "n" + std::to_string(i);
        // With no names left the index is 0 and points at nothing, so each case that uses it
        // checks for an empty list first.
        int pick = names.empty() ? 0 : int(rng() % names.size());
        switch (rng() % 6) {
        case 0:
        case 1:
            touch(d / fresh);
            names.push_back(fresh);
            break;
        case 2:
            if (names.empty()) break;
            // The new name contains the loop counter and is used once, so no rename here lands on
            // an existing entry.
            ASSERT_EQ(rename((d / names[pick]).c_str(), (d / fresh).c_str()), 0);
            names[pick] = fresh;
            break;
        case 3:
            if (names.empty()) break;
            // The file system may give the freed inode number to the next new file, so a removal
            // reported after that file's creation would erase the wrong entry in the replay.
            ASSERT_EQ(unlink((d / names[pick]).c_str()), 0);
            names.erase(names.begin() + pick);
            break;
        case 4:
            if (names.empty()) break;
            ASSERT_EQ(rename((d / names[pick]).c_str(), (out / fresh).c_str()), 0);
            names.erase(names.begin() + pick);
            break;
        case 5: { // made outside, moved in; or made and renamed at once
            touch(out / fresh);
            ASSERT_EQ(rename((out / fresh).c_str(), (d / fresh).c_str()), 0);
            names.push_back(fresh);
            break;
        }
        }
    }
    Model want = listing(d.path);
    std::vector<Message> got =
        r.waitFor([&](const std::vector<Message> &m) { return replay(start, m, d.path, dirNode) == want; });
    // Reaching the wanted state once is not enough: a late or repeated event could still spoil it,
    // so the replay is done again after the pause.
    got = r.settled();
    EXPECT_EQ(replay(start, got, d.path, dirNode), want);
}

// A burst of 5,000 creates loses none: every one arrives, or a rescan says
// events were lost.
TEST(DirWatch, BurstOfCreates) {
    TempDir d;
    Recorder r;
    int64_t dirNode;
    ASSERT_EQ(DirWatch::watchStart(&r, d.path, &dirNode), 0);
    for (int i = 0; i < 5000; i++) touch(d / ("VM" + std::to_string(i) + ".vmf"));
    Model want = listing(d.path);
    ASSERT_EQ(want.size(), 5000u);
    std::vector<Message> got =
        r.waitFor([&](const std::vector<Message> &m) { return m.size() >= 5000 || countOp(m, DirWatch::RESCAN) > 0; });
    int rescans = 0;
    EXPECT_EQ(replay({}, r.settled(), d.path, dirNode, &rescans), want);
    // After a rescan the number of creation events says nothing, since some were lost; the listing
    // read by replay() then has to make up for them. Without one, each file must have its own
    // event.
    if (rescans == 0) {
        EXPECT_EQ(countOp(got, DirWatch::ENTRY_CREATED), 5000u);
    }
}

// When the kernel's queue overflows, the watcher says so with a rescan, and
// events after it keep arriving.
TEST(DirWatch, QueueOverflowGivesRescan) {
    long limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    // The limit stays 0 if the file can't be read. The upper bound keeps the test from making a
    // huge number of files on systems with a very long queue.
    if (limit <= 0 || limit > 200000) GTEST_SKIP() << "queue limit " << limit;
    TempDir d;
    Recorder r;
    int64_t dirNode;
    ASSERT_EQ(DirWatch::watchStart(&r, d.path, &dirNode), 0);
    // While the watcher is held nothing empties the kernel's queue. With a limit of 16384, for
    // example, 16484 files are made, and at least 100 creations find no room.
    DirWatch::holdForTest(true);
    for (long i = 0; i < limit + 100; i++) touch(d / ("f" + std::to_string(i)));
    DirWatch::holdForTest(false);
    std::vector<Message> got = r.waitRescans(1);
    ASSERT_EQ(countOp(got, DirWatch::RESCAN), 1u);
    for (const Message &m : got) {
        if (m.getInt("opcode") == DirWatch::RESCAN) {
            // A rescan is about the directory as a whole, so its node is that of the directory and
            // not of an entry.
            EXPECT_EQ(m.getInt("node"), dirNode);
        }
    }

    touch(d / "after");
    // The list was not cleared and holds at least the rescan, so back() has an element even before
    // the new event arrives.
    got = r.waitFor([](const std::vector<Message> &m) { return m.back().getString("name") == "after"; });
    EXPECT_EQ(got.back().getInt("opcode"), DirWatch::ENTRY_CREATED);
    EXPECT_EQ(got.back().getInt("node"), inodeOf(d / "after"));
    int rescans = 0;
    // The files whose events were lost enter the model through the rescan. That listing already
    // contains "after", and its own event just sets the same name again.
    EXPECT_EQ(replay({}, got, d.path, dirNode, &rescans), listing(d.path));
    EXPECT_EQ(rescans, 1);
}
