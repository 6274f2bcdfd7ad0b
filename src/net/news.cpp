/*
 * Queues newsgroup transfers and carries them out on a worker thread, one request per step().
 * Callers add requests through addAll(), which refuses duplicates; the head of the queue is the
 * job in progress and stays there until step() is done with it. step() reads the nodes, connects
 * or reuses a session, runs execute() and removes the head. Queue, bar units, status lines and
 * cancel flag are shared under lock_, which methods take again while holding it, so it has to be
 * recursive. The window learns of changes through post(), and start() must come first, as it
 * creates the queue.
 */
#include "net/news.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/alert.h"
#include "base/str.h"
#include "base/thread.h"
#include "base/timebase.h"
#include "settings/schema.h"
#include "storage/barnfile.h"
#include "storage/vore.h"

NEWS news;

namespace {

// Status lines are refreshed at most this often during a transfer.
constexpr int64_t refreshInterval = 500000;
// stop() waits this long for the worker to leave its step before it gives up
// and leaves the queue alone (the worker may still be using it).
constexpr int64_t stopWaitLimit = 30000000;

// Cuts a UTF-8 text to at most `max` bytes without splitting a character.
void cutUtf8(char *text, size_t max) {
    // The byte tested is the first one dropped. If it is a continuation byte, the cut falls inside
    // a character and moves back to that character's lead byte. With max 2, the bytes 61 C3 A9 are
    // cut before C3, leaving just 61.
    size_t n = strlen(text);
    if (n <= max) return;
    n = max;
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) n--;
    text[n] = 0;
}

} // namespace

NEWS::NEWS() {}

NEWS::~NEWS() {
    // The list holds untyped pointers to requests this object owns, so each is cast before it is
    // deleted. After a completed stop() queue_ is null and nothing is left to do.
    for (unsigned long i = 0; queue_ && i < queue_->Count(); i++) delete (REQUEST *)queue_->ItemAt(i);
    delete queue_;
    queue_ = nullptr;
}

// ---- Life ------------------------------------------------------------------------

bool NEWS::start() {
    CRITLOCK lock(lock_);
    // Stays false until the thread exists: a step() that runs before then returns at once without
    // touching the queue, and a failed spawn leaves the object not started.
    started_ = false;
    // An existing queue is kept with its requests. As long as there is none, listAdd() refuses
    // everything.
    if (!queue_) queue_ = new ArrayList(100);
    busy_ = false;
    stopping_ = false;
    if (!THREAD::spawn(&NEWS::daemon, "NNTP", this, 20000, 10)) return false;
    cancel_ = false;
    cancelShown_ = false;
    started_ = true;
    return true;
}

// Ends the work in rounds: raise the cancel flag, empty the queue, then see whether the worker has
// left its step. The session and the queue are torn down after that, since a running step uses
// both.
void NEWS::stop() {
    stopping_ = true;
    int64_t begun = TIMEBASE::tickCount();
    for (;;) {
        {
            CRITLOCK lock(lock_);
            // Set again in each round, because step() clears the flag just before it connects and
            // before it executes; a single setting could be lost there. The queue is emptied again
            // for requests added meanwhile.
            cancel_ = true;
            for (unsigned long i = 0; queue_ && i < queue_->Count(); i++) delete (REQUEST *)queue_->ItemAt(i);
            if (queue_) queue_->Clear();
            windowStop();
        }
        if (!busy_) break;
        if (TIMEBASE::tickCount() - begun > stopWaitLimit) return;
        TIMEBASE::snooze(1000);
    }
    // Reached when no step is in progress. On the timeout above, the session, the queue and
    // started_ are all left as they are.
    CRITLOCK lock(lock_);
    serverDisconnect();
    connected_ = -1;
    delete queue_;
    queue_ = nullptr;
    started_ = false;
}

// Entry point of the thread; data is the object start() passed to the spawn. Each call performs
// one step, so a queue is worked through over repeated calls.
int32_t NEWS::daemon(void *data) {
    static_cast<NEWS *>(data)->step();
    return -1;
}

// ---- Adding requests ----------------------------------------------------------------

REQUEST NEWS::make(ACTIONTYPE action, long long server, long long newsgroup, const char *text) {
    REQUEST r;
    r.clear();
    r.action = action;
    r.server = server;
    r.newsgroup = newsgroup;
    STR::copy(r.text, text, sizeof r.text);
    return r;
}

