#include "ui/main_view.h"

#include <QWidget>

#include <algorithm>

#include "settings/schema.h"
#include "ui/main_window.h"
#include "ui/color_bank.h"
#include "ui/pane.h"
#include "ui/slots.h"
#include "ui/storage_pane.h"

namespace {
constexpr float pad = 3; // between the panes' borders and the view's edges

QRect qrect(const Rect &r) {
    return QRect(int(r.left), int(r.top), std::max(0, int(r.right - r.left + 1)), std::max(0, int(r.bottom - r.top + 1)));
}

RgbColor shade(RgbColor c, int delta) {
    auto f = [&](uint8_t v) { return uint8_t(std::clamp(int(v) + delta, 0, 255)); };
    return makeColor(f(c.red), f(c.green), f(c.blue), c.alpha);
}
} // namespace

MainView::MainView(MainWindow *owner) : owner_(owner) {
    SetViewColor(ColorBank::instance().get(ColorBank::WINDOW_BACKGROUND));
    SetFont(Font::Plain(11));
    Widget()->setMinimumSize(int(MainWindow::widthMin) - 20, int(MainWindow::heightMin) - 60);
    storage_ = new StoragePane(Rect(0, 0, 199, 299), "Storage");
    headers_ = headersPaneCreate(owner);
    message_ = messagePaneCreate(owner);
    for (View *v : {static_cast<View *>(storage_), headers_ ? headers_->PaneView() : nullptr,
                    message_ ? message_->PaneView() : nullptr})
        if (v) v->Widget()->setParent(Widget());
    layoutPanes();
}

MainView::~MainView() {
    // The panes first, while the window still stands around them.
    delete message_;
    message_ = nullptr;
    delete headers_;
    headers_ = nullptr;
    delete storage_;
    storage_ = nullptr;
}

float MainView::width() const { return Bounds().Width() + 1; }
float MainView::height() const { return Bounds().Height() + 1; }

float MainView::clampVert(float x) const {
    float lo = pad + minPane, hi = width() - pad - 1 - minPane - pad;
    return std::max(pad * 2, std::min(std::max(x, lo), hi));
}

float MainView::clampHorz(float y) const {
    float lo = pad + 20, hi = height() - statusHeight - pad - minPane - pad;
    return std::max(pad * 2, std::min(std::max(y, lo), hi));
}

float MainView::splitVert() const { return clampVert(windowSplitterV); }
float MainView::splitHorz() const { return clampHorz(windowSplitterH); }

Rect MainView::rectStorage() const {
    return Rect(pad, pad, splitVert() - pad, height() - statusHeight - pad);
}

Rect MainView::rectHeaders() const {
    return Rect(splitVert() + pad, pad, width() - 1 - pad, splitHorz() - pad);
}

Rect MainView::rectMessage() const {
    return Rect(splitVert() + pad, splitHorz() + pad, width() - 1 - pad, height() - statusHeight - pad);
}

Rect MainView::rectStatus() const { return Rect(0, height() - statusHeight, width() - 1, height() - 1); }

Rect MainView::rectBorder(const Rect &pane) { return pane.InsetBy(-1, -1); }

void MainView::layoutPanes() {
    if (storage_) storage_->Widget()->setGeometry(qrect(rectStorage()));
    if (headers_) headers_->PaneView()->Widget()->setGeometry(qrect(rectHeaders()));
    if (message_) message_->PaneView()->Widget()->setGeometry(qrect(rectMessage()));
}

void MainView::FrameResized(float, float) {
    layoutPanes();
    Invalidate();
}

void MainView::splitVertMove(float x) {
    windowSplitterV = int16_t(clampVert(x));
    layoutPanes();
    Invalidate();
}

void MainView::splitHorzMove(float y) {
    windowSplitterH = int16_t(clampHorz(y));
    layoutPanes();
    Invalidate();
}

void MainView::status(const char *text) {
    {
        std::lock_guard<std::mutex> g(statusLock_);
        status_ = text ? text : "";
    }
    Invalidate();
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
    Invalidate();
    owner_->msgCancel(fourcc("vflf"));
    owner_->msgSend(fourcc("vflf"), 250000);
}

