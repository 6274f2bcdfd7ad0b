// The rules window and the rule commands in the real main window, offscreen,
// over a newsgroup of stored articles: a rule tried on the folder before it
// is saved, added, refused, moved and removed; Apply Rules Now hiding what
// scores below the threshold and bringing it back; Ignore Thread and Watch
// Thread on the current row's thread. Screenshots of the window and the list.
#include <QImage>
#include <QMainWindow>
#include <QTest>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/thread.h"
#include "files/text_file.h"
#include "storage/header_sort.h"
#include "storage/killfile.h"
#include "storage/message_file.h"
#include "storage/rules.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/header_list_pane.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/rules_window.h"
#include "ui/storage_pane.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

long long server = -1, group = -1;

struct Article {
    std::string subject, author, msgid;
    int minute;
    std::string references = "";
};

bool download(long long node, const Article &a) {
    char date[64];
    snprintf(date, sizeof date, "Tue, 05 Mar 2024 10:%02d:00 +0000", a.minute);
    std::string s = "From: " + a.author + "\nSubject: " + a.subject +
                    "\nNewsgroups: comp.lang.c\nMessage-ID: " + a.msgid + "\nDate: " + date +
                    (a.references.empty() ? "" : "\nReferences: " + a.references) + "\n\nbody\n";
    TextFile t;
    if (!StorageTree::instance().messageCreate(&t)) return false;
    t.write(s.c_str());
    t.close();
    const std::string temp = StoragePaths::pathMessageTemp();
    if (!MessageFile::attrCreate(temp.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 1, false, -1))
        return false;
    return StorageTree::instance().messageMove(node, false);
}

const Article inGroup[] = {
    {"Segfault in qsort", "Ann Example <ann@example.com>", "<a1@x>", 1},
    {"Re: Segfault in qsort", "Bob Sample <bob@example.org>", "<a2@x>", 2, "<a1@x>"},
    {"Buy now", "Spam Poster <spam@example.net>", "<s1@x>", 3},
    {"Buy again", "Spam Poster <spam@example.net>", "<s2@x>", 4},
    {"Pointer question", "Cleo Writer <cleo@example.net>", "<c1@x>", 5},
    {"Re: Pointer question", "Dan Reply <dan@example.net>", "<c2@x>", 6, "<c1@x>"},
};

} // namespace

class RulesWindowTest : public QObject {
    Q_OBJECT

    Home *home = nullptr;
    MainWindow *w = nullptr;

