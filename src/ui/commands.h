// The commands of the main window, one row each. The menu bar, the Ctrl keys,
// the single-letter keys, the toolbar, the precondition with its alert and the
// handler all come from the row, so adding a command is one row here.
//
// A command travels as a Message whose `what` is the Command's number (the
// numbers stay below any four-character code); menu items add "menu", the
// per-column items "column". Routing: MainWindow::messageReceived hands every
// command to commandDispatch, which runs it where its row says.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/looper.h"

class MainWindow;
class StoragePane;
class HeaderListPane;
class HeaderList;
class MessagePane;

// Where a command runs.
enum class CommandRuns : uint8_t {
    WINDOW,          // the main window itself
    STORAGE,         // the storage tree
    HEADERS,         // the header list, on the GUI thread
    HEADERS_WORKER,  // the header list's worker
    HEADERS_RELEASE, // the header list's worker, once the message view has let go of its file
    READER,          // the folder reader's answers to the header list (not recorded as the last command)
    MESSAGE,         // the message view
};

// What a header-list command needs before it runs; a missing one is reported
// with its alert and the command does nothing. Menu items stay enabled: the
// alert says how to get what is missing.
enum class CommandNeeds : uint8_t {
    NONE,
    NODE,         // a node that holds messages is selected
    CURRENT,      // ... and a message of it
    NEWS,         // a newsgroup is selected
    NEWS_CURRENT, // ... and a message of it
};

// Row flags.
constexpr unsigned CMD_SEP = 1;      // a separator above the item in its menu
constexpr unsigned CMD_CHECK = 2;    // a check item showing the row's setting
constexpr unsigned CMD_COLUMNS = 4;  // one check item per header column, the column in "column"
constexpr unsigned CMD_INTERNAL = 8; // sent by the program itself (a timer, a worker), never typed or chosen

// What a handler works on: the pointer of the row's CommandRuns, never null
// (the header list's rows get `headers` and `list`), and the message.
struct CommandTargets {
    MainWindow *window = nullptr;
    StoragePane *storage = nullptr;
    HeaderListPane *headers = nullptr;
    HeaderList *list = nullptr;
    MessagePane *message = nullptr;
    const Message *m = nullptr;
};

