/*
 * Exercises the charset converter, the quoted-printable and base64 codecs and the delimiter
 * helpers with fixed samples and expected results. Charset samples run through two local helpers,
 * one converting a text in a single call and the other feeding it byte by byte with a shared
 * state, so that both routes can be held to the same answer. The two transfer decodings are tested
 * the same way, with the state object kept across the pieces and an end call after the last one.
 * The tests share no state apart from constant tables, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "message/binary_text.h"
#include "message/message_format.h"

namespace {

// Returns whatever convert() left in the output, even when it reported failure, so a caller that
// cares about the difference passes ok. An unsupported pair and an empty input both give an empty
// string and false.
std::string conv(Charset::Id from, const std::string &text, Charset::Id to, bool *ok = nullptr) {
    std::string out;
    bool r = Charset::convert(from, text, to, &out);
    if (ok) *ok = r;
    return out;
}

// Feeds the text one byte at a time with one state, as a body reader feeding pieces does.
std::string convBytewise(Charset::Id from, const std::string &text, Charset::Id to) {
    // The state must outlive the loop, because it holds the start of a character until its last
    // byte comes. Nothing flushes it at the end, so a sequence cut off at the end of the text is
    // missing from the result instead of being replaced.
    Charset::ConvState state;
    std::string all, piece;
    for (char c : text) {
        (void)Charset::convert(from, std::string(1, c), to, &piece, &state);
        // convert() overwrites piece on each call, so the parts are joined here. A call that gets
        // just a lead byte adds nothing: for the euro sign, E2 and 82 give empty pieces and AC
        // gives the whole character.
        all += piece;
    }
    return all;
}

TEST(Charset, NamesAndValues) {
    EXPECT_EQ(Charset::fromName("utf-8"), Charset::UTF8);
    EXPECT_EQ(Charset::fromName(""), Charset::NO_CHARSET);
    EXPECT_EQ(Charset::fromName("iso-8859-1"), Charset::ISO_8859_1);
    EXPECT_EQ(Charset::fromName("windows-1252"), Charset::WINDOWS_1252);
    EXPECT_EQ(Charset::fromName("koi8-r"), Charset::KOI8_R);
    // NO_CHARSET has no name of its own and borrows that of ISO-8859-1, the set that makeValid()
    // also falls back to. An empty label still gives NO_CHARSET, so a caller can tell an absent
    // set from a named one.
    EXPECT_STREQ(Charset::name(Charset::NO_CHARSET), "ISO-8859-1");
    EXPECT_STREQ(Charset::name(Charset::MACINTOSH), "Macintosh");
    EXPECT_EQ(Charset::makeValid(Charset::NO_CHARSET), Charset::ISO_8859_1);
    EXPECT_EQ(Charset::makeValid(Charset::Id(11)), Charset::ISO_8859_1);
    EXPECT_TRUE(Charset::isValid(Charset::US_ASCII));
    EXPECT_TRUE(Charset::isValid(Charset::UTF8));
    EXPECT_FALSE(Charset::isValid(Charset::NO_CHARSET));
    // isValidPtr() reads a number through a pointer. 16 is the stored number of KOI8-R, and 300
    // belongs to no set.
    uint32_t v = 16, bad = 300;
    EXPECT_TRUE(Charset::isValidPtr(&v));
    EXPECT_FALSE(Charset::isValidPtr(&bad));

    // The nineteen stored numbers and names lead the table unchanged, and every
    // name finds its own value again.
    const uint32_t order[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 21, 22, 23, 16, 10, 201, 200, 17, 14};
    // Runs parallel to order: the name at an index belongs to the number at the same index. Index
    // 13, for example, pairs KOI8-R with 16. The table is not sorted by number, so both lists must
    // be kept in table order.
    const char *const stored[] = {"ISO-8859-1",  "ISO-8859-2",  "ISO-8859-3",   "ISO-8859-4",  "ISO-8859-5",
                                  "ISO-8859-6",  "ISO-8859-7",  "ISO-8859-8",   "ISO-8859-9",  "ISO-8859-10",
                                  "ISO-8859-13", "ISO-8859-14", "ISO-8859-15",  "KOI8-R",      "Macintosh",
                                  "US-ASCII",    "UTF-8",       "Windows-1251", "Windows-1252"};
    size_t i = 0;
    // The table ends at an entry whose name is null or empty. After the loop i is the number of
    // real entries, which is compared with setCount below.
    for (const Text::Index *p = Charset::names; p->name && p->name[0]; ++p, ++i) {
        if (i < std::size(order)) {
            EXPECT_EQ(p->value, order[i]);
            EXPECT_STREQ(p->name, stored[i]);
        } else {
            // Later sets take numbers the old table never used.
            EXPECT_GE(p->value, 30u) << p->name;
            // The upper limit keeps later sets clear of 200 and 201, the numbers of UTF-8 and
            // US-ASCII.
            EXPECT_LT(p->value, 200u) << p->name;
        }
        // Going from name to number and back also catches duplicates: if two entries shared a
        // number, name() could return just one of their names and the other entry would fail.
        EXPECT_EQ(Charset::fromName(p->name), p->value) << p->name;
        ASSERT_NE(Charset::set(Charset::Id(p->value)), nullptr) << p->name;
        EXPECT_STREQ(Charset::name(Charset::Id(p->value)), p->name);
    }
    EXPECT_EQ(i, Charset::setCount);
}

// Labels real clients write, after the Encoding Standard's list, with our own
// stored sets where that list folds them into a larger one.
TEST(Charset, Aliases) {
    // Lookup ignores case and blanks around the label. Some labels lead to a larger relative, such
    // as gb2312 to GBK and tis-620 to Windows-874, while latin1 and latin5 stay with the ISO sets
    // although the Encoding Standard reads them as Windows-1252 and Windows-1254.
    const struct {
        const char *label;
        Charset::Id id;
    } rows[] = {
        {"latin1", Charset::ISO_8859_1},
        {"latin-1", Charset::ISO_8859_1},
        {" ISO_8859-1:1987 ", Charset::ISO_8859_1},
        {"utf8", Charset::UTF8},
        {"UTF8", Charset::UTF8},
        {"cp1252", Charset::WINDOWS_1252},
        {"x-cp1250", Charset::WINDOWS_1250},
        {"ascii", Charset::US_ASCII},
        {"ANSI_X3.4-1968", Charset::US_ASCII},
        {"x-sjis", Charset::SHIFT_JIS},
        {"ms_kanji", Charset::SHIFT_JIS},
        {"windows-31j", Charset::SHIFT_JIS},
        {"ks_c_5601-1987", Charset::EUC_KR},
        {"windows-949", Charset::EUC_KR},
        {"gb2312", Charset::GBK},
        {"GB_2312-80", Charset::GBK},
        {"x-gbk", Charset::GBK},
        {"big5-hkscs", Charset::BIG5},
        {"x-euc-jp", Charset::EUC_JP},
        {"csiso2022jp", Charset::ISO_2022_JP},
        {"koi8-ru", Charset::KOI8_U},
        {"cp866", Charset::IBM866},
        {"tis-620", Charset::WINDOWS_874},
        {"iso-8859-11", Charset::WINDOWS_874},
        {"latin5", Charset::ISO_8859_9},
        {"cp1254", Charset::WINDOWS_1254},
        {"logical", Charset::ISO_8859_8_I},
        {"greek", Charset::ISO_8859_7},
        {"l2", Charset::ISO_8859_2},
        {"x-mac-roman", Charset::MACINTOSH},
        {"utf-16", Charset::UTF16LE},
        {"csiso2022kr", Charset::ISO_2022_KR},
    };
    for (const auto &r : rows) EXPECT_EQ(Charset::fromName(r.label), r.id) << r.label;
}

// A set outside the table that iconv knows gets a number from its name, the same
// in every run, and converts like any other.
TEST(Charset, AnySetIconvKnows) {
    Charset::Id viscii = Charset::fromName("VISCII");
    ASSERT_TRUE(Charset::isValid(viscii));
    // Numbers from FIRST_BY_NAME upward are for sets that are found by name and not listed in the
    // table, so the two kinds cannot collide.
    EXPECT_GE(uint32_t(viscii), uint32_t(Charset::FIRST_BY_NAME));
    EXPECT_EQ(Charset::fromName("viscii"), viscii);
    EXPECT_STREQ(Charset::name(viscii), "VISCII");
    // VISCII puts letters on a few control codes, yet it counts as ASCII-transparent, so those
    // codes must not rule a set out.
    EXPECT_TRUE(Charset::asciiTransparent(viscii));
    std::string out;
    ASSERT_TRUE(Charset::convert(viscii, "Vi\xAEt", Charset::UTF8, &out));
    EXPECT_EQ(out, "Việt");
    // CP437, a DOS set: its line-drawing bytes.
    Charset::Id dos = Charset::fromName("IBM437");
    ASSERT_TRUE(Charset::isValid(dos));
    ASSERT_TRUE(Charset::convert(dos, "\xC9\xCD\xBB", Charset::UTF8, &out));
    EXPECT_EQ(out, "╔═╗");
    // Not a set, and labels that would smuggle iconv options or paths.
    for (const char *bad : {"X-UNKNOWN", "UTF-8//TRANSLIT", "../../etc/passwd", "UTF-8,IGNORE", "a b"})
        EXPECT_EQ(Charset::fromName(bad), Charset::NO_CHARSET) << bad;
    // A set that does not agree with ASCII is known but never taken for ASCII.
    Charset::Id utf32 = Charset::fromName("UTF-32BE");
    ASSERT_TRUE(Charset::isValid(utf32));
    // In UTF-32BE the letter A is the four bytes 00 00 00 41, so ASCII text in this set is not
    // ASCII bytes and must not be passed through unconverted.
    EXPECT_FALSE(Charset::asciiTransparent(utf32));
    // The length is given because a string built from the literal alone would end at its first
    // zero byte and be empty.
    ASSERT_TRUE(Charset::convert(utf32, std::string("\0\0\0A", 4), Charset::UTF8, &out));
    EXPECT_EQ(out, "A");
}

// The samples are C strings, so a set whose text contains zero bytes cannot be listed here. Each
// sample must also have a single spelling in its set, since the reverse conversion is compared
// byte for byte.
struct ConvRow {
    Charset::Id cs;
    const char *bytes; // in the set
    const char *utf8;
};

// One sample per set; the same text must come back when converted the other way.
const ConvRow convRows[] = {
    {Charset::ISO_8859_1, "caf\xE9 \xFC\xDF", "café üß"},
    {Charset::ISO_8859_2, "\xB1\xE6\xEA\xB3\xF1\xF3\xB6\xBC\xBF", "ąćęłńóśźż"},
    {Charset::ISO_8859_5, "\xBF\xE0\xD8\xD2\xD5\xE2", "Привет"},
    {Charset::ISO_8859_7, "\xE1\xE2\xE3", "αβγ"},
    {Charset::ISO_8859_9, "\xFE\xF0\xFD", "şğı"},
    {Charset::ISO_8859_15, "\xA4 \xBD", "€ œ"},
    {Charset::KOI8_R, "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
    {Charset::WINDOWS_1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
    {Charset::WINDOWS_1252, "\x93quoted\x94 \x80\x85", "“quoted” €…"},
    {Charset::MACINTOSH, "\x8A\x9A\xA7", "äöß"},
    {Charset::UTF8, "Grüße", "Grüße"},
};

TEST(Charset, ConvertsBothWaysWholeAndBytewise) {
    for (const ConvRow &r : convRows) {
        SCOPED_TRACE(Charset::name(r.cs));
        bool ok = false;
        EXPECT_EQ(conv(r.cs, r.bytes, Charset::UTF8, &ok), r.utf8);
        EXPECT_TRUE(ok);
        EXPECT_EQ(conv(Charset::UTF8, r.utf8, r.cs, &ok), r.bytes);
        EXPECT_TRUE(ok);
        EXPECT_EQ(convBytewise(r.cs, r.bytes, Charset::UTF8), r.utf8);
        // This direction is where the splitting matters: the one-byte sets never have a character
        // cut in two, but their UTF-8 text does.
        EXPECT_EQ(convBytewise(Charset::UTF8, r.utf8, r.cs), r.bytes);
    }
}

// The mark depends on the target: 0x1A in a one-byte set, U+FFFD in UTF-8. A broken lead byte uses
// up just itself, so the parenthesis after C3 survives, and the nine bytes from C0 to the last 80
// give nine marks. Several literals are split because a hex escape takes in every hex digit that
// follows, and \x1A before a b would read as one longer escape.
TEST(Charset, SubstitutesWhatCannotBeRepresented) {
    // Characters outside the target set: one 0x1A per character, not per byte.
    EXPECT_EQ(conv(Charset::UTF8, "a€b", Charset::ISO_8859_1), "a\x1A"
                                                               "b");
    // Each of the two characters takes three bytes in UTF-8, so six bytes give two marks.
    EXPECT_EQ(conv(Charset::UTF8, "日本", Charset::KOI8_R), "\x1A\x1A");
    // Bytes that Windows-1252 leaves undefined become U+FFFD in UTF-8.
    EXPECT_EQ(conv(Charset::WINDOWS_1252,
                   "a\x81"
                   "b\x9D",
                   Charset::UTF8),
              "a\uFFFDb\uFFFD");
    // UTF-8 to UTF-8 is no plain copy: broken sequences, overlong forms and
    // surrogates become U+FFFD, byte by byte.
    EXPECT_EQ(conv(Charset::UTF8, "a\xC3(\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80z", Charset::UTF8),
              "a\uFFFD(\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDz");
    // Valid sequences that arrive in parts must not be taken for broken ones: C3 is held until A9
    // follows, and no U+FFFD appears.
    EXPECT_EQ(convBytewise(Charset::UTF8, "caf\xC3\xA9 \xE2\x82\xAC", Charset::UTF8), "café €");
    // Broken UTF-8: stray continuation, a lead byte without its tail, 0xFF.
    EXPECT_EQ(conv(Charset::UTF8,
                   "a\x80"
                   "b\xC3"
                   "c\xFF",
                   Charset::ISO_8859_1),
              "a\x1A"
              "b\x1A"
              "c\x1A");
    // A sequence cut off at the end of a call without a state.
    EXPECT_EQ(conv(Charset::UTF8, "ab\xC3", Charset::ISO_8859_1), "ab\x1A");
}

TEST(Charset, StateCarriesSequencesAcrossCalls) {
    Charset::ConvState state;
    std::string out;
    // An unfinished sequence at the end is no failure when a state is given: the call returns
    // true, delivers "ab" and keeps E2 82.
    EXPECT_TRUE(Charset::convert(Charset::UTF8, "ab\xE2\x82", Charset::ISO_8859_15, &out, &state));
    EXPECT_EQ(out, "ab");
    // AC completes the held bytes to the euro sign, which is A4 in ISO-8859-15. The output is
    // replaced, not appended to, so "ab" is gone.
    EXPECT_TRUE(Charset::convert(Charset::UTF8, "\xAC!", Charset::ISO_8859_15, &out, &state));
    EXPECT_EQ(out, "\xA4!");
    // A state used for a different pair starts afresh.
    EXPECT_TRUE(Charset::convert(Charset::KOI8_R, "\xC1", Charset::UTF8, &out, &state));
    EXPECT_EQ(out, "а");
}

TEST(Charset, UsAsciiAndUnsupportedPairs) {
    bool ok = true;
    // US-ASCII is reached through ISO-8859-1 by dropping the top bit: é is E9, and E9 without it
    // is 69, the letter i. No 0x1A is used for this target.
    EXPECT_EQ(conv(Charset::UTF8, "café", Charset::US_ASCII), "cafi");
    EXPECT_EQ(conv(Charset::US_ASCII, "caf\xE9", Charset::UTF8), "café"); // read as ISO-8859-1
    // 81 loses its top bit and becomes the control code 01, which turns into a space, while C1
    // becomes 41, the letter A. The a has a literal of its own so that it is not read as part of
    // the hex escape.
    std::string s = "\x81\xC1"
                    "a";
    Charset::toUsAscii(&s);
    EXPECT_EQ(s, " Aa");
    // Neither side is UTF-8 and the sets differ, so there is no conversion and the output is
    // empty. Text between two such sets has to go through UTF-8 in two calls.
    EXPECT_EQ(conv(Charset::KOI8_R, "abc", Charset::ISO_8859_1, &ok), "");
    EXPECT_FALSE(ok);
    // Empty input also returns false, so false alone does not prove that a pair is unsupported.
    EXPECT_EQ(conv(Charset::UTF8, "", Charset::ISO_8859_1, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(conv(Charset::NO_CHARSET, "abc", Charset::UTF8, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(conv(Charset::ISO_8859_1, "abc", Charset::ISO_8859_1, &ok), "abc");
    EXPECT_TRUE(ok);
}

TEST(QuotedPrintable, Escapes) {
    EXPECT_EQ(TransferEncoding::qpDecodeChar("=3d"), '=');
    EXPECT_EQ(TransferEncoding::qpDecodeChar("=3D"), '=');
    // Zero is the answer for "no valid escape here", so an encoded zero byte cannot be returned as
    // itself and comes out as a space.
    EXPECT_EQ(TransferEncoding::qpDecodeChar("=00"), ' ');
    EXPECT_EQ(TransferEncoding::qpDecodeChar("=4"), 0);
    EXPECT_EQ(TransferEncoding::qpDecodeChar("=G1"), 0);
    EXPECT_EQ(TransferEncoding::qpDecodeChar("A41"), 0);
    EXPECT_FALSE(TransferEncoding::qpEncodeNeeded('a'));
    EXPECT_FALSE(TransferEncoding::qpEncodeNeeded('7'));
    EXPECT_FALSE(TransferEncoding::qpEncodeNeeded('*'));
    // The encoder is stricter than the decoder needs: even a hyphen is escaped, while letters,
    // digits and the asterisk stay as they are.
    EXPECT_TRUE(TransferEncoding::qpEncodeNeeded('-'));
    EXPECT_TRUE(TransferEncoding::qpEncodeNeeded(' '));
    EXPECT_TRUE(TransferEncoding::qpEncodeNeeded(0xE9));
    std::string out;
    TransferEncoding::qpEncodeChar(&out, 0xE9);
    // Escapes are appended to the string with two upper-case hex digits, so 0x0A keeps its leading
    // zero.
    TransferEncoding::qpEncodeChar(&out, 0x0A);
    EXPECT_EQ(out, "=E9=0A");
}

// One body line without its line end. hard says whether a line end belongs after the decoded text;
// it is false when a final "=" joins the line to the next.
struct QpRow {
    const char *line;
    const char *text;
    bool hard;
};

// Plain blanks at the end of a line are dropped, but an encoded one is kept, so "abc=20" ends in a
// space. A soft break in mid-line does not change hard, which describes the end of the line alone:
// "lone=\rcr" becomes "lonecr" and still ends hard.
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
    // "=" before a lone CR is a soft break; "==" at the end is "=" and a soft
    // break; an "=" before anything but hex digits stays.
    {"lone=\rcr", "lonecr", true},
    {"a=\r=41", "aA", true},
    {"cr\ralone", "cr\ralone", true},
    {"end==", "end=", false},
    {"end== \t", "end=", false},
    {"=\r", "", false},
    {"=3d=3=", "==3", false},
};

TEST(QuotedPrintable, BodyLines) {
    for (const QpRow &r : qpRows) {
        std::string out;
        // The expected text is UTF-8 because the line decoder also converts from the given set:
        // =E9 is read as ISO-8859-1 and comes out as é.
        EXPECT_EQ(TransferEncoding::qpDecodeLine(Charset::ISO_8859_1, &out, r.line), r.hard) << r.line;
        EXPECT_EQ(out, r.text) << r.line;
    }
}

// The piecewise decoder must give what line-by-line decoding gives, however the
// input is cut.
TEST(QuotedPrintable, PiecewiseMatchesLineByLine) {
    std::string body;
    for (const QpRow &r : qpRows) body += std::string(r.line) + "\n";
    body += "last=4"; // no line end
    std::string expect;
    size_t start = 0;
    while (start <= body.size()) {
        size_t nl = body.find('\n', start);
        std::string line = body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        std::string raw;
        // A fresh state for each line keeps the reference result free of anything carried over
        // from the line before.
        TransferEncoding::QpState one;
        TransferEncoding::qpDecodeStep(line, &raw, &one);
        // The end call settles what is still open: the cut-off "=4" of the last line comes back as
        // plain text, and blanks at the end of a line are dropped.
        TransferEncoding::qpDecodeEnd(&raw, &one);
        // The step decoder gives raw bytes in the article's set and the line decoder gives UTF-8,
        // so the latter is converted back before comparing. The conversion's result is ignored
        // because an empty line makes it return false with an empty output, which is right here.
        std::string utf8, latin;
        bool hard = TransferEncoding::qpDecodeLine(Charset::ISO_8859_1, &utf8, line);
        (void)Charset::convert(Charset::UTF8, utf8, Charset::ISO_8859_1, &latin);
        EXPECT_EQ(raw, latin) << line;
        expect += raw;
        // Leaving before the line end is added matters, since the last line has none and the
        // pieces must not produce one either.
        if (nl == std::string::npos) break;
        // A soft break adds nothing, so the first three rows run together as "abcabcabc=" and then
        // one line end.
        if (hard) expect += "\n";
        start = nl + 1;
    }
    // Pieces of one, two and three bytes cut the three-character escapes at different places, and
    // the last size passes the body in one call. The output is not cleared between steps, because
    // qpDecodeStep() appends.
    for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), body.size()}) {
        TransferEncoding::QpState st;
        std::string out;
        for (size_t i = 0; i < body.size(); i += piece)
            TransferEncoding::qpDecodeStep(body.substr(i, piece), &out, &st);
        TransferEncoding::qpDecodeEnd(&out, &st);
        EXPECT_EQ(out, expect) << "pieces of " << piece;
    }
}

struct B64Row {
    const char *text;
    const char *out;
};

// Characters outside the alphabet are skipped. An unfinished group gives the whole bytes it holds:
// "Q" has 6 bits and gives none, "QUI" has 18 bits and gives two.
TEST(Base64, Decode) {
    const B64Row rows[] = {
        {"QUJD", "ABC"},
        {"QQ==", "A"},
        {"Q", ""},
        {"QU JD\n", "ABC"},
        {"AAo=", "  "},
        {"", ""},
        {"QUI", "AB"},
        {"!!QU*JD", "ABC"},
        {"SGVsbG8sIFdvcmxkIQ==", "Hello, World!"},
        // Data ends at the padding (RFC 2045 section 6.8).
        {"aGk=c2ln", "hi"},
        {"aGk= -- sig", "hi"},
    };
    for (const B64Row &r : rows) {
        char out[64];
        // With the last argument false the result is meant as text, and zero bytes and line feeds
        // become spaces: "AAo=" holds 00 0A and gives two spaces. With true, as further down, the
        // bytes are kept.
        size_t n = BinaryText::base64Decode(r.text, out, sizeof out, false);
        EXPECT_EQ(std::string(out, n), r.out) << r.text;
        // A zero is written after the data and is not counted in the returned length.
        EXPECT_EQ(out[n], 0);
    }
    char bin[8];
    EXPECT_EQ(BinaryText::base64Decode("AAo=", bin, sizeof bin, true), 2u);
    EXPECT_EQ(bin[0], 0);
    EXPECT_EQ(bin[1], '\n');
    // Digit values run from 0 to 63, so 100 cannot be mistaken for one.
    EXPECT_EQ(BinaryText::base64DecodeChar('='), 100u);
    EXPECT_EQ(BinaryText::base64DecodeChar('/'), 63u);
}

// The body view's decoder over pieces: a signature after the padding, on the
// lines that follow, is no part of the data.
TEST(Base64, PiecesEndAtThePadding) {
    BinaryText::Base64State st;
    std::string out;
    // The padding comes in the second piece, so the state has to remember that the data is over.
    // Without that, the letters of "sig" would be decoded, as they are valid base64 digits.
    for (const char *piece : {"aG", "k=", "\n", "-- \n", "sig\n"}) BinaryText::base64DecodeStep(piece, &out, &st, true);
    BinaryText::base64DecodeEnd(&out, &st, true);
    EXPECT_EQ(out, "hi");
    // The state serves the next text afresh after its end.
    BinaryText::base64DecodeStep("QUJD", &out, &st, true);
    BinaryText::base64DecodeEnd(&out, &st, true);
    EXPECT_EQ(out, "hiABC");
}

TEST(Base64, StopsBeforeTheCapacity) {
    // 12 groups of input; decoding stops once fewer than 6 bytes of room are left.
    const std::string text(48, 'Q');
    char out[10];
    // The filler makes the later check for the closing zero mean something, as the buffer might
    // otherwise hold a zero there by chance.
    memset(out, 'x', sizeof out);
    // Ten bytes of room leave seven after the first group, enough to go on, and four after the
    // second, so decoding stops at six although the text would give 36.
    size_t n = BinaryText::base64Decode(text, out, sizeof out, false);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(out[n], 0);
    char tiny[3];
    n = BinaryText::base64Decode("QUJD", tiny, sizeof tiny, false); // a group does not fit
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(tiny[0], 0);
    char four[4];
    // The first group needs just four bytes, three of data and the closing zero. It fits here, but
    // not in the three-byte buffer above, which receives the zero alone.
    EXPECT_EQ(BinaryText::base64Decode("QUJDQUJD", four, sizeof four, false), 3u);
}

TEST(Base64, PiecewiseAndEncode) {
    std::string data;
    for (int i = 0; i < 256; ++i) data.push_back(char(i));
    // The lengths cover the empty text and each possible remainder by three, so no padding, one
    // and two padding characters all occur.
    for (size_t len : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(100), data.size()}) {
        std::string enc;
        BinaryText::base64Encode(data.substr(0, len), &enc);
        EXPECT_EQ(enc.size() % 4, 0u);
        // With line breaks every 5 characters, decoded one byte at a time.
        std::string broken;
        for (size_t i = 0; i < enc.size(); ++i) {
            broken.push_back(enc[i]);
            // A break after every fifth character falls at changing places within the groups of
            // four, so the decoder must keep a partly filled group across the skipped line ends.
            if (i % 5 == 4) broken += "\r\n";
        }
        BinaryText::Base64State st;
        std::string out;
        for (char c : broken) BinaryText::base64DecodeStep(std::string_view(&c, 1), &out, &st, true);
        BinaryText::base64DecodeEnd(&out, &st, true);
        EXPECT_EQ(out, data.substr(0, len));
    }
    // The word starts at zero and takes one digit value at a time. It is full after four digits,
    // and only then are its three bytes taken out, into a buffer that has no room for a closing
    // zero.
    uint32_t w = 0;
    for (char c : std::string("QUJD")) w = BinaryText::bwordDecAdd(w, BinaryText::base64DecodeChar(c));
    EXPECT_TRUE(BinaryText::bwordDecFull(w));
    char three[3];
    EXPECT_EQ(BinaryText::bwordDecOut(three, w, true), 3u);
    EXPECT_EQ(std::string(three, 3), "ABC");
}

TEST(Delimiters, PairsAndSearches) {
    EXPECT_TRUE(Delimiters::isLeft('('));
    EXPECT_TRUE(Delimiters::isRight('}'));
    EXPECT_FALSE(Delimiters::isLeft(')'));
    EXPECT_EQ(Delimiters::closingOf('['), ']');
    EXPECT_EQ(Delimiters::openingOf('>'), '<');
    EXPECT_EQ(Delimiters::closingOf('x'), 0);
    // A quote is its own partner, so quotes cannot nest and a search from one stops at the nearest
    // other quote.
    EXPECT_TRUE(Delimiters::isPair('"', '"'));
    EXPECT_FALSE(Delimiters::isPair('<', ']'));

    const char *t = "a (b (c) d)";
    // The second argument points at the closing delimiter and the search runs backward, counting
    // nested pairs. From index 10 it passes the inner pair at 5 and 7 and stops at 2.
    EXPECT_EQ(Delimiters::findLeft(t, t + 10), t + 2);
    EXPECT_EQ(Delimiters::findRight(t + 2), t + 10);
    EXPECT_EQ(Delimiters::findRight(t + 5), t + 7);
    const char *esc = "a \\(b)";
    // A delimiter after a backslash does not count, and with no other candidate the search gives
    // null.
    EXPECT_EQ(Delimiters::findLeft(esc, esc + 5), nullptr);
    const char *quotes = "say \"hi\" now \"x\"";
    EXPECT_EQ(Delimiters::findLeft(quotes, quotes + 15), quotes + 13);
    EXPECT_EQ(Delimiters::findRight(quotes + 4), quotes + 7);
    const char *empty = "()";
    EXPECT_EQ(Delimiters::findRight(empty), empty + 1);
    EXPECT_EQ(Delimiters::findRight("(open"), nullptr);
    const char *atStart = "(x)";
    // The backward search includes the first character of the text.
    EXPECT_EQ(Delimiters::findLeft(atStart, atStart + 2), atStart);

    struct Row {
        const char *in, *out;
        bool removed;
    } rows[] = {
        {"  <abc>  ", "abc", true}, {"<abc]", "<abc]", false}, {"\"\"", "", true},
        {" x ", "x", false},        {"(a b)", "a b", true},    {"'", "'", false},
    };
    for (const Row &r : rows) {
        std::string s = r.in;
        // Blanks around the text are removed in either case, but the result reports just the
        // removal of a matching pair: " x " is shortened and still gives false. A lone quote
        // stays, since one character cannot be both ends.
        EXPECT_EQ(Delimiters::strip(&s), r.removed) << r.in;
        EXPECT_EQ(s, r.out) << r.in;
        char buf[32];
        // The second overload edits the characters in place, so it needs a writable copy of the
        // literal.
        strcpy(buf, r.in);
        EXPECT_EQ(Delimiters::strip(buf), r.removed);
        EXPECT_STREQ(buf, r.out);
    }
    // A boundary line needs more than two hyphens and one character, which also keeps out "-- ",
    // the usual line before a signature.
    EXPECT_TRUE(Delimiters::isBoundaryLine("--ab"));
    EXPECT_FALSE(Delimiters::isBoundaryLine("--a"));
    EXPECT_FALSE(Delimiters::isBoundaryLine("-- "));
    EXPECT_TRUE(Delimiters::isBoundaryLine("--=_boundary"));
    EXPECT_FALSE(Delimiters::isBoundaryLine(nullptr));
}

} // namespace
