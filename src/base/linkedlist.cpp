/*
 * Keeps a doubly linked list in which an item and its record are separate heap blocks, both owned
 * by the list. The add methods build an item in make and hang it in through linkAfter; del takes
 * it out through unlink before freeing it. Those two helpers keep neighbours, both ends and the
 * count in step, while clear resets the ends and count directly. addNext, addPrev and del first
 * look the given item up by address, so a pointer that is not in the list is refused at the cost
 * of a walk.
 */
#include "base/linkedlist.h"

#include <cstdlib>
#include <cstring>

LINKEDLIST::LINKEDLIST() = default;

LINKEDLIST::~LINKEDLIST() { clear(); }

LINKEDLIST::ITEM *LINKEDLIST::make(const void *data, long size) {
    // With no default size set, a negative size ends up as 0 and is refused too. `data` must hold
    // at least n bytes, since exactly n are copied.
    size_t n = size < 0 ? size_ : size_t(size);
    if (n == 0 || count_ >= maxItems) return nullptr;
    ITEM *item = (ITEM *)calloc(1, sizeof(ITEM));
    if (!item) return nullptr;
    item->record = calloc(1, n);
    if (!item->record) {
        free(item);
        return nullptr;
    }
    if (data) memcpy(item->record, data, n);
    item->size = n;
    return item;
}

void LINKEDLIST::linkAfter(ITEM *where, ITEM *item) {
    item->prev = where;
    item->next = where ? where->next : first_;
    if (item->next)
        item->next->prev = item;
    else
        last_ = item;
    if (where)
        where->next = item;
    else
        first_ = item;
    ++count_;
}

void LINKEDLIST::unlink(ITEM *item) {
    if (item->prev)
        item->prev->next = item->next;
    else
        first_ = item->next;
    if (item->next)
        item->next->prev = item->prev;
    else
        last_ = item->prev;
    item->prev = item->next = nullptr;
    --count_;
}

LINKEDLIST::ITEM *LINKEDLIST::addHead(const void *data, long size) {
    ITEM *item = make(data, size);
    if (item) linkAfter(nullptr, item);
    return item;
}

LINKEDLIST::ITEM *LINKEDLIST::addTail(const void *data, long size) {
    ITEM *item = make(data, size);
    if (item) linkAfter(last_, item);
    return item;
}

LINKEDLIST::ITEM *LINKEDLIST::addNext(ITEM *where, const void *data, long size) {
    if (!find(where)) return nullptr;
    ITEM *item = make(data, size);
    if (item) linkAfter(where, item);
    return item;
}

LINKEDLIST::ITEM *LINKEDLIST::addPrev(ITEM *where, const void *data, long size) {
    if (!find(where)) return nullptr;
    ITEM *item = make(data, size);
    // The head has no predecessor, and linkAfter takes that null as a request for the head.
    if (item) linkAfter(where->prev, item);
    return item;
}

LINKEDLIST::ITEM *LINKEDLIST::addSort(COMPARE compare, const void *data, bool unique, long size) {
    // Built before any comparison because compare takes two items; refuse frees it again on a
    // duplicate.
    ITEM *item = make(data, size);
    if (!item) return nullptr;
    auto refuse = [&]() -> ITEM * {
        free(item->record);
        free(item);
        return nullptr;
    };
    if (!last_) {
        linkAfter(nullptr, item);
        return item;
    }
    // The list must already be in this order. Testing the tail first lets ascending input append
    // without a walk: 7 added to 1, 3, 5 costs one comparison. An equal item lands after the tail
    // here, but before the first equal one in the walk below.
    int c = compare(last_, item);
    if (c <= 0) {
        if (unique && c == 0) return refuse();
        linkAfter(last_, item);
        return item;
    }
    for (ITEM *p = first_; p; p = p->next) {
        c = compare(p, item);
        if (c >= 0) {
            if (unique && c == 0) return refuse();
            linkAfter(p->prev, item);
            return item;
        }
    }
    linkAfter(last_, item);
    return item;
}

bool LINKEDLIST::del(ITEM *item) {
    if (!find(item)) return false;
    unlink(item);
    free(item->record);
    free(item);
    return true;
}

bool LINKEDLIST::delRecord(const void *record) { return del(find(record)); }

void LINKEDLIST::clear() {
    ITEM *p = first_;
    while (p) {
        // Read before the item that holds it is freed.
        ITEM *n = p->next;
        free(p->record);
        free(p);
        p = n;
    }
    first_ = last_ = nullptr;
    count_ = 0;
}

LINKEDLIST::ITEM *LINKEDLIST::find(const void *record) const {
    if (!record) return nullptr;
    for (ITEM *p = first_; p; p = p->next)
        if (p->record == record) return p;
    return nullptr;
}

bool LINKEDLIST::find(const ITEM *item) const {
    if (!item) return false;
    for (ITEM *p = first_; p; p = p->next)
        if (p == item) return true;
    return false;
}

// Only links change, so item pointers held by callers stay valid, and equal items keep their
// order.
void LINKEDLIST::sort(COMPARE compare) {
    if (count_ < 2) return;
    // A compare that contradicts itself could swap forever, so the steps are capped; a consistent
    // one needs fewer than count squared. The count is widened before multiplying.
    unsigned long long limit = (unsigned long long)count_ * count_ + 1000, steps = 0;
    ITEM *p = first_;
    while (p && p->next && steps++ < limit) {
        ITEM *n = p->next;
        if (compare(p, n) > 0) {
            // Exchange the two neighbours, then step back one item.
            unlink(n);
            linkAfter(p->prev, n);
            p = n->prev ? n->prev : n;
        } else {
            p = n;
        }
    }
}
