/*
 * Handles a text file as a sequence of lines on top of a DISKFILE, optionally through a FILEBUF.
 * Reading looks one character past a line and keeps it in pushBack_ for the next call; writing
 * adds the line end chosen in open() to each piece between line feeds. bytes_ follows what the
 * caller has received or written and is the base for relative moves. open() must succeed before
 * lines can be read or written, and the mode then permits one or the other. critSect covers the
 * object's state and is entered again by nested calls such as sync() to flush(), so it must be
 * re-entrant.
 */
#include "files/textfile.h"

#include <cstring>
#include <string>

// Contains a hidden return for a lock that was not obtained, so it must stand before the function
// changes state. offset(), attrReload() and the open() query cannot return such an error and use
// CRITLOCK alone.
#define TEXTFILE_LOCK()        \
    CRITLOCK held_(critSect);  \
    if (!held_.held()) return DISKFILE::ALREADY_LOCKED

TEXTFILE::TEXTFILE() = default;

TEXTFILE::~TEXTFILE() {
    // Stops the buffer as well as closing the file; an error at this point goes unreported, so a
    // caller who needs the result closes the file first.
    if (file_.open()) close();
}

// Works in a fixed order: close the former file, open or create, check that the entry is a plain
// file, check permissions, start the buffer. Mode, line end and counters are set only when all of
// that succeeded.
DISKFILE::ERROR TEXTFILE::open(const char *path, MODE mode, uint64_t bufferSize, FILETYPE type) {
    TEXTFILE_LOCK();
    if (file_.open()) close();
    DISKFILE::ERROR e;
    switch (mode) {
    case READ: e = file_.open(path, DISKFILE::READ_ONLY); break;
    case CREATE: e = file_.create(path, DISKFILE::READ_WRITE); break;
    case APPEND:
        e = file_.open(path, DISKFILE::READ_WRITE);
        if (e == DISKFILE::NOT_FOUND) e = file_.create(path, DISKFILE::READ_WRITE);
        else if (e == DISKFILE::OK) e = file_.position(DISKFILE::FROM_END, 0);
        break;
    // An unknown mode returns here with the former file already closed.
    default: return DISKFILE::OPEN_FAILED;
    }
    DISKFILE::ENTRYTYPE kind = DISKFILE::ENTRY_NONE;
    if (e == DISKFILE::OK) e = file_.type(&kind);
    if (e == DISKFILE::OK && kind != DISKFILE::ENTRY_FILE) e = DISKFILE::TYPE_INVALID;
    uint32_t perm = 0;
    if (e == DISKFILE::OK) e = file_.permGet(&perm);
    // Create and append ask for write permission only, although the file is opened for both
    // reading and writing.
    if (e == DISKFILE::OK) e = DISKFILE::permCheck(mode == READ ? DISKFILE::READ_ONLY : DISKFILE::WRITE_ONLY, perm);
    buffered_ = false;
    if (e == DISKFILE::OK && bufferSize > 0) {
        e = buf_.start(&file_, mode == READ ? FILEBUF::READ : FILEBUF::WRITE, bufferSize);
        buffered_ = e == DISKFILE::OK;
    }
    if (e != DISKFILE::OK) {
        // The file may have opened before a later check failed, so it is closed here and the
        // object is left without an open file.
        if (file_.open()) file_.close();
        return e;
    }
    mode_ = mode;
    strcpy(lineEnd_, type == LINE_CRLF ? "\r\n" : type == LINE_CR ? "\r" : "\n");
    // Counts from this open and not from the start of the file, so appended files begin at 0 too.
    // close() leaves the count alone, and offset() can still be asked afterwards.
    bytes_ = 0;
    pushBack_ = -1;
    return DISKFILE::OK;
}

DISKFILE::ERROR TEXTFILE::open(const DISKFILE::ENTRY &entry, MODE mode, uint64_t bufferSize, FILETYPE type) {
    return open(entry.path.c_str(), mode, bufferSize, type);
}

DISKFILE::ERROR TEXTFILE::close() {
    TEXTFILE_LOCK();
    if (!file_.open()) return DISKFILE::NOT_OPEN;
    // stop() needs the file open, so it comes before file_.close(). Its error wins, but the file
    // is closed in either case.
    DISKFILE::ERROR e = buffered_ ? buf_.stop() : DISKFILE::OK;
    buffered_ = false;
    DISKFILE::ERROR c = file_.close();
    pushBack_ = -1;
    return e != DISKFILE::OK ? e : c;
}

