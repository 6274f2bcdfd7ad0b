/*
 * Keeps the column table with the sort keys, and puts rows into display order, all at once or a
 * few at a time. columnInfo is the one table; colShow and colSort are null-terminated lists of
 * pointers into it, which colLists() rebuilds from each entry's display, position and sort. A full
 * sort runs through Ordering, while listAdd() merges new rows into an outline that is already in
 * order through Placement, and both must follow the same order. Sort keys and view flags come from
 * the calling thread's KeysInUse object if there is one, else from the globals. In the threaded
 * view the parent links and thread heads have to be set before rows are ordered.
 */
#include "storage/header_sort.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "settings/schema.h"
#include "settings/storage_settings.h"
#include "storage/compact_keys.h"

using ColumnInfo = HeaderColumns::ColumnInfo;

// clang-format off
ColumnInfo HeaderColumns::columnInfo[columnMax + 1] = {
    {HeaderRow::colSubject,    "Subject",        true,  true,  true,  10,  126, 0, true},
    {HeaderRow::colAuthor,     "Author",         true,  true,  true,  136, 86,  0, true},
    {HeaderRow::colEmail,      "E-Mail Address", true,  false, false, 0,   58,  0, true},
    {HeaderRow::colNewsgroups, "Newsgroups",     true,  false, true,  0,   160, 0, true},
    {HeaderRow::colTo,         "To",             true,  false, false, 0,   58,  0, true},
    {HeaderRow::colDateTime,   "Date/Time",      true,  true,  false, 222, 116, 1, true},
    {HeaderRow::colFilename,   "Filename",       true,  false, false, 0,   100, 0, true},
    {HeaderRow::colSize,       "Size",           false, false, false, 0,   66,  0, true},
    {HeaderRow::colLines,      "Lines",          false, true,  false, 338, 35,  0, true},
    {HeaderRow::colCharset,    "Charset",        true,  false, false, 0,   66,  0, true},
    {HeaderRow::colScore,      "Score",          false, false, false, 0,   45,  0, true},
    {0, "", false, false, false, 0, 0, 0, false},
};
// clang-format on
static const ColumnInfo columnDefaults[HeaderColumns::columnMax + 1] = {
    HeaderColumns::columnInfo[0], HeaderColumns::columnInfo[1],  HeaderColumns::columnInfo[2],
    HeaderColumns::columnInfo[3], HeaderColumns::columnInfo[4],  HeaderColumns::columnInfo[5],
    HeaderColumns::columnInfo[6], HeaderColumns::columnInfo[7],  HeaderColumns::columnInfo[8],
    HeaderColumns::columnInfo[9], HeaderColumns::columnInfo[10], HeaderColumns::columnInfo[11],
};
// One place longer than the number of columns, so that a null ends the list even when it holds
// them all.
ColumnInfo *HeaderColumns::colShow[columnMax + 1];
ColumnInfo *HeaderColumns::colSort[columnMax + 1];

namespace {
// Clamps in 32 bits before narrowing, so a very large width ends at widthMax instead of wrapping
// round to a small one.
uint16_t widthClamp(uint32_t w) {
    return uint16_t(std::clamp<uint32_t>(w, HeaderColumns::widthMin, HeaderColumns::widthMax));
}

// The order of top rows as placeTop() searches it. tieCmp settles equal rows, so the place found
// does not depend on which row came first.
bool threadLess(const HeaderRow *a, const HeaderRow *b) {
    int r = HeaderRow::threadCmp(a, b);
    if (!r) r = HeaderRow::tieCmp(a, b);
    return r < 0;
}

// The order of replies under one parent: they are compared as themselves, without the step through
// the thread heads that threadLess() takes.
int colTie(const HeaderRow *a, const HeaderRow *b) {
    int r = HeaderRow::colCmp(a, b);
    return r ? r : HeaderRow::tieCmp(a, b);
}

// Keys in use on this thread bring their own view flags, so a switch of the global flag does not
// reach a sort that is already running with them.
bool threaded() {
    const HeaderColumns::SortKeys *k = HeaderColumns::keysInUse();
    return k ? k->threaded : viewThreaded;
}

bool bySubject() {
    const HeaderColumns::SortKeys *k = HeaderColumns::keysInUse();
    return k ? k->threadSubject : viewThreadSubject;
}

// One pointer per thread: keys set for a sort on one thread leave the order seen by the others
// alone.
thread_local const HeaderColumns::SortKeys *keysHere = nullptr;
} // namespace

// ---- column table ----------------------------------------------------------------------

namespace {
// Lists the columns not yet taken whose key is not negative, by ascending key
// (the table's order among equal keys), marks them taken and counts them.
template <class KEY>
int columnsBy(ColumnInfo **list, bool *taken, KEY key) {
    // Picks the smallest remaining key on each round. Keys 10, -1, 10 and 5 list the entries 3, 0
    // and 2 and return 3. No closing null is written, so callers clear the list first.
    int n = 0;
    for (; n < HeaderColumns::columnMax; ++n) {
        int best = -1, bestKey = 0;
        for (int i = 0; i < HeaderColumns::columnMax; ++i) {
            int k = taken[i] ? -1 : key(HeaderColumns::columnInfo[i]);
            // The >= passes over a later column with an equal key, which is what keeps the table's
            // order among equals.
            if (k < 0 || (best >= 0 && k >= bestKey)) continue;
            best = i;
            bestKey = k;
        }
        if (best < 0) break;
        taken[best] = true;
        list[n] = &HeaderColumns::columnInfo[best];
    }
    return n;
}
} // namespace

