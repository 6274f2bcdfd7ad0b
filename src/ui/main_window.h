// The main window: the menu bar, the content view with the three panes, the
// commands handed on to where their rows say (commands.h), the help documents, the one open settings dialog at a time and the
// delayed messages, timers of the window that deliver them when they fall due.
//
// Interface layer: uses ui/kit, storage, net, settings, files and base.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/lock.h"
#include "message/message_format.h"
#include "ui/commands.h"
#include "ui/kit/dialog.h"
#include "ui/kit/window.h"
#include "ui/main_menu.h"

class MainView;
class QToolBar;

class MainWindow : public Window {
public:
    // The one open instance, null while none is open.
    static MainWindow *&current();
    enum HelpNum : int {
        HELP_GETTING_STARTED = 0,
        HELP_INSTALLATION = 1,
        HELP_INTRODUCTION = 2,
        HELP_INDEX = 3,
        HELP_COUNT = 4
    };

    // Makes the main window (GUI thread, after storage has started); it shows
    // itself only through show(). Sets `window`.
    static MainWindow *create(const char *title);
    // Deletes the main window (GUI thread, after the workers have ended): the
    // storage tree keeps its expanded states on the way.
    static void destroy();
    ~MainWindow() override;

    // Keys the panes do not use themselves: the commands' plain keys.
    void keyDown(const char *bytes, long count);
    // Posts command `c` to the window (any thread).
    bool post(Command c) { return postMessage(commandMessage(c)); }

    // Delivers `c` to the window after `delay` microseconds; msgCancel
    // forgets every pending delivery of that command.
    bool msgSend(Command c, long long delay);
    void msgCancel(Command c);
    size_t msgPending(Command c);
    // The focused pane's border has flashed long enough.
    void focusFlashEnd();

    // One modeless settings dialog at a time: when none is open and `start`
    // (may be null) agrees, the dialog opens; 'Doky' or 'Dcan' then calls `stop`
    // once with that code. False when nothing opened.
    // The dialog opened (null when none was: one is open already, or start refused).
    Dialog *dialog(bool (*start)(), void (*stop)(unsigned long), const Dialog::Layout *layout);
    void dialogFinal(unsigned long code);
    bool dialogOpen() const { return dialogStop_ != nullptr; }
    // The character-set dialog on `charset`, titled `title`; hand the result to dialog().
    const Dialog::Layout *dlgCharsetSet(Charset::Id *charset, const char *title = "Character Set");
    // The rows of that dialog's menu: the common sets under headings by script, and
    // `current` under "Other" when it is not among them; ends with a null name.
    static void charsetMenuFill(std::vector<Text::Index> *menu, Charset::Id current);

    // Help documents. helpCheck opens each once (start-up); the first missing
    // one is reported and stops start-up.
    static bool helpCheck(const char *application = "Vellomark News");
    static bool helpName(HelpNum n, char *path, unsigned long size);
    // Shows document n (at `anchor` when given) in the help window.
    static bool helpLaunch(HelpNum n, const char *anchor = nullptr);
    // The Help button of an alert that names a help topic ("... in Getting
    // Started (Help menu)"): opens that document.
    static bool helpForAlert(const std::string &text);
    // The folder the documents are read from: "help" beside the program, else
    // the installed share/vellomark/help. Tests point it elsewhere (null: back
    // to the search).
    static const char *helpDir();
    static void helpDirSet(const char *dir);

    // The toolbar shows or hides itself as the Toolbar setting says.
    void toolbarApply();
    QToolBar *toolbar() const { return toolbar_; }

    void about();
    // Copies the frame into the settings.
    void save();

    MainView *view() const { return view_; }
    MainMenu *menu() { return &menu_; }
    const std::string &appTitle() const { return title_; }

    // What closing the window does after saving the frame: the application's
    // quit path. Without one the window pauses the workers, waits 100 ms and
    // quits the Qt application itself.
    static void quitHookSet(void (*hook)());

    // Size limits of the window.
    static constexpr float widthMin = 520, widthMax = 1600, heightMin = 400, heightMax = 1600;
    // The first window, before any frame was saved.
    static constexpr float defaultWidth = 1100, defaultHeight = 750;

protected:
    void messageReceived(Message *m) override;
    bool quitRequested() override;

private:
    explicit MainWindow(const char *title);
    void placeFrame();
    void toolbarBuild();

    std::string title_;
    MainView *view_ = nullptr;
    QToolBar *toolbar_ = nullptr;
    MainMenu menu_;
    int nested_ = 0;
    std::vector<Message> deferred_; // arrived too deep, GUI thread
    void (*dialogStop_)(unsigned long) = nullptr;

    Dialog::Item charsetItems_[2];
    std::vector<Text::Index> charsetMenu_;
    Dialog::Layout charsetLayout_{};
    char charsetTitle_[80] = {};
};

// The main window, or null.
