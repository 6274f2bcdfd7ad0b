// fetch and post: the transfers the window's "download all" and "send" queue,
// run through the same transfer queue, with progress on stderr.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "net/transfer_queue.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The handler does no more than set this flag, as little else may be done inside a signal handler.
// Watch::run looks at it on each round, so a cancel can take as long as one wait there.
std::atomic<bool> interrupted{false};
void onInterrupt(int) { interrupted = true; }

// The bytes of the files in a directory (not below it).
uint64_t folderBytes(const char *dir) {
    // A folder that cannot be opened sets ec at once and counts as 0 bytes.
    uint64_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // An entry that vanishes before its size is read is left out of the sum. The loop still
        // goes on, because increment sets ec afresh for its own step.
        uint64_t size = it->is_regular_file(ec) ? it->file_size(ec) : 0;
        if (!ec) n += size;
    }
    return n;
}

// 1536 bytes give "1.5 KB" and 1048576 give "1.0 MB"; nothing is shown in plain bytes, so 0 is
// "0.0 KB".
std::string sizeText(uint64_t bytes) {
    char text[40];
    if (bytes >= 1024 * 1024) std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
    else std::snprintf(text, sizeof text, "%.1f KB", double(bytes) / 1024.0);
    return text;
}

// Falls back to the number, such as "node 7", so a line can still be printed for a node that
// cannot be read.
std::string nodeName(long long node) {
    StorageTree::Node n;
    if (StorageTree::instance().nodeRead(&n, node)) return n.name;
    return "node " + std::to_string(node);
}

// What the worker reports, kept for the main thread, which draws the progress.
class Watch : public TransferQueue::Observer {
public:
    explicit Watch(bool terminal) : terminal_(terminal) {}

    void requestEnded(const TransferRequest &request, bool ok, uint32_t moved) override {
        std::lock_guard<std::mutex> g(lock_);
        ended_.push_back({request, ok, moved, saidSince_});
        saidSince_ = false;
        current_ = 0;
        total_ = 0;
        cond_.notify_all();
    }
    void progress(const NntpSession::Progress &p) override {
        std::lock_guard<std::mutex> g(lock_);
        if (p.type == ACTION_OVERVIEW) return;
        current_ = p.current;
        total_ = p.total;
        kind_ = p.kind;
    }
    void errorLine(const char *text) override {
        // RFC 3977 6.1.1: 411, no such newsgroup. The line comes while the
        // request for that group is the one running.
        TransferRequest head;
        bool noGroup =
            std::strstr(text, "Response: 411") && TransferQueue::instance().userGet(&head, 0) && head.newsgroup != -1;
        std::lock_guard<std::mutex> g(lock_);
        errors_.push_back(sessionLine(text));
        saidSince_ = true;
        if (noGroup) missing.push_back(head.newsgroup);
        cond_.notify_all();
    }

    // Waits until the queue is empty, printing what arrives; Ctrl+C cancels.
    void run(const char *what) {
        SteadyClock::time_point begun = SteadyClock::now();
        for (;;) {
            std::vector<Ended> ended;
            std::vector<std::string> errors;
            uint32_t current, total;
            uint8_t kind;
            // Asked before the watch's lock: the worker holds the queue's lock when it reports.
            bool busy = TransferQueue::instance().userCount() != 0;
            {
                std::unique_lock<std::mutex> g(lock_);
                if (ended_.empty() && errors_.empty() && busy)
                    cond_.wait_for(g, std::chrono::milliseconds(terminal_ ? 250 : 1000));
                ended.swap(ended_);
                errors.swap(errors_);
                current = current_;
                total = total_;
                kind = kind_;
            }
            if (!errors.empty() || !ended.empty()) barClear();
            for (const std::string &e : errors) problem(e);
            errorCount += errors.size();
            for (const Ended &e : ended) report(e);
            if (interrupted && !cancelled) {
                barClear();
                problem(std::string(what) + " cancelled");
                cancelled = true;
                failed = true;
                TransferQueue::instance().userDelAll();
            }
            if (TransferQueue::instance().userCount() == 0) {
                // The last request's report may come after the queue ran empty.
                std::lock_guard<std::mutex> g(lock_);
                if (ended_.empty() && errors_.empty()) break;
                continue;
            }
            if (terminal_) barDraw(current, total, kind, begun);
        }
        barClear();
        seconds = std::chrono::duration<double>(SteadyClock::now() - begun).count();
    }

