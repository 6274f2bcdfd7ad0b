#include "storage/threader.h"

#include <algorithm>
#include <cstring>

#include "files/disk_file.h"
#include "storage/compact_keys.h"
#include "storage/header_sort.h"

namespace {
// Rank order made total, so that a thread's head does not depend on the order
// its rows arrived in.
bool rankLess(HeaderRow *a, HeaderRow *b) {
    int r = HeaderRow::rankCmp(a, b);
    if (!r) r = HeaderRow::tieCmp(a, b);
    return r < 0;
}

std::string_view viewOf(const char *s) { return s ? std::string_view(s) : std::string_view(); }

// Room for `needed` entries, grown by doubling: reserving each batch's exact
// size rehashed the whole table on nearly every batch (the bucket counts step
// by a few percent), which cost seconds over a million rows.
template <class Table>
void reserveFor(Table *table, size_t needed) {
    if (double(needed) <= double(table->bucket_count()) * double(table->max_load_factor())) return;
    table->reserve(std::max(needed, table->size() * 2));
}
} // namespace

Threader::Threader() = default;

// The rows may be gone already: the threads go without touching them.
Threader::~Threader() {
    for (ThreadInfo *t : threads_) delete t;
}

bool Threader::msgIDusable(std::string_view msgID) {
    return !msgID.empty() && !Text::equal(msgID, MessageFile::noneStr, false);
}

// ---- Message-ID index ------------------------------------------------------------

void Threader::msgIDadd(HeaderRow *row) {
    if (!row || row->keyOnly) return;
    std::string_view id = viewOf(row->data.msgid);
    if (!msgIDusable(id)) return;
    index_.emplace(id, row);
}

void Threader::msgIDdel(HeaderRow *row) {
    if (!row) return;
    auto it = index_.find(viewOf(row->data.msgid));
    if (it != index_.end() && it->second == row) index_.erase(it);
    subjectParents_.erase(row);
}

HeaderRow *Threader::msgIDfind(std::string_view msgID) const {
    if (!msgIDusable(msgID)) return nullptr;
    auto it = index_.find(msgID);
    return it == index_.end() ? nullptr : it->second;
}

void Threader::listMsgIDadd(std::vector<HeaderRow *> *batch, const std::function<void(HeaderRow *dupe)> &dupe) {
    if (!batch) return;
    reserveFor(&index_, index_.size() + batch->size());
    size_t keep = 0;
    for (size_t i = 0; i < batch->size(); ++i) {
        HeaderRow *row = (*batch)[i];
        if (!row) continue;
        // One look-up that registers the row or finds the one shown.
        std::string_view id = viewOf(row->data.msgid);
        if (!row->keyOnly && msgIDusable(id)) {
            auto [at, added] = index_.try_emplace(id, row);
            if (!added && at->second != row) {
                if (dupe) dupe(row);
                removeDupe(row, at->second);
                continue;
            }
        }
        (*batch)[keep++] = row;
    }
    batch->resize(keep);
}

void Threader::removeDupe(HeaderRow *newRow, HeaderRow *existing) {
    if (!newRow) return;
    char fresh[DiskFile::pathMax + 1], shown[DiskFile::pathMax + 1];
    if (existing && newRow->filename(fresh, sizeof fresh) && existing->filename(shown, sizeof shown) &&
        strcmp(fresh, shown) != 0)
        DiskFile::trash(fresh);
    delete newRow;
}

