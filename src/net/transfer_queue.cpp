/*
 * Runs network requests one at a time on a worker thread. Callers turn their wishes into request
 * records that wait in a queue, and each worker step copies the head, reads its nodes, connects if
 * needed, carries it out and only then removes it. The session outlives the request, so a
 * following one for the same server reuses it, and a later step with no use for it closes it.
 * Callers and worker share the queue, flags, counters and status lines under one lock, which
 * nested calls take again, so it has to be recursive. Network work and alerts run without that
 * lock.
 */
#include "net/transfer_queue.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/alert.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/translate.h"
#include "settings/schema.h"
#include "storage/storage_files.h"
#include "storage/storage_tree.h"

TransferQueue &TransferQueue::instance() {
    static TransferQueue one;
    return one;
}

namespace {

// Status lines are refreshed at most this often during a transfer.
constexpr int64_t refreshInterval = 500000;
// stop() waits this long for the worker to leave its step before it gives up
// and leaves the queue alone (the worker may still be using it).
constexpr int64_t stopWaitLimit = 30000000;

// Cuts a UTF-8 text to at most `max` bytes without splitting a character.
void cutUtf8(char *text, size_t max) {
    size_t n = strlen(text);
    if (n <= max) return;
    // The byte at the cut decides: while it is a continuation byte the cut moves back to the lead
    // byte of its character. With max 74 and a two-byte character at offsets 73 and 74, text[74]
    // is a continuation, n drops to 73, and the whole character goes.
    n = max;
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) n--;
    text[n] = 0;
}

} // namespace

TransferQueue::TransferQueue() {}

TransferQueue::~TransferQueue() = default;

// ---- Life ------------------------------------------------------------------------

bool TransferQueue::start() {
    LockGuard lock(lock_);
    // The lock is held until started_ is true. A worker that wakes early leaves step() at once,
    // then waits in wakeAfter() for this lock and so sees the final state.
    started_ = false;
    queueOpen_ = true;
    busy_ = false;
    stopping_ = false;
    if (!worker_.start([this] { return daemon(this); }, "NNTP")) return false;
    // A previous stop() leaves cancel_ set; without this reset the first poll of the new run would
    // report a cancel.
    cancel_ = false;
    cancelShown_ = false;
    started_ = true;
    return true;
}

void TransferQueue::stop() {
    // Set before busy_ is read below. step() does the opposite, raising busy_ before it reads
    // stopping_, so either the step sees the stop or this loop sees the step.
    stopping_ = true;
    int64_t begun = Clock::tickCount();
    for (;;) {
        {
            LockGuard lock(lock_);
            // Repeated on each pass: the running step may clear cancel_ through cancelReset(), and
            // requests are still accepted until queueOpen_ goes false, so one round would not be
            // enough.
            cancel_ = true;
            queue_.clear();
            windowStop();
        }
        if (!busy_) break;
        // A bounded wait for the step in progress to see the cancel; past it
        // the worker is left to Thread::stop, which names it.
        if (Clock::tickCount() - begun > stopWaitLimit) return;
        Clock::snooze(1000);
    }
    // Called without the lock, because the worker takes it in wakeAfter() after its step.
    worker_.stop();
    LockGuard lock(lock_);
    serverDisconnect();
    connected_ = -1;
    queue_.clear();
    queueOpen_ = false;
    started_ = false;
}

// The result of step() is ignored; wakeAfter() alone decides when the next step comes.
int64_t TransferQueue::daemon(void *data) {
    TransferQueue *q = static_cast<TransferQueue *>(data);
    q->step();
    return q->wakeAfter();
}

int64_t TransferQueue::wakeAfter() {
    LockGuard lock(lock_);
    // Checked before the queue: with a stop under way step() returns at once, so a delay of 0 for
    // waiting requests would make the worker spin.
    if (stopping_ || !started_) return Worker::idle;
    // A request to carry out, or a session to close.
    if (!queue_.empty() || connected_ != -1) return 0;
    // The window closes "Delay" after the batch ended.
    if (emptyTick_ != 0) return std::max<int64_t>(0, emptyTick_ + transferWinDelay - Clock::tickCount());
    return Worker::idle;
}

// ---- Adding requests ----------------------------------------------------------------

