/*
 * Keeps the servers, newsgroups and folders as nodes in one flat list sorted by inode number,
 * linked by parent numbers, and mirrors them to directories, their extended attributes and the
 * servers' settings files. start loads the three fixed folders and starts the recount worker;
 * iterateFolders then has a second worker walk the servers and the user's folders. Callers get
 * copies of nodes, made under lock_. Methods that hold lock_ call others that take it again, so it
 * must allow re-entry by the same thread. Unread counts move by deltas told with each change and
 * are corrected by recounts, which are set aside when the files changed during the walk.
 */
#include "storage/storage_tree.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/alert.h"
#include "base/clock.h"
#include "base/host_name.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/translate.h"
#include "files/disk_file.h"
#include "platform/looper.h"
#include "settings/storage_settings.h"
#include "storage/folder_reader.h"
#include "storage/group_store.h"
#include "storage/killfile.h"
#include "storage/message_file.h"
#include "storage/storage_files.h"
#include "storage/storage_paths.h"

// Built at the first call; C++ makes that first construction safe against several threads calling
// at once.
StorageTree &StorageTree::instance() {
    static StorageTree one;
    return one;
}
// Device number of the store's volume, -1 until volumeGet has run and again after stop. Inode
// numbers are unique only within one volume, so folderIsFixed compares this before it looks a
// number up.
long long devStorage = -1;

