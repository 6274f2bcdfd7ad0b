/*
 * Checks conversion between texts and typed variables through Field, together with some of the
 * Text helpers. A table drives the main test: each row's text is loaded into a raw buffer and, if
 * accepted, saved back under the same names, limits and check, so a row fixes both what is
 * accepted and how it is written. The remaining tests cover refused saves, type pairs that do not
 * convert, buffers that are too small, and the telephone and file name helpers. They go through
 * convert, the info table or the Load and Save functions, which take the same arguments apart from
 * the types.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text.h"
#include "settings/field.h"

namespace {

// The null name ends the table, not the value 0, since "[Unknown]" is a real entry with that
// value.
const Text::Index downloadNames[] = {
    {0, "[Unknown]"}, {1, "NoDownload"}, {2, "HeadersOnly"}, {3, "HeadersAndBodies"}, {0, nullptr}};
// Several names may share a value. Any of them loads, but the first one listed is written back:
// "Transfers" loads as 2 and is saved as "ActionsAndTransfers". Reordering the entries changes the
// saved text.
const Text::Index loggingNames[] = {{0, "Off"},
                                    {0, "No"},
                                    {0, "None"},
                                    {1, "ActionsOnly"},
                                    {1, "Actions"},
                                    {2, "ActionsAndTransfers"},
                                    {2, "ActionsTransfers"},
                                    {2, "Transfers"},
                                    {0, nullptr}};

// A check receives an untyped pointer to the value, so it must be paired with the type it casts
// to; this one goes with Uint16. Returning false gives result 4.
bool evenOnly(const void *v) { return *(const uint16_t *)v % 2 == 0; }
bool plainText(const void *v) { return Text::plain((const char *)v); }

// These stand for no limit, not for their numeric values: the largest Uint64,
// 18446744073709551615, is beyond long long and still loads under NO_MAX. The type's own range
// applies regardless, so Int16 refuses "32768".
constexpr long long NO_MIN = Field::noMinimum, NO_MAX = Field::noMaximum;
// A day in microseconds: 24 * 60 * 60 * 1000000.
constexpr long long DAY = 86400000000LL;

// One load and, if it succeeds, the save that follows. Rows are filled by position and may leave
// out trailing members, so the order of the members matters.
struct Row {
    Field::Type type;
    const char *text;
    // 0 is success, 1 an empty text, 2 below the minimum, 3 above the maximum, 4 refused by the
    // check and 5 malformed.
    int result;
    const char *written; // the text saved back after a successful load
    const Text::Index *index = nullptr;
    // What the limits measure depends on the type: the value for numbers, microseconds for
    // durations, the length for strings and the digit count for telephone numbers. "2125551234"
    // has 10 digits and so falls below a minimum of 11.
    long long minimum = NO_MIN;
    long long maximum = NO_MAX;
    Field::Check check = nullptr;
};

// A string has no size of its own, so 41 leaves room for the longest limit in the rows, 40
// characters, and the terminator.
unsigned long sizeOf(Field::Type t) {
    if (t == Field::typeString) return 41;
    if (t == Field::typePhnum) return Field::phnumSize;
    return Field::info[t].size;
}

// The form of a text is judged before its range. Int16 takes up to five digits, so "32768" is
// above the range (3) while "123456" is malformed (5). Names are turned into values before the
// limits apply: "[Unknown]" is found as 0 and then falls below the minimum of 1. For durations,
// 182 days divide by 7 and are written as 26 weeks, while 180 days do not and stay days.
const Row rows[] = {
    // Bool, written with the item's table or as Off/On without one.
    {Field::typeBool, "1", 0, "Yes", Text::indexNoYes},
    {Field::typeBool, "true", 0, "Yes", Text::indexNoYes},
    {Field::typeBool, "ENABLED", 0, "Yes", Text::indexNoYes},
    {Field::typeBool, "Yea", 0, "Yes", Text::indexNoYes},
    {Field::typeBool, "close", 0, "No", Text::indexNoYes},
    {Field::typeBool, "0", 0, "No", Text::indexNoYes},
    {Field::typeBool, "Yes", 0, "On"},
    {Field::typeBool, "Disabled", 0, "Disabled", Text::indexEnable},
    {Field::typeBool, "2", 5, nullptr, Text::indexNoYes},
    {Field::typeBool, "maybe", 5, nullptr, Text::indexNoYes},
    {Field::typeBool, "", 1, nullptr, Text::indexNoYes},
    // Date-time text form, read as GMT.
    {Field::typeDateTime, "2000/01/05", 0, "2000/01/05 00:00:00"},
    {Field::typeDateTime, "2000/1/5 7:3", 0, "2000/01/05 07:03:00"},
    {Field::typeDateTime, "2000/01/05 00:00:00:5", 0, "2000/01/05 00:00:00:500000"},
    {Field::typeDateTime, "none", 0, "None"},
    {Field::typeDateTime, "99/01/01", 5, nullptr},
    {Field::typeDateTime, "2000-01-05", 5, nullptr},
    // Double and Float: "%0.6f" with trailing zeros cut down to two decimals.
    {Field::typeDouble, "599", 0, "599.00"},
    {Field::typeDouble, "0.125", 0, "0.125"},
    {Field::typeDouble, "-1", 0, "-1.00"},
    {Field::typeDouble, "+2.5", 0, "2.50"},
    {Field::typeDouble, "-2147483648", 0, "-2147483648.00"},
    {Field::typeDouble, "2147483648", 3, nullptr},
    {Field::typeDouble, "1234567890.123456", 0, "1234567890.123456"},
    {Field::typeDouble, "1234567890.1234567", 5, nullptr}, // 17 digits
    {Field::typeDouble, "1.5e3", 5, nullptr},
    {Field::typeDouble, ".5", 5, nullptr},
    {Field::typeDouble, "5.", 5, nullptr},
    {Field::typeDouble, "1,5", 5, nullptr},
    {Field::typeFloat, "599", 0, "599.00"},
    {Field::typeFloat, "0.125", 0, "0.125"},
    {Field::typeFloat, "-1", 0, "-1.00"},
    {Field::typeFloat, "2000000001", 3, nullptr},
    {Field::typeFloat, "-2000000001", 2, nullptr},
    {Field::typeFloat, "123456789.012345", 5, nullptr}, // 15 digits
    {Field::typeFloat, "10", 3, nullptr, nullptr, 0, 5},
    // Signed integers: optional sign, a digit count per width, then the range.
    {Field::typeInt16, "-32768", 0, "-32768"},
    {Field::typeInt16, "+7", 0, "7"},
    {Field::typeInt16, "32768", 3, nullptr},
    {Field::typeInt16, "-32769", 2, nullptr},
    {Field::typeInt16, "123456", 5, nullptr},
    {Field::typeInt16, "1a", 5, nullptr},
    {Field::typeInt16, "-", 5, nullptr},
    {Field::typeInt32, "-2147483648", 0, "-2147483648"},
    {Field::typeInt32, "4294967296", 3, nullptr},
    {Field::typeInt32, "12345678901", 5, nullptr},
    {Field::typeInt64, "-9223372036854775808", 0, "-9223372036854775808"},
    {Field::typeInt64, "9223372036854775807", 0, "9223372036854775807"},
    {Field::typeInt64, "9223372036854775808", 3, nullptr},
    {Field::typeInt64, "12345678901234567890", 5, nullptr},
    // Telephone numbers: digits kept, formatted on the way out.
    {Field::typePhnum, "(212) 555-1234", 0, "(212) 555-1234"},
    {Field::typePhnum, "2125551234", 0, "(212) 555-1234"},
    {Field::typePhnum, "1-212-555-1234", 0, "1 (212) 555-1234"},
    {Field::typePhnum, "011 44 20 7123 4567", 0, "011 442071234567"},
    {Field::typePhnum, "0125551234", 5, nullptr},
    {Field::typePhnum, "1125551234", 5, nullptr},
    {Field::typePhnum, "10125551234", 5, nullptr},
    {Field::typePhnum, "0110555123", 5, nullptr},
    {Field::typePhnum, "0114412345678901234", 5, nullptr}, // 19 digits
    {Field::typePhnum, "phone", 5, nullptr},
    {Field::typePhnum, "2125551234", 2, nullptr, nullptr, 11, 18},
    // Colours: three or four numbers, alpha written only below 255.
    {Field::typeRGB, "0 0 229", 0, "000 000 229"},
    {Field::typeRGB, "1 2 3 4", 0, "001 002 003 004"},
    {Field::typeRGB, "1 2 3 255", 0, "001 002 003"},
    {Field::typeRGB, "1 2", 5, nullptr},
    {Field::typeRGB, "1 2 3 4 5", 5, nullptr},
    {Field::typeRGB, "1 2 256", 5, nullptr},
    {Field::typeRGB, "1 2 -3", 5, nullptr},
    {Field::typeRGB, "1 2 0003", 5, nullptr},
    // Texts: limits are lengths.
    {Field::typeString, "abc", 0, "abc", nullptr, 1, 5},
    {Field::typeString, "abcdef", 3, nullptr, nullptr, 1, 5},
    {Field::typeString, "abc", 2, nullptr, nullptr, 4, 40},
    {Field::typeString, "", 1, nullptr, nullptr, 1, 5},
    {Field::typeString, "caf\xc3\xa9", 4, nullptr, nullptr, 0, 40, plainText},
    // Unsigned integers: digits only, or a name of the table.
    {Field::typeUint8, "255", 0, "255"},
    {Field::typeUint8, "256", 3, nullptr},
    {Field::typeUint8, "1000", 5, nullptr},
    {Field::typeUint8, "-1", 5, nullptr},
    {Field::typeUint8, "+1", 5, nullptr},
    {Field::typeUint16, "65535", 0, "65535"},
    {Field::typeUint16, "65536", 3, nullptr},
    {Field::typeUint16, "4", 0, "4", nullptr, NO_MIN, NO_MAX, evenOnly},
    {Field::typeUint16, "3", 4, nullptr, nullptr, NO_MIN, NO_MAX, evenOnly},
    {Field::typeUint16, "20", 2, nullptr, nullptr, 30, 600},
    {Field::typeUint32, "4294967295", 0, "4294967295"},
    {Field::typeUint32, "4294967296", 3, nullptr},
    {Field::typeUint32, "12345678901", 5, nullptr},
    {Field::typeUint32, "2", 0, "HeadersOnly", downloadNames, 1, 3},
    {Field::typeUint32, "headersonly", 0, "HeadersOnly", downloadNames, 1, 3},
    {Field::typeUint32, "0", 2, nullptr, downloadNames, 1, 3},
    {Field::typeUint32, "[Unknown]", 2, nullptr, downloadNames, 1, 3},
    {Field::typeUint32, "4", 3, nullptr, downloadNames, 1, 3},
    {Field::typeUint32, "Bogus", 5, nullptr, downloadNames, 1, 3},
    {Field::typeUint32, "Transfers", 0, "ActionsAndTransfers", loggingNames, 0, 2},
    {Field::typeUint32, "none", 0, "Off", loggingNames, 0, 2},
    {Field::typeUint64, "18446744073709551615", 0, "18446744073709551615"},
    {Field::typeUint64, "18446744073709551616", 3, nullptr},
    {Field::typeUint64, "123456789012345678901", 5, nullptr},
    // Durations: the largest unit that divides exactly is written.
    {Field::typeUsecs, "26 weeks", 0, "26 weeks", nullptr, 0, 3650 * DAY},
    {Field::typeUsecs, "182 days", 0, "26 weeks", nullptr, 0, 3650 * DAY},
    {Field::typeUsecs, "180 days", 0, "180 days", nullptr, 0, 3650 * DAY},
    {Field::typeUsecs, "3", 0, "3 seconds"},
    {Field::typeUsecs, "120 seconds", 0, "2 minutes"},
    {Field::typeUsecs, "11 years", 5, nullptr},
    {Field::typeUsecs, "3 4", 5, nullptr},
    {Field::typeUsecs, "3651 days", 3, nullptr, nullptr, 0, 3650 * DAY},
    {Field::typeUsecs, "-1 days", 2, nullptr, nullptr, 0, 3650 * DAY},
};

} // namespace

TEST(Field, EachTypeLoadsAndWritesBack) {
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(Field::info[r.type].name) + " '" + r.text + "'");
        // The buffer stands in for variables of different types, so it is aligned for 8-byte
        // values; evenOnly, for one, reads it as a uint16_t.
        alignas(8) unsigned char var[128];
        // A nonzero fill makes clearing visible: bytes that convert left alone would still read
        // 0xA5.
        memset(var, 0xA5, sizeof var);
        unsigned long size = sizeOf(r.type);
        // The source size counts the terminator, so an empty text is passed with size 1.
        int got = Field::convert(r.type, var, Field::typeString, r.text, size, strlen(r.text) + 1, r.index, r.minimum,
                                 r.maximum, r.check);
        EXPECT_EQ(got, r.result);
        // For variables over 8 bytes, such as the 41-byte string, the first byte is enough, as a
        // zero there makes the text empty. Smaller ones are checked in full.
        if (got != 0) {
            // A refused text leaves the variable cleared, never half-written.
            for (unsigned long i = 0; i < (size > 8 ? 1 : size); ++i) EXPECT_EQ(var[i], 0) << i;
            continue;
        }
        char text[301];
        // The save applies the row's limits and check again, so a value that loads but could not
        // be saved fails here.
        EXPECT_EQ(Field::convert(Field::typeString, text, r.type, var, sizeof text, size, r.index, r.minimum, r.maximum,
                                 r.check),
                  0);
        EXPECT_STREQ(text, r.written);
    }
}

TEST(Field, SaveRefusesValuesOutsideLimitsWithEmptyText) {
    char text[32];
    uint16_t width = 20;
    // Old content in the buffer shows whether a refused save really empties it.
    strcpy(text, "stale");
    EXPECT_EQ(
        Field::convert(Field::typeString, text, Field::typeUint16, &width, sizeof text, 2, nullptr, 30, 600, nullptr),
        Field::resultBelow);
    EXPECT_STREQ(text, "");
    width = 601;
    // Calling the Save function directly must enforce the limits just as convert does; 601 is one
    // above the maximum.
    EXPECT_EQ(Field::Save::convertUint16(text, &width, sizeof text, 2, nullptr, 30, 600, nullptr), Field::resultAbove);
    width = 3;
    EXPECT_EQ(
        Field::Save::convertUint16(text, &width, sizeof text, 2, nullptr, Field::noMinimum, Field::noMaximum, evenOnly),
        Field::resultRefused);
    // A value that has no name in the table.
    uint32_t mode = 7;
    // 7 lies within 0 to 10, so the limits are not what refuses it. When a table is given, a value
    // without a name is malformed and is not written as a number.
    EXPECT_EQ(Field::Save::convertUint32(text, &mode, sizeof text, 4, downloadNames, 0, 10, nullptr),
              Field::resultMalformed);
    EXPECT_STREQ(text, "");
    // An empty text below its shortest length saves as refused; String to
    // String is a load, where an empty text is result 1.
    char host[8] = "";
    // The string save is reached through the info table because convert treats this pair as a
    // load.
    EXPECT_EQ(Field::info[Field::typeString].save(text, host, sizeof text, sizeof host, nullptr, 1, 70, nullptr),
              Field::resultBelow);
    EXPECT_EQ(Field::convert(Field::typeString, text, Field::typeString, host, sizeof text, sizeof host, nullptr, 1, 70,
                             nullptr),
              Field::resultEmpty);
    // No limits are given, so the refusal comes from the range of the Float type itself, in line
    // with the row that refuses "2000000001".
    float f = 3e9f;
    EXPECT_EQ(Field::Save::convertFloat(text, &f, sizeof text, 4, nullptr, Field::noMinimum, Field::noMaximum, nullptr),
              Field::resultAbove);
}

TEST(Field, OnlyPairsWithAStringConvert) {
    char to[8] = "xyz";
    uint32_t a = 5;
    // The value 5 would fit a Uint16; the pair is refused because neither side is a String. The
    // target is still cleared.
    EXPECT_EQ(Field::convert(Field::typeUint16, to, Field::typeUint32, &a, sizeof to, 4, nullptr, 0, 10, nullptr),
              Field::resultMalformed);
    EXPECT_EQ(to[0], 0);
    // The buffer is filled again so that the next check cannot pass on the clearing done by the
    // previous call.
    strcpy(to, "xyz");
    EXPECT_EQ(Field::convert(Field::Type(99), to, Field::typeString, "5", sizeof to, 2, nullptr, 0, 10, nullptr),
              Field::resultMalformed);
    EXPECT_EQ(to[0], 0);
    // A type outside the table gets a placeholder entry, so infoGet suits unchecked values,
    // whereas indexing info directly needs a valid type.
    EXPECT_STREQ(Field::infoGet(Field::Type(99)).name, "[Unknown]");
    // info is indexed by type, so its entries must stay in the order of the enumerators.
    EXPECT_STREQ(Field::info[Field::typeUsecs].name, "Microseconds");
    // A variable smaller than its type is refused, not overrun.
    uint8_t small[2] = {9, 9};
    EXPECT_EQ(Field::Load::convertUint32(small, "5", 2, 2, nullptr, 0, 10, nullptr), Field::resultMalformed);
    // A text that does not fit its buffer is cut to capacity.
    char shortBuf[4];
    // Room for 4 bytes means three characters and the terminator. Cutting counts as success,
    // unlike exceeding a maximum length, which gives result 3.
    EXPECT_EQ(Field::Load::string(shortBuf, "abcdef", sizeof shortBuf, 7, nullptr, Field::noMinimum, Field::noMaximum,
                                  nullptr),
              0);
    EXPECT_STREQ(shortBuf, "abc");
}

TEST(Field, TelephoneAndLeafHelpers) {
    char out[40];
    // The punctuation is dropped and the digits are grouped anew. Ten digits get the area code
    // form, a leading 011 is set apart, and a number such as "12345" that fits neither form comes
    // back as it was.
    EXPECT_STREQ(Text::phnumFormat(out, "212-555-1234", sizeof out), "(212) 555-1234");
    EXPECT_STREQ(Text::phnumFormat(out, "0115551234", sizeof out), "011 5551234");
    EXPECT_STREQ(Text::phnumFormat(out, "12345", sizeof out), "12345");
    // Both numbers are judged by their digits: the first is accepted with its 011 prefix, the
    // second is one digit short of ten.
    EXPECT_TRUE(Text::phnumCheck("0115551234"));
    EXPECT_FALSE(Text::phnumCheck("212555123"));
    EXPECT_FALSE(Text::phnumCheck("212-555-1234")); // digits only

    char leaf[16];
    // The slash and the tab each become an underscore while the dot stays. The text is changed in
    // place, hence the copy into leaf first.
    EXPECT_STREQ(Text::leafSanitize(Text::copy(leaf, "a/b\tc.txt", sizeof leaf), sizeof leaf), "a_b_c.txt");
    // ".." means the parent directory and an empty text names nothing, so both are replaced. "..."
    // is an ordinary file name and is kept.
    EXPECT_STREQ(Text::leafSanitize(Text::copy(leaf, "..", sizeof leaf), sizeof leaf), "_");
    EXPECT_STREQ(Text::leafSanitize(Text::copy(leaf, "", sizeof leaf), sizeof leaf), "_");
    EXPECT_STREQ(Text::leafSanitize(Text::copy(leaf, "...", sizeof leaf), sizeof leaf), "...");
}
