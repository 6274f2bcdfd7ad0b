#include "storage/maintenance_thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/clock.h"
#include "base/text.h"
#include "base/thread.h"
#include "files/disk_file.h"
#include "files/text_file.h"
#include "settings/storage_settings.h"
#include "storage/folder_cache.h"
#include "storage/folder_reader.h"
#include "storage/group_store.h"
#include "storage/killfile.h"
#include "storage/message_file.h"
#include "storage/stale_sweep.h"
#include "storage/storage_files.h"
#include "storage/storage_paths.h"
#include "storage/text_search.h"

// The instance is built by the first call, which the reference at the end of the file makes while
// the program loads. An earlier call from elsewhere simply builds it sooner.
MaintenanceThread &MaintenanceThread::instance() {
    static MaintenanceThread one;
    return one;
}

namespace {

// The hooks below reach the one instance through this pointer, set first thing in
// its constructor: the constructor plugs them in, and a hook called from there
// must not wait for the instance to finish constructing.
MaintenanceThread *self = nullptr;

MaintenanceThread::Timing timing;

// Ages are measured against this clock, which timingSet can replace; the waits use Clock directly.
int64_t now() { return timing.now ? timing.now() : Clock::timeGet(); }

bool maintStart() { return self->start(); }
void maintStop() { self->stop(); }
// The pause flag travels as the request's value: procDeleteNode holds the sweep back when it is
// not 0.
bool maintDelete(const char *path, long long node, bool pause) {
    return self->fileOp(MaintenanceThread::opDeleteNode, node, path, pause);
}
const StorageTree::Maintenance maintenance = {maintStart, maintStop, maintDelete};

bool changeAdd(MaintenanceThread::ChangeFunc f) { return self->changeCallbackRegister(f); }
void changeRemove(MaintenanceThread::ChangeFunc f) { self->changeCallbackUnregister(f); }

// The index follows every write of the Message-ID attribute and every move and
// removal of message files the program makes. "<None>" stands for no
// Message-ID: such files are not indexed, so nothing ever finds them by it.
bool noId(const char *msgid) { return !msgid || !*msgid || strcmp(msgid, MessageFile::noneStr) == 0; }

void hookWritten(const char *path, long long node, const char *msgid) {
    self->index()->update(path, node, noId(msgid) ? std::string() : std::string(msgid));
    TextSearch::instance().stored(path, node);
}
void hookMoved(const char *from, const char *to, long long) {
    TextSearch::instance().moved(from, to);
    MessageIdIndex *x = self->index();
    struct stat st;
    if (::stat(to, &st) == 0 && S_ISDIR(st.st_mode)) x->renamedDir(from, to);
    else x->renamed(from, to);
}
void hookRemoved(const char *path, long long) {
    TextSearch::instance().removed(path);
    MessageIdIndex *x = self->index();
    // The path is gone, so whether it was a file or a directory is not known.
    x->remove(path);
    x->removeDir(path);
}
// A download's files in one transaction, not one each.
void hookWrittenMany(const std::vector<MessageFile::NewFile> &files) {
    TextSearch::instance().storedMany(files);
    std::vector<MessageIdIndex::Row> rows;
    rows.reserve(files.size());
    for (const MessageFile::NewFile &f : files)
        rows.push_back({f.path, f.node, noId(f.msgid.c_str()) ? std::string() : f.msgid});
    self->index()->update(rows);
}
void hookRemovedMany(const std::vector<MessageFile::Removed> &files) {
    TextSearch::instance().removedMany(files);
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const MessageFile::Removed &f : files) paths.push_back(f.path);
    self->index()->remove(paths);
}
const MessageFile::IndexHook indexHook = {hookWritten, hookMoved, hookRemoved, hookWrittenMany, hookRemovedMany};

bool indexRead(const std::string &path, int64_t *node, std::string *msgid) {
    bool ok = MessageIdIndex::diskRead(path, node, msgid) && !noId(msgid->c_str());
    // The one walk of the tree rebuilds the text index too.
    if (ok) TextSearch::instance().walkFile(path, *node);
    return ok;
}

// "/a/b" gives "/a"; "/a" and a path without any slash both give "/".
std::string parentOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool isMessageFile(const char *path) {
    TextFile f;
    if (f.open(path, TextFile::READ) != DiskFile::OK) return false;
    bool ok = MessageFile::fileCheck(&f);
    f.close();
    return ok;
}

// Journal lines: "R seq op node value name" for a request, "D seq" when it is
// done, tab-separated. The name is stored with '%', control characters and DEL
// as %XX so that a line can never be split by its content.
std::string escape(const char *s) {
    std::string r;
    for (; *s; ++s) {
        // The cast matters: where char is signed, bytes of UTF-8 text would be negative, count as
        // below 0x20 and be escaped too. With it, a tab becomes "%09" and a percent sign "%25",
        // while those bytes pass unchanged.
        unsigned char c = (unsigned char)*s;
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

// Reverses escape. False means the text is damaged, and the caller then drops the whole line
// rather than act on a wrong name.
bool unescape(std::string_view s, std::string *out) {
    out->clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            *out += s[i];
            continue;
        }
        // Both digits must be there: in "ab%4" the percent sign is at 2 and the size is 4, so 2 +
        // 2 >= 4 refuses it.
        if (i + 2 >= s.size()) return false;
        char hex[3] = {s[i + 1], s[i + 2], 0};
        char *end = nullptr;
        long v = strtol(hex, &end, 16);
        // A zero byte is refused because it would end the name early once it is copied into the
        // fixed C string of the request.
        if (end != hex + 2 || v <= 0) return false;
        *out += char(v);
        i += 2;
    }
    return true;
}

