/*
 * Puts one memory buffer between callers and a DiskFile, either to read ahead or to collect
 * writes, as chosen in start. In read mode refill appends file data behind the unread bytes and
 * read hands it out from pos_; in write mode bytes gather at len_ until writeOut empties the
 * buffer from the front. The public calls work under objectLock. The file is borrowed, not owned,
 * so it must stay valid from start until stop.
 */
#include "files/file_buffer.h"

#include <cstring>
#include <new>

// Has no braces of its own, so the guard lives until the calling function ends. The return inside
// it limits its use to functions that return a DiskFile::Error.
#define FILEBUF_LOCK()                                                                                                 \
    LockGuard held_(objectLock);                                                                                       \
    if (!held_.held()) return DiskFile::ALREADY_LOCKED

FileBuffer::FileBuffer() = default;

FileBuffer::~FileBuffer() { stop(); }

bool FileBuffer::started() {
    LockGuard held(objectLock);
    return buf_ != nullptr;
}

DiskFile::Error FileBuffer::start(DiskFile *file, Mode mode, uint64_t size) {
    FILEBUF_LOCK();
    // stop takes objectLock again while start holds it, so the lock must let its owner in twice. A
    // write error from the old buffer is still returned at the end, although the new buffer is
    // running by then.
    DiskFile::Error e = buf_ ? stop() : DiskFile::OK;
    if (!file) return DiskFile::NOT_OPEN;
    if (size == 0) size = 1;
    buf_ = new (std::nothrow) char[size];
    if (!buf_) return DiskFile::NO_MEMORY;
    file_ = file;
    mode_ = mode == WRITE ? WRITE : READ;
    cap_ = size;
    pos_ = len_ = 0;
    return e;
}

// Moves the unread bytes to the front, then reads into the space behind them. With cap_ 8, pos_ 5
// and len_ 8, three bytes move and up to five are read. A buffer full of unread bytes gives OK
// without touching the file.
DiskFile::Error FileBuffer::refill() {
    if (pos_ > 0) {
        memmove(buf_, buf_ + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
    }
    if (len_ == cap_) return DiskFile::OK;
    uint64_t n = 0;
    DiskFile::Error e = file_->read(buf_ + len_, cap_ - len_, &n);
    len_ += n;
    return e;
}

DiskFile::Error FileBuffer::getByteSlow(char *c) {
    if (!buf_) return DiskFile::NOT_OPEN;
    if (mode_ != READ) return DiskFile::READ_FAILED;
    DiskFile::Error e = refill();
    if (pos_ < len_) {
        *c = buf_[pos_++];
        return DiskFile::OK;
    }
    return e == DiskFile::OK ? DiskFile::END_OF_FILE : e;
}

DiskFile::Error FileBuffer::read(void *buffer, uint64_t size, uint64_t *count) {
    FILEBUF_LOCK();
    if (count) *count = 0;
    if (!buf_) return DiskFile::NOT_OPEN;
    if (mode_ != READ) return DiskFile::READ_FAILED;
    char *out = static_cast<char *>(buffer);
    uint64_t done = 0;
    DiskFile::Error e = DiskFile::OK;
    while (done < size) {
        if (pos_ == len_) {
            pos_ = len_ = 0;
            e = refill();
            if (len_ == 0) break;
        }
        uint64_t n = std::min(size - done, len_ - pos_);
        memcpy(out + done, buf_ + pos_, n);
        pos_ += n;
        done += n;
        // One refill can bring both bytes and an error, so the bytes are delivered before the loop
        // stops.
        if (e != DiskFile::OK) break;
    }
    if (count) *count = done;
    if (done > 0) return e == DiskFile::END_OF_FILE ? DiskFile::OK : e;
    if (size == 0) return DiskFile::OK;
    return e == DiskFile::OK ? DiskFile::END_OF_FILE : e;
}

DiskFile::Error FileBuffer::writeOut() {
    if (len_ == 0) return DiskFile::OK;
    uint64_t n = 0;
    DiskFile::Error e = file_->write(buf_, len_, &n);
    if (n > 0 && n < len_) memmove(buf_, buf_ + n, len_ - n);
    len_ -= std::min(n, len_);
    return e;
}

DiskFile::Error FileBuffer::write(const void *buffer, uint64_t size, uint64_t *count) {
    FILEBUF_LOCK();
    if (count) *count = 0;
    if (!buf_) return DiskFile::NOT_OPEN;
    if (mode_ != WRITE) return DiskFile::WRITE_FAILED;
    const char *in = static_cast<const char *>(buffer);
    uint64_t done = 0;
    while (done < size) {
        if (len_ == cap_) {
            DiskFile::Error e = writeOut();
            if (e != DiskFile::OK) {
                // Counts bytes taken into the buffer, not bytes in the file; some of them may
                // still be pending.
                if (count) *count = done;
                return e;
            }
        }
        uint64_t n = std::min(size - done, cap_ - len_);
        memcpy(buf_ + len_, in + done, n);
        len_ += n;
        done += n;
    }
    if (count) *count = done;
    return len_ == cap_ ? writeOut() : DiskFile::OK;
}

DiskFile::Error FileBuffer::flush() {
    FILEBUF_LOCK();
    if (!buf_) return DiskFile::NOT_OPEN;
    return mode_ == WRITE ? writeOut() : DiskFile::OK;
}

DiskFile::Error FileBuffer::fill() {
    FILEBUF_LOCK();
    if (!buf_) return DiskFile::NOT_OPEN;
    if (mode_ != READ) return DiskFile::READ_FAILED;
    DiskFile::Error e = refill();
    if (len_ > pos_) return e == DiskFile::END_OF_FILE ? DiskFile::OK : e;
    return e == DiskFile::OK ? DiskFile::END_OF_FILE : e;
}

DiskFile::Error FileBuffer::clear() {
    FILEBUF_LOCK();
    if (!buf_) return DiskFile::NOT_OPEN;
    // The file position is left alone, so dropped read-ahead bytes are skipped by the next refill,
    // not read again.
    pos_ = len_ = 0;
    return DiskFile::OK;
}

DiskFile::Error FileBuffer::stop() {
    FILEBUF_LOCK();
    if (!buf_) return DiskFile::OK;
    DiskFile::Error e = mode_ == WRITE ? writeOut() : DiskFile::OK;
    // The buffer goes even when the last write failed; a caller who wants to retry must use flush
    // before stop.
    delete[] buf_;
    buf_ = nullptr;
    file_ = nullptr;
    cap_ = pos_ = len_ = 0;
    return e;
}
