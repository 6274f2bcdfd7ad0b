/*
 * Keeps menus as a tree of plain items and turns them into Qt menus when they are shown. Both
 * pop-up calls and the menu bar filler go through one recursive routine, which gives each label
 * its mnemonic, sets the shortcuts and recurses into submenus. A chosen item comes back in one of
 * two ways: the blocking pop-up numbers its actions and looks the number up in a list, while the
 * others post a copy of the item's message to a looper. The Qt menu on screen is remembered in one
 * file-wide pointer.
 */
#include "ui/kit/pop_up_menu.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>

#include <set>

#include "ui/kit/gui_queue.h"
#include "ui/kit/window.h"

namespace {
// A QPointer turns null by itself when the menu is destroyed, which is how an asynchronous pop-up
// stops being the open menu.
QPointer<QMenu> shownMenu;

// The case of a letter does not matter: 'n' and 'N' both give Qt::Key_N, and Shift comes from
// `mods` alone. Characters other than ASCII letters and digits are parsed by QKeySequence.
QKeySequence shortcutOf(char c, uint32_t mods) {
    int key = 0;
    if (c >= 'a' && c <= 'z') key = Qt::Key_A + (c - 'a');
    else if (c >= 'A' && c <= 'Z') key = Qt::Key_A + (c - 'A');
    else if (c >= '0' && c <= '9') key = Qt::Key_0 + (c - '0');
    else key = QKeySequence(QString(QChar(c)))[0].key();
    int m = 0;
    if (mods & MOD_CONTROL) m |= Qt::ControlModifier;
    if (mods & MOD_SHIFT) m |= Qt::ShiftModifier;
    if (mods & MOD_OPTION) m |= Qt::AltModifier;
    return QKeySequence(key | m);
}
} // namespace

MenuItem::MenuItem(const std::string &label, uint32_t code, char shortcut, uint32_t modifiers)
    : label_(label), message_(code), shortcut_(shortcut), modifiers_(modifiers) {}

MenuItem::MenuItem(const std::string &label, const Message &message, char shortcut, uint32_t modifiers)
    : label_(label), message_(message), shortcut_(shortcut), modifiers_(modifiers) {}

MenuItem::MenuItem(const std::string &label, PopUpMenu *submenu) : label_(label), submenu_(submenu) {}

MenuItem *MenuItem::separator() {
    auto *m = new MenuItem();
    m->separator_ = true;
    return m;
}

// Defined here because the unique_ptr needs the complete PopUpMenu, which the header declares
// after this class.
MenuItem::~MenuItem() = default;

PopUpMenu::PopUpMenu(const std::string &title) : title_(title) {}

// Deleting an item deletes the submenu it holds, so the whole tree goes with its root.
PopUpMenu::~PopUpMenu() {
    for (MenuItem *m : items_) delete m;
}

// A null item is not stored and comes back as null. Others belong to this menu from here on and
// must not be deleted by the caller.
MenuItem *PopUpMenu::addItem(MenuItem *item) {
    if (item) items_.push_back(item);
    return item;
}

MenuItem *PopUpMenu::addItem(const std::string &label, uint32_t code, char shortcut, uint32_t modifiers) {
    return addItem(new MenuItem(label, code, shortcut, modifiers));
}

void PopUpMenu::addSeparator() { items_.push_back(MenuItem::separator()); }

PopUpMenu *PopUpMenu::addSubmenu(const std::string &label) {
    auto *sub = new PopUpMenu(label);
    addItem(new MenuItem(label, sub));
    return sub;
}

MenuItem *PopUpMenu::itemAt(int32_t index) const {
    return index >= 0 && size_t(index) < items_.size() ? items_[size_t(index)] : nullptr;
}

// Depth first, in menu order, so the first of several items with the same code wins. An item that
// opens a submenu is never matched by its own code.
MenuItem *PopUpMenu::findItem(uint32_t code) const {
    for (MenuItem *m : items_) {
        if (m->isSeparator()) continue;
        if (m->submenu()) {
            if (MenuItem *f = m->submenu()->findItem(code)) return f;
        } else if (m->code() == code) {
            return m;
        }
    }
    return nullptr;
}

// Looks at this level and not into submenus, unlike findItem.
MenuItem *PopUpMenu::findMarked() const {
    for (MenuItem *m : items_)
        if (m->isMarked()) return m;
    return nullptr;
}

int32_t PopUpMenu::countEntries() const {
    int32_t n = 0;
    for (MenuItem *m : items_)
        if (!m->isSeparator()) ++n;
    return n;
}

// Letters are compared in lower case and earlier labels choose first. "File", "Find", "Edit"
// become "&File", "F&ind", "&Edit": the F is taken, so the second pass finds the i.
std::vector<std::string> menuMnemonics(const std::vector<std::string> &labels) {
    std::vector<std::string> out;
    std::set<uint32_t> taken;
    auto alnum = [](char32_t c) { return QChar::isLetterOrNumber(c); };
    for (const std::string &label : labels) {
        QString l = QString::fromStdString(label);
        // Whole code points, so a character outside the 16-bit range is not split in two.
        QList<uint> chars = l.toUcs4();
        qsizetype at = -1;
        // The first letters of the words, then any letter or digit.
        for (int pass = 0; pass < 2 && at < 0; ++pass)
            for (qsizetype i = 0; i < chars.size() && at < 0; ++i) {
                if (!alnum(chars[i])) continue;
                // The first pass skips a character that follows a letter or digit, as it does not
                // begin a word.
                if (pass == 0 && i > 0 && alnum(chars[i - 1])) continue;
                if (!taken.count(QChar::toLower(chars[i]))) at = i;
            }
        QString shown;
        for (qsizetype i = 0; i < chars.size(); ++i) {
            if (i == at) shown += '&';
            QString c = QString::fromUcs4(reinterpret_cast<const char32_t *>(&chars[i]), 1);
            shown += c == "&" ? QString("&&") : c;
        }
        if (at >= 0) taken.insert(QChar::toLower(chars[at]));
        out.push_back(shown.toStdString());
    }
    return out;
}

