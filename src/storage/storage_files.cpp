/*
 * Creates and checks the storage directories, and reads and writes the small text files kept for
 * each server. Setup goes from volumeCheck() to dirCreate() and stops at the first failure, with
 * the user already told. Newsgroup lists, descriptions and article counts are written through
 * FileReplace, with the file being replaced offered as a backup if it holds data; the readers turn
 * to that backup when the main file fails them. Bookmarks and the newsgroup search patterns stand
 * apart from this and share no state with it.
 */
#include "storage/storage_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "base/alert.h"
#include "base/text.h"
#include "base/translate.h"
#include "files/file_replace.h"
#include "files/text_file.h"
#include "platform/looper.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace {
std::atomic<StorageFiles::Probe> probeHook{nullptr};

// "Descriptions.txt" keeps its last good copy as "Descriptions.bak".
std::string descriptionsBackup(const char *path) {
    // The ending is cut only when its dot is in the last part of the path: "/a.b/Counts" becomes
    // "/a.b/Counts.bak", not "/a.bak". Article counts get their backup name here too.
    std::string p = path;
    size_t dot = p.rfind('.');
    if (dot != std::string::npos && p.find('/', dot) == std::string::npos) p.erase(dot);
    return p + ".bak";
}

bool isDir(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".". Both "/" and "." give themselves,
// which is what ends the climb in existingAncestor().
std::string parentOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The nearest directory of the path that exists: the root itself, or the
// ancestor it will be made in.
std::string existingAncestor(std::string path) {
    while (!path.empty() && !isDir(path)) {
        std::string up = parentOf(path);
        if (up == path) break;
        path = up;
    }
    return path;
}

// This text and the next take the file system type and then the path, because one call in
// volumeCheck() displays either.
const char *const readOnlyVolume = VM_TR_NOOP(
    "Alert", "Your storage path is on a file system that cannot be written to (%s, mounted read-only).  Choose a "
             "storage path on a writable file system.\n\nPath: %s");
const char *const noAttributesVolume = VM_TR_NOOP(
    "Alert", "Your storage path is on a %s file system, which does not keep extended attributes (user.*).  Message "
             "files keep their header values in them, so the storage path must be on a file system that does, such "
             "as ext4, XFS or Btrfs.\n\nPath: %s");
} // namespace

void StorageFiles::alert(const char *words, const char *path, DiskFile::Error error) {
    Alert::display(VM_TR_NOOP("Alert", "%s.\n\nPath: %s\nProblem: %s\n"), words ? words : "", path ? path : "",
                   DiskFile::errorStr(error));
}

void StorageFiles::probeSet(Probe probe) { probeHook = probe; }

// The check comes before anything is made, so that a refused location is left
// exactly as it was.
bool StorageFiles::storageCreate() {
    if (!volumeCheck()) return false;
    if (!dirCreate(StoragePaths::pathStorage().c_str())) return false;
    // The root is made first, and each directory reports its own failure, so nothing more is shown
    // here.
    std::string (*const dirs[])() = {&StoragePaths::pathDrafts, &StoragePaths::pathOutbox,  &StoragePaths::pathSaved,
                                     &StoragePaths::pathSent,   &StoragePaths::pathServers, &StoragePaths::pathTemp};
    for (auto dir : dirs)
        if (!dirCreate(dir().c_str())) return false;
    return true;
}

bool StorageFiles::volumeCheck() {
    const std::string rootPath = StoragePaths::pathRoot();
    const char *root = rootPath.c_str();
    // The root may not exist yet, so the question is put to the directory it would be made in. An
    // empty path stays empty and is refused as invalid.
    std::string dir = existingAncestor(root);
    bool ok = false, readOnly = false;
    DiskFile::Error e = dir.empty() ? DiskFile::PATH_INVALID : DiskFile::dirAllowsStore(dir.c_str(), &ok, &readOnly);
    if (e != DiskFile::OK) {
        Alert::display(VM_TR_NOOP("Alert", "Invalid storage path: %s\n\nPath: %s"), DiskFile::errorStr(e), root);
        return false;
    }
    Probe probe = probeHook.load();
    // The probe is asked only after the volume passed, so it can refuse a location but not rescue
    // one.
    if (ok && probe) ok = probe(dir.c_str());
    if (!ok) {
        DiskFile::Volume vol;
        std::string type = DiskFile::volume(dir.c_str(), &vol) == DiskFile::OK ? vol.fsType : std::string();
        if (type.empty()) type = "unknown";
        Alert::display(readOnly ? readOnlyVolume : noAttributesVolume, type.c_str(), root);
        return false;
    }
    return true;
}

