// Message files: names and numbering, recognising them, the attribute record,
// repairs, single changes, display strings and the signature block.
#include <sys/wait.h>
#include <sys/xattr.h>

#include <ctime>

#include "base/clock.h"
#include "storage_fixture.h"

using namespace storagetest;

namespace {

// Runs MessageFile against real files in a scratch folder: an article is written as plain text,
// given its attribute record, read back through fileData and compared with its header. The usual
// route is store(), which writes the text and then creates the attributes. Tests that write the
// file themselves leave the record out, so that opening or reading the file has to judge it by
// name, MIME type or header. Strings filled in by fileData stay with the Data until fileFree
// releases them, so each successful read is paired with a fileFree. Numbering and size texts need
// no file and use plain TEST.
class MessageFileTest : public StorageTest {
protected:
    // The base class has to run first because it creates the scratch directory and sets dir, from
    // which folder is built.
    void SetUp() override {
        StorageTest::SetUp();
        folder = dir + "/folder";
        std::filesystem::create_directories(folder);
    }
    // Writes an article and gives it its attributes from its own header.
    std::string store(const std::string &name, const std::string &text, MessageType type = typeNews, bool read = false,
                      long long server = -1) {
        // The text must be on disk before attrCreate runs, since the attributes are taken from the
        // header in the file. The ISO-8859-1 passed here is only a fallback: an article whose
        // Content-Type names KOI8-R reads back as KOI8-R.
        std::string path = folder + "/" + name;
        spit(path, text);
        EXPECT_TRUE(MessageFile::attrCreate(path.c_str(), type, nullptr, Charset::ISO_8859_1, false, 0, read, server));
        return path;
    }
    std::string folder;
};

// The order matters: AttributesRoundTrip replaces element 4, the Message-ID, by index. "Lines: 2"
// agrees with the two body lines most tests ask article() for.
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

TEST(MessageFileNames, Numbering) {
    struct {
        MessageFile::MessageMode mode;
        unsigned long previous, next;
    } rows[] = {
        {MessageFile::modeLocal, 0, 1},
        {MessageFile::modeLocal, 1, 2},
        {MessageFile::modeLocal, 19999, 20000},
        {MessageFile::modeLocal, 20000, 1},
        {MessageFile::modeLocal, 500000, 1},
        {MessageFile::modeLocal, 1000000, 1000001},
        {MessageFile::modeDownload, 0, 999999},
        {MessageFile::modeDownload, 20001, 1000000},
        {MessageFile::modeDownload, 20002, 20001},
        {MessageFile::modeDownload, 999999, 999998},
        {MessageFile::modeDownload, 1000000, 1000001},
        {MessageFile::modeDownload, 4294967294UL, 4294967295UL},
        {MessageFile::modeDownload, 4294967295UL, 1000000},
        {MessageFile::modeDownload, 5, 999999},
    };
    for (auto &r : rows)
        EXPECT_EQ(MessageFile::msgNumNext(r.mode, r.previous), r.next) << r.mode << " after " << r.previous;

    EXPECT_EQ(MessageFile::filename(7), "VM000007.vmf");
    EXPECT_EQ(MessageFile::filename(999999), "VM999999.vmf");
    EXPECT_EQ(MessageFile::filename(42).size(), 12u);
    EXPECT_EQ(MessageFile::filename(0), "VM000000.vmf");
    EXPECT_EQ(MessageFile::filename(1000000), "VM1000000.vmf");
    EXPECT_EQ(MessageFile::filename(4294967295UL), "VM4294967295.vmf");
}

TEST(MessageFileNames, DataSize) {
    struct {
        unsigned long long bytes;
        const char *text;
    } rows[] = {{0, "0 bytes"},          {1023, "1023 bytes"}, {1024, "1.00 KB"},          {1536, "1.50 KB"},
                {1048575, "1024.00 KB"}, {1048576, "1.00 MB"}, {5 * 1048576ULL, "5.00 MB"}};
    for (auto &r : rows) EXPECT_EQ(MessageFile::dataSize(r.bytes), r.text) << r.bytes;
}

TEST_F(MessageFileTest, FreeNamesWrapAndRunOut) {
    std::string name;
    unsigned long counter = 0;
    auto touch = [&](unsigned long n) { spit(folder + "/" + MessageFile::filename(n), "x"); };

    // A given free name is kept; a taken one gives way to the next number.
    name = "Mine.vmf";
    ASSERT_TRUE(MessageFile::filenameResolve(folder.c_str(), MessageFile::modeLocal, &counter, &name));
    EXPECT_EQ(name, "Mine.vmf");
    EXPECT_EQ(counter, 0u);
    touch(1);
    touch(2);
    name = "VM000001.vmf";
    ASSERT_TRUE(MessageFile::filenameResolve(folder.c_str(), MessageFile::modeLocal, &counter, &name));
    EXPECT_EQ(name, "VM000003.vmf");
    EXPECT_EQ(counter, 3u);

    // At the end of the range the numbers wrap and free ones are reused.
    touch(20000);
    counter = 19999;
    name.clear();
    ASSERT_TRUE(MessageFile::filenameResolve(folder.c_str(), MessageFile::modeLocal, &counter, &name));
    EXPECT_EQ(name, "VM000003.vmf");

    // Downloads count down to 20,001 and go on upward in the wide range.
    touch(1000000);
    counter = 20001;
    name.clear();
    ASSERT_TRUE(MessageFile::filenameResolve(folder.c_str(), MessageFile::modeDownload, &counter, &name));
    EXPECT_EQ(name, "VM1000001.vmf");
    EXPECT_EQ(counter, 1000001u);

    // 5000 taken candidates in a row: the search goes on past the highest wide name.
    for (unsigned long n = 3; n <= 5001; ++n) touch(n);
    touch(1234567);
    counter = 0;
    name.clear();
    ASSERT_TRUE(MessageFile::filenameResolve(folder.c_str(), MessageFile::modeLocal, &counter, &name));
    EXPECT_EQ(name, "VM1234568.vmf");
    EXPECT_EQ(counter, 1234568u);
}

TEST_F(MessageFileTest, NewFilesGoOnPastAFullRange) {
    // A full run of taken names in the mode's range, then a wide name in use.
    auto touch = [&](unsigned long n) { spit(folder + "/" + MessageFile::filename(n), "x"); };
    for (unsigned long n = 1; n <= 5000; ++n) touch(n);
    touch(1000041);
    HeaderBlock h;
    for (const std::string &l : sampleHeader) h.add(l.c_str());
    h.end();
    unsigned long counter = 0;
    MessageFile::NewFile out;
    ASSERT_EQ(MessageFile::fileWriteNew(folder.c_str(), MessageFile::modeLocal, &counter, "Subject: x\n\nbody\n", &h,
                                        typeMail, false, &out),
              DiskFile::OK);
    EXPECT_EQ(out.path, folder + "/VM1000042.vmf");
    EXPECT_EQ(counter, 1000042u);
    MessageFile::Data d;
    ASSERT_TRUE(MessageFile::fileData(&d, out.path.c_str()));
    EXPECT_EQ(d.type, typeMail);
    MessageFile::fileFree(&d);
}

TEST_F(MessageFileTest, RecognisesMessageFiles) {
    // By extension in any case, without a MIME type.
    std::string upper = folder + "/OLD.VMF";
    spit(upper, article(sampleHeader, 2));
    TextFile f;
    ASSERT_EQ(MessageFile::fileOpen(&f, upper.c_str(), nullptr, TextFile::READ, 0), DiskFile::OK);
    f.close();

    // By MIME type without the extension.
    std::string typed = folder + "/typed.txt";
    spit(typed, "x\n");
    // The length 16 counts the characters of the type without the terminating zero, as does the 10
    // for "text/plain" below.
    ASSERT_EQ(setxattr(typed.c_str(), "user.mime_type", "text/x-vellomark", 16, 0), 0);
    EXPECT_EQ(MessageFile::fileOpen(&f, typed.c_str(), nullptr, TextFile::READ, 0), DiskFile::OK);
    f.close();

    // Another type and no extension, and a directory: refused, and nothing changes.
    std::string other = folder + "/notes.txt";
    spit(other, "keep me\n");
    ASSERT_EQ(setxattr(other.c_str(), "user.mime_type", "text/plain", 10, 0), 0);
    // APPEND and CREATE are tried as well as READ because they could alter the file. The content
    // check after the loop shows that the type is refused before anything is truncated or written.
    for (TextFile::Mode mode : {TextFile::READ, TextFile::APPEND, TextFile::CREATE}) {
        MessageFile::Data data;
        DiskFile::Error e = MessageFile::fileOpen(&f, other.c_str(), &data, mode, 0);
        EXPECT_EQ(e, DiskFile::TYPE_INVALID) << char(mode);
        EXPECT_STREQ(DiskFile::errorStr(e), "Invalid file type");
        EXPECT_FALSE(f.open());
    }
    EXPECT_EQ(slurp(other), "keep me\n");
    // Creating a new file that would not be a message file leaves nothing behind.
    EXPECT_EQ(MessageFile::fileOpen(&f, (folder + "/new.txt").c_str(), nullptr, TextFile::CREATE, 0),
              DiskFile::TYPE_INVALID);
    EXPECT_FALSE(exists(folder + "/new.txt"));
    ASSERT_EQ(MessageFile::fileOpen(&f, (folder + "/new.vmf").c_str(), nullptr, TextFile::CREATE, 0), DiskFile::OK);
    f.close();
    // The directory carries the right extension on purpose, so the refusal can only come from its
    // being a directory.
    std::filesystem::create_directory(folder + "/sub.vmf");
    EXPECT_EQ(MessageFile::fileOpen(&f, (folder + "/sub.vmf").c_str(), nullptr, TextFile::READ, 0),
              DiskFile::TYPE_INVALID);
    // A file that is not a message file is reported as read, and the call still succeeds. Starting
    // from false shows that the value was really set.
    bool read = false;
    EXPECT_TRUE(MessageFile::fileIsRead(other.c_str(), &read));
    EXPECT_TRUE(read);

    // fileCreate gives the type; the new file is a message file whatever its name.
    std::string created = folder + "/draft";
    ASSERT_EQ(MessageFile::fileCreate(&f, created.c_str(), 0), DiskFile::OK);
    f.close();
    // getxattr adds no terminating zero, so the buffer is zeroed and one byte is held back to keep
    // it a valid string.
    char mime[64] = {};
    ASSERT_GT(getxattr(created.c_str(), "user.mime_type", mime, sizeof mime - 1), 0);
    EXPECT_STREQ(mime, "text/x-vellomark");
}

TEST_F(MessageFileTest, AttributesRoundTrip) {
    std::string path = store("VM999999.vmf", article(sampleHeader, 2), typeNews, false, 77);
    MessageFile::Data d;
    ASSERT_TRUE(MessageFile::fileData(&d, path.c_str()));
    // struct tm counts years from 1900 and months from 0, so 101 and 2 mean March 2001. timegm
    // reads the fields as UTC, matching the +0000 in the header, and the factor 1000000 turns
    // seconds into the microseconds that dateTime holds.
    struct tm tm = {};
    tm.tm_year = 101;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 16;
    tm.tm_min = 5;
    EXPECT_EQ(d.dateTime, int64_t(timegm(&tm)) * 1000000);
    EXPECT_STREQ(d.subject, "Hello world");
    EXPECT_STREQ(d.author, "Jane Doe");
    EXPECT_STREQ(d.email, "jane@example.com");
    EXPECT_STREQ(d.newsgroups, "comp.lang.c,comp.lang.c++");
    EXPECT_STREQ(d.msgid, "<abc@example.com>");
    EXPECT_STREQ(d.references, "<r1@x.example> <r2@x.example>");
    // The sample has no To header, and a missing one reads back as this placeholder rather than as
    // null.
    EXPECT_STREQ(d.to, "<None>");
    EXPECT_STREQ(d.filename, "VM999999.vmf");
    EXPECT_EQ(d.lines, 2);
    EXPECT_EQ(d.charset, Charset::KOI8_R);
    EXPECT_EQ(d.type, typeNews);
    EXPECT_FALSE(d.read);
    EXPECT_FALSE(d.generated);
    EXPECT_EQ(d.postServer, 77);
    EXPECT_EQ(d.size, slurp(path).size());
    EXPECT_EQ(d.node, inodeOf(path));

    MessageFile::AttrString s;
    MessageFile::attrStr(&d, &s);
    EXPECT_STREQ(s.charset, "KOI8-R");
    EXPECT_STREQ(s.lines, "2");
    EXPECT_STREQ(s.size, (std::to_string(d.size) + " bytes").c_str());
    MessageFile::fileFree(&d);
    // fileFree also clears the pointers, so a Data can be filled again afterwards, as happens
    // below.
    EXPECT_EQ(d.subject, nullptr);

    // Our own Message-ID form marks the display charset; an unknown charset value
    // reads as a valid one.
    std::vector<std::string> own = sampleHeader;
    // Element 4 is the Message-ID line of sampleHeader; the rest of the header stays the same,
    // including its KOI8-R charset.
    own[4] = "Message-ID: <VM0123456789ABCDEF@host.example>";
    std::string mine = store("VM000001.vmf", article(own, 1));
    TextFile f;
    ASSERT_EQ(f.open(mine.c_str(), TextFile::APPEND), DiskFile::OK);
    // The stored KOI8-R is overwritten with a number that belongs to no set. Reading falls back to
    // ISO-8859-1, and attrStr adds " *" to the name because the message counts as generated.
    uint32_t bad = 12345;
    ASSERT_TRUE(MessageFile::attrWrite(&f, MessageFile::ATTR_CHARSET, &bad, 4));
    f.close();
    ASSERT_TRUE(MessageFile::fileData(&d, mine.c_str()));
    EXPECT_TRUE(d.generated);
    EXPECT_EQ(d.charset, Charset::ISO_8859_1);
    MessageFile::attrStr(&d, &s);
    EXPECT_STREQ(s.charset, "ISO-8859-1 *");
    MessageFile::fileFree(&d);
}

// Dates from 1900 on and the epoch itself are kept; a Date that cannot be read
// is kept as unknown with the time the file was stored (what it sorts by), and
// shows no text. A file written when the value had 4 bytes still reads.
TEST_F(MessageFileTest, DatesKnownUnknownAndOldRecords) {
    struct {
        const char *date;
        bool unknown;
        int64_t seconds;
    } rows[] = {
        {"Date: Mon, 1 Jan 1900 00:00:00 GMT", false, -2208988800LL},
        {"Date: Thu, 1 Jan 1970 00:00:00 GMT", false, 0},
        {"Date: 17-6-2008 13.47 +0200", false, 1213703220},
        {"Date: sometime last week", true, 0},
        {"X-No-Date: at all", true, 0},
    };
    int n = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.date);
        std::vector<std::string> h = sampleHeader;
        h[2] = r.date;
        int64_t before = Clock::timeGet() / 1000000 * 1000000;
        std::string name = "VM00010" + std::to_string(n++) + ".vmf";
        std::string path = store(name, article(h, 1));
        int64_t after = Clock::timeGet();
        MessageFile::Data d{}, fromRecord{};
        ASSERT_TRUE(MessageFile::fileData(&d, path.c_str()));
        std::string record;
        ASSERT_EQ(DiskFile::attrRecordGet(path.c_str(), &record), DiskFile::OK);
        ASSERT_TRUE(MessageFile::dataFromRecord(record, name, d.size, d.node, &fromRecord));
        for (MessageFile::Data *x : {&d, &fromRecord}) {
            EXPECT_EQ(x->dateUnknown, r.unknown);
            if (r.unknown) {
                EXPECT_GE(x->dateTime, before);
                EXPECT_LE(x->dateTime, after);
            } else {
                EXPECT_EQ(x->dateTime, r.seconds * 1000000);
            }
            MessageFile::AttrString s;
            MessageFile::attrStr(x, &s);
            EXPECT_EQ(s.dateTime[0] == 0, r.unknown) << s.dateTime;
            MessageFile::fileFree(x);
        }
    }

    std::string written = store("VM000200.vmf", article(sampleHeader, 1));
    TextFile f;
    ASSERT_EQ(f.open(written.c_str(), TextFile::APPEND), DiskFile::OK);
    int32_t seconds = 983981100;
    uint64_t count = 0;
    const MessageFile::AttrInfo *info = MessageFile::attrFind(MessageFile::ATTR_DATETIME);
    ASSERT_EQ(f.attrWrite(info->name, info->type, 0, &seconds, sizeof seconds, &count), DiskFile::OK);
    f.close();
    MessageFile::Data d{}, fromRecord{};
    ASSERT_TRUE(MessageFile::fileData(&d, written.c_str()));
    std::string record;
    ASSERT_EQ(DiskFile::attrRecordGet(written.c_str(), &record), DiskFile::OK);
    ASSERT_TRUE(MessageFile::dataFromRecord(record, "VM000200.vmf", d.size, d.node, &fromRecord));
    for (MessageFile::Data *x : {&d, &fromRecord}) {
        EXPECT_EQ(x->dateTime, int64_t(seconds) * 1000000);
        EXPECT_FALSE(x->dateUnknown);
        MessageFile::fileFree(x);
    }
}

