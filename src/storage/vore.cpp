/*
 * Keeps a tree of servers, newsgroups and folders that mirrors directories on disk, each node
 * numbered by the inode of its directory. start puts the three fixed folders into list_;
 * iterateFolders then spawns a thread that walks the server and saved-folder directories and adds
 * what it finds. lock_ guards the list and its nodes, so lookups hand out copies, and raw node
 * pointers hold only while it is held. Changes reach the disk as directory attributes plus a
 * settings file per server. Unread changes are reported through one registered function, called
 * after the changing method has left its locked section.
 */
#include "storage/vore.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/alert.h"
#include "base/hostname.h"
#include "base/str.h"
#include "base/thread.h"
#include "base/timebase.h"
#include "files/diskfile.h"
#include "platform/looper.h"
#include "storage/barnfile.h"
#include "storage/barninfo.h"
#include "storage/vmsg.h"

VORE vore;
// Device number of the volume holding the store, -1 until volumeGet has run and again after stop.
// Inode numbers are unique only within one volume, so folderIsFixed checks it before trusting a
// number.
long long devStorage = -1;

namespace {
// Hook table, kept as a bare pointer: the caller's table must outlive its use here. The table and
// each hook may be null, so both are tested before a call.
const VORE::MAINTENANCE *maintenance = nullptr;

// Directory attributes of a node, in the order they are read and written.
enum ATTRFIELD { FIELD_EXPANDED, FIELD_UNREAD, FIELD_DOWNLOAD, FIELD_NEXTFILE, FIELD_FIRST, FIELD_LAST, FIELD_CHARSET };
// Single bits, so that one attribute can belong to several kinds of node: unread is kept for user
// folders, fixed folders and groups, 1 | 2 | 4 = 7.
enum : uint32_t { KIND_USER = 1, KIND_FIXED = 2, KIND_GROUP = 4, KIND_SERVER = 8 };
// One stored attribute. The size must equal the width of the member that fieldOf returns for the
// field, because attrWrite hands that member's address and this size straight to the disk call.
struct DIRATTR {
    const char *name;
    uint32_t type;
    uint32_t size;
    ATTRFIELD field;
    uint32_t kinds;
};
const DIRATTR dirAttrs[] = {
    {"VELLOMARK:expanded", fourcc("BOOL"), 1, FIELD_EXPANDED, KIND_USER | KIND_SERVER},
    {"VELLOMARK:unread", fourcc("ULNG"), 4, FIELD_UNREAD, KIND_USER | KIND_FIXED | KIND_GROUP},
    {"VELLOMARK:download", fourcc("LONG"), 4, FIELD_DOWNLOAD, KIND_GROUP},
    {"VELLOMARK:nextfile", fourcc("ULNG"), 4, FIELD_NEXTFILE, KIND_GROUP},
    {"VELLOMARK:indexfirst", fourcc("ULNG"), 4, FIELD_FIRST, KIND_GROUP},
    {"VELLOMARK:indexlast", fourcc("ULNG"), 4, FIELD_LAST, KIND_GROUP},
    {"VELLOMARK:charset", fourcc("ULNG"), 4, FIELD_CHARSET, KIND_GROUP},
};

// Fixed folders have a bit of their own, which is how their expanded state stays out of the
// attributes. A type outside the three yields 0, which matches no table entry.
uint32_t kindOf(const VORE::NODE *n) {
    switch (n->type) {
    case NODE_SERVER: return KIND_SERVER;
    case NODE_GROUP: return KIND_GROUP;
    case NODE_FOLDER: return n->folder.fixed > 0 ? KIND_FIXED : KIND_USER;
    }
    return 0;
}

// Address of the member an attribute is loaded into or stored from. The group members mean
// something for groups only, so callers first filter the table by kindOf.
void *fieldOf(VORE::NODE *n, ATTRFIELD f) {
    switch (f) {
    case FIELD_EXPANDED: return &n->expanded;
    case FIELD_UNREAD: return &n->unread;
    case FIELD_DOWNLOAD: return &n->group.download;
    case FIELD_NEXTFILE: return &n->group.nextFile;
    case FIELD_FIRST: return &n->group.indexFirst;
    case FIELD_LAST: return &n->group.indexLast;
    case FIELD_CHARSET: return &n->group.charset;
    }
    return nullptr;
}

// Order of list_. The array passes pointers to its slots, hence the double indirection. The
// numbers are compared, not subtracted, since a 64-bit difference need not fit the int result.
int compareNode(const void *a, const void *b) {
    const VORE::NODE *x = *(const VORE::NODE *const *)a;
    const VORE::NODE *y = *(const VORE::NODE *const *)b;
    return x->node < y->node ? -1 : x->node > y->node ? 1 : 0;
}

// Used for the temporary arrays of serverNext and groupNext. list_ itself must never be sorted
// with it, as listIndex searches by node number.
int compareName(const void *a, const void *b) {
    const VORE::NODE *x = *(const VORE::NODE *const *)a;
    const VORE::NODE *y = *(const VORE::NODE *const *)b;
    return STR::cmp(x->name, y->name, false);
}

// The last component, as a pointer into path and not a copy: "/a/b" gives "b", and a path without
// a slash gives itself.
const char *leafOf(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool sameServer(const VORE::SERVERPART &a, const VORE::SERVERPART &b) {
    return strcmp(a.host, b.host) == 0 && a.port == b.port && a.timeout == b.timeout &&
           strcmp(a.postName, b.postName) == 0 && strcmp(a.postMail, b.postMail) == 0 &&
           strcmp(a.postOrg, b.postOrg) == 0 && a.login == b.login && strcmp(a.username, b.username) == 0 &&
           strcmp(a.password, b.password) == 0;
}

bool sameGroup(const VORE::GROUPPART &a, const VORE::GROUPPART &b) {
    return a.download == b.download && a.indexFirst == b.indexFirst && a.indexLast == b.indexLast &&
           a.nextFile == b.nextFile && a.charset == b.charset;
}

// Copies the text fields of a server part, cut to their sizes and terminated,
// so that a caller's record without terminators cannot overrun ours.
void copyServer(VORE::SERVERPART *to, const VORE::SERVERPART &from) {
    STR::copy(to->host, std::string_view(from.host, strnlen(from.host, sizeof from.host)), sizeof to->host);
    to->port = from.port;
    to->timeout = from.timeout;
    STR::copy(to->postName, std::string_view(from.postName, strnlen(from.postName, sizeof from.postName)),
              sizeof to->postName);
    STR::copy(to->postMail, std::string_view(from.postMail, strnlen(from.postMail, sizeof from.postMail)),
              sizeof to->postMail);
    STR::copy(to->postOrg, std::string_view(from.postOrg, strnlen(from.postOrg, sizeof from.postOrg)),
              sizeof to->postOrg);
    to->login = from.login;
    STR::copy(to->username, std::string_view(from.username, strnlen(from.username, sizeof from.username)),
              sizeof to->username);
    STR::copy(to->password, std::string_view(from.password, strnlen(from.password, sizeof from.password)),
              sizeof to->password);
}

// lstat does not follow links, so a symbolic link to a directory is refused. The walk therefore
// cannot be led out of the store or round in a loop by one.
bool isDirectory(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular files of a directory (not its sub-directories), in directory order.
bool listFiles(const char *dir, std::vector<std::string> *files) {
    files->clear();
    DIR *d = opendir(dir);
    // A directory that cannot be opened is told apart from an empty one: countUnread then fails
    // instead of reporting zero.
    if (!d) return false;
    while (struct dirent *e = readdir(d)) {
        // Skips exactly "." and ".."; other names that begin with a dot are kept.
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        std::string path = STR::pathJoin(dir, e->d_name);
        if (e->d_type == DT_REG) {
            files->push_back(std::move(path));
        } else if (e->d_type == DT_UNKNOWN) {
            // Some file systems do not report the type with the entry, so the file itself is
            // asked.
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files->push_back(std::move(path));
        }
    }
    closedir(d);
    return true;
}
} // namespace

void VORE::maintenanceSet(const MAINTENANCE *m) { maintenance = m; }

VORE::VORE() = default;

VORE::~VORE() {
    if (list_) {
        for (unsigned long i = 0; i < list_->Count(); ++i) delete (NODE *)list_->ItemAt(i);
        delete list_;
        list_ = nullptr;
    }
}

// ---- life cycle ------------------------------------------------------------

bool VORE::start() {
    CRITLOCK lock(lock_);
    if (!lock.held()) return false;
    final_ = false;
    started_ = false;
    VMSG::htmlPathProc(&BARNINFO::pathHTML);
    // A second start without a stop in between lets the old tree go first. The array holds untyped
    // pointers, so each node is deleted here under its own type.
    if (list_) {
        for (unsigned long i = 0; i < list_->Count(); ++i) delete (NODE *)list_->ItemAt(i);
        delete list_;
    }
    list_ = new (std::nothrow) ArrayList(100);
    if (!list_) return false;
    if (!BARNFILE::storageCreate()) return false;
    if (!volumeGet()) return false;

    struct FIXED {
        char *(*path)(char *, unsigned long);
        FIXEDFOLDER fixed;
        SORTCLASS sort;
    };
    const FIXED fixedFolders[] = {
        {&BARNINFO::pathDrafts, FIXED_DRAFTS, SORT_DRAFTS},
        {&BARNINFO::pathOutbox, FIXED_OUTBOX, SORT_OUTBOX},
        {&BARNINFO::pathSent, FIXED_SENT, SORT_SENT},
    };
    // A fixed folder that cannot be read is left out and start goes on. folderFixedNode then
    // answers false and -1 for it.
    for (const FIXED &f : fixedFolders) {
        char path[pathSize];
        f.path(path, sizeof path);
        NODE *n = new (std::nothrow) NODE;
        if (!n) continue;
        // The list owns the node only once listAdd has returned true; after any failure it is
        // still ours to delete.
        if (!listNodeRead(n, path, NODE_FOLDER, f.fixed, f.sort) || !listAdd(n)) delete n;
    }

    // Runs after the fixed folders are in the list and with lock_ held. When the hook fails,
    // started_ stays false.
    if (maintenance && maintenance->start && !maintenance->start()) return false;
    started_ = true;
    // Any function registered before start is dropped, so callers register for unread changes
    // afterwards.
    unreadFunction_ = nullptr;
    return started_;
}

void VORE::stop() {
    CRITLOCK lock(lock_);
    // The hook is called while the nodes still exist; they are deleted only after it returns.
    if (maintenance && maintenance->stop) maintenance->stop();
    if (list_) {
        for (unsigned long i = 0; i < list_->Count(); ++i) delete (NODE *)list_->ItemAt(i);
        delete list_;
        list_ = nullptr;
    }
    devStorage = -1;
    final_ = false;
    started_ = false;
}

bool VORE::final() {
    CRITLOCK lock(lock_);
    return final_;
}

bool VORE::started() {
    CRITLOCK lock(lock_);
    return started_;
}

bool VORE::volumeGet() {
    char root[pathSize];
    BARNINFO::pathRoot(root, sizeof root);
    struct stat st;
    if (::stat(root, &st) != 0) return false;
    devStorage = (long long)st.st_dev;
    return true;
}

void VORE::iterateMain(NODEFUNC function) {
    if (!function) return;
    CRITLOCK lock(lock_);
    if (!lock.held() || !list_) return;
    // One pass per depth, so a parent is reported before anything below it, although the list
    // itself is in node number order. The user's own folders are left out.
    for (uint32_t level = 0; level <= levelMax; ++level) {
        // list_ and the count are read afresh on each turn, because the function runs on this
        // thread with the lock held and may remove nodes or even stop the store.
        for (unsigned long i = 0; list_ && i < list_->Count(); ++i) {
            NODE *n = (NODE *)list_->ItemAt(i);
            if (n->level != level || folderStorage(n)) continue;
            // A copy, so that the function may change the tree through VORE.
            NODE copy = *n;
            if (!function(&copy)) break;
        }
    }
}

void VORE::iterateFolders(NODEFUNC function, DONEFUNC done) {
    {
        CRITLOCK lock(lock_);
        // A repeated call returns here without replacing the functions of the first one. They are
        // stored before the thread is spawned, since the thread reads them.
        if (!lock.held() || discovery_) return;
        discovery_ = true;
        nodeFunction_ = function;
        doneFunction_ = done;
    }
    if (!THREAD::spawn(&VORE::folderFind, "FolderFind", this, 20000, 10)) {
        CRITLOCK lock(lock_);
        nodeFunction_ = nullptr;
        doneFunction_ = nullptr;
        // Without a thread nobody else would set this, and a caller polling final() would wait for
        // ever.
        final_ = true;
    }
}

// Thread entry, with the VORE object as its data. Servers come first and ignore the run flag; the
// saved folders are given up as soon as the thread is told to end.
int32_t VORE::folderFind(void *data) {
    VORE *v = static_cast<VORE *>(data);
    char path[pathSize];
    // Servers and their newsgroups are read whatever the run flag says: without
    // them nothing can be downloaded.
    v->walk(BARNINFO::pathServers(path, sizeof path), NODE_SERVER, SORT_SERVER, -1, false);
    v->walk(BARNINFO::pathSaved(path, sizeof path), NODE_FOLDER, SORT_FOLDER, -1, true);
    DONEFUNC done;
    {
        CRITLOCK lock(v->lock_);
        done = v->doneFunction_;
    }
    // Called without the lock and before final_ is set, so final() still answers false inside the
    // done function. A thread told to end skips it.
    if (done && THREAD::running()) done();
    CRITLOCK lock(v->lock_);
    v->nodeFunction_ = nullptr;
    v->doneFunction_ = nullptr;
    v->final_ = true;
    return 0;
}

// Loads the sub-directories of dir as nodes of the kind, and theirs below them.
// False ends the walk of every directory above too.
bool VORE::walk(const char *dir, NODETYPE type, SORTCLASS sortClass, long long parent, bool checkRun) {
    // The names are collected and the directory closed before any is visited. The recursion thus
    // holds no directory open per level, and changes made by the callback do not disturb a listing
    // in progress.
    std::vector<std::string> dirs;
    {
        DIR *d = opendir(dir);
        // A directory that cannot be opened counts as having nothing below it; its neighbours are
        // still walked.
        if (!d) return true;
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
            // Entries of unknown type are kept for now; isDirectory settles them below.
            if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
            if (!BARNINFO::pathFits(dir, e->d_name)) continue;
            dirs.push_back(STR::pathJoin(dir, e->d_name));
        }
        closedir(d);
    }
    for (const std::string &path : dirs) {
        if (checkRun && !THREAD::running()) return false;
        if (!isDirectory(path.c_str())) continue;
        NODE *n = new (std::nothrow) NODE;
        if (!n) return false;
        // A directory with an unfit name or unreadable data is skipped along with all below it,
        // while the walk goes on with the next.
        if (!listNodeRead(n, path.c_str(), type, FIXED_NONE, sortClass)) {
            delete n;
            continue;
        }
        // Must come after listNodeRead, which resets the parent to -1, and before listAdd, which
        // works out the level from it.
        n->parent = parent;
        NODE copy;
        NODEFUNC function;
        {
            CRITLOCK lock(lock_);
            if (!lock.held()) {
                delete n;
                return false;
            }
            function = nodeFunction_;
            if (!listAdd(n)) {
                delete n;
                return false;
            }
            // Copied while locked: once the lock is released another thread may delete the node,
            // so the callback and the recursion use only the copy.
            copy = *n;
        }
        if (function) function(&copy);
        bool ok = true;
        // Below a server come groups and nothing further, whereas folders nest to any depth
        // through this same call.
        if (type == NODE_SERVER)
            ok = walk(copy.path, NODE_GROUP, SORT_GROUP, copy.node, checkRun);
        else if (type == NODE_FOLDER)
            ok = walk(copy.path, NODE_FOLDER, SORT_SUBFOLDER, copy.node, checkRun);
        if (!ok) return false;
    }
    return true;
}

bool VORE::listNodeRead(NODE *n, const char *path, NODETYPE type, FIXEDFOLDER fixed, SORTCLASS sortClass) {
    const char *name = leafOf(path);
    bool nameOK = type == NODE_GROUP ? groupNameCheck(name) : folderNameCheck(name);
    // The path must leave a byte for its terminator, so a length equal to pathSize is already too
    // long.
    if (!nameOK || strlen(path) >= pathSize) return false;
    listNodeClear(n, type);
    n->sortClass = sortClass;
    // Has to precede attrRead: kindOf looks at folder.fixed to choose which attributes apply.
    // Fixed folders have no stored expanded state, so it is set here.
    if (fixed > 0) {
        n->expanded = false;
        n->folder.fixed = fixed;
    }
    STR::copy(n->path, path, sizeof n->path);
    STR::copy(n->name, name, sizeof n->name);
    n->node = nodeNumber(path);
    if (n->node == -1) return false;
    if (!attrRead(n)) return false;
    // The stored number may be one this program does not know, so it is mapped to a valid
    // character set before use.
    if (type == NODE_GROUP) n->group.charset = IMsg::CharsetMakeValid(n->group.charset);
    if (type == NODE_SERVER && !serverRead(n)) return false;
    return true;
}

// Overlays the stored attributes on the defaults from listNodeClear. A missing attribute leaves
// its default, but any other read error fails the node.
bool VORE::attrRead(NODE *n) {
    DISKFILE dir;
    if (dir.open(n->path, DISKFILE::READ_ONLY) != DISKFILE::OK) return false;
    uint32_t kind = kindOf(n);
    for (const DIRATTR &a : dirAttrs) {
        if (!(a.kinds & kind)) continue;
        // Larger than any attribute in the table, so that an oversized one shows. A stored value
        // of 8 bytes gives a count of 8 where 4 is expected and is dropped; a 4-byte buffer could
        // have hidden the difference.
        unsigned char value[8] = {};
        uint64_t count = 0;
        DISKFILE::ERROR e = dir.attrRead(a.name, a.type, 0, value, sizeof value, &count);
        if (e == DISKFILE::ATTR_NOT_FOUND) continue;
        if (e != DISKFILE::OK) return false;
        // A value of the wrong size was not written by us; the default stands.
        if (count != a.size) continue;
        if (a.field == FIELD_EXPANDED) {
            n->expanded = value[0] != 0;
            continue;
        }
        uint32_t v;
        // memcpy because the byte buffer need not be aligned for a 32-bit read. The bytes are in
        // the machine's own order, just as attrWrite stores them.
        memcpy(&v, value, 4);
        if (a.field == FIELD_UNREAD && v > unreadMax) v = unreadMax;
        memcpy(fieldOf(n, a.field), &v, 4);
    }
    return true;
}

bool VORE::attrWrite(const NODE *node) {
    // fieldOf needs a node it may point into for writing, hence a copy of the const one.
    NODE n = *node;
    DISKFILE dir;
    DISKFILE::ERROR e = dir.open(n.path, DISKFILE::READ_ONLY);
    uint32_t kind = kindOf(&n);
    for (const DIRATTR &a : dirAttrs) {
        // The first error ends the loop and is the one shown. A failed open arrives here too, so
        // both share the alert below; attributes written before the error stay written.
        if (e != DISKFILE::OK) break;
        if (!(a.kinds & kind)) continue;
        uint64_t count = 0;
        e = dir.attrWrite(a.name, a.type, 0, fieldOf(&n, a.field), a.size, &count);
    }
    if (e != DISKFILE::OK) {
        BARNFILE::alert("Couldn't write folder attribute data", n.path, e);
        return false;
    }
    return true;
}

bool VORE::serverRead(NODE *n) {
    // The server section is bound to one record at a time: under the lock.
    CRITLOCK lock(lock_);
    if (!lock.held()) return false;
    char path[pathSize];
    BARNINFO::pathServerINI(path, n->name, sizeof path);
    // The settings engine resets port and timeout first and turns a login
    // without user name or password off.
    return SETTINGS::serverRead(&n->server, path) == DISKFILE::OK;
}

bool VORE::serverWrite(NODE *n, bool fresh) {
    CRITLOCK lock(lock_);
    if (!lock.held()) return false;
    char path[pathSize];
    BARNINFO::pathServerINI(path, n->name, sizeof path);
    DISKFILE::ERROR e = fresh ? SETTINGS::serverWriteDefault(&n->server, path)
                              : SETTINGS::serverWrite(&n->server, path);
    return e == DISKFILE::OK;
}

bool VORE::listAdd(NODE *n) {
    // Callers such as nodeCreate already hold this lock, so it has to remain one that the same
    // thread can take again.
    CRITLOCK lock(lock_);
    if (!lock.held() || !list_) return false;
    uint32_t level = 0;
    // Counts the ancestors present in the list. For a group the loop finds its server, moves on to
    // that one's parent of -1 and ends with level 1; a top-level node gets 0. The bound also ends
    // the loop should the parent links form a ring.
    for (long long p = n->parent; p != -1 && level < levelMax; ++level) {
        NODE *up = listFind(p);
        if (!up) break;
        p = up->parent;
    }
    n->level = level;
    return list_->AddSort(n, compareNode, true) >= 0;
}

// Binary-style lookup with a throwaway key of which only the number is compared. It depends on
// list_ being in compareNode order, so a node's number must not change while it is listed.
long VORE::listIndex(long long node) {
    if (!list_) return -1;
    NODE key;
    key.node = node;
    return list_->Find(&key, compareNode);
}

// The pointer belongs to the list and is good only while the caller holds lock_ and removes
// nothing.
VORE::NODE *VORE::listFind(long long node) {
    long i = listIndex(node);
    return i < 0 ? nullptr : (NODE *)list_->ItemAt((unsigned long)i);
}

// Removes and frees a node with everything below it, deepest first. The test against its own
// number keeps a node naming itself as parent from recursing without end.
void VORE::listRemove(long long node) {
    if (!list_) return;
    for (unsigned long i = 0; i < list_->Count();) {
        NODE *c = (NODE *)list_->ItemAt(i);
        if (c->parent == node && c->node != node) {
            listRemove(c->node);
            i = 0; // the list has changed under us
            continue;
        }
        ++i;
    }
    // Looked up only now, as removing the children has shifted the positions.
    long i = listIndex(node);
    if (i < 0) return;
    NODE *n = (NODE *)list_->ItemAt((unsigned long)i);
    list_->Delete((unsigned long)i);
    delete n;
}

void VORE::listNodeClear(NODE *n, NODETYPE type) {
    // Clears counters and text in one go, which is allowed only while NODE stays plain data: a
    // std::string member would be destroyed by it. The numbers are then set to -1, the mark for
    // none.
    memset(n, 0, sizeof *n);
    n->node = -1;
    n->parent = -1;
    n->type = type;
    switch (type) {
    case NODE_SERVER:
        n->expanded = true;
        n->holdsMessages = false;
        n->sortClass = SORT_SERVER;
        n->server.port = 119;
        n->server.timeout = 120000000;
        break;
    case NODE_GROUP:
        n->expanded = false;
        n->holdsMessages = true;
        n->sortClass = SORT_GROUP;
        n->group.download = GROUPDOWNLOAD(BARNINFO::downloadGet());
        n->group.charset = BARNINFO::charsetGet();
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

bool VORE::nodeRead(NODE *out, long long node) {
    CRITLOCK lock(lock_);
    if (!lock.held() || !out) return false;
    NODE *n = listFind(node);
    if (!n) return false;
    *out = *n;
    return true;
}

// Enumerates by position in name order: callers count index up from 0 until false. The array is
// built anew for each call and borrows its pointers, so adding or removing a server between calls
// shifts the positions.
bool VORE::serverNext(NODE *out, unsigned long index) {
    CRITLOCK lock(lock_);
    if (!lock.held() || !list_ || !out) return false;
    ArrayList servers(50);
    for (unsigned long i = 0; i < list_->Count(); ++i) {
        NODE *n = (NODE *)list_->ItemAt(i);
        if (n->type == NODE_SERVER) servers.AddTail(n);
    }
    servers.Sort(compareName);
    NODE *n = (NODE *)servers.ItemAt(index);
    if (!n) return false;
    *out = *n;
    return true;
}

bool VORE::groupNext(long long server, NODE *out, unsigned long index) {
    CRITLOCK lock(lock_);
    if (!lock.held() || !list_ || !out) return false;
    NODE *s = listFind(server);
    // An unknown number, or that of a folder or group, gives the same false as an index past the
    // last group.
    if (!s || s->type != NODE_SERVER) return false;
    ArrayList groups(50);
    for (unsigned long i = 0; i < list_->Count(); ++i) {
        NODE *n = (NODE *)list_->ItemAt(i);
        if (n->type == NODE_GROUP && n->parent == server) groups.AddTail(n);
    }
    groups.Sort(compareName);
    NODE *n = (NODE *)groups.ItemAt(index);
    if (!n) return false;
    *out = *n;
    return true;
}

bool VORE::groupRead(long long server, NODE *out, const char *name) {
    CRITLOCK lock(lock_);
    if (!lock.held() || !list_ || !out || !name) return false;
    for (unsigned long i = 0; i < list_->Count(); ++i) {
        NODE *n = (NODE *)list_->ItemAt(i);
        if (n->type == NODE_GROUP && n->parent == server && strcmp(n->name, name) == 0) {
            *out = *n;
            return true;
        }
    }
    return false;
}

// False means there is no such server, which is different from true with a count of 0. On false
// the caller's count is left untouched.
bool VORE::groupCount(long long server, unsigned long *count) {
    CRITLOCK lock(lock_);
    if (!lock.held() || !list_) return false;
    NODE *s = listFind(server);
    if (!s || s->type != NODE_SERVER) return false;
    unsigned long c = 0;
    for (unsigned long i = 0; i < list_->Count(); ++i) {
        NODE *n = (NODE *)list_->ItemAt(i);
        if (n->type == NODE_GROUP && n->parent == server) ++c;
    }
    if (count) *count = c;
    return true;
}

bool VORE::folderFixedNode(FIXEDFOLDER fixed, long long *node) {
    // Set first so that every failing path leaves -1, which callers can pass on: nodeUnreadCount
    // finds no node under it and does nothing.
    if (node) *node = -1;
    if (fixed <= 0) return false;
    CRITLOCK lock(lock_);
    if (!lock.held() || !list_) return false;
    for (unsigned long i = 0; i < list_->Count(); ++i) {
        NODE *n = (NODE *)list_->ItemAt(i);
        if (n->type == NODE_FOLDER && n->folder.fixed == fixed) {
            if (node) *node = n->node;
            return true;
        }
    }
    return false;
}

bool VORE::folderIsFixed(const char *path) {
    if (!path || !*path) return false;
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    CRITLOCK lock(lock_);
    // A directory on another volume may carry the same inode number as one of ours, so the device
    // is compared before the lookup.
    if (!lock.held() || (long long)st.st_dev != devStorage) return false;
    NODE *n = listFind((long long)st.st_ino);
    return n && n->type == NODE_FOLDER && n->folder.fixed > 0;
}

bool VORE::folderStorage(const NODE *node) {
    return node && node->type == NODE_FOLDER && node->folder.fixed == FIXED_NONE;
}

bool VORE::downloadBodies(const NODE *node) { return node && node->group.download != DOWNLOAD_HEADERS; }

// Anything that is not a listed group gets the general setting, so the caller receives a character
// set in every case.
IMsg::Charset VORE::charsetGet(long long node) {
    CRITLOCK lock(lock_);
    if (lock.held()) {
        NODE *n = listFind(node);
        if (n && n->type == NODE_GROUP) return n->group.charset;
    }
    return BARNINFO::charsetGet();
}

// The inode number identifies the directory rather than its name, which is why a node keeps its
// number when nodeSave renames it. -1 stands for a missing path or something that is not a
// directory.
long long VORE::nodeNumber(const char *path) {
    if (!path || !*path) return -1;
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    return (long long)st.st_ino;
}

// An unknown node gives 0, the same as one at the top level.
uint32_t VORE::nodeLevel(long long node) {
    CRITLOCK lock(lock_);
    NODE *n = lock.held() ? listFind(node) : nullptr;
    return n ? n->level : 0;
}

// ---- creation --------------------------------------------------------------

void VORE::serverDefault(NODE *n) {
    if (!n) return;
    listNodeClear(n, NODE_SERVER);
    STR::copy(n->name, "ISP News", sizeof n->name);
    SETTINGS::serverDefault(&n->server);
}

// Derives the path from type, name and parent, so these must be set and the parent's own path be
// current. A group whose parent is not listed ends up with an empty path, which nodeCreate
// refuses.
void VORE::nodePath(NODE *n) {
    char path[pathSize] = "";
    NODE *parent = n->parent != -1 ? listFind(n->parent) : nullptr;
    switch (n->type) {
    case NODE_SERVER: BARNINFO::pathServer(path, n->name, sizeof path); break;
    case NODE_GROUP:
        if (parent) BARNINFO::join(path, parent->path, n->name, sizeof path);
        break;
    case NODE_FOLDER:
        if (parent)
            BARNINFO::join(path, parent->path, n->name, sizeof path);
        else if (n->folder.fixed == FIXED_OUTBOX)
            BARNINFO::pathOutbox(path, sizeof path);
        else if (n->folder.fixed == FIXED_DRAFTS)
            BARNINFO::pathDrafts(path, sizeof path);
        else if (n->folder.fixed == FIXED_SENT)
            BARNINFO::pathSent(path, sizeof path);
        else {
            char saved[pathSize];
            BARNINFO::join(path, BARNINFO::pathSaved(saved, sizeof saved), n->name, sizeof path);
        }
        break;
    }
    STR::copy(n->path, path, sizeof n->path);
}

// The node goes first because each child's path is built from it. After "/s/a" becomes "/s/x", the
// child "b" turns from "/s/a/b" into "/s/x/b", and so on downwards.
void VORE::nodePathChildren(NODE *n) {
    nodePath(n);
    for (unsigned long i = 0; list_ && i < list_->Count(); ++i) {
        NODE *c = (NODE *)list_->ItemAt(i);
        if (c->parent == n->node && c != n) nodePathChildren(c);
    }
}

// Common last step of the three create methods, called with the lock held and the path filled in.
// Returns the new number or -1; n itself is not given the number.
long long VORE::nodeCreate(NODE *n) {
    if (!list_ || !n->path[0]) return -1;
    // Re-creating the directory trashes what stands there; never a node we hold.
    for (unsigned long i = 0; i < list_->Count(); ++i) {
        if (strcmp(((NODE *)list_->ItemAt(i))->path, n->path) == 0) {
            BARNFILE::alert("Couldn't create storage directory", n->path, DISKFILE::DIR_EXISTS);
            return -1;
        }
    }
    if (!BARNFILE::dirReboot(n->path)) return -1;
    // The number can be had only now, since it is the inode of the directory just made.
    long long number = nodeNumber(n->path);
    if (number == -1) return -1;
    if (n->type == NODE_SERVER) {
        // The settings file holds the login password: the directory is the owner's alone.
        chmod(n->path, 0700);
        if (!serverWrite(n, true)) return -1;
    }
    // The list gets a record of its own, as n lives on the caller's stack. Its number is set
    // before listAdd because it is the sort key.
    NODE *record = new (std::nothrow) NODE(*n);
    if (!record) return -1;
    record->node = number;
    if (!attrWrite(record) || !listAdd(record)) {
        delete record;
        return -1;
    }
    return number;
}

long long VORE::serverCreate(NODE *node) {
    if (!node || !serverNameCheck(node->name)) return -1;
    CRITLOCK lock(lock_);
    if (!lock.held() || !list_) return -1;
    // Only the name and the server part are taken from the caller; number, path, level and the
    // rest start from defaults. The caller's record receives its number and path back on success.
    NODE n;
    listNodeClear(&n, NODE_SERVER);
    STR::copy(n.name, std::string_view(node->name, strnlen(node->name, sizeof node->name)), sizeof n.name);
    copyServer(&n.server, node->server);
    char servers[pathSize];
    if (!BARNINFO::pathFits(BARNINFO::pathServers(servers, sizeof servers), n.name)) return -1;
    nodePath(&n);
    long long number = nodeCreate(&n);
    if (number != -1) {
        node->node = number;
        STR::copy(node->path, n.path, sizeof node->path);
    }
    return number;
}

long long VORE::groupCreate(long long server, const char *name, GROUPDOWNLOAD download) {
    if (!groupNameCheck(name)) return -1;
    CRITLOCK lock(lock_);
    if (!lock.held() || !list_) return -1;
    NODE *s = listFind(server);
    if (!s || s->type != NODE_SERVER || !BARNINFO::pathFits(s->path, name)) return -1;
    NODE n;
    listNodeClear(&n, NODE_GROUP);
    STR::copy(n.name, name, sizeof n.name);
    n.parent = server;
    // A value outside the range is ignored and the general download setting from listNodeClear
    // stays.
    if (download >= DOWNLOAD_NONE && download <= DOWNLOAD_BODIES) n.group.download = download;
    nodePath(&n);
    return nodeCreate(&n);
}

long long VORE::folderCreate(const char *name, long long parent) {
    if (!folderNameCheck(name)) return -1;
    CRITLOCK lock(lock_);
    if (!lock.held() || !list_) return -1;
    NODE n;
    listNodeClear(&n, NODE_FOLDER);
    STR::copy(n.name, name, sizeof n.name);
    char dir[pathSize];
    if (parent == -1) {
        n.sortClass = SORT_FOLDER;
        BARNINFO::pathSaved(dir, sizeof dir);
    } else {
        // Sub-folders live only under the user's folders: discovery walks nowhere else.
        NODE *p = listFind(parent);
        if (!p || !folderStorage(p)) return -1;
        n.sortClass = SORT_SUBFOLDER;
        n.parent = parent;
        STR::copy(dir, p->path, sizeof dir);
    }
    if (!BARNINFO::pathFits(dir, name)) return -1;
    nodePath(&n);
    return nodeCreate(&n);
}

// ---- deletion --------------------------------------------------------------

bool VORE::nodeDelete(long long node) {
    char path[pathSize];
    bool queued = false;
    {
        CRITLOCK lock(lock_);
        if (!lock.held()) return false;
        NODE *n = listFind(node);
        if (!n) return false;
        // Needed after the node is gone: listRemove frees it together with its path.
        STR::copy(path, n->path, sizeof path);
        bool pause = n->type == NODE_SERVER || n->type == NODE_GROUP;
        // The hook is asked before the node leaves the list. If it answers true it has taken over
        // the directory, otherwise nodeTrash handles it below, outside the lock.
        if (maintenance && maintenance->deleteNode) queued = maintenance->deleteNode(path, node, pause);
        listRemove(node);
    }
    if (!queued) nodeTrash(path, node);
    return true;
}

bool VORE::nodeTrash(const char *path, long long node) {
    // Time may have passed since the node left the list, so the path is checked again to see
    // whether the same directory still stands there. The message index is told only after the
    // directory has really gone.
    long long now = nodeNumber(path);
    if (now == -1) return true;     // gone already
    if (now != node) return true;   // a new node stands there now: it stays
    if (!BARNFILE::dirTrash(path)) return false;
    VMSG::indexRemoved(path, node);
    return true;
}

// ---- update ----------------------------------------------------------------

bool VORE::nodeSave(const NODE *copy) {
    if (!copy) return false;
    bool notify = false;
    bool result = true;
    long long number = copy->node;
    {
        CRITLOCK lock(lock_);
        if (!lock.held()) return false;
        NODE *n = listFind(number);
        if (!n) return false;
        char name[nameSize];
        STR::copy(name, std::string_view(copy->name, strnlen(copy->name, sizeof copy->name)), sizeof name);
        bool renamed = strcmp(name, n->name) != 0;
        if (renamed) {
            // A fixed folder's directory is found by its fixed path, never by name.
            if (n->type == NODE_FOLDER && n->folder.fixed > 0) return false;
            bool ok = n->type == NODE_GROUP ? groupNameCheck(name) : folderNameCheck(name);
            if (!ok) return false;
            // Every path below must still fit once the leaf changes length.
            long delta = long(strlen(name)) - long(strlen(n->name));
            size_t longest = strlen(n->path);
            for (unsigned long i = 0; i < list_->Count(); ++i) {
                NODE *c = (NODE *)list_->ItemAt(i);
                // The slash test keeps siblings out: "/s/news2" begins with "/s/news" but does not
                // lie below it.
                if (strncmp(c->path, n->path, strlen(n->path)) == 0 && c->path[strlen(n->path)] == '/')
                    longest = std::max(longest, strlen(c->path));
            }
            if (long(longest) + delta >= long(pathSize)) {
                BARNFILE::alert("Couldn't rename storage directory", n->path, DISKFILE::PATH_INVALID);
                return false;
            }
            char oldPath[pathSize];
            // nodePathChildren overwrites the path, and the message index needs both the old one
            // and the new.
            STR::copy(oldPath, n->path, sizeof oldPath);
            // The directory is renamed before anything in memory, so a failure here leaves the
            // tree as it was.
            if (!BARNFILE::dirRename(n->path, name)) return false;
            STR::copy(n->name, name, sizeof n->name);
            nodePathChildren(n);
            VMSG::indexMoved(oldPath, n->path, n->node);
        }
        uint32_t unread = copy->unread > unreadMax ? unreadMax : copy->unread;
        // Must be decided before the new count is stored below, or the two would always be equal.
        // The call itself waits until the lock is released.
        if (unreadFunction_ && n->holdsMessages && unread != n->unread) notify = true;
        bool differs = renamed || copy->expanded != n->expanded || unread != n->unread;
        if (n->type == NODE_SERVER && !sameServer(copy->server, n->server)) differs = true;
        if (n->type == NODE_GROUP && !sameGroup(copy->group, n->group)) differs = true;
        if (differs) {
            n->expanded = copy->expanded;
            n->unread = unread;
            if (n->type == NODE_SERVER) copyServer(&n->server, copy->server);
            if (n->type == NODE_GROUP) {
                n->group = copy->group;
                n->group.charset = IMsg::CharsetMakeValid(n->group.charset);
            }
            result = nodeWrite(n, false);
        }
    }
    if (notify) unreadCallback(number);
    return result;
}

bool VORE::nodeWrite(NODE *n, bool fresh) {
    if (!attrWrite(n)) return false;
    if (n->type == NODE_SERVER) return serverWrite(n, fresh);
    return true;
}

// A negative mode subtracts count, 0 sets it and a positive mode adds it. The result is true only
// if the number changed and was written, so setting the value it already has returns false.
bool VORE::nodeUnreadCount(long long node, int mode, unsigned long count) {
    bool changed = false, written = false;
    {
        CRITLOCK lock(lock_);
        if (!lock.held()) return false;
        NODE *n = listFind(node);
        if (!n || !n->holdsMessages) return false;
        unsigned long old = n->unread, now;
        // The numbers are unsigned, so the limits are tested before the arithmetic. Taking 5 from
        // 3 gives 0 instead of wrapping round; adding 5 to unreadMax - 2 compares 5 with the room
        // of 2 and stops at unreadMax. The min keeps the room itself from wrapping.
        if (mode < 0)
            now = count >= old ? 0 : old - count;
        else if (mode == 0)
            now = count;
        else
            now = count >= unreadMax - std::min<unsigned long>(old, unreadMax) ? unreadMax : old + count;
        if (now > unreadMax) now = unreadMax;
        if (now != old) {
            n->unread = uint32_t(now);
            changed = true;
            written = attrWrite(n);
        }
    }
    if (changed) unreadCallback(node);
    return written;
}

bool VORE::countUnread(const char *dir, unsigned long *count) {
    *count = 0;
    std::vector<std::string> files;
    if (!listFiles(dir, &files)) return false;
    for (const std::string &f : files) {
        TEXTFILE t;
        if (VMSG::fileOpen(&t, f.c_str(), nullptr, TEXTFILE::READ, 0) != DISKFILE::OK) continue;
        // Preset to read, so a message whose attribute cannot be fetched does not count as unread.
        // Files that cannot be opened are passed over.
        bool read = true;
        VMSG::attrRead(&t, VMSG::ATTR_READ, &read, sizeof read);
        t.close();
        if (!read) ++*count;
    }
    return true;
}

bool VORE::nodeUpdate(long long node) {
    NODE n;
    if (!nodeRead(&n, node) || !n.holdsMessages) return false;
    // Counting opens every message file and so runs without the lock.
    unsigned long count;
    if (!countUnread(n.path, &count)) return false;
    // Read a second time because the node may have been renamed or changed during the count;
    // saving the first copy would put the old values back. nodeSave also tells the registered
    // function.
    if (!nodeRead(&n, node)) return false;
    n.unread = uint32_t(std::min<unsigned long>(count, unreadMax));
    return nodeSave(&n);
}

// ---- names -----------------------------------------------------------------

bool VORE::folderNameCheck(const char *name) {
    if (!name) return false;
    size_t n = strlen(name);
    if (n < 1 || n > 72) return false;
    // "." and ".." pass the character rule but name the directory itself and its
    // parent: a folder of that name would trash the store when created.
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (!folderNameChar(name[i])) return false;
    return true;
}

bool VORE::folderNameChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    static const char allowed[] = " \"!#$&'(),-.;<>@[]_{}~";
    // The test of c comes first because strchr also finds the terminator: a zero character would
    // otherwise be accepted.
    return c && strchr(allowed, c);
}

bool VORE::serverNameCheck(const char *name) { return folderNameCheck(name); }

bool VORE::groupNameCheck(const char *name) { return name && IMsg::NewsCheck(name); }

bool VORE::serverHostnameCheck(const char *name) { return HOSTNAME::check(name); }

bool VORE::serverIsDuplicate(const char *name) {
    if (!name) return false;
    CRITLOCK lock(lock_);
    if (!lock.held() || !list_) return false;
    for (unsigned long i = 0; i < list_->Count(); ++i) {
        NODE *n = (NODE *)list_->ItemAt(i);
        if (n->type == NODE_SERVER && strcmp(n->name, name) == 0) return true;
    }
    return false;
}

// A parent of -1 means the top level. The fixed folders are listed there too, so a user folder
// named like one of them counts as a duplicate although it would live in another directory. Letter
// case matters.
bool VORE::folderIsDuplicate(const char *name, long long parent) {
    if (!name) return false;
    CRITLOCK lock(lock_);
    if (!lock.held() || !list_) return false;
    if (parent != -1 && !listFind(parent)) return false;
    for (unsigned long i = 0; i < list_->Count(); ++i) {
        NODE *n = (NODE *)list_->ItemAt(i);
        if (n->type == NODE_FOLDER && n->parent == parent && strcmp(n->name, name) == 0) return true;
    }
    return false;
}

// ---- message files ---------------------------------------------------------

bool VORE::messageCreate(TEXTFILE *file) {
    char path[pathSize];
    BARNINFO::pathMessageTemp(path, sizeof path);
    DISKFILE::ERROR e = VMSG::fileCreate(file, path, 2048);
    if (e != DISKFILE::OK) {
        BARNFILE::alert("Couldn't create message file", path, e);
        return false;
    }
    return true;
}

bool VORE::messageMove(long long node, bool read) {
    char from[pathSize], to[pathSize];
    long long fileNode = -1;
    {
        CRITLOCK lock(lock_);
        if (!lock.held()) return false;
        NODE *n = listFind(node);
        if (!n || n->parent == -1) return false;
        char name[40] = "";
        // filenameResolve works on an unsigned long, so the 32-bit counter goes through a local
        // and is stored back. Here it changes in memory only, as does unread below; both reach the
        // disk with the node's next attrWrite.
        unsigned long counter = n->group.nextFile;
        if (!VMSG::filenameResolve(n->path, VMSG::modeDownload, &counter, name, sizeof name)) return false;
        n->group.nextFile = uint32_t(counter);
        BARNINFO::pathMessageTemp(from, sizeof from);
        if (!BARNINFO::join(to, n->path, name, sizeof to)) {
            BARNFILE::alert("Couldn't move message file", to, DISKFILE::PATH_INVALID);
            return false;
        }
        struct stat st;
        // Taken before the move, while the file is still at this path; -1 is passed on if it
        // cannot be had.
        if (::stat(from, &st) == 0) fileNode = (long long)st.st_ino;
        DISKFILE::ERROR e = BARNFILE::fileMove(from, to);
        if (e != DISKFILE::OK) {
            BARNFILE::alert("Couldn't move message file", to, e);
            return false;
        }
        if (!read && n->holdsMessages && n->unread < unreadMax) ++n->unread;
    }
    VMSG::indexMoved(from, to, fileNode);
    unreadCallback(node);
    return true;
}

bool VORE::messageSent(const char *path) {
    // The read state is fetched while the file is still at the given path, and a file whose state
    // cannot be read is not moved at all.
    bool read = true;
    if (!path || !VMSG::fileIsRead(path, &read)) {
        BARNFILE::alert("Couldn't move sent message file", path ? path : "", DISKFILE::READ_FAILED);
        return false;
    }
    char sent[pathSize], name[pathSize], to[pathSize];
    BARNINFO::pathSent(sent, sizeof sent);
    // In a buffer of its own and not a pointer into path, since filenameResolve is given it to
    // write the final name into.
    STR::copy(name, leafOf(path), sizeof name);
    unsigned long counter = 0;
    if (!VMSG::filenameResolve(sent, VMSG::modeLocal, &counter, name, sizeof name)) {
        Alert::Display("Could not move message file to 'Sent Messages' because it contains too many files!  "
                       "Clean out the folder before sending any more messages.");
        return false;
    }
    struct stat st;
    long long fileNode = ::stat(path, &st) == 0 ? (long long)st.st_ino : -1;
    // A path that does not fit is turned into an error code, so it shares the failure branch with
    // a failed move.
    DISKFILE::ERROR e = BARNINFO::join(to, sent, name, sizeof to) ? BARNFILE::fileMove(path, to)
                                                                   : DISKFILE::PATH_INVALID;
    if (e != DISKFILE::OK) {
        BARNFILE::alert("Couldn't move sent message file", path, e);
        return false;
    }
    VMSG::indexMoved(path, to, fileNode);
    if (!read) {
        long long outbox, sentNode;
        folderFixedNode(FIXED_OUTBOX, &outbox);
        folderFixedNode(FIXED_SENT, &sentNode);
        // Sent gains one only if Outbox really lost one. With Outbox already at 0 the subtraction
        // changes nothing, returns false, and Sent is left alone.
        if (nodeUnreadCount(outbox, -1, 1)) nodeUnreadCount(sentNode, 1, 1);
    }
    return true;
}

// Counts the Outbox files whose attribute names this server by node number. An unknown server
// gives 0 without touching the disk; a known one is checked first and the files are then read
// without the lock.
unsigned long VORE::serverUploadCount(long long server) {
    {
        CRITLOCK lock(lock_);
        NODE *s = lock.held() ? listFind(server) : nullptr;
        if (!s || s->type != NODE_SERVER) return 0;
    }
    char outbox[pathSize];
    BARNINFO::pathOutbox(outbox, sizeof outbox);
    std::vector<std::string> files;
    if (!listFiles(outbox, &files)) return 0;
    unsigned long count = 0;
    for (const std::string &f : files) {
        TEXTFILE t;
        if (VMSG::fileOpen(&t, f.c_str(), nullptr, TEXTFILE::READ, 0) != DISKFILE::OK) continue;
        // A message without the attribute must not be counted, so both a successful read and a
        // matching number are required.
        int64_t post = -1;
        if (VMSG::attrRead(&t, VMSG::ATTR_POSTSERVER, &post, sizeof post) && post == server) ++count;
        t.close();
    }
    return count;
}

// ---- notification ----------------------------------------------------------

bool VORE::unreadCallbackRegister(UNREADFUNC function) {
    CRITLOCK lock(lock_);
    // One function at a time: a second registration is refused until the first has been removed
    // with the same pointer, or start has cleared it.
    if (!lock.held() || !function || unreadFunction_) return false;
    unreadFunction_ = function;
    return true;
}

bool VORE::unreadCallbackUnregister(UNREADFUNC function) {
    CRITLOCK lock(lock_);
    if (!lock.held() || !function || unreadFunction_ != function) return false;
    unreadFunction_ = nullptr;
    return true;
}

// Function and node are copied under the lock and the call is made after leaving this block, so
// the receiver can use VORE freely. The copy lives on this stack: its pointer is good only during
// the call. A node deleted in the meantime is not reported.
void VORE::unreadCallback(long long node) {
    UNREADFUNC function;
    NODE copy;
    {
        CRITLOCK lock(lock_);
        if (!lock.held()) return;
        function = unreadFunction_;
        NODE *n = listFind(node);
        if (!function || !n) return;
        copy = *n;
    }
    function(&copy);
}
