/*
 * Shows the selected message: a header block on top and, below it, either a plain text view or an
 * HTML view. A request records a path and settings under req_, raises gen_ and wakes the worker,
 * whose step() reads the file and hands widget changes to the GUI thread through gui(), which
 * drops those of an older generation. Once the text is complete, quotes and links are coloured,
 * and the links can be opened, copied or dragged. Attachments found while reading are kept for the
 * paper clip button and menus, which pass them to the decoding window as jobs.
 */
#include "ui/message_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDrag>
#include <QFileDialog>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaObject>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/alert.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/translate.h"
#include "files/text_file.h"
#include "message/attachment_decoder.h"
#include "message/mime_sections.h"
#include "net/transfer_queue.h"
#include "platform/gui/gui.h"
#include "settings/schema.h"
#include "storage/group_store.h"
#include "storage/maintenance_thread.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"
#include "ui/accessibility.h"
#include "ui/color_bank.h"
#include "ui/decode_window.h"
#include "ui/desktop_open.h"
#include "ui/header_list_pane.h"
#include "ui/kit/gui_queue.h"
#include "ui/kit/tr.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/translation.h"

// The pane registers itself here in its constructor and takes itself out in its destructor. Plain
// function callbacks such as charsetStop reach the pane this way and must expect null.
MessagePane *&MessagePane::current() {
    static MessagePane *open = nullptr;
    return open;
}

