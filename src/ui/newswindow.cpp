/*
 * Shows the progress of the news queue in a fixed-size window with three tabs: status lines with a
 * bar, the queued requests, and the errors. The global news object holds the real state; its
 * messages reach MessageReceived, which updates labels, bar or rows. Buttons work the other way
 * round: a click posts a code, the handler changes the queue, and the rows follow when a queue
 * message arrives. begin creates the window and registers it with the queue, closing only hides
 * it, and end unregisters and deletes it.
 */
#include "ui/newswindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

#include "base/str.h"
#include "base/timebase.h"
#include "settings/schema.h"
#include "ui/color.h"
#include "ui/icons.h"
#include "ui/kit/layerview.h"

namespace {
QColor qcolorOf(rgb_color c) { return QColor(c.red, c.green, c.blue); }

// A plain QWidget does not fill itself from its palette by default, so the auto-fill flag is
// needed for the colour to show.
void paintBackground(QWidget *w, unsigned place) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, qcolorOf(color.get(place)));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// The click only posts the code, so the command runs later from the target's MessageReceived and
// not inside Qt's click handling. Without a focus policy the button leaves the keyboard focus
// where it was.
QPushButton *button(const char *label, const char *name, Window *target, uint32_t code) {
    auto *b = new QPushButton(label);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::NoFocus);
    QObject::connect(b, &QPushButton::clicked, b, [target, code] { target->PostMessage(code); });
    return b;
}
} // namespace

// ================================================================ NEWSITEM

NEWSITEM::NEWSITEM(const REQUEST &request, bool running) : action(request.action), running(running) {
    // One node buffer serves both lookups. A negative id means the request names no server or no
    // newsgroup; then, as after a failed read, the matching fields keep their initial values.
    VORE::NODE n;
    if (request.server >= 0 && vore.nodeRead(&n, request.server)) STR::copy(server, n.name, sizeof server);
    if (request.newsgroup >= 0 && vore.nodeRead(&n, request.newsgroup)) {
        STR::copy(newsgroup, n.name, sizeof newsgroup);
        download = n.group.download;
    }
}

// For the two download actions the group's own setting wins over the action: ACTION_HEADERS on a
// group set to DOWNLOAD_BODIES reads "Download messages". Only with another setting does the
// action itself decide.
const char *NEWSITEM::typeStr(ACTIONTYPE action, GROUPDOWNLOAD download) {
    switch (action) {
    case ACTION_CATCHUP: return "Catch-up";
    case ACTION_DOWNLOAD:
    case ACTION_HEADERS:
        if (download == DOWNLOAD_HEADERS) return "Download message headers";
        if (download == DOWNLOAD_BODIES) return "Download messages";
        return action == ACTION_HEADERS ? "Download message headers" : "Download messages";
    case ACTION_BODY: return "Download message body";
    case ACTION_MARKED: return "Download marked messages";
    case ACTION_GROUPLIST: return "Get newsgroup list";
    case ACTION_UPLOAD: return "Upload messages";
    default: return "[Unknown]";
    }
}

const QImage &NEWSITEM::icon() const {
    switch (action) {
    case ACTION_DOWNLOAD:
    case ACTION_HEADERS:
        return ICONS::get(download == DOWNLOAD_BODIES ? ICONS::iconNewsgroupHeadersBodies : ICONS::iconNewsgroupHeaders);
    case ACTION_CATCHUP: return ICONS::get(ICONS::iconNewsgroupNoDownload);
    case ACTION_BODY:
    case ACTION_MARKED: return ICONS::message(VMSG::iconMessageNewsHeaderDownload);
    case ACTION_GROUPLIST:
    case ACTION_UPLOAD: return ICONS::get(ICONS::iconServer);
    default: return ICONS::message(VMSG::iconMessageUnknown);
    }
}

// The separator appears only between two names, so a request without a newsgroup shows the server
// alone, and one without a server shows the newsgroup alone.
std::string NEWSITEM::where() const {
    std::string s = server;
    if (!s.empty() && newsgroup[0]) s += " / ";
    return s + newsgroup;
}

