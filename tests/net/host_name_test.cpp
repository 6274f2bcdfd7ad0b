/*
 * Holds the host name helpers to tables of inputs and expected results: checking, cleaning,
 * splitting off a port, finding the domain in resolver text and joining a full name. Where
 * Connections offers the same operation as HostName, tests call it too, so both entry points must
 * agree. The cases share no state. Outside input is limited to a resolver file that one test
 * writes and deletes, and the machine's own name, which is checked for length and consistency
 * only.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "base/host_name.h"
#include "net/connections.h"

namespace {

TEST(Hostname, CheckTable) {
    struct {
        const char *name;
        bool ok;
    } rows[] = {
        {"a", true},
        {"news", true},
        {"news.example.com", true},
        {"news-2.example.com", true},
        {"1host", true}, // a digit at one end only
        {"host9", true},
        {"10.0.0.1", true},
        {"255.255.255.255", true},
        {"", false},
        {"1host9", false},
        {".news.example.com", false},
        {"news.example.com.", false},
        {"news..example.com", false},
        {"news_1.example.com", false},
        {"news example.com", false},
        {"-", false},
        {"5", false},
        {".", false},
        {"0.0.0.0", false},   // reads as no address, and begins and ends with a digit
        {"256.1.1.1", false}, // not a quad, and begins and ends with a digit
        {"1.2.3", false},
        {"h\xc3\xa9te.example", false},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(HostName::check(row.name), row.ok) << row.name;
        EXPECT_EQ(Connections::hostnameCheck(row.name), row.ok) << row.name;
    }
    // 68 letters plus ".b" make 70 characters, the longest name accepted; one more "a" makes 71
    // and is refused.
    std::string seventy = std::string(68, 'a') + ".b";
    EXPECT_TRUE(HostName::check(seventy.c_str()));
    EXPECT_FALSE(HostName::check(("a" + seventy).c_str()));
    EXPECT_FALSE(HostName::check(nullptr));
}

// A host as the account dialog and the companion take it: with a port, and IPv6.
TEST(Hostname, HostWithPort) {
    struct {
        const char *text;
        const char *host; // null: no port named
        uint16_t port;
    } rows[] = {
        {"news.example.com:563", "news.example.com", 563},
        {"127.0.0.1:21019", "127.0.0.1", 21019},
        {"[::1]:119", "::1", 119},
        {"[2001:db8::1]:65535", "2001:db8::1", 65535},
        {"news.example.com", nullptr, 0},
        {"::1", nullptr, 0},
        {"2001:db8::1:119", nullptr, 0},
        {"[::1]", nullptr, 0},
        {"host:", nullptr, 0},
        {"host:0", nullptr, 0},
        {"host:65536", nullptr, 0},
        {"host:12a", nullptr, 0},
        {":119", nullptr, 0},
        {"[]:119", nullptr, 0},
    };
    for (const auto &r : rows) {
        // The start values occur in no row, so a refused text must leave both outputs as they
        // were. "2001:db8::1:119" is refused because it is a complete IPv6 address by itself; only
        // brackets set a port apart.
        std::string host = "untouched";
        uint16_t port = 7;
        EXPECT_EQ(HostName::splitPort(r.text, &host, &port), r.host != nullptr) << r.text;
        EXPECT_EQ(host, r.host ? r.host : "untouched") << r.text;
        EXPECT_EQ(port, r.host ? r.port : 7) << r.text;
    }
    // Zeroed first, so the 1 in the last byte can only come from the call.
    uint8_t a[16] = {};
    EXPECT_TRUE(HostName::inet6Addr("::1", a));
    EXPECT_EQ(a[15], 1);
    EXPECT_FALSE(HostName::inet6Addr("1.2.3.4"));
    EXPECT_EQ(HostName::unbracket("[::1]"), "::1");
    EXPECT_EQ(HostName::unbracket("news"), "news");
}

// Periods are collapsed after other characters are dropped: ". .x. ." loses its spaces, becomes
// "..x..", and ends as "x".
TEST(Hostname, CleanTable) {
    struct {
        const char *in;
        const char *out;
    } rows[] = {
        {"news.example.com", "news.example.com"},
        {" news.example.com\n", "news.example.com"},
        {"..news...example..com..", "news.example.com"},
        {"news_server!.exa mple.com", "newsserver.example.com"},
        {"h\xc3\xa9te", "hte"},
        {"...", ""},
        {"", ""},
        {". .x. .", "x"},
    };
    for (const auto &row : rows) {
        char buf[100];
        strcpy(buf, row.in);
        Connections::hostnameClean(buf, sizeof(buf));
        EXPECT_STREQ(buf, row.out) << row.in;
    }
    // The result never exceeds 70 characters, nor the caller's capacity.
    char big[300];
    memset(big, 'a', 250);
    big[250] = 0;
    HostName::clean(big, sizeof(big));
    EXPECT_EQ(strlen(big), 70u);
    // Capacity 6 must also hold the terminator, so five characters stay and the "e" is lost.
    char small[6] = {'a', 'b', '.', 'c', 'd', 'e'}; // full, no terminator
    HostName::clean(small, sizeof(small));
    EXPECT_STREQ(small, "ab.cd");
}

// A "domain" line wins over "search" in either order, and "search" gives its first name. A
// "domain" without a value doesn't count.
TEST(Hostname, DomainFromResolverConfiguration) {
    struct {
        const char *text;
        const char *domain;
    } rows[] = {
        {"nameserver 10.0.0.1\ndomain example.com\n", "example.com"},
        {"search corp.example.com example.com\nnameserver 10.0.0.1\n", "corp.example.com"},
        {"search a.example\ndomain b.example\n", "b.example"},
        {"domain b.example\nsearch a.example\n", "b.example"},
        {"# domain commented.example\n;domain other.example\nnameserver 1.1.1.1\n", ""},
        {"domain\nsearch s.example\n", "s.example"},
        {"", ""},
    };
    for (const auto &row : rows) EXPECT_EQ(HostName::domainFromResolvConf(row.text), row.domain) << row.text;

    std::string path = testing::TempDir() + "vm_resolv_" + std::to_string(getpid()) + ".conf";
    // The unnamed stream is closed at the end of this statement, so the text is on disk before
    // localDomain() reads it.
    std::ofstream(path) << "search Corp_Net.Example.COM other\n";
    char domain[80];
    EXPECT_TRUE(HostName::localDomain(domain, sizeof(domain), path.c_str()));
    EXPECT_STREQ(domain, "CorpNet.Example.COM");
    unlink(path.c_str());
    // A failed read still fills the buffer, replacing the earlier result with the fallback name.
    EXPECT_FALSE(HostName::localDomain(domain, sizeof(domain), "/nonexistent/resolv.conf"));
    EXPECT_STREQ(domain, "unknown.dom");
}

TEST(Hostname, FullName) {
    EXPECT_EQ(HostName::joinFQDN("vm", "example.com"), "vm.example.com");
    EXPECT_EQ(HostName::joinFQDN("vm.Example.COM", "example.com"), "vm.Example.COM");
    EXPECT_EQ(HostName::joinFQDN("vm", ""), "vm");
    // Joined in full these would take 70 + 1 + 70 = 141 characters; the result is cut to 119.
    std::string host(70, 'h'), dom(70, 'd');
    EXPECT_EQ(HostName::joinFQDN(host, dom).size(), 119u);

    char fqdn[200];
    Connections::localFQDN(fqdn, sizeof(fqdn));
    EXPECT_GT(strlen(fqdn), 0u);
    EXPECT_LE(strlen(fqdn), 119u);
    char host1[80], dom1[80];
    Connections::localHost(host1, sizeof(host1));
    Connections::localDomain(dom1, sizeof(dom1));
    EXPECT_EQ(std::string(fqdn), HostName::joinFQDN(host1, dom1));
    EXPECT_EQ(HostName::localFQDN(), fqdn);
}

} // namespace
