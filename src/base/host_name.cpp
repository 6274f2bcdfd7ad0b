/*
 * Validates, splits and cleans host names and address literals, and works out the machine's own
 * names. No state is kept between calls. The checks rest on the numeric parsers: check asks
 * inetAddr about a dotted quad, and serverCheck tries inet6Addr before it falls back to check. The
 * machine's names take another path: raw text from gethostname or the resolver file goes through
 * clean, an empty result becomes a placeholder, and joinFQDN puts the two parts together.
 */
#include "base/host_name.h"

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "base/text.h"

namespace {

// Plain ASCII ranges rather than the C library's isalpha, whose answer depends on the locale and
// which is undefined for most negative char values.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHostChar(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.'; }

// Working limit of the cleaning pass; the result is then cut to maxName.
constexpr size_t cleanWork = 198;

// A null buffer or zero capacity is skipped, so a caller may ask just for the true or false
// answer.
void putResult(char *out, size_t capacity, const std::string &value) {
    if (out && capacity) Text::copy(out, value.c_str(), capacity);
}

} // namespace

uint32_t HostName::inetAddr(const char *text) {
    if (!text) return 0;
    size_t len = strlen(text);
    if (len < 7 || len > 15) return 0;
    uint32_t addr = 0;
    const char *p = text;
    for (int part = 0; part < 4; part++) {
        if (part) {
            if (*p != '.') return 0;
            p++;
        }
        unsigned value = 0;
        int digits = 0;
        while (isDigit(*p)) {
            if (++digits > 3) return 0;
            value = value * 10 + unsigned(*p - '0');
            p++;
        }
        if (!digits || value > 255) return 0;
        addr = (addr << 8) | value;
    }
    return *p ? 0 : addr;
}

bool HostName::check(const char *name) {
    if (!name) return false;
    size_t len = strlen(name);
    if (len < 1 || len > maxName) return false;
    if (inetAddr(name)) return true;
    if (isDigit(name[0]) && isDigit(name[len - 1])) return false;
    if (name[0] == '.' || name[len - 1] == '.') return false;
    for (size_t i = 0; i < len; i++) {
        if (!isHostChar(name[i])) return false;
        // At the last character name[i + 1] is the terminator, so the look ahead stays inside the
        // string.
        if (name[i] == '.' && name[i + 1] == '.') return false;
    }
    if (len == 1 && !isAlpha(name[0])) return false;
    return true;
}

bool HostName::inet6Addr(const char *text, uint8_t *out) {
    if (!text || !strchr(text, ':')) return false;
    in6_addr a{};
    // inet_pton writes network byte order, unlike the host order of inetAddr; out is touched only
    // after a successful parse.
    if (inet_pton(AF_INET6, text, &a) != 1) return false;
    if (out) memcpy(out, &a, 16);
    return true;
}

std::string HostName::unbracket(const char *text) {
    if (!text) return std::string();
    size_t len = strlen(text);
    if (len >= 2 && text[0] == '[' && text[len - 1] == ']') return std::string(text + 1, len - 2);
    return text;
}

bool HostName::serverCheck(const char *name) {
    if (!name) return false;
    if (strlen(name) > maxName) return false;
    uint8_t a[16];
    // Brackets come off for the IPv6 test only; check gets the name as given, so [example.org]
    // fails on its bracket.
    if (inet6Addr(unbracket(name).c_str(), a)) {
        static const uint8_t zero[16] = {};
        return memcmp(a, zero, 16) != 0;
    }
    return check(name);
}

bool HostName::splitPort(const char *text, std::string *host, uint16_t *port) {
    if (!text) return false;
    std::string t(text);
    size_t colon;
    if (!t.empty() && t[0] == '[') {
        size_t close = t.find(']');
        if (close == std::string::npos || close + 1 >= t.size() || t[close + 1] != ':') return false;
        colon = close + 1;
    } else {
        colon = t.find(':');
        // More than one colon is an IPv6 literal, which names a port only in brackets.
        if (colon == std::string::npos || t.find(':', colon + 1) != std::string::npos) return false;
    }
    std::string digits = t.substr(colon + 1);
    // At most five digits keep value under 100000, so it cannot overflow before the range test;
    // leading zeros count as digits.
    if (digits.empty() || digits.size() > 5) return false;
    unsigned long value = 0;
    for (char c : digits) {
        if (!isDigit(c)) return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value < 1 || value > 65535) return false;
    std::string name = t.substr(0, colon);
    // [::1]:8080 has its colon at index 5, which leaves [::1] here and ::1 after the cut; []:80
    // leaves nothing and fails.
    if (name.size() >= 2 && name[0] == '[') name = name.substr(1, name.size() - 2);
    if (name.empty()) return false;
    if (host) *host = name;
    if (port) *port = uint16_t(value);
    return true;
}

