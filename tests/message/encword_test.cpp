#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "message/header_block.h"

namespace {

struct DecodeRow {
    const char *raw;
    Charset::Id charset; // of the raw header bytes
    const char *expect;
};

std::string decoded(const std::string &raw, Charset::Id cs) {
    std::string out;
    HeaderBlock::headerDecode(&out, raw, cs);
    return out;
}

TEST(EncodedWords, Decode) {
    const DecodeRow rows[] = {
        {"=?ISO-8859-1?Q?caf=E9?= =?ISO-8859-1?Q?_au_lait?=", Charset::ISO_8859_1, "café au lait"},
        {"=?UTF-8?B?R3LDvMOfZQ==?=", Charset::ISO_8859_1, "Grüße"},
        {"=?utf-8?q?Gr=c3=bc=c3=9fe?=", Charset::ISO_8859_1, "Grüße"},
        {"=?utf-8?b?w6k=?=", Charset::ISO_8859_1, "é"},
        {"Re: =?KOI8-R?B?8NLJ18XU?=", Charset::ISO_8859_1, "Re: Привет"},
        {"=?windows-1251?Q?=CF=F0=E8=E2=E5=F2?= world", Charset::ISO_8859_1, "Привет world"},
        {"=?ISO-8859-2?Q?Za=BF=F3=B3=E6_g=EA=B6l=B1_ja=BC=F1?=", Charset::ISO_8859_1, "Zażółć gęślą jaźń"},
        {"=?ISO-8859-7?B?xevr5+3p6tw=?=", Charset::ISO_8859_1, "Ελληνικά"},
        {"=?ISO-8859-15?Q?Preis_10_=A4?=", Charset::ISO_8859_1, "Preis 10 €"},
        {"=?Windows-1252?Q?=93quoted=94?=", Charset::ISO_8859_1, "“quoted”"},
        {"=?Macintosh?Q?K=9Aln?=", Charset::ISO_8859_1, "Köln"},
        {"=?US-ASCII?Q?plain?=", Charset::ISO_8859_1, "plain"},
        // White space between adjacent words goes, also folding white space ...
        {"=?UTF-8?Q?a?=\t  =?UTF-8?Q?b?=", Charset::ISO_8859_1, "ab"},
        {"=?UTF-8?Q?a?= =?UTF-8?Q?b?= =?UTF-8?Q?c?=", Charset::ISO_8859_1, "abc"},
        // ... but not a blank that a word decodes to, nor text between words.
        {"=?UTF-8?Q?Gr=C3=BC=C3=9Fe_?= =?UTF-8?Q?aus_K=C3=B6ln?=", Charset::ISO_8859_1, "Grüße aus Köln"},
        {"=?UTF-8?Q?a?= and =?UTF-8?Q?b?=", Charset::ISO_8859_1, "a and b"},
        {"x =?UTF-8?Q?a?= y", Charset::ISO_8859_1, "x a y"},
        {"abc=?UTF-8?Q?d?=e", Charset::ISO_8859_1, "abcde"},
        // 8-bit header text is read in the message's character set, words in their own.
        {"\xF0\xD2\xC9\xD7\xC5\xD4 =?UTF-8?Q?=E2=82=AC?=", Charset::KOI8_R, "Привет €"},
        {"Caf\xE9\tcr\xE8me", Charset::ISO_8859_1, "Café crème"},
        {"caf\xC3\xA9", Charset::UTF8, "café"},
        {"  \t padded  ", Charset::ISO_8859_1, "padded"},
        {"", Charset::ISO_8859_1, "<None>"},
        {"   ", Charset::ISO_8859_1, "<None>"},
        {"=?UTF-8?Q?_?=", Charset::ISO_8859_1, "<None>"},
    };
    for (const DecodeRow &r : rows) EXPECT_EQ(decoded(r.raw, r.charset), r.expect) << r.raw;
}

// Broken words and words in sets outside the table stay as they are.
TEST(EncodedWords, BrokenAreKeptLiterally) {
    const std::string longWord = "=?UTF-8?Q?" + std::string(190, 'a') + "?="; // 202 characters
    const std::string longName = "=?" + std::string(129, 'X') + "?Q?abc?=";
    const DecodeRow rows[] = {
        {"=?X-UNKNOWN?Q?abc?=", Charset::ISO_8859_1, "=?X-UNKNOWN?Q?abc?="},
        {"=?UTF-8?Q?"
         "?=",
         Charset::ISO_8859_1,
         "=?UTF-8?Q?"
         "?="}, // empty text
        {"=?UTF-8?X?abc?=", Charset::ISO_8859_1, "=?UTF-8?X?abc?="},
        {"=?UTF-8?Q?abc", Charset::ISO_8859_1, "=?UTF-8?Q?abc"},
        {"=?UTF-8?Q", Charset::ISO_8859_1, "=?UTF-8?Q"},
        {"=?UTF-8", Charset::ISO_8859_1, "=?UTF-8"},
        {"=?", Charset::ISO_8859_1, "=?"},
        {"=?UTF-8?Qabc?=", Charset::ISO_8859_1, "=?UTF-8?Qabc?="},
        // Base64 without a byte in it, base64 of a UTF-8 word that gives no UTF-8
        // once its damage is passed over, and sets nobody knows: shown as they
        // stand (RFC 2047 section 6.3).
        {"x =?UTF-8?B?!!!?= y", Charset::ISO_8859_1, "x =?UTF-8?B?!!!?= y"},
        {"=?UTF-8?B?%%%notbase64?= tail", Charset::ISO_8859_1, "=?UTF-8?B?%%%notbase64?= tail"},
        {"=?UTF-8?B?Q?=", Charset::ISO_8859_1, "=?UTF-8?B?Q?="}, // a lone unit
        {"a =?UTF-8?Q?b?= =?UTF-8?B?***?= =?UTF-8?Q?c?=", Charset::ISO_8859_1, "a b =?UTF-8?B?***?= c"},
        {"=?X-NO-SUCH-SET?B?QUJD?=", Charset::ISO_8859_1, "=?X-NO-SUCH-SET?B?QUJD?="},
        // Malformed contents of a recognised word are decoded as far as they go.
        {"=?ISO-8859-1?Q?=?=", Charset::ISO_8859_1, "="},
        {"=?ISO-8859-1?Q?=4=G1?=", Charset::ISO_8859_1, "=4=G1"},
        {"=?UTF-8?B?QUI?=", Charset::ISO_8859_1, "AB"}, // padding left off, as many encoders do
        // Damaged base64 gives what its groups hold, as other readers decode it:
        // short padding, data after the padding, bytes outside the alphabet.
        {"=?UTF-8?B?dm=?=", Charset::ISO_8859_1, "v"},
        {"=?UTF-8?B?QQ=?=", Charset::ISO_8859_1, "A"},
        {"=?UTF-8?B?QQ==QUJD?=", Charset::ISO_8859_1, "AABC"},
        {"=?UTF-8?B?R3Jl!ZXQ*=?=", Charset::ISO_8859_1, "Greet"},
        {"=?ISO-8859-1?B?Y2Fm6Q=?= ok", Charset::ISO_8859_1, "café ok"},
        // Bytes of a UTF-8 word outside UTF-8 are read as Windows-1252, where that
        // set has them, else U+FFFD: what is handed up is always valid UTF-8.
        {"=?UTF-8?B?/w==?=", Charset::ISO_8859_1, "ÿ"},
        {"=?UTF-8?Q?caf=E9_=81?=", Charset::ISO_8859_1, "café \uFFFD"},
        {"=?Windows-1252?Q?=81?=", Charset::ISO_8859_1, "\uFFFD"}, // undefined in the set
        {"=?ISO-8859-1?Q?a=00b?=", Charset::ISO_8859_1, "a b"},
    };
    for (const DecodeRow &r : rows) EXPECT_EQ(decoded(r.raw, r.charset), r.expect) << r.raw;
    EXPECT_EQ(decoded(longWord, Charset::ISO_8859_1), longWord);
    EXPECT_EQ(decoded(longName, Charset::ISO_8859_1), longName);
    // The longest word that is still decoded: 200 characters.
    const std::string longest = "=?UTF-8?Q?" + std::string(188, 'a') + "?=";
    EXPECT_EQ(decoded(longest, Charset::ISO_8859_1), std::string(188, 'a'));
}

// Faults met in published test tables of mail libraries, one row each.
TEST(EncodedWords, FaultsOfOtherReaders) {
    const DecodeRow rows[] = {
        // Aliases of the table's sets, and the RFC 2231 language after a "*".
        {"=?latin-1?Q?caf=E9?=", Charset::ISO_8859_1, "café"},
        {"=?latin1?Q?caf=E9?=", Charset::ISO_8859_1, "café"},
        {"=?utf8?Q?x?= ", Charset::ISO_8859_1, "x"},
        {"=?US-ASCII*EN?Q?Keith_Moore?=", Charset::ISO_8859_1, "Keith Moore"},
        {"=?UTF-8*en-US?B?R3LDvMOfZQ==?=", Charset::ISO_8859_1, "Grüße"},
        // A quoted-printable escape, or a character's bytes, split across two words
        // in one set: the character comes out whole.
        {"=?UTF-8?Q?Andr=C3?= =?UTF-8?Q?=A9_Pirard?=", Charset::ISO_8859_1, "André Pirard"},
        // An escape or a base64 group split between two words: the texts are joined
        // before they are decoded. Words of one set in the two encodings join their bytes.
        {"=?UTF-8?Q?Andr=C3=A?= =?UTF-8?Q?9_Pirard?=", Charset::ISO_8859_1, "André Pirard"},
        {"=?UTF-8?Q?Andr=?= =?UTF-8?Q?C3=A9?=", Charset::ISO_8859_1, "André"},
        {"=?UTF-8?B?R3L?= =?UTF-8?B?DvMOfZQ==?=", Charset::ISO_8859_1, "Grüße"},
        {"=?UTF-8?B?YQ==?= =?UTF-8?B?Yg==?=", Charset::ISO_8859_1, "ab"},
        {"=?UTF-8?Q?=C3?= =?UTF-8?B?qQ==?=", Charset::ISO_8859_1, "é"},
        {"=?UTF-8?Q?a=?= x =?UTF-8?Q?3D?=", Charset::ISO_8859_1, "a= x 3D"}, // text between: no join
        {"=?UTF-8?B?5pel5pys?= =?UTF-8?B?6Kqe?=", Charset::ISO_8859_1, "日本語"},
        {"=?Shift_JIS?B?k/qWe4w=?= =?Shift_JIS?B?6g==?=", Charset::ISO_8859_1, "日本語"},
        // Words in two sets stay apart; text between words keeps the words apart.
        {"=?ISO-8859-1?Q?caf=E9?= =?KOI8-R?Q?=C1?=", Charset::ISO_8859_1, "caféа"},
        {"=?UTF-8?Q?=C3?= x =?UTF-8?Q?=A9?=", Charset::ISO_8859_1, "Ã x ©"},
        // Sets beyond the old table, as Japanese, Chinese and Korean groups write them.
        {"=?Shift_JIS?B?k/qWe4zq?=", Charset::ISO_8859_1, "日本語"},
        {"=?x-sjis?B?k/qWe4zq?=", Charset::ISO_8859_1, "日本語"},
        {"=?GB2312?B?xOO6ww==?=", Charset::ISO_8859_1, "你好"},
        {"=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", Charset::ISO_8859_1, "日本語"},
        {"=?ks_c_5601-1987?B?x9Gxub7u?=", Charset::ISO_8859_1, "한국어"},
        {"=?big5?B?pKSk5Q==?=", Charset::ISO_8859_1, "中文"},
        {"=?VISCII?Q?Vi=AEt?=", Charset::ISO_8859_1, "Việt"}, // only iconv knows it
        // Eight-bit text without words: valid UTF-8 is UTF-8 whatever the article's
        // set, anything else is in that set.
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         Charset::ISO_8859_1, "Grüße"},
        {"\x93\xFA\x96{\x8C\xEA", Charset::SHIFT_JIS, "日本語"},
        {"\xC4\xE3\xBA\xC3 =?UTF-8?Q?=E2=82=AC?=", Charset::GBK, "你好 €"},
        {"caf\xE9 \x80", Charset::UTF8, "café €"},
        {"x\xFE\xC3(", Charset::UTF16LE, "xþÃ("}, // not a set a header line is in
        // Seven-bit ISO-2022-JP written straight into the header, as old Japanese
        // clients did: its escape sequences name it.
        {"Re: \x1B$BF|K\\8l\x1B(B", Charset::ISO_8859_1, "Re: 日本語"},
        {"\x1B$BF|K\\8l\x1B(B", Charset::ISO_2022_JP, "日本語"},
    };
    for (const DecodeRow &r : rows) EXPECT_EQ(decoded(r.raw, r.charset), r.expect) << r.raw;
}