// The base class sets the height from the font first; a small font is then raised to 18 so that
// the row keeps room for its icon.
void NEWSITEM::Update(View *owner, const Font *font) {
    GroupListItem::Update(owner, font);
    if (Height() < 18) SetHeight(18);
}

void NEWSITEM::DrawItem(View *owner, Rect frame, bool complete) {
    rgb_color back = color.get(COLOR::TRANSFER_BACKGROUND);
    if (IsSelected()) back = color.get(COLOR::HEADERS_HIGHLIGHT);
    // An unselected row is filled only on a complete redraw; otherwise its background is taken to
    // be there already.
    if (complete || IsSelected()) {
        owner->SetLowColor(back);
        owner->FillRect(frame, View::LOW);
    }
    owner->DrawImage(icon(), Point(frame.left + 2, frame.top + 1));
    // The face has to be set before the strings are cut, since TruncateString measures with the
    // current font and bold text is wider.
    owner->SetFace(running ? Font::BOLD : Font::REGULAR);
    owner->SetHighColor(0, 0, 0);
    float textLeft = frame.left + 22;
    // Two equal columns share the space right of the icon. With a frame from 0 to 322 the text
    // starts at 22 and half is 150: the place gets 144 pixels, and the action starts at 172 with
    // 146.
    float half = std::floor((frame.right - textLeft) / 2);
    float base = frame.bottom - 4;
    owner->DrawString(owner->GetFont().TruncateString(where(), half - 6), Point(textLeft, base));
    owner->DrawString(owner->GetFont().TruncateString(typeStr(), frame.right - textLeft - half - 4),
                      Point(textLeft + half, base));
    // Face and low colour go back to the list's defaults, so a bold or highlighted row does not
    // affect what is drawn next.
    owner->SetFace(Font::REGULAR);
    owner->SetLowColor(color.get(COLOR::TRANSFER_BACKGROUND));
}

// ================================================================ NEWSLIST

NEWSLIST::NEWSLIST(NEWSWINDOW *window) : GroupList(SINGLE_SELECTION), window_(window) {
    rgb_color back = color.get(COLOR::TRANSFER_BACKGROUND);
    SetViewColor(back);
    SetLowColor(back);
}

void NEWSLIST::clear() {
    DeleteAll();
    buttonSet();
}

// Rebuilds the rows from the queue, row i standing for request i and row 0 for the running one. It
// is also the fallback of the incremental updates below when list and queue do not match as
// expected. Does nothing if the window cannot be locked.
void NEWSLIST::populate() {
    if (!LockLooper()) return;
    DeleteAll();
    std::vector<GroupListItem *> rows;
    REQUEST r;
    // The count is read once, so a userGet that fails because the queue has shrunk since then ends
    // the loop early.
    for (unsigned long i = 0, n = news.userCount(); i < n && news.userGet(&r, i); i++)
        rows.push_back(new NEWSITEM(r, i == 0));
    AddList(rows);
    buttonSet();
    UnlockLooper();
}

void NEWSLIST::itemAdd() {
    if (!LockLooper()) return;
    unsigned long queued = news.userCount();
    unsigned long shown = (unsigned long)FullCount();
    // Appending works only when rows exist and the queue is longer. An empty list needs populate
    // to mark its first row as running, and a queue that is no longer than the list means the rows
    // are out of step. The lock is released first because populate takes its own.
    if (shown == 0 || queued <= shown) {
        UnlockLooper();
        populate();
        return;
    }
    std::vector<GroupListItem *> rows;
    REQUEST r;
    // New requests are taken to be at the tail: with 3 rows shown and 5 queued, requests 3 and 4
    // are added, neither of them running.
    for (unsigned long i = shown; i < queued && news.userGet(&r, i); i++) rows.push_back(new NEWSITEM(r, false));
    AddList(rows);
    buttonSet();
    UnlockLooper();
}

