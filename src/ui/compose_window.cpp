/*
 * Runs the window in which an article is written, from reading its record to handing it back on
 * the way out. Opening lays out the controls and posts a read message; a worker thread then loads
 * the record and sends fields, lines and an end mark back as messages. Until the end mark arrives
 * the body is locked and the record belongs to the worker. Menu items and buttons post codes too,
 * so the commands meet in one message handler. Saving happens in a single leave step, guided by
 * the exit type chosen before the window closes.
 */
#include "ui/compose_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextEdit>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/alert.h"
#include "base/text.h"
#include "base/translate.h"
#include "net/transfer_queue.h"
#include "settings/schema.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/desktop_open.h"
#include "ui/group_select_window.h"
#include "ui/kit/pop_up_menu.h"
#include "ui/kit/tr.h"

namespace {

QColor qcolor(RgbColor c) { return QColor(c.red, c.green, c.blue); }

// The local files a drag carries; empty when it carries none.
std::vector<std::string> droppedFiles(const QMimeData *data) {
    std::vector<std::string> files;
    if (!data || !data->hasUrls()) return files;
    // URLs that are not local files are passed over, so a drag holding one file and one web link
    // yields just the file. A drag with web links alone yields an empty list, and the body then
    // treats it as ordinary text.
    for (const QUrl &url : data->urls())
        if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
    return files;
}

// Posts the files of a drop to the window as one MSG_ATTACH.
void attachPost(Window *target, const std::vector<std::string> &files) {
    // Call this with at least one file. The handler of MSG_ATTACH reads "path" by index until none
    // is left, and takes a message without any as the request to open the file dialog; both
    // callers test for an empty list first.
    Message m(ComposeWindow::MSG_ATTACH);
    for (const std::string &f : files) m.addString("path", f);
    target->postMessage(m);
}

// The body. Lines break on screen where the article will be wrapped: the text
// area is LineLength characters of the body's font wide, and a line ends only at
// a word boundary. Escape, Insert and the function keys do nothing here.
class ComposeText : public QTextEdit {
public:
    explicit ComposeText(Window *target) : target_(target) {
        setAcceptRichText(false);
        setUndoRedoEnabled(true);
        setWordWrapMode(QTextOption::WordWrap);
        setLineWrapMode(QTextEdit::FixedColumnWidth);
        setLineWrapColumnOrWidth(messageLineLength);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        setTabChangesFocus(false);

        QFont f;
        // Family and style must both be set; if either is empty the desktop's fixed-width font is
        // used. The size 10 given here does not last, since setPixelSize below replaces it.
        if (textFontFamily[0] && textFontStyle[0]) {
            f = QFontDatabase::font(QString::fromUtf8(textFontFamily), QString::fromUtf8(textFontStyle), 10);
        } else {
            f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        }
        f.setStyleHint(QFont::TypeWriter);
        // A size outside 9 to 20 falls back to 12 and is not moved to the nearer end: a setting of
        // 24 gives 12, not 20.
        f.setPixelSize(textFontSize >= 9 && textFontSize <= 20 ? textFontSize : 12);
        setFont(Font::withFallbacks(f));
        document()->setDefaultFont(f);
        // Room for LineLength characters, the document margins and the scroll bar.
        QFontMetrics fm(f);
        // With 72 columns of 7 pixels, a document margin of 4, a 14-pixel scroll bar and a 1-pixel
        // frame this gives 504 + 8 + 14 + 2 + 2 = 530 pixels.
        int width = messageLineLength * fm.averageCharWidth() + int(document()->documentMargin() * 2) +
                    verticalScrollBar()->sizeHint().width() + frameWidth() * 2 + 2;
        // The cap lets the window stay narrower than a long line in a large font; the horizontal
        // scroll bar then appears when it is needed.
        setMinimumWidth(std::min(width, 600));

        connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
            if (removed || added) target_->postMessage(ComposeWindow::MSG_SCROLL);
        });
    }

protected:
    // Files dropped on the body are attached, never pasted as their names.
    bool canInsertFromMimeData(const QMimeData *source) const override {
        // Qt asks this before a drop and for a paste, and insertFromMimeData serves both, so files
        // copied in a file manager and pasted here are attached just like dropped ones.
        return !droppedFiles(source).empty() || QTextEdit::canInsertFromMimeData(source);
    }
    void insertFromMimeData(const QMimeData *source) override {
        std::vector<std::string> files = droppedFiles(source);
        if (files.empty()) QTextEdit::insertFromMimeData(source);
        else attachPost(target_, files);
    }

    void keyPressEvent(QKeyEvent *e) override {
        int k = e->key();
        // Accepting the event keeps it from travelling on to the parent widgets. Qt numbers the
        // function keys in one run, so a range test covers F1 to F35.
        if (k == Qt::Key_Escape || k == Qt::Key_Insert || (k >= Qt::Key_F1 && k <= Qt::Key_F35)) {
            e->accept();
            return;
        }
        QTextEdit::keyPressEvent(e);
    }

private:
    Window *target_;
};

