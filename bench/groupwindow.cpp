// The newsgroup window over a server list of 120,000 names (30,000 with a
// description, all with a count): opening until the whole list shows, each
// filter pass, and the GUI thread's longest pause meanwhile. Offscreen. The
// goals are what a user notices: the list within a second, a filter within
// a fifth of one, no pause of the window past 50 ms.
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/thread.h"
#include "bench_home.h"
#include "storage/storage_files.h"
#include "storage/storage_tree.h"
#include "ui/color_bank.h"
#include "ui/group_select_window.h"

namespace fs = std::filesystem;

namespace {
// Clock::tickCount() counts microseconds, hence the division by 1e6 here and the factor of 1000000
// in the deadline below.
double secondsSince(int64_t start) { return double(Clock::tickCount() - start) / 1e6; }

// Runs the event loop until `done`, or false after 60 s.
template <class F>
bool until(F done) {
    // The deadline is tested only between rounds of events, so one long handler can overrun the 60
    // s.
    int64_t end = Clock::tickCount() + 60 * 1000000LL;
    // The condition is tested before any event runs: if it already holds, this returns true
    // without touching the event loop.
    while (!done()) {
        if (Clock::tickCount() > end) return false;
        // The 5 ms cap stops a steady flow of events from keeping the condition untested. With
        // nothing pending the call returns at once, so the loop spins rather than sleeps and adds
        // little to the times measured.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}
} // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    const long groups = quick ? 30000 : 120000;
    // The last argument 0 keeps a platform already set in the environment. This has to come before
    // the QApplication, which picks its platform when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string dir = benchhome::scratch("groupwindow");
    if (dir.empty()) return 1;
    benchhome::homeSet(dir);
    benchhome::alertsToStderr();
    QApplication app(argc, argv);
    Thread::start();
    long long server = benchhome::storeWithServer();
    if (server == -1) return 1;
    const char *tops[] = {"alt", "comp", "sci", "rec", "misc", "news", "soc", "talk", "de", "fr"};
    StorageFiles::GroupNames names;
    names.reserve(size_t(groups));
    std::vector<std::pair<std::string, std::string>> descriptions;
    std::vector<std::pair<std::string, uint64_t>> counts;
    // The running number makes each name unique, so the count shown can be checked against groups.
    // For i = 12 the name is sci.hier12.topic12, with a description (12 % 4 is 0) and a count of
    // 12 * 37 = 444.
    for (long i = 0; i < groups; ++i) {
        std::string name = std::string(tops[i % 10]) + ".hier" + std::to_string(i % 97) + ".topic" + std::to_string(i);
        StorageFiles::slistAdd(&names, name);
        if (i % 4 == 0) descriptions.emplace_back(name, "Talk about topic number " + std::to_string(i));
        counts.emplace_back(name, uint64_t(i * 37 % 100000));
    }
    if (!StorageFiles::slistWrite(server, &names) || !StorageFiles::descriptionsWrite(server, descriptions) ||
        !StorageFiles::countsWrite(server, counts))
        return 1;
    ColorBank::instance().start();
    Thread::state(true);

    // The stall is the longest gap between two ticks on the GUI thread: a blocked event loop
    // delays the next tick. The gap includes the timer's own 5 ms, so even an idle loop reads
    // about 5 ms, not 0.
    int64_t last = Clock::tickCount(), stall = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        int64_t now = Clock::tickCount();
        stall = std::max(stall, now - last);
        last = now;
    });
    // Ticking starts before the window is created, so time blocked in its creation counts as a
    // stall too.
    tick.start();

    // Only a timed-out wait or a wrong row count sets this to 1; a missed goal is just printed.
    int rc = 0;
    int64_t start = Clock::tickCount();
    Rect frame(50, 50, 949, 649);
    GroupSelectWindow *w = GroupSelectWindow::create(&frame, server, nullptr);
    if (!w) return 1;
    w->show();
    if (!until([&] { return w->filled(); })) rc = 1;
    double open = secondsSince(start);
    size_t shown = w->shownCount();
    if (shown != size_t(groups)) {
        fprintf(stderr, "the list shows %zu of %ld newsgroups\n", shown, groups);
        rc = 1;
    }
    // Neighbouring texts differ, so each setText is a real change. "number 4" occurs only in
    // descriptions, never in a name.
    struct Pass {
        const char *text;
        double seconds;
        size_t shown;
    } passes[] = {{"topic12", 0, 0}, {"number 4", 0, 0}, {"comp.*", 0, 0}, {"nothing here", 0, 0}, {"", 0, 0}};
    double slowest = 0;
    for (Pass &p : passes) {
        int64_t t = Clock::tickCount();
        w->view()->search->setText(p.text);
        // An idle window alone proves nothing, as it may still be idle from the previous pass;
        // filtered() must also match this pass's text.
        if (!until([&] { return w->pending() == 0 && !w->searching() && w->filtered() == p.text; })) rc = 1;
        p.seconds = secondsSince(t);
        p.shown = w->shownCount();
        slowest = std::max(slowest, p.seconds);
    }
    tick.stop();
    printf("groupwindow_groups: %ld\n", groups);
    printf("groupwindow_open_whole_list: %.3f s (goal 1.000 s)\n", open);
    for (const Pass &p : passes) printf("groupwindow_filter '%s': %.3f s, %zu shown\n", p.text, p.seconds, p.shown);
    printf("groupwindow_filter_slowest: %.3f s (goal 0.200 s)\n", slowest);
    printf("groupwindow_gui_longest_stall: %.1f ms (goal 50 ms)\n", double(stall) / 1000.0);
    w->quit();
    until([] { return true; });
    Thread::state(false);
    Thread::stop();
    StorageTree::instance().stop();
    ColorBank::instance().stop();
    std::error_code ec;
    // With the error code given, a failed removal neither throws nor changes the result.
    fs::remove_all(dir, ec);
    return rc;
}