void NEWSLIST::itemCompleted() {
    if (!LockLooper()) return;
    // The finished request has already left the queue, so the list must be exactly one row longer:
    // 4 rows against 3 requests. Any other difference means that a message was overtaken by
    // further changes, and the list is rebuilt.
    if (FullCount() > 0 && news.userCount() + 1 == (unsigned long)FullCount()) {
        // RemoveItemAt only detaches the row, so it is deleted here. The next row, if there is
        // one, becomes the running request and is redrawn in bold.
        delete RemoveItemAt(0);
        if (auto *first = static_cast<NEWSITEM *>(FullItemAt(0))) {
            first->running = true;
            InvalidateItem(first);
        }
        buttonSet();
        UnlockLooper();
        return;
    }
    UnlockLooper();
    populate();
}

// Repeats on screen a move the queue has already made, taking the selected row as the one that
// moved. Equal counts and a target inside the list are required; otherwise the list is rebuilt.
void NEWSLIST::move(bool up) {
    if (!LockLooper()) return;
    int32_t at = SelectedIndex();
    int32_t to = up ? at - 1 : at + 1;
    if (news.userCount() == (unsigned long)FullCount() && at >= 0 && to >= 0 && to < FullCount()) {
        GroupListItem *row = FullItemAt(at);
        MoveItem(at, to);
        // Selected again by pointer, so the selection stays with the request at its new index and
        // repeated clicks keep moving the same one.
        Select(row);
        ScrollToSelection();
        buttonSet();
        UnlockLooper();
        return;
    }
    UnlockLooper();
    populate();
}

void NEWSLIST::itemUp() { move(true); }
void NEWSLIST::itemDown() { move(false); }

// Must run after every change to the rows or the selection. The button pointers are tested because
// build assigns them only after the list exists.
void NEWSLIST::buttonSet() {
    int32_t count = FullCount();
    int32_t at = SelectedIndex();
    if (removeAll) removeAll->setEnabled(count > 0);
    if (progressRemoveAll) progressRemoveAll->setEnabled(count > 0);
    if (remove) remove->setEnabled(at >= 0);
    // The running request and the one after it cannot move up.
    if (moveUp) moveUp->setEnabled(at >= 2);
    // Row 0 is running and stays put, and the last row has nothing below it. With 4 rows, rows 1
    // and 2 can move down, while rows 2 and 3 can move up.
    if (moveDown) moveDown->setEnabled(at >= 1 && at + 1 < count);
}

// Changes the queue only; the row itself moves in itemUp when MSG_UP arrives. The index is checked
// again because the selection may have changed between the click and the posted message.
void NEWSLIST::buttonMoveUp() {
    int32_t at = SelectedIndex();
    if (at >= 2) news.userMoveUp((unsigned long)at);
}

void NEWSLIST::buttonMoveDown() {
    int32_t at = SelectedIndex();
    if (at >= 1) news.userMoveDown((unsigned long)at);
}

// Row 0 is accepted too, so the running request can be removed, although it cannot be moved.
void NEWSLIST::buttonRemove() {
    int32_t at = SelectedIndex();
    if (at >= 0) news.userDel((unsigned long)at);
}

// ================================================================ NEWSBAR

NEWSBAR::NEWSBAR() {
    SetViewColor(color.get(COLOR::TRANSFER_BACKGROUND));
    SetExplicitMinSize(100, 16);
    Widget()->setFixedHeight(16);
    Widget()->setObjectName("progressBar");
}

void NEWSBAR::set(double done, double total) {
    done_ = done;
    total_ = total;
    Invalidate();
}

// The sum may run past the total; Draw limits it, so no check is made here.
void NEWSBAR::inc(double amount) {
    done_ += amount;
    Invalidate();
}

void NEWSBAR::Draw(Rect) {
    Rect b = Bounds();
    SetHighColor(255, 255, 255);
    FillRect(b);
    // A total of zero gives an empty bar instead of a division by zero. With a width of 102 and 1
    // of 4 done, the filled part spans 25 pixels, starting one pixel inside the frame.
    double part = total_ > 0 ? std::clamp(done_ / total_, 0.0, 1.0) : 0;
    if (part > 0) {
        SetHighColor(color.get(COLOR::PROGRESS_BAR));
        FillRect(Rect(b.left + 1, b.top + 1, b.left + 1 + float((b.Width() - 2) * part), b.bottom - 1));
    }
    DrawBevel(b, false);
}

// ================================================================ NEWSWINDOW

NEWSWINDOW *NEWSWINDOW::instance_ = nullptr;

