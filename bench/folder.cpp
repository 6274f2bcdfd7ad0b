// The header list's data side: a folder of 100,000 message files read by the
// folder reader into rows, threaded and sorted (time from the start of the read
// to the finished order, and the memory per row), and threading and sorting
// alone for 1,000,000 rows in memory. --quick: 10,000 files, 100,000 rows.
// The filter box over the read folder: one keystroke is one pass of the words
// typed so far over every row, beside a plain pass that lowers each row's
// texts and looks for the words with strstr (the bound leaves out accents,
// the outline's parent rows and the hand-over to the list).
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/alert.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/thread.h"
#include "message/header_block.h"
#include "settings/schema.h"
#include "storage/folder_reader.h"
#include "storage/header_filter.h"
#include "storage/header_sort.h"
#include "storage/message_file.h"
#include "storage/threader.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

double seconds(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

size_t heapUsed() { return mallinfo2().uordblks; }

// Scratch space beside the program, on the build's disk (user attributes).
std::string scratch() {
    std::error_code ec;
    fs::path base = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec || base.empty()) base = fs::current_path();
    std::string t = (base / "folder-bench-XXXXXX").string();
    return mkdtemp(t.data()) ? t : std::string();
}

// Threads of up to 12 articles, each answering an earlier one of its thread;
// about one article in 20 is missing (expired), so some replies hang under a
// grandparent or stand alone under an absent root.
struct Shape {
    long thread;
    std::vector<long> refs; // article numbers, root first
};

std::vector<Shape> shapes(long count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Shape> out((size_t)count);
    long start = 0;
    while (start < count) {
        long size = 1 + long(rng() % 12);
        for (long i = start; i < start + size && i < count; ++i) {
            Shape &s = out[size_t(i)];
            s.thread = start;
            if (i == start) continue;
            long parent = start + long(rng() % uint32_t(i - start));
            s.refs = out[size_t(parent)].refs;
            s.refs.push_back(parent);
            if (s.refs.size() > 10) s.refs.erase(s.refs.begin() + 1);
        }
        start += size;
    }
    return out;
}

std::string msgid(long n) { return "<art." + std::to_string(n) + "@news.example.org>"; }

std::string references(const Shape &s) {
    std::string r;
    for (long p : s.refs) r += (r.empty() ? "" : " ") + msgid(p);
    return r;
}

const char *authors[] = {"Alice Example", "bob", "Carol Q. Poster", "dave", "Eve", "Frank Writer", "grace"};

bool writeArticle(const std::string &dir, long n, const Shape &s) {
    char name[32];
    MessageFile::filename(name, (unsigned long)(20001 + n), sizeof name);
    std::string path = dir + "/" + name;
    std::vector<std::string> lines = {
        "Path: news.example.org!not-for-mail",
        std::string("From: ") + authors[n % 7] + " <poster" + std::to_string(n % 7) + "@example.org>",
        "Newsgroups: alt.test.bench",
        "Subject: " + std::string(s.refs.empty() ? "" : "Re: ") + "Question number " + std::to_string(s.thread),
        "Date: " + std::to_string(1 + n % 28) + " Mar 2001 16:05:" + std::to_string(10 + n % 50) + " +0000",
        "Message-ID: " + msgid(n),
        "Lines: 3",
        "Content-Type: text/plain; charset=ISO-8859-1",
    };
    if (!s.refs.empty()) lines.push_back("References: " + references(s));
    HeaderBlock header;
    std::string text;
    for (const std::string &l : lines) {
        header.add(l);
        text += l + "\n";
    }
    header.end();
    text += "\nbody one\nbody two\nbody three\n";
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = fclose(f) == 0 && ok;
    return ok && MessageFile::attrCreate(path.c_str(), typeNews, &header, Charset::ISO_8859_1, false, 3, false, -1);
}

struct Host : FolderReader::Host {
    std::string folder;
    std::atomic<int> stops{0};
    bool path(char *p, unsigned long size, int32_t *type) override {
        Text::copy(p, folder, size);
        *type = 3;
        return true;
    }
    bool daemonCont() override { return true; }
    void post(uint32_t what) override {
        if (what == FolderReader::msgStop) ++stops;
    }
};

void filterBench(const std::vector<HeaderRow *> &rows);

void quiet(const std::string &text) { fprintf(stderr, "alert: %s\n", text.c_str()); }

