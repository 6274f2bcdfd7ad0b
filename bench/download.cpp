// Downloads from the INN server of the shared test kit on loopback: 100,000
// headers, then 5,000 whole articles of the same group (--quick: 20,000 and 500),
// each stored as a message file with its attributes, in articles and megabytes
// (of article text) per second. Next to each, the same fetch by a plain pipelined
// socket client that keeps 10 commands in flight and writes nothing: the upper
// bound on this machine, and the ratio to it. Then the same article download
// over TLS (the server's implicit-TLS port, its certificate trusted by
// fingerprint) against the same download over plain, alternating, as
// tls_ratio (median of the rounds; it should stay at or above 0.80): what
// encryption costs the program, with the same storing on both sides. Last, a
// whole vellomark-cli fetch of the same headers against the same fetch
// through the library calls.
//
// The compact figures: the same headers stored as rows of the group store
// (CompactHeaders), against the same network bound; its disk use by du (every
// file of the group's directory, the database's own included), the process's
// CPU time per 100,000 (the server's is not in it), and a fetch with nothing
// new. With --compact only these are measured; with --big, for a group of
// 1,000,000 headers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/alert.h"
#include "base/text.h"
#include "base/thread.h"
#include "bench_home.h"
#include "net/connections.h"
#include "net/nntp_session.h"
#include "net/transfer_queue.h"
#include "settings/schema.h"
#include "storage/killfile.h"
#include "storage/maintenance_thread.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"
#include "support/inn_server.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

const char *const group = "alt.test.big";

double seconds(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

// Scratch space beside the program, on the build's disk: /tmp may be a tmpfs
// without user attributes.
std::string scratch() { return benchhome::scratch("download"); }

void quiet(const std::string &text) { fprintf(stderr, "alert: %s\n", text.c_str()); }

// The plain client: one socket, a read buffer, nothing else.
class Plain {
public:
    ~Plain() {
        if (fd_ >= 0) close(fd_);
    }
    bool open(const std::string &host, uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
        std::string greeting;
        return connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && status(&greeting) / 100 == 2;
    }
    bool command(const std::string &text) {
        std::string wire = text + "\r\n";
        return ::send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL) == ssize_t(wire.size());
    }
    // One line without its end; false when the connection ended.
    bool line(std::string *text) {
        for (;;) {
            const char *lf = static_cast<const char *>(memchr(buf_ + at_, '\n', got_ - at_));
            if (lf) {
                size_t n = size_t(lf - (buf_ + at_));
                text->assign(buf_ + at_, n && lf[-1] == '\r' ? n - 1 : n);
                at_ += n + 1;
                return true;
            }
            if (at_ > 0) {
                memmove(buf_, buf_ + at_, got_ - at_);
                got_ -= at_;
                at_ = 0;
            }
            if (got_ == sizeof buf_) got_ = 0; // a line longer than the buffer: drop it
            ssize_t n = recv(fd_, buf_ + got_, sizeof buf_ - got_, 0);
            if (n <= 0) return false;
            // As the program's own connections do: no delayed ACK to stall the server.
            int one = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            got_ += size_t(n);
        }
    }
    // The status of a response line; -1 when there was none.
    int status(std::string *text) { return line(text) ? atoi(text->c_str()) : -1; }
    // The data block after a positive answer; its bytes as stored (one LF a line).
    bool block(uint64_t *bytes, std::string *text = nullptr) {
        std::string l;
        while (line(&l)) {
            if (l == ".") return true;
            *bytes += l.size() + 1;
            if (text) text->append(l.size() > 1 && l[0] == '.' ? l.substr(1) : l).push_back('\n');
        }
        return false;
    }

private:
    int fd_ = -1;
    char buf_[65536];
    size_t got_ = 0, at_ = 0;
};

struct Bound;
bool boundWrite(Bound *b, const std::string &text);

