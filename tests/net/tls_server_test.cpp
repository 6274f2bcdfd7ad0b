// Sessions over TLS against the real INN server with the kit's self-signed
// certificate: on its implicit-TLS port and by STARTTLS on its plain port,
// refused until trusted and then accepted by fingerprint, asked again when the
// server comes back with a new certificate; a post and a download over TLS that
// read back as over plain; and the plain and STARTTLS ports over ::1.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "net/transfer_queue.h"
#include "storage/storage_files.h"
#include "support/inn_server.h"

namespace {

using namespace downloadtest;

// The certificate's SHA-256 fingerprint as openssl prints it ("AB:CD:...").
std::string kitFingerprint(const InnProcess &inn) {
    std::string out, err;
    if (InnProcess::run({"/usr/bin/openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", inn.certPath()}, &out,
                        &err) != 0)
        return "";
    size_t eq = out.find('=');
    if (eq == std::string::npos) return "";
    std::string f = out.substr(eq + 1);
    while (!f.empty() && (f.back() == '\n' || f.back() == '\r')) f.pop_back();
    return f;
}

InnOptions withTls(bool ipv6) {
    InnOptions o;
    o.tlsPort = true;
    o.ipv6 = ipv6;
    return o;
}

bool hasProblem(const Connections::Certificate &c, const std::string &start) {
    for (const std::string &p : c.problems)
        if (p.rfind(start, 0) == 0) return true;
    return false;
}

// What the transfer queue asks the user, answered as the test says.
struct Asked {
    std::mutex mutex;
    std::vector<std::string> texts;
    bool answer = false;
};
Asked &asked() {
    static Asked a;
    return a;
}
bool askedChoice(const std::string &first, const std::string &second, const std::string &text) {
    std::lock_guard<std::mutex> lock(asked().mutex);
    asked().texts.push_back(first + "|" + second + "|" + text);
    return asked().answer;
}

class InnTls : public InnServer, public DownloadKit {
protected:
    static void SetUpTestSuite() { startSuite(withTls(true)); }
    void SetUp() override {
        InnServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        up();
        if (HasFatalFailure()) return;
        fingerprint = kitFingerprint(inn());
        ASSERT_EQ(fingerprint.size(), 95u) << inn().certPath();
    }
    void TearDown() override { down(); }

    // A server record reaching the INN server as `security` says.
    long long secureServer(const char *name, const std::string &host, uint32_t security, const std::string &trusted) {
        long long number = makeServer(host, security == SECURITY_TLS ? inn().tlsPort() : inn().port(), name);
        serverNode.server.timeout = 20000 * ms;
        serverNode.server.login = true;
        Text::copy(serverNode.server.username, inn().options().user, sizeof serverNode.server.username);
        Text::copy(serverNode.server.password, inn().options().pass, sizeof serverNode.server.password);
        serverNode.server.security = security;
        Text::copy(serverNode.server.trusted, trusted, sizeof serverNode.server.trusted);
        EXPECT_TRUE(StorageTree::instance().nodeSave(&serverNode));
        return number;
    }
    std::unique_ptr<NntpSession> session(const StorageTree::Node &n) {
        return std::make_unique<NntpSession>(
            &n, [this](const char *line) { errors.push_back(line); }, [] { return false; });
    }
    // The server answers a command over the session: it is in step with us.
    static bool answers(NntpSession &s) { return s.send("DATE") && s.response("get the date of", true) == 111; }
    // The article as the server hands it out, one line feed after each line.
    std::string article(NntpSession &s, const std::string &msgid) {
        std::string text;
        char line[1001];
        if (!s.send(("ARTICLE " + msgid).c_str()) || s.response("retrieve message from", true) != 220) return text;
        s.answerLimit("ARTICLE", 0, 0, true);
        bool end = false;
        while (s.readData(line, sizeof line, &end) && !end) text += std::string(line) + "\n";
        return end ? text : std::string();
    }

