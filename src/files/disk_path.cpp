// Path operations of DiskFile: files, directories, the trash, volumes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/text.h"
#include "files/disk_file.h"

namespace {

// Trailing slashes are dropped first, so "/a/b//" gives "b". A path without a slash is its own
// leaf, and "/" gives an empty string because nothing follows its only slash.
std::string leafOf(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// Purely textual, without asking the file system: "/a/b/" gives "/a", "/a" gives "/" and "a" gives
// ".". Both "/" and "." are their own parent, and the loops that climb with this function rely on
// that to notice the top.
std::string parentOf(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(p.substr(0, slash));
}

// rename(2) that never replaces the target. RENAME_NOREPLACE is missing on a few
// file systems (older NFS); there the check is not atomic, which is the best
// they allow.
int renameNoReplace(const char *from, const char *to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // Only these two codes lead to the fallback; everything else, EEXIST included, is the final
    // answer. EINVAL can also mean a directory moved into itself, in which case the plain rename
    // below fails with the same code.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st;
    // lstat makes a dangling link at the target count as existing. errno is set by hand so that
    // callers see the same EEXIST as from renameat2.
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}

// Owner write bit of an entry; links carry no bits of their own.
bool ownerWritable(const struct stat &st) { return S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR); }

// Recurses up to the nearest existing ancestor, then creates the missing levels on the way back
// down, each with the same mode. An existing path succeeds only if it is a directory, or a link to
// one.
bool mkdirs(const std::string &path, mode_t mode) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::string parent = parentOf(path);
    if (parent != path && parent != "." && !mkdirs(parent, mode)) return false;
    // EEXIST counts as success because another process may have created the directory since the
    // stat above.
    return mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// The device of a path that may not exist yet: that of its nearest existing ancestor.
bool deviceOf(std::string path, dev_t *dev) {
    // Climbs one level per turn and gives up at the top, where the parent equals the path, or
    // after 256 levels. *dev is written only when the result is true.
    for (int i = 0; i < 256; ++i) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            *dev = st.st_dev;
            return true;
        }
        std::string up = parentOf(path);
        if (up == path) return false;
        path = up;
    }
    return false;
}

// Mount points in /proc/self/mountinfo escape space, tab, newline and backslash
// as three octal digits.
std::string unescapeMount(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The first digit stops at 3 so that the value fits one byte: \377 is 3*64 + 7*8 + 7 =
        // 255. The common case \040 gives 4*8 = 32, a space. A backslash without three such digits
        // after it is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out.push_back(char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            // Skips the three digits; the loop's own increment steps past the backslash.
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// A matching prefix must end at a path boundary: "/mnt/usb/a" lies under "/mnt/usb", but
// "/mnt/usb2" does not, since the character after the prefix is '2'. "/" is handled apart because
// it already ends in the slash that the test looks for.
bool underMount(const std::string &path, const std::string &mount) {
    if (mount == "/") return true;
    return path.compare(0, mount.size(), mount) == 0 && (path.size() == mount.size() || path[mount.size()] == '/');
}

// Picks the longest listed mount point that has the device and contains the path. `real` must be
// absolute and have its directory links resolved, as the comparison is textual.
std::string mountPointOf(const std::string &real, dev_t dev, std::string *fsType = nullptr) {
    std::string best;
    if (FILE *f = fopen("/proc/self/mountinfo", "re")) {
        char *line = nullptr;
        size_t cap = 0;
        // getline allocates the buffer and enlarges it as needed, so it is reused from line to
        // line and freed once after the loop.
        while (getline(&line, &cap, f) > 0) {
            unsigned id, parent, maj, mnr;
            char root[4096], point[4096];
            // The fields are mount id, parent id, major:minor, root within the file system, and
            // mount point. The width 4095 leaves room for the NUL in the 4096-byte arrays.
            if (sscanf(line, "%u %u %u:%u %4095s %4095s", &id, &parent, &maj, &mnr, root, point) != 6) continue;
            if (maj != major(dev) || mnr != minor(dev)) continue;
            std::string mp = unescapeMount(point);
            struct stat st;
            // Only a shorter mount point is passed over, so of two equally long ones the later
            // line wins.
            if (!underMount(real, mp) || mp.size() < best.size()) continue;
            // A listed mount can be hidden by another one mounted over it. The stat shows what is
            // visible at that path now, and a different device rules the line out.
            if (stat(mp.c_str(), &st) != 0 || st.st_dev != dev) continue;
            best = mp;
            // The file system type follows the optional fields, after " - ".
            char type[256];
            const char *dash = strstr(line, " - ");
            if (fsType && dash && sscanf(dash + 3, "%255s", type) == 1) *fsType = type;
        }
        free(line);
        fclose(f);
    }
    if (!best.empty()) return best;
    // Not listed (btrfs subvolumes report other device numbers): the highest
    // ancestor on the same device.
    std::string at = real;
    for (;;) {
        std::string up = parentOf(at);
        struct stat st;
        // Stops just below the first ancestor that is on another device or cannot be examined. At
        // "/" the parent equals the path, which ends the loop there too.
        if (up == at || stat(up.c_str(), &st) != 0 || st.st_dev != dev) return at;
        at = up;
    }
}

// Path= of a .trashinfo file: RFC 2396 escaping, '/' kept.
std::string trashEscape(const std::string &path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a char above 127 could be negative, and the shift would then
    // index outside the hex table. A space becomes %20, and the UTF-8 pair for é becomes %C3%A9.
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("/-_.!~*'()", c)) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string dataHome() {
    const char *x = getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the base directory specification requires, and
    // $HOME/.local/share is used instead.
    if (x && x[0] == '/') return x;
    const char *home = getenv("HOME");
    return std::string(home && *home ? home : "/") + "/.local/share";
}

} // namespace

