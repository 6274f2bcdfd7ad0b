// A scratch directory beside the benchmark, on the build's disk: /tmp may be a
// tmpfs without user attributes. Included by the benchmarks only.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace benchhome {

// A new directory "NAME-bench-XXXXXX" next to the benchmark; empty, and said
// on stderr, when it cannot be made.
inline std::string scratch(const char *name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec || base.empty()) base = fs::current_path();
    std::string t = (base / (std::string(name) + "-bench-XXXXXX")).string();
    if (mkdtemp(t.data())) return t;
    fprintf(stderr, "no scratch directory\n");
    return std::string();
}

} // namespace benchhome
