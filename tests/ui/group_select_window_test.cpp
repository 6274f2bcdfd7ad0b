// The newsgroup selection window over a list file of a few hundred names:
// searching, subscribing (node and directory made), changing the download
// setting of a subscribed group, unsubscribing, the help alerts, and what
// closing tells the main window and the default setting.
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/thread.h"
#include "settings/storage_settings.h"
#include "storage/storage_files.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include <mutex>

#include "ui/group_select_window.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {
// Counts the messages the owner got.
class Owner : public Looper {
public:
    // The looper runs from construction on, so it can take messages as soon as a window is given
    // its address. The count is atomic because the handler raises it while the test function reads
    // it.
    Owner() : Looper("owner") { run(); }
    ~Owner() override { quit(); }
    std::atomic<int> refresh{0};

protected:
    // Anything but the refresh command is dropped, so the count shows just how often a window
    // reported a change.
    void messageReceived(Message *m) override {
        if (m->what == uint32_t(Command::GroupsRefresh)) refresh++;
    }
};

// The downloads new subscriptions asked for, by newsgroup node.
std::mutex fetchedLock;
// Guarded by fetchedLock: the window's code appends through fetchRecord while the tests read
// through fetchedNow.
std::vector<long long> fetched;
// Handed to GroupSelectWindow::fetchSet in initTestCase. Just the second argument, the newsgroup's
// node, is kept.
void fetchRecord(long long, long long group) {
    std::lock_guard<std::mutex> g(fetchedLock);
    fetched.push_back(group);
}
// Returns a copy taken under the lock, so a caller can sort it without disturbing the record.
std::vector<long long> fetchedNow() {
    std::lock_guard<std::mutex> g(fetchedLock);
    return fetched;
}

// The caller holds the window lock, as names() does. A placeholder such as "<No subscribed
// groups>" is a row like the others, so an empty list gives one name and not none.
std::vector<std::string> listNames(GroupList *l) {
    std::vector<std::string> r;
    // The rows shown: the filter hides the others.
    for (int32_t i = 0; i < l->visibleCount(); i++)
        r.push_back(static_cast<GroupSelectItem *>(l->visibleItemAt(i))->name);
    return r;
}
} // namespace

// The tests build on one another in their order: the second opens the window for `server`, those
// after it use the same window, and the last closes it. The subscriptions go 2, 3, 5, 3, 2 and
// none along the way, so a test moved or run alone finds other counts.
class GroupWindowTest : public QObject {
    Q_OBJECT
    Home *home = nullptr;
    // Node numbers, -1 until initTestCase has created the servers. `empty` gets no list file, for
    // the last test.
    long long server = -1, empty = -1;
    Owner owner;
    GroupSelectWindow *w = nullptr;

