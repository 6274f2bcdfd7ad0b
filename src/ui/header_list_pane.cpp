/*
 * Keeps the message list of the node picked in the storage pane, and turns commands on its rows
 * into requests to the maintenance thread and the transfer queue. The GUI thread leaves flags and
 * one pending command; the worker takes them in daemon() and then drains the folder reader, whose
 * items become rows, wait in a batch and are flushed into the outline. A reading goes from
 * nodeTake() to readStart(), through the batches, and ends in readStop(), which threads, sorts and
 * filters. Both threads use the rows, so the outline is changed under the window lock, while slow
 * work on a copied list of rows runs outside it.
 */
#include "ui/header_list_pane.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>

#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "base/alert.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/translate.h"
#include "message/attachment_decoder.h"
#include "message/message_format.h"
#include "message/mime_sections.h"
#include "message/nzb_file.h"
#include "net/transfer_queue.h"
#include "settings/schema.h"
#include "storage/header_filter.h"
#include "storage/kill_marks.h"
#include "storage/killfile.h"
#include "storage/maintenance_thread.h"
#include "storage/message_content.h"
#include "storage/posting_nzb.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/decode_window.h"
#include "ui/icons.h"
#include "ui/killfile_window.h"
#include "ui/kit/gui_queue.h"
#include "ui/kit/tr.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/storage_pane.h"
#include "ui/translation.h"

// Returns a reference to the pointer itself, so the pane's constructor and destructor can assign
// through it. It is null before the pane is made and after it is gone; the two drawing hooks below
// test for that.
HeaderListPane *&HeaderListPane::current() {
    static HeaderListPane *open = nullptr;
    return open;
}

namespace {

// The drag of a column heading along the column bar.
constexpr uint32_t columnDrag = fourcc("hcdg");

// Rows that trickle in (a download adding to the shown newsgroup) are put in
// the list at most this long after the last one came: the list follows within
// a quarter second, without taking the window lock for every row.
constexpr int64_t trickleFlush = 250000;
// A context menu opens when the secondary button has been held this long, or
// at its release before that.
constexpr int64_t menuHold = 333333;
// After "mark all unread" hides nothing any more, the node is read again once
// the maintenance thread has had a second to change the files.
constexpr int64_t rereadAfterMarkAll = 1000000;
// The folder reader is asked to stop before all of its folder's files go; this
// gives it time to notice and let go of the file it reads.
constexpr int64_t readerStopGrace = 2500;

// checkNode() shows this one when node_ is negative or the storage tree cannot read the node, and
// the next one when the node exists but holds no messages. checkCurrent() shows the third.
const char *const alertNoNode =
    VM_TR_NOOP("Alert", "No storage location is currently selected.  To select one, click on one of the "
                        "folder, server, or newsgroup icons.");
const char *const alertNoMessages =
    VM_TR_NOOP("Alert", "The currently selected storage location cannot contain messages.  Click on a "
                        "folder or newsgroup.");
const char *const alertNoCurrent =
    VM_TR_NOOP("Alert", "No messages are currently selected.  To select a message, click on its icon.");
const char *const alertHasBodyOne = VM_TR_NOOP("Alert", "The selected message has already been downloaded.");
const char *const alertHasBodyAll = VM_TR_NOOP("Alert", "All of the selected messages have already been downloaded.");

// Every selected message already has its body: say so (once for one message,
// once for several) and do nothing more.
bool allHaveBodies(const std::vector<HeaderRow *> &rows) {
    // Adds 1 for a row with its body and 0 for one without. A selection of three rows with two
    // bodies gives false, and the callers then skip those two rows themselves; an empty selection
    // gives false too, and the callers go on with nothing to do.
    size_t bodies = 0;
    for (HeaderRow *r : rows) bodies += typeHasBody(r->data.type);
    if (rows.size() == 1 && bodies == 1) {
        Alert::display(alertHasBodyOne);
        return true;
    }
    if (rows.size() > 1 && bodies == rows.size()) {
        Alert::display(alertHasBodyAll);
        return true;
    }
    return false;
}

// Shared by the drawing, the drag outline and layout(): the list starts this far below the bar's
// top edge, so a change here moves the list as well.
constexpr float barHeight = 18;

// HeaderRow's drawing calls over a view while it draws.
class ViewSurface : public HeaderRow::Surface {
public:
    // Made anew for one drawItem() call and does not own the view. The dim and marked states start
    // out false for that reason: one row's look cannot carry over to the next row drawn.
    explicit ViewSurface(View *v) : v_(v) {}
    // Sets just the low colour, which fill() paints with, so a row has to choose its colours
    // before it fills. Any place other than the highlight gives the plain background.
    void colors(int place) override {
        v_->setLowColor(ColorBank::instance().get(place == HeaderRow::colorHighlight ? ColorBank::HEADERS_HIGHLIGHT
                                                                                     : ColorBank::HEADERS_BACKGROUND));
    }
    void fill(HeaderRow::Frame a) override { v_->fillRect(Rect(a.left, a.top, a.right, a.bottom), View::LOW); }
    void bold(bool b) override { v_->setFace(b ? Font::BOLD : Font::REGULAR); }
    void icon(MessageFile::ICON icon, float x, float y) override { v_->drawImage(Icons::message(icon), Point(x, y)); }
    std::string truncate(std::string_view text, float width) override {
        return v_->getFont().truncateString(text, width);
    }
    float width(std::string_view text) override { return v_->stringWidth(text); }
    // Picks the pen colour anew at each call from the two states: plain text, halfway to the
    // background when dimmed, the highlight colour when marked. Dimmed wins when both are set, so
    // a watched row that the filter does not match still looks like no match.
    void text(std::string_view text, float x, float baseline) override {
        RgbColor c = ColorBank::instance().text(ColorBank::HEADERS_BACKGROUND);
        if (dim_) {
            // Halfway to the background: still legible, plainly not a match.
            RgbColor b = ColorBank::instance().get(ColorBank::HEADERS_BACKGROUND);
            // The sums are made as int and halved before the cast, so bright colours do not wrap:
            // 200 and 180 add up to 380 and give 190.
            c = makeColor(uint8_t((c.red + b.red) / 2), uint8_t((c.green + b.green) / 2),
                          uint8_t((c.blue + b.blue) / 2));
        }
        // Watched and high-scored rows in the view highlight colour.
        if (marked_ && !dim_) c = ColorBank::instance().get(ColorBank::VIEW_HIGHLIGHT);
        v_->setHighColor(c);
        v_->drawString(text, Point(x, baseline));
    }
    void dim(bool on) override { dim_ = on; }
    void marked(bool on) override { marked_ = on; }

private:
    View *v_;
    bool dim_ = false, marked_ = false;
};

// The hook through which a HeaderRow learns the folder it stands in, set by the pane's
// constructor. It gives an empty string when there is no pane, no current node, or a node that
// holds no messages. The call to path() also refreshes the pane's storageType_.
std::string folderPath() {
    char path[DiskFile::pathMax + 1];
    return HeaderListPane::current() && HeaderListPane::current()->path(path, sizeof path) ? path : "";
}

// The hook a HeaderRow uses to have itself drawn again. A row without a view, such as one still
// waiting in the batch or folded under another part, has nothing on the screen and is passed over.
void rowInvalidate(HeaderRow *row) {
    if (HeaderListPane::current() && row && row->view)
        HeaderListPane::current()->list()->invalidateItem(static_cast<HeaderListRow *>(row->view));
}

// True for a row that has a file name. The requests to the maintenance thread name files, so the
// row commands leave out rows for which this is false.
bool isPosted(const HeaderRow *row) { return row && row->data.filename && row->data.filename[0]; }

// 1234567 as "1,234,567".
std::string grouped(unsigned long n) {
    // A comma goes before a digit when the number of digits from there to the end is a multiple of
    // three. For 1234567 that holds at index 1 (six left) and index 4 (three left). Index 0 is
    // skipped, so 123456 does not start with a comma.
    std::string d = std::to_string(n), out;
    for (size_t i = 0; i < d.size(); ++i) {
        if (i && (d.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(d[i]);
    }
    return out;
}

// The height in pixels that layout() gives the filter box above the column bar.
constexpr int filterHeight = 24;

// The filter box: Escape empties it, the down arrow goes on to the list.
class FilterBox : public QLineEdit {
public:
    explicit FilterBox(HeaderListPane *pane) : pane_(pane) {
        setPlaceholderText(vmTr("HeaderList", "Filter by subject or author"));
        setClearButtonEnabled(true);
    }

protected:
    // Escape works in two steps: with text in the box it empties it and the focus stays, with an
    // empty box it moves to the list. The clearing sends textChanged like typing does, so the
    // pane's filter follows without a further call here.
    void keyPressEvent(QKeyEvent *e) override {
        if (e->key() == Qt::Key_Escape && !text().isEmpty()) {
            clear();
            return;
        }
        if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Down || e->key() == Qt::Key_Return ||
            e->key() == Qt::Key_Enter) {
            pane_->paneFocus();
            return;
        }
        QLineEdit::keyPressEvent(e);
    }

private:
    HeaderListPane *pane_;
};

} // namespace

namespace {
// Asked of the style at each call, so the width follows a change of style. colFit() and
// colUpdate() both take it off the list's width before they stretch the columns.
int scrollBarExtent() { return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent); }
} // namespace

// ================================================================ HeaderListRow

HeaderListRow::HeaderListRow(HeaderRow *it) : GroupListItem(it->outlineLevel, it->expanded), item(it) {
    // Links the two objects of a row both ways. From here on the list row owns the HeaderRow and
    // deletes it in its destructor, so the HeaderRow must come from new and must not be deleted
    // separately while it is linked.
    it->view = this;
}

// Leaves the node map first, under the key it was entered with; rows is null when rowsForget() has
// already emptied the map. The HeaderRow goes with the row unless the caller cut the link by
// setting item to null, as contextDrop() does to keep it.
HeaderListRow::~HeaderListRow() {
    if (rows) rows->remove(rowNode, this);
    if (item && item->view == this) item->view = nullptr;
    delete item;
}

void HeaderListRow::drawItem(View *owner, Rect frame, bool complete) {
    ViewSurface s(owner);
    s.colors(HeaderRow::colorBackground);
    // The selection shows while another window has the focus too (a reply
    // being written, a dialog): the user still sees which message it is about.
    item->drawItem(&s, {frame.left, frame.top, frame.right, frame.bottom}, complete, isSelected());
    // The item may have left the view's face bold through the surface; what is drawn next with
    // this view starts from the regular face again.
    owner->setFace(Font::REGULAR);
}

// The base class measures first, and the item's own size can then only raise the result. The width
// is at least that of all columns together, so a row reaches as far right as the column bar does.
void HeaderListRow::update(View *owner, const Font *font) {
    GroupListItem::update(owner, font);
    item->updateSize();
    setHeight(std::max(height(), item->height));
    setWidth(std::max(HeaderColumnBar::width(), item->width));
}

// ================================================================ HeaderColumnBar

HeaderColumnBar::HeaderColumnBar(HeaderListPane *owner) : owner_(owner) {
    setViewColor(ColorBank::instance().get(ColorBank::WINDOW_BACKGROUND));
    setFont(Font::Plain(11));
}

float HeaderColumnBar::width() { return HeaderColumns::colWidth(); }

// Column positions are kept in the list's coordinates, so the horizontal scroll offset is taken
// off each one to stand above its column. colShow ends with a null pointer, which stops the loop.
void HeaderColumnBar::draw(Rect) {
    Rect b = bounds();
    // The pane makes the bar before the list, so there may be no list yet; the offset then counts
    // as 0.
    float dx = owner_->list() ? owner_->list()->scrollOffsetX() : 0;
    RgbColor back = ColorBank::instance().get(ColorBank::WINDOW_BACKGROUND);
    setLowColor(back);
    fillRect(b, LOW);
    drawBevel(Rect(-dx, 0, 10 - dx, barHeight - 1), true);
    float ascent, descent, leading;
    getFontHeight(&ascent, &descent, &leading);
    float baseline = barHeight - 1 - 4;
    for (HeaderColumns::ColumnInfo *const *c = HeaderColumns::colShow; *c; ++c) {
        float left = float((*c)->position) - dx, right = left + float((*c)->width) - 1;
        drawBevel(Rect(left, 0, right, barHeight - 1), true);
        // A sort key leaves room at the right for its direction's arrow.
        float arrow = (*c)->sort ? 12 : 0;
        // The title gets the column's width less 8 pixels of margin and, for a sort key, 12 for
        // the arrow. A column 100 wide leaves 80 pixels when sorted by and 92 when not.
        std::string t = getFont().truncateString(columnLabel((*c)->label), float((*c)->width) - 8 - arrow);
        setHighColor(ColorBank::instance().text(ColorBank::WINDOW_BACKGROUND));
        drawString(t, Point(left + 5, baseline));
        // A sort of 0 means the column is no sort key, 1 is the primary key and higher numbers are
        // later keys. The primary key's title gets a solid underline, the others a dotted one.
        if ((*c)->sort) {
            float w = stringWidth(t);
            Point a(left + 4, baseline + 1), z(left + 5 + w, baseline + 1);
            if ((*c)->sort == 1) strokeLine(a, z);
            else strokeDottedLine(a, z);
            // Pointing up for A to Z and oldest first, down for the reverse;
            // the primary key's in full black, later keys' in grey.
            if ((*c)->sort != 1) setHighColor(makeColor(120, 120, 120));
            // The arrow is four stacked lines centred on cx. Forward, the half widths are 0, 1, 2
            // and 3, which gives a point at the top; backward they run from 3 to 0. With a bar 18
            // high, top is floor(13 / 2) = 6.
            float cx = right - 8, top = std::floor((barHeight - 5) / 2);
            for (int r = 0; r < 4; ++r) {
                float half = (*c)->sortForward ? float(r) : float(3 - r);
                strokeLine(Point(cx - half, top + float(r)), Point(cx + half, top + float(r)));
            }
        }
    }
    // What is left of the bar to the right of the last column gets its own bevel, unless fewer
    // than 4 pixels remain.
    float end = HeaderColumns::colWidth() - dx;
    if (b.right - end >= 4) drawBevel(Rect(end, 0, b.right, barHeight - 1), true);
}

