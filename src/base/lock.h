// Recursive lock shared objects embed. Plain C++ only.
#pragma once
#include <pthread.h>

#include <atomic>
#include <condition_variable>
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

    std::mutex mutex_;
    std::condition_variable free_;
    std::atomic<std::thread::id> owner_{};
    pthread_t ownerHandle_{}; // under mutex_
    int depth_ = 0;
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
