// The program's only socket layer: one process-wide object, `network`, owns every
// open connection and turns socket errors into Connections::ERROR. IPv4 and IPv6;
// TLS (OpenSSL) sits under send and the readers, so callers see one byte stream
// whether or not it is encrypted.
// Uses base (locks, lists, ticks, host-name rules); nothing above it.
#pragma once
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "base/lock.h"

class Connections {
public:
    // The one instance of the process.
    static Connections &instance();
    enum Error : uint16_t {
        ERR_NONE = 0,
        ERR_ADDR_IN_USE = 1,
        ERR_ADDR_UNAVAILABLE = 2,
        ERR_ALREADY_CONNECTED = 3,
        ERR_CANCELLED = 4,
        ERR_CLOSED = 5,
        ERR_REFUSED = 6,
        ERR_OPEN = 7,
        ERR_CLOSE = 8,
        ERR_NO_MEMORY = 9,
        ERR_HARDWARE = 10,
        ERR_NOT_AVAILABLE = 11,
        ERR_NO_DATA = 12,
        ERR_RECEIVE = 13,
        ERR_TIMEOUT = 14,
        ERR_TRANSMIT = 15,
        ERR_TLS = 16,       // the TLS handshake failed (tlsDetail says why)
        ERR_UNTRUSTED = 17, // the server's certificate is not trusted
        ERR_RESET = 18,     // the peer reset the connection (it is gone, as after ERR_CLOSED)
    };

    enum SocketType : uint16_t { DATAGRAM = 1, STREAM = 2 };

    // An endpoint. The address is in host byte order, first octet in the top byte.
    struct Address {
        uint32_t address;
        uint16_t port;
    };

    // One open socket. Records live in network's list, from open to close.
    struct Connection {
        Address local;
        Address remote;
        bool connected;
        int socket; // -1 when none
        SocketType type;
        uint16_t backlog;
        uint8_t *buffer;   // receive buffer
        uint32_t waiting;  // bytes received and not yet consumed
        uint32_t position; // index of the next unconsumed byte
        uint32_t bufferSize;
        struct ssl_st *tls; // set once a TLS handshake succeeded; the socket is then non-blocking
    };

    // One resolved endpoint of either address family.
    struct Endpoint {
        sockaddr_storage address;
        socklen_t length;
    };

    // The server's certificate as a TLS handshake showed it.
    struct Certificate {
        std::string subject;
        std::string issuer;
        std::string fingerprint;           // SHA-256 of the DER form, "AB:CD:..." (95 characters)
        std::vector<std::string> problems; // why verification failed; empty when it passed
    };

    // Asked while waiting; true stops the wait with ERR_CANCELLED. May be empty.
    using CANCEL = std::function<bool()>;

    Connections() = default;
    ~Connections();
    Connections(const Connections &) = delete;
    Connections &operator=(const Connections &) = delete;

    bool start();
    void stop(); // closes every connection still open
    bool started() const { return started_; }

    // Opens a socket bound to the local endpoint (0 and 0: any) with a receive
    // buffer of bufferSize bytes; listens when backlog is not 0.
    Error open(Connection **out, uint32_t bufferSize, uint32_t localAddress, uint16_t localPort, SocketType type,
               uint16_t backlog = 0);
    // Timeout in microseconds; the cancel test is asked every few milliseconds.
    Error connect(Connection *c, const Address *remote, int64_t timeout, const CANCEL &cancel = {});
    Error connect(Connection *c, const Endpoint &remote, int64_t timeout, const CANCEL &cancel = {});
    // Opens a stream socket for each endpoint in turn until one connects; the
    // time limit is shared out over the endpoints not yet tried, so a dead first
    // address leaves time for the others. *used is the index that connected.
    Error connectAny(Connection **out, uint32_t bufferSize, const std::vector<Endpoint> &to, int64_t timeout,
                     const CANCEL &cancel = {}, size_t *used = nullptr);
    // A TLS client handshake on a connected stream, within `timeout` in all.
    // The certificate is verified against the system's CA store with `host`
    // (a name or an address literal) checked against it; what failed is listed
    // in peer->problems, and the handshake still completes so that the caller
    // can decide on trust before anything is sent. Bytes that arrived before the
    // handshake refuse it (ERR_TLS): they would pass as protected.
    Error tlsStart(Connection *c, const char *host, int64_t timeout, const CANCEL &cancel, Certificate *peer);
    static bool secure(const Connection *c) { return c && c->tls; }
    // Why the last TLS operation of this thread failed ("" when it did not).
    static const char *tlsDetail();
    // The whole buffer, within `timeout` in all (a negative one waits for as long
    // as the peer takes). A peer that stops reading ends it with ERR_TIMEOUT or,
    // when the cancel test says so, ERR_CANCELLED; part of the data may have gone
    // out by then, so the stream is no longer usable. `to` is for datagrams only.
    Error send(Connection *c, const Address *to, const void *data, size_t length, int64_t timeout = -1,
               const CANCEL &cancel = {});
    // One line ended by CR LF, LF or a lone CR, without its end. A NUL reads as a
    // space. A line that does not fit in capacity - 1 bytes is cut: the byte that
    // did not fit is left for the next read and reported in *overflow (0 when the
    // line was whole). The timeout limits the whole call, however the bytes come
    // in. On an error the text read so far is still returned.
    Error recvLine(Connection *c, Address *from, char *text, size_t capacity, char *overflow, int64_t timeout,
                   const CANCEL &cancel = {}, size_t *length = nullptr);
    // The bytes the receive buffer holds, waiting (within `timeout`) for some
    // when it is empty; they stay there until consume() takes them. A reader of
    // whole blocks finds its line ends in them without copying byte by byte.
    Error peek(Connection *c, const char **data, size_t *length, int64_t timeout, const CANCEL &cancel = {});
    static void consume(Connection *c, size_t length) {
        c->position += uint32_t(length);
        c->waiting -= uint32_t(length);
    }
    // Whatever is ready, without waiting (ERR_NO_DATA when nothing is).
    Error recv(Connection *c, Address *from, void *buffer, size_t size, size_t *length = nullptr);
    // Exactly `length` bytes, within `timeout` in all.
    Error recvBuf(Connection *c, Address *from, void *buffer, size_t length, int64_t timeout, const CANCEL &cancel = {},
                  size_t *got = nullptr);
    Error close(Connection **c);
    // Accepts one waiting connection of a listening socket (ERR_NO_DATA when none).
    Error accept(Connection *listener, Connection **out, uint32_t bufferSize);

