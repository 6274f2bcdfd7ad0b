// Quoted-printable escapes, bracket and quote pairs, boundary lines.
#include <cstring>

#include "message/message_format.h"

namespace {

// Opening and closing character of each pair, searched in this order.
constexpr char delimTable[] = "()<>\"\"''[]{}";

bool isTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Expects a character that isHexDigit has accepted. The last line takes whatever is left as a
// lower-case letter, so another character would give a meaningless number rather than an error.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
}

} // namespace

// "=4A" gives 4 * 16 + 10 = 74, the letter J. The size test comes first because callers pass the
// rest of a line, which may be shorter than an escape.
unsigned char TransferEncoding::qpDecodeChar(std::string_view p) {
    if (p.size() < 3 || p[0] != '=' || !TransferEncoding::isHexDigit(p[1]) || !TransferEncoding::isHexDigit(p[2]))
        return 0;
    unsigned char b = (unsigned char)(hexValue(p[1]) * 16 + hexValue(p[2]));
    return b ? b : ' ';
}

bool TransferEncoding::qpEncodeNeeded(unsigned char c) {
    return !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*');
}

void TransferEncoding::qpEncodeChar(std::string *out, unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    out->push_back('=');
    out->push_back(hex[c >> 4]);
    out->push_back(hex[c & 15]);
}

// White space is trimmed before the "=" test, so that "a= " is still seen as a soft break. A "="
// that begins no escape is copied by the last branch, one character at a time.
bool TransferEncoding::qpLineBytes(std::string_view line, std::string *out) {
    while (!line.empty() && isTrimSpace(line.back())) line.remove_suffix(1);
    bool hard = true;
    if (!line.empty() && line.back() == '=') {
        line.remove_suffix(1);
        hard = false;
    }
    for (size_t i = 0; i < line.size();) {
        unsigned char b = TransferEncoding::qpDecodeChar(line.substr(i));
        if (b) {
            out->push_back(char(b));
            i += 3;
        } else if (line[i] == '=' && i + 1 < line.size() && line[i + 1] == '\r') {
            i += 2; // the line ends inside the line: no LF follows the CR here
        } else {
            out->push_back(line[i++]);
        }
    }
    return hard;
}

// The bytes of the line are collected before the conversion, because one character may be spread
// over several escapes: "=C3=A9" is a single letter in UTF-8. An empty line leaves `out` empty.
bool TransferEncoding::qpDecodeLine(Charset::Id charset, std::string *out, std::string_view line) {
    out->clear();
    std::string raw;
    raw.reserve(line.size());
    bool hard = qpLineBytes(line, &raw);
    if (!raw.empty()) (void)Charset::convert(charset, raw, Charset::UTF8, out);
    return hard;
}

// The pending bytes are always one of: nothing, "=", "=" and a hex digit, white
// space, or "=" followed by white space. Only a line end or a further byte decides
// what they were, so they wait in the state.
void TransferEncoding::qpDecodeStep(std::string_view in, std::string *out, QpState *st) {
    // Writes out what was held back, in the order it arrived: the "=", its hex digit, then the
    // white space. Called once a further byte has shown that the held bytes are literal text.
    auto flushPending = [&]() {
        if (st->eq >= 1) out->push_back('=');
        if (st->eq == 2) out->push_back(st->hex);
        out->append(st->white);
        st->eq = 0;
        st->white.clear();
    };
    for (char c : in) {
        if (st->eq == 3) {
            // "=" and a CR: a soft break, whether an LF follows or the CR was a line end of its own.
            st->eq = 0;
            if (c == '\n') continue;
        }
        if (c == '\n') {
            // Must be read before the state is reset below. "a= " and LF gives just "a", while "a
            // " and LF gives "a" and a line break.
            bool soft = st->eq == 1; // "=" possibly followed by trailing white space
            if (st->eq == 2) {
                out->push_back('=');
                out->push_back(st->hex);
            }
            st->eq = 0;
            st->white.clear();
            if (!soft) out->push_back('\n');
        } else if (c == '\r' && st->eq == 1 && st->white.empty()) {
            // The CR alone cannot settle the matter, since an LF may come in the next piece. State
            // 3 waits one byte and swallows that LF, which would otherwise become a hard break.
            st->eq = 3;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            // "=4" followed by a blank can no longer become an escape, so it goes out as text
            // before the blank is held back.
            if (st->eq == 2) flushPending();
            st->white.push_back(c);
        } else if (!st->white.empty()) {
            // A visible character after the white space proves that it was not trailing, so it is
            // kept, together with a "=" that stood before it.
            flushPending();
            if (c == '=') st->eq = 1;
            else out->push_back(c);
        } else if (st->eq == 1) {
            if (TransferEncoding::isHexDigit(c)) {
                st->eq = 2;
                st->hex = c;
            } else if (c == '=') {
                // The first "=" of "==" is literal and the second may still start an escape, so
                // the state stays at 1: "==41" gives "=A".
                out->push_back('=');
            } else {
                out->push_back('=');
                out->push_back(c);
                st->eq = 0;
            }
        } else if (st->eq == 2) {
            if (TransferEncoding::isHexDigit(c)) {
                unsigned char b = (unsigned char)(hexValue(st->hex) * 16 + hexValue(c));
                out->push_back(b ? char(b) : ' ');
                st->eq = 0;
            } else {
                // "=4x" stays as it is, and in "=4=41" the second "=" starts an escape of its own,
                // giving "=4A".
                flushPending();
                if (c == '=') st->eq = 1;
                else out->push_back(c);
            }
        } else if (c == '=') {
            st->eq = 1;
        } else {
            out->push_back(c);
        }
    }
}

