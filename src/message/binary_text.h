// Binary-to-text codecs: base64 (RFC 2045 alphabet). Uses base only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class BinaryText {
public:
    // Decodes one text on its own (a partial group at its end is written out, never
    // carried). Characters outside the alphabet are skipped; an "=" ends the data. In text mode bytes below
    // 0x20 become spaces and a NUL follows; in binary mode nothing is added. Decoding
    // stops once fewer than 6 bytes of room are left after a group. Returns the
    // number of bytes written (without the NUL).
    static size_t base64Decode(std::string_view text, char *out, size_t capacity, bool binary);
    static size_t base64Decode(const char *text, char *out, size_t capacity, bool binary) {
        return base64Decode(std::string_view(text ? text : ""), out, capacity, binary);
    }

    // The accumulator: top byte counts the 6-bit units held (0 to 4), the low 24 bits
    // hold them, the first in bits 23 to 18.
    static uint32_t base64DecodeChar(char c); // 0 to 63, or 100
    static uint32_t bwordDecAdd(uint32_t word, uint32_t unit);
    static bool bwordDecFull(uint32_t word) { return (word >> 24) >= 4; }
    // Writes the bytes the units make (3, 2, 1 or 0) and returns their number.
    static size_t bwordDecOut(char *out, uint32_t word, bool binary);

    // Base64 over pieces of any size with the accumulator carried in the caller's
    // state, for attachments whose groups run across line ends. Appends to out.
    // The first "=" ends the data: the rest of the text, up to base64DecodeEnd, is
    // ignored (RFC 2045 section 6.8).
    struct Base64State {
        uint32_t word = 0;
        bool ended = false;
    };
    static void base64DecodeStep(std::string_view in, std::string *out, Base64State *state, bool binary);
    static void base64DecodeEnd(std::string *out, Base64State *state, bool binary);

    static void base64Encode(std::string_view data, std::string *out); // no line breaks

    // uuencode lines: a character from 32 to 95 stands for its value less 32, the
    // grave accent for 0; anything else is invalid (100).
    static uint32_t uuDecodeChar(char c);
    // "begin", a three-digit mode and a name. The name (last path component, made
    // safe as an attachment file name) is given when asked for; a name that comes
    // out empty makes the line no begin line then.
    static bool uuLineStart(std::string_view line, std::string *filename);
    static bool uuLineStop(std::string_view line); // "end", any case, alone or before a blank
    // A complete data line: its characters stand for exactly the byte count that the
    // first one states (or for that count padded to a whole group of four).
    static bool uuLineData(std::string_view line);
    // Decodes one uuencoded data line (message/uucode.cpp): the first character gives
    // the byte count, invalid characters are skipped, output stops once more than
    // capacity - 6 bytes are written; text mode as in base64Decode.
    static size_t uuDecode(const char *line, char *out, unsigned long capacity, bool binary);
};
