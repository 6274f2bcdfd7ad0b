// The attachment decoding window: progress per job, Cancel removing the
// partial file, at most four jobs decoding at once, and the alert of each
// way a job can fail. Jobs are held at a progress report by a gate, so that
// what the windows show is looked at while they decode.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/thread.h"
#include "message/attachment_decoder.h"
#include "message/yenc_fixture.h"
#include "ui/decode_window.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

// One gate is shared by the tests: set() names the line count at which a job's progress report
// blocks, waiting() counts the jobs held there, and release() lets them run on.
DecodeGate &gate = decodeGate();

// Paths handed to the launch hook, in order. init() does not clear it, so a test that counts
// launches must clear it first.
std::vector<std::string> launched;
// Takes the place of the desktop's launcher. A path with "nolaunch" in it is recorded and then
// reported as not launched, which is how a test gets the launch failure alert.
bool launchRecord(const std::string &path) {
    launched.push_back(path);
    return path.find("nolaunch") == std::string::npos;
}

// A file that cannot be opened gives an empty string, so comparing the result with non-empty bytes
// also fails when the file is missing.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Repeatable bytes: the same n and seed give the same content. With seed 1, byte 0 is 1, byte 1 is
// 132 and byte 97 is 165. The i / 97 term keeps the pattern from repeating every 256 bytes, so a
// block written in the wrong place shows up in a comparison.
std::string data(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 97 + size_t(seed)) & 0xFF);
    return s;
}

// Finds a label by its place among the window's children, so the tests depend on the file line
// being made before the lines line. Too few labels give an empty string, which fails the
// comparison instead of reading past the list.
QString labelText(DecodeWindow *w, int i) {
    QList<QLabel *> labels = w->host()->findChildren<QLabel *>();
    return i < labels.size() ? labels[i]->text() : QString();
}

} // namespace

// The tests share one home, one output folder and the hooks set in initTestCase(). They take
// windows()[0] as their own job's window, so a test has to end with no job left over from it.
class DecodeWindowTest : public QObject {
    Q_OBJECT
    Home *home = nullptr;
    // Where jobs save. It is a folder below the one given to the posting fixture, so a listing of
    // it shows what decoding left and not the source messages.
    std::string dir;

    // A yEnc job for a whole posting. Tests that need another MIME type, a missing part or a line
    // count change the returned Data before they pass it to create().
    DecodeWindow::Data job(const yencfix::Posting &p, const std::string &name, bool launch = false) {
        DecodeWindow::Data d;
        d.files = p.files;
        d.destination = dir + "/" + name;
        d.mimeType = "application/octet-stream";
        d.kind = attachYEnc;
        d.launch = launch;
        return d;
    }
    // Asks for two things: no window listed and no job counted as decoding. It returns false when
    // ms runs out, so callers have to check the result.
    bool allClosed(int ms = 8000) {
        return waitFor([] { return DecodeWindow::windows().empty() && DecodeWindow::decoding() == 0; }, ms);
    }

private slots:
    void initTestCase() {
        home = new Home;
        dir = home->dir + "/out";
        std::filesystem::create_directories(dir);
        installAlerts();
        Thread::start();
        Thread::state(true);
        // Both hooks go in before the first create(), so that no job reports progress past the
        // gate or reaches the desktop's real launcher.
        DecodeWindow::progressGateSet(decodeGateProc);
        DecodeWindow::launcherSet(launchRecord);
    }

    void cleanupTestCase() {
        // A failed QVERIFY returns from its test at once and skips that test's release(). Opening
        // the gate here frees a job still held at it before shutdown() is called.
        gate.release();
        DecodeWindow::shutdown();
        // The hooks come off after shutdown(), when the jobs that used them have been told to end,
        // and before the threads are stopped.
        DecodeWindow::progressGateSet(nullptr);
        DecodeWindow::launcherSet(nullptr);
        Thread::state(false);
        Thread::stop();
        delete home;
    }

    // Runs before each test function. Only the alert texts are cleared; queued answers and the
    // launch record stay as the last test left them.
    void init() { alerts().texts.clear(); }