    // Resolves a name: "localhost" and dotted quads without a lookup, others by
    // the resolver's first IPv4 address.
    static Error addrFind(unsigned long *address, const char *name);
    // Every address of a host name or literal (IPv4 or IPv6, brackets allowed) in
    // the resolver's order; "localhost" is 127.0.0.1 without a lookup. The
    // unspecified addresses are refused (ERR_ADDR_UNAVAILABLE), as 0.0.0.0 always was.
    static Error resolve(const char *host, uint16_t port, std::vector<Endpoint> *out);
    // "1.2.3.4:119" or "[::1]:119".
    static std::string endpointStr(const Endpoint &e);
    static uint32_t inetAddr(const char *text);
    // "%u.%u.%u.%u", or "%03u..." when padded. `text` holds at least 16 bytes.
    static char *inetStr(char *text, uint32_t address, bool padded = false);
    // The address, ":" and the port ("%05u" when padded). `text` holds at least 22 bytes.
    static char *addrStr(char *text, const Address *addr, bool padded = false);

    static bool hostnameCheck(const char *name);
    static void hostnameClean(char *text, size_t capacity);
    static bool localHost(char *text, size_t capacity);
    static bool localDomain(char *text, size_t capacity);
    static bool localFQDN(char *text, size_t capacity);

    static const char *errorStr(Error error);
    // The error of the last failed socket call (errno), or `fallback` when it is
    // none of the known kinds.
    static Error errorGet(Error fallback);
    static Error errorMap(int err, Error fallback);
    // Whether the error means the peer has gone: the connection cannot be used again.
    static bool gone(Error e) { return e == ERR_CLOSED || e == ERR_RESET; }

private:
    // Both wait from `begin` (a tick count) for at most `timeout` in all.
    Error fill(Connection *c, Address *from, int64_t begin, int64_t timeout, const CANCEL &cancel);
    Error fillTls(Connection *c, int64_t begin, int64_t timeout, const CANCEL &cancel);
    Error sendTls(Connection *c, const void *data, size_t length, int64_t timeout, const CANCEL &cancel);
    Error recvTls(Connection *c, void *buffer, size_t size, size_t *length);
    static void tlsEnd(Connection *c);
    // Without waiting: ERR_NONE when the socket has something to read (or a
    // connection to accept), ERR_NO_DATA when not, `failure` when it cannot say.
    static Error readable(int socket, Error failure);
    // Up to `most` of the bytes the receive buffer holds, moved to `to`.
    static size_t waitingTake(Connection *c, void *to, size_t most);
    // One step of a wait for `events` on the socket: ERR_CANCELLED or
    // ERR_TIMEOUT when the wait is over, else ERR_NONE after at most one poll
    // step. A negative time limit is none.
    static Error waitStep(const Connection *c, short events, int64_t begin, int64_t timeout, const CANCEL &cancel);
    // A new record with its buffer and an unconnected socket of `family`; *out
    // stays null when either cannot be had.
    Error openFamily(Connection **out, uint32_t bufferSize, int family, SocketType type);
    void dropConnection(Connection *c);
    Error closeLocked(Connection *c);

    bool started_ = false;
    Lock lock_;
    // Every open record; a list, so that the pointers handed out stay good.
    std::list<Connection> list_;
};