TransferRequest TransferQueue::make(ActionType action, long long server, long long newsgroup, const char *text) {
    // Text longer than r.text is cut to fit, so both queueing and the duplicate check compare the
    // cut form.
    TransferRequest r;
    r.clear();
    r.action = action;
    r.server = server;
    r.newsgroup = newsgroup;
    Text::copy(r.text, text, sizeof r.text);
    return r;
}

bool TransferQueue::listFindLocked(const TransferRequest &request) {
    return std::find(queue_.begin(), queue_.end(), request) != queue_.end();
}

bool TransferQueue::listAdd(const TransferRequest &request) {
    LockGuard lock(lock_);
    // The head stays in the queue while it runs, so a request equal to the running one is refused
    // too.
    if (!queueOpen_ || listFindLocked(request)) return false;
    queue_.push_back(request);
    // The first request of an empty queue starts a new batch.
    if (queue_.size() == 1) {
        // The counters still hold the 101 of 100 that progbarComplete() left, or values from
        // before the first batch. Resetting them also lets stepWindow() recognise a fresh batch by
        // its low unitsDone_.
        unitsDone_ = 0;
        unitsTotal_ = 0;
    }
    unitsTotal_ += TransferRequest::units(request.action);
    progbarSet();
    worker_.wake();
    return true;
}

unsigned long TransferQueue::addAll(const TransferRequest *requests, size_t count) {
    // Holding the lock over the loop keeps the requests together in the queue, and the worker
    // cannot take the first before the last is in. One message covers them all; if each was a
    // duplicate, none is sent.
    LockGuard lock(lock_);
    unsigned long added = 0;
    for (size_t i = 0; i < count; i++)
        if (listAdd(requests[i])) added++;
    if (added) post(MSG_ADDED);
    return added;
}

bool TransferQueue::groupRequest(long long server, long long newsgroup, bool marked, TransferRequest *out) {
    StorageTree::Node n;
    if (!StorageTree::instance().nodeRead(&n, newsgroup) || n.type != NODE_GROUP) return false;
    // A newsgroup set to download nothing gives no request, marked or not. Marked messages are
    // fetched only where just headers are downloaded.
    if (n.group.download == DOWNLOAD_NONE) return false;
    if (marked) {
        if (n.group.download != DOWNLOAD_HEADERS) return false;
        *out = make(ACTION_MARKED, server, newsgroup);
    } else {
        *out = make(StorageTree::downloadBodies(&n) ? ACTION_DOWNLOAD : ACTION_HEADERS, server, newsgroup);
    }
    return true;
}

void TransferQueue::requestGroup(long long server, long long newsgroup, bool marked) {
    TransferRequest r;
    if (groupRequest(server, newsgroup, marked, &r)) addAll(&r, 1);
}

void TransferQueue::requestServer(long long server, bool marked) {
    // Collected first and added in one call, so the window gets one message for the server instead
    // of one for each newsgroup.
    std::vector<TransferRequest> all;
    StorageTree::Node n;
    TransferRequest r;
    for (unsigned long i = 0; StorageTree::instance().groupNext(server, &n, i); i++)
        if (groupRequest(server, n.inode, marked, &r)) all.push_back(r);
    addAll(all.data(), all.size());
}

void TransferQueue::requestServerAll(bool marked) {
    StorageTree::Node s;
    for (unsigned long i = 0; StorageTree::instance().serverNext(&s, i); i++) requestServer(s.inode, marked);
}

void TransferQueue::requestOlder(long long server, long long newsgroup) {
    StorageTree::Node n;
    if (!StorageTree::instance().nodeRead(&n, newsgroup) || n.type != NODE_GROUP) return;
    TransferRequest r = make(ACTION_OLDER, server, newsgroup);
    addAll(&r, 1);
}

void TransferQueue::requestBody(long long server, long long newsgroup, const char *name) {
    TransferRequest r = make(ACTION_BODY, server, newsgroup, name);
    addAll(&r, 1);
}

void TransferQueue::requestCatchupGroup(long long server, long long newsgroup) {
    TransferRequest r = make(ACTION_CATCHUP, server, newsgroup);
    addAll(&r, 1);
}

void TransferQueue::requestCatchupServer(long long server) {
    std::vector<TransferRequest> all;
    StorageTree::Node n;
    for (unsigned long i = 0; StorageTree::instance().groupNext(server, &n, i); i++)
        all.push_back(make(ACTION_CATCHUP, server, n.inode));
    addAll(all.data(), all.size());
}

