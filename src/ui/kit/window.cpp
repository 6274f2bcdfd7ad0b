#include "ui/kit/window.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QVariant>

#include <chrono>

#include "base/clock.h"
#include "ui/kit/accessible.h"
#include "ui/kit/gui_queue.h"

// Drains a window's queue on the GUI thread. One process-wide instance that is
// never destroyed: a poster may call it after the window is gone, and finds
// through the registry that there is nothing left to do.
class WindowDispatcher : public Dispatcher {
public:
    void schedule(Looper *looper) override {
        kit::post(looper, [looper] { static_cast<Window *>(looper)->drain(); });
    }
    void scheduleAfter(Looper *looper, int64_t usecs) override {
        kit::post(
            looper, [looper] { static_cast<Window *>(looper)->drain(); }, int((usecs + 999) / 1000));
    }
};

namespace {
WindowDispatcher *dispatcher() {
    static WindowDispatcher *d = new WindowDispatcher;
    return d;
}

class WindowHost : public QMainWindow {
public:
    explicit WindowHost(Window *w) : owner(w) {}
    Window *owner;

protected:
    void closeEvent(QCloseEvent *e) override {
        e->ignore();
        if (owner) owner->kitCloseRequested();
    }
    void changeEvent(QEvent *e) override {
        if (e->type() == QEvent::ActivationChange && owner) owner->kitActivated(isActiveWindow());
        QMainWindow::changeEvent(e);
    }
    // Keys the focused widget left unused come up here: a window that is not a
    // QDialog has no default button nor Escape of its own.
    void keyPressEvent(QKeyEvent *e) override {
        if (owner && e->modifiers() == Qt::NoModifier && e->key() == Qt::Key_Escape && owner->escapeCloses()) {
            owner->kitCloseRequested();
            return;
        }
        bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        // A list takes Enter to open its row; the default button is not meant then.
        if (enter && !qobject_cast<QAbstractItemView *>(focusWidget()))
            for (QPushButton *b : findChildren<QPushButton *>())
                if (b->isDefault() && b->isVisible() && b->isEnabled()) {
                    b->animateClick();
                    return;
                }
        QMainWindow::keyPressEvent(e);
    }
};

const void *keyOf(const Window *w) { return static_cast<const Looper *>(w); }
} // namespace

Window::Window(const std::string &title, Look look, const std::string &name) : Looper(name) {
    kit::registerObject(keyOf(this));
    kit::accessibilityInstall();
    auto *h = new WindowHost(this);
    host_ = h;
    if (look != TITLED) h->setWindowFlag(Qt::Dialog, true);
    if (look == MODAL) h->setWindowModality(Qt::ApplicationModal);
    escapeCloses_ = look != TITLED;
    h->setWindowTitle(QString::fromStdString(title));
    // Views find their window through this.
    h->setProperty("kitWindow", QVariant::fromValue<void *>(this));
    runOn(dispatcher());
}

Window::~Window() {
    deleting_ = true;
    quitting_ = true;
    Looper::quit();
    kit::unregisterObject(keyOf(this));
    // Whoever changes this window's views holds the lock; wait for them to leave.
    lock();
    static_cast<WindowHost *>(host_)->owner = nullptr;
    delete host_;
    host_ = nullptr;
    unlock();
}

void Window::setContent(QWidget *content) {
    host_->setCentralWidget(content);
    attachViews();
}

void Window::attachViews() {
    // Views must know their window before any worker changes them under its lock.
    auto tell = [](QWidget *w) {
        QVariant v = w->property("kitView");
        if (v.isValid()) static_cast<View *>(v.value<void *>())->kitAttached();
    };
    for (QWidget *w : host_->findChildren<QWidget *>()) tell(w);
}

bool Window::lock() { return lock_.enter(); }

bool Window::lockWithTimeout(int64_t usecs) { return lock_.enterFor(usecs); }

void Window::unlock() {
    if (isLocked()) lock_.leave();
}

bool Window::isLocked() const { return lock_.entered() != 0; }

int Window::countLocks() const { return lock_.entered(); }

int Window::unlockFully() {
    int n = countLocks();
    for (int i = 0; i < n; ++i) unlock();
    return n;
}

bool Window::relock(int count) {
    for (int i = 0; i < count; ++i)
        if (!lock()) return false;
    return true;
}

bool Window::waitUnlocked(const std::function<bool()> &done, int64_t limitUsecs, int64_t stepUsecs) {
    int held = unlockFully();
    int64_t start = Clock::tickCount();
    bool ok;
    for (;;) {
        ok = done();
        if (ok || Clock::tickCount() - start >= limitUsecs) break;
        // A bounded wait, only as a window closes, for another thread's state
        // that has no signal of its own.
        Clock::snooze(stepUsecs);
    }
    relock(held);
    return ok;
}

