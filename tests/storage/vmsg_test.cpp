// Message files: names and numbering, recognising them, the attribute record,
// repairs, single changes, display strings and the signature block.
#include <sys/xattr.h>

#include <ctime>

#include "storage_fixture.h"

using namespace storagetest;

namespace {

// Fixture with a message folder inside the test directory that StorageTest provides.
class VmsgTest : public StorageTest {
protected:
    void SetUp() override {
        // The base comes first, because dir is used to build the folder path.
        StorageTest::SetUp();
        folder = dir + "/folder";
        std::filesystem::create_directories(folder);
    }
    // Writes an article and gives it its attributes from its own header.
    std::string store(const std::string &name, const std::string &text, IMsg::MsgType type = IMsg::typeNews,
                      bool read = false, long long server = -1) {
        std::string path = folder + "/" + name;
        spit(path, text);
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        // The charset passed here gives way to one named in the header: the sample header is
        // stored with ISO_8859_1 and reads back as KOI8_R.
        EXPECT_TRUE(VMSG::attrCreate(path.c_str(), type, nullptr, IMsg::ISO_8859_1, false, 0, read, server));
        return path;
    }
    std::string folder;
};

// Tests rely on the position of these lines as well as on their text: the Message-ID is replaced
// through index 4.
const std::vector<std::string> sampleHeader = {
    "From: Jane Doe <jane@example.com>",
    "Subject: Hello world",
    "Date: Wed, 07 Mar 2001 16:05:00 +0000",
    "Newsgroups: comp.lang.c,comp.lang.c++",
    "Message-ID: <abc@example.com>",
    "References: <r1@x.example> <r2@x.example>",
    "Lines: 2",
    "Content-Type: text/plain; charset=KOI8-R",
};

TEST(VmsgNames, Numbering) {
    // Local numbers count up from 1 to 20000 and downloads count down from 999999 to 20001, so the
    // two ranges do not meet. A previous number outside the range starts it afresh: 500000 gives 1
    // for local, and 5 gives 999999 for downloads.
    struct {
        VMSG::MSGMODE mode;
        unsigned long previous, next;
    } rows[] = {
        {VMSG::modeLocal, 0, 1},          {VMSG::modeLocal, 1, 2},
        {VMSG::modeLocal, 19999, 20000},  {VMSG::modeLocal, 20000, 1},
        {VMSG::modeLocal, 500000, 1},     {VMSG::modeDownload, 0, 999999},
        {VMSG::modeDownload, 20001, 999999}, {VMSG::modeDownload, 20002, 20001},
        {VMSG::modeDownload, 999999, 999998}, {VMSG::modeDownload, 1000000, 999999},
        {VMSG::modeDownload, 5, 999999},
    };
    for (auto &r : rows)
        EXPECT_EQ(VMSG::msgNumNext(r.mode, r.previous), r.next) << r.mode << " after " << r.previous;

    char name[40];
    EXPECT_STREQ(VMSG::filename(name, 7, sizeof name), "VM000007.vmf");
    EXPECT_STREQ(VMSG::filename(name, 999999, sizeof name), "VM999999.vmf");
    // Two letters, six digits padded with zeros and the four characters of ".vmf" make 12.
    EXPECT_EQ(strlen(VMSG::filename(name, 42, sizeof name)), 12u);
    EXPECT_STREQ(VMSG::filename(name, 0, sizeof name), "VM000000.vmf");
}

TEST(VmsgNames, DataSize) {
    // The unit is chosen from the byte count before rounding. 1048575 is one byte short of a
    // megabyte, so it stays in KB, and 1023.999 rounds to "1024.00 KB".
    struct {
        unsigned long long bytes;
        const char *text;
    } rows[] = {{0, "0 bytes"},          {1023, "1023 bytes"},   {1024, "1.00 KB"},
                {1536, "1.50 KB"},       {1048575, "1024.00 KB"}, {1048576, "1.00 MB"},
                {5 * 1048576ULL, "5.00 MB"}};
    char text[32];
    for (auto &r : rows) EXPECT_STREQ(VMSG::dataSize(r.bytes, text, sizeof text), r.text) << r.bytes;
}

TEST_F(VmsgTest, FreeNamesWrapAndRunOut) {
    char name[40];
    unsigned long counter = 0;
    // This overwrites name, which is why the tests below set name only after their last touch().
    auto touch = [&](unsigned long n) { spit(folder + "/" + VMSG::filename(name, n, sizeof name), "x"); };

    // A given free name is kept; a taken one gives way to the next number.
    STR::copy(name, "Mine.vmf", sizeof name);
    // A name that is free does not use up a number, so the counter stays 0.
    ASSERT_TRUE(VMSG::filenameResolve(folder.c_str(), VMSG::modeLocal, &counter, name, sizeof name));
    EXPECT_STREQ(name, "Mine.vmf");
    EXPECT_EQ(counter, 0u);
    touch(1);
    touch(2);
    STR::copy(name, "VM000001.vmf", sizeof name);
    ASSERT_TRUE(VMSG::filenameResolve(folder.c_str(), VMSG::modeLocal, &counter, name, sizeof name));
    EXPECT_STREQ(name, "VM000003.vmf");
    // From 0 the candidates are 1 and 2, both taken, then 3. The counter is left at the number
    // handed out.
    EXPECT_EQ(counter, 3u);

    // At the end of the range the numbers wrap and free ones are reused.
    touch(20000);
    counter = 19999;
    // An empty name asks for a numbered one straight away.
    name[0] = 0;
    ASSERT_TRUE(VMSG::filenameResolve(folder.c_str(), VMSG::modeLocal, &counter, name, sizeof name));
    // 20000 is taken, the count wraps to 1, then 1 and 2 are taken. 3 is free again because
    // resolving only picks a name and creates no file.
    EXPECT_STREQ(name, "VM000003.vmf");

    // Downloads count down and wrap from 20,001 to 999,999.
    touch(999999);
    counter = 20001;
    name[0] = 0;
    ASSERT_TRUE(VMSG::filenameResolve(folder.c_str(), VMSG::modeDownload, &counter, name, sizeof name));
    // After 20001 comes 999999, which is taken, so 999998 is next.
    EXPECT_STREQ(name, "VM999998.vmf");

    // 5000 taken candidates in a row: no name.
    for (unsigned long n = 3; n <= 5001; ++n) touch(n);
    counter = 0;
    name[0] = 0;
    EXPECT_FALSE(VMSG::filenameResolve(folder.c_str(), VMSG::modeLocal, &counter, name, sizeof name));
}

TEST_F(VmsgTest, RecognisesMessageFiles) {
    // By extension in any case, without a MIME type.
    std::string upper = folder + "/OLD.VMF";
    spit(upper, article(sampleHeader, 2));
    TEXTFILE f;
    // A null DATA opens the file without asking for its attributes.
    ASSERT_EQ(VMSG::fileOpen(&f, upper.c_str(), nullptr, TEXTFILE::READ, 0), DISKFILE::OK);
    f.close();

    // By MIME type without the extension.
    std::string typed = folder + "/typed.txt";
    spit(typed, "x\n");
    // The length is 16 without the terminating zero, as the attribute holds just the characters.
    ASSERT_EQ(setxattr(typed.c_str(), "user.mime_type", "text/x-vellomark", 16, 0), 0);
    EXPECT_EQ(VMSG::fileOpen(&f, typed.c_str(), nullptr, TEXTFILE::READ, 0), DISKFILE::OK);
    f.close();

    // Another type and no extension, and a directory: refused, and nothing changes.
    std::string other = folder + "/notes.txt";
    spit(other, "keep me\n");
    ASSERT_EQ(setxattr(other.c_str(), "user.mime_type", "text/plain", 10, 0), 0);
    // CREATE is the mode that matters most here: the type must be checked before the file is
    // emptied. The slurp() below proves that the content survived.
    for (TEXTFILE::MODE mode : {TEXTFILE::READ, TEXTFILE::APPEND, TEXTFILE::CREATE}) {
        VMSG::DATA data;
        DISKFILE::ERROR e = VMSG::fileOpen(&f, other.c_str(), &data, mode, 0);
        EXPECT_EQ(e, DISKFILE::TYPE_INVALID) << char(mode);
        EXPECT_STREQ(DISKFILE::errorStr(e), "Invalid file type");
        EXPECT_FALSE(f.open());
    }
    EXPECT_EQ(slurp(other), "keep me\n");
    // Creating a new file that would not be a message file leaves nothing behind.
    EXPECT_EQ(VMSG::fileOpen(&f, (folder + "/new.txt").c_str(), nullptr, TEXTFILE::CREATE, 0),
              DISKFILE::TYPE_INVALID);
    EXPECT_FALSE(exists(folder + "/new.txt"));
    ASSERT_EQ(VMSG::fileOpen(&f, (folder + "/new.vmf").c_str(), nullptr, TEXTFILE::CREATE, 0), DISKFILE::OK);
    f.close();
    // The extension alone is not enough when the path is a directory.
    std::filesystem::create_directory(folder + "/sub.vmf");
    EXPECT_EQ(VMSG::fileOpen(&f, (folder + "/sub.vmf").c_str(), nullptr, TEXTFILE::READ, 0),
              DISKFILE::TYPE_INVALID);
    bool read = false;
    // A file that is no message counts as read. The flag starts as false, so the true must come
    // from the call.
    EXPECT_TRUE(VMSG::fileIsRead(other.c_str(), &read));
    EXPECT_TRUE(read);

    // fileCreate gives the type; the new file is a message file whatever its name.
    std::string created = folder + "/draft";
    ASSERT_EQ(VMSG::fileCreate(&f, created.c_str(), 0), DISKFILE::OK);
    f.close();
    char mime[64] = {};
    // getxattr adds no terminating zero. The cleared buffer and the size less one keep the result
    // a valid string.
    ASSERT_GT(getxattr(created.c_str(), "user.mime_type", mime, sizeof mime - 1), 0);
    EXPECT_STREQ(mime, "text/x-vellomark");
}

TEST_F(VmsgTest, AttributesRoundTrip) {
    std::string path = store("VM999999.vmf", article(sampleHeader, 2), IMsg::typeNews, false, 77);
    VMSG::DATA d;
    ASSERT_TRUE(VMSG::fileData(&d, path.c_str()));
    struct tm tm = {};
    // tm_year counts from 1900 and tm_mon from 0, so 101 and 2 mean March 2001.
    tm.tm_year = 101;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 16;
    tm.tm_min = 5;
    // dateTime is in microseconds since the epoch, UTC.
    EXPECT_EQ(d.dateTime, int64_t(timegm(&tm)) * 1000000);
    EXPECT_STREQ(d.subject, "Hello world");
    EXPECT_STREQ(d.author, "Jane Doe");
    EXPECT_STREQ(d.email, "jane@example.com");
    EXPECT_STREQ(d.newsgroups, "comp.lang.c,comp.lang.c++");
    EXPECT_STREQ(d.msgid, "<abc@example.com>");
    EXPECT_STREQ(d.references, "<r1@x.example> <r2@x.example>");
    // The sample header has no To line, and a missing field reads as "<None>" instead of null.
    EXPECT_STREQ(d.to, "<None>");
    EXPECT_STREQ(d.filename, "VM999999.vmf");
    EXPECT_EQ(d.lines, 2);
    EXPECT_EQ(d.charset, IMsg::KOI8_R);
    EXPECT_EQ(d.type, IMsg::typeNews);
    EXPECT_FALSE(d.read);
    EXPECT_FALSE(d.generated);
    EXPECT_EQ(d.postServer, 77);
    EXPECT_EQ(d.size, slurp(path).size());
    EXPECT_EQ(d.node, inodeOf(path));

    VMSG::ATTRSTR s;
    VMSG::attrStr(&d, &s);
    EXPECT_STREQ(s.charset, "KOI8-R");
    EXPECT_STREQ(s.lines, "2");
    // The plain byte form holds because the article is under 1024 bytes.
    EXPECT_STREQ(s.size, (std::to_string(d.size) + " bytes").c_str());
    VMSG::fileFree(&d);
    // fileFree also clears the pointers, so d can be filled again below.
    EXPECT_EQ(d.subject, nullptr);

    // Our own Message-ID form marks the display charset; an unknown charset value
    // reads as a valid one.
    std::vector<std::string> own = sampleHeader;
    own[4] = "Message-ID: <VM0123456789ABCDEF@host.example>";
    std::string mine = store("VM000001.vmf", article(own, 1));
    TEXTFILE f;
    // APPEND opens the existing file for writing without emptying it.
    ASSERT_EQ(f.open(mine.c_str(), TEXTFILE::APPEND), DISKFILE::OK);
    uint32_t bad = 12345;
    ASSERT_TRUE(VMSG::attrWrite(&f, VMSG::ATTR_CHARSET, &bad, 4));
    f.close();
    ASSERT_TRUE(VMSG::fileData(&d, mine.c_str()));
    EXPECT_TRUE(d.generated);
    // The bad value falls back to ISO_8859_1 and not to the KOI8-R of the header, so a charset
    // that is present but unknown does not set off a rebuild.
    EXPECT_EQ(d.charset, IMsg::ISO_8859_1);
    VMSG::attrStr(&d, &s);
    // The asterisk is the mark of a generated Message-ID.
    EXPECT_STREQ(s.charset, "ISO-8859-1 *");
    VMSG::fileFree(&d);
}

TEST_F(VmsgTest, RemovedAttributeIsRepairedOnNextRead) {
    // Marked type, unread and server 77 all differ from what a rebuild gives. The checks below can
    // thus tell a rebuild of the whole record from a repair of the one missing attribute.
    std::string path = store("VM999999.vmf", article(sampleHeader, 2), IMsg::typeNewsMarked, false, 77);
    char mime[64] = {};
    // Storing the attributes does not set the MIME type. The repair does, as the check further
    // down shows.
    ASSERT_LT(getxattr(path.c_str(), "user.mime_type", mime, sizeof mime - 1), 0);
    // Drop one attribute of the packed record through the file layer.
    {
        // The inner scope ends the life of f, so the file is closed before it is read again.
        DISKFILE f;
        ASSERT_EQ(f.open(path.c_str(), DISKFILE::READ_WRITE), DISKFILE::OK);
        ASSERT_EQ(f.attrErase("VELLOMARK:read"), DISKFILE::OK);
    }
    VMSG::DATA d;
    ASSERT_TRUE(VMSG::fileData(&d, path.c_str()));
    // Rebuilt from the header: read, a news article with its line count, no server.
    EXPECT_TRUE(d.read);
    EXPECT_EQ(d.type, IMsg::typeNews);
    EXPECT_EQ(d.lines, 2);
    EXPECT_EQ(d.postServer, -1);
    EXPECT_STREQ(d.subject, "Hello world");
    VMSG::fileFree(&d);
    ASSERT_GT(getxattr(path.c_str(), "user.mime_type", mime, sizeof mime - 1), 0);
    EXPECT_STREQ(mime, "text/x-vellomark");
    bool read = false;
    // The second read finds the record that the first one wrote back.
    ASSERT_TRUE(VMSG::fileIsRead(path.c_str(), &read));
    EXPECT_TRUE(read);
}

TEST_F(VmsgTest, RepairGuessesKindAndLines) {
    struct {
        std::vector<std::string> header;
        int body;
        IMsg::MsgType type;
        int lines;
    } rows[] = {
        {{"From: a@b.example", "Subject: s", "Newsgroups: misc.test"}, 0, IMsg::typeNewsHeader, 0},
        {{"From: a@b.example", "Subject: s", "Newsgroups: misc.test"}, 500, IMsg::typeNews, 201},
        {{"From: a@b.example", "Subject: s", "Newsgroups: misc.test", "Lines: 7"}, 3, IMsg::typeNews, 7},
        {{"From: a@b.example", "Subject: s", "To: c@d.example"}, 3, IMsg::typeMail, 3},
        {{"From: a@b.example", "Newsgroups: <none>"}, 3, IMsg::typeMail, 3},
    };
    int i = 0;
    for (auto &r : rows) {
        // A file copied in from elsewhere: a message by name, no attributes.
        std::string path = folder + "/copied" + std::to_string(i++) + ".vmf";
        spit(path, article(r.header, r.body));
        VMSG::DATA d;
        ASSERT_TRUE(VMSG::fileData(&d, path.c_str())) << path;
        EXPECT_EQ(d.type, r.type) << path;
        EXPECT_EQ(d.lines, r.lines) << path;
        EXPECT_TRUE(d.read);
        VMSG::fileFree(&d);
    }
}

TEST_F(VmsgTest, UnrepairableFileFailsWithoutLoop) {
    // Attributes cannot be written (the file is read-only): the read gives up.
    std::string path = folder + "/locked.vmf";
    spit(path, article(sampleHeader, 1));
    chmod(path.c_str(), 0444);
    TEXTFILE f;
    VMSG::DATA d;
    // The content can be read, but the file has no attributes and the repair cannot store them.
    // The call must fail here instead of trying the repair again and again.
    EXPECT_EQ(VMSG::fileOpen(&f, path.c_str(), &d, TEXTFILE::READ, 0), DISKFILE::READ_FAILED);
    EXPECT_FALSE(f.open());
    // A failed open leaves nothing in d that would have to be freed.
    EXPECT_EQ(d.subject, nullptr);
    chmod(path.c_str(), 0644);
}

TEST_F(VmsgTest, SingleChanges) {
    std::string path = store("VM999999.vmf", article(sampleHeader, 2), IMsg::typeNewsHeader);
    long long node = inodeOf(path);
    // A change that was made returns the inode number, and -1 means that nothing was changed.
    EXPECT_EQ(VMSG::setRead(path.c_str(), true), node);
    bool read = false;
    ASSERT_TRUE(VMSG::fileIsRead(path.c_str(), &read));
    EXPECT_TRUE(read);

    // The download mark applies only to header-only articles, so it switches between that type and
    // its marked form.
    EXPECT_EQ(VMSG::setDownload(path.c_str(), true), node);   // 20 -> 21
    EXPECT_EQ(VMSG::setDownload(path.c_str(), true), -1);     // already marked
    EXPECT_EQ(VMSG::setDownload(path.c_str(), false), node);  // 21 -> 20
    EXPECT_EQ(VMSG::setType(path.c_str(), IMsg::typeNews), node);
    EXPECT_EQ(VMSG::setDownload(path.c_str(), true), -1);     // has a body
    VMSG::DATA d;
    ASSERT_TRUE(VMSG::fileData(&d, path.c_str()));
    EXPECT_EQ(d.type, IMsg::typeNews);
    // The read flag set at the start has outlived the type changes, since each call changes only
    // its own attribute.
    EXPECT_TRUE(d.read);
    VMSG::fileFree(&d);

    // A file that is gone is not brought back by a change.
    std::string gone = folder + "/VM000123.vmf";
    EXPECT_EQ(VMSG::setRead(gone.c_str(), true), -1);
    EXPECT_EQ(VMSG::setType(gone.c_str(), IMsg::typeNews), -1);
    EXPECT_FALSE(exists(gone));
}

TEST_F(VmsgTest, LongHeadersStillFitTheRecord) {
    // A deep thread and a wide cross-post: more than one extended attribute of
    // ext4 holds. The record is cut to fit; the Message-ID is kept whole and the
    // References keep the thread's first article and the parent.
    std::string refs;
    // References are separated by spaces, with a folded line before each tenth one, as in a real
    // long header.
    for (int i = 0; i < 100; ++i)
        refs += (i ? (i % 10 ? " " : "\n ") : "") + std::string("<ref") + std::to_string(i) + "@long.example.org>";
    std::string groups;
    for (int i = 0; i < 60; ++i) groups += (i ? (i % 20 ? "," : ",\n ") : "") + std::string("alt.test.group") + std::to_string(i);
    // Subject, groups and references add up to about 5000 characters, well over the 3000 allowed
    // below.
    std::vector<std::string> h = {"From: Long <long@example.com>", "Subject: " + std::string(1500, 's'),
                                  "Newsgroups: " + groups, "Message-ID: <long@example.com>",
                                  "References: " + refs};
    std::string path = store("VM999999.vmf", article(h, 1));
    VMSG::DATA d;
    ASSERT_TRUE(VMSG::fileData(&d, path.c_str()));
    EXPECT_STREQ(d.msgid, "<long@example.com>");
    std::string r = d.references;
    // rfind with position 0 tests for a prefix. The space at the end shows that more entries
    // follow the first.
    EXPECT_EQ(r.rfind("<ref0@long.example.org> ", 0), 0u) << r;
    EXPECT_NE(r.find("<ref99@long.example.org>"), std::string::npos) << r;
    // The "@" keeps this from matching <ref10...>. An entry near the front being gone shows that
    // the cut falls between the first article and the parent.
    EXPECT_EQ(r.find("<ref1@long.example.org>"), std::string::npos) << "not cut: " << r;
    EXPECT_GT(strlen(d.subject), 100u);
    // Only the text fields are added up, as they are the part of the record that grows with the
    // header.
    size_t total = strlen(d.subject) + strlen(d.author) + strlen(d.email) + strlen(d.to) + strlen(d.newsgroups) +
                   strlen(d.msgid) + strlen(d.references);
    EXPECT_LE(total, 3000u);
    VMSG::fileFree(&d);
}

TEST_F(VmsgTest, SignatureBlock) {
    std::string sig = dir + "/sig.txt";
    std::string text = "-- \n";
    for (int i = 1; i <= 9; ++i) text += "line " + std::to_string(i) + "\n";
    spit(sig, text);
    std::vector<std::string> got;
    // The lambda captures nothing, so it can serve as a plain function pointer. The vector reaches
    // it through the context argument.
    auto collect = [](void *c, const char *line) {
        static_cast<std::vector<std::string> *>(c)->push_back(line);
        return true;
    };
    ASSERT_EQ(VMSG::sigRead(sig.c_str(), collect, &got), DISKFILE::OK);
    EXPECT_EQ(got, (std::vector<std::string>{"", "-- ", "line 1", "line 2", "line 3", "line 4"}));

    got.clear();
    // The callback is not run at all for a missing file, not even for the leading empty line.
    EXPECT_EQ(VMSG::sigRead((dir + "/none.txt").c_str(), collect, &got), DISKFILE::NOT_FOUND);
    EXPECT_TRUE(got.empty());
}

TEST_F(VmsgTest, IndexHookSeesMessageIdWrites) {
    // Static, because a lambda without captures can use it while a local variable would be out of
    // its reach. It also outlives the test, so it is cleared before use.
    static std::vector<std::string> seen;
    seen.clear();
    // Static as well, so that the address given to indexHookSet stays valid after the test
    // returns. Only the first of the three callbacks is filled in.
    static const VMSG::INDEXHOOK hook = {
        [](const char *path, long long node, const char *msgid) {
            seen.push_back(std::string(path) + "|" + std::to_string(node) + "|" + msgid);
        },
        nullptr, nullptr};
    VMSG::indexHookSet(&hook);
    std::string path = store("VM999999.vmf", article(sampleHeader, 1));
    // One store gives exactly one call, made with the path, the inode and the Message-ID from the
    // header.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], path + "|" + std::to_string(inodeOf(path)) + "|<abc@example.com>");
}

} // namespace

namespace {
TEST_F(VmsgTest, FileTypeInstallsAndGoes) {
    ASSERT_TRUE(VMSG::mimeInstall());
    // The type database is read into memory, so a change on disk is seen only after a reload.
    BEMIME::reload();
    std::string type;
    // The file need not exist: the type is found from the extension in the name.
    ASSERT_TRUE(BEMIME::typeString("VM000001.vmf", &type));
    EXPECT_EQ(type, "text/x-vellomark");
    std::string package = slurp(BEMIME::packagePath(VMSG::mimeType));
    EXPECT_NE(package.find("Vellomark Message"), std::string::npos);
    ASSERT_TRUE(VMSG::mimeUninstall());
    BEMIME::reload();
    // Uninstalling has to remove the package file itself, not only the loaded entry.
    EXPECT_FALSE(exists(BEMIME::packagePath(VMSG::mimeType)));
}
} // namespace
