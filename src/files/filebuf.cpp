/*
 * Buffers the traffic of one DISKFILE in one direction at a time, so that many small reads or
 * writes become few large ones. start picks the direction and the size; refill then feeds read,
 * fill and getByteSlow, while write, flush and stop drain through writeOut. The unread or pending
 * bytes lie between pos_ and len_, and pos_ stays 0 while writing. The DISKFILE is never closed or
 * deleted here.
 */
#include "files/filebuf.h"

#include <cstring>
#include <new>

#define FILEBUF_LOCK()         \
    CRITLOCK held_(critSect);  \
    if (!held_.held()) return DISKFILE::ALREADY_LOCKED

FILEBUF::FILEBUF() = default;

FILEBUF::~FILEBUF() {
    // The result is lost here, so callers who must know about a failed last write call stop
    // themselves.
    stop();
}

bool FILEBUF::started() {
    CRITLOCK held(critSect);
    return buf_ != nullptr;
}

DISKFILE::ERROR FILEBUF::start(DISKFILE *file, MODE mode, uint64_t size) {
    FILEBUF_LOCK();
    // The old buffer is written out and freed before file is tested, so a null file still ends the
    // previous use.
    DISKFILE::ERROR e = buf_ ? stop() : DISKFILE::OK;
    if (!file) return DISKFILE::NOT_OPEN;
    if (size == 0) size = 1;
    buf_ = new (std::nothrow) char[size];
    if (!buf_) return DISKFILE::NO_MEMORY;
    file_ = file;
    // Anything other than WRITE counts as READ, so the later mode tests see just two values.
    mode_ = mode == WRITE ? WRITE : READ;
    cap_ = size;
    pos_ = len_ = 0;
    return e;
}

DISKFILE::ERROR FILEBUF::refill() {
    if (pos_ > 0) {
        memmove(buf_, buf_ + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
    }
    if (len_ == cap_) return DISKFILE::OK;
    uint64_t n = 0;
    DISKFILE::ERROR e = file_->read(buf_ + len_, cap_ - len_, &n);
    len_ += n;
    return e;
}

// Takes no lock, so the caller must hold critSect. Bytes that arrive along with an error are
// delivered first.
DISKFILE::ERROR FILEBUF::getByteSlow(char *c) {
    if (!buf_) return DISKFILE::NOT_OPEN;
    if (mode_ != READ) return DISKFILE::READ_FAILED;
    DISKFILE::ERROR e = refill();
    if (pos_ < len_) {
        *c = buf_[pos_++];
        return DISKFILE::OK;
    }
    return e == DISKFILE::OK ? DISKFILE::END_OF_FILE : e;
}

DISKFILE::ERROR FILEBUF::read(void *buffer, uint64_t size, uint64_t *count) {
    FILEBUF_LOCK();
    if (count) *count = 0;
    if (!buf_) return DISKFILE::NOT_OPEN;
    if (mode_ != READ) return DISKFILE::READ_FAILED;
    char *out = static_cast<char *>(buffer);
    uint64_t done = 0;
    DISKFILE::ERROR e = DISKFILE::OK;
    // With cap_ 4, a read of 10 from a file with 6 bytes left copies 4, then 2, then meets
    // END_OF_FILE. It returns OK with a count of 6, and the next call gives END_OF_FILE.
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
        if (e != DISKFILE::OK) break;
    }
    if (count) *count = done;
    if (done > 0) return e == DISKFILE::END_OF_FILE ? DISKFILE::OK : e;
    if (size == 0) return DISKFILE::OK;
    return e == DISKFILE::OK ? DISKFILE::END_OF_FILE : e;
}

DISKFILE::ERROR FILEBUF::writeOut() {
    if (len_ == 0) return DISKFILE::OK;
    uint64_t n = 0;
    DISKFILE::ERROR e = file_->write(buf_, len_, &n);
    // After a partial write the rest moves to the front, so a retry goes on with the first
    // unwritten byte: 4 of 10 written leaves 6 pending.
    if (n > 0 && n < len_) memmove(buf_, buf_ + n, len_ - n);
    len_ -= std::min(n, len_);
    return e;
}

DISKFILE::ERROR FILEBUF::write(const void *buffer, uint64_t size, uint64_t *count) {
    FILEBUF_LOCK();
    if (count) *count = 0;
    if (!buf_) return DISKFILE::NOT_OPEN;
    if (mode_ != WRITE) return DISKFILE::WRITE_FAILED;
    const char *in = static_cast<const char *>(buffer);
    uint64_t done = 0;
    while (done < size) {
        if (len_ == cap_) {
            DISKFILE::ERROR e = writeOut();
            if (e != DISKFILE::OK) {
                if (count) *count = done;
                return e;
            }
        }
        uint64_t n = std::min(size - done, cap_ - len_);
        memcpy(buf_ + len_, in + done, n);
        len_ += n;
        done += n;
    }
    // Set before the last writeOut, so if that fails the count is still the full size and the
    // unwritten bytes stay in the buffer.
    if (count) *count = done;
    return len_ == cap_ ? writeOut() : DISKFILE::OK;
}

DISKFILE::ERROR FILEBUF::flush() {
    FILEBUF_LOCK();
    if (!buf_) return DISKFILE::NOT_OPEN;
    // Passes the bytes to DISKFILE::write only; forcing them to the disk takes DISKFILE::sync as
    // well.
    return mode_ == WRITE ? writeOut() : DISKFILE::OK;
}

DISKFILE::ERROR FILEBUF::fill() {
    FILEBUF_LOCK();
    if (!buf_) return DISKFILE::NOT_OPEN;
    if (mode_ != READ) return DISKFILE::READ_FAILED;
    DISKFILE::ERROR e = refill();
    // The end of the file is no error while unread bytes remain; it is reported once the buffer is
    // empty.
    if (len_ > pos_) return e == DISKFILE::END_OF_FILE ? DISKFILE::OK : e;
    return e == DISKFILE::OK ? DISKFILE::END_OF_FILE : e;
}

DISKFILE::ERROR FILEBUF::clear() {
    FILEBUF_LOCK();
    if (!buf_) return DISKFILE::NOT_OPEN;
    pos_ = len_ = 0;
    return DISKFILE::OK;
}

DISKFILE::ERROR FILEBUF::stop() {
    FILEBUF_LOCK();
    if (!buf_) return DISKFILE::OK;
    DISKFILE::ERROR e = mode_ == WRITE ? writeOut() : DISKFILE::OK;
    // Freed whatever writeOut returned, so the error is the only sign that pending bytes were
    // dropped.
    delete[] buf_;
    buf_ = nullptr;
    file_ = nullptr;
    cap_ = pos_ = len_ = 0;
    return e;
}
