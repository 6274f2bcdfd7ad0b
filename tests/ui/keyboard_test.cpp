// The program without a mouse: every command has a key or a menu item, the
// menus have a mnemonic per item, F6 and Shift+F6 go round the panes, the keys
// the panes take run their commands, windows close on Escape; and what a
// screen reader finds: a name on every button, field and menu item.
#include <QAccessible>
#include <QLineEdit>
#include <QtTest>

#include <set>

#include "base/thread.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/commands.h"
#include "ui/find_window.h"
#include "ui/kit/pop_up_menu.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/message_pane.h"
#include "ui/storage_pane.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

// The mnemonic letter of a label ("&File" is 'f'), 0 for none; -1 for more than one.
int mnemonicOf(const QString &label) {
    int found = 0;
    for (qsizetype i = 0; i + 1 < label.size(); ++i) {
        if (label[i] != '&') continue;
        if (label[i + 1] == '&') {
            ++i;
            continue;
        }
        if (found) return -1;
        found = label[i + 1].toLower().unicode();
    }
    return found;
}

// Every menu of `list` and below: labels without a mnemonic, or whose mnemonic
// another item of the same menu has.
void mnemonicFaults(const QList<QAction *> &list, const QString &where, QStringList *faults) {
    std::set<int> seen;
    for (QAction *a : list) {
        if (a->isSeparator()) continue;
        QString label = a->text().section('\t', 0, 0);
        int m = mnemonicOf(label);
        if (m <= 0) *faults << where + "/" + label + ": no mnemonic";
        else if (!seen.insert(m).second) *faults << where + "/" + label + ": mnemonic taken";
        if (a->menu()) mnemonicFaults(a->menu()->actions(), where + "/" + plain(label), faults);
    }
}

// Interfaces under `i` that a screen reader would call by a name, without one.
void unnamed(QAccessibleInterface *i, int depth, QStringList *faults) {
    if (!i || depth > 30) return;
    QAccessible::Role r = i->role();
    bool needs = r == QAccessible::PushButton || r == QAccessible::CheckBox || r == QAccessible::RadioButton ||
                 r == QAccessible::ComboBox || r == QAccessible::EditableText || r == QAccessible::MenuItem ||
                 r == QAccessible::ButtonMenu || r == QAccessible::Tree || r == QAccessible::Table ||
                 r == QAccessible::List || r == QAccessible::PageTab;
    if (needs && !i->state().invisible && i->text(QAccessible::Name).trimmed().isEmpty()) {
        QObject *o = i->object();
        *faults << QString("%1 %2").arg(int(r)).arg(o ? o->metaObject()->className() + QString(" ") + o->objectName()
                                                      : QString("(part)"));
    }
    // Rows and cells are named by the rows' own texts; the lists are checked above.
    if (r == QAccessible::Tree || r == QAccessible::Table || r == QAccessible::List) return;
    for (int c = 0; c < i->childCount(); ++c) unnamed(i->child(c), depth + 1, faults);
}

} // namespace

class KeyboardTest : public QObject {
    Q_OBJECT
    Home *home = nullptr;
    long long group = -1;

