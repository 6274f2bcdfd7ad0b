// The transfer queue: every network action the user asks for becomes a TransferRequest
// in one ordered queue, and the "NNTP" worker runs them one by one, keeping one
// session open for consecutive requests of the same server. One instance, `news`.
//
// Net layer: uses NNTP, storage (node records), settings and platform (Looper);
// never the interface. The transfer window and the main window are reached only
// through the Loopers registered here, by posting messages to them.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/lock.h"
#include "base/thread.h"
#include "base/translate.h"
#include "net/nntp_session.h"
#include "net/transfer_request.h"
#include "platform/looper.h"

class TransferQueue {
public:
    // The one instance of the process.
    static TransferQueue &instance();
    enum ViewStringNum : int32_t { VIEW_SERVER = 0, VIEW_ACTION = 1, VIEW_NEWSGROUP = 2, VIEW_DETAIL = 3 };
    static constexpr int32_t viewStringCount = 4;
    static constexpr size_t viewStringMax = 74;

    // Messages to the transfer window. The window re-reads the queue through
    // userCount and userGet, the status lines through windowStrGet and the bar
    // through progbarGet.
    static constexpr uint32_t MSG_ADDED = fourcc("nala");    // requests were added
    static constexpr uint32_t MSG_FINISHED = fourcc("nalf"); // the head was finished or aborted and removed
    static constexpr uint32_t MSG_CHANGED = fourcc("nalc");  // requests other than the head were removed
    static constexpr uint32_t MSG_UP = fourcc("nalu");       // a request was moved up
    static constexpr uint32_t MSG_DOWN = fourcc("nald");     // a request was moved down
    static constexpr uint32_t MSG_QUIT = fourcc("_QRQ");     // the window is asked to close
    static constexpr uint32_t MSG_OPEN = fourcc("nwop");     // open (show) the window
    static constexpr uint32_t MSG_STATUS = fourcc("nwst");   // "line" (int) now reads "text" (string)
    static constexpr uint32_t MSG_BARSET = fourcc("nwbs");   // set the bar: "done", "total" (double)
    static constexpr uint32_t MSG_BARINC = fourcc("nwbi");   // move the bar by "amount" (double)
    static constexpr uint32_t MSG_ERROR = fourcc("nwer");    // append "text" (string) to the error list
    // To the main Looper: a newsgroup list request ended ("server" int, "ok" bool).
    static constexpr uint32_t MSG_GROUPLIST_DONE = fourcc("ssld");

    static constexpr const char *errorAlert =
        VM_TR_NOOP("Alert", "Errors occurred during the transfer.  Check the news transfer window for details.");

    TransferQueue();
    ~TransferQueue();
    TransferQueue(const TransferQueue &) = delete;
    TransferQueue &operator=(const TransferQueue &) = delete;

    // Creates the queue and spawns the "NNTP" worker (it runs once Thread::state(true)).
    bool start();
    // Cancels, empties the queue, closes the window, waits for the worker to
    // leave its step, disconnects. Harmless when start never ran.
    void stop();
    bool started() const { return started_; }

    // ---- For the user interface; each sends MSG_ADDED when it added anything.
    void requestGroup(long long server, long long newsgroup, bool marked);
    void requestServer(long long server, bool marked);
    void requestServerAll(bool marked);
    void requestBody(long long server, long long newsgroup, const char *name);
    // The next headers below the oldest the newsgroup has.
    void requestOlder(long long server, long long newsgroup);
    void requestCatchupGroup(long long server, long long newsgroup);
    void requestCatchupServer(long long server);
    void requestCatchupServerAll();
    void requestServerGroupList(long long server);
    // Only for a server with messages waiting in the Outbox; true when queued.
    bool requestUpload(long long server);
    unsigned long requestUploadAll();
    // Whether an equal request is queued (the running one included).
    bool requestDupeCheck(ActionType action, long long server, long long newsgroup, const char *text);

    // ---- For the transfer window.
    unsigned long userCount();
    bool userGet(TransferRequest *out, unsigned long index);
    // Index 0 is the running request: it is cancelled, not removed.
    void userDel(unsigned long index);
    void userDelAll();
    void userMoveUp(unsigned long index);   // index 2 or more
    void userMoveDown(unsigned long index); // index 1 or more, not the last
    // The window was closed by the user; forgets the error count.
    void windowClosed();
    // Opens the window (MSG_OPEN); false when no window Looper is registered.
    // Opens the transfer window; `asked`: the user asked for it, so it comes to
    // the front with the keyboard focus. Opened by the queue itself (a batch
    // starting, an error) it shows without taking the focus.
    bool windowStart(bool asked = false);
    // Asks the window to close (MSG_QUIT) and forgets the error count.
    void windowStop();
    bool windowOpen();
    void windowStrGet(ViewStringNum line, char *text, size_t capacity);
    void progbarGet(double *done, double *total);
    unsigned long errorCount();
    void errorClear();

