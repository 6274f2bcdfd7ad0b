/*
 * Stores each message as a text file whose header values are also kept as one record of thirteen
 * extended attributes. New files get a free numbered name and a record built from a HeaderBlock.
 * attrReadAll and dataFromRecord turn a stored record into a Data, which fileFree releases, and
 * fileSetup rebuilds an incomplete record from the file's own header. A string in a Data is null,
 * an allocation of its own, part of one block, or the shared "<None>", and the field helpers tell
 * these apart before freeing. An index follows changes through one process-wide hook: Message-ID
 * attribute writes call it directly, while files from fileWriteNew are reported through
 * indexWrittenMany.
 */
#include "storage/message_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "platform/looper.h"

namespace {
// Both pointers are atomic so that they can be set while other threads use them. Each user loads
// the hook once into a local, so that the null test and the call see the same hook.
std::atomic<MessageFile::HtmlPathFunc> htmlProc{nullptr};
std::atomic<const MessageFile::IndexHook *> indexHook{nullptr};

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

// Relies on the order of AttrNum: everything up to ATTR_NEWSGROUPS is a string, and two later ones
// are named singly. A number value added among the first five would be taken for text.
bool isString(MessageFile::AttrNum n) {
    return n <= MessageFile::ATTR_NEWSGROUPS || n == MessageFile::ATTR_MSGID || n == MessageFile::ATTR_REFERENCES;
}

// Has to name the same seven attributes as isString: attrReadAll uses the result without a null
// test once isString has said yes. The file name is a string of the record too, but no attribute.
char **fieldOf(MessageFile::Data *d, MessageFile::AttrNum n) {
    switch (n) {
    case MessageFile::ATTR_SUBJECT: return &d->subject;
    case MessageFile::ATTR_AUTHOR: return &d->author;
    case MessageFile::ATTR_EMAIL: return &d->email;
    case MessageFile::ATTR_TO: return &d->to;
    case MessageFile::ATTR_NEWSGROUPS: return &d->newsgroups;
    case MessageFile::ATTR_MSGID: return &d->msgid;
    case MessageFile::ATTR_REFERENCES: return &d->references;
    default: return nullptr;
    }
}

// Never written: every record's missing values point here.
const char noneText[] = "<None>";

// Decided by address alone, so it is right only while block and blockSize still describe the
// allocation the strings point into. Code that replaces the block must sort out the old pointers
// first.
bool inBlock(const MessageFile::Data *d, const char *p) {
    return d->block && p >= d->block && p < d->block + d->blockSize;
}
// A string that is an allocation of its own.
bool ownString(const MessageFile::Data *d, const char *p) { return p && p != noneText && !inBlock(d, p); }
// The one way to empty a string field of a record: a string inside the block or the shared
// "<None>" is only let go, never freed singly.
void fieldDrop(MessageFile::Data *d, char **f) {
    if (ownString(d, *f)) free(*f);
    *f = nullptr;
}
// The eight strings of a record, in the order a block holds them (the
// Message-ID and References first, which threading reads most).
void stringFields(MessageFile::Data *d, char **out[8]) {
    // dataFromRecord lists its texts in this same order and matches them by index, so a change
    // here has to be made there as well.
    char **all[8] = {&d->msgid, &d->references, &d->subject,    &d->author,
                     &d->email, &d->to,         &d->newsgroups, &d->filename};
    memcpy(out, all, sizeof all);
}

// Cuts a UTF-8 text to at most n bytes without splitting a character.
void cutUTF8(std::string *s, size_t n) {
    // Steps back while the first byte to be dropped is a continuation byte. "abc" followed by a
    // two-byte character is 5 bytes; cut to 4, byte 4 is a continuation byte, so n falls to 3 and
    // "abc" is left.
    if (s->size() <= n) return;
    while (n > 0 && (((unsigned char)(*s)[n]) & 0xC0) == 0x80) --n;
    s->resize(n);
}

// References keep the thread's first article and as many of the latest as fit.
void cutReferences(std::string *s, size_t n) {
    // For n = 10, "<a> <b> <cc> <d>" becomes "<a> <d>": the first takes 3 bytes, "<d>" with its
    // blank makes 7, and "<cc>" would make 12, which ends the search. Whole ids are kept or
    // dropped, since part of an id would match no article.
    if (s->size() <= n) return;
    std::vector<std::string> tokens;
    size_t p = 0;
    while (p < s->size()) {
        size_t q = s->find(' ', p);
        if (q == std::string::npos) q = s->size();
        // Runs of blanks give no empty tokens, so the joined result has single blanks between ids.
        if (q > p) tokens.push_back(s->substr(p, q - p));
        p = q + 1;
    }
    // Without room for the first id nothing is kept, not even later ids that would fit.
    if (tokens.empty() || tokens[0].size() > n) {
        s->clear();
        return;
    }
    size_t used = tokens[0].size();
    size_t from = tokens.size();
    while (from > 1 && used + 1 + tokens[from - 1].size() <= n) used += 1 + tokens[--from].size();
    std::string r = tokens[0];
    for (size_t i = from; i < tokens.size(); ++i) r += " " + tokens[i];
    *s = r;
}

// Works in two steps: each string is first held below stringMax, then, if the sum is still over
// the budget, the longest ones are cut to a common cap. Short strings and the Message-ID come
// through the second step whole.
void fitStrings(std::string values[MessageFile::attrCount]) {
    size_t total = 0, longest = 0;
    for (int i = 0; i < MessageFile::attrCount; ++i) {
        if (!isString(MessageFile::AttrNum(i))) continue;
        cutUTF8(&values[i], MessageFile::stringMax - 1);
        total += values[i].size();
        // The Message-ID is left out of the cap because it identifies the article: a shortened one
        // would no longer match the References of other articles.
        if (i != MessageFile::ATTR_MSGID) longest = std::max(longest, values[i].size());
    }
    if (total <= stringBudget) return;
    // The largest cap c for which every string other than the Message-ID, cut to
    // c, still fits the budget beside the whole Message-ID.
    size_t fixed = values[MessageFile::ATTR_MSGID].size();
    size_t lo = 0, hi = longest;
    // Binary search with the invariant that lo fits. The midpoint is rounded up, or lo = hi - 1
    // would repeat for ever. With a Message-ID of 100 bytes and strings of 2000, 1500 and 300, the
    // cap comes out at 1300: 100 + 1300 + 1300 + 300 = 3000. If not even a cap of 1 fits, lo stays
    // 0 and the other strings are emptied.
    while (lo < hi) {
        size_t c = (lo + hi + 1) / 2, sum = fixed;
        for (int i = 0; i < MessageFile::attrCount; ++i)
            if (isString(MessageFile::AttrNum(i)) && i != MessageFile::ATTR_MSGID) sum += std::min(values[i].size(), c);
        if (sum <= stringBudget) lo = c;
        else hi = c - 1;
    }
    for (int i = 0; i < MessageFile::attrCount; ++i) {
        if (!isString(MessageFile::AttrNum(i)) || i == MessageFile::ATTR_MSGID) continue;
        // References are cut between ids instead of between characters. Both cuts may end below
        // the cap but not above it, so the budget holds.
        if (i == MessageFile::ATTR_REFERENCES) cutReferences(&values[i], lo);
        else cutUTF8(&values[i], lo);
    }
}

// Header lines for HeaderBlock::read. A line longer than the reader's limit comes in
// pieces, which the header buffer takes as they come.
HeaderBlock::LineSource lineSource(TextFile *file) {
    // Gives 1 for a line, 0 at the end of the file and -1 for a read error. The function keeps the
    // bare pointer, so the file has to stay open as long as the source is used. The file is left
    // just behind the last line taken, which fileSetup uses to go on with the body.
    return [file](std::string *line) -> int {
        char text[TextFile::fileLineMax + 1];
        DiskFile::Error e = file->read(text, sizeof text);
        if (e == DiskFile::OK || e == DiskFile::LINE_TOO_LONG) {
            line->assign(text);
            return 1;
        }
        return e == DiskFile::END_OF_FILE ? 0 : -1;
    };
}

// Follows symbolic links, so a link to nothing counts as missing here, while the name search below
// uses lstat and counts it as taken.
bool exists(const char *path) {
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

// The file's extension is "vmf" (any case): the text after the last dot, when
// that dot is neither first nor last and something other than blanks precedes it.
bool extensionIsVmf(const char *name) {
    // "VM000123.VMF" and "a.vmf " pass, the second because the part after the dot is trimmed.
    // ".vmf", " .vmf" and "a.vmf.txt" do not.
    const char *dot = strrchr(name, '.');
    if (!dot || dot == name || !dot[1]) return false;
    bool before = false;
    for (const char *p = name; p < dot; ++p) before = before || !Text::isSpace(*p);
    if (!before) return false;
    return Text::cmp(Text::trim(std::string_view(dot + 1)), "vmf", false) == 0;
}

// The inode number, or -1 when it can't be had. The single-change functions return this value, so
// their callers see the same -1 for any failure.
long long nodeOf(TextFile *file) {
    int64_t node = -1;
    return file->node(&node) == DiskFile::OK ? node : -1;
}
} // namespace

// Indexed directly by AttrNum, so the rows have to stand in the order of the enum. A size of 0 in
// the fifth column marks a string of free length; any other size is the exact number of bytes
// stored. The names and types are the format on disk: files already written are found only under
// these.
const MessageFile::AttrInfo MessageFile::attrTable[attrCount] = {
    {ATTR_SUBJECT, "VELLOMARK:subject", "Subject", typeCSTR, 0, true, false, 200, 0, false},
    {ATTR_AUTHOR, "VELLOMARK:author", "Author", typeCSTR, 0, true, false, 130, 0, false},
    {ATTR_EMAIL, "VELLOMARK:email", "E-Mail Address", typeCSTR, 0, true, false, 100, 0, false},
    {ATTR_TO, "VELLOMARK:to", "To", typeCSTR, 0, true, false, 130, 0, false},
    {ATTR_NEWSGROUPS, "VELLOMARK:newsgroups", "Newsgroups", typeCSTR, 0, true, false, 150, 0, false},
    {ATTR_DATETIME, "VELLOMARK:datetime", "Date/Time", typeTIME, 8, true, false, 100, 0, false},
    {ATTR_LINES, "VELLOMARK:lines", "Lines", typeLONG, 4, true, false, 35, 1, false},
    {ATTR_READ, "VELLOMARK:read", "Read", typeBOOL, 1, true, false, 30, 0, false},
    {ATTR_TYPE, "VELLOMARK:type", "Type", typeLONG, 4, true, false, 30, 1, false},
    {ATTR_MSGID, "VELLOMARK:msgid", "Message ID", typeCSTR, 0, true, false, 150, 0, true},
    {ATTR_REFERENCES, "VELLOMARK:references", "References", typeCSTR, 0, false, false, 150, 0, false},
    {ATTR_CHARSET, "VELLOMARK:charset", "Character Set", typeLONG, 4, false, false, 50, 1, false},
    {ATTR_POSTSERVER, "VELLOMARK:postserver", "Posting Server", typeLLNG, 8, false, false, 80, 0, false},
};

const MessageFile::AttrInfo *MessageFile::attrFind(AttrNum number) {
    if (number < 0 || number >= attrCount) return nullptr;
    return &attrTable[number];
}

// ---- names -------------------------------------------------------------------

std::string MessageFile::filename(unsigned long number) {
    // Numbers are padded to six digits and longer ones are written in full: 42 gives
    // "VM000042.vmf", 1234567 gives "VM1234567.vmf".
    char name[32]; // "VM", ten digits at most, ".vmf"
    snprintf(name, sizeof name, "%s%06lu%s", prefix, number, ext);
    return name;
}

// Downloads count down from downloadLast to downloadFirst and then pass into the wide range; the
// other modes count up from localFirst and wrap round inside their range. A previous number
// outside the mode's range starts the range afresh.
unsigned long MessageFile::msgNumNext(MessageMode mode, unsigned long previous) {
    // Tested before the mode, so that a counter that has gone wide stays wide in either mode and
    // wraps from wideLast to wideFirst.
    if (previous >= wideFirst && previous <= wideLast) return previous < wideLast ? previous + 1 : wideFirst;
    if (mode == modeDownload) {
        if (previous == downloadFirst) return wideFirst;
        if (previous < downloadFirst || previous > downloadLast) return downloadLast;
        return previous - 1;
    }
    if (previous < localFirst || previous >= localLast) return localFirst;
    return previous + 1;
}

// Finds the number after the highest wide name in the folder. With no wide name there, or with
// wideLast itself taken, the answer is wideFirst, which in the second case may well be in use:
// callers still have to test each name.
unsigned long MessageFile::wideNext(const char *dir) {
    unsigned long high = 0;
    DiskFile::dirIterate(
        dir, false,
        [](void *data, bool *, int32_t, const DiskFile::Entry &e) {
            const char *leaf = strrchr(e.path.c_str(), '/');
            leaf = leaf ? leaf + 1 : e.path.c_str();
            size_t pre = strlen(prefix);
            if (strncmp(leaf, prefix, pre) != 0) return true;
            char *end = nullptr;
            errno = 0;
            unsigned long n = strtoul(leaf + pre, &end, 10);
            // The number has to be followed by exactly the extension, and errno drops digits too
            // long for an unsigned long, which strtoul would otherwise return as its largest
            // value.
            if (errno == 0 && end && strcmp(end, ext) == 0 && n >= wideFirst && n <= wideLast) {
                unsigned long *h = static_cast<unsigned long *>(data);
                if (n > *h) *h = n;
            }
            return true;
        },
        &high);
    return high == 0 || high == wideLast ? wideFirst : high + 1;
}

// A name passed in is tried first, as it stands and without touching the counter; only when it is
// taken do numbered names follow. True means that no such name existed at that moment. Nothing is
// created, so another writer can still take it; fileWriteNew closes that gap for new files.
bool MessageFile::filenameResolve(const char *dir, MessageMode mode, unsigned long *counter, std::string *name) {
    if (!dir || !counter || !name) return false;
    for (int round = 0; round < 2; ++round) {
        for (int attempt = 0; attempt < resolveAttempts; ++attempt) {
            if (name->empty()) {
                *counter = msgNumNext(mode, *counter);
                *name = filename(*counter);
            }
            std::string path = Text::pathJoin(dir, *name);
            struct stat st;
            // Only ENOENT counts as free. Any other failure, such as a folder that can't be
            // searched, is treated like a taken name, so the loop runs out and the result is
            // false.
            if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
            name->clear();
        }
        // The mode's range is full here (or nearly): one walk finds where the
        // wide names end, and the search goes on from there.
        unsigned long next = wideNext(dir);
        *counter = next == wideFirst ? wideLast : next - 1;
    }
    return false;
}

// ---- files -------------------------------------------------------------------

DiskFile::Error MessageFile::fileCreate(TextFile *file, const char *path, unsigned long long buffer) {
    if (!file) return DiskFile::NOT_OPEN;
    DiskFile::Error e = file->open(path, TextFile::CREATE, buffer, TextFile::LINE_LF);
    if (e == DiskFile::OK) e = file->mimeSet(mimeType);
    if (e == DiskFile::OK) e = file->styledEditSet();
    if (e != DiskFile::OK) file->close();
    return e;
}

// A regular file is a message when its name or its MIME type says so; one of the two is enough. A
// renamed file is thus still known by its type, and one copied without attributes by its name.
bool MessageFile::fileCheck(TextFile *file) {
    if (!file) return false;
    DiskFile::EntryType type;
    if (file->type(&type) != DiskFile::OK || type != DiskFile::ENTRY_FILE) return false;
    // The name first: it costs no system call, and nearly every message file has it.
    std::string name;
    if (file->filename(&name) == DiskFile::OK && extensionIsVmf(name.c_str())) return true;
    std::string mime;
    return file->mimeGet(&mime) == DiskFile::OK && mime == mimeType;
}

DiskFile::Error MessageFile::fileOpen(TextFile *file, const char *path, Data *data, TextFile::Mode mode,
                                      unsigned long long buffer) {
    if (!file) return DiskFile::NOT_OPEN;
    // The record is cleared, not freed: strings it still owns would be lost, so pass a new one or
    // one that went through fileFree. As this comes before anything can fail, fileFree may be
    // called on the record after an error too.
    if (data) memset(data, 0, sizeof *data);
    // Append would create a missing file, and create would empty one before it is
    // known to be a message file: both look first.
    bool made = false;
    if (mode == TextFile::APPEND && !exists(path)) return DiskFile::NOT_FOUND;
    if (mode == TextFile::CREATE && !exists(path)) {
        made = true;
    } else if (mode != TextFile::READ) {
        TextFile probe;
        DiskFile::Error e = probe.open(path, TextFile::READ);
        if (e != DiskFile::OK) return e;
        bool ok = fileCheck(&probe);
        probe.close();
        if (!ok) return DiskFile::TYPE_INVALID;
    }
    DiskFile::Error e = file->open(path, mode, buffer, TextFile::LINE_LF);
    if (e != DiskFile::OK) return e;
    if (!fileCheck(file)) {
        file->close();
        // Only a file that this call brought into being is erased; one that was there before
        // stays.
        if (made) DiskFile::erase(path);
        return DiskFile::TYPE_INVALID;
    }
    // Reading the attributes may pause and may rewrite the file's attributes, even in READ mode,
    // when the record is incomplete.
    if (data && !attrReadAll(file, data)) {
        file->close();
        return DiskFile::READ_FAILED;
    }
    return DiskFile::OK;
}

DiskFile::Error MessageFile::fileOpen(TextFile *file, const DiskFile::Entry &entry, Data *data, TextFile::Mode mode,
                                      unsigned long long buffer) {
    return fileOpen(file, entry.path.c_str(), data, mode, buffer);
}

bool MessageFile::fileData(Data *data, const DiskFile::Entry &entry) { return fileData(data, entry.path.c_str()); }

// On success the strings belong to the caller, who releases them with fileFree.
bool MessageFile::fileData(Data *data, const char *path) {
    TextFile file;
    if (fileOpen(&file, path, data, TextFile::READ, 2048) != DiskFile::OK) return false;
    file.close();
    return true;
}

bool MessageFile::fileIsRead(const char *path, bool *read) {
    // Read is the answer whenever the flag can't be had: for a file that doesn't open, one that is
    // no message, or one without the attribute. Only the first of these returns false. Unlike
    // fileOpen with a record, this neither waits nor repairs.
    bool flag = true;
    TextFile file;
    if (file.open(path, TextFile::READ) != DiskFile::OK) {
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

// Rebuilds the attributes from the text alone. What the text doesn't hold is lost: the file comes
// out marked as read and with -1 for the posting server.
bool MessageFile::fileSetup(const char *path) {
    if (!exists(path)) return false;
    {
        TextFile file;
        if (file.open(path, TextFile::APPEND) != DiskFile::OK) return false;
        bool ok = file.mimeSet(mimeType) == DiskFile::OK && file.styledEditSet() == DiskFile::OK;
        file.close();
        if (!ok) return false;
    }
    HeaderBlock header;
    uint32_t lines;
    {
        TextFile file;
        if (file.open(path, TextFile::READ, 2048) != DiskFile::OK) return false;
        if (!header.read(lineSource(&file))) return false;
        lines = header.linesGet();
        if (lines < 1) {
            // Count the body, far enough to tell the kinds apart and fill the column.
            char text[TextFile::fileLineMax + 1];
            for (;;) {
                // Counting stops at 201, so a body of 5,000 lines without a count in its header is
                // recorded as 201. Pieces of an overlong line count as one line each.
                if (lines >= 201) break;
                DiskFile::Error e = file.read(text, sizeof text);
                if (e == DiskFile::END_OF_FILE) break;
                if (e != DiskFile::OK && e != DiskFile::LINE_TOO_LONG) return false;
                ++lines;
            }
        }
    }
    const std::string &groups = header.stringNewsgroups();
    bool news = !groups.empty() && Text::cmp(groups, noneStr, false) != 0;
    // Without a real Newsgroups value it is mail. With one, a line count above 0 means a full
    // article, and 0 means that only the header is there.
    MessageType type = !news ? typeMail : lines ? typeNews : typeNewsHeader;
    attrCreate(path, type, &header, Charset::ISO_8859_1, false, long(lines), true, -1);
    return true;
}

void MessageFile::fileFill(Data *data) {
    if (!data) return;
    char **fields[8];
    stringFields(data, fields);
    for (char **f : fields)
        if (!*f || !**f) {
            // An empty string may be an allocation of its own, so it is dropped before the shared
            // text takes its place.
            fieldDrop(data, f);
            *f = noneShared();
        }
}

void MessageFile::fileFree(Data *data) {
    if (!data) return;
    char **fields[8];
    stringFields(data, fields);
    // The fields go before the block: fieldDrop needs the block's address and size to know which
    // strings not to free. The final memset makes a second call harmless.
    for (char **f : fields) fieldDrop(data, f);
    free(data->block);
    memset(data, 0, sizeof *data);
}

// The const is cast away only to fit the fields' type. The pointer must not be written through or
// handed to free; the record helpers know it by its address, not by its content.
char *MessageFile::noneShared() { return const_cast<char *>(noneText); }

// Moves the strings of a record into one allocation to save a block of memory for each. When it
// returns false nothing has been changed, and the record stays usable with its loose strings.
bool MessageFile::dataPack(Data *data) {
    if (!data) return false;
    char **fields[8];
    stringFields(data, fields);
    size_t total = 0;
    bool loose = false;
    for (char **f : fields) {
        if (!*f || *f == noneText) continue;
        if (!inBlock(data, *f)) loose = true;
        // Strings already in the block are counted too, because the old block is replaced as a
        // whole. A loose copy of the text "<None>" is not counted: it gives way to the shared one.
        if (strcmp(*f, noneText) != 0) total += strlen(*f) + 1;
    }
    if (!loose) return true;
    // blockSize is stored in 16 bits; a larger block would make inBlock misjudge the strings at
    // its end.
    if (total > UINT16_MAX) return false;
    char *block = total ? static_cast<char *>(malloc(total)) : nullptr;
    if (total && !block) return false;
    size_t at = 0;
    char *old[8];
    for (int i = 0; i < 8; ++i) {
        char *v = *fields[i];
        // The old pointer is noted before the field is overwritten and freed only after all
        // copying. ownString still works here because data->block is the old block until the end.
        old[i] = ownString(data, v) ? v : nullptr;
        if (!v || v == noneText) continue;
        if (strcmp(v, noneText) == 0) {
            *fields[i] = noneShared();
            continue;
        }
        size_t n = strlen(v) + 1;
        memcpy(block + at, v, n);
        *fields[i] = block + at;
        at += n;
    }
    for (char *o : old) free(o);
    // Only now can the old block go: strings in it were sources for the copies above.
    free(data->block);
    data->block = block;
    data->blockSize = uint16_t(total);
    return true;
}

// ---- attributes ----------------------------------------------------------------

bool MessageFile::attrRead(TextFile *file, AttrNum number, void *value, unsigned long long size) {
    const AttrInfo *info = attrFind(number);
    if (!file || !info || !value || !size) return false;
    uint64_t count = 0;
    if (info->size) {
        // For numbers, size is the room in value and may be larger than needed; for strings it is
        // the whole buffer, terminator included.
        if (size < info->size) return false;
        unsigned char buffer[8] = {};
        if (file->attrRead(info->name, info->type, 0, buffer, sizeof buffer, &count) != DiskFile::OK) return false;
        // An older, shorter date is widened to 64 bits with its sign. This has to come before the
        // size test below, which would reject it.
        if (number == ATTR_DATETIME && count == dateSizeOld) {
            int32_t old;
            memcpy(&old, buffer, sizeof old);
            int64_t wide = old;
            memcpy(value, &wide, sizeof wide);
            return true;
        }
        // A value of another size was not written by this program.
        if (count != info->size) return false;
        memcpy(value, buffer, info->size);
        return true;
    }
    char *text = static_cast<char *>(value);
    if (file->attrRead(info->name, info->type, 0, text, size, &count) != DiskFile::OK) return false;
    // Leaves room for the terminator: with a buffer of 10 bytes and a longer text, count becomes 9
    // and text[9] is set to zero.
    if (count >= size) count = size - 1;
    text[count] = 0;
    return true;
}

bool MessageFile::attrWrite(TextFile *file, AttrNum number, const void *value, unsigned long long size) {
    const AttrInfo *info = attrFind(number);
    if (!file || !info || !value) return false;
    if (info->size && size != info->size) return false;
    uint64_t count = 0;
    if (file->attrWrite(info->name, info->type, 0, value, size, &count) != DiskFile::OK || count != size) return false;
    if (number == ATTR_MSGID) {
        const IndexHook *hook = indexHook.load();
        if (hook && hook->msgidWritten) {
            std::string path;
            if (file->pathGet(&path) == DiskFile::OK) {
                // The value need not end with a zero inside size bytes, so its length is looked
                // for within that limit.
                std::string id(static_cast<const char *>(value), strnlen(static_cast<const char *>(value), size));
                hook->msgidWritten(path.c_str(), nodeOf(file), id.c_str());
            }
        }
    }
    return true;
}

// The result points into the header's own string, so copy it before the header is read again or
// goes away.
const char *MessageFile::attrToString(AttrNum number, HeaderBlock *header) {
    if (!header) return noneStr;
    switch (number) {
    case ATTR_SUBJECT: return header->stringSubject().c_str();
    case ATTR_AUTHOR: return header->stringAuthor().c_str();
    case ATTR_EMAIL: return header->stringEmail().c_str();
    case ATTR_TO: return header->stringTo().c_str();
    case ATTR_NEWSGROUPS: return header->stringNewsgroups().c_str();
    case ATTR_MSGID: return header->stringMessageID().c_str();
    case ATTR_REFERENCES: return header->stringReferences().c_str();
    default: return noneStr;
    }
}

namespace {
// The attribute record of a message file, with the values the set points into.
struct AttrRecord {
    std::string values[MessageFile::attrCount];
    int64_t date = 0;
    int32_t lines = 0, kind = 0;
    uint32_t charset = 0;
    int64_t post = -1;
    bool read = false;
    DiskFile::AttrSet set[MessageFile::attrCount];
};

bool attrRecordBuild(AttrRecord *r, HeaderBlock *header, MessageType type, bool read, long long server) {
    for (int i = 0; i < MessageFile::attrCount; ++i)
        if (isString(MessageFile::AttrNum(i)))
            r->values[i] = MessageFile::attrToString(MessageFile::AttrNum(i), header);
    // Cutting comes before the loop that takes the c_str pointers and sizes, which would be out of
    // date otherwise.
    fitStrings(r->values);
    std::optional<int64_t> seconds = header->dateTime();
    // An article without a usable date gets the present time in seconds plus dateUnknownMark.
    // dateLoad takes the mark off again, so the article still has a place in a sort by date.
    r->date = seconds ? *seconds : Clock::timeGet() / 1000000 + MessageFile::dateUnknownMark;
    r->lines = header->linesGet() > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(header->linesGet());
    r->kind = type;
    r->charset = header->charsetGet();
    r->post = server;
    r->read = read;
    for (int i = 0; i < MessageFile::attrCount; ++i) {
        MessageFile::AttrNum n = MessageFile::AttrNum(i);
        const MessageFile::AttrInfo *info = MessageFile::attrFind(n);
        if (!info) return false;
        DiskFile::AttrSet &a = r->set[i];
        a = {info->name, info->type, nullptr, 0};
        switch (n) {
        case MessageFile::ATTR_DATETIME: a.value = &r->date, a.size = 8; break;
        case MessageFile::ATTR_LINES: a.value = &r->lines, a.size = 4; break;
        case MessageFile::ATTR_READ: a.value = &r->read, a.size = 1; break;
        case MessageFile::ATTR_TYPE: a.value = &r->kind, a.size = 4; break;
        case MessageFile::ATTR_CHARSET: a.value = &r->charset, a.size = 4; break;
        case MessageFile::ATTR_POSTSERVER: a.value = &r->post, a.size = 8; break;
        default:
            a.value = r->values[i].c_str();
            // The terminating zero is stored as well, so even an empty string has one byte.
            a.size = r->values[i].size() + 1;
            break;
        }
    }
    return true;
}
} // namespace

bool MessageFile::attrWriteAll(TextFile *file, HeaderBlock *header, MessageType type, bool read, long long server) {
    if (!file || !header) return false;
    AttrRecord r;
    if (!attrRecordBuild(&r, header, type, read, server)) return false;
    // All thirteen go in one call, and the index hears of the Message-ID only after it has
    // succeeded.
    if (file->attrWriteMany(r.set, attrCount) != DiskFile::OK) return false;
    const IndexHook *hook = indexHook.load();
    if (hook && hook->msgidWritten) {
        std::string path;
        if (file->pathGet(&path) == DiskFile::OK)
            hook->msgidWritten(path.c_str(), nodeOf(file), r.values[ATTR_MSGID].c_str());
    }
    return true;
}

DiskFile::Error MessageFile::fileWriteNew(const char *dir, MessageMode mode, unsigned long *counter,
                                          std::string_view text, HeaderBlock *header, MessageType type, bool read,
                                          NewFile *out) {
    if (!dir || !counter || !header || !out) return DiskFile::PATH_INVALID;
    NewRecord record;
    if (!recordMake(header, type, read, &record)) return DiskFile::WRITE_FAILED;
    return fileWriteNew(dir, mode, counter, text, record, out);
}

// Needs no file, so the record can be prepared before a name has been found. The posting server is
// always -1 here.
bool MessageFile::recordMake(HeaderBlock *header, MessageType type, bool read, NewRecord *out) {
    AttrRecord r;
    if (!header || !out || !attrRecordBuild(&r, header, type, read, -1)) return false;
    // Packed before the Message-ID is moved out on the next line, because the set still points
    // into that string.
    out->packed = DiskFile::attrPackSet(r.set, attrCount);
    out->msgid = std::move(r.values[ATTR_MSGID]);
    out->type = type;
    return true;
}

// Creates the file, writes text and attributes, and fills out only on success. The index hook is
// not called here: out carries the path, node and Message-ID that indexWrittenMany hands on. The
// counter has moved on even when the result is an error.
DiskFile::Error MessageFile::fileWriteNew(const char *dir, MessageMode mode, unsigned long *counter,
                                          std::string_view text, const NewRecord &record, NewFile *out) {
    if (!dir || !counter || !out) return DiskFile::PATH_INVALID;
    int fd = -1;
    std::string path;
    for (int tried = 0; fd < 0 && tried < 2 * resolveAttempts; ++tried) {
        // A run of taken names: the mode's range is full (or nearly), so one
        // walk finds where the wide names end and the search goes on there.
        if (tried == resolveAttempts) {
            unsigned long next = wideNext(dir);
            *counter = next == wideFirst ? wideLast : next - 1;
        }
        *counter = msgNumNext(mode, *counter);
        path = Text::pathJoin(dir, filename(*counter));
        // O_EXCL makes the test for a free name and its creation one step, so two writers can't
        // end up with the same file. Only EEXIST leads to the next number; other errors would come
        // back for every name.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return DiskFile::errorGet(errno, DiskFile::WRITE_FAILED);
    }
    if (fd < 0) return DiskFile::TOO_MANY_FILES;
    DiskFile::Error e = DiskFile::OK;
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing is treated as a full disk; otherwise the loop would never
        // end. A partial write just goes on from done.
        if (n <= 0) {
            e = DiskFile::errorGet(n < 0 ? errno : ENOSPC, DiskFile::WRITE_FAILED);
            break;
        }
        done += size_t(n);
    }
    if (e == DiskFile::OK && (fsetxattr(fd, DiskFile::mimeXattr, mimeType, strlen(mimeType), 0) != 0 ||
                              fsetxattr(fd, DiskFile::attrXattr, record.packed.data(), record.packed.size(), 0) != 0))
        e = DiskFile::errorGet(errno, DiskFile::WRITE_FAILED);
    struct stat st;
    if (e == DiskFile::OK && fstat(fd, &st) != 0) e = DiskFile::errorGet(errno, DiskFile::WRITE_FAILED);
    // Some file systems report a failed write only at close, so its result counts as well. After
    // any error the file is removed, so that no message without its text or attributes stays
    // behind.
    if (::close(fd) != 0 && e == DiskFile::OK) e = DiskFile::errorGet(errno, DiskFile::WRITE_FAILED);
    if (e != DiskFile::OK) {
        ::unlink(path.c_str());
        return e;
    }
    out->path = std::move(path);
    out->node = (long long)st.st_ino;
    out->msgid = record.msgid;
    out->number = *counter;
    return DiskFile::OK;
}

namespace {
// A batch goes to the hook's call for many; without that, each item to `one`.
template <class Item, class One>
void toHook(const std::vector<Item> &items, void (*many)(const std::vector<Item> &), One one) {
    // The single calls go through one, which has to test its own hook function for null.
    if (items.empty()) return;
    if (many) many(items);
    else
        for (const Item &item : items) one(item);
}
} // namespace

void MessageFile::indexWrittenMany(const std::vector<NewFile> &files) {
    const IndexHook *hook = indexHook.load();
    if (!hook) return;
    toHook(files, hook->writtenMany, [hook](const NewFile &f) {
        if (hook->msgidWritten) hook->msgidWritten(f.path.c_str(), f.node, f.msgid.c_str());
    });
}

// Takes the header from the caller or, when that is null, reads it from the file. charset matters
// only in the second case and only with force. lines is used only when the header has no count of
// its own, and it is then set in the caller's header too.
bool MessageFile::attrCreate(const char *path, MessageType type, HeaderBlock *header, Charset::Id charset, bool force,
                             long lines, bool read, long long server) {
    TextFile file;
    if (file.open(path, TextFile::READ, 2048) != DiskFile::OK) return false;
    HeaderBlock own;
    if (!header) {
        if (force) own.charsetSet(charset, true);
        if (!own.read(lineSource(&file))) return false;
        header = &own;
    }
    if (header->linesGet() == 0 && lines >= 1) header->linesSet(uint32_t(lines));
    bool ok = attrWriteAll(&file, header, type, read, server);
    file.close();
    return ok;
}

// The record has to be zeroed or valid on entry, since old strings are dropped as new ones arrive.
// On success no string is null. When an attribute stays unreadable the record is freed and
// cleared.
bool MessageFile::attrReadAll(TextFile *file, Data *data) {
    if (!file || !data) return false;
    data->generated = false;
    std::string path, name;
    uint64_t size;
    int64_t node;
    if (file->pathGet(&path) != DiskFile::OK || file->filename(&name) != DiskFile::OK ||
        file->sizeGet(&size) != DiskFile::OK || file->node(&node) != DiskFile::OK)
        return false;
    fieldSet(data, &data->filename, name.c_str());
    data->size = size;
    data->node = node;

    bool waited = false, repaired = false;
    std::vector<char> scratch(stringMax);
    // The file object caches the attribute record from its first read; a retry
    // reads through a fresh object, from the first attribute again, so that the
    // record it returns is one whole.
    TextFile fresh;
    TextFile *src = file;
    for (int i = 0; i < attrCount; ++i) {
        AttrNum n = AttrNum(i);
        bool ok;
        if (isString(n)) {
            ok = attrRead(src, n, scratch.data(), scratch.size());
            if (ok) {
                char **f = fieldOf(data, n);
                // After a retry the field may hold the string of the pass before, which is
                // released here. An empty value leaves null, which fileFill turns into "<None>".
                fieldDrop(data, f);
                if (scratch[0]) *f = strdup(scratch.data());
            }
        } else {
            unsigned char value[8] = {};
            ok = attrRead(src, n, value, sizeof value);
            if (ok) {
                int32_t v32;
                memcpy(&v32, value, 4);
                switch (n) {
                case ATTR_DATETIME: {
                    int64_t stored;
                    memcpy(&stored, value, sizeof stored);
                    dateLoad(stored, data);
                    break;
                }
                case ATTR_LINES: data->lines = v32; break;
                case ATTR_READ: data->read = value[0] != 0; break;
                case ATTR_TYPE: data->type = MessageType(v32); break;
                case ATTR_CHARSET: data->charset = Charset::Id(uint32_t(v32)); break;
                case ATTR_POSTSERVER: memcpy(&data->postServer, value, 8); break;
                default: break;
                }
            }
        }
        // If Lines is missing, the first pass fails there and the code pauses; the second fails at
        // the same place and fileSetup rebuilds the record; the third reads it all. One more
        // failure ends the reading.
        if (!ok) {
            // The writer may be between two attributes: wait once. After that the
            // file is rebuilt from its own header, once.
            bool retry = false;
            if (!waited) {
                waited = true;
                Clock::snooze(retryPause);
                retry = true;
            } else if (!repaired) {
                repaired = true;
                retry = fileSetup(path.c_str());
            }
            if (retry) retry = fresh.open(path.c_str(), TextFile::READ) == DiskFile::OK;
            if (!retry) {
                fileFree(data);
                return false;
            }
            src = &fresh;
            // The loop's increment makes this 0, so the next pass starts again with the subject.
            i = -1;
            continue;
        }
        if (n == ATTR_MSGID) data->generated = data->msgid && MessageIds::isOwn(data->msgid);
    }
    int32_t ruleValue[2] = {0, 0};
    const char *ruleNames[2] = {scoreAttr, ruleMarksAttr};
    for (int k = 0; k < 2; ++k) {
        uint64_t got = 0;
        // These two are optional: a missing or odd-sized one counts as 0 and starts no retry.
        if (src->attrRead(ruleNames[k], typeLONG, 0, &ruleValue[k], 4, &got) != DiskFile::OK || got != 4)
            ruleValue[k] = 0;
    }
    data->score = ruleValue[0];
    data->ruleMarks = uint8_t(ruleValue[1]);
    if (uint32_t(data->charset) >= Charset::FIRST_BY_NAME && !Charset::isValid(data->charset)) {
        // A set only iconv knows is numbered from its label, which this run has not
        // met yet: the article's own header names it again.
        TextFile own;
        HeaderBlock header;
        if (own.open(path.c_str(), TextFile::READ, 2048) == DiskFile::OK) (void)header.read(lineSource(&own));
    }
    data->charset = Charset::makeValid(data->charset);
    fileFill(data);
    (void)dataPack(data); // when it cannot, the strings stay as they are
    return true;
}

// Gives what attrReadAll gives, but from a record already in memory and without opening the file.
// So it can't wait, repair or look into the header: an incomplete record returns false. Each such
// return comes before the block is handed to the record, so there is nothing to free then.
bool MessageFile::dataFromRecord(std::string_view record, std::string_view name, uint64_t size, int64_t node,
                                 Data *data) {
    if (!data) return false;
    memset(data, 0, sizeof *data);
    // The thirteen, then the rules' two, which a record may lack.
    static const char *const names[attrCount + 2] = {
        attrTable[0].name,  attrTable[1].name,  attrTable[2].name,  attrTable[3].name, attrTable[4].name,
        attrTable[5].name,  attrTable[6].name,  attrTable[7].name,  attrTable[8].name, attrTable[9].name,
        attrTable[10].name, attrTable[11].name, attrTable[12].name, scoreAttr,         ruleMarksAttr};
    std::string_view values[attrCount + 2];
    (void)DiskFile::attrRecordFind(record, names, attrCount + 2, values);
    for (int i = 0; i < attrCount; ++i) {
        const std::string_view v = values[i];
        // A null data pointer means that the attribute is missing; one that is present but empty
        // has an address and passes for a string.
        if (!v.data()) return false;
        const AttrInfo &info = attrTable[i];
        // Lengths above 8 count as 8, the size of the buffer in attrRead: a 12-byte value for a
        // 4-byte number gives 8 and is refused.
        if (info.size && std::min<size_t>(v.size(), 8) != info.size && !(i == ATTR_DATETIME && v.size() == dateSizeOld))
            return false;
    }
    int64_t stored = 0;
    if (values[ATTR_DATETIME].size() == dateSizeOld) {
        int32_t old;
        memcpy(&old, values[ATTR_DATETIME].data(), sizeof old);
        stored = old;
    } else {
        memcpy(&stored, values[ATTR_DATETIME].data(), sizeof stored);
    }
    int32_t v32[attrCount] = {};
    for (int i = 0; i < attrCount; ++i) {
        AttrNum n = AttrNum(i);
        std::string_view &v = values[i];
        if (isString(n)) {
            // As attrRead: at most stringMax - 1 bytes, up to the first zero.
            v = v.substr(0, stringMax - 1);
            size_t nul = v.find('\0');
            if (nul != std::string_view::npos) v = v.substr(0, nul);
            continue;
        }
        // The Read flag is one byte long, so no more than the value holds is copied; the rest of
        // v32 stays 0.
        memcpy(&v32[i], v.data(), 4 <= v.size() ? 4 : v.size());
    }
    Charset::Id charset = Charset::Id(uint32_t(v32[ATTR_CHARSET]));
    if (uint32_t(charset) >= Charset::FIRST_BY_NAME && !Charset::isValid(charset)) return false;
    // All strings in one block, missing ones (empty or "<None>") the shared one.
    char **fields[8];
    stringFields(data, fields);
    const std::string_view texts[8] = {
        values[ATTR_MSGID], values[ATTR_REFERENCES], values[ATTR_SUBJECT],    values[ATTR_AUTHOR],
        values[ATTR_EMAIL], values[ATTR_TO],         values[ATTR_NEWSGROUPS], name};
    auto missing = [](std::string_view t) { return t.empty() || t == noneText; };
    size_t total = 0;
    for (std::string_view t : texts)
        if (!missing(t)) total += t.size() + 1;
    if (total > UINT16_MAX) return false;
    char *block = total ? static_cast<char *>(malloc(total)) : nullptr;
    if (total && !block) return false;
    size_t at = 0;
    for (int i = 0; i < 8; ++i) {
        if (missing(texts[i])) {
            *fields[i] = noneShared();
            continue;
        }
        // The views carry no terminator, so it is added by hand; total has counted one byte for it
        // per string.
        memcpy(block + at, texts[i].data(), texts[i].size());
        block[at + texts[i].size()] = 0;
        *fields[i] = block + at;
        at += texts[i].size() + 1;
    }
    data->block = block;
    data->blockSize = uint16_t(total);
    dateLoad(stored, data);
    data->lines = v32[ATTR_LINES];
    data->read = values[ATTR_READ][0] != 0;
    data->type = MessageType(v32[ATTR_TYPE]);
    data->charset = Charset::makeValid(charset);
    memcpy(&data->postServer, values[ATTR_POSTSERVER].data(), 8);
    data->generated = MessageIds::isOwn(values[ATTR_MSGID]);
    int32_t rule[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
        if (values[attrCount + k].size() == 4) memcpy(&rule[k], values[attrCount + k].data(), 4);
    data->score = rule[0];
    data->ruleMarks = uint8_t(rule[1]);
    data->size = size;
    data->node = node;
    return true;
}

bool MessageFile::nameIsMessage(const char *name) { return name && extensionIsVmf(name); }

// ---- single changes ------------------------------------------------------------

namespace {
// A change to the file at a path, opened with its data for it.
template <class CHANGE>
long long changeAt(const char *path, CHANGE change) {
    TextFile file;
    MessageFile::Data data;
    if (MessageFile::fileOpen(&file, path, &data, TextFile::APPEND, 2048) != DiskFile::OK) return -1;
    long long r = change(&file, &data);
    MessageFile::fileFree(&data);
    file.close();
    return r;
}
} // namespace

long long MessageFile::setRead(const char *path, bool read) {
    return changeAt(path, [read](TextFile *file, Data *data) { return setRead(file, read, data); });
}

long long MessageFile::setRead(TextFile *file, bool read, Data *data) {
    if (!file) return -1;
    if (!data) {
        Data own;
        memset(&own, 0, sizeof own);
        // Read only for its side effect: an incomplete record is completed first, so that the flag
        // isn't added to half a record. A caller that passes data has had this done already. The
        // memset before it is needed because the reading drops old strings.
        if (!attrReadAll(file, &own)) return -1;
        fileFree(&own);
    }
    if (!attrWrite(file, ATTR_READ, &read, 1)) return -1;
    if (data) data->read = read;
    return nodeOf(file);
}

long long MessageFile::setDownload(const char *path, bool mark) {
    return changeAt(path, [mark](TextFile *file, Data *data) { return setDownload(file, mark, data); });
}

// Switches only between typeNewsHeader and typeNewsMarked. -1 also stands for "nothing to change":
// marking an already marked header returns it and writes nothing.
long long MessageFile::setDownload(TextFile *file, bool mark, Data *data) {
    if (!file) return -1;
    int32_t type;
    if (data) {
        type = data->type;
    } else if (!attrRead(file, ATTR_TYPE, &type, sizeof type)) {
        return -1;
    }
    if (type != typeNewsHeader && type != typeNewsMarked) return -1;
    MessageType want = mark ? typeNewsMarked : typeNewsHeader;
    if (type == want) return -1;
    long long r = setType(file, want);
    if (r != -1 && data) data->type = want;
    return r;
}

long long MessageFile::setType(const char *path, MessageType type) {
    TextFile file;
    if (fileOpen(&file, path, nullptr, TextFile::APPEND, 2048) != DiskFile::OK) return -1;
    long long r = setType(&file, type);
    file.close();
    return r;
}

long long MessageFile::setType(TextFile *file, MessageType type) {
    if (!file) return -1;
    int32_t kind = type;
    if (!attrWrite(file, ATTR_TYPE, &kind, 4)) return -1;
    return nodeOf(file);
}

// ---- owned strings ---------------------------------------------------------------

bool MessageFile::strCreate(char **field, const char *value) {
    if (!field || !value || !*value) return false;
    char *copy = strdup(value);
    if (!copy) return false;
    free(*field);
    *field = copy;
    return true;
}

void MessageFile::strDelete(char **field) {
    if (!field) return;
    if (*field != noneText) free(*field);
    *field = nullptr;
}

bool MessageFile::fieldSet(Data *data, char **field, const char *value) {
    if (!data || !field || !value || !*value) return false;
    // Copied before the old string is dropped, so value may point into the very field being set,
    // and a failed allocation leaves the field as it was. An old string in the block stays there
    // unused until dataPack builds a new block.
    char *copy = strdup(value);
    if (!copy) return false;
    fieldDrop(data, field);
    *field = copy;
    return true;
}

bool MessageFile::filenameUpdate(Data *data, const char *name) { return data && fieldSet(data, &data->filename, name); }

// ---- display ---------------------------------------------------------------------

MessageFile::ICON MessageFile::typeIcon(MessageType type, bool read) {
    // The type may come from a number stored with the file, so values outside the enum are
    // possible; they fall through to the unknown icon.
    switch (type) {
    case typeMail: return read ? iconMessageMailRead : iconMessageMailUnread;
    case typeNewsHeader: return read ? iconMessageNewsHeaderRead : iconMessageNewsHeaderUnread;
    case typeNewsMarked: return read ? iconMessageNewsHeaderReadDownload : iconMessageNewsHeaderDownload;
    case typeNewsFailed: return read ? iconMessageNewsHeaderRead : iconMessageNewsHeaderFailed;
    case typeNews: return read ? iconMessageNewsRead : iconMessageNewsUnread;
    }
    return iconMessageUnknown;
}

std::string MessageFile::dataDateTime(const Data *data) {
    return data && !data->dateUnknown ? Clock::timeFormat(data->dateTime) : "";
}

void MessageFile::dateLoad(int64_t stored, Data *data) {
    // Stored values are seconds, the record holds microseconds. A stored dateUnknownMark + 1000
    // gives dateUnknown and a dateTime of 1,000,000,000.
    data->dateUnknown = stored >= dateUnknownMark;
    data->dateTime = (data->dateUnknown ? stored - dateUnknownMark : stored) * 1000000;
}

std::string MessageFile::dataLines(const Data *data) {
    return std::to_string(data && data->lines > 0 ? (unsigned long)data->lines : 0UL);
}

std::string MessageFile::dataSize(unsigned long long bytes) {
    char text[32]; // the largest is "17592186044416.00 MB"
    // The unit is chosen before rounding: 1536 gives "1.50 KB", and 1048575, one byte short of a
    // megabyte, gives "1024.00 KB".
    if (bytes < 1024) snprintf(text, sizeof text, "%llu bytes", bytes);
    else if (bytes < 1048576) snprintf(text, sizeof text, "%.2f KB", double(bytes) / 1024.0);
    else snprintf(text, sizeof text, "%.2f MB", double(bytes) / 1048576.0);
    return text;
}

std::string MessageFile::dataSize(const Data *data) { return dataSize(data ? data->size : 0); }

void MessageFile::attrStrClear(AttrString *out) {
    if (out) memset(out, 0, sizeof *out);
}

void MessageFile::attrStr(const Data *data, AttrString *out) {
    if (!out) return;
    attrStrClear(out);
    if (!data) return;
    // The strings are passed on without a null test, so the record should be a complete one, as
    // attrReadAll and dataFromRecord leave it. Each copy is given the size of its target.
    Text::copy(out->author, data->author, sizeof out->author);
    Text::copy(out->charset, Charset::name(data->charset), sizeof out->charset);
    if (data->generated) Text::cat(out->charset, " *", sizeof out->charset);
    Text::copy(out->dateTime, dataDateTime(data), sizeof out->dateTime);
    Text::copy(out->email, data->email, sizeof out->email);
    Text::copy(out->filename, data->filename, sizeof out->filename);
    Text::copy(out->lines, dataLines(data), sizeof out->lines);
    Text::copy(out->newsgroups, data->newsgroups, sizeof out->newsgroups);
    Text::copy(out->size, dataSize(data), sizeof out->size);
    Text::copy(out->subject, data->subject, sizeof out->subject);
    Text::copy(out->to, data->to, sizeof out->to);
}

// ---- signature -------------------------------------------------------------------

DiskFile::Error MessageFile::sigRead(const char *path, bool (*line)(void *context, const char *text), void *context) {
    TextFile file;
    DiskFile::Error e = file.open(path, TextFile::READ, 2048);
    if (e != DiskFile::OK) return e;
    if (line && line(context, "") && line(context, "-- ")) {
        char text[81];
        int delivered = 0;
        // Separator lines in the file are skipped, as one has been given already. They count
        // towards the 30 reads but not towards the four lines, so a file full of them still comes
        // to an end.
        for (int read = 0; read < 30 && delivered < 4; ++read) {
            e = file.read(text, sizeof text);
            if (e != DiskFile::OK && e != DiskFile::LINE_TOO_LONG) break;
            if (strcmp(text, "-- ") == 0) continue;
            if (!line(context, text)) break;
            ++delivered;
        }
    }
    file.close();
    return DiskFile::OK;
}

// ---- file type -------------------------------------------------------------------

namespace {
// A sheet of paper with lines of text and a folded corner.
const char icon[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">"
                    "<path d=\"M6 2h14l6 6v22H6z\" fill=\"#fef8e0\" stroke=\"#5a5a5a\"/>"
                    "<path d=\"M20 2v6h6\" fill=\"#d8d0b0\" stroke=\"#5a5a5a\"/>"
                    "<path d=\"M10 13h12M10 17h12M10 21h12M10 25h8\" stroke=\"#3050a0\" stroke-width=\"1.5\"/>"
                    "</svg>";
const char *const extensions[] = {"vmf", nullptr};
// One entry more than there are attributes: the last stays empty and marks the end of the list.
FileTypes::AttrDesc descs[MessageFile::attrCount + 1];
const FileTypes::AttrDesc *attrDescs() {
    for (int i = 0; i < MessageFile::attrCount; ++i) {
        const MessageFile::AttrInfo &a = MessageFile::attrTable[i];
        descs[i] = {a.name, a.publicName, a.type, a.viewable, a.editable, a.width, a.alignment, a.indexed};
    }
    descs[MessageFile::attrCount] = {};
    return descs;
}
} // namespace

// attrDescs runs while this object is set up. attrTable and descs are defined above it, and
// statics of one source file are initialised in that order, so both are ready by then.
const FileTypes::FileType MessageFile::fileType = {
    icon, mimeType, "Vellomark Message", "Vellomark e-mail or news article text file", extensions, attrDescs()};

bool MessageFile::mimeInstall() { return FileTypes::install(&fileType); }
bool MessageFile::mimeUninstall() { return FileTypes::uninstall(&fileType); }

// ---- hooks -------------------------------------------------------------------------

void MessageFile::htmlPathProc(HtmlPathFunc proc) { htmlProc = proc; }
MessageFile::HtmlPathFunc MessageFile::htmlPath() { return htmlProc.load(); }

// Only the pointer is kept, so the hook object has to outlive its use. Null switches the reports
// off.
void MessageFile::indexHookSet(const IndexHook *hook) { indexHook = hook; }

// Each report is dropped silently when no hook is set, when the hook lacks that function, or when
// a path is null.
void MessageFile::indexMoved(const char *from, const char *to, long long node) {
    const IndexHook *hook = indexHook.load();
    if (hook && hook->moved && from && to) hook->moved(from, to, node);
}

void MessageFile::indexRemoved(const char *path, long long node) {
    const IndexHook *hook = indexHook.load();
    if (hook && hook->removed && path) hook->removed(path, node);
}

void MessageFile::indexRemovedMany(const std::vector<Removed> &files) {
    const IndexHook *hook = indexHook.load();
    if (!hook) return;
    toHook(files, hook->removedMany, [hook](const Removed &f) {
        if (hook->removed) hook->removed(f.path.c_str(), f.node);
    });
}
