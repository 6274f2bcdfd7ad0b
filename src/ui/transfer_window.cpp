/*
 * Shows the transfer queue in a window with three tabs, for progress, queued actions and errors,
 * and passes the user's changes back to the queue. Both the queue's notices and the button clicks
 * arrive as messages in messageReceived(), which hands them to the list, the bar, the status lines
 * or the error view. The move and remove buttons change only the queue; the rows follow when a
 * queue message comes in. Rows are copies, so the list compares its row count with the queue's and
 * rebuilds itself with populate() when the two are out of step. The bar is left alone while
 * another tab is in front, and barStale_ makes it reload once it is shown again.
 */
#include "ui/transfer_window.h"

#include <QApplication>

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "base/clock.h"
#include "base/text.h"
#include "base/translate.h"
#include "settings/schema.h"
#include "ui/color_bank.h"
#include "ui/icons.h"
#include "ui/kit/layer_view.h"
#include "ui/kit/tr.h"

namespace {
QColor qcolorOf(RgbColor c) { return QColor(c.red, c.green, c.blue); }

// The palette colour alone would not show on a plain child widget; auto-fill makes Qt paint it
// before the widget draws.
void paintBackground(QWidget *w, unsigned place) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, qcolorOf(ColorBank::instance().get(place)));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

QPushButton *button(const char *label, const char *name, Window *target, uint32_t code) {
    auto *b = new QPushButton(vmTr("TransferWindow", label));
    b->setObjectName(name);
    // Tab reaches the buttons; a click leaves the focus where it was.
    b->setFocusPolicy(Qt::TabFocus);
    // The click is only posted, so the work runs later in target's messageReceived(), where the
    // selection may already differ from the one at the click. The button is the context object, so
    // the connection ends with it.
    QObject::connect(b, &QPushButton::clicked, b, [target, code] { target->postMessage(code); });
    return b;
}
} // namespace

// ================================================================ TransferItem

TransferItem::TransferItem(const TransferRequest &request, bool isRunning)
    : action(request.action), running(isRunning) {
    // A negative id means the request names no such node. Then, or when the read fails, the name
    // stays empty and download stays DOWNLOAD_UNKNOWN, as the member defaults set them.
    StorageTree::Node n;
    if (request.server >= 0 && StorageTree::instance().nodeRead(&n, request.server))
        Text::copy(server, n.name, sizeof server);
    if (request.newsgroup >= 0 && StorageTree::instance().nodeRead(&n, request.newsgroup)) {
        Text::copy(newsgroup, n.name, sizeof newsgroup);
        download = n.group.download;
    }
}

// For ACTION_DOWNLOAD and ACTION_HEADERS the group's own download setting wins over the action:
// ACTION_HEADERS on a group set to DOWNLOAD_BODIES reads "Download messages". The action decides
// only when the setting is neither headers nor bodies.
const char *TransferItem::typeStr(ActionType action, GroupDownload download) {
    switch (action) {
    case ACTION_CATCHUP: return Translate::text("TransferWindow", VM_TR_NOOP("TransferWindow", "Catch-up"));
    case ACTION_DOWNLOAD:
    case ACTION_HEADERS:
        if (download == DOWNLOAD_HEADERS)
            return Translate::text("TransferWindow", VM_TR_NOOP("TransferWindow", "Download message headers"));
        if (download == DOWNLOAD_BODIES)
            return Translate::text("TransferWindow", VM_TR_NOOP("TransferWindow", "Download messages"));
        // These two literals carry no VM_TR_NOOP because the same strings are already marked in
        // the branches above. Change the wording in both places, or the lookup finds no
        // translation.
        return Translate::text("TransferWindow",
                               action == ACTION_HEADERS ? "Download message headers" : "Download messages");
    case ACTION_BODY: return Translate::text("TransferWindow", VM_TR_NOOP("TransferWindow", "Download message body"));
    case ACTION_MARKED:
        return Translate::text("TransferWindow", VM_TR_NOOP("TransferWindow", "Download marked messages"));
    case ACTION_OLDER: return Translate::text("TransferWindow", VM_TR_NOOP("TransferWindow", "Download older headers"));
    case ACTION_GROUPLIST: return Translate::text("TransferWindow", VM_TR_NOOP("TransferWindow", "Get newsgroup list"));
    case ACTION_UPLOAD: return Translate::text("TransferWindow", VM_TR_NOOP("TransferWindow", "Upload messages"));
    default: return "[Unknown]";
    }
}

