/*
 * Queues messages under a mutex and handles them in posting order, on the looper's own thread
 * after run() or wherever a dispatcher calls dispatchPending() after runOn(). Messages posted
 * before either start stay queued until then. Handlers run with the mutex released, so they may
 * post to the same looper.
 */
#include "platform/looper.h"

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
        // A thread cannot join itself, so quit() called from a handler leaves the handle alone.
        // The join comes after unlocking, since loop() needs the mutex to see quit_.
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
        // One drain takes the whole queue, so three posts before it need one schedule().
        if (dispatcher_ && !scheduled_) {
            scheduled_ = true;
            d = dispatcher_;
        }
    }
    if (d) d->schedule(this);
    else cv_.notify_one();
    return true;
}

void Looper::dispatchPending() {
    std::deque<Message> batch;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Cleared before handling, so a message posted by a handler schedules another drain.
        scheduled_ = false;
        batch.swap(queue_);
    }
    for (Message &m : batch) {
        beforeDispatch();
        messageReceived(&m);
        afterDispatch();
    }
}

void Looper::loop() {
    for (;;) {
        Message m;
        {
            std::unique_lock<std::mutex> g(mutex_);
            cv_.wait(g, [this] { return quit_ || !queue_.empty(); });
            // Quitting wins over messages still queued.
            if (quit_) return;
            m = std::move(queue_.front());
            queue_.pop_front();
        }
        beforeDispatch();
        messageReceived(&m);
        afterDispatch();
    }
}
