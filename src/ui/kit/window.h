// A window of the program: a Looper whose messages are handled on Qt's GUI
// thread, around a top-level Qt window. While MessageReceived runs the window
// lock is held; other threads that change what the window shows (list rows)
// hold it too, and painting takes it. Windows are created on the GUI thread,
// with new; Quit closes and deletes them.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/lock.h"
#include "platform/looper.h"
#include "ui/kit/view.h"

class QMainWindow;
class QWidget;

class Window : public Looper {
public:
    enum Look { TITLED, DIALOG, MODAL };
    explicit Window(const std::string &title, Look look = TITLED, const std::string &name = "Window");
    ~Window() override;

    // The Qt window; put the content into it (setCentralWidget, menus).
    QMainWindow *host() const { return host_; }
    // Sets the content widget (a View's widget() or any widget).
    void setContent(QWidget *content);
    // Tells the views inside the window that they stand in it (SetContent and
    // Show do this; call it after adding views to a window later).
    void attachViews();

    // The window lock. Recursive; lock() waits until it has it (a stall is a
    // deadlock, reported loudly: see Lock); lockWithTimeout gives up after
    // `usecs`. IsLocked: the calling thread holds it.
    bool lock();
    bool lockWithTimeout(int64_t usecs);
    void unlock();
    bool isLocked() const;
    int countLocks() const;
    // Releases every hold of the calling thread and returns how many there were;
    // Relock takes them again (for waits that must not block other threads).
    int unlockFully();
    bool relock(int count);
    // Every hold let go for its lifetime (a wait for the user); null: nothing.
    class Unlocked {
    public:
        explicit Unlocked(Window *w) : w_(w), held_(w ? w->unlockFully() : 0) {}
        ~Unlocked() {
            if (w_) w_->relock(held_);
        }
        Unlocked(const Unlocked &) = delete;
        Unlocked &operator=(const Unlocked &) = delete;

    private:
        Window *w_;
        int held_;
    };
    // Polls `done` every `stepUsecs` until it is true or `limitUsecs` passed,
    // with the window lock released between polls. True when `done` came true.
    bool waitUnlocked(const std::function<bool()> &done, int64_t limitUsecs, int64_t stepUsecs = 1000);

    // Any thread: these run on the GUI thread (queued when called elsewhere).
    void show();
    void hide();
    void activate();
    // A window there is one of: made by `make` and shown the first time,
    // brought to the front each time. `one` points to it while it is open
    // (its destructor clears it). GUI thread.
    template <class W, class Make>
    static W *single(W *&one, Make make) {
        if (!one) {
            one = make();
            one->show();
        }
        one->activate();
        return one;
    }
    // Ends the loop, closes and deletes the window (after the current message).
    void quit();
    // Asks QuitRequested first, as the close button does.
    void postQuitRequest();

    // GUI thread.
    void setTitle(const std::string &title);
    std::string title() const;
    bool isHidden() const;
    // The frame in screen coordinates (inclusive); MoveTo / ResizeTo change it.
    Rect frame() const;
    void moveTo(float x, float y);
    void resizeTo(float width, float height);
    void setSizeLimits(float minW, float maxW, float minH, float maxH);
    void setResizable(bool resizable);
    // Escape closes the window as its close button does (by default for
    // dialogs); Enter presses its default button, wherever the focus is,
    // unless the focused widget takes Enter itself.
    void setEscapeCloses(bool closes) { escapeCloses_ = closes; }
    bool escapeCloses() const { return escapeCloses_; }
    // Places the window centred over `frame` (a screen rectangle), kept on screen.
    void centerIn(const Rect &frame);
    void moveOnScreen();
    Rect screenFrame() const;
    // Any thread.
    bool isActive() const { return active_.load(); }
    bool isQuitting() const { return quitting_.load(); }

    // The message PostQuitRequest posts; MessageReceived answers it.
    static constexpr uint32_t QUIT_REQUESTED = fourcc("_QRQ");

    // Internal: the close button, activation changes.
    void kitCloseRequested();
    void kitActivated(bool active);

protected:
    // The close button: true closes the window (Quit). Runs locked.
    virtual bool quitRequested() { return true; }
    virtual void windowActivated(bool active) { (void)active; }
    void messageReceived(Message *m) override;
    void beforeDispatch() override;
    void afterDispatch() override;

private:
    void drain();
    void quitNow();
    static void deleteLater(Window *w);

    QMainWindow *host_ = nullptr;
    Lock lock_;
    std::atomic<bool> active_{false};
    std::atomic<bool> quitting_{false};
    bool deleting_ = false;
    bool escapeCloses_ = false;
    friend class WindowDispatcher;
};

// Names a window without keeping it: once the window has gone, the handle
// finds nothing and posting through it does nothing. A window made later at the
// same address is not the one named.
class WindowHandle {
public:
    WindowHandle() = default;
    explicit WindowHandle(Window *w);
    // Any thread. False when the window has gone or is closing; from another
    // thread a message is also dropped when the window goes before it arrives.
    bool postMessage(const Message &m) const;
    bool postMessage(uint32_t what) const { return postMessage(Message(what)); }
    // GUI thread: the window while it is there, else null.
    Window *window() const;

private:
    Window *window_ = nullptr;
    uint64_t serial_ = 0;
};

// A scoped window lock. Without `usecs` it waits as lock() does; with it, it
// gives up after that wait and `held()` tells.
class WindowLock {
public:
    explicit WindowLock(Window *w) : w_(w), held_(w ? w->lock() : true) {}
    WindowLock(Window *w, int64_t usecs) : w_(w), held_(w ? w->lockWithTimeout(usecs) : true) {}
    ~WindowLock() {
        if (w_ && held_) w_->unlock();
    }
    WindowLock(const WindowLock &) = delete;
    WindowLock &operator=(const WindowLock &) = delete;
    bool held() const { return held_; }

private:
    Window *w_;
    bool held_;
};
