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

bool Lock::enter() {
    std::unique_lock<std::mutex> g(mutex_);
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        ++depth_;
        return true;
    }
    auto isFree = [this] { return depth_ == 0; };
    if (!free_.wait_for(g, std::chrono::microseconds(limit.load()), isFree)) {
        fprintf(stderr, "vellomark: thread %s waited over %lld s for a lock thread %s holds (deadlock)\n",
                nameOf(pthread_self()).c_str(), (long long)(limit.load() / 1000000), nameOf(ownerHandle_).c_str());
        fflush(stderr);
        if (stallAborts()) abort();
        free_.wait(g, isFree);
    }
    take();
    return true;
}

bool Lock::enterFor(int64_t usecs) {
    std::unique_lock<std::mutex> g(mutex_);
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        ++depth_;
        return true;
    }
    if (!free_.wait_for(g, std::chrono::microseconds(usecs), [this] { return depth_ == 0; })) return false;
    take();
    return true;
}

void Lock::leave() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (depth_ == 0 || owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
        if (--depth_ != 0) return;
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        ownerHandle_ = pthread_t{};
    }
    free_.notify_one();
}

int Lock::entered() const {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return 0;
    return depth_;
}