// The caller must hold lock_, so that the answer is still true when it acts on it. The running job
// is still in the queue and counts as a match too.
bool NEWS::listFindLocked(const REQUEST &request) {
    for (unsigned long i = 0; queue_ && i < queue_->Count(); i++)
        if (*(const REQUEST *)queue_->ItemAt(i) == request) return true;
    return false;
}

// Stores a copy of its own, which the queue owns from then on. Returns false for a duplicate, for
// a missing queue and when the list cannot grow.
bool NEWS::listAdd(const REQUEST &request) {
    CRITLOCK lock(lock_);
    if (!queue_ || listFindLocked(request)) return false;
    REQUEST *copy = new REQUEST(request);
    if (queue_->AddTail(copy) < 0) {
        delete copy;
        return false;
    }
    // The first request of an empty queue starts a new batch.
    if (queue_->Count() == 1) {
        // Without this a new batch would start from the 101 of 100 that progbarComplete() leaves
        // behind.
        unitsDone_ = 0;
        unitsTotal_ = 0;
    }
    unitsTotal_ += REQUEST::units(request.action);
    progbarSet();
    return true;
}

// The lock is held over the whole loop, so the requests enter the queue together and the window
// gets one MSG_ADDED for them. Duplicates are skipped and not counted; a count of 0 does nothing.
unsigned long NEWS::addAll(const REQUEST *requests, size_t count) {
    CRITLOCK lock(lock_);
    unsigned long added = 0;
    for (size_t i = 0; i < count; i++)
        if (listAdd(requests[i])) added++;
    if (added) post(MSG_ADDED);
    return added;
}

// Turns a group's download setting into a request, or returns false when the setting calls for
// none. Marked messages are requested just for groups that download headers; without the mark, the
// setting decides between whole messages and headers.
bool NEWS::groupRequest(long long server, long long newsgroup, bool marked, REQUEST *out) {
    VORE::NODE n;
    if (!vore.nodeRead(&n, newsgroup) || n.type != NODE_GROUP) return false;
    if (n.group.download == DOWNLOAD_NONE) return false;
    if (marked) {
        if (n.group.download != DOWNLOAD_HEADERS) return false;
        *out = make(ACTION_MARKED, server, newsgroup);
    } else {
        *out = make(VORE::downloadBodies(&n) ? ACTION_DOWNLOAD : ACTION_HEADERS, server, newsgroup);
    }
    return true;
}

void NEWS::requestGroup(long long server, long long newsgroup, bool marked) {
    REQUEST r;
    if (groupRequest(server, newsgroup, marked, &r)) addAll(&r, 1);
}

// Collects the requests first and adds them in one call, so the nodes are read without holding
// lock_ and the window is told once.
void NEWS::requestServer(long long server, bool marked) {
    std::vector<REQUEST> all;
    VORE::NODE n;
    REQUEST r;
    for (unsigned long i = 0; vore.groupNext(server, &n, i); i++)
        if (groupRequest(server, n.node, marked, &r)) all.push_back(r);
    addAll(all.data(), all.size());
}

void NEWS::requestServerAll(bool marked) {
    VORE::NODE s;
    for (unsigned long i = 0; vore.serverNext(&s, i); i++) requestServer(s.node, marked);
}

void NEWS::requestBody(long long server, long long newsgroup, const char *name) {
    REQUEST r = make(ACTION_BODY, server, newsgroup, name);
    addAll(&r, 1);
}

void NEWS::requestCatchupGroup(long long server, long long newsgroup) {
    REQUEST r = make(ACTION_CATCHUP, server, newsgroup);
    addAll(&r, 1);
}

void NEWS::requestCatchupServer(long long server) {
    std::vector<REQUEST> all;
    VORE::NODE n;
    for (unsigned long i = 0; vore.groupNext(server, &n, i); i++)
        all.push_back(make(ACTION_CATCHUP, server, n.node));
    addAll(all.data(), all.size());
}

void NEWS::requestCatchupServerAll() {
    VORE::NODE s;
    for (unsigned long i = 0; vore.serverNext(&s, i); i++) requestCatchupServer(s.node);
}

