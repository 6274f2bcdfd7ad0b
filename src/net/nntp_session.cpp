/*
 * Runs one server connection for a news session, from lookup, TLS and login to commands and their
 * answers, and keeps the transfer log. Control goes from connect() through login() to send() and
 * response(), which starts a fresh time and size budget for each answer that read(), readData() or
 * readBlock() then draws on. The flag failed_ ties these together: a network or protocol fault
 * sets it, send() then refuses further work, and connect() or disconnect() clears it. Log entries
 * and error lines pass through logWrite(), which masks, stamps and wraps them before they reach
 * the file or the error callback.
 */
#include "net/nntp_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "base/host_name.h"
#include "base/text.h"
#include "message/wrapper.h"
#include "settings/storage_settings.h"
#include "storage/storage_paths.h"

namespace {

// Hints after a refused post: a Date or Message-ID the server rejects usually
// comes from this machine's clock or its host and domain names.
constexpr const char *hintDate =
    "The server's answer names the article's date.  Check that this computer's clock, date and time zone are "
    "right (timedatectl shows them), then send the article again.  See \"If you have a problem\" in Getting "
    "Started (Help menu).";
constexpr const char *hintMessage =
    "The server's answer names the article's Message-ID, which is made from this computer's host and domain "
    "names.  Check them (hostname --fqdn, /etc/resolv.conf), then send the article again.  See \"If you have a "
    "problem\" in Getting Started (Help menu).";

// Error lines for the user are cut to this many characters before the time is put in front.
constexpr size_t errorTextMax = 249;

// Disk space the log holds in reserve past its end, renewed each time half of it
// is used: on a disk that fills up, the error that says so still gets written.
constexpr uint64_t logReserve = 64 * 1024;

// Failing here is harmless: the log is then written without a reserve. The file is opened by path
// with a descriptor of its own, so the append descriptor in logFd_ is not touched.
void reserveAfter(const char *path, uint64_t end) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Blocks past the end, the size unchanged; a file system without it just has no reserve.
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(end), off_t(logReserve)) != 0) {}
    ::close(fd);
}

// Numbered sessions alive: while there are any, every session writes each log
// entry to the file at once (one write of whole lines), so that entries of
// several sessions never tear each other.
std::atomic<int> numberedSessions{0};

// Compares no more than the length of the prefix, so whatever follows it in the text does not
// matter: "authinfo pass x" starts with "AUTHINFO PASS".
bool startsWithNoCase(const char *text, const char *prefix) {
    return Text::cmpn(text, prefix, strlen(prefix), false) == 0;
}

} // namespace

// Only the text is lowered, so the word must be given in lower case already; "Date" as the word
// would never be found. A null text counts as empty.
bool NntpSession::containsNoCase(const char *text, const char *word) {
    std::string t = Text::lowerStr(text ? text : "");
    return t.find(word) != std::string::npos;
}

namespace {

// Replaces every occurrence of `secret` in `text` (capacity bytes) by the mask.
void maskSecret(char *text, size_t capacity, const char *secret) {
    size_t n = secret ? strlen(secret) : 0;
    // An empty secret would be found at every position, and the loop below would insert masks
    // without end.
    if (n == 0) return;
    std::string s(text);
    bool changed = false;
    for (size_t at = s.find(secret); at != std::string::npos; at = s.find(secret, at)) {
        s.replace(at, n, NntpSession::passwordMask);
        // The search goes on behind the mask, so a secret that happens to occur inside the mask is
        // not replaced again and again.
        at += strlen(NntpSession::passwordMask);
        changed = true;
    }
    // The mask may be longer than the secret, so the text can grow; it is built in a string and
    // copied back within the capacity.
    if (changed) Text::copy(text, s, capacity);
}

} // namespace

// Works on its own copy of the server record, so later changes to the caller's node do not reach
// this session. Without a server the record stays zeroed. Both callbacks may be empty; the methods
// that use them test for that.
NntpSession::NntpSession(const StorageTree::Node *server, ERRORFUNC error, CANCELFUNC cancel)
    : cancelFunc_(std::move(cancel)), errorFunc_(std::move(error)) {
    memset(&server_, 0, sizeof server_);
    if (server) server_ = *server;
    memset(&group, 0, sizeof group);
    group.inode = -1;
    group.parent = -1;
    memset(&progress, 0, sizeof progress);
    connectTime_.set(0);
    logOpen();
}

// The order matters: disconnect() still writes log entries, so the log closes after it, and the
// count of numbered sessions drops last so that those entries are still written at once.
NntpSession::~NntpSession() {
    disconnect();
    logClose();
    if (number_) numberedSessions--;
    // The copy of the server record holds the password.
    memset(server_.server.password, 0, sizeof server_.server.password);
}

// The shared count changes only when a session goes between zero and a number. Going from 2 to 3
// leaves it alone, so the destructor takes off exactly what was added.
void NntpSession::numberSet(uint32_t number) {
    if (number && !number_) numberedSessions++;
    if (!number && number_) numberedSessions--;
    number_ = number;
}

// Hands the network layer the bare callback, not cancel(), so asking does not mark the session
// failed. When a call does end as cancelled, networkFault() sets the flag. The function holds this
// session's pointer and must not outlive it.
Connections::CANCEL NntpSession::networkCancel() {
    if (!cancelFunc_) return {};
    return [this] { return cancelFunc_(); };
}

// A yes also fails the session: the answer under way is left half read, so no further command may
// be sent on the connection, and disconnect() skips its QUIT.
bool NntpSession::cancel() {
    if (!cancelFunc_) return false;
    bool yes = cancelFunc_();
    if (yes) failed_ = true;
    return yes;
}

