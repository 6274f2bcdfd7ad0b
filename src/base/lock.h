// Recursive lock shared objects embed. Plain C++ only.
#pragma once
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class Lock {
public:
    Lock() = default;
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    // Waits until the lock is free. A wait past stallLimit() is a deadlock: it
    // is reported on stderr with both threads' names, and the process aborts
    // when stall aborts are on (debug builds, and tests through VM_STALL_ABORT);
    // otherwise the wait goes on. Always true: the lock is held on return.
    bool enter();
    // Waits at most `usecs`; false when the lock stayed taken (nothing reported).
    bool enterFor(int64_t usecs);
    void leave();
    // How many times the calling thread holds the lock (0 when another thread or
    // nobody holds it).
    int entered() const;

    static constexpr long long waitLimit = 30000000; // microseconds
    static int64_t stallLimit();
    static void stallLimitSet(int64_t usecs);
    static bool stallAborts();

private:
    void take();
    // Under mutex_: waits until this thread may take the lock; false on timeout.
    bool waitTurn(std::unique_lock<std::mutex> &g, int64_t usecs, bool reportStall);

    std::mutex mutex_;
    std::condition_variable free_;
    std::atomic<std::thread::id> owner_{};
    pthread_t ownerHandle_{}; // under mutex_
    int depth_ = 0;
    // Under mutex_: threads waiting, tickets handed out, and whether the lock
    // was freed for the waiters with tickets up to handoffTo_.
    int waiting_ = 0;
    uint64_t arrivals_ = 0, handoffTo_ = 0;
    bool handoff_ = false;
};

// Scoped holder: enters on construction, leaves on destruction.
class LockGuard {
public:
    explicit LockGuard(Lock &c) : c_(c), held_(c.enter()) {}
    ~LockGuard() {
        if (held_) c_.leave();
    }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;
    bool held() const { return held_; }

private:
    Lock &c_;
    bool held_;
};

// A hook slot of one function, set and cleared under its owner's lock: set
// only when empty, cleared only by the function that set it.
template <class F>
bool hookRegister(Lock &lock, F &slot, F function) {
    LockGuard g(lock);
    if (!g.held() || !function || slot) return false;
    slot = function;
    return true;
}
template <class F>
bool hookUnregister(Lock &lock, F &slot, F function) {
    LockGuard g(lock);
    if (!g.held() || !function || slot != function) return false;
    slot = nullptr;
    return true;
}
