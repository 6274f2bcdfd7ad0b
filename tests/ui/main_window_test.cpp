// The main window offscreen: its menus, frame, delayed messages, routing,
// keys, dialogs, help documents, focus and splitters, and the colour bank.
#include <cstring>

#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "base/thread.h"
#include "settings/storage_settings.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/help_window.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/storage_pane.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {
// One expected menu item that is not a submenu. The path runs from the top-level menu down to the
// item's text. With shortcut 0 and a null key the row demands that the action has no shortcut at
// all, and when both are set, key wins.
struct MenuRow {
    std::vector<std::string> path;
    const char *code; // null: no message of its own
    char shortcut;
    const char *key = nullptr; // a shortcut that is no Ctrl+letter ("F6")
};

// The order of the rows is free, since menusCarryEveryItemWithItsCodeAndShortcut looks each one up
// by its path. The number of rows does matter: it must equal the number of leaf actions in the
// menu bar, so an item added to or taken from a menu needs the same change here.
std::vector<MenuRow> expectedMenus() {
    std::vector<MenuRow> r = {
        {{"File", "Folder", "Create ..."}, "FolderCreate", 0},
        {{"File", "Folder", "Rename ..."}, "FolderRename", 0},
        {{"File", "Folder", "Remove ..."}, "FolderRemove", 0},
        {{"File", "Import Subscriptions ..."}, "SubscriptionsImport", 0},
        {{"File", "Export Subscriptions ..."}, "SubscriptionsExport", 0},
        {{"File", "Open NZB ..."}, "NzbOpen", 0},
        {{"File", "Downloads ..."}, "Downloads", 0},
        {{"File", "Quit"}, "Quit", 'Q'},
        {{"Edit", "Clear clipboard text"}, "ClipboardClear", 0},
        {{"Edit", "Copy"}, "Copy", 'C'},
        {{"Edit", "Select All"}, "SelectAll", 'A'},
        {{"Edit", "ROT13"}, "Rot13", 0},
        {{"Edit", "Find messages ..."}, "FindMessages", 'F'},
        {{"Edit", "Preferences ..."}, "Preferences", 0},
        {{"Edit", "Rules ..."}, "RulesEdit", 0},
        {{"Account", "Create ..."}, "AccountCreate", 0},
        {{"Account", "Properties ..."}, "AccountProperties", 0},
        {{"Account", "Rename ..."}, "AccountRename", 0},
        {{"Account", "Remove ..."}, "AccountRemove", 0},
        {{"Account", "Download newsgroup list ..."}, "GroupListDownload", 0},
        {{"Account", "Select newsgroups ..."}, "GroupsSelect", 0},
        {{"View", "Headers", "Group according to thread"}, "Threaded", 0},
        {{"View", "Headers", "Expand threads"}, "Expand", 0},
        {{"View", "Headers", "Show read messages"}, "ShowRead", 'S'},
        {{"View", "Message", "Allow HTML"}, "AllowHtml", 0},
        {{"View", "Message", "Show all Headers"}, "ShowAllHeaders", 'H'},
        {{"View", "Message", "Character set ..."}, "CharacterSet", 0},
        {{"View", "Toolbar"}, "Toolbar", 0},
        {{"View", "Next Pane"}, "PaneNext", 0, "F6"},
        {{"View", "Previous Pane"}, "PanePrevious", 0, "Shift+F6"},
        {{"Go", "Next Unread"}, "NextUnread", 0},
        {{"Go", "Next Message"}, "Next", 0},
        {{"Go", "Previous Message"}, "Previous", 0},
        {{"Go", "Next Thread"}, "NextThread", 0},
        {{"Go", "Previous Thread"}, "PreviousThread", 0},
        {{"Go", "Next Folder or Newsgroup"}, "StorageNext", 0},
        {{"Go", "Previous Folder or Newsgroup"}, "StoragePrevious", 0},
        {{"Message", "Download", "Mark", "Current Selected"}, "MarkDownload", 0},
        {{"Message", "Download", "Mark", "Thread"}, "MarkThreadDownload", 0},
        {{"Message", "Download", "Mark", "All Messages"}, "MarkAllDownload", 0},
        {{"Message", "Download", "Un-mark", "Current Selected"}, "UnmarkDownload", 0},
        {{"Message", "Download", "Un-mark", "Thread"}, "UnmarkThreadDownload", 0},
        {{"Message", "Download", "Un-mark", "All Messages"}, "UnmarkAllDownload", 0},
        {{"Message", "Read", "Mark", "Current Selected"}, "MarkRead", 0},
        {{"Message", "Read", "Mark", "Thread"}, "MarkThreadRead", 'I'},
        {{"Message", "Read", "Mark", "All Messages"}, "MarkAllRead", 'J'},
        {{"Message", "Read", "Un-mark", "Current Selected"}, "MarkUnread", 0},
        {{"Message", "Read", "Un-mark", "Thread"}, "MarkThreadUnread", 0},
        {{"Message", "Read", "Un-mark", "All Messages"}, "MarkAllUnread", 0},
        {{"Message", "Delete", "Current Selected"}, "Delete", 0},
        {{"Message", "Delete", "Thread"}, "DeleteThread", 0},
        {{"Message", "Delete", "All Messages"}, "DeleteAll", 'K'},
        {{"Message", "Killfile"}, "Killfile", 0},
        {{"Message", "Edit killfile ..."}, "KillfileEdit", 0},
        {{"Message", "Rules", "Watch Thread"}, "WatchThread", 0},
        {{"Message", "Rules", "Ignore Thread"}, "IgnoreThread", 0},
        {{"Message", "Rules", "Apply Rules Now"}, "RulesApply", 0},
        {{"Message", "Create ..."}, "MessageCreate", 'N'},
        {{"Message", "Edit ..."}, "MessageEdit", 0},
        {{"Message", "Reply ..."}, "MessageReply", 'R'},
        {{"Message", "Reply to Author ..."}, "MessageReplyAuthor", 0},
        {{"Message", "Cancel Message ..."}, "MessageCancel", 0},
        {{"Message", "Supersede Message ..."}, "MessageSupersede", 0},
        {{"Attachment", "Actions ..."}, "AttachActions", 'L'},
        {{"Attachment", "View All"}, "AttachViewAll", 'O'},
        {{"Attachment", "Save Whole Posting"}, "PostingSave", 0},
        {{"Attachment", "Save Posting as NZB"}, "PostingNzbSave", 0},
        {{"Transfer", "Catch-up", "Newsgroup"}, "CatchupGroup", 0},
        {{"Transfer", "Catch-up", "Server"}, "CatchupServer", 0},
        {{"Transfer", "Catch-up", "All Servers"}, "CatchupAll", 0},
        {{"Transfer", "Download", "Current Selected"}, "DownloadNow", 0},
        {{"Transfer", "Download", "Newsgroup"}, "DownloadGroup", 0},
        {{"Transfer", "Download", "Server"}, "DownloadServer", 0},
        {{"Transfer", "Download", "All Servers"}, "DownloadAll", 'D'},
        {{"Transfer", "Download", "Older Headers of Newsgroup"}, "DownloadOlder", 0},
        {{"Transfer", "Download Marked", "Newsgroup"}, "DownloadMarkedGroup", 0},
        {{"Transfer", "Download Marked", "Server"}, "DownloadMarkedServer", 0},
        {{"Transfer", "Download Marked", "All Servers"}, "DownloadMarkedAll", 'M'},
        {{"Transfer", "Upload", "Server"}, "UploadServer", 0},
        {{"Transfer", "Upload", "All Servers"}, "UploadAll", 'U'},
        {{"Transfer", "Window", "Show"}, "TransferWindowShow", 0},
        {{"Transfer", "Window", "Hide"}, "TransferWindowHide", 0},
        {{"Transfer", "Window", "Auto display"}, nullptr, 0},
        {{"Transfer", "Transfer All"}, "TransferAll", 'T'},
        {{"Help", "Introduction"}, "HelpIntroduction", 0},
        {{"Help", "Installation"}, "HelpInstallation", 0},
        {{"Help", "Getting Started"}, "HelpGettingStarted", 0},
        {{"Help", "Help Index"}, "HelpIndex", 0},
        {{"Help", "About ..."}, "About", 0},
    };
    // Both View submenus list these eleven columns, which makes 22 rows. Within a submenu they
    // share one code, so only the path tells the rows apart. Positions 0 and 2, Subject and E-Mail
    // Address, are also the columnSettings entries that the check mark test uses.
    const char *cols[] = {"Subject",  "Author", "E-Mail Address", "Newsgroups", "To",   "Date/Time",
                          "Filename", "Size",   "Lines",          "Charset",    "Score"};
    for (const char *c : cols) r.push_back({{"View", "Headers", c}, "HeaderColumn", 0});
    for (const char *c : cols) r.push_back({{"View", "Message", c}, "MessageColumn", 0});
    return r;
}