TEST(EncodedWords, FindReportsTheWord) {
    const char *v = "x =?ISO-8859-2?b?QUJD?= y";
    HeaderBlock::Encode w;
    EXPECT_FALSE(HeaderBlock::hdrDecodeFind(v, v + strlen(v), &w));
    ASSERT_TRUE(HeaderBlock::hdrDecodeFind(v + 2, v + strlen(v), &w));
    EXPECT_EQ(w.charset, Charset::ISO_8859_2);
    EXPECT_EQ(w.encoding, 'B');
    EXPECT_EQ(std::string(w.text, w.textLen), "QUJD");
    EXPECT_EQ(w.wordLen, 21u);
    // The end of the text is respected even without a terminator.
    std::string cut = "=?UTF-8?Q?abc?=";
    EXPECT_FALSE(HeaderBlock::hdrDecodeFind(cut.data(), cut.data() + cut.size() - 1, &w));
}

struct EncodeRow {
    const char *value;
    Charset::Id charset;
    const char *expect;
};

TEST(EncodedWords, Encode) {
    const EncodeRow rows[] = {
        {"Grüße", Charset::ISO_8859_1, "=?ISO-8859-1?Q?Gr=FC=DFe?="},
        {"a b", Charset::ISO_8859_1, "a b"},
        {"ä-b c", Charset::ISO_8859_1, "=?ISO-8859-1?Q?=E4=2Db_c?="},
        {"Grüße", Charset::UTF8, "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?="},
        {"Привет", Charset::KOI8_R, "=?KOI8-R?Q?=F0=D2=C9=D7=C5=D4?="},
        {"Привет", Charset::WINDOWS_1251, "=?Windows-1251?Q?=CF=F0=E8=E2=E5=F2?="},
        {"10 €", Charset::ISO_8859_1, "=?ISO-8859-1?Q?10_=1A?="},
        {"tab\there", Charset::ISO_8859_1, "=?ISO-8859-1?Q?tab=09here?="},
        {"café", Charset::US_ASCII, "=?US-ASCII?Q?cafi?="},
        {"x*y", Charset::NO_CHARSET, "x*y"},
        {"é*", Charset::NO_CHARSET, "=?ISO-8859-1?Q?=E9*?="},
        // Text that a reader would take for an encoded word is encoded itself.
        {"a =?b?= c", Charset::US_ASCII, "=?US-ASCII?Q?a_=3D=3Fb=3F=3D_c?="},
        {"日本語", Charset::ISO_2022_JP, "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?="},
        {"한국어", Charset::EUC_KR, "=?EUC-KR?B?x9Gxub7u?="},
    };
    for (const EncodeRow &r : rows) {
        std::string out;
        HeaderBlock::hdrEncode(&out, r.value, r.charset);
        EXPECT_EQ(out, r.expect) << r.value;
    }
    // Whatever a set can hold comes back unchanged through both directions.
    const EncodeRow trips[] = {
        {"Zażółć gęślą jaźń", Charset::ISO_8859_2, nullptr}, {"Ελληνικά", Charset::ISO_8859_7, nullptr},
        {"Привет, мир", Charset::KOI8_R, nullptr},           {"œuvre à 10 €", Charset::ISO_8859_15, nullptr},
        {"日本語のテキスト", Charset::UTF8, nullptr},        {"Ünïcödé (x=y)?", Charset::WINDOWS_1252, nullptr},
    };
    for (const EncodeRow &r : trips) {
        std::string enc;
        HeaderBlock::hdrEncode(&enc, r.value, r.charset);
        EXPECT_EQ(decoded(enc, Charset::ISO_8859_1), r.value) << enc;
    }
}

