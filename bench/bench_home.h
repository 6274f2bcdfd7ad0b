// A scratch directory beside the benchmark, and a private home in it for a
// benchmark that runs the program's own storage. Included by the benchmarks only.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/text.h"
#include "settings/schema.h"

namespace benchhome {

// A new directory "NAME-bench-XXXXXX" next to the benchmark; empty when it cannot be made.
inline std::string scratch(const char *name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec || base.empty()) base = fs::current_path();
    std::string t = (base / (std::string(name) + "-bench-XXXXXX")).string();
    return mkdtemp(t.data()) ? t : std::string();
}

// HOME and the XDG folders in dir, the program's default settings, the store in dir/root.
inline void homeSet(const std::string &dir) {
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    Settings::programDefaults(dir.c_str());
    Text::copy(storagePath, dir + "/root", sizeof storagePath);
}

} // namespace benchhome
