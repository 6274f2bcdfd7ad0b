#include "storage/folder_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "base/thread.h"
#include "platform/dir_watch.h"
#include "storage/folder_cache.h"
#include "storage/storage_paths.h"

namespace {
std::mutex instanceMutex;
FolderReader *instance = nullptr;
FolderReader::ChangeRegister changeAdd = nullptr;
FolderReader::ChangeUnregister changeRemove = nullptr;

constexpr int32_t storageNewsgroup = 2;
// The host's own state (daemonCont) is not signalled; a waiting delivery looks
// at it this often.
constexpr auto drainLook = std::chrono::milliseconds(100);
constexpr size_t storeBatch = 2000; // records written to the cache in one transaction
} // namespace

FolderReader::FolderReader(Host *host, const char *name, int32_t priority, int32_t capacity)
    : Looper(name && *name ? name : "HeadersFileLooper"), host_(host) {
    (void)capacity;
    (void)priority;
    {
        std::lock_guard<std::mutex> g(instanceMutex);
        instance = this;
        if (changeAdd) changeAdd(&FolderReader::fileChange);
    }
    worker_.start([this] { return daemon(); }, "HeadersFile");
}

FolderReader::~FolderReader() {
    {
        std::lock_guard<std::mutex> g(instanceMutex);
        if (changeRemove) changeRemove(&FolderReader::fileChange);
        if (instance == this) instance = nullptr;
    }
    // A walk or a wait in progress looks at quit_ and ends.
    {
        std::lock_guard<std::mutex> g(drainMutex_);
        quit_ = true;
    }
    drained_.notify_all();
    worker_.stop();
    DirWatch::watchStop(this);
    quit();
    listClear();
}

void FolderReader::changeRegistrar(ChangeRegister add, ChangeUnregister remove) {
    std::lock_guard<std::mutex> g(instanceMutex);
    if (instance && changeRemove) changeRemove(&FolderReader::fileChange);
    changeAdd = add;
    changeRemove = remove;
    if (instance && changeAdd) changeAdd(&FolderReader::fileChange);
}

void FolderReader::fileChange(long long node) {
    std::lock_guard<std::mutex> g(instanceMutex);
    if (instance) instance->listAdd(opChange, node, nullptr, nullptr);
}

int64_t FolderReader::watchedNode() const {
    LockGuard lock(lock_);
    return node_;
}

// ---- messages (looper thread) -------------------------------------------------------

void FolderReader::messageReceived(Message *message) {
    auto request = [this](std::atomic<bool> &flag) {
        {
            std::lock_guard<std::mutex> g(drainMutex_);
            flag = true;
        }
        drained_.notify_all();
        worker_.wake();
    };
    switch (message->what) {
    case msgForget: request(change_); return;
    case msgRead: request(start_); return;
    case msgStop: request(stop_); return;
    case DirWatch::MessagePane: nodeMessage(message); return;
    default: Looper::messageReceived(message); return;
    }
}

void FolderReader::nodeMessage(Message *message) {
    int64_t watched;
    char folder[nameSize];
    bool newsgroup;
    {
        LockGuard lock(lock_);
        watched = node_;
        Text::copy(folder, path_, sizeof folder);
        newsgroup = storageType_ == storageNewsgroup;
    }
    if (watched < 0) return;
    // Events of an earlier watch may still stand in the looper's queue.
    int64_t dir = message->getInt("directory", watched);
    if (dir != watched) return;
    int64_t opcode = message->getInt("opcode", 0);
    int64_t node = message->getInt("node", -1);
    std::string name = message->getString("name");

    auto create = [&] {
        if (!*folder || name.empty()) return;
        char path[DiskFile::pathMax + 1];
        Text::pathJoin(path, folder, name.c_str(), sizeof path);
        HeaderRow *item = new (std::nothrow) HeaderRow(path, newsgroup);
        if (!item) return;
        if (!item->valid) {
            delete item;
            return;
        }
        listAdd(opCreate, node, name.c_str(), item);
    };
    switch (opcode) {
    case DirWatch::ENTRY_CREATED: create(); break;
    case DirWatch::ENTRY_REMOVED: listAdd(opDelete, node, name.c_str(), nullptr); break;
    case DirWatch::ENTRY_MOVED: {
        int64_t from = message->getInt("from directory", -1);
        int64_t to = message->getInt("to directory", -1);
        if (from == watched && to == watched) listAdd(opRename, node, name.c_str(), nullptr);
        else if (to == watched) create();
        else if (from == watched) listAdd(opDelete, node, name.c_str(), nullptr);
        break;
    }
    case DirWatch::RESCAN:
        // The kernel dropped events: only reading the folder again shows it as
        // it is. The header view starts that as for a new selection.
        if (host_) host_->post(msgRead);
        break;
    default: break;
    }
}

