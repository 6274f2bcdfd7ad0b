/*
 * Shows the stored servers, newsgroups and folders as an outline and carries out the commands
 * aimed at the selected row. Commands arrive as four-character codes in STORAGE::MessageReceived,
 * which checks the selection, changes the store or queues a transfer, and then brings the rows up
 * to date. Rows are copies of store records, so a change goes to the store first and to the row
 * after it. The store reports found nodes and new unread counts through static callbacks, which
 * reach the list through an atomic pointer and change it under the window lock. Dropped message
 * files are handed to a worker thread.
 */
#include "ui/storage.h"

#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "base/alert.h"
#include "base/str.h"
#include "base/thread.h"
#include "base/timebase.h"
#include "files/diskfile.h"
#include "message/imsg.h"
#include "net/news.h"
#include "settings/schema.h"
#include "storage/vmsg.h"
#include "ui/beview.h"
#include "ui/bewindow.h"
#include "ui/color.h"
#include "ui/pane.h"
#include "ui/slots.h"

STORAGE *storage = nullptr;

namespace {
// The list the node tree's callbacks reach, and how many of them are inside
// it: the list waits for them to leave before it goes.
std::atomic<STORAGELIST *> liveList{nullptr};
std::atomic<int> callbacksInside{0};

// The count goes up before the pointer is read, and the list's destructor clears the pointer
// before it reads the count. So a callback either finds null and leaves, or is already counted and
// is waited for. Swapping the two steps in the constructor would let a callback hold a list that
// is being deleted.
struct CALLBACKGUARD {
    STORAGELIST *list;
    CALLBACKGUARD() {
        callbacksInside.fetch_add(1);
        list = liveList.load();
    }
    ~CALLBACKGUARD() { callbacksInside.fetch_sub(1); }
};

// The number of STORAGE::MessageReceived calls that may be active inside one another; a message
// that arrives at that depth is dropped.
constexpr int nestMax = 4;

bool serverNameOk(const void *v) { return VORE::serverNameCheck(static_cast<const char *>(v)); }
bool folderNameOk(const void *v) { return VORE::folderNameCheck(static_cast<const char *>(v)); }
bool hostnameOk(const void *v) { return VORE::serverHostnameCheck(static_cast<const char *>(v)); }
bool plainOk(const void *v) { return STR::plain(static_cast<const char *>(v)); }

// The directory part without a trailing slash, which is the form dragDrop compares with a folder's
// path: "/a/b/c" gives "/a/b", "/x" gives "/", and a name without any slash gives an empty string.
std::string dirOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Packs the characters with the first one in the highest byte, so "sdgf" becomes 0x73646766. The
// result has to equal fourcc() of the same letters, because MessageReceived switches on those
// values. The string must have at least four characters.
Message code(const char *c) {
    uint32_t v = (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
                 uint32_t(uint8_t(c[3]));
    return Message(v);
}
} // namespace

// ================================================================ STORAGEITEM

STORAGEITEM::STORAGEITEM(const VORE::NODE *n) : GroupListItem(0, n ? n->expanded : false) { copy(n); }

// Fields that do not apply to the node's type get a neutral value, so a row never keeps a download
// mode or a fixed kind from an earlier record.
void STORAGEITEM::copy(const VORE::NODE *n) {
    if (!n) return;
    download = n->type == NODE_GROUP ? n->group.download : DOWNLOAD_UNKNOWN;
    fixed = n->type == NODE_FOLDER ? n->folder.fixed : FIXED_NONE;
    holdsMessages = n->holdsMessages;
    STR::copy(name, n->name, sizeof name);
    node = n->node;
    sortClass = n->sortClass;
    type = n->type;
    // A server's count is the sum of its newsgroups, worked out by unreadChildren; taking the
    // record's value would overwrite that sum.
    if (n->type != NODE_SERVER) unread = n->unread;
}

// With save set, the record is written before the row changes, so a failed write leaves the row as
// it was and returns false. Callbacks that bring news from the store pass false, since there is
// nothing to write back.
bool STORAGEITEM::update(const VORE::NODE *n, bool save) {
    if (!n) return false;
    if (save) {
        VORE::NODE stored = *n;
        // The row, not the record, knows whether the user has opened or closed it, so its state
        // replaces whatever the caller read. A server's unread sum is derived and is stored as 0.
        stored.expanded = IsExpanded();
        if (stored.type == NODE_SERVER) stored.unread = 0;
        if (!vore.nodeSave(&stored)) return false;
    }
    copy(n);
    if (List()) List()->InvalidateItem(this);
    return true;
}

// The sort class decides first and the name only breaks ties, so rows of different classes never
// mix. Both arguments must be STORAGEITEM rows, as the casts are unchecked.
int STORAGEITEM::compare(const GroupListItem *a, const GroupListItem *b) {
    auto *x = static_cast<const STORAGEITEM *>(a);
    auto *y = static_cast<const STORAGEITEM *>(b);
    if (x->sortClass != y->sortClass) return x->sortClass < y->sortClass ? -1 : 1;
    return STR::cmpList(x->name, y->name);
}

std::string STORAGEITEM::text() const {
    std::string t = name;
    if (unread) {
        char n[24];
        STR::format(n, sizeof n, " (%lu)", (unsigned long)unread);
        t += n;
    }
    return t;
}

ICONS::NUM STORAGEITEM::icon() const {
    switch (type) {
    case NODE_SERVER: return ICONS::iconServer;
    case NODE_GROUP:
        if (download == DOWNLOAD_HEADERS) return ICONS::iconNewsgroupHeaders;
        if (download == DOWNLOAD_BODIES) return ICONS::iconNewsgroupHeadersBodies;
        return ICONS::iconNewsgroupNoDownload;
    default:
        switch (fixed) {
        case FIXED_OUTBOX: return ICONS::iconFolderOutbox;
        case FIXED_DRAFTS: return ICONS::iconFolderDrafts;
        case FIXED_SENT: return ICONS::iconFolderSent;
        default: return ICONS::iconFolder;
        }
    }
}

void STORAGEITEM::Update(View *owner, const Font *font) {
    GroupListItem::Update(owner, font);
    float ascent = 10, descent = 3, leading = 0;
    if (font) {
        ascent = font->Ascent();
        descent = font->Descent();
        leading = font->Leading();
    }
    // The row is at least 18 high and leaves 6 beyond the font's line. Without a font the fallback
    // values give 10 + 3 + 0 = 13, and 13 + 6 = 19.
    SetHeight(std::max(18.0f, std::ceil(ascent + descent + leading) + 6));
    SetWidth(std::max(36.0f, Width()));
}

void STORAGEITEM::DrawItem(View *owner, Rect frame, bool complete) {
    auto *list = static_cast<STORAGELIST *>(List());
    ::Window *w = owner->Window();
    // A selected row is lit only while its window is active, which is why WindowActivated redraws
    // the current row. A drop target is lit in either case.
    bool lit = (list && list->dropTarget() == this) || (IsSelected() && w && w->IsActive());
    std::string t = text();
    owner->SetFace(unread ? Font::BOLD : Font::REGULAR);
    // Measured after the face is set, because bold text is wider than regular text and the
    // highlight and rightEdge both depend on this width.
    float width = owner->StringWidth(t);
    rgb_color back = color.get(COLOR::STORAGE_BACKGROUND);
    if (complete) {
        owner->SetLowColor(back);
        owner->FillRect(frame, View::LOW);
    }
    if (lit) {
        owner->SetLowColor(color.get(COLOR::STORAGE_HIGHLIGHT));
        owner->FillRect(Rect(frame.left, frame.top, frame.left + width + 24, frame.bottom), View::LOW);
        owner->SetLowColor(back);
        owner->SetViewColor(back);
    }
    owner->DrawImage(ICONS::get(icon()), Point(frame.left + 2, frame.top + 1));
    owner->DrawString(t, Point(frame.left + 22, frame.bottom - 3));
    owner->SetFace(Font::REGULAR);
    // The text begins 22 from the left, after the icon, and 4 more stay free behind it. With the
    // frame at 20 and text 80 wide, the text ends at 122, the highlight at 124 and rightEdge is
    // 126. STORAGELIST::Draw takes the widest of these as the scroll width.
    rightEdge = frame.left + width + 26;
}

// ================================================================ STORAGELIST

STORAGELIST::STORAGELIST() : GroupListOutline(SINGLE_SELECTION) {
    rgb_color back = color.get(COLOR::STORAGE_BACKGROUND);
    SetViewColor(back);
    SetLowColor(back);
    SetHighColor(makeColor(0, 0, 0));
    SetFont(Font::Plain(11));
    SetInvocationMessage(Message(fourcc("sinv")));
    SetHorizontalSteps(10, 100);
    SetAcceptDrops(true);
    // The pointer is set before the registration, so that the first notice already finds the list.
    liveList.store(this);
    vore.unreadCallbackRegister(&STORAGELIST::unreadCallback);
}

// The order matters: the open and closed states are saved while the rows still exist, then new
// notices are cut off, then the pointer is cleared, and only then does the wait for callbacks
// already inside begin.
STORAGELIST::~STORAGELIST() {
    save();
    vore.unreadCallbackUnregister(&STORAGELIST::unreadCallback);
    liveList.store(nullptr);
    // A notice already inside waits for the window lock this thread may hold.
    ::Window *w = Window();
    // True once no callback is inside. Both waits are limited, so a callback that never returns
    // cannot hold up the destructor for good.
    auto none = [] { return callbacksInside.load() == 0; };
    if (w && w->IsLocked())
        w->WaitUnlocked(none, 5000000);
    else
        for (int i = 0; i < 5000 && !none(); ++i) TIMEBASE::snooze(1000);
}

void STORAGELIST::AttachedToWindow() {
    if (populated_ || !Window()) return;
    populated_ = true;
    populate();
}

// Called by the store for each node found, both from populate and from the folder search. The
// guard stays until itemAdd has returned, which keeps the list alive for the whole call.
bool STORAGELIST::nodeFound(const VORE::NODE *node) {
    CALLBACKGUARD g;
    if (!g.list) return false;
    return g.list->itemAdd(node);
}

void STORAGELIST::populateFinal() {
    CALLBACKGUARD g;
    if (!g.list || !THREAD::running()) return;
    WindowLock lock(g.list->Window());
    if (!lock.held()) return;
    // Folders arrive after populate has done its own sort, and itemAdd sorts only the top level,
    // so the whole tree is sorted once more at the end of the search.
    g.list->sort(true);
    for (int32_t i = 0; i < g.list->FullCount(); ++i)
        if (STORAGEITEM *r = g.list->row(i); r->type == NODE_SERVER) g.list->unreadChildren(r);
}

// Servers and newsgroups are loaded at once, then the search for folders is started. The window
// lock is held throughout and itemAdd takes it again for each node, so the lock has to allow
// nesting.
void STORAGELIST::populate() {
    WindowLock lock(Window());
    if (!lock.held()) return;
    // Cleared before the rows are deleted, so that nothing called during DeleteAll can follow a
    // pointer to a row that is gone.
    current_ = server_ = group_ = folder_ = dropTarget_ = nullptr;
    DeleteAll();
    vore.iterateMain(&STORAGELIST::nodeFound);
    sort(true);
    for (int32_t i = 0; i < FullCount(); ++i)
        if (STORAGEITEM *r = row(i); r->type == NODE_SERVER) unreadChildren(r);
    vore.iterateFolders(&STORAGELIST::nodeFound, &STORAGELIST::populateFinal);
}

// Adds a row for the node, or refreshes the one it already has, so a second report of the same
// node makes no second row. Only the top level is put in order here; whoever adds rows under a
// parent calls sort(true) when done, as nameStop and groupsRefresh do.
bool STORAGELIST::itemAdd(const VORE::NODE *node) {
    if (!node) return false;
    WindowLock lock(Window());
    if (!lock.held()) return false;
    // A folder made by a command while discovery runs may be found twice.
    if (STORAGEITEM *known = find(node->node)) return known->update(node, false);
    // A parent that has no row yet counts as no parent, and the new row then goes to the top
    // level. Parents therefore have to be added before their children.
    STORAGEITEM *parent = node->parent != -1 ? find(node->parent) : nullptr;
    auto *r = new STORAGEITEM(node);
    if (parent) {
        if (!AddUnder(r, parent)) {
            delete r;
            return false;
        }
        // The count is 1 only just after the first child came in, the moment when the parent
        // changes from a plain row to one with children and must be redrawn. itemDel does the same
        // when the last child goes.
        if (CountUnder(parent, true) < 2) InvalidateItem(parent);
    } else if (!AddItem(r)) {
        delete r;
        return false;
    }
    if (node->expanded)
        Expand(r);
    else
        Collapse(r);
    if (!parent) sort(false);
    if (parent && parent->type == NODE_SERVER) unreadChildren(parent);
    return true;
}

void STORAGELIST::itemDelUnder(STORAGEITEM *r) {
    WindowLock lock(Window());
    if (!lock.held() || !r) return;
    for (GroupListItem *child : ItemsUnder(r, true)) itemDel(static_cast<STORAGEITEM *>(child));
}

// Removes the children first, each through this same method, so a selected newsgroup under a
// removed server clears the selection in its own call. A row that is no longer in the list is
// ignored. Only the row goes; the store is the caller's business.
void STORAGELIST::itemDel(STORAGEITEM *r) {
    WindowLock lock(Window());
    if (!lock.held() || !r || FullIndexOf(r) < 0) return;
    for (GroupListItem *child : ItemsUnder(r, true)) itemDel(static_cast<STORAGEITEM *>(child));
    bool wasCurrent = r == current_;
    if (wasCurrent) current_ = server_ = group_ = folder_ = nullptr;
    if (server_ == r) server_ = nullptr;
    if (group_ == r) group_ = nullptr;
    if (folder_ == r) folder_ = nullptr;
    if (dropTarget_ == r) dropTarget_ = nullptr;
    // Looked up before the removal, since a removed row has no place in the tree from which its
    // parent could be found.
    auto *parent = static_cast<STORAGEITEM *>(Superitem(r));
    delete RemoveItem(r);
    if (parent && parent->type == NODE_SERVER) unreadChildren(parent);
    if (parent && CountUnder(parent, true) == 0) InvalidateItem(parent);
    // The header list shows what was selected; it reads the selection again.
    if (wasCurrent && Window()) Window()->PostMessage(fourcc("hrsa"));
}

void STORAGELIST::sort(bool full) {
    WindowLock lock(Window());
    if (!lock.held()) return;
    if (full)
        SortAll(&STORAGEITEM::compare);
    else
        SortTopLevel(&STORAGEITEM::compare);
}

STORAGEITEM *STORAGELIST::find(long long node) const {
    for (int32_t i = 0; i < FullCount(); ++i)
        if (STORAGEITEM *r = row(i); r->node == node) return r;
    return nullptr;
}

// Selects by node number and returns false when there is no such row. Unlike a click, the update
// made here posts no 'hrsa'.
bool STORAGELIST::select(long long node) {
    WindowLock lock(Window());
    STORAGEITEM *r = find(node);
    if (!r) return false;
    Select(r);
    ScrollToItem(r);
    // Select may already have set current_ by way of SelectionChanged; this covers the case where
    // it has not, so that the current row is right on return.
    if (current_ != r) {
        current_ = r;
        currentUpdate();
    }
    return true;
}

void STORAGELIST::SelectionChanged() {
    auto *now = static_cast<STORAGEITEM *>(SelectedItem(0));
    // Selecting the current row again ends here, so the header list is not told to read the same
    // selection twice.
    if (now == current_) return;
    current_ = now;
    currentUpdate();
    if (Window()) Window()->PostMessage(fourcc("hrsa"));
}

// Derives the three typed pointers from the current row. A newsgroup sets its server as well, so
// server commands work while one of its newsgroups is selected; a server or a folder sets only its
// own pointer.
void STORAGELIST::currentUpdate() {
    server_ = group_ = folder_ = nullptr;
    if (!current_) return;
    switch (current_->type) {
    case NODE_GROUP:
        group_ = current_;
        server_ = static_cast<STORAGEITEM *>(Superitem(current_));
        break;
    case NODE_SERVER: server_ = current_; break;
    case NODE_FOLDER: folder_ = current_; break;
    }
}

void STORAGELIST::navigate(bool next) {
    int32_t n = VisibleCount();
    if (n <= 0) return;
    GroupListItem *sel = SelectedItem(0);
    int32_t at = sel ? VisibleIndexOf(sel) : -1;
    // With nothing selected, next starts at the first row and previous at the last. Otherwise the
    // step stops at the ends without wrapping: among 5 rows, next from index 4 gives clamp(5, 0,
    // 4) = 4.
    int32_t to = at < 0 ? (next ? 0 : n - 1) : std::clamp(at + (next ? 1 : -1), 0, n - 1);
    if (GroupListItem *r = VisibleItemAt(to)) {
        Select(r);
        ScrollToItem(r);
    }
}

// Invoking a row runs the first plain entry of its context menu, so the order in menuCreate
// decides the default action: a download for a server, catch-up for a newsgroup set to no
// download. An invocation that follows a press of the secondary button is ignored.
void STORAGELIST::invoke() {
    if (!leftClick_) return;
    std::unique_ptr<PopUpMenu> menu(menuCreate());
    if (!menu || !Window()) return;
    for (int32_t i = 0; i < menu->CountItems(); ++i) {
        MenuItem *it = menu->ItemAt(i);
        if (it->IsSeparator() || it->Submenu()) continue;
        Window()->PostMessage(it->GetMessage());
        return;
    }
}

// Builds the context menu for the current row; the caller owns it, and null means that there is no
// row or nothing to offer. Moving entries or groups also changes what invoke does.
PopUpMenu *STORAGELIST::menuCreate() const {
    const STORAGEITEM *r = current_;
    if (!r) return nullptr;
    struct ENTRY {
        std::string label;
        const char *code;
        bool marked;
    };
    // One slot for each block of the menu, in display order. Empty slots are skipped and a
    // separator goes only between filled ones, so no menu starts or ends with one.
    std::vector<std::vector<ENTRY>> groups(7);
    char label[VORE::nameSize + 32];
    bool isGroup = r->type == NODE_GROUP, isServer = r->type == NODE_SERVER, isFolder = r->type == NODE_FOLDER;
    if (isGroup && r->download != DOWNLOAD_NONE) {
        STR::format(label, sizeof label, "Download '%s'", r->name);
        groups[0].push_back({label, "sdgf", false});
        if (r->download == DOWNLOAD_HEADERS) groups[0].push_back({"Download marked messages", "sdgm", false});
    } else if (isServer) {
        STR::format(label, sizeof label, "Download '%s'", r->name);
        groups[0].push_back({label, "sdsf", false});
        groups[0].push_back({"Download marked messages", "sdsm", false});
    }
    if (isGroup) groups[1].push_back({"Catch-up", "scgp", false});
    if (isServer) groups[1].push_back({"Catch-up", "scsr", false});
    if (isGroup) groups[2].push_back({"Character set", "sgch", false});
    if (isServer) {
        groups[3].push_back({"Properties", "ssup", false});
        groups[3].push_back({"Select Newsgroups", "ssgp", false});
    } else if (isFolder && r->fixed == FIXED_NONE) {
        groups[3].push_back({"Create folder here", "sfcr", false});
    }
    if (r->holdsMessages) {
        groups[4].push_back({"Mark all read", "hmra", false});
        groups[4].push_back({"Delete all", "hmdb", false});
    }
    // Folders with a fixed role get neither rename nor remove; rename() and folderRemove() refuse
    // them as well, since their codes can also arrive without this menu.
    if (!(isFolder && r->fixed != FIXED_NONE)) {
        const char *kind = STORAGE::typeStr(r->type);
        if (isServer || isFolder) {
            STR::format(label, sizeof label, "Rename %s", kind);
            groups[5].push_back({label, isServer ? "ssrn" : "sfrn", false});
            STR::format(label, sizeof label, "Remove %s", kind);
            groups[5].push_back({label, isServer ? "ssde" : "sfdl", false});
        } else if (isGroup) {
            STR::format(label, sizeof label, "Unsubscribe from %s", kind);
            groups[5].push_back({label, "sgdl", false});
        }
    }
    if (isGroup) {
        groups[6].push_back({"No download", "sgnd", r->download == DOWNLOAD_NONE});
        groups[6].push_back({"Download Headers", "sghd", r->download == DOWNLOAD_HEADERS});
        groups[6].push_back({"Download Headers and Bodies", "sghb", r->download == DOWNLOAD_BODIES});
    }
    auto *menu = new PopUpMenu;
    bool any = false;
    for (const auto &g : groups) {
        if (g.empty()) continue;
        if (any) menu->AddSeparator();
        for (const ENTRY &e : g) {
            MenuItem *it = menu->AddItem(new MenuItem(e.label, code(e.code)));
            if (e.marked) it->SetMarked(true);
        }
        any = true;
    }
    if (!any) {
        delete menu;
        return nullptr;
    }
    return menu;
}

void STORAGELIST::save() {
    WindowLock lock(Window(), 2000000);
    for (int32_t i = 0; i < FullCount(); ++i) {
        STORAGEITEM *r = row(i);
        VORE::NODE n;
        // The record is read fresh and written back with only the open state changed, so values in
        // the row cannot overwrite newer ones in the store. Rows whose state is already stored are
        // not written.
        if (!vore.nodeRead(&n, r->node)) continue;
        if (n.expanded != r->IsExpanded()) r->update(&n, true);
    }
}

void STORAGELIST::unreadChildren(STORAGEITEM *server) {
    if (!server) return;
    // Summed in 64 bits and then limited to what the row's counter holds: 4,000,000,000 +
    // 500,000,000 would wrap in 32 bits, but shows as 4,294,967,295.
    uint64_t sum = 0;
    for (GroupListItem *c : ItemsUnder(server, true)) sum += static_cast<STORAGEITEM *>(c)->unread;
    uint32_t s = uint32_t(std::min<uint64_t>(sum, UINT32_MAX));
    if (s == server->unread) return;
    server->unread = s;
    InvalidateItem(server);
}

// Takes a new unread count from the store. A node without a row is ignored, because itemAdd copies
// the count from the record when the row is made. A change in a newsgroup is carried on to the sum
// of its server.
void STORAGELIST::unreadCallback(const VORE::NODE *node) {
    CALLBACKGUARD g;
    if (!g.list || !node) return;
    WindowLock lock(g.list->Window());
    if (!lock.held()) return;
    STORAGEITEM *r = g.list->find(node->node);
    if (!r) return;
    if (r->holdsMessages) r->update(node, false);
    if (r->type == NODE_GROUP) g.list->unreadChildren(static_cast<STORAGEITEM *>(g.list->Superitem(r)));
}

// Redraws both the row that loses the highlight and the one that gains it, and does nothing while
// the pointer stays on the same row.
void STORAGELIST::dropTargetSet(STORAGEITEM *r) {
    if (r == dropTarget_) return;
    if (dropTarget_) InvalidateItem(dropTarget_);
    dropTarget_ = r;
    if (r) InvalidateItem(r);
}

bool STORAGELIST::dropAllowed(const STORAGEITEM *r) { return r && r->holdsMessages && r->fixed == FIXED_NONE; }

void STORAGELIST::MouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks) {
    bool secondary = (buttons & BUTTON_SECONDARY) != 0;
    // Set before the base class handles the press, so that an invocation raised during that call
    // already sees which button was used.
    leftClick_ = !secondary;
    GroupListOutline::MouseDown(where, buttons, modifiers, clicks);
    if (!secondary || !ItemAt(where) || !Window()) return;
    if (PopUpMenu *menu = menuCreate()) PopUpMenu::GoAsync(menu, ConvertToScreen(where), Window());
}