void TransferQueue::requestCatchupServerAll() {
    StorageTree::Node s;
    for (unsigned long i = 0; StorageTree::instance().serverNext(&s, i); i++) requestCatchupServer(s.inode);
}

void TransferQueue::requestServerGroupList(long long server) {
    TransferRequest r = make(ACTION_GROUPLIST, server, -1);
    addAll(&r, 1);
}

bool TransferQueue::requestUpload(long long server) {
    // An empty Outbox and an upload that is already queued both give false, so requestUploadAll()
    // counts only uploads that were really added.
    if (StorageTree::instance().serverUploadCount(server) == 0) return false;
    TransferRequest r = make(ACTION_UPLOAD, server, -1);
    return addAll(&r, 1) != 0;
}

unsigned long TransferQueue::requestUploadAll() {
    unsigned long added = 0;
    StorageTree::Node s;
    for (unsigned long i = 0; StorageTree::instance().serverNext(&s, i); i++)
        if (requestUpload(s.inode)) added++;
    return added;
}

bool TransferQueue::requestDupeCheck(ActionType action, long long server, long long newsgroup, const char *text) {
    TransferRequest r = make(action, server, newsgroup, text);
    LockGuard lock(lock_);
    return listFindLocked(r);
}

// ---- The transfer window's side -----------------------------------------------------------

unsigned long TransferQueue::userCount() {
    LockGuard lock(lock_);
    return queue_.size();
}

bool TransferQueue::userGet(TransferRequest *out, unsigned long index) {
    LockGuard lock(lock_);
    if (index >= queue_.size() || !out) return false;
    *out = queue_[index];
    return true;
}

void TransferQueue::userDel(unsigned long index) {
    LockGuard lock(lock_);
    if (index >= queue_.size()) return;
    if (index == 0) {
        // The worker is using the head without the lock, so it is only flagged here. The session
        // learns of it by calling cancel(), and jobRemove() takes the request out when the step is
        // done with it.
        cancel_ = true;
        return;
    }
    ActionType action = queue_[index].action;
    queue_.erase(queue_.begin() + long(index));
    post(MSG_CHANGED);
    unitsTake(action);
}

void TransferQueue::userDelAll() {
    LockGuard lock(lock_);
    if (queue_.empty()) return;
    // Works from the back and stops at one entry, which leaves the head to the worker. Each
    // removed request gives back its share of the bar.
    while (queue_.size() > 1) {
        ActionType action = queue_.back().action;
        queue_.pop_back();
        unitsTake(action);
    }
    cancel_ = true;
    post(MSG_CHANGED);
}

void TransferQueue::userMoveUp(unsigned long index) {
    LockGuard lock(lock_);
    // Index 1 cannot move up, as it would trade places with the running head, and jobRemove()
    // relies on that one staying in front.
    if (index < 2 || index >= queue_.size()) return;
    std::swap(queue_[index], queue_[index - 1]);
    post(MSG_UP);
}

void TransferQueue::userMoveDown(unsigned long index) {
    LockGuard lock(lock_);
    // Written as index + 1 because size() is unsigned: size() - 1 on an empty queue would wrap to
    // a huge number and let every index through.
    if (index < 1 || index + 1 >= queue_.size()) return;
    std::swap(queue_[index], queue_[index + 1]);
    post(MSG_DOWN);
}

void TransferQueue::windowClosed() {
    LockGuard lock(lock_);
    windowOpen_ = false;
    errorCount_ = 0;
}

bool TransferQueue::windowStart(bool asked) {
    LockGuard lock(lock_);
    // A window that is already open gets MSG_OPEN again only when the user asked, so that it can
    // come to the front.
    if (windowOpen_ && !asked) return true;
    if (!windowLooper_) return false;
    // Must be set before post(), which drops messages while the window counts as closed.
    windowOpen_ = true;
    Message m(MSG_OPEN);
    m.addBool("asked", asked);
    post(m);
    return true;
}

void TransferQueue::windowStop() {
    LockGuard lock(lock_);
    // Posted before the flag is cleared, for otherwise post() would drop the message.
    if (windowOpen_) post(MSG_QUIT);
    windowOpen_ = false;
    errorCount_ = 0;
}

bool TransferQueue::windowOpen() {
    LockGuard lock(lock_);
    return windowOpen_;
}

