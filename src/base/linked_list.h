// Doubly linked list of owned fixed-size records. Not locked: the owner's lock guards it.
#pragma once
#include <cstddef>
#include <cstdint>

class LinkedList {
public:
    struct Item {
        Item *prev;
        Item *next;
        void *record;
        size_t size;
    };
    // Negative, zero or positive, as for qsort.
    typedef int16_t (*Compare)(const Item *a, const Item *b);

    static constexpr unsigned long maxItems = 20000000;

    LinkedList();
    ~LinkedList();
    LinkedList(const LinkedList &) = delete;
    LinkedList &operator=(const LinkedList &) = delete;

    void sizeSet(size_t size) { size_ = size; }
    size_t sizeGet() const { return size_; }

    // Each creates an item whose record is `size` bytes (-1: the default size; 0 is
    // refused), copied from `data` when given, zero-filled otherwise.
    Item *addHead(const void *data, long size = -1);
    Item *addTail(const void *data, long size = -1);
    Item *addNext(Item *item, const void *data, long size = -1);
    Item *addPrev(Item *item, const void *data, long size = -1);
    Item *addSort(Compare compare, const void *data, bool unique, long size = -1);

    bool del(Item *item);
    bool delRecord(const void *record);
    void clear();

    Item *find(const void *record) const;
    bool find(const Item *item) const;

    Item *head() const { return first_; }
    Item *tail() const { return last_; }
    Item *next(const Item *item) const { return item ? item->next : nullptr; }
    Item *prev(const Item *item) const { return item ? item->prev : nullptr; }
    unsigned long count() const { return count_; }

    void sort(Compare compare);

private:
    Item *make(const void *data, long size);
    void linkAfter(Item *where, Item *item); // where null: at the head
    void unlink(Item *item);

    Item *first_ = nullptr;
    Item *last_ = nullptr;
    size_t size_ = 0;
    unsigned long count_ = 0;
};
