#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/critsect.h"
#include "base/thread.h"
#include "base/timebase.h"

namespace {
std::atomic<int> calls{0};
int32_t countCalls(void *) {
    ++calls;
    return -1;
}
int32_t endAfterThree(void *d) {
    auto *n = static_cast<std::atomic<int> *>(d);
    return ++*n >= 3 ? 7 : -1;
}
std::atomic<bool> stuckRunning{false};
int32_t neverReturns(void *) {
    stuckRunning = true;
    for (;;) TIMEBASE::snooze(10000);
}
bool waitFor(const std::function<bool()> &f, int64_t usecs) {
    int64_t end = TIMEBASE::tickCount() + usecs;
    while (TIMEBASE::tickCount() < end) {
        if (f()) return true;
        TIMEBASE::snooze(1000);
    }
    return f();
}
} // namespace

TEST(Thread, StopWithoutThreadsReturnsAtOnce) {
    THREAD::start();
    int64_t t0 = TIMEBASE::tickCount();
    THREAD::stop();
    EXPECT_LT(TIMEBASE::tickCount() - t0, 1000000);
    EXPECT_TRUE(THREAD::quitting());
    EXPECT_FALSE(THREAD::running());
    EXPECT_FALSE(THREAD::started());
}

TEST(Thread, WorkersWaitForRunThenEnd) {
    THREAD::start();
    calls = 0;
    THREAD::INFO *info = THREAD::spawn(countCalls, "AVeryLongThreadName", nullptr, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, "AVeryLongTh");
    TIMEBASE::snooze(150000);
    EXPECT_EQ(calls.load(), 0) << "called before the run flag was set";
    THREAD::state(true);
    EXPECT_TRUE(waitFor([] { return calls.load() > 100; }, 2000000)) << "interval 0 should not pause";

    std::atomic<int> n{0};
    ASSERT_NE(THREAD::spawn(endAfterThree, nullptr, &n, 1000), nullptr);
    EXPECT_TRUE(waitFor([&] { return n.load() == 3 && THREAD::count() == 1; }, 2000000));
    TIMEBASE::snooze(20000);
    EXPECT_EQ(n.load(), 3) << "a result other than -1 ends the worker";

    THREAD::stop();
    EXPECT_EQ(THREAD::count(), 0);
}

TEST(Thread, StopBeforeRunEndsWithoutCalling) {
    THREAD::start();
    calls = 0;
    ASSERT_NE(THREAD::spawn(countCalls, "idle", nullptr, 20000), nullptr);
    THREAD::stop();
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(THREAD::count(), 0);
}

TEST(Thread, WorkerThatIgnoresQuitIsGivenUpAfterSixSeconds) {
    THREAD::start();
    stuckRunning = false;
    ASSERT_NE(THREAD::spawn(neverReturns, "stuck", nullptr, 20000), nullptr);
    THREAD::state(true);
    ASSERT_TRUE(waitFor([] { return stuckRunning.load(); }, 2000000));
    int64_t t0 = TIMEBASE::tickCount();
    THREAD::stop();
    int64_t took = TIMEBASE::tickCount() - t0;
    EXPECT_GE(took, 6000000);
    EXPECT_LT(took, 8000000);
    EXPECT_EQ(THREAD::count(), 0);
}

TEST(CritSect, RecursiveForOwnerOthersWait) {
    CRITSECT cs;
    ASSERT_TRUE(cs.enter());
    ASSERT_TRUE(cs.enter());
    EXPECT_EQ(cs.entered(), 2);
    std::atomic<bool> got{false};
    std::thread t([&] {
        EXPECT_EQ(cs.entered(), 0);
        cs.enter();
        got = true;
        cs.leave();
    });
    TIMEBASE::snooze(50000);
    EXPECT_FALSE(got.load());
    cs.leave();
    EXPECT_FALSE(got.load());
    cs.leave();
    t.join();
    EXPECT_TRUE(got.load());
}
