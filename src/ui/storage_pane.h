// The storage tree pane: one row per node of the storage node tree (fixed
// folders, user folders, servers and their newsgroups) with unread counts. The
// storage and transfer commands of the menus (commands.h) and of its own context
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
#include <vector>

#include "base/lock.h"
#include "base/thread.h"
#include "storage/draft.h"
#include "storage/storage_tree.h"
#include "ui/icons.h"
#include "ui/kit/dialog.h"
#include "ui/kit/group_list.h"
#include "ui/kit/pop_up_menu.h"

class StorageItem : public GroupListItem {
public:
    explicit StorageItem(const StorageTree::Node *node);

    // Takes the shown fields from the node; a server keeps its own sum.
    void copy(const StorageTree::Node *node);
    // With `save`, stores the node first (with the row's expanded state, a
    // server with unread 0) and gives up when that fails; then copies and redraws.
    bool update(const StorageTree::Node *node, bool save);
    // Sort class, then the list order of the names.
    static int compare(const GroupListItem *a, const GroupListItem *b);

    void drawItem(View *owner, Rect frame, bool complete = false) override;
    void update(View *owner, const Font *font) override;
    // The name, with " (n)" when there are unread messages.
    std::string text() const;
    // "1,234 older" for a newsgroup with older articles left on the server; empty otherwise.
    std::string olderText() const;
    Icons::Num icon() const;
    // The name as shown: a fixed folder's in the user's language.
    std::string shownName() const;
    std::string accessibleText() const override { return shownName(); }
    // Its kind and unread count (accessibility.cpp).
    std::string accessibleDescription() const override;

    GroupDownload download = DOWNLOAD_UNKNOWN;
    FixedFolder fixed = FIXED_NONE;
    bool holdsMessages = false;
    char name[StorageTree::nameSize] = {};
    long long node = -1;
    float rightEdge = 0;
    SortClass sortClass = SORT_FOLDER;
    NodeType type = NODE_FOLDER;
    uint32_t unread = 0;
    uint32_t older = 0; // newsgroups: articles left below the oldest fetched
};

class StorageList : public GroupListOutline {
public:
    StorageList();
    // Keeps the rows' expanded states in their nodes.
    ~StorageList() override;

    // All rows again from the node tree, then discovery of the user folders.
    void populate();
    bool itemAdd(const StorageTree::Node *node);
    void itemDel(StorageItem *row);
    void itemDelUnder(StorageItem *row);
    void sort(bool full);
    bool selectNode(long long node);
    StorageItem *find(long long node) const;
    StorageItem *row(int32_t fullIndex) const { return static_cast<StorageItem *>(fullItemAt(fullIndex)); }
    void navigate(bool next);
    // Double click or Enter after a primary click: the context menu's first entry.
    void openCurrent();
    // The context menu of the current row (null when it would be empty).
    PopUpMenu *menuCreate() const;
    void save();
    // A server's unread count: the sum of the rows directly under it.
    void unreadChildren(StorageItem *server);

    // The current rows (read them with the main window locked).
    StorageItem *current() const { return current_; }
    StorageItem *currentServer() const { return server_; }
    StorageItem *currentGroup() const { return group_; }
    StorageItem *currentFolder() const { return folder_; }
    StorageItem *dropTarget() const { return dropTarget_; }
    void dropTargetSet(StorageItem *row);
    // Whether rows of this kind may receive dropped files.
    static bool dropAllowed(const StorageItem *row);

protected:
    void attachedToWindow() override;
    void selectionChanged() override;
    void mouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks) override;
    void mouseMoved(Point where, uint32_t transit, const Message *drag) override;
    bool keyDown(const char *bytes, int32_t count, uint32_t modifiers) override;
    void messageDropped(Message *m, Point where) override;
    void menuKey() override;
    void makeFocus(bool focused) override;
    void windowActivated(bool active) override;
    void draw(Rect update) override;

private:
    static bool nodeFound(const StorageTree::Node *node);
    static void populateFinal();
    static void nodeChanged(const StorageTree::Node *node);
    void currentUpdate();

    StorageItem *current_ = nullptr;
    StorageItem *server_ = nullptr;
    StorageItem *group_ = nullptr;
    StorageItem *folder_ = nullptr;
    StorageItem *dropTarget_ = nullptr;
    bool leftClick_ = true;
    bool populated_ = false;
};

class StoragePane : public View {
public:
    // The one open instance, null while none is open.
    static StoragePane *&current();
    enum DragType { DRAG_CANCEL = 1, DRAG_COPY = 2, DRAG_MOVE = 3 };

    // GUI thread. Sets `storage`; the rows are read once the pane stands in
    // the main window.
    StoragePane(Rect frame, const char *name);
    ~StoragePane() override;