// columnDefaults is a copy of the table's first values, so every field goes back, labels included.
// Pointers to table entries stay good because the entries are overwritten in place, but both lists
// have to be rebuilt.
void HeaderColumns::colDefaults() {
    memcpy(columnInfo, columnDefaults, sizeof columnInfo);
    colLists();
}

namespace {
// What a column's entry in the table and in the settings have in common.
template <class TO, class FROM>
void columnCopy(TO &to, const FROM &from) {
    Text::copy(to.label, from.label, sizeof to.label);
    to.display = from.display;
    to.message = from.message;
    to.position = from.position;
    to.width = from.width;
    to.sort = from.sort;
    to.sortForward = from.sortForward;
}
} // namespace

void HeaderColumns::colFromSettings() {
    // Stops at the shorter of the two tables; columns the settings do not know keep the values
    // they have.
    for (int i = 0; i < columnMax && i < int(columnCount); ++i) {
        ColumnInfo &c = columnInfo[i];
        columnCopy(c, columnSettings[i]);
        // An empty label in the settings would leave the column without a title, so the built-in
        // one takes its place.
        if (!c.label[0]) Text::copy(c.label, columnDefaults[i].label, sizeof c.label);
    }
    colLists();
}

void HeaderColumns::colToSettings() {
    for (int i = 0; i < columnMax && i < int(columnCount); ++i) columnCopy(columnSettings[i], columnInfo[i]);
}

void HeaderColumns::colClear(ColumnInfo **list) {
    for (int i = 0; i <= columnMax; ++i) list[i] = nullptr;
}

bool HeaderColumns::colFind(ColumnInfo *const *list, const ColumnInfo *column) {
    if (!list || !column) return false;
    for (int i = 0; i < columnMax && list[i]; ++i)
        if (list[i] == column) return true;
    return false;
}

// Compares addresses: a copy of an entry, a null pointer and the closing entry at columnMax all
// fail. The editing methods test this before they touch the column they were given.
bool HeaderColumns::colLegal(const ColumnInfo *column) {
    for (int i = 0; i < columnMax; ++i)
        if (column == &columnInfo[i]) return true;
    return false;
}

// Rebuilds the shown list from the display flags and positions, then writes both back to the
// table. Positions serve only to give the order here; colShowAlign() replaces them with the real
// ones.
void HeaderColumns::colShowCreate() {
    for (int i = 0; i < columnMax; ++i) {
        ColumnInfo &c = columnInfo[i];
        if (c.position > hiddenPosition) c.position = hiddenPosition;
        c.width = widthClamp(c.width);
    }
    colClear(colShow);
    bool taken[columnMax] = {};
    int n = columnsBy(colShow, taken, [](const ColumnInfo &c) { return c.display ? int(c.position) : -1; });
    // At least one column is shown at all times. When every display flag is off, the table's first
    // column is turned on again.
    if (n == 0) {
        columnInfo[0].display = true;
        taken[0] = true;
        colShow[n++] = &columnInfo[0];
    }
    // A hidden column gets the highest position, so one whose flag is later turned on without a
    // place of its own joins at the right end.
    for (int i = 0; i < columnMax; ++i) {
        columnInfo[i].display = taken[i];
        if (!taken[i]) columnInfo[i].position = hiddenPosition;
    }
    colShowAlign();
}

void HeaderColumns::colShowAlign() {
    uint32_t x = uint32_t(left);
    for (int i = 0; i < columnMax && colShow[i]; ++i) {
        colShow[i]->width = widthClamp(colShow[i]->width);
        // x is summed in 32 bits and cut to hiddenPosition only when stored, so a wide set of
        // columns cannot wrap. Widths 126, 86 and 116 start at left, left + 126 and left + 212.
        colShow[i]->position = uint16_t(std::min<uint32_t>(x, hiddenPosition));
        x += colShow[i]->width;
    }
}

// Closes up the ranks: 1, 3 and 50 become 1, 2 and 3. Hidden columns lose theirs, since a column
// sorts only while it is shown. With no key left, the first displayed column in table order
// becomes the key and keeps its direction.
void HeaderColumns::colSortCreate() {
    colClear(colSort);
    bool taken[columnMax] = {};
    int n = columnsBy(colSort, taken, [](const ColumnInfo &c) { return c.display && c.sort ? int(c.sort) : -1; });
    for (int k = 0; k < n; ++k) colSort[k]->sort = uint16_t(k + 1);
    if (n == 0) {
        for (int i = 0; i < columnMax; ++i)
            if (columnInfo[i].display) {
                // Marked as taken, or the loop at the end would set its new rank back to 0.
                taken[i] = true;
                columnInfo[i].sort = 1;
                colSort[0] = &columnInfo[i];
                break;
            }
    }
    for (int i = 0; i < columnMax; ++i)
        if (!taken[i]) columnInfo[i].sort = 0;
}

// The shown list comes first because it settles the display flags, including the column it turns
// on when none is left, and colSortCreate() reads those flags.
void HeaderColumns::colLists() {
    colShowCreate();
    colSortCreate();
}

// Mixes column ids and directions in key order, so the same keys in another order normally give
// another stamp. Column 1 enters as 3 when forward and as 2 when reversed. The threading flags do
// not take part.
uint64_t HeaderColumns::keyStamp() {
    SortKeys k = keysHere ? *keysHere : sortKeys();
    uint64_t s = 1469598103934665603ull;
    for (int i = 0; i < k.count; ++i)
        s = (s ^ (uint64_t(k.columnId[i]) * 2 + (k.forward[i] ? 1 : 0))) * 1099511628211ull;
    return s;
}

