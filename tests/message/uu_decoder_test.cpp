// The decoding kernels (uuencoded lines, base64 across lines, the uuencode stream
// decoder), part markers in subjects and the order of a multi-article posting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "message/attachment_decoder.h"
#include "message/binary_text.h"
#include "message/uu_decoder.h"

namespace {

// The uuencode line rules written out the slow way: all valid characters after
// the count, in groups of four, a short last group giving one or two bytes, the
// whole cut to the count.
std::string uuReference(std::string_view line) {
    auto val = [](unsigned char c) -> int {
        if (c >= 32 && c <= 95) return c - 32;
        if (c == 96) return 0;
        return -1;
    };
    std::string out;
    if (line.empty() || val(line[0]) <= 0) return out;
    size_t n = size_t(val(line[0]));
    std::vector<int> u;
    for (size_t i = 1; i < line.size(); ++i)
        if (val(line[i]) >= 0) u.push_back(val(line[i]));
    for (size_t g = 0; g < u.size(); g += 4) {
        size_t k = std::min<size_t>(4, u.size() - g);
        if (k < 2) break;
        uint32_t w = 0;
        for (size_t i = 0; i < 4; ++i) w = w << 6 | uint32_t(i < k ? u[g + i] : 0);
        for (size_t b = 0; b < k - 1; ++b) out.push_back(char(w >> (16 - 8 * b)));
    }
    if (out.size() > n) out.resize(n);
    return out;
}

std::string uuDecode(std::string_view line, size_t capacity = 2000, bool binary = true) {
    std::string out(capacity + 8, '\x7f');
    size_t n = UuDecoder::lineDecode(line.data(), line.size(), out.data(), capacity, binary);
    EXPECT_LE(n + (binary ? 0 : 1), capacity);
    EXPECT_EQ(out[capacity], '\x7f') << "wrote past the capacity";
    if (!binary) {
        EXPECT_EQ(out[n], '\0');
    }
    out.resize(n);
    return out;
}

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) c = char(rng());
    return s;
}

TEST(UUCode, LineTable) {
    struct {
        const char *line;
        size_t capacity;
        bool binary;
        std::string expect;
    } rows[] = {
        {"#86)C", 2000, true, "abc"},
        {"!80``", 2000, true, "a"},    // a short line filled up to a whole group
        {"#8~6)C", 2000, true, "abc"}, // "~" is no uuencode character: skipped
        {"#86", 2000, true, "a"},      // fewer characters than the count asks for
        {"\"86)C", 2000, true, "ab"},  // bytes of a group beyond the count are dropped
        {"`", 2000, true, ""},         // count 0: the closing line of a block
        {"", 2000, true, ""},
        {"a86)C", 2000, true, ""}, // invalid count character
        {"#`0(#", 2000, true, "\x01\x02\x03"},
        {"#`0(#", 2000, false, "   "}, // text mode: control bytes as spaces
        {"&86)C86)C", 8, true, "abc"}, // output stops once past capacity - 6
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(uuDecode(r.line, r.capacity, r.binary), r.expect);
    }
    char out[16];
    EXPECT_EQ(BinaryText::uuDecode("#86)C", out, sizeof out, false), 3u);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(BinaryText::uuDecode(nullptr, out, sizeof out, true), 0u);
}

// The fast four-at-a-time path against the slow rules, on lines with stray
// characters in random places.
TEST(UUCode, LinesMatchTheRules) {
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        std::string line(1, char(32 + rng() % 64));
        size_t len = rng() % 90;
        for (size_t k = 0; k < len; ++k) {
            unsigned r = rng() % 100;
            line.push_back(r < 4 ? char(rng() % 256) : r < 6 ? '`' : char(32 + rng() % 64));
        }
        ASSERT_EQ(uuDecode(line), uuReference(line)) << line;
    }
}

// Base64 split into lines anywhere (one character a line, too) decodes as the
// whole text does; junk between groups is skipped.
TEST(UUCode, Base64AcrossLines) {
    std::mt19937 rng(11);
    for (size_t size : {0, 1, 2, 3, 4, 57, 1000, 4099}) {
        std::string data = randomBytes(size, uint32_t(size));
        std::string text;
        BinaryText::base64Encode(data, &text);
        for (int run = 0; run < 4; ++run) {
            UuDecoder::Base64State st;
            std::string out;
            for (size_t at = 0; at < text.size();) {
                size_t len = run == 0 ? 1 : 1 + rng() % 90;
                len = std::min(len, text.size() - at);
                std::string line = text.substr(at, len);
                if (run == 3 && !line.empty()) line.insert(rng() % line.size(), " *\t!");
                std::string buf(line.size() / 4 * 3 + 3, '\0');
                out.append(buf.data(), UuDecoder::base64Line(line.data(), line.size(), buf.data(), &st));
                at += len;
            }
            char rest[4];
            out.append(rest, UuDecoder::base64End(rest, &st));
            ASSERT_EQ(out, data) << "size " << size << " run " << run;
        }
    }
    // Padding ends the data (RFC 2045 section 6.8): a signature or a gateway's
    // footer after it, also on later lines, adds nothing to the file.
    UuDecoder::Base64State st;
    char out[16];
    size_t n = UuDecoder::base64Line("aGk=", 4, out, &st);
    EXPECT_EQ(std::string(out, n), "hi");
    EXPECT_EQ(UuDecoder::base64Line("-- ", 3, out, &st), 0u);
    EXPECT_EQ(UuDecoder::base64Line("sig", 3, out, &st), 0u);
    EXPECT_EQ(UuDecoder::base64End(out, &st), 0u);
    UuDecoder::Base64State two;
    n = UuDecoder::base64Line("QQ==QUJD", 8, out, &two);
    EXPECT_EQ(std::string(out, n), "A");
}

