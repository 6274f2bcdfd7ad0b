/*
 * Registers file types by writing an XML package and an icon below the user's data directory, and
 * answers questions about file-name extensions from two maps held in memory. The maps are filled
 * by loadLocked at the first look-up, from the globs2 files and then the built-in table. install
 * and uninstall change the files, let the system tool rebuild the database, and only then call
 * reload, so that the next look-up parses the new state. Icon look-ups bypass the maps and probe
 * the disk each time.
 */
#include "files/file_types.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/text.h"

// POSIX leaves this declaration to the program; updateDatabase passes it on so that the tool runs
// with our environment.
extern char **environ;

namespace {
// Guards dbLoaded and both maps. It is not recursive, so reload must not be called by code that
// holds it.
std::mutex dbMutex;
bool dbLoaded = false;
// Extension (lower case) -> types in the order the database lists them, and the
// reverse, from every globs2 file of the XDG data directories.
std::map<std::string, std::vector<std::string>> byExt;
// Filled only by addGlob, together with byExt, so the two always describe the same pairs.
std::map<std::string, std::vector<std::string>> byType;

// Used when no globs2 file can be read (a machine without shared-mime-info).
const struct {
    const char *ext;
    const char *type;
} builtin[] = {
    {"txt", "text/plain"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"png", "image/png"},
    {"bmp", "image/bmp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"wav", "audio/x-wav"},
    {"flac", "audio/flac"},
    {"mp4", "video/mp4"},
    {"mkv", "video/x-matroska"},
    {"avi", "video/x-msvideo"},
    {"mpg", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"bz2", "application/x-bzip2"},
    {"xz", "application/x-xz"},
    {"7z", "application/x-7z-compressed"},
    {"rar", "application/vnd.rar"},
    {"exe", "application/x-ms-dos-executable"},
    {"nfo", "text/x-nfo"},
    {"par2", "application/x-par2"},
    {"sfv", "text/x-sfv"},
    {"nzb", "application/x-nzb"},
    {"ini", "text/x-initialization"},
    {"vmf", "text/x-vellomark"},
};

std::string lower(std::string s) {
    for (char &c : s) c = Text::lower(c);
    return s;
}

// The user's own directory comes first, and this order decides which type and which icon win
// later. An empty XDG_DATA_DIRS counts as unset, and empty parts are dropped: "/a::/b" adds just
// /a and /b.
std::vector<std::string> dataDirs() {
    std::vector<std::string> dirs{FileTypes::dataHome()};
    const char *env = getenv("XDG_DATA_DIRS");
    std::string all = (env && *env) ? env : "/usr/local/share:/usr/share";
    std::stringstream ss(all);
    std::string d;
    while (std::getline(ss, d, ':'))
        if (!d.empty()) dirs.push_back(d);
    return dirs;
}

// Expects ext in lower case, since the look-ups fold their argument before they search. A pair
// that several directories list is kept once, at its first position; testing byExt alone is enough
// because both maps grow together.
void addGlob(const std::string &type, const std::string &ext) {
    auto &t = byExt[ext];
    for (auto &x : t)
        if (x == type) return;
    t.push_back(type);
    byType[type].push_back(ext);
}

// The caller must hold dbMutex. A directory without a globs2 file simply yields no lines.
void loadLocked() {
    if (dbLoaded) return;
    // reload clears only the flag, so the old contents are still here and would mix with the new
    // ones.
    byExt.clear();
    byType.clear();
    for (const std::string &dir : dataDirs()) {
        std::ifstream in(dir + "/mime/globs2");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            // weight:type:glob[:flags]
            size_t a = line.find(':');
            // Without the test, a missing first colon would make a + 1 wrap round to 0 and search
            // the line from its start.
            size_t b = a == std::string::npos ? a : line.find(':', a + 1);
            if (b == std::string::npos) continue;
            // For example, "50:text/html:*.HTML:cs" gives the type "text/html" and, once the flags
            // are cut off, the glob "*.HTML", stored as "html". The weight is not used: the order
            // of the lines decides.
            std::string type = line.substr(a + 1, b - a - 1);
            std::string glob = line.substr(b + 1);
            size_t c = glob.find(':');
            if (c != std::string::npos) glob.resize(c);
            // Only plain "*.ext" patterns can be looked up by extension; literal names and globs
            // with further wildcards are left out. "*.tar.gz" is stored as "tar.gz", which extGet
            // never produces, as it takes the text after the last dot.
            if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') continue;
            std::string ext = glob.substr(2);
            if (ext.find_first_of("*?[") != std::string::npos) continue;
            addGlob(type, lower(ext));
        }
    }
    // Runs after the globs2 files, so a built-in row counts only for an extension that none of
    // them lists. It fills such gaps one by one, even when a database was read.
    for (auto &b : builtin)
        if (!byExt.count(b.ext)) addGlob(b.type, b.ext);
    dbLoaded = true;
}

// Creates each missing level in turn, so "/a/b" tries /a and then /a/b. Levels that exist already
// are no failure.
bool mkdirs(const std::string &path) {
    std::string p;
    std::stringstream ss(path);
    std::string part;
    if (!path.empty() && path[0] == '/') p = "/";
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        p += part;
        if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return false;
        p += '/';
    }
    return true;
}