// Copies the keys by value, so that a sort can hold on to them through KeysInUse while the table
// goes on changing.
HeaderColumns::SortKeys HeaderColumns::sortKeys() {
    SortKeys k;
    for (; k.count < columnMax && colSort[k.count]; ++k.count) {
        k.columnId[k.count] = colSort[k.count]->columnId;
        k.forward[k.count] = colSort[k.count]->sortForward;
    }
    {
        // The menus change them under the window lock, the Preferences window under this one.
        std::lock_guard<std::mutex> g(StorageSettings::valuesLock());
        k.threaded = viewThreaded;
        k.threadSubject = viewThreadSubject;
    }
    return k;
}

// Null when this thread has set no keys; callers then turn to colSort and the global flags.
const HeaderColumns::SortKeys *HeaderColumns::keysInUse() { return keysHere; }

// Points the thread at this object's own copy and remembers what was in use before. Nested objects
// must therefore end on the thread that made them, in reverse order, so that each puts back the
// right keys.
HeaderColumns::KeysInUse::KeysInUse(const SortKeys &keys) : keys_(keys), previous_(keysHere) { keysHere = &keys_; }

HeaderColumns::KeysInUse::~KeysInUse() { keysHere = previous_; }

// ---- sort keys ------------------------------------------------------------------------------

namespace {
// A column's rank among the sort keys (0: none) and direction, the lists
// rebuilt after.
bool keySet(ColumnInfo *c, uint16_t sort, bool forward) {
    // The rank written is provisional, since colLists() numbers the keys afresh. The constant true
    // lets callers chain this behind their checks, which have to come first because c is not
    // tested here.
    c->sort = sort;
    c->sortForward = forward;
    HeaderColumns::colLists();
    return true;
}
} // namespace

bool HeaderColumns::colSortPrimary(ColumnInfo *c) {
    if (!colLegal(c) || colSort[0] == c) return false;
    if (colSort[0]) colSort[0]->sort = 0;
    return keySet(c, 1, true);
}

// Ranked after every key there is; colSortCreate numbers the keys afresh.
bool HeaderColumns::colSortSecondary(ColumnInfo *c) {
    // 50 lies above any rank colSortCreate() hands out, as it gives at most one per column. With
    // keys ranked 1 and 2, the new one ends up as 3.
    return colLegal(c) && !colFind(colSort, c) && keySet(c, 50, true);
}

// Taking away the only key does not leave the list unsorted: colSortCreate() then picks the first
// displayed column, which may be this one again.
bool HeaderColumns::colSortRemove(ColumnInfo *c) { return colLegal(c) && colFind(colSort, c) && keySet(c, 0, true); }

bool HeaderColumns::colSortReverse(ColumnInfo *c) {
    return colLegal(c) && colFind(colSort, c) && keySet(c, c->sort, !c->sortForward);
}

// ---- geometry -------------------------------------------------------------------------------------

ColumnInfo *HeaderColumns::colShowLast() {
    ColumnInfo *last = nullptr;
    for (int i = 0; i < columnMax && colShow[i]; ++i) last = colShow[i];
    return last;
}

// Gives the Subject column whatever room the other shown columns leave. Without Subject among them
// nothing changes. The columns to its right move along, so the positions are laid out again, and
// the result tells whether the width changed.
bool HeaderColumns::colStretch(float available) {
    ColumnInfo *elastic = nullptr;
    float others = 0;
    for (int i = 0; i < columnMax && colShow[i]; ++i) {
        if (!elastic && colShow[i]->columnId == HeaderRow::colSubject) elastic = colShow[i];
        else others += colShow[i]->width;
    }
    if (!elastic) return false;
    uint16_t old = elastic->width;
    // A shortage is raised to 0 before the cast, because a negative float has no unsigned value;
    // widthClamp() then lifts it to widthMin.
    elastic->width = widthClamp(uint32_t(std::max(0.0f, available - left - others)));
    colShowAlign();
    return elastic->width != old;
}

float HeaderColumns::colWidth() {
    ColumnInfo *last = colShowLast();
    return last ? float(last->position) + float(last->width) : 0;
}

// The extra 3 reach past the last column's handle, which colHit() ends at 2 beyond the edge.
// colDrag() can thus tell a drop after the last column from one on its handle.
float HeaderColumns::colShowEnd() { return colWidth() + 3; }

// Each column has a title zone and a handle around its right edge. For a column from 100 to 200, x
// from 103 to 197 is the title and 198 to 202 the handle; the next title starts at 203. The narrow
// gaps between them count as no hit.
HeaderColumns::Hit HeaderColumns::colHit(float x, ColumnInfo **column) {
    if (column) *column = nullptr;
    for (int i = 0; i < columnMax && colShow[i]; ++i) {
        ColumnInfo *c = colShow[i];
        float pos = c->position, right = float(c->position) + float(c->width);
        // Columns are tried from left to right, so an x before this title was already turned down
        // by those on the left, and no later column can hold it.
        if (x < pos + 3) return hitNone;
        if (x <= right - 3) {
            if (column) *column = c;
            return hitTitle;
        }
        if (x >= right - 2 && x <= right + 2) {
            if (column) *column = c;
            return hitHandle;
        }
    }
    return hitNone;
}

