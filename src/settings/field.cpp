/*
 * Converts settings between typed variables and their text form, and words the message shown when
 * a value is turned down. Field::convert picks a load (text to variable) or a save (variable to
 * text) from the Field::info table, and one side of each conversion has to be String. The loads
 * and saves clear the destination first, then parse or read, hold the value to the type's range
 * and the item's limits, ask the optional check, and write last, so a failure leaves zero or an
 * empty text. The results they return feed Field::refusal, which turns one into a sentence for the
 * user.
 */
#include "settings/field.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/translate.h"

namespace {

// A check gets the address of the value in the field's own type, or the characters themselves for
// String and Phnum. A null check accepts whatever passed the limits.
typedef Field::Check Check;

// Texts handed to loads are NUL-terminated; a null pointer reads as empty.
std::string_view textOf(const void *from) { return from ? std::string_view((const char *)from) : std::string_view(); }

// Stops at the first NUL or after `size` bytes, whichever comes first, so a full buffer without a
// terminator is not read past its end.
std::string_view textOf(const void *from, unsigned long size) {
    if (!from) return {};
    return std::string_view((const char *)from, strnlen((const char *)from, size));
}

// An empty text is no number, and signs, blanks and points are turned down too. After this test
// std::from_chars can fail only by overflow.
bool allDigits(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (!Text::isDigit(c)) return false;
    return true;
}

// Range check against the item's limits; INT64_MIN and INT64_MAX mean none.
int limitSigned(long long v, long long minimum, long long maximum) {
    if (minimum != Field::noMinimum && v < minimum) return Field::resultBelow;
    if (maximum != Field::noMaximum && v > maximum) return Field::resultAbove;
    // Callers write "if (int r = limitSigned(...)) return r", which works only while resultOK is
    // zero and the other results are not.
    return Field::resultOK;
}

// The limits are signed while the value is not, so their sign is looked at before the cast. A
// negative minimum excludes nothing and a negative maximum excludes everything: with maximum -1,
// the value 5 is above, whereas a bare cast would turn -1 into 18446744073709551615 and let 5
// through.
int limitUnsigned(unsigned long long v, long long minimum, long long maximum) {
    if (minimum != Field::noMinimum && minimum > 0 && v < (unsigned long long)minimum) return Field::resultBelow;
    if (maximum != Field::noMaximum && (maximum < 0 || v > (unsigned long long)maximum)) return Field::resultAbove;
    return Field::resultOK;
}

// Limits are whole numbers but the value keeps its fraction, so a maximum of 10 turns down 10.5.
// NaN would pass both comparisons, which is why saveFloating tests for it before coming here.
int limitDouble(double v, long long minimum, long long maximum) {
    if (minimum != Field::noMinimum && v < (double)minimum) return Field::resultBelow;
    if (maximum != Field::noMaximum && v > (double)maximum) return Field::resultAbove;
    return Field::resultOK;
}

// With a capacity of 0 there is no room even for a terminator, so nothing is written and the
// result is malformed.
int writeText(void *to, unsigned long toSize, std::string_view text) {
    if (!to || toSize == 0) return Field::resultMalformed;
    Text::copy((char *)to, text, toSize);
    return Field::resultOK;
}

// Leaves an empty text where at least one byte can be written, and hands `result` back so that a
// caller can clear and return in one statement.
int emptyText(void *to, unsigned long toSize, int result) {
    if (to && toSize) *(char *)to = 0;
    return result;
}

// A load into a T starts by clearing the caller's bytes; malformed when they
// cannot hold one.
template <class T>
int loadStart(void *to, unsigned long toSize) {
    // A destination that is too short, such as 4 bytes for a double, gets only its first byte
    // cleared.
    if (!to || toSize < sizeof(T)) return emptyText(to, toSize, Field::resultMalformed);
    memset(to, 0, sizeof(T));
    return Field::resultOK;
}

// A loaded value reaches the caller once the item's check accepts it.
template <class T>
int loadDone(void *to, const T &v, Check check) {
    // The check looks at the local value, not at `to`. A refused value therefore never reaches the
    // caller, whose variable keeps the zeros from loadStart.
    if (check && !check(&v)) return Field::resultRefused;
    memcpy(to, &v, sizeof v);
    return Field::resultOK;
}

// ---- unsigned integers ----------------------------------------------------

int loadUnsigned(void *to, const void *from, unsigned long toSize, const Text::Index *index, long long minimum,
                 long long maximum, Check check, unsigned bytes, unsigned maxDigits, unsigned long long highest) {
    // `bytes` is 1, 2, 4 or 8 and has to agree with `highest`. `maxDigits` limits the length of
    // the text and `highest` the value.
    if (!to || toSize < bytes) return emptyText(to, toSize, Field::resultMalformed);
    // Zeroed before the text is read, so later failures leave 0 behind. For the same reason `from`
    // must not overlap these bytes.
    memset(to, 0, bytes);
    std::string_view t = textOf(from);
    if (t.empty()) return Field::resultEmpty;
    unsigned long long v = 0;
    bool named = false;
    // Names are tried before digits, so a name that consists of digits wins over the number it
    // spells. The table ends at a null name, entries with an empty name are passed over, and the
    // first match counts.
    if (index) {
        std::string s(t);
        for (const Text::Index *p = index; p->name; ++p)
            if (*p->name && Text::cmp(p->name, s.c_str(), false) == 0) {
                v = p->value;
                named = true;
                break;
            }
    }
    if (!named) {
        // Leading zeros count as digits. For Uint8, which allows three, "0007" is malformed
        // although its value would fit, while "300" passes here and is reported as above further
        // down.
        if (!allDigits(t) || t.size() > maxDigits) return Field::resultMalformed;
        auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        // Twenty digits can exceed 64 bits: "99999999999999999999" ends here.
        if (r.ec != std::errc()) return Field::resultAbove; // only overflow is left
    }
    // Applies to values taken from a name as well, and has to come before the narrowing casts: 300
    // stored in one byte would become 44.
    if (v > highest) return Field::resultAbove;
    if (int r = limitUnsigned(v, minimum, maximum)) return r;
    // The value is narrowed into a variable of each width and the address of the fitting one is
    // used. The check and the copy then see a true object of that type, whatever the machine's
    // byte order.
    uint8_t u8 = (uint8_t)v;
    uint16_t u16 = (uint16_t)v;
    uint32_t u32 = (uint32_t)v;
    uint64_t u64 = v;
    const void *value = bytes == 1   ? (const void *)&u8
                        : bytes == 2 ? (const void *)&u16
                        : bytes == 4 ? (const void *)&u32
                                     : (const void *)&u64;
    if (check && !check(value)) return Field::resultRefused;
    memcpy(to, value, bytes);
    return Field::resultOK;
}

// A variable of the type read from where it lies, whatever its alignment.
template <class T>
T fromBytes(const void *from) {
    T x;
    memcpy(&x, from, sizeof x);
    return x;
}

// A save clears the caller's text and needs the bytes of a whole T; false
// (malformed) when either side is short.
bool saveStart(void *to, unsigned long toSize, const void *from, unsigned long fromSize, unsigned long bytes) {
    // The text is cleared before the caller reads `from`, so the variable and the text buffer must
    // not overlap.
    if (!to || toSize == 0) return false;
    *(char *)to = 0;
    return from && fromSize >= bytes;
}

// With an index the value is saved as its name, without one as decimal digits. The limits and the
// check come first, so a value they turn down leaves an empty text.
int saveUnsigned(void *to, const void *from, unsigned long toSize, unsigned long fromSize, const Text::Index *index,
                 long long minimum, long long maximum, Check check, unsigned bytes) {
    if (!saveStart(to, toSize, from, fromSize, bytes)) return Field::resultMalformed;
    unsigned long long v = bytes == 1   ? fromBytes<uint8_t>(from)
                           : bytes == 2 ? fromBytes<uint16_t>(from)
                           : bytes == 4 ? fromBytes<uint32_t>(from)
                                        : fromBytes<uint64_t>(from);
    if (int r = limitUnsigned(v, minimum, maximum)) return r;
    if (check && !check(from)) return Field::resultRefused;
    if (index) {
        // The lookup takes 32 bits. Without the range test 4294967297 would be cut to 1 and saved
        // under the name of 1.
        const char *name = v <= UINT32_MAX ? Text::index(index, (uint32_t)v) : nullptr;
        // A value that has no name is malformed and is not written as digits, although
        // loadUnsigned does take digits when a table is given.
        if (!name || !*name) return Field::resultMalformed;
        return writeText(to, toSize, name);
    }
    // The largest 64-bit value has 20 digits, so 24 bytes are enough. std::to_chars adds no
    // terminator, so the length comes from r.ptr.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return writeText(to, toSize, std::string_view(buf, r.ptr - buf));
}

// ---- signed integers ------------------------------------------------------

int loadSigned(void *to, const void *from, unsigned long toSize, long long minimum, long long maximum, Check check,
               unsigned bytes, unsigned maxDigits, long long lowest, long long highest) {
    // Follows the steps of loadUnsigned without names: the sign is split off, the digits are read
    // as an unsigned magnitude, and the two are joined before any range is tested.
    if (!to || toSize < bytes) return emptyText(to, toSize, Field::resultMalformed);
    memset(to, 0, bytes);
    std::string_view t = textOf(from);
    if (t.empty()) return Field::resultEmpty;
    bool negative = false;
    std::string_view d = t;
    // One sign at most is removed. A lone "-" leaves no digits and "--5" leaves a second sign, and
    // allDigits turns both down.
    if (d[0] == '+' || d[0] == '-') {
        negative = d[0] == '-';
        d.remove_prefix(1);
    }
    // The sign is already gone and does not count, so "-32768" fits the five digits allowed for
    // Int16.
    if (!allDigits(d) || d.size() > maxDigits) return Field::resultMalformed;
    unsigned long long magnitude = 0;
    auto r = std::from_chars(d.data(), d.data() + d.size(), magnitude);
    if (r.ec != std::errc()) return negative ? Field::resultBelow : Field::resultAbove;
    long long v;
    if (negative) {
        // The magnitude of INT64_MIN is one more than INT64_MAX and cannot be negated as a signed
        // number, so that one value is chosen by hand. "-9223372036854775808" gives INT64_MIN, and
        // "-9223372036854775809" is below.
        if (magnitude > (unsigned long long)INT64_MAX + 1) return Field::resultBelow;
        v = magnitude == (unsigned long long)INT64_MAX + 1 ? INT64_MIN : -(long long)magnitude;
    } else {
        if (magnitude > (unsigned long long)INT64_MAX) return Field::resultAbove;
        v = (long long)magnitude;
    }
    // The range of the type is tested before the casts: "40000" for an Int16 is reported as above,
    // where the cast alone would give -25536.
    if (v < lowest) return Field::resultBelow;
    if (v > highest) return Field::resultAbove;
    if (int res = limitSigned(v, minimum, maximum)) return res;
    int16_t i16 = (int16_t)v;
    int32_t i32 = (int32_t)v;
    int64_t i64 = v;
    const void *value = bytes == 2 ? (const void *)&i16 : bytes == 4 ? (const void *)&i32 : (const void *)&i64;
    if (check && !check(value)) return Field::resultRefused;
    memcpy(to, value, bytes);
    return Field::resultOK;
}

// Counterpart of loadSigned, with no names. A positive number is written without a plus sign.
int saveSigned(void *to, const void *from, unsigned long toSize, unsigned long fromSize, long long minimum,
               long long maximum, Check check, unsigned bytes) {
    if (!saveStart(to, toSize, from, fromSize, bytes)) return Field::resultMalformed;
    // Read at its own width first, so that the sign carries over: the 16-bit pattern 0xFFFE
    // becomes -2 and not 65534.
    long long v = bytes == 2   ? fromBytes<int16_t>(from)
                  : bytes == 4 ? fromBytes<int32_t>(from)
                               : fromBytes<int64_t>(from);
    if (int r = limitSigned(v, minimum, maximum)) return r;
    if (check && !check(from)) return Field::resultRefused;
    // Nineteen digits and a minus sign make 20 characters, which 24 bytes hold.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return writeText(to, toSize, std::string_view(buf, r.ptr - buf));
}

// ---- floating point -------------------------------------------------------
// Both directions avoid printf and strtod, whose decimal point follows the
// locale that the interface toolkit sets at start-up.

int loadFloating(const void *from, double &v, unsigned maxDigits, double lowest, double highest, long long minimum,
                 long long maximum) {
    // `v` may already hold the parsed number when a limit is reported, so callers use it only
    // after resultOK.
    std::string_view t = textOf(from);
    if (t.empty()) return Field::resultEmpty;
    std::string s(t);
    // Only the verdict of this call counts here. The number itself comes from std::from_chars
    // below.
    if (!Text::convertFloat(s.c_str())) return Field::resultMalformed;
    // Digits on both sides of the point count, the sign and the point do not. With 16 allowed,
    // "1234567890.123456" just passes and one more decimal makes it malformed.
    unsigned digits = 0;
    for (char c : t)
        if (Text::isDigit(c)) ++digits;
    if (digits > maxDigits) return Field::resultMalformed;
    const char *b = s.c_str(), *e = b + s.size();
    if (*b == '+') ++b; // from_chars takes no plus sign
    // The fixed format knows no exponent: for "1e5" the parse stops at the "e", r.ptr differs from
    // the end, and the text is malformed.
    auto r = std::from_chars(b, e, v, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr != e) return Field::resultMalformed;
    if (v < lowest) return Field::resultBelow;
    if (v > highest) return Field::resultAbove;
    return limitDouble(v, minimum, maximum);
}

// "%0.6f", then trailing zeros after the point removed down to two decimals.
int saveFloating(void *to, unsigned long toSize, double v, double lowest, double highest, long long minimum,
                 long long maximum, Check check, const void *value) {
    // NaN compares false with every limit and would otherwise pass all the tests that follow.
    if (std::isnan(v)) return Field::resultMalformed;
    if (v < lowest) return Field::resultBelow;
    if (v > highest) return Field::resultAbove;
    if (int r = limitDouble(v, minimum, maximum)) return r;
    if (check && !check(value)) return Field::resultRefused;
    // The range tests above keep the text short: the longest, "-2147483648.000000", has 18
    // characters.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    if (r.ec != std::errc()) return Field::resultMalformed;
    std::string s(buf, r.ptr - buf);
    // Stopping at point + 3 keeps two decimals: "1.500000" becomes "1.50", while "1.234500"
    // becomes "1.2345".
    size_t point = s.find('.');
    while (point != std::string::npos && s.size() > point + 3 && s.back() == '0') s.pop_back();
    // A tiny negative such as -0.0000001 rounds to "-0.000000" and is trimmed to "-0.00". The sign
    // is dropped so that zero has one spelling.
    if (s == "-0.00") s = "0.00";
    return writeText(to, toSize, s);
}

// The same figures stand as limits in the Double and Float rows of Field::info, so a change here
// belongs there too.
constexpr double doubleLowest = -2147483648.0, doubleHighest = 2147483647.0;
// 2000000000 is exact in a float, so rounding an accepted double to float cannot carry it past
// this bound.
constexpr double floatLowest = -2000000000.0, floatHighest = 2000000000.0;

} // namespace

