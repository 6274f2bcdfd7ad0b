/*
 * Shows the stored servers, newsgroups and folders as a tree and carries out the commands that act
 * on the selected row. StorageTree holds the nodes; a StorageItem keeps one row's copy,
 * StorageList arranges the rows and works out the current server, group or folder, and StoragePane
 * reads that selection to queue transfers, open dialogs and edit nodes. Notices from the tree
 * reach the list through one atomic pointer and take the window lock before they touch rows.
 * Dialog stop functions are static and find the pane through current(), so edited values wait in
 * the pane's members meanwhile. Dropped messages become one job that the worker thread handles
 * file by file.
 */
#include "ui/storage_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QWidget>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/alert.h"
#include "base/clock.h"
#include "base/host_name.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/translate.h"
#include "files/disk_file.h"
#include "message/message_format.h"
#include "net/transfer_queue.h"
#include "settings/schema.h"
#include "settings/storage_settings.h"
#include "storage/draft.h"
#include "storage/group_store.h"
#include "storage/message_file.h"
#include "storage/newsrc.h"
#include "ui/color_bank.h"
#include "ui/desktop_open.h"
#include "ui/kit/tr.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/pane.h"
#include "ui/slots.h"

// Gives the pointer itself by reference: the constructor stores the pane in it and the destructor
// clears it if it still names that pane. It is null while there is no pane, so the static dialog
// functions test it before use.
StoragePane *&StoragePane::current() {
    static StoragePane *open = nullptr;
    return open;
}

namespace {
// The list the node tree's callbacks reach, and how many of them are inside
// it: the list waits for them to leave before it goes.
std::atomic<StorageList *> liveList{nullptr};
std::atomic<int> callbacksInside{0};

// The count goes up before the list pointer is read. The list's destructor does the reverse,
// clearing the pointer and then waiting for a count of zero, so a callback either sees null or is
// counted for as long as it uses the list. Reading the pointer first would leave a gap in which
// the list could go.
struct CallbackGuard {
    StorageList *list;
    CallbackGuard() {
        callbacksInside.fetch_add(1);
        list = liveList.load();
    }
    ~CallbackGuard() { callbacksInside.fetch_sub(1); }
};

// A dialog item's check takes an untyped pointer to the value, while the tree's checks take a C
// string; these two only bridge the types.
bool serverNameOk(const void *v) { return StorageTree::serverNameCheck(static_cast<const char *>(v)); }
bool folderNameOk(const void *v) { return StorageTree::folderNameCheck(static_cast<const char *>(v)); }
// Cuts at the last slash: "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an
// empty string.
std::string dirOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}
} // namespace

// ================================================================ StorageItem

StorageItem::StorageItem(const StorageTree::Node *n) : GroupListItem(0, n ? n->expanded : false) { copy(n); }

// Takes from the node what the row shows. The group and folder parts are read only for a node of
// that type; other types get the neutral value. A null node leaves the row as it was.
void StorageItem::copy(const StorageTree::Node *n) {
    if (!n) return;
    download = n->type == NODE_GROUP ? n->group.download : DOWNLOAD_UNKNOWN;
    fixed = n->type == NODE_FOLDER ? n->folder.fixed : FIXED_NONE;
    holdsMessages = n->holdsMessages;
    Text::copy(name, n->name, sizeof name);
    node = n->inode;
    sortClass = n->sortClass;
    type = n->type;
    // A server's count is the sum of its children, kept up by StorageList::unreadChildren, so the
    // node's own value must not overwrite it here.
    if (n->type != NODE_SERVER) unread = n->unread;
    older = n->type == NODE_GROUP ? n->group.older : 0;
}

// With save the node is written first and the row changes only if that worked, so the row does not
// show what the tree refused. Without save the row just takes over a node the caller has from the
// tree. False means a null node or a failed write.
bool StorageItem::update(const StorageTree::Node *n, bool save) {
    if (!n) return false;
    if (save) {
        StorageTree::Node stored = *n;
        // The row knows whether it is open now, while the node may have been read earlier.
        // StorageList::save relies on this: it passes the node with its old flag and the row's
        // state is what gets stored.
        stored.expanded = isExpanded();
        // The number on a server row is derived from its children, so zero is stored in its place.
        if (stored.type == NODE_SERVER) stored.unread = 0;
        if (!StorageTree::instance().nodeSave(&stored)) return false;
    }
    copy(n);
    if (List()) List()->invalidateItem(this);
    return true;
}

// Orders by sort class first and by name within a class, so a row of class 1 stands above one of
// class 2 whatever they are called.
int StorageItem::compare(const GroupListItem *a, const GroupListItem *b) {
    auto *x = static_cast<const StorageItem *>(a);
    auto *y = static_cast<const StorageItem *>(b);
    if (x->sortClass != y->sortClass) return x->sortClass < y->sortClass ? -1 : 1;
    return Text::cmpList(x->name, y->name);
}

// The fixed folders' names on disk, shown in the user's language.
[[maybe_unused]] const char *const fixedNames[] = {VM_TR_NOOP("StoragePane", "Outbox"),
                                                   VM_TR_NOOP("StoragePane", "Drafts"),
                                                   VM_TR_NOOP("StoragePane", "Sent Messages")};

// Translation happens at display time only. The name member keeps the stored form, which the
// rename and duplicate code compares.
std::string StorageItem::shownName() const {
    return fixed != FIXED_NONE ? Translate::text("StoragePane", name) : std::string(name);
}

// A row named "Misc" with 12 unread messages reads "Misc (12)"; with none it is the bare name.
// drawItem measures and draws this same string.
std::string StorageItem::text() const {
    std::string t = shownName();
    if (unread) {
        // Holds the longest case: a blank and a bracket, the 20 digits of a 64-bit number, the
        // closing bracket and the terminator make 24.
        char n[24];
        Text::format(n, sizeof n, " (%lu)", (unsigned long)unread);
        t += n;
    }
    return t;
}