TEST(EncodedWords, LongValuesBecomeWordsOfAtMost75Characters) {
    std::string longCyrillic, longLatin;
    for (int i = 0; i < 40; ++i) longCyrillic += "Привет ";
    for (int i = 0; i < 60; ++i) longLatin += "Grüße ";
    const EncodeRow rows[] = {{longCyrillic.c_str(), Charset::UTF8, nullptr},
                              {longCyrillic.c_str(), Charset::KOI8_R, nullptr},
                              {longLatin.c_str(), Charset::ISO_8859_1, nullptr}};
    for (const EncodeRow &r : rows) {
        std::string enc;
        HeaderBlock::hdrEncode(&enc, r.value, r.charset);
        size_t words = 0;
        for (size_t b = 0; b < enc.size();) {
            size_t e = enc.find(' ', b);
            if (e == std::string::npos) e = enc.size();
            std::string word = enc.substr(b, e - b);
            EXPECT_LE(word.size(), 75u) << word;
            EXPECT_EQ(word.rfind("=?", 0), 0u) << word;
            ++words;
            b = e + 1;
        }
        EXPECT_GT(words, 1u);
        // The trailing blank of the value is trimmed by the reader.
        EXPECT_EQ(decoded(enc, Charset::ISO_8859_1), std::string(r.value).substr(0, strlen(r.value) - 1)) << enc;
    }
}

} // namespace