// One row per command:
//   X(name, runs, needs, menu path, flags, Ctrl key, plain key, setting, toolbar, handler)
// The menu path ends in the item's label ("" for a command in no menu of the
// menu bar). A plain key is shown beside the item's label; no key, Ctrl or
// plain, stands for two commands. `setting` is the bool a check item shows (an expression of the
// column `c` for CMD_COLUMNS rows), NO_MARK for none. `toolbar` is
// TOOLBAR(place from the left, label, tip, icon) or NO_TOOLBAR; icon names a
// QStyle::StandardPixmap without its SP_ prefix. The handler is a statement over `t`, a
// CommandTargets.
// clang-format off
#define VM_COMMANDS(X)                                                                                                   \
    /* File */                                                                                                           \
    X(FolderCreate,       STORAGE, NONE, "File/Folder/Create ...",  0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->folderCreate()) \
    X(FolderRename,       STORAGE, NONE, "File/Folder/Rename ...",  0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->rename(NODE_FOLDER)) \
    X(FolderRemove,       STORAGE, NONE, "File/Folder/Remove ...",  0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->folderRemove()) \
    X(SubscriptionsImport, STORAGE, NONE, "File/Import Subscriptions ...", CMD_SEP, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->subscriptionsImport()) \
    X(SubscriptionsExport, STORAGE, NONE, "File/Export Subscriptions ...", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->subscriptionsExport()) \
    X(NzbOpen,            WINDOW,  NONE, "File/Open NZB ...", CMD_SEP, 0, 0, NO_MARK, NO_TOOLBAR, DownloadsWindow::openNzb()) \
    X(Downloads,          WINDOW,  NONE, "File/Downloads ...",      0, 0, 0, NO_MARK, NO_TOOLBAR, DownloadsWindow::open()) \
    X(Quit,               WINDOW,  NONE, "File/Quit",         CMD_SEP, 'Q', 0, NO_MARK, NO_TOOLBAR, t.window->postQuitRequest()) \
    /* Edit: the text views' editing commands act on the message view */                                              \
    X(ClipboardClear,     MESSAGE, NONE, "Edit/Clear clipboard text", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.message->clipboardClear()) \
    X(Copy,               MESSAGE, NONE, "Edit/Copy",               0, 'C', 0, NO_MARK, NO_TOOLBAR, t.message->copy()) \
    X(SelectAll,          MESSAGE, NONE, "Edit/Select All",         0, 'A', 0, NO_MARK, NO_TOOLBAR, t.message->selectAll()) \
    X(Rot13,              MESSAGE, NONE, "Edit/ROT13",        CMD_SEP, 0, 0, NO_MARK, NO_TOOLBAR, t.message->rot13()) \
    X(FindMessages,       WINDOW,  NONE, "Edit/Find messages ...", CMD_SEP, 'F', 0, NO_MARK, NO_TOOLBAR, FindWindow::open()) \
    X(Preferences,        WINDOW,  NONE, "Edit/Preferences ...",    0, 0, 0, NO_MARK, NO_TOOLBAR, Preferences::open(t.window)) \
    X(RulesEdit,          WINDOW,  NONE, "Edit/Rules ...",          0, 0, 0, NO_MARK, NO_TOOLBAR, RulesWindow::open()) \
    /* Account */                                                                                                        \
    X(AccountCreate,      STORAGE, NONE, "Account/Create ...",      0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->serverCreate()) \
    X(AccountProperties,  STORAGE, NONE, "Account/Properties ...", CMD_SEP, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->serverEdit()) \
    X(AccountRename,      STORAGE, NONE, "Account/Rename ...",      0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->rename(NODE_SERVER)) \
    X(AccountRemove,      STORAGE, NONE, "Account/Remove ...",      0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->serverRemove()) \
    X(GroupListDownload,  STORAGE, NONE, "Account/Download newsgroup list ...", CMD_SEP, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->groupList()) \
    X(GroupsSelect,       STORAGE, NONE, "Account/Select newsgroups ...", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->groupSelect()) \
    X(GroupsRefresh,      STORAGE, NONE, "",                        CMD_INTERNAL, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->groupsRefresh()) \
    /* View */                                                                                                           \
    X(Threaded,           HEADERS, NONE, "View/Headers/Group according to thread", CMD_CHECK, 0, 0, &viewThreaded, NO_TOOLBAR, t.headers->sortRequest()) \
    X(Expand,             HEADERS_WORKER, NONE, "View/Headers/Expand threads", CMD_CHECK, 0, 0, &viewExpanded, NO_TOOLBAR, t.list->expand(viewExpanded)) \
    X(ShowRead,           HEADERS, NONE, "View/Headers/Show read messages", CMD_CHECK, 'S', 0, &viewRead, NO_TOOLBAR, t.headers->nodeTake()) \
    X(HeaderColumn,       HEADERS, NONE, "View/Headers/",  CMD_SEP | CMD_COLUMNS, 0, 0, &columnSettings[c].display, NO_TOOLBAR, t.headers->columnsFollow()) \
    X(AllowHtml,          MESSAGE, NONE, "View/Message/Allow HTML", CMD_CHECK, 0, 0, &viewAllowHTML, NO_TOOLBAR, t.message->redisplay()) \
    X(ShowAllHeaders,     MESSAGE, NONE, "View/Message/Show all Headers", CMD_CHECK, 'H', 0, &viewMsgHeaders, NO_TOOLBAR, t.message->redisplay()) \
    X(CharacterSet,       MESSAGE, NONE, "View/Message/Character set ...", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.message->charsetStart()) \
    X(MessageColumn,      MESSAGE, NONE, "View/Message/", CMD_SEP | CMD_COLUMNS, 0, 0, &columnSettings[c].message, NO_TOOLBAR, t.message->resize()) \
    X(Toolbar,            WINDOW,  NONE, "View/Toolbar",  CMD_SEP | CMD_CHECK, 0, 0, &windowToolbar, NO_TOOLBAR, t.window->toolbarApply()) \
    X(PaneNext,           WINDOW,  NONE, "View/Next Pane", CMD_SEP, 0, 0, NO_MARK, NO_TOOLBAR, t.window->view()->focusCycle(true)) \
    X(PanePrevious,       WINDOW,  NONE, "View/Previous Pane", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.window->view()->focusCycle(false)) \
    /* Go: the plain keys answer in the header list and the message view */                                         \
    X(NextUnread,         HEADERS, NONE, "Go/Next Unread",          0, 0, 'N', NO_MARK, TOOLBAR(5, "Next Unread", "Go to the next unread message", ArrowForward), t.list->navigateUnread()) \
    X(Next,               HEADERS, NONE, "Go/Next Message",   CMD_SEP, 0, ']', NO_MARK, NO_TOOLBAR, t.list->navigate(true)) \
    X(Previous,           HEADERS, NONE, "Go/Previous Message",     0, 0, '[', NO_MARK, NO_TOOLBAR, t.list->navigate(false)) \
    X(NextThread,         HEADERS, NONE, "Go/Next Thread",    CMD_SEP, 0, '>', NO_MARK, NO_TOOLBAR, t.list->navigateThread(true)) \
    X(PreviousThread,     HEADERS, NONE, "Go/Previous Thread",      0, 0, '<', NO_MARK, NO_TOOLBAR, t.list->navigateThread(false)) \
    X(StorageNext,        STORAGE, NONE, "Go/Next Folder or Newsgroup", CMD_SEP, 0, '}', NO_MARK, NO_TOOLBAR, t.storage->list()->navigate(true)) \
    X(StoragePrevious,    STORAGE, NONE, "Go/Previous Folder or Newsgroup", 0, 0, '{', NO_MARK, NO_TOOLBAR, t.storage->list()->navigate(false)) \
    /* Message */                                                                                                        \
    X(MarkDownload,       HEADERS_WORKER, NEWS_CURRENT, "Message/Download/Mark/Current Selected", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->fileDownloadSelected(true)) \
    X(MarkThreadDownload, HEADERS_WORKER, NEWS_CURRENT, "Message/Download/Mark/Thread", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->fileDownloadThread(true)) \
    X(MarkAllDownload,    HEADERS_WORKER, NEWS, "Message/Download/Mark/All Messages", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->fileDownloadAll(true)) \
    X(UnmarkDownload,     HEADERS_WORKER, NEWS_CURRENT, "Message/Download/Un-mark/Current Selected", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->fileDownloadSelected(false)) \
    X(UnmarkThreadDownload, HEADERS_WORKER, NEWS_CURRENT, "Message/Download/Un-mark/Thread", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->fileDownloadThread(false)) \
    X(UnmarkAllDownload,  HEADERS_WORKER, NEWS, "Message/Download/Un-mark/All Messages", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->fileDownloadAll(false)) \
    X(MarkRead,           HEADERS_WORKER, CURRENT, "Message/Read/Mark/Current Selected", 0, 0, 0, NO_MARK, TOOLBAR(4, "Mark Read", "Mark the selected messages read", DialogApplyButton), t.list->fileReadSelected(true)) \
    X(MarkThreadRead,     HEADERS_WORKER, CURRENT, "Message/Read/Mark/Thread", 0, 'I', 0, NO_MARK, NO_TOOLBAR, t.list->fileReadThread(true)) \
    X(MarkAllRead,        HEADERS_WORKER, NODE, "Message/Read/Mark/All Messages", 0, 'J', 0, NO_MARK, NO_TOOLBAR, t.list->fileReadAll(true)) \
    X(MarkUnread,         HEADERS_WORKER, CURRENT, "Message/Read/Un-mark/Current Selected", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->fileReadSelected(false)) \
    X(MarkThreadUnread,   HEADERS_WORKER, CURRENT, "Message/Read/Un-mark/Thread", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->fileReadThread(false)) \
    X(MarkAllUnread,      HEADERS_WORKER, NODE, "Message/Read/Un-mark/All Messages", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->fileReadAll(false)) \
    X(MarkCurrentRead,    HEADERS_WORKER, CURRENT, "", CMD_INTERNAL, 0, 0, NO_MARK, NO_TOOLBAR, t.list->fileReadOne(true)) \
    X(MarkCurrentUnread,  HEADERS_WORKER, CURRENT, "", CMD_INTERNAL, 0, 0, NO_MARK, NO_TOOLBAR, t.list->fileReadOne(false)) \
    X(ToggleRead,         HEADERS_WORKER, CURRENT, "", 0, 0, 'R', NO_MARK, NO_TOOLBAR, t.list->fileReadToggle()) \
    X(ToggleThreadRead,   HEADERS_WORKER, CURRENT, "", 0, 0, 'T', NO_MARK, NO_TOOLBAR, t.list->fileReadThreadToggle()) \
    X(Delete,             HEADERS_RELEASE, CURRENT, "Message/Delete/Current Selected", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->fileDeleteSelected()) \
    X(DeleteThread,       HEADERS_RELEASE, CURRENT, "Message/Delete/Thread", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->fileDeleteThread()) \
    X(DeleteAll,          HEADERS_RELEASE, NODE, "Message/Delete/All Messages", 0, 'K', 0, NO_MARK, NO_TOOLBAR, t.list->fileDeleteAll()) \
    X(Killfile,           HEADERS_WORKER, CURRENT, "Message/Killfile", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->killfile()) \
    X(KillfileEdit,       WINDOW,  NONE, "Message/Edit killfile ...", 0, 0, 0, NO_MARK, NO_TOOLBAR, KillfileWindow::open()) \
    X(WatchThread,        HEADERS_WORKER, NEWS_CURRENT, "Message/Rules/Watch Thread", 0, 0, 'W', NO_MARK, NO_TOOLBAR, t.list->threadRule(true)) \
    X(IgnoreThread,       HEADERS_WORKER, NEWS_CURRENT, "Message/Rules/Ignore Thread", 0, 0, 'I', NO_MARK, NO_TOOLBAR, t.list->threadRule(false)) \
    X(RulesApply,         HEADERS_WORKER, NEWS, "Message/Rules/Apply Rules Now", CMD_SEP, 0, 0, NO_MARK, NO_TOOLBAR, t.list->rulesApply()) \
    X(MessageCreate,      STORAGE, NONE, "Message/Create ...", CMD_SEP, 'N', 0, NO_MARK, TOOLBAR(2, "Compose", "A new message to the selected newsgroup", FileIcon), t.storage->messageCreate()) \
    X(MessageEdit,        STORAGE, NONE, "Message/Edit ...",        0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->messageEdit()) \
    X(MessageReply,       STORAGE, NONE, "Message/Reply ...",       0, 'R', 0, NO_MARK, TOOLBAR(3, "Reply", "Reply to the selected message", ArrowBack), t.storage->messageReply()) \
    X(MessageReplyAuthor, STORAGE, NONE, "Message/Reply to Author ...", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->messageReplyAuthor()) \
    X(MessageCancel,      STORAGE, NONE, "Message/Cancel Message ...", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->messageCancel()) \
    X(MessageSupersede,   STORAGE, NONE, "Message/Supersede Message ...", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->messageSupersede()) \
    /* Attachment */                                                                                                     \
    X(AttachActions,      MESSAGE, NONE, "Attachment/Actions ...",  0, 'L', 0, NO_MARK, NO_TOOLBAR, t.message->attachMenuAtButton()) \
    X(AttachViewAll,      MESSAGE, NONE, "Attachment/View All",     0, 'O', 0, NO_MARK, NO_TOOLBAR, t.message->attachViewAll()) \
    X(PostingSave,        HEADERS, CURRENT, "Attachment/Save Whole Posting", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->postingSave()) \
    X(PostingNzbSave,     HEADERS, CURRENT, "Attachment/Save Posting as NZB", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->postingNzbSave()) \
    X(AttachView,         MESSAGE, NONE, "", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.message->attachExecute(MessagePane::ATTACH_VIEW, size_t(t.m->getInt("index")), nullptr)) \
    X(AttachSaveAs,       MESSAGE, NONE, "", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.message->attachExecute(MessagePane::ATTACH_ASK, size_t(t.m->getInt("index")), nullptr)) \
    X(AttachSave,         MESSAGE, NONE, "", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.message->attachExecute(MessagePane::ATTACH_SAVE, size_t(t.m->getInt("index")), t.m->getString("path").c_str())) \
    /* Transfer */                                                                                                       \
    X(CatchupGroup,       STORAGE, NONE, "Transfer/Catch-up/Newsgroup", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->catchupGroup()) \
    X(CatchupServer,      STORAGE, NONE, "Transfer/Catch-up/Server",    0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->catchupServer()) \
    X(CatchupAll,         STORAGE, NONE, "Transfer/Catch-up/All Servers", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->catchupAll()) \
    X(DownloadNow,        HEADERS, NEWS_CURRENT, "Transfer/Download/Current Selected", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->download()) \
    X(DownloadGroup,      STORAGE, NONE, "Transfer/Download/Newsgroup", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->downloadGroup(false)) \
    X(DownloadServer,     STORAGE, NONE, "Transfer/Download/Server",    0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->downloadServer(false)) \
    X(DownloadAll,        STORAGE, NONE, "Transfer/Download/All Servers", 0, 'D', 0, NO_MARK, TOOLBAR(1, "Download All", "Download new messages of all servers", ArrowDown), t.storage->downloadAll(false)) \
    X(DownloadOlder,      STORAGE, NONE, "Transfer/Download/Older Headers of Newsgroup", CMD_SEP, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->olderGet()) \
    X(DownloadMarkedGroup, STORAGE, NONE, "Transfer/Download Marked/Newsgroup", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->downloadGroup(true)) \
    X(DownloadMarkedServer, STORAGE, NONE, "Transfer/Download Marked/Server", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->downloadServer(true)) \
    X(DownloadMarkedAll,  STORAGE, NONE, "Transfer/Download Marked/All Servers", 0, 'M', 0, NO_MARK, NO_TOOLBAR, t.storage->downloadAll(true)) \
    X(UploadServer,       STORAGE, NONE, "Transfer/Upload/Server",      0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->upload()) \
    X(UploadAll,          STORAGE, NONE, "Transfer/Upload/All Servers", 0, 'U', 0, NO_MARK, NO_TOOLBAR, t.storage->uploadAll()) \
    X(TransferWindowShow, STORAGE, NONE, "Transfer/Window/Show",        0, 0, 0, NO_MARK, NO_TOOLBAR, TransferQueue::instance().windowStart(true)) \
    X(TransferWindowHide, STORAGE, NONE, "Transfer/Window/Hide",        0, 0, 0, NO_MARK, NO_TOOLBAR, TransferQueue::instance().windowStop()) \
    X(AutoDisplay,        WINDOW,  NONE, "Transfer/Window/Auto display", CMD_SEP | CMD_CHECK, 0, 0, &transferWinStart, NO_TOOLBAR, (void)t) \
    X(TransferAll,        STORAGE, NONE, "Transfer/Transfer All", CMD_SEP, 'T', 0, NO_MARK, NO_TOOLBAR, t.storage->transferAll()) \
    /* Help */                                                                                                           \
    X(HelpIntroduction,   WINDOW,  NONE, "Help/Introduction",       0, 0, 0, NO_MARK, NO_TOOLBAR, MainWindow::helpLaunch(MainWindow::HELP_INTRODUCTION)) \
    X(HelpInstallation,   WINDOW,  NONE, "Help/Installation",       0, 0, 0, NO_MARK, NO_TOOLBAR, MainWindow::helpLaunch(MainWindow::HELP_INSTALLATION)) \
    X(HelpGettingStarted, WINDOW,  NONE, "Help/Getting Started",    0, 0, 0, NO_MARK, NO_TOOLBAR, MainWindow::helpLaunch(MainWindow::HELP_GETTING_STARTED)) \
    X(HelpIndex,          WINDOW,  NONE, "Help/Help Index",         0, 0, 0, NO_MARK, NO_TOOLBAR, MainWindow::helpLaunch(MainWindow::HELP_INDEX)) \
    X(About,              WINDOW,  NONE, "Help/About ...",    CMD_SEP, 0, 0, NO_MARK, NO_TOOLBAR, t.window->about()) \
    /* No menu: the storage tree's own menu, keys and messages */                                                      \
    X(GroupRemove,        STORAGE, NONE, "", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->groupRemove()) \
    X(GroupNoDownload,    STORAGE, NONE, "", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->groupDownloadSet(DOWNLOAD_NONE)) \
    X(GroupHeaders,       STORAGE, NONE, "", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->groupDownloadSet(DOWNLOAD_HEADERS)) \
    X(GroupBodies,        STORAGE, NONE, "", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->groupDownloadSet(DOWNLOAD_BODIES)) \
    X(GroupCharset,       STORAGE, NONE, "", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->groupCharset()) \
    X(GroupExtraHeaders,  STORAGE, NONE, "", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->groupExtraHeaders()) \
    X(StorageOpen,        STORAGE, NONE, "", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->list()->openCurrent()) \
    X(SelectionRestore,   STORAGE, NONE, "", CMD_INTERNAL, 0, 0, NO_MARK, NO_TOOLBAR, t.storage->selectionRestore()) \
    /* No menu: the header list's */                                                                                   \
    X(NodeRead,           HEADERS, NONE, "", CMD_INTERNAL, 0, 0, NO_MARK, NO_TOOLBAR, t.headers->nodeTake()) \
    X(ReaderStart,        READER,  NONE, "", CMD_INTERNAL, 0, 0, NO_MARK, NO_TOOLBAR, t.headers->readerStart()) \
    X(ReaderStop,         READER,  NONE, "", CMD_INTERNAL, 0, 0, NO_MARK, NO_TOOLBAR, t.headers->readerStop()) \
    X(HeaderOpen,         HEADERS, NONE, "", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.list->openCurrent()) \
    X(HeaderMenu,         HEADERS, NONE, "", CMD_INTERNAL, 0, 0, NO_MARK, NO_TOOLBAR, t.list->menuRun()) \
    /* No menu: the message view's */                                                                                 \
    X(Redisplay,          MESSAGE, NONE, "", CMD_INTERNAL, 0, 0, NO_MARK, NO_TOOLBAR, t.message->redisplay()) \
    X(FontFollow,         MESSAGE, NONE, "", CMD_INTERNAL, 0, 0, NO_MARK, NO_TOOLBAR, t.message->fontFollow()) \
    X(PageDown,           MESSAGE, NONE, "", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.message->pageDown()) \
    X(PageUp,             MESSAGE, NONE, "", 0, 0, 0, NO_MARK, NO_TOOLBAR, t.message->pageUp()) \
    /* No menu: the window's */                                                                                        \
    X(FocusFlashEnd,      WINDOW,  NONE, "", CMD_INTERNAL, 0, 0, NO_MARK, NO_TOOLBAR, t.window->focusFlashEnd()) \
    X(RulesRefill,        WINDOW,  NONE, "", CMD_INTERNAL, 0, 0, NO_MARK, NO_TOOLBAR, RulesWindow::refillOpen())
