// The help documents in a window of the program's own: a text browser over the
// local HTML files that follows the links between them, with back, forward and
// the contents. It never loads anything from the network; a link to the web
// goes to the desktop's browser.
#pragma once
#include <string>

#include "ui/kit/window.h"

class QTextBrowser;
class QPushButton;

class HelpWindow : public Window {
public:
    // Shows `path` (a help document, with an optional "#anchor") in the one
    // help window, made and placed over `over` when none is open. GUI thread.
    static HelpWindow *open(const std::string &path, const Rect *over = nullptr);
    // The open help window, or null.
    static HelpWindow *current();
    ~HelpWindow() override;

    QTextBrowser *browser() const { return browser_; }
    QPushButton *backButton() const { return back_; }
    QPushButton *forwardButton() const { return forward_; }
    // The file shown now, without any anchor.
    std::string document() const;

    // Opens a link to the web; tests replace it (null: the desktop's browser).
    typedef bool (*Opener)(const char *url);
    static void openerSet(Opener opener);

private:
    HelpWindow();
    void show(const std::string &path);
    void follow(const std::string &url);

    QTextBrowser *browser_ = nullptr;
    QPushButton *back_ = nullptr;
    QPushButton *forward_ = nullptr;
    QPushButton *contents_ = nullptr;
};
