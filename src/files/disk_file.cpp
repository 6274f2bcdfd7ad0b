/*
 * Wraps a file descriptor in an object that reports Error codes instead of errno, and keeps typed
 * attributes packed together in a single extended attribute of the file. Opening records the
 * file's kind, mode, device and inode; later operations take the object's lock, require an open
 * descriptor and, where rights matter, test the owner's bits of the recorded mode before they call
 * the kernel. Attribute reads are served from a list loaded on first use. Attribute writes read
 * the record afresh under a lock shared by the objects open on that inode, then store the whole
 * record again.
 */
#include "files/disk_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "base/text.h"

namespace {

// errorStr indexes this table with the error code, so the entries must stay in the order of the
// codes, and a new code needs its text at the same place.
const char *const errorText[] = {
    "Successful file operation",
    "File access denied",
    "File already exists",
    "File already locked",
    "Attribute not found",
    "Path invalid",
    "Couldn't create file",
    "Directory already exists",
    "Couldn't create directory",
    "Directory contains files",
    "Directory not found",
    "Couldn't rename directory",
    "Disk is full",
    "End of file reached",
    "Couldn't erase file",
    "File contents invalid",
    "Invalid file type",
    "Directory iteration aborted",
    "Line longer than fileLineMax chars, file may contain binary data",
    "File doesn't have MIME type",
    "Out of memory",
    "File is not locked",
    "File is not open",
    "File not found",
    "Couldn't open file",
    "Couldn't set file position",
    "Couldn't read from file",
    "Couldn't rename file",
    "Too many open files",
    "Couldn't write to file",
    "Disk is read-only",
    "Disk quota exceeded",
};

// Attribute writes re-read the packed record, change one entry and write it back.
// Two objects of this process open on one file would lose each other's change
// without a lock that both see: one mutex per inode, dropped when nobody uses it.
class InodeLock {
public:
    // Counts itself as a user while the registry is locked, then waits for the inode's mutex with
    // the registry free again. The count keeps the slot alive during the wait, and a long wait on
    // one inode does not hold up the others. The mutex is not recursive: a thread must not
    // construct a second lock for the same inode.
    InodeLock(uint64_t dev, uint64_t ino) : key_(dev, ino) {
        {
            std::lock_guard<std::mutex> g(objectLock());
            auto &slot = registry()[key_];
            if (!slot) slot = std::make_unique<Slot>();
            ++slot->users;
            slot_ = slot.get();
        }
        slot_->lock.lock();
    }
    // The slot's mutex is released first; the slot itself cannot vanish in between because this
    // user is still counted. With two users the first to leave brings the count to 1 and keeps the
    // slot, the second brings it to 0 and erases it.
    ~InodeLock() {
        slot_->lock.unlock();
        std::lock_guard<std::mutex> g(objectLock());
        if (--slot_->users == 0) registry().erase(key_);
    }
    InodeLock(const InodeLock &) = delete;
    InodeLock &operator=(const InodeLock &) = delete;

private:
    struct Slot {
        std::mutex lock;
        // Guarded by objectLock(), not by the slot's own mutex.
        int users = 0;
    };
    using KEY = std::pair<uint64_t, uint64_t>;
    static std::mutex &objectLock() {
        static std::mutex m;
        return m;
    }
    static std::map<KEY, std::unique_ptr<Slot>> &registry() {
        static std::map<KEY, std::unique_ptr<Slot>> r;
        return r;
    }
    KEY key_;
    // Owned by the registry; valid as long as this object is counted in users.
    Slot *slot_;
};

DiskFile::EntryType kindOf(mode_t mode) {
    if (S_ISREG(mode)) return DiskFile::ENTRY_FILE;
    if (S_ISDIR(mode)) return DiskFile::ENTRY_DIR;
    if (S_ISLNK(mode)) return DiskFile::ENTRY_LINK;
    return DiskFile::ENTRY_OTHER;
}

// An access value other than the two writing ones opens read-only.
int accessFlags(DiskFile::Access access) {
    switch (access) {
    case DiskFile::WRITE_ONLY: return O_WRONLY;
    case DiskFile::READ_WRITE: return O_RDWR;
    default: return O_RDONLY;
    }
}

// These are the limits recordWalk enforces when reading. A stored name that was empty or too long
// would make the record count as damaged from that entry on.
bool validName(const char *name) { return name && *name && strlen(name) <= DiskFile::attrNameMax; }

} // namespace

// The lock cannot be had within 30 seconds only in a deadlock; the caller gets
// "already locked" and the object stays as it was.
#define DISKFILE_LOCK()                                                                                                \
    LockGuard held_(objectLock);                                                                                       \
    if (!held_.held()) return ALREADY_LOCKED

DiskFile::DiskFile() = default;

DiskFile::~DiskFile() {
    if (fd_ >= 0) close();
}

// The range check lets a number that is no known code through with a general text instead of
// reading outside the table.
const char *DiskFile::errorStr(int32_t error) {
    if (error < 0 || error >= int32_t(sizeof errorText / sizeof errorText[0])) return "Unknown file error";
    return errorText[error];
}

