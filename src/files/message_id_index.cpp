/*
 * Keeps an SQLite table of message paths, Message-IDs and inodes in step with a directory tree,
 * and treats a row as a hint that query() confirms at the file. open() gets a usable database
 * through openFile(), schemaCheck() and prepareAll(); look-ups and changes then run prepared
 * statements under mu_ and let go of the lock while a reader or callback runs. Rows carry a
 * generation: rebuild() raises gen_, walk() enters what it finds under the new number, and rows
 * still below it are purged at the end. Database errors are recorded by fail(), which also marks
 * damage; open() and rebuild() answer damage by moving the file aside and starting over.
 */
#include "files/message_id_index.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/disk_file.h"
#include "files/sqlite_use.h"

namespace {

using sqlite_use::isDamage;
using sqlite_use::rangeEnd;
using sqlite_use::transact;
using sqlite_use::Use;

// 'VMIX' in the database header tells our index from any other SQLite file.
constexpr int APPLICATION_ID = 0x564D4958;
// Raising this makes schemaCheck() take existing databases for foreign ones, so they are moved
// aside and built anew from the files; there is no migration step.
constexpr int SCHEMA_VERSION = 1;
constexpr size_t MSGID_MAX = 4096; // far beyond any valid Message-ID
// Rows per transaction of a rebuild: a commit costs about as much as a few
// thousand inserts.
constexpr size_t WALK_BATCH = 5000;
constexpr int WALK_DEPTH_MAX = 64;

// In a WITHOUT ROWID table the secondary index also holds the primary key, so S_SELECT finds path
// and inode in message_msgid without visiting the table. 'complete' starts at 0, which is how
// open() learns that a new database still needs its first rebuild.
const char *const SCHEMA =
    "CREATE TABLE meta(key TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE message(path TEXT PRIMARY KEY NOT NULL, msgid TEXT NOT NULL, inode INTEGER NOT NULL,"
    " gen INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX message_msgid ON message(msgid, inode);"
    "INSERT INTO meta(key, value) VALUES('gen', 1), ('complete', 0);";

// Statement texts, in the order of MessageIdIndex::STMT. A directory's rows are the
// key range ("dir/", "dir0"): '0' follows '/', and paths compare as bytes.
const char *const SQL[] = {
    /* S_UPSERT */
    "INSERT INTO message(path, msgid, inode, gen) VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(path) DO UPDATE SET msgid = excluded.msgid, inode = excluded.inode, gen = excluded.gen",
    /* S_DELETE */ "DELETE FROM message WHERE path = ?1",
    /* S_DELETE_DIR */ "DELETE FROM message WHERE path > ?1 AND path < ?2",
    /* S_RENAME */ "UPDATE OR REPLACE message SET path = ?2, gen = ?3 WHERE path = ?1",
    /* S_RENAME_DIR */
    "UPDATE OR REPLACE message SET path = ?3 || CAST(substr(CAST(path AS BLOB), ?4) AS TEXT), gen = ?5"
    " WHERE path > ?1 AND path < ?2",
    /* S_SELECT */ "SELECT path, inode FROM message WHERE msgid = ?1",
    /* S_DELETE_EXACT */ "DELETE FROM message WHERE path = ?1 AND msgid = ?2 AND inode = ?3",
    /* S_CORRECT */
    "UPDATE message SET msgid = ?4, inode = ?5, gen = ?6 WHERE path = ?1 AND msgid = ?2 AND inode = ?3",
    /* S_WALK */
    "INSERT INTO message(path, msgid, inode, gen) VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(path) DO UPDATE SET msgid = excluded.msgid, inode = excluded.inode, gen = excluded.gen"
    " WHERE message.gen < excluded.gen",
    /* S_PURGE */ "DELETE FROM message WHERE gen < ?1",
    /* S_COUNT */ "SELECT count(*) FROM message",
    /* S_BEGIN */ "BEGIN IMMEDIATE",
    /* S_COMMIT */ "COMMIT",
    /* S_ROLLBACK */ "ROLLBACK",
    /* S_META_GET */ "SELECT value FROM meta WHERE key = ?1",
    /* S_META_SET */ "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)",
};

// A source that does not exist counts as moved, since a database need not have a write-ahead log
// beside it.
bool renameIfThere(const std::string &from, const std::string &to) {
    return ::rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT;
}

} // namespace