void TransferEncoding::qpDecodeEnd(std::string *out, QpState *st) {
    // The last line without a line end: trailing white space goes, a final "=" is a
    // soft break, a lone hex digit after "=" stays literal.
    if (st->eq == 2) {
        out->push_back('=');
        out->push_back(st->hex);
    }
    st->eq = 0;
    st->white.clear();
}

bool Delimiters::isLeft(char c) {
    for (const char *p = delimTable; *p; p += 2)
        if (p[0] == c) return true;
    return false;
}

bool Delimiters::isRight(char c) {
    for (const char *p = delimTable; *p; p += 2)
        if (p[1] == c) return true;
    return false;
}

char Delimiters::closingOf(char open) {
    for (const char *p = delimTable; *p; p += 2)
        if (p[0] == open) return p[1];
    return 0;
}

// For the two quote characters the partner is the character itself, so openingOf and closingOf
// give the same answer there.
char Delimiters::openingOf(char close) {
    for (const char *p = delimTable; *p; p += 2)
        if (p[1] == close) return p[0];
    return 0;
}

bool Delimiters::isPair(char a, char b) {
    for (const char *p = delimTable; *p; p += 2)
        if (p[0] == a && p[1] == b) return true;
    return false;
}

// Walks back and counts nested pairs. From the last ")" of "(a(b)c)", the inner ")" raises depth
// to 1, the inner "(" lowers it to 0, and the first "(" is returned. A delimiter right after a
// backslash is passed over.
const char *Delimiters::findLeft(const char *start, const char *close) {
    if (!start || !close || close <= start) return nullptr;
    char c = *close;
    char open = Delimiters::openingOf(c);
    if (!open) return nullptr;
    int depth = 0;
    for (const char *q = close - 1;; --q) {
        bool escaped = q > start && q[-1] == '\\';
        if (!escaped) {
            // The partner is tested first because both ends of a quote pair are the same
            // character: the nearest unescaped quote matches and depth stays 0.
            if (*q == open) {
                if (depth == 0) return q;
                --depth;
            } else if (*q == c) {
                ++depth;
            }
        }
        if (q == start) break;
    }
    return nullptr;
}

const char *Delimiters::findRight(const char *open, const char *end) {
    if (!open) return nullptr;
    char o = *open;
    char close = Delimiters::closingOf(o);
    if (!close) return nullptr;
    int depth = 0;
    // Starting one past `open` keeps q[-1] inside the text on the first round.
    for (const char *q = open + 1; end ? q < end : *q != 0; ++q) {
        if (q[-1] == '\\') continue;
        if (*q == close) {
            if (depth == 0) return q;
            --depth;
        } else if (*q == o) {
            ++depth;
        }
    }
    return nullptr;
}

bool Delimiters::strip(char *value) {
    if (!value) return false;
    std::string s(value);
    bool r = Delimiters::strip(&s);
    // Stripping only shortens the text, so the result and its NUL fit into the caller's buffer.
    memcpy(value, s.c_str(), s.size() + 1);
    return r;
}

bool Delimiters::strip(std::string *value) {
    auto trim = [](std::string *s) {
        size_t b = 0, e = s->size();
        while (b < e && isTrimSpace((*s)[b])) ++b;
        while (e > b && isTrimSpace((*s)[e - 1])) --e;
        if (b || e != s->size()) *s = s->substr(b, e - b);
    };
    trim(value);
    // A lone quote would be its own partner, hence the minimum of two characters.
    if (value->size() < 2 || !Delimiters::isPair(value->front(), value->back())) return false;
    // Blanking the pair and trimming again also removes white space inside it: "( a )" becomes
    // "a". One pair goes per call, so "((a))" becomes "(a)", and "()" becomes empty with a true
    // result.
    value->front() = ' ';
    value->back() = ' ';
    trim(value);
    return true;
}

// The tests run from left to right and stop at the NUL, so a short line is not read past its end.
// "--a" fails, "--ab" passes.
bool Delimiters::isBoundaryLine(const char *line) {
    return line && line[0] == '-' && line[1] == '-' && line[2] && line[3];
}