// Fills endpoints_, which connect() then uses without a second lookup. The log names every address
// found, while address_ keeps the first IPv4 one in host byte order, or 0 if there is none.
bool NntpSession::dnsLookup() {
    LockGuard lock(lock_);
    const char *host = server_.server.host;
    logWrite(LOG_ACTION, "Looking up IP address for DNS name %s ...", host);
    Connections::Error e = Connections::resolve(host, server_.server.port, &endpoints_);
    if (e != Connections::ERR_NONE) {
        logWrite(LOG_ERROR, "Couldn't get IP address for %s: %s", host, Connections::errorStr(e));
        logWrite(LOG_SEPARATOR, " ");
        return false;
    }
    std::string found;
    address_ = 0;
    for (const Connections::Endpoint &ep : endpoints_) {
        std::string text = Connections::endpointStr(ep);
        // The port is cut off at the last colon, because an IPv6 address has colons of its own;
        // its brackets go afterwards.
        text = HostName::unbracket(text.substr(0, text.rfind(':')).c_str());
        found += (found.empty() ? "" : ", ") + text;
        if (!address_ && ep.address.ss_family == AF_INET)
            address_ = ntohl(reinterpret_cast<const sockaddr_in &>(ep.address).sin_addr.s_addr);
    }
    logWrite(LOG_ACTION, "Found IP address: %s", found.c_str());
    return true;
}

namespace {
// Set from static initialisers of other files, so constructed on first use.
std::string &untrustedAdvice() {
    static std::string format;
    return format;
}
} // namespace

void NntpSession::untrustedAdviceSet(const char *format) { untrustedAdvice() = format ? format : ""; }

std::string NntpSession::certificateText(const Connections::Certificate &cert) {
    std::string text;
    for (const std::string &p : cert.problems) text += "- " + p + "\n";
    text += "Subject: " + cert.subject + "\n";
    text += "Issuer: " + cert.issuer + "\n";
    text += "SHA-256 fingerprint: " + cert.fingerprint + "\n";
    return text;
}

// Reads the node afresh and changes just its fingerprint, so other settings saved in the meantime
// survive. The node read here carries the password too, hence the wipe before returning, whether
// or not the save worked.
bool NntpSession::trustStore(long long serverNode, const std::string &fingerprint) {
    StorageTree::Node n;
    if (!StorageTree::instance().nodeRead(&n, serverNode) || n.type != NODE_SERVER) return false;
    Text::copy(n.server.trusted, fingerprint, sizeof n.server.trusted);
    bool ok = StorageTree::instance().nodeSave(&n);
    memset(n.server.password, 0, sizeof n.server.password);
    return ok;
}

// Any earlier connection is ended first, and its state cleared before the new attempt. The lock is
// held throughout while disconnect() and logWrite() take it again, so lock_ must let the same
// thread enter repeatedly.
bool NntpSession::connect() {
    LockGuard lock(lock_);
    disconnect();
    connectTime_.set(Clock::timeGet());
    failed_ = false;
    untrusted_ = false;
    certificate_ = Connections::Certificate{};

    if (endpoints_.empty()) {
        // An address literal needs no lookup entry in the log.
        Connections::Error e = Connections::resolve(server_.server.host, server_.server.port, &endpoints_);
        if (e != Connections::ERR_NONE) {
            logWrite(LOG_ERROR, "Couldn't get IP address for %s: %s", server_.server.host, Connections::errorStr(e));
            failed_ = true;
            return false;
        }
    }
    // Set before the attempt, so that after a failed connect disconnect() still writes its closing
    // entries and resets the connect time.
    session_ = true;
    logWrite(LOG_ACTION, "Connecting to server %s ...", server_.name);
    size_t used = 0;
    Connections::Error e = Connections::instance().connectAny(&connection_, receiveBufferSize, endpoints_,
                                                              server_.server.timeout, networkCancel(), &used);
    if (e != Connections::ERR_NONE) {
        logWrite(LOG_ERROR, "Couldn't connect to server %s: %s", server_.name, Connections::errorStr(e));
        failed_ = true;
        return false;
    }
    if (endpoints_.size() > 1)
        logWrite(LOG_DETAIL, "Connected to %s", Connections::endpointStr(endpoints_[used]).c_str());
    // With TLS from the start the greeting itself comes encrypted, so the handshake precedes it.
    // STARTTLS is the reverse: greeting first, then the upgrade further down.
    if (server_.server.security == SECURITY_TLS && !secure()) return false;
    // Both 200 and 201 are fine: reading needs no posting permission.
    char greeting[responseSize];
    answering_ = "the connection";
    unsigned long status = response("connect to", true, greeting, sizeof greeting);
    // statusFits() lets 0 and refusals through as no breach of protocol, so they need the two
    // tests of their own here.
    if (!statusFits(status, {STATUS_READY_POSTING, STATUS_READY_NO_POSTING}, greeting) || status == 0 ||
        status >= STATUS_FIRST_FAILURE) {
        failed_ = true;
        return false;
    }
    if (server_.server.security == SECURITY_STARTTLS && !startTls()) return false;
    // The connect time starts again here, so the total logged at the end leaves out the time spent
    // on the handshake and greeting.
    connectTime_.set(Clock::timeGet());
    return true;
}

