/*
 * Converts HTML to plain text in a single forward pass without building a tree. toText splits the
 * input into text runs, tags and skipped stretches, and hands runs and tags in document order to
 * one Converter, which appends to its buffer. A run has to be delivered before the tag that ends
 * it, because both act on the same buffer and on the same pending blank, which outlives a single
 * call. The finished buffer goes through tidy, so the earlier steps may leave surplus blank lines
 * and trailing blanks behind.
 */
#include "message/html_text.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// These tests cover ASCII only and ignore the locale, so the bytes of a multi-byte UTF-8 character
// never count as blank or letter and pass through whole.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isAlpha(c) || (c >= '0' && c <= '9'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool sameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// A start position past the end, or a needle longer than what remains, gives npos, because the
// bound is tested before the first comparison.
size_t findNoCase(std::string_view hay, std::string_view needle, size_t from) {
    for (size_t i = from; i + needle.size() <= hay.size(); ++i)
        if (sameNoCase(hay.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

void appendUtf8(std::string *out, uint32_t cp) {
    // Zero, surrogates and values above U+10FFFF have no place in the output text, so they become
    // the replacement character U+FFFD. Numeric references rely on this, since reference passes
    // their value on unchecked.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out->push_back(char(cp));
    } else if (cp < 0x800) {
        out->push_back(char(0xC0 | (cp >> 6)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC gives 0xE2, 0x82, 0xAC.
        out->push_back(char(0xE0 | (cp >> 12)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (cp >> 18)));
        out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    }
}

// The names of U+00A0 to U+00FF, in order (HTML 4's Latin-1 entities).
const char *const latin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

struct Named {
    const char *name;
    uint32_t cp;
};
const Named otherNames[] = {
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
    {"euro", 0x20AC},  {"ndash", 0x2013}, {"mdash", 0x2014},  {"lsquo", 0x2018},  {"rsquo", 0x2019},
    {"sbquo", 0x201A}, {"ldquo", 0x201C}, {"rdquo", 0x201D},  {"bdquo", 0x201E},  {"hellip", 0x2026},
    {"bull", 0x2022},  {"trade", 0x2122}, {"dagger", 0x2020}, {"lsaquo", 0x2039}, {"rsaquo", 0x203A},
    {"ensp", 0x2002},  {"emsp", 0x2003},  {"thinsp", 0x2009}, {"zwnj", 0x200C},   {"zwj", 0x200D},
    {"OElig", 0x152},  {"oelig", 0x153},  {"Scaron", 0x160},  {"scaron", 0x161},  {"Yuml", 0x178},
};

// A character reference at s[i] ('&'): its code point and length, or false.
bool reference(std::string_view s, size_t i, uint32_t *cp, size_t *len) {
    size_t semi = s.find(';', i + 1);
    // The body may have 1 to 11 characters. The upper limit keeps a stray "&" from pairing with a
    // semicolon much later in the text, and refusing an empty body makes reading body[0] below
    // valid.
    if (semi == std::string_view::npos || semi - i > 12 || semi == i + 1) return false;
    std::string_view body = s.substr(i + 1, semi - i - 1);
    *len = semi - i + 1;
    if (body[0] == '#') {
        bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
        std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty()) return false;
        uint32_t v = 0;
        for (char c : digits) {
            int d = c >= '0' && c <= '9'                        ? c - '0'
                    : hex && lower(c) >= 'a' && lower(c) <= 'f' ? lower(c) - 'a' + 10
                                                                : -1;
            if (d < 0) return false;
            // Once the value has passed 0x10FFFF it stops growing, so a long row of digits cannot
            // wrap round 32 bits into a valid code point. The remaining digits are still checked
            // for being digits.
            if (v <= 0x10FFFF) v = v * (hex ? 16 : 10) + uint32_t(d);
        }
        *cp = v;
        return true;
    }
    // Names are compared with case, since "Eacute" and "eacute" are different letters. The
    // position gives the code point: "eacute" is entry 73, and 0xA0 + 73 is 0xE9.
    for (int k = 0; k < 96; ++k)
        if (body == latin1Names[k]) {
            *cp = 0xA0 + uint32_t(k);
            return true;
        }
    for (const Named &n : otherNames)
        if (body == n.name) {
            *cp = n.cp;
            return true;
        }
    return false;
}

// Elements that stand on lines of their own; the second list also leaves a blank line.
bool isBlock(std::string_view n) {
    static const char *const names[] = {"div",     "li",      "tr",     "dt",     "dd",    "hr",       "form",
                                        "section", "article", "header", "footer", "nav",   "address",  "center",
                                        "caption", "option",  "figure", "main",   "aside", "fieldset", "body"};
    for (const char *b : names)
        if (sameNoCase(n, b)) return true;
    return false;
}
bool isParagraph(std::string_view n) {
    static const char *const names[] = {"p",  "h1", "h2", "h3",    "h4",  "h5",        "h6",
                                        "ul", "ol", "dl", "table", "pre", "blockquote"};
    for (const char *b : names)
        if (sameNoCase(n, b)) return true;
    return false;
}

// The value of an attribute inside a tag's text (after its name), or empty.
std::string attribute(std::string_view tag, std::string_view name) {
    for (size_t i = 0; i < tag.size();) {
        while (i < tag.size() && (isSpace(tag[i]) || tag[i] == '/')) ++i;
        size_t b = i;
        while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
        std::string_view n = tag.substr(b, i - b);
        while (i < tag.size() && isSpace(tag[i])) ++i;
        std::string value;
        // Blanks are allowed on both sides of the "=". Without one, the position already stands at
        // the next name, so in "nofollow href=x" the first name gets an empty value and href is
        // read in the next round.
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && isSpace(tag[i])) ++i;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                char q = tag[i++];
                size_t e = tag.find(q, i);
                // A missing closing quote makes the value run to the end of the tag; the position
                // then lands past the end and the loop stops.
                if (e == std::string_view::npos) e = tag.size();
                value.assign(tag.substr(i, e - i));
                i = e + 1;
            } else {
                // An unquoted value ends only at a blank, so the slashes of an address stay in it.
                size_t vb = i;
                while (i < tag.size() && !isSpace(tag[i])) ++i;
                value.assign(tag.substr(vb, i - vb));
            }
        }
        if (n.empty() && i == b) ++i;
        if (sameNoCase(n, name)) return value;
    }
    return {};
}

