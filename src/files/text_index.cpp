#include "files/text_index.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "files/sqlite_use.h"

namespace {

using sqlite_use::isDamage;
using sqlite_use::rangeEnd;
using sqlite_use::transact;
using sqlite_use::Use;

// 'VMTX' in the database header tells this index from any other SQLite file.
constexpr int APPLICATION_ID = 0x564D5458;
constexpr int SCHEMA_VERSION = 1;

// Diacritics removed, so "cafe" finds "Café" as the filter box does.
const char *const SCHEMA =
    "CREATE TABLE meta(key TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE doc(id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL, node INTEGER NOT NULL,"
    " gen INTEGER NOT NULL);"
    "CREATE VIRTUAL TABLE fts USING fts5(subject, author, body, tokenize = 'unicode61 remove_diacritics 2');"
    "INSERT INTO meta(key, value) VALUES('gen', 1), ('complete', 0);";

enum Statement {
    S_FIND_ID,
    S_INSERT_DOC,
    S_UPDATE_DOC,
    S_FTS_DELETE,
    S_FTS_INSERT,
    S_DOC_DELETE,
    S_FTS_DELETE_DIR,
    S_DOC_DELETE_DIR,
    S_RENAME,
    S_RENAME_DIR,
    S_SEARCH,
    S_FTS_PURGE,
    S_DOC_PURGE,
    S_COUNT,
    S_BEGIN,
    S_COMMIT,
    S_ROLLBACK,
    S_META_GET,
    S_META_SET,
    S_COUNT_STMTS
};

// A directory's rows are the key range ("dir/", "dir0"): '0' follows '/', and
// paths compare as bytes.
const char *const SQL[] = {
    /* S_FIND_ID */ "SELECT id FROM doc WHERE path = ?1",
    /* S_INSERT_DOC */ "INSERT INTO doc(path, node, gen) VALUES(?1, ?2, ?3)",
    /* S_UPDATE_DOC */ "UPDATE doc SET node = ?2, gen = ?3 WHERE id = ?1",
    /* S_FTS_DELETE */ "DELETE FROM fts WHERE rowid = ?1",
    /* S_FTS_INSERT */ "INSERT INTO fts(rowid, subject, author, body) VALUES(?1, ?2, ?3, ?4)",
    /* S_DOC_DELETE */ "DELETE FROM doc WHERE id = ?1",
    /* S_FTS_DELETE_DIR */ "DELETE FROM fts WHERE rowid IN (SELECT id FROM doc WHERE path > ?1 AND path < ?2)",
    /* S_DOC_DELETE_DIR */ "DELETE FROM doc WHERE path > ?1 AND path < ?2",
    /* S_RENAME */ "UPDATE doc SET path = ?2 WHERE path = ?1",
    /* S_RENAME_DIR */
    "UPDATE OR REPLACE doc SET path = ?3 || CAST(substr(CAST(path AS BLOB), ?4) AS TEXT)"
    " WHERE path > ?1 AND path < ?2",
    /* S_SEARCH */
    "SELECT d.path, d.node FROM fts JOIN doc d ON d.id = fts.rowid WHERE fts MATCH ?1"
    " AND (?2 = '' OR (d.path > ?2 AND d.path < ?3"
    " AND (?4 = 0 OR instr(substr(CAST(d.path AS BLOB), ?5), X'2F') = 0)))"
    " ORDER BY fts.rank LIMIT ?6",
    /* S_FTS_PURGE */ "DELETE FROM fts WHERE rowid IN (SELECT id FROM doc WHERE gen < ?1)",
    /* S_DOC_PURGE */ "DELETE FROM doc WHERE gen < ?1",
    /* S_COUNT */ "SELECT count(*) FROM doc",
    /* S_BEGIN */ "BEGIN IMMEDIATE",
    /* S_COMMIT */ "COMMIT",
    /* S_ROLLBACK */ "ROLLBACK",
    /* S_META_GET */ "SELECT value FROM meta WHERE key = ?1",
    /* S_META_SET */ "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)",
};
static_assert(sizeof SQL / sizeof SQL[0] == S_COUNT_STMTS);

// Invalid UTF-8 would make FTS5's tokenizer skip or mangle text; such bytes
// become '?' (texts come decoded, but a broken article may still hold them).
std::string validUtf8(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
        if (!ok) {
            out.push_back('?');
            ++i;
            continue;
        }
        out.append(s, i, len);
        i += len;
    }
    return out;
}

} // namespace

