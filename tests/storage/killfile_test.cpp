// The killfile: keys, lines and dates, then whole files read and written back
// (comments, lapsed and unreadable lines, order), and the failures that must
// never cost the user the file.
#include <sys/xattr.h>

#include "base/clock.h"
#include "storage/kill_marks.h"
#include "storage/killfile.h"
#include "storage_fixture.h"

using namespace storagetest;

namespace {

// Clock values and killfile dates count microseconds, so a day is 86400 seconds times 1000000.
constexpr int64_t DAY = 86400000000LL;

// Expected values go through the same Clock conversion as the killfile's dates, which keeps the
// tests independent of the time zone they run in. A text that cannot be converted fails the test
// but does not end it.
int64_t local(const char *text) {
    DateTime t;
    int64_t v = 0;
    EXPECT_TRUE(Clock::convert(t, text)) << text;
    EXPECT_TRUE(Clock::convert(v, t, false)) << text;
    return v;
}

class KillfileTest : public StorageTest {
protected:
    // The base class goes first because root() is used right after it. The news directory is made
    // here since several tests write the killfile before Killfile::start() has run.
    void SetUp() override {
        StorageTest::SetUp();
        std::filesystem::create_directories(root() + "/news");
        path = root() + "/news/killfile.txt";
    }
    // Stop comes first, while the scratch directory still stands, because it may write the list
    // back. Tests that have already stopped the list come through here as well, so a second Stop
    // has to be harmless.
    void TearDown() override {
        Killfile::Stop();
        StorageTest::TearDown();
    }
    // Reads what is on disk, not the list in memory, so a test has to call Stop or save first.
    // Line ends are dropped; a carriage return would stay in the text and show up in a comparison.
    std::vector<std::string> lines() {
        std::vector<std::string> r;
        std::istringstream in(slurp(path));
        std::string l;
        while (std::getline(in, l)) r.push_back(l);
        return r;
    }
    std::string path;
};

// A key is name, tab, address. An empty, null or "<None>" half becomes "<None>", and two such
// halves give no key. Blanks at either end of a half, or a tab inside it, are refused and not
// trimmed, unlike the fields of a line in lineParse.
TEST(KillfileKey, NameAndAddress) {
    struct {
        const char *name, *address, *key; // key null: none can be formed
    } rows[] = {
        {"Joe", "joe@example.com", "Joe\tjoe@example.com"},
        {"", "joe@example.com", "<None>\tjoe@example.com"},
        {nullptr, "joe@example.com", "<None>\tjoe@example.com"},
        {"Joe", "", "Joe\t<None>"},
        {"Joe", "<None>", "Joe\t<None>"},
        {"", "", nullptr},
        {"<None>", nullptr, nullptr},
        {"Joe ", "joe@example.com", nullptr},
        {" Joe", "joe@example.com", nullptr},
        {"Joe", "joe@example.com\n", nullptr},
        {"Jo\te", "joe@example.com", nullptr},
        {"Joe", "\tjoe@example.com", nullptr},
    };
    for (auto &r : rows) {
        std::string key;
        EXPECT_EQ(Killfile::nameFormat(&key, r.name, r.address), r.key != nullptr) << r.name << "|" << r.address;
        // The key string is new for each row, so this also checks that a refusal leaves it empty.
        EXPECT_EQ(key, r.key ? r.key : "") << r.name << "|" << r.address;
    }
    // The tab counts towards the limit: 150 + 1 + 149 is exactly 300, and one more letter in the
    // address makes 301.
    std::string key, name(150, 'n'), address(149, 'a');
    EXPECT_TRUE(Killfile::nameFormat(&key, name.c_str(), address.c_str())) << "300 characters";
    address += 'a';
    EXPECT_FALSE(Killfile::nameFormat(&key, name.c_str(), address.c_str())) << "301 characters";
}

// An empty field is 0, "None" in either letter case is the never value, and plain digits are
// seconds scaled to microseconds, so "+5" gives 5000000. Other text has to be a valid local date;
// month 13 is refused.
TEST(KillfileDates, Fields) {
    struct {
        const char *field;
        bool ok;
        int64_t value;
    } rows[] = {
        {"", true, 0},
        {"None", true, Killfile::never},
        {"nONe", true, Killfile::never},
        {"0", true, 0},
        {"+5", true, 5000000},
        {"2147483646", true, 2147483646LL * 1000000},
        {"2147483647", true, Killfile::never}, // the widest 32-bit value means the widest 64-bit one
        {"2147483648", false, 0},
        {"12345678901", false, 0},
        {"-5", false, 0},
        {"soon", false, 0},
        {"2001/13/07 16:05:00", false, 0},
    };
    for (auto &r : rows) {
        // No row expects -1, so a call that reports success without setting the value is caught.
        long long v = -1;
        EXPECT_EQ(Killfile::lineParseDateTime(r.field, &v), r.ok) << r.field;
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.field;
        }
    }
    long long v;
    ASSERT_TRUE(Killfile::lineParseDateTime("2001/03/07 16:05:09", &v));
    EXPECT_EQ(v, local("2001/03/07 16:05:09")) << "local time";
    // A fourth colon introduces microseconds, which are added to the whole second: 250000 is a
    // quarter of a second.
    ASSERT_TRUE(Killfile::lineParseDateTime("2001/03/07 16:05:09:250000", &v));
    EXPECT_EQ(v, local("2001/03/07 16:05:09") + 250000);
}

