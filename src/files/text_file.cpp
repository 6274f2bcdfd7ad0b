#include "files/text_file.h"

#include <cstring>
#include <string>

// Declares the guard in the calling function's own scope, so the lock lasts until that function
// returns. It can return an error itself and therefore fits only functions that return
// DiskFile::Error; those with another result take the guard directly.
#define TEXTFILE_LOCK()                                                                                                \
    LockGuard held_(objectLock);                                                                                       \
    if (!held_.held()) return DiskFile::ALREADY_LOCKED

TextFile::TextFile() = default;

TextFile::~TextFile() {
    if (file_.open()) close();
}

// Closes a file that is still open, then opens, checks the entry's type and permissions, and
// starts the buffer last. Each step runs only while e is OK, so the first error is the one
// returned. The former file is gone even when the new one fails to open.
DiskFile::Error TextFile::open(const char *path, Mode mode, uint64_t bufferSize, FileType type) {
    TEXTFILE_LOCK();
    if (file_.open()) close();
    DiskFile::Error e;
    switch (mode) {
    case READ: e = file_.open(path, DiskFile::READ_ONLY); break;
    case CREATE: e = file_.create(path, DiskFile::READ_WRITE); break;
    case APPEND:
        e = file_.open(path, DiskFile::READ_WRITE);
        // A file made here is empty and already at its end; an existing one must be moved there,
        // or the new lines would overwrite its start.
        if (e == DiskFile::NOT_FOUND) e = file_.create(path, DiskFile::READ_WRITE);
        else if (e == DiskFile::OK) e = file_.position(DiskFile::FROM_END, 0);
        break;
    default: return DiskFile::OPEN_FAILED;
    }
    DiskFile::EntryType kind = DiskFile::ENTRY_NONE;
    if (e == DiskFile::OK) e = file_.type(&kind);
    if (e == DiskFile::OK && kind != DiskFile::ENTRY_FILE) e = DiskFile::TYPE_INVALID;
    uint32_t perm = 0;
    if (e == DiskFile::OK) e = file_.permGet(&perm);
    if (e == DiskFile::OK) e = DiskFile::permCheck(mode == READ ? DiskFile::READ_ONLY : DiskFile::WRITE_ONLY, perm);
    // Cleared before the buffer is tried, so a failed open cannot leave the flag of the former
    // file behind.
    buffered_ = false;
    if (e == DiskFile::OK && bufferSize > 0) {
        e = buf_.start(&file_, mode == READ ? FileBuffer::READ : FileBuffer::WRITE, bufferSize);
        buffered_ = e == DiskFile::OK;
    }
    if (e != DiskFile::OK) {
        if (file_.open()) file_.close();
        return e;
    }
    mode_ = mode;
    // CR LF is the longest line end and fills the three bytes of lineEnd_ with its terminator.
    strcpy(lineEnd_, type == LINE_CRLF ? "\r\n" : type == LINE_CR ? "\r" : "\n");
    // The count starts at 0 in append mode too: after adding "ab" and a line feed to a file of 500
    // bytes, offset() gives 3, not 503.
    bytes_ = 0;
    pushBack_ = -1;
    return DiskFile::OK;
}

DiskFile::Error TextFile::open(const DiskFile::Entry &entry, Mode mode, uint64_t bufferSize, FileType type) {
    return open(entry.path.c_str(), mode, bufferSize, type);
}

DiskFile::Error TextFile::close() {
    TEXTFILE_LOCK();
    if (!file_.open()) return DiskFile::NOT_OPEN;
    // The buffer works on file_, so it is stopped while the file is still open. The file is closed
    // even if that fails, and the buffer's error is returned ahead of the one from closing.
    DiskFile::Error e = buffered_ ? buf_.stop() : DiskFile::OK;
    buffered_ = false;
    DiskFile::Error c = file_.close();
    pushBack_ = -1;
    return e != DiskFile::OK ? e : c;
}

bool TextFile::open() {
    LockGuard held(objectLock);
    return file_.open();
}

