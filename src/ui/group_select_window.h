// The newsgroup selection window of one server: shows the server's whole
// newsgroup list, with descriptions and article counts where the list download
// gave them, narrowed as the user types, and subscribes to and unsubscribes
// from newsgroups, or, opened from a compose window, hands the names chosen to
// that window's Newsgroups field. Reading the list, filtering and the node-tree
// work run on the window's "GroupSelect" worker; the message loop only sets
// flags.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/thread.h"
#include "storage/storage_files.h"
#include "storage/storage_tree.h"
#include "ui/commands.h"
#include "ui/kit/group_list.h"
#include "ui/kit/window.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

// One row of either list: a newsgroup with its download setting, or a result or
// placeholder text (setting 0).
class GroupSelectItem : public GroupListItem {
public:
    GroupSelectItem(GroupDownload download, const char *name);
    void drawItem(View *owner, Rect frame, bool complete = false) override;
    void update(View *owner, const Font *font) override;
    static int compare(const GroupListItem *a, const GroupListItem *b);
    std::string accessibleText() const override { return name; }
    std::string accessibleDescription() const override;

    GroupDownload download;
    std::string name;
    std::string description; // from the server's LIST NEWSGROUPS, empty when none
    int64_t count = -1;      // articles as the server's list gave them, -1 when unknown
};

// The content: the filter field, the two lists, the buttons and the
// download setting for new subscriptions. When choosing, the right-hand list
// holds the message's newsgroups, "Add >" stands in for the subscription
// buttons and a hint for the download setting.
class GroupSelectView {
public:
    GroupSelectView(Window *window, bool choosing);
    QWidget *widget = nullptr;
    QLineEdit *search = nullptr;
    GroupList *results = nullptr;
    GroupList *subscribed = nullptr;
    QPushButton *subscribe = nullptr, *unsubscribe = nullptr, *add = nullptr, *finished = nullptr;
    QRadioButton *none = nullptr, *headers = nullptr, *bodies = nullptr;
};

class GroupSelectWindow : public Window {
public:
    static constexpr uint32_t MSG_SEARCH = fourcc("gsch");
    static constexpr uint32_t MSG_ABORT = fourcc("gsab");
    static constexpr uint32_t MSG_SUBSCRIBE = fourcc("gsub");
    static constexpr uint32_t MSG_UNSUBSCRIBE = fourcc("guns");
    static constexpr uint32_t MSG_FINISHED = fourcc("gfin");
    static constexpr uint32_t MSG_SEARCHED = fourcc("gsdn"); // the worker ended a search
    static constexpr uint32_t MSG_REFRESH = uint32_t(Command::GroupsRefresh);
    // Choosing: "Add >" or a double click, and what goes to the compose window
    // (one "name" field per newsgroup).
    static constexpr uint32_t MSG_ADD = fourcc("gadd");
    static constexpr uint32_t MSG_CHOSEN = fourcc("gcho");
    static constexpr size_t searchMax = 100;
    static constexpr size_t nameMax = 120;
    static constexpr float width = 820, height = 440;

    static constexpr const char *helpSearch =
        "First select one or more newsgroups in the list by clicking on them (typing part of a name or "
        "description in 'Filter' narrows the list), then press 'Subscribe >'. A double-click or Enter on a "
        "newsgroup subscribes to it at once.";
    static constexpr const char *helpAdd =
        "First select one or more newsgroups in the list by clicking on them (typing part of a name or "
        "description in 'Filter' narrows the list), then press 'Add >', or double-click a newsgroup.";
    static constexpr const char *helpUnsubscribe =
        "You must first select one or more newsgroups in the subscribed groups list by clicking on them.";

    enum Mode { SUBSCRIBE, CHOOSE };

    // Null when the server cannot be read. Not shown yet.
    static GroupSelectWindow *create(const Rect *frame, long long server, Looper *owner);
    // Chooses newsgroups for a message whose Newsgroups field reads `current`:
    // each "Add >" posts MSG_CHOSEN to `target`; nothing is subscribed. The
    // window closes itself once `target` has gone. Null when the server cannot
    // be read. Not shown yet.
    static GroupSelectWindow *createChooser(const Rect *frame, long long server, Window *target,
                                            const std::string &current);
    ~GroupSelectWindow() override;

    // What a new subscription downloads at once goes through this (the
    // transfer queue; tests record it).
    using Fetch = void (*)(long long server, long long group);
    static void fetchSet(Fetch fetch);

    GroupSelectView *view() { return &view_; }
    Mode mode() const { return mode_; }
    bool filled() const { return filled_.load(); }
    bool searching() const { return searching_.load(); }
    // The filter text the list shows the result of. GUI thread.
    std::string filtered();
    // Newsgroups the filter shows (the placeholder row not counted).
    size_t shownCount() const { return shown_.load(); }
    // The setting the radio buttons give: 1, 2 or 3.
    GroupDownload downloadChosen() const { return GroupDownload(download_.load()); }

    int64_t daemon();

protected:
    bool quitRequested() override;
    void messageReceived(Message *m) override;

private:
    GroupSelectWindow(const StorageTree::Node &server, Mode mode, Looper *owner, Window *target);
    static GroupSelectWindow *make(const Rect *frame, long long server, Mode mode, Looper *owner, Window *target);
    void radioSet(GroupDownload d);
    void radioRead();
    void placeholder(GroupList *list, const char *text);
    void subscribeFill();
    void listFill();
    void searchFill(const std::string &text);
    void subscribeAdd();
    void subscribeDel();
    void searchEnded();
    void chosenAdd();
    void chosenShow(const std::vector<std::string> &names);

    Mode mode_;
    GroupSelectView view_;
    Worker worker_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> filled_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> first_{true};
    std::atomic<bool> searchAbort_{false};
    std::atomic<bool> searchRequested_{false};
    std::atomic<bool> searching_{false};
    std::atomic<size_t> shown_{0};
    bool searchAgain_ = false; // the text changed while a pass ran
    std::atomic<bool> subscribeRequested_{false};
    std::atomic<bool> unsubscribeRequested_{false};
    std::atomic<bool> changed_{false};
    std::atomic<int32_t> download_{DOWNLOAD_HEADERS};
    std::string searchText_; // under the window lock
    std::string filtered_;   // under the window lock
    Looper *owner_;
    WindowHandle target_;     // the compose window, when choosing
    bool chosenNone_ = false; // the right-hand list shows only "<No newsgroups yet>"
    long long server_;
    std::vector<GroupSelectItem *> all_; // every newsgroup of the list, owned by the results list
    GroupSelectItem *none_ = nullptr;    // the row saying the filter shows nothing, while in the list
};
