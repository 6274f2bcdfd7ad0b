// Read-ahead or write-behind buffer in front of a DISKFILE. Uses base/ only.
#pragma once
#include <cstdint>

#include "base/critsect.h"
#include "files/diskfile.h"

class FILEBUF {
public:
    enum MODE : char { READ = 'R', WRITE = 'W' };

    FILEBUF();
    ~FILEBUF(); // stops: pending data is written out
    FILEBUF(const FILEBUF &) = delete;
    FILEBUF &operator=(const FILEBUF &) = delete;

    // NO_MEMORY when the buffer cannot be had. A running buffer is stopped first.
    DISKFILE::ERROR start(DISKFILE *file, MODE mode, uint64_t size);
    // Read mode: END_OF_FILE only when the buffer is empty and nothing was delivered.
    DISKFILE::ERROR read(void *buffer, uint64_t size, uint64_t *count);
    // Write mode: bytes are collected and written in one piece when the buffer is full.
    DISKFILE::ERROR write(const void *buffer, uint64_t size, uint64_t *count);
    // Writes out what is pending (write mode). After a failure the unwritten rest stays pending.
    DISKFILE::ERROR flush();
    // Read mode: tops the buffer up from the file.
    DISKFILE::ERROR fill();
    // Drops the buffer's contents (pending writes too).
    DISKFILE::ERROR clear();
    // Flushes (write mode) and frees the buffer.
    DISKFILE::ERROR stop();
    bool started();

    CRITSECT critSect;

private:
    friend class TEXTFILE;
    // One byte in read mode, for callers that hold critSect already.
    DISKFILE::ERROR getByte(char *c) {
        if (pos_ < len_) {
            *c = buf_[pos_++];
            return DISKFILE::OK;
        }
        return getByteSlow(c);
    }
    DISKFILE::ERROR getByteSlow(char *c);
    DISKFILE::ERROR refill();
    DISKFILE::ERROR writeOut();

    DISKFILE *file_ = nullptr;
    MODE mode_ = READ;
    char *buf_ = nullptr;
    uint64_t cap_ = 0;
    uint64_t pos_ = 0; // read mode: next byte to deliver
    uint64_t len_ = 0; // bytes held
};