class Converter {
public:
    std::string out;

    // Called once for each run between tags. A blank at the end of one run and another at the
    // start of the next still give one space, because the blank is only remembered until a visible
    // character follows.
    void text(std::string_view t) {
        for (size_t i = 0; i < t.size(); ++i) {
            char c = t[i];
            if (c == '&') {
                uint32_t cp;
                size_t len;
                if (reference(t, i, &cp, &len)) {
                    // Steps to the semicolon, and the loop moves past it. Decoded output is not
                    // read again, so "&amp;lt;" gives the four characters "&lt;" and not "<".
                    i += len - 1;
                    // A no-break space is kept where collapsing blanks would lose it.
                    if (cp == 0xA0) {
                        // Written at once as an ordinary space, so two in a row give two spaces. A
                        // soft hyphen (0xAD) is dropped and leaves a pending blank pending.
                        flushSpace();
                        out.push_back(' ');
                    } else if (cp != 0xAD) {
                        flushSpace();
                        appendUtf8(&out, cp);
                    }
                    continue;
                }
            }
            if (pre_ > 0) {
                // Inside pre, blanks and line feeds are copied as they stand; dropping the
                // carriage return turns a CR LF pair into one line feed.
                if (c != '\r') out.push_back(c);
                continue;
            }
            if (isSpace(c)) {
                space_ = true;
                continue;
            }
            flushSpace();
            out.push_back(c);
        }
    }

    // Ends the current line unless it has ended already, so nested blocks add no extra breaks.
    // With blank set, "a" and "a\n" both become "a\n\n", which then stays as it is. The pending
    // blank is discarded because it would trail the line.
    void lineBreak(bool blank) {
        space_ = false;
        if (out.empty()) return;
        if (out.back() != '\n') out.push_back('\n');
        if (blank && (out.size() < 2 || out[out.size() - 2] != '\n')) out.push_back('\n');
    }

    // Names not handled here, such as b or span, change nothing, so a word that is partly bold
    // stays in one piece.
    void tag(std::string_view name, bool closing, std::string_view rest) {
        if (sameNoCase(name, "br")) {
            space_ = false;
            out.push_back('\n');
        } else if (isParagraph(name)) {
            lineBreak(true);
            // The line break comes first and clears the pending blank, so none leaks into the
            // preformatted text. A stray end tag cannot take the depth below zero, which would
            // cancel the next pre.
            if (sameNoCase(name, "pre")) pre_ += closing ? (pre_ > 0 ? -1 : 0) : 1;
        } else if (isBlock(name)) {
            lineBreak(false);
            if (!closing && sameNoCase(name, "li")) out += "\xE2\x80\xA2 "; // U+2022
        } else if (sameNoCase(name, "td") || sameNoCase(name, "th")) {
            // Cells of a row are parted by one pending blank: cells "a" and "b" give "a b". The
            // first cell of a line gets none.
            if (!closing) space_ = !out.empty() && out.back() != '\n';
        } else if (sameNoCase(name, "a")) {
            if (!closing) {
                href_ = attribute(rest, "href");
                linkStart_ = out.size();
            } else if (!href_.empty()) {
                linkEnd();
            }
        }
    }

private:
    // Writes the pending blank unless it would start the output or a line, or follow a space
    // already there, such as the one after a list bullet.
    void flushSpace() {
        if (space_ && !out.empty() && out.back() != '\n' && out.back() != ' ') out.push_back(' ');
        space_ = false;
    }
    // An address the reader can use, after a link text that does not say it.
    void linkEnd() {
        std::string href = href_;
        // Clearing the address here means a second end tag without a new link adds nothing.
        href_.clear();
        static const char *const schemes[] = {"http:", "https:", "ftp:", "mailto:", "news:"};
        bool known = false;
        // The scheme has to stand at the very start of the address, in any case. Relative
        // addresses and "#top" match none and are not shown.
        for (const char *s : schemes) known = known || findNoCase(href, s, 0) == 0;
        if (!known || linkStart_ > out.size()) return;
        std::string shown = out.substr(linkStart_);
        std::string bare = findNoCase(href, "mailto:", 0) == 0 ? href.substr(7) : href;
        if (shown == href || shown == bare) return;
        out += " <" + href + ">";
    }

