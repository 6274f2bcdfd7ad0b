/*
 * Connects views to Qt widgets: fonts, coordinates, drawing, input and drag and drop. A Qt event
 * reaches ViewWidget, whose bridge takes the window lock for a limited time, translates the event
 * into the view's own terms and calls the view's hooks. A paint goes the same way and lends the
 * view a painter for the length of the call, so drawing methods do nothing at other times. Repaint
 * requests are queued and merged before they reach Qt. View and widget point at each other, and
 * whichever is destroyed first detaches itself before the other is deleted.
 */
#include "ui/kit/view.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QUrl>
#include <QWheelEvent>

#include <vector>

#include "ui/kit/gui_queue.h"
#include "ui/kit/view_widget.h"
#include "ui/kit/window.h"

namespace {
QColor qc(RgbColor c) { return QColor(c.red, c.green, c.blue, c.alpha); }

// How long painting and input wait for the window lock before they give up and
// try again: a worker holding the lock may itself be waiting on the GUI thread.
constexpr int64_t paintLockWait = 50000;
// Ten times the paint wait: a failed paint is asked for again, but an input event whose wait runs
// out is not delivered later.
constexpr int64_t inputLockWait = 500000;
} // namespace

// ---------------------------------------------------------------- Font

Font::Font(float size, Face face) : size_(size), face_(face) { rebuild(); }

Font::Font(const char *family, float size, Face face) : size_(size), face_(face), family_(family ? family : "") {
    rebuild();
}

// The QFont sits in a unique_ptr and cannot be copied along, so the copy builds its own from the
// same values.
Font::Font(const Font &o) : size_(o.size_), face_(o.face_), family_(o.family_) { rebuild(); }

Font &Font::operator=(const Font &o) {
    if (this != &o) {
        size_ = o.size_;
        face_ = o.face_;
        family_ = o.family_;
        rebuild();
    }
    return *this;
}

Font::~Font() = default;

// Has to run after every change of size, face or family, as the QFont and the cached metrics
// depend on them.
void Font::rebuild() {
    QFont f = family_.empty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont)
                              : QFont(QString::fromStdString(family_));
    // Rounds to whole pixels: 12.4 gives 12 and 12.5 gives 13. Sizes below 1 become 1, since Qt
    // takes no pixel size of zero or less.
    f.setPixelSize(size_ < 1 ? 1 : int(size_ + 0.5f));
    f.setBold(face_ == BOLD);
    f = withFallbacks(f);
    font_ = std::make_unique<QFont>(f);
    // A negative ascent marks all three cached metrics as stale.
    ascent_ = -1;
}

QFont Font::withFallbacks(QFont f) {
    // Subjects, names and bodies in Chinese, Japanese and Korean need glyphs the
    // interface font may lack: these families are tried next, before the system's
    // own fallbacks (the install step brings the first).
    static const QStringList cjk = {"WenQuanYi Micro Hei", "Noto Sans CJK JP", "Noto Sans CJK SC",
                                    "Noto Sans CJK TC",    "Noto Sans CJK KR", "Droid Sans Fallback",
                                    "WenQuanYi Zen Hei"};
    // The font's own family stays first, so the others serve only for glyphs it lacks.
    f.setFamilies(QStringList{f.family()} + cjk);
    return f;
}

void Font::setSize(float size) {
    size_ = size;
    rebuild();
}

void Font::setFace(Face face) {
    if (face == face_) return;
    face_ = face;
    rebuild();
}

const QFont &Font::qfont() const { return *font_; }

float Font::stringWidth(std::string_view utf8) const {
    QFontMetricsF m(*font_);
    return float(m.horizontalAdvance(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))));
}

// Fills ascent, descent and leading together on the first request after a rebuild.
float Font::ascent() const {
    if (ascent_ < 0) {
        QFontMetricsF m(*font_);
        descent_ = float(m.descent());
        leading_ = float(m.leading());
        ascent_ = float(m.ascent());
    }
    return ascent_;
}

