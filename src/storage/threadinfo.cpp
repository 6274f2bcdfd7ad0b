/*
 * Keeps the rows of a header list findable by Message-ID, gathered into conversations and linked
 * to parent rows. The calls build on one another: listMsgIDadd fills the index, listSuperItem
 * looks parents up in it, and threadAdd prefers the parent's thread to the one named by the root
 * reference. Threads are found through names_, where the names of a merged thread lead on to the
 * survivor. The methods share the sorted flag: while it is set, joins and merges keep rank order,
 * otherwise they append and leave the ordering to threadSort.
 */
#include "storage/threadinfo.h"

#include <algorithm>
#include <cstring>

#include "files/diskfile.h"
#include "storage/headerssort.h"

namespace {
// Rank order made total, so that a thread's head does not depend on the order
// its rows arrived in.
bool rankLess(HEADERSITEM *a, HEADERSITEM *b) {
    int r = HEADERSITEM::rankCmp(a, b);
    if (!r) r = HEADERSITEM::tieCmp(a, b);
    return r < 0;
}

// A string_view cannot be built from a null pointer; a missing Message-ID becomes the empty view,
// which msgIDusable turns down.
std::string_view viewOf(const char *s) { return s ? std::string_view(s) : std::string_view(); }
} // namespace

HEADERSTHREADS::HEADERSTHREADS() = default;

// The rows may be gone already: the threads go without touching them.
HEADERSTHREADS::~HEADERSTHREADS() {
    for (THREADINFO *t : threads_) delete t;
}

bool HEADERSTHREADS::msgIDusable(std::string_view msgID) {
    return !msgID.empty() && !STR::equal(msgID, VMSG::noneStr, false);
}

// ---- Message-ID index ------------------------------------------------------------

void HEADERSTHREADS::msgIDadd(HEADERSITEM *row) {
    if (!row || row->keyOnly) return;
    std::string_view id = viewOf(row->data.msgid);
    if (!msgIDusable(id)) return;
    // The key is a view into the row's own string, so that string must outlive the entry: take the
    // row out before the string is freed or replaced. emplace leaves an existing entry alone.
    index_.emplace(id, row);
}

void HEADERSTHREADS::msgIDdel(HEADERSITEM *row) {
    if (!row) return;
    auto it = index_.find(viewOf(row->data.msgid));
    // The entry may belong to another row with the same Message-ID; removing a duplicate must not
    // make the first row unfindable.
    if (it != index_.end() && it->second == row) index_.erase(it);
}

HEADERSITEM *HEADERSTHREADS::msgIDfind(std::string_view msgID) const {
    if (!msgIDusable(msgID)) return nullptr;
    auto it = index_.find(msgID);
    return it == index_.end() ? nullptr : it->second;
}

void HEADERSTHREADS::listMsgIDadd(std::vector<HEADERSITEM *> *batch,
                                  const std::function<void(HEADERSITEM *dupe)> &dupe) {
    if (!batch) return;
    index_.reserve(index_.size() + batch->size());
    // Kept rows move down over dropped ones in place. With rows a, b, c where c repeats the
    // Message-ID of a, a and b are indexed and kept, c finds a, and the batch shrinks to 2. Null
    // entries vanish too.
    size_t keep = 0;
    for (size_t i = 0; i < batch->size(); ++i) {
        HEADERSITEM *row = (*batch)[i];
        if (!row) continue;
        HEADERSITEM *existing = msgIDfind(viewOf(row->data.msgid));
        if (existing && existing != row) {
            if (dupe) dupe(row);
            removeDupe(row, existing);
            continue;
        }
        msgIDadd(row);
        (*batch)[keep++] = row;
    }
    batch->resize(keep);
}

void HEADERSTHREADS::removeDupe(HEADERSITEM *newRow, HEADERSITEM *existing) {
    if (!newRow) return;
    char fresh[DISKFILE::pathMax + 1], shown[DISKFILE::pathMax + 1];
    // Equal paths mean both rows stand for one file, which must stay for the shown row. If either
    // path cannot be had nothing is trashed, yet the new row is still deleted, so the caller's
    // pointer is dead afterwards.
    if (existing && newRow->filename(fresh, sizeof fresh) && existing->filename(shown, sizeof shown) &&
        strcmp(fresh, shown) != 0)
        DISKFILE::trash(fresh);
    delete newRow;
}

