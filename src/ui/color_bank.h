// The colour bank: the 18 colours of the Colors settings, by place. Every pane
// reads its colours from here when it is built. The bank's storage is the
// settings variable colorSettings, so the settings file reads and writes it.
// By default (DesktopColors) the places are drawn in the desktop palette's
// colours for their roles instead.
#pragma once
#include <memory>

#include "base/lock.h"
#include "settings/schema.h"
#include "ui/kit/view.h"

class ColorBank {
public:
    // The one instance of the process.
    static ColorBank &instance();
    enum ColorNum : unsigned {
        DIALOG_BACKGROUND = 0,
        HEADERS_BACKGROUND = 1,
        HEADERS_HIGHLIGHT = 2,
        MESSAGE_BACKGROUND = 3,
        PROGRESS_BAR = 4,
        TRANSFER_BACKGROUND = 5,
        STORAGE_BACKGROUND = 6,
        STORAGE_HIGHLIGHT = 7,
        VIEW_HIGHLIGHT = 8,
        WINDOW_BACKGROUND = 9,
        URL_EMAIL = 10,
        URL_FILE = 11,
        URL_FTP = 12,
        URL_HTTP = 13,
        URL_HTTPS = 14,
        URL_NNTP = 15,
        URL_RTSP = 16,
        URL_TELNET = 17,
        CNUM_COUNT = 18,
    };

    ColorBank();
    ~ColorBank();
    ColorBank(const ColorBank &) = delete;
    ColorBank &operator=(const ColorBank &) = delete;

    bool start();
    // Drops a pending backup and clears the started flag.
    void stop();
    bool started() const { return started_; }

    // The colour the panes draw a place with: with the DesktopColors setting
    // on, the desktop palette's colour for that place's role (link colours
    // keep the bank's hues); otherwise the bank's. False (and nothing copied)
    // for a place of 18 or more.
    bool get(RgbColor *out, unsigned place);
    // The bank's own colour at a place, whatever the setting.
    RgbColor bank(unsigned place);
    // The text colour to draw over the background at `place`: the palette's
    // (window text or text) with DesktopColors on, black otherwise.
    RgbColor text(unsigned place);
    bool set(const RgbColor *in, unsigned place);
    // The colour at a place; black for a place outside the bank.
    RgbColor get(unsigned place);

    // One copy of the whole bank: backup makes it when none exists yet, restore
    // puts it back and drops it, cancel drops it.
    bool backup();
    bool restore();
    bool cancel();

private:
    Lock lock_;
    std::unique_ptr<Field::Rgb[]> backup_;
    bool started_ = false;
};