// Decides which gesture has begun and nothing more. A press on a column's edge starts a resize; a
// press on a title stays open between a click and a drag, which mouseMoved() and mouseUp() settle
// through clickPending_.
void HeaderColumnBar::mouseDown(Point where, uint32_t buttons, uint32_t, int) {
    if (!(buttons & BUTTON_PRIMARY)) return;
    float x = where.x + (owner_->list() ? owner_->list()->scrollOffsetX() : 0);
    HeaderColumns::ColumnInfo *col = nullptr;
    switch (HeaderColumns::colHit(x, &col)) {
    case HeaderColumns::hitHandle:
        resizing_ = col;
        setViewCursor(CURSOR_RESIZE_HORIZONTAL);
        break;
    case HeaderColumns::hitTitle:
        pressed_ = col;
        clickPending_ = true;
        break;
    default: break;
    }
}

// Ends whichever gesture mouseDown() began. Both remembered columns are null afterwards, so a
// later move without a new press does nothing.
void HeaderColumnBar::mouseUp(Point where, uint32_t, uint32_t modifiers) {
    float x = where.x + (owner_->list() ? owner_->list()->scrollOffsetX() : 0);
    if (resizing_) {
        // The widths changed with each move already; the settings are written once, here at the
        // end of the resize.
        resizing_ = nullptr;
        setViewCursor(CURSOR_ARROW);
        HeaderColumns::colToSettings();
        return;
    }
    HeaderColumns::ColumnInfo *col = nullptr;
    // A click counts when the button comes up on the title it went down on and no drag began in
    // between. When colClick() reports a change, the settings and the bar are brought up to date
    // before the sort is asked for, and the worker reads the new keys when it gets to it.
    if (pressed_ && clickPending_ && HeaderColumns::colHit(x, &col) == HeaderColumns::hitTitle && col == pressed_ &&
        HeaderColumns::colClick(col, modifiers & (MOD_SHIFT | MOD_CONTROL))) {
        HeaderColumns::colToSettings();
        owner_->colUpdate();
        owner_->sortRequest();
    }
    pressed_ = nullptr;
    clickPending_ = false;
}

// Handles three cases in this order: a dragged column heading passing over the bar, a resize in
// progress, and the first move after a press on a title, which starts a drag. The first two return
// early, so a resize cannot turn into a drag.
void HeaderColumnBar::mouseMoved(Point where, uint32_t transit, const Message *drag) {
    float x = where.x + (owner_->list() ? owner_->list()->scrollOffsetX() : 0);
    if (drag) {
        void *p = nullptr;
        if (drag->what != columnDrag || !drag->findPointer("ColumnPointer", &p)) return;
        auto *col = static_cast<HeaderColumns::ColumnInfo *>(p);
        // The column came out of the drag message as a bare pointer, so colLegal() has to accept
        // it before anything reads through it.
        if (!HeaderColumns::colLegal(col)) return;
        bool inside = transit != TRANSIT_EXITED && bounds().contains(where);
        if (HeaderColumns::colDrag(col, x, inside)) {
            HeaderColumns::colToSettings();
            owner_->colUpdate();
        }
        return;
    }
    if (resizing_) {
        // The limit passed on is the right edge of what is visible. It has the scroll offset added
        // just as x does, so both are in the list's coordinates.
        if (HeaderColumns::colResize(resizing_, x,
                                     bounds().right + (owner_->list() ? owner_->list()->scrollOffsetX() : 0)))
            owner_->colUpdate();
        return;
    }
    if (pressed_ && (buttons() & BUTTON_PRIMARY) && clickPending_) {
        // Cleared before the drag starts, so that the release ending the drag is not also taken
        // for a click that changes the sort order. pressed_ goes to null after its pointer and
        // position have been used for the message and the outline.
        clickPending_ = false;
        Message m(columnDrag);
        m.addPointer("ColumnPointer", pressed_);
        float dx = owner_->list() ? owner_->list()->scrollOffsetX() : 0;
        float left = float(pressed_->position) - dx;
        dragMessage(m, Rect(left, 0, left + float(pressed_->width) - 1, barHeight - 1));
        pressed_ = nullptr;
    }
}

// ================================================================ HeaderList

HeaderList::HeaderList(HeaderListPane *owner) : GroupListOutline(MULTIPLE_SELECTION), owner_(owner) {
    RgbColor back = ColorBank::instance().get(ColorBank::HEADERS_BACKGROUND);
    setViewColor(back);
    setLowColor(back);
    setFont(Font::Plain(11));
    setInvocationMessage(commandMessage(Command::HeaderOpen));
    setHorizontalSteps(10, 100);
    setScrollBars(true, true);
    setDataWidth(HeaderColumnBar::width());
    setAcceptDrops(true);
}

// Frees the rows of the outline and those of the batch, and empties the thread tables between the
// two.
HeaderList::~HeaderList() {
    // The rows leave the node map, which goes before the base class deletes them.
    rowsForget();
    deleteAll();
    threads_.clear();
    // Rows still in the batch have no place in the outline yet, so deleteAll() did not reach them.
    for (HeaderRow *r : batch_) delete r;
    batch_.clear();
}

// ---- the outline

size_t HeaderList::count() const { return size_t(fullCount()); }

HeaderRow *HeaderList::itemAt(size_t index) const {
    auto *r = static_cast<HeaderListRow *>(fullItemAt(int32_t(index)));
    return r ? r->item : nullptr;
}

// In one hold of the window lock: row by row, each look-up would wait for the
// GUI thread's paint again.
std::vector<HeaderRow *> HeaderList::all() const {
    WindowLock lock(window());
    std::vector<GroupListItem *> items = fullItems();
    std::vector<HeaderRow *> out;
    out.reserve(items.size());
    for (GroupListItem *g : items) out.push_back(static_cast<HeaderListRow *>(g)->item);
    return out;
}

long HeaderList::indexOf(const HeaderRow *row) const {
    HeaderListRow *r = rowOf(row);
    return r ? long(fullIndexOf(r)) : -1;
}

// Cuts each row's link to the node map and then empties the map in one go, so that the rows'
// destructors need not take themselves out one by one. It finds the rows through the outline and
// therefore has to run before makeEmpty(): on an emptied outline the rows would keep their links.
void HeaderList::rowsForget() {
    for (int32_t i = 0, n = fullCount(); i < n; ++i) static_cast<HeaderListRow *>(fullItemAt(i))->rows = nullptr;
    nodeRows_.clear();
}

// Gives a HeaderRow its list row, or returns the one it already has, so calling it again for the
// same row is harmless; replace() and readFlush() rely on that. A new list row is entered in the
// node map and takes over the HeaderRow. The outline level is copied each time, since the
// threading may have changed it on the HeaderRow.
HeaderListRow *HeaderList::wrap(HeaderRow *item) {
    HeaderListRow *r = rowOf(item);
    if (!r) {
        r = new HeaderListRow(item);
        r->rows = &nodeRows_;
        r->rowNode = item->data.node;
        nodeRows_.add(r->rowNode, r);
    }
    r->setOutlineLevel(item->outlineLevel);
    return r;
}

bool HeaderList::addAt(HeaderRow *row, size_t index) {
    if (!row) return false;
    HeaderListRow *r = wrap(row);
    return addItemAt(r, int32_t(index));
}

// One lock and one insertion for many rows. A null row ends the call with false before anything
// has been put in the outline.
bool HeaderList::addAtMany(const std::vector<std::pair<size_t, HeaderRow *>> &at) {
    WindowLock lock(window());
    std::vector<std::pair<size_t, GroupListItem *>> items;
    items.reserve(at.size());
    for (const auto &[index, row] : at) {
        if (!row) return false;
        items.emplace_back(index, wrap(row));
    }
    return addItemsAt(items);
}

// Takes the row out of the outline but frees neither of its two objects; destroy() is the call
// that does.
bool HeaderList::remove(HeaderRow *row) {
    HeaderListRow *r = rowOf(row);
    return r && removeItem(r) != nullptr;
}

// Empties the outline and fills it in the given order with the same list rows, then restores the
// selection. A row that is not in the order is left out of the outline but not freed.
void HeaderList::replace(const std::vector<HeaderRow *> &order) {
    WindowLock lock(window());
    std::vector<HeaderRow *> selected = selectedItems();
    // selectionChanged() sets current_ from the first selected row, so the old value and the old
    // selection are both taken before the outline is emptied.
    HeaderRow *current = current_;
    makeEmpty();
    std::vector<GroupListItem *> rows;
    rows.reserve(order.size());
    for (HeaderRow *i : order) rows.push_back(wrap(i));
    addList(rows);
    // The selection survives a new order; the message view keeps its message.
    for (HeaderRow *i : selected)
        if (i != current && rowOf(i) && fullIndexOf(rowOf(i)) >= 0) select(rowOf(i), true);
    // When the current row is still listed, the selection is built a second time with it in front
    // and the others added after. When it has gone from the order, the selection made above
    // stands.
    if (current && rowOf(current) && fullIndexOf(rowOf(current)) >= 0) {
        // Selected first so that it stays the current row.
        std::vector<HeaderRow *> rest;
        for (HeaderRow *i : selected)
            if (i != current) rest.push_back(i);
        deselectAll();
        select(rowOf(current), false);
        for (HeaderRow *i : rest)
            if (rowOf(i) && fullIndexOf(rowOf(i)) >= 0) select(rowOf(i), true);
        scrollToItem(rowOf(current));
    }
}

// A row's level and its has-replies flag exist twice, on the HeaderRow, where the threading sets
// them, and on the list row, which the outline draws from. This copies them across; a HeaderRow
// without a list row is passed over.
void HeaderList::changed(HeaderRow *row) {
    HeaderListRow *r = rowOf(row);
    if (!r) return;
    r->setOutlineLevel(row->outlineLevel);
    r->setHasSubitems(row->hasSubitems);
}

// Takes no lock of its own, unlike all(). The commands that change read and download marks hold
// the window lock around it.
std::vector<HeaderRow *> HeaderList::selectedItems() const {
    std::vector<HeaderRow *> out;
    for (GroupListItem *g : selection()) out.push_back(static_cast<HeaderListRow *>(g)->item);
    return out;
}

// ---- helpers

bool HeaderList::cont() const { return owner_->daemonCont(); }

void HeaderList::post(Command c) const { owner_->post(c); }

// Hiding read messages applies to newsgroups; other storage shows everything. showRead_ is the
// copy made by readStart(), so a change of the menu setting takes effect with the next reading,
// not in the middle of one.
bool HeaderList::unreadOnly() const { return storageType_ == NODE_GROUP && !showRead_; }

// The Message-ID and thread tables hold pointers to the row, so it leaves both before its memory
// goes.
void HeaderList::destroy(HeaderRow *item) {
    if (!item) return;
    threads_.msgIDdel(item);
    threads_.threadDel(item);
    // Deleting the list row deletes its HeaderRow too. A row that was not wrapped yet has no such
    // owner and is deleted directly.
    if (HeaderListRow *r = rowOf(item)) {
        removeItem(r);
        delete r;
    } else {
        delete item;
    }
}

// Finds the listed row of a storage node through the node map. The test on List() skips list rows
// that exist but are out of the outline at the moment. Rows in the batch, held aside or folded
// under another part are not found, which is why the callers flush the batch or ask aside_ as
// well.
HeaderRow *HeaderList::listFindNode(int64_t node) const {
    WindowLock lock(window());
    HeaderListRow *r = nodeRows_.find(node, [this](const HeaderListRow *x) { return x->List() == this; });
    return r ? r->item : nullptr;
}

// The rows a thread command works on: nothing for a null row, the row alone when it belongs to no
// thread, and otherwise the thread's members that have a list row. Commands can therefore pass
// current_ without testing it.
std::vector<HeaderRow *> HeaderList::threadRows(HeaderRow *row) const {
    if (!row) return {};
    if (!row->thread) return {row};
    std::vector<HeaderRow *> out;
    for (HeaderRow *r : row->thread->rows)
        if (rowOf(r)) out.push_back(r);
    return out;
}

// ---- reading

