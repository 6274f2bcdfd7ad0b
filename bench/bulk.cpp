// Commands on every message of a newsgroup of 100,000 header-only message files
// shown in the real main window offscreen (--quick: 20,000): mark all read,
// delete the selected rows to the Trash and for good (past the question),
// retention removing every file, and a rebuild of the Message-ID index. Each is
// timed from the command until the files, the rows and the counts agree, and
// set beside a plain program doing the same file operations on an identical
// set of files on the same disk: the ratio is plain time / our time. During each
// a timer ticking every 5 ms on the GUI thread measures its longest stall.
//
// What the plain programs leave out: the list, threading and drawing, the
// unread counts, the Message-ID index (except in its own figure), the journal
// of the queue and the check that a file is a message file. Marking read is a
// read and a write of the packed attribute record per file; the Trash is an
// exclusive .trashinfo and a rename per file; retention and deleting for good
// are a statx and an unlink (retention's at the sweep's idle CPU and I/O
// priority, as the sweep runs); the index rebuild is a directory walk reading the
// record by path plus inserts of 5,000 rows a transaction into the same table.
// Last, quit_with_big_folder_ms: from a quit with the group's rows shown to the
// end of the stop sequence (the main window's quit and the program's stop, less
// the network parts, which this program does not start), beside its goal.
// With VM_STALL_STACKS=1 it prints to stderr, for each figure, what every
// busy thread was doing during the GUI thread's longest stall.
#include <QApplication>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/alert.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/thread.h"
#include "bench_home.h"
#include "files/disk_file.h"
#include "settings/schema.h"
#include "stall_probe.h"
#include "storage/maintenance_thread.h"
#include "storage/message_file.h"
#include "storage/stale_sweep.h"
#include "storage/storage_tree.h"
#include "storage/text_search.h"
#include "ui/color_bank.h"
#include "ui/header_list_pane.h"
#include "ui/main_view.h"
#include "ui/main_window.h"
#include "ui/storage_pane.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

double seconds(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

std::string scratch() { return benchhome::scratch("bulk"); }

std::atomic<bool> answerTrash{true};
stallprobe::Probe probe;
std::atomic<int64_t> nowShift{0};
int64_t shiftedNow() { return Clock::timeGet() + nowShift.load(); }

// Threads of five, headers only, as an overview download leaves them.
std::string articleText(long n) {
    long root = n - n % 5;
    std::string id = "<bulk." + std::to_string(n) + "@news.example.org>";
    std::string t = "From: Poster " + std::to_string(n % 13) + " <poster" + std::to_string(n % 13) +
                    "@example.org>\nNewsgroups: alt.test.bulk\nSubject: " + (n == root ? "" : "Re: ") + "Question " +
                    std::to_string(root) + "\nDate: " + std::to_string(1 + n % 28) +
                    " Mar 2001 16:05:" + std::to_string(10 + n % 50) + " +0000\nMessage-ID: " + id + "\n";
    if (n != root) t += "References: <bulk." + std::to_string(root) + "@news.example.org>\n";
    return t;
}

bool headerOf(const std::string &text, HeaderBlock *h) {
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        h->add(std::string_view(text).substr(at, nl - at));
    h->end();
    return true;
}

// `files` articles into the group (through the storage tree, indexed) or into a
// plain directory (the same files, nothing told).
bool fill(long long group, const std::string &plainDir, long files) {
    std::vector<MessageFile::NewFile> batch;
    unsigned long counter = 0;
    for (long n = 0; n < files; ++n) {
        std::string text = articleText(n);
        HeaderBlock h;
        headerOf(text, &h);
        MessageFile::NewFile f;
        if (group >= 0) {
            if (!StorageTree::instance().messageStore(group, text, &h, typeNewsHeader, false, &f)) return false;
            batch.push_back(f);
            if (batch.size() >= 5000) {
                MessageFile::indexWrittenMany(batch);
                batch.clear();
            }
        } else if (MessageFile::fileWriteNew(plainDir.c_str(), MessageFile::modeDownload, &counter, text, &h,
                                             typeNewsHeader, false, &f) != DiskFile::OK) {
            return false;
        }
    }
    MessageFile::indexWrittenMany(batch);
    return true;
}

std::vector<std::string> namesIn(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
    return out;
}

// ---- the plain programs --------------------------------------------------------

double plainMarkRead(const std::string &dir) {
    SteadyClock::time_point t0 = SteadyClock::now();
    DIR *d = opendir(dir.c_str());
    const char *key = MessageFile::attrTable[MessageFile::ATTR_READ].name;
    const size_t keyLen = strlen(key);
    char blob[8192];
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = dir + "/" + e->d_name;
        ssize_t n = lgetxattr(path.c_str(), DiskFile::attrXattr, blob, sizeof blob);
        if (n <= 0) continue;
        for (ssize_t p = 0; p < n;) {
            size_t len = strnlen(blob + p, size_t(n - p));
            uint32_t vlen;
            memcpy(&vlen, blob + p + len + 5, 4);
            char *value = blob + p + len + 9;
            if (len == keyLen && memcmp(blob + p, key, len) == 0) *value = 1;
            p += ssize_t(len + 9 + vlen);
        }
        lsetxattr(path.c_str(), DiskFile::attrXattr, blob, size_t(n), 0);
    }
    closedir(d);
    return seconds(t0);
}

