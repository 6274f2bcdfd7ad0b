// The storage node tree on a scratch store: layout, create / rename / delete with
// their directories and attributes, loading back after a restart, unread counts,
// message moves and their faults, the newsgroup list file, the volume check.
#include <sys/resource.h>
#include <sys/xattr.h>

#include <memory>
#include <mutex>
#include <thread>

#include "files/disk_file.h"
#include "platform/looper.h"
#include "storage/folder_cache.h"
#include "storage/store_writer.h"
#include "storage_fixture.h"

using namespace storagetest;

namespace {

// Discovery's functions are plain function pointers: they report here.
std::mutex foundLock;
// Read and written under foundLock while a discovery may be running; restart() empties both just
// before it starts one.
std::vector<StorageTree::Node> found;
int doneCalls = 0;
bool collect(const StorageTree::Node *n) {
    std::lock_guard<std::mutex> g(foundLock);
    found.push_back(*n);
    return true;
}
void done() {
    std::lock_guard<std::mutex> g(foundLock);
    ++doneCalls;
}
// Adds 100 rather than 1, so that a call can be told from one of done(): after one normal
// discovery the count would read 101 instead of 1.
void doneSecond() {
    std::lock_guard<std::mutex> g(foundLock);
    doneCalls += 100;
}

// Each entry is a node number and its count, in the order the notifications came, so back() is the
// latest count reported.
std::vector<std::pair<long long, uint32_t>> unreadSeen;
StorageTree *unreadTree = nullptr;
bool unreadLockFree = true;
void unreadNote(const StorageTree::Node *n) {
    unreadSeen.push_back({n->inode, n->unread});
    // Another thread must get into the tree while the function runs.
    if (unreadTree) {
        bool got = false;
        // The read comes from another thread because a recursive lock would let its own holder in,
        // and a call from here would then prove nothing.
        std::thread t([&] {
            StorageTree::Node copy;
            got = unreadTree->nodeRead(&copy, n->inode);
        });
        t.join();
        // Once false, the flag stays false, so a single notification sent under the lock is enough
        // to fail the test at its end.
        unreadLockFree = unreadLockFree && got;
    }
}
void unreadOther(const StorageTree::Node *) {}

// Every difference between two records, for failure messages.
std::string diff(const StorageTree::Node &a, const StorageTree::Node &b) {
    // Holds the name of each differing field followed by a space, for example "level unread "; an
    // empty string means that no compared field differs.
    std::string d;
    auto f = [&](const char *name, bool same) {
        if (!same) d += std::string(name) + " ";
    };
    f("expanded", a.expanded == b.expanded);
    f("level", a.level == b.level);
    f("holds", a.holdsMessages == b.holdsMessages);
    f("name", strcmp(a.name, b.name) == 0);
    f("node", a.inode == b.inode);
    f("parent", a.parent == b.parent);
    f("path", strcmp(a.path, b.path) == 0);
    f("sort", a.sortClass == b.sortClass);
    f("type", a.type == b.type);
    f("unread", a.unread == b.unread);
    // The type of the first record picks which kind-specific fields are compared. If the types
    // themselves differ, "type" has already been noted above.
    if (a.type == NODE_GROUP) {
        f("download", a.group.download == b.group.download);
        f("first", a.group.indexFirst == b.group.indexFirst);
        f("last", a.group.indexLast == b.group.indexLast);
        f("next", a.group.nextFile == b.group.nextFile);
        f("charset", a.group.charset == b.group.charset);
    }
    if (a.type == NODE_FOLDER) f("fixed", a.folder.fixed == b.folder.fixed);
    if (a.type == NODE_SERVER) {
        const ServerSettings &x = a.server, &y = b.server;
        f("host", strcmp(x.host, y.host) == 0);
        f("port", x.port == y.port);
        f("timeout", x.timeout == y.timeout);
        f("postName", strcmp(x.postName, y.postName) == 0);
        f("postMail", strcmp(x.postMail, y.postMail) == 0);
        f("postOrg", strcmp(x.postOrg, y.postOrg) == 0);
        f("login", x.login == y.login);
        f("username", strcmp(x.username, y.username) == 0);
        f("password", strcmp(x.password, y.password) == 0);
    }
    return d;
}

class StorageTreeTest : public StorageTest {
protected:
    // No tree is made here: a test calls restart() or builds one itself, so that it can prepare
    // the disk or install hooks first.
    void SetUp() override {
        StorageTest::SetUp();
        found.clear();
        doneCalls = 0;
        unreadSeen.clear();
    }
    // A fresh tree object, started, with discovery run to its end.
    void restart() {
        // The old tree stops before the new one starts on the same directories. Nodes are numbered
        // by the inode of their directory, so numbers a test took before a restart still find
        // their nodes afterwards.
        if (v) v->stop();
        v = std::make_unique<StorageTree>();
        EXPECT_TRUE(v->start());
        {
            // Emptied right before the discovery, so that found and doneCalls describe this run
            // alone and a test can expect exactly one completion.
            std::lock_guard<std::mutex> g(foundLock);
            found.clear();
            doneCalls = 0;
        }
        v->iterateFolders(collect, done);
        EXPECT_TRUE(waitFinal(*v));
    }
    // Returns the new node's number, or -1 on failure. The user name and password are filled in
    // even when login is false.
    long long makeServer(const char *name, bool login = true) {
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, name, sizeof s.name);
        Text::copy(s.server.host, "news.example.org", sizeof s.server.host);
        s.server.port = 1119;
        s.server.login = login;
        Text::copy(s.server.username, "reader", sizeof s.server.username);
        Text::copy(s.server.password, "pa55word", sizeof s.server.password);
        return v->serverCreate(&s);
    }
    // Writes an article into the temporary message file and moves it into the node.
    bool download(long long group, bool read, int body = 3, const char *msgid = "<a@example.com>") {
        // Follows the path of a real download: scratch file, text, close, attributes, move. It
        // returns false when the scratch file can't be made or the move is refused; in the second
        // case the tests expect the article to remain at tempPath().
        TextFile t;
        if (!v->messageCreate(&t)) return false;
        std::string text = article(
            {"From: x@example.com", "Subject: s", "Newsgroups: comp.lang.c", std::string("Message-ID: ") + msgid},
            body);
        t.write(text.substr(0, text.size() - 1).c_str());
        t.close();
        // The attributes go on the scratch file before the move. The read state is given here and
        // again to messageMove, because the attribute is what a later recount by nodeUpdate() goes
        // by. The final -1 stands where post(), in the upload test, gives a server's number.
        MessageFile::attrCreate(StoragePaths::pathMessageTemp().c_str(), typeNews, nullptr, Charset::ISO_8859_1, false,
                                body, read, -1);
        return v->messageMove(group, read);
    }
    // Returns a copy, so changing it has no effect on the tree until nodeSave() takes it back. The
    // record is zeroed first, so a failed read yields a defined, empty record; the failure is
    // recorded but does not end the test.
    StorageTree::Node node(long long n) {
        StorageTree::Node r;
        memset(&r, 0, sizeof r);
        EXPECT_TRUE(v->nodeRead(&r, n)) << n;
        return r;
    }
    std::string tempPath() { return StoragePaths::pathMessageTemp(); }

    // Empty until restart() or the test itself makes a tree; node() and download() need one.
    std::unique_ptr<StorageTree> v;
};

