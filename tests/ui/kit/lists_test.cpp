// Windows, views and the lists of the interface toolkit, offscreen.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDropEvent>
#include <QFontMetrics>
#include <QImage>
#include <QMainWindow>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/text.h"
#include "ui/kit/group_list.h"
#include "ui/kit/view_widget.h"
#include "ui/kit/window.h"

namespace {

// A window that records what it receives and whether it held its lock then.
class Sink : public Window {
public:
    Sink() : Window("sink") {}
    // The flag sits behind a shared_ptr, so a test that copied `gone` beforehand can still read it
    // after the window has deleted itself. Reading it through the Sink would touch freed memory.
    ~Sink() override { *gone = true; }
    std::mutex m;
    std::vector<Message> got;
    // Both flags start true and are only ever cleared, so one bad delivery sticks. They also stay
    // true when nothing arrives, which is why a test checks count() before it trusts them.
    bool lockedEveryTime = true;
    bool onGuiEveryTime = true;
    std::shared_ptr<bool> gone = std::make_shared<bool>(false);
    // Takes the Sink's own mutex, not the window lock, so counting neither waits for a thread that
    // holds the window nor disturbs what isLocked() reports.
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return got.size();
    }

protected:
    void messageReceived(Message *msg) override {
        std::lock_guard<std::mutex> g(m);
        lockedEveryTime = lockedEveryTime && isLocked();
        onGuiEveryTime = onGuiEveryTime && QThread::currentThread() == qApp->thread();
        // Stores a copy before the base class handles the message, so the record shows it as it
        // was received.
        got.push_back(*msg);
        Window::messageReceived(msg);
    }
};

class NamedItem : public GroupListTextItem {
public:
    NamedItem(const char *name, uint32_t level) : GroupListTextItem(name, level) {}
    std::atomic<int> draws{0};
    // Set when a row is painted while it belongs to no list, which would mean that a paint ran
    // into a worker's removal. It is atomic, as is the counter, because rows are handled by more
    // than one thread.
    std::atomic<bool> drawnDetached{false};
    void drawItem(View *owner, Rect frame, bool complete) override {
        ++draws;
        ++totalDraws;
        if (List() == nullptr) drawnDetached = true;
        GroupListTextItem::drawItem(owner, frame, complete);
    }
    // Counts draws over all rows, including those deleted since, whose own counters went with
    // them. It is not reset between tests.
    static std::atomic<int> totalDraws;
};
std::atomic<int> NamedItem::totalDraws{0};

// The casts are unchecked: use this comparison only on lists whose rows are all GroupListTextItem.
// HeaderRow derives from GroupListItem directly and must not be sorted with it.
int byName(const GroupListItem *a, const GroupListItem *b) {
    return Text::cmp(static_cast<const GroupListTextItem *>(a)->text(),
                     static_cast<const GroupListTextItem *>(b)->text());
}

// Joins the row texts with single spaces, so one string comparison checks both which rows there
// are and their order; no rows give "". The rows must be text items, as for byName.
std::string names(const std::vector<GroupListItem *> &v) {
    std::string s;
    for (GroupListItem *i : v) {
        if (!s.empty()) s += ' ';
        s += static_cast<GroupListTextItem *>(i)->text();
    }
    return s;
}

// Walks the visible index space, which leaves out rows below a collapsed one. With A collapsed,
// the outline A A1 B gives "A B" here, while full() still gives "A A1 B".
std::string visible(GroupList *l) {
    std::vector<GroupListItem *> v;
    for (int32_t i = 0; i < l->visibleCount(); ++i) v.push_back(l->visibleItemAt(i));
    return names(v);
}

std::string full(GroupList *l) {
    std::vector<GroupListItem *> v;
    for (int32_t i = 0; i < l->fullCount(); ++i) v.push_back(l->fullItemAt(i));
    return names(v);
}

// "Name/level Name/level ..." into a list.
std::vector<NamedItem *> fill(GroupList *l, std::initializer_list<std::pair<const char *, uint32_t>> rows) {
    // Keeps the rows in the order given, so a test can pick them by position. The levels form the
    // tree: a row belongs to the nearest earlier row with a lower level, so A/0, A1/1, A1a/2 nest
    // two deep.
    std::vector<NamedItem *> out;
    for (auto &r : rows) {
        auto *it = new NamedItem(r.first, r.second);
        l->addItem(it);
        out.push_back(it);
    }
    return out;
}