// ---- loads ------------------------------------------------------------------

int Field::Load::convertBool(void *to, const void *from, unsigned long toSize, unsigned long, const Text::Index *index,
                             long long minimum, long long maximum, Check check) {
    // The text is looked up in the item's own names, then in Text::indexBool, and last as a plain
    // "0" or "1". One byte is written, 0 or 1.
    if (!to || toSize < 1) return resultMalformed;
    *(uint8_t *)to = 0;
    std::string_view t = textOf(from);
    if (t.empty()) return resultEmpty;
    std::string s(t);
    // 2 means "not found yet". An entry of the item's table with a value above 1 also leaves the
    // search open, so the later steps still get their turn.
    uint32_t v = 2;
    if (index)
        for (const Text::Index *p = index; p->name; ++p)
            if (*p->name && Text::cmp(p->name, s.c_str(), false) == 0) {
                v = p->value;
                break;
            }
    if (v > 1)
        for (const Text::Index *p = Text::indexBool; p->name; ++p)
            if (Text::cmp(p->name, s.c_str(), false) == 0) {
                v = p->value;
                break;
            }
    if (v > 1 && (s == "0" || s == "1")) v = uint32_t(s[0] - '0');
    if (v > 1) return resultMalformed;
    if (int r = limitSigned(v, minimum, maximum)) return r;
    // The check is handed a real bool, although the destination is written as a byte.
    bool b = v == 1;
    if (check && !check(&b)) return resultRefused;
    *(uint8_t *)to = uint8_t(v);
    return resultOK;
}

