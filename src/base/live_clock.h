// A stored time value that follows changes of the system clock, and the live
// object `clockNow` that reads as now. Plain C++ only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/lock.h"

class LiveClock {
public:
    explicit LiveClock(bool live = false);
    ~LiveClock();
    LiveClock(const LiveClock &) = delete;
    LiveClock &operator=(const LiveClock &) = delete;

    // Refused on the live object.
    bool set(int64_t value);
    // The stored value (GMT), or the last clock reading for the live object.
    int64_t usecs();
    friend int64_t operator-(int64_t time, LiveClock &x) { return time - x.usecs(); }

    // Date-time text form, read as GMT or as local time; refused on the live object.
    bool loadGMT(const char *text);
    bool loadLocal(const char *text);
    bool saveGMT(std::string *text, bool withUsecs = false);
    bool saveLocal(std::string *text, bool withUsecs = false);

    // The program's start time, moved along with clock changes.
    static int64_t startTime();
    static int64_t startTick();
    // Whether a clock change is reported on the console (off by default).
    static void noticeSet(bool on);

    // Tests replace the clock sources to feed chosen readings; null restores the
    // real clocks. The next read takes a reading from the new source.
    typedef int64_t (*ClockFunc)();
    static void clockHook(ClockFunc tick, ClockFunc time);

    static constexpr int64_t accuracy = 20000;
    static constexpr int64_t driftLimit = 70000;

private:
    static void watch();
    bool load(const char *text, bool gmt);
    bool save(std::string *text, bool withUsecs, bool gmt);

    const bool live_;
    Lock lock_;
    int64_t value_ = 0;
    LiveClock *prev_ = nullptr;
    LiveClock *next_ = nullptr;
};

extern LiveClock clockNow;
