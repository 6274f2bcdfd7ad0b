// vellomark-cli show and decode of one article with many MIME parts, each a
// small base64 attachment: 1,000, 10,000 and 100,000 parts (--quick: 1,000 and
// 10,000). Each figure is the median of three runs of the whole command, with
// its peak RSS, and the time per part against the smallest article's (1.00 x
// when the command is linear in the parts).
// The bound reads the same article line by line, finds the boundary lines and
// decodes every part's base64; for decode it writes each part to its own file
// in the folder, for show it only counts the bytes. It leaves out the
// program's start (settings), the header and MIME parsing of each part, the
// text shown, and show's reading of each attachment again from its own place
// in the file to count its bytes; decode's files also get their type
// attribute and a rename.
//   bench_parts [--quick]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_home.h"
#include "message/uu_decoder.h"

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

const char *const boundary = "=_bench_parts_37";

void articleWrite(const std::string &path, size_t parts) {
    std::ofstream out(path, std::ios::binary);
    out << "From: Poster <poster@example.com>\nNewsgroups: alt.test\nSubject: many parts\n"
           "Message-ID: <parts@example.com>\nDate: Mon, 4 Jan 2027 10:00:00 +0000\nMIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\""
        << boundary << "\"\n\n--" << boundary << "\nContent-Type: text/plain; charset=us-ascii\n\nThe text.\n";
    for (size_t i = 0; i < parts; ++i)
        out << "--" << boundary << "\nContent-Type: application/octet-stream; name=\"part" << i
            << ".bin\"\nContent-Disposition: attachment; filename=\"part" << i
            << ".bin\"\nContent-Transfer-Encoding: base64\n\nAAECAwQFBgcICQoLDA0ODw==\n";
    out << "--" << boundary << "--\n";
}

struct Run {
    double seconds = -1;
    long peakKB = 0;
    int status = -1; // the exit status, or 128 and the signal
};

// The command with its output thrown away; -1 seconds when it failed.
Run cli(const std::vector<std::string> &args) {
    Run r;
    auto begun = SteadyClock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> argv{const_cast<char *>(VM_CLI)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(VM_CLI, argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage use {};
    if (wait4(pid, &status, 0, &use) != pid) return r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r.status != 0) return r;
    r.seconds = std::chrono::duration<double>(SteadyClock::now() - begun).count();
    r.peakKB = use.ru_maxrss;
    return r;
}

// The plain program: every part's data decoded, and written to `dir` when given.
double bound(const std::string &article, const std::string &dir, size_t *parts) {
    auto begun = SteadyClock::now();
    std::ifstream in(article, std::ios::binary);
    const std::string mark = std::string("--") + boundary;
    std::string line;
    bool inData = false, inHeader = false, base64 = false;
    size_t count = 0;
    std::vector<char> bytes;
    UuDecoder::Base64State state{};
    auto finish = [&] {
        if (!inData) return;
        if (!dir.empty()) {
            int fd = open((dir + "/part" + std::to_string(count)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                if (write(fd, bytes.data(), bytes.size()) < 0) perror("write");
                close(fd);
            }
        }
        ++count;
        inData = false;
    };
    char out[1024];
    while (std::getline(in, line)) {
        if (line.rfind(mark, 0) == 0) {
            finish();
            inHeader = true;
            continue;
        }
        if (inHeader) {
            if (line.find("base64") != std::string::npos) base64 = true;
            if (line.empty()) {
                inHeader = false;
                inData = base64;
                base64 = false;
                bytes.clear();
                state = {};
            }
            continue;
        }
        if (inData) {
            size_t n = UuDecoder::base64Line(line.data(), line.size(), out, &state);
            bytes.insert(bytes.end(), out, out + n);
        }
    }
    finish();
    *parts = count;
    return std::chrono::duration<double>(SteadyClock::now() - begun).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && !strcmp(argv[1], "--quick");
    std::vector<size_t> sizes = quick ? std::vector<size_t>{1000, 10000} : std::vector<size_t>{1000, 10000, 100000};
    std::string dir = benchhome::scratch("parts");
    if (dir.empty()) return 1;
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("TMPDIR", dir.c_str(), 1);
    fs::create_directories(dir + "/config");
    fs::create_directories(dir + "/data");
    int rc = 0;
    // Every part of the largest article is written.
    if (cli({"config", "set", "DecodeMaxFiles", std::to_string(sizes.back())}).seconds < 0) rc = 1;
    double showPerPart0 = 0, decodePerPart0 = 0;
    for (size_t parts : sizes) {
        if (rc) break;
        std::string article = dir + "/article-" + std::to_string(parts);
        articleWrite(article, parts);
        std::vector<double> show, decode, showBound, decodeBound;
        long showKB = 0, decodeKB = 0;
        for (int round = 0; round < 3 && !rc; ++round) {
            Run s = cli({"show", article});
            std::string out = dir + "/out";
            fs::remove_all(out);
            fs::create_directories(out);
            Run d = cli({"decode", "--to", out, article});
            size_t written = size_t(std::distance(fs::directory_iterator(out), fs::directory_iterator()));
            if (s.seconds < 0 || d.seconds < 0 || written != parts) {
                fprintf(stderr, "show (status %d) or decode (status %d) of %zu parts failed (%zu files written)\n",
                        s.status, d.status, parts, written);
                rc = 1;
                break;
            }
            show.push_back(s.seconds);
            decode.push_back(d.seconds);
            showKB = std::max(showKB, s.peakKB);
            decodeKB = std::max(decodeKB, d.peakKB);
            size_t seen = 0;
            showBound.push_back(bound(article, "", &seen));
            fs::remove_all(out);
            fs::create_directories(out);
            decodeBound.push_back(bound(article, out, &seen));
            if (seen != parts) {
                fprintf(stderr, "the bound found %zu parts of %zu\n", seen, parts);
                rc = 1;
            }
        }
        if (rc) break;
        double sm = median(show), dm = median(decode), sb = median(showBound), db = median(decodeBound);
        if (!showPerPart0) {
            showPerPart0 = sm / double(parts);
            decodePerPart0 = dm / double(parts);
        }
        printf("show_%zu_parts: %.3f s\n", parts, sm);
        printf("show_%zu_parts_bound: %.3f s\n", parts, sb);
        printf("show_%zu_parts_ratio: %.1f x\n", parts, sm / sb);
        printf("show_%zu_parts_per_part_vs_%zu: %.2f x\n", parts, sizes[0], sm / double(parts) / showPerPart0);
        printf("show_%zu_parts_peak_rss: %.1f MB\n", parts, double(showKB) / 1024);
        printf("decode_%zu_parts: %.3f s\n", parts, dm);
        printf("decode_%zu_parts_bound: %.3f s\n", parts, db);
        printf("decode_%zu_parts_ratio: %.1f x\n", parts, dm / db);
        printf("decode_%zu_parts_per_part_vs_%zu: %.2f x\n", parts, sizes[0], dm / double(parts) / decodePerPart0);
        printf("decode_%zu_parts_peak_rss: %.1f MB\n", parts, double(decodeKB) / 1024);
        fflush(stdout);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
