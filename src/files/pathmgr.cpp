/*
 * Finds the user's home and settings directories and the running program's directory and name, and
 * reports the compiled-in version. A path is looked up on first request, kept in the object and
 * returned from there afterwards, with critSect guarding the lookup. prefDir() builds on homeDir()
 * when the environment gives no absolute path, so another home must be set before the first
 * prefDir() call to count there. As prefDir() calls homeDir() with critSect held, the lock must
 * let its own thread enter again.
 */
#include "files/pathmgr.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/str.h"

#ifndef VM_VERSION_MAJOR
#error "VM_VERSION_MAJOR, VM_VERSION_MINOR and VM_VERSION_PATCH come from the build"
#endif

PATHMGR pathMgr;

const char *PATHMGR::homeDir() {
    CRITLOCK held(critSect);
    if (!homeFound_) {
        const char *h = getenv("HOME");
        if (!h || !*h) {
            struct passwd pw, *res = nullptr;
            char buf[4096];
            if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) h = res->pw_dir;
        }
        STR::copy(home_, h && *h ? h : "/", capacity);
        homeFound_ = true;
    }
    return home_;
}

// The disk is checked before the lock is taken, and home_ changes only after the directory has
// passed, so a failed call keeps the former home.
DISKFILE::ERROR PATHMGR::homeDir(const char *path) {
    if (!path || !*path) return DISKFILE::PATH_INVALID;
    if (strlen(path) >= capacity) return DISKFILE::PATH_INVALID;
    DISKFILE::ERROR e = DISKFILE::dirAccess(path);
    if (e == DISKFILE::DIR_NOT_FOUND) {
        e = DISKFILE::dirCreate(path, DISKFILE::READ_WRITE);
        if (e == DISKFILE::OK) e = DISKFILE::dirAccess(path);
    }
    if (e != DISKFILE::OK) return e;
    CRITLOCK held(critSect);
    STR::copy(home_, path, capacity);
    homeFound_ = true;
    return DISKFILE::OK;
}

const char *PATHMGR::prefDir() {
    CRITLOCK held(critSect);
    if (!prefFound_) {
        const char *x = getenv("XDG_CONFIG_HOME");
        // The base-directory specification ignores relative values.
        std::string dir = x && x[0] == '/' ? std::string(x) : STR::pathJoin(homeDir(), ".config");
        STR::copy(pref_, dir, capacity);
        if (mkdir(pref_, 0700) != 0 && errno != EEXIST) {
            // Its parent may be missing too (a fresh $HOME); the settings write
            // reports the failure with the path if this does not help.
            std::string parent = dir.substr(0, dir.rfind('/'));
            // One missing level is made here: for /home/u/.config/x this makes /home/u/.config and
            // then tries x again.
            if (!parent.empty() && mkdir(parent.c_str(), 0755) == 0) mkdir(pref_, 0700);
        }
        prefFound_ = true;
    }
    return pref_;
}

void PATHMGR::progFind() {
    if (progFound_) return;
    char exe[capacity];
    // readlink() writes no terminator, so one byte is kept back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        std::string s(exe);
        size_t slash = s.rfind('/');
        // /usr/bin/app gives /usr/bin and app; for /app the part before the slash is empty, so the
        // root is stored instead.
        STR::copy(progDir_, slash == 0 ? std::string("/") : s.substr(0, slash), capacity);
        STR::copy(progName_, s.substr(slash + 1), capacity);
    }
    progFound_ = true;
}

const char *PATHMGR::progDir() {
    CRITLOCK held(critSect);
    progFind();
    return progDir_;
}

const char *PATHMGR::progName() {
    CRITLOCK held(critSect);
    progFind();
    return progName_;
}

bool PATHMGR::versionInfo(VERSIONINFO *info, bool) {
    if (!info) return false;
    *info = VERSIONINFO();
    info->major = VM_VERSION_MAJOR;
    info->middle = VM_VERSION_MINOR;
    info->minor = VM_VERSION_PATCH;
    STR::format(info->shortInfo, sizeof info->shortInfo, "%u.%u.%u", info->major, info->middle, info->minor);
    STR::format(info->longInfo, sizeof info->longInfo, "Vellomark News %s", info->shortInfo);
    return true;
}