// The default supplies what errno alone cannot tell: EIO has no case here, so it becomes
// READ_FAILED from a read and WRITE_FAILED from a write. Pass errno at once, before another call
// can change it.
DiskFile::Error DiskFile::errorGet(int errnum, Error dflt) {
    switch (errnum) {
    case 0: return OK;
    case EEXIST: return EXISTS;
    case ENOENT:
    case ENOTDIR: return NOT_FOUND;
    case ENOTEMPTY: return DIR_NOT_EMPTY;
    case ENOSPC: return DISK_FULL;
    case EDQUOT: return QUOTA_EXCEEDED;
    case EROFS: return READ_ONLY_VOLUME;
    case EMFILE:
    case ENFILE: return TOO_MANY_FILES;
    case EACCES:
    case EPERM:
    case EBUSY: return ACCESS_DENIED;
    default: return dflt;
    }
}

// Turns the codes of a file operation into their directory counterparts; codes without one, such
// as DISK_FULL, pass through unchanged.
DiskFile::Error DiskFile::dirTranslate(Error error) {
    switch (error) {
    case EXISTS: return DIR_EXISTS;
    case CREATE_FAILED: return DIR_CREATE_FAILED;
    case NOT_FOUND: return DIR_NOT_FOUND;
    case RENAME_FAILED: return DIR_RENAME_FAILED;
    default: return error;
    }
}

DiskFile::Error DiskFile::openFd(const char *path, int flags, Error dflt) {
    // What the program creates is the user's own: articles, drafts, the log.
    int fd = ::open(path, flags | O_CLOEXEC, 0600);
    // Directories carry attributes too (storage nodes); they open read-only.
    if (fd < 0 && errno == EISDIR && !(flags & O_CREAT)) fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The members are still untouched here and on the failures below, so after an error the object
    // remains closed. The caller must have closed the previous descriptor, because fd_ is simply
    // overwritten on success.
    if (fd < 0) return errorGet(errno, dflt);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        Error e = errorGet(errno, dflt);
        ::close(fd);
        return e;
    }
    // Creating has to end with a file, so a directory is refused even if the open itself
    // succeeded.
    if ((flags & O_CREAT) && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return dflt;
    }
    fd_ = fd;
    kind_ = kindOf(st.st_mode);
    // Permission checks use these bits, not the access the descriptor was opened with. Writing to
    // a file of mode 0600 opened read-only passes the check, and then the kernel refuses it with
    // EBADF, which becomes WRITE_FAILED.
    mode_ = st.st_mode;
    // Device and inode together are the key of InodeLock, so two objects that reached the file by
    // different paths still share one lock.
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    path_ = path;
    locked_ = false;
    attrLoaded_ = false;
    attrs_.clear();
    return OK;
}

DiskFile::Error DiskFile::open(const char *path, Access access) {
    DISKFILE_LOCK();
    // close() takes objectLock again, so that lock must admit the thread that already holds it.
    // Closing comes before the path check: after a failed open the object no longer holds its
    // former file.
    if (fd_ >= 0) close();
    if (!path || !*path) return PATH_INVALID;
    return openFd(path, accessFlags(access), OPEN_FAILED);
}

DiskFile::Error DiskFile::open(const Entry &entry, Access access) { return open(entry.path.c_str(), access); }

// An existing file is emptied in place and keeps its inode, permissions and extended attributes;
// only a missing one is created, with the mode given in openFd.
DiskFile::Error DiskFile::create(const char *path, Access access) {
    DISKFILE_LOCK();
    if (fd_ >= 0) close();
    if (!path || !*path) return PATH_INVALID;
    struct stat st;
    if (::stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return CREATE_FAILED;
        if (!(st.st_mode & S_IWUSR)) return ACCESS_DENIED;
        return openFd(path, accessFlags(access) | O_TRUNC, CREATE_FAILED);
    }
    // A missing parent directory also gives ENOENT and goes on to the open below, which fails the
    // same way, and the caller gets NOT_FOUND.
    if (errno != ENOENT) return errorGet(errno, OPEN_FAILED);
    return openFd(path, accessFlags(access) | O_CREAT | O_TRUNC, CREATE_FAILED);
}

DiskFile::Error DiskFile::create(const Entry &entry, Access access) { return create(entry.path.c_str(), access); }

DiskFile::Error DiskFile::close() {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    // A flock belongs to the open file description, so closing alone would leave it held if a
    // forked child still had a copy of the descriptor.
    if (locked_) flock(fd_, LOCK_UN);
    int r = ::close(fd_);
    // Copied before the cleanup below, which could change errno. The object counts as closed
    // whatever close reported.
    int err = errno;
    fd_ = -1;
    kind_ = ENTRY_NONE;
    locked_ = false;
    attrLoaded_ = false;
    attrs_.clear();
    path_.clear();
    // Linux frees the descriptor even when close reports EINTR. Other failures
    // (EIO, a quota on NFS) mean data written before may be lost.
    if (r != 0 && err != EINTR) return errorGet(err, WRITE_FAILED);
    return OK;
}

bool DiskFile::open() {
    LockGuard held(objectLock);
    return fd_ >= 0;
}

