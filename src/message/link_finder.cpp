/*
 * Recognises links in plain text by the characters that can introduce them, and turns a recognised
 * span into an address for the desktop. find looks each character up in the trigger table and
 * hands the candidate kinds, in table order, to findKind, which picks the e-mail, news or prefix
 * matcher. The last two share findEnd, which may call back through lineStartsLink to judge the
 * next line. launch takes a reported span with its kind and rebuilds the address from the info
 * table. Nothing is kept between calls.
 */
#include "message/link_finder.h"

#include <string>

#include "base/text.h"
#include "message/message_format.h"

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t mailtoScan = 80; // characters after "mailto:" searched for the "@"
constexpr size_t leadMax = 3;     // a next line "begins with a link" when one starts this early

bool startsNoCase(std::string_view text, size_t pos, const char *prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (pos + i >= text.size() || Text::lower(text[pos + i]) != Text::lower(prefix[i])) return false;
    return true;
}

// Left out at the end of a link: line ends and sentence punctuation.
bool trailing(char c) { return c == '\n' || c == '.' || c == ',' || c == ';' || c == ':' || c == '?' || c == '!'; }

} // namespace

// Indexed directly by Type, so the rows must stay in enum order. Each length must equal that of
// its prefix, because the body is found by adding it to the position.
const LinkFinder::Info LinkFinder::info[NONE] = {
    {MAILTO, &LinkFinder::findEmail, &Addresses::isEmailChar, "mailto:", 7, nullptr, 0, "x-scheme-handler/mailto"},
    {FILE, &LinkFinder::findFile, &LinkFinder::charDefault, "file://", 7, nullptr, 0, "x-scheme-handler/file"},
    {FTP, &LinkFinder::findFTP, &LinkFinder::charDefault, "ftp://", 6, "ftp.", 4, "x-scheme-handler/ftp"},
    {HTTP, &LinkFinder::findHTTP, &LinkFinder::charDefault, "http://", 7, "www.", 4, "x-scheme-handler/http"},
    {HTTPS, &LinkFinder::findHTTPS, &LinkFinder::charDefault, "https://", 8, nullptr, 0, "x-scheme-handler/https"},
    {NEWS, &LinkFinder::findNNTP, &MessageIds::isIdChar, "news:", 5, nullptr, 0, "x-scheme-handler/news"},
    {RTSP, &LinkFinder::findRTSP, &LinkFinder::charDefault, "rtsp://", 7, nullptr, 0, "x-scheme-handler/rtsp"},
    {TELNET, &LinkFinder::findTelnet, &LinkFinder::charDefault, "telnet://", 9, nullptr, 0, "x-scheme-handler/telnet"},
};

// Kinds are tried from left to right and NONE ends a row's list. triggerFind returns the first row
// holding a character, so a character belongs in one row only; the null row stops the walk.
const LinkFinder::Trigger LinkFinder::trigger[] = {
    {"@Mm", {MAILTO, NONE, NONE}}, {"<nN", {NEWS, NONE, NONE}},   {"Ff", {FTP, FILE, NONE}},
    {"Hh", {HTTP, HTTPS, NONE}},   {"Rr", {RTSP, NONE, NONE}},    {"Tt", {TELNET, NONE, NONE}},
    {"Ww", {HTTP, NONE, NONE}},    {nullptr, {NONE, NONE, NONE}},
};

// Bytes from 0x80 up fail, so a UTF-8 letter ends a link. A line break fails too, which lets
// launch drop it from a wrapped address.
bool LinkFinder::charDefault(char ch) {
    unsigned char c = (unsigned char)ch;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '[':
    case ']':
    case '^':
    case '_':
    case '|':
    case '~': return true;
    default: return false;
    }
}

bool LinkFinder::charLeft(char ch) {
    unsigned char c = (unsigned char)ch;
    return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.');
}

const LinkFinder::Trigger *LinkFinder::triggerFind(char c) {
    if (!c) return nullptr;
    for (const Trigger *t = trigger; t->chars; ++t)
        for (const char *p = t->chars; *p; ++p)
            if (*p == c) return t;
    return nullptr;
}

