/*
 * Shows the newsgroups of a server beside a second list, and either changes the subscriptions
 * (SUBSCRIBE) or sends the picked names to another window (CHOOSE). Buttons and typing post
 * messages; messageReceived() turns the longer jobs into request flags and wakes the worker, whose
 * daemon() reads files, filters, and creates or deletes groups. The worker takes the window lock
 * to touch the lists and posts messages back for alerts and the end of a filter pass. Code that
 * waits for the worker must first give up the window lock, or both would wait for each other.
 */
#include "ui/group_select_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/alert.h"
#include "base/text.h"
#include "net/transfer_queue.h"
#include "settings/storage_settings.h"
#include "storage/draft.h"
#include "storage/storage_files.h"
#include "storage/storage_paths.h"
#include "ui/color_bank.h"
#include "ui/icons.h"
#include "ui/kit/tr.h"

namespace {
void queueFetch(long long server, long long group) { TransferQueue::instance().requestGroup(server, group, false); }
GroupSelectWindow::Fetch fetchProc = queueFetch;
} // namespace

// Null brings back the transfer queue, so fetchProc always has a target and subscribeAdd() can
// call it without a test.
void GroupSelectWindow::fetchSet(Fetch fetch) { fetchProc = fetch ? fetch : queueFetch; }