// ROT13 of a UTF-8 text: only ASCII letters change, so bytes stay in place.
std::string rot13(std::string text) {
    // ROT13 undoes itself: "Hello" becomes "Uryyb", and a second pass gives "Hello" again. The
    // length stays the same, which editCommand relies on when it selects the changed text again.
    if (!text.empty()) Text::rot13(text.data(), 0, text.size());
    return text;
}

} // namespace

// The main view: the Subject field, the "Newsgroups:" button and field, and
// the body, on the dialog background. Its controls post their codes to the
// window.
class ComposeView : public QWidget {
public:
    explicit ComposeView(Window *target) : target_(target) {
        setObjectName("EditView");
        setAcceptDrops(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, qcolor(ColorBank::instance().get(ColorBank::DIALOG_BACKGROUND)));
        setPalette(pal);
        // Without this a plain child widget shows its parent's background, and the palette colour
        // set above would not be painted.
        setAutoFillBackground(true);

        auto *grid = new QGridLayout(this);
        grid->setContentsMargins(12, 10, 12, 12);
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(6);

        auto line = [&](int row, const char *text, const char *name, const char *hint) {
            auto *l = new QLabel(vmTr("ComposeWindow", text));
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            auto *field = new QLineEdit;
            field->setObjectName(name);
            field->setPlaceholderText(vmTr("ComposeWindow", hint));
            // The buddy link sends the focus to the field when the label's mnemonic key is
            // pressed.
            l->setBuddy(field);
            grid->addWidget(l, row, 0);
            grid->addWidget(field, row, 1);
            return field;
        };
        // The buttons take no focus: the keys stay with the fields and the body.
        auto push = [&](const char *text, const char *name, uint32_t code) {
            auto *b = new QPushButton(vmTr("ComposeWindow", text));
            b->setObjectName(name);
            b->setFocusPolicy(Qt::NoFocus);
            // The target and the code are captured by value because the connection outlives this
            // constructor. A click only posts the code; the work is done in
            // ComposeWindow::messageReceived.
            connect(b, &QPushButton::clicked, this, [target, code] { target->postMessage(code); });
            return b;
        };
        subject = line(0, VM_TR_NOOP("ComposeWindow", "Subject:"), "subject", "");
        button = push(VM_TR_NOOP("ComposeWindow", "Newsgroups:"), "newsgroupsButton", ComposeWindow::MSG_NEWSGROUPS);
        newsgroups = new QLineEdit;
        newsgroups->setAccessibleName(vmTr("ComposeWindow", "Newsgroups"));
        newsgroups->setObjectName("newsgroups");
        grid->addWidget(button, 1, 0);
        grid->addWidget(newsgroups, 1, 1);
        followup = line(2, VM_TR_NOOP("ComposeWindow", "Followup-To:"), "followupTo",
                        VM_TR_NOOP("ComposeWindow", "where replies go: a newsgroup, or poster for e-mail"));
        replyTo = line(3, VM_TR_NOOP("ComposeWindow", "Reply-To:"), "replyTo",
                       VM_TR_NOOP("ComposeWindow", "an address for e-mail replies, when not the From one"));
        attachButton = push(VM_TR_NOOP("ComposeWindow", "Attach ..."), "attachButton", ComposeWindow::MSG_ATTACH);
        grid->addWidget(attachButton, 4, 0);
        noArchive = new QCheckBox(vmTr("ComposeWindow", "Do not archive"));
        noArchive->setObjectName("noArchive");
        grid->addWidget(noArchive, 4, 1);

        // The attached files, shown once there is one.
        attachRemove = push(VM_TR_NOOP("ComposeWindow", "Remove"), "attachRemove", ComposeWindow::MSG_ATTACH_REMOVE);
        attachList = new QListWidget;
        attachList->setObjectName("attachments");
        attachList->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // Four text rows and 8 pixels: a font 15 pixels high gives 68. A longer list scrolls
        // inside that height and takes no more room from the body.
        attachList->setMaximumHeight(attachList->fontMetrics().height() * 4 + 8);
        grid->addWidget(attachRemove, 5, 0, Qt::AlignTop);
        grid->addWidget(attachList, 5, 1);
        // Hidden widgets take no space in a Qt layout, so row 5 stays closed until attachShow
        // makes the list and its button visible together.
        attachRemove->hide();
        attachList->hide();

        body = new ComposeText(target);
        body->setAccessibleName(vmTr("ComposeWindow", "Message text"));
        body->setObjectName("body");
        grid->addWidget(body, 6, 0, 1, 2);
        // The body's row keeps at least 60 pixels and, as the only row with a stretch, takes the
        // height that is left when the window grows.
        grid->setRowMinimumHeight(6, 60);
        grid->setRowStretch(6, 1);
        grid->setColumnStretch(1, 1);

        // textChanged also fires for setText, unlike textEdited, so the window title follows a
        // subject filled in by the worker as well as one that is typed.
        connect(subject, &QLineEdit::textChanged, this, [target] { target->postMessage(ComposeWindow::MSG_SUBJECT); });
    }

