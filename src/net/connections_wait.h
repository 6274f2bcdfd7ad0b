// Waiting helpers shared by the plain and the TLS halves of Connections.
#pragma once
#include <fcntl.h>

#include <cstdint>

#include "base/clock.h"

namespace connwait {

// Waits are cut into steps this long, so that a cancel test is honoured within a
// few milliseconds while data or a finished connect still wakes the wait at once.
constexpr int64_t pollStep = 2000; // microseconds

inline bool setBlocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// Milliseconds for the next poll step: at most one step, at most what is left of
// the time limit (rounded up so that a short rest still waits), 0 when it is spent.
inline int stepMs(int64_t begin, int64_t timeout) {
    int64_t left = timeout - (Clock::tickCount() - begin);
    if (left <= 0) return 0;
    if (left > pollStep) left = pollStep;
    return int((left + 999) / 1000);
}

// A negative time limit is none: such a wait is never spent.
inline bool spent(int64_t begin, int64_t timeout) { return timeout >= 0 && Clock::tickCount() - begin >= timeout; }

// The next poll step of a wait that may have no time limit.
inline int stepOrForeverMs(int64_t begin, int64_t timeout) {
    return timeout < 0 ? int(pollStep / 1000) : stepMs(begin, timeout);
}

} // namespace connwait
