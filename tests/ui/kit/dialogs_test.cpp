// Field-list dialogs, pop-up menus, the tab view and the about window, offscreen.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <mutex>

#include "base/text.h"
#include "ui/kit/about.h"
#include "ui/kit/dialog.h"
#include "ui/kit/layer_view.h"
#include "ui/kit/pop_up_menu.h"

namespace {

// Records messages on its own thread.
class Recorder : public Looper {
public:
    // run() is called in the constructor body, after the members have been initialised, so a
    // message handled on the new thread finds the mutex and the vector ready.
    Recorder() : Looper("recorder") { run(); }
    // The tests keep a Recorder as a local, so quit() also runs when a failed QVERIFY or QCOMPARE
    // returns from the test early.
    ~Recorder() override { quit(); }
    // Returns a copy taken under the mutex, so a test can index the result while the recorder's
    // thread appends more.
    std::vector<uint32_t> codes() {
        std::lock_guard<std::mutex> g(m_);
        return codes_;
    }
    int64_t lastIndex = -1;

protected:
    void messageReceived(Message *m) override {
        // The code and the index are stored in one locked section. A test that has seen the new
        // code through codes() can therefore read lastIndex afterwards without taking the lock
        // itself.
        std::lock_guard<std::mutex> g(m_);
        codes_.push_back(m->what);
        // A message without an "index" entry sets this back to -1.
        lastIndex = m->getInt("index", -1);
    }

private:
    std::mutex m_;
    std::vector<uint32_t> codes_;
};

// The variables of a server-like dialog.
struct Vars {
    // 72 characters and the terminating zero, in step with the upper limit of 72 in the items
    // table. Password below follows the same pattern with 42.
    char name[73];
    int64_t timeout;
    uint16_t port;
    uint8_t login;
    char password[43];
    uint32_t download;
};
// Shared by all tests, because the items table holds the addresses of its members. Each dialog
// test therefore calls resetVars() before it builds a dialog.
Vars vars;

// Returns true to accept the value. With false as the last argument the comparison ignores case:
// the test enters "Reserved" and expects it to be refused.
bool notReserved(const void *v) { return Text::cmp((const char *)v, "reserved", false) != 0; }

// The value 2 appears twice, so the pop-up has three entries for four names and "HeadersOnly" is
// not offered. The entry with a null name ends the table.
const Text::Index downloadNames[] = {
    {1, "No download"}, {2, "Headers only"}, {3, "Headers and bodies"}, {2, "HeadersOnly"}, {0, nullptr}};

int validations = 0;
std::string seenByValidation;
bool validationAnswer = true;
// Reads the global variable and not the dialog's editor, so what it records shows whether the
// dialog stored the new values before asking for validation.
bool validate(Dialog *) {
    ++validations;
    seenByValidation = vars.name;
    return validationAnswer;
}

// A row's position here is the number that editor() takes, and box rows count too. The two numbers
// after the name table are limits: a length for strings, a value for numbers. The timeout is in
// microseconds, so 2000000 to 1800000000 means 2 seconds to 30 minutes. The END row closes the
// table.
const Dialog::Item items[] = {
    {Dialog::BOX, "Server Info", Field::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {Dialog::TEXT, "Display Name:", Field::typeString, vars.name, sizeof vars.name, nullptr, 1, 72, notReserved,
     nullptr, nullptr},
    {Dialog::TEXT, "Timeout:", Field::typeUsecs, &vars.timeout, sizeof vars.timeout, nullptr, 2000000, 1800000000,
     nullptr, nullptr, nullptr},
    {Dialog::TEXT, "Port:", Field::typeUint16, &vars.port, sizeof vars.port, nullptr, 1, 65535, nullptr, nullptr,
     nullptr},
    {Dialog::BOX_END, nullptr, Field::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {Dialog::BOX, "", Field::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {Dialog::Check, "Server Requires Login", Field::typeBool, &vars.login, sizeof vars.login, nullptr, 0, 1, nullptr,
     nullptr, nullptr},
    {Dialog::PASSWORD, "Password:", Field::typeString, vars.password, sizeof vars.password, nullptr, 0, 42, nullptr,
     nullptr, nullptr},
    {Dialog::CHOICE, "Download:", Field::typeUint32, &vars.download, sizeof vars.download, downloadNames, 1, 3, nullptr,
     nullptr, nullptr},
    {Dialog::BOX_END, nullptr, Field::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {Dialog::END, nullptr, Field::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
};
const Dialog::Layout layout = {"Server Account Settings", items, "Save", "Cancel", validate, 0, 0, nullptr};

// Positions in items, to be renumbered when a row is added or moved. Login is 6 because the end of
// the first box and the start of the second take 4 and 5.
enum { NAME = 1, TIMEOUT = 2, PORT = 3, LOGIN = 6, PASSWORD = 7, DOWNLOAD = 8 };

// Sets values that lie inside the limits of items, so a dialog opened on them can be accepted
// unchanged, and a test that alters one field sees the effect of that field alone.
void resetVars() {
    Text::copy(vars.name, "ISP News", sizeof vars.name);
    vars.timeout = 60000000;
    vars.port = 119;
    vars.login = 0;
    Text::copy(vars.password, "hunter2", sizeof vars.password);
    vars.download = 2;
}

// Gives null for a row whose editor is not a line edit, so use it for the text and password rows
// and cast the check box and the pop-up separately.
QLineEdit *edit(Dialog *d, int i) { return qobject_cast<QLineEdit *>(d->editor(i)); }

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data supplies rows to the slot of
// the same name without the suffix, which then runs once per row.
class DialogTest : public QObject {
    Q_OBJECT

private slots:
    void fieldsShowTheirVariables() {
        resetVars();
        Recorder r;
        auto *d = new Dialog(&layout, &r);
        QCOMPARE(d->title(), std::string("Server Account Settings"));
        QCOMPARE(edit(d, NAME)->text(), QString("ISP News"));
        // The variable holds 60000000 microseconds, which the field turns into a readable
        // duration.
        QCOMPARE(edit(d, TIMEOUT)->text(), QString("1 minute"));
        QCOMPARE(edit(d, PORT)->text(), QString("119"));
        QVERIFY(!qobject_cast<QCheckBox *>(d->editor(LOGIN))->isChecked());
        // Several names for one value: the pop-up offers the first.
        auto *combo = qobject_cast<QComboBox *>(d->editor(DOWNLOAD));
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->currentText(), QString("Headers only"));
        QCOMPARE(d->okButton()->text(), QString("Save"));
        QCOMPARE(d->cancelButton()->text(), QString("Cancel"));

        // The password is masked on screen.
        QLineEdit *pw = edit(d, PASSWORD);
        QCOMPARE(pw->echoMode(), QLineEdit::Password);
        QCOMPARE(pw->text(), QString("hunter2"));
        QVERIFY(pw->displayText() != pw->text());
        QVERIFY(!pw->displayText().contains("hunter"));
        d->cancel();
        // The message is handled on the recorder's thread, so its arrival is polled for and not
        // checked at once.
        QTRY_COMPARE(r.codes().size(), size_t(1));
        QCOMPARE(r.codes()[0], fourcc("Dcan"));
    }

    // The error column holds the start of the expected text, since the test compares with
    // startsWith. Some rows leave out the end of the sentence.
    void badInputIsRefusedWithTheFieldNamed_data() {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty name") << int(NAME) << ""
                                    << "Display Name must not be empty.";
        // One character above the limit of 72.
        QTest::newRow("name too long") << int(NAME) << QString(73, 'x') << "Display Name must be at most 72";
        // The length is fine here, so it is notReserved that turns the text down.
        QTest::newRow("name refused by its check") << int(NAME) << "Reserved"
                                                   << "Display Name is not valid.";
        QTest::newRow("timeout not a duration") << int(TIMEOUT) << "soon"
                                                << "Timeout is not a duration";
        QTest::newRow("timeout too short") << int(TIMEOUT) << "1 second"
                                           << "Timeout must be at least 2 seconds.";
        // 31 minutes are 1860000000 microseconds, above the limit of 1800000000.
        QTest::newRow("timeout too long") << int(TIMEOUT) << "31 minutes"
                                          << "Timeout must be at most 30 minutes.";
        QTest::newRow("port not a number") << int(PORT) << "1x9"
                                           << "Port is not a whole number.";
        QTest::newRow("port zero") << int(PORT) << "0"
                                   << "Port must be at least 1.";
        // 70000 does not fit the 16-bit variable and would wrap to 4464, a valid port. The range
        // has to be checked before the value is narrowed.
        QTest::newRow("port too big") << int(PORT) << "70000"
                                      << "Port must be at most 65535.";
        QTest::newRow("password too long") << int(PASSWORD) << QString(43, 'p') << "Password must be at most 42";
    }

    void badInputIsRefusedWithTheFieldNamed() {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(QString, error);
        resetVars();
        validations = 0;
        Recorder r;
        auto *d = new Dialog(&layout, &r);
        QLineEdit *e = edit(d, field);
        // The line edit's own limit would cut an over-long text; bypass it.
        e->setMaxLength(32767);
        e->setText(text);
        QVERIFY(!d->accept());
        QVERIFY2(QString::fromStdString(d->errorText()).startsWith(error), d->errorText().c_str());
        // A field that fails its own check stops the dialog before the validation function is
        // called, and no variable is written, not even those of the valid fields.
        QCOMPARE(validations, 0);
        QCOMPARE(std::string(vars.name), std::string("ISP News"));
        QCOMPARE(vars.timeout, int64_t(60000000));
        QCOMPARE(vars.port, uint16_t(119));
        // That nothing was posted cannot be polled for, so the test leaves a short time in which a
        // wrong message would show up.
        QTest::qWait(20);
        QVERIFY(r.codes().empty());
        d->cancel();
    }

    void goodInputIsConvertedAndPostsOk() {
        resetVars();
        validations = 0;
        validationAnswer = true;
        Recorder r;
        auto *d = new Dialog(&layout, &r);
        QVERIFY(QTest::qWaitForWindowExposed(d->host()));
        QApplication::setActiveWindow(d->host());
        edit(d, NAME)->setText("Home server");
        // Blanks around a duration are ignored: this is read as 150 seconds and stored as
        // 150000000. The password below keeps its trailing blank.
        edit(d, TIMEOUT)->setText(" 150 seconds ");
        edit(d, PORT)->setText("563");
        qobject_cast<QCheckBox *>(d->editor(LOGIN))->setChecked(true);
        edit(d, PASSWORD)->setText("s3cret with spaces ");
        // This is the position in the pop-up, not the stored value: entry 2 is "Headers and
        // bodies", which stores 3.
        qobject_cast<QComboBox *>(d->editor(DOWNLOAD))->setCurrentIndex(2);
        // Enter is the OK button.
        QTest::keyClick(edit(d, PORT), Qt::Key_Return);
        QCOMPARE(d->errorText(), std::string());
        QTRY_COMPARE(r.codes().size(), size_t(1));
        QCOMPARE(r.codes()[0], fourcc("Doky"));
        QCOMPARE(validations, 1);
        QCOMPARE(std::string(vars.name), std::string("Home server"));
        QCOMPARE(vars.timeout, int64_t(150000000));
        QCOMPARE(vars.port, uint16_t(563));
        QCOMPARE(vars.login, uint8_t(1));
        QCOMPARE(std::string(vars.password), std::string("s3cret with spaces "));
        QCOMPARE(vars.download, uint32_t(3));
    }

    // Accepting writes the fields to the variables, calls the validation function, and puts the
    // old values back if it answers false. Both sides are checked: what the function saw, and what
    // is left afterwards.
    void validationBlocksOkAndKeepsTheOldValues() {
        resetVars();
        validations = 0;
        validationAnswer = false;
        Recorder r;
        auto *d = new Dialog(&layout, &r);
        edit(d, NAME)->setText("Duplicate");
        edit(d, PORT)->setText("120");
        d->okButton()->click();
        QCOMPARE(validations, 1);
        // The validation saw the new value; refused, the old ones are back.
        QCOMPARE(seenByValidation, std::string("Duplicate"));
        QCOMPARE(std::string(vars.name), std::string("ISP News"));
        QCOMPARE(vars.port, uint16_t(119));
        QTest::qWait(20);
        QVERIFY(r.codes().empty());
        QVERIFY(!d->host()->isHidden());

        // The refused dialog is still open and its editors keep the typed text, so a second click
        // stores "Duplicate" without anything being entered again.
        validationAnswer = true;
        d->okButton()->click();
        QTRY_COMPARE(r.codes().size(), size_t(1));
        QCOMPARE(r.codes()[0], fourcc("Doky"));
        QCOMPARE(std::string(vars.name), std::string("Duplicate"));
    }

    void closingTheDialogCancels() {
        resetVars();
        Recorder r;
        auto *d = new Dialog(&layout, &r);
        edit(d, NAME)->setText("Changed");
        // Closing the window takes the same way out as the Cancel button: the same code is posted
        // and the edited name is dropped.
        d->host()->close();
        QTRY_COMPARE(r.codes().size(), size_t(1));
        QCOMPARE(r.codes()[0], fourcc("Dcan"));
        QCOMPARE(std::string(vars.name), std::string("ISP News"));
    }

    void asynchronousPopUpPostsTheChoice() {
        Recorder r;
        auto *menu = new PopUpMenu;
        menu->addItem("Download 'comp.lang.c'", fourcc("sdgf"));
        menu->addItem("Catch-up", fourcc("scgp"));
        menu->addSeparator();
        MenuItem *off = menu->addItem("Rename folder", fourcc("sfrn"));
        off->setEnabled(false);
        MenuItem *marked = menu->addItem("Download Headers", fourcc("sghd"), 'H');
        marked->setMarked(true);
        // Separators are not counted here, while the Qt menu below has five actions with the
        // separator among them.
        QCOMPARE(menu->countEntries(), 4);
        QCOMPARE(menu->findItem(fourcc("scgp"))->label(), std::string("Catch-up"));
        // Shown from another thread, as workers do.
        std::thread t([&] { QVERIFY(PopUpMenu::goAsync(menu, Point(100, 100), &r)); });
        // The GUI thread is blocked in this join and cannot open a menu meanwhile. goAsync()
        // therefore has to return before the menu is shown, or the two threads would wait for each
        // other.
        t.join();
        QTRY_VERIFY(PopUpMenu::openMenu() && PopUpMenu::openMenu()->isVisible());
        QMenu *q = PopUpMenu::openMenu();
        QList<QAction *> acts = q->actions();
        QCOMPARE(acts.size(), 5);
        QVERIFY(acts[2]->isSeparator());
        QVERIFY(!acts[3]->isEnabled());
        QVERIFY(acts[4]->isChecked());
        QCOMPARE(acts[4]->shortcut(), QKeySequence("Ctrl+H"));
        QCOMPARE(acts[1]->data().toUInt(), fourcc("scgp"));
        // Choosing with the keyboard: down twice, Enter.
        QTest::keyClick(q, Qt::Key_Down);
        QTest::keyClick(q, Qt::Key_Down);
        QTest::keyClick(q, Qt::Key_Return);
        QTRY_COMPARE(r.codes().size(), size_t(1));
        QCOMPARE(r.codes()[0], fourcc("scgp"));
    }

    void synchronousPopUpReturnsTheChoice() {
        PopUpMenu menu;
        menu.addItem("Copy here", fourcc("copy"));
        menu.addItem("Move here", fourcc("move"));
        menu.addSeparator();
        menu.addItem("Cancel", fourcc("cncl"));
        // go() does not return until the menu has closed, so the keys are scheduled beforehand and
        // the timer fires while go() is waiting.
        QTimer::singleShot(50, [] {
            if (QMenu *q = PopUpMenu::openMenu()) {
                QTest::keyClick(q, Qt::Key_Down);
                QTest::keyClick(q, Qt::Key_Down);
                QTest::keyClick(q, Qt::Key_Return);
            }
        });
        MenuItem *chosen = menu.go(Point(50, 50));
        QVERIFY(chosen);
        QCOMPARE(chosen->code(), fourcc("move"));
        QTimer::singleShot(50, [] {
            if (QMenu *q = PopUpMenu::openMenu()) q->close();
        });
        // A menu closed without a choice gives null. The same menu object can be shown again after
        // its first use.
        QVERIFY(menu.go(Point(50, 50)) == nullptr);
    }

    void tabViewReportsTheShownLayer() {
        Recorder r;
        auto *w = new Window("tabs");
        auto *tabs = new LayerView;
        tabs->addLayer("Progress", new QLabel("p"));
        tabs->addLayer("Actions", new QLabel("a"));
        tabs->addLayer("Errors", new QLabel("e"));
        tabs->setSelectionMessage(Message(fourcc("ntab")), &r);
        w->setContent(tabs);
        w->show();
        QCOMPARE(tabs->countLayers(), 3);
        QCOMPARE(tabs->selection(), 0);
        tabs->select(2);
        QCOMPARE(tabs->selection(), 2);
        // Exactly one message is expected, so showing the window with its first layer must not
        // post one; the call to select() does.
        QTRY_COMPARE(r.codes().size(), size_t(1));
        QCOMPARE(r.lastIndex, int64_t(2));
        w->quit();
    }

    void aboutWindowShowsNameAndVersion() {
        Rect over(0, 0, 799, 599);
        auto *a = new AboutWindow("Vellomark News", "Vellomark News 0.1.0", "A newsreader", &over);
        // The labels are looked up by object name, so renaming them in the window makes these
        // pointers null and the next check fails.
        auto *name = a->host()->findChild<QLabel *>("aboutName");
        auto *ver = a->host()->findChild<QLabel *>("aboutVersion");
        QVERIFY(name && ver);
        QCOMPARE(name->text(), QString("Vellomark News"));
        QCOMPARE(ver->text(), QString("Vellomark News 0.1.0"));
        QCOMPARE(a->title(), std::string("About Vellomark News"));
        a->quit();
    }
};

// Provides main() with a QApplication. The moc output is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(DialogTest)
#include "dialogs_test.moc"