void STORAGELIST::MouseMoved(Point where, uint32_t transit, const Message *drag) {
    // Only message drags light a row. Leaving the list, or moving without such a drag, clears the
    // target, so no highlight stays behind when a drag ends elsewhere.
    if (drag && drag->what == fourcc("DATA") && transit != TRANSIT_EXITED) {
        auto *r = static_cast<STORAGEITEM *>(ItemAt(where));
        dropTargetSet(dropAllowed(r) ? r : nullptr);
    } else {
        dropTargetSet(nullptr);
    }
    GroupListOutline::MouseMoved(where, transit, drag);
}

bool STORAGELIST::KeyDown(const char *bytes, int32_t count, uint32_t modifiers) {
    // Keys go to the main window as well as to the list, except those with Control held, which
    // only the list gets.
    if (window && !(modifiers & MOD_CONTROL)) window->keyDown(bytes, count);
    GroupListOutline::KeyDown(bytes, count, modifiers);
    return true;
}

void STORAGELIST::MessageDropped(Message *m, Point) {
    if (storage && m && m->what == fourcc("DATA")) storage->dragDrop(m);
}

void STORAGELIST::MakeFocus(bool focused) {
    if (focused && window && window->view()) window->view()->focusChange(BEVIEW::VIEW_STORAGE);
}