    void dragEnterEvent(QDragEnterEvent *e) override {
        // Only a drag with local files is accepted for the view itself. The body handles drops
        // over its own area through insertFromMimeData.
        if (!droppedFiles(e->mimeData()).empty()) e->acceptProposedAction();
    }
    void dropEvent(QDropEvent *e) override {
        std::vector<std::string> files = droppedFiles(e->mimeData());
        if (files.empty()) return;
        e->acceptProposedAction();
        attachPost(target_, files);
    }

    // The body's frame inside the view.
    Rect textRect() const {
        // Right and bottom are inclusive, hence the minus one: a body at x 12 that is 500 pixels
        // wide spans 12 to 511.
        QRect g = body->geometry();
        return Rect(g.x(), g.y(), g.x() + g.width() - 1, g.y() + g.height() - 1);
    }

    // ComposeWindow reads and writes these widgets directly. Placing them in the grid makes them
    // children of this view, so Qt deletes them with it and nothing here frees them.
    QLineEdit *subject = nullptr;
    QLineEdit *newsgroups = nullptr;
    QLineEdit *followup = nullptr;
    QLineEdit *replyTo = nullptr;
    QCheckBox *noArchive = nullptr;
    QPushButton *button = nullptr;
    QPushButton *attachButton = nullptr;
    QPushButton *attachRemove = nullptr;
    QListWidget *attachList = nullptr;
    QTextEdit *body = nullptr;

private:
    Window *target_;
};

// ---------------------------------------------------------------- opening

ComposeWindow *ComposeWindow::create(const Rect &parent, long long server, long long newsgroup, const char *path,
                                     bool reply, bool supersede) {
    auto *w = new ComposeWindow(server, newsgroup, path, reply, supersede);
    Rect screen = w->screenFrame();
    SettingsFrame f = Draft::frameGet({parent.left, parent.top, parent.right, parent.bottom},
                                      {screen.left, screen.top, screen.right, screen.bottom});
    w->setSizeLimits(Draft::widthMin, Draft::widthMax, Draft::heightMin, Draft::heightMax);
    w->moveTo(f.left, f.top);
    // The frame's edges are inclusive, so one is added: left 100 and right 739 make a width of
    // 640. Draft::frameSave gets the frame in the same form when the window goes.
    w->resizeTo(f.right - f.left + 1, f.bottom - f.top + 1);
    w->moveOnScreen();
    w->show();
    // Posted after the frame is set and the window shown, so the reading begins from
    // messageReceived and not inside this call.
    w->postMessage(MSG_READ);
    return w;
}

ComposeWindow::ComposeWindow(long long server, long long newsgroup, const char *path, bool reply, bool supersede)
    : Window(Translate::text("ComposeWindow", Draft::titleNew), TITLED, "EditWindow") {
    // The record has to be set up before the views are filled, as the newsgroups field takes its
    // first text from it. The other fields stay empty until MSG_FIELDS arrives.
    if (supersede) Draft::supersedeSetup(&compose_, server, path);
    else Draft::setup(&compose_, server, newsgroup, path, reply);
    buildViews();
    buildMenus();
    view_->newsgroups->setText(QString::fromStdString(compose_.newsgroups));
    // Nothing may be typed while the worker adds lines.
    view_->body->setReadOnly(true);
    view_->body->setTextInteractionFlags(Qt::NoTextInteraction);
    // With undo on, the lines the worker adds would become undo steps, and Undo could take the
    // quoted text away again. MSG_FILLED turns it back on.
    view_->body->document()->setUndoRedoEnabled(false);
    // Using view_ as the context object ends this connection when the view is destroyed, so the
    // signal cannot reach a window whose view is gone.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, view_, [this] { leave(); });
}

// leave() reads the widgets and the record, so it is called in the destructor's body, before the
// members and the base class are torn down.
ComposeWindow::~ComposeWindow() { leave(); }

// Saves or discards the article by the way the window was left. Runs as the
// window goes, or when the program's loop ends with the window still open (the
// storage is still there then), so quitting keeps what was typed as a draft.
void ComposeWindow::leave() {
    // Both the quit signal and the destructor come here. The flag makes the second call return at
    // once, so the article is written and queued for upload one time at most.
    if (left_) return;
    left_ = true;
    // The flag is set before the stop, because the worker's line callback looks at it and answers
    // false once it is set. The record may be used by the code below only after the worker has
    // ended.
    compose_.quitting = true;
    worker_.stop();
    // The newsgroups it would choose have nowhere to go now.
    if (Window *chooser = chooser_.window()) chooser->postQuitRequest();
    // Lines the worker posted but the window never showed are not in the body:
    // a saved message is rewritten only when all of it arrived.
    if (!filledView_) compose_.filled = false;
    Rect fr = frame();
    Draft::frameSave({fr.left, fr.top, fr.right, fr.bottom});
    // Order matters: copyIn brings the widgets' last text into the record, exit tells how the
    // window was left, and fileUpdate works from both.
    copyIn();
    compose_.exit = exit_;
    // Send and Send Later both leave with EXIT_OUTBOX; only Send sets sendNow_, so only Send asks
    // for an upload here. A server of -1 means that none is set.
    bool wrote = Draft::fileUpdate(&compose_);
    // Send: through the transfer queue at once; a refusal leaves it in the
    // Outbox, and the transfer window shows the server's reason.
    if (wrote && sendNow_ && exit_ == Draft::EXIT_OUTBOX && compose_.server != -1)
        TransferQueue::instance().requestUpload(compose_.server);
}