// Puts a comma wherever a multiple of three digits is still to come. For 1234567 that is before
// index 1 (six left) and index 4 (three left), which gives "1,234,567 older". Zero gives an empty
// string, and drawItem then draws nothing extra.
std::string StorageItem::olderText() const {
    if (!older) return "";
    std::string digits = std::to_string(older), grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // The test of i keeps a comma from leading a number such as 123456, whose first digit also
        // stands before a multiple of three.
        if (i && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped + " older";
}

Icons::Num StorageItem::icon() const {
    switch (type) {
    case NODE_SERVER: return Icons::iconServer;
    case NODE_GROUP:
        if (download == DOWNLOAD_HEADERS) return Icons::iconNewsgroupHeaders;
        if (download == DOWNLOAD_BODIES) return Icons::iconNewsgroupHeadersBodies;
        // Reached for DOWNLOAD_NONE and also for DOWNLOAD_UNKNOWN, so a group without a known mode
        // looks like one that is not downloaded.
        return Icons::iconNewsgroupNoDownload;
    default:
        switch (fixed) {
        case FIXED_OUTBOX: return Icons::iconFolderOutbox;
        case FIXED_DRAFTS: return Icons::iconFolderDrafts;
        case FIXED_SENT: return Icons::iconFolderSent;
        default: return Icons::iconFolder;
        }
    }
}

// The row is the font's full line height, rounded up, plus 6, but at least 18 high. The values
// used without a font, 10 and 3, give 19; a font of 8 and 2 would give 16 and is raised to 18. The
// base class runs first, so the size set here is the one that stands.
void StorageItem::update(View *owner, const Font *font) {
    GroupListItem::update(owner, font);
    float ascent = 10, descent = 3, leading = 0;
    if (font) {
        ascent = font->ascent();
        descent = font->descent();
        leading = font->leading();
    }
    setHeight(std::max(18.0f, std::ceil(ascent + descent + leading) + 6));
    setWidth(std::max(36.0f, width()));
}

// Paints from the back to the front: background, highlight, icon, name, then the count of older
// messages. The row is lit when it is selected or when a drag hovers over it, so dropTargetSet
// must redraw a row whenever the target changes.
void StorageItem::drawItem(View *owner, Rect frame, bool complete) {
    auto *list = static_cast<StorageList *>(List());
    bool lit = (list && list->dropTarget() == this) || isSelected();
    std::string t = text();
    // The face has to be set before the text is measured: bold text is wider, and both the
    // highlight and the older count are placed by that width.
    owner->setFace(unread ? Font::BOLD : Font::REGULAR);
    float width = owner->stringWidth(t);
    RgbColor back = ColorBank::instance().get(ColorBank::STORAGE_BACKGROUND);
    if (complete) {
        owner->setLowColor(back);
        owner->fillRect(frame, View::LOW);
    }
    if (lit) {
        owner->setLowColor(ColorBank::instance().get(ColorBank::STORAGE_HIGHLIGHT));
        // The highlight covers the icon and the text, not the whole row. A text 100 wide, drawn
        // from 22 on, ends at 122, and the highlight ends at 124.
        owner->fillRect(Rect(frame.left, frame.top, frame.left + width + 24, frame.bottom), View::LOW);
        owner->setLowColor(back);
        owner->setViewColor(back);
    }
    owner->drawImage(Icons::get(icon()), Point(frame.left + 2, frame.top + 1));
    owner->drawString(t, Point(frame.left + 22, frame.bottom - 3));
    owner->setFace(Font::REGULAR);
    // Remembered for StorageList::draw, which makes the largest right edge the width of the
    // scrolled area. The older count below extends it when there is one.
    rightEdge = frame.left + width + 26;
    // What is left on the server, quietly: "Get older headers" fetches it.
    if (std::string more = olderText(); !more.empty()) {
        // The grey is borrowed for this one string; the former colour is put back so that what is
        // drawn next does not turn grey too.
        RgbColor high = owner->highColor();
        owner->setHighColor(makeColor(128, 128, 128));
        owner->drawString(more, Point(rightEdge + 4, frame.bottom - 3));
        owner->setHighColor(high);
        rightEdge += owner->stringWidth(more) + 8;
    }
}

// ================================================================ StorageList

StorageList::StorageList() : GroupListOutline(SINGLE_SELECTION) {
    RgbColor back = ColorBank::instance().get(ColorBank::STORAGE_BACKGROUND);
    setViewColor(back);
    setLowColor(back);
    setHighColor(ColorBank::instance().text(ColorBank::STORAGE_BACKGROUND));
    setFont(Font::Plain(11));
    setInvocationMessage(commandMessage(Command::StorageOpen));
    setHorizontalSteps(10, 100);
    setAcceptDrops(true);
    // The pointer is set before the callback is registered, so a notice that comes at once already
    // finds the list.
    liveList.store(this);
    StorageTree::instance().nodeChangedRegister(&StorageList::nodeChanged);
}

// The order matters. The open state is saved while the rows still exist, then the notices are
// switched off, then the pointer is cleared so that late callbacks leave at once, and last come
// the callbacks that had already got the pointer.
StorageList::~StorageList() {
    save();
    StorageTree::instance().nodeChangedUnregister(&StorageList::nodeChanged);
    liveList.store(nullptr);
    // A notice already inside waits for the window lock this thread may hold.
    ::Window *w = window();
    auto none = [] { return callbacksInside.load() == 0; };
    // Both waits are bounded by the same figure: 5000 rounds of 1000 make the 5000000 given to
    // waitUnlocked.
    if (w && w->isLocked()) w->waitUnlocked(none, 5000000);
    else // bounded: a notice ends in microseconds, it has no signal of its own
        for (int i = 0; i < 5000 && !none(); ++i) Clock::snooze(1000);
}

// Filling needs a window, because populate and itemAdd work under its lock. The flag is set before
// the call and stays set, so attaching again does not build the tree a second time.
void StorageList::attachedToWindow() {
    if (populated_ || !window()) return;
    populated_ = true;
    populate();
}

// Handed to both walks in populate, the main one and the folder one. It returns false when the
// list has gone or the row could not be added.
bool StorageList::nodeFound(const StorageTree::Node *node) {
    CallbackGuard g;
    if (!g.list) return false;
    return g.list->itemAdd(node);
}

// The folder walk's closing step: it puts the rows found since populate's first sort in order and
// totals the servers again.
void StorageList::populateFinal() {
    CallbackGuard g;
    if (!g.list || !Thread::running()) return;
    WindowLock lock(g.list->window());
    if (!lock.held()) return;
    // itemAdd sorts the top level only, and only for a row without a parent, so the children found
    // by the walk are put in order here in one go.
    g.list->sort(true);
    for (int32_t i = 0; i < g.list->fullCount(); ++i)
        if (StorageItem *r = g.list->row(i); r->type == NODE_SERVER) g.list->unreadChildren(r);
    // A user folder selected last time is known only now.
    if (MainWindow::current()) MainWindow::current()->post(Command::SelectionRestore);
}

// Fills the list in two stages. Nodes from the main walk are sorted and counted at once, so they
// can be used while the folder walk goes on and hands its rows to the same nodeFound.
void StorageList::populate() {
    WindowLock lock(window());
    if (!lock.held()) return;
    // These point at rows that deleteAll is about to take away, so they are cleared before it and
    // not after.
    current_ = server_ = group_ = folder_ = dropTarget_ = nullptr;
    deleteAll();
    StorageTree::instance().iterateMain(&StorageList::nodeFound);
    sort(true);
    for (int32_t i = 0; i < fullCount(); ++i)
        if (StorageItem *r = row(i); r->type == NODE_SERVER) unreadChildren(r);
    // SelectionRestore is posted below as well as from populateFinal. The first suits a node of
    // the main walk, the second a folder found later; selectionRestore does nothing more once it
    // has succeeded.
    StorageTree::instance().iterateFolders(&StorageList::nodeFound, &StorageList::populateFinal);
    if (MainWindow::current()) MainWindow::current()->post(Command::SelectionRestore);
}

// Adds a row for the node, or refreshes the one that already has its number, so a number appears
// once in the list. True means the row is there afterwards. Children are left unsorted: callers
// add as many as they have and then call sort(true) once.
bool StorageList::itemAdd(const StorageTree::Node *node) {
    if (!node) return false;
    WindowLock lock(window());
    if (!lock.held()) return false;
    // A folder made by a command while discovery runs may be found twice.
    if (StorageItem *known = find(node->inode)) return known->update(node, false);
    // A parent of -1 means the top level. A parent number that no row carries gives null too, so
    // such a node also lands at the top.
    StorageItem *parent = node->parent != -1 ? find(node->parent) : nullptr;
    auto *r = new StorageItem(node);
    if (parent) {
        if (!addUnder(r, parent)) {
            // The list owns a row only once it has been added, so a refused one must be freed
            // here. The top-level branch does the same.
            delete r;
            return false;
        }
        // The parent is redrawn when this is its first child. itemDel does the same when the last
        // child goes.
        if (countUnder(parent, true) < 2) invalidateItem(parent);
    } else if (!addItem(r)) {
        delete r;
        return false;
    }
    if (node->expanded) expand(r);
    else collapse(r);
    if (!parent) sort(false);
    // A server shows the sum of its children, so each child that arrives brings the total up to
    // date.
    if (parent && parent->type == NODE_SERVER) unreadChildren(parent);
    return true;
}

// Empties a row but keeps the row itself; groupsRefresh uses it before it adds a server's groups
// again.
void StorageList::itemDelUnder(StorageItem *r) {
    WindowLock lock(window());
    if (!lock.held() || !r) return;
    for (GroupListItem *child : itemsUnder(r, true)) itemDel(static_cast<StorageItem *>(child));
}

// Removes the row and all that hangs under it, the children first and each through this same
// function, so a child that was current is taken care of as well. A row that is null or no longer
// in the list is ignored. The pointer is dead after the call.
void StorageList::itemDel(StorageItem *r) {
    WindowLock lock(window());
    if (!lock.held() || !r || fullIndexOf(r) < 0) return;
    for (GroupListItem *child : itemsUnder(r, true)) itemDel(static_cast<StorageItem *>(child));
    bool wasCurrent = r == current_;
    // The other three pointers are derived from the current row, so they fall with it. The tests
    // below cover a row that is not current itself but is still referred to.
    if (wasCurrent) current_ = server_ = group_ = folder_ = nullptr;
    if (server_ == r) server_ = nullptr;
    if (group_ == r) group_ = nullptr;
    if (folder_ == r) folder_ = nullptr;
    if (dropTarget_ == r) dropTarget_ = nullptr;
    // The parent must be asked for now; once the row has left the list there is nothing to ask.
    auto *parent = static_cast<StorageItem *>(superitem(r));
    // removeItem hands the row back without freeing it, so the caller has to. The parent's total
    // is worked out after this, when the row no longer counts.
    delete removeItem(r);
    if (parent && parent->type == NODE_SERVER) unreadChildren(parent);
    if (parent && countUnder(parent, true) == 0) invalidateItem(parent);
    // The header list shows what was selected; it reads the selection again.
    if (wasCurrent && window()) window()->postMessage(commandMessage(Command::NodeRead));
}

void StorageList::sort(bool full) {
    WindowLock lock(window());
    if (!lock.held()) return;
    if (full) sortAll(&StorageItem::compare);
    else sortTopLevel(&StorageItem::compare);
}

// Looks through all rows, those under closed parents too, and gives null when none has the number.
// Code that has waited for the user comes back through here, since a row kept from before may have
// been deleted.
StorageItem *StorageList::find(long long node) const {
    for (int32_t i = 0; i < fullCount(); ++i)
        if (StorageItem *r = row(i); r->node == node) return r;
    return nullptr;
}

// Selects a row by node number and scrolls it into view; false when there is no such row, as for a
// folder that has not been found yet.
bool StorageList::selectNode(long long node) {
    WindowLock lock(window());
    StorageItem *r = find(node);
    if (!r) return false;
    select(r);
    scrollToItem(r);
    // When select has already led to selectionChanged, the current row is set and nothing is left
    // to do. Otherwise it is brought up to date here.
    if (current_ != r) {
        current_ = r;
        currentUpdate();
    }
    return true;
}

// Choosing the current row again does nothing, which spares the header list a new read. Losing the
// selection counts as a change: all current pointers become null and the read is still asked for.
void StorageList::selectionChanged() {
    auto *now = static_cast<StorageItem *>(selectedItem(0));
    if (now == current_) return;
    current_ = now;
    currentUpdate();
    if (window()) window()->postMessage(commandMessage(Command::NodeRead));
}

// Works out the three typed pointers from the current row. A newsgroup sets both itself and the
// server above it, so server commands work with a group selected; a server leaves the group null,
// and a folder leaves both null.
void StorageList::currentUpdate() {
    server_ = group_ = folder_ = nullptr;
    if (!current_) return;
    switch (current_->type) {
    case NODE_GROUP:
        group_ = current_;
        server_ = static_cast<StorageItem *>(superitem(current_));
        break;
    case NODE_SERVER: server_ = current_; break;
    case NODE_FOLDER: folder_ = current_; break;
    }
}

// Moves by one visible row and stops at the ends without wrapping: on the last of 5 rows, next
// gives index 5, which is clamped back to 4. With nothing selected, next takes the first row and
// previous the last.
void StorageList::navigate(bool next) {
    int32_t n = visibleCount();
    if (n <= 0) return;
    GroupListItem *sel = selectedItem(0);
    int32_t at = sel ? visibleIndexOf(sel) : -1;
    int32_t to = at < 0 ? (next ? 0 : n - 1) : std::clamp(at + (next ? 1 : -1), 0, n - 1);
    if (GroupListItem *r = visibleItemAt(to)) {
        select(r);
        scrollToItem(r);
    }
}

// Opening a row runs the first ordinary entry of its context menu, so the order of entries in
// menuCreate decides what happens. For a server that is the download; for a group set to no
// download it is the catch-up. After a press of the secondary button nothing is run.
void StorageList::openCurrent() {
    if (!leftClick_) return;
    std::unique_ptr<PopUpMenu> menu(menuCreate());
    if (!menu || !window()) return;
    for (int32_t i = 0; i < menu->countItems(); ++i) {
        MenuItem *it = menu->itemAt(i);
        if (it->isSeparator() || it->submenu()) continue;
        window()->postMessage(it->getMessage());
        return;
    }
}

// Builds the menu for the current row, and the caller owns the result. Entries are gathered in
// seven groups with fixed places, so the sections keep their order whatever the row type fills.
// Null means that no row is current or that nothing applies to it.
PopUpMenu *StorageList::menuCreate() const {
    const StorageItem *r = current_;
    if (!r) return nullptr;
    struct Entry {
        std::string label;
        Command command;
        bool marked;
    };
    std::vector<std::vector<Entry>> groups(7);
    char label[StorageTree::nameSize + 32];
    bool isGroup = r->type == NODE_GROUP, isServer = r->type == NODE_SERVER, isFolder = r->type == NODE_FOLDER;
    if (isGroup && r->download != DOWNLOAD_NONE) {
        Text::format(label, sizeof label, Translate::text("StoragePane", VM_TR_NOOP("StoragePane", "Download '%s'")),
                     r->name);
        groups[0].push_back({label, Command::DownloadGroup, false});
        if (r->download == DOWNLOAD_HEADERS)
            groups[0].push_back(
                {VM_TR_NOOP("StoragePane", "Download marked messages"), Command::DownloadMarkedGroup, false});
        groups[0].push_back({VM_TR_NOOP("StoragePane", "Get older headers"), Command::DownloadOlder, false});
    } else if (isServer) {
        Text::format(label, sizeof label, Translate::text("StoragePane", VM_TR_NOOP("StoragePane", "Download '%s'")),
                     r->name);
        groups[0].push_back({label, Command::DownloadServer, false});
        groups[0].push_back(
            {VM_TR_NOOP("StoragePane", "Download marked messages"), Command::DownloadMarkedServer, false});
    }
    if (isGroup) groups[1].push_back({VM_TR_NOOP("StoragePane", "Catch-up"), Command::CatchupGroup, false});
    if (isServer) groups[1].push_back({VM_TR_NOOP("StoragePane", "Catch-up"), Command::CatchupServer, false});
    if (isGroup) groups[2].push_back({VM_TR_NOOP("StoragePane", "Character set"), Command::GroupCharset, false});
    if (isGroup)
        groups[2].push_back({VM_TR_NOOP("StoragePane", "Extra headers ..."), Command::GroupExtraHeaders, false});
    if (isServer) {
        groups[3].push_back({VM_TR_NOOP("StoragePane", "Properties"), Command::AccountProperties, false});
        groups[3].push_back({VM_TR_NOOP("StoragePane", "Select Newsgroups"), Command::GroupsSelect, false});
    } else if (isFolder && r->fixed == FIXED_NONE) {
        groups[3].push_back({VM_TR_NOOP("StoragePane", "Create folder here"), Command::FolderCreate, false});
    }
    if (r->holdsMessages) {
        groups[4].push_back({VM_TR_NOOP("StoragePane", "Mark all read"), Command::MarkAllRead, false});
        groups[4].push_back({VM_TR_NOOP("StoragePane", "Delete all"), Command::DeleteAll, false});
    }
    // Fixed folders are offered neither Rename nor Remove; rename and folderRemove refuse them as
    // well, for commands that come by another way.
    if (!(isFolder && r->fixed != FIXED_NONE)) {
        const char *kind = StoragePane::typeStr(r->type);
        if (isServer || isFolder) {
            Text::format(label, sizeof label, Translate::text("StoragePane", VM_TR_NOOP("StoragePane", "Rename %s")),
                         kind);
            groups[5].push_back({label, isServer ? Command::AccountRename : Command::FolderRename, false});
            Text::format(label, sizeof label, Translate::text("StoragePane", VM_TR_NOOP("StoragePane", "Remove %s")),
                         kind);
            groups[5].push_back({label, isServer ? Command::AccountRemove : Command::FolderRemove, false});
        } else if (isGroup) {
            Text::format(label, sizeof label,
                         Translate::text("StoragePane", VM_TR_NOOP("StoragePane", "Unsubscribe from %s")), kind);
            groups[5].push_back({label, Command::GroupRemove, false});
        }
    }
    // All three modes are listed and the one in force is marked. With a download mode of
    // DOWNLOAD_UNKNOWN none of them is.
    if (isGroup) {
        groups[6].push_back(
            {VM_TR_NOOP("StoragePane", "No download"), Command::GroupNoDownload, r->download == DOWNLOAD_NONE});
        groups[6].push_back(
            {VM_TR_NOOP("StoragePane", "Download Headers"), Command::GroupHeaders, r->download == DOWNLOAD_HEADERS});
        groups[6].push_back({VM_TR_NOOP("StoragePane", "Download Headers and Bodies"), Command::GroupBodies,
                             r->download == DOWNLOAD_BODIES});
    }
    auto *menu = new PopUpMenu;
    bool any = false;
    for (const auto &g : groups) {
        if (g.empty()) continue;
        // A line is drawn before a group only when an earlier one had entries, so the menu never
        // begins with a separator or has two in a row.
        if (any) menu->addSeparator();
        for (const Entry &e : g) {
            MenuItem *it =
                menu->addItem(new MenuItem(Translate::text("StoragePane", e.label.c_str()), commandMessage(e.command)));
            if (e.marked) it->setMarked(true);
        }
        any = true;
    }
    // A fixed folder that holds no messages is such a case: none of the seven groups gets an
    // entry.
    if (!any) {
        delete menu;
        return nullptr;
    }
    return menu;
}

// Stores the open or closed state of the rows. Each node is read fresh, so the other fields go
// back as they are stored now, and it is written only when the state differs. Rows whose node can
// no longer be read are skipped.
void StorageList::save() {
    WindowLock lock(window(), 2000000);
    for (int32_t i = 0; i < fullCount(); ++i) {
        StorageItem *r = row(i);
        StorageTree::Node n;
        if (!StorageTree::instance().nodeRead(&n, r->node)) continue;
        if (n.expanded != r->isExpanded()) r->update(&n, true);
    }
}

// Sets a server's count to the sum over its direct children. Null is accepted, because callers
// pass on whatever superitem gave them.
void StorageList::unreadChildren(StorageItem *server) {
    if (!server) return;
    uint64_t sum = 0;
    for (GroupListItem *c : itemsUnder(server, true)) sum += static_cast<StorageItem *>(c)->unread;
    // The sum is kept in 64 bits and capped to what the row can hold: two groups with 3000000000
    // each show 4294967295 and not a small wrapped number.
    uint32_t s = uint32_t(std::min<uint64_t>(sum, UINT32_MAX));
    // An unchanged total costs no redraw, so this can be called freely after each change.
    if (s == server->unread) return;
    server->unread = s;
    invalidateItem(server);
}

// The tree's notice that a node changed. The guard comes before the lock, since it is what keeps
// the list alive while this waits for the window. A node without a row is ignored, and for a
// newsgroup the server's total follows.
void StorageList::nodeChanged(const StorageTree::Node *node) {
    CallbackGuard g;
    if (!g.list || !node) return;
    WindowLock lock(g.list->window());
    if (!lock.held()) return;
    StorageItem *r = g.list->find(node->inode);
    if (!r) return;
    // The row takes the new values without saving: they came from the tree, and only the display
    // has to catch up.
    if (r->holdsMessages) r->update(node, false);
    if (r->type == NODE_GROUP) g.list->unreadChildren(static_cast<StorageItem *>(g.list->superitem(r)));
}

// Redraws the row that loses the highlight and the one that gains it. Null means no target, and
// setting the same row again costs nothing, which matters as mouseMoved calls this on each
// movement.
void StorageList::dropTargetSet(StorageItem *r) {
    if (r == dropTarget_) return;
    if (dropTarget_) invalidateItem(dropTarget_);
    dropTarget_ = r;
    if (r) invalidateItem(r);
}

// A null row is simply refused, so the result of itemAt can be passed straight in. A fixed folder
// is refused even though it may hold messages.
bool StorageList::dropAllowed(const StorageItem *r) { return r && r->holdsMessages && r->fixed == FIXED_NONE; }

void StorageList::mouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks) {
    bool secondary = (buttons & BUTTON_SECONDARY) != 0;
    // Set before the base class sees the press, because that may open the row and openCurrent asks
    // which button was used.
    leftClick_ = !secondary;
    GroupListOutline::mouseDown(where, buttons, modifiers, clicks);
    // The menu comes after the base class has handled the press, as menuCreate describes the
    // current row and the press may have changed it. A press on empty space brings no menu.
    if (!secondary || !itemAt(where) || !window()) return;
    if (PopUpMenu *menu = menuCreate()) PopUpMenu::goAsync(menu, convertToScreen(where), window());
}

