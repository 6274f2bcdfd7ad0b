/*
 * Spreads a list of Message-IDs over worker threads, one for each session with a server, and hands
 * the results to the sink on the calling thread. An item waits in one server's queue at a time; a
 * session claims a batch, sends the commands together and reads the answers in the same order. The
 * item then becomes a result or moves to a later server, never back to an earlier one. lock_
 * guards the queues, counts and results of one fetch, restLock the failure record shared by the
 * whole process. Where both are held, lock_ is taken first.
 */
#include "net/article_fetch.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "storage/storage_tree.h"

// In microseconds and added straight to Clock::tickCount() by failureCount: 60 * 1000000 rests a
// server for one minute.
int64_t ArticleFetch::restUsecs = 60 * int64_t(1000000);

namespace {

// Results waiting for the sink; past this the sessions wait.
constexpr size_t readyMax = 16;
// How often the caller looks at the cancel function while it waits.
constexpr auto pollEvery = std::chrono::milliseconds(50);

// Rested servers and the failures in a row of each, for the whole process.
std::mutex restLock;
std::map<long long, int64_t> restUntil; // tick count
std::map<long long, int> failuresInRow;

// An entry past its time is erased by the first caller that looks, so no timer is needed.
bool restingNow(long long server) {
    std::lock_guard<std::mutex> lock(restLock);
    auto it = restUntil.find(server);
    if (it == restUntil.end()) return false;
    if (Clock::tickCount() < it->second) return true;
    restUntil.erase(it);
    return false;
}

// A failed session of the server; true when that rests it.
bool failureCount(long long server) {
    // With failuresBeforeRest at 3, two calls return false; the third puts the count back to 0,
    // stores the end of the rest and returns true. After the rest it takes three new failures to
    // bring on another.
    std::lock_guard<std::mutex> lock(restLock);
    if (++failuresInRow[server] < ArticleFetch::failuresBeforeRest) return false;
    failuresInRow[server] = 0;
    restUntil[server] = Clock::tickCount() + ArticleFetch::restUsecs;
    return true;
}

void failureClear(long long server) {
    std::lock_guard<std::mutex> lock(restLock);
    failuresInRow.erase(server);
}

// The state of one ArticleFetch::run call. ids_ and options_ are references, so both must outlive
// it. Workers keep references into servers_, which must not change once the first of them runs.
class Fetch {
public:
    Fetch(const std::vector<std::string> &ids, const ArticleFetch::Options &options)
        : ids_(ids), options_(options), next_(ids.size(), 0), resolved_(ids.size(), false), answer_(ids.size()),
          answerServer_(ids.size(), -1) {}
    ~Fetch() {
        for (StorageTree::Node &n : servers_) memset(n.server.password, 0, sizeof n.server.password);
    }

    bool run(const ArticleFetch::SINK &sink);

private:
    void worker(size_t at, uint32_t number);
    // The item goes to the next server not rested, or ends with `outcome`. Lock held.
    void passOn(size_t item, size_t from, ArticleFetch::Outcome outcome, const std::string &answer);
    void finish(size_t item, ArticleFetch::Outcome outcome, long long server, std::string text, std::string answer);
    // A server rested: what waits for it goes on. Lock held.
    void drain(size_t at);
    size_t connectionsOf(size_t at) const;
    // Called with lock_ held, and by passOn on worker threads too, so the cancel function should
    // be quick and must not rely on running on the caller's thread.
    bool cancelled() { return options_.cancel && options_.cancel(); }

