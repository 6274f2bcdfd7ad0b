#include "storage/folder_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "base/thread.h"
#include "platform/dir_watch.h"
#include "storage/folder_cache.h"
#include "storage/group_store.h"
#include "storage/rules.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace {
// Guards the three pointers below. Change notices go to the reader constructed last.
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
    GroupStore::listenerSet([](const std::string &dir, GroupStore::Change change,
                               const std::vector<uint32_t> &numbers) { rowsTold(dir, int(change), numbers); });
    worker_.start([this] { return daemon(); }, "HeadersFile");
}

FolderReader::~FolderReader() {
    {
        std::lock_guard<std::mutex> g(instanceMutex);
        if (changeRemove) changeRemove(&FolderReader::fileChange);
        if (instance == this) {
            instance = nullptr;
            GroupStore::listenerSet(nullptr);
        }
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
    // The old registry's remove function has to be used before it is overwritten. A living reader
    // is then registered with the new one, so registrar and reader may come in either order.
    if (instance && changeRemove) changeRemove(&FolderReader::fileChange);
    changeAdd = add;
    changeRemove = remove;
    if (instance && changeAdd) changeAdd(&FolderReader::fileChange);
}

void FolderReader::fileChange(long long node) {
    std::lock_guard<std::mutex> g(instanceMutex);
    // Called with the mutex held, which keeps the destructor from finishing while the entry is
    // being added.
    if (instance) instance->listAdd(opChange, node, nullptr, nullptr);
}

void FolderReader::folderGone(const char *path) { folderMoved(path, nullptr); }

void FolderReader::rowsTold(const std::string &dir, int change, const std::vector<uint32_t> &numbers) {
    std::lock_guard<std::mutex> g(instanceMutex);
    FolderReader *r = instance;
    if (!r) return;
    {
        LockGuard lock(r->lock_);
        if (r->node_ < 0 || dir != r->path_) return;
    }
    switch (GroupStore::Change(change)) {
    case GroupStore::rowsAdded: {
        {
            LockGuard lock(r->lock_);
            r->rowsAdded_.insert(r->rowsAdded_.end(), numbers.begin(), numbers.end());
        }
        r->worker_.wake();
        break;
    }
    case GroupStore::rowsGone:
        for (uint32_t n : numbers)
            r->listAdd(opDelete, GroupStore::rowNode(n), GroupStore::rowName(n).c_str(), nullptr);
        break;
    case GroupStore::rowsChanged:
        for (uint32_t n : numbers) r->listAdd(opChange, GroupStore::rowNode(n), nullptr, nullptr);
        break;
    case GroupStore::rowsAllChanged:
        if (r->host_) r->host_->post(msgRead);
        break;
    }
}

void FolderReader::rowsAddedApply() {
    std::vector<uint32_t> numbers;
    char path[nameSize];
    bool newsgroup;
    {
        LockGuard lock(lock_);
        numbers.swap(rowsAdded_);
        Text::copy(path, path_, sizeof path);
        newsgroup = storageType_ == storageNewsgroup;
    }
    if (numbers.empty() || !*path) return;
    GroupStore store;
    if (!store.open(path, false)) return;
    const Charset::Id charset = StorageTree::instance().charsetGet(StorageTree::nodeNumber(path));
    std::vector<HeaderRow *> rows;
    GroupStore::Row row;
    for (uint32_t n : numbers) {
        MessageFile::Data data;
        if (!store.get(n, &row) || !GroupStore::rowData(row, charset, &data)) continue;
        rowCheck(new (std::nothrow) HeaderRow(&data), newsgroup, &rows);
        if (rows.size() >= 256) {
            listAddRows(&rows);
            rows.clear();
        }
    }
    listAddRows(&rows);
}

size_t FolderReader::rowsRead(const char *path, bool newsgroup, const std::vector<uint32_t> &listed) {
    GroupStore store;
    if (!GroupStore::present(path) || !store.open(path, false)) return 0;
    const Charset::Id charset = StorageTree::instance().charsetGet(StorageTree::nodeNumber(path));
    std::vector<HeaderRow *> rows;
    size_t shown = 0, seen = 0;
    store.each([&](const GroupStore::Row &row) {
        if ((++seen & 255) == 0 && requested()) return false;
        if (row.pending || std::binary_search(listed.begin(), listed.end(), row.number)) return true;
        MessageFile::Data data;
        if (!GroupStore::rowData(row, charset, &data)) return true;
        if (rowCheck(new (std::nothrow) HeaderRow(&data), newsgroup, &rows)) ++shown;
        if (rows.size() >= 256 || shown == 1) {
            listAddRows(&rows);
            rows.clear();
        }
        return true;
    });
    listAddRows(&rows);
    for (HeaderRow *r : rows) delete r;
    return shown;
}

void FolderReader::folderMoved(const char *from, const char *to) {
    if (!from || !*from) return;
    FolderChange change{from, to ? to : ""};
    {
        std::lock_guard<std::mutex> g(instanceMutex);
        if (instance) {
            {
                LockGuard lock(instance->lock_);
                instance->folderChanges_.push_back(std::move(change));
            }
            instance->worker_.wake();
            return;
        }
    }
    const std::string root = StoragePaths::pathRoot();
    FolderCache cache;
    if (!root.empty() && cache.open(root)) folderChangeApply(&cache, change);
}

void FolderReader::folderChangeApply(FolderCache *cache, const FolderChange &change) {
    if (change.to.empty()) cache->forget(change.from);
    else cache->move(change.from, change.to);
}

void FolderReader::folderChangesApply() {
    std::vector<FolderChange> changes;
    {
        LockGuard lock(lock_);
        changes.swap(folderChanges_);
    }
    if (changes.empty()) return;
    FolderCache *cache = cacheFor(changes.front().from.c_str());
    for (const FolderChange &c : changes)
        if (cache) folderChangeApply(cache, c);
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
        if (!*folder || name.empty() || name[0] == '.') return;
        const std::string path = Text::pathJoin(folder, name);
        HeaderRow *item = new (std::nothrow) HeaderRow(path.c_str(), newsgroup);
        if (!item) return;
        if (!item->valid) {
            delete item;
            return;
        }
        listAdd(opCreate, node, name.c_str(), item);
    };
    // The group store's database files are no messages.
    if (!name.empty() && name[0] == '.' && opcode != DirWatch::RESCAN) return;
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
    folderChangesApply();
    rowsAddedApply();
    if (change_.exchange(false)) readChange();
    if (start_.exchange(false)) readStart();
    if (stop_.exchange(false)) readStop();
    return Worker::idle;
}