// Fetches `count` numbers from `first` as the download does, 10 in flight.
bool plainFetch(const InnProcess &inn, const char *verb, uint32_t first, uint32_t count, uint64_t *bytes,
                uint32_t *articles, Bound *bound = nullptr) {
    Plain c;
    std::string l;
    if (!c.open(inn.host(), inn.port()) || !c.command(std::string("GROUP ") + group) || c.status(&l) != 211)
        return false;
    *bytes = 0;
    *articles = 0;
    uint32_t next = first, end = first + count;
    std::deque<uint32_t> outstanding;
    while (next < end || !outstanding.empty()) {
        while (next < end && outstanding.size() < 10) {
            if (!c.command(std::string(verb) + " " + std::to_string(next))) return false;
            outstanding.push_back(next++);
        }
        int status = c.status(&l);
        if (status < 0) return false;
        if (status / 100 == 2) {
            std::string text;
            if (!c.block(bytes, bound ? &text : nullptr)) return false;
            if (bound && !boundWrite(bound, text)) return false;
            ++*articles;
        }
        outstanding.pop_front();
    }
    c.command("QUIT");
    return true;
}

// The disk's bound for this layout: a file per overview line with the same
// header lines, written in one go, and the same two attributes (the type and
// a packed record of the size ours has), with nothing else: no decoding, no
// killfile, no index. Without a directory, only the overview is read: the
// network's bound. The bound is one thread, reading and writing in turn; the
// download writes on a thread of its own while it reads on, so its ratio can
// pass 1.
struct Bound {
    std::string dir;
    std::string record; // the attribute record written on every file
    uint32_t next = 999999;
};

bool boundWrite(Bound *b, const std::string &text) {
    // Each record of its own, as ours are: the file system shares identical
    // attribute blocks between files, which would make the bound too cheap.
    std::string record = b->record;
    size_t keep = std::min<size_t>(record.size() / 2, 40);
    for (size_t i = keep, j = 0; i < record.size() && j < text.size(); ++i, ++j) record[i] = text[j];
    for (;;) {
        char name[32];
        snprintf(name, sizeof name, "/VM%06u.vmf", b->next--);
        int fd = ::open((b->dir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return false;
        bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) &&
                  fsetxattr(fd, "user.mime_type", "text/x-vellomark", 16, 0) == 0 &&
                  fsetxattr(fd, "user.vellomark.attrs", record.data(), record.size(), 0) == 0;
        return ::close(fd) == 0 && ok;
    }
}

// The attribute record of one of the files the server's first newsgroup holds.
std::string recordOf(long long server) {
    StorageTree::Node g;
    for (unsigned long i = 0; StorageTree::instance().groupNext(server, &g, i); i++) {
        std::error_code ec;
        for (auto &e : fs::directory_iterator(g.path, ec)) {
            char record[8192];
            ssize_t n = getxattr(e.path().c_str(), "user.vellomark.attrs", record, sizeof record);
            if (n > 0) return std::string(record, size_t(n));
        }
    }
    return "";
}

bool plainOverview(const InnProcess &inn, uint32_t first, uint32_t last, Bound *bound, uint32_t *lines) {
    Plain c;
    std::string l;
    if (!c.open(inn.host(), inn.port()) || !c.command(std::string("GROUP ") + group) || c.status(&l) != 211)
        return false;
    if (!c.command("OVER " + std::to_string(first) + "-" + std::to_string(last)) || c.status(&l) != 224) return false;
    *lines = 0;
    std::string text;
    const char *const names[] = {"Subject", "From", "Date", "Message-ID", "References", "Bytes", "Lines"};
    while (c.line(&l)) {
        if (l == ".") {
            c.command("QUIT");
            return true;
        }
        ++*lines;
        if (!bound) continue;
        text.clear();
        size_t at = l.find('\t');
        for (int f = 0; f < 7 && at != std::string::npos; ++f) {
            size_t end = l.find('\t', at + 1);
            text.append(names[f]).append(": ").append(l, at + 1, end == std::string::npos ? end : end - at - 1);
            text.push_back('\n');
            at = end;
        }
        if (!boundWrite(bound, text)) return false;
    }
    return false;
}

// The network's bound of a pipelined download: the overview asked in pieces of
// the download's size, as many in flight, every line read and thrown away.
bool plainOverviewPipelined(const InnProcess &inn, uint32_t first, uint32_t last, uint32_t *lines) {
    Plain c;
    std::string l;
    if (!c.open(inn.host(), inn.port()) || !c.command(std::string("GROUP ") + group) || c.status(&l) != 211)
        return false;
    const uint64_t piece = NntpSession::overviewChunkNumbers;
    uint64_t next = first;
    size_t inFlight = 0;
    auto ask = [&] {
        while (inFlight < NntpSession::overviewInFlight && next <= last) {
            uint64_t end = std::min<uint64_t>(next + piece - 1, last);
            if (!c.command("OVER " + std::to_string(next) + "-" + std::to_string(end))) return false;
            next = end + 1;
            ++inFlight;
        }
        return true;
    };
    *lines = 0;
    if (!ask()) return false;
    while (inFlight > 0) {
        int status = c.status(&l);
        if (status < 0) return false;
        --inFlight;
        if (status == 224)
            for (;;) {
                if (!c.line(&l)) return false;
                if (l == ".") break;
                ++*lines;
            }
        if (!ask()) return false;
    }
    c.command("QUIT");
    return true;
}

// Bytes of the message files of a directory.
uint64_t bytesIn(const char *dir) {
    uint64_t n = 0;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(dir, ec)) n += e.file_size(ec);
    return n;
}

