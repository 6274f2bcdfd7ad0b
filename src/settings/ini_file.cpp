#include "settings/ini_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/alert.h"
#include "base/clock.h"
#include "base/text.h"
#include "files/file_replace.h"
#include "files/file_types.h"
#include "files/paths.h"
#include "files/text_file.h"

namespace {

constexpr uint64_t bufferSize = 16384;

// A carriage return is not in this set, so trimming does not remove it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string trimBlanks(std::string_view t) {
    size_t b = 0, e = t.size();
    while (b < e && isBlank(t[b])) ++b;
    while (e > b && isBlank(t[e - 1])) --e;
    return std::string(t.substr(b, e - b));
}

// strchr also finds the terminator of `drop`, so a NUL character in the text is removed along with
// the listed ones.
std::string removeAll(std::string_view t, const char *drop) {
    std::string r;
    for (char c : t)
        if (!strchr(drop, c)) r += c;
    return r;
}

bool same(const std::string &a, const char *b) { return Text::cmp(a.c_str(), b, false) == 0; }

std::string cut(std::string s, size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

// A body that already reaches commentColumn gets the comment attached without a space. The line
// still reads back the same, since parse splits at the semicolon and trims what stands before it.
std::string padComment(std::string body, const std::string &comment) {
    if (body.size() < IniFile::commentColumn) body.append(IniFile::commentColumn - body.size(), ' ');
    return body + comment;
}

// A value the plain form would not give back: a ';' starts a comment, outer
// blanks are trimmed, and a leading quote could be taken for the quoted form.
bool needsQuotes(std::string_view v) {
    return !v.empty() &&
           (v.find(';') != std::string_view::npos || isBlank(v.front()) || isBlank(v.back()) || v.front() == '"');
}

// The quoted string that starts at `at` (a '"'), a doubled quote standing for
// one: its text, and in `end` the position after the closing quote.
bool unquote(std::string_view t, size_t at, std::string *out, size_t *end) {
    out->clear();
    for (size_t i = at + 1; i < t.size(); ++i) {
        if (t[i] != '"') {
            *out += t[i];
        } else if (i + 1 < t.size() && t[i + 1] == '"') {
            *out += '"';
            ++i;
        } else {
            *end = i + 1;
            return true;
        }
    }
    return false;
}

// The fallback guarantees a non-empty name, which pathsSet needs to form a file name when the
// caller gives none.
const char *progNameGet() {
    const char *n = Paths::instance().progName();
    return n && *n ? n : "vellomark";
}

// A sheet of paper with a section header and three key lines.
const char settingsIcon[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">\n"
    "<path d=\"M6 2h14l6 6v22H6z\" fill=\"#fdfdf6\" stroke=\"#5a6470\" stroke-width=\"1.5\"/>\n"
    "<path d=\"M20 2v6h6\" fill=\"#dfe3e8\" stroke=\"#5a6470\" stroke-width=\"1.5\"/>\n"
    "<path d=\"M10 11h-1v4h1M17 11h1v4h-1\" fill=\"none\" stroke=\"#2f6db5\" stroke-width=\"1.5\"/>\n"
    "<path d=\"M10 19h6M18 19h4M10 23h5M17 23h5M10 27h7M19 27h3\" stroke=\"#5a6470\" stroke-width=\"1.5\"/>\n"
    "</svg>\n";

const char *const settingsExtensions[] = {IniFile::mimeExtension, nullptr};
const FileTypes::AttrDesc noAttributes[] = {{nullptr, nullptr, 0, false, false, 0, 0, false}};
const FileTypes::FileType settingsType = {settingsIcon,      IniFile::mimeType,  IniFile::mimeShort,
                                          IniFile::mimeLong, settingsExtensions, noAttributes};

} // namespace

bool IniFile::mimeInstall() { return FileTypes::install(&settingsType); }

bool IniFile::mimeUninstall() { return FileTypes::uninstall(&settingsType); }

IniFile::IniFile() = default;
IniFile::~IniFile() = default;

// Ends each operation as well as starting it, so lines and errors do not outlive a call. first_
// goes back to OK here, so callers copy it beforehand. The two paths are kept.
void IniFile::reset() {
    for (ErrorList &e : errors_) e = ErrorList();
    errorCount_ = 0;
    first_ = DiskFile::OK;
    lines_.clear();
    lines_.shrink_to_fit();
}

void IniFile::record(Error code, DiskFile::Error fileError, const char *ext, uint32_t line, const Section *section,
                     const Item *item, uint32_t instance) {
    // Set before the limit check, so the returned result is right even when the list has no room.
    // Later errors do not replace the first one.
    if (first_ == DiskFile::OK) first_ = fileError;
    if (errorCount_ >= maxErrors) return;
    ErrorList &e = errors_[errorCount_++];
    e.code = code;
    e.fileError = fileError;
    // Only the pointer is stored, so `ext` must outlive the error list; the callers pass literals.
    e.ext = ext;
    e.line = line;
    // Errors about the file as a whole come without a section or an item and get empty names.
    e.section = section && section->name ? section->name : "";
    e.key = item ? key(*item, instance) : "";
    e.instance = instance;
}

std::string IniFile::errorText(const ErrorList &e) {
    char buf[lineMax * 4];
    std::string what = "[" + e.section + "] item '" + e.key + "'";
    const char *fileText = DiskFile::errorStr(e.fileError);
    switch (e.code) {
    case errRead: Text::format(buf, sizeof buf, "Couldn't read file: %s", fileText); break;
    case errRename: Text::format(buf, sizeof buf, "Couldn't rename file: %s", fileText); break;
    case errErase: Text::format(buf, sizeof buf, "Couldn't erase file: %s", fileText); break;
    case errOpen: Text::format(buf, sizeof buf, "Couldn't open file: %s", fileText); break;
    case errWrite: Text::format(buf, sizeof buf, "Couldn't write file: %s", fileText); break;
    case errMissing: Text::format(buf, sizeof buf, "%s is required and was not found", what.c_str()); break;
    case errInvalid:
        Text::format(buf, sizeof buf, "Line %lu: %s is set to an invalid value", (unsigned long)e.line, what.c_str());
        break;
    case errNoValue:
        Text::format(buf, sizeof buf, "Line %lu: %s is required but has no value", (unsigned long)e.line, what.c_str());
        break;
    case errEmpty: Text::format(buf, sizeof buf, "The file is empty"); break;
    default: buf[0] = 0; break;
    }
    return buf;
}

std::string IniFile::alertText(const ErrorList *errors, unsigned count, const char *progName,
                               const std::string &iniPath, const std::string &bakPath) {
    char buf[lineMax * 4];
    std::string s;
    Text::format(buf, sizeof buf, "%s initialization file problem\n", progName ? progName : "");
    s += buf;
    const char *path = (count && !strcmp(errors[0].ext, ".bak")) ? bakPath.c_str() : iniPath.c_str();
    Text::format(buf, sizeof buf, "Filename: %s\n", path);
    s += buf;
    for (unsigned i = 0; i < maxErrors; ++i) {
        s += '\n';
        if (i >= count || errors[i].code == errNone) break;
        const ErrorList &e = errors[i];
        s += errorText(e);
        if ((e.code >= errRead && e.code <= errWrite) || e.code == errEmpty) break;
        s += '\n';
    }
    return cut(s, alertMax);
}

void IniFile::alert() {
    if (!errorCount_) return;
    std::string text = alertText(errors_, errorCount_, progNameGet(), iniPath_, bakPath_);
    // The text holds paths and key names, so it goes through "%s"; a percent sign in it would
    // otherwise be taken as a format.
    Alert::display("%s", text.c_str());
}

// `name` is a path without extension: "conf/app" gives "conf/app.ini" and "conf/app.bak". Null or
// empty selects the program's name in the preferences directory. The paths are set even when the
// result is false, so that the alert can show them.
bool IniFile::pathsSet(const char *name) {
    std::string stem;
    if (name && *name) stem = name;
    else stem = Text::pathJoin(Paths::instance().prefDir(), progNameGet());
    iniPath_ = stem + ".ini";
    bakPath_ = stem + ".bak";
    // One test covers both paths, because the two extensions are equally long.
    return iniPath_.size() <= pathMax;
}

// An item with a count of 2 or more has its instances numbered from 1 with at least four digits:
// "Port" at instance 0 becomes "Port0001". Reading, writing and error texts all use this form, so
// they agree on the spelling.
std::string IniFile::key(const Item &item, uint32_t instance) {
    std::string k = item.name ? item.name : "";
    if (item.count < 2) return k;
    char n[16];
    Text::format(n, sizeof n, "%04lu", (unsigned long)instance + 1);
    return k + n;
}

IniFile::List IniFile::parse(const std::string &text, uint32_t line) {
    List l;
    l.line = line;
    l.raw = text;
    size_t semi = text.find(';');
    std::string_view all(text);
    std::string content = trimBlanks(all.substr(0, semi));
    if (semi != std::string::npos) l.comment = text.substr(semi);
    if (content.empty()) {
        l.type = l.comment.empty() ? lineBlank : lineComment;
        return l;
    }
    if (content.size() >= 3 && content.front() == '[' && content.back() == ']') {
        l.type = lineSection;
        l.name = removeAll(std::string_view(content).substr(1, content.size() - 2), " \t\n");
        return l;
    }
    size_t eq = content.find('=');
    if (eq != std::string::npos && eq > 0) {
        std::string k = removeAll(std::string_view(content).substr(0, eq), "[] \t\n");
        if (!k.empty()) {
            l.type = lineItem;
            l.name = k;
            l.value = trimBlanks(std::string_view(content).substr(eq + 1, valueMax));
            if (!l.value.empty() && l.value.front() == '"') quoted(&l);
            return l;
        }
    }
    l.type = lineGarbage;
    l.comment.clear();
    return l;
}

// A value in quotes is taken as quoted only when it carries what the plain
// form cannot: a line such as Org = "Acme" still reads with its quotes, as
// files have always read it.
void IniFile::quoted(List *l) {
    const std::string &t = l->raw;
    size_t at = t.find('=') + 1;
    while (at < t.size() && isBlank(t[at])) ++at;
    std::string value;
    size_t end = 0;
    if (!unquote(t, at, &value, &end) || value.size() > valueMax || !needsQuotes(value)) return;
    while (end < t.size() && isBlank(t[end])) ++end;
    if (end < t.size() && t[end] != ';') return;
    l->value = value;
    l->comment = t.substr(end);
}

std::string IniFile::valueText(std::string_view value) {
    if (!needsQuotes(value)) return std::string(value);
    std::string q = "\"";
    for (char c : value) {
        q += c;
        if (c == '"') q += '"';
    }
    return q + '"';
}

// A line break cannot stand in a line of the file.
bool IniFile::writable(const char *value) { return !strpbrk(value, "\r\n"); }

// Returns the index of the first matching item line, or -1. A section may occur several times in
// the file; all its parts are searched in order. Items above the first header belong to no section
// and are not found. The index holds only until lines_ is next changed.
long IniFile::find(const Section &section, const std::string &k, bool mark) {
    bool inSection = false;
    long header = -1;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const List &l = lines_[i];
        if (l.type == lineSection) {
            inSection = same(l.name, section.name);
            if (inSection) header = long(i);
        } else if (l.type == lineItem && inSection && Text::cmp(l.name.c_str(), k.c_str(), false) == 0) {
            // Marks the item and the header it stands under, because write drops headers that are
            // not marked. `header` is valid here, since inSection is set only by a header.
            if (mark) {
                lines_[i].used = true;
                lines_[size_t(header)].used = true;
            }
            return long(i);
        }
    }
    return -1;
}