    std::string fingerprint;
};

TEST_F(InnTls, RefusedUntilTrustedThenAcceptedByFingerprint) {
    struct {
        const char *name;
        uint32_t security;
    } rows[] = {{"Implicit", SECURITY_TLS}, {"Starttls", SECURITY_STARTTLS}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        errors.clear();
        long long number = secureServer(r.name, "127.0.0.1", r.security, "");
        // Nobody to ask: refused, with what failed and the fingerprint.
        auto s = session(node(number));
        EXPECT_FALSE(s->connect());
        EXPECT_TRUE(s->untrusted());
        EXPECT_FALSE(s->login());
        EXPECT_EQ(s->certificate().fingerprint, fingerprint);
        EXPECT_TRUE(hasProblem(s->certificate(), "issuer unknown")) << NntpSession::certificateText(s->certificate());
        EXPECT_FALSE(hasProblem(s->certificate(), "name mismatch")); // the kit's name list has 127.0.0.1
        EXPECT_NE(s->certificate().subject.find("CN=localhost"), std::string::npos) << s->certificate().subject;
        EXPECT_NE(joined(errors).find(std::string("The certificate of server ") + r.name + " is not trusted"),
                  std::string::npos)
            << joined(errors);
        s.reset();

        // The user trusts it: the session goes on and the fingerprint is kept.
        int asked = 0;
        s = session(node(number));
        s->trustSet([&](const StorageTree::Node &srv, const Connections::Certificate &cert) {
            asked++;
            return NntpSession::trustStore(srv.inode, cert.fingerprint);
        });
        ASSERT_TRUE(s->connect()) << joined(errors);
        EXPECT_TRUE(s->secured());
        EXPECT_TRUE(answers(*s)) << joined(errors);
        s.reset();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(std::string(node(number).server.trusted), fingerprint);

        // Later sessions are accepted by the fingerprint without asking, and log
        // in over the encrypted connection without the plain-login notice.
        s = session(node(number));
        s->trustSet([&](const StorageTree::Node &, const Connections::Certificate &) { return ++asked, false; });
        ASSERT_TRUE(s->connect()) << joined(errors);
        EXPECT_TRUE(s->login()) << joined(errors);
        EXPECT_TRUE(answers(*s));
        EXPECT_EQ(asked, 1);
        s.reset();
        std::string log = store.logText();
        EXPECT_NE(log.find("S: AUTHINFO PASS ********"), std::string::npos) << log;
        EXPECT_EQ(log.find(inn().options().pass), std::string::npos);
        EXPECT_EQ(log.find("login over an unencrypted connection"), std::string::npos);
    }
}

// A post over TLS, then the article read back over TLS, over plain, and by the
// download into a message file: all the same text.
TEST_F(InnTls, PostAndDownloadOverTlsReadBackIdentically) {
    long long tls = secureServer("Secure", "127.0.0.1", SECURITY_TLS, fingerprint);
    long long group = makeGroup(tls, "alt.test", DOWNLOAD_BODIES);
    const std::string msgid = "<vm-tls-" + std::to_string(inn().tlsPort()) + "@example.com>";
    std::vector<std::string> body;
    // Several TLS records' worth of lines, with the periods that travel doubled.
    for (int i = 0; i < 3000; i++)
        body.push_back((i % 7 == 0 ? "." : "") + std::string("line ") + std::to_string(i) + " " +
                       std::string(size_t(i % 60), char('a' + i % 26)));
    {
        auto s = session(node(tls));
        ASSERT_TRUE(s->connect()) << joined(errors);
        ASSERT_TRUE(s->send("POST"));
        ASSERT_EQ(s->response("post to", true), 340u) << joined(errors);
        for (const std::string &l :
             {std::string("From: Tester <tester@example.com>"), std::string("Newsgroups: alt.test"),
              std::string("Subject: over TLS"), "Message-ID: " + msgid, std::string("")})
            ASSERT_TRUE(s->send(l.c_str()));
        for (const std::string &l : body) ASSERT_TRUE(s->send(((l[0] == '.' ? "." : "") + l).c_str()));
        ASSERT_TRUE(s->send("."));
        ASSERT_EQ(s->response("post to", true), 240u) << joined(errors);
    }
    std::string overTls, overPlain;
    {
        auto s = session(node(tls));
        ASSERT_TRUE(s->connect()) << joined(errors);
        overTls = article(*s, msgid);
    }
    {
        StorageTree::Node plain = node(tls);
        plain.server.security = SECURITY_NONE;
        plain.server.port = inn().port();
        auto s = session(plain);
        ASSERT_TRUE(s->connect()) << joined(errors);
        EXPECT_FALSE(s->secured());
        overPlain = article(*s, msgid);
    }
    ASSERT_FALSE(overTls.empty()) << joined(errors);
    EXPECT_EQ(overTls, overPlain);
    std::string bodyText;
    for (const std::string &l : body) bodyText += l + "\n";
    EXPECT_NE(overTls.find("\n\n" + bodyText), std::string::npos);

    serverNode = node(tls);
    ASSERT_TRUE(download(group)) << joined(errors);
    bool found = false;
    for (const Stored &m : stored(group)) {
        if (m.msgid != msgid) continue;
        found = true;
        EXPECT_NE(m.text.find("\n\n" + bodyText), std::string::npos);
    }
    EXPECT_TRUE(found);
}

TEST_F(InnTls, Ipv6Loopback) {
    struct {
        const char *name;
        const char *host;
        uint32_t security;
    } rows[] = {{"Plain6", "::1", SECURITY_NONE},
                {"Start6", "[::1]", SECURITY_STARTTLS}}; // the kit's TLS port is IPv4 only
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        long long number = secureServer(r.name, r.host, r.security, fingerprint);
        auto s = session(node(number));
        ASSERT_TRUE(s->dnsLookup()) << joined(errors);
        ASSERT_TRUE(s->connect()) << joined(errors);
        EXPECT_EQ(s->secured(), r.security != SECURITY_NONE);
        EXPECT_TRUE(answers(*s)) << joined(errors);
        if (r.security != SECURITY_NONE) {
            EXPECT_FALSE(hasProblem(s->certificate(), "name mismatch"));
        }
    }
    EXPECT_NE(store.logText().find("Found IP address: ::1"), std::string::npos) << store.logText();
}

