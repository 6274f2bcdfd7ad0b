// Securing a session against scripted peers: the hostile and broken handshakes a
// real server does not produce, STARTTLS that is not offered, and the plain login.
// Each must end in a clear error within the time limit and never fall back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/nntp_session.h"
#include "nntp_fixture.h"
#include "support/scripted_peer.h"

namespace {

using namespace nntptest;
using SteadyClock = std::chrono::steady_clock;

// Taken from the steady clock, so a change of the system time cannot bend a measured wait. The
// cast drops fractions: 450.9 ms counts as 450.
long long elapsedMs(SteadyClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
}

// Offers STARTTLS and AUTHINFO USER together, so a session that fell back to plain text would find
// a login it could use. The line with the lone dot ends the list.
const char *const caps = "101 Capability list:\r\nVERSION 2\r\nREADER\r\nSTARTTLS\r\nAUTHINFO USER\r\n.\r\n";

class TlsSession : public NntpStore {
protected:
    // Fills the fixture's node and builds a session on it; nothing is connected until the test
    // calls connect(). The session gets the address of node, and its callbacks reach errors and
    // cancelNow through this, so it must not outlive the fixture. A second call rewrites node,
    // which is why the loops let one session go before they open the next.
    std::unique_ptr<NntpSession> open(uint16_t port, uint32_t security, int64_t timeout, bool login = false) {
        node = server("Peer", "127.0.0.1", port, timeout, login, "ann", "pw-never-plain");
        node.server.security = security;
        return std::make_unique<NntpSession>(
            &node, [this](const char *line) { errors.push_back(line); }, [this] { return cancelNow.load(); });
    }
    StorageTree::Node node;
    // Collects across sessions, so a loop over several peers has to clear it, or a line from an
    // earlier pass could satisfy a later check.
    std::vector<std::string> errors;
    // Atomic because a stopper thread sets it while the session polls it from the thread that is
    // blocked in connect, read or send.
    std::atomic<bool> cancelNow{false};
};

struct HandshakeRow {
    const char *name;
    uint32_t security;
    // Runs before the peer is started: it lays down the steps the peer will play, it does not talk
    // to a live connection.
    std::function<void(ScriptedPeer &)> script;
    const char *error; // a part of the error line
};

TEST_F(TlsSession, BrokenHandshakesEndInAClearErrorWithinTheTimeout) {
    // Well below the 3000 ms bound checked in the loop, and below the long silences of the
    // scripts, so waiting for the peer to give up would fail the row.
    const int64_t timeout = 600 * ms;
    // The exchange up to the STARTTLS command. A row adds its own answer, so the rows differ just
    // in what follows that command.
    auto startTls = [](ScriptedPeer &p) {
        p.send("200 ready\r\n").expect("CAPABILITIES").send(caps).expect("STARTTLS");
    };
    const HandshakeRow rows[] = {
        {"claims STARTTLS, then speaks plain", SECURITY_STARTTLS,
         [&](ScriptedPeer &p) {
             startTls(p);
             // The pause keeps the plain line out of the packet with the 382: it arrives while the
             // handshake is already waiting for TLS records.
             p.send("382 go ahead\r\n").silent(100).send("200 still plain text\r\n").silent(3000);
         },
         "Couldn't secure the connection to server Peer: Secure connection (TLS) could not be set up"},
        {"plain bytes behind the 382", SECURITY_STARTTLS,
         [&](ScriptedPeer &p) {
             startTls(p);
             // Both lines go out in one send, so the 281 is already there when the handshake is
             // due to begin. A session that kept it could later take it for the answer to a login
             // sent over TLS.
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
             // Five seconds of silence with the connection left open: the 600 ms limit of the
             // session has to end this, as no close comes to help.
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
        // The login details are set on purpose, so that the login() call further down has a user
        // and password it could send if it tried.
        auto s = open(peer.port(), r.security, timeout, true);
        auto begin = SteadyClock::now();
        EXPECT_FALSE(s->connect());
        EXPECT_LT(elapsedMs(begin), 3000);
        EXPECT_FALSE(s->connected());
        // After a failed handshake a login must fail too; success would mean the session went on
        // without encryption.
        EXPECT_FALSE(s->login());
        ASSERT_FALSE(errors.empty());
        // Searches all collected lines for the part given in the row, so further lines do not
        // matter.
        EXPECT_NE(joined(errors).find(r.error), std::string::npos) << joined(errors);
    }
}

TEST_F(TlsSession, StartTlsThatIsNotOfferedIsRefusedWithoutFallingBack) {
    // Three points of refusal: a capability list without STARTTLS, no list at all, and a server
    // that lists STARTTLS but answers the command with 580.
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
        // Checked after login() and disconnect() as well, so the text below holds what those calls
        // reported too.
        ASSERT_FALSE(errors.empty());
        std::string all = joined(errors);
        // Either message will do, because the refusal may come from the capability list or from
        // the answer to the command itself.
        EXPECT_TRUE(all.find("does not offer STARTTLS") != std::string::npos ||
                    all.find("Couldn't start TLS with server Peer") != std::string::npos)
            << all;
    }
}

TEST_F(TlsSession, CancelStopsTheHandshake) {
    ScriptedPeer peer;
    // The peer is silent for 10 s and the session's own limit is 20 s, so an end within the 5 s
    // checked below can come from the cancel at 200 ms alone.
    peer.silent(10000);
    ASSERT_TRUE(peer.start());
    auto s = open(peer.port(), SECURITY_TLS, 20000 * ms);
    auto begin = SteadyClock::now();
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelNow = true;
    });
    // An EXPECT and not an ASSERT: returning here would destroy a thread that has not been joined,
    // which terminates the program.
    EXPECT_FALSE(s->connect());
    stopper.join();
    EXPECT_LT(elapsedMs(begin), 5000);
    EXPECT_NE(joined(errors).find("Network operation cancelled"), std::string::npos) << joined(errors);
}

