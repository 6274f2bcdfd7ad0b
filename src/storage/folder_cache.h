// The folder row cache: for each folder of a storage tree, what the header list
// needs of each message file (its packed attribute record, name, inode, change
// time and size), so that reopening a folder costs one directory listing and one
// statx per file instead of reading every file's attributes. Storage layer: uses
// files, base and libsqlite3; never the interface.
//
// An SQLite database, ".vellomark-rows.sqlite" in the storage root beside the
// Message-ID index. It is a cache and nothing more: a row is used only when the
// file's inode, change time and size still match, a missing or damaged or
// foreign database is replaced by an empty one, and losing it only costs the
// next opening the time to read the files again. Not thread-safe: one owner
// (the folder reader's worker) uses one object.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class FolderCache {
public:
    static constexpr const char *fileName = ".vellomark-rows.sqlite";

    // What the cache keeps of one file. ctime and seen are nanoseconds since
    // 1970: seen is when the record was read from the file (taken before the
    // read), which tells whether a later change could share the change time.
    struct Entry {
        int64_t node = -1;
        int64_t ctime = 0;
        uint64_t size = 0;
        int64_t seen = 0;
    };

    // A change in the file's inode, change time or size means it is not the file
    // the record was read from. Change times are kept at the file system's clock
    // granularity (a few milliseconds on ext4): a record read within that time of
    // the file's last change may have missed a second change with the same
    // time, so it is trusted only once it is older than this.
    static constexpr int64_t settleNs = 2'000'000'000;
    static bool trusted(const Entry &cached, int64_t node, int64_t ctime, uint64_t size);
    // Tests that make their changes at once shorten the wait (0 and up).
    static void settleSet(int64_t ns);

    FolderCache() = default;
    ~FolderCache();
    FolderCache(const FolderCache &) = delete;
    FolderCache &operator=(const FolderCache &) = delete;

    // Opens (creating when missing) the cache of the storage tree at root. A
    // damaged or foreign file is replaced (replaced() says so). False when no
    // database can be had at all.
    bool open(const std::string &root);
    void close();
    bool isOpen() const { return db_ != nullptr; }
    const std::string &root() const { return root_; }
    bool replaced() const { return replaced_; }

    // The cached rows of the folder at path (inside the root), in byte order of
    // their names. next gives one row at a time; the views stay good until the
    // next call. A database found damaged while reading ends the rows early and
    // is replaced: what was given is still only used where it matches the file.
    class Rows {
    public:
        Rows() = default;
        ~Rows() { finish(); }
        Rows(const Rows &) = delete;
        Rows &operator=(const Rows &) = delete;
        // Ends the reading before the last row, so that the cache may be written.
        void finish();
        bool next(std::string_view *name, Entry *entry, std::string_view *record);

    private:
        friend class FolderCache;
        FolderCache *cache_ = nullptr;
        sqlite3_stmt *stmt_ = nullptr;
    };
    void rows(const std::string &folder, Rows *out);

    // Writes the records learned and forgets the names gone, in one transaction.
    struct Learned {
        std::string name;
        Entry entry;
        std::string record;
    };
    bool store(const std::string &folder, const std::vector<Learned> &learned, const std::vector<std::string> &gone);
    // Forgets a whole folder and the folders below it.
    bool forget(const std::string &folder);
    // The rows of a folder and the folders below it follow the folder's rename
    // (its files keep their inodes and change times); what the cache held for
    // the new path goes.
    bool move(const std::string &from, const std::string &to);

    // Rows of a folder (tests, statistics); -1 on failure.
    int64_t count(const std::string &folder);

    // Deletes the cache's database files ("/uninstall").
    static bool uninstall(const std::string &root);

private:
    bool openFile();
    bool schemaReady();
    void damaged();
    bool folderId(const std::string &folder, bool create, int64_t *id);
    bool relative(const std::string &path, std::string *rel) const;
    bool forgetRelative(const std::string &rel);
    sqlite3_stmt *prepare(const char *sql);

    sqlite3 *db_ = nullptr;
    std::string root_;
    bool replaced_ = false;
};