bool HEADERSTHREADS::itemUpdate(HEADERSITEM *row) {
    if (!row) return false;
    // The index holds a view of the row's Message-ID string, which the update
    // may free: take the row out first.
    auto it = index_.find(viewOf(row->data.msgid));
    bool indexed = it != index_.end() && it->second == row;
    if (indexed) index_.erase(it);
    bool ok = row->update();
    if (indexed) msgIDadd(row);
    return ok;
}

// ---- threads -----------------------------------------------------------------------

THREADINFO *HEADERSTHREADS::threadFind(std::string_view identifier) const {
    if (identifier.empty()) return nullptr;
    auto it = names_.find(identifier);
    return it == names_.end() ? nullptr : it->second;
}

THREADINFO *HEADERSTHREADS::threadItemCreate(std::string_view identifier) {
    THREADINFO *t = new (std::nothrow) THREADINFO;
    if (!t) return nullptr;
    t->identifier.assign(identifier);
    threads_.insert(t);
    // Unnamed threads stay out of names_, so threadFind cannot return one and rows without a root
    // do not end up together through it.
    if (!identifier.empty()) names_.emplace(t->identifier, t);
    return t;
}

void HEADERSTHREADS::threadItemDelete(THREADINFO *thread) {
    if (!thread) return;
    auto drop = [&](const std::string &name) {
        auto it = names_.find(name);
        if (it != names_.end() && it->second == thread) names_.erase(it);
    };
    drop(thread->identifier);
    for (const std::string &a : thread->aliases) drop(a);
    threads_.erase(thread);
    delete thread;
}

void HEADERSTHREADS::joinThread(THREADINFO *t, HEADERSITEM *row) {
    row->thread = t;
    if (!sorted) {
        t->rows.push_back(row);
        return;
    }
    // A row inserted ahead of the old head clears the flag although this thread is still in order:
    // the next threadSort then sorts all threads again, and joins until then append.
    auto at = std::lower_bound(t->rows.begin(), t->rows.end(), row, rankLess);
    bool newHead = at == t->rows.begin() && !t->rows.empty();
    t->rows.insert(at, row);
    if (newHead) sorted = false;
}

void HEADERSTHREADS::threadAdd(HEADERSITEM *row) {
    if (!row || row->keyOnly) return;
    if (row->thread) return;
    THREADINFO *t = nullptr;
    // A row with References r, p whose parent p sits in a thread named q joins q, not r. The
    // parent link therefore has to be set before this call to have any effect.
    if (row->parent && row->parent->thread) {
        t = row->parent->thread;
    } else {
        std::string_view root = row->refRootView();
        if (!msgIDusable(root)) root = {}; // a thread of its own
        t = threadFind(root);
        if (!t) t = threadItemCreate(root);
    }
    if (!t) return;
    joinThread(t, row);
}

void HEADERSTHREADS::listThreadAdd(const std::vector<HEADERSITEM *> &rows) {
    if (rows.size() > 1000) {
        names_.reserve(names_.size() + rows.size() / 4);
        threads_.reserve(threads_.size() + rows.size() / 4);
    }
    for (HEADERSITEM *row : rows) threadAdd(row);
}

void HEADERSTHREADS::threadDel(HEADERSITEM *row) {
    if (!row || !row->thread) return;
    THREADINFO *t = row->thread;
    row->thread = nullptr;
    // Tested before the erase, while front is still the old head. Removing a later row leaves the
    // others in order, so the flag may stay.
    if (t->rows.size() > 1 && t->rows.front() == row) sorted = false;
    auto it = std::find(t->rows.begin(), t->rows.end(), row);
    if (it != t->rows.end()) t->rows.erase(it);
    if (t->rows.empty()) threadItemDelete(t);
}