// RFC 4642 over RFC 3977: the capability list must offer STARTTLS, then 382
// hands the stream to the TLS handshake.
bool NntpSession::startTls() {
    // Stays false when the server refuses CAPABILITIES, for instance with 500. That case then ends
    // at the same error as a list without STARTTLS, and the session never falls back to plain
    // text.
    bool offered = false;
    char line[responseSize];
    if (!send("CAPABILITIES")) {
        failed_ = true;
        return false;
    }
    unsigned long status = response("get the capabilities of", false, line, sizeof line);
    if (!statusFits(status, {101}, line)) return false;
    if (status == 101) {
        bool end = false;
        while (!end) {
            // A cancel makes readData() return true with an empty line, so failed_ has to be
            // tested as well; otherwise the loop would go on reading a dead session.
            if (!readData(line, sizeof line, &end) || failed_) {
                failed_ = true;
                return false;
            }
            // The length test asks for the whole first word: "STARTTLS" has 8 letters, so a longer
            // capability that merely begins with it does not count.
            size_t n = strcspn(line, " \t");
            if (!end && n == 8 && startsWithNoCase(line, "STARTTLS")) offered = true;
        }
    } else if (status == 0) {
        failed_ = true;
        return false;
    }
    if (!offered) {
        logWrite(LOG_ERROR,
                 "Server %s does not offer STARTTLS, which this account asks for; nothing more was sent. Choose TLS "
                 "or, only if the server has no encryption at all, None.",
                 server_.name);
        failed_ = true;
        return false;
    }
    if (!send("STARTTLS")) {
        failed_ = true;
        return false;
    }
    status = response("start TLS with", true, line, sizeof line);
    if (status != 382) {
        // A refusal such as 580 was already logged by response() and came back as 0. A line is
        // written here only for a status below the failure range that is not 382.
        if (status) logWrite(LOG_ERROR, "Server %s refused STARTTLS: %s", server_.name, line);
        failed_ = true;
        return false;
    }
    return secure();
}

// Succeeds only when the handshake worked and trusted() accepts the certificate. In every other
// case the connection is closed, so no later step can go on over it unencrypted or with the wrong
// server.
bool NntpSession::secure() {
    logWrite(LOG_ACTION, "Securing the connection (TLS) ...");
    Connections::Error e = Connections::instance().tlsStart(connection_, server_.server.host, server_.server.timeout,
                                                            networkCancel(), &certificate_);
    if (e == Connections::ERR_NONE && trusted()) {
        logWrite(LOG_DETAIL, "Certificate %s, SHA-256 %s",
                 certificate_.problems.empty() ? "verified" : "trusted by its fingerprint",
                 certificate_.fingerprint.c_str());
        return true;
    }
    if (e != Connections::ERR_NONE) {
        const char *detail = Connections::tlsDetail();
        logWrite(LOG_ERROR, "Couldn't secure the connection to server %s: %s%s%s", server_.name,
                 Connections::errorStr(e), *detail ? ": " : "", detail);
    }
    failed_ = true;
    Connections::instance().close(&connection_);
    connection_ = nullptr;
    return false;
}

// Accepts in order: a certificate without problems, one whose fingerprint was stored earlier, one
// the user agrees to now. An empty fingerprint never matches, or it would equal the empty field of
// a server for which nothing was stored.
bool NntpSession::trusted() {
    const Connections::Certificate &c = certificate_;
    if (c.problems.empty()) return true;
    if (!c.fingerprint.empty() && c.fingerprint == server_.server.trusted) return true;
    if (trustFunc_ && !c.fingerprint.empty() && trustFunc_(server_, c)) {
        // Goes into this session's copy of the record, so a reconnect passes the test above
        // without asking again. Saving it to the storage tree is what trustStore() does.
        Text::copy(server_.server.trusted, c.fingerprint, sizeof server_.server.trusted);
        logWrite(LOG_ACTION, "The certificate of server %s was trusted by the user", server_.name);
        return true;
    }
    // Lets the caller tell this failure from an ordinary network error; connect() clears it again.
    untrusted_ = true;
    std::string problems;
    for (const std::string &p : c.problems) problems += (problems.empty() ? "" : "; ") + p;
    std::string advice;
    if (!untrustedAdvice().empty()) {
        char text[300];
        // The advice is used as a printf format with the server's name as its one argument, so a
        // text given to untrustedAdviceSet() may hold one %s and no other conversion.
        snprintf(text, sizeof text, untrustedAdvice().c_str(), server_.name);
        advice = std::string(" ") + text + ".";
    }
    // The way out before the problems: the line the user sees is cut at its end.
    logWrite(LOG_ERROR, "The certificate of server %s is not trusted%s.%s Problems: %s.", server_.name,
             server_.server.trusted[0] ? ": it is not the one trusted before" : "", advice.c_str(), problems.c_str());
    logWrite(LOG_DETAIL, "Subject: %s\nIssuer: %s\nSHA-256: %s", c.subject.c_str(), c.issuer.c_str(),
             c.fingerprint.c_str());
    return false;
}

// Sends the user name, then the password if the server asks for it with its answer. Refusals are
// logged by response() and come back as 0. The method does not close the connection on a refusal;
// statusFits() does so for a status that is not allowed.
bool NntpSession::login() {
    LockGuard lock(lock_);
    const bool plain = !Connections::secure(connection_);
    // A server whose account asks for encryption gets no password in the clear.
    if (plain && server_.server.security != SECURITY_NONE) {
        logWrite(LOG_ERROR, "Not logging in to server %s: the connection is not encrypted", server_.name);
        return false;
    }
    logWrite(LOG_ACTION, "Logging in ...");
    // The detail line appears once per session object, however often it reconnects and logs in.
    if (plain && !plainLoginLogged_) {
        plainLoginLogged_ = true;
        logWrite(LOG_DETAIL, "login over an unencrypted connection");
    }
    std::string command = "AUTHINFO USER ";
    command += server_.server.username;
    if (!send(command.c_str())) return false;
    char line[responseSize];
    unsigned long status = response("send username to", true, line, sizeof line);
    if (!statusFits(status, {STATUS_AUTH_ACCEPTED, STATUS_PASSWORD_REQUIRED}, line)) return false;
    if (status == 0 || status >= STATUS_FIRST_FAILURE) return false;
    // RFC 4643 section 2.3.1: 281 here means no password is wanted, and sending
    // one anyway would be answered with 502.
    if (status == STATUS_AUTH_ACCEPTED) return true;

    command = "AUTHINFO PASS ";
    command += server_.server.password;
    bool sent = send(command.c_str());
    // Wipes the password from this buffer before the result is looked at, so that the failing path
    // leaves no copy here either. send() does the same with its own buffer.
    memset(command.data(), 0, command.size());
    if (!sent) return false;
    // A server that echoes the password must not get it into the log.
    masking_ = true;
    status = response("log in to", true, line, sizeof line);
    masking_ = false;
    return statusFits(status, {STATUS_AUTH_ACCEPTED}, line) && status != 0 && status < STATUS_FIRST_FAILURE;
}

