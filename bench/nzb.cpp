// An NZB job against the INN server of the shared test kit on loopback: one
// file of 1 GB (--quick: 50 MB) posted as yEnc in parts of 700 KB, and its
// NZB. The job (each segment fetched by Message-ID, decoded into the file at
// its offset, CRC-checked, journaled) runs as the companion runs it, through
// SpreadFetcher, with the server's Connections set to 1, 4 and 8, each run in
// a child process so that its CPU time and peak RSS are its own. The bound is
// a plain client in a child of its own that asks for the same Message-IDs on
// as many connections, 20 in flight on each, and writes the raw bodies to a
// file: it leaves out decoding, CRCs, the journal and the writes at offsets.
// Each figure is printed beside the bound's from the same run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/thread.h"
#include "bench_home.h"
#include "message/nzb_file.h"
#include "message/yenc_decoder.h"
#include "message/yenc_encoder.h"
#include "net/connections.h"
#include "net/nzb_job.h"
#include "net/spread_fetcher.h"
#include "settings/schema.h"
#include "storage/storage_tree.h"
#include "support/inn_server.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

const char *const group = "alt.binaries.test";
constexpr size_t partSize = 700 * 1024;
constexpr size_t inFlight = 20; // the bound's commands in flight on each connection

double since(SteadyClock::time_point t) { return std::chrono::duration<double>(SteadyClock::now() - t).count(); }

// A plain socket client: one read buffer, lines found with memchr.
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
        std::string l;
        return connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && status(&l) / 100 == 2;
    }
    bool send(const std::string &text) {
        for (size_t at = 0; at < text.size();) {
            ssize_t n = ::send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += size_t(n);
        }
        return true;
    }
    bool line(std::string *text) {
        const char *p;
        size_t n;
        if (!lineView(&p, &n)) return false;
        text->assign(p, n);
        return true;
    }
    int status(std::string *text) { return line(text) ? atoi(text->c_str()) : -1; }
    // The data block after a status, as it came, into `out` (written to fd when not -1).
    bool block(int fd, uint64_t *bytes) {
        const char *p;
        size_t n;
        std::string out;
        while (lineView(&p, &n)) {
            if (n == 1 && p[0] == '.') {
                *bytes += out.size();
                return fd < 0 || write(fd, out.data(), out.size()) == ssize_t(out.size());
            }
            out.append(p, n).push_back('\n');
        }
        return false;
    }

private:
    bool lineView(const char **p, size_t *n) {
        for (;;) {
            const char *lf = static_cast<const char *>(memchr(buf_.data() + at_, '\n', got_ - at_));
            if (lf) {
                *p = buf_.data() + at_;
                *n = size_t(lf - *p);
                if (*n && lf[-1] == '\r') --*n;
                at_ = size_t(lf - buf_.data()) + 1;
                return true;
            }
            if (at_ > 0) {
                memmove(buf_.data(), buf_.data() + at_, got_ - at_);
                got_ -= at_;
                at_ = 0;
            }
            if (got_ == buf_.size()) got_ = 0;
            ssize_t r = recv(fd_, buf_.data() + got_, buf_.size() - got_, 0);
            if (r <= 0) return false;
            int one = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            got_ += size_t(r);
        }
    }
    int fd_ = -1;
    std::string buf_ = std::string(size_t(1) << 18, '\0');
    size_t got_ = 0, at_ = 0;
};

// The file's bytes, made part by part from a seed so that nothing holds it whole.
void partData(uint32_t part, size_t length, std::string *out) {
    out->resize(length);
    uint64_t x = 0x9E3779B97F4A7C15ull * (part + 1);
    for (size_t i = 0; i < length; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(out->data() + i, &x, std::min<size_t>(8, length - i));
    }
}

std::string msgidOf(uint32_t part) { return "nzb-bench-" + std::to_string(part) + "@bench.example"; }

