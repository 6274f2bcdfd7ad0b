// The header pane over a newsgroup of 100,000 message files, in the real main
// window offscreen: time from selecting the newsgroup to the first rows shown
// and to the finished, threaded and sorted list, and the longest time the GUI
// thread went without running its events meanwhile (a timer ticking every 5 ms
// measures it); then the same after selecting another node and coming back,
// with the folder row cache warm, and the resident memory the list gives
// back when left. The bound beside each is the data path on the
// same folder in the same run (bench/folder_path.h: the folder reader, the
// rows threaded and sorted, no window). --quick: 10,000 files.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/alert.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/thread.h"
#include "bench_home.h"
#include "folder_path.h"
#include "settings/schema.h"
#include "storage/folder_cache.h"
#include "storage/message_file.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/header_list_pane.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/storage_pane.h"

namespace fs = std::filesystem;
using namespace benchpath;

namespace {

// Scratch space beside the program, on the build's disk (user attributes).
std::string scratch() { return benchhome::scratch("headerlist"); }

// Resident memory now, in MB.
double rssMB() {
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f) return -1;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    fclose(f);
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

std::string msgid(long n) { return "<art." + std::to_string(n) + "@news.example.org>"; }

// Threads of ten: each article answers the one before it.
bool writeArticle(const std::string &dir, long n) {
    std::string path = dir + "/" + MessageFile::filename((unsigned long)(20001 + n));
    long root = n - n % 10;
    std::string text = "From: Poster " + std::to_string(n % 13) + " <poster" + std::to_string(n % 13) +
                       "@example.org>\nNewsgroups: alt.test.bench\nSubject: " + (n == root ? "" : "Re: ") +
                       "Question number " + std::to_string(root) + "\nDate: " + std::to_string(1 + n % 28) +
                       " Mar 2001 16:05:" + std::to_string(10 + n % 50) + " +0000\nMessage-ID: " + msgid(n) + "\n";
    if (n != root) {
        text += "References:";
        for (long p = root; p < n; ++p) text += " " + msgid(p);
        text += "\n";
    }
    text += "\nbody one\nbody two\n";
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = fclose(f) == 0 && ok;
    return ok && MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 2, false, -1);
}

} // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    long files = quick ? 10000 : 100000;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string dir = scratch();
    if (dir.empty()) return 1;
    benchhome::homeSet(dir);
    benchhome::alertsToStderr();
    QApplication app(argc, argv);
    Thread::start();
    int rc = 0;
    long long server = benchhome::storeWithServer();
    long long group =
        server == -1 ? -1 : StorageTree::instance().groupCreate(server, "alt.test.bench", DOWNLOAD_BODIES);
    long long other =
        server == -1 ? -1 : StorageTree::instance().groupCreate(server, "alt.test.other", DOWNLOAD_BODIES);
    StorageTree::Node g;
    if (group == -1 || other == -1 || !StorageTree::instance().nodeRead(&g, group)) return 1;
    for (long n = 0; n < files; ++n)
        if (!writeArticle(g.path, n)) {
            fprintf(stderr, "writing article %ld failed\n", n);
            return 1;
        }
    // The cache trusts no record read within moments of its file's change; a
    // real reopen comes later than that.
    Clock::snooze(FolderCache::settleNs / 1000 + 100000);
    viewRead = true;
    ColorBank::instance().start();
    MainWindow *w = MainWindow::create("Vellomark News");
    w->show();
    Thread::state(true);
    while (!StorageTree::instance().discovered()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    // The GUI thread's longest pause between two runs of its events.
    int64_t last = Clock::tickCount(), stall = 0;
    bool measuring = false;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        int64_t now = Clock::tickCount();
        if (measuring) stall = std::max(stall, now - last);
        last = now;
    });
    tick.start();
    // Selects a node and waits for its list: threaded, sorted, the status shown.
    auto open = [&](long long node, long expect, double *first, double *done) {
        {
            // The status of the list before must not pass for this one's.
            WindowLock lock(w);
            w->view()->status("");
            w->view()->storagePane()->list()->selectNode(node);
        }
        SteadyClock::time_point t0 = SteadyClock::now();
        last = Clock::tickCount();
        measuring = true;
        *first = *done = -1;
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            int32_t shown;
            bool finished;
            {
                WindowLock lock(w);
                shown = HeaderListPane::current()->list()->fullCount();
                finished = !HeaderListPane::current()->list()->loading() && shown == expect &&
                           w->view()->statusText().rfind("Threads:", 0) == 0;
            }
            if (*first < 0 && shown > 0) *first = seconds(t0);
            if (finished) {
                *done = seconds(t0);
                break;
            }
            if (seconds(t0) > 900) {
                fprintf(stderr, "the list did not fill: %d rows\n", shown);
                measuring = false;
                return false;
            }
        }
        measuring = false;
        return true;
    };
    double first = -1, done = -1, firstCached = -1, doneCached = -1, dummy;
    const double rssBefore = rssMB();
    if (!open(group, files, &first, &done)) rc = 1;
    const double rssShown = rssMB();
    int64_t stallFirst = stall;
    stall = 0;
    // The folder reader writes the cache after the rows are shown; a reopen
    // after a restart finds it whole, so the reopen waits for that.
    for (int i = 0; !rc && i < 6000; ++i) {
        FolderCache cache;
        if (cache.open(dir + "/root") && cache.count(g.path) == files) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Reopened: another (empty) group first, then back.
    if (!rc && !open(other, 0, &dummy, &dummy)) rc = 1;
    // Left for an empty node: the rows' memory goes back, not only to the heap.
    const double rssLeft = rssMB();
    int64_t stallLeave = stall;
    stall = 0;
    if (!rc && !open(group, files, &firstCached, &doneCached)) rc = 1;
    int64_t stallCached = stall;
    // The data path on the same folder, without and with the cache.
    Reading pathCold, pathCached;
    if (!rc) {
        FolderCache::uninstall(dir + "/root");
        pathCold = readFolder(g.path, files, 2);
        pathCached = readFolder(g.path, files, 2);
        if (!pathCold.ok || !pathCached.ok) rc = 1;
    }
    // A scroll to the end and back paints only what is on screen.
    SteadyClock::time_point t2 = SteadyClock::now();
    for (int i = 0; i < 20; ++i) {
        {
            WindowLock lock(w);
            HeaderListPane::current()->list()->scrollTo(i % 2 ? 0 : 1e9f);
        }
        HeaderListPane::current()->list()->widget()->repaint();
        QCoreApplication::processEvents();
    }
    double paint = seconds(t2) / 20;
    if (!rc) {
        printf("headerlist_files: %ld files\n", files);
        printf("headerlist_first_rows: %.3f s\n", first);
        printf("headerlist_filled_sorted: %.3f s\n", done);
        printf("headerlist_data_path: %.3f s\n", pathCold.total);
        printf("headerlist_window_ratio: %.2f x of the data path (goal 1.30 x)\n", done / pathCold.total);
        printf("headerlist_reopen_cached_first_rows: %.3f s (goal 0.100 s)\n", firstCached);
        printf("headerlist_reopen_cached: %.3f s (goal 1.000 s)\n", doneCached);
        printf("headerlist_data_path_cached: %.3f s\n", pathCached.total);
        printf("headerlist_reopen_ratio: %.2f x of the data path\n", doneCached / pathCached.total);
        printf("headerlist_gui_longest_stall: %.1f ms (goal 20 ms)\n",
               double(std::max({stallFirst, stallLeave, stallCached})) / 1000.0);
        printf("headerlist_gui_longest_stall_first_open: %.1f ms\n", double(stallFirst) / 1000.0);
        printf("headerlist_gui_longest_stall_leaving: %.1f ms\n", double(stallLeave) / 1000.0);
        printf("headerlist_gui_longest_stall_reopen: %.1f ms\n", double(stallCached) / 1000.0);
        printf("headerlist_scroll_repaint: %.2f ms\n", paint * 1000.0);
        printf("headerlist_rss_after_leaving: %.1f MB (bound: at most %.1f MB, half the %.1f MB the list took over the "
               "%.1f MB before it)\n",
               rssLeft, rssBefore + (rssShown - rssBefore) / 2, rssShown - rssBefore, rssBefore);
    }
    MainWindow::destroy();
    Thread::state(false);
    Thread::stop();
    StorageTree::instance().stop();
    ColorBank::instance().stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
