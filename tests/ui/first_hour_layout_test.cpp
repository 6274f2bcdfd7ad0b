// The main window a new user first sees, on the screen size named by
// VM_SCREEN ("1280x900", the default, or "800x600"): its frame, the share of
// the header list and the message view, the columns, the rows that show, and a
// screenshot for review (first-hour-<size>.png in the build folder).
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QPalette>
#include <QTest>

#include <algorithm>

#include <stdlib.h>

#include "base/thread.h"
#include "files/text_file.h"
#include "storage/header_sort.h"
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
// Set by main() from VM_SCREEN before the tests run. The least row count, the least Subject width
// and the screenshot names depend on them.
int screenW = 1280, screenH = 900;

// Stores article i in a folder as a download would: written to the temporary message file, given
// its attributes, then moved to the node. Number 59 is dated 08:59. Hours start at 8 and go up by
// one for each 60 articles, so i must stay below 960 for a valid time.
bool store(long long node, int i) {
    char date[64];
    snprintf(date, sizeof date, "Tue, 05 Mar 2024 %02d:%02d:00 +0000", 8 + i / 60, i % 60);
    std::string s = "From: Writer " + std::to_string(i % 7) + " <w" + std::to_string(i % 7) +
                    "@example.com>\nSubject: A subject line long enough to want the room, number " + std::to_string(i) +
                    "\nNewsgroups: comp.lang.c\nMessage-ID: <l" + std::to_string(i) + "@example.com>\nDate: " + date +
                    "\n\nThe body of the article, line one.\nLine two.\n";
    TextFile t;
    if (!StorageTree::instance().messageCreate(&t)) return false;
    t.write(s.c_str());
    // Closed before attrCreate(), which is given the same file by its path and would otherwise
    // miss text still in the buffer.
    t.close();
    const std::string temp = StoragePaths::pathMessageTemp();
    if (!MessageFile::attrCreate(temp.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 1, false, -1))
        return false;
    return StorageTree::instance().messageMove(node, false);
}
} // namespace

class FirstHourLayoutTest : public QObject {
    Q_OBJECT
    Home *home = nullptr;

private slots:
    void initTestCase() {
        home = new Home;
        installAlerts();
        Thread::start();
        QVERIFY(StorageTree::instance().start());
        ColorBank::instance().start();
        Thread::state(true);
    }

    void cleanupTestCase() {
        // The tests destroy their own window, but a failed check returns before that. It must go
        // before the threads, the storage and the colours it draws with are stopped.
        MainWindow::destroy();
        Thread::state(false);
        Thread::stop();
        StorageTree::instance().stop();
        ColorBank::instance().stop();
        delete home;
    }

    void aFirstStartFitsTheScreenAndSharesTheRightSide() {
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "Home", sizeof s.name);
        long long server = StorageTree::instance().serverCreate(&s);
        QVERIFY(server != -1);
        long long group = StorageTree::instance().groupCreate(server, "comp.lang.c", DOWNLOAD_HEADERS);
        QVERIFY(group != -1);
        // The 60 articles are used twice: the colour test below looks up this server and group
        // again and waits for the same count, so it needs this test to have run first.
        for (int i = 0; i < 60; ++i) QVERIFY(store(group, i));

        // Defaults: no saved frame.
        MainWindow *w = MainWindow::create("Vellomark News");
        w->show();
        QApplication::setActiveWindow(w->host());
        settle(100);
        Rect screen = w->screenFrame(), f = w->frame();
        // A Rect's right and bottom edges are inclusive, so width() is one less than the number of
        // pixels: a window 1100 wide gives 1099. The + 1 in the sums below is there for the same
        // reason.
        int fw = int(f.width() + 1), fh = int(f.height() + 1);
        qInfo("screen %dx%d, window %dx%d", int(screen.width() + 1), int(screen.height() + 1), fw, fh);
        QVERIFY2(fw <= screen.width() + 1 && fh <= screen.height() + 1, "within the screen");
        // A 1280x900 screen has room for the full 1100x750. On 800x600 the other branch asks for
        // at least 760x520.
        if (screen.width() + 1 >= 1100 && screen.height() + 1 >= 750) {
            QCOMPARE(fw, 1100);
            QCOMPARE(fh, 750);
        } else {
            QVERIFY2(fw >= int(screen.width() + 1) - 40 && fh >= int(screen.height() + 1) - 80, "nearly the screen");
        }
        QVERIFY2(f.left >= screen.left && f.top >= screen.top && f.right <= screen.right && f.bottom <= screen.bottom,
                 QString("%1,%2 to %3,%4").arg(f.left).arg(f.top).arg(f.right).arg(f.bottom).toUtf8());