    std::map<long long, bool> groups; // the newsgroups the requests were for
    std::vector<long long> missing;   // newsgroups the server says it does not carry
    uint64_t items = 0;               // articles and bodies
    uint64_t headers = 0;             // header-only messages
    unsigned long errorCount = 0;
    bool failed = false;
    std::atomic<bool> cancelled{false}; // Ctrl+C or SIGTERM: requests that end now were stopped, not failed
    double seconds = 0;

private:
    struct Ended {
        TransferRequest request;
        bool ok;
        uint32_t items;
        bool said; // an error line of the request came before its end
    };

    void report(const Ended &e) {
        const TransferRequest &r = e.request;
        if (!e.ok) failed = true;
        std::string where = r.newsgroup != -1 ? nodeName(r.newsgroup) : nodeName(r.server);
        if (r.newsgroup != -1) groups[r.newsgroup] = true;
        const char *unit = "articles";
        if (r.action == ACTION_HEADERS) unit = "headers";
        if (r.action == ACTION_MARKED || r.action == ACTION_BODY) unit = "bodies";
        if (r.action == ACTION_UPLOAD) unit = "articles sent";
        (r.action == ACTION_HEADERS ? headers : items) += e.items;
        // Marked bodies are asked for in every group; most have none.
        if (e.ok && e.items == 0 && r.action == ACTION_MARKED) return;
        // A stopped transfer keeps what it moved; it neither finished nor failed.
        if (cancelled) std::fprintf(stderr, "%s: cancelled after %u %s\n", where.c_str(), e.items, unit);
        else if (e.ok) std::fprintf(stderr, "%s: %u %s\n", where.c_str(), e.items, unit);
        // The error line said what failed; this one only adds what was kept.
        else if (e.items) std::fprintf(stderr, "%s: failed after %u %s\n", where.c_str(), e.items, unit);
        else if (!e.said) std::fprintf(stderr, "%s: failed\n", where.c_str());
    }

    void barDraw(uint32_t current, uint32_t total, uint8_t kind, SteadyClock::time_point begun) {
        struct winsize ws {};
        // 80 columns are assumed when the size cannot be asked for or is 20 or less.
        int width = ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20 ? ws.ws_col : 80;
        TransferRequest head;
        std::string where;
        // The first request in the queue names the place. It can be gone by now, and the name is
        // then empty.
        if (TransferQueue::instance().userGet(&head, 0))
            where = head.newsgroup != -1 ? nodeName(head.newsgroup) : nodeName(head.server);
        double elapsed = std::chrono::duration<double>(SteadyClock::now() - begun).count();
        const int barWidth = 24;
        // 30 of 120 fills 6 of the 24 places. A total of 0 is kept away from the division, and the
        // limit below holds when current runs past total, as the rest of the bar would otherwise
        // get a negative length.
        int filled = total ? int(double(current) / total * barWidth) : 0;
        if (filled > barWidth) filled = barWidth;
        std::string bar(size_t(filled), '#');
        bar.append(size_t(barWidth - filled), '-');
        char counts[100];
        // The rate is an average since the start of the run: what finished requests brought plus
        // what the running one has so far, over the elapsed seconds.
        std::snprintf(counts, sizeof counts, " [%s] %u/%u %s, %.0f/s", bar.c_str(), current, total,
                      kind ? "articles" : "headers", elapsed > 0 ? (items + headers + current) / elapsed : 0.0);
        std::string line = where + counts;
        if (total == 0) {
            // Connecting, logging in, reading the overview: the worker's own words.
            char action[TransferQueue::viewStringMax + 1];
            TransferQueue::instance().windowStrGet(TransferQueue::VIEW_ACTION, action, sizeof action);
            line = where + " " + action;
        }
        // One column stays free. A line that wrapped could not be drawn over, because "\r" goes
        // back only to the start of the last row.
        if (int(line.size()) > width - 1) line.resize(size_t(width - 1));
        // "\r" returns to the start and "\033[K" erases what a longer earlier bar left behind the
        // new text. There is no line break, so the next bar lands on the same row.
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        drawn_ = true;
    }
    void barClear() {
        // Without this check the escape codes would also go into a log file when stderr is not a
        // terminal.
        if (!drawn_) return;
        std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }

    bool terminal_;
    bool drawn_ = false;
    std::mutex lock_;
    std::condition_variable cond_;
    std::vector<Ended> ended_;
    std::vector<std::string> errors_;
    bool saidSince_ = false; // an error line came since the last request ended
    uint32_t current_ = 0, total_ = 0;
    uint8_t kind_ = 0;
};

// Stands in once a watch is done: the worker may still be ending its batch, and
// without an observer it would tell of the errors again, pointing at a window
// the companion does not have. The watch has said each of them already.
class Quiet : public TransferQueue::Observer {
    void requestEnded(const TransferRequest &, bool, uint32_t) override {}
    void progress(const NntpSession::Progress &) override {}
    void errorLine(const char *) override {}
};
Quiet quiet;

// Runs what is queued with the watch as the queue's observer.
void transfersRun(Watch *watch, const char *what) {
    struct sigaction sa {};
    sa.sa_handler = &onInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    watch->run(what);
    TransferQueue::instance().observerSet(&quiet);
}

} // namespace

int fetchRun(Session &session, const std::vector<FetchTarget> &targets, const char *what,
             std::vector<long long> *missing, bool markedOnly) {
    // The stored bytes of each newsgroup before, for the summary.
    std::map<long long, uint64_t> before;
    for (const FetchTarget &t : targets) {
        StorageTree::Node g;
        for (unsigned long i = 0; StorageTree::instance().groupNext(t.server, &g, i); ++i)
            if (t.group == -1 || g.inode == t.group) before[g.inode] = folderBytes(g.path);
    }
    if (!session.startTransfers()) return exitFailed;
    Watch watch(isatty(STDERR_FILENO) != 0);
    TransferQueue &queue = TransferQueue::instance();
    queue.observerSet(&watch);
    // As the window's "download all": the marked bodies first, then what is new.
    for (bool marked : {true, false})
        for (const FetchTarget &t : targets) {
            if (markedOnly && !marked) continue;
            if (t.group != -1) queue.requestGroup(t.server, t.group, marked);
            else queue.requestServer(t.server, marked);
        }
    transfersRun(&watch, what);
    // What the download queued for the maintenance thread (a fetched body's
    // kind, read marks) is done before the command says it is.
    maintenanceDrain();

    uint64_t bytes = 0;
    for (const auto &g : watch.groups) {
        StorageTree::Node n;
        if (!StorageTree::instance().nodeRead(&n, g.first)) continue;
        uint64_t now = folderBytes(n.path), was = before.count(g.first) ? before[g.first] : 0;
        if (now > was) bytes += now - was;
    }
    const std::string done = watch.cancelled ? std::string(what) + " cancelled after" : std::string("fetched");
    // The totals only: each failure had its own line above, and the exit status tells of it.
    std::fprintf(stderr, "%s %zu group%s, %llu header%s, %llu article%s, %s in %.1f s\n", done.c_str(),
                 watch.groups.size(), watch.groups.size() == 1 ? "" : "s", (unsigned long long)watch.headers,
                 watch.headers == 1 ? "" : "s", (unsigned long long)watch.items, watch.items == 1 ? "" : "s",
                 sizeText(bytes).c_str(), watch.seconds);
    if (missing) *missing = watch.missing;
    return watch.failed || watch.errorCount ? exitFailed : exitOk;
}

int fetchCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    int exitCode;
    if (!commandArgs("fetch", in, {}, {"--server", "--group"}, &args, &exitCode)) return exitCode;
    if (!args.operands.empty()) return usageError("fetch", "unexpected '" + args.operands[0] + "'");
    if (args.given("--group") && !args.given("--server")) return usageError("fetch", "--group needs --server NAME");
    if (!session.startSettings() || !session.lockStore("fetch") || !session.startStorage()) return exitFailed;

    std::vector<long long> servers;
    long long group = -1;
    if (args.given("--server")) {
        StorageTree::Node s;
        if (!serverPick(args.value("--server"), &s)) return exitFailed;
        servers.push_back(s.inode);
        if (args.given("--group")) {
            StorageTree::Node g;
            std::string name = args.value("--group");
            if (!StorageTree::groupNameCheck(name.c_str()) ||
                !StorageTree::instance().groupRead(s.inode, &g, name.c_str())) {
                problem(name + ": not subscribed on " + s.name);
                return exitFailed;
            }
            group = g.inode;
        }
    } else {
        StorageTree::Node s;
        for (unsigned long i = 0; StorageTree::instance().serverNext(&s, i); ++i) servers.push_back(s.inode);
        if (servers.empty()) {
            problem("there are no servers; add one with 'vellomark-cli server add'");
            return exitFailed;
        }
    }
    std::vector<FetchTarget> targets;
    for (long long s : servers) targets.push_back({s, group});
    return fetchRun(session, targets, "fetch");
}

int postCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    int exitCode;
    if (!commandArgs("post", in, {}, {"--server"}, &args, &exitCode)) return exitCode;
    if (!args.operands.empty()) return usageError("post", "unexpected '" + args.operands[0] + "'");
    if (!session.startSettings() || !session.lockStore("post") || !session.startStorage()) return exitFailed;
    long long only = -1;
    if (args.given("--server")) {
        StorageTree::Node s;
        if (!serverPick(args.value("--server"), &s)) return exitFailed;
        only = s.inode;
    }
    const std::string outbox = StoragePaths::pathOutbox();
    uint64_t bytesBefore = folderBytes(outbox.c_str());
    unsigned long waiting = 0;
    StorageTree::Node s;
    for (unsigned long i = 0; StorageTree::instance().serverNext(&s, i); ++i)
        if (only == -1 || s.inode == only) waiting += StorageTree::instance().serverUploadCount(s.inode);
    if (waiting == 0) {
        std::fprintf(stderr, "No Outbox messages are ready to be sent.\n");
        return exitOk;
    }
    if (!session.startTransfers()) return exitFailed;
    Watch watch(isatty(STDERR_FILENO) != 0);
    TransferQueue &queue = TransferQueue::instance();
    queue.observerSet(&watch);
    if (only != -1) queue.requestUpload(only);
    else queue.requestUploadAll();
    transfersRun(&watch, "post");

    unsigned long left = 0;
    for (unsigned long i = 0; StorageTree::instance().serverNext(&s, i); ++i)
        if (only == -1 || s.inode == only) left += StorageTree::instance().serverUploadCount(s.inode);
    uint64_t bytesAfter = folderBytes(outbox.c_str());
    unsigned long posted = waiting > left ? waiting - left : 0;
    std::fprintf(stderr, "%s %lu of %lu article%s, %s in %.1f s, %lu error%s\n",
                 watch.cancelled ? "post cancelled after posting" : "posted", posted, waiting, waiting == 1 ? "" : "s",
                 sizeText(bytesBefore > bytesAfter ? bytesBefore - bytesAfter : 0).c_str(), watch.seconds,
                 watch.errorCount, watch.errorCount == 1 ? "" : "s");
    return watch.failed || watch.errorCount || left ? exitFailed : exitOk;
}

} // namespace cli