// A header-list-like row: icon square, then columns, bold when unread.
struct Column {
    const char *title;
    float position, width;
    // False sets the text against the right edge of the column, as for the line counts.
    bool left;
};
// Each column starts where the one before it ends: 10 + 220 = 230, 230 + 120 = 350, 350 + 116 =
// 466. Changing a width means moving the positions after it, and drawing code below depends on
// these numbers too.
const Column columns[] = {
    {"Subject", 10, 220, true}, {"Author", 230, 120, true}, {"Date/Time", 350, 116, true}, {"Lines", 466, 40, false}};

class ColumnBar : public View {
public:
    ColumnBar() {
        setViewColor(makeColor(222, 222, 222));
        setExplicitMinSize(100, 18);
        // The screenshot test adds this same 18 to a row's y to find it in the picture, so the two
        // must change together.
        widget()->setFixedHeight(18);
        setFont(Font::Plain(11));
    }
    // Right edge of the last column, 466 + 40 = 506. The list uses it as its data width, and a
    // selected row is filled up to one pixel before it.
    static float end() { return columns[3].position + columns[3].width; }

protected:
    void draw(Rect) override {
        Rect b = bounds();
        drawBevel(Rect(0, 0, 9, 17));
        for (const Column &c : columns) {
            // Right edges are inclusive, hence the -1: Subject covers 10 to 229 and Author begins
            // at 230, so neighbouring bevels don't overlap.
            Rect r(c.position, 0, c.position + c.width - 1, 17);
            drawBevel(r);
            setHighColor(makeColor(0, 0, 0));
            // The text starts 5 in from the column's edge, so taking 8 off the width leaves about
            // 3 free on the right.
            std::string t = getFont().truncateString(c.title, c.width - 8);
            drawString(t, Point(c.position + 5, 13));
            // Underlines one title, found by its position of 350, which is Date/Time. If the
            // columns move, the line disappears or goes to another title unless this number
            // follows.
            if (c.position == 350) strokeLine(Point(c.position + 4, 15), Point(c.position + 5 + stringWidth(t), 15));
        }
        // Fills the bar to the right of the last column, but not for a sliver under 4 pixels.
        if (b.right - end() >= 4) drawBevel(Rect(end(), 0, b.right, 17));
    }
};

class HeaderRow : public GroupListItem {
public:
    // Keeps the pointers and not copies of the strings, so the texts must outlive the row. The
    // string literals passed in this test do.
    HeaderRow(const char *s, const char *a, const char *d, const char *n, uint32_t level, bool isUnread)
        : GroupListItem(level), text{s, a, d, n}, unread(isUnread) {}
    const char *text[4];
    bool unread;
    // A fixed height that ignores the font, so the row positions do not depend on the fonts of the
    // machine.
    void update(View *, const Font *) override { setHeight(16); }
    void drawItem(View *v, Rect frame, bool complete) override {
        bool sel = isSelected();
        // A selected row is filled whether or not a complete redraw is asked for, and only as far
        // as the columns reach. An unselected one clears its whole frame, and only on a complete
        // redraw.
        if (sel) {
            v->setLowColor(makeColor(180, 200, 230));
            v->fillRect(Rect(frame.left, frame.top, ColumnBar::end() - 1, frame.bottom), View::LOW);
        } else if (complete) {
            v->fillRect(frame, View::LOW);
        }
        // The face has to be set before the text is measured, because truncateString and
        // stringWidth below go by the view's current font and bold text is wider.
        v->setFace(unread ? Font::BOLD : Font::REGULAR);
        float textStart = frame.left;
        // The icon is drawn only while it and its margin fit in the Subject column, that is up to
        // a frame.left of 210. Rows indented deeper go without it, and their text starts at the
        // frame's edge.
        if (frame.left + 20 <= columns[0].position + columns[0].width) {
            v->setHighColor(unread ? makeColor(40, 110, 200) : makeColor(150, 150, 150));
            v->fillRect(Rect(frame.left + 2, frame.top + 3, frame.left + 11, frame.top + 12));
            textStart = frame.left + 20;
        }
        v->setHighColor(makeColor(0, 0, 0));
        for (int i = 0; i < 4; ++i) {
            float l = columns[i].position + 2, w = columns[i].width - 4;
            // Indentation takes room from the columns it reaches and leaves the others in place.
            // With frame.left 24 the text starts at 44: Subject would begin at 12 with width 216,
            // so it begins at 44 with 184 left, and Author at 232 is untouched.
            if (l < textStart) {
                w -= textStart - l;
                l = textStart;
            }
            // The width can drop to nothing or below zero when the indent passes a whole column;
            // such a column is skipped.
            if (w <= 2) continue;
            std::string t = v->getFont().truncateString(text[i], w);
            // Right-aligned text is placed from the column's right edge, not from `l`. For Lines
            // that is 466 + 40 - 4 = 502, so a number 12 wide starts at 490.
            float x = columns[i].left ? l : columns[i].position + columns[i].width - 4 - v->stringWidth(t);
            v->drawString(t, Point(x, frame.bottom - 3));
        }
    }
};

