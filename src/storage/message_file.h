// Message files: their names and numbering, creating and recognising them, their
// thirteen typed attributes, repairs from the file's own header, display strings.
// Storage layer: uses files, message, settings and base; never the interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/disk_file.h"
#include "files/file_types.h"
#include "files/text_file.h"
#include "message/header_block.h"
#include "message/message_format.h"

class MessageFile {
public:
    // Past its first range each mode goes on in the wide range (seven digits
    // and more), so that a directory never runs out of names; the old names stay
    // valid and are read as before.
    enum MessageMode : int32_t {
        modeLocal = 1,    // Drafts, Outbox, Sent Messages, user folders: 1 to 20,000 upward
        modeDownload = 2, // newsgroups: 999,999 down to 20,001, then the wide range upward
    };

    enum AttrNum : int32_t {
        ATTR_SUBJECT = 0,
        ATTR_AUTHOR = 1,
        ATTR_EMAIL = 2,
        ATTR_TO = 3,
        ATTR_NEWSGROUPS = 4,
        ATTR_DATETIME = 5,
        ATTR_LINES = 6,
        ATTR_READ = 7,
        ATTR_TYPE = 8,
        ATTR_MSGID = 9,
        ATTR_REFERENCES = 10,
        ATTR_CHARSET = 11,
        ATTR_POSTSERVER = 12,
    };
    static constexpr int attrCount = 13;

    // One message attribute: its name, type code and size, and how a file browser
    // shows it (public name, viewable, width, alignment 0 left / 1 right, indexed).
    struct AttrInfo {
        AttrNum number;
        const char *name;
        const char *publicName;
        uint32_t type;
        uint32_t size; // 0 for a zero-terminated string
        bool viewable;
        bool editable;
        int32_t width;
        int32_t alignment;
        bool indexed;
    };
    static const AttrInfo attrTable[attrCount];
    // The row of a number; null above 12.
    static const AttrInfo *attrFind(AttrNum number);

    // The attributes of one file. After a successful read none of the eight
    // strings is null ("<None>" at least). A record read by this class keeps
    // them in one allocation (block), and a missing value points at one shared
    // "<None>"; a string set in its place, or by a caller building a record, is
    // its own malloc allocation. fileFree frees whichever each one is, so a single
    // field may be replaced by a string of its own at any time (filenameUpdate).
    struct Data {
        uint64_t size;
        int64_t node;
        int64_t postServer;
        int64_t dateTime; // microseconds since 1970; when dateUnknown, the time it was stored
        char *author;
        char *email;
        char *filename;
        char *msgid;
        char *newsgroups;
        char *references;
        char *subject;
        char *to;
        char *block; // the strings' shared allocation, or null
        MessageType type;
        int32_t lines;
        int32_t score; // "VELLOMARK:score": what the rules gave it (0 without)
        Charset::Id charset;
        uint16_t blockSize;
        bool generated; // the Message-ID has this program's own form
        bool read;
        bool dateUnknown;  // the article's Date could not be read: shown empty, sorted by arrival
        uint8_t ruleMarks; // "VELLOMARK:rulemarks": RuleVerdict::markHidden, markWatched
    };
    // The rules' two entries, beside the thirteen; a record without them reads as 0.
    static constexpr const char *scoreAttr = "VELLOMARK:score";
    static constexpr const char *ruleMarksAttr = "VELLOMARK:rulemarks";

    // Display strings for the message view's header panel, cut to these widths.
    struct AttrString {
        char author[152];
        char charset[55];
        char dateTime[26];
        char email[122];
        char filename[34];
        char lines[22];
        char newsgroups[226];
        char size[14];
        char subject[202];
        char to[202];
    };

    // Icons of the message kinds; the interface owns the artwork.
    enum ICON : int32_t {
        iconMessageMailUnread,
        iconMessageMailRead,
        iconMessageNewsHeaderUnread,
        iconMessageNewsHeaderRead,
        iconMessageNewsHeaderDownload,
        iconMessageNewsHeaderReadDownload,
        iconMessageNewsHeaderFailed,
        iconMessageNewsUnread,
        iconMessageNewsRead,
        iconMessageUnknown,
    };