// Caller holds objectLock and, when buffered, buf_.objectLock.
DiskFile::Error TextFile::getChar(char *c) {
    // -1 means that nothing is waiting. A zero byte can be waiting, so the test includes 0.
    if (pushBack_ >= 0) {
        *c = char(pushBack_);
        pushBack_ = -1;
        ++bytes_;
        return DiskFile::OK;
    }
    DiskFile::Error e;
    if (buffered_) {
        e = buf_.getByte(c);
    } else {
        uint64_t n = 0;
        e = file_.read(c, 1, &n);
    }
    if (e == DiskFile::OK) ++bytes_;
    return e;
}

// Gathers one line and stops when it meets the first character of the next, which it puts back.
// For "ab\r\ncd", a and b are stored, CR and LF are taken as one line end, and c goes back for the
// next call. A null text or a capacity of 0 still consumes the line.
DiskFile::Error TextFile::read(char *text, size_t capacity) {
    TEXTFILE_LOCK();
    if (text && capacity) *text = 0;
    if (!file_.open() || mode_ != READ) return DiskFile::NOT_OPEN;
    // Held for the whole line, as getChar() requires. The order is objectLock first, then the
    // buffer's lock.
    LockGuard bufLock(buf_.objectLock);
    if (!bufLock.held()) return DiskFile::ALREADY_LOCKED;
    auto unget = [this](char c) {
        // The cast keeps byte 0xFF at 255; as a signed char it would be -1 and look like an empty
        // slot. The count goes down because getChar() counts the byte again when it is delivered.
        pushBack_ = (unsigned char)c;
        --bytes_;
    };
    size_t stored = 0, length = 0;
    char lineEnd = 0;
    bool pair = false, any = false;
    DiskFile::Error result = DiskFile::OK;
    for (;;) {
        char c;
        DiskFile::Error e = getChar(&c);
        if (e != DiskFile::OK) {
            // A last line without a line end is still a line: "abc" at the end of the file gives
            // OK, and the next call gives END_OF_FILE. Other errors are returned even after part
            // of a line was read.
            result = e == DiskFile::END_OF_FILE && any ? DiskFile::OK : e;
            break;
        }
        any = true;
        if (c == '\r' || c == '\n') {
            // The line cannot be returned yet, since the next character may be the second half of
            // this line end.
            if (!lineEnd) {
                lineEnd = c;
                continue;
            }
            // CR LF and LF CR are one line end; a second character of the same
            // kind, or a third line-end character, starts the next line. Taking
            // any run of the other kind would swallow the empty line in
            // "text\r\n\n".
            if (c != lineEnd && !pair) {
                pair = true;
                continue;
            }
            unget(c);
            break;
        }
        if (lineEnd) {
            unget(c);
            break;
        }
        // A zero byte would end the C string early, so it is delivered as a space.
        if (c == 0) c = ' ';
        // A line of exactly 1000 characters passes, because its line end is handled above before
        // this test. With 1001, the last character is put back and begins the next read.
        if (length == fileLineMax) {
            unget(c);
            result = DiskFile::LINE_TOO_LONG;
            break;
        }
        // length goes on counting after text is full, so the limit does not depend on the caller's
        // capacity.
        if (text && stored + 1 < capacity) text[stored++] = c;
        ++length;
    }
    if (text && capacity) text[stored] = 0;
    return result;
}

DiskFile::Error TextFile::putBytes(const char *data, size_t size) {
    uint64_t n = 0;
    DiskFile::Error e;
    if (buffered_) {
        e = buf_.write(data, size, &n);
    } else {
        e = file_.write(data, size, &n);
        // Without a buffer, a successful write is flushed at once.
        if (e == DiskFile::OK) e = file_.flush();
    }
    // Bytes reported as written are counted even when the write then fails.
    bytes_ += n;
    return e;
}

