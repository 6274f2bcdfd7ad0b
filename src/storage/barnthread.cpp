/*
 * Takes maintenance requests on stored message files into a queue guarded by lock_, notes each one
 * in a journal, and works them off one at a time. A request travels from fileOp through take, run
 * and one of the proc functions to finish, which writes its end to the journal or puts it back at
 * the head. A second worker removes old scratch files and stale articles, and gives way when a
 * node deletion raises pause_. Both workers share the Message-ID index, which the VMSG hooks keep
 * current. start must run first: without a queue, fileOp refuses requests, and both workers return
 * at once while started_ is false.
 */
#include "storage/barnthread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "base/str.h"
#include "base/thread.h"
#include "base/timebase.h"
#include "files/diskfile.h"
#include "files/textfile.h"
#include "storage/barnfile.h"
#include "storage/barninfo.h"
#include "storage/headersfile.h"
#include "storage/killfile.h"
#include "storage/vmsg.h"

BARNTHREAD voreThread;

namespace {

BARNTHREAD::TIMING timing;

int64_t now() { return timing.now ? timing.now() : TIMEBASE::timeGet(); }

bool maintStart() { return voreThread.start(); }
void maintStop() { voreThread.stop(); }
// The pause flag travels as the request's value; procDeleteNode reads it back to decide whether
// the reaper has to step aside first.
bool maintDelete(const char *path, long long node, bool pause) {
    return voreThread.fileOp(BARNTHREAD::opDeleteNode, node, path, pause);
}
const VORE::MAINTENANCE maintenance = {maintStart, maintStop, maintDelete};

bool changeAdd(BARNTHREAD::CHANGEFUNC f) { return voreThread.changeCallbackRegister(f); }
void changeRemove(BARNTHREAD::CHANGEFUNC f) { voreThread.changeCallbackUnregister(f); }

// The index follows every write of the Message-ID attribute and every move and
// removal of message files the program makes. "<None>" stands for no
// Message-ID: such files are not indexed, so nothing ever finds them by it.
bool noId(const char *msgid) { return !msgid || !*msgid || strcmp(msgid, VMSG::noneStr) == 0; }

// A missing Message-ID and "<None>" both reach the index as an empty string, so a file that loses
// its ID takes the same path as one that never had any.
void hookWritten(const char *path, long long node, const char *msgid) {
    ATTRINDEX *x = voreThread.index();
    if (x) x->update(path, node, noId(msgid) ? std::string() : std::string(msgid));
}
void hookMoved(const char *from, const char *to, long long) {
    ATTRINDEX *x = voreThread.index();
    if (!x) return;
    // The hook runs once the move is done, so the type is read from the destination. If stat
    // fails, the move is treated as that of a single file.
    struct stat st;
    if (::stat(to, &st) == 0 && S_ISDIR(st.st_mode))
        x->renamedDir(from, to);
    else
        x->renamed(from, to);
}
void hookRemoved(const char *path, long long) {
    ATTRINDEX *x = voreThread.index();
    if (!x) return;
    // The path is gone, so whether it was a file or a directory is not known.
    x->remove(path);
    x->removeDir(path);
}
const VMSG::INDEXHOOK indexHook = {hookWritten, hookMoved, hookRemoved};

// Reader handed to index_.open. It reports success only for a file with a usable Message-ID, which
// applies the same noId rule as hookWritten.
bool indexRead(const std::string &path, int64_t *node, std::string *msgid) {
    return ATTRINDEX::diskRead(path, node, msgid) && !noId(msgid->c_str());
}

// "/a/b/c" gives "/a/b". Both "/a" and a name without any slash give "/", so the result is never
// empty.
std::string parentOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool isMessageFile(const char *path) {
    TEXTFILE f;
    if (f.open(path, TEXTFILE::READ) != DISKFILE::OK) return false;
    bool ok = VMSG::fileCheck(&f);
    f.close();
    return ok;
}

// Journal lines: "R seq op node value name" for a request, "D seq" when it is
// done, tab-separated. The name is stored with '%', control characters and DEL
// as %XX so that a line can never be split by its content.
std::string escape(const char *s) {
    std::string r;
    for (; *s; ++s) {
        unsigned char c = (unsigned char)*s;
        // '%' itself is escaped too, otherwise unescape could not tell it from the start of an
        // escape: "5%" followed by a tab becomes "5%25%09". Bytes above 0x7f stay as they are.
        if (c < 0x20 || c == 0x7f || c == '%') {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            r += hex;
        } else {
            r += char(c);
        }
    }
    return r;
}

// On false, out may hold part of the name, so callers must drop it.
bool unescape(std::string_view s, std::string *out) {
    out->clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            *out += s[i];
            continue;
        }
        // An escape needs two more characters. In "ab%4" the '%' is at 2 and the size is 4, so 4
        // >= 4 rejects it; "%41" passes with 2 < 3.
        if (i + 2 >= s.size()) return false;
        char hex[3] = {s[i + 1], s[i + 2], 0};
        char *end = nullptr;
        long v = strtol(hex, &end, 16);
        // Zero is refused because it would end the name early as a C string, and a negative value
        // because strtol also accepts a sign, as in "%-1".
        if (end != hex + 2 || v <= 0) return false;
        *out += char(v);
        i += 2;
    }
    return true;
}