void STORAGELIST::WindowActivated(bool) {
    if (current_) InvalidateItem(current_);
}

void STORAGELIST::Draw(Rect update) {
    GroupListOutline::Draw(update);
    // DrawItem sets rightEdge, so the widths are known only after the rows have been drawn. The
    // data width is set only when it differs, as setting it on each draw could cause another draw
    // without end.
    float widest = 0;
    for (int32_t i = 0; i < FullCount(); ++i) widest = std::max(widest, row(i)->rightEdge);
    if (widest != DataWidth()) SetDataWidth(widest);
}

// ================================================================ STORAGE

STORAGE::STORAGE(Rect frame, const char *) {
    // Set first, because the static dialog callbacks and the list's drop handler reach this object
    // through the global pointer.
    storage = this;
    SetViewColor(color.get(COLOR::STORAGE_BACKGROUND));
    ResizeTo(frame.Width() + 1, frame.Height() + 1);
    list_ = new STORAGELIST;
    list_->Widget()->setParent(Widget());
    list_->Widget()->setGeometry(0, 0, Widget()->width(), Widget()->height());

    // The dialog tables point straight at members of this object, here name_, so the dialog's
    // result is found there when the stop callback runs. The object must therefore not move or go
    // away while a dialog is open.
    nameItems_[0] = {Dialog::TEXT, "Name:", FIELD::typeString, name_, sizeof name_, nullptr, 1, 72, folderNameOk,
                     nullptr, nullptr};
    nameItems_[1] = {Dialog::END, nullptr, FIELD::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr};
    nameLayout_ = {nameTitle_, nameItems_, "Save", "Cancel", &STORAGE::nameValidate, 0, 0, this};

    VORE::SERVERPART &s = server_.server;
    const Dialog::ITEM end = {Dialog::END, nullptr, FIELD::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr};
    auto box = [&](const char *title) {
        return Dialog::ITEM{Dialog::BOX, title, FIELD::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr};
    };
    const Dialog::ITEM boxEnd = {Dialog::BOX_END, nullptr, FIELD::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr};
    // The two numbers after the null pointer are the limits of the field: 1 to 72 for the display
    // name, and for the timeout 2,000,000 to 1,800,000,000 microseconds, which is 2 seconds to 30
    // minutes.
    const Dialog::ITEM items[] = {
        box("Server Info"),
        {Dialog::TEXT, "Display Name:", FIELD::typeString, server_.name, sizeof server_.name, nullptr, 1, 72,
         serverNameOk, nullptr, nullptr},
        {Dialog::TEXT, "DNS name:", FIELD::typeString, s.host, sizeof s.host, nullptr, 1, 70, hostnameOk, nullptr,
         nullptr},
        {Dialog::TEXT, "Timeout:", FIELD::typeUsecs, &s.timeout, sizeof s.timeout, nullptr, 2000000LL, 1800000000LL,
         nullptr, nullptr, nullptr},
        boxEnd,
        box("User Info"),
        {Dialog::TEXT, "Posting Name:", FIELD::typeString, s.postName, sizeof s.postName, nullptr, 1, 60, nullptr,
         nullptr, nullptr},
        {Dialog::TEXT, "Posting E-Mail:", FIELD::typeString, s.postMail, sizeof s.postMail, nullptr, 3, 80,
         IMsg::EmailCheckPtr, nullptr, nullptr},
        {Dialog::TEXT, "Organization:", FIELD::typeString, s.postOrg, sizeof s.postOrg, nullptr, 0, 60, plainOk,
         nullptr, nullptr},
        boxEnd,
        box(""),
        {Dialog::CHECK, "Server Requires Login", FIELD::typeBool, &s.login, sizeof s.login, nullptr, 0, 1, nullptr,
         nullptr, nullptr},
        {Dialog::TEXT, "Username:", FIELD::typeString, s.username, sizeof s.username, nullptr, 0, 60, nullptr,
         nullptr, nullptr},
        {Dialog::PASSWORD, "Password:", FIELD::typeString, s.password, sizeof s.password, nullptr, 0, 42, nullptr,
         nullptr, nullptr},
        boxEnd,
        end,
    };
    // The table is built locally and copied into a member array of fixed size, so a new entry that
    // does not fit stops the build instead of writing past the array.
    static_assert(sizeof items / sizeof items[0] <= sizeof serverItems_ / sizeof serverItems_[0]);
    std::copy(std::begin(items), std::end(items), serverItems_);
    serverLayout_ = {"Server Account Settings", serverItems_, "Save", "Cancel", &STORAGE::serverValidate, 0, 0, this};
    VORE::listNodeClear(&server_, NODE_SERVER);

    // Started last, when the members that daemon() uses are ready. The thread holds a pointer to
    // this object, which is why the destructor stops it before anything else.
    worker_.spawn([this] { return daemon(); }, "Storage", 20000, 10);
}