// Lights the row under a message drag if it would accept the drop. Leaving the list, moving
// without a drag or carrying something else puts the highlight out.
void StorageList::mouseMoved(Point where, uint32_t transit, const Message *drag) {
    if (drag && drag->what == fourcc("DATA") && transit != TRANSIT_EXITED) {
        auto *r = static_cast<StorageItem *>(itemAt(where));
        dropTargetSet(dropAllowed(r) ? r : nullptr);
    } else {
        dropTargetSet(nullptr);
    }
    GroupListOutline::mouseMoved(where, transit, drag);
}

// Without Ctrl the main window gets the key first, and the list then handles it as well. True is
// returned whatever either of them did.
bool StorageList::keyDown(const char *bytes, int32_t count, uint32_t modifiers) {
    if (MainWindow::current() && !(modifiers & MOD_CONTROL)) MainWindow::current()->keyDown(bytes, count);
    GroupListOutline::keyDown(bytes, count, modifiers);
    return true;
}

// The keyboard's way to the context menu: it opens just under the left end of the current row.
// Nothing happens when the row has no valid frame to open at.
void StorageList::menuKey() {
    if (!current_ || !window()) return;
    Rect f = itemFrame(current_);
    if (!f.isValid()) return;
    if (PopUpMenu *menu = menuCreate())
        PopUpMenu::goAsync(menu, convertToScreen(Point(f.left + 8, f.bottom)), window());
}

