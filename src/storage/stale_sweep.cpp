/*
 * Erases the old message files of one directory and keeps the unread count and the indexes in
 * step. The walk collects stale files by age alone; for each full batch flush() reads their data,
 * unlinks them and tells the caller how many unread ones went. Removed paths gather across batches
 * and go to the indexes in larger steps, with the rest after the walk, also when the caller ended
 * it early. Two helpers serve the thread that sweeps: one lowers its priority, the other writes
 * its log line.
 */
#include "storage/stale_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "files/disk_file.h"
#include "settings/storage_settings.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"

namespace {

struct Stale {
    std::string path;
    int64_t node;
    uint64_t size;
};

// The file's birth time where the file system keeps one, else its last change,
// as DiskFile::creationTimeGet gives it, but by name.
bool createdAt(int dirFd, const char *name, int64_t *time, Stale *file) {
    constexpr unsigned mask = STATX_TYPE | STATX_BTIME | STATX_MTIME | STATX_INO | STATX_SIZE;
    struct statx sx;
    // Links are not followed: a symbolic link shows up as itself, fails the regular-file test
    // below and is left alone.
    if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW, mask, &sx) != 0) return false;
    if (!S_ISREG(sx.stx_mode)) return false;
    const struct statx_timestamp &t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    *time = int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    file->node = int64_t(sx.stx_ino);
    file->size = sx.stx_size;
    return true;
}

// A message file's record by path, without opening it: opening every file
// one call in place of an open, reads and a close per file. Other files go
// the long way.
bool staleData(const Stale &f, const char *name, MessageFile::Data *data) {
    std::string record;
    if (MessageFile::nameIsMessage(name) && DiskFile::attrRecordGet(f.path.c_str(), &record) == DiskFile::OK &&
        MessageFile::dataFromRecord(record, name, f.size, f.node, data))
        return true;
    return MessageFile::fileData(data, f.path.c_str());
}

} // namespace

StaleSweep::Result StaleSweep::group(const char *dir, int64_t now, int64_t maxAge, const Hooks &hooks) {
    Result r;
    DIR *d = dir ? opendir(dir) : nullptr;
    if (!d) return r;
    std::vector<Stale> stale;
    std::vector<MessageFile::Removed> gone;
    auto flush = [&]() -> bool {
        unsigned long unread = 0;
        for (const Stale &f : stale) {
            const std::string &path = f.path;
            const char *slash = strrchr(path.c_str(), '/');
            MessageFile::Data data;
            // A file whose data cannot be read stays, because its effect on the unread count is
            // unknown.
            if (!staleData(f, slash ? slash + 1 : path.c_str(), &data)) continue;
            // Worked out before the unlink and before fileFree(), while the read flag, author and
            // address are still there.
            const bool counted = !data.read && !(hooks.killed && hooks.killed(data.author, data.email));
            const long long node = data.node;
            MessageFile::fileFree(&data);
            // A failed unlink leaves the file out of both the counts and the index removal.
            if (::unlink(path.c_str()) != 0) continue;
            gone.push_back({path, node});
            ++r.removed;
            if (counted) ++unread;
        }
        stale.clear();
        if (gone.size() >= indexBatch) {
            MessageFile::indexRemovedMany(gone);
            gone.clear();
        }
        r.unreadRemoved += unread;
        return !hooks.batchDone || hooks.batchDone(unread);
    };
    const int fd = dirfd(d);
    while (dirent *e = readdir(d)) {
        // Some file systems do not report the type here; createdAt() settles those with its own
        // test.
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        int64_t created;
        Stale f;
        // A file exactly maxAge old is already stale.
        if (!createdAt(fd, e->d_name, &created, &f) || now - created < maxAge) continue;
        f.path = Text::pathJoin(dir, e->d_name);
        stale.push_back(std::move(f));
        if (stale.size() >= batchSize && !flush()) {
            r.cut = true;
            break;
        }
    }
    // Handles the last, partly filled batch: 1,200 stale files are flushed at 500, at 1,000 and
    // here with 200.
    if (!r.cut && !stale.empty() && !flush()) r.cut = true;
    MessageFile::indexRemovedMany(gone);
    closedir(d);
    return r;
}

void StaleSweep::threadIdle() {
    // On Linux setpriority() accepts a thread id and then changes that thread alone, so the
    // process id would not do here.
    const pid_t tid = pid_t(syscall(SYS_gettid));
    // Lowering one's own priority needs no privilege; a refusal leaves the
    // sweep at normal priority, which only makes it more noticeable.
    (void)setpriority(PRIO_PROCESS, id_t(tid), 19);
    // The class sits above the low 13 bits, so idle is 3 << 13 = 24576. The C library has no
    // wrapper for this call, hence the plain numbers.
    constexpr int whoProcess = 1, classIdle = 3, classShift = 13; // linux/ioprio.h
    (void)syscall(SYS_ioprio_set, whoProcess, int(tid), classIdle << classShift);
}

void StaleSweep::logLine(const std::string &text) {
    if (StorageSettings::nntpLogSetting() == 0) return;
    const std::string path = StoragePaths::pathTransferLog();
    DateTime t;
    if (!Clock::convert(t, Clock::timeGet(), false)) Clock::clear(t);
    char stamp[24];
    Text::format(stamp, sizeof stamp, "%04u/%02u/%02u %02u:%02u:%02u", unsigned(t.year), unsigned(t.month),
                 unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
    const std::string line = std::string(stamp) + "  " + text + "\n";
    // O_APPEND makes the system place each write at the end of the file, even with several
    // writers.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}
