// The group store: rows and the range go in together, a row shows the
// attributes its file would, batch commands change what they name and say
// what changed, and a row becomes the very file a download writes, once, even
// when the process is killed at any step of the change.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include "storage/group_store.h"
#include "storage_fixture.h"

using namespace storagetest;

namespace {

// The Subject is an encoded word, so a test can check its decoding: headerText(5) must show as
// "café number 5". All rows name the same reference, which is never stored as a row. Anything
// passed as extra has to bring its own newline.
std::string headerText(uint32_t n, const std::string &extra = "") {
    return "From: Poster " + std::to_string(n) + " <p" + std::to_string(n) +
           "@example.com>\nNewsgroups: alt.test\nSubject: =?UTF-8?Q?caf=C3=A9?= number " + std::to_string(n) +
           "\nDate: Tue, 05 Jan 2027 04:00:00 +0000\nMessage-ID: <m" + std::to_string(n) +
           "@example.com>\nReferences: <root@example.com>\nLines: 12\nBytes: 700\n" + extra;
}

// The Message-ID stands twice, as a field of the row and inside its text. A test that changes one
// must change the other too, as the repeat test does with headerText(2).
GroupStore::NewRow newRow(uint32_t n, bool read = false) {
    return GroupStore::NewRow{n, "<m" + std::to_string(n) + "@example.com>", headerText(n), read};
}

class GroupStoreTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        // The folder's last name matters: TextsComeBackAsTheyWent uses "group" as the newsgroup in
        // its texts, so that a text can carry the group's own name. Renaming the folder would
        // leave that case unexercised.
        group = dir + "/group";
        std::filesystem::create_directories(group);
    }
    std::string group;
};