void TransferQueue::windowStrGet(ViewStringNum line, char *text, size_t capacity) {
    LockGuard lock(lock_);
    if (!text || capacity == 0) return;
    // The caller gets an empty string for a line number out of range.
    text[0] = 0;
    if (line >= 0 && line < viewStringCount) Text::copy(text, lines_[line], capacity);
}

void TransferQueue::progbarGet(double *done, double *total) {
    LockGuard lock(lock_);
    if (done) *done = unitsDone_;
    if (total) *total = unitsTotal_;
}

unsigned long TransferQueue::errorCount() {
    LockGuard lock(lock_);
    return errorCount_;
}

void TransferQueue::errorClear() {
    LockGuard lock(lock_);
    errorCount_ = 0;
}

void TransferQueue::windowLooperSet(Looper *looper) {
    LockGuard lock(lock_);
    windowLooper_ = looper;
    // Without a Looper the window counts as closed; the next windowStart() then returns false
    // instead of believing it is still open.
    if (!looper) windowOpen_ = false;
}

void TransferQueue::mainLooperSet(Looper *looper) {
    LockGuard lock(lock_);
    mainLooper_ = looper;
}

Looper *TransferQueue::mainLooper() {
    LockGuard lock(lock_);
    return mainLooper_;
}

void TransferQueue::runnerSet(RUNNER runner) { runner_ = runner; }

void TransferQueue::observerSet(Observer *observer) {
    LockGuard lock(lock_);
    observer_ = observer;
}

void TransferQueue::post(uint32_t what) { post(Message(what)); }

void TransferQueue::post(const Message &message) {
    LockGuard lock(lock_);
    // Messages for a closed window are lost, not kept. The state behind them stays here, so a
    // window that opens later reads it through the getters.
    if (windowOpen_ && windowLooper_) windowLooper_->postMessage(message);
}

// ---- Status lines and the bar --------------------------------------------------------------

void TransferQueue::windowStr(int32_t line, const char *format, ...) {
    if (line < 0 || line >= viewStringCount) return;
    // Formatted before the lock is taken. The buffer is far larger than a status line, so the cut
    // to viewStringMax comes from cutUtf8(), on a character boundary, and the result fits lines_
    // with its terminating zero.
    char text[1024] = "";
    if (format && *format) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
    }
    cutUtf8(text, viewStringMax);
    LockGuard lock(lock_);
    Text::copy(lines_[line], text, sizeof lines_[line]);
    Message m(MSG_STATUS);
    m.addInt("line", line);
    m.addString("text", lines_[line]);
    post(m);
}

void TransferQueue::windowStrClear() {
    for (int32_t i = 0; i < viewStringCount; i++) windowStr(i, nullptr);
}

void TransferQueue::progbarSet() {
    Message m(MSG_BARSET);
    m.addDouble("done", unitsDone_);
    m.addDouble("total", unitsTotal_);
    post(m);
}

void TransferQueue::progbarComplete() {
    // Done is put above the total, so the bar reads as full whatever the unit sums were. It stays
    // so until listAdd() starts a new batch.
    unitsDone_ = 101;
    unitsTotal_ = 100;
    progbarSet();
}

void TransferQueue::unitsTake(ActionType action) {
    // For requests that leave without having run: their units come off the total and are not
    // counted as done. A total of 0 leaves nothing to measure against, so the bar is shown as
    // complete.
    unitsTotal_ -= TransferRequest::units(action);
    if (unitsTotal_ < 0) unitsTotal_ = 0;
    if (unitsTotal_ == 0) progbarComplete();
    else progbarSet();
}

void TransferQueue::jobAdvance(double amount) {
    LockGuard lock(lock_);
    // A job can never move the bar by more than its own units. If the action is worth 10 and 8 are
    // done, an amount of 5 is cut to 2, and later calls return without a message.
    double limit = TransferRequest::units(jobAction_) - jobDone_;
    if (amount > limit) amount = limit;
    if (amount <= 0) return;
    jobDone_ += amount;
    unitsDone_ += amount;
    Message m(MSG_BARINC);
    m.addDouble("amount", amount);
    post(m);
}

// Tells the caller whether enough time has passed to redraw, and if so restarts the interval. The
// tick is shared by both progress callbacks and carries over between requests, so a report soon
// after another is skipped even if it belongs to a new request.
void TransferQueue::statusRefresh(bool *due) {
    int64_t now = Clock::tickCount();
    *due = refreshTick_ == 0 || now - refreshTick_ >= refreshInterval;
    if (*due) refreshTick_ = now;
}