// Says goodbye when the session is still in step with the server, closes the connection and logs
// how long it lasted. With nothing open it just clears failed_, so calling it twice is harmless.
void NntpSession::disconnect() {
    LockGuard lock(lock_);
    if (!connection_ && !session_) {
        failed_ = false;
        return;
    }
    logWrite(LOG_ACTION, "Disconnecting ...");
    // A server that has gone already needs no goodbye, nor an error line about it.
    quitting_ = true;
    // After a fault the server may still be sending an old answer, and QUIT would be paired with
    // the wrong response. The result is ignored, since the connection closes either way.
    if (!failed_ && connection_ && send("QUIT")) response("disconnect from", false);
    quitting_ = false;
    if (connection_) Connections::instance().close(&connection_);
    connection_ = nullptr;
    session_ = false;

    int64_t lasted = Clock::timeGet() - connectTime_.usecs();
    // The wall clock can be set back during a session, which would give a negative duration.
    if (lasted < 0) lasted = 0;
    logWrite(LOG_ACTION, "Total connect time: %s", Clock::runStr(lasted, false).c_str());
    connectTime_.set(0);
    logWrite(LOG_SEPARATOR, " ");
    failed_ = false;
}

// Writes one command and its line end, and records it in answering_ for later error lines. False
// means that the command did not go out in full and the session cannot be used until it
// reconnects. A null command is sent as an empty line.
bool NntpSession::send(const char *command) {
    if (!connection_ || failed_) return false;
    pendingOverflow_ = 0;
    if (!command) command = "";

    // A command is one line: anything after a line end would be a second command.
    size_t len = strcspn(command, "\r\n");
    // commandMax includes the two bytes of the line end added below.
    if (len > commandMax - 2) len = commandMax - 2;
    std::string wire(command, len);

    // The password is kept out of both the log and answering_, since the latter is quoted in error
    // lines.
    if (startsWithNoCase(wire.c_str(), "AUTHINFO PASS")) {
        std::string shown(wire, 0, strlen("AUTHINFO PASS"));
        logWrite(LOG_SENT, "%s %s", shown.c_str(), passwordMask);
        answering_ = shown;
    } else {
        logWrite(LOG_SENT, "%s", wire.c_str());
        answering_ = wire;
    }
    wire += "\r\n";
    // A command has the timeout to itself; the lines of an article share the response's.
    int64_t timeout = server_.server.timeout;
    if (sendingArticle_) timeout = exchangeLeft();
    Connections::Error e =
        Connections::instance().send(connection_, nullptr, wire.data(), wire.size(), timeout, networkCancel());
    memset(wire.data(), 0, wire.size());
    // Bytes of an article count towards the exchange, so a long post that keeps moving can win
    // more time. A plain command is not counted.
    if (sendingArticle_ && e == Connections::ERR_NONE) exchangeCount(wire.size());
    if (e == Connections::ERR_NONE) return true;
    networkFault(e, true);
    return false;
}

// Joins the commands into one write; the answers then come in the same order and must be read one
// by one. Afterwards answering_ names the last command, so the caller sets it anew before each
// answer. Commands are logged as they stand, so a password has to go through send().
bool NntpSession::sendMany(const std::vector<std::string> &commands) {
    if (!connection_ || failed_) return false;
    pendingOverflow_ = 0;
    std::string wire;
    for (const std::string &c : commands) {
        size_t len = std::min(strcspn(c.c_str(), "\r\n"), commandMax - 2);
        logWrite(LOG_SENT, "%.*s", int(len), c.c_str());
        wire.append(c, 0, len).append("\r\n");
        answering_.assign(c, 0, len);
    }
    Connections::Error e = Connections::instance().send(connection_, nullptr, wire.data(), wire.size(),
                                                        server_.server.timeout, networkCancel());
    if (e == Connections::ERR_NONE) return true;
    networkFault(e, true);
    return false;
}

// Called by response() before each answer. It restarts the clock and puts back the small caps, so
// what answerLimit() allowed for one answer never carries over to the next.
void NntpSession::exchangeStart() {
    exchangeMark_ = Clock::tickCount();
    exchangeBytes_ = 0;
    exchangeNext_ = 0;
    exchangeRolling_ = false;
    // With exchangeNext_ at zero this call sets the first byte mark and leaves the clock reading
    // just taken as it is.
    exchangeCount(0);
    answerLines_ = answerBytes_ = 0;
    answerLinesMax_ = smallAnswerLines;
    answerBytesMax_ = smallAnswerBytes;
}

// Must come after response(), which would reset these values. A cap of 0 lifts that limit, and
// rolling lets the timeout start again as bytes keep arriving.
void NntpSession::answerLimit(const std::string &command, uint64_t lines, uint64_t bytes, bool rolling) {
    answering_ = command;
    answerLinesMax_ = lines;
    answerBytesMax_ = bytes;
    exchangeRolling_ = rolling;
}

// For a server that breaks the rules: unlike networkFault() it closes the connection in every case
// and logs nothing, as the callers have already written the reason.
void NntpSession::protocolFault() {
    failed_ = true;
    if (connection_) Connections::instance().close(&connection_);
    connection_ = nullptr;
}

