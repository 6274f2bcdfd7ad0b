/*
 * Exercises TextFile and FileBuffer on real files, each test in its own Scratch directory that is
 * removed when the test ends. Two tables drive the line tests: inputs are put down with spit and
 * read through TextFile, or text is written through TextFile and the raw bytes fetched with slurp.
 * Each row runs with several buffer sizes, because buffering must change neither text, error codes
 * nor offsets. The remaining tests cover open modes, seeking, the whole-file helpers and
 * FileBuffer on its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/text_file.h"
#include "scratch.h"

namespace {

struct Line {
    std::string text;
    DiskFile::Error error;
};

// The capacity includes the terminating NUL, so 4 leaves room for three characters. It must be at
// least 1, since the result is read back as a C string.
struct ReadCase {
    const char *name;
    std::string input;
    size_t capacity;
    std::vector<Line> lines; // every read, the last one giving END_OF_FILE
};

// The longest line that still reads as OK. It has to stand above readCases, which copies it during
// initialisation: globals of one source file are built in order of definition.
const std::string x1000(1000, 'x');

// Two different line end characters in a row form one line end, two equal ones form two:
// "a\n\r\n\rb" splits into a, LF CR, LF CR, b and gives one empty line. Excess text is treated in
// two ways. Past the capacity it is dropped, so "abcdef" with 4 gives "abc" and then "z"; past
// 1,000 characters it comes back as the next line, so 1,000 x and a y give "y" on the second read.
const ReadCase readCases[] = {
    {"mixed line ends",
     "a\r\nb\nc\rd\n",
     100,
     {{"a", DiskFile::OK}, {"b", DiskFile::OK}, {"c", DiskFile::OK}, {"d", DiskFile::OK}, {"", DiskFile::END_OF_FILE}}},
    {"empty line between CR LF",
     "a\r\n\r\nb\r\n",
     100,
     {{"a", DiskFile::OK}, {"", DiskFile::OK}, {"b", DiskFile::OK}, {"", DiskFile::END_OF_FILE}}},
    {"empty line between LF",
     "a\n\nb",
     100,
     {{"a", DiskFile::OK}, {"", DiskFile::OK}, {"b", DiskFile::OK}, {"", DiskFile::END_OF_FILE}}},
    {"empty line between CR",
     "a\r\rb",
     100,
     {{"a", DiskFile::OK}, {"", DiskFile::OK}, {"b", DiskFile::OK}, {"", DiskFile::END_OF_FILE}}},
    {"LF CR is one line end",
     "a\n\rb\n\r",
     100,
     {{"a", DiskFile::OK}, {"b", DiskFile::OK}, {"", DiskFile::END_OF_FILE}}},
    {"LF CR twice leaves one empty line",
     "a\n\r\n\rb",
     100,
     {{"a", DiskFile::OK}, {"", DiskFile::OK}, {"b", DiskFile::OK}, {"", DiskFile::END_OF_FILE}}},
    {"CR LF then LF keeps the empty line",
     "a\r\n\nb",
     100,
     {{"a", DiskFile::OK}, {"", DiskFile::OK}, {"b", DiskFile::OK}, {"", DiskFile::END_OF_FILE}}},
    {"last line without line end",
     "one\ntwo",
     100,
     {{"one", DiskFile::OK}, {"two", DiskFile::OK}, {"", DiskFile::END_OF_FILE}}},
    {"empty file", "", 100, {{"", DiskFile::END_OF_FILE}}},
    {"only a line end", "\r\n", 100, {{"", DiskFile::OK}, {"", DiskFile::END_OF_FILE}}},
    {"NUL reads as a space", std::string("x\0y\n", 4), 100, {{"x y", DiskFile::OK}, {"", DiskFile::END_OF_FILE}}},
    {"cut to capacity", "abcdef\nz", 4, {{"abc", DiskFile::OK}, {"z", DiskFile::OK}, {"", DiskFile::END_OF_FILE}}},
    {"1,000 characters is no long line", x1000 + "\n", 2000, {{x1000, DiskFile::OK}, {"", DiskFile::END_OF_FILE}}},
    {"1,001 characters",
     x1000 + "y\nz",
     2000,
     {{x1000, DiskFile::LINE_TOO_LONG}, {"y", DiskFile::OK}, {"z", DiskFile::OK}, {"", DiskFile::END_OF_FILE}}},
    {"1,001 characters into a small buffer",
     x1000 + "yy\n",
     11,
     {{"xxxxxxxxxx", DiskFile::LINE_TOO_LONG}, {"yy", DiskFile::OK}, {"", DiskFile::END_OF_FILE}}},
};

} // namespace

TEST(TextFile, ReadsLinesAsTheTableSays) {
    Scratch dir;
    std::string path = dir / "lines.txt";
    for (const ReadCase &c : readCases) {
        // spit truncates, so nothing of a longer earlier input remains, and its stream is closed
        // on return, so the bytes are in the file before open.
        spit(path, c.input);
        // No buffer, a buffer smaller than a line end pair, and a normal one.
        for (uint64_t buffer : {0ull, 1ull, 3ull, 4096ull}) {
            SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer));
            TextFile f;
            ASSERT_EQ(f.open(path.c_str(), TextFile::READ, buffer), DiskFile::OK);
            std::vector<char> text(c.capacity);
            for (const Line &want : c.lines) {
                EXPECT_EQ(f.read(text.data(), text.size()), want.error);
                // Checked for the END_OF_FILE read too: read must leave an empty string there, not
                // the line before.
                EXPECT_EQ(std::string(text.data()), want.text);
            }
            // The offset is where the caller stands, not how far the buffer has read ahead.
            EXPECT_EQ(f.offset(), c.input.size());
            EXPECT_EQ(f.close(), DiskFile::OK);
        }
    }
}

// write ends the text with a line end of its own and turns each LF inside it into the file's line
// end. So "a\n" becomes "a\n\n", and null counts as an empty line. The unknown type 'X' behaves
// like LINE_LF.
TEST(TextFile, WritesLinesAsTheTableSays) {
    struct WriteCase {
        const char *text;
        char type;
        std::string file;
        DiskFile::Error error;
    };
    // The table keeps only a pointer to these characters, so the string must outlive it. The first
    // line has 1,002 characters: "yz" is dropped, the error is reported, and "ok" is still
    // written.
    const std::string longText = x1000 + "yz\nok";
    const WriteCase cases[] = {
        {"a\nb", TextFile::LINE_LF, "a\nb\n", DiskFile::OK},
        {"", TextFile::LINE_LF, "\n", DiskFile::OK},
        {nullptr, TextFile::LINE_LF, "\n", DiskFile::OK},
        {"a\n", TextFile::LINE_LF, "a\n\n", DiskFile::OK},
        {"a\nb", TextFile::LINE_CRLF, "a\r\nb\r\n", DiskFile::OK},
        {"a\nb", TextFile::LINE_CR, "a\rb\r", DiskFile::OK},
        {"a\nb", 'X', "a\nb\n", DiskFile::OK},
        {longText.c_str(), TextFile::LINE_LF, x1000 + "\nok\n", DiskFile::LINE_TOO_LONG},
    };
    Scratch dir;
    std::string path = dir / "out.txt";
    for (const WriteCase &c : cases) {
        for (uint64_t buffer : {0ull, 5ull, 65536ull}) {
            // A std::string can't be built from null, hence the substitute; substr keeps the long
            // row from flooding the trace.
            SCOPED_TRACE(std::string(c.text ? c.text : "(null)").substr(0, 20) + " type " + c.type + " buffer " +
                         std::to_string(buffer));
            TextFile f;
            ASSERT_EQ(f.open(path.c_str(), TextFile::CREATE, buffer, TextFile::FileType(c.type)), DiskFile::OK);
            EXPECT_EQ(f.write(c.text), c.error);
            // Taken before close, so bytes still waiting in the buffer must count: "a\nb" with CR
            // LF gives 6.
            EXPECT_EQ(f.offset(), c.file.size());
            EXPECT_EQ(f.close(), DiskFile::OK);
            // Only valid after close, as the 65536 buffer is larger than any row's output.
            EXPECT_EQ(slurp(path), c.file);
        }
    }
}

TEST(TextFile, ModesCreateReplaceAndAppend) {
    Scratch dir;
    std::string path = dir / "log.txt";
    TextFile f;
    // Append creates a missing file, then adds at the end.
    ASSERT_EQ(f.open(path.c_str(), TextFile::APPEND), DiskFile::OK);
    EXPECT_EQ(f.write("one"), DiskFile::OK);
    // The same object is opened again without close, so "one" has to be in the file before the
    // second append starts.
    ASSERT_EQ(f.open(path.c_str(), TextFile::APPEND, 64), DiskFile::OK); // closes the first
    EXPECT_EQ(f.write("two"), DiskFile::OK);
    char line[16];
    EXPECT_EQ(f.read(line, sizeof line), DiskFile::NOT_OPEN);
    EXPECT_EQ(f.close(), DiskFile::OK);
    EXPECT_EQ(slurp(path), "one\ntwo\n");

    ASSERT_EQ(f.open(path.c_str(), TextFile::CREATE), DiskFile::OK);
    EXPECT_EQ(f.write("new"), DiskFile::OK);
    f.close();
    EXPECT_EQ(slurp(path), "new\n");

    ASSERT_EQ(f.open(path.c_str(), TextFile::READ), DiskFile::OK);
    // The file is open here, but in the wrong mode, which reports the same error as no file at
    // all.
    EXPECT_EQ(f.write("x"), DiskFile::NOT_OPEN);
    f.close();
    EXPECT_EQ(f.read(line, sizeof line), DiskFile::NOT_OPEN);
    EXPECT_EQ(f.close(), DiskFile::NOT_OPEN);
    EXPECT_EQ(f.open((dir / "missing").c_str(), TextFile::READ), DiskFile::NOT_FOUND);
    EXPECT_EQ(f.open(dir.path.c_str(), TextFile::READ), DiskFile::TYPE_INVALID);
}

// The lines take 7, 7 and 6 bytes, so they start at 0, 7 and 14 and the file ends at 20.
TEST(TextFile, PositionAgainstReadAhead) {
    Scratch dir;
    std::string path = dir / "pos.txt";
    spit(path, "first\r\nsecond\nthird\n");
    TextFile f;
    ASSERT_EQ(f.open(path.c_str(), TextFile::READ, 4096), DiskFile::OK);
    char line[32];
    ASSERT_EQ(f.read(line, sizeof line), DiskFile::OK);
    EXPECT_EQ(f.offset(), 7u);
    ASSERT_EQ(f.read(line, sizeof line), DiskFile::OK);
    // Back over "second\n" although the buffer has read the whole file.
    ASSERT_EQ(f.position(DiskFile::FROM_CURRENT, -7), DiskFile::OK);
    ASSERT_EQ(f.read(line, sizeof line), DiskFile::OK);
    EXPECT_STREQ(line, "second");
    // 20 - 6 = 14, the start of "third".
    ASSERT_EQ(f.position(DiskFile::FROM_END, -6), DiskFile::OK);
    ASSERT_EQ(f.read(line, sizeof line), DiskFile::OK);
    EXPECT_STREQ(line, "third");
    ASSERT_EQ(f.rewind(), DiskFile::OK);
    ASSERT_EQ(f.read(line, sizeof line), DiskFile::OK);
    EXPECT_STREQ(line, "first");
    EXPECT_EQ(f.position(DiskFile::FROM_START, -1), DiskFile::POSITION_FAILED);
}

TEST(TextFile, WriteFileAndLineCount) {
    Scratch dir;
    std::string path = dir / "list.txt";
    // The null pointer ends the list. The third entry holds two lines, so three entries make four
    // lines in the file.
    const char *lines[] = {"alt.test", "", "comp.lang.c\nmisc.test", nullptr};
    ASSERT_EQ(TextFile::writeFile(path.c_str(), lines, 4096, TextFile::LINE_CRLF), DiskFile::OK);
    EXPECT_EQ(slurp(path), "alt.test\r\n\r\ncomp.lang.c\r\nmisc.test\r\n");
    // A start value that can't be the right answer shows whether lineCount stores its result.
    uint64_t count = 99;
    EXPECT_EQ(TextFile::lineCount(path.c_str(), &count, 16), DiskFile::OK);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(TextFile::lineCount((dir / "none").c_str(), &count), DiskFile::NOT_FOUND);
    spit(path, "ok\n" + x1000 + "x\n");
    EXPECT_EQ(TextFile::lineCount(path.c_str(), &count), DiskFile::LINE_TOO_LONG);
}

TEST(FileBuf, ReadAheadAndWriteBehind) {
    Scratch dir;
    std::string path = dir / "buf";
    std::string data;
    // The pattern repeats every 26 bytes, which doesn't divide 64, so neighbouring blocks differ
    // and a swapped or repeated one shows up.
    for (int i = 0; i < 1000; ++i) data += char('A' + i % 26);
    DiskFile f;
    FileBuffer b;
    ASSERT_EQ(f.create(path.c_str(), DiskFile::READ_WRITE), DiskFile::OK);
    ASSERT_EQ(b.start(&f, FileBuffer::WRITE, 64), DiskFile::OK);
    uint64_t n = 0;
    EXPECT_EQ(b.write(data.data(), 100, &n), DiskFile::OK);
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(slurp(path).size(), 64u); // one full buffer written, the rest pending
    EXPECT_EQ(b.write(data.data() + 100, 900, &n), DiskFile::OK);
    EXPECT_EQ(b.stop(), DiskFile::OK); // writes out what is pending
    EXPECT_EQ(slurp(path), data);

    // Writing left the file's position at the end; the buffer reads from wherever the file stands.
    ASSERT_EQ(f.position(DiskFile::FROM_START, 0), DiskFile::OK);
    ASSERT_EQ(b.start(&f, FileBuffer::READ, 64), DiskFile::OK);
    char in[300];
    std::string back;
    DiskFile::Error e;
    while ((e = b.read(in, sizeof in, &n)) == DiskFile::OK) back.append(in, n);
    // The final short piece must come back as OK with its own length, because the loop appends
    // nothing once another code is returned.
    EXPECT_EQ(e, DiskFile::END_OF_FILE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(back, data);
    EXPECT_EQ(b.write("x", 1, &n), DiskFile::WRITE_FAILED);
    EXPECT_EQ(b.stop(), DiskFile::OK);
    EXPECT_EQ(b.read(in, 1, &n), DiskFile::NOT_OPEN);
}