// A record keeps its strings in one block and its missing values in the shared
// "<None>"; the record read from the file and the one made from its packed
// attribute record agree; a field replaced on its own, and a record built by
// hand and packed, are freed right (the sanitizer build checks the frees).
TEST_F(MessageFileTest, PackedRecordsAgreeAndFreeRight) {
    std::string path = store("VM999998.vmf", article(sampleHeader, 2));
    MessageFile::Data d{}, r{};
    ASSERT_TRUE(MessageFile::fileData(&d, path.c_str()));
    std::string record;
    ASSERT_EQ(DiskFile::attrRecordGet(path.c_str(), &record), DiskFile::OK);
    ASSERT_TRUE(MessageFile::dataFromRecord(record, "VM999998.vmf", d.size, d.node, &r));
    for (const MessageFile::Data *x : {&d, &r}) {
        const char *strings[] = {x->author,     x->email,      x->filename, x->msgid,
                                 x->newsgroups, x->references, x->subject,  x->to};
        for (const char *t : strings) {
            ASSERT_TRUE(t);
            if (t == MessageFile::noneShared()) continue;
            EXPECT_TRUE(x->block && t >= x->block && t < x->block + x->blockSize) << t;
        }
        EXPECT_EQ(x->to, MessageFile::noneShared());
    }
    EXPECT_STREQ(r.author, d.author);
    EXPECT_STREQ(r.email, d.email);
    EXPECT_STREQ(r.filename, d.filename);
    EXPECT_STREQ(r.msgid, d.msgid);
    EXPECT_STREQ(r.newsgroups, d.newsgroups);
    EXPECT_STREQ(r.references, d.references);
    EXPECT_STREQ(r.subject, d.subject);
    EXPECT_STREQ(r.to, d.to);
    EXPECT_EQ(r.dateTime, d.dateTime);
    EXPECT_EQ(r.charset, d.charset);
    EXPECT_EQ(r.lines, d.lines);

    // Fields replaced one at a time, the shared "<None>" among them.
    EXPECT_TRUE(MessageFile::filenameUpdate(&d, "VM000007.vmf"));
    EXPECT_TRUE(MessageFile::fieldSet(&d, &d.to, "someone@example.com"));
    EXPECT_FALSE(MessageFile::fieldSet(&d, &d.subject, ""));
    EXPECT_STREQ(d.filename, "VM000007.vmf");
    EXPECT_STREQ(d.to, "someone@example.com");
    EXPECT_STREQ(d.subject, "Hello world");
    MessageFile::fileFree(&d);
    MessageFile::fileFree(&r);

    // By hand: empty and missing values become "<None>", texts stay as they were.
    MessageFile::Data h{};
    h.subject = strdup("A subject");
    h.author = strdup("");
    h.msgid = strdup("<m@x>");
    h.to = strdup("<None>");
    MessageFile::fileFill(&h);
    ASSERT_TRUE(MessageFile::dataPack(&h));
    EXPECT_STREQ(h.subject, "A subject");
    EXPECT_STREQ(h.msgid, "<m@x>");
    EXPECT_EQ(h.author, MessageFile::noneShared());
    EXPECT_EQ(h.to, MessageFile::noneShared());
    EXPECT_EQ(h.references, MessageFile::noneShared());
    EXPECT_EQ(h.blockSize, strlen("A subject") + 1 + strlen("<m@x>") + 1);
    EXPECT_TRUE(MessageFile::filenameUpdate(&h, "VM000008.vmf"));
    ASSERT_TRUE(MessageFile::dataPack(&h)); // the loose name joins a new block
    EXPECT_STREQ(h.filename, "VM000008.vmf");
    EXPECT_STREQ(h.subject, "A subject");
    MessageFile::fileFree(&h);
}

