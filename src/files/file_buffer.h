// Read-ahead or write-behind buffer in front of a DiskFile. Uses base/ only.
#pragma once
#include <cstdint>

#include "base/lock.h"
#include "files/disk_file.h"

class FileBuffer {
public:
    enum Mode : char { READ = 'R', WRITE = 'W' };

    FileBuffer();
    ~FileBuffer(); // stops: pending data is written out
    FileBuffer(const FileBuffer &) = delete;
    FileBuffer &operator=(const FileBuffer &) = delete;

    // NO_MEMORY when the buffer cannot be had. A running buffer is stopped first.
    DiskFile::Error start(DiskFile *file, Mode mode, uint64_t size);
    // Read mode: END_OF_FILE only when the buffer is empty and nothing was delivered.
    DiskFile::Error read(void *buffer, uint64_t size, uint64_t *count);
    // Write mode: bytes are collected and written in one piece when the buffer is full.
    DiskFile::Error write(const void *buffer, uint64_t size, uint64_t *count);
    // Writes out what is pending (write mode). After a failure the unwritten rest stays pending.
    DiskFile::Error flush();
    // Read mode: tops the buffer up from the file.
    DiskFile::Error fill();
    // Drops the buffer's contents (pending writes too).
    DiskFile::Error clear();
    // Flushes (write mode) and frees the buffer.
    DiskFile::Error stop();
    bool started();

    Lock objectLock;

private:
    friend class TextFile;
    // One byte in read mode, for callers that hold objectLock already.
    DiskFile::Error getByte(char *c) {
        if (pos_ < len_) {
            *c = buf_[pos_++];
            return DiskFile::OK;
        }
        return getByteSlow(c);
    }
    DiskFile::Error getByteSlow(char *c);
    DiskFile::Error refill();
    DiskFile::Error writeOut();

    DiskFile *file_ = nullptr;
    Mode mode_ = READ;
    char *buf_ = nullptr;
    uint64_t cap_ = 0;
    uint64_t pos_ = 0; // read mode: next byte to deliver
    uint64_t len_ = 0; // bytes held
};