bool number(std::string_view s, long long *v) {
    // Twenty characters hold the longest 64-bit value, a sign and 19 digits. The copy below is
    // needed because a string_view has no terminating zero for strtoll to stop at.
    if (s.empty() || s.size() > 20) return false;
    std::string t(s);
    char *end = nullptr;
    // strtoll reports overflow only through errno and never clears it, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    *v = strtoll(t.c_str(), &end, 10);
    return errno == 0 && end && *end == 0;
}

// Empty fields are kept: a request without a name ends in a tab and still gives six fields, the
// last one empty. The views point into the caller's text, which must outlive them.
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

// The requests a caller may queue (the reaper's own opDeleteStale is not one),
// and whether it may queue them for many files at once.
bool validOp(long op, bool batch = false) {
    switch (op) {
    case MaintenanceThread::opDeleteNode: return !batch;
    case MaintenanceThread::opDeleteFiles:
    case MaintenanceThread::opMarkDownload:
    case MaintenanceThread::opMarkRead:
    case MaintenanceThread::opMarkReadMsgID:
    case MaintenanceThread::opMessageType: return true;
    default: return false;
    }
}

std::string journalPath(const char *name = MaintenanceThread::journalName) {
    return Text::pathJoin(StoragePaths::pathStorage(), name);
}

bool readWhole(const std::string &path, std::string *text) {
    text->clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text->append(buf, size_t(n));
    }
    ::close(fd);
    return true;
}

// write may take only part of the text, so the loop goes on from what was done. An interrupted
// call is repeated; any other failure ends with false and may leave a partial line behind.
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

// A null pointer brings back the default timing.
void MaintenanceThread::timingSet(const Timing *t) { timing = t ? *t : Timing(); }

MaintenanceThread::MaintenanceThread() {
    self = this;
    plugIn();
}

MaintenanceThread::~MaintenanceThread() {
    if (journal_ >= 0) ::close(journal_);
}

// Only hands over function pointers; no thread, queue or file is touched before start.
void MaintenanceThread::plugIn() {
    StorageTree::maintenanceSet(&maintenance);
    FolderReader::changeRegistrar(changeAdd, changeRemove);
}

// ---- life cycle ------------------------------------------------------------

bool MaintenanceThread::start() {
    std::vector<QueueItem> replay;
    {
        LockGuard lock(lock_);
        if (!lock.held()) return false;
        if (started_) return true;
        queue_.clear();
        queueOpen_ = true;
        servers_ = StoragePaths::pathServers();
        // Without an index the program still runs; lookups by Message-ID find
        // nothing until the reaper manages to open it.
        const std::string root = StoragePaths::pathRoot();
        index_.open(root.c_str(), indexRead);
        TextSearch::instance().open(root.c_str());
        MessageFile::indexHookSet(&indexHook);
        journalOpen(&replay);
        busy_ = false;
        replayBegin_ = Clock::tickCount();
        for (const QueueItem &q : replay)
            if (q.item.operation != opDeleteNode) queue_.push_back(q);
    }
    // A deletion left over from the last run is carried out now, before
    // discovery could load the deleted node again.
    for (const QueueItem &q : replay) {
        if (q.item.operation != opDeleteNode) continue;
        StorageTree::nodeTrash(q.item.name, q.item.node);
        finish(q, true, false);
    }
    started_ = true;
    bool ok = queueWorker_.start([this] { return daemon(this); }, "Maintenance");
    ok = sweepWorker_.start([this] { return daemonSweep(this); }, "Retention") && ok;
    return ok;
}

void MaintenanceThread::stop() {
    started_ = false;
    // Without the lock: a request being carried out takes it.
    queueWorker_.stop();
    sweepWorker_.stop();
    LockGuard lock(lock_);
    if (!lock.held()) return;
    queue_.clear();
    queueOpen_ = false;
    if (journal_ >= 0) ::close(journal_);
    journal_ = -1;
    MessageFile::indexHookSet(nullptr);
    index_.close();
    TextSearch::instance().close();
    pause_ = false;
}

bool MaintenanceThread::started() { return started_; }

// Without a tree given, the program's one storage tree is used.
void MaintenanceThread::treeSet(StorageTree *tree) { tree_ = tree ? tree : &StorageTree::instance(); }

MessageIdIndex *MaintenanceThread::index() { return &index_; }

bool MaintenanceThread::indexUninstall() {
    const std::string root = StoragePaths::pathRoot();
    // The folder row cache and the text index live beside the index and go with it.
    bool rows = FolderCache::uninstall(root.c_str());
    bool text = TextIndex::uninstall(root.c_str());
    return MessageIdIndex::uninstall(root.c_str()) && rows && text;
}

// ---- queue and journal -----------------------------------------------------

// Numbers the request, queues and journals it, and wakes the worker.
bool MaintenanceThread::enqueue(QueueItem &&request) {
    LockGuard lock(lock_);
    if (!lock.held() || !queueOpen_) return false;
    QueueItem &q = queue_.emplace_back(std::move(request));
    q.seq = ++seq_;
    journalWrite(journalLine(q));
    queueWorker_.wake();
    return true;
}