// The stream decoder on the system's encoder output, fed in pieces of every
// size, with LF and CR LF line ends, with text around the block.
TEST(UUCode, StreamInPieces) {
    std::string data = randomBytes(5000, 3);
    char dir[] = "/tmp/vmuuXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string in = std::string(dir) + "/in";
    FILE *f = fopen(in.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    std::string cmd = "uuencode '" + in + "' 'my file.bin'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string encoded;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) encoded.append(buf, n);
    ASSERT_EQ(pclose(p), 0);
    unlink(in.c_str());
    rmdir(dir);

    std::string body = "Here it is.\n\n" + encoded + "\n-- \nsignature line\n";
    std::string crlf;
    for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string *text : {&body, &crlf})
        for (size_t piece : {size_t(1), size_t(2), size_t(61), size_t(62), size_t(4096), text->size()}) {
            UuDecoder::State st;
            std::string out;
            for (size_t at = 0; at < text->size(); at += piece)
                UuDecoder::decodeStep(std::string_view(*text).substr(at, piece), &out, &st);
            EXPECT_TRUE(UuDecoder::decodeEnd(&out, &st));
            EXPECT_EQ(st.filename, "my file.bin");
            ASSERT_EQ(out, data) << "piece " << piece;
        }

    // A continuation part: no begin line, the data from its first data line on,
    // and without an end line the block ends with the text.
    size_t second = encoded.find('\n', encoded.find('\n') + 1) + 1;
    std::string tail = "part 2 of 2\n" + encoded.substr(second);
    UuDecoder::State st;
    st.continuation = true;
    std::string out;
    UuDecoder::decodeStep(tail, &out, &st);
    EXPECT_TRUE(UuDecoder::decodeEnd(&out, &st));
    EXPECT_FALSE(st.begun);
    EXPECT_EQ(out, data.substr(45));
}

TEST(UUCode, StreamLimits) {
    // A line beyond the limit is dropped whole, even when it arrives in pieces.
    UuDecoder::State st;
    std::string out;
    UuDecoder::decodeStep("begin 644 a\n", &out, &st);
    UuDecoder::decodeStep(std::string(700, 'M'), &out, &st);
    UuDecoder::decodeStep(std::string(700, 'M'), &out, &st);
    UuDecoder::decodeStep("\n#86)C\nend\n#86)C\n", &out, &st);
    EXPECT_TRUE(UuDecoder::decodeEnd(&out, &st));
    EXPECT_EQ(out, "abc");
    // No begin line and no continuation: nothing is data.
    UuDecoder::State none;
    out.clear();
    UuDecoder::decodeStep("#86)C\nend\n", &out, &none);
    EXPECT_FALSE(UuDecoder::decodeEnd(&out, &none));
    EXPECT_EQ(out, "");
}

TEST(AttachSubject, Markers) {
    struct {
        std::string subject;
        bool ok;
        const char *base;
        unsigned long part, total;
    } rows[] = {
        {"Holiday pictures holiday.jpg (02/12)", true, "Holiday pictures holiday.jpg", 2, 12},
        {"pictures [1/3] beach.jpg", true, "pictures", 1, 3},
        {"  holiday.jpg ( 2 / 5 )  ", true, "holiday.jpg", 2, 5},
        {"files {1/2} and [x]", true, "files", 1, 2},
        {"Re: \"a/b\" photo (1/2)", true, "Re: \"a/b\" photo", 1, 2},
        {"archive.zip <7/7>", true, "archive.zip", 7, 7},
        {"holiday.jpg (1/0)", false, "", 0, 0},
        {"holiday.jpg (3/2)", false, "", 0, 0},
        {"holiday.jpg (1234/2000)", false, "", 0, 0},
        {"holiday.jpg (0/2)", false, "", 0, 0},
        {"   (01/03)   ", false, "", 0, 0}, // a marker with nothing before it
        {"name (a/b) (1/2)", true, "name (a/b)", 1, 2},
        {"name (1/2) (a/b)", false, "", 0, 0}, // the last pair with a "/" is the marker
        {"short", false, "", 0, 0},
        {"no marker here", false, "", 0, 0},
        {"open (1/2", false, "", 0, 0},
        {std::string(495, 'x') + " (1/2)", false, "", 0, 0}, // past the 499 looked at
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.subject);
        std::string base = "stale";
        unsigned long part = 99, total = 99;
        EXPECT_EQ(AttachmentDecoder::subjectPart(r.subject, &base, &part, &total), r.ok);
        if (r.ok) {
            EXPECT_EQ(base, r.base);
            EXPECT_EQ(part, r.part);
            EXPECT_EQ(total, r.total);
        }
    }
    EXPECT_TRUE(AttachmentDecoder::subjectPart("pictures [1/3] beach.jpg", nullptr, nullptr, nullptr));
}

