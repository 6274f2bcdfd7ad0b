/*
 * Expands the row lists of the header into the program's variables, the engine's item tables and
 * the rows that describe them. Program items point at their global variables for good, while the
 * server items form one shared table that is pointed at a record for one file operation and
 * cleared afterwards. A server read takes serverLock, puts the `older` values into the record,
 * binds it, lets an IniFile fill it and unbinds it. Defaults take another path, from a row's text
 * through freshSet into the variable. Program defaults are first set during static initialisation;
 * names and checks of higher layers are attached later and apply from then on.
 */
#include "settings/schema.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "base/host_name.h"
#include "base/text.h"

// ---- variables ---------------------------------------------------------------

#define VM_SETTING_DEFINE(variable, type, ...) type variable;
// Only X rows define a variable here. B rows expand to nothing, since they bind parts of the
// frames, columns and colours, which are defined by hand below.
#define VM_SETTING_SECTION(list, ...) list(VM_SETTING_DEFINE, VM_SETTING_BOUND)
VM_PROGRAM_SECTIONS(VM_SETTING_SECTION)
#undef VM_SETTING_SECTION
#undef VM_SETTING_DEFINE

SettingsFrame windowFrame;
SettingsFrame editFrame;
ColumnSettings columnSettings[columnCount];
Field::Rgb colorSettings[colorCount];

// ---- name tables ------------------------------------------------------------

// The first name of a value is the one written.
const Text::Index storageDownloadNames[] = {
    {0, "[Unknown]"}, {1, "NoDownload"}, {2, "HeadersOnly"}, {3, "HeadersAndBodies"}, {0, nullptr}};
// Several names may share a value, so more spellings are read than written: "Transfers" reads as
// 2, and 2 is written as "ActionsAndTransfers".
const Text::Index storageLoggingNames[] = {{0, "Off"},
                                           {0, "No"},
                                           {0, "None"},
                                           {1, "ActionsOnly"},
                                           {1, "Actions"},
                                           {2, "ActionsAndTransfers"},
                                           {2, "ActionsTransfers"},
                                           {2, "Transfers"},
                                           {0, nullptr}};
const Text::Index windowFocusNames[] = {{1, "Storage"}, {2, "Headers"}, {3, "Message"}, {0, nullptr}};
const Text::Index windowLanguageNames[] = {{0, "Desktop"}, {1, "English"}, {2, "German"}, {0, nullptr}};
// Each language by its own name, as a reader of it looks for it.
const Text::Index languageChoices[] = {{0, "The desktop's"}, {1, "English"}, {2, "Deutsch"}, {0, nullptr}};
const Text::Index progressTabNames[] = {{0, "Progress"}, {1, "Actions"}, {2, "Errors"}, {0, nullptr}};
const Text::Index serverSecurityNames[] = {
    {SECURITY_TLS, "TLS"}, {SECURITY_STARTTLS, "STARTTLS"}, {SECURITY_NONE, "None"}, {0, nullptr}};

// Starts at 1 like the row's minimum, so the pop-up has no entry for the 0 that the file's name
// table knows.
const Text::Index downloadChoices[] = {
    {1, "No download"}, {2, "Headers only"}, {3, "Headers and bodies"}, {0, nullptr}};
const Text::Index loggingChoices[] = {{0, "Off"}, {1, "Actions only"}, {2, "Actions and transfers"}, {0, nullptr}};
const Text::Index securityChoices[] = {
    {SECURITY_TLS, "TLS (port 563)"}, {SECURITY_STARTTLS, "STARTTLS"}, {SECURITY_NONE, "None"}, {0, nullptr}};
const Text::Index settingCharsetMenu[] = {{0, nullptr}};

// ---- sections -----------------------------------------------------------------