bool MaintenanceThread::fileOp(FileOp op, long long node, const char *name, long value) {
    if (!validOp(op)) return false;
    QueueItem q;
    q.item = Item{op, node, {}, int32_t(value)};
    if (name && *name) Text::copy(q.item.name, name, sizeof q.item.name);
    return enqueue(std::move(q));
}

bool MaintenanceThread::fileOpMany(FileOp op, long long node, const std::vector<std::string> &names, long value) {
    if (!validOp(op, true)) return false;
    if (names.empty()) return true;
    QueueItem q;
    q.item = Item{op, node, {}, int32_t(value)};
    for (const std::string &n : names)
        if (!n.empty() && n.size() < nameSize) q.names.push_back(n);
    return enqueue(std::move(q));
}

unsigned long MaintenanceThread::pending() {
    LockGuard lock(lock_);
    if (!lock.held() || !queueOpen_) return 0;
    return queue_.size() + (busy_ ? 1 : 0);
}

// A batch is one line per file, all with the batch's number, written at once.
std::string MaintenanceThread::journalLine(const QueueItem &q) {
    char head[96];
    snprintf(head, sizeof head, "R\t%llu\t%d\t%lld\t%d\t", (unsigned long long)q.seq, int(q.item.operation),
             (long long)q.item.node, int(q.item.value));
    if (q.names.empty()) return head + escape(q.item.name) + "\n";
    std::string lines;
    for (const std::string &n : q.names) lines += head + escape(n.c_str()) + "\n";
    return lines;
}

void MaintenanceThread::journalWrite(const std::string &line) {
    // A failed write only costs the replay of this request after a crash.
    if (journal_ >= 0) (void)writeAll(journal_, line);
}

// Adds the requests of a journal's text that were never finished, in their order.
void MaintenanceThread::journalRead(const std::string &text, std::vector<QueueItem> *replay) {
    std::vector<QueueItem> requests;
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
            done.insert(uint64_t(seq));
            continue;
        }
        if (f.size() != 6 || f[0] != "R" || !number(f[1], &seq) || !number(f[2], &op) || !validOp(long(op)) ||
            !number(f[3], &node) || !number(f[4], &value))
            continue;
        std::string name;
        if (!unescape(f[5], &name) || name.size() >= nameSize) continue;
        // Further lines of a batch.
        if (!requests.empty() && requests.back().seq == uint64_t(seq) && !name.empty() &&
            (requests.back().item.name[0] || !requests.back().names.empty())) {
            QueueItem &b = requests.back();
            if (b.names.empty()) {
                b.names.push_back(b.item.name);
                b.item.name[0] = 0;
            }
            b.names.push_back(name);
            continue;
        }
        QueueItem q;
        q.item.operation = FileOp(op);
        q.item.node = node;
        Text::copy(q.item.name, name.c_str(), sizeof q.item.name);
        q.item.value = int32_t(value);
        q.seq = uint64_t(seq);
        q.replayed = true;
        requests.push_back(q);
    }
    for (const QueueItem &q : requests)
        if (!done.count(q.seq)) replay->push_back(q);
}

// Reads what the last run left, keeps the requests that were never finished
// (in their order), and starts a fresh journal holding just those. A journal
// under the old name goes once the fresh one holds its requests.
bool MaintenanceThread::journalOpen(std::vector<QueueItem> *replay) {
    replay->clear();
    std::string path = journalPath(), old = journalPath(journalOldName), text;
    const bool fromOld = readWhole(old, &text);
    if (fromOld) journalRead(text, replay);
    if (readWhole(path, &text)) journalRead(text, replay);
    // Numbered afresh: each journal counted on its own.
    seq_ = 0;
    for (QueueItem &q : *replay) q.seq = ++seq_;
    std::string fresh;
    for (const QueueItem &q : *replay) fresh += journalLine(q);
    std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && writeAll(fd, fresh);
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        // The old journal stays as it was: the next start tries again.
        journal_ = -1;
        return false;
    }
    // What the journal under the old name held is in the new one now.
    if (fromOld) ::unlink(old.c_str());
    journal_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return journal_ >= 0;
}

bool MaintenanceThread::take(QueueItem *out) {
    enum Head { taken, none, waiting };
    // Requests of the last run name nodes that only discovery loads; whether
    // it finished is asked without the queue's lock.
    auto pop = [this, out](bool discovered) {
        LockGuard lock(lock_);
        if (!lock.held() || queue_.empty()) return none;
        QueueItem &head = queue_.front();
        if (!discovered && head.replayed && Clock::tickCount() - replayBegin_ < timing.replayWait) return waiting;
        *out = std::move(head);
        queue_.pop_front();
        busy_ = true;
        return taken;
    };
    Head h = pop(false);
    if (h == waiting && tree_->discovered()) h = pop(true);
    return h == taken;
}

void MaintenanceThread::finish(const QueueItem &q, bool complete, bool taken) {
    LockGuard lock(lock_);
    if (!lock.held()) return;
    if (taken) busy_ = false;
    if (!queueOpen_) return;
    if (!complete) {
        // Cut short by the run flag: it is first again when work resumes.
        queue_.push_front(q);
        return;
    }
    char line[48];
    snprintf(line, sizeof line, "D\t%llu\n", (unsigned long long)q.seq);
    journalWrite(line);
    // Nothing left to replay: the journal starts empty again. Should that
    // fail, the finished requests only make the next start read a longer file.
    if (queue_.empty() && !busy_ && journal_ >= 0) (void)!ftruncate(journal_, 0);
}

