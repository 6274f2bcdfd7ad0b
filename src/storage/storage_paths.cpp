/*
 * Builds the full path of everything in the store by joining names onto the root directory from
 * the settings. The builders nest: a message path runs through pathGroup, pathServer, pathServers
 * and pathStorage down to pathRoot. Nothing is cached, so the root is read from the settings at
 * each call. The joins neither cut a path nor check its length.
 */
#include "storage/storage_paths.h"

#include <cstring>
#include <string>

#include "base/text.h"
#include "settings/storage_settings.h"
#include "storage/message_file.h"

std::string StoragePaths::pathRoot() {
    char path[pathSize];
    return StorageSettings::pathRoot(path, sizeof path);
}

// Example: join("/a//", "/b") gives "/a/b". A lone "/" keeps its slash and gets no second one, so
// join("/", "b") gives "/b". An empty directory gives the bare name, and an empty name leaves the
// added slash at the end.
std::string StoragePaths::join(std::string_view dir, std::string_view name) {
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    if (dir.empty()) return std::string(name);
    std::string path(dir);
    if (dir != "/") path += '/';
    return path.append(name);
}

bool StoragePaths::pathFits(const char *dir, const char *name) { return fits(join(dir ? dir : "", name ? name : "")); }

std::string StoragePaths::pathStorage() { return join(pathRoot(), "news"); }
std::string StoragePaths::pathServers() { return join(pathStorage(), "Servers"); }
std::string StoragePaths::pathDrafts() { return join(pathStorage(), "Drafts"); }
std::string StoragePaths::pathOutbox() { return join(pathStorage(), "Outbox"); }
std::string StoragePaths::pathSent() { return join(pathStorage(), "Sent Messages"); }
// The user's folders lie beside the storage directory, under the root.
std::string StoragePaths::pathSaved() { return join(pathRoot(), "saved"); }
std::string StoragePaths::pathTemp() { return join(pathStorage(), "temp"); }
std::string StoragePaths::pathHTML() { return join(pathTemp(), "temp.utf8"); }
std::string StoragePaths::pathKillfile() { return join(pathStorage(), "killfile.txt"); }
std::string StoragePaths::pathTransferLog() { return join(pathStorage(), "NNTP.log"); }
// One fixed file, named for message number 0: StorageTree::messageCreate writes it and messageMove
// takes it to its newsgroup.
std::string StoragePaths::pathMessageTemp() { return join(pathStorage(), MessageFile::filename(0)); }

std::string StoragePaths::pathServer(const char *server) { return join(pathServers(), server ? server : ""); }
std::string StoragePaths::pathServerINI(const char *server) { return join(pathServer(server), "Server"); }
std::string StoragePaths::pathGroup(const char *server, const char *group) {
    return join(pathServer(server), group ? group : "");
}
std::string StoragePaths::pathMessage(const char *server, const char *group, unsigned long number) {
    return join(pathGroup(server, group), MessageFile::filename(number));
}
std::string StoragePaths::pathList(const char *server) { return join(pathServer(server), "Newsgroups"); }
std::string StoragePaths::pathListTXT(const char *server) { return pathList(server) + ".txt"; }
std::string StoragePaths::pathListBAK(const char *server) { return pathList(server) + ".bak"; }
std::string StoragePaths::pathDescriptions(const char *server) { return join(pathServer(server), "Descriptions.txt"); }
std::string StoragePaths::pathCounts(const char *server) { return join(pathServer(server), "Counts.txt"); }

// The setting is a plain number that may match no character set, so the cast value goes through
// makeValid.
Charset::Id StoragePaths::charsetGet() { return Charset::makeValid(Charset::Id(StorageSettings::charsetGet())); }