bool TEXTFILE::open() {
    CRITLOCK held(critSect);
    return file_.open();
}

// Caller holds critSect and, when buffered, buf_.critSect.
DISKFILE::ERROR TEXTFILE::getChar(char *c) {
    // The character put back comes before new input. It is counted here again because putting it
    // back took it off the count.
    if (pushBack_ >= 0) {
        *c = char(pushBack_);
        pushBack_ = -1;
        ++bytes_;
        return DISKFILE::OK;
    }
    DISKFILE::ERROR e;
    if (buffered_) {
        e = buf_.getByte(c);
    } else {
        uint64_t n = 0;
        e = file_.read(c, 1, &n);
    }
    if (e == DISKFILE::OK) ++bytes_;
    return e;
}

// Reads up to and including one line end. In "a\n\nb" the first call takes a and LF, meets the
// second LF, puts it back and returns "a"; the second call returns an empty line and the third
// "b".
DISKFILE::ERROR TEXTFILE::read(char *text, size_t capacity) {
    TEXTFILE_LOCK();
    // Emptied before the checks, so a call refused because the file is not open for reading does
    // not leave the caller with the former line.
    if (text && capacity) *text = 0;
    if (!file_.open() || mode_ != READ) return DISKFILE::NOT_OPEN;
    CRITLOCK bufLock(buf_.critSect);
    if (!bufLock.held()) return DISKFILE::ALREADY_LOCKED;
    auto unget = [this](char c) {
        pushBack_ = (unsigned char)c;
        --bytes_;
    };
    size_t stored = 0, length = 0;
    char lineEnd = 0;
    bool pair = false, any = false;
    DISKFILE::ERROR result = DISKFILE::OK;
    for (;;) {
        char c;
        DISKFILE::ERROR e = getChar(&c);
        if (e != DISKFILE::OK) {
            // any separates a last line without a line end, which succeeds, from a call that found
            // nothing left, which returns END_OF_FILE.
            result = e == DISKFILE::END_OF_FILE && any ? DISKFILE::OK : e;
            break;
        }
        any = true;
        if (c == '\r' || c == '\n') {
            if (!lineEnd) {
                lineEnd = c;
                continue;
            }
            // CR LF and LF CR are one line end; a second character of the same
            // kind, or a third line-end character, starts the next line. Taking
            // any run of the other kind would swallow the empty line in
            // "text\r\n\n".
            if (c != lineEnd && !pair) {
                // Set once per line end: in "\r\n\r" the LF completes the pair, and the following
                // CR is put back as the start of the next line.
                pair = true;
                continue;
            }
            unget(c);
            break;
        }
        if (lineEnd) {
            // An ordinary character after the line end already belongs to the next line.
            unget(c);
            break;
        }
        if (c == 0) c = ' ';
        // Tested before storing, so a line of exactly fileLineMax characters is still accepted.
        // The character over the limit is put back and the rest follows with the next call.
        if (length == fileLineMax) {
            unget(c);
            result = DISKFILE::LINE_TOO_LONG;
            break;
        }
        // One place stays free for the terminator: with a capacity of 4, "abcdef" is stored as
        // "abc" while the rest is read and dropped.
        if (text && stored + 1 < capacity) text[stored++] = c;
        ++length;
    }
    if (text && capacity) text[stored] = 0;
    return result;
}

DISKFILE::ERROR TEXTFILE::putBytes(const char *data, size_t size) {
    uint64_t n = 0;
    DISKFILE::ERROR e;
    if (buffered_) {
        e = buf_.write(data, size, &n);
    } else {
        e = file_.write(data, size, &n);
        // With no buffer to gather them, written bytes are flushed after each successful write.
        if (e == DISKFILE::OK) e = file_.flush();
    }
    bytes_ += n;
    return e;
}