namespace {
// The pointer is kept, not the table behind it, so the table must outlive its use here. The table
// and its entries may be null: each is tested before it is called.
const StorageTree::Maintenance *maintenance = nullptr;

// A cleared server record: plain NNTP on its registered port, and two minutes
// (in microseconds) for the server to answer, what a settings file of an older
// version without these keys means.
constexpr uint16_t nntpPort = portPlain;
constexpr int64_t serverTimeout = 2 * 60 * 1000000LL;

// Between a recount set aside and its next try on the worker; and how long a
// node's files must have been left alone before the worker walks them, so that
// a download or a long command is not walked again and again while it runs.
constexpr int64_t recountRetry = 50000;
constexpr int64_t recountQuiet = 500000;

// The hook takes a plain function and a data pointer; start passes the tree as that pointer. It
// only marks work for the recount worker, so a killfile change does not wait for newsgroups to be
// walked.
void killfileChanged(void *tree) { static_cast<StorageTree *>(tree)->unreadRecountGroups(); }

// Directory attributes of a node, in the order they are read and written.
enum AttrField {
    FIELD_EXPANDED,
    FIELD_UNREAD,
    FIELD_DOWNLOAD,
    FIELD_NEXTFILE,
    FIELD_FIRST,
    FIELD_LAST,
    FIELD_CHARSET,
    FIELD_OLDEST,
    FIELD_OLDER
};
// Single bits, so that one row of dirAttrs can serve several kinds of node while kindOf gives
// exactly one bit to test against it.
enum : uint32_t { KIND_USER = 1, KIND_FIXED = 2, KIND_GROUP = 4, KIND_SERVER = 8 };
// `size` is the number of bytes written from the node's field, and also what a stored value must
// measure to be accepted when it is read back.
struct DirAttr {
    const char *name;
    uint32_t type;
    uint32_t size;
    AttrField field;
    uint32_t kinds;
};
// One row drives both attrRead and attrWrite. A new attribute needs a row here, an AttrField and a
// case in fieldOf. Fixed folders store their unread count but no expanded state, and servers the
// reverse, because a server holds no messages itself.
const DirAttr dirAttrs[] = {
    {"VELLOMARK:expanded", fourcc("BOOL"), 1, FIELD_EXPANDED, KIND_USER | KIND_SERVER},
    {"VELLOMARK:unread", fourcc("ULNG"), 4, FIELD_UNREAD, KIND_USER | KIND_FIXED | KIND_GROUP},
    {"VELLOMARK:download", fourcc("LONG"), 4, FIELD_DOWNLOAD, KIND_GROUP},
    {"VELLOMARK:nextfile", fourcc("ULNG"), 4, FIELD_NEXTFILE, KIND_GROUP},
    {"VELLOMARK:indexfirst", fourcc("ULNG"), 4, FIELD_FIRST, KIND_GROUP},
    {"VELLOMARK:indexlast", fourcc("ULNG"), 4, FIELD_LAST, KIND_GROUP},
    {"VELLOMARK:charset", fourcc("ULNG"), 4, FIELD_CHARSET, KIND_GROUP},
    {"VELLOMARK:oldest", fourcc("ULNG"), 4, FIELD_OLDEST, KIND_GROUP},
    {"VELLOMARK:older", fourcc("ULNG"), 4, FIELD_OLDER, KIND_GROUP},
};

// A folder counts as fixed by folder.fixed, so that member has to be set before attributes are
// read or written. An unknown type gives 0, which matches no row.
uint32_t kindOf(const StorageTree::Node *n) {
    switch (n->type) {
    case NODE_SERVER: return KIND_SERVER;
    case NODE_GROUP: return KIND_GROUP;
    case NODE_FOLDER: return n->folder.fixed > 0 ? KIND_FIXED : KIND_USER;
    }
    return 0;
}

// Points into the node itself. attrRead copies four bytes through this pointer for each field
// except `expanded`, so those members have to stay four bytes wide.
void *fieldOf(StorageTree::Node *n, AttrField f) {
    switch (f) {
    case FIELD_EXPANDED: return &n->expanded;
    case FIELD_UNREAD: return &n->unread;
    case FIELD_DOWNLOAD: return &n->group.download;
    case FIELD_NEXTFILE: return &n->group.nextFile;
    case FIELD_FIRST: return &n->group.indexFirst;
    case FIELD_LAST: return &n->group.indexLast;
    case FIELD_CHARSET: return &n->group.charset;
    case FIELD_OLDEST: return &n->group.oldest;
    case FIELD_OLDER: return &n->group.older;
    }
    return nullptr;
}

// The given nodes in name order; nodes of the same name keep the order they came in.
void sortByName(std::vector<const StorageTree::Node *> *nodes) {
    // The pointers refer to nodes owned by the tree, so the callers sort and use them while
    // holding the lock.
    std::stable_sort(nodes->begin(), nodes->end(), [](const StorageTree::Node *x, const StorageTree::Node *y) {
        return Text::cmp(x->name, y->name, false) < 0;
    });
}

// Returns a pointer into `path`, valid as long as that string is: "/a/b" gives "b", "b" gives "b",
// and "/a/" gives an empty name.
const char *leafOf(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Compared member by member. A member added to GroupPart but not here would not count as a change,
// and nodeSave could leave it unsaved.
bool sameGroup(const StorageTree::GroupPart &a, const StorageTree::GroupPart &b) {
    return a.download == b.download && a.indexFirst == b.indexFirst && a.indexLast == b.indexLast &&
           a.nextFile == b.nextFile && a.charset == b.charset && a.oldest == b.oldest && a.older == b.older;
}

// lstat does not follow a symbolic link, so a link to a directory is not one here. This keeps walk
// from following a link back up the tree and going round without end.
bool isDirectory(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular files of a directory (not its sub-directories), in directory order.
bool listFiles(const char *dir, std::vector<std::string> *files) {
    files->clear();
    DIR *d = opendir(dir);
    if (!d) return false;
    while (struct dirent *e = readdir(d)) {
        // Only "." and ".." are left out; other names that start with a dot are listed.
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        std::string path = Text::pathJoin(dir, e->d_name);
        // Some file systems do not fill in d_type. For those the entry is looked up with lstat,
        // the same test at the price of one more call.
        if (e->d_type == DT_REG) {
            files->push_back(std::move(path));
        } else if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files->push_back(std::move(path));
        }
    }
    closedir(d);
    return true;
}
} // namespace

// Takes no lock, so it belongs before start, which calls the table's own start function.
void StorageTree::maintenanceSet(const Maintenance *m) { maintenance = m; }

StorageTree::StorageTree() = default;

StorageTree::~StorageTree() {
    // The worker's step reads the node list and the recount sets, so it must have ended before
    // listFree empties them.
    recounter_.stop();
    listFree();
}

void StorageTree::listFree() {
    // start and stop call this with the lock held. With listing_ off, listAdd refuses nodes and
    // the recount worker goes idle, so nothing refills the list after it has been emptied.
    nodes_.clear();
    listing_ = false;
    edits_.clear();
    recountDue_.clear();
    recountWait_.clear();
    recountGroups_ = false;
}

// ---- life cycle ------------------------------------------------------------

bool StorageTree::start() {
    LockGuard lock(lock_);
    if (!lock.held()) return false;
    discovered_ = false;
    started_ = false;
    serversUnreadable_.clear();
    MessageFile::htmlPathProc(&StoragePaths::pathHTML);
    listFree();
    // listAdd refuses nodes while listing_ is off, so this must stand before the fixed folders are
    // added.
    listing_ = true;
    // The directories come first: the volume is read from the root and the fixed folders are
    // opened below, and both need them to exist.
    if (!StorageFiles::storageCreate()) return false;
    if (!volumeGet()) return false;

    struct Fixed {
        std::string (*path)();
        FixedFolder fixed;
        SortClass sort;
    };
    const Fixed fixedFolders[] = {
        {&StoragePaths::pathDrafts, FIXED_DRAFTS, SORT_DRAFTS},
        {&StoragePaths::pathOutbox, FIXED_OUTBOX, SORT_OUTBOX},
        {&StoragePaths::pathSent, FIXED_SENT, SORT_SENT},
    };
    for (const Fixed &f : fixedFolders) {
        Node n;
        // A fixed folder that cannot be read is left out and the start goes on; folderFixedNode
        // then returns false for it. The parent stays -1, so these nodes stand at level 0.
        if (listNodeRead(&n, f.path().c_str(), NODE_FOLDER, f.fixed, f.sort)) listAdd(n);
    }

    // A table without a start function counts as started; one whose start function fails ends the
    // start, and started_ stays false.
    if (maintenance && maintenance->start && !maintenance->start()) return false;
    if (!recounter_.start([this] { return recountStep(); }, "Recount")) return false;
    // Set after the recount worker is running, because the hook wakes that worker.
    Killfile::changeHookSet(&killfileChanged, this);
    started_ = true;
    changedFunction_ = nullptr;
    return started_;
}

void StorageTree::stop() {
    // Taken away first, so that a killfile change does not wake the recount worker while it is
    // being stopped.
    Killfile::changeHookClear(this);
    // Before the lock: the discovery, recount and maintenance workers take it.
    finder_.stop();
    recounter_.stop();
    if (maintenance && maintenance->stop) maintenance->stop();
    // The workers have been stopped by now, so none of them still uses a node when the list is
    // freed.
    LockGuard lock(lock_);
    listFree();
    devStorage = -1;
    // A start after this loads the folders again: discovery may run once more.
    discovery_ = false;
    discovered_ = false;
    started_ = false;
}

bool StorageTree::discovered() {
    LockGuard lock(lock_);
    // Also true when the discovery worker could not be started, so it tells that no discovery is
    // still to come, not that folders were found.
    return discovered_;
}

bool StorageTree::started() {
    LockGuard lock(lock_);
    return started_;
}

bool StorageTree::volumeGet() {
    struct stat st;
    // Follows a symbolic link at the root, so the device is that of the directory the store really
    // lives in.
    if (::stat(StoragePaths::pathRoot().c_str(), &st) != 0) return false;
    devStorage = (long long)st.st_dev;
    return true;
}

void StorageTree::iterateMain(NodeFunc function) {
    if (!function) return;
    LockGuard lock(lock_);
    if (!lock.held() || !listing_) return;
    // One pass for each level, from the top down, so a server is handed over before its newsgroups
    // although the list is in inode order. The user's folders are left out here; iterateFolders
    // reports them.
    for (uint32_t level = 0; level <= levelMax; ++level) {
        // By index: the function may add and remove nodes.
        for (size_t i = 0; i < nodes_.size(); ++i) {
            const Node *n = nodes_[i].get();
            if (n->level != level || folderStorage(n)) continue;
            // A copy, so that the function may change the tree through StorageTree.
            Node copy = *n;
            if (!function(&copy)) break;
        }
    }
}

void StorageTree::iterateFolders(NodeFunc function, DoneFunc done) {
    {
        LockGuard lock(lock_);
        // discovery_ stays set until stop, so a second call does nothing, even after the first
        // walk has finished. The check and the set share one lock, so of two calls at once only
        // one gets through.
        if (!lock.held() || discovery_) return;
        discovery_ = true;
        nodeFunction_ = function;
        doneFunction_ = done;
    }
    // Without the worker no folder will be found, and `done` is not called. discovered_ is set all
    // the same, so that nothing waits for a walk that will not come.
    if (!finder_.start([this] { return folderFind(this); }, "FolderFind")) {
        LockGuard lock(lock_);
        nodeFunction_ = nullptr;
        doneFunction_ = nullptr;
        discovered_ = true;
    }
}

int64_t StorageTree::folderFind(void *data) {
    StorageTree *v = static_cast<StorageTree *>(data);
    // Servers and their newsgroups are read whatever the run flag says: without
    // them nothing can be downloaded.
    v->walk(StoragePaths::pathServers().c_str(), NODE_SERVER, SORT_SERVER, -1, false);
    // checkRun is true here, so a stop request ends the walk of the user's folders before the next
    // directory is read.
    v->walk(StoragePaths::pathSaved().c_str(), NODE_FOLDER, SORT_FOLDER, -1, true);
    DoneFunc done;
    {
        LockGuard lock(v->lock_);
        // Copied under the lock and called without it, so the function may use the tree or wait
        // for another thread that needs the lock.
        done = v->doneFunction_;
    }
    // Not called when the worker has been told to stop, since the walk may then have ended early.
    if (done && Thread::running()) done();
    LockGuard lock(v->lock_);
    v->nodeFunction_ = nullptr;
    v->doneFunction_ = nullptr;
    // Set last: when discovered() turns true after a full walk, `done` has already returned.
    // Worker::done then ends the worker after this one step.
    v->discovered_ = true;
    return Worker::done;
}

// Loads the sub-directories of dir as nodes of the kind, and theirs below them.
// False ends the walk of every directory above too.
bool StorageTree::walk(const char *dir, NodeType type, SortClass sortClass, long long parent, bool checkRun) {
    // The names are gathered and the directory closed before the walk goes deeper. A deep tree
    // therefore holds one directory open at a time, not one for each level.
    std::vector<std::string> dirs;
    {
        DIR *d = opendir(dir);
        // A directory that cannot be opened counts as empty, so its siblings are still loaded.
        if (!d) return true;
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
            // An entry of unknown type is kept for now; isDirectory settles it below.
            if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
            // A path too long for Node::path is left out here, as copying it there would cut it to
            // another path.
            if (!StoragePaths::pathFits(dir, e->d_name)) continue;
            dirs.push_back(Text::pathJoin(dir, e->d_name));
        }
        closedir(d);
    }
    for (const std::string &path : dirs) {
        if (checkRun && !Thread::running()) return false;
        if (!isDirectory(path.c_str())) continue;
        Node n;
        if (!listNodeRead(&n, path.c_str(), type, FIXED_NONE, sortClass)) continue;
        // Has to be set before listAdd, which works out the level by following the parents.
        n.parent = parent;
        Node copy;
        NodeFunc function;
        {
            LockGuard lock(lock_);
            if (!lock.held()) return false;
            function = nodeFunction_;
            // The stored node may be removed by another thread once the lock is gone. The copy
            // made under the same lock is what the function and the deeper walk use.
            const Node *stored = listAdd(n);
            if (!stored) return false;
            copy = *stored;
        }
        if (function) function(&copy);
        bool ok = true;
        // Servers hold newsgroups, folders hold folders, and newsgroups are not searched further.
        // For saved/a/b, "a" gets SORT_FOLDER and parent -1, while "b" gets SORT_SUBFOLDER and the
        // inode of "a" as its parent.
        if (type == NODE_SERVER) ok = walk(copy.path, NODE_GROUP, SORT_GROUP, copy.inode, checkRun);
        else if (type == NODE_FOLDER) ok = walk(copy.path, NODE_FOLDER, SORT_SUBFOLDER, copy.inode, checkRun);
        if (!ok) return false;
    }
    return true;
}

