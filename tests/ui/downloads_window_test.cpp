// The Downloads view over a fetcher from memory that a gate can hold: a job
// held half-way shows its progress per file and per job (screenshot), pauses,
// outlives a restart of the queue as a paused job, resumes fetching only the
// segments it lacked, and ends with the files identical; Remove takes its row.
#include <QImage>
#include <QMainWindow>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "message/nzb_file.h"
#include "message/yenc_decoder.h"
#include "message/yenc_encoder.h"
#include "ui/downloads_window.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

// Sets the segment counts the tests expect: 40 * 4000 bytes make 40 segments, and 20 * 4000 + 123
// bytes make 21, 61 in all.
constexpr size_t partBytes = 4000;

// Bodies by Message-ID; at most `allow` answers in all until the gate opens further.
struct Server {
    // posted() fills this without taking the mutex, so post a file before adding the job that asks
    // for it.
    std::map<std::string, std::string> bodies;
    std::mutex m;
    std::condition_variable cv;
    // Both are running totals over the whole program: served is never set back, so open() has to
    // be given a total and not a number of further answers.
    size_t allow = 0, served = 0;
    std::vector<std::string> asked; // every Message-ID answered, in order
};
Server server;

// Answers from the memory server in place of a news connection. The fetchers made by gateFetcher()
// share the one server, so its limit holds for them together.
class GateFetcher : public SegmentFetcher {
public:
    explicit GateFetcher(std::function<bool()> cancel) : cancel_(std::move(cancel)) {}
    // Answers the IDs in order through done(). True means that all were answered, unknown ones
    // included; false means that cancel was asked for or done() wanted no more.
    bool fetch(const std::vector<std::string> &msgids, const DONEFUNC &done) override {
        for (size_t i = 0; i < msgids.size(); ++i) {
            // A pace a rate and a time left can be read from.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Answer a;
            {
                // The lock ends with this block, so done() runs without it and a slow callback
                // does not hold up other fetchers or open().
                std::unique_lock<std::mutex> g(server.m);
                // The cancel test is asked while held, as a session asks it while it waits for bytes.
                while (server.served >= server.allow)
                    if (cancel_() || server.cv.wait_for(g, std::chrono::milliseconds(5)) == std::cv_status::timeout) {
                        if (cancel_()) return false;
                    }
                // Asked again after the wait, because the gate may open just as the job is
                // cancelled. A cancelled request must not be counted, or the later count of 61
                // answers would be wrong.
                if (cancel_()) return false;
                server.served++;
                server.asked.push_back(msgids[i]);
                auto it = server.bodies.find(msgids[i]);
                // An ID that was never posted is an ordinary answer, MISSING, and the loop goes on
                // to the next one.
                a.outcome = it == server.bodies.end() ? MISSING : BODY;
                if (it != server.bodies.end()) a.body = it->second;
            }
            if (!done(i, a)) return false;
        }
        return true;
    }

private:
    std::function<bool()> cancel_;
};

// A linear congruential generator, so the same seed gives the same bytes. It takes bits 23 to 30
// of the state because the low bits of such a generator repeat after short periods.
std::string random(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char &c : s) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 23);
    }
    return s;
}

// Posts `data` as NAME in parts into the server's memory; the NZB file of it.
NzbFile::File posted(const std::string &name, const std::string &data) {
    NzbFile::File f;
    f.subject = "\"" + name + "\" yEnc";
    f.poster = "Pat <pat@poster.test>";
    f.groups = {"alt.binaries.test"};
    // Rounds up, so a remainder gets a part of its own: (80123 + 3999) / 4000 is 21.
    uint32_t parts = uint32_t((data.size() + partBytes - 1) / partBytes);
    uint32_t crc = YencDecoder::crc32(0, data.data(), data.size());
    for (uint32_t p = 0; p < parts; ++p) {
        YencEncoder::Part yp;
        yp.name = name;
        yp.fileSize = data.size();
        yp.part = p + 1;
        yp.total = parts;
        // yEnc counts bytes from 1, so part 2 begins at 4001.
        yp.begin = uint64_t(p) * partBytes + 1;
        yp.fileCrc = crc;
        // Full parts hold 4000 bytes and the last what is left: 80123 - 20 * 4000 is 123.
        size_t len = std::min(partBytes, data.size() - p * partBytes);
        std::string id = name + "-" + std::to_string(p + 1) + "@poster.test";
        server.bodies[id] =
            YencEncoder::part(yp, reinterpret_cast<const unsigned char *>(data.data()) + p * partBytes, len);
        // The NZB gives encoded sizes, so about two percent is added for escapes and line ends:
        // 4000 becomes 4080.
        f.segments.push_back({p + 1, len + len / 50, id});
    }
    return f;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The factory handed to DownloadsWindow::start(); the fetcher it makes keeps the cancel test it is
// given.
std::unique_ptr<SegmentFetcher> gateFetcher(std::function<bool()> cancel) {
    return std::make_unique<GateFetcher>(std::move(cancel));
}

} // namespace