bool number(std::string_view s, long long *v) {
    // Twenty characters hold the longest valid value, -9223372036854775808. The copy below is
    // needed because a string_view has no terminating zero for strtoll to stop at.
    if (s.empty() || s.size() > 20) return false;
    std::string t(s);
    char *end = nullptr;
    errno = 0;
    *v = strtoll(t.c_str(), &end, 10);
    // errno catches overflow, and the check of end catches trailing characters such as in "12x".
    return errno == 0 && end && *end == 0;
}

// Empty fields are kept, so a request without a name still splits into six fields, the last one
// empty. The views point into the caller's text, which has to outlive them.
std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> f;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        f.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return f;
}

// Guards both ways into the queue, fileOp and the journal. opDeleteStale is left out, so a journal
// line carrying it is skipped as well.
bool validOp(long op) {
    return op == BARNTHREAD::opDeleteFiles || op == BARNTHREAD::opDeleteNode || op == BARNTHREAD::opMarkDownload ||
           op == BARNTHREAD::opMarkRead || op == BARNTHREAD::opMarkReadMsgID || op == BARNTHREAD::opMessageType;
}

std::string journalPath() {
    char dir[BARNINFO::pathSize];
    BARNINFO::pathStorage(dir, sizeof dir);
    return STR::pathJoin(dir, BARNTHREAD::journalName);
}

bool readWhole(const std::string &path, std::string *text) {
    text->clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal may interrupt the read before any data arrives; that is neither an error nor
        // the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text->append(buf, size_t(n));
    }
    ::close(fd);
    return true;
}

// write may accept only part of the text, so the loop goes on from the first byte not yet written.
// False can therefore leave a partial line in the file.
bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

void BARNTHREAD::timingSet(const TIMING *t) { timing = t ? *t : TIMING(); }

BARNTHREAD::BARNTHREAD() { plugIn(); }

BARNTHREAD::~BARNTHREAD() {
    // The list holds bare pointers to QITEMs this class allocated, so each one is deleted before
    // the list itself.
    if (queue_) {
        for (unsigned long i = 0; i < queue_->Count(); ++i) delete (QITEM *)queue_->ItemAt(i);
        delete queue_;
        queue_ = nullptr;
    }
    if (journal_ >= 0) ::close(journal_);
}

// The registered functions are plain functions that act on the global voreThread, whichever object
// calls this.
void BARNTHREAD::plugIn() {
    VORE::maintenanceSet(&maintenance);
    HEADERSFILE::changeRegistrar(changeAdd, changeRemove);
}

// ---- life cycle ------------------------------------------------------------