void NEWS::requestServerGroupList(long long server) {
    // A newsgroup of -1 stands for "no group": step() then reads no group node and hands execute()
    // a null one.
    REQUEST r = make(ACTION_GROUPLIST, server, -1);
    addAll(&r, 1);
}

// False has two meanings here: the server has nothing to upload, or the same upload is already
// waiting or running.
bool NEWS::requestUpload(long long server) {
    if (vore.serverUploadCount(server) == 0) return false;
    REQUEST r = make(ACTION_UPLOAD, server, -1);
    return addAll(&r, 1) != 0;
}

unsigned long NEWS::requestUploadAll() {
    unsigned long added = 0;
    VORE::NODE s;
    for (unsigned long i = 0; vore.serverNext(&s, i); i++)
        if (requestUpload(s.node)) added++;
    return added;
}

bool NEWS::requestDupeCheck(ACTIONTYPE action, long long server, long long newsgroup, const char *text) {
    REQUEST r = make(action, server, newsgroup, text);
    CRITLOCK lock(lock_);
    return listFindLocked(r);
}

// ---- The transfer window's side -----------------------------------------------------------

unsigned long NEWS::userCount() {
    CRITLOCK lock(lock_);
    return queue_ ? queue_->Count() : 0;
}

// Hands out a copy, because the queued request may be deleted as soon as the lock is released.
bool NEWS::userGet(REQUEST *out, unsigned long index) {
    CRITLOCK lock(lock_);
    const REQUEST *r = queue_ ? (const REQUEST *)queue_->ItemAt(index) : nullptr;
    if (!r || !out) return false;
    *out = *r;
    return true;
}

// The head is the job the worker may be busy with, so it is not deleted here: the cancel flag is
// raised and the worker removes it. Later entries are deleted at once and their units leave the
// bar's total.
void NEWS::userDel(unsigned long index) {
    CRITLOCK lock(lock_);
    if (!queue_ || index >= queue_->Count()) return;
    if (index == 0) {
        cancel_ = true;
        return;
    }
    REQUEST *r = (REQUEST *)queue_->ItemAt(index);
    ACTIONTYPE action = r->action;
    queue_->Delete(index);
    delete r;
    post(MSG_CHANGED);
    unitsTake(action);
}

void NEWS::userDelAll() {
    CRITLOCK lock(lock_);
    if (!queue_ || queue_->Empty()) return;
    // Works from the tail and stops at one entry, leaving the head to the worker, which is asked
    // to cancel it below.
    while (queue_->Count() > 1) {
        REQUEST *r = (REQUEST *)queue_->Tail();
        ACTIONTYPE action = r->action;
        queue_->DeleteTail();
        delete r;
        unitsTake(action);
    }
    cancel_ = true;
    post(MSG_CHANGED);
}

void NEWS::userMoveUp(unsigned long index) {
    CRITLOCK lock(lock_);
    // Index 0 belongs to the running job, so entry 1 cannot move ahead of it; index 2 is the first
    // that can move up.
    if (!queue_ || index < 2 || index >= queue_->Count()) return;
    void **items = queue_->Items();
    std::swap(items[index], items[index - 1]);
    post(MSG_UP);
}

void NEWS::userMoveDown(unsigned long index) {
    CRITLOCK lock(lock_);
    // The head and the last entry stay put. With three entries, 0 to 2, just entry 1 can move
    // down.
    if (!queue_ || index < 1 || index + 1 >= queue_->Count()) return;
    void **items = queue_->Items();
    std::swap(items[index], items[index + 1]);
    post(MSG_DOWN);
}

void NEWS::windowClosed() {
    CRITLOCK lock(lock_);
    windowOpen_ = false;
    errorCount_ = 0;
}

bool NEWS::windowStart() {
    CRITLOCK lock(lock_);
    if (windowOpen_) return true;
    if (!windowLooper_) return false;
    // Set before the post, since post() drops messages while the flag is false; MSG_OPEN would not
    // get out otherwise.
    windowOpen_ = true;
    post(MSG_OPEN);
    return true;
}

void NEWS::windowStop() {
    CRITLOCK lock(lock_);
    // Posted before the flag falls, for the same reason: afterwards post() would discard MSG_QUIT.
    if (windowOpen_) post(MSG_QUIT);
    windowOpen_ = false;
    errorCount_ = 0;
}

