// What the program's own views tell assistive technology: the storage tree's
// rows with their kind and unread count, the header list as a table of its
// shown columns with their sort state, the column bar, the message's header
// block and text with its links, the status line and the transfer window's
// rows and bar. The toolkit (ui/kit/accessible.cpp) turns these into Qt's
// accessibility interfaces.
#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>

#include "settings/schema.h"
#include "storage/header_sort.h"
#include "ui/group_select_window.h"
#include "ui/header_list_pane.h"
#include "ui/kit/tr.h"
#include "ui/main_view.h"
#include "ui/message_pane.h"
#include "ui/storage_pane.h"
#include "ui/transfer_window.h"
#include "ui/translation.h"

namespace {

// A text that counts: the catalogue has a form per number.
std::string counted(const char *text, int n) {
    // The text arrives as a variable, so call sites wrap their literals in QT_TRANSLATE_N_NOOP for
    // the translation tools to find. Passing n picks the plural form and fills in %n.
    return QCoreApplication::translate("Accessibility", text, nullptr, n).toStdString();
}

// A sort value of 0 means the column takes no part in sorting, 1 is the main key, and higher
// values are later keys. Only the later ones speak their rank: sort 2 with sortForward false reads
// "Sort key 2, descending". A null column gives an empty text, so callers can pass the result of
// shownColumn unchecked.
std::string sortText(const HeaderColumns::ColumnInfo *c) {
    if (!c || c->sort == 0) return {};
    if (c->sort == 1)
        return c->sortForward ? vmTrS("Accessibility", "Sorted ascending")
                              : vmTrS("Accessibility", "Sorted descending");
    QString s = QCoreApplication::translate("Accessibility",
                                            c->sortForward ? "Sort key %1, ascending" : "Sort key %1, descending");
    return s.arg(c->sort).toStdString();
}

// Turns a column index from assistive technology into its column, or null. The shown columns end
// at the first null slot in colShow: with slots 0 and 1 filled and 2 null, index 3 gives null even
// if its slot is filled. This must agree with accessibleColumns and the column bar, which stop at
// the same place.
HeaderColumns::ColumnInfo *shownColumn(int32_t column) {
    if (column < 0 || column >= HeaderColumns::columnMax) return nullptr;
    for (int32_t i = 0; i <= column; ++i)
        if (!HeaderColumns::colShow[i]) return nullptr;
    return HeaderColumns::colShow[column];
}

} // namespace

// ---------------------------------------------------------------- storage tree

std::string StorageItem::accessibleDescription() const {
    std::string kind;
    switch (type) {
    case NODE_SERVER: kind = vmTrS("Accessibility", "Server"); break;
    case NODE_GROUP: kind = vmTrS("Accessibility", "Newsgroup"); break;
    // Any node that is neither a server nor a group is announced as a folder.
    default: kind = vmTrS("Accessibility", "Folder"); break;
    }
    // Nothing is added at zero, so a fully read node is announced by its kind alone.
    if (unread > 0) kind += ", " + counted(QT_TRANSLATE_N_NOOP("Accessibility", "%n unread"), int(unread));
    std::string left = olderText();
    if (!left.empty()) kind += ", " + left;
    return kind;
}

// ---------------------------------------------------------------- header list

std::string HeaderListRow::accessibleText() const { return item ? std::string(item->dataSubject()) : std::string(); }

// What the row's icon shows.
std::string HeaderListRow::accessibleDescription() const {
    // A row without an item gives empty texts, here and in accessibleText.
    if (!item) return {};
    std::string out = item->data.read ? "" : vmTrS("Accessibility", "Unread");
    // The part count is given only when a number of wanted parts is known. An unread item with 3
    // of 5 parts reads "Unread, 3 of 5 parts"; once read, it is "3 of 5 parts" with no leading
    // comma.
    if (item->partsWant > 0) {
        QString parts = QCoreApplication::translate("Accessibility", "%1 of %2 parts");
        out += (out.empty() ? "" : ", ") + parts.arg(item->partsHave).arg(item->partsWant).toStdString();
    }
    return out;
}

// Counts up to the first empty slot, so every index below the result is one shownColumn accepts.
// The bound is tested before the slot, which keeps a full array from being read past its end.
int32_t HeaderList::accessibleColumns() const {
    int32_t n = 0;
    while (n < HeaderColumns::columnMax && HeaderColumns::colShow[n]) ++n;
    return n;
}

std::string HeaderList::accessibleColumnName(int32_t column) const {
    HeaderColumns::ColumnInfo *c = shownColumn(column);
    return c ? columnLabel(c->label) : "";
}