namespace {
constexpr uint32_t MSG_ALERT = fourcc("gsal"); // the worker's alerts, shown by the window

QColor qcolorOf(RgbColor c) { return QColor(c.red, c.green, c.blue); }

// 1234567 as "1,234,567".
std::string countText(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left are a multiple of three. For "123456"
        // that is at i = 3, with three left; the test of i keeps a comma from the front, where six
        // are left.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}
constexpr float countWidth = 64; // the count column, right-aligned

GroupList *makeList(const char *name) {
    auto *l = new GroupList(GroupList::MULTIPLE_SELECTION);
    l->setViewColor(255, 255, 255);
    l->setLowColor(255, 255, 255);
    l->widget()->setObjectName(name);
    return l;
}
} // namespace

// ================================================================ GroupSelectItem

GroupSelectItem::GroupSelectItem(GroupDownload setting, const char *groupName)
    : download(setting), name(groupName ? groupName : "") {}

// The casts rely on every row in these lists being a GroupSelectItem, the placeholder texts
// included.
int GroupSelectItem::compare(const GroupListItem *a, const GroupListItem *b) {
    return Text::cmp(static_cast<const GroupSelectItem *>(a)->name.c_str(),
                     static_cast<const GroupSelectItem *>(b)->name.c_str(), false);
}

void GroupSelectItem::update(View *owner, const Font *font) {
    GroupListItem::update(owner, font);
    // The icon is drawn one pixel below the top of the row, so a small font must not make the row
    // too low for it.
    if (height() < 18) setHeight(18);
}

void GroupSelectItem::drawItem(View *owner, Rect frame, bool complete) {
    // The desktop's selection colours, which stand out from the white list.
    QPalette pal = QApplication::palette();
    // The Active colours are taken whatever the state of the window, so a selected row looks the
    // same without the focus.
    QColor hi = pal.color(QPalette::Active, QPalette::Highlight);
    QColor hiText = pal.color(QPalette::Active, QPalette::HighlightedText);
    if (isSelected()) {
        owner->setLowColor(uint8_t(hi.red()), uint8_t(hi.green()), uint8_t(hi.blue()));
        owner->fillRect(frame, View::LOW);
    } else if (complete) {
        // An unselected row is cleared only for a complete redraw; otherwise it is drawn over what
        // is there.
        owner->setLowColor(255, 255, 255);
        owner->fillRect(frame, View::LOW);
    }
    float x = frame.left + 4;
    // A setting outside this range draws no icon, and the name then starts at the left margin.
    if (download >= DOWNLOAD_NONE && download <= DOWNLOAD_BODIES) {
        Icons::Num icon = download == DOWNLOAD_NONE      ? Icons::iconNewsgroupNoDownload
                          : download == DOWNLOAD_HEADERS ? Icons::iconNewsgroupHeaders
                                                         : Icons::iconNewsgroupHeadersBodies;
        owner->drawImage(Icons::get(icon), Point(x, frame.top + 1));
        x += 20;
    }
    RgbColor text = isSelected() ? makeColor(uint8_t(hiText.red()), uint8_t(hiText.green()), uint8_t(hiText.blue()))
                                 : makeColor(0, 0, 0);
    owner->setHighColor(text);
    owner->drawString(name, Point(x, frame.bottom - 4));
    // The count and the description in columns of their own where the names
    // leave room, else after the name.
    float column = std::max(x + owner->stringWidth(name) + 12, frame.left + std::floor(frame.width() * 0.38f));
    // In a row 1000 wide that starts at 0, each name that ends at 368 or before gives column 380,
    // so counts end at 444 and descriptions start at 458. A longer name pushes its own columns to
    // the right. A negative count draws nothing but its column keeps its width, so the
    // descriptions still line up.
    if (count >= 0) {
        std::string n = countText(uint64_t(count));
        owner->setHighColor(isSelected() ? text : makeColor(64, 64, 64));
        owner->drawString(n, Point(column + countWidth - owner->stringWidth(n), frame.bottom - 4));
    }
    column += countWidth + 14;
    if (!description.empty()) {
        float room = frame.right - 4 - column;
        // With 30 or less left the description is dropped, as only a stub of it would fit.
        if (room > 30) {
            owner->setHighColor(isSelected() ? text : makeColor(96, 96, 96));
            owner->drawString(owner->getFont().truncateString(description, room), Point(column, frame.bottom - 4));
        }
    }
    // The rows share the owner view, so its colours go back to black on white for whatever is
    // drawn next.
    owner->setHighColor(0, 0, 0);
    owner->setLowColor(255, 255, 255);
}

// ================================================================ GroupSelectView

GroupSelectView::GroupSelectView(Window *window, bool choosing) {
    widget = new QWidget;
    widget->setObjectName("GroupView");
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, qcolorOf(ColorBank::instance().get(ColorBank::DIALOG_BACKGROUND)));
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);

    // The lambda copies window and code, since it runs long after this constructor has returned. A
    // click only posts a message; the work starts in messageReceived().
    auto post = [window](QPushButton *b, uint32_t code) {
        QObject::connect(b, &QPushButton::clicked, b, [window, code] { window->postMessage(code); });
    };
    auto *outer = new QVBoxLayout(widget);
    outer->setContentsMargins(12, 10, 12, 10);
    outer->setSpacing(8);

    auto *top = new QHBoxLayout;
    auto *label = new QLabel(vmTr("GroupSelectWindow", "Filter:"));
    search = new QLineEdit;
    search->setAccessibleName(vmTr("GroupSelectWindow", "Filter"));
    search->setObjectName("search");
    search->setMaxLength(int(GroupSelectWindow::searchMax));
    search->setPlaceholderText(vmTr(
        "GroupSelectWindow", "part of a name or description, such as  binaries  or  linux;  alt.*  for a hierarchy"));
    search->setClearButtonEnabled(true);
    label->setBuddy(search);
    top->addWidget(label);
    top->addWidget(search, 1);
    outer->addLayout(top);

    auto *middle = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    left->setSpacing(3);
    left->addWidget(new QLabel(vmTr("GroupSelectWindow", "Newsgroups of the server:")));
    results = makeList("results");
    results->widget()->setAccessibleName(vmTr("GroupSelectWindow", "Newsgroups of the server"));
    left->addWidget(results->widget(), 1);
    auto *buttons = new QVBoxLayout;
    buttons->addStretch(1);
    subscribe = new QPushButton(vmTr("GroupSelectWindow", "Subscribe >"));
    subscribe->setObjectName("subscribe");
    unsubscribe = new QPushButton(vmTr("GroupSelectWindow", "< Unsubscribe"));
    unsubscribe->setObjectName("unsubscribe");
    add = new QPushButton(vmTr("GroupSelectWindow", "Add >"));
    add->setObjectName("add");
    add->setMinimumWidth(90);
    for (QPushButton *b : {subscribe, unsubscribe, add}) buttons->addWidget(b);
    // All three buttons exist in both modes and the mode only hides some, so their pointers are
    // valid either way.
    subscribe->setVisible(!choosing);
    unsubscribe->setVisible(!choosing);
    add->setVisible(choosing);
    buttons->addStretch(1);
    auto *right = new QVBoxLayout;
    right->setSpacing(3);
    right->addWidget(new QLabel(choosing ? vmTr("GroupSelectWindow", "Newsgroups of the message:")
                                         : vmTr("GroupSelectWindow", "Subscribed newsgroups:")));
    subscribed = makeList("subscribed");
    subscribed->widget()->setAccessibleName(choosing ? vmTr("GroupSelectWindow", "Newsgroups of the message")
                                                     : vmTr("GroupSelectWindow", "Subscribed newsgroups"));
    right->addWidget(subscribed->widget(), 1);
    middle->addLayout(left, 3);
    middle->addLayout(buttons);
    middle->addLayout(right, 2);
    outer->addLayout(middle, 1);

    auto *bottom = new QHBoxLayout;
    auto *box = new QGroupBox(vmTr("GroupSelectWindow", "Download for new subscriptions"));
    auto *radios = new QHBoxLayout(box);
    radios->setContentsMargins(8, 2, 8, 4);
    none = new QRadioButton(vmTr("GroupSelectWindow", "No download"));
    headers = new QRadioButton(vmTr("GroupSelectWindow", "Headers only"));
    bodies = new QRadioButton(vmTr("GroupSelectWindow", "Headers and bodies"));
    none->setObjectName("noDownload");
    headers->setObjectName("headersOnly");
    bodies->setObjectName("headersAndBodies");
    auto *group = new QButtonGroup(box);
    for (QRadioButton *r : {none, headers, bodies}) {
        group->addButton(r);
        radios->addWidget(r);
    }
    // Nothing is subscribed when choosing: the download setting gives way to a hint.
    auto *hint = new QLabel(
        vmTr("GroupSelectWindow", "Double-click a newsgroup to add it, or select several and press 'Add >'."));
    hint->setObjectName("hint");
    hint->setWordWrap(true);
    // As with the buttons, the radio buttons are hidden but present when choosing; the window's
    // constructor sets and reads them in both modes.
    box->setVisible(!choosing);
    hint->setVisible(choosing);
    finished = new QPushButton(vmTr("GroupSelectWindow", "Finished"));
    finished->setObjectName("finished");
    finished->setMinimumWidth(90);
    bottom->addWidget(box, 1);
    bottom->addWidget(hint, 1);
    bottom->addWidget(finished, 0, Qt::AlignBottom);
    outer->addLayout(bottom);

    // A double-click or Enter takes the newsgroup at once.
    results->setInvocationMessage(Message(choosing ? GroupSelectWindow::MSG_ADD : GroupSelectWindow::MSG_SUBSCRIBE));
    post(add, GroupSelectWindow::MSG_ADD);
    post(subscribe, GroupSelectWindow::MSG_SUBSCRIBE);
    post(unsubscribe, GroupSelectWindow::MSG_UNSUBSCRIBE);
    post(finished, GroupSelectWindow::MSG_FINISHED);
}

