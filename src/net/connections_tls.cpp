// The TLS half of Connections: the client handshake, certificate checks and the
// encrypted reads and writes (OpenSSL 3). The socket of a TLS connection is
// non-blocking; every wait is a poll in short steps, as on plain connections,
// so that the cancel test and the time limits keep working.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "base/host_name.h"
#include "net/connections.h"
#include "net/connections_wait.h"

using namespace connwait;

namespace {

thread_local std::string lastDetail;
// The host of the handshake running on this thread, for the problem texts.
thread_local std::string handshakeHost;

SSL_CTX *clientContext() {
    static std::once_flag once;
    static SSL_CTX *ctx = nullptr;
    std::call_once(once, [] {
        ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx) return;
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        // The system's CA store (SSL_CERT_FILE and SSL_CERT_DIR override it).
        SSL_CTX_set_default_verify_paths(ctx);
        // News servers often close after QUIT without a close_notify; the article
        // data is ended by its own terminator, so a missing one is no truncation.
        SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
        // Take in as much as has arrived with each read, not one record at a time.
        SSL_CTX_set_read_ahead(ctx, 1);
    });
    return ctx;
}

// The index of the problem list in the SSL object's extra data.
int problemsIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::string problemText(int err, const std::string &host) {
    switch (err) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return "issuer unknown: the certificate is self-signed";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "issuer unknown: not signed by an authority this computer trusts";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return "name mismatch: the certificate is not for " + host;
    case X509_V_ERR_CERT_HAS_EXPIRED: return "expired";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "not valid yet";
    default: return X509_verify_cert_error_string(err);
    }
}

// Notes every failed check and lets the handshake go on: trust is decided by the
// caller once it has seen the certificate, before any command is sent.
int verifyNote(int ok, X509_STORE_CTX *store) {
    if (ok) return 1;
    SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *peer = ssl ? static_cast<Connections::Certificate *>(SSL_get_ex_data(ssl, problemsIndex())) : nullptr;
    if (peer) {
        std::string text = problemText(X509_STORE_CTX_get_error(store), handshakeHost);
        bool have = false;
        for (const std::string &p : peer->problems) have = have || p == text;
        if (!have) peer->problems.push_back(text);
    }
    return 1;
}

std::string nameText(const X509_NAME *name) {
    if (!name) return std::string();
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio) return std::string();
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string text(data ? data : "", n > 0 ? size_t(n) : 0);
    BIO_free(bio);
    return text;
}

std::string fingerprintOf(X509 *cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!X509_digest(cert, EVP_sha256(), md, &n)) return std::string();
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned i = 0; i < n; ++i) {
        if (i) text += ':';
        text += hex[md[i] >> 4];
        text += hex[md[i] & 15];
    }
    return text;
}

// The reason of the first queued OpenSSL error, or `fallback`.
std::string queuedReason(const char *fallback) {
    unsigned long e = ERR_get_error();
    std::string text = e ? ERR_reason_error_string(e) ? ERR_reason_error_string(e) : "unknown TLS error" : fallback;
    ERR_clear_error();
    return text;
}

} // namespace

const char *Connections::tlsDetail() { return lastDetail.c_str(); }

void Connections::tlsEnd(Connection *c) {
    if (!c || !c->tls) return;
    // One try at a close_notify; a peer that is gone or slow is not waited for.
    if (c->connected) {
        ERR_clear_error();
        SSL_shutdown(c->tls);
    }
    SSL_free(c->tls);
    c->tls = nullptr;
    ERR_clear_error();
}