// One secret section is enough to make the whole file secret, as the file mode cannot cover a part
// of it.
bool IniFile::secretList(Section **sections) {
    for (Section **s = sections; s && *s; ++s)
        if ((*s)->secret) return true;
    return false;
}

std::string IniFile::formatLine(const std::string &body, const char *help, bool numbered, uint32_t instance) {
    std::string s = body;
    if (help) {
        std::string comment = std::string(";") + help;
        if (numbered) {
            char n[16];
            Text::format(n, sizeof n, " %04lu", (unsigned long)instance + 1);
            comment += n;
        }
        s = padComment(s, comment);
    }
    return cut(s, std::max(lineMax, body.size())); // never into the key's value
}

// Reads the file into the line list. NOT_FOUND is returned without a report.
DiskFile::Error IniFile::load(const std::string &path, const char *ext, bool *missing) {
    *missing = false;
    lines_.clear();
    TextFile file;
    DiskFile::Error r = file.open(path.c_str(), TextFile::READ, bufferSize);
    if (r == DiskFile::NOT_FOUND) {
        *missing = true;
        return r;
    }
    if (r != DiskFile::OK) {
        record(errOpen, r, ext);
        return r;
    }
    char text[TextFile::fileLineMax + 2];
    uint32_t number = 0;
    try {
        for (;;) {
            r = file.read(text, sizeof text);
            if (r == DiskFile::END_OF_FILE) {
                r = DiskFile::OK;
                break;
            }
            if (r != DiskFile::OK) break;
            lines_.push_back(parse(text, ++number));
        }
    } catch (const std::bad_alloc &) {
        r = DiskFile::NO_MEMORY;
    }
    file.close();
    if (r != DiskFile::OK) {
        lines_.clear();
        record(errRead, r, ext);
    }
    return r;
}