namespace {

// Replaces the question to the header list which file is selected; while it is null, redisplay()
// asks the main window's header pane.
MessagePane::CurrentProc currentProc = nullptr;
// Opens a link in place of openDefault when set. Both the text view and the HTML view look here,
// so one call of openerSet covers the two.
MessageTextView::Opener opener = nullptr;

// The step from one header line to the next in draw(), and the unit in which MessagePane::resize()
// measures the header block. The two must agree, or lines are cut off or leave a gap.
constexpr float lineHeight = 13;
// In microseconds, like Clock::tickCount(), to which it is added; the Qt timer takes milliseconds,
// hence the division by 1000 that turns 500000 into 500.
constexpr int64_t launchErrorDelay = 500000;

QColor qcolor(RgbColor c) { return QColor(c.red, c.green, c.blue); }

bool openDefault(const std::string &address) { return DesktopOpen::openLink(address); }

// A link of another scheme (file:, javascript:, a desktop's own schemes) may
// open a local file or start a program: the user is asked first.
bool linkConfirmed(const std::string &address) {
    // The listed schemes pass without a question. For the others the answer of the alert decides,
    // with Cancel as the first button.
    if (MessageTextView::linkSafe(address)) return true;
    // Without a colon, find gives npos and the whole address stands as the scheme. Both strings
    // are cut for the alert, to 400 and 40 bytes, so that a very long link cannot blow up the
    // dialog.
    std::string scheme = address.substr(0, address.find(':'));
    return Alert::choice(
        VM_TR_NOOP("Alert", "Cancel"), VM_TR_NOOP("Alert", "Open"),
        VM_TR_NOOP("Alert", "This link is not a web, news or mail link, and opening it may open a file or start a "
                            "program on this computer.\n\nLink: %s\n\nOpen it with the program set for \"%s\" links?"),
        address.substr(0, 400).c_str(), scheme.substr(0, 40).c_str());
}

// Links go to xdg-open, which finds the program through the desktop's
// x-scheme-handler/<scheme> association; name the one that is missing, and
// offer the link for another program.
void linkAlert(const std::string &address) {
    std::string handler = DesktopOpen::linkHandlerType(address);
    // Takes what follows the slash: "x-scheme-handler/news" gives "news". Without a slash, npos +
    // 1 wraps to 0 and the whole string is kept.
    std::string scheme = handler.substr(handler.find('/') + 1);
    if (Alert::choice(
            VM_TR_NOOP("Alert", "OK"), VM_TR_NOOP("Alert", "Copy Link"),
            VM_TR_NOOP("Alert",
                       "Couldn't open the link: no program is set to open \"%s\" links.\n\nLinks are opened with "
                       "xdg-open, which needs a program registered for %s (for example with \"xdg-mime default "
                       "<program>.desktop %s\", or in your desktop's default applications).\n\nLink: %s"),
            scheme.c_str(), handler.c_str(), handler.c_str(), address.substr(0, 400).c_str()))
        QApplication::clipboard()->setText(QString::fromStdString(address));
}

unsigned colorOf(LinkFinder::Type t) {
    switch (t) {
    case LinkFinder::MAILTO: return ColorBank::URL_EMAIL;
    case LinkFinder::FILE: return ColorBank::URL_FILE;
    case LinkFinder::FTP: return ColorBank::URL_FTP;
    case LinkFinder::HTTP: return ColorBank::URL_HTTP;
    case LinkFinder::HTTPS: return ColorBank::URL_HTTPS;
    case LinkFinder::NEWS: return ColorBank::URL_NNTP;
    case LinkFinder::RTSP: return ColorBank::URL_RTSP;
    case LinkFinder::TELNET: return ColorBank::URL_TELNET;
    default: return ColorBank::URL_HTTP;
    }
}

// Only what lies on this machine is ever read for a shown document: the HTML
// part of an article must not be able to tell its sender that it was opened.
bool localOnly(const QUrl &name) { return name.isRelative() || name.isLocalFile(); }

// Commands arrive with the main window locked. An alert, a pop-up menu or a
// file dialog waits for the user, and the workers that change the panes must
// not wait with it: they are shown once the command has returned.
void later(std::function<void()> fn) { gui::post(std::move(fn)); }

// Declared apart from its definition because the compiler takes an attribute in this place only on
// a declaration. It makes the compiler check the arguments against the format.
void alertLater(const char *format, ...) __attribute__((format(printf, 1, 2)));
void alertLater(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    // The text is formatted now, not when the alert appears: the arguments may point into strings
    // of the caller that are gone by then. The finished text later goes through "%s", so a percent
    // sign in a file name is not read as a format.
    std::string t = Text::vformat(Translate::text("Alert", format), ap);
    va_end(ap);
    later([t] { Alert::display("%s", t.c_str()); });
}

std::string dirOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}
std::string leafOf(const std::string &path) {
    size_t slash = path.rfind('/');
    // A path that ends in a slash gives an empty leaf; attachExecute relies on this to fall back
    // on the attachment's own name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// ---------------------------------------------------------------- MessageHeaderView

MessageHeaderView::MessageHeaderView(MessagePane *owner) : owner_(owner) {
    setViewColor(ColorBank::instance().get(ColorBank::WINDOW_BACKGROUND));
    setFont(Font::Plain(11));
    MessageFile::attrStrClear(&strs_);
}

// Takes a copy of the strings, so the caller's may go. While `valid` is false, value() returns
// empty strings and only the titles are drawn.
void MessageHeaderView::set(const MessageFile::AttrString &strs, bool valid, int32_t score) {
    strs_ = strs;
    score_ = score;
    valid_ = valid;
    invalidate();
}

void MessageHeaderView::clear() {
    MessageFile::attrStrClear(&strs_);
    valid_ = false;
    button_ = false;
    pressed_ = false;
    invalidate();
}

void MessageHeaderView::attachButton(bool show) {
    button_ = show;
    invalidate();
}

// Measures the widest title among the columns switched on for messages, in the bold font draw()
// uses, plus 7 as a gap. The result is kept in widest_, so it must be measured again when the
// choice of columns changes; MessagePane::resize() does that.
void MessageHeaderView::widestTitle() {
    Font bold = Font::bold(11);
    float w = 0;
    for (unsigned c = 0; c < columnCount; ++c)
        if (columnSettings[c].message) w = std::max(w, bold.stringWidth(columnLabel(columnSettings[c].label) + ": "));
    widest_ = w + 7;
}

// The case numbers are positions in columnSettings, so the order of that table and this switch
// belong together: a column added or moved there needs its case here.
std::string MessageHeaderView::value(unsigned column) const {
    if (!valid_) return "";
    switch (column) {
    case 0: return strs_.subject;
    case 1: return strs_.author;
    case 2: return strs_.email;
    case 3: return strs_.newsgroups;
    case 4: return strs_.to;
    case 5: return strs_.dateTime;
    case 6: return strs_.filename;
    case 7: return strs_.size;
    case 8: return strs_.lines;
    case 9: return strs_.charset;
    // A positive score gets its sign written out, as 5 becomes "+5" while -3 stays "-3"; a score
    // of 0 leaves the field empty.
    case 10: return score_ ? (score_ > 0 ? "+" : "") + std::to_string(score_) : std::string();
    default: return "[Unknown]";
    }
}

// Used for drawing, for hit tests and for placing the menu, so the three cannot drift apart. Three
// header lines ask for a block of 13 * 3 + 5 = 44, which gets the small button of 21; four ask for
// 57 and get the one of 37.
Rect MessageHeaderView::buttonRect() const {
    Rect b = bounds();
    float side = b.height() < 46 ? 21 : 37;
    float top = b.top + (b.height() - side) / 2;
    return Rect(b.right - side - 4, top, b.right - 4, top + side);
}

void MessageHeaderView::draw(Rect) {
    Rect b = bounds();
    drawBevel(b, true);
    if (widest_ <= 0) widestTitle();
    // Room for a value: what the title column and a margin leave, less the button when it shows.
    // Longer values are shortened to this width, and with 10 or less nothing is drawn.
    float width = b.width() - widest_ - 20;
    if (button_) width -= buttonRect().width() + 5;
    Font bold = Font::bold(11), plain = Font::Plain(11);
    float y = 13;
    for (unsigned c = 0; c < columnCount; ++c) {
        if (!columnSettings[c].message) continue;
        std::string title = columnLabel(columnSettings[c].label) + ": ";
        setFont(bold);
        setHighColor(ColorBank::instance().text(ColorBank::WINDOW_BACKGROUND));
        // Titles are set flush right against widest_, where the values begin, so the colons stand
        // in one column.
        drawString(title, Point(b.left + widest_ - bold.stringWidth(title), y));
        setFont(plain);
        std::string v = value(c);
        if (!v.empty() && width > 10) drawString(plain.truncateString(v, width), Point(b.left + widest_, y));
        y += lineHeight;
    }
    if (button_) {
        Rect r = buttonRect();
        setHighColor(pressed_ ? makeColor(190, 190, 186) : makeColor(232, 232, 228));
        fillRect(r);
        drawBevel(r, !pressed_);
        // A paper clip: two nested loops of a wire.
        QPainter *p = Painter();
        if (p) {
            p->save();
            p->setRenderHint(QPainter::Antialiasing);
            QPen pen(QColor(70, 70, 80), r.width() > 30 ? 2.0 : 1.4);
            p->setPen(pen);
            float s = r.width(), cx = r.left + s / 2, top = r.top + s * 0.18f, bottom = r.bottom - s * 0.18f;
            float w1 = s * 0.30f, w2 = s * 0.17f;
            QPainterPath path;
            path.moveTo(cx + w2 / 2, top + s * 0.25f);
            path.lineTo(cx + w2 / 2, bottom - w2 / 2);
            path.arcTo(QRectF(cx - w2 / 2, bottom - w2, w2, w2), 0, -180);
            path.lineTo(cx - w2 / 2, top + w1 / 2);
            path.arcTo(QRectF(cx - w2 / 2, top, w1, w1), 180, -180);
            path.lineTo(cx - w2 / 2 + w1, bottom - w1 / 2 - s * 0.05f);
            p->drawPath(path);
            p->restore();
        }
    }
}

void MessageHeaderView::mouseDown(Point where, uint32_t buttons, uint32_t, int) {
    if (button_ && buttonRect().contains(where)) {
        // A press only arms the button; the action waits for mouseUp, and a release outside the
        // button cancels it. Bit 2 of `buttons` marks the secondary button, which opens the menu
        // instead of viewing all attachments.
        pressed_ = true;
        secondary_ = (buttons & 2) != 0;
        invalidate();
        return;
    }
    owner_->paneFocus();
}

void MessageHeaderView::mouseUp(Point where, uint32_t, uint32_t) {
    if (!pressed_) return;
    pressed_ = false;
    invalidate();
    if (!buttonRect().contains(where)) return;
    if (secondary_) owner_->attachMenu(convertToScreen(where));
    else owner_->attachViewAll();
}

// ---------------------------------------------------------------- MessageTextView

void MessageTextView::fontApply() {
    QFont f;
    if (textFontFamily[0] && textFontStyle[0]) {
        f = QFontDatabase::font(QString::fromUtf8(textFontFamily), QString::fromUtf8(textFontStyle), textFontSize);
    } else {
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    }
    // Needed for the system font above, which comes with its own size; the setting applies to both
    // branches.
    f.setPointSize(textFontSize);
    setFont(Font::withFallbacks(f));
}

// Link opening by QTextBrowser is switched off because this class finds links in plain text itself
// and opens them through urlExec. Undo is off too, so inserted message text and colouring do not
// pile up in a history. Mouse tracking delivers moves without a button held, which the change to
// the hand cursor needs.
MessageTextView::MessageTextView(MessagePane *owner) : QTextBrowser(owner->widget()), owner_(owner) {
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    fontApply();
    QPalette pal = palette();
    pal.setColor(QPalette::Base, qcolor(ColorBank::instance().get(ColorBank::MESSAGE_BACKGROUND)));
    pal.setColor(QPalette::Text, qcolor(ColorBank::instance().text(ColorBank::MESSAGE_BACKGROUND)));
    setPalette(pal);
    viewport()->setMouseTracking(true);
}

void MessageTextView::openerSet(Opener o) { opener = o; }

// Qt asks here for the things a document names, such as images and style sheets. An invalid
// QVariant tells it there is nothing to show, and no request goes out.
QVariant MessageTextView::loadResource(int type, const QUrl &name) {
    return localOnly(name) ? QTextBrowser::loadResource(type, name) : QVariant();
}

// Links hold positions in the old text and pressed_ is an index into them, so both go with it. The
// character format is reset because otherwise the next text inserted could take over the colour of
// a link or quote.
void MessageTextView::clear() {
    links_.clear();
    pressed_ = -1;
    QTextBrowser::clear();
    setCurrentCharFormat(QTextCharFormat());
}

void MessageTextView::urlClear() {
    links_.clear();
    QTextCursor c(document());
    c.select(QTextCursor::Document);
    QTextCharFormat f;
    f.setForeground(qcolor(ColorBank::instance().text(ColorBank::MESSAGE_BACKGROUND)));
    f.setFontUnderline(false);
    // Merging replaces only the colour and underline set in f; other properties of the characters
    // stay as they are.
    c.mergeCharFormat(f);
}

// Tells whether linkConfirmed may skip its question. The scheme is compared in lower case, so
// "HTTP:" counts as "http:"; an address without a colon gives false.
bool MessageTextView::linkSafe(const std::string &address) {
    size_t colon = address.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = Text::lowerStr(std::string_view(address).substr(0, colon));
    for (const char *ok : {"http", "https", "ftp", "news", "nntp", "mailto"})
        if (scheme == ok) return true;
    return false;
}

// Counts the leading '>' signs, with spaces allowed between them but not before the first. ">> >
// text" gives 3, " > text" gives 0 because the line starts with a space, and "a > b" gives 0.
int MessageTextView::quoteLevel(std::string_view line) {
    int level = 0;
    for (char c : line) {
        if (c == '>') ++level;
        else if (c != ' ' || level == 0) break;
    }
    return level;
}

void MessageTextView::quoteColour() {
    static const unsigned place[] = {ColorBank::QUOTE_1, ColorBank::QUOTE_2, ColorBank::QUOTE_3};
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        // Only the start of a line matters for its level, so at most 200 characters of it are
        // converted.
        QByteArray line = b.text().left(200).toUtf8();
        int level = quoteLevel(std::string_view(line.constData(), size_t(line.size())));
        if (level == 0) continue;
        QTextCursor c(b);
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextCharFormat f;
        // Three colours serve all depths: level 1 takes index 0, and levels 3, 4 and deeper share
        // index 2. Level 0 was skipped above, so the index cannot fall below 0.
        f.setForeground(qcolor(ColorBank::instance().get(place[std::min(level, 3) - 1])));
        c.mergeCharFormat(f);
    }
    accessibleLinksChanged(this);
}

