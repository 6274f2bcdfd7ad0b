// vellomark-cli rules: add, list and remove through Rules.txt (a line the
// program cannot read stays in it), refused rules, and against the real INN
// server a fetch that applies them and "rules test" showing what each matches.
#include "cli/cli_runner.h"
#include "support/inn_server.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a running news server from one base and a home folder of its own from the other,
// with the server already added as "Inn", so rules, subscriptions and stored messages start empty.
class RulesCliTest : public InnServer, public CliHome {
protected:
    void SetUp() override {
        InnServer::SetUp();
        // A skip inside the base SetUp only returns from that function, so without this check the
        // setup would go on to add a server that is not running.
        if (IsSkipped()) return;
        homeMake();
        CliResult r = run({"server", "add", "Inn", "--host", inn().host(), "--port", std::to_string(inn().port()),
                           "--security", "none", "--name", "Test Poster", "--email", "poster@vellomark.test"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override { homeRemove(); }
    std::string rulesFile() const { return home_ + "/VellomarkData/news/Rules.txt"; }
    // Counts the regular files directly inside every folder named like the group, wherever it lies
    // under the home, so the test need not know the storage layout. A group with no folder counts
    // 0.
    size_t files(const std::string &group) const {
        size_t n = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory() && it->path().filename() == group)
                for (auto &f : fs::directory_iterator(it->path())) n += f.is_regular_file();
        return n;
    }
    // A failed assertion here ends only this helper; the test is marked failed but carries on.
    void post(const std::string &id, const std::string &from, const std::string &subject) {
        std::string response;
        ASSERT_TRUE(inn().post("From: " + from + "\nNewsgroups: local.test\nSubject: " + subject +
                                   "\nMessage-ID: " + id + "\n\nbody\n",
                               &response))
            << response;
    }
};

TEST_F(RulesCliTest, AddListRemoveAndTest) {
    CliResult r = run({"rules", "add", "--header", "From", "--contains", "@spam.example", "--action", "kill"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\tkill From contains \"@spam.example\"\n");
    r = run({"rules", "add", "--header", "Subject", "--regex", "^urgent\\b", "--score", "-20", "--groups", "local.*"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"rules", "add", "--header", "Lines", "--more", "1000", "--score", "+5"});
    ASSERT_EQ(r.status, 0) << r.err;

    // Refused: a way to match twice, no action, an expression that does not compile.
    EXPECT_EQ(run({"rules", "add", "--header", "Subject", "--is", "a", "--contains", "b", "--score", "1"}).status, 2);
    // Arguments that don't form a rule end with status 2; a well-formed rule with a bad expression
    // gets as far as status 1 and a message.
    EXPECT_EQ(run({"rules", "add", "--header", "Subject", "--is", "a"}).status, 2);
    r = run({"rules", "add", "--header", "Subject", "--regex", "(", "--action", "hide"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not compile"), std::string::npos) << r.err;

    // A line typed by hand that cannot be read is named and kept.
    { std::ofstream(rulesFile(), std::ios::app) << "hide Subject resembles \"x\"\n"; }
    r = run({"rules", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\tkill From contains \"@spam.example\"\n"
                     "2\tscore -20 Subject regex \"^urgent\\b\" groups \"local.*\"\n"
                     "3\tscore +5 Lines > 1000\n");
    // The 9 is a line of the file, not a rule number, so it shifts if the text ahead of the rules
    // in Rules.txt changes.
    EXPECT_NE(r.err.find("line 9 is not read: \"resembles\" is no way to match"), std::string::npos) << r.err;
    r = run({"rules", "remove", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Rule 3 was the last one and the unreadable line takes no number, so nothing answers to 3 any
    // more.
    EXPECT_EQ(run({"rules", "remove", "3"}).status, 1);
    EXPECT_NE(CliHome::slurp(rulesFile()).find("hide Subject resembles \"x\"\n"), std::string::npos);
    EXPECT_EQ(CliHome::slurp(rulesFile()).find("Lines > 1000"), std::string::npos);

    // A fetch applies them; test shows the matches among what was stored.
    post("<a@example.com>", "Ann <ann@example.com>", "urgent news");
    post("<b@example.com>", "Spammer <x@spam.example>", "buy now");
    post("<c@example.com>", "Cy <cy@example.com>", "calm news");
    ASSERT_EQ(run({"subscribe", "--later", "local.test", "--server", "Inn", "--headers"}).status, 0);
    r = run({"fetch"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Three posts less the one from @spam.example, which rule 1 drops during the fetch.
    EXPECT_EQ(files("local.test"), 2u) << "the killed poster left no file";
    r = run({"rules", "test", "local.test"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only stored messages are tested, so the kill rule finds 0 of the 2 left.
    EXPECT_NE(r.out.find("1\tkill From contains \"@spam.example\"\t0 of 2\n"), std::string::npos) << r.out;
    // "urgent news" matches and "calm news" does not, giving 1 of 2; the matching subject follows
    // on a tabbed line.
    EXPECT_NE(r.out.find("2\tscore -20 Subject regex \"^urgent\\b\" groups \"local.*\"\t1 of 2\n\turgent news\t"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(run({"rules", "test", "local.nothere"}).status, 1);
}

} // namespace