bool IniFile::hasItems() const {
    for (const List &l : lines_)
        if (l.type == lineItem) return true;
    return false;
}

bool IniFile::verify(Section **sections, bool bind, bool report, const char *ext) {
    bool good = true;
    std::vector<char> scratch;
    for (Section **sp = sections; sp && *sp; ++sp) {
        const Section &sect = **sp;
        for (const Item *it = sect.items; it && it->name && it->type != Field::typeUnknown; ++it) {
            if (!it->variable) continue; // an unbound section binds nothing
            for (uint32_t i = 0; i < it->count; ++i) {
                void *var = (char *)it->variable + size_t(i) * it->stride;
                if (!bind) {
                    scratch.assign(size_t(it->size) + 8, 0);
                    var = scratch.data();
                }
                long at = find(sect, key(*it, i), bind);
                if (at < 0 || lines_[size_t(at)].value.empty()) {
                    if (i < it->required) {
                        good = false;
                        if (report)
                            record(at < 0 ? errMissing : errNoValue, DiskFile::CONTENTS_INVALID, ext,
                                   at < 0 ? 0 : lines_[size_t(at)].line, &sect, it, i);
                    } else if (bind && it->clearMissing && it->count >= 2) {
                        memset(var, 0, it->size);
                    }
                    continue;
                }
                const List &l = lines_[size_t(at)];
                int c = Field::convert(it->type, var, Field::typeString, l.value.c_str(), it->size, l.value.size() + 1,
                                       it->index, it->minimum, it->maximum, it->check);
                if (c != Field::resultOK && c != Field::resultEmpty) {
                    good = false;
                    if (report) record(errInvalid, DiskFile::CONTENTS_INVALID, ext, l.line, &sect, it, i);
                }
            }
        }
    }
    return good;
}

