// The program's only socket layer: one process-wide object, `network`, owns every
// open connection and turns socket errors into NETWORK::ERROR. IPv4 only.
// Uses base (locks, lists, ticks, host-name rules); nothing above it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/critsect.h"
#include "base/linkedlist.h"

class NETWORK {
public:
    enum ERROR : uint16_t {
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

    enum SOCKETTYPE : uint16_t { DATAGRAM = 1, STREAM = 2 };

    // An endpoint. The address is in host byte order, first octet in the top byte.
    struct ADDR {
        uint32_t address;
        uint16_t port;
    };

    // One open socket. Records live in network's list, from open to close.
    struct CONNECT {
        ADDR local;
        ADDR remote;
        bool connected;
        int socket; // -1 when none
        SOCKETTYPE type;
        uint16_t backlog;
        uint8_t *buffer; // receive buffer
        uint32_t waiting;  // bytes received and not yet consumed
        uint32_t position; // index of the next unconsumed byte
        uint32_t bufferSize;
    };

    // Asked while waiting; true stops the wait with ERR_CANCELLED. May be empty.
    using CANCEL = std::function<bool()>;

    NETWORK() = default;
    ~NETWORK();
    NETWORK(const NETWORK &) = delete;
    NETWORK &operator=(const NETWORK &) = delete;

    bool start();
    void stop(); // closes every connection still open
    bool started() const { return started_; }

    // Opens a socket bound to the local endpoint (0 and 0: any) with a receive
    // buffer of bufferSize bytes; listens when backlog is not 0.
    ERROR open(CONNECT **out, uint32_t bufferSize, uint32_t localAddress, uint16_t localPort, SOCKETTYPE type,
               uint16_t backlog = 0);
    // Timeout in microseconds; the cancel test is asked every few milliseconds.
    ERROR connect(CONNECT *c, const ADDR *remote, int64_t timeout, const CANCEL &cancel = {});
    // The whole buffer, blocking. `to` is for datagrams only.
    ERROR send(CONNECT *c, const ADDR *to, const void *data, size_t length);
    // One line ended by CR LF, LF or a lone CR, without its end. A NUL reads as a
    // space. A line that does not fit in capacity - 1 bytes is cut: the byte that
    // did not fit is left for the next read and reported in *overflow (0 when the
    // line was whole). The timeout limits each wait for more data. On an error the
    // text read so far is still returned.
    ERROR recvLine(CONNECT *c, ADDR *from, char *text, size_t capacity, char *overflow, int64_t timeout,
                   const CANCEL &cancel = {}, size_t *length = nullptr);
    // Whatever is ready, without waiting (ERR_NO_DATA when nothing is).
    ERROR recv(CONNECT *c, ADDR *from, void *buffer, size_t size, size_t *length = nullptr);
    // Exactly `length` bytes.
    ERROR recvBuf(CONNECT *c, ADDR *from, void *buffer, size_t length, int64_t timeout, const CANCEL &cancel = {},
                  size_t *got = nullptr);
    ERROR close(CONNECT **c);
    // Accepts one waiting connection of a listening socket (ERR_NO_DATA when none).
    ERROR accept(CONNECT *listener, CONNECT **out, uint32_t bufferSize);

    // Resolves a name: "localhost" and dotted quads without a lookup, others by
    // the resolver's first IPv4 address.
    static ERROR addrFind(unsigned long *address, const char *name);
    static uint32_t inetAddr(const char *text);
    // "%u.%u.%u.%u", or "%03u..." when padded. `text` holds at least 16 bytes.
    static char *inetStr(char *text, uint32_t address, bool padded = false);
    // The address, ":" and the port ("%05u" when padded). `text` holds at least 22 bytes.
    static char *addrStr(char *text, const ADDR *addr, bool padded = false);

    static bool hostnameCheck(const char *name);
    static void hostnameClean(char *text, size_t capacity);
    static bool localHost(char *text, size_t capacity);
    static bool localDomain(char *text, size_t capacity);
    static bool localFQDN(char *text, size_t capacity);

    static const char *errorStr(ERROR error);
    // The error of the last failed socket call (errno), or `fallback` when it is
    // none of the known kinds.
    static ERROR errorGet(ERROR fallback);
    static ERROR errorMap(int err, ERROR fallback);

private:
    ERROR fill(CONNECT *c, ADDR *from, int64_t timeout, const CANCEL &cancel);
    void dropConnection(CONNECT *c);
    ERROR closeLocked(CONNECT *c);

    bool started_ = false;
    CRITSECT critSect_;
    LINKEDLIST list_;
};

extern NETWORK network;
