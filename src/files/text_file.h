// Line-oriented text file on DiskFile and FileBuffer: message files, settings files,
// the killfile, newsgroup lists, the transfer log. Uses base/ only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/lock.h"
#include "files/disk_file.h"
#include "files/file_buffer.h"

class TextFile {
public:
    enum Mode : char { READ = 'R', CREATE = 'C', APPEND = 'A' };
    // The line end written; any other value writes a line feed. Reading accepts all.
    enum FileType : char { LINE_LF = 'B', LINE_CRLF = 'D', LINE_CR = 'M' };

    // Longest line read or written; longer ones read as LINE_TOO_LONG.
    static constexpr size_t fileLineMax = 1000;

    TextFile();
    ~TextFile();
    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;

    static const char *errorStr(int32_t error) { return DiskFile::errorStr(error); }

    // 'R' reads; 'C' creates anew (replacing); 'A' appends, creating when missing.
    // A buffer size of 0 means no buffer.
    DiskFile::Error open(const char *path, Mode mode, uint64_t bufferSize = 0, FileType type = LINE_LF);
    DiskFile::Error open(const DiskFile::Entry &entry, Mode mode, uint64_t bufferSize = 0, FileType type = LINE_LF);
    DiskFile::Error close();
    bool open();

    // One line without its line end, cut to capacity - 1 characters. A line of
    // more than fileLineMax characters gives LINE_TOO_LONG with its first part;
    // the next read goes on with the rest. END_OF_FILE when nothing was left.
    DiskFile::Error read(char *text, size_t capacity);
    // Writes the text as lines split at line feeds (null writes one empty line).
    // A line cut to fileLineMax makes the result LINE_TOO_LONG after the rest is written.
    DiskFile::Error write(const char *text);
    DiskFile::Error flush();
    // Flushes and forces the data to the disk (before renaming a finished file into place).
    DiskFile::Error sync();
    DiskFile::Error position(DiskFile::PtrMethod method, int64_t offset); // mode 'R' only
    DiskFile::Error rewind();
    uint64_t offset(); // bytes read or written so far

    static DiskFile::Error lineCount(const char *path, uint64_t *count, uint64_t bufferSize = 0);
    // Creates the file and writes each text of a list that ends with a null.
    static DiskFile::Error writeFile(const char *path, const char *const *lines, uint64_t bufferSize = 0,
                                     FileType type = LINE_LF);

    DiskFile::Error filename(std::string *name);
    DiskFile::Error pathGet(std::string *path);
    DiskFile::Error node(int64_t *node);
    DiskFile::Error type(DiskFile::EntryType *type);
    DiskFile::Error sizeGet(uint64_t *size); // pending buffered writes included
    DiskFile::Error creationTimeGet(int64_t *time);
    DiskFile::Error attrRead(const char *name, uint32_t type, int64_t offset, void *buffer, uint64_t size,
                             uint64_t *count);
    DiskFile::Error attrWrite(const char *name, uint32_t type, int64_t offset, const void *buffer, uint64_t size,
                              uint64_t *count);
    DiskFile::Error attrPatch(const char *name, uint32_t type, const void *value, uint32_t size, bool *changed);
    DiskFile::Error attrInfo(const char *name, uint32_t *type, uint64_t *size);
    DiskFile::Error attrErase(const char *name);
    DiskFile::Error attrList(std::vector<DiskFile::AttrInfo> *list);
    DiskFile::Error attrWriteMany(const DiskFile::AttrSet *set, size_t count);
    void attrReload();
    DiskFile::Error mimeGet(std::string *type);
    DiskFile::Error mimeSet(const char *type);
    // The platform's text editor kept its display settings in attributes; no
    // editor here reads such a thing, so this only checks that the file is open.
    DiskFile::Error styledEditSet();

    static DiskFile::Error copy(const char *from, const char *to) { return DiskFile::copy(from, to); }
    static DiskFile::Error erase(const char *path) { return DiskFile::erase(path); }
    static DiskFile::Error rename(const char *from, const char *to) { return DiskFile::rename(from, to); }

    DiskFile::Error permGet(uint32_t *mode);
    DiskFile::Error permSet(uint32_t mode);
    static DiskFile::Error permMask(DiskFile::Access access, uint32_t *mode) {
        return DiskFile::permMask(access, mode);
    }
    DiskFile::Error permUpdate(DiskFile::Access access);

    Lock objectLock;

private:
    DiskFile::Error getChar(char *c);
    DiskFile::Error putBytes(const char *data, size_t size);

    DiskFile file_;
    FileBuffer buf_;
    bool buffered_ = false;
    Mode mode_ = READ;
    char lineEnd_[3] = "\n";
    uint64_t bytes_ = 0;
    int pushBack_ = -1;
};
