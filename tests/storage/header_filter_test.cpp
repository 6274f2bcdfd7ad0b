#include "storage/header_filter.h"

#include <gtest/gtest.h>

#include <memory>

#include "rows.h"

namespace {

struct Case {
    const char *query;
    const char *subject;
    const char *author;
    bool match;
};

// Words in any order, in the subject or the author, letter case and accents
// ignored in both the query and the texts.
const Case cases[] = {
    {"", "anything", "", true},
    {"   ", "anything", "", true},
    {"linux", "Linux kernel 6.1 released", "Ann", true},
    {"KERNEL linux", "Linux kernel 6.1 released", "Ann", true},
    {"kernel ann", "Linux kernel 6.1 released", "Ann", true},
    {"kernel bob", "Linux kernel 6.1 released", "Ann", false},
    {"kern", "Linux kernel", "", true},
    {"kernel6", "Linux kernel 6", "", false},
    {"cafe", "Caf\xc3\xa9 au lait", "", true},
    {"CAF\xc3\x89", "cafe au lait", "", true},
    {"m\xc3\xbcller", "", "Gerd Mueller", false},
    {"muller", "", "Gerd M\xc3\xbcller", true},
    {"strasse",
     "Stra\xc3\x9f"
     "e der Einheit",
     "", true},
    {"lodz", "",
     "\xc5\x81\xc3\xb3"
     "d\xc5\xba team",
     true},
    {"dvorak", "", "Anton\xc3\xadn Dvo\xc5\x99\xc3\xa1k", true},
    {"oeuvre", "L'\xc5\x93uvre", "", true},
    // Not Latin: kept byte for byte, so it matches itself only.
    {"\xd0\x9c\xd0\xb8\xd1\x80", "\xd0\x9c\xd0\xb8\xd1\x80 \xd1\x82\xd1\x80\xd1\x83\xd0\xb4", "", true},
    {"\xd0\xbc\xd0\xb8\xd1\x80", "\xd0\x9c\xd0\xb8\xd1\x80", "", false},
    // A word does not span the subject and the author.
    {"releasedann", "Linux released", "Ann", false},
    {"d ann", "released", "Ann", true},
};

TEST(HeaderFilter, WordsCaseAndAccents) {
    for (const Case &c : cases) {
        std::unique_ptr<HeaderRow> r(makeRow({"<a@x>", "", 0, c.subject, c.author}));
        EXPECT_EQ(HeaderFilter::rowMatches(WordFilter(c.query), r.get()), c.match)
            << "query '" << c.query << "' subject '" << c.subject << "' author '" << c.author << "'";
    }
}

TEST(HeaderFilter, BrokenUtf8IsKept) {
    // A lone lead byte at the end, and a lead byte before ASCII.
    std::string out;
    WordFilter::fold("ab\xc3", &out);
    EXPECT_EQ(out, "ab\xc3");
    out.clear();
    WordFilter::fold("\xc3Z", &out);
    EXPECT_EQ(out, "\xc3z");
}

// A matching reply keeps the rows above it; rows of other threads and
// non-matching siblings go.
TEST(HeaderFilter, ShownRowsKeepThePathToTheRoot) {
    struct Spec {
        const char *subject;
        uint32_t level;
        bool shown;
    };
    const Spec outline[] = {
        {"root one", 0, true},  {"re: one", 1, false}, {"re: one", 1, true},    {"re: needle", 2, true},
        {"re: one", 3, false},  {"other", 0, false},   {"re: other", 1, false}, {"needle alone", 0, true},
        {"deep root", 0, true}, {"x", 1, true},        {"y", 2, true},          {"needle deep", 3, true},
        {"after", 1, false},
    };
    std::vector<std::unique_ptr<HeaderRow>> own;
    std::vector<HeaderRow *> rows;
    for (const Spec &s : outline) {
        own.emplace_back(makeRow({"<m@x>", "", 0, s.subject, "someone"}));
        own.back()->outlineLevel = s.level;
        rows.push_back(own.back().get());
    }
    std::vector<uint8_t> shown;
    ASSERT_TRUE(HeaderFilter::shownRows(WordFilter("NEEDLE"), rows, &shown));
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(shown[i] != 0, outline[i].shown) << "row " << i;

    ASSERT_TRUE(HeaderFilter::shownRows(WordFilter(""), rows, &shown));
    for (uint8_t s : shown) EXPECT_TRUE(s);
    EXPECT_FALSE(HeaderFilter::shownRows(WordFilter("x"), rows, &shown, [] { return false; }));
}

} // namespace