STORAGE::~STORAGE() {
    worker_.stop();
    {
        CRITLOCK lock(lock_);
        drop_.reset();
    }
    // The password of the last dialog does not stay in memory.
    memset(&server_, 0, sizeof server_);
    delete list_;
    list_ = nullptr;
    if (storage == this) storage = nullptr;
}

void STORAGE::FrameResized(float width, float height) {
    if (list_) list_->Widget()->setGeometry(0, 0, int(width + 0.5f), int(height + 0.5f));
}

const char *STORAGE::typeStr(NODETYPE type) {
    switch (type) {
    case NODE_SERVER: return "server";
    case NODE_GROUP: return "newsgroup";
    case NODE_FOLDER: return "folder";
    default: return "[Unknown]";
    }
}

// Alerts wait for the user with the window lock let go, so that discovery and
// the unread notices go on meanwhile.
void STORAGE::alert(const char *format, ...) {
    char text[Alert::maxText];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    ::Window *w = Window();
    // UnlockFully gives back how many times the lock was held, and Relock restores that depth.
    // Rows can be deleted while the alert is open, so a caller must not use a row pointer from
    // before the call; callers keep the node number and call find() again.
    int held = w ? w->UnlockFully() : 0;
    Alert::Display("%s", text);
    if (w) w->Relock(held);
}

