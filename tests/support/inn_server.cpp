/*
 * Runs a real news server for test suites through the kit's start and stop scripts, and feeds it
 * articles by script or over a raw socket. A start picks a port, launches the script with run()
 * and reads the server.env file of that port, which supplies the directory, the host and the
 * values behind env(). A non-zero port_ is the mark of a running server; stop(), loadArticles()
 * and post() give up at once without it. The suite fixture holds one process in static members, so
 * startSuite() has to come before the first SetUp(), which turns the stored skip reason or error
 * into the test's outcome.
 */
#include "support/inn_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

#ifndef VM_SHARED_NNTP
#define VM_SHARED_NNTP ""
#endif

namespace {

bool hasStartScript(const std::string &dir) {
    // Without the empty check an empty dir would probe the script in the root folder. X_OK makes a
    // script without execute permission count as absent.
    return !dir.empty() && access((dir + "/start-test-nntp-server").c_str(), X_OK) == 0;
}

// A port nobody listens on right now; the kernel hands out each ephemeral port in turn.
uint16_t freePort() {
    // The zeroed port in the address asks the kernel to choose one, and getsockname() reads the
    // choice back. The socket is closed again because the server has to bind the port itself.
    // Returns 0 on failure.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    close(fd);
    return port;
}

// A blocking line-based NNTP exchange for posting; the code under test is not used.
class RawClient {
public:
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool open(const std::string &host, uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        // Bounds each recv() to 30 seconds, so a server that goes quiet makes line() return 0
        // instead of hanging the test.
        timeval tv{30, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
        return connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0;
    }
    bool sendRaw(const std::string &data) {
        size_t done = 0;
        while (done < data.size()) {
            // send() may take only part of the data, so done marks where the next call goes on.
            // MSG_NOSIGNAL turns a write to a closed connection into an error return, where
            // SIGPIPE would end the test program.
            ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += size_t(n);
        }
        return true;
    }
    // One response line without its end; its status code, or 0.
    int line(std::string *text) {
        text->clear();
        for (;;) {
            size_t lf = buf_.find('\n');
            if (lf != std::string::npos) {
                *text = buf_.substr(0, lf);
                // Only the line handed out leaves buf_; bytes received after it wait for the next
                // call, so two replies in one segment come out one at a time.
                buf_.erase(0, lf + 1);
                if (!text->empty() && text->back() == '\r') text->pop_back();
                // atoi() stops at the first character that is no digit: "200 hello" gives 200. A
                // line without a leading number gives 0, the same as a timeout or a closed
                // connection.
                return atoi(text->c_str());
            }
            char chunk[4096];
            ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 0;
            buf_.append(chunk, size_t(n));
        }
    }
    int command(const std::string &cmd, std::string *text) {
        if (!sendRaw(cmd + "\r\n")) return 0;
        return line(text);
    }

private:
    int fd_ = -1;
    std::string buf_;
};

} // namespace

std::string InnProcess::scriptsDir() {
    // A folder named in the environment is taken as it is, so a wrong one shows.
    const char *fromEnv = getenv("VM_SHARED_NNTP");
    // A variable set to an empty string counts as unset. When it names a folder without the
    // script, the built-in folders are not tried.
    if (fromEnv && *fromEnv) return hasStartScript(fromEnv) ? std::string(fromEnv) : std::string();
    for (std::string dir : {std::string(VM_SHARED_NNTP), std::string("/work/shared/nntp")}) {
        if (hasStartScript(dir)) return dir;
    }
    return std::string();
}

std::string InnProcess::unavailable() {
    if (geteuid() != 0) return "the INN test server needs root (it runs innd as user news)";
    if (scriptsDir().empty()) {
        const char *fromEnv = getenv("VM_SHARED_NNTP");
        if (fromEnv && *fromEnv)
            return std::string("start-test-nntp-server not found in $VM_SHARED_NNTP (") + fromEnv + ")";
        return "start-test-nntp-server not found in " VM_SHARED_NNTP " nor /work/shared/nntp (set VM_SHARED_NNTP)";
    }
    return std::string();
}

// Either sink may be null; that stream is still read and thrown away, so the child cannot block on
// a full pipe. A child ended by a signal also gives -1.
int InnProcess::run(const std::vector<std::string> &argv, std::string *out, std::string *err) {
    if (out) out->clear();
    if (err) err->clear();
    if (argv.empty()) return -1;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the four pipe ends out of the child; the dup2 actions below give it
    // plain copies as descriptors 1 and 2.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return -1;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // args[0] is used as a path with no PATH search, which is why loadArticles() goes through
    // /usr/bin/env to find python3.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write ends, or the reads below would never reach end of file
    // after the child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        if (err) *err = "cannot run " + argv[0];
        return -1;
    }
    // Both pipes are drained together: reading one to its end first could deadlock once the child
    // fills the other.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *sinks[2] = {out, err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open--;
            } else if (sinks[i]) {
                sinks[i]->append(buf, size_t(n));
            }
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool InnProcess::start(const OPTIONS &options, std::string *error) {
    std::string why = unavailable();
    if (!why.empty() || running()) {
        if (error) *error = running() ? "already running" : why;
        return false;
    }
    // Kept because loadArticles() and post() need the login mode, user and password later.
    options_ = options;
    std::string dir = scriptsDir();
    std::string out, err;
    // Another test may take the port between our probe and the server's bind.
    for (int attempt = 0; attempt < 3; attempt++) {
        uint16_t port = freePort();
        uint16_t tls = options.tlsPort ? freePort() : 0;
        // The first probe is closed before the second, so both can yield the same number; such a
        // pair costs one attempt.
        if (!port || (options.tlsPort && (!tls || tls == port))) continue;
        std::vector<std::string> argv = {
            dir + "/start-test-nntp-server", "--auth", options.auth, "--user", options.user, "--pass", options.pass};
        if (tls) argv.insert(argv.end(), {"--tls-port", std::to_string(tls)});
        if (options.ipv6) argv.push_back("--ipv6");
        argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
        argv.push_back(std::to_string(port));
        int rc = run(argv, &out, &err);
        // The directory follows from the port: 40123 gives /tmp/nntp-test-40123/server.env.
        std::string envPath = "/tmp/nntp-test-" + std::to_string(port) + "/server.env";
        if (rc == 0) {
            std::ifstream in(envPath);
            std::string line;
            while (std::getline(in, line)) {
                // Splits at the first '=' only, so a value may hold further ones: "A=b=c" stores
                // "b=c" under "A".
                size_t eq = line.find('=');
                if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
            }
            dir_ = env("NNTP_DIR");
            if (!env("NNTP_HOST").empty()) host_ = env("NNTP_HOST");
            // The file must name a directory and the very port asked for. port_ is set only after
            // that, so running() stays false on every failed path.
            if (!dir_.empty() && env("NNTP_PORT") == std::to_string(port)) {
                port_ = port;
                tlsPort_ = tls;
                return true;
            }
            err = "no usable " + envPath + "\n" + err;
            break;
        }
        // Only a port conflict is worth another attempt with new ports; other errors are reported
        // at once.
        if (err.find("already in use") == std::string::npos) break;
    }
    if (error) *error = "start-test-nntp-server failed:\n" + err;
    return false;
}

