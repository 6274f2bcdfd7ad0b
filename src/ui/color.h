// The colour bank: the 18 colours of the Colors settings, by place. Every pane
// reads its colours from here when it is built. The bank's storage is the
// settings variable colorSettings, so the settings file reads and writes it.
#pragma once
#include <memory>

#include "base/critsect.h"
#include "settings/schema.h"
#include "ui/kit/view.h"

class COLOR {
public:
    enum CNUM : unsigned {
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

    COLOR();
    ~COLOR();
    COLOR(const COLOR &) = delete;
    COLOR &operator=(const COLOR &) = delete;

    bool start();
    // Drops a pending backup and clears the started flag.
    void stop();
    bool started() const { return started_; }

    // False (and nothing copied) for a place of 18 or more.
    bool get(rgb_color *out, unsigned place);
    bool set(const rgb_color *in, unsigned place);
    // The colour at a place; black for a place outside the bank.
    rgb_color get(unsigned place);

    // One copy of the whole bank: backup makes it when none exists yet, restore
    // puts it back and drops it, cancel drops it.
    bool backup();
    bool restore();
    bool cancel();

private:
    CRITSECT lock_;
    std::unique_ptr<FIELD::RGB[]> backup_;
    bool started_ = false;
};

extern COLOR color;