// ================================================================ GroupSelectWindow

GroupSelectWindow *GroupSelectWindow::create(const Rect *frame, long long server, Looper *owner) {
    return make(frame, server, SUBSCRIBE, owner, nullptr);
}

// A chooser has no owner, so closing it posts no MSG_REFRESH; its results go to target instead.
GroupSelectWindow *GroupSelectWindow::createChooser(const Rect *frame, long long server, Window *target,
                                                    const std::string &current) {
    GroupSelectWindow *w = make(frame, server, CHOOSE, nullptr, target);
    // The worker is already running here, but in this mode it leaves the right-hand list alone,
    // and chosenShow() takes the lock.
    if (w) w->chosenShow(Draft::newsgroupsSplit(current));
    return w;
}

GroupSelectWindow *GroupSelectWindow::make(const Rect *frame, long long server, Mode mode, Looper *owner,
                                           Window *target) {
    StorageTree::Node node;
    // Only a server node will do: a folder, a newsgroup or a number that cannot be read gives
    // null, and no window is made.
    if (!StorageTree::instance().nodeRead(&node, server) || node.type != NODE_SERVER) return nullptr;
    auto *w = new GroupSelectWindow(node, mode, owner, target);
    // Wide enough for the descriptions beside the names; larger on request.
    w->resizeTo(width, height);
    w->setSizeLimits(width, 4000, height, 4000);
    if (frame && frame->isValid()) w->centerIn(*frame);
    else w->moveOnScreen();
    // Started only when the window is fully built, because daemon() uses the lists and the server
    // number at once.
    w->worker_.start([w] { return w->daemon(); }, "GroupSelect");
    w->view_.search->setFocus();
    return w;
}

