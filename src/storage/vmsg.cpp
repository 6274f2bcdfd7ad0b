/*
 * Reads and writes mail and news message files whose header values are mirrored in typed
 * attributes, described by attrTable. Writing goes from a parsed header through attrWriteAll,
 * which trims the strings to a byte budget and stores the set in one call. Reading goes through
 * fileOpen and attrReadAll into a DATA record, and fileSetup rebuilds the attributes from the
 * header text when they cannot be read. The caller owns the strings in DATA and releases them with
 * fileFree. An index hook hears of written Message-IDs, moves and removals. The rest picks free
 * file names, formats values for display and describes the file type.
 */
#include "storage/vmsg.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/str.h"
#include "base/timebase.h"
#include "platform/looper.h"

namespace {
// Both hooks are null until set. Callers load the pointer once into a local and test that copy, so
// a change made meanwhile on another thread cannot come between the test and the call.
std::atomic<VMSG::HTMLPATH> htmlProc{nullptr};
std::atomic<const VMSG::INDEXHOOK *> indexHook{nullptr};

const uint32_t typeCSTR = fourcc("CSTR");
const uint32_t typeTIME = fourcc("TIME");
const uint32_t typeLONG = fourcc("LONG");
const uint32_t typeBOOL = fourcc("BOOL");
const uint32_t typeLLNG = fourcc("LLNG");

// The whole packed attribute record of a file has to fit one extended attribute:
// about 4,000 bytes on ext4 with 4 KiB blocks, where the names and the numbers of
// the thirteen attributes take some 360. Long headers (References of a deep
// thread, a Newsgroups line of a wide cross-post) are cut so that the strings
// together stay within this budget, with room left for other tools' attributes.
constexpr size_t stringBudget = 3000;

// Relies on the enum order: the numbers from ATTR_SUBJECT up to ATTR_NEWSGROUPS are all strings. A
// numeric attribute placed among them would be handled as text.
bool isString(VMSG::ATTRNUM n) {
    return n <= VMSG::ATTR_NEWSGROUPS || n == VMSG::ATTR_MSGID || n == VMSG::ATTR_REFERENCES;
}

// Gives the address of the pointer, so that callers can free and replace the string through it. It
// has to cover the same attributes as isString, because attrReadAll stores each string through the
// result.
char **fieldOf(VMSG::DATA *d, VMSG::ATTRNUM n) {
    switch (n) {
    case VMSG::ATTR_SUBJECT: return &d->subject;
    case VMSG::ATTR_AUTHOR: return &d->author;
    case VMSG::ATTR_EMAIL: return &d->email;
    case VMSG::ATTR_TO: return &d->to;
    case VMSG::ATTR_NEWSGROUPS: return &d->newsgroups;
    case VMSG::ATTR_MSGID: return &d->msgid;
    case VMSG::ATTR_REFERENCES: return &d->references;
    default: return nullptr;
    }
}

// Cuts a UTF-8 text to at most n bytes without splitting a character.
void cutUTF8(std::string *s, size_t n) {
    // This return also keeps the index n below inside the text. Bytes of the form 10xxxxxx
    // continue a character, so the cut moves back to the byte that starts one: "aé" is 3 bytes,
    // and cut to 2 it becomes "a", not "a" with half an "é".
    if (s->size() <= n) return;
    while (n > 0 && (((unsigned char)(*s)[n]) & 0xC0) == 0x80) --n;
    s->resize(n);
}

// References keep the thread's first article and as many of the latest as fit.
void cutReferences(std::string *s, size_t n) {
    // With four references of 10 bytes and n = 35, the first takes 10, the fourth makes 21 and the
    // third 32 with their spaces; the second would make 43 and is left out. The result is the
    // first, third and fourth in their old order.
    if (s->size() <= n) return;
    std::vector<std::string> tokens;
    size_t p = 0;
    while (p < s->size()) {
        size_t q = s->find(' ', p);
        if (q == std::string::npos) q = s->size();
        if (q > p) tokens.push_back(s->substr(p, q - p));
        p = q + 1;
    }
    // A reference cut in the middle would name no article, so when the first does not fit the list
    // is emptied.
    if (tokens.empty() || tokens[0].size() > n) {
        s->clear();
        return;
    }
    size_t used = tokens[0].size();
    // from is the index of the earliest late reference kept. It stops at 1 because token 0 is
    // already counted and must not be added twice.
    size_t from = tokens.size();
    while (from > 1 && used + 1 + tokens[from - 1].size() <= n) used += 1 + tokens[--from].size();
    std::string r = tokens[0];
    for (size_t i = from; i < tokens.size(); ++i) r += " " + tokens[i];
    *s = r;
}

void fitStrings(std::string values[VMSG::attrCount]) {
    size_t total = 0, longest = 0;
    for (int i = 0; i < VMSG::attrCount; ++i) {
        if (!isString(VMSG::ATTRNUM(i))) continue;
        // attrReadAll reads into a buffer of stringMax bytes, one of which is the closing zero.
        // This cap applies to the Message-ID too; the budget cut further down leaves it whole.
        cutUTF8(&values[i], VMSG::stringMax - 1);
        total += values[i].size();
        if (i != VMSG::ATTR_MSGID) longest = std::max(longest, values[i].size());
    }
    if (total <= stringBudget) return;
    // The largest cap c for which every string other than the Message-ID, cut to
    // c, still fits the budget beside the whole Message-ID.
    size_t fixed = values[VMSG::ATTR_MSGID].size();
    // Binary search: a cap of lo fits, and no cap above hi needs trying. Rounding c up makes the
    // range shrink when hi is lo + 1. With a Message-ID of 50 bytes and strings of 200 and 3000,
    // the total is 3250; a cap of 2750 gives 50 + 200 + 2750 = 3000 and is the answer.
    size_t lo = 0, hi = longest;
    while (lo < hi) {
        size_t c = (lo + hi + 1) / 2, sum = fixed;
        for (int i = 0; i < VMSG::attrCount; ++i)
            if (isString(VMSG::ATTRNUM(i)) && i != VMSG::ATTR_MSGID) sum += std::min(values[i].size(), c);
        if (sum <= stringBudget)
            lo = c;
        else
            hi = c - 1;
    }
    for (int i = 0; i < VMSG::attrCount; ++i) {
        if (!isString(VMSG::ATTRNUM(i)) || i == VMSG::ATTR_MSGID) continue;
        // References are dropped whole rather than cut at a byte, since a shortened one could no
        // longer be looked up.
        if (i == VMSG::ATTR_REFERENCES)
            cutReferences(&values[i], lo);
        else
            cutUTF8(&values[i], lo);
    }
}

// Header lines for HdrBuf::Read. A line longer than the reader's limit comes in
// pieces, which the header buffer takes as they come.
HdrBuf::LineSource lineSource(TEXTFILE *file) {
    // The function keeps the file pointer, so the file must stay open for as long as the header is
    // being read. It returns 1 for a line, 0 at the end of the file and -1 on a failed read.
    return [file](std::string *line) -> int {
        char text[TEXTFILE::fileLineMax + 1];
        DISKFILE::ERROR e = file->read(text, sizeof text);
        if (e == DISKFILE::OK || e == DISKFILE::LINE_TOO_LONG) {
            line->assign(text);
            return 1;
        }
        return e == DISKFILE::END_OF_FILE ? 0 : -1;
    };
}

// stat follows symbolic links, so a link whose target is gone counts as missing here, unlike in
// filenameResolve.
bool exists(const char *path) {
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

// The file's extension is "vmf" (any case): the text after the last dot, when
// that dot is neither first nor last and something other than blanks precedes it.
bool extensionIsVmf(const char *name) {
    // "a.VMF" passes; ".vmf", "  .vmf", "a." and "a.vmf.txt" do not. Blanks around the extension
    // are trimmed before the comparison.
    const char *dot = strrchr(name, '.');
    if (!dot || dot == name || !dot[1]) return false;
    bool before = false;
    for (const char *p = name; p < dot; ++p) before = before || !STR::isSpace(*p);
    if (!before) return false;
    return STR::cmp(STR::trim(std::string_view(dot + 1)), "vmf", false) == 0;
}

long long nodeOf(TEXTFILE *file) {
    int64_t node = -1;
    return file->node(&node) == DISKFILE::OK ? node : -1;
}
} // namespace

// The rows must stand in the order of the enum, because attrFind uses the number as an index. The
// number after the type code is the value's exact size in bytes, where 0 marks a string of any
// length; attrRead and attrWrite refuse a numeric value of another size.
const VMSG::ATTRINFO VMSG::attrTable[attrCount] = {
    {ATTR_SUBJECT, "VELLOMARK:subject", "Subject", typeCSTR, 0, true, false, 200, 0, false},
    {ATTR_AUTHOR, "VELLOMARK:author", "Author", typeCSTR, 0, true, false, 130, 0, false},
    {ATTR_EMAIL, "VELLOMARK:email", "E-Mail Address", typeCSTR, 0, true, false, 100, 0, false},
    {ATTR_TO, "VELLOMARK:to", "To", typeCSTR, 0, true, false, 130, 0, false},
    {ATTR_NEWSGROUPS, "VELLOMARK:newsgroups", "Newsgroups", typeCSTR, 0, true, false, 150, 0, false},
    {ATTR_DATETIME, "VELLOMARK:datetime", "Date/Time", typeTIME, 4, true, false, 100, 0, false},
    {ATTR_LINES, "VELLOMARK:lines", "Lines", typeLONG, 4, true, false, 35, 1, false},
    {ATTR_READ, "VELLOMARK:read", "Read", typeBOOL, 1, true, false, 30, 0, false},
    {ATTR_TYPE, "VELLOMARK:type", "Type", typeLONG, 4, true, false, 30, 1, false},
    {ATTR_MSGID, "VELLOMARK:msgid", "Message ID", typeCSTR, 0, true, false, 150, 0, true},
    {ATTR_REFERENCES, "VELLOMARK:references", "References", typeCSTR, 0, false, false, 150, 0, false},
    {ATTR_CHARSET, "VELLOMARK:charset", "Character Set", typeLONG, 4, false, false, 50, 1, false},
    {ATTR_POSTSERVER, "VELLOMARK:postserver", "Posting Server", typeLLNG, 8, false, false, 80, 0, false},
};

const VMSG::ATTRINFO *VMSG::attrFind(ATTRNUM number) {
    if (number < 0 || number >= attrCount) return nullptr;
    return &attrTable[number];
}

// ---- names -------------------------------------------------------------------

char *VMSG::filename(char *name, unsigned long number, unsigned long size) {
    // The number is padded to six digits, so 42 becomes 000042 between the prefix and the
    // extension; a number above 999999 simply takes more digits.
    return STR::format(name, size, "%s%06lu%s", prefix, number, ext);
}

// Downloaded messages count down and local ones count up, each within its own range. At the end of
// its range, or with a previous number outside it, the counter starts over at the range's starting
// end, so any previous value is acceptable.
unsigned long VMSG::msgNumNext(MSGMODE mode, unsigned long previous) {
    if (mode == modeDownload) {
        if (previous <= downloadFirst || previous > downloadLast) return downloadLast;
        return previous - 1;
    }
    if (previous < localFirst || previous >= localLast) return localFirst;
    return previous + 1;
}

bool VMSG::filenameResolve(const char *dir, MSGMODE mode, unsigned long *counter, char *name,
                           unsigned long size) {
    if (!dir || !counter || !name || size < 2) return false;
    for (int attempt = 0; attempt < resolveAttempts; ++attempt) {
        // A name passed in by the caller is tried first and leaves the counter alone. Once it
        // proves taken it is emptied, and later rounds make names from the counter, which keeps
        // its place for the caller's next call.
        if (!name[0]) {
            *counter = msgNumNext(mode, *counter);
            filename(name, *counter, size);
        }
        std::string path = STR::pathJoin(dir, name);
        struct stat st;
        // lstat sees a dangling link as an existing entry, so its name counts as taken. Any
        // failure other than ENOENT, such as a directory that may not be searched, also counts as
        // taken, because it does not show that the name is free.
        if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
        name[0] = 0;
    }
    return false;
}

// ---- files -------------------------------------------------------------------

DISKFILE::ERROR VMSG::fileCreate(TEXTFILE *file, const char *path, unsigned long long buffer) {
    if (!file) return DISKFILE::NOT_OPEN;
    // Each step runs if the one before succeeded, and e keeps the first error. After a failure the
    // file is closed, but what was created stays on disk.
    DISKFILE::ERROR e = file->open(path, TEXTFILE::CREATE, buffer, TEXTFILE::LINE_LF);
    if (e == DISKFILE::OK) e = file->mimeSet(mimeType);
    if (e == DISKFILE::OK) e = file->styledEditSet();
    if (e != DISKFILE::OK) file->close();
    return e;
}

bool VMSG::fileCheck(TEXTFILE *file) {
    if (!file) return false;
    DISKFILE::ENTRYTYPE type;
    if (file->type(&type) != DISKFILE::OK || type != DISKFILE::ENTRY_FILE) return false;
    char mime[256];
    // The stored MIME type decides first. The extension is the fallback for a file that lost its
    // attributes, for example when copied through a file system that has none.
    if (file->mimeGet(mime, sizeof mime) == DISKFILE::OK && strcmp(mime, mimeType) == 0) return true;
    char name[DISKFILE::pathMax + 1];
    return file->filename(name, sizeof name) == DISKFILE::OK && extensionIsVmf(name);
}

// data is zeroed without freeing, so it may come in uninitialised but must not hold strings from
// an earlier read. On success with data given, the strings belong to the caller.
DISKFILE::ERROR VMSG::fileOpen(TEXTFILE *file, const char *path, DATA *data, TEXTFILE::MODE mode,
                               unsigned long long buffer) {
    if (!file) return DISKFILE::NOT_OPEN;
    if (data) memset(data, 0, sizeof *data);
    // Append would create a missing file, and create would empty one before it is
    // known to be a message file: both look first.
    bool made = false;
    if (mode == TEXTFILE::APPEND && !exists(path)) return DISKFILE::NOT_FOUND;
    if (mode == TEXTFILE::CREATE && !exists(path)) {
        // Remembers that the path did not exist, so that the failure branch below erases a file
        // this call created and leaves one that was there before.
        made = true;
    } else if (mode != TEXTFILE::READ) {
        // The check runs on a separate object opened for reading, so a file of another kind is
        // turned away before its contents can be changed.
        TEXTFILE probe;
        DISKFILE::ERROR e = probe.open(path, TEXTFILE::READ);
        if (e != DISKFILE::OK) return e;
        bool ok = fileCheck(&probe);
        probe.close();
        if (!ok) return DISKFILE::TYPE_INVALID;
    }
    DISKFILE::ERROR e = file->open(path, mode, buffer, TEXTFILE::LINE_LF);
    if (e != DISKFILE::OK) return e;
    // Checked again on the opened file. One just created has been given no MIME type by this
    // method, so a new path needs the extension to get through.
    if (!fileCheck(file)) {
        file->close();
        if (made) DISKFILE::erase(path);
        return DISKFILE::TYPE_INVALID;
    }
    if (data && !attrReadAll(file, data)) {
        file->close();
        return DISKFILE::READ_FAILED;
    }
    return DISKFILE::OK;
}

DISKFILE::ERROR VMSG::fileOpen(TEXTFILE *file, const DISKFILE::ENTRY &entry, DATA *data, TEXTFILE::MODE mode,
                               unsigned long long buffer) {
    return fileOpen(file, entry.path.c_str(), data, mode, buffer);
}

bool VMSG::fileData(DATA *data, const DISKFILE::ENTRY &entry) { return fileData(data, entry.path.c_str()); }

bool VMSG::fileData(DATA *data, const char *path) {
    TEXTFILE file;
    // When this succeeds the strings in data outlive the file object and are released with
    // fileFree.
    if (fileOpen(&file, path, data, TEXTFILE::READ, 2048) != DISKFILE::OK) return false;
    file.close();
    return true;
}

bool VMSG::fileIsRead(const char *path, bool *read) {
    // A file that cannot be opened, is of another kind or has no such attribute is reported as
    // read. The return value tells whether the file opened, not whether the flag was found.
    bool flag = true;
    TEXTFILE file;
    if (file.open(path, TEXTFILE::READ) != DISKFILE::OK) {
        if (read) *read = flag;
        return false;
    }
    if (fileCheck(&file)) {
        bool value;
        if (attrRead(&file, ATTR_READ, &value, sizeof value)) flag = value;
    }
    file.close();
    if (read) *read = flag;
    return true;
}

bool VMSG::fileSetup(const char *path) {
    if (!exists(path)) return false;
    {
        // The inner block closes this object before the file is opened again for reading. The MIME
        // type goes first, so the file is recognised by fileCheck even if the header cannot be
        // parsed afterwards.
        TEXTFILE file;
        if (file.open(path, TEXTFILE::APPEND) != DISKFILE::OK) return false;
        bool ok = file.mimeSet(mimeType) == DISKFILE::OK && file.styledEditSet() == DISKFILE::OK;
        file.close();
        if (!ok) return false;
    }
    HdrBuf header;
    uint32_t lines;
    {
        TEXTFILE file;
        if (file.open(path, TEXTFILE::READ, 2048) != DISKFILE::OK) return false;
        if (!header.Read(lineSource(&file))) return false;
        lines = header.LinesGet();
        // A header without a usable line count leaves the reader at the start of the body, and
        // lines are counted from there. Counting stops at 201, so a body of 5000 lines is recorded
        // as 201; a line longer than the buffer adds one for each piece.
        if (lines < 1) {
            // Count the body, far enough to tell the kinds apart and fill the column.
            char text[TEXTFILE::fileLineMax + 1];
            for (;;) {
                if (lines >= 201) break;
                DISKFILE::ERROR e = file.read(text, sizeof text);
                if (e == DISKFILE::END_OF_FILE) break;
                if (e != DISKFILE::OK && e != DISKFILE::LINE_TOO_LONG) return false;
                ++lines;
            }
        }
    }
    // No newsgroups means mail, whatever the body. With newsgroups, an article that has lines is
    // full news, and one with a count of 0 is a header whose body has yet to be fetched.
    const std::string &groups = header.StringNewsgroups();
    bool news = !groups.empty() && STR::cmp(groups, noneStr, false) != 0;
    IMsg::MsgType type = !news ? IMsg::typeMail : lines ? IMsg::typeNews : IMsg::typeNewsHeader;
    // The rebuilt record counts as read and has no posting server (-1), as neither can be learned
    // from the header text. The character set passed here has no effect, because a header is
    // supplied and force is false.
    attrCreate(path, type, &header, IMsg::ISO_8859_1, false, long(lines), true, -1);
    return true;
}

void VMSG::fileFill(DATA *data) {
    if (!data) return;
    // Gives each missing or empty string the placeholder, so display code can use the fields
    // without testing for null. The copies are heap strings like the others, so fileFree releases
    // them the same way.
    for (int i = 0; i < attrCount; ++i) {
        char **f = fieldOf(data, ATTRNUM(i));
        if (f && (!*f || !**f)) {
            strDelete(f);
            *f = strdup(noneStr);
        }
    }
    if (!data->filename || !*data->filename) {
        strDelete(&data->filename);
        data->filename = strdup(noneStr);
    }
}

void VMSG::fileFree(DATA *data) {
    if (!data) return;
    for (int i = 0; i < attrCount; ++i) {
        char **f = fieldOf(data, ATTRNUM(i));
        if (f) strDelete(f);
    }
    strDelete(&data->filename);
    // Zeroing the record after the strings are freed makes a second fileFree harmless and clears
    // the numbers as well.
    memset(data, 0, sizeof *data);
}

// ---- attributes ----------------------------------------------------------------

bool VMSG::attrRead(TEXTFILE *file, ATTRNUM number, void *value, unsigned long long size) {
    const ATTRINFO *info = attrFind(number);
    if (!file || !info || !value || !size) return false;
    uint64_t count = 0;
    if (info->size) {
        if (size < info->size) return false;
        // The buffer holds the widest numeric value, 8 bytes, and is read at full length so that a
        // stored value longer than expected shows in count. The caller's memory is written after
        // the size check, so a failed read leaves it as it was.
        unsigned char buffer[8] = {};
        if (file->attrRead(info->name, info->type, 0, buffer, sizeof buffer, &count) != DISKFILE::OK) return false;
        // A value of another size was not written by this program.
        if (count != info->size) return false;
        memcpy(value, buffer, info->size);
        return true;
    }
    char *text = static_cast<char *>(value);
    if (file->attrRead(info->name, info->type, 0, text, size, &count) != DISKFILE::OK) return false;
    // The stored text may lack a closing zero or fill the buffer. With size 10 and 10 bytes read,
    // count becomes 9 and the last byte gives way to the zero.
    if (count >= size) count = size - 1;
    text[count] = 0;
    return true;
}

bool VMSG::attrWrite(TEXTFILE *file, ATTRNUM number, const void *value, unsigned long long size) {
    const ATTRINFO *info = attrFind(number);
    if (!file || !info || !value) return false;
    if (info->size && size != info->size) return false;
    uint64_t count = 0;
    // A write that stored fewer bytes than asked counts as failed, and the hook is then not told.
    if (file->attrWrite(info->name, info->type, 0, value, size, &count) != DISKFILE::OK || count != size)
        return false;
    if (number == ATTR_MSGID) {
        const INDEXHOOK *hook = indexHook.load();
        if (hook && hook->msgidWritten) {
            char path[DISKFILE::pathMax + 1];
            if (file->pathGet(path, sizeof path) == DISKFILE::OK) {
                // The value need not end in a zero within size, so strnlen bounds the copy and the
                // hook gets a proper C string.
                std::string id(static_cast<const char *>(value), strnlen(static_cast<const char *>(value), size));
                hook->msgidWritten(path, nodeOf(file), id.c_str());
            }
        }
    }
    return true;
}

// The pointers lead into the header's own strings and are good while the header is alive and
// unchanged. attrWriteAll copies them into std::string at once.
const char *VMSG::attrToString(ATTRNUM number, HdrBuf *header) {
    if (!header) return noneStr;
    switch (number) {
    case ATTR_SUBJECT: return header->StringSubject().c_str();
    case ATTR_AUTHOR: return header->StringAuthor().c_str();
    case ATTR_EMAIL: return header->StringEmail().c_str();
    case ATTR_TO: return header->StringTo().c_str();
    case ATTR_NEWSGROUPS: return header->StringNewsgroups().c_str();
    case ATTR_MSGID: return header->StringMessageID().c_str();
    case ATTR_REFERENCES: return header->StringReferences().c_str();
    default: return noneStr;
    }
}

bool VMSG::attrWriteAll(TEXTFILE *file, HdrBuf *header, IMsg::MsgType type, bool read, long long server) {
    if (!file || !header) return false;
    std::string values[attrCount];
    for (int i = 0; i < attrCount; ++i)
        if (isString(ATTRNUM(i))) values[i] = attrToString(ATTRNUM(i), header);
    // Trimmed before the record is built, so the hook at the end is told the same Message-ID that
    // was stored.
    fitStrings(values);
    int64_t seconds = header->DateTime();
    // The attribute has 4 bytes, so a date outside the 32-bit range is held at its nearest end
    // instead of wrapping: anything later than 2147483647 seconds is stored as that value. The
    // line count is limited likewise.
    int32_t date = seconds > INT32_MAX ? INT32_MAX : seconds < INT32_MIN ? INT32_MIN : int32_t(seconds);
    int32_t lines = header->LinesGet() > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(header->LinesGet());
    int32_t kind = type;
    uint32_t charset = header->CharsetGet();
    int64_t post = server;
    // The entries hold addresses of the locals above and of values, not copies, so these must stay
    // unchanged until attrWriteMany has returned.
    DISKFILE::ATTRSET set[attrCount];
    for (int i = 0; i < attrCount; ++i) {
        ATTRNUM n = ATTRNUM(i);
        const ATTRINFO *info = attrFind(n);
        if (!info) return false;
        set[i] = {info->name, info->type, nullptr, 0};
        switch (n) {
        case ATTR_DATETIME: set[i].value = &date; set[i].size = 4; break;
        case ATTR_LINES: set[i].value = &lines; set[i].size = 4; break;
        case ATTR_READ: set[i].value = &read; set[i].size = 1; break;
        case ATTR_TYPE: set[i].value = &kind; set[i].size = 4; break;
        case ATTR_CHARSET: set[i].value = &charset; set[i].size = 4; break;
        case ATTR_POSTSERVER: set[i].value = &post; set[i].size = 8; break;
        // Strings are stored with their closing zero, hence the + 1; an empty string is still
        // written, as one byte.
        default: set[i].value = values[i].c_str(); set[i].size = values[i].size() + 1; break;
        }
    }
    if (file->attrWriteMany(set, attrCount) != DISKFILE::OK) return false;
    // The set is written without attrWrite, so the hook has to be called here as well.
    const INDEXHOOK *hook = indexHook.load();
    if (hook && hook->msgidWritten) {
        char path[DISKFILE::pathMax + 1];
        if (file->pathGet(path, sizeof path) == DISKFILE::OK)
            hook->msgidWritten(path, nodeOf(file), values[ATTR_MSGID].c_str());
    }
    return true;
}

bool VMSG::attrCreate(const char *path, IMsg::MsgType type, HdrBuf *header, IMsg::Charset charset, bool force,
                      long lines, bool read, long long server) {
    TEXTFILE file;
    if (file.open(path, TEXTFILE::READ, 2048) != DISKFILE::OK) return false;
    HdrBuf own;
    if (!header) {
        // The forced character set is given before Read, so that it is in place when the header
        // lines are taken in.
        if (force) own.CharsetSet(charset, true);
        if (!own.Read(lineSource(&file))) return false;
        header = &own;
    }
    // A count stated by the header wins; the caller's count fills in when the header has none.
    if (header->LinesGet() == 0 && lines >= 1) header->LinesSet(uint32_t(lines));
    bool ok = attrWriteAll(&file, header, type, read, server);
    file.close();
    return ok;
}

bool VMSG::attrReadAll(TEXTFILE *file, DATA *data) {
    if (!file || !data) return false;
    data->generated = false;
    char path[DISKFILE::pathMax + 1], name[DISKFILE::pathMax + 1];
    uint64_t size;
    int64_t node;
    if (file->pathGet(path, sizeof path) != DISKFILE::OK || file->filename(name, sizeof name) != DISKFILE::OK ||
        file->sizeGet(&size) != DISKFILE::OK || file->node(&node) != DISKFILE::OK)
        return false;
    // strCreate frees the string it replaces, so the pointers in data must be null or owned by it
    // on entry.
    strCreate(&data->filename, name);
    data->size = size;
    data->node = node;

    // These flags allow two further attempts in all: the first failure waits and reads again, the
    // second rebuilds the attributes through fileSetup, and the third frees data and gives up.
    // fileSetup does not call this method, so the two cannot recurse.
    bool waited = false, repaired = false;
    std::vector<char> scratch(stringMax);
    // The file object caches the attribute record from its first read; a retry
    // reads through a fresh object, from the first attribute again, so that the
    // record it returns is one whole.
    TEXTFILE fresh;
    TEXTFILE *src = file;
    for (int i = 0; i < attrCount; ++i) {
        ATTRNUM n = ATTRNUM(i);
        bool ok;
        if (isString(n)) {
            ok = attrRead(src, n, scratch.data(), scratch.size());
            if (ok) {
                char **f = fieldOf(data, n);
                // Needed before strCreate, which leaves the field alone when the value is empty:
                // without it a string from an aborted pass would survive into the next.
                strDelete(f);
                strCreate(f, scratch.data());
            }
        } else {
            unsigned char value[8] = {};
            ok = attrRead(src, n, value, sizeof value);
            if (ok) {
                // value is 8 zeroed bytes, so taking 4 is valid even for the 1-byte read flag,
                // which uses value[0] instead. The date is widened before it is multiplied into
                // microseconds, as 32 bits would overflow from 2148 seconds on.
                int32_t v32;
                memcpy(&v32, value, 4);
                switch (n) {
                case ATTR_DATETIME: data->dateTime = int64_t(v32) * 1000000; break;
                case ATTR_LINES: data->lines = v32; break;
                case ATTR_READ: data->read = value[0] != 0; break;
                case ATTR_TYPE: data->type = IMsg::MsgType(v32); break;
                case ATTR_CHARSET: data->charset = IMsg::Charset(uint32_t(v32)); break;
                case ATTR_POSTSERVER: memcpy(&data->postServer, value, 8); break;
                default: break;
                }
            }
        }
        if (!ok) {
            // The writer may be between two attributes: wait once. After that the
            // file is rebuilt from its own header, once.
            bool retry = false;
            if (!waited) {
                waited = true;
                TIMEBASE::snooze(retryPause);
                retry = true;
            } else if (!repaired) {
                repaired = true;
                retry = fileSetup(path);
            }
            if (retry) retry = fresh.open(path, TEXTFILE::READ) == DISKFILE::OK;
            if (!retry) {
                fileFree(data);
                return false;
            }
            src = &fresh;
            // The loop's ++i turns this into 0, so the next pass starts with the first attribute.
            i = -1;
            continue;
        }
        // The flag marks a Message-ID that IMsg::MsgidGenCheck recognises as generated. It is set
        // before fileFill, so the placeholder text is not put to that test.
        if (n == ATTR_MSGID) data->generated = data->msgid && IMsg::MsgidGenCheck(data->msgid);
    }
    data->charset = IMsg::CharsetMakeValid(data->charset);
    // Comes last, once all attributes are in, so an attribute stored as an empty string also gets
    // the placeholder.
    fileFill(data);
    return true;
}

// ---- single changes ------------------------------------------------------------

long long VMSG::setRead(const char *path, bool read) {
    TEXTFILE file;
    DATA data;
    if (fileOpen(&file, path, &data, TEXTFILE::APPEND, 2048) != DISKFILE::OK) return -1;
    long long r = setRead(&file, read, &data);
    fileFree(&data);
    file.close();
    return r;
}

// Returns the file's node number, or -1 on failure. Without data the whole record is read first
// and thrown away: this checks that the attributes are complete, and rebuilds them if need be,
// before one of them is changed.
long long VMSG::setRead(TEXTFILE *file, bool read, DATA *data) {
    if (!file) return -1;
    if (!data) {
        DATA own;
        memset(&own, 0, sizeof own);
        if (!attrReadAll(file, &own)) return -1;
        fileFree(&own);
    }
    if (!attrWrite(file, ATTR_READ, &read, 1)) return -1;
    if (data) data->read = read;
    return nodeOf(file);
}

long long VMSG::setDownload(const char *path, bool mark) {
    TEXTFILE file;
    DATA data;
    if (fileOpen(&file, path, &data, TEXTFILE::APPEND, 2048) != DISKFILE::OK) return -1;
    long long r = setDownload(&file, mark, &data);
    fileFree(&data);
    file.close();
    return r;
}

// Switches between typeNewsHeader and typeNewsMarked. Mail, full articles and failed downloads
// give -1 and stay as they are, and so does a message already in the wanted state, so -1 here can
// also mean that there was nothing to do.
long long VMSG::setDownload(TEXTFILE *file, bool mark, DATA *data) {
    if (!file) return -1;
    int32_t type;
    if (data) {
        type = data->type;
    } else if (!attrRead(file, ATTR_TYPE, &type, sizeof type)) {
        return -1;
    }
    if (type != IMsg::typeNewsHeader && type != IMsg::typeNewsMarked) return -1;
    IMsg::MsgType want = mark ? IMsg::typeNewsMarked : IMsg::typeNewsHeader;
    if (type == want) return -1;
    long long r = setType(file, want);
    if (r != -1 && data) data->type = want;
    return r;
}

long long VMSG::setType(const char *path, IMsg::MsgType type) {
    TEXTFILE file;
    // Passing no data skips attrReadAll, so the type is written without reading or rebuilding the
    // other attributes.
    if (fileOpen(&file, path, nullptr, TEXTFILE::APPEND, 2048) != DISKFILE::OK) return -1;
    long long r = setType(&file, type);
    file.close();
    return r;
}

long long VMSG::setType(TEXTFILE *file, IMsg::MsgType type) {
    if (!file) return -1;
    int32_t kind = type;
    if (!attrWrite(file, ATTR_TYPE, &kind, 4)) return -1;
    return nodeOf(file);
}

// ---- owned strings ---------------------------------------------------------------

bool VMSG::strCreate(char **field, const char *value) {
    // A null or empty value returns false and keeps the old string. The copy is made before the
    // old string is freed, so a failed allocation loses nothing and value may point into *field
    // itself.
    if (!field || !value || !*value) return false;
    char *copy = strdup(value);
    if (!copy) return false;
    free(*field);
    *field = copy;
    return true;
}

void VMSG::strDelete(char **field) {
    if (!field) return;
    free(*field);
    *field = nullptr;
}

bool VMSG::filenameUpdate(DATA *data, const char *name) {
    if (!data) return false;
    return strCreate(&data->filename, name);
}

// ---- display ---------------------------------------------------------------------

VMSG::ICON VMSG::typeIcon(IMsg::MsgType type, bool read) {
    // A marked header keeps a download icon even when read, while a failed one looks like any
    // other read header once it has been read.
    switch (type) {
    case IMsg::typeMail: return read ? iconMessageMailRead : iconMessageMailUnread;
    case IMsg::typeNewsHeader: return read ? iconMessageNewsHeaderRead : iconMessageNewsHeaderUnread;
    case IMsg::typeNewsMarked: return read ? iconMessageNewsHeaderReadDownload : iconMessageNewsHeaderDownload;
    case IMsg::typeNewsFailed: return read ? iconMessageNewsHeaderRead : iconMessageNewsHeaderFailed;
    case IMsg::typeNews: return read ? iconMessageNewsRead : iconMessageNewsUnread;
    }
    // Reached by a value outside the listed types, which is possible because the type comes from a
    // number stored with the file.
    return iconMessageUnknown;
}

char *VMSG::dataDateTime(const DATA *data, char *text, unsigned long size) {
    if (!text || !size) return text;
    *text = 0;
    if (data) TIMEBASE::timeFormat(text, data->dateTime, size);
    return text;
}

char *VMSG::dataLines(const DATA *data, char *text, unsigned long size) {
    // A missing record or a negative count is shown as 0.
    return STR::format(text, size, "%lu", data && data->lines > 0 ? (unsigned long)data->lines : 0UL);
}

char *VMSG::dataSize(unsigned long long bytes, char *text, unsigned long size) {
    // 1023 gives "1023 bytes", 1536 gives "1.50 KB" and 1048576 gives "1.00 MB". Just below the
    // last limit rounding shows: 1048575 gives "1024.00 KB".
    if (bytes < 1024) return STR::format(text, size, "%llu bytes", bytes);
    if (bytes < 1048576) return STR::format(text, size, "%.2f KB", double(bytes) / 1024.0);
    return STR::format(text, size, "%.2f MB", double(bytes) / 1048576.0);
}

char *VMSG::dataSize(const DATA *data, char *text, unsigned long size) {
    return dataSize(data ? data->size : 0, text, size);
}

void VMSG::attrStrClear(ATTRSTR *out) {
    if (out) memset(out, 0, sizeof *out);
}

void VMSG::attrStr(const DATA *data, ATTRSTR *out) {
    if (!out) return;
    // Clearing first leaves all texts empty when there is no data, so a caller can display the
    // result either way.
    attrStrClear(out);
    if (!data) return;
    STR::copy(out->author, data->author, sizeof out->author);
    STR::copy(out->charset, IMsg::CharsetString(data->charset), sizeof out->charset);
    // The star after the character set marks a message whose Message-ID was generated.
    if (data->generated) STR::cat(out->charset, " *", sizeof out->charset);
    dataDateTime(data, out->dateTime, sizeof out->dateTime);
    STR::copy(out->email, data->email, sizeof out->email);
    STR::copy(out->filename, data->filename, sizeof out->filename);
    dataLines(data, out->lines, sizeof out->lines);
    STR::copy(out->newsgroups, data->newsgroups, sizeof out->newsgroups);
    dataSize(data, out->size, sizeof out->size);
    STR::copy(out->subject, data->subject, sizeof out->subject);
    STR::copy(out->to, data->to, sizeof out->to);
}

// ---- signature -------------------------------------------------------------------

DISKFILE::ERROR VMSG::sigRead(const char *path, bool (*line)(void *context, const char *text), void *context) {
    TEXTFILE file;
    DISKFILE::ERROR e = file.open(path, TEXTFILE::READ, 2048);
    if (e != DISKFILE::OK) return e;
    // The callback gets an empty line and the separator before any text of the file, and ends the
    // delivery by returning false.
    if (line && line(context, "") && line(context, "-- ")) {
        char text[81];
        int delivered = 0;
        // At most 4 lines are delivered from at most 30 reads; the second limit ends a file made
        // up of separators. A file with "-- ", "A", "B" gives "", "-- ", "A", "B", its own
        // separator being skipped as already sent. A line over 80 characters comes in pieces that
        // each count as one.
        for (int read = 0; read < 30 && delivered < 4; ++read) {
            e = file.read(text, sizeof text);
            if (e != DISKFILE::OK && e != DISKFILE::LINE_TOO_LONG) break;
            if (strcmp(text, "-- ") == 0) continue;
            if (!line(context, text)) break;
            ++delivered;
        }
    }
    file.close();
    // Once the file has opened the result is OK, even when the callback stopped early or a read
    // failed.
    return DISKFILE::OK;
}

// ---- file type -------------------------------------------------------------------

namespace {
// A sheet of paper with lines of text and a folded corner.
const char icon[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">"
    "<path d=\"M6 2h14l6 6v22H6z\" fill=\"#fef8e0\" stroke=\"#5a5a5a\"/>"
    "<path d=\"M20 2v6h6\" fill=\"#d8d0b0\" stroke=\"#5a5a5a\"/>"
    "<path d=\"M10 13h12M10 17h12M10 21h12M10 25h8\" stroke=\"#3050a0\" stroke-width=\"1.5\"/>"
    "</svg>";
const char *const extensions[] = {"vmf", nullptr};
// The extra entry stays zeroed and ends the list for its reader.
BEMIME::ATTRDESC descs[VMSG::attrCount + 1];
const BEMIME::ATTRDESC *attrDescs() {
    // Runs while fileType is being initialised. attrTable is defined earlier in the same source,
    // so it is ready by then.
    for (int i = 0; i < VMSG::attrCount; ++i) {
        const VMSG::ATTRINFO &a = VMSG::attrTable[i];
        descs[i] = {a.name, a.publicName, a.type, a.viewable, a.editable, a.width, a.alignment, a.indexed};
    }
    descs[VMSG::attrCount] = {};
    return descs;
}
} // namespace

const BEMIME::FILETYPE VMSG::fileType = {icon,
                                         mimeType,
                                         "application/x-vnd.Be-STEE",
                                         "Vellomark Message",
                                         "Vellomark e-mail or news article text file",
                                         extensions,
                                         attrDescs()};

bool VMSG::mimeInstall() { return BEMIME::install(&fileType); }
bool VMSG::mimeUninstall() { return BEMIME::uninstall(&fileType); }

// ---- hooks -------------------------------------------------------------------------

void VMSG::htmlPathProc(HTMLPATH proc) { htmlProc = proc; }
VMSG::HTMLPATH VMSG::htmlPath() { return htmlProc.load(); }

// Stores the pointer, not a copy: the hook structure must stay alive for as long as it is set.
// Null switches the calls off.
void VMSG::indexHookSet(const INDEXHOOK *hook) { indexHook = hook; }

void VMSG::indexMoved(const char *from, const char *to, long long node) {
    const INDEXHOOK *hook = indexHook.load();
    // A hook may leave out functions it does not need, so the member is tested as well as the
    // structure.
    if (hook && hook->moved && from && to) hook->moved(from, to, node);
}

void VMSG::indexRemoved(const char *path, long long node) {
    const INDEXHOOK *hook = indexHook.load();
    if (hook && hook->removed && path) hook->removed(path, node);
}