MessageIdIndex::MessageIdIndex() = default;

MessageIdIndex::~MessageIdIndex() { close(); }

// Two calls a file, by path: the packed attribute record read whole, and the
// inode from the walk's directory entry or else one lstat. Opening each file
// (open, fstat, two reads of the record, close) made a rebuild of a million
// files take minutes.
bool MessageIdIndex::diskRead(const std::string &path, int64_t *node, std::string *msgid) {
    // The walk passes the inode it got from readdir() and has checked the file type by then;
    // callers that pass -1 get both the inode and the regular-file check here. lstat() does not
    // follow a symbolic link, so a link is refused.
    if (*node < 0) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        *node = int64_t(st.st_ino);
    }
    std::string blob;
    if (DiskFile::attrRecordGet(path.c_str(), &blob) != DiskFile::OK || blob.empty()) return false;
    // The first entry of the name counts; a damaged record ends the look.
    const char *const names[] = {attrName};
    // The view points into blob, so the value is copied out before blob goes. A null data() means
    // the name was not found; an attribute that is present but empty still returns true with an
    // empty msgid, and callers test for that themselves.
    std::string_view value;
    DiskFile::attrRecordFind(blob, names, 1, &value);
    if (!value.data()) return false;
    std::string v(value.substr(0, MSGID_MAX));
    // A 'CSTR' value is stored with its terminating zero.
    while (!v.empty() && v.back() == '\0') v.pop_back();
    *msgid = std::move(v);
    return true;
}

// Returns false in every case, so callers can write "step() == SQLITE_DONE || fail(...)". It reads
// the connection's latest error, so it has to run before closeDb(). The caller holds mu_.
bool MessageIdIndex::fail(const char *what) {
    int rc = db_ ? sqlite3_extended_errcode(db_) : SQLITE_ERROR;
    error_ = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no database");
    if (isDamage(rc)) damaged_ = rebuildNeeded_ = true;
    return false;
}