// The position passed in is not used; dragDrop reads the drop point, in screen coordinates, out of
// the message.
void StorageList::messageDropped(Message *m, Point) {
    if (StoragePane::current() && m && m->what == fourcc("DATA")) StoragePane::current()->dragDrop(m);
}

void StorageList::makeFocus(bool focused) {
    if (focused && MainWindow::current() && MainWindow::current()->view())
        MainWindow::current()->view()->focusChange(MainView::VIEW_STORAGE);
}

void StorageList::windowActivated(bool) {
    if (current_) invalidateItem(current_);
}

// The rows are drawn first, since drawItem is what records their right edges. The width is set
// only when it differs, so a plain repaint does not change the scrolled area again.
void StorageList::draw(Rect update) {
    GroupListOutline::draw(update);
    float widest = 0;
    for (int32_t i = 0; i < fullCount(); ++i) widest = std::max(widest, row(i)->rightEdge);
    if (widest != dataWidth()) setDataWidth(widest);
}

// ================================================================ StoragePane

// The account dialog: the server's name, then the settings the schema places
// in its three boxes, each box by the settings' order there.
void StoragePane::serverItemsBuild() {
    // The dialog checks addresses as the settings file does.
    Settings::emailCheckBind(Addresses::isEmailPtr);
    Settings::headerLineCheckBind(Draft::headerCheck);
    // For the entries that edit nothing: the start and end of a box, and the end of the list.
    auto plain = [](Dialog::Kind kind, const char *label) {
        return Dialog::Item{kind, label, Field::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr};
    };
    const std::vector<const SettingEntry *> shown =
        Settings::shownIn(Settings::serverSettings(), SettingPlace::accountServer, SettingPlace::accountLogin);
    const struct {
        SettingPlace place;
        const char *title;
    } boxes[] = {{SettingPlace::accountServer, VM_TR_NOOP("Dialog", "Server Info")},
                 {SettingPlace::accountUser, VM_TR_NOOP("Dialog", "User Info")},
                 {SettingPlace::accountLogin, ""}};
    serverItems_.clear();
    for (const auto &box : boxes) {
        serverItems_.push_back(plain(Dialog::BOX, box.title));
        if (box.place == SettingPlace::accountServer)
            serverItems_.push_back({Dialog::TEXT, VM_TR_NOOP("Dialog", "Display Name:"), Field::typeString,
                                    server_.name, sizeof server_.name, nullptr, 1, 72, serverNameOk, nullptr, nullptr});
        for (const SettingEntry *e : shown) {
            const SettingRow &r = *e->row;
            if (r.shown.place != box.place) continue;
            // The first match wins: a yes/no setting is a check box, a masked one a password
            // field, one with choices a list, and the rest are text.
            Dialog::Kind kind = r.type == Field::typeBool ? Dialog::Check
                                : r.shown.masked          ? Dialog::PASSWORD
                                : r.shown.choices         ? Dialog::CHOICE
                                                          : Dialog::TEXT;
            // The setting's offset counts from server_.server, so the dialog edits the pane's own
            // copy in place. The check given with the display data is preferred; the entry's own
            // check is used when there is none.
            serverItems_.push_back({kind, r.shown.label, r.type, (char *)&server_.server + e->offset, e->size,
                                    kind == Dialog::Check ? nullptr : r.shown.choices, r.minimum, r.maximum,
                                    r.shown.check ? r.shown.check : e->item->check, nullptr, nullptr});
        }
        serverItems_.push_back(plain(Dialog::BOX_END, nullptr));
    }
    // The layout carries only a pointer to the first item, so this entry marks where the list
    // stops.
    serverItems_.push_back(plain(Dialog::END, nullptr));
}

StoragePane::StoragePane(Rect frame, const char *) {
    StoragePane::current() = this;
    setViewColor(ColorBank::instance().get(ColorBank::STORAGE_BACKGROUND));
    resizeTo(frame.width() + 1, frame.height() + 1);
    list_ = new StorageList;
    list_->widget()->setAccessibleName(vmTr("StoragePane", "Folders and newsgroups"));
    list_->widget()->setParent(widget());
    list_->widget()->setGeometry(0, 0, widget()->width(), widget()->height());

    // One text field serves new folders and renames alike. It edits name_, and nameDialog replaces
    // the check given here to suit the job.
    nameItems_[0] = {Dialog::TEXT,
                     VM_TR_NOOP("Dialog", "Name:"),
                     Field::typeString,
                     name_,
                     sizeof name_,
                     nullptr,
                     1,
                     72,
                     folderNameOk,
                     nullptr,
                     nullptr};
    nameItems_[1] = {Dialog::END, nullptr, Field::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr};
    // The layout points at nameTitle_ and nameItems_, so changing their contents before the dialog
    // opens is enough. The last value is what nameValidate gets back through the dialog's data().
    nameLayout_ = {nameTitle_,
                   nameItems_,
                   VM_TR_NOOP("Dialog", "Save"),
                   VM_TR_NOOP("Dialog", "Cancel"),
                   &StoragePane::nameValidate,
                   0,
                   0,
                   this};

    // A minimum length of 0 lets the field be emptied, unlike the name field, which needs at least
    // one character.
    groupHeadersItems_[0] = {Dialog::TEXT,
                             "Extra Headers:",
                             Field::typeString,
                             groupHeaders_,
                             sizeof groupHeaders_,
                             nullptr,
                             0,
                             (long long)Draft::extraMax,
                             Settings::headerLinesCheck,
                             nullptr,
                             nullptr};
    groupHeadersItems_[1] = {Dialog::END, nullptr, Field::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr,
                             nullptr,     nullptr};
    groupHeadersLayout_ = {"Newsgroup Extra Headers", groupHeadersItems_, "Save", "Cancel", nullptr, 0, 0, this};

    serverItemsBuild();
    // Takes the address of the items after serverItemsBuild has finished. If the vector were to
    // grow or be rebuilt later, this pointer would have to be set again.
    serverLayout_ = {VM_TR_NOOP("Dialog", "Server Account Settings"),
                     serverItems_.data(),
                     VM_TR_NOOP("Dialog", "Save"),
                     VM_TR_NOOP("Dialog", "Cancel"),
                     &StoragePane::serverValidate,
                     0,
                     0,
                     this};
    StorageTree::listNodeClear(&server_, NODE_SERVER);

    // Started last, so that daemon meets a finished pane.
    worker_.start([this] { return daemon(); }, "Storage");
}

StoragePane::~StoragePane() {
    // Stopped before anything else goes: daemon works on drop_ and may show an alert through this
    // pane.
    worker_.stop();
    {
        LockGuard lock(lock_);
        drop_.reset();
    }
    // The password of the last dialog does not stay in memory.
    memset(&server_, 0, sizeof server_);
    // The list's destructor saves which rows are open and waits for notices still inside it.
    delete list_;
    list_ = nullptr;
    if (StoragePane::current() == this) StoragePane::current() = nullptr;
}

void StoragePane::frameResized(float width, float height) {
    // Half is added before the cut to a whole number, so 299.6 becomes 300 and not 299.
    if (list_) list_->widget()->setGeometry(0, 0, int(width + 0.5f), int(height + 0.5f));
}

const char *StoragePane::typeStr(NodeType type) {
    switch (type) {
    case NODE_SERVER: return Translate::text("StoragePane", VM_TR_NOOP("StoragePane", "server"));
    case NODE_GROUP: return Translate::text("StoragePane", VM_TR_NOOP("StoragePane", "newsgroup"));
    case NODE_FOLDER: return Translate::text("StoragePane", VM_TR_NOOP("StoragePane", "folder"));
    default: return "[Unknown]";
    }
}

// Alerts wait for the user with the window lock let go, so that discovery and
// the unread notices go on meanwhile.
void StoragePane::alert(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    // The text is finished while the lock is still held. The arguments often point into a row's
    // name, and the row may be deleted once other threads can get the lock.
    std::string text = Text::vformat(Translate::text("Alert", format), ap);
    va_end(ap);
    ::Window::Unlocked free(window());
    // Passed through "%s", so that a percent sign in a name is not taken for a format.
    Alert::display("%s", text.c_str());
}

// True means the second button; callers put Cancel or its like first. The lock is let go during
// the question, so a row pointer from before the call may be stale after it: copy the node number
// and look it up again.
bool StoragePane::choice(const char *first, const char *second, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = Text::vformat(Translate::text("Alert", format), ap);
    va_end(ap);
    ::Window::Unlocked free(window());
    return Alert::choice(first, second, "%s", text.c_str());
}

// Passes a row of the wanted type. For null or another type it tells the user what to click and
// returns false, so a command can simply return.
bool StoragePane::need(StorageItem *row, NodeType kind) {
    if (row && row->type == kind) return true;
    const char *k = typeStr(kind);
    alert(VM_TR_NOOP("Alert", "No %s is currently selected.  To select a %s, click on its icon."), k, k);
    return false;
}

bool StoragePane::discovered() {
    if (StorageTree::instance().discovered()) return true;
    alert(VM_TR_NOOP("Alert",
                     "Please wait until the program has finished reading storage information before performing this "
                     "operation."));
    return false;
}

bool StoragePane::serversExist() {
    StorageTree::Node n;
    if (StorageTree::instance().serverNext(&n, 0)) return true;
    alert(VM_TR_NOOP("Alert", "There are no server accounts.  Select the Account menu, then Create."));
    return false;
}

