/*
 * Breaks text into indented lines of limited width, hands each to a callback, and builds log
 * entries with it. Input is read with one character of lookahead: handle() collects a word and the
 * white space after it, emit() moves that pair into the current line, and lineEnd() trims and
 * delivers the line. One WordWrap holds the state of a run, with lengths in bytes for the buffers
 * and in characters for the width. Once the callback returns false, ok stays false and no further
 * line is delivered.
 */
#include "message/wrapper.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/clock.h"

namespace {

using WW = Wrapper::WordWrap;

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n'; }
// UTF-8 continuation bytes look like 10xxxxxx, so counting the others counts characters: the bytes
// C3 A9 count once.
bool startsChar(char c) { return ((unsigned char)c & 0xC0) != 0x80; }

void itemClear(WW::Item &it) {
    it.len = 0;
    it.chars = 0;
    it.text[0] = 0;
}

void itemAdd(WW::Item &it, char c) {
    // A full item drops further bytes silently, so emitOne() and handle() make room beforehand.
    // The array has one byte beyond itemMax for the NUL.
    if (it.len >= Wrapper::itemMax) return;
    it.text[it.len++] = c;
    it.text[it.len] = 0;
    if (startsChar(c)) ++it.chars;
}

// Takes the newline that was just added back out of the space item.
void itemDropLast(WW::Item &it) {
    if (it.len == 0) return;
    if (startsChar(it.text[it.len - 1])) --it.chars;
    it.text[--it.len] = 0;
}

void lineStart(WW &w) {
    itemClear(w.text);
    for (size_t i = 0; i < w.indent; ++i) itemAdd(w.text, ' ');
}

// Ends the current line and starts the next with its indent. An empty line is delivered only when
// forced, which separates newlines in the text from breaks made at the width.
void lineEnd(WW &w, bool forced) {
    WW::Item &t = w.text;
    bool onlyWhite = true;
    for (size_t i = 0; i < t.len && onlyWhite; ++i)
        if (!isWhite(t.text[i])) onlyWhite = false;
    if (onlyWhite) {
        itemClear(t);
    } else if (!(t.len == 3 && memcmp(t.text, "-- ", 3) == 0)) {
        // Exactly "-- " skips this trimming; with an indent before it, the blank goes too. White
        // space is one byte each, so both counters drop together.
        while (t.len && isWhite(t.text[t.len - 1])) {
            --t.len;
            --t.chars;
        }
        t.text[t.len] = 0;
    }
    if (w.broke && t.len == 0) {
        // No empty line right after a break that a run of white space forced; the
        // next line still gets its indent, as every continuation line does.
        w.broke = false;
        lineStart(w);
        return;
    }
    if (w.ok && (t.len || forced)) w.ok = w.line(w.cookie, t.text);
    lineStart(w);
}

void emitOne(WW &w, const WW::Item &it) {
    for (size_t i = 0; i < it.len; ++i) {
        char c = it.text[i];
        // Beside a blank a newline adds nothing, alone it becomes one blank: "a\nb" and "a \nb"
        // both give "a b".
        if (c == '\n') {
            bool next = i + 1 < it.len && (it.text[i + 1] == ' ' || it.text[i + 1] == '\t');
            if (i != 0 || next) continue;
            c = ' ';
        }
        // The line also ends before its buffer is full: at a width counted in
        // characters, multi-byte text would otherwise lose its tail.
        if (startsChar(c) && (w.text.chars >= w.width || w.text.len + 4 > Wrapper::itemMax)) lineEnd(w, false);
        // Continuation bytes skip the test above, so a character of up to four bytes stays on one
        // line.
        itemAdd(w.text, c);
    }
}

void emit(WW &w) {
    if (w.word.len) {
        size_t rest = w.width > w.text.chars ? w.width - w.text.chars : 0;
        // At width 10 with 7 characters used, a word of 5 moves to a new line, while one of 12
        // could not fit there either and is split from here on.
        if (w.word.chars > rest && w.word.chars <= w.width) lineEnd(w, false);
        emitOne(w, w.word);
        itemClear(w.word);
    }
    if (w.space.len) {
        // At width 10, nine characters and a blank leave no room for another word, so the line
        // ends and the blank is dropped.
        if (w.text.chars + w.space.chars >= w.width) {
            lineEnd(w, false);
            w.broke = true;
        } else {
            emitOne(w, w.space);
        }
        itemClear(w.space);
    }
}

// Handles the previous character p with c the current one; true when c was swallowed.
bool handle(WW &w, char p, bool haveCur, char c) {
    if (!isWhite(p)) {
        w.broke = false;
        // The buffers hold a single word and space pair, so the old pair must go out before p is
        // added, or two words would join.
        if (w.spacing) {
            emit(w);
            w.spacing = false;
        }
        // A word too long for its buffer (a long link, a line of encoded data)
        // goes into the line in pieces instead of losing its rest.
        if (startsChar(p) && w.word.len + 4 > Wrapper::itemMax) {
            emitOne(w, w.word);
            itemClear(w.word);
        }
        itemAdd(w.word, p);
        return false;
    }
    w.spacing = true;
    itemAdd(w.space, p);
    if (p != '\n') return false;
    // The first end closes the paragraph, the second yields the empty line. Swallowing c keeps it
    // from being handled again as p.
    if (haveCur && c == '\n') {
        itemDropLast(w.space);
        emit(w);
        lineEnd(w, true);
        lineEnd(w, true);
        return true;
    }
    if (w.hardBreaks) {
        itemDropLast(w.space);
        emit(w);
        lineEnd(w, true);
    } else if (w.word.len == 0) {
        // With no word pending, this newline would become a blank at the start of a line.
        itemDropLast(w.space);
    }
    return false;
}

struct Whole {
    std::string_view text;
    bool given;
};

bool wholeInput(void *cookie, const char **piece, size_t *length) {
    Whole *w = (Whole *)cookie;
    if (w->given) return false;
    w->given = true;
    *piece = w->text.data();
    *length = w->text.size();
    return true;
}

} // namespace