void HeaderList::readStart(int32_t storageType) {
    // Starts the list afresh for a new folder. Rows left over from an interrupted reading are
    // freed here, since they did not get as far as the outline.
    for (HeaderRow *r : batch_) delete r;
    batch_.clear();
    aside_.clear();
    {
        // The GUI thread looks up postings with the window locked.
        WindowLock lock(owner_->window_);
        fold_.clear();
    }
    total_ = unread_ = readHidden_ = 0;
    storageType_ = storageType;
    {
        // The menu changes the setting under this lock; a reading keeps its copy.
        WindowLock lock(owner_->window_);
        showRead_ = viewRead;
        foldPostings_ = viewFoldPostings;
    }
    // While this is set, readAdd() holds the parts of postings back, readFlush() appends rows
    // flat, and sort() and statusFinal() return at once. readStop() clears it, and so does
    // clear().
    loading_ = true;
    loaded_ = 0;
    threads_.sorted = false;
}

// Takes ownership of the row and sends it one of several ways: deleted when invalid, held by fold_
// as part of a posting, put aside when it is read and read messages are hidden, or added to the
// batch. The message is counted first, and the count is taken back where it turns out to be a
// repeat.
void HeaderList::readAdd(HeaderRow *row) {
    lastAdd_ = Clock::tickCount();
    if (!row->valid) {
        delete row;
        return;
    }
    ++total_;
    // The parts of a posting: held while reading, one row each at its end; a
    // part arriving later joins the row listed for it.
    if (foldPostings_ && loading_) {
        // When take() accepts the row, it is a part of a posting and stays out of the batch.
        // readStop() later lists one row for the whole posting.
        if (fold_.take(row)) {
            if (!row->data.read) ++unread_;
            return;
        }
    } else if (foldPostings_) {
        WindowLock lock(window());
        // Three outcomes: another row means the part joined a posting already listed, whose row is
        // just drawn again; the row itself means it is the one to list; null means it is no part
        // of a posting, and it goes on like any other message.
        if (HeaderRow *shown = fold_.add(row)) {
            if (!row->data.read) ++unread_;
            if (shown != row) invalidateItem(rowOf(shown));
            else batch_.push_back(row);
            return;
        }
    }
    // A hidden read message still counts in total_ and is kept in aside_, because a reply that is
    // shown may need it as context later.
    if (unreadOnly() && row->data.read) {
        if (aside_.hold(row)) ++readHidden_;
        else --total_; // met twice: one message
    } else {
        if (!row->data.read) ++unread_;
        batch_.push_back(row);
    }
    // The progress text changes often at first, at 1, 3, 5 and 10 messages, and then at each
    // multiple of 50, so that a large folder does not spend its time on status updates.
    if (loading_ && (total_ == 1 || total_ == 3 || total_ == 5 || total_ == 10 || total_ % 50 == 0)) {
        char text[80];
        snprintf(text, sizeof text, Translate::text("HeaderList", VM_TR_NOOP("HeaderList", "Reading message %lu ...")),
                 total_.load());
        if (MainWindow::current() && MainWindow::current()->view()) MainWindow::current()->view()->status(text);
    }
}

void HeaderList::readFlushDue() {
    if (batch_.empty()) return;
    // While loading, a batch is due at half the number of rows already listed: the first row goes
    // in at once, with 1,000 listed it takes 500 more, and loadBatchMax caps it. The user sees
    // rows early, and the number of flushes stays small. Afterwards 50 rows, or a quarter second
    // without a new one, are enough.
    bool due;
    // While loading, batches grow with the list, but no batch is so big that
    // putting it in the list holds the window lock (and the GUI thread's paint)
    // for long.
    if (loading_) due = batch_.size() >= loaded_ / 2 || batch_.size() >= loadBatchMax;
    else due = batch_.size() >= 50 || Clock::tickCount() - lastAdd_ >= trickleFlush;
    if (due) readFlush();
}

// Moves the batch into the outline. During a reading the rows are appended flat and the threading
// waits for readStop(); after it, HeaderSort puts the new rows among the sorted ones straight
// away.
void HeaderList::readFlush() {
    if (batch_.empty()) return;
    // Called for a message found to be listed already: its share of the counts is taken back. The
    // tests for zero keep the counters from running below it.
    auto dupe = [this](HeaderRow *d) {
        if (total_) --total_;
        if (!d->data.read && unread_) --unread_;
    };
    // The ID step comes first, since it can take duplicates out of the batch; the threads are then
    // built from what remains, and those rows alone are wrapped and added.
    if (loading_) {
        threads_.listMsgIDadd(&batch_, dupe);
        threads_.listThreadAdd(batch_);
        std::vector<GroupListItem *> rows;
        rows.reserve(batch_.size());
        for (HeaderRow *i : batch_) {
            i->outlineLevel = 0;
            rows.push_back(wrap(i));
        }
        addList(rows);
        loaded_ += rows.size();
    } else {
        // A new reply to a hidden read message brings it back as context.
        contextBring(&batch_, std::vector<HeaderRow *>(batch_));
        // contextBring() was given a copy of the batch as the shown rows, because it appends to
        // the batch itself. Its results are in the batch by now, so they are sorted in together
        // with the replies they belong to.
        WindowLock lock(window());
        HeaderSort::rowsAdd(this, &threads_, &batch_, dupe, [this] { return cont(); });
        // Rows the sort left out (stopped) still belong to the list.
        for (HeaderRow *i : batch_)
            if (!rowOf(i) || fullIndexOf(rowOf(i)) < 0) addItem(wrap(i));
        if (filtering()) owner_->filterRequest();
        statusFinal();
    }
    // The outline owns the rows now, so the pointers are dropped without deleting anything.
    batch_.clear();
}

// Ends a reading. The order matters: the rows for folded postings and the hidden parents join the
// batch, a last flush puts them in while loading_ is still set, and then the whole list is
// threaded and sorted once. The unneeded context, the collapsing, the filter, the status line and
// the wished-for selection follow.
void HeaderList::readStop() {
    HeaderColumns::SortKeys keys;
    bool expanded;
    {
        WindowLock lock(window());
        keys = HeaderColumns::sortKeys();
        expanded = viewExpanded;
    }
    // One row for each posting; with read messages hidden, not for one read through.
    std::vector<HeaderRow *> postings;
    {
        WindowLock lock(window());
        postings = fold_.shown();
    }
    for (HeaderRow *r : postings) {
        // With read messages hidden, a posting is left out when all of its parts are read, and
        // each part counts as hidden: a posting of 12 read parts adds 12 to readHidden_. One
        // unread part is enough to list the posting's row.
        std::vector<HeaderRow *> parts = fold_.all(r);
        if (unreadOnly() && std::all_of(parts.begin(), parts.end(), [](HeaderRow *x) { return x->data.read; })) {
            readHidden_ += parts.size();
            WindowLock lock(window());
            fold_.hide(r);
            continue;
        }
        batch_.push_back(r);
    }
    // The hidden read rows shown rows stand under go in with the last batch,
    // flat like the others, before the threading.
    if (keys.threaded && !aside_.empty()) {
        // Flushed first so that all() returns the postings just added too; their hidden parents
        // would otherwise not be looked for.
        readFlush();
        contextBring(&batch_, all());
    }
    readFlush();
    // Cleared after the last flush, which had to take the flat path, and before the sort and
    // statusFinal(), which must see a finished reading. When a new reading has been asked for by
    // now, the rest is skipped: that reading clears the list anyway.
    loading_ = false;
    if (!cont()) return;
    if (MainWindow::current() && MainWindow::current()->view())
        MainWindow::current()->view()->status(vmTrS("HeaderList", "Threading messages ...").c_str());
    HeaderColumns::KeysInUse use(keys);
    // False means the sort was stopped before its end. The list is then incomplete in its order,
    // so no context rows are dropped and the unread count is not compared with the storage tree's.
    if (HeaderSort::readStop(this, &threads_, [this] { return cont(); })) {
        contextDrop();
        if (keys.threaded && !expanded) HeaderSort::expand(this, false);
        // The storage tree keeps the count; a reading that saw another figure
        // has it recount the files.
        StorageTree::instance().unreadVerify(owner_->node(), unread_);
    }
    if (filtering()) owner_->filterRequest();
    statusFinal();
    WindowLock lock(window());
    // Only in the folder it was saved with: file names repeat from folder to folder.
    if (selectAfterRead_.empty() || selectAfterNode_ != owner_->node()) return;
    // The slash makes the whole file name match, not just its end: looking for 12 finds a path
    // ending in /12 but not one ending in /112.
    std::string want = "/" + selectAfterRead_;
    // Emptied before the search, so the wish is tried once and does not move the selection after
    // some later reading. The return above leaves it in place when another folder was read.
    selectAfterRead_.clear();
    for (int32_t i = 0; i < fullCount(); ++i) {
        HeaderRow *r = static_cast<HeaderListRow *>(fullItemAt(i))->item;
        std::string path;
        if (!r || !r->filename(&path)) continue;
        std::string_view p(path);
        if (p.size() < want.size() || p.substr(p.size() - want.size()) != want) continue;
        if (GroupListItem *row = rowOf(r)) {
            select(row);
            scrollToSelection();
        }
        return;
    }
    // A message found by the Find window may be a read one that is hidden.
    if (readHidden_ && MainWindow::current() && MainWindow::current()->view())
        MainWindow::current()->view()->status(
            vmTrS("HeaderList", "That message is read, and read messages are hidden: Ctrl+S shows them.").c_str());
}

// Fetches from aside_ the hidden read messages that the shown rows stand under, appends them to
// rows and returns how many came. They leave the hidden count but do not touch total_, which
// readAdd() raised when they were first met. Without threading there is nothing to stand under,
// and it returns 0.
size_t HeaderList::contextBring(std::vector<HeaderRow *> *rows, const std::vector<HeaderRow *> &shown) {
    if (aside_.empty() || !viewThreaded) return 0;
    std::vector<HeaderRow *> brought = aside_.bring(shown, threads_);
    for (HeaderRow *r : brought) {
        rows->push_back(r);
        if (readHidden_) --readHidden_;
    }
    return brought.size();
}

// The reverse of contextBring(): read messages that were listed as context but are no longer
// needed for it go back to aside_. They leave the outline in one pass under the lock, and the rest
// of the work follows outside it.
void HeaderList::contextDrop() {
    std::vector<HeaderRow *> rows = all(), gone = ReadAside::unneeded(rows);
    if (gone.empty()) return;
    {
        WindowLock lock(window());
        HeaderSort::listDel(this, gone);
    }
    for (HeaderRow *r : gone) {
        if (rowOf(r) && fullIndexOf(rowOf(r)) >= 0) continue; // still under a shown row
        threads_.msgIDdel(r);
        threads_.threadDel(r);
        r->context = false;
        ++readHidden_;
        if (HeaderListRow *w = rowOf(r)) {
            // Both links are cut before the list row is deleted. Its destructor would otherwise
            // free the HeaderRow, which aside_ is about to keep.
            r->view = nullptr;
            w->item = nullptr;
            delete w;
        }
        aside_.hold(r);
    }
}

// Does nothing during a reading, since readStop() sorts at its end with the keys as they stand
// then.
void HeaderList::sort() {
    if (loading_) return;
    HeaderColumns::SortKeys keys;
    {
        WindowLock lock(window());
        keys = HeaderColumns::sortKeys();
    }
    HeaderColumns::KeysInUse use(keys);
    // Threading turned on: the hidden read rows the shown ones stand under.
    std::vector<HeaderRow *> brought;
    // Rows brought back have to be known to the Message-ID and thread tables before the sort,
    // which places them above their replies. They are added at the end of the outline here, and
    // the sort moves them.
    if (keys.threaded && contextBring(&brought, all())) {
        threads_.listMsgIDadd(&brought);
        threads_.listThreadAdd(brought);
        WindowLock lock(window());
        for (HeaderRow *r : brought) addItem(wrap(r));
    }
    HeaderSort::sort(this, &threads_, [this] { return cont(); });
    if (filtering()) owner_->filterRequest();
    statusFinal();
}

// Opens or closes the threads that have replies. The loop runs over the full list, which includes
// the rows inside collapsed threads, so the indexes hold while threads close.
void HeaderList::expand(bool expanded) {
    WindowLock lock(window());
    int32_t n = fullCount();
    for (int32_t i = 0; i < n; ++i) {
        GroupListItem *r = fullItemAt(i);
        if (!r->hasSubitems()) continue;
        if (expanded) expand(r);
        else collapse(r);
    }
}

// The reader's queue is worked off in rounds of bounded size, and a batch that is due goes into
// the list after each round.
void HeaderList::readerWork() {
    FolderReader *reader = owner_->reader();
    // Batches for up to 15 ms: at one round per call a folder of 100,000
    // files took 100 s to show; a round still ends at the next check of the
    // worker's flags and commands.
    int64_t until = Clock::tickCount() + 15000;
    bool more;
    // At least one round runs per call, even when the clock has already passed the limit. Another
    // follows only when the last one took its full number of items, time is left, and no new
    // reading or stop was asked for.
    do {
        more = readerRound(reader);
        readFlushDue();
    } while (more && Clock::tickCount() < until && cont());
}

