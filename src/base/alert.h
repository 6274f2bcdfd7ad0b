// Modal alert boxes with fixed wording. The interface installs a presenter at
// start-up; without one, alerts go to standard error (and Choice answers false).
// Formats and button labels go through the user's language (base/translate.h).
#pragma once
#include <cstdarg>
#include <string>

class Alert {
public:
    // How alerts are shown. `choice` returns true for the second button.
    struct Presenter {
        void (*display)(const std::string &text);
        bool (*choice)(const std::string &first, const std::string &second, const std::string &text);
        void (*windowSet)(void *window);
    };

    static void display(const char *format, ...) __attribute__((format(printf, 1, 2)));
    static bool choice(const char *first, const char *second, const char *format, ...)
        __attribute__((format(printf, 3, 4)));
    static void memory(unsigned long size);
    static void windowSet(void *window);

    // Returns the presenter that was installed before.
    static Presenter install(const Presenter &p);
    static const Presenter &presenter();

    static constexpr size_t maxText = 8192;

private:
    static std::string formatted(const char *format, va_list ap);
};
