// Time values, ticks, dates and durations and their text forms.
#pragma once
#include <cstdint>

class TIMEBASE {
public:
    // Microseconds since 1970-01-01 00:00:00 GMT (0: no time).
    static int64_t timeGet();
    // Microseconds since the machine started; never set back.
    static int64_t tickCount();
    // Sleeps the calling thread.
    static void snooze(int64_t usecs);
};
