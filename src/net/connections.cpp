/*
 * Opens, connects, reads and writes sockets, each held as a record in one list for the process.
 * start must come first; then open, connectAny or accept hands out a record, and close or stop
 * removes it. The line reader, peek and recvBuf work on the record's receive buffer, which fill
 * refills when it is empty. Waits are made of poll steps, with the cancel function and the time
 * limit looked at in between. lock_ guards the list, not the traffic, so two threads must not use
 * one connection at once. Records with tls set branch off to the TLS routines.
 */
#include "net/connections.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/host_name.h"
#include "base/text.h"
#include "net/connections_wait.h"

// Made on first use, which C++ guards against two threads doing it together. Its destructor closes
// what is still open when the process ends.
Connections &Connections::instance() {
    static Connections one;
    return one;
}

namespace {
using namespace connwait;

// Address keeps both numbers in host order and sockaddr_in needs network order; this and
// fromSockaddr convert between them. 0x7F000001 becomes 127.0.0.1.
sockaddr_in toSockaddr(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

Connections::Address fromSockaddr(const sockaddr_in &sa) {
    return Connections::Address{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

// The IPv4 endpoint type holds no IPv6 address: such a peer shows its port only.
Connections::Address fromStorage(const sockaddr_storage &ss) {
    if (ss.ss_family == AF_INET) return fromSockaddr(reinterpret_cast<const sockaddr_in &>(ss));
    if (ss.ss_family == AF_INET6)
        return Connections::Address{0, ntohs(reinterpret_cast<const sockaddr_in6 &>(ss).sin6_port)};
    return Connections::Address{0, 0};
}

} // namespace

Connections::~Connections() { stop(); }

bool Connections::start() {
    LockGuard lock(lock_);
    if (!lock.held()) return false;
    if (started_) return true;
    // A write to a socket whose peer has gone must fail with EPIPE, not end the process.
    signal(SIGPIPE, SIG_IGN);
    started_ = true;
    return true;
}

// Closes every connection, whoever holds it, so pointers kept by callers no longer lead to a
// record. close looks such a pointer up in the list before using it; the other methods use theirs
// directly and must not be given one.
void Connections::stop() {
    LockGuard lock(lock_);
    if (!lock.held()) return;
    while (!list_.empty()) closeLocked(&list_.front());
    started_ = false;
}

// Marks the peer as gone but leaves the socket and the buffer to closeLocked, so bytes already
// received can still be read afterwards.
void Connections::dropConnection(Connection *c) {
    c->remote = Address{0, 0};
    c->connected = false;
}

// Needs lock_ held. It frees what the record owns and then, with remove_if, the record itself, so
// c must not be used after the call.
Connections::Error Connections::closeLocked(Connection *c) {
    Error result = ERR_NONE;
    tlsEnd(c);
    if (c->connected && c->socket >= 0) shutdown(c->socket, SHUT_RDWR);
    dropConnection(c);
    if (c->socket >= 0) {
        // A failed close is reported, but the record is removed all the same.
        if (::close(c->socket) != 0) result = errorGet(ERR_CLOSE);
        c->socket = -1;
    }
    free(c->buffer);
    c->buffer = nullptr;
    list_.remove_if([c](const Connection &held) { return &held == c; });
    return result;
}

// Clears the caller's pointer, so a second close through it does nothing and returns ERR_NONE. If
// the lock cannot be had the pointer is kept, and the call can be made again.
Connections::Error Connections::close(Connection **pc) {
    if (!pc || !*pc) return ERR_NONE;
    LockGuard lock(lock_);
    if (!lock.held()) return ERR_CLOSE;
    Connection *c = *pc;
    *pc = nullptr;
    // A record that is no longer in the list was closed already (by stop).
    if (std::none_of(list_.begin(), list_.end(), [c](const Connection &held) { return &held == c; })) return ERR_CLOSE;
    return closeLocked(c);
}

// Makes a record with an unbound socket of the family asked for. connectAny uses it as it is, open
// binds it.
Connections::Error Connections::openFamily(Connection **out, uint32_t bufferSize, int family, SocketType type) {
    *out = nullptr;
    LockGuard lock(lock_);
    if (!lock.held() || !started_) return ERR_NOT_AVAILABLE;
    // Goes into the list while still incomplete, so that each failure below can undo everything
    // through closeLocked.
    Connection *c = &list_.emplace_back();
    c->socket = -1;
    c->type = type;
    // Without a buffer recvLine, peek and recvBuf answer ERR_CLOSED; such a record is for sending,
    // listening or recv.
    if (bufferSize) {
        c->buffer = static_cast<uint8_t *>(calloc(bufferSize, 1));
        if (!c->buffer) {
            closeLocked(c);
            return ERR_NO_MEMORY;
        }
        c->bufferSize = bufferSize;
    }
    // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts.
    c->socket = socket(family, (type == DATAGRAM ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (c->socket < 0) {
        // Taken before closeLocked, whose own system calls may change errno.
        Error e = errorGet(ERR_OPEN);
        closeLocked(c);
        return e;
    }
    *out = c;
    return ERR_NONE;
}

Connections::Error Connections::open(Connection **out, uint32_t bufferSize, uint32_t localAddress, uint16_t localPort,
                                     SocketType type, uint16_t backlog) {
    if (!out) return ERR_OPEN;
    *out = nullptr;
    // The lock is held across: the record is not handed out half made.
    LockGuard lock(lock_);
    Connection *c = nullptr;
    // Takes lock_ again on the same thread, so the lock has to be one that allows this.
    Error result = openFamily(&c, bufferSize, AF_INET, type);
    if (result != ERR_NONE) return result;
    c->backlog = backlog;
    if (backlog) {
        // A listener restarted on its port must not wait for old connections to time out.
        int one = 1;
        setsockopt(c->socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    }
    // The socket is bound in each case; a local port of 0 lets the system choose one, and
    // getsockname then puts the real port into c->local. A backlog above 0 makes it a listener.
    sockaddr_in sa = toSockaddr(localAddress, localPort);
    socklen_t len = sizeof(sa);
    if (!setBlocking(c->socket, true)) {
        result = errorGet(ERR_OPEN);
    } else if (bind(c->socket, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
        result = errorGet(ERR_OPEN);
    } else if (getsockname(c->socket, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        result = errorGet(ERR_ADDR_UNAVAILABLE);
    } else {
        c->local = fromSockaddr(sa);
        if (backlog && listen(c->socket, backlog) != 0) result = errorGet(ERR_OPEN);
    }
    if (result != ERR_NONE) {
        closeLocked(c);
        return result;
    }
    *out = c;
    return ERR_NONE;
}

Connections::Error Connections::connect(Connection *c, const Address *remote, int64_t timeout, const CANCEL &cancel) {
    if (!c || !started_) return ERR_NOT_AVAILABLE;
    if (c->connected) return ERR_ALREADY_CONNECTED;
    if (!remote) return ERR_ADDR_UNAVAILABLE;
    Endpoint e{};
    sockaddr_in sa = toSockaddr(remote->address, remote->port);
    memcpy(&e.address, &sa, sizeof sa);
    e.length = sizeof sa;
    return connect(c, e, timeout, cancel);
}

// Tries the endpoints in order, each with a new record, since a socket belongs to one address
// family. If none connects, the error of the last try comes back, or ERR_TIMEOUT when the time ran
// out before the next. `used` is set only on success.
Connections::Error Connections::connectAny(Connection **out, uint32_t bufferSize, const std::vector<Endpoint> &to,
                                           int64_t timeout, const CANCEL &cancel, size_t *used) {
    if (!out) return ERR_OPEN;
    *out = nullptr;
    if (to.empty()) return ERR_ADDR_UNAVAILABLE;
    int64_t begin = Clock::tickCount();
    Error result = ERR_ADDR_UNAVAILABLE;
    for (size_t i = 0; i < to.size(); ++i) {
        int64_t left = timeout - (Clock::tickCount() - begin);
        if (left <= 0) return ERR_TIMEOUT;
        // The time left is split evenly over the endpoints not yet tried. With 30 s and three
        // endpoints the first gets 10 s; if it refuses at once, the second gets 30 / 2 = 15 s. The
        // timeout must be above 0, or no endpoint is tried.
        int64_t share = left / int64_t(to.size() - i);
        Connection *c = nullptr;
        result = openFamily(&c, bufferSize, to[i].address.ss_family, STREAM);
        // A family this machine does not support fails here, while the next endpoint may still
        // work.
        if (result != ERR_NONE) continue;
        result = connect(c, to[i], share, cancel);
        if (result == ERR_NONE) {
            *out = c;
            if (used) *used = i;
            return ERR_NONE;
        }
        close(&c);
        // A cancel ends the whole call; any other failure moves on to the next endpoint.
        if (result == ERR_CANCELLED) break;
    }
    return result;
}

Connections::Error Connections::connect(Connection *c, const Endpoint &remote, int64_t timeout, const CANCEL &cancel) {
    if (!c || !started_) return ERR_NOT_AVAILABLE;
    if (c->connected) return ERR_ALREADY_CONNECTED;

    // Non-blocking only while connecting, so that the wait below can see the cancel function and
    // the time limit.
    if (!setBlocking(c->socket, false)) return errorGet(ERR_REFUSED);
    int64_t begin = Clock::tickCount();
    Error result = ERR_NONE;
    if (::connect(c->socket, reinterpret_cast<const sockaddr *>(&remote.address), remote.length) != 0 &&
        errno != EISCONN) {
        // In these cases the attempt goes on in the background, even after a signal broke in
        // (EINTR), and only its outcome has to be waited for.
        if (errno == EINPROGRESS || errno == EALREADY || errno == EINTR) {
            for (;;) {
                if (cancel && cancel()) {
                    result = ERR_CANCELLED;
                    break;
                }
                // Read before the poll: when the time is spent, one more look without waiting
                // still catches a connection made just now, and only then is it ERR_TIMEOUT.
                bool last = spent(begin, timeout);
                pollfd pfd{c->socket, POLLOUT, 0};
                int ready = poll(&pfd, 1, last ? 0 : stepMs(begin, timeout));
                if (ready > 0) {
                    // Writable means decided, not connected, since a refused attempt wakes the
                    // poll too. SO_ERROR tells them apart: 0 is success, anything else the reason.
                    int err = 0;
                    socklen_t len = sizeof(err);
                    if (getsockopt(c->socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                    if (err) result = errorMap(err, ERR_REFUSED);
                    break;
                }
                if (ready < 0 && errno != EINTR) {
                    result = errorGet(ERR_REFUSED);
                    break;
                }
                if (last) {
                    result = ERR_TIMEOUT;
                    break;
                }
            }
        } else {
            result = errorGet(ERR_REFUSED);
        }
    }
    // The outcome is already in result, so it does not matter if this changes errno. After a
    // failure the record is still the caller's to close.
    setBlocking(c->socket, true);
    if (result == ERR_NONE) {
        c->remote = fromStorage(remote.address);
        c->connected = true;
        // The local port is only final once the connection is made.
        sockaddr_storage local{};
        socklen_t len = sizeof(local);
        if (getsockname(c->socket, reinterpret_cast<sockaddr *>(&local), &len) == 0) c->local = fromStorage(local);
    }
    return result;
}

// Sends all of the data or fails. A failure does not say how much went out, so a stream cannot be
// taken up again at the right place. The time limit covers the whole call, not each piece.
Connections::Error Connections::send(Connection *c, const Address *to, const void *data, size_t length, int64_t timeout,
                                     const CANCEL &cancel) {
    if (!c) return ERR_NOT_AVAILABLE;
    if (c->type == STREAM && !c->connected) {
        dropConnection(c);
        return ERR_CLOSED;
    }
    if (!started_) return ERR_NOT_AVAILABLE;
    if (c->tls) return sendTls(c, data, length, timeout, cancel);
    const char *p = static_cast<const char *>(data);
    const int64_t begin = Clock::tickCount();
    Error result = ERR_NONE;
    // Never a blocking call: a peer that stops reading fills the socket buffer,
    // and the wait for room must still see the cancel test and the time limit.
    while (length > 0) {
        ssize_t n;
        // A datagram without `to` takes the plain send below, which needs a socket already
        // connected to its peer.
        if (c->type == DATAGRAM && to) {
            sockaddr_in sa = toSockaddr(to->address, to->port);
            n = ::sendto(c->socket, p, length, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sa),
                         sizeof(sa));
        } else {
            n = ::send(c->socket, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (n >= 0) {
            // The system may take less than it is offered: if 60000 of 100000 bytes go, the next
            // round offers the other 40000.
            p += n;
            length -= size_t(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            result = errorGet(ERR_TRANSMIT);
            break;
        }
        result = waitStep(c, POLLOUT, begin, timeout, cancel);
        if (result != ERR_NONE) break;
    }
    // The record is marked, so the next send on a stream fails at once with ERR_CLOSED.
    if (gone(result)) dropConnection(c);
    return result;
}

// Refills the empty receive buffer, waiting for data in short poll steps.
Connections::Error Connections::fill(Connection *c, Address *from, int64_t begin, int64_t timeout,
                                     const CANCEL &cancel) {
    // Callers come only with waiting at 0, so starting again at the front loses no bytes. They
    // also pass in begin, so a line that takes several refills has one time limit for them
    // together.
    c->position = 0;
    c->waiting = 0;
    if (c->tls) return fillTls(c, begin, timeout, cancel);
    for (;;) {
        sockaddr_in sa{};
        socklen_t len = sizeof(sa);
        // Reads before it waits: data that is already there costs no poll.
        ssize_t n =
            ::recvfrom(c->socket, c->buffer, c->bufferSize, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sa), &len);
        if (n > 0) {
            c->waiting = uint32_t(n);
            if (from && c->type == DATAGRAM) *from = fromSockaddr(sa);
            // Answer at once: a server whose reply waits for our acknowledgement
            // (Nagle) would otherwise stall on our delayed ACK, 40 ms a time with
            // pipelined commands. Linux forgets the flag, so it is set each time.
            if (c->type == STREAM) {
                int one = 1;
                setsockopt(c->socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            }
            return ERR_NONE;
        }
        // On a stream 0 bytes is the peer's orderly end. An empty datagram is passed over and the
        // wait goes on.
        if (n == 0 && c->type == STREAM) {
            dropConnection(c);
            return ERR_CLOSED;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Error e = errorGet(ERR_RECEIVE);
            if (gone(e)) dropConnection(c);
            return e;
        }
        // ERR_NONE is 0, so only a real error leaves the loop here.
        if (Error e = waitStep(c, POLLIN, begin, timeout, cancel)) return e;
    }
}

// One wait in a retry loop. ERR_NONE means try again, not that the socket is ready; the poll's
// result is dropped because the caller's next read or send finds out by itself. The cancel
// function is asked first, so it wins over a timeout.
Connections::Error Connections::waitStep(const Connection *c, short events, int64_t begin, int64_t timeout,
                                         const CANCEL &cancel) {
    if (cancel && cancel()) return ERR_CANCELLED;
    if (spent(begin, timeout)) return ERR_TIMEOUT;
    pollfd pfd{c->socket, events, 0};
    poll(&pfd, 1, stepOrForeverMs(begin, timeout));
    return ERR_NONE;
}

// Reads one line and drops its end, which may be CR LF, LF or a lone CR. After a CR the next byte
// must be seen before returning, to know whether an LF belongs to it, so a line ended by a lone CR
// comes only when more data does. On failure text holds what was read so far, and those bytes are
// no longer in the buffer.
Connections::Error Connections::recvLine(Connection *c, Address *from, char *text, size_t capacity, char *overflow,
                                         int64_t timeout, const CANCEL &cancel, size_t *length) {
    if (overflow) *overflow = 0;
    if (length) *length = 0;
    if (!text || !capacity) return ERR_RECEIVE;
    text[0] = 0;
    if (!c || !c->buffer) return ERR_CLOSED;

    size_t len = 0;
    bool afterCR = false;
    Error result = ERR_NONE;
    int64_t begin = 0; // the clock is read only when a line has to wait
    for (;;) {
        if (c->waiting == 0) {
            if (!begin) begin = Clock::tickCount();
            result = fill(c, from, begin, timeout, cancel);
            if (result != ERR_NONE) break;
        }
        char b = char(c->buffer[c->position]);
        if (afterCR) {
            // CR LF ends the line as a pair; after a lone CR the next byte (even
            // another CR) begins the next line.
            if (b == '\n') {
                c->position++;
                c->waiting--;
            }
            break;
        }
        if (b == '\n' || b == '\r') {
            c->position++;
            c->waiting--;
            if (b == '\n') break;
            afterCR = true;
            continue;
        }
        // A NUL would end the C string early, so it becomes a space.
        if (b == 0) b = ' ';
        // The byte that does not fit stays unread. With capacity 5, "abcdefg" gives "abcd" and an
        // overflow of 'e', and the next call gives "efg". Line ends are tested before this, so
        // "abcd" with its CR LF fits exactly. The capacity must be at least 2, or no character is
        // ever taken.
        if (len >= capacity - 1) {
            if (overflow) *overflow = b;
            break;
        }
        text[len++] = b;
        c->position++;
        c->waiting--;
    }
    text[len] = 0;
    if (length) *length = len;
    return result;
}

// Shows the buffered bytes without taking them, so the next receive call returns them again. The
// pointer leads into the buffer and holds until that is refilled or the connection is closed.
Connections::Error Connections::peek(Connection *c, const char **data, size_t *length, int64_t timeout,
                                     const CANCEL &cancel) {
    *data = nullptr;
    *length = 0;
    if (!c || !c->buffer) return ERR_CLOSED;
    if (c->waiting == 0) {
        Error e = fill(c, nullptr, Clock::tickCount(), timeout, cancel);
        if (e != ERR_NONE) return e;
    }
    *data = reinterpret_cast<const char *>(c->buffer + c->position);
    *length = c->waiting;
    return ERR_NONE;
}

Connections::Error Connections::recv(Connection *c, Address *from, void *buffer, size_t size, size_t *length) {
    if (length) *length = 0;
    if (!c) return ERR_NOT_AVAILABLE;
    if (!buffer || !size) return ERR_RECEIVE;
    // Bytes the line reader has taken in already come first.
    if (c->buffer && c->waiting) {
        // May give fewer bytes than size: the socket is not read in the same call. `from` is left
        // unset here.
        size_t n = waitingTake(c, buffer, size);
        if (length) *length = n;
        return ERR_NONE;
    }
    // Comes before the readable test because TLS can hold decrypted bytes that a poll of the
    // socket does not show.
    if (c->tls) return recvTls(c, buffer, size, length);
    // A plain socket is not waited for; with nothing there the caller gets ERR_NO_DATA.
    if (Error e = readable(c->socket, ERR_RECEIVE)) return e;
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    ssize_t n = ::recvfrom(c->socket, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sa), &len);
    if (n < 0) {
        Error e = errorGet(ERR_RECEIVE);
        if (gone(e)) dropConnection(c);
        return e;
    }
    if (n == 0 && c->type == STREAM) {
        dropConnection(c);
        return ERR_CLOSED;
    }
    if (from && c->type == DATAGRAM) *from = fromSockaddr(sa);
    if (length) *length = size_t(n);
    return ERR_NONE;
}

// Delivers exactly length bytes or an error, with the number that did arrive in got. Asked for 10
// with 3 waiting, it takes the 3, refills, takes 7 of the new bytes and leaves the others for the
// next call.
Connections::Error Connections::recvBuf(Connection *c, Address *from, void *buffer, size_t length, int64_t timeout,
                                        const CANCEL &cancel, size_t *got) {
    if (got) *got = 0;
    if (!c || !c->buffer) return ERR_CLOSED;
    if (!buffer && length) return ERR_RECEIVE;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    Error result = ERR_NONE;
    int64_t begin = 0;
    while (done < length) {
        if (c->waiting == 0) {
            if (!begin) begin = Clock::tickCount();
            result = fill(c, from, begin, timeout, cancel);
            if (result != ERR_NONE) break;
        }
        done += waitingTake(c, out + done, length - done);
    }
    if (got) *got = done;
    return result;
}

// A poll of 0 ms only looks. A closed or failed socket counts as readable too, and the call that
// follows reports what happened.
Connections::Error Connections::readable(int socket, Error failure) {
    pollfd pfd{socket, POLLIN, 0};
    int ready = poll(&pfd, 1, 0);
    if (ready == 0) return ERR_NO_DATA;
    return ready < 0 ? errorGet(failure) : ERR_NONE;
}

// The record must have a buffer. position rises by what waiting falls, so their sum stays at the
// end of the data received.
size_t Connections::waitingTake(Connection *c, void *to, size_t most) {
    size_t n = c->waiting < most ? c->waiting : most;
    memcpy(to, c->buffer + c->position, n);
    c->position += uint32_t(n);
    c->waiting -= uint32_t(n);
    return n;
}

// Takes one client from the listener's queue, or returns ERR_NO_DATA when none is there. The
// client gets a record of its own, and the listener stays open for more.
Connections::Error Connections::accept(Connection *listener, Connection **out, uint32_t bufferSize) {
    if (!out) return ERR_OPEN;
    *out = nullptr;
    if (!listener || !started_) return ERR_NOT_AVAILABLE;
    if (Error e = readable(listener->socket, ERR_OPEN)) return e;
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    int fd = accept4(listener->socket, reinterpret_cast<sockaddr *>(&sa), &len, SOCK_CLOEXEC);
    if (fd < 0) return errorGet(ERR_OPEN);

    LockGuard lock(lock_);
    uint8_t *buf = bufferSize ? static_cast<uint8_t *>(calloc(bufferSize, 1)) : nullptr;
    // No record exists yet, so closeLocked cannot clean up: the buffer and the new socket are
    // given back by hand.
    if (!lock.held() || (bufferSize && !buf)) {
        free(buf);
        ::close(fd);
        return ERR_NO_MEMORY;
    }
    Connection *c = &list_.emplace_back();
    c->socket = fd;
    c->type = STREAM;
    c->buffer = buf;
    c->bufferSize = buf ? bufferSize : 0;
    c->remote = fromSockaddr(sa);
    c->connected = true;
    // A listener can be bound to all local addresses; the accepted socket's own name tells which
    // of them the client reached.
    sockaddr_in local{};
    len = sizeof(local);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) == 0) c->local = fromSockaddr(local);
    *out = c;
    return ERR_NONE;
}

// Finds one IPv4 address, in host order, and leaves 0 on failure. The name "localhost" and a
// dotted quad are answered here; only other names go to the system's resolver, which may block.
Connections::Error Connections::addrFind(unsigned long *address, const char *name) {
    if (address) *address = 0;
    if (!address || !name) return ERR_ADDR_UNAVAILABLE;
    char host[90];
    size_t len = 0;
    for (size_t i = 0; name[i] && i < sizeof(host) - 1; i++) {
        char ch = name[i];
        if (ch == ' ' || ch == '\t' || ch == '\n') continue;
        host[len++] = ch;
    }
    host[len] = 0;
    if (!len) return ERR_ADDR_UNAVAILABLE;
    if (strcmp(host, "localhost") == 0) {
        *address = 0x7F000001;
        return ERR_NONE;
    }
    if (uint32_t quad = inetAddr(host)) {
        *address = quad;
        return ERR_NONE;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET; // the endpoint type holds IPv4 only
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return ERR_ADDR_UNAVAILABLE;
    uint32_t first = 0;
    for (addrinfo *ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr) {
            first = ntohl(reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr);
            break;
        }
    }
    freeaddrinfo(found);
    // 0 stands for "no address" everywhere above this layer.
    if (!first) return ERR_ADDR_UNAVAILABLE;
    *address = first;
    return ERR_NONE;
}

// Collects the usable IPv4 and IPv6 addresses in the resolver's order, which connectAny keeps when
// it is given the list. The lookup can block and has neither time limit nor cancel test.
Connections::Error Connections::resolve(const char *name, uint16_t port, std::vector<Endpoint> *out) {
    if (!out) return ERR_ADDR_UNAVAILABLE;
    out->clear();
    if (!name) return ERR_ADDR_UNAVAILABLE;
    std::string host;
    for (const char *p = name; *p && host.size() < 89; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n') host += *p;
    host = HostName::unbracket(host.c_str());
    if (host.empty()) return ERR_ADDR_UNAVAILABLE;
    // A numeric address needs no lookup, and it keeps this name to IPv4.
    if (host == "localhost") host = "127.0.0.1";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return ERR_ADDR_UNAVAILABLE;
    for (addrinfo *ai = found; ai; ai = ai->ai_next) {
        // An address longer than the storage would be written past its end by the memcpy below.
        if (!ai->ai_addr || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Endpoint e{};
        memcpy(&e.address, ai->ai_addr, ai->ai_addrlen);
        e.length = socklen_t(ai->ai_addrlen);
        // The wildcard addresses would reach this machine instead of the server.
        if (e.address.ss_family == AF_INET) {
            auto &sa = reinterpret_cast<sockaddr_in &>(e.address);
            if (sa.sin_addr.s_addr == htonl(INADDR_ANY)) continue;
            // getaddrinfo was given no service, so the port is filled in here, before the
            // comparison for duplicates.
            sa.sin_port = htons(port);
        } else if (e.address.ss_family == AF_INET6) {
            auto &sa = reinterpret_cast<sockaddr_in6 &>(e.address);
            if (IN6_IS_ADDR_UNSPECIFIED(&sa.sin6_addr)) continue;
            sa.sin6_port = htons(port);
        } else {
            continue;
        }
        bool twice = false;
        // connectAny shares its time among the entries, so a repeated address would take a share
        // for nothing.
        for (const Endpoint &have : *out)
            twice = twice || (have.length == e.length && memcmp(&have.address, &e.address, e.length) == 0);
        if (!twice) out->push_back(e);
    }
    freeaddrinfo(found);
    return out->empty() ? ERR_ADDR_UNAVAILABLE : ERR_NONE;
}

std::string Connections::endpointStr(const Endpoint &e) {
    char text[INET6_ADDRSTRLEN] = "";
    char port[8] = "";
    if (e.address.ss_family == AF_INET) {
        const auto &sa = reinterpret_cast<const sockaddr_in &>(e.address);
        inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
        snprintf(port, sizeof port, "%u", unsigned(ntohs(sa.sin_port)));
        return std::string(text) + ":" + port;
    }
    if (e.address.ss_family == AF_INET6) {
        const auto &sa = reinterpret_cast<const sockaddr_in6 &>(e.address);
        inet_ntop(AF_INET6, &sa.sin6_addr, text, sizeof text);
        snprintf(port, sizeof port, "%u", unsigned(ntohs(sa.sin6_port)));
        return "[" + std::string(text) + "]:" + port;
    }
    return "?";
}

uint32_t Connections::inetAddr(const char *text) { return HostName::inetAddr(text); }

// text must hold 16 bytes: 15 characters at most and the NUL. Padded, 0x7F000001 gives
// 127.000.000.001.
char *Connections::inetStr(char *text, uint32_t address, bool padded) {
    snprintf(text, 16, padded ? "%03u.%03u.%03u.%03u" : "%u.%u.%u.%u", unsigned(address >> 24),
             unsigned((address >> 16) & 0xFF), unsigned((address >> 8) & 0xFF), unsigned(address & 0xFF));
    return text;
}

// text must hold 22 bytes: 15 for the quad, the colon, 5 digits of port and the NUL. A null addr
// gives the zero address and port.
char *Connections::addrStr(char *text, const Address *addr, bool padded) {
    char quad[16];
    Address a = addr ? *addr : Address{0, 0};
    inetStr(quad, a.address, padded);
    snprintf(text, 22, padded ? "%s:%05u" : "%s:%u", quad, unsigned(a.port));
    return text;
}

bool Connections::hostnameCheck(const char *name) { return HostName::check(name); }
void Connections::hostnameClean(char *text, size_t capacity) { HostName::clean(text, capacity); }
bool Connections::localHost(char *text, size_t capacity) { return HostName::localHost(text, capacity); }
bool Connections::localDomain(char *text, size_t capacity) { return HostName::localDomain(text, capacity); }
bool Connections::localFQDN(char *text, size_t capacity) { return HostName::localFQDN(text, capacity); }

// The error's value is the index, so the texts must stand in the order of Error, and a new error
// needs its text at the same place. A negative value turns into a large unsigned one and gets the
// unknown text.
const char *Connections::errorStr(Error error) {
    static const char *const texts[] = {
        "Successful network operation",
        "Network address is already in use",
        "Network address is unavailable",
        "Already connected",
        "Network operation cancelled",
        "Connection has been closed",
        "Connection refused",
        "Error opening network socket",
        "Error closing network socket",
        "Out of memory during network operation",
        "Network hardware failure",
        "TCP/IP network not available",
        "No data available",
        "Error receiving network data",
        "Timed out waiting for response",
        "Error transmitting network data",
        "Secure connection (TLS) could not be set up",
        "Server certificate is not trusted",
        "Connection reset by the server",
    };
    if (unsigned(error) < sizeof(texts) / sizeof(texts[0])) return texts[error];
    return "Unknown network error";
}

// Later calls may overwrite errno, so this must come directly after the call that failed.
Connections::Error Connections::errorGet(Error fallback) { return errorMap(errno, fallback); }

// A code listed here gives the same Error whichever call failed; for the others the fallback names
// the operation. EMFILE from socket is not listed, so openFamily returns ERR_OPEN, while
// ECONNREFUSED is ERR_REFUSED everywhere.
Connections::Error Connections::errorMap(int err, Error fallback) {
    switch (err) {
    case 0: // the call failed without saying why
    case EADDRNOTAVAIL: return ERR_ADDR_UNAVAILABLE;
    case EADDRINUSE: return ERR_ADDR_IN_USE;
    case EISCONN:
    case EALREADY: return ERR_ALREADY_CONNECTED;
    case ENOTCONN:
    case ESHUTDOWN:
    case ECONNABORTED:
    case EPIPE:
    case EFAULT: return ERR_CLOSED;
    // Kept apart from ERR_CLOSED, so that a reset has its own text in errorStr.
    case ECONNRESET: return ERR_RESET;
    case ECONNREFUSED: return ERR_REFUSED;
    case ENOBUFS: return ERR_NO_MEMORY;
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ENOTSOCK:
    case EACCES:
    case EBADF: return ERR_HARDWARE;
    case EINPROGRESS:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both codes have the same value, as on Linux, a second label would not compile.
    case EWOULDBLOCK:
#endif
        return ERR_NO_DATA;
    case ETIMEDOUT: return ERR_TIMEOUT;
    default: return fallback;
    }
}
