/*
 * Pins down the string helpers of STR: bounded copying, comparing, looking words up in index
 * tables, recognising numbers, trimming, joining paths and rot13. The tests work on local buffers
 * and share no state.
 */
#include <gtest/gtest.h>

#include "base/str.h"

TEST(Str, BoundedCopyAndCatCut) {
    char buf[6];
    STR::copy(buf, "abcdefgh", sizeof buf);
    EXPECT_STREQ(buf, "abcde");
    STR::copy(buf, "ab", sizeof buf);
    // The size is that of the whole buffer, not the room left: after "ab" three more characters
    // and the terminator fit into six bytes.
    STR::cat(buf, "cdefg", sizeof buf);
    EXPECT_STREQ(buf, "abcde");
    STR::copy(buf, (const char *)nullptr, sizeof buf);
    EXPECT_STREQ(buf, "");
}

TEST(Str, CompareAndListOrder) {
    EXPECT_EQ(STR::cmp("abc", "ABC", false), 0);
    EXPECT_NE(STR::cmp("abc", "ABC", true), 0);
    EXPECT_LT(STR::cmp("ab", "abc", false), 0);
    // '_' (0x5F) sorts after folded letters, before lower-case ones.
    EXPECT_GT(STR::cmp("a_", "aZ", false), 0);
    // Case decides between words that are otherwise equal, capitals first. It does not decide the
    // main order, or "BETA" would come before "alpha".
    EXPECT_LT(STR::cmpList("Alpha", "alpha"), 0);
    EXPECT_GT(STR::cmpList("alpha", "Alpha"), 0);
    EXPECT_LT(STR::cmpList("alpha", "BETA"), 0);
    EXPECT_EQ(STR::cmpList("x", "x"), 0);
}

TEST(Str, IndexTablesAndNumberRules) {
    uint32_t v = 99;
    EXPECT_TRUE(STR::index(STR::indexBool, "yea", &v));
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(STR::index(STR::indexBool, "DISABLED", &v));
    EXPECT_EQ(v, 0u);
    // With a limit of 1, the number 1 is accepted and 2 is refused.
    EXPECT_TRUE(STR::index(STR::indexNoYes, "1", &v, 1));
    EXPECT_FALSE(STR::index(STR::indexNoYes, "2", &v, 1));
    EXPECT_FALSE(STR::index(STR::indexNoYes, "12345", &v));
    EXPECT_FALSE(STR::index(STR::indexNoYes, "-1", &v));
    EXPECT_STREQ(STR::index(STR::indexNoYes, 1), "Yes");
    EXPECT_EQ(STR::index(STR::indexNoYes, 7), nullptr);

    struct { const char *text; bool digits, number; } rows[] = {
        {"0", true, true},     {"+12", true, true}, {"-", false, false}, {"", false, false},
        {"1.5", false, true},  {".5", false, false}, {"5.", false, false}, {"1.2.3", false, false},
        {"12a", false, false}, {"-0.25", false, true},
    };
    for (auto &r : rows) {
        EXPECT_EQ(STR::digits(r.text), r.digits) << r.text;
        // A decimal point needs a digit on both sides, so ".5" and "5." fail while "-0.25" passes.
        EXPECT_EQ(STR::Float(r.text), r.number) << r.text;
    }
    // Digits throughout, yet refused for its length.
    EXPECT_FALSE(STR::digits(std::string(46, '1').c_str()));
}

TEST(Str, TrimJoinRot13) {
    char t[] = "  a b \t\r\n";
    EXPECT_STREQ(STR::trim(t), "a b");
    EXPECT_EQ(STR::pathJoin("/home/u/", "/x"), "/home/u/x");
    EXPECT_EQ(STR::pathJoin("/", "x"), "/x");
    char r[] = "Hello, World";
    STR::rot13(r, 0, 100);
    EXPECT_STREQ(r, "Uryyb, Jbeyq");
    // Both ends of the range are included: positions 7 and 8 turn back from "Jb" to "Wo", and the
    // rest stays encoded.
    STR::rot13(r, 7, 8);
    EXPECT_STREQ(r, "Uryyb, Woeyq");
}