const QImage &TransferItem::icon() const {
    switch (action) {
    case ACTION_DOWNLOAD:
    case ACTION_HEADERS:
        // Any setting other than DOWNLOAD_BODIES, DOWNLOAD_UNKNOWN included, gets the headers
        // icon.
        return Icons::get(download == DOWNLOAD_BODIES ? Icons::iconNewsgroupHeadersBodies
                                                      : Icons::iconNewsgroupHeaders);
    case ACTION_CATCHUP: return Icons::get(Icons::iconNewsgroupNoDownload);
    case ACTION_BODY:
    case ACTION_MARKED: return Icons::message(MessageFile::iconMessageNewsHeaderDownload);
    case ACTION_OLDER: return Icons::get(Icons::iconNewsgroupHeaders);
    case ACTION_GROUPLIST:
    case ACTION_UPLOAD: return Icons::get(Icons::iconServer);
    default: return Icons::message(MessageFile::iconMessageUnknown);
    }
}

std::string TransferItem::where() const {
    std::string s = server;
    // The separator needs both names: "news" and "comp.lang" give "news / comp.lang", while a
    // request without a group gives just "news".
    if (!s.empty() && newsgroup[0]) s += " / ";
    return s + newsgroup;
}

void TransferItem::update(View *owner, const Font *font) {
    GroupListItem::update(owner, font);
    // Small fonts would make the row too low for the icon, so 18 is the least height; a larger
    // font keeps the height the base class worked out.
    if (height() < 18) setHeight(18);
}

// Draws the icon, then two text columns: where() on the left and the action on the right, both on
// one baseline. The running request is in bold.
void TransferItem::drawItem(View *owner, Rect frame, bool complete) {
    RgbColor back = ColorBank::instance().get(ColorBank::TRANSFER_BACKGROUND);
    if (isSelected()) back = ColorBank::instance().get(ColorBank::HEADERS_HIGHLIGHT);
    // An unselected row is filled only on a complete redraw; otherwise it is drawn over the
    // background already there.
    if (complete || isSelected()) {
        owner->setLowColor(back);
        owner->fillRect(frame, View::LOW);
    }
    owner->drawImage(icon(), Point(frame.left + 2, frame.top + 1));
    owner->setFace(running ? Font::BOLD : Font::REGULAR);
    owner->setHighColor(0, 0, 0);
    float textLeft = frame.left + 22;
    // The space right of the icon is split in two. With frame.left 0 and frame.right 322, textLeft
    // is 22 and half is 150: the first column is cut to 144, the second starts at 172 and is cut
    // to 146. The whole-number half keeps the second column on a full pixel.
    float half = std::floor((frame.right - textLeft) / 2);
    float base = frame.bottom - 4;
    owner->drawString(owner->getFont().truncateString(where(), half - 6), Point(textLeft, base));
    owner->drawString(owner->getFont().truncateString(typeStr(), frame.right - textLeft - half - 4),
                      Point(textLeft + half, base));
    // Face and low colour belong to the shared owner view, so they are put back for whatever is
    // drawn next.
    owner->setFace(Font::REGULAR);
    owner->setLowColor(ColorBank::instance().get(ColorBank::TRANSFER_BACKGROUND));
}

// ================================================================ TransferList

TransferList::TransferList(TransferWindow *window) : GroupList(SINGLE_SELECTION), window_(window) {
    RgbColor back = ColorBank::instance().get(ColorBank::TRANSFER_BACKGROUND);
    setViewColor(back);
    setLowColor(back);
}

void TransferList::clear() {
    deleteAll();
    buttonSet();
}

// Rebuilds every row from the queue, which also drops the selection along with the old rows. It is
// the fallback for each incremental update below, and does nothing when the window cannot be
// locked.
void TransferList::populate() {
    if (!lockLooper()) return;
    deleteAll();
    std::vector<GroupListItem *> rows;
    // The count is read once, but userGet() may still fail if the queue shrinks meanwhile, and
    // that ends the loop early. Index 0 is the running request.
    TransferRequest r;
    for (unsigned long i = 0, n = TransferQueue::instance().userCount();
         i < n && TransferQueue::instance().userGet(&r, i); i++)
        rows.push_back(new TransferItem(r, i == 0));
    addList(rows);
    buttonSet();
    unlockLooper();
}

