// The real INN news server of the shared test kit, started on a free loopback
// port for the tests of one suite.
//
//   class GroupTest : public InnServer {};       // default: --auth optional
//   TEST_F(GroupTest, Greets) { connect to inn().host():inn().port() ... }
//
//   class LoginTest : public InnServer {         // other options for one suite
//   protected:
//       static void SetUpTestSuite() { startSuite({.auth = "required"}); }
//   };
//
// Tests are skipped (GTEST_SKIP, with the reason) when not run as root or when the
// kit's scripts are missing; a server that does not come up fails the test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// How a server is started.
struct InnOptions {
    std::string auth = "optional"; // none, optional, post, required
    std::string user = "testuser";
    std::string pass = "testpass";
    bool tlsPort = false;               // also an implicit-TLS port (tlsPort()); STARTTLS works on the plain one anyway
    bool ipv6 = false;                  // also listen on ::1
    std::vector<std::string> extraArgs; // more start-test-nntp-server options
};

class InnProcess {
public:
    using OPTIONS = InnOptions;

    InnProcess() = default;
    ~InnProcess() { stop(); }
    InnProcess(const InnProcess &) = delete;
    InnProcess &operator=(const InnProcess &) = delete;

    // The folder holding the kit's scripts: $VM_SHARED_NNTP when set; else the
    // folder CMake names or /work/shared/nntp, whichever holds the start script.
    // Empty when none does.
    static std::string scriptsDir();
    // Empty when a server can be started here; else why not (a reason to skip).
    static std::string unavailable();

    // Starts a server on a free loopback port; on failure *error says why.
    bool start(const OPTIONS &options = {}, std::string *error = nullptr);
    void stop(); // stop-test-nntp-server --clean
    bool running() const { return port_ != 0; }

    const std::string &host() const { return host_; }
    uint16_t port() const { return port_; }
    uint16_t tlsPort() const { return tlsPort_; }
    // The self-signed certificate the kit made at this start (a new one each start).
    std::string certPath() const { return env("NNTP_CERT"); }
    const std::string &dir() const { return dir_; }
    const OPTIONS &options() const { return options_; }
    // A value of DIR/server.env (NNTP_PORT, NNTP_USER, INNCONF ...), empty when absent.
    std::string env(const std::string &key) const;

    // load-articles --port P -g GROUP -n COUNT [extra] (posting as the test user
    // when the server wants a login). *output gets the script's output.
    bool loadArticles(const std::string &group, int count, const std::vector<std::string> &extra = {},
                      std::string *output = nullptr);
    // Posts one raw article (header lines, empty line, body; LF or CR LF ends) with
    // POST, logging in first when the server wants it. *response gets the last
    // server line. True on 240.
    bool post(const std::string &article, std::string *response = nullptr);

    // Runs a program and collects its standard output and error; the exit status,
    // or -1 when it could not run.
    static int run(const std::vector<std::string> &argv, std::string *out, std::string *err);

private:
    std::string host_ = "127.0.0.1";
    uint16_t port_ = 0;
    uint16_t tlsPort_ = 0;
    std::string dir_;
    OPTIONS options_;
    std::map<std::string, std::string> env_;
};

class InnServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startSuite(); }
    static void TearDownTestSuite() { stopSuite(); }
    void SetUp() override;

    static void startSuite(const InnProcess::OPTIONS &options = {});
    static void stopSuite();
    static InnProcess &inn() { return *inn_; }

private:
    static std::unique_ptr<InnProcess> inn_;
    static std::string skip_;
    static std::string error_;
};
