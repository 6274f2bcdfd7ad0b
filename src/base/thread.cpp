/*
 * Keeps the registry of worker threads and runs each worker's loop. spawn() adds a record to the
 * list and starts a detached thread on daemon(), which calls the worker's function while run_ is
 * set and takes the record out when it ends. stop() sets quit_ and waits for the record count to
 * reach zero, then gives up whatever is left. registryLock guards the list; the flags are atomic
 * because daemon() reads them without that lock.
 */
#include "base/thread.h"

#include <pthread.h>

#include <cstring>

#include "base/clock.h"
#include "base/text.h"

LinkedList Thread::list;
Lock Thread::registryLock;
std::atomic<bool> Thread::quit_{false};
std::atomic<bool> Thread::run_{false};
std::atomic<bool> Thread::started_{false};

namespace {
// A record's identity outlives the record: a worker that was given up may still
// return from its function long after its record was freed, so it never touches
// the record again unless the registry still holds it with the same serial.
std::atomic<uint64_t> nextSerial{1};

struct Handle {
    Thread::Info *info;
    uint64_t serial;
    Thread::Function function;
    void *data;
    int64_t interval;
};

// info must stay the first member: serialOf() casts the address of an Info back to its Slot. That
// is also why records are added with the size of a Slot.
struct Slot {
    Thread::Info info;
    uint64_t serial;
};
uint64_t &serialOf(Thread::Info *info) { return reinterpret_cast<Slot *>(info)->serial; }

// Call with registryLock held. The address is looked up before the serial is read, so a freed
// record is not touched; the serial then tells a newer record at the same address from the old
// one.
bool stillListed(const Handle &h) {
    LinkedList::Item *item = Thread::list.find((const void *)h.info);
    return item && serialOf(h.info) == h.serial;
}
} // namespace

bool Thread::start() {
    LockGuard lock(registryLock);
    list.sizeSet(sizeof(Slot));
    quit_ = false;
    // Workers spawned from here on wait in daemon() until state(true).
    run_ = false;
    started_ = true;
    return true;
}

Thread::Info *Thread::spawn(Function function, const char *name, void *data, int64_t interval, int32_t priority) {
    if (!function) return nullptr;
    LockGuard lock(registryLock);
    if (list.sizeGet() == 0) list.sizeSet(sizeof(Slot));
    LinkedList::Item *item = list.addTail(nullptr, sizeof(Slot));
    if (!item) return nullptr;
    Slot *slot = (Slot *)item->record;
    Info *info = &slot->info;
    Text::copy(info->name, (name && *name) ? name : "KernelThread", sizeof info->name);
    info->data = data;
    info->priority = priority;
    info->function = function;
    info->interval = interval;
    slot->serial = nextSerial++;
    Handle h{info, slot->serial, function, data, interval};
    try {
        // daemon() takes over the Handle and deletes it. The lock is held until spawn() returns,
        // so a worker that ends at once cannot remove the record while it is still being filled.
        std::thread t(&Thread::daemon, reinterpret_cast<Info *>(new Handle(h)));
        info->threadId = t.native_handle();
        char tname[16];
        Text::copy(tname, info->name, sizeof tname);
        pthread_setname_np(t.native_handle(), tname);
        // The native handle has to be used before this, as t no longer refers to the thread
        // afterwards.
        t.detach();
    } catch (...) {
        list.del(item);
        return nullptr;
    }
    return info;
}

void Thread::daemon(Info *arg) {
    Handle h = *reinterpret_cast<Handle *>(arg);
    delete reinterpret_cast<Handle *>(arg);
    int32_t result = 0;
    auto setBusy = [&](bool b) {
        LockGuard lock(registryLock);
        if (stillListed(h)) std::atomic_ref<bool>(h.info->busy).store(b);
    };
    for (;;) {
        // Tested before run_, so that a paused worker ends too.
        if (quit_) break;
        if (!run_) {
            Clock::snooze(50000);
            continue;
        }
        setBusy(true);
        result = h.function(h.data);
        setBusy(false);
        // -1 asks for another call, after the interval if there is one; another result ends the
        // worker.
        if (result != -1) break;
        if (h.interval) Clock::snooze(h.interval);
    }
    LockGuard lock(registryLock);
    if (stillListed(h)) list.delRecord(h.info);
}

void Thread::state(bool run) {
    LockGuard lock(registryLock);
    run_ = run;
}

bool Thread::running() {
    LockGuard lock(registryLock);
    return run_;
}

int Thread::count() {
    LockGuard lock(registryLock);
    return int(list.count());
}

bool Thread::remove(Info *info) {
    LockGuard lock(registryLock);
    return list.delRecord(info);
}

bool Thread::kill(Info **info) {
    if (!info || !*info) return false;
    Info *record = *info;
    *info = nullptr;
    {
        LockGuard lock(registryLock);
        if (!list.find((const void *)record)) return false;
    }
    // The thread is detached already; without a safe way to end it, it is
    // forgotten. Its handle never touches the freed record (see stillListed).
    return remove(record);
}

void Thread::stop() {
    int64_t begin = Clock::tickCount();
    for (;;) {
        quit_ = true;
        run_ = false;
        if (count() == 0) break;
        if (Clock::tickCount() - begin > 5999999) {
            for (;;) {
                Info *first = nullptr;
                {
                    // Held only to read the head, because kill() takes the lock itself.
                    LockGuard lock(registryLock);
                    LinkedList::Item *item = list.head();
                    if (!item) break;
                    first = (Info *)item->record;
                }
                kill(&first);
            }
            break;
        }
        Clock::snooze(200);
    }
    quit_ = true;
    run_ = false;
    started_ = false;
}