TextIndex::TextIndex() = default;
TextIndex::~TextIndex() { close(); }

std::string TextIndex::matchExpression(const std::string &query) {
    std::string out;
    std::string_view q(query);
    size_t i = 0;
    while (i < q.size()) {
        while (i < q.size() && Text::isSpace(q[i])) ++i;
        size_t start = i;
        while (i < q.size() && !Text::isSpace(q[i])) ++i;
        std::string_view word = q.substr(start, i - start);
        bool prefix = false;
        while (!word.empty() && word.back() == '*') {
            word.remove_suffix(1);
            prefix = true;
        }
        // A word must hold a letter or digit: "-" alone is an empty phrase.
        bool any = false;
        for (unsigned char c : word) any |= c >= 0x80 || isalnum(c);
        if (!any) continue;
        if (!out.empty()) out.push_back(' ');
        out.push_back('"');
        for (char c : validUtf8(std::string(word))) {
            if (c == '"') out.push_back('"');
            out.push_back(c);
        }
        out.push_back('"');
        if (prefix) out.push_back('*');
    }
    return out;
}

bool TextIndex::open(const std::string &root) {
    std::lock_guard<std::mutex> g(mu_);
    closeDb();
    root_ = root;
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    return openFile();
}

bool TextIndex::openFile() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int rc = sqlite3_open_v2(dbPath().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(db_, 5000);
            sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
            int app = 0, version = 0, tables = 0;
            auto intOf = [&](const char *sql, int *v) {
                sqlite3_stmt *s = nullptr;
                int r = sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
                if (r == SQLITE_OK && (r = sqlite3_step(s)) == SQLITE_ROW) *v = sqlite3_column_int(s, 0);
                sqlite3_finalize(s);
                return r == SQLITE_ROW || r == SQLITE_DONE;
            };
            bool ok = intOf("PRAGMA application_id", &app) && intOf("PRAGMA user_version", &version) &&
                      intOf("SELECT count(*) FROM sqlite_master", &tables);
            if (ok && tables == 0) {
                char pragmas[120];
                snprintf(pragmas, sizeof pragmas, "PRAGMA application_id=%d; PRAGMA user_version=%d;", APPLICATION_ID,
                         SCHEMA_VERSION);
                ok = sqlite3_exec(db_, pragmas, nullptr, nullptr, nullptr) == SQLITE_OK &&
                     sqlite3_exec(db_, SCHEMA, nullptr, nullptr, nullptr) == SQLITE_OK;
                app = APPLICATION_ID;
                version = SCHEMA_VERSION;
            }
            if (ok && app == APPLICATION_ID && version == SCHEMA_VERSION) {
                stmt_.assign(S_COUNT_STMTS, nullptr);
                for (int i = 0; ok && i < S_COUNT_STMTS; ++i)
                    ok = sqlite3_prepare_v3(db_, SQL[i], -1, SQLITE_PREPARE_PERSISTENT, &stmt_[size_t(i)], nullptr) ==
                         SQLITE_OK;
                if (ok) {
                    int64_t complete = 0;
                    {
                        Use u(stmt_[S_META_GET]);
                        u.text(1, "gen");
                        if (u.step() == SQLITE_ROW) gen_ = sqlite3_column_int64(u.get(), 0);
                    }
                    {
                        Use u(stmt_[S_META_GET]);
                        u.text(1, "complete");
                        if (u.step() == SQLITE_ROW) complete = sqlite3_column_int64(u.get(), 0);
                    }
                    rebuildNeeded_ = complete == 0;
                    error_.clear();
                    openReader();
                    return true;
                }
            }
            error_ = sqlite3_errmsg(db_);
        } else {
            error_ = db_ ? sqlite3_errmsg(db_) : "cannot open";
        }
        // Damaged or foreign: moved aside, and a new one made.
        closeDb();
        std::string path = dbPath();
        if (::rename(path.c_str(), (path + ".old").c_str()) != 0 && errno != ENOENT) return false;
        ::unlink((path + "-wal").c_str());
        ::unlink((path + "-shm").c_str());
    }
    return false;
}