GroupSelectWindow::GroupSelectWindow(const StorageTree::Node &server, Mode mode, Looper *owner, Window *target)
    : Window((mode == CHOOSE ? vmTr("GroupSelectWindow", "Add Newsgroups from %1")
                             : vmTr("GroupSelectWindow", "%1 Newsgroups"))
                 .arg(QString::fromUtf8(server.name))
                 .toStdString(),
             MODAL, "GROUPWINDOW"),
      mode_(mode), view_(this, mode == CHOOSE), owner_(owner), target_(target), server_(server.inode) {
    // Set before the signals are connected; radioSet() calls radioRead() itself, so download_ is
    // valid from the start.
    radioSet(GroupDownload(StorageSettings::downloadGet()));
    for (QRadioButton *r : {view_.none, view_.headers, view_.bodies})
        QObject::connect(r, &QRadioButton::toggled, view_.widget, [this] { radioRead(); });
    // The list follows each change of the text.
    QObject::connect(view_.search, &QLineEdit::textChanged, view_.widget, [this] { postMessage(MSG_SEARCH); });
    setContent(view_.widget);
}

GroupSelectWindow::~GroupSelectWindow() {
    // The flag comes first, so a running pass ends at its next check. The worker must have stopped
    // before the rows are deleted below, as searchFill() reads them without the lock.
    quit_ = true;
    worker_.stop();
    // The choice made here becomes the default for newsgroups created anywhere.
    if (mode_ == SUBSCRIBE) StorageSettings::downloadSet(uint32_t(downloadChosen()));
    view_.results->deleteAll();
    view_.subscribed->deleteAll();
}

void GroupSelectWindow::radioSet(GroupDownload d) {
    // A value other than none or bodies selects headers, so one button is checked whatever the
    // stored setting holds.
    QRadioButton *r = d == DOWNLOAD_NONE ? view_.none : d == DOWNLOAD_BODIES ? view_.bodies : view_.headers;
    r->setChecked(true);
    radioRead();
}

// Picking another button sends toggled for the old and for the new one, so this can run while the
// buttons are between two states. It reads them afresh each time, and the last call leaves the
// right value. Headers is the answer when neither of the others is clearly chosen.
void GroupSelectWindow::radioRead() {
    GroupDownload d = view_.none->isChecked()                                    ? DOWNLOAD_NONE
                      : !view_.headers->isChecked() && view_.bodies->isChecked() ? DOWNLOAD_BODIES
                                                                                 : DOWNLOAD_HEADERS;
    download_ = d;
}

bool GroupSelectWindow::quitRequested() {
    // The owner hears of the changes once, at closing, however many newsgroups were added or
    // removed.
    if (changed_ && owner_) owner_->postMessage(MSG_REFRESH);
    // Set before stop(), so that the loops over newsgroups leave at their next check instead of
    // finishing the whole selection.
    quit_ = true;
    // The worker may be waiting for the window lock.
    int held = unlockFully();
    worker_.stop();
    // Restores the lock to the depth it had, since the caller goes on as the holder.
    relock(held);
    return true;
}

