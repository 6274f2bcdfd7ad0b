// The header list's data path as the benchmarks measure it: the folder reader
// reads a folder, a loop plays the header list while rows arrive (registered
// and appended flat), then the rows are threaded and sorted. Included by the
// benchmarks only.
#pragma once
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "settings/schema.h"
#include "storage/folder_cache.h"
#include "storage/folder_reader.h"
#include "storage/header_sort.h"
#include "storage/threader.h"

namespace benchpath {

using SteadyClock = std::chrono::steady_clock;

inline double seconds(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

inline size_t heapUsed() { return mallinfo2().uordblks; }

struct Host : FolderReader::Host {
    std::string folder;
    std::atomic<int> stops{0};
    int32_t type = 3;
    bool path(char *p, unsigned long size, int32_t *storageType) override {
        Text::copy(p, folder, size);
        *storageType = type;
        return true;
    }
    bool daemonCont() override { return true; }
    void post(uint32_t what) override {
        if (what == FolderReader::msgStop) ++stops;
    }
};

// Resident size now and its peak since the last reset, in bytes.
inline size_t statusKb(const char *key) {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    size_t kb = 0, n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, key, n)) kb = size_t(strtoull(line + n, nullptr, 10));
    fclose(f);
    return kb * 1024;
}
inline void peakReset() {
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (f) {
        fputs("5", f);
        fclose(f);
    }
}

struct Reading {
    bool ok = false;
    long rows = 0;
    size_t threads = 0;
    double total = 0, sorting = 0, heapPerRow = 0, rssPerRow = 0;
    double first = -1;  // the first row taken
    long fromCache = 0; // rows the reader gave from the row cache
};

// The reader walks the folder, the loop below plays the header list while it
// loads (rows registered and appended flat), then threads and sorts.
inline Reading readFolder(const std::string &folder, long files, int32_t type = 3) {
    Reading out;
    Host host;
    host.folder = folder;
    host.type = type;
    Threader threads;
    HeaderRows outline;
    peakReset();
    size_t rss0 = statusKb("VmRSS:");
    size_t heap0 = heapUsed();
    SteadyClock::time_point t0 = SteadyClock::now();
    bool ok = true;
    // The reader stays until the figures are taken: it writes the cache after
    // it delivered the rows, and its end waits for that.
    auto reader = std::make_unique<FolderReader>(&host);
    {
        reader->run();
        reader->postMessage(FolderReader::msgRead);
        std::vector<HeaderRow *> batch;
        FolderReader::Item item;
        long others = 0; // the files do not change meanwhile: none is expected
        for (;;) {
            batch.clear();
            while (batch.size() < 5000 && reader->get(&item))
                if (item.operation == FolderReader::opCreate && item.item) batch.push_back(item.item);
                else ++others;
            if (!batch.empty()) {
                if (out.first < 0) out.first = seconds(t0);
                threads.listMsgIDadd(&batch);
                threads.listThreadAdd(batch);
                for (HeaderRow *r : batch) outline.addAt(r, outline.count());
                out.rows += long(batch.size());
                continue;
            }
            if (host.stops > 0 && reader->queued() == 0) break;
            if (seconds(t0) > 600) {
                fprintf(stderr, "the reading did not end\n");
                ok = false;
                break;
            }
            Clock::snooze(1000);
        }
        if (others) {
            fprintf(stderr, "%ld changes or removals while nothing changed\n", others);
            ok = false;
        }
    }
    out.fromCache = long(reader->readStats().fromCache);
    SteadyClock::time_point t1 = SteadyClock::now();
    if (ok && !HeaderSort::readStop(&outline, &threads)) ok = false;
    out.total = seconds(t0);
    out.sorting = seconds(t1);
    out.heapPerRow = double(heapUsed() - heap0) / double(files);
    out.rssPerRow = double(statusKb("VmHWM:") - rss0) / double(files);
    out.threads = threads.threadCount();
    // The reader writes the cache after it delivered the rows, and its end
    // would cut that short: the next reading is to find it whole.
    for (int i = 0; ok && i < 3000; ++i) {
        FolderCache cache;
        if (!cache.open(storagePath) || cache.count(folder) >= files) break;
        Clock::snooze(20000);
    }
    reader.reset();
    if (ok && out.rows != files) {
        fprintf(stderr, "%ld rows, %ld files\n", out.rows, files);
        ok = false;
    }
    out.ok = ok;
    for (HeaderRow *r : outline.rows()) delete r;
    return out;
}

} // namespace benchpath