void MessageIdIndex::closeDb() {
    // Statements go first: sqlite3_close() refuses with SQLITE_BUSY while any is left, and the
    // connection would leak. Finalizing a null pointer does nothing, so this also works after a
    // half-finished prepareAll() or on a closed index.
    for (sqlite3_stmt *&s : stmt_) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

// Puts the database and its log under ".old" names, replacing an earlier pair. The connection must
// be closed first, because SQLite would go on using the renamed file through its open descriptor.
bool MessageIdIndex::moveAside() {
    closeDb();
    std::string db = dbPath(), old = db + ".old";
    ::unlink((db + "-shm").c_str());
    // The write-ahead log belongs to the damaged file; left in place it would be
    // replayed into the new one.
    bool ok = renameIfThere(db + "-wal", old + "-wal");
    ok = renameIfThere(db, old) && ok;
    // When the renaming fails, deleting is good enough: the index can be made again from the
    // message files. Only a database file that can be neither renamed nor deleted stops the
    // caller.
    if (!ok) {
        ::unlink((db + "-wal").c_str());
        if (::unlink(db.c_str()) != 0 && errno != ENOENT) {
            error_ = "cannot move the damaged index aside: " + std::string(strerror(errno));
            return false;
        }
    }
    return true;
}

bool MessageIdIndex::prepareAll() {
    // This checks the number of texts only. Their order must match the Statement enum by hand; a
    // text in the wrong place would be run under another statement's name.
    static_assert(sizeof(SQL) / sizeof(SQL[0]) == S_COUNT_STMTS, "one text per statement");
    // On failure the statements prepared so far stay in stmt_, and openFile() frees them with
    // closeDb().
    for (int i = 0; i < S_COUNT_STMTS; i++)
        if (sqlite3_prepare_v3(db_, SQL[i], -1, SQLITE_PREPARE_PERSISTENT, &stmt_[i], nullptr) != SQLITE_OK)
            return fail("prepare");
    return true;
}

// 1: our index (an empty file becomes one); 0: damaged or foreign; -1: could
// not be read for another reason (locked, I/O error), so not to be replaced.
int MessageIdIndex::schemaCheck() {
    // Sorts a failed SQLite call into the two refusals: 0 lets openFile() replace the file, -1
    // makes it leave the file alone.
    auto bad = [this] { return isDamage(sqlite3_extended_errcode(db_)) ? 0 : -1; };
    sqlite3_stmt *s = nullptr;
    int appId = -1, version = -1;
    if (sqlite3_prepare_v2(db_, "PRAGMA application_id", -1, &s, nullptr) != SQLITE_OK) return bad();
    if (sqlite3_step(s) == SQLITE_ROW) appId = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr) != SQLITE_OK) return bad();
    if (sqlite3_step(s) == SQLITE_ROW) version = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    if (sqlite3_prepare_v2(db_, "SELECT type, name FROM sqlite_master ORDER BY name", -1, &s, nullptr) != SQLITE_OK)
        return bad();
    // Collects the schema as one text, such as "table message;index message_msgid;table meta;".
    // ORDER BY name fixes the sequence, so a plain string comparison will do. A table or index
    // added to SCHEMA must be added to the expected text below as well, or each new database would
    // be taken for foreign at its next opening.
    std::string objects;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        objects += reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        objects += ' ';
        objects += reinterpret_cast<const char *>(sqlite3_column_text(s, 1));
        objects += ';';
    }
    sqlite3_finalize(s);
    // A loop that ended on an error has seen only part of the schema, and must not be judged as if
    // the list were whole.
    if (rc != SQLITE_DONE) return bad();
    // All three must be blank before tables are created, so a database of another program that
    // merely never set its two numbers is not written to.
    if (appId == 0 && version == 0 && objects.empty()) return schemaCreate() ? 1 : bad();
    return appId == APPLICATION_ID && version == SCHEMA_VERSION &&
           objects == "table message;index message_msgid;table meta;";
}

