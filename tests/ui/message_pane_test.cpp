// The message view in the main window over a store of real-looking articles:
// decoding to UTF-8, the HTML part on a local document, attachments listed,
// saved and opened, links coloured, reading marks read, the character-set
// override rewrites the attribute.
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <fstream>
#include <sstream>

#include "base/thread.h"
#include "message/yenc_fixture.h"
#include "net/connections.h"
#include "net/transfer_queue.h"
#include "storage/maintenance_thread.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"
#include "support/scripted_peer.h"
#include "ui/color_bank.h"
#include "ui/decode_window.h"
#include "ui/header_list_pane.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/message_pane.h"
#include "ui/storage_pane.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

// The path the message pane is told to show. The pane asks for it through a plain function
// pointer, so the answer has to live outside the test class. While it is empty, currentOf reports
// that nothing is selected.
std::string current;
bool currentOf(char *path, unsigned long size) {
    if (current.empty()) return false;
    Text::copy(path, current.c_str(), size);
    return true;
}
std::vector<std::string> opened;
bool openRecord(const std::string &address) {
    opened.push_back(address);
    return address.rfind("http://nohandler", 0) != 0;
}
bool launchRecord(const std::string &path) { return openRecord("file://" + path); }

// Header lines common to the articles. The block is left open: each article adds its Subject and
// Message-ID and then the blank line that ends the header.
const char *const hdr = "From: Ann Example <ann@example.com>\n"
                        "Newsgroups: comp.lang.c\n"
                        "Date: Tue, 05 Mar 2024 10:00:00 +0000\n";

// The uuencoded form of "Hello, world!\n\0\xff binary".
const char uuData[] = "begin 644 hello.bin\n"
                      "72&5L;&\\L('=O<FQD(0H`_R!B:6YA<GD`\n"
                      "`\n"
                      "end\n";
// The length must be given because the data holds a NUL: 13 characters of greeting, the newline,
// the NUL, 0xff and 7 for " binary" make 23. The first character of the uuencoded line says the
// same: '7' is 55, less 32 is 23.
const std::string uuPlain = std::string("Hello, world!\n\0\xff binary", 23);

// Joins the encoded lines with newlines between them and none after the last, so callers write the
// newline before "=yend" themselves.
std::string yencOf(const std::string &bytes) {
    std::string out;
    for (const std::string &l : yencfix::encode(bytes, 128)) out += (out.empty() ? "" : "\n") + l;
    return out;
}
// Content that differs by file number and holds awkward bytes: control characters, '=', a CR LF
// pair and 0xd6. yEnc adds 42 to each byte, so 0xd6 (214) becomes 256, that is 0, which has to be
// escaped. For i = 1 the content is 14 bytes long.
std::string sixContent(int i) { return "file " + std::to_string(i) + " \x01\x02=\r\n\xd6\xff"; }
// One article with text before and after six complete yEnc files, f1.bin to f6.bin. The sizes in
// "=ybegin" and "=yend" are those of the decoded content, not of the encoded lines.
std::string yencSix() {
    std::string body = "Six small files.\n";
    for (int i = 1; i <= 6; ++i) {
        std::string c = sixContent(i);
        body += "=ybegin line=128 size=" + std::to_string(c.size()) + " name=f" + std::to_string(i) + ".bin\n" +
                yencOf(c) + "\n=yend size=" + std::to_string(c.size()) + "\n";
    }
    return body + "That was all.\n";
}

// One message file of the test folder: its file name, its raw bytes and the type stored in its
// attributes.
struct Article {
    // Points to a string literal, so it stays valid after the temporary vector from articles() is
    // gone; the tests pass it on as a failure message.
    const char *name;
    std::string text;
    MessageType type;
};

// Built to serve three tests: a file link and an https link in the first line, quote marks written
// with and without spaces, and 150 further lines so that the text is taller than the window and
// can be scrolled.
std::string longReply() {
    std::string t = "See file:///etc/passwd and https://www.example.org/ok for more.\nAnn wrote:\n> first level\n> > "
                    "second level\n>>> third level\n>> also second\n";
    for (int i = 0; i < 150; ++i) t += "Line " + std::to_string(i) + " of the answer.\n";
    return t;
}