void GroupSelectWindow::messageReceived(Message *m) {
    switch (m->what) {
    case MSG_SEARCH:
        // One pass at a time; the newest text runs when it ends.
        if (searching_) {
            // If "l" is being filtered while the user types "li" and "lin", both messages only set
            // this flag. searchEnded() then posts one MSG_SEARCH, which reads "lin"; the pass for
            // "li" is never run.
            searchAgain_ = true;
            break;
        }
        // The text is stored before searchRequested_ is set, so a worker that sees the flag also
        // finds the new text.
        searchText_ = view_.search->text().toStdString().substr(0, searchMax);
        searchAbort_ = false;
        searchRequested_ = true;
        searching_ = true;
        worker_.wake();
        break;
    case MSG_ABORT: searchAbort_ = true; break;
    case MSG_SUBSCRIBE:
        // The request is a flag and not a counter: clicks that come before the worker takes it
        // count as one, which covers all rows selected by then.
        if (mode_ == SUBSCRIBE) subscribeRequested_ = true;
        worker_.wake();
        break;
    case MSG_UNSUBSCRIBE:
        if (mode_ == SUBSCRIBE) unsubscribeRequested_ = true;
        worker_.wake();
        break;
    case MSG_ADD:
        if (mode_ == CHOOSE) chosenAdd();
        break;
    case MSG_FINISHED: postQuitRequest(); break;
    case MSG_SEARCHED: searchEnded(); break;
    case MSG_ALERT: {
        std::string text = m->getString("text");
        // The lock is given up while the alert is on the screen, so the worker can still get at
        // the lists. The text was copied out of the message before.
        int held = unlockFully();
        Alert::display("%s", text.c_str());
        relock(held);
        break;
    }
    default: Window::messageReceived(m);
    }
}

void GroupSelectWindow::searchEnded() {
    searchRequested_ = false;
    // Cleared before the new MSG_SEARCH is posted; with it still set, that message would only
    // raise searchAgain_ once more.
    searching_ = false;
    if (searchAgain_) {
        searchAgain_ = false;
        postMessage(MSG_SEARCH);
    }
}

std::string GroupSelectWindow::filtered() {
    // The worker writes filtered_, so the copy for the caller is made under the lock.
    WindowLock lock(this);
    return filtered_;
}

void GroupSelectWindow::placeholder(GroupList *list, const char *text) {
    WindowLock lock(this);
    // Deletes the rows the list had, so no other pointer to them may be in use.
    list->deleteAll();
    list->addItem(new GroupSelectItem(DOWNLOAD_UNKNOWN, text));
}

// One pass of the worker: the first one fills the lists, and each one serves the requests waiting
// at that time. quit_ is checked between the steps, so closing waits for one step at most.
int64_t GroupSelectWindow::daemon() {
    if (quit_) return Worker::done;
    running_ = true;
    // Clears running_ on every way out, the early returns included.
    struct Leave {
        std::atomic<bool> &flag;
        ~Leave() { flag = false; }
    } leave{running_};

    if (first_) {
        first_ = false;
        placeholder(view_.results, "<Working ...>");
        // Done before listFill(), so the short list of subscriptions does not wait for the long
        // list of the server.
        if (mode_ == SUBSCRIBE) subscribeFill();
        if (quit_) return Worker::done;
        listFill();
        filled_ = true;
    }
    if (quit_) return Worker::done;
    // The flag is taken back before the work starts, so a request that arrives during the work
    // stays set for the next pass.
    if (searchRequested_.exchange(false)) {
        std::string text;
        {
            // Held only for the copy; the matching in searchFill() can then run without blocking
            // the window.
            WindowLock lock(this);
            text = searchText_;
        }
        searchFill(text);
        // Posted whether or not anything matched: until searchEnded() runs, searching_ stays set
        // and no other filter pass can start.
        postMessage(MSG_SEARCHED);
    }
    if (quit_) return Worker::done;
    if (subscribeRequested_.exchange(false)) subscribeAdd();
    if (quit_) return Worker::done;
    if (unsubscribeRequested_.exchange(false)) subscribeDel();
    if (quit_) return Worker::done;
    return Worker::idle;
}