// readStart cleared its own flag before it began, so a set start_ means a newer request that makes
// the current walk pointless.
bool FolderReader::requested() const { return change_ || start_ || stop_ || quit_ || !Thread::running(); }

namespace {
int64_t nowNs() {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Names kept end to end in one buffer: a million entries of std::string cost
// tens of bytes a row more, for the whole of the reading.
struct Names {
    std::string text;
    std::vector<uint32_t> at; // start of each name; the next start ends it
    size_t size() const { return at.size(); }
    void reserve(size_t count) {
        at.reserve(count);
        text.reserve(count * 14);
    }
    void add(std::string_view name) {
        at.push_back(uint32_t(text.size()));
        text.append(name.data(), name.size());
        text.push_back('\0');
    }
    std::string_view operator[](size_t i) const {
        size_t from = at[i], to = i + 1 < at.size() ? at[i + 1] - 1 : text.size() - 1;
        return std::string_view(text.data() + from, to - from);
    }
    const char *c_str(size_t i) const { return text.data() + at[i]; }
};

// What statx says of one listed entry.
struct Stat {
    int64_t node = -1; // -1: no regular file
    int64_t ctime = 0;
    uint64_t size = 0;
    bool there() const { return node >= 0; }
};

bool statOf(int dfd, const char *name, Stat *out) {
    struct statx st;
    out->node = -1;
    if (statx(dfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO | STATX_CTIME | STATX_SIZE,
              &st) != 0 ||
        !S_ISREG(st.stx_mode))
        return false;
    out->node = int64_t(st.stx_ino);
    out->ctime = int64_t(st.stx_ctime.tv_sec) * 1000000000 + st.stx_ctime.tv_nsec;
    out->size = st.stx_size;
    return true;
}

// One pass over the directory: the names of what may be message files, and
// with `stat` each one's statx.
struct Listing {
    Names names;
    std::vector<Stat> stats; // by name index, when statted
    bool whole = false;      // the pass ran to its end

    void read(DIR *dir, bool stat, const std::function<bool()> &stop) {
        while (struct dirent *de = readdir(dir)) {
            if (de->d_type != DT_REG && de->d_type != DT_UNKNOWN) continue;
            if (de->d_name[0] == '.') continue; // no message file is a dot-file (the group store's are)
            names.add(de->d_name);
        }
        if (stop()) return;
        if (stat) {
            // Over a few threads: the look-ups are most of a reopen's time.
            constexpr size_t parts = 4;
            stats.resize(names.size());
            const int dfd = dirfd(dir);
            auto part = [&](size_t from, size_t to) {
                for (size_t i = from; i < to; ++i) {
                    if ((i & 1023) == 0 && stop()) return;
                    statOf(dfd, names.c_str(i), &stats[i]);
                }
            };
            std::vector<std::jthread> others;
            const size_t step = names.size() / parts + 1;
            for (size_t p = 1; p < parts && p * step < names.size(); ++p)
                others.emplace_back(part, p * step, std::min(names.size(), (p + 1) * step));
            part(0, std::min(names.size(), step));
            for (std::jthread &t : others) t.join();
        }
        whole = !stop();
    }
};

// The cache's rows as they went out: their names, what each was read at, and
// what became of it; found again by name through an open-addressed table.
enum Fate : uint8_t { fateShown, fateKilled, fateUnread };
struct Delivered {
    Names names;
    std::vector<FolderCache::Entry> entries;
    std::vector<uint8_t> fate;
    std::vector<uint8_t> listed; // met in the listing
    std::vector<uint32_t> slots; // index + 1, 0 for a free slot
    static constexpr size_t none = SIZE_MAX;

    size_t size() const { return names.size(); }
    void index() {
        size_t cap = 16;
        while (cap < names.size() * 2) cap <<= 1;
        slots.assign(cap, 0);
        listed.assign(names.size(), 0);
        for (size_t i = 0; i < names.size(); ++i) {
            size_t h = std::hash<std::string_view>()(names[i]) & (cap - 1);
            while (slots[h]) h = (h + 1) & (cap - 1);
            slots[h] = uint32_t(i + 1);
        }
    }
    size_t find(std::string_view name) const {
        if (slots.empty()) return none;
        const size_t mask = slots.size() - 1;
        for (size_t h = std::hash<std::string_view>()(name) & mask; slots[h]; h = (h + 1) & mask)
            if (names[slots[h] - 1] == name) return slots[h] - 1;
        return none;
    }
};
} // namespace

FolderCache *FolderReader::cacheFor(const char *folder) {
    std::string root = StoragePaths::pathRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const size_t n = root.size();
    if (!n || strncmp(folder, root.c_str(), n) != 0 || folder[n] != '/') return nullptr;
    if (!cache_) cache_ = std::make_unique<FolderCache>();
    if (cache_->isOpen() && cache_->root() == root) return cache_.get();
    return cache_->open(root) ? cache_.get() : nullptr;
}

void FolderReader::readStart() {
    readForget();
    ReadStats stats;
    publish(stats);
    char path[nameSize];
    int32_t type = 0;
    if (!host_ || !host_->path(path, sizeof path, &type) || !*path) return;
    {
        LockGuard lock(lock_);
        Text::copy(path_, path, sizeof path_);
        storageType_ = type;
    }
    const bool newsgroup = type == storageNewsgroup;
    DIR *dir = opendir(path);
    if (!dir) {
        nodeStart(path); // watches nothing when the directory is gone
        return;
    }
    // Records read before this moment are the ones a later change cannot hide.
    const int64_t seen = nowNs();
    FolderCache *cache = cacheFor(path);
    FolderCache::Rows cached;
    if (cache) cache->rows(path, &cached);
    std::string_view cachedName, cachedRecord;
    FolderCache::Entry cachedEntry;
    bool more = cached.next(&cachedName, &cachedEntry, &cachedRecord);
    const bool fromCache = more;
    // Sized once from the directory's size (some 30 bytes an entry on ext4):
    // grown step by step, the big arrays left their old copies to the heap.
    size_t expect = 0;
    struct stat ds;
    if (fstat(dirfd(dir), &ds) == 0 && ds.st_size > 0) expect = size_t(ds.st_size) / 32;

    // The watch starts before the listing, so that nothing that changes
    // meanwhile is missed (what arrives twice the header list recognises as
    // the same file). With a cache both run beside the delivery of its rows.
    Listing listing;
    listing.names.reserve(expect);
    auto stop = [this] { return requested(); };
    auto list = [&] {
        nodeStart(path);
        listing.read(dir, fromCache, stop);
    };
    std::jthread lister;
    if (fromCache) lister = std::jthread(list);
    else list();

    // The cache's rows first: the list shows them at once, and the listing
    // then corrects what changed.
    Delivered delivered;
    if (fromCache) {
        delivered.names.reserve(expect);
        delivered.entries.reserve(expect);
        delivered.fate.reserve(expect);
    }
    std::vector<HeaderRow *> rows;
    auto flush = [&] {
        listAddRows(&rows);
        rows.clear();
    };
    bool cut = false;
    while (more) {
        if ((delivered.names.size() & 255) == 0 && requested()) {
            cut = true;
            break;
        }
        delivered.names.add(cachedName);
        delivered.entries.push_back(cachedEntry);
        MessageFile::Data data;
        Fate fate = fateUnread;
        if (MessageFile::dataFromRecord(cachedRecord, cachedName, cachedEntry.size, cachedEntry.node, &data))
            fate = rowCheck(new (std::nothrow) HeaderRow(&data), newsgroup, &rows) ? fateShown : fateKilled;
        delivered.fate.push_back(fate);
        stats.fromCache += fate == fateShown;
        // The first row goes at once, the others in small batches.
        if (!rows.empty() && (stats.fromCache == 1 || rows.size() >= 256)) flush();
        more = cached.next(&cachedName, &cachedEntry, &cachedRecord);
    }
    flush();
    cached.finish();
    delivered.index(); // while the listing goes on
    if (lister.joinable()) lister.join();
    cut = cut || !listing.whole;

    // What the cache is to learn: the names and what they were read at; their
    // records are fetched again when they are written, so that a big first
    // reading does not hold every record twice.
    struct Seen {
        std::string name;
        FolderCache::Entry entry;
    };
    std::vector<std::string> gone;
    // Rows for files the cache did not know or knew wrong go after every
    // removal of a cached row, so that a file's new row never meets its old one
    // (the same Message-ID, a node that moved to another name).
    std::vector<HeaderRow *> fresh;
    // What one thread reading files keeps for itself.
    struct Part {
        std::vector<HeaderRow *> rows; // to go out in small batches
        std::vector<Seen> learned;
        std::string record, full;
        size_t files = 0;
    };
    const int dfd = dirfd(dir);
    // A file's row from its record (or from the file itself when it has none),
    // into `to`; the rows of a first reading go out as they come.
    auto readFile = [&](Part &p, std::string_view name, const Stat &st, std::vector<HeaderRow *> &to) {
        if (!st.there()) return;
        p.full = Text::pathJoin(path, std::string(name).c_str());
        MessageFile::Data data;
        if (MessageFile::nameIsMessage(p.full.c_str()) &&
            DiskFile::attrRecordGet(p.full.c_str(), &p.record) == DiskFile::OK &&
            MessageFile::dataFromRecord(p.record, name, st.size, st.node, &data)) {
            if (cache) p.learned.push_back(Seen{std::string(name), {st.node, st.ctime, st.size, seen}});
            rowCheck(new (std::nothrow) HeaderRow(&data), newsgroup, &to);
        } else {
            HeaderRow *row = new (std::nothrow) HeaderRow(p.full.c_str(), newsgroup);
            if (row && row->valid) to.push_back(row);
            else delete row;
        }
        ++p.files;
        if (&to == &p.rows && (p.files == 1 || p.rows.size() >= 64)) listAddRows(&p.rows);
    };
    Part part;
    if (!fromCache) {
        // Nothing cached: every file is read, half of them on a second thread.
        auto run = [&](Part *p, size_t from, size_t to, bool *stopped) {
            for (size_t i = from; i < to; ++i) {
                if (((i - from) & 255) == 0 && requested()) {
                    *stopped = true;
                    break;
                }
                Stat st;
                statOf(dfd, listing.names.c_str(i), &st);
                readFile(*p, listing.names[i], st, p->rows);
            }
            listAddRows(&p->rows);
        };
        const size_t n = cut ? 0 : listing.names.size(), half = n > 16 ? n / 2 : n;
        Part other;
        bool otherCut = false;
        {
            std::jthread second;
            if (half < n) second = std::jthread(run, &other, half, n, &otherCut);
            run(&part, 0, half, &cut);
        }
        cut = cut || otherCut;
        part.files += other.files;
        for (Seen &x : other.learned) part.learned.push_back(std::move(x));
    }
    auto drop = [&](size_t k) {
        if (delivered.fate[k] == fateShown) {
            listAdd(opDelete, delivered.entries[k].node, delivered.names.c_str(k), nullptr);
            ++stats.corrected;
        }
    };
    for (size_t i = 0; fromCache && !cut && i < listing.names.size(); ++i) {
        if ((i & 255) == 0 && requested()) {
            cut = true;
            break;
        }
        const std::string_view name = listing.names[i];
        const Stat &st = listing.stats[i];
        const size_t k = delivered.find(name);
        if (k == Delivered::none) {
            readFile(part, name, st, fresh);
            continue;
        }
        delivered.listed[k] = 1;
        const FolderCache::Entry &e = delivered.entries[k];
        if (!st.there()) {
            drop(k);
            gone.emplace_back(name);
        } else if (!FolderCache::trusted(e, st.node, st.ctime, st.size)) {
            drop(k);
            readFile(part, name, st, fresh);
        } else if (delivered.fate[k] == fateUnread) {
            readFile(part, name, st, fresh); // the record did not parse: the file says what it is
        }
    }
    for (size_t k = 0; !cut && k < delivered.size(); ++k) {
        if (delivered.listed[k]) continue;
        drop(k);
        gone.emplace_back(delivered.names[k]);
    }
    stats.fromFiles = part.files;
    std::vector<Seen> &learned = part.learned;
    std::string &record = part.record, &full = part.full;
    flush();
    if (!cut) listAddRows(&fresh);
    for (HeaderRow *r : fresh) delete r; // what a cut reading did not hand over
    fresh.clear();
    if (!cut && newsgroup) {
        // A row whose file is there (a change to a file under way) is that file.
        std::vector<uint32_t> listed;
        for (size_t i = 0; i < listing.names.size(); ++i) {
            uint32_t n;
            if (GroupStore::nameNumber(listing.names[i], &n)) listed.push_back(n);
        }
        std::sort(listed.begin(), listed.end());
        stats.fromRows = rowsRead(path, newsgroup, listed);
        cut = requested();
    }
    closedir(dir);
    // Not held while the list threads and sorts what it was given.
    listing = Listing();
    delivered = Delivered();
    publish(stats);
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
    if (!cache) return publish(stats, true);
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
    publish(stats, true);
}

void FolderReader::publish(ReadStats stats, bool stored) {
    stats.stored = stored;
    LockGuard lock(lock_);
    stats_ = stats;
}

FolderReader::ReadStats FolderReader::readStats() const {
    LockGuard lock(lock_);
    return stats_;
}

// A row read from a record is checked against the killfile here; the file's
// own reading checks it itself. A row to show goes into `to`.
bool FolderReader::rowCheck(HeaderRow *item, bool killCheck, std::vector<HeaderRow *> *to) {
    if (!item) return false;
    if (item->valid && killCheck) {
        HeaderRow::KillCheck kill = HeaderRow::killCheck();
        if (kill && kill(item->data.author, item->data.email)) item->valid = false;
        if (Rules::hidden(item->data.score, item->data.ruleMarks)) item->valid = false;
    }
    if (!item->valid) {
        delete item;
        return false;
    }
    to->push_back(item);
    return true;
}

void FolderReader::readStop() {
    // Drops what has not been fetched yet, but unlike readChange it leaves the watch running, so
    // later changes in the folder still arrive.
    listClear();
    if (host_) host_->post(msgStop);
}

void FolderReader::readForget() {
    nodeStop();
    listClear();
    LockGuard lock(lock_);
    rowsAdded_.clear();
    path_[0] = 0;
    storageType_ = 0;
}

void FolderReader::readChange() {
    readForget();
    if (host_) host_->post(msgForget);
}

void FolderReader::nodeStart(const char *path) {
    int64_t dir = -1;
    // If the watch cannot start the node stays -1: nodeMessage then ignores events, and the list
    // gets only what the walk finds.
    if (DirWatch::watchStart(this, path, &dir) != 0) dir = -1;
    LockGuard lock(lock_);
    node_ = dir;
}

void FolderReader::nodeStop() {
    {
        LockGuard lock(lock_);
        // Cleared before the watch stops, so events still waiting in the looper's queue find -1
        // and are dropped.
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

void FolderReader::listAddRows(std::vector<HeaderRow *> *rows) {
    if (rows->empty()) return;
    bool first;
    {
        LockGuard lock(lock_);
        first = queue_.empty();
        for (HeaderRow *r : *rows) queue_.push_back(Queued{opCreate, -1, std::string(), r});
    }
    rows->clear();
    if (first && host_) host_->queued();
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
