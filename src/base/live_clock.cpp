#include "base/live_clock.h"

#include <atomic>

#include "base/clock.h"
#include "base/output.h"

namespace {
// Process-wide state of all objects. It is never destroyed: static objects of
// other files may own objects of this class and end them in any order at exit.
struct Shared {
    Lock lock;
    LiveClock *head = nullptr;
    long count = 0;
    int64_t startTime = 0;
    int64_t startTick = 0;
    std::atomic<int64_t> lastTick{0};
    int64_t lastTime = 0;
    bool notice = false;
    std::atomic<LiveClock::ClockFunc> tick{&Clock::tickCount};
    std::atomic<LiveClock::ClockFunc> time{&Clock::timeGet};
};

Shared &shared() {
    static Shared *s = new Shared;
    return *s;
}
} // namespace

LiveClock clockNow(true);

LiveClock::LiveClock(bool live) : live_(live) {
    Shared &s = shared();
    LockGuard hold(s.lock);
    if (s.count == 0) {
        s.startTick = s.tick.load()();
        s.startTime = s.time.load()();
        s.lastTick = s.startTick;
        s.lastTime = s.startTime;
    }
    next_ = s.head;
    if (s.head) s.head->prev_ = this;
    s.head = this;
    ++s.count;
}

LiveClock::~LiveClock() {
    Shared &s = shared();
    LockGuard hold(s.lock);
    if (prev_) prev_->next_ = next_;
    else s.head = next_;
    if (next_) next_->prev_ = prev_;
    --s.count;
}

// Ticks never jump; the time value does when the clock is set. Elapsed ticks
// against elapsed time since the start tell how far, and every stored value is
// moved by the same amount so that durations measured across the change stay
// right. The shared lock is always taken before an object's lock.
void LiveClock::watch() {
    Shared &s = shared();
    if (s.tick.load()() - s.lastTick.load() < accuracy) return;
    LockGuard hold(s.lock);
    int64_t tick = s.tick.load()();
    int64_t time = s.time.load()();
    s.lastTick = tick;
    s.lastTime = time;
    int64_t drift = (tick - s.startTick) - (time - s.startTime);
    if (drift >= -driftLimit && drift <= driftLimit) return;
    s.startTime -= drift;
    for (LiveClock *x = s.head; x; x = x->next_) {
        if (x->live_) continue;
        LockGuard value(x->lock_);
        if (x->value_) x->value_ -= drift;
    }
    if (s.notice) {
        Output::show("Time changed %s by %s", drift < 0 ? "forward" : "backward", Clock::runStr(drift, true).c_str());
    }
}

bool LiveClock::set(int64_t value) {
    if (live_) return false;
    LockGuard hold(lock_);
    value_ = value;
    return true;
}

int64_t LiveClock::usecs() {
    watch();
    if (live_) {
        Shared &s = shared();
        LockGuard hold(s.lock);
        return s.lastTime;
    }
    LockGuard hold(lock_);
    return value_;
}

bool LiveClock::load(const char *text, bool gmt) {
    if (live_) return false;
    DateTime t;
    int64_t v;
    if (!Clock::convert(t, text) || !Clock::convert(v, t, gmt)) return false;
    return set(v);
}

bool LiveClock::save(std::string *text, bool withUsecs, bool gmt) {
    DateTime t;
    bool ok = Clock::convert(t, usecs(), gmt);
    return Clock::convert(text, t, withUsecs) && ok;
}

bool LiveClock::loadGMT(const char *text) { return load(text, true); }

bool LiveClock::loadLocal(const char *text) { return load(text, false); }

bool LiveClock::saveGMT(std::string *text, bool withUsecs) { return save(text, withUsecs, true); }

bool LiveClock::saveLocal(std::string *text, bool withUsecs) { return save(text, withUsecs, false); }

int64_t LiveClock::startTime() {
    watch();
    Shared &s = shared();
    LockGuard hold(s.lock);
    return s.startTime;
}

int64_t LiveClock::startTick() {
    Shared &s = shared();
    LockGuard hold(s.lock);
    return s.startTick;
}

void LiveClock::noticeSet(bool on) {
    Shared &s = shared();
    LockGuard hold(s.lock);
    s.notice = on;
}

void LiveClock::clockHook(ClockFunc tick, ClockFunc time) {
    Shared &s = shared();
    LockGuard hold(s.lock);
    s.tick = tick ? tick : &Clock::tickCount;
    s.time = time ? time : &Clock::timeGet;
    s.lastTick = s.tick.load()() - accuracy;
}
