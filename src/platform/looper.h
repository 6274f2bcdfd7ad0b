// Messages and message loops. A Looper drains its queue on its own thread, or,
// for windows, wherever its Dispatcher schedules it (the GUI thread).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

constexpr uint32_t fourcc(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

class Message {
public:
    using Value = std::variant<bool, int64_t, double, std::string, void *>;

    Message() = default;
    explicit Message(uint32_t code) : what(code) {}

    uint32_t what = 0;

    void add(const std::string &name, Value v) { fields_[name].push_back(std::move(v)); }
    void addBool(const std::string &n, bool v) { add(n, v); }
    void addInt(const std::string &n, int64_t v) { add(n, v); }
    void addDouble(const std::string &n, double v) { add(n, v); }
    void addString(const std::string &n, const std::string &v) { add(n, v); }
    void addPointer(const std::string &n, void *v) { add(n, v); }

    bool has(const std::string &name) const { return fields_.count(name) != 0; }
    size_t count(const std::string &name) const;
    bool findBool(const std::string &n, bool *out, size_t i = 0) const { return get(n, i, out); }
    bool findInt(const std::string &n, int64_t *out, size_t i = 0) const { return get(n, i, out); }
    bool findDouble(const std::string &n, double *out, size_t i = 0) const { return get(n, i, out); }
    bool findString(const std::string &n, std::string *out, size_t i = 0) const { return get(n, i, out); }
    bool findPointer(const std::string &n, void **out, size_t i = 0) const { return get(n, i, out); }
    int64_t getInt(const std::string &n, int64_t dflt = 0) const {
        int64_t v;
        return findInt(n, &v) ? v : dflt;
    }
    std::string getString(const std::string &n, const std::string &dflt = {}) const {
        std::string v;
        return findString(n, &v) ? v : dflt;
    }
    bool getBool(const std::string &n, bool dflt = false) const {
        bool v;
        return findBool(n, &v) ? v : dflt;
    }
    void clear() { fields_.clear(); }

private:
    template <class T>
    bool get(const std::string &n, size_t i, T *out) const {
        auto it = fields_.find(n);
        if (it == fields_.end() || i >= it->second.size()) return false;
        const T *p = std::get_if<T>(&it->second[i]);
        if (!p) return false;
        if (out) *out = *p;
        return true;
    }
    std::map<std::string, std::vector<Value>> fields_;
};

class Looper;

// Schedules a Looper's queue to be drained on another thread (the GUI thread).
class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    virtual void schedule(Looper *looper) = 0;
    // As schedule, `usecs` from now (for the looper's delayed messages).
    virtual void scheduleAfter(Looper *looper, int64_t usecs) = 0;
};

class Looper {
public:
    explicit Looper(const std::string &name = "Looper");
    virtual ~Looper();
    Looper(const Looper &) = delete;
    Looper &operator=(const Looper &) = delete;

    // Starts the own thread; with a dispatcher, no thread is made and the
    // dispatcher drains the queue.
    void run();
    void runOn(Dispatcher *dispatcher);
    // Asks the loop to end and waits for the own thread (never from itself).
    void quit();

    bool postMessage(const Message &m);
    bool postMessage(uint32_t what) { return postMessage(Message(what)); }
    // Delivers `m` once `usecs` have passed: a timer of this looper, not a thread.
    bool postDelayed(const Message &m, int64_t usecs);
    // Drops the delayed messages with this code not yet delivered; counts them.
    void cancelDelayed(uint32_t what);
    size_t delayedCount(uint32_t what) const;

    // Handles the queued messages; the dispatcher calls this.
    void dispatchPending();

    const std::string &Name() const { return name_; }
    bool isRunning() const;
    size_t pending() const;

protected:
    virtual void messageReceived(Message *message) { (void)message; }
    // Around each message, for windows: take and release the window lock.
    virtual void beforeDispatch() {}
    virtual void afterDispatch() {}

private:
    void loop();
    // Under mutex_: moves the delayed messages that fell due to the queue, and
    // returns when the next one falls due (0: none).
    int64_t takeDue(int64_t now);
    void armDispatcher();

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Message> queue_;
    std::multimap<int64_t, Message> delayed_; // by the tick they fall due
    int64_t armedFor_ = 0;                    // the dispatcher's wake-up already asked for
    std::thread thread_;
    Dispatcher *dispatcher_ = nullptr;
    bool running_ = false;
    bool quit_ = false;
    bool scheduled_ = false;
};