void TransferList::itemAdd() {
    if (!lockLooper()) return;
    unsigned long queued = TransferQueue::instance().userCount();
    unsigned long shown = (unsigned long)fullCount();
    // An empty list needs the full rebuild because its first row must be marked as running, which
    // the code below never does. A queue no longer than the list means the rows are out of step.
    // The lock is released first, as populate() takes its own.
    if (shown == 0 || queued <= shown) {
        unlockLooper();
        populate();
        return;
    }
    std::vector<GroupListItem *> rows;
    TransferRequest r;
    // Only the tail is new: with 3 rows shown and 5 requests queued, requests 3 and 4 are
    // appended, and the existing rows keep their selection.
    for (unsigned long i = shown; i < queued && TransferQueue::instance().userGet(&r, i); i++)
        rows.push_back(new TransferItem(r, false));
    addList(rows);
    buttonSet();
    unlockLooper();
}

// Drops the top row and promotes the next one, without touching the rest of the list.
void TransferList::itemCompleted() {
    if (!lockLooper()) return;
    // Valid only if the queue is exactly one shorter than the list, as with 4 rows and 3 requests
    // left. Any other difference means that more has changed, so the list is rebuilt.
    if (fullCount() > 0 && TransferQueue::instance().userCount() + 1 == (unsigned long)fullCount()) {
        // removeItemAt() only takes the row out of the list; deleting it is up to the caller.
        delete removeItemAt(0);
        // There is no first row when the finished request was the last one.
        if (auto *first = static_cast<TransferItem *>(fullItemAt(0))) {
            first->running = true;
            invalidateItem(first);
        }
        buttonSet();
        unlockLooper();
        return;
    }
    unlockLooper();
    populate();
}

// Repeats in the list a move the queue has already made. The message carries no index, so the
// selected row is taken as the one that moved; with row 3 selected, up swaps it to 2. Differing
// counts, no selection or a target outside the list lead to a rebuild.
void TransferList::move(bool up) {
    if (!lockLooper()) return;
    int32_t at = selectedIndex();
    int32_t to = up ? at - 1 : at + 1;
    if (TransferQueue::instance().userCount() == (unsigned long)fullCount() && at >= 0 && to >= 0 && to < fullCount()) {
        // The row is kept by pointer because its index changes in moveItem(); it is then selected
        // again, so that repeated clicks go on moving the same request.
        GroupListItem *row = fullItemAt(at);
        moveItem(at, to);
        select(row);
        scrollToSelection();
        buttonSet();
        unlockLooper();
        return;
    }
    unlockLooper();
    populate();
}

void TransferList::itemUp() { move(true); }
void TransferList::itemDown() { move(false); }

// Sets the buttons from the row count and the selection, so it must run after every change to
// either. The pointers are null until build() fills them in, hence the checks.
void TransferList::buttonSet() {
    int32_t count = fullCount();
    int32_t at = selectedIndex();
    if (removeAll) removeAll->setEnabled(count > 0);
    if (progressRemoveAll) progressRemoveAll->setEnabled(count > 0);
    if (remove) remove->setEnabled(at >= 0);
    // The running request and the one after it cannot move up.
    if (moveUp) moveUp->setEnabled(at >= 2);
    // Row 0 is running and stays put, and the last row has nowhere to go. With 4 rows, rows 1 and
    // 2 can move down, rows 2 and 3 up.
    if (moveDown) moveDown->setEnabled(at >= 1 && at + 1 < count);
}

// The limit of buttonSet() is tested again here because the click comes in as a posted message.
// The row itself moves in itemUp(), on MSG_UP.
void TransferList::buttonMoveUp() {
    int32_t at = selectedIndex();
    if (at >= 2) TransferQueue::instance().userMoveUp((unsigned long)at);
}

void TransferList::buttonMoveDown() {
    int32_t at = selectedIndex();
    if (at >= 1) TransferQueue::instance().userMoveDown((unsigned long)at);
}