bool NEWS::windowOpen() {
    CRITLOCK lock(lock_);
    return windowOpen_;
}

void NEWS::windowStrGet(VIEWSTRINGNUM line, char *text, size_t capacity) {
    CRITLOCK lock(lock_);
    if (!text || capacity == 0) return;
    text[0] = 0;
    if (line >= 0 && line < viewStringCount) STR::copy(text, lines_[line], capacity);
}

void NEWS::progbarGet(double *done, double *total) {
    CRITLOCK lock(lock_);
    if (done) *done = unitsDone_;
    if (total) *total = unitsTotal_;
}

unsigned long NEWS::errorCount() {
    CRITLOCK lock(lock_);
    return errorCount_;
}

void NEWS::errorClear() {
    CRITLOCK lock(lock_);
    errorCount_ = 0;
}

void NEWS::windowLooperSet(Looper *looper) {
    CRITLOCK lock(lock_);
    windowLooper_ = looper;
    // Without a looper the window counts as closed, and windowStart() refuses until a new one is
    // set.
    if (!looper) windowOpen_ = false;
}

void NEWS::mainLooperSet(Looper *looper) {
    CRITLOCK lock(lock_);
    mainLooper_ = looper;
}

Looper *NEWS::mainLooper() {
    CRITLOCK lock(lock_);
    return mainLooper_;
}

// When a runner is set, execute() calls it in place of the session's own transfers. A session must
// still exist, and a request that needs a group must have one.
void NEWS::runnerSet(RUNNER runner) { runner_ = runner; }

void NEWS::post(uint32_t what) { post(Message(what)); }

// Messages sent while the window is closed are dropped, not kept. A window opened later gets the
// current state from windowStrGet(), progbarGet() and userGet().
void NEWS::post(const Message &message) {
    CRITLOCK lock(lock_);
    if (windowOpen_ && windowLooper_) windowLooper_->PostMessage(message);
}

// ---- Status lines and the bar --------------------------------------------------------------

void NEWS::windowStr(int32_t line, const char *format, ...) {
    // A null or empty format clears the line. Names from outside go in through "%s", so a percent
    // sign in them is not taken as a format.
    if (line < 0 || line >= viewStringCount) return;
    char text[1024] = "";
    if (format && *format) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
    }
    cutUtf8(text, viewStringMax);
    CRITLOCK lock(lock_);
    // Stored even when the window is closed and the message below is dropped, so windowStrGet()
    // can still supply the line.
    STR::copy(lines_[line], text, sizeof lines_[line]);
    Message m(MSG_STATUS);
    m.addInt("line", line);
    m.addString("text", lines_[line]);
    post(m);
}

void NEWS::windowStrClear() {
    for (int32_t i = 0; i < viewStringCount; i++) windowStr(i, nullptr);
}

void NEWS::progbarSet() {
    Message m(MSG_BARSET);
    m.addDouble("done", unitsDone_);
    m.addDouble("total", unitsTotal_);
    post(m);
}

void NEWS::progbarComplete() {
    // Done lies above the total, so the bar reads as full and not as nearly full. It also keeps
    // unitsDone_ above 1 until the next batch resets it, which step() tests before opening the
    // window.
    unitsDone_ = 101;
    unitsTotal_ = 100;
    progbarSet();
}

// Takes the units of a request that will not be carried out off the total. The total is held at 0
// or above, and reaching 0 counts as a finished batch.
void NEWS::unitsTake(ACTIONTYPE action) {
    unitsTotal_ -= REQUEST::units(action);
    if (unitsTotal_ < 0) unitsTotal_ = 0;
    if (unitsTotal_ == 0) progbarComplete();
    else progbarSet();
}

void NEWS::jobAdvance(double amount) {
    CRITLOCK lock(lock_);
    // A job cannot add more than its own units. With 10 units and 8 done, an advance of 5 is cut
    // to 2, and later ones are ignored, so wrong totals from a server cannot push the bar into the
    // next job's share.
    double limit = REQUEST::units(jobAction_) - jobDone_;
    if (amount > limit) amount = limit;
    if (amount <= 0) return;
    jobDone_ += amount;
    unitsDone_ += amount;
    Message m(MSG_BARINC);
    m.addDouble("amount", amount);
    post(m);
}