// ---- files ------------------------------------------------------------------

DiskFile::Error DiskFile::erase(const char *path) {
    if (!path || !*path) return PATH_INVALID;
    struct stat st;
    // lstat examines the entry itself, so erasing a link removes the link and leaves its target
    // alone.
    if (lstat(path, &st) != 0) return errorGet(errno, ERASE_FAILED);
    if (S_ISDIR(st.st_mode)) return ERASE_FAILED;
    // unlink asks only for write access to the parent directory. This test makes the entry's own
    // owner write bit a protection against deletion; rename, move and the trash apply the same
    // rule.
    if (!ownerWritable(st)) return ACCESS_DENIED;
    if (unlink(path) != 0) return errorGet(errno, ERASE_FAILED);
    return OK;
}

DiskFile::Error DiskFile::rename(const char *from, const char *to) {
    if (!from || !*from || !to || !*to) return PATH_INVALID;
    struct stat st;
    if (lstat(from, &st) != 0) return errorGet(errno, RENAME_FAILED);
    if (!ownerWritable(st)) return ACCESS_DENIED;
    if (renameNoReplace(from, to) != 0) return errorGet(errno, RENAME_FAILED);
    return OK;
}

DiskFile::Error DiskFile::move(const char *from, const char *to) {
    if (!from || !*from || !to || !*to) return PATH_INVALID;
    struct stat st, target;
    if (lstat(from, &st) != 0) return errorGet(errno, RENAME_FAILED);
    if (!ownerWritable(st)) return ACCESS_DENIED;
    // A missing target passes this test. An existing one without the owner write bit is protected
    // from replacement, which rename(2) by itself would not respect.
    if (lstat(to, &target) == 0 && !ownerWritable(target)) return ACCESS_DENIED;
    // rename(2) replaces the target in one step, so a failed move never leaves
    // the target erased.
    if (::rename(from, to) == 0) return OK;
    // EXDEV means that source and target are on different file systems, the one failure that
    // copying can get round.
    if (errno != EXDEV) return errorGet(errno, RENAME_FAILED);
    // Only regular files are copied across volumes; links, directories and devices end here with
    // the source untouched.
    if (!S_ISREG(st.st_mode)) return RENAME_FAILED;
    // Another volume: copy beside the target, put it in place, then erase the
    // source. Until the last step both files are intact.
    char tail[64];
    snprintf(tail, sizeof tail, ".vmmove-%ld", long(getpid()));
    // The temporary file shares the target's directory, so the final rename stays within one file
    // system. Moving to /mnt/c/d.txt in process 1234 uses /mnt/c/.d.txt.vmmove-1234.
    std::string temp = parentOf(to) + "/." + leafOf(to) + tail;
    Error e = copy(from, temp.c_str());
    if (e != OK) return e;
    if (::rename(temp.c_str(), to) != 0) {
        e = errorGet(errno, RENAME_FAILED);
        unlink(temp.c_str());
        return e;
    }
    // By now the target is complete and in place. An error here means that the file exists at both
    // paths, not that the move lost anything.
    if (unlink(from) != 0) return errorGet(errno, ERASE_FAILED);
    return OK;
}

