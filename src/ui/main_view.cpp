/*
 * Splits the view into three panes and a status line. No rectangle is stored: the splitter
 * settings and the view's size give the splitter positions, these give the pane rectangles, and
 * layout, drawing and mouse hits all work from them. Dragging a splitter writes its setting and
 * lays the panes out again. A focus change starts a flash that a delayed message to the window
 * ends. The status text has its own lock, since other threads set it.
 */
#include "ui/main_view.h"

#include <QWidget>

#include <algorithm>

#include "settings/schema.h"
#include "ui/color_bank.h"
#include "ui/main_window.h"
#include "ui/pane.h"
#include "ui/slots.h"
#include "ui/storage_pane.h"

namespace {
constexpr float pad = 3; // between the panes' borders and the view's edges
// How long the border of a pane that took the focus shows the highlight colour.
constexpr long long flashTime = 250000;

// Rect edges are inclusive, so a size is the difference plus one: 0 to 199 is 200 wide. Edges that
// cross in a tiny window give an empty rectangle, not a negative size.
QRect qrect(const Rect &r) {
    return QRect(int(r.left), int(r.top), std::max(0, int(r.right - r.left + 1)),
                 std::max(0, int(r.bottom - r.top + 1)));
}

// Clamped before the cast: 20 with a delta of -70 becomes 0, where uint8_t alone would wrap to
// 206.
RgbColor shade(RgbColor c, int delta) {
    auto f = [&](uint8_t v) { return uint8_t(std::clamp(int(v) + delta, 0, 255)); };
    return makeColor(f(c.red), f(c.green), f(c.blue), c.alpha);
}
} // namespace

MainView::MainView(MainWindow *owner) : owner_(owner) {
    setViewColor(ColorBank::instance().get(ColorBank::WINDOW_BACKGROUND));
    setFont(Font::Plain(11));
    widget()->setMinimumSize(int(MainWindow::widthMin) - 20, int(MainWindow::heightMin) - 60);
    storage_ = new StoragePane(Rect(0, 0, 199, 299), "Storage");
    headers_ = headersPaneCreate(owner);
    message_ = messagePaneCreate(owner);
    for (View *v : {static_cast<View *>(storage_), headers_ ? headers_->paneView() : nullptr,
                    message_ ? message_->paneView() : nullptr})
        if (v) v->widget()->setParent(widget());
    layoutPanes();
}

MainView::~MainView() {
    // The panes first, while the window still stands around them.
    delete message_;
    // Cleared at once, because layoutPanes and focusSet tell a pane that is gone by its null
    // pointer.
    message_ = nullptr;
    delete headers_;
    headers_ = nullptr;
    delete storage_;
    storage_ = nullptr;
}

float MainView::width() const { return bounds().width() + 1; }
float MainView::height() const { return bounds().height() + 1; }

// With a width of 800 the splitter stays between 123 and 553. At 300 the upper limit is 53, below
// the lower one, and it wins because min is applied last; the outer max then keeps the result from
// going under 6.
float MainView::clampVert(float x) const {
    float lo = pad + minStorage, hi = width() - pad - 1 - minRight - pad;
    // Too narrow for both: the right-hand panes keep what they need first.
    return std::max(pad * 2, std::min(std::max(x, lo), hi));
}

float MainView::clampHorz(float y) const {
    float lo = pad + minHeaders, hi = height() - statusHeight - pad - minMessage - pad;
    return std::max(pad * 2, std::min(std::max(y, lo), hi));
}

// A splitter never moved (0) follows the window: the storage tree a fifth of
// the width, the header list and the message view half the height each.
float MainView::splitVert() const {
    // A width of 800 gives 160, raised to 180; 1200 gives 240. The limits are applied on reading
    // and the setting is left alone, so a splitter pushed aside by a small window returns when the
    // window grows.
    float x = windowSplitterV > 0 ? float(windowSplitterV) : std::clamp(std::round(width() * 0.2f), 180.0f, 260.0f);
    return clampVert(x);
}

float MainView::splitHorz() const {
    float y = windowSplitterH > 0 ? float(windowSplitterH) : std::round((height() - statusHeight) / 2);
    return clampHorz(y);
}

