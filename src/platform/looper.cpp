/*
 * Keeps a queue of messages and passes them one at a time to messageReceived, either on a thread
 * of its own (run) or wherever a Dispatcher calls dispatchPending (runOn). Delayed messages wait
 * in a second container ordered by due time and join the end of the queue once due. mutex_ guards
 * the queues and flags but is released before messageReceived or a Dispatcher is called, so both
 * may post again.
 */
#include "platform/looper.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace {
int64_t now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

size_t Message::count(const std::string &name) const {
    auto it = fields_.find(name);
    return it == fields_.end() ? 0 : it->second.size();
}

Looper::Looper(const std::string &name) : name_(name) {}

Looper::~Looper() { quit(); }

void Looper::run() {
    std::lock_guard<std::mutex> g(mutex_);
    if (running_) return;
    running_ = true;
    quit_ = false;
    thread_ = std::thread(&Looper::loop, this);
}

void Looper::runOn(Dispatcher *dispatcher) {
    bool pending;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (running_) return;
        running_ = true;
        quit_ = false;
        dispatcher_ = dispatcher;
        pending = !queue_.empty();
        if (pending) scheduled_ = true;
    }
    if (pending) dispatcher->schedule(this);
}

void Looper::quit() {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(mutex_);
        quit_ = true;
        // Joined after the lock is released, because the loop needs mutex_ to see quit_. A looper
        // quitting from its own thread cannot join itself; the thread is left for a later quit
        // from another one.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) t = std::move(thread_);
        running_ = false;
        dispatcher_ = nullptr;
    }
    cv_.notify_all();
    if (t.joinable()) t.join();
}

bool Looper::isRunning() const {
    std::lock_guard<std::mutex> g(mutex_);
    return running_;
}

size_t Looper::pending() const {
    std::lock_guard<std::mutex> g(mutex_);
    return queue_.size();
}

bool Looper::postMessage(const Message &m) {
    Dispatcher *d = nullptr;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (quit_) return false;
        queue_.push_back(m);
        // One schedule covers the messages posted until dispatchPending runs: of three posts in a
        // row, only the first asks for a run.
        if (dispatcher_ && !scheduled_) {
            scheduled_ = true;
            d = dispatcher_;
        }
    }
    if (d) d->schedule(this);
    else cv_.notify_one();
    return true;
}

bool Looper::postDelayed(const Message &m, int64_t usecs) {
    if (usecs <= 0) return postMessage(m);
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (quit_) return false;
        delayed_.emplace(now() + usecs, m);
    }
    armDispatcher();
    cv_.notify_one();
    return true;
}

// Reaches only messages still waiting; one that takeDue has already moved to the queue is not
// affected.
void Looper::cancelDelayed(uint32_t what) {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto it = delayed_.begin(); it != delayed_.end();)
        it = it->second.what == what ? delayed_.erase(it) : std::next(it);
}

size_t Looper::delayedCount(uint32_t what) const {
    std::lock_guard<std::mutex> g(mutex_);
    size_t n = 0;
    for (const auto &d : delayed_) n += d.second.what == what;
    return n;
}

// Call with mutex_ held. With messages due at 100, 200 and 300 and at = 200, the first two are
// queued and 300 is returned; 0 means none is waiting.
int64_t Looper::takeDue(int64_t at) {
    while (!delayed_.empty() && delayed_.begin()->first <= at) {
        queue_.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
    }
    return delayed_.empty() ? 0 : delayed_.begin()->first;
}

void Looper::armDispatcher() {
    Dispatcher *d = nullptr;
    int64_t wait = 0;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (!dispatcher_ || delayed_.empty()) return;
        int64_t due = delayed_.begin()->first;
        // One wake-up at a time: a later one is asked for once this one ran.
        if (armedFor_ != 0 && armedFor_ <= due) return;
        // With a wake-up armed for 5000, a message due at 8000 has returned above, while one due
        // at 3000 asks for an earlier wake-up.
        armedFor_ = due;
        d = dispatcher_;
        wait = std::max<int64_t>(0, due - now());
    }
    d->scheduleAfter(this, wait);
}

void Looper::dispatchPending() {
    std::deque<Message> batch;
    {
        std::lock_guard<std::mutex> g(mutex_);
        scheduled_ = false;
        // A coarse timer may fire a little early: whatever woke us, the next
        // wake-up is asked for afresh below.
        armedFor_ = 0;
        takeDue(now());
        // Taken out whole, so a message posted while the batch runs lands in the emptied queue and
        // is scheduled as a new run.
        batch.swap(queue_);
    }
    for (Message &m : batch) {
        beforeDispatch();
        messageReceived(&m);
        afterDispatch();
    }
    armDispatcher();
}

void Looper::loop() {
    // Named, so that a stalled lock's report says which looper waits.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    for (;;) {
        Message m;
        {
            std::unique_lock<std::mutex> g(mutex_);
            for (;;) {
                if (quit_) return;
                int64_t next = takeDue(now());
                if (!queue_.empty()) break;
                // No predicate is needed: after a wake-up, even a spurious one, the inner loop
                // checks quit_, the due times and the queue again.
                if (next) cv_.wait_for(g, std::chrono::microseconds(next - now()));
                else cv_.wait(g);
            }
            m = std::move(queue_.front());
            queue_.pop_front();
        }
        beforeDispatch();
        messageReceived(&m);
        afterDispatch();
    }
}