// Reached from MSG_FILLED when a reply is directed to the poster and not to a newsgroup. The
// answer is handed to the desktop's mail program, and the window closes on each path, even if that
// did not work.
void ComposeWindow::mailReply() {
    alert(Draft::alertToPoster);
    std::string url = Draft::mailtoReply(compose_.sourcePath.c_str());
    if (url.empty()) {
        alert(VM_TR_NOOP("Alert", "The article answered names no address to reply to."));
    } else if (!DesktopOpen::openLink(url)) {
        // A true answer stands for the second label, here Copy Text; userExit reads its question
        // the same way.
        if (Alert::choice(VM_TR_NOOP("Alert", "OK"), VM_TR_NOOP("Alert", "Copy Text"), "%s",
                          "No mail program is set for mailto: links on this desktop, so the e-mail reply cannot be "
                          "handed over.  Copy its text to the clipboard?")) {
            QApplication::clipboard()->setText(
                QString::fromStdString(Draft::mailReplyText(compose_.sourcePath.c_str())));
        }
    }
    // Set before closeNow, so that leave() handles the window as it does after Cancel message.
    exit_ = Draft::EXIT_CANCEL;
    closeNow();
}

void ComposeWindow::buildViews() {
    view_ = new ComposeView(this);
    setContent(view_);
}

