/*
 * Builds the paths of the message store as text, without touching the disk. Each path is its
 * parent's path plus one name: under asks a base function for the directory, and join adds the
 * name and copies the result to the caller's buffer. The server, group and message paths extend
 * the Servers directory in the same way. The path functions return the buffer they were given, so
 * calls can be nested.
 */
#include "storage/barninfo.h"

#include <cstring>
#include <string>

#include "base/str.h"
#include "storage/vmsg.h"

namespace {
// Joins with exactly one '/', after removing the directory's trailing slashes.
std::string joined(const char *dir, const char *name) {
    // Null counts as empty. "/a//" and "/b" give "/a/b", "/" and "b" give "/b", and an empty
    // directory leaves just the name, so a relative name does not turn into one under "/".
    std::string d = dir ? dir : "";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    std::string n = name ? name : "";
    while (!n.empty() && n.front() == '/') n.erase(0, 1);
    if (d.empty()) return n;
    if (d != "/") d += '/';
    return d + n;
}

// The parent is built in a full-size local buffer, so a small caller's buffer cuts only the final
// path. That cut is not reported; use join or pathFits where it matters.
char *under(char *path, unsigned long size, char *(*base)(char *, unsigned long), const char *name) {
    char dir[BARNINFO::pathSize];
    base(dir, sizeof dir);
    BARNINFO::join(path, dir, name, size);
    return path;
}
} // namespace

bool BARNINFO::join(char *path, const char *dir, const char *name, unsigned long size) {
    std::string p = joined(dir, name);
    if (path && size) STR::copy(path, p, size);
    // The terminator needs a byte too: with size 10, 9 characters fit and 10 do not. When false is
    // returned, path holds at most a shortened text and must not be used as a file name.
    return p.size() < size;
}

bool BARNINFO::pathFits(const char *dir, const char *name) { return joined(dir, name).size() < pathSize; }

// With the root "/data" this gives "/data/news", and pathServers, built on it,
// "/data/news/Servers".
char *BARNINFO::pathStorage(char *path, unsigned long size) { return under(path, size, &BARNINFO::pathRoot, "news"); }
char *BARNINFO::pathServers(char *path, unsigned long size) {
    return under(path, size, &BARNINFO::pathStorage, "Servers");
}
char *BARNINFO::pathDrafts(char *path, unsigned long size) {
    return under(path, size, &BARNINFO::pathStorage, "Drafts");
}
char *BARNINFO::pathOutbox(char *path, unsigned long size) {
    return under(path, size, &BARNINFO::pathStorage, "Outbox");
}
char *BARNINFO::pathSent(char *path, unsigned long size) {
    return under(path, size, &BARNINFO::pathStorage, "Sent Messages");
}
// The user's folders lie beside the storage directory, under the root.
char *BARNINFO::pathSaved(char *path, unsigned long size) { return under(path, size, &BARNINFO::pathRoot, "saved"); }
char *BARNINFO::pathTemp(char *path, unsigned long size) { return under(path, size, &BARNINFO::pathStorage, "temp"); }
char *BARNINFO::pathHTML(char *path, unsigned long size) { return under(path, size, &BARNINFO::pathTemp, "temp.utf8"); }
char *BARNINFO::pathKillfile(char *path, unsigned long size) {
    return under(path, size, &BARNINFO::pathStorage, "killfile.txt");
}
char *BARNINFO::pathTransferLog(char *path, unsigned long size) {
    return under(path, size, &BARNINFO::pathStorage, "NNTP.log");
}

char *BARNINFO::pathMessageTemp(char *path, unsigned long size) {
    char name[40];
    // The name is formed as for a stored message, with number 0, but the file lies directly in the
    // storage directory, not in pathTemp.
    VMSG::filename(name, 0, sizeof name);
    return under(path, size, &BARNINFO::pathStorage, name);
}

char *BARNINFO::pathServer(char *path, const char *server, unsigned long size) {
    char dir[pathSize];
    join(path, pathServers(dir, sizeof dir), server, size);
    return path;
}

char *BARNINFO::pathServerINI(char *path, const char *server, unsigned long size) {
    char dir[pathSize];
    join(path, pathServer(dir, server, sizeof dir), "Server", size);
    return path;
}

// For root "/data", server "s1" and group "alt.test" the result is
// "/data/news/Servers/s1/alt.test"; pathMessage adds the message's file name to it.
char *BARNINFO::pathGroup(char *path, const char *server, const char *group, unsigned long size) {
    char dir[pathSize];
    join(path, pathServer(dir, server, sizeof dir), group, size);
    return path;
}

char *BARNINFO::pathMessage(char *path, const char *server, const char *group, unsigned long number,
                            unsigned long size) {
    char dir[pathSize], name[40];
    join(path, pathGroup(dir, server, group, sizeof dir), VMSG::filename(name, number, sizeof name), size);
    return path;
}

char *BARNINFO::pathList(char *path, const char *server, unsigned long size) {
    char dir[pathSize];
    join(path, pathServer(dir, server, sizeof dir), "Newsgroups", size);
    return path;
}

char *BARNINFO::pathListTXT(char *path, const char *server, unsigned long size) {
    pathList(path, server, size);
    // Only the suffix differs from pathListBAK, so slistRename's rename stays within one
    // directory.
    STR::cat(path, ".txt", size);
    return path;
}

char *BARNINFO::pathListBAK(char *path, const char *server, unsigned long size) {
    pathList(path, server, size);
    STR::cat(path, ".bak", size);
    return path;
}

// The setting is a bare number that need not match a character set, so it goes through
// CharsetMakeValid before use.
IMsg::Charset BARNINFO::charsetGet() { return IMsg::CharsetMakeValid(IMsg::Charset(BARNSETTINGS::charsetGet())); }