    const std::vector<std::string> &ids_;
    const ArticleFetch::Options &options_;
    std::vector<StorageTree::Node> servers_;
    std::mutex lock_;
    std::condition_variable changed_, room_;
    std::vector<std::deque<size_t>> waiting_; // by server
    std::vector<size_t> sessions_;            // live sessions by server
    std::vector<uint32_t> numbered_;          // sessions started by server, for their log numbers
    std::vector<size_t> next_;                // the server each item is asked of
    // Packed bits: neighbouring items share a byte, so even writes to different items need lock_.
    std::vector<bool> resolved_;
    std::vector<std::string> answer_;
    std::vector<long long> answerServer_;
    std::deque<ArticleFetch::Result> ready_;
    size_t left_ = 0; // items without a result yet
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// A setting of 0 still gives one session, and 80 gives 50; with connectionsMax at 8 both the 80
// and the 50 come down to 8.
size_t Fetch::connectionsOf(size_t at) const {
    size_t n = std::clamp<uint32_t>(servers_[at].server.connections, 1, 50);
    if (options_.connectionsMax) n = std::min<size_t>(n, options_.connectionsMax);
    return n;
}

void Fetch::finish(size_t item, ArticleFetch::Outcome outcome, long long server, std::string text, std::string answer) {
    // A second finish for an item is ignored, which keeps left_ exact and the results at one for
    // each Message-ID.
    if (resolved_[item]) return;
    resolved_[item] = true;
    --left_;
    ArticleFetch::Result r;
    r.index = item;
    r.outcome = outcome;
    r.server = server;
    r.text = std::move(text);
    r.answer = std::move(answer);
    ready_.push_back(std::move(r));
    changed_.notify_all();
}

void Fetch::passOn(size_t item, size_t from, ArticleFetch::Outcome outcome, const std::string &answer) {
    // A failed connection passes an empty answer, so the last refusal a server really sent, and
    // that server's node, are kept for the final result.
    if (!answer.empty()) {
        answer_[item] = answer;
        answerServer_[item] = servers_[from].inode;
    }
    const bool stop = stopping_ || cancelled();
    // The search starts behind `from`, so an item runs out of servers in the end. With servers 0,
    // 1 and 2 and server 1 rested, an item refused by 0 goes to 2, and refused there it is
    // finished.
    size_t at = from + 1;
    while (at < servers_.size() && restingNow(servers_[at].inode)) ++at;
    if (at < servers_.size() && !stop) {
        next_[item] = at;
        waiting_[at].push_back(item);
        changed_.notify_all();
        return;
    }
    // A refusal said on the way is what the user is told, over a failure later.
    if (outcome == ArticleFetch::FAILED && !answer_[item].empty() && answer.empty()) outcome = ArticleFetch::MISSING;
    finish(item, stop ? ArticleFetch::CANCELLED : outcome, answerServer_[item], {},
           answer_[item].empty() ? std::string("no server could be asked for it") : answer_[item]);
}

void Fetch::drain(size_t at) {
    std::deque<size_t> items;
    // Taken out in one step; passOn adds only to later queues, so nothing comes back into this
    // one.
    items.swap(waiting_[at]);
    for (size_t item : items) passOn(item, at, ArticleFetch::FAILED, {});
}

// One session from connect to disconnect. It does not wait for new work: when its server's queue
// is empty it ends, and run starts another session if items arrive later.
void Fetch::worker(size_t at, uint32_t number) {
    const StorageTree::Node &node = servers_[at];
    NntpSession s(&node, options_.error, options_.cancel);
    s.numberSet(number);
    bool up = s.connect() && (!node.server.login || s.login());
    std::vector<size_t> claimed;
    std::string text;
    char line[NntpSession::responseSize];
    bool answered = false, broken = !up;
    if (!up) {
        // What this session would have asked for goes on at once.
        std::lock_guard<std::mutex> lock(lock_);
        // Just one session's share moves on: with inFlight at 10 and 25 items waiting, 10 go to
        // the next server and 15 stay for this server's other sessions or for new ones.
        for (size_t i = 0; i < std::max<size_t>(options_.inFlight, 1) && !waiting_[at].empty(); ++i) {
            const size_t item = waiting_[at].front();
            waiting_[at].pop_front();
            passOn(item, at, ArticleFetch::FAILED, {});
        }
    }
    while (up) {
        {
            std::unique_lock<std::mutex> lock(lock_);
            claimed.clear();
            while (!stopping_ && !waiting_[at].empty() && claimed.size() < std::max<size_t>(options_.inFlight, 1)) {
                claimed.push_back(waiting_[at].front());
                waiting_[at].pop_front();
            }
        }
        if (claimed.empty()) break;
        const char *verb = options_.body ? "BODY " : "ARTICLE ";
        std::vector<std::string> commands;
        for (size_t item : claimed) commands.push_back(verb + ids_[item]);
        // Counts the items dealt with, in the order the commands went out. A break leaves it on
        // the first item still owed, so the block after the loop passes on that one and those
        // behind it. If sendMany fails it stays 0 and the whole batch moves on.
        size_t done = 0;
        if (s.sendMany(commands)) {
            for (; done < claimed.size(); ++done) {
                const size_t item = claimed[done];
                s.answerLimit(commands[done], NntpSession::smallAnswerLines, NntpSession::smallAnswerBytes, false);
                const unsigned long want =
                    options_.body ? NntpSession::STATUS_BODY_FOLLOWS : NntpSession::STATUS_ARTICLE_FOLLOWS;
                const unsigned long status = s.response("retrieve message from", false, line, sizeof line);
                if (!s.statusFits(status, {want}, line) || status == 0) break;
                if (status == want) {
                    s.answerLimit(commands[done], 0, 0, true); // the article has caps of its own
                    const NntpSession::ArticleIn in = s.blockReceive(ids_[item], &text);
                    // A partial article is not delivered: the item stays owed and goes to the next
                    // server, and the session ends as broken.
                    if (in == NntpSession::ARTICLE_CUT || in == NntpSession::ARTICLE_ENDLESS) break;
                    answered = true;
                    std::unique_lock<std::mutex> lock(lock_);
                    // Reading pauses here while readyMax results wait, which is how a slow sink
                    // slows the download. A stop lets the worker through at once.
                    room_.wait(lock, [&] { return ready_.size() < readyMax || stopping_; });
                    if (in == NntpSession::ARTICLE_WHOLE)
                        finish(item, ArticleFetch::FETCHED, node.inode, std::move(text), {});
                    else finish(item, ArticleFetch::FAILED, node.inode, {}, "larger than the article size limit");
                    continue;
                }
                answered = true;
                std::lock_guard<std::mutex> lock(lock_);
                // 430 and 423: this server lacks it; anything else (no permission,
                // a fault of the server's) may be otherwise on the next.
                const bool lacks = status == 430 || status == 423 || status == 420;
                passOn(item, at, lacks ? ArticleFetch::MISSING : ArticleFetch::FAILED, line);
            }
        }
        if (done < claimed.size()) {
            // The connection failed: what it owed goes to the next server.
            std::lock_guard<std::mutex> lock(lock_);
            for (size_t i = done; i < claimed.size(); ++i) passOn(claimed[i], at, ArticleFetch::FAILED, {});
            broken = true;
            break;
        }
    }
    // The order counts: a session that was answered and then broke first clears the old failures
    // and then leaves the count at 1. A break after a cancel is not held against the server.
    if (answered) failureClear(node.inode);
    bool rested = false;
    if (broken && !s.cancel()) rested = failureCount(node.inode);
    if (rested) {
        const std::string until = Clock::runStr(ArticleFetch::restUsecs, false);
        s.logWrite(NntpSession::LOG_ERROR,
                   "Server %s failed %d times in a row: it is rested for %s, and what it was asked for goes to the "
                   "next server.",
                   node.name, ArticleFetch::failuresBeforeRest, until.c_str());
    }
    s.disconnect();
    std::lock_guard<std::mutex> lock(lock_);
    // Comes after the session's claimed items have a result or a new queue, because run takes zero
    // live sessions to mean that no worker will add anything more.
    --sessions_[at];
    if (rested) drain(at);
    changed_.notify_all();
}

// The calling thread's loop: it looks for a cancel, starts sessions, hands out results and waits,
// until each item has its result and no session is live.
bool Fetch::run(const ArticleFetch::SINK &sink) {
    for (long long number : options_.servers) {
        StorageTree::Node n;
        if (StorageTree::instance().nodeRead(&n, number) && n.type == NODE_SERVER) servers_.push_back(n);
        memset(n.server.password, 0, sizeof n.server.password);
    }
    const size_t count = servers_.size();
    waiting_.assign(count, {});
    sessions_.assign(count, 0);
    numbered_.assign(count, 0);
    left_ = ids_.size();
    bool anyServer = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Items start at the first server that is not rested; later servers get work only through
        // passOn. With no such server the items are finished as FAILED here, the loop below
        // delivers them, and run returns false.
        size_t first = 0;
        while (first < count && restingNow(servers_[first].inode)) ++first;
        anyServer = first < count;
        for (size_t item = 0; item < ids_.size(); ++item) {
            if (!anyServer) {
                finish(item, ArticleFetch::FAILED, -1, {}, count ? "every server is rested" : "no server");
                continue;
            }
            next_[item] = first;
            waiting_[first].push_back(item);
        }
    }
    bool wasCancelled = false;
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        if (!stopping_ && cancelled()) {
            stopping_ = true;
            wasCancelled = true;
            room_.notify_all();
        }
        if (!stopping_) {
            // As many sessions as there is work for, up to the server's connections.
            for (size_t at = 0; at < count; ++at) {
                if (waiting_[at].empty()) continue;
                // Another fetch may have caused the rest. No new session starts; live ones may
                // still work the queue off, and with none left the items move on.
                if (restingNow(servers_[at].inode)) {
                    if (sessions_[at] == 0) drain(at);
                    continue;
                }
                // With 8 connections allowed, 3 sessions live and 2 items waiting, want is 5 and
                // two sessions start; with 40 waiting it is 8.
                const size_t want = std::min(connectionsOf(at), sessions_[at] + waiting_[at].size());
                while (sessions_[at] < want) {
                    ++sessions_[at];
                    threads_.emplace_back(&Fetch::worker, this, at, ++numbered_[at]);
                }
            }
        }
        size_t live = 0;
        for (size_t n : sessions_) live += n;
        // Workers may still deliver what they had claimed, so the remaining items are marked
        // CANCELLED only once no session is live.
        if (stopping_ && live == 0) {
            for (size_t at = 0; at < count; ++at) waiting_[at].clear();
            for (size_t item = 0; item < ids_.size(); ++item)
                if (!resolved_[item]) finish(item, ArticleFetch::CANCELLED, -1, {}, {});
        }
        while (!ready_.empty()) {
            ArticleFetch::Result r = std::move(ready_.front());
            ready_.pop_front();
            room_.notify_all();
            // The sink runs without the lock, so the workers go on meanwhile, and results they add
            // are picked up by this same loop.
            lock.unlock();
            sink(std::move(r));
            lock.lock();
        }
        // live was counted before the sink ran. Only this loop starts sessions, so the number can
        // only have fallen since: an old value costs one more round, never an early end.
        if (left_ == 0 && ready_.empty() && live == 0) break;
        changed_.wait_for(lock, pollEvery);
    }
    lock.unlock();
    for (std::thread &t : threads_) t.join();
    return !wasCancelled && anyServer;
}

} // namespace