bool StoragePane::confirmRemove(NodeType kind, const char *name) {
    char second[40];
    Text::format(second, sizeof second, Translate::text("StoragePane", VM_TR_NOOP("StoragePane", "Remove %s")),
                 typeStr(kind));
    return choice(VM_TR_NOOP("Alert", "Cancel"), second,
                  VM_TR_NOOP("Alert", "Are you sure you want to remove %s '%s'?"), typeStr(kind), name);
}

// True means that the name is taken and the user has been told so already. Server names are
// compared among servers, folder names within one parent, where -1 stands for the top level. The
// parent is named in the alert when it has a row.
bool StoragePane::duplicate(NodeType kind, const char *name, long long parent) {
    bool dup = kind == NODE_SERVER ? StorageTree::instance().serverIsDuplicate(name)
                                   : StorageTree::instance().folderIsDuplicate(name, parent);
    if (!dup) return false;
    StorageItem *p = parent != -1 ? list_->find(parent) : nullptr;
    if (p)
        alert(VM_TR_NOOP("Alert", "There is already a %s underneath '%s' named '%s'."), typeStr(kind), p->name, name);
    else alert(VM_TR_NOOP("Alert", "There is already a %s named '%s'."), typeStr(kind), name);
    return true;
}

// ---------------------------------------------------------------- transfers

void StoragePane::catchupGroup() {
    // Each test shows its own alert and the chain stops at the first that fails, so the user sees
    // one message at most. The queue gets node numbers and not rows.
    if (!need(list_->currentGroup(), NODE_GROUP) || !need(list_->currentServer(), NODE_SERVER) || !discovered()) return;
    TransferQueue::instance().requestCatchupGroup(list_->currentServer()->node, list_->currentGroup()->node);
}

void StoragePane::catchupServer() {
    if (!need(list_->currentServer(), NODE_SERVER) || !discovered()) return;
    TransferQueue::instance().requestCatchupServer(list_->currentServer()->node);
}

void StoragePane::catchupAll() {
    if (!serversExist() || !discovered()) return;
    TransferQueue::instance().requestCatchupServerAll();
}

void StoragePane::downloadGroup(bool marked) {
    StorageItem *g = list_->currentGroup();
    if (!need(g, NODE_GROUP)) return;
    // Marked messages may be fetched from a group that is set to no download; only the general
    // download is refused.
    if (!marked && g->download == DOWNLOAD_NONE) {
        alert(VM_TR_NOOP("Alert",
                         "Newsgroup '%s' is not configured for downloading.  Right-click on it and select 'Download "
                         "Headers' or 'Download Headers and Bodies'."),
              g->name);
        return;
    }
    if (!need(list_->currentServer(), NODE_SERVER) || !discovered()) return;
    TransferQueue::instance().requestGroup(list_->currentServer()->node, list_->currentGroup()->node, marked);
}

void StoragePane::downloadServer(bool marked) {
    if (!need(list_->currentServer(), NODE_SERVER) || !discovered()) return;
    TransferQueue::instance().requestServer(list_->currentServer()->node, marked);
}

void StoragePane::downloadAll(bool marked) {
    if (!serversExist() || !discovered()) return;
    TransferQueue::instance().requestServerAll(marked);
}

void StoragePane::olderGet() {
    StorageItem *g = list_->currentGroup();
    if (!need(g, NODE_GROUP) || !need(list_->currentServer(), NODE_SERVER) || !discovered()) return;
    TransferQueue::instance().requestOlder(list_->currentServer()->node, g->node);
}

void StoragePane::groupList() {
    if (!need(list_->currentServer(), NODE_SERVER) || !discovered()) return;
    // Number and name are copied because the question below lets the window lock go, and the row
    // may be gone when the answer comes.
    long long server = list_->currentServer()->node;
    char name[StorageTree::nameSize];
    Text::copy(name, list_->currentServer()->name, sizeof name);
    if (!choice(
            VM_TR_NOOP("Alert", "Cancel"), VM_TR_NOOP("Alert", "Download groups"),
            VM_TR_NOOP("Alert",
                       "Download a list of all newsgroups from server '%s'?\n\nIt is recommended that you do this.  It "
                       "takes a while but it only needs to be done once."),
            name))
        return;
    TransferQueue::instance().requestServerGroupList(server);
    // When the list is in, the selection window opens on it.
    listThenSelect_ = server;
}

// Acts only on the server that groupList asked for last; -1 stands both for a message without a
// number and for nothing awaited.
void StoragePane::groupListDone(const Message &m) {
    long long server = m.getInt("server", -1);
    if (server == -1 || server != listThenSelect_) return;
    // Cleared whether or not the transfer worked, so a later list for the same server does not
    // open a window unasked.
    listThenSelect_ = -1;
    if (m.getBool("ok") && MainWindow::current()) groupWindowCreate(MainWindow::current()->frame(), server);
}

void StoragePane::upload() {
    if (!need(list_->currentServer(), NODE_SERVER) || !discovered()) return;
    long long server = list_->currentServer()->node;
    // Asked first, so that an upload already queued gets its own message and is not reported as an
    // empty Outbox.
    if (TransferQueue::instance().requestDupeCheck(ACTION_UPLOAD, server, -1, nullptr)) {
        alert(VM_TR_NOOP("Alert", "That action is already in the request queue."));
        return;
    }
    if (!TransferQueue::instance().requestUpload(server))
        alert(VM_TR_NOOP("Alert", "There are no messages in the Outbox for the current server."));
}

void StoragePane::uploadAll() {
    if (!serversExist() || !discovered()) return;
    unsigned long waiting = 0, open = 0;
    StorageTree::Node n;
    // Counts the servers with Outbox messages and, among them, those without a queued upload. With
    // three waiting and all queued, open stays 0 and the user is told so; with one not queued, the
    // request goes ahead. With none waiting, requestUploadAll returning 0 gives the other message.
    for (unsigned long i = 0; StorageTree::instance().serverNext(&n, i); ++i) {
        if (StorageTree::instance().serverUploadCount(n.inode) == 0) continue;
        ++waiting;
        if (!TransferQueue::instance().requestDupeCheck(ACTION_UPLOAD, n.inode, -1, nullptr)) ++open;
    }
    if (waiting > 0 && open == 0) {
        alert(VM_TR_NOOP("Alert", "Upload actions for all Outbox messages are already in the request queue."));
        return;
    }
    if (TransferQueue::instance().requestUploadAll() == 0)
        alert(VM_TR_NOOP("Alert", "No Outbox messages are ready to be sent."));
}

void StoragePane::transferAll() {
    if (!serversExist() || !discovered()) return;
    // Uploads are asked for first, then the marked messages, then the ordinary downloads. Unlike
    // uploadAll, an empty Outbox is passed over without an alert.
    TransferQueue::instance().requestUploadAll();
    TransferQueue::instance().requestServerAll(true);
    TransferQueue::instance().requestServerAll(false);
}

// ---------------------------------------------------------------- removing

void StoragePane::nodeRemove(StorageItem *row, NodeType kind, bool (StorageTree::*remove)(long long)) {
    if (!need(row, kind)) return;
    // Copied before the question: confirmRemove lets the window lock go, and afterwards the row
    // pointer can no longer be relied on.
    long long node = row->node;
    char name[StorageTree::nameSize];
    Text::copy(name, row->name, sizeof name);
    if (!confirmRemove(kind, name)) return;
    // The row goes only when the tree has deleted the node, and it is looked up again by number. A
    // null result means it has left the list in the meantime.
    if (!(StorageTree::instance().*remove)(node)) return;
    if (StorageItem *r = list_->find(node)) list_->itemDel(r);
}

void StoragePane::serverRemove() { nodeRemove(list_->currentServer(), NODE_SERVER, &StorageTree::serverDelete); }

void StoragePane::groupRemove() { nodeRemove(list_->currentGroup(), NODE_GROUP, &StorageTree::groupDelete); }

void StoragePane::folderRemove() {
    StorageItem *f = list_->currentFolder();
    if (!need(f, NODE_FOLDER)) return;
    // The check that sets this apart from nodeRemove: the fixed folders must stay. The number and
    // name are then copied for the same reason as there.
    if (f->fixed != FIXED_NONE) {
        alert(VM_TR_NOOP("Alert", "Folder '%s' is required for proper operation of the program and cannot be removed."),
              f->name);
        return;
    }
    long long node = f->node;
    char name[StorageTree::nameSize];
    Text::copy(name, f->name, sizeof name);
    if (!confirmRemove(NODE_FOLDER, name) || !discovered()) return;
    if (!StorageTree::instance().folderDelete(node)) return;
    if (StorageItem *r = list_->find(node)) list_->itemDel(r);
}

// ---------------------------------------------------------------- newsgroup settings

void StoragePane::groupDownloadSet(GroupDownload d) {
    StorageItem *g = list_->currentGroup();
    if (!need(g, NODE_GROUP)) return;
    StorageTree::Node n;
    // The node is read afresh, so saving it changes the download mode and leaves the other stored
    // fields as they are. update then redraws the row, whose icon depends on the mode.
    if (!StorageTree::instance().nodeRead(&n, g->node)) return;
    n.group.download = d;
    g->update(&n, true);
}

void StoragePane::groupCharset() {
    StorageItem *g = list_->currentGroup();
    if (!need(g, NODE_GROUP) || !MainWindow::current()) return;
    StorageTree::Node n;
    if (!StorageTree::instance().nodeRead(&n, g->node)) return;
    charset_ = n.group.charset;
    // The number is kept and not the row, since the row may be deleted while the dialog is open.
    // charset_ is a member because the dialog goes on using it after this function has returned.
    charsetNode_ = n.inode;
    MainWindow::current()->dialog(
        nullptr, &StoragePane::charsetStop,
        MainWindow::current()->dlgCharsetSet(&charset_, VM_TR_NOOP("Dialog", "Newsgroup Character Set")));
}

