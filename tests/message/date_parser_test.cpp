#include <gtest/gtest.h>

#include <string>

#include "message/date_parser.h"

namespace {

// 1994-11-15 08:12:31 GMT
constexpr int64_t T = 784887151;

// One readable text and the time it must give. Where the expected value is written as T plus or
// minus something, the difference is the part of the date under test.
struct DateRow {
    const char *text;
    // Needs 64 bits: the row for the year 2100 expects 4102444800, past the signed 32-bit limit of
    // 2147483647.
    int64_t expect;
};

TEST(DateParse, Forms) {
    const DateRow rows[] = {
        // RFC 5322
        {"Tue, 15 Nov 1994 08:12:31 GMT", T},
        {"Tue, 15 Nov 1994 08:12:31 +0000", T},
        {"Tue, 15 Nov 1994 09:12:31 +0100", T},
        {"Tue, 15 Nov 1994 03:12:31 -0500", T},
        {"Tue, 15 Nov 1994 13:42:31 +0530", T},
        {"15 Nov 1994 08:12:31 GMT", T},        // no weekday
        {"Tue, 15 Nov 1994 08:12 GMT", T - 31}, // no seconds
        {"Tue,15 Nov 1994 08:12:31 GMT", T},
        {"  Tue,   15   Nov   1994   08:12:31   GMT  ", T}, // extra white space
        {"Tue, 15 Nov 1994 09:12:31 +0100 (CET)", T},       // zone comment
        {"Tue, 15 Nov 1994 08:12:31 (GMT (nested) comment) +0000", T},
        {"(leading comment) 15 Nov 1994 08:12:31 +0000", T},
        {"Tue, 15 Nov 1994 08:12:31.123 +0000", T}, // fraction of a second
        {"tue, 15 nov 1994 08:12:31 gmt", T},
        {"Tuesday, 15 November 1994 08:12:31 GMT", T},
        // RFC 1036 / RFC 850 and asctime
        {"Tuesday, 15-Nov-94 08:12:31 GMT", T},
        {"Tue, 15-Nov-94 08:12:31 GMT", T},
        {"Tue Nov 15 08:12:31 1994", T},
        {"Tue Nov 15 03:12:31 EST 1994", T},
        {"Nov 15, 1994 08:12:31 GMT", T},
        // Two- and three-digit years (RFC 5322 section 4.3)
        {"15 Nov 94 08:12:31 GMT", T},
        {"15 Nov 094 08:12:31 GMT", T},
        {"1 Jan 05 00:00:00 GMT", 1104537600},
        {"1 Jan 49 00:00:00 GMT", 2493072000},
        {"1 Jan 70 00:00:01 GMT", 1},
        // Zone names
        {"Tue, 15 Nov 1994 08:12:31 UT", T},
        {"Tue, 15 Nov 1994 08:12:31 UTC", T},
        {"Tue, 15 Nov 1994 08:12:31 Z", T},
        {"Tue, 15 Nov 1994 00:12:31 PST", T},
        {"Tue, 15 Nov 1994 01:12:31 PDT", T},
        {"Tue, 15 Nov 1994 02:12:31 CST", T},
        {"Tue, 15 Nov 1994 03:12:31 CDT", T},
        {"Tue, 15 Nov 1994 01:12:31 MST", T},
        {"Tue, 15 Nov 1994 04:12:31 EDT", T},
        {"Tue, 15 Nov 1994 09:12:31 CET", T},
        {"Tue, 15 Nov 1994 10:12:31 MEST", T},
        {"Tue, 15 Nov 1994 17:12:31 JST", T},
        {"Tue, 15 Nov 1994 08:12:31 A", T}, // military: read as -0000
        {"Tue, 15 Nov 1994 08:12:31 N", T},
        {"Tue, 15 Nov 1994 09:12:31 GMT+0100", T},
        {"Tue, 15 Nov 1994 09:12:31 GMT+1", T},
        {"Tue, 15 Nov 1994 09:42:31 +01:30", T},
        {"Tue, 15 Nov 1994 08:12:31 XYZT", T}, // unknown zone name: GMT
        {"Tue, 15 Nov 1994 08:12:31", T},      // no zone: GMT
        {"Tue, 15 Nov 1994 08:12:31 -0000", T},
        // ISO 8601, which some gateways write
        {"1994-11-15 08:12:31", T},
        {"1994-11-15T08:12:31Z", T},
        {"1994-11-15T09:12:31+01:00", T},
        {"1994/11/15 08:12:31", T},
        // Dots between hour, minute and second, as some clients write them
        {"Tue, 15 Nov 1994 08.12.31 GMT", T},
        {"5 Feb 2003 13.47.26 -0800", 1044481646},
        // Twelve-hour clock
        {"15 Nov 1994 8:12:31 AM GMT", T},
        {"15 Nov 1994 8:12:31 PM GMT", T + 12 * 3600},
        {"15 Nov 1994 12:12:31 AM GMT", T - 8 * 3600},
        // Leap second, date only, day carried over
        {"31 Dec 1998 23:59:60 GMT", 915148800},
        {"15 Nov 1994", T - (8 * 3600 + 12 * 60 + 31)},
        {"31 Feb 2001 00:00:00 GMT", 983577600},       // read as 3 March
        {"Wed, 1 Mar 2000 00:00:00 +0000", 951868800}, // after a leap day
        {"Mon, 18 Jan 2038 03:14:08 GMT", 2147397248},
        {"Fri, 1 Jan 2100 00:00:00 GMT", 4102444800},
        // The epoch itself and the years before it, back to 1900
        {"Thu, 1 Jan 1970 00:00:00 GMT", 0},
        {"1 Jan 70 00:00:00 GMT", 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        {"Sun, 20 Jul 1969 20:17:40 GMT", -14182940},
        {"Mon, 1 Jan 1900 00:00:00 GMT", -2208988800},
        {"1 Jan 50 00:00:00 GMT", -631152000}, // 50-99 are 1950-1999
        // A time with dots and no seconds; numeric dates day first, with "-" "/" "."
        {"Tue, 15 Nov 1994 08.12 GMT", T - 31},
        {"Wed, 5 Feb 2003 13.47 -0800", 1044481620},
        {"17-6-2008 13:47:00 +0200", 1213703220},
        {"17/06/2008 13.47", 1213710420},
        {"13/10/20 10:00:00 GMT", 1602583200},
        {"15.11.1994 08:12:31 GMT", T},
        {"15-11-94 08:12:31", T},
        {"11/15/1994 08:12:31 GMT", T}, // only month first makes sense
        // Folded, with comments, as an unfolded header value still carries them
        {"Tue, 15 Nov 1994\r\n\t08:12:31 (Tuesday\r\n morning) +0000", T},
        {"Tue, 15 Nov 1994 (date) 08:12:31 (time) GMT (zone)", T},
    };
    for (const DateRow &r : rows) EXPECT_EQ(DateParser::parse(r.text), r.expect) << r.text;
}

TEST(DateParse, UnreadableGivesNoDate) {
    const char *rows[] = {
        "",
        "   ",
        "yesterday",
        "Tue, 15 Nov 08:12:31 GMT",   // no year
        "Tue, Nov 1994 08:12:31 GMT", // no day
        "Tue, 15 1994 08:12:31 GMT",  // no month
        "Tue, 32 Nov 1994 08:12:31 GMT",
        "Tue, 15 Nov 1994 24:00:00 GMT",
        "Tue, 15 Nov 1994 08:60:00 GMT",
        "Tue, 15 Nov 1994 08:12:61 GMT",
        "Tue, 15 Nov 1994 123:12:31 GMT",
        "31 Dec 1899 23:59:59 GMT", // before 1900
        "17-13-2008 10:00",         // no month 13, either way round
        "0/6/2008 10:00",
        "17-6-20080 10:00",
        "17-6/2008 10:00",                // two kinds of separator
        "15 Nov 1994 08:12:31 GMT 12 13", // more numbers than a date has
        "15 Nov 1994 1994 08:12:31",
        "15 Nov 1234567890 08:12:31",
        "15 Nov 19940 08:12:31",
        "13 PM 15 Nov 1994",
        "(unclosed comment 15 Nov 1994 08:12:31",
        ("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39 "
         "40 41"),
        "::::////----++++....",
        "\xFF\xFE\x00\x01",
    };
    for (const char *r : rows) EXPECT_FALSE(DateParser::parse(r).has_value()) << r;
    EXPECT_FALSE(DateParser::parse(std::string(1000, '1')).has_value());
    EXPECT_EQ(DateParser::parse(std::string_view("15 Nov 1994\0 08:12:31", 21)), T);
}

} // namespace