// ---- maintenance thread ------------------------------------------------------------

int64_t MaintenanceThread::daemon(void *data) {
    MaintenanceThread *t = static_cast<MaintenanceThread *>(data);
    if (!t->started_) return Worker::done;
    QueueItem q;
    if (!t->take(&q)) {
        // Journalled requests wait for discovery, which does not signal its end.
        return t->pending() ? timing.step : Worker::idle;
    }
    bool complete = t->run(q);
    t->finish(q, complete, true);
    { std::lock_guard<std::mutex> g(t->idleMutex_); }
    t->idle_.notify_all();
    return 0;
}

bool MaintenanceThread::waitIdle(int64_t usecs) {
    std::unique_lock<std::mutex> g(idleMutex_);
    return idle_.wait_for(g, std::chrono::microseconds(usecs), [this] { return pending() == 0; });
}

bool MaintenanceThread::run(QueueItem &q) {
    const Item &item = q.item;
    bool complete = true;
    if (!q.names.empty()) {
        complete = opBatch(q);
    } else {
        switch (item.operation) {
        case opDeleteNode: procDeleteNode(item); break;
        case opMarkReadMsgID: procMarkReadMsgID(item); break;
        case opDeleteFiles:
        case opMarkDownload:
        case opMarkRead:
        case opMessageType: complete = item.name[0] ? opFile(item) : opDirectory(item); break;
        default: break;
        }
    }
    tallySettle(true);
    return complete;
}

namespace {
// The path of a file a request names: a name of a file in the node's
// directory, never a way out of it.
bool leafPath(const char *dir, const char *name, std::string *path) {
    if (strchr(name, '/') || !strcmp(name, ".") || !strcmp(name, "..")) return false;
    *path = StoragePaths::join(dir, name);
    return StoragePaths::fits(*path);
}
} // namespace

bool MaintenanceThread::opFile(const Item &item) {
    StorageTree::Node n;
    if (!tree_->nodeRead(&n, item.node)) return true;
    std::string path;
    if (!leafPath(n.path, item.name, &path)) return true;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        std::vector<std::string> one{item.name};
        rowsOp(item, n, &one, false);
        if (one.empty() || lstat(path.c_str(), &st) != 0) return true;
    }
    if (!S_ISREG(st.st_mode)) return true;
    return proc(item, path.c_str(), n.inode);
}

void MaintenanceThread::rowsOp(const Item &item, const StorageTree::Node &n, std::vector<std::string> *names,
                               bool all) {
    if (n.type != NODE_GROUP || !GroupStore::present(n.path)) return;
    GroupStore store;
    if (!store.open(n.path, false)) return;
    store.charsetSet(tree_->charsetGet(n.inode));
    std::vector<uint32_t> numbers;
    if (all) {
        store.each([&](const GroupStore::Row &row) {
            numbers.push_back(row.number);
            return true;
        });
    } else {
        // A name whose file is there is the file's, even while its row stays.
        std::vector<std::string> files;
        for (std::string &name : *names) {
            uint32_t number;
            struct stat st;
            if (GroupStore::nameNumber(name, &number) &&
                fstatat(walkDir_ >= 0 ? walkDir_ : AT_FDCWD,
                        walkDir_ >= 0 ? name.c_str() : Text::pathJoin(n.path, name.c_str()).c_str(), &st,
                        AT_SYMLINK_NOFOLLOW) != 0)
                numbers.push_back(number);
            else files.push_back(std::move(name));
        }
        names->swap(files);
    }
    if (numbers.empty()) return;
    std::vector<uint32_t> changed;
    switch (item.operation) {
    case opMarkRead:
        tallyOpen(n.inode);
        if (store.setRead(numbers, item.value != 0, &changed))
            (item.value ? tally_.unreadDown : tally_.unreadUp) += changed.size();
        break;
    case opMarkDownload: store.setType(numbers, item.value ? typeNewsMarked : typeNewsHeader); break;
    case opMessageType:
        if (item.value == typeNewsHeader || item.value == typeNewsMarked || item.value == typeNewsFailed)
            store.setType(numbers, MessageType(item.value));
        break;
    case opDeleteFiles:
        if (item.value == deleteForGood) {
            size_t unread = 0;
            tallyOpen(n.inode);
            if (store.remove(numbers, &unread)) tally_.unreadDown += unread;
        } else {
            // The Trash holds files: each row becomes its file, which goes the files' way.
            for (uint32_t number : numbers) {
                std::string path;
                if (store.toFile(number, &path)) names->push_back(GroupStore::rowName(number));
            }
        }
        break;
    default: break;
    }
}

namespace {
struct DirWalk {
    MaintenanceThread *thread;
    const MaintenanceThread::Item *item;
    long long node;
    bool stopped;
};
} // namespace

