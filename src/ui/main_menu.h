// The main window's menu bar, built from the command rows (commands.h), and
// the check marks tied to settings. The description is a tree of PopUpMenu
// (any thread may read it); the Qt menu bar is filled from it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/kit/pop_up_menu.h"

class QMenuBar;
class QMenu;
class Looper;

class MainMenu {
public:
    MainMenu();
    ~MainMenu();

    // Builds the menus and fills `bar`; the items post their messages to `target`.
    void build(QMenuBar *bar, Looper *target);
    // A message from the menu bar: flips the setting a checkable item stands
    // for, then brings every check mark in line with the settings. True when
    // the message came from the menu bar.
    bool messageHandler(const Message *m);
    // Sets every check mark from its setting.
    void marksUpdate();

    int32_t countMenus() const { return int32_t(menus_.size()); }
    PopUpMenu *MenuAt(int32_t i) const {
        return i >= 0 && size_t(i) < menus_.size() ? menus_[size_t(i)].get() : nullptr;
    }

private:
    void sync(PopUpMenu *menu, QMenu *qmenu);
    std::vector<std::unique_ptr<PopUpMenu>> menus_;
    std::vector<QMenu *> qmenus_;
};
