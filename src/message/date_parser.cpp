#include "message/date_parser.h"

#include <cstring>

namespace {

enum TokKind { tokNumber, tokWord, tokSign, tokColon, tokSlash, tokDot };

struct Tok {
    TokKind kind;
    std::string_view text;
    int64_t value; // numbers; for signs +1 or -1
    // Also true for the first token and after a comment or comma; parse uses it to tell "+0100"
    // from a loose "+ 0100".
    bool spaceBefore;
};

constexpr int maxTokens = 40;

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool wordIs(std::string_view w, const char *name) {
    size_t n = strlen(name);
    if (w.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = w[i];
        if (c >= 'a' && c <= 'z') c = char(c - 32);
        if (c != name[i]) return false;
    }
    return true;
}

// Splits the text into tokens; comments in round brackets (nested, with backslash
// escapes) are dropped. False when there are too many tokens to be a date.
bool tokenize(std::string_view s, Tok *toks, int *count) {
    int n = 0;
    bool space = true;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '(') {
            int depth = 0;
            for (; i < s.size(); ++i) {
                if (s[i] == '\\') {
                    ++i;
                    continue;
                }
                if (s[i] == '(') ++depth;
                else if (s[i] == ')' && --depth == 0) break;
            }
            ++i;
            space = true;
            continue;
        }
        Tok t{tokNumber, {}, 0, space};
        size_t b = i;
        if (isDigit(c)) {
            while (i < s.size() && isDigit(s[i])) ++i;
            if (i - b > 9) return false;
            for (size_t k = b; k < i; ++k) t.value = t.value * 10 + (s[k] - '0');
        } else if (isLetter(c)) {
            t.kind = tokWord;
            while (i < s.size() && isLetter(s[i])) ++i;
        } else if (c == '+' || c == '-') {
            t.kind = tokSign;
            t.value = c == '+' ? 1 : -1;
            ++i;
        } else if (c == ':' || c == '/' || c == '.') {
            t.kind = c == ':' ? tokColon : c == '/' ? tokSlash : tokDot;
            ++i;
        } else {
            // White space, commas and any other noise separate tokens.
            ++i;
            space = true;
            continue;
        }
        t.text = s.substr(b, i - b);
        if (n >= maxTokens) return false;
        toks[n++] = t;
        space = false;
    }
    *count = n;
    return true;
}