// Writes to a temporary name in the same directory and renames it over the target, so a reader
// finds the old file or the complete new one, never a half-written one.
bool writeWhole(const std::string &path, const std::string &text) {
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands on the left so that it runs even after a short fwrite. Its result counts
    // because buffered bytes may reach the file only here.
    ok = (fclose(f) == 0) && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Null gives an empty string. Apostrophes stay as they are, which is fine as long as attribute
// values are put in double quotes, as install does.
std::string xmlEscape(const char *s) {
    std::string r;
    for (; s && *s; ++s) {
        switch (*s) {
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        case '&': r += "&amp;"; break;
        case '"': r += "&quot;"; break;
        default: r += *s;
        }
    }
    return r;
}

// Rebuilds the user's database cache when the tool is there; without it the
// package file still counts and is picked up once the tool runs.
void updateDatabase() {
    std::string dir = FileTypes::dataHome() + "/mime";
    for (const char *tool : {"/usr/bin/update-mime-database", "/usr/local/bin/update-mime-database"}) {
        if (access(tool, X_OK) != 0) continue;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        char *argv[] = {const_cast<char *>(tool), const_cast<char *>(dir.c_str()), nullptr};
        pid_t pid;
        if (posix_spawn(&pid, tool, &fa, nullptr, argv, environ) == 0) {
            int st;
            // Waiting matters: the callers reload right afterwards, and the new globs2 must be
            // complete by then. The exit status is ignored.
            waitpid(pid, &st, 0);
        }
        posix_spawn_file_actions_destroy(&fa);
        return;
    }
}

std::string iconDir() { return FileTypes::dataHome() + "/icons/hicolor/scalable/mimetypes"; }
} // namespace

std::string FileTypes::dataHome() {
    const char *x = getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as if it were not set.
    if (x && *x == '/') return x;
    const char *h = getenv("HOME");
    return std::string(h && *h ? h : "/tmp") + "/.local/share";
}

// Each slash becomes a dash so that the type fits in one file name: "text/x-vellomark" gives
// "vellomark-text-x-vellomark.xml".
std::string FileTypes::packagePath(const char *mimeType) {
    std::string name = "vellomark-";
    for (const char *p = mimeType; p && *p; ++p) name += (*p == '/' ? '-' : *p);
    return dataHome() + "/mime/packages/" + name + ".xml";
}

// install and iconPath cut the last four characters off to get the bare icon name, so the suffix
// must keep that length.
std::string FileTypes::iconFileName(const char *mimeType) {
    std::string name;
    for (const char *p = mimeType; p && *p; ++p) name += (*p == '/' ? '-' : *p);
    return name + ".svg";
}

void FileTypes::reload() {
    std::lock_guard<std::mutex> g(dbMutex);
    dbLoaded = false;
}

bool FileTypes::indexInstall(const FileType *type) {
    if (!type) return false;
    return true;
}

bool FileTypes::indexUninstall(const FileType *type) { return type != nullptr; }

bool FileTypes::install(const FileType *type) {
    if (!type || !type->mimeType || !indexInstall(type)) return false;
    std::string pkg = packagePath(type->mimeType);
    // The package file is the only mark of an installed type. While it exists, changed
    // descriptions, extensions or icons are not written; uninstall has to come first.
    if (access(pkg.c_str(), F_OK) == 0) return true;

    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    x += "  <mime-type type=\"" + xmlEscape(type->mimeType) + "\">\n";
    x += "    <!-- " + xmlEscape(type->longDesc) + " -->\n";
    x += "    <comment>" + xmlEscape(type->shortDesc) + "</comment>\n";
    x += "    <sub-class-of type=\"text/plain\"/>\n";
    std::string icon = iconFileName(type->mimeType);
    // Drops ".svg", because the database wants an icon name, not a file: "text-x-vellomark.svg"
    // becomes "text-x-vellomark".
    icon.resize(icon.size() - 4);
    x += "    <icon name=\"" + xmlEscape(icon.c_str()) + "\"/>\n";
    for (const char *const *e = type->extensions; e && *e; ++e)
        x += "    <glob pattern=\"*." + xmlEscape(*e) + "\"/>\n";
    x += "  </mime-type>\n</mime-info>\n";

    if (!mkdirs(dataHome() + "/mime/packages")) return false;
    // Written before the package file, since later calls return early once that exists and would
    // not supply the icon. A failure here does not stop the install.
    if (type->icon && mkdirs(iconDir())) writeWhole(iconDir() + "/" + iconFileName(type->mimeType), type->icon);
    if (!writeWhole(pkg, x)) return false;
    updateDatabase();
    reload();
    return true;
}