float Font::descent() const {
    // Called for its effect of filling the cache; the result is not needed.
    ascent();
    return descent_;
}

float Font::leading() const {
    ascent();
    return leading_;
}

// Text that fits comes back unchanged. Truncate::END cuts at the right, MIDDLE in the middle and
// the remaining mode at the left.
std::string Font::truncateString(std::string_view utf8, float width, Truncate mode) const {
    QFontMetricsF m(*font_);
    QString s = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    Qt::TextElideMode em = mode == Truncate::END      ? Qt::ElideRight
                           : mode == Truncate::MIDDLE ? Qt::ElideMiddle
                                                      : Qt::ElideLeft;
    if (width <= 0) return std::string();
    return m.elidedText(s, em, width).toStdString();
}

// ---------------------------------------------------------------- View state

struct View::State {
    // What one pushState keeps. The font is held by value, so later changes to the view's font do
    // not reach it; the view colour is not part of it.
    struct One {
        RgbColor high, low;
        Font font;
        Point pen;
    };
    std::vector<One> stack;
};

View::View() {
    auto *w = new kit::ViewWidget(this);
    widget_ = w;
    target_ = w;
    init();
}

// The two may differ: sizes are set on `outer`, while painting, focus, cursor and coordinates use
// `paintTarget`.
View::View(QWidget *outer, QWidget *paintTarget) : widget_(outer), target_(paintTarget) { init(); }

void View::init() {
    // Windows find their views through this, to tell them where they stand.
    if (widget_) widget_->setProperty("kitView", QVariant::fromValue<void *>(this));
    font_ = std::make_unique<Font>();
    saved_ = std::make_unique<State>();
    // Paired with the unregisterObject call that opens the destructor.
    kit::registerObject(this);
}

View::~View() {
    kit::unregisterObject(this);
    if (widget_) {
        QWidget *w = widget_;
        // Cleared before the delete, so a call that comes back while the widget is torn down finds
        // no widget.
        widget_ = nullptr;
        target_ = nullptr;
        // The widget's own destructor must not delete this view again.
        w->setProperty("kitViewGone", true);
        // Without an owner the widget hands no more events or paints to this view. The outer
        // widget may be of another class, hence the cast.
        if (auto *vw = dynamic_cast<kit::ViewWidget *>(w)) vw->owner = nullptr;
        delete w;
    }
}

// The opposite order of destruction: the widget is already going, so the view forgets it and its
// destructor will not delete it a second time.
void View::kitWidgetGone() {
    widget_ = nullptr;
    target_ = nullptr;
}

// Reads the window from a property of the top-level widget and stores null if there is none.
void View::setWindowFromWidget() const {
    if (!target_) return;
    QWidget *top = target_->window();
    ::Window *found = nullptr;
    if (top) {
        QVariant v = top->property("kitWindow");
        if (v.isValid()) found = static_cast<::Window *>(v.value<void *>());
    }
    window_.store(found);
}

::Window *View::window() const {
    ::Window *w = window_.load();
    // The widget tree may be walked on the GUI thread only. A worker gets the stored value, which
    // is null until a lookup has succeeded.
    if (!w && kit::onGuiThread()) {
        setWindowFromWidget();
        w = window_.load();
    }
    return w;
}

bool View::lockLooper() const {
    ::Window *w = window();
    // A view outside any window needs no lock, so this reports success and unlockLooper then does
    // nothing.
    return w ? w->lock() : true;
}

void View::unlockLooper() const {
    if (::Window *w = window()) w->unlock();
}

void View::kitAttached() {
    ::Window *before = window_.load();
    setWindowFromWidget();
    // A widget may be shown many times in the same window; the hook runs only if the window
    // differs from the stored one.
    if (window_.load() != before) attachedToWindow();
}

