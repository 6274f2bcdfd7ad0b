/*
 * Converts times between microsecond counts since 1970, calendar records, the C library's struct
 * tm and text, and does the same for durations. The 64-bit count is the hub: text is parsed into a
 * record, turned into a count and back again, which fills in the derived fields. A count of 0 and
 * a record with year 0 both mean "no time", written as "None". Conversions that can fail reset
 * their output first, so a false return leaves that neutral value behind. The name tables serve
 * both directions, and their row order matters to the lookups.
 */
#include "base/clock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace {
constexpr int64_t second = 1000000;
constexpr int64_t minute = 60 * second;
constexpr int64_t hour = 60 * minute;
constexpr int64_t day = 24 * hour;

bool allDigits(std::string_view s) {
    for (char c : s)
        if (!Text::isDigit(c)) return false;
    return true;
}

// Checks neither characters nor overflow: callers pass digits only, and few enough to fit 32 bits.
// An empty piece gives 0.
uint32_t number(std::string_view s) {
    uint32_t v = 0;
    for (char c : s) v = v * 10 + uint32_t(c - '0');
    return v;
}

// Splits at `sep` into at most `max` pieces (empty pieces kept); -1 when there are more.
int split(std::string_view s, char sep, std::string_view *out, int max) {
    int n = 0;
    for (;;) {
        size_t at = s.find(sep);
        // Tested before the store, so `out` is never written past `max`. Even an empty string
        // yields one empty piece, and "2024//5" yields "2024", "" and "5".
        if (n == max) return -1;
        out[n++] = s.substr(0, at);
        if (at == std::string_view::npos) return n;
        s.remove_prefix(at + 1);
    }
}

// Splits at runs of spaces into at most `max` words; -1 when there are more.
int words(std::string_view s, std::string_view *out, int max) {
    int n = 0;
    size_t pos = 0;
    while (pos < s.size()) {
        if (s[pos] == ' ') {
            ++pos;
            continue;
        }
        size_t end = s.find(' ', pos);
        if (end == std::string_view::npos) end = s.size();
        if (n == max) return -1;
        out[n++] = s.substr(pos, end - pos);
        pos = end;
    }
    return n;
}

// A name of the table, or 1 to 4 decimal digits after an optional '+' within
// [low, high]; `fail` otherwise.
uint32_t lookup(const Text::Index *table, const char *text, uint32_t low, uint32_t high, uint32_t fail) {
    if (!text) return fail;
    for (const Text::Index *p = table; p->name; ++p)
        if (Text::cmp(p->name, text, false) == 0) return p->value;
    std::string_view s(text);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    // The length limit keeps number() far from overflow. With the month table "+7" and "007" both
    // give 7, while "13" is outside the range and gives `fail`.
    if (s.empty() || s.size() > 4 || !allDigits(s)) return fail;
    uint32_t v = number(s);
    return (v >= low && v <= high) ? v : fail;
}

// The first row of a value is its long name, the last one its short name.
const char *name(const Text::Index *table, uint32_t value, bool longName) {
    // Stays null when no row has the value. May has a single row, which serves as both its long
    // and its short name.
    const char *found = nullptr;
    for (const Text::Index *p = table; p->name; ++p) {
        if (p->value != value) continue;
        if (longName) return p->name;
        found = p->name;
    }
    return found;
}

std::string plural(uint64_t count, const char *unit) {
    std::string s = std::to_string(count) + ' ' + unit;
    if (count != 1) s += 's';
    return s;
}
} // namespace

int64_t Clock::timeGet() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Counts on the monotonic clock, which setting the system time doesn't move. Use it for measuring
// intervals; its values can't be compared with those of timeGet().
int64_t Clock::tickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void Clock::snooze(int64_t usecs) {
    if (usecs <= 0) return;
    timespec ts{time_t(usecs / 1000000), long((usecs % 1000000) * 1000)};
    // A signal ends nanosleep early and leaves the remaining time in `ts`, so the loop sleeps on
    // for just that remainder.
    while (nanosleep(&ts, &ts) != 0) {}
}