std::string HostName::clean(const char *text) {
    std::string kept;
    if (!text) return kept;
    for (const char *p = text; *p && kept.size() < cleanWork; p++) {
        char c = *p;
        if (!isHostChar(c)) continue;
        // The comparison is with the last kept character, so a._.b loses the underscore and then
        // the second dot, giving a.b.
        if (c == '.' && !kept.empty() && kept.back() == '.') continue;
        kept.push_back(c);
    }
    size_t from = kept.find_first_not_of('.');
    if (from == std::string::npos) return std::string();
    size_t to = kept.find_last_not_of('.');
    kept = kept.substr(from, to - from + 1);
    if (kept.size() > maxName) kept.resize(maxName);
    return kept;
}

void HostName::clean(char *text, size_t capacity) {
    if (!text || !capacity) return;
    // The input may fill the whole buffer without a terminator.
    std::string in(text, strnlen(text, capacity));
    // Works from the copy, because the result overwrites the same buffer.
    putResult(text, capacity, clean(in.c_str()));
}

std::string HostName::domainFromResolvConf(const std::string &text) {
    // resolv.conf(5): the last "domain" or "search" line wins; "search" lists
    // several domains, of which the first is the local one.
    std::istringstream in(text);
    std::string line, domain, search;
    bool haveDomain = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key)) continue;
        if (key[0] == '#' || key[0] == ';') continue;
        if (key == "domain") {
            // Cleared first because a read that finds no word leaves the string as it was; a bare
            // keyword line thus drops an earlier value.
            domain.clear();
            haveDomain = bool(words >> domain);
        } else if (key == "search") {
            search.clear();
            words >> search;
        }
    }
    if (haveDomain && !domain.empty()) return domain;
    return search;
}

std::string HostName::joinFQDN(const std::string &host, const std::string &domain) {
    std::string fqdn = host;
    // The size test keeps the subtraction from wrapping around. With example.org as domain,
    // mail.example.org stays as it is and mail becomes mail.example.org.
    bool endsWith = !domain.empty() && host.size() >= domain.size() &&
                    Text::cmp(std::string_view(host).substr(host.size() - domain.size()), domain, false) == 0;
    if (!endsWith && !domain.empty()) fqdn += "." + domain;
    if (fqdn.size() > maxFQDN) fqdn.resize(maxFQDN);
    return fqdn;
}

bool HostName::localHost(char *out, size_t capacity) {
    char name[256] = {};
    // One byte is held back from the zeroed buffer, so the name is terminated even if gethostname
    // truncates it.
    bool ok = gethostname(name, sizeof(name) - 1) == 0;
    std::string host = ok ? clean(name) : std::string();
    if (host.empty()) {
        putResult(out, capacity, "unknown");
        return false;
    }
    putResult(out, capacity, host);
    return true;
}

bool HostName::localDomain(char *out, size_t capacity, const char *resolvConf) {
    std::string domain;
    if (resolvConf) {
        std::ifstream in(resolvConf);
        if (in) {
            std::ostringstream all;
            all << in.rdbuf();
            domain = clean(domainFromResolvConf(all.str()).c_str());
        }
    }
    if (domain.empty()) {
        putResult(out, capacity, "unknown.dom");
        return false;
    }
    putResult(out, capacity, domain);
    return true;
}

bool HostName::localFQDN(char *out, size_t capacity) {
    char host[maxName + 1], domain[maxName + 1];
    bool okHost = localHost(host, sizeof(host));
    bool okDomain = localDomain(domain, sizeof(domain));
    // Joined even when a part is a placeholder: with neither found the text is unknown.unknown.dom
    // and the result false.
    putResult(out, capacity, joinFQDN(host, domain));
    return okHost && okDomain;
}

// The string forms drop the success flag, so a failure shows only as the placeholder text.
std::string HostName::localHost() {
    char host[maxName + 1];
    localHost(host, sizeof(host));
    return host;
}

std::string HostName::localDomain() {
    char domain[maxName + 1];
    localDomain(domain, sizeof(domain));
    return domain;
}

std::string HostName::localFQDN() {
    char fqdn[maxFQDN + 1];
    localFQDN(fqdn, sizeof(fqdn));
    return fqdn;
}
