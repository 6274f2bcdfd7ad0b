// Line-oriented text file on DISKFILE and FILEBUF: message files, settings files,
// the killfile, newsgroup lists, the transfer log. Uses base/ only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/critsect.h"
#include "files/diskfile.h"
#include "files/filebuf.h"

class TEXTFILE {
public:
    enum MODE : char { READ = 'R', CREATE = 'C', APPEND = 'A' };
    // The line end written; any other value writes a line feed. Reading accepts all.
    enum FILETYPE : char { LINE_LF = 'B', LINE_CRLF = 'D', LINE_CR = 'M' };

    // Longest line read or written; longer ones read as LINE_TOO_LONG.
    static constexpr size_t fileLineMax = 1000;

    TEXTFILE();
    ~TEXTFILE();
    TEXTFILE(const TEXTFILE &) = delete;
    TEXTFILE &operator=(const TEXTFILE &) = delete;

    static const char *errorStr(int32_t error) { return DISKFILE::errorStr(error); }

    // 'R' reads; 'C' creates anew (replacing); 'A' appends, creating when missing.
    // A buffer size of 0 means no buffer.
    DISKFILE::ERROR open(const char *path, MODE mode, uint64_t bufferSize = 0, FILETYPE type = LINE_LF);
    DISKFILE::ERROR open(const DISKFILE::ENTRY &entry, MODE mode, uint64_t bufferSize = 0,
                         FILETYPE type = LINE_LF);
    DISKFILE::ERROR close();
    bool open();

    // One line without its line end, cut to capacity - 1 characters. A line of
    // more than fileLineMax characters gives LINE_TOO_LONG with its first part;
    // the next read goes on with the rest. END_OF_FILE when nothing was left.
    DISKFILE::ERROR read(char *text, size_t capacity);
    // Writes the text as lines split at line feeds (null writes one empty line).
    // A line cut to fileLineMax makes the result LINE_TOO_LONG after the rest is written.
    DISKFILE::ERROR write(const char *text);
    DISKFILE::ERROR flush();
    // Flushes and forces the data to the disk (before renaming a finished file into place).
    DISKFILE::ERROR sync();
    DISKFILE::ERROR position(DISKFILE::PTRMETHOD method, int64_t offset); // mode 'R' only
    DISKFILE::ERROR rewind();
    uint64_t offset(); // bytes read or written so far

    static DISKFILE::ERROR lineCount(const char *path, uint64_t *count, uint64_t bufferSize = 0);
    // Creates the file and writes each text of a list that ends with a null.
    static DISKFILE::ERROR writeFile(const char *path, const char *const *lines, uint64_t bufferSize = 0,
                                     FILETYPE type = LINE_LF);

    DISKFILE::ERROR filename(char *text, size_t capacity);
    DISKFILE::ERROR pathGet(char *text, size_t capacity);
    DISKFILE::ERROR node(int64_t *node);
    DISKFILE::ERROR type(DISKFILE::ENTRYTYPE *type);
    DISKFILE::ERROR sizeGet(uint64_t *size); // pending buffered writes included
    DISKFILE::ERROR creationTimeGet(int64_t *time);
    DISKFILE::ERROR attrRead(const char *name, uint32_t type, int64_t offset, void *buffer, uint64_t size,
                             uint64_t *count);
    DISKFILE::ERROR attrWrite(const char *name, uint32_t type, int64_t offset, const void *buffer,
                              uint64_t size, uint64_t *count);
    DISKFILE::ERROR attrInfo(const char *name, uint32_t *type, uint64_t *size);
    DISKFILE::ERROR attrErase(const char *name);
    DISKFILE::ERROR attrList(std::vector<DISKFILE::ATTRINFO> *list);
    DISKFILE::ERROR attrWriteMany(const DISKFILE::ATTRSET *set, size_t count);
    void attrReload();
    DISKFILE::ERROR mimeGet(char *text, size_t capacity);
    DISKFILE::ERROR mimeSet(const char *type);
    // The platform's text editor kept its display settings in attributes; no
    // editor here reads such a thing, so this only checks that the file is open.
    DISKFILE::ERROR styledEditSet();

    static DISKFILE::ERROR copy(const char *from, const char *to) { return DISKFILE::copy(from, to); }
    static DISKFILE::ERROR erase(const char *path) { return DISKFILE::erase(path); }
    static DISKFILE::ERROR rename(const char *from, const char *to) { return DISKFILE::rename(from, to); }

    DISKFILE::ERROR permGet(uint32_t *mode);
    DISKFILE::ERROR permSet(uint32_t mode);
    static DISKFILE::ERROR permMask(DISKFILE::ACCESS access, uint32_t *mode) {
        return DISKFILE::permMask(access, mode);
    }
    DISKFILE::ERROR permUpdate(DISKFILE::ACCESS access);

    CRITSECT critSect;

private:
    DISKFILE::ERROR getChar(char *c);
    DISKFILE::ERROR putBytes(const char *data, size_t size);

    DISKFILE file_;
    FILEBUF buf_;
    bool buffered_ = false;
    MODE mode_ = READ;
    char lineEnd_[3] = "\n";
    uint64_t bytes_ = 0;
    int pushBack_ = -1;
};