// Appends the line and turns its NUL into a newline. At most 300 bytes are kept: with 298 held,
// "abcd" adds "ab" and no newline. It still returns true, so a full buffer does not stop the run.
bool Wrapper::wordWrapProc(void *cookie, const char *line) {
    char *buf = (char *)cookie;
    size_t have = strnlen(buf, wordWrapBufSize - 1);
    for (const char *p = line;; ++p) {
        if (have + 1 >= wordWrapBufSize) break;
        buf[have++] = *p ? *p : '\n';
        if (!*p) break;
    }
    buf[have] = 0;
    return true;
}

bool Wrapper::wordWrap(std::string_view text, void *cookie, bool indentFirst, size_t indent, size_t width,
                       LineProc line, bool hardBreaks) {
    Whole whole{text, false};
    return wordWrap(wholeInput, &whole, cookie, indentFirst, indent, width, line, hardBreaks);
}

bool Wrapper::wordWrap(InputProc input, void *inputCookie, void *cookie, bool indentFirst, size_t indent, size_t width,
                       LineProc line, bool hardBreaks) {
    if (!line || line == wordWrapProc) {
        line = wordWrapProc;
        if (cookie) ((char *)cookie)[0] = 0;
        else return false;
    }
    WW w;
    w.cookie = cookie;
    w.width = width;
    w.broke = false;
    w.indent = indent < itemMax ? indent : itemMax;
    w.line = line;
    w.ok = true;
    w.hardBreaks = hardBreaks;
    w.spacing = false;
    itemClear(w.space);
    itemClear(w.word);
    itemClear(w.text);
    if (indentFirst) lineStart(w);

    const char *piece = nullptr;
    size_t left = 0;
    bool more = true;
    bool havePrev = false;
    char prev = 0;
    while (w.ok) {
        bool haveCur = false;
        char cur = 0;
        while (more && left == 0) more = input(inputCookie, &piece, &left) && piece;
        if (left) {
            // Lines are delivered as NUL-terminated strings, so a NUL in the input would cut one
            // short.
            cur = *piece ? *piece : ' ';
            ++piece;
            --left;
            haveCur = true;
        }
        bool swallowed = false;
        // At the end of input this runs once more with haveCur false, so the last character is
        // handled too.
        if (havePrev) swallowed = handle(w, prev, haveCur, cur);
        if (!haveCur) break;
        havePrev = !swallowed;
        prev = cur;
    }
    if (w.ok) {
        // The last word has no successor to flush it. The unforced end adds no empty line after a
        // final newline.
        emit(w);
        lineEnd(w, false);
    }
    return w.ok;
}

void Wrapper::log(char *out, size_t size, bool timestamp, bool indentFirst, size_t indent, size_t width, bool wrap,
                  bool formatted, const char *format, ...) {
    if (!out || size == 0) return;
    out[0] = 0;
    char text[2049];
    text[0] = 0;
    if (formatted && format) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
    } else {
        // Going through "%s" keeps percent signs in unformatted text literal.
        snprintf(text, sizeof text, "%s", format ? format : "");
    }
    size_t textLen = strlen(text);
    bool endsNewline = textLen && text[textLen - 1] == '\n';

    size_t len = 0;
    auto add = [&](const char *s, size_t n) {
        if (len + 1 >= size) return;
        if (n > size - 1 - len) n = size - 1 - len;
        memcpy(out + len, s, n);
        len += n;
        out[len] = 0;
    };
    if (timestamp) {
        const std::string stamp = Clock::timeGetStr();
        add(stamp.c_str(), stamp.size());
        add("  ", 2);
    }
    if (wrap) {
        struct Sink {
            char *out;
            size_t size;
            size_t *len;
        } sink{out, size, &len};
        // A lambda without captures converts to a LineProc, so its state travels through the
        // cookie.
        auto proc = [](void *cookie, const char *line) -> bool {
            Sink *s = (Sink *)cookie;
            size_t n = strlen(line);
            if (*s->len + 1 >= s->size) return true;
            if (n > s->size - 1 - *s->len) n = s->size - 1 - *s->len;
            memcpy(s->out + *s->len, line, n);
            *s->len += n;
            if (*s->len + 1 < s->size) s->out[(*s->len)++] = '\n';
            s->out[*s->len] = 0;
            return true;
        };
        wordWrap(std::string_view(text, textLen), &sink, indentFirst, indent, width, proc, true);
        // The sink ends each line with a newline; the last one stays only if the text had it.
        if (!endsNewline && len && out[len - 1] == '\n') out[--len] = 0;
    } else {
        size_t limit = width + 1 < size ? width + 1 : size; // bytes the entry may hold, NUL included
        auto addLimited = [&](char c) {
            if (len + 1 >= limit) return;
            out[len++] = c;
            out[len] = 0;
        };
        // len already includes the time stamp, so indent is a column to reach here, not a number
        // of blanks to add.
        if (indentFirst && indent > 0)
            while (len < indent) {
                size_t before = len;
                addLimited(' ');
                // Once the limit is reached len stops growing, and the loop would not end.
                if (len == before) break;
            }
        for (size_t i = 0; i < textLen; ++i) addLimited(text[i] == '\n' ? ' ' : text[i]);
    }
}
