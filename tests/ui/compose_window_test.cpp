// The compose window offscreen: a new article typed and saved to the Outbox, a
// reply filled from an article (subject, attribution, quote, References), the
// checks that keep the window open, the body's keys and line width, the
// "Newsgroups:" button choosing from the server's newsgroup list, and
// screenshots of a reply and of the newsgroup choice.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/thread.h"
#include "storage/draft.h"
#include "storage/message_file.h"
#include "storage/storage_files.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/compose_window.h"
#include "ui/group_select_window.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {
// Node ids filled in by initTestCase and used by all the tests; -1 stands for no node.
long long server = -1, group = -1;
// Both keep the default posting identity, which followupFieldsCrosspostAndIdentity uses to have a
// Send refused.
long long noList = -1, emptyList = -1; // servers without a newsgroup list, and with an empty one

// The parent article of the replies. It has what a quote must treat specially: lines quoted once
// and twice already, an empty line, and a signature after "-- ". Its two References let the test
// see the parent's own id added as the third.
const char *const answered = "From: Jane Doe <jane@example.com>\n"
                             "Subject: Sorting a linked list in place\n"
                             "Newsgroups: comp.lang.c\n"
                             "Message-ID: <parent@example.com>\n"
                             "References: <root@example.com> <mid@example.com>\n"
                             "Date: Tue, 05 Mar 2024 10:00:00 +0000\n"
                             "\n"
                             "Merge sort is the usual answer: it needs no random access and\n"
                             "keeps equal keys in their order.\n"
                             ">> Is there a way without extra memory?\n"
                             "> Only with recursion.\n"
                             "\n"
                             "Split with a slow and a fast pointer, sort both halves, merge.\n"
                             "-- \n"
                             "Jane\n";

// Gives an empty string if the file cannot be opened, so the comparison that follows fails on the
// text.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value of the first header line with this name, or an empty string. The search ends at the
// first empty line, so the same words in the body do not count. Case matters and folded lines are
// not joined. For "Subject" the first 9 characters are compared with "Subject: " and the value
// starts at index 9.
std::string header(const std::string &text, const std::string &name) {
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l) && !l.empty())
        if (l.compare(0, name.size() + 2, name + ": ") == 0) return l.substr(name.size() + 2);
    return "";
}

// All that follows the first empty line. In "A\n\nB" the pair is found at 1, so the body starts at
// 3. A text without an empty line has no body.
std::string bodyOf(const std::string &text) {
    size_t at = text.find("\n\n");
    return at == std::string::npos ? "" : text.substr(at + 2);
}

// Takes the address of a path function, so that clearFolders can loop over several folders and ask
// for each path when it is needed.
std::string folder(std::string (*path)()) { return path(); }

// The names are copied under the lock of the list's window, so the result can be compared after
// the lock is gone.
std::vector<std::string> rowNames(GroupList *l) {
    WindowLock lock(l->window());
    std::vector<std::string> r;
    // The rows shown: the filter hides the others.
    for (int32_t i = 0; i < l->visibleCount(); i++)
        r.push_back(static_cast<GroupSelectItem *>(l->visibleItemAt(i))->name);
    return r;
}

// A filter typed in the newsgroup selection window, waited for: the list shows
// its result once the window names it as filtered.
bool searchFor(GroupSelectWindow *g, const char *text) {
    g->view()->search->setText(text);
    // Nothing pending and no search running is also true before the window has taken up the typed
    // text. Only the comparison with filtered() ties the wait to this very search.
    return waitFor([g, text] { return g->pending() == 0 && !g->searching() && g->filtered() == text; });
}

// The rows of the search results named, selected in this order.
void pickResults(GroupSelectWindow *g, std::initializer_list<const char *> wanted) {
    WindowLock lock(g);
    GroupList *l = g->view()->results;
    // Earlier selections would otherwise be added along with the wanted rows.
    l->deselectAll();
    // The outer loop goes over the names and not the rows, which gives the selection the order of
    // the names. A name that is not among the shown rows is passed over without an error.
    for (const char *name : wanted)
        for (int32_t i = 0; i < l->visibleCount(); i++)
            if (static_cast<GroupSelectItem *>(l->visibleItemAt(i))->name == name) l->select(l->visibleItemAt(i), true);
}

// Message files in the order entries() gives. attachmentsListedKeptAndSent relies on that order
// when it takes out[0] as the article and out[1] as the binary.
std::vector<std::string> messageFiles(const std::string &dir) {
    std::vector<std::string> r;
    for (const std::string &e : entries(dir))
        if (e.size() > 4 && e.substr(e.size() - 4) == ".vmf") r.push_back(dir + "/" + e);
    return r;
}
} // namespace

// All slots share one storage tree, one set of servers and the global settings. Tests that count
// files therefore begin with clearFolders, and tests that change a setting put it back for the
// ones after them.
class EditWindowTest : public QObject {
    Q_OBJECT
    Home *home = nullptr;
    // The file holding the answered article, in the folder of the group; written once by
    // initTestCase and replied to by several tests.
    std::string articlePath;

