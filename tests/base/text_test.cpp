/*
 * Checks the Text helpers for C strings and UTF-8: bounded copying, ordering, word tables, number
 * forms and the screening of control characters. Several of them change the caller's buffer in
 * place, which is why those tests use arrays and not literals.
 */
#include <gtest/gtest.h>

#include "base/text.h"

TEST(Str, BoundedCopyAndCatCut) {
    // The size given is that of the whole buffer with its end mark, for cat() too: 6 leaves room
    // for 5 letters, so "ab" takes just "cde". A null source copies as an empty string.
    char buf[6];
    Text::copy(buf, "abcdefgh", sizeof buf);
    EXPECT_STREQ(buf, "abcde");
    Text::copy(buf, "ab", sizeof buf);
    Text::cat(buf, "cdefg", sizeof buf);
    EXPECT_STREQ(buf, "abcde");
    Text::copy(buf, (const char *)nullptr, sizeof buf);
    EXPECT_STREQ(buf, "");
}

TEST(Str, CompareAndListOrder) {
    EXPECT_EQ(Text::cmp("abc", "ABC", false), 0);
    EXPECT_NE(Text::cmp("abc", "ABC", true), 0);
    EXPECT_LT(Text::cmp("ab", "abc", false), 0);
    // '_' (0x5F) sorts after folded letters, before lower-case ones.
    EXPECT_GT(Text::cmp("a_", "aZ", false), 0);
    // Case decides just between texts that are otherwise equal, so "Alpha" and "alpha" stand
    // together in a fixed order, and both before "BETA".
    EXPECT_LT(Text::cmpList("Alpha", "alpha"), 0);
    EXPECT_GT(Text::cmpList("alpha", "Alpha"), 0);
    EXPECT_LT(Text::cmpList("alpha", "BETA"), 0);
    EXPECT_EQ(Text::cmpList("x", "x"), 0);
}

TEST(Str, IndexTablesAndNumberRules) {
    uint32_t v = 99;
    EXPECT_TRUE(Text::index(Text::indexBool, "yea", &v));
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(Text::index(Text::indexBool, "DISABLED", &v));
    EXPECT_EQ(v, 0u);
    // The last argument is the highest number accepted: with 1, "1" passes and "2" doesn't.
    EXPECT_TRUE(Text::index(Text::indexNoYes, "1", &v, 1));
    EXPECT_FALSE(Text::index(Text::indexNoYes, "2", &v, 1));
    EXPECT_FALSE(Text::index(Text::indexNoYes, "12345", &v));
    EXPECT_FALSE(Text::index(Text::indexNoYes, "-1", &v));
    EXPECT_STREQ(Text::index(Text::indexNoYes, 1), "Yes");
    EXPECT_EQ(Text::index(Text::indexNoYes, 7), nullptr);

    // A sign may lead both forms, but a decimal point needs a digit on either side.
    struct {
        const char *text;
        bool digits, number;
    } rows[] = {
        {"0", true, true},     {"+12", true, true},    {"-", false, false},  {"", false, false},
        {"1.5", false, true},  {".5", false, false},   {"5.", false, false}, {"1.2.3", false, false},
        {"12a", false, false}, {"-0.25", false, true},
    };
    for (auto &r : rows) {
        EXPECT_EQ(Text::digits(r.text), r.digits) << r.text;
        EXPECT_EQ(Text::convertFloat(r.text), r.number) << r.text;
    }
    // Length is limited as well: 46 good digits are refused.
    EXPECT_FALSE(Text::digits(std::string(46, '1').c_str()));
}

TEST(Str, TrimJoinRot13) {
    char t[] = "  a b \t\r\n";
    EXPECT_STREQ(Text::trim(t), "a b");
    EXPECT_EQ(Text::pathJoin("/home/u/", "/x"), "/home/u/x");
    EXPECT_EQ(Text::pathJoin("/", "x"), "/x");
    char r[] = "Hello, World";
    Text::rot13(r, 0, 100);
    EXPECT_STREQ(r, "Uryyb, Jbeyq");
    // The two numbers are the first and last positions, both included: 7 and 8 turn "Jb" back into
    // "Wo". An end past the text, like 100 above, stops at its end.
    Text::rot13(r, 7, 8);
    EXPECT_STREQ(r, "Uryyb, Woeyq");
}

// What a header value the user types may hold: any letters, no control characters,
// nothing that is not UTF-8.
TEST(Str, PrintableText) {
    for (const char *ok :
         {"", "Example Ltd.", "Verein für Tests", "株式会社テスト", "Кафедра №5", "emoji \xF0\x9F\x93\xB0"})
        EXPECT_TRUE(Text::printable(ok)) << ok;
    for (const char *bad : {"tab\there", "line\nbreak", "del\x7F", "c1 \xC2\x85", "latin1 f\xFCr", "cut \xE6\x97",
                            "overlong \xC0\xAF", "surrogate \xED\xA0\x80"})
        EXPECT_FALSE(Text::printable(bad)) << bad;
    // plain() is narrower than printable(), which accepts this same name.
    EXPECT_FALSE(Text::plain("Verein für Tests"));
}

// Text from outside on its way to a terminal or a log view: control characters
// other than tab and line feed, and broken UTF-8, become U+FFFD.
TEST(Str, ControlsReplaced) {
    const std::string r = "\xEF\xBF\xBD";
    // A control character in good UTF-8 gives one mark, even when it takes two bytes, while broken
    // input gives one for each bad byte: "\xE6\x97" becomes two. Some literals are split because
    // "\x9B2" would be read as a single escape.
    struct {
        const char *in;
        std::string out;
    } rows[] = {
        {"plain text", "plain text"},
        {"tab\tand\nline", "tab\tand\nline"},
        {"Verein f\xC3\xBCr Tests \xE6\xA0\xAA \xF0\x9F\x93\xB0",
         "Verein f\xC3\xBCr Tests \xE6\xA0\xAA \xF0\x9F\x93\xB0"},
        {"title \x1B]0;owned\x07", "title " + r + "]0;owned" + r},
        {"clear \x1B[2J\x1B[H", "clear " + r + "[2J" + r + "[H"},
        {"cr\rdel\x7F nul-free \x01", "cr" + r + "del" + r + " nul-free " + r},
        {"c1 csi \xC2\x9B"
         "2J, nel \xC2\x85, nbsp \xC2\xA0",
         "c1 csi " + r + "2J, nel " + r + ", nbsp \xC2\xA0"},
        {"lone \x9B"
         "2J, latin1 f\xFCr, cut \xE6\x97",
         "lone " + r + "2J, latin1 f" + r + "r, cut " + r + r},
        {"overlong \xC0\xAF", "overlong " + r + r},
    };
    for (const auto &row : rows) EXPECT_EQ(Text::controlsReplaced(row.in), row.out) << row.in;
}