namespace {
// A 64-bit value that `parse` reads from its text, held to the item's limits.
int loadInt64(void *to, const void *from, unsigned long toSize, long long minimum, long long maximum, Check check,
              bool (*parse)(const char *text, int64_t &v)) {
    // Clears the destination before the text is copied, so `from` must not overlap `to`. Parsing
    // goes into a local, and the caller's variable is filled only by loadDone.
    if (int r = loadStart<int64_t>(to, toSize)) return r;
    std::string s(textOf(from));
    if (s.empty()) return Field::resultEmpty;
    int64_t v = 0;
    if (!parse(s.c_str(), v)) return Field::resultMalformed;
    if (int r = limitSigned(v, minimum, maximum)) return r;
    return loadDone(to, v, check);
}
} // namespace

// Goes through a DateTime in two steps, and either one failing makes the text malformed.
// Save::dateTime takes the same steps the other way round with the same flag.
int Field::Load::dateTime(void *to, const void *from, unsigned long toSize, unsigned long, const Text::Index *,
                          long long minimum, long long maximum, Check check) {
    // The lambda has to stay without captures, since only then does it convert to the plain
    // function pointer loadInt64 takes.
    return loadInt64(to, from, toSize, minimum, maximum, check, [](const char *text, int64_t &v) {
        DateTime bt;
        return Clock::convert(bt, text) && Clock::convert(v, bt, true);
    });
}

