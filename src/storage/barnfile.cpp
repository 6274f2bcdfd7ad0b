/*
 * Makes, renames, moves and trashes the directories of the message store, and reads and writes its
 * newsgroup lists and bookmarks. Paths come from BARNINFO, and the disk work goes through DISKFILE
 * and TEXTFILE. The directory operations tell the user about a failure themselves and return
 * false, while fileMove hands its error back and bookmarkCreate just returns false. The list
 * functions share an ArrayList of names that the list owns; slistWrite has slistRename set the old
 * file aside before it writes a new one.
 */
#include "storage/barnfile.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/alert.h"
#include "base/str.h"
#include "files/textfile.h"
#include "platform/looper.h"
#include "storage/barninfo.h"
#include "storage/vore.h"

namespace {
std::atomic<BARNFILE::PROBE> probeHook{nullptr};

// stat follows links, so a symbolic link to a directory counts as a directory.
bool isDir(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Examples: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".". The results "/" and "." are
// their own parents, which is what ends the climb in existingAncestor.
std::string parentOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The nearest directory of the path that exists: the root itself, or the
// ancestor it will be made in.
std::string existingAncestor(std::string path) {
    // With only "/data" present, "/data/x/y" climbs to "/data/x" and then stops at "/data". An
    // empty path comes back empty, and volumeCheck reports it as invalid.
    while (!path.empty() && !isDir(path)) {
        std::string up = parentOf(path);
        if (up == path) break;
        path = up;
    }
    return path;
}

const char *const badVolume =
    "Your storage path points to a location that is unacceptable.  Message files must be stored on a "
    "writable BFS volume.\n\nPath: %s";
} // namespace

void BARNFILE::alert(const char *words, const char *path, DISKFILE::ERROR error) {
    Alert::Display("%s.\n\nPath: %s\nProblem: %s\n", words ? words : "", path ? path : "",
                   DISKFILE::errorStr(error));
}

void BARNFILE::probeSet(PROBE probe) { probeHook = probe; }

// The check comes before anything is made, so that a refused location is left
// exactly as it was.
bool BARNFILE::storageCreate() {
    if (!volumeCheck()) return false;
    // One buffer serves all the paths: each path function overwrites it and returns it, and
    // dirCreate is done with it before the next is built.
    char path[BARNINFO::pathSize];
    if (!dirCreate(BARNINFO::pathStorage(path, sizeof path))) return false;
    char *(*const dirs[])(char *, unsigned long) = {&BARNINFO::pathDrafts, &BARNINFO::pathOutbox,
                                                    &BARNINFO::pathSaved,  &BARNINFO::pathSent,
                                                    &BARNINFO::pathServers, &BARNINFO::pathTemp};
    // Directories that already exist are accepted, so this can be run again on a complete store.
    // The first failure ends the loop and leaves in place what was made before it.
    for (auto dir : dirs)
        if (!dirCreate(dir(path, sizeof path))) return false;
    return true;
}

bool BARNFILE::volumeCheck() {
    char root[BARNINFO::pathSize];
    BARNINFO::pathRoot(root, sizeof root);
    // The root may not exist yet, so the volume is judged by the nearest directory that does. The
    // alerts still show the configured root, the path the user knows.
    std::string dir = existingAncestor(root);
    bool ok = false;
    DISKFILE::ERROR e = dir.empty() ? DISKFILE::PATH_INVALID : DISKFILE::dirIsBFS(dir.c_str(), &ok);
    if (e != DISKFILE::OK) {
        Alert::Display("Invalid storage path: %s\n\nPath: %s", DISKFILE::errorStr(e), root);
        return false;
    }
    // The hook is read once, so the test for null and the call use the same pointer even if
    // probeSet runs in between. A probe can turn an accepted volume down, but it is not asked
    // about one that dirIsBFS refused.
    PROBE probe = probeHook.load();
    if (ok && probe) ok = probe(dir.c_str());
    if (!ok) {
        Alert::Display(badVolume, root);
        return false;
    }
    return true;
}

bool BARNFILE::dirCreate(const char *path) {
    if (!path || !*path) {
        alert("Couldn't create storage directory", path, DISKFILE::PATH_INVALID);
        return false;
    }
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Parents first, each made when missing.
    for (size_t at = 1; at <= p.size(); ++at) {
        // Only a slash or the end of the path completes a part. For "/a/b" the parts are "/a" at 2
        // and "/a/b" at 4; starting at 1 keeps the leading slash from yielding an empty part.
        if (at < p.size() && p[at] != '/') continue;
        std::string part = p.substr(0, at);
        if (isDir(part)) continue;
        DISKFILE::ERROR e = DISKFILE::dirCreate(part.c_str(), DISKFILE::READ_WRITE);
        // The directory may have been made by someone else since the isDir test, which is as good
        // as making it here. A plain file of that name is not a directory and falls through to the
        // error.
        if (e == DISKFILE::DIR_EXISTS && isDir(part)) continue;
        if (e != DISKFILE::OK) {
            alert("Couldn't create storage directory", path, e);
            return false;
        }
    }
    // A directory that was already there has not been tested by creating it, so access is checked
    // separately at the end.
    DISKFILE::ERROR e = DISKFILE::dirAccess(p.c_str());
    if (e != DISKFILE::OK) {
        alert("Can't access storage directory", path, e);
        return false;
    }
    return true;
}

bool BARNFILE::dirTrash(const char *path) {
    struct stat st;
    // Nothing at the path counts as success, which lets dirReboot create a directory that was not
    // there. lstat looks at a link itself, so a dangling link still goes to the trash.
    if (!path || lstat(path, &st) != 0) return true;
    DISKFILE::ERROR e = DISKFILE::dirTrash(path);
    if (e != DISKFILE::OK) {
        alert("Couldn't send storage directory to the trash", path, e);
        return false;
    }
    return true;
}

bool BARNFILE::dirReboot(const char *path) { return dirTrash(path) && dirCreate(path); }

bool BARNFILE::dirRename(const char *path, const char *name) {
    char to[BARNINFO::pathSize];
    STR::copy(to, path, sizeof to);
    // Just the last component changes, so the directory stays under the same parent.
    updateLeaf(to, name, sizeof to);
    DISKFILE::ERROR e = DISKFILE::dirRename(path, to);
    if (e != DISKFILE::OK) {
        alert("Couldn't rename storage directory", path, e);
        return false;
    }
    return true;
}

// Replaces what follows the last slash, in place: "/a/old" with "new" is cut to "/a/" and becomes
// "/a/new". After a trailing slash the leaf is empty, so "/a/old/" would become "/a/old/new". size
// is that of the whole buffer, not the room left.
char *BARNFILE::updateLeaf(char *path, const char *name, unsigned long size) {
    if (!path) return path;
    const char *slash = strrchr(path, '/');
    size_t leaf = strlen(slash ? slash + 1 : path);
    path[strlen(path) - leaf] = 0;
    STR::cat(path, name, size);
    return path;
}

DISKFILE::ERROR BARNFILE::fileMove(const char *from, const char *to) {
    if (!from || !*from || !to || !*to) return DISKFILE::PATH_INVALID;
    // The device of the target's directory stands for that of the target, which must not exist
    // yet. Equal device numbers mean one volume, where a plain rename will do.
    struct stat src, dir, target;
    if (lstat(from, &src) != 0) return DISKFILE::errorGet(errno, DISKFILE::RENAME_FAILED);
    if (::stat(parentOf(to).c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return DISKFILE::DIR_NOT_FOUND;
    // lstat makes even a dangling link at the target count as taken.
    if (lstat(to, &target) == 0) return DISKFILE::EXISTS;
    // DISKFILE::rename never replaces; DISKFILE::move crosses volumes by a copy
    // beside the target that is renamed into place and removed on failure.
    if (src.st_dev == dir.st_dev) return DISKFILE::rename(from, to);
    return DISKFILE::move(from, to);
}

// ---- newsgroup list files ------------------------------------------------------

int BARNFILE::slistCompare(const void *a, const void *b) {
    return STR::cmpList(*(const char *const *)a, *(const char *const *)b);
}

// The list gets its own strdup copy of the name, which slistClear or slistSort later frees with
// free. Do not put pointers from other allocators, or string literals, into such a list.
bool BARNFILE::slistAdd(ArrayList *list, const char *name) {
    if (!list || !name || !*name) return false;
    char *copy = strdup(name);
    if (!copy) {
        Alert::Memory((unsigned long)strlen(name) + 1);
        return false;
    }
    if (list->AddTail(copy) < 0) {
        free(copy);
        Alert::Memory((unsigned long)sizeof(void *));
        return false;
    }
    return true;
}

void BARNFILE::slistClear(ArrayList *list) {
    if (!list) return;
    for (unsigned long i = 0; i < list->Count(); ++i) free(list->ItemAt(i));
    list->Clear();
}

void BARNFILE::slistSort(ArrayList *list) {
    if (!list) return;
    // Sorting brings equal names together, and using the same comparison for both steps keeps
    // their idea of equal the same. The strings of dropped duplicates are freed, so pointers taken
    // from the list earlier may no longer be valid.
    list->Sort(&slistCompare);
    list->DeleteDupe(&slistCompare, &free);
}

bool BARNFILE::slistRead(long long server, ArrayList *list) {
    if (!list) return false;
    // Old names go first, so a list that cannot be read comes back empty instead of holding
    // another server's names.
    slistClear(list);
    VORE::NODE node;
    // A server that is not in the tree gives an empty list and true; slistWrite treats the same
    // case as a failure.
    if (!vore.nodeRead(&node, server)) return true;
    char path[BARNINFO::pathSize];
    BARNINFO::pathListTXT(path, node.name, sizeof path);
    TEXTFILE file;
    DISKFILE::ERROR e = file.open(path, TEXTFILE::READ, 2048, TEXTFILE::LINE_LF);
    if (e != DISKFILE::OK) {
        Alert::Display("Couldn't read newsgroups file.\nFilename: %s\nProblem: %s", path, DISKFILE::errorStr(e));
        return false;
    }
    char line[TEXTFILE::fileLineMax + 1];
    bool inLong = false; // within the pieces of an overlong line: none is a name
    for (;;) {
        e = file.read(line, sizeof line);
        if (e == DISKFILE::END_OF_FILE) break;
        if (e == DISKFILE::LINE_TOO_LONG) {
            inLong = true;
            continue;
        }
        if (e != DISKFILE::OK) {
            file.close();
            slistClear(list);
            Alert::Display("Couldn't read newsgroups file.\nFilename: %s\nProblem: %s", path, DISKFILE::errorStr(e));
            return false;
        }
        // This read succeeded but is the tail of an overlong line. If such a line arrives as two
        // LINE_TOO_LONG pieces and a last good one, the last is dropped here, and the line after
        // it is read as a name again.
        if (inLong) {
            inLong = false;
            continue;
        }
        if (VORE::groupNameCheck(line) && !slistAdd(list, line)) break;
    }
    file.close();
    slistSort(list);
    return true;
}

bool BARNFILE::slistRename(const VORE::NODE *server) {
    if (!server) return false;
    char txt[BARNINFO::pathSize], bak[BARNINFO::pathSize];
    BARNINFO::pathListTXT(txt, server->name, sizeof txt);
    BARNINFO::pathListBAK(bak, server->name, sizeof bak);
    struct stat st;
    // With no list file yet there is nothing to set aside, so slistWrite can go on and create the
    // first one.
    if (lstat(txt, &st) != 0) return true;
    DISKFILE::ERROR e = DISKFILE::OK;
    // The old backup must go first, because DISKFILE::rename does not replace an existing file.
    if (lstat(bak, &st) == 0) e = DISKFILE::erase(bak);
    if (e == DISKFILE::OK) e = DISKFILE::rename(txt, bak);
    if (e != DISKFILE::OK) {
        alert("Couldn't rename newsgroups file", txt, e);
        return false;
    }
    return true;
}

bool BARNFILE::slistWrite(long long server, ArrayList *list) {
    if (!list) return false;
    VORE::NODE node;
    // Renaming before the open frees the .txt name, and if the write then fails, the previous list
    // is still in the .bak file.
    if (!vore.nodeRead(&node, server) || !slistRename(&node)) return false;
    char path[BARNINFO::pathSize];
    BARNINFO::pathListTXT(path, node.name, sizeof path);
    TEXTFILE file;
    DISKFILE::ERROR e = file.open(path, TEXTFILE::CREATE, 65536, TEXTFILE::LINE_LF);
    // Each step runs only while e is OK, so the error shown at the end is the first one that
    // occurred.
    if (e == DISKFILE::OK) e = file.styledEditSet();
    if (e == DISKFILE::OK) e = file.mimeSet("text/plain");
    if (e == DISKFILE::OK) {
        slistSort(list);
        for (unsigned long i = 0; e == DISKFILE::OK && i < list->Count(); ++i)
            e = file.write((const char *)list->ItemAt(i));
    }
    // The file is closed after a failed step too. An error from closing makes the whole write
    // fail, but does not hide an earlier one.
    DISKFILE::ERROR c = file.open() ? file.close() : DISKFILE::OK;
    if (e == DISKFILE::OK) e = c;
    if (e != DISKFILE::OK) {
        alert("Couldn't write newsgroups file", path, e);
        return false;
    }
    return true;
}

// ---- bookmarks -----------------------------------------------------------------

bool BARNFILE::bookmarkCreate(const char *url, char *path, unsigned long size) {
    if (!url || !*url || !path || !size) return false;
    // The file name keeps at most 60 characters of the URL plus the terminator; the full URL is
    // stored in the attributes.
    char name[61];
    STR::copy(name, url, sizeof name);
    for (char *p = name; *p; ++p)
        if (!VORE::folderNameChar(*p)) *p = '_';
    // "." and ".." are directories, never a file's name.
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    char temp[BARNINFO::pathSize];
    // join reports a path that did not fit, so no file is created under a cut-off name.
    if (!BARNINFO::join(path, BARNINFO::pathTemp(temp, sizeof temp), name, size)) return false;
    DISKFILE file;
    DISKFILE::ERROR e = file.create(path, DISKFILE::READ_WRITE);
    if (e == DISKFILE::OK) e = file.mimeSet("application/x-vnd.Be-bookmark");
    uint64_t count;
    size_t n = strlen(url) + 1;
    if (e == DISKFILE::OK) e = file.attrWrite("META:url", fourcc("CSTR"), 0, url, n, &count);
    if (e == DISKFILE::OK) e = file.attrWrite("META:title", fourcc("CSTR"), 0, url, n, &count);
    DISKFILE::ERROR c = file.open() ? file.close() : DISKFILE::OK;
    return e == DISKFILE::OK && c == DISKFILE::OK;
}
