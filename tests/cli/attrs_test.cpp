// vellomark-cli attrs: listing a message file's attributes, changing its read
// state, and refusing what a user may not change.
#include "cli/cli_runner.h"
#include "cli/json_read.h"
#include "platform/looper.h"
#include "storage/message_file.h"

namespace {

// Runs the built program's attrs command on message files and checks exit status and printed text;
// changes are read back through MessageFile or DiskFile rather than taken from the program's own
// output. stored() gives a test its own unread copy of a fixture in the temporary work folder.
// Status 0 is success, 1 a file that could not be handled and 2 a command line that is refused.
// The store test needs a server and a subscription first, because the unread count sits on the
// newsgroup's directory.
class AttrsTest : public CliTest {
protected:
    // A fixture turned into a stored message file, unread.
    std::string stored(const std::string &fixture) {
        std::string path = copy(fixture);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method
        // returns a string. A failure is recorded and the test goes on with the path.
        EXPECT_TRUE(MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, false, -1));
        return path;
    }
};

TEST_F(AttrsTest, ListsEveryAttributeAsTextAndJson) {
    std::string path = stored("mime/plain.vmf");
    CliResult text = run({"attrs", path});
    ASSERT_EQ(text.status, 0) << text.err;
    // Each attribute takes one line, so a missing attribute or a value with a line break in it
    // both upset the count.
    EXPECT_EQ(lines(text.out), size_t(MessageFile::attrCount)) << text.out;
    EXPECT_NE(text.out.find("VELLOMARK:subject: Re: Dovetail jig recommendations?\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("VELLOMARK:read: no\n"), std::string::npos);
    EXPECT_NE(text.out.find("VELLOMARK:type: news\n"), std::string::npos);
    EXPECT_NE(text.out.find("VELLOMARK:datetime: 2024-03-12T"), std::string::npos) << text.out;

    CliResult json = run({"attrs", "--json", path});
    ASSERT_EQ(json.status, 0) << json.err;
    JsonValue o;
    ASSERT_TRUE(JsonReader::parse(json.out, &o)) << json.out;
    // Driven by the same table as the storage code, so an attribute added there is expected in the
    // JSON without a change here.
    for (const MessageFile::AttrInfo &a : MessageFile::attrTable) EXPECT_TRUE(o.has(a.name)) << a.name;
    EXPECT_EQ(o["VELLOMARK:author"].text, "Martha Quill");
    EXPECT_EQ(o["VELLOMARK:read"].kind, JsonValue::BOOL);
    EXPECT_FALSE(o["VELLOMARK:read"].boolean);
    EXPECT_EQ(o["VELLOMARK:lines"].kind, JsonValue::NUMBER);
}

TEST_F(AttrsTest, SetReadBothWaysOnTheFile) {
    std::string path = stored("mime/plain.vmf");
    // The file starts unread: the first yes sets the state, no clears it, and the second yes shows
    // that a cleared state can be set again.
    for (const char *value : {"yes", "no", "yes"}) {
        SCOPED_TRACE(value);
        CliResult r = run({"attrs", "--set", std::string("read=") + value, path});
        ASSERT_EQ(r.status, 0) << r.err;
        bool read = false;
        ASSERT_TRUE(MessageFile::fileIsRead(path.c_str(), &read));
        EXPECT_EQ(read, std::string(value) == "yes");
    }
}

TEST_F(AttrsTest, FailuresAndUsageErrors) {
    std::string path = stored("mime/plain.vmf");
    // A plain article has no attributes to show, and is left without any.
    std::string plain = copy("message/headers/gbk.hdr");
    // The failing file comes first: the one after it must still be listed in full, although the
    // run as a whole ends with 1.
    CliResult r = run({"attrs", plain, path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(lines(r.out), size_t(MessageFile::attrCount));
    // Starts as the opposite of what the last check expects, so that check passes only if
    // fileIsRead stored false.
    bool read = true;
    TextFile f;
    ASSERT_EQ(f.open(plain.c_str(), TextFile::READ), DiskFile::OK);
    int32_t kind;
    EXPECT_FALSE(MessageFile::attrRead(&f, MessageFile::ATTR_TYPE, &kind, sizeof kind));
    f.close();

    r = run({"attrs", "--set", "read=yes", work_ + "/missing.vmf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1u) << r.err;

    // These are wrong as command lines, unlike the missing file above, so they must end with 2 and
    // not 1.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"attrs", "--set", "subject=x", path},
             {"attrs", "--set", "read=maybe", path},
             {"attrs", "--set"},
             {"attrs", "--json", "--set", "read=yes", path},
             {"attrs"},
             {"attrs", "--frobnicate", path},
         }) {
        CliResult u = run(args);
        EXPECT_EQ(u.status, 2) << args[1] << " " << u.err;
    }
    ASSERT_TRUE(MessageFile::fileIsRead(path.c_str(), &read));
    EXPECT_FALSE(read) << "a refused change changed the file";
    EXPECT_EQ(run({"attrs", "--help"}).status, 0);
}

} // namespace

namespace {

// The unread count the storage tree keeps on a newsgroup's directory.
uint32_t unreadOf(const std::string &dir) {
    DiskFile d;
    EXPECT_EQ(d.open(dir.c_str(), DiskFile::READ_ONLY), DiskFile::OK);
    // A count no group here reaches: if the attribute can't be read and this stays untouched, the
    // comparisons with 0 and 1 fail instead of taking a missing count for zero.
    uint32_t value = 0xFFFFFFFF;
    uint64_t count = 0;
    (void)d.attrRead("VELLOMARK:unread", fourcc("ULNG"), 0, &value, sizeof value, &count);
    d.close();
    return value;
}

TEST_F(AttrsTest, SetReadInTheStoreKeepsTheUnreadCount) {
    ASSERT_EQ(run({"server", "add", "Local", "--host", "news.example.com"}).status, 0);
    ASSERT_EQ(run({"subscribe", "--later", "rec.woodworking", "--server", "Local"}).status, 0);
    std::string group;
    for (const auto &e : std::filesystem::recursive_directory_iterator(home_))
        if (e.is_directory() && e.path().filename() == "rec.woodworking") group = e.path();
    ASSERT_FALSE(group.empty());
    std::string path = group + "/VM20001.vmf";
    std::filesystem::copy_file(std::string(VM_FIXTURES) + "/mime/plain.vmf", path);
    // Created as read, where stored() creates unread files, so the group's count starts at 0.
    ASSERT_TRUE(MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, true, -1));
    ASSERT_EQ(unreadOf(group), 0u);

    // The count follows each change: 0 becomes 1 with read=no and goes back to 0 with read=yes.
    CliResult r = run({"attrs", "--set", "read=no", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(unreadOf(group), 1u);
    r = run({"attrs", "--set", "read=yes", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(unreadOf(group), 0u);
    bool read = false;
    ASSERT_TRUE(MessageFile::fileIsRead(path.c_str(), &read));
    EXPECT_TRUE(read);
}

} // namespace
