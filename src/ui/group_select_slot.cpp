// The newsgroup selection window, opened by "Select newsgroups"; it tells the
// main window when it closes after a change.
#include "ui/group_select_window.h"
#include "ui/main_window.h"
#include "ui/slots.h"

bool groupWindowCreate(const Rect &frame, long long server) {
    GroupSelectWindow *w = GroupSelectWindow::create(&frame, server, MainWindow::current());
    if (!w) return false;
    w->show();
    return true;
}