// Scrolls by a page and returns false when the bar already stands at that end. Callers use this to
// move on to the next unread message; a text that fits the view has equal minimum and maximum, so
// it gives false at once.
bool MessageTextView::page(bool down) {
    QScrollBar *bar = verticalScrollBar();
    if (!bar) return false;
    int at = bar->value();
    if (down ? at >= bar->maximum() : at <= bar->minimum()) return false;
    bar->triggerAction(down ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderPageStepSub);
    return true;
}

// Rebuilds all colouring of the finished text. The order matters: urlClear resets the whole
// document, quotes colour entire lines, and links come last so that a link inside a quote keeps
// its own colour.
void MessageTextView::urlHighlight() {
    urlClear();
    quoteColour();
    QString plain = toPlainText();
    // The link finder counts UTF-8 bytes; the document counts UTF-16 units.
    // QTextDocument's paragraph separators come back as line feeds here.
    QByteArray utf8 = plain.toUtf8();
    // Maps each byte to the UTF-16 unit where its character begins, with one entry more for the
    // end. For "é>" the bytes are two and one, giving 0, 0, 1 and an end entry of 2; a four-byte
    // character advances the count by 2, as it takes a surrogate pair.
    std::vector<int> unitAt(size_t(utf8.size()) + 1, 0);
    {
        int units = 0;
        for (qsizetype i = 0; i < utf8.size();) {
            unsigned char ch = uint8_t(utf8[i]);
            int len = ch < 0x80 ? 1 : ch < 0xE0 ? 2 : ch < 0xF0 ? 3 : 4;
            for (int k = 0; k < len && i + k < utf8.size(); ++k) unitAt[size_t(i + k)] = units;
            units += len == 4 ? 2 : 1;
            i += len;
        }
        unitAt[size_t(utf8.size())] = units;
    }
    struct Context {
        std::string_view text;
        std::vector<LinkLocation> *out;
        std::vector<int> *unitAt;
    } ctx{std::string_view(utf8.constData(), size_t(utf8.size())), &links_, &unitAt};
    // The callbacks are plain function pointers, so what they need travels in the cookies. The
    // last one lets a long search stop as soon as readMore() reports a newer request or the
    // program quitting.
    LinkFinder::find(
        ctx.text,
        [](void *cookie, LinkFinder::Type type, size_t start, size_t end) {
            Context *c = static_cast<Context *>(cookie);
            // `end` is the last byte of the link, not the one after it, and so must itself lie
            // within the text.
            if (end >= c->text.size() || start > end) return;
            char address[LinkFinder::linkMax + 2];
            const char *mime = nullptr;
            if (!LinkFinder::launch(c->text, start, end, type, &mime, address, sizeof address)) return;
            c->out->push_back({(*c->unitAt)[start], (*c->unitAt)[end], type, address});
        },
        &ctx, [](void *cookie) { return static_cast<MessagePane *>(cookie)->readMore(); }, owner_);
    for (const LinkLocation &l : links_) {
        QTextCursor c(document());
        c.setPosition(l.start);
        // LinkLocation::end names the last character, while a cursor selection ends before its
        // position, hence the + 1. urlAt counts `end` as inside for the same reason.
        c.setPosition(l.end + 1, QTextCursor::KeepAnchor);
        QTextCharFormat f;
        f.setForeground(qcolor(ColorBank::instance().get(colorOf(l.type))));
        c.mergeCharFormat(f);
    }
}

// Returns the index into links_ or -1. A link touched by the selection counts as no link, so
// ending a selection on it does not launch it, and the cursor over it stays a text cursor.
int MessageTextView::urlAt(int position) const {
    QTextCursor sel = textCursor();
    for (size_t i = 0; i < links_.size(); ++i) {
        const LinkLocation &l = links_[i];
        if (position < l.start || position > l.end) continue;
        // Text inside a link can be selected without opening it.
        if (sel.hasSelection() && sel.selectionStart() <= l.end && sel.selectionEnd() > l.start) return -1;
        return int(i);
    }
    return -1;
}