// ---- worker -----------------------------------------------------------------------------

int64_t FolderReader::daemon() {
    if (change_.exchange(false)) readChange();
    if (start_.exchange(false)) readStart();
    if (stop_.exchange(false)) readStop();
    return Worker::idle;
}

bool FolderReader::requested() const { return change_ || start_ || stop_ || quit_ || !Thread::running(); }

namespace {
struct Listed {
    std::string name;
    unsigned char type;
};

int64_t nowNs() {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}
} // namespace

FolderCache *FolderReader::cacheFor(const char *folder) {
    char root[DiskFile::pathMax + 1];
    StoragePaths::pathRoot(root, sizeof root);
    size_t n = strlen(root);
    while (n > 1 && root[n - 1] == '/') root[--n] = 0;
    if (!n || strncmp(folder, root, n) != 0 || folder[n] != '/') return nullptr;
    if (!cache_) cache_ = std::make_unique<FolderCache>();
    if (cache_->isOpen() && cache_->root() == root) return cache_.get();
    return cache_->open(root) ? cache_.get() : nullptr;
}

void FolderReader::readStart() {
    nodeStop();
    listClear();
    {
        LockGuard lock(lock_);
        path_[0] = 0;
        storageType_ = 0;
    }
    char path[nameSize];
    int32_t type = 0;
    if (!host_ || !host_->path(path, sizeof path, &type) || !*path) return;
    {
        LockGuard lock(lock_);
        Text::copy(path_, path, sizeof path_);
        storageType_ = type;
    }
    const bool newsgroup = type == storageNewsgroup;
    // Watch before listing, so that nothing that changes meanwhile is missed;
    // what arrives twice the header list recognises as the same file.
    nodeStart(path);

    // One pass over the directory; the names in byte order meet the cache's rows
    // in the same order.
    DIR *dir = opendir(path);
    if (!dir) return;
    std::vector<Listed> listed;
    for (;;) {
        struct dirent *de = readdir(dir);
        if (!de) break;
        if (de->d_type != DT_REG && de->d_type != DT_UNKNOWN) continue;
        if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, "..")) continue;
        listed.push_back(Listed{de->d_name, de->d_type});
    }
    std::sort(listed.begin(), listed.end(), [](const Listed &a, const Listed &b) { return a.name < b.name; });

    // Records read before this moment are the ones a later change cannot hide.
    const int64_t seen = nowNs();
    FolderCache *cache = cacheFor(path);
    FolderCache::Rows cached;
    if (cache) cache->rows(path, &cached);
    std::string_view cachedName, cachedRecord;
    FolderCache::Entry cachedEntry;
    bool more = cached.next(&cachedName, &cachedEntry, &cachedRecord);
    // What the cache is to learn: the names and what they were read at; their
    // records are fetched again when they are written, so that a big first
    // reading does not hold every record twice.
    struct Seen {
        std::string name;
        FolderCache::Entry entry;
    };
    std::vector<Seen> learned;
    std::vector<std::string> gone;
    std::string record, full;
    bool cut = false;
    const int dfd = dirfd(dir);
    for (const Listed &entry : listed) {
        if (requested()) {
            cut = true;
            break;
        }
        while (more && cachedName < entry.name) {
            gone.emplace_back(cachedName);
            more = cached.next(&cachedName, &cachedEntry, &cachedRecord);
        }
        const bool inCache = more && cachedName == entry.name;
        struct statx st;
        bool there = statx(dfd, entry.name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                           STATX_TYPE | STATX_INO | STATX_CTIME | STATX_SIZE, &st) == 0 &&
                     S_ISREG(st.stx_mode);
        if (!there) {
            if (inCache) gone.push_back(entry.name);
        } else {
            const int64_t node = int64_t(st.stx_ino);
            const int64_t ctime = int64_t(st.stx_ctime.tv_sec) * 1000000000 + st.stx_ctime.tv_nsec;
            MessageFile::Data data;
            bool ready = inCache && FolderCache::trusted(cachedEntry, node, ctime, st.stx_size) &&
                         MessageFile::dataFromRecord(cachedRecord, entry.name, st.stx_size, node, &data);
            if (!ready) full = Text::pathJoin(path, entry.name.c_str());
            if (!ready && MessageFile::nameIsMessage(entry.name.c_str()) &&
                DiskFile::attrRecordGet(full.c_str(), &record) == DiskFile::OK &&
                MessageFile::dataFromRecord(record, entry.name, st.stx_size, node, &data)) {
                ready = true;
                if (cache) learned.push_back(Seen{entry.name, {node, ctime, st.stx_size, seen}});
            }
            if (ready) rowAdd(new (std::nothrow) HeaderRow(&data), newsgroup);
            else rowAdd(new (std::nothrow) HeaderRow(full.c_str(), newsgroup), false);
        }
        if (inCache) more = cached.next(&cachedName, &cachedEntry, &cachedRecord);
    }
    while (!cut && more) {
        gone.emplace_back(cachedName);
        more = cached.next(&cachedName, &cachedEntry, &cachedRecord);
    }
    closedir(dir);
    cached.finish();
    if (!cut) {
        // Delivered once the header list has taken everything.
        for (;;) {
            std::unique_lock<std::mutex> g(drainMutex_);
            if (requested() || (host_ && !host_->daemonCont())) {
                cut = true;
                break;
            }
            if (listCount() == 0) break;
            drained_.wait_for(g, drainLook);
        }
        if (!cut && host_) host_->post(msgStop);
    }
    // The cache learns what was read only now, off the time to a full list; a
    // reading cut short still keeps the records it read, but forgets nothing.
    // A record fetched now may be newer than the change time kept with it: the
    // next opening then finds the time changed and reads the file, which is
    // slower but never wrong.
    if (!cache) return;
    std::vector<FolderCache::Learned> batch;
    for (size_t i = 0; i < learned.size();) {
        // A new request goes first; what is not written yet is read from the
        // files again next time.
        if (requested()) return;
        batch.clear();
        for (; i < learned.size() && batch.size() < storeBatch; ++i) {
            full = Text::pathJoin(path, learned[i].name.c_str());
            if (DiskFile::attrRecordGet(full.c_str(), &record) != DiskFile::OK || record.empty()) continue;
            batch.push_back(FolderCache::Learned{std::move(learned[i].name), learned[i].entry, record});
        }
        if (!cache->store(path, batch, {})) return;
    }
    if (!cut) cache->store(path, {}, gone);
}

