// The storage maintenance thread: operations on many message files carried out
// one at a time on the worker "Maintenance", the worker "Retention" that deletes
// old scratch files and articles past their retention, and every lookup of the
// copies of an article by Message-ID (through the storage tree's MessageIdIndex).
// Storage layer: uses files, message, settings and base; never the interface.
//
// The queue is journalled in the storage directory, so requests that were
// still waiting (or half done) when the program ended are carried out at the
// next start; every request can safely run twice.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/lock.h"
#include "base/thread.h"
#include "files/message_id_index.h"
#include "storage/message_file.h"
#include "storage/storage_tree.h"

class MaintenanceThread {
public:
    // The one instance of the process.
    static MaintenanceThread &instance();
    enum FileOp : int32_t {
        opDeleteFiles = 1,   // to the Trash: one file of a node, or all
        opDeleteNode = 2,    // the directory in name to the Trash; value: pause the reaper first
        opDeleteStale = 3,   // the reaper's own; never queued
        opMarkDownload = 4,  // value: true to mark
        opMarkRead = 5,      // value: true for read
        opMarkReadMsgID = 6, // every copy of the Message-ID in name; value: true for read
        opMessageType = 7,   // value: the MessageType
    };

    // The value of opDeleteFiles.
    enum DeleteMode : int32_t { deleteToTrash = 0, deleteForGood = 1 };

    static constexpr size_t nameSize = 301;
    struct Item {
        FileOp operation;
        int64_t node; // the directory's node; for opDeleteNode the node being deleted
        char name[nameSize];
        int32_t value;
    };

    typedef void (*ChangeFunc)(long long node);

    // One stored copy of an article.
    struct Copy {
        std::string path;
        int64_t node = -1; // the file's node number
    };

    static constexpr unsigned long copiesMax = 79;
    // The journal of the queue in the storage directory. A journal under the
    // name earlier versions gave it is moved to this one at start.
    static constexpr const char *journalName = ".maintenance.queue";
    static constexpr const char *journalOldName = ".vorethread.queue";

    // The reaper's pacing. Tests shorten it; the program keeps the defaults.
    struct Timing {
        int64_t tempAge = 172800000000LL; // a scratch file older than this goes
        int64_t rest = 3600000000LL;      // between passes
        int64_t step = 100000;            // checks during waits
        int64_t pauseHold = 3000000;      // an acknowledged pause
        int64_t pauseWait = 2000000;      // longest wait of a deletion for the reaper
        int64_t pauseStep = 50000;
        int64_t replayWait = 30000000; // journalled requests wait this long for discovery
        int64_t (*now)() = nullptr;    // null: Clock::timeGet
    };
    static void timingSet(const Timing *timing); // null: the defaults

    MaintenanceThread();
    ~MaintenanceThread();
    MaintenanceThread(const MaintenanceThread &) = delete;
    MaintenanceThread &operator=(const MaintenanceThread &) = delete;

    // Hands the node tree this object's start, stop and node deletion, and the
    // folder reader its change-function registration. The global object does
    // it when constructed; tests that cleared it call it again.
    static void plugIn();

    // The node tree worked on: the global one unless a test names another.
    void treeSet(StorageTree *tree);

    // Opens the queue, its journal and the Message-ID index of the storage tree,
    // carries out journalled node deletions, queues the other journalled
    // requests, and spawns the two workers. Called by StorageTree::start.
    bool start();
    void stop();
    bool started();

    bool fileOp(FileOp op, long long node, const char *name, long value);
    // One request for many files of a node's directory (opDeleteFiles,
    // opMarkDownload, opMarkRead, opMessageType), or many Message-IDs
    // (opMarkReadMsgID), carried out in one go: the node is looked up once, and
    // the unread count and the index are told once per batch.
    bool fileOpMany(FileOp op, long long node, const std::vector<std::string> &names, long value);
    // Requests waiting, the one being carried out included.
    unsigned long pending();
    // Waits up to `usecs` for pending() to reach 0; false when it did not.
    bool waitIdle(int64_t usecs);

    bool changeCallbackRegister(ChangeFunc function);
    bool changeCallbackUnregister(ChangeFunc function);

    // Whether a copy stored under the servers directory is marked read.
    bool messageIsRead(const char *msgid);
    // One look-up for a message arriving in the directory `dir`: *here tells
    // whether a copy is in that directory already; the result, whether a copy
    // in another newsgroup was read.
    bool messageSeen(const char *msgid, const char *dir, bool *here);
    // Every message file carrying the Message-ID, verified against the file, at
    // most `max`. False when the index could not be asked.
    bool queryMsgID(const char *msgid, std::vector<Copy> *copies, unsigned long max = copiesMax);