bool BARNTHREAD::start() {
    std::vector<QITEM> replay;
    {
        CRITLOCK lock(lock_);
        if (!lock.held()) return false;
        if (started_) return true;
        queue_ = new (std::nothrow) ArrayList(queueStep);
        if (!queue_) return false;
        char path[BARNINFO::pathSize];
        servers_ = BARNINFO::pathServers(path, sizeof path);
        // Without an index the program still runs; lookups by Message-ID find
        // nothing until the reaper manages to open it.
        BARNINFO::pathRoot(path, sizeof path);
        index_.open(path, indexRead);
        VMSG::indexHookSet(&indexHook);
        journalOpen(&replay);
        busy_ = false;
        // Starts the clock that take compares with timing.replayWait.
        replayBegin_ = TIMEBASE::tickCount();
        for (const QITEM &q : replay) {
            // Node deletions are handled below, after lock_ is released, because finish takes the
            // lock itself.
            if (q.item.operation == opDeleteNode) continue;
            QITEM *copy = new (std::nothrow) QITEM(q);
            if (!copy || queue_->AddTail(copy) < 0) delete copy;
        }
    }
    // A deletion left over from the last run is carried out now, before
    // discovery could load the deleted node again.
    for (const QITEM &q : replay) {
        if (q.item.operation != opDeleteNode) continue;
        VORE::nodeTrash(q.item.name, q.item.node);
        finish(q, true, false);
    }
    // Has to be set before the workers are spawned: a worker that finds it false returns 0 without
    // doing anything.
    started_ = true;
    bool ok = THREAD::spawn(&BARNTHREAD::daemon, "VoreThread", this, interval, priorityVore) != nullptr;
    // ok stands on the right so that the reaper is spawned even when the first worker could not
    // be.
    ok = THREAD::spawn(&BARNTHREAD::daemonReaper, "GrimReaper", this, interval, priorityReaper) != nullptr && ok;
    return ok;
}

// The queued requests are freed but not lost: the journal is closed without being emptied, so the
// next start reads them again.
void BARNTHREAD::stop() {
    CRITLOCK lock(lock_);
    if (!lock.held()) return;
    started_ = false;
    if (queue_) {
        for (unsigned long i = 0; i < queue_->Count(); ++i) delete (QITEM *)queue_->ItemAt(i);
        delete queue_;
        queue_ = nullptr;
    }
    if (journal_ >= 0) ::close(journal_);
    journal_ = -1;
    // The hooks go before the index closes, so that later file changes are not passed on to a
    // closed index.
    VMSG::indexHookSet(nullptr);
    index_.close();
    // Also releases a deletion that is still waiting in reaperPauseSet.
    pause_ = false;
}

bool BARNTHREAD::started() { return started_; }

void BARNTHREAD::treeSet(VORE *tree) { tree_ = tree ? tree : &vore; }

ATTRINDEX *BARNTHREAD::index() { return &index_; }

bool BARNTHREAD::indexUninstall() {
    char root[BARNINFO::pathSize];
    BARNINFO::pathRoot(root, sizeof root);
    return ATTRINDEX::uninstall(root);
}

// ---- queue and journal -----------------------------------------------------

bool BARNTHREAD::fileOp(FILEOP op, long long node, const char *name, long value) {
    if (!validOp(op)) return false;
    CRITLOCK lock(lock_);
    if (!lock.held() || !queue_) return false;
    QITEM *q = new (std::nothrow) QITEM;
    if (!q) return false;
    // Leaves the name empty when none is given, which run takes to mean every file of the node's
    // directory.
    memset(q, 0, sizeof *q);
    q->item.operation = op;
    q->item.node = node;
    if (name && *name) STR::copy(q->item.name, name, sizeof q->item.name);
    q->item.value = int32_t(value);
    // The number pairs the R line with its D line. One used up by a failed AddTail leaves a gap,
    // which does not matter because numbers are only compared for equality and for the highest.
    q->seq = ++seq_;
    q->replayed = false;
    if (queue_->AddTail(q) < 0) {
        delete q;
        return false;
    }
    // Written while lock_ is still held, so the worker cannot take the request and write its D
    // line ahead of this R line.
    journalWrite(journalLine(*q));
    return true;
}

unsigned long BARNTHREAD::pending() {
    CRITLOCK lock(lock_);
    if (!lock.held() || !queue_) return 0;
    return queue_->Count() + (busy_ ? 1 : 0);
}

// Request 7, marking all of node 42 as read, gives the fields R, 7, 5, 42, 1 and an empty name.
// The widest numbers need 68 characters, so head cannot overflow.
std::string BARNTHREAD::journalLine(const QITEM &q) {
    char head[96];
    snprintf(head, sizeof head, "R\t%llu\t%d\t%lld\t%d\t", (unsigned long long)q.seq, int(q.item.operation),
             (long long)q.item.node, int(q.item.value));
    return head + escape(q.item.name) + "\n";
}

void BARNTHREAD::journalWrite(const std::string &line) {
    // A failed write only costs the replay of this request after a crash.
    if (journal_ >= 0) (void)writeAll(journal_, line);
}

