// Shared helpers of the session and queue tests: a scratch store (the "Path"
// setting) where "NNTP.log" is written, an alert recorder, a Looper that records
// what the queue posts to the transfer window, and server records.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/alert.h"
#include "base/text.h"
#include "base/thread.h"
#include "net/connections.h"
#include "net/nntp_session.h"
#include "platform/looper.h"
#include "settings/schema.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace nntptest {

// Multiplying by this turns milliseconds into microseconds: 5000 * ms is 5,000,000, or five
// seconds.
constexpr int64_t ms = 1000; // microseconds

// The static local in an inline function gives every test source that includes this header the
// same mutex, built on first use.
inline std::mutex &alertMutex() {
    static std::mutex m;
    return m;
}
// Returns the bare list without locking, so hold alertMutex() for as long as the reference is in
// use.
inline std::vector<std::string> &alerts() {
    static std::vector<std::string> list;
    return list;
}
inline void recordAlert(const std::string &text) {
    std::lock_guard<std::mutex> lock(alertMutex());
    alerts().push_back(text);
}
// The copy is made while the lock is held, so the caller can walk it while further alerts arrive.
inline std::vector<std::string> alertsSeen() {
    std::lock_guard<std::mutex> lock(alertMutex());
    return alerts();
}

// Binary mode keeps line endings as they were written. A file that cannot be opened reads as an
// empty string.
inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
inline size_t countOf(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

inline std::string joined(const std::vector<std::string> &lines) {
    std::string all;
    for (const std::string &l : lines) all += l + "\n";
    return all;
}

// Polls `done` every 5 ms for up to `limitMs`.
inline bool waitFor(const std::function<bool()> &done, int limitMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        // Past the deadline the condition gets one last check, so a result that arrived during the
        // final sleep still counts as success.
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Keeps every message posted to it, with the time it was handled.
class RecordingLooper : public Looper {
public:
    // Calling run() in the constructor body means mutex_ and seen_ already exist when the first
    // message is handled.
    RecordingLooper() : Looper("RecordingWindow") { run(); }
    // quit() is called here rather than left to the base destructor, because by then mutex_, seen_
    // and this class's messageReceived() are gone.
    ~RecordingLooper() override { quit(); }

    struct Seen {
        Message message;
        std::chrono::steady_clock::time_point when;
    };
    // Returns a snapshot; messages handled afterwards do not show up in it.
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    size_t count(uint32_t what) {
        std::lock_guard<std::mutex> lock(mutex_);
        return size_t(std::count_if(seen_.begin(), seen_.end(), [&](const Seen &s) { return s.message.what == what; }));
    }
    // The "text" fields of every message of one kind, in order.
    std::vector<std::string> texts(uint32_t what) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const Seen &s : seen_)
            if (s.message.what == what) out.push_back(s.message.getString("text"));
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.clear();
    }

protected:
    void messageReceived(Message *m) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The message is stored by value, so the entry does not depend on the pointer after the
        // handler returns.
        seen_.push_back({*m, std::chrono::steady_clock::now()});
    }

private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

// A scratch store: the "Path" setting points into a fresh directory, the
// transfer log is at level 2 and alerts are recorded.
struct ScratchStore {
    std::string dir;
    Alert::Presenter old{};

    bool make() {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/vm-nntp-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
        Settings::programDefaults(dir.c_str());
        Text::copy(storagePath, dir + "/root", sizeof storagePath);
        storageTransferLogging = 2;
        {
            // The inner block frees the mutex before the recorder is installed, since
            // recordAlert() takes the same non-recursive lock.
            std::lock_guard<std::mutex> lock(alertMutex());
            alerts().clear();
        }
        // install() hands back the previous presenter, which remove() puts back.
        old = Alert::install({recordAlert, nullptr, nullptr});
        std::error_code ec;
        std::filesystem::create_directories(storageDir(), ec);
        // start() is called even if creating the directory failed; either failure makes the result
        // false.
        return Connections::instance().start() && !ec;
    }
    void remove() {
        Alert::install(old);
        std::error_code ec;
        // dir stays empty when mkdtemp fails, and TearDown() still runs then, so there is nothing
        // to delete.
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    std::string storageDir() const { return dir + "/root/news"; }
    std::string logPath() const { return StoragePaths::pathTransferLog(); }
    std::string logText() const { return slurp(logPath()); }
};

// A server record as the node tree keeps it.
inline StorageTree::Node server(const char *name, const std::string &host, uint16_t port, int64_t timeout = 5000 * ms,
                                bool login = false, const char *user = "", const char *pass = "") {
    StorageTree::Node n;
    // Clearing comes before the assignments, so it cannot undo a field set below.
    StorageTree::listNodeClear(&n, NODE_SERVER);
    Text::copy(n.name, name, sizeof n.name);
    Text::copy(n.server.host, host, sizeof n.server.host);
    n.server.port = port;
    // The timeout is in microseconds, so callers should scale by ms as the default does.
    n.server.timeout = timeout;
    n.server.login = login;
    Text::copy(n.server.username, user, sizeof n.server.username);
    Text::copy(n.server.password, pass, sizeof n.server.password);
    Text::copy(n.server.postName, "Tester", sizeof n.server.postName);
    Text::copy(n.server.postMail, "tester@example.com", sizeof n.server.postMail);
    return n;
}

// A fresh store per test.
class NntpStore : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, so no test runs against a half-made store.
    void SetUp() override { ASSERT_TRUE(store.make()); }
    void TearDown() override { store.remove(); }

    std::string storageDir() const { return store.storageDir(); }
    std::string logPath() const { return store.logPath(); }
    std::string logText() const { return store.logText(); }

    ScratchStore store;
};

} // namespace nntptest
