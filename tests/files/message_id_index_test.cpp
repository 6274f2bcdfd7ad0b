#include "files/message_id_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/disk_file.h"
#include "files/scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t TYPE_CSTR = 0x43535452;

// A message file as the program writes it: text, and the Message-ID attribute
// with its terminating zero. Returns the inode.
int64_t message(const std::string &path, const std::string &msgid) {
    fs::create_directories(fs::path(path).parent_path());
    DiskFile f;
    EXPECT_EQ(f.create(path.c_str(), DiskFile::READ_WRITE), DiskFile::OK) << path;
    std::string text = "Message-ID: " + msgid + "\r\n\r\nbody\r\n";
    uint64_t n = 0;
    EXPECT_EQ(f.write(text.data(), text.size(), &n), DiskFile::OK);
    if (!msgid.empty()) {
        EXPECT_EQ(f.attrWrite(MessageIdIndex::attrName, TYPE_CSTR, 0, msgid.c_str(), msgid.size() + 1, &n),
                  DiskFile::OK);
    }
    int64_t node = -1;
    f.node(&node);
    return node;
}

void setMsgid(const std::string &path, const std::string &msgid) {
    DiskFile f;
    ASSERT_EQ(f.open(path.c_str(), DiskFile::READ_WRITE), DiskFile::OK);
    uint64_t n;
    ASSERT_EQ(f.attrWrite(MessageIdIndex::attrName, TYPE_CSTR, 0, msgid.c_str(), msgid.size() + 1, &n), DiskFile::OK);
}

int64_t inodeOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? int64_t(st.st_ino) : -1;
}

std::set<std::string> lookup(MessageIdIndex &ix, const std::string &msgid) {
    std::set<std::string> paths;
    size_t found = 0;
    EXPECT_TRUE(ix.query(
        msgid,
        [&](const std::string &p, int64_t node) {
            EXPECT_EQ(node, inodeOf(p)) << p;
            paths.insert(p);
            return true;
        },
        &found))
        << ix.errorText();
    EXPECT_EQ(found, paths.size());
    return paths;
}

// Index a file as the program does after writing its attribute.
void add(MessageIdIndex &ix, const std::string &path, const std::string &msgid) {
    int64_t node = message(path, msgid);
    ASSERT_TRUE(ix.update(path, node, msgid)) << ix.errorText();
}

} // namespace

TEST(AttrIndex, LookupsFindEveryCopyAndFollowMoves) {
    Scratch s;
    MessageIdIndex ix;
    ASSERT_TRUE(ix.open(s.path)) << ix.errorText();
    EXPECT_TRUE(ix.rebuildNeeded()); // a new index knows nothing yet
    const std::string a = "<abc@example.net>", b = "<other@example.net>";
    add(ix, s / "srv/comp.lang/VM000001.vmf", a);
    add(ix, s / "srv/misc.test/VM000007.vmf", a);
    add(ix, s / "Sent Messages/VM000002.vmf", a);
    add(ix, s / "srv/comp.lang/VM000002.vmf", b);
    EXPECT_EQ(lookup(ix, a), (std::set<std::string>{s / "srv/comp.lang/VM000001.vmf", s / "srv/misc.test/VM000007.vmf",
                                                    s / "Sent Messages/VM000002.vmf"}));
    EXPECT_EQ(lookup(ix, b), std::set<std::string>{s / "srv/comp.lang/VM000002.vmf"});
    EXPECT_TRUE(lookup(ix, "<ABC@example.net>").empty()); // case counts

    // A file moved to a folder.
    fs::create_directories(s / "Mine");
    ASSERT_EQ(rename((s / "srv/misc.test/VM000007.vmf").c_str(), (s / "Mine/VM000001.vmf").c_str()), 0);
    ASSERT_TRUE(ix.renamed(s / "srv/misc.test/VM000007.vmf", s / "Mine/VM000001.vmf"));
    // A move that replaces a file at the target: the target's row goes.
    ASSERT_EQ(rename((s / "srv/comp.lang/VM000001.vmf").c_str(), (s / "srv/comp.lang/VM000002.vmf").c_str()), 0);
    ASSERT_TRUE(ix.renamed(s / "srv/comp.lang/VM000001.vmf", s / "srv/comp.lang/VM000002.vmf"));
    // A renamed folder takes its files along.
    ASSERT_EQ(rename((s / "srv").c_str(), (s / "server 2").c_str()), 0);
    ASSERT_TRUE(ix.renamedDir(s / "srv", s / "server 2"));
    EXPECT_EQ(lookup(ix, a), (std::set<std::string>{s / "server 2/comp.lang/VM000002.vmf", s / "Mine/VM000001.vmf",
                                                    s / "Sent Messages/VM000002.vmf"}));
    EXPECT_TRUE(lookup(ix, b).empty());
    EXPECT_EQ(ix.count(), 3);

    // Removal through the program.
    ASSERT_EQ(unlink((s / "Mine/VM000001.vmf").c_str()), 0);
    ASSERT_TRUE(ix.remove(s / "Mine/VM000001.vmf"));
    EXPECT_EQ(ix.count(), 2);
    ASSERT_TRUE(ix.removeDir(s / "server 2"));
    EXPECT_EQ(lookup(ix, a), std::set<std::string>{s / "Sent Messages/VM000002.vmf"});

    // Paths outside the tree are refused, not stored.
    EXPECT_FALSE(ix.update("/etc/passwd", 1, a));
    EXPECT_FALSE(ix.update(s / "../elsewhere.vmf", 1, a));
    EXPECT_FALSE(ix.update(s.path, 1, a));
    EXPECT_EQ(ix.count(), 1);
}