bool STORAGE::choice(const char *first, const char *second, const char *format, ...) {
    char text[Alert::maxText];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    ::Window *w = Window();
    int held = w ? w->UnlockFully() : 0;
    // The finished text goes through "%s", so a percent sign in a server or folder name is not
    // read as a format. Callers treat true as consent to the second button.
    bool r = Alert::Choice(first, second, "%s", text);
    if (w) w->Relock(held);
    return r;
}

// Returns true only for a row of the wanted type; a null row, meaning that nothing suitable is
// selected, gives the same message as a wrong one.
bool STORAGE::need(STORAGEITEM *row, NODETYPE kind) {
    if (row && row->type == kind) return true;
    const char *k = typeStr(kind);
    alert("No %s is currently selected.  To select a %s, click on its icon.", k, k);
    return false;
}

bool STORAGE::discovered() {
    if (vore.final()) return true;
    alert("Please wait until the program has finished reading storage information before performing this "
          "operation.");
    return false;
}

bool STORAGE::serversExist() {
    VORE::NODE n;
    if (vore.serverNext(&n, 0)) return true;
    alert("There are no server accounts.  Select the Account menu, then Create.");
    return false;
}

bool STORAGE::confirmRemove(NODETYPE kind, const char *name) {
    char second[40];
    STR::format(second, sizeof second, "Remove %s", typeStr(kind));
    return choice("Cancel", second, "Are you sure you want to remove %s '%s'?", typeStr(kind), name);
}

// Returns true, after telling the user, when the name is taken. Folder names are compared under
// one parent, server names without a parent. The parent is named in the message only when it has a
// row.
bool STORAGE::duplicate(NODETYPE kind, const char *name, long long parent) {
    bool dup = kind == NODE_SERVER ? vore.serverIsDuplicate(name) : vore.folderIsDuplicate(name, parent);
    if (!dup) return false;
    STORAGEITEM *p = parent != -1 ? list_->find(parent) : nullptr;
    if (p)
        alert("There is already a %s underneath '%s' named '%s'.", typeStr(kind), p->name, name);
    else
        alert("There is already a %s named '%s'.", typeStr(kind), name);
    return true;
}

void STORAGE::MessageReceived(Message *m) {
    if (nested_ >= nestMax) {
        nested_ = 0;
        return;
    }
    ++nested_;
    // Lowers the depth on every way out of the handler. The test for zero is needed because the
    // limit check above can reset the counter while outer calls are still active, and these must
    // not take it below zero.
    struct LEAVE {
        int &n;
        ~LEAVE() {
            if (n > 0) --n;
        }
    } leave{nested_};

    switch (m->what) {
    case fourcc("scgp"):
    case fourcc("scsr"):
    case fourcc("scsa"): catchup(m->what); break;
    case fourcc("sdgf"):
    case fourcc("sdgm"):
    case fourcc("sdsf"):
    case fourcc("sdsm"):
    case fourcc("sdaf"):
    case fourcc("sdam"): download(m->what); break;
    case fourcc("sslt"): groupList(); break;
    case fourcc("ssus"): upload(); break;
    case fourcc("ssua"): uploadAll(); break;
    case fourcc("stra"): transferAll(); break;
    case fourcc("snop"): news.windowStart(); break;
    case fourcc("sncl"): news.windowStop(); break;
    case fourcc("sscr"): serverCreate(); break;
    case fourcc("ssup"): serverEdit(); break;
    case fourcc("ssrn"): rename(NODE_SERVER); break;
    case fourcc("ssde"): serverRemove(); break;
    case fourcc("ssgp"): groupSelect(); break;
    case fourcc("ssgu"): groupsRefresh(); break;
    case fourcc("sfcr"): folderCreate(); break;
    case fourcc("sfrn"): rename(NODE_FOLDER); break;
    case fourcc("sfdl"): folderRemove(); break;
    case fourcc("sgdl"): groupRemove(); break;
    case fourcc("sgnd"): groupDownloadSet(DOWNLOAD_NONE); break;
    case fourcc("sghd"): groupDownloadSet(DOWNLOAD_HEADERS); break;
    case fourcc("sghb"): groupDownloadSet(DOWNLOAD_BODIES); break;
    case fourcc("sgch"): groupCharset(); break;
    case fourcc("smcr"): messageCreate(); break;
    case fourcc("smed"): messageEdit(); break;
    case fourcc("smrp"): messageReply(); break;
    case fourcc("snpr"): list_->navigate(false); break;
    case fourcc("snnx"): list_->navigate(true); break;
    case fourcc("sinv"): list_->invoke(); break;
    case fourcc("DATA"): dragDrop(m); break;
    default: break;
    }
}