DiskFile::Error DiskFile::copyData(const char *from, const char *to, bool *touched) {
    *touched = false;
    DiskFile src, dst;
    Error e = src.open(from, READ_ONLY);
    if (e != OK) return e;
    if (src.kind_ != ENTRY_FILE) return TYPE_INVALID;
    // Read everything that can fail on the source before the target is touched.
    e = src.attrLoad();
    if (e != OK) return e;
    std::vector<Attr> attrs;
    for (const Attr &a : src.attrs_)
        if (a.name != "MACOS:RFORK") attrs.push_back(a);
    std::string mime;
    Error me = src.mimeGet(&mime);
    if (me != OK && me != NO_MIME_TYPE) return me;

    // Creating the target would truncate the source when both are one file.
    struct stat target;
    if (stat(to, &target) == 0 && uint64_t(target.st_dev) == src.dev_ && uint64_t(target.st_ino) == src.ino_)
        return EXISTS;
    e = dst.create(to, WRITE_ONLY);
    if (e != OK) return e;
    *touched = true;
    std::vector<char> buffer(65536);
    for (;;) {
        uint64_t n = 0;
        e = src.read(buffer.data(), buffer.size(), &n);
        if (e == END_OF_FILE) break;
        if (e == OK) e = dst.write(buffer.data(), n, nullptr);
        if (e != OK) return e;
    }
    // The target is new or truncated: its record becomes the source's, whole.
    e = dst.attrReplace(std::move(attrs));
    if (e != OK) return e;
    if (me == OK) {
        e = dst.mimeSet(mime.c_str());
        if (e != OK) return e;
    } else {
        fremovexattr(dst.fd_, mimeXattr);
    }
    return dst.close();
}

DiskFile::Error DiskFile::copy(const char *from, const char *to) {
    if (!from || !*from || !to || !*to) return PATH_INVALID;
    bool touched;
    Error e = copyData(from, to, &touched);
    // A half-copied file is worth nothing and would pass for a good one.
    if (e != OK && touched) unlink(to);
    return e;
}

// ---- the trash (freedesktop.org Trash specification 1.0) ----------------------

