// The Message-ID index: lookups per second on an index of 1,000,000 rows, and
// the time to rebuild it by walking a storage tree of 100,000 message files.
// --quick: 100,000 rows and 5,000 files.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_scratch.h"
#include "files/disk_file.h"
#include "files/message_id_index.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr uint32_t TYPE_CSTR = 0x43535452;
constexpr uint32_t TYPE_LONG = 0x4C4F4E47;

double seconds(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

std::string msgidOf(int64_t n) {
    char buf[64];
    snprintf(buf, sizeof buf, "<VM%016llX@bench.example>", (unsigned long long)n);
    return buf;
}

// The remainder spreads the files evenly over the directories: with n = 1234 and dirs = 100 the
// path ends in /server/group.34/VM1234.vmf. The lookup reader in main takes n back out of the
// name, so the two must change together.
std::string pathOf(const std::string &root, int64_t n, int dirs) {
    return root + "/server/group." + std::to_string(n % dirs) + "/VM" + std::to_string(n) + ".vmf";
}

std::string scratch() { return benchhome::scratch("index"); }

} // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && !strcmp(argv[1], "--quick");
    const int64_t rows = quick ? 100000 : 1000000;
    const int64_t files = quick ? 5000 : 100000;
    const int dirs = 100;
    std::string root = scratch();
    if (root.empty()) return 1;
    int rc = 0;

    {
        // Lookups. The reader takes the path apart instead of opening a file,
        // so the figure is the index's own, verification included.
        MessageIdIndex ix;
        // Must give the same node and id as the rows inserted below. For a path ending in
        // /VM41.vmf, stoll stops at the dot and returns 41, so the node is 42 and the id is
        // msgidOf(41). Searching from the right skips a "/VM" earlier in the path.
        auto reader = [](const std::string &path, int64_t *node, std::string *msgid) {
            size_t at = path.rfind("/VM");
            if (at == std::string::npos) return false;
            *node = std::stoll(path.substr(at + 3)) + 1;
            *msgid = msgidOf(*node - 1);
            return true;
        };
        if (!ix.open(root, reader)) {
            fprintf(stderr, "open: %s\n", ix.errorText().c_str());
            return 1;
        }
        std::vector<MessageIdIndex::Row> batch;
        batch.reserve(size_t(rows));
        // The rows are built before the clock starts, so only update() is timed. The paths are
        // mere strings here; no files are made for them.
        for (int64_t i = 0; i < rows; i++) batch.push_back({pathOf(root, i, 1000), i + 1, msgidOf(i)});
        auto t0 = SteadyClock::now();
        if (!ix.update(batch)) {
            fprintf(stderr, "insert: %s\n", ix.errorText().c_str());
            return 1;
        }
        double insert = seconds(t0);
        batch.clear();
        // clear() keeps the capacity; this asks for the memory of up to a million rows to be given
        // back before the lookups are timed.
        batch.shrink_to_fit();
        printf("index_rows: %lld rows\n", (long long)ix.count());
        printf("index_insert: %.0f rows/s\n", double(rows) / insert);

        // The fixed seed makes every run ask for the same sequence of ids.
        std::mt19937_64 rng(42);
        const int lookups = quick ? 50000 : 300000;
        size_t hits = 0;
        t0 = SteadyClock::now();
        for (int i = 0; i < lookups; i++) {
            size_t found = 0;
            // The remainder stays below rows, so each id asked for was inserted and the hits must
            // add up to the number of lookups.
            ix.query(msgidOf(int64_t(rng() % uint64_t(rows))), nullptr, &found);
            hits += found;
        }
        double took = seconds(t0);
        printf("index_lookup: %.0f lookups/s\n", lookups / took);
        // Mean time per lookup: 300,000 lookups in 3 s would be 10 us each.
        printf("index_lookup_latency: %.2f us\n", took * 1e6 / lookups);
        if (hits != size_t(lookups)) {
            fprintf(stderr, "lookups found %zu of %d\n", hits, lookups);
            rc = 1;
        }
        // The next block opens an index on the same root, so this one, whose rows name files that
        // were never made, is dropped first.
        ix.drop();
    }

    {
        // Rebuild from a tree of message files made with their attributes.
        auto t0 = SteadyClock::now();
        for (int d = 0; d < dirs; d++) fs::create_directories(root + "/server/group." + std::to_string(d));
        for (int64_t i = 0; i < files; i++) {
            DiskFile f;
            std::string path = pathOf(root, i, dirs), id = msgidOf(i);
            if (f.create(path.c_str(), DiskFile::READ_WRITE) != DiskFile::OK) {
                fprintf(stderr, "cannot create %s\n", path.c_str());
                return 1;
            }
            std::string text = "Message-ID: " + id + "\r\nSubject: bench\r\n\r\nbody\r\n";
            uint64_t n;
            int32_t lines = 1;
            f.write(text.data(), text.size(), &n);
            // The string sizes include the terminating zero: 6 for "bench", 9 for "Some One", and
            // id.size() + 1 for the id below.
            f.attrWrite("VELLOMARK:subject", TYPE_CSTR, 0, "bench", 6, &n);
            f.attrWrite("VELLOMARK:author", TYPE_CSTR, 0, "Some One", 9, &n);
            f.attrWrite("VELLOMARK:lines", TYPE_LONG, 0, &lines, sizeof lines, &n);
            if (f.attrWrite(MessageIdIndex::attrName, TYPE_CSTR, 0, id.c_str(), id.size() + 1, &n) != DiskFile::OK) {
                fprintf(stderr, "cannot write attributes of %s\n", path.c_str());
                return 1;
            }
        }
        // Goes to stderr because making the files is preparation, not one of the results on
        // stdout; the clock is set again before the rebuild.
        fprintf(stderr, "made %lld message files in %.1f s\n", (long long)files, seconds(t0));

        MessageIdIndex ix;
        // No reader is passed this time, so the index uses its own and reads the message files
        // themselves.
        if (!ix.open(root)) {
            fprintf(stderr, "open: %s\n", ix.errorText().c_str());
            return 1;
        }
        size_t indexed = 0;
        t0 = SteadyClock::now();
        bool ok = ix.rebuild(&indexed);
        double took = seconds(t0);
        printf("index_rebuild_files: %zu files\n", indexed);
        printf("index_rebuild: %.2f s\n", took);
        printf("index_rebuild_rate: %.0f files/s\n", double(indexed) / took);
        // A rebuild that reports success but misses files fails as well. The lookups still run
        // afterwards, and rc carries the failure to the end.
        if (!ok || indexed != size_t(files)) {
            fprintf(stderr, "rebuild: %s (%zu of %lld)\n", ix.errorText().c_str(), indexed, (long long)files);
            rc = 1;
        }
        // The real reader now: lookups that open each file to verify it.
        std::mt19937_64 rng(7);
        // Far fewer lookups than in the first part, since each one now opens a file.
        const int lookups = quick ? 2000 : 20000;
        size_t hits = 0;
        t0 = SteadyClock::now();
        for (int i = 0; i < lookups; i++) {
            size_t found = 0;
            // Ids are drawn below files, not rows, because only that many exist in the rebuilt
            // index.
            ix.query(msgidOf(int64_t(rng() % uint64_t(files))), nullptr, &found);
            hits += found;
        }
        printf("index_lookup_verified: %.0f lookups/s\n", lookups / seconds(t0));
        if (hits != size_t(lookups)) {
            fprintf(stderr, "verified lookups found %zu of %d\n", hits, lookups);
            rc = 1;
        }
        ix.drop();
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return rc;
}