void InnProcess::stop() {
    if (!running()) return;
    std::string out, err;
    // The folder is looked up again here, so VM_SHARED_NNTP must not change between start and
    // stop. The script's result is not checked, and the state is cleared either way.
    run({scriptsDir() + "/stop-test-nntp-server", "--clean", dir_}, &out, &err);
    port_ = 0;
    tlsPort_ = 0;
    dir_.clear();
    env_.clear();
}

std::string InnProcess::env(const std::string &key) const {
    auto it = env_.find(key);
    return it == env_.end() ? std::string() : it->second;
}

bool InnProcess::loadArticles(const std::string &group, int count, const std::vector<std::string> &extra,
                              std::string *output) {
    if (!running()) return false;
    std::vector<std::string> argv = {"/usr/bin/env", "python3", scriptsDir() + "/load-articles", "--host",
                                     host_,          "--port",  std::to_string(port_),           "-g",
                                     group,          "-n",      std::to_string(count),           "--quiet"};
    if (options_.auth == "post" || options_.auth == "required") {
        argv.insert(argv.end(), {"--user", options_.user, "--password", options_.pass});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string out, err;
    int rc = run(argv, &out, &err);
    if (output) *output = out + err;
    return rc == 0;
}

bool InnProcess::post(const std::string &article, std::string *response) {
    std::string text;
    if (response) response->clear();
    if (!running()) return false;
    RawClient client;
    // Each step runs only if the one before gave the expected code, so text ends up with the reply
    // that decided the outcome. Dividing by 100 accepts both greetings, 200 and 201.
    bool ok = client.open(host_, port_) && client.line(&text) / 100 == 2;
    if (ok && (options_.auth == "post" || options_.auth == "required")) {
        ok = client.command("AUTHINFO USER " + options_.user, &text) == 381 &&
             client.command("AUTHINFO PASS " + options_.pass, &text) == 281;
    }
    if (ok) ok = client.command("POST", &text) == 340;
    if (ok) {
        // Normalise line ends to CR LF and dot-stuff (RFC 3977 section 3.1.1).
        std::string wire;
        // For example ".sig\n" goes out as "..sig\r\n". A last line without a line end gets one
        // too, so the closing dot stands on its own line.
        std::istringstream in(article);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line[0] == '.') wire += '.';
            wire += line + "\r\n";
        }
        wire += ".\r\n";
        ok = client.sendRaw(wire) && client.line(&text) == 240;
    }
    if (response) *response = text;
    std::string bye;
    // QUIT is sent after a failure too. Its reply goes into a separate string so that it cannot
    // replace the one already given to the caller.
    client.command("QUIT", &bye);
    return ok;
}

std::unique_ptr<InnProcess> InnServer::inn_;
std::string InnServer::skip_;
std::string InnServer::error_;

void InnServer::startSuite(const InnProcess::OPTIONS &options) {
    // The object is made even when the suite will be skipped, so that SetUp() can tell an
    // unavailable server from a startSuite() that never ran.
    inn_ = std::make_unique<InnProcess>();
    skip_ = InnProcess::unavailable();
    error_.clear();
    if (skip_.empty()) inn_->start(options, &error_);
}

void InnServer::stopSuite() {
    if (inn_) inn_->stop();
    inn_.reset();
}

void InnServer::SetUp() {
    // GTEST_FAIL and GTEST_SKIP both return from SetUp(), and gtest then leaves out the test body,
    // so a test may use inn() without checking it.
    if (!inn_) GTEST_FAIL() << "InnServer::startSuite was not called";
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    if (!inn_->running()) GTEST_FAIL() << error_;
}
