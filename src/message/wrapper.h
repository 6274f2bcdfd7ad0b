// The one line breaker: message bodies, composed articles, header folding and log
// entries. Breaks at white space, counts UTF-8 characters, keeps "-- " intact, and
// works in fixed buffers without allocating. Uses base only.
#pragma once
#include <cstddef>
#include <string_view>

class Wrapper {
public:
    // Receives each finished line (no line end); false stops the run.
    using LineProc = bool (*)(void *cookie, const char *line);
    // Supplies the next piece of input; false when there is no more.
    using InputProc = bool (*)(void *cookie, const char **piece, size_t *length);

    static constexpr size_t itemMax = 1019; // bytes of a line, a word or a space run

    struct WordWrap {
        struct Item {
            char text[itemMax + 1];
            size_t len;
            size_t chars;
        };
        void *cookie;
        size_t width;
        bool broke;
        size_t indent;
        LineProc line;
        bool ok;
        bool hardBreaks;
        bool spacing; // white space was read since the last word
        Item text;    // the line being built
        Item space;
        Item word;
    };

    // Wraps `text`. Without a line procedure (or with wordWrapProc) the cookie is a
    // 301-byte text buffer that is emptied and receives every line and a newline.
    // Returns the final ok state.
    static bool wordWrap(std::string_view text, void *cookie, bool indentFirst, size_t indent, size_t width,
                         LineProc line, bool hardBreaks);
    static bool wordWrap(InputProc input, void *inputCookie, void *cookie, bool indentFirst, size_t indent,
                         size_t width, LineProc line, bool hardBreaks);
    static bool wordWrapProc(void *cookie, const char *line);
    static constexpr size_t wordWrapBufSize = 301;

    // One log entry into out (size bytes): optional time stamp and two blanks, then the
    // text (printf-formatted when `formatted`), wrapped with hard breaks or, without
    // wrap, kept within width + 1 bytes on one line.
    static void log(char *out, size_t size, bool timestamp, bool indentFirst, size_t indent, size_t width, bool wrap,
                    bool formatted, const char *format, ...) __attribute__((format(printf, 9, 10)));
};