void MessageTextView::mousePressEvent(QMouseEvent *e) {
    int pos = cursorForPosition(e->position().toPoint()).position();
    QRect r = cursorRect(cursorForPosition(e->position().toPoint()));
    // cursorForPosition rounds to the nearer side of a character; a click on
    // the right half of a link's last character still belongs to it.
    if (e->position().x() < r.left() && pos > 0) --pos;
    // Remembers the link under the press; release, drag and menu all act on this index. It goes
    // back to -1 once one of them has dealt with it.
    pressed_ = urlAt(pos);
    pressPoint_ = e->position().toPoint();
    menuShown_ = false;
    if (pressed_ >= 0 && e->button() == Qt::RightButton) {
        menuShown_ = true;
        QMenu menu(this);
        QAction *launch = menu.addAction(vmTr("MessagePane", "Launch"));
        QAction *copy = menu.addAction(vmTr("MessagePane", "Copy to clipboard"));
        QAction *got = menu.exec(e->globalPosition().toPoint());
        if (got == launch) urlExec(true);
        else if (got == copy) urlExec(false);
        pressed_ = -1;
        return;
    }
    // A left press on a link still reaches the base class, so that a text selection can begin
    // inside a link.
    QTextBrowser::mousePressEvent(e);
}

void MessageTextView::mouseMoveEvent(QMouseEvent *e) {
    // A press on a link that moves on drags the link out.
    if (pressed_ >= 0 && !menuShown_ && (e->buttons() & Qt::LeftButton) &&
        (e->position().toPoint() - pressPoint_).manhattanLength() >= QApplication::startDragDistance()) {
        linkDrag(pressed_);
        pressed_ = -1;
        return;
    }
    int pos = cursorForPosition(e->position().toPoint()).position();
    viewport()->setCursor(urlAt(pos) >= 0 ? Qt::PointingHandCursor : Qt::IBeamCursor);
    QTextBrowser::mouseMoveEvent(e);
}

// The caller takes over the returned object; linkDrag gives it to the QDrag, which then owns it.
QMimeData *MessageTextView::linkData(const std::string &address) {
    auto *data = new QMimeData;
    QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(address));
    // The address as a URI list (browsers, editors, terminals, file managers),
    // as text, and as the desktop link entry a file manager saves in a folder.
    data->setUrls({url});
    data->setText(QString::fromStdString(address));
    std::string link = address;
    // A desktop entry has one key on each line, so a line break within the address would begin a
    // new key. Control characters therefore become spaces in Name and URL; the text and URI forms
    // keep the address as it is.
    for (char &ch : link)
        if ((unsigned char)ch < 0x20 || ch == 0x7F) ch = ' ';
    data->setData("application/x-desktop",
                  QByteArray::fromStdString("[Desktop Entry]\nType=Link\nName=" + link + "\nURL=" + link + "\n"));
    return data;
}

void MessageTextView::linkDrag(int index) {
    if (index < 0 || size_t(index) >= links_.size()) return;
    auto *drag = new QDrag(this);
    drag->setMimeData(linkData(links_[size_t(index)].address));
    QFontMetrics fm(font());
    QString caption = QString::fromStdString(links_[size_t(index)].address).left(60);
    // The caption gets a margin of 4 at each side and 2 above and below, which match the drawing
    // position 4, ascent + 2.
    QPixmap pix(fm.horizontalAdvance(caption) + 8, fm.height() + 4);
    pix.fill(QColor(255, 255, 255, 200));
    {
        QPainter p(&pix);
        p.setPen(qcolor(ColorBank::instance().get(colorOf(links_[size_t(index)].type))));
        p.drawText(4, fm.ascent() + 2, caption);
    }
    drag->setPixmap(pix);
    drag->setHotSpot(QPoint(7, 9));
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::LinkAction);
}

void MessageTextView::mouseReleaseEvent(QMouseEvent *e) {
    // The base class goes first so that the selection is final when it is tested below. The link
    // opens only if press and release hit the same one and nothing is selected.
    QTextBrowser::mouseReleaseEvent(e);
    if (menuShown_ || pressed_ < 0) return;
    int pos = cursorForPosition(e->position().toPoint()).position();
    QRect r = cursorRect(cursorForPosition(e->position().toPoint()));
    if (e->position().x() < r.left() && pos > 0) --pos;
    if (urlAt(pos) == pressed_ && !textCursor().hasSelection()) urlExec(true);
    else pressed_ = -1;
}

void MessageTextView::contextMenuEvent(QContextMenuEvent *e) {
    // A right click on a link has already shown the link menu from mousePressEvent; without this
    // test the standard menu would follow it. The flag is reset at the next press.
    if (menuShown_) return;
    QTextBrowser::contextMenuEvent(e);
}

void MessageTextView::urlExec(bool launch) {
    if (pressed_ < 0 || size_t(pressed_) >= links_.size()) return;
    // Copied, and pressed_ reset, before anything else: linkConfirmed may wait for the user, and
    // meanwhile another message can replace links_.
    LinkLocation l = links_[size_t(pressed_)];
    pressed_ = -1;
    if (!launch) {
        QApplication::clipboard()->setText(QString::fromStdString(l.address));
        return;
    }
    if (!linkConfirmed(l.address)) return;
    bool ok = (opener ? opener : openDefault)(l.address);
    if (!ok) {
        std::lock_guard<std::mutex> g(errLock_);
        failedLink_ = l.address;
        mimeErrorAt_ = Clock::tickCount() + launchErrorDelay;
    }
    // Shown a moment later, when the desktop's own complaint has had its turn.
    if (!ok) QTimer::singleShot(int(launchErrorDelay / 1000), this, [this] { mimeErrorDisplay(); });
}

void MessageTextView::mimeErrorDisplay() {
    std::string address;
    {
        std::lock_guard<std::mutex> g(errLock_);
        // Zero means that no failure is waiting. A second failure moves the time on: with failures
        // at 0 and 200 ms, the timer at 500 ms finds 700 due and returns, and the one at 700 ms
        // shows the last link.
        if (mimeErrorAt_ == 0 || Clock::tickCount() < mimeErrorAt_) return;
        address = failedLink_;
        failedLink_.clear();
        mimeErrorAt_ = 0;
    }
    // Outside the lock, because the alert waits for the user and a further failed link must be
    // able to record itself meanwhile.
    linkAlert(address);
}

