/*
 * Reads the system clocks as whole microseconds and sleeps for spans in the same unit.
 */
#include "base/timebase.h"

#include <ctime>

int64_t TIMEBASE::timeGet() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t TIMEBASE::tickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void TIMEBASE::snooze(int64_t usecs) {
    if (usecs <= 0) return;
    timespec ts{time_t(usecs / 1000000), long((usecs % 1000000) * 1000)};
    // A signal cuts nanosleep short and leaves the remaining time in ts, so the loop sleeps on for
    // just that.
    while (nanosleep(&ts, &ts) != 0) {
    }
}
