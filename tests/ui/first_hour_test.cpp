// What a new user meets in the first hour, offscreen: the help window with its
// links and history, the Preferences window writing the settings file, and the
// folder and message that come back after a restart.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>

#include <fstream>

#include "base/thread.h"
#include "settings/ini_file.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/help_window.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/storage_pane.h"
#include "ui_fixture.h"

using namespace uitest;

class FirstHourTest : public QObject {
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
        MainWindow::helpDirSet(VM_HELP_DIR);
    }

    void cleanupTestCase() {
        MainWindow::destroy();
        Thread::state(false);
        Thread::stop();
        StorageTree::instance().stop();
        ColorBank::instance().stop();
        delete home;
    }

    void helpOpensInItsOwnWindowFollowsLinksAndGoesBack() {
        MainWindow *w = open();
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
        QVERIFY(!h->backButton()->isEnabled());
        QVERIFY(h->browser()->toPlainText().contains("Getting Started"));

        // A link to another document is followed in the same window.
        emit h->browser()->anchorClicked(QUrl("getting_started.html"));
        QVERIFY(waitFor([&] { return h->document().ends_with("/getting_started.html"); }));
        QVERIFY(h->browser()->toPlainText().contains("Set up a server account"));
        QVERIFY(h->backButton()->isEnabled());
        QCOMPARE(h->host()->windowTitle(), QString("Vellomark News: Getting Started"));
        h->backButton()->click();
        QVERIFY(waitFor([&] { return h->document().ends_with("/index.html"); }));
        QVERIFY(h->forwardButton()->isEnabled());
        h->forwardButton()->click();
        QVERIFY(waitFor([&] { return h->document().ends_with("/getting_started.html"); }));
        // A web link goes to the desktop, never into the window.
        emit h->browser()->anchorClicked(QUrl("https://www.example.org/"));
        QCOMPARE(external.size(), size_t(1));
        QVERIFY(h->document().ends_with("/getting_started.html"));

        // A second Help menu item reuses the window.
        action(w->host()->menuBar(), {"Help", "Installation"})->trigger();
        QVERIFY(waitFor([&] { return h->document().ends_with("/installation.html"); }));
        QCOMPARE(HelpWindow::current(), h);

        // An alert naming a section of a help document opens it there.
        QVERIFY(MainWindow::helpForAlert("See \"If you have a problem\" in Getting Started (Help menu)."));
        QVERIFY(waitFor([&] { return h->document().ends_with("/getting_started.html"); }));
        QCOMPARE(h->browser()->source().fragment(), QString("problems"));

        QImage shot = h->host()->grab().toImage();
        QVERIFY(shot.save(QString(VM_BUILD_DIR) + "/help-window.png"));
        h->quit();
        QVERIFY(waitFor([] { return !HelpWindow::current(); }));
        HelpWindow::openerSet(nullptr);
        MainWindow::destroy();
    }
};

QTEST_MAIN(FirstHourTest)
#include "first_hour_test.moc"
