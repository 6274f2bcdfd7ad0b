/*
 * Keeps the articles of one newsgroup directory as rows of an SQLite database and turns single
 * rows into message files when asked. Header text is packed by insert on the way in and unpacked
 * by get and each on the way out; rowData then makes from it the same kind of record a message
 * file carries. An object must be opened before use, and its prepared statements stay until close.
 * Changes to rows are told to one process-wide listener after they are committed. A row becomes a
 * file through the pending table, and open calls recover to finish or undo a conversion that was
 * cut short.
 */
#include "storage/group_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/text.h"
#include "files/disk_file.h"
#include "files/sqlite_use.h"
#include "message/header_block.h"
#include "storage/storage_tree.h"

namespace {

using sqlite_use::isDamage;

// 'VMGS' in the database header tells the store from any other SQLite file.
constexpr int APPLICATION_ID = 0x564D4753;
// schemaReady accepts just this number, so raising it without a step that converts existing files
// makes them refused.
constexpr int SCHEMA_VERSION = 1;

// number: the article number, which names the row. hash: of the Message-ID,
// so that looking one up needs no second copy of it. stored: when it arrived
// (seconds since 1970), which retention goes by as it goes by a file's birth. pending: rows on their
// way to becoming files, few at any time.
const char *const SCHEMA =
    "CREATE TABLE row(number INTEGER PRIMARY KEY, hash INTEGER NOT NULL,"
    " type INTEGER NOT NULL, read INTEGER NOT NULL, stored INTEGER NOT NULL, text BLOB NOT NULL);"
    "CREATE INDEX row_hash ON row(hash);"
    "CREATE TABLE pending(number INTEGER PRIMARY KEY);"
    "CREATE TABLE range(id INTEGER PRIMARY KEY, first INTEGER NOT NULL, last INTEGER NOT NULL);";

// Indexes into stmts_. A slot belongs to one SQL text: stmt() hands back whatever was first
// prepared there and ignores the text of later calls, so insert and find may share sHash because
// their texts are the same.
enum Slot {
    sBegin,
    sCommit,
    sRollback,
    sInsert,
    sHash,
    sGet,
    sRange,
    sRangePut,
    sSetRead,
    sSetType,
    sRemove,
    sPendAdd,
    sPendDel,
    sCount,
    sCountUnread,
};

// Zero matches none of the steps used, which are 1 to 4, so by default nothing is killed.
std::atomic<int> crashAt{0};
// Shared by all stores of the process, and atomic because it may be set while another thread is
// about to tell a change.
std::atomic<GroupStore::Listener> listener{nullptr};

// SIGKILL can't be caught, so no destructor, unlink or rollback runs and the disk is left as a
// sudden death leaves it. Step 1 comes after the pending mark, 2 after the text but before the
// attributes, 3 after the file is closed, 4 after its index entry.
void crashPoint(int step) {
    if (crashAt.load() == step) raise(SIGKILL);
}

// The result is stored in the hash column, so any change to this arithmetic makes insert and find
// miss the rows already there. Two ids may share a value; callers must compare the Message-ID
// itself. The result lies between 0 and 4294967295 and so is never negative in the database.
int64_t hashOf(std::string_view msgid) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : msgid) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    // 32 bits are enough to find the few rows to compare, and take half the room.
    return int64_t(uint32_t(h ^ (h >> 32)));
}

// The value of the first header line of that name, unfolded lines aside.
std::string_view headerValue(std::string_view text, std::string_view name) {
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        // The length test comes first so that the colon is looked up inside the line. Requiring
        // the colon right after the name keeps a longer name with the same beginning from
        // matching.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            Text::cmp(line.substr(0, name.size()), name, false) == 0) {
            line.remove_prefix(name.size() + 1);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
            // The result points into the text given and lasts only as long as that text does.
            return line;
        }
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return {};
}

// Feeds the header lines to the block one at a time and closes it with end(). The charset is set
// before the first line is added.
void headerOf(std::string_view text, Charset::Id charset, HeaderBlock *header) {
    header->charsetSet(charset, false);
    std::string line;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        // A last line without a newline is still taken; at then passes the end of the text and the
        // loop stops.
        if (nl == std::string_view::npos) nl = text.size();
        line.assign(text.substr(at, nl - at));
        // The carriage return goes first, so that a blank CRLF line also counts as the empty line
        // that ends the header.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        header->add(line.c_str());
        at = nl + 1;
    }
    header->end();
}

// The text as stored: the header lines a download writes from an overview
// line come in one order, so their names are left out, and the Newsgroups
// line that only names the group is left empty. A first byte of packMark
// (never a header's first byte) tells the form; any other text is kept as
// it is. Unpacking gives back the very bytes packed.
constexpr char packMark = '\x01';
// The order is part of the stored form, since a packed row holds values without names. Reordering
// or inserting a name would unpack existing rows under wrong names; pack and unpack also rely on
// Newsgroups at index 1, and storedMsgid on four values before the Message-ID.
const char *const packedNames[] = {"From", "Newsgroups", "Subject", "Date", "Message-ID"};
// The index here is the bit number in the flags byte, so these positions are part of the stored
// form too.
const char *const optionalNames[] = {"References", "Lines", "Bytes"};