// A set only iconv knows is stored by a number made from its label. A later run,
// which has not met the label, learns it again from the article's header and
// reads the message in that set, not in ISO-8859-1. The writing run is a child
// process, so that this one has not met the label.
TEST_F(MessageFileTest, SetKnownByNameSurvivesANewRun) {
    const std::string path = folder + "/VM999990.vmf";
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The subject holds raw CP1125 bytes, so the Cyrillic text expected below only comes out
        // if the parent decodes with that same set.
        spit(path, article({"From: a@example.test", "Subject: \x8F\xE0\xA8\xA2\xA5\xE2",
                            "Message-ID: <cp@example.test>", "Content-Type: text/plain; charset=CP1125"},
                           1));
        bool ok = MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, false, -1);
        // A failed check in the child would not reach the parent's test result, so the outcome
        // travels in the exit status. _exit ends the child at once, without going on to TearDown,
        // which would delete the scratch directory the parent still needs.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    MessageFile::Data d;
    ASSERT_TRUE(MessageFile::fileData(&d, path.c_str()));
    // Sets known only by their label have numbers from FIRST_BY_NAME upwards. Comparing the name
    // as well shows that the label was learned again and not just the number kept.
    EXPECT_GE(uint32_t(d.charset), uint32_t(Charset::FIRST_BY_NAME));
    EXPECT_STREQ(Charset::name(d.charset), "CP1125");
    EXPECT_STREQ(d.subject, "Привет");
    MessageFile::fileFree(&d);
}

