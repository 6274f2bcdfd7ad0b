/*
 * Keeps item pointers in one array without gaps, whose capacity moves in multiples of the step.
 * Every addition ends in insert, which checks the request and makes room; erasing closes the gap
 * and may give memory back. Sorted insertion and searching with a comparison need the array to be
 * in that comparison's order already. The items stay the caller's: only deleteDupe frees any, and
 * only through the function it is given.
 */
#include "base/array_list.h"

#include <cstdlib>
#include <cstring>

ArrayList::ArrayList(unsigned long step) : step_(step ? step : 1) { clear(); }

ArrayList::~ArrayList() { free(slots_); }

void ArrayList::clear() {
    free(slots_);
    slots_ = (void **)calloc(step_, sizeof(void *));
    // After a failed calloc the capacity is zero, and the next grow starts afresh, because realloc
    // on null allocates.
    nslots_ = slots_ ? step_ : 0;
    count_ = 0;
}

bool ArrayList::grow() {
    if (count_ < nslots_) return true;
    void **n = (void **)realloc(slots_, (nslots_ + step_) * sizeof(void *));
    if (!n) return false;
    slots_ = n;
    nslots_ += step_;
    return true;
}

void ArrayList::shrink() {
    if (nslots_ <= step_ || nslots_ - count_ < step_) return;
    // Rounds the count up to whole steps. With step 16 and 48 slots, 33 items leave only 15 free
    // and nothing happens; at 32 items want is 47 / 16 * 16 = 32.
    unsigned long want = ((count_ + step_ - 1) / step_) * step_;
    // An empty list keeps one step; a realloc to size zero could free the array.
    if (want < step_) want = step_;
    void **n = (void **)realloc(slots_, want * sizeof(void *));
    if (!n) return; // keep the larger array; the items are intact
    slots_ = n;
    nslots_ = want;
}

long ArrayList::insert(unsigned long at, void *item) {
    if (!item || count_ > maxItems - 1 || at > count_) return -1;
    if (!grow()) return -1;
    memmove(slots_ + at + 1, slots_ + at, (count_ - at) * sizeof(void *));
    slots_[at] = item;
    ++count_;
    return long(at);
}

long ArrayList::addHead(void *item) { return insert(0, item); }
long ArrayList::addTail(void *item) { return insert(count_, item); }

long ArrayList::addNext(unsigned long index, void *item) {
    if (index >= count_) return -1;
    return insert(index + 1, item);
}

long ArrayList::addPrev(unsigned long index, void *item) {
    if (index >= count_) return -1;
    return insert(index, item);
}

long ArrayList::addSort(void *item, Compare compare, bool unique) {
    if (!item) return -1;
    if (count_ == 0) return insert(0, item);
    int c = compare(&item, &slots_[0]);
    if (c <= 0) {
        if (unique && c == 0) return -1;
        return insert(0, item);
    }
    // With a single item one of the two end tests returns, so the search below starts with at
    // least two items. Input that arrives in order is also settled here without searching.
    c = compare(&slots_[count_ - 1], &item);
    if (c <= 0) {
        if (unique && c == 0) return -1;
        return insert(count_, item);
    }
    // slots_[lo] < item < slots_[hi]; find the last index below the item.
    unsigned long lo = 0, hi = count_ - 1;
    // Adding 25 to 10, 20, 30, 40: mid 1 holds 20, so lo becomes 1; mid 2 holds 30, so hi becomes
    // 2; the item goes in at index 2.
    for (int probes = 0; hi - lo > 1; ++probes) {
        if (probes >= 100000) return -1;
        unsigned long mid = lo + (hi - lo) / 2;
        c = compare(&slots_[mid], &item);
        if (c == 0) {
            if (unique) return -1;
            return insert(mid + 1, item);
        }
        if (c < 0) lo = mid;
        else hi = mid;
    }
    return insert(lo + 1, item);
}

long ArrayList::find(const void *item, Compare compare) const {
    if (!compare) {
        for (unsigned long i = 0; i < count_; ++i)
            if (slots_[i] == item) return long(i);
        return -1;
    }
    if (count_ == 0) return -1;
    // Needs a sorted array, and among several equal items it may return any of them. Without a
    // comparison the loop above looks for the same pointer in any order.
    void **hit = (void **)bsearch(&item, slots_, count_, sizeof(void *), compare);
    return hit ? long(hit - slots_) : -1;
}

bool ArrayList::erase(unsigned long index) {
    if (index >= count_) return false;
    memmove(slots_ + index, slots_ + index + 1, (count_ - index - 1) * sizeof(void *));
    --count_;
    shrink();
    return true;
}

bool ArrayList::erase(const void *item, Compare compare) {
    long i = find(item, compare);
    return i >= 0 && erase((unsigned long)i);
}

bool ArrayList::deleteTail() { return count_ && erase(count_ - 1); }

// Compares each item only with the last one kept, so equal items must be neighbours, as after
// sort. The first of each run stays: A A B B becomes A B.
bool ArrayList::deleteDupe(Compare compare, FreeFunc freeItem) {
    if (count_ < 2) return false;
    unsigned long kept = 1;
    for (unsigned long i = 1; i < count_; ++i) {
        if (compare(&slots_[kept - 1], &slots_[i]) == 0) {
            if (freeItem) freeItem(slots_[i]);
        } else {
            slots_[kept++] = slots_[i];
        }
    }
    bool removed = kept != count_;
    count_ = kept;
    while (removed) {
        unsigned long before = nslots_;
        shrink();
        if (nslots_ == before) break;
    }
    return removed;
}

void ArrayList::sort(Compare compare) {
    if (count_ < 2) return;
    // qsort promises no order among equal items.
    qsort(slots_, count_, sizeof(void *), compare);
}