struct Result {
    double seconds;
    uint32_t articles;
    uint64_t bytes;
    double firstTenth = 0, lastTenth = 0; // rates over the first and the last tenth
    double firstMs = 0;                   // from the start to the first article stored
    double emptySeconds = 0;              // the same fetch again, with nothing new
};

// The CPU time of the whole process so far, user and system.
double cpuSeconds() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What du counts of a directory's files: their blocks.
uint64_t diskUse(const char *dir) {
    uint64_t n = 0;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(dir, ec)) {
        struct stat st;
        if (lstat(e.path().c_str(), &st) == 0) n += uint64_t(st.st_blocks) * 512;
    }
    return n;
}

bool storedFetch(long long server, GroupDownload mode, Result *r, long long *made = nullptr) {
    long long g = made && *made != -1 ? *made : StorageTree::instance().groupCreate(server, group, mode);
    if (made) *made = g;
    StorageTree::Node node;
    if (g == -1 || !StorageTree::instance().nodeRead(&node, server)) return false;
    std::string errors;
    NntpSession session(
        &node, [&](const char *line) { errors += std::string(line) + "\n"; }, [] { return false; });
    if (!session.connect()) {
        fprintf(stderr, "%s", errors.c_str());
        return false;
    }
    StorageTree::Node grp;
    StorageTree::instance().nodeRead(&grp, g);
    uint32_t stored = 0, total = 0;
    SteadyClock::time_point t0 = SteadyClock::now(), tenth{}, nine{}, one{};
    bool ok = session.download(
        &grp,
        [&](const NntpSession::Progress *p) {
            if (p->type == ACTION_OVERVIEW) return;
            stored = p->current;
            total = p->total;
            if (stored == 1 && one == SteadyClock::time_point{}) one = SteadyClock::now();
            if (total >= 10 && stored == total / 10 && tenth == SteadyClock::time_point{}) tenth = SteadyClock::now();
            if (total >= 10 && stored == total - total / 10 && nine == SteadyClock::time_point{})
                nine = SteadyClock::now();
        },
        ACTION_OVERVIEW, mode == DOWNLOAD_BODIES ? ACTION_DOWNLOAD : ACTION_HEADERS);
    r->seconds = seconds(t0);
    if (one != SteadyClock::time_point{}) r->firstMs = std::chrono::duration<double, std::milli>(one - t0).count();
    double slice = total / 10;
    if (tenth != SteadyClock::time_point{} && nine != SteadyClock::time_point{} && total == stored) {
        r->firstTenth = slice / std::chrono::duration<double>(tenth - t0).count();
        r->lastTenth = slice / (r->seconds - std::chrono::duration<double>(nine - t0).count());
    }
    session.disconnect();
    StorageTree::instance().nodeRead(&grp, g);
    r->articles = stored;
    r->bytes = bytesIn(grp.path);
    if (!ok) fprintf(stderr, "download failed: %s", errors.c_str());
    return ok;
}