// The program asks the user on the transfer worker's behalf, with what failed
// and the fingerprint; only a yes keeps the fingerprint, and then the transfer runs.
TEST_F(InnTls, TheTransferQueueAsksBeforeTrusting) {
    long long srv = secureServer("Queued", "127.0.0.1", SECURITY_TLS, "");
    Alert::Presenter before = Alert::install({nullptr, askedChoice, nullptr});
    RecordingLooper window;
    transferWinStart = true;
    transferWinDelay = 100 * ms;
    TransferQueue::instance().windowLooperSet(&window);
    ASSERT_TRUE(TransferQueue::instance().start());
    auto drained = [] { return waitFor([] { return TransferQueue::instance().userCount() == 0; }, 60000); };
    const std::string list = StoragePaths::pathListTXT("Queued");
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "trusted" : "refused");
        {
            std::lock_guard<std::mutex> lock(asked().mutex);
            asked().texts.clear();
            asked().answer = answer;
        }
        TransferQueue::instance().requestServerGroupList(srv);
        ASSERT_TRUE(drained());
        std::lock_guard<std::mutex> lock(asked().mutex);
        ASSERT_EQ(asked().texts.size(), 1u);
        const std::string &text = asked().texts[0];
        EXPECT_EQ(text.rfind("Cancel|Trust|The certificate of server 'Queued' (127.0.0.1) could not be verified", 0),
                  0u)
            << text;
        EXPECT_NE(text.find("issuer unknown: the certificate is self-signed"), std::string::npos) << text;
        EXPECT_NE(text.find("SHA-256 fingerprint: " + fingerprint), std::string::npos) << text;
        EXPECT_EQ(std::string(node(srv).server.trusted), answer ? fingerprint : "");
        EXPECT_EQ(slurp(list).find("local.test") != std::string::npos, answer);
    }
    TransferQueue::instance().stop();
    TransferQueue::instance().windowLooperSet(nullptr);
    Alert::install(before);
    // Only the refused attempt reported an error, and it says why.
    std::vector<std::string> shown = window.texts(TransferQueue::MSG_ERROR);
    ASSERT_EQ(shown.size(), 1u) << joined(shown);
    EXPECT_NE(shown[0].find("The certificate of server Queued is not trusted"), std::string::npos) << shown[0];
}

// The kit makes a new certificate at each start: the one trusted before no
// longer fits, and the user is asked again.
TEST_F(InnTls, AChangedCertificateIsAskedForAgain) {
    InnProcess second;
    std::string why;
    ASSERT_TRUE(second.start(withTls(false), &why)) << why;
    std::string before = kitFingerprint(second);
    ASSERT_EQ(before.size(), 95u);
    serverNode = server("Moving", "127.0.0.1", second.tlsPort(), 60000 * ms);
    serverNode.server.security = SECURITY_TLS;
    Text::copy(serverNode.server.trusted, before, sizeof serverNode.server.trusted);
    {
        auto s = session(serverNode);
        ASSERT_TRUE(s->connect()) << joined(errors);
    }
    second.stop();
    ASSERT_TRUE(second.start(withTls(false), &why)) << why;
    std::string after = kitFingerprint(second);
    ASSERT_NE(after, before);
    serverNode.server.port = second.tlsPort();
    errors.clear();
    {
        auto s = session(serverNode);
        EXPECT_FALSE(s->connect());
        EXPECT_TRUE(s->untrusted());
        EXPECT_NE(joined(errors).find("it is not the one trusted before"), std::string::npos) << joined(errors);
    }
    std::string offered;
    {
        auto s = session(serverNode);
        s->trustSet([&](const StorageTree::Node &, const Connections::Certificate &cert) {
            offered = cert.fingerprint;
            return true;
        });
        EXPECT_TRUE(s->connect()) << joined(errors);
        EXPECT_TRUE(answers(*s));
    }
    EXPECT_EQ(offered, after);
}

} // namespace