    void reaperPauseSet();
    bool reaperContinue();
    // Passes of the reaper finished so far.
    unsigned long sweeps() const { return sweeps_; }

    // The index of the store; closed while stopped.
    MessageIdIndex *index();
    // Deletes the index database of the store the settings name ("/uninstall").
    static bool indexUninstall();

    // The workers' steps (see Worker::Step).
    static int64_t daemon(void *data);
    static int64_t daemonSweep(void *data);

private:
    struct QueueItem {
        Item item{};
        uint64_t seq = 0;
        bool replayed = false;
        std::vector<std::string> names; // a batch: these files, item.name unused
    };
    enum Walk { walkDone, walkStopped, walkPaused };

    bool enqueue(QueueItem &&request);
    bool take(QueueItem *out);
    void finish(const QueueItem &q, bool complete, bool taken);
    bool journalOpen(std::vector<QueueItem> *replay);
    static void journalRead(const std::string &text, std::vector<QueueItem> *replay);
    void journalWrite(const std::string &line);
    static std::string journalLine(const QueueItem &q);

    bool run(QueueItem &q);
    bool opBatch(QueueItem &q);
    bool opFile(const Item &item);
    bool opDirectory(const Item &item);
    // The rows of the group store among a request's names (all of them for
    // a whole directory): one statement per batch; the names left are files.
    void rowsOp(const Item &item, const StorageTree::Node &n, std::vector<std::string> *names, bool all);
    // settle: a mark of read may settle the unread count on the way.
    bool proc(const Item &item, const char *path, long long node, bool settle = true);
    void procDeleteFile(const char *path, long long node, bool forGood);
    // Trash or erase one message file; false with *error set when it stays.
    bool deleteOne(const char *path, bool forGood, bool *unread, int64_t *inode, DiskFile::Error *error);
    void deleteFailed(unsigned long count, const char *path, DiskFile::Error error);
    void tallyOpen(long long node);
    void tallySettle(bool end);
    void procMarkDownload(const char *path, const Item &item);
    void procMarkRead(const char *path, long long node, const Item &item, bool settle);
    // Sets the read flag when it differs: the file's node, or -1 (unchanged,
    // not a message file, or the write failed).
    // dirFd: the open directory of the file, or -1.
    static long long markRead(const char *path, bool want, int dirFd = -1);
    void procMessageType(const char *path, const Item &item);
    void procDeleteNode(const Item &item);
    void procMarkReadMsgID(const Item &item);
    Walk sweepGroup(const StorageTree::Node &group);
    // A changed file for the change function, told in runs of changeRun and
    // at the end of each request (maintenance worker only).
    void changeCallback(long long node);
    void changeFlush();
    static constexpr size_t changeRun = 256;
    std::vector<long long> changed_;

    bool reaperPass();
    Walk tempDel();
    bool wait(int64_t usecs, bool honourPause);
    void indexCare();

    // What the request being carried out changed, settled in batches.
    struct Tally {
        long long node = -1;
        std::vector<MessageFile::Removed> removed; // not yet taken out of the indexes
        size_t sinceSettle = 0;
        unsigned long unreadDown = 0, unreadUp = 0, failed = 0;
        DiskFile::Error firstError = DiskFile::OK;
        std::string firstFailed;
    };
    Tally tally_; // maintenance worker only
    // The directory a request walks, open for the whole request (-1: none):
    // each file is then reached by its leaf name, not a walk of its path.
    int walkDir_ = -1;

    Lock lock_;
    std::deque<QueueItem> queue_;
    bool queueOpen_ = false; // from start() to stop(): requests are taken
    bool busy_ = false;      // maintenance thread is carrying out a request
    ChangeFunc change_ = nullptr;
    std::atomic<bool> pause_{false};
    std::atomic<bool> reaperActive_{false};
    std::string servers_;
    std::atomic<bool> started_{false};
    // The run state, and not stopping: long walks end when either turns off.
    bool going() const { return Thread::running() && started_; }
    std::mutex idleMutex_; // with idle_: a request was finished
    std::condition_variable idle_;
    Worker queueWorker_; // "Maintenance": the queue of requests
    Worker sweepWorker_; // "Retention": the reaper
    StorageTree *tree_ = &StorageTree::instance();
    std::atomic<unsigned long> sweeps_{0};
    int journal_ = -1;
    uint64_t seq_ = 0;
    MessageIdIndex index_;
    int64_t replayBegin_ = 0;
};