void GroupSelectWindow::subscribeFill() {
    std::vector<GroupListItem *> rows;
    StorageTree::Node g;
    for (unsigned long i = 0; StorageTree::instance().groupNext(server_, &g, i); i++)
        rows.push_back(new GroupSelectItem(g.group.download, g.name));
    // An empty list shows a text row instead. subscribeAdd() finds it by DOWNLOAD_UNKNOWN and
    // removes it when the first newsgroup arrives.
    if (rows.empty()) rows.push_back(new GroupSelectItem(DOWNLOAD_UNKNOWN, "<No subscribed groups>"));
    WindowLock lock(this);
    view_.subscribed->deleteAll();
    view_.subscribed->addList(rows);
    view_.subscribed->sortAll(GroupSelectItem::compare);
}

// Every newsgroup of the list in one go: the list draws only the rows on
// screen, so even a list of 100,000 names shows at once.
void GroupSelectWindow::listFill() {
    // The names decide which rows there are; descriptions and counts come from separate files and
    // are joined by name. A newsgroup missing from either keeps the default of its row.
    StorageFiles::GroupNames names;
    StorageFiles::slistRead(server_, &names);
    StorageFiles::Descriptions descriptions;
    StorageFiles::descriptionsRead(server_, &descriptions);
    StorageFiles::Counts counts;
    StorageFiles::countsRead(server_, &counts);
    std::vector<GroupSelectItem *> rows;
    rows.reserve(names.size());
    for (const std::string &name : names) {
        // Leaves the loop but not the method: the rows made so far still go to the list, through
        // which the destructor deletes them.
        if (quit_) break;
        auto *row = new GroupSelectItem(DOWNLOAD_UNKNOWN, name.c_str());
        if (auto d = descriptions.find(name); d != descriptions.end()) row->description = std::move(d->second);
        if (auto c = counts.find(name); c != counts.end()) row->count = int64_t(c->second);
        rows.push_back(row);
    }
    WindowLock lock(this);
    view_.results->deleteAll();
    // Holds the same pointers as the list, for searchFill(). A placeholder is not among them, so
    // an empty all_ means there is nothing to filter.
    all_ = rows;
    shown_ = rows.size();
    if (rows.empty()) {
        // placeholder() locks the window again while the lock is held here, so the lock has to
        // nest.
        placeholder(view_.results, "<No newsgroup list yet: Account > Download newsgroup list fetches it>");
        return;
    }
    view_.results->addList(std::vector<GroupListItem *>(rows.begin(), rows.end()));
}

namespace {
// Folds only A to Z, so "linux" is found in "alt.LINUX.help", while other bytes, such as those of
// accented letters, must match exactly.
bool containsFolded(std::string_view hay, std::string_view needle) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != hay.end();
}
} // namespace