// Posts the file in parts over a few connections; its NZB and the whole file's CRC-32.
bool postFile(const InnProcess &inn, uint64_t size, NzbFile *nzb, uint32_t *crc) {
    const uint32_t parts = uint32_t((size + partSize - 1) / partSize);
    std::vector<uint32_t> crcs(parts);
    std::vector<uint64_t> lengths(parts), bytes(parts);
    // The CRCs first: the last part carries the whole file's.
    std::string data;
    for (uint32_t p = 0; p < parts; ++p) {
        lengths[p] = std::min<uint64_t>(partSize, size - uint64_t(p) * partSize);
        partData(p, lengths[p], &data);
        crcs[p] = YencDecoder::crc32(0, data.data(), data.size());
    }
    *crc = crcs[0];
    for (uint32_t p = 1; p < parts; ++p) *crc = YencDecoder::crc32Combine(*crc, crcs[p], lengths[p]);
    const unsigned posters = 4;
    std::vector<bool> ok(posters, false);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < posters; ++t)
        threads.emplace_back([&, t] {
            Plain c;
            std::string l, d;
            if (!c.open(inn.host(), inn.port())) return;
            for (uint32_t p = t; p < parts; p += posters) {
                partData(p, lengths[p], &d);
                YencEncoder::Part yp;
                yp.name = "bench.bin";
                yp.fileSize = size;
                yp.part = p + 1;
                yp.total = parts;
                yp.begin = uint64_t(p) * partSize + 1;
                yp.fileCrc = *crc;
                std::string body = YencEncoder::part(yp, reinterpret_cast<const unsigned char *>(d.data()), d.size());
                std::string article = "From: Bench <bench@bench.example>\r\nNewsgroups: " + std::string(group) +
                                      "\r\nSubject: bench \"bench.bin\" yEnc (" + std::to_string(p + 1) + "/" +
                                      std::to_string(parts) + ")\r\nMessage-ID: <" + msgidOf(p) + ">\r\n\r\n";
                size_t headerSize = article.size();
                for (size_t at = 0; at < body.size();) {
                    size_t lf = body.find('\n', at);
                    if (lf == std::string::npos) lf = body.size();
                    if (body[at] == '.') article.push_back('.');
                    article.append(body, at, lf - at).append("\r\n");
                    at = lf + 1;
                }
                bytes[p] = article.size() - headerSize;
                article += ".\r\n";
                if (!c.send("POST\r\n") || c.status(&l) != 340 || !c.send(article) || c.status(&l) != 240) {
                    fprintf(stderr, "posting part %u: %s\n", p + 1, l.c_str());
                    return;
                }
            }
            ok[t] = true;
        });
    for (std::thread &t : threads) t.join();
    for (bool b : ok)
        if (!b) return false;
    NzbFile::File f;
    f.poster = "Bench <bench@bench.example>";
    f.subject = "bench \"bench.bin\" yEnc (1/" + std::to_string(parts) + ")";
    f.groups = {group};
    for (uint32_t p = 0; p < parts; ++p) f.segments.push_back({p + 1, bytes[p], msgidOf(p)});
    nzb->files = {f};
    return true;
}

struct Run {
    double seconds = -1; // the fetch itself, as the child measured it
    uint64_t bytes = 0;  // decoded (the job) or raw (the bound)
    double cpu = 0;      // user and system seconds of the child's timed part
    long peakKB = 0;
};

double cpuNow() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
// The child's CPU seconds when its timed part ended (what it checks after is left out).
double cpuTimed = -1;

// Runs `work` in a child: it writes its seconds, bytes and CPU time to the pipe, or fails.
template <typename F>
Run child(F work) {
    Run r;
    int p[2];
    if (pipe(p) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        double s = -1;
        uint64_t b = 0;
        const double cpu0 = cpuNow();
        bool ok = work(&s, &b);
        const double cpu = (cpuTimed >= 0 ? cpuTimed : cpuNow()) - cpu0;
        char line[120];
        int n = snprintf(line, sizeof line, "%d %.6f %llu %.6f\n", ok ? 1 : 0, s, (unsigned long long)b, cpu);
        _exit(write(p[1], line, size_t(n)) == n && ok ? 0 : 1);
    }
    close(p[1]);
    char line[120] = {};
    ssize_t n = read(p[0], line, sizeof line - 1);
    close(p[0]);
    int status = 0;
    struct rusage use {};
    if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || n <= 0) return r;
    int ok = 0;
    unsigned long long b = 0;
    if (sscanf(line, "%d %lf %llu %lf", &ok, &r.seconds, &b, &r.cpu) != 4 || !ok) r.seconds = -1;
    r.bytes = b;
    r.peakKB = use.ru_maxrss;
    return r;
}