TEST_F(StorageTreeTest, StartMakesTheLayout) {
    v = std::make_unique<StorageTree>();
    ASSERT_TRUE(v->start());
    for (const char *d :
         {"news", "news/Drafts", "news/Outbox", "news/Sent Messages", "news/Servers", "news/temp", "saved"})
        EXPECT_TRUE(isDir(root() + "/" + d)) << d;
    struct stat st;
    ASSERT_EQ(::stat(root().c_str(), &st), 0);
    // start() records the device the store lies on, and stop() sets it back to -1, which is
    // checked near the end.
    EXPECT_EQ(devStorage, (long long)st.st_dev);
    struct {
        FixedFolder fixed;
        const char *dir;
        SortClass sort;
    } rows[] = {{FIXED_OUTBOX, "news/Outbox", SORT_OUTBOX},
                {FIXED_DRAFTS, "news/Drafts", SORT_DRAFTS},
                {FIXED_SENT, "news/Sent Messages", SORT_SENT}};
    for (auto &r : rows) {
        long long n;
        ASSERT_TRUE(v->folderFixedNode(r.fixed, &n));
        // A node's number is the inode of its directory, for the fixed folders as well.
        EXPECT_EQ(n, inodeOf(root() + "/" + r.dir));
        StorageTree::Node f = node(n);
        EXPECT_FALSE(f.expanded);
        EXPECT_TRUE(f.holdsMessages);
        EXPECT_EQ(f.sortClass, r.sort);
        EXPECT_EQ(f.parent, -1);
        EXPECT_TRUE(v->folderIsFixed((root() + "/" + r.dir).c_str()));
    }
    // Left uninitialised on purpose of the check below: a failed lookup must still write -1 into
    // it.
    long long none;
    EXPECT_FALSE(v->folderFixedNode(FIXED_NONE, &none));
    EXPECT_EQ(none, -1);
    EXPECT_FALSE(v->folderIsFixed(root().c_str()));
    EXPECT_FALSE(v->folderIsFixed(""));
    EXPECT_FALSE(v->folderIsFixed("/tmp"));

    v->stop();
    EXPECT_EQ(devStorage, -1);
    // The Outbox directory is still on the disk here, but a stopped tree no longer knows its node.
    StorageTree::Node n;
    EXPECT_FALSE(v->nodeRead(&n, inodeOf(root() + "/news/Outbox")));
}

TEST_F(StorageTreeTest, Paths) {
    struct {
        std::string (*fn)();
        const char *tail;
    } rows[] = {{&StoragePaths::pathStorage, "/news"},
                {&StoragePaths::pathServers, "/news/Servers"},
                {&StoragePaths::pathDrafts, "/news/Drafts"},
                {&StoragePaths::pathOutbox, "/news/Outbox"},
                {&StoragePaths::pathSent, "/news/Sent Messages"},
                {&StoragePaths::pathSaved, "/saved"},
                {&StoragePaths::pathTemp, "/news/temp"},
                {&StoragePaths::pathHTML, "/news/temp/temp.utf8"},
                {&StoragePaths::pathMessageTemp, "/news/VM000000.vmf"},
                {&StoragePaths::pathKillfile, "/news/killfile.txt"},
                {&StoragePaths::pathTransferLog, "/news/NNTP.log"}};
    // A setting with no slash, one slash or several at its end must give the same paths. The
    // functions read storagePath at each call, so changing it takes effect without starting a
    // tree.
    for (const char *suffix : {"", "/", "///"}) {
        Text::copy(storagePath, root() + suffix, sizeof storagePath);
        for (auto &r : rows) EXPECT_EQ(r.fn(), root() + r.tail) << suffix;
        // This path comes without an extension, while the file on the disk is "Server.ini", as the
        // mode check in the next test shows.
        EXPECT_EQ(StoragePaths::pathServerINI("ISP"), root() + "/news/Servers/ISP/Server");
        EXPECT_EQ(StoragePaths::pathGroup("ISP", "comp.lang.c"), root() + "/news/Servers/ISP/comp.lang.c");
        // Message numbers are padded with zeros to six digits, so 42 gives VM000042.vmf.
        EXPECT_EQ(StoragePaths::pathMessage("ISP", "misc.test", 42),
                  root() + "/news/Servers/ISP/misc.test/VM000042.vmf");
        EXPECT_EQ(StoragePaths::pathListTXT("ISP"), root() + "/news/Servers/ISP/Newsgroups.txt");
        EXPECT_EQ(StoragePaths::pathListBAK("ISP"), root() + "/news/Servers/ISP/Newsgroups.bak");
    }
    EXPECT_EQ(StorageFiles::updateLeaf("/a/b/old", "new name"), "/a/b/new name");
}

TEST_F(StorageTreeTest, TreeLoadsBackIdenticallyAfterRestart) {
    restart();
    long long server = makeServer("Example News");
    ASSERT_NE(server, -1);
    // The tree built here has two servers, three groups and a chain of three folders, eight nodes
    // in all, which is the number the discovery after the restart must report.
    long long c = v->groupCreate(server, "comp.lang.c", DOWNLOAD_BODIES);
    long long misc = v->groupCreate(server, "misc.test", DOWNLOAD_UNKNOWN);
    long long other = makeServer("Other", false);
    long long alt = v->groupCreate(other, "alt.test", DOWNLOAD_NONE);
    long long projects = v->folderCreate("Projects", -1);
    long long oldFolder = v->folderCreate("Old (2001) [x]", projects);
    long long deeper = v->folderCreate("deeper", oldFolder);
    for (long long n : {server, c, misc, other, alt, projects, oldFolder, deeper}) ASSERT_NE(n, -1);
    // An unknown parent is refused with -1, and so is a group whose parent is a folder instead of
    // a server.
    EXPECT_EQ(v->folderCreate("x", 12345), -1);
    EXPECT_EQ(v->groupCreate(projects, "comp.lang.c", DOWNLOAD_BODIES), -1);

    // Kind defaults and the directories with their attributes.
    StorageTree::Node g = node(misc);
    EXPECT_EQ(g.group.download, DOWNLOAD_HEADERS); // the setting "DownloadDefault"
    EXPECT_EQ(g.group.charset, Charset::ISO_8859_1);
    EXPECT_EQ(g.level, 1u);
    EXPECT_EQ(g.parent, server);
    EXPECT_EQ(std::string(g.path), root() + "/news/Servers/Example News/misc.test");
    EXPECT_EQ(g.inode, inodeOf(g.path));
    // Levels count from 0 at the top: Projects is 0, "Old (2001) [x]" is 1 and deeper is 2.
    EXPECT_EQ(node(deeper).level, 2u);
    EXPECT_EQ(node(oldFolder).sortClass, SORT_SUBFOLDER);
    EXPECT_EQ(node(projects).sortClass, SORT_FOLDER);
    EXPECT_EQ(std::string(node(deeper).path), root() + "/saved/Projects/Old (2001) [x]/deeper");
    // The server's settings file holds the password: its directory and the file are
    // the owner's alone.
    std::string sdir = root() + "/news/Servers/Example News";
    EXPECT_EQ(modeOf(sdir), 0700u);
    EXPECT_EQ(modeOf(sdir + "/Server.ini"), 0600u);
    EXPECT_NE(slurp(sdir + "/Server.ini").find("news.example.org"), std::string::npos);

    // Changes handed back through copies.
    g = node(c);
    g.group.indexFirst = 100;
    g.group.indexLast = 250;
    g.group.nextFile = 999990;
    g.group.charset = Charset::KOI8_R;
    ASSERT_TRUE(v->nodeSave(&g));
    StorageTree::Node f = node(projects);
    f.expanded = false;
    ASSERT_TRUE(v->nodeSave(&f));
    StorageTree::Node s = node(other);
    Text::copy(s.server.postName, "Someone Else", sizeof s.server.postName);
    s.expanded = false;
    ASSERT_TRUE(v->nodeSave(&s));
    // Counts are set on a folder and a group without any message files, so after the restart they
    // can come only from what was saved, not from counting files.
    ASSERT_TRUE(v->unreadAdd(oldFolder, 7));
    ASSERT_TRUE(v->unreadAdd(alt, 3));

    std::vector<long long> all = {server, c, misc, other, alt, projects, oldFolder, deeper};
    // The fixed folders are looked up by kind, because discovery does not report them, and join
    // the list so that their saved state is compared too.
    long long fixed[3];
    v->folderFixedNode(FIXED_OUTBOX, &fixed[0]);
    v->folderFixedNode(FIXED_DRAFTS, &fixed[1]);
    v->folderFixedNode(FIXED_SENT, &fixed[2]);
    all.insert(all.end(), fixed, fixed + 3);
    ASSERT_TRUE(v->unreadAdd(fixed[0], 2));
    // Snapshots taken from the running tree. After the restart each is matched by its inode to the
    // node loaded from disk, and diff() must find nothing.
    std::vector<StorageTree::Node> before;
    for (long long n : all) before.push_back(node(n));

    restart();
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(found.size(), 8u); // everything but the fixed folders
    for (const StorageTree::Node &b : before) {
        StorageTree::Node a;
        memset(&a, 0, sizeof a);
        ASSERT_TRUE(v->nodeRead(&a, b.inode)) << b.name;
        EXPECT_EQ(diff(a, b), "") << b.name;
    }
    g = node(c);
    // diff() compares the tree with itself before and after, so a value already wrong before the
    // restart would pass it. These checks compare with the literal values that were set.
    EXPECT_EQ(g.group.nextFile, 999990u);
    EXPECT_TRUE(node(server).server.login);
    EXPECT_STREQ(node(server).server.password, "pa55word");
    // With a password read, the process leaves no core file.
    struct rlimit core;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    EXPECT_EQ(core.rlim_cur, 0u);
}