bool IniFile::loadGood(Section **sections, const std::string &path, const char *ext, bool *missing,
                       DiskFile::Error *loaded) {
    ErrorList saved[maxErrors];
    for (unsigned i = 0; i < maxErrors; ++i) saved[i] = errors_[i];
    unsigned savedCount = errorCount_;
    DiskFile::Error savedFirst = first_;
    *loaded = load(path, ext, missing);
    bool good = *loaded == DiskFile::OK && hasItems() && verify(sections, false, false, ext);
    for (unsigned i = 0; i < maxErrors; ++i) errors_[i] = saved[i];
    errorCount_ = savedCount;
    first_ = savedFirst;
    return good;
}

DiskFile::Error IniFile::read(Section **sections, const char *name) {
    LockGuard held(lock_);
    reset();
    if (!pathsSet(name)) {
        record(errOpen, DiskFile::PATH_INVALID, ".ini");
    } else {
        bool missing = false;
        DiskFile::Error r = load(iniPath_, ".ini", &missing);
        if (missing) {
            reset();
            return r;
        }
        if (r == DiskFile::OK) {
            bool blank = true; // nothing but blank and comment lines, or none
            for (const List &l : lines_) blank = blank && (l.type == lineBlank || l.type == lineComment);
            if (blank) record(errEmpty, DiskFile::CONTENTS_INVALID, ".ini");
            else verify(sections, true, true, ".ini");
        }
        // The last good copy stands in for a broken file; the file itself is
        // left for the user to look at until the next write replaces it.
        bool bakMissing = false;
        DiskFile::Error loaded = DiskFile::OK;
        if (first_ != DiskFile::OK && loadGood(sections, bakPath_, ".bak", &bakMissing, &loaded)) {
            verify(sections, true, false, ".bak");
            FileReplace::notice(iniPath_ + ": " + errorText(errors_[0]) + "; read from " + bakPath_ + " instead");
            reset();
            return DiskFile::OK;
        }
    }
    return finish();
}

