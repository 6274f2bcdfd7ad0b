// The program at rest: the real main window offscreen over a newsgroup of
// 20,000 message files, the newsgroup shown and a message open, then 10 s of
// nothing. Counts every thread's context switches (wake-ups, from /proc), the
// CPU time the process used and the paint events Qt delivered meanwhile.
// --quick: 2,000 files and 3 s.
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <dirent.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/alert.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/thread.h"
#include "bench_home.h"
#include "settings/schema.h"
#include "storage/message_file.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/header_list_pane.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/message_pane.h"
#include "ui/storage_pane.h"

namespace fs = std::filesystem;

namespace {

// The goals are only printed beside the figures; missing one does not change the exit code.
constexpr double wakeupsGoal = 5.0; // per second, all threads
constexpr double cpuGoal = 0.1;     // per cent of one core
constexpr long paintsGoal = 0;

std::string scratch() { return benchhome::scratch("idle"); }

std::string msgid(long n) { return "<idle." + std::to_string(n) + "@news.example.org>"; }

// Threads of five: each article answers the one before it.
bool writeArticle(const std::string &dir, long n) {
    std::string path = dir + "/" + MessageFile::filename((unsigned long)(30001 + n));
    // Rounds down to the thread's first article: for n = 7 the root is 5, so article 7 is "Re:
    // Topic 5" and refers to article 6.
    long root = n - n % 5;
    std::string text = "From: Poster " + std::to_string(n % 11) + " <poster" + std::to_string(n % 11) +
                       "@example.org>\nNewsgroups: alt.test.idle\nSubject: " + (n == root ? "" : "Re: ") + "Topic " +
                       std::to_string(root) + "\nDate: " + std::to_string(1 + n % 28) +
                       " Apr 2003 10:05:" + std::to_string(10 + n % 50) + " +0000\nMessage-ID: " + msgid(n) + "\n";
    if (n != root) text += "References: " + msgid(n - 1) + "\n";
    text += "\nA line of the body.\nAnother line.\n";
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands on the left of && so that the file is closed even after a short write, and an
    // error in flushing the buffer counts as a failure too.
    ok = fclose(f) == 0 && ok;
    return ok && MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 2, false, -1);
}

// Context switches of every thread of the process, voluntary or not: each is
// a thread going to sleep or being put aside, so a wake-up follows each.
long long switches() {
    // The sum runs from the start of each living thread, so one value means little by itself; main
    // takes the difference between two calls. -1 means that the task directory could not be
    // opened.
    long long total = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d) return -1;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        // A thread that ended after readdir named it leaves a stream that fails to open; getline
        // then stops at once and the thread adds nothing.
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += atoll(line.c_str() + line.find(':') + 1);
    }
    closedir(d);
    return total;
}