// An e-mail address is noticed at its "@", after its first character, so the search has to go on
// past leadMax. The first link found decides the answer, wherever it starts.
bool LinkFinder::lineStartsLink(std::string_view text, size_t from) {
    // Only whether a link starts there matters, so the look-ahead itself never
    // follows a link onto a further line.
    for (size_t i = from; i < text.size() && i < from + scanStep; ++i) {
        const Trigger *t = triggerFind(text[i]);
        if (!t) continue;
        for (Type k : t->types) {
            if (k == NONE) break;
            size_t s, e;
            if (findKind(k, text, i, &s, &e, false)) return s < from + leadMax;
        }
    }
    return false;
}

size_t LinkFinder::findEnd(std::string_view text, size_t start, size_t body, CHARTEST test, bool wrap) {
    if (body >= text.size() || text[body] == '.') return npos;
    size_t i = body, onLine = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            // A mail program's line wrap inside an address: a long line, and a next
            // line that goes on with address characters rather than a link of its own.
            if (!wrap || onLine < wrapMin || i + 1 >= text.size()) break;
            char d = text[i + 1];
            if (d == '\n' || !test(d) || lineStartsLink(text, i + 1)) break;
            // The break stays inside the span, so positions remain offsets into the text and users
            // of the span have to filter it out.
            onLine = 0;
            continue;
        }
        if (!test(c)) break;
        ++onLine;
        // Trailing punctuation could still be dropped, anything else stays: the
        // link is too long already.
        if (!trailing(c) && i - start + 1 > linkMax) return npos;
    }
    size_t e = i;
    while (e > body && trailing(text[e - 1])) --e;
    if (e < body + 3 || e - start > linkMax) return npos;
    return e - 1;
}

size_t LinkFinder::delimCheck(std::string_view text, size_t start, size_t end) {
    if (end <= start || !Delimiters::isRight(text[end])) return end;
    return Delimiters::findLeft(text.data() + start, text.data() + end) ? end : end - 1;
}

bool LinkFinder::findGeneric(Type type, std::string_view text, size_t pos, size_t *start, size_t *end, bool wrap) {
    const Info &k = info[type];
    size_t body;
    if (startsNoCase(text, pos, k.prefix)) {
        body = pos + k.prefixLen;
    } else if (k.prefix2 && startsNoCase(text, pos, k.prefix2)) {
        // "www." inside a word or after a dot is no address.
        if (pos > 0 && !charLeft(text[pos - 1])) return false;
        body = pos + k.prefix2Len;
    } else {
        return false;
    }
    size_t e = findEnd(text, pos, body, k.test, wrap);
    if (e == npos) return false;
    *start = pos;
    *end = delimCheck(text, pos, e);
    return true;
}

bool LinkFinder::findEmailAt(std::string_view text, size_t pos, size_t *start, size_t *end) {
    if (text[pos] == '@') return Addresses::findEmailAt(text, pos, start, end);
    if (!startsNoCase(text, pos, "mailto:")) return false;
    size_t body = pos + 7;
    for (size_t i = body; i < text.size() && i < body + mailtoScan; ++i) {
        if (!Addresses::isEmailChar(text[i])) return false;
        if (text[i] != '@') continue;
        size_t s, e;
        if (!Addresses::findEmailAt(text, i, &s, &e)) return false;
        *start = pos;
        *end = e;
        return true;
    }
    return false;
}

bool LinkFinder::findNews(std::string_view text, size_t pos, size_t *start, size_t *end, bool wrap) {
    bool angle = text[pos] == '<';
    size_t body;
    if (startsNoCase(text, pos, "news:")) body = pos + 5;
    else if (angle) body = pos + 1;
    else return false;
    size_t e = findEnd(text, pos, body, &MessageIds::isIdChar, wrap);
    // After "news:" linkMax already holds the body to 405 characters (410 less 5). This bound
    // matters for "<", where findEnd alone would allow 409.
    if (e == npos || e - body + 1 > msgidBodyMax) return false;
    std::string b;
    // Only a followed line break can fail the test here, since findEnd stops at other misfits. The
    // checks below thus see a wrapped identifier joined.
    for (size_t i = body; i <= e; ++i)
        if (MessageIds::isIdChar(text[i])) b.push_back(text[i]);
    if (angle) {
        if (e + 1 >= text.size() || text[e + 1] != '>') return false;
        // Left to the e-mail finder.
        if (startsNoCase(b, 0, "mailto:") || Addresses::isEmail(b)) return false;
        ++e;
    } else if (Addresses::isNewsgroup(b)) {
        *start = pos;
        *end = e;
        return true;
    }
    if (!MessageIds::isValid("<" + b + ">")) return false;
    *start = pos;
    *end = e;
    return true;
}

