// Character sets: the table of sets the program stores by number, the labels
// articles name them by, any further set iconv knows, and conversion to and from
// UTF-8 through iconv. Uses base only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

class Charset {
public:
    // Values are stored in message-file attributes and settings: never renumber.
    enum Id : uint32_t {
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
        // Added later; numbers below 30 stay unused.
        WINDOWS_1250 = 30,
        WINDOWS_1253 = 31,
        WINDOWS_1254 = 32,
        WINDOWS_1255 = 33,
        WINDOWS_1256 = 34,
        WINDOWS_1257 = 35,
        WINDOWS_1258 = 36,
        WINDOWS_874 = 37,
        KOI8_U = 38,
        IBM866 = 39,
        MAC_CYRILLIC = 40,
        ISO_8859_16 = 41,
        ISO_8859_8_I = 42,
        SHIFT_JIS = 50,
        EUC_JP = 51,
        ISO_2022_JP = 52,
        GBK = 53,
        GB18030 = 54,
        BIG5 = 55,
        EUC_KR = 56,
        ISO_2022_KR = 57,
        ISO_2022_CN = 59,
        UTF16BE = 70,
        UTF16LE = 71,
        UTF8 = 200,
        US_ASCII = 201,
        NO_CHARSET = 300,
        // Sets that only iconv knows get a number from their name from here on (see byName).
        FIRST_BY_NAME = 0x10000000,
    };

    // Scripts, for menus that group the sets.
    enum Script : uint8_t {
        scriptUnicode,
        scriptWestern,
        scriptCentralEuropean,
        scriptBaltic,
        scriptCyrillic,
        scriptGreek,
        scriptTurkish,
        scriptHebrew,
        scriptArabic,
        scriptThai,
        scriptVietnamese,
        scriptJapanese,
        scriptChineseSimplified,
        scriptChineseTraditional,
        scriptKorean,
        scriptCount,
    };
    static const char *scriptName(Script);

    // One set of the table.
    struct Set {
        Id id;
        const char *name;  // as written in articles and shown in menus
        const char *iconv; // what glibc's iconv calls it
        Script script;
        bool common; // offered in the character-set menus
    };
    static const Set sets[];
    static const size_t setCount;
    static const Set *set(Id); // null for a set outside the table

    // Character-set names, the table first in its old order, then the later sets;
    // the last row has an empty name (value 300). Settings read and write these.
    static const Text::Index names[];

    // A label as articles write it: a name of the table or one of its aliases
    // (ignoring case and surrounding blanks), else any set iconv can convert to
    // UTF-8 (see byName). 300 when unknown.
    static Id fromName(std::string_view name);
    static const char *name(Id); // "ISO-8859-1" when unknown
    static bool isValid(Id);
    static bool isValidPtr(const void *value); // value points to a uint32_t
    static Id makeValid(Id);                   // ISO-8859-1 when invalid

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

        void *cd = nullptr; // iconv_t, or null
        Id from = NO_CHARSET, to = NO_CHARSET;
        unsigned char pending[8] = {};
        uint8_t pendingLen = 0;
    };

    // A set outside the table that iconv knows by `label`. Its number is made from
    // the name, so it is the same in every run; isValid and name know it once this
    // process has met the label. 300 when iconv does not know it or the label has
    // characters no set name has.
    static Id byName(std::string_view label);
    // Whether pure ASCII bytes stand for themselves in the set, with no state.
    static bool asciiTransparent(Id);

    // Converts `text` between a character set and UTF-8 into `out` (emptied first).
    // What the target set cannot represent becomes 0x1A; bytes the source does not
    // define become U+FFFD in UTF-8, so UTF-8 output is always valid (also from
    // UTF-8 to UTF-8). Without a state every call stands alone: a sequence cut off at the end is
    // one 0x1A. False for an empty text, for two sets neither of which is UTF-8, and
    // for an invalid set.
    [[nodiscard]] static bool convert(Id from, std::string_view text, Id to, std::string *out,
                                      ConvState *state = nullptr);
    // Every byte of 0x80 or more loses its top bit; a result below 0x20 becomes a space.
    static void toUsAscii(std::string *text);

    // Valid UTF-8: every byte that does not belong to a well-formed sequence becomes
    // U+FFFD. True when the text was valid already (then `out` is a copy).
    static bool utf8Sanitize(std::string_view text, std::string *out);
    static bool utf8Valid(std::string_view text);
    // Text labelled UTF-8 made valid: a byte outside any well-formed sequence is
    // read as Windows-1252, the usual mislabel (U+FFFD where that set has nothing).
    static void utf8Repair(std::string_view text, std::string *out);
    // Length of the well-formed UTF-8 sequence at the start of `text`, 0 when none.
    static size_t utf8SequenceLength(std::string_view text);
};