void ComposeWindow::buildMenus() {
    QMenuBar *bar = host()->menuBar();
    auto add = [this](QMenu *menu, const char *label, uint32_t code, QKeySequence key = {}) {
        QAction *a = menu->addAction(vmTr("ComposeWindow", label));
        if (!key.isEmpty()) a->setShortcut(key);
        // view_ is the context object of the connection, so buildViews has to run before
        // buildMenus.
        QObject::connect(a, &QAction::triggered, view_, [this, code] { postMessage(code); });
    };
    QMenu *file = bar->addMenu(vmTr("ComposeWindow", "File"));
    add(file, VM_TR_NOOP("ComposeWindow", "Insert signature"), MSG_SIGNATURE);
    file->addSeparator();
    add(file, VM_TR_NOOP("ComposeWindow", "Send"), MSG_SEND, QKeySequence(Qt::CTRL | Qt::Key_Return));
    add(file, VM_TR_NOOP("ComposeWindow", "Send Later"), MSG_OUTBOX, QKeySequence(Qt::CTRL | Qt::Key_O));
    add(file, VM_TR_NOOP("ComposeWindow", "Save as Draft"), MSG_DRAFT);
    add(file, VM_TR_NOOP("ComposeWindow", "Cancel message"), MSG_CANCEL);

    QMenu *edit = bar->addMenu(vmTr("ComposeWindow", "Edit"));
    add(edit, VM_TR_NOOP("ComposeWindow", "Clear all text"), MSG_CLEAR_ALL);
    add(edit, VM_TR_NOOP("ComposeWindow", "Clear clipboard text"), MSG_CLEAR_CLIPBOARD);
    add(edit, VM_TR_NOOP("ComposeWindow", "Cut"), MSG_CUT, QKeySequence(Qt::CTRL | Qt::Key_X));
    add(edit, VM_TR_NOOP("ComposeWindow", "Copy"), MSG_COPY, QKeySequence(Qt::CTRL | Qt::Key_C));
    add(edit, VM_TR_NOOP("ComposeWindow", "Paste"), MSG_PASTE, QKeySequence(Qt::CTRL | Qt::Key_V));
    add(edit, VM_TR_NOOP("ComposeWindow", "Paste Quoted"), MSG_PASTE_QUOTED);
    add(edit, VM_TR_NOOP("ComposeWindow", "Select All"), MSG_SELECT_ALL, QKeySequence(Qt::CTRL | Qt::Key_A));
    add(edit, VM_TR_NOOP("ComposeWindow", "Undo"), MSG_UNDO, QKeySequence(Qt::CTRL | Qt::Key_Z));
    edit->addSeparator();
    add(edit, VM_TR_NOOP("ComposeWindow", "ROT13"), MSG_ROT13);

    QMenu *attachment = bar->addMenu(vmTr("ComposeWindow", "Attachment"));
    add(attachment, VM_TR_NOOP("ComposeWindow", "Attach File ..."), MSG_ATTACH,
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    add(attachment, VM_TR_NOOP("ComposeWindow", "Remove Attachment"), MSG_ATTACH_REMOVE);
    menuMnemonicsApply(bar);
}

Rect ComposeWindow::textRect() const { return view_->textRect(); }
QLineEdit *ComposeWindow::subjectField() const { return view_->subject; }
QLineEdit *ComposeWindow::newsgroupsField() const { return view_->newsgroups; }
QLineEdit *ComposeWindow::followupField() const { return view_->followup; }
QLineEdit *ComposeWindow::replyToField() const { return view_->replyTo; }
QCheckBox *ComposeWindow::noArchiveBox() const { return view_->noArchive; }
QTextEdit *ComposeWindow::bodyText() const { return view_->body; }
QListWidget *ComposeWindow::attachList() const { return view_->attachList; }

// ---------------------------------------------------------------- filling

void ComposeWindow::startFilling() {
    // A second MSG_READ does nothing while the worker runs or once the body is filled, so the
    // lines cannot be added twice.
    if (worker_.running() || filledView_) return;
    // The function given to the worker runs on another thread. It touches the record but no
    // widget, as Qt widgets belong to the GUI thread; what it reads reaches them through messages.
    bool started = worker_.start(
        [this]() -> int64_t {
            bool ok = Draft::fill(
                &compose_,
                [this](const Draft::Compose &c) {
                    Message m(MSG_FIELDS);
                    m.addString("subject", c.subject);
                    m.addString("newsgroups", c.newsgroups);
                    m.addString("followupTo", c.followupTo);
                    m.addString("replyTo", c.replyTo);
                    m.addBool("noArchive", c.noArchive);
                    // The attachments share one name and keep their order; the handler of
                    // MSG_FIELDS reads them back by index.
                    for (const std::string &f : c.attachments) m.addString("attachment", f);
                    postMessage(m);
                },
                [this](const char *line) {
                    // False goes back to Draft::fill when the window is leaving, and also when the
                    // line could not be posted.
                    if (compose_.quitting) return false;
                    Message m(MSG_LINE);
                    m.addString("line", line);
                    return postMessage(m);
                });
            // Posted whether or not the reading worked, so the window learns of the end in both
            // cases: it unlocks on true and closes on false.
            Message done(MSG_FILLED);
            done.addBool("ok", ok);
            postMessage(done);
            return Worker::done;
        },
        "EditRead");
    // Without a worker no MSG_FILLED would come, and the body would stay locked for good.
    if (!started) closeNow();
}

// The attribution line and the quoted lines come first; writing starts on an
// empty line after them, before the signature when there is one.
void ComposeWindow::cursorBelowQuote() {
    // Blocks count from 0 and the attribution is block 0. With three quoted lines the quote fills
    // blocks 1 to 3, so block 4 is the first one after it.
    QTextBlock after = view_->body->document()->findBlockByNumber(int(compose_.quotedLines) + 1);
    QTextCursor c(view_->body->document());
    if (!after.isValid()) {
        c.movePosition(QTextCursor::End);
    } else {
        c.setPosition(after.position());
        if (!after.text().isEmpty()) {
            // A line with text, such as the start of a signature, is pushed down by one. The
            // cursor then stands behind the new line break, and one step back puts it on the empty
            // line.
            c.insertText("\n");
            c.movePosition(QTextCursor::PreviousCharacter);
        }
    }
    view_->body->setTextCursor(c);
    view_->body->ensureCursorVisible();
}

void ComposeWindow::appendLine(const std::string &line) {
    // A cursor of its own edits the document even while the widget is read-only, and leaves the
    // visible cursor's selection alone. Each line brings its own line break, so the text ends with
    // an empty line.
    QTextCursor c(view_->body->document());
    c.movePosition(QTextCursor::End);
    c.insertText(QString::fromStdString(line) + "\n");
}

// ---------------------------------------------------------------- leaving

void ComposeWindow::copyIn() {
    // Run this only when the worker is done with the record: leave() stops it first, and userExit
    // returns early until the body is filled.
    compose_.subject = view_->subject->text().toStdString();
    compose_.newsgroups = view_->newsgroups->text().toStdString();
    compose_.followupTo = view_->followup->text().toStdString();
    compose_.replyTo = view_->replyTo->text().toStdString();
    compose_.noArchive = view_->noArchive->isChecked();
    // toPlainText gives the line breaks that are in the text, not the ones that the fixed column
    // width shows on screen.
    compose_.body = view_->body->toPlainText().toStdString();
    compose_.attachments = attachments_;
}

void ComposeWindow::closeNow() {
    // Line messages still waiting are dropped once this is set. exit_ is left as it stands, so a
    // caller that wants a certain outcome sets it first.
    compose_.quitting = true;
    quit();
}

bool ComposeWindow::quitRequested() {
    // Closing the window itself skips the checks of userExit; the exit type tells leave() that no
    // command was chosen.
    exit_ = Draft::EXIT_CLOSED;
    compose_.quitting = true;
    return true;
}

void ComposeWindow::userExit(Draft::ExitType exit, bool sendNow) {
    // Cancel comes before the other tests, so it works while the worker is still reading and with
    // fields that are empty.
    if (exit == Draft::EXIT_CANCEL) {
        exit_ = exit;
        closeNow();
        return;
    }
    // The record belongs to the worker until it has ended.
    if (!filledView_) return;
    copyIn();
    // The field that will fail takes the focus before its alert shows.
    auto blank = [](const std::string &t) { return t.find_first_not_of(" \t\r\n") == std::string::npos; };
    // The order is body, subject, newsgroups, and the first blank one wins. Spaces and line breaks
    // alone count as blank, but an article with an attachment may have an empty body.
    if (blank(compose_.body) && attachments_.empty()) view_->body->setFocus();
    else if (blank(compose_.subject)) view_->subject->setFocus();
    else if (blank(compose_.newsgroups)) view_->newsgroups->setFocus();
    Draft::Check check = Draft::postCheck(&compose_, true);
    // postCheck gets the record by pointer and may change it, so both fields are shown again from
    // the record, whatever the result.
    view_->subject->setText(QString::fromStdString(compose_.subject));
    view_->newsgroups->setText(QString::fromStdString(compose_.newsgroups));
    switch (check) {
    case Draft::CHECK_OK:
        // Identity, attachments and crossposting are checked only for the Outbox; a draft needs
        // postCheck alone. Each return in here leaves the window open with its exit type
        // unchanged.
        if (exit == Draft::EXIT_OUTBOX) {
            if (!Draft::identityCheck(compose_.server, true)) return;
            std::string why;
            if (!Draft::attachCheck(attachments_, &why)) {
                alert(why);
                return;
            }
            if (Draft::crosspostAsk(compose_)) {
                char text[400];
                Text::format(text, sizeof text,
                             "This article goes to %zu newsgroups and has no Followup-To: every reply will go to "
                             "all of them.  Post it to all of them anyway?",
                             Draft::newsgroupsSplit(compose_.newsgroups).size());
                if (!Alert::choice(VM_TR_NOOP("Alert", "Set Followup-To"), VM_TR_NOOP("Alert", "Post"), "%s", text)) {
                    view_->followup->setFocus();
                    return;
                }
            }
        }
        // Set only after the checks have passed. A Send that was turned back leaves no trace, so
        // closing the window afterwards does not upload the article.
        exit_ = exit;
        sendNow_ = sendNow;
        closeNow();
        return;
    case Draft::CHECK_BODY: view_->body->setFocus(); break;
    case Draft::CHECK_SUBJECT: view_->subject->setFocus(); break;
    case Draft::CHECK_NEWSGROUPS: view_->newsgroups->setFocus(); break;
    }
}

// ---------------------------------------------------------------- commands

void ComposeWindow::messageReceived(Message *m) {
    switch (m->what) {
    case MSG_READ: startFilling(); break;
    case MSG_FIELDS:
        view_->subject->setText(QString::fromStdString(m->getString("subject")));
        view_->newsgroups->setText(QString::fromStdString(m->getString("newsgroups")));
        view_->followup->setText(QString::fromStdString(m->getString("followupTo")));
        view_->replyTo->setText(QString::fromStdString(m->getString("replyTo")));
        view_->noArchive->setChecked(m->getBool("noArchive"));
        // The list's size doubles as the index of the next lookup: 0, then 1 after the first file,
        // and so on. It must therefore be empty before the loop starts.
        attachments_.clear();
        for (std::string f; m->findString("attachment", &f, attachments_.size());) attachments_.push_back(f);
        attachShow();
        break;
    case MSG_LINE:
        if (!compose_.quitting) appendLine(m->getString("line"));
        break;
    case MSG_FILLED: {
        // From here on the record is the window's, and the code below may read it.
        worker_.stop();
        if (!m->getBool("ok")) {
            closeNow();
            break;
        }
        // This opens the commands that wait for the reading, such as sending and choosing
        // newsgroups, and tells leave() that the body is complete. A failed reading closes the
        // window without setting it.
        filledView_ = true;
        if (compose_.reply && compose_.toPoster) {
            mailReply();
            break;
        }
        // Before undo starts: the empty line made for the reply is no edit.
        if (compose_.reply && messageReplyBelowQuote) cursorBelowQuote();
        else view_->body->moveCursor(QTextCursor::Start);
        view_->body->document()->setUndoRedoEnabled(true);
        view_->body->setReadOnly(false);
        view_->body->setTextInteractionFlags(Qt::TextEditorInteraction);
        // A reply, an existing article or one with a subject starts in the body; a new article
        // without a subject starts in the Subject field.
        if (compose_.reply || !compose_.sourcePath.empty() || !view_->subject->text().isEmpty())
            view_->body->setFocus();
        else view_->subject->setFocus();
        break;
    }
    case MSG_SUBJECT: setTitle(Draft::title(view_->subject->text().toStdString())); break;
    case MSG_NEWSGROUPS: chooseNewsgroups(); break;
    case MSG_ATTACH: {
        std::vector<std::string> paths;
        std::string path;
        for (size_t i = 0; m->findString("path", &path, i); i++) paths.push_back(path);
        attach(std::move(paths));
        break;
    }
    case MSG_ATTACH_REMOVE: attachRemove(); break;
    case GroupSelectWindow::MSG_CHOSEN: {
        std::vector<std::string> names;
        std::string name;
        for (size_t i = 0; m->findString("name", &name, i); i++) names.push_back(name);
        QString now = view_->newsgroups->text();
        QString joined = QString::fromStdString(Draft::newsgroupsAdd(now.toStdString(), names));
        // If the names add nothing, the field is not touched and no empty step enters its undo
        // history. Below, insert replaces the selection and keeps that history, where setText
        // would clear it.
        if (joined == now) break;
        // As one edit, so Undo takes the added names back out.
        view_->newsgroups->selectAll();
        view_->newsgroups->insert(joined);
        break;
    }
    case MSG_SCROLL: break; // the body's scroll area follows its document by itself
    case MSG_SIGNATURE: {
        if (!filledView_) break;
        std::vector<std::string> lines;
        view_->body->setReadOnly(true);
        bool ok = Draft::signature(
            [&](const char *line) {
                lines.emplace_back(line);
                return true;
            },
            true);
        // Restored before the result is tested, so a failure does not leave the body read-only.
        view_->body->setReadOnly(false);
        if (!ok) break;
        std::string text;
        // The lines are joined first and go in as one insertion, so one Undo removes the whole
        // signature, and a failed call adds nothing.
        for (const std::string &l : lines) text += l + "\n";
        view_->body->textCursor().insertText(QString::fromStdString(text));
        break;
    }
    case MSG_OUTBOX: userExit(Draft::EXIT_OUTBOX); break;
    case MSG_SEND: userExit(Draft::EXIT_OUTBOX, true); break;
    case MSG_DRAFT: userExit(Draft::EXIT_DRAFT); break;
    case MSG_CANCEL: userExit(Draft::EXIT_CANCEL); break;
    case MSG_CLEAR_ALL:
    case MSG_CLEAR_CLIPBOARD:
    case MSG_CUT:
    case MSG_COPY:
    case MSG_PASTE:
    case MSG_PASTE_QUOTED:
    case MSG_SELECT_ALL:
    case MSG_UNDO:
    case MSG_ROT13: editCommand(m->what); break;
    default: Window::messageReceived(m); break;
    }
}

// The "Newsgroups:" button: the posting server's newsgroup list, searched in
// the selection window, adds its choice to the field.
void ComposeWindow::chooseNewsgroups() {
    // The record's server belongs to the worker until the filling has ended.
    if (!filledView_) return;
    // One compose window has one chooser at a time: pressing the button again brings the open one
    // to the front.
    if (Window *open = chooser_.window()) {
        open->activate();
        return;
    }
    StorageTree::Node server;
    // The test for -1 comes first, so the tree is not asked for a server that is not set. A node
    // that cannot be read or is not a server gets the same alert.
    if (compose_.server == -1 || !StorageTree::instance().nodeRead(&server, compose_.server) ||
        server.type != NODE_SERVER) {
        alert(alertNoPostingServer);
        return;
    }
    // Only whether the list is there: reading it is the selection window's worker's job.
    const std::string path = StoragePaths::pathListTXT(server.name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) {
        char text[600];
        alert(Text::format(text, sizeof text, alertNoGroupList, server.name));
        return;
    }
    Rect over = frame();
    GroupSelectWindow *chooser =
        GroupSelectWindow::createChooser(&over, compose_.server, this, view_->newsgroups->text().toStdString());
    if (!chooser) {
        alert(alertNoPostingServer);
        return;
    }
    // The handle lets the next press find the chooser, and lets leave() ask it to close along with
    // this window.
    chooser_ = WindowHandle(chooser);
    chooser->show();
}

// Adds files to the attachments, each once; without paths a file dialog asks.
// A file that cannot be read is named and left out.
void ComposeWindow::attach(std::vector<std::string> paths) {
    if (paths.empty()) {
        // The file dialog runs its own event loop, so the window lock is let go while it is open;
        // held carries what was released to relock. A cancelled dialog returns no files, and the
        // list stays as it is.
        int held = unlockFully();
        QStringList chosen = QFileDialog::getOpenFileNames(host(), "Attach Files");
        relock(held);
        for (const QString &f : chosen) paths.push_back(f.toStdString());
    }
    for (const std::string &p : paths) {
        std::string why;
        if (Draft::attachKind(p, &why) == Draft::ATTACH_BAD) {
            alert(why);
            continue;
        }
        // Files count as the same when their path texts are equal, character for character.
        if (std::find(attachments_.begin(), attachments_.end(), p) == attachments_.end()) attachments_.push_back(p);
    }
    attachShow();
}

void ComposeWindow::attachRemove() {
    // Row i of the list stands for attachments_[i], because attachShow rebuilds the rows in that
    // order. With three files and the second selected, the first and third are kept; with none
    // selected all three are kept at first and then the last is dropped.
    std::vector<std::string> keep;
    for (int i = 0; i < view_->attachList->count() && size_t(i) < attachments_.size(); ++i)
        if (!view_->attachList->item(i)->isSelected()) keep.push_back(attachments_[size_t(i)]);
    // Nothing selected: the last one goes, as Remove with a single file should.
    if (keep.size() == attachments_.size() && !keep.empty()) keep.pop_back();
    attachments_ = std::move(keep);
    attachShow();
}

void ComposeWindow::attachShow() {
    // The list is rebuilt from attachments_ on each change, which also drops the selection. The
    // list widget owns its items and deletes them here.
    view_->attachList->clear();
    for (const std::string &f : attachments_) {
        auto *item = new QListWidgetItem(QString::fromStdString(Draft::attachLabel(f)));
        item->setToolTip(QString::fromStdString(f));
        view_->attachList->addItem(item);
    }
    view_->attachList->setVisible(!attachments_.empty());
    view_->attachRemove->setVisible(!attachments_.empty());
}

// An alert from the message loop, with the window lock let go while it is up.
void ComposeWindow::alert(const std::string &text) {
    int held = unlockFully();
    // The text is passed as an argument and not as the format, so a percent sign in a file name is
    // shown as it is.
    Alert::display("%s", text.c_str());
    relock(held);
}

// The Edit menu on whichever of the two fields or the body has the focus.
void ComposeWindow::editCommand(uint32_t what) {
    QWidget *focus = QApplication::focusWidget();
    QLineEdit *line =
        (focus == view_->subject || focus == view_->newsgroups) ? static_cast<QLineEdit *>(focus) : nullptr;
    // The body counts only while it can be edited, so these commands do nothing to it while the
    // worker is adding lines.
    QTextEdit *text = focus == view_->body && !view_->body->isReadOnly() ? view_->body : nullptr;
    // Handled before the focus is tested, since it needs neither a field nor the body.
    if (what == MSG_CLEAR_CLIPBOARD) {
        QApplication::clipboard()->clear();
        return;
    }
    if (!line && !text) return;

    if (what == MSG_PASTE_QUOTED) {
        std::string clip = QApplication::clipboard()->text().toStdString();
        if (clip.empty()) return;
        std::string quoted;
        size_t at = 0;
        // Takes "a\r\nb" as the lines "a" and "b": the first break is at 2, the carriage return is
        // cut off, and the search goes on at 3. A break at the very end adds no empty line.
        while (at < clip.size()) {
            size_t nl = clip.find('\n', at);
            if (nl == std::string::npos) nl = clip.size();
            std::string_view l(clip.data() + at, nl - at);
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            std::string q = Draft::quote(l);
            // Cut on a character boundary of the UTF-8 text.
            if (q.size() > pasteQuotedMax) {
                // q[cut] is the first byte dropped, and it must start a character. With a limit of
                // 80 and a two-byte character at 79 and 80, byte 80 is a continuation, so the cut
                // moves back to 79 and the whole character goes.
                size_t cut = pasteQuotedMax;
                while (cut > 0 && (uint8_t(q[cut]) & 0xC0) == 0x80) --cut;
                q.resize(cut);
            }
            quoted += q + "\n";
            at = nl + 1;
        }
        // A field holds one line, so simplified() turns line breaks and runs of blanks into single
        // spaces.
        if (line) line->insert(QString::fromStdString(quoted).simplified());
        else text->textCursor().insertText(QString::fromStdString(quoted));
        return;
    }
    if (what == MSG_ROT13) {
        if (line) {
            if (line->hasSelectedText()) {
                // Start and length are noted first because setText drops the selection. They still
                // fit afterwards, as ROT13 changes no length.
                int start = line->selectionStart(), len = int(line->selectedText().size());
                QString s = QString::fromStdString(rot13(line->selectedText().toStdString()));
                line->setText(line->text().replace(start, len, s));
                line->setSelection(start, len);
            } else {
                line->setText(QString::fromStdString(rot13(line->text().toStdString())));
            }
        } else {
            QTextCursor c = text->textCursor();
            if (!c.hasSelection()) c.select(QTextCursor::Document);
            int start = c.selectionStart(), end = c.selectionEnd();
            // selectedText() would give Qt's paragraph separator between lines; the fragment's
            // plain text has ordinary line breaks, which survive the trip through UTF-8.
            QString s = c.selection().toPlainText();
            c.insertText(QString::fromStdString(rot13(s.toStdString())));
            // The first call sets the anchor and the second moves the cursor, so the changed text
            // is selected again and a repeated command turns it back.
            c.setPosition(start);
            c.setPosition(end, QTextCursor::KeepAnchor);
            text->setTextCursor(c);
        }
        return;
    }
    // Exactly one of line and text is set here: the test above returned when neither was, and only
    // one widget can have the focus.
    switch (what) {
    case MSG_CLEAR_ALL:
        if (line) line->clear();
        else {
            // Removing through a cursor keeps the undo history, so the cleared text can be brought
            // back; QTextEdit::clear() would discard it.
            QTextCursor c = text->textCursor();
            c.select(QTextCursor::Document);
            c.removeSelectedText();
        }
        break;
    case MSG_CUT: line ? line->cut() : text->cut(); break;
    case MSG_COPY: line ? line->copy() : text->copy(); break;
    case MSG_PASTE: line ? line->paste() : text->paste(); break;
    case MSG_SELECT_ALL: line ? line->selectAll() : text->selectAll(); break;
    case MSG_UNDO: line ? line->undo() : text->undo(); break;
    default: break;
    }
}
