/*
 * Creates the program's main window, routes its messages and takes it down again. create places
 * the frame, then adds menu, toolbar and panes, and registers the window with the transfer and
 * alert code; the destructor undoes those registrations. Each message passes the menu bar first,
 * then goes to the command dispatcher, a dialog's stop function or the base class. The help
 * functions go from a document number to a file path and open it in the help window.
 */
#include "ui/main_window.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QToolBar>

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "base/alert.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/translate.h"
#include "files/disk_file.h"
#include "files/paths.h"
#include "net/transfer_queue.h"
#include "settings/schema.h"
#include "ui/color_bank.h"
#include "ui/commands.h"
#include "ui/downloads_window.h"
#include "ui/help_window.h"
#include "ui/icons.h"
#include "ui/kit/about.h"
#include "ui/kit/tr.h"
#include "ui/main_view.h"
#include "ui/pane.h"
#include "ui/storage_pane.h"
#include "ui/transfer_window.h"

#ifndef VM_HELP_INSTALL_DIR
// Used when the build defines no directory of its own; helpDir tries it last.
#define VM_HELP_INSTALL_DIR "/usr/local/share/vellomark/help"
#endif

// Returns a reference, so that the constructor and destructor can set the pointer through it. It
// is null while no window exists, and callers have to check for that.
MainWindow *&MainWindow::current() {
    static MainWindow *open = nullptr;
    return open;
}