// A plain click makes the column the primary key or reverses it if it is that already; Shift adds,
// removes or reverses without dropping the other keys; Control only reverses an existing key.
// Shift is tested first, so Shift with Control acts as Shift, and other modifiers do nothing.
bool HeaderColumns::colClick(ColumnInfo *c, uint32_t modifiers) {
    if (!colLegal(c)) return false;
    bool primary = colSort[0] == c;
    bool key = colFind(colSort, c);
    if (modifiers & modShift) {
        if (primary) return colSortReverse(c);
        if (key) return colSortRemove(c);
        return colSortSecondary(c);
    }
    if (modifiers & modControl) return key ? colSortReverse(c) : false;
    if (modifiers) return false;
    return primary ? colSortReverse(c) : colSortPrimary(c);
}

// x is where the right edge was dragged to: a column at 136 pulled to 250 becomes 114 wide. An x
// left of the column gives widthMin. The limit of 65535 keeps the cast in range, and
// colShowAlign() applies widthMax and shifts the columns to the right.
bool HeaderColumns::colResize(ColumnInfo *c, float x, float barRight) {
    if (!colLegal(c) || !c->display) return false;
    if (x > barRight) x = barRight;
    float w = x - float(c->position);
    if (w < widthMin) w = widthMin;
    uint16_t old = c->width;
    c->width = uint16_t(std::min<float>(w, 65535));
    colShowAlign();
    return c->width != old;
}

// Called with the place the column is dragged over, and returns true only when the lists were
// rebuilt. Dragging the only shown column out of the bar still leaves one, since colShowCreate()
// turns on the table's first column.
bool HeaderColumns::colDrag(ColumnInfo *d, float x, bool inside) {
    if (!colLegal(d)) return false;
    if (!inside) {
        if (!d->display) return false;
        d->display = false;
        colLists();
        return true;
    }
    ColumnInfo *h = nullptr;
    Hit hit = colHit(x, &h);
    if (hit == hitNone) {
        // The highest position makes the rebuild list this column last. A column that is last
        // already stays as it is, so holding the pointer there causes no further rebuilds.
        if (x >= colShowEnd() && colShowLast() != d) {
            d->display = true;
            d->position = hiddenPosition;
            colLists();
            return true;
        }
        return false;
    }
    if (hit == hitHandle || h == d) return false;
    // A narrow column swapped at once with a wide one would leave the pointer over the wide one,
    // and the next move would swap them back. So it waits until its new place will lie under the
    // pointer. With d at 100, 50 wide, and h at 150, 100 wide, the swap comes from x = 200 on; d
    // then covers 200 to 250.
    bool dLeft = d->display && d->position < h->position;
    bool allowed = !d->display || d->width >= h->width;
    if (!allowed) {
        float hl = h->position, hr = float(h->position) + float(h->width);
        allowed = dLeft ? x >= hr - float(d->width) : x <= hl + float(d->width);
    }
    if (!allowed) return false;
    // Only the order of these positions counts, as the rebuild lays the columns out again. d takes
    // the place of h, and h steps aside towards where d came from. A hidden column has dLeft false
    // and so lands to the left of h.
    uint16_t at = h->position;
    d->display = true;
    d->position = at;
    h->position = dLeft ? uint16_t(at - 2) : uint16_t(at + 2);
    colLists();
    return true;
}

// ---- a plain outline --------------------------------------------------------------------------

long HeaderRows::indexOf(const HeaderRow *row) const {
    // The map is rebuilt at the first lookup after a change, so a series of addAt() calls costs
    // one rebuild. Both it and the dirty flag change inside a const method. A row listed twice is
    // found at its later place.
    if (dirty_) {
        where_.clear();
        where_.reserve(rows_.size());
        for (size_t i = 0; i < rows_.size(); ++i) where_[rows_[i]] = i;
        dirty_ = false;
    }
    auto it = where_.find(row);
    return it == where_.end() ? -1 : long(it->second);
}

bool HeaderRows::addAt(HeaderRow *row, size_t index) {
    // An index equal to the size appends; a larger one is refused with nothing changed. Whether
    // the row is listed already is not checked.
    if (!row || index > rows_.size()) return false;
    rows_.insert(rows_.begin() + long(index), row);
    dirty_ = true;
    return true;
}

bool HeaderRows::remove(HeaderRow *row) {
    long i = indexOf(row);
    if (i < 0) return false;
    rows_.erase(rows_.begin() + i);
    dirty_ = true;
    return true;
}

void HeaderRows::replace(const std::vector<HeaderRow *> &order) {
    rows_ = order;
    dirty_ = true;
}

// ---- ordering ------------------------------------------------------------------------------------------

namespace {
// One full ordering of a list of rows. Each row's stamp is its place in the
// list: a parent is in the list when its stamp falls in this ordering's range,
// and the passes work on places in arrays of their own, touching the rows
// themselves in their own order.
class Ordering {
public:
    // The list is held by reference, so it must outlive this object and stay unchanged.
    // stampNext() reserves one value per row, and no other ordering gets values from this range.
    Ordering(const std::vector<HeaderRow *> &rows, bool tree)
        : rows_(rows), n_(rows.size()), tree_(tree), base_(HeaderRow::stampNext(rows.size())) {
        for (size_t i = 0; i < n_; ++i) rows_[i]->stamp = base_ + i;
    }

