/*
 * Checks how text is broken into lines of a given width and how a log entry is laid out in a
 * buffer. Most cases go through one helper, which has each finished line handed to a callback and
 * gathered in a vector. The others pull the input from a callback, stop the work from the output
 * callback, or write into a fixed buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "message/wrapper.h"

namespace {

// Returning true asks for the next line; the cookie must be a vector of strings.
bool collect(void *cookie, const char *line) {
    ((std::vector<std::string> *)cookie)->push_back(line);
    return true;
}

std::vector<std::string> wrap(const std::string &text, size_t width, bool hard, size_t indent = 0,
                              bool indentFirst = false) {
    std::vector<std::string> lines;
    Wrapper::wordWrap(text, &lines, indentFirst, indent, width, collect, hard);
    return lines;
}

using Lines = std::vector<std::string>;

struct WrapRow {
    const char *name;
    std::string text;
    size_t width;
    bool hard;
    Lines expect;
};

TEST(WordWrap, Table) {
    // At width 10 "abc def" takes 7 and " ghi" would make 11, so the line ends there and the blank
    // at the break goes. Ten "ä" are 20 bytes but 10 characters, and fit. The zero byte row gives
    // its length, since the literal alone would end at the zero.
    const WrapRow rows[] = {
        {"words", "abc def ghi jkl", 10, true, {"abc def", "ghi jkl"}},
        {"long word", "abcdefghijkl", 5, true, {"abcde", "fghij", "kl"}},
        {"soft newline", "ab\ncd", 10, false, {"ab cd"}},
        {"hard newline", "ab\ncd", 10, true, {"ab", "cd"}},
        {"paragraph soft", "ab\n\ncd", 10, false, {"ab", "", "cd"}},
        {"paragraph hard", "ab\n\ncd", 10, true, {"ab", "", "cd"}},
        {"two empty lines", "ab\n\n\ncd", 10, true, {"ab", "", "", "cd"}},
        {"signature", "text\n-- \nme", 72, true, {"text", "-- ", "me"}},
        {"trailing blanks", "text   \nmore  ", 72, true, {"text", "more"}},
        {"leading blanks kept", "  indented\n\tx", 72, true, {"  indented", "\tx"}},
        {"blank runs kept", "a   b", 72, true, {"a   b"}},
        {"exact width first", "abcdefghij", 10, true, {"abcdefghij"}},
        {"exact width after word", "ab abcdefghij", 10, true, {"ab", "abcdefghij"}},
        {"utf-8 counted as characters", "ääääääääää öö", 10, true, {"ääääääääää", "öö"}},
        {"soft newline before blank", "ab\n cd", 10, false, {"ab cd"}},
        {"trailing newline", "ab\n", 10, true, {"ab"}},
        {"zero byte is a blank", std::string("ab\0cd", 5), 72, true, {"ab cd"}},
        {"white run forces break", "abcde     fgh", 8, true, {"abcde", "fgh"}},
    };
    for (const WrapRow &r : rows) EXPECT_EQ(wrap(r.text, r.width, r.hard), r.expect) << r.name;
}

TEST(WordWrap, IndentAndHeaderFolding) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += "word" + std::to_string(i) + " ";
    Lines lines = wrap(text, 20, true, 4);
    ASSERT_GT(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 4), "word");
    // The indent counts in the width: 4 blanks and "word3 word4" make 15, and a third word would
    // make 21. The blank at the break is used up, so a word follows the indent directly.
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, 4), "    ") << lines[i];
        EXPECT_NE(lines[i][4], ' ');
        EXPECT_LE(lines[i].size(), 20u);
    }
    EXPECT_EQ(wrap("a b", 20, true, 4, true), Lines{"    a b"});

    // A header line of 1200 characters folds into lines of at most 998, each
    // continuation starting with one blank; unfolding gives the line back.
    std::string header = "References:";
    while (header.size() < 1200) header += " <" + std::to_string(header.size()) + "@example.com>";
    // The blank lost at a break comes back as the indent of 1, so joining the lines with nothing
    // between them restores the header.
    Lines folded = wrap(header, 998, false, 1);
    ASSERT_GE(folded.size(), 2u);
    std::string unfolded;
    for (size_t i = 0; i < folded.size(); ++i) {
        EXPECT_LE(folded[i].size(), 998u);
        if (i) {
            EXPECT_EQ(folded[i][0], ' ');
            EXPECT_NE(folded[i][1], ' ');
        }
        unfolded += folded[i];
    }
    EXPECT_EQ(unfolded, header);
    std::string shortHeader(998, 'x');
    EXPECT_EQ(wrap(shortHeader, 998, false, 1), Lines{shortHeader});

    // After a break forced by a run of blanks the next line keeps its indent.
    Lines afterRun = wrap("abcdef      \nghi jkl", 8, true, 2);
    // Six letters and six blanks pass the width of 8, so the run breaks the line and the newline
    // after it adds no empty one. "  ghi jkl" would be 9 characters, hence the third line.
    EXPECT_EQ(afterRun, (Lines{"abcdef", "  ghi", "  jkl"}));
}

TEST(WordWrap, PiecesAndStopping) {
    const std::string text = "the quick brown fox\n\njumps over the lazy dog";
    Lines whole = wrap(text, 12, true);
    struct Feed {
        const std::string *text;
        size_t at;
    } feed{&text, 0};
    // Gives one byte a call and false at the end; where the input is cut must not change the
    // lines.
    auto input = [](void *cookie, const char **piece, size_t *len) -> bool {
        Feed *f = (Feed *)cookie;
        if (f->at >= f->text->size()) return false;
        *piece = f->text->data() + f->at;
        *len = 1;
        ++f->at;
        return true;
    };
    Lines pieces;
    EXPECT_TRUE(Wrapper::wordWrap(input, &feed, &pieces, false, 0, 12, collect, true));
    EXPECT_EQ(pieces, whole);

    int calls = 0;
    // True for the first line, false for the second: wordWrap must return false and ask for no
    // third.
    auto stopAfterTwo = [](void *cookie, const char *) -> bool { return ++*(int *)cookie < 2; };
    EXPECT_FALSE(Wrapper::wordWrap(text, &calls, false, 0, 12, stopAfterTwo, true));
    EXPECT_EQ(calls, 2);

    char buf[Wrapper::wordWrapBufSize];
    strcpy(buf, "old");
    EXPECT_TRUE(Wrapper::wordWrap("abc def ghi", buf, false, 0, 7, nullptr, true));
    EXPECT_STREQ(buf, "abc def\nghi\n");
    std::string big(2000, 'x');
    // 40 lines of 50 with their newlines are 2040 bytes; the output is cut so that the terminator
    // still fits.
    Wrapper::wordWrap(big, buf, false, 0, 50, nullptr, true);
    EXPECT_EQ(strlen(buf), Wrapper::wordWrapBufSize - 1);
}

TEST(WordWrap, NothingIsLostBeyondTheLineBuffer) {
    // Lines are held in fixed buffers: a long word or a line of multi-byte text
    // wider than them is broken early, never cut short.
    std::string cyrillic;
    // Each word is 12 bytes and a blank, in all 1300 bytes but 700 characters. That is under the
    // width of 1000, so only the byte limit can break this text.
    for (int i = 0; i < 100; ++i) cyrillic += "Привет ";
    std::string word(5000, 'w');
    struct {
        const char *name;
        std::string text;
        size_t width;
    } rows[] = {{"long word", word, 2000}, {"multi-byte paragraph", cyrillic, 1000}};
    for (auto &r : rows) {
        Lines lines = wrap(r.text, r.width, true);
        std::string joined, expected;
        for (const std::string &l : lines) {
            EXPECT_LE(l.size(), Wrapper::itemMax) << r.name;
            joined += l;
        }
        // Breaks use up blanks, so both sides are compared without them; a lost or doubled byte
        // still shows.
        for (char c : r.text)
            if (c != ' ') expected += c;
        std::string squeezed;
        for (char c : joined)
            if (c != ' ') squeezed += c;
        EXPECT_EQ(squeezed, expected) << r.name;
        EXPECT_GT(lines.size(), 1u) << r.name;
    }
}

TEST(Log, Entries) {
    char out[256];
    Wrapper::log(out, sizeof out, false, false, 0, 20, true, true, "%s %d", "connected to news port", 119);
    EXPECT_STREQ(out, "connected to news\nport 119");
    Wrapper::log(out, sizeof out, false, false, 0, 20, true, false, "ends with newline\n");
    EXPECT_STREQ(out, "ends with newline\n");
    // The newline becomes a blank, and after 3 blanks of indent 9 characters fit in the width of
    // 12; the rest is cut, not wrapped.
    Wrapper::log(out, sizeof out, false, true, 3, 12, false, false, "a\nb and more text");
    EXPECT_STREQ(out, "   a b and m");
    Wrapper::log(out, 6, false, false, 0, 80, false, true, "%s", "truncated");
    EXPECT_STREQ(out, "trunc");
    Wrapper::log(out, sizeof out, true, false, 0, 200, false, false, "x");
    std::string s(out);
    ASSERT_GE(s.size(), 4u);
    EXPECT_EQ(s.substr(s.size() - 3), "  x");
}

} // namespace
