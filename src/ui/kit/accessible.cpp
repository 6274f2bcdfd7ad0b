/*
 * Describes the kit's views to assistive technology through Qt's accessibility interfaces.
 * factory() is asked for a widget's interface and finds the View behind it by the widget's
 * properties: a GroupList gets a ListAccessible, another view a ViewAccessible. Their children,
 * rows, cells and drawn parts, have no widget; they hold the widget and a position and look the
 * view up again for each question, under the window's lock. In the other direction, queue() turns
 * changes of selection and rows into Qt events, with at most one of each kind waiting per list.
 */
#include "ui/kit/accessible.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "ui/kit/group_list.h"
#include "ui/kit/gui_queue.h"
#include "ui/kit/view.h"

namespace kit {
namespace {

QString qs(const std::string &s) { return QString::fromStdString(s); }

// The view a widget stands for, while both are there.
View *viewOf(const QObject *o) {
    // The gone mark is tested before the pointer is read, so a view marked as gone is not handed
    // out even if its pointer is still in the other property. The pointer travels as void *, so it
    // must have been stored as a View *, not as a pointer to a derived class.
    if (!o || o->property("kitViewGone").toBool()) return nullptr;
    QVariant v = o->property("kitView");
    return v.isValid() ? static_cast<View *>(v.value<void *>()) : nullptr;
}

// Null covers three cases: no widget, no view behind it, and a view that is not a list.
GroupList *listOf(const QObject *o) { return dynamic_cast<GroupList *>(viewOf(o)); }

// Holds the window of a view locked for one question.
class Held {
public:
    // A null view counts as not locked. held_ remembers the result, so the destructor unlocks only
    // what was locked here.
    explicit Held(const View *v) : v_(v), held_(v && v->lockLooper()) {}
    ~Held() {
        if (held_) v_->unlockLooper();
    }
    // A copy would unlock the window a second time.
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    explicit operator bool() const { return held_; }

private:
    const View *v_;
    bool held_;
};

// Converts two opposite corners. A QRect made from two points includes both: corners (10, 20) and
// (109, 39) give a width of 100 and a height of 20. An invalid frame gives a null rectangle.
QRect screenRect(const View *v, const Rect &r) {
    if (!r.isValid()) return {};
    Point a = v->convertToScreen(Point(r.left, r.top));
    Point b = v->convertToScreen(Point(r.right, r.bottom));
    return QRect(QPoint(int(a.x), int(a.y)), QPoint(int(b.x), int(b.y)));
}

// The switch has no default, so that a compiler can warn when a new role is not handled. A value
// outside the enum falls through to Client.
QAccessible::Role roleOf(View::AccessibleRole r) {
    switch (r) {
    case View::AccessibleRole::PANE: return QAccessible::Pane;
    case View::AccessibleRole::TEXT: return QAccessible::StaticText;
    case View::AccessibleRole::BUTTON: return QAccessible::PushButton;
    case View::AccessibleRole::COLUMN_HEADER: return QAccessible::ColumnHeader;
    case View::AccessibleRole::STATUS: return QAccessible::StatusBar;
    case View::AccessibleRole::SPLITTER: return QAccessible::Splitter;
    case View::AccessibleRole::PROGRESS: return QAccessible::ProgressBar;
    }
    return QAccessible::Client;
}

// Child interfaces are made on demand and kept by key until their parent goes.
class ChildCache {
public:
    ~ChildCache() {
        // Qt's registry owns the interfaces once they are registered; deleting by id removes the
        // entry and the object together.
        for (auto &[key, id] : ids_) QAccessible::deleteAccessibleInterface(id);
    }
    template <class Make>
    QAccessibleInterface *get(std::pair<int, int> key, Make make) const {
        // make() runs only for a key not seen before. Later calls give the same object for the
        // same key, which ViewAccessible::indexOfChild() relies on when it compares pointers.
        auto found = ids_.find(key);
        if (found != ids_.end()) return QAccessible::accessibleInterface(found->second);
        QAccessibleInterface *made = make();
        ids_[key] = QAccessible::registerAccessibleInterface(made);
        return made;
    }

private:
    // Mutable because the const child() and cell() fill the cache when they are asked.
    mutable std::map<std::pair<int, int>, QAccessible::Id> ids_;
};

// ---------------------------------------------------------------- plain views

class PartAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Keeps a position, not the part itself. Each answer comes from a new look at the view's
    // parts, so a changed label is seen at once and a part that is gone reads as invalid.
    PartAccessible(QWidget *w, int index) : widget_(w), index_(index) {}