// Fields are split at tabs and trimmed; missing or blank dates become 0. A fifth field is
// tolerated only while it is blank: "\t\t\t  " passes and "\t\t\textra" spoils the line.
TEST(KillfileLine, Fields) {
    // Too long in either position: 300 letters plus a tab and the other half exceed the 300
    // characters a key may have.
    std::string long300(300, 'x');
    struct {
        std::string line;
        const char *key; // null: no entry
        long long added, expires;
    } rows[] = {
        {"Joe", "Joe\t<None>", 0, 0},
        {"  Joe  \t joe@example.com ", "Joe\tjoe@example.com", 0, 0},
        {"Joe\tjoe@example.com\t+1000000000\tNone", "Joe\tjoe@example.com", 1000000000000000LL, Killfile::never},
        {"Joe\tjoe@example.com\t\t\t  ", "Joe\tjoe@example.com", 0, 0},
        {"\t\t\t", nullptr, 0, 0},
        {"\t", nullptr, 0, 0},
        {"Joe\tjoe@example.com\t\t\textra", nullptr, 0, 0},
        {"Joe\tjoe@example.com\tsoon\t", nullptr, 0, 0},
        {"Joe\tjoe@example.com\t\tlater", nullptr, 0, 0},
        {long300 + "\tjoe@example.com", nullptr, 0, 0},
        {"Joe\t" + long300, nullptr, 0, 0},
    };
    for (auto &r : rows) {
        std::string key;
        long long added = -1, expires = -1;
        bool ok = Killfile::lineParse(r.line.c_str(), &key, &added, &expires);
        EXPECT_EQ(ok, r.key != nullptr) << r.line;
        // After a refusal the output values are not looked at, so callers should not count on
        // them.
        if (!ok) continue;
        EXPECT_EQ(key, r.key) << r.line;
        EXPECT_EQ(added, r.added) << r.line;
        EXPECT_EQ(expires, r.expires) << r.line;
    }
    Killfile::Bozo b{"Joe\tjoe@example.com", local("2021/02/03 04:05:06"), Killfile::never};
    std::string line;
    Killfile::lineFormat(&line, &b);
    EXPECT_EQ(line, "Joe\tjoe@example.com\t2021/02/03 04:05:06\tNone");
    // An added date of 0 is written as "None", the same word that stands for never in the expiry
    // field.
    b.added = 0;
    Killfile::lineFormat(&line, &b);
    EXPECT_EQ(line, "Joe\tjoe@example.com\tNone\tNone");
}