    // One more pass over the rows: the split into top rows and replies, and
    // each row's compact key (with its thread head's, for the top level), so
    // that the sorts below touch no row but on ties.
    void split(const CompactKeys &keys) {
        subKeyed_.reserve(tree_ ? n_ : 0);
        for (size_t i = 0; i < n_; ++i) {
            HeaderRow *r = rows_[i];
            if (placeOf(r) != i) continue; // listed twice: the first place counts
            CompactKeys::Key k = keys.key(r);
            // UINT32_MAX stands for no place in this list; order() turns away lists long enough to
            // reach it. Rows whose parent is not listed, rows that are their own parent, and every
            // row in the flat view therefore go to the top level.
            uint32_t p = tree_ && r->parent && r->parent != r ? placeOf(r->parent) : UINT32_MAX;
            if (p != UINT32_MAX) {
                subKeyed_.push_back(Sub{k, p, uint32_t(i)});
            } else {
                // A row that heads its thread reuses its own key. In the flat view each row is its
                // own head, and the head need not be in the list, as only its key is wanted.
                const HeaderRow *head = tree_ && r->thread && r->thread->head() ? r->thread->head() : r;
                topKeyed_.push_back(Top{head == r ? k : keys.key(head), k, head, uint32_t(i)});
            }
        }
    }

    // The top level in the order of the rows' thread heads, then their own.
    void sortTops(const CompactKeys &keys) {
        const std::vector<HeaderRow *> &rows = rows_;
        // Follows the rule of threadCmp(): different heads decide first, then the rows themselves.
        // placeTop() later searches this order with threadLess(), so the two must be changed
        // together.
        std::sort(topKeyed_.begin(), topKeyed_.end(), [&keys, &rows](const Top &a, const Top &b) {
            if (a.head != b.head) {
                int r = keys.cmp(a.headKey, a.head, b.headKey, b.head);
                if (r) return r < 0;
            }
            return keys.less(a.key, rows[a.row], b.key, rows[b.row]);
        });
        tops_.resize(topKeyed_.size());
        for (size_t i = 0; i < topKeyed_.size(); ++i) tops_[i] = topKeyed_[i].row;
        topKeyed_ = {};
    }

    // Replies grouped by parent, in key order; each parent notes where its
    // run begins.
    void groupReplies(const CompactKeys &keys) {
        const std::vector<HeaderRow *> &rows = rows_;
        // Sorting by parent first makes the replies of each parent one run in subs_. Replies to
        // places 4, 2 and 4 come out as 2, 4, 4, so first_[2] is 0 with count 1, and first_[4] is
        // 1 with count 2.
        std::sort(subKeyed_.begin(), subKeyed_.end(), [&keys, &rows](const Sub &a, const Sub &b) {
            if (a.parent != b.parent) return a.parent < b.parent;
            return keys.less(a.key, rows[a.row], b.key, rows[b.row]);
        });
        subs_.resize(subKeyed_.size());
        first_.assign(n_, 0);
        count_.assign(n_, 0);
        for (size_t i = 0; i < subKeyed_.size(); ++i) {
            subs_[i] = subKeyed_[i].row;
            uint32_t p = subKeyed_[i].parent;
            if (count_[p]++ == 0) first_[p] = uint32_t(i);
        }
        subKeyed_ = {};
    }

    // Depth first from each top row, then from the rows whose parent links
    // loop; what it learns of each row is written to the rows afterwards, in
    // their own order.
    void emit(std::vector<HeaderRow *> *out) {
        placed_.assign(n_, 0);
        hasSub_.assign(n_, 0);
        level_.assign(n_, 0);
        emitted_.reserve(n_);
        for (uint32_t t : tops_) emitTree(t);
        emitLoops();
        for (size_t i = 0; i < n_; ++i) {
            HeaderRow *r = rows_[i];
            if (placeOf(r) != i) continue;
            r->placed = placed_[i];
            r->outlineLevel = level_[i];
            r->hasSubitems = hasSub_[i];
        }
        out->reserve(emitted_.size());
        for (uint32_t i : emitted_) out->push_back(rows_[i]);
    }

private:
    struct Top {
        CompactKeys::Key headKey, key;
        const HeaderRow *head;
        uint32_t row;
    };
    struct Sub {
        CompactKeys::Key key;
        uint32_t parent, row;
    };
    // next and end bound the replies still to visit in subs_. level is the level of those replies,
    // not of the row they hang under, which is parent.
    struct Frame {
        uint32_t next, end, level, parent;
    };

    // The subtraction is unsigned, so one comparison tests both ends of the range. With base_ 100
    // and n_ 10, stamp 105 gives place 5, while 99 wraps to a huge number and counts as not
    // listed, like any stamp left by another pass.
    uint32_t placeOf(const HeaderRow *r) const {
        uint64_t at = r->stamp - base_;
        return at < n_ ? uint32_t(at) : UINT32_MAX;
    }

    // Keeps its own stack instead of calling itself, so a very deep thread cannot exhaust the call
    // stack. A row is emitted before its replies are pushed, which puts each subtree directly
    // behind its root.
    void emitTree(uint32_t top) {
        placed_[top] = 1;
        level_[top] = 0;
        emitted_.push_back(top);
        stack_.push_back({first_[top], first_[top] + count_[top], 1, top});
        while (!stack_.empty()) {
            // A reference into stack_, which the push at the end of the loop may move. That is why
            // the level is copied out, and nothing may read f after that push.
            Frame &f = stack_.back();
            if (f.next == f.end) {
                stack_.pop_back();
                continue;
            }
            uint32_t r = subs_[f.next++];
            uint32_t lv = f.level;
            // Met when parent links loop back to a row already emitted. It is skipped before
            // hasSub_ is set, so the row above does not claim a reply that stands elsewhere.
            if (placed_[r]) continue;
            placed_[r] = 1;
            // Only the stored level is capped, while lv counts on: a row 203 deep is stored at 200
            // and its replies are still visited.
            level_[r] = std::min(lv, HeaderRow::levelMax);
            hasSub_[f.parent] = 1;
            emitted_.push_back(r);
            if (count_[r]) stack_.push_back({first_[r], first_[r] + count_[r], lv + 1, r});
        }
    }

