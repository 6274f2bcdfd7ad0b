// Parses article headers from the header fixtures, as a download does, and
// reports how many headers and bytes per second the header buffer reads.
//   bench_headers [--quick]
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "message/header_block.h"

namespace {

// The names are sorted because readdir gives them in no fixed order, so every run parses the
// fixtures in the same sequence. A missing directory yields an empty vector, which main reports as
// an error.
std::vector<std::string> loadFixtures() {
    std::vector<std::string> names;
    const std::string dir = std::string(VM_FIXTURES) + "/message/headers";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            // The length test comes first: it skips a file named only ".hdr" and keeps the
            // subtraction from wrapping on shorter names.
            if (n.size() > 4 && n.substr(n.size() - 4) == ".hdr") names.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> data;
    for (const std::string &path : names) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        data.push_back(ss.str());
    }
    return data;
}

} // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    const size_t total = quick ? 20000 : 100000;
    std::vector<std::string> fixtures = loadFixtures();
    if (fixtures.empty()) {
        fprintf(stderr, "bench_headers: no header fixtures in %s/message/headers\n", VM_FIXTURES);
        return 1;
    }

    size_t bytes = 0, checksum = 0;
    HeaderBlock h;
    auto start = std::chrono::steady_clock::now();
    for (size_t n = 0; n < total; ++n) {
        const std::string &text = fixtures[n % fixtures.size()];
        size_t at = 0;
        // Lines as a text file hands them over: without their line ends.
        HeaderBlock::LineSource src = [&](std::string *line) -> int {
            // After a last line without a newline, at is one past the size, hence >= rather than
            // ==.
            if (at >= text.size()) return 0;
            size_t nl = text.find('\n', at);
            size_t end = nl == std::string::npos ? text.size() : nl;
            size_t len = end - at;
            // For "A\r\n" the newline is at 2, so len is 2 and drops to 1, leaving "A".
            if (len && text[end - 1] == '\r') --len;
            line->assign(text, at, len);
            at = end + 1;
            return 1;
        };
        h.clear();
        if (!h.read(src)) return 1;
        // Reading the fields puts their access inside the timed loop and gives the parsed results
        // a use. A sum of zero at the end makes the run fail.
        checksum += h.stringSubject().size() + h.stringAuthor().size() + size_t(h.dateTime().value_or(0) & 0xFF) +
                    h.stringMessageID().size() + h.stringReferences().size();
        // Counts only what the parser pulled from the text; min takes off the one position that at
        // can stand past the end.
        bytes += std::min(at, text.size());
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("headers_parsed: %zu headers\n", total);
    printf("headers_per_second: %.0f headers/s\n", double(total) / secs);
    printf("bytes_per_second: %.0f B/s\n", double(bytes) / secs);
    if (checksum == 0) return 1;
    return 0;
}
