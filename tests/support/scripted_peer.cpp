/*
 * Queues script steps and plays them from a worker thread to the first client that connects. The
 * step methods append to steps_, start() opens the listener and launches run(), and finish() waits
 * for done_, joins the thread and judges the result by failures_. Steps have to be queued before
 * start(), because run() reads steps_ without a lock. failures_ and received_ are shared under
 * mutex_, while setting stop_ cuts pauses and reads short.
 */
#include "support/scripted_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A steady clock keeps deadlines right when the wall clock is changed during a test.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Loops because send() may take only part of the bytes. MSG_NOSIGNAL makes a connection the client
// has closed show up as a false return instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += sent;
        n -= size_t(sent);
    }
    return true;
}

} // namespace

// The thread is joined before the descriptors are closed, since run() still polls and writes to
// them until it ends.
ScriptedPeer::~ScriptedPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (client_ >= 0) ::close(client_);
    if (listener_ >= 0) ::close(listener_);
}

// The number in a step depends on its kind: a pause for sendSplit and silent, a time limit for
// expect, the gap between bytes for trickle, and an unused 0 elsewhere.
ScriptedPeer &ScriptedPeer::send(std::string bytes) {
    steps_.push_back({Step::SEND, std::move(bytes), 0});
    return *this;
}
ScriptedPeer &ScriptedPeer::sendSplit(std::string bytes, int pauseMs) {
    steps_.push_back({Step::Split, std::move(bytes), pauseMs});
    return *this;
}
ScriptedPeer &ScriptedPeer::expect(std::string line, int timeoutMs) {
    steps_.push_back({Step::EXPECT, std::move(line), timeoutMs});
    return *this;
}
ScriptedPeer &ScriptedPeer::silent(int ms) {
    steps_.push_back({Step::SILENT, {}, ms});
    return *this;
}
ScriptedPeer &ScriptedPeer::close() {
    steps_.push_back({Step::CLOSE, {}, 0});
    return *this;
}

ScriptedPeer &ScriptedPeer::repeat(std::string chunk, size_t times) {
    steps_.push_back({Step::REPEAT, std::move(chunk), 0, times});
    return *this;
}
ScriptedPeer &ScriptedPeer::reset() {
    steps_.push_back({Step::RESET, {}, 0});
    return *this;
}
ScriptedPeer &ScriptedPeer::trickle(std::string bytes, int msPerByte) {
    steps_.push_back({Step::TRICKLE, std::move(bytes), msPerByte});
    return *this;
}

// Works once per object: listener_ stays set even when a later call here fails, so a second
// start() is refused and the destructor closes the socket.
bool ScriptedPeer::start() {
    if (listener_ >= 0) return false;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    // An accepted socket takes its buffer size from the listener.
    if (receiveBuffer_ > 0) setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer_, sizeof receiveBuffer_);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    // The port in sa is still 0, so bind() lets the kernel pick a free one and getsockname() reads
    // it back. Once listen() has succeeded a client can connect, even before run() accepts it.
    if (bind(listener_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return false;
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { run(); });
    return true;
}

void ScriptedPeer::fail(const std::string &why) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.push_back(why);
}

// True when the whole pause passed, false when it was cut short by stop_. Sleeping at most 5 ms at
// a time keeps the destructor and finish() from waiting out a long silence.
bool ScriptedPeer::wait(int ms) {
    int64_t end = nowMs() + ms;
    while (!stop_) {
        int64_t left = end - nowMs();
        if (left <= 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(left < 5 ? left : 5));
    }
    return false;
}