namespace {
// The directory of a request, open while it runs.
struct OpenDir {
    int *slot;
    OpenDir(int *s, const char *path) : slot(s) { *slot = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
    ~OpenDir() {
        if (*slot >= 0) ::close(*slot);
        *slot = -1;
    }
};
} // namespace

bool MaintenanceThread::opDirectory(const Item &item) {
    StorageTree::Node n;
    if (!tree_->nodeRead(&n, item.node)) return true;
    OpenDir dir(&walkDir_, n.path);
    std::vector<std::string> none;
    rowsOp(item, n, &none, true);
    DirWalk w{this, &item, n.inode, false};
    DiskFile::dirIterate(
        n.path, false,
        [](void *data, bool *keepGoing, int32_t, const DiskFile::Entry &e) {
            DirWalk *walk = static_cast<DirWalk *>(data);
            if (!walk->thread->going()) {
                walk->stopped = true;
                *keepGoing = false;
                return true;
            }
            if (e.type == DiskFile::ENTRY_FILE) walk->thread->proc(*walk->item, e.path.c_str(), walk->node);
            return true;
        },
        &w);
    return !w.stopped;
}

bool MaintenanceThread::proc(const Item &item, const char *path, long long node, bool settle) {
    switch (item.operation) {
    case opDeleteFiles: procDeleteFile(path, node, item.value == deleteForGood); break;
    case opMarkDownload: procMarkDownload(path, item); break;
    case opMarkRead: procMarkRead(path, node, item, settle); break;
    case opMessageType: procMessageType(path, item); break;
    default: break;
    }
    return true;
}

void MaintenanceThread::procDeleteFile(const char *path, long long node, bool forGood) {
    bool unread = false;
    int64_t inode = -1;
    DiskFile::Error e = DiskFile::OK;
    tallyOpen(node);
    if (deleteOne(path, forGood, &unread, &inode, &e)) {
        tally_.removed.push_back({path, inode});
        tally_.unreadDown += unread;
    } else if (e != DiskFile::OK && !tally_.failed++) {
        tally_.firstError = e;
        tally_.firstFailed = path;
    }
    if (++tally_.sinceSettle >= StaleSweep::batchSize) tallySettle(false);
}

// The node whose files the request changes, its unread count bracketed from
// the first change to the end of the request.
void MaintenanceThread::tallyOpen(long long node) {
    if (tally_.node == node) return;
    if (tally_.node != -1) tallySettle(true);
    tally_.node = node;
    tree_->unreadOpen(node);
}

// What deletions and marks did since the last call goes to the index and the
// node's unread count in one step each; at the end of a request, failures
// are reported.
void MaintenanceThread::tallySettle(bool end) {
    changeFlush();
    if (end || tally_.removed.size() >= StaleSweep::indexBatch) {
        MessageFile::indexRemovedMany(tally_.removed);
        tally_.removed.clear();
    }
    if (tally_.unreadUp || tally_.unreadDown)
        tree_->unreadAdd(tally_.node, long(tally_.unreadUp) - long(tally_.unreadDown));
    tally_.unreadDown = tally_.unreadUp = 0;
    tally_.sinceSettle = 0;
    if (!end) return;
    if (tally_.failed) deleteFailed(tally_.failed, tally_.firstFailed.c_str(), tally_.firstError);
    if (tally_.node != -1) tree_->unreadClose(tally_.node);
    tally_ = Tally();
}

bool MaintenanceThread::deleteOne(const char *path, bool forGood, bool *unread, int64_t *inode,
                                  DiskFile::Error *error) {
    bool read = true;
    const char *slash = strrchr(path, '/');
    struct stat st;
    if (MessageFile::nameIsMessage(slash ? slash + 1 : path)) {
        // Named as a message file, a regular file is one: its read flag comes
        // from its record by path, with no file object.
        if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        *inode = int64_t(st.st_ino);
        std::string blob;
        const char *name = MessageFile::attrFind(MessageFile::ATTR_READ)->name;
        std::string_view value;
        if (DiskFile::attrRecordGet(path, &blob) == DiskFile::OK) {
            DiskFile::attrRecordFind(blob, &name, 1, &value);
            if (value.size() == 1) read = value[0] != 0;
        }
    } else {
        TextFile f;
        // Gone already, or not a message file: nothing to report.
        if (f.open(path, TextFile::READ) != DiskFile::OK) return false;
        if (!MessageFile::fileCheck(&f)) {
            f.close();
            return false;
        }
        bool value;
        if (MessageFile::attrRead(&f, MessageFile::ATTR_READ, &value, sizeof value)) read = value;
        f.node(inode);
        f.close();
    }
    DiskFile::Error e = forGood ? DiskFile::erase(path) : DiskFile::trash(path);
    if (e != DiskFile::OK) {
        *error = e;
        return false;
    }
    *unread = !read;
    return true;
}

// The workers show no alerts of their own, but a message that stays where the
// user deleted it must not go unmentioned: one alert for the whole request.
void MaintenanceThread::deleteFailed(unsigned long count, const char *path, DiskFile::Error error) {
    char words[120];
    if (count == 1) snprintf(words, sizeof words, "Couldn't delete a message");
    else snprintf(words, sizeof words, "Couldn't delete %lu messages; the first of them", count);
    StorageFiles::alert(words, path, error);
}

bool MaintenanceThread::opBatch(QueueItem &q) {
    const Item &item = q.item;
    size_t done = 0;
    if (item.operation == opMarkReadMsgID) {
        for (Item one = item; done < q.names.size() && going(); ++done) {
            Text::copy(one.name, q.names[done].c_str(), sizeof one.name);
            procMarkReadMsgID(one);
        }
        q.names.erase(q.names.begin(), q.names.begin() + long(done));
        return q.names.empty();
    }
    StorageTree::Node n;
    if (!tree_->nodeRead(&n, item.node)) return true;
    OpenDir dir(&walkDir_, n.path);
    if (item.operation == opDeleteFiles || item.operation == opMarkRead) tallyOpen(n.inode);
    // Rows first, one statement for the batch; what is left are files.
    if (done == 0) rowsOp(item, n, &q.names, false);
    // The marks of a batch reach the unread count once, at its end: each
    // settling writes the node and tells the list.
    for (; done < q.names.size() && going(); ++done) {
        std::string path;
        if (leafPath(n.path, q.names[done].c_str(), &path)) proc(item, path.c_str(), n.inode, false);
    }
    // Cut short by the run flag: only what is left runs again.
    q.names.erase(q.names.begin(), q.names.begin() + long(done));
    return q.names.empty();
}

void MaintenanceThread::procMarkDownload(const char *path, const Item &item) {
    // The setter's result goes straight on, as changeCallback ignores -1.
    changeCallback(MessageFile::setDownload(path, item.value != 0));
}

// One open of the file, one read of its record and, when the flag differs,
// one write: a bulk mark spent most of its time re-reading whole records.
long long MaintenanceThread::markRead(const char *path, bool want, int dirFd) {
    const MessageFile::AttrInfo *read = MessageFile::attrFind(MessageFile::ATTR_READ);
    // A file named as a message file is one when it is a regular file: its
    // record is patched with no file object and no type attribute read.
    const char *slash = strrchr(path, '/');
    const char *leaf = slash ? slash + 1 : path;
    if (MessageFile::nameIsMessage(leaf)) {
        bool changed = false;
        int64_t node = -1;
        DiskFile::Error e = DiskFile::attrPatchAt(dirFd >= 0 ? dirFd : AT_FDCWD, dirFd >= 0 ? leaf : path, read->name,
                                                  read->type, &want, 1, &changed, &node);
        if (e == DiskFile::OK) return changed ? node : -1;
        // A record without the flag, or too big to patch here: the whole way.
        if (e != DiskFile::ATTR_NOT_FOUND) return -1;
    }
    TextFile f;
    if (f.open(path, TextFile::READ, 0) != DiskFile::OK) return -1;
    const MessageFile::AttrInfo *a = MessageFile::attrFind(MessageFile::ATTR_READ);
    const bool value = want;
    bool changed = false;
    int64_t node = -1;
    if (MessageFile::fileCheck(&f) && f.attrPatch(a->name, a->type, &value, 1, &changed) == DiskFile::OK && changed)
        f.node(&node);
    f.close();
    return changed ? node : -1;
}

void MaintenanceThread::procMarkRead(const char *path, long long node, const Item &item, bool settle) {
    const bool want = item.value != 0;
    tallyOpen(node);
    long long r = markRead(path, want, walkDir_);
    if (r == -1) return;
    changeCallback(r);
    (want ? tally_.unreadDown : tally_.unreadUp)++;
    if (settle && tally_.unreadDown + tally_.unreadUp >= StaleSweep::batchSize) tallySettle(false);
}

void MaintenanceThread::procMessageType(const char *path, const Item &item) {
    changeCallback(MessageFile::setType(path, MessageType(item.value)));
}

void MaintenanceThread::procDeleteNode(const Item &item) {
    // The sweep is stopped first so that it is not walking the directory while that is moved away.
    // The wait has a limit, after which the deletion goes ahead anyway.
    if (item.value) reaperPauseSet();
    StorageTree::nodeTrash(item.name, item.node);
}

void MaintenanceThread::procMarkReadMsgID(const Item &item) {
    std::vector<Copy> copies;
    if (!queryMsgID(item.name, &copies, copiesMax)) return;
    bool want = item.value != 0;
    for (const Copy &c : copies) {
        bool read;
        if (!MessageFile::fileIsRead(c.path.c_str(), &read) || read == want) continue;
        long long dir = StorageTree::nodeNumber(parentOf(c.path).c_str());
        StorageTree::Node n;
        if (dir == -1 || !tree_->nodeRead(&n, dir) || !n.holdsMessages) continue;
        tree_->unreadOpen(dir);
        long long r = MessageFile::setRead(c.path.c_str(), want);
        if (r != -1) {
            changeCallback(r);
            tree_->unreadAdd(dir, want ? -1 : 1);
        }
        tree_->unreadClose(dir);
    }
}

// ---- Message-ID lookups ----------------------------------------------------

bool MaintenanceThread::queryMsgID(const char *msgid, std::vector<Copy> *copies, unsigned long max) {
    if (copies) copies->clear();
    if (noId(msgid) || !copies || !max) return false;
    // The Message-ID is a bound value of the index's statement, never part of
    // its text, so no Message-ID can change what is asked.
    return index_.query(msgid, [&](const std::string &path, int64_t node) {
        // The index may name a file that has gone or is no message any more. Such a path is passed
        // over and does not use up a place within max.
        if (!isMessageFile(path.c_str())) return true;
        copies->push_back(Copy{path, node});
        return copies->size() < max;
    });
}

// The first copy below the servers directory whose state can be read decides; the others are not
// compared. False also stands for no such copy and for a failed lookup.
bool MaintenanceThread::messageIsRead(const char *msgid) {
    std::vector<Copy> copies;
    std::string servers;
    {
        LockGuard lock(lock_);
        if (!lock.held()) return false;
        // The slash keeps a neighbour such as "/x/servers2" from matching the prefix "/x/servers".
        // The path is copied under the lock, and the files are read after it is released.
        servers = servers_ + "/";
    }
    if (!queryMsgID(msgid, &copies, copiesMax)) return false;
    for (const Copy &c : copies) {
        // Copies in Drafts, Outbox, Sent Messages and the user's folders say
        // nothing about what was read in a newsgroup.
        if (c.path.compare(0, servers.size(), servers) != 0) continue;
        bool read;
        if (MessageFile::fileIsRead(c.path.c_str(), &read)) return read;
    }
    return false;
}

bool MaintenanceThread::messageSeen(const char *msgid, const char *dir, bool *here) {
    *here = false;
    std::vector<Copy> copies;
    std::string servers;
    {
        LockGuard lock(lock_);
        if (!lock.held()) return false;
        servers = servers_ + "/";
    }
    if (noId(msgid)) return false;
    // Each hit is read back once: its Message-ID for the index and, in the same
    // visit, its read mark (a copy without one counts as read, as elsewhere).
    std::vector<std::pair<std::string, bool>> marks;
    auto reader = [&marks](const std::string &path, int64_t *node, std::string *id) {
        TextFile f;
        if (f.open(path.c_str(), TextFile::READ) != DiskFile::OK || f.node(node) != DiskFile::OK) return false;
        std::string value(4096, '\0');
        if (!MessageFile::attrRead(&f, MessageFile::ATTR_MSGID, value.data(), value.size())) return false;
        value.resize(strlen(value.c_str()));
        if (noId(value.c_str())) return false;
        bool r = true;
        if (!MessageFile::attrRead(&f, MessageFile::ATTR_READ, &r, sizeof r)) r = true;
        marks.emplace_back(path, r);
        *id = std::move(value);
        return true;
    };
    if (!index_.query(
            msgid,
            [&](const std::string &path, int64_t node) {
                copies.push_back(Copy{path, node});
                return copies.size() < copiesMax;
            },
            reader))
        return false;
    const std::string inside = std::string(dir) + "/";
    bool read = false, known = false;
    for (const Copy &c : copies) {
        if (c.path.compare(0, inside.size(), inside) == 0 && c.path.find('/', inside.size()) == std::string::npos) {
            *here = true;
            continue;
        }
        if (known || c.path.compare(0, servers.size(), servers) != 0) continue;
        for (const auto &[path, r] : marks)
            if (path == c.path) {
                read = r;
                known = true;
                break;
            }
    }
    return read;
}

// ---- change notification ---------------------------------------------------

bool MaintenanceThread::changeCallbackRegister(ChangeFunc function) { return hookRegister(lock_, change_, function); }

bool MaintenanceThread::changeCallbackUnregister(ChangeFunc function) {
    return hookUnregister(lock_, change_, function);
}

void MaintenanceThread::changeCallback(long long node) {
    if (node == -1) return;
    // Told in runs: the list's worker, woken for every file of a bulk mark,
    // cost this thread a wake-up per file.
    changed_.push_back(node);
    if (changed_.size() >= changeRun) changeFlush();
}

void MaintenanceThread::changeFlush() {
    if (changed_.empty()) return;
    ChangeFunc f;
    {
        LockGuard lock(lock_);
        if (!lock.held()) return;
        f = change_;
    }
    std::vector<long long> nodes;
    nodes.swap(changed_);
    if (f)
        for (long long n : nodes) f(n);
}

// ---- retention sweep ------------------------------------------------------------

void MaintenanceThread::reaperPauseSet() {
    pause_ = true;
    // A reaper between passes sees the flag when its next pass begins.
    if (!reaperActive_) return;
    sweepWorker_.wake();
    // A deletion waits a little for the reaper to let go of its file, no longer:
    // a bounded wait for an answer, not for work.
    for (int64_t waited = 0; pause_ && waited < timing.pauseWait; waited += timing.pauseStep)
        Clock::snooze(timing.pauseStep);
}

bool MaintenanceThread::reaperContinue() {
    if (!pause_) return true;
    pause_ = false;
    int64_t until = Clock::tickCount() + timing.pauseHold;
    for (int64_t now = Clock::tickCount(); now < until && going(); now = Clock::tickCount())
        if (!sweepWorker_.sleep(until - now)) break;
    return false;
}

int64_t MaintenanceThread::daemonSweep(void *data) {
    MaintenanceThread *t = static_cast<MaintenanceThread *>(data);
    if (!t->started_) return Worker::done;
    static thread_local bool idle = false;
    if (!idle) StaleSweep::threadIdle();
    idle = true;
    t->reaperActive_ = true;
    t->reaperPass();
    t->reaperActive_ = false;
    // The pass rested at its end; one stopped by the run state resumes with it.
    return 0;
}

// Opens the index when that failed before, and rebuilds it by a walk of the
// storage tree when it is new, was damaged or a rebuild was cut short.
void MaintenanceThread::indexCare() {
    if (!started_) return;
    if (!index_.isOpen()) {
        if (!index_.open(StoragePaths::pathRoot().c_str(), indexRead)) return;
    }
    if (!TextSearch::instance().index()->isOpen()) {
        TextSearch::instance().open(StoragePaths::pathRoot().c_str());
    }
    bool text = TextSearch::instance().walkWanted();
    if (!index_.rebuildNeeded() && !text) return;
    if (text) TextSearch::instance().walkBegin();
    bool ok = index_.rebuild(nullptr, [this] { return going(); });
    if (text) TextSearch::instance().walkEnd(ok);
}

// Sleeps, ending early when the run flag clears. With honourPause a pause
// request wakes it to be answered. False when the run flag cleared.
bool MaintenanceThread::wait(int64_t usecs, bool honourPause) {
    int64_t until = Clock::tickCount() + usecs;
    for (;;) {
        if (!going()) return false;
        if (honourPause) {
            reaperContinue();
            indexCare();
        }
        int64_t left = until - Clock::tickCount();
        if (left <= 0) break;
        if (!sweepWorker_.sleep(left)) return false;
    }
    return going();
}

bool MaintenanceThread::reaperPass() {
    for (;;) {
        indexCare();
        if (!going()) return false;
        if (tempDel() == walkStopped) return false;
        while (!tree_->discovered()) {
            if (!wait(timing.step, true)) return false;
            if (!started_) return false;
        }
        bool again = false;
        if (StorageSettings::messageRetention() != 0) {
            StorageTree::Node server, group;
            for (unsigned long s = 0; !again && tree_->serverNext(&server, s); ++s)
                for (unsigned long g = 0; !again && tree_->groupNext(server.inode, &group, g); ++g)
                    again = sweepGroup(group) != walkDone;
        }
        if (again) {
            if (!going()) return false;
            continue;
        }
        ++sweeps_;
        return wait(timing.rest, true);
    }
}

// In batches, with no pause per file: between batches the sweep answers a
// pause, ends with the run, and lets queued requests (the user's commands) go
// first.
MaintenanceThread::Walk MaintenanceThread::sweepGroup(const StorageTree::Node &group) {
    if (!reaperContinue()) return walkPaused;
    if (!going()) return walkStopped;
    const uint16_t days = StorageSettings::messageRetention();
    if (days == 0) return walkDone;
    Walk w = walkDone;
    StaleSweep::Hooks hooks;
    hooks.killed = [](const char *author, const char *email) { return Killfile::find(author, email); };
    hooks.batchDone = [&](unsigned long unread) {
        if (unread) tree_->unreadAdd(group.inode, -long(unread));
        // Queued requests (the user's commands) go first.
        while (pending() > 0 && going() && !pause_) waitIdle(timing.step);
        if (!reaperContinue()) w = walkPaused;
        else if (!going()) w = walkStopped;
        return w == walkDone;
    };
    // The files go before their batch is counted.
    tree_->unreadOpen(group.inode);
    StaleSweep::Result r = StaleSweep::group(group.path, now(), int64_t(days) * 86400000000LL, hooks);
    // The group store's rows by their arrival, as the files by their birth.
    GroupStore store;
    std::vector<uint32_t> old;
    if (w == walkDone && GroupStore::present(group.path) && store.open(group.path, false) &&
        store.olderThan(now() - int64_t(days) * 86400000000LL, &old) && !old.empty()) {
        const Charset::Id charset = tree_->charsetGet(group.inode);
        unsigned long counted = 0;
        for (uint32_t number : old) {
            GroupStore::Row row;
            MessageFile::Data d;
            if (!store.get(number, &row) || row.read || !GroupStore::rowData(row, charset, &d)) continue;
            counted += !Killfile::find(d.author, d.email);
            MessageFile::fileFree(&d);
        }
        if (store.remove(old)) {
            r.removed += old.size();
            if (counted) tree_->unreadAdd(group.inode, -long(counted));
        }
    }
    tree_->unreadClose(group.inode);
    if (r.removed) {
        char line[400];
        snprintf(line, sizeof line, "Retention: %lu article%s older than %u day%s removed from %s.", r.removed,
                 r.removed == 1 ? "" : "s", unsigned(days), days == 1 ? "" : "s", group.name);
        StaleSweep::logLine(line);
    }
    return w;
}

MaintenanceThread::Walk MaintenanceThread::tempDel() {
    const std::string temp = StoragePaths::pathTemp();
    struct TempWalk {
        MaintenanceThread *t;
        Walk result;
    } tw{this, walkDone};
    DiskFile::dirIterate(
        temp.c_str(), true,
        [](void *data, bool *keepGoing, int32_t, const DiskFile::Entry &e) {
            TempWalk *walk = static_cast<TempWalk *>(data);
            if (!walk->t->going()) {
                walk->result = walkStopped;
                *keepGoing = false;
                return true;
            }
            if (e.type != DiskFile::ENTRY_FILE) return true;
            if (!walk->t->reaperContinue()) {
                walk->result = walkPaused;
                *keepGoing = false;
                return true;
            }
            int64_t created = 0;
            DiskFile f;
            if (f.open(e.path.c_str(), DiskFile::READ_ONLY) == DiskFile::OK) {
                bool timed = f.creationTimeGet(&created) == DiskFile::OK;
                f.close();
                if (timed && now() - created > timing.tempAge) DiskFile::erase(e.path.c_str());
            }
            return true;
        },
        &tw);
    return tw.result;
}

namespace {
// Built when the program loads, as the storage tree needs its hooks before it starts.
[[maybe_unused]] MaintenanceThread &builtAtLoad = MaintenanceThread::instance();
} // namespace
