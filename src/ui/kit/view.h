// The program's own interface toolkit, on Qt Widgets: the drawing surface and
// custom-drawn view every list, bar and pane draws through. May use Qt, the
// platform layer and base; nothing of the program's own logic.
//
// Coordinates are logical pixels. A Rect is inclusive, as rows are described:
// a row 16 pixels high at y 0 spans top 0 to bottom 15.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class Message;
class QWidget;
class QPainter;
class QFont;
class QImage;
class QPixmap;
class Window;

struct RgbColor {
    uint8_t red, green, blue, alpha;
};
inline bool operator==(const RgbColor &a, const RgbColor &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}
inline constexpr RgbColor makeColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { return {r, g, b, a}; }

struct Point {
    float x = 0, y = 0;
    Point() = default;
    Point(float x, float y) : x(x), y(y) {}
};

struct Rect {
    float left = 0, top = 0, right = -1, bottom = -1;
    Rect() = default;
    Rect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
    float Width() const { return right - left; }
    float Height() const { return bottom - top; }
    bool IsValid() const { return left <= right && top <= bottom; }
    bool Contains(Point p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
    bool Intersects(const Rect &r) const {
        return IsValid() && r.IsValid() && left <= r.right && r.left <= right && top <= r.bottom && r.top <= bottom;
    }
    Rect OffsetBy(float dx, float dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    Rect InsetBy(float dx, float dy) const { return {left + dx, top + dy, right - dx, bottom - dy}; }
};

// Key bytes as a view's KeyDown receives them: text keys as their UTF-8 bytes,
// the keys without text as these control characters.
enum : char {
    KEY_HOME = 0x01,
    KEY_END = 0x04,
    KEY_BACKSPACE = 0x08,
    KEY_TAB = 0x09,
    KEY_ENTER = 0x0a,
    KEY_PAGE_UP = 0x0b,
    KEY_PAGE_DOWN = 0x0c,
    KEY_FUNCTION = 0x10,
    KEY_ESCAPE = 0x1b,
    KEY_LEFT_ARROW = 0x1c,
    KEY_RIGHT_ARROW = 0x1d,
    KEY_UP_ARROW = 0x1e,
    KEY_DOWN_ARROW = 0x1f,
    KEY_SPACE = 0x20,
    KEY_DELETE = 0x7f,
};

// Modifier keys and mouse buttons.
enum : uint32_t { MOD_SHIFT = 1, MOD_CONTROL = 2, MOD_OPTION = 4, MOD_COMMAND = MOD_CONTROL };
enum : uint32_t { BUTTON_PRIMARY = 1, BUTTON_SECONDARY = 2, BUTTON_TERTIARY = 4 };
// Transit of MouseMoved.
enum : uint32_t { TRANSIT_ENTERED = 0, TRANSIT_INSIDE = 1, TRANSIT_EXITED = 2 };

enum class Truncate { END, MIDDLE, BEGINNING };

// A font: family, pixel size, face. Usable from any thread (metrics only).
class Font {
public:
    enum Face { REGULAR = 0, BOLD = 1 };
    // The plain interface font at `size` pixels.
    explicit Font(float size = 11, Face face = REGULAR);
    Font(const char *family, float size, Face face);
    Font(const Font &);
    Font &operator=(const Font &);
    ~Font();

    static Font Plain(float size = 11) { return Font(size, REGULAR); }
    static Font Bold(float size = 11) { return Font(size, BOLD); }

    void SetSize(float size);
    float Size() const { return size_; }
    void SetFace(Face face);
    Face GetFace() const { return face_; }

    float StringWidth(std::string_view utf8) const;
    float Ascent() const;
    float Descent() const;
    float Leading() const;
    // Cuts `utf8` to fit `width` pixels, marking the cut with an ellipsis.
    std::string TruncateString(std::string_view utf8, float width, Truncate mode = Truncate::END) const;

    const QFont &qfont() const;

private:
    void rebuild();
    float size_;
    Face face_;
    std::string family_;
    std::unique_ptr<QFont> font_;
    mutable float ascent_ = -1, descent_ = 0, leading_ = 0;
};

// A custom-drawn view. The drawing calls work while Draw runs (they paint onto
// the widget through QPainter) and are ignored otherwise; the state (colours,
// font) may be set at any time. The view object and its widget live and die
// together: deleting either deletes both. Build views on the GUI thread; from
// other threads only Invalidate and the state setters may be called, with the
// owning window locked.
class View {
public:
    enum Source { HIGH, LOW };
    enum Cursor { CURSOR_ARROW, CURSOR_HAND, CURSOR_RESIZE_HORIZONTAL, CURSOR_RESIZE_VERTICAL };

    View();
    virtual ~View();
    View(const View &) = delete;
    View &operator=(const View &) = delete;

    // The widget to put into a layout.
    QWidget *Widget() const { return widget_; }
    // The window the view stands in (null when it is not in one).
    ::Window *Window() const;
    // Lock the owning window (true without a window, there is nothing to lock).
    bool LockLooper() const;
    void UnlockLooper() const;

    // The visible part of the view in its own coordinates (scrolled views:
    // offset by the scroll position).
    Rect Bounds() const;
    Point Origin() const { return Point(originX_, originY_); }
    void ResizeTo(float width, float height);
    void SetExplicitMinSize(float width, float height);
    Point ConvertToScreen(Point p) const;
    Point ConvertFromScreen(Point p) const;

    // Asks for a repaint; safe from any thread, coalesced.
    void Invalidate();
    void Invalidate(const Rect &r);

    // Drawing state.
    void SetHighColor(RgbColor c) { high_ = c; }
    void SetHighColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { high_ = makeColor(r, g, b, a); }
    RgbColor HighColor() const { return high_; }
    void SetLowColor(RgbColor c) { low_ = c; }
    void SetLowColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { low_ = makeColor(r, g, b, a); }
    RgbColor LowColor() const { return low_; }
    // The background the view is erased with before Draw.
    void SetViewColor(RgbColor c);
    void SetViewColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { SetViewColor(makeColor(r, g, b, a)); }
    RgbColor ViewColor() const { return view_; }
    void SetFont(const Font &f);
    const Font &GetFont() const { return *font_; }
    void SetFontSize(float size);
    void SetFace(Font::Face face);
    float StringWidth(std::string_view utf8) const { return font_->StringWidth(utf8); }
    // Ascent, descent and leading of the current font.
    void GetFontHeight(float *ascent, float *descent, float *leading) const;

    // Drawing, in view coordinates.
    void MovePenTo(Point p) { pen_ = p; }
    Point PenLocation() const { return pen_; }
    // Draws at the pen (baseline) and moves the pen past the text.
    void DrawString(std::string_view utf8);
    void DrawString(std::string_view utf8, Point baseline);
    void FillRect(const Rect &r, Source s = HIGH);
    void StrokeRect(const Rect &r, Source s = HIGH);
    void StrokeLine(Point a, Point b, Source s = HIGH);
    // A dotted line (every other pixel) in the high colour.
    void StrokeDottedLine(Point a, Point b);
    // A bevelled frame: light top and left, dark bottom and right when raised.
    void DrawBevel(const Rect &r, bool raised = true);
    // Draws an image with its alpha blended over what is there.
    void DrawImage(const QImage &image, Point topLeft);
    void DrawImage(const QPixmap &pixmap, Point topLeft);
    // Clipping: limits drawing to `r` (intersected with any earlier limit)
    // until the matching PopState.
    void ConstrainClipping(const Rect &r);
    // Saves and restores colours, font, pen and clipping.
    void PushState();
    void PopState();
    // The painter while Draw runs, else null.
    QPainter *Painter() const { return painter_; }
    bool IsPrinting() const { return painter_ != nullptr; }

    // Input and focus.
    void MakeFocusNow(bool focus = true);
    bool IsFocus() const;
    void SetViewCursor(Cursor c);
    // Modifiers and buttons held now (GUI thread).
    static uint32_t Modifiers();
    static uint32_t Buttons();

    // Drag and drop. A drag carries a Message; the image is drawn under the
    // pointer at `offset` from its top left. A drag of 'DATA' with "refs"
    // (paths) also offers the files to other programs. Start drags from
    // MouseMoved once the pointer moved: a drag takes the button's release, so
    // one started on the press leaves no click. The drag begins after the
    // calling hook returns, without the window lock. Dropped messages carry
    // "_drop_point_" (screen x, then y, as doubles) and "buttons"; files from
    // other programs arrive as 'DATA' with one "refs" string per path. While a
    // drag passes over a view, MouseMoved gets its message (also on leaving).
    void DragMessage(const Message &m, const QPixmap &image, Point offset);
    void DragMessage(const Message &m, const Rect &outline);
    void SetAcceptDrops(bool accept);

protected:
    // Hooks, called on the GUI thread with the owning window locked.
    virtual void Draw(Rect updateRect) { (void)updateRect; }
    virtual void MouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks);
    virtual void MouseUp(Point where, uint32_t buttons, uint32_t modifiers);
    // `drag` is the Message being dragged over the view, or null.
    virtual void MouseMoved(Point where, uint32_t transit, const Message *drag);
    virtual void MouseWheel(float dx, float dy) { (void)dx, (void)dy; }
    // False leaves the key to the widget's parent.
    virtual bool KeyDown(const char *bytes, int32_t count, uint32_t modifiers);
    virtual void MessageDropped(Message *m, Point where) { (void)m, (void)where; }
    virtual void FrameResized(float width, float height) { (void)width, (void)height; }
    virtual void MakeFocus(bool focused) { (void)focused; }
    virtual void WindowActivated(bool active) { (void)active; }
    virtual void AttachedToWindow() {}

    // For views whose widget is not a plain one (the lists): `paintTarget` is
    // the widget painted on and receiving input; `outer` the one laid out.
    View(QWidget *outer, QWidget *paintTarget);
    QWidget *PaintTarget() const { return target_; }
    void setPaintTarget(QWidget *t) { target_ = t; }
    void setOrigin(float x, float y) {
        originX_ = x;
        originY_ = y;
    }
    void setWindowFromWidget() const;
    // The repaint that Invalidate queues; lists refresh their layout first.
    virtual void refreshBeforePaint() {}

public:
    // Entry points from the widgets (internal).
    void kitPaint(QPainter *p, const Rect &update);
    void kitPaintLockFailed();
    void kitWidgetGone();
    void kitMouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks) {
        MouseDown(where, buttons, modifiers, clicks);
    }
    void kitMouseUp(Point where, uint32_t buttons, uint32_t modifiers) { MouseUp(where, buttons, modifiers); }
    void kitMouseMoved(Point where, uint32_t transit, const Message *drag) { MouseMoved(where, transit, drag); }
    void kitMouseWheel(float dx, float dy) { MouseWheel(dx, dy); }
    bool kitKeyDown(const char *bytes, int32_t count, uint32_t modifiers) { return KeyDown(bytes, count, modifiers); }
    void kitDropped(Message *m, Point where) { MessageDropped(m, where); }
    void kitResized(float w, float h) { FrameResized(w, h); }
    void kitFocus(bool f) { MakeFocus(f); }
    void kitActivated(bool a) { WindowActivated(a); }
    void kitAttached();

private:
    void init();
    void requestRepaint();

    QWidget *widget_ = nullptr;
    QWidget *target_ = nullptr;
    QPainter *painter_ = nullptr;
    mutable std::atomic<::Window *> window_{nullptr};
    std::atomic<bool> repaintQueued_{false};
    RgbColor high_{0, 0, 0, 255};
    RgbColor low_{255, 255, 255, 255};
    RgbColor view_{255, 255, 255, 255};
    std::unique_ptr<Font> font_;
    Point pen_;
    float originX_ = 0, originY_ = 0;
    struct State;
    std::unique_ptr<State> saved_;
};