int Field::Load::convertDouble(void *to, const void *from, unsigned long toSize, unsigned long, const Text::Index *,
                               long long minimum, long long maximum, Check check) {
    if (int r = loadStart<double>(to, toSize)) return r;
    double v = 0;
    // At most 16 digits are taken, and the range tested is the narrower one of doubleLowest to
    // doubleHighest, not that of the type.
    if (int r = loadFloating(from, v, 16, doubleLowest, doubleHighest, minimum, maximum)) return r;
    return loadDone(to, v, check);
}

int Field::Load::convertFloat(void *to, const void *from, unsigned long toSize, unsigned long, const Text::Index *,
                              long long minimum, long long maximum, Check check) {
    if (int r = loadStart<float>(to, toSize)) return r;
    double d = 0;
    if (int r = loadFloating(from, d, 14, floatLowest, floatHighest, minimum, maximum)) return r;
    // The limits were tested on the double, while the check sees the float that will be stored.
    // The cast also sets the size loadDone copies: without it 8 bytes would go into a 4-byte
    // variable.
    return loadDone(to, (float)d, check);
}

int Field::Load::convertInt16(void *to, const void *from, unsigned long toSize, unsigned long, const Text::Index *,
                              long long minimum, long long maximum, Check check) {
    // Five digits are the length of 32767. "99999" is therefore above, while "100000" is too long
    // and malformed.
    return loadSigned(to, from, toSize, minimum, maximum, check, 2, 5, INT16_MIN, INT16_MAX);
}

int Field::Load::convertInt32(void *to, const void *from, unsigned long toSize, unsigned long, const Text::Index *,
                              long long minimum, long long maximum, Check check) {
    return loadSigned(to, from, toSize, minimum, maximum, check, 4, 10, INT32_MIN, INT32_MAX);
}

int Field::Load::convertInt64(void *to, const void *from, unsigned long toSize, unsigned long, const Text::Index *,
                              long long minimum, long long maximum, Check check) {
    // Nineteen digits always fit the unsigned magnitude, so "9999999999999999999" is read in full
    // and then reported as above.
    return loadSigned(to, from, toSize, minimum, maximum, check, 8, 19, INT64_MIN, INT64_MAX);
}

