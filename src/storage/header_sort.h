// The header columns (which are shown, in which order, which are sort keys),
// the column bar's rules, and putting rows in order in the header list's
// outline: the full sort and the placement of new rows into a sorted outline.
// Storage layer: plain C++, no interface. The outline is reached through
// HeaderOutline, which the interface's list implements over its own rows;
// HeaderRows is a plain one for tests and for building an order off screen.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "storage/header_row.h"
#include "storage/threader.h"

class HeaderColumns {
public:
    struct ColumnInfo {
        uint32_t columnId; // HeaderRow::COLUMNID; 0 ends the table
        char label[41];
        bool leftAligned;
        bool display;
        bool message; // shown in the message view's header panel
        uint16_t position;
        uint16_t width;
        uint16_t sort; // 0 or the rank among the sort keys, 1 the primary
        bool sortForward;
    };
    static constexpr int columnMax = 11;
    static constexpr uint16_t hiddenPosition = 2000;
    static constexpr uint16_t widthMin = 30, widthMax = 600;
    static constexpr float left = 10; // where the first shown column starts

    // The eleven columns and a record of zeros.
    static ColumnInfo columnInfo[columnMax + 1];
    // Shown columns left to right, and sort keys primary first; each ends with null.
    static ColumnInfo *colShow[columnMax + 1];
    static ColumnInfo *colSort[columnMax + 1];

    // The table's initial values (also the settings' defaults), lists rebuilt.
    static void colDefaults();
    // Label, display, message, position, width, sort and direction from and to
    // the settings (columnSettings); reading rebuilds the lists.
    static void colFromSettings();
    static void colToSettings();

    static void colShowCreate();
    static void colShowAlign();
    static void colSortCreate();
    // Both lists (what the header view's colUpdate rebuilds before redrawing).
    static void colLists();

    // Sort key changes; each rebuilds the lists. True when the keys or a
    // direction changed: the caller redraws and asks for a full sort.
    static bool colSortPrimary(ColumnInfo *column);
    static bool colSortSecondary(ColumnInfo *column);
    static bool colSortRemove(ColumnInfo *column);
    static bool colSortReverse(ColumnInfo *column);

    static float colShowEnd();
    static ColumnInfo *colShowLast();
    static bool colFind(ColumnInfo *const *list, const ColumnInfo *column);
    static bool colLegal(const ColumnInfo *column);
    static void colClear(ColumnInfo **list);
    // The Subject column, when shown, takes the width the other shown columns
    // leave of `available` (within the width limits). True when it changed.
    static bool colStretch(float available);
    // The right edge of the last shown column, 0 when none: the list's width.
    static float colWidth();
    // A value that changes whenever the sort keys or a direction change.
    static uint64_t keyStamp();

    // The sort keys and the Threaded setting as one sort uses them. The
    // interface changes the table while a worker sorts: the worker copies them
    // first, under the lock the interface changes them under, and sorts with
    // the copy standing (KeysInUse) on its thread.
    struct SortKeys {
        int count = 0;
        uint32_t columnId[columnMax] = {};
        bool forward[columnMax] = {};
        bool threaded = false;
        bool threadSubject = false; // ThreadBySubject
    };
    static SortKeys sortKeys();
    // The copy in use on this thread, or null (the table itself is used then).
    static const SortKeys *keysInUse();
    class KeysInUse {
    public:
        explicit KeysInUse(const SortKeys &keys);
        ~KeysInUse();
        KeysInUse(const KeysInUse &) = delete;
        KeysInUse &operator=(const KeysInUse &) = delete;

    private:
        SortKeys keys_;
        const SortKeys *previous_;
    };

    // ---- the column bar's pointer rules (x in the bar's coordinates)
    enum Hit { hitNone, hitTitle, hitHandle };
    static Hit colHit(float x, ColumnInfo **column);
    // Modifier bits as the interface reports them.
    static constexpr uint32_t modShift = 1, modControl = 2;
    // A release over a title with the click still pending. True when the keys
    // changed (redraw, full sort).
    static bool colClick(ColumnInfo *column, uint32_t modifiers);
    // The pointer at x while resizing; the bar's right edge limits it. True when
    // the layout changed.
    static bool colResize(ColumnInfo *column, float x, float barRight);
    // A column drag at x, `inside` the bar or not. True when the layout changed.
    static bool colDrag(ColumnInfo *dragged, float x, bool inside);
};