// Fills a node from its directory in layers: defaults first, then the attributes over them, then a
// server's settings file. False means the directory is not to be listed; the node may be half
// filled by then.
bool StorageTree::listNodeRead(Node *n, const char *path, NodeType type, FixedFolder fixed, SortClass sortClass) {
    const char *name = leafOf(path);
    // Newsgroup directories follow the newsgroup name rule, servers and folders the folder name
    // rule, so a stray directory with another kind of name is passed over.
    bool nameOK = type == NODE_GROUP ? groupNameCheck(name) : folderNameCheck(name);
    if (!nameOK || strlen(path) >= pathSize) return false;
    listNodeClear(n, type);
    n->sortClass = sortClass;
    // Before attrRead, because kindOf tells a fixed folder from a user's folder by this member and
    // so picks the attributes to read.
    if (fixed > 0) {
        n->expanded = false;
        n->folder.fixed = fixed;
    }
    Text::copy(n->path, path, sizeof n->path);
    Text::copy(n->name, name, sizeof n->name);
    n->inode = nodeNumber(path);
    if (n->inode == -1) return false;
    if (!attrRead(n)) return false;
    // The attribute may hold any 32-bit number, so it is made valid before it is used as a
    // character set.
    if (type == NODE_GROUP) n->group.charset = Charset::makeValid(n->group.charset);
    // A server whose settings cannot be read is not listed but remembered by name and file, for
    // serversUnreadable. The find keeps a second reading from entering it twice; start empties the
    // list.
    if (type == NODE_SERVER && !serverRead(n)) {
        LockGuard lock(lock_);
        // The remembered path carries ".ini", while serverRead and serverWrite hand the settings
        // engine the path without it.
        std::pair<std::string, std::string> entry(n->name, StoragePaths::pathServerINI(n->name) + ".ini");
        if (std::find(serversUnreadable_.begin(), serversUnreadable_.end(), entry) == serversUnreadable_.end())
            serversUnreadable_.push_back(std::move(entry));
        return false;
    }
    return true;
}

// The node must already hold its defaults: an attribute that is missing leaves the default as it
// is. Another read error gives up the whole node, so that wrong values are not taken up and later
// written back.
bool StorageTree::attrRead(Node *n) {
    DiskFile dir;
    if (dir.open(n->path, DiskFile::READ_ONLY) != DiskFile::OK) return false;
    uint32_t kind = kindOf(n);
    for (const DirAttr &a : dirAttrs) {
        if (!(a.kinds & kind)) continue;
        // Eight bytes, more than the largest attribute of four, so that a stored value that is too
        // long shows in `count` and does not pass for a fitting one.
        unsigned char value[8] = {};
        uint64_t count = 0;
        DiskFile::Error e = dir.attrRead(a.name, a.type, 0, value, sizeof value, &count);
        if (e == DiskFile::ATTR_NOT_FOUND) continue;
        if (e != DiskFile::OK) return false;
        // A value of the wrong size was not written by us; the default stands.
        if (count != a.size) continue;
        if (a.field == FIELD_EXPANDED) {
            n->expanded = value[0] != 0;
            continue;
        }
        uint32_t v;
        memcpy(&v, value, 4);
        // Holds the rule that an unread count lies between 0 and unreadMax, which unreadShift
        // relies on for its sums.
        if (a.field == FIELD_UNREAD && v > unreadMax) v = unreadMax;
        memcpy(fieldOf(n, a.field), &v, 4);
    }
    return true;
}

bool StorageTree::attrWrite(const Node *node) {
    // A local copy, because fieldOf needs a node it may point into for writing, while the caller's
    // node is const.
    Node n = *node;
    DiskFile dir;
    DiskFile::Error e = dir.open(n.path, DiskFile::READ_ONLY);
    uint32_t kind = kindOf(&n);
    for (const DirAttr &a : dirAttrs) {
        // Tested at the top so that a failed open skips the loop too. The first error ends the
        // writing, and attributes written before it keep their new values.
        if (e != DiskFile::OK) break;
        if (!(a.kinds & kind)) continue;
        uint64_t count = 0;
        e = dir.attrWrite(a.name, a.type, 0, fieldOf(&n, a.field), a.size, &count);
    }
    if (e != DiskFile::OK) {
        StorageFiles::alert("Couldn't write folder attribute data", n.path, e);
        return false;
    }
    return true;
}

bool StorageTree::serverRead(Node *n) {
    // The server section is bound to one record at a time: under the lock.
    LockGuard lock(lock_);
    if (!lock.held()) return false;
    const std::string path = StoragePaths::pathServerINI(n->name);
    // The settings engine resets port and timeout first and turns a login
    // without user name or password off.
    if (Settings::serverRead(&n->server, path.c_str()) != DiskFile::OK) return false;
    // A password in memory must not end up in a core file.
    if (n->server.password[0]) {
        // Lowers the hard limit along with the soft one. An unprivileged process cannot raise it
        // again, so no core file is written for the rest of the run, even after the server is
        // deleted.
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
    }
    return true;
}

bool StorageTree::serverWrite(Node *n, bool fresh) {
    LockGuard lock(lock_);
    if (!lock.held()) return false;
    const std::string path = StoragePaths::pathServerINI(n->name);
    // `fresh` is true for a server just being created and false for a later save. No alert is
    // shown here: the caller learns of a failure by the result.
    DiskFile::Error e = fresh ? Settings::serverWriteDefault(&n->server, path.c_str())
                              : Settings::serverWrite(&n->server, path.c_str());
    return e == DiskFile::OK;
}

// Stores a copy and returns a pointer to it, to be used only under the lock. Null means that
// listing is off or that a node with this inode is already held.
StorageTree::Node *StorageTree::listAdd(const Node &n) {
    LockGuard lock(lock_);
    if (!lock.held() || !listing_) return nullptr;
    uint32_t level = 0;
    // Counts the steps up to the top. For a newsgroup the server is found, its parent is -1, and
    // the level ends at 1. A parent that is not held stops the count, and levelMax ends it even if
    // the parent links went round in a circle.
    for (long long p = n.parent; p != -1 && level < levelMax; ++level) {
        Node *up = listFind(p);
        if (!up) break;
        p = up->parent;
    }
    // Finds the first node whose inode is not smaller, which is both the place that keeps the list
    // sorted and the place where a duplicate would stand. listIndex searches by halves and needs
    // that order.
    auto at = std::lower_bound(nodes_.begin(), nodes_.end(), n.inode,
                               [](const std::unique_ptr<Node> &x, long long number) { return x->inode < number; });
    if (at != nodes_.end() && (*at)->inode == n.inode) return nullptr;
    // The list holds owning pointers, so inserting moves the pointers but not the nodes, and a
    // Node pointer stays good while others are added.
    Node *stored = nodes_.insert(at, std::make_unique<Node>(n))->get();
    stored->level = level;
    return stored;
}

// The index is good only until the list next changes, so callers hold the lock and use it at once.
long StorageTree::listIndex(long long node) {
    auto at = std::lower_bound(nodes_.begin(), nodes_.end(), node,
                               [](const std::unique_ptr<Node> &x, long long number) { return x->inode < number; });
    return at != nodes_.end() && (*at)->inode == node ? long(at - nodes_.begin()) : -1;
}

// The pointer stays good until the node is removed; take it and use it under one hold of the lock.
StorageTree::Node *StorageTree::listFind(long long node) {
    long i = listIndex(node);
    return i < 0 ? nullptr : nodes_[size_t(i)].get();
}

