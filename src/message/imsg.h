// Message-format vocabulary shared by every layer above: character sets and their
// conversion to and from UTF-8, quoted-printable escapes, bracket and quote pairs,
// Message-IDs, e-mail addresses, newsgroup names and message kinds.
// Uses base only. Never reads settings: callers pass character sets and names in
// (the settings layer is handed indexCharset, CharsetIsValidPtr and EmailCheckPtr).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/str.h"

class IMsg {
public:
    // Values are stored in message-file attributes and settings: never renumber.
    enum Charset : uint32_t {
        ISO_8859_1 = 0,
        ISO_8859_2 = 1,
        ISO_8859_3 = 2,
        ISO_8859_4 = 3,
        ISO_8859_5 = 4,
        ISO_8859_6 = 5,
        ISO_8859_7 = 6,
        ISO_8859_8 = 7,
        ISO_8859_9 = 8,
        ISO_8859_10 = 9,
        MACINTOSH = 10,
        WINDOWS_1252 = 14,
        KOI8_R = 16,
        WINDOWS_1251 = 17,
        ISO_8859_13 = 21,
        ISO_8859_14 = 22,
        ISO_8859_15 = 23,
        UTF8 = 200,
        US_ASCII = 201,
        NO_CHARSET = 300,
    };

    // Kinds of message file, stored in the "VELLOMARK:type" attribute.
    enum MsgType : int32_t {
        typeMail = 15,
        typeNewsHeader = 20,        // header only
        typeNewsMarked = 21,        // header only, marked for body download
        typeNewsFailed = 22,        // header only, body download failed
        typeNews = 35,              // article with body
    };

    // How an attachment's data is stored in a message file.
    enum AttachType : int32_t {
        attachNone = 0,
        attachBase64 = 1,     // a MIME section in base64
        attachInline = 2,     // a MIME attachment section of plain lines, copied as they are
        attachUUEncode = 3,   // a uuencoded block
    };

    // Binary attachments (message/filedecode.h has the steps). Progress of a
    // decoding: the message file being decoded (from 1) and the lines read from it,
    // the number of files and the lines read from all of them; `done` is set for
    // the last report, once the whole file is written. A callback returning false
    // cancels.
    struct DecodeData {
        uint32_t part = 0;
        uint64_t partLines = 0;
        uint32_t parts = 0;
        uint64_t lines = 0;
        bool done = false;
    };
    typedef bool (*DecodeProgress)(void *cookie, const DecodeData *data);
    // Decodes the attachment of the kind from the message files (in part order)
    // into the file at `path`, typed with `mimeType` when given. A non-zero offset
    // is where the data starts in the first file; otherwise each file is searched
    // for it. True only when the whole file was written.
    [[nodiscard]] static bool FileDecode(const std::vector<std::string> &files, uint64_t offset, const char *path,
                                         const char *mimeType, AttachType type, DecodeProgress progress,
                                         void *cookie);
    // The part marker of a subject ("holiday.jpg (2/5)"): true when there is one;
    // `base` is the subject before it, trimmed. Each output may be null.
    [[nodiscard]] static bool AttachSubject(std::string_view subject, std::string *base, unsigned long *part,
                                            unsigned long *total);

    // Character-set names in menu order; the last row has an empty name (value 300).
    static const STR::INDEX indexCharset[];

    static Charset CharsetValue(std::string_view name);        // 300 when unknown
    static const char *CharsetString(Charset);                 // "ISO-8859-1" when unknown
    static bool CharsetIsValid(Charset);
    static bool CharsetIsValidPtr(const void *value);          // value points to a uint32_t
    static Charset CharsetMakeValid(Charset);                  // ISO-8859-1 when invalid

    // Conversion state carried by a caller from one call to the next: the open
    // converter (and with it the shift state of a stateful set) and the bytes of a
    // multi-byte sequence that a piece ended inside. One state belongs to one
    // sequence of texts; a state used with a different pair of sets starts afresh.
    struct ConvState {
        ConvState() = default;
        ~ConvState();
        ConvState(const ConvState &) = delete;
        ConvState &operator=(const ConvState &) = delete;
        void reset();

        void *cd = nullptr;               // iconv_t, or null
        Charset from = NO_CHARSET, to = NO_CHARSET;
        unsigned char pending[8] = {};
        uint8_t pendingLen = 0;
    };