// Makes one successful kernel read, so *count may be less than size before the end of the file.
// Callers repeat until END_OF_FILE, as readWhole does.
DiskFile::Error DiskFile::read(void *buffer, uint64_t size, uint64_t *count) {
    DISKFILE_LOCK();
    if (count) *count = 0;
    if (fd_ < 0) return NOT_OPEN;
    if (!(mode_ & S_IRUSR)) return ACCESS_DENIED;
    // Answered before the kernel is asked, since a read of zero bytes would return 0 and look like
    // the end of the file.
    if (size == 0) return OK;
    ssize_t n;
    do n = ::read(fd_, buffer, size);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errorGet(errno, READ_FAILED);
    if (n == 0) return END_OF_FILE;
    if (count) *count = uint64_t(n);
    return OK;
}

// Repeats short writes until everything is out or an error stops it, and *count tells how far it
// came. If 10000 bytes are given and the disk fills after 4096, the result is DISK_FULL with a
// count of 4096.
DiskFile::Error DiskFile::write(const void *buffer, uint64_t size, uint64_t *count) {
    DISKFILE_LOCK();
    if (count) *count = 0;
    if (fd_ < 0) return NOT_OPEN;
    if (!(mode_ & S_IWUSR)) return ACCESS_DENIED;
    const char *p = static_cast<const char *>(buffer);
    uint64_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (count) *count = done;
            return errorGet(errno, WRITE_FAILED);
        }
        // Without progress the loop would spin forever; leaving it with done below size gives
        // WRITE_FAILED.
        if (n == 0) break;
        done += uint64_t(n);
    }
    if (count) *count = done;
    return done == size ? OK : WRITE_FAILED;
}

// Writes go straight to the kernel and this class buffers nothing, so there is nothing to push
// out. Reaching the disk is the work of sync().
DiskFile::Error DiskFile::flush() {
    DISKFILE_LOCK();
    return fd_ < 0 ? NOT_OPEN : OK;
}

DiskFile::Error DiskFile::sync() {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    if (fsync(fd_) != 0) {
        // A directory, or a file system that cannot sync, has nothing to lose.
        if (errno == EINVAL || errno == EROFS) return OK;
        return errorGet(errno, WRITE_FAILED);
    }
    return OK;
}

// Any method but the two named counts from the start. Moving past the end is allowed and does not
// grow the file until something is written there; a position before the start fails with
// POSITION_FAILED.
DiskFile::Error DiskFile::position(PtrMethod method, int64_t offset) {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    int whence = method == FROM_CURRENT ? SEEK_CUR : method == FROM_END ? SEEK_END : SEEK_SET;
    if (lseek(fd_, off_t(offset), whence) < 0) return errorGet(errno, POSITION_FAILED);
    return OK;
}

DiskFile::Error DiskFile::position(int64_t *offset) {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return errorGet(errno, POSITION_FAILED);
    if (offset) *offset = at;
    return OK;
}

// Asks the kernel each time, so growth through other descriptors is seen.
DiskFile::Error DiskFile::sizeGet(uint64_t *size) {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    struct stat st;
    if (fstat(fd_, &st) != 0) return errorGet(errno, READ_FAILED);
    if (size) *size = uint64_t(st.st_size);
    return OK;
}

// Growing fills with zero bytes. The file position does not move: after cutting a file to 10 bytes
// with the position at 50, the next write lands at 50 and leaves zeros between.
DiskFile::Error DiskFile::sizeSet(uint64_t size) {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    if (!(mode_ & S_IWUSR)) return ACCESS_DENIED;
    if (ftruncate(fd_, off_t(size)) != 0) return errorGet(errno, WRITE_FAILED);
    return OK;
}

// ---- typed attributes -------------------------------------------------------

namespace {
// Walks the entries of a packed record in order: each is its name and a NUL,
// its type and the length of its value as 32-bit words, then the value.
// `visit(name, type, value)` returns false to stop the walk. False when the
// record is damaged before the walk ends.
template <class VISIT>
bool recordWalk(std::string_view blob, VISIT visit) {
    // An entry named "a" with a value of 3 bytes takes 1 + 1 + 8 + 3 = 13 bytes, so the next one
    // starts at p + 13. An empty record ends at once and counts as intact.
    size_t p = 0, end = blob.size();
    while (p < end) {
        size_t nul = blob.find('\0', p);
        if (nul == std::string_view::npos || nul == p || nul - p > DiskFile::attrNameMax) return false;
        size_t q = nul + 1;
        // q is at most end, because the NUL was found inside the record, so the subtraction cannot
        // wrap.
        if (end - q < 8) return false;
        uint32_t type, len;
        // The words follow a name of any length and may be unaligned, hence memcpy. They are in
        // the machine's own byte order, as attrPack writes them.
        memcpy(&type, blob.data() + q, 4);
        memcpy(&len, blob.data() + q + 4, 4);
        q += 8;
        // Compared with the space left rather than by adding len to q, so a huge length from a
        // damaged record cannot overflow the sum.
        if (len > end - q) return false;
        // A walk stopped by the visitor returns true; damage further on goes unnoticed.
        if (!visit(blob.substr(p, nul - p), type, blob.substr(q, len))) return true;
        p = q + len;
    }
    return true;
}
} // namespace