    // Fetched from the view at each call and so usable just while `w` points to an open window.
    GroupList *results() { return w->view()->results; }
    GroupList *subscribed() { return w->view()->subscribed; }
    std::vector<std::string> names(GroupList *l) {
        WindowLock lock(w);
        return listNames(l);
    }
    // Types a filter and waits for the list to show its result.
    bool search(const char *text) {
        w->view()->search->setText(text);
        // All three conditions are needed: right after the text is set the window may not yet have
        // begun to search, and just the comparison with filtered() tells an old result from the
        // new one. That text is compared as typed, so "  comp.lang.c++ " keeps its blanks here.
        bool ended = waitFor([&] { return w->pending() == 0 && !w->searching() && w->filtered() == text; });
        settle(30);
        return ended;
    }
    // Double-clicks a shown row of the results.
    void doubleClick(const char *name) {
        Rect f;
        {
            WindowLock lock(w);
            for (int32_t i = 0; i < results()->visibleCount(); i++)
                if (static_cast<GroupSelectItem *>(results()->visibleItemAt(i))->name == name)
                    f = results()->itemFrame(results()->visibleItemAt(i));
        }
        // No row of that name leaves the rectangle as constructed, and the click is not sent. The
        // check returns from this helper alone; the calling test goes on, already marked as
        // failed.
        QVERIFY(f.isValid());
        // Clicks 30 in from the left edge at half the row's height: a row from 40 to 58 is hit at
        // 49. Callers filter for the name first, which brings its row near the top.
        QTest::mouseDClick(results()->scrollArea()->viewport(), Qt::LeftButton, {},
                           QPoint(int(f.left + 30), int((f.top + f.bottom) / 2)));
    }
    // Selects the results named, in this order.
    void pick(std::initializer_list<const char *> wanted) {
        // The old selection is cleared first, and the `true` below adds each row to the selection,
        // so two names leave two rows selected. A name without a row shown is passed over
        // silently; the checks after the command would notice it.
        WindowLock lock(w);
        results()->deselectAll();
        for (const char *name : wanted)
            for (int32_t i = 0; i < results()->visibleCount(); i++)
                if (static_cast<GroupSelectItem *>(results()->visibleItemAt(i))->name == name)
                    results()->select(results()->visibleItemAt(i), true);
    }
    // Returns null when the window is refused and also when its lists are not filled in time, so
    // the callers check one result for both. The window can be on screen before its rows are
    // there.
    GroupSelectWindow *open(long long s) {
        Rect frame(50, 50, 849, 649);
        GroupSelectWindow *g = GroupSelectWindow::create(&frame, s, &owner);
        if (!g) return nullptr;
        g->show();
        if (!waitFor([g] { return g->filled(); })) return nullptr;
        settle(50);
        return g;
    }
    void close() {
        // The guarded pointer turns null when the host widget is deleted, which shows that the
        // window is really gone. `w` itself can't tell and is cleared by hand afterwards.
        QPointer<QMainWindow> host(w->host());
        QTest::mouseClick(w->view()->finished, Qt::LeftButton);
        QVERIFY(waitFor([&] { return host.isNull(); }));
        w = nullptr;
    }

private slots:
    void initTestCase() {
        home = new Home;
        installAlerts();
        Thread::start();
        QVERIFY(StorageTree::instance().start());
        QVERIFY(ColorBank::instance().start());
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "news.example.net", sizeof s.name);
        QVERIFY((server = StorageTree::instance().serverCreate(&s)) != -1);
        // The node is filled with the defaults again so that nothing of the first server carries
        // over into the second.
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "Empty Server", sizeof s.name);
        QVERIFY((empty = StorageTree::instance().serverCreate(&s)) != -1);
        // A list file as the newsgroup-list download leaves it.
        StorageFiles::GroupNames list;
        const char *hier[] = {"alt", "comp", "sci", "rec", "misc", "news"};
        const char *words[] = {"binaries", "test", "lang", "physics", "games", "answers", "misc", "os"};
        for (const char *h : hier)
            for (const char *a : words)
                for (int i = 0; i < 6; i++) {
                    // The first of the six has no number: "alt.test", then "alt.test.1" to
                    // "alt.test.5".
                    std::string name = std::string(h) + "." + a + (i ? "." + std::to_string(i) : "");
                    StorageFiles::slistAdd(&list, name.c_str());
                }
        StorageFiles::slistAdd(&list, "Alt.Mixed.Case");
        StorageFiles::slistAdd(&list, "comp.lang.c");
        StorageFiles::slistAdd(&list, "comp.lang.c++");
        // The names went in by hierarchy and word, not in alphabetical order.
        StorageFiles::slistSort(&list);
        QVERIFY(list.size() > 250);
        QVERIFY(StorageFiles::slistWrite(server, &list));
        // What the list download keeps beside the names, for some of them.
        QVERIFY(StorageFiles::descriptionsWrite(
            server, {{"comp.lang.c", "The C programming language"}, {"sci.physics", "Physics and related sciences"}}));
        // One count is written as 0 so that the tests can tell a known empty newsgroup from one
        // without a count.
        QVERIFY(StorageFiles::countsWrite(server, {{"comp.lang.c", 12345}, {"alt.binaries", 0}}));
        // From here on a subscription's wish to download lands in `fetched`, where the tests can
        // compare it.
        GroupSelectWindow::fetchSet(fetchRecord);
        Thread::state(true);
    }

    void cleanupTestCase() {
        // The hook is cleared before the threads stop, and these stop before the color bank and
        // the tree.
        GroupSelectWindow::fetchSet(nullptr);
        Thread::state(false);
        Thread::stop();
        ColorBank::instance().stop();
        StorageTree::instance().stop();
        delete home;
    }

    void anUnknownServerOpensNoWindow() {
        Rect frame(0, 0, 799, 599);
        // A number that none of the servers created above has.
        QVERIFY(!GroupSelectWindow::create(&frame, 987654321, &owner));
    }

    void theWholeListShowsAndTypingNarrowsIt() {
        // Set before the window opens, because the window takes its first choice of radio button
        // from this default.
        StorageSettings::downloadSet(DOWNLOAD_HEADERS);
        QVERIFY((w = open(server)));
        QCOMPARE(w->title(), std::string("news.example.net Newsgroups"));
        // Six hierarchies by eight words by six names make 288, and the three names added singly
        // make 291.
        const size_t all = 6 * 8 * 6 + 3;
        QCOMPARE(names(results()).size(), all);
        QCOMPARE(names(subscribed()), std::vector<std::string>{"<No subscribed groups>"});
        QVERIFY(w->view()->headers->isChecked());
        {
            WindowLock lock(w);
            // The start value -2 is neither a count nor the -1 for "no count", so a row that is
            // never met fails the comparison.
            int64_t c = -2, b = -2, none = -2;
            for (GroupListItem *it : results()->fullItems()) {
                auto *row = static_cast<GroupSelectItem *>(it);
                if (row->name == "comp.lang.c") c = row->count;
                if (row->name == "alt.binaries") b = row->count;
                if (row->name == "sci.physics") none = row->count;
            }
            QCOMPARE(c, int64_t(12345));
            QCOMPARE(b, int64_t(0));
            QCOMPARE(none, int64_t(-1));
        }

        // The counts follow from the generated names. "alt.*" finds the 48 names under alt and
        // Alt.Mixed.Case, 49 in all; "binaries" finds six names in each of six hierarchies, 36;
        // "lang.3" finds one in each, 6. A filter without a match still shows one row, the
        // placeholder.
        struct Case {
            const char *text;
            size_t count;
            const char *has;
        } cases[] = {
            {"alt.*", 49, "Alt.Mixed.Case"},          // the start of a name, any letter case
            {"binaries", 36, "rec.binaries.5"},       // any part of a name
            {"COMP.LANG.C", 2, "comp.lang.c++"},      // any letter case
            {"  comp.lang.c++ ", 1, "comp.lang.c++"}, // white space trimmed
            {"lang.3", 6, "news.lang.3"},
            {"*Mixed*", 1, "Alt.Mixed.Case"},  // stars as the old searches wrote them
            {"programming", 1, "comp.lang.c"}, // a word of a description
            {"Related Sci", 1, "sci.physics"},
            {"nothing.here", 1, "<No newsgroup has this in its name or description>"},
        };
        // The count alone could be right with the wrong rows, so one expected name is looked for
        // as well.
        for (const Case &c : cases) {
            QVERIFY2(search(c.text), c.text);
            std::vector<std::string> got = names(results());
            QVERIFY2(got.size() == c.count, (std::string(c.text) + ": " + std::to_string(got.size())).c_str());
            QVERIFY2(std::find(got.begin(), got.end(), c.has) != got.end(), c.text);
        }
        // Clearing the filter brings the whole list back and leaves it so for the next test.
        QVERIFY(search(""));
        QCOMPARE(names(results()).size(), all);
    }

    void subscribingCreatesTheNewsgroup() {
        // Nothing selected: the help alert, no change.
        alerts().texts.clear();
        QVERIFY(search("*binaries*"));
        QTest::mouseClick(w->view()->subscribe, Qt::LeftButton);
        QVERIFY(waitFor([] { return alerts().seen("First select one or more newsgroups in the list"); }));

        pick({"alt.binaries", "sci.binaries.3"});
        // Clicked by code: a click in the middle of a wide radio button misses its label.
        w->view()->headers->click();
        QTest::mouseClick(w->view()->subscribe, Qt::LeftButton);
        // The list starts with one row, the placeholder, so a size of 2 means that it has given
        // way to both newsgroups.
        QVERIFY(waitFor([&] { return names(subscribed()).size() == 2; }));
        QCOMPARE(names(subscribed()), (std::vector<std::string>{"alt.binaries", "sci.binaries.3"}));
        StorageTree::Node g;
        QVERIFY(StorageTree::instance().groupRead(server, &g, "alt.binaries"));
        QCOMPARE(g.group.download, DOWNLOAD_HEADERS);
        QVERIFY(exists(g.path));
        // Kept aside because the next groupRead fills the same node.
        long long first = g.inode;
        QVERIFY(StorageTree::instance().groupRead(server, &g, "sci.binaries.3"));
        QVERIFY(exists(g.path));
        // Both are downloaded at once, as their subscription says.
        std::vector<long long> want{first, g.inode};
        std::sort(want.begin(), want.end());
        // The order of the two requests is not promised, so both sides are sorted. Equality also
        // rules out a third request.
        QVERIFY(waitFor([&] {
            std::vector<long long> got = fetchedNow();
            std::sort(got.begin(), got.end());
            return got == want;
        }));
        {
            WindowLock lock(w);
            // Subscribing clears the selection, so a second click would not repeat the command for
            // the same rows.
            QCOMPARE(results()->countSelected(), 0);
        }

        // Subscribing again only changes the setting, here to bodies.
        pick({"alt.binaries"});
        w->view()->bodies->click();
        QCOMPARE(w->downloadChosen(), DOWNLOAD_BODIES);
        QTest::mouseClick(w->view()->subscribe, Qt::LeftButton);
        QVERIFY(waitFor([&] {
            return StorageTree::instance().groupRead(server, &g, "alt.binaries") && g.group.download == DOWNLOAD_BODIES;
        }));
        // The stored setting and the row in the list change separately, so each is waited for. Row
        // 0 is alt.binaries, as the list is in name order.
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return static_cast<GroupSelectItem *>(subscribed()->fullItemAt(0))->download == DOWNLOAD_BODIES;
        }));
        QCOMPARE(names(subscribed()).size(), size_t(2));

        QVERIFY(search("comp.*"));
        pick({"comp.lang.c"});
        w->view()->none->click();
        QCOMPARE(w->downloadChosen(), DOWNLOAD_NONE);
        QTest::mouseClick(w->view()->subscribe, Qt::LeftButton);
        QVERIFY(waitFor([&] { return names(subscribed()).size() == 3; }));
        // The new newsgroup takes its alphabetical place between alt.binaries and sci.binaries.3.
        QCOMPARE(names(subscribed())[1], std::string("comp.lang.c"));
        QVERIFY(StorageTree::instance().groupRead(server, &g, "comp.lang.c"));
        QCOMPARE(g.group.download, DOWNLOAD_NONE);
        // Changing a subscription, or one that downloads nothing, fetches nothing.
        QCOMPARE(int(fetchedNow().size()), 2);
        // Headers stay chosen after this, and the next test's double-click subscribes with them.
        w->view()->headers->click();
        QVERIFY(search("comp.lang"));
        pick({"comp.lang.2", "comp.lang.c++"});
        settle(50);
        w->host()->grab().toImage().save(QString(VM_BUILD_DIR) + "/groupwindow.png");
    }

    // A double-click or Enter on a newsgroup subscribes to it at once.
    void doubleClickAndEnterSubscribe() {
        QVERIFY(search("sci.physics"));
        doubleClick("sci.physics");
        QVERIFY(waitFor([&] { return names(subscribed()).size() == 4; }));
        QVERIFY(search("comp.lang.c++"));
        pick({"comp.lang.c++"});
        // The key press goes to the list's own widget, while the double-click above went to the
        // viewport of its scroll area.
        results()->widget()->setFocus();
        QTest::keyClick(results()->widget(), Qt::Key_Return);
        QVERIFY(waitFor([&] { return names(subscribed()).size() == 5; }));
        StorageTree::Node g;
        QVERIFY(StorageTree::instance().groupRead(server, &g, "sci.physics"));
        QVERIFY(StorageTree::instance().groupRead(server, &g, "comp.lang.c++"));
        // Both gone again for the tests after.
        {
            WindowLock lock(w);
            // The two rows are found by name and added to the selection, so their places in the
            // list don't matter.
            for (int32_t i = 0; i < subscribed()->fullCount(); i++) {
                const std::string &n = static_cast<GroupSelectItem *>(subscribed()->fullItemAt(i))->name;
                if (n == "sci.physics" || n == "comp.lang.c++") subscribed()->select(subscribed()->fullItemAt(i), true);
            }
        }
        QTest::mouseClick(w->view()->unsubscribe, Qt::LeftButton);
        QVERIFY(waitFor([&] { return names(subscribed()).size() == 3; }));
        QVERIFY(search(""));
    }

    void unsubscribingRemovesTheNewsgroup() {
        // Old alerts are cleared so that one from an earlier test is not taken for the one
        // expected here. Nothing is selected at this point, as the rows selected last are gone.
        alerts().texts.clear();
        QTest::mouseClick(w->view()->unsubscribe, Qt::LeftButton);
        QVERIFY(waitFor([] { return alerts().seen("You must first select one or more newsgroups"); }));

        StorageTree::Node g;
        QVERIFY(StorageTree::instance().groupRead(server, &g, "sci.binaries.3"));
        // Copied out before `g` is used for another read; the directory is looked for after the
        // node has gone.
        std::string dir = g.path;
        {
            WindowLock lock(w);
            for (int32_t i = 0; i < subscribed()->fullCount(); i++)
                if (static_cast<GroupSelectItem *>(subscribed()->fullItemAt(i))->name == "sci.binaries.3")
                    subscribed()->select(subscribed()->fullItemAt(i));
        }
        QTest::mouseClick(w->view()->unsubscribe, Qt::LeftButton);
        QVERIFY(waitFor([&] { return names(subscribed()).size() == 2; }));
        QVERIFY(!StorageTree::instance().groupRead(server, &g, "sci.binaries.3"));

        // The last ones gone: the placeholder again.
        {
            WindowLock lock(w);
            subscribed()->selectAll();
        }
        QTest::mouseClick(w->view()->unsubscribe, Qt::LeftButton);
        QVERIFY(waitFor([&] { return names(subscribed()) == std::vector<std::string>{"<No subscribed groups>"}; }));
        // A start value other than 0 makes the check fail if the call reports success without
        // setting the count.
        unsigned long count = 99;
        QVERIFY(StorageTree::instance().groupCount(server, &count));
        QCOMPARE(count, 0ul);
        // The directory may go later than the node, so its end is waited for separately.
        QVERIFY(waitFor([&] { return !exists(dir); }));
    }

    void closingTellsTheOwnerAndKeepsTheDefault() {
        w->view()->bodies->click();
        close();
        // Many changes were made in this window, yet closing it sends one message.
        QVERIFY(waitFor([&] { return owner.refresh.load() == 1; }));
        QCOMPARE(StorageSettings::downloadGet(), uint32_t(DOWNLOAD_BODIES));

        // Without a change nothing is sent; a missing list file finds nothing.
        alerts().texts.clear();
        QVERIFY((w = open(empty)));
        // The choice made in the first window was stored as the default when it closed, and this
        // window starts from it.
        QVERIFY(w->view()->bodies->isChecked());
        QCOMPARE(names(results()),
                 std::vector<std::string>{"<No newsgroup list yet: Account > Download newsgroup list fetches it>"});
        QVERIFY(search("alt.*"));
        QCOMPARE(names(results()).size(), size_t(1));
        close();
        // Gives an unwanted message time to arrive; without the pause the count could be read too
        // early and still look right.
        settle(100);
        QCOMPARE(owner.refresh.load(), 1);
    }
};

QTEST_MAIN(GroupWindowTest)
#include "group_select_window_test.moc"
