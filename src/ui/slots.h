// Where the windows and panes built elsewhere meet the main window. Each
// function is defined in a file of its own (header_list_slot.cpp,
// message_slot.cpp, compose_slot.cpp, group_select_slot.cpp), so the main
// window's own files include none of them. Everything here runs on the GUI
// thread.
#pragma once
#include "ui/kit/view.h"
#include "ui/pane.h"

class MainWindow;

// The header list and the message view: created once by the main window's
// content view, never null. Their views become children of the content view.
Pane *headersPaneCreate(MainWindow *window);
Pane *messagePaneCreate(MainWindow *window);

// The compose window over `frame` (the main window's frame): for `server` and
// `newsgroup` (-1 for none), filled from the message file `path` (null for a
// new message), as a reply when `reply`. False when no window was opened.
bool editWindowCreate(const Rect &frame, long long server, long long newsgroup, const char *path, bool reply);
// The compose window of the replacement of one's own article.
bool editWindowSupersede(const Rect &frame, long long server, const char *path);

// The newsgroup selection window for `server`, over `frame`. False when no
// window was opened.
bool groupWindowCreate(const Rect &frame, long long server);
