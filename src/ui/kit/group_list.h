// Lists of rows kept by the program: the plain list GroupList and the outline
// list GroupListOutline, with their row class GroupListItem. Rows stand in one
// vector in display order ("the full list", collapsed rows included), each with
// an outline level; a row's subtree is the run of rows after it with a greater
// level. Only the visible rows are laid out and only those on screen are drawn,
// each by its own DrawItem.
//
// Threads: any thread may change a list while it holds the owning window's
// lock (every operation also takes it itself, so a single call is safe
// unlocked). A change asks for a repaint, which runs on the GUI thread and
// takes the lock to read the rows. Hooks (SelectionChanged, InitiateDrag, the
// View input hooks) run with the lock held: on the GUI thread for input, on
// the calling thread for changes made through the functions below.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/looper.h"
#include "ui/kit/view.h"

class GroupList;

class GroupListItem {
public:
    explicit GroupListItem(uint32_t outlineLevel = 0, bool expanded = true);
    virtual ~GroupListItem();
    GroupListItem(const GroupListItem &) = delete;
    GroupListItem &operator=(const GroupListItem &) = delete;

    // Draws the row into `frame` (the part right of the latch). With `complete`
    // the row draws its own background.
    virtual void drawItem(View *owner, Rect frame, bool complete = false);
    virtual void setEnabled(bool enabled) { enabled_ = enabled; }
    // Called when the row joins a list: sets its height (pixels, at least the
    // font's line) and width.
    virtual void update(View *owner, const Font *font);

    bool isEnabled() const { return enabled_; }
    bool isSelected() const { return selected_; }
    bool isExpanded() const { return expanded_; }
    // In a list this expands or collapses through it (hidden rows stay).
    void setExpanded(bool expanded);
    uint32_t outlineLevel() const { return level_; }
    void setOutlineLevel(uint32_t level);
    // Rows under it (by level), or the flag set by the owner.
    bool hasSubitems() const { return hasSub_ || structSub_; }
    void setHasSubitems(bool has);
    float height() const { return height_; }
    float width() const { return width_; }
    // What assistive technology reads of a row of a list without columns
    // (GroupList::accessibleColumns): its name and a description after it.
    virtual std::string accessibleText() const { return {}; }
    virtual std::string accessibleDescription() const { return {}; }
    void setHeight(float h);
    void setWidth(float w) { width_ = w; }
    GroupList *List() const { return list_; }

private:
    friend class GroupList;
    GroupList *list_ = nullptr;
    int64_t index_ = -1; // in the full list, while the list's indexes are fresh
    int64_t vis_ = -1;   // among the visible rows, -1 when hidden
    float height_ = 0;
    float width_ = 0;
    uint32_t level_;
    bool expanded_;
    bool selected_ = false;
    bool enabled_ = true;
    bool hasSub_ = false;
    bool structSub_ = false;
    bool filteredOut_ = false;
};

// A row showing one text: selected rows highlighted, disabled rows grey.
class GroupListTextItem : public GroupListItem {
public:
    explicit GroupListTextItem(const std::string &text, uint32_t level = 0, bool expanded = true)
        : GroupListItem(level, expanded), text_(text) {}
    void drawItem(View *owner, Rect frame, bool complete = false) override;
    const std::string &text() const { return text_; }
    void setText(const std::string &t) { text_ = t; }
    std::string accessibleText() const override { return text_; }

private:
    std::string text_;
};

class QAbstractScrollArea;

class GroupList : public View {
public:
    enum SelectionType { SINGLE_SELECTION, MULTIPLE_SELECTION };
    // Negative, zero or positive, as a sorts before, with or after b.
    typedef int (*Compare)(const GroupListItem *a, const GroupListItem *b);

    explicit GroupList(SelectionType type = SINGLE_SELECTION);
    // Deletes the rows still in the list.
    ~GroupList() override;

    // ---- rows. Indexes without "Visible" are full-list indexes.
    int32_t fullCount() const;
    GroupListItem *fullItemAt(int32_t index) const;
    // Every row in order, in one hold of the lock.
    std::vector<GroupListItem *> fullItems() const;
    int32_t fullIndexOf(const GroupListItem *item) const;
    int32_t visibleCount() const;
    GroupListItem *visibleItemAt(int32_t index) const;
    int32_t visibleIndexOf(const GroupListItem *item) const;
    bool isEmpty() const { return fullCount() == 0; }

