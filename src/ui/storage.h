// The storage tree pane: one row per node of the storage node tree (fixed
// folders, user folders, servers and their newsgroups) with unread counts. The
// storage and transfer commands of the menus ('s' codes) and of its own context
// menu end here, as checks with their alerts, then a call on the node tree, a
// transfer request, a dialog or another window. Message files dropped on a
// folder or newsgroup are copied or moved by the "Storage" worker.
//
// Rows change under the main window's lock: discovery ("FolderFind") adds rows
// and the node tree's unread notices update them from other threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/critsect.h"
#include "storage/vore.h"
#include "ui/icons.h"
#include "ui/kit/dialog.h"
#include "ui/kit/grouplist.h"
#include "ui/kit/popup.h"
#include "ui/worker.h"

class STORAGEITEM : public GroupListItem {
public:
    explicit STORAGEITEM(const VORE::NODE *node);

    // Takes the shown fields from the node; a server keeps its own sum.
    void copy(const VORE::NODE *node);
    // With `save`, stores the node first (with the row's expanded state, a
    // server with unread 0) and gives up when that fails; then copies and redraws.
    bool update(const VORE::NODE *node, bool save);
    // Sort class, then the list order of the names.
    static int compare(const GroupListItem *a, const GroupListItem *b);

    void DrawItem(View *owner, Rect frame, bool complete = false) override;
    void Update(View *owner, const Font *font) override;
    // The name, with " (n)" when there are unread messages.
    std::string text() const;
    ICONS::NUM icon() const;

    GROUPDOWNLOAD download = DOWNLOAD_UNKNOWN;
    FIXEDFOLDER fixed = FIXED_NONE;
    bool holdsMessages = false;
    char name[VORE::nameSize] = {};
    long long node = -1;
    float rightEdge = 0;
    SORTCLASS sortClass = SORT_FOLDER;
    NODETYPE type = NODE_FOLDER;
    uint32_t unread = 0;
};

class STORAGELIST : public GroupListOutline {
public:
    STORAGELIST();
    // Keeps the rows' expanded states in their nodes.
    ~STORAGELIST() override;

    // All rows again from the node tree, then discovery of the user folders.
    void populate();
    bool itemAdd(const VORE::NODE *node);
    void itemDel(STORAGEITEM *row);
    void itemDelUnder(STORAGEITEM *row);
    void sort(bool full);
    bool select(long long node);
    STORAGEITEM *find(long long node) const;
    STORAGEITEM *row(int32_t fullIndex) const { return static_cast<STORAGEITEM *>(FullItemAt(fullIndex)); }
    void navigate(bool next);
    // Double click or Enter after a primary click: the context menu's first entry.
    void invoke();
    // The context menu of the current row (null when it would be empty).
    PopUpMenu *menuCreate() const;
    void save();
    // A server's unread count: the sum of the rows directly under it.
    void unreadChildren(STORAGEITEM *server);

    // The current rows (read them with the main window locked).
    STORAGEITEM *current() const { return current_; }
    STORAGEITEM *currentServer() const { return server_; }
    STORAGEITEM *currentGroup() const { return group_; }
    STORAGEITEM *currentFolder() const { return folder_; }
    STORAGEITEM *dropTarget() const { return dropTarget_; }
    void dropTargetSet(STORAGEITEM *row);
    // Whether rows of this kind may receive dropped files.
    static bool dropAllowed(const STORAGEITEM *row);

protected:
    void AttachedToWindow() override;
    void SelectionChanged() override;
    void MouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks) override;
    void MouseMoved(Point where, uint32_t transit, const Message *drag) override;
    bool KeyDown(const char *bytes, int32_t count, uint32_t modifiers) override;
    void MessageDropped(Message *m, Point where) override;
    void MakeFocus(bool focused) override;
    void WindowActivated(bool active) override;
    void Draw(Rect update) override;