// The whole store, built anew on each call. Tests name an article by its position here, not by the
// number in its file name: position 5 is VM000007.vmf and position 7 is VM000006.vmf. Inserting an
// entry anywhere but at the end shifts those numbers. Some literals are split after a hex escape
// because a following 'e' or '5' would be read as one more hex digit.
std::vector<Article> articles() {
    return {
        {"VM000001.vmf",
         std::string(hdr) + "Subject: Gr\xfc\xdf"
                            "e\nMessage-ID: <p1@example.com>\nMIME-Version: 1.0\n"
                            "Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: 8bit\n\n"
                            "Gr\xfc\xdf"
                            "e aus K\xf6ln, \xa3"
                            "5.\nSee http://www.example.com/page or write to ann@example.com.\n",
         typeNews},
        {"VM000002.vmf",
         std::string(hdr) + "Subject: qp\nMessage-ID: <p2@example.com>\nMIME-Version: 1.0\n"
                            "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: quoted-printable\n\n"
                            "Caf=C3=A9 cr=C3=A8me co=\nsts =E2=82=AC5.\n",
         typeNews},
        {"VM000003.vmf",
         std::string(hdr) + "Subject: alternative\nMessage-ID: <p3@example.com>\nMIME-Version: 1.0\n"
                            "Content-Type: multipart/alternative; boundary=\"b1\"\n\n"
                            "preamble\n--b1\nContent-Type: text/plain; charset=UTF-8\n\nPlain \xc3\xa9t\xc3\xa9 part.\n"
                            "--b1\nContent-Type: text/html; charset=UTF-8\n\n"
                            "<html><body><p>Rich <b>\xc3\xa9t\xc3\xa9</b> part.</p>"
                            "<img src=\"http://tracker.example.com/t.gif\"></body></html>\n--b1--\n",
         typeNews},
        {"VM000004.vmf",
         std::string(hdr) +
             "Subject: hello.bin (1/1)\nMessage-ID: <p4@example.com>\n\n"
             "Here is the file.\n\n" +
             uuData + "\nBye.\n",
         typeNews},
        {"VM000005.vmf", std::string(hdr) + "Subject: only header\nMessage-ID: <p5@example.com>\n\n", typeNewsHeader},
        // A file posted in two articles: the data of the first goes on in the second.
        {"VM000007.vmf",
         std::string(hdr) + "Subject: pic.bin (1/2)\nMessage-ID: <p7@example.com>\n\n"
                            "begin 644 pic.bin\nM04%!04%!04%!04%!04%!04%!04%!04%!04%!04%!04%!04%!04%!04%!04%!\n",
         typeNews},
        {"VM000008.vmf",
         std::string(hdr) + "Subject: pic.bin (2/2)\nMessage-ID: <p8@example.com>\n\n"
                            "*0D)\"0D)\"0D)\"0@``\n`\nend\n",
         typeNews},
        // UTF-8 text without any MIME header: read in the default set until the user says otherwise.
        {"VM000006.vmf",
         std::string(hdr) + "Subject: unlabelled\nMessage-ID: <p6@example.com>\n\nStra\xc3\x9f"
                            "e\n",
         typeNews},
        // Six yEnc files in one article, for View All.
        {"VM000009.vmf", std::string(hdr) + "Subject: six files\nMessage-ID: <p9@example.com>\n\n" + yencSix(),
         typeNews},
        // A yEnc posting of three articles whose second is here as a header only.
        {"VM000010.vmf",
         std::string(hdr) + "Subject: \"clip.bin\" yEnc (1/3)\nMessage-ID: <p10@example.com>\n\n" +
             "=ybegin part=1 total=3 line=128 size=9 name=clip.bin\n=ypart begin=1 end=3\n" + yencOf("abc") +
             "\n=yend size=3 part=1\n",
         typeNews},
        {"VM000011.vmf", std::string(hdr) + "Subject: \"clip.bin\" yEnc (2/3)\nMessage-ID: <p11@example.com>\n\n",
         typeNewsHeader},
        {"VM000012.vmf",
         std::string(hdr) + "Subject: \"clip.bin\" yEnc (3/3)\nMessage-ID: <p12@example.com>\n\n" +
             "=ybegin part=3 total=3 line=128 size=9 name=clip.bin\n=ypart begin=7 end=9\n" + yencOf("ghi") +
             "\n=yend size=3 part=3\n",
         typeNews},
        // A long reply with three quote levels, for paging and quote colours.
        {"VM000013.vmf", std::string(hdr) + "Subject: long reply\nMessage-ID: <p13@example.com>\n\n" + longReply(),
         typeNews},
    };
}

// Reads a file as raw bytes. A file that can't be opened gives an empty string, so a wait can poll
// for content before the file exists.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// Drives one main window through all the tests. Qt Test calls the private slots in the order they
// are declared, with initTestCase first and cleanupTestCase last, so state carries over from slot
// to slot: the stored character set of file(7), for one. Most slots name the article through
// show(); two take the callback away and select rows in the header list instead. A failed QVERIFY
// or QCOMPARE returns from its slot at once.
class MessageTest : public QObject {
    Q_OBJECT
    Home *home = nullptr;
    // Made by MainWindow::create and ended by MainWindow::destroy, not by delete. The message pane
    // below is found through it and goes with it.
    MainWindow *w = nullptr;
    MessagePane *view = nullptr;
    std::string folder;
    // Tree node of the test folder, -1 until it is created. It is obtained before the storage tree
    // is restarted and used again afterwards to select the folder.
    long long node = -1;

    // Full path of the article at position n of articles(), counted from 0. The position is not
    // checked.
    std::string file(int n) { return folder + "/" + articles()[size_t(n)].name; }

    // Tells the message view to show a file, as the header list does, and
    // waits until the text has arrived.
    bool show(const std::string &path) {
        // Must be set before the command is posted, since the pane asks currentOf for the path
        // while handling it.
        current = path;
        // Read before posting. Taken later, it could already count the new display and the wait
        // would never end. It also tells a fresh display from the old one when the same file is
        // shown twice, where the path alone proves nothing.
        uint64_t before = view->shownGeneration();
        w->post(Command::Redisplay);
        return waitFor([&] { return view->settled() && view->shownGeneration() > before && view->shownPath() == path; },
                       5000);
    }

private slots:
    // Runs once before the tests; if a check fails here, Qt Test skips them. The articles are
    // written straight to disk, the tree is restarted to find them, and the callbacks are in place
    // before the window is created.
    void initTestCase() {
        home = new Home;
        installAlerts();
        Thread::start();
        viewFoldPostings = false; // every part a row of its own: the message view is tested part by part
        QVERIFY(StorageTree::instance().start());
        // The -1 passed in stands for no parent folder; a -1 coming back means the folder could
        // not be made.
        node = StorageTree::instance().folderCreate("Tests", -1);
        QVERIFY(node != -1);
        StorageTree::Node n;
        QVERIFY(StorageTree::instance().nodeRead(&n, node));
        folder = n.path;
        for (const Article &a : articles()) {
            std::string path = folder + "/" + a.name;
            TextFile t;
            QCOMPARE(MessageFile::fileCreate(&t, path.c_str(), 0), DiskFile::OK);
            // The text goes in as a C string and would end at the first NUL, so binary content has
            // to be encoded in the fixtures.
            QCOMPARE(t.write(a.text.c_str()), DiskFile::OK);
            t.close();
            // Every article gets ISO-8859-1 as its stored character set, including the UTF-8 one
            // without MIME headers. The character-set tests start from that value.
            QVERIFY(MessageFile::attrCreate(path.c_str(), a.type, nullptr, Charset::ISO_8859_1, false, 3, false, -1));
        }
        // As left by an earlier run: the user folder is found by discovery.
        StorageTree::instance().stop();
        QVERIFY(StorageTree::instance().start());
        QVERIFY(ColorBank::instance().start());
        // From here on the pane takes its path from the test, and links and decoded files are
        // recorded in "opened" instead of starting programs. The gate lets a test hold decoders
        // back.
        MessagePane::currentProcSet(currentOf);
        MessageTextView::openerSet(openRecord);
        DecodeWindow::launcherSet(launchRecord);
        DecodeWindow::progressGateSet(decodeGateProc);
        w = MainWindow::create("Vellomark News");
        QVERIFY(w);
        w->host()->resize(900, 640);
        w->show();
        QApplication::setActiveWindow(w->host());
        Thread::state(true);
        view = dynamic_cast<MessagePane *>(w->view()->messagePane());
        QVERIFY(view);
        settle(100);
    }