// Answering "due" also uses up the turn, so callers ask once per report and skip the text when it
// is not due. A tick of 0 means that nothing has been shown yet.
void NEWS::statusRefresh(bool *due) {
    int64_t now = TIMEBASE::tickCount();
    *due = refreshTick_ == 0 || now - refreshTick_ >= refreshInterval;
    if (*due) refreshTick_ = now;
}

void NEWS::progressTransfer(const NNTP::PROGRESS *p) {
    if (!p) return;
    CRITLOCK lock(lock_);
    bool due;
    // Overview lines come before the items themselves: they move neither the bar nor itemLast_.
    if (p->type == ACTION_OVERVIEW) {
        statusRefresh(&due);
        if (due) windowStr(VIEW_DETAIL, "Getting overview data line %lu", (unsigned long)p->lines);
        return;
    }
    bool same = p->current == itemLast_;
    // Reporting item n means item n - 1 is finished, so the first item adds nothing. With 4 items,
    // items 2, 3 and 4 each add a quarter, and execute() adds the last quarter at the end.
    // Repeated reports of one item add nothing.
    if (p->total > 1 && p->current > 1 && !same) jobAdvance(REQUEST::units(jobAction_) / p->total);
    statusRefresh(&due);
    if (due) {
        if (p->current == 0) {
            windowStr(VIEW_DETAIL, "%s", p->kind ? "No messages" : "No headers");
        } else {
            char text[120];
            STR::format(text, sizeof text, "%s %s %lu of %lu", jobAction_ == ACTION_UPLOAD ? "Sending" : "Getting",
                        p->kind ? "message" : "header", (unsigned long)p->current, (unsigned long)p->total);
            // The line number appears just for items past 99 lines, and not in an item's first
            // report.
            if (same && p->line > 99) {
                char more[40];
                STR::format(more, sizeof more, " line %lu", (unsigned long)p->line);
                STR::cat(text, more, sizeof text);
            }
            windowStr(VIEW_DETAIL, "%s", text);
        }
    }
    itemLast_ = p->current;
}

void NEWS::progressList(const NNTP::PROGRESS *p) {
    if (!p) return;
    CRITLOCK lock(lock_);
    // Each newsgroup name counts as one unit. The cap in jobAdvance() holds when the server lists
    // more groups than the job has units.
    jobAdvance(1);
    bool due;
    statusRefresh(&due);
    if (due) {
        windowStr(VIEW_NEWSGROUP, "%s", p->text);
        windowStr(VIEW_DETAIL, "Getting newsgroup %lu", (unsigned long)p->current);
    }
}

// ---- Callbacks of the session -------------------------------------------------------------

void NEWS::error(const char *text) {
    CRITLOCK lock(lock_);
    if (!windowOpen_) windowStart();
    // If no window can be opened, the error is neither shown nor counted, so it does not cause the
    // alert at the end of the batch either.
    if (!windowOpen_) return;
    errorCount_++;
    Message m(MSG_ERROR);
    m.addString("text", text ? text : "");
    post(m);
}

// The session asks this while it works. A thread that is to end counts as a cancel, and the flag
// then stays up until step() clears it. cancelShown_ keeps repeated questions from writing the
// status line again.
bool NEWS::cancel() {
    CRITLOCK lock(lock_);
    if (!THREAD::running()) cancel_ = true;
    if (cancel_ && !cancelShown_) {
        cancelShown_ = true;
        windowStr(VIEW_ACTION, "Cancelling ...");
    }
    return cancel_;
}

// ---- The worker -----------------------------------------------------------------------

