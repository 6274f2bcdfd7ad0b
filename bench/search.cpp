// The full-text index: the time of a word query over 100,000 stored articles
// (subject, author and about 80 words of body each) and the time to index them.
// The bound is the same MATCH asked of SQLite directly on the same database,
// with the same limit and order: it leaves out what the index adds around it
// (the join to the paths, the scope test, and checking each hit on disk).
// --quick: 10,000 articles.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_scratch.h"
#include "files/text_index.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

double ms(SteadyClock::time_point since) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - since).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string scratch() { return benchhome::scratch("search"); }

// A vocabulary of made-up words, drawn with a skewed (Zipf-like) frequency as
// real text is: a few words are everywhere, most are rare.
std::vector<std::string> vocabulary(size_t n) {
    const char *syll[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "de", "va", "xu", "gor", "ben", "tul"};
    std::vector<std::string> out;
    std::mt19937 rng(5);
    while (out.size() < n) {
        std::string w;
        for (int k = 2 + int(rng() % 3); k > 0; --k) w += syll[rng() % 14];
        out.push_back(w + std::to_string(out.size() % 97));
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && !strcmp(argv[1], "--quick");
    const long count = quick ? 10000 : 100000;
    std::string root = scratch();
    if (root.empty()) return 1;
    std::vector<std::string> words = vocabulary(20000);
    std::mt19937 rng(7);
    auto zipf = [&] {
        double u = std::uniform_real_distribution<double>(0, 1)(rng);
        return size_t(double(words.size()) * u * u * u);
    };
    TextIndex index;
    if (!index.open(root)) {
        fprintf(stderr, "open failed\n");
        return 1;
    }
    std::vector<TextIndex::Doc> batch;
    double indexing = 0;
    for (long n = 0; n < count; ++n) {
        std::string dir = root + "/news/Servers/s/group" + std::to_string(n % 20);
        if (n < 20) fs::create_directories(dir);
        TextIndex::Doc d;
        d.path = dir + "/VM" + std::to_string(n) + ".vmf";
        std::ofstream(d.path) << "x";
        d.subject = "Question about " + words[zipf()] + " and " + words[zipf()];
        d.author = "Poster " + std::to_string(n % 500) + " poster" + std::to_string(n % 500) + "@example.org";
        for (int k = 0; k < 80; ++k) d.body += words[zipf()] + (k % 12 == 11 ? "\n" : " ");
        batch.push_back(std::move(d));
        if (batch.size() == 500 || n + 1 == count) {
            auto t0 = SteadyClock::now();
            if (!index.update(batch)) {
                fprintf(stderr, "update failed: %s\n", index.errorText().c_str());
                return 1;
            }
            indexing += ms(t0);
            batch.clear();
        }
    }

    // A rare word, a middling one, a common one, and two words together.
    const std::vector<std::string> queries = {words[15000], words[3000], words[10], words[200] + " " + words[300]};
    sqlite3 *db = nullptr;
    sqlite3_open_v2((root + "/" + TextIndex::fileName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *plain = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid FROM fts WHERE fts MATCH ?1 ORDER BY rank LIMIT 500", -1, &plain, nullptr);
    std::vector<double> ours, bound;
    size_t hitsCommon = 0;
    for (int round = 0; round < 5; ++round) {
        for (const std::string &q : queries) {
            std::vector<TextIndex::Hit> hits;
            auto t0 = SteadyClock::now();
            index.search(q, TextIndex::SCOPE_ALL, "", 500, &hits);
            ours.push_back(ms(t0));
            if (q == words[10]) hitsCommon = hits.size();

            std::string match = TextIndex::matchExpression(q);
            t0 = SteadyClock::now();
            sqlite3_bind_text(plain, 1, match.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(plain) == SQLITE_ROW) {}
            sqlite3_reset(plain);
            bound.push_back(ms(t0));
        }
    }
    sqlite3_finalize(plain);
    sqlite3_close(db);
    printf("search_articles: %ld articles\n", count);
    printf("search_index_rate: %.0f articles/s\n", double(count) / (indexing / 1000));
    printf("search_hits_common_word: %zu hits (limit 500)\n", hitsCommon);
    printf("search_ms: %.1f ms (goal under 200)\n", median(ours));
    printf("search_ms_slowest_query: %.1f ms (goal under 200)\n", *std::max_element(ours.begin(), ours.end()));
    printf("search_plain_fts5_ms: %.1f ms\n", median(bound));
    printf("search_vs_plain: %.2f x\n", median(ours) / std::max(median(bound), 1e-6));
    index.close();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