bool StorageFiles::dirCreate(const char *path) {
    if (!path || !*path) {
        alert(VM_TR_NOOP("Alert", "Couldn't create storage directory"), path, DiskFile::PATH_INVALID);
        return false;
    }
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Parents first, each made when missing.
    for (size_t at = 1; at <= p.size(); ++at) {
        if (at < p.size() && p[at] != '/') continue;
        std::string part = p.substr(0, at);
        if (isDir(part)) continue;
        DiskFile::Error e = DiskFile::dirCreate(part.c_str(), DiskFile::READ_WRITE);
        // Something else may have made the directory since the test above; that is as good as
        // having made it here.
        if (e == DiskFile::DIR_EXISTS && isDir(part)) continue;
        if (e != DiskFile::OK) {
            alert(VM_TR_NOOP("Alert", "Couldn't create storage directory"), path, e);
            return false;
        }
    }
    // Checked for directories that were already there as well, since existing does not mean they
    // can be used.
    DiskFile::Error e = DiskFile::dirAccess(p.c_str());
    if (e != DiskFile::OK) {
        alert(VM_TR_NOOP("Alert", "Can't access storage directory"), path, e);
        return false;
    }
    return true;
}

bool StorageFiles::dirTrash(const char *path) {
    struct stat st;
    // Nothing there counts as done. lstat() also finds a link whose target is gone, so that is
    // sent to the trash too.
    if (!path || lstat(path, &st) != 0) return true;
    DiskFile::Error e = DiskFile::dirTrash(path);
    if (e != DiskFile::OK) {
        alert(VM_TR_NOOP("Alert", "Couldn't send storage directory to the trash"), path, e);
        return false;
    }
    return true;
}

// If the old directory cannot be moved away, nothing is created over it.
bool StorageFiles::dirReboot(const char *path) { return dirTrash(path) && dirCreate(path); }

bool StorageFiles::dirRename(const char *path, const char *name) {
    const std::string to = updateLeaf(path, name ? name : "");
    DiskFile::Error e = DiskFile::dirRename(path, to.c_str());
    if (e != DiskFile::OK) {
        alert(VM_TR_NOOP("Alert", "Couldn't rename storage directory"), path, e);
        return false;
    }
    return true;
}