    // Creates a compose window and returns it once it is filled, or null. Without a path it is a
    // new article; with one, reply chooses between answering that article and editing that saved
    // message. Tests about a window that closes before or during its filling call
    // ComposeWindow::create themselves, because this waits for the filling to end.
    ComposeWindow *open(long long srv, long long grp, const char *path, bool reply) {
        ComposeWindow *w = ComposeWindow::create(Rect(100, 100, 900, 700), srv, grp, path, reply);
        if (!w) return nullptr;
        QApplication::setActiveWindow(w->host());
        if (!waitFor([&] { return w->filled(); })) return nullptr;
        settle(30);
        return w;
    }
    // The QVERIFY returns from this helper only: a missing menu item is recorded as a failure, and
    // the calling test still goes on to its next line.
    static void trigger(ComposeWindow *w, const std::vector<std::string> &path) {
        QAction *a = action(w->host()->menuBar(), path);
        QVERIFY(a);
        a->trigger();
    }
    // Empties the Outbox and Drafts but not Sent Messages, so a test that writes to Sent removes
    // its file itself.
    static void clearFolders() {
        for (auto f : {&StoragePaths::pathOutbox, &StoragePaths::pathDrafts})
            for (const std::string &p : messageFiles(folder(f))) ::unlink(p.c_str());
    }

private slots:
    // Builds the fixed world of the tests: a server with identity, group and newsgroup list, one
    // server without a list, one with an empty list, and the article to answer. All of it is on
    // disk before Thread::state(true).
    void initTestCase() {
        home = new Home;
        installAlerts();
        Thread::start();
        QVERIFY(StorageTree::instance().start());
        QVERIFY(ColorBank::instance().start());
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "news.example.com", sizeof s.name);
        // These come back in the From header of the saved articles, and the address makes the
        // article in supersedeEditsOnesOwnArticle one's own.
        Text::copy(s.server.postName, "Sam Poster", sizeof s.server.postName);
        Text::copy(s.server.postMail, "sam@example.org", sizeof s.server.postMail);
        Text::copy(s.server.postOrg, "Example Org", sizeof s.server.postOrg);
        QVERIFY((server = StorageTree::instance().serverCreate(&s)) != -1);
        QVERIFY((group = StorageTree::instance().groupCreate(server, "comp.lang.c", DOWNLOAD_BODIES)) != -1);
        // The names later searched in the newsgroup choice: "comp.lang.*" and "sci.*" both match
        // more than one of them, so a test can add one match and see that the others stay out.
        StorageFiles::GroupNames list;
        for (const char *n : {"alt.test", "comp.lang.c", "comp.lang.c++", "comp.lang.java", "rec.games.chess",
                              "sci.math", "sci.physics"})
            QVERIFY(StorageFiles::slistAdd(&list, n));
        QVERIFY(StorageFiles::slistWrite(server, &list));
        // Cleared so that the same variable can be written for emptyList below: a list that exists
        // but has no names, which is a different case from noList, where none is written.
        list.clear();
        // The node is set back to the defaults before each use. Without this the next server would
        // inherit the name, address and organization of the first.
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "news.nolist.example", sizeof s.name);
        QVERIFY((noList = StorageTree::instance().serverCreate(&s)) != -1);
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "news.emptylist.example", sizeof s.name);
        QVERIFY((emptyList = StorageTree::instance().serverCreate(&s)) != -1);
        QVERIFY(StorageFiles::slistWrite(emptyList, &list));
        StorageTree::Node g;
        // Read back for its path, the folder in which the group's messages lie.
        QVERIFY(StorageTree::instance().nodeRead(&g, group));
        articlePath = std::string(g.path) + "/VM000001.vmf";
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before attrCreate gets the path.
        std::ofstream(articlePath) << answered;
        // The last argument is the server the message belongs to; unreadableSourceClosesTheWindow
        // passes -1 there to get a message without one.
        QVERIFY(MessageFile::attrCreate(articlePath.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, false,
                                        server));
        // newMessageTypedAndSavedToOutbox finds this text again in the User-Agent header, with "
        // (Linux)" added.
        Draft::versionSet("Vellomark News 0.9.0");
        Thread::state(true);
    }

    // The threads end before the storage and colours they may use, and home goes after the storage
    // has stopped.
    void cleanupTestCase() {
        Thread::state(false);
        Thread::stop();
        StorageTree::instance().stop();
        ColorBank::instance().stop();
        delete home;
    }

    void newMessageTypedAndSavedToOutbox() {
        clearFolders();
        ComposeWindow *w = open(server, group, nullptr, false);
        QVERIFY(w);
        // Becomes null when the window's host is deleted. The tests wait for that to know that the
        // window has closed and its file is written; the plain pointer w must not be used after
        // it.
        QPointer<QMainWindow> host = w->host();
        QCOMPARE(w->newsgroupsField()->text(), QString("comp.lang.c"));
        QCOMPARE(host->windowTitle(), QString("New message"));
        QVERIFY(w->subjectField()->hasFocus());
        // Typed key by key and not set as text, so that the way from the keyboard to the window
        // title is tested too.
        QTest::keyClicks(w->subjectField(), "Pointer arithmetic question");
        QVERIFY(waitFor([&] { return host->windowTitle() == "Pointer arithmetic question"; }));
        w->bodyText()->setFocus();
        QTest::keyClicks(w->bodyText(), "Why does p + 1 skip four bytes?");
        QTest::keyClick(w->bodyText(), Qt::Key_Return);
        QTest::keyClicks(w->bodyText(), "Thanks.");
        // Emptied so that the check after closing speaks of this Send Later alone.
        alerts().texts.clear();
        trigger(w, {"File", "Send Later"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
        QVERIFY(alerts().texts.empty());

        std::vector<std::string> files = messageFiles(folder(&StoragePaths::pathOutbox));
        QCOMPARE(files.size(), size_t(1));
        QVERIFY(messageFiles(folder(&StoragePaths::pathDrafts)).empty());
        std::string text = slurp(files[0]);
        QCOMPARE(header(text, "Newsgroups"), std::string("comp.lang.c"));
        QCOMPARE(header(text, "Subject"), std::string("Pointer arithmetic question"));
        std::string from = header(text, "From");
        QVERIFY2(from.find("Sam Poster") != std::string::npos && from.find("sam@example.org") != std::string::npos,
                 from.c_str());
        QVERIFY2(header(text, "User-Agent") == "Vellomark News 0.9.0 (Linux)", text.c_str());
        QCOMPARE(header(text, "References"), std::string());
        // rfind with position 0 asks whether the body starts with this text, and leaves open what
        // follows it, such as a final newline.
        QVERIFY2(bodyOf(text).rfind("Why does p + 1 skip four bytes?\nThanks.", 0) == 0, text.c_str());

        MessageFile::Data d;
        QVERIFY(MessageFile::fileData(&d, files[0].c_str()));
        QCOMPARE(int(d.type), int(typeNews));
        QCOMPARE((long long)d.postServer, server);
        QCOMPARE(std::string(d.subject), std::string("Pointer arithmetic question"));
        QCOMPARE(std::string(d.newsgroups), std::string("comp.lang.c"));
        QCOMPARE(std::string(d.author), std::string("Sam Poster"));
        // The id must carry the program's own form, and the next line wants the same id in the
        // article's header. Both comparisons come before fileFree, which releases the strings.
        QVERIFY2(MessageIds::isOwn(d.msgid), d.msgid);
        QCOMPARE(header(text, "Message-ID"), std::string(d.msgid));
        MessageFile::fileFree(&d);
    }

    void replyQuotesAndReferences() {
        clearFolders();
        // The group is -1: the newsgroup of a reply comes from the article answered and not from a
        // selected group.
        ComposeWindow *w = open(server, -1, articlePath.c_str(), true);
        QVERIFY(w);
        QPointer<QMainWindow> host = w->host();
        QCOMPARE(w->subjectField()->text(), QString("Re: Sorting a linked list in place"));
        QCOMPARE(host->windowTitle(), QString("Re: Sorting a linked list in place"));
        QCOMPARE(w->newsgroupsField()->text(), QString("comp.lang.c"));
        // The rules of quoting: an ordinary line gets "> ", an empty one too, while a line that
        // starts with ">" gets a bare ">", so ">> Is there" becomes ">>> Is there". The signature
        // is left out, from the "-- " line on.
        QString want = "Jane Doe wrote:\n"
                       "> Merge sort is the usual answer: it needs no random access and\n"
                       "> keeps equal keys in their order.\n"
                       ">>> Is there a way without extra memory?\n"
                       ">> Only with recursion.\n"
                       "> \n"
                       "> Split with a slow and a fast pointer, sort both halves, merge.\n";
        QCOMPARE(w->bodyText()->toPlainText(), want);
        // Writing starts below the quote.
        QCOMPARE(w->bodyText()->textCursor().position(), int(want.size()));
        QVERIFY(!w->bodyText()->isReadOnly());

        // An answer below the quote, then the screenshot.
        w->bodyText()->setFocus();
        // The cursor already stands below the quote, so Return leaves an empty line before the
        // answer.
        QTest::keyClick(w->bodyText(), Qt::Key_Return);
        QTest::keyClicks(w->bodyText(), "Thanks, the slow and fast pointer split is what I was missing. It keeps the "
                                        "whole thing at O(n log n) without an array of pointers.");
        // Gives the window time to lay out and paint the long answer before it is grabbed.
        settle(50);
        QImage shot = host->grab().toImage();
        QVERIFY(shot.save(QString(VM_BUILD_DIR) + "/editwindow-reply.png"));

        trigger(w, {"File", "Send Later"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
        std::vector<std::string> files = messageFiles(folder(&StoragePaths::pathOutbox));
        QCOMPARE(files.size(), size_t(1));
        std::string text = slurp(files[0]);
        QCOMPARE(header(text, "Subject"), std::string("Re: Sorting a linked list in place"));
        // The two ids of the parent's References in their order, then the parent's own Message-ID.
        QCOMPARE(header(text, "References"), std::string("<root@example.com> <mid@example.com> <parent@example.com>"));
        QVERIFY2(bodyOf(text).rfind("Jane Doe wrote:\n> Merge sort", 0) == 0, text.c_str());
        QVERIFY(text.find("\n-- \nJane") == std::string::npos);
    }

    // A reply goes where the parent's Followup-To says; the window edits
    // Followup-To, Reply-To and "Do not archive"; many groups without a
    // Followup-To ask first; the shipped example identity is refused.
    void followupFieldsCrosspostAndIdentity() {
        clearFolders();
        StorageTree::Node g;
        QVERIFY(StorageTree::instance().nodeRead(&g, group));
        // A name other than that of articlePath, so the shared article is untouched; the file is
        // removed once the reply is saved.
        std::string parent = std::string(g.path) + "/VM000002.vmf";
        std::string text = answered;
        // Inserted in front of the Date line, so the new line falls inside the header and not in
        // the body.
        text.insert(text.find("Date:"), "Followup-To: sci.math\n");
        std::ofstream(parent) << text;
        QVERIFY(
            MessageFile::attrCreate(parent.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, false, server));
        ComposeWindow *w = open(server, -1, parent.c_str(), true);
        QVERIFY(w);
        QPointer<QMainWindow> host = w->host();
        QCOMPARE(w->newsgroupsField()->text(), QString("sci.math"));
        // The parent's Followup-To has become the reply's newsgroups. It is not copied into the
        // reply's own Followup-To, which shows only its placeholder.
        QVERIFY(w->followupField()->text().isEmpty());
        QVERIFY(!w->followupField()->placeholderText().isEmpty());

        // Five newsgroups with Followup-To still empty: this pair of conditions brings up the
        // question.
        w->newsgroupsField()->setText("sci.math,sci.physics,alt.test,comp.lang.c,rec.games.chess");
        w->replyToField()->setText("sam.replies@example.org");
        w->noArchiveBox()->setChecked(true);
        // The cursor goes to the end so that the typed sentence lands below the quote.
        QTextCursor c = w->bodyText()->textCursor();
        c.movePosition(QTextCursor::End);
        w->bodyText()->setTextCursor(c);
        QTest::keyClicks(w->bodyText(), "Cross-posted on purpose.");
        // The question's first button keeps the window open on Followup-To.
        alerts().texts.clear();
        alerts().answers = {false};
        trigger(w, {"File", "Send Later"});
        QVERIFY(waitFor([&] { return alerts().seen("5 newsgroups"); }));
        // A window closing wrongly after the question would need a moment to do so; this wait lets
        // the next check notice it.
        settle(30);
        QVERIFY(!host.isNull());
        QVERIFY(messageFiles(folder(&StoragePaths::pathOutbox)).empty());
        // With Followup-To set, the same five newsgroups can be saved, and the window closes.
        w->followupField()->setText("sci.math");
        settle(50);
        QImage shot = host->grab().toImage();
        QVERIFY(shot.save(QString(VM_BUILD_DIR) + "/editwindow-fields.png"));
        trigger(w, {"File", "Send Later"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
        std::vector<std::string> files = messageFiles(folder(&StoragePaths::pathOutbox));
        QCOMPARE(files.size(), size_t(1));
        std::string out = slurp(files[0]);
        QCOMPARE(header(out, "Followup-To"), std::string("sci.math"));
        QCOMPARE(header(out, "Reply-To"), std::string("sam.replies@example.org"));
        QCOMPARE(header(out, "X-No-Archive"), std::string("yes"));
        ::unlink(parent.c_str());

        // A server still posting as the example: the alert says where to set it.
        clearFolders();
        // noList has kept the identity of serverDefault, so it is the server whose posts are
        // refused.
        w = open(noList, -1, nullptr, false);
        QVERIFY(w);
        host = w->host();
        w->newsgroupsField()->setText("alt.test");
        QTest::keyClicks(w->subjectField(), "Hello");
        QTest::keyClicks(w->bodyText(), "Text.");
        alerts().texts.clear();
        trigger(w, {"File", "Send"});
        QVERIFY(waitFor([&] { return alerts().seen("Your Name Here"); }));
        QVERIFY(alerts().seen("Edit Server"));
        settle(30);
        QVERIFY(!host.isNull());
        QVERIFY(messageFiles(folder(&StoragePaths::pathOutbox)).empty());
        // The refused article is still being edited, so the window has to be closed by hand.
        trigger(w, {"File", "Cancel message"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
    }

    // Each failing check keeps the window open, focuses its field and alerts;
    // Cancel then closes it with nothing written.
    void checksKeepTheWindowOpen() {
        clearFolders();
        ComposeWindow *w = open(server, group, nullptr, false);
        QVERIFY(w);
        QPointer<QMainWindow> host = w->host();
        // One faulty input: the three texts to fill in, the field that must get the focus, and the
        // exact alert.
        struct Row {
            const char *subject, *groups, *body;
            QWidget *focus;
            const char *alert;
        };
        // The faulty fields hold blanks or newlines and are not empty, so the checks must count
        // white space as nothing. In each row only one field is wrong, which makes clear which
        // check has to speak.
        const Row rows[] = {
            {"  ", "comp.lang.c", "Some text", w->subjectField(), "The message does not have a subject line."},
            {"Subject", " ", "Some text", w->newsgroupsField(), "The message does not have a newsgroups line."},
            {"Subject", "comp.lang.c", " \n\n", w->bodyText(), "The message doesn't contain any text."},
        };
        // The field has the focus already while its alert is up.
        static QWidget *focusAtAlert = nullptr;
        // Records the focus at the moment the alert appears and still collects its text in
        // alerts(). The lambda captures nothing and can reach focusAtAlert because that is static.
        // The presenter it replaces is kept, to be put back after the loop.
        Alert::Presenter before = Alert::install({[](const std::string &t) {
                                                      focusAtAlert = QApplication::focusWidget();
                                                      alerts().texts.push_back(t);
                                                  },
                                                  nullptr, nullptr});
        for (const Row &r : rows) {
            w->subjectField()->setText(r.subject);
            w->newsgroupsField()->setText(r.groups);
            w->bodyText()->setPlainText(r.body);
            // The focus is first put on a field other than the expected one: the subject in
            // general, the body when the subject is the faulty field. So the later check can pass
            // only if the window moved the focus itself.
            w->subjectField()->setFocus();
            if (r.focus == w->subjectField()) w->bodyText()->setFocus();
            alerts().texts.clear();
            for (const char *item : {"Send Later", "Save as Draft"}) {
                trigger(w, {"File", item});
                settle(50);
                QVERIFY2(!host.isNull(), item);
                QCOMPARE(QApplication::focusWidget(), r.focus);
                QCOMPARE(focusAtAlert, r.focus);
                // Reset so that the second command cannot pass on the value left by the first.
                focusAtAlert = nullptr;
            }
            // Two commands were tried on the same input, and each must alert exactly once.
            QCOMPARE(alerts().texts, std::vector<std::string>(2, r.alert));
        }
        // The presenter is global, and later tests count on the usual one.
        Alert::install(before);
        trigger(w, {"File", "Cancel message"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
        QVERIFY(messageFiles(folder(&StoragePaths::pathOutbox)).empty());
        QVERIFY(messageFiles(folder(&StoragePaths::pathDrafts)).empty());
    }

    // Closing by the close control keeps a draft, "(No Subject)" when empty.
    void closingSavesADraft() {
        clearFolders();
        ComposeWindow *w = open(server, group, nullptr, false);
        QVERIFY(w);
        QPointer<QMainWindow> host = w->host();
        w->bodyText()->setPlainText("Notes for later.");
        // Closes by the window's host, as the close control does, and not by a menu item. No
        // subject was typed, which brings in the substitute subject.
        host->close();
        QVERIFY(waitFor([&] { return host.isNull(); }));
        QVERIFY(messageFiles(folder(&StoragePaths::pathOutbox)).empty());
        std::vector<std::string> drafts = messageFiles(folder(&StoragePaths::pathDrafts));
        QCOMPARE(drafts.size(), size_t(1));
        QCOMPARE(header(slurp(drafts[0]), "Subject"), std::string("(No Subject)"));
        // Closing also leaves the window's frame in editFrame; a frame with a width shows that it
        // was stored.
        QVERIFY(editFrame.right > editFrame.left);
    }

    // The program's loop ending with a compose window open keeps its text as a
    // draft, once.
    void quittingKeepsADraft() {
        clearFolders();
        ComposeWindow *w = open(server, group, nullptr, false);
        QVERIFY(w);
        QPointer<QMainWindow> host = w->host();
        w->subjectField()->setText("Unfinished");
        w->bodyText()->setPlainText("Half a thought");
        // exit() has an effect only on a running loop. The timer fires once exec() has started, so
        // the loop begins and ends at once.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        // The draft is already there while the window is still open, since it is saved when the
        // loop ends.
        std::vector<std::string> drafts = messageFiles(folder(&StoragePaths::pathDrafts));
        QCOMPARE(drafts.size(), size_t(1));
        QCOMPARE(header(slurp(drafts[0]), "Subject"), std::string("Unfinished"));
        // The window is now closed in the ordinary way as well. The list of files must be the same
        // after it, or the text would have been saved twice.
        w->quit();
        QVERIFY(waitFor([&] { return host.isNull(); }));
        QCOMPARE(messageFiles(folder(&StoragePaths::pathDrafts)), drafts);
    }

    // The body ignores Escape and the function keys, and wraps a typed
    // paragraph within LineLength characters.
    void bodyKeysAndLineWidth() {
        ComposeWindow *w = open(server, group, nullptr, false);
        QVERIFY(w);
        QPointer<QMainWindow> host = w->host();
        QTextEdit *b = w->bodyText();
        b->setPlainText("");
        b->setFocus();
        QTest::keyClick(b, Qt::Key_Escape);
        QTest::keyClick(b, Qt::Key_F2);
        QTest::keyClick(b, Qt::Key_Insert);
        QVERIFY(!host.isNull());
        QCOMPARE(b->toPlainText(), QString());
        std::string para;
        // 30 words make 200 characters: 10 times 6 for word0 to word9 and 20 times 7 for the rest,
        // each with its space. That is one paragraph without a newline, long enough to wrap into
        // three lines.
        for (int i = 0; i < 30; ++i) para += "word" + std::to_string(i) + " ";
        QTest::keyClicks(b, QString::fromStdString(para));
        settle(30);
        // No Return was typed, so the whole text is one block, and its layout holds the wrapped
        // lines.
        QTextBlock block = b->document()->firstBlock();
        QTextLayout *layout = block.layout();
        QVERIFY(layout->lineCount() >= 3);
        for (int i = 0; i < layout->lineCount(); ++i) {
            QTextLine l = layout->lineAt(i);
            // The space at which a line wraps belongs to the line but is not seen, so trailing
            // spaces are cut off before counting.
            QString shown = block.text().mid(l.textStart(), l.textLength());
            while (shown.endsWith(' ')) shown.chop(1);
            QVERIFY2(shown.size() <= int(messageLineLength), qPrintable(shown));
            // The lower limit shows that lines break no earlier than needed. The next word has at
            // most 6 letters and needs a space before it, so a line it did not fit on is longer
            // than the limit less 7; the check leaves one character to spare. The last line may be
            // short.
            if (i + 1 < layout->lineCount()) QVERIFY2(shown.size() > int(messageLineLength) - 8, qPrintable(shown));
        }
        trigger(w, {"File", "Cancel message"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
    }

    // A saved draft opened again is rewritten under its own name; Cancel on an
    // edited Outbox message deletes it.
    void editedMessageKeepsItsNameAndCancelDeletes() {
        clearFolders();
        ComposeWindow *w = open(server, group, nullptr, false);
        QVERIFY(w);
        QPointer<QMainWindow> host = w->host();
        w->subjectField()->setText("First draft");
        w->bodyText()->setPlainText("Version one.");
        trigger(w, {"File", "Save as Draft"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
        std::vector<std::string> drafts = messageFiles(folder(&StoragePaths::pathDrafts));
        QCOMPARE(drafts.size(), size_t(1));

        // No server or group is passed: for a saved message both the posting server and the
        // newsgroups come from its file.
        w = open(-1, -1, drafts[0].c_str(), false);
        QVERIFY(w);
        host = w->host();
        QCOMPARE(w->subjectField()->text(), QString("First draft"));
        QCOMPARE(w->newsgroupsField()->text(), QString("comp.lang.c"));
        // Saving has ended the last line with a newline, which the text set above did not have.
        QCOMPARE(w->bodyText()->toPlainText(), QString("Version one.\n"));
        w->bodyText()->setPlainText("Version two.");
        trigger(w, {"File", "Save as Draft"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
        // The same single path as before: the second save replaced the file and made no new one.
        QCOMPARE(messageFiles(folder(&StoragePaths::pathDrafts)), drafts);
        QVERIFY(bodyOf(slurp(drafts[0])).rfind("Version two.\n", 0) == 0);

        // Into the Outbox, then opened from there and cancelled.
        w = open(-1, -1, drafts[0].c_str(), false);
        QVERIFY(w);
        host = w->host();
        trigger(w, {"File", "Send Later"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
        // A draft sent on leaves Drafts, so the message exists in one folder only.
        QVERIFY(messageFiles(folder(&StoragePaths::pathDrafts)).empty());
        std::vector<std::string> outbox = messageFiles(folder(&StoragePaths::pathOutbox));
        QCOMPARE(outbox.size(), size_t(1));
        w = open(-1, -1, outbox[0].c_str(), false);
        QVERIFY(w);
        host = w->host();
        trigger(w, {"File", "Cancel message"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
        QVERIFY(messageFiles(folder(&StoragePaths::pathOutbox)).empty());
        // The cancelled text must not turn up as a draft either, as it would after closing by the
        // close control.
        QVERIFY(messageFiles(folder(&StoragePaths::pathDrafts)).empty());
    }

    // Where a reply's cursor starts: on an empty line between the quote and the
    // signature, at the end of a quote without one, at the top when the
    // setting is off. The empty line made is no edit to undo.
    void replyCursorFollowsItsSetting() {
        std::string sig = home->dir + "/sig-reply.txt";
        std::ofstream(sig) << "-- \nSam Poster\n";
        Text::copy(sigFilename, sig, sizeof sigFilename);
        // The same quote as in replyQuotesAndReferences. It ends in a newline, so the position
        // quote.size() is the start of the line after it.
        const QString quote = "Jane Doe wrote:\n"
                              "> Merge sort is the usual answer: it needs no random access and\n"
                              "> keeps equal keys in their order.\n"
                              ">>> Is there a way without extra memory?\n"
                              ">> Only with recursion.\n"
                              "> \n"
                              "> Split with a slow and a fast pointer, sort both halves, merge.\n";
        // One combination of the two settings, with the text and cursor expected from it. With a
        // signature, quote.size() is the empty line in front of "-- "; without one, it is the end
        // of the text.
        struct {
            bool below, signature;
            QString text;
            int cursor;
        } cases[] = {
            {true, true, quote + "\n-- \nSam Poster\n", int(quote.size())},
            {true, false, quote, int(quote.size())},
            {false, true, quote + "\n-- \nSam Poster\n", 0},
        };
        for (const auto &c : cases) {
            messageReplyBelowQuote = c.below;
            // The two signature settings change together, so a case has either a signature in its
            // reply or none.
            sigEnabled = sigReply = c.signature;
            ComposeWindow *w = open(server, -1, articlePath.c_str(), true);
            QVERIFY(w);
            QPointer<QMainWindow> host = w->host();
            QCOMPARE(w->bodyText()->toPlainText(), c.text);
            QCOMPARE(w->bodyText()->textCursor().position(), c.cursor);
            // Filling the window must not count as an edit, or Undo would take away the quote or
            // the empty line.
            QVERIFY(!w->bodyText()->document()->isUndoAvailable());
            w->quit();
            QVERIFY(waitFor([&] { return host.isNull(); }));
        }
        // These settings are global, and the tests that follow expect the reply below the quote
        // and no signature.
        messageReplyBelowQuote = true;
        sigEnabled = sigReply = false;
        // Removes whatever the windows closed by quit() left behind.
        clearFolders();
    }

    // Closing while a long reply is still being read ends the worker at once
    // and keeps what was shown as a draft.
    void closingDuringALongReply() {
        clearFolders();
        StorageTree::Node g;
        QVERIFY(StorageTree::instance().nodeRead(&g, group));
        std::string path = std::string(g.path) + "/VM000002.vmf";
        {
            // The stream ends with this block, so all 5000 lines are on disk before attrCreate
            // looks at the file.
            std::ofstream out(path);
            out << "From: Long Poster <long@example.com>\nSubject: long\nNewsgroups: comp.lang.c\n"
                   "Message-ID: <long@example.com>\n\n";
            for (int i = 0; i < 5000; ++i) out << "line " << i << "\n";
        }
        QVERIFY(MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, false, server));
        // open() would wait until the reply is filled; here the quit request must come while the
        // article is still being read.
        ComposeWindow *w = ComposeWindow::create(Rect(100, 100, 900, 700), server, -1, path.c_str(), true);
        QVERIFY(w);
        QPointer<QMainWindow> host = w->host();
        w->postQuitRequest();
        QVERIFY(waitFor([&] { return host.isNull(); }));
        std::vector<std::string> drafts = messageFiles(folder(&StoragePaths::pathDrafts));
        // How far the reading had come is a matter of timing. No draft is right if nothing was
        // shown yet; one draft must begin with the attribution and the first quoted line, whatever
        // its length.
        QVERIFY(drafts.size() <= 1);
        if (!drafts.empty()) QVERIFY(bodyOf(slurp(drafts[0])).rfind("Long Poster wrote:\n> line 0\n", 0) == 0);

        // Left open, the quote stops at 2000 lines.
        w = open(server, -1, path.c_str(), true);
        QVERIFY(w);
        host = w->host();
        QCOMPARE(w->bodyText()->document()->blockCount(), 2002); // attribution, 2000 lines, the empty end
        trigger(w, {"File", "Cancel message"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
        ::unlink(path.c_str());
    }

    // Insert signature, Paste Quoted and ROT13 in the body and the fields.
    void signatureAndEditCommands() {
        ComposeWindow *w = open(server, group, nullptr, false);
        QVERIFY(w);
        QPointer<QMainWindow> host = w->host();
        QTextEdit *b = w->bodyText();
        alerts().texts.clear();
        // sigFilename may still name the file of replyCursorFollowsItsSetting, so it is this
        // switch that brings up the alert about a missing signature file.
        sigEnabled = false;
        b->setFocus();
        trigger(w, {"File", "Insert signature"});
        settle(30);
        QVERIFY(alerts().seen("No signature file specified."));
        QCOMPARE(b->toPlainText(), QString());

        std::string sig = home->dir + "/sig.txt";
        std::ofstream(sig) << "-- \nSam Poster\nExample Org\n";
        Text::copy(sigFilename, sig, sizeof sigFilename);
        sigEnabled = true;
        b->setPlainText("Body");
        // setPlainText leaves the cursor at the start; the signature is expected after the text.
        b->moveCursor(QTextCursor::End);
        trigger(w, {"File", "Insert signature"});
        settle(30);
        // "Body" had no newline at its end, yet the signature starts on a line of its own.
        QCOMPARE(b->toPlainText(), QString("Body\n-- \nSam Poster\nExample Org\n"));
        sigEnabled = false;

        b->setPlainText("");
        // A line that is quoted already gets a bare ">", another one "> ". The newline at the end
        // starts no further quoted line.
        QApplication::clipboard()->setText(">quoted\nplain\n");
        trigger(w, {"Edit", "Paste Quoted"});
        settle(30);
        QCOMPARE(b->toPlainText(), QString(">>quoted\n> plain\n"));

        b->setPlainText("Hello, World");
        // Nothing is selected, so the whole body is turned; comma and space stay as they are.
        trigger(w, {"Edit", "ROT13"});
        settle(30);
        QCOMPARE(b->toPlainText(), QString("Uryyb, Jbeyq"));
        QTextCursor c = b->textCursor();
        c.setPosition(0);
        // Selects the first 5 characters, "Uryyb". Turning them a second time gives "Hello" again,
        // while the unselected "Jbeyq" must not change.
        c.setPosition(5, QTextCursor::KeepAnchor);
        b->setTextCursor(c);
        trigger(w, {"Edit", "ROT13"});
        settle(30);
        QCOMPARE(b->toPlainText(), QString("Hello, Jbeyq"));

        // The Edit commands work on the field with the focus, so this sends ROT13 to the subject
        // and away from the body.
        w->subjectField()->setFocus();
        w->subjectField()->setText("abc");
        trigger(w, {"Edit", "ROT13"});
        settle(30);
        QCOMPARE(w->subjectField()->text(), QString("nop"));
        trigger(w, {"File", "Cancel message"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
    }

    // The "Newsgroups:" button opens the posting server's newsgroup list to
    // choose from; what is added joins the field after its own names, each
    // once, and nothing is subscribed.
    void newsgroupsButtonAddsChosenGroups() {
        clearFolders();
        ComposeWindow *w = open(server, group, nullptr, false);
        QVERIFY(w);
        QPointer<QMainWindow> host = w->host();
        w->subjectField()->setText("Chess engines");
        w->bodyText()->setPlainText("Which one plays best?");
        // Typed by hand, with a space the header would not keep.
        w->newsgroupsField()->setText("comp.lang.c, alt.test");
        // The button is found by its object name, so renaming it breaks this lookup and the two in
        // the tests below.
        QTest::mouseClick(host->findChild<QPushButton *>("newsgroupsButton"), Qt::LeftButton);
        QVERIFY(waitFor([&] { return w->chooser() != nullptr; }));
        auto *g = dynamic_cast<GroupSelectWindow *>(w->chooser());
        QVERIFY(g);
        QPointer<QMainWindow> chooserHost = g->host();
        // Filling and showing are waited for together, because the test goes on to check which
        // buttons are visible.
        QVERIFY(waitFor([&] { return g->filled() && !chooserHost->isHidden(); }));
        QCOMPARE(g->mode(), GroupSelectWindow::CHOOSE);
        QCOMPARE(g->title(), std::string("Add Newsgroups from news.example.com"));
        GroupSelectView *v = g->view();
        QVERIFY(v->add->isVisible());
        // Choosing names for an article is not subscribing, so the buttons that act on
        // subscriptions are hidden in this mode.
        QVERIFY(!v->subscribe->isVisible() && !v->unsubscribe->isVisible() && !v->headers->isVisible());
        // In this mode the list holds the names in the compose window's field, here without the
        // typed space.
        QCOMPARE(rowNames(v->subscribed), (std::vector<std::string>{"comp.lang.c", "alt.test"}));

        // Two at once, one of them in the field already.
        QVERIFY(searchFor(g, "comp.lang.*"));
        // comp.lang.c is in the field already, so of the two rows only comp.lang.java may be
        // added.
        pickResults(g, {"comp.lang.java", "comp.lang.c"});
        QTest::mouseClick(v->add, Qt::LeftButton);
        QVERIFY(waitFor([&] { return w->newsgroupsField()->text() == "comp.lang.c,alt.test,comp.lang.java"; }));
        QCOMPARE(rowNames(v->subscribed), (std::vector<std::string>{"comp.lang.c", "alt.test", "comp.lang.java"}));
        {
            WindowLock lock(g);
            // The selection is gone after adding, so another click on the button would not handle
            // the same rows again.
            QCOMPARE(v->results->countSelected(), 0);
        }

        // A double click adds its row alone.
        QVERIFY(searchFor(g, "sci.*"));
        // Selected but never added: the double click below must take sci.physics and leave this
        // one out.
        pickResults(g, {"sci.math"});
        {
            WindowLock lock(g);
            GroupList *l = v->results;
            Rect f;
            // Looks for the row's frame. If the name is not in the list, f stays as constructed
            // and the isValid check stops the test before it clicks anywhere.
            for (int32_t i = 0; i < l->fullCount(); i++)
                if (static_cast<GroupSelectItem *>(l->fullItemAt(i))->name == "sci.physics")
                    f = l->itemFrame(l->fullItemAt(i));
            QVERIFY(f.isValid());
            // The click goes to the viewport, where a scroll area gets its mouse events: 30 pixels
            // in from the left and at half the row's height.
            QTest::mouseDClick(l->scrollArea()->viewport(), Qt::LeftButton, {},
                               QPoint(int(f.left + 30), int((f.top + f.bottom) / 2)));
        }
        QVERIFY(waitFor([&] { return w->newsgroupsField()->text().endsWith(",sci.physics"); }));
        QCOMPARE(w->newsgroupsField()->text(), QString("comp.lang.c,alt.test,comp.lang.java,sci.physics"));

        // "Add >" on the placeholder row explains itself and adds nothing.
        alerts().texts.clear();
        // Matches none of the names, so the list shows a single row with an explanation in place
        // of results.
        QVERIFY(searchFor(g, "nothing.*"));
        pickResults(g, {"<No newsgroup has this in its name or description>"});
        QTest::mouseClick(v->add, Qt::LeftButton);
        QVERIFY(waitFor([] { return alerts().seen("double-click a newsgroup"); }));
        QCOMPARE(w->newsgroupsField()->text(), QString("comp.lang.c,alt.test,comp.lang.java,sci.physics"));

        // The two windows as the user sees them, for a look.
        QVERIFY(searchFor(g, "comp.*"));
        pickResults(g, {"comp.lang.c++"});
        settle(50);
        // The picture is as large as the rectangle around both windows, so neither is cut off
        // wherever they stand.
        QRect cf = host->frameGeometry(), gf = chooserHost->frameGeometry(), all = cf.united(gf);
        QImage shot(all.size(), QImage::Format_RGB32);
        shot.fill(Qt::darkGray);
        {
            // The block ends the painter before the image is saved.
            QPainter p(&shot);
            // grab() draws the window without its frame. It is therefore placed by geometry(),
            // which leaves out the frame too, relative to the corner of the joint rectangle.
            p.drawPixmap(host->geometry().topLeft() - all.topLeft(), host->grab());
            p.drawPixmap(chooserHost->geometry().topLeft() - all.topLeft(), chooserHost->grab());
        }
        QVERIFY(shot.save(QString(VM_BUILD_DIR) + "/editwindow-newsgroups.png"));

        QTest::mouseClick(v->finished, Qt::LeftButton);
        QVERIFY(waitFor([&] { return chooserHost.isNull(); }));
        // The compose window has noticed that its choice is closed and holds no pointer to it any
        // more.
        QVERIFY(!w->chooser());
        unsigned long count = 0;
        QVERIFY(StorageTree::instance().groupCount(server, &count));
        // Still only the group made by initTestCase.
        QCOMPARE(count, 1ul);

        // Undo takes the additions back; the saved article has them all.
        QApplication::setActiveWindow(host);
        w->newsgroupsField()->setFocus();
        trigger(w, {"Edit", "Undo"});
        // One Undo takes back one addition: sci.physics goes, and the comp.lang.java added before
        // it stays.
        QVERIFY(waitFor([&] { return w->newsgroupsField()->text() == "comp.lang.c,alt.test,comp.lang.java"; }));
        w->newsgroupsField()->setText("comp.lang.c,alt.test,comp.lang.java,sci.physics");
        trigger(w, {"File", "Send Later"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
        std::vector<std::string> files = messageFiles(folder(&StoragePaths::pathOutbox));
        QCOMPARE(files.size(), size_t(1));
        QCOMPARE(header(slurp(files[0]), "Newsgroups"), std::string("comp.lang.c,alt.test,comp.lang.java,sci.physics"));
    }

    // Without a server to post to, or without its newsgroup list, the button
    // says what to do and opens nothing.
    void newsgroupsButtonWithoutAListAlerts() {
        // A posting server to open the window with, and a part of the alert expected for it.
        struct Row {
            long long server;
            const char *alert;
        } rows[] = {
            {-1, "This message has no server to post to"},
            {987654321, "This message has no server to post to"},
            {noList, "server 'news.nolist.example' has not been downloaded yet.  Choose \"Download newsgroup list"},
            {emptyList, "server 'news.emptylist.example' has not been downloaded yet"},
        };
        for (const Row &r : rows) {
            ComposeWindow *w = open(r.server, -1, nullptr, false);
            QVERIFY(w);
            QPointer<QMainWindow> host = w->host();
            // A known text, to see afterwards that the button has not touched the field.
            w->newsgroupsField()->setText("alt.test");
            alerts().texts.clear();
            QTest::mouseClick(host->findChild<QPushButton *>("newsgroupsButton"), Qt::LeftButton);
            QVERIFY(waitFor([] { return !alerts().texts.empty(); }));
            // Leaves time for a second alert, which the exact count in the next line would then
            // catch.
            settle(30);
            QCOMPARE(alerts().texts.size(), size_t(1));
            QVERIFY2(alerts().seen(r.alert), alerts().texts[0].c_str());
            QVERIFY(!w->chooser());
            QCOMPARE(w->newsgroupsField()->text(), QString("alt.test"));
            trigger(w, {"File", "Cancel message"});
            QVERIFY(waitFor([&] { return host.isNull(); }));
        }
    }

    // The compose window going while its newsgroup choice is open closes the
    // choice; a choice made after that goes nowhere.
    void closingWithTheChoiceOpen() {
        ComposeWindow *w = open(server, group, nullptr, false);
        QVERIFY(w);
        QPointer<QMainWindow> host = w->host();
        QTest::mouseClick(host->findChild<QPushButton *>("newsgroupsButton"), Qt::LeftButton);
        QVERIFY(waitFor([&] { return w->chooser() != nullptr; }));
        auto *g = static_cast<GroupSelectWindow *>(w->chooser());
        QPointer<QMainWindow> chooserHost = g->host();
        QVERIFY(waitFor([&] { return g->filled(); }));
        QVERIFY(searchFor(g, "alt.*"));
        // A row is selected so that the message posted below has something to add.
        pickResults(g, {"alt.test"});
        // The window is deleted before the choice is handled.
        w->quit();
        // The message is posted by hand after the quit, to get an addition whose receiver is
        // closing. The test then asks only that both windows go.
        g->postMessage(GroupSelectWindow::MSG_ADD);
        QVERIFY(waitFor([&] { return host.isNull() && chooserHost.isNull(); }));
    }

    // A reply to a file that cannot be read, or a saved message without its
    // posting server, closes its window at once; the saved message stays.
    // Files attached by the Attachment menu, by a drop on the body and on the
    // window, listed with their sizes and removed again; a draft keeps them;
    // sent, the text file is a MIME part of the article and the binary its own
    // yEnc article. A file that cannot be read is named and not attached.
    void attachmentsListedKeptAndSent() {
        clearFolders();
        std::string dir = std::string(getenv("HOME")) + "/files";
        ::mkdir(dir.c_str(), 0700);
        std::string text = dir + "/build-notes.txt", binary = dir + "/board.png";
        // 18 and 20 bytes with their newlines, which makes the 38 bytes expected in the list.
        std::ofstream(text) << "Compile with -O2.\nThen run the tests.\n";
        // The length 8 is given explicitly, and with the 3000 bytes after it the file has 3008.
        // Divided by 1024 that is 2.94, shown as 2.9 KB.
        std::ofstream(binary, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(3000, '\x01');
        ComposeWindow *w = open(server, group, nullptr, false);
        QVERIFY(w);
        QPointer<QMainWindow> host = w->host();
        w->subjectField()->setText("Board photo and notes");
        w->bodyText()->setFocus();
        QTest::keyClicks(w->bodyText(), "The photo and my notes are attached.");
        QVERIFY(!w->attachList()->isVisible());

        // One message with two paths, of which the second does not exist: the good one must be
        // attached although the other fails.
        Message m(ComposeWindow::MSG_ATTACH);
        m.addString("path", text);
        m.addString("path", dir + "/missing.txt");
        alerts().texts.clear();
        w->postMessage(m);
        QVERIFY(waitFor([&] { return w->attachments().size() == 1; }));
        QVERIFY(alerts().seen("missing.txt"));
        // Plays a drop as Qt delivers it, the drag entering first and the drop after. sendEvent
        // returns only when the event is handled, so the local data outlives its use.
        auto drop = [](QWidget *on, const std::string &file) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(on, &enter);
            QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(on, &dropped);
        };
        QString before = w->bodyText()->toPlainText();
        // A text edit gets its drops on the viewport, so the event is sent there and not to the
        // edit itself.
        drop(w->bodyText()->viewport(), binary);
        QVERIFY(waitFor([&] { return w->attachments().size() == 2; }));
        QCOMPARE(w->bodyText()->toPlainText(), before); // attached, not pasted as a name
        QVERIFY(w->attachList()->isVisible());
        QCOMPARE(w->attachList()->item(0)->text(), QString("build-notes.txt (38 bytes)"));
        QCOMPARE(w->attachList()->item(1)->text(), QString("board.png (2.9 KB)"));

        // Removed, then dropped on the window itself, then once more (kept once).
        w->attachList()->item(1)->setSelected(true);
        trigger(w, {"Attachment", "Remove Attachment"});
        QVERIFY(waitFor([&] { return w->attachments().size() == 1; }));
        QCOMPARE(w->attachList()->count(), 1);
        drop(w->host()->centralWidget(), binary);
        drop(w->host()->centralWidget(), binary);
        QVERIFY(waitFor([&] { return w->attachments().size() == 2; }));
        // A second copy from the repeated drop might appear late; this gives it time before the
        // exact comparison.
        settle(50);
        QVERIFY(w->attachments() == std::vector<std::string>({text, binary}));
        QImage shot = host->grab().toImage();
        QVERIFY(shot.save(QString(VM_BUILD_DIR) + "/editwindow-attachments.png"));

        trigger(w, {"File", "Save as Draft"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
        std::vector<std::string> drafts = messageFiles(folder(&StoragePaths::pathDrafts));
        QCOMPARE(drafts.size(), size_t(1));
        w = open(-1, -1, drafts[0].c_str(), false);
        QVERIFY(w);
        host = w->host();
        // The draft has kept the full paths and their order.
        QVERIFY(w->attachments() == std::vector<std::string>({text, binary}));
        QCOMPARE(w->attachList()->count(), 2);
        trigger(w, {"File", "Send Later"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
        QVERIFY(messageFiles(folder(&StoragePaths::pathDrafts)).empty());
        std::vector<std::string> out = messageFiles(folder(&StoragePaths::pathOutbox));
        QCOMPARE(out.size(), size_t(2));
        std::string article = slurp(out[0]);
        QVERIFY2(header(article, "Content-Type").rfind("multipart/mixed; boundary=", 0) == 0, article.c_str());
        // The file's last newline is followed by the one that belongs to the boundary, hence the
        // empty line before "--".
        QVERIFY(article.find("Content-Disposition: attachment; filename=\"build-notes.txt\"\n\nCompile with -O2.\n"
                             "Then run the tests.\n\n--") != std::string::npos);
        QVERIFY(article.find("The photo and my notes are attached.") != std::string::npos);
        // Only the text file is in the article: the binary went as its own.
        QCOMPARE(header(article, Draft::draftAttachHeader), text);
        QVERIFY(article.find(binary) == std::string::npos);
        QCOMPARE(header(slurp(out[1]), "Subject"), std::string("Board photo and notes - \"board.png\" yEnc (1/1)"));
        clearFolders();
    }

    // Supersede: one's own article's fields and text to edit; the replacement
    // names it in Supersedes and keeps its References; the article itself stays.
    void supersedeEditsOnesOwnArticle() {
        clearFolders();
        // Placed in Sent Messages, which clearFolders does not empty, so the test unlinks the file
        // itself at the end.
        std::string sent = folder(&StoragePaths::pathSent), own = sent + "/VM000050.vmf";
        std::ofstream(own) << "From: Sam Poster <sam@example.org>\n"
                              "Subject: Meeting moved\n"
                              "Newsgroups: comp.lang.c\n"
                              "Followup-To: comp.lang.c\n"
                              "Message-ID: <own@example.org>\n"
                              "References: <root@example.com> <parent@example.com>\n"
                              "Date: Tue, 05 Mar 2024 10:00:00 +0000\n"
                              "\n"
                              "The meeting is on Tusday.\n";
        QVERIFY(MessageFile::attrCreate(own.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, false, server));
        // The address in From is the one set for this server in initTestCase; without that match
        // the article would not be one's own.
        QVERIFY(Draft::ownArticle(own.c_str(), server));
        // Superseding has its own way of creating the window, so the activation and the wait that
        // open() does are repeated here.
        ComposeWindow *w = ComposeWindow::createSupersede(Rect(100, 100, 900, 700), server, own.c_str());
        QVERIFY(w);
        QApplication::setActiveWindow(w->host());
        QVERIFY(waitFor([&] { return w->filled(); }));
        QPointer<QMainWindow> host = w->host();
        QCOMPARE(w->subjectField()->text(), QString("Meeting moved"));
        QCOMPARE(w->newsgroupsField()->text(), QString("comp.lang.c"));
        QCOMPARE(w->followupField()->text(), QString("comp.lang.c"));
        // The text comes back as it was, with no attribution and no quote marks, since it is to be
        // corrected and not answered.
        QCOMPARE(w->bodyText()->toPlainText(), QString("The meeting is on Tusday.\n"));
        w->bodyText()->setPlainText("The meeting is on Tuesday.\n");
        trigger(w, {"File", "Send Later"});
        QVERIFY(waitFor([&] { return host.isNull(); }));
        std::vector<std::string> out = messageFiles(folder(&StoragePaths::pathOutbox));
        QCOMPARE(out.size(), size_t(1));
        std::string text = slurp(out[0]);
        QCOMPARE(header(text, "Supersedes"), std::string("<own@example.org>"));
        QCOMPARE(header(text, "Subject"), std::string("Meeting moved"));
        // Unlike in a reply, the article's own id is not added: the replacement takes the same
        // place in the thread.
        QCOMPARE(header(text, "References"), std::string("<root@example.com> <parent@example.com>"));
        // The replacement is a new article, so it must have an id of its own.
        QVERIFY(header(text, "Message-ID") != "<own@example.org>");
        QCOMPARE(bodyOf(text), std::string("The meeting is on Tuesday.\n"));
        QVERIFY(std::filesystem::exists(own));
        ::unlink(own.c_str());
        clearFolders();
    }

    // Two sources a window cannot work with: an article to answer that does not exist, and a saved
    // message with no posting server. Both windows are created directly, since open() waits for a
    // filling that is not to be expected here.
    void unreadableSourceClosesTheWindow() {
        ComposeWindow *w =
            ComposeWindow::create(Rect(100, 100, 900, 700), server, -1, "/nonexistent/VM000009.vmf", true);
        QVERIFY(w);
        QPointer<QMainWindow> host = w->host();
        QVERIFY(waitFor([&] { return host.isNull(); }));

        clearFolders();
        std::string path = folder(&StoragePaths::pathDrafts) + "/VM000005.vmf";
        std::ofstream(path) << "Subject: orphan\nNewsgroups: comp.lang.c\n\nNo server.\n";
        // The -1 at the end leaves the message without a posting server.
        QVERIFY(MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, true, -1));
        alerts().texts.clear();
        w = ComposeWindow::create(Rect(100, 100, 900, 700), -1, -1, path.c_str(), false);
        QVERIFY(w);
        host = w->host();
        QVERIFY(waitFor([&] { return host.isNull(); }));
        // Exactly one alert, and the right one.
        QCOMPARE(alerts().texts, std::vector<std::string>{Draft::alertNoServer});
        // Closing the window by itself must not change the message or lose it.
        QVERIFY(bodyOf(slurp(path)) == "No server.\n");
    }
};

QTEST_MAIN(EditWindowTest)
#include "compose_window_test.moc"