// Keeps the digits and drops the rest, so "(212) 555-0100" is reduced to "2125550100" before it is
// judged. The limits apply to the number of digits, and the check sees the reduced text.
int Field::Load::phnum(void *to, const void *from, unsigned long toSize, unsigned long, const Text::Index *,
                       long long minimum, long long maximum, Check check) {
    if (!to || toSize == 0) return resultMalformed;
    *(char *)to = 0;
    std::string_view t = textOf(from);
    if (t.empty()) return resultEmpty;
    std::string d;
    for (char c : t)
        if (Text::isDigit(c)) d += c;
    if (!Text::phnumCheck(d.c_str())) return resultMalformed;
    if (int r = limitSigned((long long)d.size(), minimum, maximum)) return r;
    // The terminator needs a byte as well: ten digits call for a capacity of at least 11. A number
    // that does not fit is reported and not cut short.
    if (d.size() >= toSize) return resultAbove;
    if (check && !check(d.c_str())) return resultRefused;
    return writeText(to, toSize, d);
}

// Reads three or four numbers separated by spaces or tabs. The item's limits are ignored, and each
// part is held to 0 to 255 instead.
int Field::Load::rgb(void *to, const void *from, unsigned long toSize, unsigned long, const Text::Index *, long long,
                     long long, Check check) {
    if (int r = loadStart<Rgb>(to, toSize)) return r;
    std::string_view t = textOf(from);
    if (t.empty()) return resultEmpty;
    std::vector<unsigned> parts;
    size_t i = 0;
    while (i < t.size()) {
        if (t[i] == ' ' || t[i] == '\t') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < t.size() && t[j] != ' ' && t[j] != '\t') ++j;
        std::string_view part = t.substr(i, j - i);
        // Three digits at most keep the parse below from overflowing, so its result needs no test.
        // A fifth part is turned down here, before it could be added.
        if (!allDigits(part) || part.size() > 3 || parts.size() == 4) return resultMalformed;
        unsigned v = 0;
        std::from_chars(part.data(), part.data() + part.size(), v);
        if (v > 255) return resultMalformed;
        parts.push_back(v);
        i = j;
    }
    // A text of blanks alone also ends here, as malformed and not as empty.
    if (parts.size() < 3) return resultMalformed;
    // Without a fourth number alpha is 255: "255 128 0" is stored as 255, 128, 0, 255.
    return loadDone(
        to, Rgb{uint8_t(parts[0]), uint8_t(parts[1]), uint8_t(parts[2]), uint8_t(parts.size() == 4 ? parts[3] : 255)},
        check);
}

int Field::Load::string(void *to, const void *from, unsigned long toSize, unsigned long, const Text::Index *,
                        long long minimum, long long maximum, Check check) {
    if (!to || toSize == 0) return resultMalformed;
    std::string s(textOf(from)); // a copy: `from` may be `to`
    *(char *)to = 0;
    // An empty text is reported as empty even when the minimum is 0. saveString, in contrast, lets
    // it through.
    if (s.empty()) return resultEmpty;
    // The limits count bytes, without the terminator. By now `to` is already empty, so a text
    // converted in place is lost when it is turned down.
    if (int r = limitSigned((long long)s.size(), minimum, maximum)) return r;
    if (check && !check(s.c_str())) return resultRefused;
    return writeText(to, toSize, s);
}

int Field::Load::convertUint8(void *to, const void *from, unsigned long toSize, unsigned long, const Text::Index *index,
                              long long minimum, long long maximum, Check check) {
    // The index goes along, so a name from the item's table is accepted as well as up to three
    // digits.
    return loadUnsigned(to, from, toSize, index, minimum, maximum, check, 1, 3, UINT8_MAX);
}

int Field::Load::convertUint16(void *to, const void *from, unsigned long toSize, unsigned long,
                               const Text::Index *index, long long minimum, long long maximum, Check check) {
    return loadUnsigned(to, from, toSize, index, minimum, maximum, check, 2, 5, UINT16_MAX);
}

int Field::Load::convertUint32(void *to, const void *from, unsigned long toSize, unsigned long,
                               const Text::Index *index, long long minimum, long long maximum, Check check) {
    return loadUnsigned(to, from, toSize, index, minimum, maximum, check, 4, 10, UINT32_MAX);
}

// Names are not used for this type, so the index is left unnamed and null is passed on. With no
// maximum set, values above INT64_MAX load too, up to UINT64_MAX.
int Field::Load::convertUint64(void *to, const void *from, unsigned long toSize, unsigned long, const Text::Index *,
                               long long minimum, long long maximum, Check check) {
    return loadUnsigned(to, from, toSize, nullptr, minimum, maximum, check, 8, 20, UINT64_MAX);
}

// Clock::usecs reads the duration. The limits and the check then apply to the resulting count, not
// to the text.
int Field::Load::usecs(void *to, const void *from, unsigned long toSize, unsigned long, const Text::Index *,
                       long long minimum, long long maximum, Check check) {
    return loadInt64(to, from, toSize, minimum, maximum, check,
                     [](const char *text, int64_t &v) { return Clock::usecs(v, text); });
}

// ---- saves ------------------------------------------------------------------

int Field::Save::convertBool(void *to, const void *from, unsigned long toSize, unsigned long fromSize,
                             const Text::Index *index, long long minimum, long long maximum, Check check) {
    if (!saveStart(to, toSize, from, fromSize, 1)) return resultMalformed;
    // Any nonzero byte counts as true, so 7 is held to the limits and saved as 1.
    uint32_t v = *(const uint8_t *)from ? 1 : 0;
    if (int r = limitSigned(v, minimum, maximum)) return r;
    bool b = v == 1;
    if (check && !check(&b)) return resultRefused;
    // The item's own names come first, and "On" and "Off" serve only when there is no table. A
    // table that lacks the value makes the save malformed.
    const char *name = index ? Text::index(index, v) : (v ? "On" : "Off");
    if (!name || !*name) return resultMalformed;
    return writeText(to, toSize, name);
}