// A whole `vellomark-cli fetch` of the group's headers in a home of its own:
// start-up, settings, storage, the transfer queue, the summary.
bool cliFetch(const std::string &dir, const InnProcess &inn, uint32_t headers, Result *r) {
    std::string home = dir + "/cli";
    fs::create_directories(home + "/.config");
    fs::create_directories(home + "/.local/share");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    std::string out, err;
    auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), VM_CLI);
        int rc = InnProcess::run(args, &out, &err);
        if (rc != 0) fprintf(stderr, "%s: %s", args[1].c_str(), err.c_str());
        return rc == 0;
    };
    if (!cli({"server", "add", "Bench", "--host", inn.host(), "--port", std::to_string(inn.port()), "--security",
              "none"}))
        return false;
    if (!cli({"config", "set", "DownloadLimit", "No"}) || !cli({"config", "set", "TransferLogging", "0"}) ||
        !cli({"config", "set", "ApplyToDownload", "No"}) ||
        !cli({"subscribe", group, "--server", "Bench", "--headers", "--later"}))
        return false;
    SteadyClock::time_point t0 = SteadyClock::now();
    bool ok = cli({"fetch"});
    r->seconds = seconds(t0);
    unsigned long n = 0;
    if (ok)
        ok = sscanf(err.c_str() + (err.find("fetched ") == std::string::npos ? 0 : err.find("fetched ")),
                    "fetched %*u %*s %lu header", &n) == 1;
    r->articles = uint32_t(n);
    if (!ok) fprintf(stderr, "the companion's fetch failed: %s", err.c_str());
    if (!ok || n != headers) return false;
    // Again, with nothing new: what the command costs beyond GROUP.
    t0 = SteadyClock::now();
    ok = cli({"fetch"});
    r->emptySeconds = seconds(t0);
    return ok;
}

// One GROUP on a fresh connection: what a fetch with nothing new must cost.
double groupSeconds(const InnProcess &inn) {
    SteadyClock::time_point t0 = SteadyClock::now();
    Plain c;
    std::string l;
    if (!c.open(inn.host(), inn.port()) || !c.command(std::string("GROUP ") + group) || c.status(&l) != 211) return -1;
    c.command("QUIT");
    return seconds(t0);
}

bool bodyOnClick(long long server, double *ms) {
    StorageTree::Node g;
    bool found = false;
    for (unsigned long i = 0; !found && StorageTree::instance().groupNext(server, &g, i); i++) found = true;
    if (!found) return false;
    std::string name;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(g.path, ec)) {
        name = e.path().filename().string();
        break;
    }
    if (name.empty() || !TransferQueue::instance().start()) return false;
    uint64_t before = fs::file_size(std::string(g.path) + "/" + name, ec);
    SteadyClock::time_point t0 = SteadyClock::now();
    TransferQueue::instance().requestBody(server, g.inode, name.c_str());
    while (TransferQueue::instance().userCount() != 0 && seconds(t0) < 30)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    *ms = seconds(t0) * 1000;
    TransferQueue::instance().stop();
    uint64_t after = fs::file_size(std::string(g.path) + "/" + name, ec);
    if (after <= before)
        fprintf(stderr, "the body did not arrive (%llu bytes before, %llu after)\n", (unsigned long long)before,
                (unsigned long long)after);
    return after > before;
}

void print(const char *name, const Result &ours, const Result &plain) {
    double mb = 1024.0 * 1024.0;
    printf("%s_stored: %.0f articles/s\n", name, ours.articles / ours.seconds);
    printf("%s_stored_bytes: %.1f MB/s\n", name, ours.bytes / mb / ours.seconds);
    printf("%s_plain: %.0f articles/s\n", name, plain.articles / plain.seconds);
    printf("%s_plain_bytes: %.1f MB/s\n", name, plain.bytes / mb / plain.seconds);
    printf("%s_ratio: %.2f x\n", name, (ours.articles / ours.seconds) / (plain.articles / plain.seconds));
}

