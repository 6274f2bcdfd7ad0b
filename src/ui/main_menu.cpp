#include "ui/main_menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "settings/schema.h"

namespace {
// Menu-bar messages carry this field, so the window knows where they came from.
constexpr const char *fromMenu = "menu";

MenuItem *item(PopUpMenu *menu, const char *label, uint32_t code, char shortcut = 0) {
    Message m(code);
    m.addBool(fromMenu, true);
    return menu->addItem(new MenuItem(label, m, shortcut));
}

MenuItem *checkItem(PopUpMenu *menu, const char *label, uint32_t code, char shortcut = 0, int column = -1) {
    Message m(code);
    m.addBool(fromMenu, true);
    if (column >= 0) m.addInt("column", column);
    MenuItem *i = menu->addItem(new MenuItem(label, m, shortcut));
    i->setCheckable(true);
    return i;
}
} // namespace

MainMenu::MainMenu() = default;
MainMenu::~MainMenu() = default;

bool *MainMenu::markSetting(const Message &m) {
    int64_t column = m.getInt("column", -1);
    switch (m.what) {
    case fourcc("htch"): return &viewThreaded;
    case fourcc("htex"): return &viewExpanded;
    case fourcc("huch"): return &viewRead;
    case fourcc("mahc"): return &viewAllowHTML;
    case fourcc("mhch"): return &viewMsgHeaders;
    case AUTO_DISPLAY: return &transferWinStart;
    case TOOLBAR: return &windowToolbar;
    case fourcc("hcch"):
        return column >= 0 && column < int64_t(columnCount) ? &columnSettings[column].display : nullptr;
    case fourcc("mcol"):
        return column >= 0 && column < int64_t(columnCount) ? &columnSettings[column].message : nullptr;
    default: return nullptr;
    }
}

