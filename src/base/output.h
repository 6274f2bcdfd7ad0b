// Console output of the program: command-line messages and similar text.
#pragma once

class OUTPUT {
public:
    typedef void (*SCREEN)(const char *line);
    typedef unsigned long (*WIDTH)();
    typedef void (*LOG)(const char *line);
    typedef void (*GROUP)();

    static constexpr int maxScreens = 10;

    // printf-style, at most 2,048 characters, wrapped to the screen width and
    // split into lines of at most 1,000 characters. No argument: an empty line.
    static void show(const char *format, ...) __attribute__((format(printf, 1, 2)));
    static void show();
    static unsigned long screenWidth();

    static bool screenRegister(SCREEN f);
    static bool screenUnregister(SCREEN f);
    static bool widthRegister(WIDTH f);
    static bool widthUnregister();
    static bool logRegister(LOG f);
    static bool logUnregister();
    static bool groupRegister(GROUP start, GROUP stop);
    static bool groupUnregister();

private:
    static void put(const char *text);
};