// Directory operations touch exactly the rows below the directory, whatever
// characters its name and its neighbours' names hold.
TEST(AttrIndex, DirectoryOperationsKeepToTheirDirectory) {
    Scratch s;
    MessageIdIndex ix;
    ASSERT_TRUE(ix.open(s.path));
    const char *dirs[] = {"g", "g/sub", "g0", "g.x", "g2", "gg", "g_", "g%"};
    for (const char *d : dirs) add(ix, s / (std::string(d) + "/VM000001.vmf"), "<m@x>");
    ASSERT_TRUE(ix.removeDir(s / "g"));
    std::set<std::string> want;
    for (const char *d : dirs)
        if (strcmp(d, "g") && strcmp(d, "g/sub")) want.insert(s / (std::string(d) + "/VM000001.vmf"));
    EXPECT_EQ(lookup(ix, "<m@x>"), want);

    ASSERT_EQ(rename((s / "g_").c_str(), (s / "h'").c_str()), 0);
    ASSERT_TRUE(ix.renamedDir(s / "g_", s / "h'"));
    want.erase(s / "g_/VM000001.vmf");
    want.insert(s / "h'/VM000001.vmf");
    EXPECT_EQ(lookup(ix, "<m@x>"), want);
}

// Whatever happened behind the program's back, a query reports only files that
// carry the Message-ID now, and mends the index as it goes.
TEST(AttrIndex, NothingStaleAfterChangesBehindTheProgram) {
    Scratch s;
    MessageIdIndex ix;
    ASSERT_TRUE(ix.open(s.path));
    const std::string id = "<dup@host>";
    for (int i = 1; i <= 5; i++) add(ix, s / ("grp/VM00000" + std::to_string(i) + ".vmf"), id);
    ASSERT_EQ(unlink((s / "grp/VM000001.vmf").c_str()), 0); // deleted
    setMsgid(s / "grp/VM000002.vmf", "<changed@host>");     // attribute rewritten
    // Replaced by another file with the same Message-ID (a new inode).
    message(s / "tmp/copy.vmf", id);
    ASSERT_EQ(rename((s / "tmp/copy.vmf").c_str(), (s / "grp/VM000003.vmf").c_str()), 0);
    // Replaced by a file without the attribute.
    message(s / "tmp/plain.vmf", "");
    ASSERT_EQ(rename((s / "tmp/plain.vmf").c_str(), (s / "grp/VM000004.vmf").c_str()), 0);

    std::set<std::string> want = {s / "grp/VM000003.vmf", s / "grp/VM000005.vmf"};
    EXPECT_EQ(lookup(ix, id), want);
    EXPECT_EQ(lookup(ix, id), want);
    EXPECT_EQ(ix.count(), 3);
    EXPECT_EQ(lookup(ix, "<changed@host>"), std::set<std::string>{s / "grp/VM000002.vmf"});

    // A query can be ended early; the callback may call back into the index.
    size_t found = 0;
    EXPECT_TRUE(ix.query(
        id, [&](const std::string &p, int64_t) { return !ix.remove(p); }, &found));
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(ix.count(), 2);
}

