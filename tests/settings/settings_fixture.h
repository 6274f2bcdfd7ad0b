// Shared helpers of the settings tests: a scratch directory, whole-file reads
// and writes, and an alert recorder.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/alert.h"

namespace settingstest {

// A function-local static is built on first use and, as the function is inline, shared by all
// source files of the test program. It outlives each test, so SetUp empties it.
inline std::vector<std::string> &alerts() {
    static std::vector<std::string> list;
    return list;
}

inline void recordAlert(const std::string &text) { alerts().push_back(text); }

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The mask keeps the set-id and sticky bits beside the nine permission bits. 0 is also the answer
// when stat fails.
inline unsigned modeOf(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A final line end adds no empty entry, but empty lines inside count: "a\n\nb\n" gives "a", "",
// "b".
inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> r;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            r.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) r.push_back(cur);
    return r;
}

// A scratch directory per test and a recorder in place of alert boxes.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/vm-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        alerts().clear();
        old = Alert::install({recordAlert, nullptr, nullptr});
    }
    void TearDown() override {
        Alert::install(old);
        // With an error_code, remove_all reports failure there instead of throwing out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string path(const std::string &leaf) const { return dir + "/" + leaf; }

    std::string dir;
    Alert::Presenter old{};
};

} // namespace settingstest
