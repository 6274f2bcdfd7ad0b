// Folding the parts of multi-article postings into one row each: which rows
// are parts of one posting, which row stands for it, its counts, its parts in
// order, parts arriving later and the listed row going.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "storage/posting_fold.h"
#include "storage/rows.h"

namespace {

std::vector<std::string> ids(const std::vector<HeaderRow *> &rows) {
    std::vector<std::string> out;
    for (HeaderRow *r : rows) out.push_back(r->data.msgid);
    return out;
}

TEST(PostingFold, PartsOfOnePosterFoldIntoTheLowestPartThere) {
    // Dates in seconds; the subject, then the poster.
    std::vector<RowSpec> specs = {
        {"<a2>", "", 20, "holiday.jpg (2/3)", "Ann"},
        {"<a3>", "", 30, "holiday.jpg [3/3]", "Ann"},       // the other bracket counts the same
        {"<a2again>", "", 90, "holiday.jpg (2/3)", "Ann"},  // part 2 posted again later
        {"<s1>", "", 40, "holiday.jpg (1/3)", "Spam"},      // another poster: a posting of its own
        {"<one>", "", 50, "single.jpg (1/1)", "Ann"},       // one part: no posting to fold
        {"<text>", "", 60, "Re: 3/4 of the way", "Bob"},    // a slash, no counter
        {"<b1>", "", 70, "\"clip.bin\" yEnc (1/2)", "Ann"}, // yEnc subject form
    };
    std::vector<HeaderRow *> rows;
    for (const RowSpec &s : specs) rows.push_back(makeRow(s));
    PostingFold fold;
    std::vector<HeaderRow *> listed;
    for (HeaderRow *r : rows)
        if (!fold.take(r)) listed.push_back(r);
    EXPECT_EQ(ids(listed), (std::vector<std::string>{"<one>", "<text>"}));
    std::vector<HeaderRow *> shown = fold.shown();
    std::map<std::string, HeaderRow *> by;
    for (HeaderRow *r : shown) by[r->data.msgid] = r;
    ASSERT_EQ(by.size(), 3u);
    ASSERT_TRUE(by.count("<a2>") && by.count("<s1>") && by.count("<b1>"));
    EXPECT_EQ(by["<a2>"]->partsHave, 2u); // parts 2 and 3; part 2 twice counts once
    EXPECT_EQ(by["<a2>"]->partsWant, 3u);
    EXPECT_EQ(by["<s1>"]->partsHave, 1u);
    EXPECT_EQ(by["<b1>"]->partsWant, 2u);
    // One row per part, the listed one for its own part.
    EXPECT_EQ(ids(fold.parts(by["<a2>"])), (std::vector<std::string>{"<a2>", "<a3>"}));
    EXPECT_EQ(fold.all(by["<a2>"]).size(), 3u);
    EXPECT_TRUE(fold.parts(listed[0]).empty());
    EXPECT_EQ(fold.held(), 2u);
    EXPECT_EQ(by["<a2>"]->colText(HeaderRow::colSubject), "holiday.jpg  [2/3 parts]");
    EXPECT_EQ(listed[1]->colText(HeaderRow::colSubject), "Re: 3/4 of the way");

    // Part 1 arrives: it joins the listed row, which counts it.
    HeaderRow *a1 = makeRow({"<a1>", "", 10, "holiday.jpg (1/3)", "Ann"});
    EXPECT_EQ(fold.add(a1), by["<a2>"]);
    EXPECT_EQ(by["<a2>"]->partsHave, 3u);
    EXPECT_EQ(ids(fold.parts(by["<a2>"])), (std::vector<std::string>{"<a1>", "<a2>", "<a3>"}));
    // A part of a new posting is its own listed row.
    HeaderRow *n1 = makeRow({"<n1>", "", 10, "new.bin (1/2)", "Ann"});
    EXPECT_EQ(fold.add(n1), n1);
    EXPECT_EQ(fold.add(listed[1]), nullptr);

    // The listed row goes: the lowest part left stands for the posting.
    HeaderRow *gone = by["<a2>"];
    HeaderRow *next = fold.drop(gone);
    delete gone;
    ASSERT_TRUE(next);
    EXPECT_STREQ(next->data.msgid, "<a1>");
    EXPECT_EQ(next->partsHave, 3u); // part 2 is still there, posted again
    EXPECT_EQ(fold.drop(n1), nullptr);
    delete n1;
    // The listed rows are the caller's; clear frees the held ones.
    for (HeaderRow *r : {next, by["<s1>"], by["<b1>"]}) fold.hide(r);
    fold.clear();
    for (HeaderRow *r : listed) delete r;
}

} // namespace
