// The message view: the pane below the header list that shows the current
// article. A header block (MessageHeaderView) with the chosen header values and the
// attachment button, and below it the article's text (MessageTextView, with its
// links coloured) or its HTML section (a browser that only ever reads the
// local scratch document). The file is read on the "Message" worker; the
// worker hands the text to the GUI thread in batches, so a long article never
// blocks the window and a new request cancels a running read.
//
// Interface layer: uses ui/kit, storage, message, settings and base.
#pragma once
#include <QTextBrowser>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread.h"
#include "base/translate.h"
#include "message/link_finder.h"
#include "message/message_format.h"
#include "storage/message_content.h"
#include "storage/message_file.h"
#include "ui/kit/view.h"
#include "ui/pane.h"

class MainWindow;
class MessagePane;
class QMimeData;

// The header block: one line per column flagged for the message view, and the
// attachment button at the right edge when the article has attachments.
class MessageHeaderView : public View {
public:
    explicit MessageHeaderView(MessagePane *owner);
    void set(const MessageFile::AttrString &strs, bool valid, int32_t score = 0);
    void clear();
    void attachButton(bool show);
    // The title width that every title ends at, plus 7.
    void widestTitle();
    // The value shown for a column (index in column order).
    std::string value(unsigned column) const;
    Rect buttonRect() const;
    // A line per header, and the attachment button (accessibility.cpp).
    std::vector<AccessiblePart> accessibleParts() const override;
    void accessiblePress(size_t index) override;

protected:
    void draw(Rect update) override;
    void mouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks) override;
    void mouseUp(Point where, uint32_t buttons, uint32_t modifiers) override;

private:
    MessagePane *owner_;
    MessageFile::AttrString strs_{};
    int32_t score_ = 0;
    bool valid_ = false;
    bool button_ = false;
    bool pressed_ = false;
    bool secondary_ = false;
    float widest_ = 0;
};

// The text view. Read-only, selectable, word-wrapped; links are coloured by
// kind and open with the desktop's handler for their address.
class MessageTextView : public QTextBrowser {
public:
    struct LinkLocation {
        int start; // in the document's characters, end inclusive
        int end;
        LinkFinder::Type type;
        std::string address; // the complete address (LinkFinder::launch)
    };
    explicit MessageTextView(MessagePane *owner);
    // The message font from the font settings (a fixed-width one when none is named).
    void fontApply();
    void clear();
    void urlClear();
    // Finds and colours the links of the current text, after the quoted lines.
    void urlHighlight();
    // Gives each quoted line the colour of its quote level.
    void quoteColour();
    // The quote level of a line: the '>' marks at its start, spaces between
    // them allowed ("> > x" and ">> x" are both 2).
    static int quoteLevel(std::string_view line);
    // Pages down (or up); false when it was at the end (the start) already.
    bool page(bool down);
    // A web, news or mail link (http, https, ftp, news, nntp, mailto), opened
    // without asking; any other scheme asks first.
    static bool linkSafe(const std::string &address);
    // What dragging a link out carries.
    static QMimeData *linkData(const std::string &address);
    // The link at a character position, or -1.
    int urlAt(int position) const;
    // Opens the last pressed link, or copies it to the clipboard.
    void urlExec(bool launch);
    // Opens link `index` of links() as a click on it does.
    void linkOpen(size_t index) {
        pressed_ = int(index);
        urlExec(true);
    }
    const std::vector<LinkLocation> &links() const { return links_; }
    // Any thread: a failed open waiting to be shown (empty: none).
    void mimeErrorDisplay();
    // Opens an address with the desktop; tests replace it. False when no
    // handler took it.
    typedef bool (*Opener)(const std::string &address);
    static void openerSet(Opener opener);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    MessagePane *owner_;
    std::vector<LinkLocation> links_;
    void linkDrag(int index);

    int pressed_ = -1;
    QPoint pressPoint_;
    bool menuShown_ = false;
    std::mutex errLock_;
    std::string failedLink_; // the address no program opened
    int64_t mimeErrorAt_ = 0;
};

// The HTML section: a browser over the local scratch file that refuses every
// resource not on the local disk.
class MessageHtmlView : public QTextBrowser {
public:
    explicit MessageHtmlView(QWidget *parent);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

class MessagePane : public View, public Pane {
public:
    // The one open instance, null while none is open.
    static MessagePane *&current();
    // One attachment of the shown article.
    struct Attach {
        std::string name;
        uint64_t offset = 0;
        bool start = true;
        bool end = false;
        std::string mimeType;
        AttachType kind = attachNone;
    };

    explicit MessagePane(MainWindow *window);
    ~MessagePane() override;

    View *paneView() override { return this; }
    void paneFocus() override;
    void paneRelease(std::function<void()> released = {}) override;

