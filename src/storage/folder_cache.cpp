/*
 * Keeps the rows of message files in an SQLite database, under folder ids that stand for paths
 * relative to the storage root. Opening checks that the file has the expected marks and tables,
 * and otherwise deletes it and tries once more with a new one. Reading steps a statement held by a
 * Rows object; storing and moving run in a transaction that takes the write lock at its start. A
 * statement that fails with damage leads to damaged(), which closes the connection and opens
 * again, so after such a failure db_ may be another connection or null, and ids read earlier no
 * longer count.
 */
#include "storage/folder_cache.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "files/sqlite_use.h"

namespace {

using sqlite_use::isDamage;

// 'VMRC' in the database header tells the cache from any other SQLite file.
constexpr int APPLICATION_ID = 0x564D5243;
// 2: rows kept in (folder, name) order, so that a folder's rows are read in one
// pass over the table instead of a look-up per row through the key's index.
constexpr int SCHEMA_VERSION = 2;

// No foreign key ties row to folder, so whoever deletes a folder must delete its rows too. The
// integer primary key is SQLite's rowid, which is why folderId can take a new id from
// sqlite3_last_insert_rowid.
const char *const SCHEMA = "CREATE TABLE folder(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);"
                           "CREATE TABLE row(folder INTEGER NOT NULL, name TEXT NOT NULL, node INTEGER NOT NULL,"
                           " ctime INTEGER NOT NULL, size INTEGER NOT NULL, seen INTEGER NOT NULL,"
                           " record BLOB NOT NULL, PRIMARY KEY(folder, name)) WITHOUT ROWID;";

void removeFiles(const std::string &db) {
    // The side files must go with the database: a log left behind could be taken for that of the
    // new file. A name that does not exist is simply passed over.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((db + suffix).c_str());
}

// Shared by all objects of the class, not kept per cache, hence atomic.
std::atomic<int64_t> settle{FolderCache::settleNs};
} // namespace

void FolderCache::settleSet(int64_t ns) { settle = ns < 0 ? 0 : ns; }

// With the usual two seconds, a file changed at 10 s and read at 11.5 s is refused, as 10 is not
// below 9.5; read at 13 s it is accepted, as 10 is below 11. An Entry left at its defaults has
// seen 0 and fails for any change time from 1970 on.
bool FolderCache::trusted(const Entry &cached, int64_t node, int64_t ctime, uint64_t size) {
    return cached.node == node && cached.ctime == ctime && cached.size == size && ctime < cached.seen - settle.load();
}

FolderCache::~FolderCache() { close(); }

void FolderCache::close() {
    // The v2 form lets the connection linger until its last statement is finalized, so a statement
    // still open here can be finalized later.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool FolderCache::open(const std::string &root) {
    close();
    root_ = root;
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    replaced_ = false;
    if (root_.empty()) return false;
    if (openFile() && schemaReady()) return true;
    // Damaged, foreign or from another version: a cache is simply made anew.
    close();
    // Set before the second attempt, so replaced() is true even if that one fails as well.
    replaced_ = true;
    removeFiles(root_ + "/" + fileName);
    if (openFile() && schemaReady()) return true;
    close();
    return false;
}

bool FolderCache::openFile() {
    std::string path = root_ + "/" + fileName;
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use one
    // object at the same time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) return false;
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 2000);
    // Losing the last transactions to a power cut only costs a re-read; WAL keeps
    // the file whole meanwhile.
    return sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-1024;", nullptr,
                        nullptr, nullptr) == SQLITE_OK;
}

bool FolderCache::schemaReady() {
    sqlite3_stmt *s = nullptr;
    // -1 stands for a value that could not be read; it matches neither our marks nor the zeros of
    // a new database, so the file is refused.
    int app = -1, version = -1;
    if (sqlite3_prepare_v2(db_, "PRAGMA application_id", -1, &s, nullptr) != SQLITE_OK) return false;
    if (sqlite3_step(s) == SQLITE_ROW) app = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr) != SQLITE_OK) return false;
    if (sqlite3_step(s) == SQLITE_ROW) version = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    if (app == APPLICATION_ID && version == SCHEMA_VERSION) {
        // The tables must be there and readable, or the file is not ours.
        return sqlite3_exec(db_, "SELECT count(*) FROM folder; SELECT 1 FROM row LIMIT 1;", nullptr, nullptr,
                            nullptr) == SQLITE_OK;
    }
    if (app != 0 || version != 0) return false;
    // An empty database: ours from now on, unless it already holds tables.
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master", -1, &s, nullptr) != SQLITE_OK) return false;
    // A failed count gives -1 and not 0, so that an unreadable file is not taken for an empty one.
    int tables = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    if (tables != 0) return false;
    // Tables and marks are made in one transaction: if it is interrupted, the file is still an
    // empty database with both marks at zero, and the next opening can start over.
    std::string sql = std::string("BEGIN;") + SCHEMA + "PRAGMA application_id=" + std::to_string(APPLICATION_ID) +
                      ";PRAGMA user_version=" + std::to_string(SCHEMA_VERSION) + ";COMMIT;";
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