private:
    static bool nodeFound(const VORE::NODE *node);
    static void populateFinal();
    static void unreadCallback(const VORE::NODE *node);
    void currentUpdate();

    STORAGEITEM *current_ = nullptr;
    STORAGEITEM *server_ = nullptr;
    STORAGEITEM *group_ = nullptr;
    STORAGEITEM *folder_ = nullptr;
    STORAGEITEM *dropTarget_ = nullptr;
    bool leftClick_ = true;
    bool populated_ = false;
};

class STORAGE : public View {
public:
    enum DRAGTYPE { DRAG_CANCEL = 1, DRAG_COPY = 2, DRAG_MOVE = 3 };

    // GUI thread. Sets `storage`; the rows are read once the pane stands in
    // the main window.
    STORAGE(Rect frame, const char *name);
    ~STORAGE() override;

    // The 's' codes of the main window, 'sinv' and 'DATA'. Main window locked.
    void MessageReceived(Message *m);
    STORAGELIST *list() const { return list_; }

    // Files dropped on the tree ('DATA' with "refs", "_drop_point_", "buttons");
    // `target` null means the row under the drop point.
    void dragDrop(Message *m, STORAGEITEM *target = nullptr);
    // Records a pending drop; a second one while the first runs is ignored.
    bool refSet(const Message &m, bool copy, const char *targetDir);
    bool refPending();

    static const char *typeStr(NODETYPE type);

protected:
    void FrameResized(float width, float height) override;

private:
    friend class STORAGELIST;
    struct DROP {
        Message message;
        size_t next = 0;
        bool copy = true;
        char target[VORE::pathSize] = {};
    };
    enum NAMEMODE { NAME_FOLDER_NEW, NAME_FOLDER_RENAME, NAME_SERVER_RENAME };

    int32_t daemon();
    void alert(const char *format, ...) __attribute__((format(printf, 2, 3)));
    bool choice(const char *first, const char *second, const char *format, ...) __attribute__((format(printf, 4, 5)));

    // Checks; each shows its alert when it fails.
    bool need(STORAGEITEM *row, NODETYPE kind);
    bool discovered();
    bool serversExist();
    bool confirmRemove(NODETYPE kind, const char *name);

    void catchup(uint32_t code);
    void download(uint32_t code);
    void groupList();
    void upload();
    void uploadAll();
    void transferAll();
    void serverRemove();
    void groupRemove();
    void folderRemove();
    void groupDownloadSet(GROUPDOWNLOAD d);
    void groupCharset();
    void serverCreate();
    void serverEdit();
    void rename(NODETYPE kind);
    void folderCreate();
    void messageCreate();
    void messageEdit();
    void messageReply();
    void groupSelect();
    void groupsRefresh();

    bool nameDialog(NAMEMODE mode, const char *title);
    static bool nameValidate(Dialog *d);
    static void nameStop(unsigned long code);
    static bool serverValidate(Dialog *d);
    static void serverCreateStop(unsigned long code);
    static void serverEditStop(unsigned long code);
    static void charsetStop(unsigned long code);
    bool duplicate(NODETYPE kind, const char *name, long long parent);

    STORAGELIST *list_ = nullptr;
    CRITSECT lock_;
    std::unique_ptr<DROP> drop_;
    WORKER worker_;
    int nested_ = 0;

    char name_[81] = {};
    VORE::NODE server_{};
    bool serverNew_ = false;
    IMsg::Charset charset_ = IMsg::Charset(0);
    long long charsetNode_ = -1;

    NAMEMODE nameMode_ = NAME_FOLDER_NEW;
    long long nameNode_ = -1;   // the row renamed
    long long nameParent_ = -1; // where a new folder goes, or the renamed folder's parent
    char nameTitle_[40] = {};
    Dialog::ITEM nameItems_[2];
    Dialog::Layout nameLayout_{};
    Dialog::ITEM serverItems_[16];
    Dialog::Layout serverLayout_{};
};

// The storage tree pane, or null.
extern STORAGE *storage;
