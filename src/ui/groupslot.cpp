// The newsgroup selection window, opened by "Select newsgroups"; it tells the
// main window when it closes after a change.
#include "ui/bewindow.h"
#include "ui/groupwindow.h"
#include "ui/slots.h"

bool groupWindowCreate(const Rect &frame, long long server) {
    GROUPWINDOW *w = GROUPWINDOW::create(&frame, server, window);
    if (!w) return false;
    w->Show();
    return true;
}
