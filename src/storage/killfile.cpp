/*
 * Holds the ignored posters in memory, sorted by key, and carries them from and to a text file.
 * start reads the file line by line through listAdd and lineParse, and listTidy then puts the list
 * in the order that the binary search of listFind relies on. Lookups and edits work only between
 * start and Stop, under one lock that the private helpers expect their caller to hold. Edits raise
 * a counter that views can poll, and Stop or save writes the list back.
 */
#include "storage/killfile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/alert.h"
#include "base/clock.h"
#include "base/lock.h"
#include "base/text.h"
#include "base/translate.h"
#include "files/disk_file.h"
#include "settings/schema.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"

namespace {
Lock lock;
// In list order of the keys once the file is read, each key once.
std::vector<Killfile::Bozo> list;
// From start() to Stop().
bool listOpen = false;
// "Now" for the expiry test: when the file was read or the last entry added.
int64_t reference = 0;
// Comments and unreadable lines, in file order, written back as they were.
std::vector<std::string> kept;
// The file could not be read: it is not replaced at stop.
bool keepFile = false;
// Atomic because serial reads it without the lock.
std::atomic<uint64_t> changes{0};
// Under the lock.
void (*changeHook)(void *) = nullptr;
void *changeData = nullptr;
// Call with the lock held and after the list was altered, so that the hook is told of a finished
// change.
void changed() {
    ++changes;
    if (changeHook) changeHook(changeData);
}

bool isNone(const char *s) { return !s || !*s || strcmp(s, MessageFile::noneStr) == 0; }

// lineParse trims its fields, so a name with blanks at its ends would not come back from the file
// as the same key.
bool badEnd(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string killfilePath() { return StoragePaths::pathKillfile(); }

// Must order keys exactly as listTidy sorts them, or the binary searches miss entries that are
// there.
bool keyBefore(const Killfile::Bozo &bozo, const std::string &key) { return Text::cmpList(bozo.name, key) < 0; }

Killfile::Bozo *listFind(const std::string &key) {
    auto at = std::lower_bound(list.begin(), list.end(), key, keyBefore);
    // lower_bound gives the first entry not before the key, which may be another poster, so the
    // whole name is compared as well.
    return at != list.end() && at->name == key ? &*at : nullptr;
}

// Sorted, and of entries with the same key the first in file order kept.
void listTidy() {
    // unique drops only neighbouring duplicates, so the sort has to come first. It has to be
    // stable, or which of two entries with one key survives would be left to chance.
    std::stable_sort(list.begin(), list.end(), [](const Killfile::Bozo &a, const Killfile::Bozo &b) {
        return Text::cmpList(a.name, b.name) < 0;
    });
    auto same = [](const Killfile::Bozo &a, const Killfile::Bozo &b) { return a.name == b.name; };
    list.erase(std::unique(list.begin(), list.end(), same), list.end());
}
} // namespace

// ---- keys and lines --------------------------------------------------------

bool Killfile::nameFormat(std::string *key, const char *name, const char *address) {
    // Cleared first and set only at the end, so the key is empty after every failure.
    if (key) key->clear();
    if (!key) return false;
    // "<None>" is what a missing header value reads as.
    bool noName = isNone(name), noAddress = isNone(address);
    if (noName && noAddress) return false;
    const char *parts[2] = {noName ? MessageFile::noneStr : name, noAddress ? MessageFile::noneStr : address};
    for (const char *p : parts) {
        size_t n = strlen(p);
        // Null and empty parts were replaced by the none string above, so p[n - 1] is in range. A
        // tab is refused because it separates the fields of a line.
        if (strchr(p, '\t') || badEnd(p[0]) || badEnd(p[n - 1])) return false;
    }
    std::string k = std::string(parts[0]) + "\t" + parts[1];
    // The tab counts too: a name of 150 bytes and an address of 149 make exactly 300 and still
    // fit.
    if (k.size() > keyMax) return false;
    *key = std::move(k);
    return true;
}

bool Killfile::lineParseDateTime(const char *field, long long *value) {
    *value = 0;
    // A blank field gives 0, which listAdd replaces with a value of its own.
    if (!field || !*field) return true;
    if (Text::cmp(field, "None", false) == 0) {
        *value = never;
        return true;
    }
    const char *d = field[0] == '+' ? field + 1 : field;
    size_t n = strlen(d);
    // Ten digits at most, so atoll cannot overflow. A number above 2147483647, such as 3000000000,
    // is not taken as seconds and falls through to the date parser.
    if (n >= 1 && n <= 10 && strspn(d, "0123456789") == n) {
        long long seconds = atoll(d);
        if (seconds <= INT32_MAX) {
            *value = Clock::convert32(int32_t(seconds));
            return true;
        }
    }
    DateTime t;
    int64_t time;
    if (!Clock::convert(t, field) || !Clock::convert(time, t, false)) return false;
    *value = time;
    return true;
}

bool Killfile::lineParse(const char *line, std::string *key, long long *added, long long *expires) {
    if (key) key->clear();
    *added = *expires = 0;
    if (!line || !key) return false;
    std::string_view rest(line);
    std::string fields[5];
    int count = 0;
    // Four fields, and whatever follows a fourth tab as a fifth.
    while (count < 5) {
        // After the fourth tab the search stops, so the fifth field takes the rest of the line,
        // further tabs included. Fields the line lacks stay empty: a lone name is an entry without
        // an address and with both times 0.
        size_t tab = count < 4 ? rest.find('\t') : std::string_view::npos;
        fields[count++] = std::string(Text::trim(rest.substr(0, tab)));
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    for (int i = 0; i < 4; ++i)
        if (fields[i].size() > fieldMax) return false;
    // A tab at the end of the line is tolerated, since the fifth field is then empty; text after
    // it makes the line invalid.
    if (!fields[4].empty()) return false;
    if (!nameFormat(key, fields[0].c_str(), fields[1].c_str())) return false;
    if (!lineParseDateTime(fields[2].c_str(), added) || !lineParseDateTime(fields[3].c_str(), expires)) {
        // nameFormat has already filled the key, and a failed parse must not hand it out.
        key->clear();
        return false;
    }
    return true;
}

std::string Killfile::dateFormat(int64_t time) {
    DateTime t;
    // None is also what lineParseDateTime reads back as never, so an entry without an end survives
    // the round trip. Fractions of a second are not written.
    if (time <= 0 || time == never || !Clock::convert(t, time, false) || !Clock::validate(t)) return "None";
    char text[40];
    Text::format(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u", unsigned(t.year), unsigned(t.month),
                 unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
    return text;
}

void Killfile::lineFormat(std::string *line, const Bozo *bozo) {
    if (!line) return;
    line->clear();
    if (!bozo) return;
    *line = bozo->name + "\t" + dateFormat(bozo->added) + "\t" + dateFormat(bozo->expires);
}

// ---- the list --------------------------------------------------------------

Killfile::Take Killfile::listAdd(const char *line) {
    std::string key;
    long long added, expires;
    if (!lineParse(line, &key, &added, &expires)) return invalid;
    // Stands in for a missing time, so reference must be set before listAdd is called.
    if (added <= 0) added = reference;
    if (expires <= 0) {
        int64_t keep = killfileRemoveTime;
        // With added 1000 and keep 500 the entry expires at 1500. The comparison with never - keep
        // avoids computing a sum that would overflow, and a setting of zero or less means the
        // entry never lapses.
        expires = keep <= 0 ? never : added > never - keep ? never : added + keep;
    }
    // An expiry equal to reference already counts as lapsed.
    if (expires <= reference) return lapsed;
    // Appended without regard to order: read calls listTidy afterwards, and add rotates the entry
    // into place.
    list.push_back(Bozo{std::move(key), added, expires});
    return taken;
}

// ---- the file --------------------------------------------------------------

bool Killfile::read() {
    reference = Clock::timeGet();
    kept.clear();
    keepFile = false;
    std::string path = killfilePath(), text;
    DiskFile::Error e = DiskFile::readWhole(path, &text);
    // No file is the normal state of an empty killfile, as write erases the file when nothing is
    // left to store.
    if (e == DiskFile::NOT_FOUND) return true;
    if (e != DiskFile::OK) {
        keepFile = true;
        Alert::display(
            VM_TR_NOOP("Alert",
                       "Couldn't read the killfile.  It is left as it is, and posters added to it now will not be "
                       "saved.\n\nPath: %s\nProblem: %s\n"),
            path.c_str(), DiskFile::errorStr(e));
        return false;
    }
    unsigned long damaged = 0, firstDamaged = 0, number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its line end; start then lands past the end of the text and the
        // loop stops.
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string_view trimmed = Text::trim(std::string_view(raw));
        if (trimmed.empty()) continue;
        // With a tab in it the line may be the entry of a poster whose name begins with #, so it
        // goes on to the parser.
        if (trimmed[0] == '#' && trimmed.find('\t') == std::string_view::npos) {
            kept.push_back(raw);
            continue;
        }
        // A longer line is cut, as any reader of lines would; one with a zero
        // byte is not text.
        std::string line = raw.substr(0, lineMax);
        // c_str would stop at a zero byte, and the part before it could pass as an entry.
        Take t = line.find('\0') != std::string::npos ? invalid : listAdd(std::string(Text::trim(line)).c_str());
        // Lapsed entries are neither listed nor kept, so the next write drops them from the file.
        if (t == invalid) {
            // Keeps raw instead of line, so that what lies beyond lineMax is written back too.
            kept.push_back(raw);
            if (!damaged++) firstDamaged = number;
        }
    }
    // Has to run before the first listFind, as the entries still stand in file order.
    listTidy();
    if (damaged) {
        Alert::display(VM_TR_NOOP("Alert",
                                  "Couldn't read %lu line%s of the killfile.  %s kept in the file as %s, and can be "
                                  "corrected with a text editor.\n\nPath: %s\nFirst such line: %lu\n"),
                       damaged, damaged == 1 ? "" : "s", damaged == 1 ? "It is" : "They are",
                       damaged == 1 ? "it is" : "they are", path.c_str(), firstDamaged);
    }
    return true;
}

// Writes a new file beside the old one and renames it into place, so that a
// failure or a crash at any moment leaves one whole killfile.
bool Killfile::write() {
    // After a failed read the list does not hold what the file holds, and writing it would destroy
    // the user's entries.
    if (keepFile) return false;
    std::string path = killfilePath();
    std::string text;
    for (const std::string &k : kept) text += k + "\n";
    std::string line;
    for (const Bozo &bozo : list) {
        lineFormat(&line, &bozo);
        text += line + "\n";
    }
    if (text.empty()) {
        DiskFile::Error e = DiskFile::erase(path.c_str());
        return e == DiskFile::OK || e == DiskFile::NOT_FOUND;
    }
    std::string temp = path + ".tmp";
    DiskFile f;
    DiskFile::Error e = f.create(temp.c_str(), DiskFile::WRITE_ONLY);
    if (e == DiskFile::OK) e = f.write(text.data(), text.size(), nullptr);
    if (e == DiskFile::OK) e = f.mimeSet(mimeType);
    // The data must be on disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (e == DiskFile::OK) e = f.sync();
    // Closed even after an error, so the descriptor is not leaked. A failed close counts as a
    // failed write and stops the rename.
    DiskFile::Error c = f.close();
    if (e == DiskFile::OK) e = c;
    if (e == DiskFile::OK) e = DiskFile::move(temp.c_str(), path.c_str());
    if (e != DiskFile::OK) {
        DiskFile::erase(temp.c_str());
        return false;
    }
    return true;
}

// ---- interface -------------------------------------------------------------

bool Killfile::start() {
    LockGuard l(lock);
    if (!l.held()) return false;
    list.clear();
    listOpen = true;
    // A failed read does not fail start: the list works in memory, and keepFile makes write refuse
    // to replace the file.
    read();
    return true;
}

void Killfile::Stop() {
    LockGuard l(lock);
    if (!l.held() || !listOpen) return;
    // Must come before the clearing below, since write erases the file when it finds neither
    // entries nor kept lines.
    write();
    list.clear();
    listOpen = false;
    kept.clear();
    keepFile = false;
}

bool Killfile::add(const char *name, const char *address) {
    LockGuard l(lock);
    if (!l.held() || !listOpen) return false;
    std::string key;
    if (!nameFormat(&key, name, address)) return false;
    if (listFind(key)) return false;
    reference = Clock::timeGet();
    // The zeros make listAdd fill in the present time and the lifetime from the settings. A new
    // poster thus passes the same checks as a line of the file.
    if (listAdd((key + "\t0\t0").c_str()) != taken) return false;
    // Into its place; the entries before it are in order.
    const std::string &added = list.back().name;
    // With A, C, E and a new B at the end, lower_bound finds C and the rotation gives A, B, C, E.
    // The search is over before the rotation moves the element that added refers to.
    std::rotate(std::lower_bound(list.begin(), list.end() - 1, added, keyBefore), list.end() - 1, list.end());
    changed();
    return true;
}

bool Killfile::add(const char *name, const char *address, int64_t expires) {
    std::string key;
    if (!nameFormat(&key, name, address) || !add(name, address)) return false;
    // Zero or less keeps the expiry that listAdd chose.
    return expires <= 0 || expirySet(key, expires);
}

std::vector<Killfile::Bozo> Killfile::entries() {
    LockGuard l(lock);
    if (!l.held() || !listOpen) return {};
    return list;
}

bool Killfile::remove(const std::string &key) {
    LockGuard l(lock);
    if (!l.held() || !listOpen) return false;
    Bozo *at = listFind(key);
    if (!at) return false;
    // Turns the pointer into an index for erase, which closes the gap and keeps the order, so no
    // new sort is needed.
    list.erase(list.begin() + (at - list.data()));
    changed();
    return true;
}

bool Killfile::expirySet(const std::string &key, int64_t expires) {
    LockGuard l(lock);
    if (!l.held() || !listOpen) return false;
    Bozo *at = listFind(key);
    if (!at) return false;
    at->expires = expires;
    // Only the counter is raised: the hook is for posters added or removed, and the set of posters
    // is unchanged. The order depends on the name alone and stays valid.
    ++changes;
    return true;
}

bool Killfile::save() {
    LockGuard l(lock);
    // The tests come before write, so a save after Stop cannot erase the file on account of the
    // emptied list.
    return l.held() && listOpen && write();
}

uint64_t Killfile::serial() { return changes.load(); }

void Killfile::changeHookSet(void (*hook)(void *), void *data) {
    LockGuard l(lock);
    changeHook = hook;
    changeData = data;
}

void Killfile::changeHookClear(void *data) {
    LockGuard l(lock);
    // A hook set since then with other data stays in place.
    if (changeData != data) return;
    changeHook = nullptr;
    changeData = nullptr;
}

bool Killfile::find(const char *name, const char *address) {
    LockGuard l(lock);
    if (!l.held() || !listOpen || list.empty()) return false;
    std::string key;
    if (!nameFormat(&key, name, address)) return false;
    // The expiry is not looked at here. It is judged when listAdd takes a line, so an entry that
    // runs out in the meantime still matches until the file is read again.
    return listFind(key) != nullptr;
}

bool Killfile::applyToDownload() {
    LockGuard l(lock);
    return killfileApplyToDownload;
}

unsigned long Killfile::count() {
    LockGuard l(lock);
    // Zero also stands for a list that is not open or a lock that was not obtained.
    return l.held() && listOpen ? list.size() : 0;
}