    static constexpr const char *prefix = "VM";
    static constexpr const char *ext = ".vmf";
    static constexpr const char *mimeType = "text/x-vellomark";
    static constexpr const char *noneStr = "<None>";
    static constexpr unsigned long localFirst = 1, localLast = 20000;
    static constexpr unsigned long downloadFirst = 20001, downloadLast = 999999;
    // The node tree keeps a group's counter in 32 bits.
    static constexpr unsigned long wideFirst = 1000000, wideLast = 4294967295UL;
    static constexpr int resolveAttempts = 5000;
    static constexpr size_t stringMax = 3071; // longest string attribute read
    static constexpr int64_t retryPause = 50000;
    // "VELLOMARK:datetime" is 8 bytes of signed seconds since 1970, so that dates
    // back to 1900 fit; files written before that hold 4, read the same. An
    // article without a readable date stores the time it was stored plus this
    // mark: no real date comes near it.
    static constexpr int64_t dateUnknownMark = int64_t(1) << 62;
    static constexpr uint32_t dateSizeOld = 4;
    // The microseconds and flag of a stored value.
    static void dateLoad(int64_t stored, Data *data);

    // Names.
    static std::string filename(unsigned long number);
    static unsigned long msgNumNext(MessageMode mode, unsigned long previous);
    // The number after the highest wide-range name in the directory, or
    // wideFirst when there is none: a free name when the mode's range is full.
    static unsigned long wideNext(const char *dir);
    // A free name in the directory: tries the given name first when not empty,
    // then numbers after *counter in the mode. After 5000 taken ones it goes on
    // past the highest wide number in use; false only when that fails as well.
    static bool filenameResolve(const char *dir, MessageMode mode, unsigned long *counter, std::string *name);

    // Files.
    static DiskFile::Error fileCreate(TextFile *file, const char *path, unsigned long long buffer);
    static bool fileCheck(TextFile *file);
    static DiskFile::Error fileOpen(TextFile *file, const char *path, Data *data, TextFile::Mode mode,
                                    unsigned long long buffer);
    static DiskFile::Error fileOpen(TextFile *file, const DiskFile::Entry &entry, Data *data, TextFile::Mode mode,
                                    unsigned long long buffer);
    static bool fileData(Data *data, const char *path);
    static bool fileData(Data *data, const DiskFile::Entry &entry);
    static bool fileIsRead(const char *path, bool *read);
    static bool fileSetup(const char *path);
    static void fileFill(Data *data);
    static void fileFree(Data *data);
    // Moves the strings that are allocations of their own into one block (an
    // exact "<None>" becomes the shared one); false, with the strings as they
    // were, when memory runs out or they are too long for one block.
    static bool dataPack(Data *data);
    // The shared "<None>" of packed records: never written, never freed.
    static char *noneShared();

    // A new message file written in one go: a free name after *counter in the
    // mode (created exclusively, so two writers never share one; every free name
    // is tried), the text in one write, the type and the attribute record in
    // one. The Message-ID index is not told: the caller hands a batch of them to
    // indexWrittenMany. Leaves no file behind when it fails; TOO_MANY_FILES when
    // no free name was found.
    struct NewFile {
        std::string path;
        long long node = -1;
        std::string msgid;
        unsigned long number = 0; // the counter its name was made from
    };
    static DiskFile::Error fileWriteNew(const char *dir, MessageMode mode, unsigned long *counter,
                                        std::string_view text, HeaderBlock *header, MessageType type, bool read,
                                        NewFile *out);
    // The attribute record fileWriteNew writes, made ahead from the header, so
    // that the file can be written later on another thread.
    struct NewRecord {
        std::string packed;
        std::string msgid;
        MessageType type = typeNews;
    };
    static bool recordMake(HeaderBlock *header, MessageType type, bool read, NewRecord *out);
    static DiskFile::Error fileWriteNew(const char *dir, MessageMode mode, unsigned long *counter,
                                        std::string_view text, const NewRecord &record, NewFile *out);
    static void indexWrittenMany(const std::vector<NewFile> &files);

