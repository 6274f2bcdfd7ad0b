// vellomark-cli post to a server that answers 340 and then reads no more: once
// the socket buffers are full the send is stuck, and Ctrl+C still ends the
// companion at once, with the article kept in the Outbox.
#include <signal.h>

#include <chrono>
#include <thread>

#include "cli/cli_runner.h"
#include "support/scripted_peer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class StuckPostTest : public CliTest {};

TEST_F(StuckPostTest, CtrlCEndsASendTheServerStoppedReading) {
    ScriptedPeer peer;
    peer.receiveBuffer(4096).send("200 ready\r\n").expect("POST", 20000).send("340 go\r\n").silent(60000);
    ASSERT_TRUE(peer.start());
    CliResult add = run({"server", "add", "Stuck", "--host", "127.0.0.1", "--port", std::to_string(peer.port()),
                         "--security", "none", "--name", "Test Poster", "--email", "poster@vellomark.test"});
    ASSERT_EQ(add.status, 0) << add.err;
    std::string body;
    for (int i = 0; i < 150000; ++i) body += "A line of the article that the server will never read to its end.\n";
    CliResult compose = run({"compose", "--newsgroups", "alt.test", "--subject", "stuck"}, body);
    ASSERT_EQ(compose.status, 0) << compose.err;

    pid_t pid = spawn({"post"});
    ASSERT_GT(pid, 0);
    // Long enough for the buffers to fill and the send to wait on the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the post ended before it was stuck";
    kill(pid, SIGINT);
    auto sent = Clock::now();
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - sent < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    ASSERT_EQ(done, pid) << "still stuck 10 s after Ctrl+C";
    // Off a terminal the companion looks for Ctrl+C once a second; the send itself ends at once.
    EXPECT_LT(took, 2500);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;

    size_t outbox = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().parent_path().filename() == "Outbox") ++outbox;
    EXPECT_EQ(outbox, 1u);
}

} // namespace