// Gives the new file the settings-file type. A volume without extended
// attributes cannot hold a file type at all; the settings themselves are written.
static DiskFile::Error typeSet(TextFile &file, const std::string &iniPath) {
    DiskFile::Error r = file.mimeSet(IniFile::mimeType);
    if (r == DiskFile::OK) return file.styledEditSet();
    bool attributes = true;
    std::string dir = iniPath.substr(0, iniPath.rfind('/') + 1);
    if (DiskFile::dirAllowsStore(dir.empty() ? "." : dir.c_str(), &attributes) == DiskFile::OK && !attributes)
        return file.styledEditSet();
    return r;
}

DiskFile::Error IniFile::storeLines(const std::vector<std::string> &text, bool secret, bool backup) {
    FileReplace out;
    DiskFile::Error r = out.begin(iniPath_.c_str(), secret, bufferSize);
    if (r != DiskFile::OK) {
        record(errOpen, r, ".ini");
        return r;
    }
    for (const std::string &l : text) {
        r = out.file().write(l.c_str());
        if (r != DiskFile::OK) {
            record(errWrite, r, ".ini");
            return r;
        }
    }
    r = typeSet(out.file(), iniPath_);
    if (r == DiskFile::OK) r = out.commit(backup ? bakPath_.c_str() : nullptr);
    if (r != DiskFile::OK) record(errWrite, r, ".ini");
    return r;
}

// Replaces the file with the line list.
DiskFile::Error IniFile::store(bool secret, bool backup) {
    std::vector<std::string> text;
    text.reserve(lines_.size());
    for (const List &l : lines_) {
        if (!l.changed) {
            text.push_back(l.raw);
            continue;
        }
        std::string body = l.name + " = " + valueText(l.value);
        std::string t = l.comment.empty() ? body : padComment(body, l.comment);
        text.push_back(cut(t, std::max(lineMax, body.size())));
    }
    return storeLines(text, secret, backup);
}

// The end of each call: its problems said, the state cleared, the first
// problem returned.
DiskFile::Error IniFile::finish() {
    alert();
    DiskFile::Error result = first_;
    reset();
    return result;
}

// A file name that cannot be made into the file's path: said, and the state cleared.
DiskFile::Error IniFile::pathRefused() {
    record(errOpen, DiskFile::PATH_INVALID, ".ini");
    return finish();
}