void MainMenu::build(QMenuBar *bar, Looper *target) {
    menus_.clear();
    qmenus_.clear();
    auto top = [&](const char *title) {
        menus_.push_back(std::make_unique<PopUpMenu>(title));
        return menus_.back().get();
    };

    PopUpMenu *file = top("File");
    PopUpMenu *folder = file->addSubmenu("Folder");
    item(folder, "Create ...", fourcc("sfcr"));
    item(folder, "Rename ...", fourcc("sfrn"));
    item(folder, "Remove ...", fourcc("sfdl"));
    file->addSeparator();
    item(file, "Quit", fourcc("quit"), 'Q');

    PopUpMenu *edit = top("Edit");
    item(edit, "Clear clipboard text", fourcc("Txcp"));
    item(edit, "Copy", fourcc("COPY"), 'C');
    item(edit, "Select All", fourcc("SALL"), 'A');
    edit->addSeparator();
    item(edit, "ROT13", fourcc("Tr13"));
    edit->addSeparator();
    item(edit, "Preferences ...", PREFERENCES);

    PopUpMenu *account = top("Account");
    item(account, "Create ...", fourcc("sscr"));
    account->addSeparator();
    item(account, "Properties ...", fourcc("ssup"));
    item(account, "Rename ...", fourcc("ssrn"));
    item(account, "Remove ...", fourcc("ssde"));
    account->addSeparator();
    item(account, "Download newsgroup list ...", fourcc("sslt"));
    item(account, "Select newsgroups ...", fourcc("ssgp"));

    PopUpMenu *view = top("View");
    PopUpMenu *vh = view->addSubmenu("Headers");
    checkItem(vh, "Group according to thread", fourcc("htch"));
    checkItem(vh, "Expand threads", fourcc("htex"));
    checkItem(vh, "Show read messages", fourcc("huch"), 'S');
    vh->addSeparator();
    for (unsigned c = 0; c < columnCount; ++c) checkItem(vh, columnSettings[c].label, fourcc("hcch"), 0, int(c));
    PopUpMenu *vm = view->addSubmenu("Message");
    checkItem(vm, "Allow HTML", fourcc("mahc"));
    checkItem(vm, "Show all Headers", fourcc("mhch"), 'H');
    item(vm, "Character set ...", fourcc("mchr"));
    vm->addSeparator();
    for (unsigned c = 0; c < columnCount; ++c) checkItem(vm, columnSettings[c].label, fourcc("mcol"), 0, int(c));
    view->addSeparator();
    checkItem(view, "Toolbar", TOOLBAR);

    PopUpMenu *msg = top("Message");
    PopUpMenu *dl = msg->addSubmenu("Download");
    PopUpMenu *dlm = dl->addSubmenu("Mark");
    item(dlm, "Current Selected", fourcc("hmmo"));
    item(dlm, "Thread", fourcc("hmmt"));
    item(dlm, "All Messages", fourcc("hmma"));
    PopUpMenu *dlu = dl->addSubmenu("Un-mark");
    item(dlu, "Current Selected", fourcc("hmmu"));
    item(dlu, "Thread", fourcc("hmmw"));
    item(dlu, "All Messages", fourcc("hmmv"));
    PopUpMenu *rd = msg->addSubmenu("Read");
    PopUpMenu *rdm = rd->addSubmenu("Mark");
    item(rdm, "Current Selected", fourcc("hmrs"));
    item(rdm, "Thread", fourcc("hmrt"), 'I');
    item(rdm, "All Messages", fourcc("hmra"), 'J');
    PopUpMenu *rdu = rd->addSubmenu("Un-mark");
    item(rdu, "Current Selected", fourcc("hmus"));
    item(rdu, "Thread", fourcc("hmut"));
    item(rdu, "All Messages", fourcc("hmua"));
    PopUpMenu *del = msg->addSubmenu("Delete");
    item(del, "Current Selected", fourcc("hmda"));
    item(del, "Thread", fourcc("hmdt"));
    item(del, "All Messages", fourcc("hmdb"), 'K');
    item(msg, "Killfile", fourcc("hkil"));
    msg->addSeparator();
    item(msg, "Create ...", fourcc("smcr"), 'N');
    item(msg, "Edit ...", fourcc("smed"));
    item(msg, "Reply ...", fourcc("smrp"), 'R');

    PopUpMenu *att = top("Attachment");
    item(att, "Actions ...", fourcc("matm"), 'L');
    item(att, "View All", fourcc("matv"), 'F');

    PopUpMenu *tr = top("Transfer");
    PopUpMenu *cu = tr->addSubmenu("Catch-up");
    item(cu, "Newsgroup", fourcc("scgp"));
    item(cu, "Server", fourcc("scsr"));
    item(cu, "All Servers", fourcc("scsa"));
    PopUpMenu *td = tr->addSubmenu("Download");
    item(td, "Current Selected", fourcc("hmdn"));
    item(td, "Newsgroup", fourcc("sdgf"));
    item(td, "Server", fourcc("sdsf"));
    item(td, "All Servers", fourcc("sdaf"), 'D');
    td->addSeparator();
    item(td, "Older Headers of Newsgroup", fourcc("sdgo"));
    PopUpMenu *tm = tr->addSubmenu("Download Marked");
    item(tm, "Newsgroup", fourcc("sdgm"));
    item(tm, "Server", fourcc("sdsm"));
    item(tm, "All Servers", fourcc("sdam"), 'M');
    PopUpMenu *tu = tr->addSubmenu("Upload");
    item(tu, "Server", fourcc("ssus"));
    item(tu, "All Servers", fourcc("ssua"), 'U');
    PopUpMenu *tw = tr->addSubmenu("Window");
    item(tw, "Show", fourcc("snop"));
    item(tw, "Hide", fourcc("sncl"));
    tw->addSeparator();
    checkItem(tw, "Auto display", AUTO_DISPLAY);
    tr->addSeparator();
    item(tr, "Transfer All", fourcc("stra"), 'T');

    PopUpMenu *help = top("Help");
    item(help, "Introduction", fourcc("aint"));
    item(help, "Installation", fourcc("ains"));
    item(help, "Getting Started", fourcc("asta"));
    item(help, "Help Index", fourcc("aman"));
    help->addSeparator();
    item(help, "About ...", fourcc("_ABR"));

    for (auto &m : menus_) {
        QMenu *q = bar->addMenu(QString::fromStdString(m->title()));
        m->fill(q, target);
        qmenus_.push_back(q);
        // Settings may change elsewhere (a column dragged off the header bar).
        QObject::connect(q, &QMenu::aboutToShow, q, [this] { marksUpdate(); });
    }
    marksUpdate();
}

bool MainMenu::messageHandler(const Message *m) {
    if (!m || !m->getBool(fromMenu)) return false;
    if (bool *setting = markSetting(*m)) *setting = !*setting;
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
        bool *setting = markSetting(it->getMessage());
        bool on = setting && *setting;
        it->setMarked(on);
        it->setCheckable(true);
        if (a->isChecked() != on) a->setChecked(on);
    }
}