// Does nothing unless the dialog ended with the code "Doky". A group that can no longer be read,
// or a character set left as it was, also ends here without a write.
void StoragePane::charsetStop(unsigned long code) {
    StoragePane *s = StoragePane::current();
    if (!s || code != fourcc("Doky")) return;
    StorageTree::Node n;
    if (!StorageTree::instance().nodeRead(&n, s->charsetNode_) || n.group.charset == s->charset_) return;
    n.group.charset = s->charset_;
    // With a row, update saves the node and redraws; without one, the node is saved directly so
    // that the choice is not lost.
    if (StorageItem *r = s->list_->find(n.inode)) r->update(&n, true);
    else StorageTree::instance().nodeSave(&n);
}

// Header lines put into every article posted to the newsgroup.
void StoragePane::groupExtraHeaders() {
    StorageItem *g = list_->currentGroup();
    if (!need(g, NODE_GROUP) || !MainWindow::current()) return;
    Text::copy(groupHeaders_, Draft::groupHeaders(g->node).c_str(), sizeof groupHeaders_);
    groupHeadersNode_ = g->node;
    MainWindow::current()->dialog(nullptr, &StoragePane::extraHeadersStop, &groupHeadersLayout_);
}

void StoragePane::extraHeadersStop(unsigned long code) {
    StoragePane *s = StoragePane::current();
    if (!s || code != fourcc("Doky")) return;
    std::string why;
    if (!Draft::groupHeadersSet(s->groupHeadersNode_, Draft::extraJoin(s->groupHeaders_), &why))
        s->alert("The newsgroup's extra headers were not kept: %s.", why.c_str());
}

// ---------------------------------------------------------------- servers

void StoragePane::serverCreate() {
    if (!MainWindow::current()) return;
    StorageTree::serverDefault(&server_);
    // Tells serverValidate that no existing server may excuse an equal name.
    serverNew_ = true;
    if (Dialog *d = MainWindow::current()->dialog(nullptr, &StoragePane::serverCreateStop, &serverLayout_))
        serverDialogLink(d);
    else StorageTree::listNodeClear(&server_, NODE_SERVER);
}

// Ends the dialog for a new server. The node is read back after it was created, so the row shows
// what the tree stored. The server is then selected before the command is posted, as the commands
// work on the current row.
void StoragePane::serverCreateStop(unsigned long code) {
    StoragePane *s = StoragePane::current();
    if (!s) return;
    if (code == fourcc("Doky")) {
        long long id = StorageTree::instance().serverCreate(&s->server_);
        StorageTree::Node n;
        if (id != -1 && StorageTree::instance().nodeRead(&n, id)) {
            s->list_->itemAdd(&n);
            s->list_->sort(true);
            if (s->list_->selectNode(id) && MainWindow::current())
                MainWindow::current()->post(Command::GroupListDownload);
        }
    }
    // Reached after a cancel as well, so a typed password does not stay in server_. The record is
    // then set up as an empty server again for the next dialog.
    memset(&s->server_, 0, sizeof s->server_);
    StorageTree::listNodeClear(&s->server_, NODE_SERVER);
}

void StoragePane::serverEdit() {
    StorageItem *srv = list_->currentServer();
    if (!need(srv, NODE_SERVER) || !MainWindow::current()) return;
    // Reads the whole node into server_, its number included; serverValidate and serverEditStop
    // find the row by that number and not by the selection.
    if (!StorageTree::instance().nodeRead(&server_, srv->node)) return;
    serverNew_ = false;
    if (Dialog *d = MainWindow::current()->dialog(nullptr, &StoragePane::serverEditStop, &serverLayout_)) {
        serverDialogLink(d);
    } else {
        memset(&server_, 0, sizeof server_);
        StorageTree::listNodeClear(&server_, NODE_SERVER);
    }
}

void StoragePane::serverEditStop(unsigned long code) {
    StoragePane *s = StoragePane::current();
    if (!s) return;
    if (code == fourcc("Doky")) {
        if (StorageItem *r = s->list_->find(s->server_.inode)) {
            // Copied first, as update overwrites the row's name. The list is sorted only if the
            // name changed, and the top level is enough because that is where servers stand.
            char before[StorageTree::nameSize];
            Text::copy(before, r->name, sizeof before);
            if (r->update(&s->server_, true) && Text::cmp(before, s->server_.name, false) != 0) s->list_->sort(false);
        }
    }
    memset(&s->server_, 0, sizeof s->server_);
    StorageTree::listNodeClear(&s->server_, NODE_SERVER);
}

// Adds to the finished dialog what the item table cannot express: example values turned into
// hints, and a port that follows the security choice and the host field.
void StoragePane::serverDialogLink(Dialog *d) {
    // The example values a new server starts with are hints, not text to clear by hand.
    static const char *const examples[] = {
        Settings::serverPlaceholderHost, Settings::serverPlaceholderMail, VM_TR_NOOP("Dialog", "Your Name Here"),
        VM_TR_NOOP("Dialog", "Your Organization Here"), VM_TR_NOOP("Dialog", "username")};
    for (size_t i = 0; i < serverItems_.size(); ++i) {
        auto *e = qobject_cast<QLineEdit *>(d->editor(int(i)));
        // editor() may give a widget that is no line edit, and the cast then yields null. Masked
        // fields have another echo mode and are left alone.
        if (!e || e->echoMode() != QLineEdit::Normal) continue;
        for (const char *example : examples)
            if (e->text() == example) {
                e->clear();
                e->setPlaceholderText(vmTr("Dialog", example));
            }
    }
    // Finds an editor by the address of the value it edits. The schema decides which settings
    // appear and where, so a fixed index would break when it changes.
    auto editorOf = [this, d](const void *variable) {
        for (size_t i = 0; i < serverItems_.size(); ++i)
            if (serverItems_[i].variable == variable) return d->editor(int(i));
        return (QWidget *)nullptr;
    };
    StorageTree::ServerPart &s = server_.server;
    auto *host = qobject_cast<QLineEdit *>(editorOf(s.host));
    auto *port = qobject_cast<QLineEdit *>(editorOf(&s.port));
    auto *security = qobject_cast<QComboBox *>(editorOf(&s.security));
    if (!host || !port || !security) return;
    // A port still at the other choice's default follows the choice.
    QObject::connect(security, &QComboBox::currentIndexChanged, port, [security, port] {
        // Turning TLS on changes the port from portPlain to portTLS, and turning it off does the
        // reverse. A port that the user typed himself equals neither and stays.
        bool tls = security->currentText().startsWith("TLS");
        if (tls && port->text().trimmed() == QString::number(portPlain)) port->setText(QString::number(portTLS));
        if (!tls && port->text().trimmed() == QString::number(portTLS)) port->setText(QString::number(portPlain));
    });
    // Splits "host:8119" into the host and port 8119 once the field is left; a text that splitPort
    // does not accept is not touched. With port as the context object, Qt drops the connection
    // when either field is destroyed.
    QObject::connect(host, &QLineEdit::editingFinished, port, [host, port] {
        std::string name;
        uint16_t number = 0;
        if (!HostName::splitPort(host->text().trimmed().toStdString().c_str(), &name, &number)) return;
        host->setText(QString::fromStdString(name));
        port->setText(QString::number(number));
    });
}

// Tidies the host in server_ and then tests the name. A false result comes after duplicate has
// told the user why.
bool StoragePane::serverValidate(Dialog *d) {
    auto *s = static_cast<StoragePane *>(d->data());
    if (!s) return true;
    // A host typed with its port, and OK pressed before the field was left.
    std::string name;
    uint16_t number = 0;
    if (HostName::splitPort(s->server_.server.host, &name, &number)) {
        Text::copy(s->server_.server.host, name, sizeof s->server_.server.host);
        s->server_.server.port = number;
    } else {
        name = HostName::unbracket(s->server_.server.host); // "[::1]" alone is kept as "::1"
        Text::copy(s->server_.server.host, name, sizeof s->server_.server.host);
    }
    // A server being edited would be found as its own duplicate, so a name that still matches its
    // row passes without the test.
    if (!s->serverNew_) {
        StorageItem *r = s->list_->find(s->server_.inode);
        if (r && Text::cmp(r->name, s->server_.name, false) == 0) return true;
    }
    return !s->duplicate(NODE_SERVER, s->server_.name, -1);
}

// ---------------------------------------------------------------- names

bool StoragePane::nameDialog(NameMode mode, const char *title) {
    if (!MainWindow::current()) return false;
    // One dialog does three jobs; the mode tells nameValidate and nameStop which one was meant.
    nameMode_ = mode;
    Text::copy(nameTitle_, title, sizeof nameTitle_);
    nameItems_[0].check = mode == NAME_SERVER_RENAME ? serverNameOk : folderNameOk;
    return MainWindow::current()->dialog(nullptr, &StoragePane::nameStop, &nameLayout_);
}

// Fills the name dialog for the current server or folder. A newsgroup gets its own refusal, since
// asking for a folder would not tell the user why it failed. The change itself is made in
// nameStop.
void StoragePane::rename(NodeType kind) {
    StorageItem *r = kind == NODE_SERVER ? list_->currentServer() : list_->currentFolder();
    if (kind == NODE_FOLDER && !r && list_->currentGroup()) {
        alert(VM_TR_NOOP("Alert", "Newsgroups cannot be renamed."));
        return;
    }
    if (!need(r, kind)) return;
    if (kind == NODE_FOLDER) {
        if (r->fixed != FIXED_NONE) {
            alert(VM_TR_NOOP("Alert",
                             "Folder '%s' is required for proper operation of the program and cannot be renamed."),
                  r->name);
            return;
        }
        if (!discovered()) return;
    }
    r = kind == NODE_SERVER ? list_->currentServer() : list_->currentFolder();
    if (!r) return;
    Text::copy(name_, r->name, sizeof name_);
    // Number and parent are noted for nameValidate and nameStop, so they work on this node even if
    // the selection moves. A parent of -1 means the top level.
    nameNode_ = r->node;
    auto *parent = static_cast<StorageItem *>(list_->superitem(r));
    nameParent_ = parent ? parent->node : -1;
    nameDialog(kind == NODE_SERVER ? NAME_SERVER_RENAME : NAME_FOLDER_RENAME,
               kind == NODE_SERVER ? VM_TR_NOOP("Dialog", "Edit Server Name")
                                   : VM_TR_NOOP("Dialog", "Edit Folder Name"));
}

