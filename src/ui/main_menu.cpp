/*
 * Builds a tree of menu descriptions, copies it into Qt menus and sets the check marks of both
 * from the settings. Menu i of the description belongs to Qt menu i, and sync follows each pair
 * down through its submenus. The settings decide; a mark is only a copy, refreshed after a menu
 * message and whenever a top menu is about to open.
 */
#include "ui/main_menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "ui/commands.h"

MainMenu::MainMenu() = default;
MainMenu::~MainMenu() = default;

void MainMenu::build(QMenuBar *bar, Looper *target) {
    qmenus_.clear();
    commandMenusBuild(&menus_);
    std::vector<std::string> titles;
    for (auto &m : menus_) titles.push_back(m->title());
    titles = menuMnemonics(titles);
    size_t i = 0;
    for (auto &m : menus_) {
        QMenu *q = bar->addMenu(QString::fromStdString(titles[i++]));
        m->fill(q, target);
        qmenus_.push_back(q);
        // Settings may change elsewhere (a column dragged off the header bar).
        QObject::connect(q, &QMenu::aboutToShow, q, [this] { marksUpdate(); });
    }
    marksUpdate();
}

bool MainMenu::messageHandler(const Message *m) {
    if (!m || !m->getBool(COMMAND_FROM_MENU)) return false;
    // The setting is flipped here, before messageReceived dispatches the command, so the command
    // already finds the new value.
    if (bool *setting = commandSetting(*m)) *setting = !*setting;
    marksUpdate();
    return true;
}

void MainMenu::marksUpdate() {
    for (size_t i = 0; i < menus_.size() && i < qmenus_.size(); ++i) sync(menus_[i].get(), qmenus_[i]);
}

// Fill adds one action per item, separators and submenus included, so the
// two lists run side by side.
void MainMenu::sync(PopUpMenu *menu, QMenu *qmenu) {
    QList<QAction *> actions = qmenu->actions();
    for (int32_t i = 0; i < menu->countItems() && i < actions.size(); ++i) {
        MenuItem *it = menu->itemAt(i);
        QAction *a = actions[i];
        if (it->submenu()) {
            if (a->menu()) sync(it->submenu(), a->menu());
            continue;
        }
        if (!it->isCheckable()) continue;
        bool *setting = commandSetting(it->getMessage());
        // A checkable item without a setting is shown unmarked.
        bool on = setting && *setting;
        it->setMarked(on);
        it->setCheckable(true);
        if (a->isChecked() != on) a->setChecked(on);
    }
}