// Keys that stand for a command are posted to the main window and kept from the base class, which
// would otherwise scroll or move the cursor with them. Home and End stop here without effect.
void MessageTextView::keyPressEvent(QKeyEvent *e) {
    Command code = Command::None;
    switch (e->key()) {
    case Qt::Key_Home:
    case Qt::Key_End: return;
    case Qt::Key_Left: code = Command::Previous; break;
    case Qt::Key_Right: code = Command::Next; break;
    case Qt::Key_Space:
        // Space reads on: a page down, or at the end the next unread message.
        if (e->modifiers() & Qt::ShiftModifier) page(false);
        else if (!page(true) && MainWindow::current()) MainWindow::current()->post(Command::NextUnread);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter: code = Command::HeaderOpen; break;
    case Qt::Key_Delete: code = Command::Delete; break;
    default: break;
    }
    if (code != Command::None && MainWindow::current()) MainWindow::current()->post(code);
    QByteArray bytes = e->text().toUtf8();
    // Only a single byte is passed on as a plain key: "n" is one, while "é" has two in UTF-8 and
    // is left out, as are keys with Ctrl or Alt.
    if (MainWindow::current() && bytes.size() == 1 && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        MainWindow::current()->keyDown(bytes.constData(), 1);
    if (code == Command::None) QTextBrowser::keyPressEvent(e);
}

void MessageTextView::focusInEvent(QFocusEvent *e) {
    QTextBrowser::focusInEvent(e);
    if (MainWindow::current() && MainWindow::current()->view())
        MainWindow::current()->view()->focusChange(MainView::VIEW_MESSAGE);
}

// ---------------------------------------------------------------- MessageHtmlView

MessageHtmlView::MessageHtmlView(QWidget *parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &u) {
        if (u.isRelative() || u.scheme().isEmpty()) return;
        if (!linkConfirmed(u.toString().toStdString())) return;
        if (!(opener ? opener : openDefault)(u.toString().toStdString())) linkAlert(u.toString().toStdString());
    });
}

QVariant MessageHtmlView::loadResource(int type, const QUrl &name) {
    return localOnly(name) ? QTextBrowser::loadResource(type, name) : QVariant();
}

// ---------------------------------------------------------------- MessagePane

MessagePane::MessagePane(MainWindow *w) : window_(w) {
    MessagePane::current() = this;
    accessibilityUiInstall();
    setViewColor(ColorBank::instance().get(ColorBank::MESSAGE_BACKGROUND));
    widget()->setFocusPolicy(Qt::NoFocus);
    hdrs_ = new MessageHeaderView(this);
    hdrs_->widget()->setAccessibleName(vmTr("MessagePane", "Message headers"));
    hdrs_->widget()->setParent(widget());
    text_ = new MessageTextView(this);
    text_->setAccessibleName(vmTr("MessagePane", "Message text"));
    html_ = new MessageHtmlView(widget());
    html_->setAccessibleName(vmTr("MessagePane", "Message text"));
    html_->hide();
    resize();
    // Started last: step() may run at once and posts changes to the child views, which must exist
    // by then.
    worker_.start([this] { return step(); }, "Message");
}

MessagePane::~MessagePane() {
    // The worker goes first, while the members its step() uses are still there.
    worker_.stop();
    DecodeWindow::shutdown();
    if (MessagePane::current() == this) MessagePane::current() = nullptr;
}

void MessagePane::currentProcSet(CurrentProc proc) { currentProc = proc; }

void MessagePane::paneFocus() {
    QWidget *w = htmlShown_ && html_ ? static_cast<QWidget *>(html_) : static_cast<QWidget *>(text_);
    w->setFocus(Qt::OtherFocusReason);
    // Reported here as well as in the text view's focusInEvent, because the HTML view may be the
    // one that took the focus. The test avoids announcing a focus the main view already knows.
    if (window_ && window_->view() && window_->view()->focus() != MainView::VIEW_MESSAGE)
        window_->view()->focusChange(MainView::VIEW_MESSAGE);
}

int MessagePane::headerLines() const {
    int n = 0;
    for (unsigned c = 0; c < columnCount; ++c)
        if (columnSettings[c].message) ++n;
    return std::max(n, 3);
}

void MessagePane::resize() {
    Rect b = bounds();
    float h = lineHeight * float(headerLines()) + 5;
    // A small pane still shows some of the body: the header block takes half at most.
    h = std::min(h, std::max(lineHeight + 5, std::floor(b.height() / 2)));
    hdrs_->widget()->setGeometry(0, 0, int(b.width() + 1), int(h));
    hdrs_->widestTitle();
    QRect below(0, int(h) + 1, int(b.width() + 1), std::max(0, int(b.height() - h)));
    text_->setGeometry(below);
    if (html_) html_->setGeometry(below);
    hdrs_->invalidate();
}

void MessagePane::frameResized(float, float) { resize(); }

bool MessagePane::keyDown(const char *bytes, int32_t count, uint32_t) {
    if (window_) window_->keyDown(bytes, count);
    return true;
}

void MessagePane::mouseDown(Point, uint32_t, uint32_t, int) { paneFocus(); }

QString MessagePane::text() const { return text_->toPlainText(); }

// True when no request waits and step() is not working on one. Changes already queued for the GUI
// thread may still be outstanding; settled() covers those as well.
bool MessagePane::idle() const {
    std::lock_guard<std::mutex> g(req_);
    return !clearReq_ && !redrawReq_ && !busy_;
}

// shownGen_ is set by a function queued after all others of a request, so when it equals gen_ the
// GUI thread has carried them out.
bool MessagePane::settled() const { return idle() && shownGen_.load() == gen_.load(); }

// Asks for the selected message to be read again, from the GUI side. The path is fetched before
// req_ is taken, so foreign code does not run under the lock. With nothing selected the path is
// empty and draw() just clears the pane.
void MessagePane::redisplay() {
    char path[StoragePaths::pathSize] = {};
    bool have = currentProc ? currentProc(path, sizeof path)
                            : (window_ && window_->view() && window_->view()->headersPane() &&
                               window_->view()->headersPane()->paneCurrentFile(path, sizeof path));
    std::lock_guard<std::mutex> g(req_);
    currentPath_ = have ? path : "";
    // The worker reads these settings from the request, not from the menu's.
    showHeaders_ = viewMsgHeaders;
    allowHtml_ = viewAllowHTML;
    redrawReq_ = true;
    // From here on whatever an earlier request still has queued for the GUI thread is dropped in
    // gui(), so an old message cannot appear over the new one.
    ++gen_;
    worker_.wake();
}

void MessagePane::fontFollow() {
    text_->fontApply();
    redisplay();
}

// Asks the worker to let go of the message. `released` is called on the worker thread from step(),
// where no draw() is running and so no message file is being read. The views are cleared through
// the queue and may still show the text at that moment. A null `released` leaves one set earlier
// in place.
void MessagePane::paneRelease(std::function<void()> released) {
    std::lock_guard<std::mutex> g(req_);
    clearReq_ = true;
    if (released) released_ = std::move(released);
    ++gen_;
    worker_.wake();
}

void MessagePane::pageDown() {
    if ((htmlShown_ || !text_->page(true)) && window_) window_->post(Command::NextUnread);
}