double plainTrash(const std::string &dir, const std::string &trash) {
    fs::create_directories(trash + "/files");
    fs::create_directories(trash + "/info");
    SteadyClock::time_point t0 = SteadyClock::now();
    for (const std::string &name : namesIn(dir)) {
        std::string info = trash + "/info/" + name + ".trashinfo";
        int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        std::string record = "[Trash Info]\nPath=" + dir + "/" + name + "\nDeletionDate=2027-01-02T12:00:00\n";
        (void)!::write(fd, record.data(), record.size());
        ::close(fd);
        renameat2(AT_FDCWD, (dir + "/" + name).c_str(), AT_FDCWD, (trash + "/files/" + name).c_str(), RENAME_NOREPLACE);
    }
    return seconds(t0);
}

double plainErase(const std::string &dir) {
    SteadyClock::time_point t0 = SteadyClock::now();
    DIR *d = opendir(dir.c_str());
    int fd = dirfd(d);
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct statx sx;
        if (statx(fd, e->d_name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0) continue;
        unlinkat(fd, e->d_name, 0);
    }
    closedir(d);
    return seconds(t0);
}

double plainIndexPass(const std::string &dir, const std::string &db);

// Over an index that holds the files already, as the program's does: the same
// rows are first put in untimed, then the timed walk writes each again.
double plainIndex(const std::string &dir, const std::string &db) {
    double t = 0;
    for (int pass = 0; pass < 2; ++pass) t = plainIndexPass(dir, db);
    return t;
}

