// Time values, ticks, dates and durations and their text forms. Plain C++ and
// the C library's time functions only: no Qt, no I/O.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "base/text.h"

// Broken-down form of a time value. Year 0 is the empty record (no time set).
struct DateTime {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint32_t microsecond;
    uint8_t day;
    uint8_t month;
    uint16_t year;
    uint8_t weekday;  // 0 is Sunday
    uint16_t yearDay; // 0 to 365
    bool dst;
    int64_t gmtOffset; // microseconds east of GMT
    char zone[51];
};

class Clock {
public:
    // Microseconds since 1970-01-01 00:00:00 GMT (0: no time).
    static int64_t timeGet();
    // Microseconds since the machine started; never set back.
    static int64_t tickCount();
    // Sleeps the calling thread.
    static void snooze(int64_t usecs);

    static constexpr uint16_t yearMin = 1969;
    static constexpr uint16_t yearMax = 9999;
    // Room for every text the conversions below write.
    static constexpr size_t textSize = 64;

    static bool validate(const DateTime &t);
    static void clear(DateTime &t);

    // Time value to record, broken down as GMT or as local time. 0 gives the
    // empty record; negative values fail.
    static bool convert(DateTime &t, int64_t time, bool gmt);
    // Record to time value, its fields read as GMT or as local time. The empty
    // record gives 0.
    static bool convert(int64_t &time, const DateTime &t, bool gmt);
    // Date-time text form "yyyy/mm/dd hh:mm:ss[:uuuuuu]", or "None" for the
    // empty record (also written when the record is invalid, which fails).
    static bool convert(std::string *text, const DateTime &t, bool usecs);
    // Parses the date-time text form as GMT fields; any failure leaves t cleared.
    static bool convert(DateTime &t, const char *text);
    // Between the record and the C library's tm. The tm's zone name points into
    // the record, so the record must outlive it. A tm whose fields do not fit the
    // record fails and clears it.
    static bool convert(DateTime &t, const struct tm &from);
    static void convert(struct tm &to, const DateTime &t);

    // 32-bit seconds to microseconds and back; the extreme values of either width
    // map to each other.
    static int64_t convert32(int32_t seconds);
    static int32_t convert32(int64_t usecs);

    // Local time as "Mar 7 2001 4:05PM", for any moment of the years 1 to 9999
    // (0 and times before 1970 too); empty text otherwise.
    static std::string timeFormat(int64_t time);
    // The user's locale's form of timeFormat's moments (installed by the
    // interface for a language other than English); null puts the own form back.
    // The hook returns false to leave the moment to the own form.
    using TimeFormatHook = bool (*)(std::string *text, int64_t time);
    static void timeFormatHookSet(TimeFormatHook hook);
    static std::string timeGetStr();
    // Local time as "2001-03-07 16:05" for lists; empty for 0 and before.
    static std::string minuteText(int64_t time);

    // The local zone's current offset from GMT in microseconds, east positive.
    static int64_t timezone();
    // "GMT", or "+hhmm" / "-hhmm" as in a Date header.
    static std::string timezoneStr();

    // Names for 1 to 12 (0 to 6 for weekdays), or null.
    static const char *month(uint32_t number, bool longName);
    static const char *weekday(uint32_t number, bool longName);
    // Name or number to 1-12 (13 when unknown) or 0-6 (7 when unknown).
    static uint32_t month(const char *text);
    static uint32_t weekday(const char *text);
    static const char *ampm(bool pm);
    // Hour 0-23 to the 12-hour clock.
    static uint32_t ampm(uint32_t hour, bool &pm);

    // Duration in words: "1 hour, 2 minutes, 5 seconds"; precise keeps the
    // microseconds ("1.500000 seconds"), otherwise it is rounded up to seconds.
    static std::string runStr(int64_t duration, bool precise);
    // Duration text form of settings: "90 seconds", "1 week", "3 days".
    static std::string usecs(int64_t duration);
    static bool usecs(int64_t &duration, const char *text);
    // A non-negative duration in whole seconds, rounded up.
    static int64_t seconds(int64_t duration);
    // A pseudo-random number below n (n not 0; 0 gives 0).
    static uint32_t random(uint32_t n);

    // Duration units, largest first; the first name of each unit is the one printed.
    struct Unit {
        int64_t usecs;
        const char *name;
    };
    static const Unit indexUsecs[];
    static const Text::Index indexMonth[];
    static const Text::Index indexWeekday[];
    static const Text::Index indexAMPM[];
    static const char gmtStr[];
};
