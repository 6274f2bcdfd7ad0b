// Posting the Outbox against a scripted peer: the exact lines on the wire (the
// program header lines in place of the file's own, folded lines, doubled
// periods), messages for another server left alone, refusals, and a post cut
// short by a cancel or a lost connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted_peer.h"
#include "upload_fixture.h"

namespace {

using namespace uploadtest;

// Adds nothing to UploadStore; it only gives these tests the suite name Upload.
class Upload : public UploadStore {};

const char *const urlLine = "X-Program-URL: https://vellomark.example/";

// The header list belongs to the NntpSession class and not to one session, so the calls here need
// no connection and each check builds on what the ones before it left in the list.
TEST_F(Upload, ProgramHeaderList) {
    EXPECT_EQ(NntpSession::hdrLines(), (std::vector<std::string>{userAgentLine(), urlLine}));
    EXPECT_FALSE(NntpSession::hdrAdd("user-agent: another")) << "one line per name, case ignored";
    EXPECT_FALSE(NntpSession::hdrAdd("no colon here"));
    // Only the text before the line break is kept: the list below gains "A-First: x" and no
    // Injected line. A CR LF let through would start a header of its own on the wire.
    EXPECT_TRUE(NntpSession::hdrAdd("A-First: x\r\nInjected: y"));
    EXPECT_EQ(NntpSession::hdrLines(), (std::vector<std::string>{"A-First: x", userAgentLine(), urlLine}));
    NntpSession::hdrClear();
    EXPECT_TRUE(NntpSession::hdrLines().empty());
}

TEST_F(Upload, LinesOnTheWire) {
    ScriptedPeer peer;
    const std::string ua = userAgentLine();
    // A stored line equal to the program's own keeps its place, once: the first ua line goes out
    // after Subject and the second copy is dropped. The old X-Program-URL goes together with its
    // folded continuation, while the continuation of X-Long has to stay. The body lines that start
    // with a period are there for the doubling.
    const std::string first = "From: Tester <tester@example.com>\n"
                              "Newsgroups: alt.test\n"
                              "Subject: one\n" +
                              ua +
                              "\n"
                              "X-Long: first part\n"
                              " continued part\n"
                              "X-Program-URL: https://old.example/\n"
                              "\tfolded onto the old address\n" +
                              ua +
                              "\n"
                              "Message-ID: <one@example.com>\n"
                              "\n"
                              ".word\n"
                              ".\n"
                              "..\n"
                              "plain\n";
    // This User-Agent has the program's header name with another value, so it is dropped by name,
    // and the current line is added after the stored headers.
    const std::string second = "From: Tester <tester@example.com>\n"
                               "Newsgroups: alt.test\n"
                               "Subject: two\n"
                               "User-Agent: Vellomark News 0.0.1, Old\n"
                               "Message-ID: <two@example.com>\n"
                               "\n"
                               "body\n";
    const std::string other = "From: x@example.com\nNewsgroups: alt.test\nSubject: other\n\nfor B\n";
    // Program lines that the message lacks follow its stored headers, then comes the line made
    // from its Message-ID, then the blank line. In the body ".word" becomes "..word", "." becomes
    // ".." and ".." becomes "...", so the lone "." that follows can only mean the end of the
    // article.
    peer.send("200 ready\r\n")
        .expect("POST")
        .send("340 send it\r\n")
        .expect("From: Tester <tester@example.com>")
        .expect("Newsgroups: alt.test")
        .expect("Subject: one")
        .expect(ua)
        .expect("X-Long: first part")
        .expect(" continued part")
        .expect("Message-ID: <one@example.com>")
        .expect(urlLine)
        .expect(lockLine("<one@example.com>"))
        .expect("")
        .expect("..word")
        .expect("..")
        .expect("...")
        .expect("plain")
        .expect(".")
        .send("240 article posted\r\n")
        .expect("POST")
        .send("340 send it\r\n")
        .expect("From: Tester <tester@example.com>")
        .expect("Newsgroups: alt.test")
        .expect("Subject: two")
        .expect("Message-ID: <two@example.com>")
        .expect(ua)
        .expect(urlLine)
        .expect(lockLine("<two@example.com>"))
        .expect("")
        .expect("body")
        .expect(".")
        .send("240 article posted\r\n")
        .expect("QUIT")
        .send("205 bye\r\n");
    ASSERT_TRUE(peer.start());
    long long a = makeServer("Peer", "127.0.0.1", peer.port());
    // The second server exists only so that a message can belong to it. The upload is asked for
    // server a alone, and the script has no room for a third POST.
    long long b = makeServer("Other", "127.0.0.1", 9);
    outboxFile("VM000001.vmf", first, a);
    std::string otherPath = outboxFile("VM000002.vmf", other, b);
    outboxFile("VM000003.vmf", second, a);
    std::string otherText = slurp(otherPath);

    std::vector<NntpSession::Progress> seen;
    EXPECT_TRUE(upload(a, &seen)) << joined(errors);
    // The session goes before finish() is called, because the script is complete only once the
    // peer has had its QUIT.
    session.reset();
    EXPECT_TRUE(peer.finish()) << peer.report();
    EXPECT_TRUE(errors.empty()) << joined(errors);

    // Posted messages move from the Outbox to Sent under the same file name; the one for server b
    // keeps both its place and its bytes.
    EXPECT_EQ(filesIn(outbox), std::vector<std::string>{"VM000002.vmf"});
    EXPECT_EQ(slurp(otherPath), otherText);
    EXPECT_EQ(filesIn(sent), (std::vector<std::string>{"VM000001.vmf", "VM000003.vmf"}));
    EXPECT_EQ(slurp(sent + "/VM000001.vmf"), first) << "the stored file is not changed";

    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().type, ACTION_UPLOAD);
    EXPECT_EQ(seen.back().kind, 1);
    // The total counts the messages for this server, so 2 and not the 3 files that were in the
    // Outbox.
    EXPECT_EQ(seen.back().total, 2u);
    EXPECT_EQ(seen.back().current, 2u);
    EXPECT_EQ(seen.back().line, 9u) << "lines of the second article, the program's included";
    // First article: 9 header lines as sent, the blank line and 4 body lines make 14. Second: 7
    // header lines, the blank line and 1 body line make 9. The closing period is not counted in
    // either.
    EXPECT_EQ(seen.back().lines, 14u + 9u);
}