double plainIndexPass(const std::string &dir, const std::string &db) {
    SteadyClock::time_point t0 = SteadyClock::now();
    sqlite3 *s = nullptr;
    sqlite3_open(db.c_str(), &s);
    sqlite3_exec(
        s,
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
        "CREATE TABLE IF NOT EXISTS message(path TEXT PRIMARY KEY NOT NULL, msgid TEXT NOT NULL, inode INTEGER NOT "
        "NULL,"
        " gen INTEGER NOT NULL) WITHOUT ROWID; CREATE INDEX IF NOT EXISTS message_msgid ON message(msgid, inode);",
        nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(s,
                       "INSERT INTO message(path, msgid, inode, gen) VALUES(?1, ?2, ?3, 2) ON CONFLICT(path) DO UPDATE"
                       " SET msgid = excluded.msgid, inode = excluded.inode, gen = excluded.gen",
                       -1, &ins, nullptr);
    const char *key = MessageIdIndex::attrName;
    const size_t keyLen = strlen(key);
    char blob[8192];
    DIR *d = opendir(dir.c_str());
    size_t inBatch = 0;
    sqlite3_exec(s, "BEGIN", nullptr, nullptr, nullptr);
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string rel = std::string("plain/") + e->d_name, path = dir + "/" + e->d_name;
        ssize_t n = lgetxattr(path.c_str(), DiskFile::attrXattr, blob, sizeof blob);
        for (ssize_t p = 0; p < n;) {
            size_t len = strnlen(blob + p, size_t(n - p));
            uint32_t vlen;
            memcpy(&vlen, blob + p + len + 5, 4);
            if (len == keyLen && memcmp(blob + p, key, len) == 0) {
                sqlite3_bind_text(ins, 1, rel.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(ins, 2, blob + p + len + 9, int(vlen ? vlen - 1 : 0), SQLITE_STATIC);
                sqlite3_bind_int64(ins, 3, int64_t(e->d_ino));
                sqlite3_step(ins);
                sqlite3_reset(ins);
                break;
            }
            p += ssize_t(len + 9 + vlen);
        }
        if (++inBatch == 5000) {
            sqlite3_exec(s, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
            inBatch = 0;
        }
    }
    sqlite3_exec(s, "COMMIT", nullptr, nullptr, nullptr);
    closedir(d);
    sqlite3_finalize(ins);
    sqlite3_close(s);
    return seconds(t0);
}

long long writtenBytes() {
    FILE *f = fopen("/proc/self/io", "r");
    long long v = -1;
    char line[128];
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "write_bytes: %lld", &v) == 1) break;
    if (f) fclose(f);
    return v;
}
long long writtenAtBegin = 0;

// ---- the program -----------------------------------------------------------------

struct Gui {
    MainWindow *w = nullptr;
    long long group = -1;
    int64_t last = 0, stall = 0;
    bool measuring = false;

    HeaderList *list() { return HeaderListPane::current()->list(); }
    unsigned long nodeUnread() {
        StorageTree::Node n;
        return StorageTree::instance().nodeRead(&n, group) ? n.unread : ~0ul;
    }
    size_t filesNow() {
        StorageTree::Node n;
        return StorageTree::instance().nodeRead(&n, group) ? namesIn(n.path).size() : 0;
    }
    // Runs the GUI's events until done() (looked at every 20 ms), at most 900 s.
    bool until(const std::function<bool()> &done) {
        SteadyClock::time_point t0 = SteadyClock::now(), looked = t0;
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (std::chrono::duration<double>(SteadyClock::now() - looked).count() >= 0.02) {
                const size_t pending = MaintenanceThread::instance().pending();
                queued |= pending > 0;
                if (measuring && filesDone < 0 && queued && pending == 0) filesDone = seconds(started);
                if (done()) return true;
                looked = SteadyClock::now();
            }
            if (seconds(t0) > 900) return false;
        }
    }
    // The reading and its sort done: the line the sort's end writes counts the
    // rows (a line from before the reading may still stand while it sorts).
    bool shown(size_t rows) {
        const std::string total = "Total messages: " + std::to_string(rows) + " ";
        return until([&] {
            WindowLock lock(w);
            const std::string status = w->view()->statusText();
            return size_t(list()->fullCount()) == rows && !list()->loading() && status.rfind("Threads:", 0) == 0 &&
                   status.find(total) != std::string::npos && MaintenanceThread::instance().pending() == 0;
        });
    }
    // When the maintenance thread had finished with the files (the rest is the list).
    double filesDone = -1;
    bool queued = false; // the command's requests reached the maintenance thread
    SteadyClock::time_point started;
    void begin() {
        writtenAtBegin = writtenBytes();
        started = SteadyClock::now();
        filesDone = -1;
        queued = false;
        stall = 0;
        last = Clock::tickCount();
        measuring = true;
        probe.reset();
        probe.measuring = true;
    }
    double end(SteadyClock::time_point t0) {
        measuring = false;
        probe.measuring = false;
        return seconds(t0);
    }
};