    void progressIsShownPerFile() {
        std::string bytes = data(600000, 1);
        yencfix::Posting p = yencfix::posting(home->dir, bytes, {.parts = 3}, "prog");
        DecodeWindow::Data d = job(p, "prog.bin");
        d.rowLines = 1600; // about one part's lines, as the header list gives them
        gate.set(2000);    // in the second part
        QVERIFY(DecodeWindow::create(d));
        // From here the worker is blocked inside its report, so the file number, line count and
        // bar cannot move while they are read.
        QVERIFY(waitFor([] { return gate.waiting() == 1; }));
        QCOMPARE(DecodeWindow::windows().size(), size_t(1));
        DecodeWindow *w = DecodeWindow::windows()[0];
        QCOMPARE(QString::fromStdString(w->title()), QString("Decoding prog.bin"));
        // Two pulse periods give the window time to show the held count before its labels are
        // read.
        settle(DecodeWindow::pulseMs * 2);
        QCOMPARE(QString::fromStdString(w->fileLine()), QString("File: 2 of 3"));
        QCOMPARE(QString::fromStdString(w->linesLine()), QString("Lines: 2000"));
        // The window's own strings were checked above; these are the texts of the QLabel children
        // that the user really sees.
        QCOMPARE(labelText(w, 0), QString("File: 2 of 3"));
        QCOMPARE(labelText(w, 1), QString("Lines: 2000"));
        // One file counted done, the second partly: between a third and two thirds.
        QVERIFY2(w->barValue() > 33 && w->barValue() < 67, std::to_string(w->barValue()).c_str());
        // While a job decodes, nothing stands under the final name. The file is looked for there
        // only after the gate opens and the job ends.
        QVERIFY(!exists(dir + "/prog.bin"));
        gate.release();
        QVERIFY(allClosed());
        QCOMPARE(slurp(dir + "/prog.bin"), bytes);
        QVERIFY(alerts().texts.empty());
    }

    void programsAndScriptsAskBeforeTheyAreOpened() {
        // Name, content and MIME type can each mark a program: SETUP.EXE does so by its name
        // alone, picture.png by its first bytes in spite of a harmless name and type. The ELF
        // bytes are written as two literals because a hex escape takes in all hex digits that
        // follow, and the E would join 7f. Contents are C strings, so a row cannot hold a zero
        // byte.
        struct {
            const char *name, *content, *mime;
            bool runs;
        } rows[] = {
            {"photo.jpg", "\xff\xd8\xff", "image/jpeg", false},
            {"notes.txt", "plain", "text/plain", false},
            {"data.bin", "\x01\x02", "application/octet-stream", false},
            {"setup.exe", "MZ..", "application/octet-stream", true},
            {"SETUP.EXE", "xx", "", true},
            {"run.sh", "echo", "text/plain", true},
            {"launcher.desktop", "[Desktop Entry]", "text/plain", true},
            {"tool",
             "\x7f"
             "ELF\x02",
             "application/octet-stream", true},
            {"script", "#!/bin/sh\n", "text/plain", true},
            {"picture.png", "MZ disguised", "image/png", true},
            {"lib.so", "xx", "application/x-sharedlib", true},
            {"archive.jar", "PK", "application/zip", true},
        };
        for (auto &r : rows) {
            std::string path = dir + "/" + r.name;
            // The stream is a temporary, closed at the end of the statement, so the content is on
            // file before runsAsProgram() looks at it.
            std::ofstream(path, std::ios::binary) << r.content;
            QVERIFY2(DecodeWindow::runsAsProgram(path, r.mime) == r.runs, r.name);
        }
        // A decoded program is opened only when the user says so.
        std::string bytes = "#!/bin/sh\necho hello\n" + data(2000, 3);
        yencfix::Posting p = yencfix::posting(home->dir, bytes, {.parts = 1}, "hello");
        // Saying no withholds the launch and nothing else: in both passes the question is asked
        // and the decoded file is kept. The launch record holds 0 paths after false and 1 after
        // true.
        for (bool answer : {false, true}) {
            launched.clear();
            alerts().texts.clear();
            // Set before create(), since the question comes up while the job finishes and the
            // answer must already be there.
            alerts().answers = {answer};
            QVERIFY(DecodeWindow::create(job(p, "hello.sh", true)));
            QVERIFY(allClosed());
            QVERIFY(alerts().seen("is a program or a script"));
            QCOMPARE(launched.size(), size_t(answer ? 1 : 0));
            QCOMPARE(slurp(dir + "/hello.sh"), bytes);
        }
    }

