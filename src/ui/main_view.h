// The main window's content: the storage tree on the left up to the vertical
// splitter, the header list above the horizontal splitter on the right, the
// message view below it, and the status line along the bottom. Draws the pane
// borders (the focused one flashes in the highlight colour), the splitters and
// the status line; the panes are child views placed over it.
#pragma once
#include <mutex>
#include <string>

#include "ui/kit/view.h"

class Pane;
class StoragePane;
class MainWindow;

class MainView : public View {
public:
    enum ViewNum : unsigned { VIEW_NONE = 0, VIEW_STORAGE = 1, VIEW_HEADERS = 2, VIEW_MESSAGE = 3 };

    // GUI thread: builds the three panes.
    explicit MainView(MainWindow *owner);
    ~MainView() override;

    // Any thread: the status line's text.
    void status(const char *text);
    std::string statusText() const;

    // A pane took the keyboard focus: flash its border and keep it in
    // "InputFocus".
    void focusChange(ViewNum view);
    ViewNum focus() const { return focus_; }
    bool focusFlashing() const { return flash_; }
    // The flash is over.
    void focusFlashEnd();
    // Gives the focus to a pane (start-up: the "InputFocus" one).
    void focusSet(ViewNum view);
    // F6 and Shift+F6: the focus to the next or previous pane, round.
    void focusCycle(bool forward);

    // Splitter positions, limited so that every pane keeps a usable size
    // (min* below); stored into their settings. A splitter setting of 0 means
    // one the user never moved: it follows the window's size.
    void splitHorzMove(float y);
    void splitVertMove(float x);
    float splitHorz() const;
    float splitVert() const;

    // Layout in the view's coordinates.
    Rect rectStorage() const;
    Rect rectHeaders() const;
    Rect rectMessage() const;
    Rect rectStatus() const;
    // The border drawn around a pane's rectangle.
    static Rect rectBorder(const Rect &pane);

    // The status line, for assistive technology.
    std::vector<AccessiblePart> accessibleParts() const override;

    StoragePane *storagePane() const { return storage_; }
    Pane *headersPane() const { return headers_; }
    Pane *messagePane() const { return message_; }

    static constexpr float statusHeight = 18;
    static constexpr float grab = 3; // a splitter is grabbed within this distance
    static constexpr float minPane = 40;
    // What each pane keeps however small the window: a few rows of the header
    // list under its column bar, some lines of message body under its header block.
    static constexpr float minStorage = 120, minRight = 240, minHeaders = 84, minMessage = 120;

protected:
    void draw(Rect update) override;
    void frameResized(float width, float height) override;
    void mouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks) override;
    void mouseUp(Point where, uint32_t buttons, uint32_t modifiers) override;
    void mouseMoved(Point where, uint32_t transit, const Message *drag) override;

private:
    void layoutPanes();
    float width() const;
    float height() const;
    float clampVert(float x) const;
    float clampHorz(float y) const;

    MainWindow *owner_;
    StoragePane *storage_ = nullptr;
    Pane *headers_ = nullptr;
    Pane *message_ = nullptr;
    ViewNum focus_ = VIEW_NONE;
    bool flash_ = false;
    enum Drag { DRAG_NONE, DRAG_VERT, DRAG_HORZ } drag_ = DRAG_NONE;
    mutable std::mutex statusLock_;
    std::string status_;
};