// A list that records drags passing over it and drops, as the storage tree does.
class DropList : public GroupListOutline {
public:
    DropList() { setAcceptDrops(true); }
    std::vector<std::pair<uint32_t, uint32_t>> moves; // (code, transit)
    std::vector<Message> drops;
    // Runs parallel to `drops`: under[i] is what itemAt found at the point of drops[i].
    std::vector<GroupListItem *> under;

protected:
    void mouseMoved(Point where, uint32_t transit, const Message *drag) override {
        // `drag` is null when the mouse moves with nothing dragged; those moves are not recorded
        // but still go to the base class.
        if (drag) moves.push_back({drag->what, transit});
        GroupListOutline::mouseMoved(where, transit, drag);
    }
    void messageDropped(Message *m, Point where) override {
        drops.push_back(*m);
        under.push_back(itemAt(where));
    }
};

// The window is heap-allocated and outlives this struct, so each test that calls show() ends with
// quit() on it.
struct Shown {
    Window *window;
    GroupList *list;
};

template <class L>
Shown show(L *list, int w = 360, int h = 240) {
    auto *win = new Window("list");
    win->setContent(list->widget());
    win->resizeTo(w, h);
    win->show();
    return {win, list};
}

// Centre of a visible row, in viewport coordinates.
QPoint rowPoint(GroupList *l, GroupListItem *it, float x = 60) {
    // Item frames are in the list's own coordinates, so the scroll offsets are taken off to get
    // the viewport point a mouse event needs. A row from 32 to 47 in a list scrolled by 20 gives y
    // = 39.5 - 20, cut to 19.
    Rect f = l->itemFrame(it);
    return QPoint(int(x - l->scrollOffsetX()), int((f.top + f.bottom) / 2 - l->scrollOffset()));
}

} // namespace