// Expects plain texts: an '&' already there counts as part of the label, so a second run would
// turn "&File" into "&&&File".
void menuMnemonicsApply(QWidget *menuOrBar) {
    if (!menuOrBar) return;
    QList<QAction *> actions = menuOrBar->actions();
    std::vector<std::string> labels;
    for (QAction *a : actions)
        labels.push_back(a->isSeparator() ? std::string() : a->text().section('\t', 0, 0).toStdString());
    std::vector<std::string> shown = menuMnemonics(labels);
    for (qsizetype i = 0; i < actions.size(); ++i) {
        QAction *a = actions[i];
        if (a->isSeparator()) continue;
        // Everything from the first tab on is put back unchanged, so it neither supplies a
        // mnemonic nor has its '&' doubled.
        QString tail = a->text().contains('\t') ? '\t' + a->text().section('\t', 1) : QString();
        a->setText(QString::fromStdString(shown[size_t(i)]) + tail);
        if (a->menu()) menuMnemonicsApply(a->menu());
    }
}

// `target` and `chosenMap` may each be null; without them the actions post nothing or carry no
// number.
void PopUpMenu::fillFor(QMenu *menu, Looper *target, std::vector<const MenuItem *> *chosenMap) const {
    std::vector<std::string> labels;
    // Separators get an empty label, which keeps `shown` in step with `items_`.
    for (const MenuItem *m : items_) labels.push_back(m->isSeparator() ? std::string() : m->label());
    std::vector<std::string> shown = menuMnemonics(labels);
    size_t index = 0;
    for (const MenuItem *m : items_) {
        const std::string &label = shown[index++];
        if (m->isSeparator()) {
            menu->addSeparator();
            continue;
        }
        if (m->submenu()) {
            QMenu *sub = menu->addMenu(QString::fromStdString(label));
            sub->setEnabled(m->isEnabled());
            m->submenu()->fillFor(sub, target, chosenMap);
            continue;
        }
        QAction *a = menu->addAction(QString::fromStdString(label));
        a->setData(QVariant::fromValue<uint>(m->code()));
        a->setEnabled(m->isEnabled());
        if (m->isCheckable()) {
            a->setCheckable(true);
            a->setChecked(m->isMarked());
        }
        if (m->shortcut()) a->setShortcut(shortcutOf(m->shortcut(), m->shortcutModifiers()));
        else if (!m->keyName().empty())
            a->setShortcut(QKeySequence(QString::fromStdString(m->keyName()), QKeySequence::PortableText));
        // Text after a tab stands in the shortcut column.
        else if (m->plainKey()) a->setText(QString::fromStdString(label) + '\t' + QChar(m->plainKey()));
        if (chosenMap) {
            // The list is shared with the submenus, so its size before the push is a number unique
            // in the whole tree. An item, a submenu of two and another item get 0, 1 and 2, 3.
            a->setProperty("kitItem", qulonglong(chosenMap->size()));
            chosenMap->push_back(m);
        }
        if (target) {
            // A copy of the message: the item may be gone when the action fires.
            Message msg = m->getMessage();
            // `target` is held as a bare pointer and must outlive the menu's actions.
            QObject::connect(a, &QAction::triggered, a, [target, msg] { target->postMessage(msg); });
        }
    }
}

void PopUpMenu::fill(QMenu *menu, Looper *target) const { fillFor(menu, target, nullptr); }

QMenu *PopUpMenu::openMenu() { return shownMenu.data(); }

MenuItem *PopUpMenu::go(Point where, Window *unlock) {
    if (!kit::onGuiThread()) return nullptr;
    std::vector<const MenuItem *> map;
    QMenu menu;
    fillFor(&menu, nullptr, &map);
    shownMenu = &menu;
    // The menu runs a nested event loop; the value returned here is what relock needs to restore
    // the lock afterwards.
    int held = unlock ? unlock->unlockFully() : 0;
    QAction *chosen = menu.exec(QPoint(int(where.x), int(where.y)));
    if (unlock) unlock->relock(held);
    shownMenu = nullptr;
    // Null when the menu was closed without a choice.
    if (!chosen) return nullptr;
    QVariant v = chosen->property("kitItem");
    if (!v.isValid() || v.toULongLong() >= map.size()) return nullptr;
    return const_cast<MenuItem *>(map[size_t(v.toULongLong())]);
}

// The shared pointer owns the menu from here on, whether or not the call gets queued, so the
// caller must not touch it again.
bool PopUpMenu::goAsync(PopUpMenu *menu, Point where, Looper *target) {
    if (!menu) return false;
    std::shared_ptr<PopUpMenu> owned(menu);
    return kit::postFree([owned, where, target] {
        auto *q = new QMenu;
        q->setAttribute(Qt::WA_DeleteOnClose);
        // After this the Qt menu no longer needs the items, as each action has its own copy of the
        // message.
        owned->fillFor(q, target, nullptr);
        shownMenu = q;
        q->popup(QPoint(int(where.x), int(where.y)));
    });
}