bool FileTypes::uninstall(const FileType *type) {
    if (!type || !type->mimeType) return false;
    indexUninstall(type);
    std::string pkg = packagePath(type->mimeType);
    // Noted before the unlink, so that the slow rebuild runs only when there was an entry to
    // remove.
    bool had = access(pkg.c_str(), F_OK) == 0;
    unlink(pkg.c_str());
    unlink((iconDir() + "/" + iconFileName(type->mimeType)).c_str());
    if (had) updateDatabase();
    reload();
    // Judged by the package file alone; an icon that could not be removed does not change the
    // result.
    return access(pkg.c_str(), F_OK) != 0;
}

// Keeps the case: "photo.JPG" gives "JPG", while ".profile", "a." and "  .txt" give false. Pass a
// leaf name, as slashes get no special treatment. out is emptied first, so it must not share
// memory with filename.
bool FileTypes::extGet(const char *filename, char *out, unsigned long capacity) {
    if (out && capacity) *out = 0;
    if (!filename || !out || capacity == 0) return false;
    const char *dot = strrchr(filename, '.');
    if (!dot || dot == filename || dot[1] == 0) return false;
    bool before = false;
    for (const char *p = filename; p < dot; ++p)
        if (!Text::isSpace(*p)) before = true;
    if (!before) return false;
    Text::copy(out, dot + 1, capacity);
    Text::trim(out);
    return *out != 0;
}

// Only the extension is folded to lower case; the type must match the database's spelling exactly.
bool FileTypes::checkExtensions(const char *type, const char *ext) {
    if (!type || !ext || !*ext) return false;
    std::lock_guard<std::mutex> g(dbMutex);
    loadLocked();
    auto it = byType.find(type);
    if (it == byType.end()) return false;
    std::string e = lower(ext);
    for (auto &x : it->second)
        if (x == e) return true;
    return false;
}

bool FileTypes::extension(const FileType *type, const char *filename) {
    char ext[21];
    if (!type || !extGet(filename, ext, sizeof ext)) return false;
    if (checkExtensions(type->mimeType, ext)) return true;
    // Covers a type that the database does not know yet, for instance when the update tool is not
    // there.
    for (const char *const *e = type->extensions; e && *e; ++e)
        if (Text::cmp(*e, ext, false) == 0) return true;
    return false;
}

bool FileTypes::typeString(const char *filename, std::string *type) {
    if (type) type->clear();
    char ext[21];
    if (!extGet(filename, ext, sizeof ext)) return false;
    std::lock_guard<std::mutex> g(dbMutex);
    loadLocked();
    auto it = byExt.find(lower(ext));
    if (it == byExt.end() || it->second.empty()) return false;
    // The first type is the one from the earliest directory, so the user's own entries win over
    // the system's.
    if (type) *type = it->second.front();
    return true;
}

// Looks for the type's installed icon, then tries three names in every data directory, up to 24
// probes each. The directory is the outer loop, so a generic icon in an earlier directory beats an
// exact one in a later directory.
std::string FileTypes::iconPath(const char *type) {
    if (!type || !*type) type = "application/octet-stream";
    std::string own = iconDir() + "/" + iconFileName(type);
    if (access(own.c_str(), R_OK) == 0) return own;
    std::string name = iconFileName(type);
    name.resize(name.size() - 4);
    std::string super(type);
    super = super.substr(0, super.find('/'));
    // "image/png" gives "image-png", "image-x-generic" and "application-x-generic". A type without
    // a slash serves whole as its own super type.
    std::vector<std::string> names{name, super + "-x-generic",
                                   super == "text" ? "text-x-generic" : "application-x-generic"};
    for (const std::string &dir : dataDirs()) {
        for (const std::string &n : names) {
            for (const char *sub : {"/icons/hicolor/scalable/mimetypes/", "/icons/Adwaita/scalable/mimetypes/",
                                    "/icons/hicolor/48x48/mimetypes/", "/icons/Adwaita/48x48/mimetypes/"}) {
                for (const char *ext : {".svg", ".png"}) {
                    std::string p = dir + sub + n + ext;
                    if (access(p.c_str(), R_OK) == 0) return p;
                }
            }
        }
    }
    return {};
}