// Reads what the last run left, keeps the requests that were never finished
// (in their order), and starts a fresh journal holding just those.
bool BARNTHREAD::journalOpen(std::vector<QITEM> *replay) {
    // replay is filled whether or not a fresh journal can be written. The return value only tells
    // if one is open, and start carries on without it.
    replay->clear();
    seq_ = 0;
    std::string path = journalPath(), text;
    if (readWhole(path, &text)) {
        std::vector<QITEM> requests;
        std::set<uint64_t> done;
        size_t start = 0;
        for (;;) {
            size_t end = text.find('\n', start);
            // A last line without its line end was cut off by the crash.
            if (end == std::string::npos) break;
            std::string_view line(text.data() + start, end - start);
            start = end + 1;
            std::vector<std::string_view> f = split(line);
            long long seq, op, node, value;
            if (f.size() == 2 && f[0] == "D" && number(f[1], &seq)) {
                // Finished numbers are gathered first and matched after the whole file is read,
                // since a D line comes later than its R line.
                done.insert(uint64_t(seq));
                continue;
            }
            // A malformed line is skipped by itself; the lines after it still count.
            if (f.size() != 6 || f[0] != "R" || !number(f[1], &seq) || !number(f[2], &op) || !validOp(long(op)) ||
                !number(f[3], &node) || !number(f[4], &value))
                continue;
            std::string name;
            if (!unescape(f[5], &name) || name.size() >= nameSize) continue;
            QITEM q;
            memset(&q, 0, sizeof q);
            q.item.operation = FILEOP(op);
            q.item.node = node;
            STR::copy(q.item.name, name.c_str(), sizeof q.item.name);
            q.item.value = int32_t(value);
            q.seq = uint64_t(seq);
            q.replayed = true;
            requests.push_back(q);
        }
        for (const QITEM &q : requests) {
            // Finished requests raise the counter too. With R 4, R 5 and D 4, only 5 is replayed,
            // seq_ becomes 5 and the next new request gets 6.
            if (q.seq > seq_) seq_ = q.seq;
            if (!done.count(q.seq)) replay->push_back(q);
        }
    }
    std::string fresh;
    for (const QITEM &q : *replay) fresh += journalLine(q);
    // The new journal is built beside the old one and renamed over it, so a failed write never
    // leaves half a journal under the real name.
    std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && writeAll(fd, fresh);
    // close can report a write error that write did not, so its result counts before the old
    // journal is replaced.
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        // The old journal stays as it was: the next start tries again.
        journal_ = -1;
        return false;
    }
    // With O_APPEND each write goes to the current end of the file, so after finish truncates it
    // the next line starts at offset 0 instead of leaving a gap.
    journal_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return journal_ >= 0;
}

// Moves the head of the queue to out and sets busy_ under the same lock, so pending never misses
// the request between the two. False leaves the queue untouched.
bool BARNTHREAD::take(QITEM *out) {
    bool waitForDiscovery = false;
    {
        CRITLOCK lock(lock_);
        if (!lock.held() || !queue_ || queue_->Empty()) return false;
        QITEM *head = (QITEM *)queue_->Head();
        // Requests of the last run name nodes that only discovery loads.
        waitForDiscovery = head->replayed && TIMEBASE::tickCount() - replayBegin_ < timing.replayWait;
        if (!waitForDiscovery) {
            *out = *head;
            queue_->Delete(0ul);
            delete head;
            busy_ = true;
            return true;
        }
    }
    // The tree is asked without lock_ held. The queue may change or be freed by stop meanwhile, so
    // everything is checked again below.
    if (!tree_->final()) return false;
    CRITLOCK lock(lock_);
    if (!lock.held() || !queue_ || queue_->Empty()) return false;
    QITEM *head = (QITEM *)queue_->Head();
    *out = *head;
    queue_->Delete(0ul);
    delete head;
    busy_ = true;
    return true;
}