TEST_F(MessageFileTest, RemovedAttributeIsRepairedOnNextRead) {
    std::string path = store("VM999999.vmf", article(sampleHeader, 2), typeNewsMarked, false, 77);
    char mime[64] = {};
    // store() does not write a MIME type, so its presence after the read further down shows that
    // the repair ran.
    ASSERT_LT(getxattr(path.c_str(), "user.mime_type", mime, sizeof mime - 1), 0);
    // Drop one attribute of the packed record through the file layer.
    {
        DiskFile f;
        ASSERT_EQ(f.open(path.c_str(), DiskFile::READ_WRITE), DiskFile::OK);
        ASSERT_EQ(f.attrErase("VELLOMARK:read"), DiskFile::OK);
    }
    MessageFile::Data d;
    ASSERT_TRUE(MessageFile::fileData(&d, path.c_str()));
    // Rebuilt from the header: read, a news article with its line count, no server.
    EXPECT_TRUE(d.read);
    EXPECT_EQ(d.type, typeNews);
    EXPECT_EQ(d.lines, 2);
    EXPECT_EQ(d.postServer, -1);
    EXPECT_STREQ(d.subject, "Hello world");
    MessageFile::fileFree(&d);
    ASSERT_GT(getxattr(path.c_str(), "user.mime_type", mime, sizeof mime - 1), 0);
    EXPECT_STREQ(mime, "text/x-vellomark");
    bool read = false;
    ASSERT_TRUE(MessageFile::fileIsRead(path.c_str(), &read));
    EXPECT_TRUE(read);
}