// Writes one line more than the text has line feeds: "a\nb" gives two lines, and an empty text
// gives one empty line. A failed write ends the call at once, leaving the earlier lines written.
DISKFILE::ERROR TEXTFILE::write(const char *text) {
    TEXTFILE_LOCK();
    if (!file_.open() || mode_ == READ) return DISKFILE::NOT_OPEN;
    if (!text) text = "";
    DISKFILE::ERROR result = DISKFILE::OK;
    std::string line;
    for (const char *p = text;;) {
        const char *lf = strchr(p, '\n');
        size_t len = lf ? size_t(lf - p) : strlen(p);
        if (len > fileLineMax) {
            len = fileLineMax;
            // Remembered while the loop goes on, so the lines after a cut one are still written.
            result = DISKFILE::LINE_TOO_LONG;
        }
        line.assign(p, len);
        line += lineEnd_;
        DISKFILE::ERROR e = putBytes(line.data(), line.size());
        if (e != DISKFILE::OK) return e;
        if (!lf) break;
        p = lf + 1;
    }
    return result;
}

DISKFILE::ERROR TEXTFILE::flush() {
    TEXTFILE_LOCK();
    if (!file_.open()) return DISKFILE::NOT_OPEN;
    // A buffer opened for reading holds nothing to write, so it is passed over.
    if (buffered_ && mode_ != READ) {
        DISKFILE::ERROR e = buf_.flush();
        if (e != DISKFILE::OK) return e;
    }
    return file_.flush();
}

DISKFILE::ERROR TEXTFILE::sync() {
    TEXTFILE_LOCK();
    // Data still held in the buffer must reach the file before sync() can force it to the disk.
    DISKFILE::ERROR e = flush();
    return e != DISKFILE::OK ? e : file_.sync();
}

DISKFILE::ERROR TEXTFILE::position(DISKFILE::PTRMETHOD method, int64_t offset) {
    TEXTFILE_LOCK();
    if (!file_.open() || mode_ != READ) return DISKFILE::NOT_OPEN;
    // The read-ahead has moved the file past what was delivered: positions
    // relative to the reader's place are worked out from the byte count.
    int64_t target = method == DISKFILE::FROM_CURRENT ? int64_t(bytes_) + offset : offset;
    // Must come after target is worked out and before the file moves. If 10 bytes were delivered
    // and the buffer has read on to 4096, a relative move by 5 goes to 15, and the buffered bytes
    // no longer fit that place.
    if (buffered_) buf_.clear();
    pushBack_ = -1;
    DISKFILE::ERROR e = method == DISKFILE::FROM_END ? file_.position(DISKFILE::FROM_END, offset)
                                                     : file_.position(DISKFILE::FROM_START, target);
    int64_t at = 0;
    // Sets the count to the file's real place, so the next relative move starts from there even if
    // this one failed.
    if (file_.position(&at) == DISKFILE::OK) bytes_ = uint64_t(at);
    return e;
}

DISKFILE::ERROR TEXTFILE::rewind() {
    return position(DISKFILE::FROM_START, 0);
}

uint64_t TEXTFILE::offset() {
    CRITLOCK held(critSect);
    return bytes_;
}

DISKFILE::ERROR TEXTFILE::lineCount(const char *path, uint64_t *count, uint64_t bufferSize) {
    if (count) *count = 0;
    TEXTFILE f;
    DISKFILE::ERROR e = f.open(path, READ, bufferSize);
    if (e != DISKFILE::OK) return e;
    // Lines are counted and their text is not used; read() goes on to the line end even when its
    // buffer is full.
    char line[8];
    uint64_t n = 0;
    while ((e = f.read(line, sizeof line)) == DISKFILE::OK) ++n;
    f.close();
    if (count) *count = n;
    // Reaching the end is the normal way out of the loop; another error is returned along with the
    // lines counted so far.
    return e == DISKFILE::END_OF_FILE ? DISKFILE::OK : e;
}

// A null list creates an empty file. After a failed write the remaining texts are skipped, but the
// file is still closed.
DISKFILE::ERROR TEXTFILE::writeFile(const char *path, const char *const *lines, uint64_t bufferSize,
                                    FILETYPE type) {
    TEXTFILE f;
    DISKFILE::ERROR e = f.open(path, CREATE, bufferSize, type);
    if (e != DISKFILE::OK) return e;
    DISKFILE::ERROR cut = DISKFILE::OK;
    for (; lines && *lines; ++lines) {
        e = f.write(*lines);
        if (e == DISKFILE::LINE_TOO_LONG) cut = e;
        else if (e != DISKFILE::OK) break;
        // Clears a cut-line result, so that after the loop e stands for a real write error alone.
        e = DISKFILE::OK;
    }
    DISKFILE::ERROR c = f.close();
    // A write error comes before a close error, and a cut line is reported last.
    if (e != DISKFILE::OK) return e;
    return c != DISKFILE::OK ? c : cut;
}