    bool isValid() const override { return part().has_value(); }
    // Null, since no QObject stands behind a part. ViewAccessible::indexOfChild() tells parts from
    // child widgets by this.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return widget_ ? widget_->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(widget_.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        auto p = part();
        if (!p) return {};
        if (t == QAccessible::Name) return qs(p->name);
        if (t == QAccessible::Description) return qs(p->description);
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        View *v = viewOf(widget_);
        auto p = part();
        return v && p ? screenRect(v, p->frame) : QRect();
    }
    QAccessible::Role role() const override {
        auto p = part();
        return p ? roleOf(p->role) : QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        auto p = part();
        if (!p) {
            s.invalid = true;
            return s;
        }
        s.pressed = p->pressed;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override {
        auto p = part();
        return p && p->pressable ? QStringList{pressAction()} : QStringList{};
    }
    // The press is made with the window locked, and not at all if the view is gone or the lock
    // fails.
    void doAction(const QString &name) override {
        View *v = viewOf(widget_);
        if (!v || name != pressAction()) return;
        Held h(v);
        if (h) v->accessiblePress(size_t(index_));
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // Returns a copy, so the caller can read it after the lock is released. A view that is gone, a
    // failed lock and an index past the end all give nullopt.
    std::optional<View::AccessiblePart> part() const {
        View *v = viewOf(widget_);
        if (!v) return std::nullopt;
        Held h(v);
        if (!h) return std::nullopt;
        std::vector<View::AccessiblePart> parts = v->accessibleParts();
        if (size_t(index_) >= parts.size()) return std::nullopt;
        return parts[size_t(index_)];
    }
    QPointer<QWidget> widget_;
    int index_;
};

class ViewAccessible : public QAccessibleWidget {
public:
    // The role is read once, when the interface is made; a later change of the view's role is not
    // seen.
    explicit ViewAccessible(QWidget *w, View *v) : QAccessibleWidget(w, roleOf(v->accessibleRole())) {}

    int childCount() const override { return QAccessibleWidget::childCount() + partCount(); }
    // Child widgets come first and the drawn parts follow. With 2 widgets and 3 parts, index 3 is
    // part 3 - 2 = 1 and index 5 gives null.
    QAccessibleInterface *child(int index) const override {
        int widgets = QAccessibleWidget::childCount();
        if (index < widgets) return QAccessibleWidget::child(index);
        if (index - widgets >= partCount()) return nullptr;
        return parts_.get({index - widgets, 0}, [&] { return new PartAccessible(widget(), index - widgets); });
    }
    // An interface without an object can only be a part here, and is found by comparing it with
    // the cached ones. Child widgets are left to the base class.
    int indexOfChild(const QAccessibleInterface *c) const override {
        if (c && !c->object()) {
            for (int i = 0; i < partCount(); ++i)
                if (child(QAccessibleWidget::childCount() + i) == c) return QAccessibleWidget::childCount() + i;
            return -1;
        }
        return QAccessibleWidget::indexOfChild(c);
    }
    // The first child that contains the point wins, so a child widget is preferred to a part drawn
    // beneath it.
    QAccessibleInterface *childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface *c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        // An unnamed widget is called by its tool tip. The view's own value answers for Value, and
        // for Description as well when the widget has none set.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return widget()->toolTip();
        if (t == QAccessible::Value || (t == QAccessible::Description && widget()->accessibleDescription().isEmpty())) {
            View *v = viewOf(widget());
            if (!v) return {};
            Held h(v);
            return h ? qs(v->accessibleValue()) : QString();
        }
        return QAccessibleWidget::text(t);
    }

private:
    int partCount() const {
        View *v = viewOf(widget());
        if (!v) return 0;
        // A view that cannot be locked counts as having no parts for this question.
        Held h(v);
        return h ? int(v->accessibleParts().size()) : 0;
    }
    ChildCache parts_;
};

// ---------------------------------------------------------------- lists

class ListAccessible;

// One row of a list or tree (column -1), one cell of a table, or a column's
// header (row -1). It names the list by its widget and the row by its place
// among the visible rows, so a row deleted leaves no pointer behind.
class RowAccessible : public QAccessibleInterface,
                      public QAccessibleActionInterface,
                      public QAccessibleTableCellInterface {
public:
    // The row is a place, not an item: after a row above is deleted or collapsed, the same object
    // answers for whatever row now stands there.
    RowAccessible(QWidget *w, int row, int column) : widget_(w), row_(row), column_(column) {}

    bool isValid() const override {
        GroupList *l = listOf(widget_);
        if (!l) return false;
        Held h(l);
        if (!h) return false;
        // A header is valid as long as its column exists. In the line below, column -1 passes the
        // column test for any list, so a whole row depends on its place alone.
        if (row_ < 0) return column_ < l->accessibleColumns();
        return row_ < l->visibleCount() && column_ < l->accessibleColumns();
    }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return widget_ ? widget_->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(widget_.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        GroupList *l = listOf(widget_);
        if (!l) return {};
        Held h(l);
        if (!h) return {};
        if (row_ < 0) {
            if (t == QAccessible::Name) return qs(l->accessibleColumnName(column_));
            if (t == QAccessible::Description) return qs(l->accessibleColumnDescription(column_));
            return {};
        }
        // The item is looked up under the lock and not kept, as it may be deleted once the lock is
        // released.
        GroupListItem *it = l->visibleItemAt(row_);
        if (!it) return {};
        if (t == QAccessible::Name) return qs(column_ >= 0 ? l->accessibleCell(it, column_) : it->accessibleText());
        if (t == QAccessible::Description) return qs(it->accessibleDescription());
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        GroupList *l = listOf(widget_);
        if (!l) return {};
        Held h(l);
        if (!h) return {};
        float left = 0, right = 0;
        bool ranged = column_ >= 0 && l->accessibleColumnRange(column_, &left, &right);
        if (row_ < 0) return {};
        GroupListItem *it = l->visibleItemAt(row_);
        Rect f = it ? l->itemFrame(it) : Rect();
        // A cell takes its height from the row and its sides from the column: a row from 0 to 400
        // and a column from 120 to 260 give a cell from 120 to 260. A whole row (column -1) keeps
        // its full width.
        if (ranged && f.isValid()) {
            f.left = left;
            f.right = right;
        }
        return screenRect(l, f);
    }
    QAccessible::Role role() const override {
        // The header test comes first, because a header has a column of 0 or more too and would
        // pass for a cell.
        if (row_ < 0) return QAccessible::ColumnHeader;
        if (column_ >= 0) return QAccessible::Cell;
        GroupList *l = listOf(widget_);
        return l && l->isOutline() ? QAccessible::TreeItem : QAccessible::ListItem;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        GroupList *l = listOf(widget_);
        if (!l) {
            s.invalid = true;
            return s;
        }
        Held h(l);
        // The item is null when the lock failed or the row is gone, and both are reported as
        // invalid. A header has no item either, so it returns before that test.
        GroupListItem *it = h && row_ >= 0 ? l->visibleItemAt(row_) : nullptr;
        if (row_ < 0) return s;
        if (!it) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        s.selected = it->isSelected();
        s.disabled = !it->isEnabled();
        if (l->listType() == GroupList::MULTIPLE_SELECTION) s.multiSelectable = true;
        // With several rows selected, only the first selected one counts as focused, the same row
        // that focusChild() picks.
        s.focused = widget_->hasFocus() && l->selectedItem(0) == it;
        // In a table the first cell speaks for the whole row, so the other cells report no
        // expandable state and actionNames() offers no toggle for them.
        if (l->isOutline() && it->hasSubitems() && column_ <= 0) {
            s.expandable = true;
            s.expanded = it->isExpanded();
            s.collapsed = !it->isExpanded();
        }
        // A row scrolled out of view still exists for the reader and is only marked as off screen.
        Rect f = l->itemFrame(it), b = l->bounds();
        if (!f.intersects(b)) s.offscreen = true;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface *>(this);
        // Whole rows and headers are not table cells, so they do not offer this interface.
        if (t == QAccessible::TableCellInterface && column_ >= 0 && row_ >= 0)
            return static_cast<QAccessibleTableCellInterface *>(this);
        return nullptr;
    }

    // Actions: select the row (as a click), expand or collapse a thread or node.
    QStringList actionNames() const override {
        if (row_ < 0) return {pressAction()};
        QStringList names{pressAction(), setFocusAction()};
        if (state().expandable) names << toggleAction();
        return names;
    }
    void doAction(const QString &name) override {
        GroupList *l = listOf(widget_);
        if (!l) return;
        Held h(l);
        if (!h) return;
        if (row_ < 0) {
            if (name == pressAction()) l->accessibleColumnPress(column_);
            return;
        }
        GroupListItem *it = l->visibleItemAt(row_);
        if (!it) return;
        // Both actions select the row and bring it into view; only the focus action also moves the
        // keyboard focus to the list.
        if (name == pressAction() || name == setFocusAction()) {
            l->select(it);
            l->scrollToItem(it);
            if (name == setFocusAction()) widget_->setFocus(Qt::OtherFocusReason);
        } else if (name == toggleAction() && it->hasSubitems()) {
            if (it->isExpanded()) l->collapse(it);
            else l->expand(it);
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    // Table cells.
    bool isSelected() const override { return state().selected; }
    // Defined after ListAccessible, whose full definition it needs.
    QList<QAccessibleInterface *> columnHeaderCells() const override;
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

private:
    QPointer<QWidget> widget_;
    int row_, column_;
};

// Presents the list as flat children: one for each visible row, or, when the list has columns, one
// for each cell, row by row. Rows hidden in a collapsed branch are not counted. The shape is read
// from the list for each question, so an index holds only until the rows or columns change.
class ListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ListAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::List) {}

    QAccessible::Role role() const override {
        GroupList *l = list();
        if (!l) return QAccessible::List;
        Held h(l);
        // Columns decide before the outline does: a threaded list with columns is a table, not a
        // tree.
        if (l->accessibleColumns() > 0) return QAccessible::Table;
        return l->isOutline() ? QAccessible::Tree : QAccessible::List;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        GroupList *l = list();
        if (l && l->listType() == GroupList::MULTIPLE_SELECTION) s.multiSelectable = true;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType t) override {
        // Without columns the interface is not offered, so a plain list or tree is not walked as a
        // table with no columns.
        if (t == QAccessible::TableInterface && columns() > 0) return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    int childCount() const override {
        GroupList *l = list();
        if (!l) return 0;
        Held h(l);
        int c = l->accessibleColumns();
        return c > 0 ? l->visibleCount() * c : l->visibleCount();
    }
    // With 3 columns, index 7 is row 7 / 3 = 2 and column 7 % 3 = 1; without columns the index is
    // the row itself.
    QAccessibleInterface *child(int index) const override {
        GroupList *l = list();
        if (!l || index < 0) return nullptr;
        Held h(l);
        int c = l->accessibleColumns();
        if (index >= (c > 0 ? l->visibleCount() * c : l->visibleCount())) return nullptr;
        return c > 0 ? cell(index / c, index % c) : cell(index, -1);
    }
    int indexOfChild(const QAccessibleInterface *ch) const override {
        auto *r = dynamic_cast<const RowAccessible *>(ch);
        // Rows of another list and column headers (row -1) are not children here. For the rest
        // this undoes child(): row 2, column 1 of 3 gives 2 * 3 + 1 = 7.
        if (!r || r->parent() != this || r->rowIndex() < 0) return -1;
        int c = columns();
        return c > 0 ? r->rowIndex() * c + r->columnIndex() : r->rowIndex();
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        GroupList *l = list();
        if (!l) return nullptr;
        Held h(l);
        // The point comes in screen coordinates, while itemAt() and the column ranges work in the
        // view's own.
        Point p = l->convertFromScreen(Point(float(x), float(y)));
        GroupListItem *it = l->itemAt(p);
        if (!it) return nullptr;
        int row = l->visibleIndexOf(it), c = l->accessibleColumns();
        if (c == 0) return cell(row, -1);
        for (int col = 0; col < c; ++col) {
            float left, right;
            if (l->accessibleColumnRange(col, &left, &right) && p.x >= left && p.x <= right) return cell(row, col);
        }
        // A point on the row but in none of the columns, such as a gap between two, counts as the
        // first cell.
        return cell(row, 0);
    }
    QAccessibleInterface *focusChild() const override {
        GroupList *l = list();
        if (!l || !widget()->hasFocus()) return nullptr;
        Held h(l);
        GroupListItem *it = l->selectedItem(0);
        // A selected item that is not among the visible rows has a negative index, and then no
        // child has the focus. In a table the row's first cell takes it.
        int row = it ? l->visibleIndexOf(it) : -1;
        if (row < 0) return nullptr;
        return cell(row, l->accessibleColumns() > 0 ? 0 : -1);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return widget()->toolTip();
        return QAccessibleWidget::text(t);
    }

    // The row `row` (column -1), a cell, or a column's header (row -1).
    QAccessibleInterface *cell(int row, int column) const {
        // The position is not checked here; a row that is no longer there reports itself invalid.
        // Headers share the cache under row -1, so the header of column 2 has the key (-1, 2).
        return cells_.get({row, column}, [&] { return new RowAccessible(widget(), row, column); });
    }

    // Tables.
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QString columnDescription(int column) const override {
        GroupList *l = list();
        if (!l) return {};
        Held h(l);
        return qs(l->accessibleColumnName(column));
    }
    QString rowDescription(int) const override { return {}; }
    int columnCount() const override { return columns(); }
    int rowCount() const override {
        GroupList *l = list();
        if (!l) return 0;
        Held h(l);
        return l->visibleCount();
    }
    QAccessibleInterface *cellAt(int row, int column) const override {
        // The bounds are checked before cell() is called, so a caller cannot reach a header
        // through row -1.
        if (row < 0 || column < 0 || column >= columns() || row >= rowCount()) return nullptr;
        return cell(row, column);
    }
    int selectedCellCount() const override { return selectedRowCount() * columns(); }
    // Selection goes by whole rows: 2 selected rows in a list of 3 columns give 6 cells, ordered
    // by row and then by column.
    QList<QAccessibleInterface *> selectedCells() const override {
        QList<QAccessibleInterface *> out;
        int c = columns();
        for (int row : selectedRows())
            for (int col = 0; col < c; ++col) out << cell(row, col);
        return out;
    }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        QList<int> out;
        GroupList *l = list();
        if (!l) return out;
        Held h(l);
        for (GroupListItem *it : l->selection())
            if (int row = l->visibleIndexOf(it); row >= 0) out << row;
        // Ascending order, whatever order the selection is kept in. Items without a visible row
        // were left out above.
        std::sort(out.begin(), out.end());
        return out;
    }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return selectedRows().contains(row); }
    bool selectRow(int row) override {
        GroupList *l = list();
        if (!l) return false;
        Held h(l);
        // A row that does not exist gives a null item, and so false.
        GroupListItem *it = l->visibleItemAt(row);
        return it && l->select(it, l->listType() == GroupList::MULTIPLE_SELECTION);
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override {
        GroupList *l = list();
        if (!l) return false;
        Held h(l);
        GroupListItem *it = l->visibleItemAt(row);
        // True is returned only when a selected row was deselected.
        if (!it || !it->isSelected()) return false;
        l->deselect(it);
        return true;
    }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *) override {}

private:
    GroupList *list() const { return listOf(widget()); }
    int columns() const {
        GroupList *l = list();
        if (!l) return 0;
        Held h(l);
        return l->accessibleColumns();
    }
    ChildCache cells_;
};

