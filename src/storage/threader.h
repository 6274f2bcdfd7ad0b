// Threads of the header list: which row has which Message-ID, which rows form one
// conversation, and which row each row is shown under. Storage layer: plain C++
// over HeaderRow, no interface; the header list owns one Threader and
// calls it from its worker, changing its outline with the window locked.
//
// Identity is the Message-ID compared byte for byte (letter case significant).
// The index and the thread names are open hash tables of (hash, pointer): a
// look-up reads one run of slots and then the one string it found, where a
// sorted array with insertion would move memory for minutes and a node-based
// map chases a pointer per entry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/header_row.h"

// One thread: its identifier (the root Message-ID of the row that created it)
// and its rows, not owned; while the sorted flag is set, in rank order
// (HeaderRow::rank), the head first.
struct ThreadInfo {
    std::string identifier;
    std::vector<HeaderRow *> rows;
    // Identifiers of threads merged into this one: a row naming one of them as
    // its root joins this thread, whatever order the rows arrived in. A list:
    // the name table points at its strings, which must not move.
    std::list<std::string> aliases;
    uint32_t slot = 0;    // its place in the threader's list of threads
    uint32_t pending = 0; // scratch of a batch: rows about to join

    HeaderRow *head() const { return rows.empty() ? nullptr : rows.front(); }
};