void HEADERSTHREADS::mergeRows(THREADINFO *to, std::vector<HEADERSITEM *> &&rows) {
    for (HEADERSITEM *r : rows) r->thread = to;
    if (!sorted) {
        to->rows.insert(to->rows.end(), rows.begin(), rows.end());
        return;
    }
    HEADERSITEM *oldHead = to->head();
    // With both lists in the same order a single merge keeps the result ordered; a changed head
    // clears the flag as in joinThread.
    std::sort(rows.begin(), rows.end(), rankLess);
    std::vector<HEADERSITEM *> merged;
    merged.reserve(to->rows.size() + rows.size());
    std::merge(to->rows.begin(), to->rows.end(), rows.begin(), rows.end(), std::back_inserter(merged), rankLess);
    to->rows.swap(merged);
    if (oldHead && to->head() != oldHead) sorted = false;
}

void HEADERSTHREADS::threadMove(THREADINFO *to, THREADINFO *from) {
    if (!to || !from || to == from) return;
    mergeRows(to, std::move(from->rows));
    from->rows.clear();
    auto alias = [&](const std::string &name) {
        // After thread y is merged into x, a late row with root y is given x by threadFind. Names
        // that y had taken over earlier are handed on as well, so a chain of merges still resolves
        // in one lookup.
        if (name.empty()) return;
        auto it = names_.find(name);
        if (it != names_.end() && it->second == from) it->second = to;
        to->aliases.push_back(name);
    };
    alias(from->identifier);
    for (const std::string &a : from->aliases) alias(a);
    threads_.erase(from);
    delete from;
}

void HEADERSTHREADS::threadCoalesce() {
    // rows() returns a copy, which the walk needs because threadMove empties row lists and frees
    // threads. The thread links are read afresh for each row, since an earlier merge may have
    // changed them.
    for (HEADERSITEM *r : rows()) {
        if (r->parent && r->thread && r->parent->thread && r->parent->thread != r->thread)
            threadMove(r->parent->thread, r->thread);
    }
}

bool HEADERSTHREADS::threadSort(const std::function<bool()> &cont) {
    threadCoalesce();
    uint64_t keys = HEADERSCOLUMNS::keyStamp();
    // Rank order falls back on the sort keys: after the keys changed, a thread's
    // head may be another row.
    if (!sorted || keys != keys_) {
        // Cleared before the loop so that a stop by cont leaves it clear, with some threads in
        // order and others not.
        sorted = false;
        for (THREADINFO *t : threads_) {
            if (cont && !cont()) return false;
            std::sort(t->rows.begin(), t->rows.end(), rankLess);
        }
    }
    keys_ = keys;
    sorted = true;
    return true;
}

void HEADERSTHREADS::threadClear() {
    for (THREADINFO *t : threads_) {
        for (HEADERSITEM *r : t->rows)
            if (r->thread == t) r->thread = nullptr;
        delete t;
    }
    threads_.clear();
    names_.clear();
}

std::vector<THREADINFO *> HEADERSTHREADS::listThreads(const std::vector<HEADERSITEM *> &rows) const {
    std::vector<THREADINFO *> out;
    std::unordered_set<THREADINFO *> seen;
    for (HEADERSITEM *r : rows)
        if (r && r->thread && seen.insert(r->thread).second) out.push_back(r->thread);
    return out;
}

std::vector<THREADINFO *> HEADERSTHREADS::threads() const { return {threads_.begin(), threads_.end()}; }

std::vector<HEADERSITEM *> HEADERSTHREADS::rows() const {
    std::vector<HEADERSITEM *> out;
    size_t n = 0;
    for (THREADINFO *t : threads_) n += t->rows.size();
    out.reserve(n);
    for (THREADINFO *t : threads_) out.insert(out.end(), t->rows.begin(), t->rows.end());
    return out;
}

void HEADERSTHREADS::clear() {
    index_.clear();
    threadClear();
    sorted = false;
}

// ---- parent links ------------------------------------------------------------------

void HEADERSTHREADS::itemSuperItem(HEADERSITEM *row) {
    if (!row) return;
    row->parent = nullptr;
    // The count is made signed first: a row without References starts at -1 and the loop does not
    // run. With three References the order is 2, 1, 0; if 2 is not indexed but 1 is, 1 becomes the
    // parent.
    for (long i = long(row->refCount()) - 1; i >= 0; --i) {
        HEADERSITEM *p = msgIDfind(row->refView((unsigned long)i));
        if (p && p != row) {
            row->parent = p;
            return;
        }
    }
}