namespace {
// Indexed by HelpNum, so the order has to follow that enum.
const char *const helpFiles[MainWindow::HELP_COUNT] = {"getting_started", "installation", "introduction", "index"};
// An empty string means that no directory was set and helpDir searches for one.
char helpOverride[StorageTree::pathSize] = {};
void (*quitHook)() = nullptr;

// A path that can't be examined counts as no directory.
bool isDir(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr int nestMax = 4;

// Help alerts come from the window's own messages; they wait for the user
// with the window lock let go, so that workers changing the panes go on.
void alertUnlocked(const char *format, ...) __attribute__((format(printf, 1, 2)));
void alertUnlocked(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    // The arguments are read through the translated format, so a translation has to keep the same
    // conversions. The finished text is then shown through "%s", because a percent sign in a file
    // name would otherwise be taken for a conversion.
    std::string text = Text::vformat(Translate::text("Alert", format), ap);
    va_end(ap);
    Window::Unlocked free(MainWindow::current());
    Alert::display("%s", text.c_str());
}
} // namespace

// ---------------------------------------------------------------- creation

MainWindow::MainWindow(const char *title)
    : Window(title ? title : "", TITLED, "MainWindow"), title_(title ? title : "") {
    MainWindow::current() = this;
    // Only the fixed part of the character set dialog. dlgCharsetSet puts in the variable and the
    // list of choices, so the layout is ready for use only after that call.
    charsetItems_[0] = {Dialog::CHOICE,
                        VM_TR_NOOP("Dialog", "Character set:"),
                        Field::typeUint32,
                        nullptr,
                        sizeof(Charset::Id),
                        Charset::names,
                        0,
                        Field::noMaximum,
                        Charset::isValidPtr,
                        nullptr,
                        nullptr};
    charsetItems_[1] = {Dialog::END, nullptr, Field::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr};
    charsetLayout_ = {
        charsetTitle_, charsetItems_, VM_TR_NOOP("Dialog", "Save"), VM_TR_NOOP("Dialog", "Cancel"), nullptr, 0, 0,
        nullptr};
}

MainWindow *MainWindow::create(const char *title) {
    auto *w = new MainWindow(title);
    QMainWindow *host = w->host();
    host->setWindowIcon(QIcon(QPixmap::fromImage(Icons::application(64))));
    // Has to come before the panes are made: on a first start it resets the splitter settings,
    // which MainView reads in its constructor. The transfer window is also given the frame set
    // here.
    w->placeFrame();
    Alert::windowSet(host);
    w->menu_.build(host->menuBar(), w);
    w->toolbarBuild();
    w->view_ = new MainView(w);
    w->setContent(w->view_->widget());
    TransferQueue::instance().mainLooperSet(w);
    TransferWindow::begin(w->frame());
    DownloadsWindow::acceptDropsOn(host);
    unsigned focus = windowInputFocus;
    // A stored value outside 1 to 3 falls back to the message view.
    w->view_->focusSet(focus >= 1 && focus <= 3 ? MainView::ViewNum(focus) : MainView::VIEW_MESSAGE);
    return w;
}

void MainWindow::placeFrame() {
    setSizeLimits(widthMin, widthMax, heightMin, heightMax);
    SettingsFrame f = windowFrame;
    // Only a frame with some extent counts as saved; one whose edges coincide or are reversed is
    // handled as a first start.
    if (f.left < f.right && f.top < f.bottom) {
        Rect screen = screenFrame();
        // The saved edges are inclusive: 100 to 899 is a width of 800.
        float w = std::clamp(f.right - f.left + 1, widthMin, widthMax);
        float h = std::clamp(f.bottom - f.top + 1, heightMin, heightMax);
        // A frame saved on a larger screen still fits this one.
        if (screen.isValid()) {
            // The minimum is applied last and so wins over a screen smaller than it.
            w = std::max(widthMin, std::min(w, screen.width() + 1));
            h = std::max(heightMin, std::min(h, screen.height() + 1));
        }
        resizeTo(w, h);
        moveTo(f.left, f.top);
        // After the resize, since whether the window fits on the screen depends on its final size.
        moveOnScreen();
    } else {
        // A first start: room for today's screens, kept within this one and
        // centred on it; the splitters follow the window until moved.
        Rect screen = screenFrame();
        float w = defaultWidth, h = defaultHeight;
        // The frame's geometry leaves out the title bar and borders the desktop
        // adds: room is kept for them, so a small screen shows the whole window.
        const float decorW = 16, decorH = 40;
        if (screen.isValid()) {
            // A screen 1024 wide leaves at most 1008 for the window.
            w = std::max(widthMin, std::min(w, screen.width() + 1 - decorW));
            h = std::max(heightMin, std::min(h, screen.height() + 1 - decorH));
        }
        resizeTo(w, h);
        // Vertically, half of decorH is taken off before centring: a window 700 high on a screen
        // of 768 starts (768 - 700 - 20) / 2 = 24 below the top.
        if (screen.isValid())
            moveTo(std::round(screen.left + (screen.width() + 1 - w) / 2),
                   std::round(screen.top + (screen.height() + 1 - h - decorH / 2) / 2));
        windowSplitterH = 0;
        windowSplitterV = 0;
    }
}

MainWindow::~MainWindow() {
    TransferWindow::end();
    // Only if this window is still the registered one, so that a looper set later by someone else
    // stays in place.
    if (TransferQueue::instance().mainLooper() == this) TransferQueue::instance().mainLooperSet(nullptr);
    Alert::windowSet(nullptr);
    // The panes before the window's host goes: the storage tree saves its
    // expanded states and lets go of the node tree's unread notices.
    delete view_;
    view_ = nullptr;
    if (MainWindow::current() == this) MainWindow::current() = nullptr;
}

// May be called again after the window is gone, as the destructor clears the pointer.
void MainWindow::destroy() {
    if (!MainWindow::current()) return;
    delete MainWindow::current();
}

// ---------------------------------------------------------------- messages

void MainWindow::messageReceived(Message *m) {
    // Deeper than this (handlers inside nested event loops) a message waits
    // until they have all returned.
    if (nested_ >= nestMax) {
        // A copy is kept, and the outermost handler posts it again when it returns. With a limit
        // of 4, the fifth message in a nest is the first to wait.
        deferred_.push_back(*m);
        return;
    }
    ++nested_;
    // A destructor does the counting down, so each of the returns below is covered.
    struct Leave {
        MainWindow *w;
        ~Leave() {
            if (--w->nested_ != 0) return;
            std::vector<Message> later;
            // Emptied by the swap before anything is posted, so a message deferred in the meantime
            // goes into a fresh list and not into the one being walked.
            later.swap(w->deferred_);
            for (const Message &d : later) w->postMessage(d);
        }
    } leave{this};

    // Before the dispatch, so that a command tied to a setting acts on the flipped value. The
    // result is not used: a message from the menu carries a command and still has to be
    // dispatched.
    menu_.messageHandler(m);
    if (commandOf(m->what) != Command::None) {
        commandDispatch(*m);
        return;
    }
    switch (m->what) {
    case TransferQueue::MSG_GROUPLIST_DONE:
        if (view_ && view_->storagePane()) view_->storagePane()->groupListDone(*m);
        return;
    // Both answers end the open dialog; the code passed on tells the stop function which one it
    // was.
    case fourcc("Dcan"):
    case fourcc("Doky"): dialogFinal(m->what); return;
    default: Window::messageReceived(m); return;
    }
}

// Handles single bytes only; longer sequences are ignored. The command is posted and not run from
// within the key handler.
void MainWindow::keyDown(const char *bytes, long count) {
    if (!bytes || count != 1) return;
    Command c = commandForKey(bytes[0]);
    if (c != Command::None) post(c);
}

void MainWindow::focusFlashEnd() {
    // The view is missing until create has made it, and again once the destructor has deleted it.
    if (view_) view_->focusFlashEnd();
}

// ---------------------------------------------------------------- delayed messages

bool MainWindow::msgSend(Command c, long long delay) { return postDelayed(commandMessage(c), std::max(0LL, delay)); }

void MainWindow::msgCancel(Command c) { cancelDelayed(uint32_t(c)); }

size_t MainWindow::msgPending(Command c) { return delayedCount(uint32_t(c)); }

// ---------------------------------------------------------------- dialogs

Dialog *MainWindow::dialog(bool (*start)(), void (*stop)(unsigned long), const Dialog::Layout *layout) {
    // dialogStop_ also marks a dialog as open, so only one runs at a time. That is why a missing
    // stop function is replaced below by an empty one and not left null. A start function that
    // returns false calls the dialog off before it is built.
    if (!layout || dialogStop_) return nullptr;
    if (start && !start()) return nullptr;
    Rect over = frame();
    auto *d = new Dialog(layout, this, &over, ColorBank::instance().get(ColorBank::DIALOG_BACKGROUND));
    // Without a stop function the answer still ends the dialog.
    dialogStop_ = stop ? stop : [](unsigned long) {};
    return d;
}

void MainWindow::dialogFinal(unsigned long code) {
    void (*stop)(unsigned long) = dialogStop_;
    // Cleared before the call, so that the stop function can open another dialog, which dialog()
    // would refuse otherwise. A second answer finds null and does nothing.
    dialogStop_ = nullptr;
    if (stop) stop(code);
}

// The layout belongs to the window and is reused: a new call overwrites the title, variable and
// list of the previous one. The pointer to the caller's variable is kept, so the variable has to
// outlive the dialog.
const Dialog::Layout *MainWindow::dlgCharsetSet(Charset::Id *charset, const char *title) {
    Text::copy(charsetTitle_, title ? title : VM_TR_NOOP("Dialog", "Character Set"), sizeof charsetTitle_);
    charsetItems_[0].variable = charset;
    charsetMenuFill(&charsetMenu_, charset ? *charset : Charset::NO_CHARSET);
    // Taken after the fill, since adding entries may move the vector's storage.
    charsetItems_[0].index = charsetMenu_.data();
    return &charsetLayout_;
}

void MainWindow::charsetMenuFill(std::vector<Text::Index> *menu, Charset::Id current) {
    menu->clear();
    bool listed = false;
    for (int s = 0; s < Charset::scriptCount; ++s) {
        bool heading = false;
        for (size_t i = 0; i < Charset::setCount; ++i) {
            const Charset::Set &set = Charset::sets[i];
            if (set.script != s || !set.common) continue;
            // Added with the first common set of a script, so a script without any leaves no empty
            // heading.
            if (!heading) menu->push_back({Dialog::choiceHeading, Charset::scriptName(Charset::Script(s))});
            heading = true;
            menu->push_back({set.id, set.name});
            listed = listed || set.id == current;
        }
    }
    // The set a message or newsgroup has now stays offered when it is no common one.
    if (!listed && Charset::isValid(current)) {
        menu->push_back({Dialog::choiceHeading, VM_TR_NOOP("Dialog", "Other")});
        menu->push_back({current, Charset::name(current)});
    }
    // Marks the end of the list; the dialog gets a bare pointer without a length.
    menu->push_back({0, nullptr});
}

// ---------------------------------------------------------------- help

const char *MainWindow::helpDir() {
    // Static, so that the returned pointer stays valid after the call. The next search assigns it
    // again, so a caller that keeps the path needs a copy.
    static std::string found;
    // A directory that was set is taken as it is, without a look at the disk.
    if (helpOverride[0]) return helpOverride;
    std::string prog = Paths::instance().progDir();
    for (const std::string &dir :
         {prog + "/help", prog + "/../share/vellomark/help", std::string(VM_HELP_INSTALL_DIR)}) {
        if (isDir(dir)) {
            found = dir;
            return found.c_str();
        }
    }
    // With no directory found, a path is returned all the same; opening a file there then fails,
    // and the alert can name the place.
    found = prog + "/help";
    return found.c_str();
}

// Null goes back to the search.
void MainWindow::helpDirSet(const char *dir) { Text::copy(helpOverride, dir ? dir : "", sizeof helpOverride); }

bool MainWindow::helpName(HelpNum n, char *path, unsigned long size) {
    if (n < 0 || n >= HELP_COUNT || !path || !size) return false;
    // For the index this gives, for example, "/usr/local/share/vellomark/help/index.html".
    Text::format(path, size, "%s/%s.html", helpDir(), helpFiles[n]);
    return true;
}

bool MainWindow::helpCheck(const char *application) {
    for (int n = 0; n < HELP_COUNT; ++n) {
        // The extra 32 bytes hold the slash, the document's name and the ending:
        // "/getting_started.html" needs 22 with its terminator.
        char path[StorageTree::pathSize + 32];
        helpName(HelpNum(n), path, sizeof path);
        // Opened only to see whether it can be read. The first document that fails ends the check,
        // so the user gets one alert and not one for each file.
        DiskFile file;
        DiskFile::Error e = file.open(path, DiskFile::READ_ONLY);
        if (e != DiskFile::OK) {
            Alert::display(
                VM_TR_NOOP("Alert", "Couldn't open help file.  %s has not been installed properly, cannot continue.\n\n"
                                    "Filename: %s\n\nProblem: %s"),
                application ? application : "", path, DiskFile::errorStr(e));
            return false;
        }
        file.close();
    }
    return true;
}

bool MainWindow::helpLaunch(HelpNum n, const char *anchor) {
    char path[StorageTree::pathSize + 32];
    if (!helpName(n, path, sizeof path)) return false;
    // Tried here first, so that a missing document brings an alert with the reason and no help
    // window opens.
    DiskFile file;
    DiskFile::Error e = file.open(path, DiskFile::READ_ONLY);
    if (e != DiskFile::OK) {
        alertUnlocked(VM_TR_NOOP("Alert", "Couldn't open help file.\n\nFilename: %s\n\nProblem: %s"), path,
                      DiskFile::errorStr(e));
        return false;
    }
    file.close();
    // The program's own help window: no browser needs to be installed.
    Rect over = MainWindow::current() ? MainWindow::current()->frame() : Rect();
    std::string at = path;
    if (anchor && *anchor) at += std::string("#") + anchor;
    HelpWindow::open(at, MainWindow::current() ? &over : nullptr);
    return true;
}

// Looks for English titles in the text, so it needs the alert before translation; a text with none
// of them opens the index. The first title that matches wins, in the order tested.
bool MainWindow::helpForAlert(const std::string &text) {
    // The alert names its document as the Help menu does; a section of
    // Getting Started is named by its heading.
    HelpNum n = HELP_INDEX;
    const char *anchor = nullptr;
    if (text.find("Getting Started") != std::string::npos) n = HELP_GETTING_STARTED;
    else if (text.find("Installation") != std::string::npos) n = HELP_INSTALLATION;
    else if (text.find("Introduction") != std::string::npos) n = HELP_INTRODUCTION;
    if (n == HELP_GETTING_STARTED && text.find("If you have a problem") != std::string::npos) anchor = "problems";
    // Comes second, so a text that also has the words for "problems" ends up at "tls".
    if (n == HELP_GETTING_STARTED && text.find("certificate") != std::string::npos) anchor = "tls";
    return helpLaunch(n, anchor);
}

// ---------------------------------------------------------------- the rest

void MainWindow::about() {
    // Stays as the version line when the program's version can't be read.
    char version[80] = "Vellomark News";
    Paths::VersionInfo info{};
    if (Paths::instance().versionInfo(&info, false))
        Text::format(version, sizeof version, "Version %lu.%lu.%lu", (unsigned long)info.major,
                     (unsigned long)info.middle, (unsigned long)info.minor);
    Rect over = frame();
    new AboutWindow(title_, version,
                    "A newsreader and poster for Usenet: download, read, reply and post, with articles kept as "
                    "plain files on your own disk.",
                    &over);
}

void MainWindow::toolbarBuild() {
    toolbar_ = host()->addToolBar(vmTr("MainWindow", "Toolbar"));
    toolbar_->setObjectName("mainToolbar");
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar_->setIconSize(QSize(16, 16));
    commandToolbarFill(toolbar_, this);
    // The stored setting decides whether the new toolbar shows; toolbarApply does the same after a
    // change.
    toolbar_->setVisible(windowToolbar);
}

void MainWindow::toolbarApply() {
    if (toolbar_) toolbar_->setVisible(windowToolbar);
    menu_.marksUpdate();
}

void MainWindow::save() {
    Rect f = frame();
    // Stored with inclusive edges, the form in which placeFrame reads them back.
    windowFrame = SettingsFrame{f.left, f.top, f.right, f.bottom};
    if (view_ && view_->storagePane()) view_->storagePane()->selectionSave();
}

void MainWindow::quitHookSet(void (*hook)()) { quitHook = hook; }

// Returns false on both paths: the request itself doesn't close the window. A hook takes over
// completely, so saving and leaving are then its task.
bool MainWindow::quitRequested() {
    if (quitHook) {
        quitHook();
        return false;
    }
    Thread::state(false);
    save();
    Clock::snooze(100000);
    // Only tells the event loop to return; control comes back here first.
    QCoreApplication::exit(0);
    return false;
}