    // The window goes first, while the threads, the storage tree and the colours it draws on still
    // run. The home is deleted last, when everything started after it has stopped.
    void cleanupTestCase() {
        MessagePane::currentProcSet(nullptr);
        MainWindow::destroy();
        Thread::state(false);
        Thread::stop();
        StorageTree::instance().stop();
        ColorBank::instance().stop();
        delete home;
    }

    void bodiesAreShownAsUtf8() {
        struct Row {
            int file;
            bool html;
            const char *text;
        } rows[] = {
            {0, false,
             "Gr\xc3\xbc\xc3\x9f"
             "e aus K\xc3\xb6ln, \xc2\xa3"
             "5."},
            {1, false,
             "Caf\xc3\xa9 cr\xc3\xa8me costs \xe2\x82\xac"
             "5."},
            {4, false, MessagePane::notDownloaded},
        };
        // Three ways into UTF-8. The Latin-1 byte 0xa3 becomes 0xc2 0xa3. In the quoted-printable
        // body "co=" at a line end is a soft break, so the two halves join to "costs". The
        // header-only article has no body and shows the notice instead.
        for (const Row &r : rows) {
            QVERIFY2(show(file(r.file)), articles()[size_t(r.file)].name);
            QString t = view->text();
            QVERIFY2(t.startsWith(QString::fromUtf8(r.text)), qPrintable(t));
            QCOMPARE(view->attachCount(), size_t(0));
        }
        // The header block shows the decoded subject.
        QVERIFY(show(file(0)));
        // The subject's bytes 0xfc and 0xdf stand raw in the header, with no encoded-word naming a
        // set, and still come out as proper characters.
        QCOMPARE(QString::fromStdString(view->headerPane()->value(0)), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                                                         "e"));
    }

    // Opens a header-only article in a server's group and follows it from placeholder to full
    // text. The peer on the local machine plays the news server and checks that the article is
    // asked for by its Message-ID.
    void aHeaderOnlyNewsMessageIsFetchedWhenOpened() {
        ScriptedPeer peer;
        peer.send("200 ready\r\n")
            .expect("GROUP alt.fetch")
            .send("211 1 1 1 alt.fetch\r\n")
            .expect("ARTICLE <fetched@example.com>")
            .send("220 1 <fetched@example.com> article\r\nFrom: Ann <ann@example.com>\r\nNewsgroups: alt.fetch\r\n"
                  "Subject: On click\r\nMessage-ID: <fetched@example.com>\r\n\r\nThe body came when asked.\r\n"
                  ".\r\n")
            .expect("QUIT", 20000)
            .send("205 bye\r\n");
        // Has to start before the server is set up, because the port put into the settings is
        // known from the running peer.
        QVERIFY(peer.start());
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "Peer", sizeof s.name);
        Text::copy(s.server.host, "127.0.0.1", sizeof s.server.host);
        s.server.port = peer.port();
        s.server.security = SECURITY_NONE;
        long long server = StorageTree::instance().serverCreate(&s);
        QVERIFY(server != -1);
        long long group = StorageTree::instance().groupCreate(server, "alt.fetch", DOWNLOAD_HEADERS);
        QVERIFY(group != -1);
        StorageTree::Node g;
        QVERIFY(StorageTree::instance().nodeRead(&g, group));
        // Lies in the group's own folder, not among the test articles; later tests wait until the
        // test folder holds exactly as many rows as articles() has entries.
        std::string path = std::string(g.path) + "/VM999999.vmf";
        {
            TextFile t;
            QCOMPARE(MessageFile::fileCreate(&t, path.c_str(), 0), DiskFile::OK);
            QCOMPARE(t.write("From: Ann <ann@example.com>\nNewsgroups: alt.fetch\nSubject: On click\n"
                             "Message-ID: <fetched@example.com>"),
                     DiskFile::OK);
            t.close();
            // The header-only type is what makes opening this message a reason to fetch. The fetch
            // later changes it to typeNews, which the test waits for.
            QVERIFY(MessageFile::attrCreate(path.c_str(), typeNewsHeader, nullptr, Charset::ISO_8859_1, false, 0, false,
                                            -1));
        }
        QVERIFY(Connections::instance().start());
        QVERIFY(TransferQueue::instance().start());
        storageFetchOnOpen = true;
        QVERIFY(show(path));
        // show() returns as soon as the placeholder stands; the transfer goes on in the
        // background.
        QCOMPARE(view->text(), QString(MessagePane::fetching));
        // The body arrives in the file; shown again (as the header list asks once
        // the row changes), it is the article.
        QVERIFY(waitFor([&] { return TransferQueue::instance().userCount() == 0; }, 10000));
        // An empty queue says the transfer is over; the changed type in the file's attributes says
        // the article has been stored as complete. Both are awaited before the message is shown
        // again.
        QVERIFY(waitFor(
            [&] {
                MessageFile::Data d;
                bool ok = MessageFile::fileData(&d, path.c_str()) && d.type == typeNews;
                if (ok) MessageFile::fileFree(&d);
                return ok;
            },
            10000));
        QVERIFY(show(path));
        QVERIFY2(view->text().contains("The body came when asked."), qPrintable(view->text()));
        TransferQueue::instance().stop();
        Connections::instance().stop();
        // Asked after both services have stopped, because the script ends with QUIT. The report
        // tells where the conversation left the script.
        QVERIFY2(peer.finish(), peer.report().c_str());

        // Off: the message says it has not been downloaded, and nothing is asked.
        storageFetchOnOpen = false;
        QVERIFY(show(file(4)));
        QVERIFY(view->text().startsWith(MessagePane::notDownloaded));
        storageFetchOnOpen = true;
    }

    void htmlPartOnALocalDocumentOrTheTextPart() {
        viewAllowHTML = true;
        QVERIFY(show(file(2)));
        std::string html = view->htmlShown();
        QVERIFY(!html.empty());
        const std::string temp = StoragePaths::pathTemp();
        // The HTML part is shown from a document written under the temporary folder. rfind with
        // position 0 checks that the path begins with that folder.
        QVERIFY2(html.rfind(temp, 0) == 0, html.c_str());
        QTextBrowser *b = view->htmlView();
        QVERIFY(b && b->isVisible());
        QVERIFY(b->toPlainText().contains(QString::fromUtf8("Rich \xc3\xa9t\xc3\xa9 part.")));
        QVERIFY(!view->textView()->isVisible());

        viewAllowHTML = false;
        // The same article again after the setting has changed. With HTML off, no document path is
        // left and the plain text part takes the view.
        QVERIFY(show(file(2)));
        QVERIFY(view->htmlShown().empty());
        QVERIFY(view->textView()->isVisible());
        QVERIFY(view->text().contains(QString::fromUtf8("Plain \xc3\xa9t\xc3\xa9 part.")));
        // Text before the first boundary of a multipart message belongs to no part, so it must not
        // appear.
        QVERIFY(!view->text().contains("preamble"));
        viewAllowHTML = true;
    }

    // The article holds one web address and one bare mail address. The second is found without a
    // scheme and gets "mailto:" put in front.
    void linksAreColouredAndOpened() {
        QVERIFY(show(file(0)));
        const auto &links = view->textView()->links();
        QCOMPARE(links.size(), size_t(2));
        QCOMPARE(links[0].type, LinkFinder::HTTP);
        QCOMPARE(QString::fromStdString(links[0].address), QString("http://www.example.com/page"));
        QCOMPARE(links[1].type, LinkFinder::MAILTO);
        QCOMPARE(QString::fromStdString(links[1].address), QString("mailto:ann@example.com"));
        // The colour of each kind, on the link's characters and not after them.
        for (const auto &l : links) {
            QTextCursor c(view->textView()->document());
            // A cursor's charFormat() describes the character before its position, so start + 1
            // reads the link's first character. The position end + 2 reads one beyond the link,
            // which must be plain black.
            c.setPosition(l.start + 1);
            RgbColor want =
                ColorBank::instance().get(l.type == LinkFinder::HTTP ? ColorBank::URL_HTTP : ColorBank::URL_EMAIL);
            QCOMPARE(c.charFormat().foreground().color(), QColor(want.red, want.green, want.blue));
            c.setPosition(l.end + 2);
            QCOMPARE(c.charFormat().foreground().color(), QColor(Qt::black));
        }
        // A click on the web link opens it.
        opened.clear();
        QTextCursor c(view->textView()->document());
        c.setPosition(links[0].start + 3);
        // cursorRect() gives viewport coordinates, so the click goes to the viewport and not to
        // the widget around it. Three characters in, the point is well inside the link.
        QPoint at = view->textView()->cursorRect(c).center();
        QTest::mouseClick(view->textView()->viewport(), Qt::LeftButton, {}, at);
        // Checked without waiting: the simulated click is delivered at once, and the opener is
        // called while it is handled.
        QCOMPARE(opened.size(), size_t(1));
        QCOMPARE(QString::fromStdString(opened[0]), QString("http://www.example.com/page"));
    }

    void readingMarksTheMessageRead() {
        bool read = true;
        QVERIFY(MessageFile::fileIsRead(file(1).c_str(), &read));
        QVERIFY(show(file(1)));
        // The mark is written in the background after the text is shown, so it has to be awaited.
        QVERIFY(waitFor([&] { return MessageFile::fileIsRead(file(1).c_str(), &read) && read; }, 8000));
        // A header-only article stays unread.
        QVERIFY(show(file(4)));
        // A mark would have been queued while the article was shown.
        QVERIFY(MaintenanceThread::instance().waitIdle(8000000));
        // "read" is still true from the wait above, so the check after this passes only if the
        // call has really written false.
        QVERIFY(MessageFile::fileIsRead(file(4).c_str(), &read));
        QVERIFY(!read);
    }

    void uuencodedAttachmentIsListedSavedAndOpened() {
        QVERIFY(show(file(3)));
        QVERIFY(view->text().startsWith("Here is the file."));
        QVERIFY(view->text().contains("Bye."));
        // The encoded lines are cut out of the shown text, while the text before and after them
        // stays.
        QVERIFY(!view->text().contains("begin 644"));
        QCOMPARE(view->attachCount(), size_t(1));
        QCOMPARE(QString::fromStdString(view->attachAt(0)->name), QString("hello.bin"));
        QCOMPARE(view->attachAt(0)->kind, attachUUEncode);

        // Saving to a chosen path: the name is made safe and stays in its folder.
        std::string out = home->dir + "/saved";
        mkdir(out.c_str(), 0700);
        Message save(MessagePane::attachMessage(MessagePane::ATTACH_SAVE, 0));
        // The leading dot and the tab are dropped from the name, the space and '?' are kept: ".my
        // fi<tab>le?.bin" is saved as "my file?.bin".
        save.addString("path", out + "/.my fi\tle?.bin");
        w->postMessage(save);
        QVERIFY(waitFor([&] { return exists(out + "/my file?.bin"); }, 5000));
        // A separate wait, because the file can exist before its content has been written in full.
        QVERIFY(waitFor([&] { return slurp(out + "/my file?.bin") == uuPlain; }, 3000));

        // Viewing decodes into the temporary folder and hands the file over.
        opened.clear();
        w->postMessage(MessagePane::attachMessage(MessagePane::ATTACH_VIEW, 0));
        QVERIFY(waitFor([&] { return !opened.empty(); }, 5000));
        QVERIFY2(opened[0].rfind("file://", 0) == 0, opened[0].c_str());
        QCOMPARE(slurp(opened[0].substr(7)), uuPlain);
    }

    // The two refusals have different texts: one for a message with no attachments, one for
    // attachments hidden because the raw message is shown with its headers.
    void attachmentCommandsAreRefusedWithTheirAlerts() {
        QVERIFY(show(file(1)));
        alerts().texts.clear();
        w->post(Command::AttachViewAll);
        QVERIFY(waitFor([] { return alerts().seen("doesn't contain any attachments"); }));

        viewMsgHeaders = true;
        QVERIFY(show(file(3)));
        QVERIFY(view->text().contains("Message-ID: <p4@example.com>"));
        // The same article lists one attachment in normal view. With headers shown the pane
        // displays the raw file and takes no attachments from it.
        QCOMPARE(view->attachCount(), size_t(0));
        alerts().texts.clear();
        w->postMessage(MessagePane::attachMessage(MessagePane::ATTACH_VIEW, 0));
        QVERIFY(waitFor([] { return alerts().seen("while displaying message headers"); }));
        viewMsgHeaders = false;

        // The raw file of a header-only article when headers are shown.
        viewMsgHeaders = true;
        QVERIFY(show(file(4)));
        // With headers on, the file itself is shown and not the "not downloaded" notice.
        QVERIFY(view->text().contains("Subject: only header"));
        viewMsgHeaders = false;
    }

    void characterSetOverrideRewritesTheAttributeAndRedraws() {
        const QString right = QString::fromUtf8("Stra\xc3\x9f"
                                                "e");
        QVERIFY(show(file(7)));
        // Read as ISO-8859-1, the two bytes 0xc3 0x9f come out as two characters, so the text
        // can't yet match. This proves the starting state before the override.
        QVERIFY(!view->text().startsWith(right));
        // Cancelling changes nothing.
        w->post(Command::CharacterSet);
        Dialog *d = nullptr;
        // The dialog opens some time after the command is posted, so the lambda keeps looking by
        // title and leaves the pointer in d once it is found.
        QVERIFY(waitFor([&] { return (d = openDialog("Message Character Set")) != nullptr; }));
        auto *box = qobject_cast<QComboBox *>(d->editor(0));
        QVERIFY(box);
        // Another set is picked before cancelling; without that, a Cancel that stored the choice
        // would go unnoticed.
        box->setCurrentText("UTF-8");
        d->cancel();
        QVERIFY(waitFor([&] { return !w->dialogOpen(); }));
        settle(100);
        MessageFile::Data data{};
        QVERIFY(MessageFile::fileData(&data, file(7).c_str()));
        QCOMPARE(data.charset, Charset::ISO_8859_1);
        // Data filled by fileData is released with fileFree before the structure is filled again
        // below.
        MessageFile::fileFree(&data);
        // OK stores the set in the message's attributes and shows the text in it.
        w->post(Command::CharacterSet);
        QVERIFY(waitFor([&] { return (d = openDialog("Message Character Set")) != nullptr; }));
        // The second dialog is a new one, so its editor must be fetched again; the earlier pointer
        // belonged to the dialog that was cancelled.
        box = qobject_cast<QComboBox *>(d->editor(0));
        box->setCurrentText("UTF-8");
        QVERIFY(d->accept());
        QVERIFY(waitFor([&] { return view->idle() && view->text().startsWith(right); }, 5000));
        QVERIFY(MessageFile::fileData(&data, file(7).c_str()));
        QCOMPARE(data.charset, Charset::UTF8);
        MessageFile::fileFree(&data);
    }

    // The character-set menu offers the common sets under headings by script; a
    // heading cannot be chosen.
    void characterSetMenuIsGroupedByScript() {
        QVERIFY(show(file(7)));
        w->post(Command::CharacterSet);
        Dialog *d = nullptr;
        QVERIFY(waitFor([&] { return (d = openDialog("Message Character Set")) != nullptr; }));
        auto *box = qobject_cast<QComboBox *>(d->editor(0));
        QVERIFY(box);
        auto *model = qobject_cast<QStandardItemModel *>(box->model());
        QVERIFY(model);
        // Finds the row whose whole text matches, whatever the case, or -1. The enabled() helper
        // below needs a real row, which is why each heading is checked for presence first.
        auto rowOf = [&](const char *text) { return box->findText(QString::fromUtf8(text), Qt::MatchFixedString); };
        auto enabled = [&](int row) { return bool(model->item(row)->flags() & Qt::ItemIsEnabled); };
        const char *const headings[] = {"Unicode",  "Western European",     "Central European",      "Cyrillic",
                                        "Japanese", "Chinese (Simplified)", "Chinese (Traditional)", "Korean"};
        for (const char *h : headings) {
            QVERIFY2(rowOf(h) >= 0, h);
            QVERIFY2(!enabled(rowOf(h)), h);
        }
        const struct {
            const char *set, *heading;
        } under[] = {{"UTF-8", "Unicode"},
                     {"KOI8-R", "Cyrillic"},
                     {"KOI8-U", "Cyrillic"},
                     {"Shift_JIS", "Japanese"},
                     {"ISO-2022-JP", "Japanese"},
                     {"GBK", "Chinese (Simplified)"},
                     {"Big5", "Chinese (Traditional)"},
                     {"EUC-KR", "Korean"},
                     {"windows-1250", "Central European"}};
        for (const auto &u : under) {
            int row = rowOf(u.set);
            // A set that is missing gives -1 and fails here too, because its heading has already
            // been found at row 0 or later.
            QVERIFY2(row > rowOf(u.heading), u.set);
            QVERIFY2(enabled(row), u.set);
            // No other heading between the set and its own.
            for (const char *h : headings)
                if (rowOf(h) > rowOf(u.heading)) QVERIFY2(rowOf(h) > row, u.set);
        }
        // The current set is the one shown, never a heading.
        QCOMPARE(box->currentText(), QString("UTF-8"));
        box->setCurrentIndex(rowOf("Shift_JIS"));
        QVERIFY(d->accept());
        QVERIFY(waitFor([&] { return !w->dialogOpen(); }));
        settle(100);
        MessageFile::Data data{};
        QVERIFY(MessageFile::fileData(&data, file(7).c_str()));
        QCOMPARE(data.charset, Charset::SHIFT_JIS);
        MessageFile::fileFree(&data);
    }

    // The road of reading: a row selected in the header list is shown.
    void aRowSelectedInTheHeaderListIsShown() {
        // Without the callback the pane follows the header list's selection, which is the path
        // this test is about. It is set again at the end.
        MessagePane::currentProcSet(nullptr);
        auto *headers = dynamic_cast<HeaderListPane *>(w->view()->headersPane());
        QVERIFY(headers);
        QVERIFY(waitFor([&] {
            // Taken afresh on each try and released between tries, so the window can go on with
            // its work while the test waits.
            WindowLock lock(w);
            return w->view()->storagePane()->list()->selectNode(node);
        }));
        QVERIFY(waitFor(
            [&] {
                WindowLock lock(w);
                // Ready when each article has its row and loading is over. The count matches
                // because folding of postings was switched off at the start; folded, the parts of
                // one posting would share a row.
                return headers->list()->fullCount() == int32_t(articles().size()) && !headers->list()->loading();
            },
            10000));
        HeaderRow *row = nullptr;
        {
            WindowLock lock(w);
            for (int32_t i = 0; i < headers->list()->fullCount(); ++i) {
                HeaderRow *r = static_cast<HeaderListRow *>(headers->list()->fullItemAt(i))->item;
                // Rows are looked up by Message-ID, so the test does not depend on how the list is
                // sorted.
                if (std::string(r->data.msgid) == "<p2@example.com>") row = r;
            }
            QVERIFY(row);
            headers->list()->select(headers->list()->rowOf(row));
        }
        QVERIFY(waitFor([&] { return view->idle() && view->shownPath() == file(1); }, 5000));
        QVERIFY(waitFor([&] { return view->text().startsWith(QString::fromUtf8("Caf\xc3\xa9")); }, 2000));

        // The attachment of a two-part posting is decoded from both articles.
        {
            WindowLock lock(w);
            row = nullptr;
            for (int32_t i = 0; i < headers->list()->fullCount(); ++i) {
                HeaderRow *r = static_cast<HeaderListRow *>(headers->list()->fullItemAt(i))->item;
                if (std::string(r->data.msgid) == "<p7@example.com>") row = r;
            }
            QVERIFY(row);
            // Clears the row chosen before, so that the new one is the whole selection.
            headers->list()->deselectAll();
            headers->list()->select(headers->list()->rowOf(row));
        }
        QVERIFY(
            waitFor([&] { return view->idle() && view->shownPath() == file(5) && view->attachCount() == 1; }, 5000));
        QCOMPARE(QString::fromStdString(view->attachAt(0)->name), QString("pic.bin"));
        // The first article stops after its data line, so the listed attachment has no end yet;
        // the rest must come from the second article.
        QVERIFY(!view->attachAt(0)->end);
        std::string out = home->dir + "/saved";
        // The folder may be there from the earlier saving test. mkdir then just returns an error,
        // and the result is not looked at.
        mkdir(out.c_str(), 0700);
        Message save(MessagePane::attachMessage(MessagePane::ATTACH_SAVE, 0));
        save.addString("path", out + "/pic.bin");
        w->postMessage(save);
        // The line in the first article starts with 'M' (77 - 32 = 45 bytes, all 'A'), the one in
        // the second with '*' (42 - 32 = 10 bytes, all 'B'). The 55 bytes in this order show that
        // both parts were joined.
        QVERIFY(waitFor([&] { return slurp(out + "/pic.bin") == std::string(45, 'A') + std::string(10, 'B'); }, 5000));
        MessagePane::currentProcSet(currentOf);
    }

    void yencFilesListedAndViewAllQueuedFourAtATime() {
        QVERIFY(show(file(8)));
        QVERIFY(view->text().startsWith("Six small files."));
        QVERIFY(view->text().contains("That was all."));
        // The "=ybegin" and "=yend" control lines must be gone from the text along with the data.
        QVERIFY(!view->text().contains("=y"));
        QCOMPARE(view->attachCount(), size_t(6));
        for (size_t i = 0; i < 6; ++i) {
            QCOMPARE(view->attachAt(i)->kind, attachYEnc);
            QCOMPARE(QString::fromStdString(view->attachAt(i)->name), QString("f%1.bin").arg(i + 1));
        }
        opened.clear();
        // Closes the gate so that decoders stop at it and can be counted. It has to be closed
        // before the command is posted, or some could run through.
        decodeGate().set(0);
        w->post(Command::AttachViewAll);
        QVERIFY(waitFor([] { return decodeGate().waiting() == 4; }));
        // Gives a fifth decoder time to show up if the limit did not hold. Six files then stand as
        // four decoding and two waiting.
        settle(200);
        QCOMPARE(DecodeWindow::decoding(), 4);
        QCOMPARE(DecodeWindow::waiting(), 2);
        QVERIFY(opened.empty());
        decodeGate().release();
        QVERIFY(waitFor([] { return opened.size() == 6; }, 8000));
        // Decoders may finish in any order. Sorting the paths lines them up with f1.bin to f6.bin,
        // which works as long as the numbers have one digit.
        std::sort(opened.begin(), opened.end());
        for (int i = 1; i <= 6; ++i) {
            QVERIFY2(opened[size_t(i - 1)].rfind("file://", 0) == 0, opened[size_t(i - 1)].c_str());
            QCOMPARE(slurp(opened[size_t(i - 1)].substr(7)), sixContent(i));
        }
        QVERIFY(waitFor([] { return DecodeWindow::windows().empty(); }));
    }

    // Views a three-part file of which parts 1 and 3 are stored and part 2 is a header only. The
    // alert must name the gap, and no file, launch or decode window may be left behind.
    void aMissingPartIsNamedAndNothingWritten() {
        MessagePane::currentProcSet(nullptr);
        auto *headers = dynamic_cast<HeaderListPane *>(w->view()->headersPane());
        QVERIFY(headers);
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return w->view()->storagePane()->list()->selectNode(node);
        }));
        QVERIFY(waitFor(
            [&] {
                WindowLock lock(w);
                return headers->list()->fullCount() == int32_t(articles().size()) && !headers->list()->loading();
            },
            10000));
        {
            WindowLock lock(w);
            HeaderRow *row = nullptr;
            for (int32_t i = 0; i < headers->list()->fullCount(); ++i) {
                HeaderRow *r = static_cast<HeaderListRow *>(headers->list()->fullItemAt(i))->item;
                if (std::string(r->data.msgid) == "<p10@example.com>") row = r;
            }
            QVERIFY(row);
            headers->list()->deselectAll();
            headers->list()->select(headers->list()->rowOf(row));
        }
        QVERIFY(
            waitFor([&] { return view->idle() && view->shownPath() == file(9) && view->attachCount() == 1; }, 5000));
        QCOMPARE(view->attachAt(0)->kind, attachYEnc);
        QVERIFY(!view->attachAt(0)->end);
        const std::string temp = StoragePaths::pathTemp();
        std::string out = std::string(temp) + "/clip.bin";
        alerts().texts.clear();
        // The reply to the coming question is laid down before the command is posted, since the
        // alert may appear at any time after it.
        alerts().answers = {true};
        opened.clear();
        w->postMessage(MessagePane::attachMessage(MessagePane::ATTACH_VIEW, 0));
        QVERIFY(waitFor([] { return !alerts().texts.empty(); }));
        QVERIFY(alerts().seen("Couldn't find all messages for attachment 'clip.bin'"));
        QVERIFY2(alerts().seen("Missing: part 2."), alerts().texts[0].c_str());
        QVERIFY(alerts().seen("Only the headers of part 2 are here."));
        // Leaves time for a wrongly started decode to leave a trace before the three checks for
        // nothing.
        settle(200);
        QVERIFY(!exists(out));
        QVERIFY(opened.empty());
        QVERIFY(DecodeWindow::windows().empty());
        // Answered "Mark for Download": the header-only part is marked.
        QVERIFY(waitFor(
            [&] {
                MessageFile::Data d{};
                if (!MessageFile::fileData(&d, file(10).c_str())) return false;
                bool marked = d.type == typeNewsMarked;
                // Freed on both outcomes, because the wait may read the attributes many times
                // before the mark appears.
                MessageFile::fileFree(&d);
                return marked;
            },
            5000));
        MessagePane::currentProcSet(currentOf);
    }

    // First the level counter by itself, then the colours in a real message. Marks count from the
    // first column, with or without spaces between them: "> > two" and ">> two" are both level 2,
    // while "  > indented" and "a > b" are 0.
    void quoteLevelsHaveTheirColours() {
        struct {
            const char *line;
            int level;
        } rows[] = {{"plain", 0},     {"> one", 1},        {">two", 1},  {"> > two", 2},      {">> two", 2},
                    {">>> three", 3}, {"  > indented", 0}, {"a > b", 0}, {"> > > > four", 4}, {">", 1}};
        for (auto &r : rows) QCOMPARE(MessageTextView::quoteLevel(r.line), r.level);

        QVERIFY(show(file(12)));
        QTextDocument *d = view->textView()->document();
        auto colourOf = [&](const char *text) {
            QTextCursor c = d->find(QString(text));
            // Text that isn't found gives an invalid colour, which equals none of the expected
            // ones, so a missing line fails the comparison.
            return c.isNull() ? QColor() : c.charFormat().foreground().color();
        };
        auto bank = [](unsigned place) {
            RgbColor c = ColorBank::instance().get(place);
            return QColor(c.red, c.green, c.blue);
        };
        QCOMPARE(colourOf("first level"), bank(ColorBank::QUOTE_1));
        QCOMPARE(colourOf("second level"), bank(ColorBank::QUOTE_2));
        QCOMPARE(colourOf("also second"), bank(ColorBank::QUOTE_2));
        QCOMPARE(colourOf("third level"), bank(ColorBank::QUOTE_3));
        QCOMPARE(colourOf("of the answer"), QColor(Qt::black));
        QCOMPARE(colourOf("Ann wrote"), QColor(Qt::black));
        QVERIFY(view->widget()->grab().save(VM_BUILD_DIR "/message_quotes.png"));
    }

    void spacePagesDownAndAtTheEndMovesOn() {
        QVERIFY(show(file(12)));
        QTextBrowser *t = view->textView();
        QScrollBar *bar = t->verticalScrollBar();
        t->setFocus();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
        QTest::keyClick(t, Qt::Key_Space);
        int after = bar->value();
        QVERIFY(after > 0);
        // A page down may move by less than a full page but not by more, or lines would be skipped
        // unread.
        QVERIFY(after <= bar->pageStep());
        QTest::keyClick(t, Qt::Key_Space, Qt::ShiftModifier);
        QCOMPARE(bar->value(), 0);
        // Stops as soon as the bottom is reached, so no key press in the loop falls at the end,
        // where Space has another meaning. The limit of 100 ends the loop if paging gets stuck.
        for (int i = 0; i < 100 && bar->value() < bar->maximum(); ++i) QTest::keyClick(t, Qt::Key_Space);
        QCOMPARE(bar->value(), bar->maximum());
        // Makes sure the command was not already there, so that its appearance below can be put
        // down to the next key press.
        QVERIFY(HeaderListPane::current()->lastCommand() != Command::NextUnread);
        // At the end: the header list is told to go to the next unread message.
        QTest::keyClick(t, Qt::Key_Space);
        QVERIFY(waitFor([] { return HeaderListPane::current()->lastCommand() == Command::NextUnread; }));
        // The header list's Space pages the message the same way (shown afresh:
        // the move above may have had it read again).
        settle(200);
        QVERIFY(show(file(12)));
        bar = t->verticalScrollBar();
        QCOMPARE(bar->value(), 0);
        // Goes through the window's message queue, unlike the key presses above, so the movement
        // has to be awaited.
        w->post(Command::PageDown);
        QVERIFY(waitFor([&] { return bar->value() > 0; }));
    }

    void linksOfOtherSchemesAskBeforeOpening() {
        struct {
            const char *address;
            bool safe;
        } rows[] = {{"http://a.example/", true},   {"HTTPS://a.example/", true},   {"ftp://f.example/x", true},
                    {"news:comp.lang.c", true},    {"nntp://n.example/g", true},   {"mailto:a@example.com", true},
                    {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"telnet://h.example", false},
                    {"rtsp://v.example/s", false}, {"smb://share/x", false},       {"no scheme", false}};
        // The scheme decides, in upper or lower case: "HTTPS:" passes like "https:". Text with no
        // scheme at all counts as one to ask about.
        for (auto &r : rows) QCOMPARE(MessageTextView::linkSafe(r.address), r.safe);

        QVERIFY(show(file(12)));
        const auto &links = view->textView()->links();
        // Clicks the first link of the given kind and returns false if there is none, so a link
        // that was not recognised fails the test rather than passing silently.
        auto clickOn = [&](LinkFinder::Type type) {
            for (const auto &l : links) {
                if (l.type != type) continue;
                QTextCursor c(view->textView()->document());
                c.setPosition(l.start + 3);
                QTest::mouseClick(view->textView()->viewport(), Qt::LeftButton, {},
                                  view->textView()->cursorRect(c).center());
                return true;
            }
            return false;
        };
        // Cancel: nothing is opened; Open: it is.
        opened.clear();
        alerts().texts.clear();
        // The answer must be set before the click, because the question is asked and answered
        // while the click is being handled; the checks after it do not wait.
        alerts().answers = {false};
        QVERIFY(clickOn(LinkFinder::FILE));
        QVERIFY(alerts().seen("may open a file or start a program"));
        QVERIFY(opened.empty());
        alerts().answers = {true};
        QVERIFY(clickOn(LinkFinder::FILE));
        QCOMPARE(opened.size(), size_t(1));
        QCOMPARE(QString::fromStdString(opened[0]), QString("file:///etc/passwd"));
        // A web link opens without a question.
        alerts().texts.clear();
        QVERIFY(clickOn(LinkFinder::HTTPS));
        // One from the file link opened above and one from this click. The empty alert list shows
        // that no question came between.
        QCOMPARE(opened.size(), size_t(2));
        QVERIFY(alerts().texts.empty());
        // Dragged out, a link is a URI list, its text, and a desktop link entry.
        std::unique_ptr<QMimeData> d(MessageTextView::linkData("https://www.example.org/ok"));
        QCOMPARE(d->urls().size(), 1);
        QCOMPARE(d->urls()[0].toString(), QString("https://www.example.org/ok"));
        QCOMPARE(d->text(), QString("https://www.example.org/ok"));
        QVERIFY(d->data("application/x-desktop").contains("URL=https://www.example.org/ok\n"));
    }

    void screenshot() {
        // Set again in case an earlier slot ended at a failed check before it had put the callback
        // back; show() depends on it.
        MessagePane::currentProcSet(currentOf);
        QVERIFY(show(file(3)));
        settle(100);
        QVERIFY(view->widget()->grab().save(VM_BUILD_DIR "/message_pane.png"));
        QVERIFY(show(file(0)));
        settle(100);
        QVERIFY(w->host()->grab().save(VM_BUILD_DIR "/message_window.png"));
    }
};

// Supplies main() with the application object and runs the slots. The .moc file is included below
// because a Q_OBJECT class declared in a .cpp file needs its generated code in the same unit.
QTEST_MAIN(MessageTest)
#include "message_pane_test.moc"