// Removes the nodes below first, then the node itself, so no node is left with a parent that is
// gone. The caller holds the lock.
void StorageTree::listRemove(long long node) {
    for (size_t i = 0; i < nodes_.size();) {
        const Node *c = nodes_[i].get();
        // The second test keeps a node that names itself as parent from calling this without end.
        if (c->parent == node && c->inode != node) {
            listRemove(c->inode);
            i = 0; // the list has changed under us
            continue;
        }
        ++i;
    }
    long i = listIndex(node);
    if (i < 0) return;
    nodes_.erase(nodes_.begin() + i);
    // The marks go with the node. An unreadClose that comes after finds no entry and does nothing.
    edits_.erase(node);
}

void StorageTree::listNodeClear(Node *n, NodeType type) {
    // Clearing by bytes works only while Node is plain data: a std::string or another member with
    // a constructor would be broken by it.
    memset(n, 0, sizeof *n);
    // 0 is no "none" here: -1 marks both a node without a directory yet and a node without a
    // parent.
    n->inode = -1;
    n->parent = -1;
    n->type = type;
    switch (type) {
    case NODE_SERVER:
        n->expanded = true;
        n->holdsMessages = false;
        n->sortClass = SORT_SERVER;
        n->server.port = nntpPort;
        n->server.timeout = serverTimeout;
        break;
    case NODE_GROUP:
        n->expanded = false;
        n->holdsMessages = true;
        n->sortClass = SORT_GROUP;
        // The download mode and the character set start from the user's settings for new
        // newsgroups; attributes found on the directory replace them later in attrRead.
        n->group.download = GroupDownload(StorageSettings::downloadGet());
        n->group.charset = StoragePaths::charsetGet();
        break;
    case NODE_FOLDER:
        n->expanded = true;
        n->holdsMessages = true;
        n->sortClass = SORT_FOLDER;
        n->folder.fixed = FIXED_NONE;
        break;
    }
}

// ---- lookup ----------------------------------------------------------------

bool StorageTree::nodeRead(Node *out, long long node) {
    LockGuard lock(lock_);
    if (!lock.held() || !out) return false;
    Node *n = listFind(node);
    if (!n) return false;
    *out = *n;
    return true;
}

std::vector<std::pair<std::string, std::string>> StorageTree::serversUnreadable() {
    LockGuard lock(lock_);
    // The list is returned as a copy made under the lock, so the caller can go through it while
    // discovery still adds to it.
    return serversUnreadable_;
}

bool StorageTree::serverNext(Node *out, unsigned long index) {
    LockGuard lock(lock_);
    if (!lock.held() || !listing_ || !out) return false;
    std::vector<const Node *> servers;
    for (const std::unique_ptr<Node> &n : nodes_)
        if (n->type == NODE_SERVER) servers.push_back(n.get());
    // The list itself is in inode order, so the servers are sorted by name at each call. An index
    // keeps its meaning only while no server is added, removed or renamed; count up from 0 until
    // the result is false.
    sortByName(&servers);
    if (index >= servers.size()) return false;
    *out = *servers[index];
    return true;
}

bool StorageTree::groupNext(long long server, Node *out, unsigned long index) {
    LockGuard lock(lock_);
    if (!lock.held() || !listing_ || !out) return false;
    Node *s = listFind(server);
    if (!s || s->type != NODE_SERVER) return false;
    std::vector<const Node *> groups;
    for (const std::unique_ptr<Node> &n : nodes_)
        if (n->type == NODE_GROUP && n->parent == server) groups.push_back(n.get());
    // Sorted anew at each call like the servers, with the same limit on how long an index holds.
    sortByName(&groups);
    if (index >= groups.size()) return false;
    *out = *groups[index];
    return true;
}

bool StorageTree::groupRead(long long server, Node *out, const char *name) {
    LockGuard lock(lock_);
    if (!lock.held() || !listing_ || !out || !name) return false;
    for (const std::unique_ptr<Node> &n : nodes_) {
        // Compared byte by byte, so letter case matters, as it does in the name of the directory.
        if (n->type == NODE_GROUP && n->parent == server && strcmp(n->name, name) == 0) {
            *out = *n;
            return true;
        }
    }
    return false;
}

bool StorageTree::groupCount(long long server, unsigned long *count) {
    LockGuard lock(lock_);
    if (!lock.held() || !listing_) return false;
    Node *s = listFind(server);
    if (!s || s->type != NODE_SERVER) return false;
    unsigned long c = 0;
    for (const std::unique_ptr<Node> &n : nodes_) {
        if (n->type == NODE_GROUP && n->parent == server) ++c;
    }
    // A null `count` only asks whether the number is a listed server. On false the caller's value
    // is left as it was.
    if (count) *count = c;
    return true;
}

bool StorageTree::folderFixedNode(FixedFolder fixed, long long *node) {
    // Set before the checks, so the caller has -1, which no node carries, whenever the result is
    // false.
    if (node) *node = -1;
    if (fixed <= 0) return false;
    LockGuard lock(lock_);
    if (!lock.held() || !listing_) return false;
    for (const std::unique_ptr<Node> &n : nodes_) {
        if (n->type == NODE_FOLDER && n->folder.fixed == fixed) {
            if (node) *node = n->inode;
            return true;
        }
    }
    return false;
}

bool StorageTree::folderIsFixed(const char *path) {
    if (!path || !*path) return false;
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    LockGuard lock(lock_);
    // Compares device and inode, not the text of the path, so another spelling of the path or a
    // link to the folder is recognized too.
    if (!lock.held() || (long long)st.st_dev != devStorage) return false;
    Node *n = listFind((long long)st.st_ino);
    return n && n->type == NODE_FOLDER && n->folder.fixed > 0;
}

bool StorageTree::folderStorage(const Node *node) {
    return node && node->type == NODE_FOLDER && node->folder.fixed == FIXED_NONE;
}

bool StorageTree::downloadBodies(const Node *node) { return node && node->group.download != DOWNLOAD_HEADERS; }

Charset::Id StorageTree::charsetGet(long long node) {
    LockGuard lock(lock_);
    if (lock.held()) {
        Node *n = listFind(node);
        if (n && n->type == NODE_GROUP) return n->group.charset;
    }
    // A number that is unknown or belongs to no newsgroup gets the character set for new
    // newsgroups, so callers may pass -1 from a failed nodeNumber.
    return StoragePaths::charsetGet();
}

// A node's number is the inode of its directory, so it survives a rename but is lost when the
// directory is replaced. -1 stands for a missing path and for anything but a directory.
long long StorageTree::nodeNumber(const char *path) {
    if (!path || !*path) return -1;
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    return (long long)st.st_ino;
}

uint32_t StorageTree::nodeLevel(long long node) {
    LockGuard lock(lock_);
    Node *n = lock.held() ? listFind(node) : nullptr;
    // 0 is also the level of top nodes, so the result does not tell whether the node exists.
    return n ? n->level : 0;
}

// ---- creation --------------------------------------------------------------

void StorageTree::serverDefault(Node *n) {
    if (!n) return;
    listNodeClear(n, NODE_SERVER);
    Text::copy(n->name, "ISP News", sizeof n->name);
    Settings::serverDefault(&n->server);
}

void StorageTree::nodePath(Node *n) {
    // Works out the path from the name and the parent's path, so the parent's path must be right
    // first. A newsgroup whose parent is not held gets an empty path, which nodeCreate refuses.
    // The caller holds the lock.
    std::string path;
    Node *parent = n->parent != -1 ? listFind(n->parent) : nullptr;
    switch (n->type) {
    case NODE_SERVER: path = StoragePaths::pathServer(n->name); break;
    case NODE_GROUP:
        if (parent) path = StoragePaths::join(parent->path, n->name);
        break;
    case NODE_FOLDER:
        if (parent) path = StoragePaths::join(parent->path, n->name);
        else if (n->folder.fixed == FIXED_OUTBOX) path = StoragePaths::pathOutbox();
        else if (n->folder.fixed == FIXED_DRAFTS) path = StoragePaths::pathDrafts();
        else if (n->folder.fixed == FIXED_SENT) path = StoragePaths::pathSent();
        else path = StoragePaths::join(StoragePaths::pathSaved(), n->name);
        break;
    }
    Text::copy(n->path, path, sizeof n->path);
}