using Rows = std::vector<AttachmentDecoder::JoinRow>;

// A four-part posting among other messages, in every order of arrival: whichever
// part is chosen, the parts come out 1 to 4.
TEST(AttachJoin, EveryOrder) {
    std::vector<AttachmentDecoder::JoinRow> parts = {{"holiday.jpg (1/4)", 100, true},
                                                     {"holiday.jpg (2/4)", 101, true},
                                                     {"holiday.jpg (3/4)", 102, true},
                                                     {"holiday.jpg (4/4)", 103, true}};
    std::vector<AttachmentDecoder::JoinRow> noise = {{"Re: holiday.jpg (1/4)", 100, true},
                                                     {"holiday.jpg (1/5)", 100, true},
                                                     {"Holiday.jpg (2/4)", 101, true},
                                                     {"holiday.jpg", 100, true}};
    std::vector<int> perm = {0, 1, 2, 3};
    int orders = 0;
    do {
        Rows rows = {noise[0], noise[1]};
        for (int k : perm) rows.push_back(parts[k]);
        rows.push_back(noise[2]);
        rows.push_back(noise[3]);
        for (int chosen = 0; chosen < 4; ++chosen) {
            size_t at = 2 + size_t(std::find(perm.begin(), perm.end(), chosen) - perm.begin());
            std::vector<size_t> order;
            ASSERT_EQ(AttachmentDecoder::join(rows, at, &order), AttachmentDecoder::JOIN_OK);
            ASSERT_EQ(order.size(), 4u);
            for (size_t i = 0; i < 4; ++i) EXPECT_EQ(rows[order[i]].subject, parts[i].subject);
        }
        ++orders;
    } while (std::next_permutation(perm.begin(), perm.end()));
    EXPECT_EQ(orders, 24);
}

TEST(AttachJoin, DuplicatesGapsAndSingles) {
    std::vector<size_t> order;
    std::vector<uint32_t> missing;
    // Same word and marker, different file names: one set, the nearer one wins.
    Rows two = {{"word [1/3] a.jpg", 1000, true},
                {"word [2/3] a.jpg", 1001, true},
                {"word [2/3] b.jpg", 5000, true},
                {"word [3/3] b.jpg", 5001, true}};
    ASSERT_EQ(AttachmentDecoder::join(two, 0, &order), AttachmentDecoder::JOIN_OK);
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 3}));
    ASSERT_EQ(AttachmentDecoder::join(two, 3, &order), AttachmentDecoder::JOIN_OK);
    EXPECT_EQ(order, (std::vector<size_t>{0, 2, 3}));
    // The chosen row is kept even when another copy is as near.
    Rows tie = {{"x.bin (1/2)", 7, true}, {"x.bin (1/2)", 7, true}, {"x.bin (2/2)", 9, true}};
    ASSERT_EQ(AttachmentDecoder::join(tie, 1, &order), AttachmentDecoder::JOIN_OK);
    EXPECT_EQ(order, (std::vector<size_t>{1, 2}));

    Rows gap = {{"movie.avi (1/5)", 0, true},
                {"movie.avi (3/5)", 0, true},
                {"movie.avi (5/5)", 0, true},
                {"movie.avi (2/5)", 0, false}}; // header only: its body is not here
    EXPECT_EQ(AttachmentDecoder::join(gap, 0, &order, &missing), AttachmentDecoder::JOIN_MISSING);
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(missing, (std::vector<uint32_t>{2, 4}));

    Rows single = {{"photo.jpg (1/1)", 0, true}};
    EXPECT_EQ(AttachmentDecoder::join(single, 0, &order), AttachmentDecoder::JOIN_SINGLE);
    Rows plain = {{"no marker at all", 0, true}};
    EXPECT_EQ(AttachmentDecoder::join(plain, 0, &order), AttachmentDecoder::JOIN_NO_MARKER);
    EXPECT_EQ(AttachmentDecoder::join(gap, 3, &order), AttachmentDecoder::JOIN_NO_MARKER);
    EXPECT_EQ(AttachmentDecoder::join(gap, 9, &order), AttachmentDecoder::JOIN_NO_MARKER);
}

} // namespace