// An open hash table with linear probing over slots that carry their hash and
// a pointer, null in an empty slot; what the pointer leads to holds the key.
template <class Slot>
class HashSlots {
public:
    size_t size() const { return used_; }
    void reserve(size_t count) {
        size_t want = 16;
        while (want * loadNum < count * loadDen) want *= 2;
        if (want > slots_.size()) rehash(want);
    }
    // The slot whose hash is `hash` and whose entry `match` accepts, or null.
    template <class Match>
    Slot *find(uint64_t hash, const Match &match) {
        if (slots_.empty()) return nullptr;
        for (size_t i = home(hash);; i = (i + 1) & mask_) {
            Slot &s = slots_[i];
            if (!s.value()) return nullptr;
            if (s.hash == hash && match(s)) return &s;
        }
    }
    template <class Match>
    const Slot *find(uint64_t hash, const Match &match) const {
        return const_cast<HashSlots *>(this)->find(hash, match);
    }
    // An empty slot for a key known to be absent; the caller fills it.
    Slot *insert(uint64_t hash) {
        if ((used_ + 1) * loadDen > slots_.size() * loadNum) rehash(slots_.empty() ? 16 : slots_.size() * 2);
        size_t i = home(hash);
        while (slots_[i].value()) i = (i + 1) & mask_;
        ++used_;
        slots_[i].hash = hash;
        return &slots_[i];
    }
    // Empties a slot, moving back the entries after it that probed past it.
    void erase(Slot *s) {
        size_t i = size_t(s - slots_.data());
        for (size_t j = (i + 1) & mask_; slots_[j].value(); j = (j + 1) & mask_) {
            size_t k = home(slots_[j].hash);
            bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = Slot{};
        --used_;
    }
    void clear() {
        slots_.clear();
        slots_.shrink_to_fit();
        used_ = 0;
    }

private:
    // At most 4 of 5 slots used: a million rows fit 2^21 slots, 100,000 fit 2^17.
    static constexpr size_t loadNum = 4, loadDen = 5;
    size_t home(uint64_t hash) const { return size_t((hash * 0x9E3779B97F4A7C15ull) >> shift_); }
    void rehash(size_t count) {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(count, Slot{});
        mask_ = count - 1;
        shift_ = 64;
        for (size_t c = count; c > 1; c >>= 1) --shift_;
        used_ = 0;
        for (Slot &s : old)
            if (s.value()) *insert(s.hash) = s;
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
    size_t mask_ = 0;
    unsigned shift_ = 64;
};

class Threader {
public:
    Threader();
    ~Threader();
    Threader(const Threader &) = delete;
    Threader &operator=(const Threader &) = delete;

    // ---- Message-ID index of the displayed rows
    // Adds the row (a second row with a Message-ID already indexed is not
    // indexed: the first one keeps answering).
    void msgIDadd(HeaderRow *row);
    void msgIDdel(HeaderRow *row);
    HeaderRow *msgIDfind(std::string_view msgID) const;
    HeaderRow *msgIDfind(const char *msgID) const { return msgIDfind(std::string_view(msgID ? msgID : "")); }
    size_t msgIDcount() const { return index_.size(); }
    // The hash both tables use for a text.
    static uint64_t textHash(std::string_view text) { return std::hash<std::string_view>()(text); }

    // Registers a batch of new rows; a row whose Message-ID is already indexed
    // (also by an earlier row of the batch) leaves the batch: `dupe` is told
    // first (to correct the counts), then removeDupe disposes of it.
    void listMsgIDadd(std::vector<HeaderRow *> *batch, const std::function<void(HeaderRow *dupe)> &dupe = nullptr);
    // Moves the new row's file to the trash when both rows have full paths and
    // they differ (the shown row's file stays), then destroys the new row.
    void removeDupe(HeaderRow *newRow, HeaderRow *existing);
    // Re-reads a row's attributes (HeaderRow::update) and keeps the index
    // right should its Message-ID have changed.
    bool itemUpdate(HeaderRow *row);

    // ---- threads
    void threadAdd(HeaderRow *row);
    void listThreadAdd(const std::vector<HeaderRow *> &rows);
    void threadDel(HeaderRow *row);
    ThreadInfo *threadFind(std::string_view identifier) const;
    ThreadInfo *threadItemCreate(std::string_view identifier);
    void threadItemDelete(ThreadInfo *thread);
    // Every row of `from` joins `to`; `from` is removed and freed.
    void threadMove(ThreadInfo *to, ThreadInfo *from);
    // Merges every thread holding a row whose parent is in another thread.
    void threadCoalesce();
    // Coalesces, puts every thread's rows in rank order, sets the sorted flag.
    // False when `cont` turned false first (the flag stays clear).
    bool threadSort(const std::function<bool()> &cont = nullptr);
    // Frees every thread and clears the rows' thread links.
    void threadClear();
    // The threads of the rows, each once, in the rows' order.
    std::vector<ThreadInfo *> listThreads(const std::vector<HeaderRow *> &rows) const;
    size_t threadCount() const { return threads_.size(); }
    // Every thread, in no particular order.
    std::vector<ThreadInfo *> threads() const;

    // ---- parent links
    // The nearest ancestor present: References from the last back to the first,
    // the first one indexed that is not the row itself. Does not look for cycles.
    void itemSuperItem(HeaderRow *row);
    // Parents of a batch, then cycles among them cut (below).
    void listSuperItem(const std::vector<HeaderRow *> &rows);
    // Parents of every indexed row, cycles cut.
    void superItemAll(const std::function<bool()> &cont = nullptr);
    // After new rows joined a sorted list: recomputes the parents of every row of
    // their threads, of their parents' threads and of the threads rooted at their
    // Message-IDs (which catches References that begin at different places), cuts cycles,
    // merges threads the new links join, and returns the rows whose parent
    // changed (the list moves each with the rows below it).
    std::vector<HeaderRow *> listReSuperItem(const std::vector<HeaderRow *> &newRows);
    // Recomputes one row's parent (with the cycle cut); true when it changed.
    bool itemReSuperItem(HeaderRow *row);

    // ---- joining by subject (the setting ThreadBySubject)
    // After the References links: each row left at the top level whose subject
    // is a reply ("Re: ...") is shown under the newest earlier top-level row
    // of the same subject, Re: prefixes, case and spacing aside. Rows are taken
    // in date order (then Message-ID), so the result does not depend on the
    // order they arrived in. With `join` false, earlier joins are undone.
    void subjectJoin(bool join, const std::function<bool()> &cont = nullptr);
    // The subject without its reply prefixes, folded; `reply` tells whether
    // there was one.
    static std::string subjectBase(std::string_view subject, bool *reply);

    // References that make rows each other's ancestors leave their parent links
    // in a loop, which no outline can show. Each loop through these rows is cut
    // at the member with the fewest References (then the smallest Message-ID),
    // which then stands at the top level.
    void cycleCut(const std::vector<HeaderRow *> &rows);

    // Set while every thread's rows are in rank order.
    bool sorted = false;

    // Every row in a thread, in no particular order.
    std::vector<HeaderRow *> rows() const;
    // Whether a Message-ID identifies a message: not empty and not "<None>".
    // Rows without one are never duplicates or parents, and each gets a thread
    // of its own unless its References name a root.
    static bool msgIDusable(std::string_view msgID);
    // Empties the index and frees every thread (not the rows, which must still
    // exist: their thread links are cleared). Destroying the object frees the
    // threads without touching any row.
    void clear();

private:
    void joinThread(ThreadInfo *thread, HeaderRow *row);
    // The thread a row is to join (found or made), or null.
    ThreadInfo *threadOf(HeaderRow *row);
    // Takes a thread out of the list of threads.
    void threadForget(ThreadInfo *thread);
    void mergeRows(ThreadInfo *to, std::vector<HeaderRow *> &&rows);

    struct IdSlot {
        uint64_t hash;
        HeaderRow *row;
        const void *value() const { return row; }
    };
    struct NameSlot {
        uint64_t hash;
        ThreadInfo *thread;
        // The identifier or alias it is known by: a string of that thread, which
        // neither moves nor changes while the thread lives.
        const char *name;
        const void *value() const { return thread; }
    };
    IdSlot *idFind(std::string_view msgID, uint64_t hash) const;
    NameSlot *nameFind(std::string_view name) const;
    void nameAdd(const std::string *name, ThreadInfo *thread);
    void nameDrop(const std::string &name, const ThreadInfo *thread);

    mutable HashSlots<IdSlot> index_;
    mutable HashSlots<NameSlot> names_; // identifiers and aliases
    std::vector<ThreadInfo *> threads_; // ThreadInfo::slot is the place in it
    // Rows joined by subject and the Message-ID of the row they were put under.
    std::unordered_map<HeaderRow *, std::string> subjectParents_;
    uint64_t keys_ = 0; // the sort keys the threads were last put in rank order by
};
