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

// Whether a zero-terminated string is the text, without measuring it first.
bool sameText(const char *s, std::string_view text) {
    return s && strncmp(s, text.data(), text.size()) == 0 && s[text.size()] == 0;
}
} // namespace

Threader::Threader() = default;

Threader::IdSlot *Threader::idFind(std::string_view msgID, uint64_t hash) const {
    return index_.find(hash, [msgID](const IdSlot &s) { return sameText(s.row->data.msgid, msgID); });
}

Threader::NameSlot *Threader::nameFind(std::string_view name) const {
    return names_.find(textHash(name), [name](const NameSlot &s) { return sameText(s.name, name); });
}

void Threader::nameAdd(const std::string *name, ThreadInfo *to) {
    NameSlot *s = names_.insert(textHash(*name));
    s->thread = to;
    s->name = name->c_str();
}

void Threader::nameDrop(const std::string &name, const ThreadInfo *thread) {
    NameSlot *s = nameFind(name);
    if (s && s->thread == thread) names_.erase(s);
}

// The rows may be gone already: the threads go without touching them.
Threader::~Threader() {
    for (ThreadInfo *t : threads_) delete t;
}

bool Threader::msgIDusable(std::string_view msgID) {
    return !msgID.empty() && (msgID.size() != 6 || !Text::equal(msgID, MessageFile::noneStr, false));
}

// ---- Message-ID index ------------------------------------------------------------

void Threader::msgIDadd(HeaderRow *row) {
    if (!row || row->keyOnly) return;
    std::string_view id = viewOf(row->data.msgid);
    if (!msgIDusable(id)) return;
    uint64_t h = textHash(id);
    if (!idFind(id, h)) *index_.insert(h) = IdSlot{h, row};
}

void Threader::msgIDdel(HeaderRow *row) {
    if (!row) return;
    std::string_view id = viewOf(row->data.msgid);
    IdSlot *s = idFind(id, textHash(id));
    if (s && s->row == row) index_.erase(s);
    if (!subjectParents_.empty()) subjectParents_.erase(row);
}

HeaderRow *Threader::msgIDfind(std::string_view msgID) const {
    if (!msgIDusable(msgID)) return nullptr;
    IdSlot *s = idFind(msgID, textHash(msgID));
    return s ? s->row : nullptr;
}

void Threader::listMsgIDadd(std::vector<HeaderRow *> *batch, const std::function<void(HeaderRow *dupe)> &dupe) {
    if (!batch) return;
    index_.reserve(index_.size() + batch->size());
    size_t keep = 0;
    for (size_t i = 0; i < batch->size(); ++i) {
        HeaderRow *row = (*batch)[i];
        if (!row) continue;
        // One look-up that registers the row or finds the one shown.
        std::string_view id = viewOf(row->data.msgid);
        if (!row->keyOnly && msgIDusable(id)) {
            uint64_t h = textHash(id);
            IdSlot *at = idFind(id, h);
            if (!at) {
                *index_.insert(h) = IdSlot{h, row};
            } else if (at->row != row) {
                HeaderRow *shown = at->row;
                if (dupe) dupe(row);
                removeDupe(row, shown);
                continue;
            }
        }
        (*batch)[keep++] = row;
    }
    batch->resize(keep);
}

void Threader::removeDupe(HeaderRow *newRow, HeaderRow *existing) {
    if (!newRow) return;
    std::string fresh, shown;
    if (existing && newRow->filename(&fresh) && existing->filename(&shown) && fresh != shown)
        DiskFile::trash(fresh.c_str());
    delete newRow;
}

bool Threader::itemUpdate(HeaderRow *row) {
    if (!row) return false;
    // The index finds the row by its Message-ID, which the update may change:
    // take the row out first.
    std::string_view id = viewOf(row->data.msgid);
    IdSlot *s = idFind(id, textHash(id));
    bool indexed = s && s->row == row;
    if (indexed) index_.erase(s);
    bool ok = row->update();
    if (indexed) msgIDadd(row);
    return ok;
}

