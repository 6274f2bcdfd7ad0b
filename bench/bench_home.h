// A private home in a scratch directory for a benchmark that runs the
// program's own storage. Included by the benchmarks only.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "base/alert.h"
#include "base/text.h"
#include "bench_scratch.h"
#include "settings/schema.h"
#include "storage/storage_tree.h"

namespace benchhome {

// HOME and the XDG folders in dir, the program's default settings, the store in dir/root.
inline void homeSet(const std::string &dir) {
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    Settings::programDefaults(dir.c_str());
    Text::copy(storagePath, dir + "/root", sizeof storagePath);
}

// Alerts and questions on stderr; a question is answered no.
inline void alertsToStderr() {
    Alert::install({[](const std::string &t) { fprintf(stderr, "alert: %s\n", t.c_str()); },
                    [](const std::string &, const std::string &, const std::string &t) {
                        fprintf(stderr, "alert: %s\n", t.c_str());
                        return false;
                    },
                    nullptr});
}

// The storage tree started with one server "news.example.org"; its node, -1 when either failed.
inline long long storeWithServer() {
    if (!StorageTree::instance().start()) return -1;
    StorageTree::Node s;
    StorageTree::serverDefault(&s);
    Text::copy(s.name, "news.example.org", sizeof s.name);
    return StorageTree::instance().serverCreate(&s);
}

} // namespace benchhome