    // A newsgroup list download has ended (TransferQueue::MSG_GROUPLIST_DONE).
    // Main window locked.
    void groupListDone(const Message &m);
    StorageList *list() const { return list_; }
    // The selected folder or newsgroup and message into their settings, and back
    // (the SelectionRestore command, once the node has a row).
    void selectionSave();
    void selectionRestore();

    // Files dropped on the tree ('DATA' with "refs", "_drop_point_", "buttons");
    // `target` null means the row under the drop point.
    void dragDrop(Message *m, StorageItem *target = nullptr);
    // Records a pending drop; a second one while the first runs is ignored.
    bool refSet(const Message &m, bool copy, const char *targetDir);
    bool refPending();

    static const char *typeStr(NodeType type);

    // Commands (commands.h); each checks what it needs and says what is missing.
    void catchupGroup();
    void catchupServer();
    void catchupAll();
    void downloadGroup(bool marked);
    void downloadServer(bool marked);
    void downloadAll(bool marked);
    void groupList();
    void olderGet();
    void upload();
    void uploadAll();
    void transferAll();
    void serverRemove();
    void groupRemove();
    void folderRemove();
    void groupDownloadSet(GroupDownload d);
    void groupCharset();
    void serverCreate();
    void serverEdit();
    void rename(NodeType kind);
    void folderCreate();
    // The current server's subscriptions from or to a .newsrc file the user picks.
    void subscriptionsImport();
    void subscriptionsExport();
    void messageCreate();
    void messageEdit();
    void messageReply();
    // An e-mail reply through the desktop's mail program.
    void messageReplyAuthor();
    // The cancel of one's own article, posted at once.
    void messageCancel();
    void messageSupersede();
    void groupExtraHeaders();
    void groupSelect();
    void groupsRefresh();

protected:
    void frameResized(float width, float height) override;

private:
    friend class StorageList;
    struct Drop {
        Message message;
        size_t next = 0;
        bool copy = true;
        char target[StorageTree::pathSize] = {};
        unsigned long counter = 0; // the target's names go on from here
        unsigned long failed = 0;
        DiskFile::Error firstError = DiskFile::OK;
        std::string firstFailed;
    };
    enum NameMode { NAME_FOLDER_NEW, NAME_FOLDER_RENAME, NAME_SERVER_RENAME };

    int64_t daemon();
    void alert(const char *format, ...) __attribute__((format(printf, 2, 3)));
    std::string ownSelected(const char *what, const char *done, long long *server);
    bool choice(const char *first, const char *second, const char *format, ...) __attribute__((format(printf, 4, 5)));

    // Checks; each shows its alert when it fails.
    bool need(StorageItem *row, NodeType kind);
    bool discovered();
    bool serversExist();
    bool confirmRemove(NodeType kind, const char *name);
    // Removes a server or newsgroup row (checked for, confirmed) with `remove`.
    void nodeRemove(StorageItem *row, NodeType kind, bool (StorageTree::*remove)(long long));

    bool nameDialog(NameMode mode, const char *title);
    static bool nameValidate(Dialog *d);
    static void nameStop(unsigned long code);
    static bool serverValidate(Dialog *d);
    // Ties the port to the security choice and splits a typed host:port.
    void serverDialogLink(Dialog *d);
    static void serverCreateStop(unsigned long code);
    static void serverEditStop(unsigned long code);
    static void charsetStop(unsigned long code);
    static void extraHeadersStop(unsigned long code);
    bool duplicate(NodeType kind, const char *name, long long parent);

    StorageList *list_ = nullptr;
    Lock lock_;
    std::unique_ptr<Drop> drop_;
    Worker worker_;
    long long listThenSelect_ = -1; // the server whose list download opens the selection window
    bool restored_ = false;         // the last session's selection came back (or the user chose)

    char name_[81] = {};
    StorageTree::Node server_{};
    bool serverNew_ = false;
    Charset::Id charset_ = Charset::Id(0);
    long long charsetNode_ = -1;

    NameMode nameMode_ = NAME_FOLDER_NEW;
    long long nameNode_ = -1;   // the row renamed
    long long nameParent_ = -1; // where a new folder goes, or the renamed folder's parent
    // The newsgroup's extra header lines being edited, and its node.
    char groupHeaders_[Draft::extraMax + 1] = {};
    long long groupHeadersNode_ = -1;
    Dialog::Item groupHeadersItems_[2];
    Dialog::Layout groupHeadersLayout_{};
    char nameTitle_[40] = {};
    Dialog::Item nameItems_[2];
    Dialog::Layout nameLayout_{};
    void serverItemsBuild();
    std::vector<Dialog::Item> serverItems_;
    Dialog::Layout serverLayout_{};
};

// The storage tree pane, or null.
