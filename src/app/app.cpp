#include "app/app.h"

#include <QApplication>
#include <QDialog>

#include <cstring>

#include "base/alert.h"
#include "base/clock.h"
#include "base/output.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/translate.h"
#include "files/paths.h"
#include "message/message_format.h"
#include "net/connections.h"
#include "net/nntp_session.h"
#include "net/transfer_queue.h"
#include "platform/gui/gui.h"
#include "settings/ini_file.h"
#include "settings/schema.h"
#include "storage/draft.h"
#include "storage/killfile.h"
#include "storage/maintenance_thread.h"
#include "storage/message_file.h"
#include "storage/rules.h"
#include "storage/storage_tree.h"
#include "storage/store_lock.h"
#include "ui/color_bank.h"
#include "ui/downloads_window.h"
#include "ui/main_window.h"
#include "ui/translation.h"

const char *appName = "Vellomark News";

namespace {
bool startedFlag = false;
// The welcome alert's answer: open the account dialog once the window shows.
bool addServerFirst = false;
// A quit asked for before the message loop runs (SIGTERM during start-up).
bool quitPending = false;
} // namespace

App::App(int &argc, char **argv) {
    // The Qt application exists only when the interface may be needed, so the
    // command-line paths work without a display.
    if (argc <= 1) {
        qapp_ = std::make_unique<QApplication>(argc, argv);
        gui::installSignalQuit(&App::quitRequested);
    }
}

App::~App() { MainWindow::destroy(); }

bool App::cmdLine(int argc, char **argv) {
    if (argc <= 1) return true;
    Output::show();
    if (argc == 2) {
        char word[85];
        Text::copy(word, argv[1], sizeof word);
        char *w = word;
        for (const char *r = word; *r; ++r)
            if (*r != '/' && *r != '-') *w++ = *r;
        *w = 0;
        if (Text::cmp(word, "uninstall", false) == 0) {
            uninstall();
            Output::show("File types and the Message-ID index removed.\nThey will be re-created the next time the "
                         "program is run.\n");
            return false;
        }
    }
    Output::show("Unrecognized command line option.\n");
    Output::show("Usage: %s /uninstall  Removes the file types and the Message-ID index\n", argv[0]);
    return false;
}

bool App::start() {
    // A missing help document is an alert box, not a line on stderr.
    if (qApp) gui::installAlerts();
    if (!MainWindow::helpCheck(appName)) return false;  // 1
    if (!Thread::start()) return false;                 // 2
    if (!Connections::instance().start()) return false; // 3
    // 4 file types, results ignored; the link types come with their subsystem.
    (void)IniFile::mimeInstall();
    (void)MessageFile::mimeInstall();
    if (!initStart()) return false;                   // 5
    if (!ColorBank::instance().start()) return false; // 6
    if (!storeLockTake()) return false;
    if (!StorageTree::instance().start()) return false;   // 7
    if (!TransferQueue::instance().start()) return false; // 8
    if (!NntpSession::start()) return false;              // 9
    if (!Killfile::start()) return false;                 // 10
    if (!Rules::start()) return false;
    Draft::headers(App::versionStr, NntpSession::hdrClear, NntpSession::hdrAdd); // 11
    MainWindow::current() = MainWindow::create(appName);                         // 12
    if (!MainWindow::current()) return false;
    MainWindow::quitHookSet(&App::quitRequested);
    gui::installAlerts();
    gui::helpHookSet(&MainWindow::helpForAlert);
    MainWindow::current()->show();
    // The welcome's "Add a server..." opens the account dialog over the window.
    if (addServerFirst) MainWindow::current()->post(Command::AccountCreate);
    Thread::state(true); // 13
    // NZB jobs the last run left unfinished go on.
    DownloadsWindow::start();
    startedFlag = true; // 14
    return true;
}

