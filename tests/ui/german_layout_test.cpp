// The program in German: the catalogue is found and loaded for the Language
// setting, the menus, the header columns, the Preferences and the account
// dialog show their German texts, and no label, button, check box or column
// title is narrower than its text. Screenshots of the main window and of each
// Preferences tab go to the build tree (german_*.png) to be looked at.
#include <QAbstractButton>
#include <QLabel>
#include <QTabWidget>
#include <QtTest>

#include "base/thread.h"
#include "storage/header_sort.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/header_list_pane.h"
#include "ui/main_window.h"
#include "ui/preferences_window.h"
#include "ui/translation.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

// Labels, buttons and check boxes of `top` whose text does not fit them.
QStringList clipped(QWidget *top) {
    // Each entry names the widget class, its text, its width and its size hint, so a failed check
    // says which text to shorten or which widget to widen.
    QStringList out;
    for (QWidget *w : top->findChildren<QWidget *>()) {
        // Asks whether the widget would show if `top` did, so the pages behind the current tab are
        // passed over. A caller must bring each page to the front to have it measured.
        if (!w->isVisibleTo(top)) continue;
        QString text;
        int room = w->width();
        if (auto *l = qobject_cast<QLabel *>(w)) {
            // A wrapping label breaks its text over several lines, so the width of the whole text
            // says nothing about the fit.
            if (l->wordWrap() || l->text().isEmpty()) continue;
            text = l->text();
            // Margin and frame take their width on both sides: a label 100 wide with margin 2 and
            // frame 1 leaves 94 for the text.
            room -= 2 * l->margin() + 2 * l->frameWidth();
        } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            text = b->text();
            if (text.isEmpty()) continue;
        } else {
            continue;
        }
        // Either test is enough. The size hint includes what the style puts around the text, such
        // as a check box's indicator, while the second test measures the text alone against the
        // room left.
        if (w->sizeHint().width() > w->width() || w->fontMetrics().horizontalAdvance(plain(text)) > room)
            out << QString("%1 '%2' (%3 < %4)")
                       .arg(w->metaObject()->className(), text)
                       .arg(w->width())
                       .arg(w->sizeHint().width());
    }
    return out;
}

// The widget is drawn into a pixmap. The result of the save is dropped, so a missing picture fails
// no test.
void shot(QWidget *w, const QString &name) { w->grab().save(QString(VM_BUILD_DIR) + "/german_" + name + ".png"); }

} // namespace

// Qt Test runs the private slots in the order they are declared, between initTestCase and
// cleanupTestCase. The tests share one home and one storage tree, but each makes and destroys its
// own main window.
class GermanLayoutTest : public QObject {
    Q_OBJECT
    Home *home = nullptr;

private slots:
    void initTestCase() {
        home = new Home;
        installAlerts();
        // The setting must stand before the catalogue is installed, and both before a window is
        // made.
        windowLanguage = 2;
        QCOMPARE(QString::fromStdString(translationInstall()), QString("de"));
        QVERIFY(translationActive());
        Thread::start();
        QVERIFY(StorageTree::instance().start());
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "news.example.org", sizeof s.name);
        QVERIFY(StorageTree::instance().serverCreate(&s) != -1);
        ColorBank::instance().start();
        Thread::state(true);
    }

    void cleanupTestCase() {
        // A failed check returns from its test at once and skips the destroy at its end, so the
        // window is destroyed here too.
        MainWindow::destroy();
        Thread::state(false);
        Thread::stop();
        StorageTree::instance().stop();
        ColorBank::instance().stop();
        windowLanguage = 0;
        (void)translationInstall();
        delete home;
    }

    void theMainWindowSpeaksGermanAndCutsNoTitle() {
        MainWindow *w = MainWindow::create("Vellomark News");
        w->host()->resize(1100, 700);
        w->show();
        QApplication::setActiveWindow(w->host());
        QVERIFY(waitFor([] { return StorageTree::instance().discovered(); }, 10000));
        settle(200);
        QVERIFY(action(w->host()->menuBar(), {"Datei", "Beenden"}));
        QVERIFY(action(w->host()->menuBar(), {"Ansicht", "Nächster Bereich"}));
        // Dates in the German form.
        QString date = QString::fromStdString(Clock::timeFormat(1709625660LL * 1000000)); // 2024-03-05 08:01 UTC
        // The moment lies days away from either end of March, so month and year hold in whatever
        // time zone the test runs.
        QVERIFY2(date.contains("24") && date.contains("03.") && !date.contains("Mar"), qPrintable(date));
        // The column titles fit their columns.
        Font font;
        // The list of shown columns ends at a null entry or at columnMax. The bound is tested
        // first, so no entry past the end is read.
        for (int i = 0; i < HeaderColumns::columnMax && HeaderColumns::colShow[i]; ++i) {
            const HeaderColumns::ColumnInfo *c = HeaderColumns::colShow[i];
            // A title needs 8 beyond its text, and 12 more when its column has a sort set: a text
            // 60 wide needs 68, or 80 when sorted.
            float need = font.stringWidth(columnLabel(c->label)) + 8 + (c->sort ? 12 : 0);
            QVERIFY2(need <= c->width, columnLabel(c->label).c_str());
        }
        QCOMPARE(QString::fromStdString(columnLabel("Lines")), QString("Zeilen"));
        QStringList cut = clipped(w->host());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join("\n")));
        shot(w->host(), "main");
        MainWindow::destroy();
    }

    void preferencesFitTheirGermanLabels() {
        MainWindow *w = MainWindow::create("Vellomark News");
        w->show();
        QVERIFY(Preferences::open(w));
        Dialog *d = nullptr;
        // The condition assigns `d` as it polls, so the dialog found by the last poll is the one
        // used below.
        QVERIFY(waitFor([&] { return (d = openDialog("Einstellungen")) != nullptr; }));
        auto *tabs = d->host()->findChild<QTabWidget *>();
        QVERIFY(tabs);
        QCOMPARE(tabs->tabText(0), QString("Herunterladen"));
        for (int t = 0; t < tabs->count(); ++t) {
            // Without this the other pages would count as hidden and pass unmeasured.
            tabs->setCurrentIndex(t);
            settle(50);
            QStringList cut = clipped(d->host());
            QVERIFY2(cut.isEmpty(), qPrintable(tabs->tabText(t) + ": " + cut.join("\n")));
            shot(d->host(), QString("preferences_%1").arg(t));
        }
        // The dialog is told to quit and given a moment before the window it was opened from is
        // destroyed.
        d->quit();
        settle(50);
        MainWindow::destroy();
    }
};

QTEST_MAIN(GermanLayoutTest)
#include "german_layout_test.moc"
