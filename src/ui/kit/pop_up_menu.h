// Menus: items with four-character codes, shortcuts, check marks and an enabled
// state; pop-ups that run synchronously (returning the chosen item) or
// asynchronously (posting its message to a Looper); and filling Qt menus
// (menu bars) from the same description. A menu is plain data until shown,
// so any thread may build one.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/looper.h"
#include "ui/kit/view.h"

class QMenu;
class PopUpMenu;
class Window;

class MenuItem {
public:
    // `shortcut` is a character typed with `modifiers` (MOD_COMMAND by default).
    MenuItem(const std::string &label, uint32_t code, char shortcut = 0, uint32_t modifiers = MOD_COMMAND);
    MenuItem(const std::string &label, const Message &message, char shortcut = 0, uint32_t modifiers = MOD_COMMAND);
    // An item opening a submenu; the item owns it.
    MenuItem(const std::string &label, PopUpMenu *submenu);
    static MenuItem *separator();
    ~MenuItem();
    MenuItem(const MenuItem &) = delete;
    MenuItem &operator=(const MenuItem &) = delete;

    const std::string &label() const { return label_; }
    void setLabel(const std::string &l) { label_ = l; }
    uint32_t code() const { return message_.what; }
    const Message &getMessage() const { return message_; }
    char shortcut() const { return shortcut_; }
    // A key typed alone that runs the item elsewhere (the item binds no
    // shortcut for it): the menu shows it beside the label.
    char plainKey() const { return plain_; }
    void setPlainKey(char key) { plain_ = key; }
    // A key that is no letter (QKeySequence's portable form, "F6"), bound as the item's shortcut.
    const std::string &keyName() const { return keyName_; }
    void setKeyName(const std::string &key) { keyName_ = key; }
    uint32_t shortcutModifiers() const { return modifiers_; }
    bool isMarked() const { return marked_; }
    void setMarked(bool m) { marked_ = m; }
    // An item that can carry a check mark shows its box even when unmarked.
    void setCheckable(bool c) { checkable_ = c; }
    bool isCheckable() const { return checkable_ || marked_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    bool isSeparator() const { return separator_; }
    PopUpMenu *submenu() const { return submenu_.get(); }

private:
    MenuItem() = default;
    std::string label_;
    Message message_;
    char shortcut_ = 0;
    char plain_ = 0;
    std::string keyName_;
    uint32_t modifiers_ = 0;
    bool marked_ = false;
    bool checkable_ = false;
    bool enabled_ = true;
    bool separator_ = false;
    std::unique_ptr<PopUpMenu> submenu_;
};

// The labels of one menu with a mnemonic each ("&File"; a '&' of the label
// itself doubled), unique within the menu: the first letter of a word that no
// item before took, else any other letter or digit free. Empty labels stay
// empty, and a label whose letters are all taken gets none.
std::vector<std::string> menuMnemonics(const std::vector<std::string> &labels);
// Gives the actions of a Qt menu or menu bar built by hand their mnemonics, and
// those of their submenus (a text after a tab, the shortcut column, stays).
class QWidget;
void menuMnemonicsApply(QWidget *menuOrBar);

class PopUpMenu {
public:
    explicit PopUpMenu(const std::string &title = "");
    ~PopUpMenu();
    PopUpMenu(const PopUpMenu &) = delete;
    PopUpMenu &operator=(const PopUpMenu &) = delete;

    // The menu takes the item.
    MenuItem *addItem(MenuItem *item);
    MenuItem *addItem(const std::string &label, uint32_t code, char shortcut = 0, uint32_t modifiers = MOD_COMMAND);
    void addSeparator();
    // A submenu under an item labelled `label`; the menu owns it.
    PopUpMenu *addSubmenu(const std::string &label);

    const std::string &title() const { return title_; }
    int32_t countItems() const { return int32_t(items_.size()); }
    MenuItem *itemAt(int32_t index) const;
    // Searches submenus too.
    MenuItem *findItem(uint32_t code) const;
    MenuItem *findMarked() const;
    // Items that are not separators.
    int32_t countEntries() const;

    // GUI thread: shows the menu with its top left at `screenWhere` and returns
    // the chosen item, or null. While it is open, the lock of `unlock` (the
    // window whose lock the caller holds) is released so workers go on.
    MenuItem *go(Point screenWhere, Window *unlock = nullptr);
    // Any thread: shows `menu` on the GUI thread and returns at once; the
    // chosen item's message goes to `target`. Takes the menu and deletes it.
    static bool goAsync(PopUpMenu *menu, Point screenWhere, Looper *target);

    // Fills a Qt menu (for menu bars): each action carries its item's code as
    // data and posts the item's message to `target` when triggered.
    void fill(QMenu *menu, Looper *target) const;
    // For tests and the shortcut table: the Qt menu a pop-up shows while it is open.
    static QMenu *openMenu();

private:
    void fillFor(QMenu *menu, Looper *target, std::vector<const MenuItem *> *chosenMap) const;
    std::string title_;
    std::vector<MenuItem *> items_;
};