std::vector<long long> ArticleFetch::byPriority(long long first) {
    struct Entry {
        uint32_t priority;
        long long node;
    };
    std::vector<Entry> all;
    StorageTree::Node s;
    for (unsigned long i = 0; StorageTree::instance().serverNext(&s, i); i++) {
        // The first server gets 0 and the others their priority plus 1, so it comes ahead even of
        // a server with priority 0.
        all.push_back({s.inode == first ? 0u : s.server.priority + 1, s.inode});
        memset(s.server.password, 0, sizeof s.server.password);
    }
    std::stable_sort(all.begin(), all.end(), [](const Entry &a, const Entry &b) {
        return a.priority != b.priority ? a.priority < b.priority : a.node < b.node;
    });
    std::vector<long long> out;
    for (const Entry &e : all) out.push_back(e.node);
    return out;
}

bool ArticleFetch::run(const std::vector<std::string> &msgids, const Options &options, const SINK &sink) {
    // Nothing to fetch counts as success, without a look at whether a server is there.
    if (msgids.empty()) return true;
    Fetch fetch(msgids, options);
    return fetch.run(sink);
}

bool ArticleFetch::resting(long long server) { return restingNow(server); }

void ArticleFetch::restClear() {
    std::lock_guard<std::mutex> lock(restLock);
    restUntil.clear();
    failuresInRow.clear();
}
