// vellomark-cli fetch, compose and post against the real INN server, and the
// storage lock that keeps two writers apart.
#include <sys/file.h>

#include "cli/cli_runner.h"
#include "cli/json_read.h"
#include "support/inn_server.h"

namespace {

namespace fs = std::filesystem;

// One field of the first JSON object printed.
std::string jsonField(const std::string &out, const std::string &name) {
    // Only the text up to the first newline is parsed, or all of it if there is none. Output that
    // is not JSON gives an empty string, so callers that expect text fail on their own check.
    JsonValue v;
    if (!JsonReader::parse(out.substr(0, out.find('\n')), &v)) return "";
    return v[name].text;
}

// InnServer supplies the running news server and CliHome the temporary home and run(). Each test
// starts with the account Inn already added, and reads its results from the folders below home_.
class TransferServerTest : public InnServer, public CliHome {
protected:
    void SetUp() override {
        InnServer::SetUp();
        // A skip in the base SetUp does not leave this function, so it must be asked for before
        // the server is used.
        if (IsSkipped()) return;
        homeMake();
        // The name and address are part of the account because compose and post need a sender.
        CliResult r = run({"server", "add", "Inn", "--host", inn().host(), "--port", std::to_string(inn().port()),
                           "--security", "none", "--name", "Test Poster", "--email", "poster@vellomark.test"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // GoogleTest calls this even after a skip in SetUp, so it can run without a homeMake() before
    // it.
    void TearDown() override { homeRemove(); }

    // The folder of a directory named `name` anywhere under the home; empty if none.
    std::string folder(const std::string &name) const {
        // With an error_code the walk ends quietly on a directory it cannot read, instead of
        // throwing. The caller then sees an empty string.
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory() && it->path().filename() == name) return it->path().string();
        return "";
    }
    std::vector<std::string> files(const std::string &name) const {
        // A folder that does not exist gives an empty list, the same as one without files;
        // subfolders are not entered.
        std::vector<std::string> out;
        std::string dir = folder(name);
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !dir.empty() && !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) out.push_back(it->path().string());
        // Directory order is unspecified. Sorting makes front() and a fixed index name the same
        // file from call to call, as long as the set of files does not change.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(TransferServerTest, FetchStoresWhatIsNewOnly) {
    std::string out;
    ASSERT_TRUE(inn().loadArticles("local.test", 25, {"--text-only"}, &out)) << out;
    // With --articles the fetch brings whole articles, which is why the summary below counts 0
    // headers and 25 articles.
    ASSERT_EQ(run({"subscribe", "--later", "local.test", "--server", "Inn", "--articles"}).status, 0);

    CliResult first = run({"fetch"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(files("local.test").size(), 25u);
    // Not a terminal: one line for the group and the summary, no bar.
    EXPECT_NE(first.err.find("local.test: 25 articles\n"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("fetched 1 group, 0 headers, 25 articles, "), std::string::npos) << first.err;
    EXPECT_EQ(first.err.find("error"), std::string::npos) << first.err;
    // A progress bar would redraw its line with carriage returns.
    EXPECT_EQ(first.err.find('\r'), std::string::npos);

    // Stored whole: the companion reads back a body.
    CliResult shown = run({"show", "--json", files("local.test").front()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_FALSE(jsonField(shown.out, "body").empty()) << shown.out;

    // Naming the server and the group must give the same result as a plain fetch: what is stored
    // already is not fetched again.
    CliResult again = run({"fetch", "--server", "Inn", "--group", "local.test"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("fetched 1 group, 0 headers, 0 articles"), std::string::npos) << again.err;
    EXPECT_EQ(files("local.test").size(), 25u);
}

TEST_F(TransferServerTest, AMarkedHeaderGetsItsBodyWithTheNextFetch) {
    std::string out;
    ASSERT_TRUE(inn().loadArticles("local.general", 5, {"--text-only"}, &out)) << out;
    // With --headers the first fetch stores five messages without bodies, counted as 5 headers and
    // 0 articles.
    ASSERT_EQ(run({"subscribe", "--later", "local.general", "--server", "Inn", "--headers"}).status, 0);
    CliResult first = run({"fetch"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("fetched 1 group, 5 headers, 0 articles"), std::string::npos) << first.err;
    // The path in stored[2] is used to the end of the test, so the body must arrive in the same
    // file that held the header.
    std::vector<std::string> stored = files("local.general");
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_NE(run({"attrs", stored[2]}).out.find("VELLOMARK:type: header\n"), std::string::npos);

    CliResult mark = run({"attrs", "--set", "type=marked", stored[2]});
    ASSERT_EQ(mark.status, 0) << mark.err;
    CliResult second = run({"fetch"});
    ASSERT_EQ(second.status, 0) << second.err;
    // Only the marked one of the five headers gets its body; the other four are left as they are.
    EXPECT_NE(second.err.find("local.general: 1 bodies\n"), std::string::npos) << second.err;
    EXPECT_NE(run({"attrs", stored[2]}).out.find("VELLOMARK:type: news\n"), std::string::npos);
    // A whole article has no mark to take.
    CliResult refused = run({"attrs", "--set", "type=header", stored[2]});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("only a header-only message"), std::string::npos) << refused.err;
}

TEST_F(TransferServerTest, FetchFailuresExitOneWithAReason) {
    // Nothing is expected to listen on port 1, so connecting fails at once.
    ASSERT_EQ(run({"server", "add", "Gone", "--host", "127.0.0.1", "--port", "1", "--security", "none"}).status, 0);
    // Adding does not check the login: the wrong password is accepted here and fails only when the
    // fetch uses it.
    ASSERT_EQ(run({"server", "add", "Refused", "--host", inn().host(), "--port", std::to_string(inn().port()),
                   "--security", "none", "--user", "testuser", "--password-stdin"},
                  "not the password\n")
                  .status,
              0);
    // With --later the subscription succeeds although the server lacks the group, and below
    // although a server cannot be reached or refuses the login. The failure is thus left to the
    // fetch.
    ASSERT_EQ(run({"subscribe", "--later", "no.such.group", "--server", "Inn", "--headers"}).status, 0);
    ASSERT_EQ(run({"subscribe", "--later", "local.test", "--server", "Gone", "--headers"}).status, 0);
    ASSERT_EQ(run({"subscribe", "--later", "local.test", "--server", "Refused", "--headers"}).status, 0);
    // Each text is a part of the message that names the cause: the server, the group, or both.
    struct Case {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"fetch", "--server", "Nope"}, "no server named 'Nope'"},
        {{"fetch", "--server", "Inn", "--group", "local.other"}, "local.other: not subscribed on Inn"},
        {{"fetch", "--server", "Inn", "--group", "no.such.group"}, "no.such.group"},
        {{"fetch", "--server", "Gone"}, "Gone"},
        {{"fetch", "--server", "Refused"}, "Refused"},
    };
    for (const Case &c : cases) {
        CliResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[2] << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // A group without its server is a usage error, even though local.test is subscribed on two
    // accounts here.
    EXPECT_EQ(run({"fetch", "--group", "local.test"}).status, 2);
}

TEST_F(TransferServerTest, ComposeThenPostReachesTheServer) {
    // The body comes from standard input and the rest of the header from options. Nothing is sent
    // yet; the article only waits in the Outbox.
    CliResult c = run({"compose", "--newsgroups", "local.test", "--subject", "From the shell", "--references",
                       "<parent@example.test>"},
                      "First line of the body.\nSecond line, with an \xc3\xa9.\n");
    ASSERT_EQ(c.status, 0) << c.err;
    ASSERT_EQ(files("Outbox").size(), 1u);
    std::string stored = slurp(files("Outbox").front());
    EXPECT_NE(stored.find("Subject: From the shell"), std::string::npos) << stored;
    EXPECT_NE(stored.find("References: <parent@example.test>"), std::string::npos) << stored;
    EXPECT_NE(stored.find("User-Agent: Vellomark News"), std::string::npos) << stored;

    CliResult p = run({"post"});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_NE(p.err.find("posted 1 of 1 article, "), std::string::npos) << p.err;
    // Posting moves the article: it must be gone from the Outbox and kept once as sent.
    EXPECT_TRUE(files("Outbox").empty());
    // The folder for sent articles may have either name. The one that does not exist adds 0 to the
    // sum.
    EXPECT_EQ(files("Sent Messages").size() + files("Sent").size(), 1u);

    // Read back from the server.
    ASSERT_EQ(run({"subscribe", "--later", "local.test", "--server", "Inn", "--articles"}).status, 0);
    ASSERT_EQ(run({"fetch"}).status, 0);
    // The article is looked for by its subject, so other articles in the group do not matter.
    bool found = false;
    for (const std::string &f : files("local.test")) {
        CliResult s = run({"show", "--json", f});
        if (jsonField(s.out, "subject") == "From the shell") {
            found = true;
            EXPECT_NE(jsonField(s.out, "body").find("Second line, with an \xc3\xa9."), std::string::npos) << s.out;
        }
    }
    EXPECT_TRUE(found);

    EXPECT_EQ(run({"post"}).status, 0); // nothing waiting is not a failure
}

TEST_F(TransferServerTest, ComposeRefusesWhatTheWindowRefuses) {
    // Spaces and line breaks alone do not count as text.
    CliResult empty = run({"compose", "--newsgroups", "local.test", "--subject", "S"}, "\n  \n");
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("doesn't contain any text"), std::string::npos) << empty.err;
    // Malformed references and a missing --newsgroups are usage errors with status 2, while a body
    // that cannot be used gives 1.
    EXPECT_EQ(
        run({"compose", "--newsgroups", "local.test", "--subject", "S", "--references", "nobrackets"}, "x\n").status,
        2);
    EXPECT_EQ(run({"compose", "--subject", "S"}, "x\n").status, 2);
    // 0xE9 is é in Latin-1, but in UTF-8 it would start a sequence of three bytes, and here a
    // newline follows.
    CliResult binary = run({"compose", "--newsgroups", "local.test", "--subject", "S"}, "caf\xe9\n");
    EXPECT_EQ(binary.status, 1);
    EXPECT_NE(binary.err.find("UTF-8"), std::string::npos);
    // None of the refusals above may leave a half-made article waiting to be posted.
    EXPECT_TRUE(files("Outbox").empty());
}

TEST_F(TransferServerTest, AStoreInUseIsRefused) {
    // The program holds the lock while it runs; the companion's writers say so.
    std::string storage = fs::path(folder("Outbox")).parent_path().string();
    // An empty path means that no Outbox was found, and the lock file would then be created in the
    // wrong place.
    ASSERT_FALSE(storage.empty());
    std::string lockPath = storage + "/.vellomark.lock";
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open file, so another process that opens the same path is kept out.
    // LOCK_NB makes the test fail instead of hang if someone holds it already.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    std::string who = "Vellomark News, process 4242\n";
    // The holder writes its name into the lock file, and the refusal must repeat this text.
    ASSERT_EQ(pwrite(fd, who.data(), who.size(), 0), ssize_t(who.size()));
    // These commands change the store in different ways, and each must give up with status 1 while
    // the lock is held.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"fetch"}, {"post"}, {"subscribe", "local.test", "--server", "Inn"}, {"server", "remove", "Inn"}}) {
        CliResult r = run(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("in use by Vellomark News, process 4242"), std::string::npos) << r.err;
    }
    // Readers need no lock.
    EXPECT_EQ(run({"server", "list"}).status, 0);
    // Closing the only descriptor releases the lock. The file and the name in it stay, so the next
    // command shows that the lock decides and not the text.
    close(fd);
    // The same subscribe command that was refused in the loop now succeeds.
    CliResult freed = run({"subscribe", "local.test", "--server", "Inn"});
    EXPECT_EQ(freed.status, 0) << freed.err;
}

} // namespace
