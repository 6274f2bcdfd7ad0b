// A pane that stands in the main window until its real view is built: it
// draws the pane's background (the header pane also its column bar), takes the
// focus and hands keys to the main window. Of the messages routed to it, it
// keeps only the last code.
#pragma once
#include "ui/main_view.h"
#include "ui/kit/view.h"
#include "ui/pane.h"

class PlaceholderPane : public View, public Pane {
public:
    explicit PlaceholderPane(MainView::ViewNum kind);
    View *paneView() override { return this; }
    void paneMessage(Message *m) override {
        if (m) last_ = m->what;
    }
    MainView::ViewNum Kind() const { return kind_; }
    // The last code routed to it.
    uint32_t lastCode() const { return last_; }

protected:
    void draw(Rect update) override;
    bool keyDown(const char *bytes, int32_t count, uint32_t modifiers) override;
    void mouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks) override;
    void makeFocus(bool focused) override;

private:
    MainView::ViewNum kind_;
    uint32_t last_ = 0;
};