// ---------------------------------------------------------------- transfers

void STORAGE::catchup(uint32_t code) {
    if (code == fourcc("scgp")) {
        // The checks run from left to right and stop at the first that fails, so the user gets one
        // message and not several.
        if (!need(list_->currentGroup(), NODE_GROUP) || !need(list_->currentServer(), NODE_SERVER) || !discovered())
            return;
        news.requestCatchupGroup(list_->currentServer()->node, list_->currentGroup()->node);
    } else if (code == fourcc("scsr")) {
        if (!need(list_->currentServer(), NODE_SERVER) || !discovered()) return;
        news.requestCatchupServer(list_->currentServer()->node);
    } else {
        if (!serversExist() || !discovered()) return;
        news.requestCatchupServerAll();
    }
}

void STORAGE::download(uint32_t code) {
    bool marked = code == fourcc("sdgm") || code == fourcc("sdsm") || code == fourcc("sdam");
    if (code == fourcc("sdgf") || code == fourcc("sdgm")) {
        STORAGEITEM *g = list_->currentGroup();
        if (!need(g, NODE_GROUP)) return;
        // Only a full download needs a download mode; fetching marked messages is allowed in a
        // newsgroup set to no download.
        if (!marked && g->download == DOWNLOAD_NONE) {
            alert("Newsgroup '%s' is not configured for downloading.  Right-click on it and select 'Download "
                  "Headers' or 'Download Headers and Bodies'.",
                  g->name);
            return;
        }
        if (!need(list_->currentServer(), NODE_SERVER) || !discovered()) return;
        news.requestGroup(list_->currentServer()->node, list_->currentGroup()->node, marked);
    } else if (code == fourcc("sdsf") || code == fourcc("sdsm")) {
        if (!need(list_->currentServer(), NODE_SERVER) || !discovered()) return;
        news.requestServer(list_->currentServer()->node, marked);
    } else {
        if (!serversExist() || !discovered()) return;
        news.requestServerAll(marked);
    }
}

void STORAGE::groupList() {
    if (!need(list_->currentServer(), NODE_SERVER) || !discovered()) return;
    // Number and name are copied before the question, because the window is unlocked while it is
    // open and the row may be gone by the time of the answer.
    long long server = list_->currentServer()->node;
    char name[VORE::nameSize];
    STR::copy(name, list_->currentServer()->name, sizeof name);
    if (!choice("Cancel", "Download groups",
                "Download a list of all newsgroups from server '%s'?\n\nIt is recommended that you do this.  It "
                "takes awhile but it only needs to be done once.",
                name))
        return;
    news.requestServerGroupList(server);
}

void STORAGE::upload() {
    if (!need(list_->currentServer(), NODE_SERVER) || !discovered()) return;
    long long server = list_->currentServer()->node;
    // Asked before queueing so that an upload already waiting gets its own message; otherwise a
    // false from requestUpload would be reported as an empty Outbox.
    if (news.requestDupeCheck(ACTION_UPLOAD, server, -1, nullptr)) {
        alert("That action is already in the request queue.");
        return;
    }
    if (!news.requestUpload(server)) alert("There are no messages in the Outbox for the current server.");
}

void STORAGE::uploadAll() {
    if (!serversExist() || !discovered()) return;
    // Counts the servers with messages to send, and those among them not queued yet. With two such
    // servers both queued, waiting is 2 and open is 0, and the user is told so. With none waiting,
    // the code goes on to the message about an empty Outbox.
    unsigned long waiting = 0, open = 0;
    VORE::NODE n;
    for (unsigned long i = 0; vore.serverNext(&n, i); ++i) {
        if (vore.serverUploadCount(n.node) == 0) continue;
        ++waiting;
        if (!news.requestDupeCheck(ACTION_UPLOAD, n.node, -1, nullptr)) ++open;
    }
    if (waiting > 0 && open == 0) {
        alert("Upload actions for all Outbox messages are already in the request queue.");
        return;
    }
    if (news.requestUploadAll() == 0) alert("No Outbox messages are ready to be sent.");
}

void STORAGE::transferAll() {
    if (!serversExist() || !discovered()) return;
    // Queued in this order: the Outbox messages, then the marked messages, then the regular
    // download.
    news.requestUploadAll();
    news.requestServerAll(true);
    news.requestServerAll(false);
}

// ---------------------------------------------------------------- removing

void STORAGE::serverRemove() {
    if (!need(list_->currentServer(), NODE_SERVER)) return;
    long long node = list_->currentServer()->node;
    char name[VORE::nameSize];
    STR::copy(name, list_->currentServer()->name, sizeof name);
    if (!confirmRemove(NODE_SERVER, name)) return;
    // The store comes first, and the row goes only if the deletion succeeded. The row is looked up
    // again by number because the question before it let go of the window lock.
    if (!vore.serverDelete(node)) return;
    if (STORAGEITEM *r = list_->find(node)) list_->itemDel(r);
}

void STORAGE::groupRemove() {
    if (!need(list_->currentGroup(), NODE_GROUP)) return;
    long long node = list_->currentGroup()->node;
    char name[VORE::nameSize];
    STR::copy(name, list_->currentGroup()->name, sizeof name);
    if (!confirmRemove(NODE_GROUP, name)) return;
    if (!vore.groupDelete(node)) return;
    if (STORAGEITEM *r = list_->find(node)) list_->itemDel(r);
}

void STORAGE::folderRemove() {
    STORAGEITEM *f = list_->currentFolder();
    if (!need(f, NODE_FOLDER)) return;
    if (f->fixed != FIXED_NONE) {
        alert("Folder '%s' is required for proper operation of the program and cannot be removed.", f->name);
        return;
    }
    long long node = f->node;
    char name[VORE::nameSize];
    STR::copy(name, f->name, sizeof name);
    // Folders are still being found while the search runs, so their removal waits for its end;
    // servers and newsgroups are loaded before the search and need no such check.
    if (!confirmRemove(NODE_FOLDER, name) || !discovered()) return;
    if (!vore.folderDelete(node)) return;
    if (STORAGEITEM *r = list_->find(node)) list_->itemDel(r);
}

// ---------------------------------------------------------------- newsgroup settings

void STORAGE::groupDownloadSet(GROUPDOWNLOAD d) {
    STORAGEITEM *g = list_->currentGroup();
    if (!need(g, NODE_GROUP)) return;
    // The whole record is read and one field changed, since a save writes the complete record and
    // the row holds only part of it.
    VORE::NODE n;
    if (!vore.nodeRead(&n, g->node)) return;
    n.group.download = d;
    g->update(&n, true);
}

void STORAGE::groupCharset() {
    STORAGEITEM *g = list_->currentGroup();
    if (!need(g, NODE_GROUP) || !window) return;
    VORE::NODE n;
    if (!vore.nodeRead(&n, g->node)) return;
    // The dialog outlives this call, so the value being edited and the number of its newsgroup are
    // kept in members. The selection may change meanwhile without the result going to another
    // newsgroup.
    charset_ = n.group.charset;
    charsetNode_ = n.node;
    window->dialog(nullptr, &STORAGE::charsetStop, window->dlgCharsetSet(&charset_, "Newsgroup Character Set"));
}

