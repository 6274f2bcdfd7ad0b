// The transfer window, "News Transfer Progress": the bar and status lines of the
// running batch, the queue with buttons to reorder and remove, and the error
// list. One window for the whole run, registered with the queue, which shows it
// ('nwop') and asks it to close (_QRQ); closing only hides it.
#pragma once
#include <cstdint>
#include <string>

#include "net/news.h"
#include "net/request.h"
#include "storage/vore.h"
#include "ui/kit/grouplist.h"
#include "ui/kit/window.h"

class LayerView;
class QLabel;
class QPushButton;
class QTextEdit;
class NEWSWINDOW;

// One row of the "Actions" list: a copy of what the row shows.
class NEWSITEM : public GroupListItem {
public:
    NEWSITEM(const REQUEST &request, bool running);
    void DrawItem(View *owner, Rect frame, bool complete = false) override;
    void Update(View *owner, const Font *font) override;

    static const char *typeStr(ACTIONTYPE action, GROUPDOWNLOAD download);
    const char *typeStr() const { return typeStr(action, download); }
    const QImage &icon() const;
    // "server / newsgroup", either part alone when the other is empty.
    std::string where() const;

    ACTIONTYPE action;
    char server[VORE::nameSize] = "";
    char newsgroup[VORE::nameSize] = "";
    GROUPDOWNLOAD download = DOWNLOAD_UNKNOWN;
    bool running;
};

// The "Actions" list.
class NEWSLIST : public GroupList {
public:
    explicit NEWSLIST(NEWSWINDOW *window);
    void populate();
    void itemAdd();
    void itemCompleted();
    void itemUp();
    void itemDown();
    void buttonSet();
    void buttonMoveUp();
    void buttonMoveDown();
    void buttonRemove();
    void clear();

    QPushButton *moveUp = nullptr, *moveDown = nullptr, *remove = nullptr, *removeAll = nullptr,
                *progressRemoveAll = nullptr;

protected:
    void SelectionChanged() override { buttonSet(); }

private:
    void move(bool up);
    NEWSWINDOW *window_;
};

// The progress bar, in the colour "ProgressBar".
class NEWSBAR : public View {
public:
    NEWSBAR();
    void set(double done, double total);
    void inc(double amount);
    double done() const { return done_; }
    double total() const { return total_; }

protected:
    void Draw(Rect update) override;

private:
    double done_ = 0, total_ = 100;
};

class NEWSWINDOW : public Window {
public:
    enum TAB : int32_t { TAB_PROGRESS = 0, TAB_ACTIONS = 1, TAB_ERRORS = 2 };
    static constexpr uint32_t MSG_MOVE_UP = fourcc("nbmu");
    static constexpr uint32_t MSG_MOVE_DOWN = fourcc("nbmd");
    static constexpr uint32_t MSG_REMOVE = fourcc("nbrm");
    static constexpr uint32_t MSG_REMOVE_ALL = fourcc("nbra");
    static constexpr uint32_t MSG_ERROR_CLEAR = fourcc("nbec");
    static constexpr uint32_t MSG_TAB = fourcc("nbtb");
    static constexpr float width = 380, height = 190;

    NEWSWINDOW(const Rect &frame, const char *title);
    ~NEWSWINDOW() override;

    // The one window of the run, made hidden and registered with the queue, over
    // the main window's frame; end() unregisters and deletes it. GUI thread.
    static NEWSWINDOW *begin(const Rect &mainFrame);
    static void end();
    static NEWSWINDOW *instance() { return instance_; }

    // Each locks the window itself.
    void progressStr(NEWS::VIEWSTRINGNUM line, const char *text);
    void progbarSet();
    void progbarInc(double amount);
    void error(const char *text);
    void errorClear();
    void errorCount(unsigned long count);
    unsigned long errorCount() const { return errors_; }
    void tabSelect(int32_t tab);

    // For tests and the list.
    NEWSLIST *list() const { return list_; }
    NEWSBAR *bar() const { return bar_; }
    QTextEdit *errorView() const { return errorView_; }
    LayerView *tabs() const { return tabs_; }
    std::string statusText(int32_t line) const;

protected:
    bool QuitRequested() override;
    void MessageReceived(Message *m) override;

private:
    void build();
    void open();
    void place(const Rect &mainFrame);
    void statusShow(int32_t line);

    static NEWSWINDOW *instance_;
    Rect mainFrame_;
    LayerView *tabs_ = nullptr;
    NEWSBAR *bar_ = nullptr;
    NEWSLIST *list_ = nullptr;
    QLabel *status_[NEWS::viewStringCount] = {};
    std::string statusFull_[NEWS::viewStringCount];
    QLabel *errorLabel_ = nullptr;
    QTextEdit *errorView_ = nullptr;
    unsigned long errors_ = 0;
    bool barStale_ = false;
    int32_t lastTab_ = 0;
};