// The bound: the same Message-IDs over `connections` sockets, 20 in flight on each, raw bodies to a file.
bool boundFetch(const InnProcess &inn, const NzbFile::File &file, unsigned connections, const std::string &dir,
                double *seconds, uint64_t *bytes) {
    std::vector<uint64_t> got(connections, 0);
    std::vector<bool> ok(connections, false);
    std::vector<Plain> clients(connections);
    for (Plain &c : clients)
        if (!c.open(inn.host(), inn.port())) return false;
    SteadyClock::time_point t0 = SteadyClock::now();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < connections; ++t)
        threads.emplace_back([&, t] {
            Plain &c = clients[t];
            int fd =
                open((dir + "/bound-" + std::to_string(t)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return;
            std::deque<size_t> flight;
            size_t next = t;
            std::string l;
            while (next < file.segments.size() || !flight.empty()) {
                std::string commands;
                while (flight.size() < inFlight && next < file.segments.size()) {
                    commands += "BODY <" + file.segments[next].msgid + ">\r\n";
                    flight.push_back(next);
                    next += connections;
                }
                if (!commands.empty() && !c.send(commands)) break;
                if (c.status(&l) != 222 || !c.block(fd, &got[t])) break;
                flight.pop_front();
            }
            ok[t] = flight.empty() && next >= file.segments.size();
            close(fd);
        });
    for (std::thread &t : threads) t.join();
    *seconds = since(t0);
    *bytes = 0;
    for (unsigned t = 0; t < connections; ++t) {
        if (!ok[t]) return false;
        *bytes += got[t];
    }
    return true;
}

// The job, as the companion runs it, over a server whose Connections setting is `connections`.
bool jobFetch(const InnProcess &inn, const NzbFile &nzb, unsigned connections, const std::string &dir, uint64_t size,
              uint32_t crc, double *seconds, uint64_t *bytes) {
    if (!StorageTree::instance().start() || !Connections::instance().start()) {
        fprintf(stderr, "the store or the network did not start\n");
        return false;
    }
    // Each run is a child of its own over the same store: a server of its own too.
    StorageTree::Node s;
    StorageTree::serverDefault(&s);
    Text::copy(s.name, "Bench " + std::to_string(connections), sizeof s.name);
    Text::copy(s.server.host, inn.host(), sizeof s.server.host);
    s.server.port = inn.port();
    s.server.timeout = 30000000;
    s.server.security = SECURITY_NONE;
    s.server.connections = connections;
    const long long server = StorageTree::instance().serverCreate(&s);
    if (server == -1) {
        fprintf(stderr, "the bench server could not be made\n");
        return false;
    }
    const std::string out = dir + "/job-" + std::to_string(connections);
    fs::create_directories(out);
    SteadyClock::time_point t0 = SteadyClock::now();
    NzbJob::Result r;
    {
        SpreadFetcher fetcher(
            {server}, [](const char *line) { fprintf(stderr, "session: %s\n", line); }, nullptr);
        r = NzbJob::run(nzb.files[0], 0, out, fetcher);
    }
    *seconds = since(t0);
    cpuTimed = cpuNow();
    if (!r.complete || !r.fileCrcChecked) {
        fprintf(stderr, "the job did not complete: %s %s\n", r.error.c_str(), r.nzbProblems.c_str());
        return false;
    }
    // The whole file read back: the size and CRC-32 of what was posted.
    int fd = open(r.path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string buf(size_t(1) << 20, '\0');
    uint32_t c = 0;
    uint64_t total = 0;
    for (ssize_t n; fd >= 0 && (n = read(fd, buf.data(), buf.size())) > 0; total += uint64_t(n))
        c = YencDecoder::crc32(c, buf.data(), size_t(n));
    if (fd >= 0) close(fd);
    *bytes = total;
    fs::remove(r.path);
    if (total != size || c != crc) {
        fprintf(stderr, "the file came back different (%llu bytes)\n", (unsigned long long)total);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    uint64_t size = quick ? uint64_t(50) << 20 : uint64_t(1) << 30;
    std::string why = InnProcess::unavailable();
    if (!why.empty()) {
        fprintf(stderr, "no INN server here: %s\n", why.c_str());
        return 0;
    }
    std::string dir = benchhome::scratch("nzb");
    if (dir.empty()) return 1;
    // The spool, the job's file and the bound's copy of the raw bodies.
    struct statvfs vs {};
    if (statvfs(dir.c_str(), &vs) == 0 && uint64_t(vs.f_bavail) * vs.f_frsize < size * 4) {
        fprintf(stderr, "too little free disk for %llu MB\n", (unsigned long long)(size >> 20));
        fs::remove_all(dir);
        return 1;
    }
    benchhome::homeSet(dir);
    InnProcess inn;
    std::string error;
    if (!inn.start({}, &error)) {
        fprintf(stderr, "INN did not start: %s\n", error.c_str());
        fs::remove_all(dir);
        return 1;
    }
    NzbFile nzb;
    uint32_t crc = 0;
    SteadyClock::time_point tp = SteadyClock::now();
    if (!postFile(inn, size, &nzb, &crc)) {
        fs::remove_all(dir);
        return 1;
    }
    fprintf(stderr, "posted %zu parts (%llu MB) in %.1f s\n", nzb.files[0].segments.size(),
            (unsigned long long)(size >> 20), since(tp));
    {
        FILE *f = fopen((dir + "/bench.nzb").c_str(), "wb");
        if (f) {
            fputs(NzbFile::write(nzb).c_str(), f);
            fclose(f);
        }
    }

    const double mb = 1024.0 * 1024.0, gb = mb * 1024.0;
    int rc = 0;
    // The spool on disk and one pass read and dropped before anything is timed,
    // so that the server's caches are as warm for the job as for the bound.
    sync();
    child([&](double *s, uint64_t *b) { return boundFetch(inn, nzb.files[0], 8, dir, s, b); });
    for (unsigned t = 0; t < 8; ++t) fs::remove(dir + "/bound-" + std::to_string(t));
    Run bound[3];
    const unsigned counts[3] = {1, 4, 8};
    for (int i = 0; i < 3; ++i) {
        bound[i] = child([&](double *s, uint64_t *b) { return boundFetch(inn, nzb.files[0], counts[i], dir, s, b); });
        for (unsigned t = 0; t < counts[i]; ++t) fs::remove(dir + "/bound-" + std::to_string(t));
        if (bound[i].seconds <= 0) {
            fprintf(stderr, "the bound on %u connections failed\n", counts[i]);
            rc = 1;
        }
    }
    Run job[3];
    for (int i = 0; i < 3; ++i) {
        job[i] = child([&](double *s, uint64_t *b) { return jobFetch(inn, nzb, counts[i], dir, size, crc, s, b); });
        if (job[i].seconds <= 0) {
            fprintf(stderr, "the job on %u connections failed\n", counts[i]);
            rc = 1;
        }
    }
    if (!rc) {
        // The bound moves the raw (encoded) bytes; the rates compare time for the same articles.
        for (int i = 0; i < 3; ++i) {
            const unsigned n = counts[i];
            const Run &j = job[i], &b = bound[i];
            printf("nzb_ratio_to_bound_%u: %.2f x (job %.2f s, bound %.2f s; goal: at least 0.50)\n", n,
                   b.seconds / j.seconds, j.seconds, b.seconds);
            printf("nzb_decoded_rate_%u: %.0f MB/s (bound: the same file's articles at %.0f MB/s)\n", n,
                   double(j.bytes) / mb / j.seconds, double(j.bytes) / mb / b.seconds);
            printf("nzb_cpu_per_gb_%u: %.2f s (bound: %.2f s)\n", n, j.cpu / (double(j.bytes) / gb),
                   b.cpu / (double(j.bytes) / gb));
            printf("nzb_peak_rss_%u: %.0f MB (bound: %.0f MB; goal: at most 200 MB)\n", n, j.peakKB / 1024.0,
                   b.peakKB / 1024.0);
        }
    }
    inn.stop();
    fs::remove_all(dir);
    return rc;
}
