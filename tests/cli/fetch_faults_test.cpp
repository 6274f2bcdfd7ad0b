// vellomark-cli fetch against scripted servers: a GROUP answer without article
// numbers, and a fetch cancelled with Ctrl+C while the overview is coming.
#include <signal.h>

#include <chrono>
#include <thread>

#include "cli/cli_runner.h"
#include "support/scripted_peer.h"

namespace {

// Runs fetch against a local peer that plays a fixed NNTP conversation, and checks the exit status
// and the text on standard error. A test writes the script, starts the peer, and lets serverAt
// register it and subscribe to the group; the fetch then has to follow the script command by
// command.
class FetchFaultsTest : public CliTest {
protected:
    // The peer must be started first, as its port goes into the server entry.
    void serverAt(const ScriptedPeer &peer) {
        CliResult add = run({"server", "add", "Peer", "--host", "127.0.0.1", "--port", std::to_string(peer.port()),
                             "--security", "none"});
        ASSERT_EQ(add.status, 0) << add.err;
        CliResult sub = run({"subscribe", "alt.test", "--server", "Peer", "--headers", "--later"});
        ASSERT_EQ(sub.status, 0) << sub.err;
    }
};

TEST_F(FetchFaultsTest, AGroupAnswerWithoutNumbersFailsTheFetch) {
    ScriptedPeer peer;
    // The code 211 reports success, but words stand where the numbers belong, so the client must
    // reject the answer by its content and still close with QUIT.
    peer.send("200 ready\r\n")
        .expect("GROUP alt.test")
        .send("211 many first last alt.test\r\n")
        .expect("QUIT")
        .send("205 bye\r\n");
    ASSERT_TRUE(peer.start());
    serverAt(peer);
    CliResult r = run({"fetch"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Server Peer answered GROUP alt.test without a count and a first and last article number: "
                         "211 many first last alt.test"),
              std::string::npos)
        << r.err;
    // Said once: no line of the group's failure besides, and no error tally.
    EXPECT_EQ(r.err.find("alt.test: failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("fetched 1 group, 0 headers, 0 articles, "), std::string::npos) << r.err;
    EXPECT_TRUE(peer.finish()) << peer.report();
}

TEST_F(FetchFaultsTest, ACancelledFetchSaysSo) {
    // Three of the nine articles announced by the 211 line, without the lone dot that ends a
    // multi-line answer, so the client is still waiting for more when the signal comes.
    std::string over = "224 overview follows\r\n";
    for (int n = 1; n <= 3; n++)
        over += std::to_string(n) + "\tarticle " + std::to_string(n) + "\tA <a@example.com>\t1 Dec 2026\t<" +
                std::to_string(n) + "@peer.example>\t\t100\t3\r\n";
    ScriptedPeer peer;
    peer.send("200 ready\r\n")
        .expect("GROUP alt.test")
        .send("211 9 1 9 alt.test\r\n")
        .expect("LIST OVERVIEW.FMT")
        .send("503 no list\r\n")
        .expect("OVER 1-9")
        .send(over)
        .silent(20000);
    ASSERT_TRUE(peer.start());
    serverAt(peer);
    const std::string err = root_ + "/cancel.err";
    pid_t pid = fork();
    if (pid == 0) exec({"fetch"}, "/dev/null", root_ + "/cancel.out", err);
    ASSERT_GT(pid, 0);
    // Time for the child to connect and read the three lines; a signal sent sooner could change
    // the header counts checked below.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string text = slurp(err);
    // The signal has to be caught and turned into status 1; a process killed by it would fail
    // WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << text;
    EXPECT_NE(text.find("fetch cancelled\n"), std::string::npos) << text;
    EXPECT_NE(text.find("alt.test: cancelled after 3 headers"), std::string::npos) << text;
    EXPECT_NE(text.find("fetch cancelled after 1 group, 3 headers, "), std::string::npos) << text;
    EXPECT_EQ(text.find("failed after"), std::string::npos) << text;
}

} // namespace