void StorageTree::nodePathChildren(Node *n) {
    // The node comes before its children because each child's path is built from its parent's new
    // one.
    nodePath(n);
    for (const std::unique_ptr<Node> &c : nodes_)
        if (c->parent == n->inode && c.get() != n) nodePathChildren(c.get());
}

long long StorageTree::nodeCreate(Node *n) {
    // The caller holds the lock and has filled in the name, the parent and the path.
    if (!listing_ || !n->path[0]) return -1;
    // Re-creating the directory trashes what stands there; never a node we hold.
    for (const std::unique_ptr<Node> &held : nodes_) {
        if (strcmp(held->path, n->path) == 0) {
            StorageFiles::alert("Couldn't create storage directory", n->path, DiskFile::DIR_EXISTS);
            return -1;
        }
    }
    if (!StorageFiles::dirReboot(n->path)) return -1;
    // The inode is known only once the directory exists, so the number is read here and goes into
    // the record that is stored.
    long long number = nodeNumber(n->path);
    if (number == -1) return -1;
    if (n->type == NODE_SERVER) {
        // The settings file holds the login password: the directory is the owner's alone.
        chmod(n->path, 0700);
        // A server whose file could not be written is not left half made.
        if (!serverWrite(n, true)) {
            (void)rmdir(n->path);
            return -1;
        }
    }
    Node record = *n;
    record.inode = number;
    // The attributes are written before the node is listed, so a node in the list has had its
    // defaults written to disk.
    if (!attrWrite(&record) || !listAdd(record)) return -1;
    return number;
}

long long StorageTree::serverCreate(Node *node) {
    if (!node || !serverNameCheck(node->name)) return -1;
    LockGuard lock(lock_);
    if (!lock.held() || !listing_) return -1;
    Node n;
    listNodeClear(&n, NODE_SERVER);
    Text::copy(n.name, std::string_view(node->name, strnlen(node->name, sizeof node->name)), sizeof n.name);
    // Only the name and the server settings come from the caller's node; the rest keeps its
    // defaults. On success the caller's node receives the new inode and path.
    Settings::serverCopy(&n.server, node->server);
    // Must come before nodePath, which copies into a fixed array: a path that is too long would be
    // cut there and name another directory.
    if (!StoragePaths::pathFits(StoragePaths::pathServers().c_str(), n.name)) return -1;
    nodePath(&n);
    long long number = nodeCreate(&n);
    if (number != -1) {
        node->inode = number;
        Text::copy(node->path, n.path, sizeof node->path);
    }
    return number;
}

long long StorageTree::groupCreate(long long server, const char *name, GroupDownload download) {
    if (!groupNameCheck(name)) return -1;
    LockGuard lock(lock_);
    if (!lock.held() || !listing_) return -1;
    Node *s = listFind(server);
    if (!s || s->type != NODE_SERVER || !StoragePaths::pathFits(s->path, name)) return -1;
    Node n;
    listNodeClear(&n, NODE_GROUP);
    Text::copy(n.name, name, sizeof n.name);
    n.parent = server;
    // A value outside the known modes is ignored, and the mode from the settings stays.
    if (download >= DOWNLOAD_NONE && download <= DOWNLOAD_BODIES) n.group.download = download;
    nodePath(&n);
    return nodeCreate(&n);
}

long long StorageTree::folderCreate(const char *name, long long parent) {
    if (!folderNameCheck(name)) return -1;
    LockGuard lock(lock_);
    if (!lock.held() || !listing_) return -1;
    Node n;
    listNodeClear(&n, NODE_FOLDER);
    Text::copy(n.name, name, sizeof n.name);
    std::string dir;
    // -1 creates the folder directly under the user's folders. The directory is worked out here
    // only to test the length; nodePath builds the path itself.
    if (parent == -1) {
        n.sortClass = SORT_FOLDER;
        dir = StoragePaths::pathSaved();
    } else {
        // Sub-folders live only under the user's folders: discovery walks nowhere else.
        Node *p = listFind(parent);
        if (!p || !folderStorage(p)) return -1;
        n.sortClass = SORT_SUBFOLDER;
        n.parent = parent;
        dir = p->path;
    }
    if (!StoragePaths::pathFits(dir.c_str(), name)) return -1;
    nodePath(&n);
    return nodeCreate(&n);
}

// ---- deletion --------------------------------------------------------------

bool StorageTree::nodeDelete(long long node) {
    char path[pathSize];
    bool queued = false;
    {
        LockGuard lock(lock_);
        if (!lock.held()) return false;
        Node *n = listFind(node);
        if (!n) return false;
        // listRemove frees the node, so the path is copied while the node still stands.
        Text::copy(path, n->path, sizeof path);
        bool pause = n->type == NODE_SERVER || n->type == NODE_GROUP;
        // Offers the directory to the maintenance worker, with `pause` set for servers and
        // newsgroups. A true result means the worker has taken over the deletion and it is not
        // done here.
        if (maintenance && maintenance->deleteNode) queued = maintenance->deleteNode(path, node, pause);
        listRemove(node);
    }
    // Done here when nothing queued it, and without the lock, so that the tree stays usable while
    // files are moved. The node has left the tree either way, so the result is true; dirTrash
    // shows its own alert on failure.
    if (!queued) nodeTrash(path, node);
    return true;
}

// May run long after the node left the tree, so the inode is compared again: a directory made
// since then under the same path has another number and is kept.
bool StorageTree::nodeTrash(const char *path, long long node) {
    long long now = nodeNumber(path);
    if (now == -1) return true;   // gone already
    if (now != node) return true; // a new node stands there now: it stays
    if (!StorageFiles::dirTrash(path)) return false;
    // Told only after the directory is gone; on a failed trash the index and the reader keep what
    // they know of it.
    MessageFile::indexRemoved(path, node);
    FolderReader::folderGone(path);
    return true;
}

// ---- update ----------------------------------------------------------------

bool StorageTree::nodeSave(const Node *copy) {
    if (!copy) return false;
    bool result = true;
    {
        LockGuard lock(lock_);
        if (!lock.held()) return false;
        // The node is found by inode, so the copy's name may differ, which is how a rename is
        // asked for. Its path and parent are not looked at.
        Node *n = listFind(copy->inode);
        if (!n) return false;
        char name[nameSize];
        Text::copy(name, std::string_view(copy->name, strnlen(copy->name, sizeof copy->name)), sizeof name);
        bool renamed = strcmp(name, n->name) != 0;
        if (renamed) {
            // A fixed folder's directory is found by its fixed path, never by name.
            if (n->type == NODE_FOLDER && n->folder.fixed > 0) return false;
            bool ok = n->type == NODE_GROUP ? groupNameCheck(name) : folderNameCheck(name);
            if (!ok) return false;
            // Every path below must still fit once the leaf changes length.
            long delta = long(strlen(name)) - long(strlen(n->name));
            size_t longest = strlen(n->path);
            // The test for '/' keeps a sibling out: with "/s/ab" renamed, "/s/ab/c" counts and
            // "/s/abc" does not.
            for (const std::unique_ptr<Node> &c : nodes_)
                if (strncmp(c->path, n->path, strlen(n->path)) == 0 && c->path[strlen(n->path)] == '/')
                    longest = std::max(longest, strlen(c->path));
            // Example with pathSize 301: renaming "news" to "archive" gives a delta of 3. A
            // longest path of 297 becomes 300 and fits; one of 298 becomes 301 and is refused
            // before anything on disk has changed.
            if (long(longest) + delta >= long(pathSize)) {
                StorageFiles::alert("Couldn't rename storage directory", n->path, DiskFile::PATH_INVALID);
                return false;
            }
            // nodePathChildren overwrites the node's path, but the index and the folder reader
            // need the old one as well as the new.
            char oldPath[pathSize];
            Text::copy(oldPath, n->path, sizeof oldPath);
            if (!StorageFiles::dirRename(n->path, name)) return false;
            // The name in memory changes only after the directory has been renamed, so a failed
            // rename leaves node and disk in agreement.
            Text::copy(n->name, name, sizeof n->name);
            nodePathChildren(n);
            MessageFile::indexMoved(oldPath, n->path, n->inode);
            FolderReader::folderMoved(oldPath, n->path);
        }
        // The copy's unread count is not taken: it may be older than deltas
        // told since it was read.
        bool differs = renamed || copy->expanded != n->expanded;
        if (n->type == NODE_SERVER && !Settings::serverSame(copy->server, n->server)) differs = true;
        if (n->type == NODE_GROUP && !sameGroup(copy->group, n->group)) differs = true;
        // Nothing is written when the copy matches. A failed write makes the result false, but the
        // new values stay in memory and go out with the next write.
        if (differs) {
            n->expanded = copy->expanded;
            if (n->type == NODE_SERVER) Settings::serverCopy(&n->server, copy->server);
            if (n->type == NODE_GROUP) {
                n->group = copy->group;
                n->group.charset = Charset::makeValid(n->group.charset);
            }
            result = nodeWrite(n, false);
        }
    }
    return result;
}

