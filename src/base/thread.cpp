/*
 * Runs worker threads that repeat a step function, hold them at a common gate while the run state
 * is off, and end them together within one time limit. A worker passes the gate, runs its step
 * without a lock, then sleeps on its own condition variable as the step's result asks. The
 * registry lists started workers; whoever takes one out of it, its owner or the global stop, is
 * the one to join it. Where locks nest, the registry lock comes after the gate lock and before a
 * worker's own.
 */
#include "base/thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

std::atomic<bool> Thread::quit_{false};
std::atomic<bool> Thread::run_{false};
std::atomic<bool> Thread::started_{false};

namespace {
// Steps wait here while the run state is off.
std::mutex gateMutex;
std::condition_variable_any gate;

// Started workers in start order. A worker Thread::stop is ending is taken out
// and marked claimed; its owner's stop() waits for that to finish.
std::mutex registryMutex;
std::condition_variable registryChanged;
std::vector<Worker *> workers;
std::vector<Worker *> claimed;
int abandonedCount = 0;

// The caller holds registryMutex.
bool isClaimed(Worker *w) { return std::find(claimed.begin(), claimed.end(), w) != claimed.end(); }
} // namespace

bool Thread::start() {
    std::lock_guard<std::mutex> g(gateMutex);
    quit_ = false;
    run_ = false;
    started_ = true;
    std::lock_guard<std::mutex> r(registryMutex);
    abandonedCount = 0;
    return true;
}

void Thread::state(bool run) {
    {
        // Changed under the gate lock, so a worker between testing the state and going to sleep
        // cannot miss the notification.
        std::lock_guard<std::mutex> g(gateMutex);
        run_ = run;
    }
    gate.notify_all();
    // Steps sleeping inside (Worker::sleep) look at the run state again.
    if (!run) {
        // An owner needs this lock to take its worker out, so the pointers stay valid during the
        // loop.
        std::lock_guard<std::mutex> r(registryMutex);
        for (Worker *w : workers) w->wake();
    }
}

bool Thread::running() { return run_; }

int Thread::count() {
    std::lock_guard<std::mutex> r(registryMutex);
    return int(workers.size() + claimed.size());
}

int Thread::abandoned() {
    std::lock_guard<std::mutex> r(registryMutex);
    return abandonedCount;
}

void Thread::stop() {
    {
        std::lock_guard<std::mutex> g(gateMutex);
        quit_ = true;
        run_ = false;
    }
    gate.notify_all();
    // One deadline for all workers together, not a new limit for each.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(stopLimit);
    {
        std::lock_guard<std::mutex> r(registryMutex);
        // All are asked before any is waited for, so they wind down side by side.
        for (Worker *w : workers) w->thread_.request_stop();
    }
    for (;;) {
        Worker *w;
        {
            std::lock_guard<std::mutex> r(registryMutex);
            if (workers.empty()) break;
            w = workers.front();
            workers.erase(workers.begin());
            // The lock is released during the wait; this mark keeps the owner's stop() from going
            // on, and the worker from being destroyed, meanwhile.
            claimed.push_back(w);
        }
        bool ended;
        {
            std::unique_lock<std::mutex> l(w->mutex_);
            // With the deadline past, the condition is still tested once, so a worker that has
            // ended is joined and not abandoned.
            ended = w->cv_.wait_until(l, deadline, [w] { return w->ended_; });
        }
        if (ended) {
            w->thread_.join();
        } else {
            fprintf(stderr, "vellomark: thread %s did not end within %lld s; abandoned\n", w->name_.c_str(),
                    (long long)(stopLimit / 1000000));
            w->thread_.detach();
        }
        {
            std::lock_guard<std::mutex> r(registryMutex);
            if (!ended) ++abandonedCount;
            // Once the mark is gone and the lock released, the owner may destroy the worker, so w
            // is not used after this.
            claimed.erase(std::find(claimed.begin(), claimed.end(), w));
        }
        registryChanged.notify_all();
    }
    started_ = false;
}

// ---------------------------------------------------------------- Worker

bool Worker::start(Step step, const char *name) {
    stop();
    step_ = std::move(step);
    name_ = (name && *name) ? name : "Worker";
    woken_ = false;
    ended_ = false;
    // Held until the worker is listed, so Thread::stop cannot run between creation and listing and
    // overlook it.
    std::lock_guard<std::mutex> r(registryMutex);
    try {
        thread_ = std::jthread([this](std::stop_token st) { loop(st); });
    } catch (...) {
        return false;
    }
    workers.push_back(this);
    return true;
}

void Worker::wake() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        // The flag stays set until the worker next sleeps, so a wake during a step is not lost.
        // Several wakes before that count as one.
        woken_ = true;
    }
    cv_.notify_all();
}

bool Worker::sleep(int64_t usecs) {
    const std::stop_token &st = token_;
    std::unique_lock<std::mutex> l(mutex_);
    if (usecs > 0 && Thread::run_) cv_.wait_for(l, st, std::chrono::microseconds(usecs), [this] { return woken_; });
    // The wake is used up here and will not cause another step, so the step has to look for new
    // work itself. True means only that no stop was asked; the run state may be off.
    woken_ = false;
    return !st.stop_requested();
}

void Worker::stop() {
    {
        std::unique_lock<std::mutex> r(registryMutex);
        registryChanged.wait(r, [this] { return !isClaimed(this); });
        auto it = std::find(workers.begin(), workers.end(), this);
        // Off the list, the worker can no longer be claimed by Thread::stop, so the thread is
        // joined once.
        if (it != workers.end()) workers.erase(it);
    }
    if (!thread_.joinable()) return;
    thread_.request_stop();
    wake();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // A step that stops its own worker: the loop ends after the step.
        thread_.detach();
        return;
    }
    thread_.join();
}

void Worker::loop(std::stop_token stop) {
    // Linux takes at most 15 characters plus the terminator and refuses a longer name.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    token_ = stop;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(gateMutex);
            // False means a stop was asked while the run state was off.
            if (!gate.wait(g, stop, [] { return Thread::run_.load(); })) break;
        }
        int64_t next = step_();
        if (next == done || stop.stop_requested()) break;
        std::unique_lock<std::mutex> l(mutex_);
        auto woken = [this] { return woken_; };
        // A wake that came during the step makes either wait return at once. A result of 0 skips
        // both and goes straight back to the gate.
        if (next == idle) cv_.wait(l, stop, woken);
        else if (next > 0) cv_.wait_for(l, stop, std::chrono::microseconds(next), woken);
        woken_ = false;
        if (stop.stop_requested()) break;
    }
    {
        std::lock_guard<std::mutex> l(mutex_);
        // Lets Thread::stop wait with a time limit, which a join does not offer.
        ended_ = true;
    }
    cv_.notify_all();
}