// When a name occurs twice, the first entry counts. On damage the result is false and *list holds
// the entries that came before it.
bool DiskFile::attrParse(const std::string &blob, std::vector<Attr> *list) {
    list->clear();
    return recordWalk(blob, [list](std::string_view name, uint32_t type, std::string_view value) {
        bool dup = false;
        for (const Attr &b : *list) dup = dup || b.name == name;
        if (!dup) list->push_back(Attr{std::string(name), type, std::string(value)});
        return true;
    });
}

// The reverse of recordWalk. An empty list gives an empty string, which attrChange and attrReplace
// take as the sign to remove the extended attribute. Lengths are cut to 32 bits, so larger values
// have to be refused before they get here.
std::string DiskFile::attrPack(const std::vector<Attr> &list) {
    std::string blob;
    for (const Attr &a : list) {
        blob.append(a.name);
        blob.push_back('\0');
        uint32_t len = uint32_t(a.value.size());
        blob.append(reinterpret_cast<const char *>(&a.type), 4);
        blob.append(reinterpret_cast<const char *>(&len), 4);
        blob.append(a.value);
    }
    return blob;
}

// Here the first of several entries with one name is kept, whereas attrWriteMany lets the last one
// win.
std::string DiskFile::attrPackSet(const AttrSet *set, size_t count) {
    std::vector<Attr> list;
    list.reserve(count);
    for (size_t k = 0; k < count; ++k) {
        bool dup = false;
        for (const Attr &a : list) dup = dup || a.name == set[k].name;
        if (dup || !set[k].name) continue;
        list.push_back(
            Attr{set[k].name, set[k].type, std::string(static_cast<const char *>(set[k].value), size_t(set[k].size))});
    }
    return attrPack(list);
}

namespace {
// Almost every message record fits: one call instead of a size probe and a read.
constexpr size_t recordGuess = 4096;

// get behaves like getxattr: the length, or -1 with errno set, and with size 0 only the length
// needed. A file without a record, or a file system without extended attributes, yields an empty
// blob and OK, so callers see a file with no attributes instead of an error.
template <class GET>
DiskFile::Error recordFetch(GET get, std::string *blob) {
    blob->resize(recordGuess);
    ssize_t n = get(blob->data(), blob->size());
    if (n >= 0) {
        blob->resize(size_t(n));
        return DiskFile::OK;
    }
    blob->clear();
    if (errno == ENODATA || errno == ENOTSUP) return DiskFile::OK;
    if (errno != ERANGE) return DiskFile::errorGet(errno, DiskFile::READ_FAILED);
    // Another process can enlarge the record between the size probe and the read, which then fails
    // with ERANGE again. The probe is repeated, but a bounded number of times, so a busy writer
    // cannot keep the caller here for good.
    for (int tries = 0; tries < 8; ++tries) {
        n = get(nullptr, 0);
        if (n < 0) {
            if (errno == ENODATA || errno == ENOTSUP) return DiskFile::OK;
            return DiskFile::errorGet(errno, DiskFile::READ_FAILED);
        }
        blob->resize(size_t(n));
        // A read with a buffer of size 0 would be just another probe, so an empty record ends
        // here.
        if (n == 0) return DiskFile::OK;
        ssize_t m = get(blob->data(), blob->size());
        if (m >= 0) {
            blob->resize(size_t(m));
            return DiskFile::OK;
        }
        blob->clear();
        if (errno == ENODATA) return DiskFile::OK;
        if (errno != ERANGE) return DiskFile::errorGet(errno, DiskFile::READ_FAILED);
    }
    return DiskFile::READ_FAILED;
}
} // namespace

DiskFile::Error DiskFile::attrFetch(int fd, std::string *blob) {
    return recordFetch([fd](void *b, size_t n) { return fgetxattr(fd, attrXattr, b, n); }, blob);
}

// Reads the packed record by path without opening the file, and unlike open() does not follow a
// link at the end of the path. The result is meant for attrRecordFind or attrParse.
DiskFile::Error DiskFile::attrRecordGet(const char *path, std::string *blob) {
    if (!blob) return READ_FAILED;
    blob->clear();
    if (!path || !*path) return PATH_INVALID;
    return recordFetch([path](void *b, size_t n) { return lgetxattr(path, attrXattr, b, n); }, blob);
}

// The views point into blob, which must outlive them. A name that was not found has a null data(),
// while one found with an empty value has a non-null data() and size 0. False means damage, yet
// values found before it remain set.
bool DiskFile::attrRecordFind(std::string_view blob, const char *const *names, size_t count, std::string_view *values) {
    for (size_t k = 0; k < count; ++k) values[k] = std::string_view();
    return recordWalk(blob, [&](std::string_view name, uint32_t, std::string_view value) {
        for (size_t k = 0; k < count; ++k)
            if (!values[k].data() && name == names[k]) {
                values[k] = value;
                break;
            }
        return true;
    });
}

// A damaged record keeps the entries before the damage; the rest reads as absent
// and is dropped on the next write.
DiskFile::Error DiskFile::attrList(std::vector<Attr> *list) const {
    std::string blob;
    Error e = attrFetch(fd_, &blob);
    if (e == OK) attrParse(blob, list);
    return e;
}

// A failed load leaves attrLoaded_ false, so the next call tries again.
DiskFile::Error DiskFile::attrLoad() {
    if (attrLoaded_) return OK;
    Error e = attrList(&attrs_);
    if (e != OK) return e;
    attrLoaded_ = true;
    return OK;
}

