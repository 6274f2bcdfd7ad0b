// The group store: a newsgroup's header-only messages as rows of one SQLite
// database in the group's directory, instead of a file, an inode and an
// attribute block each. A row holds the header text the message file would
// hold, its kind (header only, marked, failed) and its read flag; the packed
// attribute record the header list and the commands read is made from that
// text when asked for. The download range lives in the same database and is
// saved in the same transaction as the rows it covers.
//
// A row has a name in the group's directory ("VMN<article number>.vmf") that
// no file has until the row becomes one: then the file is written under that
// very name (see toFile) and the row goes. Readers that meet both a file and a
// row of one name take the file. Rows have node numbers of their own, above
// every inode: rowNodeBase plus the article number.
//
// Storage layer: uses files, message, base and libsqlite3. One object is used
// by one thread; several objects (threads, processes) may share a database.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "message/message_format.h"
#include "storage/message_file.h"

struct sqlite3;
struct sqlite3_stmt;

class GroupStore {
public:
    static constexpr const char *fileName = ".vellomark-headers.sqlite";
    static constexpr int64_t rowNodeBase = int64_t(1) << 62;

    // Names and node numbers of rows.
    static bool isRowNode(int64_t node) { return node >= rowNodeBase; }
    static int64_t rowNode(uint32_t number) { return rowNodeBase + int64_t(number); }
    static uint32_t rowNumber(int64_t node) { return uint32_t(node - rowNodeBase); }
    static std::string rowName(uint32_t number);
    // The article number of a row's name; false for any other name.
    static bool nameNumber(std::string_view name, uint32_t *number);
    // Whether the directory has a store (without opening it).
    static bool present(const std::string &dir);

    GroupStore() = default;
    ~GroupStore();
    GroupStore(const GroupStore &) = delete;
    GroupStore &operator=(const GroupStore &) = delete;

    // Opens the store of the group directory; with `create` a missing one is
    // made. A store left half way through a row's change to a file is put
    // right first (recover). False when there is no store to be had.
    bool open(const std::string &dir, bool create);
    void close();
    bool isOpen() const { return db_ != nullptr; }
    // A download's connection: the log is folded into the database when the
    // store closes, not every few megabytes on the way (each fold waits for
    // the disk).
    void bulk();
    const std::string &dir() const { return dir_; }
    // What the last failure was, for the message that names it.
    const std::string &error() const { return error_; }

    struct Range {
        uint32_t first = 0, last = 0;
    };
    bool rangeGet(Range *out);
    // The range a download starts from: the node's, raised to the store's
    // when rows past it went in (the node is written after the rows).
    static void rangeRaise(const char *dir, uint32_t *first, uint32_t *last);
    // The range a finished download leaves, kept where the directory has a store.
    static bool rangeKeep(const char *dir, uint32_t first, uint32_t last);

    struct NewRow {
        uint32_t number = 0;
        std::string msgid;
        std::string text; // the header lines, each ended by "\n"
        bool read = false;
    };
    // The rows and, when given, the range, in one transaction. A row whose
    // number or Message-ID is here already is left out (*added counts the
    // others, *unread those of them not read).
    bool insert(const std::vector<NewRow> &rows, const Range *range, size_t *added = nullptr, size_t *unread = nullptr);

    struct Row {
        uint32_t number = 0;
        MessageType type = typeNewsHeader;
        bool read = false;
        bool pending = false; // on its way to becoming a file
        std::string text;
    };
    bool get(uint32_t number, Row *out);
    // The row carrying the Message-ID; false when there is none.
    bool find(const std::string &msgid, uint32_t *number);
    // Every row in number order; `each` returns false to stop. False on a
    // failed read.
    bool each(const std::function<bool(const Row &row)> &each);
    // Rows, and those not read; -1 on failure.
    int64_t count(bool unreadOnly = false);

