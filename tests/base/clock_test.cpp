/*
 * Checks Clock's conversions between a count of microseconds since 1970 GMT, a DateTime record and
 * text, and its wording of durations, names and zones. Most tests walk a table of inputs and
 * expected results, and many outputs start from a wrong value so that a call that writes nothing
 * is noticed. The record stands in the middle: text is parsed into it, and a second call turns it
 * into a count, read as GMT or as local time. Local results depend on TZ, which belongs to the
 * whole process, so tests that need a certain zone hold a Zone object while they run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/clock.h"

namespace {
// Microseconds in a second; Clock's time values and offsets are counted in microseconds.
constexpr int64_t S = 1000000;

// Sets TZ for one test and puts the old value back.
class Zone {
public:
    // The old value is copied into a string because setenv() may invalidate the pointer getenv()
    // gave. tzset() makes the C library take up the new zone; localtime_r() is not required to do
    // that itself.
    explicit Zone(const char *tz) {
        const char *old = getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // had_ keeps an unset TZ apart from an empty one, which would mean a zone of its own. Objects
    // must end in the reverse order of their making, as locals do, or a stale zone comes back.
    ~Zone() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool had_;
    std::string old_;
};

// POSIX rule, so no zone files are needed: New York since 2007.
const char *const newYork = "EST5EDT,M3.2.0,M11.1.0";

// Goes from text to record to count. When the text is refused the second conversion is skipped and
// the result stays -1, a value that none of the good rows expects.
int64_t parseGMT(const char *text, bool *ok) {
    DateTime t;
    int64_t v = -1;
    *ok = Clock::convert(t, text) && Clock::convert(v, t, true);
    return v;
}
} // namespace

// Fields may be short or empty: "2000// ::" is 1 January at midnight. A day past the month's end
// runs on, so 31 February 2000 becomes 2 March. The last field is a decimal fraction, not a count:
// "5" gives 500000 microseconds and "000017" gives 17. "None" in any case gives 0.
TEST(TimeText, ParsesGoodForms) {
    struct {
        const char *text;
        int64_t value;
    } rows[] = {
        {"2000/01/05", 947030400 * S},
        {"  2000/1/5 7:3 ", 947055780 * S},
        {"2000/01/05 07:03:00:5", 947055780 * S + 500000},
        {"2000/01/05 07:03:00:000017", 947055780 * S + 17},
        {"2000/01/05   07:03", 947055780 * S},
        {"2000// ::", 946684800 * S},
        {"2000/02/31 00:00:00", 951955200 * S},
        {"2031/01/01 00:00:00", 1924992000 * S},
        {"2040/06/01 12:00:00", 2222164800LL * S},
        {"9999/12/31 23:59:59:999999", 253402300799LL * S + 999999},
        {"None", 0},
        {" nOnE", 0},
    };
    for (auto &r : rows) {
        bool ok;
        int64_t v = parseGMT(r.text, &ok);
        EXPECT_TRUE(ok) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
    }
}

TEST(TimeText, RefusesBadFormsAndLeavesRecordCleared) {
    // 10 characters of date, 30 spaces and 5 of time make 45, too long although the form is
    // otherwise good.
    std::string longForm = "2000/01/05" + std::string(30, ' ') + "07:03";
    const char *rows[] = {
        "",
        "   ",
        "1968/12/31 00:00:00",
        "99/01/01",
        "20000/01/01",
        "2000/001/05",
        "2000/01/05 007:03",
        "2000/01/05 07:03:00:1234567",
        "2000/01/05 07:03:00:1:2",
        "2000/01/05/06",
        "2000/01/05 07:03 12",
        "2000-01-05",
        "2000/01/05\t07:03",
        "2000/01/05 07/03",
        "20:0/01/05",
        "2000/13/01",
        "2000/00/01",
        "2000/01/32",
        "2000/01/05 24:00",
        "2000/01/05 23:60",
        "2000/01/05 23:59:60",
        "07:03",
        "Nonesuch",
        longForm.c_str(),
    };
    for (const char *text : rows) {
        DateTime t;
        // A leftover year shows that a refusal clears the record; a fresh record might hold 0
        // anyway.
        t.year = 1234;
        EXPECT_FALSE(Clock::convert(t, text)) << '"' << text << '"';
        EXPECT_EQ(t.year, 0) << text;
    }
    DateTime t;
    EXPECT_FALSE(Clock::convert(t, (const char *)nullptr));
    // The same text with the spaces squeezed is 43 characters or less and fine.
    EXPECT_TRUE(Clock::convert(t, "2000/01/05 07:03"));
}

// 31 February runs on to 2 March, and the derived fields follow the corrected date. weekday counts
// from Sunday as 0, and yearDay from 1 January as 0: 31 + 29 + 1 = 61. The fraction "25" is a
// quarter second and prints as 250000 when the last argument asks for it.
TEST(TimeText, ParseFillsDerivedFieldsAndPrintsBack) {
    DateTime t;
    ASSERT_TRUE(Clock::convert(t, "2000/02/31 7:3:9:25"));
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 2);
    EXPECT_EQ(t.weekday, 4); // Thursday
    EXPECT_EQ(t.yearDay, 61);
    EXPECT_EQ(t.gmtOffset, 0);
    EXPECT_STREQ(t.zone, "GMT");
    std::string text;
    EXPECT_TRUE(Clock::convert(&text, t, false));
    EXPECT_EQ(text, "2000/03/02 07:03:09");
    EXPECT_TRUE(Clock::convert(&text, t, true));
    EXPECT_EQ(text, "2000/03/02 07:03:09:250000");

    // A cleared record is the "no time" value. It prints as "None", the word the parser turns back
    // into 0.
    Clock::clear(t);
    EXPECT_TRUE(Clock::convert(&text, t, true));
    EXPECT_EQ(text, "None");
    t.year = 2000;
    t.month = 13;
    t.day = 1;
    EXPECT_FALSE(Clock::convert(&text, t, false));
    EXPECT_EQ(text, "None");
}

// 0 stands for "no time" and gives a cleared record with success, while a negative count is
// refused. 253402300800 is the first second of the year 10000, one past the last that can be
// shown.
TEST(TimeConvert, ValueToRecordEdgesAndValidate) {
    DateTime t;
    EXPECT_TRUE(Clock::convert(t, 0, true));
    EXPECT_EQ(t.year, 0);
    EXPECT_FALSE(Clock::convert(t, -1, true));
    // Years past 9999 do not fit the text form.
    EXPECT_FALSE(Clock::convert(t, 253402300800LL * S, true));
    EXPECT_EQ(t.year, 0);
    EXPECT_FALSE(Clock::convert(t, INT64_MAX, false));

    ASSERT_TRUE(Clock::convert(t, 2222164800LL * S + 7, true));
    EXPECT_EQ(t.year, 2040);
    EXPECT_EQ(t.microsecond, 7u);
    EXPECT_TRUE(Clock::validate(t));
    t.day = 31;
    t.month = 2;
    // The day is checked against 31, not against the length of its month, in line with the parser,
    // which lets 31 February run on.
    EXPECT_TRUE(Clock::validate(t));
    // The copy is taken afresh before each change, so a single field is out of range and the
    // refusal can be laid to it.
    DateTime bad = t;
    bad.year = 1968;
    EXPECT_FALSE(Clock::validate(bad));
    bad = t;
    bad.weekday = 7;
    EXPECT_FALSE(Clock::validate(bad));
    bad = t;
    bad.microsecond = 1000000;
    EXPECT_FALSE(Clock::validate(bad));
    // Starts at 5 to show that a refused record sets the count to 0 and doesn't leave it alone.
    int64_t v = 5;
    EXPECT_FALSE(Clock::convert(v, bad, true));
    EXPECT_EQ(v, 0);
    // A cleared record is accepted and also gives 0, so the return value is what tells "no time"
    // from a failure.
    Clock::clear(bad);
    EXPECT_TRUE(Clock::convert(v, bad, false));
    EXPECT_EQ(v, 0);
}

TEST(TimeConvert, LocalTimeUsesTheZone) {
    Zone zone(newYork);
    DateTime t;
    ASSERT_TRUE(Clock::convert(t, 1625155200 * S, false)); // 2021-07-01 16:00 GMT
    EXPECT_EQ(t.hour, 12);
    EXPECT_TRUE(t.dst);
    EXPECT_EQ(t.gmtOffset, -4 * 3600 * S);
    EXPECT_STREQ(t.zone, "EDT");
    // In winter the zone is five hours behind: midnight GMT on the 5th is 19:00 on the 4th.
    ASSERT_TRUE(Clock::convert(t, 947030400 * S, false)); // 2000-01-05 00:00 GMT
    EXPECT_EQ(t.day, 4);
    EXPECT_EQ(t.hour, 19);
    EXPECT_FALSE(t.dst);
    EXPECT_STREQ(t.zone, "EST");

    // A record parsed from text carries GMT's flags; read as local time it
    // still lands on the summer offset.
    int64_t v;
    // Noon with the summer offset of four hours is 16:00 GMT, 1625155200. Trusting the record's
    // GMT fields would give noon GMT instead.
    ASSERT_TRUE(Clock::convert(t, "2021/07/01 12:00:00"));
    ASSERT_TRUE(Clock::convert(v, t, false));
    EXPECT_EQ(v, 1625155200 * S);
    // Read as GMT the zone does not matter, also on a day the clocks change.
    ASSERT_TRUE(Clock::convert(t, "2021/03/14 02:30:00"));
    // New York's clocks skip from 02:00 to 03:00 on this day, so 02:30 doesn't exist there; read
    // as GMT it must come through unchanged.
    ASSERT_TRUE(Clock::convert(v, t, true));
    EXPECT_EQ(v, 1615689000 * S);

    // 01:30 happens twice on 2021-11-07; each reading keeps its own.
    for (int64_t when : {1636263000 * S, 1636266600 * S}) {
        ASSERT_TRUE(Clock::convert(t, when, false));
        EXPECT_EQ(t.hour, 1);
        EXPECT_EQ(t.minute, 30);
        ASSERT_TRUE(Clock::convert(v, t, false));
        EXPECT_EQ(v, when);
    }
}

TEST(TimeConvert, TmCopiesBothWays) {
    DateTime t;
    ASSERT_TRUE(Clock::convert(t, 984000900 * S, true));
    struct tm x;
    Clock::convert(x, t);
    // struct tm counts years from 1900 and months from 0, so 101 and 2 mean March 2001, while
    // DateTime holds 2001 and 3.
    EXPECT_EQ(x.tm_year, 101);
    EXPECT_EQ(x.tm_mon, 2);
    EXPECT_EQ(x.tm_mday, 7);
    EXPECT_STREQ(x.tm_zone, "GMT");
    DateTime back;
    ASSERT_TRUE(Clock::convert(back, x));
    EXPECT_EQ(back.year, 2001);
    EXPECT_EQ(back.month, 3);
    EXPECT_EQ(back.weekday, t.weekday);
    // Stands for the year 71900, past the four digits a record can show; the refusal clears the
    // record.
    x.tm_year = 70000;
    EXPECT_FALSE(Clock::convert(back, x));
    EXPECT_EQ(back.year, 0);
}

// The argument's type picks the direction, hence the casts: 32-bit seconds become microseconds,
// 64-bit microseconds become seconds. The ends of one range map to the ends of the other, so "no
// limit" values survive. In between, a part of a second is dropped, and 2^60 microseconds, too
// many seconds for 32 bits, stops at INT32_MAX.
TEST(TimeConvert, Convert32Saturates) {
    EXPECT_EQ(Clock::convert32(int32_t(INT32_MIN)), INT64_MIN);
    EXPECT_EQ(Clock::convert32(int32_t(INT32_MAX)), INT64_MAX);
    EXPECT_EQ(Clock::convert32(int32_t(-5)), -5 * S);
    EXPECT_EQ(Clock::convert32(int64_t(INT64_MIN)), INT32_MIN);
    EXPECT_EQ(Clock::convert32(int64_t(INT64_MAX)), INT32_MAX);
    EXPECT_EQ(Clock::convert32(int64_t(7 * S + 999999)), 7);
    EXPECT_EQ(Clock::convert32(int64_t(1) << 60), INT32_MAX);
}

// POSIX counts TZ hours westward, so the sign turns round: "ABC5:30" lies west and gives "-0530".
// An offset of zero prints as "GMT" and not as digits.
TEST(TimeText, TimezoneStr) {
    struct {
        const char *tz;
        const char *text;
        int64_t offset;
    } rows[] = {
        {"ABC5:30", "-0530", -(5 * 3600 + 1800) * S},
        {"IST-5:30", "+0530", (5 * 3600 + 1800) * S},
        {"CET-1", "+0100", 3600 * S},
        {"UTC0", "GMT", 0},
        {"NST3:30", "-0330", -(3 * 3600 + 1800) * S},
    };
    for (auto &r : rows) {
        Zone zone(r.tz);
        EXPECT_EQ(Clock::timezoneStr(), r.text) << r.tz;
        EXPECT_EQ(Clock::timezone(), r.offset) << r.tz;
    }
}

// Day and hour have no leading zero, and hour 0 prints as 12AM, hour 12 as 12PM. Rows are written
// in local time and read back as local time, so the zone cancels out.
TEST(TimeText, TimeFormatInLocalTime) {
    Zone zone("ABC5:30");
    struct {
        const char *local;
        const char *text;
    } rows[] = {
        {"2001/03/07 16:05", "Mar 7 2001 4:05PM"},
        {"2001/05/17 00:09", "May 17 2001 12:09AM"},
        {"2001/12/01 12:00", "Dec 1 2001 12:00PM"},
        {"2050/01/31 11:59:59", "Jan 31 2050 11:59AM"},
    };
    for (auto &r : rows) {
        DateTime t;
        int64_t v;
        ASSERT_TRUE(Clock::convert(t, r.local));
        ASSERT_TRUE(Clock::convert(v, t, false));
        EXPECT_EQ(Clock::timeFormat(v), r.text);
    }
    // The epoch and the years before it are moments like any other.
    EXPECT_EQ(Clock::timeFormat(0), "Dec 31 1969 6:30PM");
    // Five microseconds before the epoch belongs to the minute before, 6:29, so a negative count
    // is rounded down and not toward zero.
    EXPECT_EQ(Clock::timeFormat(-5), "Dec 31 1969 6:29PM");
    EXPECT_EQ(Clock::timeFormat(-2208988800LL * 1000000), "Dec 31 1899 6:30PM");
    // Too late for a record, so the result is empty instead of a made-up date.
    EXPECT_EQ(Clock::timeFormat(INT64_MAX), "");
    EXPECT_NE(Clock::timeGetStr(), "");
}

TEST(TimeText, RunStr) {
    struct {
        int64_t usecs;
        bool precise;
        const char *text;
    } rows[] = {
        {S, false, "1 second"},
        {S, true, "1.000000 second"},
        {S + S / 2, true, "1.500000 seconds"},
        {S + S / 2, false, "2 seconds"},
        {1, false, "1 second"},
        {0, false, "0 seconds"},
        {0, true, "0.000000 seconds"},
        {3725 * S, false, "1 hour, 2 minutes, 5 seconds"},
        {-61 * S, false, "1 minute, 1 second"},
        {86400 * S + 1, false, "1 day, 0 hours, 0 minutes, 1 second"},
        {2 * 86400 * S + 3600 * S + 60 * S + 1, true, "2 days, 1 hour, 1 minute, 0.000001 seconds"},
        {INT64_MIN, false, "106751991 days, 4 hours, 0 minutes, 55 seconds"},
    };
    for (auto &r : rows) {
        EXPECT_EQ(Clock::runStr(r.usecs, r.precise), r.text) << r.usecs;
    }
}

// Prints in the largest unit that divides the value exactly: 60 seconds become a minute, but 90
// stay seconds. Nothing is rounded away, so parsing the text must give back the same count, the
// sign included.
TEST(TimeText, DurationPrint) {
    struct {
        int64_t usecs;
        const char *text;
    } rows[] = {
        {604800 * S, "1 week"},
        {90 * S, "90 seconds"},
        {0, "0 seconds"},
        {3 * 86400 * S, "3 days"},
        {-2 * 3600 * S, "-2 hours"},
        {-60 * S, "-1 minute"},
        {1500, "1500 microseconds"},
        {2000, "2 milliseconds"},
        {1, "1 microsecond"},
        {14 * 86400 * S, "2 weeks"},
        {INT64_MAX, "9223372036854775807 microseconds"},
    };
    for (auto &r : rows) {
        const std::string text = Clock::usecs(r.usecs);
        EXPECT_EQ(text, r.text);
        int64_t back;
        EXPECT_TRUE(Clock::usecs(back, text.c_str())) << text;
        EXPECT_EQ(back, r.usecs) << text;
    }
}

// Number and unit may come in either order but need a space between them, and a number alone means
// seconds. That is why 9223372036854775807 overflows alone and fits with "us"; one more doesn't
// fit even then.
TEST(TimeText, DurationParse) {
    struct {
        const char *text;
        bool ok;
        int64_t usecs;
    } rows[] = {
        {"3 days", true, 259200 * S},
        {"days 3", true, 259200 * S},
        {"3", true, 3 * S},
        {"  +3   DAYS ", true, 259200 * S},
        {"-5 ms", true, -5000},
        {"1 w", true, 604800 * S},
        {"12 Usecs", true, 12},
        {"9223372036854775807", false, 0},
        {"9223372036854775807 us", true, INT64_MAX},
        {"9223372036854775808 us", false, 0},
        {"99999999999999999999 us", false, 0},
        {"3 fortnights", false, 0},
        {"3 4", false, 0},
        {"days hours", false, 0},
        {"days", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"3 days 4", false, 0},
        {"3days", false, 0},
        {"+ days", false, 0},
    };
    for (auto &r : rows) {
        // Starts at 77 to show that a refused text sets the value to 0.
        int64_t v = 77;
        EXPECT_EQ(Clock::usecs(v, r.text), r.ok) << '"' << r.text << '"';
        EXPECT_EQ(v, r.usecs) << r.text;
    }
    int64_t v;
    EXPECT_FALSE(Clock::usecs(v, (const char *)nullptr));
}

TEST(TimeText, NamesBothWays) {
    EXPECT_STREQ(Clock::month(1, true), "January");
    EXPECT_STREQ(Clock::month(1, false), "Jan");
    EXPECT_STREQ(Clock::month(5, true), "May");
    EXPECT_STREQ(Clock::month(5, false), "May");
    EXPECT_STREQ(Clock::month(12, false), "Dec");
    // Months run from 1 to 12 and weekdays from 0, Sunday, to 6; a number outside gives a null
    // pointer, not a text.
    EXPECT_EQ(Clock::month(0, true), nullptr);
    EXPECT_EQ(Clock::month(13, false), nullptr);
    EXPECT_STREQ(Clock::weekday(0, true), "Sunday");
    EXPECT_STREQ(Clock::weekday(6, false), "Sat");
    EXPECT_EQ(Clock::weekday(7, false), nullptr);

    // 13 and 7 are the answers for "no such month" and "no such weekday". Numbers are read by the
    // same ranges, so "6" is good for both and "0" just for a weekday. Leading zeros and a plus
    // sign pass, but a leading space or a cut name such as "Ja" doesn't.
    struct {
        const char *text;
        uint32_t month, weekday;
    } rows[] = {
        {"feb", 2, 7}, {"SEPTEMBER", 9, 7}, {"may", 5, 7},  {"12", 12, 7},       {"+0012", 12, 7}, {"0", 13, 0},
        {"13", 13, 7}, {"6", 6, 6},         {"+6", 6, 6},   {"7", 7, 7},         {"12345", 13, 7}, {"+", 13, 7},
        {"-1", 13, 7}, {"", 13, 7},         {"sun", 13, 0}, {"Saturday", 13, 6}, {"Ja", 13, 7},    {" 1", 13, 7},
    };
    for (auto &r : rows) {
        EXPECT_EQ(Clock::month(r.text), r.month) << r.text;
        EXPECT_EQ(Clock::weekday(r.text), r.weekday) << r.text;
    }
    EXPECT_EQ(Clock::month((const char *)nullptr), 13u);

    struct {
        uint32_t hour, twelve;
        bool pm;
    } clock[] = {{0, 12, false}, {1, 1, false}, {11, 11, false}, {12, 12, true}, {13, 1, true}, {23, 11, true}};
    for (auto &c : clock) {
        // Starts as the opposite of the expected answer, so the check fails if ampm() leaves it
        // unset.
        bool pm = !c.pm;
        EXPECT_EQ(Clock::ampm(c.hour, pm), c.twelve) << c.hour;
        EXPECT_EQ(pm, c.pm) << c.hour;
    }
    EXPECT_STREQ(Clock::ampm(true), "PM");
    EXPECT_STREQ(Clock::ampm(false), "AM");
}

// Parts of a second round up: one microsecond is a second, and S + 1 makes 2. INT64_MAX has to
// round up as well without running over.
TEST(TimeText, SecondsAndRandom) {
    EXPECT_EQ(Clock::seconds(0), 0);
    EXPECT_EQ(Clock::seconds(1), 1);
    EXPECT_EQ(Clock::seconds(S), 1);
    EXPECT_EQ(Clock::seconds(S + 1), 2);
    EXPECT_EQ(Clock::seconds(INT64_MAX), INT64_MAX / S + 1);
    // The bound itself is never drawn. With even draws, 500 tries miss one of the five values so
    // rarely that the check is stable.
    bool seen[5] = {};
    for (int i = 0; i < 500; ++i) {
        uint32_t r = Clock::random(5);
        ASSERT_LT(r, 5u);
        seen[r] = true;
    }
    for (bool s : seen) EXPECT_TRUE(s);
    EXPECT_EQ(Clock::random(1), 0u);
}
