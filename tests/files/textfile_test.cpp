/*
 * Runs TEXTFILE and FILEBUF against files on disk and compares results with what plain streams
 * see. Reading goes from spit through TEXTFILE to an expected list of lines; writing goes from
 * TEXTFILE to slurp, with close in between so that pending bytes arrive. Both tables are repeated
 * over several buffer sizes, which must not affect the outcome. Further tests reuse one object
 * across open modes, move around behind the read-ahead, and drive FILEBUF directly over a
 * DISKFILE, where start and stop bracket each direction.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/textfile.h"
#include "scratch.h"

namespace {

// What one read must deliver. Text and code are checked together, because a line that is too long
// still hands back its beginning.
struct LINE {
    std::string text;
    DISKFILE::ERROR error;
};

struct READCASE {
    const char *name;
    std::string input;
    size_t capacity;
    std::vector<LINE> lines; // every read, the last one giving END_OF_FILE
};

// Sits exactly on the line length limit, so one added character crosses it. readCases copies it at
// start-up and therefore must be defined later in the same file.
const std::string x1000(1000, 'x');

// A pair of unlike characters, CR LF or LF CR, is one line end; after it a further LF starts an
// empty line, as in "a\r\n\nb". The length limit and the capacity act separately: 1,000 x and "yy"
// read with capacity 11 give 10 x and LINE_TOO_LONG, the other 990 x are lost, and the next read
// gives "yy". The NUL row passes its length of 4, since the literal would otherwise end at the
// NUL.
const READCASE readCases[] = {
    {"mixed line ends", "a\r\nb\nc\rd\n", 100, {{"a", DISKFILE::OK}, {"b", DISKFILE::OK}, {"c", DISKFILE::OK}, {"d", DISKFILE::OK}, {"", DISKFILE::END_OF_FILE}}},
    {"empty line between CR LF", "a\r\n\r\nb\r\n", 100, {{"a", DISKFILE::OK}, {"", DISKFILE::OK}, {"b", DISKFILE::OK}, {"", DISKFILE::END_OF_FILE}}},
    {"empty line between LF", "a\n\nb", 100, {{"a", DISKFILE::OK}, {"", DISKFILE::OK}, {"b", DISKFILE::OK}, {"", DISKFILE::END_OF_FILE}}},
    {"empty line between CR", "a\r\rb", 100, {{"a", DISKFILE::OK}, {"", DISKFILE::OK}, {"b", DISKFILE::OK}, {"", DISKFILE::END_OF_FILE}}},
    {"LF CR is one line end", "a\n\rb\n\r", 100, {{"a", DISKFILE::OK}, {"b", DISKFILE::OK}, {"", DISKFILE::END_OF_FILE}}},
    {"LF CR twice leaves one empty line", "a\n\r\n\rb", 100, {{"a", DISKFILE::OK}, {"", DISKFILE::OK}, {"b", DISKFILE::OK}, {"", DISKFILE::END_OF_FILE}}},
    {"CR LF then LF keeps the empty line", "a\r\n\nb", 100, {{"a", DISKFILE::OK}, {"", DISKFILE::OK}, {"b", DISKFILE::OK}, {"", DISKFILE::END_OF_FILE}}},
    {"last line without line end", "one\ntwo", 100, {{"one", DISKFILE::OK}, {"two", DISKFILE::OK}, {"", DISKFILE::END_OF_FILE}}},
    {"empty file", "", 100, {{"", DISKFILE::END_OF_FILE}}},
    {"only a line end", "\r\n", 100, {{"", DISKFILE::OK}, {"", DISKFILE::END_OF_FILE}}},
    {"NUL reads as a space", std::string("x\0y\n", 4), 100, {{"x y", DISKFILE::OK}, {"", DISKFILE::END_OF_FILE}}},
    {"cut to capacity", "abcdef\nz", 4, {{"abc", DISKFILE::OK}, {"z", DISKFILE::OK}, {"", DISKFILE::END_OF_FILE}}},
    {"1,000 characters is no long line", x1000 + "\n", 2000, {{x1000, DISKFILE::OK}, {"", DISKFILE::END_OF_FILE}}},
    {"1,001 characters", x1000 + "y\nz", 2000, {{x1000, DISKFILE::LINE_TOO_LONG}, {"y", DISKFILE::OK}, {"z", DISKFILE::OK}, {"", DISKFILE::END_OF_FILE}}},
    {"1,001 characters into a small buffer", x1000 + "yy\n", 11, {{"xxxxxxxxxx", DISKFILE::LINE_TOO_LONG}, {"yy", DISKFILE::OK}, {"", DISKFILE::END_OF_FILE}}},
};

} // namespace

TEST(TextFile, ReadsLinesAsTheTableSays) {
    SCRATCH dir;
    std::string path = dir / "lines.txt";
    for (const READCASE &c : readCases) {
        spit(path, c.input);
        // No buffer, a buffer smaller than a line end pair, and a normal one.
        for (uint64_t buffer : {0ull, 1ull, 3ull, 4096ull}) {
            SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer));
            TEXTFILE f;
            // An ASSERT leaves the test at once, as the reads below mean nothing without an open
            // file.
            ASSERT_EQ(f.open(path.c_str(), TEXTFILE::READ, buffer), DISKFILE::OK);
            // Exactly as large as the capacity handed to read, so there is no spare room behind
            // it.
            std::vector<char> text(c.capacity);
            for (const LINE &want : c.lines) {
                EXPECT_EQ(f.read(text.data(), text.size()), want.error);
                EXPECT_EQ(std::string(text.data()), want.text);
            }
            // With a 4096 buffer the short inputs are fetched whole by the first read, yet the
            // offset must follow the lines handed out and reach the input size only with the last.
            EXPECT_EQ(f.offset(), c.input.size());
            EXPECT_EQ(f.close(), DISKFILE::OK);
        }
    }
}

TEST(TextFile, WritesLinesAsTheTableSays) {
    struct WRITECASE {
        const char *text;
        // A plain char, so that the table can also hold 'X', a value outside the named types; the
        // cast happens at open.
        char type;
        std::string file;
        DISKFILE::ERROR error;
    };
    // Must live as long as cases, which stores its c_str(). Expected output is 1,000 x, LF, "ok",
    // LF, 1,004 bytes: the overlong line is cut and the text after it still goes out.
    const std::string longText = x1000 + "yz\nok";
    const WRITECASE cases[] = {
        {"a\nb", TEXTFILE::LINE_LF, "a\nb\n", DISKFILE::OK},
        {"", TEXTFILE::LINE_LF, "\n", DISKFILE::OK},
        {nullptr, TEXTFILE::LINE_LF, "\n", DISKFILE::OK},
        {"a\n", TEXTFILE::LINE_LF, "a\n\n", DISKFILE::OK},
        {"a\nb", TEXTFILE::LINE_CRLF, "a\r\nb\r\n", DISKFILE::OK},
        {"a\nb", TEXTFILE::LINE_CR, "a\rb\r", DISKFILE::OK},
        {"a\nb", 'X', "a\nb\n", DISKFILE::OK},
        {longText.c_str(), TEXTFILE::LINE_LF, x1000 + "\nok\n", DISKFILE::LINE_TOO_LONG},
    };
    SCRATCH dir;
    std::string path = dir / "out.txt";
    for (const WRITECASE &c : cases) {
        // Unbuffered, a buffer that some rows overflow midway, and one that holds every row's
        // output until close.
        for (uint64_t buffer : {0ull, 5ull, 65536ull}) {
            SCOPED_TRACE(std::string(c.text ? c.text : "(null)").substr(0, 20) + " type " + c.type + " buffer " +
                         std::to_string(buffer));
            TEXTFILE f;
            // CREATE empties the file left by the previous round; otherwise slurp could see old
            // bytes.
            ASSERT_EQ(f.open(path.c_str(), TEXTFILE::CREATE, buffer, TEXTFILE::FILETYPE(c.type)), DISKFILE::OK);
            EXPECT_EQ(f.write(c.text), c.error);
            EXPECT_EQ(f.offset(), c.file.size());
            EXPECT_EQ(f.close(), DISKFILE::OK);
            EXPECT_EQ(slurp(path), c.file);
        }
    }
}

// One object goes through append, create and read in turn. Reading needs READ mode and writing
// needs one of the others; a call in the wrong mode gives NOT_OPEN, just as after close.
TEST(TextFile, ModesCreateReplaceAndAppend) {
    SCRATCH dir;
    std::string path = dir / "log.txt";
    TEXTFILE f;
    // Append creates a missing file, then adds at the end.
    ASSERT_EQ(f.open(path.c_str(), TEXTFILE::APPEND), DISKFILE::OK);
    EXPECT_EQ(f.write("one"), DISKFILE::OK);
    ASSERT_EQ(f.open(path.c_str(), TEXTFILE::APPEND, 64), DISKFILE::OK); // closes the first
    EXPECT_EQ(f.write("two"), DISKFILE::OK);
    char line[16];
    EXPECT_EQ(f.read(line, sizeof line), DISKFILE::NOT_OPEN);
    EXPECT_EQ(f.close(), DISKFILE::OK);
    EXPECT_EQ(slurp(path), "one\ntwo\n");

    // The file holds two lines by now, and CREATE must discard them.
    ASSERT_EQ(f.open(path.c_str(), TEXTFILE::CREATE), DISKFILE::OK);
    EXPECT_EQ(f.write("new"), DISKFILE::OK);
    f.close();
    EXPECT_EQ(slurp(path), "new\n");

    ASSERT_EQ(f.open(path.c_str(), TEXTFILE::READ), DISKFILE::OK);
    EXPECT_EQ(f.write("x"), DISKFILE::NOT_OPEN);
    f.close();
    EXPECT_EQ(f.read(line, sizeof line), DISKFILE::NOT_OPEN);
    // A second close is reported, not ignored.
    EXPECT_EQ(f.close(), DISKFILE::NOT_OPEN);
    EXPECT_EQ(f.open((dir / "missing").c_str(), TEXTFILE::READ), DISKFILE::NOT_FOUND);
    // A directory exists but can't be read as text, so the code differs from that of a missing
    // path.
    EXPECT_EQ(f.open(dir.path.c_str(), TEXTFILE::READ), DISKFILE::TYPE_INVALID);
}

TEST(TextFile, PositionAgainstReadAhead) {
    SCRATCH dir;
    std::string path = dir / "pos.txt";
    spit(path, "first\r\nsecond\nthird\n");
    TEXTFILE f;
    ASSERT_EQ(f.open(path.c_str(), TEXTFILE::READ, 4096), DISKFILE::OK);
    char line[32];
    ASSERT_EQ(f.read(line, sizeof line), DISKFILE::OK);
    // "first" and its CR LF make 7 bytes, although the buffer is already further on.
    EXPECT_EQ(f.offset(), 7u);
    ASSERT_EQ(f.read(line, sizeof line), DISKFILE::OK);
    // Back over "second\n" although the buffer has read the whole file.
    ASSERT_EQ(f.position(DISKFILE::FROM_CURRENT, -7), DISKFILE::OK);
    ASSERT_EQ(f.read(line, sizeof line), DISKFILE::OK);
    EXPECT_STREQ(line, "second");
    ASSERT_EQ(f.position(DISKFILE::FROM_END, -6), DISKFILE::OK);
    ASSERT_EQ(f.read(line, sizeof line), DISKFILE::OK);
    EXPECT_STREQ(line, "third");
    ASSERT_EQ(f.rewind(), DISKFILE::OK);
    ASSERT_EQ(f.read(line, sizeof line), DISKFILE::OK);
    EXPECT_STREQ(line, "first");
    // A target before the start of the file is refused.
    EXPECT_EQ(f.position(DISKFILE::FROM_START, -1), DISKFILE::POSITION_FAILED);
}

TEST(TextFile, WriteFileAndLineCount) {
    SCRATCH dir;
    std::string path = dir / "list.txt";
    const char *lines[] = {"alt.test", "", "comp.lang.c\nmisc.test", nullptr};
    ASSERT_EQ(TEXTFILE::writeFile(path.c_str(), lines, 4096, TEXTFILE::LINE_CRLF), DISKFILE::OK);
    EXPECT_EQ(slurp(path), "alt.test\r\n\r\ncomp.lang.c\r\nmisc.test\r\n");
    uint64_t count = 99;
    // A 16-byte buffer is smaller than the 36-byte file, so lines cross buffer borders while being
    // counted.
    EXPECT_EQ(TEXTFILE::lineCount(path.c_str(), &count, 16), DISKFILE::OK);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(TEXTFILE::lineCount((dir / "none").c_str(), &count), DISKFILE::NOT_FOUND);
    // One character over the limit in the second line makes the whole count fail.
    spit(path, "ok\n" + x1000 + "x\n");
    EXPECT_EQ(TEXTFILE::lineCount(path.c_str(), &count), DISKFILE::LINE_TOO_LONG);
}

TEST(FileBuf, ReadAheadAndWriteBehind) {
    SCRATCH dir;
    std::string path = dir / "buf";
    std::string data;
    for (int i = 0; i < 1000; ++i) data += char('A' + i % 26);
    DISKFILE f;
    // Declared after f and so destroyed before it, while the DISKFILE it was started on still
    // exists.
    FILEBUF b;
    ASSERT_EQ(f.create(path.c_str(), DISKFILE::READ_WRITE), DISKFILE::OK);
    ASSERT_EQ(b.start(&f, FILEBUF::WRITE, 64), DISKFILE::OK);
    uint64_t n = 0;
    EXPECT_EQ(b.write(data.data(), 100, &n), DISKFILE::OK);
    EXPECT_EQ(n, 100u);
    // Of 100 bytes, 64 fill the buffer and go out; 36 wait. slurp opens the file separately and
    // can't see them.
    EXPECT_EQ(slurp(path).size(), 64u); // one full buffer written, the rest pending
    EXPECT_EQ(b.write(data.data() + 100, 900, &n), DISKFILE::OK);
    // 1,000 bytes are 15 buffers of 64 and 40 more, so the tail depends on stop.
    EXPECT_EQ(b.stop(), DISKFILE::OK); // writes out what is pending
    EXPECT_EQ(slurp(path), data);

    ASSERT_EQ(f.position(DISKFILE::FROM_START, 0), DISKFILE::OK);
    ASSERT_EQ(b.start(&f, FILEBUF::READ, 64), DISKFILE::OK);
    char in[300];
    std::string back;
    DISKFILE::ERROR e;
    while ((e = b.read(in, sizeof in, &n)) == DISKFILE::OK) back.append(in, n);
    EXPECT_EQ(e, DISKFILE::END_OF_FILE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(back, data);
    // A buffer started for reading refuses writes; after stop it counts as not open.
    EXPECT_EQ(b.write("x", 1, &n), DISKFILE::WRITE_FAILED);
    EXPECT_EQ(b.stop(), DISKFILE::OK);
    EXPECT_EQ(b.read(in, 1, &n), DISKFILE::NOT_OPEN);
}
