/*
 * Hands out and changes the colours held in colorSettings, deciding at each read whether the
 * desktop palette's colour takes the stored one's place. get() asks fromPalette() first and falls
 * back to the bank, while bank() skips the palette. set() writes the stored value alone, so with
 * colorDesktop on, get() may still return something else. Readers, writers and the single backup
 * copy share one lock.
 */
#include "ui/color_bank.h"

#include <QApplication>
#include <QPalette>

#include <new>

#include "base/alert.h"

ColorBank &ColorBank::instance() {
    static ColorBank one;
    return one;
}

// The loops below index colorSettings up to CNUM_COUNT, so a differing size would overrun the
// array or leave colours out of a backup.
static_assert(ColorBank::CNUM_COUNT == colorCount, "the bank has one place per Colors setting");

ColorBank::ColorBank() = default;
ColorBank::~ColorBank() = default;

bool ColorBank::start() {
    LockGuard lock(lock_);
    started_ = true;
    return true;
}

// Colours changed since backup() stay as they are, because the copy is dropped and not written
// back.
void ColorBank::stop() {
    LockGuard lock(lock_);
    backup_.reset();
    started_ = false;
}

namespace {
RgbColor rgb(const QColor &c) { return makeColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())); }

// `part` of a over (1 - part) of b.
QColor mix(const QColor &a, const QColor &b, double part) {
    // Adding 0.5 before the cast rounds to the nearest value: 0 over 255 with a part of 0.4 gives
    // 153.5, cut to 153.
    auto m = [&](int x, int y) { return int(x * part + y * (1 - part) + 0.5); };
    return QColor(m(a.red(), b.red()), m(a.green(), b.green()), m(a.blue(), b.blue()));
}

bool dark(const QPalette &p) { return p.color(QPalette::Base).lightness() < 128; }

// Each place's role in the desktop's palette. Highlights are the palette's
// selection colour softened towards the list's background, so that the
// list's own text stays readable on them, light desktop or dark.
bool fromPalette(unsigned place, const Field::Rgb &bank, RgbColor *out) {
    // Without an application object there is no desktop palette to ask, so the caller falls back
    // to the bank.
    if (!colorDesktop || !qApp) return false;
    QPalette p = QApplication::palette();
    QColor base = p.color(QPalette::Base), window = p.color(QPalette::Window);
    QColor high = p.color(QPalette::Active, QPalette::Highlight);
    switch (place) {
    case ColorBank::DIALOG_BACKGROUND:
    case ColorBank::TRANSFER_BACKGROUND:
    case ColorBank::WINDOW_BACKGROUND: *out = rgb(window); return true;
    case ColorBank::HEADERS_BACKGROUND:
    case ColorBank::MESSAGE_BACKGROUND:
    case ColorBank::STORAGE_BACKGROUND: *out = rgb(base); return true;
    case ColorBank::HEADERS_HIGHLIGHT:
    case ColorBank::STORAGE_HIGHLIGHT: *out = rgb(mix(high, base, 0.4)); return true;
    case ColorBank::PROGRESS_BAR:
    case ColorBank::VIEW_HIGHLIGHT: *out = rgb(high); return true;
    // On a light desktop this returns false with *out untouched, and get() then copies the bank's
    // colour. On a dark one, blue (0, 0, 255) becomes (128, 128, 255).
    default:
        // The link colours keep their hues; on a dark background they are lightened.
        if (!dark(p)) return false;
        *out = rgb(mix(QColor(bank.red, bank.green, bank.blue), QColor(255, 255, 255), 0.5));
        return true;
    }
}
} // namespace

bool ColorBank::get(RgbColor *out, unsigned place) {
    if (!out || place >= CNUM_COUNT) return false;
    LockGuard lock(lock_);
    if (!lock.held()) return false;
    const Field::Rgb &c = colorSettings[place];
    if (fromPalette(place, c, out)) return true;
    *out = makeColor(c.red, c.green, c.blue, c.alpha);
    return true;
}

RgbColor ColorBank::bank(unsigned place) {
    if (place >= CNUM_COUNT) return makeColor(0, 0, 0);
    LockGuard lock(lock_);
    const Field::Rgb &c = colorSettings[place];
    return makeColor(c.red, c.green, c.blue, c.alpha);
}

RgbColor ColorBank::text(unsigned place) {
    if (!colorDesktop || !qApp) return makeColor(0, 0, 0);
    QPalette p = QApplication::palette();
    switch (place) {
    case DIALOG_BACKGROUND:
    case TRANSFER_BACKGROUND:
    case WINDOW_BACKGROUND: return rgb(p.color(QPalette::WindowText));
    default: return rgb(p.color(QPalette::Text));
    }
}

RgbColor ColorBank::get(unsigned place) {
    // A refused place leaves c as it was set above, which is where the black comes from.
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
    // A second backup is refused, so the first copy, taken before the changes, survives.
    if (!lock.held() || backup_) return false;
    // The nothrow form yields null when memory runs out, which lets the failure reach the alert.
    backup_.reset(new (std::nothrow) Field::Rgb[CNUM_COUNT]);
    if (!backup_) {
        Alert::memory(sizeof(Field::Rgb) * CNUM_COUNT);
        return false;
    }
    for (unsigned i = 0; i < CNUM_COUNT; ++i) backup_[i] = colorSettings[i];
    return true;
}

bool ColorBank::restore() {
    LockGuard lock(lock_);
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