// Takes the line only in the exact form unpack writes: same case, colon, one space, a closing
// newline. The text moves on only on success, so after a refusal the caller can try another name
// on the same line.
bool lineTake(std::string_view *text, std::string_view name, std::string_view *value) {
    if (text->size() < name.size() + 2 || text->compare(0, name.size(), name) != 0 || (*text)[name.size()] != ':' ||
        (*text)[name.size() + 1] != ' ')
        return false;
    size_t nl = text->find('\n');
    if (nl == std::string_view::npos) return false;
    *value = text->substr(name.size() + 2, nl - name.size() - 2);
    // Tabs separate the packed values, so a value that holds one can't be packed.
    if (value->find('\t') != std::string_view::npos) return false;
    text->remove_prefix(nl + 1);
    return true;
}

// Returns the text unchanged unless the five fixed lines stand at its start in order; the optional
// ones may be missing. An optional line out of order isn't lost: it stays in the rest, which is
// copied as it is.
std::string pack(std::string_view text, std::string_view group) {
    std::string_view rest = text, v[5];
    for (int i = 0; i < 5; ++i)
        if (!lineTake(&rest, packedNames[i], &v[i])) return std::string(text);
    // An empty value is the sign for the group's own name. Packing a line that was empty from the
    // start would bring it back with a name in it.
    if (v[1].empty()) return std::string(text);
    std::string out(1, packMark);
    unsigned char flags = 0;
    std::string_view o[3];
    for (int i = 0; i < 3; ++i)
        if (lineTake(&rest, optionalNames[i], &o[i])) flags |= uint8_t(1u << i);
    // The high bit is set whatever the flags are, and unpack masks it off. With References and
    // Bytes but no Lines the flags are 1 + 4 = 5 and the byte is 0x85.
    out.push_back(char(0x80 | flags));
    for (int i = 0; i < 5; ++i) {
        if (i == 1 && v[1] == group) v[1] = {};
        out.append(v[i]).push_back('\t');
    }
    for (int i = 0; i < 3; ++i)
        if (flags & (1u << i)) out.append(o[i]).push_back('\t');
    out.append(rest);
    return out;
}

// The group must be the name pack was given, because it is put back wherever the Newsgroups value
// was left empty. Text without the mark is returned as it is.
std::string unpack(std::string_view stored, std::string_view group) {
    if (stored.size() < 2 || stored[0] != packMark) return std::string(stored);
    const unsigned flags = uint8_t(stored[1]) & 7u;
    std::string_view rest = stored.substr(2);
    std::string out;
    // Only a hint to avoid regrowth: the eight names with their colons and spaces come to 71
    // bytes, and the group name may be added on top.
    out.reserve(stored.size() + 80);
    auto field = [&](const char *name, bool newsgroups) {
        size_t tab = rest.find('\t');
        std::string_view value = rest.substr(0, tab);
        // When no tab is left the value is all that remains and the rest becomes empty, so a text
        // cut short gives empty fields instead of reading past its end.
        rest.remove_prefix(tab == std::string_view::npos ? rest.size() : tab + 1);
        if (newsgroups && value.empty()) value = group;
        out.append(name).append(": ").append(value).push_back('\n');
    };
    for (int i = 0; i < 5; ++i) field(packedNames[i], i == 1);
    for (int i = 0; i < 3; ++i)
        if (flags & (1u << i)) field(optionalNames[i], false);
    out.append(rest);
    return out;
}

// The Message-ID of a stored text, packed or not.
std::string_view storedMsgid(std::string_view stored) {
    // Insert and find call this for each row with a matching hash, so it avoids unpacking: in a
    // packed text it steps over From, Newsgroups, Subject and Date and returns the fifth value.
    // The result points into the stored bytes, which SQLite keeps only until the statement moves
    // on.
    if (stored.size() < 2 || stored[0] != packMark) return headerValue(stored, "Message-ID");
    std::string_view rest = stored.substr(2);
    for (int i = 0; i < 4; ++i) {
        size_t tab = rest.find('\t');
        if (tab == std::string_view::npos) return {};
        rest.remove_prefix(tab + 1);
    }
    return rest.substr(0, rest.find('\t'));
}

// The last part of the directory path is the group name used for packing: "/news/alt.test" gives
// "alt.test". The result points into dir, which must outlive it.
std::string_view leafOf(const std::string &dir) {
    size_t slash = dir.rfind('/');
    return slash == std::string::npos ? std::string_view(dir) : std::string_view(dir).substr(slash + 1);
}

} // namespace

void GroupStore::crashAtSet(int step) { crashAt = step; }

void GroupStore::listenerSet(Listener l) { listener = l; }