// The filter: any part of a name or of a description, in any letter case;
// "alt.*" (a star at the end only) keeps the names that start with it.
void GroupSelectWindow::searchFill(const std::string &raw) {
    std::string text(Text::trim(raw));
    // "alt.*" is a prefix search for "alt.", and "*linux*" looks for "linux" anywhere because of
    // its first star. A lone "*" is too short to be a prefix; without its star the text is empty
    // and every row matches.
    bool prefix = text.size() > 1 && text.back() == '*' && text.front() != '*';
    std::erase(text, '*');
    std::vector<GroupListItem *> items;
    {
        WindowLock lock(this);
        items.assign(all_.begin(), all_.end());
    }
    // Outside the lock: only this worker changes the rows.
    std::vector<uint8_t> hidden(items.size(), 0);
    size_t shown = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        auto *row = static_cast<GroupSelectItem *>(items[i]);
        // A description is searched only from two characters on, since a single letter would match
        // nearly all of them. A prefix search looks at the names alone.
        bool match = text.empty() || (prefix ? Text::cmpn(row->name.c_str(), text.c_str(), text.size(), false) == 0
                                             : containsFolded(row->name, text) ||
                                                   (text.size() > 1 && containsFolded(row->description, text)));
        hidden[i] = !match;
        shown += match;
    }
    WindowLock lock(this);
    // The text row of an earlier pass without matches goes first, as it is not in items and the
    // filter below would not cover it. Taking it out of the list makes it ours to delete.
    if (none_ && view_.results->removeItem(none_)) {
        delete none_;
        none_ = nullptr;
    }
    // Without a newsgroup list the hint from listFill() stays in view, but the pass still counts
    // as done.
    if (items.empty()) {
        filtered_ = raw;
        return;
    }
    view_.results->setFilteredOut(items, hidden);
    shown_ = shown;
    if (shown == 0) {
        none_ = new GroupSelectItem(DOWNLOAD_UNKNOWN, "<No newsgroup has this in its name or description>");
        view_.results->addItem(none_);
    }
    view_.results->scrollTo(0);
    // Set under the same lock as the rows, so filtered() gives a text only when the list already
    // shows its result.
    filtered_ = raw;
}

void GroupSelectWindow::subscribeAdd() {
    // Read once, so all newsgroups of this request get the same setting even if the user picks
    // another meanwhile.
    GroupDownload d = downloadChosen();
    std::vector<std::string> chosen;
    {
        // The names are copied under the lock and the tree is changed without it, so the window
        // stays usable during a long selection.
        WindowLock lock(this);
        for (GroupListItem *row : view_.results->selection())
            chosen.push_back(static_cast<GroupSelectItem *>(row)->name);
    }
    unsigned long count = 0;
    for (const std::string &pick : chosen) {
        if (quit_) break;
        char name[nameMax + 1];
        Text::copy(name, pick.c_str(), sizeof name);
        if (!StorageTree::groupNameCheck(name)) break; // placeholder rows end it here
        StorageTree::Node g;
        // A newsgroup already subscribed only gets the new setting: its node is saved and its row
        // redrawn, and nothing is fetched.
        if (StorageTree::instance().groupRead(server_, &g, name)) {
            g.group.download = d;
            if (StorageTree::instance().nodeSave(&g)) {
                WindowLock lock(this);
                for (int32_t i = 0; i < view_.subscribed->fullCount(); i++) {
                    auto *row = static_cast<GroupSelectItem *>(view_.subscribed->fullItemAt(i));
                    if (row->name == name) {
                        row->download = d;
                        view_.subscribed->invalidateItem(row);
                    }
                }
            }
        } else if (long long node = StorageTree::instance().groupCreate(server_, name, d); node != -1) {
            // Headers or articles arrive at once, as the subscription says.
            if (d != DOWNLOAD_NONE) fetchProc(server_, node);
            WindowLock lock(this);
            // Removes the "<No subscribed groups>" row, which has DOWNLOAD_UNKNOWN. Counting down
            // keeps the indexes still to come valid after a removal.
            for (int32_t i = view_.subscribed->fullCount() - 1; i >= 0; i--) {
                auto *row = static_cast<GroupSelectItem *>(view_.subscribed->fullItemAt(i));
                if (row->download == DOWNLOAD_UNKNOWN) delete view_.subscribed->removeItemAt(i);
            }
            view_.subscribed->addItem(new GroupSelectItem(d, name));
        }
        count++;
        changed_ = true;
    }
    {
        WindowLock lock(this);
        view_.results->deselectAll();
        // New rows were added at the end; one sort after the loop puts them all in place.
        if (count) view_.subscribed->sortAll(GroupSelectItem::compare);
    }
    // Nothing was selected, or a placeholder came first. The worker posts the help text, and the
    // message loop shows it.
    if (!count && !quit_) {
        Message m(MSG_ALERT);
        m.addString("text", helpSearch);
        postMessage(m);
    }
}

