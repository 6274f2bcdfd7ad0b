/*
 * Reads a folder's message files on a worker thread and keeps a queue of file operations that a
 * consumer empties through get(). The looper thread turns control messages into flags, which the
 * worker acts on at its next call; folder events and file changes join the same queue from the
 * threads they arrive on. lock_ guards the queue and the current folder, instanceMutex guards the
 * current reader and its hooks, and the control record keeps the reader in place during a worker
 * call. A folder is watched before it is walked, and the host hears of the end once the queue is
 * empty.
 */
#include "storage/headersfile.h"

#include <cstring>
#include <mutex>

#include "base/str.h"
#include "base/thread.h"
#include "base/timebase.h"
#include "platform/dirwatch.h"

// The worker holds this, not the reader: the reader may go away while the
// registry still calls the worker, which then ends at its next call.
struct HEADERSFILE::CONTROL {
    // Held by the worker for the whole of a daemon() call, so the destructor can't clear owner in
    // the middle of one.
    std::mutex mutex;
    HEADERSFILE *owner;
    std::atomic<bool> ended{false};
};

namespace {
// Guards the three pointers below. fileChange holds it while queueing, so the reader can't go away
// under it. lock_ is taken inside it, so never take this one while holding lock_.
std::mutex instanceMutex;
HEADERSFILE *instance = nullptr;
HEADERSFILE::CHANGEREGISTER changeAdd = nullptr;
HEADERSFILE::CHANGEUNREGISTER changeRemove = nullptr;

constexpr int32_t storageNewsgroup = 2;
constexpr int64_t drainPoll = 2000; // microseconds between looks at the queue
} // namespace

HEADERSFILE::HEADERSFILE(HOST *host, const char *name, int32_t priority, int32_t capacity)
    : Looper(name && *name ? name : "HeadersFileLooper"), host_(host) {
    (void)capacity;
    control_ = std::make_shared<CONTROL>();
    control_->owner = this;
    {
        std::lock_guard<std::mutex> g(instanceMutex);
        instance = this;
        if (changeAdd) changeAdd(&HEADERSFILE::fileChange);
    }
    // The thread argument is a bare pointer, so the worker gets its own shared_ptr on the heap.
    // daemonEntry deletes it at the end; if no thread starts, it has to go here.
    auto *handle = new std::shared_ptr<CONTROL>(control_);
    if (!THREAD::spawn(&HEADERSFILE::daemonEntry, "HeadersFile", handle, 20000, priority)) delete handle;
}

HEADERSFILE::~HEADERSFILE() {
    {
        std::lock_guard<std::mutex> g(instanceMutex);
        if (changeRemove) changeRemove(&HEADERSFILE::fileChange);
        if (instance == this) instance = nullptr;
    }
    // A walk or a wait in progress looks at quit_ and ends; the lock then waits
    // for the worker to leave its call.
    quit_ = true;
    {
        std::lock_guard<std::mutex> g(control_->mutex);
        control_->owner = nullptr;
    }
    // The worker ends at its next call, 20 ms on; a registry that stopped or
    // paused will not call it again, and then its small record stays behind.
    for (int i = 0; i < 50 && !control_->ended && THREAD::running(); ++i) TIMEBASE::snooze(5000);
    DirWatch::watchStop(this);
    Quit();
    listClear();
}

// May run before or after a reader is made. With a reader present, the old hook is removed through
// the old pointer before that is replaced.
void HEADERSFILE::changeRegistrar(CHANGEREGISTER add, CHANGEUNREGISTER remove) {
    std::lock_guard<std::mutex> g(instanceMutex);
    if (instance && changeRemove) changeRemove(&HEADERSFILE::fileChange);
    changeAdd = add;
    changeRemove = remove;
    if (instance && changeAdd) changeAdd(&HEADERSFILE::fileChange);
}

void HEADERSFILE::fileChange(long long node) {
    std::lock_guard<std::mutex> g(instanceMutex);
    if (instance) instance->listAdd(opChange, node, nullptr, nullptr);
}