bool StorageTree::groupRangeSave(long long node, uint32_t first, uint32_t last, uint32_t counter) {
    LockGuard lock(lock_);
    if (!lock.held()) return false;
    Node *n = listFind(node);
    if (!n || n->type != NODE_GROUP) return false;
    n->group.indexFirst = first;
    n->group.indexLast = last;
    // nodeWrite takes its values from the node, so the caller's counter stands in nextFile during
    // the write and the running one is put back, whatever the result. The lock keeps other threads
    // from seeing or using the borrowed value.
    const uint32_t now = n->group.nextFile;
    n->group.nextFile = counter;
    const bool ok = nodeWrite(n, false);
    n->group.nextFile = now;
    return ok;
}

bool StorageTree::nodeWrite(Node *n, bool fresh) {
    // Attributes first, then a server's settings file; if the attributes fail, the file is not
    // touched.
    if (!attrWrite(n)) return false;
    if (n->type == NODE_SERVER) return serverWrite(n, fresh);
    return true;
}

// ---- unread counts ---------------------------------------------------------

bool StorageTree::unreadShift(Node *n, long delta) {
    // The caller holds the lock. Only memory is changed, and true means that the count moved, so
    // the caller knows there is something to write or to announce.
    if (!n->holdsMessages) return false;
    // Also a delta of 0: changes that cancelled out still moved the files
    // under a recount.
    Edits &e = edits_[n->inode];
    // A recount compares this number before and after its walk; if it has moved, the result of the
    // walk is thrown away.
    ++e.serial;
    e.lastChange = Clock::tickCount();
    if (delta == 0) return false;
    const long most = long(unreadMax);
    // The delta is clamped before the sum so that the sum cannot overflow, and the sum again to
    // stay in range: 3 unread with a delta of -5 gives -2, which becomes 0.
    const long now = std::clamp(long(n->unread) + std::clamp(delta, -most, most), 0L, most);
    if (now == long(n->unread)) return false;
    n->unread = uint32_t(now);
    return true;
}

bool StorageTree::unreadAdd(long long node, long delta) {
    bool changed = false, written = false;
    {
        LockGuard lock(lock_);
        if (!lock.held()) return false;
        Node *n = listFind(node);
        if (!n) return false;
        changed = unreadShift(n, delta);
        // False is returned both when the count did not move and when the attribute could not be
        // written; the listener below hears of a change in memory in either case.
        written = changed && attrWrite(n);
    }
    if (changed) nodeChanged(node);
    return written;
}

void StorageTree::unreadOpen(long long node) {
    LockGuard lock(lock_);
    if (!lock.held() || !listFind(node)) return;
    // Tells that a file is about to come or go whose delta is not told yet. While the number is
    // above 0 recounts are set aside. Calls add up, so each needs its own unreadClose, on failure
    // too.
    ++edits_[node].open;
}

void StorageTree::unreadClose(long long node) {
    LockGuard lock(lock_);
    if (!lock.held()) return;
    auto e = edits_.find(node);
    // The entry may be gone because the node was deleted meanwhile; the test for 0 keeps the
    // number from wrapping round.
    if (e != edits_.end() && e->second.open) --e->second.open;
}

bool StorageTree::countUnread(const char *dir, bool newsgroup, unsigned long *count) {
    *count = 0;
    std::vector<std::string> files;
    if (!listFiles(dir, &files)) return false;
    // Posters in the killfile are looked for only when it lists any.
    const bool kills = newsgroup && Killfile::count() > 0;
    for (const std::string &f : files) {
        TextFile t;
        // A file that cannot be opened is passed over, not counted, and does not fail the whole
        // count.
        if (MessageFile::fileOpen(&t, f.c_str(), nullptr, TextFile::READ, 0) != DiskFile::OK) continue;
        bool read = true;
        MessageFile::attrRead(&t, MessageFile::ATTR_READ, &read, sizeof read);
        t.close();
        if (read) continue;
        if (kills) {
            MessageFile::Data d;
            // If the author cannot be read, the message stays in the count.
            if (MessageFile::fileData(&d, f.c_str())) {
                const bool killed = Killfile::find(d.author, d.email);
                MessageFile::fileFree(&d);
                if (killed) continue;
            }
        }
        ++*count;
    }
    // Messages may stand as single files or as rows of the group store. Example: file 12 is unread
    // and file 15 read, and the store has unread rows 12 and 20. The files give 1, row 12 is
    // skipped as already listed, row 20 adds 1, and the count is 2.
    if (!newsgroup || !GroupStore::present(dir)) return true;
    // The rows of the group store, less those whose file was counted above.
    std::vector<uint32_t> listed;
    for (const std::string &f : files) {
        const size_t slash = f.rfind('/');
        uint32_t n;
        // Takes the number from the file's own name; files whose names yield none cannot match a
        // row and are left out.
        if (GroupStore::nameNumber(std::string_view(f).substr(slash == std::string::npos ? 0 : slash + 1), &n))
            listed.push_back(n);
    }
    // binary_search below needs the numbers in order, and listFiles gives them in directory order.
    std::sort(listed.begin(), listed.end());
    GroupStore store;
    // Fails the whole count: the files alone would give a number that is too small and would
    // replace a better one.
    if (!store.open(dir, false)) return false;
    const Charset::Id charset = charsetGet(nodeNumber(dir));
    return store.each([&](const GroupStore::Row &row) {
        if (row.read || std::binary_search(listed.begin(), listed.end(), row.number)) return true;
        if (kills) {
            MessageFile::Data d;
            if (GroupStore::rowData(row, charset, &d)) {
                // The result is kept in a variable so that the data can be freed before either way
                // out.
                const bool killed = Killfile::find(d.author, d.email);
                MessageFile::fileFree(&d);
                if (killed) return true;
            }
        }
        ++*count;
        return true;
    });
}

