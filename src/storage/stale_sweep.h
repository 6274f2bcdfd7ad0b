// The retention pass over one newsgroup directory, in batches: one walk that
// takes each file's creation time by name (no open), then per batch of stale
// files their read flag and poster, the erase, and one index transaction.
// Storage layer: uses files, message and base; never the interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class StaleSweep {
public:
    static constexpr size_t batchSize = 500;
    // Removals reach the indexes in bigger steps: each commit writes every
    // index page it touched, and deletions in directory order touch them all.
    // A row left by a crash meanwhile points at no file and is passed over.
    // Most bulk commands thus reach the indexes once, after their unlinks, and
    // not while the unlinks wait for the disk. 20,000 rows held the
    // Message-ID index for about 0.2 s, so a full step holds it about 1 s.
    static constexpr size_t indexBatch = 100000;

    struct Hooks {
        // Whether a poster is in the killfile (their articles were stored read
        // or never counted); null: nobody is.
        std::function<bool(const char *author, const char *email)> killed;
        // After each batch, with the number of unread articles it removed; false
        // ends the walk (a pause, the end of the run). Null: go on.
        std::function<bool(unsigned long unreadRemoved)> batchDone;
    };
    struct Result {
        unsigned long removed = 0;
        unsigned long unreadRemoved = 0;
        bool cut = false; // ended by batchDone
    };

    // Erases the message files of `dir` created at least `maxAge` microseconds
    // before `now`.
    static Result group(const char *dir, int64_t now, int64_t maxAge, const Hooks &hooks);

    // Puts the calling thread at the lowest CPU priority (nice 19) and in the
    // idle I/O class, so that a sweep only uses what nothing else wants.
    static void threadIdle();

    // Appends one dated line to the transfer log when logging is on; a single
    // write, so that it never splits another writer's line.
    static void logLine(const std::string &text);
};