// "a/old" with "new" gives "a/new"; a path without a slash gives the name alone.
std::string StorageFiles::updateLeaf(std::string_view path, std::string_view name) {
    size_t slash = path.rfind('/');
    std::string updated(path.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    return updated.append(name);
}

DiskFile::Error StorageFiles::fileMove(const char *from, const char *to) {
    if (!from || !*from || !to || !*to) return DiskFile::PATH_INVALID;
    struct stat src, dir, target;
    if (lstat(from, &src) != 0) return DiskFile::errorGet(errno, DiskFile::RENAME_FAILED);
    // The target's directory is checked first, so that a missing one is reported as such and its
    // device number can be compared below.
    if (::stat(parentOf(to).c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return DiskFile::DIR_NOT_FOUND;
    // lstat() makes a dangling link count as an existing target, so it is not overwritten.
    if (lstat(to, &target) == 0) return DiskFile::EXISTS;
    // DiskFile::rename never replaces; DiskFile::move crosses volumes by a copy
    // beside the target that is renamed into place and removed on failure.
    if (src.st_dev == dir.st_dev) return DiskFile::rename(from, to);
    return DiskFile::move(from, to);
}

// ---- newsgroup list files ------------------------------------------------------

bool StorageFiles::slistAdd(GroupNames *list, std::string_view name) {
    if (!list || name.empty()) return false;
    try {
        list->emplace_back(name);
    } catch (const std::bad_alloc &) {
        Alert::memory((unsigned long)name.size() + 1);
        return false;
    }
    return true;
}

void StorageFiles::slistSort(GroupNames *list) {
    if (!list) return;
    // Equal names have to end up side by side, because unique() below removes only neighbours.
    std::sort(list->begin(), list->end(),
              [](const std::string &a, const std::string &b) { return Text::cmpList(a, b) < 0; });
    // The list order tells names apart by letter case, so repeats are equal bytes.
    list->erase(std::unique(list->begin(), list->end()), list->end());
}

namespace {
// The group names of one list file, sorted; false with the problem in *e.
bool slistFile(const char *path, StorageFiles::GroupNames *list, DiskFile::Error *e) {
    list->clear();
    TextFile file;
    *e = file.open(path, TextFile::READ, 65536, TextFile::LINE_LF);
    if (*e != DiskFile::OK) return false;
    char line[TextFile::fileLineMax + 1];
    bool inLong = false; // within the pieces of an overlong line: none is a name
    for (;;) {
        *e = file.read(line, sizeof line);
        if (*e == DiskFile::END_OF_FILE) break;
        if (*e == DiskFile::LINE_TOO_LONG) {
            inLong = true;
            continue;
        }
        // The names read so far are dropped, so that part of a list is not taken for the whole.
        if (*e != DiskFile::OK) {
            file.close();
            list->clear();
            return false;
        }
        // The tail of an overlong line reads without an error and could pass for a name. It is
        // dropped here, and the next line counts again.
        if (inLong) {
            inLong = false;
            continue;
        }
        if (StorageTree::groupNameCheck(line) && !StorageFiles::slistAdd(list, line)) break;
    }
    *e = DiskFile::OK;
    file.close();
    StorageFiles::slistSort(list);
    return true;
}

// A file worth keeping as the backup of the one that replaces it.
bool hasData(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}
} // namespace

// A server that is not in the tree has an empty list, which is no failure. The user is alerted
// only when the main file is unreadable and the backup gives no name either.
bool StorageFiles::slistRead(long long server, GroupNames *list) {
    if (!list) return false;
    list->clear();
    StorageTree::Node node;
    if (!StorageTree::instance().nodeRead(&node, server)) return true;
    const std::string txtPath = StoragePaths::pathListTXT(node.name), bakPath = StoragePaths::pathListBAK(node.name);
    const char *path = txtPath.c_str(), *bak = bakPath.c_str();
    DiskFile::Error e = DiskFile::OK;
    bool ok = slistFile(path, list, &e);
    if (ok && !list->empty()) return true;
    // A list that cannot be read, or holds no name, gives way to the last good copy.
    DiskFile::Error b = DiskFile::OK;
    if (hasData(bak) && slistFile(bak, list, &b) && !list->empty()) {
        FileReplace::notice(std::string(path) + ": " + (ok ? "no newsgroup in it" : DiskFile::errorStr(e)) +
                            "; read from " + bak + " instead");
        return true;
    }
    list->clear();
    // The file was readable and simply holds no name, as for a server whose list was never filled.
    if (ok) return true;
    Alert::display(VM_TR_NOOP("Alert", "Couldn't read newsgroups file.\nFilename: %s\nProblem: %s"), path,
                   DiskFile::errorStr(e));
    return false;
}

bool StorageFiles::slistWrite(long long server, GroupNames *list) {
    if (!list) return false;
    StorageTree::Node node;
    if (!StorageTree::instance().nodeRead(&node, server)) return false;
    const std::string txtPath = StoragePaths::pathListTXT(node.name), bakPath = StoragePaths::pathListBAK(node.name);
    const char *path = txtPath.c_str(), *bak = bakPath.c_str();
    // Looked up before the new file is begun. An empty file is not worth keeping and must not push
    // out a good backup.
    const bool keep = hasData(path);
    FileReplace out;
    DiskFile::Error e = out.begin(path, false, 65536, TextFile::LINE_LF);
    if (e == DiskFile::OK) e = out.file().styledEditSet();
    if (e == DiskFile::OK) e = out.file().mimeSet("text/plain");
    if (e == DiskFile::OK) {
        // Sorts the caller's own list and removes its repeats, so the list in memory matches the
        // file afterwards.
        slistSort(list);
        for (size_t i = 0; e == DiskFile::OK && i < list->size(); ++i) e = out.file().write((*list)[i].c_str());
    }
    if (e == DiskFile::OK) e = out.commit(keep ? bak : nullptr);
    if (e != DiskFile::OK) {
        out.abort();
        alert(VM_TR_NOOP("Alert", "Couldn't write newsgroups file"), path, e);
        return false;
    }
    return true;
}

namespace {
// The "name<TAB>text" files beside a server's newsgroup list; `pathOf` names
// the file from the server's name.
using ServerPath = std::string (*)(const char *server);

bool pairsWrite(long long server, ServerPath pathOf, const std::vector<std::pair<std::string, std::string>> &rows,
                const char *what) {
    StorageTree::Node node;
    if (!StorageTree::instance().nodeRead(&node, server)) return false;
    const std::string file = pathOf(node.name);
    const char *path = file.c_str();
    const std::string bak = descriptionsBackup(path);
    const bool keep = hasData(path);
    FileReplace out;
    DiskFile::Error e = out.begin(path, false, 65536, TextFile::LINE_LF);
    std::string line;
    for (size_t i = 0; e == DiskFile::OK && i < rows.size(); ++i) {
        line = rows[i].first + '\t' + rows[i].second;
        // A line break inside a text would start a false row. Tabs may stay, because the reader
        // splits at the first one only.
        std::replace(line.begin(), line.end(), '\n', ' ');
        e = out.file().write(line.c_str());
        // A description longer than a line is kept cut.
        if (e == DiskFile::LINE_TOO_LONG) e = DiskFile::OK;
    }
    if (e == DiskFile::OK) e = out.commit(keep ? bak.c_str() : nullptr);
    if (e != DiskFile::OK) {
        out.abort();
        StorageFiles::alert(what, path, e);
        return false;
    }
    return true;
}

// A server without the file, or not in the tree, gives no row.
void pairsRead(long long server, ServerPath pathOf, const std::function<void(std::string &&, std::string &&)> &row) {
    StorageTree::Node node;
    if (!StorageTree::instance().nodeRead(&node, server)) return;
    const std::string path = pathOf(node.name);
    std::ifstream in(path, std::ios::binary);
    // A missing file is normal and gives no rows, without turning to the backup. Only a file that
    // is there but cannot be opened does that.
    if (!in.is_open() && errno != ENOENT) {
        const char *problem = strerror(errno);
        const std::string bak = descriptionsBackup(path.c_str());
        in.open(bak, std::ios::binary);
        if (in.is_open()) FileReplace::notice(path + ": " + problem + "; read from " + bak + " instead");
    }
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        // Lines without a tab, or with an empty name before it, are skipped.
        if (tab == std::string::npos || tab == 0) continue;
        row(line.substr(0, tab), line.substr(tab + 1));
    }
}
} // namespace

bool StorageFiles::descriptionsWrite(long long server, const std::vector<std::pair<std::string, std::string>> &rows) {
    return pairsWrite(server, &StoragePaths::pathDescriptions, rows, "Couldn't write newsgroup descriptions");
}

bool StorageFiles::descriptionsRead(long long server, Descriptions *out) {
    if (!out) return false;
    out->clear();
    pairsRead(server, &StoragePaths::pathDescriptions,
              [out](std::string &&name, std::string &&text) { out->emplace(std::move(name), std::move(text)); });
    return true;
}

bool StorageFiles::countsWrite(long long server, const std::vector<std::pair<std::string, uint64_t>> &rows) {
    std::vector<std::pair<std::string, std::string>> text;
    text.reserve(rows.size());
    for (const auto &[name, count] : rows) text.emplace_back(name, std::to_string(count));
    return pairsWrite(server, &StoragePaths::pathCounts, text, "Couldn't write newsgroup article counts");
}

bool StorageFiles::countsRead(long long server, Counts *out) {
    if (!out) return false;
    out->clear();
    pairsRead(server, &StoragePaths::pathCounts, [out](std::string &&name, std::string &&text) {
        char *end = nullptr;
        // strtoull() sets errno on overflow but does not clear it on success, so an old value
        // would reject good numbers.
        errno = 0;
        // Stops at the first character that is no digit: "12x" is refused because end is not at
        // the terminator, and an empty text because end has not moved. A leading minus needs its
        // own test, as strtoull() accepts "-1" and wraps it to a huge number.
        unsigned long long n = std::strtoull(text.c_str(), &end, 10);
        // A damaged line gives no count rather than a wrong one.
        if (end != text.c_str() && !*end && errno == 0 && text[0] != '-') out->emplace(std::move(name), uint64_t(n));
    });
    return true;
}

// ---- bookmarks -----------------------------------------------------------------

bool StorageFiles::bookmarkCreate(const char *url, std::string *path) {
    if (!url || !*url || !path) return false;
    char name[bookmarkNameSize];
    // A long address is cut to the buffer for the file name; the contents and attributes below use
    // it in full.
    Text::copy(name, url, sizeof name);
    for (char *p = name; *p; ++p)
        if (!StorageTree::folderNameChar(*p)) *p = '_';
    // "." and ".." are directories, never a file's name.
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    *path = StoragePaths::join(StoragePaths::pathTemp(), name);
    if (!StoragePaths::fits(*path)) return false;
    DiskFile file;
    DiskFile::Error e = file.create(path->c_str(), DiskFile::READ_WRITE);
    // A desktop link entry, which file managers open with the link's handler.
    // Control characters would end its line early: they become spaces.
    std::string link = url;
    for (char &ch : link)
        if ((unsigned char)ch < 0x20 || ch == 0x7F) ch = ' ';
    const std::string entry = "[Desktop Entry]\nType=Link\nName=" + link + "\nURL=" + link + "\n";
    uint64_t written = 0;
    if (e == DiskFile::OK) e = file.write(entry.data(), entry.size(), &written);
    if (e == DiskFile::OK) e = file.mimeSet("application/x-desktop");
    uint64_t count;
    // The terminating null is stored with the text.
    size_t n = strlen(url) + 1;
    if (e == DiskFile::OK) e = file.attrWrite("META:url", fourcc("CSTR"), 0, url, n, &count);
    if (e == DiskFile::OK) e = file.attrWrite("META:title", fourcc("CSTR"), 0, url, n, &count);
    // Closed on failure too, and an error from closing makes the bookmark fail.
    DiskFile::Error c = file.open() ? file.close() : DiskFile::OK;
    return e == DiskFile::OK && c == DiskFile::OK;
}

// anchored and exact are read from the stars, so they are set before the stars are erased.
// "comp.lang.c" must be the whole name, "comp.*" becomes "comp." at the start of one, and
// "*linux*" becomes "linux" anywhere. A single letter is not exact, so "c" finds the names that
// begin with it.
StorageFiles::GroupPattern StorageFiles::groupPattern(std::string_view search) {
    GroupPattern p;
    p.text = Text::trim(search);
    p.anchored = p.text.empty() || p.text[0] != '*';
    p.exact = p.text.size() > 1 && p.text.find('*') == std::string::npos;
    std::erase(p.text, '*');
    return p;
}

bool StorageFiles::descriptionMatch(const GroupPattern &pattern, const std::string &description) {
    // One or two letters stand in nearly every description, and a dotted text
    // is a name or the start of one: those search names only.
    if (pattern.text.size() < 3 || description.size() < pattern.text.size()) return false;
    if (pattern.text.find('.') != std::string::npos && pattern.text.find(' ') == std::string::npos) return false;
    // Folds ASCII letters only; the bytes of other UTF-8 characters have to be equal.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    auto it = std::search(description.begin(), description.end(), pattern.text.begin(), pattern.text.end(),
                          [&](char a, char b) { return lower(a) == lower(b); });
    return it != description.end();
}

// An empty text, from an empty search or a lone star, matches every name. For an anchored text the
// first place strstr() finds is enough: if the name begins with the text, that place is the start.
bool StorageFiles::groupMatch(const GroupPattern &p, const char *name) {
    if (!name) return false;
    if (p.text.empty()) return true;
    if (p.exact) return Text::cmp(name, p.text.c_str(), false) == 0;
    const char *at = std::strstr(name, p.text.c_str());
    return at && (!p.anchored || at == name);
}
