// The compose window: a new article, a saved one edited again, or a reply. The
// record (Draft::Compose, storage/draft.h) is the model; the window only copies
// its fields and body into the record before a check or a save, and shows what
// the "EditRead" worker reads. The worker never touches a widget: it posts the
// fields and every body line to the window.
#pragma once
#include <string>
#include <vector>

#include "base/thread.h"
#include "base/translate.h"
#include "storage/draft.h"
#include "ui/kit/window.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextEdit;
class ComposeView;

class ComposeWindow : public Window {
public:
    // Window commands.
    static constexpr uint32_t MSG_SIGNATURE = fourcc("msig");
    static constexpr uint32_t MSG_OUTBOX = fourcc("mfpo");
    static constexpr uint32_t MSG_SEND = fourcc("mfsn");
    static constexpr uint32_t MSG_DRAFT = fourcc("mfdr");
    static constexpr uint32_t MSG_CANCEL = fourcc("mfcn");
    static constexpr uint32_t MSG_SUBJECT = fourcc("msch");
    static constexpr uint32_t MSG_NEWSGROUPS = fourcc("mnew");
    static constexpr uint32_t MSG_SCROLL = fourcc("mscr");
    static constexpr uint32_t MSG_READ = fourcc("mrdf");
    // Attach the files of its "path" strings (none: ask with a file dialog);
    // remove the attachments selected in the list.
    static constexpr uint32_t MSG_ATTACH = fourcc("matt");
    static constexpr uint32_t MSG_ATTACH_REMOVE = fourcc("matr");
    // From the worker: the two fields, one body line, the end of the filling.
    static constexpr uint32_t MSG_FIELDS = fourcc("mrfl");
    static constexpr uint32_t MSG_LINE = fourcc("mrln");
    static constexpr uint32_t MSG_FILLED = fourcc("mrdn");
    // The Edit menu; each acts on the field or body with the focus.
    static constexpr uint32_t MSG_CLEAR_ALL = fourcc("ecla");
    static constexpr uint32_t MSG_CLEAR_CLIPBOARD = fourcc("eclc");
    static constexpr uint32_t MSG_CUT = fourcc("ecut");
    static constexpr uint32_t MSG_COPY = fourcc("ecpy");
    static constexpr uint32_t MSG_PASTE = fourcc("epst");
    static constexpr uint32_t MSG_PASTE_QUOTED = fourcc("epqt");
    static constexpr uint32_t MSG_SELECT_ALL = fourcc("esal");
    static constexpr uint32_t MSG_UNDO = fourcc("eund");
    static constexpr uint32_t MSG_ROT13 = fourcc("er13");

    // Paste Quoted cuts each line to this many characters.
    static constexpr size_t pasteQuotedMax = 200;

    // The "Newsgroups:" button when there is no list to choose from.
    static constexpr const char *alertNoPostingServer = VM_TR_NOOP(
        "Alert", "This message has no server to post to, so there is no list of newsgroups to choose from.  Type the "
                 "newsgroups into the field, separated by commas without spaces.");
    static constexpr const char *alertNoGroupList = VM_TR_NOOP(
        "Alert",
        "The list of newsgroups of server '%s' has not been downloaded yet.  Choose \"Download newsgroup list "
        "...\" in the Account menu of the main window, then press \"Newsgroups:\" again.  Until then, type the "
        "newsgroups into the field, separated by commas without spaces.");

    // Opens and shows a window over `parent` (a screen frame) and starts its
    // filling; null when it could not be made. GUI thread.
    static ComposeWindow *create(const Rect &parent, long long server, long long newsgroup, const char *path,
                                 bool reply, bool supersede = false);
    // The replacement of one's own article in `path`, posted through `server`.
    static ComposeWindow *createSupersede(const Rect &parent, long long server, const char *path) {
        return create(parent, server, -1, path, false, true);
    }

    // For tests and the menus: the views and whether the filling has ended.
    QLineEdit *subjectField() const;
    QLineEdit *newsgroupsField() const;
    QLineEdit *followupField() const;
    QLineEdit *replyToField() const;
    QCheckBox *noArchiveBox() const;
    QTextEdit *bodyText() const;
    // The attached files, shown as "name (size)" rows.
    QListWidget *attachList() const;
    const std::vector<std::string> &attachments() const { return attachments_; }
    bool filled() const { return filledView_; }
    // The newsgroup selection window the "Newsgroups:" button opened, while it is open.
    Window *chooser() const { return chooser_.window(); }
    // The body's frame inside the main view.
    Rect textRect() const;

protected:
    bool quitRequested() override;
    void messageReceived(Message *m) override;

private:
    ComposeWindow(long long server, long long newsgroup, const char *path, bool reply, bool supersede);
    ~ComposeWindow() override;

    void buildViews();
    void buildMenus();
    void startFilling();
    void appendLine(const std::string &line);
    void cursorBelowQuote();
    void userExit(Draft::ExitType exit, bool sendNow = false);
    // Followup-To: poster on the article answered: said, then the e-mail reply.
    void mailReply();
    void copyIn();
    void editCommand(uint32_t what);
    void chooseNewsgroups();
    void attach(std::vector<std::string> paths);
    void attachRemove();
    void attachShow();
    void alert(const std::string &text);
    void closeNow();
    void leave();

    Draft::Compose compose_;
    Worker worker_;
    Draft::ExitType exit_ = Draft::EXIT_CLOSED;
    bool filledView_ = false; // every line the worker read is in the body
    bool left_ = false;       // saved or discarded: done once, at close or when the program quits
    WindowHandle chooser_;
    ComposeView *view_ = nullptr; // the fields, the attachment list and the body
    bool sendNow_ = false;        // Send: the Outbox file goes out at once
    std::vector<std::string> attachments_;
};
