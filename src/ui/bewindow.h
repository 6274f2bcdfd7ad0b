// The main window: the menu bar, the content view with the three panes, the
// routing of every command to the pane that owns it (by the code's first
// letter), the help documents, the one open settings dialog at a time and the
// delayed messages that the "Godot" worker delivers when they fall due.
//
// Interface layer: uses ui/kit, storage, net, settings, files and base.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/critsect.h"
#include "message/imsg.h"
#include "ui/bemenu.h"
#include "ui/kit/dialog.h"
#include "ui/kit/window.h"
#include "ui/worker.h"

class BEVIEW;

class BEWINDOW : public Window {
public:
    enum HELPNUM : int { HELP_GETTING_STARTED = 0, HELP_INSTALLATION = 1, HELP_INTRODUCTION = 2, HELP_INDEX = 3,
                         HELP_COUNT = 4 };

    // Makes the main window (GUI thread, after storage has started); it shows
    // itself only through Show(). Sets `window`.
    static BEWINDOW *create(const char *title);
    // Deletes the main window (GUI thread, after the workers have ended): the
    // storage tree keeps its expanded states on the way.
    static void destroy();
    ~BEWINDOW() override;

    // Keys the panes do not use themselves (R, T, [, ], {, }).
    void keyDown(const char *bytes, long count);

    // Delivers `code` to the window after `delay` microseconds; msgCancel
    // forgets every pending delivery of that code.
    bool msgSend(uint32_t code, long long delay);
    void msgCancel(uint32_t code);
    size_t msgPending(uint32_t code);

    // One modeless settings dialog at a time: when none is open and `start`
    // (may be null) agrees, the dialog opens; 'Doky' or 'Dcan' then calls `stop`
    // once with that code. False when nothing opened.
    bool dialog(bool (*start)(), void (*stop)(unsigned long), const Dialog::Layout *layout);
    void dialogFinal(unsigned long code);
    bool dialogOpen() const { return dialogStop_ != nullptr; }
    // The character-set dialog on `charset`, titled `title`; hand the result to dialog().
    const Dialog::Layout *dlgCharsetSet(IMsg::Charset *charset, const char *title = "Character Set");

    // Help documents. helpCheck opens each once (start-up); the first missing
    // one is reported and stops start-up.
    static bool helpCheck(const char *application = "Vellomark News");
    static bool helpName(HELPNUM n, char *path, unsigned long size);
    static bool helpLaunch(HELPNUM n);
    // The folder the documents are read from: "help" beside the program, else
    // the installed share/vellomark/help. Tests point it elsewhere (null: back
    // to the search).
    static const char *helpDir();
    static void helpDirSet(const char *dir);
    // Opens a document (the platform's preferred application); tests replace it.
    typedef bool (*LAUNCHER)(const char *path);
    static void launcherSet(LAUNCHER launcher);

    void about();
    Rect frame() const { return Frame(); }
    // Copies the frame into the settings.
    void save();

    BEVIEW *view() const { return view_; }
    BEMENU *menu() { return &menu_; }
    const std::string &appTitle() const { return title_; }

    // What closing the window does after saving the frame: the application's
    // quit path. Without one the window pauses the workers, waits 100 ms and
    // quits the Qt application itself.
    static void quitHookSet(void (*hook)());

    // Size limits of the window.
    static constexpr float widthMin = 300, widthMax = 1600, heightMin = 200, heightMax = 1600;

protected:
    void MessageReceived(Message *m) override;
    bool QuitRequested() override;

private:
    explicit BEWINDOW(const char *title);
    void placeFrame();
    int32_t daemon();

    struct DELAYED {
        uint32_t code;
        int64_t due;
    };

    std::string title_;
    BEVIEW *view_ = nullptr;
    BEMENU menu_;
    CRITSECT lock_;
    std::vector<DELAYED> delayed_;
    WORKER godot_;
    int nested_ = 0;
    void (*dialogStop_)(unsigned long) = nullptr;

    Dialog::ITEM charsetItems_[2];
    Dialog::Layout charsetLayout_{};
    char charsetTitle_[80] = {};
};

// The main window, or null.
extern BEWINDOW *window;