void TransferQueue::progressTransfer(const NntpSession::Progress *p) {
    if (!p) return;
    LockGuard lock(lock_);
    if (observer_) observer_->progress(*p);
    bool due;
    // Overview lines change only the text; they neither move the bar nor touch itemLast_, which
    // counts real items.
    if (p->type == ACTION_OVERVIEW) {
        statusRefresh(&due);
        if (due) windowStr(VIEW_DETAIL, "Getting overview data line %lu", (unsigned long)p->lines);
        return;
    }
    bool same = p->current == itemLast_;
    // An item counts as done when the next one begins. With 10 units and 5 items, items 2 to 5 add
    // 2 each, making 8, and execute() adds the last 2. A job of one item is left to execute()
    // entirely.
    if (p->total > 1 && p->current > 1 && !same) jobAdvance(TransferRequest::units(jobAction_) / p->total);
    statusRefresh(&due);
    if (due) {
        if (p->current == 0) {
            windowStr(VIEW_DETAIL, "%s", p->kind ? "No messages" : "No headers");
        } else {
            char text[120];
            Text::format(text, sizeof text, "%s %s %lu of %lu", jobAction_ == ACTION_UPLOAD ? "Sending" : "Getting",
                         p->kind ? "message" : "header", (unsigned long)p->current, (unsigned long)p->total);
            if (same && p->line > 99) {
                char more[40];
                Text::format(more, sizeof more, " line %lu", (unsigned long)p->line);
                Text::cat(text, more, sizeof text);
            }
            windowStr(VIEW_DETAIL, "%s", text);
        }
    }
    // Kept even when no text was due: the next report is compared with it, and jobRemove() passes
    // it to the observer as the number of items.
    itemLast_ = p->current;
}

void TransferQueue::progressList(const NntpSession::Progress *p) {
    if (!p) return;
    LockGuard lock(lock_);
    // Each report counts as one unit whatever the length of the list; once the job's units are
    // used up, further reports leave the bar alone. itemLast_ is not set here, so a list request
    // ends with 0 items.
    jobAdvance(1);
    bool due;
    statusRefresh(&due);
    if (due) {
        windowStr(VIEW_NEWSGROUP, "%s", p->text);
        windowStr(VIEW_DETAIL, "Getting newsgroup %lu", (unsigned long)p->current);
    }
}

// ---- Callbacks of the session -------------------------------------------------------------

void TransferQueue::error(const char *text) {
    LockGuard lock(lock_);
    if (observer_) {
        observer_->errorLine(text ? text : "");
        errorCount_++;
        return;
    }
    // An error opens the window by itself. If no Looper is registered it stays closed and the
    // error is not counted, so batchEnd() raises no alert that points to a window nobody can see.
    if (!windowOpen_) windowStart();
    if (!windowOpen_) return;
    errorCount_++;
    Message m(MSG_ERROR);
    m.addString("text", text ? text : "");
    post(m);
}

bool TransferQueue::cancel() {
    LockGuard lock(lock_);
    // The session calls this during its work. A worker told to end counts as a cancel too, and
    // cancelShown_ keeps the status line from being written again at each call.
    if (!Thread::running()) cancel_ = true;
    if (cancel_ && !cancelShown_) {
        cancelShown_ = true;
        windowStr(VIEW_ACTION, "Cancelling ...");
    }
    return cancel_;
}

// ---- The worker -----------------------------------------------------------------------

