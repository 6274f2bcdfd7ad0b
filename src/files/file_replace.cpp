#include "files/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

std::atomic<FileReplace::Notice> noticeHook{nullptr};
std::atomic<unsigned> tempCounter{0};

void split(const std::string &path, std::string *dir, std::string *leaf) {
    size_t slash = path.rfind('/');
    *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string tempName(const std::string &dir, const std::string &leaf) {
    char tail[48];
    snprintf(tail, sizeof tail, "%s%ld-%u", FileReplace::tempMark, long(getpid()), tempCounter.fetch_add(1));
    return (dir == "/" ? "" : dir) + "/." + leaf + tail;
}

// When the process of that number started (seconds since 1970), or -1.
long long processStart(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream fields(text.substr(paren + 1));
    std::string field;
    // The state is the third field, the start time (ticks after boot) the 22nd.
    for (int i = 3; i < 22 && fields >> field;) ++i;
    unsigned long long ticks = 0;
    if (!(fields >> ticks)) return -1;
    std::ifstream all("/proc/stat");
    long long boot = -1;
    for (std::string key; all >> key;)
        if (key == "btime" && all >> boot) break;
    long hz = sysconf(_SC_CLK_TCK);
    return boot < 0 || hz <= 0 ? -1 : boot + (long long)(ticks / (unsigned long long)hz);
}

// Whether the writer of a hidden file made at `made` may still be at work: its
// process runs and is not a later one that was given the same number.
bool writerAlive(long pid, time_t made) {
    if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) return false;
    long long started = processStart(pid);
    return started < 0 || started <= (long long)made + 1;
}

// Hidden files of this name whose writer was killed before it could rename or
// remove them. A process that still runs may be writing its own.
void staleRemove(const std::string &dir, const std::string &leaf) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    const std::string stem = "." + leaf + FileReplace::tempMark;
    while (struct dirent *e = readdir(d)) {
        if (strncmp(e->d_name, stem.c_str(), stem.size()) != 0) continue;
        char *end = nullptr;
        long pid = strtol(e->d_name + stem.size(), &end, 10);
        if (pid <= 0 || !end || *end != '-') continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // The change time: a new link (the backup's second name) sets it too.
        if (pid == long(getpid()) || writerAlive(pid, st.st_ctime)) continue;
        (void)unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

// The rename is only lasting once the folder holding it is on the disk.
DiskFile::Error dirSync(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return DiskFile::errorGet(errno, DiskFile::WRITE_FAILED);
    int r = fsync(fd), err = errno;
    ::close(fd);
    if (r != 0 && err != EINVAL && err != EROFS) return DiskFile::errorGet(err, DiskFile::WRITE_FAILED);
    return DiskFile::OK;
}

} // namespace

void FileReplace::noticeSet(Notice notice) { noticeHook = notice; }

void FileReplace::notice(const std::string &line) {
    if (Notice n = noticeHook.load()) n(line);
    else std::fprintf(stderr, "%s\n", line.c_str());
}

FileReplace::~FileReplace() { abort(); }

DiskFile::Error FileReplace::begin(const char *path, bool secret, uint64_t bufferSize, TextFile::FileType type) {
    abort();
    if (!path || !*path) return DiskFile::PATH_INVALID;
    path_ = path;
    secret_ = secret;
    std::string dir, leaf;
    split(path_, &dir, &leaf);
    if (leaf.empty()) return DiskFile::PATH_INVALID;
    staleRemove(dir, leaf);
    struct stat st;
    bool old = ::stat(path, &st) == 0;
    if (old && !S_ISREG(st.st_mode)) return DiskFile::TYPE_INVALID;
    if (!old && errno != ENOENT) return DiskFile::errorGet(errno, DiskFile::OPEN_FAILED);
    mode_t mode = old ? st.st_mode & 07777 : secret ? S_IRUSR | S_IWUSR : 0666;
    if (secret && (mode & (S_IRWXG | S_IRWXO))) {
        // A password file the user widened is narrowed where it stands, too.
        mode &= S_IRWXU;
        if (old) (void)chmod(path, mode);
    }
    // A file the user made read-only stays as it is.
    if (old && !(st.st_mode & S_IWUSR)) return DiskFile::ACCESS_DENIED;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = tempName(dir, leaf);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return DiskFile::errorGet(errno, DiskFile::CREATE_FAILED);
    }
    if (fd < 0) return DiskFile::CREATE_FAILED;
    // The umask narrowed a new file's mode; an old file's is copied exactly.
    if (old) (void)fchmod(fd, mode);
    ::close(fd);
    temp_ = temp;
    DiskFile::Error e = file_.open(temp_.c_str(), TextFile::CREATE, bufferSize, type);
    if (e != DiskFile::OK) abort();
    return e;
}

DiskFile::Error FileReplace::commit(const char *backup) {
    if (temp_.empty() || !file_.open()) return DiskFile::NOT_OPEN;
    DiskFile::Error e = file_.sync();
    DiskFile::Error c = file_.close();
    if (e == DiskFile::OK) e = c;
    if (e != DiskFile::OK) {
        abort();
        return e;
    }
    std::string dir, leaf;
    split(path_, &dir, &leaf);
    struct stat st;
    if (backup && *backup && ::stat(path_.c_str(), &st) == 0) {
        // A second name for the old file, then that name over the backup: the
        // backup is the previous good copy or this one, whenever the run stops.
        std::string bakDir, bakLeaf;
        split(backup, &bakDir, &bakLeaf);
        staleRemove(bakDir, bakLeaf);
        std::string bakTemp = tempName(bakDir, bakLeaf);
        bool made = ::link(path_.c_str(), bakTemp.c_str()) == 0;
        if (!made) made = DiskFile::copy(path_.c_str(), bakTemp.c_str()) == DiskFile::OK;
        // The old file is about to leave its name: narrowing it narrows the backup.
        if (made && secret_ && (st.st_mode & (S_IRWXG | S_IRWXO))) (void)chmod(bakTemp.c_str(), st.st_mode & S_IRWXU);
        // A rename onto another name of the same file (a run killed after its
        // backup and before its replacement) does nothing: the second name goes.
        if (made) (void)!::rename(bakTemp.c_str(), backup);
        (void)::unlink(bakTemp.c_str());
    }
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        e = DiskFile::errorGet(errno, DiskFile::RENAME_FAILED);
        abort();
        return e;
    }
    temp_.clear();
    return dirSync(dir);
}

void FileReplace::abort() {
    if (file_.open()) (void)file_.close();
    if (!temp_.empty()) (void)::unlink(temp_.c_str());
    temp_.clear();
}
