// The companion on header-only messages kept as rows: list shows rows and
// files alike, attrs and show reach a row by GROUP:NUMBER or Message-ID, a
// change of its read state stays a row, and show --fetch makes it its file.
#include "cli/cli_runner.h"
#include "cli/json_read.h"
#include "support/inn_server.h"

namespace {

namespace fs = std::filesystem;

// Each test starts with the server registered and a home of its own. CompactHeaders is left to the
// test, which has to set it before it subscribes.
class ListServerTest : public InnServer, public CliHome {
protected:
    void SetUp() override {
        InnServer::SetUp();
        if (IsSkipped()) return;
        homeMake();
        CliResult r = run({"server", "add", "Inn", "--host", inn().host(), "--port", std::to_string(inn().port()),
                           "--security", "none", "--name", "Test Poster", "--email", "poster@vellomark.test"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override { homeRemove(); }

    // Within this fixture the name means this method, which returns the text of the lines, where
    // other CLI tests compare a line count.
    std::vector<std::string> lines(const std::string &out) const {
        std::vector<std::string> all;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);) all.push_back(l);
        return all;
    }
    // Counts the .vmf files that lie directly in a folder named like the group, wherever in the
    // home that is. The error code ends the walk early instead of throwing, and the count so far
    // is returned.
    size_t messageFiles(const std::string &group) const {
        size_t n = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file() && it->path().parent_path().filename() == group &&
                it->path().extension() == ".vmf")
                ++n;
        return n;
    }
};

TEST_F(ListServerTest, RowsAreListedShownAndChangedLikeFiles) {
    const char *group = "comp.lang.scheme";
    std::string out;
    ASSERT_TRUE(inn().loadArticles(group, 6, {"--text-only"}, &out)) << out;
    // Has to come before the subscription, because that is what downloads the headers and so
    // decides between rows and files.
    ASSERT_EQ(run({"config", "set", "CompactHeaders", "Yes"}).status, 0);
    CliResult sub = run({"subscribe", group, "--server", "Inn", "--headers"});
    ASSERT_EQ(sub.status, 0) << sub.err;
    // Six headers are stored and not one message file: they were kept as rows.
    EXPECT_EQ(messageFiles(group), 0u);

    CliResult list = run({"list", group});
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<std::string> rows = lines(list.out);
    ASSERT_EQ(rows.size(), 6u) << list.out;
    for (const std::string &r : rows) {
        EXPECT_NE(r.find("\tunread\theader"), std::string::npos) << r;
        // The cast matters because isdigit is undefined for negative char values.
        EXPECT_TRUE(isdigit((unsigned char)r[0])) << r; // an article number, not a file
    }
    CliResult json = run({"list", "--json", group});
    ASSERT_EQ(json.status, 0) << json.err;
    JsonValue all;
    ASSERT_TRUE(JsonReader::parse(json.out, &all)) << json.out;
    ASSERT_EQ(all.items.size(), 6u);
    const JsonValue &first = all.items[0];
    // The cast gives plain integer text, as both GROUP:NUMBER and the file name checked further
    // down need it.
    const std::string number = std::to_string(int64_t(first["number"].number));
    const std::string msgid = first["msgid"].text;
    EXPECT_FALSE(first["read"].boolean);
    EXPECT_FALSE(first["body"].boolean);

    // attrs by number and by Message-ID read the same row.
    CliResult byNumber = run({"attrs", "--json", std::string(group) + ":" + number});
    ASSERT_EQ(byNumber.status, 0) << byNumber.err;
    JsonValue a;
    // The output is read up to its first newline as one JSON object; without a newline, substr
    // takes it whole.
    ASSERT_TRUE(JsonReader::parse(byNumber.out.substr(0, byNumber.out.find('\n')), &a)) << byNumber.out;
    EXPECT_EQ(a["VELLOMARK:msgid"].text, msgid);
    EXPECT_EQ(a["VELLOMARK:type"].text, "header");
    EXPECT_EQ(a["VELLOMARK:subject"].text, first["subject"].text);
    CliResult byId = run({"attrs", "--json", msgid});
    ASSERT_EQ(byId.status, 0) << byId.err;
    // Byte-identical output shows that both ways of naming the message end at the same row.
    EXPECT_EQ(byId.out, byNumber.out);

    // A read mark stays on the row.
    CliResult set = run({"attrs", "--set", "read=yes", std::string(group) + ":" + number});
    ASSERT_EQ(set.status, 0) << set.err;
    // One of six is now read, so five remain, and the check after it shows that the change did not
    // turn the row into a file.
    EXPECT_EQ(lines(run({"list", "--unread", group}).out).size(), 5u);
    EXPECT_EQ(messageFiles(group), 0u);

    // show: the body needs the file.
    CliResult refused = run({"show", msgid});
    // Without --fetch a message that has only its header is refused rather than shown without its
    // text.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("only its header is here"), std::string::npos) << refused.err;
    CliResult shown = run({"show", "--json", "--fetch", msgid});
    ASSERT_EQ(shown.status, 0) << shown.err;
    JsonValue s;
    ASSERT_TRUE(JsonReader::parse(shown.out.substr(0, shown.out.find('\n')), &s)) << shown.out;
    EXPECT_FALSE(s["body"].text.empty()) << shown.out;
    // Only the message asked for became a file; the other five are still rows.
    EXPECT_EQ(messageFiles(group), 1u);
    std::vector<std::string> after = lines(run({"list", group}).out);
    // Still six lines: the file took the place of its row and is not listed beside it.
    ASSERT_EQ(after.size(), 6u);
    size_t bodies = 0, named = 0;
    for (const std::string &r : after) {
        // The fetched message has its body now and must have kept the read mark set on the row.
        bodies += r.find("\tread\tbody") != std::string::npos;
        // A file is listed by its name instead of its number: article 3 would start with
        // "VMN3.vmf" and a tab.
        named += r.rfind("VMN" + number + ".vmf\t", 0) == 0;
    }
    EXPECT_EQ(bodies, 1u);
    EXPECT_EQ(named, 1u);

    // Errors name the operand.
    CliResult none = run({"attrs", std::string(group) + ":999999"});
    EXPECT_EQ(none.status, 1);
    // The number is beyond what the group holds, and the message has to repeat it so that the user
    // sees which operand failed.
    EXPECT_NE(none.err.find(":999999"), std::string::npos) << none.err;
    EXPECT_EQ(run({"list", "no.such.group"}).status, 1);
}

} // namespace