        MainView *v = w->view();
        // The tree fills after the window is shown, so selecting the group is tried until it
        // works. The lock is taken anew for each try, which leaves the window free to go on
        // between them.
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return v->storagePane()->list()->selectNode(group);
        }));
        auto *hp = HeaderListPane::current();
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            // The count alone is not enough: the list must also have finished loading before rows
            // and columns are measured.
            return hp->list()->fullCount() == 60 && !hp->list()->loading();
        }));
        settle(200);
        // The header list and the message view share the right side about evenly.
        Rect h = v->rectHeaders(), m = v->rectMessage();
        // The two + 1 corrections add up to the 2 below the line. Equal heights give 0.5, and a
        // tenth either way is allowed.
        float share = (h.height() + 1) / (h.height() + m.height() + 2);
        qInfo("header list %dx%d, message view %dx%d", int(h.width() + 1), int(h.height() + 1), int(m.width() + 1),
              int(m.height() + 1));
        QVERIFY2(share > 0.4f && share < 0.6f, QByteArray::number(share));
        QVERIFY(m.height() + 1 >= 150);
        // Rows that show in the header list.
        float rowH = 0;
        {
            // The row belongs to the list, so it is looked up and measured under one lock.
            WindowLock lock(w);
            rowH = hp->list()->itemFrame(hp->list()->fullItemAt(0)).height() + 1;
        }
        int rows = int((h.height() + 1 - 20) / rowH);
        qInfo("rows shown %d (row height %d)", rows, int(rowH));
        QVERIFY2(rows >= (screenH >= 900 ? 14 : 8), QByteArray::number(rows));
        // The Subject column takes what the others leave; the columns end at the list's edge.
        HeaderColumns::ColumnInfo *subject = &HeaderColumns::columnInfo[0];
        float listW = hp->list()->bounds().width() + 1;
        float end = HeaderColumns::colWidth();
        qInfo("subject %d px, columns end at %d of %d", int(subject->width), int(end), int(listW));
        // The columns may end up to 24 pixels short of the list's width but never past it, which
        // would push the last one out of view.
        QVERIFY2(end <= listW && end >= listW - 24, QByteArray::number(end));
        QVERIFY(subject->width >= (screenW >= 1280 ? 400 : 200));
        // The Date column holds a whole date.
        HeaderColumns::ColumnInfo *date = &HeaderColumns::columnInfo[5];
        std::string dateText;
        {
            WindowLock lock(w);
            auto *row = static_cast<HeaderListRow *>(hp->list()->fullItemAt(0));
            dateText = row->item->dataDateTime();
        }
        float dateW = hp->list()->stringWidth(dateText.c_str());
        // The widest date this format makes, in the bold of an unread row.
        float widest = Font::bold(11).stringWidth("Dec 28 2024 12:58PM");
        qInfo("widest date %d px", int(widest));
        QVERIFY2(float(date->width) - 6 >= widest, QByteArray::number(widest));
        qInfo("date column %d px for '%s' (%d px)", int(date->width), dateText.c_str(), int(dateW));
        QVERIFY2(float(date->width) - 8 >= dateW, dateText.c_str());

        // Made as small as it goes, every pane keeps its room.
        w->resizeTo(100, 100);
        settle(100);
        h = v->rectHeaders();
        m = v->rectMessage();
        Rect st = v->rectStorage();
        qInfo("smallest: window %dx%d, header list %d high, message view %d high, storage %d wide",
              int(w->frame().width() + 1), int(w->frame().height() + 1), int(h.height() + 1), int(m.height() + 1),
              int(st.width() + 1));
        QVERIFY(h.height() + 1 >= MainView::minHeaders - 4);
        QVERIFY(m.height() + 1 >= MainView::minMessage - 4);
        QVERIFY(st.width() + 1 >= MainView::minStorage - 4);
        QVERIFY(m.width() + 1 >= MainView::minRight - 8);
        // Back to the first size, so the screenshot shows the window as a new user gets it.
        w->resizeTo(fw, fh);
        settle(100);

        QImage shot = w->host()->grab().toImage();
        QString name = QString("%1/first-hour-%2x%3.png").arg(VM_BUILD_DIR).arg(screenW).arg(screenH);
        QVERIFY(shot.save(name));
        // The status line is the window's last row of pixels: nothing is cut off below it.
        Rect status = v->rectStatus();
        QPoint bottom = v->widget()->mapTo(w->host(), QPoint(0, int(status.bottom)));
        // status.bottom is the last row inside the status line, and rows count from 0, so it must
        // equal the height less one once mapped to the host's coordinates.
        QCOMPARE(bottom.y(), w->host()->height() - 1);
        QCOMPARE(int(status.height() + 1), int(MainView::statusHeight));
        MainWindow::destroy();
    }

    void colorsFollowTheDesktopPaletteLightOrDark() {
        // A dark desktop.
        QPalette before = QApplication::palette();
        QPalette dark;
        // Window and Base get different greys, so the checks below can tell which palette role the
        // bank took for which colour.
        dark.setColor(QPalette::Window, QColor(45, 45, 48));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::Text, QColor(225, 225, 225));
        dark.setColor(QPalette::Button, QColor(55, 55, 58));
        dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        dark.setColor(QPalette::Highlight, QColor(38, 110, 190));
        dark.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
        QApplication::setPalette(dark);
        // The bank was started long before this palette was set. It answers with the new colours
        // at once, so they are worked out when asked for and not kept from the start.
        colorDesktop = true;
        ColorBank &bank = ColorBank::instance();
        auto same = [](RgbColor c, QColor q) { return c.red == q.red() && c.green == q.green() && c.blue == q.blue(); };
        QVERIFY(same(bank.get(ColorBank::HEADERS_BACKGROUND), QColor(30, 30, 30)));
        QVERIFY(same(bank.get(ColorBank::WINDOW_BACKGROUND), QColor(45, 45, 48)));
        QVERIFY(same(bank.text(ColorBank::HEADERS_BACKGROUND), QColor(225, 225, 225)));
        // A highlight between the selection colour and the background: the text stays readable.
        RgbColor hl = bank.get(ColorBank::HEADERS_HIGHLIGHT);
        // Blue is 30 in Base and 190 in Highlight, so a mix of the two lies strictly between. A
        // lightness below 128 keeps it dark under the light text.
        QVERIFY(hl.blue > 30 && hl.blue < 190 && QColor(hl.red, hl.green, hl.blue).lightness() < 128);
        // Links are lightened on the dark background.
        QVERIFY(QColor(bank.get(ColorBank::URL_HTTP).red, bank.get(ColorBank::URL_HTTP).green,
                       bank.get(ColorBank::URL_HTTP).blue)
                    .lightness() > 128);

        MainWindow *w = MainWindow::create("Vellomark News");
        w->show();
        QApplication::setActiveWindow(w->host());
        MainView *v = w->view();
        long long group = -1;
        StorageTree::Node s;
        // Finds what the first test stored: s receives the first server, then that server's first
        // group.
        QVERIFY(StorageTree::instance().serverNext(&s, 0));
        QVERIFY(StorageTree::instance().groupNext(s.inode, &s, 0));
        group = s.inode;
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return v->storagePane()->list()->selectNode(group);
        }));
        auto *hp = HeaderListPane::current();
        QVERIFY(waitFor([&] {
            WindowLock lock(w);
            return hp->list()->fullCount() == 60 && !hp->list()->loading();
        }));
        {
            WindowLock lock(w);
            // A selected row puts the highlight colour in the screenshot as well.
            hp->list()->select(hp->list()->fullItemAt(3));
        }
        settle(300);
        QImage shot = w->host()->grab().toImage();
        // The header list is drawn dark, not in the bank's cream.
        // The median of a strip of the bottom row: its background, whatever glyph a single pixel hits.
        std::vector<int> strip;
        for (int dx = 0; dx < 60; ++dx)
            strip.push_back(shot.pixelColor(v->rectHeaders().left + 300 + dx, v->rectHeaders().bottom - 5).lightness());
        std::sort(strip.begin(), strip.end());
        // Of 60 sorted values this is number 30. Glyph strokes cover less than half of the strip,
        // so the middle value is the background. The dark Base has a lightness of 30, the cream
        // one 239, and 80 tells them apart.
        int inList = strip[strip.size() / 2];
        QVERIFY2(inList < 80, QByteArray::number(inList));
        QVERIFY(shot.save(QString("%1/first-hour-dark-%2x%3.png").arg(VM_BUILD_DIR).arg(screenW).arg(screenH)));
        MainWindow::destroy();

        // The program's own colours, as a choice.
        colorDesktop = false;
        QVERIFY(same(bank.get(ColorBank::HEADERS_BACKGROUND), QColor(254, 248, 224)));
        QVERIFY(same(bank.text(ColorBank::HEADERS_BACKGROUND), QColor(0, 0, 0)));
        colorDesktop = true;
        // The palette belongs to the whole application, so the saved one is put back.
        QApplication::setPalette(before);
    }
};

