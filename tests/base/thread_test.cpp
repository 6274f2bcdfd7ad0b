#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/lock.h"
#include "base/thread.h"

namespace {
// Polls a condition another thread makes true; the limit only bounds a failure.
bool waitFor(const std::function<bool()> &f, int64_t usecs = 5000000) {
    int64_t end = Clock::tickCount() + usecs;
    while (Clock::tickCount() < end) {
        if (f()) return true;
        Clock::snooze(1000);
    }
    return f();
}

// The kernel's state letter of this process's thread named `name` ('S' while
// it blocks), or 0 when there is none.
char threadState(const std::string &name) {
    DIR *d = opendir("/proc/self/task");
    if (!d) return 0;
    char state = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(dir + "/comm");
        std::string c;
        std::getline(comm, c);
        if (c != name) continue;
        std::ifstream stat(dir + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size()) state = line[paren + 2];
    }
    closedir(d);
    return state;
}

struct Running {
    Running() {
        Thread::start();
        Thread::state(true);
    }
    ~Running() {
        Thread::state(false);
        Thread::stop();
    }
};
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

TEST(Thread, StepsWaitForTheRunStateThenEndWhenDone) {
    Thread::start();
    std::atomic<int> calls{0};
    std::atomic<bool> early{false};
    Worker w;
    ASSERT_TRUE(w.start(
        [&]() -> int64_t {
            if (!Thread::running()) early = true;
            return ++calls >= 3 ? Worker::done : 0;
        },
        "AVeryLongThreadName"));
    EXPECT_EQ(Thread::count(), 1);
    // Until the thread blocks (at the run state, as it should) or runs a step.
    ASSERT_TRUE(waitFor([&] { return early.load() || threadState("AVeryLongThread") == 'S'; }));
    Thread::state(true);
    ASSERT_TRUE(waitFor([&] { return calls.load() == 3; }));
    w.stop();
    EXPECT_FALSE(early.load()) << "a step ran before the run state was set";
    EXPECT_EQ(calls.load(), 3) << "done ends the worker";
    EXPECT_EQ(Thread::count(), 0);
    Thread::stop();
}

TEST(Thread, AWorkerSleepsUntilItsDeadlineOrAWake) {
    Running run;
    std::atomic<int> calls{0};
    std::atomic<int64_t> last{0}, gap{0};
    std::atomic<int64_t> next{300000};
    Worker w;
    ASSERT_TRUE(w.start(
        [&]() -> int64_t {
            int64_t now = Clock::tickCount();
            if (last) gap = now - last;
            last = now;
            ++calls;
            return next.load();
        },
        "Sleeper"));
    ASSERT_TRUE(waitFor([&] { return calls.load() == 2; }));
    EXPECT_GE(gap.load(), 300000) << "the second step came before the deadline";

    // Asleep until woken: a wake brings the step long before its deadline.
    next = 30000000;
    ASSERT_TRUE(waitFor([&] { return calls.load() == 3; }));
    int64_t woke = Clock::tickCount();
    w.wake();
    ASSERT_TRUE(waitFor([&] { return calls.load() == 4; }, 10000000));
    EXPECT_LT(Clock::tickCount() - woke, 10000000);

    // Stop ends a sleep without waiting for its deadline.
    int64_t t0 = Clock::tickCount();
    w.stop();
    EXPECT_LT(Clock::tickCount() - t0, 10000000);
    EXPECT_FALSE(w.running());
}

TEST(Thread, IdleWorkersRunOnlyWhenWoken) {
    Running run;
    std::atomic<int> calls{0};
    Worker w;
    ASSERT_TRUE(w.start(
        [&]() -> int64_t {
            ++calls;
            return Worker::idle;
        },
        "Idle"));
    ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
    for (int i = 2; i <= 4; ++i) {
        w.wake();
        ASSERT_TRUE(waitFor([&] { return calls.load() >= i; }));
    }
    // Every step so far followed a wake; a polling worker would have run more.
    EXPECT_EQ(calls.load(), 4);
}

TEST(Thread, SleepInsideAStepEndsWhenTheRunStateTurnsOff) {
    Running run;
    std::atomic<bool> inside{false}, slept{false};
    Worker w;
    ASSERT_TRUE(w.start(
        [&]() -> int64_t {
            inside = true;
            w.sleep(60000000);
            slept = true;
            return Worker::idle;
        },
        "LongStep"));
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    Thread::state(false);
    EXPECT_TRUE(waitFor([&] { return slept.load(); }, 20000000));
}