// Adds to the running total of the current answer and ends the session once it passes the cap;
// reaching the cap exactly is still allowed.
bool NntpSession::answerBytes(size_t bytes) {
    answerBytes_ += bytes;
    if (answerBytesMax_ == 0 || answerBytes_ <= answerBytesMax_) return true;
    const uint64_t max = answerBytesMax_;
    char size[40];
    // Megabytes are rounded down and kilobytes up: a cap of 1025 bytes is shown as 2 KB, so a
    // small cap never reads as 0 KB.
    if (max >= uint64_t(1) << 20) Text::format(size, sizeof size, "%lu MB", (unsigned long)(max >> 20));
    else Text::format(size, sizeof size, "%lu KB", (unsigned long)((max + 1023) >> 10));
    logWrite(LOG_ERROR, "The answer of server %s to %s ran past %s: it was cut off there, and the connection closed.",
             server_.name, answering_.c_str(), size);
    protocolFault();
    return false;
}

// With a cap of 10 the eleventh line is the one that fails. Callers leave out the final "." line,
// so a full answer of exactly 10 lines fits.
bool NntpSession::answerLine() {
    answerLines_++;
    if (answerLinesMax_ == 0 || answerLines_ <= answerLinesMax_) return true;
    logWrite(LOG_ERROR,
             "The answer of server %s to %s ran past %lu lines: it was cut off there, and the connection closed.",
             server_.name, answering_.c_str(), (unsigned long)answerLinesMax_);
    protocolFault();
    return false;
}

// A status below the failure range that was not expected may announce data nobody is going to
// read, which would be taken for later answers. So the session ends there, while 0 and refusals
// are left for the caller to judge.
bool NntpSession::statusFits(unsigned long status, std::initializer_list<unsigned long> allowed, const char *line) {
    if (status == 0 || status >= STATUS_FIRST_FAILURE) return true;
    for (unsigned long a : allowed)
        if (a == status) return true;
    logWrite(LOG_ERROR, "Server %s answered %s with a status it does not allow: %s. The connection was closed.",
             server_.name, answering_.c_str(), line ? line : "");
    protocolFault();
    return false;
}

// Renews the timeout each time another quantum of bytes has come, so a slow but steady transfer
// lives on and a trickle does not. The quantum is what slowestRate yields within one timeout.
void NntpSession::exchangeCount(uint64_t bytes) {
    exchangeBytes_ += bytes;
    // A small answer has the timeout once, however its bytes come.
    if (!exchangeRolling_ && exchangeNext_ != 0) return;
    if (exchangeBytes_ < exchangeNext_) return;
    const uint64_t timeout = server_.server.timeout > 0 ? uint64_t(server_.server.timeout) : 0;
    uint64_t quantum = timeout / 1000 * slowestRate / 1000;
    if (quantum == 0) quantum = 1;
    if (exchangeNext_ != 0) exchangeMark_ = Clock::tickCount();
    // The next mark lies strictly above the count: with a quantum of 1000, 2500 bytes give 3000,
    // and exactly 3000 give 4000.
    exchangeNext_ = (exchangeBytes_ / quantum + 1) * quantum;
}

// Never negative: once the time is used up, the network calls get 0.
int64_t NntpSession::exchangeLeft() const {
    const int64_t left = server_.server.timeout - (Clock::tickCount() - exchangeMark_);
    return left > 0 ? left : 0;
}

std::string NntpSession::faultWhat() const {
    char text[400];
    switch (receiving_) {
    case RECEIVING_ARTICLE: Text::format(text, sizeof text, "article %lu of %s", articleNow_, group.name); return text;
    case RECEIVING_OVERVIEW:
        // Zero means that no article number has been read from this overview yet, so the message
        // names the group alone.
        if (articleNow_)
            Text::format(text, sizeof text, "the overview of %s after article %lu", group.name, articleNow_);
        else Text::format(text, sizeof text, "the overview of %s", group.name);
        return text;
    case RECEIVING_BODY:
        if (group.name[0]) Text::format(text, sizeof text, "article %s of %s", receivingId_.c_str(), group.name);
        else Text::format(text, sizeof text, "article %s", receivingId_.c_str());
        return text;
    default: return "data";
    }
}

// Every network error ends here. It fails the session, closes a connection that is gone, and logs
// a line in terms of what was being transferred. After a timeout the connection may stay open, but
// failed_ keeps send() from using it.
void NntpSession::networkFault(Connections::Error e, bool sending) {
    // Whatever the cause, the session no longer knows where the server stands.
    failed_ = true;
    if (Connections::gone(e)) {
        Connections::instance().close(&connection_);
        connection_ = nullptr;
    }
    // A cancel is the user's own wish, and a server that hangs up during QUIT does no harm, so
    // neither gets an error line.
    if (e == Connections::ERR_CANCELLED || quitting_) return;
    char cause[200];
    if (e == Connections::ERR_TIMEOUT) {
        const std::string limit = Clock::runStr(server_.server.timeout, false);
        // A send shares the time of its response, so it has no limit of its own to name.
        if (sending) Text::copy(cause, "Timed out: the server stopped taking data", sizeof cause);
        else Text::format(cause, sizeof cause, "Timed out: the response did not come in full within %s", limit.c_str());
    } else {
        Text::copy(cause, Connections::errorStr(e), sizeof cause);
    }
    const std::string what = faultWhat();
    if (sendingArticle_)
        logWrite(LOG_ERROR, "Couldn't send message %lu of %lu to server %s: %s", (unsigned long)progress.current,
                 (unsigned long)progress.total, server_.name, cause);
    else if (sending && receiving_ != RECEIVING_DATA)
        logWrite(LOG_ERROR, "Couldn't send a command to server %s while getting %s: %s", server_.name, what.c_str(),
                 cause);
    else if (sending) logWrite(LOG_ERROR, "Couldn't send a command to server %s: %s", server_.name, cause);
    else logWrite(LOG_ERROR, "Couldn't get %s from server %s: %s", what.c_str(), server_.name, cause);
}