// A second call returns the existing window and ignores the frame passed in.
NEWSWINDOW *NEWSWINDOW::begin(const Rect &mainFrame) {
    if (instance_) return instance_;
    instance_ = new NEWSWINDOW(mainFrame, "News Transfer Progress");
    news.windowLooperSet(instance_);
    return instance_;
}

void NEWSWINDOW::end() {
    if (!instance_) return;
    // Unregistered before the delete, so the queue no longer holds a pointer to a window being
    // destroyed. Clearing instance_ as well makes the destructor skip its own unregistering.
    news.windowLooperSet(nullptr);
    NEWSWINDOW *w = instance_;
    instance_ = nullptr;
    delete w;
}

NEWSWINDOW::NEWSWINDOW(const Rect &frame, const char *title)
    : Window(title ? title : "", TITLED, "NEWSWINDOW"), mainFrame_(frame) {
    build();
    ResizeTo(width, height);
    SetResizable(false);
    // A stored tab number above 2 falls back to the first tab.
    int32_t tab = int32_t(progressTab <= 2 ? progressTab : 0);
    tabSelect(tab);
}

NEWSWINDOW::~NEWSWINDOW() {
    // Covers a window destroyed by some way other than end; one that is not the registered
    // instance leaves the registration alone.
    if (instance_ == this) {
        news.windowLooperSet(nullptr);
        instance_ = nullptr;
    }
}

