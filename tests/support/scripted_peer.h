// A tiny TCP server on a loopback port that plays a script to the one client that
// connects: for faults a real news server never produces (lines cut across sends,
// silence, an early close). Runs on its own thread.
//
//   ScriptedPeer peer;
//   peer.send("200 hello\r\n").expect("QUIT").sendSplit("205 bye\r\n", 50).close();
//   ASSERT_TRUE(peer.start());
//   ... connect to 127.0.0.1:peer.port() ...
//   EXPECT_TRUE(peer.finish()) << peer.report();
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedPeer {
public:
    ScriptedPeer() = default;
    ~ScriptedPeer(); // stops the script and closes everything
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    // Script steps, run in order once a client has connected.
    ScriptedPeer &send(std::string bytes);
    // The first half, a pause of `pauseMs`, then the rest: a line cut across two segments.
    ScriptedPeer &sendSplit(std::string bytes, int pauseMs = 30);
    // Reads one line (up to LF; a CR LF or LF end is dropped) and compares it;
    // a mismatch or no line within timeoutMs is recorded as a failure.
    ScriptedPeer &expect(std::string line, int timeoutMs = 5000);
    // Sends nothing for `ms` milliseconds (ended early when the peer is stopped).
    ScriptedPeer &silent(int ms);
    // Closes the connection (the client then reads end of file).
    ScriptedPeer &close();
    // `chunk` sent `times` times over: a huge stream without holding it.
    ScriptedPeer &repeat(std::string chunk, size_t times);
    // Resets the connection (the client then reads ECONNRESET).
    ScriptedPeer &reset();
    // The bytes one at a time, `msPerByte` apart (ended early when the peer is stopped).
    ScriptedPeer &trickle(std::string bytes, int msPerByte);
    // The receive buffer of the connection, set before it is accepted: with a
    // small one and silent() a client that sends much is soon stuck.
    ScriptedPeer &receiveBuffer(int bytes) {
        receiveBuffer_ = bytes;
        return *this;
    }

    // Listens on 127.0.0.1 on a free port and starts the thread.
    bool start();
    uint16_t port() const { return port_; }
    // Waits for the script to end (at most timeoutMs); true when every step ran and
    // every expectation held. After the last step the connection stays open
    // until close() ran or the object goes.
    bool finish(int timeoutMs = 10000);
    // What went wrong, one failure per line (empty when nothing did).
    std::string report() const;
    // The lines the expect steps read, in order, without their line ends.
    std::vector<std::string> received() const;

private:
    struct Step {
        enum Kind { SEND, Split, EXPECT, SILENT, CLOSE, RESET, TRICKLE, REPEAT } kind;
        std::string text;
        int ms;
        size_t times = 0;
    };
    void run();
    bool wait(int ms);
    void fail(const std::string &why);

    std::vector<Step> steps_;
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    int receiveBuffer_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> failures_;
    std::vector<std::string> received_;
};