// taken is false for the deletions start carries out itself; they never passed through take, so
// busy_ is not theirs to clear.
void BARNTHREAD::finish(const QITEM &q, bool complete, bool taken) {
    CRITLOCK lock(lock_);
    if (!lock.held()) return;
    if (taken) busy_ = false;
    // stop ran while the request was being carried out. No D line is written, so the next start
    // repeats it.
    if (!queue_) return;
    if (!complete) {
        // Cut short by the run flag: it is first again when work resumes.
        QITEM *back = new (std::nothrow) QITEM(q);
        if (back && queue_->AddHead(back) < 0) delete back;
        return;
    }
    char line[48];
    snprintf(line, sizeof line, "D\t%llu\n", (unsigned long long)q.seq);
    journalWrite(line);
    // Nothing left to replay: the journal starts empty again. Should that
    // fail, the finished requests only make the next start read a longer file.
    if (queue_->Empty() && !busy_ && journal_ >= 0) (void)!ftruncate(journal_, 0);
}

// ---- VoreThread ------------------------------------------------------------

int32_t BARNTHREAD::daemon(void *data) {
    BARNTHREAD *t = static_cast<BARNTHREAD *>(data);
    if (!t->started_) return 0;
    QITEM q;
    if (!t->take(&q)) return -1;
    bool complete = t->run(q.item);
    t->finish(q, complete, true);
    return -1;
}

// False means only that the run flag cut a directory walk short. Requests that cannot be carried
// out return true, otherwise finish would put them back at the head and they would block the
// queue.
bool BARNTHREAD::run(const ITEM &item) {
    switch (item.operation) {
    case opDeleteNode: procDeleteNode(item); return true;
    case opMarkReadMsgID: procMarkReadMsgID(item); return true;
    case opDeleteFiles:
    case opMarkDownload:
    case opMarkRead:
    case opMessageType: return item.name[0] ? opFile(item) : opDirectory(item);
    default: return true;
    }
}

bool BARNTHREAD::opFile(const ITEM &item) {
    VORE::NODE n;
    if (!tree_->nodeRead(&n, item.node)) return true;
    // A name of a file in the node's directory, never a way out of it.
    if (strchr(item.name, '/') || !strcmp(item.name, ".") || !strcmp(item.name, "..")) return true;
    char path[BARNINFO::pathSize];
    if (!BARNINFO::join(path, n.path, item.name, sizeof path)) return true;
    struct stat st;
    // lstat does not follow a symbolic link, so a link in the directory is passed over rather than
    // acted on through its target.
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    return proc(item, path, n.node);
}

namespace {
// dirIterate hands its callback a single pointer, so everything the walk needs travels in this
// struct.
struct DIRWALK {
    BARNTHREAD *thread;
    const BARNTHREAD::ITEM *item;
    long long node;
    bool stopped;
    bool (*proc)(BARNTHREAD *, const BARNTHREAD::ITEM &, const char *, long long);
};
} // namespace

bool BARNTHREAD::opDirectory(const ITEM &item) {
    VORE::NODE n;
    if (!tree_->nodeRead(&n, item.node)) return true;
    DIRWALK w{this, &item, n.node, false,
              [](BARNTHREAD *t, const ITEM &i, const char *p, long long node) { return t->proc(i, p, node); }};
    DISKFILE::dirIterate(
        n.path, false,
        [](void *data, bool *keepGoing, int32_t, const DISKFILE::ENTRY &e) {
            DIRWALK *w = static_cast<DIRWALK *>(data);
            // Stopping here makes the whole request incomplete. When it is taken again the walk
            // begins anew, so files already handled are visited a second time.
            if (!THREAD::running()) {
                w->stopped = true;
                *keepGoing = false;
                return true;
            }
            if (e.type == DISKFILE::ENTRY_FILE) w->proc(w->thread, *w->item, e.path.c_str(), w->node);
            return true;
        },
        &w);
    return !w.stopped;
}

bool BARNTHREAD::proc(const ITEM &item, const char *path, long long node) {
    switch (item.operation) {
    case opDeleteFiles: procDeleteFile(path, node); break;
    case opMarkDownload: procMarkDownload(path, item); break;
    case opMarkRead: procMarkRead(path, node, item); break;
    case opMessageType: procMessageType(path, item); break;
    default: break;
    }
    return true;
}

void BARNTHREAD::procDeleteFile(const char *path, long long node) {
    // Starts as true so that a file without a readable read attribute does not lower the unread
    // count.
    bool read = true;
    int64_t inode = -1;
    {
        TEXTFILE f;
        if (f.open(path, TEXTFILE::READ) != DISKFILE::OK) return;
        if (!VMSG::fileCheck(&f)) {
            f.close();
            return;
        }
        bool value;
        if (VMSG::attrRead(&f, VMSG::ATTR_READ, &value, sizeof value)) read = value;
        // Read state and node number have to be fetched now, because the path no longer leads to
        // the file once it is in the Trash.
        f.node(&inode);
        f.close();
    }
    if (DISKFILE::trash(path) != DISKFILE::OK) return;
    VMSG::indexRemoved(path, inode);
    if (!read) tree_->nodeUnreadCount(node, -1, 1);
}

