/*
 * Gives one process-wide object through which the live colorSettings array is read, written and
 * rolled back, with a lock around each access. Changes made by set show up in the settings at
 * once; the snapshot exists just so that restore can copy the old values back. After restore or
 * cancel the snapshot is gone and backup may be called again.
 */
#include "ui/color_bank.h"

#include <new>

#include "base/alert.h"

ColorBank &ColorBank::instance() {
    static ColorBank one;
    return one;
}

static_assert(ColorBank::CNUM_COUNT == colorCount, "the bank has one place per Colors setting");

ColorBank::ColorBank() = default;
ColorBank::~ColorBank() = default;

bool ColorBank::start() {
    LockGuard lock(lock_);
    started_ = true;
    return true;
}

void ColorBank::stop() {
    LockGuard lock(lock_);
    backup_.reset();
    started_ = false;
}

bool ColorBank::get(RgbColor *out, unsigned place) {
    if (!out || place >= CNUM_COUNT) return false;
    LockGuard lock(lock_);
    if (!lock.held()) return false;
    const Field::Rgb &c = colorSettings[place];
    *out = makeColor(c.red, c.green, c.blue, c.alpha);
    return true;
}

RgbColor ColorBank::get(unsigned place) {
    RgbColor c = makeColor(0, 0, 0);
    get(&c, place);
    return c;
}

bool ColorBank::set(const RgbColor *in, unsigned place) {
    if (!in || place >= CNUM_COUNT) return false;
    LockGuard lock(lock_);
    if (!lock.held()) return false;
    colorSettings[place] = Field::Rgb{in->red, in->green, in->blue, in->alpha};
    return true;
}

bool ColorBank::backup() {
    LockGuard lock(lock_);
    if (!lock.held() || backup_) return false;
    backup_.reset(new (std::nothrow) Field::Rgb[CNUM_COUNT]);
    // The nothrow allocation gives null on failure, so backup_ stays empty and a later restore or
    // cancel returns false.
    if (!backup_) {
        Alert::memory(sizeof(Field::Rgb) * CNUM_COUNT);
        return false;
    }
    for (unsigned i = 0; i < CNUM_COUNT; ++i) backup_[i] = colorSettings[i];
    return true;
}

bool ColorBank::restore() {
    LockGuard lock(lock_);
    // Without a snapshot there is nothing to put back and the settings stay untouched.
    if (!lock.held() || !backup_) return false;
    for (unsigned i = 0; i < CNUM_COUNT; ++i) colorSettings[i] = backup_[i];
    backup_.reset();
    return true;
}

bool ColorBank::cancel() {
    LockGuard lock(lock_);
    if (!lock.held() || !backup_) return false;
    backup_.reset();
    return true;
}
