/*
 * Expands VM_COMMANDS into one constant table indexed by command number, and answers from it what
 * the menus, toolbar, keys and check items ask. commandDispatch() takes a message and, by the
 * row's CommandRuns, either runs the command at once or hands it to the header list pane for
 * later. commandRun() is the step that finds the target, checks the need and calls the handler.
 * Keys that are no letter live in a second table, namedKeys. Both tables are constant, so the
 * header list's worker can read them without a lock.
 */
#include "ui/commands.h"

#include <QAction>
#include <QCoreApplication>
#include <QStyle>
#include <QToolBar>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "base/alert.h"
#include "base/translate.h"
#include "net/transfer_queue.h"
#include "settings/schema.h"
#include "ui/downloads_window.h"
#include "ui/find_window.h"
#include "ui/header_list_pane.h"
#include "ui/killfile_window.h"
#include "ui/kit/pop_up_menu.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/message_pane.h"
#include "ui/preferences_window.h"
#include "ui/rules_window.h"
#include "ui/storage_pane.h"
#include "ui/translation.h"

namespace {

// Rows are filled by position, so the order of these fields must match both VM_COMMAND_ROW and the
// hand-written None row.
struct Row {
    Command id;
    const char *name;
    CommandRuns runs;
    CommandNeeds needs;
    const char *path;
    unsigned flags;
    char key;   // with Ctrl, in the menu
    char plain; // typed alone in the header list or the message view
    // A function and not a plain pointer, since a CMD_COLUMNS row has a different bool for each
    // column. Other rows ignore the argument, and NO_MARK rows return null.
    bool *(*setting)(unsigned column);
    int toolbarSlot; // 0: not on the toolbar
    const char *toolbarLabel;
    const char *toolbarTip;
    QStyle::StandardPixmap toolbarIcon;
    void (*run)(const CommandTargets &t);
};

#define NO_MARK nullptr
#define NO_TOOLBAR 0, nullptr, nullptr, QStyle::SP_CustomBase
#define TOOLBAR(slot, label, tip, icon) slot, label, tip, QStyle::SP_##icon
// The parameter names c and t are part of the contract with VM_COMMANDS, whose setting and handler
// expressions use them. The lambdas capture nothing, which lets them convert to the plain function
// pointers in Row. The toolbar argument expands to four initialisers, so NO_TOOLBAR must supply
// four as well.
#define VM_COMMAND_ROW(id, runs, needs, path, flags, key, plain, mark, toolbar, handler)                               \
    {Command::id,                                                                                                      \
     #id,                                                                                                              \
     CommandRuns::runs,                                                                                                \
     CommandNeeds::needs,                                                                                              \
     path,                                                                                                             \
     flags,                                                                                                            \
     key,                                                                                                              \
     plain,                                                                                                            \
     [](unsigned c) -> bool * {                                                                                        \
         (void)c;                                                                                                      \
         return mark;                                                                                                  \
     },                                                                                                                \
     toolbar,                                                                                                          \
     [](const CommandTargets &t) {                                                                                     \
         (void)t;                                                                                                      \
         handler;                                                                                                      \
     }},

// The None row fills place 0 so that a command's number is also its index: FolderCreate, first in
// the list, is number 1 and rows[1]. Loops over the table therefore start at 1.
const Row rows[] = {
    {Command::None, "None", CommandRuns::WINDOW, CommandNeeds::NONE, "", 0, 0, 0, nullptr, NO_TOOLBAR, nullptr},
    VM_COMMANDS(VM_COMMAND_ROW)};
#undef VM_COMMAND_ROW

constexpr size_t rowCount = sizeof rows / sizeof rows[0];
static_assert(rowCount == size_t(Command::Count), "one row per command");

// Null for Command::None as well as for numbers past the table, so callers need a single test.
const Row *rowOf(Command c) {
    size_t i = size_t(c);
    return i > 0 && i < rowCount ? &rows[i] : nullptr;
}

// The keys that are no letter. Bound ones are the menu item's shortcut; the
// others are taken by a pane itself: Return in a list opens its row, Space
// pages the message, the menu key opens the storage tree's own menu (which
// holds the newsgroup commands), Ctrl+L the attachment menu.
struct NamedKey {
    Command id;
    const char *key;
    // When false the key is merely reported through commandInfo(), and menuItem() sets no shortcut
    // for it.
    bool bound;
};
const NamedKey namedKeys[] = {
    {Command::PaneNext, "F6", true},         {Command::PanePrevious, "Shift+F6", true},
    {Command::StorageOpen, "Return", false}, {Command::HeaderOpen, "Return", false},
    {Command::PageDown, "Space", false},     {Command::PageUp, "Shift+Space", false},
    {Command::GroupRemove, "Menu", false},   {Command::GroupNoDownload, "Menu", false},
    {Command::GroupHeaders, "Menu", false},  {Command::GroupBodies, "Menu", false},
    {Command::GroupCharset, "Menu", false},  {Command::GroupExtraHeaders, "Menu", false},
    {Command::AttachView, "Ctrl+L", false},  {Command::AttachSaveAs, "Ctrl+L", false},
    {Command::AttachSave, "Ctrl+L", false},
};

const NamedKey *namedKeyOf(Command c) {
    for (const NamedKey &k : namedKeys)
        if (k.id == c) return &k;
    return nullptr;
}

const char *const alertNotNews =
    VM_TR_NOOP("Alert", "The selected action can only be performed on messages in newsgroups.");

// NEWS_CURRENT passes through all three checks, NEWS skips the one for a current message, and NODE
// stops after the first. The pane is null for rows that run elsewhere, so a need other than NONE
// makes sense only on a header-list row.
bool needsMet(CommandNeeds needs, const HeaderListPane *h) {
    if (needs == CommandNeeds::NONE) return true;
    if (!h || !h->checkNode()) return false;
    bool current = needs == CommandNeeds::CURRENT || needs == CommandNeeds::NEWS_CURRENT;
    if (current && !h->checkCurrent()) return false;
    bool news = needs == CommandNeeds::NEWS || needs == CommandNeeds::NEWS_CURRENT;
    if (news && h->storageType() != NODE_GROUP) {
        Alert::display(alertNotNews);
        return false;
    }
    return true;
}

// Only the target the row runs on is looked up: the header list's worker runs
// commands too, and the other panes' pointers change on the GUI thread.
bool targetsFind(CommandRuns runs, CommandTargets *t) {
    // There is no default case, so a compiler can warn when a new CommandRuns value is not handled
    // here.
    switch (runs) {
    case CommandRuns::WINDOW: return (t->window = MainWindow::current()) != nullptr;
    case CommandRuns::STORAGE: return (t->storage = StoragePane::current()) != nullptr;
    case CommandRuns::MESSAGE: return (t->message = MessagePane::current()) != nullptr;
    case CommandRuns::HEADERS:
    case CommandRuns::HEADERS_WORKER:
    case CommandRuns::HEADERS_RELEASE:
    case CommandRuns::READER:
        t->headers = HeaderListPane::current();
        t->list = t->headers ? t->headers->list() : nullptr;
        // A pane without a list counts as no target, which is why handlers can use t.list without
        // testing it.
        return t->list != nullptr;
    }
    return false;
}

// The label after the last '/' of a path.
const char *leaf(const char *path) {
    // "File/Folder/Create ..." gives "Create ...", and a path without a slash is returned whole.
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

MenuItem *menuItem(PopUpMenu *menu, const Row &r, const std::string &label, int column) {
    Message m = commandMessage(r.id);
    m.addBool(COMMAND_FROM_MENU, true);
    // A negative column means the item has none. The field is then left out, and commandSetting()
    // reads the column back from it for the per-column items.
    if (column >= 0) m.addInt("column", column);
    MenuItem *it = menu->addItem(new MenuItem(label, m, r.key));
    if (r.flags & (CMD_CHECK | CMD_COLUMNS)) it->setCheckable(true);
    it->setPlainKey(r.plain);
    if (const NamedKey *k = namedKeyOf(r.id); k && k->bound) it->setKeyName(k->key);
    return it;
}

// The submenu labelled `label` of `menu`, made when there is none yet.
PopUpMenu *submenu(PopUpMenu *menu, const std::string &label) {
    // Only the direct children of `menu` are searched, so the "Mark" under Message/Download and
    // the one under Message/Read stay separate. Labels are compared as translated, so the caller
    // must pass the translated text.
    for (int32_t i = 0; i < menu->countItems(); ++i) {
        MenuItem *it = menu->itemAt(i);
        if (it->submenu() && it->label() == label) return it->submenu();
    }
    return menu->addSubmenu(label);
}

} // namespace

CommandInfo commandInfo(Command c) {
    CommandInfo info;
    const Row *r = rowOf(c);
    // An unknown command gets the defaults, with empty strings for name and path, not null.
    if (!r) return info;
    info.name = r->name;
    info.path = r->path;
    info.flags = r->flags;
    info.key = r->key;
    info.plain = r->plain;
    info.toolbarLabel = r->toolbarLabel;
    info.toolbarTip = r->toolbarTip;
    if (const NamedKey *k = namedKeyOf(c)) {
        info.keyName = k->key;
        info.keyBound = k->bound;
    }
    return info;
}

std::string commandLabel(const std::string &label) {
    return QCoreApplication::translate("Menu", label.c_str()).toStdString();
}

Command commandNamed(const char *name) {
    // A null name ends the loop before its first step and gives Command::None.
    for (size_t i = 1; name && i < rowCount; ++i)
        if (strcmp(rows[i].name, name) == 0) return rows[i].id;
    return Command::None;
}

bool *commandSetting(const Message &m) {
    const Row *r = rowOf(commandOf(m.what));
    if (!r || !(r->flags & (CMD_CHECK | CMD_COLUMNS))) return nullptr;
    if (!(r->flags & CMD_COLUMNS)) return r->setting(0);
    int64_t column = m.getInt("column", -1);
    // The range is tested on the signed 64-bit value before the conversion, so a missing column
    // (-1) gives null instead of wrapping to a huge index.
    return column >= 0 && column < int64_t(columnCount) ? r->setting(unsigned(column)) : nullptr;
}

Command commandForKey(char key) {
    for (size_t i = 1; i < rowCount; ++i) {
        // Rows must hold their letters in upper case: 'N' answers to both 'N' and 'n', but a row
        // with 'n' would answer to 'n' alone. Other characters, such as '[', match exactly. The
        // first matching row wins.
        char p = rows[i].plain;
        if (!p) continue;
        // Letters answer in either case.
        if (p == key || (std::isalpha((unsigned char)p) && std::tolower((unsigned char)p) == key)) return rows[i].id;
    }
    return Command::None;
}

bool commandRun(Command c, const Message &m) {
    const Row *r = rowOf(c);
    if (!r) return false;
    CommandTargets t;
    // Borrowed from the caller, so a handler must not keep the pointer after it returns.
    t.m = &m;
    // The target has to be found first, because needsMet() reads the pane that targetsFind()
    // stores in t.headers.
    if (!targetsFind(r->runs, &t) || !needsMet(r->needs, t.headers)) return false;
    r->run(t);
    // True says that the handler was called, not that it achieved anything.
    return true;
}

void commandDispatch(const Message &m) {
    Command c = commandOf(m.what);
    const Row *r = rowOf(c);
    if (!r) return;
    HeaderListPane *headers = HeaderListPane::current();
    switch (r->runs) {
    case CommandRuns::WINDOW:
    case CommandRuns::STORAGE:
    case CommandRuns::READER: commandRun(c, m); return;
    case CommandRuns::MESSAGE:
        // The command is recorded before it runs, and stays recorded even when commandRun() then
        // returns false.
        if (MessagePane *p = MessagePane::current()) p->lastSet(c);
        commandRun(c, m);
        return;
    case CommandRuns::HEADERS:
        if (headers) headers->lastSet(c);
        commandRun(c, m);
        return;
    // Only the command's number is passed on here, not the message, so the handlers of worker and
    // release rows cannot count on fields of `m`. Their needs are not checked at this point
    // either; that happens in commandRun().
    case CommandRuns::HEADERS_WORKER:
        if (headers) headers->commandQueue(c);
        return;
    case CommandRuns::HEADERS_RELEASE:
        if (headers) headers->commandAfterRelease(c);
        return;
    }
}

void commandMenusBuild(std::vector<std::unique_ptr<PopUpMenu>> *menus) {
    // This destroys the menus of an earlier build, so pointers to them or their items must no
    // longer be in use.
    menus->clear();
    for (size_t i = 1; i < rowCount; ++i) {
        const Row &r = rows[i];
        if (!r.path[0]) continue;
        std::string path = r.path;
        size_t slash = path.find('/');
        std::string top = commandLabel(path.substr(0, slash));
        // A top menu appears where the first row naming it stands, and later rows join it by its
        // translated title.
        auto found = std::find_if(menus->begin(), menus->end(), [&](const auto &m) { return m->title() == top; });
        PopUpMenu *menu = nullptr;
        if (found != menus->end()) menu = found->get();
        else {
            menus->push_back(std::make_unique<PopUpMenu>(top));
            menu = menus->back().get();
        }
        // The parts between the top menu and the label are submenus.
        size_t from = slash + 1, next;
        // For "Message/Download/Mark/Thread", `from` starts at 8, the slashes at 16 and 21 yield
        // the submenus Download and Mark, and the search ends at 22 with "Thread" left as the
        // label. "View/Headers/" ends in a slash, so Headers becomes a submenu and the label part
        // is empty.
        while ((next = path.find('/', from)) != std::string::npos) {
            menu = submenu(menu, commandLabel(path.substr(from, next - from)));
            from = next + 1;
        }
        // Added once per row, so a CMD_COLUMNS row gets one separator above its whole group of
        // columns.
        if (r.flags & CMD_SEP) menu->addSeparator();
        // Such a row has no label of its own, so each item takes its column's label and carries
        // the column number.
        if (r.flags & CMD_COLUMNS) {
            for (unsigned col = 0; col < columnCount; ++col)
                menuItem(menu, r, columnLabel(columnSettings[col].label), int(col));
        } else {
            menuItem(menu, r, commandLabel(leaf(r.path)), -1);
        }
    }
}

void commandToolbarFill(QToolBar *bar, Looper *target) {
    std::vector<const Row *> buttons;
    for (size_t i = 1; i < rowCount; ++i)
        if (rows[i].toolbarSlot) buttons.push_back(&rows[i]);
    // Table order differs from button order: NextUnread comes early in the table but has place 5,
    // while DownloadAll comes late and has place 1. Places should stay distinct, since std::sort
    // does not keep the order of equal elements.
    std::sort(buttons.begin(), buttons.end(),
              [](const Row *a, const Row *b) { return a->toolbarSlot < b->toolbarSlot; });
    for (const Row *r : buttons) {
        QAction *a = bar->addAction(bar->style()->standardIcon(r->toolbarIcon),
                                    QCoreApplication::translate("Toolbar", r->toolbarLabel));
        a->setToolTip(QCoreApplication::translate("Toolbar", r->toolbarTip));
        a->setData(uint32_t(r->id));
        Command c = r->id;
        // With `bar` as the context object, Qt drops the connection when the bar is destroyed.
        // Nothing does the same for `target`, which must outlive the buttons. A click only posts
        // the command, without the field that marks menu messages.
        QObject::connect(a, &QAction::triggered, bar, [target, c] { target->postMessage(commandMessage(c)); });
    }
}