TEST_F(MessageFileTest, RepairGuessesKindAndLines) {
    struct {
        std::vector<std::string> header;
        int body;
        MessageType type;
        int lines;
    } rows[] = {
        {{"From: a@b.example", "Subject: s", "Newsgroups: misc.test"}, 0, typeNewsHeader, 0},
        {{"From: a@b.example", "Subject: s", "Newsgroups: misc.test"}, 500, typeNews, 201},
        {{"From: a@b.example", "Subject: s", "Newsgroups: misc.test", "Lines: 7"}, 3, typeNews, 7},
        {{"From: a@b.example", "Subject: s", "To: c@d.example"}, 3, typeMail, 3},
        {{"From: a@b.example", "Newsgroups: <none>"}, 3, typeMail, 3},
    };
    int i = 0;
    for (auto &r : rows) {
        // A file copied in from elsewhere: a message by name, no attributes.
        std::string path = folder + "/copied" + std::to_string(i++) + ".vmf";
        spit(path, article(r.header, r.body));
        MessageFile::Data d;
        ASSERT_TRUE(MessageFile::fileData(&d, path.c_str())) << path;
        EXPECT_EQ(d.type, r.type) << path;
        EXPECT_EQ(d.lines, r.lines) << path;
        EXPECT_TRUE(d.read);
        MessageFile::fileFree(&d);
    }
}

