// Doubly linked list of owned fixed-size records. Not locked: the owner's lock guards it.
#pragma once
#include <cstddef>
#include <cstdint>

class LINKEDLIST {
public:
    struct ITEM {
        ITEM *prev;
        ITEM *next;
        void *record;
        size_t size;
    };
    // Negative, zero or positive, as for qsort.
    typedef int16_t (*COMPARE)(const ITEM *a, const ITEM *b);

    static constexpr unsigned long maxItems = 20000000;

    LINKEDLIST();
    ~LINKEDLIST();
    LINKEDLIST(const LINKEDLIST &) = delete;
    LINKEDLIST &operator=(const LINKEDLIST &) = delete;

    void sizeSet(size_t size) { size_ = size; }
    size_t sizeGet() const { return size_; }

    // Each creates an item whose record is `size` bytes (-1: the default size; 0 is
    // refused), copied from `data` when given, zero-filled otherwise.
    ITEM *addHead(const void *data, long size = -1);
    ITEM *addTail(const void *data, long size = -1);
    ITEM *addNext(ITEM *item, const void *data, long size = -1);
    ITEM *addPrev(ITEM *item, const void *data, long size = -1);
    ITEM *addSort(COMPARE compare, const void *data, bool unique, long size = -1);

    bool del(ITEM *item);
    bool delRecord(const void *record);
    void clear();

    ITEM *find(const void *record) const;
    bool find(const ITEM *item) const;

    ITEM *head() const { return first_; }
    ITEM *tail() const { return last_; }
    ITEM *next(const ITEM *item) const { return item ? item->next : nullptr; }
    ITEM *prev(const ITEM *item) const { return item ? item->prev : nullptr; }
    unsigned long count() const { return count_; }

    void sort(COMPARE compare);

private:
    ITEM *make(const void *data, long size);
    void linkAfter(ITEM *where, ITEM *item); // where null: at the head
    void unlink(ITEM *item);

    ITEM *first_ = nullptr;
    ITEM *last_ = nullptr;
    size_t size_ = 0;
    unsigned long count_ = 0;
};