// Reads the state under the lock, counts without it, then takes the lock again to compare and
// store. RECOUNT_ASIDE means that the files are changing and the count should be tried later;
// `patient` also sets aside a node whose last change is too recent.
StorageTree::Recount StorageTree::recount(long long node, bool patient, bool *changed) {
    *changed = false;
    char path[pathSize];
    bool newsgroup;
    uint64_t serial = 0;
    {
        LockGuard lock(lock_);
        if (!lock.held()) return RECOUNT_FAILED;
        Node *n = listFind(node);
        if (!n || !n->holdsMessages) return RECOUNT_FAILED;
        auto e = edits_.find(node);
        if (e != edits_.end()) {
            if (e->second.open) return RECOUNT_ASIDE;
            if (patient && Clock::tickCount() - e->second.lastChange < recountQuiet) return RECOUNT_ASIDE;
            // Without an entry the serial stays 0. The first edit makes it 1, so a change that
            // begins during the walk is noticed then too.
            serial = e->second.serial;
        }
        Text::copy(path, n->path, sizeof path);
        newsgroup = n->type == NODE_GROUP;
    }
    // The walk runs without the lock; the serial tells whether anything
    // changed meanwhile.
    unsigned long count;
    if (!countUnread(path, newsgroup, &count)) return RECOUNT_FAILED;
    bool written = true;
    {
        LockGuard lock(lock_);
        if (!lock.held()) return RECOUNT_FAILED;
        // Looked up again, since the node may have been deleted during the walk and the earlier
        // pointer cannot be trusted.
        Node *n = listFind(node);
        if (!n) return RECOUNT_FAILED;
        auto e = edits_.find(node);
        // An open change or a new serial means the walk may have seen a file whose delta is told
        // separately, and storing the count would reckon it twice. Otherwise the difference goes
        // through unreadShift: 7 counted with 5 held is a delta of 2.
        if (e != edits_.end() && (e->second.open || e->second.serial != serial)) return RECOUNT_ASIDE;
        *changed = unreadShift(n, long(std::min<unsigned long>(count, unreadMax)) - long(n->unread));
        if (*changed) written = attrWrite(n);
    }
    return written ? RECOUNT_DONE : RECOUNT_FAILED;
}

bool StorageTree::nodeUpdate(long long node) {
    bool changed;
    // Counts on the caller's thread without waiting for the files to rest. If they are changing,
    // the node is left to the worker and the result is false.
    const Recount r = recount(node, false, &changed);
    if (changed) nodeChanged(node);
    if (r == RECOUNT_ASIDE) unreadRecountLater(node);
    return r == RECOUNT_DONE;
}

void StorageTree::unreadRecountLater(long long node) {
    {
        LockGuard lock(lock_);
        if (!lock.held() || !listing_) return;
        // A set, so asking several times for one node costs one recount.
        recountDue_.insert(node);
    }
    recounter_.wake();
}

void StorageTree::unreadRecountGroups() {
    // Sets a flag and takes no lock here; the worker turns it into single newsgroups in its next
    // step. Several changes before that step lead to one round.
    recountGroups_ = true;
    recounter_.wake();
}

void StorageTree::unreadVerify(long long node, unsigned long seen) {
    {
        LockGuard lock(lock_);
        if (!lock.held()) return;
        Node *n = listFind(node);
        // `seen` is capped like the stored count, or a folder with more than unreadMax unread
        // messages would differ and be recounted at each reading.
        if (!n || !n->holdsMessages || n->unread == std::min<unsigned long>(seen, unreadMax)) return;
    }
    // On the worker, not the caller's thread: the walk opens every file (a
    // quarter of a second per 10,000), and the reading that asks waits for
    // nothing from it. The worker takes it at once when the files have been
    // left alone a while, else after they rest.
    unreadRecountLater(node);
}

// One recount a step. One set aside waits for the next round, after a pause,
// so that whatever changed the node's files can tell its delta first.
int64_t StorageTree::recountStep() {
    // The result tells the worker when to come back: at once for 0, after a pause for
    // recountRetry, and when woken for Worker::idle.
    long long node = -1;
    {
        LockGuard lock(lock_);
        if (!lock.held() || !listing_) return Worker::idle;
        // Read and cleared in one operation, before the nodes are gathered: a change that comes
        // later sets the flag again and gets its own round.
        if (recountGroups_.exchange(false)) {
            for (const std::unique_ptr<Node> &n : nodes_)
                if (n->type == NODE_GROUP) recountDue_.insert(n->inode);
        }
        if (recountDue_.empty()) {
            if (recountWait_.empty()) return Worker::idle;
            // The nodes set aside become the next round, but only after the pause and once the
            // others are done. Without the pause a node with an open change would be tried over
            // and over.
            recountDue_.swap(recountWait_);
            return recountRetry;
        }
        node = *recountDue_.begin();
        // Taken out before the count, so a request that arrives during the walk enters the node
        // again and is not lost.
        recountDue_.erase(recountDue_.begin());
    }
    bool changed;
    const Recount r = recount(node, true, &changed);
    if (changed) nodeChanged(node);
    if (r == RECOUNT_ASIDE) {
        LockGuard lock(lock_);
        // Into the waiting set and not back into recountDue_, where the same node could be picked
        // again at once.
        if (lock.held() && listing_) recountWait_.insert(node);
    }
    return 0;
}

// ---- names -----------------------------------------------------------------

bool StorageTree::folderNameCheck(const char *name) {
    if (!name) return false;
    size_t n = strlen(name);
    // nameMax is the longest name allowed, and an empty name would stand for the parent directory.
    if (n < 1 || n > nameMax) return false;
    // "." and ".." pass the character rule but name the directory itself and its
    // parent: a folder of that name would trash the store when created.
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (!folderNameChar(name[i])) return false;
    return true;
}

// Plain ASCII from a fixed list. '/' is not in it, so a checked name is a single path element;
// bytes of accented letters are refused as well.
bool StorageTree::folderNameChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    static const char allowed[] = " \"!#$&'(),-.;<>@[]_{}~";
    // strchr also finds the terminating zero, so without the first test the zero character would
    // count as allowed.
    return c && strchr(allowed, c);
}

// A server's name is also the name of its directory, hence the folder rule; the host name has its
// own check.
bool StorageTree::serverNameCheck(const char *name) { return folderNameCheck(name); }

bool StorageTree::groupNameCheck(const char *name) { return name && Addresses::isNewsgroup(name); }

bool StorageTree::serverHostnameCheck(const char *name) { return HostName::serverCheck(name); }

bool StorageTree::serverIsDuplicate(const char *name) {
    if (!name) return false;
    LockGuard lock(lock_);
    if (!lock.held() || !listing_) return false;
    for (const std::unique_ptr<Node> &n : nodes_) {
        // Letter case counts: "News" and "news" are two servers here.
        if (n->type == NODE_SERVER && strcmp(n->name, name) == 0) return true;
    }
    return false;
}

bool StorageTree::folderIsDuplicate(const char *name, long long parent) {
    if (!name) return false;
    LockGuard lock(lock_);
    if (!lock.held() || !listing_) return false;
    if (parent != -1 && !listFind(parent)) return false;
    for (const std::unique_ptr<Node> &n : nodes_) {
        // Only folders with the same parent are compared, so one name may be used under different
        // parents.
        if (n->type == NODE_FOLDER && n->parent == parent && strcmp(n->name, name) == 0) return true;
    }
    return false;
}

// ---- message files ---------------------------------------------------------

namespace {
// Only a directory holding some four billion names could get here.
void noFreeName(const char *group, const char *dir) {
    Alert::display(VM_TR_NOOP("Alert", "No free message file name is left in %s.\n\nPath: %s\n"), group, dir);
}
} // namespace

bool StorageTree::messageCreate(TextFile *file) {
    // The same path serves each message, so a message has to be taken away by messageMove before
    // the next one is created.
    const std::string path = StoragePaths::pathMessageTemp();
    DiskFile::Error e = MessageFile::fileCreate(file, path.c_str(), 2048);
    if (e != DiskFile::OK) {
        StorageFiles::alert("Couldn't create message file", path.c_str(), e);
        return false;
    }
    return true;
}

