// Message-format vocabulary shared by every layer above: character sets and their
// conversion to and from UTF-8, quoted-printable escapes, bracket and quote pairs,
// Message-IDs, e-mail addresses, newsgroup names and message kinds.
// Uses base only. Never reads settings: callers pass character sets and names in
// (the settings layer is handed Charset::names, Charset::isValidPtr and Addresses::isEmailPtr).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "message/charset.h"

// Kinds of message file, stored in the "VELLOMARK:type" attribute.
enum MessageType : int32_t {
    typeMail = 15,
    typeNewsHeader = 20, // header only
    typeNewsMarked = 21, // header only, marked for body download
    typeNewsFailed = 22, // header only, body download failed
    typeNews = 35,       // article with body
};

// How an attachment's data is stored in a message file.
enum AttachType : int32_t {
    attachNone = 0,
    attachBase64 = 1,   // a MIME section in base64
    attachInline = 2,   // a MIME attachment section in 7bit, 8bit or binary, copied as it is
    attachUUEncode = 3, // a uuencoded block
    attachYEnc = 4,     // a yEnc block ("=ybegin" to "=yend"), one part of a posting
    attachQuoted = 5,   // a MIME attachment section in quoted-printable
};

// Message kinds.
inline bool typeIsNews(int32_t t) { return t == 20 || t == 21 || t == 22 || t == 35; }
inline bool typeIsMail(int32_t t) { return t == 15; }
inline bool typeIsValid(int32_t t) { return typeIsNews(t) || typeIsMail(t); }
inline bool typeHasBody(int32_t t) { return t != 20 && t != 21; }
inline bool typeAutoRead(int32_t t) { return t != 20 && t != 21; }

// Quoted-printable (RFC 2045 section 6.7).
class TransferEncoding {
public:
    static bool isHexDigit(char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    }
    // The byte an escape "=XX" at the start of `p` stands for, 0 when there is none.
    // "=00" gives a space, so that 0 always means "no escape".
    static unsigned char qpDecodeChar(std::string_view p);
    static bool qpEncodeNeeded(unsigned char c);
    static void qpEncodeChar(std::string *out, unsigned char c); // appends "=XX"

    // One quoted-printable body line (no line end needed) into its bytes, appended
    // to `out`. Trailing white space goes; a final "=" is a soft break, and so is
    // "=" before a lone CR (an old Macintosh line end); "=" before anything else
    // that is not two hex digits stays as it is (RFC 2045 section 6.7, note 1),
    // so "a==" is "a=" and a soft break. True when the line ends with a hard break.
    static bool qpLineBytes(std::string_view line, std::string *out);
    // The same line into UTF-8 in `out`.
    static bool qpDecodeLine(Charset::Id charset, std::string *out, std::string_view line);

    // Quoted-printable over pieces of any size (lines may be split anywhere): raw bytes
    // out, '\n' for each hard line break, nothing for a soft one. Same rules as
    // qpDecodeLine, line by line. Call qpDecodeEnd once after the last piece.
    struct QpState {
        uint8_t eq = 0; // 1: an "=" is pending, 2: "=" and one hex digit, 3: "=" and a CR
        char hex = 0;
        std::string white; // spaces and tabs not yet known to be trailing
    };
    static void qpDecodeStep(std::string_view in, std::string *out, QpState *state);
    static void qpDecodeEnd(std::string *out, QpState *state);
};

class Delimiters {
public:
    // Bracket and quote pairs: ( ) < > " " ' ' [ ] { }
    static bool isLeft(char c);
    static bool isRight(char c);
    static char closingOf(char open);  // closing partner, 0 if none
    static char openingOf(char close); // opening partner, 0 if none
    static bool isPair(char a, char b);
    // Opening partner of the closing delimiter at `close`, searching back to `start`;
    // null when there is none.
    static const char *findLeft(const char *start, const char *close);
    // Closing partner of the opening delimiter at `open`, searching forward up to `end`
    // (the terminating NUL when end is null); null when there is none.
    static const char *findRight(const char *open, const char *end = nullptr);
    // Trims the value and strips one enclosing pair; true when a pair was stripped.
    static bool strip(char *value);
    static bool strip(std::string *value);
    // "--" and at least two more characters: the end of an attachment section.
    static bool isBoundaryLine(const char *line);
};

class MessageIds {
public:
    // Message-IDs. The normal form "<VM%016llX@host>" marks the articles written
    // here; the fallback form stands in for a missing or broken Message-ID.
    static void generate(std::string *out, bool fallback);
    // The same for a given clock value and host name (the clock value is used as it
    // is, which lets tests fix it).
    static void make(std::string *out, bool fallback, int64_t usecs, std::string_view host);
    static bool isValid(std::string_view id);
    static bool isOwn(std::string_view id);
    static bool isIdChar(char c);
    static constexpr const char *fallbackHost = "vellomark.invalid";
};

// E-mail addresses and newsgroup names.
class Addresses {
public:
    // E-mail addresses in free text; positions are byte offsets, `end` inclusive.
    static bool isEmailChar(char c);
    static bool findEmailAt(std::string_view text, size_t at, size_t *start, size_t *end);
    static bool findEmail(std::string_view text, size_t *start, size_t *end);
    static bool isEmail(std::string_view text);
    static bool isEmailPtr(const void *text); // text points to a NUL-terminated string

    // Newsgroup names: 1 to 72 characters of UTF-8 (see isNewsgroup in message_ids.cpp).
    static bool isNewsgroup(std::string_view name);
};
