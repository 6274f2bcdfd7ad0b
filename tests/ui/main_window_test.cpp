// The main window offscreen: its menus, frame, delayed messages, routing,
// keys, dialogs, help documents, focus and splitters, and the colour bank.
#include <cstring>

#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>

#include <fstream>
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
struct MenuRow {
    std::vector<std::string> path;
    const char *code; // null: no message of its own
    char shortcut;
};

std::vector<MenuRow> expectedMenus() {
    std::vector<MenuRow> r = {
        {{"File", "Folder", "Create ..."}, "sfcr", 0},
        {{"File", "Folder", "Rename ..."}, "sfrn", 0},
        {{"File", "Folder", "Remove ..."}, "sfdl", 0},
        {{"File", "Quit"}, "quit", 'Q'},
        {{"Edit", "Clear clipboard text"}, "Txcp", 0},
        {{"Edit", "Copy"}, "COPY", 'C'},
        {{"Edit", "Select All"}, "SALL", 'A'},
        {{"Edit", "ROT13"}, "Tr13", 0},
        {{"Edit", "Preferences ..."}, "pref", 0},
        {{"Account", "Create ..."}, "sscr", 0},
        {{"Account", "Properties ..."}, "ssup", 0},
        {{"Account", "Rename ..."}, "ssrn", 0},
        {{"Account", "Remove ..."}, "ssde", 0},
        {{"Account", "Download newsgroup list ..."}, "sslt", 0},
        {{"Account", "Select newsgroups ..."}, "ssgp", 0},
        {{"View", "Headers", "Group according to thread"}, "htch", 0},
        {{"View", "Headers", "Expand threads"}, "htex", 0},
        {{"View", "Headers", "Show read messages"}, "huch", 'S'},
        {{"View", "Message", "Allow HTML"}, "mahc", 0},
        {{"View", "Message", "Show all Headers"}, "mhch", 'H'},
        {{"View", "Message", "Character set ..."}, "mchr", 0},
        {{"View", "Toolbar"}, "vtbr", 0},
        {{"Message", "Download", "Mark", "Current Selected"}, "hmmo", 0},
        {{"Message", "Download", "Mark", "Thread"}, "hmmt", 0},
        {{"Message", "Download", "Mark", "All Messages"}, "hmma", 0},
        {{"Message", "Download", "Un-mark", "Current Selected"}, "hmmu", 0},
        {{"Message", "Download", "Un-mark", "Thread"}, "hmmw", 0},
        {{"Message", "Download", "Un-mark", "All Messages"}, "hmmv", 0},
        {{"Message", "Read", "Mark", "Current Selected"}, "hmrs", 0},
        {{"Message", "Read", "Mark", "Thread"}, "hmrt", 'I'},
        {{"Message", "Read", "Mark", "All Messages"}, "hmra", 'J'},
        {{"Message", "Read", "Un-mark", "Current Selected"}, "hmus", 0},
        {{"Message", "Read", "Un-mark", "Thread"}, "hmut", 0},
        {{"Message", "Read", "Un-mark", "All Messages"}, "hmua", 0},
        {{"Message", "Delete", "Current Selected"}, "hmda", 0},
        {{"Message", "Delete", "Thread"}, "hmdt", 0},
        {{"Message", "Delete", "All Messages"}, "hmdb", 'K'},
        {{"Message", "Killfile"}, "hkil", 0},
        {{"Message", "Create ..."}, "smcr", 'N'},
        {{"Message", "Edit ..."}, "smed", 0},
        {{"Message", "Reply ..."}, "smrp", 'R'},
        {{"Attachment", "Actions ..."}, "matm", 'L'},
        {{"Attachment", "View All"}, "matv", 'F'},
        {{"Transfer", "Catch-up", "Newsgroup"}, "scgp", 0},
        {{"Transfer", "Catch-up", "Server"}, "scsr", 0},
        {{"Transfer", "Catch-up", "All Servers"}, "scsa", 0},
        {{"Transfer", "Download", "Current Selected"}, "hmdn", 0},
        {{"Transfer", "Download", "Newsgroup"}, "sdgf", 0},
        {{"Transfer", "Download", "Server"}, "sdsf", 0},
        {{"Transfer", "Download", "All Servers"}, "sdaf", 'D'},
        {{"Transfer", "Download", "Older Headers of Newsgroup"}, "sdgo", 0},
        {{"Transfer", "Download Marked", "Newsgroup"}, "sdgm", 0},
        {{"Transfer", "Download Marked", "Server"}, "sdsm", 0},
        {{"Transfer", "Download Marked", "All Servers"}, "sdam", 'M'},
        {{"Transfer", "Upload", "Server"}, "ssus", 0},
        {{"Transfer", "Upload", "All Servers"}, "ssua", 'U'},
        {{"Transfer", "Window", "Show"}, "snop", 0},
        {{"Transfer", "Window", "Hide"}, "sncl", 0},
        {{"Transfer", "Window", "Auto display"}, nullptr, 0},
        {{"Transfer", "Transfer All"}, "stra", 'T'},
        {{"Help", "Introduction"}, "aint", 0},
        {{"Help", "Installation"}, "ains", 0},
        {{"Help", "Getting Started"}, "asta", 0},
        {{"Help", "Help Index"}, "aman", 0},
        {{"Help", "About ..."}, "_ABR", 0},
    };
    const char *cols[] = {"Subject",   "Author",   "E-Mail Address", "Newsgroups", "To",
                          "Date/Time", "Filename", "Size",           "Lines",      "Charset"};
    for (const char *c : cols) r.push_back({{"View", "Headers", c}, "hcch", 0});
    for (const char *c : cols) r.push_back({{"View", "Message", c}, "mcol", 0});
    return r;
}