// Keep the long name before the short one for each value, and the null name last: name() relies on
// that order and the loops stop at the null.
const Text::Index Clock::indexMonth[] = {
    {1, "January"}, {1, "Jan"},       {2, "February"}, {2, "Feb"},       {3, "March"}, {3, "Mar"},
    {4, "April"},   {4, "Apr"},       {5, "May"},      {6, "June"},      {6, "Jun"},   {7, "July"},
    {7, "Jul"},     {8, "August"},    {8, "Aug"},      {9, "September"}, {9, "Sep"},   {10, "October"},
    {10, "Oct"},    {11, "November"}, {11, "Nov"},     {12, "December"}, {12, "Dec"},  {0, nullptr},
};

const Text::Index Clock::indexWeekday[] = {
    {0, "Sunday"},   {0, "Sun"}, {1, "Monday"}, {1, "Mon"}, {2, "Tuesday"},  {2, "Tue"}, {3, "Wednesday"}, {3, "Wed"},
    {4, "Thursday"}, {4, "Thu"}, {5, "Friday"}, {5, "Fri"}, {6, "Saturday"}, {6, "Sat"}, {0, nullptr},
};

const Text::Index Clock::indexAMPM[] = {{0, "AM"}, {1, "PM"}, {0, nullptr}};

// Units run from largest to smallest, with rows of one size adjacent and the singular full name
// first. usecs() depends on this when it picks a unit to print; parsing accepts every spelling
// listed.
const Clock::Unit Clock::indexUsecs[] = {
    {7 * day, "week"}, {7 * day, "weeks"}, {7 * day, "wk"}, {7 * day, "wks"},      {7 * day, "w"},
    {day, "day"},      {day, "days"},      {day, "d"},      {hour, "hour"},        {hour, "hours"},
    {hour, "hr"},      {hour, "hrs"},      {hour, "h"},     {minute, "minute"},    {minute, "minutes"},
    {minute, "min"},   {minute, "mins"},   {minute, "m"},   {second, "second"},    {second, "seconds"},
    {second, "sec"},   {second, "secs"},   {second, "s"},   {1000, "millisecond"}, {1000, "milliseconds"},
    {1000, "msec"},    {1000, "msecs"},    {1000, "ms"},    {1, "microsecond"},    {1, "microseconds"},
    {1, "usec"},       {1, "usecs"},       {1, "us"},       {0, nullptr},
};

const char Clock::gmtStr[] = "GMT";

// The day is tested against 31 whatever the month, so 31 February passes here and is carried into
// March by the later conversion. A leap second, 60, is refused.
bool Clock::validate(const DateTime &t) {
    return t.hour <= 23 && t.minute <= 59 && t.second <= 59 && t.microsecond <= 999999 && t.day >= 1 && t.day <= 31 &&
           t.month >= 1 && t.month <= 12 && t.year >= yearMin && t.year <= yearMax && t.weekday <= 6;
}

void Clock::clear(DateTime &t) { memset(&t, 0, sizeof t); }

bool Clock::convert(DateTime &t, const struct tm &from) {
    clear(t);
    auto fits = [](long v, long max) { return v >= 0 && v <= max; };
    long year = long(from.tm_year) + 1900;
    // The fields are narrowed to 8 and 16 bits below, so anything that wouldn't fit is refused
    // first. Unchecked, year 67560 would wrap to 2024. These are storage limits only; validate()
    // checks the calendar ranges.
    if (!fits(from.tm_hour, 255) || !fits(from.tm_min, 255) || !fits(from.tm_sec, 255) || !fits(from.tm_mday, 255) ||
        !fits(long(from.tm_mon) + 1, 255) || !fits(year, 65535) || !fits(from.tm_wday, 255) ||
        !fits(from.tm_yday, 65535))
        return false;
    t.hour = uint8_t(from.tm_hour);
    t.minute = uint8_t(from.tm_min);
    t.second = uint8_t(from.tm_sec);
    t.day = uint8_t(from.tm_mday);
    t.month = uint8_t(from.tm_mon + 1);
    t.year = uint16_t(year);
    t.weekday = uint8_t(from.tm_wday);
    t.yearDay = uint16_t(from.tm_yday);
    t.dst = from.tm_isdst > 0;
    t.gmtOffset = int64_t(from.tm_gmtoff) * second;
    // Copied because tm_zone points at storage the record doesn't own.
    Text::copy(t.zone, from.tm_zone, sizeof t.zone);
    return true;
}