    // Rows whose parent links loop never reach a top row; they stand at the top
    // level, each with what hangs below it.
    void emitLoops() {
        // Top rows and replies together are all the places there are, so equal numbers mean no
        // loop and the search for leftovers is skipped.
        if (emitted_.size() >= subs_.size() + tops_.size()) return;
        std::vector<uint32_t> rest;
        for (uint32_t r : subs_)
            if (!placed_[r]) rest.push_back(r);
        const std::vector<HeaderRow *> &rows = rows_;
        // Fewest references first, so the likely start of the thread opens the loop and the others
        // hang below it. If A (1 reference) and B (2) are each other's parent, A goes to the top,
        // B is emitted under it, and B's own turn is skipped.
        std::sort(rest.begin(), rest.end(), [&rows](uint32_t x, uint32_t y) {
            HeaderRow *a = rows[x], *b = rows[y];
            int r = a->refCount() - b->refCount();
            if (!r) r = HeaderRow::tieCmp(a, b);
            return r < 0;
        });
        for (uint32_t r : rest) {
            if (placed_[r]) continue;
            // Breaks the loop in the row itself and not just in this output, so that its parent
            // link agrees with its place at the top level.
            rows_[r]->parent = nullptr;
            emitTree(r);
        }
    }

    const std::vector<HeaderRow *> &rows_;
    const size_t n_;
    const bool tree_;
    const uint64_t base_;
    std::vector<Top> topKeyed_;
    std::vector<Sub> subKeyed_;
    std::vector<uint32_t> tops_, subs_, first_, count_;
    std::vector<uint8_t> placed_, hasSub_;
    std::vector<uint32_t> level_, emitted_;
    std::vector<Frame> stack_;
};
} // namespace

// rows and out must be different vectors, since out is cleared before rows is read. cont is asked
// between the passes and not inside them; once emit() starts the ordering runs to its end, so out
// is either empty or complete.
bool HeaderSort::order(const std::vector<HeaderRow *> &rows, std::vector<HeaderRow *> *out, const Continue &cont) {
    if (!out) return false;
    out->clear();
    if (rows.size() >= UINT32_MAX) return false;
    auto stopped = [&cont] { return cont && !cont(); };
    Ordering o(rows, threaded());
    if (stopped()) return false;
    const CompactKeys keys = CompactKeys::current();
    o.split(keys);
    if (stopped()) return false;
    o.sortTops(keys);
    if (stopped()) return false;
    o.groupReplies(keys);
    if (stopped()) return false;
    o.emit(out);
    return true;
}

// Works on a copy and puts the result in with one replace() after the last check of cont, so a
// sort told to stop leaves the outline in its old order. An empty outline counts as sorted.
bool HeaderSort::listSort(HeaderOutline *outline, const Continue &cont) {
    if (!outline) return false;
    std::vector<HeaderRow *> rows = outline->all();
    if (rows.empty()) return true;
    std::vector<HeaderRow *> out;
    if (!order(rows, &out, cont)) return false;
    if (cont && !cont()) return false;
    outline->replace(out);
    return true;
}

// The threads are sorted before the rows, and a stop there leaves the rows alone. Without threads
// only the rows are sorted.
bool HeaderSort::sort(HeaderOutline *outline, Threader *threads, const Continue &cont) {
    if (threads && !threads->threadSort(cont)) return false;
    return listSort(outline, cont);
}

namespace {
// New rows placed into a sorted outline in a linked order over the rows it
// shows, and put in with one merge: each insertion into a big list renumbered
// every row after it, and orphaned replies of a bulk delete come by the
// hundred. Places are ids: the shown rows' indexes, then the new rows'.
class Placement {
public:
    Placement(HeaderOutline *outline, const std::vector<HeaderRow *> &rows, bool tree)
        : outline_(outline), tree_(tree) {
        // placed means that a row has links in the order below. The new rows are cleared first and
        // the shown ones set after, so a row passed in that is already shown ends up true and is
        // dropped; freshId_ drops repeats.
        for (HeaderRow *r : rows)
            if (r) r->placed = false;
        // In one pass of the outline: row by row, each read took the list's lock.
        shown_ = outline->all();
        for (HeaderRow *r : shown_) r->placed = true;
        n_ = uint32_t(shown_.size());
        for (HeaderRow *r : rows) {
            if (!r || r->placed || freshId_.count(r)) continue;
            freshId_.emplace(r, n_ + uint32_t(fresh_.size()));
            fresh_.push_back(r);
            r->outlineLevel = 0;
            r->hasSubitems = false;
        }
        // end_ is a link of its own that closes the order into a ring. With 3 shown and 2 new
        // rows, ids 0 to 2 are shown, 3 and 4 new, and end_ is 5; next_ starts as 1, 2, 5, and
        // next_[5] is 0. In an empty outline end_ links to itself, so inserting needs no special
        // case.
        end_ = n_ + uint32_t(fresh_.size());
        next_.resize(end_ + 1);
        prev_.resize(end_ + 1);
        for (uint32_t i = 0; i < n_; ++i) {
            next_[i] = i + 1 < n_ ? i + 1 : end_;
            prev_[i] = i ? i - 1 : end_;
        }
        next_[end_] = n_ ? 0 : end_;
        prev_[end_] = n_ ? n_ - 1 : end_;
        for (uint32_t i = 0; i < n_; ++i)
            if (!tree_ || shown_[i]->outlineLevel == 0) tops_.push_back(i);
    }

