// One open file, and the path operations on files and directories. Plain C++ on
// POSIX and Linux calls; uses base/ only. Nothing here shows anything: every
// operation returns a DISKFILE::ERROR whose text callers put into their alerts.
//
// Typed attributes live in one extended attribute, "user.vellomark.attrs", as a
// list of records (name, NUL, 4-byte type code, 4-byte length, value bytes, all in
// native byte order). One xattr per file reads and writes about five times faster
// than one per attribute on ext4. The MIME type is the "user.mime_type" xattr of
// the shared-mime-info convention.
#pragma once
#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/critsect.h"

class DISKFILE {
public:
    enum ERROR : int32_t {
        OK = 0,
        ACCESS_DENIED = 1,
        EXISTS = 2,
        ALREADY_LOCKED = 3,
        ATTR_NOT_FOUND = 4,
        PATH_INVALID = 5,
        CREATE_FAILED = 6,
        DIR_EXISTS = 7,
        DIR_CREATE_FAILED = 8,
        DIR_NOT_EMPTY = 9,
        DIR_NOT_FOUND = 10,
        DIR_RENAME_FAILED = 11,
        DISK_FULL = 12,
        END_OF_FILE = 13,
        ERASE_FAILED = 14,
        CONTENTS_INVALID = 15,
        TYPE_INVALID = 16,
        ITERATE_ABORTED = 17,
        LINE_TOO_LONG = 18,
        NO_MIME_TYPE = 19,
        NO_MEMORY = 20,
        NOT_LOCKED = 21,
        NOT_OPEN = 22,
        NOT_FOUND = 23,
        OPEN_FAILED = 24,
        POSITION_FAILED = 25,
        READ_FAILED = 26,
        RENAME_FAILED = 27,
        TOO_MANY_FILES = 28,
        WRITE_FAILED = 29,
    };
    enum ACCESS : int32_t { READ_ONLY = 0, WRITE_ONLY = 1, READ_WRITE = 2 };
    enum PTRMETHOD : int32_t { FROM_START = 0, FROM_CURRENT = 1, FROM_END = 2 };
    enum ENTRYTYPE : int32_t { ENTRY_NONE = 0, ENTRY_FILE = 1, ENTRY_DIR = 2, ENTRY_LINK = 3, ENTRY_OTHER = 4 };

    // A directory entry: its path, its inode and its kind (links not followed).
    struct ENTRY {
        std::string path;
        int64_t node = -1;
        ENTRYTYPE type = ENTRY_NONE;
    };
    using REF = ENTRY;

    // A volume: the device id (st_dev) and where it is mounted.
    struct VOLUME {
        int64_t device = -1;
        std::string mountPoint;
    };

    struct ATTRINFO {
        std::string name;
        uint32_t type = 0;
        uint64_t size = 0;
    };

    // Walk callbacks. A false result aborts the walk with ITERATE_ABORTED; clearing
    // *keepGoing ends it with OK.
    typedef bool (*ITERATEFN)(void *data, bool *keepGoing, int32_t depth, const ENTRY &entry);
    typedef bool (*DIRENTFN)(void *data, const struct dirent *entry);

    static constexpr size_t pathMax = 300;
    static constexpr size_t attrNameMax = 255;
    static constexpr const char *attrXattr = "user.vellomark.attrs";
    static constexpr const char *mimeXattr = "user.mime_type";

    DISKFILE();
    ~DISKFILE();
    DISKFILE(const DISKFILE &) = delete;
    DISKFILE &operator=(const DISKFILE &) = delete;

    // Error texts and the mapping of errno values; unmapped values give dflt.
    static const char *errorStr(int32_t error);
    static ERROR errorGet(int errnum, ERROR dflt);
    static ERROR dirTranslate(ERROR error);

    // Opening. A directory opens read-only whatever the access, for its attributes.
    // create replaces (truncates) an existing file, which must be owner-writable.
    ERROR open(const char *path, ACCESS access);
    ERROR open(const ENTRY &entry, ACCESS access);
    ERROR create(const char *path, ACCESS access);
    ERROR create(const ENTRY &entry, ACCESS access);
    ERROR close();
    bool open();

    // Data. read gives END_OF_FILE when nothing could be read; write fails unless
    // every byte was written. DISKFILE keeps no buffer: flush only checks that the
    // file is open, sync forces the data to the disk.
    ERROR read(void *buffer, uint64_t size, uint64_t *count);
    ERROR write(const void *buffer, uint64_t size, uint64_t *count);
    ERROR flush();
    ERROR sync();
    ERROR position(PTRMETHOD method, int64_t offset);
    ERROR position(int64_t *offset);
    ERROR sizeGet(uint64_t *size);
    ERROR sizeSet(uint64_t size);

