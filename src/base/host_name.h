// Host-name rules and the local machine's names. Pure helpers with no sockets, so
// that layers below net (settings checks, Message-IDs, address checks) can use them;
// Connections forwards to them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class HostName {
public:
    static constexpr size_t maxName = 70;  // longest host name that passes check
    static constexpr size_t maxFQDN = 119; // longest text localFQDN gives

    // True for 1 to 70 characters that are a dotted quad (not 0.0.0.0), or else
    // letters, digits, '-' and single inner dots, not both beginning and ending
    // with a digit; a single character must be a letter.
    static bool check(const char *name);
    // A server's address: what check accepts, or an IPv6 literal, bare or in
    // brackets, other than the unspecified address (::).
    static bool serverCheck(const char *name);
    // True for an IPv6 literal (without brackets); the 16 bytes go to *out when given.
    static bool inet6Addr(const char *text, uint8_t *out = nullptr);
    // The host without the brackets of "[v6addr]" (the text itself otherwise).
    static std::string unbracket(const char *text);
    // Splits "host:port" or "[v6addr]:port" as a user types it. False, with
    // *host and *port untouched, when the text names no port (a bare name, a
    // bare IPv6 literal, or a port that is not 1 to 65535).
    static bool splitPort(const char *text, std::string *host, uint16_t *port);

    // Keeps letters, digits, '-' and '.', drops a dot following a kept dot and
    // dots at either end; the result is cut to 70 characters (and to capacity).
    static void clean(char *text, size_t capacity);
    static std::string clean(const char *text);

    // Strict IPv4 dotted quad: four decimal parts of 1 to 3 digits, each at most
    // 255, nothing around them, at most 15 characters. Host byte order, first
    // octet in the top byte; 0 for anything else (0.0.0.0 included).
    static uint32_t inetAddr(const char *text);

    // The machine's host name, cleaned; "unknown" (and false) when there is none.
    static bool localHost(char *out, size_t capacity);
    // The DNS domain of the resolver configuration ("domain", else the first
    // "search" entry), cleaned; "unknown.dom" (and false) when there is none.
    static bool localDomain(char *out, size_t capacity, const char *resolvConf = "/etc/resolv.conf");
    // Host name, then "." and the domain unless the host name already ends with
    // it (ASCII case ignored); at most 119 characters. True only when both were found.
    static bool localFQDN(char *out, size_t capacity);

    static std::string localHost();
    static std::string localDomain();
    static std::string localFQDN();

    // The domain named by a resolver configuration text, uncleaned; empty when none.
    static std::string domainFromResolvConf(const std::string &text);
    // Joins host and domain as localFQDN does, cut to 119 characters.
    static std::string joinFQDN(const std::string &host, const std::string &domain);
};
