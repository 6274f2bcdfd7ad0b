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
} // namespace

bool StoragePaths::join(char *path, const char *dir, const char *name, unsigned long size) {
    std::string p = joined(dir, name);
    if (path && size) Text::copy(path, p, size);
    return p.size() < size;
}

bool StoragePaths::pathFits(const char *dir, const char *name) { return joined(dir, name).size() < pathSize; }

char *StoragePaths::pathStorage(char *path, unsigned long size) {
    return under(path, size, &StoragePaths::pathRoot, "news");
}
char *StoragePaths::pathServers(char *path, unsigned long size) {
    return under(path, size, &StoragePaths::pathStorage, "Servers");
}
char *StoragePaths::pathDrafts(char *path, unsigned long size) {
    return under(path, size, &StoragePaths::pathStorage, "Drafts");
}
char *StoragePaths::pathOutbox(char *path, unsigned long size) {
    return under(path, size, &StoragePaths::pathStorage, "Outbox");
}
char *StoragePaths::pathSent(char *path, unsigned long size) {
    return under(path, size, &StoragePaths::pathStorage, "Sent Messages");
}
// The user's folders lie beside the storage directory, under the root.
char *StoragePaths::pathSaved(char *path, unsigned long size) {
    return under(path, size, &StoragePaths::pathRoot, "saved");
}
char *StoragePaths::pathTemp(char *path, unsigned long size) {
    return under(path, size, &StoragePaths::pathStorage, "temp");
}
char *StoragePaths::pathHTML(char *path, unsigned long size) {
    return under(path, size, &StoragePaths::pathTemp, "temp.utf8");
}
char *StoragePaths::pathKillfile(char *path, unsigned long size) {
    return under(path, size, &StoragePaths::pathStorage, "killfile.txt");
}
char *StoragePaths::pathTransferLog(char *path, unsigned long size) {
    return under(path, size, &StoragePaths::pathStorage, "NNTP.log");
}

char *StoragePaths::pathMessageTemp(char *path, unsigned long size) {
    char name[40];
    MessageFile::filename(name, 0, sizeof name);
    return under(path, size, &StoragePaths::pathStorage, name);
}

char *StoragePaths::pathServer(char *path, const char *server, unsigned long size) {
    char dir[pathSize];
    join(path, pathServers(dir, sizeof dir), server, size);
    return path;
}

char *StoragePaths::pathServerINI(char *path, const char *server, unsigned long size) {
    char dir[pathSize];
    join(path, pathServer(dir, server, sizeof dir), "Server", size);
    return path;
}

char *StoragePaths::pathGroup(char *path, const char *server, const char *group, unsigned long size) {
    char dir[pathSize];
    join(path, pathServer(dir, server, sizeof dir), group, size);
    return path;
}

char *StoragePaths::pathMessage(char *path, const char *server, const char *group, unsigned long number,
                                unsigned long size) {
    char dir[pathSize], name[40];
    join(path, pathGroup(dir, server, group, sizeof dir), MessageFile::filename(name, number, sizeof name), size);
    return path;
}

char *StoragePaths::pathList(char *path, const char *server, unsigned long size) {
    char dir[pathSize];
    join(path, pathServer(dir, server, sizeof dir), "Newsgroups", size);
    return path;
}

char *StoragePaths::pathListTXT(char *path, const char *server, unsigned long size) {
    pathList(path, server, size);
    Text::cat(path, ".txt", size);
    return path;
}

char *StoragePaths::pathDescriptions(char *path, const char *server, unsigned long size) {
    char dir[pathSize];
    join(path, pathServer(dir, server, sizeof dir), "Descriptions.txt", size);
    return path;
}

char *StoragePaths::pathListBAK(char *path, const char *server, unsigned long size) {
    pathList(path, server, size);
    Text::cat(path, ".bak", size);
    return path;
}

char *StoragePaths::pathRoot(char *path, unsigned long size) { return StorageSettings::pathRoot(path, size); }

Charset::Id StoragePaths::charsetGet() { return Charset::makeValid(Charset::Id(StorageSettings::charsetGet())); }