// Tells the worker how long it may sleep, in microseconds: 0 while the reader has items queued,
// without limit when nothing waits for a timed flush.
int64_t HeaderList::wakeAfter() const {
    FolderReader *reader = owner_->reader();
    if (reader && reader->queued() > 0) return 0;
    // A reading's batch is flushed when the reading ends (the reader's stop wakes us).
    if (batch_.empty() || loading_) return Worker::idle;
    // The rest of the quarter second since the last row came: after 100,000 microseconds, 150,000
    // remain. A flush that is overdue gives 0, not a negative wait.
    return std::max<int64_t>(0, trickleFlush - (Clock::tickCount() - lastAdd_));
}

// Takes up to roundMax items from the reader. New files are added one by one; changes, deletions
// and renames are gathered so that readerApply() can do them under a shared lock. Returns true
// when it stopped at the limit, which means more may be waiting.
bool HeaderList::readerRound(FolderReader *reader) {
    constexpr size_t roundMax = 2000;
    std::vector<FolderReader::Item> pending;
    size_t taken = 0;
    for (; reader && taken < roundMax; ++taken) {
        if (!cont()) break;
        FolderReader::Item op;
        if (!reader->get(&op)) break;
        // For anything but a new file, the node number and the name are all that is used later, so
        // a row that came with the item is freed at once. A change, a deletion and then a new file
        // make one group of two, applied before the new row is added.
        if (op.operation != FolderReader::opCreate) {
            delete op.item;
            op.item = nullptr;
            pending.push_back(op);
            continue;
        }
        // What came before a new file is applied before it, in order.
        if (!pending.empty() && !batch_.empty()) readFlush();
        readerApply(pending);
        pending.clear();
        if (op.item) readAdd(op.item);
    }
    // A removal or change may be for a row still in the batch (a reading takes
    // back cached rows whose files changed): the batch goes into the list first.
    if (!pending.empty() && !batch_.empty()) readFlush();
    readerApply(pending);
    // True at the full number only. A queue that ran empty and a request to stop both give false.
    return taken == roundMax;
}

// Applies changes and renames in slices of about 8 ms each under the window lock, so that the GUI
// thread can paint between them. Deletions are gathered on the way and carried out at the end in
// larger pieces.
void HeaderList::readerApply(const std::vector<FolderReader::Item> &ops) {
    if (ops.empty()) return;
    constexpr int64_t lockMax = 8000;
    std::vector<HeaderRow *> gone;
    size_t i = 0;
    while (i < ops.size()) {
        WindowLock lock(window());
        // Keeps statusFinal() quiet while it is set, because itemChange() calls it for a row whose
        // read state changed; the line is written once after the slice.
        batching_ = true;
        const int64_t until = Clock::tickCount() + lockMax;
        // The time is checked from the second item of a slice on, so each hold of the lock gets at
        // least one item done and the outer loop comes to its end.
        for (const size_t first = i; i < ops.size(); ++i) {
            if (i > first && Clock::tickCount() >= until) break;
            const FolderReader::Item &op = ops[i];
            HeaderRow *r = listFindNode(op.node);
            if (!r) {
                // A hidden read message's file went (retention, say): it is
                // counted no more, and its row is freed.
                if (op.operation == FolderReader::opDelete && aside_.drop(op.node)) {
                    if (total_) --total_;
                    if (readHidden_) --readHidden_;
                }
                continue;
            }
            switch (op.operation) {
            case FolderReader::opChange: itemChange(r); break;
            case FolderReader::opDelete:
                // A deletion waits for the others of its batch; a change of
                // the same row meanwhile is harmless.
                gone.push_back(r);
                break;
            case FolderReader::opRename:
                r->filenameUpdate(op.name);
                invalidateItem(rowOf(r));
                break;
            default: break;
            }
        }
        batching_ = false;
        // With deletions waiting, itemDel() writes the status line itself, with the counts after
        // the removal.
        if (gone.empty()) statusFinal();
    }
    // Each piece takes the rows out in one pass over the list, under its own
    // lock: a piece of 2,000 in 100,000 rows held the window for 50 ms.
    // Replies that go in a later piece are not placed again meanwhile: each
    // placing walked the whole list under the lock.
    constexpr size_t deleteMax = 500;
    const std::unordered_set<HeaderRow *> going(gone.begin(), gone.end());
    // 1,200 rows go in pieces of 500, 500 and 200. The complete set is passed along so that a
    // piece knows which replies a later piece will delete; for a single row it is not needed.
    for (size_t at = 0; at < gone.size(); at += deleteMax)
        itemDel(std::vector<HeaderRow *>(gone.begin() + long(at),
                                         gone.begin() + long(std::min(gone.size(), at + deleteMax))),
                gone.size() > 1 ? &going : nullptr);
}

// Empties the list for another folder or at the end of the pane. giveBack allows the freed memory
// to be returned to the system, which is done for lists of trimAfterRows rows and more.
void HeaderList::clear(bool giveBack) {
    // The rows leave the list under the lock and are freed after it: freeing a
    // big folder's rows under it held the GUI thread's paint for tens of ms.
    std::vector<GroupListItem *> old;
    std::vector<HeaderRow *> unlisted;
    {
        WindowLock lock(window());
        current_ = nullptr;
        total_ = unread_ = readHidden_ = 0;
        loading_ = false;
        // The batch is swapped out under the lock and freed with the rest below.
        unlisted.swap(batch_);
        aside_.clear();
        fold_.clear();
        // Has to come before makeEmpty(), while the outline still leads to the rows. With the
        // links cut, the rows can be deleted later without the lock, as their destructors no
        // longer touch the node map.
        rowsForget();
        int32_t n = fullCount();
        old.reserve(size_t(n));
        for (int32_t i = 0; i < n; ++i) old.push_back(fullItemAt(i));
        makeEmpty();
        scrollTo(0);
        scrollToX(0);
    }
    // The tables point to the rows, so they are emptied before the rows are freed.
    threads_.clear();
    for (HeaderRow *r : unlisted) delete r;
    for (GroupListItem *r : old) delete r;
    // What a big list took goes back to the system: the allocator keeps freed
    // memory for reuse unless told otherwise, and a million rows are hundreds
    // of megabytes.
    if (giveBack && old.size() >= trimAfterRows) malloc_trim(0);
}

// Writes the line with the counts. It stays silent while a reading runs, while readerApply() works
// through a slice, and when a new reading has been asked for, whose own texts would be
// overwritten.
void HeaderList::statusFinal() {
    if (!cont() || loading_ || batching_) return;
    // Counts in the locale's form while a catalogue is in force.
    auto count = [](unsigned long v) { return QString::fromStdString(localNumber(v)); };
    QString text = vmTr("HeaderList", "Threads: %1    Total messages: %2  displayed: %3  unread: %4")
                       .arg(count(threads_.threadCount()), count(total_.load()), count((unsigned long)fullCount()),
                            count(unread_.load()));
    if (filtering()) text += vmTr("HeaderList", "  filter shows: %1").arg(count(shown_));
    // Read messages are hidden by default: a group read through must not look empty.
    if (readHidden_)
        text += vmTr("HeaderList", "    %1 read hidden (Ctrl+S shows them)")
                    .arg(QString::fromStdString(translationActive() ? localNumber(readHidden_) : grouped(readHidden_)));
    // An empty newsgroup says why, and how to fill it.
    StorageTree::Node g;
    if (total_.load() == 0 && fullCount() == 0 && owner_->storageType() == NODE_GROUP &&
        StorageTree::instance().nodeRead(&g, owner_->node()))
        text +=
            "    " + (g.group.download == DOWNLOAD_NONE
                          ? vmTr("HeaderList", "Its subscription downloads nothing: subscribe again with "
                                               "headers or bodies to fetch it")
                          : vmTr("HeaderList", "Nothing downloaded yet: Transfer > Download > Newsgroup fetches it"));
    if (MainWindow::current() && MainWindow::current()->view())
        MainWindow::current()->view()->status(text.toStdString().c_str());
}

// Runs the filter over all rows in three steps: copy the row pointers under the lock, match them
// without it, and hand the result to the outline in one call.
void HeaderList::filterApply(const std::string &text) {
    filter_ = WordFilter(text);
    std::vector<GroupListItem *> items;
    std::vector<HeaderRow *> rows;
    {
        // Both vectors are filled in the same loop and stay parallel, so a result at index i
        // belongs to the list row and the HeaderRow at i.
        WindowLock lock(window());
        int32_t n = fullCount();
        items.reserve(size_t(n));
        rows.reserve(size_t(n));
        for (int32_t i = 0; i < n; ++i) {
            auto *r = static_cast<HeaderListRow *>(fullItemAt(i));
            items.push_back(r);
            rows.push_back(r->item);
        }
    }
    // Outside the lock: only this worker changes rows, and the window keeps
    // drawing and taking keys meanwhile. A newer text stops this pass.
    std::vector<uint8_t> shown;
    // Stopped by a newer text or a new reading, the pass leaves the rows shown and hidden as they
    // were. filterDue_ is still set in the first case, so daemon() runs the filter again with the
    // newer text.
    if (!HeaderFilter::shownRows(filter_, rows, &shown, [this] { return cont() && !owner_->filterDue_; })) return;
    std::vector<uint8_t> hidden(shown.size());
    shown_ = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        hidden[i] = !shown[i];
        shown_ += shown[i];
    }
    // The outline wants to know which rows to hide, so it gets the inverse of the match result;
    // shown_ is the number of matches for the status line.
    setFilteredOut(items, hidden);
    statusFinal();
}

// Deletes rows from the list and frees them. Rows that are not in this list are ignored. Replies
// of a deleted message that stay are taken out with it and placed again, the selection moves to a
// neighbour, and the counts follow. The files are not touched here.
void HeaderList::itemDel(const std::vector<HeaderRow *> &rows, const std::unordered_set<HeaderRow *> *going) {
    if (rows.empty()) return;
    WindowLock lock(window());
    std::unordered_set<HeaderRow *> doomed;
    for (HeaderRow *r : rows)
        if (rowOf(r) && rowOf(r)->List() == this) doomed.insert(r);
    if (doomed.empty()) return;
    // Replies of a deleted message that stay are placed again afterwards.
    std::vector<HeaderRow *> orphans;
    // Deleting a message and one of its two replies leaves the other reply as an orphan. Rows in
    // going are left out, because a later piece deletes them anyway; the set keeps a row below two
    // deleted messages from being listed twice.
    std::unordered_set<HeaderRow *> orphaned;
    for (HeaderRow *r : doomed) {
        if (!rowOf(r)->hasSubitems()) continue;
        for (HeaderRow *b : HeaderSort::subtree(this, r))
            if (!doomed.count(b) && !(going && going->count(b)) && orphaned.insert(b).second) orphans.push_back(b);
    }
    // The current row's place goes to the nearest row that stays where it is
    // (replies are placed again, after the selection was made).
    HeaderRow *cur = current_;
    GroupListItem *next = nullptr;
    auto stays = [&](GroupListItem *x) {
        HeaderRow *r = static_cast<HeaderListRow *>(x)->item;
        return !doomed.count(r) && !orphaned.count(r);
    };
    // When the current row goes, the search runs downward first and then upward for a row that is
    // neither deleted nor moved. Its list row is noted before the removal, while the indexes are
    // still right.
    if (cur && doomed.count(cur)) {
        int32_t at = fullIndexOf(rowOf(cur)), n = fullCount();
        for (int32_t k = at + 1; k < n && !next; ++k)
            if (stays(fullItemAt(k))) next = fullItemAt(k);
        for (int32_t k = at - 1; k >= 0 && !next; --k)
            if (stays(fullItemAt(k))) next = fullItemAt(k);
    }
    std::vector<GroupListItem *> take;
    take.reserve(doomed.size() + orphans.size());
    // Each row leaves the Message-ID and thread tables and the counts while it still exists. A
    // posting's next part that takes over goes to the batch and reaches the list with a later
    // flush.
    for (HeaderRow *r : doomed) {
        threads_.msgIDdel(r);
        threads_.threadDel(r);
        if (!r->data.read && unread_) --unread_;
        if (total_) --total_;
        take.push_back(rowOf(r));
        // The posting's next part stands for it now.
        if (HeaderRow *after = fold_.drop(r)) batch_.push_back(after);
    }
    // Replies placed again are shown or hidden by the filter once more.
    if (filtering()) owner_->filterRequest();
    for (HeaderRow *o : orphans) take.push_back(rowOf(o));
    // removeItems() returns the rows it took out. The deleted ones are freed together with their
    // HeaderRow; the orphans keep their list rows, which are used again when they are placed.
    std::vector<GroupListItem *> taken = removeItems(take);
    for (GroupListItem *x : taken) {
        HeaderListRow *r = static_cast<HeaderListRow *>(x);
        if (doomed.count(r->item)) delete r;
    }
    // cur may have been freed by now; its address is looked up in the set, but nothing is read
    // through it.
    if (cur && doomed.count(cur)) {
        current_ = nullptr;
        if (next && next->List() == this) select(next);
        else deselectAll();
        post(Command::Redisplay);
    }
    // The orphans start again as top rows without a parent. listSuperItem() then looks for a
    // message they can stand under, and listAdd() puts them where that leaves them.
    for (HeaderRow *b : orphans) {
        b->outlineLevel = 0;
        b->parent = nullptr;
    }
    threads_.listSuperItem(orphans);
    HeaderSort::listAdd(this, orphans);
    statusFinal();
}