DiskFile::Error DiskFile::trashEntry(const char *path, bool dir) {
    if (!path || !*path) return PATH_INVALID;
    struct stat st;
    if (lstat(path, &st) != 0) return errorGet(errno, RENAME_FAILED);
    if (dir != bool(S_ISDIR(st.st_mode))) return dir ? DIR_NOT_FOUND : TYPE_INVALID;
    if (!ownerWritable(st)) return ACCESS_DENIED;

    std::string leaf = leafOf(path);
    // A bulk delete sends thousands of files of one directory: its real path
    // (a lstat per component) is looked up once, and trusted while the
    // directory is still the same inode.
    struct ParentCache {
        std::string dir, real;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    static thread_local ParentCache cache;
    const std::string parent = parentOf(path);
    struct stat ps;
    if (stat(parent.c_str(), &ps) != 0) return errorGet(errno, RENAME_FAILED);
    if (cache.dir != parent || cache.dev != ps.st_dev || cache.ino != ps.st_ino) {
        char *parentReal = realpath(parent.c_str(), nullptr);
        if (!parentReal) return errorGet(errno, RENAME_FAILED);
        cache = {parent, parentReal, ps.st_dev, ps.st_ino};
        free(parentReal);
    }
    std::string real = Text::pathJoin(cache.real, leaf);

    // Where this volume's trash is, and that its folders exist, is found once
    // per volume, not per file: a delete of thousands made the same checks
    // each time. Should the folders go meanwhile, the move fails as "not
    // found" and is tried once more the whole way.
    struct TrashPlace {
        std::string home, dir, top; // top: a volume's own trash's mount point; empty for the home trash
        dev_t dev = 0;
        bool valid = false;
    };
    static thread_local TrashPlace place;
    const std::string home = dataHome();
    const bool cached = place.valid && place.home == home && place.dev == st.st_dev;
    if (!cached) {
        place.valid = false;
        // The home trash serves the volume it lives on; every other volume has
        // its own below its mount point, with Path= relative to that.
        std::string trashDir = home + "/Trash", top;
        dev_t homeDev;
        if (!deviceOf(trashDir, &homeDev) || homeDev != st.st_dev) {
            top = mountPointOf(real, st.st_dev);
            char uid[24];
            snprintf(uid, sizeof uid, "%lu", (unsigned long)getuid());
            struct stat ts;
            std::string shared = Text::pathJoin(top, ".Trash");
            if (lstat(shared.c_str(), &ts) == 0 && S_ISDIR(ts.st_mode) && (ts.st_mode & S_ISVTX)) {
                trashDir = Text::pathJoin(shared, uid);
            } else {
                trashDir = Text::pathJoin(top, std::string(".Trash-") + uid);
            }
            if (mkdir(trashDir.c_str(), 0700) != 0 && errno != EEXIST) return errorGet(errno, RENAME_FAILED);
            if (lstat(trashDir.c_str(), &ts) != 0) return errorGet(errno, RENAME_FAILED);
            if (!S_ISDIR(ts.st_mode) || ts.st_uid != getuid()) return ACCESS_DENIED;
        } else if (!mkdirs(trashDir, 0700)) {
            return errorGet(errno, RENAME_FAILED);
        }
        std::string files = trashDir + "/files", info = trashDir + "/info";
        if ((mkdir(files.c_str(), 0700) != 0 && errno != EEXIST) || (mkdir(info.c_str(), 0700) != 0 && errno != EEXIST))
            return errorGet(errno, RENAME_FAILED);
        place = {home, trashDir, top, st.st_dev, true};
    }
    std::string infoPath = real;
    if (place.top == "/") infoPath = real.substr(1);
    else if (!place.top.empty() && underMount(real, place.top) && real.size() > place.top.size())
        infoPath = real.substr(place.top.size() + 1);
    const std::string files = place.dir + "/files", info = place.dir + "/info";
    auto again = [&] {
        place.valid = false;
        return trashEntry(path, dir);
    };

    char date[32];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string record = "[Trash Info]\nPath=" + trashEscape(infoPath) + "\nDeletionDate=" + date + "\n";

    // The info file is made first and exclusively: it reserves the name. Past
    // a few " copy N" names (message files of different folders share names,
    // so a Trash fills with them) the name takes a part no earlier one has,
    // so that neither the search nor the delete fails on a full Trash.
    static std::atomic<unsigned long> unique{0};
    for (unsigned long attempt = 0; attempt <= trashCopiesNamed + 100; ++attempt) {
        std::string name = leaf;
        if (attempt == 1) name += " copy";
        if (attempt >= 2 && attempt <= trashCopiesNamed) name += " copy " + std::to_string(attempt);
        if (attempt > trashCopiesNamed) {
            char part[64];
            snprintf(part, sizeof part, " copy %lld-%d-%lu", (long long)now, int(getpid()), ++unique);
            name += part;
        }
        std::string infoFile = info + "/" + name + ".trashinfo";
        int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            if (errno == ENOENT && cached) return again();
            return errorGet(errno, RENAME_FAILED);
        }
        ssize_t n = ::write(fd, record.data(), record.size());
        int err = errno;
        if (::close(fd) != 0 && n >= 0) {
            n = -1;
            err = errno;
        }
        if (n != ssize_t(record.size())) {
            unlink(infoFile.c_str());
            return n < 0 ? errorGet(err, WRITE_FAILED) : WRITE_FAILED;
        }
        std::string target = files + "/" + name;
        if (renameNoReplace(path, target.c_str()) == 0) return OK;
        err = errno;
        unlink(infoFile.c_str());
        if (err == ENOENT && cached) return again();
        if (err != EEXIST) return errorGet(err, RENAME_FAILED);
    }
    return EXISTS;
}

