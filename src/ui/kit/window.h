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
    QMainWindow *Host() const { return host_; }
    // Sets the content widget (a View's Widget() or any widget).
    void SetContent(QWidget *content);
    // Tells the views inside the window that they stand in it (SetContent and
    // Show do this; call it after adding views to a window later).
    void AttachViews();

    // The window lock. Recursive; Lock waits at most 30 seconds and returns false
    // then. IsLocked: the calling thread holds it.
    bool Lock();
    bool LockWithTimeout(int64_t usecs);
    void Unlock();
    bool IsLocked() const;
    int CountLocks() const;
    // Releases every hold of the calling thread and returns how many there were;
    // Relock takes them again (for waits that must not block other threads).
    int UnlockFully();
    bool Relock(int count);
    // Polls `done` every `stepUsecs` until it is true or `limitUsecs` passed,
    // with the window lock released between polls. True when `done` came true.
    bool WaitUnlocked(const std::function<bool()> &done, int64_t limitUsecs, int64_t stepUsecs = 1000);

    // Any thread: these run on the GUI thread (queued when called elsewhere).
    void Show();
    void Hide();
    void Activate();
    // Ends the loop, closes and deletes the window (after the current message).
    void Quit();
    // Asks QuitRequested first, as the close button does.
    void PostQuitRequest();

    // GUI thread.
    void SetTitle(const std::string &title);
    std::string Title() const;
    bool IsHidden() const;
    // The frame in screen coordinates (inclusive); MoveTo / ResizeTo change it.
    Rect Frame() const;
    void MoveTo(float x, float y);
    void ResizeTo(float width, float height);
    void SetSizeLimits(float minW, float maxW, float minH, float maxH);
    void SetResizable(bool resizable);
    // Places the window centred over `frame` (a screen rectangle), kept on screen.
    void CenterIn(const Rect &frame);
    void MoveOnScreen();
    Rect ScreenFrame() const;
    // Any thread.
    bool IsActive() const { return active_.load(); }
    bool IsQuitting() const { return quitting_.load(); }

    // The message PostQuitRequest posts; MessageReceived answers it.
    static constexpr uint32_t QUIT_REQUESTED = fourcc("_QRQ");

    // Internal: the close button, activation changes.
    void kitCloseRequested();
    void kitActivated(bool active);

protected:
    // The close button: true closes the window (Quit). Runs locked.
    virtual bool QuitRequested() { return true; }
    virtual void WindowActivated(bool active) { (void)active; }
    void MessageReceived(Message *m) override;
    void BeforeDispatch() override;
    void AfterDispatch() override;

private:
    void drain();
    void quitNow();
    static void deleteLater(Window *w);

    QMainWindow *host_ = nullptr;
    std::recursive_timed_mutex lock_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
    std::atomic<bool> active_{false};
    std::atomic<bool> quitting_{false};
    bool deleting_ = false;
    friend class WindowDispatcher;
};

// A scoped window lock that gives up after a wait; `held()` tells.
class WindowLock {
public:
    explicit WindowLock(Window *w, int64_t usecs = 30000000)
        : w_(w), held_(w ? w->LockWithTimeout(usecs) : true) {}
    ~WindowLock() {
        if (w_ && held_) w_->Unlock();
    }
    WindowLock(const WindowLock &) = delete;
    WindowLock &operator=(const WindowLock &) = delete;
    bool held() const { return held_; }

private:
    Window *w_;
    bool held_;
};