// Calls the listener on the caller's thread. An empty list is not worth a call, except for
// rowsAllChanged, which carries no numbers by design. The pointer is loaded once, so clearing the
// listener meanwhile can't make the call go through null.
void GroupStore::tell(Change change, const std::vector<uint32_t> &numbers) {
    if (Listener l = listener.load(); l && (change == rowsAllChanged || !numbers.empty())) l(dir_, change, numbers);
}

// Each thread keeps the store it used last, so reading many rows of one folder opens the database
// once. It is per thread because openFile turns off SQLite's own locking of the connection. Asking
// for another directory closes the kept one.
bool GroupStore::rowDataAt(const std::string &dir, uint32_t number, Charset::Id charset, MessageFile::Data *data) {
    thread_local GroupStore kept;
    if (!kept.isOpen() || kept.dir() != dir) {
        if (!kept.open(dir, false)) return false;
    }
    Row row;
    return kept.get(number, &row) && rowData(row, charset, data);
}

// The row and the file it becomes have the same name, so number 42 is "VMN42" plus the extension
// in both forms.
std::string GroupStore::rowName(uint32_t number) {
    return std::string("VMN") + std::to_string(number) + MessageFile::ext;
}

// Accepts just the names rowName can make. Leading zeros are refused so that a number has only one
// name, which also rules out 0.
bool GroupStore::nameNumber(std::string_view name, uint32_t *number) {
    const size_t ext = strlen(MessageFile::ext);
    if (name.size() <= 3 + ext || name.substr(0, 3) != "VMN" || name.substr(name.size() - ext) != MessageFile::ext)
        return false;
    std::string_view digits = name.substr(3, name.size() - 3 - ext);
    // Ten digits at most keep v far below the 64-bit limit, so the sum can't wrap before the range
    // test: 4294967295 passes, 4294967296 is refused.
    if (digits.empty() || digits.size() > 10 || digits[0] == '0') return false;
    uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v == 0 || v > UINT32_MAX) return false;
    if (number) *number = uint32_t(v);
    return true;
}

// Tells only that something of that name is there; whether it is a store is found out by open.
bool GroupStore::present(const std::string &dir) {
    return ::access(Text::pathJoin(dir.c_str(), fileName).c_str(), F_OK) == 0;
}

GroupStore::~GroupStore() { close(); }

// Statements are finalized before their connection is closed, and the slots are cleared so that
// the next open prepares them anew. Calling it twice does no harm.
void GroupStore::close() {
    for (sqlite3_stmt *&s : stmts_) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Stops SQLite from copying the write-ahead log into the database during long runs of inserts; the
// log grows meanwhile. The setting belongs to this connection and ends with it, so it must be made
// after open.
void GroupStore::bulk() {
    if (db_) sqlite3_exec(db_, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
}

// Returns false so that callers can return its result. It reads the connection's latest message,
// so it has to run before a rollback or another statement replaces that message.
bool GroupStore::fail(const char *what) {
    error_ = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no database");
    return false;
}

bool GroupStore::exec(const char *sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    return fail(sql);
}

// The object can be reused: an earlier store is closed first. A missing file with create off gives
// false with an empty error_, which tells it from a real failure. Opening may write, since it ends
// with recover.
bool GroupStore::open(const std::string &dir, bool create) {
    close();
    // Trailing slashes are cut because leafOf takes what follows the last one: "/news/alt.test/"
    // would give an empty group name.
    dir_ = dir;
    while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
    error_.clear();
    if (dir_.empty()) return false;
    if (!create && !present(dir_)) return false;
    if (!openFile(create) || !schemaReady()) {
        close();
        return false;
    }
    return recover();
}

// NOMUTEX means that a connection must not be used by two threads at once. The negative cache size
// counts kibibytes, so 4 MiB. On failure the handle is left for open to close.
bool GroupStore::openFile(bool create) {
    std::string path = Text::pathJoin(dir_.c_str(), fileName);
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) return fail("open");
    sqlite3_extended_result_codes(db_, 1);
    // Another connection's write lock is waited for up to five seconds before a statement fails as
    // busy.
    sqlite3_busy_timeout(db_, 5000);
    // WAL: readers never wait for the download's writes. NORMAL: a power cut
    // may lose the last transactions, rows and range together, never one
    // without the other.
    return exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-4096;");
}

// Sorts the file into three cases: ours, a new empty database that gets the tables, or something
// else that is refused.
bool GroupStore::schemaReady() {
    sqlite3_stmt *s = nullptr;
    int app = -1, version = -1;
    if (sqlite3_prepare_v2(db_, "PRAGMA application_id", -1, &s, nullptr) != SQLITE_OK) return fail("schema");
    if (sqlite3_step(s) == SQLITE_ROW) app = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr) != SQLITE_OK) return fail("schema");
    if (sqlite3_step(s) == SQLITE_ROW) version = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    if (app == APPLICATION_ID && version == SCHEMA_VERSION) return true;
    // Unlike a cache, the store holds what is nowhere else: a foreign or
    // newer file is refused, never replaced.
    if (app != 0 || version != 0) {
        error_ = "not a group store of this version";
        return false;
    }
    // Both numbers are also zero in an ordinary SQLite file that never set them, so the file must
    // be free of tables before ours are made. A failed count gives -1 and is refused as well.
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master", -1, &s, nullptr) != SQLITE_OK)
        return fail("schema");
    int tables = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    if (tables != 0) {
        error_ = "not a group store";
        return false;
    }
    // Tables and both marks go into one transaction, so no other opener can see tables without the
    // marks. IMMEDIATE takes the write lock first, so two creators run one after the other.
    std::string sql = std::string("BEGIN IMMEDIATE;") + SCHEMA +
                      "PRAGMA application_id=" + std::to_string(APPLICATION_ID) +
                      ";PRAGMA user_version=" + std::to_string(SCHEMA_VERSION) + ";COMMIT;";
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    // sqlite3_exec stops at the first failing statement and may leave the transaction open.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // Another opener may have made it meanwhile.
    if (sqlite3_prepare_v2(db_, "PRAGMA application_id", -1, &s, nullptr) != SQLITE_OK) return fail("schema");
    // The opener that came second fails on a table that exists already, then finds the application
    // id the first one wrote and goes on with that store.
    app = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    return app == APPLICATION_ID || fail("schema");
}

