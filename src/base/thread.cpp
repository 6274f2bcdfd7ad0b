#include "base/thread.h"

#include <pthread.h>

#include <cstring>

#include "base/str.h"
#include "base/timebase.h"

LINKEDLIST THREAD::list;
CRITSECT THREAD::critSect;
std::atomic<bool> THREAD::quit_{false};
std::atomic<bool> THREAD::run_{false};
std::atomic<bool> THREAD::started_{false};

namespace {
// A record's identity outlives the record: a worker that was given up may still
// return from its function long after its record was freed, so it never touches
// the record again unless the registry still holds it with the same serial.
std::atomic<uint64_t> nextSerial{1};

struct Handle {
    THREAD::INFO *info;
    uint64_t serial;
    THREAD::FUNCTION function;
    void *data;
    int64_t interval;
};

struct Slot {
    THREAD::INFO info;
    uint64_t serial;
};
uint64_t &serialOf(THREAD::INFO *info) { return reinterpret_cast<Slot *>(info)->serial; }

bool stillListed(const Handle &h) {
    LINKEDLIST::ITEM *item = THREAD::list.find((const void *)h.info);
    return item && serialOf(h.info) == h.serial;
}
} // namespace

bool THREAD::start() {
    CRITLOCK lock(critSect);
    list.sizeSet(sizeof(Slot));
    quit_ = false;
    run_ = false;
    started_ = true;
    return true;
}

THREAD::INFO *THREAD::spawn(FUNCTION function, const char *name, void *data, int64_t interval,
                            int32_t priority) {
    if (!function) return nullptr;
    CRITLOCK lock(critSect);
    if (list.sizeGet() == 0) list.sizeSet(sizeof(Slot));
    LINKEDLIST::ITEM *item = list.addTail(nullptr, sizeof(Slot));
    if (!item) return nullptr;
    Slot *slot = (Slot *)item->record;
    INFO *info = &slot->info;
    STR::copy(info->name, (name && *name) ? name : "KernelThread", sizeof info->name);
    info->data = data;
    info->priority = priority;
    info->function = function;
    info->interval = interval;
    slot->serial = nextSerial++;
    Handle h{info, slot->serial, function, data, interval};
    try {
        std::thread t(&THREAD::daemon, reinterpret_cast<INFO *>(new Handle(h)));
        info->threadId = t.native_handle();
        char tname[16];
        STR::copy(tname, info->name, sizeof tname);
        pthread_setname_np(t.native_handle(), tname);
        t.detach();
    } catch (...) {
        list.del(item);
        return nullptr;
    }
    return info;
}

void THREAD::daemon(INFO *arg) {
    Handle h = *reinterpret_cast<Handle *>(arg);
    delete reinterpret_cast<Handle *>(arg);
    int32_t result = 0;
    auto setBusy = [&](bool b) {
        CRITLOCK lock(critSect);
        if (stillListed(h)) std::atomic_ref<bool>(h.info->busy).store(b);
    };
    for (;;) {
        if (quit_) break;
        if (!run_) {
            TIMEBASE::snooze(50000);
            continue;
        }
        setBusy(true);
        result = h.function(h.data);
        setBusy(false);
        if (result != -1) break;
        if (h.interval) TIMEBASE::snooze(h.interval);
    }
    CRITLOCK lock(critSect);
    if (stillListed(h)) list.delRecord(h.info);
}

void THREAD::state(bool run) {
    CRITLOCK lock(critSect);
    run_ = run;
}

bool THREAD::running() {
    CRITLOCK lock(critSect);
    return run_;
}

int THREAD::count() {
    CRITLOCK lock(critSect);
    return int(list.count());
}

bool THREAD::remove(INFO *info) {
    CRITLOCK lock(critSect);
    return list.delRecord(info);
}

bool THREAD::kill(INFO **info) {
    if (!info || !*info) return false;
    INFO *record = *info;
    *info = nullptr;
    {
        CRITLOCK lock(critSect);
        if (!list.find((const void *)record)) return false;
    }
    // The thread is detached already; without a safe way to end it, it is
    // forgotten. Its handle never touches the freed record (see stillListed).
    return remove(record);
}

void THREAD::stop() {
    int64_t begin = TIMEBASE::tickCount();
    for (;;) {
        quit_ = true;
        run_ = false;
        if (count() == 0) break;
        if (TIMEBASE::tickCount() - begin > 5999999) {
            for (;;) {
                INFO *first = nullptr;
                {
                    CRITLOCK lock(critSect);
                    LINKEDLIST::ITEM *item = list.head();
                    if (!item) break;
                    first = (INFO *)item->record;
                }
                kill(&first);
            }
            break;
        }
        TIMEBASE::snooze(200);
    }
    quit_ = true;
    run_ = false;
    started_ = false;
}
