/*
 * Keeps a doubly linked list whose nodes each own a separately allocated record. The add methods
 * build a node with make and hang it in with linkAfter; del takes it out with unlink, then frees
 * record and node. Those two link helpers keep first_, last_ and count_ in step, while clear frees
 * everything and resets all three. Sorted adding relies on the list already being in the order of
 * the same compare.
 */
#include "base/linked_list.h"

#include <cstdlib>
#include <cstring>

LinkedList::LinkedList() = default;

LinkedList::~LinkedList() { clear(); }

LinkedList::Item *LinkedList::make(const void *data, long size) {
    // A negative size means the list's default size_; zero is refused. With null data the record
    // stays zero-filled by calloc.
    size_t n = size < 0 ? size_ : size_t(size);
    if (n == 0 || count_ >= maxItems) return nullptr;
    Item *item = (Item *)calloc(1, sizeof(Item));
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

void LinkedList::linkAfter(Item *where, Item *item) {
    item->prev = where;
    item->next = where ? where->next : first_;
    if (item->next) item->next->prev = item;
    else last_ = item;
    if (where) where->next = item;
    else first_ = item;
    ++count_;
}

void LinkedList::unlink(Item *item) {
    if (item->prev) item->prev->next = item->next;
    else first_ = item->next;
    if (item->next) item->next->prev = item->prev;
    else last_ = item->prev;
    item->prev = item->next = nullptr;
    --count_;
}

LinkedList::Item *LinkedList::addHead(const void *data, long size) {
    Item *item = make(data, size);
    if (item) linkAfter(nullptr, item);
    return item;
}

LinkedList::Item *LinkedList::addTail(const void *data, long size) {
    Item *item = make(data, size);
    if (item) linkAfter(last_, item);
    return item;
}

LinkedList::Item *LinkedList::addNext(Item *where, const void *data, long size) {
    // find compares addresses without reading through where, and it runs before make so that a
    // refusal has nothing to free.
    if (!find(where)) return nullptr;
    Item *item = make(data, size);
    if (item) linkAfter(where, item);
    return item;
}

LinkedList::Item *LinkedList::addPrev(Item *where, const void *data, long size) {
    if (!find(where)) return nullptr;
    Item *item = make(data, size);
    if (item) linkAfter(where->prev, item);
    return item;
}

LinkedList::Item *LinkedList::addSort(Compare compare, const void *data, bool unique, long size) {
    Item *item = make(data, size);
    if (!item) return nullptr;
    auto refuse = [&]() -> Item * {
        free(item->record);
        free(item);
        return nullptr;
    };
    if (!last_) {
        linkAfter(nullptr, item);
        return item;
    }
    // Testing the tail first makes each addition in ascending order cost a single comparison.
    int c = compare(last_, item);
    if (c <= 0) {
        if (unique && c == 0) return refuse();
        linkAfter(last_, item);
        return item;
    }
    for (Item *p = first_; p; p = p->next) {
        c = compare(p, item);
        if (c >= 0) {
            if (unique && c == 0) return refuse();
            linkAfter(p->prev, item);
            return item;
        }
    }
    // Reached only if compare contradicts itself, since the tail has already compared greater than
    // the new item.
    linkAfter(last_, item);
    return item;
}

bool LinkedList::del(Item *item) {
    if (!find(item)) return false;
    unlink(item);
    free(item->record);
    free(item);
    return true;
}

bool LinkedList::delRecord(const void *record) { return del(find(record)); }

void LinkedList::clear() {
    Item *p = first_;
    while (p) {
        Item *n = p->next;
        free(p->record);
        free(p);
        p = n;
    }
    first_ = last_ = nullptr;
    count_ = 0;
}

LinkedList::Item *LinkedList::find(const void *record) const {
    if (!record) return nullptr;
    for (Item *p = first_; p; p = p->next)
        if (p->record == record) return p;
    return nullptr;
}

bool LinkedList::find(const Item *item) const {
    if (!item) return false;
    for (Item *p = first_; p; p = p->next)
        if (p == item) return true;
    return false;
}

void LinkedList::sort(Compare compare) {
    if (count_ < 2) return;
    // Each swap removes one inversion, so a consistent compare needs fewer than count_ squared
    // steps; the limit stops one that never settles.
    unsigned long long limit = (unsigned long long)count_ * count_ + 1000, steps = 0;
    Item *p = first_;
    while (p && p->next && steps++ < limit) {
        Item *n = p->next;
        if (compare(p, n) > 0) {
            // Exchange the two neighbours, then step back one item.
            unlink(n);
            linkAfter(p->prev, n);
            // Stepping back lets n sink further: 3 1 2 becomes 1 3 2, then 1 2 3. At the head
            // there is nothing before n, so the walk resumes from n itself.
            p = n->prev ? n->prev : n;
        } else {
            p = n;
        }
    }
}