void BARNTHREAD::procMarkDownload(const char *path, const ITEM &item) {
    // The result is a node to report, or -1, which changeCallback ignores.
    changeCallback(VMSG::setDownload(path, item.value != 0));
}

void BARNTHREAD::procMarkRead(const char *path, long long node, const ITEM &item) {
    bool want = item.value != 0, read;
    // A file already in the wanted state is left alone. This keeps the unread count right when a
    // directory walk or a replayed request meets the same file twice: the second visit changes
    // nothing.
    if (!VMSG::fileIsRead(path, &read) || read == want) return;
    long long r = VMSG::setRead(path, want);
    if (r == -1) return;
    changeCallback(r);
    tree_->nodeUnreadCount(node, want ? -1 : 1, 1);
}

void BARNTHREAD::procMessageType(const char *path, const ITEM &item) {
    changeCallback(VMSG::setType(path, IMsg::MsgType(item.value)));
}

void BARNTHREAD::procDeleteNode(const ITEM &item) {
    // The reaper must let go before the directory moves, since it may be walking through it.
    if (item.value) reaperPauseSet();
    VORE::nodeTrash(item.name, item.node);
}

void BARNTHREAD::procMarkReadMsgID(const ITEM &item) {
    // The copies are collected before any is marked, so no file is changed while the index query
    // is still running.
    std::vector<COPY> copies;
    if (!queryMsgID(item.name, &copies, copiesMax)) return;
    bool want = item.value != 0;
    for (const COPY &c : copies) {
        bool read;
        if (!VMSG::fileIsRead(c.path.c_str(), &read) || read == want) continue;
        // The node in COPY is the file's own, so the directory's number, needed for the unread
        // count, comes from the parent path. A copy whose directory is not a message-holding node
        // of the tree stays unmarked.
        long long dir = VORE::nodeNumber(parentOf(c.path).c_str());
        VORE::NODE n;
        if (dir == -1 || !tree_->nodeRead(&n, dir) || !n.holdsMessages) continue;
        long long r = VMSG::setRead(c.path.c_str(), want);
        if (r == -1) continue;
        changeCallback(r);
        tree_->nodeUnreadCount(dir, want ? -1 : 1, 1);
    }
}

// ---- Message-ID lookups ----------------------------------------------------

bool BARNTHREAD::queryMsgID(const char *msgid, std::vector<COPY> *copies, unsigned long max) {
    if (copies) copies->clear();
    if (noId(msgid) || !copies || !max) return false;
    // The Message-ID is a bound value of the index's statement, never part of
    // its text, so no Message-ID can change what is asked.
    return index_.query(msgid, [&](const std::string &path, int64_t node) {
        // An index entry can lag behind the disk, so each hit is checked against the file; one
        // that fails is skipped and does not count towards max.
        if (!isMessageFile(path.c_str())) return true;
        copies->push_back(COPY{path, node});
        return copies->size() < max;
    });
}

bool BARNTHREAD::messageIsRead(const char *msgid) {
    std::vector<COPY> copies;
    std::string servers;
    {
        CRITLOCK lock(lock_);
        if (!lock.held()) return false;
        // The slash keeps a sibling with a longer name out: with "/s/servers/" as prefix,
        // "/s/servers2/x" does not match. The path is copied under lock_ because start writes it
        // there.
        servers = servers_ + "/";
    }
    if (!queryMsgID(msgid, &copies, copiesMax)) return false;
    for (const COPY &c : copies) {
        // Copies in Drafts, Outbox, Sent Messages and the user's folders say
        // nothing about what was read in a newsgroup.
        if (c.path.compare(0, servers.size(), servers) != 0) continue;
        bool read;
        // The first servers copy whose state can be read decides; later copies are not looked at.
        if (VMSG::fileIsRead(c.path.c_str(), &read)) return read;
    }
    return false;
}

// ---- change notification ---------------------------------------------------