TEST_F(StorageTreeTest, RenameMovesTheSubtree) {
    restart();
    long long a = v->folderCreate("A", -1);
    long long b = v->folderCreate("B", a);
    long long c = v->folderCreate("C", b);
    long long sibling = v->folderCreate("Taken", -1);
    ASSERT_NE(c, -1);
    // A message in the deepest folder shows that the contents travel along with the directories.
    spit(std::string(node(c).path) + "/VM000001.vmf", "Subject: kept\n\nbody\n");

    // Renaming is done by saving a copy with a changed name. The directory keeps its inode through
    // this, so a, b and c stay valid node numbers although all three paths change.
    StorageTree::Node n = node(a);
    Text::copy(n.name, "A renamed", sizeof n.name);
    ASSERT_TRUE(v->nodeSave(&n));
    EXPECT_FALSE(exists(root() + "/saved/A"));
    EXPECT_EQ(std::string(node(a).path), root() + "/saved/A renamed");
    EXPECT_EQ(std::string(node(b).path), root() + "/saved/A renamed/B");
    EXPECT_EQ(std::string(node(c).path), root() + "/saved/A renamed/B/C");
    EXPECT_EQ(node(c).inode, inodeOf(root() + "/saved/A renamed/B/C"));
    EXPECT_EQ(slurp(root() + "/saved/A renamed/B/C/VM000001.vmf"), "Subject: kept\n\nbody\n");

    // Onto an existing folder, to a name the rule refuses, or a fixed folder: no.
    n = node(a);
    Text::copy(n.name, "Taken", sizeof n.name);
    EXPECT_FALSE(v->nodeSave(&n));
    EXPECT_TRUE(alerted("Couldn't rename storage directory"));
    EXPECT_TRUE(isDir(node(sibling).path));
    // A refused rename must leave the tree's own record alone; the copy in n still holds the
    // refused name, which is why each attempt starts from a fresh node().
    EXPECT_STREQ(node(a).name, "A renamed");
    for (const char *bad : {"a/b", "..", "x:y"}) {
        n = node(a);
        Text::copy(n.name, bad, sizeof n.name);
        EXPECT_FALSE(v->nodeSave(&n)) << bad;
    }
    long long drafts;
    v->folderFixedNode(FIXED_DRAFTS, &drafts);
    n = node(drafts);
    Text::copy(n.name, "Scratch", sizeof n.name);
    // Fixed folders can't be renamed, even though "Scratch" is a valid folder name.
    EXPECT_FALSE(v->nodeSave(&n));
    EXPECT_TRUE(isDir(root() + "/news/Drafts"));

    // A renamed server keeps its settings file and groups across a restart.
    long long s = makeServer("Old Name");
    long long g = v->groupCreate(s, "misc.test", DOWNLOAD_HEADERS);
    n = node(s);
    Text::copy(n.name, "New Name", sizeof n.name);
    ASSERT_TRUE(v->nodeSave(&n));
    // The restart reads the server and its group back from the renamed directory, which shows that
    // the new name and path do not live just in memory.
    restart();
    EXPECT_STREQ(node(s).name, "New Name");
    EXPECT_STREQ(node(s).server.host, "news.example.org");
    EXPECT_EQ(std::string(node(g).path), root() + "/news/Servers/New Name/misc.test");
    EXPECT_EQ(std::string(node(c).path), root() + "/saved/A renamed/B/C");
}

// The row cache's rows follow a renamed folder and the folders below it, and go
// with a deleted one; rows of a folder that merely starts with the same name stay.
TEST_F(StorageTreeTest, TheRowCacheFollowsRenamesAndDeletions) {
    restart();
    long long a = v->folderCreate("A", -1);
    long long b = v->folderCreate("B", a);
    // "AB" begins with the name of the folder to be renamed. A match on the bare text "/saved/A"
    // would catch it as well, where one that stops at a slash would not.
    long long ab = v->folderCreate("AB", -1);
    long long box = v->folderCreate("Box", -1);
    ASSERT_NE(b, -1);
    ASSERT_NE(ab, -1);
    ASSERT_NE(box, -1);
    // Stores the given number of rows for a folder. Each folder gets a different number, so a
    // count read later also tells whose rows they are.
    auto seed = [](FolderCache *c, const std::string &folder, int rows) {
        std::vector<FolderCache::Learned> l;
        for (int i = 0; i < rows; ++i) l.push_back({"VM00000" + std::to_string(i) + ".vmf", {i + 1, 1, 2, 3}, "r"});
        ASSERT_TRUE(c->store(folder, l, {}));
    };
    {
        // This cache object is gone by the end of the block, before the rename and the deletion
        // change the rows. The results are read through a new one.
        FolderCache c;
        ASSERT_TRUE(c.open(root()));
        seed(&c, node(a).path, 1);
        seed(&c, node(b).path, 2);
        seed(&c, node(ab).path, 3);
        seed(&c, node(box).path, 4);
        seed(&c, root() + "/saved/A renamed", 5); // stale rows where the rename goes
    }
    StorageTree::Node n = node(a);
    Text::copy(n.name, "A renamed", sizeof n.name);
    ASSERT_TRUE(v->nodeSave(&n));
    ASSERT_TRUE(v->folderDelete(box));
    FolderCache c;
    ASSERT_TRUE(c.open(root()));
    EXPECT_EQ(c.count(root() + "/saved/A"), 0);
    EXPECT_EQ(c.count(root() + "/saved/A/B"), 0);
    // One row, not five or six: the rows already stored under the new name are dropped when those
    // of the renamed folder arrive.
    EXPECT_EQ(c.count(root() + "/saved/A renamed"), 1);
    EXPECT_EQ(c.count(root() + "/saved/A renamed/B"), 2);
    EXPECT_EQ(c.count(root() + "/saved/AB"), 3);
    EXPECT_EQ(c.count(root() + "/saved/Box"), 0);
}

TEST_F(StorageTreeTest, DeleteTrashesTheSubtree) {
    restart();
    long long s = makeServer("Gone");
    long long g = v->groupCreate(s, "misc.test", DOWNLOAD_HEADERS);
    ASSERT_NE(g, -1);
    ASSERT_TRUE(v->serverDelete(s));
    StorageTree::Node n;
    // Deleting the server takes its group's record along, though only the server was named.
    EXPECT_FALSE(v->nodeRead(&n, s));
    EXPECT_FALSE(v->nodeRead(&n, g));
    EXPECT_FALSE(exists(root() + "/news/Servers/Gone"));
    // The directory goes to the Trash whole, under its own name and with the group's directory
    // still inside.
    EXPECT_TRUE(isDir(trashFiles() + "/Gone/misc.test"));
    EXPECT_FALSE(v->nodeDelete(s));

    // Creating over a leftover directory trashes it and starts empty.
    std::filesystem::create_directories(root() + "/saved/Stray");
    spit(root() + "/saved/Stray/old.txt", "x");
    long long f = v->folderCreate("Stray", -1);
    ASSERT_NE(f, -1);
    EXPECT_TRUE(entries(root() + "/saved/Stray").empty());
    EXPECT_TRUE(exists(trashFiles() + "/Stray/old.txt"));
}