bool MessageIdIndex::schemaCreate() {
    // Tables, first rows and both header numbers are committed together. If the program dies
    // midway, the file is still blank for schemaCheck() and is simply set up at the next opening.
    std::string sql = std::string("BEGIN;") + SCHEMA + "PRAGMA application_id = " + std::to_string(APPLICATION_ID) +
                      ";PRAGMA user_version = " + std::to_string(SCHEMA_VERSION) + ";COMMIT;";
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        // A statement that fails inside the batch leaves the transaction open, so it is ended
        // here.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

bool MessageIdIndex::openFile() {
    // The first round may find a damaged or foreign file and move it aside; the second then
    // creates a new one. A second refusal is final, so this cannot loop.
    for (int attempt = 0; attempt < 2; attempt++) {
        closeDb();
        int rc = sqlite3_open_v2(dbPath().c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        // SQLite usually hands back a connection even when opening fails, which gives fail() its
        // message and must still be closed.
        if (rc != SQLITE_OK) {
            fail("open");
            closeDb();
            return false;
        }
        sqlite3_extended_result_codes(db_, 1);
        // Another instance of the program may hold the file for a moment.
        sqlite3_busy_timeout(db_, 5000);
        rc = sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        int check = rc == SQLITE_OK ? schemaCheck() : isDamage(sqlite3_extended_errcode(db_)) ? 0 : -1;
        if (check == 1) {
            // A commit per attribute write: fsync only at checkpoints, or a
            // download of thousands of articles would wait on the disk for each.
            sqlite3_exec(db_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
            // Pages read through a mapping instead of a read(2) each, and a
            // bigger cache: measured here, twice the insert rate at 10^6 rows
            // and 1.6 times the lookups at 10^5.
            sqlite3_exec(db_, "PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
            // A negative cache_size counts in KiB: 16384 KiB are 16 MiB.
            sqlite3_exec(db_, "PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);
            if (!prepareAll()) {
                closeDb();
                return false;
            }
            return true;
        }
        // A locked or unreadable file is not ours to replace; a damaged or
        // foreign one is.
        if (check < 0) {
            fail("open");
            closeDb();
            return false;
        }
        if (attempt == 1 || !moveAside()) {
            if (error_.empty()) error_ = "cannot create the index database";
            closeDb();
            return false;
        }
        // The damage belonged to the file just moved away. The new one is sound but empty, so only
        // the need for a rebuild remains.
        damaged_ = false;
        rebuildNeeded_ = true;
    }
    return false;
}

bool MessageIdIndex::open(const std::string &root, READFN reader) {
    std::lock_guard<std::mutex> g(mu_);
    closeDb();
    // Trailing slashes are cut because relative() looks for the separator right behind root_, and
    // dbPath() adds its own.
    root_ = root;
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    reader_ = reader ? std::move(reader) : READFN(diskRead);
    error_.clear();
    damaged_ = rebuildNeeded_ = false;
    // Damage may come to light only when the meta rows are read, after openFile() has accepted the
    // schema. The second round then starts with a new file; errors other than damage end the loop
    // at once.
    for (int attempt = 0; attempt < 2; attempt++) {
        if (!openFile()) return false;
        int64_t gen = 0, complete = 0;
        if (metaGet("gen", &gen) && metaGet("complete", &complete)) {
            // Rows written from now on carry the stored generation, so the next rebuild's number
            // lies above that of the rows already there.
            gen_ = gen > 0 ? gen : 1;
            if (!complete) rebuildNeeded_ = true;
            return true;
        }
        if (!damaged_ || !moveAside()) break;
        damaged_ = false;
        rebuildNeeded_ = true;
    }
    closeDb();
    return false;
}

// A missing key is no error: *value keeps what the caller put in. open() passes 0 for both keys,
// so a missing 'complete' leads to a rebuild and a missing 'gen' to generation 1.
bool MessageIdIndex::metaGet(const char *key, int64_t *value) {
    Use u(stmt_[S_META_GET]);
    u.text(1, key);
    int rc = u.step();
    if (rc == SQLITE_ROW) *value = sqlite3_column_int64(u.get(), 0);
    return rc == SQLITE_ROW || rc == SQLITE_DONE || fail("open");
}

void MessageIdIndex::close() {
    std::lock_guard<std::mutex> g(mu_);
    // root_ and reader_ are kept, and rebuild() uses them to open the database again when it finds
    // it closed.
    closeDb();
}

bool MessageIdIndex::isOpen() const {
    std::lock_guard<std::mutex> g(mu_);
    return db_ != nullptr;
}

bool MessageIdIndex::rebuildNeeded() const {
    std::lock_guard<std::mutex> g(mu_);
    return rebuildNeeded_;
}

std::string MessageIdIndex::errorText() const {
    std::lock_guard<std::mutex> g(mu_);
    return error_;
}

// Turns a full path into the key used in the table. With root "/data/mail", "/data/mail//a/1.vmf"
// gives "a/1.vmf"; "/data/mail2/x.vmf" is refused because a '2' and not a slash follows the root,
// and the root itself is refused because nothing would be left.
bool MessageIdIndex::relative(const std::string &path, std::string *rel) const {
    if (path.size() <= root_.size() + 1 || path.compare(0, root_.size(), root_) != 0 || path[root_.size()] != '/')
        return false;
    size_t start = root_.size() + 1;
    while (start < path.size() && path[start] == '/') ++start;
    *rel = path.substr(start);
    while (!rel->empty() && rel->back() == '/') rel->pop_back();
    // Nothing that climbs out of the tree.
    std::string wrapped = "/" + *rel + "/";
    // The slashes added at both ends let one search find "." and ".." as whole components at the
    // start, middle or end, while a name such as "a..b" passes.
    return !rel->empty() && wrapped.find("/../") == std::string::npos && wrapped.find("/./") == std::string::npos;
}

std::string MessageIdIndex::full(const std::string &rel) const { return root_ + "/" + rel; }

// The caller holds mu_. Storing gen_ marks the row as current, which keeps a rebuild in progress
// from overwriting or purging it.
bool MessageIdIndex::upsertLocked(const std::string &rel, int64_t node, const std::string &msgid) {
    Use u(stmt_[S_UPSERT]);
    u.text(1, rel).text(2, msgid).num(3, node).num(4, gen_);
    return u.step() == SQLITE_DONE || fail("update");
}

bool MessageIdIndex::update(const std::string &path, int64_t node, const std::string &msgid) {
    std::lock_guard<std::mutex> g(mu_);
    std::string rel;
    if (!db_) return false;
    if (!relative(path, &rel)) {
        error_ = "not inside the storage tree: " + path;
        return false;
    }
    // An empty Message-ID means there is nothing to look up. Deleting a row that is not there also
    // succeeds.
    if (msgid.empty()) {
        Use u(stmt_[S_DELETE]);
        u.text(1, rel);
        return u.step() == SQLITE_DONE || fail("remove");
    }
    return upsertLocked(rel, node, msgid);
}

bool MessageIdIndex::transactLocked(const char *what, const std::function<bool()> &body) {
    return transact(stmt_[S_BEGIN], stmt_[S_COMMIT], stmt_[S_ROLLBACK], what, body,
                    [this](const char *failed) { return fail(failed); });
}

bool MessageIdIndex::update(const std::vector<Row> &rows) {
    std::lock_guard<std::mutex> g(mu_);
    if (!db_) return false;
    return transactLocked("update", [&] {
        std::string rel;
        // Unlike the single update(), this passes over rows that lie outside the tree or have no
        // Message-ID, so one of them does not undo the batch. A database error does.
        for (const Row &r : rows)
            if (relative(r.path, &rel) && !r.msgid.empty() && !upsertLocked(rel, r.node, r.msgid)) return false;
        return true;
    });
}

bool MessageIdIndex::remove(const std::string &path) {
    std::lock_guard<std::mutex> g(mu_);
    std::string rel;
    if (!db_ || !relative(path, &rel)) return false;
    Use u(stmt_[S_DELETE]);
    u.text(1, rel);
    return u.step() == SQLITE_DONE || fail("remove");
}

bool MessageIdIndex::remove(const std::vector<std::string> &paths) {
    std::lock_guard<std::mutex> g(mu_);
    if (!db_) return false;
    if (paths.empty()) return true;
    return transactLocked("remove", [&] {
        // Paths outside the tree are skipped, and paths without a row count as removed.
        std::string rel;
        for (const std::string &path : paths)
            if (relative(path, &rel) && Use(stmt_[S_DELETE]).text(1, rel).step() != SQLITE_DONE) return false;
        return true;
    });
}

bool MessageIdIndex::removeDir(const std::string &dir) {
    std::lock_guard<std::mutex> g(mu_);
    std::string rel;
    if (!db_ || !relative(dir, &rel)) return false;
    // For "a/b" the range runs from "a/b/" to "a/b0", both ends excluded. "a/b/1.vmf" falls
    // inside, while "a/b.vmf" sorts before it and "a/bc/1.vmf" after it. Without the slash in the
    // prefix, neighbours that share the first letters would be deleted too.
    std::string prefix = rel + "/", end = rangeEnd(prefix);
    Use u(stmt_[S_DELETE_DIR]);
    u.text(1, prefix).text(2, end);
    return u.step() == SQLITE_DONE || fail("remove");
}

bool MessageIdIndex::renamed(const std::string &from, const std::string &to) {
    std::string relFrom, relTo;
    READFN reader;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!db_ || !relative(from, &relFrom) || !relative(to, &relTo)) return false;
        // OR REPLACE in the statement drops the row the target path had, as the move replaced that
        // file. The inode is left as it was; query() mends it should the move have changed it.
        Use u(stmt_[S_RENAME]);
        u.text(1, relFrom).text(2, relTo).num(3, gen_);
        if (u.step() != SQLITE_DONE) return fail("rename");
        // No changed row means the source had none, which is no error to SQLite. The rest then has
        // to ask the file itself.
        if (sqlite3_changes(db_) > 0) return true;
        reader = reader_;
    }
    // The source was not indexed, so whatever row the target had is wrong now:
    // index the target as it is.
    int64_t node = -1;
    std::string msgid;
    // This runs after the block above has released mu_, since the reader may call back into the
    // index and update() takes the lock itself. An unreadable target becomes an empty msgid, which
    // makes update() delete its row.
    if (!reader(to, &node, &msgid)) msgid.clear();
    return update(to, node, msgid);
}

bool MessageIdIndex::renamedDir(const std::string &from, const std::string &to) {
    std::lock_guard<std::mutex> g(mu_);
    std::string relFrom, relTo;
    if (!db_ || !relative(from, &relFrom) || !relative(to, &relTo)) return false;
    // Paths are cut by bytes, and substr() counts from 1. Moving "a/b" to "c" gives the prefix
    // "a/b/" of 4 bytes and a start of 5, so "a/b/x.vmf" keeps "x.vmf" and becomes "c/x.vmf". The
    // cast to BLOB in the statement matters for names outside ASCII, where substr() on text would
    // count characters.
    std::string prefix = relFrom + "/", end = rangeEnd(prefix), newPrefix = relTo + "/";
    Use u(stmt_[S_RENAME_DIR]);
    u.text(1, prefix).text(2, end).text(3, newPrefix).num(4, int64_t(prefix.size()) + 1).num(5, gen_);
    return u.step() == SQLITE_DONE || fail("rename");
}

bool MessageIdIndex::query(const std::string &msgid, const QUERYFN &fn, size_t *found) {
    // An empty reader selects the one given to open().
    return query(msgid, fn, READFN(), found);
}

bool MessageIdIndex::query(const std::string &msgid, const QUERYFN &fn, const READFN &own, size_t *found) {
    if (found) *found = 0;
    // Rows are gathered first and checked later, so that no statement is in the middle of its
    // results and no lock is held while files are read and fn runs.
    std::vector<std::pair<std::string, int64_t>> rows;
    READFN reader;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!db_) return false;
        Use u(stmt_[S_SELECT]);
        u.text(1, msgid);
        int rc;
        while ((rc = u.step()) == SQLITE_ROW) {
            // The text belongs to SQLite and is valid only until the next step, hence the copy.
            const unsigned char *p = sqlite3_column_text(u.get(), 0);
            int n = sqlite3_column_bytes(u.get(), 0);
            rows.emplace_back(std::string(reinterpret_cast<const char *>(p), size_t(n)),
                              sqlite3_column_int64(u.get(), 1));
        }
        if (rc != SQLITE_DONE) return fail("query");
        reader = own ? own : reader_;
    }
    for (const auto &[rel, inode] : rows) {
        std::string path = full(rel), now;
        // -1 makes diskRead() fetch the inode. A reader of the caller's has to set it as well:
        // left at -1 it would differ from the stored inode, and the row would be rewritten with
        // -1.
        int64_t node = -1;
        bool ok = reader(path, &node, &now) && !now.empty();
        bool hit = ok && now == msgid;
        // Say the row holds Message-ID A and inode 10. If the file now has A and inode 12, the row
        // is corrected and the file reported; if it has B, the row is corrected to B and not
        // reported; if it cannot be read, the row is dropped. An exact match writes nothing.
        if (!hit || node != inode) {
            std::lock_guard<std::mutex> g(mu_);
            // The lock was free while the file was read, so close() may have run in between.
            if (!db_) return false;
            if (ok) {
                // Both statements name the old Message-ID and inode next to the path. If another
                // thread has changed the row since it was read, they match nothing and the newer
                // row stays.
                Use u(stmt_[S_CORRECT]);
                u.text(1, rel).text(2, msgid).num(3, inode).text(4, now).num(5, node).num(6, gen_);
                if (u.step() != SQLITE_DONE) return fail("correct");
            } else {
                Use u(stmt_[S_DELETE_EXACT]);
                u.text(1, rel).text(2, msgid).num(3, inode);
                if (u.step() != SQLITE_DONE) return fail("drop");
            }
        }
        if (!hit) continue;
        // Counted before the call, so the copy at which fn ends the query is included. Such an
        // early end still returns true.
        if (found) ++*found;
        if (fn && !fn(path, node)) break;
    }
    return true;
}

bool MessageIdIndex::knownMany(const std::vector<std::string> &msgids, std::vector<bool> *known) {
    // Sized before the first return, so the caller can index *known even when the call fails.
    known->assign(msgids.size(), false);
    std::lock_guard<std::mutex> g(mu_);
    if (!db_) return false;
    // One read transaction for the batch instead of one a look-up.
    const bool inside = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    bool ok = true;
    for (size_t i = 0; ok && i < msgids.size(); ++i) {
        Use u(stmt_[S_SELECT]);
        u.text(1, msgids[i]);
        // One step is enough, as only the existence of a row matters. The files are not looked at,
        // so a true may rest on a row that no longer holds.
        int rc = u.step();
        (*known)[i] = rc == SQLITE_ROW;
        ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    }
    if (inside) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return ok || fail("query");
}

// -1 stands for a closed index or a failed query, which keeps both apart from an empty table.
int64_t MessageIdIndex::count() {
    std::lock_guard<std::mutex> g(mu_);
    if (!db_) return -1;
    Use u(stmt_[S_COUNT]);
    if (u.step() != SQLITE_ROW) {
        fail("count");
        return -1;
    }
    return sqlite3_column_int64(u.get(), 0);
}

// Here r.path is already relative to the root, unlike in the rows given to update(), and is bound
// as it is. The lock is held for one batch only, so other calls get their turn between batches.
bool MessageIdIndex::walkBatch(std::vector<Row> &batch, int64_t gen) {
    std::lock_guard<std::mutex> g(mu_);
    if (!db_) return false;
    return transactLocked("rebuild", [&] {
        for (const Row &r : batch)
            if (Use(stmt_[S_WALK]).text(1, r.path).text(2, r.msgid).num(3, r.node).num(4, gen).step() != SQLITE_DONE)
                return false;
        batch.clear();
        return true;
    });
}

// Runs without mu_, taking it only inside walkBatch(). False means that cont asked to stop or a
// batch could not be written; files and directories that cannot be read are passed over.
bool MessageIdIndex::walk(const std::string &rel, int depth, const READFN &reader, const std::function<bool()> &cont,
                          std::vector<Row> &batch, int64_t gen, size_t *files) {
    if (depth > WALK_DEPTH_MAX) return true;
    std::string dirPath = rel.empty() ? root_ : full(rel);
    DIR *d = opendir(dirPath.c_str());
    if (!d) return true; // an unreadable directory holds nothing we can index
    // Subdirectories are remembered and entered after closedir(), so only one directory is open at
    // a time however deep the tree is.
    std::vector<std::string> subdirs;
    size_t seen = 0;
    while (dirent *e = readdir(d)) {
        // Often enough that a stop at idle priority on a busy machine is not kept waiting.
        if ((++seen & 255) == 0 && cont && !cont()) {
            closedir(d);
            return false;
        }
        const char *name = e->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
        std::string childRel = rel.empty() ? std::string(name) : rel + "/" + name;
        unsigned char type = e->d_type;
        // Some file systems do not report the type in the directory entry. lstat() settles it
        // without following links, so a linked directory cannot lead the walk out of the tree or
        // round in circles.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (lstat(full(childRel).c_str(), &st) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            subdirs.push_back(childRel);
            continue;
        }
        size_t len = strlen(name), ext = strlen(extension);
        // The name must be longer than the extension: "a.vmf" counts, a file called just ".vmf"
        // does not.
        if (type != DT_REG || len <= ext || strcmp(name + len - ext, extension) != 0) continue;
        Row row;
        row.node = int64_t(e->d_ino);
        if (!reader(full(childRel), &row.node, &row.msgid) || row.msgid.empty()) continue;
        row.path = std::move(childRel);
        batch.push_back(std::move(row));
        if (files) ++*files;
        // Writing at 5000 rows also bounds the memory the walk needs. What remains at the end is
        // written by rebuild().
        if (batch.size() >= WALK_BATCH && !walkBatch(batch, gen)) {
            closedir(d);
            return false;
        }
    }
    closedir(d);
    for (const std::string &sub : subdirs)
        if (!walk(sub, depth + 1, reader, cont, batch, gen, files)) return false;
    return true;
}

