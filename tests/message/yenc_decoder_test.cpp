// yEnc: the kernels against each other, the control lines, CRC-32, and whole
// postings decoded from message files made here (message/yenc_fixture.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "message/attachment_decoder.h"
#include "message/yenc_decoder.h"
#include "message/yenc_fixture.h"

namespace {

using namespace yencfix;

namespace fs = std::filesystem;

// The seed fixes the bytes, so a failure comes back the same on the next run.
std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) c = char(rng());
    return s;
}

// Every byte value, then random bytes: each escape case comes up.
std::string sample(size_t n, uint32_t seed) {
    // The result is n + 256 bytes long; callers that need an exact size must allow for that.
    std::string s;
    for (int i = 0; i < 256; ++i) s += char(i);
    return s + randomBytes(n, seed);
}

// A directory for one test or one table row, deleted with everything in it when the object goes
// out of scope.
struct Scratch {
    std::string path;
    Scratch() {
        char t[] = "/tmp/vmyenc-XXXXXX";
        // mkdtemp writes the final name into its argument, so the template has to be a writable
        // array.
        if (mkdtemp(t)) path = t;
    }
    ~Scratch() {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting lets two listings be compared.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A file that cannot be opened reads as an empty string, so a test for presence needs exists().
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat does not follow links, so a dangling symbolic link counts as existing too.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(YencKernel, EveryKernelAgreesInPlaceAndAcrossPieces) {
    std::vector<std::pair<const char *, YencDecoder::Kernel>> kernels = {{"portable", YencDecoder::decodePortable}};
    // A null kernel means that this one cannot be used here; it is left out and the test still
    // passes.
    if (YencDecoder::kernelSse2()) kernels.push_back({"sse2", YencDecoder::kernelSse2()});
    if (YencDecoder::kernelAvx2()) kernels.push_back({"avx2", YencDecoder::kernelAvx2()});
    std::string data = sample(3000, 7);
    // One long line, with CR LF pairs inside that the kernels must drop.
    std::string enc;
    for (const std::string &l : encode(data, 61)) enc += l + "\r\n";
    for (auto [name, kernel] : kernels) {
        std::string out(enc.size(), '\0');
        bool esc = false;
        // Decoding never makes text longer, so a buffer of the encoded size is enough; the
        // returned count cuts it to the data.
        out.resize(kernel(enc.data(), enc.size(), out.data(), &esc));
        EXPECT_EQ(out, data) << name;
        EXPECT_FALSE(esc);

        // Source and destination are the same buffer: a kernel must not write over input it has
        // yet to read.
        std::string inPlace = enc;
        esc = false;
        inPlace.resize(kernel(inPlace.data(), inPlace.size(), inPlace.data(), &esc));
        EXPECT_EQ(inPlace, data) << name << " in place";

        // Text no encoder writes ("==", "=" before a line end) decodes as the portable loop does it.
        std::mt19937 rng(3);
        // "=" stands twice among the 8 entries, so about one character in four starts or follows
        // an escape.
        const char odd[] = {'=', '=', '\r', '\n', 'a', '\xff', '\x00', 'z'};
        std::string messy(3000, '\0');
        for (char &c : messy) c = odd[rng() % sizeof odd];
        std::string want(messy.size(), '\0'), oddOut(messy.size(), '\0');
        bool e1 = false, e2 = false;
        want.resize(YencDecoder::decodePortable(messy.data(), messy.size(), want.data(), &e1));
        oddOut.resize(kernel(messy.data(), messy.size(), oddOut.data(), &e2));
        EXPECT_EQ(oddOut, want) << name << " on odd text";
        // The text may end right after a "=", so the state left for the next piece has to agree as
        // well.
        EXPECT_EQ(e1, e2);

        // Cut anywhere, an escape split from its byte included.
        for (size_t cut = 0; cut < 80; ++cut) {
            // Byte 19 encodes to 19 + 42 = 61, the code of "=", and so is sent as an escape. The
            // cut at 20 falls behind that "=": the first call must leave esc set and the second
            // must use it. At cut 0 the first call gets no bytes and must change nothing.
            std::string buf = enc, got;
            esc = false;
            size_t n = kernel(buf.data(), cut, buf.data(), &esc);
            got.assign(buf.data(), n);
            n = kernel(buf.data() + cut, buf.size() - cut, buf.data() + cut, &esc);
            got.append(buf.data() + cut, n);
            ASSERT_EQ(got, data) << name << " cut at " << cut;
        }
    }
}

TEST(YencLines, ControlLinesAndTheirFields) {
    YencDecoder::Begin b;
    // The name is the rest of the line, blanks and brackets included, with the blank and CR at its
    // end removed.
    ASSERT_TRUE(YencDecoder::lineBegin("=ybegin part=2 total=5 line=128 size=123456 name=My File (1).bin \r", &b));
    EXPECT_EQ(b.part, 2u);
    EXPECT_EQ(b.total, 5u);
    EXPECT_EQ(b.line, 128u);
    EXPECT_EQ(b.size, 123456u);
    EXPECT_EQ(b.name, "My File (1).bin");
    ASSERT_TRUE(YencDecoder::lineBegin("=ybegin line=128 size=10 name=a", &b));
    // b still held part 2 from the line before, so the parser has to reset fields that a line does
    // not give.
    EXPECT_EQ(b.part, 0u);
    EXPECT_FALSE(YencDecoder::lineBegin("=ybegin line=128 size=10", &b)) << "no name";
    // A number must be digits to its end: "1x" fails the whole line and is not read as 1.
    EXPECT_FALSE(YencDecoder::lineBegin("=ybegin line=128 size=1x name=a", &b));
    EXPECT_FALSE(YencDecoder::lineBegin("=ybeginning name=a", &b));

    YencDecoder::Part p;
    ASSERT_TRUE(YencDecoder::linePart("=ypart begin=1 end=640000", &p));
    EXPECT_EQ(p.begin, 1u);
    EXPECT_EQ(p.end, 640000u);
    EXPECT_FALSE(YencDecoder::linePart("=ypart begin=1", &p));

    YencDecoder::End e;
    // Checksums are hexadecimal in either case, with or without "0x".
    ASSERT_TRUE(YencDecoder::lineEnd("=yend size=640000 part=1 pcrc32=0a1B2c3D crc32=0xffffffff", &e));
    EXPECT_EQ(e.size, 640000u);
    EXPECT_EQ(e.part, 1u);
    EXPECT_TRUE(e.hasPcrc32);
    EXPECT_EQ(e.pcrc32, 0x0a1b2c3du);
    EXPECT_EQ(e.crc32, 0xffffffffu);
    ASSERT_TRUE(YencDecoder::lineEnd("=yend size=3", &e));
    // The same struct again: the flag set by the line before must be cleared.
    EXPECT_FALSE(e.hasCrc32);
    EXPECT_FALSE(YencDecoder::lineEnd("=yendless", &e));
}

TEST(YencCrc, KnownValueAndCombination) {
    // The published check value of CRC-32 for these nine digits.
    EXPECT_EQ(YencDecoder::crc32(0, "123456789", 9), 0xCBF43926u);
    std::string a = randomBytes(1000, 1), b = randomBytes(777, 2);
    uint32_t whole = YencDecoder::crc32(0, (a + b).data(), a.size() + b.size());
    // Passing the CRC so far as the first argument continues it, so pieces give the value of the
    // whole.
    EXPECT_EQ(YencDecoder::crc32(YencDecoder::crc32(0, a.data(), a.size()), b.data(), b.size()), whole);
    // Combining needs only the two checksums and the length of the second block, so the checksum
    // of a whole file can be had from those of its parts.
    EXPECT_EQ(YencDecoder::crc32Combine(YencDecoder::crc32(0, a.data(), a.size()),
                                        YencDecoder::crc32(0, b.data(), b.size()), b.size()),
              whole);
    // 0 is the CRC of no data, so combining it with b must leave the value of b: a running total
    // can start at 0.
    EXPECT_EQ(YencDecoder::crc32Combine(0, YencDecoder::crc32(0, b.data(), b.size()), b.size()),
              YencDecoder::crc32(0, b.data(), b.size()));
}

AttachmentDecoder::Result decode(const std::vector<std::string> &files, const std::string &out, bool *ok) {
    AttachmentDecoder::Result r;
    *ok =
        AttachmentDecoder::decode(files, 0, out.c_str(), "application/octet-stream", attachYEnc, nullptr, nullptr, &r);
    return r;
}

TEST(YencFiles, DecodedByteForByte) {
    // Fields not named in a Shape keep their defaults. In the row of three read blocks, two parts
    // share the data, so at least one is longer than a block and is read in several goes.
    struct Case {
        const char *what;
        Shape shape;
        size_t size;
    } cases[] = {
        {"single part, no part fields", {.multipart = false}, 5000},
        {"one part of one", {}, 5000},
        {"CR LF line ends", {.parts = 2, .eol = "\r\n"}, 7000},
        {"lines of two: every line-start and line-end escape", {.parts = 2, .lineLen = 2}, 1500},
        {"lines longer than a text line may be", {.parts = 3, .lineLen = 5000}, 40000},
        {"a line per byte", {.lineLen = 1}, 600},
        {"large enough for several read blocks", {.parts = 2, .lineLen = 997}, 3 * AttachmentDecoder::yencBlock},
        {"empty file", {.multipart = false}, 0},
    };
    for (const Case &c : cases) {
        Scratch s;
        // sample() adds 256 bytes, so 5000 asks it for 4744. A size under 256 would come out too
        // long, and the resize below cuts it.
        std::string data = c.size ? sample(c.size - std::min<size_t>(c.size, 256), 11) : std::string();
        data.resize(c.size);
        Posting p = posting(s.path, data, c.shape);
        bool ok = false;
        AttachmentDecoder::Result r = decode(p.files, s / "out.bin", &ok);
        ASSERT_TRUE(ok) << c.what << ": " << AttachmentDecoder::errorStr(r.error) << " part " << r.part;
        EXPECT_EQ(slurp(s / "out.bin"), data) << c.what;
    }
}

TEST(YencFiles, PartsInEveryOrder) {
    Scratch s;
    std::string data = sample(9000, 3);
    Posting p = posting(s.path, data, {.parts = 3});
    std::vector<std::string> files = p.files;
    // next_permutation visits every order only when it starts from the sorted one; three parts
    // give 3! = 6.
    std::sort(files.begin(), files.end());
    int orders = 0;
    do {
        bool ok = false;
        AttachmentDecoder::Result r = decode(files, s / "out.bin", &ok);
        ASSERT_TRUE(ok) << AttachmentDecoder::errorStr(r.error);
        EXPECT_EQ(slurp(s / "out.bin"), data);
        ++orders;
    } while (std::next_permutation(files.begin(), files.end()));
    EXPECT_EQ(orders, 6);
}

TEST(YencFiles, AFailedCheckKeepsTheDataUnderAnotherName) {
    // In the failed list 0 stands for the check over the whole file. A wrong pcrc32 alone leaves
    // the data right, so only {2} is listed; a changed or lost byte fails the part and the whole.
    struct Case {
        const char *what;
        Shape shape;
        std::vector<uint32_t> failed;
    } cases[] = {
        {"wrong pcrc32 of part 2", {.parts = 3, .badPcrc = 2}, {2}},
        {"a changed byte in part 3", {.parts = 3, .badByte = 3}, {3, 0}},
        {"part 2 cut short, no =yend", {.parts = 3, .truncated = 2}, {2, 0}},
    };
    for (const Case &c : cases) {
        Scratch s;
        std::string data = sample(6000, 5);
        Posting p = posting(s.path, data, c.shape);
        std::string good = s / "data.bin";
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // decoding starts.
        std::ofstream(good) << "the good copy";
        bool ok = true;
        AttachmentDecoder::Result r = decode(p.files, good, &ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(r.error, AttachmentDecoder::CHECK_FAILED) << c.what;
        EXPECT_EQ(r.failed, c.failed) << c.what;
        EXPECT_EQ(r.savedAs, s / "data (failed check).bin") << c.what;
        EXPECT_TRUE(exists(r.savedAs)) << c.what;
        // A failed check must not touch a file already there under the wanted name.
        EXPECT_EQ(slurp(good), "the good copy") << c.what;
        if (c.shape.badPcrc) {
            EXPECT_EQ(slurp(r.savedAs), data) << "only the checksum was wrong";
        }
    }
}

TEST(YencFiles, PartsThatDoNotMakeAWholeWriteNothing) {
    struct Case {
        const char *what;
        Shape shape;
        std::vector<size_t> given; // part numbers handed to the decoder
        AttachmentDecoder::Error error;
        std::vector<uint32_t> missing;
    } cases[] = {
        {"part 2 of 3 missing", {.parts = 3}, {1, 3}, AttachmentDecoder::PARTS_MISSING, {2}},
        {"only the last of 4", {.parts = 4}, {4}, AttachmentDecoder::PARTS_MISSING, {1, 2, 3}},
        {"part 2 starts one byte late",
         {.parts = 3, .shiftedPart = 2},
         {1, 2, 3},
         AttachmentDecoder::PARTS_MISMATCH,
         {}},
    };
    for (const Case &c : cases) {
        Scratch s;
        Posting p = posting(s.path, sample(5000, 9), c.shape);
        std::vector<std::string> files;
        // Part numbers count from 1, the files from 0.
        for (size_t k : c.given) files.push_back(p.files[k - 1]);
        // The posting's own files are in this directory too, so the listing is taken before
        // decoding and compared after it.
        std::vector<std::string> before = s.names();
        bool ok = true;
        AttachmentDecoder::Result r = decode(files, s / "out.bin", &ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.missing, c.missing) << c.what;
        EXPECT_EQ(s.names(), before) << c.what << ": nothing written, no temporary left";
        // yencCheck takes no output name and must come to the same error and missing parts as the
        // full decoding.
        AttachmentDecoder::Result check;
        EXPECT_EQ(AttachmentDecoder::yencCheck(files, 0, &check), c.error) << c.what;
        EXPECT_EQ(check.missing, c.missing) << c.what;
    }
}

TEST(YencFiles, CancelledLeavesNoFileAndProgressCountsParts) {
    Scratch s;
    Posting p = posting(s.path, sample(30000, 4), {.parts = 3, .lineLen = 64});
    // stopAt 0 means never stop.
    struct Seen {
        uint32_t maxPart = 0, parts = 0;
        uint64_t lines = 0;
        bool done = false;
        uint64_t stopAt = 0;
    } seen;
    // Returning false cancels. With stopAt 100 that happens at the first report of 100 lines or
    // more.
    auto cb = [](void *cookie, const AttachmentDecoder::DecodeData *d) {
        Seen *st = static_cast<Seen *>(cookie);
        st->maxPart = std::max(st->maxPart, d->part);
        st->parts = d->parts;
        st->lines = d->lines;
        st->done = d->done;
        return !st->stopAt || d->lines < st->stopAt;
    };
    ASSERT_TRUE(AttachmentDecoder::decodeFiles(p.files, 0, (s / "out.bin").c_str(), nullptr, attachYEnc, cb, &seen));
    EXPECT_EQ(seen.parts, 3u);
    EXPECT_EQ(seen.maxPart, 3u);
    EXPECT_TRUE(seen.done);
    // 30256 bytes at no more than 64 a line need at least 473 lines, so 450 leaves some room.
    EXPECT_GT(seen.lines, 450u);

    Seen stop;
    stop.stopAt = 100;
    AttachmentDecoder::Result r;
    EXPECT_FALSE(AttachmentDecoder::decode(p.files, 0, (s / "cut.bin").c_str(), nullptr, attachYEnc, cb, &stop, &r));
    EXPECT_EQ(r.error, AttachmentDecoder::CANCELLED);
    EXPECT_FALSE(exists(s / "cut.bin"));
    // Searching for the name inside each entry also finds a temporary file named after the output.
    for (const std::string &n : s.names()) EXPECT_EQ(n.find("cut.bin"), std::string::npos) << n;
}

TEST(YencFiles, FailedNameKeepsTheExtension) {
    EXPECT_EQ(AttachmentDecoder::failedName("/d/photo.jpg"), "/d/photo (failed check).jpg");
    EXPECT_EQ(AttachmentDecoder::failedName("/d/README"), "/d/README (failed check)");
    // A dot at the start of the name or in the directory part does not begin an extension.
    EXPECT_EQ(AttachmentDecoder::failedName("/d.x/.hidden"), "/d.x/.hidden (failed check)");
    // The name is 258 characters before the addition, over the usual limit of 255, so the stem has
    // to be shortened and the extension kept. The 3 taken off below is the length of "/d/".
    std::string longName = "/d/" + std::string(254, 'a') + ".bin";
    std::string f = AttachmentDecoder::failedName(longName);
    EXPECT_LE(f.size() - 3, 255u);
    EXPECT_EQ(f.substr(f.size() - 4), ".bin");
}

} // namespace
