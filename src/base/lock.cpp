#include "base/lock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::atomic<int64_t> limit{Lock::waitLimit};

std::string nameOf(pthread_t t) {
    char name[32] = "?";
    if (t == pthread_t{} || pthread_getname_np(t, name, sizeof name) != 0) return "?";
    return name;
}
} // namespace

int64_t Lock::stallLimit() { return limit.load(); }
void Lock::stallLimitSet(int64_t usecs) { limit.store(usecs); }

bool Lock::stallAborts() {
#ifndef NDEBUG
    return true;
#else
    return getenv("VM_STALL_ABORT") != nullptr;
#endif
}

Lock::~Lock() {
    std::lock_guard<std::mutex> g(mutex_);
    if (depth_ != 0) {
        fprintf(stderr, "vellomark: a lock held by thread %s is destroyed\n", nameOf(ownerHandle_).c_str());
        if (stallAborts()) abort();
    }
}

void Lock::take() {
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ownerHandle_ = pthread_self();
    depth_ = 1;
}

// Barging is refused: a lock freed while threads wait goes to one of those
// that were waiting then, not back to the thread that let it go. Without that
// a worker taking it again and again in short holds kept the interface thread
// out for tens of milliseconds at a time.
bool Lock::waitTurn(std::unique_lock<std::mutex> &g, int64_t usecs, bool reportStall) {
    if (depth_ == 0 && !handoff_) return true;
    const uint64_t ticket = ++arrivals_;
    ++waiting_;
    auto mine = [this, ticket] { return depth_ == 0 && (!handoff_ || ticket <= handoffTo_); };
    bool got = free_.wait_for(g, std::chrono::microseconds(usecs), mine);
    if (!got && reportStall) {
        fprintf(stderr, "vellomark: thread %s waited over %lld s for a lock thread %s holds (deadlock)\n",
                nameOf(pthread_self()).c_str(), (long long)(usecs / 1000000), nameOf(ownerHandle_).c_str());
        fflush(stderr);
        if (stallAborts()) abort();
        free_.wait(g, mine);
        got = true;
    }
    --waiting_;
    if (got) {
        handoff_ = false;
        return true;
    }
    // Given up: a handoff that may have been meant for this thread goes to
    // whoever still waits.
    if (handoff_) {
        if (waiting_ == 0) handoff_ = false;
        else handoffTo_ = arrivals_;
        free_.notify_all();
    }
    return false;
}

bool Lock::enter() {
    std::unique_lock<std::mutex> g(mutex_);
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        ++depth_;
        return true;
    }
    waitTurn(g, limit.load(), true);
    take();
    return true;
}

bool Lock::enterFor(int64_t usecs) {
    std::unique_lock<std::mutex> g(mutex_);
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        ++depth_;
        return true;
    }
    if (!waitTurn(g, usecs, false)) return false;
    take();
    return true;
}

void Lock::leave() {
    bool wake;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (depth_ == 0 || owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
        if (--depth_ != 0) return;
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        ownerHandle_ = pthread_t{};
        wake = waiting_ > 0;
        if (wake) {
            handoff_ = true;
            handoffTo_ = arrivals_;
        }
    }
    // All of them: the one woken must be one the handoff is meant for.
    if (wake) free_.notify_all();
}

int Lock::entered() const {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return 0;
    return depth_;
}