    // Commands (GUI thread, main window locked). redisplay: the header list's
    // current message is shown again (with the settings as they are now).
    void redisplay();
    // The font settings changed: the text is shown again in the new font.
    void fontFollow();
    // Space and Shift+Space: at the end of the text, on to the next unread message.
    void pageDown();
    void pageUp();
    void copy();
    void selectAll();
    void clipboardClear();
    // ROT13 of the selection, or of the whole text.
    void rot13();
    void charsetStart();
    // The attachment menu under the header block's button.
    void attachMenuAtButton();

    // The article shown when a redraw is asked for: by default the header
    // list's current row; tests name the file themselves.
    typedef bool (*CurrentProc)(char *path, unsigned long size);
    static void currentProcSet(CurrentProc proc);

    // GUI thread.
    size_t attachCount() const { return attach_.size() > attachMax ? attachMax : attach_.size(); }
    const Attach *attachAt(size_t i) const { return i < attachCount() ? &attach_[i] : nullptr; }
    // ATTACH_SAVE saves to `path` (a directory and a proposed name: the name
    // is made safe and kept inside the directory).
    enum AttachAction { ATTACH_VIEW, ATTACH_ASK, ATTACH_SAVE };
    bool attachExecute(AttachAction action, size_t index, const char *path);
    void attachViewAll();
    void attachMenu(Point where);
    void attachMenuShow(Point where);
    // The command doing `action` on attachment `index` (ATTACH_SAVE wants a
    // "path" field added).
    static Message attachMessage(AttachAction action, size_t index);
    // The destination of the last decoding handed to the decoding window.
    const std::string &lastDecoded() const { return lastDecoded_; }
    // The shown text (plain), the shown HTML file ("" when the text is shown).
    QString text() const;
    std::string htmlShown() const { return htmlShown_ ? htmlPath_ : std::string(); }
    bool idle() const;
    // Idle, and the GUI thread has shown everything of the last request.
    bool settled() const;
    // Counts the requests the GUI thread has shown all of (it only grows).
    uint64_t shownGeneration() const { return shownGen_.load(); }
    const std::string &shownPath() const { return shownPath_; }
    MessageTextView *textView() const { return text_; }
    QTextBrowser *htmlView() const;
    MessageHeaderView *headerPane() const { return hdrs_; }
    int headerLines() const;
    void resize();

    static constexpr size_t attachMax = 50;
    static constexpr int batchLines = 30;
    static constexpr size_t batchLineMax = 1250;
    static constexpr const char *notDownloaded = VM_TR_NOOP("MessagePane", "This message has not been downloaded.");
    static constexpr const char *fetching = VM_TR_NOOP("MessagePane", "Fetching the message from the server ...");

    // Worker side.
    bool readMore() const;
    // Queues the body of a header-only message of a newsgroup; false elsewhere.
    static bool bodyFetch(const std::string &path);

protected:
    void frameResized(float width, float height) override;
    bool keyDown(const char *bytes, int32_t count, uint32_t modifiers) override;
    void mouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks) override;

private:
    friend class MessageHeaderView;
    friend class MessageTextView;
    int64_t step();
    void draw();
    bool read(const std::string &path, MessageFile::Data *data, bool showHeaders, uint64_t gen);
    void flush(uint64_t gen, bool final);
    static void htmlShow(void *context, const char *path);
    // Posts to the GUI thread; dropped when the read it belongs to is over.
    void gui(uint64_t gen, std::function<void()> fn);
    void guiClear();
    void switchView(bool html);
    bool attachCheck();
    static void charsetStop(unsigned long code);
    void decode(size_t index, const std::string &dest, bool launch);

    MainWindow *window_;
    MessageHeaderView *hdrs_ = nullptr;
    MessageTextView *text_ = nullptr;
    MessageHtmlView *html_ = nullptr;
    bool htmlShown_ = false;
    std::string htmlPath_;
    std::string shownPath_;
    std::vector<Attach> attach_;
    std::string lastDecoded_;

    // Requests, set by the GUI thread and taken by the worker.
    mutable std::mutex req_;
    bool clearReq_ = false;
    std::function<void()> released_; // runs once the clear asked for is done
    bool redrawReq_ = false;
    bool busy_ = false;
    std::string currentPath_;
    std::atomic<uint64_t> gen_{0};
    std::atomic<uint64_t> shownGen_{0}; // the last request the GUI thread has shown all of
    Charset::Id charset_ = Charset::NO_CHARSET;
    bool charsetPending_ = false;
    bool showHeaders_ = false, allowHtml_ = false; // the settings as the last request found them, req_
    bool drawHtml_ = false;                        // the worker's copy of allowHtml_ for one drawing
    Charset::Id charsetEdit_ = Charset::NO_CHARSET;

    // The read in progress (worker only).
    std::vector<std::string> batch_;
    std::string all_;

    Worker worker_;
};

// The message view of the main window, or null.