// Brings a listed row up to date after its file changed, and ends early when itemUpdate() returns
// false.
void HeaderList::itemChange(HeaderRow *row) {
    WindowLock lock(window());
    // itemUpdate() changes the row in place, so the old read state and type are kept here to
    // compare with afterwards.
    bool wasRead = row->data.read;
    MessageType oldType = row->data.type;
    if (!threads_.itemUpdate(row)) return;
    invalidateItem(rowOf(row));
    // A body that arrived for the message shown (fetched when it was opened) is shown.
    if (row == current_ && row->data.type != oldType) {
        if (row->autoRead()) post(Command::MarkCurrentRead);
        post(Command::Redisplay);
    }
    if (wasRead != row->data.read) {
        if (row->data.read) {
            if (unread_) --unread_;
        } else {
            ++unread_;
        }
        statusFinal();
    }
}

// ---- commands

// Each command is one request for all of its files (and one for their
// Message-IDs), so that the maintenance thread carries it out in one go.
void HeaderList::fileReadRows(const std::vector<HeaderRow *> &rows, int mode) {
    // Sends the requests and leaves the rows as they are. A node below 0 means no folder is shown,
    // and nothing is sent.
    long long node = owner_->node();
    if (node < 0) return;
    std::vector<std::string> names[2], ids[2];
    {
        WindowLock lock(window());
        for (HeaderRow *r : rows) {
            // The wanted state is found for each row separately: toggling a read and an unread
            // message puts the first in names[0], to become unread, and the second in names[1], to
            // become read. Rows already in the wanted state are left out.
            const bool want = mode == readToggle ? !r->data.read : mode == readMark;
            if (!isPosted(r) || r->data.read == want) continue;
            names[want].push_back(r->data.filename);
            if (Threader::msgIDusable(r->data.msgid ? r->data.msgid : "")) ids[want].push_back(r->data.msgid);
        }
    }
    // Sent after the lock is released, the names and the Message-IDs in a request each, first for
    // the rows to become unread and then for those to become read.
    for (int want = 0; want < 2; ++want) {
        MaintenanceThread::instance().fileOpMany(MaintenanceThread::opMarkRead, node, names[want], want);
        MaintenanceThread::instance().fileOpMany(MaintenanceThread::opMarkReadMsgID, node, ids[want], want);
    }
}

void HeaderList::fileReadItem(HeaderRow *row, bool read) {
    if (row) fileReadRows({row}, read ? readMark : readUnmark);
}

void HeaderList::fileReadOne(bool read) { fileReadItem(current_, read); }

void HeaderList::fileReadSelected(bool read) {
    std::vector<HeaderRow *> rows;
    {
        WindowLock lock(window());
        rows = selectedItems();
    }
    fileReadRows(rows, read ? readMark : readUnmark);
    invalidate();
}

void HeaderList::fileReadThread(bool read) { fileReadRows(threadRows(current_), read ? readMark : readUnmark); }

// An empty file name stands for the whole node, so hidden and folded messages are covered as well,
// which a list of rows would miss.
void HeaderList::fileReadAll(bool read) {
    MaintenanceThread::instance().fileOp(MaintenanceThread::opMarkRead, owner_->node(), "", read);
    // Messages that are hidden as read have no rows to change, so making them unread can show them
    // only through a new reading.
    if (!read && unreadOnly() && MainWindow::current())
        MainWindow::current()->msgSend(Command::NodeRead, rereadAfterMarkAll);
}

void HeaderList::fileReadToggle() {
    std::vector<HeaderRow *> rows;
    {
        WindowLock lock(window());
        rows = selectedItems();
    }
    fileReadRows(rows, readToggle);
    invalidate();
}

// The current row decides for the whole thread: when it is read, the thread becomes unread, and
// the other way round. fileReadToggle(), in contrast, flips each selected row by its own state.
void HeaderList::fileReadThreadToggle() {
    HeaderRow *cur = current_;
    if (!cur) return;
    fileReadRows(threadRows(cur), cur->data.read ? readUnmark : readMark);
}

// Marks rows for download or takes the mark away, in one request for all of them.
void HeaderList::fileDownloadRows(const std::vector<HeaderRow *> &rows, bool mark) {
    std::vector<std::string> names;
    {
        WindowLock lock(window());
        for (HeaderRow *r : rows) {
            // Skips rows already in the wanted state: marked ones when marking, unmarked ones when
            // unmarking. The next test leaves out messages whose body is already here, for which a
            // mark would have no use.
            if (!isPosted(r) || (r->data.type == typeNewsMarked) == mark) continue;
            if (mark && typeHasBody(r->data.type)) continue;
            names.push_back(r->data.filename);
        }
    }
    MaintenanceThread::instance().fileOpMany(MaintenanceThread::opMarkDownload, owner_->node(), names, mark);
}

void HeaderList::fileDownloadItem(HeaderRow *row, bool mark) {
    if (row) fileDownloadRows({row}, mark);
}

void HeaderList::fileDownloadSelected(bool mark) {
    std::vector<HeaderRow *> rows;
    {
        WindowLock lock(window());
        rows = selectedItems();
    }
    if (mark && allHaveBodies(rows)) return;
    fileDownloadRows(rows, mark);
}

void HeaderList::fileDownloadThread(bool mark) { fileDownloadRows(threadRows(current_), mark); }

void HeaderList::fileDownloadAll(bool mark) {
    MaintenanceThread::instance().fileOp(MaintenanceThread::opMarkDownload, owner_->node(), "", mark);
}

// Decides between the Trash and deleting for good. In a newsgroup the setting can settle it
// without a question. Otherwise the user is asked above the limit: with a limit of 100, 100
// messages go to the Trash unasked and 101 bring up the question. A limit of 0 turns the question
// off.
int32_t HeaderList::deleteMode(unsigned long count) const {
    if (owner_->storageType() == NODE_GROUP && storageNewsDeleteForGood) return MaintenanceThread::deleteForGood;
    if (storageDeleteAskAbove == 0 || count <= storageDeleteAskAbove) return MaintenanceThread::deleteToTrash;
    // Files in the Trash still take their space; past a few a user deleting
    // this many usually wants it back.
    bool trash = Alert::choice(
        VM_TR_NOOP("Alert", "Delete for Good"), VM_TR_NOOP("Alert", "Move to Trash"),
        VM_TR_NOOP("Alert", "Delete these %lu messages for good?\n\nMoved to the Trash they still take their space "
                            "on the disk until the Trash is emptied."),
        count);
    // Alert::choice() returns true for the second button, here the Trash; killfile() reads it the
    // same way for its Undo.
    return trash ? MaintenanceThread::deleteToTrash : MaintenanceThread::deleteForGood;
}

// Sends the files to delete in one request. The rows stay for now; they go when the reader reports
// the files gone.
void HeaderList::fileDeleteRows(const std::vector<HeaderRow *> &rows, bool lastFirst) {
    // Last row first: replies go before the messages they answer, so a
    // deleted row has none left to place again (at 100,000 rows each
    // placing held the window for tens of milliseconds).
    std::vector<std::pair<int32_t, HeaderRow *>> order;
    order.reserve(rows.size());
    // lastFirst says that the caller already has the rows in that order, so their indexes need not
    // be looked up. Otherwise the rows are sorted by falling index: 4, 9 and 7 become 9, 7 and 4,
    // and a row that is not listed gets -1 and goes last.
    if (lastFirst) {
        for (HeaderRow *r : rows) order.emplace_back(0, r);
    } else {
        WindowLock lock(window());
        for (HeaderRow *r : rows) order.emplace_back(rowOf(r) ? fullIndexOf(rowOf(r)) : -1, r);
    }
    // Outside the lock: only this worker takes rows out of the list.
    if (!lastFirst)
        std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<std::string> names;
    names.reserve(order.size());
    for (const auto &o : order)
        if (isPosted(o.second)) names.push_back(o.second->data.filename);
    // Tested before deleteMode(), so the user is not asked about a selection that has no files.
    if (names.empty()) return;
    const int32_t mode = deleteMode(names.size());
    MaintenanceThread::instance().fileOpMany(MaintenanceThread::opDeleteFiles, owner_->node(), names, mode);
}

void HeaderList::fileDeleteSelected() {
    // The selected rows in one pass from the end of the list: looking each one
    // up held the window for 50 ms at 100,000.
    std::vector<HeaderRow *> rows;
    {
        WindowLock lock(window());
        const std::vector<GroupListItem *> all = fullItems();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((*it)->isSelected()) rows.push_back(static_cast<HeaderListRow *>(*it)->item);
    }
    fileDeleteRows(rows, true);
}

void HeaderList::fileDeleteThread() { fileDeleteRows(threadRows(current_)); }

// The user's choice comes first, before the reader is stopped. An empty name again stands for the
// whole node. The list is emptied at once and does not wait for the reader to report each file.
void HeaderList::fileDeleteAll() {
    const int32_t mode = deleteMode(total_);
    if (owner_->reader()) owner_->reader()->postMessage(FolderReader::msgStop);
    Clock::snooze(readerStopGrace);
    MaintenanceThread::instance().fileOp(MaintenanceThread::opDeleteFiles, owner_->node(), "", mode);
    clear();
    post(Command::Redisplay);
    statusFinal();
}

// Adds the poster of the current message to the killfile, asks whether to go on, and then marks
// the poster's messages here read and takes them off the list. When the name cannot be formed or
// added, nothing happens.
void HeaderList::killfile() {
    HeaderRow *cur = current_;
    if (!cur) return;
    // Copied, because the row these come from is among those that itemDel() frees at the end.
    const std::string author(cur->dataAuthor()), email(cur->dataEmail());
    std::string key;
    if (!Killfile::nameFormat(&key, author.c_str(), email.c_str()) || !Killfile::add(author.c_str(), email.c_str()))
        return;
    std::vector<HeaderRow *> gone;
    std::vector<KillMarks::Mark> unread;
    {
        WindowLock lock(window());
        int32_t n = fullCount();
        for (int32_t i = 0; i < n; ++i) {
            HeaderRow *it = static_cast<HeaderListRow *>(fullItemAt(i))->item;
            if (it->dataAuthor() != author || it->dataEmail() != email) continue;
            gone.push_back(it);
            // Messages that are unread now are noted with their node and Message-ID and stored
            // under the killfile key, so that they can be told from the ones that were read
            // before.
            if (!it->data.read && it->data.msgid && Threader::msgIDusable(it->data.msgid))
                unread.push_back({owner_->node(), it->data.msgid});
        }
    }
    // Said before anything is hidden, so that a poster picked by mistake costs nothing.
    std::string who = !author.empty() ? author : email;
    // The entry is already in the killfile when the question appears. Undo therefore removes it
    // again and saves, and no row has been changed by then.
    if (Alert::choice(
            VM_TR_NOOP("Alert", "Hide Them"), VM_TR_NOOP("Alert", "Undo"),
            VM_TR_NOOP("Alert",
                       "The killfile now hides the %zu message%s of %s in this newsgroup, and their articles from now "
                       "on.%s\n\nRemoving the poster from the killfile (Edit > Killfile) brings them back as they "
                       "were."),
            gone.size(), gone.size() == 1 ? "" : "s", who.substr(0, 200).c_str(),
            unread.empty() ? "" : " The unread ones are marked read.")) {
        Killfile::remove(key);
        Killfile::save();
        return;
    }
    Killfile::save();
    if (KillfileWindow *k = KillfileWindow::current()) k->fill();
    KillMarks::add(key, unread);
    // Has to come before itemDel(), which frees the rows that the file names are read from.
    fileReadRows(gone, readMark);
    itemDel(gone);
}

// Asks the transfer queue for the bodies of the selected messages right away, unlike the download
// mark, which goes to the maintenance thread. Rows that have a body are skipped.
void HeaderList::download() {
    std::vector<HeaderRow *> rows = selectedItems();
    if (allHaveBodies(rows)) return;
    StorageTree::Node group;
    if (!StorageTree::instance().nodeRead(&group, owner_->node())) return;
    for (HeaderRow *r : rows)
        if (!typeHasBody(r->data.type) && isPosted(r))
            TransferQueue::instance().requestBody(group.parent, group.inode, r->data.filename);
    invalidate();
}