// A TLS server that says only what the test writes to it: `openssl s_server`
// with a throw-away certificate, its standard input held by the test.
class TlsPeer {
public:
    // SIGCONT comes first because a process stopped by freeze() does not act on SIGTERM until it
    // continues, and waitpid would then block for good. The test on pid_ matters as well: kill
    // with -1 would signal every process the user may signal.
    ~TlsPeer() {
        if (input_ >= 0) close(input_);
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        // With an error code remove_all reports a failure instead of throwing out of the
        // destructor.
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    // Runs openssl twice in turn: the first run writes key and certificate and is waited for, the
    // second is the server and stays alive until the destructor. Both use pid_, so the first must
    // be reaped before the second starts.
    bool start() {
        char tmpl[] = "/tmp/vm-tls-peer-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir_ = tmpl;
        std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
        // A self-signed certificate, valid for one day. With -nodes the key has no passphrase, so
        // the server can load it without asking on its standard input.
        if (!spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=localhost", "-keyout", key, "-out", cert},
                   false) ||
            waitpid(pid_, nullptr, 0) != pid_)
            return false;
        // That child is reaped. Were its number kept, a return before the next spawn would let the
        // destructor signal a process that no longer is ours.
        pid_ = -1;
        port_ = freePort();
        if (!port_ || !spawn({"/usr/bin/openssl", "s_server", "-quiet", "-naccept", "2", "-accept",
                              std::to_string(port_), "-cert", cert, "-key", key},
                             true))
            return false;
        // Up to 200 tries with 20 ms between them, about four seconds. A refused connect leaves
        // its socket unfit for another try, hence a new one per round.
        for (int i = 0; i < 200; i++) { // until it listens
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port_);
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
            close(fd);
            if (up) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // The probe above takes the first of the two accepts.
    uint16_t port() const { return port_; }
    // Writes into the pipe that is the server's standard input; s_server passes it on encrypted to
    // the connected client. It needs a successful start(), as input_ is -1 before.
    void say(const std::string &text) {
        if (write(input_, text.data(), text.size()) < 0) {}
    }
    // The server process stopped: it reads nothing more until it goes.
    void freeze() { kill(pid_, SIGSTOP); }

private:
    // Binds to port 0, which lets the kernel pick a free port, and reads the choice back with
    // getsockname. Returns 0 on failure, which start() treats as an error. The socket is closed so
    // that the server can bind the port itself.
    static uint16_t freePort() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        uint16_t p = 0;
        if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
            p = ntohs(sa.sin_port);
        close(fd);
        return p;
    }
    // Starts argv[0] by its full path, as posix_spawn does not search PATH, and leaves the child's
    // number in pid_. With withInput the write end of a pipe stays in input_; otherwise the child
    // reads from /dev/null.
    bool spawn(const std::vector<std::string> &argv, bool withInput) {
        int pipeFds[2] = {-1, -1};
        // Close-on-exec keeps the child from inheriting the write end, which would hide the end of
        // input from it. The copy that dup2 puts on descriptor 0 does not carry the flag and so
        // survives the exec.
        if (withInput && pipe2(pipeFds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (withInput) posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char *> args;
        // The pointers lead into the strings of argv, which therefore must stay unchanged until
        // posix_spawn has returned.
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (withInput) {
            // The parent drops its copy of the read end. The write end is stored even if the spawn
            // failed, so the destructor closes it.
            close(pipeFds[0]);
            input_ = pipeFds[1];
        }
        return rc == 0;
    }

    std::string dir_;
    pid_t pid_ = -1;
    int input_ = -1;
    uint16_t port_ = 0;
};

// After the handshake the time limit and the cancel test still hold for every read.
TEST_F(TlsSession, TimeoutAndCancelOnEncryptedReads) {
    for (bool cancelling : {false, true}) {
        SCOPED_TRACE(cancelling ? "cancel" : "timeout");
        errors.clear();
        cancelNow = false;
        TlsPeer peer;
        ASSERT_TRUE(peer.start());
        // In the cancel pass the limit of 20 s lies far beyond the 3000 ms bound, so the cancel
        // must end the read; in the other pass nobody cancels and the 500 ms must.
        auto s = open(peer.port(), SECURITY_TLS, cancelling ? 20000 * ms : 500 * ms);
        int asked = 0;
        // Asked once the handshake is done: the peer greets only then, so that
        // nothing it says can reach the probe connection of its start.
        s->trustSet([&](const StorageTree::Node &, const Connections::Certificate &) {
            peer.say("200 encrypted greeting\n");
            // Accepts the first question and refuses a second one, so a session that asked twice
            // for one handshake would be noticed.
            return ++asked == 1;
        });
        ASSERT_TRUE(s->connect()) << joined(errors);
        EXPECT_TRUE(s->secured());
        EXPECT_EQ(asked, 1);
        // The peer never answers this.
        ASSERT_TRUE(s->send("DATE"));
        std::thread stopper;
        if (cancelling)
            stopper = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                cancelNow = true;
            });
        auto begin = SteadyClock::now();
        char line[100];
        bool got = s->read(line, sizeof line);
        long long took = elapsedMs(begin);
        if (stopper.joinable()) stopper.join();
        EXPECT_LT(took, 3000);
        if (cancelling) {
            EXPECT_TRUE(s->failed()); // a cancelled read ends the session
        } else {
            EXPECT_FALSE(got);
            // A little under the 500 ms limit, since the clock here starts after the command was
            // sent. It shows that the read really waited.
            EXPECT_GE(took, 450);
            EXPECT_NE(joined(errors).find("Timed out: the response did not come in full"), std::string::npos)
                << joined(errors);
        }
    }
}

