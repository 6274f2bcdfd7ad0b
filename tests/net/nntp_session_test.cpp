// The NNTP session against a scripted peer: greetings, login, responses, data
// blocks, every fault a real server does not produce, and the transfer log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/nntp_session.h"
#include "nntp_fixture.h"
#include "support/scripted_peer.h"

namespace {

using namespace nntptest;
using SteadyClock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a test cannot distort the limits
// checked with it.
long long elapsedMs(SteadyClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
}

// Each test gets its own node, error list and cancel flag, and scripts its own peer. The session
// reports through the first callback and asks the second whether to give up.
class Session : public NntpStore {
protected:
    // The session is given the address of the node member, so only one session from open() should
    // live at a time. Without further arguments it has a five second timeout and no login.
    std::unique_ptr<NntpSession> open(uint16_t port, int64_t timeout = 5000 * ms, bool login = false,
                                      const char *user = "", const char *pass = "") {
        node = server("Peer", "127.0.0.1", port, timeout, login, user, pass);
        return std::make_unique<NntpSession>(
            &node, [this](const char *line) { errors.push_back(line); }, [this] { return cancelNow.load(); });
    }
    std::string allErrors() const { return joined(errors); }

    StorageTree::Node node;
    std::vector<std::string> errors;
    // Atomic because the cancel test sets it from a second thread while the session reads it
    // through its callback.
    std::atomic<bool> cancelNow{false};
};

// ---- Greetings ----------------------------------------------------------------

struct GreetingRow {
    const char *name;
    // Fills in the peer's steps; it runs before the peer is started.
    std::function<void(ScriptedPeer &)> script;
    bool connects;
    const char *error; // the error line's text after the time, or null for none
};

TEST_F(Session, GreetingDecidesTheConnect) {
    // The rows expect "within 1 second" although the timeout is 300 ms: a timeout below one second
    // is shown as 1 second.
    const int64_t timeout = 300 * ms;
    const GreetingRow rows[] = {
        {"200", [](ScriptedPeer &p) { p.send("200 news.example ready\r\n").expect("QUIT").send("205 bye\r\n"); }, true,
         nullptr},
        {"201", [](ScriptedPeer &p) { p.send("201 no posting\r\n").expect("QUIT").send("205 bye\r\n"); }, true,
         nullptr},
        {"502", [](ScriptedPeer &p) { p.send("502 access denied\r\n").silent(2000); }, false,
         "Couldn't connect to server Peer. Response: 502 access denied"},
        {"not a status", [](ScriptedPeer &p) { p.send("hello there\r\n").silent(2000); }, false,
         "Server Peer returned an invalid response: hello there"},
        {"closed", [](ScriptedPeer &p) { p.close(); }, false,
         "Couldn't get data from server Peer: Connection has been closed"},
        {"missing", [](ScriptedPeer &p) { p.silent(3000); }, false,
         "Couldn't get data from server Peer: Timed out: the response did not come in full within 1 second"},
        {"cut in half, then silence", [](ScriptedPeer &p) { p.send("200 news.ex").silent(3000); }, false,
         "Couldn't get data from server Peer: Timed out: the response did not come in full within 1 second"},
    };
    for (const GreetingRow &row : rows) {
        SCOPED_TRACE(row.name);
        errors.clear();
        // The log would otherwise carry over from row to row, and the search for a missing QUIT
        // would find one from an earlier row.
        std::filesystem::remove(logPath());
        ScriptedPeer peer;
        row.script(peer);
        ASSERT_TRUE(peer.start());
        auto begun = SteadyClock::now();
        {
            auto s = open(peer.port(), timeout);
            EXPECT_EQ(s->connect(), row.connects);
            EXPECT_EQ(s->failed(), !row.connects);
            // The destructor follows right after this call, so the session is closed twice, yet
            // the script has room for only one QUIT.
            s->disconnect();
        }
        // The limit is 1800 ms, while the silent peers hold the connection for 2000 or 3000 ms. A
        // session that waited for the peer to hang up would go over it.
        EXPECT_LT(elapsedMs(begun), 300 + 1500) << "waited past the server's timeout";
        std::string log = logText();
        // The connect time is logged for refused connections too.
        EXPECT_NE(log.find("Total connect time: "), std::string::npos) << log;
        // Only the accepted rows play their script to the end. In the others the session leaves
        // while the peer may still be in its silent step, so finish() is not asked.
        if (row.connects) {
            EXPECT_TRUE(peer.finish()) << peer.report();
            EXPECT_TRUE(errors.empty()) << allErrors();
            EXPECT_NE(log.find("  S: QUIT\n"), std::string::npos) << log;
        } else {
            ASSERT_EQ(errors.size(), 1u) << allErrors();
            // The two blanks are the gap after the time stamp, so this also checks that the
            // message starts right there.
            EXPECT_NE(errors[0].find(std::string("  ") + row.error), std::string::npos) << errors[0];
            // The error callback gets a single line, even though the log puts "Response:" on a
            // line of its own.
            EXPECT_EQ(errors[0].find('\n'), std::string::npos);
            EXPECT_EQ(log.find("S: QUIT"), std::string::npos) << "a failed session must not send QUIT\n" << log;
        }
    }
}

// ---- Login ----------------------------------------------------------------------

TEST_F(Session, LoginOutcomes) {
    struct Row {
        const char *name;
        const char *afterUser;
        // Doubles as the switch for the script: with null the peer expects QUIT next, so a
        // password sent anyway would break the script.
        const char *afterPass; // null: no password may be sent
        bool ok;
    } rows[] = {
        {"accepted", "381 password please", "281 welcome", true},
        {"no password wanted", "281 welcome", nullptr, true},
        {"user refused", "482 go away", nullptr, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        errors.clear();
        ScriptedPeer peer;
        peer.send("200 hi\r\n").expect("AUTHINFO USER bob").send(std::string(row.afterUser) + "\r\n");
        if (row.afterPass) peer.expect("AUTHINFO PASS open-sesame-42").send(std::string(row.afterPass) + "\r\n");
        // QUIT is expected in the refused row as well: a refused login is an answer, not a broken
        // connection, so the session still says goodbye.
        peer.expect("QUIT").send("205 bye\r\n");
        ASSERT_TRUE(peer.start());
        {
            auto s = open(peer.port(), 5000 * ms, true, "bob", "open-sesame-42");
            ASSERT_TRUE(s->connect());
            EXPECT_EQ(s->login(), row.ok);
        }
        EXPECT_TRUE(peer.finish()) << peer.report();
        EXPECT_EQ(errors.empty(), row.ok) << allErrors();
    }
    // The log is not removed between the rows, so this one search covers all three logins.
    EXPECT_EQ(logText().find("open-sesame-42"), std::string::npos);
}

// Masking has to work on received text as well as on the command that is sent, because here the
// password comes back inside the server's answer.
TEST_F(Session, WrongPasswordReachesTheErrorListButThePasswordDoesNot) {
    ScriptedPeer peer;
    // A careless server that repeats what it was given.
    peer.send("200 hi\r\n")
        .expect("AUTHINFO USER bob")
        .send("381 password please\r\n")
        .expect("AUTHINFO PASS s3cret-Pw")
        .send("481 rejected s3cret-Pw for bob\r\n")
        .expect("QUIT")
        .send("205 bye\r\n");
    ASSERT_TRUE(peer.start());
    {
        auto s = open(peer.port(), 5000 * ms, true, "bob", "s3cret-Pw");
        ASSERT_TRUE(s->connect());
        EXPECT_FALSE(s->login());
    }
    EXPECT_TRUE(peer.finish()) << peer.report();
    ASSERT_EQ(errors.size(), 1u) << allErrors();
    // "481 rejected s3cret-Pw for bob" must turn into "481 rejected ******** for bob": only the
    // password is replaced and the rest of the answer stays readable.
    EXPECT_NE(errors[0].find("Couldn't log in to server Peer. Response: 481 rejected ******** for bob"),
              std::string::npos)
        << errors[0];
    std::string log = logText();
    // The user name is logged in clear; only the PASS argument is masked.
    EXPECT_NE(log.find("  S: AUTHINFO USER bob\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  S: AUTHINFO PASS ********\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret-Pw"), std::string::npos) << log;
    EXPECT_EQ(allErrors().find("s3cret-Pw"), std::string::npos);
}

// ---- Responses and data blocks -------------------------------------------------------

TEST_F(Session, ResponsesReportTheirFailures) {
    ScriptedPeer peer;
    peer.send("200 hi\r\n")
        .expect("GROUP alt.missing")
        .send("411 no such group\r\n")
        .expect("GROUP alt.broken")
        .send("503 program fault\r\n")
        .expect("GROUP alt.quiet")
        .send("411 no such group\r\n")
        .expect("POST")
        .send("441 posting failed: bad Date in message\r\n")
        .expect("QUIT")
        .send("205 bye\r\n");
    ASSERT_TRUE(peer.start());
    {
        auto s = open(peer.port());
        ASSERT_TRUE(s->connect());
        ASSERT_TRUE(s->send("GROUP alt.missing"));
        // With reporting on, a refusal comes back as 0 and the status is found only in the error
        // line.
        EXPECT_EQ(s->response("select newsgroup", true), 0u);
        ASSERT_TRUE(s->send("GROUP alt.broken"));
        EXPECT_EQ(s->response("select newsgroup", true), 0u);
        // Not reporting: the status comes back and nothing is logged as an error.
        ASSERT_TRUE(s->send("GROUP alt.quiet"));
        EXPECT_EQ(s->response("select newsgroup", false), 411u);
        ASSERT_TRUE(s->send("POST"));
        // This call passes true as its last argument and leaves three error lines: the response
        // itself and two hints, on the clock and on host names.
        EXPECT_EQ(s->response("post to", true, nullptr, 0, true), 0u);
        // Refusals leave the session usable, which is why four of them in a row can share one
        // connection and QUIT still follows.
        EXPECT_FALSE(s->failed());
    }
    EXPECT_TRUE(peer.finish()) << peer.report();
    // One for each refused GROUP that was reported, none for alt.quiet, and three for POST: 1 + 1
    // + 0 + 3.
    ASSERT_EQ(errors.size(), 5u) << allErrors();
    EXPECT_NE(errors[0].find("Couldn't select newsgroup server Peer. Response: 411 no such group"), std::string::npos);
    EXPECT_NE(errors[1].find("Couldn't select newsgroup server Peer. Response: 503 program fault"), std::string::npos);
    EXPECT_NE(errors[2].find("Couldn't post to server Peer. Response: 441"), std::string::npos);
    EXPECT_NE(errors[3].find("clock, date and time zone are right"), std::string::npos);
    EXPECT_NE(errors[4].find("host and domain names"), std::string::npos);
}

// Reads a data block to its end; the pieces as read.
std::vector<std::string> block(NntpSession &s, size_t capacity, bool *ok) {
    std::vector<std::string> lines;
    // The capacity counts the terminating zero, so 1001 gives pieces of up to 1000 characters.
    std::vector<char> buf(capacity);
    bool end = false;
    *ok = true;
    while (!end) {
        if (!s.readData(buf.data(), buf.size(), &end)) {
            *ok = false;
            break;
        }
        // Copies up to the first zero byte. Nothing is lost by that, since a NUL in the data is
        // delivered as a blank.
        if (!end) lines.push_back(buf.data());
    }
    return lines;
}

TEST_F(Session, DataBlockRules) {
    std::string longLine(1500, 'x');
    // Marks every hundredth character with its own letter, "a" at 0 up to "o" at 1400, so a cut in
    // the wrong place or a lost stretch changes the text. The piece after the cut at 1000 has to
    // begin with "k".
    for (size_t i = 0; i < longLine.size(); i += 100) longLine[i] = char('a' + i / 100);
    ScriptedPeer peer;
    // The text with the NUL is given its length, 3 + 1 + 4 = 8, because a plain literal would stop
    // at the zero byte. The CR before it has no LF and must end a line by itself.
    peer.send("200 hi\r\n")
        .expect("ARTICLE 7")
        .send("220 7 <a@b> article\r\n"
              "Subject: dots\r\n"
              "\r\n"
              "..leading dot\r\n"
              "...\r\n"
              ".x stays\r\n"
              "lf only\n"
              "lone cr\r" +
              std::string("nul\0here", 8) + "\r\n" + longLine + "\r\n" + ".\r\n")
        .expect("QUIT")
        .send("205 bye\r\n");
    ASSERT_TRUE(peer.start());
    {
        auto s = open(peer.port());
        ASSERT_TRUE(s->connect());
        ASSERT_TRUE(s->send("ARTICLE 7"));
        ASSERT_EQ(s->response("retrieve message from", false), 220u);
        bool ok;
        std::vector<std::string> lines = block(*s, 1001, &ok);
        EXPECT_TRUE(ok);
        // One period is dropped only where a line begins with two, so "..." becomes ".." and ".x
        // stays" is untouched. CRLF, a bare LF and a bare CR each end a line. The 1500 characters
        // come as 1000, then a blank and the other 500; the blank marks a continued piece.
        const std::vector<std::string> expected = {"Subject: dots",
                                                   "",
                                                   ".leading dot",
                                                   "..",
                                                   ".x stays",
                                                   "lf only",
                                                   "lone cr",
                                                   "nul here",
                                                   longLine.substr(0, 1000),
                                                   " " + longLine.substr(1000)};
        EXPECT_EQ(lines, expected);
    }
    EXPECT_TRUE(peer.finish()) << peer.report();
    EXPECT_TRUE(errors.empty()) << allErrors();
}

TEST_F(Session, TenMegabyteLineInADataBlockKeepsTheFraming) {
    // Received lines are logged only at level 2, so level 1 keeps the 10 MB out of the log.
    storageTransferLogging = 1;
    const size_t size = 10 * 1024 * 1024;
    std::string huge(size, 'y');
    huge[0] = '.'; // a cut piece must never look like the end of the block
    ScriptedPeer peer;
    peer.send("200 hi\r\n")
        .expect("BODY 1")
        .send("222 1 <a@b> body\r\n" + huge + "\r\nlast\r\n.\r\n")
        .expect("QUIT")
        .send("205 bye\r\n");
    ASSERT_TRUE(peer.start());
    {
        auto s = open(peer.port());
        ASSERT_TRUE(s->connect());
        ASSERT_TRUE(s->send("BODY 1"));
        ASSERT_EQ(s->response("retrieve message from", false), 222u);
        s->answerLimit("BODY 1", 0, 0, true);
        bool ok;
        std::vector<std::string> lines = block(*s, 1001, &ok);
        ASSERT_TRUE(ok);
        // At least two pieces and "last"; the checks on the first and last entries below rely on
        // the list not being empty.
        ASSERT_GT(lines.size(), 2u);
        EXPECT_EQ(lines.back(), "last");
        size_t total = 0;
        // Stops before the final entry, which is the separate line "last".
        for (size_t i = 0; i + 1 < lines.size(); i++) {
            if (i > 0) {
                ASSERT_EQ(lines[i][0], ' ') << "piece " << i;
                // The leading blank was added by the session and is not part of the line, so it is
                // left out of the sum. The total then matches the 10485760 characters sent, which
                // shows that no cut lost or doubled one.
                total += lines[i].size() - 1;
            } else {
                total += lines[i].size();
            }
        }
        EXPECT_EQ(total, size);
        // A single period followed by other text isn't stuffing, so it must survive.
        EXPECT_EQ(lines[0].substr(0, 3), ".yy");
    }
    EXPECT_TRUE(peer.finish()) << peer.report();
}

// A body read as one block: lines that run across the receive buffer's fills
// come whole, dots are unstuffed, a line past the cap is left out while the
// block is read to its end, and the next answer is framed as before.
TEST_F(Session, BodyReadAsOneBlock) {
    std::string wide(300 * 1024, 'w'); // more than two fills of the buffer
    std::string body;
    // Each line has about 100 characters, which makes some 300 KB in all: enough lines for many of
    // them to fall across the edge of a buffer fill.
    for (int i = 0; i < 3000; ++i) body += "line " + std::to_string(i) + std::string(90, 'z') + "\r\n";
    ScriptedPeer peer;
    peer.send("200 hi\r\n")
        .expect("BODY 1")
        .send("222 1 <a@b> body\r\n..dot\r\nlf only\n" + body + wide + "\r\nafter\r\n.\r\n")
        .expect("BODY 2")
        .send("222 2 <c@d> body\r\n" + wide + "\r\n.\r\n")
        .expect("BODY 3")
        .send("222 3 <e@f> body\r\n" + body + ".\r\n")
        .expect("QUIT")
        .send("205 bye\r\n");
    ASSERT_TRUE(peer.start());
    {
        auto s = open(peer.port());
        ASSERT_TRUE(s->connect());
        ASSERT_TRUE(s->send("BODY 1"));
        ASSERT_EQ(s->response("retrieve message from", false), 222u);
        s->answerLimit("BODY 1", 0, 0, true);
        std::string got;
        bool tooLong = true;
        // The cap of 16384 applies to a single line. The wide one, with 307200 characters, is
        // dropped and only reported through tooLong; the call itself still succeeds.
        ASSERT_TRUE(s->readBlock(&got, 16384, &tooLong));
        std::string unix;
        // Builds the expected text by turning each CRLF into LF. After the last line, at equals
        // the size and the loop ends.
        for (size_t at = 0; at < body.size(); at = body.find('\n', at) + 1) {
            size_t end = body.find('\r', at);
            unix += body.substr(at, end - at) + "\n";
        }
        EXPECT_TRUE(tooLong);
        // "after" follows the dropped line directly, without an empty line in its place. Comparing
        // inside EXPECT_TRUE keeps a mismatch from printing hundreds of kilobytes.
        EXPECT_TRUE(got == ".dot\nlf only\n" + unix + "after\n");

        // The same wide line under a cap it fits.
        ASSERT_TRUE(s->send("BODY 2"));
        ASSERT_EQ(s->response("retrieve message from", false), 222u);
        s->answerLimit("BODY 2", 0, 0, true);
        got.clear();
        // The cap equals the line's length exactly, so it is inclusive and doesn't count the line
        // end. tooLong still holds true from the first read, so the call has to reset it.
        ASSERT_TRUE(s->readBlock(&got, wide.size(), &tooLong));
        EXPECT_FALSE(tooLong);
        EXPECT_TRUE(got == wide + "\n");

        // Past the answer's byte cap the session ends.
        ASSERT_TRUE(s->send("BODY 3"));
        ASSERT_EQ(s->response("retrieve message from", false), 222u);
        // The third argument caps the whole answer in bytes. No line of this body comes near
        // 16384, but together they pass 10000 after about a hundred lines.
        s->answerLimit("BODY 3", 0, 10000, true);
        got.clear();
        EXPECT_FALSE(s->readBlock(&got, 16384, &tooLong));
        EXPECT_TRUE(s->failed());
    }
    // The result is ignored because the script can't complete: a failed session sends no QUIT.
    peer.finish();
    EXPECT_NE(allErrors().find("ran past"), std::string::npos) << allErrors();
}

// A status line is small by nature: one past 4 KB, or one that drips in, ends
// the session within the timeout instead of being read on or as the next answer.
TEST_F(Session, OverlongOrDrippingStatusLinesEndTheSession) {
    struct Row {
        const char *name;
        std::function<void(ScriptedPeer &)> greeting;
        const char *error;
    };
    const Row rows[] = {
        {"10 MB greeting", [](ScriptedPeer &p) { p.send("200 " + std::string(10 * 1024 * 1024, 'z') + "\r\n"); },
         "Server Peer answered the connection with a status line longer than 4096 bytes"},
        {"endless greeting", [](ScriptedPeer &p) { p.send("200 ").repeat(std::string(4096, 'z'), size_t(1) << 30); },
         "Server Peer answered the connection with a status line longer than 4096 bytes"},
        // 2 KB a second: more than enough to keep a large answer going, yet the
        // line is not complete within the timeout.
        {"greeting dripping in",
         [](ScriptedPeer &p) {
             p.send("200 ");
             // The drip makes 4 + 40 * 100 = 4004 bytes, just under the 4096 limit, so only the
             // timeout can end it. It lasts two seconds against a timeout of 500 ms, while the
             // gaps are only 50 ms. A timer that started again with each read would never run out.
             for (int i = 0; i < 40; i++) p.send(std::string(100, 'z')).silent(50);
         },
         "Timed out: the response did not come in full within"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        errors.clear();
        ScriptedPeer peer;
        row.greeting(peer);
        ASSERT_TRUE(peer.start());
        auto begun = SteadyClock::now();
        {
            auto s = open(peer.port(), 500 * ms);
            EXPECT_FALSE(s->connect());
        }
        // Shorter than the two seconds of dripping, so a session that read the line to its end
        // would be caught.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - begun).count(), 1500);
        // Fatal, because the next line reads the first entry.
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors[0].find(row.error), std::string::npos) << errors[0];
    }
}

TEST_F(Session, ConnectionClosedInTheMiddleOfADataBlock) {
    ScriptedPeer peer;
    // The connection closes inside the line "From: a", with no line end and no final period.
    peer.send("200 hi\r\n").expect("ARTICLE 2").send("220 2 <x@y>\r\nSubject: cut\r\nFrom: a").close();
    ASSERT_TRUE(peer.start());
    auto begun = SteadyClock::now();
    {
        auto s = open(peer.port(), 2000 * ms);
        ASSERT_TRUE(s->connect());
        ASSERT_TRUE(s->send("ARTICLE 2"));
        ASSERT_EQ(s->response("retrieve message from", false), 220u);
        bool ok;
        std::vector<std::string> lines = block(*s, 1001, &ok);
        EXPECT_FALSE(ok);
        // Only the complete line is delivered. The unfinished "From: a" is dropped instead of
        // being passed off as a header.
        EXPECT_EQ(lines, std::vector<std::string>{"Subject: cut"});
        // The next command fails quietly: the connection is gone.
        EXPECT_FALSE(s->send("QUIT"));
        EXPECT_FALSE(s->connected());
    }
    // Below the timeout of 2000 ms: the close has to be noticed as such and not waited out.
    EXPECT_LT(elapsedMs(begun), 1500);
    EXPECT_TRUE(peer.finish()) << peer.report();
    // The failed read is the only error; the refused send after it adds none.
    ASSERT_EQ(errors.size(), 1u) << allErrors();
    EXPECT_NE(errors[0].find("Couldn't get data from server Peer: Connection has been closed"), std::string::npos);
    EXPECT_NE(logText().find("Total connect time: "), std::string::npos);
}

// After a timeout the answer to GROUP may still arrive late and would be taken for the answer to
// the next command. The session therefore counts as failed and sends nothing more, not even QUIT.
TEST_F(Session, ReadTimeoutMeansNoQuit) {
    ScriptedPeer peer;
    peer.send("200 hi\r\n").expect("GROUP alt.slow").silent(3000);
    ASSERT_TRUE(peer.start());
    auto begun = SteadyClock::now();
    {
        auto s = open(peer.port(), 300 * ms);
        ASSERT_TRUE(s->connect());
        ASSERT_TRUE(s->send("GROUP alt.slow"));
        EXPECT_EQ(s->response("select newsgroup", true), 0u);
        EXPECT_TRUE(s->failed());
        EXPECT_FALSE(s->send("GROUP alt.other")); // nothing more is sent once failed
        s->disconnect();
    }
    EXPECT_LT(elapsedMs(begun), 300 + 1500);
    std::string log = logText();
    EXPECT_EQ(log.find("S: QUIT"), std::string::npos) << log;
    EXPECT_EQ(log.find("S: GROUP alt.other"), std::string::npos) << log;
    EXPECT_NE(log.find("Total connect time: "), std::string::npos) << log;
    // Only the timed out response is reported; the refused send and the disconnect stay silent.
    EXPECT_EQ(errors.size(), 1u) << allErrors();
}

TEST_F(Session, CancelEndsAWaitAtOnce) {
    ScriptedPeer peer;
    peer.send("200 hi\r\n").expect("GROUP alt.slow").silent(5000);
    ASSERT_TRUE(peer.start());
    // The timeout is 30 seconds and the peer stays silent for five, so a return within one second
    // can only come from the cancel flag.
    auto s = open(peer.port(), 30000 * ms);
    ASSERT_TRUE(s->connect());
    ASSERT_TRUE(s->send("GROUP alt.slow"));
    std::thread user([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancelNow = true;
    });
    auto begun = SteadyClock::now();
    EXPECT_EQ(s->response("select newsgroup", true), 0u);
    // The thread must be joined before it goes out of scope, since destroying a joinable
    // std::thread ends the program.
    user.join();
    EXPECT_LT(elapsedMs(begun), 1000);
    EXPECT_TRUE(s->failed());
    EXPECT_TRUE(s->cancel());
    s->disconnect();
    EXPECT_EQ(logText().find("S: QUIT"), std::string::npos);
    // A cancel is not an error the user has to read about.
    EXPECT_TRUE(errors.empty()) << allErrors();
}

TEST_F(Session, CommandsAreOneLineAndServerTextOnlyReachesTheLog) {
    ScriptedPeer peer;
    // The greeting carries path and shell text and some control bytes, the latter with an explicit
    // length of 5 because they begin with a zero byte. It still counts as an ordinary 200.
    peer.send("200 ../../../../tmp/evil $(touch /tmp/vm-pwned) `id` " + std::string("\0\x1b[2J", 5) + "\r\n")
        .expect("GROUP alt.test")
        .send("211 1 1 1 alt.test\r\n")
        .expect("QUIT")
        .send("205 bye\r\n");
    ASSERT_TRUE(peer.start());
    {
        auto s = open(peer.port());
        ASSERT_TRUE(s->connect());
        // Only the part before the line break may go out. A POST sent along would reach the peer
        // where it expects QUIT, and finish() would report it.
        ASSERT_TRUE(s->send("GROUP alt.test\r\nPOST"));
        EXPECT_EQ(s->response("select newsgroup", true), 211u);
    }
    EXPECT_TRUE(peer.finish()) << peer.report();
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(storageDir())) names.push_back(e.path().filename().string());
    // The log is the only file in the storage directory, so the path in the greeting did not
    // become a file name there.
    EXPECT_EQ(names, std::vector<std::string>{"NNTP.log"});
    EXPECT_FALSE(std::filesystem::exists("/tmp/vm-pwned"));
    EXPECT_NE(logText().find("R: 200 ../../../../tmp/evil"), std::string::npos);
}

// ---- Lookup and the transfer log --------------------------------------------------------

TEST_F(Session, LookupOfANameThatIsNoName) {
    StorageTree::Node n = server("Nowhere", " \t ", 119);
    // The last argument is an empty cancel callback, which the session has to accept.
    NntpSession s(&n, [this](const char *line) { errors.push_back(line); }, {});
    EXPECT_FALSE(s.dnsLookup());
    ASSERT_EQ(errors.size(), 1u);
    // The name is shown as given, so its own blanks and tab stand between "for " and the colon.
    EXPECT_NE(errors[0].find("Couldn't get IP address for  \t : Network address is unavailable"), std::string::npos)
        << errors[0];
    StorageTree::Node local = server("Local", "localhost", 119);
    {
        NntpSession t(&local, {}, {});
        EXPECT_TRUE(t.dnsLookup());
        EXPECT_EQ(t.address(), 0x7F000001u);
    }
    std::string log = logText();
    EXPECT_NE(log.find("Found IP address: 127.0.0.1\n"), std::string::npos) << log;
}

TEST_F(Session, LogLevelsAndEntryLayout) {
    // The stamp takes 19 characters and two blanks, 21 in all. Continuation lines are indented by
    // the same 21, so their text lines up with the first line's.
    const std::regex stamp("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}  ");
    for (uint32_t level : {0u, 1u, 2u}) {
        SCOPED_TRACE(level);
        storageTransferLogging = level;
        errors.clear();
        std::filesystem::remove(logPath());
        ScriptedPeer peer;
        // A refused greeting gives one error entry with a second line, which the layout checks
        // below need.
        peer.send("502 access denied\r\n").silent(2000);
        ASSERT_TRUE(peer.start());
        {
            auto s = open(peer.port());
            EXPECT_EQ(s->logLevel(), int32_t(level));
            EXPECT_FALSE(s->connect());
            s->logWrite(NntpSession::LOG_DETAIL, "detail text");
        }
        // Errors reach the user at every level.
        ASSERT_EQ(errors.size(), 1u);
        // At level 0 the file isn't even created, so there is no layout to check.
        if (level == 0) {
            EXPECT_FALSE(std::filesystem::exists(logPath()));
            continue;
        }
        std::string log = logText();
        std::vector<std::string> lines;
        // Splits the log at each LF; text after the last LF would be left out, but entries end
        // with one.
        for (size_t at = 0, lf; (lf = log.find('\n', at)) != std::string::npos; at = lf + 1)
            lines.push_back(log.substr(at, lf - at));
        auto find = [&](const std::string &text) {
            for (size_t i = 0; i < lines.size(); i++)
                if (lines[i].find(text) != std::string::npos) return long(i);
            return -1l;
        };
        long connecting = find("Connecting to server Peer ...");
        ASSERT_GE(connecting, 0) << log;
        EXPECT_TRUE(std::regex_search(lines[connecting], stamp)) << lines[connecting];
        long error = find("Couldn't connect to server Peer.");
        ASSERT_GE(error, 0) << log;
        EXPECT_TRUE(std::regex_search(lines[error], stamp));
        // Makes sure there is a next line before it is read.
        ASSERT_LT(size_t(error + 1), lines.size());
        EXPECT_EQ(lines[error + 1], std::string(21, ' ') + "Response: 502 access denied");
        EXPECT_EQ(lines[find("detail text")], std::string(21, ' ') + "detail text");
        long total = find("Total connect time: ");
        ASSERT_GE(total, 0);
        ASSERT_LT(size_t(total + 1), lines.size());
        EXPECT_EQ(lines[total + 1], "") << "a separator ends the session";
        // The two sides must agree: received lines are present at level 2 and absent at level 1.
        EXPECT_EQ(log.find("  R: ") != std::string::npos, level == 2) << log;
    }
}

TEST_F(Session, TheLogStartsAfreshPastItsSizeKeepingOneOldOne) {
    storageTransferLogging = 1;
    storageLogMaxMB = 1;
    std::filesystem::remove(logPath());
    // Removed beforehand so that the old log found later must come from this test.
    std::filesystem::remove(logPath() + ".1");
    {
        // Without a node or callbacks a session can still write to the log, which is all that's
        // needed here.
        NntpSession s(nullptr, {}, {});
        std::string entry(900, 'e');
        // 2500 entries of more than 900 characters make over 2250000 bytes, more than two full
        // files of 1048576. The log therefore starts afresh at least twice, and the oldest entries
        // are gone with the replaced old file.
        for (int i = 0; i < 2500; i++) s.logWrite(NntpSession::LOG_ACTION, "%d %s", i, entry.c_str());
    }
    ASSERT_TRUE(std::filesystem::exists(logPath() + ".1"));
    EXPECT_LE(std::filesystem::file_size(logPath() + ".1"), size_t(1) << 20);
    EXPECT_LE(std::filesystem::file_size(logPath()), size_t(1) << 20);
    // The newest entries are in the current log.
    EXPECT_NE(logText().find("2499 eee"), std::string::npos);
    // These settings belong to the process and not to the fixture, so they are put back for later
    // tests.
    storageLogMaxMB = 16;
    storageTransferLogging = 0;
}

TEST_F(Session, LongLogEntriesAreWrappedAndCut) {
    NntpSession s(nullptr, {}, {});
    std::string words;
    // About 270 characters with many blanks, long enough to be wrapped between words.
    for (int i = 0; i < 40; i++) words += "word" + std::to_string(i) + " ";
    s.logWrite(NntpSession::LOG_ACTION, "%s", words.c_str());
    // 1500 characters without a blank can't be wrapped at a word and don't fit the limit of 1000
    // for a log line.
    s.logWrite(NntpSession::LOG_RECEIVED, "%s", std::string(1500, 'r').c_str());
    // Closes the log before it is read, as this session stays alive to the end of the test.
    s.logClose();
    std::string log = logText();
    size_t at = 0, lf;
    int lineCount = 0;
    while ((lf = log.find('\n', at)) != std::string::npos) {
        std::string line = log.substr(at, lf - at);
        EXPECT_LE(line.size(), 1000u);
        // The first line carries the time stamp; the action entry's further lines must start with
        // the 21 blanks instead. Received lines have their own layout and are left out.
        if (lineCount > 0 && line.find("word") != std::string::npos && line.find("R: ") == std::string::npos) {
            EXPECT_EQ(line.substr(0, 21), std::string(21, ' '));
        }
        at = lf + 1;
        lineCount++;
    }
    EXPECT_GE(lineCount, 4) << log; // a wrapped action entry and the received line
    // The last word must still be there: wrapping spreads an entry over lines but does not shorten
    // it.
    EXPECT_NE(log.find("word39"), std::string::npos);
}

} // namespace