bool NntpSession::read(char *line, unsigned long capacity) {
    if (!line || capacity < 2) return false;
    line[0] = 0;
    char *into = line;
    size_t room = capacity;
    // A piece that continues a cut line starts with white space, so a cut header
    // line reads as folded and a cut body line can never look like the final ".".
    if (pendingOverflow_ && pendingOverflow_ != ' ' && capacity > 2) {
        // The added space takes one byte of the buffer, hence the reduced room below. Without it,
        // a long line cut just before a lone "." would end the answer early.
        line[0] = ' ';
        line[1] = 0;
        into = line + 1;
        room = capacity - 1;
    }
    pendingOverflow_ = 0;

    Connections::Error e = Connections::ERR_CLOSED;
    if (connection_) {
        char overflow = 0;
        size_t got = 0;
        e = Connections::instance().recvLine(connection_, nullptr, into, room, &overflow, exchangeLeft(),
                                             networkCancel(), &got);
        exchangeCount(got + 2);
        pendingOverflow_ = overflow;
    }
    if (e == Connections::ERR_NONE) {
        logWrite(LOG_RECEIVED, "%s", line);
        return true;
    }
    networkFault(e, false);
    // A cancel reads as an empty line of a failed session: callers stop without an error of their own.
    return e == Connections::ERR_CANCELLED;
}

// Reads one line of a multi-line answer, counts it against the caps and undoes dot-stuffing. True
// with failed_ set means cancelled, so callers must look at both. When a cap is passed the line is
// emptied, so that no part of it gets used.
bool NntpSession::readData(char *line, unsigned long capacity, bool *end) {
    if (end) *end = false;
    if (!read(line, capacity)) return false;
    if (failed_) return true; // cancelled
    // Tested before the stuffed dot is removed: a text line "." travels as ".." and must not be
    // taken for the end.
    const bool last = line[0] == '.' && line[1] == 0;
    if (!answerBytes(strlen(line) + 2) || (!last && !answerLine())) {
        line[0] = 0;
        return false;
    }
    if (last) {
        if (end) *end = true;
    } else if (line[0] == '.' && line[1] == '.') {
        // Turns "..x" into ".x"; the count takes the closing zero byte along.
        memmove(line, line + 1, strlen(line + 1) + 1);
    }
    return true;
}

// Appends a whole multi-line answer to out with plain newlines, working straight from the
// connection's buffer and copying a line aside only when it is split between two reads. After a
// false, out may hold part of the answer.
bool NntpSession::readBlock(std::string *out, size_t lineMax, bool *tooLong) {
    *tooLong = false;
    std::string carry; // a line that runs past the end of what the buffer holds
    bool carrying = false;
    uint64_t carried = 0; // its length, however much of it was kept
    for (;;) {
        if (!connection_) {
            networkFault(Connections::ERR_CLOSED, false);
            return false;
        }
        const char *data = nullptr;
        size_t n = 0;
        Connections::Error e = Connections::instance().peek(connection_, &data, &n, exchangeLeft(), networkCancel());
        if (e != Connections::ERR_NONE) {
            networkFault(e, false);
            return false;
        }
        size_t used = 0;
        bool done = false;
        while (used < n) {
            const char *p = data + used;
            const char *lf = static_cast<const char *>(memchr(p, '\n', n - used));
            const size_t len = lf ? size_t(lf - p) : n - used;
            used += lf ? len + 1 : len;
            if (carrying || !lf) {
                // Keeps at most two bytes beyond lineMax, room for a stuffed dot and a carriage
                // return. With lineMax 10, a stuffed line of 10 characters takes 12 bytes and
                // still passes, while anything longer remains recognisable as too long.
                if (carry.size() <= lineMax + 1) carry.append(p, std::min(len, lineMax + 2 - carry.size()));
                carrying = true;
                carried += len;
                // A line without an end must not run past the answer's cap.
                if (carried > lineMax && !answerBytes(len)) return false;
                if (!lf) break;
            }
            // The view points into the connection's buffer or into carry, so it is valid until
            // consume() or clear() below.
            std::string_view line = carrying ? std::string_view(carry) : std::string_view(p, len);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // For a line past lineMax the bytes were counted piece by piece above from the moment
            // it grew too long, so only its line end is added.
            if (!answerBytes(carried > lineMax ? 2 : line.size() + 2)) return false;
            if (line.size() == 1 && line[0] == '.') {
                done = true;
                break;
            }
            if (!answerLine()) return false;
            if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
            // The line is left out but reading goes on, so the session stays in step with the
            // server. The flag tells the caller that the text has a gap.
            if (line.size() > lineMax) {
                *tooLong = true;
            } else {
                out->append(line);
                out->push_back('\n');
            }
            carry.clear();
            carrying = false;
            carried = 0;
        }
        exchangeCount(used);
        // Releases the buffer once all its lines have been copied. After the final "." just the
        // bytes up to it are released, so an answer that follows directly stays there for the next
        // read.
        Connections::consume(connection_, used);
        if (done) return true;
    }
}

void NntpSession::refusalReport(const char *verb, const char *line, bool hints) {
    logWrite(LOG_ERROR, "Couldn't %s server %s.\nResponse: %s", verb ? verb : "", server_.name, line);
    if (hints) {
        if (containsNoCase(line, "date")) logWrite(LOG_ERROR, "%s", hintDate);
        if (containsNoCase(line, "message")) logWrite(LOG_ERROR, "%s", hintMessage);
    }
}