// A server that stops reading: once the buffers are full an encrypted send
// waits on the socket, and still ends on a cancel or the timeout.
TEST_F(TlsSession, TimeoutAndCancelOnEncryptedSends) {
    storageTransferLogging = 1;
    for (bool cancelling : {false, true}) {
        SCOPED_TRACE(cancelling ? "cancel" : "timeout");
        errors.clear();
        cancelNow = false;
        TlsPeer peer;
        ASSERT_TRUE(peer.start());
        auto s = open(peer.port(), SECURITY_TLS, cancelling ? 60000 * ms : 500 * ms);
        s->trustSet([&](const StorageTree::Node &, const Connections::Certificate &) {
            peer.say("200 encrypted greeting\n");
            return true;
        });
        ASSERT_TRUE(s->connect()) << joined(errors);
        // Comes after connect(), because the handshake and the greeting need a running process.
        // The kernel keeps the connection open and takes data until its buffers are full.
        peer.freeze();
        std::thread stopper;
        if (cancelling)
            stopper = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                cancelNow = true;
            });
        const std::string line(1000, 'x');
        auto begin = SteadyClock::now();
        // Capped at 100000 lines of 1000 characters, about 100 MB, so a send that never blocked
        // would end the loop and fail the check on sent.
        int sent = 0;
        while (sent < 100000 && s->send(line.c_str())) ++sent;
        long long took = elapsedMs(begin);
        if (stopper.joinable()) stopper.join();
        EXPECT_LT(sent, 100000) << "100 MB went into the buffers of a server that reads nothing";
        EXPECT_TRUE(s->failed());
        if (cancelling) {
            EXPECT_GE(took, 450);
            // The cancel comes at 500 ms, so the blocked send has less than half a second to
            // notice it.
            EXPECT_LT(took, 1000);
            // Here a cancel adds no error line, unlike one during the handshake, while the timeout
            // below has to be reported.
            EXPECT_TRUE(errors.empty()) << joined(errors);
        } else {
            EXPECT_LT(took, 2500);
            EXPECT_NE(joined(errors).find("Couldn't send a command to server Peer: Timed out: the server stopped "
                                          "taking data"),
                      std::string::npos)
                << joined(errors);
        }
    }
    storageTransferLogging = 2;
}

// A password in the clear only where the user chose no encryption, and said so
// in the log once however often the batch logs in.
TEST_F(TlsSession, PlainLoginIsLoggedOncePerBatch) {
    ScriptedPeer peer;
    // The first login is asked for the password, the second is accepted after the user name alone.
    // Both count as plain logins, which gives the log two chances to repeat itself.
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
        // The session lives in an inner block: its end sends the QUIT the script waits for, so it
        // must be gone before finish() is asked.
        auto s = open(peer.port(), SECURITY_NONE, 2000 * ms, true);
        ASSERT_TRUE(s->connect()) << joined(errors);
        EXPECT_FALSE(s->secured());
        EXPECT_TRUE(s->login());
        EXPECT_TRUE(s->login());
    }
    EXPECT_TRUE(peer.finish()) << peer.report();
    std::string log = store.logText();
    size_t first = log.find("login over an unencrypted connection");
    // Has to stop the test: npos + 1 wraps to 0, and the next search would then start at the
    // beginning of the log.
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("login over an unencrypted connection", first + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("pw-never-plain"), std::string::npos);
}

} // namespace