class DownloadsWindowTest : public QObject {
    Q_OBJECT

    Home *home = nullptr;

    // Reads one cell. File -1 is the job's own row; the columns used here are 0 name, 1 percent, 2
    // segments, 3 rate, 4 time left and 5 state. Without a window it gives an empty string, so
    // polls can run while the window is closed.
    static std::string text(int job, int file, int column) {
        DownloadsWindow *w = DownloadsWindow::current();
        return w ? w->rowText(job, file, column) : "";
    }
    // The limit changes under the mutex that the fetchers test it with, and the notify wakes those
    // waiting, so none misses the change.
    void open(size_t allow) {
        std::lock_guard<std::mutex> g(server.m);
        server.allow = allow;
        server.cv.notify_all();
    }

private slots:
    void initTestCase() {
        home = new Home;
        installAlerts();
        std::filesystem::create_directories(home->dir + "/save");
        Text::copy(storageSavePath, home->dir + "/save", sizeof storageSavePath);
    }
    void cleanupTestCase() {
        // The queue is stopped before the home it saves into is deleted.
        DownloadsWindow::stop();
        delete home;
    }

    void heldHalfWayPausedRestartedResumedRemoved() {
        const std::string a = random(40 * partBytes, 3), b = random(20 * partBytes + 123, 5);
        NzbFile nzb;
        nzb.files = {posted("holiday.mkv", a), posted("notes.txt", b)};
        std::string nzbPath = home->dir + "/holiday.nzb";
        std::ofstream(nzbPath, std::ios::binary) << NzbFile::write(nzb);

        open(30); // 30 of 61 segments, then the gate holds
        DownloadsWindow::start(gateFetcher);
        QVERIFY(DownloadsWindow::add({nzbPath}));
        QVERIFY(DownloadsWindow::current());
        // Waits for the held state itself: 30 of the first file's 40 segments are in, none of the
        // second's, and the job still counts as downloading. The cells read next cannot move until
        // the gate opens.
        QVERIFY(waitFor([] { return text(0, 0, 2) == "30 / 40" && text(0, -1, 5) == "Downloading"; }));
        QCOMPARE(text(0, -1, 0), std::string("holiday.nzb"));
        QCOMPARE(text(0, 0, 0), std::string("holiday.mkv"));
        QCOMPARE(text(0, 0, 1), std::string("75%"));
        QCOMPARE(text(0, 1, 1), std::string("0%"));
        QCOMPARE(text(0, -1, 1), std::string("49%")); // 30 of 61
        QCOMPARE(text(0, -1, 2), std::string("30 / 61"));
        QVERIFY(text(0, -1, 3).find("KB/s") != std::string::npos || text(0, -1, 3).find("MB/s") != std::string::npos);
        QVERIFY(text(0, -1, 4).find(':') != std::string::npos); // m:ss
        DownloadsWindow::current()->resizeTo(860, 300);
        settle(200);
        QImage shot = DownloadsWindow::current()->host()->grab().toImage();
        QVERIFY(shot.save(QString(VM_BUILD_DIR) + "/downloads.png"));

        DownloadsWindow::current()->selectJob(0);
        DownloadsWindow::current()->pauseSelected();
        QVERIFY(waitFor([] { return text(0, -1, 5) == "Paused"; }));
        // The unfinished file lies under its name with .vmpart added; the resumed job goes on from
        // there.
        QVERIFY(exists(home->dir + "/save/holiday.mkv.vmpart"));

        // A new start of the program: the job is read back, paused, and its journal kept.
        DownloadsWindow::current()->quit();
        // The window has to be gone before the queue is stopped and started, otherwise the next
        // checks could read the old window's rows.
        QVERIFY(waitFor([] { return DownloadsWindow::current() == nullptr; }));
        DownloadsWindow::stop();
        DownloadsWindow::start(gateFetcher);
        // No job is added this time, so nothing else brings the window up.
        DownloadsWindow::open();
        QVERIFY2(waitFor([] { return text(0, -1, 5) == "Paused"; }), text(0, -1, 5).c_str());
        // The gate still stands at 30, so this count can come only from what was saved, not from
        // fetching again.
        QCOMPARE(text(0, 0, 2), std::string("30 / 40"));
        // More than the 61 segments there are, so the gate holds nothing for the rest of this
        // test.
        open(1000);
        DownloadsWindow::current()->selectJob(0);
        DownloadsWindow::current()->resumeSelected();
        // rfind() with position 0 tests how the text begins; more words follow "Done", as the par2
        // check below shows.
        QVERIFY(waitFor([] { return text(0, -1, 5).rfind("Done", 0) == 0; }));
        QCOMPARE(text(0, -1, 1), std::string("100%"));
        QVERIFY(text(0, -1, 5).find("no par2 files") != std::string::npos);
        QVERIFY(slurp(home->dir + "/save/holiday.mkv") == a);
        QVERIFY(slurp(home->dir + "/save/notes.txt") == b);
        {
            std::lock_guard<std::mutex> g(server.m);
            // The list and the set of the same IDs both come to 61. A segment fetched twice,
            // before or after the restart, would make the list longer than the set.
            std::set<std::string> once(server.asked.begin(), server.asked.end());
            QCOMPARE(server.asked.size(), size_t(61)); // nothing fetched twice
            QCOMPARE(once.size(), size_t(61));
        }

        DownloadsWindow::current()->selectJob(0);
        DownloadsWindow::current()->removeSelected();
        QVERIFY(waitFor([] { return DownloadsWindow::current()->jobCount() == 0; }));
        QVERIFY(exists(home->dir + "/save/holiday.mkv")); // a finished file stays
        QVERIFY(DownloadsWindow::queue()->rows().empty());
    }