void App::stop() {
    Thread::state(false);
    Thread::stop();
    // The NZB jobs stop where they are; their journals let the next start go on.
    DownloadsWindow::stop();
    // The storage tree keeps its expanded states in the nodes on the way out.
    MainWindow::destroy();
    Rules::stop();
    Killfile::Stop();
    NntpSession::stop();
    TransferQueue::instance().stop();
    StorageTree::instance().stop();
    StoreLock::instance().release();
    ColorBank::instance().stop();
    initStop();
    Connections::instance().stop();
    Thread::stop();
}

bool App::storeLockTake() {
    std::string holder;
    switch (StoreLock::instance().take(appName, &holder)) {
    case StoreLock::TAKEN: return true;
    case StoreLock::IN_USE:
        Alert::display(VM_TR_NOOP("Alert", "The news storage is in use by %s.\n\nStart %s again when it has finished."),
                       holder.c_str(), appName);
        return false;
    case StoreLock::FAILED: break;
    }
    Alert::display(VM_TR_NOOP("Alert", "The news storage could not be locked: %s"), holder.c_str());
    return false;
}

int App::run() {
    if (!qapp_ || quitPending) return 0;
    return qapp_->exec();
}

bool App::initStart() {
    // The settings alerts come before the main window exists; they are boxes
    // too whenever the interface is up.
    if (qApp) gui::installAlerts();
    // Character-set names and the address check belong to the message layer.
    Settings::charsetBind(Charset::names, Charset::isValidPtr);
    Settings::emailCheckBind(Addresses::isEmailPtr);
    Settings::headerLineCheckBind(Draft::headerCheck);
    IniFile ini;
    DiskFile::Error r = ini.read(programSections, nullptr);
    // The language comes with the settings, before the first text is shown.
    if (r == DiskFile::OK) {
        (void)translationInstall();
        return true;
    }
    if (r != DiskFile::NOT_FOUND) return false; // the engine has shown what is wrong
    IniFile fresh;
    if (fresh.writeDefault(programSections, nullptr) != DiskFile::OK) return false;
    (void)translationInstall();
    initMessage();
    return true;
}

void App::initStop() {
    // After a failed start the file stays as the user wrote it.
    if (!startedFlag) return;
    IniFile ini;
    (void)ini.write(programSections, nullptr);
}

void App::initMessage() {
    addServerFirst = Alert::choice(
        VM_TR_NOOP("Alert", "Not now"), VM_TR_NOOP("Alert", "Add a server..."),
        VM_TR_NOOP(
            "Alert",
            "Welcome to %s!\n\nIt appears that this is the first time the program is being run.  To read news, add the "
            "account of your news server: its host name, port and security, and your name and e-mail address for "
            "posting.  The program then offers to download the server's list of newsgroups, so that you can choose "
            "the ones to read.\n\nYou can do this later from the Account menu; Getting Started in the Help menu "
            "explains each step."),
        appName);
}

void App::uninstall() {
    // The Message-ID index lies in the store, which only the settings file
    // can name; a missing file leaves the default place.
    Settings::charsetBind(Charset::names, Charset::isValidPtr);
    Settings::emailCheckBind(Addresses::isEmailPtr);
    Settings::headerLineCheckBind(Draft::headerCheck);
    IniFile ini;
    (void)ini.read(programSections, nullptr);
    MessageFile::mimeUninstall();
    MaintenanceThread::indexUninstall();
    IniFile::mimeUninstall();
}

bool App::started() { return startedFlag; }

bool App::welcomeAddServer() { return addServerFirst; }

void App::quitRequested() {
    Thread::state(false);
    if (MainWindow::current()) MainWindow::current()->save();
    Clock::snooze(100000);
    quitPending = true;
    if (!qApp) return;
    // A modal alert runs its own loop, which quit() does not end.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) d->reject();
    // Not quit(): in Qt 6 that first asks every window to close, and the main
    // window answers a close by coming back here.
    QCoreApplication::exit(0);
}

void App::versionStr(char *text, unsigned long size) {
    static char version[80];
    static bool built = false;
    if (!built) {
        Paths::instance().versionText(appName, version, sizeof version);
        built = true;
    }
    Text::copy(text, version, size);
}