bool NEWS::serverConnect(const VORE::NODE *server) {
    serverDisconnect();
    windowStr(VIEW_SERVER, nullptr);
    // The session reports errors and asks about cancelling through this object, which must
    // therefore outlive it.
    session_ = new NNTP(
        server, [this](const char *line) { error(line); }, [this] { return cancel(); });
    windowStr(VIEW_SERVER, "%s (%s)", server->name, server->server.host);
    bool ok = true;
    if (NETWORK::inetAddr(server->server.host) == 0) {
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
    // A failed lookup, connection or login leaves no session, so session_ is non-null just when
    // this returns true. connected_ is left for step() to set.
    if (!ok) serverDisconnect();
    return ok;
}

// Does nothing without a session, so it can be called repeatedly. connected_ is not changed here:
// callers set it to -1 themselves.
void NEWS::serverDisconnect() {
    if (!session_) return;
    windowStr(VIEW_ACTION, "Disconnecting ...");
    windowStr(VIEW_NEWSGROUP, nullptr);
    windowStr(VIEW_DETAIL, nullptr);
    session_->disconnect();
    delete session_;
    session_ = nullptr;
    windowStr(VIEW_ACTION, "Finished.");
}

bool NEWS::execute(const REQUEST &request, VORE::NODE *server, VORE::NODE *newsgroup) {
    {
        CRITLOCK lock(lock_);
        jobDone_ = 0;
        jobAction_ = request.action;
        itemLast_ = 0;
    }
    auto transfer = [this](const NNTP::PROGRESS *p) { progressTransfer(p); };
    auto list = [this](const NNTP::PROGRESS *p) { progressList(p); };
    const ACTIONTYPE action = request.action;
    // Relies on the order of the action values: those from ACTION_CATCHUP to ACTION_MARKED work on
    // a group and fail without one.
    const bool needsGroup = action >= ACTION_CATCHUP && action <= ACTION_MARKED;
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
        case ACTION_BODY:
        case ACTION_MARKED:
            windowStr(VIEW_ACTION, "Downloading messages");
            windowStr(VIEW_NEWSGROUP, "%s", newsgroup->name);
            windowStr(VIEW_DETAIL, "No messages");
            ok = session_->downloadBodies(newsgroup, transfer, action, request.text);
            break;
        case ACTION_GROUPLIST: {
            windowStr(VIEW_ACTION, "Getting newsgroup list");
            ArrayList names(2000);
            ok = session_->groupList(&names, list, action);
            if (ok) {
                windowStr(VIEW_ACTION, "Writing newsgroup list");
                ok = BARNFILE::slistWrite(server->node, &names);
            }
            // Runs after success and failure alike, as a transfer that broke off may already have
            // collected names.
            BARNFILE::slistClear(&names);
            break;
        }
        case ACTION_UPLOAD:
            windowStr(VIEW_ACTION, "Uploading messages");
            windowStr(VIEW_NEWSGROUP, "None");
            windowStr(VIEW_DETAIL, "No messages");
            ok = session_->upload(transfer, action);
            break;
        default:
            ok = false;
            break;
        }
    }
    CRITLOCK lock(lock_);
    // Books whatever the job did not report, so a failed job also counts as fully done. That is
    // why step() removes it with jobCompleted(), which takes nothing off the total.
    jobAdvance(REQUEST::units(action) - jobDone_);
    return ok;
}

// An aborted request did not run, so its units leave the total; a completed one had them booked by
// execute(). Comparing with the head matters because stop() may have emptied the queue during the
// job.
void NEWS::jobRemove(const REQUEST &request, bool aborted) {
    CRITLOCK lock(lock_);
    if (!queue_ || queue_->Empty()) return;
    REQUEST *head = (REQUEST *)queue_->Head();
    // The user may have removed it meanwhile.
    if (!(*head == request)) return;
    queue_->Delete(0ul);
    delete head;
    post(MSG_FINISHED);
    if (aborted) unitsTake(request.action);
    if (queue_->Empty()) progbarComplete();
}

void NEWS::jobCompleted(const REQUEST &request) { jobRemove(request, false); }

void NEWS::jobAborted(const REQUEST &request) { jobRemove(request, true); }

void NEWS::jobDelServer(const REQUEST &request) {
    CRITLOCK lock(lock_);
    bool any = false;
    // Starts behind the head, which the caller removes itself. After a deletion the next entry
    // slides into the same index, so i advances just when an entry stays.
    for (unsigned long i = 1; queue_ && i < queue_->Count();) {
        REQUEST *r = (REQUEST *)queue_->ItemAt(i);
        if (r->server == request.server) {
            queue_->Delete(i);
            delete r;
            any = true;
        } else {
            i++;
        }
    }
    if (any) post(MSG_CHANGED);
}

