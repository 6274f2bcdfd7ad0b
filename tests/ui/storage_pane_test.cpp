// The storage tree in the real main window, offscreen: row order and unread
// counts, account creation through its dialog, folders through the menus,
// context menus, command checks, dropped files, removal, and a screenshot.
// One window for the whole run: discovery of the user folders runs once per
// process.
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <fstream>

#include "base/thread.h"
#include "files/text_file.h"
#include "net/transfer_queue.h"
#include "storage/maintenance_thread.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/pane.h"
#include "ui/storage_pane.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {
// Filled in by initTestCase and read by the tests after it; -1 is the value the create calls
// return on failure. clang and altTest lie under alphaServer, physics under betaServer, sub2024
// under projects.
long long alphaServer = -1, betaServer = -1, clang = -1, altTest = -1, physics = -1;
long long projects = -1, archive = -1, sub2024 = -1;

// The empty line ends the header block. Callers pass a different msgid for each article, so no two
// stored articles share a Message-ID.
std::string article(const std::string &subject, const std::string &msgid) {
    return "From: Ann Example <ann@example.com>\nSubject: " + subject +
           "\nNewsgroups: comp.lang.c\nMessage-ID: " + msgid + "\nDate: Tue, 05 Mar 2024 10:00:00 +0000\n\nbody line\n";
}

// Stores an article the way a download does; false when that failed.
bool download(long long group, const std::string &subject, const std::string &msgid) {
    // The article goes through the temporary file: messageCreate opens it, the text is written and
    // the file closed, attrCreate puts the attributes on by path, and messageMove then files it
    // under the newsgroup. The attributes have to come before the move, because they are addressed
    // by the temporary path.
    TextFile t;
    if (!StorageTree::instance().messageCreate(&t)) return false;
    t.write(article(subject, msgid).c_str());
    t.close();
    const std::string temp = StoragePaths::pathMessageTemp();
    if (!MessageFile::attrCreate(temp.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 1, false, -1))
        return false;
    return StorageTree::instance().messageMove(group, false);
}

// A message file written straight into a folder.
std::string place(const std::string &dir, const char *name, const std::string &msgid) {
    // Neither messageCreate nor messageMove is used, so the caller picks both directory and file
    // name. An empty result means the file could not be created.
    std::string path = dir + "/" + name;
    TextFile t;
    if (MessageFile::fileCreate(&t, path.c_str(), 0) != DiskFile::OK) return "";
    t.write(article("placed", msgid).c_str());
    t.close();
    MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 1, true, -1);
    return path;
}

// The node is read anew at each call, so the path follows a rename. A node that cannot be read
// gives an empty string.
std::string pathOf(long long node) {
    StorageTree::Node n;
    return StorageTree::instance().nodeRead(&n, node) ? std::string(n.path) : std::string();
}

// Returns bare names, not paths. The length test has to come first: size() is unsigned, so size()
// - 4 would wrap around for a shorter name and substr would throw. "VM000007.vmf" has 12
// characters, so substr(8) gives ".vmf" and it is kept; whatever else lies in the directory is
// passed over.
std::vector<std::string> messageFiles(const std::string &dir) {
    std::vector<std::string> r;
    for (const std::string &e : entries(dir))
        if (e.size() > 4 && e.substr(e.size() - 4) == ".vmf") r.push_back(e);
    return r;
}

// A name that matches no command ends the whole run through qFatal, so a misspelt code cannot pass
// as a command that did nothing.
uint32_t codeOf(const char *name) {
    Command c = commandNamed(name);
    if (c == Command::None) qFatal("no command named %s", name);
    return uint32_t(c);
}
} // namespace

// The slots run in the order they are declared, and they build on each other: the account "Gamma"
// made by one test is refused as a duplicate, renamed and renamed back by the next two, and
// messages moved by one test are gone for later ones. Moving a test, or running one alone, can
// break its assumptions.
class StorageTest : public QObject {
    Q_OBJECT
    Home *home = nullptr;
    // Not owned here: MainWindow::create makes it in initTestCase and MainWindow::destroy takes it
    // down in cleanupTestCase.
    MainWindow *w = nullptr;