    void anNzbDroppedOnTheMainWindowBecomesAJob() {
        NzbFile nzb;
        nzb.files = {posted("dropped.bin", random(3 * partBytes, 9))};
        std::string nzbPath = home->dir + "/dropped.nzb", other = home->dir + "/readme.txt";
        std::ofstream(nzbPath, std::ios::binary) << NzbFile::write(nzb);
        std::ofstream(other) << "text";
        open(1000000);
        QMainWindow host;
        DownloadsWindow::acceptDropsOn(&host);
        // The events keep a pointer to this object and do not own it, so it has to outlive both of
        // them.
        QMimeData data;
        // The text file comes first, so a handler that looked only at the first URL would miss the
        // NZB.
        data.setUrls(
            {QUrl::fromLocalFile(QString::fromStdString(other)), QUrl::fromLocalFile(QString::fromStdString(nzbPath))});
        host.resize(200, 200);
        host.show();
        // Built and sent by hand, with no real drag. The enter event must be accepted, since a
        // widget that refuses it would get no drop from a real one.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&host, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&host, &drop);
        QVERIFY(waitFor([] { return text(0, -1, 0) == "dropped.nzb" && text(0, -1, 5).rfind("Done", 0) == 0; }));
        QCOMPARE(DownloadsWindow::current()->jobCount(), 1); // the text file is no job
        QVERIFY(exists(home->dir + "/save/dropped.bin"));
        DownloadsWindow::current()->selectJob(0);
        DownloadsWindow::current()->removeSelected();
        QVERIFY(waitFor([] { return DownloadsWindow::current()->jobCount() == 0; }));
    }

    void aFileThatIsNoNzbIsRefused() {
        std::string path = home->dir + "/bad.nzb";
        std::ofstream(path) << "<html>not one</html>";
        QVERIFY(!DownloadsWindow::add({path}));
        // A refusal shows in three places: add() returns false, the user is told, and the queue
        // stays empty.
        QVERIFY(alerts().seen("cannot be downloaded"));
        QVERIFY(DownloadsWindow::queue()->rows().empty());
    }
};

QTEST_MAIN(DownloadsWindowTest)
#include "downloads_window_test.moc"
