#include "storage/storage_paths.h"

#include <cstring>
#include <string>

#include "base/text.h"
#include "settings/storage_settings.h"
#include "storage/message_file.h"

namespace {
// Joins with exactly one '/', after removing the directory's trailing slashes.
std::string joined(const char *dir, const char *name) {
    std::string d = dir ? dir : "";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    std::string n = name ? name : "";
    while (!n.empty() && n.front() == '/') n.erase(0, 1);
    if (d.empty()) return n;
    if (d != "/") d += '/';
    return d + n;
}

char *under(char *path, unsigned long size, char *(*base)(char *, unsigned long), const char *name) {
    char dir[StoragePaths::pathSize];
    base(dir, sizeof dir);
    StoragePaths::join(path, dir, name, size);
    return path;
}

// A name in a server's directory.
char *inServer(char *path, const char *server, const char *name, unsigned long size) {
    char dir[StoragePaths::pathSize];
    StoragePaths::join(path, StoragePaths::pathServer(dir, server, sizeof dir), name, size);
    return path;
}

// The server's list of newsgroups with a suffix.
char *listWith(char *path, const char *server, const char *suffix, unsigned long size) {
    StoragePaths::pathList(path, server, size);
    Text::cat(path, suffix, size);
    return path;
}
} // namespace

bool StoragePaths::join(char *path, const char *dir, const char *name, unsigned long size) {
    std::string p = joined(dir, name);
    if (path && size) Text::copy(path, p, size);
    return p.size() < size;
}

bool StoragePaths::pathFits(const char *dir, const char *name) { return joined(dir, name).size() < pathSize; }

char *StoragePaths::pathStorage(char *path, unsigned long size) { return under(path, size, &pathRoot, "news"); }
char *StoragePaths::pathServers(char *path, unsigned long size) { return under(path, size, &pathStorage, "Servers"); }
char *StoragePaths::pathDrafts(char *path, unsigned long size) { return under(path, size, &pathStorage, "Drafts"); }
char *StoragePaths::pathOutbox(char *path, unsigned long size) { return under(path, size, &pathStorage, "Outbox"); }
char *StoragePaths::pathSent(char *path, unsigned long size) {
    return under(path, size, &pathStorage, "Sent Messages");
}
// The user's folders lie beside the storage directory, under the root.
char *StoragePaths::pathSaved(char *path, unsigned long size) { return under(path, size, &pathRoot, "saved"); }
char *StoragePaths::pathTemp(char *path, unsigned long size) { return under(path, size, &pathStorage, "temp"); }
char *StoragePaths::pathHTML(char *path, unsigned long size) { return under(path, size, &pathTemp, "temp.utf8"); }
char *StoragePaths::pathKillfile(char *path, unsigned long size) {
    return under(path, size, &pathStorage, "killfile.txt");
}
char *StoragePaths::pathTransferLog(char *path, unsigned long size) {
    return under(path, size, &pathStorage, "NNTP.log");
}

char *StoragePaths::pathMessageTemp(char *path, unsigned long size) {
    char name[40];
    MessageFile::filename(name, 0, sizeof name);
    return under(path, size, &pathStorage, name);
}

char *StoragePaths::pathServer(char *path, const char *server, unsigned long size) {
    char dir[pathSize];
    join(path, pathServers(dir, sizeof dir), server, size);
    return path;
}

char *StoragePaths::pathServerINI(char *path, const char *server, unsigned long size) {
    return inServer(path, server, "Server", size);
}

char *StoragePaths::pathGroup(char *path, const char *server, const char *group, unsigned long size) {
    return inServer(path, server, group, size);
}

char *StoragePaths::pathMessage(char *path, const char *server, const char *group, unsigned long number,
                                unsigned long size) {
    char dir[pathSize], name[40];
    join(path, pathGroup(dir, server, group, sizeof dir), MessageFile::filename(name, number, sizeof name), size);
    return path;
}

char *StoragePaths::pathList(char *path, const char *server, unsigned long size) {
    return inServer(path, server, "Newsgroups", size);
}

char *StoragePaths::pathListTXT(char *path, const char *server, unsigned long size) {
    return listWith(path, server, ".txt", size);
}

char *StoragePaths::pathDescriptions(char *path, const char *server, unsigned long size) {
    return inServer(path, server, "Descriptions.txt", size);
}

char *StoragePaths::pathCounts(char *path, const char *server, unsigned long size) {
    char dir[pathSize];
    join(path, pathServer(dir, server, sizeof dir), "Counts.txt", size);
    return path;
}

char *StoragePaths::pathListBAK(char *path, const char *server, unsigned long size) {
    return listWith(path, server, ".bak", size);
}

char *StoragePaths::pathRoot(char *path, unsigned long size) { return StorageSettings::pathRoot(path, size); }

Charset::Id StoragePaths::charsetGet() { return Charset::makeValid(Charset::Id(StorageSettings::charsetGet())); }