    StorageList *list() { return StoragePane::current()->list(); }
    QMenuBar *bar() { return w->host()->menuBar(); }
    // The path is the menu titles down to the entry, such as "File", "Folder", "Create ...".
    // QVERIFY returns from this helper only, so a path that is not found marks the test as failed
    // while the caller runs on.
    void trigger(const std::vector<std::string> &path) {
        QAction *a = action(bar(), path);
        QVERIFY(a);
        a->trigger();
    }
    // Runs a code through the window and waits until it was handled.
    void run(const char *code) {
        w->postMessage(codeOf(code));
        // postMessage only queues the code, so nothing may be checked straight after it. The wait
        // gives up after 2 seconds without failing; tests that look for a particular effect wait
        // for that effect as well.
        waitFor([&] { return w->pending() == 0; }, 2000);
        settle(30);
    }
    // Row pointers are used only while the window is locked, and the names are copied out, so the
    // result stays valid after the lock is gone. Rows below level 0, such as "2024" under
    // "Projects", are left out.
    std::vector<std::string> topLevel() {
        std::vector<std::string> r;
        WindowLock lock(w);
        for (int32_t i = 0; i < list()->fullCount(); ++i)
            if (list()->row(i)->outlineLevel() == 0) r.push_back(list()->row(i)->name);
        return r;
    }
    // The list hands the menu over to the caller, and the unique_ptr deletes it on return. No menu
    // gives an empty list. Separators come out as "-", so a comparison checks the grouping of the
    // entries as well as their texts.
    std::vector<std::string> menuLabels() {
        std::unique_ptr<PopUpMenu> m(list()->menuCreate());
        std::vector<std::string> r;
        for (int32_t i = 0; m && i < m->countItems(); ++i)
            r.push_back(m->itemAt(i)->isSeparator() ? "-" : m->itemAt(i)->label());
        return r;
    }
    // A missing row gives 0xFFFFFFFF instead of 0, so a wait for zero unread messages cannot
    // succeed merely because the row has vanished.
    uint32_t unreadOf(long long node) {
        WindowLock lock(w);
        StorageItem *r = list()->find(node);
        return r ? r->unread : 0xFFFFFFFFu;
    }

private slots:
    void initTestCase() {
        // Comes first because the store is created beneath this directory; later tests look for
        // its files under home->root().
        home = new Home;
        installAlerts();
        Thread::start();
        QVERIFY(StorageTree::instance().start());
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        // "Beta News" is created before "alpha.example", and "Projects" before "archive", so the
        // row order test cannot pass on creation order alone.
        Text::copy(s.name, "Beta News", sizeof s.name);
        QVERIFY((betaServer = StorageTree::instance().serverCreate(&s)) != -1);
        // Filled with the defaults again so that nothing of the first account is carried into the
        // second.
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "alpha.example", sizeof s.name);
        QVERIFY((alphaServer = StorageTree::instance().serverCreate(&s)) != -1);
        // The three newsgroups get three different download settings. The context menus, the
        // refusal of "DownloadGroup" and the double-click test depend on which one has which.
        QVERIFY((clang = StorageTree::instance().groupCreate(alphaServer, "comp.lang.c", DOWNLOAD_HEADERS)) != -1);
        QVERIFY((altTest = StorageTree::instance().groupCreate(alphaServer, "alt.test", DOWNLOAD_NONE)) != -1);
        QVERIFY((physics = StorageTree::instance().groupCreate(betaServer, "sci.physics", DOWNLOAD_BODIES)) != -1);
        QVERIFY((projects = StorageTree::instance().folderCreate("Projects", -1)) != -1);
        QVERIFY((archive = StorageTree::instance().folderCreate("archive", -1)) != -1);
        QVERIFY((sub2024 = StorageTree::instance().folderCreate("2024", projects)) != -1);
        for (int i = 0; i < 3; ++i)
            QVERIFY(download(clang, "question " + std::to_string(i), "<q" + std::to_string(i) + "@example.com>"));
        QVERIFY(download(physics, "gravity", "<g1@example.com>"));
        // As left by an earlier run (a download saves its newsgroup's node):
        // the user folders are found by discovery.
        for (long long g : {clang, physics}) {
            // Read, change one field, save: the rest of the node goes back as it was read.
            StorageTree::Node n;
            QVERIFY(StorageTree::instance().nodeRead(&n, g));
            n.group.indexLast = 3;
            QVERIFY(StorageTree::instance().nodeSave(&n));
        }
        // After the restart the tree has to find everything on disk, as in a later run of the
        // program. The node numbers taken above stay in use, so they must survive a stop and a
        // start.
        StorageTree::instance().stop();
        QVERIFY(StorageTree::instance().start());
        // Started ahead of the window, whose storage pane is painted in the bank's colours.
        QVERIFY(ColorBank::instance().start());
        w = MainWindow::create("Vellomark News");
        QVERIFY(w);
        w->show();
        QApplication::setActiveWindow(w->host());
        // While this is false the workers are held back, as the double-click test uses it, so it
        // is switched on before the wait for discovery.
        Thread::state(true);
        QVERIFY(waitFor([] { return StorageTree::instance().discovered(); }, 10000));
        settle(100);
    }

    void cleanupTestCase() {
        // Leaving keeps the expanded states in the nodes.
        {
            // The inner block releases the lock before destroy() runs, so that no lock outlives
            // the window it was taken on.
            WindowLock lock(w);
            if (StorageItem *r = list()->find(betaServer)) list()->collapse(r);
        }
        // Destroying the window is what saves the expanded state, so the node is read after it and
        // before the tree stops. betaServer is the one to ask, since the last test has removed
        // alphaServer by now. The workers are stopped before the store they use.
        MainWindow::destroy();
        StorageTree::Node n;
        QVERIFY(StorageTree::instance().nodeRead(&n, betaServer));
        QVERIFY2(!n.expanded, "a collapsed server is kept collapsed");
        Thread::state(false);
        Thread::stop();
        StorageTree::instance().stop();
        ColorBank::instance().stop();
        delete home;
    }

    void topLevelReadsFixedFoldersUserFoldersThenServers() {
        // The fixed folders keep their own order; user folders and servers are sorted by name
        // without regard to case. Sorted by byte value, "Projects" (P is 80) would come before
        // "archive" (a is 97), and "Beta News" before "alpha.example".
        std::vector<std::string> want = {"Outbox",   "Drafts",        "Sent Messages", "archive",
                                         "Projects", "alpha.example", "Beta News"};
        QVERIFY(waitFor([&] { return topLevel() == want; }));
        WindowLock lock(w);
        StorageItem *sub = list()->find(sub2024);
        QVERIFY(sub);
        QCOMPARE(list()->superitem(sub), static_cast<GroupListItem *>(list()->find(projects)));
        // Newsgroups by name under their server.
        std::vector<std::string> groups;
        for (GroupListItem *g : list()->itemsUnder(list()->find(alphaServer), true))
            groups.push_back(static_cast<StorageItem *>(g)->name);
        QCOMPARE(groups, std::vector<std::string>({"alt.test", "comp.lang.c"}));
    }

    void unreadCountsFollowMessagesMarkedRead() {
        // The server's row carries the sum of its newsgroups, here 3 for comp.lang.c plus 0 for
        // alt.test. The outcome is kept in a variable so that the node can be read for the failure
        // text before the check is made.
        bool three = waitFor([&] { return unreadOf(clang) == 3 && unreadOf(alphaServer) == 3; });
        StorageTree::Node g;
        StorageTree::instance().nodeRead(&g, clang);
        // On failure this shows the two rows and the stored node side by side, which tells a wrong
        // count in the store from a row that was not updated. 4294967295 means the row was not
        // found.
        QVERIFY2(three, (std::to_string(unreadOf(clang)) + " " + std::to_string(unreadOf(alphaServer)) + " node " +
                         std::to_string(g.unread))
                            .c_str());
        {
            // The count in brackets appears only above zero, so alt.test shows its bare name. The
            // block gives the lock back before the waits below, during which the rows must be able
            // to change.
            WindowLock lock(w);
            QCOMPARE(list()->find(alphaServer)->text(), std::string("alpha.example (3)"));
            QCOMPARE(list()->find(altTest)->text(), std::string("alt.test"));
        }
        std::vector<std::string> files = messageFiles(pathOf(clang));
        QCOMPARE(files.size(), size_t(3));
        // One file is marked first and the other two together, so the counts are seen at 3, 2 and
        // 0 and both rows must follow each step. The file is named without its folder; the node
        // number says where it lies.
        QVERIFY(MaintenanceThread::instance().fileOp(MaintenanceThread::opMarkRead, clang, files[0].c_str(), 1));
        QVERIFY(waitFor([&] { return unreadOf(clang) == 2 && unreadOf(alphaServer) == 2; }));
        QVERIFY(MaintenanceThread::instance().fileOp(MaintenanceThread::opMarkRead, clang, files[1].c_str(), 1));
        QVERIFY(MaintenanceThread::instance().fileOp(MaintenanceThread::opMarkRead, clang, files[2].c_str(), 1));
        QVERIFY(waitFor([&] { return unreadOf(clang) == 0 && unreadOf(alphaServer) == 0; }));
        WindowLock lock(w);
        QCOMPARE(list()->find(alphaServer)->text(), std::string("alpha.example"));
        QCOMPARE(list()->find(betaServer)->text(), std::string("Beta News (1)"));
    }

    void accountCreatedThroughItsDialogWritesTheServerFile() {
        // The recorded alerts and the prepared answers are shared by all tests. Without clearing
        // them, a text left by an earlier test could satisfy seen().
        alerts().texts.clear();
        alerts().answers.clear();
        trigger({"Account", "Create ..."});
        Dialog *d = nullptr;
        QVERIFY(waitFor([&] { return (d = openDialog("Server Account Settings")) != nullptr; }));
        // Fields are addressed by their position in the dialog: 1 is the account name, 2 the host,
        // 3 the port, 4 the security choice, 6 the connections, 7 the priority, 11 the mail
        // address, 13 the extra headers and 18 the password. A field inserted in the dialog shifts
        // these numbers, and an editor of another type comes back as null.
        auto edit = [&](int i) { return qobject_cast<QLineEdit *>(d->editor(i)); };
        QComboBox *security = qobject_cast<QComboBox *>(d->editor(4));
        QVERIFY(security);
        QCOMPARE(edit(1)->text(), QString("ISP News"));
        QCOMPARE(edit(18)->echoMode(), QLineEdit::Password);
        // A new account is encrypted on the TLS port; the port follows the choice
        // while it is still the other choice's default.
        QCOMPARE(security->currentText(), QString("TLS (port 563)"));
        QCOMPARE(edit(3)->text(), QString("563"));
        QCOMPARE(security->count(), 3);
        // The examples are hints in empty fields, not text to clear by hand.
        for (int i : {2, 10, 11, 12, 17}) {
            QVERIFY2(edit(i)->text().isEmpty(), qPrintable(edit(i)->text()));
            QVERIFY(!edit(i)->placeholderText().isEmpty());
        }
        QCOMPARE(edit(10)->placeholderText(), QString("Your Name Here"));
        security->setCurrentText("None");
        QCOMPARE(edit(3)->text(), QString("119"));
        security->setCurrentText("TLS (port 563)");
        QCOMPARE(edit(3)->text(), QString("563"));
        // 8563 is the default of neither choice, so it counts as typed by the user and the switch
        // to STARTTLS must leave it alone.
        edit(3)->setText("8563");
        security->setCurrentText("STARTTLS");
        QCOMPARE(edit(3)->text(), QString("8563"));
        // A host typed with its port fills both fields when it is left ...
        edit(2)->setText("127.0.0.1:21019");
        // setText does not emit editingFinished, so the signal is sent by hand to stand for
        // leaving the field.
        emit edit(2)->editingFinished();
        QCOMPARE(edit(2)->text(), QString("127.0.0.1"));
        QCOMPARE(edit(3)->text(), QString("21019"));
        // An IPv6 address has colons of its own, so the brackets show where it ends. Only the
        // colon after the closing bracket begins the port: "[::1]:1563" becomes host "::1" and
        // port 1563.
        edit(2)->setText("[::1]:1563");
        emit edit(2)->editingFinished();
        QCOMPARE(edit(2)->text(), QString("::1"));
        QCOMPARE(edit(3)->text(), QString("1563"));
        // ... and when Save comes first.
        edit(2)->setText("news.gamma.example:8119");
        // No editingFinished is sent for the host this time, so it still reads
        // "news.gamma.example:8119" and taking it apart is left to accept().
        edit(1)->setText("Gamma");
        edit(5)->setText("45 seconds");
        edit(10)->setText("Ann Example");
        edit(11)->setText("ann@example.com");
        edit(12)->setText("Example Org");
        qobject_cast<QCheckBox *>(d->editor(16))->setChecked(true);
        edit(17)->setText("ann");
        edit(18)->setText("s3cret pass");
        // Bad input is refused with a line naming the field.
        edit(11)->setText("not an address");
        QVERIFY(!d->accept());
        QVERIFY(!d->errorText().empty());
        edit(11)->setText("ann@example.com");
        // One more than 65535, the highest port number. It is refused even though the host field
        // carries a port of its own.
        edit(3)->setText("65536");
        QVERIFY(!d->accept());
        QVERIFY(QString::fromStdString(d->errorText()).contains("Port"));
        // A valid port again, but not the one that is saved: the file is expected to hold 8119,
        // the number typed with the host.
        edit(3)->setText("119");
        // Extra header lines: as the file keeps them, each a line a user may set.
        for (const char *bad : {"X-Face-Note: hi\\nPath: a!b", "no colon"}) {
            // In the field, "\\n" is a backslash and an n, the way the file keeps a line break,
            // and not a real one. The first value has a good line followed by a Path line, which
            // shows that each line is checked and not just the first.
            edit(13)->setText(bad);
            QVERIFY2(!d->accept(), bad);
            QVERIFY(QString::fromStdString(d->errorText()).contains("Extra Headers"));
        }
        edit(13)->setText("X-Face-Note: hi; there\\nX-Other: there");
        // Connections 1 to 50, four unless changed.
        QCOMPARE(edit(6)->text(), QString("4"));
        // One above the upper limit, so the limit itself is what is tested.
        edit(6)->setText("51");
        QVERIFY(!d->accept());
        QVERIFY(QString::fromStdString(d->errorText()).contains("Connections"));
        edit(6)->setText("8");
        edit(7)->setText("1");
        QVERIFY(d->accept());

        std::string file = home->root() + "/news/Servers/Gamma/Server.ini";
        // accept() returning true only means the input was taken; the server's directory and file
        // appear later, so they are waited for.
        QVERIFY(waitFor([&] { return exists(file); }));
        // The file keeps the password as plain text, as the search for it below shows, so nobody
        // but the owner may read or write it.
        QCOMPARE(modeOf(file), 0600u);
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The space after each value is part of the search: "Port = 8119 " does not match a longer
        // number such as 81190, nor "Connections = 8 " an 80.
        QVERIFY(text.find("Hostname = news.gamma.example ") != std::string::npos);
        QVERIFY(text.find("Port = 8119 ") != std::string::npos);
        QVERIFY(text.find("Security = STARTTLS ") != std::string::npos);
        QVERIFY(text.find("Connections = 8 ") != std::string::npos);
        QVERIFY(text.find("Priority = 1 ") != std::string::npos);
        QVERIFY(text.find("s3cret pass") != std::string::npos);
        // A ';' would start a comment: the value stands in quotes.
        QVERIFY(text.find("ExtraHeaders = \"X-Face-Note: hi; there\\nX-Other: there\"") != std::string::npos);
        // The new row is selected and the newsgroup-list question follows at once.
        QVERIFY(waitFor([] {
            return alerts().seen("Download a list of all newsgroups from server 'Gamma'?\n\nIt is recommended");
        }));
        WindowLock lock(w);
        QVERIFY(list()->currentServer() && std::string(list()->currentServer()->name) == "Gamma");
        QVERIFY(list()->current() == list()->currentServer());
    }

    void aDuplicateAccountNameIsRefused() {
        alerts().texts.clear();
        trigger({"Account", "Create ..."});
        Dialog *d = nullptr;
        QVERIFY(waitFor([&] { return (d = openDialog("Server Account Settings")) != nullptr; }));
        qobject_cast<QLineEdit *>(d->editor(1))->setText("Gamma");
        qobject_cast<QLineEdit *>(d->editor(2))->setText("news.other.example");
        qobject_cast<QLineEdit *>(d->editor(10))->setText("Ann Example");
        qobject_cast<QLineEdit *>(d->editor(11))->setText("ann@example.com");
        // All the other fields hold acceptable input, so the name is the one reason left to
        // refuse. This refusal arrives as an alert, not as a line in the dialog.
        QVERIFY(!d->accept());
        QVERIFY(alerts().seen("There is already a server named 'Gamma'."));
        d->cancel();
        // The refused dialog stayed open. The next test looks for a dialog with the same title and
        // must not pick up this one.
        QVERIFY(waitFor([&] { return !w->dialogOpen(); }));
    }

    void accountPropertiesAndRenameUpdateItsRowAndFile() {
        // The number is read from the directory before the rename and compared afterwards: the
        // path changes, the node's identity does not.
        long long gamma = StorageTree::nodeNumber((home->root() + "/news/Servers/Gamma").c_str());
        QVERIFY(list()->selectNode(gamma));
        trigger({"Account", "Properties ..."});
        Dialog *d = nullptr;
        QVERIFY(waitFor([&] { return (d = openDialog("Server Account Settings")) != nullptr; }));
        auto edit = [&](int i) { return qobject_cast<QLineEdit *>(d->editor(i)); };
        QCOMPARE(edit(2)->text(), QString("news.gamma.example"));
        QCOMPARE(edit(3)->text(), QString("8119"));
        QCOMPARE(qobject_cast<QComboBox *>(d->editor(4))->currentText(), QString("STARTTLS"));
        QCOMPARE(edit(5)->text(), QString("45 seconds"));
        QCOMPARE(edit(18)->echoMode(), QLineEdit::Password);
        edit(1)->setText("Aardvark");
        edit(2)->setText("news2.gamma.example");
        QVERIFY(d->accept());
        std::string dir = home->root() + "/news/Servers/Aardvark";
        QVERIFY(waitFor([&] { return exists(dir + "/Server.ini"); }));
        QCOMPARE(StorageTree::nodeNumber(dir.c_str()), gamma);
        std::ifstream in(dir + "/Server.ini");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        QVERIFY(text.find("news2.gamma.example") != std::string::npos);
        QVERIFY(waitFor([&] {
            std::vector<std::string> t = topLevel();
            // "Aardvark" sorts first among the servers: three fixed folders (0 to 2), archive (3)
            // and Projects (4) stand before it, which makes its index 5. The size is tested first
            // because the list may be shorter while rows are being moved.
            return t.size() > 5 && t[5] == "Aardvark";
        }));

        trigger({"Account", "Rename ..."});
        QVERIFY(waitFor([&] { return (d = openDialog("Edit Server Name")) != nullptr; }));
        QCOMPARE(qobject_cast<QLineEdit *>(d->editor(0))->text(), QString("Aardvark"));
        alerts().texts.clear();
        // A refused name leaves the dialog open, so the same pointer takes the second try.
        qobject_cast<QLineEdit *>(d->editor(0))->setText("Beta News");
        QVERIFY(!d->accept());
        QVERIFY(alerts().seen("There is already a server named 'Beta News'."));
        qobject_cast<QLineEdit *>(d->editor(0))->setText("Gamma");
        QVERIFY(d->accept());
        QVERIFY(waitFor([&] { return exists(home->root() + "/news/Servers/Gamma/Server.ini"); }));
        // "Gamma" sorts after "Beta News", so the row has to move from the first server to the
        // last. The name is also put back for the rest of the run.
        QVERIFY(waitFor([&] { return topLevel().back() == "Gamma"; }));
    }

    void folderCreatedRenamedAndRemovedThroughTheMenus() {
        alerts().texts.clear();
        long long outbox = -1;
        QVERIFY(StorageTree::instance().folderFixedNode(FIXED_OUTBOX, &outbox));
        QVERIFY(list()->selectNode(outbox)); // a fixed folder is no parent
        trigger({"File", "Folder", "Create ..."});
        Dialog *d = nullptr;
        QVERIFY(waitFor([&] { return (d = openDialog("New Folder Name")) != nullptr; }));
        QLineEdit *name = qobject_cast<QLineEdit *>(d->editor(0));
        QCOMPARE(name->text(), QString(""));
        name->setText("archive");
        QVERIFY(!d->accept());
        QVERIFY(alerts().seen("There is already a folder named 'archive'."));
        name->setText("Letters");
        QVERIFY(d->accept());
        std::string dir = home->root() + "/saved/Letters";
        QVERIFY(waitFor([&] { return exists(dir); }));
        // The node number stays with the folder through the rename, so it finds the row whatever
        // the folder is called at the time.
        long long letters = StorageTree::nodeNumber(dir.c_str());
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            StorageItem *r = list()->find(letters);
            // Level 0 shows that the selected Outbox was not taken as the parent.
            return r && r->outlineLevel() == 0;
        }));
        QCOMPARE(topLevel()[4], std::string("Letters"));

        QVERIFY(list()->selectNode(letters));
        trigger({"File", "Folder", "Rename ..."});
        QVERIFY(waitFor([&] { return (d = openDialog("Edit Folder Name")) != nullptr; }));
        name = qobject_cast<QLineEdit *>(d->editor(0));
        QCOMPARE(name->text(), QString("Letters"));
        name->setText("Correspondence");
        QVERIFY(d->accept());
        std::string renamed = home->root() + "/saved/Correspondence";
        QVERIFY(waitFor([&] { return exists(renamed) && !exists(dir); }));
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            StorageItem *r = list()->find(letters);
            return r && std::string(r->name) == "Correspondence";
        }));
        // The index stays 4 under both names: "Letters" and "Correspondence" each sort between
        // "archive" (3) and "Projects" (5).
        QCOMPARE(topLevel()[4], std::string("Correspondence"));

        // Cancelling the confirmation keeps the folder; the second button removes it.
        alerts().answers = {false};
        trigger({"File", "Folder", "Remove ..."});
        QVERIFY(waitFor([] { return alerts().seen("Are you sure you want to remove folder 'Correspondence'?"); }));
        // That nothing happens cannot be waited for, so a removal made in spite of the cancelled
        // question gets a moment to show itself.
        settle(50);
        QVERIFY(exists(renamed));
        alerts().answers = {true};
        trigger({"File", "Folder", "Remove ..."});
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            // The first question's text is still recorded, so the second removal is judged by its
            // effects: the row goes, then the directory.
            return list()->find(letters) == nullptr;
        }));
        QVERIFY(waitFor([&] { return !exists(renamed); }));
        WindowLock lock(w);
        QVERIFY(list()->current() == nullptr && list()->currentFolder() == nullptr);
    }

    void subFolderGoesUnderTheCurrentUserFolder() {
        QVERIFY(list()->selectNode(projects));
        run("FolderCreate");
        Dialog *d = nullptr;
        QVERIFY(waitFor([&] { return (d = openDialog("New Folder Name")) != nullptr; }));
        qobject_cast<QLineEdit *>(d->editor(0))->setText("2024");
        alerts().texts.clear();
        // "2024" is already there as sub2024. The alert names the parent, unlike the one for two
        // folders at the top level.
        QVERIFY(!d->accept());
        QVERIFY(alerts().seen("There is already a folder underneath 'Projects' named '2024'."));
        qobject_cast<QLineEdit *>(d->editor(0))->setText("Drafts of ideas");
        QVERIFY(d->accept());
        std::string dir = pathOf(projects) + "/Drafts of ideas";
        QVERIFY(waitFor([&] { return exists(dir); }));
        long long node = StorageTree::nodeNumber(dir.c_str());
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            StorageItem *r = list()->find(node);
            return r && list()->superitem(r) == list()->find(projects);
        }));
    }

    void refusedCommandsShowTheirAlerts() {
        struct {
            // -1 stands for the Outbox, whose node number is not known until folderFixedNode is
            // asked below. It cannot be mistaken for a real node.
            long long select;
            const char *code;
            const char *alert;
        } rows[] = {
            {-1, "FolderRename",
             "Folder 'Outbox' is required for proper operation of the program and cannot be renamed."},
            {-1, "FolderRemove",
             "Folder 'Outbox' is required for proper operation of the program and cannot be removed."},
            {-1, "DownloadServer", "No server is currently selected.  To select a server, click on its icon."},
            {-1, "CatchupGroup", "No newsgroup is currently selected.  To select a newsgroup, click on its icon."},
            {altTest, "DownloadGroup",
             "Newsgroup 'alt.test' is not configured for downloading.  Right-click on it and select "
             "'Download Headers' or 'Download Headers and Bodies'."},
            {altTest, "FolderRename", "Newsgroups cannot be renamed."},
            {-1, "MessageEdit",
             "Select the Outbox or Drafts folder, click on the message you want to edit, then try this "
             "operation again."},
            {clang, "MessageReply",
             "Select a newsgroup, click on the message you want to reply to, then try this operation "
             "again."},
        };
        long long outbox = -1;
        QVERIFY(StorageTree::instance().folderFixedNode(FIXED_OUTBOX, &outbox));
        for (auto &r : rows) {
            QVERIFY(list()->selectNode(r.select == -1 ? outbox : r.select));
            alerts().texts.clear();
            run(r.code);
            QVERIFY2(waitFor([&] { return alerts().seen(r.alert); }, 2000), r.code);
            // Exactly one alert: a refused command must stop there and not go on to raise a second
            // message.
            QCOMPARE(alerts().texts.size(), size_t(1));
        }
    }

    void contextMenusFitTheRow() {
        Pane *headersPane = w->view()->headersPane();
        // Every change of selection tells the header list.
        run("Threaded");
        QCOMPARE(lastCode(headersPane), codeOf("Threaded"));
        // The header list answers its read request by taking up the node.
        QVERIFY(list()->selectNode(archive));
        auto *headerList = dynamic_cast<HeaderListPane *>(headersPane);
        QVERIFY(headerList);
        // The header list takes up the node some time after the selection, so it is waited for
        // before the next row is selected.
        QVERIFY(waitFor([&] { return headerList->node() == archive; }));
        QVERIFY(list()->selectNode(physics));
        QCOMPARE(menuLabels(),
                 std::vector<std::string>({"Download 'sci.physics'", "Get older headers", "-", "Catch-up", "-",
                                           "Character set", "Extra headers ...", "-", "Mark all read", "Delete all",
                                           "-", "Unsubscribe from newsgroup", "-", "No download", "Download Headers",
                                           "Download Headers and Bodies"}));
        {
            // The marked entry reflects the setting sci.physics was created with in initTestCase,
            // DOWNLOAD_BODIES.
            std::unique_ptr<PopUpMenu> m(list()->menuCreate());
            QVERIFY(m->findItem(uint32_t(Command::GroupBodies))->isMarked());
            QVERIFY(!m->findItem(uint32_t(Command::GroupHeaders))->isMarked());
        }
        QVERIFY(list()->selectNode(clang));
        // Marking messages makes sense where only headers are fetched, so comp.lang.c offers the
        // entry and sci.physics, which fetches bodies, does not. alt.test has downloading switched
        // off and loses the download entries at the top, so its menu begins with "Catch-up".
        QCOMPARE(menuLabels()[1], std::string("Download marked messages"));
        QVERIFY(list()->selectNode(altTest));
        QCOMPARE(menuLabels()[0], std::string("Catch-up"));
        long long sent = -1;
        QVERIFY(StorageTree::instance().folderFixedNode(FIXED_SENT, &sent));
        QVERIFY(list()->selectNode(sent));
        // A fixed folder offers no create, rename or remove, in line with the alerts that refuse
        // those commands for the Outbox.
        QCOMPARE(menuLabels(), std::vector<std::string>({"Mark all read", "Delete all"}));
        QVERIFY(list()->selectNode(betaServer));
        QCOMPARE(menuLabels(),
                 std::vector<std::string>({"Download 'Beta News'", "Download marked messages", "-", "Catch-up", "-",
                                           "Properties", "Select Newsgroups", "-", "Rename server", "Remove server"}));
        QVERIFY(list()->selectNode(archive));
        QCOMPARE(menuLabels(), std::vector<std::string>({"Create folder here", "-", "Mark all read", "Delete all", "-",
                                                         "Rename folder", "Remove folder"}));
    }

    void downloadSettingOfANewsgroupChangesItsRowAndNode() {
        QVERIFY(list()->selectNode(altTest));
        run("GroupBodies");
        StorageTree::Node n;
        QVERIFY(StorageTree::instance().nodeRead(&n, altTest));
        QCOMPARE(int(n.group.download), int(DOWNLOAD_BODIES));
        {
            WindowLock lock(w);
            QCOMPARE(list()->find(altTest)->icon(), Icons::iconNewsgroupHeadersBodies);
        }
        // Sets the newsgroup back to what initTestCase gave it.
        run("GroupNoDownload");
        QVERIFY(StorageTree::instance().nodeRead(&n, altTest));
        QCOMPARE(int(n.group.download), int(DOWNLOAD_NONE));
    }

    void newsgroupCharacterSetThroughItsDialog() {
        StorageTree::Node n;
        QVERIFY(StorageTree::instance().nodeRead(&n, physics));
        // Kept from the node because the dialog has to open on the newsgroup's present character
        // set, whatever the default is.
        Charset::Id before = n.group.charset;
        QVERIFY(list()->selectNode(physics));
        run("GroupCharset");
        Dialog *d = nullptr;
        QVERIFY(waitFor([&] { return (d = openDialog("Newsgroup Character Set")) != nullptr; }));
        auto *box = qobject_cast<QComboBox *>(d->editor(0));
        QVERIFY(box && box->count() > 2);
        QCOMPARE(box->currentText().toStdString(), std::string(Charset::name(before)));
        box->setCurrentText("UTF-8");
        QVERIFY(d->accept());
        QVERIFY(
            waitFor([&] { return StorageTree::instance().nodeRead(&n, physics) && n.group.charset == Charset::UTF8; }));
        QVERIFY(!w->dialogOpen());
    }

    void droppedFilesAreCopiedOrMovedOnTheirWorker() {
        long long outbox = -1, sentNode = -1;
        QVERIFY(StorageTree::instance().folderFixedNode(FIXED_OUTBOX, &outbox));
        QVERIFY(StorageTree::instance().folderFixedNode(FIXED_SENT, &sentNode));
        std::string fromOutbox = place(pathOf(outbox), "VM000007.vmf", "<o1@example.com>");
        std::string fromGroup = pathOf(clang) + "/" + messageFiles(pathOf(clang))[0];
        QVERIFY(!fromOutbox.empty());
        std::string target = pathOf(archive);
        // Calls dragDrop directly, without mouse events. The message lives only for the length of
        // the call, so dragDrop must have taken what it needs from it by the time it returns. The
        // lock ends with the call too, before the waits that follow.
        auto dropOn = [&](long long node, const std::string &file) {
            Message m(fourcc("DATA"));
            m.addString("refs", file);
            m.addInt("buttons", BUTTON_PRIMARY);
            WindowLock lock(w);
            StoragePane::current()->dragDrop(&m, list()->find(node));
        };
        // From the Outbox: moved.
        dropOn(archive, fromOutbox);
        QVERIFY(waitFor([&] { return !StoragePane::current()->refPending() && messageFiles(target).size() == 1; }));
        QVERIFY(!exists(fromOutbox));
        // From a newsgroup: copied.
        dropOn(archive, fromGroup);
        QVERIFY(waitFor([&] { return !StoragePane::current()->refPending() && messageFiles(target).size() == 2; }));
        QVERIFY(exists(fromGroup));
        // Onto the folder it lies in, onto Sent Messages, onto a server: nothing.
        std::string inArchive = target + "/" + messageFiles(target)[0];
        dropOn(archive, inArchive);
        dropOn(sentNode, fromGroup);
        dropOn(betaServer, fromGroup);
        // Tested at once, since a drop that had been accepted would be pending by now. The counts
        // after the pause then show that no file was moved or copied either.
        QVERIFY(!StoragePane::current()->refPending());
        settle(100);
        QCOMPARE(messageFiles(target).size(), size_t(2));
        QVERIFY(messageFiles(pathOf(sentNode)).empty());

        // Dragged from a file manager over the tree: the row under the pointer
        // is the target, and is highlighted on the way.
        QWidget *vp = list()->scrollArea()->viewport();
        QPoint at;
        {
            WindowLock lock(w);
            Rect f = list()->itemFrame(list()->find(projects));
            // The row's frame is in the coordinates of the whole list, so the scroll offset is
            // taken off to get a point in the viewport. 30 to the right and 4 down lies inside the
            // row.
            at = QPoint(int(f.left + 30), int(f.top + 4 - list()->scrollOffset()));
        }
        // The drag events only point to this object and do not own it. Both drags share it, so it
        // is deleted after the last of them.
        auto *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(fromGroup))});
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
        {
            WindowLock lock(w);
            QVERIFY(list()->dropTarget() == list()->find(projects));
        }
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &drop);
        // Files from a newsgroup are copied with the primary button, so the source must still be
        // there.
        QVERIFY(waitFor([&] { return messageFiles(pathOf(projects)).size() == 1; }));
        QVERIFY(exists(fromGroup));
        {
            WindowLock lock(w);
            QVERIFY(list()->dropTarget() == nullptr);
        }

        // With the secondary button a menu asks; "Move here" moves even from a newsgroup.
        QStringList offered;
        // Set up before the drop is sent, because the menu is open while the drop is still being
        // handled. The first Down reaches "Copy here", the second "Move here", and Return takes
        // it. If no menu is open when the timer fires, offered stays empty and the comparison
        // below fails.
        QTimer::singleShot(100, [&] {
            if (QMenu *m = PopUpMenu::openMenu()) {
                for (QAction *a : m->actions()) offered << plain(a->text());
                QTest::keyClick(m, Qt::Key_Down);
                QTest::keyClick(m, Qt::Key_Down);
                QTest::keyClick(m, Qt::Key_Return);
            }
        });
        QDragEnterEvent enter2(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &enter2);
        QDropEvent right(QPointF(at), Qt::CopyAction | Qt::MoveAction, mime, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &right);
        // The folder already holds the copy from the first drag, so the moved file makes two.
        QVERIFY(waitFor([&] { return messageFiles(pathOf(projects)).size() == 2; }));
        QVERIFY(waitFor([&] { return !exists(fromGroup); }));
        // The empty string is the separator, whose action has no text.
        QCOMPARE(offered, QStringList({"Copy here", "Move here", "", "Cancel"}));
        delete mime;
    }

    void uploadForAllServersWithNothingWaiting() {
        alerts().texts.clear();
        run("UploadAll");
        // The Outbox is empty at this point because the drop test moved its one message to the
        // archive folder.
        QVERIFY(waitFor([] { return alerts().seen("No Outbox messages are ready to be sent."); }, 2000));
    }

    void screenshotOfThePopulatedWindow() {
        windowSplitterV = 230;
        windowSplitterH = 200;
        w->resizeTo(900, 600);
        {
            WindowLock lock(w);
            for (long long n : {projects, alphaServer, betaServer})
                if (StorageItem *r = list()->find(n)) list()->expand(r);
        }
        // A newsgroup with older articles left on the server says so in its row.
        StorageTree::Node n;
        QVERIFY(StorageTree::instance().nodeRead(&n, physics));
        n.group.older = 12345;
        QVERIFY(StorageTree::instance().nodeSave(&n));
        // nodeSave stores the node but the row keeps its own copy of the value, so the change is
        // announced and the wait watches the row, not the node.
        StorageTree::instance().nodeChanged(physics);
        QVERIFY(waitFor([&] { return list()->find(physics) && list()->find(physics)->older == 12345; }));
        QCOMPARE(list()->find(physics)->olderText(), std::string("12,345 older"));
        QVERIFY(list()->selectNode(physics));
        w->view()->status("3 messages, 1 unread");
        QApplication::setActiveWindow(w->host());
        settle(200);
        QImage shot = w->host()->grab().toImage();
        QVERIFY(!shot.isNull());
        QString path = QString(VM_BUILD_DIR) + "/ui_mainwindow.png";
        QVERIFY(shot.save(path));
        // The storage pane shows the bank's background colour.
        Rect s = w->view()->rectStorage();
        // The rectangle is in the view's coordinates while the picture is of the whole window, so
        // the point is mapped from one to the other. Four pixels in from the bottom right corner
        // lies below the rows, on bare background.
        QPoint inside = w->view()->widget()->mapTo(w->host(), QPoint(int(s.right) - 4, int(s.bottom) - 4));
        RgbColor back = ColorBank::instance().get(ColorBank::STORAGE_BACKGROUND);
        QCOMPARE(shot.pixelColor(inside), QColor(back.red, back.green, back.blue));
    }

    void doubleClickingAServerQueuesItsNewsgroups() {
        // The transfer worker stays paused, so the requests stay queued.
        Thread::state(false);
        // The queue runs for this test only and is stopped again at its end.
        QVERIFY(TransferQueue::instance().start());
        QVERIFY(list()->selectNode(betaServer));
        {
            WindowLock lock(w);
            Rect f = list()->itemFrame(list()->find(betaServer));
            QTest::mouseDClick(list()->scrollArea()->viewport(), Qt::LeftButton, {},
                               QPoint(int(f.left + 30), int(f.top + 5)));
        }
        QVERIFY(waitFor([] { return TransferQueue::instance().userCount() >= 1; }, 3000));
        TransferRequest r;
        QVERIFY(TransferQueue::instance().userGet(&r, 0));
        QCOMPARE((long long)r.server, betaServer);
        // sci.physics is the one newsgroup under this server, so the request at the head of the
        // queue must be for it.
        QCOMPARE((long long)r.newsgroup, physics);

        // Outbox messages for one server: the first upload for all servers
        // queues it, the second only says so.
        long long outbox = -1;
        QVERIFY(StorageTree::instance().folderFixedNode(FIXED_OUTBOX, &outbox));
        std::string path = pathOf(outbox) + "/VM000011.vmf";
        {
            TextFile t;
            QCOMPARE(int(MessageFile::fileCreate(&t, path.c_str(), 0)), int(DiskFile::OK));
            t.write(article("to post", "<p1@example.com>").c_str());
            t.close();
            // The last argument ties the message to one server, where the other messages in these
            // tests pass -1. That is why serverUploadCount finds it for betaServer.
            QVERIFY(MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 1, true,
                                            betaServer));
        }
        QCOMPARE(StorageTree::instance().serverUploadCount(betaServer), 1ul);
        // The later checks are relative to this count, as the double-click may have queued more
        // than one request.
        unsigned long before = TransferQueue::instance().userCount();
        alerts().texts.clear();
        run("UploadAll");
        QCOMPARE(TransferQueue::instance().userCount(), before + 1);
        // Names the request that was added: an upload for betaServer, with -1 because it belongs
        // to no newsgroup.
        QVERIFY(TransferQueue::instance().requestDupeCheck(ACTION_UPLOAD, betaServer, -1, nullptr));
        QVERIFY(alerts().texts.empty());
        run("UploadAll");
        QVERIFY(waitFor(
            [] { return alerts().seen("Upload actions for all Outbox messages are already in the request queue."); },
            2000));
        QCOMPARE(TransferQueue::instance().userCount(), before + 1);
        QVERIFY(list()->selectNode(betaServer));
        alerts().texts.clear();
        run("UploadServer");
        QVERIFY(waitFor([] { return alerts().seen("That action is already in the request queue."); }, 2000));
        // The queue is stopped before the workers may run again, so the requests left in it are
        // not carried out.
        TransferQueue::instance().stop();
        Thread::state(true);
    }

    void removingAServerTakesItsNewsgroupsAndTheSelection() {
        // A newsgroup is selected, not the server itself: the command has to act on the server the
        // newsgroup belongs to, "alpha.example".
        QVERIFY(list()->selectNode(altTest));
        alerts().texts.clear();
        alerts().answers = {true};
        run("AccountRemove");
        QVERIFY(waitFor([] { return alerts().seen("Are you sure you want to remove server 'alpha.example'?"); }));
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return !list()->find(alphaServer) && !list()->find(clang) && !list()->find(altTest);
        }));
        WindowLock lock(w);
        // All three must be empty, since the selected row was deleted along with its server and
        // nothing may go on pointing to it. The other server has to stay.
        QVERIFY(list()->current() == nullptr && list()->currentServer() == nullptr &&
                list()->currentGroup() == nullptr);
        QVERIFY(list()->find(betaServer));
    }
};

// Expands to a main() that creates the QApplication before the test object, as widgets need one,
// and then runs the slots.
QTEST_MAIN(StorageTest)
#include "storage_pane_test.moc"