// A damaged, truncated or foreign database is moved aside; the walk then
// finds every message again, without changing any message file.
TEST(AttrIndex, DamagedDatabaseIsRebuiltFromTheWalk) {
    Scratch s;
    std::map<std::string, std::set<std::string>> want;
    for (int i = 0; i < 60; i++) {
        std::string id = "<m" + std::to_string(i % 20) + "@walk>";
        std::string path = s / ("srv" + std::to_string(i % 3) + "/group." + std::to_string(i % 4) + "/VM" +
                                std::to_string(100000 + i) + ".vmf");
        message(path, id);
        want[id].insert(path);
    }
    message(s / "srv0/group.0/notes.txt", "<m1@walk>");                // not a message file name
    message(s / "srv0/group.0/VM999999.vmf", "");                      // no attribute
    ASSERT_EQ(symlink((s / "srv1").c_str(), (s / "link").c_str()), 0); // not followed
    ASSERT_EQ(symlink((s / "srv1/group.1/VM100001.vmf").c_str(), (s / "srv2/VM777777.vmf").c_str()), 0);
    std::map<std::string, struct stat> before;
    for (const auto &e : fs::recursive_directory_iterator(s.path)) {
        struct stat st;
        lstat(e.path().c_str(), &st);
        before[e.path().string()] = st;
    }

    auto check = [&](MessageIdIndex &ix) {
        for (const auto &[id, paths] : want) EXPECT_EQ(lookup(ix, id), paths) << id;
        EXPECT_EQ(ix.count(), 60);
    };
    {
        MessageIdIndex ix;
        ASSERT_TRUE(ix.open(s.path));
        ASSERT_TRUE(ix.rebuildNeeded());
        size_t files = 0;
        ASSERT_TRUE(ix.rebuild(&files)) << ix.errorText();
        EXPECT_EQ(files, 60u);
        EXPECT_FALSE(ix.rebuildNeeded());
        check(ix);
    }
    {
        MessageIdIndex ix; // reopened: complete, nothing to do
        ASSERT_TRUE(ix.open(s.path));
        EXPECT_FALSE(ix.rebuildNeeded());
        check(ix);
    }

    const std::string db = s / MessageIdIndex::fileName;
    std::mt19937 rng(1);
    auto randomBytes = [&](size_t n) {
        std::string r(n, '\0');
        for (char &c : r) c = char(rng());
        return r;
    };
    struct Damage {
        const char *what;
        bool seenByQuery; // the opening cannot tell
        std::function<void()> apply;
    };
    // Page 1 holds the schema, pages 2 to 4 the roots of meta, message and its
    // index; with enough rows, pages beyond are the tables' leaves.
    const Damage damages[] = {
        {"random bytes", false, [&] { spit(db, randomBytes(16384)); }},
        {"truncated", false, [&] { fs::resize_file(db, 1000); }},
        {"header overwritten", false,
         [&] {
             std::string d = slurp(db);
             spit(db, randomBytes(100) + d.substr(100));
         }},
        {"meta page overwritten", false,
         [&] {
             std::string d = slurp(db);
             spit(db, d.substr(0, 4096) + randomBytes(4096) + d.substr(8192));
         }},
        {"leaf pages overwritten", true,
         [&] {
             std::string d = slurp(db);
             ASSERT_GT(d.size(), 65536u);
             spit(db, d.substr(0, 16384) + randomBytes(d.size() - 16384));
         }},
        {"foreign database", false,
         [&] {
             fs::remove(db);
             sqlite3 *other = nullptr;
             ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
             sqlite3_exec(other, "CREATE TABLE message(x); INSERT INTO message VALUES(1);", nullptr, nullptr, nullptr);
             sqlite3_close(other);
         }},
    };
    for (const Damage &dmg : damages) {
        SCOPED_TRACE(dmg.what);
        {
            // Everything written back into the main file, so the damage hits it.
            MessageIdIndex ix;
            ASSERT_TRUE(ix.open(s.path));
            if (ix.rebuildNeeded()) {
                ASSERT_TRUE(ix.rebuild());
            }
            if (dmg.seenByQuery) { // rows of files long gone, to make the tables big
                std::vector<MessageIdIndex::Row> rows;
                for (int i = 0; i < 5000; i++)
                    rows.push_back(
                        {s / ("gone/VM" + std::to_string(i) + ".vmf"), i, "<m" + std::to_string(i % 20) + "@walk>"});
                ASSERT_TRUE(ix.update(rows));
            }
        }
        fs::remove(db + "-wal");
        fs::remove(db + "-shm");
        dmg.apply();
        MessageIdIndex ix;
        ASSERT_TRUE(ix.open(s.path)) << ix.errorText();
        // As the program does: rebuild when told, and again when a query
        // finds damage the opening could not see.
        bool needed = ix.rebuildNeeded();
        if (needed) {
            ASSERT_TRUE(ix.rebuild()) << ix.errorText();
        }
        bool failed = false;
        for (const auto &[id, paths] : want) failed |= !ix.query(id, nullptr);
        EXPECT_TRUE(needed || failed);
        EXPECT_EQ(failed, dmg.seenByQuery);
        if (failed) {
            ASSERT_TRUE(ix.rebuildNeeded());
            ASSERT_TRUE(ix.rebuild()) << ix.errorText();
        }
        check(ix);
    }
    EXPECT_TRUE(fs::exists(db + ".old"));

    for (const auto &[path, st] : before) {
        struct stat now;
        ASSERT_EQ(lstat(path.c_str(), &now), 0) << path;
        EXPECT_EQ(now.st_ctim.tv_sec, st.st_ctim.tv_sec) << path;
        EXPECT_EQ(now.st_ctim.tv_nsec, st.st_ctim.tv_nsec) << path;
        EXPECT_EQ(now.st_mtim.tv_nsec, st.st_mtim.tv_nsec) << path;
    }
}

