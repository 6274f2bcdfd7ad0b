// vellomark-cli groups --refresh against the real INN server: the list comes
// down, is stored, and is filtered as the selection window filters.
#include <fstream>

#include "cli/cli_runner.h"
#include "support/inn_server.h"

namespace {

// Joins the INN server fixture with the CLI home. SetUp registers no server, so each test adds the
// one it needs before its other commands.
class GroupsServerTest : public InnServer, public CliHome {
protected:
    void SetUp() override {
        InnServer::SetUp();
        // A skip raised in the base SetUp returns from that function only, so it has to be asked
        // for here, or a home would be made for a test body that will not run.
        if (IsSkipped()) return;
        homeMake();
    }
    // GoogleTest calls TearDown after a skipped SetUp as well, so homeRemove is also reached when
    // homeMake was not.
    void TearDown() override { homeRemove(); }
};

// Cuts at each newline. A final newline adds no empty entry, so "a\nb\n" gives two lines and empty
// output gives none.
std::vector<std::string> split(const std::string &out) {
    std::vector<std::string> v;
    std::stringstream s(out);
    for (std::string l; std::getline(s, l);) v.push_back(l);
    return v;
}

TEST_F(GroupsServerTest, RefreshThenFilter) {
    ASSERT_EQ(run({"server", "add", "Inn", "--host", inn().host(), "--port", std::to_string(inn().port()), "--security",
                   "none"})
                  .status,
              0);
    CliResult all = run({"groups", "--refresh"});
    ASSERT_EQ(all.status, 0) << all.err;
    std::vector<std::string> names = split(all.out);
    // A lower bound rather than the exact count, so groups can be added to the server without
    // touching the test.
    EXPECT_GE(names.size(), 10u);
    // std::find compares whole lines, so the name has to stand alone on its line.
    EXPECT_NE(std::find(names.begin(), names.end(), "local.test"), names.end()) << all.out;

    // The stored list serves later runs without the server.
    CliResult prefix = run({"groups", "local.*"});
    ASSERT_EQ(prefix.status, 0) << prefix.err;
    // rfind from position 0 can match only at the start: "local.test" gives 0, "alt.local.x" gives
    // npos.
    for (const std::string &n : split(prefix.out)) EXPECT_EQ(n.rfind("local.", 0), 0u) << n;
    // Empty output would pass the loop above without checking a thing.
    EXPECT_NE(split(prefix.out).size(), 0u);

    CliResult inside = run({"groups", "--server", "Inn", "*test"});
    ASSERT_EQ(inside.status, 0);
    // Asks only that "test" occurs in the name; the lookup after it makes sure that the result is
    // not empty.
    for (const std::string &n : split(inside.out)) EXPECT_NE(n.find("test"), std::string::npos) << n;
    std::vector<std::string> hits = split(inside.out);
    EXPECT_NE(std::find(hits.begin(), hits.end(), "local.test"), hits.end()) << inside.out;

    CliResult exact = run({"groups", "LOCAL.TEST"});
    // The pattern ignores case and the stored spelling is printed. Comparing the whole output also
    // shows that a pattern without a star matches the full name and brings no other group along.
    EXPECT_EQ(exact.out, "local.test\n");

    ASSERT_EQ(run({"subscribe", "local.test", "--server", "Inn", "--headers"}).status, 0);
}

TEST_F(GroupsServerTest, SubscribingDownloadsAtOnceAndRefusesNamesTheServerLacks) {
    ASSERT_EQ(run({"server", "add", "Inn", "--host", inn().host(), "--port", std::to_string(inn().port()), "--security",
                   "none"})
                  .status,
              0);
    for (const char *id : {"<one@subscribe.test>", "<two@subscribe.test>"})
        ASSERT_TRUE(inn().post(std::string("From: A <a@example.com>\nNewsgroups: comp.lang.ada\nSubject: s\n") +
                               "Message-ID: " + id + "\n\nbody\n"));
    // One bad name among good ones makes the exit status 1 but does not stop the others:
    // comp.lang.ada is still subscribed and downloaded.
    CliResult r = run({"subscribe", "no.such.group", "comp.lang.ada", "--headers"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no.such.group: Inn has no such newsgroup"), std::string::npos) << r.err;
    std::string dir;
    // The server's folder is looked up by its name, so the test does not depend on where in the
    // home it lies.
    for (const auto &e : std::filesystem::recursive_directory_iterator(home_))
        if (e.is_directory() && e.path().filename() == "Inn") dir = e.path();
    // With an empty dir the paths below would start at the file system's root, and the check that
    // no folder was made would pass for the wrong reason.
    ASSERT_FALSE(dir.empty());
    EXPECT_FALSE(std::filesystem::exists(dir + "/no.such.group"));
    // Counts message files alone, as a comparison adds 1 or 0; other files in the folder do not
    // matter.
    size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir + "/comp.lang.ada"))
        files += e.path().extension() == ".vmf";
    EXPECT_EQ(files, 2u) << r.err;
    // --later waits for fetch.
    ASSERT_EQ(run({"subscribe", "comp.lang.apl", "--headers", "--later"}).status, 0);
    // is_empty throws for a path that does not exist, so this also demands that the folder was
    // made.
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/comp.lang.apl"));
}

// A .newsrc in: the download starts after the read range; out: the same
// ranges back, less what is unread here; in again: stored messages marked read.
TEST_F(GroupsServerTest, NewsrcInAndOutKeepsTheReadRanges) {
    ASSERT_EQ(run({"server", "add", "Inn", "--host", inn().host(), "--port", std::to_string(inn().port()), "--security",
                   "none"})
                  .status,
              0);
    // The ranges below count on these four being articles 1 to 4 of the group.
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(inn().post("From: A <a@example.com>\nNewsgroups: comp.lang.awk\nSubject: s" + std::to_string(i) +
                               "\nMessage-ID: <n" + std::to_string(i) + "@newsrc.test>\n\nbody\n"));
    std::string file = home_ + "/old.newsrc";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the import reads it. The colon marks a subscribed group, the exclamation mark an
    // unsubscribed one, which must not be counted.
    std::ofstream(file) << "options -n\ncomp.lang.awk: 1-2\nalt.gone! 1-9\n";
    CliResult in = run({"newsrc", "import", file, "--headers"});
    ASSERT_EQ(in.status, 0) << in.err;
    EXPECT_NE(in.err.find("1 newsgroup subscribed on Inn"), std::string::npos) << in.err;
    CliResult fetched = run({"fetch"});
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    // Of articles 1 to 4 the range 1-2 is read, which leaves 3 and 4 to download.
    EXPECT_NE(fetched.err.find("comp.lang.awk: 2 headers"), std::string::npos) << fetched.err;
    EXPECT_EQ(run({"newsrc", "export", "-"}).out, "comp.lang.awk: 1-2\n");

    std::string dir;
    for (const auto &e : std::filesystem::recursive_directory_iterator(home_))
        if (e.is_directory() && e.path().filename() == "comp.lang.awk") dir = e.path();
    std::string third;
    // The Message-ID tells which stored file is article 3, so its file name need not be known.
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (slurp(e.path()).find("Message-ID: <n3@newsrc.test>") != std::string::npos) third = e.path();
    ASSERT_FALSE(third.empty());
    ASSERT_EQ(run({"attrs", "--set", "read=yes", third}).status, 0);
    // 3 adjoins 1-2, so the two join into one range; 4 is still unread.
    EXPECT_EQ(run({"newsrc", "export", "-"}).out, "comp.lang.awk: 1-3\n");

    std::ofstream(file) << "comp.lang.awk: 1-4\n";
    in = run({"newsrc", "import", file});
    ASSERT_EQ(in.status, 0) << in.err;
    // Article 3 was marked above and 1-2 were never downloaded, so only article 4 changes.
    EXPECT_NE(in.err.find("1 already were, 1 stored message marked read"), std::string::npos) << in.err;
    std::string out = home_ + "/new.newsrc";
    ASSERT_EQ(run({"newsrc", "export", out}).status, 0);
    EXPECT_EQ(slurp(out), "comp.lang.awk: 1-4\n");
}

TEST_F(GroupsServerTest, UnreachableServerFails) {
    // Nothing normally listens on port 1, so the connection is refused at once instead of running
    // into a timeout.
    ASSERT_EQ(run({"server", "add", "Gone", "--host", "127.0.0.1", "--port", "1"}).status, 0);
    CliResult r = run({"groups", "--refresh"});
    EXPECT_EQ(r.status, 1);
    EXPECT_GE(lines(r.err), 1u);
    EXPECT_NE(r.err.find("Gone"), std::string::npos) << r.err;
}

} // namespace
