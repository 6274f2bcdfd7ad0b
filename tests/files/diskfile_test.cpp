/*
 * Exercises DISKFILE and its relatives TEXTFILE and PATHMGR against real files, so the results
 * depend on the kernel's permission, lock, mount and extended attribute behaviour. The tests work
 * in SCRATCH directories, and those that need a full, read-only or separate volume mount a TMPFS
 * and skip that part when mounting fails. Attributes are often set through one DISKFILE object and
 * checked through a fresh one, because an object answers reads from a record it cached earlier.
 * The trash and preference tests redirect XDG environment variables and must put them back before
 * they end, since the whole process shares them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "files/diskfile.h"
#include "files/pathmgr.h"
#include "files/textfile.h"
#include "scratch.h"

namespace {

// Packs four characters into one integer with the first in the highest byte, so "LONG" gives
// 0x4C4F4E47. The array length of 5 counts the terminating NUL, which makes a literal of another
// length fail to compile. Going through uint8_t stops a negative char from spreading sign bits
// over the other bytes.
constexpr uint32_t code(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Writes through an object of its own, so the value has to reach the file before another object
// can see it. A failed ASSERT leaves this helper but not the calling test, which goes on and fails
// at its later checks.
void writeAttr(const std::string &path, const char *name, uint32_t type, const void *value, uint64_t size) {
    DISKFILE f;
    ASSERT_EQ(f.open(path.c_str(), DISKFILE::READ_WRITE), DISKFILE::OK);
    ASSERT_EQ(f.attrWrite(name, type, 0, value, size, nullptr), DISKFILE::OK);
}

// Reads through a fresh object, so the answer comes from the file and not from a record the
// calling test's object has cached. Failures come back as marker texts that can be compared like
// values. At most 256 bytes are fetched.
std::string readAttr(const std::string &path, const char *name) {
    DISKFILE f;
    if (f.open(path.c_str(), DISKFILE::READ_ONLY) != DISKFILE::OK) return "<no file>";
    char buf[256];
    uint64_t n = 0;
    // Type 0 is passed for attributes of differing types, so the caller need not know how the
    // value was written.
    if (f.attrRead(name, 0, 0, buf, sizeof buf, &n) != DISKFILE::OK) return "<none>";
    // The length is taken from n because values may hold NUL bytes: "hello" written with size 6
    // comes back as six characters, not five.
    return std::string(buf, n);
}

std::string mimeOf(const std::string &path) {
    DISKFILE f;
    char mime[64];
    if (f.open(path.c_str(), DISKFILE::READ_ONLY) != DISKFILE::OK || f.mimeGet(mime, sizeof mime) != DISKFILE::OK)
        return "<none>";
    return mime;
}

} // namespace

TEST(DiskFile, ErrorTextsAndMappings) {
    EXPECT_STREQ(DISKFILE::errorStr(0), "Successful file operation");
    EXPECT_STREQ(DISKFILE::errorStr(18), "Line longer than fileLineMax chars, file may contain binary data");
    EXPECT_STREQ(DISKFILE::errorStr(23), "File not found");
    // 29 is the last code with a text of its own here; 30 and -1, on either side of the range,
    // both get the fallback text.
    EXPECT_STREQ(DISKFILE::errorStr(29), "Couldn't write to file");
    EXPECT_STREQ(DISKFILE::errorStr(30), "Unknown file error");
    EXPECT_STREQ(DISKFILE::errorStr(-1), "Unknown file error");

    // The second argument of errorGet is the fallback for an errno without a mapping. EIO is the
    // row that shows it: it returns the POSITION_FAILED passed in, while the other rows must
    // ignore that value.
    const struct {
        int errnum;
        DISKFILE::ERROR error;
    } errnos[] = {
        {0, DISKFILE::OK},          {EEXIST, DISKFILE::EXISTS},        {ENOENT, DISKFILE::NOT_FOUND},
        {ENOTEMPTY, DISKFILE::DIR_NOT_EMPTY}, {ENOSPC, DISKFILE::DISK_FULL}, {EDQUOT, DISKFILE::DISK_FULL},
        {EMFILE, DISKFILE::TOO_MANY_FILES},   {ENFILE, DISKFILE::TOO_MANY_FILES}, {EACCES, DISKFILE::ACCESS_DENIED},
        {EPERM, DISKFILE::ACCESS_DENIED},     {EBUSY, DISKFILE::ACCESS_DENIED},   {EIO, DISKFILE::POSITION_FAILED},
    };
    for (const auto &r : errnos) EXPECT_EQ(DISKFILE::errorGet(r.errnum, DISKFILE::POSITION_FAILED), r.error) << r.errnum;

    // File errors turn into their directory counterparts. DISK_FULL has none in this table and
    // must pass through unchanged.
    const DISKFILE::ERROR translated[][2] = {
        {DISKFILE::EXISTS, DISKFILE::DIR_EXISTS},           {DISKFILE::CREATE_FAILED, DISKFILE::DIR_CREATE_FAILED},
        {DISKFILE::NOT_FOUND, DISKFILE::DIR_NOT_FOUND},     {DISKFILE::RENAME_FAILED, DISKFILE::DIR_RENAME_FAILED},
        {DISKFILE::DISK_FULL, DISKFILE::DISK_FULL},
    };
    for (const auto &r : translated) EXPECT_EQ(DISKFILE::dirTranslate(r[0]), r[1]);
}

// Each row makes a situation in a fresh directory and returns an operation's result.
TEST(DiskFile, OperationsGiveTheirErrors) {
    // The lambdas return the result of the last operation only; results of set-up steps are mostly
    // dropped, so a broken set-up shows as a wrong final code under the row's name.
    const struct {
        const char *name;
        std::function<DISKFILE::ERROR(const SCRATCH &)> run;
        DISKFILE::ERROR want;
    } rows[] = {
        {"open a missing file", [](const SCRATCH &d) { DISKFILE f; return f.open((d / "none").c_str(), DISKFILE::READ_ONLY); }, DISKFILE::NOT_FOUND},
        {"create in a missing directory", [](const SCRATCH &d) { DISKFILE f; return f.create((d / "no/f").c_str(), DISKFILE::READ_WRITE); }, DISKFILE::NOT_FOUND},
        {"empty path", [](const SCRATCH &) { DISKFILE f; return f.open("", DISKFILE::READ_ONLY); }, DISKFILE::PATH_INVALID},
        {"rename onto an existing file", [](const SCRATCH &d) { spit(d / "a", "a"); spit(d / "b", "b"); return DISKFILE::rename((d / "a").c_str(), (d / "b").c_str()); }, DISKFILE::EXISTS},
        {"rename a missing file", [](const SCRATCH &d) { return DISKFILE::rename((d / "a").c_str(), (d / "b").c_str()); }, DISKFILE::NOT_FOUND},
        {"erase a missing file", [](const SCRATCH &d) { return DISKFILE::erase((d / "a").c_str()); }, DISKFILE::NOT_FOUND},
        {"dirCreate an existing directory", [](const SCRATCH &d) { return DISKFILE::dirCreate(d.path.c_str(), DISKFILE::READ_WRITE); }, DISKFILE::DIR_EXISTS},
        {"dirCreate in a missing directory", [](const SCRATCH &d) { return DISKFILE::dirCreate((d / "no/sub").c_str(), DISKFILE::READ_WRITE); }, DISKFILE::DIR_NOT_FOUND},
        {"dirErase a non-empty directory", [](const SCRATCH &d) { mkdir((d / "sub").c_str(), 0755); spit(d / "sub/f", "x"); return DISKFILE::dirErase((d / "sub").c_str()); }, DISKFILE::DIR_NOT_EMPTY},
        {"dirErase a missing directory", [](const SCRATCH &d) { return DISKFILE::dirErase((d / "sub").c_str()); }, DISKFILE::DIR_NOT_FOUND},
        {"dirRename onto an existing directory", [](const SCRATCH &d) { mkdir((d / "a").c_str(), 0755); mkdir((d / "b").c_str(), 0755); return DISKFILE::dirRename((d / "a").c_str(), (d / "b").c_str()); }, DISKFILE::DIR_EXISTS},
        {"dirIterate a missing directory", [](const SCRATCH &d) { return DISKFILE::dirIterate((d / "none").c_str(), false, [](void *, bool *, int32_t, const DISKFILE::ENTRY &) { return true; }, nullptr); }, DISKFILE::DIR_NOT_FOUND},
        // The owner bits rule even for root, who could open the file anyway.
        {"read with the owner read bit clear", [](const SCRATCH &d) {
             spit(d / "f", "data");
             chmod((d / "f").c_str(), 0200);
             DISKFILE f;
             DISKFILE::ERROR e = f.open((d / "f").c_str(), DISKFILE::READ_ONLY);
             // The refusal may come from open or from the later read; either satisfies the row.
             if (e != DISKFILE::OK) return e;
             char b[4];
             return f.read(b, sizeof b, nullptr); }, DISKFILE::ACCESS_DENIED},
        {"text read with the owner read bit clear", [](const SCRATCH &d) {
             spit(d / "f", "data\n");
             chmod((d / "f").c_str(), 0200);
             TEXTFILE f;
             return f.open((d / "f").c_str(), TEXTFILE::READ); }, DISKFILE::ACCESS_DENIED},
        {"attribute read with the owner read bit clear", [](const SCRATCH &d) {
             spit(d / "f", "");
             writeAttr(d / "f", "A", code("LONG"), "1234", 4);
             chmod((d / "f").c_str(), 0200);
             DISKFILE f;
             // Opened for reading and writing although the mode grants only writing. The row
             // accepts a refusal here as well as one from attrRead.
             DISKFILE::ERROR e = f.open((d / "f").c_str(), DISKFILE::READ_WRITE);
             if (e != DISKFILE::OK) return e;
             char b[4];
             return f.attrRead("A", code("LONG"), 0, b, 4, nullptr); }, DISKFILE::ACCESS_DENIED},
        {"write with the owner write bit clear", [](const SCRATCH &d) {
             spit(d / "f", "");
             chmod((d / "f").c_str(), 0400);
             DISKFILE f;
             f.open((d / "f").c_str(), DISKFILE::READ_ONLY);
             return f.write("x", 1, nullptr); }, DISKFILE::ACCESS_DENIED},
        {"create over a read-only file", [](const SCRATCH &d) {
             spit(d / "f", "keep");
             chmod((d / "f").c_str(), 0444);
             DISKFILE f;
             return f.create((d / "f").c_str(), DISKFILE::READ_WRITE); }, DISKFILE::ACCESS_DENIED},
        {"erase a read-only file", [](const SCRATCH &d) {
             spit(d / "f", "keep");
             chmod((d / "f").c_str(), 0444);
             // On POSIX, unlink looks at the permissions of the directory, not of the file, so
             // this refusal has to come from erase examining the file's own mode.
             return DISKFILE::erase((d / "f").c_str()); }, DISKFILE::ACCESS_DENIED},
        {"lock a read-only file", [](const SCRATCH &d) {
             spit(d / "f", "");
             chmod((d / "f").c_str(), 0444);
             DISKFILE f;
             f.open((d / "f").c_str(), DISKFILE::READ_ONLY);
             return f.lock(true); }, DISKFILE::ACCESS_DENIED},
        {"lock twice", [](const SCRATCH &d) {
             spit(d / "f", "");
             DISKFILE f;
             f.open((d / "f").c_str(), DISKFILE::READ_WRITE);
             f.lock(true);
             return f.lock(true); }, DISKFILE::ALREADY_LOCKED},
        {"lock a file another object locked", [](const SCRATCH &d) {
             spit(d / "f", "");
             // Two objects in one process stand in for two users of the file. A lock owned by the
             // process, as classic fcntl locks are, would let g in, so the lock has to belong to
             // the open object.
             DISKFILE f, g;
             f.open((d / "f").c_str(), DISKFILE::READ_WRITE);
             g.open((d / "f").c_str(), DISKFILE::READ_WRITE);
             f.lock(true);
             return g.lock(true); }, DISKFILE::ALREADY_LOCKED},
        {"unlock an unlocked file", [](const SCRATCH &d) {
             spit(d / "f", "");
             DISKFILE f;
             f.open((d / "f").c_str(), DISKFILE::READ_WRITE);
             return f.lock(false); }, DISKFILE::NOT_LOCKED},
        {"read at the end", [](const SCRATCH &d) {
             // The file is empty, so the very first read is already at the end and must report
             // END_OF_FILE instead of success with zero bytes.
             spit(d / "f", "");
             DISKFILE f;
             f.open((d / "f").c_str(), DISKFILE::READ_ONLY);
             char b[4];
             return f.read(b, 4, nullptr); }, DISKFILE::END_OF_FILE},
        {"close twice", [](const SCRATCH &d) {
             spit(d / "f", "");
             DISKFILE f;
             f.open((d / "f").c_str(), DISKFILE::READ_ONLY);
             f.close();
             return f.close(); }, DISKFILE::NOT_OPEN},
        {"missing attribute", [](const SCRATCH &d) {
             spit(d / "f", "");
             DISKFILE f;
             f.open((d / "f").c_str(), DISKFILE::READ_ONLY);
             uint32_t t;
             return f.attrInfo("VELLOMARK:none", &t, nullptr); }, DISKFILE::ATTR_NOT_FOUND},
        {"no MIME type", [](const SCRATCH &d) {
             spit(d / "f", "");
             DISKFILE f;
             f.open((d / "f").c_str(), DISKFILE::READ_ONLY);
             char m[32];
             return f.mimeGet(m, sizeof m); }, DISKFILE::NO_MIME_TYPE},
    };
    for (const auto &r : rows) {
        // A new directory for each row lets the rows reuse names such as "f" and "a" and keeps
        // changed modes from leaking into the next row.
        SCRATCH dir;
        EXPECT_EQ(r.run(dir), r.want) << r.name;
    }
}

TEST(DiskFile, FullDiskGivesDiskFull) {
    // The small volume can be filled quickly without touching the real disk. Mounting needs
    // privileges, hence the skip.
    TMPFS fs("size=64k");
    if (!fs.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
    std::string block(8192, 'z');
    {
        // The inner block ends this object before the erase below. An unlinked file that is still
        // open keeps its blocks, and the second half needs the space back.
        DISKFILE f;
        ASSERT_EQ(f.create((fs / "big").c_str(), DISKFILE::WRITE_ONLY), DISKFILE::OK);
        DISKFILE::ERROR e = DISKFILE::OK;
        // 64 writes of 8192 bytes offer 512 KiB to a 64 KiB volume, so an error must come well
        // before the loop runs out. The loop stops at the first one so that e keeps it.
        for (int i = 0; i < 64 && e == DISKFILE::OK; ++i) e = f.write(block.data(), block.size(), nullptr);
        EXPECT_EQ(e, DISKFILE::DISK_FULL);
    }
    // Through the write-behind buffer the error comes from a write or from close.
    ASSERT_EQ(DISKFILE::erase((fs / "big").c_str()), DISKFILE::OK);
    TEXTFILE t;
    ASSERT_EQ(t.open((fs / "log").c_str(), TEXTFILE::CREATE, 65536), DISKFILE::OK);
    std::string line(900, 'q');
    DISKFILE::ERROR e = DISKFILE::OK;
    // 200 lines of 900 characters are 180,000 bytes, more than the 65,536 of the volume, so the
    // data cannot all fit even if much of it sits in the buffer for a while.
    for (int i = 0; i < 200 && e == DISKFILE::OK; ++i) e = t.write(line.c_str());
    DISKFILE::ERROR c = t.close();
    // An error from a write takes precedence, because close may then report something else; when
    // the writes all passed, close has to deliver the failure.
    EXPECT_EQ(e != DISKFILE::OK ? e : c, DISKFILE::DISK_FULL);
}

TEST(DiskFile, TypedAttributesRoundTrip) {
    SCRATCH dir;
    std::string path = dir / "msg";
    spit(path, "body");
    // sizeof counts the terminating NUL, so 15 bytes are stored for 14 visible characters and the
    // text can be used as a C string after reading.
    const char subject[] = "Re: attributes";
    int32_t lines = 42;
    bool read = true;
    int64_t server = -1;
    {
        DISKFILE f;
        ASSERT_EQ(f.open(path.c_str(), DISKFILE::READ_WRITE), DISKFILE::OK);
        uint64_t n = 0;
        EXPECT_EQ(f.attrWrite("VELLOMARK:subject", code("CSTR"), 0, subject, sizeof subject, &n), DISKFILE::OK);
        EXPECT_EQ(n, sizeof subject);
        EXPECT_EQ(f.attrWrite("VELLOMARK:lines", code("LONG"), 0, &lines, 4, nullptr), DISKFILE::OK);
        EXPECT_EQ(f.attrWrite("VELLOMARK:read", code("BOOL"), 0, &read, 1, nullptr), DISKFILE::OK);
        EXPECT_EQ(f.attrWrite("VELLOMARK:postserver", code("LLNG"), 0, &server, 8, nullptr), DISKFILE::OK);
        // A value of size zero must still create an entry: attrInfo below finds it with size 0,
        // and attrList names it.
        EXPECT_EQ(f.attrWrite("VELLOMARK:empty", code("CSTR"), 0, "", 0, nullptr), DISKFILE::OK);
        lines = 43; // a rewrite replaces the value
        EXPECT_EQ(f.attrWrite("VELLOMARK:lines", code("LONG"), 0, &lines, 4, nullptr), DISKFILE::OK);
        EXPECT_EQ(f.mimeSet("text/x-vellomark"), DISKFILE::OK);
    }
    // A second object, opened after the writer has gone out of scope, proves that the values were
    // stored in the file.
    DISKFILE f;
    ASSERT_EQ(f.open(path.c_str(), DISKFILE::READ_ONLY), DISKFILE::OK);
    char text[64];
    uint64_t n = 0;
    EXPECT_EQ(f.attrRead("VELLOMARK:subject", code("CSTR"), 0, text, sizeof text, &n), DISKFILE::OK);
    EXPECT_EQ(n, sizeof subject);
    EXPECT_STREQ(text, subject);
    // Reads part of a value: offset 4 skips "Re: " and five bytes give "attri". No NUL is added,
    // so the check builds its string from n.
    EXPECT_EQ(f.attrRead("VELLOMARK:subject", code("CSTR"), 4, text, 5, &n), DISKFILE::OK);
    EXPECT_EQ(std::string(text, n), "attri");
    int32_t l = 0;
    EXPECT_EQ(f.attrRead("VELLOMARK:lines", code("LONG"), 0, &l, 4, &n), DISKFILE::OK);
    EXPECT_EQ(l, 43);
    bool r = false;
    EXPECT_EQ(f.attrRead("VELLOMARK:read", code("BOOL"), 0, &r, 1, &n), DISKFILE::OK);
    EXPECT_TRUE(r);
    int64_t s = 0;
    EXPECT_EQ(f.attrRead("VELLOMARK:postserver", code("LLNG"), 0, &s, 8, &n), DISKFILE::OK);
    EXPECT_EQ(s, -1);
    uint32_t type = 0;
    uint64_t size = 0;
    EXPECT_EQ(f.attrInfo("VELLOMARK:postserver", &type, &size), DISKFILE::OK);
    EXPECT_EQ(type, code("LLNG"));
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(f.attrInfo("VELLOMARK:empty", &type, &size), DISKFILE::OK);
    EXPECT_EQ(size, 0u);
    std::vector<DISKFILE::ATTRINFO> list;
    EXPECT_EQ(f.attrList(&list), DISKFILE::OK);
    std::set<std::string> names;
    for (const auto &a : list) names.insert(a.name);
    // Compared as a set because the order of the list is not part of the contract. The MIME type
    // set above is absent: it has its own calls and must not show up among the attributes.
    EXPECT_EQ(names, (std::set<std::string>{"VELLOMARK:subject", "VELLOMARK:lines", "VELLOMARK:read",
                                            "VELLOMARK:postserver", "VELLOMARK:empty"}));
    char mime[64];
    EXPECT_EQ(f.mimeGet(mime, sizeof mime), DISKFILE::OK);
    EXPECT_STREQ(mime, "text/x-vellomark");
    // A short buffer gives a cut but terminated string and still returns OK: five bytes hold
    // "text" and the NUL.
    EXPECT_EQ(f.mimeGet(mime, 5), DISKFILE::OK);
    EXPECT_STREQ(mime, "text");

    // Erasing one entry leaves the others.
    DISKFILE w;
    ASSERT_EQ(w.open(path.c_str(), DISKFILE::READ_WRITE), DISKFILE::OK);
    EXPECT_EQ(w.attrErase("VELLOMARK:lines"), DISKFILE::OK);
    // Erasing again must fail, which shows that the first erase also updated what this object
    // itself knows. The fresh read further down checks the file.
    EXPECT_EQ(w.attrErase("VELLOMARK:lines"), DISKFILE::ATTR_NOT_FOUND);
    EXPECT_EQ(w.attrInfo("VELLOMARK:lines", &type, &size), DISKFILE::ATTR_NOT_FOUND);
    EXPECT_EQ(readAttr(path, "VELLOMARK:lines"), "<none>");
    EXPECT_EQ(readAttr(path, "VELLOMARK:subject"), std::string(subject, sizeof subject));
    // All of them live in the one packed extended attribute.
    EXPECT_GT(getxattr(path.c_str(), DISKFILE::attrXattr, nullptr, 0), 0);
}

// Damage at the end of the packed record must cost only the damaged entry. Entries before it stay
// readable, and a later write must not throw them away.
TEST(DiskFile, DamagedAttributeRecordKeepsWhatIsReadable) {
    SCRATCH dir;
    std::string path = dir / "msg";
    spit(path, "");
    writeAttr(path, "good", code("LONG"), "\1\0\0\0", 4);
    char blob[256];
    ssize_t n = getxattr(path.c_str(), DISKFILE::attrXattr, blob, sizeof blob);
    ASSERT_GT(n, 0);
    // A second record whose length runs past the end.
    std::string damaged(blob, size_t(n));
    // The bytes are a name with its NUL, four type characters, four length bytes and two bytes of
    // data: 4 + 4 + 4 + 2 = 14. The claimed length is far more than the two bytes that follow. The
    // explicit 14 is needed because the string constructor would otherwise stop at the first NUL,
    // after "bad".
    damaged += std::string("bad\0LONG\xff\xff\0\0xx", 14);
    // Goes around DISKFILE, which would not write such a record. With flag 0 setxattr replaces the
    // existing value.
    ASSERT_EQ(setxattr(path.c_str(), DISKFILE::attrXattr, damaged.data(), damaged.size(), 0), 0);
    EXPECT_EQ(readAttr(path, "good"), std::string("\1\0\0\0", 4));
    EXPECT_EQ(readAttr(path, "bad"), "<none>");
    // This write has to build a new record from the damaged one, so it tests what is carried over
    // as well as what is added.
    writeAttr(path, "next", code("LONG"), "\2\0\0\0", 4);
    EXPECT_EQ(readAttr(path, "good"), std::string("\1\0\0\0", 4));
    EXPECT_EQ(readAttr(path, "next"), std::string("\2\0\0\0", 4));
}

// The attributes share one packed record, so changing one means rewriting all. Without mutual
// exclusion across read, change and write, one thread would store an old copy of the other's
// value.
TEST(DiskFile, TwoThreadsWritingDifferentAttributesLoseNothing) {
    SCRATCH dir;
    std::string path = dir / "shared";
    spit(path, "");
    // Atomic because both threads count into it.
    std::atomic<int> lost{0};
    auto writer = [&](const char *name) {
        // Stays open for all 1000 writes, so attrWrite must start from the record now in the file.
        // Working from one cached earlier would undo the other thread's progress.
        DISKFILE f;
        ASSERT_EQ(f.open(path.c_str(), DISKFILE::READ_WRITE), DISKFILE::OK);
        for (int32_t i = 0; i < 1000; ++i) {
            ASSERT_EQ(f.attrWrite(name, code("LONG"), 0, &i, 4, nullptr), DISKFILE::OK);
            // Only this thread writes this attribute: a fresh read must show the
            // value just written, or the other thread's write has undone it.
            DISKFILE check;
            // -1 is not among the values written, so a read that leaves v alone cannot pass for a
            // match.
            int32_t v = -1;
            ASSERT_EQ(check.open(path.c_str(), DISKFILE::READ_ONLY), DISKFILE::OK);
            if (check.attrRead(name, code("LONG"), 0, &v, 4, nullptr) != DISKFILE::OK || v != i) ++lost;
        }
    };
    std::thread a(writer, "VELLOMARK:read"), b(writer, "VELLOMARK:type");
    a.join();
    b.join();
    EXPECT_EQ(lost, 0);
    // The loops end with i = 999, so both attributes must hold that value once the threads have
    // joined.
    int32_t end = 999;
    EXPECT_EQ(readAttr(path, "VELLOMARK:read"), std::string(reinterpret_cast<char *>(&end), 4));
    EXPECT_EQ(readAttr(path, "VELLOMARK:type"), std::string(reinterpret_cast<char *>(&end), 4));
}

TEST(DiskFile, BatchWriteKeepsOtherEntriesAndReloadSeesOtherWriters) {
    SCRATCH dir;
    std::string path = dir / "batch";
    spit(path, "");
    DISKFILE f;
    ASSERT_EQ(f.open(path.c_str(), DISKFILE::READ_WRITE), DISKFILE::OK);
    int32_t keep = 7;
    ASSERT_EQ(f.attrWrite("VELLOMARK:keep", code("LONG"), 0, &keep, 4, nullptr), DISKFILE::OK);
    int32_t lines = 42;
    const char subject[] = "Re: batch";
    // One batch mixes two new entries with one that exists: "VELLOMARK:keep" goes from 7 to 42,
    // while the other two are added.
    DISKFILE::ATTRSET set[] = {{"VELLOMARK:lines", code("LONG"), &lines, 4},
                               {"VELLOMARK:subject", code("CSTR"), subject, sizeof subject},
                               {"VELLOMARK:keep", code("LONG"), &lines, 4}};
    ASSERT_EQ(f.attrWriteMany(set, 3), DISKFILE::OK);
    EXPECT_EQ(readAttr(path, "VELLOMARK:subject"), std::string(subject, sizeof subject));
    EXPECT_EQ(readAttr(path, "VELLOMARK:keep"), std::string(reinterpret_cast<char *>(&lines), 4));

    DISKFILE other;
    ASSERT_EQ(other.open(path.c_str(), DISKFILE::READ_WRITE), DISKFILE::OK);
    int32_t v = 0;
    // The first read makes this object cache the whole record. It has to come before f's next
    // write, or there would be no old value to show below.
    ASSERT_EQ(other.attrRead("VELLOMARK:lines", code("LONG"), 0, &v, 4, nullptr), DISKFILE::OK);
    int32_t changed = 99;
    ASSERT_EQ(f.attrWrite("VELLOMARK:lines", code("LONG"), 0, &changed, 4, nullptr), DISKFILE::OK);
    ASSERT_EQ(other.attrRead("VELLOMARK:lines", code("LONG"), 0, &v, 4, nullptr), DISKFILE::OK);
    EXPECT_EQ(v, 42) << "reads are served from the record cached at the first read";
    // Drops the stale view, so the next read gives 99. Code that shares a file with other writers
    // has to call this before it relies on a value.
    other.attrReload();
    ASSERT_EQ(other.attrRead("VELLOMARK:lines", code("LONG"), 0, &v, 4, nullptr), DISKFILE::OK);
    EXPECT_EQ(v, 99);
    DISKFILE::ATTRSET bad[] = {{"", code("LONG"), &v, 4}};
    EXPECT_EQ(f.attrWriteMany(bad, 1), DISKFILE::WRITE_FAILED);
}

TEST(DiskFile, CopyKeepsDataAttributesAndMime) {
    SCRATCH dir;
    std::string from = dir / "from", to = dir / "to";
    std::string data;
    // 7919 leaves remainder 15 on division by 26, so the letters run a, p, e and so on through the
    // alphabet before repeating, and misplaced blocks are likely to show. The largest product,
    // 199,999 * 7919 = 1,583,792,081, still fits a 32-bit int.
    for (int i = 0; i < 200000; ++i) data.push_back(char('a' + (i * 7919) % 26));
    spit(from, data);
    writeAttr(from, "VELLOMARK:subject", code("CSTR"), "hello", 6);
    writeAttr(from, "VELLOMARK:lines", code("LONG"), "\x10\0\0\0", 4);
    // This attribute is the exception: the copy must leave it out while carrying the two above.
    writeAttr(from, "MACOS:RFORK", code("RAWT"), "fork", 4);
    {
        DISKFILE f;
        f.open(from.c_str(), DISKFILE::READ_WRITE);
        f.mimeSet("text/x-vellomark");
    }
    spit(to, "an older, longer file that is replaced by the copy and its attributes");
    // Present only on the old target. It must be gone afterwards, because copy replaces the
    // target's attributes and does not merge them.
    writeAttr(to, "stale", code("LONG"), "\0\0\0\0", 4);
    ASSERT_EQ(DISKFILE::copy(from.c_str(), to.c_str()), DISKFILE::OK);
    EXPECT_EQ(slurp(to), data);
    EXPECT_EQ(readAttr(to, "VELLOMARK:subject"), std::string("hello", 6));
    EXPECT_EQ(readAttr(to, "VELLOMARK:lines"), std::string("\x10\0\0\0", 4));
    EXPECT_EQ(readAttr(to, "MACOS:RFORK"), "<none>");
    EXPECT_EQ(readAttr(to, "stale"), "<none>");
    EXPECT_EQ(mimeOf(to), "text/x-vellomark");
    EXPECT_EQ(slurp(from), data);
    EXPECT_EQ(DISKFILE::copy((dir / "none").c_str(), to.c_str()), DISKFILE::NOT_FOUND);
    EXPECT_EQ(slurp(to), data); // a failed copy leaves an existing target alone
    // A hard link gives one file two different paths, so comparing path strings would not notice
    // that source and target are the same. Opening the target with truncation would then destroy
    // the source.
    link(to.c_str(), (dir / "same").c_str());
    EXPECT_EQ(DISKFILE::copy(to.c_str(), (dir / "same").c_str()), DISKFILE::EXISTS);
    EXPECT_EQ(slurp(to), data); // copying a file onto itself must not truncate it
}

// Unlike rename, which answers EXISTS, move takes the place of an existing target. The attributes
// must arrive with the data.
TEST(DiskFile, MoveOntoAnExistingFileReplacesIt) {
    SCRATCH dir;
    std::string from = dir / "from", to = dir / "to";
    spit(from, "new");
    writeAttr(from, "A", code("LONG"), "\7\0\0\0", 4);
    spit(to, "old");
    ASSERT_EQ(DISKFILE::move(from.c_str(), to.c_str()), DISKFILE::OK);
    EXPECT_FALSE(exists(from));
    EXPECT_EQ(slurp(to), "new");
    EXPECT_EQ(readAttr(to, "A"), std::string("\7\0\0\0", 4));
}

TEST(DiskFile, MoveAcrossVolumesKeepsAttributes) {
    // A freshly mounted volume has its own device number, and the rename system call cannot cross
    // devices. Move therefore has to copy the data, attributes and MIME type and then remove the
    // source.
    TMPFS fs("size=1m");
    if (!fs.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
    SCRATCH dir;
    std::string from = dir / "from", to = fs / "to";
    spit(from, std::string(100000, 'm'));
    writeAttr(from, "VELLOMARK:msgid", code("CSTR"), "<a@b>", 6);
    {
        DISKFILE f;
        f.open(from.c_str(), DISKFILE::READ_WRITE);
        f.mimeSet("text/x-vellomark");
    }
    spit(to, "old");
    ASSERT_EQ(DISKFILE::move(from.c_str(), to.c_str()), DISKFILE::OK);
    EXPECT_FALSE(exists(from));
    EXPECT_EQ(slurp(to), std::string(100000, 'm'));
    EXPECT_EQ(readAttr(to, "VELLOMARK:msgid"), std::string("<a@b>", 6));
    EXPECT_EQ(mimeOf(to), "text/x-vellomark");
    // Nothing of the copy is left behind beside the target.
    int entries = 0;
    // This overload passes raw directory entries. The comma expression counts the entry and then
    // yields true, which keeps the iteration going.
    DISKFILE::dirIterate(fs.path.c_str(), [](void *n, const struct dirent *) { return ++*static_cast<int *>(n), true; },
                         &entries);
    // The single entry is the target itself, so a temporary file left by the copy would make this
    // 2.
    EXPECT_EQ(entries, 1);
}

TEST(DiskFile, TrashNamesCollisionsWithCopy) {
    SCRATCH dir;
    std::string data = dir / "data";
    const char *old = getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer getenv returned. From here on, old serves
    // only to tell an unset variable from an empty one.
    std::string saved = old ? old : "";
    // Sends the trash into the scratch directory, so the user's own trash is not touched. The
    // checks in this test are EXPECTs, which do not return early, so the variable is restored at
    // the end even after a failure.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // Three files with the same name from different directories force the naming sequence "note",
    // "note copy", "note copy 2". The contents tell which file got which name.
    for (const char *sub : {"a", "b", "c"}) {
        mkdir((dir / sub).c_str(), 0755);
        spit(dir / sub + "/note", sub);
        EXPECT_EQ(DISKFILE::trash((dir / sub + "/note").c_str()), DISKFILE::OK) << sub;
        EXPECT_FALSE(exists(dir / sub + "/note"));
    }
    EXPECT_EQ(slurp(data + "/Trash/files/note"), "a");
    EXPECT_EQ(slurp(data + "/Trash/files/note copy"), "b");
    EXPECT_EQ(slurp(data + "/Trash/files/note copy 2"), "c");
    std::string info = slurp(data + "/Trash/info/note copy 2.trashinfo");
    // rfind with position 0 tests only the start of the text. The slash after "Path=" shows that
    // the original location is stored as an absolute path.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=/", 0), 0u) << info;
    EXPECT_NE(info.find("/c/note\nDeletionDate="), std::string::npos) << info;

    mkdir((dir / "folder").c_str(), 0755);
    spit(dir / "folder/f", "x");
    EXPECT_EQ(DISKFILE::dirTrash((dir / "folder").c_str()), DISKFILE::OK);
    EXPECT_EQ(slurp(data + "/Trash/files/folder/f"), "x");
    EXPECT_EQ(DISKFILE::trash((dir / "gone").c_str()), DISKFILE::NOT_FOUND);

    // Another volume has its own trash below its mount point.
    TMPFS fs("size=64k");
    // No skip here: leaving the test at this point would bypass the restoring of the environment
    // below.
    if (fs.mounted) {
        spit(fs / "x y", "t");
        EXPECT_EQ(DISKFILE::trash((fs / "x y").c_str()), DISKFILE::OK);
        std::string top = fs.path + "/.Trash-" + std::to_string(getuid());
        EXPECT_EQ(slurp(top + "/files/x y"), "t");
        // The header "[Trash Info]" and its newline take 13 characters, so the path must follow
        // directly. It has no leading slash, being relative to the mount point, and the space is
        // written as %20.
        EXPECT_EQ(slurp(top + "/info/x y.trashinfo").find("Path=x%20y\n"), 13u);
    }
    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
}

TEST(DiskFile, ObliterateNestedTree) {
    SCRATCH dir, outside;
    spit(outside / "keep", "k");
    std::string root = dir / "tree";
    // Parents are listed before their children because mkdir makes one level at a time.
    for (const char *d : {"tree", "tree/a", "tree/a/b", "tree/a/b/c", "tree/empty"}) mkdir((dir / d).c_str(), 0755);
    for (const char *f : {"tree/f", "tree/a/f", "tree/a/b/f", "tree/a/b/c/f"}) spit(dir / f, "x");
    // Points at a directory outside the tree. A deletion that descended through the link would
    // erase "keep" there.
    symlink(outside.path.c_str(), (dir / "tree/a/link").c_str());
    EXPECT_EQ(DISKFILE::dirObliterate(root.c_str()), DISKFILE::OK);
    EXPECT_FALSE(exists(root));
    EXPECT_EQ(slurp(outside / "keep"), "k"); // links are removed, not followed
    EXPECT_EQ(DISKFILE::dirObliterate(root.c_str()), DISKFILE::DIR_NOT_FOUND);
}

TEST(DiskFile, DirAccessAndCapabilities) {
    SCRATCH dir;
    EXPECT_EQ(DISKFILE::dirAccess(dir.path.c_str()), DISKFILE::OK);
    // No file of this name may remain after the access check.
    EXPECT_FALSE(exists(dir / "temp_$$@.dat"));
    EXPECT_EQ(DISKFILE::dirAccess((dir / "none").c_str()), DISKFILE::DIR_NOT_FOUND);
    bool ok = false;
    // The answer arrives through the second argument, while the return value says only whether the
    // directory could be examined. ok is preset to the opposite of the expected answer before each
    // successful call, so a call that leaves it alone fails the test.
    EXPECT_EQ(DISKFILE::dirIsBFS(dir.path.c_str(), &ok), DISKFILE::OK);
    EXPECT_TRUE(ok);
    EXPECT_EQ(DISKFILE::dirIsBFS((dir / "none").c_str(), &ok), DISKFILE::DIR_NOT_FOUND);

    TMPFS ro("size=64k");
    if (!ro.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
    // A read-only mount refuses writes even to root, which clearing mode bits would not do.
    ASSERT_EQ(mount("tmpfs", ro.path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    EXPECT_NE(DISKFILE::dirAccess(ro.path.c_str()), DISKFILE::OK);
    ok = true;
    EXPECT_EQ(DISKFILE::dirIsBFS(ro.path.c_str(), &ok), DISKFILE::OK);
    EXPECT_FALSE(ok);
    DISKFILE::VOLUME vol;
    EXPECT_EQ(DISKFILE::dirVolume(ro.path.c_str(), &vol), DISKFILE::OK);
    struct stat st;
    stat(ro.path.c_str(), &st);
    EXPECT_EQ(vol.device, int64_t(st.st_dev));
    // The directory is the mount point itself, so the volume must report exactly this path.
    EXPECT_EQ(vol.mountPoint, ro.path);
}

TEST(DiskFile, DirIterateRecursesAndAborts) {
    SCRATCH dir;
    for (const char *d : {"d1", "d1/d2"}) mkdir((dir / d).c_str(), 0755);
    for (const char *f : {"f0", "d1/f1", "d1/d2/f2"}) spit(dir / f, "");
    // Collects what the callback saw. calls is at least 1 when it is compared, so the default of
    // -1 means no abort and no stop.
    struct SEEN {
        std::set<std::string> names;
        int calls = 0, abortAt = -1, stopAt = -1;
    };
    // There are two ways to end early. Returning false makes dirIterate report ITERATE_ABORTED,
    // while clearing *keepGoing ends it with OK. The lambda captures nothing and gets its state
    // through the void pointer.
    auto fn = [](void *data, bool *keepGoing, int32_t depth, const DISKFILE::ENTRY &e) {
        SEEN *s = static_cast<SEEN *>(data);
        std::string leaf = e.path.substr(e.path.rfind('/') + 1);
        // Depth and kind go into the key, so "1:d2/" is a directory one level below the start.
        s->names.insert(std::to_string(depth) + ":" + leaf + (e.type == DISKFILE::ENTRY_DIR ? "/" : ""));
        ++s->calls;
        if (s->calls == s->stopAt) *keepGoing = false;
        return s->calls != s->abortAt;
    };
    SEEN all;
    EXPECT_EQ(DISKFILE::dirIterate(dir.path.c_str(), true, fn, &all), DISKFILE::OK);
    // The system gives directory entries in no fixed order, hence a set. The starting directory
    // itself is not reported.
    EXPECT_EQ(all.names, (std::set<std::string>{"0:f0", "0:d1/", "1:f1", "1:d2/", "2:f2"}));
    SEEN flat;
    EXPECT_EQ(DISKFILE::dirIterate(dir.path.c_str(), false, fn, &flat), DISKFILE::OK);
    EXPECT_EQ(flat.names, (std::set<std::string>{"0:f0", "0:d1/"}));
    SEEN aborted;
    // The tree has five entries, so the fourth call is always reached and one entry is left that
    // must not be visited.
    aborted.abortAt = 4;
    EXPECT_EQ(DISKFILE::dirIterate(dir.path.c_str(), true, fn, &aborted), DISKFILE::ITERATE_ABORTED);
    EXPECT_EQ(aborted.calls, 4);
    SEEN stopped;
    stopped.stopAt = 3;
    EXPECT_EQ(DISKFILE::dirIterate(dir.path.c_str(), true, fn, &stopped), DISKFILE::OK);
    EXPECT_EQ(stopped.calls, 3);

    int raw = 0;
    // Returns false on the second call. The top level has exactly two entries, so an abort on the
    // last one must still be reported as an abort.
    auto count = [](void *n, const struct dirent *de) {
        EXPECT_STRNE(de->d_name, ".");
        EXPECT_STRNE(de->d_name, "..");
        return ++*static_cast<int *>(n) < 2;
    };
    EXPECT_EQ(DISKFILE::dirIterate(dir.path.c_str(), count, &raw), DISKFILE::ITERATE_ABORTED);
    EXPECT_EQ(raw, 2);
}

TEST(DiskFile, OpenFileFacts) {
    SCRATCH dir;
    std::string path = dir / "VM000042.vmf";
    spit(path, "12345");
    struct stat st;
    stat(path.c_str(), &st);
    DISKFILE f;
    ASSERT_EQ(f.open(path.c_str(), DISKFILE::READ_WRITE), DISKFILE::OK);
    int64_t node = 0, created = 0;
    EXPECT_EQ(f.node(&node), DISKFILE::OK);
    EXPECT_EQ(node, int64_t(st.st_ino));
    EXPECT_EQ(f.creationTimeGet(&created), DISKFILE::OK);
    // The creation time is in microseconds, so it is divided down to seconds. Two seconds of slack
    // cover differences between the clocks involved.
    EXPECT_LE(std::abs(created / 1000000 - int64_t(st.st_mtime)), 2);
    char name[16];
    EXPECT_EQ(f.filename(name, sizeof name), DISKFILE::OK);
    EXPECT_STREQ(name, "VM000042.vmf");
    uint64_t size = 0;
    EXPECT_EQ(f.sizeGet(&size), DISKFILE::OK);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(f.sizeSet(2), DISKFILE::OK);
    EXPECT_EQ(slurp(path), "12");
    EXPECT_EQ(f.permSet(0444), DISKFILE::OK);
    // f was opened for writing before the mode changed, and the kernel would still let such a
    // descriptor write. The refusal shows that write looks at the current owner bits.
    EXPECT_EQ(f.write("x", 1, nullptr), DISKFILE::ACCESS_DENIED);
    // Adds the owner's write bit and leaves the rest: 0444 with 0200 gives the 0644 checked below.
    EXPECT_EQ(f.permUpdate(DISKFILE::WRITE_ONLY), DISKFILE::OK);
    uint32_t mode = 0;
    EXPECT_EQ(f.permGet(&mode), DISKFILE::OK);
    EXPECT_EQ(mode, 0644u);
    // permCheck judges a mode value alone, without a file. 0400 lacks the write half of
    // READ_WRITE; 0600 has both.
    EXPECT_EQ(DISKFILE::permCheck(DISKFILE::READ_WRITE, 0400), DISKFILE::ACCESS_DENIED);
    EXPECT_EQ(DISKFILE::permCheck(DISKFILE::READ_WRITE, 0600), DISKFILE::OK);

    // A directory opens for its attributes.
    DISKFILE d;
    // The system refuses to open a directory for writing, so DISKFILE has to treat READ_WRITE on
    // one specially for attrWrite to work.
    ASSERT_EQ(d.open(dir.path.c_str(), DISKFILE::READ_WRITE), DISKFILE::OK);
    DISKFILE::ENTRYTYPE type;
    EXPECT_EQ(d.type(&type), DISKFILE::OK);
    EXPECT_EQ(type, DISKFILE::ENTRY_DIR);
    uint32_t unread = 7;
    EXPECT_EQ(d.attrWrite("VELLOMARK:unread", code("ULNG"), 0, &unread, 4, nullptr), DISKFILE::OK);
    EXPECT_EQ(readAttr(dir.path, "VELLOMARK:unread"), std::string(reinterpret_cast<char *>(&unread), 4));
}

TEST(PathMgr, PathsAndVersion) {
    SCRATCH dir;
    PATHMGR p;
    // Ties the test to its executable, which must be built under the name test_files.
    EXPECT_STREQ(p.progName(), "test_files");
    EXPECT_TRUE(exists(std::string(p.progDir()) + "/test_files"));
    const char *old = getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    // Has to be set before the first prefDir call on p, because the result of that call is kept
    // for the object's life.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    EXPECT_EQ(std::string(p.prefDir()), dir / "config");
    EXPECT_TRUE(exists(dir / "config")); // made for the first settings write
    if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(std::string(p.prefDir()), dir / "config"); // found once and kept

    // With an argument homeDir sets the directory and creates it if needed; without one it returns
    // the current setting.
    EXPECT_EQ(p.homeDir((dir / "home").c_str()), DISKFILE::OK);
    EXPECT_EQ(std::string(p.homeDir()), dir / "home");
    EXPECT_TRUE(exists(dir / "home"));
    // Only the last level is created, so missing parents are an error, and the failed call must
    // leave the previous setting in place.
    EXPECT_EQ(p.homeDir((dir / "no/such/home").c_str()), DISKFILE::DIR_NOT_FOUND);
    EXPECT_EQ(std::string(p.homeDir()), dir / "home");

    PATHMGR::VERSIONINFO v;
    ASSERT_TRUE(pathMgr.versionInfo(&v, false));
    char expect[64];
    snprintf(expect, sizeof expect, "%u.%u.%u", v.major, v.middle, v.minor);
    EXPECT_STREQ(v.shortInfo, expect);
    // At least one part must be non-zero, so version data that was never filled in does not pass
    // as 0.0.0.
    EXPECT_GT(v.major + v.middle + v.minor, 0u);
}
