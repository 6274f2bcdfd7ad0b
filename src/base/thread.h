// The program's worker threads. Each is a Worker owned by one object, which
// starts it, wakes it when there is work and stops and joins it. A worker sleeps
// on its own condition variable between steps: it runs again when woken, when
// the deadline its step asked for passes, or to end.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/lock.h"

// The run state every worker obeys, and the shutdown of them all.
class Thread {
public:
    static bool start();
    // Workers run steps only while this is true; a step that sees it false
    // should return soon.
    static void state(bool run);
    static bool running();
    // Asks every worker to end and joins them in the order they started, all
    // within 6 seconds. A worker still inside its step then is abandoned: named
    // on stderr and detached; abandoned() counts them, and the process must not
    // run its static destructors then (see main).
    static void stop();

    // Workers started and not yet joined.
    static int count();
    static int abandoned();
    static bool started() { return started_; }
    static bool quitting() { return quit_; }

    static constexpr int64_t stopLimit = 6000000; // microseconds

private:
    friend class Worker;
    static std::atomic<bool> quit_;
    static std::atomic<bool> run_;
    static std::atomic<bool> started_;
};

class Worker {
public:
    // What a step returns: how long the worker may sleep before the next step
    // (microseconds, 0 for at once), `idle` to sleep until woken, `done` to end.
    static constexpr int64_t idle = -1;
    static constexpr int64_t done = -2;
    using Step = std::function<int64_t()>;

    Worker() = default;
    ~Worker() { stop(); }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Starts the thread (stopping a previous one first). The first step runs
    // once Thread::state(true) was called.
    bool start(Step step, const char *name);
    // Any thread: the next step runs at once (after the one running now).
    void wake();
    // Asks the thread to end, wakes it and joins it. Never from the worker itself.
    void stop();
    bool running() const { return thread_.joinable(); }
    // On the worker, inside a long step: sleeps up to `usecs`, less when woken,
    // asked to stop or the run state turns off. False when asked to stop.
    bool sleep(int64_t usecs);
    // On the worker: true once stop() or Thread::stop() asked it to end.
    bool stopRequested() const { return token_.stop_requested(); }
    const std::string &name() const { return name_; }

private:
    friend class Thread;
    void loop(std::stop_token stop);

    Step step_;
    std::string name_;
    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool woken_ = false;
    bool ended_ = false; // the loop returned; joining will not wait
    std::jthread thread_;
    std::stop_token token_; // the worker's own copy, for its steps
};
