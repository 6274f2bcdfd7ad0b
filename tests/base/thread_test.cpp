/*
 * Tests the worker threads and the recursive lock with real threads and real time. A spawned
 * worker waits until the run state is set, then has its function called again and again, with a
 * pause of the given interval, until the function returns something other than -1 or the threads
 * are stopped. Thread keeps its flags and count for the whole process, so each Thread test begins
 * with start and ends up stopped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/clock.h"
#include "base/lock.h"
#include "base/thread.h"

namespace {
std::atomic<int> calls{0};
int32_t countCalls(void *) {
    ++calls;
    return -1;
}
// The third call returns 7 and so ends the worker; the counter is owned by the caller and must
// outlive it.
int32_t endAfterThree(void *d) {
    auto *n = static_cast<std::atomic<int> *>(d);
    return ++*n >= 3 ? 7 : -1;
}
std::atomic<bool> stuckRunning{false};
// Sets the flag to prove it was entered, then ignores the request to quit. It touches nothing on a
// test's stack, so it may outlast the test.
int32_t neverReturns(void *) {
    stuckRunning = true;
    for (;;) Clock::snooze(10000);
}
// Polls about once a millisecond and looks one last time after the deadline, so a condition met
// during the final pause still counts.
bool waitFor(const std::function<bool()> &f, int64_t usecs) {
    int64_t end = Clock::tickCount() + usecs;
    while (Clock::tickCount() < end) {
        if (f()) return true;
        Clock::snooze(1000);
    }
    return f();
}
} // namespace

TEST(Thread, StopWithoutThreadsReturnsAtOnce) {
    Thread::start();
    int64_t t0 = Clock::tickCount();
    Thread::stop();
    EXPECT_LT(Clock::tickCount() - t0, 1000000);
    EXPECT_TRUE(Thread::quitting());
    EXPECT_FALSE(Thread::running());
    EXPECT_FALSE(Thread::started());
}

TEST(Thread, WorkersWaitForRunThenEnd) {
    Thread::start();
    calls = 0;
    Thread::Info *info = Thread::spawn(countCalls, "AVeryLongThreadName", nullptr, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, "AVeryLongTh");
    // Long enough for a worker that did not wait for the run state to show itself.
    Clock::snooze(150000);
    EXPECT_EQ(calls.load(), 0) << "called before the run flag was set";
    Thread::state(true);
    EXPECT_TRUE(waitFor([] { return calls.load() > 100; }, 2000000)) << "interval 0 should not pause";

    std::atomic<int> n{0};
    ASSERT_NE(Thread::spawn(endAfterThree, nullptr, &n, 1000), nullptr);
    // A count of 1 means the counting worker is still there and just the finished one is gone.
    EXPECT_TRUE(waitFor([&] { return n.load() == 3 && Thread::count() == 1; }, 2000000));
    // Twenty intervals of 1 ms, in which a fourth call would have come.
    Clock::snooze(20000);
    EXPECT_EQ(n.load(), 3) << "a result other than -1 ends the worker";

    Thread::stop();
    EXPECT_EQ(Thread::count(), 0);
}

TEST(Thread, StopBeforeRunEndsWithoutCalling) {
    Thread::start();
    calls = 0;
    ASSERT_NE(Thread::spawn(countCalls, "idle", nullptr, 20000), nullptr);
    Thread::stop();
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(Thread::count(), 0);
}

TEST(Thread, WorkerThatIgnoresQuitIsGivenUpAfterSixSeconds) {
    Thread::start();
    stuckRunning = false;
    ASSERT_NE(Thread::spawn(neverReturns, "stuck", nullptr, 20000), nullptr);
    Thread::state(true);
    ASSERT_TRUE(waitFor([] { return stuckRunning.load(); }, 2000000));
    int64_t t0 = Clock::tickCount();
    Thread::stop();
    int64_t took = Clock::tickCount() - t0;
    // The lower bound shows that stop really waits for the worker before giving up on it; the
    // upper one that it does not wait much longer.
    EXPECT_GE(took, 6000000);
    EXPECT_LT(took, 8000000);
    EXPECT_EQ(Thread::count(), 0);
}

TEST(CritSect, RecursiveForOwnerOthersWait) {
    Lock cs;
    ASSERT_TRUE(cs.enter());
    ASSERT_TRUE(cs.enter());
    EXPECT_EQ(cs.entered(), 2);
    std::atomic<bool> got{false};
    std::thread t([&] {
        // The depth is the calling thread's own: 0 here, although the main thread holds the lock
        // twice.
        EXPECT_EQ(cs.entered(), 0);
        cs.enter();
        got = true;
        cs.leave();
    });
    Clock::snooze(50000);
    EXPECT_FALSE(got.load());
    // The depth drops from 2 to 1, so the other thread must stay blocked until the second leave.
    cs.leave();
    EXPECT_FALSE(got.load());
    cs.leave();
    t.join();
    EXPECT_TRUE(got.load());
}