std::string HeaderList::accessibleColumnDescription(int32_t column) const { return sortText(shownColumn(column)); }

std::string HeaderList::accessibleCell(const GroupListItem *item, int32_t column) const {
    // The cast is unchecked: items handed to this list must be HeaderListRow. A null item stays
    // null through the cast and is caught below.
    auto *row = static_cast<const HeaderListRow *>(item);
    HeaderColumns::ColumnInfo *c = shownColumn(column);
    if (!row || !row->item || !c) return {};
    // The text is looked up by columnId, not by the index, which is only the column's place among
    // those shown.
    return row->item->colText(c->columnId);
}

// The right edge is inclusive: position 100 and width 50 give 100 to 149. Horizontal scrolling is
// not subtracted here, unlike in the column bar's frames. On false the outputs are left untouched.
bool HeaderList::accessibleColumnRange(int32_t column, float *left, float *right) const {
    HeaderColumns::ColumnInfo *c = shownColumn(column);
    if (!c) return false;
    *left = c->position;
    *right = float(c->position + c->width - 1);
    return true;
}

void HeaderList::accessibleColumnPress(int32_t column) { columnClick(column, 0); }

// The shared path for presses on the table's column and on the column bar, which both pass 0 for
// no modifier keys. When colClick returns false, nothing is stored or sorted again. Otherwise the
// new column state goes to the settings before the owner updates its columns and asks for the
// sort.
void HeaderList::columnClick(int32_t column, uint32_t modifiers) {
    HeaderColumns::ColumnInfo *c = shownColumn(column);
    if (!c || !HeaderColumns::colClick(c, modifiers)) return;
    HeaderColumns::colToSettings();
    owner_->colUpdate();
    owner_->sortRequest();
}

std::vector<View::AccessiblePart> HeaderColumnBar::accessibleParts() const {
    std::vector<AccessiblePart> parts;
    // The bar's frames follow the list's horizontal scroll; without a list the offset is 0.
    float dx = owner_->list() ? owner_->list()->scrollOffsetX() : 0;
    Rect b = bounds();
    // The loop starts at 0 and skips nothing, so a part's index is also its column index.
    // accessiblePress relies on that.
    for (int32_t i = 0; i < HeaderColumns::columnMax && HeaderColumns::colShow[i]; ++i) {
        const HeaderColumns::ColumnInfo *c = HeaderColumns::colShow[i];
        AccessiblePart p;
        p.role = AccessibleRole::COLUMN_HEADER;
        p.name = columnLabel(c->label);
        p.description = sortText(c);
        // With position 100, width 50 and a scroll of 30, the frame runs from 70 to 119.
        p.frame = Rect(float(c->position) - dx, b.top, float(c->position + c->width - 1) - dx, b.bottom);
        p.pressable = true;
        parts.push_back(p);
    }
    return parts;
}

void HeaderColumnBar::accessiblePress(size_t index) {
    // An index past the shown columns needs no test here, since columnClick drops it.
    if (owner_->list()) owner_->list()->columnClick(int32_t(index), 0);
}

// ---------------------------------------------------------------- message view

std::vector<View::AccessiblePart> MessageHeaderView::accessibleParts() const {
    std::vector<AccessiblePart> parts;
    float y = 0;
    Rect b = bounds();
    for (unsigned c = 0; c < columnCount; ++c) {
        // A field that is switched off takes no height, because y advances only for those kept.
        if (!columnSettings[c].message) continue;
        AccessiblePart p;
        p.name = columnLabel(columnSettings[c].label) + ": " + value(c);
        // Rows are 13 apart and the bottom edge is inclusive: the first covers 0 to 12, the second
        // 13 to 25.
        p.frame = Rect(b.left, y, b.right, y + 12);
        y += 13;
        parts.push_back(p);
    }
    // The button must stay the last part, because accessiblePress recognises it by that place.
    if (button_) {
        AccessiblePart p;
        p.role = AccessibleRole::BUTTON;
        p.name = vmTrS("Accessibility", "Attachments");
        p.frame = buttonRect();
        p.pressable = true;
        p.pressed = pressed_;
        parts.push_back(p);
    }
    return parts;
}

void MessageHeaderView::accessiblePress(size_t index) {
    // With four field rows the button has index 4 and the parts number 5, so only index 4 opens
    // the menu. Presses on the field rows do nothing.
    if (button_ && index + 1 == accessibleParts().size()) owner_->attachMenuAtButton();
}