    HeaderList *list() { return HeaderListPane::current()->list(); }
    bool select(long long node) {
        return waitFor([&] {
            WindowLock lock(w);
            return w->view()->storagePane()->list()->selectNode(node);
        });
    }
    bool filled(size_t rows) {
        return waitFor(
            [&] {
                WindowLock lock(w);
                return size_t(list()->fullCount()) == rows && !list()->loading() &&
                       w->view()->statusText().rfind("Threads:", 0) == 0;
            },
            10000);
    }
    HeaderRow *rowOf(const std::string &id) {
        WindowLock lock(w);
        for (int32_t i = 0; i < list()->fullCount(); ++i) {
            auto *r = static_cast<HeaderListRow *>(list()->fullItemAt(i));
            if (r->item->data.msgid && id == r->item->data.msgid) return r->item;
        }
        return nullptr;
    }
    bool pick(const std::string &id) {
        HeaderRow *row = rowOf(id);
        if (!row) return false;
        {
            WindowLock lock(w);
            list()->select(list()->rowOf(row));
        }
        return waitFor([&] {
            WindowLock lock(w);
            HeaderRow *r = list()->currentItem();
            return r && r->data.msgid && id == r->data.msgid;
        });
    }
    // A rule the tests spell as a line; a line that does not parse leaves
    // the header empty, which the window refuses.
    static Rule ruleOf(const char *line) {
        Rule r;
        if (!RuleSet::parse(line, &r, nullptr)) r = Rule();
        return r;
    }

private slots:
    void initTestCase() {
        home = new Home;
        installAlerts();
        Thread::start();
        QVERIFY(StorageTree::instance().start());
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "news.example.com", sizeof s.name);
        QVERIFY((server = StorageTree::instance().serverCreate(&s)) != -1);
        QVERIFY((group = StorageTree::instance().groupCreate(server, "comp.lang.c", DOWNLOAD_BODIES)) != -1);
        for (const Article &a : inGroup) QVERIFY(download(group, a));
        QVERIFY(ColorBank::instance().start());
        QVERIFY(Killfile::start());
        QVERIFY(Rules::start());
        rulesHideBelow = -100;
        rulesMarkReadBelow = -50;
        rulesHighlightAbove = 100;
        w = MainWindow::create("Vellomark News");
        QVERIFY(w);
        w->host()->resize(900, 600);
        w->show();
        QApplication::setActiveWindow(w->host());
        Thread::state(true);
        QVERIFY(waitFor([] { return StorageTree::instance().discovered(); }, 10000));
        viewRead = true;
        viewThreaded = true;
        viewExpanded = true;
    }

    void cleanupTestCase() {
        if (RulesWindow::current()) RulesWindow::current()->quit();
        settle(100);
        MainWindow::destroy();
        Rules::stop();
        Killfile::Stop();
        Thread::state(false);
        Thread::stop();
        StorageTree::instance().stop();
        ColorBank::instance().stop();
        delete home;
    }

    void ruleIsTriedThenSavedAppliedAndTakenBack() {
        QVERIFY(select(group));
        QVERIFY(filled(6));
        w->post(Command::RulesEdit);
        QVERIFY(waitFor([] { return RulesWindow::current() != nullptr; }));
        RulesWindow *r = RulesWindow::current();
        QCOMPARE(r->rowCount(), 0);

        // Tried on the folder shown before anything is saved.
        r->editorSet(ruleOf("score -200 Author contains \"SPAM\""));
        QCOMPARE(r->testRule(), 2);
        QCOMPARE(r->testText(0), std::string("Buy again"));
        QVERIFY(r->statusText().find("2 of the 6 messages of comp.lang.c match") != std::string::npos);
        QCOMPARE(r->rowCount(), 0);
        QVERIFY(Rules::list().empty());
        r->editorSet(ruleOf("score -200 Author contains \"SPAM\" case"));
        QCOMPARE(r->testRule(), 0);

        // Saved; a broken one refused with its reason.
        r->editorSet(ruleOf("score -200 Author contains \"SPAM\""));
        QVERIFY(r->addRule());
        r->editorSet(ruleOf("score +150 Subject wildcard \"*pointer*\""));
        QVERIFY(r->addRule());
        Rule broken = ruleOf("hide Subject contains \"x\"");
        broken.op = Rule::Op::regex;
        broken.text = "(unclosed";
        r->editorSet(broken);
        QVERIFY(!r->addRule());
        QVERIFY(r->statusText().find("does not compile") != std::string::npos);
        QCOMPARE(r->rowCount(), 2);
        r->selectRow(1);
        r->moveSelected(-1);
        QCOMPARE(r->rowText(0, 1), std::string("score +150 Subject wildcard \"*pointer*\""));
        QVERIFY(storagetestSlurp(Rules::path()).find("score -200 Author contains \"SPAM\"") != std::string::npos);

        // Applied to what is stored: the spam scores below HideBelow and goes.
        w->post(Command::RulesApply);
        QVERIFY(filled(4));
        HeaderRow *cleo = rowOf("<c1@x>");
        QVERIFY(cleo);
        {
            WindowLock lock(w);
            QCOMPARE(cleo->data.score, 150);
            QVERIFY(Rules::highlighted(cleo->data.score, cleo->data.ruleMarks));
        }
        // The test box still finds what the rule hides: the files are there.
        r->selectRow(1);
        QCOMPARE(r->testRule(), 2);
        settle(200);
        QVERIFY(r->host()->grab().toImage().save(QString(VM_BUILD_DIR) + "/rules-window.png"));

        // Removed and applied again: back as they were.
        r->selectRow(1);
        r->removeSelected();
        QCOMPARE(r->rowCount(), 1);
        w->post(Command::RulesApply);
        QVERIFY(filled(6));
    }

    void ignoreAndWatchFollowTheThread() {
        QVERIFY(select(group));
        QVERIFY(filled(6));
        QVERIFY(pick("<a2@x>"));
        w->post(Command::IgnoreThread);
        QVERIFY(filled(4));
        QVERIFY(storagetestSlurp(Rules::path()).find("ignore Thread is \"<a1@x>\" case days 90") != std::string::npos);
        QVERIFY(pick("<c2@x>"));
        w->post(Command::WatchThread);
        QVERIFY(waitFor([&] {
            HeaderRow *c1 = rowOf("<c1@x>");
            WindowLock lock(w);
            return c1 && (c1->data.ruleMarks & RuleVerdict::markWatched);
        }));
        // Read again from the files: the ignored thread stays out, read; the watched one is marked.
        w->post(Command::NodeRead);
        QVERIFY(filled(4));
        std::string path;
        QVERIFY(rowOf("<c2@x>")->filename(&path));
        std::string dir = path.substr(0, path.rfind('/'));
        MessageFile::Data d;
        int ignoredRead = 0;
        for (auto &e : std::filesystem::directory_iterator(dir))
            if (MessageFile::fileData(&d, e.path().c_str())) {
                if (std::string(d.subject).find("Segfault") != std::string::npos && d.read) ++ignoredRead;
                MessageFile::fileFree(&d);
            }
        QCOMPARE(ignoredRead, 2);
        {
            HeaderRow *c1 = rowOf("<c1@x>");
            WindowLock lock(w);
            QCOMPARE(c1->data.score, 150);
            QCOMPARE(c1->colText(HeaderRow::colScore), std::string("+150"));
        }
        // The Score column, turned on from the View menu as a user would; a
        // hidden column's place, as a saved file keeps it, is past the end.
        columnSettings[10].position = HeaderColumns::hiddenPosition;
        Message show(uint32_t(Command::HeaderColumn));
        show.addBool(COMMAND_FROM_MENU, true);
        show.addInt("column", 10);
        w->postMessage(show);
        QVERIFY(waitFor([] { return columnSettings[10].display; }));
        settle(300);
        QVERIFY(w->host()->grab().toImage().save(QString(VM_BUILD_DIR) + "/rules-header-list.png"));
        QVERIFY(RulesWindow::current());
        // The open window lists the thread rules too.
        QCOMPARE(RulesWindow::current()->rowCount(), 3);
    }

private:
    static std::string storagetestSlurp(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

QTEST_MAIN(RulesWindowTest)
#include "rules_window_test.moc"