void STORAGE::charsetStop(unsigned long code) {
    STORAGE *s = storage;
    if (!s || code != fourcc("Doky")) return;
    VORE::NODE n;
    if (!vore.nodeRead(&n, s->charsetNode_) || n.group.charset == s->charset_) return;
    n.group.charset = s->charset_;
    // Without a row the change still goes to the store; with one, update() saves it and refreshes
    // the row together.
    if (STORAGEITEM *r = s->list_->find(n.node))
        r->update(&n, true);
    else
        vore.nodeSave(&n);
}

// ---------------------------------------------------------------- servers

void STORAGE::serverCreate() {
    if (!window) return;
    VORE::serverDefault(&server_);
    serverNew_ = true;
    // The stop callback clears the buffer after a dialog; when none was opened, it is done here.
    if (!window->dialog(nullptr, &STORAGE::serverCreateStop, &serverLayout_)) VORE::listNodeClear(&server_, NODE_SERVER);
}

void STORAGE::serverCreateStop(unsigned long code) {
    STORAGE *s = storage;
    if (!s) return;
    if (code == fourcc("Doky")) {
        long long id = vore.serverCreate(&s->server_);
        VORE::NODE n;
        // The record is read back, so the row shows what the store kept and not what was typed.
        // Selecting the new server has to come before 'sslt', because groupList() works on the
        // current server.
        if (id != -1 && vore.nodeRead(&n, id)) {
            s->list_->itemAdd(&n);
            s->list_->sort(true);
            if (s->list_->select(id) && window) window->PostMessage(fourcc("sslt"));
        }
    }
    memset(&s->server_, 0, sizeof s->server_);
    VORE::listNodeClear(&s->server_, NODE_SERVER);
}

void STORAGE::serverEdit() {
    STORAGEITEM *srv = list_->currentServer();
    if (!need(srv, NODE_SERVER) || !window) return;
    // The full record is loaded because the row has no host, login or posting fields, and saving
    // writes all of them back.
    if (!vore.nodeRead(&server_, srv->node)) return;
    serverNew_ = false;
    if (!window->dialog(nullptr, &STORAGE::serverEditStop, &serverLayout_)) {
        memset(&server_, 0, sizeof server_);
        VORE::listNodeClear(&server_, NODE_SERVER);
    }
}

void STORAGE::serverEditStop(unsigned long code) {
    STORAGE *s = storage;
    if (!s) return;
    if (code == fourcc("Doky")) {
        if (STORAGEITEM *r = s->list_->find(s->server_.node)) {
            char before[VORE::nameSize];
            STR::copy(before, r->name, sizeof before);
            // The old name was copied above because update() overwrites it in the row. Servers sit
            // at the top level, so sorting that level is enough, and only when the name has
            // changed.
            if (r->update(&s->server_, true) && STR::cmp(before, s->server_.name, false) != 0) s->list_->sort(false);
        }
    }
    memset(&s->server_, 0, sizeof s->server_);
    VORE::listNodeClear(&s->server_, NODE_SERVER);
}

// Called by the dialog to accept or refuse its values; false refuses them. A server that keeps its
// name must pass before the duplicate check, which would otherwise find the server itself.
bool STORAGE::serverValidate(Dialog *d) {
    auto *s = static_cast<STORAGE *>(d->Data());
    if (!s) return true;
    if (!s->serverNew_) {
        STORAGEITEM *r = s->list_->find(s->server_.node);
        if (r && STR::cmp(r->name, s->server_.name, false) == 0) return true;
    }
    return !s->duplicate(NODE_SERVER, s->server_.name, -1);
}

// ---------------------------------------------------------------- names

bool STORAGE::nameDialog(NAMEMODE mode, const char *title) {
    if (!window) return false;
    nameMode_ = mode;
    STR::copy(nameTitle_, title, sizeof nameTitle_);
    // One layout serves all three name dialogs, so the title and the check are set anew each time;
    // servers and folders follow different naming rules.
    nameItems_[0].check = mode == NAME_SERVER_RENAME ? serverNameOk : folderNameOk;
    return window->dialog(nullptr, &STORAGE::nameStop, &nameLayout_);
}

void STORAGE::rename(NODETYPE kind) {
    STORAGEITEM *r = kind == NODE_SERVER ? list_->currentServer() : list_->currentFolder();
    // A selected newsgroup leaves the folder pointer null, so without this case the user would be
    // asked to select a folder instead of learning that newsgroups cannot be renamed.
    if (kind == NODE_FOLDER && !r && list_->currentGroup()) {
        alert("Newsgroups cannot be renamed.");
        return;
    }
    if (!need(r, kind)) return;
    if (kind == NODE_FOLDER) {
        if (r->fixed != FIXED_NONE) {
            alert("Folder '%s' is required for proper operation of the program and cannot be renamed.", r->name);
            return;
        }
        if (!discovered()) return;
    }
    r = kind == NODE_SERVER ? list_->currentServer() : list_->currentFolder();
    if (!r) return;
    STR::copy(name_, r->name, sizeof name_);
    // The dialog returns later through nameStop, so the row is remembered by number, and its
    // parent too, because duplicates are looked for among the folders under that parent.
    nameNode_ = r->node;
    auto *parent = static_cast<STORAGEITEM *>(list_->Superitem(r));
    nameParent_ = parent ? parent->node : -1;
    nameDialog(kind == NODE_SERVER ? NAME_SERVER_RENAME : NAME_FOLDER_RENAME,
               kind == NODE_SERVER ? "Edit Server Name" : "Edit Folder Name");
}

void STORAGE::folderCreate() {
    if (!discovered()) return;
    name_[0] = 0;
    STORAGEITEM *f = list_->currentFolder();
    // The new folder goes under the current one if that is an ordinary folder. With a fixed
    // folder, a server, a newsgroup or nothing selected, the parent is -1 and the folder goes to
    // the top level.
    nameParent_ = f && f->fixed == FIXED_NONE ? f->node : -1;
    nameNode_ = -1;
    nameDialog(NAME_FOLDER_NEW, "New Folder Name");
}

bool STORAGE::nameValidate(Dialog *d) {
    auto *s = static_cast<STORAGE *>(d->Data());
    if (!s) return true;
    if (s->nameMode_ != NAME_FOLDER_NEW) {
        STORAGEITEM *r = s->list_->find(s->nameNode_);
        // An unchanged name is accepted here and makes nameStop return without writing; the
        // duplicate check would find the row's own entry.
        if (r && strcmp(r->name, s->name_) == 0) return true;
    }
    if (s->nameMode_ == NAME_SERVER_RENAME) return !s->duplicate(NODE_SERVER, s->name_, -1);
    return !s->duplicate(NODE_FOLDER, s->name_, s->nameParent_);
}

