/*
 * Keeps a scrolling list, flat or outline, as one vector of rows in display order, where nesting
 * is given by each row's level alone. Edits mark positions or visible rows as stale, and
 * indexRefresh() and layout() rebuild them when a query, a paint or a scroll bar update needs
 * them. The selection lives twice, as a flag in the row and as a vector in order of selection, and
 * the two must change together. Qt events enter through ListWidget, which hands them to the event
 * bridge or to the list's kit methods. Scroll requests are stored first and applied once the
 * ranges are known. Shared state is guarded by the window's lock, taken through ListLock.
 */
#include "ui/kit/group_list.h"

#include <QApplication>
#include <QPalette>

#include <QAbstractScrollArea>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "ui/kit/accessible.h"
#include "ui/kit/gui_queue.h"
#include "ui/kit/view_widget.h"
#include "ui/kit/window.h"

// ---------------------------------------------------------------- items

GroupListItem::GroupListItem(uint32_t outlineLevel, bool expanded) : level_(outlineLevel), expanded_(expanded) {}

GroupListItem::~GroupListItem() {
    // A row deleted while still in a list leaves it first.
    if (list_) list_->removeItem(this);
}

void GroupListItem::drawItem(View *, Rect, bool) {}

// Only raises the height, so a taller height set earlier survives and a smaller font does not
// shrink the row. With ascent 11.2, descent 3 and no leading the line is ceil(14.2) + 4 = 19;
// without a font or an owner it is 16. It writes height_ directly and tells no list, so insertAt()
// and addItemsAt() call it before they mark the layout stale.
void GroupListItem::update(View *owner, const Font *font) {
    const Font *f = font ? font : (owner ? &owner->getFont() : nullptr);
    float line = f ? std::ceil(f->ascent() + f->descent() + f->leading()) + 4 : 16;
    if (height_ < line) height_ = line;
}

void GroupListItem::setExpanded(bool expanded) {
    // A row outside a list just remembers the flag. Inside one the list must do the change,
    // because the visible rows and perhaps the selection change with it.
    if (!list_) {
        expanded_ = expanded;
        return;
    }
    if (expanded) list_->expand(this);
    else list_->collapse(this);
}

void GroupListItem::setOutlineLevel(uint32_t level) {
    if (level_ == level) return;
    level_ = level;
    // The level alone decides which row is the parent, so visible rows must be worked out again.
    // The rows beneath keep their own levels and may end up under another parent.
    if (list_) list_->kitItemChanged(this, true);
}

void GroupListItem::setHasSubitems(bool has) {
    if (hasSub_ == has) return;
    hasSub_ = has;
    // No new layout is asked for: layout() decides what a collapsed row hides from structSub_, not
    // from this flag.
    if (list_) list_->kitItemChanged(this, false);
}

void GroupListItem::setHeight(float h) {
    if (height_ == h) return;
    height_ = h;
    // A new height moves the rows below, so their tops have to be summed again.
    if (list_) list_->kitItemChanged(this, true);
}

// Draws with the owner's colours and puts both back at the end, since the same view draws the
// other rows too.
void GroupListTextItem::drawItem(View *owner, Rect frame, bool complete) {
    RgbColor high = owner->highColor(), low = owner->lowColor();
    if (isSelected()) {
        // The desktop's selection colours: a grey band hardly showed on grey lists.
        QPalette pal = QApplication::palette();
        QColor hi = pal.color(QPalette::Active, QPalette::Highlight);
        QColor hiText = pal.color(QPalette::Active, QPalette::HighlightedText);
        owner->setLowColor(makeColor(uint8_t(hi.red()), uint8_t(hi.green()), uint8_t(hi.blue())));
        owner->fillRect(frame, View::LOW);
        owner->setHighColor(makeColor(uint8_t(hiText.red()), uint8_t(hiText.green()), uint8_t(hiText.blue())));
    } else if (complete) {
        // An unselected row paints its background only on request; otherwise the text goes over
        // what is already there.
        owner->fillRect(frame, View::LOW);
    }
    // Comes after the selection colours, so a disabled row has grey text even when selected.
    if (!isEnabled()) owner->setHighColor(makeColor(140, 140, 140));
    float ascent, descent, leading;
    owner->getFontHeight(&ascent, &descent, &leading);
    // Centres the text using inclusive edges, hence the + 1. With bottom 18, height() 18, ascent
    // 11 and descent 3 the spare space is 5, its half rounds down to 2, and the baseline is 18 - 2
    // - 3 = 13.
    float baseline = frame.bottom - std::floor((frame.height() + 1 - ascent - descent) / 2) - descent;
    owner->drawString(text_, Point(frame.left + 4, baseline));
    owner->setHighColor(high);
    owner->setLowColor(low);
}

// ---------------------------------------------------------------- the widget

