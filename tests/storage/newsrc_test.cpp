// The .newsrc pieces: range lists read leniently and written back short,
// lines of a real file (options, comments, unsubscribed groups), and the
// article number of a group in an Xref value.
#include <gtest/gtest.h>

#include "storage/newsrc.h"

namespace {

// The output is canonical: ranges come back sorted, merged where they overlap or touch ("1-2,3"
// gives "1-3"), and without blanks. A bad item is dropped alone, so "5-2,x,3-y,,8" still yields 8.
// The limit is the largest uint32_t: 4294967296 is dropped rather than wrapped to 0.
TEST(Newsrc, RangesReadLenientlyAndWrittenShort) {
    struct {
        const char *in, *out;
    } rows[] = {
        {"1-5,7", "1-5,7"},           {"7,1-5", "1-5,7"},    {"1-3,4-6", "1-6"}, {"1-10,3-4", "1-10"},
        {" 1 - 3 , 9 ", "1-3,9"},     {"5-2,x,3-y,,8", "8"}, {"", ""},           {"0", "0"},
        {"4294967295", "4294967295"}, {"4294967296,2", "2"}, {"1-2,3", "1-3"},
    };
    for (const auto &r : rows) EXPECT_EQ(Newsrc::rangesFormat(Newsrc::rangesParse(r.in)), r.out) << r.in;
    Newsrc::Ranges rs = Newsrc::rangesParse("1-5,9,20-30");
    // Probes both ends of each range, then the numbers just outside, where an off-by-one would
    // show.
    for (uint32_t n : {1u, 5u, 9u, 20u, 30u}) EXPECT_TRUE(Newsrc::rangesHave(rs, n)) << n;
    for (uint32_t n : {0u, 6u, 8u, 10u, 19u, 31u}) EXPECT_FALSE(Newsrc::rangesHave(rs, n)) << n;
}

TEST(Newsrc, LinesOfAFile) {
    size_t skipped = 0;
    std::vector<Newsrc::Line> l = Newsrc::parse("options -n all\n"
                                                "comp.lang.c: 1-500,503\r\n"
                                                "alt.gone! 1-3\n"
                                                "\n"
                                                "# a comment\n"
                                                "news.answers:\n"
                                                "no mark here\n"
                                                "bad name: 1\n",
                                                &skipped);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].group, "comp.lang.c");
    EXPECT_TRUE(l[0].subscribed);
    EXPECT_EQ(Newsrc::rangesFormat(l[0].read), "1-500,503");
    EXPECT_EQ(l[1].group, "alt.gone");
    EXPECT_FALSE(l[1].subscribed);
    EXPECT_TRUE(l[2].read.empty());
    // Five of the eight lines yield no group but only four count as skipped, so this count is not
    // simply lines minus groups.
    EXPECT_EQ(skipped, 4u);
    // Only group lines are written back. The carriage return is gone, each mark is kept, and an
    // empty list leaves nothing after its colon.
    EXPECT_EQ(Newsrc::format(l), "comp.lang.c: 1-500,503\nalt.gone! 1-3\nnews.answers:\n");
}

TEST(Newsrc, NumberOfAGroupInXref) {
    // A result of 0 means no usable number. The group must match as a whole name, so neither
    // "comp.lang" nor "comp.lang.cc" answers for "comp.lang.c".
    struct {
        const char *xref, *group;
        uint32_t number;
    } rows[] = {
        {"news.example.com comp.lang.c:12 comp.lang.ada:34", "comp.lang.ada", 34},
        {" news.example.com comp.lang.c:12", "comp.lang.c", 12},
        {"news.example.com comp.lang.c:12", "comp.lang", 0},
        {"news.example.com comp.lang.cc:12", "comp.lang.c", 0},
        {"comp.lang.c:7", "comp.lang.c", 7}, // no host word
        {"news.example.com comp.lang.c:x", "comp.lang.c", 0},
        {"", "comp.lang.c", 0},
    };
    for (const auto &r : rows) EXPECT_EQ(Newsrc::xrefNumber(r.xref, r.group), r.number) << r.xref;
}

} // namespace