// The compact store's figures, each beside its bound.
bool compactFigures(long long server, uint32_t headers, double netRate) {
    storageCompactHeaders = true;
    Result r{};
    long long g = -1;
    const double cpu0 = cpuSeconds();
    bool ok = storedFetch(server, DOWNLOAD_HEADERS, &r, &g);
    const double cpu = cpuSeconds() - cpu0;
    Result again{};
    ok = ok && r.articles == headers;
    if (ok) ok = storedFetch(server, DOWNLOAD_HEADERS, &again, &g) && again.articles == 0;
    storageCompactHeaders = false;
    if (!ok) {
        fprintf(stderr, "the compact fetch failed (%u of %u headers stored)\n", r.articles, headers);
        return false;
    }
    StorageTree::Node n;
    StorageTree::instance().nodeRead(&n, g);
    const double rate = r.articles / r.seconds, scale = headers / 100000.0;
    const double bound = 0.7 * scale; // seconds for the group
    printf("compact_headers_stored: %.0f headers/s (%u in %.2f s)\n", rate, r.articles, r.seconds);
    printf("compact_seconds: %.2f s (bound: %.2f s, 0.7 s per 100,000)\n", r.seconds, bound);
    printf("compact_ratio_to_network: %.2f x (goal: at least 0.50; network %.0f headers/s)\n", rate / netRate, netRate);
    printf("compact_bytes_per_header: %.0f B (du; bound: 300)\n", double(diskUse(n.path)) / headers);
    printf("compact_cpu_per_100k: %.2f s (bound: 1.00)\n", cpu / scale);
    printf("compact_empty_refetch: %.3f s (bound: 0.500)\n", again.seconds);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && !strcmp(argv[1], "--quick");
    bool big = argc > 1 && !strcmp(argv[1], "--big");
    bool compactOnly = big || (argc > 1 && !strcmp(argv[1], "--compact"));
    const uint32_t headers = big ? 1000000 : quick ? 20000 : 100000;
    const uint32_t articles = quick ? 500 : 5000;

    std::string why = InnProcess::unavailable();
    if (!why.empty()) {
        fprintf(stderr, "no news server: %s\n", why.c_str());
        return 1;
    }
    InnProcess inn;
    std::string error;
    InnOptions options;
    options.tlsPort = true;
    if (!inn.start(options, &error)) {
        fprintf(stderr, "the news server did not start: %s\n", error.c_str());
        return 1;
    }
    std::string out;
    SteadyClock::time_point tl = SteadyClock::now();
    if (!inn.loadArticles(group, int(headers), {"-m", "takethis", "--source-address", "127.0.0.2", "--seed", "7"},
                          &out)) {
        fprintf(stderr, "loading articles failed:\n%s\n", out.c_str());
        return 1;
    }
    // A feed is filed a little after it is accepted.
    uint32_t first = 0, count = 0;
    for (int i = 0; i < 200; i++) {
        Plain c;
        std::string l;
        if (c.open(inn.host(), inn.port()) && c.command(std::string("GROUP ") + group) && c.status(&l) == 211) {
            unsigned long n = 0, f = 0;
            sscanf(l.c_str(), "211 %lu %lu", &n, &f);
            count = uint32_t(n);
            first = uint32_t(f);
            if (count >= headers) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (count < headers) {
        fprintf(stderr, "the server holds %u articles, %u expected\n", count, headers);
        return 1;
    }
    fprintf(stderr, "loaded %u articles in %.1f s\n", count, seconds(tl));

    std::string dir = scratch();
    if (dir.empty()) return 1;
    Alert::install({quiet, nullptr, nullptr});
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    Settings::programDefaults(dir.c_str());
    Text::copy(storagePath, dir + "/root", sizeof storagePath);
    storageTransferLogging = 0;
    killfileApplyToDownload = false;
    // The article download stops at the limit; the header download takes the group.
    storageDownloadLimit = true;
    storageDownloadArticles = articles;
    storageDownloadHeaders = headers;
    Thread::start();
    Thread::state(true);
    Connections::instance().start();
    int rc = 0;
    // The Message-ID index is kept as in the program.
    (void)MaintenanceThread::instance();
    if (!StorageTree::instance().start() || !Killfile::start()) {
        fprintf(stderr, "storage did not start\n");
        rc = 1;
    }
    long long servers[3] = {-1, -1, -1};
    for (int i = 0; i < 3 && !rc; i++) {
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, i == 2 ? "Compact" : i ? "Articles" : "Headers", sizeof s.name);
        Text::copy(s.server.host, inn.host(), sizeof s.server.host);
        s.server.port = inn.port();
        s.server.timeout = 30000000;
        s.server.security = SECURITY_NONE;
        servers[i] = StorageTree::instance().serverCreate(&s);
        if (servers[i] == -1) rc = 1;
    }

    Result ours{}, plain{}, library{};
    const double mb = 1024.0 * 1024.0;
    // The network's bound: the same overview read and thrown away. First, so
    // that the server's own caches are as warm for us as for the bounds.
    uint32_t lines = 0;
    SteadyClock::time_point tn = SteadyClock::now();
    bool net = !rc && plainOverview(inn, first, first + headers - 1, nullptr, &lines);
    double netSeconds = seconds(tn);
    uint32_t piped = 0;
    SteadyClock::time_point tp = SteadyClock::now();
    net = net && plainOverviewPipelined(inn, first, first + headers - 1, &piped);
    double pipedSeconds = seconds(tp);
    if (!rc && net && !compactFigures(servers[2], headers, piped / pipedSeconds)) rc = 1;
    if (compactOnly) {
        Killfile::Stop();
        StorageTree::instance().stop();
        Thread::state(false);
        Thread::stop();
        Connections::instance().stop();
        inn.stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
        return rc;
    }
    if (!rc && storedFetch(servers[0], DOWNLOAD_HEADERS, &ours)) {
        library = ours;
        SteadyClock::time_point t0;
        // The disk's bound: the same files and attribute records written.
        Bound bound;
        bound.dir = dir + "/bound-headers";
        fs::create_directories(bound.dir);
        bound.record = recordOf(servers[0]);
        uint32_t written = 0;
        t0 = SteadyClock::now();
        bool disk = !bound.record.empty() && plainOverview(inn, first, first + headers - 1, &bound, &written);
        double diskSeconds = seconds(t0);
        if (net && disk && ours.articles == headers) {
            double rate = ours.articles / ours.seconds, netRate = lines / netSeconds, diskRate = written / diskSeconds;
            printf("overview_headers_stored: %.0f headers/s (%u in %.2f s, %.1f MB stored)\n", rate, ours.articles,
                   ours.seconds, ours.bytes / mb);
            printf("overview_network_bound: %.0f headers/s (the overview read, nothing written)\n", netRate);
            printf("overview_ratio_to_network: %.2f x\n", rate / netRate);
            printf("overview_pipelined_network_bound: %.0f headers/s (%u in %.2f s; OVER in pieces of %u, %zu in "
                   "flight, nothing written)\n",
                   piped / pipedSeconds, piped, pipedSeconds, NntpSession::overviewChunkNumbers,
                   NntpSession::overviewInFlight);
            printf("overview_ratio_to_pipelined_network: %.2f x\n", rate / (piped / pipedSeconds));
            printf("overview_first_header_ms: %.0f ms (GROUP, the format list and the first OVER answer)\n",
                   ours.firstMs);
            printf("files_bound: %.0f headers/s (the same files and attributes written, nothing else)\n", diskRate);
            printf("overview_ratio_to_files_bound: %.2f x (goal: at least 0.80)\n", rate / diskRate);
            printf("rate_last_tenth_vs_first: %.2f x (%.0f then %.0f headers/s; goal: at least 0.80)\n",
                   ours.lastTenth / ours.firstTenth, ours.firstTenth, ours.lastTenth);
        } else {
            fprintf(stderr, "the overview bounds failed (%u of %u headers stored)\n", ours.articles, headers);
            rc = 1;
        }
    } else {
        rc = 1;
    }
    if (!rc && storedFetch(servers[1], DOWNLOAD_BODIES, &ours)) {
        // The newest articles, as the download takes them.
        uint32_t from = first + headers - articles;
        SteadyClock::time_point t0 = SteadyClock::now();
        bool netOk = plainFetch(inn, "ARTICLE", from, articles, &plain.bytes, &plain.articles);
        plain.seconds = seconds(t0);
        Bound bound;
        bound.dir = dir + "/bound-articles";
        fs::create_directories(bound.dir);
        Result disk{};
        bound.record = recordOf(servers[1]);
        t0 = SteadyClock::now();
        bool written = netOk && plainFetch(inn, "ARTICLE", from, articles, &disk.bytes, &disk.articles, &bound);
        disk.seconds = seconds(t0);
        if (netOk && written) {
            print("articles", ours, plain);
            printf("articles_files_bound: %.0f articles/s (%.1f MB/s)\n", disk.articles / disk.seconds,
                   disk.bytes / mb / disk.seconds);
            printf("articles_ratio_to_files_bound: %.2f x (goal: at least 0.80)\n",
                   (ours.articles / ours.seconds) / (disk.articles / disk.seconds));
        } else {
            rc = 1;
        }
    } else {
        rc = 1;
    }
    if (!rc && (ours.articles != articles)) {
        fprintf(stderr, "%u articles stored, %u expected\n", ours.articles, articles);
        rc = 1;
    }
    // The companion against the same fetch through the library calls.
    Result cli{};
    if (!rc && cliFetch(dir, inn, headers, &cli)) {
        printf("cli_fetch: %.0f headers/s (%u in %.2f s, the whole command)\n", cli.articles / cli.seconds,
               cli.articles, cli.seconds);
        printf("cli_fetch_library: %.0f headers/s\n", library.articles / library.seconds);
        printf("cli_fetch_ratio_to_library: %.2f x (1.00: as fast as the library calls)\n",
               (cli.articles / cli.seconds) / (library.articles / library.seconds));
        printf("cli_fetch_nothing_new: %.2f s (the whole command; bound: GROUP on a fresh connection %.3f s)\n",
               cli.emptySeconds, groupSeconds(inn));
    } else if (!rc) {
        rc = 1;
    }

    // One body of a header-only message, from the request to the file, through
    // the transfer queue as a click on the message asks for it.
    if (!rc) {
        double ms = 0;
        if (bodyOnClick(servers[0], &ms)) printf("body_on_click_ms: %.0f ms (goal: under 300)\n", ms);
        else rc = 1;
    }

    // The kit's certificate is self-signed: trusted by its fingerprint, as a user would.
    std::string fingerprint, err;
    if (!rc &&
        InnProcess::run({"/usr/bin/openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", inn.certPath()}, &out,
                        &err) == 0 &&
        out.find('=') != std::string::npos)
        fingerprint = out.substr(out.find('=') + 1, 95);
    if (!rc && fingerprint.size() != 95) {
        fprintf(stderr, "no fingerprint of %s: %s\n", inn.certPath().c_str(), err.c_str());
        rc = 1;
    }
    std::vector<double> ratios, tlsRates, plainRates;
    for (int round = 0; !rc && round < (quick ? 1 : 3); round++) {
        long long pair[2];
        for (int tls = 0; tls < 2 && !rc; tls++) {
            StorageTree::Node s;
            StorageTree::serverDefault(&s);
            Text::copy(s.name, (tls ? "Secure" : "Plain") + std::to_string(round), sizeof s.name);
            Text::copy(s.server.host, inn.host(), sizeof s.server.host);
            s.server.port = tls ? inn.tlsPort() : inn.port();
            s.server.timeout = 30000000;
            s.server.security = tls ? SECURITY_TLS : SECURITY_NONE;
            Text::copy(s.server.trusted, fingerprint, sizeof s.server.trusted);
            pair[tls] = StorageTree::instance().serverCreate(&s);
            if (pair[tls] == -1) rc = 1;
        }
        Result p{}, t{};
        if (rc || !storedFetch(pair[0], DOWNLOAD_BODIES, &p) || !storedFetch(pair[1], DOWNLOAD_BODIES, &t) ||
            p.articles != articles || t.articles != articles) {
            fprintf(stderr, "the TLS comparison did not complete\n");
            rc = 1;
            break;
        }
        plainRates.push_back(p.articles / p.seconds);
        tlsRates.push_back(t.articles / t.seconds);
        ratios.push_back(tlsRates.back() / plainRates.back());
    }
    if (!rc) {
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        printf("tls_articles_stored: %.0f articles/s\n", median(tlsRates));
        printf("tls_plain_articles_stored: %.0f articles/s\n", median(plainRates));
        printf("tls_ratio: %.2f x\n", median(ratios));
        printf("tls_ratio_bound: 0.80 x\n");
    }

    Killfile::Stop();
    StorageTree::instance().stop();
    Thread::state(false);
    Thread::stop();
    Connections::instance().stop();
    inn.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
