// Small helpers shared by the SQLite files beside the storage tree.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace sqlite_use {

// Binds, and resets the statement when done, so no statement is left
// half-run or holding a read transaction open.
class Use {
public:
    explicit Use(sqlite3_stmt *s) : s_(s) {}
    ~Use() {
        if (s_) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    Use(const Use &) = delete;
    Use &operator=(const Use &) = delete;
    // The text must outlive the statement's use: bound without a copy.
    Use &text(int i, const std::string &v) {
        sqlite3_bind_text(s_, i, v.data(), int(v.size()), SQLITE_STATIC);
        return *this;
    }
    Use &text(int i, const char *literal) {
        sqlite3_bind_text(s_, i, literal, -1, SQLITE_STATIC);
        return *this;
    }
    Use &num(int i, int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    int step() { return sqlite3_step(s_); }
    sqlite3_stmt *get() const { return s_; }

private:
    sqlite3_stmt *s_;
};

// A result that says the file is not a sound database.
inline bool isDamage(int rc) {
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

// Runs `body` in a transaction of the three statements given. A body that
// returns false, or a commit that fails, rolls it back; `fail` records what
// failed (`what`, "begin" or "commit") and returns false.
template <class Body, class Fail>
bool transact(sqlite3_stmt *begin, sqlite3_stmt *commit, sqlite3_stmt *rollback, const char *what, const Body &body,
              const Fail &fail) {
    if (Use(begin).step() != SQLITE_DONE) return fail("begin");
    if (!body()) {
        fail(what);
        Use(rollback).step();
        return false;
    }
    if (Use(commit).step() != SQLITE_DONE) {
        fail("commit");
        Use(rollback).step();
        return false;
    }
    return true;
}

// Upper end of the key range of a directory's rows ("dir/" -> "dir0").
inline std::string rangeEnd(const std::string &prefix) {
    std::string end = prefix;
    end.back() = char('/' + 1);
    return end;
}

} // namespace sqlite_use