    void cancelRemovesThePartialFile() {
        yencfix::Posting p = yencfix::posting(home->dir, data(300000, 2), {.parts = 2}, "cancel");
        // Taken after the posting is written and before the job starts, so any extra entry at the
        // end was left by the cancelled job.
        std::vector<std::string> before = entries(dir);
        gate.set(400);
        QVERIFY(DecodeWindow::create(job(p, "cancel.bin", true)));
        QVERIFY(waitFor([] { return gate.waiting() == 1; }));
        DecodeWindow *w = DecodeWindow::windows()[0];
        QPushButton *button = w->host()->findChild<QPushButton *>();
        QVERIFY(button);
        QCOMPARE(button->text(), QString("Cancel"));
        QTest::mouseClick(button, Qt::LeftButton); // marks the job cancelled before it returns
        // The click has to come before the release. In the other order the job could run to its
        // end before it was cancelled, and the file would rightly be there.
        gate.release();
        QVERIFY(allClosed());
        QVERIFY(!exists(dir + "/cancel.bin"));
        QCOMPARE(entries(dir), before); // no temporary file left either
        QVERIFY(alerts().texts.empty());
        // Earlier tests may have left paths in the record, so it is searched for this job's path
        // and not tested for being empty. The job was made with launch set, so a launch after
        // Cancel would be recorded.
        QVERIFY(std::find(launched.begin(), launched.end(), dir + "/cancel.bin") == launched.end());
    }

    void atMostFourJobsDecodeAtOnce() {
        std::vector<std::string> bytes;
        gate.set(0); // each job's first report
        // Five jobs, one more than may decode at once. Their contents differ by seed, so a
        // mixed-up output would not match.
        for (int i = 0; i < 5; ++i) {
            bytes.push_back(data(20000, 10 + i));
            yencfix::Posting p = yencfix::posting(home->dir, bytes.back(), {}, "four" + std::to_string(i) + "-");
            QVERIFY(DecodeWindow::create(job(p, "four" + std::to_string(i) + ".bin")));
        }
        // Nothing can free a slot while the gate holds all four: the state is final.
        QVERIFY(waitFor([] { return gate.waiting() == 4; }));
        QCOMPARE(gate.waiting(), 4);
        QCOMPARE(DecodeWindow::decoding(), 4);
        QCOMPARE(DecodeWindow::waiting(), 1);
        // The waiting job has no window yet: windows are counted for the four that decode, and the
        // loop below shows that the one left out is the last added.
        QCOMPARE(DecodeWindow::windows().size(), size_t(4));
        for (DecodeWindow *w : DecodeWindow::windows()) QVERIFY(w->destination() != dir + "/four4.bin");

        // Cancelling one whose worker does not answer: its window goes after a
        // few seconds all the same, and only then does the fifth start.
        DecodeWindow *first = DecodeWindow::windows()[0];
        // Copied now, because the window is gone by the time the name is needed again.
        std::string cancelled = first->destination();
        first->cancel();
        bool firstStillOpen = false;
        QVERIFY(waitFor(
            [&] {
                if (DecodeWindow::waiting() != 0) return false;
                // Looked at in the same poll that first finds the waiting count at 0. If the
                // cancelled window is still listed at that moment, the fifth job took a slot too
                // early.
                for (DecodeWindow *w : DecodeWindow::windows()) firstStillOpen |= w->destination() == cancelled;
                return true;
            },
            DecodeWindow::closeWaitMs + 2000));
        QVERIFY2(!firstStillOpen, "the fifth started before the cancelled window went");
        // Five are held now: the three untouched jobs, the fifth, and the cancelled job's worker,
        // which is still blocked in its report. decoding() stays at 4, so that abandoned worker no
        // longer takes a slot.
        QVERIFY(waitFor([] { return gate.waiting() == 5; }));
        QCOMPARE(DecodeWindow::windows().size(), size_t(4));
        QCOMPARE(DecodeWindow::decoding(), 4);
        bool fifthShown = false;
        for (DecodeWindow *w : DecodeWindow::windows()) fifthShown |= w->destination() == dir + "/four4.bin";
        QVERIFY(fifthShown);

        gate.release();
        QVERIFY(allClosed());
        for (int i = 0; i < 5; ++i) {
            std::string out = dir + "/four" + std::to_string(i) + ".bin";
            // The cancelled worker ran on after the release, and still its output must not appear.
            // The other four must be complete.
            if (out == cancelled) QVERIFY(!exists(out));
            else QCOMPARE(slurp(out), bytes[size_t(i)]);
        }
        // The message may be evaluated even when the check passes, so texts[0] is read only if
        // there is a text.
        QVERIFY2(alerts().texts.empty(), alerts().texts.empty() ? "" : alerts().texts[0].c_str());
    }