namespace {
// A 64-bit value held to the item's limits, saved as the text `format` gives.
int saveInt64(void *to, const void *from, unsigned long toSize, unsigned long fromSize, long long minimum,
              long long maximum, Check check, bool (*format)(int64_t v, std::string *text)) {
    if (!saveStart(to, toSize, from, fromSize, sizeof(int64_t))) return Field::resultMalformed;
    int64_t v = fromBytes<int64_t>(from);
    if (int r = limitSigned(v, minimum, maximum)) return r;
    // The check gets the local copy, which is aligned even where `from` is not.
    if (check && !check(&v)) return Field::resultRefused;
    std::string text;
    if (!format(v, &text)) return Field::resultMalformed;
    return writeText(to, toSize, text);
}
} // namespace

int Field::Save::dateTime(void *to, const void *from, unsigned long toSize, unsigned long fromSize, const Text::Index *,
                          long long minimum, long long maximum, Check check) {
    // The last argument of the second conversion is true only when the value has a microsecond
    // part.
    return saveInt64(to, from, toSize, fromSize, minimum, maximum, check, [](int64_t v, std::string *text) {
        DateTime bt;
        return Clock::convert(bt, v, true) && Clock::convert(text, bt, bt.microsecond != 0);
    });
}

namespace {
// Reads a T and widens it to double for the limits and the text, while the check still gets a T. A
// float 0.1 widens to about 0.1000000015, which six decimals round away, so "0.10" is saved.
template <class T>
int saveFloatingOf(void *to, const void *from, unsigned long toSize, unsigned long fromSize, double lowest,
                   double highest, long long minimum, long long maximum, Check check) {
    if (!saveStart(to, toSize, from, fromSize, sizeof(T))) return Field::resultMalformed;
    T v = fromBytes<T>(from);
    return saveFloating(to, toSize, v, lowest, highest, minimum, maximum, check, &v);
}
} // namespace

int Field::Save::convertDouble(void *to, const void *from, unsigned long toSize, unsigned long fromSize,
                               const Text::Index *, long long minimum, long long maximum, Check check) {
    return saveFloatingOf<double>(to, from, toSize, fromSize, doubleLowest, doubleHighest, minimum, maximum, check);
}

int Field::Save::convertFloat(void *to, const void *from, unsigned long toSize, unsigned long fromSize,
                              const Text::Index *, long long minimum, long long maximum, Check check) {
    return saveFloatingOf<float>(to, from, toSize, fromSize, floatLowest, floatHighest, minimum, maximum, check);
}

int Field::Save::convertInt16(void *to, const void *from, unsigned long toSize, unsigned long fromSize,
                              const Text::Index *, long long minimum, long long maximum, Check check) {
    return saveSigned(to, from, toSize, fromSize, minimum, maximum, check, 2);
}

int Field::Save::convertInt32(void *to, const void *from, unsigned long toSize, unsigned long fromSize,
                              const Text::Index *, long long minimum, long long maximum, Check check) {
    return saveSigned(to, from, toSize, fromSize, minimum, maximum, check, 4);
}

int Field::Save::convertInt64(void *to, const void *from, unsigned long toSize, unsigned long fromSize,
                              const Text::Index *, long long minimum, long long maximum, Check check) {
    return saveSigned(to, from, toSize, fromSize, minimum, maximum, check, 8);
}

// The source is a text, so it is read up to a NUL or fromSize instead of being tested with
// saveStart. A null source counts as no digits, which a minimum above 0 turns down. `to` is
// cleared first, so the two must not overlap.
int Field::Save::phnum(void *to, const void *from, unsigned long toSize, unsigned long fromSize, const Text::Index *,
                       long long minimum, long long maximum, Check check) {
    if (!to || toSize == 0) return resultMalformed;
    *(char *)to = 0;
    std::string d;
    for (char c : textOf(from, fromSize))
        if (Text::isDigit(c)) d += c;
    if (int r = limitSigned((long long)d.size(), minimum, maximum)) return r;
    if (check && !check(d.c_str())) return resultRefused;
    // The limits and the check judged the bare digits. The formatted text may be longer, hence the
    // extra room, and phnumFormat is told the size.
    char text[phnumSize + 8];
    Text::phnumFormat(text, d.c_str(), sizeof text);
    return writeText(to, toSize, text);
}

int Field::Save::rgb(void *to, const void *from, unsigned long toSize, unsigned long fromSize, const Text::Index *,
                     long long, long long, Check check) {
    if (!saveStart(to, toSize, from, fromSize, sizeof(Rgb))) return resultMalformed;
    Rgb c = fromBytes<Rgb>(from);
    if (check && !check(&c)) return resultRefused;
    char text[20];
    // Alpha is written only when it is not 255, which matches Load::rgb filling in 255 for a
    // missing fourth number. An opaque 255, 128, 0 is saved as "255 128 000".
    if (c.alpha < 255) Text::format(text, sizeof text, "%03u %03u %03u %03u", c.red, c.green, c.blue, c.alpha);
    else Text::format(text, sizeof text, "%03u %03u %03u", c.red, c.green, c.blue);
    return writeText(to, toSize, text);
}