TEST_F(MessageFileTest, UnrepairableFileFailsWithoutLoop) {
    // Attributes cannot be written (the file is read-only): the read gives up.
    std::string path = folder + "/locked.vmf";
    spit(path, article(sampleHeader, 1));
    chmod(path.c_str(), 0444);
    TextFile f;
    MessageFile::Data d;
    // Passing a Data makes the open depend on the attributes, which are missing here and cannot be
    // added. The open must then fail, leaving the file closed and no strings to free.
    EXPECT_EQ(MessageFile::fileOpen(&f, path.c_str(), &d, TextFile::READ, 0), DiskFile::READ_FAILED);
    EXPECT_FALSE(f.open());
    EXPECT_EQ(d.subject, nullptr);
    chmod(path.c_str(), 0644);
}

TEST_F(MessageFileTest, SingleChanges) {
    std::string path = store("VM999999.vmf", article(sampleHeader, 2), typeNewsHeader);
    // The setters return the file's inode when they changed something and -1 when they did not, so
    // each success is compared with this number.
    long long node = inodeOf(path);
    EXPECT_EQ(MessageFile::setRead(path.c_str(), true), node);
    bool read = false;
    ASSERT_TRUE(MessageFile::fileIsRead(path.c_str(), &read));
    EXPECT_TRUE(read);

    EXPECT_EQ(MessageFile::setDownload(path.c_str(), true), node);  // 20 -> 21
    EXPECT_EQ(MessageFile::setDownload(path.c_str(), true), -1);    // already marked
    EXPECT_EQ(MessageFile::setDownload(path.c_str(), false), node); // 21 -> 20
    EXPECT_EQ(MessageFile::setType(path.c_str(), typeNews), node);
    EXPECT_EQ(MessageFile::setDownload(path.c_str(), true), -1); // has a body
    MessageFile::Data d;
    ASSERT_TRUE(MessageFile::fileData(&d, path.c_str()));
    EXPECT_EQ(d.type, typeNews);
    // The read flag set at the start has survived the later type changes: each setter touches its
    // own attribute only.
    EXPECT_TRUE(d.read);
    MessageFile::fileFree(&d);

    // A file that is gone is not brought back by a change.
    std::string gone = folder + "/VM000123.vmf";
    EXPECT_EQ(MessageFile::setRead(gone.c_str(), true), -1);
    EXPECT_EQ(MessageFile::setType(gone.c_str(), typeNews), -1);
    EXPECT_FALSE(exists(gone));
}

