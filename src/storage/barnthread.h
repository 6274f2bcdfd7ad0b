// The storage maintenance thread: operations on many message files carried out
// one at a time on the worker "VoreThread", the worker "GrimReaper" that deletes
// old scratch files and articles past their retention, and every lookup of the
// copies of an article by Message-ID (through the storage tree's ATTRINDEX).
// Storage layer: uses files, message, settings and base; never the interface.
//
// The queue is journalled in the storage directory, so requests that were
// still waiting (or half done) when the program ended are carried out at the
// next start; every request can safely run twice.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/arraylist.h"
#include "base/critsect.h"
#include "files/attrindex.h"
#include "storage/vore.h"

class BARNTHREAD {
public:
    enum FILEOP : int32_t {
        opDeleteFiles = 1,   // to the Trash: one file of a node, or all
        opDeleteNode = 2,    // the directory in name to the Trash; value: pause the reaper first
        opDeleteStale = 3,   // the reaper's own; never queued
        opMarkDownload = 4,  // value: true to mark
        opMarkRead = 5,      // value: true for read
        opMarkReadMsgID = 6, // every copy of the Message-ID in name; value: true for read
        opMessageType = 7,   // value: the IMsg::MsgType
    };

    static constexpr size_t nameSize = 301;
    struct ITEM {
        FILEOP operation;
        int64_t node; // the directory's node; for opDeleteNode the node being deleted
        char name[nameSize];
        int32_t value;
    };

    typedef void (*CHANGEFUNC)(long long node);

    // One stored copy of an article.
    struct COPY {
        std::string path;
        int64_t node = -1; // the file's node number
    };

    static constexpr unsigned long copiesMax = 79;
    static constexpr unsigned long queueStep = 50;
    static constexpr int64_t interval = 20000;
    static constexpr int32_t priorityVore = 10;
    static constexpr int32_t priorityReaper = 5;
    static constexpr const char *journalName = ".vorethread.queue";

    // The reaper's pacing. Tests shorten it; the program keeps the defaults.
    struct TIMING {
        int64_t tempAge = 172800000000LL;  // a scratch file older than this goes
        int64_t filePause = 500000;        // after each file
        int64_t rest = 3600000000LL;       // between passes
        int64_t step = 100000;             // checks during waits
        int64_t pauseHold = 3000000;       // an acknowledged pause
        int64_t pauseWait = 2000000;       // longest wait of a deletion for the reaper
        int64_t pauseStep = 50000;
        int64_t replayWait = 30000000;     // journalled requests wait this long for discovery
        int64_t (*now)() = nullptr;        // null: TIMEBASE::timeGet
    };
    static void timingSet(const TIMING *timing); // null: the defaults

    BARNTHREAD();
    ~BARNTHREAD();
    BARNTHREAD(const BARNTHREAD &) = delete;
    BARNTHREAD &operator=(const BARNTHREAD &) = delete;

    // Hands the node tree this object's start, stop and node deletion, and the
    // folder reader its change-function registration. The global object does
    // it when constructed; tests that cleared it call it again.
    static void plugIn();

    // The node tree worked on: the global one unless a test names another.
    void treeSet(VORE *tree);

    // Opens the queue, its journal and the Message-ID index of the storage tree,
    // carries out journalled node deletions, queues the other journalled
    // requests, and spawns the two workers. Called by VORE::start.
    bool start();
    void stop();
    bool started();

    bool fileOp(FILEOP op, long long node, const char *name, long value);
    // Requests waiting, the one being carried out included.
    unsigned long pending();

    bool changeCallbackRegister(CHANGEFUNC function);
    bool changeCallbackUnregister(CHANGEFUNC function);

    // Whether a copy stored under the servers directory is marked read.
    bool messageIsRead(const char *msgid);
    // Every message file carrying the Message-ID, verified against the file, at
    // most `max`. False when the index could not be asked.
    bool queryMsgID(const char *msgid, std::vector<COPY> *copies, unsigned long max = copiesMax);

    void reaperPauseSet();
    bool reaperContinue();
    static bool messageStale(long long time);
    // Passes of the reaper finished so far.
    unsigned long sweeps() const { return sweeps_; }

    // The index of the running store (null while stopped).
    ATTRINDEX *index();
    // Deletes the index database of the store the settings name ("/uninstall").
    static bool indexUninstall();

    // Worker functions (registered with THREAD).
    static int32_t daemon(void *data);
    static int32_t daemonReaper(void *data);

private:
    struct QITEM {
        ITEM item;
        uint64_t seq;
        bool replayed;
    };
    enum WALK { walkDone, walkStopped, walkPaused };

    bool take(QITEM *out);
    void finish(const QITEM &q, bool complete, bool taken);
    bool journalOpen(std::vector<QITEM> *replay);
    void journalWrite(const std::string &line);
    static std::string journalLine(const QITEM &q);

    bool run(const ITEM &item);
    bool opFile(const ITEM &item);
    bool opDirectory(const ITEM &item);
    bool proc(const ITEM &item, const char *path, long long node);
    void procDeleteFile(const char *path, long long node);
    void procMarkDownload(const char *path, const ITEM &item);
    void procMarkRead(const char *path, long long node, const ITEM &item);
    void procMessageType(const char *path, const ITEM &item);
    void procDeleteNode(const ITEM &item);
    void procMarkReadMsgID(const ITEM &item);
    WALK procDeleteStale(const char *path, long long group);
    void changeCallback(long long node);

    bool reaperPass();
    WALK tempDel();
    bool wait(int64_t usecs, bool honourPause);
    void indexCare();

    CRITSECT lock_;
    ArrayList *queue_ = nullptr;
    bool busy_ = false; // VoreThread is carrying out a request
    CHANGEFUNC change_ = nullptr;
    std::atomic<bool> pause_{false};
    std::atomic<bool> reaperActive_{false};
    std::string servers_;
    std::atomic<bool> started_{false};
    VORE *tree_ = &vore;
    std::atomic<unsigned long> sweeps_{0};
    int journal_ = -1;
    uint64_t seq_ = 0;
    ATTRINDEX index_;
    int64_t replayBegin_ = 0;
};

extern BARNTHREAD voreThread;