DiskFile::Error DiskFile::attrChange(const char *name, bool erase, uint32_t type, int64_t offset, const void *buffer,
                                     uint64_t size) {
    // Held from the read to the write. The list comes from the file and not from attrs_, since
    // another object may have changed the record after this one cached it.
    InodeLock inode(dev_, ino_);
    std::vector<Attr> list;
    Error e = attrList(&list);
    if (e != OK) return e;
    size_t i = 0;
    while (i < list.size() && list[i].name != name) ++i;
    if (erase) {
        if (i == list.size()) return ATTR_NOT_FOUND;
        list.erase(list.begin() + long(i));
    } else {
        if (i == list.size()) list.push_back(Attr{name, type, std::string()});
        Attr &a = list[i];
        a.type = type;
        const char *p = static_cast<const char *>(buffer);
        // A write at offset 0 replaces the value, even by a shorter one; any other offset patches
        // it. Two bytes at 0 of "abcdef" leave a value of 2 bytes, two bytes at 3 change only
        // "de". Two bytes at offset 5 of a 2-byte value make it 7 long, with zeros at 2 to 4.
        if (offset == 0) {
            a.value.assign(p, size);
        } else {
            if (a.value.size() < uint64_t(offset) + size) a.value.resize(size_t(offset + int64_t(size)), '\0');
            if (size) memcpy(a.value.data() + offset, p, size);
        }
    }
    std::string blob = attrPack(list);
    // Erasing the last attribute removes the extended attribute instead of storing an empty one.
    // If it is already gone, the goal is reached, so ENODATA is accepted for that case.
    int r = blob.empty() ? fremovexattr(fd_, attrXattr) : fsetxattr(fd_, attrXattr, blob.data(), blob.size(), 0);
    if (r != 0 && !(blob.empty() && errno == ENODATA)) return errorGet(errno, WRITE_FAILED);
    // The cache changes only after the kernel has accepted the record, so a failed write leaves it
    // as it was.
    attrs_ = std::move(list);
    attrLoaded_ = true;
    return OK;
}

// Stores the given list as the whole record without reading the old one. The inode lock is needed
// all the same: otherwise the write could fall between the read and the write of an attrChange on
// another object and be lost.
DiskFile::Error DiskFile::attrReplace(std::vector<Attr> &&list) {
    InodeLock inode(dev_, ino_);
    std::string blob = attrPack(list);
    if (blob.empty()) {
        // Having no record, or a file system that cannot hold one, already matches an empty list.
        if (fremovexattr(fd_, attrXattr) != 0 && errno != ENODATA && errno != ENOTSUP)
            return errorGet(errno, WRITE_FAILED);
    } else if (fsetxattr(fd_, attrXattr, blob.data(), blob.size(), 0) != 0) {
        return errorGet(errno, WRITE_FAILED);
    }
    attrs_ = std::move(list);
    attrLoaded_ = true;
    return OK;
}

// The type argument is ignored; attrInfo tells the stored type.
DiskFile::Error DiskFile::attrRead(const char *name, uint32_t, int64_t offset, void *buffer, uint64_t size,
                                   uint64_t *count) {
    DISKFILE_LOCK();
    if (count) *count = 0;
    if (fd_ < 0) return NOT_OPEN;
    if (!(mode_ & S_IRUSR)) return ACCESS_DENIED;
    if (!validName(name)) return ATTR_NOT_FOUND;
    if (offset < 0) return READ_FAILED;
    Error e = attrLoad();
    if (e != OK) return e;
    for (const Attr &a : attrs_) {
        if (a.name != name) continue;
        uint64_t n = 0;
        // The comparison comes first so that the unsigned subtraction cannot wrap. With a value of
        // 10 bytes, offset 8 and size 4 copy 2 bytes, and offset 12 copies none and still returns
        // OK.
        if (uint64_t(offset) < a.value.size()) n = std::min<uint64_t>(size, a.value.size() - uint64_t(offset));
        if (n) memcpy(buffer, a.value.data() + offset, n);
        if (count) *count = n;
        return OK;
    }
    return ATTR_NOT_FOUND;
}

DiskFile::Error DiskFile::attrWrite(const char *name, uint32_t type, int64_t offset, const void *buffer, uint64_t size,
                                    uint64_t *count) {
    DISKFILE_LOCK();
    if (count) *count = 0;
    if (fd_ < 0) return NOT_OPEN;
    if (!(mode_ & S_IWUSR)) return ACCESS_DENIED;
    // The packed record holds lengths in 32 bits, which sets the upper limit. Nothing has been
    // read or written when an argument is refused.
    if (!validName(name) || offset < 0 || (size && !buffer) || size > UINT32_MAX) return WRITE_FAILED;
    Error e = attrChange(name, false, type, offset, buffer, size);
    if (e == OK && count) *count = size;
    return e;
}

namespace {
// Where the entry `name` of a packed record starts its value, or npos when the
// record lacks it in that type and size (or is damaged before it).
size_t patchOffset(const char *blob, size_t end, const char *name, uint32_t type, uint32_t size) {
    size_t at = std::string::npos;
    recordWalk(std::string_view(blob, end), [&](std::string_view entry, uint32_t t, std::string_view value) {
        if (entry != name) return true;
        if (t == type && value.size() == size) at = size_t(value.data() - blob);
        // The first entry of that name settles it, matching or not, because attrParse also goes by
        // the first one.
        return false;
    });
    return at;
}
} // namespace

