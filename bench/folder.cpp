// The header list's data side: a folder of 100,000 message files read by the
// folder reader into rows, threaded and sorted (time from the start of the read
// to the finished order, and the memory per row), first without the row cache
// and then reopened with it; and threading and sorting alone for 1,000,000 rows
// in memory. --quick: 10,000 files, 100,000 rows.
// --million alone: a folder of 1,000,000 files read once to fill the row cache,
// then reopened with it: the time to all rows threaded and sorted, to the first
// rows, and the peak resident size per row, each beside its goal (one run; the
// files take minutes to write; VM_BENCH_KEEP=1 keeps them).
// The filter box over 100,000 threaded and sorted rows (--quick: 10,000): one
// keystroke is one pass of the words typed so far over every row, beside a
// plain pass that lowers each row's texts and looks for the words with strstr
// (the bound leaves out accents, the outline's parent rows and the hand-over to
// the list); and the join of replies by subject over the same rows.
//
// Bounds, measured in the same run on the same data:
//  folder_read_bound  a plain reader of the same files: one directory pass, per
//                     file open, fstat, one fgetxattr of the record and close,
//                     the record parsed into plain strings, then threaded by a
//                     hash map of Message-IDs and sorted by (thread's date,
//                     date). It leaves out the killfile check, the header
//                     list's own structures and the watch of the directory.
//  memory_bound       the same threading and sort over plain structs of the
//                     same strings already in memory.
// Memory per row is given by heap and by peak resident size (VmHWM, reset
// through /proc/self/clear_refs before each phase).
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/alert.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/thread.h"
#include "bench_home.h"
#include "files/disk_file.h"
#include "folder_path.h"
#include "message/header_block.h"
#include "settings/schema.h"
#include "storage/folder_cache.h"
#include "storage/folder_reader.h"
#include "storage/header_filter.h"
#include "storage/header_sort.h"
#include "storage/message_file.h"
#include "storage/threader.h"

namespace fs = std::filesystem;
using namespace benchpath;