// Prepares on first use and keeps the statement for the life of the connection. Null means no
// database or a failed prepare, so callers test it before use.
sqlite3_stmt *GroupStore::stmt(int slot, const char *sql) {
    if (!db_) return nullptr;
    if (stmts_[slot]) return stmts_[slot];
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmts_[slot], nullptr) != SQLITE_OK) {
        fail("prepare");
        sqlite3_finalize(stmts_[slot]);
        stmts_[slot] = nullptr;
    }
    return stmts_[slot];
}

// IMMEDIATE takes the write lock here, so waiting for another writer happens before any work
// instead of at the first change.
bool GroupStore::begin() {
    sqlite3_stmt *s = stmt(sBegin, "BEGIN IMMEDIATE");
    return s && sqlite_use::Use(s).step() == SQLITE_DONE ? true : fail("begin");
}

// Rolls back by itself on failure, so callers simply return false. The message is kept before the
// rollback runs.
bool GroupStore::commit() {
    sqlite3_stmt *s = stmt(sCommit, "COMMIT");
    if (s && sqlite_use::Use(s).step() == SQLITE_DONE) return true;
    fail("commit");
    rollback();
    return false;
}

void GroupStore::rollback() {
    if (sqlite3_stmt *s = stmt(sRollback, "ROLLBACK")) sqlite_use::Use(s).step();
}

// A store without a range row is no error: the result is true and out keeps its default.
bool GroupStore::rangeGet(Range *out) {
    *out = Range();
    sqlite3_stmt *s = stmt(sRange, "SELECT first, last FROM range WHERE id = 1");
    if (!s) return false;
    sqlite_use::Use use(s);
    int rc = use.step();
    if (rc == SQLITE_ROW) {
        out->first = uint32_t(sqlite3_column_int64(s, 0));
        out->last = uint32_t(sqlite3_column_int64(s, 1));
    }
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? true : fail("range");
}

// Widens the caller's range by the stored one and only ever raises last. With 101 to 200 given and
// 50 to 300 stored, last becomes 300 and first stays 101; a first of 0 would become 50. A missing
// or unreadable store leaves both alone.
void GroupStore::rangeRaise(const char *dir, uint32_t *first, uint32_t *last) {
    if (!dir || !present(dir)) return;
    GroupStore s;
    Range r;
    if (!s.open(dir, false) || !s.rangeGet(&r) || r.last <= *last) return;
    *last = r.last;
    if (*first == 0 || *first > r.last) *first = r.first;
}

// True when there is no store, since then nothing needs keeping. The range replaces the stored one
// without comparison, so it can also lower it.
bool GroupStore::rangeKeep(const char *dir, uint32_t first, uint32_t last) {
    if (!dir || !present(dir)) return true;
    GroupStore s;
    Range r{first, last};
    return s.open(dir, false) && s.insert({}, &r);
}