Rect View::bounds() const {
    if (!target_) return Rect();
    // Right and bottom are the last pixels inside: a target 100 wide with origin 0 spans 0 to 99.
    // That is why the fills below add 1 to width and height.
    return Rect(originX_, originY_, originX_ + float(target_->width() - 1), originY_ + float(target_->height() - 1));
}

void View::resizeTo(float width, float height) {
    if (widget_) widget_->resize(int(width), int(height));
}

void View::setExplicitMinSize(float width, float height) {
    if (widget_) widget_->setMinimumSize(int(width), int(height));
}

Point View::convertToScreen(Point p) const {
    if (!target_) return p;
    // Takes off the scroll origin first: with originY_ 200, a point at y 230 is row 30 of the
    // widget. Fractions are cut off.
    QPoint g = target_->mapToGlobal(QPoint(int(p.x - originX_), int(p.y - originY_)));
    return Point(float(g.x()), float(g.y()));
}

Point View::convertFromScreen(Point p) const {
    if (!target_) return p;
    QPoint l = target_->mapFromGlobal(QPoint(int(p.x), int(p.y)));
    return Point(float(l.x()) + originX_, float(l.y()) + originY_);
}

void View::invalidate() { requestRepaint(); }
// The rectangle is not used; the whole target is repainted.
void View::invalidate(const Rect &) { requestRepaint(); }

void View::requestRepaint() {
    // Queued even on the GUI thread: a burst of changes costs one refresh.
    if (repaintQueued_.exchange(true)) return;
    bool queued = kit::post(this, [this] {
        // Cleared before the refresh, so a change made from here on queues another repaint instead
        // of being lost.
        repaintQueued_.store(false);
        refreshBeforePaint();
        if (target_) target_->update();
    });
    // If the flag stayed set after a refused post, no later request would be queued.
    if (!queued) repaintQueued_.store(false);
}

void View::setViewColor(RgbColor c) {
    // Rows set it while they draw: only a change may ask for another paint.
    if (view_ == c) return;
    view_ = c;
    requestRepaint();
}

// Copies into the font object the view already has. Unlike a new view colour, a new font asks for
// no repaint.
void View::setFont(const Font &f) { *font_ = f; }
void View::setFontSize(float size) { font_->setSize(size); }
void View::setFace(Font::Face face) { font_->setFace(face); }

void View::getFontHeight(float *ascent, float *descent, float *leading) const {
    if (ascent) *ascent = font_->ascent();
    if (descent) *descent = font_->descent();
    if (leading) *leading = font_->leading();
}

// ---------------------------------------------------------------- drawing

void View::kitPaint(QPainter *p, const Rect &update) {
    // The drawing methods test this pointer, so they have an effect between here and the reset
    // below.
    painter_ = p;
    // The widget is declared opaque, so Qt does not erase it and the background must be filled
    // here.
    p->fillRect(QRectF(update.left, update.top, update.width() + 1, update.height() + 1), qc(view_));
    draw(update);
    // Drops states that draw pushed without popping, so they do not carry over into the next
    // paint.
    saved_->stack.clear();
    painter_ = nullptr;
}

// Asks for another paint through the queue, and so again after each failure until the lock is
// free. The repaint flag and refreshBeforePaint are left out of it.
void View::kitPaintLockFailed() {
    kit::post(
        this,
        [this] {
            if (target_) target_->update();
        },
        20);
}

void View::drawString(std::string_view utf8) {
    drawString(utf8, pen_);
    // Successive calls continue on one line. The pen moves even outside a paint, when nothing is
    // drawn.
    pen_.x += stringWidth(utf8);
}