namespace {

// Scratch space beside the program, on the build's disk (user attributes).
std::string scratch() { return benchhome::scratch("folder"); }

// Threads of up to 12 articles, each answering an earlier one of its thread;
// about one article in 20 is missing (expired), so some replies hang under a
// grandparent or stand alone under an absent root.
struct Shape {
    // Number of the thread's first article. It goes into the subject, so all articles of a thread
    // share one subject text.
    long thread;
    std::vector<long> refs; // article numbers, root first
};

// Builds the threads one after another over consecutive numbers. The output of mt19937 is fixed by
// the standard, so the same count and seed give the same threads in every run.
std::vector<Shape> shapes(long count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Shape> out((size_t)count);
    long start = 0;
    while (start < count) {
        long size = 1 + long(rng() % 12);
        // The second condition cuts the last thread short when it would run past count.
        for (long i = start; i < start + size && i < count; ++i) {
            Shape &s = out[size_t(i)];
            s.thread = start;
            if (i == start) continue;
            // Picks any earlier article of the same thread. With start 24 and i 27 the remainder
            // is 0 to 2, so the parent is 24, 25 or 26. The root has to be skipped before this
            // line, as its divisor would be zero.
            long parent = start + long(rng() % uint32_t(i - start));
            // The parent's own list plus the parent gives the whole chain: if 26 answers 24, a
            // reply to 26 gets 24, 26. The vector was sized up front, so the reference s stays
            // valid.
            s.refs = out[size_t(parent)].refs;
            s.refs.push_back(parent);
            // Drops the second entry and keeps the root in front. A parent holds at most ten
            // references, so the list is never more than one too long and a single erase is
            // enough.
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
    std::string path = dir + "/" + MessageFile::filename((unsigned long)(20001 + n));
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

void quiet(const std::string &text) { fprintf(stderr, "alert: %s\n", text.c_str()); }

// The plain rows of the bounds, and their threading and sort.
struct Plain {
    std::string subject, author, email, to, newsgroups, msgid, references, filename;
    int64_t date = 0;
    int32_t lines = 0;
    uint64_t size = 0;
    int64_t node = -1;
};

// Threads by the first reference (else the own Message-ID), parents by the last
// reference present, then one sort by (thread's date, thread, date, row).
size_t plainThreadSort(std::vector<Plain> &rows, std::vector<uint32_t> *order) {
    const size_t n = rows.size();
    std::unordered_map<std::string_view, uint32_t> byId(n * 2);
    for (size_t i = 0; i < n; ++i) byId.emplace(rows[i].msgid, uint32_t(i));
    std::unordered_map<std::string_view, uint32_t> threads(n);
    std::vector<uint32_t> thread(n), parent(n, UINT32_MAX);
    std::vector<int64_t> threadDate;
    for (size_t i = 0; i < n; ++i) {
        std::string_view refs = rows[i].references, first, last;
        for (size_t p = 0; p < refs.size();) {
            while (p < refs.size() && refs[p] == ' ') ++p;
            size_t q = refs.find(' ', p);
            if (q == std::string_view::npos) q = refs.size();
            if (q > p) {
                std::string_view r = refs.substr(p, q - p);
                if (first.empty()) first = r;
                if (byId.count(r)) last = r;
            }
            p = q;
        }
        if (!last.empty()) parent[i] = byId[last];
        auto t = threads.emplace(first.empty() ? std::string_view(rows[i].msgid) : first, uint32_t(threadDate.size()));
        if (t.second) threadDate.push_back(rows[i].date);
        thread[i] = t.first->second;
        threadDate[thread[i]] = std::min(threadDate[thread[i]], rows[i].date);
    }
    order->resize(n);
    for (size_t i = 0; i < n; ++i) (*order)[i] = uint32_t(i);
    std::sort(order->begin(), order->end(), [&](uint32_t a, uint32_t b) {
        uint32_t ta = thread[a], tb = thread[b];
        if (ta != tb) return threadDate[ta] != threadDate[tb] ? threadDate[ta] < threadDate[tb] : ta < tb;
        if (rows[a].date != rows[b].date) return rows[a].date < rows[b].date;
        return a < b;
    });
    return threads.size();
}

// The plain reader of the folder_read_bound.
bool plainRead(const std::string &folder, std::vector<Plain> *rows) {
    static const char *const names[] = {"VELLOMARK:subject",    "VELLOMARK:author",     "VELLOMARK:email",
                                        "VELLOMARK:to",         "VELLOMARK:newsgroups", "VELLOMARK:msgid",
                                        "VELLOMARK:references", "VELLOMARK:datetime",   "VELLOMARK:lines"};
    DIR *d = opendir(folder.c_str());
    if (!d) return false;
    int dfd = dirfd(d);
    std::string blob(4096, '\0');
    while (struct dirent *de = readdir(d)) {
        if (de->d_type != DT_REG) continue;
        int fd = openat(dfd, de->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        ssize_t got = fstat(fd, &st) == 0 ? fgetxattr(fd, DiskFile::attrXattr, blob.data(), blob.size()) : -1;
        close(fd);
        if (got < 0) continue;
        std::string_view v[9];
        DiskFile::attrRecordFind(std::string_view(blob.data(), size_t(got)), names, 9, v);
        Plain p;
        auto text = [](std::string_view x) { return std::string(x.substr(0, x.find('\0'))); };
        p.subject = text(v[0]);
        p.author = text(v[1]);
        p.email = text(v[2]);
        p.to = text(v[3]);
        p.newsgroups = text(v[4]);
        p.msgid = text(v[5]);
        p.references = text(v[6]);
        int32_t t = 0;
        if (v[7].size() >= 4) memcpy(&t, v[7].data(), 4);
        p.date = int64_t(t) * 1000000;
        if (v[8].size() >= 4) memcpy(&p.lines, v[8].data(), 4);
        p.filename = de->d_name;
        p.size = uint64_t(st.st_size);
        p.node = int64_t(st.st_ino);
        rows->push_back(std::move(p));
    }
    closedir(d);
    return true;
}

// One reading in a process of its own, so that its peak resident size is its
// own and not what an earlier reading left to the allocator.
Reading readChild(const std::string &root, const std::string &folder, long files) {
    Reading out;
    std::string cmd = fs::read_symlink("/proc/self/exe").string() + " --reading '" + root + "' '" + folder + "' " +
                      std::to_string(files);
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    int ok = 0;
    if (fscanf(p, "reading %d %ld %zu %lf %lf %lf %lf %lf %ld", &ok, &out.rows, &out.threads, &out.total, &out.sorting,
               &out.heapPerRow, &out.rssPerRow, &out.first, &out.fromCache) != 9)
        ok = 0;
    out.ok = pclose(p) == 0 && ok;
    return out;
}

int readingMain(const char *root, const char *folder, long files) {
    Text::copy(storagePath, root, sizeof storagePath);
    Reading r = readFolder(folder, files);
    printf("reading %d %ld %zu %.6f %.6f %.1f %.1f %.6f %ld\n", r.ok ? 1 : 0, r.rows, r.threads, r.total, r.sorting,
           r.heapPerRow, r.rssPerRow, r.first, r.fromCache);
    return r.ok ? 0 : 1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int folderBench(long files, int runs) {
    std::string root = scratch();
    if (root.empty()) return 1;
    // The cache lives in the storage root; the folder is one of its groups.
    Text::copy(storagePath, root, sizeof storagePath);
    std::string dir = root + "/group";
    int rc = mkdir(dir.c_str(), 0700) == 0 ? 0 : 1;
    std::vector<Shape> s = shapes(files + files / 10, 7);
    long written = 0;
    for (long n = 0; !rc && n < long(s.size()) && written < files; ++n) {
        if (n % 20 == 7) continue; // expired
        if (!writeArticle(dir, n, s[size_t(n)])) {
            fprintf(stderr, "writing article %ld failed\n", n);
            rc = 1;
            break;
        }
        ++written;
    }
    // The cache trusts no record read within moments of its file's change; a
    // real reopen comes later than that.
    if (!rc) Clock::snooze(FolderCache::settleNs / 1000 + 100000);
    // Cold reads would measure the disk: the files were just written. Each
    // round reads without the cache, with it, and as the plain reader.
    std::vector<double> cold, warm, bound, coldAfter, warmFirst;
    Reading first, cached;
    for (int round = 0; !rc && round < runs; ++round) {
        FolderCache::uninstall(root);
        first = readChild(root, dir, files);
        cached = readChild(root, dir, files);
        if (!first.ok || !cached.ok) {
            rc = 1;
            break;
        }
        cold.push_back(first.total);
        coldAfter.push_back(first.sorting);
        warm.push_back(cached.total);
        warmFirst.push_back(cached.first);
        std::vector<Plain> plain;
        std::vector<uint32_t> order;
        SteadyClock::time_point t0 = SteadyClock::now();
        if (!plainRead(dir, &plain) || long(plain.size()) != files) {
            fprintf(stderr, "the plain reader found %zu files\n", plain.size());
            rc = 1;
            break;
        }
        plainThreadSort(plain, &order);
        bound.push_back(seconds(t0));
    }
    if (!rc) {
        double c = median(cold), b = median(bound), w = median(warm);
        printf("folder_files: %ld files\n", files);
        printf("folder_runs: %d runs (medians)\n", runs);
        printf("folder_read_thread_sort: %.3f s\n", c);
        printf("folder_read_bound: %.3f s\n", b);
        printf("folder_read_ratio: %.2f x (goal 1.30 x)\n", c / b);
        printf("folder_thread_sort_after_read: %.3f s\n", median(coldAfter));
        printf("folder_reopen_cached: %.3f s\n", w);
        printf("folder_reopen_cached_ratio: %.2f x of the bound\n", w / b);
        printf("folder_reopen_cached_first_rows: %.3f s\n", median(warmFirst));
        printf("folder_reopen_rows_from_cache: %ld rows\n", cached.fromCache);
        printf("folder_rows_per_second: %.0f rows/s\n", double(files) / c);
        printf("folder_memory_per_row: %.0f bytes heap, %.0f bytes peak RSS (goal 800)\n", first.heapPerRow,
               first.rssPerRow);
        printf("folder_memory_per_row_cached: %.0f bytes heap, %.0f bytes peak RSS (goal 800)\n", cached.heapPerRow,
               cached.rssPerRow);
        printf("folder_threads: %zu threads\n", first.threads);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return rc;
}

// A reopen of 1,000,000 rows with the cache, beside its goals.
int millionBench(long files) {
    std::string root = scratch();
    if (root.empty()) return 1;
    Text::copy(storagePath, root, sizeof storagePath);
    std::string dir = root + "/group";
    int rc = mkdir(dir.c_str(), 0700) == 0 ? 0 : 1;
    std::vector<Shape> s = shapes(files + files / 10, 7);
    SteadyClock::time_point tw = SteadyClock::now();
    long written = 0;
    for (long n = 0; !rc && n < long(s.size()) && written < files; ++n) {
        if (n % 20 == 7) continue; // expired
        if (!writeArticle(dir, n, s[size_t(n)])) {
            fprintf(stderr, "writing article %ld failed\n", n);
            rc = 1;
        }
        ++written;
    }
    double writing = seconds(tw);
    s.clear();
    s.shrink_to_fit();
    if (!rc) Clock::snooze(FolderCache::settleNs / 1000 + 100000);
    Reading first, cached;
    if (!rc) {
        first = readChild(root, dir, files);
        cached = first.ok ? readChild(root, dir, files) : Reading();
        if (!first.ok || !cached.ok) rc = 1;
    }
    if (!rc) {
        printf("million_files: %ld files (written in %.1f s)\n", files, writing);
        printf("million_read_thread_sort: %.3f s (no cache)\n", first.total);
        printf("million_reopen_cached: %.3f s (goal 5.000 s)\n", cached.total);
        printf("million_reopen_cached_first_rows: %.3f s (goal 0.100 s)\n", cached.first);
        printf("million_reopen_cached_thread_sort_after_read: %.3f s\n", cached.sorting);
        printf("million_reopen_rows_from_cache: %ld rows\n", cached.fromCache);
        printf("million_memory_per_row_cached: %.0f bytes heap, %.0f bytes peak RSS (goal 800)\n", cached.heapPerRow,
               cached.rssPerRow);
        printf("million_memory_per_row: %.0f bytes heap, %.0f bytes peak RSS (no cache)\n", first.heapPerRow,
               first.rssPerRow);
        printf("million_threads: %zu threads\n", cached.threads);
    }
    // VM_BENCH_KEEP keeps the files for further readings ("--reading ROOT FOLDER COUNT").
    if (getenv("VM_BENCH_KEEP")) {
        printf("million_kept: %s\n", dir.c_str());
        return rc;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return rc;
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
    d.filename = strdup(MessageFile::filename((unsigned long)(20001 + n % 979999)).c_str());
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
    peakReset();
    size_t rss0 = statusKb("VmRSS:");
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
    size_t rss1 = statusKb("VmHWM:");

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
    for (HeaderRow *r : outline.rows()) delete r;
    outline.replace({});

    // The same rows as plain structs, threaded and sorted the plain way.
    std::vector<Plain> plain;
    plain.reserve(numbers.size());
    for (long n : numbers) {
        HeaderRow *r = memoryRow(n, s[size_t(n)]);
        Plain p;
        p.subject = r->data.subject;
        p.author = r->data.author;
        p.email = r->data.email;
        p.to = r->data.to;
        p.newsgroups = r->data.newsgroups;
        p.msgid = r->data.msgid;
        p.references = r->data.references;
        p.filename = r->data.filename;
        p.date = r->data.dateTime;
        p.lines = r->data.lines;
        p.size = r->data.size;
        delete r;
        plain.push_back(std::move(p));
    }
    std::vector<uint32_t> order;
    SteadyClock::time_point t3 = SteadyClock::now();
    plainThreadSort(plain, &order);
    double bound = seconds(t3);

    printf("memory_rows: %ld rows\n", count);
    printf("memory_thread: %.3f s\n", threading);
    printf("memory_sort_date: %.3f s\n", sorting);
    printf("memory_thread_and_sort: %.3f s\n", threading + sorting);
    printf("memory_bound: %.3f s\n", bound);
    printf("memory_ratio: %.2f x (goal 1.20 x)\n", (threading + sorting) / bound);
    printf("memory_sort_subject_author_date: %.3f s\n", sortingKeys);
    printf("memory_per_row: %.0f bytes heap, %.0f bytes peak RSS (goal 800)\n", double(heap1 - heap0) / double(count),
           double(rss1 - rss0) / double(count));
    return 0;
}

// Typing "question 4 bob" a key at a time.
int filterBench(long count) {
    std::vector<Shape> s = shapes(count + count / 10, 13);
    std::vector<HeaderRow *> batch;
    for (long n = 0; n < long(s.size()) && long(batch.size()) < count; ++n)
        if (n % 20 != 7) batch.push_back(memoryRow(n, s[size_t(n)]));
    Threader threads;
    HeaderRows outline;
    threads.listMsgIDadd(&batch);
    threads.listThreadAdd(batch);
    threads.superItemAll();
    outline.replace(batch);
    if (!HeaderSort::sort(&outline, &threads)) return 1;
    const std::vector<HeaderRow *> &rows = outline.rows();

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

    // Joining replies by subject: the extra step over the threaded rows.
    SteadyClock::time_point tj = SteadyClock::now();
    threads.subjectJoin(true);
    double joining = seconds(tj);
    printf("subject_join: %.3f s over %zu rows\n", joining, rows.size());
    for (HeaderRow *r : outline.rows()) delete r;
    outline.replace({});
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
    if (argc == 5 && !strcmp(argv[1], "--reading")) {
        int rc = readingMain(argv[2], argv[3], atol(argv[4]));
        Thread::state(false);
        Thread::stop();
        return rc;
    }
    if (argc == 3 && !strcmp(argv[1], "--memory")) {
        int rc = memoryBench(atol(argv[2]));
        Thread::state(false);
        Thread::stop();
        return rc;
    }
    if (argc == 2 && !strcmp(argv[1], "--million")) {
        int rc = millionBench(1000000);
        Thread::state(false);
        Thread::stop();
        return rc;
    }
    int rc = folderBench(quick ? 10000 : 100000, quick ? 1 : 3);
    if (!rc) rc = filterBench(quick ? 10000 : 100000);
    if (!rc) {
        // In a process of its own, for its peak resident size.
        std::string cmd = fs::read_symlink("/proc/self/exe").string() + " --memory " + (quick ? "100000" : "1000000");
        fflush(stdout);
        rc = system(cmd.c_str()) == 0 ? 0 : 1;
    }
    Thread::state(false);
    Thread::stop();
    return rc;
}