bool Threader::itemUpdate(HeaderRow *row) {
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

ThreadInfo *Threader::threadFind(std::string_view identifier) const {
    if (identifier.empty()) return nullptr;
    auto it = names_.find(identifier);
    return it == names_.end() ? nullptr : it->second;
}

ThreadInfo *Threader::threadItemCreate(std::string_view identifier) {
    ThreadInfo *t = new (std::nothrow) ThreadInfo;
    if (!t) return nullptr;
    t->identifier.assign(identifier);
    threads_.insert(t);
    if (!identifier.empty()) names_.emplace(t->identifier, t);
    return t;
}

void Threader::threadItemDelete(ThreadInfo *thread) {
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

void Threader::joinThread(ThreadInfo *t, HeaderRow *row) {
    row->thread = t;
    if (!sorted) {
        t->rows.push_back(row);
        return;
    }
    auto at = std::lower_bound(t->rows.begin(), t->rows.end(), row, rankLess);
    bool newHead = at == t->rows.begin() && !t->rows.empty();
    t->rows.insert(at, row);
    if (newHead) sorted = false;
}

void Threader::threadAdd(HeaderRow *row) {
    if (!row || row->keyOnly) return;
    if (row->thread) return;
    ThreadInfo *t = nullptr;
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

void Threader::listThreadAdd(const std::vector<HeaderRow *> &rows) {
    if (rows.size() > 1000) {
        reserveFor(&names_, names_.size() + rows.size() / 4);
        reserveFor(&threads_, threads_.size() + rows.size() / 4);
    }
    for (HeaderRow *row : rows) threadAdd(row);
}

void Threader::threadDel(HeaderRow *row) {
    if (!row || !row->thread) return;
    ThreadInfo *t = row->thread;
    row->thread = nullptr;
    if (t->rows.size() > 1 && t->rows.front() == row) sorted = false;
    auto it = std::find(t->rows.begin(), t->rows.end(), row);
    if (it != t->rows.end()) t->rows.erase(it);
    if (t->rows.empty()) threadItemDelete(t);
}

void Threader::mergeRows(ThreadInfo *to, std::vector<HeaderRow *> &&rows) {
    for (HeaderRow *r : rows) r->thread = to;
    if (!sorted) {
        to->rows.insert(to->rows.end(), rows.begin(), rows.end());
        return;
    }
    HeaderRow *oldHead = to->head();
    std::sort(rows.begin(), rows.end(), rankLess);
    std::vector<HeaderRow *> merged;
    merged.reserve(to->rows.size() + rows.size());
    std::merge(to->rows.begin(), to->rows.end(), rows.begin(), rows.end(), std::back_inserter(merged), rankLess);
    to->rows.swap(merged);
    if (oldHead && to->head() != oldHead) sorted = false;
}

void Threader::threadMove(ThreadInfo *to, ThreadInfo *from) {
    if (!to || !from || to == from) return;
    mergeRows(to, std::move(from->rows));
    from->rows.clear();
    auto alias = [&](const std::string &name) {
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

void Threader::threadCoalesce() {
    for (HeaderRow *r : rows()) {
        if (r->parent && r->thread && r->parent->thread && r->parent->thread != r->thread)
            threadMove(r->parent->thread, r->thread);
    }
}

bool Threader::threadSort(const std::function<bool()> &cont) {
    threadCoalesce();
    uint64_t keys = HeaderColumns::keyStamp();
    // Rank order falls back on the sort keys: after the keys changed, a thread's
    // head may be another row.
    if (!sorted || keys != keys_) {
        sorted = false;
        // Rank order over compact keys: fewer References first, then the sort
        // keys, then the tie order.
        const CompactKeys compact = CompactKeys::current();
        struct Ranked {
            int32_t refs;
            CompactKeys::Key key;
            HeaderRow *row;
        };
        std::vector<Ranked> ranked;
        for (ThreadInfo *t : threads_) {
            if (cont && !cont()) return false;
            if (t->rows.size() < 2) continue;
            ranked.clear();
            for (HeaderRow *r : t->rows) ranked.push_back(Ranked{r->refCount(), compact.key(r), r});
            std::sort(ranked.begin(), ranked.end(), [&compact](const Ranked &a, const Ranked &b) {
                if (a.refs != b.refs) return a.refs < b.refs;
                return compact.less(a.key, a.row, b.key, b.row);
            });
            for (size_t i = 0; i < ranked.size(); ++i) t->rows[i] = ranked[i].row;
        }
    }
    keys_ = keys;
    sorted = true;
    return true;
}

void Threader::threadClear() {
    for (ThreadInfo *t : threads_) {
        for (HeaderRow *r : t->rows)
            if (r->thread == t) r->thread = nullptr;
        delete t;
    }
    threads_.clear();
    names_.clear();
}

std::vector<ThreadInfo *> Threader::listThreads(const std::vector<HeaderRow *> &rows) const {
    std::vector<ThreadInfo *> out;
    std::unordered_set<ThreadInfo *> seen;
    for (HeaderRow *r : rows)
        if (r && r->thread && seen.insert(r->thread).second) out.push_back(r->thread);
    return out;
}

std::vector<ThreadInfo *> Threader::threads() const { return {threads_.begin(), threads_.end()}; }

std::vector<HeaderRow *> Threader::rows() const {
    std::vector<HeaderRow *> out;
    size_t n = 0;
    for (ThreadInfo *t : threads_) n += t->rows.size();
    out.reserve(n);
    for (ThreadInfo *t : threads_) out.insert(out.end(), t->rows.begin(), t->rows.end());
    return out;
}

void Threader::clear() {
    index_.clear();
    subjectParents_.clear();
    threadClear();
    sorted = false;
}

// ---- parent links ------------------------------------------------------------------

void Threader::itemSuperItem(HeaderRow *row) {
    if (!row) return;
    row->parent = nullptr;
    if (row->refCount() <= 0) return;
    // From the last reference back, in one pass over the text (asking for the
    // n-th reference each time would read it once per reference).
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::string_view refs = viewOf(row->data.references);
    size_t end = refs.size();
    while (end > 0) {
        while (end > 0 && separator(refs[end - 1])) --end;
        size_t start = end;
        while (start > 0 && !separator(refs[start - 1])) --start;
        if (start == end) break;
        HeaderRow *p = msgIDfind(refs.substr(start, end - start));
        if (p && p != row) {
            row->parent = p;
            return;
        }
        end = start;
    }
    // A join by subject holds until References give the row a parent.
    if (!subjectParents_.empty()) {
        auto it = subjectParents_.find(row);
        if (it != subjectParents_.end()) {
            HeaderRow *p = msgIDfind(std::string_view(it->second));
            if (p != row) row->parent = p;
        }
    }
}

void Threader::cycleCut(const std::vector<HeaderRow *> &rows) {
    const uint64_t base = walkStamp_ + 1;
    std::vector<HeaderRow *> loop;
    for (HeaderRow *start : rows) {
        if (!start || start->walk >= base) continue;
        const uint64_t stamp = ++walkStamp_;
        HeaderRow *x = start;
        while (x) {
            if (x->walk == stamp) {
                // x lies on a loop: cut it at its most root-like member.
                loop.clear();
                HeaderRow *y = x;
                do {
                    loop.push_back(y);
                    y = y->parent;
                } while (y && y != x);
                HeaderRow *best = loop.front();
                for (HeaderRow *m : loop) {
                    int r = m->refCount() - best->refCount();
                    if (!r) r = HeaderRow::tieCmp(m, best);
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

void Threader::listSuperItem(const std::vector<HeaderRow *> &rows) {
    for (HeaderRow *r : rows) itemSuperItem(r);
    cycleCut(rows);
}

void Threader::superItemAll(const std::function<bool()> &cont) {
    std::vector<HeaderRow *> all = rows();
    size_t n = 0;
    for (HeaderRow *r : all) {
        if (cont && (++n & 1023) == 0 && !cont()) return;
        itemSuperItem(r);
    }
    cycleCut(all);
}

bool Threader::itemReSuperItem(HeaderRow *row) {
    if (!row) return false;
    HeaderRow *old = row->parent;
    itemSuperItem(row);
    cycleCut({row});
    return row->parent != old;
}

std::vector<HeaderRow *> Threader::listReSuperItem(const std::vector<HeaderRow *> &newRows) {
    std::vector<ThreadInfo *> threads = listThreads(newRows);
    std::unordered_set<ThreadInfo *> seen(threads.begin(), threads.end());
    // A thread named after a new row holds rows whose References begin with it:
    // the new row is their ancestor even when its own References begin elsewhere.
    // The thread of a new row's parent holds the rows whose References run
    // through the parent: some of them may name the new row further on.
    for (HeaderRow *r : newRows) {
        if (!r) continue;
        ThreadInfo *t = threadFind(viewOf(r->data.msgid));
        if (t && seen.insert(t).second) threads.push_back(t);
        t = r->parent ? r->parent->thread : nullptr;
        if (t && seen.insert(t).second) threads.push_back(t);
    }
    std::vector<HeaderRow *> rows;
    std::vector<HeaderRow *> before;
    for (ThreadInfo *t : threads)
        for (HeaderRow *r : t->rows) {
            rows.push_back(r);
            before.push_back(r->parent);
        }
    for (HeaderRow *r : rows) itemSuperItem(r);
    cycleCut(rows);
    for (HeaderRow *r : rows)
        if (r->parent && r->thread && r->parent->thread && r->parent->thread != r->thread)
            threadMove(r->parent->thread, r->thread);
    std::vector<HeaderRow *> changed;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->parent != before[i]) changed.push_back(rows[i]);
    return changed;
}
