// String helpers used by every layer. Plain C++ only: no Qt, no I/O.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Text {
public:
    // One row of a value-name table; a table ends with a row whose name is null.
    struct Index {
        uint32_t value;
        const char *name;
    };

    // Bounded copy and concatenation into a buffer of `capacity` bytes (terminator
    // included). Longer texts are cut; a null source counts as empty. Return `to`.
    static char *copy(char *to, const char *from, size_t capacity);
    static char *copy(char *to, std::string_view from, size_t capacity);
    static char *cat(char *to, const char *from, size_t capacity);
    // printf into a bounded buffer, cut to capacity.
    static char *format(char *to, size_t capacity, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    // The text of a format and its arguments, at most Alert-sized (8 KB).
    static std::string vformat(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));

    // Comparison. With `matchCase` false, ASCII a-z compare as A-Z; every other
    // byte compares by its unsigned value. Null counts as empty.
    static int cmp(const char *a, const char *b, bool matchCase = true);
    static int cmp(std::string_view a, std::string_view b, bool matchCase = true);
    static int cmpn(const char *a, const char *b, size_t n, bool matchCase = true);
    static bool equal(std::string_view a, std::string_view b, bool matchCase = true) {
        return cmp(a, b, matchCase) == 0;
    }
    // Order of names in lists: folded comparison first, case as tie-break with an
    // upper-case letter before its lower-case form.
    static int cmpList(std::string_view a, std::string_view b);

    static char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
    static char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static std::string upperStr(std::string_view s);
    static std::string lowerStr(std::string_view s);

    // Trimming of white space at both ends, in place or as a view.
    static char *trim(char *text);
    static std::string_view trim(std::string_view text);

    // Joins a directory and a name with exactly one '/' between them.
    static std::string pathJoin(std::string_view dir, std::string_view name);

    // Value-name tables. `index` returns the name of the first row with the value,
    // or null. `index(text, ...)` finds the first name equal ignoring case; a text of
    // 1 to 4 digits that matches no name counts as that number when not above max.
    static const char *index(const Index *table, uint32_t value);
    static bool index(const Index *table, const char *text, uint32_t *value, uint32_t max = UINT32_MAX);

    static const Index indexBool[];
    static const Index indexNoYes[];
    static const Index indexEnable[];

    // Digit rule: 1 to 45 characters, optional sign, then at least one digit only.
    static bool digits(const char *text);
    // Number rule: 1 to 50 characters, optional sign, digits with at most one point
    // that has a digit on each side.
    static bool convertFloat(const char *text);
    // Every character printable ASCII (32 to 127).
    static bool plain(const char *text);
    // Valid UTF-8 without control characters (C0, DEL, C1): text a header value may
    // carry, non-ASCII letters going out as RFC 2047 words.
    static bool printable(const char *text);
    // Length of the valid UTF-8 sequence at text[i], or 0 when it is broken
    // (overlong forms, surrogates and values past U+10FFFF are broken too).
    static size_t utf8Length(std::string_view text, size_t i);
    // Well-formed UTF-8 throughout, in the same sense.
    static bool utf8Valid(std::string_view text);
    // Text from outside (a server, an article, a file name) made safe to show on
    // a terminal or in a log view: every control character but tab and line
    // feed (C0, DEL, C1), and every byte that is not valid UTF-8, becomes
    // U+FFFD, so no escape sequence in it reaches the screen.
    static std::string controlsReplaced(std::string_view text);

    // Telephone numbers, digits only on input (other characters are skipped).
    // Ten digits print as (NNN) NNN-NNNN, eleven as 1 (NNN) NNN-NNNN, a number
    // starting with 011 as 011, a space and the rest; anything else as its digits.
    static char *phnumFormat(char *to, const char *number, size_t capacity);
    // Ten digits not starting with 0 or 1; eleven starting with 1 whose second
    // digit is not 0 or 1; or 10 to 18 starting with 011 whose fourth is not 0.
    static bool phnumCheck(const char *digitsOnly);

    // Makes `name` (a buffer of `capacity` bytes) usable as one file name in a
    // directory: '/' and control characters become '_', and a name of "", "."
    // or ".." becomes "_" (left empty when capacity is below 2).
    static char *leafSanitize(char *name, size_t capacity);

    static char rot13ch(char c);
    static void rot13(char *text, unsigned long from, unsigned long to);
};