std::vector<View::AccessiblePart> MainView::accessibleParts() const {
    AccessiblePart p;
    p.role = AccessibleRole::STATUS;
    p.name = statusText();
    p.frame = rectStatus();
    return {p};
}

// ---------------------------------------------------------------- other windows

std::string TransferItem::accessibleText() const {
    std::string w = where();
    // Without a place the type stands alone, with no trailing colon.
    return w.empty() ? typeStr() : std::string(typeStr()) + ": " + w;
}

std::string TransferBar::accessibleValue() const {
    // A total of zero or less counts as 0 percent and avoids the division; the clamp holds the
    // result within 0 to 100.
    double part = total_ > 0 ? std::clamp(done_ / total_, 0.0, 1.0) : 0;
    // Adding 0.5 rounds to the nearest whole number: 2 of 3 gives 66.67, then 67.17, cut to 67.
    return QLocale().toString(int(part * 100 + 0.5)).toStdString() + "%";
}

std::string GroupSelectItem::accessibleDescription() const {
    std::string out;
    // A negative count leaves the number out, while zero is still spoken. Counts beyond the int
    // range are capped before the cast, because the plural lookup takes an int.
    if (count >= 0)
        out = counted(QT_TRANSLATE_N_NOOP("Accessibility", "%n articles"), int(std::min<int64_t>(count, INT32_MAX)));
    if (!description.empty()) out += (out.empty() ? "" : ", ") + description;
    return out;
}

// ---------------------------------------------------------------- the message text