int32_t NEWS::step() {
    // Set before stopping_ is tested, while stop() sets stopping_ before it tests busy_. In the
    // other order, stop() could free the queue under a step that is just beginning.
    busy_ = true;
    if (stopping_ || !started_) {
        busy_ = false;
        return -1;
    }
    REQUEST request;
    request.clear();
    bool have = false;
    {
        CRITLOCK lock(lock_);
        if (queue_ && !queue_->Empty()) {
            // A copy, because the job runs without the lock and the original may be deleted
            // meanwhile. The original stays at the head, where it shows as running and blocks
            // duplicates.
            request = *(const REQUEST *)queue_->Head();
            have = true;
        }
    }
    bool changed = false;

    // 1: the request's nodes. The records are copies; the password goes with them.
    VORE::NODE server, newsgroup;
    memset(&server, 0, sizeof server);
    memset(&newsgroup, 0, sizeof newsgroup);
    if (have) {
        if (!vore.nodeRead(&server, request.server) || server.type != NODE_SERVER) {
            error(("Server with node number " + std::to_string(request.server) + " cannot be found.").c_str());
            jobAborted(request);
            have = false;
            changed = true;
        } else if (request.newsgroup != -1 &&
                   (!vore.nodeRead(&newsgroup, request.newsgroup) || newsgroup.type != NODE_GROUP)) {
            error(("Newsgroup with node number " + std::to_string(request.newsgroup) + " cannot be found.").c_str());
            jobAborted(request);
            have = false;
            changed = true;
        }
    }

    // 2: the window opens when a batch starts and closes "Delay" after it ended.
    {
        CRITLOCK lock(lock_);
        // Once more than one unit is done, a window the user closed in mid-batch is not opened
        // again here; error() can still open it.
        if (have && connected_ == -1 && transferWinStart && unitsDone_ <= 1 && !windowOpen_) {
            windowStrClear();
            windowStart();
        }
        if (!have && emptyTick_ != 0 && TIMEBASE::tickCount() - emptyTick_ >= transferWinDelay) {
            if (transferWinStart) windowStop();
            emptyTick_ = 0;
        }
    }

    // 3: a session nobody needs any more.
    if (connected_ != -1 && (!have || request.server != connected_)) {
        serverDisconnect();
        connected_ = -1;
        changed = true;
    }

    // 4: a session for the request.
    if (have && request.server != connected_) {
        // The thread is to end: the request stays queued and no connection is begun.
        if (!THREAD::running()) {
            busy_ = false;
            return -1;
        }
        {
            CRITLOCK lock(lock_);
            // A cancel raised for the previous job must not end this connection attempt.
            cancel_ = false;
            cancelShown_ = false;
        }
        if (serverConnect(&server)) {
            connected_ = request.server;
        } else {
            // If the server cannot be reached, its other requests would fail as well, so they go
            // first; the head follows through jobAborted().
            jobDelServer(request);
            jobAborted(request);
            have = false;
        }
        changed = true;
    }

    // 5: the request itself.
    if (have) {
        if (!THREAD::running()) {
            busy_ = false;
            return -1;
        }
        {
            CRITLOCK lock(lock_);
            cancel_ = false;
            cancelShown_ = false;
        }
        bool ok = execute(request, &server, request.newsgroup != -1 ? &newsgroup : nullptr);
        if (!ok) jobDelServer(request);
        jobCompleted(request);
        CRITLOCK lock(lock_);
        cancel_ = false;
        cancelShown_ = false;
        changed = true;
    }
    memset(server.server.password, 0, sizeof server.server.password);

    // 6: the end of a batch.
    if (changed) {
        bool alert = false;
        {
            CRITLOCK lock(lock_);
            // After the last job the session is still open, so this does not hold yet. The next
            // step finds no request, disconnects, sets changed and ends the batch here.
            if ((!queue_ || queue_->Empty()) && connected_ == -1) {
                if (errorCount_ != 0) {
                    // Cleared so that the alert appears once per batch. With errors, the timer for
                    // closing the window is not started.
                    errorCount_ = 0;
                    alert = true;
                } else {
                    emptyTick_ = TIMEBASE::tickCount();
                    // 0 means that no closing is pending, so a tick that happens to be 0 is stored
                    // as 1.
                    if (emptyTick_ == 0) emptyTick_ = 1;
                }
            }
        }
        // Shown without the lock: the user interface must be able to use the queue meanwhile.
        if (alert) Alert::Display("%s", errorAlert);
    }
    busy_ = false;
    return -1;
}