void FolderCache::damaged() {
    std::string root = root_;
    close();
    open(root);
    // Has to follow open, which clears the flag.
    replaced_ = true;
}

sqlite3_stmt *FolderCache::prepare(const char *sql) {
    sqlite3_stmt *s = nullptr;
    if (!db_) return nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        if (isDamage(sqlite3_extended_errcode(db_))) damaged();
        return nullptr;
    }
    return s;
}

// With root "/s", "/s/a/b/" gives "a/b". "/sx/a" is refused by the test for the slash after the
// root, and "/s" and "/s/" because nothing is left below it.
bool FolderCache::relative(const std::string &path, std::string *rel) const {
    if (root_.empty() || path.size() <= root_.size() + 1 || path.compare(0, root_.size(), root_) != 0 ||
        path[root_.size()] != '/')
        return false;
    *rel = path.substr(root_.size() + 1);
    while (!rel->empty() && rel->back() == '/') rel->pop_back();
    return !rel->empty();
}

// Without create, a folder not in the table gives false and leaves id alone. Only store creates,
// inside its write transaction, so no other connection can add the same path between the look-up
// and the insert.
bool FolderCache::folderId(const std::string &folder, bool create, int64_t *id) {
    std::string rel;
    if (!relative(folder, &rel)) return false;
    sqlite3_stmt *s = prepare("SELECT id FROM folder WHERE path = ?1");
    if (!s) return false;
    // SQLITE_STATIC means SQLite keeps no copy: rel must live until the statement is finalized.
    sqlite3_bind_text(s, 1, rel.data(), int(rel.size()), SQLITE_STATIC);
    int rc = sqlite3_step(s);
    bool found = rc == SQLITE_ROW;
    if (found) *id = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    if (found || !create) {
        if (rc != SQLITE_ROW && rc != SQLITE_DONE && isDamage(rc)) damaged();
        return found;
    }
    s = prepare("INSERT INTO folder(path) VALUES(?1)");
    if (!s) return false;
    sqlite3_bind_text(s, 1, rel.data(), int(rel.size()), SQLITE_STATIC);
    rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) {
        if (isDamage(rc)) damaged();
        return false;
    }
    *id = sqlite3_last_insert_rowid(db_);
    return true;
}

// ---- reading -----------------------------------------------------------------

void FolderCache::Rows::finish() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

void FolderCache::rows(const std::string &folder, Rows *out) {
    // Ends an earlier reading, so one Rows can be used again. If the folder is unknown or the
    // cache closed, stmt_ stays null and next gives no row.
    sqlite3_finalize(out->stmt_);
    out->stmt_ = nullptr;
    out->cache_ = this;
    int64_t id;
    if (!db_ || !folderId(folder, false, &id)) return;
    out->stmt_ = prepare("SELECT name, node, ctime, size, seen, record FROM row WHERE folder = ?1 ORDER BY name");
    if (out->stmt_) sqlite3_bind_int64(out->stmt_, 1, id);
}

bool FolderCache::Rows::next(std::string_view *name, Entry *entry, std::string_view *record) {
    if (!stmt_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW) {
        // Finalized before damaged() closes the database, and set to null so that further calls
        // keep returning false.
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        if (rc != SQLITE_DONE && isDamage(rc) && cache_) cache_->damaged();
        return false;
    }
    // The text is fetched before its length, as fetching may convert the value and the length must
    // be that of the result.
    const char *n = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, 0));
    *name = std::string_view(n ? n : "", size_t(sqlite3_column_bytes(stmt_, 0)));
    entry->node = sqlite3_column_int64(stmt_, 1);
    entry->ctime = sqlite3_column_int64(stmt_, 2);
    entry->size = uint64_t(sqlite3_column_int64(stmt_, 3));
    entry->seen = sqlite3_column_int64(stmt_, 4);
    const void *r = sqlite3_column_blob(stmt_, 5);
    *record = std::string_view(static_cast<const char *>(r), r ? size_t(sqlite3_column_bytes(stmt_, 5)) : 0);
    return true;
}

// ---- writing -----------------------------------------------------------------

