/*
 * Drives LiveClock with two clocks moved by hand, a tick count and a time of day, to show that
 * stored moments follow when the system's time is set. step() moves both; the next reading
 * compares them, and a difference past the limit shifts stored values and the start time and may
 * send a notice line. The hooks, the notice switch and clockNow are shared by the process, so the
 * first test puts the real clocks back before the others run on them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/live_clock.h"
#include "base/output.h"

namespace {
constexpr int64_t S = 1000000;

int64_t fakeTick, fakeTime;
int64_t tick() { return fakeTick; }
int64_t now() { return fakeTime; }

std::vector<std::string> lines;
void screen(const char *line) { lines.push_back(line); }

// Steps both fake clocks by `elapsed` and moves the time value further by `jump`.
void step(int64_t elapsed, int64_t jump) {
    fakeTick += elapsed;
    fakeTime += elapsed + jump;
}
} // namespace

TEST(LiveClockTest, ClockChangeMovesStoredValues) {
    LiveClock connect, unset;
    const int64_t start = LiveClock::startTime();
    // Both fake clocks begin the same 50 ms past the real ticks: far enough for a new reading to
    // be taken, and with no difference that would look like a clock change.
    const int64_t ran = Clock::tickCount() - LiveClock::startTick() + 50000;
    fakeTick = LiveClock::startTick() + ran;
    fakeTime = start + ran;
    LiveClock::clockHook(tick, now);
    ASSERT_TRUE(Output::screenRegister(screen));
    LiveClock::noticeSet(true);

    const int64_t made = fakeTime - 5 * S;
    ASSERT_TRUE(connect.set(made));
    EXPECT_EQ(connect.usecs(), made);
    EXPECT_EQ(clockNow.usecs(), fakeTime);
    EXPECT_TRUE(lines.empty());

    // The clock is set forward by an hour while 100 ms pass: the connection
    // still counts 5.1 seconds.
    step(100000, 3600 * S);
    EXPECT_EQ(clockNow.usecs() - connect, 5 * S + 100000);
    EXPECT_EQ(connect.usecs(), made + 3600 * S);
    EXPECT_EQ(unset.usecs(), 0);
    EXPECT_EQ(LiveClock::startTime(), start + 3600 * S);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Time changed forward by 1 hour, 0 minutes, 0.000000 seconds");

    // Up to 70 ms of drift is left alone; it counts on until it passes that.
    step(30000, 60000);
    EXPECT_EQ(connect.usecs(), made + 3600 * S);
    // The drift is now 60000 + 20000 = 80000 microseconds. Past the limit the whole of it is
    // applied, not just the part above 70 ms.
    step(30000, 20000);
    EXPECT_EQ(connect.usecs(), made + 3600 * S + 80000);
    EXPECT_EQ(lines.size(), 2u);

    // Readings closer than 20 ms of ticks are not taken.
    const int64_t seen = clockNow.usecs();
    step(10000, -10 * 3600 * S);
    EXPECT_EQ(clockNow.usecs(), seen);
    EXPECT_EQ(connect.usecs(), made + 3600 * S + 80000);
    // Another 10 ms makes 20 since the last reading taken, so the jump back is noticed now.
    step(10000, 0);
    EXPECT_EQ(connect.usecs(), made + 3600 * S + 80000 - 10 * 3600 * S);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "Time changed backward by 10 hours, 0 minutes, 0.000000 seconds");

    LiveClock::noticeSet(false);
    step(30000, 3600 * S);
    // The switch silences the notice, not the correction: the hours add up to 1 - 10 + 1 = -8, and
    // the 80 ms stay.
    EXPECT_EQ(connect.usecs(), made + 80000 - 8 * 3600 * S);
    EXPECT_EQ(lines.size(), 3u);

    Output::screenUnregister(screen);
    LiveClock::clockHook(nullptr, nullptr);
    // Back on the real clocks the start time returns to where it was.
    EXPECT_NEAR(double(LiveClock::startTime()), double(start), double(LiveClock::driftLimit));
}

TEST(LiveClockTest, LiveObjectReadsNowAndRefusesValues) {
    int64_t before = Clock::timeGet();
    // Lets an earlier reading grow old enough to be replaced; a kept one could lie before
    // `before`.
    Clock::snooze(LiveClock::accuracy);
    int64_t live = clockNow.usecs();
    EXPECT_GE(live, before);
    EXPECT_LE(live, Clock::timeGet());
    // clockNow stands for the present moment, so it takes no value from a number or a text.
    EXPECT_FALSE(clockNow.set(5));
    EXPECT_FALSE(clockNow.loadGMT("2000/01/05"));
    std::string text;
    EXPECT_TRUE(clockNow.saveGMT(&text));
    EXPECT_NE(text, "None");
}

TEST(LiveClockTest, LoadAndSaveTextForms) {
    const char *old = getenv("TZ");
    // Copied before setenv(), which may invalidate the pointer from getenv().
    std::string saved = old ? old : "";
    setenv("TZ", "IST-5:30", 1);
    tzset();

    LiveClock x;
    std::string text;
    EXPECT_TRUE(x.saveGMT(&text));
    EXPECT_EQ(text, "None");
    ASSERT_TRUE(x.loadGMT("2000/01/05 07:03:09:5"));
    EXPECT_EQ(x.usecs(), 947055789 * S + 500000);
    EXPECT_TRUE(x.saveGMT(&text, true));
    EXPECT_EQ(text, "2000/01/05 07:03:09:500000");
    EXPECT_TRUE(x.saveLocal(&text));
    EXPECT_EQ(text, "2000/01/05 12:33:09");
    ASSERT_TRUE(x.loadLocal("2000/01/05 12:33:09"));
    EXPECT_EQ(x.usecs(), 947055789 * S);
    EXPECT_EQ(947055790 * S - x, S);
    EXPECT_FALSE(x.loadGMT("99/01/05"));
    // A refused text leaves the stored moment alone, unlike Clock::convert, which clears its
    // record.
    EXPECT_EQ(x.usecs(), 947055789 * S);
    ASSERT_TRUE(x.loadGMT("none"));
    EXPECT_EQ(x.usecs(), 0);

    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}
