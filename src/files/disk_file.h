// One open file, and the path operations on files and directories. Plain C++ on
// POSIX and Linux calls; uses base/ only. Nothing here shows anything: every
// operation returns a DiskFile::ERROR whose text callers put into their alerts.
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
#include <string_view>
#include <vector>

#include "base/lock.h"

class DiskFile {
public:
    enum Error : int32_t {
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
        READ_ONLY_VOLUME = 30, // the file system is mounted read-only
        QUOTA_EXCEEDED = 31,   // the user's disk quota is used up
    };
    enum Access : int32_t { READ_ONLY = 0, WRITE_ONLY = 1, READ_WRITE = 2 };
    enum PtrMethod : int32_t { FROM_START = 0, FROM_CURRENT = 1, FROM_END = 2 };
    enum EntryType : int32_t { ENTRY_NONE = 0, ENTRY_FILE = 1, ENTRY_DIR = 2, ENTRY_LINK = 3, ENTRY_OTHER = 4 };

    // A directory entry: its path, its inode and its kind (links not followed).
    struct Entry {
        std::string path;
        int64_t node = -1;
        EntryType type = ENTRY_NONE;
    };
    using REF = Entry;

    // A volume: the device id (st_dev) and where it is mounted.
    struct Volume {
        int64_t device = -1;
        std::string mountPoint;
        std::string fsType; // as /proc/self/mountinfo names it ("ext4"); empty when unknown
    };

    struct AttrInfo {
        std::string name;
        uint32_t type = 0;
        uint64_t size = 0;
    };

    // Walk callbacks. A false result aborts the walk with ITERATE_ABORTED; clearing
    // *keepGoing ends it with OK.
    typedef bool (*IterateFunc)(void *data, bool *keepGoing, int32_t depth, const Entry &entry);
    typedef bool (*DirEntryFunc)(void *data, const struct dirent *entry);

    static constexpr size_t pathMax = 300;
    static constexpr size_t attrNameMax = 255;
    static constexpr const char *attrXattr = "user.vellomark.attrs";
    static constexpr const char *mimeXattr = "user.mime_type";

    DiskFile();
    ~DiskFile();
    DiskFile(const DiskFile &) = delete;
    DiskFile &operator=(const DiskFile &) = delete;

    // Error texts and the mapping of errno values; unmapped values give dflt.
    static const char *errorStr(int32_t error);
    static Error errorGet(int errnum, Error dflt);
    static Error dirTranslate(Error error);

    // Opening. A directory opens read-only whatever the access, for its attributes.
    // create replaces (truncates) an existing file, which must be owner-writable.
    Error open(const char *path, Access access);
    Error open(const Entry &entry, Access access);
    Error create(const char *path, Access access);
    Error create(const Entry &entry, Access access);
    Error close();
    bool open();

    // Data. read gives END_OF_FILE when nothing could be read; write fails unless
    // every byte was written. DiskFile keeps no buffer: flush only checks that the
    // file is open, sync forces the data to the disk.
    Error read(void *buffer, uint64_t size, uint64_t *count);
    Error write(const void *buffer, uint64_t size, uint64_t *count);
    Error flush();
    Error sync();
    Error position(PtrMethod method, int64_t offset);
    Error position(int64_t *offset);
    Error sizeGet(uint64_t *size);
    Error sizeSet(uint64_t size);

    // Typed attributes. The packed record is read once per open; writes re-read
    // it under a process-wide lock per inode, so writers of different attributes
    // of one file never lose each other's change. The type is not checked on read.
    Error attrRead(const char *name, uint32_t type, int64_t offset, void *buffer, uint64_t size, uint64_t *count);
    Error attrWrite(const char *name, uint32_t type, int64_t offset, const void *buffer, uint64_t size,
                    uint64_t *count);
    // A new value for an attribute that exists with a value of the same size:
    // one read of the record and, only when the value differs, one write, with
    // no parse into entries. *changed says whether it was written. Any other
    // case goes through attrWrite.
    Error attrPatch(const char *name, uint32_t type, const void *value, uint32_t size, bool *changed);
    // The same for the regular file `name` of the directory dirFd (AT_FDCWD
    // with a path; links not followed), with no file object: a bulk change of
    // thousands of files costs a short open and two attribute calls each.
    // *node is the file's inode. ATTR_NOT_FOUND when the record lacks the
    // entry in that type and size (an open file object then goes the whole
    // way), TYPE_INVALID for anything but a regular file.
    static Error attrPatchAt(int dirFd, const char *name, const char *attr, uint32_t type, const void *value,
                             uint32_t size, bool *changed, int64_t *node);
    Error attrInfo(const char *name, uint32_t *type, uint64_t *size);
    Error attrErase(const char *name);
    Error attrList(std::vector<AttrInfo> *list);
    // Several whole values in one write of the packed record: a message file gets
    // all its attributes at once, which costs one xattr write instead of many.
    struct AttrSet {
        const char *name;
        uint32_t type;
        const void *value;
        uint64_t size;
    };
    Error attrWriteMany(const AttrSet *set, size_t count);
    // The packed record of a set, as attrWriteMany leaves it on a file that had
    // none: for a file written in one go and given it with a single fsetxattr.
    static std::string attrPackSet(const AttrSet *set, size_t count);
    // Forgets the cached record, so the next read sees what another object wrote.
    void attrReload();
    // The packed record of the file at path (links not followed), read without
    // opening the file; empty when it has none.
    static Error attrRecordGet(const char *path, std::string *blob);
    // The values of the named entries of a packed record, in one pass; an entry
    // the record lacks is left null. False when the record is damaged (the
    // entries before the damage are still given, as a file object reads them).
    static bool attrRecordFind(std::string_view blob, const char *const *names, size_t count, std::string_view *values);