void TextIndex::openReader() {
    std::lock_guard<std::mutex> g(readMu_);
    sqlite3 *r = nullptr;
    if (sqlite3_open_v2(dbPath().c_str(), &r, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(r, 5000);
        if (sqlite3_prepare_v3(r, SQL[S_SEARCH], -1, SQLITE_PREPARE_PERSISTENT, &readSearch_, nullptr) == SQLITE_OK) {
            reader_ = r;
            readRoot_ = root_;
            return;
        }
    }
    // Searches then go through the writing connection.
    sqlite3_close_v2(r);
    readSearch_ = nullptr;
}

void TextIndex::closeDb() {
    {
        std::lock_guard<std::mutex> g(readMu_);
        sqlite3_finalize(readSearch_);
        readSearch_ = nullptr;
        if (reader_) sqlite3_close_v2(reader_);
        reader_ = nullptr;
    }
    for (sqlite3_stmt *s : stmt_) sqlite3_finalize(s);
    stmt_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void TextIndex::close() {
    std::lock_guard<std::mutex> g(mu_);
    closeDb();
}

bool TextIndex::isOpen() const {
    std::lock_guard<std::mutex> g(mu_);
    return db_ != nullptr;
}

bool TextIndex::rebuildNeeded() const {
    std::lock_guard<std::mutex> g(mu_);
    return db_ && rebuildNeeded_;
}

std::string TextIndex::errorText() const {
    std::lock_guard<std::mutex> g(mu_);
    return error_;
}

bool TextIndex::fail(const char *what) {
    error_ = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "closed");
    if (db_ && isDamage(sqlite3_errcode(db_))) rebuildNeeded_ = true;
    return false;
}

namespace {
bool relativeTo(const std::string &root, const std::string &path, std::string *rel) {
    if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
        path[root.size()] != '/')
        return false;
    *rel = path.substr(root.size() + 1);
    return true;
}
} // namespace

bool TextIndex::relative(const std::string &path, std::string *rel) const { return relativeTo(root_, path, rel); }

bool TextIndex::removeLocked(const std::string &rel, bool *found) {
    int64_t id = -1;
    {
        Use u(stmt_[S_FIND_ID]);
        u.text(1, rel);
        if (u.step() == SQLITE_ROW) id = sqlite3_column_int64(u.get(), 0);
    }
    if (found) *found = id >= 0;
    if (id < 0) return true;
    return Use(stmt_[S_FTS_DELETE]).num(1, id).step() == SQLITE_DONE &&
           Use(stmt_[S_DOC_DELETE]).num(1, id).step() == SQLITE_DONE;
}

bool TextIndex::upsertLocked(const Doc &doc) {
    std::string rel;
    if (!relative(doc.path, &rel)) return true; // outside the tree: not ours
    int64_t id = -1;
    {
        Use u(stmt_[S_FIND_ID]);
        u.text(1, rel);
        if (u.step() == SQLITE_ROW) id = sqlite3_column_int64(u.get(), 0);
    }
    if (id >= 0) {
        if (Use(stmt_[S_UPDATE_DOC]).num(1, id).num(2, doc.node).num(3, gen_).step() != SQLITE_DONE) return false;
    } else {
        if (Use(stmt_[S_INSERT_DOC]).text(1, rel).num(2, doc.node).num(3, gen_).step() != SQLITE_DONE) return false;
        id = sqlite3_last_insert_rowid(db_);
    }
    // A row id can come back after a rename replaced a row; its old text goes first.
    if (Use(stmt_[S_FTS_DELETE]).num(1, id).step() != SQLITE_DONE) return false;
    std::string subject = validUtf8(doc.subject), author = validUtf8(doc.author);
    std::string body = validUtf8(doc.body.size() > bodyMax ? doc.body.substr(0, bodyMax) : doc.body);
    return Use(stmt_[S_FTS_INSERT]).num(1, id).text(2, subject).text(3, author).text(4, body).step() == SQLITE_DONE;
}