bool TransferQueue::serverConnect(const StorageTree::Node *server) {
    // session_ is an owning pointer, so the old session has to be deleted before the new one
    // replaces it. On failure the new one is deleted as well, and session_ is null whenever this
    // returns false.
    serverDisconnect();
    windowStr(VIEW_SERVER, nullptr);
    session_ = new NntpSession(
        server, [this](const char *line) { error(line); }, [this] { return cancel(); });
    // Nothing is trusted silently: the user sees what failed and the fingerprint.
    session_->trustSet([](const StorageTree::Node &srv, const Connections::Certificate &cert) {
        bool yes = Alert::choice(
            VM_TR_NOOP("Alert", "Cancel"), VM_TR_NOOP("Alert", "Trust"),
            VM_TR_NOOP("Alert", "The certificate of server '%s' (%s) could not be verified:\n\n%s\nTrust this "
                                "certificate for this server?  Compare the fingerprint with the one your news "
                                "provider publishes.  If the certificate changes later, you will be asked again."),
            srv.name, srv.server.host, NntpSession::certificateText(cert).c_str());
        // The certificate is accepted only if the user agreed and its fingerprint could also be
        // stored; a failed store counts as a refusal.
        return yes && NntpSession::trustStore(srv.inode, cert.fingerprint);
    });
    windowStr(VIEW_SERVER, "%s (%s)", server->name, server->server.host);
    bool ok = true;
    // A host that inetAddr() can read as a numeric address needs no DNS lookup.
    if (Connections::inetAddr(server->server.host) == 0) {
        windowStr(VIEW_ACTION, "Looking up DNS name ...");
        ok = session_->dnsLookup();
    }
    if (ok) {
        windowStr(VIEW_ACTION, "Connecting to server ...");
        ok = session_->connect();
    }
    if (ok && server->server.login) {
        windowStr(VIEW_ACTION, "Logging in to server ...");
        ok = session_->login();
    }
    if (!ok) serverDisconnect();
    return ok;
}

void TransferQueue::serverDisconnect() {
    // May be called with no session open. connected_ is not touched here; step() and stop() set it
    // to -1 themselves.
    if (!session_) return;
    windowStr(VIEW_ACTION, "Disconnecting ...");
    windowStr(VIEW_NEWSGROUP, nullptr);
    windowStr(VIEW_DETAIL, nullptr);
    session_->disconnect();
    delete session_;
    session_ = nullptr;
    windowStr(VIEW_ACTION, "Finished.");
}

bool TransferQueue::execute(const TransferRequest &request, StorageTree::Node *server, StorageTree::Node *newsgroup) {
    {
        LockGuard lock(lock_);
        // These three belong to the running job: jobAdvance() measures against the first two, and
        // the progress callbacks compare with the last. Old values would charge this job with the
        // previous one's progress.
        jobDone_ = 0;
        jobAction_ = request.action;
        itemLast_ = 0;
    }
    auto transfer = [this](const NntpSession::Progress *p) { progressTransfer(p); };
    auto list = [this](const NntpSession::Progress *p) { progressList(p); };
    const ActionType action = request.action;
    // Depends on the order of the ActionType values. An action whose case below reads
    // newsgroup->name must be covered here, because stepRun() passes null for a request without a
    // newsgroup.
    const bool needsGroup = (action >= ACTION_CATCHUP && action <= ACTION_MARKED) || action == ACTION_OLDER;
    bool ok = false;
    if (!session_ || (needsGroup && !newsgroup)) {
        ok = false;
    } else if (runner_) {
        ok = runner_(session_, &request, newsgroup);
    } else {
        switch (action) {
        case ACTION_CATCHUP:
            windowStr(VIEW_ACTION, "Catch-up");
            windowStr(VIEW_NEWSGROUP, "%s", newsgroup->name);
            windowStr(VIEW_DETAIL, "Working ...");
            ok = session_->catchup(newsgroup, transfer, action);
            break;
        case ACTION_DOWNLOAD:
        case ACTION_HEADERS:
            windowStr(VIEW_ACTION, "%s", action == ACTION_DOWNLOAD ? "Downloading messages" : "Downloading headers");
            windowStr(VIEW_NEWSGROUP, "%s", newsgroup->name);
            windowStr(VIEW_DETAIL, "%s", action == ACTION_DOWNLOAD ? "No messages" : "No headers");
            ok = session_->download(newsgroup, transfer, ACTION_OVERVIEW, action);
            break;
        case ACTION_OLDER:
            windowStr(VIEW_ACTION, "Downloading older headers");
            windowStr(VIEW_NEWSGROUP, "%s", newsgroup->name);
            windowStr(VIEW_DETAIL, "No headers");
            ok = session_->download(newsgroup, transfer, ACTION_OVERVIEW, action);
            break;
        case ACTION_BODY:
        case ACTION_MARKED:
            windowStr(VIEW_ACTION, "Downloading messages");
            windowStr(VIEW_NEWSGROUP, "%s", newsgroup->name);
            windowStr(VIEW_DETAIL, "No messages");
            ok = session_->downloadBodies(newsgroup, transfer, action, request.text);
            break;
        case ACTION_GROUPLIST: {
            windowStr(VIEW_ACTION, "Getting newsgroup list");
            StorageFiles::GroupNames names;
            std::vector<std::pair<std::string, std::string>> descriptions;
            std::vector<std::pair<std::string, uint64_t>> counts;
            ok = session_->groupList(&names, list, action, &descriptions, &counts);
            // Each write runs only if everything before it succeeded. When a later one fails the
            // request counts as failed, though the files written before it stay.
            if (ok) {
                windowStr(VIEW_ACTION, "Writing newsgroup list");
                ok = StorageFiles::slistWrite(server->inode, &names);
            }
            if (ok) ok = StorageFiles::descriptionsWrite(server->inode, descriptions);
            if (ok) ok = StorageFiles::countsWrite(server->inode, counts);
            break;
        }
        case ACTION_UPLOAD:
            windowStr(VIEW_ACTION, "Uploading messages");
            windowStr(VIEW_NEWSGROUP, "None");
            windowStr(VIEW_DETAIL, "No messages");
            ok = session_->upload(transfer, action);
            break;
        default: ok = false; break;
        }
    }
    LockGuard lock(lock_);
    // Fills up the rest of the job's units, also after a failure, so the bar moves on by the full
    // share of every request that ran.
    jobAdvance(TransferRequest::units(action) - jobDone_);
    return ok;
}