TEST(Thread, StopBeforeRunEndsWithoutCalling) {
    Thread::start();
    std::atomic<int> calls{0};
    Worker w;
    ASSERT_TRUE(w.start(
        [&]() -> int64_t {
            ++calls;
            return 0;
        },
        "Never"));
    Thread::stop();
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(Thread::count(), 0);
    EXPECT_EQ(Thread::abandoned(), 0);
    EXPECT_FALSE(w.running()) << "Thread::stop joined it";
}

TEST(Thread, WorkerThatIgnoresStopIsAbandonedByNameAfterSixSeconds) {
    Thread::start();
    static std::atomic<bool> stuck{false};
    // Never freed: the abandoned thread still runs inside it.
    auto *w = new Worker;
    ASSERT_TRUE(w->start(
        []() -> int64_t {
            stuck = true;
            for (;;) pause();
        },
        "Stuck"));
    Thread::state(true);
    ASSERT_TRUE(waitFor([] { return stuck.load(); }));
    testing::internal::CaptureStderr();
    int64_t t0 = Clock::tickCount();
    Thread::stop();
    int64_t took = Clock::tickCount() - t0;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(took, Thread::stopLimit);
    EXPECT_LT(took, Thread::stopLimit + 2000000);
    EXPECT_EQ(Thread::abandoned(), 1);
    EXPECT_EQ(Thread::count(), 0);
    EXPECT_NE(err.find("Stuck"), std::string::npos) << err;
    w->stop(); // detached: returns at once
}

TEST(CritSect, RecursiveForOwnerOthersWait) {
    Lock cs;
    ASSERT_TRUE(cs.enter());
    ASSERT_TRUE(cs.enter());
    EXPECT_EQ(cs.entered(), 2);
    std::atomic<bool> got{false};
    std::thread t([&] {
        EXPECT_EQ(cs.entered(), 0);
        EXPECT_FALSE(cs.enterFor(1000));
        cs.enter();
        got = true;
        cs.leave();
    });
    Clock::snooze(50000);
    EXPECT_FALSE(got.load());
    cs.leave();
    EXPECT_FALSE(got.load());
    cs.leave();
    t.join();
    EXPECT_TRUE(got.load());
}

// A thread that lets the lock go and takes it again at once must not keep out
// one that was waiting (a worker's short holds starved the interface thread),
// and a waiter that gives up must not leave the lock reserved for nobody.
TEST(CritSect, AFreedLockGoesToAWaiterNotBackToItsHolder) {
    Lock cs;
    ASSERT_TRUE(cs.enter());
    std::atomic<int> order{0}, waiterAt{0}, holderAt{0};
    std::thread waiter([&] {
        cs.enter();
        waiterAt = ++order;
        cs.leave();
    });
    Clock::snooze(100000); // the waiter is waiting
    for (int round = 0; round < 3; ++round) {
        cs.leave();
        cs.enter();
    }
    holderAt = ++order;
    cs.leave();
    waiter.join();
    EXPECT_EQ(waiterAt.load(), 1);
    EXPECT_EQ(holderAt.load(), 2);

    // Two waiters, the first gives up while the lock is handed over.
    ASSERT_TRUE(cs.enter());
    std::atomic<bool> quitterGot{true}, stayerGot{false};
    std::thread quitter([&] { quitterGot = cs.enterFor(150000); });
    std::thread stayer([&] {
        cs.enter();
        stayerGot = true;
        cs.leave();
    });
    Clock::snooze(300000);
    quitter.join();
    EXPECT_FALSE(quitterGot.load());
    cs.leave();
    stayer.join();
    EXPECT_TRUE(stayerGot.load());
    EXPECT_TRUE(cs.enterFor(100000));
    cs.leave();
}

// A stalled lock wait is a deadlock: a line naming both threads, then abort.
TEST(CritSectDeathTest, StallIsReportedWithBothThreadsAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            setenv("VM_STALL_ABORT", "1", 1);
            Lock::stallLimitSet(100000);
            static Lock cs;
            static std::atomic<bool> held{false};
            std::thread holder([] {
                pthread_setname_np(pthread_self(), "holder");
                cs.enter();
                held = true;
                for (;;) pause();
            });
            holder.detach();
            while (!held) Clock::snooze(1000);
            pthread_setname_np(pthread_self(), "waiter");
            cs.enter();
        },
        "thread waiter waited .* thread holder holds");
}

TEST(CritSectDeathTest, DestroyingAHeldLockAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            setenv("VM_STALL_ABORT", "1", 1);
            auto *cs = new Lock;
            cs->enter();
            delete cs;
        },
        "held by thread .* is destroyed");
}
