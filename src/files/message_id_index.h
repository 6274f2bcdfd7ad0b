// The Message-ID index of one storage tree: which message files carry a given
// "VELLOMARK:msgid" attribute. Files layer: uses base/, files/ and libsqlite3.
//
// Linux file systems have no attribute queries, so the index is our own: an
// SQLite database, ".vellomark-index.sqlite" in the storage root, one row per
// message file (path relative to the root, Message-ID, inode). It is kept
// current by the program (update on every write of the attribute, remove on
// every removal, renamed on every move) and is never trusted blindly: a query
// checks each hit against the file through a READFN and mends or drops rows
// that no longer hold. Anything done behind the program's back is thus
// corrected at the next lookup, and a missing, damaged or foreign database is
// moved aside and rebuilt by walking the tree.
//
// One connection, guarded by a lock; every call may come from any thread.
// Callbacks run without the lock held, so they may call back into the index.
// Every SQL statement is prepared once, with bound parameters.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class MessageIdIndex {
public:
    static constexpr const char *fileName = ".vellomark-index.sqlite";
    static constexpr const char *attrName = "VELLOMARK:msgid";
    static constexpr const char *extension = ".vmf";

    // Reads a file's node number and Message-ID attribute. False when the
    // file is gone, unreadable or has no such attribute.
    using READFN = std::function<bool(const std::string &path, int64_t *node, std::string *msgid)>;
    // Called for each verified copy; false ends the query.
    using QUERYFN = std::function<bool(const std::string &path, int64_t node)>;

    struct Row {
        std::string path; // full path, inside the storage root
        int64_t node = -1;
        std::string msgid;
    };

    MessageIdIndex();
    ~MessageIdIndex();
    MessageIdIndex(const MessageIdIndex &) = delete;
    MessageIdIndex &operator=(const MessageIdIndex &) = delete;

    // The default reader: DiskFile::attrRead of attrName on the file.
    static bool diskRead(const std::string &path, int64_t *node, std::string *msgid);

    // Opens (creating when missing) the index of the storage tree at root. A
    // damaged or foreign database is moved aside to fileName + ".old" and a new
    // one made. False only when no usable database can be had (errorText says
    // why). Afterwards rebuildNeeded() tells whether the caller should run
    // rebuild(): the database is new, or was found damaged.
    bool open(const std::string &root, READFN reader = diskRead);
    void close();
    bool isOpen() const;
    bool rebuildNeeded() const;
    std::string errorText() const;
    const std::string &root() const { return root_; }

    // The program wrote the attribute (an empty msgid removes the row).
    bool update(const std::string &path, int64_t node, const std::string &msgid);
    // Several at once, in one transaction.
    bool update(const std::vector<Row> &rows);
    // The program removed a message file, or a directory with everything in it.
    bool remove(const std::string &path);
    // Several files at once, in one transaction.
    bool remove(const std::vector<std::string> &paths);
    bool removeDir(const std::string &dir);
    // The program moved a message file (replacing what was at to), or renamed
    // or moved a directory of them.
    bool renamed(const std::string &from, const std::string &to);
    bool renamedDir(const std::string &from, const std::string &to);

    // Every file whose attribute equals msgid (byte for byte), in no set order.
    // Rows whose file is gone or lost the attribute are dropped; a file that
    // now carries another Message-ID, or is another inode with the same one, has
    // its row corrected. found gets the number of copies reported.
    bool query(const std::string &msgid, const QUERYFN &fn, size_t *found = nullptr);
    // The same with a reader of the caller's, which may learn more of each file
    // in the same visit.
    bool query(const std::string &msgid, const QUERYFN &fn, const READFN &reader, size_t *found = nullptr);
    // Which of the Message-IDs have a row at all (*known by position), in one
    // read of the index: a batch asks once and verifies only what it found.
    bool knownMany(const std::vector<std::string> &msgids, std::vector<bool> *known);

    // Walks the storage tree (symbolic links not followed) and indexes the
    // attribute of every "*.vmf" file; rows of files the walk did not find go.
    // Reads attributes only, writes no message file. Other calls keep working
    // during the walk, and what they change is not undone by it. files gets
    // the number of message files indexed. False at once while another
    // rebuild is running, or when `cont` turned false (the program is
    // stopping): the rebuild is then still needed and runs at the next start.
    bool rebuild(size_t *files = nullptr, const std::function<bool()> &cont = nullptr);

    // Number of rows (tests, statistics).
    int64_t count();

    // Closes the index and deletes its database files ("/uninstall").
    bool drop();
    static bool uninstall(const std::string &root);

private:
    enum Statement {
        S_UPSERT,
        S_DELETE,
        S_DELETE_DIR,
        S_RENAME,
        S_RENAME_DIR,
        S_SELECT,
        S_DELETE_EXACT,
        S_CORRECT,
        S_WALK,
        S_PURGE,
        S_COUNT,
        S_BEGIN,
        S_COMMIT,
        S_ROLLBACK,
        S_META_GET,
        S_META_SET,
        S_COUNT_STMTS
    };

    bool openFile();
    int schemaCheck();
    bool schemaCreate();
    bool metaGet(const char *key, int64_t *value);
    bool prepareAll();
    void closeDb();
    bool moveAside();
    bool fail(const char *what);
    bool step(Statement s);
    bool relative(const std::string &path, std::string *rel) const;
    std::string full(const std::string &rel) const;
    bool upsertLocked(const std::string &rel, int64_t node, const std::string &msgid);
    bool walkBatch(std::vector<Row> &batch, int64_t gen);
    // `body` in one transaction, rolled back when it fails (see sqlite_use::transact).
    bool transactLocked(const char *what, const std::function<bool()> &body);
    bool walk(const std::string &dir, int depth, const READFN &reader, const std::function<bool()> &cont,
              std::vector<Row> &batch, int64_t gen, size_t *files);
    std::string dbPath() const { return root_ + "/" + fileName; }

    mutable std::mutex mu_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *stmt_[S_COUNT_STMTS] = {};
    std::string root_;
    READFN reader_;
    std::string error_;
    bool rebuildNeeded_ = false;
    std::atomic<bool> rebuilding_{false};
    bool damaged_ = false;
    int64_t gen_ = 1; // rows written now carry this; a rebuild raises it
};