// The folder: the reader walks it, the loop below plays the header list while
// it loads (rows registered and appended flat), then threads and sorts.
int folderBench(long files) {
    std::string dir = scratch();
    if (dir.empty()) {
        fprintf(stderr, "no scratch directory\n");
        return 1;
    }
    int rc = 0;
    std::vector<Shape> s = shapes(files + files / 10, 7);
    long written = 0;
    for (long n = 0; n < long(s.size()) && written < files; ++n) {
        if (n % 20 == 7) continue; // expired
        if (!writeArticle(dir, n, s[size_t(n)])) {
            fprintf(stderr, "writing article %ld failed\n", n);
            rc = 1;
            break;
        }
        ++written;
    }
    if (!rc) {
        // Cold reads would measure the disk: the files were just written.
        Host host;
        host.folder = dir;
        Threader threads;
        HeaderRows outline;
        size_t heap0 = heapUsed();
        SteadyClock::time_point t0 = SteadyClock::now();
        long rows = 0;
        {
            FolderReader reader(&host);
            reader.run();
            reader.postMessage(FolderReader::msgRead);
            std::vector<HeaderRow *> batch;
            FolderReader::Item item;
            for (;;) {
                batch.clear();
                while (batch.size() < 5000 && reader.get(&item))
                    if (item.operation == FolderReader::opCreate && item.item) batch.push_back(item.item);
                if (!batch.empty()) {
                    threads.listMsgIDadd(&batch);
                    threads.listThreadAdd(batch);
                    for (HeaderRow *r : batch) outline.addAt(r, outline.count());
                    rows += long(batch.size());
                    continue;
                }
                if (host.stops > 0 && reader.queued() == 0) break;
                if (seconds(t0) > 600) {
                    fprintf(stderr, "the reading did not end\n");
                    rc = 1;
                    break;
                }
                Clock::snooze(1000);
            }
        }
        SteadyClock::time_point t1 = SteadyClock::now();
        if (!rc && !HeaderSort::readStop(&outline, &threads)) rc = 1;
        double total = seconds(t0), sorting = seconds(t1);
        size_t heap1 = heapUsed();
        if (!rc && rows != files) {
            fprintf(stderr, "%ld rows, %ld files\n", rows, files);
            rc = 1;
        }
        if (!rc) {
            printf("folder_files: %ld files\n", files);
            printf("folder_read_thread_sort: %.3f s\n", total);
            printf("folder_thread_sort_after_read: %.3f s\n", sorting);
            printf("folder_rows_per_second: %.0f rows/s\n", double(files) / total);
            printf("folder_memory_per_row: %.0f bytes\n", double(heap1 - heap0) / double(files));
            printf("folder_threads: %zu threads\n", threads.threadCount());
            filterBench(outline.rows());
            // Joining replies by subject: the extra step over the threaded rows.
            viewThreadSubject = true;
            SteadyClock::time_point tj = SteadyClock::now();
            threads.subjectJoin(true);
            double joining = seconds(tj);
            HeaderSort::sort(&outline, &threads);
            printf("folder_subject_join: %.3f s\n", joining);
            printf("folder_threads_joined_by_subject: %zu threads\n", threads.threadCount());
            viewThreadSubject = false;
        }
        for (HeaderRow *r : outline.rows()) delete r;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Typing "question 4 bob" a key at a time.
void filterBench(const std::vector<HeaderRow *> &rows) {
    const std::string typed = "question 4 bob";
    std::vector<double> ours, plain;
    size_t shownLast = 0, plainLast = 0;
    for (int round = 0; round < 3; ++round) {
        for (size_t k = 1; k <= typed.size(); ++k) {
            std::string text = typed.substr(0, k);
            std::vector<uint8_t> shown;
            SteadyClock::time_point t0 = SteadyClock::now();
            HeaderFilter::shownRows(WordFilter(text), rows, &shown);
            ours.push_back(seconds(t0) * 1000);
            shownLast = size_t(std::count(shown.begin(), shown.end(), 1));

            t0 = SteadyClock::now();
            std::vector<std::string> words;
            for (size_t i = 0, j; i < text.size(); i = j + 1) {
                j = text.find(' ', i);
                if (j == std::string::npos) j = text.size();
                if (j > i) words.push_back(text.substr(i, j - i));
            }
            size_t hits = 0;
            std::string low;
            for (const HeaderRow *r : rows) {
                low.clear();
                for (const char *p : {r->data.subject, r->data.author, r->data.email}) {
                    for (; p && *p; ++p) low.push_back(char(tolower((unsigned char)*p)));
                    low.push_back('\n');
                }
                bool all = true;
                for (const std::string &w : words) all = all && strstr(low.c_str(), w.c_str());
                hits += all;
            }
            plain.push_back(seconds(t0) * 1000);
            plainLast = hits;
        }
    }
    printf("filter_rows: %zu rows\n", rows.size());
    printf("filter_shown_last_key: %zu rows (%zu matching)\n", shownLast, plainLast);
    printf("filter_keystroke_ms: %.1f ms (goal under 100)\n", median(ours));
    printf("filter_keystroke_plain_ms: %.1f ms\n", median(plain));
    printf("filter_keystroke_vs_plain: %.2f x\n", median(ours) / std::max(median(plain), 1e-6));
}

HeaderRow *memoryRow(long n, const Shape &s) {
    MessageFile::Data d;
    memset(&d, 0, sizeof d);
    d.msgid = strdup(msgid(n).c_str());
    std::string refs = references(s);
    d.references = strdup(refs.empty() ? MessageFile::noneStr : refs.c_str());
    std::string subject = std::string(s.refs.empty() ? "" : "Re: ") + "Question number " + std::to_string(s.thread);
    d.subject = strdup(subject.c_str());
    d.author = strdup(authors[n % 7]);
    d.email = strdup(("poster" + std::to_string(n % 7) + "@example.org").c_str());
    char name[32];
    MessageFile::filename(name, (unsigned long)(20001 + n % 979999), sizeof name);
    d.filename = strdup(name);
    d.newsgroups = strdup("alt.test.bench");
    d.to = strdup(MessageFile::noneStr);
    d.dateTime = (983000000LL + (n * 7919) % 2000000) * 1000000;
    d.lines = int32_t(n % 200);
    d.size = uint64_t(800 + n % 5000);
    d.type = typeNews;
    return new HeaderRow(&d);
}

// Rows in memory, arriving in a shuffled order.
int memoryBench(long count) {
    std::vector<Shape> s = shapes(count + count / 10, 11);
    std::vector<long> numbers;
    for (long n = 0; n < long(s.size()) && long(numbers.size()) < count; ++n)
        if (n % 20 != 7) numbers.push_back(n);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(3));
    size_t heap0 = heapUsed();
    std::vector<HeaderRow *> batch;
    batch.reserve(numbers.size());
    for (long n : numbers) batch.push_back(memoryRow(n, s[size_t(n)]));

    Threader threads;
    HeaderRows outline;
    SteadyClock::time_point t0 = SteadyClock::now();
    threads.listMsgIDadd(&batch);
    threads.listThreadAdd(batch);
    threads.superItemAll();
    double threading = seconds(t0);
    outline.replace(batch);

    SteadyClock::time_point t1 = SteadyClock::now();
    bool ok = HeaderSort::sort(&outline, &threads);
    double sorting = seconds(t1);
    size_t heap1 = heapUsed();

    // Several keys on texts: subject, then author, then date.
    HeaderColumns::columnInfo[HeaderRow::colSubject - 1].sort = 1;
    HeaderColumns::columnInfo[HeaderRow::colAuthor - 1].sort = 2;
    HeaderColumns::columnInfo[HeaderRow::colDateTime - 1].sort = 3;
    HeaderColumns::colLists();
    SteadyClock::time_point t2 = SteadyClock::now();
    ok = HeaderSort::sort(&outline, &threads) && ok;
    double sortingKeys = seconds(t2);
    HeaderColumns::colDefaults();

    if (!ok || outline.count() != size_t(count)) {
        fprintf(stderr, "sorting failed: %zu rows of %ld\n", outline.count(), count);
        return 1;
    }
    printf("memory_rows: %ld rows\n", count);
    printf("memory_thread: %.3f s\n", threading);
    printf("memory_sort_date: %.3f s\n", sorting);
    printf("memory_thread_and_sort: %.3f s\n", threading + sorting);
    printf("memory_sort_subject_author_date: %.3f s\n", sortingKeys);
    printf("memory_per_row: %.0f bytes\n", double(heap1 - heap0) / double(count));
    for (HeaderRow *r : outline.rows()) delete r;
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && !strcmp(argv[1], "--quick");
    Alert::install({quiet, nullptr, nullptr});
    HeaderColumns::colDefaults();
    viewThreaded = true;
    Thread::start();
    Thread::state(true);
    int rc = folderBench(quick ? 10000 : 100000);
    if (!rc) rc = memoryBench(quick ? 100000 : 1000000);
    Thread::state(false);
    Thread::stop();
    return rc;
}