void GroupSelectWindow::subscribeDel() {
    unsigned long count = 0;
    // Takes the first selected row each time until none is left. The row can be used again after
    // the lock was released, because in this mode only the worker removes rows from this list.
    while (!quit_) {
        GroupListItem *row;
        char name[nameMax + 1];
        {
            WindowLock lock(this);
            row = view_.subscribed->selectedItem(0);
            if (!row) break;
            Text::copy(name, static_cast<GroupSelectItem *>(row)->name.c_str(), sizeof name);
        }
        // A selected placeholder ends the loop; if nothing was removed before it, the help text
        // follows.
        if (!StorageTree::groupNameCheck(name)) break;
        StorageTree::Node g;
        // Deleting the node removes its directory with every message in it.
        if (StorageTree::instance().groupRead(server_, &g, name)) StorageTree::instance().groupDelete(g.inode);
        {
            WindowLock lock(this);
            // The row goes even when the tree no longer has the newsgroup; if it stayed selected,
            // the loop would pick it again without end.
            delete view_.subscribed->removeItem(row);
        }
        count++;
        changed_ = true;
    }
    if (!count && !quit_) {
        Message m(MSG_ALERT);
        m.addString("text", helpUnsubscribe);
        postMessage(m);
    }
    bool empty;
    {
        WindowLock lock(this);
        empty = view_.subscribed->isEmpty();
    }
    // When the last row is gone the list is read again from the tree, which puts the placeholder
    // back if no subscription is left.
    if (empty && !quit_) subscribeFill();
}

// ---------------------------------------------------------------- choosing

// The selected results go to the compose window at once: only names are
// copied, so the message loop does it itself.
void GroupSelectWindow::chosenAdd() {
    std::vector<std::string> names;
    // No lock is taken here: the message loop already holds it, which is why unlockFully() is
    // needed around the alert below.
    for (GroupListItem *row : view_.results->selection()) {
        const std::string &name = static_cast<GroupSelectItem *>(row)->name;
        if (StorageTree::groupNameCheck(name.c_str())) names.push_back(name); // not the placeholder texts
    }
    view_.results->deselectAll();
    if (names.empty()) {
        int held = unlockFully();
        Alert::display("%s", helpAdd);
        relock(held);
        return;
    }
    // One message carries the whole selection, with a "name" entry for each newsgroup, including
    // those the right-hand list already shows.
    Message m(MSG_CHOSEN);
    for (const std::string &n : names) m.addString("name", n);
    // Without its message the window has nothing left to do.
    if (!target_.postMessage(m)) {
        postQuitRequest();
        return;
    }
    // Shown only after the message was accepted, so the list does not claim names that target was
    // never sent.
    chosenShow(names);
}

// Adds the names the message does not show yet to the right-hand list, in
// the order the header will have them.
void GroupSelectWindow::chosenShow(const std::vector<std::string> &names) {
    WindowLock lock(this);
    GroupList *list = view_.subscribed;
    // chosenNone_ says that the only row is the "<No newsgroups yet>" text. A chooser opened for
    // an empty header starts that way, and the first name added replaces the text.
    if (chosenNone_) list->deleteAll();
    chosenNone_ = false;
    for (const std::string &n : names) {
        bool shown = false;
        // Compares with the rows as they are now, so a name given twice in one call is also added
        // once: the second finds the row of the first.
        for (int32_t i = 0; i < list->fullCount() && !shown; i++)
            shown = static_cast<GroupSelectItem *>(list->fullItemAt(i))->name == n;
        if (!shown) list->addItem(new GroupSelectItem(DOWNLOAD_UNKNOWN, n.c_str()));
    }
    if (list->isEmpty()) {
        list->addItem(new GroupSelectItem(DOWNLOAD_UNKNOWN, "<No newsgroups yet>"));
        chosenNone_ = true;
    }
}
