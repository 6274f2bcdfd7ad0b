#include "ui/kit/pop_up_menu.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>

#include "ui/kit/gui_queue.h"
#include "ui/kit/window.h"

namespace {
QPointer<QMenu> openMenu;

QKeySequence shortcutOf(char c, uint32_t mods) {
    int key = 0;
    if (c >= 'a' && c <= 'z')
        key = Qt::Key_A + (c - 'a');
    else if (c >= 'A' && c <= 'Z')
        key = Qt::Key_A + (c - 'A');
    else if (c >= '0' && c <= '9')
        key = Qt::Key_0 + (c - '0');
    else
        key = QKeySequence(QString(QChar(c)))[0].key();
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

MenuItem *MenuItem::Separator() {
    auto *m = new MenuItem();
    m->separator_ = true;
    return m;
}

MenuItem::~MenuItem() = default;

PopUpMenu::PopUpMenu(const std::string &title) : title_(title) {}

PopUpMenu::~PopUpMenu() {
    for (MenuItem *m : items_) delete m;
}

MenuItem *PopUpMenu::AddItem(MenuItem *item) {
    if (item) items_.push_back(item);
    return item;
}

MenuItem *PopUpMenu::AddItem(const std::string &label, uint32_t code, char shortcut, uint32_t modifiers) {
    return AddItem(new MenuItem(label, code, shortcut, modifiers));
}

void PopUpMenu::AddSeparator() { items_.push_back(MenuItem::Separator()); }

PopUpMenu *PopUpMenu::AddSubmenu(const std::string &label) {
    auto *sub = new PopUpMenu(label);
    AddItem(new MenuItem(label, sub));
    return sub;
}

MenuItem *PopUpMenu::ItemAt(int32_t index) const {
    return index >= 0 && size_t(index) < items_.size() ? items_[size_t(index)] : nullptr;
}

MenuItem *PopUpMenu::FindItem(uint32_t code) const {
    for (MenuItem *m : items_) {
        if (m->IsSeparator()) continue;
        if (m->Submenu()) {
            if (MenuItem *f = m->Submenu()->FindItem(code)) return f;
        } else if (m->Code() == code) {
            return m;
        }
    }
    return nullptr;
}

MenuItem *PopUpMenu::FindMarked() const {
    for (MenuItem *m : items_)
        if (m->IsMarked()) return m;
    return nullptr;
}

int32_t PopUpMenu::CountEntries() const {
    int32_t n = 0;
    for (MenuItem *m : items_)
        if (!m->IsSeparator()) ++n;
    return n;
}

void PopUpMenu::fillFor(QMenu *menu, Looper *target, std::vector<const MenuItem *> *chosenMap) const {
    for (const MenuItem *m : items_) {
        if (m->IsSeparator()) {
            menu->addSeparator();
            continue;
        }
        if (m->Submenu()) {
            QMenu *sub = menu->addMenu(QString::fromStdString(m->Label()));
            sub->setEnabled(m->IsEnabled());
            m->Submenu()->fillFor(sub, target, chosenMap);
            continue;
        }
        QAction *a = menu->addAction(QString::fromStdString(m->Label()));
        a->setData(QVariant::fromValue<uint>(m->Code()));
        a->setEnabled(m->IsEnabled());
        if (m->IsCheckable()) {
            a->setCheckable(true);
            a->setChecked(m->IsMarked());
        }
        if (m->Shortcut()) a->setShortcut(shortcutOf(m->Shortcut(), m->ShortcutModifiers()));
        if (chosenMap) {
            a->setProperty("kitItem", qulonglong(chosenMap->size()));
            chosenMap->push_back(m);
        }
        if (target) {
            // A copy of the message: the item may be gone when the action fires.
            Message msg = m->GetMessage();
            QObject::connect(a, &QAction::triggered, a, [target, msg] { target->PostMessage(msg); });
        }
    }
}

void PopUpMenu::Fill(QMenu *menu, Looper *target) const { fillFor(menu, target, nullptr); }

QMenu *PopUpMenu::OpenMenu() { return openMenu.data(); }

MenuItem *PopUpMenu::Go(Point where, Window *unlock) {
    if (!kit::onGuiThread()) return nullptr;
    std::vector<const MenuItem *> map;
    QMenu menu;
    fillFor(&menu, nullptr, &map);
    openMenu = &menu;
    int held = unlock ? unlock->UnlockFully() : 0;
    QAction *chosen = menu.exec(QPoint(int(where.x), int(where.y)));
    if (unlock) unlock->Relock(held);
    openMenu = nullptr;
    if (!chosen) return nullptr;
    QVariant v = chosen->property("kitItem");
    if (!v.isValid() || v.toULongLong() >= map.size()) return nullptr;
    return const_cast<MenuItem *>(map[size_t(v.toULongLong())]);
}

bool PopUpMenu::GoAsync(PopUpMenu *menu, Point where, Looper *target) {
    if (!menu) return false;
    std::shared_ptr<PopUpMenu> owned(menu);
    return kit::postFree([owned, where, target] {
        auto *q = new QMenu;
        q->setAttribute(Qt::WA_DeleteOnClose);
        owned->fillFor(q, target, nullptr);
        openMenu = q;
        q->popup(QPoint(int(where.x), int(where.y)));
    });
}