    // The list takes the rows; false (and nothing taken) for a row already in a
    // list or an index past the end.
    bool addItem(GroupListItem *item);
    bool addItemAt(GroupListItem *item, int32_t index);
    bool addList(const std::vector<GroupListItem *> &items);
    bool addListAt(const std::vector<GroupListItem *> &items, int32_t index);
    // Adds `item` as the last row under `superitem`, one level deeper.
    bool addUnder(GroupListItem *item, GroupListItem *superitem);
    // Many rows in one pass over the list: each pair is the index the row is to
    // have in the list it makes, ascending. False (nothing taken) when a row is
    // in a list already or the indexes do not fit.
    bool addItemsAt(const std::vector<std::pair<size_t, GroupListItem *>> &at);
    // Takes one row out (the rows under it stay where they are) and hands it
    // back to the caller, who deletes it. Null when it is not in this list.
    GroupListItem *removeItem(GroupListItem *item);
    GroupListItem *removeItemAt(int32_t index);
    // Takes many rows out in one pass over the list (rows not in it are passed
    // over) and hands them back, for the caller to delete; one selection change
    // at most.
    std::vector<GroupListItem *> removeItems(const std::vector<GroupListItem *> &items);
    // Takes every row out without deleting them, and forgets the selection
    // (without SelectionChanged).
    void makeEmpty();
    // Takes every row out and deletes them.
    void deleteAll();
    // Moves one row (not its subtree) to another index.
    bool moveItem(int32_t from, int32_t to);

    // ---- outline. `under` null means the top level.
    GroupListItem *superitem(const GroupListItem *item) const;
    int32_t countUnder(const GroupListItem *under, bool oneLevelOnly) const;
    GroupListItem *itemUnderAt(const GroupListItem *under, bool oneLevelOnly, int32_t index) const;
    std::vector<GroupListItem *> itemsUnder(const GroupListItem *under, bool oneLevelOnly) const;
    void expand(GroupListItem *item);
    // Collapsing deselects the rows it hides.
    void collapse(GroupListItem *item);
    // Sorts the rows under `under` (each with its subtree) by `compare`; unless
    // `oneLevelOnly`, every level below as well. Equal rows keep their order.
    void sortUnder(GroupListItem *under, bool oneLevelOnly, Compare compare);
    void sortAll(Compare compare) { sortUnder(nullptr, false, compare); }
    // Hides rows that a filter leaves out (hidden[i] for items[i]) and shows
    // the others; hidden rows are deselected. Rows added later are shown.
    void setFilteredOut(const std::vector<GroupListItem *> &items, const std::vector<uint8_t> &hidden);
    bool isFilteredOut(const GroupListItem *item) const { return item && item->filteredOut_; }
    void sortTopLevel(Compare compare) { sortUnder(nullptr, true, compare); }

    // ---- selection, kept in the order rows were selected.
    SelectionType listType() const { return type_; }
    void setListType(SelectionType type);
    // Selects a row (making it visible by expanding what hides it); `extend`
    // keeps the rest of the selection in a multiple-selection list.
    bool select(GroupListItem *item, bool extend = false);
    bool selectVisible(int32_t visibleIndex, bool extend = false);
    void deselect(GroupListItem *item);
    void deselectAll();
    void selectAll();
    int32_t countSelected() const;
    // The n-th selected row in selection order, or null; its full-list index, or -1.
    GroupListItem *selectedItem(int32_t n = 0) const;
    int32_t selectedIndex(int32_t n = 0) const;
    std::vector<GroupListItem *> selection() const;

    // ---- messages. Invocation (double click, Enter) and selection changes post
    // these, with an "index" field per selected row, to the target (by default
    // the window).
    void setInvocationMessage(const Message &m);
    void setSelectionMessage(const Message &m);
    void setTarget(Looper *target);
    virtual bool invoke();

    // ---- scrolling and layout. Scroll requests from any thread apply on the
    // GUI thread before the next paint.
    void scrollToSelection();
    void scrollToItem(const GroupListItem *item);
    float scrollOffset() const;
    float scrollOffsetX() const;
    void scrollTo(float y);
    void scrollToX(float x);
    // Width of the rows' content, for the horizontal range (0: the view's width).
    void setDataWidth(float width);
    float dataWidth() const { return dataWidth_; }
    // GUI thread. A page step of 0 follows the visible width.
    void setHorizontalSteps(float small, float big);
    void setScrollBars(bool horizontal, bool vertical);
    // Frame of a visible row in the list's coordinates (an invalid Rect when hidden).
    Rect itemFrame(const GroupListItem *item) const;
    // The visible row at a point, or null.
    GroupListItem *itemAt(Point where) const;
    // Redraws one row (the whole view, queued).
    void invalidateItem(const GroupListItem *item);
    // Outline geometry: the latch area and the indentation per level.
    void setIndent(float perLevel, float latchWidth);
    float indent() const { return indent_; }
    float latchWidth() const { return latch_; }
    bool isOutline() const { return outline_; }