// Goes through the parent, so that the header comes from the list's own cache and is the same
// object for each cell of the column. Once the widget is gone the cast gives null and the list is
// empty.
QList<QAccessibleInterface *> RowAccessible::columnHeaderCells() const {
    auto *table = dynamic_cast<ListAccessible *>(parent());
    if (!table) return {};
    return {table->cell(-1, column_)};
}

// Null lets Qt go on to its other factories, which covers plain widgets and objects that are not
// widgets. A GroupList is a View as well, so it has to be tested for first.
QAccessibleInterface *factory(const QString &, QObject *o) {
    auto *w = qobject_cast<QWidget *>(o);
    View *v = viewOf(w);
    if (!v) return nullptr;
    if (dynamic_cast<GroupList *>(v)) return new ListAccessible(w);
    return new ViewAccessible(w, v);
}

// Lists with an event queued, so that a burst of changes sends one.
struct Pending {
    // Guards both sets. The pointers in them serve as keys only and are not followed, so one may
    // outlive its list for a while.
    std::mutex m;
    std::unordered_set<const GroupList *> selection, rows;
};
Pending &pending() {
    // A local static is built at the first call, and the language makes that safe when threads
    // race for it.
    static Pending p;
    return p;
}

// Sends at most one event of each kind per list at a time: the first change puts the list in the
// set and posts a call, and later ones find it there and return. The posted call takes it out
// again, and the event then describes the list as it is at that time.
void queue(GroupList *list, bool selection) {
    if (!QAccessible::isActive()) return;
    {
        // The block ends before postFree(), so that the mutex, which is not recursive, is free
        // when the posted call takes it.
        std::lock_guard<std::mutex> g(pending().m);
        auto &set = selection ? pending().selection : pending().rows;
        if (!set.insert(list).second) return;
    }
    // Taken while the list is alive. The pointer alone could not tell later whether the list is
    // still there or another has been made at the same address.
    uint64_t serial = serialOf(list);
    // A free call, so that the pending entry goes even when the list has.
    bool queued = postFree(
        [list, serial, selection] {
            {
                // Taken out before the event is sent, so that a change made from here on queues a
                // new event instead of being lost. This also comes before the test for a living
                // list, or a deleted list would leave its entry behind.
                std::lock_guard<std::mutex> g(pending().m);
                (selection ? pending().selection : pending().rows).erase(list);
            }
            // The order matters: the serial is checked first, and only a living list is asked for
            // its widget.
            if (!isAlive(serial) || !QAccessible::isActive() || !list->widget()) return;
            QAccessibleInterface *root = QAccessible::queryAccessibleInterface(list->widget());
            if (!root) return;
            if (!selection) {
                QAccessibleEvent e(root, QAccessible::ObjectReorder);
                QAccessible::updateAccessibility(&e);
                return;
            }
            // The list is told of its new selection first; the focus event then names the row or
            // cell, so that a screen reader can speak it.
            QAccessibleEvent within(root, QAccessible::SelectionWithin);
            QAccessible::updateAccessibility(&within);
            if (QAccessibleInterface *focus = root->focusChild()) {
                QAccessibleEvent e(focus, QAccessible::Focus);
                QAccessible::updateAccessibility(&e);
            }
        },
        selection ? 0 : 200);
    // If the call was not queued, nothing else would take the entry out, and later changes of this
    // kind to the list would be held back for good.
    if (!queued) {
        std::lock_guard<std::mutex> g(pending().m);
        (selection ? pending().selection : pending().rows).erase(list);
    }
}

} // namespace

void accessibilityInstall() {
    // The flag makes repeated calls harmless: the factory is installed once.
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
}

// The two kinds wait in separate sets, so a list can have one event of each queued at the same
// time.
void accessibleSelectionChanged(GroupList *list) { queue(list, true); }
void accessibleRowsChanged(GroupList *list) { queue(list, false); }

} // namespace kit
