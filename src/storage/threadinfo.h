// Threads of the header list: which row has which Message-ID, which rows form one
// conversation, and which row each row is shown under. Storage layer: plain C++
// over HEADERSITEM, no interface; the header list owns one HEADERSTHREADS and
// calls it from its worker, changing its outline with the window locked.
//
// Identity is the Message-ID compared byte for byte (letter case significant).
// The index and the thread list are hash maps: a group of a million articles is
// indexed in well under a second, where a sorted array with insertion would move
// memory for minutes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/headersitem.h"

// One thread: its identifier (the root Message-ID of the row that created it)
// and its rows, not owned; while the sorted flag is set, in rank order
// (HEADERSITEM::rank), the head first.
struct THREADINFO {
    std::string identifier;
    std::vector<HEADERSITEM *> rows;
    // Identifiers of threads merged into this one: a row naming one of them as
    // its root joins this thread, whatever order the rows arrived in.
    std::vector<std::string> aliases;

    HEADERSITEM *head() const { return rows.empty() ? nullptr : rows.front(); }
};

class HEADERSTHREADS {
public:
    HEADERSTHREADS();
    ~HEADERSTHREADS();
    HEADERSTHREADS(const HEADERSTHREADS &) = delete;
    HEADERSTHREADS &operator=(const HEADERSTHREADS &) = delete;

    // ---- Message-ID index of the displayed rows
    // Adds the row (a second row with a Message-ID already indexed is not
    // indexed: the first one keeps answering).
    void msgIDadd(HEADERSITEM *row);
    void msgIDdel(HEADERSITEM *row);
    HEADERSITEM *msgIDfind(std::string_view msgID) const;
    HEADERSITEM *msgIDfind(const char *msgID) const { return msgIDfind(std::string_view(msgID ? msgID : "")); }
    size_t msgIDcount() const { return index_.size(); }

    // Registers a batch of new rows; a row whose Message-ID is already indexed
    // (also by an earlier row of the batch) leaves the batch: `dupe` is told
    // first (to correct the counts), then removeDupe disposes of it.
    void listMsgIDadd(std::vector<HEADERSITEM *> *batch,
                      const std::function<void(HEADERSITEM *dupe)> &dupe = nullptr);
    // Moves the new row's file to the trash when both rows have full paths and
    // they differ (the shown row's file stays), then destroys the new row.
    void removeDupe(HEADERSITEM *newRow, HEADERSITEM *existing);
    // Re-reads a row's attributes (HEADERSITEM::update) and keeps the index
    // right should its Message-ID have changed.
    bool itemUpdate(HEADERSITEM *row);

    // ---- threads
    void threadAdd(HEADERSITEM *row);
    void listThreadAdd(const std::vector<HEADERSITEM *> &rows);
    void threadDel(HEADERSITEM *row);
    THREADINFO *threadFind(std::string_view identifier) const;
    THREADINFO *threadItemCreate(std::string_view identifier);
    void threadItemDelete(THREADINFO *thread);
    // Every row of `from` joins `to`; `from` is removed and freed.
    void threadMove(THREADINFO *to, THREADINFO *from);
    // Merges every thread holding a row whose parent is in another thread.
    void threadCoalesce();
    // Coalesces, puts every thread's rows in rank order, sets the sorted flag.
    // False when `cont` turned false first (the flag stays clear).
    bool threadSort(const std::function<bool()> &cont = nullptr);
    // Frees every thread and clears the rows' thread links.
    void threadClear();
    // The threads of the rows, each once, in the rows' order.
    std::vector<THREADINFO *> listThreads(const std::vector<HEADERSITEM *> &rows) const;
    size_t threadCount() const { return threads_.size(); }
    // Every thread, in no particular order.
    std::vector<THREADINFO *> threads() const;

    // ---- parent links
    // The nearest ancestor present: References from the last back to the first,
    // the first one indexed that is not the row itself. Does not look for cycles.
    void itemSuperItem(HEADERSITEM *row);
    // Parents of a batch, then cycles among them cut (below).
    void listSuperItem(const std::vector<HEADERSITEM *> &rows);
    // Parents of every indexed row, cycles cut.
    void superItemAll(const std::function<bool()> &cont = nullptr);
    // After new rows joined a sorted list: recomputes the parents of every row of
    // their threads, of their parents' threads and of the threads rooted at their
    // Message-IDs (which catches References that begin at different places), cuts cycles,
    // merges threads the new links join, and returns the rows whose parent
    // changed (the list moves each with the rows below it).
    std::vector<HEADERSITEM *> listReSuperItem(const std::vector<HEADERSITEM *> &newRows);
    // Recomputes one row's parent (with the cycle cut); true when it changed.
    bool itemReSuperItem(HEADERSITEM *row);

    // References that make rows each other's ancestors leave their parent links
    // in a loop, which no outline can show. Each loop through these rows is cut
    // at the member with the fewest References (then the smallest Message-ID),
    // which then stands at the top level.
    void cycleCut(const std::vector<HEADERSITEM *> &rows);

    // Set while every thread's rows are in rank order.
    bool sorted = false;

    // Every row in a thread, in no particular order.
    std::vector<HEADERSITEM *> rows() const;
    // Whether a Message-ID identifies a message: not empty and not "<None>".
    // Rows without one are never duplicates or parents, and each gets a thread
    // of its own unless its References name a root.
    static bool msgIDusable(std::string_view msgID);
    // Empties the index and frees every thread (not the rows, which must still
    // exist: their thread links are cleared). Destroying the object frees the
    // threads without touching any row.
    void clear();

private:
    void joinThread(THREADINFO *thread, HEADERSITEM *row);
    void mergeRows(THREADINFO *to, std::vector<HEADERSITEM *> &&rows);

    struct HASH {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string_view, HEADERSITEM *> index_;
    std::unordered_map<std::string, THREADINFO *, HASH, std::equal_to<>> names_; // identifiers and aliases
    std::unordered_set<THREADINFO *> threads_;
    uint64_t walkStamp_ = 0;
    uint64_t keys_ = 0; // the sort keys the threads were last put in rank order by
};