DiskFile::Error IniFile::write(Section **sections, const char *name) {
    LockGuard held(lock_);
    reset();
    if (!pathsSet(name)) return pathRefused();
    bool missing = false;
    DiskFile::Error r = DiskFile::OK;
    const bool good = loadGood(sections, iniPath_, ".ini", &missing, &r);
    if (missing) {
        reset();
        return r;
    }
    if (!good) {
        // A broken file never becomes the backup, and the update starts from
        // the backup when that reads cleanly.
        std::vector<List> current;
        current.swap(lines_);
        bool bakMissing = false;
        DiskFile::Error loaded = DiskFile::OK;
        if (loadGood(sections, bakPath_, ".bak", &bakMissing, &loaded)) {
            r = DiskFile::OK;
        } else {
            lines_.swap(current);
            if (r != DiskFile::OK) record(errRead, r, ".ini");
        }
    }
    if (r == DiskFile::OK) {
        try {
            for (Section **sp = sections; sp && *sp; ++sp) {
                const Section &sect = **sp;
                for (const Item *it = sect.items; it && it->name && it->type != Field::typeUnknown; ++it) {
                    for (uint32_t i = 0; i < it->count; ++i) {
                        std::string k = key(*it, i);
                        if (i >= it->saveCount) {
                            if (!it->clearMissing) find(sect, k, true);
                            continue;
                        }
                        long at = find(sect, k, true);
                        if (!it->variable) continue;
                        char text[lineMax + 1];
                        const void *var = (const char *)it->variable + size_t(i) * it->stride;
                        // A value the save refuses would write an empty text over the
                        // user's: the stored line stays, and no line is added.
                        if (Field::convert(Field::typeString, text, it->type, var, sizeof text, it->size, it->index,
                                           it->minimum, it->maximum, it->check) != Field::resultOK ||
                            !writable(text))
                            continue;
                        if (at >= 0) {
                            List &l = lines_[size_t(at)];
                            if (l.value != text) {
                                l.value = text;
                                l.changed = true;
                            }
                            continue;
                        }
                        long header = -1;
                        for (size_t j = 0; j < lines_.size() && header < 0; ++j)
                            if (lines_[j].type == lineSection && same(lines_[j].name, sect.name)) header = long(j);
                        if (header < 0) {
                            List blank;
                            blank.type = lineBlank;
                            lines_.push_back(blank);
                            List head;
                            head.type = lineSection;
                            head.name = sect.name;
                            head.raw = formatLine(std::string("[") + sect.name + "]", sect.help, false, 0);
                            lines_.push_back(head);
                            header = long(lines_.size() - 1);
                        }
                        lines_[size_t(header)].used = true;
                        List added;
                        added.type = lineItem;
                        added.name = k;
                        added.value = text;
                        added.used = true;
                        added.raw = formatLine(k + " = " + valueText(text), it->help, it->count >= 2, i);
                        lines_.insert(lines_.begin() + header + 1, added);
                    }
                }
            }
            std::vector<List> kept;
            kept.reserve(lines_.size());
            bool keepItems = false; // the section the lines stand in keeps unknown keys
            for (List &l : lines_) {
                if (l.type == lineGarbage) continue;
                if (l.type == lineSection) {
                    keepItems = false;
                    for (Section **sp = sections; sp && *sp; ++sp)
                        if (same(l.name, (*sp)->name)) keepItems = (*sp)->keepUnknown;
                }
                if (l.type == lineSection && !l.used) continue;
                if (l.type == lineItem && !l.used && !keepItems) continue;
                kept.push_back(std::move(l));
            }
            lines_.swap(kept);
        } catch (const std::bad_alloc &) {
            record(errRead, DiskFile::NO_MEMORY, ".ini");
        }
        if (first_ == DiskFile::OK) store(secretList(sections), good);
    }
    return finish();
}

DiskFile::Error IniFile::writeDefault(Section **sections, const char *name) {
    LockGuard held(lock_);
    reset();
    bool secret = secretList(sections);
    if (!pathsSet(name)) return pathRefused();

    // The file replaced is kept as the backup when it is a good one.
    bool missing = false;
    DiskFile::Error loaded = DiskFile::OK;
    const bool good = loadGood(sections, iniPath_, ".ini", &missing, &loaded);
    lines_.clear();
    std::vector<std::string> out;
    char buf[lineMax + 1];
    Text::format(buf, sizeof buf, "; %s initialization file", progNameGet());
    out.push_back(buf);
    Text::format(buf, sizeof buf, "; Created %s", Clock::timeGetStr().c_str());
    out.push_back(buf);
    for (Section **sp = sections; sp && *sp; ++sp) {
        const Section &sect = **sp;
        if (!sect.write) continue;
        out.push_back("");
        out.push_back(formatLine(std::string("[") + sect.name + "]", sect.help, false, 0));
        auto line = [&](const Item &it, uint32_t i) {
            char text[lineMax + 1] = "";
            if (it.defaultText) Text::copy(text, it.defaultText, sizeof text);
            else if (it.variable)
                (void)Field::convert(Field::typeString, text, it.type,
                                     (const char *)it.variable + size_t(i) * it.stride, sizeof text, it.size, it.index,
                                     it.minimum, it.maximum, it.check);
            if (!writable(text)) text[0] = 0;
            out.push_back(formatLine(key(it, i) + " = " + valueText(text), it.help, it.count >= 2, i));
        };
        for (const Item *it = sect.items; it && it->name && it->type != Field::typeUnknown;) {
            uint32_t group = 1;
            if (it->group >= 2) {
                while (group < it->group && it[group].name && it[group].type != Field::typeUnknown) ++group;
                uint32_t most = 0;
                for (uint32_t g = 0; g < group; ++g) most = std::max(most, it[g].defaultCount);
                for (uint32_t i = 0; i < most; ++i)
                    for (uint32_t g = 0; g < group; ++g)
                        if (i < it[g].defaultCount) line(it[g], i);
            } else {
                for (uint32_t i = 0; i < it->defaultCount; ++i) line(*it, i);
            }
            it += group;
        }
    }
    storeLines(out, secret, good);
    return finish();
}
