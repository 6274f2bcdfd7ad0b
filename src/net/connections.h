// The program's only socket layer: one process-wide object, `network`, owns every
// open connection and turns socket errors into Connections::ERROR. IPv4 only.
// Uses base (locks, lists, ticks, host-name rules); nothing above it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/linked_list.h"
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
    // The whole buffer, blocking. `to` is for datagrams only.
    Error send(Connection *c, const Address *to, const void *data, size_t length);
    // One line ended by CR LF, LF or a lone CR, without its end. A NUL reads as a
    // space. A line that does not fit in capacity - 1 bytes is cut: the byte that
    // did not fit is left for the next read and reported in *overflow (0 when the
    // line was whole). The timeout limits each wait for more data. On an error the
    // text read so far is still returned.
    Error recvLine(Connection *c, Address *from, char *text, size_t capacity, char *overflow, int64_t timeout,
                   const CANCEL &cancel = {}, size_t *length = nullptr);
    // Whatever is ready, without waiting (ERR_NO_DATA when nothing is).
    Error recv(Connection *c, Address *from, void *buffer, size_t size, size_t *length = nullptr);
    // Exactly `length` bytes.
    Error recvBuf(Connection *c, Address *from, void *buffer, size_t length, int64_t timeout, const CANCEL &cancel = {},
                  size_t *got = nullptr);
    Error close(Connection **c);
    // Accepts one waiting connection of a listening socket (ERR_NO_DATA when none).
    Error accept(Connection *listener, Connection **out, uint32_t bufferSize);

    // Resolves a name: "localhost" and dotted quads without a lookup, others by
    // the resolver's first IPv4 address.
    static Error addrFind(unsigned long *address, const char *name);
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

private:
    Error fill(Connection *c, Address *from, int64_t timeout, const CANCEL &cancel);
    void dropConnection(Connection *c);
    Error closeLocked(Connection *c);

    bool started_ = false;
    Lock lock_;
    LinkedList list_;
};
