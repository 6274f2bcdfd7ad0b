// Downloads from the INN server of the shared test kit on loopback: 20,000
// headers, then 5,000 whole articles of the same group (--quick: 2,000 and 500),
// each stored as a message file with its attributes, in articles and megabytes
// (of article text) per second. Next to each, the same fetch by a plain pipelined
// socket client that keeps 10 commands in flight and writes nothing: the upper
// bound on this machine, and the ratio to it. Then the same article download
// over TLS (the server's implicit-TLS port, its certificate trusted by
// fingerprint) against the same download over plain, alternating, as
// tls_ratio (median of the rounds; it should stay at or above 0.80): what
// encryption costs the program, with the same storing on both sides.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include "net/connections.h"
#include "net/nntp_session.h"
#include "settings/schema.h"
#include "storage/killfile.h"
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
std::string scratch() {
    std::error_code ec;
    fs::path base = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec || base.empty()) base = fs::current_path();
    std::string t = (base / "download-bench-XXXXXX").string();
    return mkdtemp(t.data()) ? t : std::string();
}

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
    bool block(uint64_t *bytes) {
        std::string l;
        while (line(&l)) {
            if (l == ".") return true;
            *bytes += l.size() + 1;
        }
        return false;
    }

private:
    int fd_ = -1;
    char buf_[65536];
    size_t got_ = 0, at_ = 0;
};

// Fetches `count` numbers from `first` as the download does, 10 in flight.
bool plainFetch(const InnProcess &inn, const char *verb, uint32_t first, uint32_t count, uint64_t *bytes,
                uint32_t *articles) {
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
            if (!c.block(bytes)) return false;
            ++*articles;
        }
        outstanding.pop_front();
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
};

bool storedFetch(long long server, GroupDownload mode, Result *r) {
    long long g = StorageTree::instance().groupCreate(server, group, mode);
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
    uint32_t stored = 0;
    SteadyClock::time_point t0 = SteadyClock::now();
    bool ok = session.download(
        &grp, [&](const NntpSession::Progress *p) { stored = p->current; }, ACTION_OVERVIEW,
        mode == DOWNLOAD_BODIES ? ACTION_DOWNLOAD : ACTION_HEADERS);
    r->seconds = seconds(t0);
    session.disconnect();
    StorageTree::instance().nodeRead(&grp, g);
    r->articles = stored;
    r->bytes = bytesIn(grp.path);
    if (!ok) fprintf(stderr, "download failed: %s", errors.c_str());
    return ok;
}

void print(const char *name, const Result &ours, const Result &plain) {
    double mb = 1024.0 * 1024.0;
    printf("%s_stored: %.0f articles/s\n", name, ours.articles / ours.seconds);
    printf("%s_stored_bytes: %.1f MB/s\n", name, ours.bytes / mb / ours.seconds);
    printf("%s_plain: %.0f articles/s\n", name, plain.articles / plain.seconds);
    printf("%s_plain_bytes: %.1f MB/s\n", name, plain.bytes / mb / plain.seconds);
    printf("%s_ratio: %.2f x\n", name, (ours.articles / ours.seconds) / (plain.articles / plain.seconds));
}

} // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && !strcmp(argv[1], "--quick");
    const uint32_t headers = quick ? 2000 : 20000;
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
    if (dir.empty()) {
        fprintf(stderr, "no scratch directory\n");
        return 1;
    }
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
    if (!StorageTree::instance().start() || !Killfile::start()) {
        fprintf(stderr, "storage did not start\n");
        rc = 1;
    }
    long long servers[2] = {-1, -1};
    for (int i = 0; i < 2 && !rc; i++) {
        StorageTree::Node s;
        StorageTree::serverDefault(&s);
        Text::copy(s.name, i ? "Articles" : "Headers", sizeof s.name);
        Text::copy(s.server.host, inn.host(), sizeof s.server.host);
        s.server.port = inn.port();
        s.server.timeout = 30000000;
        s.server.security = SECURITY_NONE;
        servers[i] = StorageTree::instance().serverCreate(&s);
        if (servers[i] == -1) rc = 1;
    }

    Result ours{}, plain{};
    if (!rc && storedFetch(servers[0], DOWNLOAD_HEADERS, &ours)) {
        SteadyClock::time_point t0 = SteadyClock::now();
        if (plainFetch(inn, "HEAD", first, headers, &plain.bytes, &plain.articles)) {
            plain.seconds = seconds(t0);
            print("headers", ours, plain);
        } else {
            rc = 1;
        }
    } else {
        rc = 1;
    }
    if (!rc && storedFetch(servers[1], DOWNLOAD_BODIES, &ours)) {
        SteadyClock::time_point t0 = SteadyClock::now();
        if (plainFetch(inn, "ARTICLE", first, articles, &plain.bytes, &plain.articles)) {
            plain.seconds = seconds(t0);
            print("articles", ours, plain);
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