    bool none() const { return fresh_.empty(); }

    // Each new row under its parent, a parent that is new itself placed first;
    // a row with no place under a parent goes among the top rows.
    void placeAll() {
        std::vector<HeaderRow *> stack;
        std::unordered_set<HeaderRow *> waiting;
        for (HeaderRow *first : fresh_) {
            if (first->placed) continue;
            stack.push_back(first);
            waiting.insert(first);
            while (!stack.empty()) {
                HeaderRow *r = stack.back();
                HeaderRow *p = tree_ ? r->parent : nullptr;
                // The parent goes on the stack above its reply and is handled first, because the
                // reply needs its level and links. waiting stops the climb in a loop: with A and B
                // each other's parent, B finds A waiting, goes to the top with its link cleared,
                // and A then goes under B.
                if (p && !p->placed && freshId_.count(p) && !waiting.count(p)) {
                    stack.push_back(p);
                    waiting.insert(p);
                    continue;
                }
                stack.pop_back();
                waiting.erase(r);
                if (r->placed) continue;
                uint32_t id = freshId_[r];
                if (p && p->placed && placeUnder(id, p)) continue;
                // No place under a parent: the parent is not shown, or the links loop.
                if (p) r->parent = nullptr;
                placeTop(id);
            }
        }
    }

    // The merge into the outline.
    void commit() {
        // The walk counts shown and new rows alike, so each index is the row's place in the
        // finished list, and the pairs come out in ascending order. A new row between two shown
        // ones is handed over with index 1.
        std::vector<std::pair<size_t, HeaderRow *>> at;
        at.reserve(fresh_.size());
        size_t index = 0;
        for (uint32_t id = next_[end_]; id != end_; id = next_[id], ++index)
            if (id >= n_) at.emplace_back(index, fresh_[id - n_]);
        if (!outline_->addAtMany(at)) {
            // The outline took none of this as done, so the rows must not go on looking placed.
            for (HeaderRow *r : fresh_) r->placed = false;
            return;
        }
        // placeUnder() reports shown parents at once but not new ones, as they were not in the
        // outline then; they are reported here, after the merge.
        for (HeaderRow *r : fresh_)
            if (r->hasSubitems) outline_->changed(r);
    }

private:
    HeaderRow *rowAt(uint32_t id) const { return id < n_ ? shown_[id] : fresh_[id - n_]; }

    // A new row has links only once it is placed. For any other row the outline's index must still
    // point at the same row in shown_, since ids are indexes into that copy.
    long idOf(const HeaderRow *r) const {
        auto f = freshId_.find(r);
        if (f != freshId_.end()) return r->placed ? long(f->second) : -1;
        long i = outline_->indexOf(r);
        return i >= 0 && size_t(i) < n_ && shown_[size_t(i)] == r ? i : -1;
    }

    // Passing end_ as before appends to the order, since its prev_ is the last row.
    void linkBefore(uint32_t id, uint32_t before) {
        uint32_t after = prev_[before];
        next_[after] = id;
        prev_[id] = after;
        next_[id] = before;
        prev_[before] = id;
        rowAt(id)->placed = true;
    }

    // Linking before the next top row puts the new one behind the whole subtree of the top row
    // before it. The new id joins tops_ so that later rows are compared with it too; that insert
    // comes last because it invalidates the iterator read just before.
    void placeTop(uint32_t id) {
        HeaderRow *r = rowAt(id);
        auto at = std::upper_bound(tops_.begin(), tops_.end(), r,
                                   [this](const HeaderRow *a, uint32_t b) { return threadLess(a, rowAt(b)); });
        r->outlineLevel = 0;
        linkBefore(id, at == tops_.end() ? end_ : *at);
        tops_.insert(at, id);
    }

    // Under its parent, before the first sibling that does not sort before it.
    bool placeUnder(uint32_t id, HeaderRow *p) {
        long pid = idOf(p);
        if (pid < 0) return false;
        HeaderRow *r = rowAt(id);
        // Reads the parent's level, which must be final by now; this is why placeAll() places new
        // parents first.
        r->outlineLevel = std::min(p->outlineLevel + 1, HeaderRow::levelMax);
        if (!p->hasSubitems) {
            p->hasSubitems = true;
            if (size_t(pid) < n_) outline_->changed(p);
        }
        uint32_t x = next_[uint32_t(pid)];
        // Compares only with direct replies of p and steps over what hangs below them. A row that
        // is no reply of p and lies at a lower level than r is past the subtree. With replies B
        // and D, and C under B, a row sorting between B and D passes B and C and stops at D.
        for (; x != end_; x = next_[x]) {
            HeaderRow *xr = rowAt(x);
            if (xr->parent != p && xr->outlineLevel < r->outlineLevel) break;
            if (xr->parent == p && colTie(xr, r) >= 0) break;
        }
        linkBefore(id, x);
        return true;
    }

    HeaderOutline *outline_;
    const bool tree_;
    std::vector<HeaderRow *> shown_, fresh_;
    std::unordered_map<const HeaderRow *, uint32_t> freshId_;
    uint32_t n_ = 0, end_ = 0; // end_: both ends of the order, as one link
    std::vector<uint32_t> next_, prev_, tops_;
};
} // namespace

// The outline must already be in sort order with its levels set, because places are searched for
// and the shown rows are not sorted again.
void HeaderSort::listAdd(HeaderOutline *outline, const std::vector<HeaderRow *> &rows) {
    if (!outline || rows.empty()) return;
    Placement place(outline, rows, threaded());
    if (place.none()) return;
    place.placeAll();
    place.commit();
}

