// Scratch directories for the file tests: one on the build's disk, and a small
// tmpfs when the tests run as root (a second volume, and a disk that fills up).
#pragma once
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

struct Scratch {
    std::string path;
    Scratch() {
        std::string t = std::string(VM_FILES_SCRATCH) + "/scratch-XXXXXX";
        if (mkdtemp(t.data())) path = t;
    }
    ~Scratch() {
        if (path.empty()) return;
        std::error_code ec;
        // Tests clear permission bits; give them back so the tree can go.
        for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

struct Tmpfs {
    std::string path;
    bool mounted = false;
    explicit Tmpfs(const char *options = "size=64k") {
        char t[] = "/tmp/vmtmpfs-XXXXXX";
        if (!mkdtemp(t)) return;
        path = t;
        mounted = mount("tmpfs", t, "tmpfs", 0, options) == 0;
    }
    ~Tmpfs() {
        if (mounted) umount2(path.c_str(), MNT_DETACH);
        if (!path.empty()) rmdir(path.c_str());
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}