bool BARNTHREAD::changeCallbackRegister(CHANGEFUNC function) {
    CRITLOCK lock(lock_);
    // There is one slot, so a second registration fails until the first function is unregistered.
    if (!lock.held() || !function || change_) return false;
    change_ = function;
    return true;
}

bool BARNTHREAD::changeCallbackUnregister(CHANGEFUNC function) {
    CRITLOCK lock(lock_);
    // Only the function that is registered can be removed, so a caller that was refused cannot
    // take out another's.
    if (!lock.held() || !function || change_ != function) return false;
    change_ = nullptr;
    return true;
}

void BARNTHREAD::changeCallback(long long node) {
    if (node == -1) return;
    CHANGEFUNC f;
    {
        CRITLOCK lock(lock_);
        if (!lock.held()) return;
        f = change_;
    }
    // Called after lock_ is released, so the function may itself call methods that take the lock.
    if (f) f(node);
}

// ---- GrimReaper ------------------------------------------------------------

void BARNTHREAD::reaperPauseSet() {
    pause_ = true;
    // A reaper between passes sees the flag when its next pass begins.
    if (!reaperActive_) return;
    // Waits until reaperContinue clears the flag, but no longer than pauseWait: by default at most
    // 40 steps of 50000. After that the deletion goes ahead regardless.
    for (int64_t waited = 0; pause_ && waited < timing.pauseWait; waited += timing.pauseStep)
        TIMEBASE::snooze(timing.pauseStep);
}

// Clearing the flag tells the waiting deletion to go on, and the sleep then gives it time to move
// the directory. False means the caller must abandon its walk, as the tree may have changed.
bool BARNTHREAD::reaperContinue() {
    if (!pause_) return true;
    pause_ = false;
    for (int64_t waited = 0; waited < timing.pauseHold && THREAD::running(); waited += timing.pauseStep)
        TIMEBASE::snooze(timing.pauseStep);
    return false;
}

bool BARNTHREAD::messageStale(long long time) {
    uint16_t days = BARNINFO::messageRetention();
    if (days == 0) return false;
    // A retention of 2 days is 172800000000 microseconds; an article of exactly that age is
    // already stale. Zero days, handled above, means nothing ever expires.
    return now() - time >= int64_t(days) * 86400000000LL;
}

int32_t BARNTHREAD::daemonReaper(void *data) {
    BARNTHREAD *t = static_cast<BARNTHREAD *>(data);
    if (!t->started_) return 0;
    // Stays true through the long rest as well, because the waits inside reaperPass answer pause
    // requests.
    t->reaperActive_ = true;
    t->reaperPass();
    t->reaperActive_ = false;
    return -1;
}

// Opens the index when that failed before, and rebuilds it by a walk of the
// storage tree when it is new, was damaged or a rebuild was cut short.
void BARNTHREAD::indexCare() {
    // stop closes the index, so a reaper still on its way out must not open it again.
    if (!started_) return;
    if (!index_.isOpen()) {
        char root[BARNINFO::pathSize];
        BARNINFO::pathRoot(root, sizeof root);
        if (!index_.open(root, indexRead)) return;
    }
    if (index_.rebuildNeeded()) index_.rebuild();
}

// Sleeps in steps, ending early when the run flag clears. With honourPause
// each step also answers a pause request. False when the run flag cleared.
bool BARNTHREAD::wait(int64_t usecs, bool honourPause) {
    for (int64_t waited = 0; waited < usecs; waited += timing.step) {
        if (!THREAD::running()) return false;
        if (honourPause) {
            // No directory walk is open during such a wait, so the result can be ignored: there is
            // nothing to abandon.
            reaperContinue();
            indexCare();
        }
        // The last step is shortened to fit: 250000 with a step of 100000 sleeps 100000, 100000
        // and 50000.
        TIMEBASE::snooze(std::min(timing.step, usecs - waited));
    }
    return THREAD::running();
}