void report(const char *name, double ours, double plain, double stallMs, double filesDone = -1) {
    printf("%s: %.2f s\n", name, ours);
    fprintf(stderr, "%s_written: %.1f MB\n", name, double(writtenBytes() - writtenAtBegin) / 1e6);
    if (filesDone >= 0)
        printf("%s_requests_done: %.2f s (the files gone or the maintenance thread done; then the list)\n", name,
               filesDone);
    printf("%s_plain: %.2f s\n", name, plain);
    printf("%s_ratio: %.2f x (bound: at least 0.50)\n", name, plain / ours);
    printf("%s_gui_longest_stall_ms: %.1f ms (bound: at most 50)\n", name, stallMs);
    fflush(stdout);
    probe.print(name);
}

} // namespace

int main(int argc, char **argv) {
    bool quick = false;
    std::vector<std::string> only; // names of figures to run, for looking at one; none: all
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) quick = true;
        else only.push_back(argv[i]);
    }
    auto wanted = [&](const char *name) {
        return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
    };
    const long files = quick ? 20000 : 100000;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string dir = scratch();
    if (dir.empty()) return 1;
    benchhome::homeSet(dir);
    viewRead = true;
    storageDaysToKeep = 0; // until the retention figure
    Alert::install({[](const std::string &t) { fprintf(stderr, "alert: %s\n", t.c_str()); },
                    [](const std::string &, const std::string &, const std::string &) { return answerTrash.load(); },
                    nullptr});
    // The retention pass comes round every 50 ms instead of every hour, and
    // its clock can be moved on.
    MaintenanceThread::Timing timing;
    timing.rest = 50000;
    timing.step = 5000;
    timing.now = shiftedNow;
    MaintenanceThread::timingSet(&timing);

    QApplication app(argc, argv);
    Thread::start();
    long long server = benchhome::storeWithServer();
    Gui g;
    g.group = server == -1 ? -1 : StorageTree::instance().groupCreate(server, "alt.test.bulk", DOWNLOAD_HEADERS);
    StorageTree::Node groupNode;
    if (g.group == -1 || !StorageTree::instance().nodeRead(&groupNode, g.group)) return 1;
    const std::string plainDir = dir + "/plain";
    fs::create_directories(plainDir);
    ColorBank::instance().start();
    g.w = MainWindow::create("Vellomark News");
    g.w->show();
    Thread::state(true);
    while (!StorageTree::instance().discovered()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        int64_t now = Clock::tickCount();
        if (g.measuring) g.stall = std::max(g.stall, now - g.last);
        g.last = now;
        probe.lastTickUs =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
    });
    tick.start();
    probe.start();
    {
        WindowLock lock(g.w);
        g.w->view()->storagePane()->list()->selectNode(g.group);
    }
    int rc = 0;
    // The group holding `files` articles, shown, and the same set in the plain directory.
    // The plain directory is emptied, not made anew, so that it carries the
    // same history as the group's: ext4 never shrinks a directory, and one
    // that held 200,000 names is slower to change than a new one.
    auto fresh = [&]() -> bool {
        for (const std::string &name : namesIn(plainDir)) ::unlink((plainDir + "/" + name).c_str());
        if (g.filesNow() == 0 && !fill(g.group, plainDir, files)) return false;
        if (!fill(-1, plainDir, files) || !g.shown(size_t(files))) return false;
        // The set-up's own indexing is not the command's.
        TextSearch::instance().drain();
        return true;
    };
    printf("bulk_files: %ld files\n", files);

    double plain = 0, ours = 0;
    bool ok = false;
    SteadyClock::time_point t0;

    // Mark all read.
    if (wanted("mark_read")) {
        if (!fresh()) return 1;
        plain = plainMarkRead(plainDir);
        t0 = SteadyClock::now();
        g.begin();
        g.w->post(Command::MarkAllRead);
        ok = g.until([&] {
            return g.list()->unreadCount() == 0 && g.nodeUnread() == 0 && MaintenanceThread::instance().pending() == 0;
        });
        ours = g.end(t0);
        if (ok) report("mark_read", ours, plain, double(g.stall) / 1000.0, g.filesDone);
        else rc = 1;
    }

    // Delete the selected rows: to the Trash, then (files made again) for good.
    for (int forGood = 0; forGood < 2 && !rc; ++forGood) {
        if (!wanted(forGood ? "delete_for_good" : "delete_trash")) continue;
        if (!fresh()) return 1;
        plain = forGood ? plainErase(plainDir) : plainTrash(plainDir, dir + "/plaintrash");
        {
            WindowLock lock(g.w);
            g.list()->selectAll();
        }
        answerTrash = !forGood;
        t0 = SteadyClock::now();
        g.begin();
        g.w->post(Command::Delete);
        ok = g.until([&] {
            return g.list()->fullCount() == 0 && MaintenanceThread::instance().pending() == 0 && g.filesNow() == 0;
        });
        ours = g.end(t0);
        if (ok)
            report(forGood ? "delete_for_good" : "delete_trash", ours, plain, double(g.stall) / 1000.0, g.filesDone);
        else rc = 1;
    }

    // Retention: every file is older than the one day kept.
    if (!rc && wanted("retention")) {
        if (!fresh()) return 1;
        // The same idle priorities as the sweep.
        std::thread idle([&] {
            StaleSweep::threadIdle();
            plain = plainErase(plainDir);
        });
        idle.join();
        t0 = SteadyClock::now();
        g.begin();
        nowShift = 2 * 86400000000LL;
        storageDaysToKeep = 1;
        // Passes end while the setting changes: the second to end after it
        // went over the whole group. The directory is read only then: reading
        // it every 20 ms held the lock each unlink takes.
        const unsigned long passes = MaintenanceThread::instance().sweeps();
        unsigned long looked = passes + 1;
        double filesGone = -1;
        ok = g.until([&] {
            const unsigned long now = MaintenanceThread::instance().sweeps();
            if (filesGone < 0 && now > looked) {
                looked = now;
                if (g.filesNow() == 0) filesGone = seconds(t0);
            }
            return filesGone >= 0 && g.list()->fullCount() == 0;
        });
        ours = g.end(t0);
        g.filesDone = filesGone;
        storageDaysToKeep = 0;
        nowShift = 0;
        if (ok) report("retention", ours, plain, double(g.stall) / 1000.0, g.filesDone);
        else rc = 1;
    }

    // The Message-ID index rebuilt from a store of `files` message files,
    // while the window runs.
    if (!rc && wanted("index_rebuild")) {
        if (!fresh()) return 1;
        plain = plainIndex(plainDir, dir + "/plain-index.sqlite");
        MessageIdIndex *index = MaintenanceThread::instance().index();
        size_t indexed = 0;
        std::atomic<bool> done{false};
        bool built = false;
        t0 = SteadyClock::now();
        g.begin();
        std::thread rebuild([&] {
            built = index->rebuild(&indexed);
            done = true;
        });
        g.until([&] { return done.load(); });
        rebuild.join();
        ours = g.end(t0);
        if (built && indexed == size_t(files)) report("index_rebuild", ours, plain, double(g.stall) / 1000.0);
        else {
            fprintf(stderr, "index rebuild: %s, %zu files\n", built ? "done" : "failed", indexed);
            rc = 1;
        }
    }

    // Quit with the group shown: the steps of the main window's quit, then the
    // program's stop in its order.
    bool quitTimed = !rc && wanted("quit") && fresh();
    probe.stop();
    t0 = SteadyClock::now();
    Thread::state(false);
    g.w->save();
    Clock::snooze(100000);
    Thread::stop();
    MainWindow::destroy();
    StorageTree::instance().stop();
    ColorBank::instance().stop();
    Thread::stop();
    if (quitTimed) printf("quit_with_big_folder_ms: %.0f ms (goal 1000 ms)\n", seconds(t0) * 1000.0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
