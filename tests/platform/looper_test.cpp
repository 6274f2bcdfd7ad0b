// A looper's own thread: messages in order, delayed messages as its timers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/looper.h"

namespace {
using Steady = std::chrono::steady_clock;

class Recorder : public Looper {
public:
    Recorder() : Looper("Recorder") {}
    // The looper's thread runs messageReceived, which uses the mutex, condition and vector below.
    // Quitting here happens while they still exist; the base destructor runs only after they are
    // destroyed.
    ~Recorder() override { quit(); }
    // Waits until `n` messages arrived (the limit only bounds a failure).
    std::vector<std::pair<uint32_t, Steady::time_point>> waitFor(size_t n) {
        std::unique_lock<std::mutex> g(m_);
        // The predicate also covers messages that arrived before the wait began. After ten seconds
        // the shorter list is returned as it is, so a caller checks the size before indexing.
        cv_.wait_for(g, std::chrono::seconds(10), [&] { return got_.size() >= n; });
        return got_;
    }

protected:
    void messageReceived(Message *m) override {
        std::lock_guard<std::mutex> g(m_);
        got_.push_back({m->what, Steady::now()});
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<uint32_t, Steady::time_point>> got_;
};

int64_t msSince(Steady::time_point from, Steady::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}
} // namespace

TEST(Looper, DelayedMessagesArriveInDueOrderNotBefore) {
    Recorder r;
    r.run();
    Steady::time_point t0 = Steady::now();
    // Delays are in microseconds: 300000 is the 300 ms checked below. The longest delay is posted
    // first, so delivery in posting order would fail. t0 is taken before the posts, so a message
    // due after its delay cannot arrive earlier than t0 plus that delay.
    ASSERT_TRUE(r.postDelayed(Message(fourcc("late")), 300000));
    ASSERT_TRUE(r.postDelayed(Message(fourcc("gone")), 100000));
    ASSERT_TRUE(r.postDelayed(Message(fourcc("soon")), 150000));
    ASSERT_TRUE(r.postMessage(fourcc("now!")));
    EXPECT_EQ(r.delayedCount(fourcc("gone")), 1u);
    r.cancelDelayed(fourcc("gone"));
    EXPECT_EQ(r.delayedCount(fourcc("gone")), 0u);

    auto got = r.waitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, fourcc("now!"));
    EXPECT_EQ(got[1].first, fourcc("soon"));
    EXPECT_EQ(got[2].first, fourcc("late"));
    EXPECT_GE(msSince(t0, got[1].second), 150);
    EXPECT_GE(msSince(t0, got[2].second), 300);
    EXPECT_EQ(r.delayedCount(fourcc("late")), 0u);
}

TEST(Looper, QuitDropsWhatIsStillDelayed) {
    Recorder r;
    r.run();
    // This timer is due in 60 seconds, so a quit that returns in under 5 cannot have waited for
    // it.
    ASSERT_TRUE(r.postDelayed(Message(fourcc("late")), 60000000));
    Steady::time_point t0 = Steady::now();
    r.quit();
    EXPECT_LT(msSince(t0, Steady::now()), 5000) << "quit waited for a timer";
    EXPECT_FALSE(r.postDelayed(Message(fourcc("more")), 1000));
}