bool BARNTHREAD::reaperPass() {
    for (;;) {
        indexCare();
        if (!THREAD::running()) return false;
        // A pause merely cuts the scratch sweep short: the pass goes on to the articles, and the
        // remaining scratch files wait for a later pass.
        if (tempDel() == walkStopped) return false;
        while (!tree_->final()) {
            if (!wait(timing.step, true)) return false;
            if (!started_) return false;
        }
        bool again = false;
        if (BARNINFO::messageRetention() != 0) {
            VORE::NODE server, group;
            for (unsigned long s = 0; !again && tree_->serverNext(&server, s); ++s) {
                for (unsigned long g = 0; !again && tree_->groupNext(server.node, &group, g); ++g) {
                    WALK w = walkDone;
                    struct GROUPWALK {
                        BARNTHREAD *t;
                        long long group;
                        WALK *result;
                    } gw{this, group.node, &w};
                    // A newsgroup whose directory cannot be walked is passed over.
                    DISKFILE::dirIterate(
                        group.path, false,
                        [](void *data, bool *keepGoing, int32_t, const DISKFILE::ENTRY &e) {
                            GROUPWALK *gw = static_cast<GROUPWALK *>(data);
                            if (e.type != DISKFILE::ENTRY_FILE) return true;
                            *gw->result = gw->t->procDeleteStale(e.path.c_str(), gw->group);
                            // Ending at the first result other than walkDone leaves that result in
                            // w, where the loops outside see it.
                            if (*gw->result != walkDone) *keepGoing = false;
                            return true;
                        },
                        &gw);
                    if (w != walkDone) again = true;
                }
            }
        }
        // Paused and stopped both arrive here, and the run flag tells them apart. After a pause
        // the pass starts over, reading servers and groups afresh, and is not counted in sweeps_.
        if (again) {
            if (!THREAD::running()) return false;
            continue;
        }
        ++sweeps_;
        return wait(timing.rest, true);
    }
}

BARNTHREAD::WALK BARNTHREAD::procDeleteStale(const char *path, long long group) {
    // Asked before the file is opened, so the reaper holds no file here while a deletion moves the
    // directory.
    if (!reaperContinue()) return walkPaused;
    if (!THREAD::running()) return walkStopped;
    VMSG::DATA data;
    TEXTFILE f;
    if (VMSG::fileOpen(&f, path, &data, TEXTFILE::READ, 0) == DISKFILE::OK) {
        int64_t created = 0, inode = -1;
        bool timed = f.creationTimeGet(&created) == DISKFILE::OK;
        f.node(&inode);
        f.close();
        // An article whose creation time cannot be read is kept. The index and the unread count
        // follow only after the erase has succeeded.
        if (timed && messageStale(created) && DISKFILE::erase(path) == DISKFILE::OK) {
            VMSG::indexRemoved(path, inode);
            // A killed poster's article was stored read, or was never counted.
            if (!data.read && !KILLFILE::Find(data.author, data.email)) tree_->nodeUnreadCount(group, -1, 1);
        }
        // Comes last because the kill check above still uses the author and email held in data.
        VMSG::fileFree(&data);
    }
    // Pause requests are not answered in this wait. If they were, the flag would be cleared here
    // and the walk would carry on; left set, it makes the next call return walkPaused.
    if (!wait(timing.filePause, false)) return walkStopped;
    return walkDone;
}

BARNTHREAD::WALK BARNTHREAD::tempDel() {
    char temp[BARNINFO::pathSize];
    BARNINFO::pathTemp(temp, sizeof temp);
    struct TEMPWALK {
        BARNTHREAD *t;
        WALK result;
    } tw{this, walkDone};
    DISKFILE::dirIterate(
        temp, true,
        [](void *data, bool *keepGoing, int32_t, const DISKFILE::ENTRY &e) {
            TEMPWALK *tw = static_cast<TEMPWALK *>(data);
            if (!THREAD::running()) {
                tw->result = walkStopped;
                *keepGoing = false;
                return true;
            }
            if (e.type != DISKFILE::ENTRY_FILE) return true;
            if (!tw->t->reaperContinue()) {
                tw->result = walkPaused;
                *keepGoing = false;
                return true;
            }
            int64_t created = 0;
            DISKFILE f;
            if (f.open(e.path.c_str(), DISKFILE::READ_ONLY) == DISKFILE::OK) {
                bool timed = f.creationTimeGet(&created) == DISKFILE::OK;
                f.close();
                // Unlike the article check, the age must exceed the limit: a scratch file exactly
                // tempAge old stays, as does one without a readable creation time.
                if (timed && now() - created > timing.tempAge) DISKFILE::erase(e.path.c_str());
            }
            if (!tw->t->wait(timing.filePause, false)) {
                tw->result = walkStopped;
                *keepGoing = false;
            }
            return true;
        },
        &tw);
    return tw.result;
}