// Builds the menu for the current row, or returns null without one; the caller owns it. The order
// of the items has a meaning beyond looks: openCurrent() runs the first one, so that is what
// opening a message does.
PopUpMenu *HeaderList::menuCreate() const {
    HeaderRow *row = current_;
    if (!row) return nullptr;
    auto *m = new PopUpMenu;
    long long node = owner_->node();
    // These stay at -1 when the folder is not found. The test for a node of 0 or more keeps that
    // from matching a pane without a node.
    long long outbox = -1, drafts = -1;
    StorageTree::instance().folderFixedNode(FIXED_OUTBOX, &outbox);
    StorageTree::instance().folderFixedNode(FIXED_DRAFTS, &drafts);
    if (node >= 0 && (node == outbox || node == drafts))
        m->addItem(vmTrS("HeaderList", "Edit message"), uint32_t(Command::MessageEdit));
    if (owner_->storageType() == NODE_GROUP) {
        bool body = typeHasBody(row->data.type);
        if (body) {
            m->addItem(vmTrS("HeaderList", "Reply to newsgroup"), uint32_t(Command::MessageReply));
            m->addItem(vmTrS("HeaderList", "Reply to author"), uint32_t(Command::MessageReplyAuthor));
        } else {
            m->addItem(vmTrS("HeaderList", "Download now"), uint32_t(Command::DownloadNow));
        }
        if (row->data.type == typeNewsMarked)
            m->addItem(vmTrS("HeaderList", "Unmark for download"), uint32_t(Command::UnmarkDownload));
        else if (!body) m->addItem(vmTrS("HeaderList", "Mark for download"), uint32_t(Command::MarkDownload));
        m->addItem(vmTrS("HeaderList", "Add to killfile"), uint32_t(Command::Killfile));
        m->addItem(vmTrS("HeaderList", "Watch thread"), uint32_t(Command::WatchThread));
        m->addItem(vmTrS("HeaderList", "Ignore thread"), uint32_t(Command::IgnoreThread));
        // The storage pane's: the newsgroup shown is its current one.
        m->addItem(vmTrS("HeaderList", "Get older headers"), uint32_t(Command::DownloadOlder));
    }
    if (row->data.read) m->addItem(vmTrS("HeaderList", "Mark as unread"), uint32_t(Command::MarkUnread));
    else m->addItem(vmTrS("HeaderList", "Mark as read"), uint32_t(Command::MarkRead));
    m->addItem(vmTrS("HeaderList", "Delete message"), uint32_t(Command::Delete));
    m->addSeparator();
    m->addItem(vmTrS("HeaderList", "Mark thread read"), uint32_t(Command::MarkThreadRead));
    m->addItem(vmTrS("HeaderList", "Mark thread unread"), uint32_t(Command::MarkThreadUnread));
    return m;
}

// Runs the first real item of the row's menu: editing in the Outbox and Drafts, a reply for a
// newsgroup message with its body, the download for one without. In other folders it is the change
// of the read state.
void HeaderList::openCurrent() {
    std::unique_ptr<PopUpMenu> m(menuCreate());
    if (!m || !MainWindow::current()) return;
    for (int32_t i = 0; i < m->countItems(); ++i) {
        MenuItem *it = m->itemAt(i);
        if (it && !it->isSeparator()) {
            MainWindow::current()->postMessage(it->getMessage());
            return;
        }
    }
}

// The flag is cleared first, so when a release and the delayed command both get here, the menu
// opens once.
void HeaderList::menuRun() {
    if (!menuWaiting_) return;
    menuWaiting_ = false;
    if (PopUpMenu *m = menuCreate()) PopUpMenu::goAsync(m, convertToScreen(menuPoint_), window());
}

// Moves by one visible row and stops at both ends. When the current row has no visible place, next
// goes to the first row and previous to the last.
void HeaderList::navigate(bool next) {
    int32_t n = visibleCount();
    if (n == 0) return;
    int32_t at = current_ ? visibleIndexOf(rowOf(current_)) : -1;
    int32_t to = at < 0 ? (next ? 0 : n - 1) : at + (next ? 1 : -1);
    if (to < 0 || to >= n) return;
    selectVisible(to);
    scrollToSelection();
}

// Searches from below the current row to the end without starting over at the top; with no current
// row, at is -1 and the search begins at the first.
void HeaderList::navigateUnread() {
    // The full list, so that an unread reply inside a collapsed thread counts
    // (selecting it opens the thread); rows the filter hides do not.
    int32_t n = fullCount();
    int32_t at = current_ ? fullIndexOf(rowOf(current_)) : -1;
    for (int32_t i = at + 1; i < n; ++i) {
        auto *r = static_cast<HeaderListRow *>(fullItemAt(i));
        if (!r->item->data.read && !isFilteredOut(r)) {
            select(r);
            scrollToItem(r);
            return;
        }
    }
    if (MainWindow::current() && MainWindow::current()->view())
        MainWindow::current()->view()->status(vmTrS("HeaderList", "No more unread messages below this one.").c_str());
}

// Threads start at rows of outline level 0. Previous begins above the top of the current thread:
// with levels 0, 1, 1, 0, 1 and the last row current, top is 3 and the jump goes to row 0. Next
// from row 1 goes to row 3.
void HeaderList::navigateThread(bool next) {
    int32_t n = visibleCount();
    if (n == 0) return;
    int32_t at = current_ ? visibleIndexOf(rowOf(current_)) : -1;
    // The top row of the current thread.
    int32_t top = at;
    while (top > 0 && visibleItemAt(top)->outlineLevel() > 0) --top;
    int32_t to = -1;
    if (next) {
        for (int32_t i = at < 0 ? 0 : at + 1; i < n && to < 0; ++i)
            if (visibleItemAt(i)->outlineLevel() == 0) to = i;
    } else {
        for (int32_t i = (at < 0 ? n : top) - 1; i >= 0 && to < 0; --i)
            if (visibleItemAt(i)->outlineLevel() == 0) to = i;
    }
    if (to < 0) {
        if (MainWindow::current() && MainWindow::current()->view())
            MainWindow::current()->view()->status(next ? vmTrS("HeaderList", "No thread below this one.").c_str()
                                                       : vmTrS("HeaderList", "No thread above this one.").c_str());
        return;
    }
    selectVisible(to);
    scrollToSelection();
}

// Collects the rows whose subject names the same file with the same number of parts as the given
// row. The same part may appear more than once, for example after a repost; the callers sort that
// out. Returns false when the subject names no part or fewer than two parts. The callers hold the
// window lock.
bool HeaderList::postingParts(const HeaderRow *row, std::vector<std::pair<HeaderRow *, uint32_t>> *rows,
                              unsigned long *parts) const {
    std::string base;
    unsigned long part = 0;
    *parts = 0;
    if (!AttachmentDecoder::subjectPart(row->data.subject ? row->data.subject : "", &base, &part, parts) || *parts < 2)
        return false;
    int32_t n = fullCount();
    auto consider = [&](HeaderRow *it) {
        std::string b;
        unsigned long p = 0, ps = 0;
        if (!AttachmentDecoder::subjectPart(it->data.subject ? it->data.subject : "", &b, &p, &ps)) return;
        if (ps == *parts && b == base) rows->emplace_back(it, uint32_t(p));
    };
    for (int32_t i = 0; i < n; ++i) {
        HeaderRow *it = static_cast<HeaderListRow *>(fullItemAt(i))->item;
        // Without partsWant the row is a single message. Otherwise it stands for a folded posting,
        // and the parts behind it, which have no rows of their own, are looked at too.
        if (!it->partsWant) {
            consider(it);
            continue;
        }
        for (HeaderRow *x : fold_.all(it)) consider(x); // the row's own part among them
    }
    return true;
}

// Lists the files of a folded posting, the parts that are not here, and the files that are a
// header without a body. It asks fold_ and does not compare subjects, so it returns false for a
// row that is not folded. The three lists are emptied in that case too.
bool HeaderList::postingFiles(const HeaderRow *row, std::vector<std::string> *files, std::vector<uint32_t> *absent,
                              std::vector<std::string> *headerOnly) {
    files->clear();
    absent->clear();
    headerOnly->clear();
    WindowLock lock(window());
    std::vector<HeaderRow *> parts = fold_.parts(row);
    if (parts.empty()) return false;
    // Parts are numbered from 1, so there is one more entry than parts, and entry 0 is not
    // reported. With four parts wanted and 1, 2 and 4 here, absent becomes 3.
    std::vector<bool> have(row->partsWant + 1u, false);
    std::string path;
    for (HeaderRow *p : parts) {
        uint32_t n = 0;
        if (!PostingFold::partOf(p, nullptr, &n, nullptr) || n >= have.size() || !p->filename(&path)) continue;
        have[n] = true;
        files->push_back(path);
        if (!typeHasBody(p->data.type)) headerOnly->push_back(path);
    }
    for (uint32_t n = 1; n < have.size(); ++n)
        if (!have[n]) absent->push_back(n);
    return true;
}

namespace {

// The first attachment that starts in a message file, or false.
bool firstAttachment(const std::string &path, MessageContent::Attachment *out) {
    // Parses the message with callbacks that accept everything, as just the list of attachments is
    // wanted. The HeaderRow is made from the file to learn its character set. An attachment counts
    // when it starts in this file and has a known kind.
    TextFile file;
    if (file.open(path.c_str(), TextFile::READ) != DiskFile::OK) return false;
    HeaderRow row(path.c_str());
    MessageContent::Attachment *list = nullptr;
    MessageContent::fileRead(
        &file, row.data.charset, [](void *, const char *) { return true; }, MessageContent::HTMLPROC(nullptr),
        [](void *) { return true; }, nullptr, 0, false, true, &list);
    file.close();
    bool found = false;
    for (MessageContent::Attachment *a = list; a && !found; a = a->next)
        if (a->start && a->kind != attachNone) {
            *out = *a;
            // The copy must not point into the list, which attachClear() frees a few steps further
            // on.
            out->next = nullptr;
            found = true;
        }
    MessageContent::attachClear(&list);
    return found;
}

// Shows at most 20 numbers: 25 missing parts give the first 20 followed by dots, which keeps the
// alert readable.
std::string partList(const std::vector<uint32_t> &parts) {
    std::string s;
    for (size_t i = 0; i < parts.size() && i < 20; ++i) s += (i ? ", " : "") + std::to_string(parts[i]);
    if (parts.size() > 20) s += ", ...";
    return s;
}

} // namespace

// Saves the file that a folded posting carries. A missing part ends it with a message; parts
// without a body are fetched first, and the decoding waits for them; with everything here the
// decoding starts directly.
void HeaderList::postingSave() {
    HeaderRow *row = current_;
    std::vector<std::string> files, headerOnly;
    std::vector<uint32_t> absent;
    if (!row || !postingFiles(row, &files, &absent, &headerOnly)) {
        Alert::display(VM_TR_NOOP(
            "Alert", "The message is no part of a posting of several articles: its attachments are saved from the "
                     "message view."));
        return;
    }
    if (!absent.empty()) {
        Alert::display(VM_TR_NOOP("Alert", "Part%s %s of this posting %s not here: the whole file cannot be saved."),
                       absent.size() == 1 ? "" : "s", partList(absent).c_str(), absent.size() == 1 ? "is" : "are");
        return;
    }
    if (!headerOnly.empty()) {
        // The bodies first; the saving follows once every one is here.
        StorageTree::Node group;
        if (!StorageTree::instance().nodeRead(&group, owner_->node()) || group.type != NODE_GROUP) return;
        for (const std::string &f : headerOnly)
            TransferQueue::instance().requestBody(group.parent, group.inode, f.substr(f.rfind('/') + 1).c_str());
        if (MainWindow::current() && MainWindow::current()->view()) {
            char text[120];
            snprintf(text, sizeof text,
                     Translate::text("HeaderList",
                                     VM_TR_NOOP("HeaderList",
                                                "Fetching %zu part%s of the posting; it is saved when they are here.")),
                     headerOnly.size(), headerOnly.size() == 1 ? "" : "s");
            MainWindow::current()->view()->status(text);
        }
        // The timer is a child of the pane's widget and goes with it; the QPointer becomes null at
        // the same time. The count of polls is shared, because the handler is stored as a copy.
        QPointer<QWidget> owner = owner_->widget();
        auto waited = std::make_shared<int>(0);
        auto *timer = new QTimer(owner);
        timer->setInterval(postingPollMs);
        // Each tick reads the files again to see whether they have bodies by now. It goes on until
        // all have, or until the polls add up to postingWaitMs, and then the timer is stopped
        // before the result is acted on. The file names were copied, so a change of folder does
        // not affect them.
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, waited, files, owner] {
            bool all = true;
            for (const std::string &f : files) all = all && typeHasBody(HeaderRow(f.c_str()).data.type);
            if (!all && ++*waited * postingPollMs < postingWaitMs) return;
            timer->stop();
            timer->deleteLater();
            if (!owner) return;
            if (!all) {
                Alert::display(VM_TR_NOOP(
                    "Alert", "Not every part of the posting arrived: it was not saved. The transfer window says why."));
                return;
            }
            postingDecode(files);
        });
        timer->start();
        return;
    }
    postingDecode(files);
}