    // Depth of open pre elements; blanks collapse only while it is 0.
    int pre_ = 0;
    // A blank has been seen but not yet written.
    bool space_ = false;
    std::string href_;
    size_t linkStart_ = 0;
};

// Lines without trailing blanks, no blank line at either end, never two in a row.
std::string tidy(const std::string &text) {
    std::string out;
    size_t blanks = 0;
    // The bound includes text.size(), so the last line is handled even without a line feed after
    // it.
    for (size_t i = 0; i <= text.size();) {
        size_t nl = text.find('\n', i);
        if (nl == std::string::npos) nl = text.size();
        std::string_view line(text.data() + i, nl - i);
        while (!line.empty() && isSpace(line.back())) line.remove_suffix(1);
        if (line.empty()) {
            ++blanks;
        } else {
            // Blank lines are written only once a later line with content follows, which drops
            // those at both ends and merges the rest: "a\n\n\nb \n" becomes "a\n\nb". Only the
            // right side is trimmed, so indentation from pre survives.
            if (!out.empty()) out += blanks ? "\n\n" : "\n";
            out.append(line);
            blanks = 0;
        }
        i = nl + 1;
    }
    return out;
}

} // namespace

std::string HtmlText::toText(std::string_view html) {
    Converter c;
    size_t i = 0, textStart = 0;
    // Passes on the text from textStart up to the given position. It leaves textStart alone, so
    // each caller moves it, together with i, past the markup that follows.
    auto flushText = [&](size_t upTo) {
        if (upTo > textStart) c.text(html.substr(textStart, upTo - textStart));
    };
    while (i < html.size()) {
        if (html[i] != '<') {
            ++i;
            continue;
        }
        // Comments are tested before other "<!" markup because they may contain ">", where a
        // declaration would end.
        if (html.compare(i, 4, "<!--") == 0) {
            flushText(i);
            size_t e = html.find("-->", i + 4);
            i = textStart = e == std::string_view::npos ? html.size() : e + 3;
            continue;
        }
        bool closing = i + 1 < html.size() && html[i + 1] == '/';
        size_t nb = i + (closing ? 2 : 1);
        if (nb < html.size() && (html[nb] == '!' || html[nb] == '?')) {
            flushText(i);
            size_t e = html.find('>', nb);
            i = textStart = e == std::string_view::npos ? html.size() : e + 1;
            continue;
        }
        if (nb >= html.size() || !isAlpha(html[nb])) {
            ++i; // a "<" of the text itself
            continue;
        }
        size_t ne = nb;
        while (ne < html.size() && (isAlnum(html[ne]) || html[ne] == '-' || html[ne] == ':')) ++ne;
        // The tag's end, past quoted attribute values.
        size_t e = ne;
        char quote = 0;
        // A ">" inside quotes does not end the tag, as in an alt text of "a > b".
        for (; e < html.size(); ++e) {
            if (quote) {
                if (html[e] == quote) quote = 0;
            } else if (html[e] == '"' || html[e] == '\'') {
                quote = html[e];
            } else if (html[e] == '>') {
                break;
            }
        }
        // Without an end the "<" counts as text: nothing has been flushed yet, so it stays in the
        // current run and the scan goes on right behind it.
        if (e >= html.size()) {
            ++i;
            continue;
        }
        flushText(i);
        std::string_view name = html.substr(nb, ne - nb);
        std::string_view rest = html.substr(ne, e - ne);
        i = textStart = e + 1;
        if (!closing && (sameNoCase(name, "script") || sameNoCase(name, "style") || sameNoCase(name, "head") ||
                         sameNoCase(name, "title"))) {
            // Nothing inside is text; a head without its end tag ends at the body.
            std::string endTag = "</" + std::string(name);
            size_t end = findNoCase(html, endTag, i);
            if (end == std::string_view::npos && sameNoCase(name, "head")) end = findNoCase(html, "<body", i);
            // With no end found, the rest of the input is dropped, since it would be script or
            // style source and not text.
            if (end == std::string_view::npos) end = html.size();
            size_t gt = html.find('>', end);
            i = textStart = gt == std::string_view::npos ? html.size() : gt + 1;
            continue;
        }
        c.tag(name, closing, rest);
    }
    // The text after the last tag has no tag to trigger its delivery.
    flushText(html.size());
    return tidy(c.out);
}