TEST_F(Upload, NothingForThisServerSendsNothing) {
    ScriptedPeer peer;
    // The first thing the peer may hear after its greeting is QUIT, so a POST sent before looking
    // for messages would break the script. Having nothing to send still counts as success.
    peer.send("200 ready\r\n").expect("QUIT").send("205 bye\r\n");
    ASSERT_TRUE(peer.start());
    long long a = makeServer("Peer", "127.0.0.1", peer.port());
    long long b = makeServer("Other", "127.0.0.1", 9);
    outboxFile("VM000001.vmf", "Newsgroups: alt.test\nSubject: b\n\nbody\n", b);
    EXPECT_TRUE(upload(a));
    session.reset();
    EXPECT_TRUE(peer.finish()) << peer.report();
    EXPECT_EQ(filesIn(outbox), std::vector<std::string>{"VM000001.vmf"});
}

TEST_F(Upload, ARefusedArticleKeepsItsMessageAndTheRestGoOut) {
    // The second message of the Outbox, posted after the first was dealt with.
    auto second = [](ScriptedPeer &p, const char *answer) -> ScriptedPeer & {
        // This message has no Message-ID, so the script expects no lock line for it, unlike the
        // first one.
        return p.expect("POST")
            .send("340 go\r\n")
            .expect("Newsgroups: alt.test")
            .expect("Subject: two")
            .expect(userAgentLine())
            .expect(urlLine)
            .expect("")
            .expect("body")
            .expect(".")
            .send(answer);
    };
    // Holds the greeting as well, so it has to open a script; second() then continues on the same
    // connection.
    auto first = [](ScriptedPeer &p, const char *answer) -> ScriptedPeer & {
        return p.send("200 ready\r\n")
            .expect("POST")
            .send("340 go\r\n")
            .expect("Newsgroups: alt.test")
            .expect("Subject: one")
            .expect("Message-ID: <one@example.com>")
            .expect(userAgentLine())
            .expect(urlLine)
            .expect(lockLine("<one@example.com>"))
            .expect("")
            .expect("body")
            .expect(".")
            .send(answer);
    };
    // One server behaviour with the result expected from it: what upload() returns, the files left
    // in each directory, and the error lines.
    struct Row {
        const char *name;
        std::function<void(ScriptedPeer &)> script;
        bool ok;
        std::vector<std::string> outbox, sent;
        std::vector<std::string> errors; // parts of the error lines, in order
    };
    const Row rows[] = {
        {"POST refused: posting itself is, so nothing more is tried",
         [](ScriptedPeer &p) {
             // A 440 answers the POST command itself, before any article is sent. The second
             // message would meet the same answer, so the script allows no second POST, and one
             // error line covers both.
             p.send("200 ready\r\n")
                 .expect("POST")
                 .send("440 posting not allowed\r\n")
                 .expect("QUIT")
                 .send("205 bye\r\n");
         },
         false,
         {"VM000001.vmf", "VM000002.vmf"},
         {},
         {"Couldn't post to server Peer. Response: 440 posting not allowed"}},
        {"article refused: it stays, the next goes out",
         [&](ScriptedPeer &p) {
             // After a 441 the session asks with STAT whether the server has the article anyway.
             // 430 says it does not, so the message stays in the Outbox. The word Date in the
             // refusal brings the second error line, about the clock.
             first(p, "441 Bad \"Date\" header\r\n").expect("STAT <one@example.com>").send("430 no such article\r\n");
             second(p, "240 ok\r\n").expect("QUIT").send("205 bye\r\n");
         },
         false,
         {"VM000001.vmf"},
         {"VM000002.vmf"},
         {"Couldn't post to server Peer. Response: 441 Bad \"Date\" header",
          "Check that this computer's clock, date and time zone are right"}},
        {"a duplicate the server names counts as posted",
         [&](ScriptedPeer &p) {
             // The 435 inside the refusal text already says that the server has the article, so no
             // STAT is expected before the next POST.
             first(p, "441 435 Duplicate\r\n");
             second(p, "240 ok\r\n").expect("QUIT").send("205 bye\r\n");
         },
         true,
         {},
         {"VM000001.vmf", "VM000002.vmf"},
         {}},
        {"a refusal of an article the server holds counts as posted",
         [&](ScriptedPeer &p) {
             // The refusal gives no reason here, so the STAT decides: 223 means the article is
             // there, and the message moves to Sent without an error line.
             first(p, "441 Posting failed\r\n").expect("STAT <one@example.com>").send("223 0 <one@example.com>\r\n");
             second(p, "240 ok\r\n").expect("QUIT").send("205 bye\r\n");
         },
         true,
         {},
         {"VM000001.vmf", "VM000002.vmf"},
         {}},
    };
    int number = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        errors.clear();
        // Empty the Outbox but keep its directory: the tree knows nodes by inode,
        // and a re-made directory could hand the Outbox's old number to the next
        // server directory.
        for (const auto &e : std::filesystem::directory_iterator(outbox)) std::filesystem::remove_all(e.path());
        // Each row uses the same two file names and compares whole directories, so a file left in
        // Sent by one row would fail the next.
        for (const auto &e : std::filesystem::directory_iterator(sent)) std::filesystem::remove_all(e.path());
        ScriptedPeer peer;
        row.script(peer);
        ASSERT_TRUE(peer.start());
        // Servers made by earlier rows are still in the store, so each row gets a name of its own,
        // "Refusal 1" to "Refusal 4".
        long long a = makeServer(("Refusal " + std::to_string(++number)).c_str(), "127.0.0.1", peer.port());
        StorageTree::Node n = node(a);
        // Only this copy of the node is renamed, and the session is built on it, so the error
        // lines say "server Peer" in every row whatever the stored name is.
        Text::copy(n.name, "Peer", sizeof n.name);
        serverNode = n;
        outboxFile("VM000001.vmf", "Newsgroups: alt.test\nSubject: one\nMessage-ID: <one@example.com>\n\nbody\n", a);
        outboxFile("VM000002.vmf", "Newsgroups: alt.test\nSubject: two\n\nbody\n", a);
        session = std::make_unique<NntpSession>(
            &serverNode, [this](const char *line) { errors.push_back(line); }, [] { return false; });
        ASSERT_TRUE(session->connect());
        EXPECT_EQ(session->upload(nullptr, ACTION_UPLOAD), row.ok);
        session.reset();
        EXPECT_TRUE(peer.finish()) << peer.report();
        EXPECT_EQ(filesIn(outbox), row.outbox);
        EXPECT_EQ(filesIn(sent), row.sent);
        // The sizes must agree before the loop below, which uses one index for both lists.
        ASSERT_EQ(errors.size(), row.errors.size()) << joined(errors);
        for (size_t i = 0; i < errors.size(); ++i)
            EXPECT_NE(errors[i].find(row.errors[i]), std::string::npos) << errors[i];
    }
}

