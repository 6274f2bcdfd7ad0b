// Growable array of caller-owned pointers, kept sorted by the caller's comparison.
#pragma once
#include <cstddef>

class ArrayList {
public:
    // Receives pointers to two slots (each points at an item pointer).
    typedef int (*Compare)(const void *a, const void *b);
    typedef void (*FreeFunc)(void *item);

    static constexpr unsigned long maxItems = 20000000;

    // A step of 0 is taken as 1.
    explicit ArrayList(unsigned long step = 16);
    ~ArrayList();
    // A copy would share the slot array, and both destructors would free it.
    ArrayList(const ArrayList &) = delete;
    ArrayList &operator=(const ArrayList &) = delete;

    // The add functions return the index the item received, or -1 when the item is null, the index
    // is out of range, the list is full, memory runs out, or a unique addSort meets an equal item.
    long addHead(void *item);
    long addTail(void *item);
    long addNext(unsigned long index, void *item);
    long addPrev(unsigned long index, void *item);
    long addSort(void *item, Compare compare, bool unique);
    long find(const void *item, Compare compare = nullptr) const;

    bool erase(unsigned long index);
    bool erase(const void *item, Compare compare);
    bool deleteTail();
    bool deleteDupe(Compare compare, FreeFunc free);
    void sort(Compare compare);

    unsigned long count() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Null always means out of range, since insert refuses null items.
    void *itemAt(unsigned long index) const { return index < count_ ? slots_[index] : nullptr; }
    void *head() const { return itemAt(0); }
    void *tail() const { return count_ ? slots_[count_ - 1] : nullptr; }
    // Forgets the pointers without freeing the items, and returns to a capacity of one step.
    void clear();
    unsigned long capacity() const { return nslots_; }
    // Growing, shrinking and clearing can move the array, so do not keep this pointer across a
    // change.
    void **items() const { return slots_; }

private:
    long insert(unsigned long at, void *item);
    bool grow();
    void shrink();

    unsigned long step_;
    void **slots_ = nullptr;
    unsigned long nslots_ = 0;
    unsigned long count_ = 0;
};