DISKFILE::ERROR TEXTFILE::filename(char *text, size_t capacity) {
    TEXTFILE_LOCK();
    return file_.filename(text, capacity);
}

DISKFILE::ERROR TEXTFILE::pathGet(char *text, size_t capacity) {
    TEXTFILE_LOCK();
    return file_.pathGet(text, capacity);
}

DISKFILE::ERROR TEXTFILE::node(int64_t *node) {
    TEXTFILE_LOCK();
    return file_.node(node);
}

DISKFILE::ERROR TEXTFILE::type(DISKFILE::ENTRYTYPE *type) {
    TEXTFILE_LOCK();
    return file_.type(type);
}

DISKFILE::ERROR TEXTFILE::sizeGet(uint64_t *size) {
    TEXTFILE_LOCK();
    if (buffered_ && mode_ != READ && file_.open()) {
        // The file does not yet know of bytes waiting in the buffer, so they are written out
        // before it is asked for its size.
        DISKFILE::ERROR e = buf_.flush();
        if (e != DISKFILE::OK) return e;
    }
    return file_.sizeGet(size);
}

DISKFILE::ERROR TEXTFILE::creationTimeGet(int64_t *time) {
    TEXTFILE_LOCK();
    return file_.creationTimeGet(time);
}

DISKFILE::ERROR TEXTFILE::attrRead(const char *name, uint32_t type, int64_t offset, void *buffer, uint64_t size,
                                   uint64_t *count) {
    TEXTFILE_LOCK();
    return file_.attrRead(name, type, offset, buffer, size, count);
}

DISKFILE::ERROR TEXTFILE::attrWrite(const char *name, uint32_t type, int64_t offset, const void *buffer,
                                    uint64_t size, uint64_t *count) {
    TEXTFILE_LOCK();
    return file_.attrWrite(name, type, offset, buffer, size, count);
}

DISKFILE::ERROR TEXTFILE::attrWriteMany(const DISKFILE::ATTRSET *set, size_t count) {
    TEXTFILE_LOCK();
    return file_.attrWriteMany(set, count);
}

void TEXTFILE::attrReload() {
    CRITLOCK held(critSect);
    file_.attrReload();
}

DISKFILE::ERROR TEXTFILE::attrInfo(const char *name, uint32_t *type, uint64_t *size) {
    TEXTFILE_LOCK();
    return file_.attrInfo(name, type, size);
}

DISKFILE::ERROR TEXTFILE::attrErase(const char *name) {
    TEXTFILE_LOCK();
    return file_.attrErase(name);
}

DISKFILE::ERROR TEXTFILE::attrList(std::vector<DISKFILE::ATTRINFO> *list) {
    TEXTFILE_LOCK();
    return file_.attrList(list);
}

DISKFILE::ERROR TEXTFILE::mimeGet(char *text, size_t capacity) {
    TEXTFILE_LOCK();
    return file_.mimeGet(text, capacity);
}

DISKFILE::ERROR TEXTFILE::mimeSet(const char *type) {
    TEXTFILE_LOCK();
    return file_.mimeSet(type);
}

DISKFILE::ERROR TEXTFILE::styledEditSet() {
    TEXTFILE_LOCK();
    return file_.open() ? DISKFILE::OK : DISKFILE::NOT_OPEN;
}

DISKFILE::ERROR TEXTFILE::permGet(uint32_t *mode) {
    TEXTFILE_LOCK();
    return file_.permGet(mode);
}

DISKFILE::ERROR TEXTFILE::permSet(uint32_t mode) {
    TEXTFILE_LOCK();
    return file_.permSet(mode);
}

DISKFILE::ERROR TEXTFILE::permUpdate(DISKFILE::ACCESS access) {
    TEXTFILE_LOCK();
    return file_.permUpdate(access);
}
