/*
 * Holds an exclusive flock on one file in the storage folder; the open descriptor in fd_ is both
 * the lock and the sign that it is held, so take and release turn on it alone.
 */
#include "storage/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/storage_files.h"
#include "storage/storage_paths.h"

StoreLock &StoreLock::instance() {
    static StoreLock one;
    return one;
}

StoreLock::Result StoreLock::take(const std::string &name, std::string *holder) {
    if (fd_ >= 0) return TAKEN;
    if (!StorageFiles::storageCreate()) {
        if (holder) *holder = "the storage folder could not be created";
        return FAILED;
    }
    std::string file = StoragePaths::pathStorage() + "/" + fileName;
    // The lock belongs to the open file description, so a program started by exec that inherited
    // the descriptor would keep it held after release.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (holder) *holder = file + ": " + std::strerror(errno);
        return FAILED;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, since the pread below may overwrite errno.
        int e = errno;
        if (holder) {
            char text[200] = "";
            ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
            std::string who(text, n > 0 ? size_t(n) : 0);
            while (!who.empty() && (who.back() == '\n' || who.back() == ' ')) who.pop_back();
            *holder = e == EWOULDBLOCK ? (who.empty() ? std::string("another process") : who)
                                       : file + ": " + std::strerror(e);
        }
        ::close(fd);
        return e == EWOULDBLOCK ? IN_USE : FAILED;
    }
    std::string who = name + ", process " + std::to_string(::getpid()) + "\n";
    // Only the holder gets here, so no other holder's name is overwritten. Errors are ignored
    // because the flock decides, not the text.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, who.data(), who.size(), 0);
    fd_ = fd;
    return TAKEN;
}

void StoreLock::release() {
    if (fd_ < 0) return;
    // Emptied first: a name left behind would be read as the next holder.
    (void)!::ftruncate(fd_, 0);
    ::close(fd_);
    fd_ = -1;
}