namespace {

// Outgoing words in the multi-byte sets: "B" words that each decode on their own
// (whole characters, ISO-2022 words back in ASCII at their end), within 75.
TEST(EncodedWords, EncodeMultiByteSetsWordByWord) {
    std::string jp;
    for (int i = 0; i < 12; ++i) jp += "日本語のテキスト";
    const Charset::Id sets[] = {Charset::ISO_2022_JP, Charset::SHIFT_JIS, Charset::EUC_JP, Charset::UTF8};
    for (Charset::Id cs : sets) {
        SCOPED_TRACE(Charset::name(cs));
        std::string enc;
        HeaderBlock::hdrEncode(&enc, jp, cs, strlen("Subject"));
        std::string whole;
        size_t words = 0;
        for (size_t b = 0; b < enc.size();) {
            size_t e = enc.find(' ', b);
            if (e == std::string::npos) e = enc.size();
            std::string word = enc.substr(b, e - b), alone;
            EXPECT_LE(word.size(), words == 0 ? 78u - strlen("Subject: ") : 75u) << word;
            if (cs != Charset::UTF8) {
                EXPECT_NE(word.find("?B?"), std::string::npos) << word;
            }
            HeaderBlock::headerDecode(&alone, word, Charset::ISO_8859_1);
            EXPECT_EQ(alone.find("\uFFFD"), std::string::npos) << word;
            whole += alone;
            ++words;
            b = e + 1;
        }
        EXPECT_GT(words, 2u);
        EXPECT_EQ(whole, jp);
    }
}

// Composed headers with encoded words are folded within 78 characters, and read
// back to what was typed; a non-ASCII Organization goes out encoded.
TEST(EncodedWords, ComposedHeadersFoldWithin78) {
    HeaderBlock::SendInfo info;
    info.charset = Charset::UTF8;
    info.author = "Zoë Ångström-Lindqvist";
    info.email = "zoe@example.se";
    info.newsgroups = "se.test";
    info.organization = "Kungliga Tekniska högskolan, Institutionen för datavetenskap";
    info.subject = "Re: Grüße aus München und Köln – ein längerer Betreff mit Umlauten äöü";
    std::vector<std::string> out;
    HeaderBlock h;
    ASSERT_TRUE(h.write(
        [&out](std::string_view l) {
            out.emplace_back(l);
            return true;
        },
        &info, 1));
    HeaderBlock back;
    for (const std::string &l : out) {
        EXPECT_LE(l.size(), 78u) << l;
        back.add(l);
    }
    back.end();
    EXPECT_EQ(back.stringSubject(), info.subject);
    EXPECT_EQ(back.stringAuthor(), info.author);
    EXPECT_EQ(back.stringEmail(), info.email);
    EXPECT_EQ(back.string(HeaderBlock::vsOrganization), info.organization);
    bool orgEncoded = false;
    for (const std::string &l : out) orgEncoded = orgEncoded || l.rfind("Organization: =?UTF-8?Q?", 0) == 0;
    EXPECT_TRUE(orgEncoded);
}

} // namespace