uint32_t codeOf(const char *c) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint8_t(c[3]);
}

// Counts the leaf actions of a menu tree (separators and submenus left out).
int leaves(const QList<QAction *> &list) {
    int n = 0;
    for (QAction *a : list) {
        if (a->isSeparator()) continue;
        if (a->menu()) n += leaves(a->menu()->actions());
        else ++n;
    }
    return n;
}

int stops = 0;
unsigned long lastStop = 0;
void countStop(unsigned long code) {
    ++stops;
    lastStop = code;
}
char dlgText[40];
const Dialog::Item dlgItems[] = {
    {Dialog::TEXT, "Name:", Field::typeString, dlgText, sizeof dlgText, nullptr, 0, 30, nullptr, nullptr, nullptr},
    {Dialog::END, nullptr, Field::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
};
const Dialog::Layout dlgLayout = {"Test Dialog", dlgItems, "Save", "Cancel", nullptr, 0, 0, nullptr};
} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
    Home *home = nullptr;

    MainWindow *open() {
        MainWindow *w = MainWindow::create("Vellomark News");
        w->show();
        QApplication::setActiveWindow(w->host());
        settle(50);
        return w;
    }

private slots:
    void initTestCase() {
        home = new Home;
        installAlerts();
        Thread::start();
        QVERIFY(StorageTree::instance().start());
        ColorBank::instance().start();
        Thread::state(true);
    }

    void cleanupTestCase() {
        MainWindow::destroy();
        Thread::state(false);
        Thread::stop();
        StorageTree::instance().stop();
        ColorBank::instance().stop();
        delete home;
    }

    void menusCarryEveryItemWithItsCodeAndShortcut() {
        MainWindow *w = open();
        QMenuBar *bar = w->host()->menuBar();
        QStringList tops;
        for (QAction *a : bar->actions()) tops << a->text();
        QCOMPARE(tops, QStringList({"File", "Edit", "Account", "View", "Message", "Attachment", "Transfer", "Help"}));
        std::vector<MenuRow> rows = expectedMenus();
        for (const MenuRow &r : rows) {
            std::string where;
            for (const std::string &p : r.path) where += "/" + p;
            QAction *a = action(bar, r.path);
            QVERIFY2(a, where.c_str());
            if (r.code) QCOMPARE(a->data().toUInt(), codeOf(r.code));
            QKeySequence want = r.shortcut ? QKeySequence(QString("Ctrl+") + QChar(r.shortcut)) : QKeySequence();
            QVERIFY2(a->shortcut() == want, (where + " shortcut " + a->shortcut().toString().toStdString()).c_str());
        }
        // Nothing beyond the list.
        QCOMPARE(leaves(bar->actions()), int(rows.size()));
        MainWindow::destroy();
    }

    void checkMarksFollowAndFlipTheirSettings() {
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
            std::lock_guard<std::mutex> g(StorageSettings::valuesLock());
            viewThreaded = true;
        }
        w->menu()->marksUpdate();
        QVERIFY(thread->isChecked());
        MainWindow::destroy();
    }

    void savedFrameIsLimitedAndAnInvalidOneGivesTheDefault() {
        windowFrame = {10, 10, 5000, 5000};
        MainWindow *w = open();
        Rect f = w->frame();
        QVERIFY2(f.width() + 1 <= 1600 && f.height() + 1 <= 1600, "at most 1,600 by 1,600");
        QVERIFY(f.width() + 1 >= MainWindow::widthMin && f.height() + 1 >= MainWindow::heightMin);
        Rect s = w->screenFrame();
        QVERIFY2(f.left >= s.left && f.top >= s.top, "on screen");
        w->save();
        QCOMPARE(windowFrame.left, f.left);
        QCOMPARE(windowFrame.right, f.right);
        MainWindow::destroy();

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
        QCOMPARE(int(f.width() + 1), 800);
        QCOMPARE(int(f.height() + 1), 600);
        QCOMPARE(int(w->view()->splitHorz()), 300);
        QCOMPARE(int(w->view()->splitVert()), 250);
        MainWindow::destroy();
    }

    void delayedMessagesAreDeliveredOnceDueAndCancelled() {
        MainWindow *w = open();
        const uint32_t code = fourcc("mtst");
        QVERIFY(w->msgSend(code, 2000000));
        QVERIFY(w->msgSend(code, 3000000));
        QCOMPARE(w->msgPending(code), size_t(2));
        w->msgCancel(code);
        QCOMPARE(w->msgPending(code), size_t(0));

        Pane *msgPane = w->view()->messagePane();
        int64_t sent = Clock::tickCount();
        QVERIFY(w->msgSend(code, 150000));
        QVERIFY(waitFor([&] { return lastCode(msgPane) == code; }, 3000));
        QVERIFY2(Clock::tickCount() - sent >= 150000, "not before it is due");
        QCOMPARE(w->msgPending(code), size_t(0));
        MainWindow::destroy();
    }

    void codesGoToThePaneOfTheirFirstLetter() {
        MainWindow *w = open();
        Pane *hp = w->view()->headersPane();
        Pane *mp = w->view()->messagePane();
        struct {
            const char *code;
            Pane *pane;
        } rows[] = {{"hmra", hp}, {"hrsa", hp}, {"mclr", mp}, {"COPY", mp}, {"SALL", mp}, {"Tr13", mp}, {"Txcp", mp}};
        for (auto &r : rows) {
            w->postMessage(codeOf(r.code));
            QVERIFY2(waitFor([&] { return lastCode(r.pane) == codeOf(r.code); }, 2000), r.code);
            if (strcmp(r.code, "hrsa") == 0) {
                // Reading a node makes the header list clear the message view on
                // its own; let that 'mclr' arrive before the codes that follow.
                waitFor([&] { return lastCode(mp) == codeOf("mclr"); }, 1000);
                settle(100);
            }
        }
        // Editing codes from the Edit menu reach the message view too.
        action(w->host()->menuBar(), {"Edit", "ROT13"})->trigger();
        QVERIFY(waitFor([&] { return lastCode(mp) == codeOf("Tr13"); }, 2000));
        MainWindow::destroy();
    }

    void keysTheMessageTextLeavesMoveTheStorageSelection() {
        MainWindow *w = open();
        StorageList *list = w->view()->storagePane()->list();
        long long drafts = -1, outbox = -1;
        QVERIFY(StorageTree::instance().folderFixedNode(FIXED_DRAFTS, &drafts));
        QVERIFY(StorageTree::instance().folderFixedNode(FIXED_OUTBOX, &outbox));
        QVERIFY(list->selectNode(drafts));
        QWidget *text = w->view()->messagePane()->paneView()->widget();
        text->setFocus();
        QTest::keyClick(text, '{');
        QVERIFY(waitFor([&] { return list->current() && list->current()->node == outbox; }, 2000));
        QTest::keyClick(text, '}');
        QVERIFY(waitFor([&] { return list->current() && list->current()->node == drafts; }, 2000));
        // The header-list keys go out as their codes, once the message view
        // has answered the selection changes (its 'hclr' reaches the list too).
        Pane *hp = w->view()->headersPane();
        if (auto *m = dynamic_cast<MessagePane *>(w->view()->messagePane()))
            QVERIFY(waitFor([&] { return m->idle() && lastCode(hp) == codeOf("hclr"); }));
        settle(100);
        struct {
            char key;
            const char *code;
        } keys[] = {{'r', "hmtr"}, {'T', "hmtt"}, {'[', "hnpr"}, {']', "hnnx"}};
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
        QVERIFY(w->dialog(nullptr, countStop, &dlgLayout));
        QVERIFY(!w->dialog(nullptr, countStop, &dlgLayout));
        QVERIFY(!w->dialog([] { return false; }, countStop, &dlgLayout));
        Dialog *d = nullptr;
        QVERIFY(waitFor([&] { return (d = openDialog("Test Dialog")) != nullptr; }));
        qobject_cast<QLineEdit *>(d->editor(0))->setText("after");
        QVERIFY(d->accept());
        QVERIFY(waitFor([] { return stops == 1; }));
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
        w->postMessage(fourcc("mtst"));
        QVERIFY(waitFor([&] { return lastCode(w->view()->messagePane()) == fourcc("mtst"); }));
        QCOMPARE(stops, 2);
        MainWindow::destroy();
    }

    void helpDocumentsAreCheckedAndLaunched() {
        std::string dir = home->dir + "/help";
        std::filesystem::create_directories(dir);
        for (const char *f : {"getting_started", "installation", "introduction"})
            std::ofstream(dir + "/" + f + ".html") << "<html></html>";
        MainWindow::helpDirSet(dir.c_str());
        alerts().texts.clear();
        QVERIFY(!MainWindow::helpCheck("Vellomark News"));
        QCOMPARE(alerts().texts.size(), size_t(1));
        QVERIFY(alerts().seen("Couldn't open help file.  Vellomark News has not been installed properly, cannot "
                              "continue.\n\nFilename: " +
                              dir + "/index.html\n\nProblem: File not found"));

        MainWindow *w = open();
        alerts().texts.clear();
        w->postMessage(fourcc("aman"));
        QVERIFY(waitFor([] { return alerts().seen("Couldn't open help file.\n\nFilename: "); }));
        QVERIFY(!HelpWindow::current());

        std::ofstream(dir + "/index.html") << "<html></html>";
        QVERIFY(MainWindow::helpCheck("Vellomark News"));
        const char *codes[] = {"asta", "ains", "aint", "aman"};
        const char *files[] = {"getting_started", "installation", "introduction", "index"};
        for (int i = 0; i < 4; ++i) {
            w->postMessage(codeOf(codes[i]));
            std::string want = dir + "/" + files[i] + ".html";
            QVERIFY2(waitFor([&] { return HelpWindow::current() && HelpWindow::current()->document() == want; }),
                     want.c_str());
        }
        HelpWindow::current()->quit();
        QVERIFY(waitFor([] { return !HelpWindow::current(); }));
        MainWindow::destroy();

        // The shipped documents pass the check.
        MainWindow::helpDirSet(VM_HELP_DIR);
        QVERIFY(MainWindow::helpCheck("Vellomark News"));
        MainWindow::helpDirSet(nullptr);
    }

    void focusFlashesAndIsKept() {
        windowInputFocus = 1;
        MainWindow *w = open();
        QCOMPARE(w->view()->focus(), MainView::VIEW_STORAGE);
        QVERIFY(waitFor([&] { return !w->view()->focusFlashing(); }, 2000));
        w->view()->focusChange(MainView::VIEW_HEADERS);
        QVERIFY(w->view()->focusFlashing());
        QCOMPARE(windowInputFocus, 2u);
        int64_t t0 = Clock::tickCount();
        QVERIFY(waitFor([&] { return !w->view()->focusFlashing(); }, 2000));
        QVERIFY2(Clock::tickCount() - t0 >= 200000, "the flash lasts about a quarter second");
        // Clicking a pane moves the focus there.
        QTest::mouseClick(w->view()->messagePane()->paneView()->widget(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return w->view()->focus() == MainView::VIEW_MESSAGE; }, 2000));
        QCOMPARE(windowInputFocus, 3u);
        MainWindow::destroy();
    }

    void splittersMoveAndKeepTheMessageViewUsable() {
        windowFrame = {0, 0, 799, 599};
        MainWindow *w = open();
        MainView *v = w->view();
        QWidget *vw = v->widget();
        int sv = int(v->splitVert()), sh = int(v->splitHorz());
        QTest::mousePress(vw, Qt::LeftButton, {}, QPoint(sv, 200));
        QTest::mouseMove(vw, QPoint(sv + 60, 200));
        QTest::mouseRelease(vw, Qt::LeftButton, {}, QPoint(sv + 60, 200));
        QCOMPARE(int(windowSplitterV), sv + 60);
        QCOMPARE(int(v->rectStorage().right), sv + 60 - 3);
        int x = int(v->splitVert()) + 100;
        QTest::mousePress(vw, Qt::LeftButton, {}, QPoint(x, sh));
        QTest::mouseMove(vw, QPoint(x, 5000));
        QTest::mouseRelease(vw, Qt::LeftButton, {}, QPoint(x, 5000));
        Rect m = v->rectMessage();
        QVERIFY2(m.height() + 1 >= 40 && m.width() + 1 >= 40, "the message view keeps 40 units each way");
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
        QVERIFY(ColorBank::instance().get(&c, ColorBank::STORAGE_BACKGROUND));
        QCOMPARE(int(c.red), int(colorSettings[6].red));
        QVERIFY(!ColorBank::instance().get(&c, 18));
        RgbColor red = makeColor(200, 10, 10);
        QVERIFY(!ColorBank::instance().set(&red, 18));
        QVERIFY(!ColorBank::instance().restore());
        QVERIFY(!ColorBank::instance().cancel());
        RgbColor before = ColorBank::instance().get(ColorBank::VIEW_HIGHLIGHT);
        QVERIFY(ColorBank::instance().backup());
        QVERIFY(!ColorBank::instance().backup());
        QVERIFY(ColorBank::instance().set(&red, ColorBank::VIEW_HIGHLIGHT));
        QVERIFY(ColorBank::instance().get(ColorBank::VIEW_HIGHLIGHT) == red);
        QCOMPARE(int(colorSettings[8].red), 200);
        QVERIFY(ColorBank::instance().restore());
        QVERIFY(ColorBank::instance().get(ColorBank::VIEW_HIGHLIGHT) == before);
        QVERIFY(!ColorBank::instance().restore());
        QVERIFY(ColorBank::instance().backup());
        ColorBank::instance().stop();
        QVERIFY(!ColorBank::instance().started());
        QVERIFY(!ColorBank::instance().cancel());
        QVERIFY(ColorBank::instance().start());
        colorDesktop = true;
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
