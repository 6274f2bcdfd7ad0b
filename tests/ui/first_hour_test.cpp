// What a new user meets in the first hour, offscreen: the help window with its
// links and history, the Preferences window writing the settings file, and the
// folder and message that come back after a restart.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/thread.h"
#include "files/paths.h"
#include "files/text_file.h"
#include "settings/ini_file.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/header_list_pane.h"
#include "ui/help_window.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/preferences_window.h"
#include "ui/storage_pane.h"
#include "ui_fixture.h"

using namespace uitest;

// The editor of the Preferences row labelled `label`.
QWidget *editorFor(Dialog *d, const char *label) {
    // An item's place in this END-terminated array is also the index editor() takes, so rows
    // without a label still count. The first match wins, and an unknown label gives nullptr, which
    // the callers' qobject_cast passes on as null.
    const Dialog::Item *items = d->GetLayout()->items;
    for (int i = 0; items[i].kind != Dialog::END; ++i)
        if (items[i].label && strcmp(items[i].label, label) == 0) return d->editor(i);
    return nullptr;
}

// Reads the whole file as it stands. A file that can't be opened gives an empty string, so this
// can be polled before the file exists, as the mail test does with its marker.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Stores an article the way a download does.
bool store(long long node, int i) {
    std::string s = "From: Writer <w@example.com>\nSubject: Article " + std::to_string(i) +
                    "\nNewsgroups: comp.lang.c\nMessage-ID: <r" + std::to_string(i) +
                    "@example.com>\nDate: Tue, 05 Mar 2024 08:0" + std::to_string(i) + ":00 +0000\n\nBody " +
                    std::to_string(i) + ".\n";
    // The order matters: the text is written and closed first, then the attributes are set by path
    // on the temporary message, and last the message is moved under the node. Any step that fails
    // makes the result false.
    TextFile t;
    if (!StorageTree::instance().messageCreate(&t)) return false;
    t.write(s.c_str());
    t.close();
    const std::string temp = StoragePaths::pathMessageTemp();
    if (!MessageFile::attrCreate(temp.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 1, false, -1))
        return false;
    return StorageTree::instance().messageMove(node, false);
}

// Qt Test runs the private slots in the order they are declared, with initTestCase before them and
// cleanupTestCase after them. The tests share one home, one storage tree and the global settings,
// so each one ends by destroying its window, and a test that changes settings puts the defaults
// back.
class FirstHourTest : public QObject {
    Q_OBJECT
    Home *home = nullptr;

    // Creates the window, shows it and makes it active, then lets it settle so that a test starts
    // with it on screen. The caller doesn't delete the result; MainWindow::destroy() ends its
    // life.
    MainWindow *open() {
        MainWindow *w = MainWindow::create("Vellomark News");
        w->show();
        QApplication::setActiveWindow(w->host());
        settle(50);
        return w;
    }

private slots:
    void initTestCase() {
        // The home comes first because the storage tree started below is to live in it.
        home = new Home;
        installAlerts();
        Thread::start();
        QVERIFY(StorageTree::instance().start());
        ColorBank::instance().start();
        Thread::state(true);
        MainWindow::helpDirSet(VM_HELP_DIR);
    }

    void cleanupTestCase() {
        // Each test destroys its own window, but a failed check returns from the test at once and
        // skips that, so it is done here too. The home goes last, after the storage tree has
        // stopped.
        MainWindow::destroy();
        Thread::state(false);
        Thread::stop();
        StorageTree::instance().stop();
        ColorBank::instance().stop();
        delete home;
    }