TEST_F(MessageFileTest, LongHeadersStillFitTheRecord) {
    // A deep thread and a wide cross-post: more than one extended attribute of
    // ext4 holds. The record is cut to fit; the Message-ID is kept whole and the
    // References keep the thread's first article and the parent.
    std::string refs;
    // Every tenth entry starts a folded continuation line, so the header is also unfolded on the
    // way in. References, groups and subject together come to about 5000 characters, well over the
    // 3000 checked at the end.
    for (int i = 0; i < 100; ++i)
        refs += (i ? (i % 10 ? " " : "\n ") : "") + std::string("<ref") + std::to_string(i) + "@long.example.org>";
    std::string groups;
    for (int i = 0; i < 60; ++i)
        groups += (i ? (i % 20 ? "," : ",\n ") : "") + std::string("alt.test.group") + std::to_string(i);
    std::vector<std::string> h = {"From: Long <long@example.com>", "Subject: " + std::string(1500, 's'),
                                  "Newsgroups: " + groups, "Message-ID: <long@example.com>", "References: " + refs};
    std::string path = store("VM999999.vmf", article(h, 1));
    MessageFile::Data d;
    ASSERT_TRUE(MessageFile::fileData(&d, path.c_str()));
    EXPECT_STREQ(d.msgid, "<long@example.com>");
    std::string r = d.references;
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(r.rfind("<ref0@long.example.org> ", 0), 0u) << r;
    EXPECT_NE(r.find("<ref99@long.example.org>"), std::string::npos) << r;
    // The second reference is the one looked for because the cut is made in the middle of the
    // list. The "@" after the digit keeps <ref10 and its like from matching.
    EXPECT_EQ(r.find("<ref1@long.example.org>"), std::string::npos) << "not cut: " << r;
    // The subject may lose part of its 1500 characters but has to stay usable.
    EXPECT_GT(strlen(d.subject), 100u);
    size_t total = strlen(d.subject) + strlen(d.author) + strlen(d.email) + strlen(d.to) + strlen(d.newsgroups) +
                   strlen(d.msgid) + strlen(d.references);
    EXPECT_LE(total, 3000u);
    MessageFile::fileFree(&d);
}

