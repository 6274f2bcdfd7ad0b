// Subjects in Japanese, Chinese, Korean and Russian, each as its own kind of
// client sends it (encoded words in Shift_JIS and an alias of EUC-KR, eight-bit
// GB2312 and KOI8-R), shown in the header list of the real main window: the rows
// hold the decoded text, the list's font has a glyph for every character shown,
// and a screenshot is kept.
#include <QFontMetrics>
#include <QImage>
#include <QTest>

#include "base/thread.h"
#include "files/text_file.h"
#include "storage/killfile.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/header_list_pane.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/storage_pane.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

// header must end in a newline, because download() appends more header lines straight after it.
// subject and author are UTF-8, the form the rows are compared in.
struct Article {
    const char *header;  // the raw header lines, in the sender's bytes
    const char *subject; // as shown
    const char *author;
};

// Where From has a display name the row shows that, otherwise the bare address. The index of an
// entry becomes the second digit of its hour in download(), so the table can hold ten entries at
// most: index 3 gives 13:00:00, index 10 would give 110:00:00.
const Article articles[] = {
    {"From: =?ISO-2022-JP?B?GyRCOzNFRDJWO1IbKEI=?= <taro@example.jp>\n"
     "Subject: =?Shift_JIS?B?k/qWe4zqgsyDZYNMg1iDZw==?=\n"
     "Content-Type: text/plain; charset=ISO-2022-JP\n",
     "日本語のテキスト", "山田花子"},
    {"From: wang@example.cn\n"
     "Subject: \xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4\n"
     "Content-Type: text/plain; charset=gb2312\n",
     "中文测试", "wang@example.cn"},
    {"From: kim@example.kr\n"
     "Subject: =?ks_c_5601-1987?B?x9Gxub7u?=\n"
     "Content-Type: text/plain; charset=ks_c_5601-1987\n",
     "한국어", "kim@example.kr"},
    {"From: ivan@example.ru\n"
     "Subject: \xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2\n"
     "Content-Type: text/plain; charset=koi8-r\n",
     "Привет, мир", "ivan@example.ru"},
};

// Stores one article under the node: the text goes to the temporary message file, gets its
// attributes there and is then moved into the group. False comes back from the first step that
// fails.
bool download(long long node, const Article &a, int i) {
    TextFile t;
    if (!StorageTree::instance().messageCreate(&t)) return false;
    // The index keeps the Message-IDs distinct, and the empty line after Date ends the header.
    std::string text = std::string(a.header) + "Newsgroups: test.cjk\nMessage-ID: <cjk" + std::to_string(i) +
                       "@example.com>\nDate: Tue, 05 Mar 2024 1" + std::to_string(i) + ":00:00 +0000\n\nText.\n";
    t.write(text.c_str());
    t.close();
    // attrCreate takes a path and not the open file, so the text is written and closed before
    // this.
    const std::string temp = StoragePaths::pathMessageTemp();
    // The same Latin-1 is passed for each article, so the expected Japanese, Chinese, Korean and
    // Russian cannot come from this argument.
    if (!MessageFile::attrCreate(temp.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 1, false, -1))
        return false;
    return StorageTree::instance().messageMove(node, false);
}

// UTF-32 gives one element per character, also beyond U+FFFF where UTF-16 needs two, and
// inFontUcs4 takes exactly such a value.
std::u32string codePoints(const char *utf8) { return QString::fromUtf8(utf8).toStdU32String(); }

} // namespace

class CjkSubjectsTest : public QObject {
    Q_OBJECT

    Home *home = nullptr;
    MainWindow *w = nullptr;
    long long group = -1;

    // Looks the pane up anew on each call. Callers hold the WindowLock while they use the result.
    HeaderList *list() { return HeaderListPane::current()->list(); }

private slots:
    void initTestCase() {
        home = new Home;
        installAlerts();
        Thread::start();
        QVERIFY(StorageTree::instance().start());
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "news.example.com", sizeof s.name);
        long long server = StorageTree::instance().serverCreate(&s);
        QVERIFY(server != -1);
        QVERIFY((group = StorageTree::instance().groupCreate(server, "test.cjk", DOWNLOAD_BODIES)) != -1);
        // The articles are in the group before the main window is created.
        for (size_t i = 0; i < std::size(articles); ++i) QVERIFY(download(group, articles[i], int(i)));
        QVERIFY(ColorBank::instance().start());
        QVERIFY(Killfile::start());
        w = MainWindow::create("Vellomark News");
        QVERIFY(w);
        w->host()->resize(900, 500);
        w->show();
        QApplication::setActiveWindow(w->host());
        Thread::state(true);
        // Discovery ends some time after Thread::state(true), so it is polled, for up to ten
        // seconds.
        QVERIFY(waitFor([] { return StorageTree::instance().discovered(); }, 10000));
        QVERIFY(HeaderListPane::current());
        viewRead = true;
    }

    // The window goes first, while the storage and colours it shows still exist; home goes last,
    // after the storage has stopped.
    void cleanupTestCase() {
        MainWindow::destroy();
        Killfile::Stop();
        Thread::state(false);
        Thread::stop();
        StorageTree::instance().stop();
        ColorBank::instance().stop();
        delete home;
    }

    void subjectsShowRealGlyphs() {
        // Tried again until the storage pane has a row for the group that can be selected.
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return w->view()->storagePane()->list()->selectNode(group);
        }));
        QVERIFY(waitFor(
            [&] {
                WindowLock lock(w);
                // The count alone could be right while the list is still loading, so both are
                // required.
                return size_t(list()->fullCount()) == std::size(articles) && !list()->loading();
            },
            10000));
        settle(300);
        std::vector<std::string> subjects, authors;
        QFont font;
        {
            // Strings and font are copied under the lock, and the slower checks then run without
            // holding it.
            WindowLock lock(w);
            for (int32_t i = 0; i < list()->fullCount(); ++i) {
                HeaderRow *r = static_cast<HeaderListRow *>(list()->fullItemAt(i))->item;
                subjects.emplace_back(r->data.subject ? r->data.subject : "");
                authors.emplace_back(r->data.author ? r->data.author : "");
            }
            font = list()->getFont().qfont();
        }
        QFontMetrics metrics(font);
        for (const Article &a : articles) {
            // Looked up by subject, so the test does not depend on the list's sort order.
            auto at = std::find(subjects.begin(), subjects.end(), std::string(a.subject));
            QVERIFY2(at != subjects.end(), a.subject);
            // Both vectors were filled in the same pass, so one index fits both.
            QCOMPARE(authors[size_t(at - subjects.begin())], std::string(a.author));
            for (const char *shown : {a.subject, a.author})
                for (char32_t c : codePoints(shown))
                    QVERIFY2(metrics.inFontUcs4(uint(c)), (std::string(shown) + ": no glyph for U+" +
                                                           QString::number(uint(c), 16).toUpper().toStdString())
                                                              .c_str());
        }
        // A failed check returns from the slot, so the picture is saved only when the texts and
        // glyphs were right.
        QImage shot = w->host()->grab().toImage();
        QVERIFY(!shot.isNull());
        QVERIFY(shot.save(QString(VM_BUILD_DIR) + "/cjk-subjects.png"));
    }
};

QTEST_MAIN(CjkSubjectsTest)
#include "cjk_subjects_test.moc"