bool TextIndex::transactLocked(const char *what, const std::function<bool()> &body) {
    return transact(stmt_[S_BEGIN], stmt_[S_COMMIT], stmt_[S_ROLLBACK], what, body,
                    [this](const char *failed) { return fail(failed); });
}

bool TextIndex::update(const Doc &doc) { return update(std::vector<Doc>{doc}); }

bool TextIndex::update(const std::vector<Doc> &docs) {
    std::lock_guard<std::mutex> g(mu_);
    if (!db_) return false;
    return transactLocked("update", [&] {
        for (const Doc &d : docs)
            if (!upsertLocked(d)) return false;
        return true;
    });
}

bool TextIndex::remove(const std::string &path) {
    std::lock_guard<std::mutex> g(mu_);
    std::string rel;
    if (!db_ || !relative(path, &rel)) return false;
    return transactLocked("remove", [&] { return removeLocked(rel); });
}

bool TextIndex::removeDirLocked(const std::string &rel) {
    std::string lo = rel + "/", hi = rangeEnd(lo);
    return Use(stmt_[S_FTS_DELETE_DIR]).text(1, lo).text(2, hi).step() == SQLITE_DONE &&
           Use(stmt_[S_DOC_DELETE_DIR]).text(1, lo).text(2, hi).step() == SQLITE_DONE;
}

bool TextIndex::removeDir(const std::string &dir) {
    std::lock_guard<std::mutex> g(mu_);
    std::string rel;
    if (!db_ || !relative(dir, &rel)) return false;
    return transactLocked("remove", [&] { return removeDirLocked(rel); });
}

bool TextIndex::removeMany(const std::vector<std::string> &paths) {
    std::lock_guard<std::mutex> g(mu_);
    if (!db_) return false;
    if (paths.empty()) return true;
    return transactLocked("remove", [&] {
        std::string rel;
        for (const std::string &path : paths) {
            if (!relative(path, &rel)) continue;
            bool file = false;
            // A path with a row of its own was a file: no directory to look under.
            if (!removeLocked(rel, &file) || (!file && !removeDirLocked(rel))) return false;
        }
        return true;
    });
}

bool TextIndex::renamed(const std::string &from, const std::string &to) {
    std::lock_guard<std::mutex> g(mu_);
    std::string a, b;
    if (!db_ || !relative(from, &a) || !relative(to, &b)) return false;
    if (Use(stmt_[S_BEGIN]).step() != SQLITE_DONE) return fail("begin");
    // What stood at the destination was replaced.
    bool ok = removeLocked(b) && Use(stmt_[S_RENAME]).text(1, a).text(2, b).step() == SQLITE_DONE;
    if (!ok) {
        fail("rename");
        Use(stmt_[S_ROLLBACK]).step();
        return false;
    }
    return Use(stmt_[S_COMMIT]).step() == SQLITE_DONE || fail("commit");
}

bool TextIndex::renamedDir(const std::string &from, const std::string &to) {
    std::lock_guard<std::mutex> g(mu_);
    std::string a, b;
    if (!db_ || !relative(from, &a) || !relative(to, &b)) return false;
    std::string lo = a + "/", hi = rangeEnd(lo), dest = b + "/";
    Use u(stmt_[S_RENAME_DIR]);
    u.text(1, lo).text(2, hi).text(3, dest).num(4, int64_t(lo.size()) + 1);
    return u.step() == SQLITE_DONE || fail("rename");
}