void TransferQueue::jobRemove(const TransferRequest &request, bool aborted, bool ok) {
    LockGuard lock(lock_);
    // The user may have removed it meanwhile.
    if (queue_.empty() || !(queue_.front() == request)) return;
    queue_.pop_front();
    if (observer_) observer_->requestEnded(request, ok && !aborted, aborted ? 0 : itemLast_);
    post(MSG_FINISHED);
    // The main window opens the selection window once a list it asked for is in.
    if (request.action == ACTION_GROUPLIST && mainLooper_) {
        Message m(MSG_GROUPLIST_DONE);
        m.addInt("server", request.server);
        // Sent for failed and aborted lists too, with ok false, so that whoever asked learns the
        // request is over.
        m.addBool("ok", ok && !aborted);
        mainLooper_->postMessage(m);
    }
    // An aborted request never reached execute(), so its units leave the total; one that ran has
    // already added them to the done side.
    if (aborted) unitsTake(request.action);
    if (queue_.empty()) progbarComplete();
}

void TransferQueue::jobCompleted(const TransferRequest &request, bool ok) { jobRemove(request, false, ok); }

void TransferQueue::jobAborted(const TransferRequest &request) { jobRemove(request, true, false); }

void TransferQueue::jobDelServer(const TransferRequest &request) {
    LockGuard lock(lock_);
    bool any = false;
    // Starts at 1 because the head is removed by jobRemove(). The index stands still after an
    // erase, since the next entry moves into its place: with A1, A2, B1, A3 and a failed A1, the
    // queue becomes A1, B1.
    for (size_t i = 1; i < queue_.size();) {
        if (queue_[i].server == request.server) {
            TransferRequest r = queue_[i];
            queue_.erase(queue_.begin() + long(i));
            if (observer_) observer_->requestEnded(r, false, 0);
            any = true;
        } else {
            i++;
        }
    }
    if (any) post(MSG_CHANGED);
}

// The request's nodes. The records are copies; the password goes with them.
bool TransferQueue::stepNodes(const TransferRequest &request, StorageTree::Node *server, StorageTree::Node *newsgroup) {
    if (!StorageTree::instance().nodeRead(server, request.server) || server->type != NODE_SERVER) {
        error(("Server with node number " + std::to_string(request.server) + " cannot be found.").c_str());
        jobAborted(request);
        return false;
    }
    // A newsgroup of -1 means the request concerns the whole server, and the newsgroup record is
    // left as the caller filled it.
    if (request.newsgroup != -1 &&
        (!StorageTree::instance().nodeRead(newsgroup, request.newsgroup) || newsgroup->type != NODE_GROUP)) {
        error(("Newsgroup with node number " + std::to_string(request.newsgroup) + " cannot be found.").c_str());
        jobAborted(request);
        return false;
    }
    return true;
}

