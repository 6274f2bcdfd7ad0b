// Securing a session against scripted peers: the hostile and broken handshakes a
// real server does not produce, STARTTLS that is not offered, and the plain login.
// Each must end in a clear error within the time limit and never fall back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/nntp_session.h"
#include "nntp_fixture.h"
#include "support/scripted_peer.h"

namespace {

using namespace nntptest;
using SteadyClock = std::chrono::steady_clock;

long long elapsedMs(SteadyClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
}

const char *const caps = "101 Capability list:\r\nVERSION 2\r\nREADER\r\nSTARTTLS\r\nAUTHINFO USER\r\n.\r\n";

class TlsSession : public NntpStore {
protected:
    std::unique_ptr<NntpSession> open(uint16_t port, uint32_t security, int64_t timeout, bool login = false) {
        node = server("Peer", "127.0.0.1", port, timeout, login, "ann", "pw-never-plain");
        node.server.security = security;
        return std::make_unique<NntpSession>(
            &node, [this](const char *line) { errors.push_back(line); }, [this] { return cancelNow.load(); });
    }
    StorageTree::Node node;
    std::vector<std::string> errors;
    std::atomic<bool> cancelNow{false};
};

struct HandshakeRow {
    const char *name;
    uint32_t security;
    std::function<void(ScriptedPeer &)> script;
    const char *error; // a part of the error line
};

TEST_F(TlsSession, BrokenHandshakesEndInAClearErrorWithinTheTimeout) {
    const int64_t timeout = 600 * ms;
    auto startTls = [](ScriptedPeer &p) {
        p.send("200 ready\r\n").expect("CAPABILITIES").send(caps).expect("STARTTLS");
    };
    const HandshakeRow rows[] = {
        {"claims STARTTLS, then speaks plain", SECURITY_STARTTLS,
         [&](ScriptedPeer &p) {
             startTls(p);
             p.send("382 go ahead\r\n").silent(100).send("200 still plain text\r\n").silent(3000);
         },
         "Couldn't secure the connection to server Peer: Secure connection (TLS) could not be set up"},
        {"plain bytes behind the 382", SECURITY_STARTTLS,
         [&](ScriptedPeer &p) {
             startTls(p);
             p.send("382 go ahead\r\n281 you are logged in\r\n").silent(3000);
         },
         "the server sent data before the TLS handshake"},
        {"closes during the handshake", SECURITY_STARTTLS,
         [&](ScriptedPeer &p) {
             startTls(p);
             p.send("382 go ahead\r\n").silent(100).close();
         },
         "Connection has been closed: the server closed the connection during the handshake"},
        {"never answers the handshake", SECURITY_STARTTLS,
         [&](ScriptedPeer &p) {
             startTls(p);
             p.send("382 go ahead\r\n").silent(5000);
         },
         "the server did not complete the TLS handshake in time"},
        {"implicit TLS to a plain server", SECURITY_TLS,
         [](ScriptedPeer &p) { p.silent(50).send("200 plain greeting\r\n").silent(3000); },
         "Secure connection (TLS) could not be set up"},
        {"implicit TLS to a silent server", SECURITY_TLS, [](ScriptedPeer &p) { p.silent(5000); },
         "did not complete the TLS handshake in time"},
    };
    for (const HandshakeRow &r : rows) {
        SCOPED_TRACE(r.name);
        errors.clear();
        ScriptedPeer peer;
        r.script(peer);
        ASSERT_TRUE(peer.start());
        auto s = open(peer.port(), r.security, timeout, true);
        auto begin = SteadyClock::now();
        EXPECT_FALSE(s->connect());
        EXPECT_LT(elapsedMs(begin), 3000);
        EXPECT_FALSE(s->connected());
        EXPECT_FALSE(s->login());
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(joined(errors).find(r.error), std::string::npos) << joined(errors);
    }
}

TEST_F(TlsSession, StartTlsThatIsNotOfferedIsRefusedWithoutFallingBack) {
    const std::function<void(ScriptedPeer &)> scripts[] = {
        [](ScriptedPeer &p) {
            p.send("200 ready\r\n")
                .expect("CAPABILITIES")
                .send("101 caps\r\nVERSION 2\r\nREADER\r\n.\r\n")
                .silent(2000);
        },
        // A server from before CAPABILITIES.
        [](ScriptedPeer &p) { p.send("200 ready\r\n").expect("CAPABILITIES").send("500 what?\r\n").silent(2000); },
        [](ScriptedPeer &p) {
            p.send("200 ready\r\n").expect("CAPABILITIES").send(caps).expect("STARTTLS").send("580 no TLS today\r\n");
            p.silent(2000);
        },
    };
    for (const auto &script : scripts) {
        errors.clear();
        ScriptedPeer peer;
        script(peer);
        ASSERT_TRUE(peer.start());
        auto s = open(peer.port(), SECURITY_STARTTLS, 2000 * ms, true);
        EXPECT_FALSE(s->connect());
        EXPECT_FALSE(s->login());
        s->disconnect();
        ASSERT_FALSE(errors.empty());
        std::string all = joined(errors);
        EXPECT_TRUE(all.find("does not offer STARTTLS") != std::string::npos ||
                    all.find("Couldn't start TLS with server Peer") != std::string::npos)
            << all;
    }
}

TEST_F(TlsSession, CancelStopsTheHandshake) {
    ScriptedPeer peer;
    peer.silent(10000);
    ASSERT_TRUE(peer.start());
    auto s = open(peer.port(), SECURITY_TLS, 20000 * ms);
    auto begin = SteadyClock::now();
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelNow = true;
    });
    EXPECT_FALSE(s->connect());
    stopper.join();
    EXPECT_LT(elapsedMs(begin), 5000);
    EXPECT_NE(joined(errors).find("Network operation cancelled"), std::string::npos) << joined(errors);
}

// A password in the clear only where the user chose no encryption, and said so
// in the log once however often the batch logs in.
TEST_F(TlsSession, PlainLoginIsLoggedOncePerBatch) {
    ScriptedPeer peer;
    peer.send("200 ready\r\n")
        .expect("AUTHINFO USER ann")
        .send("381 more\r\n")
        .expect("AUTHINFO PASS pw-never-plain")
        .send("281 ok\r\n")
        .expect("AUTHINFO USER ann")
        .send("281 ok\r\n")
        .expect("QUIT")
        .send("205 bye\r\n");
    ASSERT_TRUE(peer.start());
    {
        auto s = open(peer.port(), SECURITY_NONE, 2000 * ms, true);
        ASSERT_TRUE(s->connect()) << joined(errors);
        EXPECT_FALSE(s->secured());
        EXPECT_TRUE(s->login());
        EXPECT_TRUE(s->login());
    }
    EXPECT_TRUE(peer.finish()) << peer.report();
    std::string log = store.logText();
    size_t first = log.find("login over an unencrypted connection");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("login over an unencrypted connection", first + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("pw-never-plain"), std::string::npos);
}

} // namespace