// Overwrites one value of a file given relative to a directory, without a DiskFile object. It
// works only when the attribute exists with the same type and size; otherwise ATTR_NOT_FOUND comes
// back and the file is unchanged. Objects already open on the file keep their cached lists until
// they reload.
DiskFile::Error DiskFile::attrPatchAt(int dirFd, const char *name, const char *attr, uint32_t type, const void *value,
                                      uint32_t size, bool *changed, int64_t *node) {
    if (changed) *changed = false;
    if (node) *node = -1;
    if (!name || !*name) return PATH_INVALID;
    if (!validName(attr) || (size && !value)) return WRITE_FAILED;
    // Non-blocking, so that a FIFO in its place cannot hold the open.
    int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // With O_NOFOLLOW a symbolic link fails with ELOOP, which is reported like any other entry
    // that is not a regular file.
    if (fd < 0) return errno == ELOOP ? TYPE_INVALID : errorGet(errno, NOT_FOUND);
    // Closes the descriptor on every return below. It is declared before the inode lock and so
    // destroyed after it: the open descriptor keeps the inode number from being reused while the
    // lock is keyed by it.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) return errorGet(errno, READ_FAILED);
    if (!S_ISREG(st.st_mode)) return TYPE_INVALID;
    if (!(st.st_mode & S_IWUSR)) return ACCESS_DENIED;
    // Set before the attribute is looked up, so the caller learns the inode even when the result
    // is ATTR_NOT_FOUND.
    if (node) *node = int64_t(st.st_ino);
    InodeLock inode(st.st_dev, st.st_ino);
    char blob[4096];
    ssize_t n = fgetxattr(fd, attrXattr, blob, sizeof blob);
    // ERANGE means a record larger than the buffer. Like a missing record it is not an error here
    // but ends as ATTR_NOT_FOUND.
    if (n < 0 && errno != ERANGE && errno != ENODATA) return errorGet(errno, READ_FAILED);
    const size_t at = n > 0 ? patchOffset(blob, size_t(n), attr, type, size) : std::string::npos;
    if (at == std::string::npos) return ATTR_NOT_FOUND;
    // An equal value costs no write, and *changed stays false.
    if (memcmp(blob + at, value, size) == 0) return OK;
    memcpy(blob + at, value, size);
    // XATTR_REPLACE refuses to create the record anew if another process has removed it since the
    // read.
    if (fsetxattr(fd, attrXattr, blob, size_t(n), XATTR_REPLACE) != 0) return errorGet(errno, WRITE_FAILED);
    if (changed) *changed = true;
    return OK;
}

// Tries first to overwrite the value inside the packed record, which spares parsing and repacking
// it. If that is not possible, attrChange rebuilds the record.
DiskFile::Error DiskFile::attrPatch(const char *name, uint32_t type, const void *value, uint32_t size, bool *changed) {
    DISKFILE_LOCK();
    if (changed) *changed = false;
    if (fd_ < 0) return NOT_OPEN;
    if (!(mode_ & S_IWUSR)) return ACCESS_DENIED;
    if (!validName(name) || (size && !value)) return WRITE_FAILED;
    {
        // This lock ends with its block, before attrChange below takes the same inode's lock;
        // holding it until then would block the thread on itself.
        InodeLock inode(dev_, ino_);
        char blob[4096];
        ssize_t n = fgetxattr(fd_, attrXattr, blob, sizeof blob);
        // A failed read counts as an empty record and leads to the longer way, whose own read
        // reports the error if it persists.
        const size_t end = n > 0 ? size_t(n) : 0;
        const size_t q = patchOffset(blob, end, name, type, size);
        if (q != std::string::npos) {
            if (memcmp(blob + q, value, size) != 0) {
                memcpy(blob + q, value, size);
                if (fsetxattr(fd_, attrXattr, blob, end, 0) != 0) return errorGet(errno, WRITE_FAILED);
                if (changed) *changed = true;
            }
            // The packed bytes were handled without touching attrs_, so the cached list may differ
            // from the file; the next read loads it again.
            attrLoaded_ = false;
            return OK;
        }
    }
    // Not there, another size or type, a record past the buffer: the whole way.
    bool differs = true;
    if (attrLoad() == OK)
        for (const Attr &a : attrs_)
            if (a.name == name) differs = a.value.size() != size || memcmp(a.value.data(), value, size) != 0;
    if (!differs) return OK;
    Error e = attrChange(name, false, type, 0, value, size);
    if (e == OK && changed) *changed = true;
    return e;
}

