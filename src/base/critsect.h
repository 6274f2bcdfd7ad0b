// Recursive lock shared objects embed. Plain C++ only.
#pragma once
#include <atomic>
#include <mutex>
#include <thread>

class CRITSECT {
public:
    CRITSECT();
    ~CRITSECT();
    CRITSECT(const CRITSECT &) = delete;
    CRITSECT &operator=(const CRITSECT &) = delete;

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
class CRITLOCK {
public:
    explicit CRITLOCK(CRITSECT &c) : c_(c), held_(c.enter()) {}
    ~CRITLOCK() {
        if (held_) c_.leave();
    }
    CRITLOCK(const CRITLOCK &) = delete;
    CRITLOCK &operator=(const CRITLOCK &) = delete;
    bool held() const { return held_; }

private:
    CRITSECT &c_;
    bool held_;
};