    // ---- Where the windows' messages go (null: none). The transfer window's
    // Looper stays registered while the window is closed: MSG_OPEN shows it.
    void windowLooperSet(Looper *looper);
    void mainLooperSet(Looper *looper);
    Looper *mainLooper();

    // ---- For a caller without windows (the companion). Called on the worker
    // thread: each request as it leaves the queue (items: the headers, articles
    // or messages it moved), each progress report and each error line. With an
    // observer the transfer window is never opened and no alert ends a batch.
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void requestEnded(const TransferRequest &request, bool ok, uint32_t items) = 0;
        virtual void progress(const NntpSession::Progress &progress) = 0;
        virtual void errorLine(const char *text) = 0;
    };
    // Null: none. Set it while the queue is empty.
    void observerSet(Observer *observer);

    // ---- Handed to the NNTP client; called on the worker thread.
    void error(const char *text);
    bool cancel();
    void progressTransfer(const NntpSession::Progress *p);
    void progressList(const NntpSession::Progress *p);

    // Status lines: a line outside 0 to 3 is ignored, a null or empty format
    // clears the line, the text is cut to viewStringMax characters.
    void windowStr(int32_t line, const char *format, ...) __attribute__((format(printf, 3, 4)));
    void windowStrClear();

    // Tests only: runs each request over the open session in place of the NNTP
    // transfers (null restores them).
    using RUNNER = bool (*)(NntpSession *session, const TransferRequest *request, StorageTree::Node *newsgroup);
    void runnerSet(RUNNER runner);

    // One step of the worker (it runs when a request arrives).
    int32_t step();
    // A step is running (tests: after the queue ran empty, the batch has ended
    // once this is false).
    bool busy() const { return busy_; }

private:
    static int64_t daemon(void *data);
    // After a step: how long the worker may sleep (see Worker::Step).
    int64_t wakeAfter();

    bool listAdd(const TransferRequest &request);
    bool listFindLocked(const TransferRequest &request);
    unsigned long addAll(const TransferRequest *requests, size_t count);
    bool groupRequest(long long server, long long newsgroup, bool marked, TransferRequest *out);
    static TransferRequest make(ActionType action, long long server, long long newsgroup, const char *text = nullptr);

    bool serverConnect(const StorageTree::Node *server);
    void serverDisconnect();
    bool execute(const TransferRequest &request, StorageTree::Node *server, StorageTree::Node *newsgroup);
    void jobCompleted(const TransferRequest &request, bool ok);
    void jobAborted(const TransferRequest &request);
    void jobRemove(const TransferRequest &request, bool aborted, bool ok);
    void jobDelServer(const TransferRequest &request);
    // The parts of a step.
    bool stepNodes(const TransferRequest &request, StorageTree::Node *server, StorageTree::Node *newsgroup);
    void stepWindow(bool have);
    bool stepConnect(const TransferRequest &request, const StorageTree::Node *server);
    void stepRun(const TransferRequest &request, StorageTree::Node *server, StorageTree::Node *newsgroup);
    void batchEnd();
    void cancelReset();

    void unitsTake(ActionType action);
    void jobAdvance(double amount);
    void progbarComplete();
    void progbarSet();
    void post(uint32_t what);
    void post(const Message &message);
    void statusRefresh(bool *due);

    bool cancel_ = false;
    Lock lock_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> stopping_{false};
    std::deque<TransferRequest> queue_; // the head is the request being carried out
    bool queueOpen_ = false;            // from start() to stop(): requests are taken
    bool windowOpen_ = false;
    Looper *windowLooper_ = nullptr;
    Looper *mainLooper_ = nullptr;
    NntpSession *session_ = nullptr;
    double jobDone_ = 0;
    ActionType jobAction_ = ACTION_NONE;
    std::atomic<bool> started_{false}; // read by the worker without the lock
    unsigned long errorCount_ = 0;

    long long connected_ = -1;
    double unitsDone_ = 0;
    double unitsTotal_ = 100;
    int64_t emptyTick_ = 0; // when the queue last ran empty without errors; 0 none
    char lines_[viewStringCount][viewStringMax + 1] = {};
    uint32_t itemLast_ = 0;
    int64_t refreshTick_ = 0;
    bool cancelShown_ = false;
    RUNNER runner_ = nullptr;
    Observer *observer_ = nullptr;
    Worker worker_; // "NNTP"
};