Rect MainView::rectStorage() const { return Rect(pad, pad, splitVert() - pad, height() - statusHeight - pad); }

Rect MainView::rectHeaders() const { return Rect(splitVert() + pad, pad, width() - 1 - pad, splitHorz() - pad); }

Rect MainView::rectMessage() const {
    return Rect(splitVert() + pad, splitHorz() + pad, width() - 1 - pad, height() - statusHeight - pad);
}

Rect MainView::rectStatus() const { return Rect(0, height() - statusHeight, width() - 1, height() - 1); }

// One unit outside the pane, because the child widget covers all that is drawn inside its own
// rectangle.
Rect MainView::rectBorder(const Rect &pane) { return pane.insetBy(-1, -1); }

void MainView::layoutPanes() {
    if (storage_) storage_->widget()->setGeometry(qrect(rectStorage()));
    if (headers_) headers_->paneView()->widget()->setGeometry(qrect(rectHeaders()));
    if (message_) message_->paneView()->widget()->setGeometry(qrect(rectMessage()));
}

void MainView::frameResized(float, float) {
    layoutPanes();
    invalidate();
}

void MainView::splitVertMove(float x) {
    // The clamp gives at least 6, so a drag to the very edge doesn't store the 0 that stands for a
    // splitter never moved.
    windowSplitterV = int16_t(clampVert(x));
    layoutPanes();
    invalidate();
}

void MainView::splitHorzMove(float y) {
    windowSplitterH = int16_t(clampHorz(y));
    layoutPanes();
    invalidate();
}

void MainView::status(const char *text) {
    {
        std::lock_guard<std::mutex> g(statusLock_);
        status_ = text ? text : "";
    }
    // Called with the lock released: drawing reads the text through statusText, which takes the
    // same lock.
    invalidate();
}

std::string MainView::statusText() const {
    std::lock_guard<std::mutex> g(statusLock_);
    return status_;
}

void MainView::focusChange(ViewNum view) {
    if (view < VIEW_STORAGE || view > VIEW_MESSAGE || view == focus_) return;
    focus_ = view;
    windowInputFocus = uint32_t(view);
    flash_ = true;
    invalidate();
    // A message still pending from the last change would end this flash early: with a delay of
    // 250000, a change at 200000 would lose its flash at 250000 instead of 450000.
    owner_->msgCancel(Command::FocusFlashEnd);
    owner_->msgSend(Command::FocusFlashEnd, flashTime);
}

void MainView::focusFlashEnd() {
    if (!flash_) return;
    flash_ = false;
    invalidate();
}

// When Qt does send a focus event and the pane has reported it, the focusChange at the end finds
// the same view and returns, so the flash starts only once.
void MainView::focusSet(ViewNum view) {
    switch (view) {
    case VIEW_STORAGE:
        if (storage_) storage_->list()->makeFocusNow(true);
        break;
    case VIEW_HEADERS:
        if (headers_) headers_->paneFocus();
        break;
    default:
        if (message_) message_->paneFocus();
        break;
    }
    // Offscreen or without an active window Qt sends no focus event.
    focusChange(view == VIEW_STORAGE || view == VIEW_HEADERS ? view : VIEW_MESSAGE);
}

// Panes count from 1 to 3, so the step is taken from zero and shifted back: forward from 3 gives
// (2 + 1) % 3 + 1 = 1. Backward adds 2 instead of taking 1 away, which keeps the remainder from
// going negative: from 1 it gives 3.
void MainView::focusCycle(bool forward) {
    int at = focus_ >= VIEW_STORAGE && focus_ <= VIEW_MESSAGE ? int(focus_) : int(VIEW_STORAGE);
    // The focus may have left the panes (the filter box): the cycle goes on from the pane it was in.
    int next = (at - 1 + (forward ? 1 : 2)) % 3 + 1;
    focusSet(ViewNum(next));
}