    MainWindow *open() {
        MainWindow *w = MainWindow::create("Vellomark News");
        w->show();
        QApplication::setActiveWindow(w->host());
        settle(50);
        return w;
    }

private slots:
    void initTestCase() {
        home = new Home;
        installAlerts();
        Thread::start();
        QVERIFY(StorageTree::instance().start());
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "news.example.org", sizeof s.name);
        long long server = StorageTree::instance().serverCreate(&s);
        QVERIFY(server != -1);
        QVERIFY((group = StorageTree::instance().groupCreate(server, "comp.lang.c", DOWNLOAD_HEADERS)) != -1);
        ColorBank::instance().start();
        Thread::state(true);
    }

    void cleanupTestCase() {
        MainWindow::destroy();
        Thread::state(false);
        Thread::stop();
        StorageTree::instance().stop();
        ColorBank::instance().stop();
        delete home;
    }

    // A command the user gives has a menu item, a key with Ctrl, a key alone,
    // or a key a pane takes; the ones without are listed.
    void everyCommandHasAKeyOrAMenuItem() {
        QStringList unreachable;
        int commands = 0;
        for (uint32_t c = 1; c < uint32_t(Command::Count); ++c) {
            CommandInfo info = commandInfo(Command(c));
            if (info.flags & CMD_INTERNAL) continue;
            ++commands;
            if (!info.path[0] && !info.key && !info.plain && !info.keyName[0]) unreachable << info.name;
        }
        QVERIFY(commands > 60);
        QVERIFY2(unreachable.isEmpty(), qPrintable(unreachable.join(", ")));
    }

    void everyMenuItemHasItsOwnMnemonic() {
        MainWindow *w = open();
        QStringList faults;
        mnemonicFaults(w->host()->menuBar()->actions(), "", &faults);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
        // The mnemonic opens its menu: Alt+G is the Go menu.
        QAction *go = action(w->host()->menuBar(), {"Go"});
        QVERIFY(go && mnemonicOf(go->text()) == 'g');
        MainWindow::destroy();
    }

    void mnemonicsAreFoundForCrowdedMenus() {
        // Words' first letters first, then any free letter; a '&' of a label stays one.
        std::vector<std::string> got = menuMnemonics({"Save", "Save As", "Select All", "Q&A", "", "Sss"});
        std::vector<std::string> want = {"&Save", "Save &As", "S&elect All", "&Q&&A", "", "Sss"};
        QCOMPARE(got, want);
    }

    void f6GoesRoundThePanes() {
        MainWindow *w = open();
        w->view()->focusSet(MainView::VIEW_STORAGE);
        settle(50);
        QCOMPARE(w->view()->focus(), MainView::VIEW_STORAGE);
        const MainView::ViewNum forward[] = {MainView::VIEW_HEADERS, MainView::VIEW_MESSAGE, MainView::VIEW_STORAGE};
        for (MainView::ViewNum want : forward) {
            QWidget *f = QApplication::focusWidget();
            QVERIFY(f);
            QTest::keyClick(f, Qt::Key_F6);
            QVERIFY2(waitFor([&] { return w->view()->focus() == want; }), qPrintable(QString::number(int(want))));
        }
        const MainView::ViewNum back[] = {MainView::VIEW_MESSAGE, MainView::VIEW_HEADERS, MainView::VIEW_STORAGE};
        for (MainView::ViewNum want : back) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, Qt::ShiftModifier);
            QVERIFY(waitFor([&] { return w->view()->focus() == want; }));
        }
        // The focus went with it: the storage tree takes the keys now.
        QCOMPARE(QApplication::focusWidget(), w->view()->storagePane()->list()->widget());
        MainWindow::destroy();
    }

    // Space in the header list pages the message; the menu key opens the
    // storage tree's own menu on its row, with the newsgroup's commands.
    void keysThePanesTakeRunTheirCommands() {
        MainWindow *w = open();
        w->view()->focusSet(MainView::VIEW_HEADERS);
        settle(50);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(waitFor([&] { return lastCode(w->view()->messagePane()) == uint32_t(Command::PageDown); }));

        StorageList *tree = w->view()->storagePane()->list();
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return tree->selectNode(group);
        }));
        w->view()->focusSet(MainView::VIEW_STORAGE);
        settle(50);
        std::set<uint32_t> offered;
        QTimer::singleShot(150, [&] {
            if (QMenu *m = PopUpMenu::openMenu()) {
                for (QAction *a : m->actions()) offered.insert(a->data().toUInt());
                m->close();
            }
        });
        QTest::keyClick(tree->widget(), Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(waitFor([&] { return !offered.empty(); }));
        for (Command c : {Command::GroupRemove, Command::GroupNoDownload, Command::GroupHeaders, Command::GroupBodies,
                          Command::GroupCharset, Command::GroupExtraHeaders}) {
            QVERIFY2(offered.count(uint32_t(c)), commandInfo(c).name);
            QCOMPARE(QString(commandInfo(c).keyName), QString("Menu"));
        }
        MainWindow::destroy();
    }

    void escapeClosesAToolWindow() {
        MainWindow *w = open();
        FindWindow *f = FindWindow::open();
        QVERIFY(f);
        QApplication::setActiveWindow(f->host());
        settle(50);
        QLineEdit *query = f->host()->findChild<QLineEdit *>();
        QVERIFY(query);
        query->setFocus();
        QTest::keyClick(query, Qt::Key_Escape);
        QVERIFY(waitFor([] { return FindWindow::current() == nullptr; }));
        (void)w;
        MainWindow::destroy();
    }

    // Buttons, fields, lists and menu items of the main window and a dialog
    // have accessible names; the drawn lists are a tree and a table.
    void everyControlHasAName() {
        MainWindow *w = open();
        QStringList faults;
        unnamed(QAccessible::queryAccessibleInterface(w->host()), 0, &faults);
        for (QAction *m : w->host()->menuBar()->actions())
            if (m->menu()) unnamed(QAccessible::queryAccessibleInterface(m->menu()), 0, &faults);
        FindWindow *f = FindWindow::open();
        QVERIFY(f);
        unnamed(QAccessible::queryAccessibleInterface(f->host()), 0, &faults);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
        QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(w->view()->storagePane()->list()->widget());
        QVERIFY(tree);
        QCOMPARE(tree->role(), QAccessible::Tree);
        QAccessibleInterface *table =
            QAccessible::queryAccessibleInterface(HeaderListPane::current()->list()->widget());
        QVERIFY(table && table->role() == QAccessible::Table && table->tableInterface());
        QVERIFY(table->tableInterface()->columnCount() >= 2);
        f->quit();
        MainWindow::destroy();
    }
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