void STORAGE::nameStop(unsigned long code) {
    STORAGE *s = storage;
    if (!s || code != fourcc("Doky")) return;
    STORAGELIST *l = s->list_;
    if (s->nameMode_ == NAME_FOLDER_NEW) {
        long long id = vore.folderCreate(s->name_, s->nameParent_);
        VORE::NODE n;
        if (id != -1 && vore.nodeRead(&n, id)) {
            l->itemAdd(&n);
            l->sort(true);
        }
        return;
    }
    STORAGEITEM *r = l->find(s->nameNode_);
    if (!r || strcmp(r->name, s->name_) == 0) return;
    // The folder name is checked again just before saving, as time has passed since the dialog was
    // opened and its parent was noted.
    if (s->nameMode_ == NAME_FOLDER_RENAME && s->duplicate(NODE_FOLDER, s->name_, s->nameParent_)) return;
    VORE::NODE n;
    if (!vore.nodeRead(&n, r->node)) return;
    STR::copy(n.name, s->name_, sizeof n.name);
    if (r->update(&n, true)) l->sort(true);
}

// ---------------------------------------------------------------- other windows

void STORAGE::messageCreate() {
    if (!need(list_->currentGroup(), NODE_GROUP) || !need(list_->currentServer(), NODE_SERVER) || !window) return;
    editWindowCreate(window->frame(), list_->currentServer()->node, list_->currentGroup()->node, nullptr, false);
}

void STORAGE::messageEdit() {
    STORAGEITEM *c = list_->current();
    char path[VORE::pathSize + 40];
    PANE *h = window && window->view() ? window->view()->headersPane() : nullptr;
    // Only messages in the Outbox or Drafts can be edited. The path comes from the header list's
    // current row, so a pane without one gives the same message as a wrong folder.
    if (!c || c->type != NODE_FOLDER || (c->fixed != FIXED_OUTBOX && c->fixed != FIXED_DRAFTS) || !h ||
        !h->PaneCurrentFile(path, sizeof path)) {
        alert("Select the Outbox or Drafts folder, click on the message you want to edit, then try this operation "
              "again.");
        return;
    }
    editWindowCreate(window->frame(), -1, -1, path, false);
}

void STORAGE::messageReply() {
    STORAGEITEM *srv = list_->currentServer(), *c = list_->current();
    char path[VORE::pathSize + 40];
    PANE *h = window && window->view() ? window->view()->headersPane() : nullptr;
    if (!srv || !c || c->type != NODE_GROUP || !h || !h->PaneCurrentFile(path, sizeof path)) {
        alert("Select a newsgroup, click on the message you want to reply to, then try this operation again.");
        return;
    }
    editWindowCreate(window->frame(), srv->node, -1, path, true);
}

void STORAGE::groupSelect() {
    if (!need(list_->currentServer(), NODE_SERVER) || !window) return;
    groupWindowCreate(window->frame(), list_->currentServer()->node);
}

void STORAGE::groupsRefresh() {
    STORAGEITEM *srv = list_->currentServer();
    if (!srv) return;
    // The number is kept because the rows are rebuilt: if a newsgroup under this server is
    // selected, deleting it clears the current server too, and list_->currentServer() is then
    // null.
    long long server = srv->node;
    list_->itemDelUnder(srv);
    VORE::NODE n;
    for (unsigned long i = 0; vore.groupNext(server, &n, i); ++i) list_->itemAdd(&n);
    list_->sort(true);
    if (STORAGEITEM *r = list_->find(server)) list_->unreadChildren(r);
}

// ---------------------------------------------------------------- dropped files

void STORAGE::dragDrop(Message *m, STORAGEITEM *target) {
    if (!m) return;
    list_->dropTargetSet(nullptr);
    // Without a given target the row is found from the drop point, which is in screen coordinates.
    // If neither gives a row, dropAllowed refuses the null target.
    double x = 0, y = 0;
    if (!target && m->findDouble("_drop_point_", &x, 0) && m->findDouble("_drop_point_", &y, 1))
        target = static_cast<STORAGEITEM *>(list_->ItemAt(list_->ConvertFromScreen(Point(float(x), float(y)))));
    if (!STORAGELIST::dropAllowed(target)) return;
    std::string first;
    if (!m->findString("refs", &first, 0) || first.empty()) return;
    // The folder of the first file stands for the whole drop. Files from a fixed folder are moved
    // by default and others copied; a drop back onto the same folder does nothing.
    std::string source = dirOf(first);
    bool copy = !vore.folderIsFixed(source.c_str());
    VORE::NODE n;
    if (!vore.nodeRead(&n, target->node)) return;
    if (source == n.path) return;
    if (m->getInt("buttons") & BUTTON_SECONDARY) {
        PopUpMenu menu;
        menu.AddItem("Copy here", fourcc("DRcp"));
        menu.AddItem("Move here", fourcc("DRmv"));
        menu.AddSeparator();
        menu.AddItem("Cancel", fourcc("DRcn"));
        Point at{float(x), float(y)};
        // A drop with the secondary button lets the user choose, overriding the default. Closing
        // the menu without a choice counts as Cancel.
        MenuItem *chosen = menu.Go(at, Window());
        if (!chosen || chosen->Code() == fourcc("DRcn")) return;
        if (chosen->Code() == fourcc("DRcp"))
            copy = true;
        else if (chosen->Code() == fourcc("DRmv"))
            copy = false;
        else
            return;
    }
    refSet(*m, copy, n.path);
}

// Hands the drop to the worker, with the message copied so that it can outlive the caller's. One
// drop is held at a time: while it is pending another is refused with false, and the worker's
// position in the first stays intact.
bool STORAGE::refSet(const Message &m, bool copy, const char *targetDir) {
    CRITLOCK lock(lock_);
    if (!lock.held() || drop_) return false;
    auto d = std::make_unique<DROP>();
    d->message = m;
    d->next = 0;
    d->copy = copy;
    STR::copy(d->target, targetDir, sizeof d->target);
    drop_ = std::move(d);
    return true;
}

bool STORAGE::refPending() {
    CRITLOCK lock(lock_);
    return drop_ != nullptr;
}

// "Storage": one file per call.
int32_t STORAGE::daemon() {
    std::string from, target;
    bool copy;
    {
        // The lock covers only the choice of the next file. Source, target and mode are copied
        // out, so the GUI thread does not wait for the file work when it calls refSet or
        // refPending.
        CRITLOCK lock(lock_);
        if (!lock.held() || !drop_) return -1;
        // A missing or empty entry ends the drop. With 3 files, three calls take indexes 0, 1 and
        // 2, and the fourth finds nothing and clears drop_, so refPending() stays true until that
        // fourth call.
        if (!drop_->message.findString("refs", &from, drop_->next) || from.empty()) {
            drop_.reset();
            return -1;
        }
        // Advanced before the file is handled, so a file that fails is passed over and not tried
        // again.
        ++drop_->next;
        target = drop_->target;
        copy = drop_->copy;
    }
    char name[64] = "";
    unsigned long counter = 0;
    // The file gets a name resolved for the target folder and does not keep its old one. If none
    // can be had, this file is skipped and the next call goes on with the following one.
    if (!VMSG::filenameResolve(target.c_str(), VMSG::modeLocal, &counter, name, sizeof name)) return -1;
    std::string to = target + "/" + name;
    // A failed copy or move leaves the source where it is; nobody is told.
    if (copy)
        (void)DISKFILE::copy(from.c_str(), to.c_str());
    else
        (void)DISKFILE::move(from.c_str(), to.c_str());
    return -1;
}
