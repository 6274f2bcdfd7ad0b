// The panes of the main window. The storage tree is built here; the header
// list and the message view plug in through the factories of slots.h, each
// returning an object of this interface.
#pragma once
#include <cstdint>

#include "platform/looper.h"
#include "ui/kit/view.h"

class Pane {
public:
    virtual ~Pane() = default;
    // The view laid out in the pane's place. The pane owns it; it is deleted
    // with the main window's content.
    virtual View *paneView() = 0;
    // The header list gets every code beginning with 'h'; the message view every
    // code beginning with 'm' and the text-editing codes 'COPY', 'SALL',
    // 'Txcp' and 'Tr13'. Runs on the GUI thread with the main window locked.
    virtual void paneMessage(Message *m) = 0;
    // Takes the keyboard focus.
    virtual void paneFocus() { paneView()->makeFocusNow(true); }
    // Header list only: the full path of the message file of its current row;
    // false when there is no current row (Edit and Reply need one).
    virtual bool paneCurrentFile(char *path, unsigned long size) {
        (void)path, (void)size;
        return false;
    }
    // Header list only: once folder `node` has been read, select the message
    // whose file is named `name` (a restart's selection coming back).
    virtual void paneSelectAfterRead(long long node, const char *name) { (void)node, (void)name; }
};