int Field::Save::convertUint8(void *to, const void *from, unsigned long toSize, unsigned long fromSize,
                              const Text::Index *index, long long minimum, long long maximum, Check check) {
    return saveUnsigned(to, from, toSize, fromSize, index, minimum, maximum, check, 1);
}

int Field::Save::convertUint16(void *to, const void *from, unsigned long toSize, unsigned long fromSize,
                               const Text::Index *index, long long minimum, long long maximum, Check check) {
    return saveUnsigned(to, from, toSize, fromSize, index, minimum, maximum, check, 2);
}

int Field::Save::convertUint32(void *to, const void *from, unsigned long toSize, unsigned long fromSize,
                               const Text::Index *index, long long minimum, long long maximum, Check check) {
    return saveUnsigned(to, from, toSize, fromSize, index, minimum, maximum, check, 4);
}

int Field::Save::convertUint64(void *to, const void *from, unsigned long toSize, unsigned long fromSize,
                               const Text::Index *, long long minimum, long long maximum, Check check) {
    // Null stands in for the index, as in Load::convertUint64, so the value is always written as
    // digits.
    return saveUnsigned(to, from, toSize, fromSize, nullptr, minimum, maximum, check, 8);
}

int Field::Save::usecs(void *to, const void *from, unsigned long toSize, unsigned long fromSize, const Text::Index *,
                       long long minimum, long long maximum, Check check) {
    // Clock::usecs hands back the text directly, so this format step reports no failure.
    return saveInt64(to, from, toSize, fromSize, minimum, maximum, check, [](int64_t v, std::string *text) {
        *text = Clock::usecs(v);
        return true;
    });
}

// A text saves as itself, within the length limits; its source is bounded by
// the variable's capacity.
static int saveString(void *to, const void *from, unsigned long toSize, unsigned long fromSize, const Text::Index *,
                      long long minimum, long long maximum, Field::Check check) {
    if (!to || toSize == 0) return Field::resultMalformed;
    std::string s(textOf(from, fromSize)); // a copy: `from` may be `to`
    *(char *)to = 0;
    // An empty text is a valid save here unless the minimum is above 0.
    if (int r = limitSigned((long long)s.size(), minimum, maximum)) return r;
    if (check && !check(s.c_str())) return Field::resultRefused;
    return writeText(to, toSize, s);
}

// infoGet uses the type as the subscript, so the rows have to stay in the order of the Type
// values. For Phnum and String the two limits are lengths, not values. Limits equal to INT64_MIN
// or INT64_MAX count as none, so the Uint64 row sets no upper bound. The first row has no
// functions, which makes convert report malformed.
const Field::Info Field::info[Field::typeCount] = {
    {"[Unknown]", typeUnknown, 0, false, 0, 0, nullptr, nullptr},
    {"Bool", typeBool, 1, true, 0, 1, Load::convertBool, Save::convertBool},
    {"Date/Time", typeDateTime, 8, false, 0, INT64_MAX, Load::dateTime, Save::dateTime},
    {"Double", typeDouble, 8, false, -2147483648LL, 2147483647LL, Load::convertDouble, Save::convertDouble},
    {"Float", typeFloat, 4, false, -2000000000LL, 2000000000LL, Load::convertFloat, Save::convertFloat},
    {"Int16", typeInt16, 2, false, INT16_MIN, INT16_MAX, Load::convertInt16, Save::convertInt16},
    {"Int32", typeInt32, 4, false, INT32_MIN, INT32_MAX, Load::convertInt32, Save::convertInt32},
    {"Int64", typeInt64, 8, false, INT64_MIN, INT64_MAX, Load::convertInt64, Save::convertInt64},
    {"Phnum", typePhnum, 0, false, 10, 18, Load::phnum, Save::phnum},
    {"RGB", typeRGB, 4, false, 0, 255, Load::rgb, Save::rgb},
    {"String", typeString, 0, false, 0, INT64_MAX, Load::string, saveString},
    {"Uint8", typeUint8, 1, true, 0, UINT8_MAX, Load::convertUint8, Save::convertUint8},
    {"Uint16", typeUint16, 2, true, 0, UINT16_MAX, Load::convertUint16, Save::convertUint16},
    {"Uint32", typeUint32, 4, true, 0, UINT32_MAX, Load::convertUint32, Save::convertUint32},
    {"Uint64", typeUint64, 8, false, 0, INT64_MAX, Load::convertUint64, Save::convertUint64},
    {"Microseconds", typeUsecs, 8, false, INT64_MIN, INT64_MAX, Load::usecs, Save::usecs},
};

// A type past the end of the table gets the [Unknown] row, so callers always have a row to read
// but may find null functions in it.
const Field::Info &Field::infoGet(Type type) { return type < typeCount ? info[type] : info[typeUnknown]; }

