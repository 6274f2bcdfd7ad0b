/*
 * Exercises Connections over loopback, from address texts and error codes to connecting, reading
 * lines and blocks, accepting and resolving. The fixture works on the global instance and holds
 * one client record, which its helpers open, connect and read from. The far end is a scripted
 * peer, a port that refuses, or a listener that leaves a connect hanging. A peer has to be started
 * before the client connects, since its port is needed for that. Time limits and cancels are
 * checked against the clock in microseconds, with room for a slow machine.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/clock.h"
#include "net/connections.h"
#include "support/scripted_peer.h"

namespace {

constexpr uint32_t loopback = 0x7F000001;
constexpr int64_t ms = 1000; // microseconds

class Network : public ::testing::Test {
protected:
    // The instance is not stopped between tests, so start() has to return true also when it is
    // already running.
    void SetUp() override { ASSERT_TRUE(Connections::instance().start()); }
    void TearDown() override {
        if (c_) Connections::instance().close(&c_);
    }

    // Opens a client record the way the news client does and connects it.
    Connections::Error connectTo(uint16_t port, uint32_t bufferSize = 4096, int64_t timeout = 5000 * ms,
                                 const Connections::CANCEL &cancel = {}) {
        // After a failed connect the record stays open in c_, so that a test can still look at its
        // fields; TearDown() closes it.
        Connections::Error e = Connections::instance().open(&c_, bufferSize, 0, 0, Connections::STREAM);
        if (e != Connections::ERR_NONE) return e;
        Connections::Address remote{loopback, port};
        return Connections::instance().connect(c_, &remote, timeout, cancel);
    }

    Connections::Error line(std::string *text, char *overflow = nullptr, size_t capacity = 1000,
                            int64_t timeout = 5000 * ms, const Connections::CANCEL &cancel = {}) {
        std::vector<char> buf(capacity);
        char over = 0;
        // The odd starting value shows that recvLine() sets the length on errors too. The text is
        // also copied whatever the result, so a test can see the part of a line that came before a
        // timeout, a cancel or a close.
        size_t len = 99999;
        Connections::Error e =
            Connections::instance().recvLine(c_, nullptr, buf.data(), capacity, &over, timeout, cancel, &len);
        text->assign(buf.data());
        // The text was taken up to its first NUL, so equal lengths also prove that no NUL is left
        // inside the line.
        EXPECT_EQ(len, text->size());
        if (overflow) *overflow = over;
        return e;
    }

    // Connections::close() sets this to null, so a test may close it and connect again. Calling
    // connectTo() without that close would overwrite the pointer to a record that is still open.
    Connections::Connection *c_ = nullptr;
};

// A port with nobody listening on it.
uint16_t closedPort() {
    // Port 0 makes bind() pick a free port. It is free again on return, so the caller should use
    // it soon, before another socket gets it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

// A listener whose accept queue is full and never drained: the kernel drops
// further SYNs, so a connect to it stays in progress until given up.
struct BlackHole {
    int listener = -1, filler = -1;
    uint16_t port = 0;
    BlackHole() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(sa);
        bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
        // On Linux a backlog of 0 still lets one finished connection wait in the queue; the filler
        // below takes that place.
        listen(listener, 0);
        getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len);
        port = ntohs(sa.sin_port);
        filler = socket(AF_INET, SOCK_STREAM, 0);
        ::connect(filler, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    }
    // The listener must stay open for as long as the test connects to it: with it closed, the port
    // would refuse at once instead of leaving the connect in progress.
    ~BlackHole() {
        close(filler);
        close(listener);
    }
};

TEST(NetworkText, ErrorsAndMapping) {
    EXPECT_STREQ(Connections::errorStr(Connections::ERR_NONE), "Successful network operation");
    EXPECT_STREQ(Connections::errorStr(Connections::ERR_CLOSED), "Connection has been closed");
    EXPECT_STREQ(Connections::errorStr(Connections::ERR_REFUSED), "Connection refused");
    EXPECT_STREQ(Connections::errorStr(Connections::ERR_TIMEOUT), "Timed out waiting for response");
    EXPECT_STREQ(Connections::errorStr(Connections::ERR_TRANSMIT), "Error transmitting network data");
    EXPECT_STREQ(Connections::errorStr(Connections::ERR_UNTRUSTED), "Server certificate is not trusted");
    EXPECT_STREQ(Connections::errorStr(Connections::ERR_RESET), "Connection reset by the server");
    // A value outside the known errors gives a fixed text, not a null pointer.
    EXPECT_STREQ(Connections::errorStr(Connections::Error(19)), "Unknown network error");

    struct {
        int err;
        Connections::Error expected;
    } rows[] = {
        {EADDRINUSE, Connections::ERR_ADDR_IN_USE},
        {EADDRNOTAVAIL, Connections::ERR_ADDR_UNAVAILABLE},
        {0, Connections::ERR_ADDR_UNAVAILABLE},
        {EISCONN, Connections::ERR_ALREADY_CONNECTED},
        {EALREADY, Connections::ERR_ALREADY_CONNECTED},
        {ECONNRESET, Connections::ERR_RESET},
        {EPIPE, Connections::ERR_CLOSED},
        {ENOTCONN, Connections::ERR_CLOSED},
        {ECONNREFUSED, Connections::ERR_REFUSED},
        {ENOBUFS, Connections::ERR_NO_MEMORY},
        {ENETUNREACH, Connections::ERR_HARDWARE},
        {EBADF, Connections::ERR_HARDWARE},
        {EAGAIN, Connections::ERR_NO_DATA},
        {EINPROGRESS, Connections::ERR_NO_DATA},
        {ETIMEDOUT, Connections::ERR_TIMEOUT},
        {EIO, Connections::ERR_RECEIVE},
    };
    // The second argument is the result for codes without a mapping of their own: EIO comes back
    // as ERR_RECEIVE, while EPIPE becomes ERR_CLOSED whatever was passed.
    for (const auto &row : rows)
        EXPECT_EQ(Connections::errorMap(row.err, Connections::ERR_RECEIVE), row.expected) << row.err;
}

TEST(NetworkText, Addresses) {
    struct {
        const char *text;
        uint32_t address;
    } rows[] = {
        {"10.0.0.1", 0x0A000001},
        {"255.255.255.255", 0xFFFFFFFF},
        {"192.168.001.020", 0xC0A80114},
        {"0.0.0.0", 0},
        {"1.2.3", 0},
        {"1.2.3.4.5", 0},
        {"256.1.1.1", 0},
        {"1.2.3.4x", 0},
        {"0123.1.1.1", 0},
        {" 1.2.3.4", 0},
        {"1..2.3", 0},
        {"", 0},
    };
    for (const auto &row : rows) EXPECT_EQ(Connections::inetAddr(row.text), row.address) << row.text;

    // The longest text, a padded address with its port, takes 15 + 1 + 5 = 21 characters and a
    // NUL.
    char text[32];
    EXPECT_STREQ(Connections::inetStr(text, 0x0A000001), "10.0.0.1");
    EXPECT_STREQ(Connections::inetStr(text, 0x0A000001, true), "010.000.000.001");
    Connections::Address a{0xC0A80001, 119};
    EXPECT_STREQ(Connections::addrStr(text, &a), "192.168.0.1:119");
    EXPECT_STREQ(Connections::addrStr(text, &a, true), "192.168.000.001:00119");
    Connections::Address widest{0xFFFFFFFF, 65535};
    EXPECT_STREQ(Connections::addrStr(text, &widest, true), "255.255.255.255:65535");

    unsigned long addr = 1;
    EXPECT_EQ(Connections::addrFind(&addr, "localhost"), Connections::ERR_NONE);
    EXPECT_EQ(addr, 0x7F000001u);
    // Unlike inetAddr(), which refuses a leading space, addrFind() drops white space at both ends.
    // If nothing remains, it reports an error and sets the address to 0 instead of keeping the
    // earlier one.
    EXPECT_EQ(Connections::addrFind(&addr, " \t10.0.0.1\n"), Connections::ERR_NONE);
    EXPECT_EQ(addr, 0x0A000001u);
    EXPECT_EQ(Connections::addrFind(&addr, " \t "), Connections::ERR_ADDR_UNAVAILABLE);
    EXPECT_EQ(addr, 0u);
}

TEST(NetworkLife, RefusesBeforeStartAndStopClosesAll) {
    Connections net; // a private instance, so the global one stays started for other tests
    // A pointer that is not null shows that open() clears it on failure, so a caller is not left
    // with a stale value.
    Connections::Connection *c = reinterpret_cast<Connections::Connection *>(1);
    EXPECT_EQ(net.open(&c, 4096, 0, 0, Connections::STREAM), Connections::ERR_NOT_AVAILABLE);
    EXPECT_EQ(c, nullptr);
    Connections::Address remote{loopback, 119};
    // The null connection does no harm here, because the check for a started instance comes first.
    EXPECT_EQ(net.connect(nullptr, &remote, 1000, {}), Connections::ERR_NOT_AVAILABLE);

    ASSERT_TRUE(net.start());
    Connections::Connection *a = nullptr, *b = nullptr;
    ASSERT_EQ(net.open(&a, 4096, 0, 0, Connections::STREAM), Connections::ERR_NONE);
    ASSERT_EQ(net.open(&b, 0, 0, 0, Connections::STREAM), Connections::ERR_NONE);
    // The number is copied now because stop() frees the record, and a->socket must not be read
    // after that.
    int fd = a->socket;
    EXPECT_GE(fd, 0);
    EXPECT_EQ(net.send(a, nullptr, "x", 1), Connections::ERR_CLOSED); // never connected
    char text[10];
    EXPECT_EQ(net.recvLine(b, nullptr, text, sizeof(text), nullptr, 1000), Connections::ERR_CLOSED); // no buffer
    net.stop();
    EXPECT_FALSE(net.started());
    errno = 0;
    // F_GETFD fails for a descriptor that is not open, which makes it a test for a closed socket
    // that does not touch the record.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);                // the socket was closed
    // The pointer is stale at this point, so close() must recognise that it no longer knows the
    // record without reading from it. It still sets the caller's pointer to null.
    EXPECT_EQ(net.close(&a), Connections::ERR_CLOSE); // already gone: refused, not freed twice
    EXPECT_EQ(a, nullptr);
}

TEST_F(Network, ClosedPortIsRefused) {
    EXPECT_EQ(connectTo(closedPort()), Connections::ERR_REFUSED);
    EXPECT_FALSE(c_->connected);
}

TEST_F(Network, ConnectTimesOutAndHonoursCancel) {
    BlackHole hole;
    int64_t begin = Clock::tickCount();
    EXPECT_EQ(connectTo(hole.port, 4096, 150 * ms), Connections::ERR_TIMEOUT);
    int64_t took = Clock::tickCount() - begin;
    EXPECT_GE(took, 150 * ms);
    EXPECT_LT(took, 1000 * ms);
    // The record has to go before connectTo() opens a new one into the same pointer.
    Connections::instance().close(&c_);

    // The cancel turns true by the clock alone, with nothing to wake the waiting call. Ending
    // within 50 ms of it means that connect() asks the callback often, and the limit of 10 seconds
    // is too far off to be the cause.
    int64_t cancelAt = Clock::tickCount() + 100 * ms;
    auto cancel = [&] { return Clock::tickCount() >= cancelAt; };
    EXPECT_EQ(connectTo(hole.port, 4096, 10000 * ms, cancel), Connections::ERR_CANCELLED);
    EXPECT_LT(Clock::tickCount() - cancelAt, 50 * ms);
    EXPECT_FALSE(c_->connected);
}

TEST_F(Network, LineEnds) {
    ScriptedPeer peer;
    // CR LF, a lone LF and a lone CR each end a line, so "next\r\r\n" gives "next" and then an
    // empty line. The length 10 keeps the NUL in the string; it is read back as a space. After
    // "cr|\r" the LF comes only after a pause: the line must be returned, and the late LF dropped
    // without making an empty line before "last".
    peer.send("crlf\r\nlf\nlone cr\rnext\r\r\nafter\rx\r\n")
        .send(std::string("nul\0here\r\n", 10))
        .sendSplit("a line cut in half\r\n")
        .sendSplit("cr|\r")
        .silent(30)
        .send("\nlast")
        .close();
    ASSERT_TRUE(peer.start());
    ASSERT_EQ(connectTo(peer.port()), Connections::ERR_NONE);
    const char *expected[] = {"crlf", "lf", "lone cr", "next", "", "after", "x", "nul here", "a line cut in half",
                              "cr|"};
    for (const char *want : expected) {
        std::string got;
        // Starting at 1 shows that a line that fits sets the overflow character to 0.
        char overflow = 1;
        ASSERT_EQ(line(&got, &overflow), Connections::ERR_NONE) << want;
        EXPECT_EQ(got, want);
        EXPECT_EQ(overflow, 0);
    }
    // The peer closes after a line without an end: it comes back with the error.
    std::string got;
    EXPECT_EQ(line(&got), Connections::ERR_CLOSED);
    EXPECT_EQ(got, "last");
    // A close by the peer resets the record: it is no longer connected, its remote address is
    // cleared, and a later send is refused without reaching a socket.
    EXPECT_FALSE(c_->connected);
    EXPECT_EQ(c_->remote.address, 0u);
    EXPECT_EQ(Connections::instance().send(c_, nullptr, "QUIT\r\n", 6), Connections::ERR_CLOSED);
    EXPECT_TRUE(peer.finish()) << peer.report();
}

TEST_F(Network, LongLinesAreCutWithOverflowCharacter) {
    ScriptedPeer peer;
    peer.send("1234567\r\n12345678\r\n" + std::string(20, 'z') + "\r\n" + std::string("1234567\0x\r\n", 11));
    ASSERT_TRUE(peer.start());
    ASSERT_EQ(connectTo(peer.port()), Connections::ERR_NONE);
    struct {
        const char *text;
        char overflow;
    } rows[] = {
        {"1234567", 0},                                    // exactly capacity - 1: whole
        {"1234567", '8'}, {"8", 0},                        // one more: cut, and the rest follows
        {"zzzzzzz", 'z'}, {"zzzzzzz", 'z'}, {"zzzzzz", 0}, // continues over several reads
        {"1234567", ' '}, {" x", 0},                       // a NUL at the cut reads as a space
    };
    // With a capacity of 8, a read returns at most 7 characters and the NUL. The overflow
    // character is only a look at what comes next and is not consumed: after "1234567" with '8',
    // the next read starts with that 8. Twenty z's therefore come as 7, 7 and 6, and only the last
    // piece reports 0.
    for (const auto &row : rows) {
        std::string got;
        char overflow = 1;
        ASSERT_EQ(line(&got, &overflow, 8), Connections::ERR_NONE);
        EXPECT_EQ(got, row.text);
        EXPECT_EQ(overflow, row.overflow) << row.text;
    }
}

TEST_F(Network, SilentPeerTimesOutWithPartialLine) {
    ScriptedPeer peer;
    peer.send("partial").silent(3000);
    ASSERT_TRUE(peer.start());
    ASSERT_EQ(connectTo(peer.port()), Connections::ERR_NONE);
    int64_t begin = Clock::tickCount();
    std::string got;
    // What has arrived is handed over together with the error. The peer stays silent for longer
    // than the upper bound below, so waiting for it to finish would fail the test.
    EXPECT_EQ(line(&got, nullptr, 1000, 200 * ms), Connections::ERR_TIMEOUT);
    int64_t took = Clock::tickCount() - begin;
    EXPECT_EQ(got, "partial");
    EXPECT_GE(took, 200 * ms);
    EXPECT_LT(took, 1500 * ms);
}

TEST_F(Network, CancelDuringReceive) {
    ScriptedPeer peer;
    peer.send("20").silent(3000);
    ASSERT_TRUE(peer.start());
    ASSERT_EQ(connectTo(peer.port()), Connections::ERR_NONE);
    int64_t cancelAt = Clock::tickCount() + 100 * ms;
    auto cancel = [&] { return Clock::tickCount() >= cancelAt; };
    std::string got;
    // Only two digits of a reply have come, so the call is waiting in the middle of a line when
    // the cancel turns true.
    EXPECT_EQ(line(&got, nullptr, 1000, 10000 * ms, cancel), Connections::ERR_CANCELLED);
    EXPECT_LT(Clock::tickCount() - cancelAt, 50 * ms);
    EXPECT_EQ(got, "20");
}

TEST_F(Network, ConversationAndBlockReads) {
    ScriptedPeer peer;
    peer.send("200 hello\r\n").expect("MODE READER").send("0123456789rest\r\n").expect("QUIT");
    ASSERT_TRUE(peer.start());
    ASSERT_EQ(connectTo(peer.port()), Connections::ERR_NONE);
    EXPECT_TRUE(c_->connected);
    EXPECT_EQ(c_->remote.port, peer.port());
    EXPECT_NE(c_->local.port, 0);
    Connections::Address again{loopback, peer.port()};
    // A second connect on a connected record is refused and leaves the connection usable, as the
    // rest of the conversation shows.
    EXPECT_EQ(Connections::instance().connect(c_, &again, 1000 * ms), Connections::ERR_ALREADY_CONNECTED);

    std::string got;
    ASSERT_EQ(line(&got), Connections::ERR_NONE);
    EXPECT_EQ(got, "200 hello");
    ASSERT_EQ(Connections::instance().send(c_, nullptr, "MODE READER\r\n", 13), Connections::ERR_NONE);
    char block[10];
    size_t n = 0;
    // recvBuf() is asked for exactly 10 bytes and must leave "rest\r\n" for the calls that follow.
    ASSERT_EQ(Connections::instance().recvBuf(c_, nullptr, block, 10, 5000 * ms, {}, &n), Connections::ERR_NONE);
    EXPECT_EQ(std::string(block, n), "0123456789");
    // Bytes already buffered come before anything still on the socket.
    ASSERT_EQ(Connections::instance().recv(c_, nullptr, block, 4, &n), Connections::ERR_NONE);
    EXPECT_EQ(std::string(block, n), "rest");
    // Four of the remaining bytes were taken by recv(), so only the CR LF is left, which reads as
    // an empty line.
    ASSERT_EQ(line(&got), Connections::ERR_NONE);
    EXPECT_EQ(got, "");
    // recv() has no time limit and does not wait. The peer sends nothing before it sees QUIT, so
    // there is no data at this point.
    EXPECT_EQ(Connections::instance().recv(c_, nullptr, block, 4, &n), Connections::ERR_NO_DATA);
    ASSERT_EQ(Connections::instance().send(c_, nullptr, "QUIT\r\n", 6), Connections::ERR_NONE);
    EXPECT_TRUE(peer.finish()) << peer.report();
}

TEST_F(Network, ListenAndAccept) {
    Connections::Connection *listener = nullptr, *server = nullptr;
    // Port 0 lets the system choose, and the port it chose is read from listener->local.port
    // below.
    ASSERT_EQ(Connections::instance().open(&listener, 0, loopback, 0, Connections::STREAM, 4), Connections::ERR_NONE);
    EXPECT_EQ(listener->local.address, loopback);
    EXPECT_EQ(Connections::instance().accept(listener, &server, 512), Connections::ERR_NO_DATA);
    ASSERT_EQ(connectTo(listener->local.port), Connections::ERR_NONE);
    int64_t end = Clock::tickCount() + 2000 * ms;
    Connections::Error e;
    // accept() returns at once when no client is waiting, so it is repeated for up to two seconds,
    // with a pause of 1 ms between tries.
    while ((e = Connections::instance().accept(listener, &server, 512)) == Connections::ERR_NO_DATA &&
           Clock::tickCount() < end)
        Clock::snooze(1 * ms);
    ASSERT_EQ(e, Connections::ERR_NONE);
    EXPECT_TRUE(server->connected);
    // Matching ports at both ends prove that the accepted connection is the one c_ made.
    EXPECT_EQ(server->remote.port, c_->local.port);
    ASSERT_EQ(Connections::instance().send(server, nullptr, "201 ok\r\n", 8), Connections::ERR_NONE);
    std::string got;
    ASSERT_EQ(line(&got), Connections::ERR_NONE);
    EXPECT_EQ(got, "201 ok");
    // TearDown() closes only c_, so the test has to close these two records itself.
    EXPECT_EQ(Connections::instance().close(&server), Connections::ERR_NONE);
    EXPECT_EQ(Connections::instance().close(&listener), Connections::ERR_NONE);
    EXPECT_EQ(server, nullptr);
}

} // namespace

namespace {

Connections::Endpoint endpointOf(const char *host, uint16_t port) {
    std::vector<Connections::Endpoint> all;
    EXPECT_EQ(Connections::resolve(host, port, &all), Connections::ERR_NONE) << host;
    // Only the first address is used. If there is none, the EXPECT above has already reported it,
    // and an empty endpoint avoids reading past the end of the list.
    return all.empty() ? Connections::Endpoint{} : all[0];
}

TEST(NetworkText, ResolveLiteralsAndRefuseTheWildcards) {
    struct {
        const char *host;
        const char *shown; // null: refused
    } rows[] = {
        {"127.0.0.1", "127.0.0.1:119"},
        {"localhost", "127.0.0.1:119"},
        {" ::1\n", "[::1]:119"},
        {"[::1]", "[::1]:119"},
        {"2001:db8::7", "[2001:db8::7]:119"},
        {"::", nullptr},
        {"[::]", nullptr},
        {"0.0.0.0", nullptr},
        {"", nullptr},
    };
    for (const auto &r : rows) {
        std::vector<Connections::Endpoint> all;
        Connections::Error e = Connections::resolve(r.host, 119, &all);
        if (!r.shown) {
            EXPECT_EQ(e, Connections::ERR_ADDR_UNAVAILABLE) << r.host;
            EXPECT_TRUE(all.empty()) << r.host;
            continue;
        }
        ASSERT_EQ(e, Connections::ERR_NONE) << r.host;
        ASSERT_EQ(all.size(), 1u) << r.host;
        EXPECT_EQ(Connections::endpointStr(all[0]), r.shown);
    }
}

// Every address is tried in turn, across both families, and a dead one uses only
// its share of the time limit.
TEST_F(Network, ConnectAnyTriesEachAddressInTurn) {
    ScriptedPeer peer;
    peer.send("200 here\r\n");
    ASSERT_TRUE(peer.start());
    BlackHole hole;
    // Two addresses refuse at once and use almost no time. That leaves about 1200 ms for the last
    // two, so the black hole gets about 600 ms and the peer, at index 3, is still reached within
    // the limit.
    std::vector<Connections::Endpoint> to = {endpointOf("::1", closedPort()), endpointOf("127.0.0.1", closedPort()),
                                             endpointOf("127.0.0.1", hole.port), endpointOf("127.0.0.1", peer.port())};
    size_t used = 99;
    int64_t begin = Clock::tickCount();
    // connectAny() opens the record itself, so c_ goes in as null and comes back connected, ready
    // for line() and for TearDown().
    ASSERT_EQ(Connections::instance().connectAny(&c_, 4096, to, 1200 * ms, {}, &used), Connections::ERR_NONE);
    int64_t took = Clock::tickCount() - begin;
    EXPECT_EQ(used, 3u);
    EXPECT_LT(took, 1200 * ms); // the black hole had 1/2 of what was left, not all of it
    std::string text;
    EXPECT_EQ(line(&text), Connections::ERR_NONE);
    EXPECT_EQ(text, "200 here");

    // The pointer starts as not null to show that a failure on every address clears it. An empty
    // list is an error of its own, not a refused connect.
    Connections::Connection *none = reinterpret_cast<Connections::Connection *>(1);
    std::vector<Connections::Endpoint> dead = {endpointOf("127.0.0.1", closedPort())};
    EXPECT_EQ(Connections::instance().connectAny(&none, 4096, dead, 1000 * ms), Connections::ERR_REFUSED);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(Connections::instance().connectAny(&none, 4096, {}, 1000 * ms), Connections::ERR_ADDR_UNAVAILABLE);
}

} // namespace