// clang-format on

enum class Command : uint32_t {
    None = 0,
#define VM_COMMAND_ENUM(name, ...) name,
    VM_COMMANDS(VM_COMMAND_ENUM)
#undef VM_COMMAND_ENUM
        Count
};

// Menu-bar messages carry this bool field, so the window knows where they came from.
constexpr const char *COMMAND_FROM_MENU = "menu";

// The Message that carries `c`.
inline Message commandMessage(Command c) { return Message(uint32_t(c)); }
// The command a message carries, Command::None when it is another message.
inline Command commandOf(uint32_t what) {
    return what > 0 && what < uint32_t(Command::Count) ? Command(what) : Command::None;
}

// The command whose row is named `name` ("MarkThreadRead"), Command::None for none.
Command commandNamed(const char *name);
// The setting a check item's message stands for, or null.
bool *commandSetting(const Message &m);

// Runs or queues `m` where its row says. GUI thread, main window locked.
void commandDispatch(const Message &m);
// Runs the handler of `c` after checking what it needs, on whatever thread
// its row's CommandRuns names (the header list's worker calls it). False when a need was missing or its target has gone.
bool commandRun(Command c, const Message &m);
// The command a plain key (no modifier) stands for, Command::None for none.
Command commandForKey(char key);

// What a command's row says, and the key that is no letter (commands.cpp's
// table): a function key its menu item binds, or a key a pane takes itself
// ("Return" in a list, "Menu" for a pane's own menu that holds the command).
struct CommandInfo {
    const char *name = "";
    const char *path = "";
    unsigned flags = 0;
    char key = 0;
    char plain = 0;
    const char *keyName = ""; // in QKeySequence's portable form; "" for none
    bool keyBound = false;    // the menu item binds keyName
    const char *toolbarLabel = nullptr, *toolbarTip = nullptr;
};
CommandInfo commandInfo(Command c);
// A menu label as shown: `label` through the catalogue's "Menu" texts.
std::string commandLabel(const std::string &label);

class PopUpMenu;
class QToolBar;
class Looper;
// The menu bar's menus, built from the rows' menu paths in row order.
void commandMenusBuild(std::vector<std::unique_ptr<PopUpMenu>> *menus);
// The toolbar's buttons, which post their commands to `target`.
void commandToolbarFill(QToolBar *bar, Looper *target);