void TransferList::buttonRemove() {
    int32_t at = selectedIndex();
    // Unlike moving, removing is allowed for row 0, the running request.
    if (at >= 0) TransferQueue::instance().userDel((unsigned long)at);
}

// ================================================================ TransferBar

TransferBar::TransferBar() {
    setViewColor(ColorBank::instance().get(ColorBank::TRANSFER_BACKGROUND));
    setExplicitMinSize(100, 16);
    widget()->setFixedHeight(16);
    widget()->setObjectName("progressBar");
}

void TransferBar::set(double done, double total) {
    done_ = done;
    total_ = total;
    invalidate();
}

// Adds to the amount done without a limit; draw() does the clamping, so a batch that runs past its
// total just shows a full bar.
void TransferBar::inc(double amount) {
    done_ += amount;
    invalidate();
}

void TransferBar::draw(Rect) {
    Rect b = bounds();
    setHighColor(255, 255, 255);
    fillRect(b);
    // A total of zero or less gives an empty bar instead of a division by zero. With done 25,
    // total 100 and a width of 102, part is 0.25 and the fill is 25 wide, inside the one-pixel
    // edge left for the bevel.
    double part = total_ > 0 ? std::clamp(done_ / total_, 0.0, 1.0) : 0;
    if (part > 0) {
        setHighColor(ColorBank::instance().get(ColorBank::PROGRESS_BAR));
        fillRect(Rect(b.left + 1, b.top + 1, b.left + 1 + float((b.width() - 2) * part), b.bottom - 1));
    }
    drawBevel(b, false);
}

// ================================================================ TransferWindow

TransferWindow *TransferWindow::instance_ = nullptr;

TransferWindow *TransferWindow::begin(const Rect &mainFrame) {
    // A second call returns the existing window and ignores mainFrame.
    if (instance_) return instance_;
    instance_ = new TransferWindow(mainFrame, vmTrS("TransferWindow", "News Transfer Progress").c_str());
    TransferQueue::instance().windowLooperSet(instance_);
    return instance_;
}

void TransferWindow::end() {
    if (!instance_) return;
    // The order matters: the queue lets go of the window first, and instance_ is cleared before
    // the delete, so the destructor does not unregister a second time.
    TransferQueue::instance().windowLooperSet(nullptr);
    TransferWindow *w = instance_;
    instance_ = nullptr;
    delete w;
}

TransferWindow::TransferWindow(const Rect &frame, const char *title)
    : Window(title ? title : "", TITLED, "NEWSWINDOW"), mainFrame_(frame) {
    setEscapeCloses(true);
    build();
    resizeTo(width, height);
    setResizable(false);
    // The saved tab number comes from the settings, so anything above 2 falls back to the first
    // tab. This has to follow build(), which creates tabs_.
    int32_t tab = int32_t(progressTab <= 2 ? progressTab : 0);
    tabSelect(tab);
}

TransferWindow::~TransferWindow() {
    // Covers a window that is deleted without end(): the queue must not keep a pointer to it.
    if (instance_ == this) {
        TransferQueue::instance().windowLooperSet(nullptr);
        instance_ = nullptr;
    }
}