    void eachFailureHasItsOwnAlert() {
        // 1: the decoding failed, from several message files.
        DecodeWindow::Data bad;
        // Neither file exists, so the decoder fails on its input. Two names make it a job of
        // several messages, which the alert's plural wording reflects.
        bad.files = {home->dir + "/absent1.vmf", home->dir + "/absent2.vmf"};
        bad.destination = dir + "/bad.bin";
        bad.kind = attachUUEncode;
        QVERIFY(DecodeWindow::create(bad));
        QVERIFY(waitFor([] { return alerts().texts.size() == 1; }));
        QVERIFY2(alerts().seen("There was a problem decoding attachment 'bad.bin'.  The original messages may be "
                               "corrupt or you might not have enough free disk space."),
                 alerts().texts[0].c_str());
        QVERIFY(allClosed());
        QVERIFY(!exists(dir + "/bad.bin"));

        // 2: parts that the header list could not find, two of them there as headers only.
        alerts().texts.clear();
        bool marked = false;
        DecodeWindow::Data gaps;
        gaps.destination = dir + "/parts.bin";
        gaps.kind = attachUUEncode;
        // Here the caller already knows the gaps and gives no files at all. The header-only parts
        // are a subset of the missing ones: 2, 4 and 5 are named as missing, and 4 and 5 again as
        // present by their headers.
        gaps.missing = {2, 4, 5};
        gaps.headerOnly = {4, 5};
        gaps.markForDownload = [&marked] { marked = true; };
        // The yes that makes the job call markForDownload; the flag is checked further down.
        alerts().answers = {true};
        QVERIFY(DecodeWindow::create(gaps));
        QVERIFY(waitFor([] { return alerts().texts.size() == 1; }));
        QVERIFY(alerts().seen("Couldn't find all messages for attachment 'parts.bin'.  Make sure all message parts "
                              "are in the same folder or newsgroup"));
        QVERIFY2(alerts().seen("Missing: parts 2, 4 and 5."), alerts().texts[0].c_str());
        QVERIFY(alerts().seen("Only the headers of parts 4 and 5 are here."));
        QVERIFY(marked);
        // No wait comes before this check: once the alert is up, a job refused for known gaps must
        // have no window.
        QVERIFY(DecodeWindow::windows().empty());
        QVERIFY(!exists(dir + "/parts.bin"));

        // 2 again: parts the decoder found missing by their own numbers.
        alerts().texts.clear();
        yencfix::Posting p = yencfix::posting(home->dir, data(9000, 3), {.parts = 3}, "gap");
        DecodeWindow::Data partial = job(p, "gap.bin", true);
        // Drops the file of part 2 and leaves parts 1 and 3. The missing list stays empty, so the
        // gap can be found only from the part numbers in the messages.
        partial.files.erase(partial.files.begin() + 1);
        QVERIFY(DecodeWindow::create(partial));
        QVERIFY(waitFor([] { return alerts().texts.size() == 1; }));
        QVERIFY(alerts().seen("Couldn't find all messages for attachment 'gap.bin'"));
        QVERIFY(alerts().seen("Missing: part 2."));
        QVERIFY(allClosed());
        QVERIFY(!exists(dir + "/gap.bin"));

        // 3: no program opens the file; the decoded file stays.
        alerts().texts.clear();
        yencfix::Posting img = yencfix::posting(home->dir, data(5000, 4), {}, "img");
        // The name makes launchRecord() answer false. Neither the name, the type nor the first
        // bytes mark a program, so the launch failure is the one alert to expect.
        DecodeWindow::Data launch = job(img, "nolaunch.png", true);
        launch.mimeType = "image/png";
        QVERIFY(DecodeWindow::create(launch));
        QVERIFY(waitFor([] { return alerts().texts.size() == 1; }));
        QVERIFY2(alerts().seen("Couldn't launch attachment 'nolaunch.png'.  No program is set to open files of its "
                               "MIME type"),
                 alerts().texts[0].c_str());
        QVERIFY(alerts().seen("\n\nMIME type: image/png"));
        QVERIFY(exists(dir + "/nolaunch.png"));

        // A failed CRC: said with the part, kept under another name, never opened.
        alerts().texts.clear();
        launched.clear();
        // The fixture spoils the CRC of part 2 of 3. The job asks for a launch, so the empty
        // launch record below shows that the failed check held it back.
        yencfix::Posting crc = yencfix::posting(home->dir, data(9000, 5), {.parts = 3, .badPcrc = 2}, "crc");
        QVERIFY(DecodeWindow::create(job(crc, "crc.bin", true)));
        QVERIFY(waitFor([] { return alerts().texts.size() == 1; }));
        QVERIFY2(alerts().seen("Attachment 'crc.bin' was decoded, but part 2 failed the CRC or size check"),
                 alerts().texts[0].c_str());
        QVERIFY(alerts().seen("saved as 'crc (failed check).bin'"));
        QVERIFY(!exists(dir + "/crc.bin"));
        QVERIFY(exists(dir + "/crc (failed check).bin"));
        QVERIFY(launched.empty());

        // And a job that works opens its file and says nothing.
        alerts().texts.clear();
        yencfix::Posting good = yencfix::posting(home->dir, data(5000, 6), {}, "good");
        QVERIFY(DecodeWindow::create(job(good, "good.bin", true)));
        // The record was cleared before the CRC case and found empty after it, so its first entry
        // belongs to this job.
        QVERIFY(waitFor([] { return !launched.empty(); }));
        QCOMPARE(QString::fromStdString(launched[0]), QString::fromStdString(dir + "/good.bin"));
        QVERIFY(allClosed());
        QVERIFY(alerts().texts.empty());
    }