namespace {

// The engine's item for one row; server items are bound per operation.
constexpr IniFile::Item itemOf(void *variable, size_t size, const SettingRow &r) {
    // The result is filled by position, so its order must follow the members of IniFile::Item. For
    // repeated keys `required` is a number of instances (8 of the 11 columns); for a plain key the
    // row's flag becomes 1 or 0. The null default text makes a fresh file take the variable's
    // current value, not the row's `fresh`.
    const SettingInstances &n = r.instances;
    uint32_t required = n.count > 1 ? n.required : r.required ? 1 : 0;
    return {r.key,   nullptr, r.help,   r.type,   variable, uint32_t(size), r.names, r.minimum, r.maximum,
            r.check, n.count, n.stride, required, n.count,  n.count,        false,   n.group};
}

// Closes an item table. The loops in itemFind and programSettings stop only at its null name, so
// each table they walk needs it.
constexpr IniFile::Item end() {
    return {nullptr, nullptr, nullptr, Field::typeUnknown, nullptr, 0, nullptr, 0, 0, nullptr, 1, 0, 0, 1, 1, false, 0};
}

#define VM_ITEM(variable, type, ...) itemOf(&variable, sizeof variable, SettingRow{__VA_ARGS__}),
#define VM_ITEM_BOUND(variable, ...) itemOf(&variable, sizeof variable, SettingRow{__VA_ARGS__}),
#define VM_ROW(variable, type, ...) SettingRow{__VA_ARGS__},
#define VM_ROW_BOUND(variable, ...) SettingRow{__VA_ARGS__},
// Makes two arrays from the same list, so row i describes item i; the items have one more element,
// the end mark. Items stay writable because names and checks are attached at run time. Being
// constinit, both are complete before dynamic initialisation starts, which defaultsSet relies on.
#define VM_SETTING_SECTION(list, section, ...)                                                                         \
    constinit IniFile::Item section##Items[] = {list(VM_ITEM, VM_ITEM_BOUND) end()};                                   \
    constinit const SettingRow section##Rows[] = {list(VM_ROW, VM_ROW_BOUND)};
VM_PROGRAM_SECTIONS(VM_SETTING_SECTION)
#undef VM_SETTING_SECTION

#define VM_SERVER_ITEM(member, type, ...) itemOf(nullptr, sizeof(ServerSettings::member), SettingRow{__VA_ARGS__}),
constinit IniFile::Item serverItems[] = {VM_SERVER_SETTINGS(VM_SERVER_ITEM) end()};
#define VM_SERVER_ROW(member, type, ...)                                                                               \
    {SettingRow{__VA_ARGS__}, offsetof(ServerSettings, member), sizeof(ServerSettings::member)},
// A server setting has no fixed address, so its row is kept with the member's place and size in
// ServerSettings. The address is worked out from the record at hand.
struct ServerRow {
    SettingRow row;
    size_t offset, size;
};
constinit const ServerRow serverRows[] = {VM_SERVER_SETTINGS(VM_SERVER_ROW)};
// Counts the rows without the end mark of serverItems, so an index below it is valid in both
// tables.
constexpr size_t serverRowCount = sizeof serverRows / sizeof serverRows[0];

// Per instance; the column rows have no default of their own.
const ColumnSettings columnDefaults[columnCount] = {
    {"Subject", true, true, 10, 126, 0, true},
    {"Author", true, true, 136, 86, 0, true},
    {"E-Mail Address", false, false, 0, 58, 0, true},
    {"Newsgroups", false, true, 0, 160, 0, true},
    {"To", false, false, 0, 58, 0, true},
    {"Date/Time", true, false, 222, 116, 1, true},
    {"Filename", false, false, 0, 100, 0, true},
    {"Size", false, false, 0, 66, 0, true},
    {"Lines", true, false, 338, 35, 0, true},
    {"Charset", false, false, 0, 66, 0, true},
    {"Score", false, false, 0, 45, 0, true},
};

// Set by programDefaults before any default is expanded; freshSet reads it for "~".
std::string homePath;
// The server section is one table bound to one record at a time.
std::mutex serverLock;

// An empty HOME counts as unset, and "/" is the last resort, so the result is never empty.
std::string homeFind() {
    const char *h = getenv("HOME");
    if (h && *h) return h;
    if (struct passwd *pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/";
}

// A row's default into its variable; in program defaults "~" starts the home
// directory. Defaults are taken as written, before the checks of higher layers
// are bound.
void freshSet(const SettingRow &row, const IniFile::Item &item, void *variable, const char *text, bool home) {
    // Clears the whole variable first, so a row without a default ends as zero or empty and no old
    // text is left behind a shorter new one.
    memset(variable, 0, item.size);
    if (!text) return;
    std::string value = text;
    // Only a lone "~" or a leading "~/" is expanded: with the home directory /home/user,
    // "~/sig.txt" becomes /home/user/sig.txt. Text such as "~other" stays as written.
    if (home && value == "~") value = homePath;
    else if (home && value.rfind("~/", 0) == 0) value = Text::pathJoin(homePath, value.c_str() + 2);
    (void)Field::convert(row.type, variable, Field::typeString, value.c_str(), item.size, value.size() + 1, row.names,
                         Field::noMinimum, Field::noMaximum, nullptr);
}

// Returns null when no key matches exactly. The bind functions use the result unchecked, so a key
// they name must be renamed there and in its row together.
IniFile::Item *itemFind(IniFile::Section &section, const char *key) {
    for (IniFile::Item *it = section.items; it->name; ++it)
        if (strcmp(it->name, key) == 0) return it;
    return nullptr;
}

// The variables hold their defaults before anything reads them.
const bool defaultsSet = (Settings::programDefaults(), true);

} // namespace

#define VM_SETTING_SECTION(list, section, name, help, keepUnknown)                                                     \
    constinit IniFile::Section section = {name, help, section##Items, true, false, keepUnknown};
VM_PROGRAM_SECTIONS(VM_SETTING_SECTION)
#undef VM_SETTING_SECTION
constinit IniFile::Section serverSect = {"Server", "USENET server settings", serverItems, true, true};

#define VM_SETTING_SECTION(list, section, ...) &section,
IniFile::Section *programSections[] = {VM_PROGRAM_SECTIONS(VM_SETTING_SECTION) nullptr};
#undef VM_SETTING_SECTION
IniFile::Section *serverSections[] = {&serverSect, nullptr};

// ---- Settings -------------------------------------------------------------------

const std::vector<SettingEntry> &Settings::programSettings() {
    // Built once, at the first call, which can come from defaultsSet during static initialisation.
    // The entries point into the static tables, so names and checks bound later are seen through
    // them.
    static const std::vector<SettingEntry> entries = [] {
        std::vector<SettingEntry> v;
        auto add = [&v](IniFile::Section &section, const SettingRow *rows) {
            // Walks items and rows in step, relying on their common order. Offset and size stay 0
            // because a program item already holds its variable's address.
            for (IniFile::Item *it = section.items; it->name; ++it, ++rows) v.push_back({rows, &section, it, 0, 0});
        };
#define VM_SETTING_SECTION(list, section, ...) add(section, section##Rows);
        VM_PROGRAM_SECTIONS(VM_SETTING_SECTION)
#undef VM_SETTING_SECTION
        return v;
    }();
    return entries;
}

const std::vector<SettingEntry> &Settings::serverSettings() {
    static const std::vector<SettingEntry> entries = [] {
        std::vector<SettingEntry> v;
        // The item's variable is null unless a record is bound, so users of these entries reach a
        // value through the offset instead.
        for (size_t i = 0; i < serverRowCount; ++i)
            v.push_back({&serverRows[i].row, &serverSect, &serverItems[i], serverRows[i].offset, serverRows[i].size});
        return v;
    }();
    return entries;
}

// The result points into `entries`, which must outlive it and not be changed meanwhile; the two
// static lists meet this. Rows placed `none` are left out as long as `first` is a real place.
std::vector<const SettingEntry *> Settings::shownIn(const std::vector<SettingEntry> &entries, SettingPlace first,
                                                    SettingPlace last) {
    std::vector<const SettingEntry *> shown;
    for (const SettingEntry &e : entries)
        if (e.row->shown.place >= first && e.row->shown.place <= last) shown.push_back(&e);
    // Place decides before order: DownloadLimit (order 1) comes ahead of DaysToKeepMessages (order
    // 6) although the file has them the other way round. The stable sort keeps file order where
    // both are equal.
    std::stable_sort(shown.begin(), shown.end(), [](const SettingEntry *a, const SettingEntry *b) {
        const SettingShown &x = a->row->shown, &y = b->row->shown;
        return x.place != y.place ? x.place < y.place : x.order < y.order;
    });
    return shown;
}

void Settings::programDefaults(const char *home) {
    (void)defaultsSet;
    // Must come before the loop, since freshSet builds paths from it. An empty `home` is treated
    // like null.
    homePath = home && *home ? std::string(home) : homeFind();
    // freshSet fills a single variable, so keys with several instances are skipped here and the
    // column table is copied whole below.
    for (const SettingEntry &e : programSettings())
        if (e.row->instances.count <= 1) freshSet(*e.row, *e.item, e.item->variable, e.row->fresh, true);
    memcpy(columnSettings, columnDefaults, sizeof columnSettings);
}

// The pointer is good only until programDefaults sets the home directory again.
const char *Settings::home() { return homePath.c_str(); }

bool Settings::hostCheck(const void *v) { return HostName::serverCheck((const char *)v); }

bool Settings::hostPortCheck(const void *v) {
    std::string host;
    const char *text = (const char *)v;
    // With a port, only the host part goes to the check that hostCheck uses; otherwise the whole
    // text does. `host` is declared outside the condition because `text` may point into it.
    if (HostName::splitPort(text, &host, nullptr)) text = host.c_str();
    return HostName::serverCheck(text);
}

bool Settings::plainCheck(const void *v) { return Text::plain((const char *)v); }
bool Settings::printableCheck(const void *v) { return Text::printable((const char *)v); }

bool Settings::fingerprintCheck(const void *v) {
    const char *t = (const char *)v;
    if (!*t) return true;
    // 32 pairs of digits and 31 colons make 64 + 31 = 95 characters, which with the terminator
    // fill the 96 bytes of `trusted`.
    if (strlen(t) != 95) return false;
    for (size_t i = 0; i < 95; ++i) {
        char c = t[i];
        // Every third character is a colon: indexes 2, 5 and so on up to 92. The last one, 94, is
        // a digit. Lower-case digits are refused.
        bool ok = i % 3 == 2 ? c == ':' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
        if (!ok) return false;
    }
    return true;
}

void Settings::charsetBind(const Text::Index *names, Field::Check check) {
    // Both the storage default and the message setting take the same table. Only the pointer is
    // stored, so `names` must stay alive while the sections are in use.
    for (IniFile::Item *it : {itemFind(storageSect, "CharsetDefault"), itemFind(messageSect, "Charset")}) {
        it->index = names;
        it->check = check;
    }
}

void Settings::emailCheckBind(Field::Check check) {
    // Server files may be read on other threads meanwhile.
    std::lock_guard<std::mutex> g(serverLock);
    itemFind(serverSect, "PostMail")->check = check;
}

namespace {
// Atomic, so that a check can be bound while another thread is validating. Null means none is
// bound yet.
std::atomic<bool (*)(std::string_view, std::string *)> headerLineCheck{nullptr};
} // namespace

void Settings::headerLineCheckBind(bool (*check)(std::string_view line, std::string *error)) {
    headerLineCheck = check;
}

bool Settings::headerLinesCheck(const void *value) {
    std::string_view all((const char *)value);
    // Loaded once, so the lines of one value are judged by the same check even if another is bound
    // meanwhile.
    auto check = headerLineCheck.load();
    size_t at = 0;
    while (at <= all.size()) {
        // Looks for a backslash followed by the letter n, not a line break, because a value in the
        // file cannot hold one.
        size_t end = all.find("\\n", at);
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = Text::trim(all.substr(at, end - at));
        // Steps over the two separator characters. For "X-A: 1\nX-B: 2" the first line ends at 6
        // and the next starts at 8; that one ends at 14, the text's length, so `at` becomes 16 and
        // the loop stops.
        at = end + 2;
        // Blank lines are skipped, so an empty value passes.
        if (line.empty()) continue;
        std::string why;
        // Without a bound check a line needs a colon that is not its first character. The reason
        // given in `why` is dropped; callers learn only pass or fail.
        if (check ? !check(line, &why) : line.find(':') == std::string_view::npos || line[0] == ':') return false;
    }
    return true;
}

void Settings::serverBind(ServerSettings *s) {
    // Each item gets the record's address plus its member's offset. Null clears them all, so no
    // pointer to a finished record remains.
    for (size_t i = 0; i < serverRowCount; ++i)
        serverItems[i].variable = s ? (char *)s + serverRows[i].offset : nullptr;
}

void Settings::serverDefault(ServerSettings *s) {
    if (!s) return;
    memset(s, 0, sizeof *s);
    // Uses only the sizes in serverItems, not their variables, so neither binding nor serverLock
    // is needed. The password row's default is the buffer of messageServerPassword, so a new
    // server gets that setting's value at the time of the call.
    for (size_t i = 0; i < serverRowCount; ++i)
        freshSet(serverRows[i].row, serverItems[i], (char *)s + serverRows[i].offset, serverRows[i].row.fresh, false);
}

bool Settings::serverSame(const ServerSettings &a, const ServerSettings &b) {
    // Compares member by member, as padding and the bytes behind a text's terminator may differ
    // between equal records.
    for (const ServerRow &r : serverRows) {
        const char *x = (const char *)&a + r.offset, *y = (const char *)&b + r.offset;
        if (r.row.type == Field::typeString ? strncmp(x, y, r.size) != 0 : memcmp(x, y, r.size) != 0) return false;
    }
    return true;
}

void Settings::serverCopy(ServerSettings *to, const ServerSettings &from) {
    for (const ServerRow &r : serverRows) {
        char *t = (char *)to + r.offset;
        const char *f = (const char *)&from + r.offset;
        // strnlen stops at the member's size, so a text without a terminator is not read on into
        // the next member.
        if (r.row.type == Field::typeString) Text::copy(t, std::string_view(f, strnlen(f, r.size)), r.size);
        else memcpy(t, f, r.size);
    }
}

namespace {
// One of the engine's calls over a server's file, with the server's record
// bound to its items for the call.
DiskFile::Error serverFile(ServerSettings *s, const char *name,
                           DiskFile::Error (IniFile::*call)(IniFile::Section **, const char *)) {
    // The caller must hold serverLock, because the item table is shared by the server operations;
    // taking it here again would lock the same mutex twice. The engine object is new for each
    // call, so no lines or errors carry over.
    Settings::serverBind(s);
    IniFile ini;
    DiskFile::Error r = (ini.*call)(serverSections, name);
    Settings::serverBind(nullptr);
    return r;
}
} // namespace

DiskFile::Error Settings::serverRead(ServerSettings *s, const char *name) {
    // Without a name the engine would open the program's own file.
    if (!s || !name || !*name) return DiskFile::PATH_INVALID;
    std::lock_guard<std::mutex> g(serverLock);
    // Has to precede the read, which then replaces what the file does hold. A file without
    // Security thus means None, although a new server starts with TLS. Rows without `older` keep
    // the record's value. The record is changed by this step even if the read then fails.
    for (size_t i = 0; i < serverRowCount; ++i)
        if (const char *older = serverRows[i].row.older)
            freshSet(serverRows[i].row, serverItems[i], (char *)s + serverRows[i].offset, older, false);
    DiskFile::Error r = serverFile(s, name, &IniFile::read);
    // Changes only the record; the file keeps its Login value until the next write.
    if (r == DiskFile::OK && s->login && (!s->username[0] || !s->password[0])) s->login = false;
    return r;
}

DiskFile::Error Settings::serverWrite(ServerSettings *s, const char *name) {
    if (!s || !name || !*name) return DiskFile::PATH_INVALID;
    std::lock_guard<std::mutex> g(serverLock);
    return serverFile(s, name, &IniFile::write);
}

// Writes what the record holds, not the rows' `fresh` values, so a new server's record has to go
// through serverDefault first.
DiskFile::Error Settings::serverWriteDefault(ServerSettings *s, const char *name) {
    if (!s || !name || !*name) return DiskFile::PATH_INVALID;
    std::lock_guard<std::mutex> g(serverLock);
    return serverFile(s, name, &IniFile::writeDefault);
}
