// Character sets: the table of sets the program stores by number, and conversion
// to and from UTF-8 through iconv. Uses base only.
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
        UTF8 = 200,
        US_ASCII = 201,
        NO_CHARSET = 300,
    };

    // Character-set names in menu order; the last row has an empty name (value 300).
    static const Text::Index names[];

    static Id fromName(std::string_view name); // 300 when unknown
    static const char *name(Id);               // "ISO-8859-1" when unknown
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

    // Converts `text` between a character set and UTF-8 into `out` (emptied first).
    // What the target cannot represent, and bytes the source does not define, become
    // 0x1A. Without a state every call stands alone: a sequence cut off at the end is
    // one 0x1A. False for an empty text, for two sets neither of which is UTF-8, and
    // for an invalid set.
    [[nodiscard]] static bool convert(Id from, std::string_view text, Id to, std::string *out,
                                      ConvState *state = nullptr);
    // Every byte of 0x80 or more loses its top bit; a result below 0x20 becomes a space.
    static void toUsAscii(std::string *text);
};