    // One UPDATE for a batch: read flags, or kinds (20, 21, 22). *changed
    // gets the numbers whose value changed.
    bool setRead(const std::vector<uint32_t> &numbers, bool read, std::vector<uint32_t> *changed = nullptr);
    bool setType(const std::vector<uint32_t> &numbers, MessageType type, std::vector<uint32_t> *changed = nullptr);
    // Every row read or unread at once (catch-up); the number changed.
    int64_t setAllRead(bool read);
    // Deletes rows for good; *unread counts the unread ones among them.
    bool remove(const std::vector<uint32_t> &numbers, size_t *unread = nullptr);
    // Rows that arrived before `before` (microseconds since 1970), for retention.
    bool olderThan(int64_t before, std::vector<uint32_t> *numbers);

    // The row becomes the message file it stands for, at dir/rowName(number):
    // marked pending, the file written in one go (its attributes last), its
    // Message-ID indexed, then the row deleted. A kill at any point leaves the
    // message once: recover finishes or undoes a pending change. *path is the
    // file's path. A file already there (a change that finished) counts as done.
    bool toFile(uint32_t number, std::string *path, long long *node = nullptr);
    // The message file at path, made from its row first when the name is a
    // row's and no file has it yet: what code that needs a real file (a body
    // to fetch, a move, a save, a drag) calls. True when the file is there.
    static bool fileEnsure(const std::string &path, Charset::Id charset);
    // The same with the newsgroup's own character set.
    static bool fileEnsure(const std::string &path);
    // Every row marked for its body becomes its file (the body download
    // works on files); the number that did.
    static size_t markedToFiles(const std::string &dir, Charset::Id charset);
    // Puts right what a killed toFile left: a pending row whose file is whole
    // goes; a part-written file goes and the row stays.
    bool recover();

    // The attributes a row shows, as a message file's record gives them;
    // `charset` the group's. False when the text gives no Message-ID.
    static bool rowData(const Row &row, Charset::Id charset, MessageFile::Data *data);
    // The packed attribute record the row's file gets.
    static bool rowRecord(const Row &row, Charset::Id charset, MessageFile::NewRecord *record);

    // Told after every committed change of rows, on the thread that made it,
    // with the directory: rows added, rows gone for good, rows changed
    // (attributes, or become their file), or every row changed (numbers empty).
    enum Change { rowsAdded, rowsGone, rowsChanged, rowsAllChanged };
    using Listener = void (*)(const std::string &dir, Change change, const std::vector<uint32_t> &numbers);
    static void listenerSet(Listener listener);
    // A row's attributes by the folder and number, through a store kept open
    // per thread for the folder last asked about.
    static bool rowDataAt(const std::string &dir, uint32_t number, Charset::Id charset, MessageFile::Data *data);

    // The attributes of the row a path names, when the path is a row's and has
    // no file (the group's character set); false otherwise.
    static bool rowDataByPath(const std::string &path, MessageFile::Data *data);

    // Fault injection for the crash tests: exits the process at step 1 (the
    // row is marked), 2 (the file's text is written, no attributes), 3 (the
    // file is whole), 4 (indexed, the row still there). 0 never.
    static void crashAtSet(int step);

private:
    bool openFile(bool create);
    bool schemaReady();
    bool exec(const char *sql);
    bool fail(const char *what);
    sqlite3_stmt *stmt(int slot, const char *sql);
    bool begin();
    bool commit();
    void rollback();
    bool fileWrite(const Row &row, const std::string &path, long long *node);
    void tell(Change change, const std::vector<uint32_t> &numbers);

    sqlite3 *db_ = nullptr;
    std::string dir_;
    std::string error_;
    Charset::Id charset_ = Charset::Id(0);
    static constexpr int slotCount = 16;
    sqlite3_stmt *stmts_[slotCount] = {};

public:
    // The group's character set, for rowData and toFile (default: the first).
    void charsetSet(Charset::Id charset) { charset_ = charset; }
};