// An unknown name ends the whole run through qFatal. Otherwise a misspelt name would be compared
// as the value of Command::None and give a misleading failure.
uint32_t codeOf(const char *name) {
    Command c = commandNamed(name);
    if (c == Command::None) qFatal("no command named %s", name);
    return uint32_t(c);
}

// Counts the leaf actions of a menu tree (separators and submenus left out).
int leaves(const QList<QAction *> &list) {
    int n = 0;
    for (QAction *a : list) {
        if (a->isSeparator()) continue;
        // A submenu counts for what it holds and not for itself: two items, a separator and a
        // submenu of three items give 5, and an empty submenu gives 0.
        if (a->menu()) n += leaves(a->menu()->actions());
        else ++n;
    }
    return n;
}

// Written by countStop and read by the dialog test, which sets the count back to 0 before its
// first dialog. They are globals because countStop is passed as a plain function and has no object
// to keep them in.
int stops = 0;
unsigned long lastStop = 0;
// The stop function given to MainWindow::dialog. It keeps the code it is called with, so the test
// can tell an accepted dialog from a cancelled one.
void countStop(unsigned long code) {
    ++stops;
    lastStop = code;
}
// The dialog's text field is bound to this buffer: the test puts "before" in it and expects
// "after" once the dialog is accepted.
char dlgText[40];
// One text field, then the END row that closes the list. The buffer's size goes along with its
// pointer, so changing the length of dlgText needs no change here.
const Dialog::Item dlgItems[] = {
    {Dialog::TEXT, "Name:", Field::typeString, dlgText, sizeof dlgText, nullptr, 0, 30, nullptr, nullptr, nullptr},
    {Dialog::END, nullptr, Field::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// Refers to dlgItems, and through it to dlgText, by pointer. All three have static storage and so
// outlive any dialog opened from them. The title is what openDialog searches for.
const Dialog::Layout dlgLayout = {"Test Dialog", dlgItems, "Save", "Cancel", nullptr, 0, 0, nullptr};
} // namespace

// Qt Test runs the private slots in the order of their declaration, in one process. The settings
// are globals that keep their values from one test to the next, so a test that depends on a
// setting assigns it before opening the window. Apart from the colour bank test, each test opens
// its own window and destroys it at the end.
class MainWindowTest : public QObject {
    Q_OBJECT
    Home *home = nullptr;

    // Settings that the window reads at its start must be assigned before this call. The window is
    // made active because the tests send it keys and check its focus, and the pause lets it come
    // up first. The caller does not delete the pointer; MainWindow::destroy ends the window.
    MainWindow *open() {
        MainWindow *w = MainWindow::create("Vellomark News");
        w->show();
        QApplication::setActiveWindow(w->host());
        settle(50);
        return w;
    }

private slots:
    void initTestCase() {
        // The Home object comes first and is deleted last, so it spans everything started after
        // it. Thread::state(true) follows only when the storage tree and the colour bank have been
        // started.
        home = new Home;
        installAlerts();
        Thread::start();
        // If this fails, Qt Test runs none of the tests, so they can rely on a started storage
        // tree.
        QVERIFY(StorageTree::instance().start());
        ColorBank::instance().start();
        Thread::state(true);
    }

    void cleanupTestCase() {
        // A failed QVERIFY returns from its test before that test's own destroy, so a window may
        // still be open here. After a normal run there is none left, and the call has to cope with
        // that too.
        MainWindow::destroy();
        Thread::state(false);
        // The threads are stopped before the storage tree and the colour bank, so that no thread
        // is left running when those two go down.
        Thread::stop();
        StorageTree::instance().stop();
        ColorBank::instance().stop();
        delete home;
    }

    void menusCarryEveryItemWithItsCodeAndShortcut() {
        MainWindow *w = open();
        QMenuBar *bar = w->host()->menuBar();
        QStringList tops;
        for (QAction *a : bar->actions()) tops << plain(a->text());
        // Only the top-level menus are checked for their order; the items below them are found by
        // path, wherever they stand in their menu.
        QCOMPARE(tops,
                 QStringList({"File", "Edit", "Account", "View", "Go", "Message", "Attachment", "Transfer", "Help"}));
        std::vector<MenuRow> rows = expectedMenus();
        for (const MenuRow &r : rows) {
            std::string where;
            for (const std::string &p : r.path) where += "/" + p;
            QAction *a = action(bar, r.path);
            QVERIFY2(a, where.c_str());
            // A row without a code, such as Auto display, is still checked for its presence and
            // its shortcut.
            if (r.code) QCOMPARE(a->data().toUInt(), codeOf(r.code));
            // 'Q' becomes "Ctrl+Q", while a key such as "Shift+F6" is taken as it stands. A row
            // with neither gives an empty sequence, so a shortcut that nobody listed fails as
            // well.
            QKeySequence want = r.key        ? QKeySequence(QString(r.key))
                                : r.shortcut ? QKeySequence(QString("Ctrl+") + QChar(r.shortcut))
                                             : QKeySequence();
            QVERIFY2(a->shortcut() == want, (where + " shortcut " + a->shortcut().toString().toStdString()).c_str());
        }
        // Nothing beyond the list.
        QCOMPARE(leaves(bar->actions()), int(rows.size()));
        MainWindow::destroy();
    }

    // Every key shown in a menu, with Ctrl or alone, runs one item only; the
    // plain keys shown are those the window answers.
    void noKeyIsBoundTwice() {
        MainWindow *w = open();
        std::map<std::string, std::string> seen; // key -> the item holding it
        std::vector<std::string> twice;
        int plain = 0;
        // A std::function, because a lambda held in auto could not call itself by name. A QCOMPARE
        // that fails inside returns only from the current call of walk, but Qt Test still marks
        // the test as failed.
        std::function<void(const QList<QAction *> &, const std::string &)> walk = [&](const QList<QAction *> &list,
                                                                                      const std::string &where) {
            for (QAction *a : list) {
                if (a->isSeparator()) continue;
                // The text before the tab is the label and the text after it is the plain key
                // shown beside it: "Next Unread\tN" gives "Next Unread" and "N". The function
                // plain needs its namespace here because the local counter hides it.
                std::string label = where + "/" + uitest::plain(a->text().section('\t', 0, 0)).toStdString();
                if (a->menu()) {
                    walk(a->menu()->actions(), label);
                    continue;
                }
                std::vector<std::string> keys;
                // Keys are compared in upper case, so 'n' and 'N' would clash. The modifier stays
                // part of the text, which keeps "CTRL+N" and "N" apart.
                if (!a->shortcut().isEmpty()) keys.push_back(a->shortcut().toString().toUpper().toStdString());
                QString shown = a->text().section('\t', 1);
                if (!shown.isEmpty()) {
                    ++plain;
                    keys.push_back(shown.toUpper().toStdString());
                    // The shown key must be a single character, since the next check looks up just
                    // the first one. That check ties the menu to the keyboard: the key must lead
                    // to the same command as the item.
                    QCOMPARE(shown.size(), 1);
                    QCOMPARE(uint32_t(commandForKey(shown[0].toLatin1())), a->data().toUInt());
                }
                for (const std::string &k : keys) {
                    // emplace leaves an existing entry alone and returns it, so the message can
                    // name both items. Clashes are collected instead of failing at once, and one
                    // run then reports them all.
                    auto [it, fresh] = seen.emplace(k, label);
                    if (!fresh) twice.push_back(k + ": " + it->second + " and " + label);
                }
            }
        };
        walk(w->host()->menuBar()->actions(), "");
        std::string all;
        for (const std::string &t : twice) all += t + "\n";
        QVERIFY2(twice.empty(), all.c_str());
        // Seven items in the Go menu and two in Message/Rules. A new plain key in a menu changes
        // this number.
        QCOMPARE(plain, 9); // the Go menu's, and Watch and Ignore Thread
        // Makes sure the walk really gathered keys of both kinds; with an empty map the check for
        // duplicates would pass without having tested anything.
        QVERIFY(seen.count("CTRL+F") && seen.count("N") && seen.count("CTRL+N"));
        QMenu *go = action(w->host()->menuBar(), {"Go"})->menu();
        // popup returns at once, unlike exec, so the test can go on and take the picture. Only the
        // saving of the image is checked, not what it shows.
        go->popup(QPoint(40, 40));
        settle(50);
        QVERIFY(go->grab().toImage().save(QString(VM_BUILD_DIR) + "/mainwindow-go-menu.png"));
        go->hide();
        MainWindow::destroy();
    }

    void checkMarksFollowAndFlipTheirSettings() {
        // Set before the window opens, because the first checks expect the marks to show these
        // values. On and off are mixed so that the triggers below flip marks in both directions.
        viewThreaded = true;
        viewRead = false;
        columnSettings[2].display = false;
        columnSettings[0].message = true;
        transferWinStart = true;
        MainWindow *w = open();
        QMenuBar *bar = w->host()->menuBar();
        QAction *thread = action(bar, {"View", "Headers", "Group according to thread"});
        QAction *read = action(bar, {"View", "Headers", "Show read messages"});
        QAction *email = action(bar, {"View", "Headers", "E-Mail Address"});
        QAction *subjectMsg = action(bar, {"View", "Message", "Subject"});
        QAction *autoDisplay = action(bar, {"Transfer", "Window", "Auto display"});
        QVERIFY(thread->isCheckable() && thread->isChecked());
        QVERIFY(read->isCheckable() && !read->isChecked());
        QVERIFY(!email->isChecked());
        QVERIFY(subjectMsg->isChecked());
        QVERIFY(autoDisplay->isChecked());

        // Triggered in list order with autoDisplay last. Waiting for transferWinStart therefore
        // gives the earlier flips time to be done before they are checked without a wait of their
        // own.
        for (QAction *a : {thread, read, email, subjectMsg, autoDisplay}) a->trigger();
        QVERIFY(waitFor([] { return !viewThreaded; }));
        QVERIFY(waitFor([] { return !transferWinStart; }));
        QVERIFY(viewRead);
        QVERIFY(columnSettings[2].display);
        QVERIFY(!columnSettings[0].message);
        QVERIFY(!thread->isChecked() && read->isChecked() && email->isChecked() && !subjectMsg->isChecked());
        QVERIFY(!autoDisplay->isChecked());
        // A setting changed elsewhere (the Preferences window) shows when the menu opens.
        {
            // The write is made under the lock for setting values, and the inner block gives it up
            // again before the marks are updated.
            std::lock_guard<std::mutex> g(StorageSettings::valuesLock());
            viewThreaded = true;
        }
        // Does by hand what opening the menu does. Without it the mark would still show the value
        // from the trigger above.
        w->menu()->marksUpdate();
        QVERIFY(thread->isChecked());
        MainWindow::destroy();
    }

    void savedFrameIsLimitedAndAnInvalidOneGivesTheDefault() {
        // From 10 to 5000 is 4991 units each way, far over the limit of 1600.
        windowFrame = {10, 10, 5000, 5000};
        MainWindow *w = open();
        // The edges of a Rect are both inside it, so width() is right minus left and the true size
        // is one more. That is why 1 is added wherever a size is compared.
        Rect f = w->frame();
        QVERIFY2(f.width() + 1 <= 1600 && f.height() + 1 <= 1600, "at most 1,600 by 1,600");
        QVERIFY(f.width() + 1 >= MainWindow::widthMin && f.height() + 1 >= MainWindow::heightMin);
        Rect s = w->screenFrame();
        QVERIFY2(f.left >= s.left && f.top >= s.top, "on screen");
        // save must write back the limited frame and not the 5000 that was loaded.
        w->save();
        QCOMPARE(windowFrame.left, f.left);
        QCOMPARE(windowFrame.right, f.right);
        MainWindow::destroy();

        // The right edge lies left of the left edge: 50 - 100 + 1 is -49 units. Such a frame is
        // dropped as a whole, and the two splitter positions go with it, ending as 0.
        windowFrame = {100, 100, 50, 300};
        windowSplitterH = 77;
        windowSplitterV = 66;
        w = open();
        f = w->frame();
        // The first-start size, within the screen; splitters that follow the window.
        QCOMPARE(int(f.width() + 1), int(std::min(MainWindow::defaultWidth, w->screenFrame().width() + 1 - 16)));
        QCOMPARE(int(windowSplitterH), 0);
        QCOMPARE(int(windowSplitterV), 0);
        MainWindow::destroy();

        // A saved layout is kept as it was: frame and splitters.
        windowFrame = {20, 30, 819, 629};
        windowSplitterH = 300;
        windowSplitterV = 250;
        w = open();
        f = w->frame();
        // 819 - 20 + 1 = 800, and 629 - 30 + 1 = 600 for the height.
        QCOMPARE(int(f.width() + 1), 800);
        QCOMPARE(int(f.height() + 1), 600);
        QCOMPARE(int(w->view()->splitHorz()), 300);
        QCOMPARE(int(w->view()->splitVert()), 250);
        MainWindow::destroy();
    }

    // Delays are in microseconds, the same unit as Clock::tickCount. Redisplay suits the test
    // because it ends at the message pane, whose lastCommand shows that it arrived.
    void delayedMessagesAreDeliveredOnceDueAndCancelled() {
        MainWindow *w = open();
        const Command code = Command::Redisplay;
        // Two and three seconds are long enough that neither message falls due before the cancel.
        // The same code may wait more than once, and one cancel removes both.
        QVERIFY(w->msgSend(code, 2000000));
        QVERIFY(w->msgSend(code, 3000000));
        QCOMPARE(w->msgPending(code), size_t(2));
        w->msgCancel(code);
        QCOMPARE(w->msgPending(code), size_t(0));

        Pane *msgPane = w->view()->messagePane();
        // Read before the message is sent, so the measured time cannot come out shorter than the
        // real delay. If Redisplay had reached the pane by some other way, the wait would end
        // early and the check on the time would fail.
        int64_t sent = Clock::tickCount();
        QVERIFY(w->msgSend(code, 150000));
        QVERIFY(waitFor([&] { return msgPane->lastCommand() == code; }, 3000));
        QVERIFY2(Clock::tickCount() - sent >= 150000, "not before it is due");
        QCOMPARE(w->msgPending(code), size_t(0));
        MainWindow::destroy();
    }

    void commandsGoToThePaneTheirRowNames() {
        MainWindow *w = open();
        Pane *hp = w->view()->headersPane();
        Pane *mp = w->view()->messagePane();
        // Rows for the same pane never repeat a code directly, so the code left by the row before
        // cannot satisfy the wait. A row added here must keep to that.
        struct {
            const char *code;
            Pane *pane;
        } rows[] = {{"MarkAllRead", hp}, {"NodeRead", hp}, {"Redisplay", mp},     {"Copy", mp},
                    {"SelectAll", mp},   {"Rot13", mp},    {"ClipboardClear", mp}};
        for (auto &r : rows) {
            w->postMessage(codeOf(r.code));
            QVERIFY2(waitFor([&] { return lastCode(r.pane) == codeOf(r.code); }, 2000), r.code);
        }
        // Editing commands from the Edit menu reach the message view too.
        action(w->host()->menuBar(), {"Edit", "ROT13"})->trigger();
        // ClipboardClear was the last code the pane got, so Rot13 can only have come from the menu
        // item.
        QVERIFY(waitFor([&] { return lastCode(mp) == codeOf("Rot13"); }, 2000));
        MainWindow::destroy();
    }

    void keysTheMessageTextLeavesMoveTheStorageSelection() {
        MainWindow *w = open();
        StorageList *list = w->view()->storagePane()->list();
        long long drafts = -1, outbox = -1;
        QVERIFY(StorageTree::instance().folderFixedNode(FIXED_DRAFTS, &drafts));
        QVERIFY(StorageTree::instance().folderFixedNode(FIXED_OUTBOX, &outbox));
        QVERIFY(list->selectNode(drafts));
        // The keys are sent to the message text, not to the storage list. They take effect only if
        // the text leaves them unused and the window turns them into commands.
        QWidget *text = w->view()->messagePane()->paneView()->widget();
        text->setFocus();
        QTest::keyClick(text, '{');
        // The selection moves some time after the key, and current() may be null, so it is tested
        // before its node is read.
        QVERIFY(waitFor([&] { return list->current() && list->current()->node == outbox; }, 2000));
        QTest::keyClick(text, '}');
        QVERIFY(waitFor([&] { return list->current() && list->current()->node == drafts; }, 2000));
        // The header-list keys go out as their commands, once the header list
        // has taken up the selection and the message view has let go.
        Pane *hp = w->view()->headersPane();
        // NodeRead reaching the headers pane shows that the new selection has been taken up. If it
        // came later, during the loop below, it would replace the code that a key check is waiting
        // for.
        if (auto *m = dynamic_cast<MessagePane *>(w->view()->messagePane()))
            QVERIFY(waitFor([&] { return m->idle() && lastCode(hp) == codeOf("NodeRead"); }));
        settle(100);
        // Neighbouring rows have different codes, so the result of one key cannot pass for that of
        // the next.
        struct {
            char key;
            const char *code;
        } keys[] = {{'r', "ToggleRead"}, {'T', "ToggleThreadRead"}, {'[', "Previous"},      {']', "Next"},
                    {'n', "NextUnread"}, {'>', "NextThread"},       {'<', "PreviousThread"}};
        for (auto &k : keys) {
            QTest::keyClick(text, k.key);
            QVERIFY2(waitFor([&] { return lastCode(hp) == codeOf(k.code); }, 2000), k.code);
        }
        MainWindow::destroy();
    }

    void oneDialogAtATimeAndItsStopRunsOnce() {
        MainWindow *w = open();
        stops = 0;
        Text::copy(dlgText, "before", sizeof dlgText);
        // The first call succeeds, and the next two are refused while its dialog is pending or
        // open. The third would be refused by its start function anyway; that case is tested alone
        // further down, when no dialog is open.
        QVERIFY(w->dialog(nullptr, countStop, &dlgLayout));
        QVERIFY(!w->dialog(nullptr, countStop, &dlgLayout));
        QVERIFY(!w->dialog([] { return false; }, countStop, &dlgLayout));
        Dialog *d = nullptr;
        // The dialog does not open inside the call to dialog(), so the wait looks for it
        // repeatedly and stores the pointer once it is found.
        QVERIFY(waitFor([&] { return (d = openDialog("Test Dialog")) != nullptr; }));
        qobject_cast<QLineEdit *>(d->editor(0))->setText("after");
        QVERIFY(d->accept());
        QVERIFY(waitFor([] { return stops == 1; }));
        // Accepting reports "Doky", cancelling "Dcan". The new text must be in the buffer by the
        // time the stop function has run.
        QCOMPARE(lastStop, (unsigned long)fourcc("Doky"));
        QCOMPARE(std::string(dlgText), std::string("after"));
        QVERIFY(!w->dialogOpen());
        // A refused start opens nothing.
        QVERIFY(!w->dialog([] { return false; }, countStop, &dlgLayout));
        QVERIFY(w->dialog(nullptr, countStop, &dlgLayout));
        QVERIFY(waitFor([&] { return (d = openDialog("Test Dialog")) != nullptr; }));
        d->cancel();
        QVERIFY(waitFor([] { return stops == 2; }));
        QCOMPARE(lastStop, (unsigned long)fourcc("Dcan"));
        // Once the dialog has gone, whatever it posted stands ahead of a marker.
        QVERIFY(waitFor([&] { return openDialog("Test Dialog") == nullptr; }));
        w->post(Command::Redisplay);
        QVERIFY(waitFor([&] { return w->view()->messagePane()->lastCommand() == Command::Redisplay; }));
        // Posted messages arrive in order, so a second stop from the cancel would have been
        // counted before the marker and give 3 here.
        QCOMPARE(stops, 2);
        MainWindow::destroy();
    }

    void helpDocumentsAreCheckedAndLaunched() {
        std::string dir = home->dir + "/help";
        std::filesystem::create_directories(dir);
        // index.html is left out on purpose, so that the first check fails on exactly that
        // document. Each stream is a temporary, closed at the end of its statement, and the file
        // is complete before the next step.
        for (const char *f : {"getting_started", "installation", "introduction"})
            std::ofstream(dir + "/" + f + ".html") << "<html></html>";
        MainWindow::helpDirSet(dir.c_str());
        // Emptied so that the count below covers this check alone.
        alerts().texts.clear();
        QVERIFY(!MainWindow::helpCheck("Vellomark News"));
        QCOMPARE(alerts().texts.size(), size_t(1));
        QVERIFY(alerts().seen("Couldn't open help file.  Vellomark News has not been installed properly, cannot "
                              "continue.\n\nFilename: " +
                              dir + "/index.html\n\nProblem: File not found"));

        MainWindow *w = open();
        alerts().texts.clear();
        // Asking for the document from the open window gives a shorter message, without the
        // sentence about the installation, and no help window may appear.
        w->post(Command::HelpIndex);
        QVERIFY(waitFor([] { return alerts().seen("Couldn't open help file.\n\nFilename: "); }));
        QVERIFY(!HelpWindow::current());

        std::ofstream(dir + "/index.html") << "<html></html>";
        // The same call that failed above now passes, so the documents are looked up on disk again
        // each time.
        QVERIFY(MainWindow::helpCheck("Vellomark News"));
        const char *codes[] = {"HelpGettingStarted", "HelpInstallation", "HelpIntroduction", "HelpIndex"};
        // Runs parallel to codes: entry i is the document that command i has to show.
        const char *files[] = {"getting_started", "installation", "introduction", "index"};
        for (int i = 0; i < 4; ++i) {
            w->postMessage(codeOf(codes[i]));
            std::string want = dir + "/" + files[i] + ".html";
            // Every step asks for a different document, so the one left from the step before
            // cannot end the wait.
            QVERIFY2(waitFor([&] { return HelpWindow::current() && HelpWindow::current()->document() == want; }),
                     want.c_str());
        }
        HelpWindow::current()->quit();
        // quit does not have to close the window at once, so the test waits until current() is
        // null before it goes on.
        QVERIFY(waitFor([] { return !HelpWindow::current(); }));
        MainWindow::destroy();

        // The shipped documents pass the check.
        MainWindow::helpDirSet(VM_HELP_DIR);
        QVERIFY(MainWindow::helpCheck("Vellomark News"));
        // The help directory belongs to the class and not to a window, so it would otherwise stay
        // set for the tests that follow.
        MainWindow::helpDirSet(nullptr);
    }

    void focusFlashesAndIsKept() {
        // The checks below show the numbering of this setting: 1 is the storage pane, 2 the
        // headers and 3 the message.
        windowInputFocus = 1;
        MainWindow *w = open();
        QCOMPARE(w->view()->focus(), MainView::VIEW_STORAGE);
        // Opening the window starts a flash too. It must be over before the focus changes, or the
        // time measured below would mix the two.
        QVERIFY(waitFor([&] { return !w->view()->focusFlashing(); }, 2000));
        w->view()->focusChange(MainView::VIEW_HEADERS);
        QVERIFY(w->view()->focusFlashing());
        QCOMPARE(windowInputFocus, 2u);
        int64_t t0 = Clock::tickCount();
        QVERIFY(waitFor([&] { return !w->view()->focusFlashing(); }, 2000));
        // The clock is read just after the flash began, so the measured time falls a little short
        // of it; the limit of 200,000 microseconds leaves room for that.
        QVERIFY2(Clock::tickCount() - t0 >= 200000, "the flash lasts about a quarter second");
        // Clicking a pane moves the focus there.
        QTest::mouseClick(w->view()->messagePane()->paneView()->widget(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return w->view()->focus() == MainView::VIEW_MESSAGE; }, 2000));
        QCOMPARE(windowInputFocus, 3u);
        MainWindow::destroy();
    }

    void splittersMoveAndKeepTheMessageViewUsable() {
        // 800 by 600 units, since both edges count.
        windowFrame = {0, 0, 799, 599};
        MainWindow *w = open();
        MainView *v = w->view();
        QWidget *vw = v->widget();
        int sv = int(v->splitVert()), sh = int(v->splitHorz());
        // Drags the upright splitter 60 units to the right, at a height of 200. With sv at 200 it
        // would end at 260, and the storage pane's right edge 3 units before it, at 257.
        QTest::mousePress(vw, Qt::LeftButton, {}, QPoint(sv, 200));
        QTest::mouseMove(vw, QPoint(sv + 60, 200));
        QTest::mouseRelease(vw, Qt::LeftButton, {}, QPoint(sv + 60, 200));
        QCOMPARE(int(windowSplitterV), sv + 60);
        QCOMPARE(int(v->rectStorage().right), sv + 60 - 3);
        // The level splitter is gripped 100 units to the right of the upright one, which has just
        // been moved, so its position is read again.
        int x = int(v->splitVert()) + 100;
        QTest::mousePress(vw, Qt::LeftButton, {}, QPoint(x, sh));
        // Far below a window 600 units high. The splitter has to stop early enough to leave the
        // message view its minimum height.
        QTest::mouseMove(vw, QPoint(x, 5000));
        QTest::mouseRelease(vw, Qt::LeftButton, {}, QPoint(x, 5000));
        Rect m = v->rectMessage();
        QVERIFY2(m.height() + 1 >= 40 && m.width() + 1 >= 40, "the message view keeps 40 units each way");
        // The limit must hold for a direct call as well as for the mouse.
        v->splitVertMove(100000);
        m = v->rectMessage();
        QVERIFY(m.width() + 1 >= 40);
        QCOMPARE(v->rectStatus().height() + 1, MainView::statusHeight);
        v->status("Reading alt.test");
        QCOMPARE(v->statusText(), std::string("Reading alt.test"));
        MainWindow::destroy();
    }

    void colourBankPlacesBackupAndRestore() {
        // The bank's own colours, not the desktop's.
        colorDesktop = false;
        RgbColor c{};
        // There are two forms of get: this one fills the colour and returns whether the number was
        // valid, the one used further down returns the colour itself.
        QVERIFY(ColorBank::instance().get(&c, ColorBank::STORAGE_BACKGROUND));
        // Entry 6 of colorSettings holds the storage background and entry 8, further down, the
        // highlight of the message view.
        QCOMPARE(int(c.red), int(colorSettings[6].red));
        QVERIFY(ColorBank::instance().get(&c, ColorBank::QUOTE_3));
        // CNUM_COUNT is the first number past the end, and get and set must both turn it down.
        QVERIFY(!ColorBank::instance().get(&c, ColorBank::CNUM_COUNT));
        RgbColor red = makeColor(200, 10, 10);
        QVERIFY(!ColorBank::instance().set(&red, ColorBank::CNUM_COUNT));
        // Without a backup there is nothing to restore or cancel, and both say so by returning
        // false.
        QVERIFY(!ColorBank::instance().restore());
        QVERIFY(!ColorBank::instance().cancel());
        RgbColor before = ColorBank::instance().get(ColorBank::VIEW_HIGHLIGHT);
        QVERIFY(ColorBank::instance().backup());
        // Only one backup can be held, and a second must not overwrite the first.
        QVERIFY(!ColorBank::instance().backup());
        QVERIFY(ColorBank::instance().set(&red, ColorBank::VIEW_HIGHLIGHT));
        QVERIFY(ColorBank::instance().get(ColorBank::VIEW_HIGHLIGHT) == red);
        // set writes through to the settings, so a trial colour takes effect there at once and
        // restore has to bring the old one back.
        QCOMPARE(int(colorSettings[8].red), 200);
        QVERIFY(ColorBank::instance().restore());
        QVERIFY(ColorBank::instance().get(ColorBank::VIEW_HIGHLIGHT) == before);
        // A restore uses up the backup, which is why the next one fails and a new backup can be
        // made.
        QVERIFY(!ColorBank::instance().restore());
        QVERIFY(ColorBank::instance().backup());
        // Stopped with a backup still held. Nothing may be left of it afterwards, so cancel
        // returns false.
        ColorBank::instance().stop();
        QVERIFY(!ColorBank::instance().started());
        QVERIFY(!ColorBank::instance().cancel());
        // Started again, with the desktop colours back on, so that a test added after this one
        // finds a running bank, as initTestCase left it.
        QVERIFY(ColorBank::instance().start());
        colorDesktop = true;
    }
};

// Supplies main with the application object that the widgets need. The moc output is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
