#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "message/bintext.h"
#include "message/imsg.h"

namespace {

std::string conv(IMsg::Charset from, const std::string &text, IMsg::Charset to, bool *ok = nullptr) {
    std::string out;
    bool r = IMsg::CharsetConvert(from, text, to, &out);
    if (ok) *ok = r;
    return out;
}

// Feeds the text one byte at a time with one state, as a body reader feeding pieces does.
std::string convBytewise(IMsg::Charset from, const std::string &text, IMsg::Charset to) {
    IMsg::ConvState state;
    std::string all, piece;
    for (char c : text) {
        (void)IMsg::CharsetConvert(from, std::string(1, c), to, &piece, &state);
        all += piece;
    }
    return all;
}

TEST(Charset, NamesAndValues) {
    EXPECT_EQ(IMsg::CharsetValue("utf-8"), IMsg::UTF8);
    EXPECT_EQ(IMsg::CharsetValue("UTF8"), IMsg::NO_CHARSET);
    EXPECT_EQ(IMsg::CharsetValue(""), IMsg::NO_CHARSET);
    EXPECT_EQ(IMsg::CharsetValue("iso-8859-1"), IMsg::ISO_8859_1);
    EXPECT_EQ(IMsg::CharsetValue("windows-1252"), IMsg::WINDOWS_1252);
    EXPECT_EQ(IMsg::CharsetValue("latin1"), IMsg::NO_CHARSET);   // no aliases
    EXPECT_EQ(IMsg::CharsetValue("koi8-r"), IMsg::KOI8_R);
    EXPECT_STREQ(IMsg::CharsetString(IMsg::NO_CHARSET), "ISO-8859-1");
    EXPECT_STREQ(IMsg::CharsetString(IMsg::MACINTOSH), "Macintosh");
    EXPECT_EQ(IMsg::CharsetMakeValid(IMsg::NO_CHARSET), IMsg::ISO_8859_1);
    EXPECT_EQ(IMsg::CharsetMakeValid(IMsg::Charset(11)), IMsg::ISO_8859_1);
    EXPECT_TRUE(IMsg::CharsetIsValid(IMsg::US_ASCII));
    EXPECT_TRUE(IMsg::CharsetIsValid(IMsg::UTF8));
    EXPECT_FALSE(IMsg::CharsetIsValid(IMsg::NO_CHARSET));
    uint32_t v = 16, bad = 300;
    EXPECT_TRUE(IMsg::CharsetIsValidPtr(&v));
    EXPECT_FALSE(IMsg::CharsetIsValidPtr(&bad));

    // Table order is menu order, and every name finds its own value again.
    const uint32_t order[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 21, 22, 23, 16, 10, 201, 200, 17, 14};
    size_t i = 0;
    for (const STR::INDEX *p = IMsg::indexCharset; p->name && p->name[0]; ++p, ++i) {
        ASSERT_LT(i, std::size(order));
        EXPECT_EQ(p->value, order[i]);
        EXPECT_EQ(IMsg::CharsetValue(p->name), p->value) << p->name;
    }
    EXPECT_EQ(i, std::size(order));
}

struct ConvRow {
    IMsg::Charset cs;
    const char *bytes;   // in the set
    const char *utf8;
};

// One sample per set; the same text must come back when converted the other way.
const ConvRow convRows[] = {
    {IMsg::ISO_8859_1, "caf\xE9 \xFC\xDF", "café üß"},
    {IMsg::ISO_8859_2, "\xB1\xE6\xEA\xB3\xF1\xF3\xB6\xBC\xBF", "ąćęłńóśźż"},
    {IMsg::ISO_8859_5, "\xBF\xE0\xD8\xD2\xD5\xE2", "Привет"},
    {IMsg::ISO_8859_7, "\xE1\xE2\xE3", "αβγ"},
    {IMsg::ISO_8859_9, "\xFE\xF0\xFD", "şğı"},
    {IMsg::ISO_8859_15, "\xA4 \xBD", "€ œ"},
    {IMsg::KOI8_R, "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
    {IMsg::WINDOWS_1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
    {IMsg::WINDOWS_1252, "\x93quoted\x94 \x80\x85", "“quoted” €…"},
    {IMsg::MACINTOSH, "\x8A\x9A\xA7", "äöß"},
    {IMsg::UTF8, "Grüße", "Grüße"},
};

TEST(Charset, ConvertsBothWaysWholeAndBytewise) {
    for (const ConvRow &r : convRows) {
        SCOPED_TRACE(IMsg::CharsetString(r.cs));
        bool ok = false;
        EXPECT_EQ(conv(r.cs, r.bytes, IMsg::UTF8, &ok), r.utf8);
        EXPECT_TRUE(ok);
        EXPECT_EQ(conv(IMsg::UTF8, r.utf8, r.cs, &ok), r.bytes);
        EXPECT_TRUE(ok);
        EXPECT_EQ(convBytewise(r.cs, r.bytes, IMsg::UTF8), r.utf8);
        EXPECT_EQ(convBytewise(IMsg::UTF8, r.utf8, r.cs), r.bytes);
    }
}

TEST(Charset, SubstitutesWhatCannotBeRepresented) {
    // Characters outside the target set: one 0x1A per character, not per byte.
    EXPECT_EQ(conv(IMsg::UTF8, "a€b", IMsg::ISO_8859_1), "a\x1A" "b");
    EXPECT_EQ(conv(IMsg::UTF8, "日本", IMsg::KOI8_R), "\x1A\x1A");
    // Bytes that Windows-1252 leaves undefined.
    EXPECT_EQ(conv(IMsg::WINDOWS_1252, "a\x81" "b\x9D", IMsg::UTF8), "a\x1A" "b\x1A");
    // Broken UTF-8: stray continuation, a lead byte without its tail, 0xFF.
    EXPECT_EQ(conv(IMsg::UTF8, "a\x80" "b\xC3" "c\xFF", IMsg::ISO_8859_1), "a\x1A" "b\x1A" "c\x1A");
    // A sequence cut off at the end of a call without a state.
    EXPECT_EQ(conv(IMsg::UTF8, "ab\xC3", IMsg::ISO_8859_1), "ab\x1A");
}

TEST(Charset, StateCarriesSequencesAcrossCalls) {
    IMsg::ConvState state;
    std::string out;
    EXPECT_TRUE(IMsg::CharsetConvert(IMsg::UTF8, "ab\xE2\x82", IMsg::ISO_8859_15, &out, &state));
    EXPECT_EQ(out, "ab");
    EXPECT_TRUE(IMsg::CharsetConvert(IMsg::UTF8, "\xAC!", IMsg::ISO_8859_15, &out, &state));
    EXPECT_EQ(out, "\xA4!");
    // A state used for a different pair starts afresh.
    EXPECT_TRUE(IMsg::CharsetConvert(IMsg::KOI8_R, "\xC1", IMsg::UTF8, &out, &state));
    EXPECT_EQ(out, "а");
}

TEST(Charset, UsAsciiAndUnsupportedPairs) {
    bool ok = true;
    EXPECT_EQ(conv(IMsg::UTF8, "café", IMsg::US_ASCII), "cafi");
    EXPECT_EQ(conv(IMsg::US_ASCII, "caf\xE9", IMsg::UTF8), "café");   // read as ISO-8859-1
    std::string s = "\x81\xC1" "a";
    IMsg::charsetUSASCII(&s);
    EXPECT_EQ(s, " Aa");
    EXPECT_EQ(conv(IMsg::KOI8_R, "abc", IMsg::ISO_8859_1, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(conv(IMsg::UTF8, "", IMsg::ISO_8859_1, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(conv(IMsg::NO_CHARSET, "abc", IMsg::UTF8, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(conv(IMsg::ISO_8859_1, "abc", IMsg::ISO_8859_1, &ok), "abc");
    EXPECT_TRUE(ok);
}

TEST(QuotedPrintable, Escapes) {
    EXPECT_EQ(IMsg::CharDecode("=3d"), '=');
    EXPECT_EQ(IMsg::CharDecode("=3D"), '=');
    EXPECT_EQ(IMsg::CharDecode("=00"), ' ');
    EXPECT_EQ(IMsg::CharDecode("=4"), 0);
    EXPECT_EQ(IMsg::CharDecode("=G1"), 0);
    EXPECT_EQ(IMsg::CharDecode("A41"), 0);
    EXPECT_FALSE(IMsg::CharEncodeNeeded('a'));
    EXPECT_FALSE(IMsg::CharEncodeNeeded('7'));
    EXPECT_FALSE(IMsg::CharEncodeNeeded('*'));
    EXPECT_TRUE(IMsg::CharEncodeNeeded('-'));
    EXPECT_TRUE(IMsg::CharEncodeNeeded(' '));
    EXPECT_TRUE(IMsg::CharEncodeNeeded(0xE9));
    std::string out;
    IMsg::CharEncode(&out, 0xE9);
    IMsg::CharEncode(&out, 0x0A);
    EXPECT_EQ(out, "=E9=0A");
}

struct QpRow {
    const char *line;
    const char *text;
    bool hard;
};

const QpRow qpRows[] = {
    {"abc=", "abc", false},
    {"abc=  ", "abc", false},
    {"abc=3D", "abc=", true},
    {"abc=20", "abc ", true},
    {"", "", true},
    {"trailing   \t", "trailing", true},
    {"caf=E9 au lait", "café au lait", true},
    {"=4 and =G1 stay", "=4 and =G1 stay", true},
    {"a==", "a=", false},
    {"x=4=", "x=4", false},
    {"= 41", "= 41", true},
    {"crlf=\r", "crlf", false},
    {"=00", " ", true},
};

TEST(QuotedPrintable, BodyLines) {
    for (const QpRow &r : qpRows) {
        std::string out;
        EXPECT_EQ(IMsg::QuoteDecode(IMsg::ISO_8859_1, &out, r.line), r.hard) << r.line;
        EXPECT_EQ(out, r.text) << r.line;
    }
}

// The piecewise decoder must give what line-by-line decoding gives, however the
// input is cut.
TEST(QuotedPrintable, PiecewiseMatchesLineByLine) {
    std::string body;
    for (const QpRow &r : qpRows) body += std::string(r.line) + "\n";
    body += "last=4";   // no line end
    std::string expect;
    size_t start = 0;
    while (start <= body.size()) {
        size_t nl = body.find('\n', start);
        std::string line = body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        std::string raw;
        IMsg::QPSTATE one;
        IMsg::QuoteDecodeStep(line, &raw, &one);
        IMsg::QuoteDecodeEnd(&raw, &one);
        std::string utf8, latin;
        bool hard = IMsg::QuoteDecode(IMsg::ISO_8859_1, &utf8, line);
        (void)IMsg::CharsetConvert(IMsg::UTF8, utf8, IMsg::ISO_8859_1, &latin);
        EXPECT_EQ(raw, latin) << line;
        expect += raw;
        if (nl == std::string::npos) break;
        if (hard) expect += "\n";
        start = nl + 1;
    }
    for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), body.size()}) {
        IMsg::QPSTATE st;
        std::string out;
        for (size_t i = 0; i < body.size(); i += piece) IMsg::QuoteDecodeStep(body.substr(i, piece), &out, &st);
        IMsg::QuoteDecodeEnd(&out, &st);
        EXPECT_EQ(out, expect) << "pieces of " << piece;
    }
}

struct B64Row {
    const char *text;
    const char *out;
};

TEST(Base64, Decode) {
    const B64Row rows[] = {
        {"QUJD", "ABC"}, {"QQ==", "A"}, {"Q", ""}, {"QU JD\n", "ABC"}, {"AAo=", "  "},
        {"", ""},        {"QUI", "AB"}, {"!!QU*JD", "ABC"}, {"SGVsbG8sIFdvcmxkIQ==", "Hello, World!"},
    };
    for (const B64Row &r : rows) {
        char out[64];
        size_t n = BINTEXT::base64Decode(r.text, out, sizeof out, false);
        EXPECT_EQ(std::string(out, n), r.out) << r.text;
        EXPECT_EQ(out[n], 0);
    }
    char bin[8];
    EXPECT_EQ(BINTEXT::base64Decode("AAo=", bin, sizeof bin, true), 2u);
    EXPECT_EQ(bin[0], 0);
    EXPECT_EQ(bin[1], '\n');
    EXPECT_EQ(BINTEXT::base64DecodeChar('='), 100u);
    EXPECT_EQ(BINTEXT::base64DecodeChar('/'), 63u);
}

TEST(Base64, StopsBeforeTheCapacity) {
    // 12 groups of input; decoding stops once fewer than 6 bytes of room are left.
    const std::string text(48, 'Q');
    char out[10];
    memset(out, 'x', sizeof out);
    size_t n = BINTEXT::base64Decode(text, out, sizeof out, false);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(out[n], 0);
    char tiny[3];
    n = BINTEXT::base64Decode("QUJD", tiny, sizeof tiny, false);   // a group does not fit
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(tiny[0], 0);
    char four[4];
    EXPECT_EQ(BINTEXT::base64Decode("QUJDQUJD", four, sizeof four, false), 3u);
}

TEST(Base64, PiecewiseAndEncode) {
    std::string data;
    for (int i = 0; i < 256; ++i) data.push_back(char(i));
    for (size_t len : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(100), data.size()}) {
        std::string enc;
        BINTEXT::base64Encode(data.substr(0, len), &enc);
        EXPECT_EQ(enc.size() % 4, 0u);
        // With line breaks every 5 characters, decoded one byte at a time.
        std::string broken;
        for (size_t i = 0; i < enc.size(); ++i) {
            broken.push_back(enc[i]);
            if (i % 5 == 4) broken += "\r\n";
        }
        BINTEXT::B64STATE st;
        std::string out;
        for (char c : broken) BINTEXT::base64DecodeStep(std::string_view(&c, 1), &out, &st, true);
        BINTEXT::base64DecodeEnd(&out, &st, true);
        EXPECT_EQ(out, data.substr(0, len));
    }
    uint32_t w = 0;
    for (char c : std::string("QUJD")) w = BINTEXT::bwordDecAdd(w, BINTEXT::base64DecodeChar(c));
    EXPECT_TRUE(BINTEXT::bwordDecFull(w));
    char three[3];
    EXPECT_EQ(BINTEXT::bwordDecOut(three, w, true), 3u);
    EXPECT_EQ(std::string(three, 3), "ABC");
}

TEST(Delimiters, PairsAndSearches) {
    EXPECT_TRUE(IMsg::DelimLeft('('));
    EXPECT_TRUE(IMsg::DelimRight('}'));
    EXPECT_FALSE(IMsg::DelimLeft(')'));
    EXPECT_EQ(IMsg::DelimMatchLeft('['), ']');
    EXPECT_EQ(IMsg::DelimMatchRight('>'), '<');
    EXPECT_EQ(IMsg::DelimMatchLeft('x'), 0);
    EXPECT_TRUE(IMsg::DelimPair('"', '"'));
    EXPECT_FALSE(IMsg::DelimPair('<', ']'));

    const char *t = "a (b (c) d)";
    EXPECT_EQ(IMsg::DelimFindLeft(t, t + 10), t + 2);
    EXPECT_EQ(IMsg::DelimFindRight(t + 2), t + 10);
    EXPECT_EQ(IMsg::DelimFindRight(t + 5), t + 7);
    const char *esc = "a \\(b)";
    EXPECT_EQ(IMsg::DelimFindLeft(esc, esc + 5), nullptr);
    const char *quotes = "say \"hi\" now \"x\"";
    EXPECT_EQ(IMsg::DelimFindLeft(quotes, quotes + 15), quotes + 13);
    EXPECT_EQ(IMsg::DelimFindRight(quotes + 4), quotes + 7);
    const char *empty = "()";
    EXPECT_EQ(IMsg::DelimFindRight(empty), empty + 1);
    EXPECT_EQ(IMsg::DelimFindRight("(open"), nullptr);
    const char *atStart = "(x)";
    EXPECT_EQ(IMsg::DelimFindLeft(atStart, atStart + 2), atStart);

    struct Row {
        const char *in, *out;
        bool removed;
    } rows[] = {
        {"  <abc>  ", "abc", true}, {"<abc]", "<abc]", false}, {"\"\"", "", true},
        {" x ", "x", false},        {"(a b)", "a b", true},    {"'", "'", false},
    };
    for (const Row &r : rows) {
        std::string s = r.in;
        EXPECT_EQ(IMsg::DelimRemove(&s), r.removed) << r.in;
        EXPECT_EQ(s, r.out) << r.in;
        char buf[32];
        strcpy(buf, r.in);
        EXPECT_EQ(IMsg::DelimRemove(buf), r.removed);
        EXPECT_STREQ(buf, r.out);
    }
    EXPECT_TRUE(IMsg::LineBoundary("--ab"));
    EXPECT_FALSE(IMsg::LineBoundary("--a"));
    EXPECT_FALSE(IMsg::LineBoundary("-- "));
    EXPECT_TRUE(IMsg::LineBoundary("--=_boundary"));
    EXPECT_FALSE(IMsg::LineBoundary(nullptr));
}

}  // namespace