TEST_F(KillfileTest, KeepsCommentsAndUnreadableLinesExpiresOldOnesAndSorts) {
    spit(path, "# posters who never stop\n"
               "Zed Zebra\tzed@example.com\t2020/01/01 00:00:00\tNone\n"
               "alpha\ta@example.com\n"
               "\n"
               "Old Timer\told@example.com\t2000/01/01 00:00:00\t2000/06/01 00:00:00\n"
               "Bad Date\tbad@example.com\tsoon\t\n"
               "Alpha\ta@example.com\t\t\r\n"
               "alpha\ta@example.com\t2019/01/01 00:00:00\tNone\n"
               "   # indented note\n");
    // Rounded down to the whole second, because a date may come back from the file without its
    // fraction. Something added at 10.7 s and read back as 10 s must not look older than this
    // mark.
    int64_t before = Clock::timeGet() / 1000000 * 1000000;
    ASSERT_TRUE(Killfile::start());
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_TRUE(alerted("Couldn't read 1 line of the killfile")) << alerts()[0];
    EXPECT_TRUE(alerted("First such line: 6")) << alerts()[0];
    EXPECT_TRUE(alerted(path)) << alerts()[0];
    // Zed Zebra, alpha and Alpha remain. Old Timer has lapsed, Bad Date is no entry, and the
    // second "alpha" has the same key as the first.
    EXPECT_EQ(Killfile::count(), 3u) << "lapsed and duplicate lines are gone";
    EXPECT_TRUE(Killfile::find("Zed Zebra", "zed@example.com"));
    EXPECT_TRUE(Killfile::find("alpha", "a@example.com"));
    EXPECT_TRUE(Killfile::find("Alpha", "a@example.com"));
    EXPECT_FALSE(Killfile::find("ALPHA", "a@example.com")) << "letter case counts";
    EXPECT_FALSE(Killfile::find("Old Timer", "old@example.com"));
    EXPECT_FALSE(Killfile::find("Bad Date", "bad@example.com"));
    // An empty address forms the key "Zed Zebra\t<None>", which is a different entry and not a
    // wildcard.
    EXPECT_FALSE(Killfile::find("Zed Zebra", ""));

    EXPECT_FALSE(Killfile::add("Zed Zebra", "zed@example.com")) << "listed already";
    EXPECT_FALSE(Killfile::add("Joe ", "joe@example.com"));
    EXPECT_TRUE(Killfile::add("Joe", "joe@example.com"));
    EXPECT_TRUE(Killfile::add("joe", "joe@example.com"));
    EXPECT_TRUE(Killfile::find("Joe", "joe@example.com"));
    // The three that were read plus Joe and joe; the two refused additions changed nothing.
    EXPECT_EQ(Killfile::count(), 5u);
    Killfile::Stop();

    std::vector<std::string> l = lines();
    // Two comments, the unreadable line and five entries. The blank line is dropped; the kept
    // lines come first in their old order, the sorted entries after them.
    ASSERT_EQ(l.size(), 8u) << slurp(path);
    EXPECT_EQ(l[0], "# posters who never stop");
    EXPECT_EQ(l[1], "Bad Date\tbad@example.com\tsoon\t");
    EXPECT_EQ(l[2], "   # indented note");
    // "alpha" stood first in the file, but its duplicate with dates was kept
    // or dropped by the sort: either way one line, in list order.
    EXPECT_EQ(l[3].rfind("Alpha\ta@example.com\t", 0), 0u) << l[3];
    // Names sort by letter first and by case second, capitals ahead: Alpha, alpha, Joe, joe, Zed
    // Zebra. Finding the text at position 0 is a test of the line's beginning, as the dates after
    // it vary.
    EXPECT_EQ(l[4].rfind("alpha\ta@example.com\t", 0), 0u) << l[4];
    EXPECT_EQ(l[5].rfind("Joe\tjoe@example.com\t", 0), 0u) << l[5];
    EXPECT_EQ(l[6].rfind("joe\tjoe@example.com\t", 0), 0u) << l[6];
    EXPECT_EQ(l[7], "Zed Zebra\tzed@example.com\t2020/01/01 00:00:00\tNone");
    // Added now, lapsing "RemoveTime" (180 days) later.
    std::string key;
    long long added, expires;
    ASSERT_TRUE(Killfile::lineParse(l[5].c_str(), &key, &added, &expires));
    EXPECT_GE(added, before);
    EXPECT_LE(added, Clock::timeGet());
    EXPECT_EQ(expires - added, 180 * DAY);
    char mime[64] = "";
    // An attribute need not end in a zero byte, so one byte of the buffer is held back and the
    // length is passed on explicitly.
    ssize_t n = getxattr(path.c_str(), "user.mime_type", mime, sizeof mime - 1);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(std::string(mime, size_t(n)).c_str(), "text/plain");
    // The new contents are written under this name first, so a leftover would mean the replacement
    // was not completed.
    EXPECT_FALSE(exists(path + ".tmp"));

    // Read back: the same entries, the unreadable line reported again.
    alerts().clear();
    ASSERT_TRUE(Killfile::start());
    EXPECT_EQ(Killfile::count(), 5u);
    EXPECT_EQ(alerts().size(), 1u);
}