void Clock::convert(struct tm &to, const DateTime &t) {
    memset(&to, 0, sizeof to);
    to.tm_hour = t.hour;
    to.tm_min = t.minute;
    to.tm_sec = t.second;
    to.tm_mday = t.day;
    to.tm_mon = int(t.month) - 1;
    to.tm_year = int(t.year) - 1900;
    to.tm_wday = t.weekday;
    to.tm_yday = t.yearDay;
    to.tm_isdst = t.dst ? 1 : 0;
    to.tm_gmtoff = long(t.gmtOffset / second);
    // Borrowed, not copied: `to` must not be used for its zone after `t` is gone or changed.
    to.tm_zone = t.zone;
}

bool Clock::convert(DateTime &t, int64_t time, bool gmt) {
    clear(t);
    if (time < 0) return false;
    // The record stays cleared and the call succeeds, so the exact moment of the epoch can't be
    // told from "no time".
    if (time == 0) return true;
    time_t s = time_t(time / second);
    struct tm x;
    if (!(gmt ? gmtime_r(&s, &x) : localtime_r(&s, &x))) return false;
    if (!convert(t, x)) return false;
    t.microsecond = uint32_t(time % second);
    if (validate(t)) return true;
    clear(t);
    return false;
}

bool Clock::convert(int64_t &time, const DateTime &t, bool gmt) {
    time = 0;
    // Mirrors the opposite conversion: a record without a year becomes 0 and counts as success.
    if (t.year == 0) return true;
    if (!validate(t)) return false;
    struct tm x;
    convert(x, t);
    time_t s;
    errno = 0;
    if (gmt) {
        // timegm, not mktime plus the local offset: the offset mktime reports is
        // wrong for fields that fall into a local daylight-saving gap or overlap.
        s = timegm(&x);
    } else {
        // The record's own flag picks the right hour when the local clock shows
        // it twice; when the flag does not fit the fields, mktime decides.
        s = mktime(&x);
        // mktime rewrites the fields it is given, so a difference shows that it had to shift them.
        // For noon in July with the flag off, in a zone with summer time, it returns 13:00; the
        // second attempt then gives noon.
        if (x.tm_year != int(t.year) - 1900 || x.tm_mon != int(t.month) - 1 || x.tm_mday != t.day ||
            x.tm_hour != t.hour || x.tm_min != t.minute || x.tm_sec != t.second) {
            // Rebuilt from the record, because the first mktime call has overwritten `x`.
            convert(x, t);
            x.tm_isdst = -1;
            errno = 0;
            s = mktime(&x);
        }
    }
    if (s == time_t(-1) && errno != 0) return false;
    // Times before 1970 are refused, as they are in the opposite direction.
    if (s < 0) return false;
    // Rearranged so that the test itself can't overflow; past it, the multiplication and addition
    // below fit in 64 bits.
    if (s > (INT64_MAX - t.microsecond) / second) return false;
    time = int64_t(s) * second + t.microsecond;
    return true;
}

