// Opening a stored article with many MIME parts, as the message view does: the
// text section found and read, every attachment listed. Articles of 10,000,
// 30,000 and 100,000 parts (--quick: 3,000, 10,000 and 30,000), each part a
// small named attachment. The bound reads the same file line by line and
// counts its boundary lines, nothing else: it leaves out the header parsing of
// every part and the attachment list, which are the program's own work.
//   bench_mime [--quick]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "files/text_file.h"
#include "storage/message_content.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double seconds(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

const char *const boundary = "=_part_boundary_7";

// Parts that are attachments, or text parts (every one a candidate section to show).
void articleWrite(const std::string &path, size_t parts, bool text) {
    std::ofstream out(path, std::ios::binary);
    out << "From: Poster <poster@example.com>\nNewsgroups: alt.test\nSubject: many parts\n"
           "Message-ID: <many@example.com>\nMIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\""
        << boundary << "\"\n\n--" << boundary
        << "\nContent-Type: text/plain; charset=us-ascii\n\nThe text of the article.\n";
    for (size_t i = 0; i < parts; ++i)
        if (text) out << "--" << boundary << "\nContent-Type: text/plain; charset=us-ascii\n\nText part " << i << ".\n";
        else
            out << "--" << boundary << "\nContent-Type: application/octet-stream; name=\"part" << i
                << ".bin\"\nContent-Disposition: attachment; filename=\"part" << i
                << ".bin\"\nContent-Transfer-Encoding: base64\n\nAAECAwQFBgcICQoLDA0ODw==\n";
    out << "--" << boundary << "--\n";
}

// The program's open: seconds, and the attachments it listed.
double programOpen(const std::string &path, size_t *listed) {
    auto begun = SteadyClock::now();
    TextFile file;
    if (file.open(path.c_str(), TextFile::READ, 65536) != DiskFile::OK) return -1;
    MessageContent::Attachment *list = nullptr;
    size_t lines = 0;
    MessageContent::fileRead(
        &file, Charset::US_ASCII,
        [](void *context, const char *) -> bool {
            ++*static_cast<size_t *>(context);
            return true;
        },
        nullptr, nullptr, &lines, 0, false, false, &list);
    double took = seconds(begun);
    *listed = 0;
    for (MessageContent::Attachment *a = list; a; a = a->next) ++*listed;
    MessageContent::attachClear(&list);
    file.close();
    return took;
}

// The bound: every line read, the boundary lines counted.
double plainScan(const std::string &path, size_t *found) {
    auto begun = SteadyClock::now();
    std::ifstream in(path, std::ios::binary);
    std::string line, open = std::string("--") + boundary;
    *found = 0;
    while (std::getline(in, line))
        if (line == open) ++*found;
    return seconds(begun);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    const std::vector<size_t> sizes =
        quick ? std::vector<size_t>{3000, 10000, 30000} : std::vector<size_t>{10000, 30000, 100000};
    const int runs = quick ? 1 : 3;
    char dir[] = "/tmp/vm-bench-mime-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string path = std::string(dir) + "/article";
    for (bool text : {false, true}) {
        const char *shape = text ? "text" : "attachment";
        double first = 0, last = 0;
        for (size_t parts : sizes) {
            articleWrite(path, parts, text);
            std::vector<double> mine, bound;
            size_t listed = 0, found = 0;
            for (int r = 0; r < runs; ++r) {
                mine.push_back(programOpen(path, &listed));
                bound.push_back(plainScan(path, &found));
            }
            if (listed != (text ? 0 : parts) || found != parts + 1) {
                fprintf(stderr, "bench_mime: %zu parts gave %zu attachments and %zu boundaries\n", parts, listed,
                        found);
                return 1;
            }
            double m = median(mine), b = median(bound);
            printf("open_%zu_%s_parts: %.3f s\n", parts, shape, m);
            printf("bound_%zu_%s_parts: %.3f s\n", parts, shape, b);
            printf("ratio_%zu_%s_parts: %.2f x\n", parts, shape, b > 0 ? m / b : 0.0);
            if (parts == sizes.front()) first = m / double(parts);
            last = m / double(parts);
        }
        // Linear: the time per part stays the same as the article grows.
        printf("per_part_growth_%s_%zu_to_%zu: %.2f x\n", shape, sizes.front(), sizes.back(),
               first > 0 ? last / first : 0.0);
    }
    unlink(path.c_str());
    rmdir(dir);
    return 0;
}
