// The writing half of a download: its message files are written on a thread of
// their own, in the order they were handed over, while the session reads and
// parses the next articles; a second thread puts each batch of written files
// into the Message-ID index and then runs the commit function, which saves the
// range that says they are here. So a saved range never runs ahead of its
// files and their index rows, and the group's node (whose file counter and
// unread count each store moves in memory) is written by the commit only
// through StorageTree::groupRangeSave, which leaves those two alone. After a
// failed store nothing more is written. The unread callback is called once per
// batch, not per file.
//
// With CompactHeaders a header-only article is no file but a row of the
// group's store (GroupStore): rows go in transactions of a few thousand, each
// with the range that covers them, before the commit function runs.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/disk_file.h"
#include "storage/group_store.h"
#include "storage/message_file.h"

class StorageTree;

class StoreWriter {
public:
    // lastDealt as given to commit(); counter: the file counter of the last
    // file stored before it (the group's own when there was none).
    using Commit = std::function<void(unsigned long lastDealt, uint32_t counter)>;
    struct Failure {
        uint32_t number = 0; // the article that was not stored
        DiskFile::Error error = DiskFile::OK;
        unsigned long dealtBefore = 0; // the last number dealt with before it
    };

    // Waiting at most this much, the session stops reading until the disk catches up.
    static constexpr size_t waitingMax = 64;
    static constexpr size_t waitingBytesMax = 8 << 20;

    StoreWriter(StorageTree &tree, long long node, Commit commit);
    ~StoreWriter();
    StoreWriter(const StoreWriter &) = delete;
    StoreWriter &operator=(const StoreWriter &) = delete;

    // One article for the group; `dealtBefore` is the last number dealt with
    // before it. False once a store has failed: nothing is written any more.
    bool put(std::string text, MessageFile::NewRecord record, bool read, uint32_t number, unsigned long dealtBefore);
    // The commit function runs with lastDealt once everything before is stored and indexed.
    void commit(unsigned long lastDealt);
    // Waits until everything handed over is stored and indexed, and ends the
    // threads. False when a store failed (*failure says which and why).
    bool finish(Failure *failure = nullptr);
    // Files (and rows) written so far.
    uint32_t stored();
    // Whether header-only articles become rows: their record is then never
    // read (made when a row becomes its file), so put() may be handed one
    // with only the Message-ID and the kind.
    bool compact() const { return compact_; }
    // Rows in one transaction at most.
    static constexpr size_t rowBatch = 4000;

private:
    struct Job {
        std::string text;
        MessageFile::NewRecord record;
        bool read = false;
        bool mark = false; // a commit mark, no file
        uint32_t number = 0;
        unsigned long dealt = 0; // before the article; the mark's lastDealt
    };
    // Files written, for the index; with a commit after them when `mark`.
    struct Batch {
        std::vector<MessageFile::NewFile> files;
        bool mark = false, unread = false;
        unsigned long dealt = 0;
        uint32_t counter = 0;
    };
    static bool newsgroup(StorageTree &tree, long long node);
    void enqueue(Job job);
    void write();
    void index();
    void hand(Batch *batch);
    // The rows gathered, into the store with the range up to `dealt`; false
    // (and failed_) when the store refused them.
    bool rowsFlush(unsigned long dealt);

    StorageTree &tree_;
    const long long node_;
    Commit commit_;
    std::mutex mutex_;
    std::condition_variable work_, room_, indexWork_;
    std::vector<Job> queue_;
    std::vector<Batch> batches_;
    size_t bytes_ = 0;
    bool ending_ = false, written_ = false, failed_ = false, writerWaits_ = false, putterWaits_ = false;
    Failure failure_;
    uint32_t stored_ = 0;
    // The writer thread's: compact rows waiting, the store, the range kept.
    bool compact_ = false;
    std::vector<GroupStore::NewRow> rows_;
    GroupStore store_;
    std::string dir_;
    GroupStore::Range range_;
    // Last: started once the rest is set up.
    std::jthread writer_, indexer_;
};