void ScriptedPeer::run() {
    // Polls in 10 ms turns rather than blocking in accept4(), so that stop_ is noticed when no
    // client ever comes.
    while (!stop_ && client_ < 0) {
        pollfd pfd{listener_, POLLIN, 0};
        if (poll(&pfd, 1, 10) > 0) client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client_ < 0) {
        if (!stop_) fail("no client connected");
        done_ = true;
        return;
    }
    std::string pending; // bytes read past the last expected line
    // A failed step is only recorded; the breaks below leave the switch, and the script goes on
    // with the next step.
    for (size_t i = 0; i < steps_.size() && !stop_; i++) {
        const Step &step = steps_[i];
        std::string where = "step " + std::to_string(i + 1) + ": ";
        switch (step.kind) {
        case Step::SEND:
            if (client_ < 0 || !sendAll(client_, step.text.data(), step.text.size())) fail(where + "send failed");
            break;
        case Step::Split: {
            // The half rounds down: the 9 bytes of "205 bye\r\n" go out as "205 " and then
            // "bye\r\n".
            size_t half = step.text.size() / 2;
            if (client_ < 0 || !sendAll(client_, step.text.data(), half)) {
                fail(where + "send failed");
                break;
            }
            if (!wait(step.ms)) break;
            if (!sendAll(client_, step.text.data() + half, step.text.size() - half)) fail(where + "send failed");
            break;
        }
        case Step::EXPECT: {
            int64_t end = nowMs() + step.ms;
            size_t lf;
            bool closed = false;
            // pending is searched before anything is read, so a line that arrived together with an
            // earlier one is found without another recv().
            while ((lf = pending.find('\n')) == std::string::npos && !stop_ && !closed && client_ >= 0) {
                int64_t left = end - nowMs();
                if (left <= 0) break;
                pollfd pfd{client_, POLLIN, 0};
                if (poll(&pfd, 1, left < 10 ? int(left) : 10) <= 0) continue;
                char buf[1024];
                ssize_t n = ::recv(client_, buf, sizeof(buf), 0);
                if (n > 0) pending.append(buf, size_t(n));
                else if (n == 0 || errno != EINTR) closed = true;
            }
            if (lf == std::string::npos) {
                fail(where + "expected \"" + step.text + "\", got " + (closed ? "end of file" : "no line") +
                     (pending.empty() ? "" : " after \"" + pending + "\""));
                break;
            }
            // With "QUIT\r\nDATA" pending, lf is 5: the line is "QUIT\r", "DATA" stays for the
            // next expect, and dropping the CR leaves "QUIT".
            std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(line);
            }
            if (line != step.text) fail(where + "expected \"" + step.text + "\", got \"" + line + "\"");
            break;
        }
        case Step::SILENT: wait(step.ms); break;
        case Step::CLOSE:
            if (client_ >= 0) ::close(client_);
            // The -1 keeps the destructor from closing the descriptor again and makes a later send
            // step fail.
            client_ = -1;
            break;
        case Step::RESET:
            if (client_ >= 0) {
                // A zero linger time makes close() send RST instead of FIN.
                linger hard{1, 0};
                setsockopt(client_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                ::close(client_);
            }
            client_ = -1;
            break;
        case Step::REPEAT:
            for (size_t n = 0; n < step.times && !stop_; ++n)
                if (client_ < 0 || !sendAll(client_, step.text.data(), step.text.size())) {
                    fail(where + "send failed");
                    break;
                }
            break;
        case Step::TRICKLE:
            for (size_t b = 0; b < step.text.size() && client_ >= 0; ++b) {
                if (!sendAll(client_, step.text.data() + b, 1)) {
                    fail(where + "send failed");
                    break;
                }
                // The gap follows the last byte too, so 5 bytes at 20 ms take about 100 ms.
                if (!wait(step.ms)) break;
            }
            break;
        }
    }
    done_ = true;
}

bool ScriptedPeer::finish(int timeoutMs) {
    int64_t end = nowMs() + timeoutMs;
    while (!done_ && nowMs() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Taken before stop_ is set, because run() also sets done_ when it is stopped and a late end
    // would then look like one in time.
    bool inTime = done_;
    if (!inTime) {
        fail("script did not finish in time");
        stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return inTime && failures_.empty();
}

std::string ScriptedPeer::report() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string &f : failures_) all += f + "\n";
    return all;
}

// Returns a copy made under the lock, so it can be called while the script is still running.
std::vector<std::string> ScriptedPeer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}