// A row read from a record is checked against the killfile here; the file's
// own reading checks it itself.
bool FolderReader::rowAdd(HeaderRow *item, bool killCheck) {
    if (!item) return false;
    if (item->valid && killCheck) {
        HeaderRow::KillCheck kill = HeaderRow::killCheck();
        if (kill && kill(item->data.author, item->data.email)) item->valid = false;
    }
    if (!item->valid) {
        delete item;
        return false;
    }
    return listAdd(opCreate, -1, nullptr, item);
}

void FolderReader::readStop() {
    listClear();
    if (host_) host_->post(msgStop);
}

void FolderReader::readChange() {
    nodeStop();
    listClear();
    {
        LockGuard lock(lock_);
        path_[0] = 0;
        storageType_ = 0;
    }
    if (host_) host_->post(msgForget);
}

void FolderReader::nodeStart(const char *path) {
    int64_t dir = -1;
    if (DirWatch::watchStart(this, path, &dir) != 0) dir = -1;
    LockGuard lock(lock_);
    node_ = dir;
}

void FolderReader::nodeStop() {
    {
        LockGuard lock(lock_);
        node_ = -1;
    }
    DirWatch::watchStop(this);
}

// ---- the queue ------------------------------------------------------------------------------

bool FolderReader::listAdd(FileOp operation, int64_t node, const char *name, HeaderRow *item) {
    bool first;
    {
        LockGuard lock(lock_);
        first = queue_.empty();
        queue_.push_back(Queued{operation, node, name && *name ? std::string(name) : std::string(), item});
    }
    if (first && host_) host_->queued();
    return true;
}

bool FolderReader::listGet(Item *item) {
    Queued q;
    bool empty;
    {
        LockGuard lock(lock_);
        if (queue_.empty()) return false;
        q = std::move(queue_.front());
        queue_.pop_front();
        empty = queue_.empty();
    }
    if (empty) {
        std::lock_guard<std::mutex> g(drainMutex_);
        drained_.notify_all();
    }
    if (!item) {
        delete q.item;
        return true;
    }
    memset(item, 0, sizeof *item);
    item->operation = q.operation;
    item->node = q.node;
    item->item = q.item;
    if (!q.name.empty()) Text::copy(item->name, q.name.c_str(), sizeof item->name);
    return true;
}

bool FolderReader::get(Item *item) { return listGet(item); }

size_t FolderReader::listCount() const {
    LockGuard lock(lock_);
    return queue_.size();
}

void FolderReader::listClear() {
    std::deque<Queued> old;
    {
        LockGuard lock(lock_);
        old.swap(queue_);
    }
    for (Queued &q : old) delete q.item;
}
