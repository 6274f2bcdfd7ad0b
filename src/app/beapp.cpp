#include "app/beapp.h"

#include <QApplication>
#include <QDialog>

#include <cstring>

#include "base/alert.h"
#include "base/output.h"
#include "base/str.h"
#include "base/thread.h"
#include "base/timebase.h"
#include "message/imsg.h"
#include "files/pathmgr.h"
#include "net/network.h"
#include "net/news.h"
#include "net/nntp.h"
#include "platform/gui/gui.h"
#include "settings/initfile.h"
#include "settings/schema.h"
#include "storage/barnthread.h"
#include "storage/edit.h"
#include "storage/killfile.h"
#include "storage/vmsg.h"
#include "storage/vore.h"
#include "ui/bewindow.h"
#include "ui/color.h"

const char *appName = "Vellomark News";
const char *appSig = "application/x-vnd.Kedrowe-VellomarkNews";

namespace {
bool startedFlag = false;
// A quit asked for before the message loop runs (SIGTERM during start-up).
bool quitPending = false;
} // namespace

BEAPP::BEAPP(int &argc, char **argv) {
    // The Qt application exists only when the interface may be needed, so the
    // command-line paths work without a display.
    if (argc <= 1) {
        qapp_ = std::make_unique<QApplication>(argc, argv);
        GUI::installSignalQuit(&BEAPP::quitRequested);
    }
}

BEAPP::~BEAPP() {
    BEWINDOW::destroy();
}

bool BEAPP::cmdLine(int argc, char **argv) {
    if (argc <= 1) return true;
    OUTPUT::show();
    if (argc == 2) {
        char word[85];
        STR::copy(word, argv[1], sizeof word);
        char *w = word;
        for (const char *r = word; *r; ++r)
            if (*r != '/' && *r != '-') *w++ = *r;
        *w = 0;
        if (STR::cmp(word, "uninstall", false) == 0) {
            uninstall();
            OUTPUT::show("MIME types and indexes removed.\nThey will be re-created the next time the program is run.\n");
            return false;
        }
    }
    OUTPUT::show("Unrecognized command line option.\n");
    OUTPUT::show("Usage: %s /uninstall  Removes MIME types and BFS indexes\n", argv[0]);
    return false;
}

bool BEAPP::start() {
    // A missing help document is an alert box, not a line on stderr.
    if (qApp) GUI::installAlerts();
    if (!BEWINDOW::helpCheck(appName)) return false; // 1
    if (!THREAD::start()) return false;  // 2
    if (!network.start()) return false;  // 3
    // 4 file types, results ignored; the link types come with their subsystem.
    (void)INITFILE::mimeInstall();
    (void)VMSG::mimeInstall();
    if (!initStart()) return false;      // 5
    if (!color.start()) return false;    // 6
    if (!vore.start()) return false;     // 7
    if (!news.start()) return false;     // 8
    if (!NNTP::start()) return false;    // 9
    if (!KILLFILE::Start()) return false; // 10
    EDIT::headers(BEAPP::versionStr, NNTP::hdrClear, NNTP::hdrAdd); // 11
    window = BEWINDOW::create(appName);  // 12
    if (!window) return false;
    BEWINDOW::quitHookSet(&BEAPP::quitRequested);
    GUI::installAlerts();
    window->Show();
    THREAD::state(true);                 // 13
    startedFlag = true;                  // 14
    return true;
}

void BEAPP::stop() {
    THREAD::state(false);
    THREAD::stop();
    // The storage tree keeps its expanded states in the nodes on the way out.
    BEWINDOW::destroy();
    KILLFILE::Stop();
    NNTP::stop();
    news.stop();
    vore.stop();
    color.stop();
    initStop();
    network.stop();
    THREAD::stop();
}

int BEAPP::run() {
    if (!qapp_ || quitPending) return 0;
    return qapp_->exec();
}

bool BEAPP::initStart() {
    // The settings alerts come before the main window exists; they are boxes
    // too whenever the interface is up.
    if (qApp) GUI::installAlerts();
    // Character-set names and the address check belong to the message layer.
    SETTINGS::charsetBind(IMsg::indexCharset, IMsg::CharsetIsValidPtr);
    SETTINGS::emailCheckBind(IMsg::EmailCheckPtr);
    INITFILE ini;
    DISKFILE::ERROR r = ini.read(programSections, nullptr);
    if (r == DISKFILE::OK) return true;
    if (r != DISKFILE::NOT_FOUND) return false; // the engine has shown what is wrong
    INITFILE fresh;
    if (fresh.writeDefault(programSections, nullptr) != DISKFILE::OK) return false;
    initMessage();
    return true;
}

void BEAPP::initStop() {
    // After a failed start the file stays as the user wrote it.
    if (!startedFlag) return;
    INITFILE ini;
    (void)ini.write(programSections, nullptr);
}

void BEAPP::initMessage() {
    Alert::Display("Welcome to %s!\n\nIt appears that this is the first time the program is being run.  Please see "
                   "the Help menu for configuration information and guidance.",
                   appName);
}

void BEAPP::uninstall() {
    // The Message-ID index lies in the store, which only the settings file
    // can name; a missing file leaves the default place.
    SETTINGS::charsetBind(IMsg::indexCharset, IMsg::CharsetIsValidPtr);
    SETTINGS::emailCheckBind(IMsg::EmailCheckPtr);
    INITFILE ini;
    (void)ini.read(programSections, nullptr);
    VMSG::mimeUninstall();
    BARNTHREAD::indexUninstall();
    INITFILE::mimeUninstall();
}

bool BEAPP::started() { return startedFlag; }

void BEAPP::quitRequested() {
    THREAD::state(false);
    if (window) window->save();
    TIMEBASE::snooze(100000);
    quitPending = true;
    if (!qApp) return;
    // A modal alert runs its own loop, which quit() does not end.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) d->reject();
    // Not quit(): in Qt 6 that first asks every window to close, and the main
    // window answers a close by coming back here.
    QCoreApplication::exit(0);
}

void BEAPP::versionStr(char *text, unsigned long size) {
    static char version[80];
    static bool built = false;
    if (!built) {
        char v[60] = "0.0.0";
        PATHMGR::VERSIONINFO info{};
        if (pathMgr.versionInfo(&info, false))
            STR::format(v, sizeof v, "%lu.%lu.%lu", (unsigned long)info.major, (unsigned long)info.middle,
                        (unsigned long)info.minor);
        STR::format(version, sizeof version, "Vellomark News %s", v);
        built = true;
    }
    STR::copy(text, version, size);
}
