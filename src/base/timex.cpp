#include "base/timex.h"

#include <atomic>

#include "base/output.h"
#include "base/timebase.h"

namespace {
// Process-wide state of all objects. It is never destroyed: static objects of
// other files may own objects of this class and end them in any order at exit.
struct SHARED {
    CRITSECT lock;
    TIMEX *head = nullptr;
    long count = 0;
    int64_t startTime = 0;
    int64_t startTick = 0;
    std::atomic<int64_t> lastTick{0};
    int64_t lastTime = 0;
    bool notice = false;
    std::atomic<TIMEX::CLOCK> tick{&TIMEBASE::tickCount};
    std::atomic<TIMEX::CLOCK> time{&TIMEBASE::timeGet};
};

SHARED &shared() {
    static SHARED *s = new SHARED;
    return *s;
}
} // namespace

TIMEX timex(true);

TIMEX::TIMEX(bool live) : live_(live) {
    SHARED &s = shared();
    CRITLOCK hold(s.lock);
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

TIMEX::~TIMEX() {
    SHARED &s = shared();
    CRITLOCK hold(s.lock);
    if (prev_) prev_->next_ = next_;
    else s.head = next_;
    if (next_) next_->prev_ = prev_;
    --s.count;
}

// Ticks never jump; the time value does when the clock is set. Elapsed ticks
// against elapsed time since the start tell how far, and every stored value is
// moved by the same amount so that durations measured across the change stay
// right. The shared lock is always taken before an object's lock.
void TIMEX::watch() {
    SHARED &s = shared();
    if (s.tick.load()() - s.lastTick.load() < accuracy) return;
    CRITLOCK hold(s.lock);
    int64_t tick = s.tick.load()();
    int64_t time = s.time.load()();
    s.lastTick = tick;
    s.lastTime = time;
    int64_t drift = (tick - s.startTick) - (time - s.startTime);
    if (drift >= -driftLimit && drift <= driftLimit) return;
    s.startTime -= drift;
    for (TIMEX *x = s.head; x; x = x->next_) {
        if (x->live_) continue;
        CRITLOCK value(x->lock_);
        if (x->value_) x->value_ -= drift;
    }
    if (s.notice) {
        char words[TIMEBASE::textSize * 2];
        TIMEBASE::runStr(words, drift, true, sizeof words);
        OUTPUT::show("Time changed %s by %s", drift < 0 ? "forward" : "backward", words);
    }
}

bool TIMEX::set(int64_t value) {
    if (live_) return false;
    CRITLOCK hold(lock_);
    value_ = value;
    return true;
}

int64_t TIMEX::usecs() {
    watch();
    if (live_) {
        SHARED &s = shared();
        CRITLOCK hold(s.lock);
        return s.lastTime;
    }
    CRITLOCK hold(lock_);
    return value_;
}

bool TIMEX::load(const char *text, bool gmt) {
    if (live_) return false;
    BETIME t;
    int64_t v;
    if (!TIMEBASE::convert(t, text) || !TIMEBASE::convert(v, t, gmt)) return false;
    return set(v);
}

bool TIMEX::save(char *text, size_t capacity, bool withUsecs, bool gmt) {
    BETIME t;
    bool ok = TIMEBASE::convert(t, usecs(), gmt);
    return TIMEBASE::convert(text, t, withUsecs, capacity) && ok;
}

bool TIMEX::loadGMT(const char *text) {
    return load(text, true);
}

bool TIMEX::loadLocal(const char *text) {
    return load(text, false);
}

bool TIMEX::saveGMT(char *text, size_t capacity, bool withUsecs) {
    return save(text, capacity, withUsecs, true);
}

bool TIMEX::saveLocal(char *text, size_t capacity, bool withUsecs) {
    return save(text, capacity, withUsecs, false);
}

int64_t TIMEX::startTime() {
    watch();
    SHARED &s = shared();
    CRITLOCK hold(s.lock);
    return s.startTime;
}

int64_t TIMEX::startTick() {
    SHARED &s = shared();
    CRITLOCK hold(s.lock);
    return s.startTick;
}

void TIMEX::noticeSet(bool on) {
    SHARED &s = shared();
    CRITLOCK hold(s.lock);
    s.notice = on;
}

void TIMEX::clockHook(CLOCK tick, CLOCK time) {
    SHARED &s = shared();
    CRITLOCK hold(s.lock);
    s.tick = tick ? tick : &TIMEBASE::tickCount;
    s.time = time ? time : &TIMEBASE::timeGet;
    s.lastTick = s.tick.load()() - accuracy;
}
