// Where the program, the user's home and the user's settings live (XDG base
// directories), and the program's version. Uses base/ only.
#pragma once
#include <cstdint>

#include "base/lock.h"
#include "files/disk_file.h"

class Paths {
public:
    // The one instance of the process.
    static Paths &instance();
    struct VersionInfo {
        uint32_t major = 0;
        uint32_t middle = 0;
        uint32_t minor = 0;
        char shortInfo[64] = {};
        char longInfo[256] = {};
    };

    // Each path is found once, on first use, and kept. The texts stay valid for
    // the life of the process; homeDir(path) rewrites the home text in place.
    const char *homeDir();                     // $HOME, else the password database
    DiskFile::Error homeDir(const char *path); // another home, checked (and made) first
    const char *prefDir();                     // $XDG_CONFIG_HOME, else ~/.config; made when missing
    const char *progDir();                     // directory of /proc/self/exe
    const char *progName();                    // its file name
    // Another program's name in its place, so that a companion executable
    // works on that program's settings file.
    void progNameSet(const char *name);
    // The version compiled in from the build's project version. The program file
    // has one version record here, so `system` gives the same one.
    bool versionInfo(VersionInfo *info, bool system = false);
    // "<name> <major>.<middle>.<minor>", the User-Agent's program part ("0.0.0"
    // when the version is unknown).
    void versionText(const char *name, char *text, unsigned long size);

    Lock objectLock;

private:
    void progFind();
    static constexpr size_t capacity = 4096;
    char home_[capacity] = {};
    char pref_[capacity] = {};
    char progDir_[capacity] = {};
    char progName_[capacity] = {};
    bool homeFound_ = false, prefFound_ = false, progFound_ = false;
};
