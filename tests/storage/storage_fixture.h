// Shared helpers of the storage tests: a scratch store whose root is the
// "Path" setting, the Trash beside it (same volume), an alert recorder, and
// writers for article files.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/alert.h"
#include "base/text.h"
#include "base/thread.h"
#include "settings/schema.h"
#include "storage/message_file.h"
#include "storage/storage_files.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace storagetest {

// The list is a function-local static in an inline function, so it is built on first use and
// shared by every source file that includes this header. SetUp() empties it for each test.
inline std::vector<std::string> &alerts() {
    static std::vector<std::string> list;
    return list;
}
inline void recordAlert(const std::string &text) { alerts().push_back(text); }
inline bool alerted(const std::string &part) {
    for (const std::string &a : alerts())
        if (a.find(part) != std::string::npos) return true;
    return false;
}

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void spit(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}
// lstat does not follow links, so a dangling symlink counts as existing; isDir() uses stat and
// judges the target instead.
inline bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
inline bool isDir(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// A path that can't be read gives 0, which looks the same as a mode of 0.
inline unsigned modeOf(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
inline long long inodeOf(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_ino : -1;
}
// A missing directory gives an empty list instead of an exception, so an empty result alone does
// not prove that the directory is there. Sorting makes results comparable, since directory order
// is unspecified.
inline std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> r;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(dir, ec)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

// A news article: the given header lines, an empty line, then `body` lines.
inline std::string article(const std::vector<std::string> &headers, int body) {
    std::string t;
    for (const std::string &h : headers) t += h + "\n";
    t += "\n";
    for (int i = 0; i < body; ++i) t += "body line " + std::to_string(i + 1) + "\n";
    return t;
}

// A fresh store per test: the root is "<scratch>/root", not yet made.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vm-storage-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // This puts the Trash inside the scratch directory, where trashFiles() looks for it and
        // TearDown() removes it.
        setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
        Settings::programDefaults(dir.c_str());
        Text::copy(storagePath, dir + "/root", sizeof storagePath);
        alerts().clear();
        // The presenter in place before is kept, because TearDown() has to put it back.
        old = Alert::install({recordAlert, nullptr, nullptr});
        Thread::start();
        Thread::state(true);
    }
    // The shared tree stops before the thread support does, and the scratch directory goes last.
    // Clearing the hooks keeps a function installed by one test from being called in the next.
    void TearDown() override {
        StorageTree::instance().stop();
        Thread::state(false);
        Thread::stop();
        StorageFiles::probeSet(nullptr);
        MessageFile::indexHookSet(nullptr);
        StorageTree::maintenanceSet(nullptr);
        Alert::install(old);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string root() const { return dir + "/root"; }
    std::string news() const { return root() + "/news"; }
    std::string trashFiles() const { return dir + "/xdg/Trash/files"; }

    std::string dir;
    Alert::Presenter old{};
};

// Waits for a discovery started on `v` to end.
inline bool waitFinal(StorageTree &v, int ms = 5000) {
    // With the default of 5000 ms this makes 1000 polls 5 ms apart. The check after the loop
    // catches an end that came during the last sleep.
    for (int i = 0; i < ms / 5; ++i) {
        if (v.discovered()) return true;
        usleep(5000);
    }
    return v.discovered();
}

} // namespace storagetest