DiskFile::Error DiskFile::trash(const char *path) { return trashEntry(path, false); }

// ---- directories --------------------------------------------------------------

DiskFile::Error DiskFile::dirCreate(const char *path, Access access) {
    if (!path || !*path) return PATH_INVALID;
    // Private whatever the umask: the store holds the user's mail and news.
    if (mkdir(path, access == READ_ONLY ? 0500 : 0700) != 0) return dirTranslate(errorGet(errno, DIR_CREATE_FAILED));
    return OK;
}

DiskFile::Error DiskFile::dirErase(const char *path) {
    if (!path || !*path) return PATH_INVALID;
    struct stat st;
    if (lstat(path, &st) != 0) return dirTranslate(errorGet(errno, ERASE_FAILED));
    if (!S_ISDIR(st.st_mode)) return DIR_NOT_FOUND;
    if (!(st.st_mode & S_IWUSR)) return ACCESS_DENIED;
    if (rmdir(path) != 0) {
        // POSIX lets rmdir report a non-empty directory as EEXIST.
        if (errno == EEXIST) return DIR_NOT_EMPTY;
        return dirTranslate(errorGet(errno, ERASE_FAILED));
    }
    return OK;
}

DiskFile::Error DiskFile::dirRename(const char *from, const char *to) {
    if (!from || !*from || !to || !*to) return PATH_INVALID;
    struct stat st;
    if (lstat(from, &st) != 0) return dirTranslate(errorGet(errno, RENAME_FAILED));
    if (!S_ISDIR(st.st_mode)) return DIR_NOT_FOUND;
    if (!(st.st_mode & S_IWUSR)) return ACCESS_DENIED;
    if (renameNoReplace(from, to) != 0) return dirTranslate(errorGet(errno, RENAME_FAILED));
    return OK;
}

DiskFile::Error DiskFile::dirTrash(const char *path) { return dirTranslate(trashEntry(path, true)); }

namespace {
// Reads a directory's entries but "." and "..", handing each to `each(entry,
// &error)` while it returns true. The error a failed read or `each` left.
template <class EACH>
DiskFile::Error entriesRead(const char *path, EACH each) {
    DIR *d = opendir(path);
    if (!d) return DiskFile::dirTranslate(DiskFile::errorGet(errno, DiskFile::OPEN_FAILED));
    DiskFile::Error e = DiskFile::OK;
    for (;;) {
        errno = 0;
        struct dirent *de = readdir(d);
        if (!de) {
            if (errno) e = DiskFile::errorGet(errno, DiskFile::READ_FAILED);
            break;
        }
        if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, "..")) continue;
        if (!each(de, &e)) break;
    }
    closedir(d);
    return e;
}
} // namespace

DiskFile::Error DiskFile::dirObliterate(const char *path) {
    if (!path || !*path) return PATH_INVALID;
    Error e = entriesRead(path, [path](const struct dirent *de, Error *error) {
        std::string child = Text::pathJoin(path, de->d_name);
        struct stat st;
        if (lstat(child.c_str(), &st) != 0) {
            if (errno != ENOENT) *error = errorGet(errno, ERASE_FAILED);
            return *error == OK;
        }
        *error = S_ISDIR(st.st_mode) ? dirObliterate(child.c_str()) : erase(child.c_str());
        // Gone meanwhile is as good as erased.
        if (*error == NOT_FOUND || *error == DIR_NOT_FOUND) *error = OK;
        return *error == OK;
    });
    return e != OK ? e : dirErase(path);
}

