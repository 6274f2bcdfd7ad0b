/*
 * Exercises the two containers of base: an array of caller-owned pointers that grows in blocks,
 * and a linked list that stores records of a preset size. Sorting, searching and removing
 * duplicates go through comparators defined here, and helpers flatten a list into a vector so that
 * its whole order can be compared at once. The counter behind countFree is shared state, so a test
 * that reads it has to reset it first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/array_list.h"
#include "base/linked_list.h"

namespace {
// The arguments point at the stored pointers, as with qsort, hence the extra dereference before
// strcmp.
int cmpStr(const void *a, const void *b) { return strcmp(*(const char *const *)a, *(const char *const *)b); }
std::vector<std::string> items(const ArrayList &l) {
    std::vector<std::string> r;
    for (unsigned long i = 0; i < l.count(); ++i) r.push_back((const char *)l.itemAt(i));
    return r;
}
int freed = 0;
void countFree(void *) { ++freed; }
} // namespace

TEST(ArrayList, NullRefusedAndSlotsGrowAndShrink) {
    ArrayList l(10);
    EXPECT_EQ(l.addTail(nullptr), -1);
    EXPECT_EQ(l.count(), 0u);
    static int dummy[25];
    for (int i = 0; i < 25; ++i) ASSERT_EQ(l.addTail(&dummy[i]), i);
    // The block size is 10, so 25 items need three blocks. Shrinking follows the same steps: 20
    // items fit two blocks, 11 still need two, and the delete that leaves 10 gives one up.
    EXPECT_EQ(l.capacity(), 30u);
    while (l.count() > 20) l.deleteTail();
    EXPECT_EQ(l.capacity(), 20u);
    while (l.count() > 11) l.deleteTail();
    EXPECT_EQ(l.capacity(), 20u);
    l.deleteTail();
    EXPECT_EQ(l.capacity(), 10u);
    // Index 10 equals the count, one past the last item, and yields null instead of an old slot.
    EXPECT_EQ(l.itemAt(10), nullptr);
}

TEST(ArrayList, AddSortOrdersAndUniqueRefusesEveryPosition) {
    const char *words[] = {"m", "c", "x", "a", "q", "e", "z", "b"};
    ArrayList l(4);
    for (const char *w : words) ASSERT_GE(l.addSort((void *)w, cmpStr, true), 0);
    EXPECT_EQ(items(l), (std::vector<std::string>{"a", "b", "c", "e", "m", "q", "x", "z"}));
    for (const char *dup : {"a", "z", "e", "m"}) {
        std::string copy = dup; // a different pointer that compares equal
        EXPECT_EQ(l.addSort((void *)strdup(copy.c_str()), cmpStr, true), -1) << dup;
    }
    EXPECT_EQ(l.count(), 8u);
    const char *key = "q";
    EXPECT_EQ(l.find(key, cmpStr), 5);
    const char *missing = "d";
    EXPECT_EQ(l.find(missing, cmpStr), -1);
    // Without unique, an equal item goes right after its twin.
    const char *m2 = strdup("m");
    // The list is a b c e m q x z with "m" at 4, so the second "m" lands at 5 and "q" moves to 6.
    EXPECT_EQ(l.addSort((void *)m2, cmpStr, false), 5);
    EXPECT_EQ(l.itemAt(5), m2);
}

TEST(ArrayList, DeleteDupeKeepsFirstOfEachRun) {
    const char *v[] = {"a", "a", "b", "b", "b", "c"};
    ArrayList l(2);
    for (const char *s : v) l.addTail((void *)s);
    freed = 0;
    // One spare "a" and two spare "b" make three calls of the free function. The items are
    // literals, so countFree must just count. A second pass finds nothing to remove and reports
    // false.
    EXPECT_TRUE(l.deleteDupe(cmpStr, countFree));
    EXPECT_EQ(items(l), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(freed, 3);
    EXPECT_FALSE(l.deleteDupe(cmpStr, countFree));
}

namespace {
int16_t cmpInt(const LinkedList::Item *a, const LinkedList::Item *b) {
    int x = *(int *)a->record, y = *(int *)b->record;
    return int16_t(x < y ? -1 : x > y);
}
std::vector<int> ints(const LinkedList &l) {
    std::vector<int> r;
    for (auto *p = l.head(); p; p = l.next(p)) r.push_back(*(int *)p->record);
    return r;
}
} // namespace

TEST(LinkedList, AddSortSortAndForeignDelete) {
    LinkedList l, other;
    l.sizeSet(sizeof(int));
    other.sizeSet(sizeof(int));
    // The same loop variable supplies each value, so the order checked next can come out right
    // just if the list holds its own copy of the record.
    for (int v : {5, 1, 9, 3, 7}) ASSERT_TRUE(l.addSort(cmpInt, &v, true));
    EXPECT_EQ(ints(l), (std::vector<int>{1, 3, 5, 7, 9}));
    int dup = 3;
    EXPECT_EQ(l.addSort(cmpInt, &dup, true), nullptr);
    EXPECT_EQ(l.count(), 5u);
    EXPECT_EQ(l.addTail(&dup, 0), nullptr); // size 0 refused

    int x = 4;
    LinkedList::Item *foreign = other.addTail(&x);
    // An item that belongs to another list is refused, and neither count changes.
    EXPECT_FALSE(l.del(foreign));
    EXPECT_EQ(l.count(), 5u);
    EXPECT_EQ(other.count(), 1u);

    LinkedList u;
    u.sizeSet(sizeof(int));
    for (int v : {4, 2, 8, 6, 0, 2}) u.addTail(&v);
    u.sort(cmpInt);
    // Unlike the unique insert above, sorting keeps both 2s.
    EXPECT_EQ(ints(u), (std::vector<int>{0, 2, 2, 4, 6, 8}));
    EXPECT_TRUE(u.del(u.head()));
    EXPECT_EQ(ints(u).front(), 2);
}
