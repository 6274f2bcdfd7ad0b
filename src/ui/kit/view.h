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
#include <vector>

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
    Point(float px, float py) : x(px), y(py) {}
};

struct Rect {
    float left = 0, top = 0, right = -1, bottom = -1;
    Rect() = default;
    Rect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
    float width() const { return right - left; }
    float height() const { return bottom - top; }
    bool isValid() const { return left <= right && top <= bottom; }
    bool contains(Point p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
    bool intersects(const Rect &r) const {
        return isValid() && r.isValid() && left <= r.right && r.left <= right && top <= r.bottom && r.top <= bottom;
    }
    Rect offsetBy(float dx, float dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    Rect insetBy(float dx, float dy) const { return {left + dx, top + dy, right - dx, bottom - dy}; }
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
    static Font bold(float size = 11) { return Font(size, BOLD); }

    void setSize(float size);
    float size() const { return size_; }
    void setFace(Face face);
    Face getFace() const { return face_; }

    float stringWidth(std::string_view utf8) const;
    float ascent() const;
    float descent() const;
    float leading() const;
    // Cuts `utf8` to fit `width` pixels, marking the cut with an ellipsis.
    std::string truncateString(std::string_view utf8, float width, Truncate mode = Truncate::END) const;

    const QFont &qfont() const;
    // `f` with the fonts for Chinese, Japanese and Korean behind its own family.
    static QFont withFallbacks(QFont f);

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
    QWidget *widget() const { return widget_; }
    // The window the view stands in (null when it is not in one).
    ::Window *window() const;
    // Lock the owning window (true without a window, there is nothing to lock).
    bool lockLooper() const;
    void unlockLooper() const;

    // The visible part of the view in its own coordinates (scrolled views:
    // offset by the scroll position).
    Rect bounds() const;
    Point origin() const { return Point(originX_, originY_); }
    void resizeTo(float width, float height);
    void setExplicitMinSize(float width, float height);
    Point convertToScreen(Point p) const;
    Point convertFromScreen(Point p) const;

    // Asks for a repaint; safe from any thread, coalesced.
    void invalidate();
    void invalidate(const Rect &r);

    // Drawing state.
    void setHighColor(RgbColor c) { high_ = c; }
    void setHighColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { high_ = makeColor(r, g, b, a); }
    RgbColor highColor() const { return high_; }
    void setLowColor(RgbColor c) { low_ = c; }
    void setLowColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { low_ = makeColor(r, g, b, a); }
    RgbColor lowColor() const { return low_; }
    // The background the view is erased with before Draw.
    void setViewColor(RgbColor c);
    void setViewColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { setViewColor(makeColor(r, g, b, a)); }
    RgbColor viewColor() const { return view_; }
    void setFont(const Font &f);
    const Font &getFont() const { return *font_; }
    void setFontSize(float size);
    void setFace(Font::Face face);
    float stringWidth(std::string_view utf8) const { return font_->stringWidth(utf8); }
    // Ascent, descent and leading of the current font.
    void getFontHeight(float *ascent, float *descent, float *leading) const;

    // Drawing, in view coordinates.
    void movePenTo(Point p) { pen_ = p; }
    Point penLocation() const { return pen_; }
    // Draws at the pen (baseline) and moves the pen past the text.
    void drawString(std::string_view utf8);
    void drawString(std::string_view utf8, Point baseline);
    void fillRect(const Rect &r, Source s = HIGH);
    void strokeRect(const Rect &r, Source s = HIGH);
    void strokeLine(Point a, Point b, Source s = HIGH);
    // A dotted line (every other pixel) in the high colour.
    void strokeDottedLine(Point a, Point b);
    // A bevelled frame: light top and left, dark bottom and right when raised.
    void drawBevel(const Rect &r, bool raised = true);
    // Draws an image with its alpha blended over what is there.
    void drawImage(const QImage &image, Point topLeft);
    void drawImage(const QPixmap &pixmap, Point topLeft);
    // Clipping: limits drawing to `r` (intersected with any earlier limit)
    // until the matching PopState.
    void constrainClipping(const Rect &r);
    // Saves and restores colours, font, pen and clipping.
    void pushState();
    void popState();
    // The painter while Draw runs, else null.
    QPainter *Painter() const { return painter_; }
    bool isPrinting() const { return painter_ != nullptr; }

    // Input and focus.
    void makeFocusNow(bool focus = true);
    bool isFocus() const;
    void setViewCursor(Cursor c);
    // Modifiers and buttons held now (GUI thread).
    static uint32_t modifiers();
    static uint32_t buttons();

    // Drag and drop. A drag carries a Message; the image is drawn under the
    // pointer at `offset` from its top left. A drag of 'DATA' with "refs"
    // (paths) also offers the files to other programs. Start drags from
    // MouseMoved once the pointer moved: a drag takes the button's release, so
    // one started on the press leaves no click. The drag begins after the
    // calling hook returns, without the window lock. Dropped messages carry
    // "_drop_point_" (screen x, then y, as doubles) and "buttons"; files from
    // other programs arrive as 'DATA' with one "refs" string per path. While a
    // drag passes over a view, MouseMoved gets its message (also on leaving).
    void dragMessage(const Message &m, const QPixmap &image, Point offset);
    void dragMessage(const Message &m, const Rect &outline);
    void setAcceptDrops(bool accept);

    // What assistive technology is told about a drawn view (accessible.cpp):
    // the view is one element named by its widget's accessible name, and its
    // parts are its children. Both are asked for with the window locked.
    enum class AccessibleRole { PANE, TEXT, BUTTON, COLUMN_HEADER, STATUS, SPLITTER, PROGRESS };
    struct AccessiblePart {
        AccessibleRole role = AccessibleRole::TEXT;
        std::string name, description;
        Rect frame; // view coordinates
        bool pressable = false;
        bool pressed = false;
    };
    virtual AccessibleRole accessibleRole() const { return AccessibleRole::PANE; }
    virtual std::vector<AccessiblePart> accessibleParts() const { return {}; }
    // What the view shows as a value (a progress bar's percentage), or empty.
    virtual std::string accessibleValue() const { return {}; }
    // Part `index` pressed through assistive technology (as a click would).
    virtual void accessiblePress(size_t index) { (void)index; }

protected:
    // Hooks, called on the GUI thread with the owning window locked.
    virtual void draw(Rect updateRect) { (void)updateRect; }
    virtual void mouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks);
    virtual void mouseUp(Point where, uint32_t buttons, uint32_t modifiers);
    // `drag` is the Message being dragged over the view, or null.
    virtual void mouseMoved(Point where, uint32_t transit, const Message *drag);
    virtual void mouseWheel(float dx, float dy) { (void)dx, (void)dy; }
    // False leaves the key to the widget's parent.
    virtual bool keyDown(const char *bytes, int32_t count, uint32_t modifiers);
    virtual void messageDropped(Message *m, Point where) { (void)m, (void)where; }
    // The menu key (or Shift+F10): the view's context menu, at its current item.
    virtual void menuKey() {}
    virtual void frameResized(float width, float height) { (void)width, (void)height; }
    virtual void makeFocus(bool focused) { (void)focused; }
    virtual void windowActivated(bool active) { (void)active; }
    virtual void attachedToWindow() {}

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
        mouseDown(where, buttons, modifiers, clicks);
    }
    void kitMouseUp(Point where, uint32_t buttons, uint32_t modifiers) { mouseUp(where, buttons, modifiers); }
    void kitMouseMoved(Point where, uint32_t transit, const Message *drag) { mouseMoved(where, transit, drag); }
    void kitMouseWheel(float dx, float dy) { mouseWheel(dx, dy); }
    bool kitKeyDown(const char *bytes, int32_t count, uint32_t modifiers) { return keyDown(bytes, count, modifiers); }
    void kitDropped(Message *m, Point where) { messageDropped(m, where); }
    void kitResized(float w, float h) { frameResized(w, h); }
    void kitFocus(bool f) { makeFocus(f); }
    void kitMenuKey() { menuKey(); }
    void kitActivated(bool a) { windowActivated(a); }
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
