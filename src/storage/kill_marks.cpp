/*
 * Keeps a list of key and mark pairs in memory and mirrors it in a text file next to the killfile.
 * The list is loaded by whichever of add and take runs first, and both work on it under one mutex.
 * Since load runs once, reset is what makes the next call read the file again, for instance after
 * the storage path has changed.
 */
#include "storage/kill_marks.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "files/file_replace.h"
#include "storage/storage_paths.h"

namespace {

std::mutex lock;
// Read from the file once, on first use.
bool loaded = false;
std::vector<std::pair<std::string, KillMarks::Mark>> marks;

// A killfile at /a/b/kill.txt gives /a/b/killfile-read.txt. Without a slash the bare name is used,
// relative to the working directory.
std::string filePath() {
    std::string p = StoragePaths::pathKillfile();
    size_t slash = p.rfind('/');
    return (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + "killfile-read.txt";
}

// The key holds a tab itself, so the two fields after it are taken from the end.
void load() {
    if (loaded) return;
    // Set before the file is opened, so a missing file counts as an empty list and is not looked
    // for again until reset.
    loaded = true;
    marks.clear();
    std::ifstream in(filePath());
    for (std::string line; std::getline(in, line);) {
        size_t idTab = line.rfind('\t');
        // Position 0 is refused because idTab - 1 would wrap around; the same test on nodeTab
        // below refuses an empty key.
        if (idTab == std::string::npos || idTab == 0) continue;
        size_t nodeTab = line.rfind('\t', idTab - 1);
        if (nodeTab == std::string::npos || nodeTab == 0) continue;
        std::string node = line.substr(nodeTab + 1, idTab - nodeTab - 1);
        char *end = nullptr;
        long long n = std::strtoll(node.c_str(), &end, 10);
        std::string id = line.substr(idTab + 1);
        // strtoll stops at the first character that is no digit, so 12x leaves end on the x and
        // the line is skipped. An empty field leaves end on the terminator and needs its own test.
        if (node.empty() || *end || id.empty()) continue;
        marks.push_back({line.substr(0, nodeTab), {n, id}});
    }
}

// Replaced whole: a crash leaves the old list or the new one.
bool save() {
    std::ostringstream out;
    for (const auto &m : marks) out << m.first << '\t' << m.second.node << '\t' << m.second.msgid << '\n';
    std::string path = filePath();
    // An empty list is stored as no file, which load reads as no marks. Leaving here also keeps
    // pop_back from running on an empty string.
    if (marks.empty()) {
        ::unlink(path.c_str());
        return true;
    }
    std::string text = out.str();
    text.pop_back(); // the file's writer ends each line itself
    FileReplace r;
    return r.begin(path.c_str(), true, 0) == DiskFile::OK && r.file().write(text.c_str()) == DiskFile::OK &&
           r.commit(nullptr) == DiskFile::OK;
}

// A line break inside a field would split one record into two when load reads it back.
bool clean(const std::string &s) { return s.find('\n') == std::string::npos && s.find('\r') == std::string::npos; }

} // namespace

bool KillMarks::add(const std::string &key, const std::vector<Mark> &add) {
    if (add.empty()) return true;
    if (!clean(key)) return false;
    std::lock_guard<std::mutex> g(lock);
    load();
    // Unfit marks are skipped without failing the call. A tab in the Message-ID would shift the
    // fields, as load counts them from the end of the line.
    for (const Mark &m : add)
        if (clean(m.msgid) && m.msgid.find('\t') == std::string::npos && !m.msgid.empty()) marks.push_back({key, m});
    return save();
}

std::vector<KillMarks::Mark> KillMarks::take(const std::string &key) {
    std::lock_guard<std::mutex> g(lock);
    load();
    std::vector<Mark> out;
    std::vector<std::pair<std::string, Mark>> rest;
    for (auto &m : marks) {
        if (m.first == key) out.push_back(m.second);
        else rest.push_back(std::move(m));
    }
    if (out.empty()) return out;
    marks.swap(rest);
    save();
    return out;
}

void KillMarks::reset() {
    std::lock_guard<std::mutex> g(lock);
    loaded = false;
    marks.clear();
}
