/*
 * Turns a printf-style call into translated text and hands it to whichever presenter is installed.
 * The presenter is shared state under a mutex, and the calls that show an alert work on a copy of
 * it. Until one is installed, text goes to standard error, so alerts work from the first line of
 * start-up.
 */
#include "base/alert.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/translate.h"

namespace {
void stderrDisplay(const std::string &text) { fprintf(stderr, "%s\n", text.c_str()); }
bool stderrChoice(const std::string &first, const std::string &second, const std::string &text) {
    // The first label is printed again as the answer taken, matching the false returned below.
    fprintf(stderr, "%s\n[%s] [%s]: %s\n", text.c_str(), first.c_str(), second.c_str(), first.c_str());
    return false;
}
std::mutex mtx;
Alert::Presenter current{stderrDisplay, stderrChoice, nullptr};

std::string vformat(const char *format, va_list ap) {
    char text[Alert::maxText];
    // Longer text is cut to 8191 bytes plus the terminating zero.
    vsnprintf(text, sizeof text, format, ap);
    return text;
}

// A copy, so that an alert shown while another thread installs a presenter
// runs without the lock.
Alert::Presenter installed() {
    std::lock_guard<std::mutex> g(mtx);
    return current;
}
} // namespace

Alert::Presenter Alert::install(const Presenter &p) {
    std::lock_guard<std::mutex> g(mtx);
    Presenter old = current;
    current = p;
    // Null display and choice fall back to standard error, so callers needn't test them; windowSet
    // may stay null and is tested where it is used.
    if (!current.display) current.display = stderrDisplay;
    if (!current.choice) current.choice = stderrChoice;
    return old;
}

const Alert::Presenter &Alert::presenter() { return current; }

// The format in the user's language; a text passed whole ("%s") is looked up
// whole, as the alerts kept in constants are.
std::string Alert::formatted(const char *format, va_list ap) {
    // The text skips vsnprintf, so the length limit doesn't apply and percent signs in it stay
    // literal.
    if (format && strcmp(format, "%s") == 0) {
        const char *whole = va_arg(ap, const char *);
        return Translate::text("Alert", whole ? whole : "");
    }
    return vformat(Translate::text("Alert", format), ap);
}

void Alert::display(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = formatted(format, ap);
    va_end(ap);
    installed().display(text);
}

bool Alert::choice(const char *first, const char *second, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = formatted(format, ap);
    va_end(ap);
    return installed().choice(first ? Translate::text("Alert", first) : "",
                              second ? Translate::text("Alert", second) : "", text);
}

void Alert::memory(unsigned long size) { display("Could not allocate required memory.\n\nAllocation size: %lu", size); }

void Alert::windowSet(void *window) {
    Presenter p;
    {
        std::lock_guard<std::mutex> g(mtx);
        p = current;
    }
    if (p.windowSet) p.windowSet(window);
}