// Written out in place of QTEST_MAIN because the screen has to be described in a file and named in
// the environment before QApplication is made.
int main(int argc, char **argv) {
    // The screen as the offscreen platform's configuration file gives it.
    const char *size = getenv("VM_SCREEN");
    // sscanf() may have stored a width before failing on the height, so both are set again: "800"
    // alone gives 1280x900, not 800x900. With the variable unset the defaults stand.
    if (size && sscanf(size, "%dx%d", &screenW, &screenH) != 2) screenW = 1280, screenH = 900;
    // The process ID in the name lets runs for different screen sizes go on side by side without
    // sharing the file.
    std::string config = std::string(P_tmpdir) + "/vm-screen-" + std::to_string(getpid()) + ".json";
    FILE *f = fopen(config.c_str(), "w");
    if (!f) return 1;
    fprintf(
        f,
        "{\"screens\": [{\"name\": \"s\", \"x\": 0, \"y\": 0, \"width\": %d, \"height\": %d, \"logicalDpi\": 96}]}\n",
        screenW, screenH);
    // Closing writes out the buffer, so the platform plugin finds the whole file when QApplication
    // starts.
    fclose(f);
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    QApplication app(argc, argv);
    FirstHourLayoutTest t;
    // The result is kept so that the configuration file can be removed before it becomes the exit
    // code.
    int r = QTest::qExec(&t, argc, argv);
    remove(config.c_str());
    return r;
}
#include "first_hour_layout_test.moc"