void TransferWindow::build() {
    auto *main = new QWidget;
    main->setObjectName("NewsView");
    paintBackground(main, ColorBank::DIALOG_BACKGROUND);
    auto *outer = new QVBoxLayout(main);
    outer->setContentsMargins(6, 6, 6, 6);
    tabs_ = new LayerView;
    tabs_->setObjectName("tabs");
    outer->addWidget(tabs_);

    // Progress.
    auto *progress = new QWidget;
    auto *grid = new QGridLayout(progress);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    const char *labels[TransferQueue::viewStringCount] = {
        VM_TR_NOOP("TransferWindow", "Server:"), VM_TR_NOOP("TransferWindow", "Action:"),
        VM_TR_NOOP("TransferWindow", "Newsgroup:"), VM_TR_NOOP("TransferWindow", "Progress:")};
    for (int32_t i = 0; i < TransferQueue::viewStringCount; i++) {
        auto *l = new QLabel(vmTr("TransferWindow", labels[i]));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        status_[i] = new QLabel;
        status_[i]->setObjectName(QString("status%1").arg(i));
        status_[i]->setMinimumWidth(10);
        // With the Ignored policy a long server or group name cannot widen the grid; statusShow()
        // shortens the text to fit the label.
        status_[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        grid->addWidget(l, i, 0);
        grid->addWidget(status_[i], i, 1);
    }
    bar_ = new TransferBar;
    bar_->widget()->setAccessibleName(vmTr("TransferWindow", "Progress"));
    grid->addWidget(bar_->widget(), TransferQueue::viewStringCount, 0, 1, 2);
    auto *progressButtons = new QHBoxLayout;
    progressButtons->addStretch(1);
    // The list does not exist yet, so this button is kept in a local and handed to list_ further
    // down, where buttonSet() enables it together with the other Remove All.
    QPushButton *progressRemoveAll =
        button(VM_TR_NOOP("TransferWindow", "Remove All"), "progressRemoveAll", this, MSG_REMOVE_ALL);
    progressButtons->addWidget(progressRemoveAll);
    grid->addLayout(progressButtons, TransferQueue::viewStringCount + 1, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(TransferQueue::viewStringCount + 1, 1);
    tabs_->addLayer(vmTrS("TransferWindow", "Progress"), progress);

    // Actions.
    auto *actions = new QWidget;
    auto *row = new QHBoxLayout(actions);
    row->setContentsMargins(6, 6, 6, 6);
    list_ = new TransferList(this);
    list_->widget()->setAccessibleName(vmTr("TransferWindow", "Actions"));
    list_->widget()->setObjectName("actions");
    row->addWidget(list_->widget(), 1);
    auto *column = new QVBoxLayout;
    list_->moveUp = button(VM_TR_NOOP("TransferWindow", "Move Up"), "moveUp", this, MSG_MOVE_UP);
    list_->moveDown = button(VM_TR_NOOP("TransferWindow", "Move Down"), "moveDown", this, MSG_MOVE_DOWN);
    list_->remove = button(VM_TR_NOOP("TransferWindow", "Remove"), "remove", this, MSG_REMOVE);
    list_->removeAll = button(VM_TR_NOOP("TransferWindow", "Remove All"), "removeAll", this, MSG_REMOVE_ALL);
    list_->progressRemoveAll = progressRemoveAll;
    for (QPushButton *b : {list_->moveUp, list_->moveDown, list_->remove, list_->removeAll}) column->addWidget(b);
    column->addStretch(1);
    row->addLayout(column);
    tabs_->addLayer(vmTrS("TransferWindow", "Actions"), actions);

    // Errors.
    auto *errors = new QWidget;
    auto *ecol = new QVBoxLayout(errors);
    ecol->setContentsMargins(6, 6, 6, 6);
    errorView_ = new QTextEdit;
    errorView_->setAccessibleName(vmTr("TransferWindow", "Errors"));
    errorView_->setObjectName("errors");
    errorView_->setReadOnly(true);
    errorView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    errorView_->setLineWrapMode(QTextEdit::WidgetWidth);
    ecol->addWidget(errorView_, 1);
    auto *erow = new QHBoxLayout;
    errorLabel_ = new QLabel;
    errorLabel_->setObjectName("errorCount");
    erow->addWidget(errorLabel_, 1);
    erow->addWidget(button(VM_TR_NOOP("TransferWindow", "Clear"), "clear", this, MSG_ERROR_CLEAR));
    ecol->addLayout(erow);
    tabs_->addLayer(vmTrS("TransferWindow", "Errors"), errors);
    errorCount(0);

    tabs_->setSelectionMessage(Message(MSG_TAB), this);
    setContent(main);
    // The list is still empty, so this starts with all its buttons disabled.
    list_->buttonSet();
}

void TransferWindow::place(const Rect &mainFrame) {
    // A negative coordinate stands for no saved position. Otherwise, a main window with right 1000
    // and bottom 800 puts this one at 1000 - 380 - 20 = 600 and 800 - 190 - 40 = 570. With
    // neither, it stays where it is, and moveOnScreen() has the last word in each case.
    if (progressLeft >= 0 && progressTop >= 0) {
        moveTo(progressLeft, progressTop);
    } else if (mainFrame.isValid()) {
        // Beside the main window's lower right corner, inside it.
        moveTo(mainFrame.right - width - 20, mainFrame.bottom - height - 40);
    }
    moveOnScreen();
}

// Fills the hidden window from the queue and shows it. asked tells whether the user wanted it; if
// it is already visible, only an asked open does anything, namely bring it to the front.
void TransferWindow::open(bool asked) {
    if (!isHidden()) {
        if (asked) activate();
        return;
    }
    // Opened by a transfer, it must not take the keys from the window the user
    // is reading in.
    host()->setAttribute(Qt::WA_ShowWithoutActivating, !asked);
    // Opened again after a close: as fresh as a new window.
    errorView_->clear();
    errorCount(0);
    Rect main = mainFrame_;
    // The main window may have moved since begin(), so its present frame is preferred; mainFrame_
    // serves when the main looper is not a Window.
    if (auto *w = dynamic_cast<Window *>(TransferQueue::instance().mainLooper())) main = w->frame();
    place(main);
    progbarSet();
    for (int32_t i = 0; i < TransferQueue::viewStringCount; i++) {
        char text[TransferQueue::viewStringMax + 1];
        TransferQueue::instance().windowStrGet(TransferQueue::ViewStringNum(i), text, sizeof text);
        progressStr(TransferQueue::ViewStringNum(i), text);
    }
    list_->populate();
    tabSelect(int32_t(progressTab <= 2 ? progressTab : 0));
    // Must be read before show(), which may change the active window.
    QWidget *reading = QApplication::activeWindow();
    show();
    // Activated once it is on the screen: a window being mapped may not take it.
    if (asked) QTimer::singleShot(0, host(), [this] { activate(); });
    // Not every window system honours the attribute: the focus goes back.
    else if (reading && reading != host()) reading->activateWindow();
}

void TransferWindow::tabSelect(int32_t tab) {
    if (tab < 0 || tab > 2) tab = 0;
    tabs_->select(tab);
    // Increments were skipped while the bar was out of sight, so coming back to it marks it for a
    // full reload. Staying on the Progress tab does not.
    if (tab == TAB_PROGRESS && lastTab_ != TAB_PROGRESS) barStale_ = true;
    lastTab_ = tab;
}

std::string TransferWindow::statusText(int32_t line) const {
    if (line < 0 || line >= TransferQueue::viewStringCount) return {};
    // Returns what the label shows, which may be shortened; the full text is in statusFull_.
    return status_[line]->text().toStdString();
}

void TransferWindow::statusShow(int32_t line) {
    QLabel *l = status_[line];
    // Before the first layout a label has no useful width, so the window's is used instead: 380 -
    // 100 = 280, less 2, leaves 278 pixels for the text.
    int w = l->width() >= 20 ? l->width() : int(width) - 100;
    l->setText(l->fontMetrics().elidedText(QString::fromUtf8(statusFull_[line].c_str()), Qt::ElideRight, w - 2));
}

void TransferWindow::progressStr(TransferQueue::ViewStringNum line, const char *text) {
    // Also catches the -1 that messageReceived() passes on when a status message has no line
    // number.
    if (line < 0 || line >= TransferQueue::viewStringCount) return;
    WindowLock lock(this);
    if (!lock.held()) return;
    statusFull_[line] = text ? text : "";
    statusShow(line);
}

void TransferWindow::progbarSet() {
    WindowLock lock(this);
    // The bar's values are not kept up to date behind another tab; progbarInc() fetches them after
    // the return.
    if (!lock.held() || tabs_->selection() != TAB_PROGRESS) return;
    double done, total;
    TransferQueue::instance().progbarGet(&done, &total);
    bar_->set(done, total);
    barStale_ = false;
}

void TransferWindow::progbarInc(double amount) {
    WindowLock lock(this);
    if (!lock.held() || tabs_->selection() != TAB_PROGRESS) return;
    if (barStale_) {
        // Shown again after another tab: the whole bar first.
        double done, total;
        TransferQueue::instance().progbarGet(&done, &total);
        bar_->set(done, total);
        barStale_ = false;
        // The amount is not added on top of the values just fetched.
        return;
    }
    bar_->inc(amount);
}

void TransferWindow::errorCount(unsigned long count) {
    errors_ = count;
    char text[60];
    Text::format(text, sizeof text,
                 Translate::text("TransferWindow", VM_TR_NOOP("TransferWindow", "Total errors: %lu")), count);
    errorLabel_->setText(text);
}

// Brings the Errors tab to the front, even if the user was on another one, then counts the error
// and appends it with a blank line after it.
void TransferWindow::error(const char *text) {
    WindowLock lock(this);
    if (!lock.held()) return;
    tabSelect(TAB_ERRORS);
    errorCount(errors_ + 1);
    // A separate cursor at the end of the document is used, so the text goes there whatever the
    // user has selected. insertText() inserts plain text, so markup in a server's reply is not
    // interpreted.
    QTextCursor c(errorView_->document());
    c.movePosition(QTextCursor::End);
    // Error lines quote the server: its control characters are shown, not acted on.
    c.insertText(QString::fromStdString(Text::controlsReplaced(text ? text : "")) + "\n\n");
    errorView_->setTextCursor(c);
    errorView_->ensureCursorVisible();
}

void TransferWindow::errorClear() {
    WindowLock lock(this);
    if (!lock.held()) return;
    errorView_->clear();
    errorCount(0);
    // The queue holds errors of its own, so they are cleared along with the view. open() empties
    // only the view.
    TransferQueue::instance().errorClear();
}

// Closing saves position and tab, tells the queue and hides the window. The frame must be read
// before hide(), and a window already hidden leaves the saved values untouched.
bool TransferWindow::quitRequested() {
    if (isHidden()) return false;
    Rect f = frame();
    progressLeft = f.left;
    progressTop = f.top;
    // With no tab selected the index may be negative, which would turn into a huge number in the
    // unsigned setting; max() makes it 0.
    progressTab = uint32_t(std::max(0, tabs_->selection()));
    TransferQueue::instance().windowClosed();
    // Lets a progress call in flight finish before the window goes.
    waitUnlocked([] { return false; }, 100000, 10000);
    hide();
    return false; // the window stays registered with the queue, hidden
}

void TransferWindow::messageReceived(Message *m) {
    switch (m->what) {
    case TransferQueue::MSG_OPEN: open(m->getBool("asked")); break;
    case TransferQueue::MSG_ADDED: list_->itemAdd(); break;
    case TransferQueue::MSG_FINISHED: list_->itemCompleted(); break;
    case TransferQueue::MSG_CHANGED: list_->populate(); break;
    case TransferQueue::MSG_UP: list_->itemUp(); break;
    case TransferQueue::MSG_DOWN: list_->itemDown(); break;
    case TransferQueue::MSG_STATUS:
        progressStr(TransferQueue::ViewStringNum(m->getInt("line", -1)), m->getString("text").c_str());
        break;
    case TransferQueue::MSG_BARSET: progbarSet(); break;
    case TransferQueue::MSG_BARINC: {
        double amount = 0;
        // amount starts at 0, so a message without the field leaves the bar where it is.
        m->findDouble("amount", &amount);
        progbarInc(amount);
        break;
    }
    case TransferQueue::MSG_ERROR:
        // Opening has to come first: open() clears the error view and would wipe out the text if
        // error() had already added it.
        if (isHidden()) open(false);
        error(m->getString("text").c_str());
        break;
    case MSG_MOVE_UP: list_->buttonMoveUp(); break;
    case MSG_MOVE_DOWN: list_->buttonMoveDown(); break;
    case MSG_REMOVE: list_->buttonRemove(); break;
    case MSG_REMOVE_ALL: TransferQueue::instance().userDelAll(); break;
    case MSG_ERROR_CLEAR: errorClear(); break;
    // Sent when the selected layer changes. It repeats the bookkeeping of tabSelect() for a tab
    // the user picks; after tabSelect() itself lastTab_ already matches, so nothing is marked
    // twice.
    case MSG_TAB: {
        int32_t tab = tabs_->selection();
        if (tab == TAB_PROGRESS && lastTab_ != TAB_PROGRESS) barStale_ = true;
        lastTab_ = tab;
        break;
    }
    default: Window::messageReceived(m);
    }
}