namespace {

// A link of the message text. It names the view and the link by its place in
// the view's list, so a new message leaves no pointer behind.
class LinkAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    LinkAccessible(MessageTextView *v, size_t index) : view_(v), index_(index) {}
    // Valid only while the view lives, which the QPointer tracks, and its list still reaches this
    // index. After a new message the same object describes whichever link now has that index.
    bool isValid() const override { return view_ && index_ < view_->links().size(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        const MessageTextView::LinkLocation &l = view_->links()[index_];
        if (t == QAccessible::Name) {
            QTextCursor c(view_->document());
            c.setPosition(l.start);
            // The end is the position of the link's last character, so one is added to include it:
            // start 10 and end 14 select five characters.
            c.setPosition(l.end + 1, QTextCursor::KeepAnchor);
            return c.selectedText();
        }
        if (t == QAccessible::Value || t == QAccessible::Description) return QString::fromStdString(l.address);
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const MessageTextView::LinkLocation &l = view_->links()[index_];
        QTextCursor a(view_->document()), b(view_->document());
        a.setPosition(l.start);
        b.setPosition(l.end + 1);
        // cursorRect gives a caret's rectangle, so the ones at both ends are joined to span the
        // link. The result is in viewport coordinates and is mapped to the screen, as Qt expects.
        QRect r = view_->cursorRect(a).united(view_->cursorRect(b));
        return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) s.invalid = true;
        s.focusable = true;
        s.linked = true;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override {
        // Validity is checked again because a client may still hold this link after the message
        // has changed.
        if (name == pressAction() && isValid()) view_->linkOpen(index_);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<MessageTextView> view_;
    size_t index_;
};

// The message's text, read-only and selectable, with its links as children.
class MessageTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit MessageTextAccessible(MessageTextView *v) : QAccessibleWidget(v, QAccessible::EditableText) {}
    ~MessageTextAccessible() override {
        // The links were registered with Qt, which owns them from then on, so they are released by
        // id and not with delete.
        for (auto &[i, id] : links_) QAccessible::deleteAccessibleInterface(id);
    }
    // The cast holds because the constructor accepts only a MessageTextView.
    MessageTextView *view() const { return static_cast<MessageTextView *>(widget()); }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The role given to the base class is editable text; this flag tells clients that it can't
        // be changed.
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return plain();
        // The standard name is only a fallback: a name set on the widget wins.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return QCoreApplication::translate("Accessibility", "Message text");
        return QAccessibleWidget::text(t);
    }
    void *interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    int childCount() const override { return int(view()->links().size()); }
    // Links are made on first request and kept by index, so repeated calls return the same
    // interface and indexOfChild can compare pointers. Entries outlast a message change, because
    // each link looks itself up in the view's current list.
    QAccessibleInterface *child(int index) const override {
        if (index < 0 || size_t(index) >= view()->links().size()) return nullptr;
        auto found = links_.find(index);
        if (found != links_.end()) return QAccessible::accessibleInterface(found->second);
        auto *made = new LinkAccessible(view(), size_t(index));
        links_[index] = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    int indexOfChild(const QAccessibleInterface *c) const override {
        // The map may hold more links than the present message has. With links 0 to 4 made and two
        // left, number 3 is reported as no child.
        for (auto &[i, id] : links_)
            if (QAccessible::accessibleInterface(id) == c) return i < childCount() ? i : -1;
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        // Both the point and the link's rectangle are in screen coordinates. The search makes the
        // interfaces of the links it passes.
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface *c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }

    // Text.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override {
        QTextCursor c = view()->textCursor();
        *startOffset = *endOffset = 0;
        // The offsets are already zero here, so an unknown index or no selection still gives the
        // caller defined values.
        if (selectionIndex != 0 || !c.hasSelection()) return;
        *startOffset = c.selectionStart();
        *endOffset = c.selectionEnd();
    }
    int selectionCount() const override { return view()->textCursor().hasSelection() ? 1 : 0; }
    // A text cursor holds one selection, so adding one replaces the current one.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override {
        QTextCursor c = view()->textCursor();
        c.clearSelection();
        // textCursor returns a copy, so the change takes effect only once it is set back.
        view()->setTextCursor(c);
    }
    void setSelection(int, int startOffset, int endOffset) override {
        QTextCursor c(view()->document());
        // The start becomes the anchor and the end moves away from it, leaving the caret at the
        // end offset. scrollToSubstring depends on this.
        c.setPosition(clamp(startOffset));
        c.setPosition(clamp(endOffset), QTextCursor::KeepAnchor);
        view()->setTextCursor(c);
    }
    int cursorPosition() const override { return view()->textCursor().position(); }
    void setCursorPosition(int position) override {
        QTextCursor c(view()->document());
        c.setPosition(clamp(position));
        view()->setTextCursor(c);
    }
    QString text(int startOffset, int endOffset) const override {
        // The end offset is exclusive: 5 and 9 give four characters.
        return plain().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(plain().size()); }
    QRect characterRect(int offset) const override {
        QTextCursor c(view()->document());
        c.setPosition(clamp(offset));
        QRect r = view()->cursorRect(c);
        // A caret rectangle has no useful width, so it takes the character's own. After the last
        // character there is nothing to measure, and the width becomes 1.
        r.setWidth(std::max(1, view()->fontMetrics().horizontalAdvance(plain().mid(offset, 1))));
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override {
        // cursorForPosition works in viewport coordinates, while the point comes in screen
        // coordinates.
        QPoint local = view()->viewport()->mapFromGlobal(point);
        return view()->cursorForPosition(local).position();
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        // Scrolling also selects the range, replacing the user's selection, and then brings the
        // caret at its end into view.
        setSelection(0, startIndex, endIndex);
        view()->ensureCursorVisible();
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    // The document's characters one for one: a paragraph break is a line break.
    QString plain() const { return view()->document()->toPlainText(); }
    // The document counts its closing paragraph mark as a character: "abc" counts 4, so offsets
    // run from 0 to 3, the last being the place after "c". An empty document allows only 0.
    int clamp(int offset) const { return std::clamp(offset, 0, std::max(0, view()->document()->characterCount() - 1)); }
    // Link index to Qt's id for its interface; mutable because the const child() fills it on
    // demand.
    mutable std::map<int, QAccessible::Id> links_;
};

QAccessibleInterface *factory(const QString &, QObject *o) {
    // The object's type decides, not the class name passed in. Null leaves every other object to
    // Qt's remaining factories.
    if (auto *v = dynamic_cast<MessageTextView *>(o)) return new MessageTextAccessible(v);
    return nullptr;
}

} // namespace

void accessibilityUiInstall() {
    static bool installed = false;
    // Repeated calls do nothing, so callers need not track whether this has run.
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
}

// Call this once the view's links and document both hold the new message, because the events and
// the queries that follow read them. Without active assistive technology it returns before any
// interface is built.
void accessibleLinksChanged(MessageTextView *view) {
    if (!QAccessible::isActive() || !view) return;
    QAccessibleInterface *i = QAccessible::queryAccessibleInterface(view);
    if (!i) return;
    // The reorder event makes clients fetch the links again, since the children may differ in
    // number and meaning.
    QAccessibleEvent e(i, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&e);
    // The old text is passed as empty, so the event announces the whole new text as placed at
    // offset 0.
    QAccessibleTextUpdateEvent u(view, 0, QString(), view->document()->toPlainText());
    QAccessible::updateAccessibility(&u);
}
