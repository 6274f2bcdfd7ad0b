// The eight thread shapes that threading must get right whatever order their
// rows arrive in: shared by the threader's tests and the folder cache's.
#pragma once
#include <ostream>
#include <vector>

#include "storage/rows.h"

namespace {

struct Shape {
    const char *name;
    std::vector<RowSpec> rows;
    const char *threadedView;
    size_t threads; // number of threads at the end
};
[[maybe_unused]] void PrintTo(const Shape &s, std::ostream *os) { *os << s.name; }

// Dates decide the order; Date/Time is the only sort key.
const Shape shapes[] = {
    {"missing parent",
     {{"<R>", "", 1}, {"<B>", "<R> <A>", 3}, {"<C>", "<R> <A> <B>", 4}, {"<D>", "<R> <X>", 2}},
     "<R>\n <D>\n <B>\n  <C>\n",
     1},
    {"late parent",
     {{"<R>", "", 1}, {"<A>", "<R>", 2}, {"<B>", "<R> <A>", 3}, {"<C>", "<R> <A> <B>", 4}, {"<a>", "<R>", 5}},
     "<R>\n <A>\n  <B>\n   <C>\n <a>\n",
     1},
    {"ghost root",
     {{"<A>", "<G>", 1},
      {"<B>", "<G>", 3},
      {"<C>", "<G> <A>", 4},
      {"<D>", "<G> <B>", 5},
      {"<E>", "", 2},
      {"<F>", "<E>", 6}},
     "<A>\n <C>\n<B>\n <D>\n<E>\n <F>\n",
     2},
    {"reference loops",
     {{"<P>", "<Q>", 1},
      {"<Q>", "<P>", 2},
      {"<W>", "<P>  <Q>", 3},
      {"<S>", "<S>", 4},
      {"<X>", "<Z>", 5},
      {"<Y>", "<X>", 6}},
     "<P>\n <Q>\n  <W>\n<S>\n<X>\n <Y>\n",
     3},
    {"three-cycle",
     {{"<X>", "<Z>", 5}, {"<Y>", "<X>", 6}, {"<Z>", "<Y>", 7}, {"<K>", "<Z>", 1}},
     "<X>\n <Y>\n  <Z>\n   <K>\n",
     1},
    {"duplicate Message-IDs",
     {{"<M>", "", 1, "", "", "a"}, {"<M>", "", 1, "", "", "b"}, {"<N>", "<M>", 2}, {"<N>", "<M>", 2, "", "", "c"}},
     "<M>\n <N>\n",
     1},
    {"truncated references",
     {{"<N>", "<R0>", 1}, {"<X>", "<N>", 2}, {"<Y>", "<R0> <N> <X>", 3}, {"<K>", "<R0>", 4}},
     "<N>\n <X>\n  <Y>\n<K>\n",
     1},
    {"letter case",
     {{"<a@x>", "", 1}, {"<A@x>", "", 2}, {"<r>", "<A@x>", 3}, {"<s>", "<a@x>", 4}},
     "<a@x>\n <s>\n<A@x>\n <r>\n",
     2},
};

} // namespace