// A word of three or more letters matches when it is the start of a month name: "Sep", "Sept" and
// "September" all give 9. The first three letters differ between months, so the table order cannot
// change the answer. 0 means no month.
int monthOf(std::string_view w) {
    static const char *const names[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                        "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
    if (w.size() < 3) return 0;
    for (int m = 0; m < 12; ++m) {
        size_t n = strlen(names[m]);
        if (w.size() > n) continue;
        bool same = true;
        for (size_t i = 0; i < w.size() && same; ++i) {
            char c = w[i];
            if (c >= 'a' && c <= 'z') c = char(c - 32);
            same = c == names[m][i];
        }
        if (same) return m + 1;
    }
    return 0;
}

bool isWeekday(std::string_view w) {
    static const char *const names[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};
    if (w.size() < 3) return false;
    for (const char *name : names) {
        size_t n = strlen(name);
        if (w.size() > n) continue;
        bool same = true;
        for (size_t i = 0; i < w.size() && same; ++i) {
            char c = w[i];
            if (c >= 'a' && c <= 'z') c = char(c - 32);
            same = c == name[i];
        }
        if (same) return true;
    }
    return false;
}

struct Zone {
    const char *name;
    int minutes; // east of GMT
};

// RFC 5322 names and the North American ones of RFC 822, then abbreviations that
// clients write although no RFC names them. Ambiguous ones (IST, for instance) are
// left out and read as GMT.
const Zone zones[] = {
    {"UT", 0},     {"UTC", 0},    {"GMT", 0},     {"Z", 0},       {"EST", -300}, {"EDT", -240}, {"CST", -360},
    {"CDT", -300}, {"MST", -420}, {"MDT", -360},  {"PST", -480},  {"PDT", -420}, {"AST", -240}, {"ADT", -180},
    {"NST", -210}, {"NDT", -150}, {"AKST", -540}, {"AKDT", -480}, {"HST", -600}, {"YST", -540}, {"YDT", -480},
    {"WET", 0},    {"WEST", 60},  {"BST", 60},    {"CET", 60},    {"CEST", 120}, {"MET", 60},   {"MEST", 120},
    {"MEZ", 60},   {"MESZ", 120}, {"EET", 120},   {"EEST", 180},  {"MSK", 180},  {"MSD", 240},  {"JST", 540},
    {"KST", 540},  {"HKT", 480},  {"SGT", 480},   {"AWST", 480},  {"ACST", 570}, {"AEST", 600}, {"AEDT", 660},
    {"NZST", 720}, {"NZDT", 780},
};

bool zoneOf(std::string_view w, int *minutes) {
    for (const Zone &z : zones)
        if (wordIs(w, z.name)) {
            *minutes = z.minutes;
            return true;
        }
    // Military zones. RFC 822 gave their offsets with the wrong sign, so they carry
    // no trustworthy offset: RFC 5322 section 4.3 says to read them as -0000.
    if (w.size() == 1) {
        char c = w[0];
        if (c >= 'a' && c <= 'z') c = char(c - 32);
        if (c >= 'A' && c <= 'Z' && c != 'J') {
            *minutes = 0;
            return true;
        }
    }
    return false;
}

// Days from 1970-01-01 in the Gregorian calendar. Years are counted from March, which puts the
// leap day last, and grouped in eras of 400 years with 146097 days. For 1970-01-01, y becomes
// 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// "-", "/" or "." between the numbers of a numeric date.
bool isDateSeparator(const Tok *toks, int n, int k) {
    if (k >= n || toks[k].spaceBefore) return false;
    const Tok &t = toks[k];
    return (t.kind == tokSign && t.value < 0) || t.kind == tokSlash || t.kind == tokDot;
}

// Two-digit years as RFC 5322 section 4.3 reads them (00-49: 2000-2049, 50-99:
// 1900-1999), three-digit ones by adding 1900.
int64_t fullYear(const Tok &t) {
    size_t digits = t.text.size();
    if (digits <= 2) return t.value < 50 ? 2000 + t.value : 1900 + t.value;
    if (digits == 3) return 1900 + t.value;
    return t.value;
}

} // namespace