// Reads the status line and returns its code. With report set, a refusal is logged and becomes 0,
// so the caller need not tell it from a lost connection; without it the code itself comes back,
// for callers that act on a particular refusal.
unsigned long NntpSession::response(const char *verb, bool report, char *line, unsigned long capacity, bool hints) {
    char own[responseSize];
    if (!line || capacity == 0) {
        line = own;
        capacity = sizeof own;
    }
    exchangeStart();
    if (!read(line, capacity)) return 0;
    // The rest of an over-long status line is dropped, not read as the next line.
    for (size_t length = strlen(line); pendingOverflow_ && !failed_;) {
        char rest[responseSize];
        if (!read(rest, sizeof rest)) return 0;
        length += strlen(rest);
        if (length > statusLineMax) {
            logWrite(LOG_ERROR,
                     "Server %s answered %s with a status line longer than %lu bytes; the connection was closed.",
                     server_.name, answering_.c_str(), (unsigned long)statusLineMax);
            protocolFault();
            return 0;
        }
    }

    char word[71];
    size_t n = strcspn(line, " ");
    Text::copy(word, std::string_view(line, n), sizeof word);
    unsigned long status = 0;
    // Stops once the value reaches 1000, so a long row of digits cannot overflow: "2000" gives
    // 2000, "20" gives 20, and both fail the range test below.
    for (const char *p = word; Text::isDigit(*p) && status < 1000; ++p) status = status * 10 + unsigned(*p - '0');

    if (status < 100 || status > 599) {
        // A cancelled read leaves an empty line, which parses as 0; failed_ keeps that from being
        // reported as a bad answer.
        if (!failed_) logWrite(LOG_ERROR, "Server %s returned an invalid response: %s", server_.name, line);
        return 0;
    }
    if (status < STATUS_FIRST_FAILURE || !report) return status;

    refusalReport(verb, line, hints);
    return 0;
}

// ---- Transfer log -------------------------------------------------------------

// The log's file gets its type and attributes through TextFile; entries go
// through a descriptor of its own in append mode, so that sessions writing at
// once (several connections) each add whole entries at the end.
DiskFile::Error NntpSession::logFileOpen(const char *path, bool styled) {
    TextFile file;
    DiskFile::Error e = file.open(path, TextFile::APPEND, 0, TextFile::LINE_LF);
    if (e == DiskFile::OK && styled) e = file.styledEditSet();
    if (e == DiskFile::OK) e = file.mimeSet("text/plain");
    uint64_t size = 0;
    if (e == DiskFile::OK) e = file.sizeGet(&size);
    if (file.open()) file.close();
    if (e != DiskFile::OK) return e;
    logFd_ = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (logFd_ < 0) return DiskFile::errorGet(errno, DiskFile::OPEN_FAILED);
    // The size found at opening is where counting starts, so the limit for rotation includes what
    // earlier sessions wrote.
    logBytes_ = size;
    return DiskFile::OK;
}

void NntpSession::logOpen() {
    logLevel_ = int32_t(StorageSettings::nntpLogSetting());
    // An unknown setting turns the log off. Level 1 writes actions, errors and details, and level
    // 2 adds the lines sent and received.
    if (logLevel_ < 0 || logLevel_ > 2) logLevel_ = 0;
    if (logLevel_ == 0) return;

    const std::string logPath = StoragePaths::pathTransferLog();
    const char *path = logPath.c_str();
    DiskFile::Error e = logFileOpen(path, true);
    if (e == DiskFile::OK) {
        logOpen_ = true;
        reserveAfter(path, logBytes_);
        logReserved_ = logBytes_;
        return;
    }
    if (errorFunc_) {
        char text[entryMax + 1];
        Text::format(text, sizeof text, "Couldn't open NNTP log file.\nFilename: %s\nError: %s", path,
                     DiskFile::errorStr(e));
        errorFunc_(text);
    }
}

// Writes out what is buffered and closes the file; what cannot be written is dropped. logLevel_
// stays as it was, so logRotate() can open a new file and carry on, whereas logClose() ends
// logging for good.
void NntpSession::logShut() {
    if (logFd_ >= 0) {
        logFlush();
        ::close(logFd_);
    }
    logFd_ = -1;
    logBuf_.clear();
    logOpen_ = false;
}

void NntpSession::logClose() {
    logLevel_ = 0;
    logShut();
}