// Qt Test runs the private slots in order, with initTestCase first. A failing QVERIFY or QCOMPARE
// returns from its slot at once, so the cleanup at the end of that test is skipped.
class ListTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Without fonts every glyph is an empty box and screenshots say nothing.
        QVERIFY(QFontMetrics(QFont()).inFontUcs4('A'));
    }

    void windowDispatchesOnGuiThreadUnderItsLock() {
        auto *sink = new Sink;
        std::shared_ptr<bool> gone = sink->gone;
        std::thread t([sink] {
            for (int i = 0; i < 50; ++i) sink->postMessage(fourcc("test"));
        });
        // join() blocks the GUI thread without running its event loop. The messages can therefore
        // only be handled inside the QTRY_COMPARE that follows, which does run it.
        t.join();
        QTRY_COMPARE(sink->count(), size_t(50));
        QVERIFY(sink->lockedEveryTime);
        QVERIFY(sink->onGuiEveryTime);
        QVERIFY(!sink->isLocked());

        // A worker holding the lock does not stall the GUI thread: messages wait,
        // and arrive once it lets go.
        std::atomic<bool> release{false}, holding{false};
        std::thread holder([&] {
            sink->lock();
            // Set after lock() has returned, so once the test sees `holding` the worker really has
            // the window and the next message is posted against a held lock.
            holding = true;
            while (!release) Clock::snooze(1000);
            sink->unlock();
        });
        while (!holding) Clock::snooze(1000);
        sink->postMessage(fourcc("late"));
        QTest::qWait(100);
        // Read before the release, because the waiting message may arrive at any time after it.
        size_t during = sink->count();
        release = true;
        holder.join();
        // Compared only after the join: a failure returns from the function, and destroying a
        // std::thread that is still joinable ends the whole program.
        QCOMPARE(during, size_t(50));
        QTRY_COMPARE(sink->count(), size_t(51));

        // WaitUnlocked lets a worker take the lock while the GUI thread waits.
        QVERIFY(sink->lock());
        std::atomic<bool> workerHad{false};
        std::thread taker([&] {
            sink->lock();
            workerHad = true;
            sink->unlock();
        });
        // The GUI thread holds the lock here, so the worker is stuck in lock() until waitUnlocked
        // lets go. If it kept the lock while waiting, the condition could not come true and the
        // call would run into its time limit.
        QVERIFY(sink->waitUnlocked([&] { return workerHad.load(); }, 5000000));
        // The lock is held again on return, which is why there is still one unlock() to do.
        QVERIFY(sink->isLocked());
        sink->unlock();
        taker.join();

        // The close button asks QuitRequested; the window then deletes itself, and
        // posting to the gone window's queue is harmless for the registry.
        sink->host()->close();
        QTRY_VERIFY(*gone);
    }

    // A handle reaches its window from any thread while the window is there;
    // once it has gone, nothing is delivered, not even to a new window made at
    // the same address.
    void handleForgetsAGoneWindow() {
        auto *sink = new Sink;
        WindowHandle handle(sink);
        QCOMPARE(handle.window(), static_cast<Window *>(sink));
        QVERIFY(handle.postMessage(fourcc("gui1")));
        bool posted = false;
        // The thread is joined within the same statement, so `posted` is written before it is read
        // and a plain bool is enough.
        std::thread([&] { posted = handle.postMessage(fourcc("thr1")); }).join();
        QVERIFY(posted);
        QTRY_COMPARE(sink->count(), size_t(2));

        // Posted from a thread while the window is being deleted: the hop to
        // the GUI thread finds it gone.
        std::shared_ptr<bool> gone = sink->gone;
        sink->quit();
        // The result is ignored on purpose: quit() has been called but the window may not be gone
        // yet, so either answer is acceptable.
        std::thread([&] { handle.postMessage(fourcc("thr2")); }).join();
        QTRY_VERIFY(*gone);
        // Runs the event loop once more, so that a hop still queued from the thread is carried out
        // against the deleted window.
        QTest::qWait(20);
        QVERIFY(!handle.window());
        QVERIFY(!handle.postMessage(fourcc("gui2")));
        std::thread([&] { posted = handle.postMessage(fourcc("thr3")); }).join();
        QVERIFY(!posted);

        // The allocator may or may not reuse the old address. The checks hold either way, but they
        // test the handle hardest when it does.
        auto *again = new Sink;
        QVERIFY(!handle.window());
        QVERIFY(!handle.postMessage(fourcc("gui3")));
        // Gives a wrongly delivered message time to turn up; without this the count would be 0
        // simply because no events had run.
        QTest::qWait(20);
        QCOMPARE(again->count(), size_t(0));
        again->quit();
    }

    void collapseHidesDescendantsAndExpandRestoresOrder() {
        auto *list = new GroupListOutline(GroupList::MULTIPLE_SELECTION);
        Shown s = show(list);
        auto rows = fill(list, {{"A", 0}, {"A1", 1}, {"A1a", 2}, {"A1b", 2}, {"A2", 1}, {"B", 0}, {"B1", 1}});
        NamedItem *A = rows[0], *A1 = rows[1], *A1b = rows[3], *B1 = rows[6];
        QCOMPARE(visible(list), std::string("A A1 A1a A1b A2 B B1"));
        QVERIFY(A->hasSubitems());
        QVERIFY(!A1b->hasSubitems());

        // A selected row that a collapse hides stops being selected.
        list->select(A1b);
        list->collapse(A);
        QCOMPARE(visible(list), std::string("A B B1"));
        // Collapsing changes only the visible list. The full list keeps all 7 rows in order, and a
        // hidden row has the visible index -1.
        QCOMPARE(list->fullCount(), 7);
        QCOMPARE(full(list), std::string("A A1 A1a A1b A2 B B1"));
        QCOMPARE(list->countSelected(), 0);
        QCOMPARE(list->visibleIndexOf(A1b), -1);

        // A collapsed row inside a collapsed one stays collapsed when the outer opens.
        list->collapse(A1);
        list->expand(A);
        QCOMPARE(visible(list), std::string("A A1 A2 B B1"));
        list->expand(A1);
        QCOMPARE(visible(list), std::string("A A1 A1a A1b A2 B B1"));

        // Selecting a hidden row opens what hides it.
        list->collapse(A);
        list->select(A1b);
        QCOMPARE(visible(list), std::string("A A1 A1a A1b A2 B B1"));

        // The latch, left of the row's frame, collapses with the mouse.
        QVERIFY(QTest::qWaitForWindowExposed(s.window->host()));
        // The latch lies outside the frame, to its left, so half a latch width before f.left is
        // its middle. A is the first row and does not move when it collapses, so the same point
        // serves for the second click.
        Rect f = list->itemFrame(A);
        QTest::mouseClick(list->scrollArea()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          rowPoint(list, A, f.left - list->latchWidth() / 2));
        QCOMPARE(visible(list), std::string("A B B1"));
        QTest::mouseClick(list->scrollArea()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          rowPoint(list, A, f.left - list->latchWidth() / 2));
        QCOMPARE(visible(list), std::string("A A1 A1a A1b A2 B B1"));

        // Keys: left collapses, right expands, down moves on.
        list->select(A);
        QTest::keyClick(list->scrollArea(), Qt::Key_Left);
        QCOMPARE(visible(list), std::string("A B B1"));
        // With A collapsed, the next visible row is B; the hidden A1 to A2 are stepped over. The
        // Up that follows returns to A, so that Right expands the row that was collapsed.
        QTest::keyClick(list->scrollArea(), Qt::Key_Down);
        QCOMPARE(names(list->selection()), std::string("B"));
        QTest::keyClick(list->scrollArea(), Qt::Key_Up);
        QTest::keyClick(list->scrollArea(), Qt::Key_Right);
        QCOMPARE(visible(list), std::string("A A1 A1a A1b A2 B B1"));

        // Outline queries on the full list.
        QCOMPARE(list->superitem(A1b), static_cast<GroupListItem *>(A1));
        // True asks for direct children only, false for all descendants. With nullptr as the
        // parent the top level is counted: A and B, hence 2.
        QCOMPARE(names(list->itemsUnder(A, true)), std::string("A1 A2"));
        QCOMPARE(names(list->itemsUnder(A, false)), std::string("A1 A1a A1b A2"));
        QCOMPARE(list->countUnder(nullptr, true), 2);
        auto *extra = new NamedItem("A3", 0);
        // The row was made with level 0; addUnder puts it after A's last descendant and gives it
        // A's level plus one.
        QVERIFY(list->addUnder(extra, A));
        QCOMPARE(full(list), std::string("A A1 A1a A1b A2 A3 B B1"));
        QCOMPARE(extra->outlineLevel(), 1u);
        // Removing hands the row back undeleted, so it can be added again below. A refused add
        // leaves the row with the caller too.
        QCOMPARE(list->removeItem(extra), static_cast<GroupListItem *>(extra));
        QVERIFY(!list->addItem(A)); // already in the list
        QVERIFY(!list->addItemAt(extra, 99));

        // Many rows in one pass, at the indexes they are to have; a bad set
        // of indexes takes nothing.
        auto *first = new NamedItem("X", 0), *under = new NamedItem("A0", 1), *last = new NamedItem("Z", 0);
        // Three sets that must fail whole: index 0 given twice, index 11 where two additions to 7
        // rows leave only 0 to 8, and a row that is already in the list.
        QVERIFY(!list->addItemsAt({{0, first}, {0, under}}));
        QVERIFY(!list->addItemsAt({{0, first}, {11, last}}));
        QVERIFY(!list->addItemsAt({{0, first}, {1, A}}));
        QCOMPARE(full(list), std::string("A A1 A1a A1b A2 B B1"));
        // The indexes are those of the finished list, not of the list before: 7 + 4 rows make 0 to
        // 10. B1 was at 6 and ends at 8, since only X and A0 come in ahead of it.
        QVERIFY(list->addItemsAt({{0, first}, {2, under}, {9, extra}, {10, last}}));
        QCOMPARE(full(list), std::string("X A A0 A1 A1a A1b A2 B B1 A3 Z"));
        QCOMPARE(list->fullIndexOf(B1), 8);
        QCOMPARE(list->fullIndexOf(last), 10);
        QCOMPARE(names(list->itemsUnder(A, true)), std::string("A0 A1 A2"));
        s.window->quit();
    }

    void multipleSelectionKeepsSelectionOrder() {
        auto *list = new GroupList(GroupList::MULTIPLE_SELECTION);
        Shown s = show(list);
        auto rows = fill(list, {{"r0", 0}, {"r1", 0}, {"r2", 0}, {"r3", 0}, {"r4", 0}});
        QVERIFY(QTest::qWaitForWindowExposed(s.window->host()));
        QWidget *vp = list->scrollArea()->viewport();

        QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, rowPoint(list, rows[3]));
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, rowPoint(list, rows[1]));
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, rowPoint(list, rows[4]));
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, rowPoint(list, rows[0]));
        QCOMPARE(names(list->selection()), std::string("r3 r1 r4 r0"));
        // The argument counts within the selection and the result is a row index. The selection is
        // r3 r1 r4 r0, so entry 1 is row 1 and entry 2 is row 4.
        QCOMPARE(list->selectedIndex(1), 1);
        QCOMPARE(list->selectedIndex(2), 4);

        // Control-click on a selected row takes it out; the rest keep their order.
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, rowPoint(list, rows[1]));
        QCOMPARE(names(list->selection()), std::string("r3 r4 r0"));

        // Shift-click selects the range from the anchor (the last clicked row) on.
        QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, rowPoint(list, rows[3]));
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, rowPoint(list, rows[1]));
        // The range is walked from the anchor towards the click, so going upwards gives r3 r2 r1
        // and not list order.
        QCOMPARE(names(list->selection()), std::string("r3 r2 r1"));

        // A plain click on one of several selected rows selects it alone on release.
        QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, rowPoint(list, rows[2]));
        QCOMPARE(names(list->selection()), std::string("r2"));

        // API selection keeps order too; a single-selection list keeps one row.
        list->deselectAll();
        list->select(rows[4], true);
        list->select(rows[0], true);
        list->select(rows[2], true);
        QCOMPARE(names(list->selection()), std::string("r4 r0 r2"));
        // Going over to single selection keeps the row selected first, r4. From then on the `true`
        // that extends a selection has no effect, as the next select shows.
        list->setListType(GroupList::SINGLE_SELECTION);
        QCOMPARE(names(list->selection()), std::string("r4"));
        list->select(rows[1], true);
        QCOMPARE(names(list->selection()), std::string("r1"));

        // Invocation (double click, Enter) posts the message with the row indexes.
        auto *sink = new Sink;
        list->setInvocationMessage(Message(fourcc("sinv")));
        list->setTarget(sink);
        QTest::mouseDClick(vp, Qt::LeftButton, Qt::NoModifier, rowPoint(list, rows[3]));
        QTRY_COMPARE(sink->count(), size_t(1));
        QCOMPARE(sink->got[0].what, fourcc("sinv"));
        // The default of -1 is not a row index, so a missing field cannot pass for row 3.
        QCOMPARE(sink->got[0].getInt("index", -1), int64_t(3));
        // The double click has left r3 selected, so Return invokes without another click.
        QTest::keyClick(list->scrollArea(), Qt::Key_Return);
        QTRY_COMPARE(sink->count(), size_t(2));
        sink->quit();
        s.window->quit();
    }

    void sortOneLevelOrAllLevels() {
        auto *list = new GroupListOutline;
        Shown s = show(list);
        fill(list, {{"c", 0}, {"c2", 1}, {"c1", 1}, {"a", 0}, {"a3", 1}, {"a3y", 2}, {"a3x", 2}, {"a1", 1}, {"b", 0}});
        list->sortTopLevel(byName);
        QCOMPARE(full(list), std::string("a a3 a3y a3x a1 b c c2 c1"));
        // Only the direct children of `a` are sorted: a1 comes before a3, while a3y and a3x move
        // along with a3 in their old order.
        list->sortUnder(list->fullItemAt(0), true, byName);
        QCOMPARE(full(list), std::string("a a1 a3 a3y a3x b c c2 c1"));
        list->sortAll(byName);
        QCOMPARE(full(list), std::string("a a1 a3 a3x a3y b c c1 c2"));
        // Reverse order on every level, subtrees travelling with their rows.
        list->sortAll([](const GroupListItem *a, const GroupListItem *b) { return -byName(a, b); });
        QCOMPARE(full(list), std::string("c c2 c1 b a a3 a3y a3x a1"));
        // Indexes follow the new order.
        QCOMPARE(list->fullIndexOf(list->fullItemAt(5)), 5);
        s.window->quit();
    }

    void workerChangesRowsUnderTheWindowLock() {
        auto *list = new GroupListOutline(GroupList::MULTIPLE_SELECTION);
        Shown s = show(list, 300, 400);
        QVERIFY(QTest::qWaitForWindowExposed(s.window->host()));
        Window *w = s.window;
        std::atomic<bool> done{false};
        // A plain pointer is enough: the worker writes it before it stores `done`, and the test
        // reads it only after seeing `done` and joining.
        NamedItem *last = nullptr;
        std::thread worker([&] {
            std::vector<NamedItem *> mine;
            for (int i = 0; i < 3000; ++i) {
                // Taken anew for each step, so the GUI thread gets chances to paint between
                // changes and meets the list in many different states.
                WindowLock lock(w);
                if (!lock.held()) continue;
                // Each five steps add two rows, delete one, expand or collapse and select one, and
                // sort once, so the list grows by about one row per round.
                switch (i % 5) {
                case 0:
                case 1: {
                    auto *it = new NamedItem("row", uint32_t(i % 3));
                    // Falls back to the top when the index would lie past the end. With 3 rows, i
                    // = 5 gives 5 % 7 = 5, which is not below 3, so the row goes in at 0.
                    list->addItemAt(it, i % 7 < list->fullCount() ? i % 7 : 0);
                    mine.push_back(it);
                    break;
                }
                case 2:
                    if (!mine.empty()) {
                        NamedItem *it = mine[size_t(i) % mine.size()];
                        // Removed and deleted under the same lock, so no paint can come between
                        // and find a row that is in the list but already freed.
                        delete list->removeItem(it);
                        mine.erase(std::find(mine.begin(), mine.end(), it));
                    }
                    break;
                case 3:
                    if (!mine.empty()) {
                        mine[size_t(i) % mine.size()]->setExpanded(i % 2);
                        list->select(mine[size_t(i) % mine.size()], true);
                    }
                    break;
                default: list->sortAll(byName); break;
                }
                // The lock is still in scope here, so now and then the GUI thread meets a window
                // that stays locked for a while.
                if (i % 100 == 0) Clock::snooze(200);
            }
            WindowLock lock(w);
            last = new NamedItem("last", 0);
            list->addItemAt(last, 0);
            list->scrollTo(0);
            // Must come last: it ends the test's waiting loop, which keeps the event loop running
            // so that paints compete with the worker.
            done = true;
        });
        while (!done) QTest::qWait(2);
        worker.join();
        // The final change repaints on the GUI thread and the new top row is drawn.
        QTRY_VERIFY(last->draws > 0);
        QVERIFY(NamedItem::totalDraws > 0);
        // Only rows still in the list can be asked. The worker has been joined, so nothing changes
        // the list during the walk.
        for (int32_t i = 0; i < list->fullCount(); ++i)
            QVERIFY(!static_cast<NamedItem *>(list->fullItemAt(i))->drawnDetached);
        s.window->quit();
    }

    void screenshotOfAPopulatedOutline() {
        auto *content = new QWidget;
        auto *box = new QVBoxLayout(content);
        // No margins and no spacing, so the list begins right below the 18-pixel bar; the pixel
        // check further down counts on it.
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        auto *bar = new ColumnBar;
        auto *list = new GroupListOutline(GroupList::MULTIPLE_SELECTION);
        list->setViewColor(makeColor(255, 255, 255));
        list->setLowColor(makeColor(255, 255, 255));
        list->setIndent(14, 10);
        list->setDataWidth(ColumnBar::end());
        box->addWidget(bar->widget());
        box->addWidget(list->widget(), 1);
        auto *win = new Window("Outline");
        win->setContent(content);
        win->resizeTo(520, 300);
        win->show();
        struct Row {
            const char *subject, *author, *date, *lines;
            uint32_t level;
            bool unread;
        } rows[] = {
            {"Release candidate 2 is out", "Maria Lindqvist", "2024-03-02 09:14", "42", 0, false},
            {"Re: Release candidate 2 is out", "Tomas Berg", "2024-03-02 10:01", "12", 1, true},
            {"Re: Release candidate 2 is out", "Maria Lindqvist", "2024-03-02 10:40", "8", 2, true},
            {"Re: Release candidate 2 is out", "Ana Souza", "2024-03-02 11:22", "19", 1, false},
            {"Building on Debian 12", "Kenji Watanabe", "2024-03-03 18:05", "27", 0, true},
            {"Re: Building on Debian 12", "Priya Raman", "2024-03-03 19:30", "6", 1, false},
            {"A very long subject line that will not fit into its column at all", "Olu Adeyemi", "2024-03-04 07:45",
             "113", 0, false},
            {"Offline reading tips", "Jean Dupont", "2024-03-05 12:00", "31", 0, true},
        };
        std::vector<HeaderRow *> made;
        for (const Row &r : rows) {
            auto *it = new HeaderRow(r.subject, r.author, r.date, r.lines, r.level, r.unread);
            list->addItem(it);
            made.push_back(it);
        }
        list->select(made[4]);
        list->select(made[5], true);
        QVERIFY(QTest::qWaitForWindowExposed(win->host()));
        QApplication::setActiveWindow(win->host());
        QTest::qWait(50);
        // Renders the widget tree into an image instead of copying the screen, so other windows
        // cannot get into the picture.
        QImage shot = content->grab().toImage();
        QString path = QString(VM_BUILD_DIR) + "/ui_kit_outline.png";
        QVERIFY(shot.save(path));
        // Text was drawn: a row's subject area holds dark pixels.
        Rect f = list->itemFrame(made[0]);
        // Counts pixels darker than 100, from just past the icon to x = 130. The `y + 18` skips
        // the column bar. Widget coordinates are used as image pixels, which holds at a device
        // pixel ratio of 1.
        int dark = 0;
        for (int x = int(f.left) + 20; x < 130; ++x)
            for (int y = int(f.top); y <= int(f.bottom); ++y)
                if (qGray(shot.pixel(x, y + 18)) < 100) ++dark;
        QVERIFY(dark > 20);
        win->quit();
    }

    void dropsArriveAsMessages_data() {
        QTest::addColumn<bool>("files");
        QTest::newRow("files from another program") << true;
        QTest::newRow("a message dragged inside the program") << false;
    }

    void dropsArriveAsMessages() {
        QFETCH(bool, files);
        auto *list = new DropList;
        Shown s = show(list);
        auto rows = fill(list, {{"Outbox", 0}, {"Drafts", 0}, {"alt.test", 0}});
        QVERIFY(QTest::qWaitForWindowExposed(s.window->host()));
        QWidget *vp = list->scrollArea()->viewport();
        // No parent owns the data and the events only point to it, so it must live until the last
        // event has been sent and is deleted by hand at the end.
        QMimeData *mime;
        if (files) {
            mime = new QMimeData;
            mime->setUrls({QUrl::fromLocalFile("/tmp/VM000001.vmf"), QUrl::fromLocalFile("/tmp/VM000002.vmf")});
        } else {
            Message m(fourcc("hcdg"));
            m.addInt("ColumnPointer", 7);
            mime = new kit::MessageMime(m);
        }
        QPoint at = rowPoint(list, rows[2]);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::RightButton, Qt::NoModifier);
        // The events go straight to the viewport without a real drag, so they have to come in the
        // order Qt would send them: enter, move, drop.
        QApplication::sendEvent(vp, &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, mime, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &drop);
        // Files from outside arrive under the general code DATA, while a message dragged within
        // the program keeps its own code and fields.
        uint32_t code = files ? fourcc("DATA") : fourcc("hcdg");
        // One entry for the enter and one for the move; the drop itself adds none.
        QCOMPARE(list->moves.size(), size_t(2));
        QCOMPARE(list->moves[0].first, code);
        QCOMPARE(list->moves[0].second, uint32_t(TRANSIT_ENTERED));
        QCOMPARE(list->moves[1].second, uint32_t(TRANSIT_INSIDE));
        QCOMPARE(list->drops.size(), size_t(1));
        Message &m = list->drops[0];
        QCOMPARE(m.what, code);
        QCOMPARE(list->under[0], static_cast<GroupListItem *>(rows[2]));
        QCOMPARE(m.count("_drop_point_"), size_t(2));
        QCOMPARE(m.getInt("buttons"), int64_t(BUTTON_SECONDARY));
        if (files) {
            QCOMPARE(m.count("refs"), size_t(2));
            std::string second;
            QVERIFY(m.findString("refs", &second, 1));
            QCOMPARE(second, std::string("/tmp/VM000002.vmf"));
        } else {
            QCOMPARE(m.getInt("ColumnPointer"), int64_t(7));
        }
        // Leaving hands over the message that was dragged.
        QDragEnterEvent again(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &again);
        QDragLeaveEvent leave;
        QApplication::sendEvent(vp, &leave);
        // A QDragLeaveEvent carries no data, so the code seen here has to come from what the list
        // remembered at the enter event.
        QCOMPARE(list->moves.back().first, code);
        QCOMPARE(list->moves.back().second, uint32_t(TRANSIT_EXITED));
        delete mime;
        s.window->quit();
    }

    void drawsOnlyVisibleRowsOfALargeList() {
        auto *list = new GroupListOutline;
        Shown s = show(list, 300, 320);
        std::vector<GroupListItem *> rows;
        std::vector<NamedItem *> named;
        for (int i = 0; i < 120000; ++i) {
            // Every third row is a parent followed by two children, so the outline has 40000
            // groups.
            auto *it = new NamedItem("n", uint32_t(i % 3 == 0 ? 0 : 1));
            rows.push_back(it);
            named.push_back(it);
        }
        QVERIFY(list->addList(rows));
        QVERIFY(QTest::qWaitForWindowExposed(s.window->host()));
        QTRY_VERIFY(named[0]->draws > 0);
        int drawn = 0;
        // Adds 1 for a row drawn at least once, however often it was painted, because the
        // comparison is made before the addition.
        for (NamedItem *n : named) drawn += n->draws > 0;
        // 320 pixels of rows, however many rows there are.
        QVERIFY2(drawn <= 320 / int(named[0]->height()) + 2, std::to_string(drawn).c_str());
        // The range is in pixels: even at one pixel a row, 120000 rows less the 320 in view leave
        // more than 100000.
        QCOMPARE(list->scrollArea()->verticalScrollBar()->maximum() > 100000, true);

        // Scrolling to a row far down draws it.
        list->select(named[100000]);
        list->scrollToSelection();
        QTRY_VERIFY(named[100000]->draws > 0);
        s.window->quit();
    }
};

// Supplies main() with a QApplication and runs the slots. The moc include after it is needed
// because the Q_OBJECT class is declared in a .cpp and not in a header.
QTEST_MAIN(ListTest)
#include "lists_test.moc"
