#include "storage/folder_reader.h"

#include <cstring>
#include <mutex>

#include "base/clock.h"
#include "base/text.h"
#include "base/thread.h"
#include "platform/dir_watch.h"

namespace {
std::mutex instanceMutex;
FolderReader *instance = nullptr;
FolderReader::ChangeRegister changeAdd = nullptr;
FolderReader::ChangeUnregister changeRemove = nullptr;

constexpr int32_t storageNewsgroup = 2;
// The host's own state (daemonCont) is not signalled; a waiting delivery looks
// at it this often.
constexpr auto drainLook = std::chrono::milliseconds(100);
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
    // Watch before walking, so that nothing that changes during the walk is
    // missed; what arrives twice the header list recognises as the same file.
    nodeStart(path);

    struct Walk {
        FolderReader *self;
        bool cut;
    } walk{this, false};
    DiskFile::Error e = DiskFile::dirIterate(
        path, false,
        [](void *data, bool *keepGoing, int32_t, const DiskFile::Entry &entry) {
            Walk *w = static_cast<Walk *>(data);
            if (w->self->requested()) {
                w->cut = true;
                *keepGoing = false;
                return true;
            }
            if (entry.type == DiskFile::ENTRY_FILE) w->self->readFile(entry);
            return true;
        },
        &walk);
    if (e != DiskFile::OK || walk.cut) return;

    // Delivered once the header list has taken everything.
    for (;;) {
        std::unique_lock<std::mutex> g(drainMutex_);
        if (requested() || (host_ && !host_->daemonCont())) return;
        if (listCount() == 0) break;
        drained_.wait_for(g, drainLook);
    }
    if (host_) host_->post(msgStop);
}

bool FolderReader::readFile(const DiskFile::Entry &entry) {
    bool newsgroup;
    {
        LockGuard lock(lock_);
        newsgroup = storageType_ == storageNewsgroup;
    }
    HeaderRow *item = new (std::nothrow) HeaderRow(entry.path.c_str(), newsgroup);
    if (!item) return false;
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

FolderReader::Item *FolderReader::listItemCreate(FileOp operation, int64_t node, const char *name, HeaderRow *item) {
    Item *r = new (std::nothrow) Item;
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->operation = operation;
    r->node = node;
    r->item = item;
    if (name && *name) Text::copy(r->name, name, sizeof r->name);
    return r;
}

void FolderReader::listItemDelete(Item *item) {
    if (!item) return;
    delete item->item;
    delete item;
}

bool FolderReader::listAdd(FileOp operation, int64_t node, const char *name, HeaderRow *item) {
    Item *r = listItemCreate(operation, node, name, item);
    if (!r) {
        delete item;
        return false;
    }
    bool first;
    {
        LockGuard lock(lock_);
        first = queue_.empty();
        queue_.push_back(r);
    }
    if (first && host_) host_->queued();
    return true;
}

bool FolderReader::listGet(Item *item) {
    Item *r;
    bool empty;
    {
        LockGuard lock(lock_);
        if (queue_.empty()) return false;
        r = queue_.front();
        queue_.pop_front();
        empty = queue_.empty();
    }
    if (empty) {
        std::lock_guard<std::mutex> g(drainMutex_);
        drained_.notify_all();
    }
    if (item) *item = *r;
    else delete r->item;
    delete r;
    return true;
}

bool FolderReader::get(Item *item) { return listGet(item); }

size_t FolderReader::listCount() const {
    LockGuard lock(lock_);
    return queue_.size();
}

void FolderReader::listClear() {
    std::deque<Item *> old;
    {
        LockGuard lock(lock_);
        old.swap(queue_);
    }
    for (Item *r : old) listItemDelete(r);
}