    void helpOpensInItsOwnWindowFollowsLinksAndGoesBack() {
        MainWindow *w = open();
        // Being static, the list can be used in the lambda without a capture, so the opener keeps
        // no reference to this function's frame.
        static std::vector<std::string> external;
        HelpWindow::openerSet([](const char *url) {
            external.push_back(url);
            return true;
        });
        QAction *index = action(w->host()->menuBar(), {"Help", "Help Index"});
        QVERIFY(index);
        index->trigger();
        QVERIFY(waitFor([] { return HelpWindow::current() != nullptr; }));
        HelpWindow *h = HelpWindow::current();
        QVERIFY(h->document().ends_with("/index.html"));
        // The index is the first document shown, so there is nothing to go back to yet.
        QVERIFY(!h->backButton()->isEnabled());
        QVERIFY(h->browser()->toPlainText().contains("Getting Started"));

        // A link to another document is followed in the same window.
        emit h->browser()->anchorClicked(QUrl("getting_started.html"));
        QVERIFY(waitFor([&] { return h->document().ends_with("/getting_started.html"); }));
        QVERIFY(h->browser()->toPlainText().contains("Set up a server account"));
        // Following the link put the index into the history, which is what enables the button.
        QVERIFY(h->backButton()->isEnabled());
        QCOMPARE(h->host()->windowTitle(), QString("Vellomark News: Getting Started"));
        h->backButton()->click();
        QVERIFY(waitFor([&] { return h->document().ends_with("/index.html"); }));
        // Going back keeps the document just left, so Forward can return to it.
        QVERIFY(h->forwardButton()->isEnabled());
        h->forwardButton()->click();
        QVERIFY(waitFor([&] { return h->document().ends_with("/getting_started.html"); }));
        // A web link goes to the desktop, never into the window.
        emit h->browser()->anchorClicked(QUrl("https://www.example.org/"));
        // There is no wait here: the opener must have run by the time the emit returns. The count
        // also shows that the earlier link between help documents didn't go to the opener.
        QCOMPARE(external.size(), size_t(1));
        QVERIFY(h->document().ends_with("/getting_started.html"));

        // A second Help menu item reuses the window.
        action(w->host()->menuBar(), {"Help", "Installation"})->trigger();
        QVERIFY(waitFor([&] { return h->document().ends_with("/installation.html"); }));
        QCOMPARE(HelpWindow::current(), h);

        // An alert naming a section of a help document opens it there.
        QVERIFY(MainWindow::helpForAlert("See \"If you have a problem\" in Getting Started (Help menu)."));
        QVERIFY(waitFor([&] { return h->document().ends_with("/getting_started.html"); }));
        // The alert names the section by its title, while the page is opened at that section's
        // anchor, "problems".
        QCOMPARE(h->browser()->source().fragment(), QString("problems"));

        QImage shot = h->host()->grab().toImage();
        QVERIFY(shot.save(QString(VM_BUILD_DIR) + "/help-window.png"));
        h->quit();
        QVERIFY(waitFor([] { return !HelpWindow::current(); }));
        // Takes the recording opener away again, so that later tests don't add to the list.
        HelpWindow::openerSet(nullptr);
        MainWindow::destroy();
    }