    // Typed attributes. The packed record is read once per open; writes re-read
    // it under a process-wide lock per inode, so writers of different attributes
    // of one file never lose each other's change. The type is not checked on read.
    ERROR attrRead(const char *name, uint32_t type, int64_t offset, void *buffer, uint64_t size,
                   uint64_t *count);
    ERROR attrWrite(const char *name, uint32_t type, int64_t offset, const void *buffer, uint64_t size,
                    uint64_t *count);
    ERROR attrInfo(const char *name, uint32_t *type, uint64_t *size);
    ERROR attrErase(const char *name);
    ERROR attrList(std::vector<ATTRINFO> *list);
    // Several whole values in one write of the packed record: a message file gets
    // all its attributes at once, which costs one xattr write instead of many.
    struct ATTRSET {
        const char *name;
        uint32_t type;
        const void *value;
        uint64_t size;
    };
    ERROR attrWriteMany(const ATTRSET *set, size_t count);
    // Forgets the cached record, so the next read sees what another object wrote.
    void attrReload();

    ERROR mimeGet(char *text, size_t capacity);
    ERROR mimeSet(const char *type);
    ERROR node(int64_t *node);
    // Birth time where the file system records one (statx), else the modification
    // time; microseconds since 1970. creationTimeSet stores nothing: Linux cannot
    // set a birth time, and nobody here needs it.
    ERROR creationTimeGet(int64_t *time);
    ERROR creationTimeSet(int64_t time);
    // The leaf name, and the whole path the file was opened with.
    ERROR filename(char *text, size_t capacity);
    ERROR pathGet(char *text, size_t capacity);
    ERROR type(ENTRYTYPE *type);

    // Advisory lock against other processes (and other open objects).
    ERROR lock(bool on);

    // Permissions. permCheck says whether a mode's owner bits allow the access;
    // permMask gives the owner bits an access needs; permUpdate adds them to the
    // open file's mode.
    ERROR permGet(uint32_t *mode);
    ERROR permSet(uint32_t mode);
    static ERROR permCheck(ACCESS access, uint32_t mode);
    static ERROR permMask(ACCESS access, uint32_t *mode);
    ERROR permUpdate(ACCESS access);

    // Path operations on files.
    static ERROR erase(const char *path);
    static ERROR rename(const char *from, const char *to); // never replaces: EXISTS
    static ERROR move(const char *from, const char *to);   // replaces the target
    static ERROR copy(const char *from, const char *to);
    static ERROR trash(const char *path);

    // Path operations on directories (errors translated by dirTranslate).
    static ERROR dirCreate(const char *path, ACCESS access);
    static ERROR dirErase(const char *path);
    static ERROR dirRename(const char *from, const char *to);
    static ERROR dirTrash(const char *path);
    static ERROR dirObliterate(const char *path);
    static ERROR dirAccess(const char *path);
    static ERROR dirIsBFS(const char *path, bool *ok);
    static ERROR dirVolume(const char *path, VOLUME *volume);
    static ERROR dirIterate(const char *path, bool recursive, ITERATEFN function, void *data);
    static ERROR dirIterate(const char *path, DIRENTFN function, void *data);

    // Entries: on Linux a reference is a path plus its inode.
    static ERROR pathToRef(const char *path, REF *ref);
    static ERROR refToPath(const REF &ref, char *text, size_t capacity);
    static ERROR entryToPath(const ENTRY &entry, char *text, size_t capacity);
    static ENTRYTYPE typeGet(const ENTRY &entry);
    static ERROR volume(const char *path, VOLUME *volume);

    CRITSECT critSect;

private:
    struct ATTR {
        std::string name;
        uint32_t type;
        std::string value;
    };
    ERROR openFd(const char *path, int flags, ERROR dflt);
    ERROR refreshMode();
    ERROR attrLoad();
    ERROR attrReplace(std::vector<ATTR> &&list);
    ERROR attrChange(const char *name, bool erase, uint32_t type, int64_t offset, const void *buffer,
                     uint64_t size);
    static ERROR trashEntry(const char *path, bool dir);
    static bool attrParse(const std::string &blob, std::vector<ATTR> *list);
    static std::string attrPack(const std::vector<ATTR> &list);
    static ERROR attrFetch(int fd, std::string *blob);
    static ERROR copyData(const char *from, const char *to, bool *touched);

    int fd_ = -1;
    ENTRYTYPE kind_ = ENTRY_NONE;
    uint32_t mode_ = 0;
    uint64_t dev_ = 0;
    uint64_t ino_ = 0;
    std::string path_;
    bool locked_ = false;
    bool attrLoaded_ = false;
    std::vector<ATTR> attrs_;
};
