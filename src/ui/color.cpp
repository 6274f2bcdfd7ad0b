/*
 * Reads and writes single entries of colorSettings under one lock and can hold one snapshot of the
 * whole array. A caller takes a backup, changes places with set, which alters the live settings at
 * once, and then ends with restore to undo the changes or cancel to keep them.
 */
#include "ui/color.h"

#include <new>

#include "base/alert.h"

COLOR color;

static_assert(COLOR::CNUM_COUNT == colorCount, "the bank has one place per Colors setting");

COLOR::COLOR() = default;
COLOR::~COLOR() = default;

bool COLOR::start() {
    CRITLOCK lock(lock_);
    started_ = true;
    return true;
}

void COLOR::stop() {
    CRITLOCK lock(lock_);
    backup_.reset();
    started_ = false;
}

bool COLOR::get(rgb_color *out, unsigned place) {
    if (!out || place >= CNUM_COUNT) return false;
    CRITLOCK lock(lock_);
    if (!lock.held()) return false;
    const FIELD::RGB &c = colorSettings[place];
    *out = makeColor(c.red, c.green, c.blue, c.alpha);
    return true;
}

rgb_color COLOR::get(unsigned place) {
    // Black is set first because the inner get leaves its target alone on failure, so place 18
    // yields 0, 0, 0.
    rgb_color c = makeColor(0, 0, 0);
    get(&c, place);
    return c;
}

bool COLOR::set(const rgb_color *in, unsigned place) {
    if (!in || place >= CNUM_COUNT) return false;
    CRITLOCK lock(lock_);
    if (!lock.held()) return false;
    colorSettings[place] = FIELD::RGB{in->red, in->green, in->blue, in->alpha};
    return true;
}

bool COLOR::backup() {
    CRITLOCK lock(lock_);
    // A second backup is refused, so half-edited colours can't replace the first snapshot.
    if (!lock.held() || backup_) return false;
    backup_.reset(new (std::nothrow) FIELD::RGB[CNUM_COUNT]);
    if (!backup_) {
        Alert::Memory(sizeof(FIELD::RGB) * CNUM_COUNT);
        return false;
    }
    for (unsigned i = 0; i < CNUM_COUNT; ++i) backup_[i] = colorSettings[i];
    return true;
}

bool COLOR::restore() {
    CRITLOCK lock(lock_);
    if (!lock.held() || !backup_) return false;
    for (unsigned i = 0; i < CNUM_COUNT; ++i) colorSettings[i] = backup_[i];
    backup_.reset();
    return true;
}

bool COLOR::cancel() {
    CRITLOCK lock(lock_);
    if (!lock.held() || !backup_) return false;
    backup_.reset();
    return true;
}