// The text starts as "None" and keeps that value both for a record without a year, which succeeds,
// and for an invalid one, which fails. With `usecs` the result looks like 2024/03/05
// 07:08:09:000250.
bool Clock::convert(std::string *text, const DateTime &t, bool usecs) {
    *text = "None";
    if (t.year == 0) return true;
    if (!validate(t)) return false;
    char buffer[textSize];
    if (usecs)
        snprintf(buffer, sizeof buffer, "%04u/%02u/%02u %02u:%02u:%02u:%06lu", t.year, t.month, t.day, t.hour, t.minute,
                 t.second, (unsigned long)t.microsecond);
    else
        snprintf(buffer, sizeof buffer, "%04u/%02u/%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                 t.second);
    *text = buffer;
    return true;
}

bool Clock::convert(DateTime &t, const char *text) {
    clear(t);
    if (!text || !*text) return false;
    char buf[100];
    Text::copy(buf, text, sizeof buf);
    std::string_view s = Text::trim(std::string_view(buf));
    if (s.size() > 43) return false;
    // Reads back what the text conversion writes for "no time", leaving the record cleared.
    if (Text::equal(s, "None", false)) return true;
    for (char c : s)
        if (!Text::isDigit(c) && c != '/' && c != ':' && c != ' ') return false;
    std::string_view part[2];
    int parts = words(s, part, 2);
    if (parts < 1) return false;

    std::string_view date[3];
    int n = split(part[0], '/', date, 3);
    if (n < 1 || date[0].size() != 4) return false;
    // Month and day default to 1 when absent or empty: "2024" means 1 January and "2024//5" means
    // 5 January. The year has no default and needs exactly four digits.
    uint32_t field[3] = {0, 1, 1};
    for (int i = 0; i < n; ++i) {
        if (i > 0 && date[i].size() > 2) return false;
        if (!allDigits(date[i])) return false;
        if (!date[i].empty()) field[i] = number(date[i]);
    }
    DateTime r{};
    r.year = uint16_t(field[0]);
    r.month = uint8_t(field[1]);
    r.day = uint8_t(field[2]);

    if (parts == 2) {
        std::string_view clock[4];
        n = split(part[1], ':', clock, 4);
        if (n < 1) return false;
        uint32_t v[4] = {0, 0, 0, 0};
        for (int i = 0; i < n; ++i) {
            if (clock[i].size() > (i == 3 ? 6u : 2u) || !allDigits(clock[i])) return false;
            if (clock[i].empty()) continue;
            if (i == 3) {
                // The last piece is a decimal fraction, so zeros are added on the right: "25"
                // becomes 250000 microseconds, not 25.
                std::string padded(clock[i]);
                padded.resize(6, '0');
                v[i] = number(padded);
            } else {
                v[i] = number(clock[i]);
            }
        }
        r.hour = uint8_t(v[0]);
        r.minute = uint8_t(v[1]);
        r.second = uint8_t(v[2]);
        r.microsecond = v[3];
    }
    if (!validate(r)) return false;
    int64_t time;
    // The text is taken as GMT. Going to a count and back fills in weekday, day of the year and
    // zone, and turns 2023/02/31 into 3 March; a date before 1970 fails here.
    if (!convert(time, r, true) || !convert(t, time, true)) {
        clear(t);
        return false;
    }
    return true;
}

int64_t Clock::convert32(int32_t seconds) {
    // The two extremes map to the extremes of the wider type instead of being scaled, so they
    // survive a round trip through both functions.
    if (seconds == INT32_MIN) return INT64_MIN;
    if (seconds == INT32_MAX) return INT64_MAX;
    return int64_t(seconds) * second;
}

int32_t Clock::convert32(int64_t usecs) {
    if (usecs == INT64_MIN) return INT32_MIN;
    if (usecs == INT64_MAX) return INT32_MAX;
    int64_t s = usecs / second;
    // Values out of range are clamped, not wrapped. The division above drops the fraction toward
    // zero, so -1500000 gives -1.
    if (s < INT32_MIN) return INT32_MIN;
    if (s > INT32_MAX) return INT32_MAX;
    return int32_t(s);
}

namespace {
std::atomic<Clock::TimeFormatHook> timeFormatHook{nullptr};
}

void Clock::timeFormatHookSet(TimeFormatHook hook) { timeFormatHook = hook; }

// Gives local time such as "Mar 5 2024 7:08PM", unless the hook supplies its own text; a hook that
// returns false falls through to this form. Division rounds toward zero, so negative times with a
// remainder need one second less: -1 microsecond belongs to second -1, not 0. Years outside 1 to
// 9999 give an empty string.
std::string Clock::timeFormat(int64_t time) {
    // Loaded once, so the pointer tested is the one called even if another thread changes the hook
    // meanwhile.
    if (TimeFormatHook h = timeFormatHook.load()) {
        std::string local;
        if (h(&local, time)) return local;
    }
    // Any moment, the epoch and the years before it included (articles from 1900 on).
    time_t s = time_t(time / second - (time % second < 0 ? 1 : 0));
    struct tm x;
    if (!localtime_r(&s, &x) || x.tm_year + 1900 < 1 || x.tm_year + 1900 > 9999) return std::string();
    bool pm;
    uint32_t h = ampm(uint32_t(x.tm_hour), pm);
    char text[textSize];
    snprintf(text, sizeof text, "%s %u %04u %u:%02u%s", month(uint32_t(x.tm_mon + 1), false), unsigned(x.tm_mday),
             unsigned(x.tm_year + 1900), h, unsigned(x.tm_min), ampm(pm));
    return text;
}

std::string Clock::timeGetStr() { return timeFormat(timeGet()); }

std::string Clock::minuteText(int64_t time) {
    DateTime d;
    // Zero and negative times give an empty string. Seconds are dropped, not rounded.
    if (time <= 0 || !convert(d, time, false)) return "";
    char out[40];
    snprintf(out, sizeof out, "%04u-%02u-%02u %02u:%02u", unsigned(d.year), unsigned(d.month), unsigned(d.day),
             unsigned(d.hour), unsigned(d.minute));
    return out;
}

// The offset in force now, daylight saving included; it may not hold for other dates. A failure
// gives 0, which timezoneStr() shows as GMT.
int64_t Clock::timezone() {
    time_t now = ::time(nullptr);
    struct tm x;
    if (!localtime_r(&now, &x)) return 0;
    return int64_t(x.tm_gmtoff) * second;
}

std::string Clock::timezoneStr() {
    int64_t off = timezone();
    if (off == 0) return gmtStr;
    // The sign is removed before dividing so that hours and minutes both come out positive: 19800
    // seconds east of GMT gives "+0530".
    uint64_t a = off < 0 ? uint64_t(-off) : uint64_t(off);
    char text[textSize];
    snprintf(text, sizeof text, "%c%02lu%02lu", off > 0 ? '+' : '-', (unsigned long)(a / hour),
             (unsigned long)(a % hour / minute));
    return text;
}

const char *Clock::month(uint32_t number, bool longName) { return name(indexMonth, number, longName); }

const char *Clock::weekday(uint32_t number, bool longName) { return name(indexWeekday, number, longName); }

// Unknown text gives 13, one past the last month; the weekday version gives 7 in the same way.
uint32_t Clock::month(const char *text) { return lookup(indexMonth, text, 1, 12, 13); }

uint32_t Clock::weekday(const char *text) { return lookup(indexWeekday, text, 0, 6, 7); }

const char *Clock::ampm(bool pm) { return Text::index(indexAMPM, pm ? 1 : 0); }

// Midnight is 12 AM and noon 12 PM: 0 gives 12 with `pm` false, 12 gives 12 with `pm` true, 13
// gives 1.
uint32_t Clock::ampm(uint32_t h, bool &pm) {
    pm = h >= 12;
    if (h == 0) return 12;
    return h > 12 ? h - 12 : h;
}

std::string Clock::runStr(int64_t duration, bool precise) {
    // The sign is dropped. Negating as unsigned also covers INT64_MIN, whose magnitude doesn't fit
    // in int64_t.
    uint64_t v = duration < 0 ? uint64_t(0) - uint64_t(duration) : uint64_t(duration);
    // Rounding up comes before the split into units so that it carries: 59.2 seconds becomes "1
    // minute, 0 seconds", never "60 seconds".
    if (!precise && v % second) v += second - v % second;
    uint64_t days = v / day, hours = v / hour % 24, minutes = v / minute % 60;
    uint64_t secs = v / second % 60, us = v % second;
    std::string s;
    if (days) s += plural(days, "day") + ", ";
    // Once a larger unit is shown the smaller ones follow even when zero, as in "1 day, 0 hours, 0
    // minutes, 5 seconds".
    if (days || hours) s += plural(hours, "hour") + ", ";
    if (days || hours || minutes) s += plural(minutes, "minute") + ", ";
    if (precise) {
        char buf[48];
        snprintf(buf, sizeof buf, "%lu.%06lu second%s", (unsigned long)secs, (unsigned long)us,
                 (secs == 1 && us == 0) ? "" : "s");
        s += buf;
    } else {
        s += plural(secs, "second");
    }
    return s;
}

// Picks the largest unit that divides the duration exactly, so nothing is lost: 5400 seconds
// prints as "90 minutes", 90 seconds as "90 seconds". Zero is divisible by every unit and would
// print as weeks, so one second is probed in its place.
std::string Clock::usecs(int64_t duration) {
    int64_t probe = duration ? duration : second;
    const Unit *unit = &indexUsecs[0];
    for (const Unit *u = indexUsecs; u->name; ++u) {
        // Skips the other spellings of a size, leaving the singular full name to which the "s" is
        // added.
        if (u != indexUsecs && u->usecs == u[-1].usecs) continue;
        unit = u;
        if (probe % u->usecs == 0) break;
    }
    long long count = duration / unit->usecs;
    return std::to_string(count) + " " + unit->name + ((count == 1 || count == -1) ? "" : "s");
}

// Accepts a number and an optional unit in either order, separated by a space: "5 min" and "min 5"
// are equal, but "5min" is refused. A number alone counts seconds, so "90" gives 90000000.
bool Clock::usecs(int64_t &duration, const char *text) {
    duration = 0;
    if (!text) return false;
    std::string_view part[2];
    int parts = words(text, part, 2);
    if (parts < 1) return false;
    const Unit *unit = nullptr;
    bool haveNumber = false;
    int64_t n = 0;
    for (int i = 0; i < parts; ++i) {
        std::string_view p = part[i];
        bool negative = false;
        std::string_view d = p;
        if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
            negative = d[0] == '-';
            d.remove_prefix(1);
        }
        if (!d.empty() && allDigits(d)) {
            // Nineteen digits can't overflow the unsigned sum, so the test against INT64_MAX after
            // the loop is reliable. A second number is refused.
            if (haveNumber || d.size() > 19) return false;
            uint64_t v = 0;
            for (char c : d) v = v * 10 + uint64_t(c - '0');
            if (v > uint64_t(INT64_MAX)) return false;
            n = negative ? -int64_t(v) : int64_t(v);
            haveNumber = true;
            continue;
        }
        if (unit) return false;
        for (const Unit *u = indexUsecs; u->name && !unit; ++u)
            if (Text::equal(u->name, p, false)) unit = u;
        if (!unit) return false;
    }
    if (!haveNumber) return false;
    int64_t result;
    // A product too large for 64 bits is refused, with `duration` still 0.
    if (__builtin_mul_overflow(n, unit ? unit->usecs : second, &result)) return false;
    duration = result;
    return true;
}

// Positive durations round up, so 1 microsecond counts as a whole second; negative ones round
// toward zero, so -1500000 gives -1.
int64_t Clock::seconds(int64_t duration) { return duration / second + (duration > 0 && duration % second ? 1 : 0); }

uint32_t Clock::random(uint32_t n) {
    static std::once_flag seeded;
    // Seeds once per process, even when several threads make the first call together.
    std::call_once(seeded, [] { srand(unsigned(timeGet())); });
    // Avoids a division by zero; otherwise the result lies between 0 and n - 1.
    if (n == 0) return 0;
    return uint32_t(rand()) % n;
}