TEST_F(StorageTreeTest, QueuedDeleteSparesARecreatedNode) {
    // Static, because the function below becomes a plain function pointer and so can't capture
    // anything. Emptied at the start so that a repeated run in the same process begins clean.
    static std::vector<std::pair<std::string, long long>> queued;
    queued.clear();
    // The third function stands in for the maintenance thread: it notes the path and node number
    // of a deletion and returns true to accept it, but removes nothing.
    static const StorageTree::Maintenance m = {nullptr, nullptr, [](const char *path, long long node, bool) {
                                                   queued.push_back({path, node});
                                                   return true;
                                               }};
    StorageTree::maintenanceSet(&m);
    restart();
    long long box = v->folderCreate("Box", -1);
    spit(root() + "/saved/Box/VM000001.vmf", "old\n");
    ASSERT_TRUE(v->folderDelete(box));
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_TRUE(isDir(root() + "/saved/Box")); // not yet: the thread does it
    StorageTree::Node n;
    // The record goes at once, even while the directory waits to be removed.
    EXPECT_FALSE(v->nodeRead(&n, box));

    long long again = v->folderCreate("Box", -1);
    ASSERT_NE(again, -1);
    // Creating the folder trashes the leftover directory, which keeps its inode there, so the new
    // directory has to get another number under the same path.
    ASSERT_NE(again, box);
    spit(root() + "/saved/Box/VM000002.vmf", "new\n");
    // The late deletion names the path the new folder now has, together with the old node number.
    // It reports success yet leaves the folder alone: the number decides, not the path.
    ASSERT_TRUE(StorageTree::nodeTrash(queued[0].first.c_str(), queued[0].second));
    EXPECT_EQ(entries(root() + "/saved/Box"), std::vector<std::string>{"VM000002.vmf"});
    EXPECT_TRUE(v->nodeRead(&n, again));

    ASSERT_TRUE(v->folderDelete(again));
    // Here path and number both match the directory on the disk, so this deletion goes through.
    ASSERT_TRUE(StorageTree::nodeTrash(queued[1].first.c_str(), queued[1].second));
    EXPECT_FALSE(exists(root() + "/saved/Box"));
}

TEST_F(StorageTreeTest, UnreadCountsThroughMovesAndReadChanges) {
    restart();
    // Makes unreadNote() try a read from a second thread at each notification.
    unreadTree = v.get();
    unreadLockFree = true;
    static std::vector<std::string> moves;
    moves.clear();
    // The second function of the hook is told of each move: the old path, the new path and the
    // file's inode.
    static const MessageFile::IndexHook hook = {nullptr,
                                                [](const char *from, const char *to, long long node) {
                                                    moves.push_back(std::string(from) + ">" + to + ">" +
                                                                    std::to_string(node));
                                                },
                                                nullptr, nullptr, nullptr};
    MessageFile::indexHookSet(&hook);
    // One function can be registered at a time. A second one is refused, and a function that is
    // not the registered one can't unregister it.
    ASSERT_TRUE(v->nodeChangedRegister(unreadNote));
    EXPECT_FALSE(v->nodeChangedRegister(unreadOther));
    EXPECT_FALSE(v->nodeChangedUnregister(unreadOther));
    long long s = makeServer("ISP");
    long long g = v->groupCreate(s, "comp.lang.c", DOWNLOAD_BODIES);
    std::string gdir = node(g).path;

    ASSERT_TRUE(download(g, false));
    ASSERT_TRUE(download(g, true));
    spit(gdir + "/VM999997.vmf", "taken\n"); // a name in use is passed over
    ASSERT_TRUE(download(g, false));
    // Files are numbered downwards from 999999. The first two downloads take 999999 and 999998;
    // the third finds 999997 in use and goes on to 999996.
    EXPECT_EQ(entries(gdir),
              (std::vector<std::string>{"VM999996.vmf", "VM999997.vmf", "VM999998.vmf", "VM999999.vmf"}));
    EXPECT_FALSE(exists(tempPath()));
    StorageTree::Node n = node(g);
    EXPECT_EQ(n.unread, 2u);
    // Despite its name, the field holds the number used last, so the next download starts its
    // search one below, at 999995.
    EXPECT_EQ(n.group.nextFile, 999996u);
    ASSERT_GE(unreadSeen.size(), 2u);
    EXPECT_EQ(unreadSeen.back(), std::make_pair(g, 2u));
    EXPECT_TRUE(unreadLockFree);
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(moves[2], tempPath() + ">" + gdir + "/VM999996.vmf>" + std::to_string(inodeOf(gdir + "/VM999996.vmf")));

    // Read changes reach the count through a recount.
    EXPECT_NE(MessageFile::setRead((gdir + "/VM999999.vmf").c_str(), true), -1);
    // setRead() changes the file alone; the group's count follows when nodeUpdate() counts again.
    ASSERT_TRUE(v->nodeUpdate(g));
    // Just VM999996.vmf is unread now. The planted VM999997.vmf has no message attributes and adds
    // nothing to the count.
    EXPECT_EQ(node(g).unread, 1u);
    EXPECT_EQ(unreadSeen.back(), std::make_pair(g, 1u));
    EXPECT_NE(MessageFile::setRead((gdir + "/VM999998.vmf").c_str(), false), -1);
    ASSERT_TRUE(v->nodeUpdate(g));
    EXPECT_EQ(node(g).unread, 2u);

    // Saved with the group at the end of a download, and back after a restart.
    n = node(g);
    ASSERT_TRUE(v->nodeSave(&n));
    restart();
    n = node(g);
    EXPECT_EQ(n.unread, 2u);
    EXPECT_EQ(n.group.nextFile, 999996u);
    ASSERT_TRUE(download(g, false));
    EXPECT_TRUE(exists(gdir + "/VM999995.vmf"));

    // Deltas, from the 3 the group counts now, held to 0..1,000,000.
    ASSERT_EQ(node(g).unread, 3u);
    // The result tells whether the count changed, not whether the delta fitted: -10 from 3 stops
    // at 0 and returns true, while -1 from 0 returns false. Each row starts from the count the row
    // before left, so their order matters.
    struct {
        long delta;
        bool result;
        uint32_t unread;
    } rows[] = {{2, true, 5},
                {0, false, 5},
                {-2, true, 3},
                {-10, true, 0},
                {-1, false, 0},
                {4, true, 4},
                {2000000, true, 1000000},
                {1, false, 1000000},
                {1000000, false, 1000000},
                {-1000000, true, 0}};
    for (auto &r : rows) {
        EXPECT_EQ(v->unreadAdd(g, r.delta), r.result) << r.delta;
        EXPECT_EQ(node(g).unread, r.unread) << r.delta;
    }
    EXPECT_FALSE(v->unreadAdd(s, 1)); // servers keep no count
    EXPECT_EQ(node(s).unread, 0u);
    EXPECT_FALSE(v->unreadAdd(424242, 1));
    unreadTree = nullptr;
}