// ---- threads -----------------------------------------------------------------------

ThreadInfo *Threader::threadFind(std::string_view identifier) const {
    if (identifier.empty()) return nullptr;
    NameSlot *s = nameFind(identifier);
    return s ? s->thread : nullptr;
}

ThreadInfo *Threader::threadItemCreate(std::string_view identifier) {
    ThreadInfo *t = new (std::nothrow) ThreadInfo;
    if (!t) return nullptr;
    t->identifier.assign(identifier);
    t->slot = uint32_t(threads_.size());
    threads_.push_back(t);
    // The thread never moves and its identifier never changes: the table may
    // point at it.
    if (!identifier.empty() && !nameFind(identifier)) nameAdd(&t->identifier, t);
    return t;
}

void Threader::threadItemDelete(ThreadInfo *thread) {
    if (!thread) return;
    if (!thread->identifier.empty()) nameDrop(thread->identifier, thread);
    for (const std::string &a : thread->aliases) nameDrop(a, thread);
    threadForget(thread);
    delete thread;
}

void Threader::joinThread(ThreadInfo *t, HeaderRow *row) {
    row->thread = t;
    if (!sorted) {
        t->rows.push_back(row);
        return;
    }
    // The binary search relies on the rows being in rank order, which holds only while sorted is
    // set. A row landing in front of existing ones changes the head and clears the flag, so the
    // next threadSort goes over the threads again. The first row of an empty thread doesn't count
    // as a new head.
    auto at = std::lower_bound(t->rows.begin(), t->rows.end(), row, rankLess);
    bool newHead = at == t->rows.begin() && !t->rows.empty();
    t->rows.insert(at, row);
    if (newHead) sorted = false;
}

ThreadInfo *Threader::threadOf(HeaderRow *row) {
    if (!row || row->keyOnly || row->thread) return nullptr;
    if (row->parent && row->parent->thread) return row->parent->thread;
    std::string_view root = row->refRootView();
    if (!msgIDusable(root)) root = {}; // a thread of its own
    ThreadInfo *t = threadFind(root);
    return t ? t : threadItemCreate(root);
}

void Threader::threadAdd(HeaderRow *row) {
    if (ThreadInfo *t = threadOf(row)) joinThread(t, row);
}

void Threader::threadForget(ThreadInfo *thread) {
    uint32_t at = thread->slot;
    if (at >= threads_.size() || threads_[at] != thread) return;
    threads_[at] = threads_.back();
    threads_[at]->slot = at;
    threads_.pop_back();
}

void Threader::listThreadAdd(const std::vector<HeaderRow *> &rows) {
    if (sorted || rows.size() < 64) {
        for (HeaderRow *row : rows) threadAdd(row);
        return;
    }
    // Appending: each row's thread first, then every thread's rows grown once
    // to what it will hold, then the rows appended in batch order.
    names_.reserve(names_.size() + rows.size() / 4);
    // A vector reserved to each batch's exact size would be copied on every batch.
    if (size_t need = threads_.size() + rows.size() / 4; need > threads_.capacity())
        threads_.reserve(std::max(need, threads_.capacity() * 2));
    std::vector<HeaderRow *> joining;
    joining.reserve(rows.size());
    for (HeaderRow *row : rows) {
        ThreadInfo *t = threadOf(row);
        if (!t) continue;
        row->thread = t; // so that a child later in the batch finds it
        ++t->pending;
        joining.push_back(row);
    }
    for (HeaderRow *row : joining) {
        ThreadInfo *t = row->thread;
        if (t->pending) {
            t->rows.reserve(t->rows.size() + t->pending);
            t->pending = 0;
        }
        t->rows.push_back(row);
    }
}

void Threader::threadDel(HeaderRow *row) {
    if (!row || !row->thread) return;
    ThreadInfo *t = row->thread;
    row->thread = nullptr;
    // Must be tested before the erase, while the row is still in front. A thread of one row needs
    // no new head, as it is deleted below.
    if (t->rows.size() > 1 && t->rows.front() == row) sorted = false;
    auto it = std::find(t->rows.begin(), t->rows.end(), row);
    if (it != t->rows.end()) t->rows.erase(it);
    // The last row takes its thread with it, so a ThreadInfo pointer kept from before the call may
    // be gone.
    if (t->rows.empty()) threadItemDelete(t);
}