// Removes from the buffer just what was written, so after an error the rest can be tried again. A
// write that takes nothing without an error is treated as a full disk, or the loop would never
// end.
DiskFile::Error NntpSession::logFlush() {
    while (!logBuf_.empty() && logFd_ >= 0) {
        ssize_t n = ::write(logFd_, logBuf_.data(), logBuf_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return DiskFile::errorGet(n < 0 ? errno : ENOSPC, DiskFile::WRITE_FAILED);
        logBuf_.erase(0, size_t(n));
    }
    return DiskFile::OK;
}

// Shapes a message into the single line the error callback gets: cut to length, line breaks made
// into spaces, time in front. It works without the log, so errors reach the user even when logging
// is off.
void NntpSession::errorLine(const char *message) {
    if (!errorFunc_) return;
    char text[errorTextMax + 1];
    Text::copy(text, message, sizeof text);
    for (char *p = text; *p; ++p)
        if (*p == '\n' || *p == '\r') *p = ' ';
    const std::string stamp = Clock::timeGetStr();
    char line[Clock::textSize + 2 + sizeof text];
    Text::format(line, sizeof line, "%s  %s", stamp.c_str(), text);
    errorFunc_(line);
}

void NntpSession::logRotate() {
    // The old log is kept once, as NNTP.log.1; the new one starts empty.
    const std::string logPath = StoragePaths::pathTransferLog();
    const char *path = logPath.c_str();
    // Buffered entries belong to the old log, so they are flushed and its descriptor closed before
    // the file is renamed; a descriptor left open would go on writing to the renamed file.
    logShut();
    DiskFile::move(path, (std::string(path) + ".1").c_str());
    logOpen_ = logFileOpen(path, false) == DiskFile::OK;
    logBytes_ = 0;
    if (logOpen_) reserveAfter(path, 0);
    logReserved_ = 0;
}

// Buffers one entry, or writes it at once when asked to. False means that a write failed, and the
// entry may still be waiting in the buffer. With the log closed there is nothing to do, which
// counts as success.
bool NntpSession::logLine(const char *text, bool now) {
    if (!logOpen_) return true;
    logBytes_ += strlen(text) + 1;
    // Half of 65536 is 32768: with space last reserved at 100000, it is renewed when the log
    // reaches 132768, while the other half is still left.
    if (logBytes_ >= logReserved_ + logReserve / 2) {
        reserveAfter(StoragePaths::pathTransferLog().c_str(), logBytes_);
        logReserved_ = logBytes_;
    }
    if (logBytes_ > uint64_t(StorageSettings::logMaxMB()) << 20) {
        logRotate();
        if (!logOpen_) return true;
        // The entry at hand is not in the buffer yet and goes into the new file, so the count
        // there starts with its length.
        logBytes_ = strlen(text) + 1;
    }
    // Whole entries only, so a write never ends inside one.
    if (!logBuf_.empty() && logBuf_.size() + strlen(text) + 1 > logBufferSize) now = true;
    // When the new entry would overfill the buffer, the earlier ones are written first.
    DiskFile::Error e = now ? logFlush() : DiskFile::OK;
    // Each line of the entry at most a text file's line.
    for (const char *p = text;;) {
        const char *lf = strchr(p, '\n');
        const size_t length = lf ? size_t(lf - p) : strlen(p);
        logBuf_.append(p, std::min(length, TextFile::fileLineMax)).push_back('\n');
        if (!lf) break;
        p = lf + 1;
    }
    if (e == DiskFile::OK && (now || logBuf_.size() >= logBufferSize)) e = logFlush();
    if (e == DiskFile::OK) return true;
    // A full disk may have room again soon (a download that failed on it frees
    // its file): the log stays open, what it could not write waits in its
    // buffer, and the transfer's own error line tells of the full disk.
    if (e == DiskFile::DISK_FULL || e == DiskFile::QUOTA_EXCEEDED) {
        // Drops the oldest bytes, so the buffer stays bounded at four times its usual size however
        // long the disk is full, and the newest entries are the ones kept.
        if (logBuf_.size() > 4 * logBufferSize) logBuf_.erase(0, logBuf_.size() - 4 * logBufferSize);
        return false;
    }
    // Other errors close the log for this session, so the user is told once and not again for each
    // further entry.
    logShut();
    if (errorFunc_) {
        char line[200];
        Text::format(line, sizeof line, "Couldn't write to NNTP log: %s", DiskFile::errorStr(e));
        errorFunc_(line);
    }
    return false;
}

// Entry point for all log and error lines. Sent and received lines are skipped below level 2
// before any formatting. Text beyond entryMax is cut.
void NntpSession::logWrite(LogType type, const char *format, ...) {
    if ((type == LOG_RECEIVED || type == LOG_SENT) && logLevel_ != 2) return;

    char message[entryMax + 1];
    va_list ap;
    va_start(ap, format);
    if (format) vsnprintf(message, sizeof message, format, ap);
    else message[0] = 0;
    va_end(ap);
    // Comes before wrapping, since a line break put into the middle of the password would hide it
    // from the search.
    if (masking_) maskSecret(message, sizeof message, server_.server.password);

    char entry[entryMax + 1] = "";
    char stamp[40] = "";
    if (type == LOG_ACTION || type == LOG_ERROR || type == LOG_RECEIVED || type == LOG_SENT) {
        DateTime t;
        if (!Clock::convert(t, Clock::timeGet(), false)) Clock::clear(t);
        Text::format(stamp, sizeof stamp, "%04u/%02u/%02u %02u:%02u:%02u", unsigned(t.year), unsigned(t.month),
                     unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
        if (number_) {
            // The tag goes into the stamp, so entries of parallel connections can be told apart in
            // the shared file.
            char tag[16];
            Text::format(tag, sizeof tag, " [%u]", unsigned(number_));
            Text::cat(stamp, tag, sizeof stamp);
        }
    }
    switch (type) {
    case LOG_ACTION:
    case LOG_ERROR:
    case LOG_DETAIL: {
        char wrapped[entryMax + 1];
        Wrapper::log(wrapped, sizeof wrapped, false, type == LOG_DETAIL, logIndent, logWidth, true, true, "%s",
                     message);
        if (type == LOG_DETAIL) Text::copy(entry, wrapped, sizeof entry);
        else Text::format(entry, sizeof entry, "%s  %s", stamp, wrapped);
        break;
    }
    case LOG_RECEIVED:
    case LOG_SENT:
        Text::format(entry, sizeof entry, "%s  %s %s", stamp, type == LOG_RECEIVED ? "R:" : "S:", message);
        break;
    default: // the separator, and any unknown kind: an empty line
        break;
    }

    if (logOpen_) {
        LockGuard lock(lock_);
        // An error goes to disk at once: the session may end before the log is
        // closed normally, and on a full disk this is the moment there is room.
        logLine(entry, type == LOG_ERROR || numberedSessions > 0);
    }
    // Passes the message without stamp or wrapping, as errorLine() adds a time of its own. It
    // comes after the log entry, and it does not depend on that entry having been written.
    if (type == LOG_ERROR) errorLine(message);
}