TEST_F(KillfileTest, NoRemoveTimeMeansNeverAndAnEmptyListErasesTheFile) {
    // With a remove time of 0, entries added without an expiry of their own do not lapse.
    killfileRemoveTime = 0;
    ASSERT_TRUE(Killfile::start());
    EXPECT_FALSE(Killfile::find("Joe", "joe@example.com")) << "empty list";
    ASSERT_TRUE(Killfile::add("Joe", "joe@example.com"));
    Killfile::Stop();
    std::vector<std::string> l = lines();
    ASSERT_EQ(l.size(), 1u);
    // The expiry is the last field: a tab and four letters make five characters.
    EXPECT_EQ(l[0].substr(l[0].size() - 5), "\tNone");
    EXPECT_EQ(alerts().size(), 0u);

    spit(path, "Old Timer\told@example.com\t2000/01/01 00:00:00\t2000/06/01 00:00:00\n");
    ASSERT_TRUE(Killfile::start());
    EXPECT_EQ(Killfile::count(), 0u);
    // Saving a list without entries or kept lines removes the file instead of leaving an empty
    // one.
    Killfile::Stop();
    EXPECT_FALSE(exists(path)) << "every entry lapsed";
}

TEST_F(KillfileTest, ADamagedFileIsReportedAndNeverLost) {
    // Not text at all: kept byte for byte.
    static const char raw[] = "\x00\x01\xfe junk\tmore\t\t\t\tx";
    // The text starts with a zero byte, so its length has to be given; the 1 taken off is the
    // literal's own terminator.
    std::string garbage(raw, sizeof raw - 1);
    spit(path, "Joe\tjoe@example.com\t\tNone\n" + garbage + "\n");
    ASSERT_TRUE(Killfile::start());
    EXPECT_TRUE(alerted("Couldn't read 1 line of the killfile"));
    EXPECT_TRUE(Killfile::find("Joe", "joe@example.com"));
    Killfile::Stop();
    EXPECT_NE(slurp(path).find(garbage + "\n"), std::string::npos);

    // A file that cannot be read at all is left alone, whatever is added.
    std::string before = slurp(path);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    bool root = getuid() == 0;
    std::string blocker = root ? path + ".d" : path;
    if (root) {
        // Permissions do not stop root: a directory in the file's place does.
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        ASSERT_EQ(rename(path.c_str(), blocker.c_str()), 0);
        std::filesystem::create_directory(path);
    }
    alerts().clear();
    // Start succeeds even though reading failed, and additions are accepted. The list in memory is
    // then not what the file holds, so Stop must not write it over the file.
    ASSERT_TRUE(Killfile::start());
    EXPECT_TRUE(alerted("Couldn't read the killfile")) << (alerts().empty() ? "" : alerts()[0]);
    EXPECT_TRUE(Killfile::add("Ann", "ann@example.com"));
    Killfile::Stop();
    if (root) {
        EXPECT_TRUE(isDir(path));
        std::filesystem::remove(path);
        ASSERT_EQ(rename(blocker.c_str(), path.c_str()), 0);
    } else {
        // Access is given back before the comparison below, which has to read the file.
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    }
    EXPECT_EQ(slurp(path), before);

    // A write that fails part-way leaves the old file as it was.
    std::filesystem::create_directory(path + ".tmp");
    // A directory now occupies the temporary name, so the new contents cannot be written there and
    // the old file must not be replaced.
    ASSERT_TRUE(Killfile::start());
    EXPECT_TRUE(Killfile::add("Ann", "ann@example.com"));
    Killfile::Stop();
    EXPECT_EQ(slurp(path), before);
    std::filesystem::remove(path + ".tmp");
}

// With no list loaded, Stop must not take that for an empty list, which would erase the file.
TEST_F(KillfileTest, StopWithoutStartLeavesTheFileAlone) {
    spit(path, "Joe\tjoe@example.com\t\tNone\n");
    Killfile::Stop();
    EXPECT_EQ(slurp(path), "Joe\tjoe@example.com\t\tNone\n");
    EXPECT_FALSE(Killfile::add("Ann", "ann@example.com")) << "no list";
    EXPECT_FALSE(Killfile::find("Joe", "joe@example.com"));
}

} // namespace