TEST_F(MessageFileTest, SignatureBlock) {
    std::string sig = dir + "/sig.txt";
    // The file has ten lines: the delimiter and nine of text. The callback is to receive an empty
    // line first, then the delimiter and only the first four text lines.
    std::string text = "-- \n";
    for (int i = 1; i <= 9; ++i) text += "line " + std::to_string(i) + "\n";
    spit(sig, text);
    std::vector<std::string> got;
    // The lambda captures nothing; the vector reaches it through the context pointer.
    auto collect = [](void *c, const char *line) {
        static_cast<std::vector<std::string> *>(c)->push_back(line);
        return true;
    };
    ASSERT_EQ(MessageFile::sigRead(sig.c_str(), collect, &got), DiskFile::OK);
    EXPECT_EQ(got, (std::vector<std::string>{"", "-- ", "line 1", "line 2", "line 3", "line 4"}));

    got.clear();
    // A missing file is reported before any line is delivered, so not even the leading empty line
    // arrives.
    EXPECT_EQ(MessageFile::sigRead((dir + "/none.txt").c_str(), collect, &got), DiskFile::NOT_FOUND);
    EXPECT_TRUE(got.empty());
}

TEST_F(MessageFileTest, IndexHookSeesMessageIdWrites) {
    static std::vector<std::string> seen;
    seen.clear();
    static const MessageFile::IndexHook hook = {[](const char *path, long long node, const char *msgid) {
                                                    seen.push_back(std::string(path) + "|" + std::to_string(node) +
                                                                   "|" + msgid);
                                                },
                                                nullptr, nullptr, nullptr, nullptr};
    MessageFile::indexHookSet(&hook);
    std::string path = store("VM999999.vmf", article(sampleHeader, 1));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], path + "|" + std::to_string(inodeOf(path)) + "|<abc@example.com>");
}

} // namespace

namespace {
TEST_F(MessageFileTest, FileTypeInstallsAndGoes) {
    ASSERT_TRUE(MessageFile::mimeInstall());
    // The types are loaded again after each change so that the lookup works from what is now
    // installed. It goes by name alone: no VM000001.vmf is created here.
    FileTypes::reload();
    std::string type;
    ASSERT_TRUE(FileTypes::typeString("VM000001.vmf", &type));
    EXPECT_EQ(type, "text/x-vellomark");
    std::string package = slurp(FileTypes::packagePath(MessageFile::mimeType));
    EXPECT_NE(package.find("Vellomark Message"), std::string::npos);
    ASSERT_TRUE(MessageFile::mimeUninstall());
    FileTypes::reload();
    EXPECT_FALSE(exists(FileTypes::packagePath(MessageFile::mimeType)));
}
} // namespace