std::optional<int64_t> DateParser::parse(std::string_view text) {
    Tok toks[maxTokens];
    int n = 0;
    if (text.size() > 400 || !tokenize(text, toks, &n)) return std::nullopt;

    int64_t year = -1, month = 0, day = 0, hour = -1, minute = 0, second = 0;
    int zone = 0;
    bool haveZone = false, namedUTC = false;
    int pm = -1; // -1 none, 0 AM, 1 PM

    for (int i = 0; i < n; ++i) {
        const Tok &t = toks[i];
        auto is = [&](int k, TokKind kind) { return k < n && toks[k].kind == kind; };
        if (t.kind == tokWord) {
            int m, z;
            if (!month && (m = monthOf(t.text))) month = m;
            else if (isWeekday(t.text)) continue;
            else if (wordIs(t.text, "AM") || wordIs(t.text, "PM")) pm = wordIs(t.text, "PM");
            else if (wordIs(t.text, "T") && hour < 0) continue; // ISO 8601 date-time separator
            else if (!haveZone && (hour >= 0 || year >= 0) && zoneOf(t.text, &z)) {
                zone = z;
                haveZone = true;
                namedUTC = z == 0 && (wordIs(t.text, "GMT") || wordIs(t.text, "UTC") || wordIs(t.text, "UT"));
            }
            continue; // any other word is noise
        }
        if (t.kind == tokSign) {
            // A numeric zone: +hhmm, +hh:mm or +hh (also after "GMT"), once a time is known.
            bool zoneAllowed = hour >= 0 && (!haveZone || namedUTC);
            if (zoneAllowed && is(i + 1, tokNumber) && !toks[i + 1].spaceBefore) {
                const Tok &z = toks[i + 1];
                int64_t hh = -1, mm = 0;
                int used = 1;
                if (z.text.size() == 4) {
                    hh = z.value / 100;
                    mm = z.value % 100;
                } else if (z.text.size() <= 2) {
                    hh = z.value;
                    if (is(i + 2, tokColon) && is(i + 3, tokNumber) && toks[i + 3].text.size() == 2) {
                        mm = toks[i + 3].value;
                        used = 3;
                    }
                }
                if (hh >= 0 && hh <= 14 && mm <= 59) {
                    zone = int(t.value * (hh * 60 + mm));
                    haveZone = true;
                    namedUTC = false;
                    i += used;
                    continue;
                }
            }
            continue; // a separator, as in 15-Nov-94
        }
        if (t.kind != tokNumber) continue;

        // A numeric date with one kind of separator: year first (2003-11-15,
        // 2003/11/15), else day first (17-6-2008, 13/10/20, 17.6.2008) unless only
        // month first makes sense (6/17/2008). Only before any other part of a date.
        if (year < 0 && !month && !day && isDateSeparator(toks, n, i + 1) && is(i + 2, tokNumber) &&
            isDateSeparator(toks, n, i + 3) && toks[i + 3].text == toks[i + 1].text && is(i + 4, tokNumber) &&
            toks[i + 2].text.size() <= 2) {
            const Tok &mid = toks[i + 2], &last = toks[i + 4];
            if (t.text.size() == 4 && last.text.size() <= 2) {
                year = t.value;
                month = mid.value;
                day = last.value;
            } else if (t.text.size() <= 2 && last.text.size() >= 2 && last.text.size() <= 4) {
                bool monthFirst = mid.value > 12 && t.value <= 12;
                day = monthFirst ? mid.value : t.value;
                month = monthFirst ? t.value : mid.value;
                year = fullYear(last);
            } else {
                return std::nullopt;
            }
            if (!day) return std::nullopt;
            i += 4;
            continue;
        }
        // A time written with dots (13.47 or 13.47.26), as some clients do; only
        // after a complete date, where it cannot be a dotted date itself.
        if (hour < 0 && year >= 0 && month && day && t.text.size() <= 2 && is(i + 1, tokDot) && is(i + 2, tokNumber) &&
            toks[i + 2].text.size() == 2) {
            hour = t.value;
            minute = toks[i + 2].value;
            i += 2;
            if (is(i + 1, tokDot) && is(i + 2, tokNumber) && toks[i + 2].text.size() == 2) {
                second = toks[i + 2].value;
                i += 2;
            }
            continue;
        }
        // A time: h:mm or h:mm:ss, with an optional fraction of a second.
        if (is(i + 1, tokColon) && is(i + 2, tokNumber)) {
            if (hour >= 0 || t.text.size() > 2 || toks[i + 2].text.size() > 2) return std::nullopt;
            hour = t.value;
            minute = toks[i + 2].value;
            i += 2;
            if (is(i + 1, tokColon) && is(i + 2, tokNumber)) {
                if (toks[i + 2].text.size() > 2) return std::nullopt;
                second = toks[i + 2].value;
                i += 2;
                if (is(i + 1, tokDot) && is(i + 2, tokNumber)) i += 2;
            }
            continue;
        }
        if (t.text.size() >= 3 || t.value > 31) {
            if (year >= 0) return std::nullopt;
            year = fullYear(t);
        } else if (!day) {
            day = t.value;
        } else if (year < 0) {
            year = fullYear(t);
        } else {
            return std::nullopt; // more numbers than a date has
        }
    }

    if (year < DateParser::firstYear || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    if (hour < 0) hour = 0;
    if (pm >= 0) {
        if (hour < 1 || hour > 12) return std::nullopt;
        if (pm && hour < 12) hour += 12;
        if (!pm && hour == 12) hour = 0;
    }
    // Second 60 is a leap second (RFC 5322 section 3.3).
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - int64_t(zone) * 60;
}
