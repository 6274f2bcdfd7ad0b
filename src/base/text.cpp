/*
 * Handles C strings and string views: bounded copying, comparison, trimming, name tables, syntax
 * checks, UTF-8 and telephone numbers. The pointer forms mostly turn null into an empty text or a
 * plain failure, and several hand over to a view form that does the work. Writers into caller
 * buffers take a capacity that counts the terminator. The UTF-8 functions build on one decoder,
 * except the header check, which decodes for itself. No state is kept between calls.
 */
#include "base/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

char *Text::copy(char *to, const char *from, size_t capacity) {
    return copy(to, std::string_view(from ? from : ""), capacity);
}

char *Text::copy(char *to, std::string_view from, size_t capacity) {
    if (!to || capacity == 0) return to;
    // One byte is kept for the terminator: "abcdef" with capacity 4 becomes "abc". Capacity 0 has
    // already returned, as the subtraction would wrap around.
    size_t n = from.size() < capacity - 1 ? from.size() : capacity - 1;
    // An empty view may hold a null pointer, which memmove must not get. memmove also lets source
    // and target overlap.
    if (n) memmove(to, from.data(), n);
    to[n] = 0;
    return to;
}

char *Text::cat(char *to, const char *from, size_t capacity) {
    if (!to || capacity == 0) return to;
    size_t have = strnlen(to, capacity);
    // No terminator within the capacity: the last byte becomes one and nothing is appended.
    if (have >= capacity) {
        to[capacity - 1] = 0;
        return to;
    }
    // The rest of the buffer is the new capacity: with "abc" in 8 bytes, copy gets 5 and adds at
    // most 4 characters.
    copy(to + have, from, capacity - have);
    return to;
}

char *Text::format(char *to, size_t capacity, const char *fmt, ...) {
    if (!to || capacity == 0) return to;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(to, capacity, fmt, ap);
    va_end(ap);
    return to;
}

int Text::cmp(const char *a, const char *b, bool matchCase) {
    return cmp(std::string_view(a ? a : ""), std::string_view(b ? b : ""), matchCase);
}

int Text::cmp(std::string_view a, std::string_view b, bool matchCase) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // Folding goes to upper case, so '_' (95) sorts after the letters. The unsigned type puts
        // bytes from 128 up after ASCII instead of making them negative.
        unsigned char x = (unsigned char)(matchCase ? a[i] : upper(a[i]));
        unsigned char y = (unsigned char)(matchCase ? b[i] : upper(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // One text is a prefix of the other here, and the shorter comes first.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int Text::cmpn(const char *a, const char *b, size_t n, bool matchCase) {
    std::string_view x(a ? a : ""), y(b ? b : "");
    // The limit applies after both lengths were taken, so both texts need a terminator even when n
    // is small.
    return cmp(x.substr(0, n), y.substr(0, n), matchCase);
}

int Text::cmpList(std::string_view a, std::string_view b) {
    int r = cmp(a, b, false);
    if (r) return r;
    // A folded result of 0 implies equal lengths, so b[i] is in range. "Bob" comes before "bob".
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        // Only case differs here: the upper-case letter comes first.
        return (a[i] >= 'A' && a[i] <= 'Z') ? -1 : 1;
    }
    return 0;
}

std::string Text::upperStr(std::string_view s) {
    std::string r(s);
    for (char &c : r) c = upper(c);
    return r;
}

std::string Text::lowerStr(std::string_view s) {
    std::string r(s);
    for (char &c : r) c = lower(c);
    return r;
}

char *Text::trim(char *text) {
    if (!text) return text;
    std::string_view t = trim(std::string_view(text));
    // The trimmed view points into this same buffer, so the move may overlap. The result is never
    // longer than the original, which leaves room for the terminator.
    memmove(text, t.data(), t.size());
    text[t.size()] = 0;
    return text;
}