    // The MIME type attribute; empty unless OK.
    Error mimeGet(std::string *type);
    Error mimeSet(const char *type);
    Error node(int64_t *node);
    // Birth time where the file system records one (statx), else the modification
    // time; microseconds since 1970. creationTimeSet stores nothing: Linux cannot
    // set a birth time, and nobody here needs it.
    Error creationTimeGet(int64_t *time);
    Error creationTimeSet(int64_t time);
    // The leaf name, and the whole path the file was opened with.
    Error filename(std::string *name);
    Error pathGet(std::string *path);
    Error type(EntryType *type);

    // Advisory lock against other processes (and other open objects).
    Error lock(bool on);

    // Permissions. permCheck says whether a mode's owner bits allow the access;
    // permMask gives the owner bits an access needs; permUpdate adds them to the
    // open file's mode.
    Error permGet(uint32_t *mode);
    Error permSet(uint32_t mode);
    static Error permCheck(Access access, uint32_t mode);
    static Error permMask(Access access, uint32_t *mode);
    Error permUpdate(Access access);

    // Path operations on files.
    static Error erase(const char *path);
    static Error rename(const char *from, const char *to); // never replaces: EXISTS
    static Error move(const char *from, const char *to);   // replaces the target
    static Error copy(const char *from, const char *to);
    // The whole file into `text`; NOT_FOUND when there is none.
    static Error readWhole(const std::string &path, std::string *text);
    // Collisions in the Trash take " copy", " copy 2" ... " copy 9", then a
    // name made unique by time, process and a counter.
    static constexpr unsigned long trashCopiesNamed = 9;
    static Error trash(const char *path);

    // Path operations on directories (errors translated by dirTranslate).
    static Error dirCreate(const char *path, Access access);
    static Error dirErase(const char *path);
    static Error dirRename(const char *from, const char *to);
    static Error dirTrash(const char *path);
    static Error dirObliterate(const char *path);
    static Error dirAccess(const char *path);
    // `ok`: the directory can hold the store (writable, keeps "user." extended
    // attributes); `readOnly`, when given, tells a read-only file system apart.
    static Error dirAllowsStore(const char *path, bool *ok, bool *readOnly = nullptr);
    static Error dirVolume(const char *path, Volume *volume);
    static Error dirIterate(const char *path, bool recursive, IterateFunc function, void *data);
    static Error dirIterate(const char *path, DirEntryFunc function, void *data);

    // Entries: on Linux a reference is a path plus its inode.
    static Error pathToRef(const char *path, REF *ref);
    static EntryType typeGet(const Entry &entry);
    static Error volume(const char *path, Volume *volume);

    Lock objectLock;

private:
    struct Attr {
        std::string name;
        uint32_t type;
        std::string value;
    };
    Error openFd(const char *path, int flags, Error dflt);
    Error refreshMode();
    Error attrLoad();
    Error attrReplace(std::vector<Attr> &&list);
    Error attrChange(const char *name, bool erase, uint32_t type, int64_t offset, const void *buffer, uint64_t size);
    static Error trashEntry(const char *path, bool dir);
    static bool attrParse(const std::string &blob, std::vector<Attr> *list);
    static std::string attrPack(const std::vector<Attr> &list);
    static Error attrFetch(int fd, std::string *blob);
    // The open file's record, parsed.
    Error attrList(std::vector<Attr> *list) const;
    static Error copyData(const char *from, const char *to, bool *touched);

    int fd_ = -1;
    EntryType kind_ = ENTRY_NONE;
    uint32_t mode_ = 0;
    uint64_t dev_ = 0;
    uint64_t ino_ = 0;
    std::string path_;
    bool locked_ = false;
    bool attrLoaded_ = false;
    std::vector<Attr> attrs_;
};