    // Converts `text` between a character set and UTF-8 into `out` (emptied first).
    // What the target cannot represent, and bytes the source does not define, become
    // 0x1A. Without a state every call stands alone: a sequence cut off at the end is
    // one 0x1A. False for an empty text, for two sets neither of which is UTF-8, and
    // for an invalid set.
    [[nodiscard]] static bool CharsetConvert(Charset from, std::string_view text, Charset to,
                                             std::string *out, ConvState *state = nullptr);
    // Every byte of 0x80 or more loses its top bit; a result below 0x20 becomes a space.
    static void charsetUSASCII(std::string *text);

    // Quoted-printable escapes.
    static bool charIsHexDigit(char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    }
    // The byte an escape "=XX" at the start of `p` stands for, 0 when there is none.
    // "=00" gives a space, so that 0 always means "no escape".
    static unsigned char CharDecode(std::string_view p);
    static bool CharEncodeNeeded(unsigned char c);
    static void CharEncode(std::string *out, unsigned char c);   // appends "=XX"

    // Decodes one quoted-printable body line (no line end needed) into UTF-8 in `out`.
    // True when the line ends with a hard break, false for a soft break ("=" at its end).
    static bool QuoteDecode(Charset charset, std::string *out, std::string_view line);

    // Quoted-printable over pieces of any size (lines may be split anywhere): raw bytes
    // out, '\n' for each hard line break, nothing for a soft one. Same rules as
    // QuoteDecode, line by line. Call QuoteDecodeEnd once after the last piece.
    struct QPSTATE {
        uint8_t eq = 0;          // 1: an "=" is pending, 2: "=" and one hex digit
        char hex = 0;
        std::string white;       // spaces and tabs not yet known to be trailing
    };
    static void QuoteDecodeStep(std::string_view in, std::string *out, QPSTATE *state);
    static void QuoteDecodeEnd(std::string *out, QPSTATE *state);

    // Bracket and quote pairs: ( ) < > " " ' ' [ ] { }
    static bool DelimLeft(char c);
    static bool DelimRight(char c);
    static char DelimMatchLeft(char open);     // closing partner, 0 if none
    static char DelimMatchRight(char close);   // opening partner, 0 if none
    static bool DelimPair(char a, char b);
    // Opening partner of the closing delimiter at `close`, searching back to `start`;
    // null when there is none.
    static const char *DelimFindLeft(const char *start, const char *close);
    // Closing partner of the opening delimiter at `open`, searching forward up to `end`
    // (the terminating NUL when end is null); null when there is none.
    static const char *DelimFindRight(const char *open, const char *end = nullptr);
    // Trims the value and strips one enclosing pair; true when a pair was stripped.
    static bool DelimRemove(char *value);
    static bool DelimRemove(std::string *value);
    // "--" and at least two more characters: the end of an attachment section.
    static bool LineBoundary(const char *line);

    // Message-IDs. The normal form "<VM%016llX@host>" marks the articles written
    // here; the fallback form stands in for a missing or broken Message-ID.
    static void MsgidGen(std::string *out, bool fallback);
    // The same for a given clock value and host name (the clock value is used as it
    // is, which lets tests fix it).
    static void MsgidMake(std::string *out, bool fallback, int64_t usecs, std::string_view host);
    static bool MsgidCheck(std::string_view id);
    static bool MsgidGenCheck(std::string_view id);
    static bool MsgidChar(char c);
    static constexpr const char *fallbackHost = "vellomark.invalid";

    // E-mail addresses in free text; positions are byte offsets, `end` inclusive.
    static bool EmailChar(char c);
    static bool EmailFindAt(std::string_view text, size_t at, size_t *start, size_t *end);
    static bool EmailFind(std::string_view text, size_t *start, size_t *end);
    static bool EmailCheck(std::string_view text);
    static bool EmailCheckPtr(const void *text);   // text points to a NUL-terminated string

    // Newsgroup names: 1 to 72 characters of UTF-8 (see NewsCheck in imsgident.cpp).
    static bool NewsCheck(std::string_view name);

    // Message kinds.
    static bool TypeIsNews(int32_t t) { return t == 20 || t == 21 || t == 22 || t == 35; }
    static bool TypeIsMail(int32_t t) { return t == 15; }
    static bool TypeIsValid(int32_t t) { return TypeIsNews(t) || TypeIsMail(t); }
    static bool TypeHasBody(int32_t t) { return t != 20 && t != 21; }
    static bool TypeAutoRead(int32_t t) { return t != 20 && t != 21; }
};