void StoragePane::subscriptionsImport() {
    if (!need(list_->currentServer(), NODE_SERVER) || !discovered()) return;
    // Number and name are copied before the file dialog opens, since the window lock is let go
    // while it is up.
    long long server = list_->currentServer()->node;
    std::string name = list_->currentServer()->name;
    QString file;
    {
        ::Window::Unlocked free(window());
        file = QFileDialog::getOpenFileName(nullptr, vmTr("StoragePane", "Import Subscriptions"),
                                            QDir::homePath() + "/.newsrc");
    }
    if (file.isEmpty()) return;
    std::ifstream in(file.toStdString(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened sets the stream's fail state without the end-of-file mark, and
    // that is the case caught here. An empty file passes and gives an empty text.
    if (!in && !in.eof()) {
        // The path is cut to 400 bytes for the alert.
        alert(VM_TR_NOOP("Alert", "Couldn't read '%s'."), file.toStdString().substr(0, 400).c_str());
        return;
    }
    size_t skipped = 0;
    Newsrc::ImportCount c;
    bool ok =
        Newsrc::importInto(server, Newsrc::parse(text, &skipped), GroupDownload(StorageSettings::downloadGet()), &c);
    alert(VM_TR_NOOP("Alert",
                     "%s%zu newsgroups subscribed on %s, %zu subscribed already; %zu stored messages marked read.%s"),
          ok ? "" : "Not all subscriptions could be stored.\n\n", c.subscribed, name.c_str(), c.updated, c.marked,
          skipped || c.refused ? "  Lines that name no newsgroup were left out." : "");
}

void StoragePane::subscriptionsExport() {
    if (!need(list_->currentServer(), NODE_SERVER) || !discovered()) return;
    long long server = list_->currentServer()->node;
    QString file;
    {
        ::Window::Unlocked free(window());
        file = QFileDialog::getSaveFileName(nullptr, vmTr("StoragePane", "Export Subscriptions"),
                                            QDir::homePath() + "/.newsrc");
    }
    if (file.isEmpty()) return;
    std::vector<Newsrc::Line> lines;
    std::ofstream out(file.toStdString(), std::ios::binary | std::ios::trunc);
    // Collecting, writing and flushing are one chain. The flush belongs to the test, because a
    // full disk may show only when the buffered text is written out.
    if (!Newsrc::exportFrom(server, &lines) || !(out << Newsrc::format(lines)) || !out.flush())
        alert(VM_TR_NOOP("Alert", "Couldn't write '%s'."), file.toStdString().substr(0, 400).c_str());
}

void StoragePane::folderCreate() {
    if (!discovered()) return;
    name_[0] = 0;
    StorageItem *f = list_->currentFolder();
    // The new folder goes under the current one if that is an ordinary folder. With a fixed
    // folder, a server, a group or nothing selected it goes to the top level.
    nameParent_ = f && f->fixed == FIXED_NONE ? f->node : -1;
    nameNode_ = -1;
    nameDialog(NAME_FOLDER_NEW, VM_TR_NOOP("Dialog", "New Folder Name"));
}

bool StoragePane::nameValidate(Dialog *d) {
    auto *s = static_cast<StoragePane *>(d->data());
    if (!s) return true;
    if (s->nameMode_ != NAME_FOLDER_NEW) {
        StorageItem *r = s->list_->find(s->nameNode_);
        // A rename that leaves the name exactly as it was passes, as the node would otherwise be
        // its own duplicate. A new folder has no row to compare with and goes straight to the
        // test.
        if (r && strcmp(r->name, s->name_) == 0) return true;
    }
    if (s->nameMode_ == NAME_SERVER_RENAME) return !s->duplicate(NODE_SERVER, s->name_, -1);
    return !s->duplicate(NODE_FOLDER, s->name_, s->nameParent_);
}

// Makes the change once the dialog ends with "Doky". A new folder is created, read back and added;
// a rename finds its row by number and stops quietly if the row has gone or the name is the same.
void StoragePane::nameStop(unsigned long code) {
    StoragePane *s = StoragePane::current();
    if (!s || code != fourcc("Doky")) return;
    StorageList *l = s->list_;
    if (s->nameMode_ == NAME_FOLDER_NEW) {
        long long id = StorageTree::instance().folderCreate(s->name_, s->nameParent_);
        StorageTree::Node n;
        if (id != -1 && StorageTree::instance().nodeRead(&n, id)) {
            l->itemAdd(&n);
            l->sort(true);
        }
        return;
    }
    StorageItem *r = l->find(s->nameNode_);
    if (!r || strcmp(r->name, s->name_) == 0) return;
    if (s->nameMode_ == NAME_FOLDER_RENAME && s->duplicate(NODE_FOLDER, s->name_, s->nameParent_)) return;
    StorageTree::Node n;
    // Read again so that only the name differs from what is stored. The full sort follows because
    // a renamed folder may lie at any depth.
    if (!StorageTree::instance().nodeRead(&n, r->node)) return;
    Text::copy(n.name, s->name_, sizeof n.name);
    if (r->update(&n, true)) l->sort(true);
}

// ---------------------------------------------------------------- other windows

void StoragePane::messageCreate() {
    if (!need(list_->currentGroup(), NODE_GROUP) || !need(list_->currentServer(), NODE_SERVER) ||
        !MainWindow::current())
        return;
    editWindowCreate(MainWindow::current()->frame(), list_->currentServer()->node, list_->currentGroup()->node, nullptr,
                     false);
}

void StoragePane::messageEdit() {
    StorageItem *c = list_->current();
    char path[StorageTree::pathSize + 40];
    Pane *h =
        MainWindow::current() && MainWindow::current()->view() ? MainWindow::current()->view()->headersPane() : nullptr;
    // paneCurrentFile stands last: it needs the pane that was tested before it, and it fills in
    // the path used below.
    if (!c || c->type != NODE_FOLDER || (c->fixed != FIXED_OUTBOX && c->fixed != FIXED_DRAFTS) || !h ||
        !h->paneCurrentFile(path, sizeof path)) {
        alert(VM_TR_NOOP(
            "Alert",
            "Select the Outbox or Drafts folder, click on the message you want to edit, then try this operation "
            "again."));
        return;
    }
    editWindowCreate(MainWindow::current()->frame(), -1, -1, path, false);
}

void StoragePane::messageReply() {
    StorageItem *srv = list_->currentServer(), *c = list_->current();
    char path[StorageTree::pathSize + 40];
    Pane *h =
        MainWindow::current() && MainWindow::current()->view() ? MainWindow::current()->view()->headersPane() : nullptr;
    if (!srv || !c || c->type != NODE_GROUP || !h || !h->paneCurrentFile(path, sizeof path)) {
        alert(VM_TR_NOOP(
            "Alert", "Select a newsgroup, click on the message you want to reply to, then try this operation again."));
        return;
    }
    editWindowCreate(MainWindow::current()->frame(), srv->node, -1, path, true);
}

// The message file selected in the header list; empty (after an alert) when none.
static std::string selectedFile(const char *what) {
    char path[StorageTree::pathSize + 40];
    Pane *h =
        MainWindow::current() && MainWindow::current()->view() ? MainWindow::current()->view()->headersPane() : nullptr;
    if (!h || !h->paneCurrentFile(path, sizeof path)) {
        Alert::display(VM_TR_NOOP("Alert", "Click on the message you want to %s, then try this operation again."),
                       what);
        return std::string();
    }
    return path;
}

// Offers the reply to the desktop as a mailto link first. Only if no program takes it is the text
// offered for the clipboard, so the user can paste it elsewhere.
void StoragePane::messageReplyAuthor() {
    std::string path = selectedFile("reply to by e-mail");
    if (path.empty()) return;
    std::string url = Draft::mailtoReply(path.c_str());
    if (url.empty()) {
        alert(VM_TR_NOOP("Alert", "This message names no address to reply to."));
        return;
    }
    if (DesktopOpen::openLink(url)) return;
    if (Alert::choice(VM_TR_NOOP("Alert", "OK"), VM_TR_NOOP("Alert", "Copy Text"), "%s",
                      "No mail program is set for mailto: links on this desktop, so the e-mail reply cannot be "
                      "handed over.  Copy its text to the clipboard?"))
        QApplication::clipboard()->setText(QString::fromStdString(Draft::mailReplyText(path.c_str())));
}

// The selected message when it is one's own, and the server it goes through;
// empty (after an alert) when not.
std::string StoragePane::ownSelected(const char *what, const char *done, long long *server) {
    std::string path = selectedFile(what);
    if (path.empty()) return path;
    MessageFile::Data data;
    *server = -1;
    if (MessageFile::fileData(&data, path.c_str())) {
        *server = data.postServer;
        MessageFile::fileFree(&data);
    }
    // The server recorded in the message comes first. When it has none, that is a value of 0 or
    // less, the current server stands in; if that is missing too, the message is refused below.
    if (StorageItem *srv = list_->currentServer(); *server <= 0 && srv) *server = srv->node;
    if (*server <= 0 || !Draft::ownArticle(path.c_str(), *server)) {
        std::string text = std::string("Only your own articles can be ") + done +
                           ": one in Sent Messages, or one from your account's address.";
        alert("%s", text.c_str());
        return std::string();
    }
    return path;
}

// The new article refers to the old one by its Message-ID, so a message without a valid one is
// turned away before the editor opens.
void StoragePane::messageSupersede() {
    long long server = -1;
    std::string path = ownSelected("supersede", "superseded", &server);
    if (path.empty() || !MainWindow::current()) return;
    MessageFile::Data data;
    bool hasId = false;
    if (MessageFile::fileData(&data, path.c_str())) {
        // Worked out before fileFree, after which the data's strings must not be read.
        hasId = data.msgid && MessageIds::isValid(data.msgid);
        MessageFile::fileFree(&data);
    }
    if (!hasId) {
        alert(VM_TR_NOOP("Alert", "This message has no Message-ID, so it cannot be superseded."));
        return;
    }
    editWindowSupersede(MainWindow::current()->frame(), server, path.c_str());
}

void StoragePane::messageCancel() {
    long long server = -1;
    std::string path = ownSelected("cancel", "cancelled", &server);
    if (path.empty()) return;
    Draft::Compose c;
    if (!Draft::cancelFill(&c, path.c_str(), server)) {
        alert(VM_TR_NOOP("Alert", "This message has no Message-ID or newsgroups, so it cannot be cancelled."));
        return;
    }
    // The steps run in order and the first refusal ends them: the user confirms, the cancel
    // message goes to the Outbox, its file is updated. Only then is an upload asked for, so
    // choosing Keep sends nothing.
    if (!Alert::choice(VM_TR_NOOP("Alert", "Keep"), VM_TR_NOOP("Alert", "Cancel Message"), "%s",
                       "Post a cancel of this article?  Servers that honour it remove the article.") ||
        !Draft::userExit(&c, Draft::EXIT_OUTBOX) || !Draft::fileUpdate(&c))
        return;
    TransferQueue::instance().requestUpload(server);
}

// Brings back the selection of the last session and may be called several times. It counts as done
// only once the node was found, so a call made before a folder is discovered leaves the work to a
// later one. After that it no longer disturbs what the user selects.
void StoragePane::selectionRestore() {
    if (restored_ || !windowSelectedPath[0]) return;
    long long node = StorageTree::nodeNumber(windowSelectedPath);
    if (node < 0 || !list_->selectNode(node)) return;
    restored_ = true;
    Pane *h =
        MainWindow::current() && MainWindow::current()->view() ? MainWindow::current()->view()->headersPane() : nullptr;
    // Selecting the node only asks for its headers to be read, so the message is left with the
    // header pane to select after that read.
    if (h && windowSelectedMessage[0]) h->paneSelectAfterRead(node, windowSelectedMessage);
}

void StoragePane::selectionSave() {
    // Both are cleared first, so that leaving early does not keep the values of an earlier
    // selection.
    windowSelectedPath[0] = 0;
    windowSelectedMessage[0] = 0;
    StorageItem *c = list_ ? list_->current() : nullptr;
    StorageTree::Node n;
    if (!c || !StorageTree::instance().nodeRead(&n, c->node)) return;
    Text::copy(windowSelectedPath, n.path, sizeof windowSelectedPath);
    char path[StorageTree::pathSize + 64];
    Pane *h =
        MainWindow::current() && MainWindow::current()->view() ? MainWindow::current()->view()->headersPane() : nullptr;
    if (!h || !h->paneCurrentFile(path, sizeof path)) return;
    // Only the file name is kept: "/a/b/12" is stored as "12", and the folder is known from the
    // path saved above.
    const char *slash = strrchr(path, '/');
    Text::copy(windowSelectedMessage, slash ? slash + 1 : path, sizeof windowSelectedMessage);
}

void StoragePane::groupSelect() {
    if (!need(list_->currentServer(), NODE_SERVER) || !MainWindow::current()) return;
    groupWindowCreate(MainWindow::current()->frame(), list_->currentServer()->node);
}

// Builds a server's group rows anew from the tree. If one of these groups was current, the
// selection goes with it, so the number is kept here and the server is not taken from the
// selection again.
void StoragePane::groupsRefresh() {
    StorageItem *srv = list_->currentServer();
    if (!srv) return;
    long long server = srv->node;
    list_->itemDelUnder(srv);
    StorageTree::Node n;
    for (unsigned long i = 0; StorageTree::instance().groupNext(server, &n, i); ++i) list_->itemAdd(&n);
    list_->sort(true);
    if (StorageItem *r = list_->find(server)) list_->unreadChildren(r);
}

// ---------------------------------------------------------------- dropped files

void StoragePane::dragDrop(Message *m, StorageItem *target) {
    if (!m) return;
    // The highlight goes first, so it does not stay behind when one of the tests below ends the
    // drop.
    list_->dropTargetSet(nullptr);
    // The two coordinates lie under one name, x at index 0 and y at index 1, in screen terms. They
    // decide the row only when the caller names no target.
    double x = 0, y = 0;
    if (!target && m->findDouble("_drop_point_", &x, 0) && m->findDouble("_drop_point_", &y, 1))
        target = static_cast<StorageItem *>(list_->itemAt(list_->convertFromScreen(Point(float(x), float(y)))));
    if (!StorageList::dropAllowed(target)) return;
    std::string first;
    if (!m->findString("refs", &first, 0) || first.empty()) return;
    // The folder of the first file stands for the whole drop when choosing between copy and move
    // and when comparing with the target.
    std::string source = dirOf(first);
    // The default without a menu: messages from a fixed folder are moved, those from elsewhere are
    // copied.
    bool copy = !StorageTree::instance().folderIsFixed(source.c_str());
    StorageTree::Node n;
    if (!StorageTree::instance().nodeRead(&n, target->node)) return;
    if (source == n.path) return;
    // A drag with the secondary button asks the user, and the answer replaces the default. Closing
    // the menu or choosing Cancel drops nothing.
    if (m->getInt("buttons") & BUTTON_SECONDARY) {
        PopUpMenu menu;
        menu.addItem(vmTrS("StoragePane", "Copy here"), DRAG_COPY);
        menu.addItem(vmTrS("StoragePane", "Move here"), DRAG_MOVE);
        menu.addSeparator();
        menu.addItem(vmTrS("StoragePane", "Cancel"), DRAG_CANCEL);
        Point at{float(x), float(y)};
        MenuItem *chosen = menu.go(at, window());
        if (!chosen || chosen->code() == DRAG_CANCEL) return;
        if (chosen->code() == DRAG_COPY) copy = true;
        else if (chosen->code() == DRAG_MOVE) copy = false;
        else return;
    }
    refSet(*m, copy, n.path);
}

// Hands the drop to the worker. There is one job at a time: while drop_ is set, a new one is
// refused with false. The job is filled in completely before it is put in place, and the worker is
// woken after that.
bool StoragePane::refSet(const Message &m, bool copy, const char *targetDir) {
    LockGuard lock(lock_);
    if (!lock.held() || drop_) return false;
    auto d = std::make_unique<Drop>();
    d->message = m;
    d->next = 0;
    d->copy = copy;
    Text::copy(d->target, targetDir, sizeof d->target);
    drop_ = std::move(d);
    worker_.wake();
    return true;
}

bool StoragePane::refPending() {
    LockGuard lock(lock_);
    return drop_ != nullptr;
}

// "Storage": one file per call; the names in the target go on from the last.
int64_t StoragePane::daemon() {
    // Works in three steps: take the next name under the lock, copy or move the file without it,
    // note the result under it again. So refSet and refPending do not have to wait for the disk.
    std::string from, target;
    bool copy = true;
    unsigned long counter = 0;
    std::unique_ptr<Drop> done;
    {
        LockGuard lock(lock_);
        if (!drop_) return Worker::idle;
        if (!drop_->message.findString("refs", &from, drop_->next) || from.empty()) {
            // The names are used up. Taking the job out of drop_ lets a new drop in while the
            // alert below is open, and that alert is shown without the lock.
            done = std::move(drop_);
        } else {
            // Moved on before the work is done, so a file that fails is counted and passed over,
            // not tried again for ever.
            ++drop_->next;
            target = drop_->target;
            copy = drop_->copy;
            counter = drop_->counter;
        }
    }
    if (done) {
        if (done->failed)
            alert(VM_TR_NOOP("Alert", "Couldn't %s %lu message%s to the folder.\n\nFirst of them: %s\nProblem: %s"),
                  done->copy ? "copy" : "move", done->failed, done->failed == 1 ? "" : "s", done->firstFailed.c_str(),
                  DiskFile::errorStr(done->firstError));
        return Worker::idle;
    }
    std::string name;
    // The result that stands when filenameResolve finds no name in the target.
    DiskFile::Error e = DiskFile::TOO_MANY_FILES;
    // The counter comes from the job and is put back below, so the search for the next file's name
    // goes on from here and does not start over.
    if (MessageFile::filenameResolve(target.c_str(), MessageFile::modeLocal, &counter, &name)) {
        std::string to = target + "/" + name;
        // A header-only message kept as a row moves or copies as its file.
        GroupStore::fileEnsure(from);
        struct stat st;
        // The file's number must be read before the move, since nothing is left at the old path
        // afterwards. It is -1 when the file cannot be read.
        long long node = ::stat(from.c_str(), &st) == 0 ? (long long)st.st_ino : -1;
        e = copy ? DiskFile::copy(from.c_str(), to.c_str()) : DiskFile::move(from.c_str(), to.c_str());
        // Only a successful move is reported to the index; after a copy the original is still
        // where it was.
        if (e == DiskFile::OK && !copy) MessageFile::indexMoved(from.c_str(), to.c_str(), node);
    }
    LockGuard lock(lock_);
    // The lock was let go during the disk work, so the job has to be tested again before it is
    // written to.
    if (!drop_) return Worker::idle;
    drop_->counter = counter;
    // Counts each failure but notes the details of the first alone: at 0 the test holds and the
    // count becomes 1, at 1 it fails and the count becomes 2. The final alert thus gives the total
    // and one example.
    if (e != DiskFile::OK && !drop_->failed++) {
        drop_->firstError = e;
        drop_->firstFailed = from;
    }
    return 0;
}