// Converts only to or from String: Int32 to Int64, for instance, finds no function and is
// malformed. The limits passed in are used as they are, and those in Field::info are not added.
int Field::convert(Type toType, void *to, Type fromType, const void *from, unsigned long toSize, unsigned long fromSize,
                   const Text::Index *index, long long minimum, long long maximum, Check check) {
    Convert f = nullptr;
    // Text to text goes through the load, not saveString. An empty source therefore gives
    // resultEmpty, and `from` has to end in a NUL because Load::string ignores fromSize.
    if (toType == typeString && fromType == typeString) f = Load::string;
    else if (toType == typeString) f = infoGet(fromType).save;
    else if (fromType == typeString) f = infoGet(toType).load;
    if (!f) {
        if (to && toSize) *(char *)to = 0;
        return resultMalformed;
    }
    return f(to, from, toSize, fromSize, index, minimum, maximum, check);
}

namespace {
// For these types a limit is a length, so refusal speaks of characters.
bool isText(Field::Type t) { return t == Field::typeString || t == Field::typePhnum; }

// Words a limit as the user would meet it: durations as Save::usecs writes them, other types as
// plain digits. No limits or check are passed, so the limit is not itself turned down, and if the
// save fails the digits are used.
std::string limitText(Field::Type type, long long v) {
    if (type == Field::typeUsecs) {
        int64_t d = v;
        char buf[200];
        if (Field::Save::usecs(buf, &d, sizeof buf, sizeof d, nullptr, Field::noMinimum, Field::noMaximum, nullptr) ==
            0)
            return buf;
    }
    return std::to_string(v);
}

// Gives the phrase untranslated, and refusal passes it to Translate::text under the same "Dialog"
// context. It has to read on after the field's name.
const char *malformedText(Field::Type t) {
    switch (t) {
    case Field::typeInt16:
    case Field::typeInt32:
    case Field::typeInt64:
    case Field::typeUint8:
    case Field::typeUint16:
    case Field::typeUint32:
    case Field::typeUint64: return VM_TR_NOOP("Dialog", "is not a whole number");
    case Field::typeDouble:
    case Field::typeFloat: return VM_TR_NOOP("Dialog", "is not a number");
    case Field::typeUsecs: return VM_TR_NOOP("Dialog", "is not a duration such as 90 seconds or 5 minutes");
    case Field::typeDateTime: return VM_TR_NOOP("Dialog", "is not a date and time");
    case Field::typeRGB: return VM_TR_NOOP("Dialog", "is not a colour of three numbers from 0 to 255");
    case Field::typePhnum: return VM_TR_NOOP("Dialog", "is not a telephone number");
    case Field::typeBool: return VM_TR_NOOP("Dialog", "is not On or Off");
    default: return VM_TR_NOOP("Dialog", "is not valid");
    }
}
} // namespace

namespace {
// The name written for each value within the limits, in table order: "A, B or C".
std::string namesText(const Text::Index *names, long long minimum, long long maximum) {
    std::vector<const char *> written;
    for (const Text::Index *p = names; p->name; ++p) {
        if (limitUnsigned(p->value, minimum, maximum) != Field::resultOK) continue;
        // Compares addresses, not letters. When several names share a value, only the one that
        // Text::index returns, which is also the one a save writes, is listed.
        if (Text::index(names, p->value) == p->name) written.push_back(p->name);
    }
    std::string text;
    // The last name is joined with " or " and the earlier ones with commas: two names give "A or
    // B", three give "A, B or C". One name stands alone, and none gives an empty text.
    for (size_t i = 0; i < written.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == written.size() ? " or " : ", ") + written[i];
    return text;
}
} // namespace

// Expects the result of a failed conversion together with the limits that were used for it.
// resultOK would reach the default branch and read as malformed.
std::string Field::refusal(const std::string &name, Type type, int result, long long minimum, long long maximum,
                           const Text::Index *names) {
    // Names are offered only for types whose load looks them up. Bool is left out and keeps its
    // own "is not On or Off".
    bool named = names && infoGet(type).indexed && type != typeBool;
    // In the user's language: each format takes the field's name, then the limit or the names.
    auto said = [&name](const char *format, const std::string &more = std::string()) {
        char text[1200];
        // Both texts are passed for every format. One with a single %s ignores the second, and a
        // translation has to keep the placeholders in this order. Longer messages are cut at 1199
        // characters.
        snprintf(text, sizeof text, Translate::text("Dialog", format), name.c_str(), more.c_str());
        return std::string(text);
    };
    if (named && result == resultMalformed) {
        std::string list = namesText(names, minimum, maximum);
        // If the limits leave no name to offer, the list is empty and the switch below gives the
        // general message for the type.
        if (!list.empty()) return said(VM_TR_NOOP("Dialog", "%s must be one of %s."), list);
    }
    switch (result) {
    case resultEmpty: return said(VM_TR_NOOP("Dialog", "%s must not be empty."));
    case resultBelow:
        if (isText(type))
            return said(VM_TR_NOOP("Dialog", "%s must be at least %s characters long."), std::to_string(minimum));
        return said(VM_TR_NOOP("Dialog", "%s must be at least %s."), limitText(type, minimum));
    case resultAbove:
        if (isText(type))
            return said(VM_TR_NOOP("Dialog", "%s must be at most %s characters long."), std::to_string(maximum));
        return said(VM_TR_NOOP("Dialog", "%s must be at most %s."), limitText(type, maximum));
    case resultRefused: return said(VM_TR_NOOP("Dialog", "%s is not valid."));
    // Malformed values end here, as in "Port is not a whole number." for a field called Port.
    default: return name + " " + Translate::text("Dialog", malformedText(type)) + ".";
    }
}