TEST_F(GroupStoreTest, RowsAndRangeGoInOneTransactionAndRepeatsStayOut) {
    {
        GroupStore s;
        ASSERT_TRUE(s.open(group, true)) << s.error();
        GroupStore::Range r{1, 3};
        size_t added = 0, unread = 0;
        ASSERT_TRUE(s.insert({newRow(1), newRow(2, true), newRow(3)}, &r, &added, &unread));
        EXPECT_EQ(added, 3u);
        // Row 2 goes in as read, so of the three rows added two are unread.
        EXPECT_EQ(unread, 2u);
        // The same number again, and the same Message-ID under another number.
        GroupStore::NewRow again = newRow(7);
        again.msgid = "<m2@example.com>";
        again.text = headerText(2);
        GroupStore::Range r2{1, 7};
        ASSERT_TRUE(s.insert({newRow(3), again, newRow(4)}, &r2, &added, &unread));
        EXPECT_EQ(added, 1u);
    }
    // The first store was closed at the end of the block above, so what is read from here on comes
    // from the disk and not from that object's memory.
    GroupStore s;
    ASSERT_FALSE(s.open(dir + "/elsewhere", false)); // no store is made without asking
    ASSERT_TRUE(s.open(group, false));
    GroupStore::Range r;
    ASSERT_TRUE(s.rangeGet(&r));
    EXPECT_EQ(r.first, 1u);
    // The range is kept as it was given, not worked out from the rows: last is 7 although the
    // highest stored number is 4.
    EXPECT_EQ(r.last, 7u);
    EXPECT_EQ(s.count(), 4);
    EXPECT_EQ(s.count(true), 3);
    uint32_t n = 0;
    ASSERT_TRUE(s.find("<m4@example.com>", &n));
    EXPECT_EQ(n, 4u);
    EXPECT_FALSE(s.find("<m7@example.com>", &n));

    // A failed transaction keeps neither the rows nor the range.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open((group + "/" + GroupStore::fileName).c_str(), &other), SQLITE_OK);
    // The trigger is set through a second connection and stays in the database file, so it also
    // applies to inserts made by s. Row 8 gets through before row 9 is refused, which makes the
    // count of 4 below proof that row 8 was rolled back as well.
    ASSERT_EQ(sqlite3_exec(other,
                           "CREATE TRIGGER no BEFORE INSERT ON row WHEN new.number = 9 BEGIN SELECT "
                           "RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    GroupStore::Range r3{1, 9};
    EXPECT_FALSE(s.insert({newRow(8), newRow(9)}, &r3));
    ASSERT_TRUE(s.rangeGet(&r));
    EXPECT_EQ(r.last, 7u);
    EXPECT_EQ(s.count(), 4);
}

TEST_F(GroupStoreTest, ForeignDatabaseIsRefusedNotReplaced) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((group + "/" + GroupStore::fileName).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE mine(x); INSERT INTO mine VALUES(42);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    GroupStore s;
    // Even with leave to create a store, open must not take over a database that holds other
    // tables. The value 42 is read back afterwards to show that the file was left alone.
    EXPECT_FALSE(s.open(group, true));
    ASSERT_EQ(sqlite3_open((group + "/" + GroupStore::fileName).c_str(), &db), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT x FROM mine", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 42);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(GroupStoreTest, RowShowsWhatItsFileWouldAndBecomesThatFile) {
    GroupStore s;
    ASSERT_TRUE(s.open(group, true));
    ASSERT_TRUE(s.insert({newRow(5)}, nullptr));
    GroupStore::Row row;
    ASSERT_TRUE(s.get(5, &row));
    MessageFile::Data d;
    ASSERT_TRUE(GroupStore::rowData(row, Charset::ISO_8859_1, &d));
    EXPECT_STREQ(d.subject, "café number 5");
    EXPECT_STREQ(d.author, "Poster 5");
    EXPECT_STREQ(d.email, "p5@example.com");
    EXPECT_STREQ(d.msgid, "<m5@example.com>");
    EXPECT_STREQ(d.references, "<root@example.com>");
    EXPECT_STREQ(d.filename, "VMN5.vmf");
    EXPECT_EQ(d.node, GroupStore::rowNode(5));
    EXPECT_EQ(d.type, typeNewsHeader);
    EXPECT_FALSE(d.read);
    EXPECT_EQ(d.lines, 12);
    MessageFile::fileFree(&d);

    // The file a download writes from the same header, beside the row's.
    std::string other = dir + "/plain";
    std::filesystem::create_directories(other);
    HeaderBlock header;
    header.charsetSet(Charset::ISO_8859_1, false);
    // This loop needs every line of the text to end in a newline. Without one, find returns npos,
    // nl + 1 wraps round to 0 and the loop starts again from the top.
    for (size_t at = 0; at < row.text.size();) {
        size_t nl = row.text.find('\n', at);
        header.add(row.text.substr(at, nl - at).c_str());
        at = nl + 1;
    }
    header.end();
    MessageFile::NewRecord record;
    ASSERT_TRUE(MessageFile::recordMake(&header, typeNewsHeader, false, &record));
    unsigned long counter = 0;
    MessageFile::NewFile plain;
    ASSERT_EQ(MessageFile::fileWriteNew(other.c_str(), MessageFile::modeDownload, &counter, row.text, record, &plain),
              DiskFile::OK);

    std::string path;
    long long node = -1;
    ASSERT_TRUE(s.toFile(5, &path, &node)) << s.error();
    EXPECT_EQ(path, group + "/VMN5.vmf");
    EXPECT_EQ(node, inodeOf(path));
    EXPECT_EQ(slurp(path), slurp(plain.path));
    // Equal text is not enough, because part of what is known about a message is kept in the
    // file's attribute record. Both records are compared as well.
    std::string mine, theirs;
    ASSERT_EQ(DiskFile::attrRecordGet(path.c_str(), &mine), DiskFile::OK);
    ASSERT_EQ(DiskFile::attrRecordGet(plain.path.c_str(), &theirs), DiskFile::OK);
    EXPECT_EQ(mine, theirs);
    EXPECT_FALSE(s.get(5, &row));
    // Asked again, the change is done already.
    EXPECT_TRUE(s.toFile(5, &path));
    // Message 6 was neither a row nor a file, so there is nothing to change. This sets it apart
    // from 5, whose row is gone but whose file exists.
    EXPECT_FALSE(s.toFile(6, &path));
}

TEST_F(GroupStoreTest, BatchCommandsChangeWhatTheyNameAndSayWhatChanged) {
    GroupStore s;
    ASSERT_TRUE(s.open(group, true));
    ASSERT_TRUE(s.insert({newRow(1), newRow(2, true), newRow(3), newRow(4)}, nullptr));
    std::vector<uint32_t> changed;
    ASSERT_TRUE(s.setRead({1, 2, 3, 99}, true, &changed));
    // Row 2 was read already and 99 does not exist. Neither is reported, and neither makes the
    // call fail.
    EXPECT_EQ(changed, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(s.count(true), 1);
    ASSERT_TRUE(s.setType({2, 4}, typeNewsMarked, &changed));
    // The list is filled afresh by each call: it still held 1 and 3 from setRead, so appending
    // would give four entries.
    EXPECT_EQ(changed.size(), 2u);
    GroupStore::Row row;
    ASSERT_TRUE(s.get(4, &row));
    EXPECT_EQ(row.type, typeNewsMarked);
    // Rows 1, 2 and 3 are read at this point and 4 is not, so three rows change.
    EXPECT_EQ(s.setAllRead(false), 3);
    size_t unread = 0;
    ASSERT_TRUE(s.remove({2, 3, 50}, &unread));
    // Rows 2 and 3 have just become unread, and the missing 50 adds nothing. Rows 1 and 4 remain,
    // both unread, which is where the last count of this test comes from.
    EXPECT_EQ(unread, 2u);
    EXPECT_EQ(s.count(), 2);
    // Past one statement's list of numbers.
    std::vector<GroupStore::NewRow> many;
    std::vector<uint32_t> numbers;
    for (uint32_t n = 100; n < 12100; ++n) {
        many.push_back(newRow(n));
        numbers.push_back(n);
    }
    ASSERT_TRUE(s.insert(many, nullptr));
    ASSERT_TRUE(s.setRead(numbers, true, &changed));
    EXPECT_EQ(changed.size(), numbers.size());
    EXPECT_EQ(s.count(true), 2);
}

// The change from row to file killed at each of its steps: after the next
// opening, the message is there exactly once, as a row or as a whole file,
// and the change then finishes.
TEST_F(GroupStoreTest, KilledChangeToFileLeavesTheMessageOnce) {
    {
        GroupStore s;
        ASSERT_TRUE(s.open(group, true));
        std::vector<GroupStore::NewRow> rows;
        for (uint32_t n = 1; n <= 4; ++n) rows.push_back(newRow(n));
        ASSERT_TRUE(s.insert(rows, nullptr));
    }
    struct Case {
        int step;
        bool fileAfter; // the killed change had written a whole file
    } cases[] = {{1, false}, {2, false}, {3, true}, {4, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        // The step doubles as the message number, so that every case works on a row of its own
        // which the earlier cases have not touched.
        const uint32_t n = uint32_t(c.step);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            GroupStore s;
            // The child leaves through _exit, so it runs neither the rest of the tests nor the
            // parent's exit handlers. Codes 2 and 3 fail the signal check below, and the printed
            // status tells which of them it was.
            if (!s.open(group, false)) _exit(2);
            GroupStore::crashAtSet(c.step);
            std::string path;
            s.toFile(n, &path);
            _exit(3); // not killed: the step was never reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // SIGKILL cannot be caught, so no destructor and no SQLite cleanup has run in the child.
        // The disk is left just as the step found it.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const std::string path = group + "/" + GroupStore::rowName(n);
        // This look at the disk has to come before the store is opened again, because opening
        // removes the part-written file, as the later check of exists(path) shows.
        if (c.step == 2) {
            std::string record;
            EXPECT_TRUE(exists(path)); // text without attributes
            EXPECT_TRUE(DiskFile::attrRecordGet(path.c_str(), &record) != DiskFile::OK || record.empty());
        }
        GroupStore s;
        ASSERT_TRUE(s.open(group, false));
        GroupStore::Row row;
        const bool isRow = s.get(n, &row);
        std::string record;
        // A file counts as the message only when it has a non-empty attribute record. The bare
        // text left by step 2 therefore does not pass for one.
        const bool isFile =
            exists(path) && DiskFile::attrRecordGet(path.c_str(), &record) == DiskFile::OK && !record.empty();
        // Two bools that differ mean exactly one of them is true: the message is neither lost nor
        // doubled.
        EXPECT_NE(isRow, isFile);
        EXPECT_EQ(isFile, c.fileAfter);
        EXPECT_EQ(exists(path), isFile); // no part-written file left
        std::string again;
        // After steps 1 and 2 this call does the whole change from the row. After steps 3 and 4
        // the file is there already and the call just has to succeed.
        ASSERT_TRUE(s.toFile(n, &again)) << s.error();
        EXPECT_FALSE(s.get(n, &row));
        MessageFile::Data d;
        ASSERT_TRUE(MessageFile::fileData(&d, path.c_str()));
        EXPECT_STREQ(d.msgid, ("<m" + std::to_string(n) + "@example.com>").c_str());
        MessageFile::fileFree(&d);
    }
    GroupStore s;
    ASSERT_TRUE(s.open(group, false));
    EXPECT_EQ(s.count(), 0);
}

TEST(GroupStoreNames, RowNamesAndNodes) {
    uint32_t n = 0;
    // 4294967295 is the largest value a uint32_t holds, and 4294967296 in the list below is the
    // first that must be refused rather than wrapped to 0. A leading zero is refused too, so a
    // number has one name only.
    EXPECT_TRUE(GroupStore::nameNumber("VMN4294967295.vmf", &n));
    EXPECT_EQ(n, 4294967295u);
    for (const char *bad : {"VMN0.vmf", "VMN012.vmf", "VMN4294967296.vmf", "VM000012.vmf", "VMN12.txt", "VMN.vmf"})
        EXPECT_FALSE(GroupStore::nameNumber(bad, &n)) << bad;
    EXPECT_TRUE(GroupStore::isRowNode(GroupStore::rowNode(1)));
    // 2 to the power of 40 stands for an ordinary file's node, which must not be mistaken for a
    // row's.
    EXPECT_FALSE(GroupStore::isRowNode(int64_t(1) << 40));
    EXPECT_EQ(GroupStore::rowNumber(GroupStore::rowNode(77)), 77u);
}

} // namespace

namespace {

// Texts come back byte for byte, whichever form the store kept them in.
TEST_F(GroupStoreTest, TextsComeBackAsTheyWent) {
    const std::string tail = "Date: Tue, 05 Jan 2027 04:00:00 +0000\nMessage-ID: <t@x>\n";
    const std::string texts[] = {
        "From: a <a@x>\nNewsgroups: group\nSubject: s\n" + tail, // the group's own name, left out
        "From: a <a@x>\nNewsgroups: group,alt.test\nSubject: s\n" + tail + "References: <r@x>\nLines: 3\nBytes: 9\n",
        "From: a <a@x>\nNewsgroups: group\nSubject: s\n" + tail + "Lines: 3\nXref: h group:1\n",
        "From: a <a@x>\nNewsgroups: group\nSubject: with\ta tab\n" + tail,        // kept as it is
        "Subject: s\nFrom: a <a@x>\nNewsgroups: group\n" + tail,                  // another order
        "From: a <a@x>\nNewsgroups: \nSubject: s\n" + tail,                       // an empty Newsgroups
        "From: \nNewsgroups: group\nSubject: \n" + tail + "Bytes: 1\nLines: 2\n", // empty values, swapped
    };
    GroupStore s;
    ASSERT_TRUE(s.open(group, true));
    uint32_t n = 0;
    for (const std::string &t : texts) {
        SCOPED_TRACE(t);
        ++n;
        std::string text = t;
        size_t at = text.find("<t@x>");
        // Every text gets its own Message-ID, since insert leaves out a row whose Message-ID is
        // stored already. The 5 is the length of "<t@x>".
        text.replace(at, 5, "<t" + std::to_string(n) + "@x>");
        ASSERT_TRUE(s.insert({{n, "<t" + std::to_string(n) + "@x>", text, false}}, nullptr));
        GroupStore::Row row;
        ASSERT_TRUE(s.get(n, &row));
        EXPECT_EQ(row.text, text);
        uint32_t found = 0;
        // The Message-ID must be found whichever form the text was kept in, so the lookup is
        // repeated for every text.
        EXPECT_TRUE(s.find("<t" + std::to_string(n) + "@x>", &found));
        EXPECT_EQ(found, n);
    }
}

} // namespace