int64_t HEADERSFILE::watchedNode() const {
    CRITLOCK lock(lock_);
    return node_;
}

// ---- messages (looper thread) -------------------------------------------------------

void HEADERSFILE::MessageReceived(Message *message) {
    // The first three only raise a flag, so the looper doesn't do the worker's file reading. Equal
    // requests that come before the worker's next call merge into one.
    switch (message->what) {
    case msgForget: change_ = true; return;
    case msgRead: start_ = true; return;
    case msgStop: stop_ = true; return;
    case DirWatch::MESSAGE: nodeMessage(message); return;
    default: Looper::MessageReceived(message); return;
    }
}

void HEADERSFILE::nodeMessage(Message *message) {
    int64_t watched;
    char folder[nameSize];
    bool newsgroup;
    {
        // Copied so that the lock is free again while create() reads a file.
        CRITLOCK lock(lock_);
        watched = node_;
        STR::copy(folder, path_, sizeof folder);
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
        char path[DISKFILE::pathMax + 1];
        STR::pathJoin(path, folder, name.c_str(), sizeof path);
        HEADERSITEM *item = new (std::nothrow) HEADERSITEM(path, newsgroup);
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
        // A move is judged by both ends. With folder 7 watched, 7 to 7 is a rename, 9 to 7 a new
        // file and 7 to 9 a deletion. A missing end reads as -1, which can't equal watched here.
        int64_t from = message->getInt("from directory", -1);
        int64_t to = message->getInt("to directory", -1);
        if (from == watched && to == watched)
            listAdd(opRename, node, name.c_str(), nullptr);
        else if (to == watched)
            create();
        else if (from == watched)
            listAdd(opDelete, node, name.c_str(), nullptr);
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

int32_t HEADERSFILE::daemonEntry(void *data) {
    auto *handle = static_cast<std::shared_ptr<CONTROL> *>(data);
    {
        std::lock_guard<std::mutex> g((*handle)->mutex);
        if ((*handle)->owner) {
            (*handle)->owner->daemon();
            return -1;
        }
    }
    // The copy keeps the record alive after the handle is deleted, so that ended can still be set.
    // The mutex has been released by now, as it must be before its record can go.
    std::shared_ptr<CONTROL> control = *handle;
    delete handle;
    control->ended = true;
    return 0;
}

// A flag is cleared before its work begins, so a request made during the work is not lost. Stop
// comes last: if it cuts a walk short, the same call still handles it, while a new start waits for
// the next call.
void HEADERSFILE::daemon() {
    if (change_.exchange(false)) readChange();
    if (start_.exchange(false)) readStart();
    if (stop_.exchange(false)) readStop();
}

bool HEADERSFILE::requested() const { return change_ || start_ || stop_ || quit_ || !THREAD::running(); }

void HEADERSFILE::readStart() {
    nodeStop();
    listClear();
    {
        CRITLOCK lock(lock_);
        // Emptied before the host is asked, so that without a host or a path no former folder
        // stays behind.
        path_[0] = 0;
        storageType_ = 0;
    }
    char path[nameSize];
    int32_t type = 0;
    if (!host_ || !host_->path(path, sizeof path, &type) || !*path) return;
    {
        CRITLOCK lock(lock_);
        STR::copy(path_, path, sizeof path_);
        storageType_ = type;
    }
    // Watch before walking, so that nothing that changes during the walk is
    // missed; what arrives twice the header list recognises as the same file.
    nodeStart(path);

    // The callback captures nothing, so its state travels through the data pointer. cut tells an
    // interrupted walk from a complete one.
    struct WALK {
        HEADERSFILE *self;
        bool cut;
    } walk{this, false};
    DISKFILE::ERROR e = DISKFILE::dirIterate(
        path, false,
        [](void *data, bool *keepGoing, int32_t, const DISKFILE::ENTRY &entry) {
            WALK *w = static_cast<WALK *>(data);
            if (w->self->requested()) {
                w->cut = true;
                *keepGoing = false;
                return true;
            }
            if (entry.type == DISKFILE::ENTRY_FILE) w->self->readFile(entry);
            return true;
        },
        &walk);
    if (e != DISKFILE::OK || walk.cut) return;

    // Delivered once the header list has taken everything.
    while (listCount() > 0) {
        // Without this test, a consumer that no longer calls get() would hold the worker here for
        // good.
        if (requested() || (host_ && !host_->daemonCont())) return;
        TIMEBASE::snooze(drainPoll);
    }
    if (host_) host_->post(msgStop);
}

bool HEADERSFILE::readFile(const DISKFILE::ENTRY &entry) {
    bool newsgroup;
    {
        CRITLOCK lock(lock_);
        newsgroup = storageType_ == storageNewsgroup;
    }
    HEADERSITEM *item = new (std::nothrow) HEADERSITEM(entry.path.c_str(), newsgroup);
    if (!item) return false;
    if (!item->valid) {
        delete item;
        return false;
    }
    return listAdd(opCreate, -1, nullptr, item);
}

// Drops what is queued but leaves the watch on, so later folder events are still queued.
void HEADERSFILE::readStop() {
    listClear();
    if (host_) host_->post(msgStop);
}

void HEADERSFILE::readChange() {
    nodeStop();
    listClear();
    {
        CRITLOCK lock(lock_);
        path_[0] = 0;
        storageType_ = 0;
    }
    if (host_) host_->post(msgForget);
}

void HEADERSFILE::nodeStart(const char *path) {
    int64_t dir = -1;
    // After a failed watch node_ is -1 and nodeMessage ignores events, but the folder is still
    // walked.
    if (DirWatch::watchStart(this, path, &dir) != 0) dir = -1;
    CRITLOCK lock(lock_);
    node_ = dir;
}

void HEADERSFILE::nodeStop() {
    {
        CRITLOCK lock(lock_);
        // Cleared before the watch ends, so that events already in the looper's queue are ignored.
        node_ = -1;
    }
    DirWatch::watchStop(this);
}

// ---- the queue ------------------------------------------------------------------------------

HEADERSFILE::ITEM *HEADERSFILE::listItemCreate(FILEOP operation, int64_t node, const char *name,
                                               HEADERSITEM *item) {
    ITEM *r = new (std::nothrow) ITEM;
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->operation = operation;
    r->node = node;
    r->item = item;
    if (name && *name) STR::copy(r->name, name, sizeof r->name);
    return r;
}

void HEADERSFILE::listItemDelete(ITEM *item) {
    if (!item) return;
    delete item->item;
    delete item;
}

// Takes ownership of item in every case: it is queued, or deleted here on failure. The caller must
// not use it afterwards.
bool HEADERSFILE::listAdd(FILEOP operation, int64_t node, const char *name, HEADERSITEM *item) {
    ITEM *r = listItemCreate(operation, node, name, item);
    if (!r) {
        delete item;
        return false;
    }
    CRITLOCK lock(lock_);
    if (!lock.held()) {
        listItemDelete(r);
        return false;
    }
    queue_.push_back(r);
    return true;
}

// The entry is copied as it is, so the caller then owns the item inside and has to delete it. With
// a null argument the front entry is thrown away, its item included.
bool HEADERSFILE::listGet(ITEM *item) {
    ITEM *r;
    {
        CRITLOCK lock(lock_);
        if (!lock.held() || queue_.empty()) return false;
        r = queue_.front();
        queue_.pop_front();
    }
    if (item)
        *item = *r;
    else
        delete r->item;
    // Not listItemDelete, which would also free the item just handed over.
    delete r;
    return true;
}

bool HEADERSFILE::get(ITEM *item) { return listGet(item); }

size_t HEADERSFILE::listCount() const {
    CRITLOCK lock(lock_);
    return queue_.size();
}

void HEADERSFILE::listClear() {
    // Swapped out under the lock and deleted after it, so other threads don't wait for the
    // deletions.
    std::deque<ITEM *> old;
    {
        CRITLOCK lock(lock_);
        old.swap(queue_);
    }
    for (ITEM *r : old) listItemDelete(r);
}