    // Attributes.
    static bool attrCreate(const char *path, MessageType type, HeaderBlock *header, Charset::Id charset, bool force,
                           long lines, bool read, long long server);
    static bool attrWriteAll(TextFile *file, HeaderBlock *header, MessageType type, bool read, long long server);
    static bool attrReadAll(TextFile *file, Data *data);
    // DATA from a packed attribute record read elsewhere (the folder reader, its
    // row cache), as attrReadAll reads it from the file. False, with nothing
    // left in data, when an attribute is missing or damaged or the character set
    // needs the article's own header: the caller then reads the file itself.
    static bool dataFromRecord(std::string_view record, std::string_view name, uint64_t size, int64_t node, Data *data);
    // Whether a name has the message files' extension (".vmf", any case).
    static bool nameIsMessage(const char *name);
    static bool attrRead(TextFile *file, AttrNum number, void *value, unsigned long long size);
    static bool attrWrite(TextFile *file, AttrNum number, const void *value, unsigned long long size);
    // The header value written for a string attribute; "<None>" for the others.
    static const char *attrToString(AttrNum number, HeaderBlock *header);

    // Single changes; each returns the file's node number, or -1 when nothing changed.
    static long long setRead(const char *path, bool read);
    static long long setRead(TextFile *file, bool read, Data *data);
    static long long setDownload(const char *path, bool mark);
    static long long setDownload(TextFile *file, bool mark, Data *data);
    static long long setType(const char *path, MessageType type);
    static long long setType(TextFile *file, MessageType type);

    // Strings of their own (strdup, free); strDelete leaves the shared "<None>".
    // Not for a field of a packed record: fieldSet replaces one.
    static bool strCreate(char **field, const char *value);
    static void strDelete(char **field);
    // Replaces one string of the record (`field` is one of its eight) by a copy
    // of its own; false, the old one kept, for an empty value or without memory.
    static bool fieldSet(Data *data, char **field, const char *value);
    static bool filenameUpdate(Data *data, const char *name);

    // Display.
    static ICON typeIcon(MessageType type, bool read);
    static std::string dataDateTime(const Data *data);
    static std::string dataLines(const Data *data);
    static std::string dataSize(const Data *data);
    static std::string dataSize(unsigned long long bytes);
    static void attrStr(const Data *data, AttrString *out);
    static void attrStrClear(AttrString *out);

    // A signature block: an empty line, "-- ", then up to four lines of the file.
    static DiskFile::Error sigRead(const char *path, bool (*line)(void *context, const char *text), void *context);

    // The message-file type of the file-type database, with the attribute columns.
    static const FileTypes::FileType fileType;
    static bool mimeInstall();
    static bool mimeUninstall();

    // The HTML scratch path, handed over at storage start; null until then.
    typedef std::string (*HtmlPathFunc)();
    static void htmlPathProc(HtmlPathFunc proc);
    static HtmlPathFunc htmlPath();

    // A message file the program removed (a path and its inode).
    struct Removed {
        std::string path;
        long long node = -1;
    };
    // The Message-ID index keeps itself current through this hook: MessageFile calls it
    // whenever "VELLOMARK:msgid" is written, and the storage code whenever it moves
    // a message file or removes one (or a directory with everything in it). Any
    // function may be null. Called on the thread that made the change, with no
    // storage lock held.
    struct IndexHook {
        void (*msgidWritten)(const char *path, long long node, const char *msgid);
        void (*moved)(const char *from, const char *to, long long node);
        void (*removed)(const char *path, long long node);
        void (*writtenMany)(const std::vector<NewFile> &files); // null: msgidWritten for each
        void (*removedMany)(const std::vector<Removed> &files); // null: removed for each
    };
    static void indexHookSet(const IndexHook *hook);
    static void indexMoved(const char *from, const char *to, long long node);
    static void indexRemoved(const char *path, long long node);
    static void indexRemovedMany(const std::vector<Removed> &files);
};
