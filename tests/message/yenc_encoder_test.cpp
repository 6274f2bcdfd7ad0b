// yEnc encoding for posting: what comes out decodes back to the input, agrees
// line by line with the test kit's own encoder, never starts or ends a line
// with what servers eat, and carries control lines the decoder reads.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "message/yenc_decoder.h"
#include "message/yenc_encoder.h"
#include "yenc_fixture.h"

namespace {

// Splits at LF only: a CR would stay in the line and show up in the comparisons, and a final LF
// adds no empty line at the end.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string data(size_t n, unsigned seed) {
    std::mt19937 r(seed);
    std::string d(n, '\0');
    for (char &c : d) c = char(r());
    return d;
}

TEST(YencEncoder, DataLinesDecodeBackAndAgreeWithAnIndependentEncoder) {
    // Every byte value in every position of a line, and random data.
    std::string all;
    // Each run of 256 starts one value later than the run before, so a value does not keep to the
    // same columns: run 0 starts with 0, run 1 with 1 and ends with 0.
    for (int k = 0; k < 300; ++k)
        for (int b = 0; b < 256; ++b) all.push_back(char(b + k));
    // yEnc adds 42 to each byte modulo 256, so subtracting 42 picks the input that comes out as a
    // given character: byte 4 becomes ".", byte 246 becomes a space. These inputs make every
    // column critical.
    for (const std::string &in : {all, data(100000, 1), data(1, 2), std::string(500, char(-42 + '.')),
                                  std::string(300, char(' ' - 42)), std::string(300, char('\t' - 42))}) {
        std::string out;
        YencEncoder::encode(reinterpret_cast<const unsigned char *>(in.data()), in.size(), &out);
        std::vector<std::string> got = lines(out);
        EXPECT_EQ(got, yencfix::encode(in, YencEncoder::lineLength));
        std::string back;
        for (const std::string &l : got) {
            // Has to stop the test here, since l[0] and l.back() below need a line that is not
            // empty.
            ASSERT_FALSE(l.empty());
            // One more than the line length, because an escape that falls on the last column takes
            // two characters and is not split.
            EXPECT_LE(l.size(), YencEncoder::lineLength + 1);
            EXPECT_TRUE(l[0] != ' ' && l[0] != '\t' && l[0] != '.') << l;
            EXPECT_TRUE(l.back() != ' ' && l.back() != '\t') << l;
            std::string piece(l.size(), '\0');
            bool escape = false;
            // Decoding never makes a line longer, so a buffer of the line's size is enough. The
            // flag would stay set if the line ended between "=" and the character it escapes.
            piece.resize(YencDecoder::decodePortable(l.data(), l.size(), piece.data(), &escape));
            EXPECT_FALSE(escape);
            back += piece;
        }
        EXPECT_EQ(back, in);
    }
}

TEST(YencEncoder, FastPathMatchesThePlainLoop) {
    // Data thick with the characters that need escapes somewhere (NUL, LF, CR,
    // "=", TAB, space, "."), so escapes fall on every column, at block and line
    // ends, and on the data's last byte; plus data without any.
    const unsigned char critical[] = {0, '\n', '\r', '=', '\t', ' ', '.'};
    std::mt19937 r(7);
    for (int round = 0; round < 3000; ++round) {
        // The first 200 rounds take every size from 0 to 199. Later ones are random, below 700,
        // with every tenth below 70000 to cover many lines.
        size_t n = round < 200 ? size_t(round) : size_t(r() % (round % 10 == 0 ? 70000 : 700));
        size_t line = round % 7 == 0 ? YencEncoder::lineLength : 2 + r() % 200;
        int density = int(r() % 4); // 0: none, else about 1 in 2, 8, 32 critical
        std::string in(n, '\0');
        for (char &c : in) {
            unsigned v = r();
            bool pick = density && v % (density == 1 ? 2 : density == 2 ? 8 : 32) == 0;
            // The low bits of v decide whether to pick, bits from 8 up which character and bits
            // from 16 up the filler, so one random number serves all three. "a" encodes to 139,
            // which needs no escape.
            c = pick ? char(critical[(v >> 8) % sizeof critical] - 42) : char(density ? v >> 16 : 'a');
        }
        // Text already in the output must survive: an encoder that cleared it would differ from
        // one that appends.
        std::string fast = "kept", plain = "kept";
        const auto *bytes = reinterpret_cast<const unsigned char *>(in.data());
        YencEncoder::encode(bytes, n, &fast, line);
        YencEncoder::encodePlain(bytes, n, &plain, line);
        ASSERT_EQ(fast, plain) << "size " << n << ", line " << line << ", density " << density;
    }
}