std::string_view Text::trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b])) ++b;
    while (e > b && isSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// "a//" and "/b" give "a/b". A directory of "/" is kept and gets no second slash. An empty
// directory gives the name without its leading slashes, and an empty name leaves the directory
// ending in '/'.
std::string Text::pathJoin(std::string_view dir, std::string_view name) {
    std::string r(dir);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    if (r.empty()) return std::string(name);
    if (r != "/") r += '/';
    r += name;
    return r;
}

const char *Text::index(const Index *table, uint32_t value) {
    for (const Index *p = table; p && p->name; ++p)
        if (p->value == value) return p->name;
    return nullptr;
}

bool Text::index(const Index *table, const char *text, uint32_t *value, uint32_t max) {
    if (!text) return false;
    // Names are tried before digits, so a row whose name is a number wins over the number itself.
    for (const Index *p = table; p && p->name; ++p) {
        if (cmp(p->name, text, false) == 0) {
            if (value) *value = p->value;
            return true;
        }
    }
    size_t n = strlen(text);
    // Four digits keep v at 9999 or less, so the sum cannot overflow. "0012" reads as 12. On
    // failure *value stays untouched.
    if (n < 1 || n > 4) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!isDigit(text[i])) return false;
        v = v * 10 + uint32_t(text[i] - '0');
    }
    if (v > max) return false;
    if (value) *value = v;
    return true;
}

// Row order matters: looking up a name by value stops at the first match, so 0 gives "Off" and 1
// gives "On", and the later rows serve only for reading text. Since "7" matches no name and reads
// as 7, a caller that wants just 0 or 1 has to pass 1 as max.
const Text::Index Text::indexBool[] = {
    {0, "Off"},    {1, "On"},      {0, "No"},    {1, "Yes"},   {0, "False"}, {1, "True"},    {0, "Stop"},
    {1, "Start"},  {0, "End"},     {1, "Begin"}, {0, "Close"}, {1, "Open"},  {0, "Disable"}, {0, "Disabled"},
    {1, "Enable"}, {1, "Enabled"}, {0, "Nay"},   {1, "Yea"},   {0, nullptr},
};
const Text::Index Text::indexNoYes[] = {{0, "No"}, {1, "Yes"}, {0, nullptr}};
const Text::Index Text::indexEnable[] = {{0, "Disabled"}, {1, "Enabled"}, {0, nullptr}};

bool Text::digits(const char *text) {
    if (!text) return false;
    size_t n = strlen(text);
    if (n < 1 || n > 45) return false;
    size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    // A sign alone is no number.
    if (i == n) return false;
    for (; i < n; ++i)
        if (!isDigit(text[i])) return false;
    return true;
}

// Checks the form only and converts nothing. "-1.25" passes; ".5" fails at the point, "5." at the
// final test, and an exponent at its letter.
bool Text::convertFloat(const char *text) {
    if (!text) return false;
    size_t n = strlen(text);
    if (n < 1 || n > 50) return false;
    size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    bool point = false, digitBefore = false, digitAfter = false;
    for (; i < n; ++i) {
        char c = text[i];
        if (isDigit(c)) {
            (point ? digitAfter : digitBefore) = true;
        } else if (c == '.' && !point) {
            if (!digitBefore) return false;
            point = true;
        } else {
            return false;
        }
    }
    return digitBefore && (!point || digitAfter);
}

bool Text::plain(const char *text) {
    if (!text) return true;
    for (const unsigned char *p = (const unsigned char *)text; *p; ++p)
        if (*p < 32 || *p > 127) return false;
    return true;
}

bool Text::printable(const char *text) {
    if (!text) return true;
    const unsigned char *p = (const unsigned char *)text;
    while (*p) {
        unsigned char b = *p;
        if (b < 0x80) {
            if (b < 32 || b == 127) return false;
            ++p;
            continue;
        }
        // C0 and C1 could only start overlong forms, and F5 and up would pass U+10FFFF. These and
        // stray continuation bytes give 0.
        size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (!len) return false;
        uint32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (size_t i = 1; i < len; ++i) {
            // A sequence cut off by the end of the text meets the terminator here and fails, so
            // nothing behind it is read.
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Each length has a smallest value: E0 80 AF decodes to 0x2F, below 0x800, and is refused.
        // Two bytes need no such test, as a lead of C2 or more gives at least 0x80.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0))
            return false;
        p += len;
    }
    return true;
}

size_t Text::utf8Length(std::string_view s, size_t i) {
    if (i >= s.size()) return 0;
    unsigned char c = (unsigned char)s[i];
    if (c < 0x80) return 1;
    size_t n;
    uint32_t v;
    if (c >= 0xC2 && c <= 0xDF) n = 2, v = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, v = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, v = c & 0x07;
    else return 0;
    // A view has no terminator to stop at, so the length is tested before the following bytes are
    // read.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char t = (unsigned char)s[i + k];
        if ((t & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        v = (v << 6) | (t & 0x3F);
    }
    if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF))) return 0;
    if (v >= 0xD800 && v <= 0xDFFF) return 0;
    return n;
}

