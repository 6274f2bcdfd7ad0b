/*
 * Checks the plain text rules of IMsg: building and recognising Message-IDs, finding and testing
 * e-mail addresses, testing newsgroup names, and sorting message types. The calls need no object,
 * and the tests are independent of each other. Most of them run a table of literal strings through
 * one function and then probe its length limit on both sides. Message-IDs are also generated in
 * quick succession to show that they stay distinct.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "message/imsg.h"

namespace {

TEST(Msgid, MadeForms) {
    std::string id;
    // The number is written as 16 upper-case hex digits with leading zeros. False selects the
    // prefix VM and uses the given host; true selects BG and the fallback host.
    IMsg::MsgidMake(&id, false, 1, "news.example.org");
    EXPECT_EQ(id, "<VM0000000000000001@news.example.org>");
    // 21 is everything but the host: two angle brackets, the two-letter prefix, 16 digits and the
    // "@".
    EXPECT_EQ(id.size(), 21u + strlen("news.example.org"));
    EXPECT_TRUE(IMsg::MsgidGenCheck(id));
    IMsg::MsgidMake(&id, true, 0x1234ABCDLL, "ignored");
    EXPECT_EQ(id, std::string("<BG000000001234ABCD@") + IMsg::fallbackHost + ">");
    EXPECT_TRUE(IMsg::MsgidCheck(id));
    // A BG identifier is well formed, but this stricter check accepts just the VM form.
    EXPECT_FALSE(IMsg::MsgidGenCheck(id));

    IMsg::MsgidGen(&id, false);
    EXPECT_TRUE(IMsg::MsgidGenCheck(id)) << id;
    // Identifiers made in a burst never repeat, even within one microsecond.
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        IMsg::MsgidGen(&id, true);
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

TEST(Msgid, GenCheck) {
    EXPECT_TRUE(IMsg::MsgidGenCheck("<VM00000000000000FF@h>"));
    EXPECT_FALSE(IMsg::MsgidGenCheck("<VM00000000000000ff@h>"));   // lower-case hex
    EXPECT_FALSE(IMsg::MsgidGenCheck("<BG00000000000000FF@h>"));
    // The extra letter in the host keeps the total length equal to that of the valid row above, so
    // it is the count of digits that fails.
    EXPECT_FALSE(IMsg::MsgidGenCheck("<VM0000000000000FF@hx>"));   // 15 digits
    EXPECT_FALSE(IMsg::MsgidGenCheck("<VM00000000000000FF@>"));
}

// A valid identifier has one "@" with text on both sides, inside one pair of angle brackets, and
// no blank, tab or further "<".
TEST(Msgid, Check) {
    struct Row {
        const char *id;
        bool ok;
    } rows[] = {
        {"<a@b>", true},
        {"<part1of3.abc$x@news.example.com>", true},
        {"<@b>", false},
        {"<a@>", false},
        {"<a@b@c>", false},
        {"<a b@c>", false},
        {"<>", false},
        {"a@b", false},
        {"<a@b", false},
        {"<ab>", false},
        {"<a\t@b>", false},
        {"<a<b@c>", false},
    };
    for (const Row &r : rows) EXPECT_EQ(IMsg::MsgidCheck(r.id), r.ok) << r.id;
    // 1 + 125 + 1 + 127 + 1 makes 255, the longest identifier allowed. One more "a" makes 256 and
    // is refused.
    std::string longest = "<" + std::string(125, 'a') + "@" + std::string(127, 'b') + ">";
    ASSERT_EQ(longest.size(), 255u);
    EXPECT_TRUE(IMsg::MsgidCheck(longest));
    EXPECT_FALSE(IMsg::MsgidCheck("<" + std::string(126, 'a') + "@" + std::string(127, 'b') + ">"));
    EXPECT_FALSE(IMsg::MsgidChar(0));
    EXPECT_TRUE(IMsg::MsgidChar('$'));
}

struct EmailRow {
    const char *text;
    const char *found;   // null: none
};

TEST(Email, Find) {
    // Dots limit what belongs to an address: the leading ones are left out, "a..john" starts after
    // the double dot, and "example..com" ends before it. An "@" that gives no address does not end
    // the search, as the row with "first @ second" shows.
    const EmailRow rows[] = {
        {"Write to john.doe+news@example.com.", "john.doe+news@example.com"},
        {"see.john@example.com", "see.john@example.com"},
        {"...john@example.com", "john@example.com"},
        {"a..john@example.com", "john@example.com"},
        {"john@.example.com", nullptr},
        {"john.@example.com", nullptr},
        {"@example.com", nullptr},
        {"123456@example.com", nullptr},       // six digits: a key, not a person
        {"user12345@example.com", "user12345@example.com"},
        {"<abc123@news.example.com>", "abc123@news.example.com"},
        {"john@example..com", "john@example"},
        {"_x@example.com", nullptr},            // local part must start with a letter or digit
        {"first @ second, then jane@example.org", "jane@example.org"},
        {"no address here", nullptr},
    };
    for (const EmailRow &r : rows) {
        // The start values are not zero, so the check below can tell whether a failed search
        // really sets both to 0.
        size_t s = 99, e = 99;
        bool ok = IMsg::EmailFind(r.text, &s, &e);
        EXPECT_EQ(ok, r.found != nullptr) << r.text;
        if (ok && r.found) {
            // The end is the index of the last character, not one past it, hence the + 1.
            EXPECT_EQ(std::string(r.text).substr(s, e - s + 1), r.found) << r.text;
        } else {
            EXPECT_EQ(s + e, 0u);
        }
    }
    std::string tooLong = std::string(70, 'a') + "@" + std::string(10, 'b') + ".com";
    // Null pointers are accepted when the position is not needed.
    EXPECT_FALSE(IMsg::EmailFind(tooLong, nullptr, nullptr));
    // A domain of more than 70 characters fails the host-name check.
    EXPECT_FALSE(IMsg::EmailFind("x@" + std::string(71, 'd') + ".org", nullptr, nullptr));
    EXPECT_TRUE(IMsg::EmailFind("x@" + std::string(60, 'd') + ".org", nullptr, nullptr));
    EXPECT_TRUE(IMsg::EmailCheck("jane@example.org"));
    // The whole text must be the address; one trailing blank is enough to fail, though EmailFind
    // would find the address inside.
    EXPECT_FALSE(IMsg::EmailCheck("jane@example.org "));
    EXPECT_FALSE(IMsg::EmailCheck(""));
    EXPECT_TRUE(IMsg::EmailCheckPtr("jane@example.org"));
    EXPECT_FALSE(IMsg::EmailCheckPtr(nullptr));
}

TEST(Newsgroups, Check) {
    struct Row {
        const char *name;
        bool ok;
    } rows[] = {
        {"comp.lang.c", true},
        {"de.comp.lang.c++", true},
        {"alt.binaries.sounds.mp3-", true},
        {"fr.rec.cuisine", true},
        {"1.2.3", false},
        {".comp.lang", false},
        {"comp.lang.", false},
        {"comp..lang", false},
        {"comp lang", false},
        {"", false},
        {"_comp", false},
        {"comp.lang_", false},
        {"alt.\xC3\xBC" "ber", true},       // two-byte UTF-8
        {"\xE6\x97\xA5\xE6\x9C\xAC", true},   // only three-byte characters
        {"alt.\xF0\x9F\x98\x80", false},     // four-byte sequences are not allowed
        {"alt.\xC3", false},                 // cut-off sequence
        {"alt.\xFF", false},
    };
    for (const Row &r : rows) EXPECT_EQ(IMsg::NewsCheck(r.name), r.ok) << r.name;
    EXPECT_TRUE(IMsg::NewsCheck(std::string(72, 'a')));
    EXPECT_FALSE(IMsg::NewsCheck(std::string(73, 'a')));
    // The limit of 72 counts characters, not bytes: 72 times "ä" takes 144 bytes and still passes.
    std::string utf72;
    for (int i = 0; i < 72; ++i) utf72 += "\xC3\xA4";
    EXPECT_TRUE(IMsg::NewsCheck(utf72));
    EXPECT_FALSE(IMsg::NewsCheck(utf72 + "a"));
}

// 15 is a mail type, and 16 is already outside the valid range. Having a body depends on the exact
// type, not just on being news: typeNewsFailed has one and typeNewsMarked does not.
TEST(MsgType, Predicates) {
    EXPECT_TRUE(IMsg::TypeIsNews(IMsg::typeNewsFailed));
    EXPECT_FALSE(IMsg::TypeIsNews(IMsg::typeMail));
    EXPECT_TRUE(IMsg::TypeIsMail(15));
    EXPECT_FALSE(IMsg::TypeIsValid(16));
    EXPECT_FALSE(IMsg::TypeHasBody(IMsg::typeNewsMarked));
    EXPECT_TRUE(IMsg::TypeHasBody(IMsg::typeNewsFailed));
    EXPECT_FALSE(IMsg::TypeAutoRead(IMsg::typeNewsHeader));
    EXPECT_TRUE(IMsg::TypeAutoRead(IMsg::typeNews));
}

}  // namespace