void MessagePane::pageUp() {
    if (!htmlShown_) text_->page(false);
}

void MessagePane::attachMenuAtButton() {
    Rect r = hdrs_->buttonRect();
    attachMenu(hdrs_->convertToScreen(Point(r.left, r.bottom)));
}

void MessagePane::copy() {
    if (htmlShown_ && html_) html_->copy();
    else text_->copy();
}

void MessagePane::selectAll() {
    if (htmlShown_ && html_) html_->selectAll();
    else text_->selectAll();
}

void MessagePane::clipboardClear() { QApplication::clipboard()->clear(); }

void MessagePane::rot13() {
    if (htmlShown_) return;
    // ROT13 of the selection, or of the whole text without one; the links are
    // found again in what it produced.
    QTextCursor c = text_->textCursor();
    if (!c.hasSelection()) c.select(QTextCursor::Document);
    int from = c.selectionStart(), to = c.selectionEnd();
    // Qt separates paragraphs in selectedText() with U+2029; changed to line feeds, they become
    // paragraphs again in insertText.
    QByteArray bytes = c.selectedText().replace(QChar(0x2029), QChar('\n')).toUtf8();
    Text::rot13(bytes.data(), 0, (unsigned long)bytes.size());
    c.insertText(QString::fromUtf8(bytes));
    // ROT13 swaps letters for letters and keeps the length, so the old positions still frame the
    // same stretch. Applying it twice brings back the text.
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    text_->setTextCursor(c);
    text_->urlHighlight();
}

// ---------------------------------------------------------------- worker

int64_t MessagePane::step() {
    bool clear = false, redraw = false;
    std::function<void()> released;
    {
        std::lock_guard<std::mutex> g(req_);
        if (clearReq_) {
            clear = true;
            clearReq_ = redrawReq_ = false;
            released.swap(released_);
        } else if (redrawReq_) {
            redraw = true;
            redrawReq_ = false;
        }
        busy_ = clear || redraw;
    }
    uint64_t gen = gen_.load();
    if (clear) {
        gui(gen, [this] { guiClear(); });
        // Called without req_ held, so the callback may itself ask the pane for something that
        // takes the lock.
        if (released) released();
    } else if (redraw) {
        draw();
    }
    // Queued behind everything this request handed to the GUI thread.
    if (clear || redraw) gui(gen, [this, gen] { shownGen_ = gen; });
    {
        std::lock_guard<std::mutex> g(req_);
        busy_ = false;
        // A request that arrived during this round is taken up at once by returning 0 instead of
        // the idle value.
        if (clearReq_ || redrawReq_) return 0;
    }
    return Worker::idle;
}

// The stop signal for long work: the reading callbacks and the link search ask it repeatedly and
// give up when a newer request waits or the program ends. It takes req_, so it must not be called
// with that lock held.
bool MessagePane::readMore() const {
    if (Thread::quitting()) return false;
    std::lock_guard<std::mutex> g(req_);
    return !clearReq_ && !redrawReq_;
}

// The worker's way to the widgets, which only the GUI thread may touch. `fn` runs later, so it
// must hold copies rather than references to the worker's local variables.
void MessagePane::gui(uint64_t gen, std::function<void()> fn) {
    // Dropped when the pane has gone by then, or a newer request started.
    kit::post(this, [this, gen, fn = std::move(fn)] {
        if (gen_.load() != gen) return;
        fn();
    });
}

void MessagePane::guiClear() {
    switchView(false);
    attach_.clear();
    hdrs_->clear();
    text_->clear();
    shownPath_.clear();
    htmlPath_.clear();
}

// Runs on the worker. The request is copied under the lock, the pane cleared, the message data
// loaded and the file read. `data` owns memory, so each way out after a successful load passes
// through fileFree.
void MessagePane::draw() {
    uint64_t gen = gen_.load();
    std::string path;
    bool showHeaders;
    {
        std::lock_guard<std::mutex> g(req_);
        path = currentPath_;
        showHeaders = showHeaders_;
        drawHtml_ = allowHtml_;
    }
    gui(gen, [this] { guiClear(); });
    bool pending;
    Charset::Id chosen;
    {
        std::lock_guard<std::mutex> g(req_);
        pending = charsetPending_;
        chosen = charsetEdit_;
        // A chosen character set is used for one draw only. Without one, charset_ is reset here
        // and read() then sets it from the message, so the next dialog starts from what that
        // message really has.
        charsetPending_ = false;
        if (!pending) charset_ = Charset::NO_CHARSET;
    }
    if (path.empty() || !readMore()) return;

    MessageFile::Data data{};
    if (!MessageFile::fileData(&data, path.c_str())) {
        // A header-only message kept as a row of its group's store: shown from
        // the row; what needs the text itself makes the row its file first.
        if (!GroupStore::rowDataByPath(path, &data)) return;
        if (pending || showHeaders) {
            MessageFile::fileFree(&data);
            // An empty row has no file to hold an attribute or to list headers from, so the file
            // is made first. The row's data is freed before the same structure is filled from the
            // file.
            if (!GroupStore::fileEnsure(path) || !MessageFile::fileData(&data, path.c_str())) return;
        }
    }
    if (pending) {
        // The choice is written into the message's attributes, not just used for display, and the
        // data is loaded again so that read() sees the new set.
        bool ok = MessageFile::attrCreate(path.c_str(), data.type, nullptr, chosen, true, data.lines, data.read,
                                          data.postServer);
        MessageFile::fileFree(&data);
        if (!ok || !MessageFile::fileData(&data, path.c_str())) return;
    }
    bool shown = read(path, &data, showHeaders, gen);
    // Showing a downloaded article marks it read; the maintenance thread
    // writes the attribute and the folder reader brings it to the list.
    if (shown && !data.read && typeHasBody(data.type)) {
        long long node = StorageTree::nodeNumber(dirOf(path).c_str());
        if (node != -1)
            MaintenanceThread::instance().fileOp(MaintenanceThread::opMarkRead, node, leafOf(path).c_str(), 1);
    }
    MessageFile::fileFree(&data);
}

namespace {
struct ReadContext {
    MessagePane *view;
    uint64_t gen;
    bool html;
};
} // namespace

// Returns true when a request for the body was queued, not when the body is there. The path must
// lie directly in a folder that the storage tree knows as a group; otherwise nothing is requested.
bool MessagePane::bodyFetch(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    long long node = StorageTree::nodeNumber(path.substr(0, slash).c_str());
    StorageTree::Node group;
    if (node == -1 || !StorageTree::instance().nodeRead(&group, node) || group.type != NODE_GROUP) return false;
    // The header list shows the article once its body is in the file.
    TransferQueue::instance().requestBody(group.parent, group.inode, path.c_str() + slash + 1);
    return true;
}