// Sets several attributes with one read and one write of the record, and leaves those not named in
// the set alone. When a name occurs twice in the set, its last value stays.
DiskFile::Error DiskFile::attrWriteMany(const AttrSet *set, size_t count) {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    if (!(mode_ & S_IWUSR)) return ACCESS_DENIED;
    // The whole set is checked before anything is read, so one bad entry means that none is
    // stored.
    for (size_t k = 0; k < count; ++k)
        if (!validName(set[k].name) || (set[k].size && !set[k].value) || set[k].size > UINT32_MAX) return WRITE_FAILED;
    InodeLock inode(dev_, ino_);
    std::vector<Attr> list;
    Error e = attrList(&list);
    if (e != OK) return e;
    for (size_t k = 0; k < count; ++k) {
        size_t i = 0;
        while (i < list.size() && list[i].name != set[k].name) ++i;
        if (i == list.size()) list.push_back(Attr{set[k].name, set[k].type, std::string()});
        list[i].type = set[k].type;
        list[i].value.assign(static_cast<const char *>(set[k].value), size_t(set[k].size));
    }
    std::string blob = attrPack(list);
    if (fsetxattr(fd_, attrXattr, blob.data(), blob.size(), 0) != 0) return errorGet(errno, WRITE_FAILED);
    attrs_ = std::move(list);
    attrLoaded_ = true;
    return OK;
}

// Reads are answered from the cached list, so changes made through another object or by another
// process show only after this call or a write that refreshes the cache.
void DiskFile::attrReload() {
    LockGuard held(objectLock);
    attrLoaded_ = false;
    attrs_.clear();
}

DiskFile::Error DiskFile::attrInfo(const char *name, uint32_t *type, uint64_t *size) {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    if (!(mode_ & S_IRUSR)) return ACCESS_DENIED;
    if (!validName(name)) return ATTR_NOT_FOUND;
    Error e = attrLoad();
    if (e != OK) return e;
    for (const Attr &a : attrs_) {
        if (a.name != name) continue;
        if (type) *type = a.type;
        if (size) *size = a.value.size();
        return OK;
    }
    return ATTR_NOT_FOUND;
}

// The type, offset and buffer arguments play no part when attrChange erases. A name that is not
// stored gives ATTR_NOT_FOUND.
DiskFile::Error DiskFile::attrErase(const char *name) {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    if (!(mode_ & S_IWUSR)) return ACCESS_DENIED;
    if (!validName(name)) return ATTR_NOT_FOUND;
    return attrChange(name, true, 0, 0, nullptr, 0);
}

// Gives names, types and sizes in the order of the record, without the values. A file without
// attributes gives an empty list and OK.
DiskFile::Error DiskFile::attrList(std::vector<AttrInfo> *list) {
    DISKFILE_LOCK();
    if (list) list->clear();
    if (fd_ < 0) return NOT_OPEN;
    if (!(mode_ & S_IRUSR)) return ACCESS_DENIED;
    Error e = attrLoad();
    if (e != OK) return e;
    if (list)
        for (const Attr &a : attrs_) list->push_back(AttrInfo{a.name, a.type, a.value.size()});
    return OK;
}

DiskFile::Error DiskFile::mimeGet(std::string *type) {
    DISKFILE_LOCK();
    if (type) type->clear();
    if (fd_ < 0) return NOT_OPEN;
    if (!(mode_ & S_IRUSR)) return ACCESS_DENIED;
    char value[256];
    // At most 255 bytes are accepted; a longer value makes the call fail with ERANGE instead of
    // being cut.
    ssize_t n = fgetxattr(fd_, mimeXattr, value, sizeof value - 1);
    if (n < 0) {
        if (errno == ENODATA || errno == ENOTSUP) return NO_MIME_TYPE;
        // A MIME type longer than 255 bytes is no MIME type.
        return errno == ERANGE ? CONTENTS_INVALID : errorGet(errno, READ_FAILED);
    }
    while (n > 0 && value[n - 1] == 0) --n;
    // Trailing NULs have been dropped, so "text/plain" stored with its terminator, 11 bytes,
    // yields 10 characters. A value made up of NULs alone counts as no type.
    if (n == 0) return NO_MIME_TYPE;
    if (type) type->assign(value, size_t(n));
    return OK;
}

// Null or an empty string removes the type, and removing one that is not there succeeds. The value
// is stored without its terminating NUL.
DiskFile::Error DiskFile::mimeSet(const char *type) {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    if (!(mode_ & S_IWUSR)) return ACCESS_DENIED;
    if (!type || !*type) {
        if (fremovexattr(fd_, mimeXattr) != 0 && errno != ENODATA) return errorGet(errno, WRITE_FAILED);
        return OK;
    }
    if (fsetxattr(fd_, mimeXattr, type, strlen(type), 0) != 0) return errorGet(errno, WRITE_FAILED);
    return OK;
}

DiskFile::Error DiskFile::node(int64_t *node) {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    if (node) *node = int64_t(ino_);
    return OK;
}