// Writes an NZB file for the folded posting of the current row, or for the selected messages when
// that row is not folded. Missing parts do not prevent it: the status line names them at the end.
void HeaderList::postingNzbSave() {
    HeaderRow *row = current_;
    if (!row) return;
    std::vector<std::string> files, headerOnly;
    std::vector<uint32_t> absent;
    if (!postingFiles(row, &files, &absent, &headerOnly)) {
        WindowLock lock(window());
        std::string path;
        for (HeaderRow *r : selectedItems())
            if (r->filename(&path)) files.push_back(path);
    }
    NzbFile nzb;
    std::vector<std::string> problems;
    if (!PostingNzb::build(files, &nzb, &problems)) {
        Alert::display(VM_TR_NOOP(
            "Alert", "The selected messages are no parts of a binary posting: there is nothing to list in an NZB "
                     "file."));
        return;
    }
    std::string dest;
    std::string name = NzbFile::subjectName(nzb.files[0].subject);
    if (!MimeSections::savePath(storageSavePath, (name.empty() ? "posting" : name) + ".nzb", &dest)) {
        Alert::display(VM_TR_NOOP("Alert", "The NZB file cannot be saved as \"%s.nzb\" in %s."), name.c_str(),
                       storageSavePath);
        return;
    }
    std::string text = NzbFile::write(nzb);
    FILE *f = fopen(dest.c_str(), "wb");
    // Checks the number of bytes written and then the result of fclose(), because buffered data
    // may reach the disk only at closing, when a full disk can still make it fail. What was
    // written in part is removed.
    bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && fclose(f) != 0) ok = false;
    if (!ok) {
        ::remove(dest.c_str());
        Alert::display(VM_TR_NOOP("Alert", "The NZB file \"%s\" cannot be written."), dest.c_str());
        return;
    }
    size_t segments = 0;
    for (const NzbFile::File &file : nzb.files) segments += file.segments.size();
    std::string status =
        "Saved the NZB of " + std::to_string(segments) + " part" + (segments == 1 ? "" : "s") + " as " + dest;
    if (!absent.empty())
        status += "; part" + std::string(absent.size() == 1 ? " " : "s ") + partList(absent) +
                  (absent.size() == 1 ? " is" : " are") + " not here and not in it";
    if (MainWindow::current() && MainWindow::current()->view()) MainWindow::current()->view()->status(status.c_str());
}

// The first file gives the name, the type and the offset at which the data starts, so the files
// must come with the first part in front.
void HeaderList::postingDecode(const std::vector<std::string> &files) {
    MessageContent::Attachment a;
    if (files.empty() || !firstAttachment(files[0], &a)) {
        Alert::display(VM_TR_NOOP("Alert", "The posting's first part holds no attachment that can be decoded."));
        return;
    }
    DecodeWindow::Data job;
    if (!MimeSections::savePath(storageSavePath, a.name, &job.destination)) {
        Alert::display(VM_TR_NOOP("Alert", "The file cannot be saved as \"%s\" in %s."), a.name.c_str(),
                       storageSavePath);
        return;
    }
    job.files = files;
    job.offset = a.offset;
    job.mimeType = a.mimeType;
    job.kind = a.kind;
    // When no decoding was started, the parts keep their read state.
    if (!DecodeWindow::create(std::move(job))) return;
    // Saved: every part is read (through the maintenance thread, which keeps
    // the counts of the tree); the folded rows follow here, the listed one its file.
    std::vector<HeaderRow *> rows, held;
    {
        WindowLock lock(window());
        std::unordered_set<std::string> wanted(files.begin(), files.end());
        std::string path;
        for (int32_t i = 0, n = fullCount(); i < n; ++i) {
            HeaderRow *it = static_cast<HeaderListRow *>(fullItemAt(i))->item;
            if (!it->partsWant) continue;
            for (HeaderRow *p : fold_.all(it)) {
                if (p->data.read || !p->filename(&path) || !wanted.count(path)) continue;
                rows.push_back(p);
                if (p != it) held.push_back(p);
            }
        }
    }
    fileReadRows(rows, readMark);
    {
        WindowLock lock(window());
        // These parts stand behind another row and have no list row that itemChange() could find,
        // so their state and the unread count are set here. It must come after fileReadRows(),
        // which leaves out rows that are read already.
        for (HeaderRow *p : held) {
            p->data.read = true;
            if (unread_) --unread_;
        }
    }
    statusFinal();
}

// Gives the files of a multi-part message in the order of their parts, when each part from 1 to
// the last has its body here. The given row has to be among them. It returns false on any gap, and
// attachGaps() can then say what is absent.
bool HeaderList::attachList(std::vector<std::string> *files, const HeaderRow *row) {
    if (!files || !row) return false;
    WindowLock lock(window());
    std::vector<std::pair<HeaderRow *, uint32_t>> partRows;
    unsigned long parts = 0;
    if (!postingParts(row, &partRows, &parts)) return false;
    // The part number and the distance in time from the row's date.
    struct Hit {
        HeaderRow *row;
        uint32_t part;
        int64_t distance;
    };
    std::vector<Hit> hits;
    for (auto [it, p] : partRows)
        if (typeHasBody(it->data.type)) hits.push_back(Hit{it, p, std::llabs(it->data.dateTime - row->data.dateTime)});
    // Copies of the same part end up side by side, with the one nearest in date to the given row
    // first, so that parts of one posting are preferred to those of an earlier or later repost.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &z) {
        return a.part != z.part ? a.part < z.part : a.distance < z.distance;
    });
    if (hits.size() < 2 ||
        std::find_if(hits.begin(), hits.end(), [row](const Hit &h) { return h.row == row; }) == hits.end())
        return false;
    std::vector<HeaderRow *> kept;
    // Takes one row from each group of equal part numbers: the nearest in date, or the given row
    // itself if it is in the group. The part must be the next one expected: with 1, 2 and 4, two
    // are kept when 4 comes up, 3 was due, and the result is false.
    for (size_t i = 0; i < hits.size();) {
        size_t j = i;
        HeaderRow *pick = hits[i].row;
        while (j < hits.size() && hits[j].part == hits[i].part) {
            if (hits[j].row == row) pick = hits[j].row;
            ++j;
        }
        if (hits[i].part != kept.size() + 1) return false;
        kept.push_back(pick);
        i = j;
    }
    // The loop finds gaps before the last part that is here; this finds parts absent after it,
    // such as 1 to 3 of 5.
    if (kept.size() != size_t(parts)) return false;
    if (std::find(kept.begin(), kept.end(), row) == kept.end()) return false;
    files->clear();
    std::string path;
    for (HeaderRow *it : kept) {
        if (!it->filename(&path)) return false;
        files->push_back(path);
    }
    return true;
}

// Says which parts keep a multi-part message from being joined. Returns true when the row is a
// part of one, with empty lists when nothing is missing.
bool HeaderList::attachGaps(const HeaderRow *row, JoinGaps *gaps) {
    if (!gaps || !row) return false;
    *gaps = JoinGaps();
    WindowLock lock(window());
    std::vector<std::pair<HeaderRow *, uint32_t>> partRows;
    unsigned long parts = 0;
    if (!postingParts(row, &partRows, &parts)) return false;
    std::vector<int> have(parts + 1, 0); // 0 absent, 1 header only, 2 with body
    std::vector<std::string> headerFile(parts + 1);
    for (auto [it, p] : partRows) {
        int state = typeHasBody(it->data.type) ? 2 : 1;
        // The better copy of a part wins: a body over a header, a header over nothing. A second
        // header for the same part does not replace the file name of the first.
        if (state > have[p]) {
            have[p] = state;
            if (state == 1 && it->data.filename) headerFile[p] = it->data.filename;
        }
    }
    // A part that is here as a header is listed both as missing and as headerOnly. With four
    // parts, bodies for 1 and 2 and a header for 3, missing is 3 and 4 and headerOnly is 3.
    for (unsigned long k = 1; k <= parts; ++k) {
        if (have[k] == 2) continue;
        gaps->missing.push_back(uint32_t(k));
        if (have[k] == 1 && !headerFile[k].empty()) {
            gaps->headerOnly.push_back(uint32_t(k));
            gaps->headerOnlyFiles.push_back(headerFile[k]);
        }
    }
    return true;
}

// Takes bare file names, the form in which attachGaps() gives them, and marks the listed rows that
// carry them in one request.
void HeaderList::markForDownload(const std::vector<std::string> &filenames) {
    std::vector<HeaderRow *> rows;
    {
        WindowLock lock(window());
        int32_t n = fullCount();
        for (int32_t i = 0; i < n; ++i) {
            HeaderRow *it = static_cast<HeaderListRow *>(fullItemAt(i))->item;
            if (it->data.filename &&
                std::find(filenames.begin(), filenames.end(), std::string(it->data.filename)) != filenames.end())
                rows.push_back(it);
        }
    }
    fileDownloadRows(rows, true);
}

// ---- input

void HeaderList::selectionChanged() {
    // The first selected row is the current one, so adding rows below it to the selection does not
    // load the message view again. A row that marks itself read is handled after the redisplay was
    // posted. The list scrolls for a single selected row and stays put while several are being
    // chosen.
    GroupListItem *first = selectedItem(0);
    HeaderRow *now = first ? static_cast<HeaderListRow *>(first)->item : nullptr;
    if (now != current_) {
        current_ = now;
        post(Command::Redisplay);
    }
    if (now && now->autoRead() && !now->data.read) post(Command::MarkCurrentRead);
    if (countSelected() == 1) scrollToSelection();
}

// A drag starts from a row that was selected before the press, so a press on another row just
// selects it. The message carries the file paths as "refs", for the whole selection when it has
// two or more rows; without a single path there is no drag.
bool HeaderList::initiateDrag(Point, int32_t index, bool wasSelected) {
    auto *r = static_cast<HeaderListRow *>(fullItemAt(index));
    if (!r || !wasSelected) return false;
    std::vector<HeaderRow *> rows;
    if (r->isSelected() && countSelected() >= 2) rows = selectedItems();
    else rows.push_back(r->item);
    Message m(fourcc("DATA"));
    std::string path;
    for (HeaderRow *it : rows)
        if (it->filename(&path)) m.addString("refs", path);
    if (!m.has("refs")) return false;
    char caption[120];
    if (rows.size() >= 2) snprintf(caption, sizeof caption, "(%lu files)", (unsigned long)rows.size());
    else Text::copy(caption, r->item->data.filename ? r->item->data.filename : "", sizeof caption);
    const Font &f = getFont();
    int w = 20 + int(f.stringWidth(caption)) + 4;
    QPixmap pix(w, 16);
    pix.fill(Qt::transparent);
    {
        QPainter p(&pix);
        p.drawImage(0, 0, Icons::application(16));
        p.setFont(f.qfont());
        p.setPen(Qt::black);
        p.drawText(20, 12, QString::fromUtf8(caption));
    }
    dragMessage(m, pix, Point(-10, 8));
    return true;
}

// A secondary press goes to the base class as one click first, so that the row under the pointer
// becomes the current one before the menu is made for it.
void HeaderList::mouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks) {
    if (buttons & BUTTON_SECONDARY) {
        GroupListOutline::mouseDown(where, BUTTON_SECONDARY, modifiers, 1);
        menuPoint_ = where;
        // With no current row there is no menu to wait for. Otherwise the menu is asked for after
        // menuHold, and mouseUp() or a move can come before that.
        menuWaiting_ = current_ != nullptr;
        if (menuWaiting_ && MainWindow::current()) MainWindow::current()->msgSend(Command::HeaderMenu, menuHold);
        return;
    }
    GroupListOutline::mouseDown(where, buttons, modifiers, clicks);
}

void HeaderList::mouseUp(Point where, uint32_t buttons, uint32_t modifiers) {
    GroupListOutline::mouseUp(where, buttons, modifiers);
    // Menus here open on a click: a release before the delay opens it at once.
    if (menuWaiting_) {
        if (MainWindow::current()) MainWindow::current()->msgCancel(Command::HeaderMenu);
        menuRun();
    }
}

// A move of 4 pixels or more, across and down added together, gives up the waiting menu: 2 across
// and 2 down is enough. Smaller trembling of the hand does not count.
void HeaderList::mouseMoved(Point where, uint32_t transit, const Message *drag) {
    if (menuWaiting_ && !drag && std::fabs(where.x - menuPoint_.x) + std::fabs(where.y - menuPoint_.y) >= 4) {
        menuWaiting_ = false;
        if (MainWindow::current()) MainWindow::current()->msgCancel(Command::HeaderMenu);
    }
    GroupListOutline::mouseMoved(where, transit, drag);
}

// Returns true for each key, so none is passed on by the caller as unused. Space is handled here
// alone; the others go to the main window and then to the outline.
bool HeaderList::keyDown(const char *bytes, int32_t count, uint32_t modifiers) {
    // Space pages the message being read, and at its end moves on.
    if (count == 1 && bytes[0] == ' ') {
        post((modifiers & MOD_SHIFT) ? Command::PageUp : Command::PageDown);
        return true;
    }
    // Posts the command just when there is a current row. There is no return here, so the key
    // still goes to the window and the base class like the rest.
    if (count == 1 && bytes[0] == KEY_DELETE && current_) post(Command::Delete);
    if (MainWindow::current()) MainWindow::current()->keyDown(bytes, count);
    GroupListOutline::keyDown(bytes, count, modifiers);
    return true;
}

// Opens the menu from the keyboard, just below the current row. The waiting flag is set by hand,
// because menuRun() does nothing without it.
void HeaderList::menuKey() {
    HeaderListRow *row = rowOf(current_);
    Rect f = row ? itemFrame(row) : Rect();
    if (!f.isValid()) return;
    menuPoint_ = Point(f.left + 8, f.bottom);
    menuWaiting_ = true;
    menuRun();
}