bool LinkFinder::findKind(Type type, std::string_view text, size_t pos, size_t *start, size_t *end, bool wrap) {
    if (pos >= text.size()) return false;
    switch (type) {
    case MAILTO: return findEmailAt(text, pos, start, end);
    case NEWS: return findNews(text, pos, start, end, wrap);
    case FILE:
    case FTP:
    case HTTP:
    case HTTPS:
    case RTSP:
    case TELNET: return findGeneric(type, text, pos, start, end, wrap);
    default: return false;
    }
}

bool LinkFinder::findEmail(std::string_view t, size_t p, size_t *s, size_t *e) {
    return findKind(MAILTO, t, p, s, e, true);
}
bool LinkFinder::findFile(std::string_view t, size_t p, size_t *s, size_t *e) {
    return findKind(FILE, t, p, s, e, true);
}
bool LinkFinder::findFTP(std::string_view t, size_t p, size_t *s, size_t *e) { return findKind(FTP, t, p, s, e, true); }
bool LinkFinder::findHTTP(std::string_view t, size_t p, size_t *s, size_t *e) {
    return findKind(HTTP, t, p, s, e, true);
}
bool LinkFinder::findHTTPS(std::string_view t, size_t p, size_t *s, size_t *e) {
    return findKind(HTTPS, t, p, s, e, true);
}
bool LinkFinder::findNNTP(std::string_view t, size_t p, size_t *s, size_t *e) {
    return findKind(NEWS, t, p, s, e, true);
}
bool LinkFinder::findRTSP(std::string_view t, size_t p, size_t *s, size_t *e) {
    return findKind(RTSP, t, p, s, e, true);
}
bool LinkFinder::findTelnet(std::string_view t, size_t p, size_t *s, size_t *e) {
    return findKind(TELNET, t, p, s, e, true);
}

void LinkFinder::find(std::string_view text, FOUND found, void *cookie, CONTINUE more, void *moreCookie) {
    size_t resume = 0, nextCheck = scanStep;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i >= nextCheck) {
            if (more && !more(moreCookie)) return;
            // Rounds up to the next multiple of 200, as a link may have carried i far ahead: from
            // i = 450 the next test comes at 600, not once for each multiple passed.
            nextCheck = (i / scanStep + 1) * scanStep;
        }
        const Trigger *t = triggerFind(text[i]);
        if (!t) continue;
        for (Type k : t->types) {
            if (k == NONE) break;
            size_t s, e;
            // An address found around its "@" must not reach back into a link
            // already reported.
            if (!findKind(k, text, i, &s, &e, true) || s < resume) continue;
            if (found) found(cookie, k, s, e);
            resume = e + 1;
            i = e;
            if (more && !more(moreCookie)) return;
            break;
        }
    }
}

bool LinkFinder::launch(std::string_view text, size_t start, size_t end, Type type, const char **mimeType, char *out,
                        size_t size) {
    if (out && size) *out = 0;
    if (type < MAILTO || type >= NONE || !out || size < 3 || start > end || end >= text.size()) return false;
    const Info &k = info[type];
    std::string_view link = text.substr(start, end - start + 1);
    std::string a(k.prefix);
    if (startsNoCase(link, 0, k.prefix)) link.remove_prefix(k.prefixLen);
    for (char c : link)
        if (k.test(c)) a.push_back(c);
    // size is at least 3 here, so the subtraction cannot wrap. A longer address is cut to fit
    // before its length is judged.
    if (a.size() > size - 2) a.resize(size - 2);
    Text::copy(out, a, size);
    if (a.size() < 3 || a.size() > linkMax) return false;
    if (mimeType) *mimeType = k.mimeType;
    return true;
}