bool FolderCache::store(const std::string &folder, const std::vector<Learned> &learned,
                        const std::vector<std::string> &gone) {
    if (!db_) return false;
    if (learned.empty() && gone.empty()) return true;
    // Takes the write lock at once, so waiting for another writer happens here and not halfway
    // through the rows.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        if (isDamage(sqlite3_extended_errcode(db_))) damaged();
        return false;
    }
    int64_t id;
    bool ok = folderId(folder, true, &id);
    sqlite3_stmt *put = ok ? prepare("INSERT OR REPLACE INTO row(folder, name, node, ctime, size, seen, record)"
                                     " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)")
                           : nullptr;
    sqlite3_stmt *drop = put ? prepare("DELETE FROM row WHERE folder = ?1 AND name = ?2") : nullptr;
    ok = ok && put && drop;
    int rc = SQLITE_OK;
    for (size_t i = 0; ok && i < learned.size(); ++i) {
        const Learned &l = learned[i];
        sqlite3_bind_int64(put, 1, id);
        sqlite3_bind_text(put, 2, l.name.data(), int(l.name.size()), SQLITE_STATIC);
        sqlite3_bind_int64(put, 3, l.entry.node);
        sqlite3_bind_int64(put, 4, l.entry.ctime);
        sqlite3_bind_int64(put, 5, int64_t(l.entry.size));
        sqlite3_bind_int64(put, 6, l.entry.seen);
        sqlite3_bind_blob(put, 7, l.record.data(), int(l.record.size()), SQLITE_STATIC);
        rc = sqlite3_step(put);
        ok = rc == SQLITE_DONE;
        // A statement must be reset before it can be bound again; rc was taken from the step
        // before that.
        sqlite3_reset(put);
    }
    // Runs after the inserts, so a name in both lists ends up deleted. Deleting a name that has no
    // row is no failure.
    for (size_t i = 0; ok && i < gone.size(); ++i) {
        sqlite3_bind_int64(drop, 1, id);
        sqlite3_bind_text(drop, 2, gone[i].data(), int(gone[i].size()), SQLITE_STATIC);
        rc = sqlite3_step(drop);
        ok = rc == SQLITE_DONE;
        sqlite3_reset(drop);
    }
    sqlite3_finalize(put);
    sqlite3_finalize(drop);
    if (ok) ok = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
        // rc is that of the last row written, but a failed COMMIT leaves it clean; the
        // connection's own code is read before ROLLBACK overwrites it.
        if (!isDamage(rc)) rc = sqlite3_extended_errcode(db_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        if (isDamage(rc)) damaged();
    }
    return ok;
}

// A folder and every folder below it, by their paths relative to the root.
#define SUBTREE "(path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/')"

// Rows go first, because they are found through the folder entries that the second statement
// deletes. The pattern for "a" takes "a" and "a/b" but not "ab", and compares text as it is, so %
// and _ in folder names have no special meaning.
bool FolderCache::forgetRelative(const std::string &rel) {
    for (const char *sql : {"DELETE FROM row WHERE folder IN (SELECT id FROM folder WHERE " SUBTREE ")",
                            "DELETE FROM folder WHERE " SUBTREE}) {
        sqlite3_stmt *s = prepare(sql);
        if (!s) return false;
        sqlite3_bind_text(s, 1, rel.data(), int(rel.size()), SQLITE_STATIC);
        int rc = sqlite3_step(s);
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) {
            if (isDamage(rc)) damaged();
            return false;
        }
    }
    return true;
}

bool FolderCache::forget(const std::string &folder) {
    std::string rel;
    // A path outside the root has nothing cached, so there is nothing to forget and the call
    // succeeds if the cache is open.
    if (!db_ || !relative(folder, &rel)) return db_ != nullptr;
    return forgetRelative(rel);
}

bool FolderCache::move(const std::string &from, const std::string &to) {
    std::string a, b;
    if (!db_) return false;
    if (!relative(from, &a)) return true;
    if (!relative(to, &b)) return forget(from);
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        if (isDamage(sqlite3_extended_errcode(db_))) damaged();
        return false;
    }
    // The target is emptied first, since paths are unique and an entry already there would make
    // the update fail.
    bool ok = forgetRelative(b);
    // Stays at DONE when forgetRelative or prepare fails, as both have dealt with damage
    // themselves.
    int rc = SQLITE_DONE;
    if (ok) {
        // Only paths change; the ids stay, so the rows follow without being touched. Moving "a" to
        // "x/c" turns "a/b" into "x/c" plus the text from character 2, "x/c/b".
        sqlite3_stmt *s = prepare("UPDATE folder SET path = ?2 || substr(path, length(?1) + 1) WHERE " SUBTREE);
        ok = s != nullptr;
        if (s) {
            sqlite3_bind_text(s, 1, a.data(), int(a.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 2, b.data(), int(b.size()), SQLITE_STATIC);
            rc = sqlite3_step(s);
            ok = rc == SQLITE_DONE;
            sqlite3_finalize(s);
        }
    }
    if (ok) ok = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok && db_) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        if (isDamage(rc)) damaged();
    }
    return ok;
}
#undef SUBTREE

int64_t FolderCache::count(const std::string &folder) {
    int64_t id;
    if (!db_) return -1;
    if (!folderId(folder, false, &id)) return 0;
    sqlite3_stmt *s = prepare("SELECT count(*) FROM row WHERE folder = ?1");
    if (!s) return -1;
    sqlite3_bind_int64(s, 1, id);
    int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
}

bool FolderCache::uninstall(const std::string &root) {
    if (root.empty()) return false;
    std::string db = root + "/" + fileName;
    removeFiles(db);
    // Success means the database file is known to be absent, even if it never existed; any other
    // reason for access to fail counts as failure.
    return ::access(db.c_str(), F_OK) != 0 && errno == ENOENT;
}