// Sends the headers first, then the text in batches, and the attachments at the end. It returns
// true only if a body or raw headers were read to the end without a newer request.
bool MessagePane::read(const std::string &path, MessageFile::Data *data, bool showHeaders, uint64_t gen) {
    charset_ = data->charset;
    MessageFile::AttrString strs;
    MessageFile::attrStr(data, &strs);
    std::string shownPath = path;
    const int32_t score = data->score;
    gui(gen, [this, strs, shownPath, score] {
        hdrs_->set(strs, true, score);
        shownPath_ = shownPath;
    });
    batch_.clear();
    all_.clear();
    if (!typeHasBody(data->type) && !showHeaders) {
        batch_.push_back(
            Translate::text("MessagePane", storageFetchOnOpen && bodyFetch(path) ? fetching : notDownloaded));
        flush(gen, true);
        return false;
    }
    TextFile file;
    if (file.open(path.c_str(), TextFile::READ) != DiskFile::OK) return false;
    ReadContext ctx{this, gen, html_ != nullptr && drawHtml_};
    MessageContent::Attachment *list = nullptr;
    MessageContent::fileRead(
        &file, data->charset,
        [](void *c, const char *line) {
            ReadContext *x = static_cast<ReadContext *>(c);
            std::string l(line);
            // flush() adds a line feed to each line, so the one that came with it is removed here.
            if (!l.empty() && l.back() == '\n') l.pop_back();
            if (l.size() > batchLineMax) l.resize(batchLineMax);
            x->view->batch_.push_back(std::move(l));
            // Text appears in portions while the rest is being read; `false` leaves trimming and
            // link search to the last flush, when the text is complete.
            if (x->view->batch_.size() >= size_t(batchLines)) x->view->flush(x->gen, false);
            return x->view->readMore();
        },
        ctx.html ? &MessagePane::htmlShow : MessageContent::HTMLPROC(nullptr),
        [](void *c) { return static_cast<ReadContext *>(c)->view->readMore(); }, &ctx, 0, showHeaders, true,
        showHeaders ? nullptr : &list);
    file.close();
    std::vector<Attach> found;
    // Copied into a vector because the list is freed right below, while the function queued for
    // the GUI thread runs later.
    for (MessageContent::Attachment *a = list; a; a = a->next)
        found.push_back({a->name, a->offset, a->start, a->end, a->mimeType, a->kind});
    MessageContent::attachClear(&list);
    flush(gen, true);
    gui(gen, [this, found] {
        attach_ = found;
        hdrs_->attachButton(!attach_.empty());
    });
    return readMore();
}

void MessagePane::htmlShow(void *c, const char *p) {
    ReadContext *x = static_cast<ReadContext *>(c);
    std::string html = p;
    x->view->gui(x->gen, [v = x->view, html] {
        v->htmlPath_ = html;
        v->switchView(true);
        // A fresh document each time: the browser keeps what it loaded by name.
        v->html_->clearHistory();
        v->html_->setSource(QUrl());
        v->html_->setSource(QUrl::fromLocalFile(QString::fromStdString(html)));
    });
}

void MessagePane::flush(uint64_t gen, bool final) {
    std::string text;
    for (const std::string &l : batch_) {
        text += l;
        text += '\n';
    }
    batch_.clear();
    // Queued even when the batch is empty, because the last call must still trim and colour the
    // text. An empty one does not switch views, so an HTML view opened meanwhile stays.
    gui(gen, [this, text, final] {
        if (!text.empty()) {
            switchView(false);
            QTextCursor c(text_->document());
            c.movePosition(QTextCursor::End);
            c.insertText(QString::fromUtf8(text.data(), qsizetype(text.size())));
        }
        if (final && !htmlShown_) {
            // No trailing empty paragraph from the last line feed.
            QTextCursor c(text_->document());
            c.movePosition(QTextCursor::End);
            // "a\nb\n" makes the paragraphs "a", "b" and an empty one; deleting one character back
            // removes the empty one. The position test keeps an empty document from being touched.
            if (c.block().text().isEmpty() && c.position() > 0) c.deletePreviousChar();
            text_->moveCursor(QTextCursor::Start);
            text_->urlHighlight();
        }
    });
}

