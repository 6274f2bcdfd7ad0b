// Message-IDs, e-mail addresses and newsgroup names.
#include <atomic>
#include <cstdio>

#include "base/clock.h"
#include "base/host_name.h"
#include "message/message_format.h"

namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiAlnum(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }

// Last clock value handed out. Two identifiers made within one microsecond (a batch
// of downloaded articles without Message-ID) would otherwise be equal, and equal
// Message-IDs are taken as copies of one article.
std::atomic<int64_t> lastMsgidClock{0};

} // namespace

// The clock value is printed as 16 zero-padded hex digits, so 255 with host "h" gives
// "<VM00000000000000FF@h>". The fixed width matters: isOwn reads its digits and "@" at fixed
// positions. With fallback set, host is ignored and fallbackHost is used instead.
void MessageIds::make(std::string *out, bool fallback, int64_t usecs, std::string_view host) {
    char digits[24];
    snprintf(digits, sizeof digits, "%016llX", (unsigned long long)usecs);
    out->clear();
    out->append(fallback ? "<BG" : "<VM");
    out->append(digits);
    out->push_back('@');
    if (fallback) out->append(MessageIds::fallbackHost);
    else out->append(host.substr(0, HostName::maxFQDN));
    out->push_back('>');
}

// Two calls may see the same clock value, and the clock may step back; both cases are handled by
// going on from the last value handed out. With last = 1000, a clock of 1000 or 900 gives 1001,
// and a clock of 1005 gives 1005.
void MessageIds::generate(std::string *out, bool fallback) {
    int64_t now = Clock::timeGet();
    int64_t last = lastMsgidClock.load();
    for (;;) {
        int64_t use = now > last ? now : last + 1;
        // A failed exchange reloads last with the value another thread stored, so the next round
        // computes use again from it. Two threads therefore can't leave the loop with the same
        // number.
        if (lastMsgidClock.compare_exchange_weak(last, use)) {
            now = use;
            break;
        }
    }
    MessageIds::make(out, fallback, now, fallback ? std::string_view() : std::string_view(HostName::localFQDN()));
}

bool MessageIds::isIdChar(char c) { return c != ' ' && c != '\t' && c != '\n' && c != '<' && c != '>' && c != 0; }

bool MessageIds::isValid(std::string_view id) {
    // The shortest form that can pass is "<a@b>", five characters.
    if (id.size() < 5 || id.size() > 255) return false;
    if (id.front() != '<' || id.back() != '>') return false;
    // Neither side of the "@" may be empty.
    if (id[1] == '@' || id[id.size() - 2] == '@') return false;
    int ats = 0;
    for (size_t i = 1; i + 1 < id.size(); ++i) {
        if (id[i] == '@') ++ats;
        else if (!MessageIds::isIdChar(id[i])) return false;
    }
    return ats == 1;
}

