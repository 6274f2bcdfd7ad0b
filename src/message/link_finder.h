// Links in plain text: web, ftp, file, rtsp and telnet addresses, e-mail
// addresses, newsgroup names and Message-IDs. Finds them by scheme, follows an
// address that the sender's mail program broke over two lines, leaves trailing
// punctuation out, and builds the complete address with the desktop's handler
// type for it (x-scheme-handler/<scheme>). Uses message/ (identifiers) and
// base/ only. Positions are byte offsets into the text, ends inclusive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

class LinkFinder {
public:
    enum Type : int32_t {
        MAILTO = 0,
        FILE = 1,
        FTP = 2,
        HTTP = 3,
        HTTPS = 4,
        NEWS = 5,
        RTSP = 6,
        TELNET = 7,
        NONE = 8,
    };

    // Whether a link of the kind starts at (for e-mail: has its trigger at) the
    // position, with its start and end.
    using FINDER = bool (*)(std::string_view text, size_t pos, size_t *start, size_t *end);
    using CHARTEST = bool (*)(char c);

    struct Info {
        Type type;
        FINDER find;
        CHARTEST test;
        const char *prefix;
        size_t prefixLen;
        const char *prefix2; // null when the kind has none
        size_t prefix2Len;
        const char *mimeType;
    };
    static const Info info[NONE];

    struct Trigger {
        const char *chars;
        Type types[3]; // NONE where unused
    };
    static const Trigger trigger[];

    using FOUND = void (*)(void *cookie, Type type, size_t start, size_t end);
    using CONTINUE = bool (*)(void *cookie);

    // Reports every link in text order. The continue test, when given, is asked
    // after each link and at every 200th position; false ends the scan.
    static void find(std::string_view text, FOUND found, void *cookie, CONTINUE more = nullptr,
                     void *moreCookie = nullptr);

    // The complete address of a found link into out (at most size - 2 characters
    // and a NUL) and its MIME type; false for an unknown kind, positions outside
    // the text, or an address not 3 to 410 characters long.
    static bool launch(std::string_view text, size_t start, size_t end, Type type, const char **mimeType, char *out,
                       size_t size);

    // Finders of the kind table.
    static bool findEmail(std::string_view text, size_t pos, size_t *start, size_t *end);
    static bool findFile(std::string_view text, size_t pos, size_t *start, size_t *end);
    static bool findFTP(std::string_view text, size_t pos, size_t *start, size_t *end);
    static bool findHTTP(std::string_view text, size_t pos, size_t *start, size_t *end);
    static bool findHTTPS(std::string_view text, size_t pos, size_t *start, size_t *end);
    static bool findNNTP(std::string_view text, size_t pos, size_t *start, size_t *end);
    static bool findRTSP(std::string_view text, size_t pos, size_t *start, size_t *end);
    static bool findTelnet(std::string_view text, size_t pos, size_t *start, size_t *end);

    // Characters of a web address, and what may stand before "www." or "ftp.".
    static bool charDefault(char c);
    static bool charLeft(char c);

    static constexpr size_t linkMax = 410;      // longest link, and longest address built
    static constexpr size_t msgidBodyMax = 406; // longest news link body
    static constexpr size_t wrapMin = 58;       // characters on a line before a link may go on
    static constexpr size_t scanStep = 200;     // positions between continue tests

private:
    static bool findKind(Type type, std::string_view text, size_t pos, size_t *start, size_t *end, bool wrap);
    static bool findGeneric(Type type, std::string_view text, size_t pos, size_t *start, size_t *end, bool wrap);
    static bool findEmailAt(std::string_view text, size_t pos, size_t *start, size_t *end);
    static bool findNews(std::string_view text, size_t pos, size_t *start, size_t *end, bool wrap);
    // The end of a link whose body starts at `body`; npos for none.
    static size_t findEnd(std::string_view text, size_t start, size_t body, CHARTEST test, bool wrap);
    static size_t delimCheck(std::string_view text, size_t start, size_t end);
    static bool lineStartsLink(std::string_view text, size_t from);
    static const Trigger *triggerFind(char c);
};