// What a rebuild's walk read before another thread changed a file never
// overwrites that change, and rows of files the walk did not find go.
TEST(AttrIndex, RebuildKeepsWhatChangedDuringTheWalk) {
    Scratch s;
    message(s / "a/VM000001.vmf", "<old@x>");
    message(s / "b/VM000001.vmf", "<b@x>");
    MessageIdIndex ix;
    bool changed = false;
    ASSERT_TRUE(ix.open(s.path, [&](const std::string &path, int64_t *node, std::string *msgid) {
        bool ok = MessageIdIndex::diskRead(path, node, msgid);
        if (path == s / "a/VM000001.vmf" && !changed) {
            changed = true; // the program rewrites the file right after the walk read it
            setMsgid(path, "<new@x>");
            EXPECT_TRUE(ix.update(path, *node, "<new@x>"));
        }
        return ok;
    }));
    ASSERT_TRUE(ix.update(s / "gone/VM000009.vmf", 42, "<gone@x>"));
    ASSERT_TRUE(ix.rebuild());
    EXPECT_TRUE(changed);
    EXPECT_EQ(ix.count(), 2);
    EXPECT_EQ(lookup(ix, "<new@x>"), std::set<std::string>{s / "a/VM000001.vmf"});
    EXPECT_TRUE(lookup(ix, "<old@x>").empty());
    EXPECT_TRUE(lookup(ix, "<gone@x>").empty());
}

TEST(AttrIndex, ASecondRebuildDuringAWalkReturnsAtOnce) {
    Scratch s;
    message(s / "a/VM000001.vmf", "<a@x>");
    MessageIdIndex ix;
    bool second = true;
    ASSERT_TRUE(ix.open(s.path, [&](const std::string &path, int64_t *node, std::string *msgid) {
        second = ix.rebuild(); // asked again from inside the walk
        return MessageIdIndex::diskRead(path, node, msgid);
    }));
    ASSERT_TRUE(ix.rebuild());
    EXPECT_FALSE(second);
    EXPECT_EQ(lookup(ix, "<a@x>"), std::set<std::string>{s / "a/VM000001.vmf"});
    EXPECT_FALSE(ix.rebuildNeeded());
}