// The writer a download hands its articles to: files in the order given, each
// commit only behind the files and index rows before it, one count for the
// group, and nothing written after a failed store.
TEST_F(StorageTreeTest, StoreWriterCommitsBehindItsFilesAndStopsAtAFailedStore) {
    restart();
    // Message-IDs in the order the index received them. The hook's fourth function gets the new
    // files in batches.
    static std::vector<std::string> indexed;
    indexed.clear();
    static const MessageFile::IndexHook hook = {nullptr, nullptr, nullptr,
                                                [](const std::vector<MessageFile::NewFile> &files) {
                                                    for (const auto &f : files) indexed.push_back(f.msgid);
                                                },
                                                nullptr};
    MessageFile::indexHookSet(&hook);
    ASSERT_TRUE(v->nodeChangedRegister(unreadNote));
    long long s = makeServer("ISP");
    // Fills the text of article i and returns the record made from its headers, as put() takes
    // both.
    auto record = [](int i, std::string *text, bool read) {
        *text = article({"From: x@example.com", "Subject: s " + std::to_string(i), "Newsgroups: misc.test",
                         "Message-ID: <" + std::to_string(i) + "@w>"},
                        2);
        HeaderBlock h;
        // Hands over the header lines one at a time, without their line ends. At the empty line
        // that closes the headers, nl equals at and the loop stops, so no body line gets in.
        for (size_t at = 0, nl; (nl = text->find('\n', at)) != std::string::npos && nl > at; at = nl + 1)
            h.add(std::string_view(*text).substr(at, nl - at));
        h.end();
        MessageFile::NewRecord r;
        EXPECT_TRUE(MessageFile::recordMake(&h, typeNews, read, &r));
        return r;
    };

    long long g = v->groupCreate(s, "misc.test", DOWNLOAD_BODIES);
    const std::string gdir = node(g).path;
    // What a commit was given, and how many files and index rows were already in place at that
    // moment.
    struct Seen {
        unsigned long last;
        uint32_t counter;
        size_t files, rows;
    };
    std::vector<Seen> commits;
    {
        StoreWriter w(*v, g, [&](unsigned long last, uint32_t counter) {
            commits.push_back({last, counter, entries(gdir).size(), indexed.size()});
        });
        for (int i = 1; i <= 150; ++i) {
            std::string text;
            MessageFile::NewRecord r = record(i, &text, i % 3 == 0);
            // Article i has the number 1000 + i, and the last argument is the number dealt before
            // it. Every third article is read, so 50 of the 150 are read and 100 count as unread.
            ASSERT_TRUE(w.put(text, std::move(r), i % 3 == 0, uint32_t(1000 + i), 1000 + i - 1));
            // Commits fall after articles 50, 100 and 150, with the last numbers 1050, 1100 and
            // 1150.
            if (i % 50 == 0) w.commit(1000 + i);
        }
        StoreWriter::Failure f;
        // The counts and files are checked after this call, because articles handed to put() need
        // not be on the disk until finish() has returned.
        EXPECT_TRUE(w.finish(&f));
        EXPECT_EQ(w.stored(), 150u);
    }
    ASSERT_EQ(commits.size(), 3u);
    for (size_t k = 0; k < commits.size(); ++k) {
        EXPECT_EQ(commits[k].last, 1050 + 50 * k);
        // The first file is VM999999.vmf and the fiftieth VM999950.vmf, so the first commit
        // carries 999950, the second 999900 and the third 999850.
        EXPECT_EQ(commits[k].counter, 999999u - 50 * (k + 1) + 1) << "the counter of the last file before it";
        // At least, not exactly: files of later articles may already be written when the commit
        // runs. The index rows below must match exactly.
        EXPECT_GE(commits[k].files, 50 * (k + 1)) << "a commit ran ahead of its files";
        EXPECT_EQ(commits[k].rows, 50 * (k + 1)) << "the index rows come before the commit, in one batch";
    }
    ASSERT_EQ(indexed.size(), 150u);
    for (int i = 1; i <= 150; ++i) EXPECT_EQ(indexed[size_t(i - 1)], "<" + std::to_string(i) + "@w>");
    EXPECT_EQ(entries(gdir).size(), 150u);
    EXPECT_EQ(node(g).unread, 100u);
    EXPECT_EQ(node(g).group.nextFile, 999999u - 149);
    ASSERT_FALSE(unreadSeen.empty());
    EXPECT_EQ(unreadSeen.back(), std::make_pair(g, 100u));
    EXPECT_LE(unreadSeen.size(), 150u);
    // A commit's save keeps the counter it is given on disk, the one stores moved in memory.
    ASSERT_TRUE(v->groupRangeSave(g, 1001, 1100, 999999u - 99));
    // In memory the counter stays at 999850, where the 150 stores left it, although 999900 was
    // just saved. Taking over the saved value would send the next store back through names already
    // in use.
    EXPECT_EQ(node(g).group.nextFile, 999999u - 149);
    EXPECT_EQ(node(g).group.indexLast, 1100u);
    restart();
    // After a restart the saved counter is all there is, so 999900 comes back.
    EXPECT_EQ(node(g).group.nextFile, 999999u - 99);
    EXPECT_EQ(node(g).group.indexFirst, 1001u);
    EXPECT_EQ(node(g).group.indexLast, 1100u);
    EXPECT_EQ(node(g).unread, 100u);
    EXPECT_FALSE(v->groupRangeSave(s, 1, 2, 3)) << "a server has no range";

    // The directory goes behind the program's back after five stores: the
    // next one fails, and nothing after it is written.
    long long g2 = v->groupCreate(s, "misc.gone", DOWNLOAD_BODIES);
    const std::string g2dir = node(g2).path, moved = dir + "/moved";
    StoreWriter w(*v, g2, nullptr);
    bool refused = false;
    // The loop allows for many more puts than six, because a put can be accepted before its file
    // is written. The failure of article 6 may show as a refusal of a later one.
    for (int i = 1; i <= 200 && !refused; ++i) {
        if (i == 6) {
            // Waits, for at least five seconds if need be, until the first five articles are
            // stored. Without this the directory could vanish earlier and the failure would fall
            // on another article.
            for (int wait = 0; wait < 5000 && w.stored() < 5; ++wait) usleep(1000);
            ASSERT_EQ(w.stored(), 5u);
            std::filesystem::rename(g2dir, moved);
        }
        std::string text;
        MessageFile::NewRecord r = record(i, &text, false);
        refused = !w.put(text, std::move(r), false, uint32_t(i), unsigned(i - 1));
    }
    EXPECT_TRUE(refused);
    StoreWriter::Failure f;
    EXPECT_FALSE(w.finish(&f));
    // The failure names the article that could not be stored and the number dealt before it, the
    // last two values given to put() for i = 6, not those of the put that was refused.
    EXPECT_EQ(f.number, 6u);
    EXPECT_EQ(f.dealtBefore, 5u);
    EXPECT_EQ(f.error, DiskFile::NOT_FOUND);
    EXPECT_EQ(w.stored(), 5u);
    // The five stored files went along with the renamed directory, and no sixth one joined them.
    EXPECT_EQ(entries(moved).size(), 5u);
    EXPECT_FALSE(w.put("x", {}, false, 300, 299)) << "nothing is taken after a failure";
}

TEST_F(StorageTreeTest, MoveIntoAMissingDirectoryKeepsTheArticle) {
    restart();
    long long s = makeServer("ISP");
    long long g = v->groupCreate(s, "misc.test", DOWNLOAD_BODIES);
    std::string gdir = node(g).path;
    // This removes a directory only when it is empty, which holds here because nothing has been
    // downloaded into the group yet.
    std::filesystem::remove(gdir); // behind the program's back
    EXPECT_FALSE(download(g, false));
    EXPECT_TRUE(
        alerted("Couldn't move message file.\n\nPath: " + gdir + "/VM999999.vmf\nProblem: Directory not found"));
    // The article must still be in the scratch file, since a failed move would otherwise lose the
    // only copy of it.
    EXPECT_NE(slurp(tempPath()).find("Subject: s"), std::string::npos);
    EXPECT_EQ(node(g).unread, 0u);
    EXPECT_FALSE(v->messageMove(s, false)); // a server has no parent: never a target
    EXPECT_FALSE(v->messageMove(4242, false));
}

