// The folder reader: reads the message files of the node the header view shows
// into ready rows on its own worker, follows the directory through the watcher,
// and hands everything over as a first-in first-out queue of file operations.
// Storage layer: uses the platform's Looper and DirWatch, files, base; never the
// interface. What it needs of the header view comes through FolderReader::HOST.
//
// Messages it takes: 'hrsa' read the node the host names, 'hrsz' stop (empty the
// queue), 'hrch' forget the node, and the watcher's 'NDMN'. It posts 'hrsz' to
// the host when a reading has been delivered or stopped, 'hrch' after forgetting
// the node, and 'hrsa' when the watcher lost events (the folder must be read
// again).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/lock.h"
#include "base/thread.h"
#include "files/disk_file.h"
#include "platform/looper.h"
#include "storage/header_row.h"

class FolderCache;

class FolderReader : public Looper {
public:
    enum FileOp : int32_t {
        opChange = 1, // the file with this node has new attribute values
        opCreate = 2, // a message file to show; the record carries its row
        opDelete = 3, // the file with this node left the directory
        opRename = 4, // the file with this node now has this name
    };
    static constexpr size_t nameSize = 301;
    struct Item {
        FileOp operation;
        int64_t node; // -1 for a create of the first reading
        char name[nameSize];
        HeaderRow *item; // owned; a create's row, else null
    };

    // The header view, as the folder reader sees it.
    class Host {
    public:
        virtual ~Host() = default;
        // The selected node's directory and its storage type (1 server,
        // 2 newsgroup, 3 folder); false when nothing that holds messages is
        // selected.
        virtual bool path(char *path, unsigned long size, int32_t *storageType) = 0;
        // Whether the header view's worker goes on.
        virtual bool daemonCont() = 0;
        // Posts a message code to the main window (on to the header view).
        virtual void post(uint32_t what) = 0;
        // Operations stand in the queue that was empty (any thread).
        virtual void queued() {}
    };

    static constexpr uint32_t msgRead = fourcc("hrsa");
    static constexpr uint32_t msgStop = fourcc("hrsz");
    static constexpr uint32_t msgForget = fourcc("hrch");

    // Registers the change function with the maintenance thread and starts the
    // worker "HeadersFile", which sleeps until a message asks for work; the
    // owner starts the looper (Run). The priority and
    // port capacity of the platform's loopers have no counterpart here.
    explicit FolderReader(Host *host, const char *name = "HeadersFileLooper", int32_t priority = 10,
                          int32_t capacity = 100);
    ~FolderReader() override;

    // Takes the oldest operation off the queue, with ownership of its row;
    // false when the queue is empty.
    bool get(Item *item);
    // Queues a change for a file on the header view's folder reader; the
    // maintenance thread calls it after it changed a file's attributes.
    static void fileChange(long long node);

    // A folder of the storage tree was deleted or renamed: the row cache drops
    // or moves its rows (and those of the folders below it), on the reader's
    // worker when there is a reader, else at once on the caller's thread.
    static void folderGone(const char *path);
    static void folderMoved(const char *from, const char *to);

    // The maintenance thread's change functions, registered through these once
    // it offers them (null: nothing is registered).
    typedef void (*ChangeProc)(long long node);
    typedef bool (*ChangeRegister)(ChangeProc proc);
    typedef void (*ChangeUnregister)(ChangeProc proc);
    static void changeRegistrar(ChangeRegister add, ChangeUnregister remove);

    // State, for the owner and for tests.
    int64_t watchedNode() const;
    size_t queued() const { return listCount(); }
    // How the last reading came by its rows: rows given from the cache, files
    // read (their records or the files themselves), and cached rows taken back
    // (a delete queued) because the file changed or went; set once the rows
    // are all queued. `stored` once the cache learned what was read.
    struct ReadStats {
        size_t fromCache = 0, fromFiles = 0, corrected = 0, fromRows = 0;
        bool stored = false;
    };
    ReadStats readStats() const;

protected:
    void messageReceived(Message *message) override;

private:
    int64_t daemon();
    void readStart();
    bool rowCheck(HeaderRow *item, bool killCheck, std::vector<HeaderRow *> *to);
    FolderCache *cacheFor(const char *folder);
    void readStop();
    void readChange();
    // Stops watching, drops what was queued and forgets the folder read last.
    void readForget();
    void nodeStart(const char *path);
    void nodeStop();
    void nodeMessage(Message *message);
    bool requested() const;
    void publish(ReadStats stats, bool stored = false);

    bool listAdd(FileOp operation, int64_t node, const char *name, HeaderRow *item);
    // Creates of a reading, under one lock; the queue owns the rows after.
    void listAddRows(std::vector<HeaderRow *> *rows);
    bool listGet(Item *item);
    size_t listCount() const;
    void listClear();

    Host *host_;
    mutable Lock lock_;
    // Set by the looper, taken by the worker.
    std::atomic<bool> change_{false}, start_{false}, stop_{false};
    std::atomic<bool> quit_{false};
    int64_t node_ = -1;        // watched directory, under the lock
    char path_[nameSize] = ""; // its path, under the lock
    int32_t storageType_ = 0;  // of the node being read, under the lock
    // A queued operation: small, for a first reading queues one per file.
    struct Queued {
        FileOp operation = opCreate;
        int64_t node = -1;
        std::string name;
        HeaderRow *item = nullptr; // owned
    };
    std::deque<Queued> queue_; // under the lock
    // Signalled when the queue runs empty or a request arrives.
    std::mutex drainMutex_;
    std::condition_variable drained_;
    // Folders deleted (empty `to`) or renamed, for the worker to tell the cache.
    struct FolderChange {
        std::string from, to;
    };
    std::vector<FolderChange> folderChanges_; // under the lock
    void folderChangesApply();
    // Rows of the group store: told by the store, added ones read on the worker.
    static void rowsTold(const std::string &dir, int change, const std::vector<uint32_t> &numbers);
    void rowsAddedApply();
    std::vector<uint32_t> rowsAdded_; // under the lock
    // The rows of the store in the folder at path into the queue, those whose
    // file is listed left out (their file is the message).
    size_t rowsRead(const char *path, bool newsgroup, const std::vector<uint32_t> &listed);
    static void folderChangeApply(FolderCache *cache, const FolderChange &change);
    std::unique_ptr<FolderCache> cache_; // the worker's
    ReadStats stats_;                    // under the lock
    Worker worker_;
};