// A rebuild stopped part way (the program is quitting) says so, stays needed
// across a reopen, and the next one indexes everything.
TEST(AttrIndex, AStoppedRebuildStaysNeeded) {
    Scratch s;
    for (int i = 0; i < 1000; i++)
        message(s / ("a/VM" + std::to_string(100000 + i) + ".vmf"), "<" + std::to_string(i) + "@x>");
    {
        MessageIdIndex ix;
        ASSERT_TRUE(ix.open(s.path));
        int asked = 0;
        size_t files = 0;
        EXPECT_FALSE(ix.rebuild(&files, [&] { return ++asked < 2; }));
        EXPECT_LT(files, 1000u);
        EXPECT_TRUE(ix.rebuildNeeded());
    }
    MessageIdIndex ix;
    ASSERT_TRUE(ix.open(s.path));
    EXPECT_TRUE(ix.rebuildNeeded());
    size_t files = 0;
    ASSERT_TRUE(ix.rebuild(&files, [] { return true; })) << ix.errorText();
    EXPECT_EQ(files, 1000u);
    EXPECT_EQ(ix.count(), 1000);
    EXPECT_FALSE(ix.rebuildNeeded());
}

// Message-IDs and paths are data, never SQL: quotes, wildcards and SQL text
// are stored and found verbatim and match nothing else.
TEST(AttrIndex, MessageIdsAreStoredVerbatim) {
    Scratch s;
    MessageIdIndex ix;
    ASSERT_TRUE(ix.open(s.path));
    const std::string ids[] = {
        "<it's@quote>",
        "<say\"hi\"@quote>",
        "<100%@percent>",
        "<%@%>",
        "<_@_>",
        "<a\\b@backslash>",
        "<x'); DROP TABLE message; --@sql>",
        "<\" OR 1=1 OR \"@sql>",
        "<*@glob>",
        "<caf\xc3\xa9@utf8>",
        "<\xff\xfe@not-utf8>",
        "<" + std::string(240, 'l') + "@long>",
    };
    int n = 0;
    for (const std::string &id : ids) add(ix, s / ("it's 100%/VM" + std::to_string(100000 + n++) + ".vmf"), id);
    n = 0;
    for (const std::string &id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(lookup(ix, id), std::set<std::string>{s / ("it's 100%/VM" + std::to_string(100000 + n++) + ".vmf")});
    }
    for (const char *probe : {"%", "_", "*", "<%", "' OR '1'='1", ""}) EXPECT_TRUE(lookup(ix, probe).empty()) << probe;
    EXPECT_EQ(ix.count(), int64_t(std::size(ids)));
}

TEST(AttrIndex, ManyThreadsAtOnce) {
    Scratch s;
    MessageIdIndex ix;
    // Rows are verified by a reader that takes the path apart, so the figures
    // are the index's own.
    ASSERT_TRUE(ix.open(s.path, [&](const std::string &path, int64_t *node, std::string *msgid) {
        std::string leaf = fs::path(path).stem().string();
        *node = std::stoll(leaf.substr(2));
        *msgid = "<" + std::to_string(*node % 50) + "@t>";
        return true;
    }));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 250; i++) {
                int64_t node = t * 1000 + i;
                std::string path = s / ("t" + std::to_string(t) + "/VM" + std::to_string(node) + ".vmf");
                if (!ix.update(path, node, "<" + std::to_string(node % 50) + "@t>")) failures++;
                if (!ix.query("<" + std::to_string(i % 50) + "@t>", nullptr)) failures++;
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ix.count(), 1000);
    size_t found = 0;
    EXPECT_TRUE(ix.query("<7@t>", nullptr, &found));
    EXPECT_EQ(found, 20u);
}

TEST(AttrIndex, DropRemovesTheDatabase) {
    Scratch s;
    {
        MessageIdIndex ix;
        ASSERT_TRUE(ix.open(s.path));
        add(ix, s / "g/VM000001.vmf", "<a@b>");
        EXPECT_TRUE(fs::exists(s / MessageIdIndex::fileName));
        EXPECT_TRUE(ix.drop());
        EXPECT_FALSE(ix.isOpen());
        EXPECT_FALSE(ix.update(s / "g/VM000001.vmf", 1, "<a@b>"));
    }
    for (const auto &e : fs::directory_iterator(s.path))
        EXPECT_EQ(e.path().filename().string().rfind(".vellomark-index", 0), std::string::npos) << e.path();
    EXPECT_TRUE(MessageIdIndex::uninstall(s.path)); // nothing left is fine

    MessageIdIndex ix;
    EXPECT_FALSE(ix.open(s / "no/such/dir"));
    EXPECT_FALSE(ix.errorText().empty());
    EXPECT_FALSE(ix.query("<a@b>", nullptr));
    EXPECT_FALSE(ix.rebuild());
}