void HeaderList::windowActivated(bool) { invalidate(); }

void HeaderList::makeFocus(bool focused) {
    if (focused && MainWindow::current() && MainWindow::current()->view())
        MainWindow::current()->view()->focusChange(MainView::VIEW_HEADERS);
}

void HeaderList::frameResized(float, float) {
    setDataWidth(HeaderColumnBar::width());
    if (owner_->cols()) owner_->cols()->invalidate();
}

// The bar draws its columns with the list's scroll offset, so it has to be drawn again whenever
// that changes.
void HeaderList::scrollChanged(float, float) {
    if (owner_->cols()) owner_->cols()->invalidate();
}

void HeaderList::messageDropped(Message *m, Point) {
    if (m && m->what == fourcc("DATA")) owner_->dataDropped(m);
}

// ================================================================ HeaderListPane

namespace {
// A label longer in the user's language than in English widens its column to
// fit, so that the bar cuts no title of the columns as they come.
void labelsFit() {
    // Without a translation the widths stay as the settings gave them.
    if (!translationActive()) return;
    Font font;
    for (int i = 0; i < HeaderColumns::columnMax && HeaderColumns::columnInfo[i].columnId; ++i) {
        HeaderColumns::ColumnInfo &c = HeaderColumns::columnInfo[i];
        // The title's margins and the room of a sort key's arrow, as the bar draws them.
        float need = std::ceil(font.stringWidth(columnLabel(c.label)) + 8 + 12 + 2);
        if (c.width < need) c.width = uint16_t(std::min<float>(need, HeaderColumns::widthMax));
    }
    HeaderColumns::colLists();
}
} // namespace

// The order of the steps matters: the columns are loaded from the settings before the bar and the
// list read their widths, and both exist before layout() places them.
HeaderListPane::HeaderListPane(MainWindow *w) : window_(w) {
    HeaderListPane::current() = this;
    setViewColor(ColorBank::instance().get(ColorBank::HEADERS_BACKGROUND));
    HeaderColumns::colFromSettings();
    labelsFit();
    filterBox_ = new FilterBox(this);
    filterBox_->setAccessibleName(vmTr("HeaderList", "Filter messages"));
    filterBox_->setParent(widget());
    QObject::connect(filterBox_, &QLineEdit::textChanged, filterBox_,
                     [this](const QString &t) { filterSet(t.toStdString()); });
    cols_ = new HeaderColumnBar(this);
    cols_->widget()->setAccessibleName(vmTr("HeaderList", "Columns"));
    cols_->widget()->setParent(widget());
    list_ = new HeaderList(this);
    list_->widget()->setAccessibleName(vmTr("HeaderList", "Messages"));
    list_->widget()->setParent(widget());
    layout(float(widget()->width()), float(widget()->height()));
    HeaderRow::folderPathSet(&folderPath);
    HeaderRow::invalidateSet(&rowInvalidate);
    // The reader exists before the worker starts, as daemon() takes its items from it.
    reader_ = std::make_unique<FolderReader>(this, "HeadersFileLooper", 10, 100);
    reader_->run();
    // Last of all, because the worker's thread uses the finished pane from its first round on.
    worker_.start([this] { return daemon(); }, "Headers");
}

// The worker stops first, so that nothing works on the list or the reader while they go. The hooks
// are taken away before the rows are freed, so a row cannot call into the pane any more, and
// current() is cleared at the end.
HeaderListPane::~HeaderListPane() {
    worker_.stop();
    if (reader_) {
        reader_->quit();
        reader_.reset();
    }
    HeaderRow::folderPathSet(nullptr);
    HeaderRow::invalidateSet(nullptr);
    list_->clear(false);
    HeaderListPane::current() = nullptr;
}

// Stacks the filter box, the column bar and the list. At a height of 300 the list begins at 24 +
// 18 = 42 and gets 258; in a pane lower than 42 it gets 0, not a negative height.
void HeaderListPane::layout(float width, float height) {
    int w = int(width + 0.5f), h = int(height + 0.5f);
    filterBox_->setGeometry(0, 0, w, filterHeight);
    cols_->widget()->setGeometry(0, filterHeight, w, int(barHeight));
    list_->widget()->setGeometry(0, filterHeight + int(barHeight), w, std::max(0, h - filterHeight - int(barHeight)));
    colFit();
}

// The Subject column fills the list's width; the vertical scroll bar's room is
// left free so that no horizontal bar appears for a few pixels.
void HeaderListPane::colFit() {
    // Before the first layout the width can be 0 or less than the scroll bar's, and nothing is
    // done. colStretch() returns false when the columns need no change, which saves the redrawing.
    WindowLock lock(window());
    float available = float(list_->widget()->width()) - float(scrollBarExtent());
    if (available <= 0 || !HeaderColumns::colStretch(available)) return;
    list_->setDataWidth(HeaderColumnBar::width());
    cols_->invalidate();
    list_->invalidate();
}

void HeaderListPane::frameResized(float width, float height) { layout(width, height); }

// Returns false without a node, for one that cannot be read, and for one that holds no messages.
// In that last case the type has been given out and stored in storageType_ already, so it is right
// even for a node without messages.
bool HeaderListPane::path(char *out, unsigned long size, int32_t *type) {
    long long n = node_;
    if (n < 0) return false;
    StorageTree::Node node;
    if (!StorageTree::instance().nodeRead(&node, n)) return false;
    storageType_ = node.type;
    if (type) *type = node.type;
    if (!node.holdsMessages) return false;
    Text::copy(out, node.path, size);
    return true;
}

// The test that long work asks again and again. A new reading raises readStart_, so sorting or
// filtering the old folder gives up early. daemon() clears the flag before it calls readStart(),
// so a reading is not stopped by its own request.
bool HeaderListPane::daemonCont() { return Thread::running() && !readStart_; }

// Turns each answer into a command for the main window and does none of the work itself; other
// codes are dropped.
void HeaderListPane::post(uint32_t what) {
    // The folder reader's answers.
    switch (what) {
    case FolderReader::msgRead: post(Command::NodeRead); return;
    case FolderReader::msgForget: post(Command::ReaderStart); return;
    case FolderReader::msgStop: post(Command::ReaderStop); return;
    default: return;
    }
}

void HeaderListPane::post(Command c) {
    if (window_) window_->post(c);
}

bool HeaderListPane::checkNode() const {
    long long n = node_;
    StorageTree::Node node;
    if (n < 0 || !StorageTree::instance().nodeRead(&node, n)) {
        Alert::display(alertNoNode);
        return false;
    }
    if (!node.holdsMessages) {
        Alert::display(alertNoMessages);
        return false;
    }
    return true;
}

bool HeaderListPane::checkCurrent() const {
    if (!list_->currentItem()) {
        Alert::display(alertNoCurrent);
        return false;
    }
    return true;
}

// The node is kept with the name, because the reading that ends next may be of another folder;
// readStop() compares the two.
void HeaderListPane::paneSelectAfterRead(long long node, const char *name) {
    WindowLock lock(window());
    list_->selectAfterRead(node, name ? name : "");
}

bool HeaderListPane::paneCurrentFile(char *out, unsigned long size) {
    HeaderRow *c = list_->currentItem();
    std::string path;
    if (!c || !c->filename(&path)) return false;
    Text::copy(out, path, size);
    return true;
}

// Brings everything up to date after a column was moved, resized or clicked. The lists and
// positions come first, then the stretching, and the list's scroll width is set last from the
// total that results.
void HeaderListPane::colUpdate() {
    WindowLock lock(window());
    HeaderColumns::colLists();
    HeaderColumns::colShowAlign();
    // A list that has not been laid out yet has no width to stretch to.
    if (list_->widget()->width() > 0)
        HeaderColumns::colStretch(float(list_->widget()->width()) - float(scrollBarExtent()));
    list_->setDataWidth(HeaderColumnBar::width());
    cols_->invalidate();
    list_->invalidate();
}

// With the node shown and its reading finished, the row is looked up and selected at once, or the
// user is told that it may be hidden as read.
void HeaderListPane::showFile(long long node, const std::string &filename) {
    WindowLock lock(window());
    if (node_ == node && !list_->loading()) {
        int32_t n = list_->fullCount();
        for (int32_t i = 0; i < n; ++i) {
            auto *r = static_cast<HeaderListRow *>(list_->fullItemAt(i));
            if (r->item->data.filename && filename == r->item->data.filename) {
                list_->select(r);
                list_->scrollToItem(r);
                return;
            }
        }
        if (list_->readHidden() && window_ && window_->view())
            window_->view()->status(
                vmTrS("HeaderList", "That message is read, and read messages are hidden: Ctrl+S shows them.").c_str());
        return;
    }
    // Remembered before the node is selected, so that the wish is in place when the reading it
    // starts comes to its end.
    list_->selectAfterRead(node, filename);
    if (StoragePane::current() && StoragePane::current()->list()) StoragePane::current()->list()->selectNode(node);
}

// Called for each change of the text. The worker copies the newest text when it gets to the
// filter, so fast typing does not cost one pass per letter.
void HeaderListPane::filterSet(const std::string &text) {
    {
        WindowLock lock(window());
        filterText_ = text;
    }
    filterRequest();
}

// Turns the pane to the node selected in the storage pane, or to -1 without one. A command still
// waiting for the message view was meant for the old node and is dropped. The reader's answer to
// msgForget is what leads on to the new reading.
void HeaderListPane::nodeTake() {
    deferred_ = Command::None;
    StorageItem *cur =
        StoragePane::current() && StoragePane::current()->list() ? StoragePane::current()->list()->current() : nullptr;
    node_ = cur ? cur->node : -1;
    if (window_ && window_->view() && window_->view()->messagePane()) window_->view()->messagePane()->paneRelease();
    if (reader_) reader_->postMessage(FolderReader::msgForget);
}

// The flag is set before the waking, so the worker finds it when it runs. Setting it also makes
// daemonCont() false, which ends what the worker is doing for the old folder.
void HeaderListPane::readerStart() {
    readStart_ = true;
    worker_.wake();
}

void HeaderListPane::readerStop() {
    readStop_ = true;
    worker_.wake();
}

// The settings bring back their own widths, so the widening for translated titles has to be done
// again after them.
void HeaderListPane::columnsFollow() {
    HeaderColumns::colFromSettings();
    labelsFit();
    colUpdate();
}

void HeaderListPane::dataDropped(Message *m) {
    StorageList *tree = StoragePane::current() ? StoragePane::current()->list() : nullptr;
    if (tree && tree->current()) StoragePane::current()->dragDrop(m, tree->current());
}

// There is one place for a waiting command: a second one that comes before the worker took the
// first replaces it.
void HeaderListPane::commandQueue(Command c) {
    lastSet(c);
    pending_ = c;
    worker_.wake();
}

// Holds a command back until the message view has let go of its file. Without a message view it
// goes on directly.
void HeaderListPane::commandAfterRelease(Command c) {
    lastSet(c);
    deferred_ = c;
    Pane *message = window_ && window_->view() ? window_->view()->messagePane() : nullptr;
    // The view's worker calls back; the command goes on from the GUI thread,
    // unless a new reading has dropped it by then.
    auto released = [this] {
        // When the command is no longer there, nodeTake() has dropped it, and nothing is run.
        // Otherwise it moves to the place the worker takes commands from.
        kit::post(this, [this] {
            WindowLock lock(window_);
            if (deferred_ == Command::None) return;
            pending_ = deferred_;
            deferred_ = Command::None;
            worker_.wake();
        });
    };
    if (message) message->paneRelease(released);
    else released();
}

// The old rows go even when the new node cannot hold messages; the list then stays empty and no
// reading starts. The redisplay empties the message view, as there is no current row any more.
void HeaderListPane::readStart() {
    list_->clear();
    if (window_ && window_->view()) window_->view()->status("");
    post(Command::Redisplay);
    char p[StorageTree::pathSize];
    int32_t type = 0;
    if (!path(p, sizeof p, &type)) return;
    list_->readStart(type);
    // Asked for last, when the list is ready: rows that come in from here on find it in its
    // loading state.
    if (reader_) reader_->postMessage(FolderReader::msgRead);
}

// One round of the worker. Each flag is taken and cleared in one step, so a request that comes
// during the work stays set for the next round. A new reading goes first, since the later steps
// would otherwise work on the old list. The result is the time to sleep.
int64_t HeaderListPane::daemon() {
    if (readStart_.exchange(false)) readStart();
    if (readStop_.exchange(false)) list_->readStop();
    if (sort_.exchange(false)) list_->sort();
    if (filterDue_.exchange(false)) {
        std::string text;
        {
            WindowLock lock(window());
            text = filterText_;
        }
        list_->filterApply(text);
    }
    Command c = Command::None;
    {
        // The main window's lock, which the commands are queued under (the
        // view may not stand in a window yet).
        WindowLock lock(window_);
        // The command is taken and its place emptied under the lock, but it is run after the lock
        // is released, as it may take long or ask the user something.
        c = pending_;
        pending_ = Command::None;
    }
    if (c != Command::None) commandRun(c, commandMessage(c));
    list_->readerWork();
    return list_->wakeAfter();
}