bool StorageTree::messageMove(long long node, bool read) {
    const std::string from = StoragePaths::pathMessageTemp();
    std::string to;
    long long fileNode = -1;
    {
        LockGuard lock(lock_);
        if (!lock.held()) return false;
        Node *n = listFind(node);
        // Newsgroups and sub-folders have a parent; servers, fixed folders and the user's top
        // folders do not and are refused.
        if (!n || n->parent == -1) return false;
        std::string name;
        unsigned long counter = n->group.nextFile;
        // Done under the lock along with the move, so two calls cannot settle on the same free
        // name.
        if (!MessageFile::filenameResolve(n->path, MessageFile::modeDownload, &counter, &name)) {
            noFreeName(n->name, n->path);
            return false;
        }
        // Kept even if the move below fails, which merely leaves a number unused. The new value is
        // in memory only until the attributes are next written.
        n->group.nextFile = uint32_t(counter);
        to = StoragePaths::join(n->path, name);
        if (!StoragePaths::fits(to)) {
            StorageFiles::alert("Couldn't move message file", to.substr(0, pathSize - 1).c_str(),
                                DiskFile::PATH_INVALID);
            return false;
        }
        struct stat st;
        // Read before the move, while the file still stands under its old path; the index is told
        // this number along with both paths. -1 if the file cannot be looked up.
        if (::stat(from.c_str(), &st) == 0) fileNode = (long long)st.st_ino;
        DiskFile::Error e = StorageFiles::fileMove(from.c_str(), to.c_str());
        if (e != DiskFile::OK) {
            StorageFiles::alert("Couldn't move message file", to.c_str(), e);
            return false;
        }
        if (!read) unreadShift(n, 1);
    }
    // After the lock is released, so that neither the index nor the listener holds up other users
    // of the tree.
    MessageFile::indexMoved(from.c_str(), to.c_str(), fileNode);
    nodeChanged(node);
    return true;
}

const char *StorageTree::storeErrorStr(DiskFile::Error error) {
    // In the store this error means that the numbered names have run out, so it gets its own
    // words; the rest keep the general ones.
    return error == DiskFile::TOO_MANY_FILES ? "no free message file name is left in the newsgroup"
                                             : DiskFile::errorStr(error);
}

bool StorageTree::messageStore(long long node, std::string_view text, HeaderBlock *header, MessageType type, bool read,
                               MessageFile::NewFile *out, DiskFile::Error *error) {
    MessageFile::NewRecord record;
    if (!MessageFile::recordMake(header, type, read, &record)) {
        // A caller that passes `error` gets the reason and no alert; one that passes null has the
        // alert shown.
        if (error) *error = DiskFile::WRITE_FAILED;
        else StorageFiles::alert("Couldn't create message file", "", DiskFile::WRITE_FAILED);
        return false;
    }
    return messageStore(node, text, record, read, out, error, true);
}

bool StorageTree::messageStore(long long node, std::string_view text, const MessageFile::NewRecord &record, bool read,
                               MessageFile::NewFile *out, DiskFile::Error *error, bool notify) {
    if (error) *error = DiskFile::OK;
    // Copies, because the file is written without the lock and the node may be renamed or removed
    // by then.
    char dir[pathSize], name[pathSize];
    unsigned long counter;
    {
        LockGuard lock(lock_);
        if (!lock.held()) return false;
        Node *n = listFind(node);
        if (!n || n->parent == -1) {
            if (error) *error = DiskFile::NOT_FOUND;
            return false;
        }
        Text::copy(dir, n->path, sizeof dir);
        Text::copy(name, n->name, sizeof name);
        counter = n->group.nextFile;
        // Marked before the file exists, so that a recount cannot find the new message and have it
        // counted a second time by the delta below.
        if (!read) unreadOpen(node);
    }
    // Written without the lock: the interface reads the tree meanwhile, and the
    // exclusive create keeps any other writer off the name.
    DiskFile::Error e = MessageFile::fileWriteNew(dir, MessageFile::modeDownload, &counter, text, record, out);
    if (e != DiskFile::OK) {
        // A failed write has no delta to tell, but the mark must still go, or recounts of this
        // node would be set aside for good.
        if (!read) unreadClose(node);
        if (error) *error = e;
        else if (e == DiskFile::TOO_MANY_FILES) noFreeName(name, dir);
        else StorageFiles::alert("Couldn't create message file", dir, e);
        return false;
    }
    {
        LockGuard lock(lock_);
        // The file is written by now, so the result stays true whatever happens to the counts.
        if (!lock.held()) return true;
        Node *n = listFind(node);
        if (n) {
            n->group.nextFile = uint32_t(counter);
            // The delta comes before unreadClose: when the mark goes, the serial has already
            // moved, and a recount that was walking meanwhile sees it.
            if (!read) unreadShift(n, 1);
        }
        if (!read) unreadClose(node);
    }
    if (notify) nodeChanged(node);
    return true;
}

bool StorageTree::messageSent(const char *path) {
    bool read = true;
    // Whether the file is read is asked first, since its old path is gone after the move and the
    // answer decides whether the two counts change.
    if (!path || !MessageFile::fileIsRead(path, &read)) {
        StorageFiles::alert("Couldn't move sent message file", path ? path : "", DiskFile::READ_FAILED);
        return false;
    }
    const std::string sent = StoragePaths::pathSent();
    std::string name = leafOf(path);
    unsigned long counter = 0;
    if (!MessageFile::filenameResolve(sent.c_str(), MessageFile::modeLocal, &counter, &name)) {
        Alert::display(VM_TR_NOOP("Alert",
                                  "Could not move message file to 'Sent Messages' because it contains too many files!  "
                                  "Clean out the folder before sending any more messages."));
        return false;
    }
    struct stat st;
    // Taken before the move for the index, as in messageMove.
    long long fileNode = ::stat(path, &st) == 0 ? (long long)st.st_ino : -1;
    long long outbox = -1, sentNode = -1;
    if (!read) {
        folderFixedNode(FIXED_OUTBOX, &outbox);
        folderFixedNode(FIXED_SENT, &sentNode);
        // Both folders are marked before the file moves, since it leaves one and enters the other
        // before either delta is told. A folder that was not found is -1, which the calls below
        // pass over.
        unreadOpen(outbox);
        unreadOpen(sentNode);
    }
    const std::string to = StoragePaths::join(sent, name);
    // A path that is too long is not tried at all; it goes through the common end below, which
    // removes the marks and shows the alert.
    DiskFile::Error e = StoragePaths::fits(to) ? StorageFiles::fileMove(path, to.c_str()) : DiskFile::PATH_INVALID;
    if (e == DiskFile::OK) {
        MessageFile::indexMoved(path, to.c_str(), fileNode);
        if (!read && unreadAdd(outbox, -1)) unreadAdd(sentNode, 1);
    }
    if (!read) {
        unreadClose(outbox);
        unreadClose(sentNode);
    }
    if (e != DiskFile::OK) {
        StorageFiles::alert("Couldn't move sent message file", path, e);
        return false;
    }
    return true;
}

unsigned long StorageTree::serverUploadCount(long long server) {
    {
        LockGuard lock(lock_);
        Node *s = lock.held() ? listFind(server) : nullptr;
        // The lock covers only this check, so the Outbox files are opened without holding up other
        // users of the tree.
        if (!s || s->type != NODE_SERVER) return 0;
    }
    std::vector<std::string> files;
    if (!listFiles(StoragePaths::pathOutbox().c_str(), &files)) return 0;
    unsigned long count = 0;
    for (const std::string &f : files) {
        TextFile t;
        if (MessageFile::fileOpen(&t, f.c_str(), nullptr, TextFile::READ, 0) != DiskFile::OK) continue;
        int64_t post = -1;
        // Each Outbox file carries the node number of the server it is to be posted to. A file
        // without a readable number is not counted.
        if (MessageFile::attrRead(&t, MessageFile::ATTR_POSTSERVER, &post, sizeof post) && post == server) ++count;
        t.close();
    }
    return count;
}

// ---- notification ----------------------------------------------------------

bool StorageTree::nodeChangedRegister(NodeChangedFunc function) {
    return hookRegister(lock_, changedFunction_, function);
}

bool StorageTree::nodeChangedUnregister(NodeChangedFunc function) {
    return hookUnregister(lock_, changedFunction_, function);
}

void StorageTree::nodeChanged(long long node) {
    NodeChangedFunc function;
    Node copy;
    {
        LockGuard lock(lock_);
        if (!lock.held()) return;
        // Function and node are copied together under the lock and used without it, so the
        // function may call back into the tree. Nothing is told when no function is registered or
        // the node has gone.
        function = changedFunction_;
        Node *n = listFind(node);
        if (!function || !n) return;
        copy = *n;
    }
    function(&copy);
}
