// The full-text index of one storage tree: subject, author and body text of
// every message file, for the Find window. Files layer: uses base/, files/ and
// libsqlite3 (its FTS5 module).
//
// Its own SQLite database, ".vellomark-text.sqlite" in the storage root, beside
// the Message-ID index and kept current at the same moments: a file stored,
// moved or removed by the program. The texts come from the caller (the files
// layer cannot read articles); paths are kept relative to the root. A hit is
// checked against the disk before it is reported, and a row whose file is gone
// is dropped. A missing or damaged database is moved aside and made anew, and
// rebuildNeeded() then asks for a walk of the tree.
//
// One connection behind a lock; every call may come from any thread. Every
// statement is prepared once with bound parameters, and what the user types is
// turned into quoted FTS5 terms, so no query text is ever read as syntax.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class TextIndex {
public:
    static constexpr const char *fileName = ".vellomark-text.sqlite";
    // Body text kept per article: the start of long (binary) posts is enough.
    static constexpr size_t bodyMax = 64 * 1024;

    struct Doc {
        std::string path; // full path, inside the storage root
        int64_t node = -1;
        std::string subject, author, body;
    };
    struct Hit {
        std::string path; // full path
        int64_t node = -1;
    };
    enum Scope { SCOPE_FOLDER, SCOPE_TREE, SCOPE_ALL };

    TextIndex();
    ~TextIndex();
    TextIndex(const TextIndex &) = delete;
    TextIndex &operator=(const TextIndex &) = delete;

    bool open(const std::string &root);
    void close();
    bool isOpen() const;
    bool rebuildNeeded() const;
    std::string errorText() const;

    // A file was stored or written again; several in one transaction.
    bool update(const Doc &doc);
    bool update(const std::vector<Doc> &docs);
    // A file, or a directory with everything under it, was removed or moved.
    bool remove(const std::string &path);
    bool removeDir(const std::string &dir);
    // Paths gone, each a file or a directory, in one transaction: one each
    // made a bulk delete write the index's pages out once per file.
    bool removeMany(const std::vector<std::string> &paths);
    bool renamed(const std::string &from, const std::string &to);
    bool renamedDir(const std::string &from, const std::string &to);

    // A rebuild: begin raises the generation; docs added meanwhile carry it;
    // end (when the walk finished) drops every row the walk did not see.
    void rebuildBegin();
    bool rebuildEnd(bool complete);

    // The words of `query` (all of them, in any column; a word ending in '*' is
    // a prefix), best matches first. `dir` limits the scope: SCOPE_FOLDER the
    // files directly in it, SCOPE_TREE everything under it, SCOPE_ALL the whole
    // tree (dir unused). At most `limit` hits; false on an error or no words.
    bool search(const std::string &query, Scope scope, const std::string &dir, size_t limit, std::vector<Hit> *hits);
    // The FTS5 expression for a typed query: each word a quoted string.
    static std::string matchExpression(const std::string &query);

    int64_t count();
    static bool uninstall(const std::string &root);

private:
    bool openFile();
    void openReader();
    void closeDb();
    bool fail(const char *what);
    bool relative(const std::string &path, std::string *rel) const;
    bool upsertLocked(const Doc &doc);
    bool removeLocked(const std::string &rel, bool *found = nullptr);
    bool removeDirLocked(const std::string &rel);
    // Begin, the body, commit; a failed body or commit rolls back and keeps
    // the reason (`what`, or "commit").
    bool transactLocked(const char *what, const std::function<bool()> &body);
    std::string dbPath() const { return root_ + "/" + fileName; }

    mutable std::mutex mu_;
    sqlite3 *db_ = nullptr;
    std::vector<sqlite3_stmt *> stmt_;
    std::string root_, error_;
    bool rebuildNeeded_ = false;
    int64_t gen_ = 1;
    // Searches read through a connection of their own, so that a search from
    // the window never waits for a long write transaction; none: db_.
    mutable std::mutex readMu_;
    sqlite3 *reader_ = nullptr;
    sqlite3_stmt *readSearch_ = nullptr;
    std::string readRoot_;
};