    QAbstractScrollArea *scrollArea() const;

    // ---- What assistive technology reads (accessible.cpp), window locked: a
    // table of accessibleColumns() columns, or with none a list (a tree for an
    // outline) of one text per row. A column's description says how it sorts.
    virtual int32_t accessibleColumns() const { return 0; }
    virtual std::string accessibleColumnName(int32_t column) const {
        (void)column;
        return {};
    }
    virtual std::string accessibleColumnDescription(int32_t column) const {
        (void)column;
        return {};
    }
    virtual std::string accessibleCell(const GroupListItem *item, int32_t column) const {
        (void)column;
        return item ? item->accessibleText() : std::string();
    }
    // The x range of a column in the list's coordinates; false: the whole row.
    virtual bool accessibleColumnRange(int32_t column, float *left, float *right) const {
        (void)column, (void)left, (void)right;
        return false;
    }
    // A column's header pressed through assistive technology (a click on it).
    virtual void accessibleColumnPress(int32_t column) { (void)column; }

    // Internal.
    void kitViewportResized();
    void kitScrolled();
    void kitItemChanged(GroupListItem *item, bool structure);

protected:
    GroupList(SelectionType type, bool outline);

    virtual void selectionChanged() {}
    // The pointer moved with a button held after a press on row `index`; true
    // when a drag was started (the list stops tracking the press).
    virtual bool initiateDrag(Point where, int32_t index, bool wasSelected);
    virtual void scrollChanged(float x, float y) { (void)x, (void)y; }
    // Draws the latch of a row with subitems into `latch`.
    virtual void drawLatch(GroupListItem *item, Rect latch);

    void draw(Rect updateRect) override;
    void mouseDown(Point where, uint32_t buttons, uint32_t modifiers, int clicks) override;
    void mouseUp(Point where, uint32_t buttons, uint32_t modifiers) override;
    void mouseMoved(Point where, uint32_t transit, const Message *drag) override;
    bool keyDown(const char *bytes, int32_t count, uint32_t modifiers) override;
    void refreshBeforePaint() override;

private:
    class ListLock;
    void init();
    void layout() const;
    void indexRefresh() const;
    void structureChanged();
    void changed();
    void selectionDone(bool changedSel);
    bool selectOnly(GroupListItem *item);
    bool addSelection(GroupListItem *item);
    bool dropSelection(GroupListItem *item);
    void selectRange(GroupListItem *from, GroupListItem *to, bool extend);
    void reveal(GroupListItem *item);
    size_t subtreeEnd(size_t index) const;
    bool insertAt(const std::vector<GroupListItem *> &items, size_t at);
    void detach(GroupListItem *item);
    void applyScroll();
    void updateScrollBars();
    float contentRight() const;
    void moveTo(GroupListItem *item, uint32_t modifiers);
    Message withIndexes(const Message &m) const;

    SelectionType type_;
    bool outline_;
    std::vector<GroupListItem *> full_;
    std::vector<GroupListItem *> sel_;
    mutable std::vector<GroupListItem *> vis_;
    mutable std::vector<double> tops_;
    mutable bool indexDirty_ = false;
    mutable bool visDirty_ = false;
    GroupListItem *anchor_ = nullptr;

    float indent_ = 14;
    float latch_ = 12;
    float dataWidth_ = 0;
    float rowFallback_ = 16;
    float hPage_ = 0;
    bool scrollDirty_ = true;
    const GroupListItem *scrollTarget_ = nullptr;
    float scrollYWanted_ = -1;
    float scrollXWanted_ = -1;
    std::atomic<float> scrollY_{0};
    std::atomic<float> scrollX_{0};

    Message invocation_;
    Message selectionMsg_;
    bool hasInvocation_ = false;
    bool hasSelectionMsg_ = false;
    Looper *target_ = nullptr;

    // The press being tracked.
    GroupListItem *pressItem_ = nullptr;
    Point pressPoint_;
    bool pressWasSelected_ = false;
    GroupListItem *selectOnRelease_ = nullptr;
    bool tracking_ = false;
};

// The outline list: latches, indentation by level, expand and collapse.
class GroupListOutline : public GroupList {
public:
    explicit GroupListOutline(SelectionType type = SINGLE_SELECTION) : GroupList(type, true) {}
};
