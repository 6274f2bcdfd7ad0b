/*
 * Supplies the process with its home, settings and program paths and with its version as numbers
 * or text. The lookups run on first use under objectLock, and a flag for each stops them from
 * running again, even when the lookup failed. prefDir() may call homeDir() with the lock held, so
 * the lock has to be re-entrant. progDir(), progName() and progNameSet() share progFind(), while
 * the version methods use no member state and take no lock.
 */
#include "files/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text.h"

#ifndef VM_VERSION_MAJOR
#error "VM_VERSION_MAJOR, VM_VERSION_MINOR and VM_VERSION_PATCH come from the build"
#endif

Paths &Paths::instance() {
    // Built on the first call; the language makes that safe when several threads arrive together.
    static Paths one;
    return one;
}

const char *Paths::homeDir() {
    LockGuard held(objectLock);
    if (!homeFound_) {
        const char *h = getenv("HOME");
        if (!h || !*h) {
            struct passwd pw, *res = nullptr;
            char buf[4096];
            if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) h = res->pw_dir;
        }
        Text::copy(home_, h && *h ? h : "/", capacity);
        homeFound_ = true;
    }
    return home_;
}

DiskFile::Error Paths::homeDir(const char *path) {
    if (!path || !*path) return DiskFile::PATH_INVALID;
    // The longest path accepted is 4095 characters, which leaves one byte of the 4096 for the
    // terminator.
    if (strlen(path) >= capacity) return DiskFile::PATH_INVALID;
    DiskFile::Error e = DiskFile::dirAccess(path);
    if (e == DiskFile::DIR_NOT_FOUND) {
        e = DiskFile::dirCreate(path, DiskFile::READ_WRITE);
        // A directory just made has to pass the same access test as one that was there before.
        if (e == DiskFile::OK) e = DiskFile::dirAccess(path);
    }
    if (e != DiskFile::OK) return e;
    LockGuard held(objectLock);
    Text::copy(home_, path, capacity);
    homeFound_ = true;
    return DiskFile::OK;
}

const char *Paths::prefDir() {
    LockGuard held(objectLock);
    if (!prefFound_) {
        const char *x = getenv("XDG_CONFIG_HOME");
        // The base-directory specification ignores relative values.
        std::string dir = x && x[0] == '/' ? std::string(x) : Text::pathJoin(homeDir(), ".config");
        Text::copy(pref_, dir, capacity);
        // An existing entry counts as success, so a normal start goes no further than this call.
        if (mkdir(pref_, 0700) != 0 && errno != EEXIST) {
            // Its parent may be missing too (a fresh $HOME); the settings write
            // reports the failure with the path if this does not help.
            std::string parent = dir.substr(0, dir.rfind('/'));
            if (!parent.empty() && mkdir(parent.c_str(), 0755) == 0) mkdir(pref_, 0700);
        }
        prefFound_ = true;
    }
    return pref_;
}

// Caller holds objectLock. When the link cannot be read, both texts stay empty and later calls do
// not try again.
void Paths::progFind() {
    if (progFound_) return;
    char exe[capacity];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        std::string s(exe);
        size_t slash = s.rfind('/');
        Text::copy(progDir_, slash == 0 ? std::string("/") : s.substr(0, slash), capacity);
        Text::copy(progName_, s.substr(slash + 1), capacity);
    }
    progFound_ = true;
}

const char *Paths::progDir() {
    LockGuard held(objectLock);
    progFind();
    return progDir_;
}

const char *Paths::progName() {
    LockGuard held(objectLock);
    progFind();
    return progName_;
}

void Paths::progNameSet(const char *name) {
    LockGuard held(objectLock);
    // The lookup must come first: it sets progFound_, so no later progFind() can overwrite the
    // name given here. progDir() still tells where the real executable is.
    progFind();
    Text::copy(progName_, name ? name : "", capacity);
}

bool Paths::versionInfo(VersionInfo *info, bool) {
    if (!info) return false;
    *info = VersionInfo();
    info->major = VM_VERSION_MAJOR;
    info->middle = VM_VERSION_MINOR;
    info->minor = VM_VERSION_PATCH;
    Text::format(info->shortInfo, sizeof info->shortInfo, "%u.%u.%u", info->major, info->middle, info->minor);
    // Built from shortInfo, so that text must be formatted first.
    Text::format(info->longInfo, sizeof info->longInfo, "Vellomark News %s", info->shortInfo);
    return true;
}

void Paths::versionText(const char *name, char *text, unsigned long size) {
    char v[60] = "0.0.0";
    VersionInfo info{};
    if (versionInfo(&info, false))
        Text::format(v, sizeof v, "%lu.%lu.%lu", (unsigned long)info.major, (unsigned long)info.middle,
                     (unsigned long)info.minor);
    Text::format(text, size, "%s %s", name, v);
}