void View::drawString(std::string_view utf8, Point baseline) {
    if (!painter_) return;
    painter_->setFont(font_->qfont());
    painter_->setPen(qc(high_));
    painter_->drawText(QPointF(baseline.x, baseline.y), QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

void View::fillRect(const Rect &r, Source s) {
    if (!painter_ || !r.isValid()) return;
    painter_->fillRect(QRectF(r.left, r.top, r.width() + 1, r.height() + 1), qc(s == HIGH ? high_ : low_));
}

void View::strokeRect(const Rect &r, Source s) {
    if (!painter_ || !r.isValid()) return;
    QColor c = qc(s == HIGH ? high_ : low_);
    // Pixel-exact: the outermost pixels of the inclusive rectangle.
    painter_->fillRect(QRectF(r.left, r.top, r.width() + 1, 1), c);
    painter_->fillRect(QRectF(r.left, r.bottom, r.width() + 1, 1), c);
    painter_->fillRect(QRectF(r.left, r.top, 1, r.height() + 1), c);
    painter_->fillRect(QRectF(r.right, r.top, 1, r.height() + 1), c);
}

void View::strokeLine(Point a, Point b, Source s) {
    if (!painter_) return;
    if (a.x == b.x || a.y == b.y) {
        // Axis-aligned lines as pixel runs, so they land on whole pixels.
        float l = std::min(a.x, b.x), t = std::min(a.y, b.y);
        // Both ends are included: from (5, 3) to (5, 10) gives a rectangle 1 wide and 8 high.
        float r = std::max(a.x, b.x), bt = std::max(a.y, b.y);
        painter_->fillRect(QRectF(l, t, r - l + 1, bt - t + 1), qc(s == HIGH ? high_ : low_));
        return;
    }
    painter_->setPen(QPen(qc(s == HIGH ? high_ : low_), 1));
    // Half a pixel moves the ends from pixel corners to pixel centres.
    painter_->drawLine(QPointF(a.x + 0.5, a.y + 0.5), QPointF(b.x + 0.5, b.y + 0.5));
}

void View::strokeDottedLine(Point a, Point b) {
    if (!painter_) return;
    QColor c = qc(high_);
    if (a.y == b.y) {
        // Every second pixel, counted from the smaller end, so the order of the points does not
        // matter: 0 to 5 paints 0, 2 and 4.
        for (float x = std::min(a.x, b.x); x <= std::max(a.x, b.x); x += 2) painter_->fillRect(QRectF(x, a.y, 1, 1), c);
    } else if (a.x == b.x) {
        for (float y = std::min(a.y, b.y); y <= std::max(a.y, b.y); y += 2) painter_->fillRect(QRectF(a.x, y, 1, 1), c);
    } else {
        QPen pen(c, 1, Qt::DotLine);
        painter_->setPen(pen);
        painter_->drawLine(QPointF(a.x + 0.5, a.y + 0.5), QPointF(b.x + 0.5, b.y + 0.5));
    }
}

void View::drawBevel(const Rect &r, bool raised) {
    if (!painter_ || !r.isValid()) return;
    QColor base = qc(view_);
    // Both edge colours derive from the view colour. Light falls on the top and left of a raised
    // box; swapping the two makes it look sunken.
    QColor light = base.lighter(135), dark = base.darker(150);
    if (!raised) std::swap(light, dark);
    painter_->fillRect(QRectF(r.left, r.top, r.width() + 1, 1), light);
    painter_->fillRect(QRectF(r.left, r.top, 1, r.height() + 1), light);
    // Drawn after the light edges, so the dark ones take the two corners they share.
    painter_->fillRect(QRectF(r.left, r.bottom, r.width() + 1, 1), dark);
    painter_->fillRect(QRectF(r.right, r.top, 1, r.height() + 1), dark);
}

void View::drawImage(const QImage &image, Point topLeft) {
    if (!painter_) return;
    painter_->drawImage(QPointF(topLeft.x, topLeft.y), image);
}

void View::drawImage(const QPixmap &pixmap, Point topLeft) {
    if (!painter_) return;
    painter_->drawPixmap(QPointF(topLeft.x, topLeft.y), pixmap);
}

// Each call can only narrow the current clip. To widen it again, call pushState before and
// popState after.
void View::constrainClipping(const Rect &r) {
    if (!painter_) return;
    painter_->setClipRect(QRectF(r.left, r.top, r.width() + 1, r.height() + 1), Qt::IntersectClip);
}

void View::pushState() {
    saved_->stack.push_back({high_, low_, *font_, pen_});
    if (painter_) painter_->save();
}

void View::popState() {
    // An extra pop is ignored, which also keeps the painter's restore from running without a save.
    if (saved_->stack.empty()) return;
    State::One &s = saved_->stack.back();
    high_ = s.high;
    low_ = s.low;
    *font_ = s.font;
    pen_ = s.pen;
    saved_->stack.pop_back();
    if (painter_) painter_->restore();
}

// ---------------------------------------------------------------- input

void View::mouseDown(Point, uint32_t, uint32_t, int) {}
void View::mouseUp(Point, uint32_t, uint32_t) {}
void View::mouseMoved(Point, uint32_t, const Message *) {}
bool View::keyDown(const char *, int32_t, uint32_t) { return false; }

void View::makeFocusNow(bool focus) {
    if (!target_) return;
    if (focus) target_->setFocus(Qt::OtherFocusReason);
    else target_->clearFocus();
}

bool View::isFocus() const { return target_ && target_->hasFocus(); }

void View::setViewCursor(Cursor c) {
    if (!target_) return;
    switch (c) {
    case CURSOR_ARROW: target_->setCursor(Qt::ArrowCursor); break;
    case CURSOR_HAND: target_->setCursor(Qt::PointingHandCursor); break;
    case CURSOR_RESIZE_HORIZONTAL: target_->setCursor(Qt::SizeHorCursor); break;
    case CURSOR_RESIZE_VERTICAL: target_->setCursor(Qt::SizeVerCursor); break;
    }
}

uint32_t View::modifiers() { return kit::qtModifiers(QGuiApplication::keyboardModifiers()); }
uint32_t View::buttons() { return kit::qtButtons(QGuiApplication::mouseButtons()); }

void View::setAcceptDrops(bool accept) {
    if (target_) target_->setAcceptDrops(accept);
}

void View::dragMessage(const Message &m, const Rect &outline) {
    QPixmap pm(int(outline.width() + 1), int(outline.height() + 1));
    pm.fill(QColor(0, 0, 0, 0));
    {
        QPainter p(&pm);
        p.setPen(QColor(80, 80, 80));
        // Qt's outline reaches one pixel beyond the given size, so 1 is taken off to keep the
        // right and bottom edges in the picture.
        p.drawRect(0, 0, pm.width() - 1, pm.height() - 1);
    }
    QPoint cursor = target_ ? target_->mapFromGlobal(QCursor::pos()) : QPoint();
    dragMessage(m, pm, Point(float(cursor.x()) - outline.left, float(cursor.y()) - outline.top));
}

void View::dragMessage(const Message &m, const QPixmap &image, Point offset) {
    // The drag runs its own event loop; start it after the current handler, so
    // the window lock is not held (workers change rows meanwhile).
    Message copy = m;
    // Who drops with the secondary button gets a choice; remember what started it.
    if (!copy.has("buttons")) copy.addInt("buttons", int64_t(buttons()));
    // `buttons` was read before queueing, because the button may be up by the time this runs. The
    // copies keep the call independent of the caller's message and image.
    kit::post(this, [this, copy, image, offset] {
        // The widget may have gone while the call was queued.
        if (!target_) return;
        auto *mime = new kit::MessageMime(copy);
        if (copy.what == fourcc("DATA")) {
            QList<QUrl> urls;
            std::string path;
            for (size_t i = 0; copy.findString("refs", &path, i); ++i)
                urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
            // Files are offered as URLs too, so programs that know nothing of Message can take
            // them.
            if (!urls.empty()) mime->setUrls(urls);
        }
        auto *drag = new QDrag(target_);
        drag->setMimeData(mime);
        if (!image.isNull()) {
            drag->setPixmap(image);
            drag->setHotSpot(QPoint(int(offset.x), int(offset.y)));
        }
        // Blocks in Qt's drag loop until the drop or a cancel. The drag object is on the heap
        // because Qt deletes it itself.
        drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    });
}

// ---------------------------------------------------------------- bridge

namespace kit {

uint32_t qtModifiers(Qt::KeyboardModifiers m) {
    uint32_t r = 0;
    if (m & Qt::ShiftModifier) r |= MOD_SHIFT;
    if (m & Qt::ControlModifier) r |= MOD_CONTROL;
    if (m & Qt::AltModifier) r |= MOD_OPTION;
    return r;
}

uint32_t qtButtons(Qt::MouseButtons b) {
    uint32_t r = 0;
    if (b & Qt::LeftButton) r |= BUTTON_PRIMARY;
    if (b & Qt::RightButton) r |= BUTTON_SECONDARY;
    if (b & Qt::MiddleButton) r |= BUTTON_TERTIARY;
    return r;
}

// Named keys come first, whatever text Qt reports for them. A key without text, such as Shift
// alone, gives an empty string, which the caller passes on to Qt.
std::string keyBytes(int key, const QString &text, Qt::KeyboardModifiers mods) {
    switch (key) {
    case Qt::Key_Home: return std::string(1, KEY_HOME);
    case Qt::Key_End: return std::string(1, KEY_END);
    case Qt::Key_Backspace: return std::string(1, KEY_BACKSPACE);
    case Qt::Key_Tab: return std::string(1, KEY_TAB);
    case Qt::Key_Return:
    case Qt::Key_Enter: return std::string(1, KEY_ENTER);
    case Qt::Key_PageUp: return std::string(1, KEY_PAGE_UP);
    case Qt::Key_PageDown: return std::string(1, KEY_PAGE_DOWN);
    case Qt::Key_Escape: return std::string(1, KEY_ESCAPE);
    case Qt::Key_Left: return std::string(1, KEY_LEFT_ARROW);
    case Qt::Key_Right: return std::string(1, KEY_RIGHT_ARROW);
    case Qt::Key_Up: return std::string(1, KEY_UP_ARROW);
    case Qt::Key_Down: return std::string(1, KEY_DOWN_ARROW);
    case Qt::Key_Delete: return std::string(1, KEY_DELETE);
    case Qt::Key_Space: return std::string(1, KEY_SPACE);
    default: break;
    }
    // All twelve function keys give the same byte, so the bytes alone do not tell which one was
    // pressed.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return std::string(1, KEY_FUNCTION);
    // With Control the text is a control character; the key's letter is meant.
    if ((mods & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        return std::string(1, char('a' + (key - Qt::Key_A)));
    return text.toStdString();
}

// The result is null or points to `scratch`, so it lives as long as the caller's variable. A drag
// that carries a Message is copied whole; one with URLs becomes a DATA message.
Message *EventBridge::dragMessage(const QMimeData *mime, Message &scratch) {
    if (!mime) return nullptr;
    if (auto *mm = dynamic_cast<const MessageMime *>(mime)) {
        scratch = mm->message;
        return &scratch;
    }
    if (mime->hasUrls()) {
        scratch = Message(fourcc("DATA"));
        for (const QUrl &u : mime->urls())
            if (u.isLocalFile()) scratch.addString("refs", u.toLocalFile().toStdString());
        // URLs that name no local file are skipped. A file and a web link give one ref; a web link
        // alone gives null, and the drag is not accepted.
        return scratch.has("refs") ? &scratch : nullptr;
    }
    return nullptr;
}

// True means the event is finished and QWidget does not see it; false lets Qt's own handling
// follow.
bool EventBridge::handle(QWidget *target, QEvent *e) {
    ::Window *w = view->window();
    // A widget position in the view's own coordinates.
    auto inView = [this](QPointF p) { return Point(float(p.x()) + view->origin().x, float(p.y()) + view->origin().y); };
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(e);
        const bool down = e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick;
        // Done before the lock is taken here, since setFocus delivers FocusIn at once and that
        // case takes the lock itself.
        if (down && target->focusPolicy() != Qt::NoFocus) target->setFocus(Qt::MouseFocusReason);
        WindowLock lock(w, inputLockWait);
        if (!lock.held()) return true;
        const Point at = inView(me->position());
        if (down) {
            view->kitMouseDown(at, qtButtons(me->buttons()), qtModifiers(me->modifiers()),
                               e->type() == QEvent::MouseButtonDblClick ? 2 : 1);
        } else if (e->type() == QEvent::MouseButtonRelease) {
            // On release, Qt's buttons() no longer holds the button that went up, so it is added:
            // letting go of the left one alone reports BUTTON_PRIMARY, not 0.
            view->kitMouseUp(at, qtButtons(me->buttons() | me->button()), qtModifiers(me->modifiers()));
        } else {
            // The first move after a Leave counts as entering, later ones as inside.
            uint32_t transit = inside_ ? TRANSIT_INSIDE : TRANSIT_ENTERED;
            inside_ = true;
            view->kitMouseMoved(at, transit, nullptr);
        }
        return true;
    }
    case QEvent::Leave: {
        // Reset before the lock is tried, so the next move counts as entering even if the wait
        // fails.
        inside_ = false;
        WindowLock lock(w, inputLockWait);
        if (!lock.held()) return false;
        // The event is a plain QEvent without a position, so the cursor is asked.
        QPoint p = target->mapFromGlobal(QCursor::pos());
        view->kitMouseMoved(inView(p), TRANSIT_EXITED, nullptr);
        return false;
    }
    case QEvent::Wheel: {
        auto *we = static_cast<QWheelEvent *>(e);
        WindowLock lock(w, inputLockWait);
        if (!lock.held()) return true;
        // Qt counts 120 for one notch of a common wheel, so -240 becomes -2.0. Returning false
        // lets the event go on to the parent widget.
        view->kitMouseWheel(float(we->angleDelta().x()) / 120.0f, float(we->angleDelta().y()) / 120.0f);
        return false;
    }
    case QEvent::ContextMenu: {
        // The menu key is handled here; a right click has already arrived as a mouse press.
        if (static_cast<QContextMenuEvent *>(e)->reason() == QContextMenuEvent::Mouse) return false;
        WindowLock lock(w, inputLockWait);
        if (lock.held()) view->kitMenuKey();
        return true;
    }
    case QEvent::KeyPress: {
        auto *ke = static_cast<QKeyEvent *>(e);
        // Shift+F10 stands for the menu key where a keyboard has none.
        if (ke->key() == Qt::Key_F10 && ke->modifiers() == Qt::ShiftModifier) {
            WindowLock lock(w, inputLockWait);
            if (lock.held()) view->kitMenuKey();
            return true;
        }
        std::string bytes = keyBytes(ke->key(), ke->text(), ke->modifiers());
        if (bytes.empty()) return false;
        WindowLock lock(w, inputLockWait);
        if (!lock.held()) return true;
        bool used = view->kitKeyDown(bytes.data(), int32_t(bytes.size()), qtModifiers(ke->modifiers()));
        // A key the view did not use goes on to QWidget, and from there it can reach the parent.
        if (used) e->accept();
        return used;
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
        WindowLock lock(w, inputLockWait);
        if (lock.held()) view->kitFocus(e->type() == QEvent::FocusIn);
        return false;
    }
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate: {
        WindowLock lock(w, inputLockWait);
        if (lock.held()) view->kitActivated(e->type() == QEvent::WindowActivate);
        return false;
    }
    case QEvent::Resize: {
        WindowLock lock(w, inputLockWait);
        if (lock.held()) view->kitResized(float(target->width()), float(target->height()));
        return false;
    }
    case QEvent::Show:
    case QEvent::ParentChange: view->kitAttached(); return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *de = static_cast<QDropEvent *>(e);
        Message scratch;
        Message *m = dragMessage(de->mimeData(), scratch);
        if (!m) return false;
        // Accepted before the lock is tried, so the drag stays welcome while a worker holds the
        // window.
        de->acceptProposedAction();
        // Kept for DragLeave, which has to name the dragged message.
        lastDrag_ = *m;
        dragging_ = true;
        WindowLock lock(w, inputLockWait);
        if (!lock.held()) return true;
        QPointF p = de->position();
        uint32_t transit = e->type() == QEvent::DragEnter ? TRANSIT_ENTERED : TRANSIT_INSIDE;
        view->kitMouseMoved(inView(p), transit, m);
        return true;
    }
    case QEvent::DragLeave: {
        // Qt's leave carries no data: hand over what was being dragged.
        if (!dragging_) return false;
        dragging_ = false;
        WindowLock lock(w, inputLockWait);
        if (!lock.held()) return true;
        QPoint p = target->mapFromGlobal(QCursor::pos());
        view->kitMouseMoved(inView(p), TRANSIT_EXITED, &lastDrag_);
        return true;
    }
    case QEvent::Drop: {
        auto *de = static_cast<QDropEvent *>(e);
        Message scratch;
        Message *m = dragMessage(de->mimeData(), scratch);
        if (!m) return false;
        de->acceptProposedAction();
        dragging_ = false;
        QPointF p = de->position();
        QPoint g = target->mapToGlobal(p.toPoint());
        // Two values under one name, x first and then y, in screen coordinates.
        m->addDouble("_drop_point_", g.x());
        m->addDouble("_drop_point_", g.y());
        // A drag begun by View::dragMessage already names the buttons that started it; this fills
        // them in for drags from elsewhere.
        if (!m->has("buttons")) m->addInt("buttons", int64_t(qtButtons(de->buttons())));
        WindowLock lock(w, inputLockWait);
        if (!lock.held()) return true;
        view->kitDropped(m, inView(p));
        return true;
    }
    default: return false;
    }
}

void EventBridge::paint(QWidget *target, QPaintEvent *e) {
    float dx = view->origin().x, dy = view->origin().y;
    ::Window *w = view->window();
    QPainter p(target);
    if (w && !w->lockWithTimeout(paintLockWait)) {
        // Qt does not erase this widget, so a plain background is painted until the retry
        // succeeds.
        p.fillRect(e->rect(), qc(view->viewColor()));
        view->kitPaintLockFailed();
        return;
    }
    QRect r = e->rect();
    // Shifts the painter so the view can draw in its own coordinates. With origin y 200, widget
    // rows 0 to 49 become an update from 200 to 249.
    p.translate(-dx, -dy);
    view->kitPaint(&p, Rect(float(r.x()) + dx, float(r.y()) + dy, float(r.x() + r.width() - 1) + dx,
                            float(r.y() + r.height() - 1) + dy));
    if (w) w->unlock();
}

ViewWidget::ViewWidget(View *v) : owner(v), bridge(v) {
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt reports moves only while a button is down, and the view would not learn
    // of a pointer passing over it.
    setMouseTracking(true);
    // Obliges each paint to cover its whole area, as both ways through EventBridge::paint do.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ViewWidget::~ViewWidget() {
    // Reached when Qt deletes the widget first, for instance with its parent. The view is told to
    // forget the widget before it is deleted, which prevents a second delete.
    if (owner && !property("kitViewGone").toBool()) {
        View *v = owner;
        owner = nullptr;
        v->kitWidgetGone();
        delete v;
    }
}

bool ViewWidget::event(QEvent *e) {
    // The bridge comes first, so the view sees keys such as Tab before QWidget uses them to move
    // the focus.
    if (owner && bridge.handle(this, e)) return true;
    return QWidget::event(e);
}

void ViewWidget::paintEvent(QPaintEvent *e) {
    if (owner) bridge.paint(this, e);
}

} // namespace kit