// Adds all rows and the range in one transaction or nothing at all. The counts are zeroed at the
// start and filled only after the commit, so a failure leaves them at zero.
bool GroupStore::insert(const std::vector<NewRow> &rows, const Range *range, size_t *added, size_t *unread) {
    size_t in = 0, inUnread = 0;
    std::vector<uint32_t> numbers;
    if (added) *added = 0;
    if (unread) *unread = 0;
    sqlite3_stmt *put = stmt(sInsert, "INSERT OR IGNORE INTO row(number, hash, type, read, stored, text) VALUES(?1, "
                                      "?2, 20, ?3, ?5, ?4)");
    sqlite3_stmt *look = stmt(sHash, "SELECT number, text FROM row WHERE hash = ?1");
    sqlite3_stmt *keep = stmt(sRangePut, "INSERT OR REPLACE INTO range(id, first, last) VALUES(1, ?1, ?2)");
    // All statements are prepared before the transaction begins, so a failed prepare needs no
    // rollback.
    if (!put || !look || !keep || !begin()) return false;
    const int64_t now = int64_t(::time(nullptr));
    for (const NewRow &r : rows) {
        const int64_t h = hashOf(r.msgid);
        bool doubled = false;
        {
            // The search also sees rows added earlier in this transaction, so an article that
            // comes twice in one batch is kept once.
            sqlite_use::Use l(look);
            l.num(1, h);
            while (!doubled && l.step() == SQLITE_ROW) {
                std::string_view text(static_cast<const char *>(sqlite3_column_blob(look, 1)),
                                      size_t(sqlite3_column_bytes(look, 1)));
                doubled = storedMsgid(text) == r.msgid;
            }
        }
        if (doubled) continue;
        sqlite_use::Use p(put);
        p.num(1, r.number).num(2, h).num(3, r.read ? 1 : 0).num(5, now);
        const std::string packed = pack(r.text, leafOf(dir_));
        // SQLITE_STATIC makes SQLite read the bytes in place, so packed has to stay alive and
        // unchanged until the step is done.
        sqlite3_bind_blob(put, 4, packed.data(), int(packed.size()), SQLITE_STATIC);
        if (p.step() != SQLITE_DONE) {
            fail("insert");
            rollback();
            return false;
        }
        // OR IGNORE leaves an existing row with this number as it was and reports no change, so
        // that row is neither counted nor told as added.
        if (sqlite3_changes(db_) > 0) {
            ++in;
            inUnread += !r.read;
            numbers.push_back(r.number);
        }
    }
    if (range) {
        sqlite_use::Use k(keep);
        k.num(1, range->first).num(2, range->last);
        if (k.step() != SQLITE_DONE) {
            fail("range");
            rollback();
            return false;
        }
    }
    if (!commit()) return false;
    if (added) *added = in;
    if (unread) *unread = inUnread;
    // Told after the commit, so a listener that reads through its own connection finds the rows.
    tell(rowsAdded, numbers);
    return true;
}

namespace {
// Reads columns by position, so get and each must select the same five in the same order. The text
// is copied out and stays valid when the statement moves on.
void rowFrom(sqlite3_stmt *s, std::string_view group, GroupStore::Row *out) {
    out->number = uint32_t(sqlite3_column_int64(s, 0));
    out->type = MessageType(sqlite3_column_int(s, 1));
    out->read = sqlite3_column_int(s, 2) != 0;
    out->pending = sqlite3_column_int(s, 3) != 0;
    out->text = unpack(
        std::string_view(static_cast<const char *>(sqlite3_column_blob(s, 4)), size_t(sqlite3_column_bytes(s, 4))),
        group);
}
} // namespace

// False means no such row as well as a failed read.
bool GroupStore::get(uint32_t number, Row *out) {
    sqlite3_stmt *s = stmt(sGet, "SELECT number, type, read, number IN (SELECT number FROM pending), text FROM row "
                                 "WHERE number = ?1");
    if (!s) return false;
    sqlite_use::Use use(s);
    use.num(1, number);
    if (use.step() != SQLITE_ROW) return false;
    rowFrom(s, leafOf(dir_), out);
    return true;
}

bool GroupStore::find(const std::string &msgid, uint32_t *number) {
    sqlite3_stmt *s = stmt(sHash, "SELECT number, text FROM row WHERE hash = ?1");
    if (!s) return false;
    sqlite_use::Use use(s);
    use.num(1, hashOf(msgid));
    // Rows may share a hash, so the walk goes on until the ids themselves agree.
    while (use.step() == SQLITE_ROW) {
        std::string_view text(static_cast<const char *>(sqlite3_column_blob(s, 1)), size_t(sqlite3_column_bytes(s, 1)));
        if (storedMsgid(text) != msgid) continue;
        if (number) *number = uint32_t(sqlite3_column_int64(s, 0));
        return true;
    }
    return false;
}

// Uses a statement of its own instead of a slot, so the callback may call other methods of this
// store without disturbing the walk.
bool GroupStore::each(const std::function<bool(const Row &row)> &each) {
    sqlite3_stmt *s = nullptr;
    if (!db_ || sqlite3_prepare_v2(db_,
                                   "SELECT number, type, read, number IN (SELECT number FROM pending), text FROM row "
                                   "ORDER BY number",
                                   -1, &s, nullptr) != SQLITE_OK)
        return fail("read");
    // One Row is refilled for each call; a callback must copy what it wants to keep.
    Row row;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        rowFrom(s, leafOf(dir_), &row);
        // A callback that returns false ends the walk early, which counts as success.
        if (!each(row)) {
            rc = SQLITE_DONE;
            break;
        }
    }
    sqlite3_finalize(s);
    return rc == SQLITE_DONE || fail("read");
}