// A lone period tells the server that the article is complete. Sent after an interruption, it
// would get a truncated article published, so both rounds check that it never went out.
TEST_F(Upload, CutShortNeverSendsTheEnd) {
    std::string body;
    for (int i = 0; i < 50; ++i) body += "line " + std::to_string(i) + "\n";
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "connection lost");
        errors.clear();
        cancelNow = false;
        // The log is searched further down, so each round starts without the lines of the round
        // before.
        std::filesystem::remove(logPath());
        ScriptedPeer peer;
        peer.send("200 ready\r\n").expect("POST").send("340 go\r\n").expect("Newsgroups: alt.test");
        // In the cancel round the peer keeps the connection open and says nothing, which leaves
        // the cancel as the reason to stop. In the other round it hangs up after reading the first
        // header line.
        if (cancel) peer.silent(500);
        else peer.close();
        ASSERT_TRUE(peer.start());
        long long a = makeServer(cancel ? "Cancel" : "Lost", "127.0.0.1", peer.port());
        std::string path = outboxFile("VM000001.vmf", "Newsgroups: alt.test\nSubject: s\n\n" + body, a);
        progressHook = [&](const NntpSession::Progress *p) {
            if (cancel && p->line == 5) cancelNow = true;
            // Gives the peer time to close. Without the pause this small article could be in the
            // socket buffers, closing period included, before the connection is gone.
            if (!cancel && p->line == 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        };
        EXPECT_FALSE(upload(a));
        session.reset();
        // The result is left unchecked, as the conversation is broken off on purpose.
        peer.finish();
        EXPECT_EQ(filesIn(outbox), std::vector<std::string>{"VM000001.vmf"});
        EXPECT_TRUE(filesIn(sent).empty());
        std::string log = logText();
        // Shows that sent lines do reach the log; without this, the missing period below would
        // prove nothing.
        EXPECT_NE(log.find("  S: Newsgroups: alt.test\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("  S: .\n"), std::string::npos) << log;
        std::filesystem::remove(path);
    }
}

// A server that answers 340 and then stops reading: once the socket buffers are
// full the send is stuck in the kernel, and still a cancel ends it at once and
// the server's timeout ends it with an error line; the message stays.
TEST_F(Upload, AServerThatStopsReadingEndsTheSendOnCancelOrTimeout) {
    using Clock = std::chrono::steady_clock;
    std::string body;
    const std::string line(900, 'x');
    for (int i = 0; i < 12000; ++i) body += line + "\n"; // 10.8 MB, well over what the buffers hold
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "timeout");
        errors.clear();
        cancelNow = false;
        std::filesystem::remove(logPath());
        ScriptedPeer peer;
        // The small receive buffer makes the peer's side fill up early, and the 30 seconds of
        // silence outlast both rounds, so it is not the peer that ends the wait.
        peer.receiveBuffer(4096).send("200 ready\r\n").expect("POST").send("340 go\r\n").silent(30000);
        ASSERT_TRUE(peer.start());
        long long a = makeServer(cancel ? "Cancel" : "Timeout", "127.0.0.1", peer.port());
        StorageTree::Node n = node(a);
        // With 60 seconds in the cancel round, a send that ends within half a second can't have
        // been ended by the timeout. The other round uses 1 second to keep the test short.
        n.server.timeout = (cancel ? 60000 : 1000) * ms;
        ASSERT_TRUE(StorageTree::instance().nodeSave(&n));
        std::string path = outboxFile("VM000001.vmf", "Newsgroups: alt.test\nSubject: big\n\n" + body, a);

        // Stuck: no line has gone out for 300 ms.
        std::atomic<int64_t> lastLine{0};
        std::atomic<bool> done{false};
        std::atomic<int64_t> stuckAt{0};
        auto now = [] { return Clock::now().time_since_epoch().count(); };
        progressHook = [&](const NntpSession::Progress *) { lastLine = now(); };
        // The thread inside upload() is blocked in the send and reports no progress, so a second
        // thread has to notice the standstill and raise the cancel.
        std::thread watcher([&] {
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                // lastLine is 0 until the first line goes out, so connecting does not count as
                // stuck. stuckAt is set once and then kept, as the times below are measured from
                // it.
                if (lastLine != 0 && stuckAt == 0 &&
                    Clock::duration(now() - lastLine) > std::chrono::milliseconds(300)) {
                    stuckAt = now();
                    if (cancel) cancelNow = true;
                }
            }
        });
        EXPECT_FALSE(upload(a));
        int64_t ended = now();
        // The watcher loops until done is set, and it has to be joined before the ASSERT lines
        // below: they return from the test, and destroying a thread that is still joinable ends
        // the program.
        done = true;
        watcher.join();
        session.reset();
        ASSERT_NE(stuckAt.load(), 0) << "the send never got stuck";
        auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(ended - stuckAt));
        if (cancel) {
            EXPECT_LT(after.count(), 500) << "a cancel ends a stuck send at once";
            // A cancel is the user's own wish, so it makes upload() return false but adds no error
            // line.
            EXPECT_TRUE(errors.empty()) << joined(errors);
        } else {
            // Stuck counts from 300 ms after the last line; the timeout from that line.
            EXPECT_LT(after.count(), 700 + 1500) << "the timeout is 1 second";
            ASSERT_EQ(errors.size(), 1u) << joined(errors);
            EXPECT_NE(errors[0].find("Couldn't send message 1 of 1 to server Timeout: Timed out: the server stopped "
                                     "taking data"),
                      std::string::npos)
                << errors[0];
        }
        EXPECT_EQ(filesIn(outbox), std::vector<std::string>{"VM000001.vmf"});
        EXPECT_TRUE(filesIn(sent).empty());
        EXPECT_EQ(logText().find("  S: .\n"), std::string::npos);
        // The hook refers to variables of this round, so it is taken out before they go out of
        // scope.
        progressHook = nullptr;
        std::filesystem::remove(path);
    }
}

} // namespace