Connections::Error Connections::tlsStart(Connection *c, const char *host, int64_t timeout, const CANCEL &cancel,
                                         Certificate *peer) {
    lastDetail.clear();
    if (!c || !started_) return ERR_NOT_AVAILABLE;
    if (!c->connected || c->socket < 0) return ERR_CLOSED;
    if (c->tls) return ERR_ALREADY_CONNECTED;
    Certificate scratch;
    if (!peer) peer = &scratch;
    *peer = Certificate{};
    if (c->waiting) {
        lastDetail = "the server sent data before the TLS handshake";
        return ERR_TLS;
    }
    SSL_CTX *ctx = clientContext();
    SSL *ssl = ctx ? SSL_new(ctx) : nullptr;
    if (!ssl) {
        lastDetail = queuedReason("TLS could not be initialised");
        return ERR_NO_MEMORY;
    }
    std::string name = HostName::unbracket(host ? host : "");
    handshakeHost = name;
    bool literal = HostName::inetAddr(name.c_str()) != 0 || HostName::inet6Addr(name.c_str());
    X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool named = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1
                         : X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0) == 1;
    // Server Name Indication carries names only, never address literals.
    if (!literal && !name.empty()) SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set_ex_data(ssl, problemsIndex(), peer);
    SSL_set_verify(ssl, SSL_VERIFY_PEER, verifyNote);
    if (!SSL_set_fd(ssl, c->socket) || !setBlocking(c->socket, false)) {
        SSL_free(ssl);
        lastDetail = "TLS could not be attached to the connection";
        return ERR_TLS;
    }

    int64_t begin = Clock::tickCount();
    Error result = ERR_NONE;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int r = SSL_connect(ssl);
        if (r == 1) break;
        int err = SSL_get_error(ssl, r);
        short events = 0;
        if (err == SSL_ERROR_WANT_READ) events = POLLIN;
        else if (err == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        if (!events) {
            if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
                result = ERR_CLOSED;
                lastDetail = errno && errno != ECONNRESET ? strerror(errno)
                                                          : "the server closed the connection during the handshake";
                ERR_clear_error();
            } else {
                result = ERR_TLS;
                lastDetail = queuedReason("the handshake failed");
            }
            break;
        }
        result = waitStep(c, events, begin, timeout, cancel);
        if (result == ERR_TIMEOUT) lastDetail = "the server did not complete the TLS handshake in time";
        if (result != ERR_NONE) break;
    }
    if (result != ERR_NONE) {
        SSL_set_ex_data(ssl, problemsIndex(), nullptr);
        SSL_free(ssl);
        ERR_clear_error();
        return result;
    }
    SSL_set_ex_data(ssl, problemsIndex(), nullptr);
    c->tls = ssl;
    X509 *cert = SSL_get1_peer_certificate(ssl);
    if (!cert) {
        peer->problems.push_back("the server sent no certificate");
    } else {
        peer->subject = nameText(X509_get_subject_name(cert));
        peer->issuer = nameText(X509_get_issuer_name(cert));
        peer->fingerprint = fingerprintOf(cert);
        X509_free(cert);
    }
    // A check the handshake did not report still counts.
    long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK && peer->problems.empty()) peer->problems.push_back(problemText(int(verified), name));
    if (!named) peer->problems.push_back("the host name could not be checked");
    return ERR_NONE;
}

Connections::Error Connections::fillTls(Connection *c, int64_t begin, int64_t timeout, const CANCEL &cancel) {
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int n = SSL_read(c->tls, c->buffer, int(c->bufferSize));
        if (n > 0) {
            c->waiting = uint32_t(n);
            // As on plain connections: acknowledge at once, or pipelined commands
            // wait for the delayed ACK (Linux forgets the flag, so it is set each time).
            int one = 1;
            setsockopt(c->socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            return ERR_NONE;
        }
        int err = SSL_get_error(c->tls, n);
        short events = 0;
        if (err == SSL_ERROR_WANT_READ) events = POLLIN;
        else if (err == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        if (!events) {
            Error e = ERR_CLOSED;
            if (err == SSL_ERROR_SSL) {
                lastDetail = queuedReason("TLS error");
                e = ERR_RECEIVE;
            } else if (err == SSL_ERROR_SYSCALL && errno) {
                e = errorGet(ERR_RECEIVE);
            }
            ERR_clear_error();
            dropConnection(c);
            return e;
        }
        if (Error e = waitStep(c, events, begin, timeout, cancel)) return e;
    }
}

Connections::Error Connections::recvTls(Connection *c, void *buffer, size_t size, size_t *length) {
    ERR_clear_error();
    int n = SSL_read(c->tls, buffer, int(size > 1u << 30 ? 1u << 30 : size));
    if (n > 0) {
        if (length) *length = size_t(n);
        return ERR_NONE;
    }
    int err = SSL_get_error(c->tls, n);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return ERR_NO_DATA;
    ERR_clear_error();
    dropConnection(c);
    return err == SSL_ERROR_SSL ? ERR_RECEIVE : ERR_CLOSED;
}

Connections::Error Connections::sendTls(Connection *c, const void *data, size_t length, int64_t timeout,
                                        const CANCEL &cancel) {
    const char *p = static_cast<const char *>(data);
    const int64_t begin = Clock::tickCount();
    while (length > 0) {
        ERR_clear_error();
        errno = 0;
        int chunk = int(length > 1u << 30 ? 1u << 30 : length);
        int n = SSL_write(c->tls, p, chunk);
        if (n > 0) {
            p += n;
            length -= size_t(n);
            continue;
        }
        int err = SSL_get_error(c->tls, n);
        short events = 0;
        if (err == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        else if (err == SSL_ERROR_WANT_READ) events = POLLIN;
        if (!events) {
            Error e = err == SSL_ERROR_SYSCALL && errno ? errorGet(ERR_TRANSMIT) : ERR_TRANSMIT;
            if (err == SSL_ERROR_ZERO_RETURN) e = ERR_CLOSED;
            if (gone(e)) dropConnection(c);
            ERR_clear_error();
            return e;
        }
        // A peer that stops reading must not hold the send for ever.
        if (Error e = waitStep(c, events, begin, timeout, cancel)) return e;
    }
    return ERR_NONE;
}