// The outline the rows stand in: the full list in display order, collapsed rows
// included. Rows carry their outline level and has-subitems flag themselves
// (HeaderRow::outlineLevel, hasSubitems); `changed` tells the list one of
// them changed for a row it shows.
class HeaderOutline {
public:
    virtual ~HeaderOutline() = default;
    virtual size_t count() const = 0;
    virtual HeaderRow *itemAt(size_t index) const = 0;
    virtual long indexOf(const HeaderRow *row) const = 0; // -1 when absent
    virtual bool addAt(HeaderRow *row, size_t index) = 0;
    virtual bool remove(HeaderRow *row) = 0;
    // Adds rows at the indexes they are to have in the outline they make,
    // ascending; an outline behind a lock does it in one pass under it.
    virtual bool addAtMany(const std::vector<std::pair<size_t, HeaderRow *>> &at) {
        for (const auto &[index, row] : at)
            if (!addAt(row, index)) return false;
        return true;
    }
    // Empties the outline and adds the rows in this order.
    virtual void replace(const std::vector<HeaderRow *> &order) = 0;
    virtual void changed(HeaderRow *row) { (void)row; }
    // Every row in order; an outline behind a lock gives them in one hold of it.
    virtual std::vector<HeaderRow *> all() const {
        std::vector<HeaderRow *> out;
        out.reserve(count());
        for (size_t i = 0, n = count(); i < n; ++i) out.push_back(itemAt(i));
        return out;
    }
};

// An outline in a vector; it does not own its rows.
class HeaderRows : public HeaderOutline {
public:
    size_t count() const override { return rows_.size(); }
    HeaderRow *itemAt(size_t index) const override { return index < rows_.size() ? rows_[index] : nullptr; }
    long indexOf(const HeaderRow *row) const override;
    bool addAt(HeaderRow *row, size_t index) override;
    bool remove(HeaderRow *row) override;
    void replace(const std::vector<HeaderRow *> &order) override;
    const std::vector<HeaderRow *> &rows() const { return rows_; }
    std::vector<HeaderRow *> all() const override { return rows_; }

private:
    std::vector<HeaderRow *> rows_;
    mutable std::unordered_map<const HeaderRow *, size_t> where_;
    mutable bool dirty_ = true;
};

class HeaderSort {
public:
    typedef std::function<bool()> Continue; // false: stop (another node was selected)

    // Everything here follows the View setting Threaded (viewThreaded): in the
    // threaded view rows stand under their parents and threads sort as units;
    // otherwise every row stands at the top level in the order of the keys.
    // Rows that compare equal under every key are ordered by HeaderRow::tie,
    // so an order never depends on the order rows arrived in.

    // The full sort: threads in rank order, then the outline. False when
    // stopped by `cont` (the outline is then unchanged).
    static bool sort(HeaderOutline *outline, Threader *threads, const Continue &cont = nullptr);
    // The outline alone: top rows by HeaderRow::thread, every row's children
    // under it by HeaderRow::col; levels and has-subitems flags set.
    static bool listSort(HeaderOutline *outline, const Continue &cont = nullptr);
    // The order listSort gives these rows, without an outline.
    static bool order(const std::vector<HeaderRow *> &rows, std::vector<HeaderRow *> *out,
                      const Continue &cont = nullptr);

    // Places new rows into a sorted outline: under their parents, the others
    // among the top rows by HeaderRow::thread. A row whose parent is in
    // neither the outline nor the batch goes to the top level, its link cut.
    static void listAdd(HeaderOutline *outline, const std::vector<HeaderRow *> &rows);
    // Takes rows out of the outline, leaves first; a row that still has a row
    // under it that is not among them stays. Returns how many were taken out.
    static size_t listDel(HeaderOutline *outline, const std::vector<HeaderRow *> &rows);
    // A row and every row below it in the outline.
    static std::vector<HeaderRow *> subtree(const HeaderOutline *outline, const HeaderRow *row);
    // After new rows were placed: recomputes parents (Threader::
    // listReSuperItem) and moves each row whose parent changed, with the rows
    // below it, under its new parent. Returns how many rows moved.
    static size_t reSuperItem(HeaderOutline *outline, Threader *threads, const std::vector<HeaderRow *> &newRows);
    // New rows reaching a list that has finished loading: registered (duplicates
    // leave the batch through `dupe` and Threader::removeDupe), put into
    // their threads, given parents, and placed in place while the threads are
    // sorted, else by a full sort. Either way the rows already shown get their
    // parents recomputed, so replies move under a parent that arrived later.
    // False when `cont` stopped a full sort.
    static bool rowsAdd(HeaderOutline *outline, Threader *threads, std::vector<HeaderRow *> *batch,
                        const std::function<void(HeaderRow *dupe)> &dupe = nullptr, const Continue &cont = nullptr);
    // The end of a folder read whose rows were appended flat: the parents of
    // every row, then the full sort.
    static bool readStop(HeaderOutline *outline, Threader *threads, const Continue &cont = nullptr);
    // Expands or collapses every row.
    static void expand(HeaderOutline *outline, bool expanded);
};
