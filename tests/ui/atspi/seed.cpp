// Seeds a home for the accessibility test: the program's settings, a store
// with one server and one newsgroup of three messages (the second read), and
// the newsgroup and its first message as the selection to come back at start
// (which shows the first message, and so makes it read).
// Usage: seed HOME; prints nothing, exits 0 when the home is ready.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>

#include "base/alert.h"
#include "base/text.h"
#include "base/thread.h"
#include "files/text_file.h"
#include "settings/ini_file.h"
#include "settings/schema.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace {

std::set<std::string> names(const char *dir) {
    std::set<std::string> out;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

// Stores one article in `node`; returns its file's name, empty on failure.
std::string store(long long node, const char *dir, int i, const char *subject, bool read) {
    std::string n = std::to_string(i);
    std::string s = std::string("From: Ann Example <ann@example.com>\nSubject: ") + subject +
                    "\nNewsgroups: comp.lang.c\nMessage-ID: <a" + n + "@example.com>\nDate: Tue, 05 Mar 2024 08:0" + n +
                    ":00 +0000\n\nThis is the body of article " + n + ".\nSee https://example.org/" + n +
                    " for more.\n";
    std::set<std::string> before = names(dir);
    TextFile t;
    if (!StorageTree::instance().messageCreate(&t)) return {};
    t.write(s.c_str());
    t.close();
    const std::string temp = StoragePaths::pathMessageTemp();
    if (!MessageFile::attrCreate(temp.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 1, read, -1)) return {};
    if (!StorageTree::instance().messageMove(node, false)) return {};
    for (const std::string &name : names(dir))
        if (!before.count(name)) return name;
    return {};
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s HOME\n", argv[0]);
        return 2;
    }
    std::string home = argv[1];
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    Alert::install({[](const std::string &t) { fprintf(stderr, "alert: %s\n", t.c_str()); },
                    [](const std::string &, const std::string &, const std::string &t) {
                        fprintf(stderr, "alert: %s\n", t.c_str());
                        return false;
                    },
                    nullptr});
    Settings::programDefaults(home.c_str());
    Text::copy(storagePath, home + "/News", sizeof storagePath);
    if (!Thread::start() || !StorageTree::instance().start()) return 1;
    StorageTree::Node s;
    StorageTree::serverDefault(&s);
    Text::copy(s.name, "news.example.org", sizeof s.name);
    long long server = StorageTree::instance().serverCreate(&s);
    long long group = server == -1 ? -1 : StorageTree::instance().groupCreate(server, "comp.lang.c", DOWNLOAD_BODIES);
    StorageTree::Node g;
    if (group == -1 || !StorageTree::instance().nodeRead(&g, group)) return 1;
    std::string first = store(group, g.path, 1, "Pointers to arrays", false);
    if (first.empty()) fprintf(stderr, "the first message was not stored\n");
    if (first.empty() || store(group, g.path, 2, "Volatile access", true).empty() ||
        store(group, g.path, 3, "Signed overflow", false).empty())
        return 1;
    StorageTree::instance().stop();
    Thread::stop();
    Text::copy(windowSelectedPath, g.path, sizeof windowSelectedPath);
    Text::copy(windowSelectedMessage, first, sizeof windowSelectedMessage);
    // The file is made with the defaults first; writing then updates it.
    // The program's own settings file, not this helper's.
    std::string stem = home + "/.config/vellomark";
    mkdir((home + "/.config").c_str(), 0700);
    IniFile ini;
    DiskFile::Error e = ini.writeDefault(programSections, stem.c_str());
    if (e == DiskFile::OK) e = ini.write(programSections, stem.c_str());
    if (e != DiskFile::OK) fprintf(stderr, "the settings were not written (%d)\n", int(e));
    return e == DiskFile::OK ? 0 : 1;
}