// The time is in microseconds since the epoch: 2 s and 5500999 ns give 2000000 + 5500 = 2005500,
// the rest being cut off.
DiskFile::Error DiskFile::creationTimeGet(int64_t *time) {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    struct statx sx;
    if (statx(fd_, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        // statx can succeed without a birth time when the file system keeps none; the mask tells,
        // and the modification time then stands in.
        const struct statx_timestamp &t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
        if (time) *time = int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
        return OK;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) return errorGet(errno, READ_FAILED);
    if (time) *time = int64_t(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    return OK;
}

// Linux has no call that sets a birth time, so the argument is ignored and only the open state is
// checked.
DiskFile::Error DiskFile::creationTimeSet(int64_t) {
    DISKFILE_LOCK();
    return fd_ < 0 ? NOT_OPEN : OK;
}

// Taken from the path given at opening, without asking the kernel, so a later rename does not
// show. "/a/b//" gives "b", and a path without a slash is returned whole.
DiskFile::Error DiskFile::filename(std::string *name) {
    DISKFILE_LOCK();
    if (name) name->clear();
    if (fd_ < 0) return NOT_OPEN;
    std::string_view p(path_);
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.rfind('/');
    // The size test keeps the root directory as "/"; cutting after its slash would leave an empty
    // name.
    if (slash != std::string_view::npos && p.size() > 1) p.remove_prefix(slash + 1);
    if (name) name->assign(p);
    return OK;
}

DiskFile::Error DiskFile::pathGet(std::string *path) {
    DISKFILE_LOCK();
    if (path) path->clear();
    if (fd_ < 0) return NOT_OPEN;
    // Other getters here skip a null result pointer; this one reports it.
    if (!path) return PATH_INVALID;
    *path = path_;
    return OK;
}

DiskFile::Error DiskFile::type(EntryType *type) {
    DISKFILE_LOCK();
    // Written before the open check: after close() the caller gets ENTRY_NONE together with
    // NOT_OPEN.
    if (type) *type = kind_;
    return fd_ < 0 ? NOT_OPEN : OK;
}

// The lock is advisory and holds off only those who also use flock. It never waits: ALREADY_LOCKED
// comes back at once, whether this object holds the lock or another descriptor does, even one
// opened by the same process.
DiskFile::Error DiskFile::lock(bool on) {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    if (!(mode_ & S_IWUSR)) return ACCESS_DENIED;
    if (on) {
        if (locked_) return ALREADY_LOCKED;
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? ALREADY_LOCKED : errorGet(errno, ACCESS_DENIED);
        locked_ = true;
    } else {
        if (!locked_) return NOT_LOCKED;
        if (flock(fd_, LOCK_UN) != 0) return errorGet(errno, NOT_LOCKED);
        locked_ = false;
    }
    return OK;
}

// ---- permissions ------------------------------------------------------------

DiskFile::Error DiskFile::refreshMode() {
    // The mode may have been changed from outside since the file was opened, and the checks in
    // read(), write() and the attribute calls rely on mode_.
    struct stat st;
    if (fstat(fd_, &st) != 0) return errorGet(errno, READ_FAILED);
    mode_ = st.st_mode;
    return OK;
}

DiskFile::Error DiskFile::permGet(uint32_t *mode) {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    Error e = refreshMode();
    // The mask drops the file type bits: 0100640 becomes 0640.
    if (e == OK && mode) *mode = mode_ & 07777;
    return e;
}

DiskFile::Error DiskFile::permSet(uint32_t mode) {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    if (fchmod(fd_, mode_t(mode & 07777)) != 0) return errorGet(errno, WRITE_FAILED);
    // Without this the checks of later calls would still go by the old bits.
    return refreshMode();
}

DiskFile::Error DiskFile::permMask(Access access, uint32_t *mode) {
    // Only the owner's bits count: 0400 to read, 0200 to write, 0600 for both.
    uint32_t m = access == READ_ONLY ? S_IRUSR : access == WRITE_ONLY ? S_IWUSR : (S_IRUSR | S_IWUSR);
    if (mode) *mode = m;
    return OK;
}

// Works on the mode passed in and needs no open file. All needed bits must be there: READ_WRITE
// against 0444 needs 0600, finds only 0400 and is denied.
DiskFile::Error DiskFile::permCheck(Access access, uint32_t mode) {
    uint32_t need;
    permMask(access, &need);
    return (mode & need) == need ? OK : ACCESS_DENIED;
}

// Only adds the owner's missing bits and takes none away: WRITE_ONLY turns 0444 into 0644. If they
// are already set, the file is left alone.
DiskFile::Error DiskFile::permUpdate(Access access) {
    DISKFILE_LOCK();
    if (fd_ < 0) return NOT_OPEN;
    Error e = refreshMode();
    if (e != OK) return e;
    uint32_t need;
    permMask(access, &need);
    if ((mode_ & need) == need) return OK;
    if (fchmod(fd_, mode_t((mode_ | need) & 07777)) != 0) return errorGet(errno, WRITE_FAILED);
    return refreshMode();
}

// Reads until the end instead of trusting a size, so a file that grows meanwhile is still read to
// its end. An empty file gives OK and an empty text. After a read error *text holds what came
// before it.
DiskFile::Error DiskFile::readWhole(const std::string &path, std::string *text) {
    text->clear();
    DiskFile f;
    DiskFile::Error e = f.open(path.c_str(), DiskFile::READ_ONLY);
    if (e != DiskFile::OK) return e;
    char buf[4096];
    for (;;) {
        uint64_t n = 0;
        e = f.read(buf, sizeof buf, &n);
        // The end of the file is the normal way out of the loop, so it is reported as OK.
        if (e == DiskFile::END_OF_FILE) {
            e = DiskFile::OK;
            break;
        }
        if (e != DiskFile::OK) break;
        text->append(buf, size_t(n));
    }
    f.close();
    return e;
}
