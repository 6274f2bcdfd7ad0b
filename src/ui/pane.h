// The panes of the main window. The storage tree is built here; the header
// list and the message view plug in through the factories of slots.h, each
// returning an object of this interface.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "ui/commands.h"
#include "ui/kit/view.h"

class Pane {
public:
    virtual ~Pane() = default;
    // The view laid out in the pane's place. The pane owns it; it is deleted
    // with the main window's content.
    virtual View *paneView() = 0;
    // The last command handed to the pane (for tests), and its setter, called
    // by commandDispatch on the GUI thread.
    Command lastCommand() const { return last_.load(); }
    void lastSet(Command c) { last_ = c; }
    // Message view only: lets go of the shown message; `released` then runs
    // once, on the view's worker, when no read of the file is left. GUI
    // thread, main window locked.
    virtual void paneRelease(std::function<void()> released = {}) {
        if (released) released();
    }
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

private:
    std::atomic<Command> last_{Command::None};
};