bool MessageIdIndex::rebuild(size_t *files, const std::function<bool()> &cont) {
    // One walk at a time: a second one started meanwhile (its rows would win
    // over the first's by generation) would only double the work.
    if (rebuilding_.exchange(true)) {
        if (files) *files = 0;
        return false;
    }
    // Clears the flag on every way out, early returns included; a flag left set would refuse all
    // later rebuilds.
    struct Done {
        std::atomic<bool> &flag;
        ~Done() { flag = false; }
    } done{rebuilding_};
    // The second round is for damage met during the first: it moves the file aside, creates a new
    // one and walks again from the start.
    for (int attempt = 0; attempt < 2; attempt++) {
        if (files) *files = 0;
        int64_t gen;
        READFN reader;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (root_.empty()) return false;
            if (damaged_ || !db_) {
                if (db_ && !moveAside()) return false;
                damaged_ = false;
                if (!openFile()) return false;
                gen_ = 1;
            }
            // From here on every other write carries the new generation, so the
            // walk never overwrites what they did, and the purge spares them.
            gen = ++gen_;
            // Committed before the walk begins: with 'complete' at 0, a program that ends halfway
            // finds at its next open() that the rebuild is still due. Suppose the stored
            // generation was 5. It becomes 6, the walk enters rows with 6 and replaces only those
            // below 6, and the purge later deletes what is still at 5 or less.
            if (Use(stmt_[S_BEGIN]).step() != SQLITE_DONE) return fail("begin");
            bool ok = Use(stmt_[S_META_SET]).text(1, "gen").num(2, gen).step() == SQLITE_DONE &&
                      Use(stmt_[S_META_SET]).text(1, "complete").num(2, 0).step() == SQLITE_DONE &&
                      Use(stmt_[S_COMMIT]).step() == SQLITE_DONE;
            if (!ok) {
                fail("rebuild");
                Use(stmt_[S_ROLLBACK]).step();
                if (damaged_) continue;
                return false;
            }
            rebuildNeeded_ = true;
            reader = reader_;
        }
        std::vector<Row> batch;
        bool ok = walk(std::string(), 0, reader, cont, batch, gen, files) && walkBatch(batch, gen);
        // Asking cont again tells a requested stop from a failed write; a stop leaves at once,
        // without a second round.
        if (!ok && cont && !cont()) return false;
        if (ok) {
            std::lock_guard<std::mutex> g(mu_);
            if (!db_) return false;
            // Purge and 'complete' share one transaction, so the index is not marked complete
            // while rows of vanished files remain.
            ok = Use(stmt_[S_BEGIN]).step() == SQLITE_DONE;
            ok = ok && Use(stmt_[S_PURGE]).num(1, gen).step() == SQLITE_DONE;
            ok = ok && Use(stmt_[S_META_SET]).text(1, "complete").num(2, 1).step() == SQLITE_DONE;
            ok = ok && Use(stmt_[S_COMMIT]).step() == SQLITE_DONE;
            if (ok) {
                rebuildNeeded_ = false;
                return true;
            }
            fail("rebuild");
            Use(stmt_[S_ROLLBACK]).step();
        }
        std::lock_guard<std::mutex> g(mu_);
        // Other failures, such as a locked database or a full disk, would not be cured by a new
        // file, so the present one is kept.
        if (!damaged_) return false;
    }
    return false;
}

// Goes through all the names even after a failure, to leave as little behind as possible. A file
// that is not there counts as deleted. An index open on this root must be closed first, as drop()
// does.
bool MessageIdIndex::uninstall(const std::string &root) {
    std::string db = root + "/" + fileName;
    bool ok = true;
    for (const char *suffix : {"", "-wal", "-shm", ".old", ".old-wal"}) {
        std::string p = db + suffix;
        if (::unlink(p.c_str()) != 0 && errno != ENOENT) ok = false;
    }
    return ok;
}

bool MessageIdIndex::drop() {
    std::lock_guard<std::mutex> g(mu_);
    closeDb();
    // An index that was never opened has no root and thus no files to delete.
    if (root_.empty()) return true;
    return uninstall(root_);
}