int threadCount() {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d) return 0;
    while (struct dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// User and system time added up for all threads of the process, since RUSAGE_SELF covers the whole
// process. As with switches(), only the difference between two calls is of use.
double cpuSeconds() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Installed on the application object, the filter sees the events of all widgets, not just one.
// Returning false passes each event on, so counting does not change what is painted.
struct PaintCounter : QObject {
    long paints = 0;
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Runs the event loop until `done` or `limitMs`; false on the limit.
template <class F>
bool until(F done, int limitMs) {
    // Tick counts are in microseconds, so a limit of 30000 ms becomes 30,000,000. The condition is
    // tested before the deadline, so one that already holds succeeds whatever the limit.
    int64_t end = Clock::tickCount() + int64_t(limitMs) * 1000;
    while (!done()) {
        if (Clock::tickCount() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Sleeps in a real event loop instead of polling as until() does: polling would itself cause
// wake-ups and use CPU time, and so spoil the measurement. The one timer that ends the loop is all
// that the wait adds.
void rest(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    long files = quick ? 2000 : 20000;
    int seconds = quick ? 3 : 10;
    // The last argument 0 keeps a platform already set in the environment. It has to be set before
    // QApplication is constructed, which is when Qt picks its platform plugin.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string dir = scratch();
    if (dir.empty()) return 1;
    benchhome::homeSet(dir);
    benchhome::alertsToStderr();
    QApplication app(argc, argv);
    Thread::start();
    long long server = benchhome::storeWithServer();
    long long group = server == -1 ? -1 : StorageTree::instance().groupCreate(server, "alt.test.idle", DOWNLOAD_BODIES);
    StorageTree::Node g;
    if (group == -1 || !StorageTree::instance().nodeRead(&g, group)) return 1;
    for (long n = 0; n < files; ++n)
        if (!writeArticle(g.path, n)) {
            fprintf(stderr, "writing article %ld failed\n", n);
            return 1;
        }
    ColorBank::instance().start();
    MainWindow *w = MainWindow::create("Vellomark News");
    w->show();
    Thread::state(true);
    int rc = 0;
    // Records the failure without leaving main: the later steps test rc and are skipped, while the
    // teardown at the end still runs.
    auto fail = [&](const char *what) {
        fprintf(stderr, "%s\n", what);
        rc = 1;
    };
    if (!until([] { return StorageTree::instance().discovered(); }, 60000)) fail("discovery did not end");
    {
        WindowLock lock(w);
        // The lock covers only the selection and is released at the end of this block, before
        // until() runs the event loop that fills the list.
        if (!w->view()->storagePane()->list()->selectNode(group)) fail("the newsgroup could not be selected");
    }
    HeaderListPane *headers = HeaderListPane::current();
    // Three signs must agree: the list is no longer loading, it holds every file, and the status
    // line starts with "Threads:". The lock is taken anew for each test, so it is not held while
    // events are processed.
    auto filled = [&] {
        WindowLock lock(w);
        return !headers->list()->loading() && headers->list()->fullCount() == files &&
               w->view()->statusText().rfind("Threads:", 0) == 0;
    };
    if (!rc && !until(filled, 600000)) fail("the header list did not fill");
    if (!rc) {
        WindowLock lock(w);
        headers->list()->selectVisible(0);
    }
    MessagePane *message = MessagePane::current();
    // Being idle is not enough, as a pane that has not begun to load could be idle as well; the
    // path shows that a message has arrived.
    if (!rc && !until([&] { return message->idle() && !message->shownPath().empty(); }, 30000))
        fail("no message was shown");
    // What the selection set going (status lines, deferred layout) settles first.
    rest(1000);

    // Installed only after the settling time, so paints caused by filling the list and opening the
    // message are not counted.
    PaintCounter counter;
    app.installEventFilter(&counter);
    long long switches0 = switches();
    double cpu0 = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    rest(seconds * 1000);
    // The rates divide by the time measured, not by the time asked for, because the loop may end a
    // little late.
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long long switches1 = switches();
    double cpu1 = cpuSeconds();
    app.removeEventFilter(&counter);

    if (!rc) {
        // For example, 40 switches in 10 s are 4.0 per second, and 0.005 s of CPU time in 10 s is
        // 0.05 per cent of one core.
        double wakeups = double(switches1 - switches0) / took;
        double cpu = (cpu1 - cpu0) / took * 100.0;
        printf("idle_files: %ld files, %d threads, %.1f s measured\n", files, threadCount(), took);
        printf("idle_wakeups_per_second: %.1f (goal: at most %.0f)\n", wakeups, wakeupsGoal);
        printf("idle_cpu_percent: %.3f (goal: under %.1f)\n", cpu, cpuGoal);
        printf("idle_paint_events: %ld (goal: %ld)\n", counter.paints, paintsGoal);
    }
    // The window goes first, while the threads, the storage tree and the colours still exist; the
    // scratch folder is removed last, once the tree has stopped.
    MainWindow::destroy();
    Thread::state(false);
    Thread::stop();
    StorageTree::instance().stop();
    ColorBank::instance().stop();
    std::error_code ec;
    // With an error code passed in, a failed removal neither throws nor changes the result of the
    // run.
    fs::remove_all(dir, ec);
    return rc;
}