void Threader::mergeRows(ThreadInfo *to, std::vector<HeaderRow *> &&rows) {
    for (HeaderRow *r : rows) r->thread = to;
    if (!sorted) {
        to->rows.insert(to->rows.end(), rows.begin(), rows.end());
        return;
    }
    HeaderRow *oldHead = to->head();
    // The target's rows are in order already, so only the incoming ones are sorted and one linear
    // merge joins the two.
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
    // The names of `from` move into `to`, and so do the table's entries that
    // lead to `from`.
    auto alias = [&](std::string &name) {
        if (name.empty()) return;
        NameSlot *s = nameFind(name);
        to->aliases.push_back(std::move(name));
        if (s && s->thread == from) {
            s->thread = to;
            s->name = to->aliases.back().c_str();
        }
    };
    alias(from->identifier);
    for (std::string &a : from->aliases) alias(a);
    threadForget(from);
    delete from;
}

void Threader::threadCoalesce() {
    // rows() returns a copy, which is needed here: threadMove deletes threads and changes threads_
    // during the loop.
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
        // Reads the rows, so unlike the destructor this needs them alive. They are unlinked, not
        // deleted.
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

std::vector<ThreadInfo *> Threader::threads() const { return threads_; }

// Returns only rows that belong to a thread, in no set order between threads; superItemAll and
// threadCoalesce therefore pass over rows not yet added.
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
    if (rows.empty()) return;
    // One stamp per walk, all above what any row holds from before.
    const uint64_t base = HeaderRow::stampNext(rows.size());
    uint64_t next = base;
    std::vector<HeaderRow *> loop;
    for (HeaderRow *start : rows) {
        if (!start || start->stamp >= base) continue;
        const uint64_t stamp = next++;
        HeaderRow *x = start;
        while (x) {
            if (x->stamp == stamp) {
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
            if (x->stamp >= base) break; // reached by an earlier walk: nothing new above
            x->stamp = stamp;
            x = x->parent;
        }
    }
}

void Threader::listSuperItem(const std::vector<HeaderRow *> &rows) {
    // All links are set before the cut, since a loop may need the links of several rows to close.
    for (HeaderRow *r : rows) itemSuperItem(r);
    cycleCut(rows);
}

void Threader::superItemAll(const std::function<bool()> &cont) {
    std::vector<HeaderRow *> all = rows();
    size_t n = 0;
    for (HeaderRow *r : all) {
        // The mask is zero at every 1024th row, so cont is asked at rows 1024, 2048 and so on, not
        // for each one.
        if (cont && (++n & 1023) == 0 && !cont()) return;
        itemSuperItem(r);
    }
    cycleCut(all);
}

bool Threader::itemReSuperItem(HeaderRow *row) {
    if (!row) return false;
    HeaderRow *old = row->parent;
    itemSuperItem(row);
    // The walk follows parents beyond this row, and the link cut may be another row's; the result
    // tells only of this row.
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
    // Runs parallel to rows: before[i] is the parent rows[i] had at the start, compared at the end
    // after relinking and cutting.
    std::vector<HeaderRow *> before;
    for (ThreadInfo *t : threads)
        for (HeaderRow *r : t->rows) {
            rows.push_back(r);
            before.push_back(r->parent);
        }
    for (HeaderRow *r : rows) itemSuperItem(r);
    cycleCut(rows);
    // Works from the rows gathered above, because threadMove deletes threads; the pointers in
    // threads may be stale from here on and are not used again.
    for (HeaderRow *r : rows)
        if (r->parent && r->thread && r->parent->thread && r->parent->thread != r->thread)
            threadMove(r->parent->thread, r->thread);
    std::vector<HeaderRow *> changed;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->parent != before[i]) changed.push_back(rows[i]);
    return changed;
}
