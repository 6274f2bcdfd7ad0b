// Console output of the program: command-line messages and similar text.
#pragma once

class Output {
public:
    typedef void (*ScreenFunc)(const char *line);
    typedef unsigned long (*WidthFunc)();
    typedef void (*LogFunc)(const char *line);
    typedef void (*GroupFunc)();

    static constexpr int maxScreens = 10;

    // printf-style, at most 2,048 characters, wrapped to the screen width and
    // split into lines of at most 1,000 characters. No argument: an empty line.
    static void show(const char *format, ...) __attribute__((format(printf, 1, 2)));
    static void show();
    static unsigned long screenWidth();

    static bool screenRegister(ScreenFunc f);
    static bool screenUnregister(ScreenFunc f);
    static bool widthRegister(WidthFunc f);
    static bool widthUnregister();
    static bool logRegister(LogFunc f);
    static bool logUnregister();
    static bool groupRegister(GroupFunc start, GroupFunc stop);
    static bool groupUnregister();

private:
    static void put(const char *text);
};
