/*
 * Wraps a recursive mutex with a timed wait, and keeps the holder's id and depth beside it so a
 * thread can ask how often it holds the lock.
 */
#include "base/lock.h"

#include <chrono>
#include <cstdio>

Lock::Lock() {
    if (enter()) leave();
}

Lock::~Lock() {
    if (enter()) leave();
}

bool Lock::enter() {
    if (!mutex_.try_lock_for(std::chrono::microseconds(waitLimit))) {
        fprintf(stderr, "vellomark: lock wait exceeded 30 seconds (deadlock?)\n");
        return false;
    }
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++depth_;
    return true;
}

void Lock::leave() {
    // Cleared before the unlock; afterwards the store could wipe out the next holder's id.
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
}

int Lock::entered() const {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return 0;
    return depth_;
}
