/*
 * Tests how message identifiers are built and recognised, how e-mail addresses and newsgroup names
 * are checked, and how numeric message types are classified. Identifiers come from make() or
 * generate() and go straight to isOwn() and isValid(), so builder and recogniser are held to one
 * format. Much of the rest is tables of input and expected result, with the input printed on
 * failure. Each test builds its own data and needs none of the others to have run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "message/message_format.h"

namespace {

TEST(Msgid, MadeForms) {
    std::string id;
    // The fixed parts give the 21 checked below: "<VM" is 3, the zero-padded hex number 16, "@"
    // and ">" one each.
    MessageIds::make(&id, false, 1, "news.example.org");
    EXPECT_EQ(id, "<VM0000000000000001@news.example.org>");
    EXPECT_EQ(id.size(), 21u + strlen("news.example.org"));
    EXPECT_TRUE(MessageIds::isOwn(id));
    // With true the prefix becomes BG and the host passed in is dropped in favour of fallbackHost.
    // The result stays valid but is not counted as own.
    MessageIds::make(&id, true, 0x1234ABCDLL, "ignored");
    EXPECT_EQ(id, std::string("<BG000000001234ABCD@") + MessageIds::fallbackHost + ">");
    EXPECT_TRUE(MessageIds::isValid(id));
    EXPECT_FALSE(MessageIds::isOwn(id));

    MessageIds::generate(&id, false);
    EXPECT_TRUE(MessageIds::isOwn(id)) << id;
    // Identifiers made in a burst never repeat, even within one microsecond.
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        MessageIds::generate(&id, true);
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

TEST(Msgid, GenCheck) {
    EXPECT_TRUE(MessageIds::isOwn("<VM00000000000000FF@h>"));
    EXPECT_FALSE(MessageIds::isOwn("<VM00000000000000ff@h>")); // lower-case hex
    EXPECT_FALSE(MessageIds::isOwn("<BG00000000000000FF@h>"));
    // The longer host keeps the total at 22 characters, the same as the accepted identifier, so a
    // check of the length alone would miss the lost digit.
    EXPECT_FALSE(MessageIds::isOwn("<VM0000000000000FF@hx>")); // 15 digits
    EXPECT_FALSE(MessageIds::isOwn("<VM00000000000000FF@>"));
}

TEST(Msgid, Check) {
    struct Row {
        const char *id;
        bool ok;
    } rows[] = {
        {"<a@b>", true},    {"<part1of3.abc$x@news.example.com>", true},
        {"<@b>", false},    {"<a@>", false},
        {"<a@b@c>", false}, {"<a b@c>", false},
        {"<>", false},      {"a@b", false},
        {"<a@b", false},    {"<ab>", false},
        {"<a\t@b>", false}, {"<a<b@c>", false},
    };
    for (const Row &r : rows) EXPECT_EQ(MessageIds::isValid(r.id), r.ok) << r.id;
    // 1 + 125 + 1 + 127 + 1 = 255 characters is still accepted; one more letter before the "@"
    // makes 256 and is refused.
    std::string longest = "<" + std::string(125, 'a') + "@" + std::string(127, 'b') + ">";
    ASSERT_EQ(longest.size(), 255u);
    EXPECT_TRUE(MessageIds::isValid(longest));
    EXPECT_FALSE(MessageIds::isValid("<" + std::string(126, 'a') + "@" + std::string(127, 'b') + ">"));
    EXPECT_FALSE(MessageIds::isIdChar(0));
    EXPECT_TRUE(MessageIds::isIdChar('$'));
}

struct EmailRow {
    const char *text;
    const char *found; // null: none
};

TEST(Email, find) {
    const EmailRow rows[] = {
        {"Write to john.doe+news@example.com.", "john.doe+news@example.com"},
        {"see.john@example.com", "see.john@example.com"},
        {"...john@example.com", "john@example.com"},
        {"a..john@example.com", "john@example.com"},
        {"john@.example.com", nullptr},
        {"john.@example.com", nullptr},
        {"@example.com", nullptr},
        {"123456@example.com", nullptr}, // six digits: a key, not a person
        {"user12345@example.com", "user12345@example.com"},
        {"<abc123@news.example.com>", "abc123@news.example.com"},
        {"john@example..com", "john@example"},
        {"_x@example.com", nullptr}, // local part must start with a letter or digit
        {"first @ second, then jane@example.org", "jane@example.org"},
        {"no address here", nullptr},
    };
    for (const EmailRow &r : rows) {
        // Both start at 99 so that a failed search has to reset them to 0 itself to pass.
        size_t s = 99, e = 99;
        bool ok = Addresses::findEmail(r.text, &s, &e);
        EXPECT_EQ(ok, r.found != nullptr) << r.text;
        if (ok && r.found) {
            // e is the index of the last character, not one past it, hence the + 1. In the first
            // row s is 9 and e is 33, which gives 25 characters.
            EXPECT_EQ(std::string(r.text).substr(s, e - s + 1), r.found) << r.text;
        } else {
            EXPECT_EQ(s + e, 0u);
        }
    }
    // The domain has only 14 characters here, so the refusal must come from the long local part or
    // the total length.
    std::string tooLong = std::string(70, 'a') + "@" + std::string(10, 'b') + ".com";
    EXPECT_FALSE(Addresses::findEmail(tooLong, nullptr, nullptr));
    // A domain of more than 70 characters fails the host-name check.
    EXPECT_FALSE(Addresses::findEmail("x@" + std::string(71, 'd') + ".org", nullptr, nullptr));
    EXPECT_TRUE(Addresses::findEmail("x@" + std::string(60, 'd') + ".org", nullptr, nullptr));
    EXPECT_TRUE(Addresses::isEmail("jane@example.org"));
    // isEmail() wants the whole string to be the address; one trailing blank is enough to fail.
    EXPECT_FALSE(Addresses::isEmail("jane@example.org "));
    EXPECT_FALSE(Addresses::isEmail(""));
    EXPECT_TRUE(Addresses::isEmailPtr("jane@example.org"));
    EXPECT_FALSE(Addresses::isEmailPtr(nullptr));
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
        {"alt.\xC3\xBC"
         "ber",
         true},                             // two-byte UTF-8
        {"\xE6\x97\xA5\xE6\x9C\xAC", true}, // only three-byte characters
        {"alt.\xF0\x9F\x98\x80", false},    // four-byte sequences are not allowed
        {"alt.\xC3", false},                // cut-off sequence
        {"alt.\xFF", false},
    };
    for (const Row &r : rows) EXPECT_EQ(Addresses::isNewsgroup(r.name), r.ok) << r.name;
    EXPECT_TRUE(Addresses::isNewsgroup(std::string(72, 'a')));
    EXPECT_FALSE(Addresses::isNewsgroup(std::string(73, 'a')));
    // The limit of 72 counts characters, not bytes: these 72 two-byte letters take 144 bytes and
    // pass, and a single further "a" fails.
    std::string utf72;
    for (int i = 0; i < 72; ++i) utf72 += "\xC3\xA4";
    EXPECT_TRUE(Addresses::isNewsgroup(utf72));
    EXPECT_FALSE(Addresses::isNewsgroup(utf72 + "a"));
}

TEST(MsgType, Predicates) {
    EXPECT_TRUE(typeIsNews(typeNewsFailed));
    EXPECT_FALSE(typeIsNews(typeMail));
    EXPECT_TRUE(typeIsMail(15));
    EXPECT_FALSE(typeIsValid(16));
    EXPECT_FALSE(typeHasBody(typeNewsMarked));
    EXPECT_TRUE(typeHasBody(typeNewsFailed));
    EXPECT_FALSE(typeAutoRead(typeNewsHeader));
    EXPECT_TRUE(typeAutoRead(typeNews));
}

} // namespace