TEST_F(StorageTreeTest, MoveOntoAFullDiskKeepsTheArticle) {
    restart();
    long long s = makeServer("ISP");
    long long g = v->groupCreate(s, "misc.test", DOWNLOAD_BODIES);
    std::string gdir = node(g).path;
    // The group's directory becomes a full little volume of its own.
    if (mount("tmpfs", gdir.c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Unmounts whenever the test body is left, also through a failed ASSERT, and so before
    // TearDown() deletes the scratch directory. It is declared after the mount has succeeded, so a
    // skipped test unmounts nothing.
    struct Unmount {
        std::string p;
        ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
    } unmount{gdir};
    TextFile t;
    ASSERT_TRUE(v->messageCreate(&t));
    // The 4000 body lines come to 58,893 bytes, far beyond the 16k of the volume. As the target is
    // another file system, a plain rename can't carry the file there and its data has to be
    // copied.
    std::string text = article({"From: x@example.com", "Subject: big", "Newsgroups: misc.test"}, 4000);
    t.write(text.c_str());
    t.close();
    std::string whole = slurp(tempPath());
    EXPECT_FALSE(v->messageMove(g, false));
    EXPECT_TRUE(alerted("Couldn't move message file")) << (alerts().empty() ? "" : alerts().back());
    EXPECT_TRUE(alerted("Problem: Disk is full"));
    // Compared with the whole text taken before the move, so a scratch file that was shortened on
    // the way would fail too.
    EXPECT_EQ(slurp(tempPath()), whole);
    EXPECT_TRUE(entries(gdir).empty()); // no part of it was left behind
    EXPECT_EQ(node(g).unread, 0u);
}

TEST_F(StorageTreeTest, FailedAttributeWriteIsReported) {
    restart();
    long long f = v->folderCreate("Locked", -1);
    std::string path = node(f).path;
    // Setting a user attribute on a directory needs write permission for it, which this mode takes
    // away.
    chmod(path.c_str(), 0555);
    EXPECT_FALSE(v->unreadAdd(f, 1));
    // Given back before the checks, so that neither the restart nor the cleanup meets a locked
    // directory.
    chmod(path.c_str(), 0755);
    EXPECT_TRUE(alerted("Couldn't write folder attribute data.\n\nPath: " + path + "\nProblem: File access denied"));
    restart();
    EXPECT_EQ(node(f).unread, 0u); // nothing reached the disk
}

TEST_F(StorageTreeTest, CutOffDownloadLeavesNothingInTheGroup) {
    restart();
    long long s = makeServer("ISP");
    long long g = v->groupCreate(s, "misc.test", DOWNLOAD_BODIES);
    {
        TextFile t;
        ASSERT_TRUE(v->messageCreate(&t));
        t.write("From: x@example.com\nSubject: half an arti");
        // The program ends here: no close, no move.
    }
    restart();
    // The scratch file lies directly in "news", outside every group, so half an article has no way
    // to show up as a message.
    EXPECT_TRUE(entries(node(g).path).empty());
    ASSERT_TRUE(v->nodeUpdate(g));
    EXPECT_EQ(node(g).unread, 0u);
    TextFile t;
    ASSERT_TRUE(v->messageCreate(&t)); // the stale scratch file is replaced
    t.close();
    EXPECT_EQ(slurp(tempPath()), "");
}

TEST_F(StorageTreeTest, DiscoverySkipsWhatIsNoNode) {
    restart();
    long long good = makeServer("Good");
    long long cgroup = v->groupCreate(good, "comp.lang.c", DOWNLOAD_BODIES);
    // Stopped first, so that the directories and files below are planted while no tree is working
    // on the store.
    v->stop();
    std::string servers = root() + "/news/Servers";
    // The planted servers get a copy of a valid settings file, which leaves the name as the one
    // reason to pass them over. The name of 73 letters is one longer than the rule allows.
    std::string ini = slurp(servers + "/Good/Server.ini");
    for (std::string bad :
         std::vector<std::string>{"bad:name", "bad*name", "bad%name", std::string(73, 'n'), "plus+name"}) {
        std::filesystem::create_directories(servers + "/" + bad + "/misc.test");
        spit(servers + "/" + bad + "/Server.ini", ini);
    }
    std::filesystem::create_directories(servers + "/NoSettings/misc.test");
    // Refused as group names: an empty part between two dots, a leading dot, a space, and nothing
    // but digits between the dots.
    for (const char *bad : {"bad..group", ".dot", "has space", "12.34"})
        std::filesystem::create_directories(servers + "/Good/" + bad);
    // An unknown charset value, and a login without a password.
    std::string odd = servers + "/Good/alt.odd";
    std::filesystem::create_directories(odd);
    {
        // The attribute is written straight to the directory, because the tree is stopped and so
        // can't put its own value there.
        DiskFile d;
        ASSERT_EQ(d.open(odd.c_str(), DiskFile::READ_ONLY), DiskFile::OK);
        uint32_t bad = 999;
        uint64_t count;
        ASSERT_EQ(d.attrWrite("VELLOMARK:charset", fourcc("ULNG"), 0, &bad, 4, &count), DiskFile::OK);
    }
    size_t at = ini.find("Password");
    ASSERT_NE(at, std::string::npos);
    size_t eol = ini.find('\n', at);
    // Cuts the password's value but keeps the rest of the file from the line end on, so the server
    // still loads and differs only in this one setting.
    ini = ini.substr(0, at) + "Password =" + ini.substr(eol);
    spit(servers + "/Good/Server.ini", ini);

    v = std::make_unique<StorageTree>();
    ASSERT_TRUE(v->start());
    // found is still empty here: the first discovery met nothing but the fixed folders, which it
    // does not report.
    v->iterateFolders(collect, done);
    ASSERT_TRUE(waitFinal(*v));
    std::vector<std::string> names;
    for (const StorageTree::Node &n : found) names.push_back(n.name);
    std::sort(names.begin(), names.end());
    // Sorted by byte value, so the capital letter puts "Good" first. None of the planted
    // directories has become a node except alt.odd, whose fault is in an attribute and not in its
    // name.
    EXPECT_EQ(names, (std::vector<std::string>{"Good", "alt.odd", "comp.lang.c"}));
    StorageTree::Node n;
    ASSERT_TRUE(v->groupRead(good, &n, "alt.odd"));
    // The unknown value is replaced by a valid character set instead of costing the group its
    // place in the tree.
    EXPECT_TRUE(Charset::isValid(n.group.charset));
    // The login setting was on when the server was made; without a password it is read back as
    // off.
    EXPECT_FALSE(node(good).server.login);
    EXPECT_TRUE(v->groupRead(good, &n, "comp.lang.c"));
    EXPECT_EQ(n.inode, cgroup);
    // Group names are matched with regard to case.
    EXPECT_FALSE(v->groupRead(good, &n, "COMP.LANG.C"));
}

TEST_F(StorageTreeTest, LookupsAndOrder) {
    restart();
    long long b = makeServer("beta");
    long long a = makeServer("Alpha");
    long long g2 = v->groupCreate(b, "z.last", DOWNLOAD_HEADERS);
    long long g1 = v->groupCreate(b, "A.first", DOWNLOAD_HEADERS);
    long long f = v->folderCreate("Mine", -1);
    v->folderCreate("Sub", f);
    StorageTree::Node n;
    // Servers and groups come in the order of their names and not of their creation: "beta" and
    // "z.last" were made first but come second. Positions start at 0, and one past the end gives
    // false.
    ASSERT_TRUE(v->serverNext(&n, 0));
    EXPECT_EQ(n.inode, a);
    ASSERT_TRUE(v->serverNext(&n, 1));
    EXPECT_EQ(n.inode, b);
    EXPECT_FALSE(v->serverNext(&n, 2));
    ASSERT_TRUE(v->groupNext(b, &n, 0));
    EXPECT_EQ(n.inode, g1);
    ASSERT_TRUE(v->groupNext(b, &n, 1));
    EXPECT_EQ(n.inode, g2);
    // Asking for the first group fails for a server without groups and also for a node that is no
    // server.
    EXPECT_FALSE(v->groupNext(a, &n, 0));
    EXPECT_FALSE(v->groupNext(f, &n, 0));
    unsigned long count = 0;
    ASSERT_TRUE(v->groupCount(b, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(v->groupCount(4242, &count));
    EXPECT_EQ(v->charsetGet(g1), Charset::ISO_8859_1);
    EXPECT_EQ(v->charsetGet(a), Charset::ISO_8859_1);
    EXPECT_TRUE(StorageTree::downloadBodies(&n) == (n.group.download != DOWNLOAD_HEADERS));

    // The main visit: parents before children, no user folders.
    static std::vector<StorageTree::Node> seen;
    seen.clear();
    v->iterateMain([](const StorageTree::Node *x) {
        seen.push_back(*x);
        return true;
    });
    ASSERT_EQ(seen.size(), 7u); // three fixed folders, two servers, two groups
    for (size_t i = 0; i < seen.size(); ++i) {
        // Neither "Mine" nor "Sub" may appear in this visit.
        EXPECT_FALSE(StorageTree::folderStorage(&seen[i]));
        if (i) {
            // The level must not drop from one node to the next, so every node of level 0 comes
            // before any of level 1. That is stricter than each parent merely coming before its
            // own children.
            EXPECT_LE(seen[i - 1].level, seen[i].level);
        }
    }

    // Duplicates.
    EXPECT_TRUE(v->serverIsDuplicate("beta"));
    EXPECT_FALSE(v->serverIsDuplicate("Beta"));
    // Drafts lies under "news" and user folders under "saved", yet a top-level folder may not take
    // the name of a fixed one.
    EXPECT_TRUE(v->folderIsDuplicate("Drafts", -1));
    EXPECT_TRUE(v->folderIsDuplicate("Mine", -1));
    EXPECT_TRUE(v->folderIsDuplicate("Sub", f));
    // The same name is free elsewhere: "Sub" is taken below f but not at the top. An unknown
    // parent has no duplicates either.
    EXPECT_FALSE(v->folderIsDuplicate("Sub", -1));
    EXPECT_FALSE(v->folderIsDuplicate("Sub", 4242));

    // A second discovery does nothing, and its completion never comes.
    v->iterateFolders(collect, doneSecond);
    // A completion that should not come can't be waited for, so this gives a late one 100 ms to
    // show itself.
    usleep(100000);
    EXPECT_EQ(doneCalls, 1);
}

TEST(StorageTreeNames, FolderNameRule) {
    std::string longest(72, 'x');
    // 72 characters are the most a name may have. Three dots are an ordinary name, unlike "." and
    // "..", which are refused below.
    for (const std::string &ok : std::vector<std::string>{
             "a", "My Folder", "Old (2001) [x] {y}", "\"quoted\" & 'single'", "!#$,-.;<>@_~", longest.c_str(), "..."})
        EXPECT_TRUE(StorageTree::folderNameCheck(ok.c_str())) << ok;
    for (const std::string &bad :
         std::vector<std::string>{"", std::string(73, 'x'), "a/b", "a:b", "a*b", "a%b", "a+b", "a=b", "a?b", "a\\b",
                                  "a^b", "a|b", "a`b", "a\tb", "caf\xc3\xa9", ".", ".."})
        EXPECT_FALSE(StorageTree::folderNameCheck(bad.c_str())) << bad;
    // The rules differ by kind: a group name may contain "+", which a folder name may not.
    EXPECT_TRUE(StorageTree::groupNameCheck("de.comp.lang.c++"));
    EXPECT_FALSE(StorageTree::groupNameCheck("comp..lang"));
    EXPECT_TRUE(StorageTree::serverHostnameCheck("news.example.org"));
    EXPECT_FALSE(StorageTree::serverHostnameCheck("news example"));
    // IPv6 literals, bare or bracketed; never an unspecified address.
    for (const char *good : {"::1", "[::1]", "2001:db8::17", "127.0.0.1"})
        EXPECT_TRUE(StorageTree::serverHostnameCheck(good)) << good;
    for (const char *bad : {"::", "[::]", "0.0.0.0", "[::1", "2001:db8:::1", "127.0.0.1:119"})
        EXPECT_FALSE(StorageTree::serverHostnameCheck(bad)) << bad;

    StorageTree::Node s;
    StorageTree::serverDefault(&s);
    EXPECT_STREQ(s.name, "ISP News");
    EXPECT_EQ(s.type, NODE_SERVER);
    EXPECT_EQ(s.server.port, 563);
    EXPECT_EQ(s.server.security, SECURITY_TLS);
    EXPECT_EQ(s.server.timeout, 120000000);
    EXPECT_STREQ(s.server.postName, "Your Name Here");
    EXPECT_STREQ(s.server.password, "sesamoid");
    // The defaults are just a filled-in record; a node number comes with serverCreate().
    EXPECT_EQ(s.inode, -1);
}

TEST_F(StorageTreeTest, SentMessagesAndUploadCount) {
    restart();
    long long isp = makeServer("ISP");
    long long other = makeServer("Other");
    long long outbox, sent;
    ASSERT_TRUE(v->folderFixedNode(FIXED_OUTBOX, &outbox));
    ASSERT_TRUE(v->folderFixedNode(FIXED_SENT, &sent));
    std::string out = root() + "/news/Outbox", sentDir = root() + "/news/Sent Messages";
    // Puts a message into the Outbox together with the number of the server it is to go out
    // through. That attribute is what serverUploadCount() tells the messages apart by.
    auto post = [&](const char *name, long long server) {
        std::string p = out + "/" + name;
        spit(p, article({"From: me@example.com", "Subject: post", "Newsgroups: misc.test"}, 1));
        EXPECT_TRUE(
            MessageFile::attrCreate(p.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 1, false, server));
        return p;
    };
    std::string p1 = post("VM000005.vmf", isp);
    post("VM000006.vmf", isp);
    post("VM000007.vmf", other);
    spit(out + "/notes.txt", "not a message\n");
    EXPECT_EQ(v->serverUploadCount(isp), 2u);
    EXPECT_EQ(v->serverUploadCount(other), 1u);
    EXPECT_EQ(v->serverUploadCount(outbox), 0u);
    ASSERT_TRUE(v->nodeUpdate(outbox));
    // Three messages; notes.txt lies in the same directory but is not counted.
    EXPECT_EQ(node(outbox).unread, 3u);

    ASSERT_TRUE(v->messageSent(p1.c_str()));
    EXPECT_TRUE(exists(sentDir + "/VM000005.vmf")); // a free name is kept
    // One call moves the file and corrects both counts: the Outbox goes from 3 to 2 and Sent
    // Messages from 0 to 1.
    EXPECT_EQ(node(outbox).unread, 2u);
    EXPECT_EQ(node(sent).unread, 1u);
    std::string again = post("VM000005.vmf", isp);
    // With 000005 taken by the first message and 000001 by this file, the lowest free number is
    // 000002.
    spit(sentDir + "/VM000001.vmf", "x\n");
    ASSERT_TRUE(v->messageSent(again.c_str()));
    EXPECT_TRUE(exists(sentDir + "/VM000002.vmf")); // else the lowest free number
    EXPECT_EQ(v->serverUploadCount(isp), 1u);

    EXPECT_FALSE(v->messageSent((out + "/missing.vmf").c_str()));
    EXPECT_TRUE(
        alerted("Couldn't move sent message file.\n\nPath: " + out + "/missing.vmf\nProblem: Couldn't read from file"));
}

TEST_F(StorageTreeTest, NewsgroupListFile) {
    // The list functions take a server's number and no tree, so the server has to be in the shared
    // instance. The fixture's own tree stays unused here, and TearDown() stops the shared one.
    ASSERT_TRUE(StorageTree::instance().start());
    StorageTree::Node s;
    StorageTree::serverDefault(&s);
    long long server = StorageTree::instance().serverCreate(&s);
    ASSERT_NE(server, -1);
    std::string txt = root() + "/news/Servers/ISP News/Newsgroups.txt";
    std::string bak = root() + "/news/Servers/ISP News/Newsgroups.bak";

    StorageFiles::GroupNames list;
    for (const char *n : {"b", "A", "a", "B", "a"}) ASSERT_TRUE(StorageFiles::slistAdd(&list, n));
    EXPECT_FALSE(StorageFiles::slistAdd(&list, ""));
    EXPECT_FALSE(StorageFiles::slistAdd(nullptr, "x"));
    ASSERT_TRUE(StorageFiles::slistWrite(server, &list));
    // Five names went in and four come out: the second "a" is dropped. Names that differ just in
    // case are both kept and stand together, the capital one first.
    EXPECT_EQ(slurp(txt), "A\na\nB\nb\n");
    char mime[32] = {};
    // One byte less than the buffer is offered, so the zero fill leaves the text terminated; the
    // attribute itself need not carry an end mark.
    ASSERT_GT(getxattr(txt.c_str(), "user.mime_type", mime, sizeof mime - 1), 0);
    EXPECT_STREQ(mime, "text/plain");

    list.clear();
    StorageFiles::slistAdd(&list, "comp.lang.c");
    ASSERT_TRUE(StorageFiles::slistWrite(server, &list));
    // The second write turns the first list into the backup before putting the new one in place.
    EXPECT_EQ(slurp(bak), "A\na\nB\nb\n");
    EXPECT_EQ(slurp(txt), "comp.lang.c\n");

    // Of the seven lines three names are left: the empty line, the one with a space and the
    // overlong one are passed over, and the repeated comp.lang.c counts once.
    spit(txt, "comp.lang.c\n\nhas space\nmisc.test\n" + std::string(1500, 'x') + ".tail\nalt.test\ncomp.lang.c\n");
    ASSERT_TRUE(StorageFiles::slistRead(server, &list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], "alt.test");
    EXPECT_EQ(list[1], "comp.lang.c");
    EXPECT_EQ(list[2], "misc.test");

    ASSERT_TRUE(StorageFiles::slistRead(4242, &list)); // no such server: nothing, fine
    EXPECT_EQ(list.size(), 0u);
    // A list left empty, cut to nothing or gone is read from the last good copy.
    for (const char *broken : std::initializer_list<const char *>{"", "\n\n", "has space\n", nullptr}) {
        // nullptr stands for a file that is gone; the other cases are files that hold no usable
        // name.
        SCOPED_TRACE(broken ? broken : "(no file)");
        if (broken) spit(txt, broken);
        else std::filesystem::remove(txt);
        ASSERT_TRUE(StorageFiles::slistRead(server, &list));
        // Four names can come only from the backup, as it holds A, a, B and b.
        ASSERT_EQ(list.size(), 4u);
        EXPECT_EQ(list[0], "A");
    }
    // A write over an empty list leaves the good backup where it is.
    spit(txt, "");
    list.clear();
    StorageFiles::slistAdd(&list, "misc.test");
    ASSERT_TRUE(StorageFiles::slistWrite(server, &list));
    // The empty file must not replace the backup, or the last good list would be lost.
    EXPECT_EQ(slurp(bak), "A\na\nB\nb\n");
    EXPECT_EQ(slurp(txt), "misc.test\n");

    std::filesystem::remove(txt);
    std::filesystem::remove(bak);
    // With neither file left the read fails, and the alert names the list itself, not the backup.
    EXPECT_FALSE(StorageFiles::slistRead(server, &list));
    EXPECT_TRUE(alerted("Couldn't read newsgroups file.\nFilename: " + txt + "\nProblem: File not found"));
}

TEST_F(StorageTreeTest, BookmarkFile) {
    ASSERT_TRUE(StorageTree::instance().start());
    std::string url = "http://www.example.com/a/b:c?d=e&f=g#h";
    while (url.size() < 100) url += "x";
    std::string path;
    ASSERT_TRUE(StorageFiles::bookmarkCreate(url.c_str(), &path));
    std::string name = url.substr(0, 60);
    for (char &c : name)
        if (!StorageTree::folderNameChar(c)) c = '_';
    EXPECT_EQ(path, root() + "/news/temp/" + name);
    EXPECT_EQ(name.substr(0, 24), "http___www.example.com_a");
    DiskFile f;
    ASSERT_EQ(f.open(path.c_str(), DiskFile::READ_ONLY), DiskFile::OK);
    char value[200] = {};
    uint64_t count = 0;
    ASSERT_EQ(f.attrRead("META:url", fourcc("CSTR"), 0, value, sizeof value, &count), DiskFile::OK);
    // The stored length includes the terminating zero: 101 for this URL of 100 characters.
    EXPECT_EQ(count, url.size() + 1);
    EXPECT_EQ(std::string(value), url);
    // The shortening applies to the file name alone; the text holds the URL in full.
    EXPECT_EQ(slurp(path), "[Desktop Entry]\nType=Link\nName=" + url + "\nURL=" + url + "\n");
    std::string mime;
    ASSERT_EQ(f.mimeGet(&mime), DiskFile::OK);
    EXPECT_EQ(mime, "application/x-desktop");
    EXPECT_FALSE(StorageFiles::bookmarkCreate("", &path));
}

TEST_F(StorageTreeTest, VolumeWithoutAttributesIsRefused) {
    // Through the probe: nothing is made where the store would go.
    StorageFiles::probeSet([](const char *) { return false; });
    v = std::make_unique<StorageTree>();
    EXPECT_FALSE(v->start());
    EXPECT_TRUE(alerted("does not keep extended attributes (user.*)"));
    EXPECT_TRUE(alerted("Path: " + root()));
    // Even the root directory must not be there, so the check has to come before the layout is
    // made.
    EXPECT_FALSE(exists(root()));
    StorageFiles::probeSet(nullptr);

    // A real volume without user extended attributes, and a read-only one.
    struct {
        const char *type, *options;
        unsigned long flags;
    } volumes[] = {{"ramfs", "", 0}, {"tmpfs", "size=64k", MS_RDONLY}};
    for (auto &vol : volumes) {
        std::string mnt = dir + "/" + vol.type;
        std::filesystem::create_directories(mnt);
        // Mounting needs privileges the test run may not have. Then this volume is left out with a
        // note, and the loop goes on with the next.
        if (mount(vol.type, mnt.c_str(), vol.type, vol.flags, vol.options) != 0) {
            std::cout << "skipped " << vol.type << ": cannot mount here\n";
            continue;
        }
        // Emptied for each volume, so that an alert from an earlier one can't satisfy the check
        // below.
        alerts().clear();
        // Points to a directory that does not exist yet on the new volume, so any attempt to
        // create it would show up in entries(mnt).
        Text::copy(storagePath, mnt + "/VellomarkData", sizeof storagePath);
        v = std::make_unique<StorageTree>();
        EXPECT_FALSE(v->start()) << vol.type;
        // The alert names the file system and what is wrong with it.
        EXPECT_TRUE(alerted(vol.flags & MS_RDONLY ? std::string("(tmpfs, mounted read-only)")
                                                  : std::string("on a ramfs file system, which does not keep")))
            << vol.type;
        // The ramfs volume is writable, so here an empty directory shows that start() held back by
        // itself.
        EXPECT_TRUE(entries(mnt).empty()) << vol.type;
        v->stop();
        // Detached before TearDown() removes the scratch directory, which contains the mount
        // point.
        umount2(mnt.c_str(), MNT_DETACH);
    }
}

} // namespace