// The window opens when a batch starts and closes "Delay" after it ended.
void TransferQueue::stepWindow(bool have) {
    LockGuard lock(lock_);
    // Opens only before the batch has made progress and while no session is open. A window the
    // user closes in mid-batch therefore stays closed when the queue moves on to another server,
    // unless an error opens it.
    if (have && connected_ == -1 && transferWinStart && unitsDone_ <= 1 && !windowOpen_) {
        windowStrClear();
        windowStart();
    }
    if (!have && emptyTick_ != 0 && Clock::tickCount() - emptyTick_ >= transferWinDelay) {
        if (transferWinStart) windowStop();
        emptyTick_ = 0;
    }
}

void TransferQueue::cancelReset() {
    LockGuard lock(lock_);
    cancel_ = false;
    cancelShown_ = false;
}

// A session to the request's server; false when it could not be had (the
// server's requests are gone then).
bool TransferQueue::stepConnect(const TransferRequest &request, const StorageTree::Node *server) {
    // A cancel meant for an earlier request must not stop this connection.
    cancelReset();
    if (serverConnect(server)) {
        connected_ = request.server;
        return true;
    }
    // The server's other requests go first, while this one still holds the head that
    // jobDelServer() skips; jobAborted() then removes it.
    jobDelServer(request);
    jobAborted(request);
    return false;
}

void TransferQueue::stepRun(const TransferRequest &request, StorageTree::Node *server, StorageTree::Node *newsgroup) {
    cancelReset();
    bool ok = execute(request, server, request.newsgroup != -1 ? newsgroup : nullptr);
    // Any false result, not just a lost connection, drops the waiting requests for the same
    // server. It has to come before jobCompleted(), because afterwards the head would be another
    // request and would be skipped.
    if (!ok) jobDelServer(request);
    jobCompleted(request, ok);
    cancelReset();
}

// The end of a batch: the alert about errors, or the time the window closes after.
void TransferQueue::batchEnd() {
    bool alert = false;
    {
        LockGuard lock(lock_);
        // The last request leaves its session open, so this is not true until the following step
        // has closed it; wakeAfter() returns 0 to bring that step on at once.
        if (queue_.empty() && connected_ == -1) {
            if (errorCount_ != 0) {
                // After errors emptyTick_ is not set, so this batch starts no countdown and the
                // window can stay open with its error list.
                errorCount_ = 0;
                alert = !observer_;
            } else {
                emptyTick_ = Clock::tickCount();
                // 0 stands for "no time set", so a clock reading of 0 is stored as 1.
                if (emptyTick_ == 0) emptyTick_ = 1;
            }
        }
    }
    // Shown without the lock: the user interface must be able to use the queue meanwhile.
    if (alert) Alert::display("%s", errorAlert);
}

int32_t TransferQueue::step() {
    busy_ = true;
    // Clears the flag on every way out. Being declared before the node records, it is destroyed
    // after them, so stop() sees the step as over only when the password copy has been cleared.
    struct Busy {
        std::atomic<bool> &flag;
        ~Busy() { flag = false; }
    } busy{busy_};
    if (stopping_ || !started_) return -1;
    TransferRequest request;
    request.clear();
    bool have = false;
    {
        LockGuard lock(lock_);
        if (!queue_.empty()) {
            // A copy, because the step goes on without the lock while the window may change the
            // queue. The original stays at the head until jobRemove().
            request = queue_.front();
            have = true;
        }
    }
    bool changed = false;
    StorageTree::Node server, newsgroup;
    memset(&server, 0, sizeof server);
    memset(&newsgroup, 0, sizeof newsgroup);
    struct Wipe {
        StorageTree::Node &node;
        ~Wipe() { memset(node.server.password, 0, sizeof node.server.password); }
    } wipe{server};
    if (have && !stepNodes(request, &server, &newsgroup)) {
        // The request is already gone from the queue. The step still goes on, so that an open
        // session is closed and batchEnd() can report the error.
        have = false;
        changed = true;
    }
    // Comes before connecting, so the window is already open to receive the status lines about the
    // lookup and login.
    stepWindow(have);
    // A session nobody needs any more.
    if (connected_ != -1 && (!have || request.server != connected_)) {
        serverDisconnect();
        connected_ = -1;
        changed = true;
    }
    if (have && request.server != connected_) {
        // Leaves the request in the queue and the server uncontacted when the thread has been told
        // to end.
        if (!Thread::running()) return -1;
        if (!stepConnect(request, &server)) have = false;
        changed = true;
    }
    if (have) {
        if (!Thread::running()) return -1;
        stepRun(request, &server, &newsgroup);
        changed = true;
    }
    if (changed) batchEnd();
    return -1;
}