void MainView::draw(Rect) {
    RgbColor back = viewColor();
    RgbColor edge = shade(back, -70);
    // In the order of ViewNum, so that index i is the view i + 1.
    const Rect panes[3] = {rectStorage(), rectHeaders(), rectMessage()};
    // The pane with the focus keeps its border in the highlight colour, so the
    // focus stays visible; taking the focus flashes the border wider.
    for (int i = 0; i < 3; ++i) {
        bool focused = focus_ == ViewNum(i + 1);
        setHighColor(focused ? ColorBank::instance().get(ColorBank::VIEW_HIGHLIGHT) : edge);
        strokeRect(rectBorder(panes[i]));
        if (focused && flash_) strokeRect(rectBorder(panes[i]).insetBy(-1, -1));
    }
    // Grips in the middle of each splitter.
    setHighColor(shade(back, -55));
    float sv = splitVert(), sh = splitHorz();
    // The middle of the pane area: a height of 600 gives 291, with dots at 287, 291 and 295.
    float midY = (pad + height() - statusHeight - pad) / 2;
    for (int i = -1; i <= 1; ++i) fillRect(Rect(sv - 0.5f, midY + i * 4 - 0.5f, sv + 0.5f, midY + i * 4 + 0.5f));
    float midX = (sv + pad + width() - 1 - pad) / 2;
    for (int i = -1; i <= 1; ++i) fillRect(Rect(midX + i * 4 - 0.5f, sh - 0.5f, midX + i * 4 + 0.5f, sh + 0.5f));

    Rect s = rectStatus();
    setHighColor(shade(back, -12));
    fillRect(s);
    setHighColor(shade(back, -60));
    strokeLine(Point(s.left, s.top), Point(s.right, s.top));
    setHighColor(shade(back, 40));
    strokeLine(Point(s.left, s.top + 1), Point(s.right, s.top + 1));
    // A copy, so another thread may replace the text while this one is measured and drawn.
    std::string text = statusText();
    if (!text.empty()) {
        setHighColor(ColorBank::instance().text(ColorBank::WINDOW_BACKGROUND));
        float ascent, descent, leading;
        getFontHeight(&ascent, &descent, &leading);
        // Centres ascent plus descent in the line. With 10 and 3 in a height of 17, 2 units stay
        // free below, and the baseline lies 5 above the bottom.
        float baseline = s.bottom - std::floor((s.height() - ascent - descent) / 2) - descent;
        drawString(getFont().truncateString(text, s.width() - 12), Point(s.left + 6, baseline));
    }
}

void MainView::mouseDown(Point where, uint32_t buttons, uint32_t, int) {
    if (!(buttons & BUTTON_PRIMARY)) return;
    float sv = splitVert(), sh = splitHorz();
    // The vertical splitter is tested first and the horizontal one starts beyond its grab range,
    // so a press where they meet moves the vertical one. mouseMoved repeats these tests for the
    // cursor; change both together.
    if (where.y < height() - statusHeight && std::abs(where.x - sv) <= grab) drag_ = DRAG_VERT;
    else if (where.x > sv + grab && where.y < height() - statusHeight && std::abs(where.y - sh) <= grab)
        drag_ = DRAG_HORZ;
    else drag_ = DRAG_NONE;
}

void MainView::mouseUp(Point, uint32_t, uint32_t) { drag_ = DRAG_NONE; }

void MainView::mouseMoved(Point where, uint32_t transit, const Message *drag) {
    if (drag) return;
    // A drag in progress comes before the exit test, so it goes on when the pointer leaves the
    // view.
    if (drag_ == DRAG_VERT) {
        splitVertMove(where.x);
        return;
    }
    if (drag_ == DRAG_HORZ) {
        splitHorzMove(where.y);
        return;
    }
    if (transit == TRANSIT_EXITED) {
        setViewCursor(CURSOR_ARROW);
        return;
    }
    float sv = splitVert(), sh = splitHorz();
    if (where.y < height() - statusHeight && std::abs(where.x - sv) <= grab) setViewCursor(CURSOR_RESIZE_HORIZONTAL);
    else if (where.x > sv + grab && where.y < height() - statusHeight && std::abs(where.y - sh) <= grab)
        setViewCursor(CURSOR_RESIZE_VERTICAL);
    else setViewCursor(CURSOR_ARROW);
}