void TextIndex::rebuildBegin() {
    std::lock_guard<std::mutex> g(mu_);
    if (!db_) return;
    ++gen_;
    Use(stmt_[S_META_SET]).text(1, "gen").num(2, gen_).step();
    Use(stmt_[S_META_SET]).text(1, "complete").num(2, 0).step();
    rebuildNeeded_ = true;
}

bool TextIndex::rebuildEnd(bool complete) {
    std::lock_guard<std::mutex> g(mu_);
    if (!db_ || !complete) return false;
    if (Use(stmt_[S_BEGIN]).step() != SQLITE_DONE) return fail("begin");
    bool ok = Use(stmt_[S_FTS_PURGE]).num(1, gen_).step() == SQLITE_DONE &&
              Use(stmt_[S_DOC_PURGE]).num(1, gen_).step() == SQLITE_DONE &&
              Use(stmt_[S_META_SET]).text(1, "complete").num(2, 1).step() == SQLITE_DONE;
    if (!ok || Use(stmt_[S_COMMIT]).step() != SQLITE_DONE) {
        fail("rebuild");
        Use(stmt_[S_ROLLBACK]).step();
        return false;
    }
    rebuildNeeded_ = false;
    return true;
}

bool TextIndex::search(const std::string &query, Scope scope, const std::string &dir, size_t limit,
                       std::vector<Hit> *hits) {
    hits->clear();
    std::string match = matchExpression(query);
    if (match.empty()) return false;
    std::vector<Hit> found;
    auto run = [&](sqlite3_stmt *stmt, const std::string &root, std::string *error) {
        std::string lo, hi;
        if (scope != SCOPE_ALL) {
            if (!relativeTo(root, dir, &lo)) return false;
            lo += "/";
            hi = rangeEnd(lo);
        }
        Use u(stmt);
        u.text(1, match).text(2, lo).text(3, hi).num(4, scope == SCOPE_FOLDER).num(5, int64_t(lo.size()) + 1);
        u.num(6, int64_t(limit));
        int rc;
        while ((rc = u.step()) == SQLITE_ROW) {
            const char *p = reinterpret_cast<const char *>(sqlite3_column_text(u.get(), 0));
            found.push_back({root + "/" + (p ? p : ""), sqlite3_column_int64(u.get(), 1)});
        }
        if (rc == SQLITE_DONE) return true;
        *error = std::string("search: ") + sqlite3_errmsg(sqlite3_db_handle(stmt));
        return false;
    };
    bool done = false;
    std::string error;
    {
        std::lock_guard<std::mutex> g(readMu_);
        if (reader_) {
            done = run(readSearch_, readRoot_, &error);
            if (!done && error.empty()) return false; // a directory outside the tree
        }
    }
    // The writing connection's lock is taken only with the reader's let go:
    // opening and closing take them the other way round.
    if (!error.empty()) {
        std::lock_guard<std::mutex> g(mu_);
        error_ = error;
        return false;
    }
    if (!done) {
        std::lock_guard<std::mutex> g(mu_);
        if (!db_) return false;
        if (!run(stmt_[S_SEARCH], root_, &error_)) {
            if (isDamage(sqlite3_errcode(db_))) rebuildNeeded_ = true;
            return false;
        }
    }
    // Files removed behind the program's back are dropped here.
    for (Hit &h : found) {
        struct stat st;
        if (::stat(h.path.c_str(), &st) != 0) {
            remove(h.path);
            continue;
        }
        h.node = int64_t(st.st_ino);
        hits->push_back(std::move(h));
    }
    return true;
}

int64_t TextIndex::count() {
    std::lock_guard<std::mutex> g(mu_);
    if (!db_) return -1;
    Use u(stmt_[S_COUNT]);
    return u.step() == SQLITE_ROW ? sqlite3_column_int64(u.get(), 0) : -1;
}

bool TextIndex::uninstall(const std::string &root) {
    bool ok = true;
    for (const char *suffix : {"", "-wal", "-shm", ".old"}) {
        std::string p = root + "/" + fileName + suffix;
        if (::unlink(p.c_str()) != 0 && errno != ENOENT) ok = false;
    }
    return ok;
}