    void preferencesAreCheckedAppliedAndWrittenToTheFile() {
        // A settings file as a first start leaves it.
        IniFile fresh;
        QCOMPARE(int(fresh.writeDefault(programSections, nullptr)), int(DiskFile::OK));
        MainWindow *w = open();
        QVERIFY(w->toolbar() && w->toolbar()->isVisibleTo(w->host()));
        action(w->host()->menuBar(), {"Edit", "Preferences ..."})->trigger();
        Dialog *d = nullptr;
        // The lambda stores the dialog in d as it polls, so d is set once the wait succeeds.
        QVERIFY(waitFor([&] { return (d = openDialog("Preferences")) != nullptr; }));
        auto *tabs = d->host()->findChild<QTabWidget *>();
        QVERIFY(tabs);
        QStringList names;
        for (int i = 0; i < tabs->count(); ++i) names << tabs->tabText(i);
        QCOMPARE(names, QStringList({"Downloading", "Reading", "Composing", "Display"}));
        // Every row found its setting in the schema.
        for (const PreferenceRow *r = Preferences::rows; r->key; ++r) QVERIFY2(Preferences::itemOf(*r), r->key);

        // qobject_cast gives null both for a missing row and for an editor of another type, so the
        // single check below covers every label and its kind of editor.
        auto *days = qobject_cast<QLineEdit *>(editorFor(d, "Days to keep messages:"));
        auto *wrap = qobject_cast<QLineEdit *>(editorFor(d, "Wrap lines at (characters):"));
        auto *read = qobject_cast<QCheckBox *>(editorFor(d, "Show messages already read"));
        auto *toolbar = qobject_cast<QCheckBox *>(editorFor(d, "Show the toolbar"));
        auto *newGroups = qobject_cast<QComboBox *>(editorFor(d, "New newsgroups download:"));
        QVERIFY(days && wrap && read && toolbar && newGroups);
        // These are the starting values. Each is changed further down to something different, so a
        // setting that failed to apply would show.
        QCOMPARE(days->text(), QString("10"));
        QCOMPARE(wrap->text(), QString("72"));
        QCOMPARE(newGroups->currentText(), QString("Headers only"));
        QVERIFY(!read->isChecked());

        // Every tab, side by side, for review.
        {
            QSize one = d->host()->size();
            // One image holds all the tabs in a row. Tab i is drawn at i times the dialog's width,
            // so at a width of 600 the third tab, i = 2, starts at 1200.
            QImage all(one.width() * tabs->count(), one.height(), QImage::Format_ARGB32);
            QPainter p(&all);
            for (int i = 0; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                settle(20);
                p.drawPixmap(i * one.width(), 0, d->host()->grab());
            }
            // The painter has to let go of the image before it is saved.
            p.end();
            QVERIFY(all.save(QString(VM_BUILD_DIR) + "/preferences-tabs.png"));
        }
        // The schema's limits hold: 99 is refused, naming the field, on its own tab.
        tabs->setCurrentIndex(0);
        wrap->setText("99");
        // A refused accept() returns false and leaves the dialog open, so the same editors are
        // used again below.
        QVERIFY(!d->accept());
        QVERIFY2(d->errorText().find("Wrap lines at") != std::string::npos, d->errorText().c_str());
        // The first tab was made current before this, so the refusal itself must have switched to
        // the tab holding the bad field.
        QCOMPARE(tabs->tabText(tabs->currentIndex()), QString("Composing"));
        // The refused value must not reach the setting, which still has its old 72.
        QCOMPARE(int(messageLineLength), 72);

        QImage shot = d->host()->grab().toImage();
        QVERIFY(shot.save(QString(VM_BUILD_DIR) + "/preferences.png"));

        wrap->setText("76");
        days->setText("30");
        read->setChecked(true);
        toolbar->setChecked(false);
        // findText gives -1 for a missing entry, which would clear the choice instead of selecting
        // something, and the check of storageDownloadDefault would then fail.
        newGroups->setCurrentIndex(newGroups->findText("Headers and bodies"));
        auto *size = qobject_cast<QLineEdit *>(editorFor(d, "Font size:"));
        QVERIFY(size);
        size->setText("14");
        QVERIFY(d->accept());
        QVERIFY(waitFor([&] { return !w->dialogOpen(); }));
        QCOMPARE(int(messageLineLength), 76);
        QCOMPARE(int(storageDaysToKeep), 30);
        // Choosing "Headers and bodies" is held as 3 in memory and written to the file as
        // HeadersAndBodies.
        QCOMPARE(storageDownloadDefault, 3u);
        QVERIFY(viewRead);
        // Applied at once: the toolbar goes, and the View menu's marks follow.
        QVERIFY(waitFor([&] { return !w->toolbar()->isVisibleTo(w->host()); }));
        QVERIFY(action(w->host()->menuBar(), {"View", "Headers", "Show read messages"})->isChecked());
        QVERIFY(!action(w->host()->menuBar(), {"View", "Toolbar"})->isChecked());
        auto *mp = dynamic_cast<MessagePane *>(w->view()->messagePane());
        QVERIFY(mp);
        QVERIFY(waitFor([&] { return mp->textView()->font().pointSize() == 14; }));

        // In the file as the engine writes it, and read back from there.
        // The file is named after the program: this test's executable here.
        std::string text =
            slurp(std::string(Paths::instance().prefDir()) + "/" + Paths::instance().progName() + ".ini");
        // The newline in front ties the key to the start of a line, and the space behind the value
        // ends the number, so "LineLength = 760" would not match. On failure the whole file is
        // printed.
        QVERIFY2(text.find("\nLineLength = 76 ") != std::string::npos, text.c_str());
        QVERIFY(text.find("\nDaysToKeepMessages = 30 ") != std::string::npos);
        QVERIFY(text.find("\nDownloadDefault = HeadersAndBodies ") != std::string::npos);
        QVERIFY(text.find("\nShowReadMessages = Yes ") != std::string::npos);
        // The settings are reset before reading, so the values checked next can only have come
        // from the file. The reset also covers storagePath, which is pointed at the test's home
        // again.
        Settings::programDefaults(home->dir.c_str());
        Text::copy(storagePath, home->root(), sizeof storagePath);
        IniFile again;
        QCOMPARE(int(again.read(programSections, nullptr)), int(DiskFile::OK));
        QCOMPARE(int(messageLineLength), 76);
        QCOMPARE(int(storageDaysToKeep), 30);
        QVERIFY(!windowToolbar);

        // The toolbar comes back from the View menu.
        action(w->host()->menuBar(), {"View", "Toolbar"})->trigger();
        QVERIFY(waitFor([&] { return w->toolbar()->isVisibleTo(w->host()); }));
        // The menu item must change the setting as well as the widget, or the choice would not be
        // saved.
        QVERIFY(windowToolbar);
        Settings::programDefaults(home->dir.c_str());
        Text::copy(storagePath, home->root(), sizeof storagePath);
        MainWindow::destroy();
    }

