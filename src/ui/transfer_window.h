// The transfer window, "News Transfer Progress": the bar and status lines of the
// running batch, the queue with buttons to reorder and remove, and the error
// list. One window for the whole run, registered with the queue, which shows it
// ('nwop') and asks it to close (_QRQ); closing only hides it.
#pragma once
#include <cstdint>
#include <string>

#include "net/transfer_queue.h"
#include "net/transfer_request.h"
#include "storage/storage_tree.h"
#include "ui/kit/group_list.h"
#include "ui/kit/window.h"

class LayerView;
class QLabel;
class QPushButton;
class QTextEdit;
class TransferWindow;

// One row of the "Actions" list: a copy of what the row shows.
class TransferItem : public GroupListItem {
public:
    TransferItem(const TransferRequest &request, bool running);
    void drawItem(View *owner, Rect frame, bool complete = false) override;
    void update(View *owner, const Font *font) override;

    static const char *typeStr(ActionType action, GroupDownload download);
    const char *typeStr() const { return typeStr(action, download); }
    const QImage &icon() const;
    // "server / newsgroup", either part alone when the other is empty.
    std::string where() const;
    std::string accessibleText() const override;

    ActionType action;
    char server[StorageTree::nameSize] = "";
    char newsgroup[StorageTree::nameSize] = "";
    GroupDownload download = DOWNLOAD_UNKNOWN;
    bool running;
};

// The "Actions" list.
class TransferList : public GroupList {
public:
    explicit TransferList(TransferWindow *window);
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
    void selectionChanged() override { buttonSet(); }

private:
    void move(bool up);
    TransferWindow *window_;
};

// The progress bar, in the colour "ProgressBar".
class TransferBar : public View {
public:
    TransferBar();
    void set(double done, double total);
    void inc(double amount);
    double done() const { return done_; }
    double total() const { return total_; }
    AccessibleRole accessibleRole() const override { return AccessibleRole::PROGRESS; }
    std::string accessibleValue() const override;

protected:
    void draw(Rect update) override;

private:
    double done_ = 0, total_ = 100;
};

class TransferWindow : public Window {
public:
    enum Tab : int32_t { TAB_PROGRESS = 0, TAB_ACTIONS = 1, TAB_ERRORS = 2 };
    static constexpr uint32_t MSG_MOVE_UP = fourcc("nbmu");
    static constexpr uint32_t MSG_MOVE_DOWN = fourcc("nbmd");
    static constexpr uint32_t MSG_REMOVE = fourcc("nbrm");
    static constexpr uint32_t MSG_REMOVE_ALL = fourcc("nbra");
    static constexpr uint32_t MSG_ERROR_CLEAR = fourcc("nbec");
    static constexpr uint32_t MSG_TAB = fourcc("nbtb");
    static constexpr float width = 380, height = 190;

    TransferWindow(const Rect &frame, const char *title);
    ~TransferWindow() override;

    // The one window of the run, made hidden and registered with the queue, over
    // the main window's frame; end() unregisters and deletes it. GUI thread.
    static TransferWindow *begin(const Rect &mainFrame);
    static void end();
    static TransferWindow *instance() { return instance_; }

    // Each locks the window itself.
    void progressStr(TransferQueue::ViewStringNum line, const char *text);
    void progbarSet();
    void progbarInc(double amount);
    void error(const char *text);
    void errorClear();
    void errorCount(unsigned long count);
    unsigned long errorCount() const { return errors_; }
    void tabSelect(int32_t tab);

    // For tests and the list.
    TransferList *list() const { return list_; }
    TransferBar *bar() const { return bar_; }
    QTextEdit *errorView() const { return errorView_; }
    LayerView *tabs() const { return tabs_; }
    std::string statusText(int32_t line) const;

protected:
    bool quitRequested() override;
    void messageReceived(Message *m) override;

private:
    void build();
    void open(bool asked);
    void place(const Rect &mainFrame);
    void statusShow(int32_t line);

    static TransferWindow *instance_;
    Rect mainFrame_;
    LayerView *tabs_ = nullptr;
    TransferBar *bar_ = nullptr;
    TransferList *list_ = nullptr;
    QLabel *status_[TransferQueue::viewStringCount] = {};
    std::string statusFull_[TransferQueue::viewStringCount];
    QLabel *errorLabel_ = nullptr;
    QTextEdit *errorView_ = nullptr;
    unsigned long errors_ = 0;
    bool barStale_ = false;
    int32_t lastTab_ = 0;
};