void Window::beforeDispatch() { lock(); }
void Window::afterDispatch() { unlock(); }

void Window::drain() {
    // A thread holding the lock may be waiting on the GUI thread (an alert);
    // never block here: try again shortly instead.
    if (!lockWithTimeout(20000)) {
        kit::post(
            keyOf(this), [this] { drain(); }, 10);
        return;
    }
    dispatchPending();
    unlock();
}

void Window::messageReceived(Message *m) {
    if (m->what == QUIT_REQUESTED && quitRequested()) quit();
}

void Window::kitCloseRequested() { postQuitRequest(); }

void Window::postQuitRequest() { postMessage(QUIT_REQUESTED); }

void Window::kitActivated(bool active) {
    active_.store(active);
    WindowLock lock(this, 500000);
    if (lock.held()) windowActivated(active);
}

void Window::show() {
    if (kit::onGuiThread()) {
        attachViews();
        host_->show();
        return;
    }
    kit::post(keyOf(this), [this] {
        attachViews();
        host_->show();
    });
}

void Window::hide() {
    if (kit::onGuiThread()) {
        host_->hide();
        return;
    }
    kit::post(keyOf(this), [this] { host_->hide(); });
}

void Window::activate() {
    auto f = [this] {
        host_->show();
        host_->raise();
        host_->activateWindow();
    };
    if (kit::onGuiThread()) f();
    else kit::post(keyOf(this), f);
}

void Window::quit() {
    if (kit::onGuiThread()) quitNow();
    else kit::post(keyOf(this), [this] { quitNow(); });
}

void Window::quitNow() {
    if (deleting_ || quitting_.exchange(true)) return;
    Looper::quit();
    host_->hide();
    // Deleted from the event loop, so a Quit inside MessageReceived returns first.
    if (!kit::post(keyOf(this), [this] { delete this; })) delete this;
}

void Window::setTitle(const std::string &title) { host_->setWindowTitle(QString::fromStdString(title)); }
std::string Window::title() const { return host_->windowTitle().toStdString(); }
bool Window::isHidden() const { return !host_->isVisible(); }

Rect Window::frame() const {
    QRect g = host_->geometry();
    return Rect(g.x(), g.y(), g.x() + g.width() - 1, g.y() + g.height() - 1);
}

void Window::moveTo(float x, float y) {
    QRect g = host_->geometry();
    host_->setGeometry(int(x), int(y), g.width(), g.height());
}

void Window::resizeTo(float width, float height) { host_->resize(int(width), int(height)); }

void Window::setSizeLimits(float minW, float maxW, float minH, float maxH) {
    host_->setMinimumSize(int(minW), int(minH));
    host_->setMaximumSize(int(maxW), int(maxH));
}

void Window::setResizable(bool resizable) {
    if (resizable) {
        host_->setMinimumSize(0, 0);
        host_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        host_->setFixedSize(host_->size());
    }
}

Rect Window::screenFrame() const {
    QScreen *s = host_->screen();
    if (!s) s = QGuiApplication::primaryScreen();
    if (!s) return Rect(0, 0, 1023, 767);
    QRect a = s->availableGeometry();
    return Rect(a.x(), a.y(), a.x() + a.width() - 1, a.y() + a.height() - 1);
}

void Window::centerIn(const Rect &frame) {
    QRect g = host_->geometry();
    float x = frame.left + (frame.width() + 1 - g.width()) / 2;
    float y = frame.top + (frame.height() + 1 - g.height()) / 2;
    moveTo(x, y);
    moveOnScreen();
}

void Window::moveOnScreen() {
    Rect s = screenFrame();
    Rect f = frame();
    float x = f.left, y = f.top;
    if (f.right > s.right) x -= f.right - s.right;
    if (f.bottom > s.bottom) y -= f.bottom - s.bottom;
    if (x < s.left) x = s.left;
    if (y < s.top) y = s.top;
    if (x != f.left || y != f.top) moveTo(x, y);
}

// ---------------------------------------------------------------- WindowHandle

WindowHandle::WindowHandle(Window *w) : window_(w), serial_(w ? kit::serialOf(keyOf(w)) : 0) {}

Window *WindowHandle::window() const { return serial_ && kit::isAlive(serial_) ? window_ : nullptr; }

bool WindowHandle::postMessage(const Message &m) const {
    // Windows are destroyed on the GUI thread: there, one found alive stays so
    // for the call. Elsewhere the message hops to the GUI thread first.
    if (kit::onGuiThread()) {
        Window *w = window();
        return w && w->postMessage(m);
    }
    Window *w = window_;
    return serial_ && kit::postTo(serial_, [w, m] { w->postMessage(m); });
}