    // Reply to Author hands a mailto: to the desktop's mail program; without
    // one, the alert offers the reply's text for the clipboard.
    void replyToAuthorGoesToTheMailProgramOrTheClipboard() {
        // The node is filled with a server's defaults first, and only the name is replaced. An id
        // of -1 from either create call means failure.
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "Mail", sizeof s.name);
        long long server = StorageTree::instance().serverCreate(&s);
        QVERIFY(server != -1);
        long long group = StorageTree::instance().groupCreate(server, "comp.lang.c", DOWNLOAD_HEADERS);
        QVERIFY(group != -1);
        QVERIFY(store(group, 1));
        MainWindow *w = open();
        // Selecting is retried until the list has the group. The lock is taken inside the lambda,
        // so it is released between polls and the window can go on filling its lists.
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return w->view()->storagePane()->list()->selectNode(group);
        }));
        HeaderList *list = HeaderListPane::current()->list();
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return list->fullCount() == 1 && !list->loading();
        }));
        {
            WindowLock lock(w);
            list->select(list->fullItemAt(0));
        }
        char chosen[400] = "";
        // The command acts on the current message, so this waits until the pane reports a file for
        // the selected row before anything is posted.
        QVERIFY(waitFor([&] { return w->view()->headersPane()->paneCurrentFile(chosen, sizeof chosen); }));

        // Only scratch associations count, and none is set yet.
        std::string root = std::string(home->root()) + "/xdg";
        std::vector<std::pair<std::string, std::string>> saved;
        for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "DISPLAY"}) {
            // An unset variable is saved as an empty string, and the loop at the end of the test
            // turns an empty value back into an unset variable.
            saved.emplace_back(v, getenv(v) ? getenv(v) : "");
        }
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        // Nothing creates this "none" directory, so no system-wide association can be found there.
        setenv("XDG_CONFIG_DIRS", (root + "/none").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root + "/none").c_str(), 1);
        setenv("DISPLAY", ":97", 1);
        std::filesystem::create_directories(root + "/config");
        std::filesystem::create_directories(root + "/data/applications");

        // With the clipboard emptied, the reply text found below can only come from this alert.
        QApplication::clipboard()->clear();
        alerts().texts.clear();
        alerts().answers = {true};
        w->post(Command::MessageReplyAuthor);
        QVERIFY(waitFor([] { return alerts().seen("No mail program is set for mailto:"); }));
        QVERIFY(waitFor([] {
            return QApplication::clipboard()->text().startsWith("To: w@example.com\nSubject: Re: Article 1\n");
        }));
        QVERIFY(QApplication::clipboard()->text().contains("> Body 1."));

        std::string marker = root + "/mailto.txt", script = root + "/mailer.sh";
        // The script stores its first argument. Using '%s' as the format keeps escapes such as %3A
        // in the address as plain text. The unnamed stream closes at the end of the statement, so
        // the file is complete before it is used.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > " + marker + "\n";
        chmod(script.c_str(), 0755);
        std::ofstream(root + "/data/applications/vm-mailer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Mailer\nExec=" + script +
                   " %u\nMimeType=x-scheme-handler/mailto;\n";
        // This makes the scratch entry the default for mailto:, and its %u is replaced by the
        // address when the program is run.
        std::ofstream(root + "/config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/mailto=vm-mailer.desktop\n";
        w->post(Command::MessageReplyAuthor);
        // The mailer is a separate process, so its marker file may not exist for a while and reads
        // as empty until then. rfind with position 0 tests for a prefix. In the subject "Re:
        // Article 1" the colon becomes %3A and each space %20.
        QVERIFY(waitFor(
            [&] { return slurp(marker).rfind("mailto:w@example.com?subject=Re%3A%20Article%201&body=", 0) == 0; },
            10000));
        for (const auto &[name, value] : saved) {
            if (value.empty()) unsetenv(name.c_str());
            else setenv(name.c_str(), value.c_str(), 1);
        }
        MainWindow::destroy();
    }

    void theSelectedFolderAndMessageComeBackAfterARestart() {
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "Restart", sizeof s.name);
        long long server = StorageTree::instance().serverCreate(&s);
        QVERIFY(server != -1);
        long long group = StorageTree::instance().groupCreate(server, "comp.lang.c", DOWNLOAD_HEADERS);
        QVERIFY(group != -1);
        // Four articles leave a row after the one selected below, which Next Unread needs at the
        // end.
        for (int i = 0; i < 4; ++i) QVERIFY(store(group, i));
        viewRead = true; // the message read by selecting it still shows after the restart

        MainWindow *w = open();
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return w->view()->storagePane()->list()->selectNode(group);
        }));
        HeaderList *list = HeaderListPane::current()->list();
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return list->fullCount() == 4 && !list->loading();
        }));
        char chosen[400] = "";
        {
            WindowLock lock(w);
            list->select(list->fullItemAt(2));
        }
        QVERIFY(waitFor([&] { return w->view()->headersPane()->paneCurrentFile(chosen, sizeof chosen); }));
        // save() puts the selected folder and message into the settings, and only then can write()
        // take them to the file.
        w->save();
        QVERIFY(windowSelectedPath[0] && windowSelectedMessage[0]);
        IniFile out;
        QCOMPARE(int(out.write(programSections, nullptr)), int(DiskFile::OK));
        // Only the window and the settings start again. The storage tree keeps running, so the
        // group's id is still valid afterwards.
        MainWindow::destroy();

        // A restart: the settings as the file gives them, and a new window.
        Settings::programDefaults(home->dir.c_str());
        // The remembered selection must be gone at this point, or the test could pass without the
        // file being read.
        QVERIFY(!windowSelectedPath[0]);
        IniFile in;
        QCOMPARE(int(in.read(programSections, nullptr)), int(DiskFile::OK));
        // Copied in after the read, so it replaces whatever path the file gave.
        Text::copy(storagePath, home->root(), sizeof storagePath);
        QVERIFY(viewRead);
        w = open();
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            // There may be no current folder while the new window is still filling its list, so
            // null just means polling again.
            StorageItem *c = w->view()->storagePane()->list()->current();
            return c && c->node == group;
        }));
        char back[400] = "";
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return w->view()->headersPane()->paneCurrentFile(back, sizeof back) && strcmp(back, chosen) == 0;
        }));
        // The toolbar's Next Unread goes on to the row after it, still unread.
        QAction *next = nullptr;
        for (QAction *a : w->toolbar()->actions())
            if (a->text() == "Next Unread") next = a;
        QVERIFY(next);
        HeaderRow *after = nullptr;
        // The earlier list belonged to the destroyed window, so it has to be fetched again from
        // the new one.
        list = HeaderListPane::current()->list();
        {
            WindowLock lock(w);
            after = static_cast<HeaderListRow *>(list->fullItemAt(3))->item;
            // Row 2 is selected and row 3 is the next one. It must still be unread, or Next Unread
            // would have no reason to stop there.
            QVERIFY(!after->data.read);
        }
        // Triggered after the lock's scope has closed; each poll below takes the lock afresh.
        next->trigger();
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return list->currentItem() == after;
        }));
        MainWindow::destroy();
        Settings::programDefaults(home->dir.c_str());
        Text::copy(storagePath, home->root(), sizeof storagePath);
    }
};

// Supplies main() with a QApplication and runs the class's slots. The .moc file is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(FirstHourTest)
#include "first_hour_test.moc"