// A failure gives -1, so that it can't be taken for an empty store.
int64_t GroupStore::count(bool unreadOnly) {
    sqlite3_stmt *s = unreadOnly ? stmt(sCountUnread, "SELECT count(*) FROM row WHERE read = 0")
                                 : stmt(sCount, "SELECT count(*) FROM row");
    if (!s) return -1;
    sqlite_use::Use use(s);
    return use.step() == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
}

namespace {
// One statement over a batch of numbers, carried in a temporary table only
// when there are too many for the parameters.
std::string numberList(const std::vector<uint32_t> &numbers, size_t from, size_t to) {
    // Writes the numbers from index from up to but not including to as plain digits. Being
    // integers they need no quoting, and the batch isn't bound by SQLite's limit on parameters.
    std::string list;
    for (size_t i = from; i < to; ++i) {
        if (i > from) list += ',';
        list += std::to_string(numbers[i]);
    }
    return list;
}
// Keeps one list at 55,000 characters or less: ten digits and a comma for each number. 12,000
// numbers go in steps of 5000, 5000 and 2000, all inside the caller's single transaction.
constexpr size_t listStep = 5000;
} // namespace

// Only rows whose flag really differs are updated, and RETURNING collects them, so changed and the
// listener get just those. The list in changed counts only when the result is true: after a
// failure it may name rows that were rolled back.
bool GroupStore::setRead(const std::vector<uint32_t> &numbers, bool read, std::vector<uint32_t> *changed) {
    std::vector<uint32_t> mine;
    if (!changed) changed = &mine;
    changed->clear();
    if (numbers.empty()) return true;
    if (!begin()) return false;
    for (size_t at = 0; at < numbers.size(); at += listStep) {
        std::string list = numberList(numbers, at, std::min(numbers.size(), at + listStep));
        std::string sql = "UPDATE row SET read = " + std::to_string(read ? 1 : 0) + " WHERE read <> " +
                          std::to_string(read ? 1 : 0) + " AND number IN (" + list + ") RETURNING number";
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            fail("mark");
            rollback();
            return false;
        }
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) changed->push_back(uint32_t(sqlite3_column_int64(s, 0)));
        sqlite3_finalize(s);
        // Anything but DONE means that the batch failed, and the rollback also undoes the batches
        // before it.
        if (rc != SQLITE_DONE) {
            fail("mark");
            rollback();
            return false;
        }
    }
    if (!commit()) return false;
    tell(rowsChanged, *changed);
    return true;
}

// Works as setRead does: rows that have the type already are neither changed nor reported, and all
// batches succeed or fail together.
bool GroupStore::setType(const std::vector<uint32_t> &numbers, MessageType type, std::vector<uint32_t> *changed) {
    std::vector<uint32_t> mine;
    if (!changed) changed = &mine;
    changed->clear();
    if (numbers.empty()) return true;
    if (!begin()) return false;
    for (size_t at = 0; at < numbers.size(); at += listStep) {
        std::string list = numberList(numbers, at, std::min(numbers.size(), at + listStep));
        std::string sql = "UPDATE row SET type = " + std::to_string(int(type)) + " WHERE type <> " +
                          std::to_string(int(type)) + " AND number IN (" + list + ") RETURNING number";
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            fail("kind");
            rollback();
            return false;
        }
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) changed->push_back(uint32_t(sqlite3_column_int64(s, 0)));
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) {
            fail("kind");
            rollback();
            return false;
        }
    }
    if (!commit()) return false;
    tell(rowsChanged, *changed);
    return true;
}

// A single statement is its own transaction, so no begin is needed. The listener gets
// rowsAllChanged without numbers instead of a list that could be as long as the group. Returns the
// rows changed, or -1 on failure.
int64_t GroupStore::setAllRead(bool read) {
    std::string sql =
        "UPDATE row SET read = " + std::to_string(read ? 1 : 0) + " WHERE read <> " + std::to_string(read ? 1 : 0);
    if (!exec(sql.c_str())) return -1;
    const int64_t n = sqlite3_changes64(db_);
    if (n) tell(rowsAllChanged, {});
    return n;
}

// RETURNING gives the flag each row had when it was deleted, which is how the unread ones are
// counted. The listener gets all numbers asked for, including those that had no row. The stored
// range is left as it is.
bool GroupStore::remove(const std::vector<uint32_t> &numbers, size_t *unread) {
    if (unread) *unread = 0;
    if (numbers.empty()) return true;
    if (!begin()) return false;
    size_t down = 0;
    for (size_t at = 0; at < numbers.size(); at += listStep) {
        std::string list = numberList(numbers, at, std::min(numbers.size(), at + listStep));
        std::string sql = "DELETE FROM row WHERE number IN (" + list + ") RETURNING read";
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            fail("delete");
            rollback();
            return false;
        }
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) down += sqlite3_column_int(s, 0) == 0;
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) {
            fail("delete");
            rollback();
            return false;
        }
    }
    if (!commit()) return false;
    if (unread) *unread = down;
    tell(rowsGone, numbers);
    return true;
}

