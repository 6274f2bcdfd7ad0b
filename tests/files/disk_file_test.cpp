/*
 * These tests run DiskFile, TextFile and Paths against a real file system and compare results,
 * error codes and bytes on disk with fixed expectations. Most work in a fresh Scratch directory;
 * the cases that need a full, read-only or second volume mount a small tmpfs and skip their part
 * where that fails. The helpers below open a DiskFile of their own, so a value checked through
 * them comes from the file and not from the object under test. Some tests change process-wide
 * state, such as the umask or an environment variable, and put it back before they end, so they
 * must not run beside each other in one process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "files/disk_file.h"
#include "files/paths.h"
#include "files/text_file.h"
#include "scratch.h"

namespace {

// Packs a four-letter type code with the first letter in the top byte, so "LONG" gives 0x4C4F4E47.
// The array size of 5 is four letters and the NUL, so a literal of another length does not
// compile. The step through uint8_t keeps a letter above 127 from being sign-extended over its
// neighbours.
constexpr uint32_t code(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone. Any failure of
// the call reads as "does not exist".
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// ASSERT_* needs a function returning void and leaves only this helper: a failed set-up is
// recorded as a failure, but the calling test runs on.
void writeAttr(const std::string &path, const char *name, uint32_t type, const void *value, uint64_t size) {
    DiskFile f;
    ASSERT_EQ(f.open(path.c_str(), DiskFile::READ_WRITE), DiskFile::OK);
    ASSERT_EQ(f.attrWrite(name, type, 0, value, size, nullptr), DiskFile::OK);
}

// Returns exactly the n bytes stored, so a string attribute comes back with its NUL and callers
// compare with a counted string such as std::string("hello", 6). The type is passed as 0 and
// callers use this for LONG and CSTR entries alike. The two marker texts tell a file that can't be
// opened from an attribute that can't be read.
std::string readAttr(const std::string &path, const char *name) {
    DiskFile f;
    if (f.open(path.c_str(), DiskFile::READ_ONLY) != DiskFile::OK) return "<no file>";
    char buf[256];
    uint64_t n = 0;
    if (f.attrRead(name, 0, 0, buf, sizeof buf, &n) != DiskFile::OK) return "<none>";
    return std::string(buf, n);
}

std::string mimeOf(const std::string &path) {
    DiskFile f;
    std::string mime;
    if (f.open(path.c_str(), DiskFile::READ_ONLY) != DiskFile::OK || f.mimeGet(&mime) != DiskFile::OK) return "<none>";
    return mime;
}

} // namespace

TEST(DiskFile, ErrorTextsAndMappings) {
    EXPECT_STREQ(DiskFile::errorStr(0), "Successful file operation");
    EXPECT_STREQ(DiskFile::errorStr(18), "Line longer than fileLineMax chars, file may contain binary data");
    EXPECT_STREQ(DiskFile::errorStr(23), "File not found");
    EXPECT_STREQ(DiskFile::errorStr(29), "Couldn't write to file");
    EXPECT_STREQ(DiskFile::errorStr(DiskFile::READ_ONLY_VOLUME), "Disk is read-only");
    EXPECT_STREQ(DiskFile::errorStr(DiskFile::QUOTA_EXCEEDED), "Disk quota exceeded");
    // Numbers without a text of their own, negative ones included, must give the fallback text and
    // not index past a table.
    EXPECT_STREQ(DiskFile::errorStr(32), "Unknown file error");
    EXPECT_STREQ(DiskFile::errorStr(-1), "Unknown file error");

    // Several errno values share one error: EMFILE and ENFILE, and likewise EACCES, EPERM and
    // EBUSY. EIO stands for a value with no mapping, for which errorGet hands back its second
    // argument. The row for 0 shows that success wins over that fallback.
    const struct {
        int errnum;
        DiskFile::Error error;
    } errnos[] = {
        {0, DiskFile::OK},
        {EEXIST, DiskFile::EXISTS},
        {ENOENT, DiskFile::NOT_FOUND},
        {ENOTEMPTY, DiskFile::DIR_NOT_EMPTY},
        {ENOSPC, DiskFile::DISK_FULL},
        {EDQUOT, DiskFile::QUOTA_EXCEEDED},
        {EROFS, DiskFile::READ_ONLY_VOLUME},
        {EMFILE, DiskFile::TOO_MANY_FILES},
        {ENFILE, DiskFile::TOO_MANY_FILES},
        {EACCES, DiskFile::ACCESS_DENIED},
        {EPERM, DiskFile::ACCESS_DENIED},
        {EBUSY, DiskFile::ACCESS_DENIED},
        {EIO, DiskFile::POSITION_FAILED},
    };
    for (const auto &r : errnos)
        EXPECT_EQ(DiskFile::errorGet(r.errnum, DiskFile::POSITION_FAILED), r.error) << r.errnum;

    // File errors with a directory counterpart are swapped for it. DISK_FULL has none here and
    // must pass through unchanged.
    const DiskFile::Error translated[][2] = {
        {DiskFile::EXISTS, DiskFile::DIR_EXISTS},       {DiskFile::CREATE_FAILED, DiskFile::DIR_CREATE_FAILED},
        {DiskFile::NOT_FOUND, DiskFile::DIR_NOT_FOUND}, {DiskFile::RENAME_FAILED, DiskFile::DIR_RENAME_FAILED},
        {DiskFile::DISK_FULL, DiskFile::DISK_FULL},
    };
    for (const auto &r : translated) EXPECT_EQ(DiskFile::dirTranslate(r[0]), r[1]);
}

// Each row makes a situation in a fresh directory and returns an operation's result.
TEST(DiskFile, OperationsGiveTheirErrors) {
    const struct {
        const char *name;
        // Set-up calls inside a row are mostly unchecked; only the value returned by the lambda is
        // compared with want.
        std::function<DiskFile::Error(const Scratch &)> run;
        DiskFile::Error want;
    } rows[] = {
        {"open a missing file",
         [](const Scratch &d) {
             DiskFile f;
             return f.open((d / "none").c_str(), DiskFile::READ_ONLY);
         },
         DiskFile::NOT_FOUND},
        {"create in a missing directory",
         [](const Scratch &d) {
             DiskFile f;
             return f.create((d / "no/f").c_str(), DiskFile::READ_WRITE);
         },
         DiskFile::NOT_FOUND},
        {"empty path",
         [](const Scratch &) {
             DiskFile f;
             return f.open("", DiskFile::READ_ONLY);
         },
         DiskFile::PATH_INVALID},
        {"rename onto an existing file",
         [](const Scratch &d) {
             // The rename system call would silently replace "b", so EXISTS has to come from a
             // rename that refuses an existing target.
             spit(d / "a", "a");
             spit(d / "b", "b");
             return DiskFile::rename((d / "a").c_str(), (d / "b").c_str());
         },
         DiskFile::EXISTS},
        {"rename a missing file",
         [](const Scratch &d) { return DiskFile::rename((d / "a").c_str(), (d / "b").c_str()); }, DiskFile::NOT_FOUND},
        {"erase a missing file", [](const Scratch &d) { return DiskFile::erase((d / "a").c_str()); },
         DiskFile::NOT_FOUND},
        {"dirCreate an existing directory",
         [](const Scratch &d) { return DiskFile::dirCreate(d.path.c_str(), DiskFile::READ_WRITE); },
         DiskFile::DIR_EXISTS},
        {"dirCreate in a missing directory",
         [](const Scratch &d) { return DiskFile::dirCreate((d / "no/sub").c_str(), DiskFile::READ_WRITE); },
         DiskFile::DIR_NOT_FOUND},
        {"dirErase a non-empty directory",
         [](const Scratch &d) {
             mkdir((d / "sub").c_str(), 0755);
             spit(d / "sub/f", "x");
             return DiskFile::dirErase((d / "sub").c_str());
         },
         DiskFile::DIR_NOT_EMPTY},
        {"dirErase a missing directory", [](const Scratch &d) { return DiskFile::dirErase((d / "sub").c_str()); },
         DiskFile::DIR_NOT_FOUND},
        {"dirRename onto an existing directory",
         [](const Scratch &d) {
             mkdir((d / "a").c_str(), 0755);
             mkdir((d / "b").c_str(), 0755);
             return DiskFile::dirRename((d / "a").c_str(), (d / "b").c_str());
         },
         DiskFile::DIR_EXISTS},
        {"dirIterate a missing directory",
         [](const Scratch &d) {
             // The callback asks to go on, so the result can only be about the directory itself
             // and not an abort.
             return DiskFile::dirIterate((d / "none").c_str(), false,
                                         [](void *, bool *, int32_t, const DiskFile::Entry &) { return true; },
                                         nullptr);
         },
         DiskFile::DIR_NOT_FOUND},
        // The owner bits rule even for root, who could open the file anyway.
        {"read with the owner read bit clear",
         [](const Scratch &d) {
             spit(d / "f", "data");
             chmod((d / "f").c_str(), 0200);
             DiskFile f;
             // The refusal may come from open or from read; the row accepts either by returning
             // whichever error comes first.
             DiskFile::Error e = f.open((d / "f").c_str(), DiskFile::READ_ONLY);
             if (e != DiskFile::OK) return e;
             char b[4];
             return f.read(b, sizeof b, nullptr);
         },
         DiskFile::ACCESS_DENIED},
        {"text read with the owner read bit clear",
         [](const Scratch &d) {
             spit(d / "f", "data\n");
             chmod((d / "f").c_str(), 0200);
             TextFile f;
             return f.open((d / "f").c_str(), TextFile::READ);
         },
         DiskFile::ACCESS_DENIED},
        {"attribute read with the owner read bit clear",
         [](const Scratch &d) {
             spit(d / "f", "");
             // The attribute is written before the read bit is cleared, because writeAttr needs to
             // open the file for reading and writing.
             writeAttr(d / "f", "A", code("LONG"), "1234", 4);
             chmod((d / "f").c_str(), 0200);
             DiskFile f;
             DiskFile::Error e = f.open((d / "f").c_str(), DiskFile::READ_WRITE);
             if (e != DiskFile::OK) return e;
             char b[4];
             return f.attrRead("A", code("LONG"), 0, b, 4, nullptr);
         },
         DiskFile::ACCESS_DENIED},
        {"write with the owner write bit clear",
         [](const Scratch &d) {
             spit(d / "f", "");
             chmod((d / "f").c_str(), 0400);
             DiskFile f;
             // Opened for reading only, which the 0400 mode permits, so the error returned is the
             // one that write itself gives.
             f.open((d / "f").c_str(), DiskFile::READ_ONLY);
             return f.write("x", 1, nullptr);
         },
         DiskFile::ACCESS_DENIED},
        {"create over a read-only file",
         [](const Scratch &d) {
             spit(d / "f", "keep");
             chmod((d / "f").c_str(), 0444);
             DiskFile f;
             // Create would normally empty an existing file, so the mode bits have to be looked at
             // before anything is truncated.
             return f.create((d / "f").c_str(), DiskFile::READ_WRITE);
         },
         DiskFile::ACCESS_DENIED},
        {"erase a read-only file",
         [](const Scratch &d) {
             spit(d / "f", "keep");
             chmod((d / "f").c_str(), 0444);
             // The system decides an unlink by the permissions of the directory, not of the file,
             // so this refusal depends on erase checking the file's own mode first.
             return DiskFile::erase((d / "f").c_str());
         },
         DiskFile::ACCESS_DENIED},
        {"lock a read-only file",
         [](const Scratch &d) {
             spit(d / "f", "");
             chmod((d / "f").c_str(), 0444);
             DiskFile f;
             f.open((d / "f").c_str(), DiskFile::READ_ONLY);
             return f.lock(true);
         },
         DiskFile::ACCESS_DENIED},
        {"lock twice",
         [](const Scratch &d) {
             spit(d / "f", "");
             DiskFile f;
             f.open((d / "f").c_str(), DiskFile::READ_WRITE);
             // The first lock must succeed for the row to mean anything: the second call on the
             // same object is then refused rather than treated as a harmless repeat.
             f.lock(true);
             return f.lock(true);
         },
         DiskFile::ALREADY_LOCKED},
        {"lock a file another object locked",
         [](const Scratch &d) {
             spit(d / "f", "");
             // Both objects live in one process. Classic POSIX record locks belong to the process
             // and would let g lock as well, so the lock has to be tied to the separate opens.
             DiskFile f, g;
             f.open((d / "f").c_str(), DiskFile::READ_WRITE);
             g.open((d / "f").c_str(), DiskFile::READ_WRITE);
             f.lock(true);
             return g.lock(true);
         },
         DiskFile::ALREADY_LOCKED},
        {"unlock an unlocked file",
         [](const Scratch &d) {
             spit(d / "f", "");
             DiskFile f;
             f.open((d / "f").c_str(), DiskFile::READ_WRITE);
             return f.lock(false);
         },
         DiskFile::NOT_LOCKED},
        {"read at the end",
         [](const Scratch &d) {
             spit(d / "f", "");
             DiskFile f;
             f.open((d / "f").c_str(), DiskFile::READ_ONLY);
             char b[4];
             // Reading zero bytes at the end is an error code of its own here, not OK with a count
             // of 0. The count pointer may be null.
             return f.read(b, 4, nullptr);
         },
         DiskFile::END_OF_FILE},
        {"close twice",
         [](const Scratch &d) {
             spit(d / "f", "");
             DiskFile f;
             f.open((d / "f").c_str(), DiskFile::READ_ONLY);
             f.close();
             return f.close();
         },
         DiskFile::NOT_OPEN},
        {"missing attribute",
         [](const Scratch &d) {
             spit(d / "f", "");
             DiskFile f;
             f.open((d / "f").c_str(), DiskFile::READ_ONLY);
             uint32_t t;
             // The size pointer may be null when only the type is wanted.
             return f.attrInfo("VELLOMARK:none", &t, nullptr);
         },
         DiskFile::ATTR_NOT_FOUND},
        {"no MIME type",
         [](const Scratch &d) {
             spit(d / "f", "");
             DiskFile f;
             f.open((d / "f").c_str(), DiskFile::READ_ONLY);
             std::string m;
             return f.mimeGet(&m);
         },
         DiskFile::NO_MIME_TYPE},
    };
    // Each row gets its own Scratch, because the rows reuse names such as "f", "a" and "b" and
    // leave files with restricted modes behind.
    for (const auto &r : rows) {
        Scratch dir;
        EXPECT_EQ(r.run(dir), r.want) << r.name;
    }
}

// Fills a 64 KiB volume twice, first with direct writes and then through TextFile's buffer, where
// a failure can show up later than the write that caused it.
TEST(DiskFile, FullDiskGivesDiskFull) {
    Tmpfs fs("size=64k");
    if (!fs.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
    std::string block(8192, 'z');
    {
        // The block ends f's life before the erase below: an unlinked file keeps its disk space
        // for as long as it is open, and the second half of the test needs that space back.
        DiskFile f;
        ASSERT_EQ(f.create((fs / "big").c_str(), DiskFile::WRITE_ONLY), DiskFile::OK);
        DiskFile::Error e = DiskFile::OK;
        // 64 blocks of 8192 bytes are 512 KiB, eight times the volume, so the loop must end by an
        // error and not by its count.
        for (int i = 0; i < 64 && e == DiskFile::OK; ++i) e = f.write(block.data(), block.size(), nullptr);
        EXPECT_EQ(e, DiskFile::DISK_FULL);
    }
    // Through the write-behind buffer the error comes from a write or from close.
    ASSERT_EQ(DiskFile::erase((fs / "big").c_str()), DiskFile::OK);
    TextFile t;
    ASSERT_EQ(t.open((fs / "log").c_str(), TextFile::CREATE, 65536), DiskFile::OK);
    std::string line(900, 'q');
    DiskFile::Error e = DiskFile::OK;
    // 200 lines of 900 characters are 180000 bytes, more than both the 65536-byte buffer and the
    // volume, so the data cannot all fit whatever part is still held back.
    for (int i = 0; i < 200 && e == DiskFile::OK; ++i) e = t.write(line.c_str());
    // Close is called even after a failed write, and its result is kept because the last buffered
    // part may reach the disk only here.
    DiskFile::Error c = t.close();
    // A write error takes precedence; the result of close counts only when all the writes reported
    // OK.
    EXPECT_EQ(e != DiskFile::OK ? e : c, DiskFile::DISK_FULL);
}

// Writes one attribute of each of several types through one object and reads them back through
// another, so that the values have to have gone through the file.
TEST(DiskFile, TypedAttributesRoundTrip) {
    Scratch dir;
    std::string path = dir / "msg";
    spit(path, "body");
    const char subject[] = "Re: attributes";
    int32_t lines = 42;
    bool read = true;
    // With all 64 bits set, a value cut to 32 bits on its way would not read back as -1 in an
    // int64_t that starts at 0.
    int64_t server = -1;
    {
        DiskFile f;
        ASSERT_EQ(f.open(path.c_str(), DiskFile::READ_WRITE), DiskFile::OK);
        uint64_t n = 0;
        // sizeof counts the NUL, so 15 bytes are stored for the 14 visible characters, and n must
        // report 15. The reader below relies on that NUL when it compares text as a C string.
        EXPECT_EQ(f.attrWrite("VELLOMARK:subject", code("CSTR"), 0, subject, sizeof subject, &n), DiskFile::OK);
        EXPECT_EQ(n, sizeof subject);
        EXPECT_EQ(f.attrWrite("VELLOMARK:lines", code("LONG"), 0, &lines, 4, nullptr), DiskFile::OK);
        EXPECT_EQ(f.attrWrite("VELLOMARK:read", code("BOOL"), 0, &read, 1, nullptr), DiskFile::OK);
        EXPECT_EQ(f.attrWrite("VELLOMARK:postserver", code("LLNG"), 0, &server, 8, nullptr), DiskFile::OK);
        // A zero-length value is still an entry: attrInfo below must find it with size 0 instead
        // of reporting ATTR_NOT_FOUND.
        EXPECT_EQ(f.attrWrite("VELLOMARK:empty", code("CSTR"), 0, "", 0, nullptr), DiskFile::OK);
        lines = 43; // a rewrite replaces the value
        EXPECT_EQ(f.attrWrite("VELLOMARK:lines", code("LONG"), 0, &lines, 4, nullptr), DiskFile::OK);
        EXPECT_EQ(f.mimeSet("text/x-vellomark"), DiskFile::OK);
    }
    DiskFile f;
    ASSERT_EQ(f.open(path.c_str(), DiskFile::READ_ONLY), DiskFile::OK);
    char text[64];
    uint64_t n = 0;
    EXPECT_EQ(f.attrRead("VELLOMARK:subject", code("CSTR"), 0, text, sizeof text, &n), DiskFile::OK);
    EXPECT_EQ(n, sizeof subject);
    EXPECT_STREQ(text, subject);
    // The offset is in bytes into the value: skipping the 4 bytes of "Re: " and reading 5 gives
    // "attri". No NUL is among them, so the string is built from the count n.
    EXPECT_EQ(f.attrRead("VELLOMARK:subject", code("CSTR"), 4, text, 5, &n), DiskFile::OK);
    EXPECT_EQ(std::string(text, n), "attri");
    int32_t l = 0;
    EXPECT_EQ(f.attrRead("VELLOMARK:lines", code("LONG"), 0, &l, 4, &n), DiskFile::OK);
    EXPECT_EQ(l, 43);
    bool r = false;
    EXPECT_EQ(f.attrRead("VELLOMARK:read", code("BOOL"), 0, &r, 1, &n), DiskFile::OK);
    EXPECT_TRUE(r);
    int64_t s = 0;
    EXPECT_EQ(f.attrRead("VELLOMARK:postserver", code("LLNG"), 0, &s, 8, &n), DiskFile::OK);
    EXPECT_EQ(s, -1);
    uint32_t type = 0;
    uint64_t size = 0;
    EXPECT_EQ(f.attrInfo("VELLOMARK:postserver", &type, &size), DiskFile::OK);
    EXPECT_EQ(type, code("LLNG"));
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(f.attrInfo("VELLOMARK:empty", &type, &size), DiskFile::OK);
    EXPECT_EQ(size, 0u);
    std::vector<DiskFile::AttrInfo> list;
    EXPECT_EQ(f.attrList(&list), DiskFile::OK);
    std::set<std::string> names;
    // Gathered in a set because the order of the list is not part of what is checked.
    for (const auto &a : list) names.insert(a.name);
    // The MIME type set above is expected to be absent from this list; it is reached through
    // mimeGet only.
    EXPECT_EQ(names, (std::set<std::string>{"VELLOMARK:subject", "VELLOMARK:lines", "VELLOMARK:read",
                                            "VELLOMARK:postserver", "VELLOMARK:empty"}));
    std::string mime;
    EXPECT_EQ(f.mimeGet(&mime), DiskFile::OK);
    EXPECT_EQ(mime, "text/x-vellomark");

    // Erasing one entry leaves the others.
    DiskFile w;
    // The erasing is done through a second object, and readAttr then opens the file anew, so the
    // checks see both w's own view and what is stored.
    ASSERT_EQ(w.open(path.c_str(), DiskFile::READ_WRITE), DiskFile::OK);
    EXPECT_EQ(w.attrErase("VELLOMARK:lines"), DiskFile::OK);
    // A repeated erase reports that there was nothing to erase, so callers can tell the two cases
    // apart.
    EXPECT_EQ(w.attrErase("VELLOMARK:lines"), DiskFile::ATTR_NOT_FOUND);
    EXPECT_EQ(w.attrInfo("VELLOMARK:lines", &type, &size), DiskFile::ATTR_NOT_FOUND);
    EXPECT_EQ(readAttr(path, "VELLOMARK:lines"), "<none>");
    EXPECT_EQ(readAttr(path, "VELLOMARK:subject"), std::string(subject, sizeof subject));
    // All of them live in the one packed extended attribute.
    EXPECT_GT(getxattr(path.c_str(), DiskFile::attrXattr, nullptr, 0), 0);
}

// attrPatch writes only when the stored value differs and reports through its last argument
// whether it did. Values of another size and missing entries are handled too, unlike with
// attrPatchAt in the next test.
TEST(DiskFile, PatchedAttributesChangeOnlyWhenTheyDiffer) {
    Scratch dir;
    std::string path = dir / "msg";
    spit(path, "body");
    bool yes = true, no = false;
    int32_t lines = 7;
    {
        DiskFile f;
        ASSERT_EQ(f.open(path.c_str(), DiskFile::READ_WRITE), DiskFile::OK);
        ASSERT_EQ(f.attrWrite("VELLOMARK:read", code("BOOL"), 0, &no, 1, nullptr), DiskFile::OK);
        ASSERT_EQ(f.attrWrite("VELLOMARK:lines", code("LONG"), 0, &lines, 4, nullptr), DiskFile::OK);
    }
    // The rows run in order on one file and build on each other: the second expects no change only
    // because the first has already stored true.
    struct {
        const char *name;
        uint32_t type;
        const void *value;
        uint32_t size;
        bool changed;
    } rows[] = {
        {"VELLOMARK:read", code("BOOL"), &yes, 1, true},        // in place
        {"VELLOMARK:read", code("BOOL"), &yes, 1, false},       // the same value: nothing written
        {"VELLOMARK:lines", code("LONG"), "abcdefgh", 8, true}, // another size: the whole way
        {"VELLOMARK:new", code("CSTR"), "x", 2, true},          // absent: added
    };
    for (auto &r : rows) {
        DiskFile f;
        // The object is opened for reading only, yet attrPatch is expected to store the new value;
        // callers need no write access mode for it.
        ASSERT_EQ(f.open(path.c_str(), DiskFile::READ_ONLY), DiskFile::OK);
        // Starts as the opposite of what is expected, so a call that leaves the flag untouched
        // fails the check.
        bool changed = !r.changed;
        EXPECT_EQ(f.attrPatch(r.name, r.type, r.value, r.size, &changed), DiskFile::OK) << r.name;
        EXPECT_EQ(changed, r.changed) << r.name;
        f.close();
        // A fresh object is used for the check because f may answer from the record it holds in
        // memory.
        DiskFile g;
        ASSERT_EQ(g.open(path.c_str(), DiskFile::READ_ONLY), DiskFile::OK);
        char got[16] = {};
        uint64_t n = 0;
        EXPECT_EQ(g.attrRead(r.name, r.type, 0, got, sizeof got, &n), DiskFile::OK) << r.name;
        // Compared as counted bytes, since the values can contain NULs: the last row stores "x"
        // with its terminator, 2 bytes.
        EXPECT_EQ(std::string(got, n), std::string(static_cast<const char *>(r.value), r.size)) << r.name;
    }
    // The other entries are kept.
    DiskFile g;
    ASSERT_EQ(g.open(path.c_str(), DiskFile::READ_ONLY), DiskFile::OK);
    bool read = false;
    EXPECT_EQ(g.attrRead("VELLOMARK:read", code("BOOL"), 0, &read, 1, nullptr), DiskFile::OK);
    EXPECT_TRUE(read);
}

// By name, with no file object: only an entry of the same type and size of a
// regular file is patched; the rest is refused for the caller to go the whole way.
TEST(DiskFile, PatchedByNameOnlyInPlaceOnRegularFiles) {
    Scratch dir;
    std::string path = dir / "msg";
    spit(path, "body");
    bool no = false, yes = true;
    {
        DiskFile f;
        ASSERT_EQ(f.open(path.c_str(), DiskFile::READ_WRITE), DiskFile::OK);
        ASSERT_EQ(f.attrWrite("VELLOMARK:read", code("BOOL"), 0, &no, 1, nullptr), DiskFile::OK);
        ASSERT_EQ(f.attrWrite("VELLOMARK:subject", code("CSTR"), 0, "Hi", 3, nullptr), DiskFile::OK);
    }
    // The link leads to a file whose entry would match, so TYPE_INVALID in its row shows that the
    // link itself is judged and not followed.
    symlink(path.c_str(), (dir / "link").c_str());
    // A plain blocking open of a FIFO for reading waits for a writer, and there is none here. The
    // call must therefore recognise the type without such an open, or the test would hang.
    mkfifo((dir / "fifo").c_str(), 0600);
    spit(dir / "locked", "x");
    {
        DiskFile f;
        ASSERT_EQ(f.open((dir / "locked").c_str(), DiskFile::READ_WRITE), DiskFile::OK);
        ASSERT_EQ(f.attrWrite("VELLOMARK:read", code("BOOL"), 0, &no, 1, nullptr), DiskFile::OK);
    }
    // The mode is restricted only after the attribute is stored, since storing it needs the file
    // open for writing.
    chmod((dir / "locked").c_str(), 0400);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const int dirFd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    // Each row offers the one-byte value true. The first two reach the same file in two ways, by
    // name below dirFd and by full path, and the second finds the value the first has just stored.
    // The subject row fails on size alone, because "Hi" is stored as 3 bytes with its NUL.
    struct {
        int at;
        std::string name;
        const char *attr;
        uint32_t type, size;
        DiskFile::Error want;
        bool changed;
    } rows[] = {
        {dirFd, "msg", "VELLOMARK:read", code("BOOL"), 1, DiskFile::OK, true},                 // in place
        {AT_FDCWD, path, "VELLOMARK:read", code("BOOL"), 1, DiskFile::OK, false},              // same value
        {dirFd, "msg", "VELLOMARK:read", code("LONG"), 1, DiskFile::ATTR_NOT_FOUND, false},    // other type
        {dirFd, "msg", "VELLOMARK:subject", code("CSTR"), 1, DiskFile::ATTR_NOT_FOUND, false}, // other size
        {dirFd, "msg", "VELLOMARK:lines", code("LONG"), 1, DiskFile::ATTR_NOT_FOUND, false},   // absent
        {dirFd, "link", "VELLOMARK:read", code("BOOL"), 1, DiskFile::TYPE_INVALID, false},
        {dirFd, "fifo", "VELLOMARK:read", code("BOOL"), 1, DiskFile::TYPE_INVALID, false},
        {dirFd, "locked", "VELLOMARK:read", code("BOOL"), 1, DiskFile::ACCESS_DENIED, false},
        {dirFd, "gone", "VELLOMARK:read", code("BOOL"), 1, DiskFile::NOT_FOUND, false},
    };
    for (auto &r : rows) {
        // For the refused rows this starts as true, so attrPatchAt has to set the flag to false on
        // its error paths as well.
        bool changed = !r.changed;
        int64_t node = 0;
        EXPECT_EQ(DiskFile::attrPatchAt(r.at, r.name.c_str(), r.attr, r.type, &yes, r.size, &changed, &node), r.want)
            << r.name << " " << r.attr;
        EXPECT_EQ(changed, r.changed) << r.name << " " << r.attr;
        // The inode number is checked only on success, and both successful rows name the file that
        // st describes.
        if (r.want == DiskFile::OK) {
            EXPECT_EQ(node, int64_t(st.st_ino)) << r.name;
        }
    }
    close(dirFd);
    DiskFile g;
    ASSERT_EQ(g.open(path.c_str(), DiskFile::READ_ONLY), DiskFile::OK);
    bool read = false;
    char subject[8] = {};
    EXPECT_EQ(g.attrRead("VELLOMARK:read", code("BOOL"), 0, &read, 1, nullptr), DiskFile::OK);
    EXPECT_TRUE(read);
    EXPECT_EQ(g.attrRead("VELLOMARK:subject", code("CSTR"), 0, subject, sizeof subject, nullptr), DiskFile::OK);
    EXPECT_STREQ(subject, "Hi");
    // Starts at 1 so that the 0 expected below must come from the file, which shows that the
    // refused patch stored nothing.
    uint8_t lockedRead = 1;
    DiskFile l;
    ASSERT_EQ(l.open((dir / "locked").c_str(), DiskFile::READ_ONLY), DiskFile::OK);
    EXPECT_EQ(l.attrRead("VELLOMARK:read", code("BOOL"), 0, &lockedRead, 1, nullptr), DiskFile::OK);
    EXPECT_EQ(lockedRead, 0);
    chmod((dir / "locked").c_str(), 0600);
}

// A damaged tail in the packed record must cost only the entry it belongs to: intact entries
// before it stay readable, and a later write neither drops them nor fails.
TEST(DiskFile, DamagedAttributeRecordKeepsWhatIsReadable) {
    Scratch dir;
    std::string path = dir / "msg";
    spit(path, "");
    writeAttr(path, "good", code("LONG"), "\1\0\0\0", 4);
    char blob[256];
    // The raw record is fetched past DiskFile so that it can be damaged by hand. A record larger
    // than the buffer would give -1 and stop the test at the next check.
    ssize_t n = getxattr(path.c_str(), DiskFile::attrXattr, blob, sizeof blob);
    ASSERT_GT(n, 0);
    // A second record whose length runs past the end.
    std::string damaged(blob, size_t(n));
    // The count of 14 is needed because the literal holds NULs: 4 bytes of name, 4 of type, 4 of
    // length and 2 of data. Read in either byte order the length is far above the 2 bytes that
    // follow.
    damaged += std::string("bad\0LONG\xff\xff\0\0xx", 14);
    ASSERT_EQ(setxattr(path.c_str(), DiskFile::attrXattr, damaged.data(), damaged.size(), 0), 0);
    EXPECT_EQ(readAttr(path, "good"), std::string("\1\0\0\0", 4));
    EXPECT_EQ(readAttr(path, "bad"), "<none>");
    // Writes on top of the damaged record, so the code that rebuilds it has to cope with the bad
    // tail as well as the code that reads it.
    writeAttr(path, "next", code("LONG"), "\2\0\0\0", 4);
    EXPECT_EQ(readAttr(path, "good"), std::string("\1\0\0\0", 4));
    EXPECT_EQ(readAttr(path, "next"), std::string("\2\0\0\0", 4));
}

// All entries share one extended attribute, so changing one means reading the record, altering it
// and writing it all back. Unless those steps are locked against other writers, one thread could
// write back an old copy of the other's entry.
TEST(DiskFile, TwoThreadsWritingDifferentAttributesLoseNothing) {
    Scratch dir;
    std::string path = dir / "shared";
    spit(path, "");
    // Both threads count here, hence the atomic; the total is read only after both joins.
    std::atomic<int> lost{0};
    auto writer = [&](const char *name) {
        // Each thread has its own object, kept open for all its writes. Since the other thread
        // changes the record meanwhile, attrWrite cannot build on a copy remembered from an
        // earlier round.
        DiskFile f;
        ASSERT_EQ(f.open(path.c_str(), DiskFile::READ_WRITE), DiskFile::OK);
        for (int32_t i = 0; i < 1000; ++i) {
            ASSERT_EQ(f.attrWrite(name, code("LONG"), 0, &i, 4, nullptr), DiskFile::OK);
            // Only this thread writes this attribute: a fresh read must show the
            // value just written, or the other thread's write has undone it.
            DiskFile check;
            // The loop never writes -1, so it cannot be mistaken for a value that was stored.
            int32_t v = -1;
            ASSERT_EQ(check.open(path.c_str(), DiskFile::READ_ONLY), DiskFile::OK);
            if (check.attrRead(name, code("LONG"), 0, &v, 4, nullptr) != DiskFile::OK || v != i) ++lost;
        }
    };
    std::thread a(writer, "VELLOMARK:read"), b(writer, "VELLOMARK:type");
    a.join();
    b.join();
    EXPECT_EQ(lost, 0);
    // The last value of a loop over 0 to 999, which both entries must hold at the end.
    int32_t end = 999;
    EXPECT_EQ(readAttr(path, "VELLOMARK:read"), std::string(reinterpret_cast<char *>(&end), 4));
    EXPECT_EQ(readAttr(path, "VELLOMARK:type"), std::string(reinterpret_cast<char *>(&end), 4));
}

TEST(DiskFile, BatchWriteKeepsOtherEntriesAndReloadSeesOtherWriters) {
    Scratch dir;
    std::string path = dir / "batch";
    spit(path, "");
    DiskFile f;
    ASSERT_EQ(f.open(path.c_str(), DiskFile::READ_WRITE), DiskFile::OK);
    int32_t keep = 7;
    ASSERT_EQ(f.attrWrite("VELLOMARK:keep", code("LONG"), 0, &keep, 4, nullptr), DiskFile::OK);
    int32_t lines = 42;
    const char subject[] = "Re: batch";
    // The first two entries are new and the third replaces an existing one, 7 becoming 42, so one
    // call has to do both.
    DiskFile::AttrSet set[] = {{"VELLOMARK:lines", code("LONG"), &lines, 4},
                               {"VELLOMARK:subject", code("CSTR"), subject, sizeof subject},
                               {"VELLOMARK:keep", code("LONG"), &lines, 4}};
    ASSERT_EQ(f.attrWriteMany(set, 3), DiskFile::OK);
    EXPECT_EQ(readAttr(path, "VELLOMARK:subject"), std::string(subject, sizeof subject));
    EXPECT_EQ(readAttr(path, "VELLOMARK:keep"), std::string(reinterpret_cast<char *>(&lines), 4));

    DiskFile other;
    ASSERT_EQ(other.open(path.c_str(), DiskFile::READ_WRITE), DiskFile::OK);
    int32_t v = 0;
    // This first read makes "other" remember the record with 42 in it; the steps after it depend
    // on that.
    ASSERT_EQ(other.attrRead("VELLOMARK:lines", code("LONG"), 0, &v, 4, nullptr), DiskFile::OK);
    int32_t changed = 99;
    // The change goes through f, so "other" has no part in it and still answers 42 until
    // attrReload drops what it remembered.
    ASSERT_EQ(f.attrWrite("VELLOMARK:lines", code("LONG"), 0, &changed, 4, nullptr), DiskFile::OK);
    ASSERT_EQ(other.attrRead("VELLOMARK:lines", code("LONG"), 0, &v, 4, nullptr), DiskFile::OK);
    EXPECT_EQ(v, 42) << "reads are served from the record cached at the first read";
    other.attrReload();
    ASSERT_EQ(other.attrRead("VELLOMARK:lines", code("LONG"), 0, &v, 4, nullptr), DiskFile::OK);
    EXPECT_EQ(v, 99);
    DiskFile::AttrSet bad[] = {{"", code("LONG"), &v, 4}};
    EXPECT_EQ(f.attrWriteMany(bad, 1), DiskFile::WRITE_FAILED);
}

TEST(DiskFile, CopyKeepsDataAttributesAndMime) {
    Scratch dir;
    std::string from = dir / "from", to = dir / "to";
    std::string data;
    // The product stays within int, at most 199999 * 7919 = 1583792081. Each step moves 15 letters
    // on (a, p, e, ...) and runs through the whole alphabet, so bytes that are lost or swapped
    // within the copy show up.
    for (int i = 0; i < 200000; ++i) data.push_back(char('a' + (i * 7919) % 26));
    spit(from, data);
    writeAttr(from, "VELLOMARK:subject", code("CSTR"), "hello", 6);
    writeAttr(from, "VELLOMARK:lines", code("LONG"), "\x10\0\0\0", 4);
    writeAttr(from, "MACOS:RFORK", code("RAWT"), "fork", 4);
    {
        DiskFile f;
        f.open(from.c_str(), DiskFile::READ_WRITE);
        f.mimeSet("text/x-vellomark");
    }
    spit(to, "an older, longer file that is replaced by the copy and its attributes");
    // An entry only the old target has. It must be gone afterwards, so copy replaces the target's
    // attributes instead of merging into them.
    writeAttr(to, "stale", code("LONG"), "\0\0\0\0", 4);
    ASSERT_EQ(DiskFile::copy(from.c_str(), to.c_str()), DiskFile::OK);
    EXPECT_EQ(slurp(to), data);
    EXPECT_EQ(readAttr(to, "VELLOMARK:subject"), std::string("hello", 6));
    EXPECT_EQ(readAttr(to, "VELLOMARK:lines"), std::string("\x10\0\0\0", 4));
    EXPECT_EQ(readAttr(to, "MACOS:RFORK"), "<none>");
    EXPECT_EQ(readAttr(to, "stale"), "<none>");
    EXPECT_EQ(mimeOf(to), "text/x-vellomark");
    EXPECT_EQ(slurp(from), data);
    // The source has to be opened before the target is touched, or this failure would already have
    // emptied the target.
    EXPECT_EQ(DiskFile::copy((dir / "none").c_str(), to.c_str()), DiskFile::NOT_FOUND);
    EXPECT_EQ(slurp(to), data); // a failed copy leaves an existing target alone
    // A hard link gives one file two unrelated paths, so comparing names is not enough: copy has
    // to see that both are the same file before it truncates anything.
    link(to.c_str(), (dir / "same").c_str());
    EXPECT_EQ(DiskFile::copy(to.c_str(), (dir / "same").c_str()), DiskFile::EXISTS);
    EXPECT_EQ(slurp(to), data); // copying a file onto itself must not truncate it
}

// Unlike rename, which refuses an existing target with EXISTS, move replaces it, and the
// attributes of the moved file come along.
TEST(DiskFile, MoveOntoAnExistingFileReplacesIt) {
    Scratch dir;
    std::string from = dir / "from", to = dir / "to";
    spit(from, "new");
    writeAttr(from, "A", code("LONG"), "\7\0\0\0", 4);
    spit(to, "old");
    ASSERT_EQ(DiskFile::move(from.c_str(), to.c_str()), DiskFile::OK);
    EXPECT_FALSE(exists(from));
    EXPECT_EQ(slurp(to), "new");
    EXPECT_EQ(readAttr(to, "A"), std::string("\7\0\0\0", 4));
}

// The system cannot rename from one mounted volume to another, so move has to copy data,
// attributes and MIME type and then remove the source.
TEST(DiskFile, MoveAcrossVolumesKeepsAttributes) {
    Tmpfs fs("size=1m");
    if (!fs.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
    Scratch dir;
    std::string from = dir / "from", to = fs / "to";
    spit(from, std::string(100000, 'm'));
    writeAttr(from, "VELLOMARK:msgid", code("CSTR"), "<a@b>", 6);
    {
        DiskFile f;
        f.open(from.c_str(), DiskFile::READ_WRITE);
        f.mimeSet("text/x-vellomark");
    }
    spit(to, "old");
    ASSERT_EQ(DiskFile::move(from.c_str(), to.c_str()), DiskFile::OK);
    EXPECT_FALSE(exists(from));
    EXPECT_EQ(slurp(to), std::string(100000, 'm'));
    EXPECT_EQ(readAttr(to, "VELLOMARK:msgid"), std::string("<a@b>", 6));
    EXPECT_EQ(mimeOf(to), "text/x-vellomark");
    // Nothing of the copy is left behind beside the target.
    int entries = 0;
    // The comma expression counts the entry and then returns true to go on. The expected total of
    // 1 is the target itself; a leftover temporary file would make it 2.
    DiskFile::dirIterate(
        fs.path.c_str(), [](void *n, const struct dirent *) { return ++*static_cast<int *>(n), true; }, &entries);
    EXPECT_EQ(entries, 1);
}

TEST(DiskFile, TrashNamesCollisionsWithCopy) {
    Scratch dir;
    std::string data = dir / "data";
    const char *old = getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the text that getenv returned; afterwards old serves
    // only to tell whether the variable was set.
    std::string saved = old ? old : "";
    // The data directory does not exist yet, so the first trash call must create it along with the
    // folders below.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // Three files of the same name from different directories: the first keeps its name, the
    // second becomes "note copy" and the third "note copy 2".
    for (const char *sub : {"a", "b", "c"}) {
        mkdir((dir / sub).c_str(), 0755);
        // The / operator binds before +, so this is the path of the subdirectory with "/note"
        // added to it.
        spit(dir / sub + "/note", sub);
        EXPECT_EQ(DiskFile::trash((dir / sub + "/note").c_str()), DiskFile::OK) << sub;
        EXPECT_FALSE(exists(dir / sub + "/note"));
    }
    EXPECT_EQ(slurp(data + "/Trash/files/note"), "a");
    EXPECT_EQ(slurp(data + "/Trash/files/note copy"), "b");
    EXPECT_EQ(slurp(data + "/Trash/files/note copy 2"), "c");
    // The info file carries the new name in the trash, while its Path line must give the place the
    // file came from, here ending in /c/note.
    std::string info = slurp(data + "/Trash/info/note copy 2.trashinfo");
    // A search backwards from position 0 can match only at the start, so this tests for a prefix.
    // In this trash the path is absolute.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=/", 0), 0u) << info;
    EXPECT_NE(info.find("/c/note\nDeletionDate="), std::string::npos) << info;

    // Far more files of one name than " copy N" names: every one gets a name
    // of its own with its info file, and none is lost.
    mkdir((dir / "many").c_str(), 0755);
    const int many = 1005;
    for (int i = 0; i < many; ++i) {
        // Each file holds its own number, so the count of distinct bodies below falls short of
        // 1005 if any file overwrote another.
        spit(dir / "many/VM999999.vmf", std::to_string(i));
        ASSERT_EQ(DiskFile::trash((dir / "many/VM999999.vmf").c_str()), DiskFile::OK) << i;
    }
    std::set<std::string> bodies;
    size_t infos = 0;
    for (auto &e : std::filesystem::directory_iterator(data + "/Trash/files")) {
        std::string leaf = e.path().filename().string();
        // The trash still holds the "note" files from above, which are not part of this count.
        if (leaf.rfind("VM999999.vmf", 0) != 0) continue;
        bodies.insert(slurp(e.path().string()));
        infos += exists(data + "/Trash/info/" + leaf + ".trashinfo");
    }
    EXPECT_EQ(bodies.size(), size_t(many));
    EXPECT_EQ(infos, size_t(many));

    mkdir((dir / "folder").c_str(), 0755);
    spit(dir / "folder/f", "x");
    EXPECT_EQ(DiskFile::dirTrash((dir / "folder").c_str()), DiskFile::OK);
    EXPECT_EQ(slurp(data + "/Trash/files/folder/f"), "x");
    EXPECT_EQ(DiskFile::trash((dir / "gone").c_str()), DiskFile::NOT_FOUND);

    // Its folders, found once, are made again when they went meanwhile.
    std::filesystem::remove_all(data + "/Trash");
    // The same process has already used the trash, so a remembered location must not be taken as
    // proof that its folders still exist.
    spit(dir / "a/again", "g");
    EXPECT_EQ(DiskFile::trash((dir / "a/again").c_str()), DiskFile::OK);
    EXPECT_EQ(slurp(data + "/Trash/files/again"), "g");
    EXPECT_NE(slurp(data + "/Trash/info/again.trashinfo").find("/a/again\n"), std::string::npos);

    // Another volume has its own trash below its mount point.
    Tmpfs fs("size=64k");
    // An if and not a skip: GTEST_SKIP would return at once and leave XDG_DATA_HOME pointing into
    // the scratch directory.
    if (fs.mounted) {
        spit(fs / "x y", "t");
        EXPECT_EQ(DiskFile::trash((fs / "x y").c_str()), DiskFile::OK);
        std::string top = fs.path + "/.Trash-" + std::to_string(getuid());
        EXPECT_EQ(slurp(top + "/files/x y"), "t");
        // The header line with its newline is 13 characters long, so Path must follow at once.
        // Here the path is relative to the mount point, with the space written as %20.
        EXPECT_EQ(slurp(top + "/info/x y.trashinfo").find("Path=x%20y\n"), 13u);
    }
    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
}

// The tree has files at several depths, an empty directory and a link that leads out of it, and
// all of it must go without touching the link's target.
TEST(DiskFile, ObliterateNestedTree) {
    Scratch dir, outside;
    spit(outside / "keep", "k");
    std::string root = dir / "tree";
    // Parents come before their children because mkdir creates one level at a time.
    for (const char *d : {"tree", "tree/a", "tree/a/b", "tree/a/b/c", "tree/empty"}) mkdir((dir / d).c_str(), 0755);
    for (const char *f : {"tree/f", "tree/a/f", "tree/a/b/f", "tree/a/b/c/f"}) spit(dir / f, "x");
    symlink(outside.path.c_str(), (dir / "tree/a/link").c_str());
    EXPECT_EQ(DiskFile::dirObliterate(root.c_str()), DiskFile::OK);
    EXPECT_FALSE(exists(root));
    EXPECT_EQ(slurp(outside / "keep"), "k"); // links are removed, not followed
    EXPECT_EQ(DiskFile::dirObliterate(root.c_str()), DiskFile::DIR_NOT_FOUND);
}

TEST(DiskFile, DirAccessAndCapabilities) {
    Scratch dir;
    EXPECT_EQ(DiskFile::dirAccess(dir.path.c_str()), DiskFile::OK);
    // The access check must leave no file of this name behind.
    EXPECT_FALSE(exists(dir / "temp_$$@.dat"));
    EXPECT_EQ(DiskFile::dirAccess((dir / "none").c_str()), DiskFile::DIR_NOT_FOUND);
    bool ok = false;
    EXPECT_EQ(DiskFile::dirAllowsStore(dir.path.c_str(), &ok), DiskFile::OK);
    EXPECT_TRUE(ok);
    EXPECT_EQ(DiskFile::dirAllowsStore((dir / "none").c_str(), &ok), DiskFile::DIR_NOT_FOUND);

    Tmpfs ro("size=64k");
    if (!ro.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
    // Remounted only now, since the mount itself has to exist first; the same size is passed again
    // with the read-only flag.
    ASSERT_EQ(mount("tmpfs", ro.path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    EXPECT_NE(DiskFile::dirAccess(ro.path.c_str()), DiskFile::OK);
    // Set to true so that the false expected below must have been written by the call.
    ok = true;
    // A read-only volume is a valid answer, OK with false, whereas the missing directory above is
    // an error.
    EXPECT_EQ(DiskFile::dirAllowsStore(ro.path.c_str(), &ok), DiskFile::OK);
    EXPECT_FALSE(ok);
    DiskFile::Volume vol;
    EXPECT_EQ(DiskFile::dirVolume(ro.path.c_str(), &vol), DiskFile::OK);
    struct stat st;
    stat(ro.path.c_str(), &st);
    EXPECT_EQ(vol.device, int64_t(st.st_dev));
    EXPECT_EQ(vol.mountPoint, ro.path);
}

TEST(DiskFile, DirIterateRecursesAndAborts) {
    Scratch dir;
    for (const char *d : {"d1", "d1/d2"}) mkdir((dir / d).c_str(), 0755);
    for (const char *f : {"f0", "d1/f1", "d1/d2/f2"}) spit(dir / f, "");
    struct Seen {
        std::set<std::string> names;
        // calls is at least 1 whenever it is compared, so the default of -1 matches no call and
        // the walk runs to its end.
        int calls = 0, abortAt = -1, stopAt = -1;
    };
    // Records each entry as depth, name and a slash for directories, such as "1:d2/". A set is
    // compared because the order in which a directory lists its entries is not fixed.
    auto fn = [](void *data, bool *keepGoing, int32_t depth, const DiskFile::Entry &e) {
        Seen *s = static_cast<Seen *>(data);
        std::string leaf = e.path.substr(e.path.rfind('/') + 1);
        s->names.insert(std::to_string(depth) + ":" + leaf + (e.type == DiskFile::ENTRY_DIR ? "/" : ""));
        ++s->calls;
        // There are two ways to end a walk early: clearing keepGoing ends it with OK, returning
        // false ends it with ITERATE_ABORTED. The count is raised first, so stopAt and abortAt
        // count from 1.
        if (s->calls == s->stopAt) *keepGoing = false;
        return s->calls != s->abortAt;
    };
    Seen all;
    EXPECT_EQ(DiskFile::dirIterate(dir.path.c_str(), true, fn, &all), DiskFile::OK);
    EXPECT_EQ(all.names, (std::set<std::string>{"0:f0", "0:d1/", "1:f1", "1:d2/", "2:f2"}));
    Seen flat;
    EXPECT_EQ(DiskFile::dirIterate(dir.path.c_str(), false, fn, &flat), DiskFile::OK);
    EXPECT_EQ(flat.names, (std::set<std::string>{"0:f0", "0:d1/"}));
    Seen aborted;
    // The tree has five entries, so ending at call 4, or at call 3 further down, shows that no
    // more callbacks follow once an end is asked for, whatever the depth.
    aborted.abortAt = 4;
    EXPECT_EQ(DiskFile::dirIterate(dir.path.c_str(), true, fn, &aborted), DiskFile::ITERATE_ABORTED);
    EXPECT_EQ(aborted.calls, 4);
    Seen stopped;
    stopped.stopAt = 3;
    EXPECT_EQ(DiskFile::dirIterate(dir.path.c_str(), true, fn, &stopped), DiskFile::OK);
    EXPECT_EQ(stopped.calls, 3);

    int raw = 0;
    auto count = [](void *n, const struct dirent *de) {
        EXPECT_STRNE(de->d_name, ".");
        EXPECT_STRNE(de->d_name, "..");
        // Returns false at the second entry. The directory has just two at its top level, so an
        // abort on the last of them must still be reported as one.
        return ++*static_cast<int *>(n) < 2;
    };
    EXPECT_EQ(DiskFile::dirIterate(dir.path.c_str(), count, &raw), DiskFile::ITERATE_ABORTED);
    EXPECT_EQ(raw, 2);
}

TEST(DiskFile, WhatTheProgramCreatesIsPrivateWhateverTheUmask) {
    Scratch dir;
    // The umask belongs to the whole process, so it is put back before the first ASSERT that could
    // leave the test. A mask of 022 alone would still let others read, so the 0600 and 0700 below
    // have to come from the modes that create and dirCreate ask for.
    mode_t was = umask(022);
    DiskFile f;
    std::string file = dir / "VM000043.vmf", sub = dir / "news";
    EXPECT_EQ(f.create(file.c_str(), DiskFile::READ_WRITE), DiskFile::OK);
    f.close();
    EXPECT_EQ(DiskFile::dirCreate(sub.c_str(), DiskFile::READ_WRITE), DiskFile::OK);
    umask(was);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask removes the file type bits, which st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DiskFile, OpenFileFacts) {
    Scratch dir;
    std::string path = dir / "VM000042.vmf";
    spit(path, "12345");
    struct stat st;
    stat(path.c_str(), &st);
    DiskFile f;
    ASSERT_EQ(f.open(path.c_str(), DiskFile::READ_WRITE), DiskFile::OK);
    int64_t node = 0, created = 0;
    EXPECT_EQ(f.node(&node), DiskFile::OK);
    EXPECT_EQ(node, int64_t(st.st_ino));
    EXPECT_EQ(f.creationTimeGet(&created), DiskFile::OK);
    // The creation time is in microseconds and st_mtime in seconds, hence the division. The file
    // has just been written, so the two may differ by 2 seconds at most.
    EXPECT_LE(std::abs(created / 1000000 - int64_t(st.st_mtime)), 2);
    std::string name;
    EXPECT_EQ(f.filename(&name), DiskFile::OK);
    EXPECT_EQ(name, "VM000042.vmf");
    uint64_t size = 0;
    EXPECT_EQ(f.sizeGet(&size), DiskFile::OK);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(f.sizeSet(2), DiskFile::OK);
    EXPECT_EQ(slurp(path), "12");
    // f was opened for reading and writing, yet the write after this must fail: write goes by the
    // file's present mode, not by the one at open.
    EXPECT_EQ(f.permSet(0444), DiskFile::OK);
    EXPECT_EQ(f.write("x", 1, nullptr), DiskFile::ACCESS_DENIED);
    // Adds the owner's write bit and keeps the rest: 0444 with 0200 gives the 0644 expected below.
    EXPECT_EQ(f.permUpdate(DiskFile::WRITE_ONLY), DiskFile::OK);
    uint32_t mode = 0;
    EXPECT_EQ(f.permGet(&mode), DiskFile::OK);
    EXPECT_EQ(mode, 0644u);
    // READ_WRITE needs both owner bits, so 0400 is refused and 0600 accepted.
    EXPECT_EQ(DiskFile::permCheck(DiskFile::READ_WRITE, 0400), DiskFile::ACCESS_DENIED);
    EXPECT_EQ(DiskFile::permCheck(DiskFile::READ_WRITE, 0600), DiskFile::OK);

    // A directory opens for its attributes.
    DiskFile d;
    // The system refuses to open a directory for writing, so open must get a descriptor in another
    // way although READ_WRITE is asked for. Attributes can still be written through it.
    ASSERT_EQ(d.open(dir.path.c_str(), DiskFile::READ_WRITE), DiskFile::OK);
    DiskFile::EntryType type;
    EXPECT_EQ(d.type(&type), DiskFile::OK);
    EXPECT_EQ(type, DiskFile::ENTRY_DIR);
    uint32_t unread = 7;
    EXPECT_EQ(d.attrWrite("VELLOMARK:unread", code("ULNG"), 0, &unread, 4, nullptr), DiskFile::OK);
    EXPECT_EQ(readAttr(dir.path, "VELLOMARK:unread"), std::string(reinterpret_cast<char *>(&unread), 4));
}

TEST(PathsTest, PathsAndVersion) {
    Scratch dir;
    Paths p;
    // This is the name of the running test program, so renaming that program means changing the
    // two checks here.
    EXPECT_STREQ(p.progName(), "test_files");
    EXPECT_TRUE(exists(std::string(p.progDir()) + "/test_files"));
    const char *old = getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    // Must be set before the first prefDir call on p, because the result is kept: the check after
    // the restore still expects the scratch path.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    EXPECT_EQ(std::string(p.prefDir()), dir / "config");
    EXPECT_TRUE(exists(dir / "config")); // made for the first settings write
    if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(std::string(p.prefDir()), dir / "config"); // found once and kept

    // With a path homeDir sets the directory and creates it; without one it returns the current
    // setting.
    EXPECT_EQ(p.homeDir((dir / "home").c_str()), DiskFile::OK);
    EXPECT_EQ(std::string(p.homeDir()), dir / "home");
    EXPECT_TRUE(exists(dir / "home"));
    // Only the last level is created, so missing parents give an error, and the check after it
    // expects the earlier setting to remain in force.
    EXPECT_EQ(p.homeDir((dir / "no/such/home").c_str()), DiskFile::DIR_NOT_FOUND);
    EXPECT_EQ(std::string(p.homeDir()), dir / "home");

    Paths::VersionInfo v;
    ASSERT_TRUE(Paths::instance().versionInfo(&v, false));
    char expect[64];
    // The short text must be built from the same three numbers, without leading zeros or
    // additions. Three numbers of up to 10 digits with two dots fit well within 64 bytes.
    snprintf(expect, sizeof expect, "%u.%u.%u", v.major, v.middle, v.minor);
    EXPECT_STREQ(v.shortInfo, expect);
    // At least one part must be above zero, so a version left at 0.0.0 fails here.
    EXPECT_GT(v.major + v.middle + v.minor, 0u);
}