bool Text::utf8Valid(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t n = (unsigned char)text[i] < 0x80 ? 1 : utf8Length(text, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string Text::controlsReplaced(std::string_view text) {
    static constexpr const char *replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) out += replacement;
            else out += char(c);
            ++i;
            continue;
        }
        size_t n = utf8Length(text, i);
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
        if (n == 0 || (n == 2 && c == 0xC2 && (unsigned char)text[i + 1] < 0xA0)) {
            out += replacement;
            // A broken sequence costs one byte, so that a good character right after it survives:
            // E2 41 becomes the replacement and "A". A C1 control is skipped whole.
            i += n ? n : 1;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

char *Text::phnumFormat(char *to, const char *number, size_t capacity) {
    std::string d;
    for (const char *p = number; p && *p; ++p)
        if (isDigit(*p)) d += *p;
    std::string r;
    // Ten digits that start with 011 are left for the international form below. "2125550100"
    // becomes "(212) 555-0100".
    if (d.size() == 10 && d.compare(0, 3, "011") != 0)
        r = "(" + d.substr(0, 3) + ") " + d.substr(3, 3) + "-" + d.substr(6);
    else if (d.size() == 11 && d[0] == '1') r = "1 (" + d.substr(1, 3) + ") " + d.substr(4, 3) + "-" + d.substr(7);
    else if (d.size() > 3 && d.compare(0, 3, "011") == 0) r = "011 " + d.substr(3);
    else r = d;
    // The digits were gathered before this write, so `to` may be the same buffer as number.
    return copy(to, r, capacity);
}

bool Text::phnumCheck(const char *d) {
    if (!d) return false;
    size_t n = strlen(d);
    for (size_t i = 0; i < n; ++i)
        if (!isDigit(d[i])) return false;
    if (n == 10 && d[0] != '0' && d[0] != '1') return true;
    if (n == 11 && d[0] == '1' && d[1] != '0' && d[1] != '1') return true;
    // The length test comes first, so d[3] exists when it is read.
    return n >= 10 && n <= 18 && strncmp(d, "011", 3) == 0 && d[3] != '0';
}

char *Text::leafSanitize(char *name, size_t capacity) {
    if (!name || capacity == 0) return name;
    size_t n = strnlen(name, capacity);
    // Without a terminator inside the buffer, the last byte is given up for one.
    if (n == capacity) name[--n] = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)name[i];
        if (c == '/' || c < 32 || c == 127) name[i] = '_';
    }
    // Tested after the replacement, on the final name. Bytes from 128 up are left alone, so UTF-8
    // names keep their letters.
    if (n == 0 || !strcmp(name, ".") || !strcmp(name, "..")) copy(name, "_", capacity);
    return name;
}

char Text::rot13ch(char c) {
    if ((c >= 'A' && c <= 'M') || (c >= 'a' && c <= 'm')) return char(c + 13);
    if ((c >= 'N' && c <= 'Z') || (c >= 'n' && c <= 'z')) return char(c - 13);
    return c;
}

void Text::rot13(char *text, unsigned long from, unsigned long to) {
    if (!text) return;
    // `to` is inclusive: 1 to 2 turns "abcd" into "aopd". Counting starts at 0, not at `from`, so
    // that a terminator before `from` ends the loop.
    for (unsigned long i = 0; i <= to && text[i]; ++i)
        if (i >= from) text[i] = rot13ch(text[i]);
}

std::string Text::vformat(const char *fmt, va_list ap) {
    char text[8192];
    // This uses up ap; the caller still has to end it and must not read from it again.
    vsnprintf(text, sizeof text, fmt, ap);
    return text;
}
