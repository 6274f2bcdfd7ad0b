// Recursive lock shared objects embed. Plain C++ only.
#pragma once
#include <atomic>
#include <mutex>
#include <thread>

class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    // Waits at most 30 seconds. A longer wait means a deadlock; it returns false
    // then and the caller must not call leave.
    bool enter();
    void leave();
    // How many times the calling thread holds the lock (0 when another thread or
    // nobody holds it).
    int entered() const;

    static constexpr long long waitLimit = 30000000; // microseconds

private:
    std::recursive_timed_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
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