bool GroupStore::olderThan(int64_t before, std::vector<uint32_t> *numbers) {
    numbers->clear();
    sqlite3_stmt *s = nullptr;
    if (!db_ || sqlite3_prepare_v2(db_, "SELECT number FROM row WHERE stored < ?1 ORDER BY number", -1, &s, nullptr) !=
                    SQLITE_OK)
        return fail("retention");
    // The limit comes in microseconds and stored is in seconds. A limit of 1700000000999999
    // becomes 1700000000, and a row stored in that very second is not yet older.
    sqlite3_bind_int64(s, 1, before / 1000000);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) numbers->push_back(uint32_t(sqlite3_column_int64(s, 0)));
    sqlite3_finalize(s);
    return rc == SQLITE_DONE || fail("retention");
}

// Makes the record from the text by the same function for a row on show and for a file being
// written, so both carry the same values.
bool GroupStore::rowRecord(const Row &row, Charset::Id charset, MessageFile::NewRecord *record) {
    HeaderBlock header;
    headerOf(row.text, charset, &header);
    return MessageFile::recordMake(&header, row.type, row.read, record);
}

bool GroupStore::rowData(const Row &row, Charset::Id charset, MessageFile::Data *data) {
    MessageFile::NewRecord record;
    if (!rowRecord(row, charset, &record)) return false;
    return MessageFile::dataFromRecord(record.packed, rowName(row.number), row.text.size(), rowNode(row.number), data);
}

// ---- rows becoming files -------------------------------------------------------

bool GroupStore::fileWrite(const Row &row, const std::string &path, long long *node) {
    // Made before the file is created, so a header that gives no record leaves nothing on disk.
    MessageFile::NewRecord record;
    if (!rowRecord(row, charset_, &record)) {
        error_ = "the header gives no record";
        return false;
    }
    // O_EXCL refuses a name that exists, so a file already there is never written over; toFile
    // removes a part-written one beforehand.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = std::string("create ") + path + ": " + strerror(errno);
        return false;
    }
    bool ok = true;
    // A write may take fewer bytes than asked, so the loop goes on from done. An interrupted write
    // is tried again; one that takes nothing counts as a failure.
    for (size_t done = 0; ok && done < row.text.size();) {
        ssize_t n = ::write(fd, row.text.data() + done, row.text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    if (ok) crashPoint(2);
    // The record last: a file without it was cut short and recover removes it.
    ok = ok && fsetxattr(fd, DiskFile::mimeXattr, MessageFile::mimeType, strlen(MessageFile::mimeType), 0) == 0 &&
         fsetxattr(fd, DiskFile::attrXattr, record.packed.data(), record.packed.size(), 0) == 0;
    struct stat st;
    ok = ok && fstat(fd, &st) == 0;
    // Some write errors show up only at close, so its result counts too.
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        error_ = std::string("write ") + path + ": " + strerror(errno ? errno : EIO);
        ::unlink(path.c_str());
        return false;
    }
    crashPoint(3);
    if (node) *node = (long long)st.st_ino;
    // Indexed only once the file is complete. If the process ends before this, recover makes the
    // entry from the row, which is still there.
    MessageFile::indexWrittenMany({MessageFile::NewFile{path, (long long)st.st_ino, record.msgid, 0}});
    crashPoint(4);
    return true;
}

namespace {
// A file whose attribute record is there was written to its end.
bool fileWhole(const std::string &path, long long *node) {
    std::string record;
    struct stat st;
    // lstat doesn't follow links, so a symbolic link of that name is not taken for the message.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (DiskFile::attrRecordGet(path.c_str(), &record) != DiskFile::OK || record.empty()) return false;
    if (node) *node = (long long)st.st_ino;
    return true;
}
} // namespace

// Moves a message from its row to a file so that at each moment at least one whole copy exists.
// The pending mark is committed first, then the file is written, then mark and row are deleted in
// one transaction. Calling it again for a finished row succeeds as long as the file is there.
bool GroupStore::toFile(uint32_t number, std::string *path, long long *node) {
    *path = Text::pathJoin(dir_.c_str(), rowName(number).c_str());
    Row row;
    if (!get(number, &row)) {
        // Gone already: done when its file is there.
        if (fileWhole(*path, node)) return true;
        error_ = "no such row";
        return false;
    }
    sqlite3_stmt *add = stmt(sPendAdd, "INSERT OR IGNORE INTO pending(number) VALUES(?1)");
    if (!add || !begin()) return false;
    {
        sqlite_use::Use a(add);
        a.num(1, number);
        if (a.step() != SQLITE_DONE) {
            fail("pending");
            rollback();
            return false;
        }
    }
    // The mark must be on disk before the file is touched, because recover looks only at marked
    // numbers.
    if (!commit()) return false;
    crashPoint(1);
    long long made = -1;
    // A file of that name already whole is one an earlier change wrote.
    if (!fileWhole(*path, &made)) {
        ::unlink(path->c_str()); // a part-written one
        if (!fileWrite(row, *path, &made)) {
            // With no whole file there, recover drops the mark and the row remains the message.
            recover();
            return false;
        }
    }
    if (node) *node = made;
    std::vector<uint32_t> one{number};
    sqlite3_stmt *drop = stmt(sPendDel, "DELETE FROM pending WHERE number = ?1");
    if (!drop || !begin()) return false;
    {
        sqlite_use::Use d(drop);
        d.num(1, number);
        if (d.step() != SQLITE_DONE) {
            fail("pending");
            rollback();
            return false;
        }
    }
    sqlite3_stmt *s = stmt(sRemove, "DELETE FROM row WHERE number = ?1");
    {
        sqlite_use::Use r(s);
        r.num(1, number);
        if (!s || r.step() != SQLITE_DONE) {
            fail("delete");
            rollback();
            return false;
        }
    }
    // Mark and row go together: a mark left alone would be harmless, but a row without its mark
    // beside a finished file would give the message twice.
    if (!commit()) return false;
    // The list's row reads its file from now on (same name, its own node).
    tell(rowsChanged, one);
    return true;
}

