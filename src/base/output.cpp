/*
 * Sends program messages to the registered screen functions, or to standard output when there are
 * none. A message is formatted, split at line feeds, wrapped at spaces and passed on line by line;
 * a log function, if set, gets the same lines. The group functions are called before the first and
 * after the last line of a message. The hooks are file-level variables shared by the whole
 * process.
 */
#include "base/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
Output::ScreenFunc screens[Output::maxScreens];
Output::WidthFunc widthFn;
Output::LogFunc logFn;
Output::GroupFunc groupStart, groupStop;

void line(const std::string &text) {
    bool any = false;
    for (auto f : screens) {
        if (f) {
            f(text.c_str());
            any = true;
        }
    }
    if (!any) {
        fwrite(text.data(), 1, text.size(), stdout);
        fputc('\n', stdout);
        fflush(stdout);
    }
    if (logFn) logFn(text.c_str());
}

// Breaks one paragraph at spaces so no line is wider than `width` where a space
// allows it; longer words stand alone on their line.
void wrapped(const std::string &para, unsigned long width) {
    if (width < 2 || para.size() <= width) {
        line(para.substr(0, 1000));
        return;
    }
    size_t pos = 0;
    while (pos < para.size()) {
        size_t rest = para.size() - pos;
        if (rest <= width) {
            line(para.substr(pos, 1000));
            break;
        }
        // Searching back from pos + width itself lets a line fill the width exactly, as the space
        // found there is dropped. With width 10, "hello brave world" is cut at 5 and then at 11,
        // which gives three lines.
        size_t cut = para.rfind(' ', pos + width);
        // No space, or one at or before pos, means the next word is wider than the width, so it
        // runs on to the following space.
        if (cut == std::string::npos || cut <= pos) {
            cut = para.find(' ', pos + width);
            if (cut == std::string::npos) cut = para.size();
        }
        line(para.substr(pos, std::min<size_t>(cut - pos, 1000)));
        pos = cut;
        while (pos < para.size() && para[pos] == ' ') ++pos;
    }
}
// The one-function hooks: registered once, until unregistered.
template <class F>
bool hookSet(F &hook, F f) {
    // A hook in use is not replaced: it must be cleared before another function can be set.
    if (hook || !f) return false;
    hook = f;
    return true;
}
template <class F>
bool hookClear(F &hook) {
    bool had = hook != nullptr;
    hook = nullptr;
    return had;
}
} // namespace

void Output::put(const char *text) {
    // Asked for once per message, so all its lines wrap to the same width.
    unsigned long width = screenWidth();
    if (groupStart) groupStart();
    std::string all(text);
    size_t start = 0;
    for (;;) {
        size_t lf = all.find('\n', start);
        if (lf == std::string::npos) {
            // Text ending in a line feed has no further line to write.
            if (start < all.size() || start == 0) wrapped(all.substr(start), width);
            break;
        }
        wrapped(all.substr(start, lf - start), width);
        start = lf + 1;
        if (start == all.size()) break;
    }
    if (groupStop) groupStop();
}

void Output::show(const char *format, ...) {
    char text[2049];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    put(text);
}

void Output::show() { put(""); }

unsigned long Output::screenWidth() { return widthFn ? widthFn() : 78; }

bool Output::screenRegister(ScreenFunc f) {
    if (!f) return false;
    // The whole table is searched first because unregistering leaves gaps: a free slot may come
    // before the one that already holds f.
    for (auto s : screens)
        if (s == f) return false;
    for (auto &s : screens)
        if (!s) {
            s = f;
            return true;
        }
    return false;
}

bool Output::screenUnregister(ScreenFunc f) {
    for (auto &s : screens)
        if (s == f) {
            s = nullptr;
            return true;
        }
    return false;
}

bool Output::widthRegister(WidthFunc f) { return hookSet(widthFn, f); }
bool Output::widthUnregister() { return hookClear(widthFn); }
bool Output::logRegister(LogFunc f) { return hookSet(logFn, f); }
bool Output::logUnregister() { return hookClear(logFn); }
bool Output::groupRegister(GroupFunc start, GroupFunc stop) {
    // Either function may be null, as put tests each on its own before the call.
    if (groupStart || groupStop) return false;
    groupStart = start;
    groupStop = stop;
    return true;
}
bool Output::groupUnregister() {
    bool had = groupStart || groupStop;
    groupStart = groupStop = nullptr;
    return had;
}