// A line feed at the end of the text adds an empty line: "a\n" is written as "a" and "", so
// callers leave the last line end to this method.
DiskFile::Error TextFile::write(const char *text) {
    TEXTFILE_LOCK();
    if (!file_.open() || mode_ == READ) return DiskFile::NOT_OPEN;
    if (!text) text = "";
    DiskFile::Error result = DiskFile::OK;
    std::string line;
    for (const char *p = text;;) {
        const char *lf = strchr(p, '\n');
        size_t len = lf ? size_t(lf - p) : strlen(p);
        if (len > fileLineMax) {
            len = fileLineMax;
            result = DiskFile::LINE_TOO_LONG;
        }
        // Text and line end go out in one call, which without a buffer means one write and one
        // flush per line.
        line.assign(p, len);
        line += lineEnd_;
        DiskFile::Error e = putBytes(line.data(), line.size());
        if (e != DiskFile::OK) return e;
        if (!lf) break;
        // Continues after the line feed, so the part of a line beyond the limit is dropped and not
        // written as a line of its own.
        p = lf + 1;
    }
    return result;
}

DiskFile::Error TextFile::flush() {
    TEXTFILE_LOCK();
    if (!file_.open()) return DiskFile::NOT_OPEN;
    if (buffered_ && mode_ != READ) {
        // The buffer must be emptied into the file before the file itself is flushed.
        DiskFile::Error e = buf_.flush();
        if (e != DiskFile::OK) return e;
    }
    return file_.flush();
}

DiskFile::Error TextFile::sync() {
    TEXTFILE_LOCK();
    DiskFile::Error e = flush();
    return e != DiskFile::OK ? e : file_.sync();
}

DiskFile::Error TextFile::position(DiskFile::PtrMethod method, int64_t offset) {
    TEXTFILE_LOCK();
    if (!file_.open() || mode_ != READ) return DiskFile::NOT_OPEN;
    // The read-ahead has moved the file past what was delivered: positions
    // relative to the reader's place are worked out from the byte count.
    int64_t target = method == DiskFile::FROM_CURRENT ? int64_t(bytes_) + offset : offset;
    // Bytes read ahead and the waiting character belong to the old place and would otherwise be
    // delivered after the move.
    if (buffered_) buf_.clear();
    pushBack_ = -1;
    DiskFile::Error e = method == DiskFile::FROM_END ? file_.position(DiskFile::FROM_END, offset)
                                                     : file_.position(DiskFile::FROM_START, target);
    int64_t at = 0;
    // Taken from the file even when the move failed, since the buffered bytes are already dropped
    // and the next read starts wherever the file now stands.
    if (file_.position(&at) == DiskFile::OK) bytes_ = uint64_t(at);
    return e;
}

DiskFile::Error TextFile::rewind() { return position(DiskFile::FROM_START, 0); }

uint64_t TextFile::offset() {
    LockGuard held(objectLock);
    return bytes_;
}

DiskFile::Error TextFile::lineCount(const char *path, uint64_t *count, uint64_t bufferSize) {
    if (count) *count = 0;
    TextFile f;
    DiskFile::Error e = f.open(path, READ, bufferSize);
    if (e != DiskFile::OK) return e;
    // Eight bytes are enough because read() consumes the full line whatever the capacity. An
    // overlong line ends the loop, and count then holds the lines before it.
    char line[8];
    uint64_t n = 0;
    while ((e = f.read(line, sizeof line)) == DiskFile::OK) ++n;
    f.close();
    if (count) *count = n;
    return e == DiskFile::END_OF_FILE ? DiskFile::OK : e;
}

DiskFile::Error TextFile::writeFile(const char *path, const char *const *lines, uint64_t bufferSize, FileType type) {
    TextFile f;
    DiskFile::Error e = f.open(path, CREATE, bufferSize, type);
    if (e != DiskFile::OK) return e;
    DiskFile::Error cut = DiskFile::OK;
    for (; lines && *lines; ++lines) {
        e = f.write(*lines);
        // A cut line does not stop the list; it is remembered and returned only if writing and
        // closing succeed.
        if (e == DiskFile::LINE_TOO_LONG) cut = e;
        else if (e != DiskFile::OK) break;
        e = DiskFile::OK;
    }
    DiskFile::Error c = f.close();
    if (e != DiskFile::OK) return e;
    return c != DiskFile::OK ? c : cut;
}