// Tests the directory by use instead of by its mode bits: a small file is created, written, read
// back, compared and erased. The first error is the one reported, but closing and erasing still
// take place after it.
DiskFile::Error DiskFile::dirAccess(const char *path) {
    if (!path || !*path) return PATH_INVALID;
    static const unsigned char pattern[8] = {0x56, 0x4D, 0xA5, 0x5A, 0x00, 0xFF, 0x0D, 0x0A};
    std::string probe = Text::pathJoin(path, "temp_$$@.dat");
    DiskFile f;
    Error e = f.create(probe.c_str(), READ_WRITE);
    if (e != OK) return dirTranslate(e);
    e = f.write(pattern, sizeof pattern, nullptr);
    if (e == OK) e = f.flush();
    // The write left the position at 8, the end of the file; without going back the read would
    // find nothing.
    if (e == OK) e = f.position(FROM_START, 0);
    if (e == OK) {
        unsigned char back[8] = {};
        uint64_t n = 0;
        e = f.read(back, sizeof back, &n);
        if (e == OK && (n != sizeof back || memcmp(back, pattern, sizeof back) != 0)) e = READ_FAILED;
        // END_OF_FILE would mean that the bytes just written are missing, so it is reported as a
        // read failure.
        if (e == END_OF_FILE) e = READ_FAILED;
    }
    Error c = f.close();
    if (e == OK) e = c;
    Error r = erase(probe.c_str());
    if (e == OK) e = r;
    return dirTranslate(e);
}

// The store needs attributes, MIME types and queries. MIME types are attributes
// here and queries run on our own index, so a writable volume where a "user."
// attribute can be written is enough.
DiskFile::Error DiskFile::dirAllowsStore(const char *path, bool *ok, bool *readOnly) {
    // Both answers are set before the first return, so they are valid whatever the result. OK only
    // means that the question could be answered; the answer itself is in *ok.
    if (ok) *ok = false;
    if (readOnly) *readOnly = false;
    if (!path || !*path) return PATH_INVALID;
    struct stat st;
    if (stat(path, &st) != 0) return dirTranslate(errorGet(errno, OPEN_FAILED));
    if (!S_ISDIR(st.st_mode)) return DIR_NOT_FOUND;
    struct statvfs vfs;
    if (statvfs(path, &vfs) != 0) return dirTranslate(errorGet(errno, OPEN_FAILED));
    if (vfs.f_flag & ST_RDONLY) {
        if (readOnly) *readOnly = true;
        return OK;
    }
    static const char probe[] = "user.vellomark.probe";
    // Any failure to set the attribute is taken as "no" and not as an error. Flags 0 create or
    // replace, so a probe left from an interrupted run does no harm.
    if (setxattr(path, probe, "1", 1, 0) != 0) return OK;
    removexattr(path, probe);
    if (ok) *ok = true;
    return OK;
}

DiskFile::Error DiskFile::volume(const char *path, Volume *volume) {
    if (!path || !*path) return PATH_INVALID;
    struct stat st;
    if (stat(path, &st) != 0) return errorGet(errno, OPEN_FAILED);
    // stat and realpath both follow links, so the device and the resolved path describe the same
    // object, as mountPointOf needs.
    char *real = realpath(path, nullptr);
    if (!real) return errorGet(errno, OPEN_FAILED);
    if (volume) {
        volume->device = int64_t(st.st_dev);
        volume->mountPoint = mountPointOf(real, st.st_dev, &volume->fsType);
    }
    free(real);
    return OK;
}

DiskFile::Error DiskFile::dirVolume(const char *path, Volume *vol) {
    if (!path || !*path) return PATH_INVALID;
    struct stat st;
    if (stat(path, &st) != 0) return dirTranslate(errorGet(errno, OPEN_FAILED));
    if (!S_ISDIR(st.st_mode)) return DIR_NOT_FOUND;
    return dirTranslate(volume(path, vol));
}

// ---- walking ------------------------------------------------------------------