// The killfile window's edits: each reaches the list at once and the file on save.
TEST_F(KillfileTest, EditsReachTheListAndTheFile) {
    // There is no killfile yet; starting without one succeeds with an empty list.
    ASSERT_TRUE(Killfile::start());
    uint64_t serial = Killfile::serial();
    int64_t in2030 = local("2030/01/02 03:04:05");
    ASSERT_TRUE(Killfile::add("Zed", "zed@example.com", Killfile::never));
    ASSERT_TRUE(Killfile::add("Amy", "amy@example.com", in2030));
    ASSERT_TRUE(Killfile::add("Bob", "bob@example.com"));
    EXPECT_FALSE(Killfile::add("Bob", "bob@example.com", in2030)) << "listed already";
    EXPECT_FALSE(Killfile::add("Bob ", "bob@example.com", in2030)) << "no key";
    // Only growth is checked, not by how much: the number tells that the list changed, not how
    // many edits there were.
    EXPECT_GT(Killfile::serial(), serial);

    // Entries come in list order, not in order of addition: Zed went in first and stands last. Bob
    // in the middle is skipped because his expiry follows the remove time setting.
    std::vector<Killfile::Bozo> e = Killfile::entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].name, "Amy\tamy@example.com");
    EXPECT_EQ(e[0].expires, in2030);
    EXPECT_EQ(e[2].name, "Zed\tzed@example.com");
    EXPECT_EQ(e[2].expires, Killfile::never);

    // Editing takes the whole key, name, tab and address, as entries() returns it. A key that is
    // not listed gives false.
    ASSERT_TRUE(Killfile::expirySet("Zed\tzed@example.com", in2030));
    ASSERT_TRUE(Killfile::remove("Bob\tbob@example.com"));
    EXPECT_FALSE(Killfile::remove("Bob\tbob@example.com"));
    EXPECT_FALSE(Killfile::expirySet("Nobody\t<None>", in2030));
    EXPECT_FALSE(Killfile::find("Bob", "bob@example.com"));
    EXPECT_TRUE(Killfile::find("Zed", "zed@example.com"));

    // Saving writes the file while the list stays loaded; no Stop is needed for it.
    ASSERT_TRUE(Killfile::save());
    std::vector<std::string> l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].substr(0, 20), "Amy\tamy@example.com\t");
    // A tab and the 19 characters of a date are 20.
    EXPECT_EQ(l[0].substr(l[0].size() - 20), "\t2030/01/02 03:04:05");
    EXPECT_EQ(l[1].substr(l[1].size() - 20), "\t2030/01/02 03:04:05");
    // What was saved is what the next start reads.
    Killfile::Stop();
    ASSERT_TRUE(Killfile::start());
    EXPECT_EQ(Killfile::count(), 2u);
    EXPECT_TRUE(Killfile::find("Amy", "amy@example.com"));
}

// What a kill marked read outlives a restart, and goes with its entry only.
TEST_F(KillfileTest, MarksOfAKillAreKeptUntilTheirEntryIsRemoved) {
    // The marks outlive a single test in memory, so they are dropped before the first use.
    KillMarks::reset();
    const std::string spam = "Spam Poster\tspam@example.net", other = "\tother@example.net";
    // The third mark has a line break in its Message-ID. The file holds one mark a line, so that
    // mark is left out while the call still succeeds for the other two.
    ASSERT_TRUE(KillMarks::add(spam, {{12, "<a@x>"}, {34, "<b@x>"}, {12, "<bad\nid@x>"}}));
    ASSERT_TRUE(KillMarks::add(other, {{12, "<c@x>"}}));
    std::string file = root() + "/news/killfile-read.txt";
    EXPECT_EQ(slurp(file), "Spam Poster\tspam@example.net\t12\t<a@x>\nSpam Poster\tspam@example.net\t34\t<b@x>\n"
                           "\tother@example.net\t12\t<c@x>\n");
    KillMarks::reset(); // read again from the file, as at the next start
    // Taking hands the marks over and removes them, so the second call for the same key below
    // finds none.
    std::vector<KillMarks::Mark> got = KillMarks::take(spam);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].node, 12);
    EXPECT_EQ(got[0].msgid, "<a@x>");
    EXPECT_EQ(got[1].node, 34);
    EXPECT_TRUE(KillMarks::take(spam).empty());
    // Forgetting the memory once more proves that the removal reached the file: only the other
    // entry's mark is read back, and taking that one deletes the file.
    KillMarks::reset();
    ASSERT_EQ(KillMarks::take(other).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing left, no file";
}