TEST(YencEncoder, PartsCarryTheirControlLinesAndChecksums) {
    std::string file = data(1000, 3);
    const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
    uint32_t whole = YencDecoder::crc32(0, bytes, file.size());
    struct {
        uint32_t part, total;
        // Offsets count from 1 as in yEnc's part line, hence the "- 1" wherever the data is
        // addressed: part 2 begins at 601 and reads from bytes + 600.
        uint64_t begin;
        size_t len;
    } rows[] = {{1, 2, 1, 600}, {2, 2, 601, 400}, {1, 1, 1, 1000}};
    for (const auto &r : rows) {
        YencEncoder::Part p;
        // The quotes have to come back unchanged while the line break has to go, as it would cut
        // the control line in two.
        p.name = "clip \"one\".bin\r\n";
        p.fileSize = file.size();
        p.part = r.part;
        p.total = r.total;
        p.begin = r.begin;
        p.fileCrc = whole;
        std::vector<std::string> l = lines(YencEncoder::part(p, bytes + r.begin - 1, r.len));
        ASSERT_GE(l.size(), 3u);
        YencDecoder::Begin b;
        ASSERT_TRUE(YencDecoder::lineBegin(l[0], &b)) << l[0];
        EXPECT_EQ(b.name, "clip \"one\".bin");
        EXPECT_EQ(b.size, file.size());
        EXPECT_EQ(b.line, YencEncoder::lineLength);
        // The decoder reports part 0 when the begin line names no part, as for a file posted
        // whole.
        EXPECT_EQ(b.part, r.total > 1 ? r.part : 0);
        size_t first = 1;
        if (r.total > 1) {
            YencDecoder::Part yp;
            ASSERT_TRUE(YencDecoder::linePart(l[1], &yp)) << l[1];
            EXPECT_EQ(yp.begin, r.begin);
            // The end is inclusive: 601 + 400 - 1 = 1000, the last byte of the file.
            EXPECT_EQ(yp.end, r.begin + r.len - 1);
            first = 2;
        }
        YencDecoder::End e;
        ASSERT_TRUE(YencDecoder::lineEnd(l.back(), &e)) << l.back();
        // The size on the end line is that of this part, 400 for part 2, while the begin line
        // carries the full 1000.
        EXPECT_EQ(e.size, r.len);
        uint32_t crc = YencDecoder::crc32(0, bytes + r.begin - 1, r.len);
        if (r.total > 1) {
            EXPECT_TRUE(e.hasPcrc32);
            EXPECT_EQ(e.pcrc32, crc);
            EXPECT_EQ(e.hasCrc32, r.part == r.total) << "the whole file's CRC goes with the last part";
            if (e.hasCrc32) {
                EXPECT_EQ(e.crc32, whole);
            }
        } else {
            EXPECT_EQ(e.crc32, whole);
        }
        std::string back;
        // Stops one short of the end, because the last line is the end line and not data.
        for (size_t i = first; i + 1 < l.size(); ++i) {
            std::string piece(l[i].size(), '\0');
            bool escape = false;
            piece.resize(YencDecoder::decodePortable(l[i].data(), l[i].size(), piece.data(), &escape));
            back += piece;
        }
        EXPECT_EQ(back, file.substr(r.begin - 1, r.len));
    }
}

} // namespace