DiskFile::Error TextFile::filename(std::string *name) {
    TEXTFILE_LOCK();
    return file_.filename(name);
}

DiskFile::Error TextFile::pathGet(std::string *path) {
    TEXTFILE_LOCK();
    return file_.pathGet(path);
}

DiskFile::Error TextFile::node(int64_t *node) {
    TEXTFILE_LOCK();
    return file_.node(node);
}

DiskFile::Error TextFile::type(DiskFile::EntryType *type) {
    TEXTFILE_LOCK();
    return file_.type(type);
}

DiskFile::Error TextFile::sizeGet(uint64_t *size) {
    TEXTFILE_LOCK();
    if (buffered_ && mode_ != READ && file_.open()) {
        // Pending bytes are written first: with 100 bytes in the file and 20 in the buffer, the
        // size is 120.
        DiskFile::Error e = buf_.flush();
        if (e != DiskFile::OK) return e;
    }
    return file_.sizeGet(size);
}

DiskFile::Error TextFile::creationTimeGet(int64_t *time) {
    TEXTFILE_LOCK();
    return file_.creationTimeGet(time);
}

DiskFile::Error TextFile::attrRead(const char *name, uint32_t type, int64_t offset, void *buffer, uint64_t size,
                                   uint64_t *count) {
    TEXTFILE_LOCK();
    return file_.attrRead(name, type, offset, buffer, size, count);
}

DiskFile::Error TextFile::attrWrite(const char *name, uint32_t type, int64_t offset, const void *buffer, uint64_t size,
                                    uint64_t *count) {
    TEXTFILE_LOCK();
    return file_.attrWrite(name, type, offset, buffer, size, count);
}

DiskFile::Error TextFile::attrPatch(const char *name, uint32_t type, const void *value, uint32_t size, bool *changed) {
    TEXTFILE_LOCK();
    return file_.attrPatch(name, type, value, size, changed);
}

DiskFile::Error TextFile::attrWriteMany(const DiskFile::AttrSet *set, size_t count) {
    TEXTFILE_LOCK();
    return file_.attrWriteMany(set, count);
}

// Returns nothing, so it has no way to report a lock that was not obtained.
void TextFile::attrReload() {
    LockGuard held(objectLock);
    file_.attrReload();
}

DiskFile::Error TextFile::attrInfo(const char *name, uint32_t *type, uint64_t *size) {
    TEXTFILE_LOCK();
    return file_.attrInfo(name, type, size);
}

DiskFile::Error TextFile::attrErase(const char *name) {
    TEXTFILE_LOCK();
    return file_.attrErase(name);
}

DiskFile::Error TextFile::attrList(std::vector<DiskFile::AttrInfo> *list) {
    TEXTFILE_LOCK();
    return file_.attrList(list);
}

DiskFile::Error TextFile::mimeGet(std::string *type) {
    TEXTFILE_LOCK();
    return file_.mimeGet(type);
}

DiskFile::Error TextFile::mimeSet(const char *type) {
    TEXTFILE_LOCK();
    return file_.mimeSet(type);
}

DiskFile::Error TextFile::styledEditSet() {
    TEXTFILE_LOCK();
    return file_.open() ? DiskFile::OK : DiskFile::NOT_OPEN;
}

DiskFile::Error TextFile::permGet(uint32_t *mode) {
    TEXTFILE_LOCK();
    return file_.permGet(mode);
}

DiskFile::Error TextFile::permSet(uint32_t mode) {
    TEXTFILE_LOCK();
    return file_.permSet(mode);
}

DiskFile::Error TextFile::permUpdate(DiskFile::Access access) {
    TEXTFILE_LOCK();
    return file_.permUpdate(access);
}