    // A folder whose file system refuses ":" (as FAT does, with EINVAL): the file
    // is saved and opened under the name with "_", and the alert says so.
    void aRefusedNameIsSavedReplacedAndSaid() {
        // Only the last part of the path is tested, so a colon in a folder's name would not
        // matter. Other names go to the real open(). errno is set before the return because the
        // caller learns the cause from it.
        AttachmentDecoder::openHook = [](const char *path, int flags, unsigned mode) {
            const char *leaf = strrchr(path, '/');
            if (leaf && strchr(leaf, ':')) {
                errno = EINVAL;
                return -1;
            }
            return ::open(path, flags, mode_t(mode));
        };
        launched.clear();
        yencfix::Posting p = yencfix::posting(home->dir, data(4000, 7), {}, "colon");
        QVERIFY(DecodeWindow::create(job(p, "at 10:30.bin", true)));
        QVERIFY(waitFor([] { return alerts().texts.size() == 1; }));
        // Removed only after the alert has come, since by then the refused name and its
        // replacement have both been tried.
        AttachmentDecoder::openHook = nullptr;
        QVERIFY2(alerts().seen("Attachment 'at 10:30.bin' was saved as 'at 10_30.bin': the folder's file system does "
                               "not allow some characters of its name."),
                 alerts().texts[0].c_str());
        QCOMPARE(launched.size(), size_t(1));
        QCOMPARE(QString::fromStdString(launched[0]), QString::fromStdString(dir + "/at 10_30.bin"));
        QVERIFY(exists(dir + "/at 10_30.bin"));
        QVERIFY(!exists(dir + "/at 10:30.bin"));
        QVERIFY(allClosed());
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output is included below, after the
// full definition.
QTEST_MAIN(DecodeWindowTest)
#include "decode_window_test.moc"