void MessagePane::switchView(bool html) {
    if (!html_ || html == htmlShown_) return;
    // Asked before hiding, since a hidden widget loses the keyboard focus; it is then passed to
    // the view that takes its place.
    bool focus = html ? text_->hasFocus() : html_->hasFocus();
    htmlShown_ = html;
    QWidget *show = html ? static_cast<QWidget *>(html_) : static_cast<QWidget *>(text_);
    QWidget *hide = html ? static_cast<QWidget *>(text_) : static_cast<QWidget *>(html_);
    hide->hide();
    show->show();
    if (focus) show->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------- attachments

bool MessagePane::attachCheck() {
    if (shownPath_.empty()) {
        alertLater(VM_TR_NOOP("Alert", "No messages are currently selected.  To select a message, click on its icon."));
        return false;
    }
    if (viewMsgHeaders) {
        alertLater(VM_TR_NOOP("Alert",
                              "Attachments cannot be processed while displaying message headers.  Turn off headers "
                              "display and try again."));
        return false;
    }
    if (attach_.empty()) {
        alertLater(VM_TR_NOOP("Alert", "The current message doesn't contain any attachments."));
        return false;
    }
    return true;
}

void MessagePane::attachMenu(Point where) {
    if (!attachCheck()) return;
    QPointer<QWidget> owner = widget();
    // By the time this runs the pane may have been deleted, which the QPointer shows by turning
    // null.
    later([this, owner, where] {
        if (owner) attachMenuShow(where);
    });
}

void MessagePane::attachMenuShow(Point where) {
    // Tested again because the message may have changed between attachMenu and now.
    if (attach_.empty()) return;
    QMenu menu(widget());
    auto add = [this](QMenu *into, size_t i) {
        QAction *v = into->addAction(vmTr("MessagePane", "View"));
        QAction *s = into->addAction(vmTr("MessagePane", "Save"));
        // The action carries only the index. The message can change while the menu is open, so
        // attachExecute checks the state and the range once more.
        QObject::connect(v, &QAction::triggered, widget(), [this, i] { attachExecute(ATTACH_VIEW, i, nullptr); });
        QObject::connect(s, &QAction::triggered, widget(), [this, i] { attachExecute(ATTACH_ASK, i, nullptr); });
    };
    size_t n = attachCount();
    if (n == 1) add(&menu, 0);
    else
        for (size_t i = 0; i < n; ++i) add(menu.addMenu(QString::fromStdString(attach_[i].name)), i);
    menu.exec(QPoint(int(where.x), int(where.y)));
}

void MessagePane::attachViewAll() {
    if (!attachCheck()) return;
    for (size_t i = 0; i < attachCount(); ++i) attachExecute(ATTACH_VIEW, i, nullptr);
}

Message MessagePane::attachMessage(AttachAction action, size_t index) {
    Command c = action == ATTACH_VIEW  ? Command::AttachView
                : action == ATTACH_ASK ? Command::AttachSaveAs
                                       : Command::AttachSave;
    Message m = commandMessage(c);
    m.addInt("index", int64_t(index));
    return m;
}

// ATTACH_VIEW decodes into the temporary folder and launches the result, ATTACH_ASK asks for a
// name and comes back here with ATTACH_SAVE, and ATTACH_SAVE needs `path`. True for ATTACH_ASK
// means only that the dialog has been queued.
bool MessagePane::attachExecute(AttachAction action, size_t index, const char *path) {
    if (!attachCheck()) return false;
    if (index >= attachCount()) return false;
    const Attach &a = attach_[index];
    std::string dest;
    switch (action) {
    case ATTACH_VIEW: {
        const std::string temp = StoragePaths::pathTemp();
        if (!MimeSections::savePath(temp, a.name, &dest)) {
            alertLater(VM_TR_NOOP("Alert", "The attachment's file name \"%s\" cannot be used."), a.name.c_str());
            return false;
        }
        decode(index, dest, true);
        return true;
    }
    case ATTACH_ASK: {
        QString start = QString::fromUtf8(storageSavePath) + "/" + QString::fromStdString(a.name);
        QPointer<QWidget> owner = widget();
        later([this, owner, start, index] {
            if (!owner) return;
            QString chosen = QFileDialog::getSaveFileName(owner, vmTr("MessagePane", "Save Attachment"), start);
            // The dialog runs its own event loop, in which the pane may be deleted, so the owner
            // is tested again after it.
            if (chosen.isEmpty() || !owner) return;
            std::string c = chosen.toStdString();
            // The chosen folder becomes the starting folder of the next save dialog; the size
            // argument limits the copy to the setting's buffer.
            Text::copy(storageSavePath, dirOf(c), sizeof storageSavePath);
            attachExecute(ATTACH_SAVE, index, c.c_str());
        });
        return true;
    }
    case ATTACH_SAVE: {
        if (!path || !path[0]) return false;
        std::string p = path, dir = dirOf(p), leaf = leafOf(p);
        // With "/data/in/" the folder is "/data/in" and the leaf is empty, so the attachment keeps
        // its own name there.
        if (leaf.empty()) leaf = a.name;
        // The chosen name, made safe, always lands directly in the chosen folder.
        if (!MimeSections::savePath(dir, leaf, &dest)) {
            alertLater(VM_TR_NOOP("Alert", "The attachment cannot be saved as \"%s\"."), path);
            return false;
        }
        decode(index, dest, false);
        return true;
    }
    default: return false;
    }
}

// One attachment handed to the decoding window as a job. Data that goes on
// past this article is joined from the posting's other articles in the
// header list; a posting that lacks a part is refused with the part numbers,
// never decoded from what there is.
void MessagePane::decode(size_t index, const std::string &dest, bool launch) {
    const Attach a = attach_[index];
    DecodeWindow::Data job;
    job.files = {shownPath_};
    job.offset = a.offset;
    job.destination = dest;
    job.mimeType = a.mimeType;
    job.kind = a.kind;
    job.launch = launch;
    job.attachments = uint32_t(std::max<size_t>(1, attach_.size()));
    auto *headers =
        window_ && window_->view() ? dynamic_cast<HeaderListPane *>(window_->view()->headersPane()) : nullptr;
    HeaderList *list = headers ? headers->list() : nullptr;
    HeaderRow *row = list ? list->currentItem() : nullptr;
    // Only the row of the shown message joins anything.
    std::string rowPath;
    // The list's current row can already be another message while this one is still shown; its
    // lines and parts must not be mixed into this job.
    if (row && (!row->filename(&rowPath) || shownPath_ != rowPath)) row = nullptr;
    if (row) job.rowLines = uint32_t(std::max<int32_t>(0, row->data.lines));
    // With both `start` and `end` the attachment lies wholly in this article and needs no other;
    // without one of them, neighbouring parts are looked for.
    if (!(a.start && a.end) && list && row) {
        std::vector<std::string> joined;
        HeaderList::JoinGaps gaps;
        if (list->attachList(&joined, row) && !joined.empty()) {
            // yEnc parts find their own data; the offset belongs to the shown one.
            if (a.kind == attachYEnc) {
                job.files = joined;
                // If part 2 of 3 is shown, the job gets all three files beginning with part 1,
                // where the shown part's offset means nothing, so it starts at 0.
                job.offset = joined[0] == shownPath_ ? a.offset : 0;
            } else if (joined[0] == shownPath_) {
                job.files = joined;
            }
        } else if (list->attachGaps(row, &gaps)) {
            // An empty file list with the missing numbers makes this a refusal rather than a
            // decoding job.
            job.files.clear();
            job.missing = gaps.missing;
            job.headerOnly = gaps.headerOnly;
            if (!gaps.headerOnlyFiles.empty()) {
                QPointer<QWidget> owner = headers->widget();
                std::vector<std::string> names = gaps.headerOnlyFiles;
                job.markForDownload = [owner, list, names] {
                    // The decoding window may outlive the header pane; `list` is used only while
                    // that pane's widget still exists.
                    if (owner) list->markForDownload(names);
                };
            }
        }
    }
    if (!DecodeWindow::create(std::move(job))) return;
    lastDecoded_ = dest;
}

// ---------------------------------------------------------------- character set

void MessagePane::charsetStart() {
    if (shownPath_.empty() || !window_) {
        alertLater(VM_TR_NOOP("Alert", "No messages are currently selected.  To select a message, click on its icon."));
        return;
    }
    // A message without a character set of its own opens the dialog on ISO_8859_1. The dialog gets
    // the address of charsetEdit_, a member, because it is not modal and goes on after this
    // function has returned.
    charsetEdit_ = charset_ == Charset::NO_CHARSET ? Charset::ISO_8859_1 : charset_;
    window_->dialog(nullptr, &MessagePane::charsetStop,
                    window_->dlgCharsetSet(&charsetEdit_, VM_TR_NOOP("Dialog", "Message Character Set")));
}

// The dialog calls this as a plain function, so the pane is looked up and may be gone. Only 'Doky'
// acts. currentPath_ is left alone, so the redraw takes the path last requested, and
// charsetPending_ tells draw() to store the choice first.
void MessagePane::charsetStop(unsigned long code) {
    MessagePane *m = MessagePane::current();
    if (!m || code != fourcc("Doky")) return;
    std::lock_guard<std::mutex> g(m->req_);
    m->charsetPending_ = true;
    m->showHeaders_ = viewMsgHeaders;
    m->allowHtml_ = viewAllowHTML;
    m->redrawReq_ = true;
    ++m->gen_;
    m->worker_.wake();
}

QTextBrowser *MessagePane::htmlView() const { return html_; }