// Makes sure a real file stands at the path, for callers that need one. An existing entry decides
// at once, true only for a regular file; otherwise the name must be one of rowName's and the row
// is converted.
bool GroupStore::fileEnsure(const std::string &path, Charset::Id charset) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    const size_t slash = path.rfind('/');
    uint32_t number;
    if (slash == std::string::npos || !nameNumber(std::string_view(path).substr(slash + 1), &number)) return false;
    GroupStore s;
    if (!s.open(path.substr(0, slash), false)) return false;
    // Has to come before toFile, which reads the header with this charset to make the file's
    // record.
    s.charsetSet(charset);
    std::string made;
    return s.toFile(number, &made);
}

bool GroupStore::rowDataByPath(const std::string &path, MessageFile::Data *data) {
    struct stat st;
    // Anything that exists at the path makes this false: the row answers only while there is no
    // file.
    if (::lstat(path.c_str(), &st) == 0) return false;
    const size_t slash = path.rfind('/');
    uint32_t number;
    if (slash == std::string::npos || !nameNumber(std::string_view(path).substr(slash + 1), &number)) return false;
    const std::string dir = path.substr(0, slash);
    if (!present(dir)) return false;
    const Charset::Id charset = StorageTree::instance().charsetGet(StorageTree::nodeNumber(dir.c_str()));
    return rowDataAt(dir, number, charset, data);
}

bool GroupStore::fileEnsure(const std::string &path) {
    struct stat st;
    // Tested here as well, so that an existing file needs no look into the storage tree for the
    // charset.
    if (::lstat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string dir = path.substr(0, slash);
    return fileEnsure(path, StorageTree::instance().charsetGet(StorageTree::nodeNumber(dir.c_str())));
}

size_t GroupStore::markedToFiles(const std::string &dir, Charset::Id charset) {
    if (!present(dir)) return 0;
    GroupStore s;
    if (!s.open(dir, false)) return 0;
    s.charsetSet(charset);
    // The numbers are gathered first and converted after the walk, because toFile deletes rows
    // from the table being walked.
    std::vector<uint32_t> marked;
    s.each([&](const Row &row) {
        if (row.type == typeNewsMarked) marked.push_back(row.number);
        return true;
    });
    size_t made = 0;
    std::string path;
    // A row that can't be converted adds 0 and the others still get their turn.
    for (uint32_t n : marked) made += s.toFile(n, &path);
    return made;
}

// Settles each marked number by what is on disk. A process that died at crash step 1 or 2 left no
// whole file, so the remains are removed and the row stays; after step 3 or 4 the file is whole
// and the row goes.
bool GroupStore::recover() {
    std::vector<uint32_t> pending;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT number FROM pending", -1, &s, nullptr) != SQLITE_OK) return fail("recover");
    while (sqlite3_step(s) == SQLITE_ROW) pending.push_back(uint32_t(sqlite3_column_int64(s, 0)));
    sqlite3_finalize(s);
    if (pending.empty()) return true;
    if (!begin()) return false;
    for (uint32_t number : pending) {
        std::string path = Text::pathJoin(dir_.c_str(), rowName(number).c_str());
        long long node = -1;
        std::string sql;
        if (fileWhole(path, &node)) {
            // Whole: the file is the message; its index row may not have been written.
            Row row;
            MessageFile::NewRecord record;
            // The row is needed for the Message-ID in the index entry. If it is gone already, only
            // the mark is left to clear.
            if (get(number, &row) && rowRecord(row, charset_, &record))
                MessageFile::indexWrittenMany({MessageFile::NewFile{path, node, record.msgid, 0}});
            sql = "DELETE FROM row WHERE number = " + std::to_string(number) + ";";
        } else {
            ::unlink(path.c_str());
        }
        sql += "DELETE FROM pending WHERE number = " + std::to_string(number) + ";";
        if (!exec(sql.c_str())) {
            rollback();
            return false;
        }
    }
    // Removed files don't come back with a rollback, but running again is harmless: the marks are
    // still there and the next open reaches the same decisions.
    return commit();
}