void NEWSWINDOW::build() {
    auto *main = new QWidget;
    main->setObjectName("NewsView");
    paintBackground(main, COLOR::DIALOG_BACKGROUND);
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
    const char *labels[NEWS::viewStringCount] = {"Server:", "Action:", "Newsgroup:", "Progress:"};
    for (int32_t i = 0; i < NEWS::viewStringCount; i++) {
        auto *l = new QLabel(labels[i]);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        status_[i] = new QLabel;
        status_[i]->setObjectName(QString("status%1").arg(i));
        status_[i]->setMinimumWidth(10);
        // The Ignored policy keeps a long server or group name from widening the layout;
        // statusShow shortens the text to the width available.
        status_[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        grid->addWidget(l, i, 0);
        grid->addWidget(status_[i], i, 1);
    }
    bar_ = new NEWSBAR;
    grid->addWidget(bar_->Widget(), NEWS::viewStringCount, 0, 1, 2);
    auto *progressButtons = new QHBoxLayout;
    progressButtons->addStretch(1);
    QPushButton *progressRemoveAll = button("Remove All", "progressRemoveAll", this, MSG_REMOVE_ALL);
    progressButtons->addWidget(progressRemoveAll);
    grid->addLayout(progressButtons, NEWS::viewStringCount + 1, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(NEWS::viewStringCount + 1, 1);
    tabs_->AddLayer("Progress", progress);

    // Actions.
    auto *actions = new QWidget;
    auto *row = new QHBoxLayout(actions);
    row->setContentsMargins(6, 6, 6, 6);
    list_ = new NEWSLIST(this);
    list_->Widget()->setObjectName("actions");
    row->addWidget(list_->Widget(), 1);
    auto *column = new QVBoxLayout;
    list_->moveUp = button("Move Up", "moveUp", this, MSG_MOVE_UP);
    list_->moveDown = button("Move Down", "moveDown", this, MSG_MOVE_DOWN);
    list_->remove = button("Remove", "remove", this, MSG_REMOVE);
    list_->removeAll = button("Remove All", "removeAll", this, MSG_REMOVE_ALL);
    // The Progress tab's button is handed to the list as well, so buttonSet enables and disables
    // both Remove All buttons together.
    list_->progressRemoveAll = progressRemoveAll;
    for (QPushButton *b : {list_->moveUp, list_->moveDown, list_->remove, list_->removeAll}) column->addWidget(b);
    column->addStretch(1);
    row->addLayout(column);
    tabs_->AddLayer("Actions", actions);

    // Errors.
    auto *errors = new QWidget;
    auto *ecol = new QVBoxLayout(errors);
    ecol->setContentsMargins(6, 6, 6, 6);
    errorView_ = new QTextEdit;
    errorView_->setObjectName("errors");
    errorView_->setReadOnly(true);
    errorView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    errorView_->setLineWrapMode(QTextEdit::WidgetWidth);
    ecol->addWidget(errorView_, 1);
    auto *erow = new QHBoxLayout;
    errorLabel_ = new QLabel;
    errorLabel_->setObjectName("errorCount");
    erow->addWidget(errorLabel_, 1);
    erow->addWidget(button("Clear", "clear", this, MSG_ERROR_CLEAR));
    ecol->addLayout(erow);
    tabs_->AddLayer("Errors", errors);
    errorCount(0);

    // The layers were added in the order Progress, Actions, Errors, which gives them the indexes 0
    // to 2 that tabSelect and the stored tab number rely on.
    tabs_->SetSelectionMessage(Message(MSG_TAB), this);
    SetContent(main);
    list_->buttonSet();
}

void NEWSWINDOW::place(const Rect &mainFrame) {
    // A saved position counts only if both coordinates are zero or more. With neither that nor a
    // valid main frame, the window stays where it is, and MoveOnScreen still runs.
    if (progressLeft >= 0 && progressTop >= 0) {
        MoveTo(progressLeft, progressTop);
    } else if (mainFrame.IsValid()) {
        // Beside the main window's lower right corner, inside it.
        MoveTo(mainFrame.right - width - 20, mainFrame.bottom - height - 40);
    }
    MoveOnScreen();
}

void NEWSWINDOW::open() {
    if (!IsHidden()) {
        Activate();
        return;
    }
    // Opened again after a close: as fresh as a new window.
    errorView_->clear();
    errorCount(0);
    Rect main = mainFrame_;
    // The main window may have moved since begin, so its present frame is preferred to the one
    // stored then.
    if (auto *w = dynamic_cast<Window *>(news.mainLooper())) main = w->Frame();
    place(main);
    progbarSet();
    for (int32_t i = 0; i < NEWS::viewStringCount; i++) {
        char text[NEWS::viewStringMax + 1];
        news.windowStrGet(NEWS::VIEWSTRINGNUM(i), text, sizeof text);
        progressStr(NEWS::VIEWSTRINGNUM(i), text);
    }
    list_->populate();
    // Selecting Progress after another tab marks the bar as stale, which makes up for the
    // progbarSet above having returned early on that other tab.
    tabSelect(int32_t(progressTab <= 2 ? progressTab : 0));
    Show();
}

void NEWSWINDOW::tabSelect(int32_t tab) {
    if (tab < 0 || tab > 2) tab = 0;
    tabs_->Select(tab);
    // Increments are dropped while another tab is in front, so coming back to Progress marks the
    // bar for a full reload at the next increment.
    if (tab == TAB_PROGRESS && lastTab_ != TAB_PROGRESS) barStale_ = true;
    lastTab_ = tab;
}

std::string NEWSWINDOW::statusText(int32_t line) const {
    if (line < 0 || line >= NEWS::viewStringCount) return {};
    return status_[line]->text().toStdString();
}

void NEWSWINDOW::statusShow(int32_t line) {
    QLabel *l = status_[line];
    // Before the first layout a label has no useful width yet, so below 20 pixels an estimate from
    // the window's width is used.
    int w = l->width() >= 20 ? l->width() : int(width) - 100;
    l->setText(l->fontMetrics().elidedText(QString::fromUtf8(statusFull_[line].c_str()), Qt::ElideRight, w - 2));
}

void NEWSWINDOW::progressStr(NEWS::VIEWSTRINGNUM line, const char *text) {
    // The line number comes from a message and is -1 when the field is missing, so it is checked
    // before it indexes the arrays.
    if (line < 0 || line >= NEWS::viewStringCount) return;
    WindowLock lock(this);
    if (!lock.held()) return;
    statusFull_[line] = text ? text : "";
    statusShow(line);
}

void NEWSWINDOW::progbarSet() {
    WindowLock lock(this);
    if (!lock.held() || tabs_->Selection() != TAB_PROGRESS) return;
    double done, total;
    news.progbarGet(&done, &total);
    bar_->set(done, total);
    barStale_ = false;
}

void NEWSWINDOW::progbarInc(double amount) {
    WindowLock lock(this);
    if (!lock.held() || tabs_->Selection() != TAB_PROGRESS) return;
    if (barStale_) {
        // Shown again after another tab: the whole bar first.
        double done, total;
        // The bar takes the queue's own totals here, and the amount is not added on top of them.
        news.progbarGet(&done, &total);
        bar_->set(done, total);
        barStale_ = false;
        return;
    }
    bar_->inc(amount);
}

void NEWSWINDOW::errorCount(unsigned long count) {
    errors_ = count;
    char text[60];
    STR::format(text, sizeof text, "Total errors: %lu", count);
    errorLabel_->setText(text);
}

void NEWSWINDOW::error(const char *text) {
    WindowLock lock(this);
    if (!lock.held()) return;
    // Brings the Errors tab to the front, which also stops bar updates until Progress is selected
    // again.
    tabSelect(TAB_ERRORS);
    errorCount(errors_ + 1);
    // A separate cursor appends at the end wherever the user has clicked or selected. insertText
    // adds plain text, so markup in a server's reply is shown literally.
    QTextCursor c(errorView_->document());
    c.movePosition(QTextCursor::End);
    c.insertText(QString::fromUtf8(text ? text : "") + "\n\n");
    errorView_->setTextCursor(c);
    errorView_->ensureCursorVisible();
}

void NEWSWINDOW::errorClear() {
    WindowLock lock(this);
    if (!lock.held()) return;
    errorView_->clear();
    errorCount(0);
    // The queue is told as well, unlike in open, which resets only the view and its count.
    news.errorClear();
}

bool NEWSWINDOW::QuitRequested() {
    // Returning false refuses the quit in both cases; a window already hidden must not save its
    // place or report a close again.
    if (IsHidden()) return false;
    Rect f = Frame();
    progressLeft = f.left;
    progressTop = f.top;
    // Without a selection the index could be negative, and the unsigned conversion would turn it
    // into a huge number.
    progressTab = uint32_t(std::max(0, tabs_->Selection()));
    news.windowClosed();
    // Lets a progress call in flight finish before the window goes.
    WaitUnlocked([] { return false; }, 100000, 10000);
    Hide();
    return false; // the window stays registered with the queue, hidden
}

void NEWSWINDOW::MessageReceived(Message *m) {
    switch (m->what) {
    case NEWS::MSG_OPEN: open(); break;
    case NEWS::MSG_ADDED: list_->itemAdd(); break;
    case NEWS::MSG_FINISHED: list_->itemCompleted(); break;
    case NEWS::MSG_CHANGED: list_->populate(); break;
    case NEWS::MSG_UP: list_->itemUp(); break;
    case NEWS::MSG_DOWN: list_->itemDown(); break;
    case NEWS::MSG_STATUS:
        progressStr(NEWS::VIEWSTRINGNUM(m->getInt("line", -1)), m->getString("text").c_str());
        break;
    case NEWS::MSG_BARSET: progbarSet(); break;
    case NEWS::MSG_BARINC: {
        double amount = 0;
        m->findDouble("amount", &amount);
        progbarInc(amount);
        break;
    }
    case NEWS::MSG_ERROR:
        // The window has to be opened before the text is added, because open empties the error
        // view and would wipe out the new message.
        if (IsHidden()) open();
        error(m->getString("text").c_str());
        break;
    case MSG_MOVE_UP: list_->buttonMoveUp(); break;
    case MSG_MOVE_DOWN: list_->buttonMoveDown(); break;
    case MSG_REMOVE: list_->buttonRemove(); break;
    case MSG_REMOVE_ALL: news.userDelAll(); break;
    case MSG_ERROR_CLEAR: errorClear(); break;
    // Sent when the selection changes in the tab view. It does the same bookkeeping as tabSelect,
    // and lastTab_ keeps a repeated message for the same tab from marking the bar again.
    case MSG_TAB: {
        int32_t tab = tabs_->Selection();
        if (tab == TAB_PROGRESS && lastTab_ != TAB_PROGRESS) barStale_ = true;
        lastTab_ = tab;
        break;
    }
    default: Window::MessageReceived(m);
    }
}
