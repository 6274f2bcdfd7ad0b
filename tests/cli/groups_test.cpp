// vellomark-cli groups, subscribe, unsubscribe on a stored newsgroup list: the
// selection window's filter, the download choice, and the failures.
#include "cli/cli_runner.h"

namespace {

// Works without a news server: the subscriptions that are to succeed carry --later or --none, so
// the host given in SetUp need not answer.
class GroupsTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        ASSERT_EQ(run({"server", "add", "Local", "--host", "news.example.com"}).status, 0);
        for (const auto &e : std::filesystem::recursive_directory_iterator(home_))
            if (e.is_directory() && e.path().filename() == "Local") serverDir_ = e.path();
        // The tests append group names to this path; left empty, they would look in the root
        // folder and find groups "absent" there.
        ASSERT_FALSE(serverDir_.empty());
    }
    std::string serverDir_;
};

TEST_F(GroupsTest, SubscribeChangeAndUnsubscribe) {
    CliResult sub = run({"subscribe", "--later", "comp.lang.c", "alt.test", "--server", "Local", "--articles"});
    ASSERT_EQ(sub.status, 0) << sub.err;
    EXPECT_TRUE(std::filesystem::is_directory(serverDir_ + "/comp.lang.c"));
    EXPECT_TRUE(std::filesystem::is_directory(serverDir_ + "/alt.test"));
    // Again with another choice: the same group, changed.
    EXPECT_EQ(run({"subscribe", "alt.test", "--server", "Local", "--none"}).status, 0);

    CliResult un = run({"unsubscribe", "comp.lang.c", "--server", "Local"});
    ASSERT_EQ(un.status, 0) << un.err;
    EXPECT_FALSE(std::filesystem::exists(serverDir_ + "/comp.lang.c"));
    EXPECT_TRUE(std::filesystem::is_directory(serverDir_ + "/alt.test"));

    // The folder went with the first unsubscribe, so the second is a failure of the run, status 1
    // with one line, and not a usage error.
    CliResult again = run({"unsubscribe", "comp.lang.c", "--server", "Local"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(lines(again.err), 1u) << again.err;
}

TEST_F(GroupsTest, FailuresAndUsageErrors) {
    // Status 1 stands for a well-formed command that cannot be done, 2 for a command line that is
    // itself wrong, such as two download choices at once, and 0 for help.
    struct {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"groups", "--server", "Nobody"}, 1},
        {{"groups"}, 1}, // no list downloaded yet
        {{"subscribe", "alt.test", "--server", "Nobody"}, 1},
        {{"unsubscribe", "alt.test", "--server", "Nobody"}, 1},
        {{"subscribe", "../escape", "--server", "Local"}, 2},
        {{"subscribe", "alt.test", "--server", "Local", "--headers", "--none"}, 2},
        {{"subscribe", "--server", "Local"}, 2},
        {{"groups", "a*", "b*"}, 2},
        {{"groups", "--bogus"}, 2},
        {{"groups", "--help"}, 0},
        {{"subscribe", "--help"}, 0},
        {{"unsubscribe", "--help"}, 0},
    };
    for (const auto &r : rows) {
        CliResult got = run(r.args);
        std::string joined;
        // Names the row in a failure message, since EXPECT lets the loop go on to the next one.
        for (const auto &a : r.args) joined += a + " ";
        EXPECT_EQ(got.status, r.status) << joined << got.err;
        // One line of error text is required for failed runs only; the length of a usage message
        // is left open.
        if (r.status == 1) {
            EXPECT_EQ(lines(got.err), 1u) << joined << got.err;
        }
    }
    // The name would have climbed out of the server's folder and landed beside it.
    EXPECT_FALSE(std::filesystem::exists(serverDir_ + "/../escape"));
    // With one server it need not be named.
    EXPECT_EQ(run({"subscribe", "--later", "alt.test"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_directory(serverDir_ + "/alt.test"));
    EXPECT_EQ(run({"unsubscribe", "alt.test"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(serverDir_ + "/alt.test"));
    // With two servers, one has to be named.
    ASSERT_EQ(run({"server", "add", "Second", "--host", "nntp.example.org"}).status, 0);
    // The server may be left out only while there is one to choose; with two, the error has to
    // point to the option that settles it.
    for (std::vector<std::string> args : {std::vector<std::string>{"groups"}, {"subscribe", "--later", "alt.test"}}) {
        CliResult two = run(args);
        EXPECT_EQ(two.status, 1) << args[0];
        EXPECT_NE(two.err.find("--server"), std::string::npos) << two.err;
    }
}

} // namespace