void MainView::focusFlashEnd() {
    if (!flash_) return;
    flash_ = false;
    Invalidate();
}

void MainView::focusSet(ViewNum view) {
    switch (view) {
    case VIEW_STORAGE:
        if (storage_) storage_->list()->MakeFocusNow(true);
        break;
    case VIEW_HEADERS:
        if (headers_) headers_->PaneFocus();
        break;
    default:
        if (message_) message_->PaneFocus();
        break;
    }
    // Offscreen or without an active window Qt sends no focus event.
    focusChange(view == VIEW_STORAGE || view == VIEW_HEADERS ? view : VIEW_MESSAGE);
}

void MainView::Draw(Rect) {
    RgbColor back = ViewColor();
    RgbColor edge = shade(back, -70);
    const Rect panes[3] = {rectStorage(), rectHeaders(), rectMessage()};
    for (int i = 0; i < 3; ++i) {
        bool lit = flash_ && focus_ == ViewNum(i + 1);
        SetHighColor(lit ? ColorBank::instance().get(ColorBank::VIEW_HIGHLIGHT) : edge);
        StrokeRect(rectBorder(panes[i]));
        if (lit) StrokeRect(rectBorder(panes[i]).InsetBy(-1, -1));
    }
    // Grips in the middle of each splitter.
    SetHighColor(shade(back, -55));
    float sv = splitVert(), sh = splitHorz();
    float midY = (pad + height() - statusHeight - pad) / 2;
    for (int i = -1; i <= 1; ++i) FillRect(Rect(sv - 0.5f, midY + i * 4 - 0.5f, sv + 0.5f, midY + i * 4 + 0.5f));
    float midX = (sv + pad + width() - 1 - pad) / 2;
    for (int i = -1; i <= 1; ++i) FillRect(Rect(midX + i * 4 - 0.5f, sh - 0.5f, midX + i * 4 + 0.5f, sh + 0.5f));

    Rect s = rectStatus();
    SetHighColor(shade(back, -12));
    FillRect(s);
    SetHighColor(shade(back, -60));
    StrokeLine(Point(s.left, s.top), Point(s.right, s.top));
    SetHighColor(shade(back, 40));
    StrokeLine(Point(s.left, s.top + 1), Point(s.right, s.top + 1));
    std::string text = statusText();
    if (!text.empty()) {
        SetHighColor(makeColor(24, 24, 24));
        float ascent, descent, leading;
        GetFontHeight(&ascent, &descent, &leading);
        float baseline = s.bottom - std::floor((s.Height() - ascent - descent) / 2) - descent;
        DrawString(GetFont().TruncateString(text, s.Width() - 12), Point(s.left + 6, baseline));
    }
}

void MainView::MouseDown(Point where, uint32_t buttons, uint32_t, int) {
    if (!(buttons & BUTTON_PRIMARY)) return;
    float sv = splitVert(), sh = splitHorz();
    if (where.y < height() - statusHeight && std::abs(where.x - sv) <= grab)
        drag_ = DRAG_VERT;
    else if (where.x > sv + grab && where.y < height() - statusHeight && std::abs(where.y - sh) <= grab)
        drag_ = DRAG_HORZ;
    else
        drag_ = DRAG_NONE;
}

void MainView::MouseUp(Point, uint32_t, uint32_t) { drag_ = DRAG_NONE; }

void MainView::MouseMoved(Point where, uint32_t transit, const Message *drag) {
    if (drag) return;
    if (drag_ == DRAG_VERT) {
        splitVertMove(where.x);
        return;
    }
    if (drag_ == DRAG_HORZ) {
        splitHorzMove(where.y);
        return;
    }
    if (transit == TRANSIT_EXITED) {
        SetViewCursor(CURSOR_ARROW);
        return;
    }
    float sv = splitVert(), sh = splitHorz();
    if (where.y < height() - statusHeight && std::abs(where.x - sv) <= grab)
        SetViewCursor(CURSOR_RESIZE_HORIZONTAL);
    else if (where.x > sv + grab && where.y < height() - statusHeight && std::abs(where.y - sh) <= grab)
        SetViewCursor(CURSOR_RESIZE_VERTICAL);
    else
        SetViewCursor(CURSOR_ARROW);
}
