// The about window: the program's name, its version and a few lines about it.
#pragma once
#include <string>

#include "ui/kit/window.h"

class AboutWindow : public Window {
public:
    // GUI thread; the window shows itself, centred over `over` when given, and
    // deletes itself when closed.
    AboutWindow(const std::string &name, const std::string &version, const std::string &text = "",
                const Rect *over = nullptr);
};