void HEADERSTHREADS::cycleCut(const std::vector<HEADERSITEM *> &rows) {
    // Marks from earlier calls lie below base, so no row needs resetting. Each walk has its own
    // stamp: meeting it again means a loop, while another mark from this call means the way up was
    // already walked.
    const uint64_t base = walkStamp_ + 1;
    std::vector<HEADERSITEM *> loop;
    for (HEADERSITEM *start : rows) {
        if (!start || start->walk >= base) continue;
        const uint64_t stamp = ++walkStamp_;
        HEADERSITEM *x = start;
        while (x) {
            if (x->walk == stamp) {
                // x lies on a loop: cut it at its most root-like member.
                loop.clear();
                // Say c has parent a, a has parent b and b has parent a. The walk from c marks c,
                // a, b and meets a again, so the loop is a, b without c. If a has one reference
                // and b two, a loses its parent, and both b and c stand under it.
                HEADERSITEM *y = x;
                do {
                    loop.push_back(y);
                    y = y->parent;
                } while (y && y != x);
                HEADERSITEM *best = loop.front();
                for (HEADERSITEM *m : loop) {
                    int r = m->refCount() - best->refCount();
                    if (!r) r = HEADERSITEM::tieCmp(m, best);
                    if (r < 0) best = m;
                }
                best->parent = nullptr;
                break;
            }
            if (x->walk >= base) break; // reached by an earlier walk: nothing new above
            x->walk = stamp;
            x = x->parent;
        }
    }
}

void HEADERSTHREADS::listSuperItem(const std::vector<HEADERSITEM *> &rows) {
    for (HEADERSITEM *r : rows) itemSuperItem(r);
    cycleCut(rows);
}

void HEADERSTHREADS::superItemAll(const std::function<bool()> &cont) {
    std::vector<HEADERSITEM *> all = rows();
    size_t n = 0;
    for (HEADERSITEM *r : all) {
        // cont is asked at rows 1024, 2048 and so on. A stop leaves the rows from there on with
        // their old parents and returns before cycleCut.
        if (cont && (++n & 1023) == 0 && !cont()) return;
        itemSuperItem(r);
    }
    cycleCut(all);
}

bool HEADERSTHREADS::itemReSuperItem(HEADERSITEM *row) {
    if (!row) return false;
    HEADERSITEM *old = row->parent;
    itemSuperItem(row);
    cycleCut({row});
    return row->parent != old;
}

std::vector<HEADERSITEM *> HEADERSTHREADS::listReSuperItem(const std::vector<HEADERSITEM *> &newRows) {
    std::vector<THREADINFO *> threads = listThreads(newRows);
    std::unordered_set<THREADINFO *> seen(threads.begin(), threads.end());
    // A thread named after a new row holds rows whose References begin with it:
    // the new row is their ancestor even when its own References begin elsewhere.
    // The thread of a new row's parent holds the rows whose References run
    // through the parent: some of them may name the new row further on.
    for (HEADERSITEM *r : newRows) {
        if (!r) continue;
        THREADINFO *t = threadFind(viewOf(r->data.msgid));
        if (t && seen.insert(t).second) threads.push_back(t);
        t = r->parent ? r->parent->thread : nullptr;
        if (t && seen.insert(t).second) threads.push_back(t);
    }
    // Rows and old parents are copied out side by side before anything changes: the merges below
    // free threads, and before[i] has to match rows[i] for the comparison at the end.
    std::vector<HEADERSITEM *> rows;
    std::vector<HEADERSITEM *> before;
    for (THREADINFO *t : threads)
        for (HEADERSITEM *r : t->rows) {
            rows.push_back(r);
            before.push_back(r->parent);
        }
    for (HEADERSITEM *r : rows) itemSuperItem(r);
    cycleCut(rows);
    for (HEADERSITEM *r : rows)
        if (r->parent && r->thread && r->parent->thread && r->parent->thread != r->thread)
            threadMove(r->parent->thread, r->thread);
    std::vector<HEADERSITEM *> changed;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->parent != before[i]) changed.push_back(rows[i]);
    return changed;
}