// Recognises only the "<VM" form of make, not the "<BG" fallback form. The minimum of 22 is 3 for
// "<VM", 16 digits, "@", one host character and ">". Lower-case hex digits are refused because
// make prints upper case.
bool MessageIds::isOwn(std::string_view id) {
    if (!MessageIds::isValid(id) || id.size() < 22) return false;
    if (id[1] != 'V' || id[2] != 'M') return false;
    for (size_t i = 3; i <= 18; ++i) {
        char c = id[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return id[19] == '@';
}

bool Addresses::isEmailChar(char c) {
    return isAsciiAlnum(c) || c == '@' || c == '_' || c == '-' || c == '.' || c == '+';
}

// Grows an address outwards from the "@" at `at`. On success *start and *end are the first and
// last character, both inclusive; on failure they are left untouched.
bool Addresses::findEmailAt(std::string_view text, size_t at, size_t *start, size_t *end) {
    if (at == 0 || at >= text.size() || text[at] != '@') return false;
    if (text[at - 1] == '.' || (at + 1 < text.size() && text[at + 1] == '.')) return false;

    size_t b = at; // first character of the local part
    while (b > 0) {
        char c = text[b - 1];
        if (!Addresses::isEmailChar(c) || c == '@') break;
        if (c == '.' && b >= 2 && text[b - 2] == '.') break;
        --b;
    }
    while (b < at && text[b] == '.') ++b;
    size_t localLen = at - b;
    if (localLen < 1 || localLen > 80) return false;
    // Other punctuation at the ends of the local part is not trimmed as dots are: "-bob@" fails as
    // a whole.
    if (!isAsciiAlnum(text[b]) || !isAsciiAlnum(text[at - 1])) return false;

    size_t e = at + 1; // one past the domain
    while (e < text.size()) {
        char c = text[e];
        if (!Addresses::isEmailChar(c) || c == '@') break;
        if (c == '.' && text[e - 1] == '.') break;
        ++e;
    }
    while (e > at + 1 && text[e - 1] == '.') --e;
    size_t domainLen = e - (at + 1);
    if (domainLen < 1 || domainLen > 80) return false;
    // The copy supplies the terminating NUL that a piece of a string_view lacks.
    std::string domain(text.substr(at + 1, domainLen));
    if (!HostName::check(domain.c_str())) return false;

    size_t whole = e - b;
    if (whole < 3 || whole > 80) return false;
    // Only digits before the "@" count: "user12345" passes, "user123456" does not.
    int digitCount = 0;
    for (size_t i = b; i < at; ++i)
        if (text[i] >= '0' && text[i] <= '9') ++digitCount;
    if (digitCount > 5) return false;
    if (start) *start = b;
    if (end) *end = e - 1;
    return true;
}

// An "@" that yields no address is passed over and the search goes on with the next one.
bool Addresses::findEmail(std::string_view text, size_t *start, size_t *end) {
    if (start) *start = 0;
    if (end) *end = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '@' && Addresses::findEmailAt(text, i, start, end)) return true;
    if (start) *start = 0;
    if (end) *end = 0;
    return false;
}

// The address found must span the whole text, so a trailing dot, which findEmailAt leaves out,
// makes this false.
bool Addresses::isEmail(std::string_view text) {
    size_t s, e;
    return !text.empty() && Addresses::findEmail(text, &s, &e) && s == 0 && e == text.size() - 1;
}

bool Addresses::isEmailPtr(const void *text) { return text && Addresses::isEmail((const char *)text); }

// The limit of 72 counts characters, not bytes. A name needs at least one letter, and a multi-byte
// character counts as one, so "123" fails. Four-byte sequences are refused.
bool Addresses::isNewsgroup(std::string_view name) {
    size_t chars = 0;
    bool letter = false;
    size_t lastSingle = std::string_view::npos; // byte position of the last single-byte character
    for (size_t i = 0; i < name.size();) {
        unsigned char b = (unsigned char)name[i];
        size_t len = 1;
        if (b >= 0x80) {
            if (b >= 0xC0 && b <= 0xDF) len = 2;
            else if (b >= 0xE0 && b <= 0xEF) len = 3;
            else return false;
            if (i + len > name.size()) return false;
            for (size_t k = 1; k < len; ++k)
                if (((unsigned char)name[i + k] & 0xC0) != 0x80) return false;
            letter = true;
        } else {
            char c = char(b);
            if (c == '.' && i > 0 && name[i - 1] == '.') return false;
            bool ok;
            if (chars == 0) ok = isAsciiAlnum(c);
            else ok = isAsciiAlnum(c) || c == '+' || c == '-' || c == '_' || c == '.';
            if (!ok) return false;
            if (isAsciiLetter(c)) letter = true;
            lastSingle = i;
        }
        ++chars;
        i += len;
        if (chars > 72) return false;
        // A single-byte last character has to be a letter, digit, "+" or "-", which refuses
        // "comp." and "comp_". A multi-byte last character needs no such test.
        if (i == name.size() && len == 1) {
            char c = name[lastSingle];
            if (!(isAsciiAlnum(c) || c == '+' || c == '-')) return false;
        }
    }
    return chars >= 1 && letter;
}