// Takes rows out from the bottom up, so replies go before the row above them and a whole subtree
// can be given in any order. A row that still has something below it stays listed. Returns how
// many were really removed.
size_t HeaderSort::listDel(HeaderOutline *outline, const std::vector<HeaderRow *> &rows) {
    if (!outline) return 0;
    std::vector<std::pair<long, HeaderRow *>> at;
    for (HeaderRow *r : rows) {
        long i = r ? outline->indexOf(r) : -1;
        if (i >= 0) at.emplace_back(i, r);
    }
    std::sort(at.begin(), at.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    size_t removed = 0;
    for (auto &[unused, r] : at) {
        (void)unused;
        long i = outline->indexOf(r);
        // A row given twice is already gone at its second turn.
        if (i < 0) continue;
        HeaderRow *next = outline->itemAt(size_t(i) + 1);
        if (next && next->outlineLevel > r->outlineLevel) continue; // something still stands under it
        outline->remove(r);
        ++removed;
        // r is still read after its removal, so remove() must leave the row itself alive. When the
        // row behind the parent is no longer deeper than it, the last reply is gone and the
        // parent's mark is cleared.
        HeaderRow *p = r->parent;
        long pi = p ? outline->indexOf(p) : -1;
        if (pi >= 0 && p->hasSubitems) {
            HeaderRow *after = outline->itemAt(size_t(pi) + 1);
            if (!after || after->outlineLevel <= p->outlineLevel) {
                p->hasSubitems = false;
                outline->changed(p);
            }
        }
    }
    return removed;
}

// Reads the subtree off the levels alone: the rows right behind this one as long as they are
// deeper. A row at level 1 followed by levels 2, 3, 2 and 1 gives four rows, itself included. A
// row that is not listed gives an empty result.
std::vector<HeaderRow *> HeaderSort::subtree(const HeaderOutline *outline, const HeaderRow *row) {
    std::vector<HeaderRow *> out;
    long i = outline && row ? outline->indexOf(row) : -1;
    if (i < 0) return out;
    out.push_back(outline->itemAt(size_t(i)));
    for (size_t j = size_t(i) + 1, n = outline->count(); j < n; ++j) {
        HeaderRow *x = outline->itemAt(j);
        if (x->outlineLevel <= row->outlineLevel) break;
        out.push_back(x);
    }
    return out;
}

// Takes each row with a changed parent out of the outline together with its subtree, then merges
// them all back by their new links. In the flat view parents do not affect places, so only the
// links change. The result counts the rows moved along as well.
size_t HeaderSort::reSuperItem(HeaderOutline *outline, Threader *threads, const std::vector<HeaderRow *> &newRows) {
    if (!outline || !threads) return 0;
    std::vector<HeaderRow *> changed = threads->listReSuperItem(newRows);
    if (changed.empty() || !threaded()) return 0;
    std::vector<HeaderRow *> moved;
    for (HeaderRow *c : changed) {
        if (outline->indexOf(c) < 0) continue; // already taken out below another
        std::vector<HeaderRow *> sub = subtree(outline, c);
        listDel(outline, sub);
        moved.insert(moved.end(), sub.begin(), sub.end());
    }
    listAdd(outline, moved);
    return moved.size();
}

// The Message-ID step gets the batch by pointer and may change it, so the later steps work on what
// it holds afterwards. A sorted list takes the rows by a merge and moves older rows whose parent
// has arrived; otherwise the rows are appended and everything is sorted.
bool HeaderSort::rowsAdd(HeaderOutline *outline, Threader *threads, std::vector<HeaderRow *> *batch,
                         const std::function<void(HeaderRow *dupe)> &dupe, const Continue &cont) {
    if (!outline || !threads || !batch) return false;
    threads->listMsgIDadd(batch, dupe);
    threads->listThreadAdd(*batch);
    if (bySubject() && threaded()) {
        // A join by subject depends on every row: the whole list is linked again.
        for (HeaderRow *r : *batch) {
            r->outlineLevel = 0;
            outline->addAt(r, outline->count());
        }
        return readStop(outline, threads, cont);
    }
    threads->listSuperItem(*batch);
    if (threads->sorted) {
        listAdd(outline, *batch);
        reSuperItem(outline, threads, *batch);
        // A merge of threads may have given one a new head.
        if (threads->sorted) return true;
    } else {
        threads->listReSuperItem(*batch);
        for (HeaderRow *r : *batch) {
            // Appended rows stand at the top level until the sort gives them their own. An old
            // level left in a row would make it look like a reply to whatever row comes before it.
            r->outlineLevel = 0;
            outline->addAt(r, outline->count());
        }
    }
    return sort(outline, threads, cont);
}

// Links all rows by parent before joining threads by subject, and sorts last, because the order
// rests on those links. A stop after the first step returns before the join can work on unfinished
// links.
bool HeaderSort::readStop(HeaderOutline *outline, Threader *threads, const Continue &cont) {
    if (!outline || !threads) return false;
    threads->superItemAll(cont);
    if (cont && !cont()) return false;
    threads->subjectJoin(bySubject(), cont);
    return sort(outline, threads, cont);
}

// Reports only the rows whose state really changes, so asking twice causes no second round of
// notices.
void HeaderSort::expand(HeaderOutline *outline, bool expanded) {
    if (!outline) return;
    for (HeaderRow *r : outline->all()) {
        if (r->expanded != expanded) {
            r->expanded = expanded;
            outline->changed(r);
        }
    }
}