namespace {

// The Qt side of the list. Until init() sets owner and bridge.view, events go straight to
// QAbstractScrollArea, because the widget is built before the GroupList that owns it is complete.
class ListWidget : public QAbstractScrollArea {
public:
    ListWidget() : bridge(nullptr) {
        setFocusPolicy(Qt::StrongFocus);
        // Focus meant for the viewport lands on this widget, whose event() handles the keys.
        viewport()->setFocusProxy(this);
        viewport()->setMouseTracking(true);
        // Qt does not erase the viewport before a paint, so the painting has to cover the
        // background itself.
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    ~ListWidget() override {
        // When Qt destroys the widget first, the list goes with it, unless the property says that
        // the view is already gone. owner is cleared beforehand so that events arriving meanwhile
        // are not passed to a list being destroyed.
        if (owner && !property("kitViewGone").toBool()) {
            GroupList *v = owner;
            owner = nullptr;
            v->kitWidgetGone();
            delete v;
        }
    }
    GroupList *owner = nullptr;
    kit::EventBridge bridge;

protected:
    bool viewportEvent(QEvent *e) override {
        if (!owner) return QAbstractScrollArea::viewportEvent(e);
        switch (e->type()) {
        // Returning here keeps the base class from handling the paint as well.
        case QEvent::Paint: bridge.paint(viewport(), static_cast<QPaintEvent *>(e)); return true;
        case QEvent::Resize:
            // The scroll ranges depend on the viewport's size, so they are updated before the
            // bridge hears of the resize. The base class still gets the event.
            owner->kitViewportResized();
            bridge.handle(viewport(), e);
            break;
        // Left to the base class, which moves the scroll bars; the list learns of it through
        // scrollContentsBy().
        case QEvent::Wheel: break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Leave:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            if (bridge.handle(viewport(), e)) return true;
            break;
        default: break;
        }
        return QAbstractScrollArea::viewportEvent(e);
    }
    bool event(QEvent *e) override {
        if (owner) {
            switch (e->type()) {
            case QEvent::KeyPress:
            case QEvent::ContextMenu:
                if (bridge.handle(this, e)) return true;
                break;
            case QEvent::FocusIn:
            case QEvent::FocusOut:
            case QEvent::WindowActivate:
            case QEvent::WindowDeactivate:
            case QEvent::Show:
            // The bridge is told of focus, activation, show and parent changes but cannot swallow
            // them, since Qt's own handling must run too.
            case QEvent::ParentChange: bridge.handle(this, e); break;
            default: break;
            }
        }
        return QAbstractScrollArea::event(e);
    }
    // The deltas are ignored: kitScrolled() reads the new position from the scroll bars, and the
    // whole viewport is repainted from the new origin.
    void scrollContentsBy(int, int) override {
        if (owner) owner->kitScrolled();
        viewport()->update();
    }
};

// In microseconds, so 50 ms: the longest that refresh, resize and scroll handling wait for the
// lock before giving up for now.
constexpr int64_t refreshLockWait = 50000;
} // namespace

// Holds the window's lock for a scope. Locked methods call one another, so the window's lock has
// to nest within a thread. The window is remembered so that the unlock goes to the one that was
// locked, even if the list changes windows in between.
class GroupList::ListLock {
public:
    explicit ListLock(const GroupList *l, int64_t usecs = 30000000) : w_(l->window()) {
        // A list without a window has nothing to lock and counts as held.
        held_ = w_ ? w_->lockWithTimeout(usecs) : true;
    }
    ~ListLock() {
        if (w_ && held_) w_->unlock();
    }
    bool held() const { return held_; }

private:
    ::Window *w_;
    bool held_;
};

GroupList::GroupList(SelectionType type) : GroupList(type, false) {}

// The widget made here is always a ListWidget, which the casts in init() and scrollArea() rely on.
GroupList::GroupList(SelectionType type, bool outline) : View(new ListWidget, nullptr), type_(type), outline_(outline) {
    init();
}

void GroupList::init() {
    auto *lw = static_cast<ListWidget *>(widget());
    setPaintTarget(lw->viewport());
    lw->owner = this;
    lw->bridge.view = this;
    Font f = getFont();
    // Same formula as GroupListItem::update(). It stands in for rows without a positive height and
    // is the unit for line and page steps.
    rowFallback_ = std::ceil(f.ascent() + f.descent() + f.leading()) + 4;
}

// Deletes the rows still in the list. To keep them, take them out first with makeEmpty() or one of
// the remove methods.
GroupList::~GroupList() {
    ListLock lock(this, 2000000);
    for (GroupListItem *it : full_) {
        // Must precede the delete: the row's destructor would otherwise call removeItem() and
        // erase from full_ while this loop walks it.
        it->list_ = nullptr;
        delete it;
    }
    full_.clear();
    sel_.clear();
    vis_.clear();
}

QAbstractScrollArea *GroupList::scrollArea() const { return static_cast<QAbstractScrollArea *>(widget()); }

// ---------------------------------------------------------------- layout

// Only the positions: what finding a row needs. The visible rows wait for the
// next paint, so that placing a few rows in a big list costs one pass each,
// not three.
void GroupList::indexRefresh() const {
    for (size_t i = 0; i < full_.size(); ++i) full_[i]->index_ = int64_t(i);
    indexDirty_ = false;
}

// Rebuilds the visible rows and their tops if they are stale. tops_ gets one entry more than vis_,
// the total height, so row i covers tops_[i] to tops_[i + 1] - 1. Three rows of height 20 give 0,
// 20, 40, 60. A hidden row has vis_ -1.
void GroupList::layout() const {
    if (indexDirty_) indexRefresh();
    if (!visDirty_) return;
    vis_.clear();
    tops_.clear();
    vis_.reserve(full_.size());
    tops_.reserve(full_.size() + 1);
    // Summed in double because a float cannot hold every whole pixel above 16,777,216, which a
    // very long list can pass.
    double y = 0;
    bool hiding = false;
    uint32_t hideLevel = 0;
    size_t n = full_.size();
    bool filtered = false;
    for (size_t i = 0; i < n; ++i) {
        GroupListItem *it = full_[i];
        // Rows under a row follow it directly, so looking at the next one is enough.
        it->structSub_ = outline_ && i + 1 < n && full_[i + 1]->level_ > it->level_;
        filtered |= it->filteredOut_;
    }
    // With rows filtered out, a row has subitems only when one under it shows,
    // so that no latch stands over nothing.
    if (filtered && outline_) {
        // Walking backwards, a row pops the deeper levels, which are the rows under it, and then
        // stands for them. With levels 0, 1, 2 and the middle row filtered out, the last pushes 2,
        // the middle pops it and pushes 1, and the first pops 1 and so has subitems.
        std::vector<uint32_t> shownBelow; // levels of shown rows seen since, from the end
        for (size_t i = n; i-- > 0;) {
            GroupListItem *it = full_[i];
            bool below = false;
            while (!shownBelow.empty() && shownBelow.back() > it->level_) {
                below = true;
                shownBelow.pop_back();
            }
            it->structSub_ = below;
            // A filtered row with something shown beneath it is pushed too; having popped those
            // levels, it must pass them on to its own parent.
            if (!it->filteredOut_ || below) shownBelow.push_back(it->level_);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        GroupListItem *it = full_[i];
        if (hiding) {
            // Deeper rows stay hidden up to the first row at the collapsed row's level or above.
            if (it->level_ > hideLevel) {
                it->vis_ = -1;
                continue;
            }
            hiding = false;
        }
        // Filtering hides this row alone. The rows beneath are judged by their own flags, even if
        // this one is collapsed.
        if (it->filteredOut_) {
            it->vis_ = -1;
            continue;
        }
        it->vis_ = int64_t(vis_.size());
        vis_.push_back(it);
        tops_.push_back(y);
        y += it->height_ > 0 ? it->height_ : rowFallback_;
        if (outline_ && !it->expanded_ && it->structSub_) {
            hiding = true;
            hideLevel = it->level_;
        }
    }
    tops_.push_back(y);
    visDirty_ = false;
}

// The vectors run in parallel, and entries past the end of the shorter one are ignored. Rows that
// are null, in another list or already in the wanted state are skipped. A row that becomes hidden
// loses its selection and does not get it back when shown again.
void GroupList::setFilteredOut(const std::vector<GroupListItem *> &items, const std::vector<uint8_t> &hidden) {
    ListLock lock(this);
    bool changedSel = false, any = false;
    for (size_t i = 0; i < items.size() && i < hidden.size(); ++i) {
        GroupListItem *it = items[i];
        if (!it || it->list_ != this || it->filteredOut_ == (hidden[i] != 0)) continue;
        it->filteredOut_ = hidden[i] != 0;
        any = true;
        if (it->filteredOut_ && it->selected_) {
            it->selected_ = false;
            changedSel = true;
        }
    }
    if (!any) return;
    // One pass over the selection: a search of it for each hidden row made a
    // million selected rows take a minute.
    if (changedSel)
        sel_.erase(std::remove_if(sel_.begin(), sel_.end(), [](GroupListItem *s) { return !s->selected_; }),
                   sel_.end());
    structureChanged();
    selectionDone(changedSel);
}

// For changes in which rows show or where. Callers that shift positions in full_ must also
// renumber the rows or set indexDirty_, which this does not do.
void GroupList::structureChanged() {
    visDirty_ = true;
    changed();
    kit::accessibleRowsChanged(this);
}

// Touches no scroll bar; it just leaves a mark and asks for a repaint, so that many edits in a row
// share one later update.
void GroupList::changed() {
    scrollDirty_ = true;
    invalidate();
}

void GroupList::kitItemChanged(GroupListItem *, bool structure) {
    ListLock lock(this);
    if (structure) visDirty_ = true;
    changed();
}

float GroupList::contentRight() const {
    Rect b = bounds();
    // The right edge is inclusive. With dataWidth_ 500 and b.right 299 the result is max(500, 300)
    // - 1 = 499, so rows reach across the scrolled width or the view, whichever is wider.
    return std::max(dataWidth_, b.right + 1) - 1;
}

void GroupList::refreshBeforePaint() {
    ListLock lock(this, refreshLockWait);
    // Rather than stall the GUI thread behind a busy lock holder, the refresh is posted to run
    // again, followed by a new paint to show its result.
    if (!lock.held()) {
        kit::post(
            this,
            [this] {
                refreshBeforePaint();
                if (PaintTarget()) PaintTarget()->update();
            },
            20);
        return;
    }
    updateScrollBars();
}

void GroupList::updateScrollBars() {
    // The ranges need the total height, which is the last entry of tops_.
    layout();
    QAbstractScrollArea *area = scrollArea();
    if (!area) return;
    int vh = area->viewport()->height(), vw = area->viewport()->width();
    QScrollBar *v = area->verticalScrollBar(), *h = area->horizontalScrollBar();
    int total = int(std::ceil(tops_.empty() ? 0 : tops_.back()));
    // The ranges must be set before applyScroll(), because Qt clamps setValue() to the current
    // range and a jump to a newly added row would stop at the old end. A total of 1000 in a
    // viewport of 300 gives 0 to 700.
    v->setRange(0, std::max(0, total - vh));
    v->setPageStep(std::max(1, vh));
    v->setSingleStep(int(rowFallback_));
    h->setRange(0, std::max(0, int(std::ceil(dataWidth_)) - vw));
    // A page step given to setHorizontalSteps() wins over the viewport width; it is set again here
    // because this runs after each change of size.
    h->setPageStep(hPage_ > 0 ? int(hPage_) : std::max(1, vw));
    scrollDirty_ = false;
    applyScroll();
}

void GroupList::applyScroll() {
    QAbstractScrollArea *area = scrollArea();
    QScrollBar *v = area->verticalScrollBar(), *h = area->horizontalScrollBar();
    if (scrollTarget_) {
        const GroupListItem *t = scrollTarget_;
        // The request counts once and is dropped even if the row is hidden by now.
        scrollTarget_ = nullptr;
        if (t->list_ == this && t->vis_ >= 0) {
            double top = tops_[size_t(t->vis_)], bottom = tops_[size_t(t->vis_) + 1] - 1;
            int vh = area->viewport()->height();
            // Scrolls as little as possible: a row above the view goes to its top edge, one below
            // to its bottom edge, and a row in view stays put. For a row from 20 to 39, a viewport
            // of 30 and value 0, 39 > 29, so the value becomes 39 - 30 + 1 = 10.
            if (top < v->value()) v->setValue(int(top));
            else if (bottom > v->value() + vh - 1) v->setValue(int(bottom - vh + 1));
        }
    }
    // Negative means that no position is wanted; scrollTo() and scrollToX() store nothing below 0.
    if (scrollYWanted_ >= 0) {
        v->setValue(int(scrollYWanted_));
        scrollYWanted_ = -1;
    }
    if (scrollXWanted_ >= 0) {
        h->setValue(int(scrollXWanted_));
        scrollXWanted_ = -1;
    }
}

void GroupList::kitViewportResized() {
    ListLock lock(this, refreshLockWait);
    if (lock.held()) updateScrollBars();
    else invalidate();
}

void GroupList::kitScrolled() {
    QAbstractScrollArea *area = scrollArea();
    float x = float(area->horizontalScrollBar()->value()), y = float(area->verticalScrollBar()->value());
    setOrigin(x, y);
    // Stored before the lock is tried, so scrollOffset() follows the scroll bars even when the
    // lock is not free in time. In that case just the scrollChanged() call is left out.
    scrollX_.store(x);
    scrollY_.store(y);
    ListLock lock(this, refreshLockWait);
    if (lock.held()) scrollChanged(x, y);
}

// ---------------------------------------------------------------- rows

int32_t GroupList::fullCount() const {
    ListLock lock(this);
    return int32_t(full_.size());
}

GroupListItem *GroupList::fullItemAt(int32_t index) const {
    ListLock lock(this);
    return index >= 0 && size_t(index) < full_.size() ? full_[size_t(index)] : nullptr;
}

std::vector<GroupListItem *> GroupList::fullItems() const {
    ListLock lock(this);
    // A copy of the vector, so the caller can walk it while the list changes; the rows themselves
    // are still the list's.
    return full_;
}

int32_t GroupList::fullIndexOf(const GroupListItem *item) const {
    ListLock lock(this);
    if (!item || item->list_ != this) return -1;
    // With fresh positions the answer is read from the row itself, without a search.
    if (indexDirty_) indexRefresh();
    return int32_t(item->index_);
}

int32_t GroupList::visibleCount() const {
    ListLock lock(this);
    layout();
    return int32_t(vis_.size());
}

GroupListItem *GroupList::visibleItemAt(int32_t index) const {
    ListLock lock(this);
    layout();
    return index >= 0 && size_t(index) < vis_.size() ? vis_[size_t(index)] : nullptr;
}

int32_t GroupList::visibleIndexOf(const GroupListItem *item) const {
    ListLock lock(this);
    if (!item || item->list_ != this) return -1;
    layout();
    // Also -1 for a row of this list that is filtered out or lies under a collapsed one.
    return int32_t(item->vis_);
}

// The caller holds the lock. Everything is checked before the first write, so a false return
// leaves the list as it was and the rows with the caller. An empty vector succeeds.
bool GroupList::insertAt(const std::vector<GroupListItem *> &items, size_t at) {
    if (at > full_.size()) return false;
    for (GroupListItem *it : items)
        if (!it || it->list_) return false;
    const Font &f = getFont();
    for (GroupListItem *it : items) {
        it->list_ = this;
        // The row is not in sel_, and a flag left over from elsewhere would make addSelection()
        // refuse it.
        it->selected_ = false;
        it->update(this, &f);
    }
    full_.insert(full_.begin() + std::ptrdiff_t(at), items.begin(), items.end());
    // Appending moves no other row, so numbering the new ones will do: two rows added to 1000 get
    // 1000 and 1001. Building a list row by row thus avoids a full renumbering each time.
    if (at + items.size() == full_.size() && !indexDirty_) {
        for (size_t i = at; i < full_.size(); ++i) full_[i]->index_ = int64_t(i);
    } else {
        indexDirty_ = true;
    }
    structureChanged();
    return true;
}

bool GroupList::addItem(GroupListItem *item) {
    ListLock lock(this);
    return insertAt({item}, full_.size());
}

bool GroupList::addItemAt(GroupListItem *item, int32_t index) {
    ListLock lock(this);
    return index >= 0 && insertAt({item}, size_t(index));
}

bool GroupList::addList(const std::vector<GroupListItem *> &items) {
    ListLock lock(this);
    return insertAt(items, full_.size());
}

bool GroupList::addListAt(const std::vector<GroupListItem *> &items, int32_t index) {
    ListLock lock(this);
    return index >= 0 && insertAt(items, size_t(index));
}

// The indexes are positions in the finished list and must rise strictly. A B C with X at 1 and Y
// at 3 becomes A X B Y C. Merging in one pass spares moving the tail of the vector for each row.
bool GroupList::addItemsAt(const std::vector<std::pair<size_t, GroupListItem *>> &at) {
    ListLock lock(this);
    if (at.empty()) return true;
    const size_t total = full_.size() + at.size();
    // Strictly rising indexes below the new total also ensure that enough old rows exist to fill
    // the gaps between the new ones, so the copies below stay within full_.
    for (size_t k = 0; k < at.size(); ++k)
        if (!at[k].second || at[k].second->list_ || at[k].first >= total || (k && at[k].first <= at[k - 1].first))
            return false;
    const Font &f = getFont();
    std::vector<GroupListItem *> out;
    out.reserve(total);
    size_t from = 0;
    const size_t first = at[0].first;
    out.insert(out.end(), full_.begin(), full_.begin() + std::ptrdiff_t(first));
    from = first;
    for (const auto &[index, it] : at) {
        // The old rows still missing before this position. In the example, Y at 3 finds A X in
        // out, so one old row, B, is copied first.
        size_t run = index - out.size();
        out.insert(out.end(), full_.begin() + std::ptrdiff_t(from), full_.begin() + std::ptrdiff_t(from + run));
        from += run;
        it->list_ = this;
        it->selected_ = false;
        it->update(this, &f);
        out.push_back(it);
    }
    out.insert(out.end(), full_.begin() + std::ptrdiff_t(from), full_.end());
    full_.swap(out);
    // Rows before the first insertion keep their numbers. If the numbering was stale already, it
    // is left for indexRefresh().
    if (!indexDirty_)
        for (size_t i = first; i < full_.size(); ++i) full_[i]->index_ = int64_t(i);
    structureChanged();
    return true;
}

// Returns the position after the last row under index, whether those rows show or not. With levels
// 0, 1, 2, 1, 0 it gives 4 for index 0 and 3 for index 1. The index must be valid.
size_t GroupList::subtreeEnd(size_t index) const {
    uint32_t level = full_[index]->level_;
    size_t j = index + 1;
    while (j < full_.size() && full_[j]->level_ > level) ++j;
    return j;
}

bool GroupList::addUnder(GroupListItem *item, GroupListItem *superitem) {
    ListLock lock(this);
    if (!item || !superitem || superitem->list_ != this) return false;
    if (indexDirty_) indexRefresh();
    item->level_ = superitem->level_ + 1;
    // Goes in after everything already under the superitem, which makes it the last child.
    return insertAt({item}, subtreeEnd(size_t(superitem->index_)));
}

// Clears what the list remembers about a row, so that a later mouse event or scroll does not use
// one that may be deleted by then. Taking it out of full_ and sel_ is the caller's part.
void GroupList::detach(GroupListItem *item) {
    if (item == anchor_) anchor_ = nullptr;
    if (item == scrollTarget_) scrollTarget_ = nullptr;
    if (item == pressItem_) pressItem_ = nullptr, tracking_ = false;
    if (item == selectOnRelease_) selectOnRelease_ = nullptr;
    item->list_ = nullptr;
    item->selected_ = false;
    item->index_ = item->vis_ = -1;
}

// Hands the row back to the caller, who then owns it. Rows beneath it stay in the list with their
// levels unchanged.
GroupListItem *GroupList::removeItem(GroupListItem *item) {
    ListLock lock(this);
    if (!item || item->list_ != this) return nullptr;
    if (indexDirty_) indexRefresh();
    size_t at = size_t(item->index_);
    bool wasSelected = item->selected_;
    if (wasSelected) sel_.erase(std::find(sel_.begin(), sel_.end(), item));
    full_.erase(full_.begin() + std::ptrdiff_t(at));
    detach(item);
    // When the last row went, the other positions still hold.
    if (at != full_.size()) indexDirty_ = true;
    structureChanged();
    if (wasSelected) selectionDone(true);
    return item;
}

std::vector<GroupListItem *> GroupList::removeItems(const std::vector<GroupListItem *> &items) {
    ListLock lock(this);
    std::vector<GroupListItem *> taken;
    taken.reserve(items.size());
    // Marked through the row's own index field, so the pass needs no set.
    for (GroupListItem *it : items)
        if (it && it->list_ == this && it->index_ != -2) {
            // The mark also makes a row named twice count once. It must last until both vectors
            // are filtered, which is why detach(), which resets index_, comes after them.
            it->index_ = -2;
            taken.push_back(it);
        }
    if (taken.empty()) return taken;
    bool selection = false;
    auto gone = [](const GroupListItem *it) { return it->index_ == -2; };
    for (GroupListItem *it : sel_) selection = selection || gone(it);
    if (selection) sel_.erase(std::remove_if(sel_.begin(), sel_.end(), gone), sel_.end());
    full_.erase(std::remove_if(full_.begin(), full_.end(), gone), full_.end());
    for (GroupListItem *it : taken) detach(it);
    indexDirty_ = true;
    structureChanged();
    if (selection) selectionDone(true);
    return taken;
}

GroupListItem *GroupList::removeItemAt(int32_t index) {
    ListLock lock(this);
    GroupListItem *it = fullItemAt(index);
    return it ? removeItem(it) : nullptr;
}

// Lets go of the rows without deleting them; the caller must hold the pointers or fetch them first
// with fullItems().
void GroupList::makeEmpty() {
    ListLock lock(this);
    for (GroupListItem *it : full_) detach(it);
    full_.clear();
    sel_.clear();
    indexDirty_ = false;
    structureChanged();
}

void GroupList::deleteAll() {
    ListLock lock(this);
    std::vector<GroupListItem *> rows;
    // Taken out first, so makeEmpty() clears the selection and refreshes the view without meeting
    // the rows.
    rows.swap(full_);
    makeEmpty();
    for (GroupListItem *it : rows) {
        // Clears list_, so the row's destructor does not call back into removeItem().
        detach(it);
        delete it;
    }
}

bool GroupList::moveItem(int32_t from, int32_t to) {
    ListLock lock(this);
    if (from < 0 || to < 0 || size_t(from) >= full_.size() || size_t(to) >= full_.size()) return false;
    if (from == to) return true;
    GroupListItem *it = full_[size_t(from)];
    full_.erase(full_.begin() + from);
    // The target is the position after the row was taken out. Moving 0 to 2 in A B C D gives B C A
    // D. Rows under the moved one do not travel with it.
    full_.insert(full_.begin() + to, it);
    indexDirty_ = true;
    structureChanged();
    return true;
}

// ---------------------------------------------------------------- outline

GroupListItem *GroupList::superitem(const GroupListItem *item) const {
    ListLock lock(this);
    if (!item || item->list_ != this || item->level_ == 0) return nullptr;
    if (indexDirty_) indexRefresh();
    // The parent is the nearest row above with a lower level, not necessarily one less: a row of
    // level 3 right after one of level 1 belongs to that row.
    for (int64_t i = item->index_ - 1; i >= 0; --i)
        if (full_[size_t(i)]->level_ < item->level_) return full_[size_t(i)];
    return nullptr;
}

// A null row stands for the whole list. Collapsed and filtered rows are included.
std::vector<GroupListItem *> GroupList::itemsUnder(const GroupListItem *under, bool oneLevelOnly) const {
    ListLock lock(this);
    std::vector<GroupListItem *> out;
    size_t begin = 0, end = full_.size();
    if (under) {
        if (under->list_ != this) return out;
        if (indexDirty_) indexRefresh();
        begin = size_t(under->index_) + 1;
        end = subtreeEnd(size_t(under->index_));
    }
    for (size_t i = begin; i < end;) {
        out.push_back(full_[i]);
        // Jumping over each subtree leaves the direct children: of levels 1, 2, 2, 1 the first and
        // the fourth are taken.
        i = oneLevelOnly ? subtreeEnd(i) : i + 1;
    }
    return out;
}

int32_t GroupList::countUnder(const GroupListItem *under, bool oneLevelOnly) const {
    ListLock lock(this);
    if (!oneLevelOnly) {
        if (!under) return int32_t(full_.size());
        if (under->list_ != this) return 0;
        if (indexDirty_) indexRefresh();
        return int32_t(subtreeEnd(size_t(under->index_)) - size_t(under->index_) - 1);
    }
    return int32_t(itemsUnder(under, true).size());
}

GroupListItem *GroupList::itemUnderAt(const GroupListItem *under, bool oneLevelOnly, int32_t index) const {
    ListLock lock(this);
    if (index < 0) return nullptr;
    if (!oneLevelOnly) {
        if (!under) return fullItemAt(index);
        int32_t base = fullIndexOf(under);
        if (base < 0 || index >= countUnder(under, false)) return nullptr;
        // Rows at all depths follow their parent without gaps, so the position can be computed:
        // index 0 is the row right after it.
        return full_[size_t(base + 1 + index)];
    }
    std::vector<GroupListItem *> v = itemsUnder(under, true);
    return size_t(index) < v.size() ? v[size_t(index)] : nullptr;
}

void GroupList::expand(GroupListItem *item) {
    ListLock lock(this);
    if (!item || item->list_ != this || item->expanded_) {
        if (item && !item->list_) item->expanded_ = true;
        return;
    }
    item->expanded_ = true;
    structureChanged();
}

void GroupList::collapse(GroupListItem *item) {
    ListLock lock(this);
    if (!item || item->list_ != this || !item->expanded_) {
        if (item && !item->list_) item->expanded_ = false;
        return;
    }
    item->expanded_ = false;
    structureChanged();
    // A flat list hides nothing on collapse, so its selection stays.
    if (sel_.empty() || !outline_) return;
    if (indexDirty_) indexRefresh();
    bool dropped = false;
    // Rows that are now hidden must not stay selected, or messages would name rows the user cannot
    // see. The collapsed row keeps its own state.
    for (size_t i = size_t(item->index_) + 1, end = subtreeEnd(size_t(item->index_)); i < end; ++i) {
        if (full_[i]->selected_) {
            full_[i]->selected_ = false;
            dropped = true;
        }
    }
    if (dropped) {
        sel_.erase(std::remove_if(sel_.begin(), sel_.end(), [](GroupListItem *s) { return !s->selected_; }),
                   sel_.end());
        selectionDone(true);
    }
}

namespace {
// A row and the rows under it, with end one past the last, moved as a unit by the sort.
struct Block {
    size_t begin, end;
};

// Cuts the range into blocks, orders them by their first rows and appends them to out. The levels
// 0, 1, 1, 0 give the blocks 0 to 3 and 3 to 4. out must not be src, which is read throughout.
void sortInto(const std::vector<GroupListItem *> &src, size_t begin, size_t end, bool recurse,
              GroupList::Compare compare, std::vector<GroupListItem *> &out) {
    std::vector<Block> blocks;
    for (size_t i = begin; i < end;) {
        size_t j = i + 1;
        while (j < end && src[j]->outlineLevel() > src[i]->outlineLevel()) ++j;
        blocks.push_back({i, j});
        i = j;
    }
    // A stable sort, so rows that compare equal keep their order and sorting by one key and then
    // another works.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [&](const Block &a, const Block &b) { return compare(src[a.begin], src[b.begin]) < 0; });
    for (const Block &b : blocks) {
        out.push_back(src[b.begin]);
        // A block of two has a single row beneath its head and needs no sorting.
        if (recurse && b.end - b.begin > 2) sortInto(src, b.begin + 1, b.end, true, compare, out);
        else out.insert(out.end(), src.begin() + std::ptrdiff_t(b.begin + 1), src.begin() + std::ptrdiff_t(b.end));
    }
}
} // namespace

void GroupList::sortUnder(GroupListItem *under, bool oneLevelOnly, Compare compare) {
    ListLock lock(this);
    if (!compare) return;
    size_t begin = 0, end = full_.size();
    if (under) {
        if (under->list_ != this) return;
        if (indexDirty_) indexRefresh();
        begin = size_t(under->index_) + 1;
        end = subtreeEnd(size_t(under->index_));
    }
    if (end - begin < 2) return;
    std::vector<GroupListItem *> out;
    out.reserve(end - begin);
    sortInto(full_, begin, end, !oneLevelOnly, compare, out);
    // The sort only reorders the range, so out has exactly its length and rows outside it keep
    // their places.
    std::copy(out.begin(), out.end(), full_.begin() + std::ptrdiff_t(begin));
    indexDirty_ = true;
    structureChanged();
}

// ---------------------------------------------------------------- selection

void GroupList::setListType(SelectionType type) {
    ListLock lock(this);
    type_ = type;
    // Narrows to the row selected earliest, which need not be the topmost.
    if (type == SINGLE_SELECTION && sel_.size() > 1) selectionDone(selectOnly(sel_.front()));
}

// This, dropSelection() and selectOnly() keep the flag and sel_ in step and report whether
// anything changed, so that a caller can make many changes and announce them once through
// selectionDone().
bool GroupList::addSelection(GroupListItem *item) {
    if (item->selected_) return false;
    item->selected_ = true;
    sel_.push_back(item);
    return true;
}

bool GroupList::dropSelection(GroupListItem *item) {
    if (!item->selected_) return false;
    item->selected_ = false;
    sel_.erase(std::find(sel_.begin(), sel_.end(), item));
    return true;
}

// A null item empties the selection. The result is false if the item was already the sole selected
// row, so selecting it again sends no message.
bool GroupList::selectOnly(GroupListItem *item) {
    bool changedSel = false;
    for (GroupListItem *s : sel_) {
        if (s != item) {
            s->selected_ = false;
            changedSel = true;
        }
    }
    sel_.clear();
    if (item) {
        if (!item->selected_) changedSel = true;
        item->selected_ = true;
        sel_.push_back(item);
    }
    return changedSel;
}

// Call it when flags and sel_ agree, since the hook, the accessibility code and the message may
// all read them. Without a target the message goes to the window.
void GroupList::selectionDone(bool changedSel) {
    if (!changedSel) return;
    invalidate();
    selectionChanged();
    kit::accessibleSelectionChanged(this);
    if (hasSelectionMsg_) {
        Looper *t = target_ ? target_ : static_cast<Looper *>(window());
        if (t) t->postMessage(withIndexes(selectionMsg_));
    }
}

// Opens the collapsed rows above this one, which would otherwise hide it although selected. It
// does not lift a filter.
void GroupList::reveal(GroupListItem *item) {
    if (!outline_) return;
    for (GroupListItem *p = superitem(item); p; p = superitem(p)) {
        if (!p->expanded_) {
            p->expanded_ = true;
            visDirty_ = true;
        }
    }
    if (visDirty_) structureChanged();
}

bool GroupList::select(GroupListItem *item, bool extend) {
    ListLock lock(this);
    if (!item || item->list_ != this) return false;
    reveal(item);
    bool changedSel = (type_ == SINGLE_SELECTION || !extend) ? selectOnly(item) : addSelection(item);
    // A later Shift click spans from this row.
    anchor_ = item;
    selectionDone(changedSel);
    return true;
}

bool GroupList::selectVisible(int32_t visibleIndex, bool extend) {
    ListLock lock(this);
    GroupListItem *it = visibleItemAt(visibleIndex);
    return it && select(it, extend);
}

void GroupList::deselect(GroupListItem *item) {
    ListLock lock(this);
    if (!item || item->list_ != this) return;
    selectionDone(dropSelection(item));
}

void GroupList::deselectAll() {
    ListLock lock(this);
    selectionDone(selectOnly(nullptr));
}

void GroupList::selectAll() {
    ListLock lock(this);
    if (type_ == SINGLE_SELECTION) return;
    layout();
    bool changedSel = false;
    // Takes visible rows only, leaving out those filtered or under a collapsed row.
    for (GroupListItem *it : vis_) changedSel |= addSelection(it);
    selectionDone(changedSel);
}

int32_t GroupList::countSelected() const {
    ListLock lock(this);
    return int32_t(sel_.size());
}

GroupListItem *GroupList::selectedItem(int32_t n) const {
    ListLock lock(this);
    // Counts in order of selection, not from top to bottom.
    return n >= 0 && size_t(n) < sel_.size() ? sel_[size_t(n)] : nullptr;
}

int32_t GroupList::selectedIndex(int32_t n) const {
    ListLock lock(this);
    GroupListItem *it = selectedItem(n);
    return it ? fullIndexOf(it) : -1;
}

std::vector<GroupListItem *> GroupList::selection() const {
    ListLock lock(this);
    return sel_;
}

void GroupList::selectRange(GroupListItem *from, GroupListItem *to, bool extend) {
    layout();
    // Without a usable starting row the range shrinks to the target. The target itself must be
    // visible, since its vis_ indexes the vector.
    int64_t a = from && from->list_ == this && from->vis_ >= 0 ? from->vis_ : to->vis_;
    int64_t b = to->vis_;
    bool changedSel = extend ? false : selectOnly(nullptr);
    // Walks from the anchor to the target, so a fresh range ends with the target in sel_.back(),
    // where keyDown() continues. From 5 to 2 it adds 5, 4, 3, 2.
    int64_t step = a <= b ? 1 : -1;
    for (int64_t i = a;; i += step) {
        changedSel |= addSelection(vis_[size_t(i)]);
        if (i == b) break;
    }
    selectionDone(changedSel);
}

// ---------------------------------------------------------------- messages

void GroupList::setInvocationMessage(const Message &m) {
    ListLock lock(this);
    invocation_ = m;
    hasInvocation_ = true;
}

void GroupList::setSelectionMessage(const Message &m) {
    ListLock lock(this);
    selectionMsg_ = m;
    hasSelectionMsg_ = true;
}

void GroupList::setTarget(Looper *target) {
    ListLock lock(this);
    target_ = target;
}

Message GroupList::withIndexes(const Message &m) const {
    // Works on a copy, so the stored message does not gather indexes from one sending to the next.
    // The indexes are positions in the full list, in order of selection.
    Message out = m;
    for (GroupListItem *s : sel_) out.addInt("index", fullIndexOf(s));
    out.addPointer("source", const_cast<GroupList *>(this));
    out.addInt("when", Clock::tickCount());
    return out;
}

bool GroupList::invoke() {
    ListLock lock(this);
    // False too when there is neither a target nor a window. An empty selection does not stop the
    // message; it then has no index added.
    if (!hasInvocation_) return false;
    Looper *t = target_ ? target_ : static_cast<Looper *>(window());
    return t && t->postMessage(withIndexes(invocation_));
}

// ---------------------------------------------------------------- scrolling

void GroupList::scrollToSelection() {
    ListLock lock(this);
    if (!sel_.empty()) scrollToItem(sel_.front());
}

void GroupList::scrollToItem(const GroupListItem *item) {
    ListLock lock(this);
    if (!item || item->list_ != this) return;
    // Only noted here, because the row's place may not be computed yet. detach() drops the note if
    // the row leaves first.
    scrollTarget_ = item;
    changed();
}

float GroupList::scrollOffset() const {
    ListLock lock(this);
    // A position asked for but not yet applied counts already, so reading right after scrollTo()
    // gives the new value, before the range limits it.
    return scrollYWanted_ >= 0 ? scrollYWanted_ : scrollY_.load();
}

float GroupList::scrollOffsetX() const {
    ListLock lock(this);
    return scrollXWanted_ >= 0 ? scrollXWanted_ : scrollX_.load();
}

void GroupList::scrollTo(float y) {
    ListLock lock(this);
    // Kept at 0 or above because a negative value would read as no request.
    scrollYWanted_ = std::max(0.0f, y);
    scrollTarget_ = nullptr;
    changed();
}

void GroupList::scrollToX(float x) {
    ListLock lock(this);
    scrollXWanted_ = std::max(0.0f, x);
    changed();
}

void GroupList::setDataWidth(float width) {
    ListLock lock(this);
    if (dataWidth_ == width) return;
    dataWidth_ = width;
    changed();
}

void GroupList::setHorizontalSteps(float small, float big) {
    // Works on Qt's scroll bar directly, so it belongs on the GUI thread. A big step of 0 makes
    // later updates use the viewport width.
    QAbstractScrollArea *area = scrollArea();
    area->horizontalScrollBar()->setSingleStep(int(small));
    hPage_ = big;
    area->horizontalScrollBar()->setPageStep(int(big));
}

void GroupList::setScrollBars(bool horizontal, bool vertical) {
    QAbstractScrollArea *area = scrollArea();
    area->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

Rect GroupList::itemFrame(const GroupListItem *item) const {
    ListLock lock(this);
    if (!item || item->list_ != this) return Rect();
    layout();
    if (item->vis_ < 0) return Rect();
    size_t i = size_t(item->vis_);
    // The frame starts right of the latch. With a latch width of 16 and an indent of 12, level 2
    // gives 16 + 24 = 40, and the latch takes 24 to 39.
    float left = outline_ ? latch_ + float(item->level_) * indent_ : 0;
    return Rect(left, float(tops_[i]), contentRight(), float(tops_[i + 1] - 1));
}

GroupListItem *GroupList::itemAt(Point where) const {
    ListLock lock(this);
    layout();
    if (vis_.empty() || where.y < 0 || where.y >= tops_.back()) return nullptr;
    // Finds the first top beyond the point and steps back one. With tops 0, 20, 40, 60 and y 25
    // that is 40 at index 2, so row 1. Points outside the total height were refused above, and x
    // plays no part.
    auto it = std::upper_bound(tops_.begin(), tops_.end(), double(where.y));
    size_t i = size_t(it - tops_.begin()) - 1;
    return i < vis_.size() ? vis_[i] : nullptr;
}

void GroupList::invalidateItem(const GroupListItem *) { invalidate(); }

void GroupList::setIndent(float perLevel, float latchWidth) {
    ListLock lock(this);
    indent_ = perLevel;
    latch_ = latchWidth;
    changed();
}

// ---------------------------------------------------------------- drawing

void GroupList::drawLatch(GroupListItem *item, Rect r) {
    QPainter *p = Painter();
    if (!p) return;
    float cx = std::floor((r.left + r.right + 1) / 2), cy = std::floor((r.top + r.bottom + 1) / 2);
    QPainterPath path;
    if (item->isExpanded()) {
        path.moveTo(cx - 4, cy - 2);
        path.lineTo(cx + 4, cy - 2);
        path.lineTo(cx, cy + 2.5);
    } else {
        path.moveTo(cx - 2, cy - 4);
        path.lineTo(cx + 2.5, cy);
        path.lineTo(cx - 2, cy + 4);
    }
    path.closeSubpath();
    // Saved so that antialiasing does not carry over to the rows' own drawing.
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    p->fillPath(path, QColor(96, 96, 96));
    p->restore();
}

void GroupList::draw(Rect update) {
    layout();
    if (vis_.empty()) return;
    // Leaves the final total out of the search, so that i is at most the last row, and starts with
    // the row that reaches into the update area even if its top lies above it.
    auto first = std::upper_bound(tops_.begin(), tops_.end() - 1, double(update.top));
    size_t i = first == tops_.begin() ? 0 : size_t(first - tops_.begin()) - 1;
    RgbColor high = highColor(), low = lowColor();
    Font font = getFont();
    float right = contentRight();
    for (; i < vis_.size() && tops_[i] <= update.bottom; ++i) {
        GroupListItem *it = vis_[i];
        float top = float(tops_[i]), bottom = float(tops_[i + 1] - 1);
        float left = outline_ ? latch_ + float(it->level_) * indent_ : 0;
        if (outline_ && it->hasSubitems()) drawLatch(it, Rect(left - latch_, top, left - 1, bottom));
        it->drawItem(this, Rect(left, top, right, bottom), true);
        // A row may leave other colours or another font behind; the next one must start from the
        // view's own.
        setHighColor(high);
        setLowColor(low);
        if (getFont().size() != font.size() || getFont().getFace() != font.getFace()) setFont(font);
    }
}

// ---------------------------------------------------------------- input

bool GroupList::initiateDrag(Point, int32_t, bool) { return false; }

void GroupList::mouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks) {
    GroupListItem *item = itemAt(where);
    tracking_ = false;
    selectOnRelease_ = nullptr;
    if (!item) return;
    Rect frame = itemFrame(item);
    // A click on the latch just opens or closes the row. One further left, in the indentation, is
    // treated as a click on the row.
    if (outline_ && item->hasSubitems() && where.x >= frame.left - latch_ && where.x < frame.left) {
        if (item->expanded_) collapse(item);
        else expand(item);
        return;
    }
    if (clicks >= 2 && (buttons & BUTTON_PRIMARY)) {
        // A double click on a selected row keeps the whole selection, so the invocation covers all
        // of it.
        if (!item->selected_) select(item);
        invoke();
        return;
    }
    tracking_ = true;
    pressItem_ = item;
    pressPoint_ = where;
    // Noted before the selection changes below, because initiateDrag() is told the state from
    // before the press.
    pressWasSelected_ = item->selected_;
    if (buttons & BUTTON_SECONDARY) {
        // Pressing the secondary button on a selected row keeps the others selected, so they can
        // be acted on together.
        if (!item->selected_) select(item);
        return;
    }
    if (type_ == MULTIPLE_SELECTION && (modifiers & MOD_SHIFT)) {
        // The anchor is not moved, so another Shift click spans anew from the same row. Control
        // adds the range to the selection instead of replacing it.
        selectRange(anchor_, item, (modifiers & MOD_CONTROL) != 0);
    } else if (type_ == MULTIPLE_SELECTION && (modifiers & MOD_CONTROL)) {
        anchor_ = item;
        selectionDone(item->selected_ ? dropSelection(item) : addSelection(item));
    } else if (item->selected_ && sel_.size() > 1) {
        // Several rows selected: keep them for a drag; a plain click selects
        // this one alone on release.
        selectOnRelease_ = item;
        anchor_ = item;
    } else {
        select(item);
    }
}

void GroupList::mouseUp(Point, uint32_t, uint32_t) {
    // Reached with a row when no drag began in between; mouseMoved() clears it once a drag starts.
    if (selectOnRelease_) select(selectOnRelease_);
    selectOnRelease_ = nullptr;
    tracking_ = false;
    pressItem_ = nullptr;
}

void GroupList::mouseMoved(Point where, uint32_t, const Message *drag) {
    if (!tracking_ || drag || !pressItem_ || !(buttons() & (BUTTON_PRIMARY | BUTTON_SECONDARY))) return;
    // Small movements still count as a click: 3 across and 1 down make 4 and are ignored, 3 and 2
    // make 5 and may start a drag.
    if (std::fabs(where.x - pressPoint_.x) + std::fabs(where.y - pressPoint_.y) < 5) return;
    int32_t index = fullIndexOf(pressItem_);
    // After a refusal the press stays tracked, so the next movement asks again.
    if (initiateDrag(pressPoint_, index, pressWasSelected_)) {
        tracking_ = false;
        selectOnRelease_ = nullptr;
        pressItem_ = nullptr;
    }
}

void GroupList::moveTo(GroupListItem *item, uint32_t modifiers) {
    if (!item) return;
    if (type_ == MULTIPLE_SELECTION && (modifiers & MOD_SHIFT)) {
        bool changedSel = addSelection(item);
        // The row moved to counts as the latest selected one.
        if (!changedSel && sel_.back() != item) {
            // keyDown() steps from sel_.back(), so without this Shift with an arrow would get
            // stuck on rows already selected. With 3, 4, 5 selected, going up from 5 makes the
            // order 3, 5, 4, and the next step reaches 3.
            sel_.erase(std::find(sel_.begin(), sel_.end(), item));
            sel_.push_back(item);
        }
        selectionDone(changedSel);
    } else {
        select(item);
    }
    scrollToItem(item);
}

bool GroupList::keyDown(const char *bytes, int32_t count, uint32_t modifiers) {
    // A character of several bytes is not a key handled here.
    if (count != 1) return false;
    layout();
    GroupListItem *cur = sel_.empty() ? nullptr : sel_.back();
    // -1 also when the current row is hidden, in which case the arrows start from an end of the
    // list.
    int64_t at = cur ? cur->vis_ : -1;
    int64_t n = int64_t(vis_.size());
    // One row less than fits, so a row of context remains: height 200 with rows of 19 gives 10 - 1
    // = 9. At least 1, so a tiny view still moves.
    int64_t page = std::max<int64_t>(1, int64_t(bounds().height() / rowFallback_) - 1);
    auto go = [&](int64_t i) {
        // An empty list must stop here, as clamp needs an upper bound not below the lower one. The
        // clamp makes movement stop at the ends instead of wrapping.
        if (n == 0) return;
        i = std::clamp<int64_t>(i, 0, n - 1);
        moveTo(vis_[size_t(i)], modifiers);
    };
    switch (bytes[0]) {
    case KEY_UP_ARROW: go(at < 0 ? n - 1 : at - 1); return true;
    case KEY_DOWN_ARROW: go(at < 0 ? 0 : at + 1); return true;
    case KEY_HOME: go(0); return true;
    case KEY_END: go(n - 1); return true;
    case KEY_PAGE_UP: go(at < 0 ? 0 : at - page); return true;
    case KEY_PAGE_DOWN: go(at < 0 ? 0 : at + page); return true;
    case KEY_LEFT_ARROW:
        if (!outline_ || !cur) return false;
        // An open row closes first; a closed one or one without subitems passes the selection to
        // its parent, without extending it.
        if (cur->expanded_ && cur->hasSubitems()) collapse(cur);
        else if (GroupListItem *up = superitem(cur)) moveTo(up, 0);
        return true;
    case KEY_RIGHT_ARROW:
        if (!outline_ || !cur) return false;
        if (!cur->expanded_ && cur->hasSubitems()) expand(cur);
        return true;
    case KEY_ENTER: invoke(); return true;
    case 'a':
        if ((modifiers & MOD_CONTROL) && type_ == MULTIPLE_SELECTION) {
            selectAll();
            return true;
        }
        return false;
    default: return false;
    }
}