namespace {
// d_type spares an lstat per entry. Some file systems leave it as DT_UNKNOWN, and only then is the
// entry examined; if it has vanished by that time, the type is ENTRY_NONE.
DiskFile::EntryType direntType(const struct dirent *de, const std::string &path) {
    switch (de->d_type) {
    case DT_REG: return DiskFile::ENTRY_FILE;
    case DT_DIR: return DiskFile::ENTRY_DIR;
    case DT_LNK: return DiskFile::ENTRY_LINK;
    case DT_UNKNOWN: {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return DiskFile::ENTRY_NONE;
        if (S_ISREG(st.st_mode)) return DiskFile::ENTRY_FILE;
        if (S_ISDIR(st.st_mode)) return DiskFile::ENTRY_DIR;
        if (S_ISLNK(st.st_mode)) return DiskFile::ENTRY_LINK;
        return DiskFile::ENTRY_OTHER;
    }
    default: return DiskFile::ENTRY_OTHER;
    }
}

// OK with *stop set means a callback ended the whole walk.
DiskFile::Error walk(const std::string &path, bool recursive, int32_t depth, DiskFile::IterateFunc function, void *data,
                     bool *stop) {
    return entriesRead(path.c_str(), [&](const struct dirent *de, DiskFile::Error *e) {
        DiskFile::Entry entry;
        entry.path = Text::pathJoin(path, de->d_name);
        entry.node = int64_t(de->d_ino);
        entry.type = direntType(de, entry.path);
        bool keepGoing = true;
        if (!function(data, &keepGoing, depth, entry)) {
            *e = DiskFile::ITERATE_ABORTED;
            return false;
        }
        if (!keepGoing) {
            *stop = true;
            return false;
        }
        if (recursive && entry.type == DiskFile::ENTRY_DIR) {
            *e = walk(entry.path, true, depth + 1, function, data, stop);
            if (*e != DiskFile::OK || *stop) return false;
        }
        return true;
    });
}
} // namespace

DiskFile::Error DiskFile::dirIterate(const char *path, bool recursive, IterateFunc function, void *data) {
    if (!path || !*path || !function) return PATH_INVALID;
    bool stop = false;
    return walk(path, recursive, 0, function, data, &stop);
}

DiskFile::Error DiskFile::dirIterate(const char *path, DirEntryFunc function, void *data) {
    if (!path || !*path || !function) return PATH_INVALID;
    return entriesRead(path, [function, data](const struct dirent *de, Error *e) {
        if (function(data, de)) return true;
        *e = ITERATE_ABORTED;
        return false;
    });
}

// ---- entries --------------------------------------------------------------------

DiskFile::Error DiskFile::pathToRef(const char *path, REF *ref) {
    if (!path || !*path) return PATH_INVALID;
    struct stat st;
    // A link is described as itself, and a dangling one still succeeds. `ref` may be null, which
    // leaves a plain test that the entry exists.
    if (lstat(path, &st) != 0) return errorGet(errno, OPEN_FAILED);
    if (ref) {
        ref->path = path;
        ref->node = int64_t(st.st_ino);
        ref->type = S_ISREG(st.st_mode)   ? ENTRY_FILE
                    : S_ISDIR(st.st_mode) ? ENTRY_DIR
                    : S_ISLNK(st.st_mode) ? ENTRY_LINK
                                          : ENTRY_OTHER;
    }
    return OK;
}

// Asks the file system again and ignores the stored entry.type, which may be out of date.
// ENTRY_NONE stands for an empty path and for any lstat failure, not just a missing file.
DiskFile::EntryType DiskFile::typeGet(const Entry &entry) {
    struct stat st;
    if (entry.path.empty() || lstat(entry.path.c_str(), &st) != 0) return ENTRY_NONE;
    if (S_ISREG(st.st_mode)) return ENTRY_FILE;
    if (S_ISDIR(st.st_mode)) return ENTRY_DIR;
    if (S_ISLNK(st.st_mode)) return ENTRY_LINK;
    return ENTRY_OTHER;
}
