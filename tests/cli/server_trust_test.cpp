// vellomark-cli against the real INN server over TLS with the kit's self-signed
// certificate: an untrusted certificate fails the command and names the way
// out, server trust shows it and keeps it once confirmed, and a certificate
// signed by an authority in the CA store needs no trust at all.
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>

#include "cli/cli_runner.h"
#include "support/inn_server.h"

namespace {

class ServerTrustTest : public InnServer, public CliHome {
protected:
    static void SetUpTestSuite() {
        InnOptions o;
        o.tlsPort = true;
        startSuite(o);
    }
    void SetUp() override {
        InnServer::SetUp();
        if (IsSkipped()) return;
        homeMake();
        std::string out, err;
        ASSERT_EQ(
            InnProcess::run({"/usr/bin/openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", inn().certPath()},
                            &out, &err),
            0)
            << err;
        fingerprint = out.substr(out.find('=') + 1, 95);
    }
    void TearDown() override {
        unsetenv("SSL_CERT_FILE");
        homeRemove();
    }
    std::string tlsHost() const { return inn().host() + ":" + std::to_string(inn().tlsPort()); }
    std::string fingerprint;
};

TEST_F(ServerTrustTest, UntrustedFailsUntilTheUserTrustsIt) {
    ASSERT_EQ(run({"server", "add", "Tls", "--host", tlsHost()}).status, 0);
    CliResult refused = run({"groups", "--refresh"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("The certificate of server Tls is not trusted"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("vellomark-cli server trust Tls"), std::string::npos) << refused.err;

    CliResult no = run({"server", "trust", "Tls"}, "n\n");
    EXPECT_EQ(no.status, 1);
    EXPECT_NE(no.out.find("SHA-256 fingerprint: " + fingerprint), std::string::npos) << no.out;
    EXPECT_NE(no.out.find("issuer unknown"), std::string::npos) << no.out;
    EXPECT_NE(no.out.find("Subject: CN=localhost"), std::string::npos) << no.out;
    // Declined: said once, without advising the command just run.
    EXPECT_EQ(lines(no.err), 1u) << no.err; // the question, answered on its line
    EXPECT_NE(no.err.find("not trusted; nothing was changed"), std::string::npos) << no.err;
    EXPECT_EQ(no.err.find("vellomark-cli server trust"), std::string::npos) << no.err;
    EXPECT_EQ(run({"groups", "--refresh"}).status, 1);

    CliResult yes = run({"server", "trust", "Tls"}, "y\n");
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_NE(yes.out.find("Trusted: " + fingerprint), std::string::npos) << yes.out;
    CliResult listed = run({"groups", "--refresh", "local.*"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("local.test"), std::string::npos);
    // Trusted already: shown, nothing asked.
    CliResult again = run({"server", "trust", "Tls"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("already trusted"), std::string::npos) << again.out;

    // STARTTLS on the plain port: the same certificate, confirmed by --yes.
    ASSERT_EQ(run({"server", "add", "Start", "--host", inn().host(), "--port", std::to_string(inn().port()),
                   "--security", "starttls"})
                  .status,
              0);
    CliResult start = run({"server", "trust", "Start", "--yes"});
    EXPECT_EQ(start.status, 0) << start.err;
    EXPECT_NE(start.out.find("Trusted: " + fingerprint), std::string::npos) << start.out;
    EXPECT_EQ(run({"groups", "--server", "Start", "--refresh"}).status, 0);

    ASSERT_EQ(run({"server", "add", "Plain", "--host", inn().host(), "--port", std::to_string(inn().port()),
                   "--security", "none"})
                  .status,
              0);
    CliResult plain = run({"server", "trust", "Plain", "--yes"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("no certificate to trust"), std::string::npos) << plain.err;
}

// With the kit's certificate in the CA store it verifies, by the address the
// account names: nothing to trust.
TEST_F(ServerTrustTest, ACertificateTheStoreVerifiesNeedsNoTrust) {
    setenv("SSL_CERT_FILE", inn().certPath().c_str(), 1);
    ASSERT_EQ(run({"server", "add", "Ca", "--host", tlsHost()}).status, 0);
    CliResult listed = run({"groups", "--refresh"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    CliResult shown = run({"server", "trust", "Ca"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("certificate verified"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("issuer unknown"), std::string::npos) << shown.out;

    // Another name of this machine reaches the same server, but the certificate
    // is not for it.
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_INET;
    bool loopback = host[0] && std::string(host) != "localhost" && getaddrinfo(host, nullptr, &hints, &found) == 0 &&
                    found && ntohl(reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr.s_addr) == 0x7F000001;
    if (found) freeaddrinfo(found);
    if (!loopback) GTEST_SKIP() << "this machine's name does not resolve to 127.0.0.1";
    ASSERT_EQ(
        run({"server", "add", "Other", "--host", std::string(host) + ":" + std::to_string(inn().tlsPort())}).status, 0);
    CliResult mismatch = run({"groups", "--server", "Other", "--refresh"});
    EXPECT_EQ(mismatch.status, 1);
    EXPECT_NE(mismatch.err.find(std::string("name mismatch: the certificate is not for ") + host), std::string::npos)
        << mismatch.err;
}

} // namespace
