// Table-driven decoding kernels for binary attachments: uuencoded data lines and
// base64 text whose groups may run across line ends, each with its state in a
// small struct the caller carries from line to line (and, for the uuencoded
// stream decoder, from chunk to chunk). Uses base/ and message/bintext only; no
// I/O. BinaryText::uuDecode is defined here on the same kernel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class UuDecoder {
public:
    // 6-bit value of each byte in the uuencode alphabet: 32 to 95 stand for their
    // value less 32, the grave accent for 0; every other byte is `invalid`.
    static constexpr uint8_t invalid = 100;
    static const uint8_t table[256];
    static uint32_t value(char c) { return table[(unsigned char)c]; }

    // Decodes one data line (no line end). The first character gives the byte
    // count n (0 or invalid: nothing); the rest is taken in groups of four valid
    // characters, invalid ones skipped, a final group of 2 or 3 giving 1 or 2
    // bytes; at most n bytes come out. Output stops once more than capacity - 6
    // bytes are written. Text mode turns bytes below 0x20 into spaces and adds a
    // NUL (not counted). Returns the number of bytes.
    static size_t lineDecode(const char *line, size_t len, char *out, size_t capacity, bool binary);
    // The common full data line only, in one vector pass: true with its bytes
    // in out (room for 72) when every character is in the alphabet and the line
    // is exactly as long as its count says; false otherwise, out then undefined.
    static bool lineDecodeExact(const char *line, size_t len, char *out, size_t *count);

    // A uuencoded block inside text that arrives in pieces of any size, lines
    // ending in LF, CR LF or CR. Text before the begin line is passed over; the
    // data lines after it are decoded; the end line finishes the block and what
    // follows is ignored. A block without a begin line (a continuation part of a
    // multi-article posting) is taken from its first complete data line on.
    struct State {
        enum Phase : uint8_t { SEEK = 0, DATA = 1, DONE = 2 };
        Phase phase = SEEK;
        bool begun = false;        // a begin line was seen
        bool continuation = false; // take data without a begin line
        bool cr = false;           // the last piece ended with a CR
        bool overlong = false;     // the line being collected passed lineMax: skipped
        std::string line;          // a line cut by the end of a piece
        std::string filename;      // from the begin line (made safe), when there was one
        uint64_t lines = 0;        // data lines decoded
    };
    // Longest line looked at; the rest of a longer one is dropped with it, as a
    // message file never holds such a line.
    static constexpr size_t lineMax = 1000;
    static void decodeStep(std::string_view in, std::string *out, State *state);
    // Takes a last line that had no line end. True when the end line was seen.
    static bool decodeEnd(std::string *out, State *state);

    // Base64 (RFC 2045 alphabet) over lines: groups may run across line ends, as
    // RFC 2045 section 6.8 ignores line breaks. Characters outside the alphabet
    // are skipped; "=" ends the data (RFC 2045 section 6.8): a signature or a
    // gateway's footer after the padding is not decoded.
    struct Base64State {
        uint32_t word = 0;  // the 6-bit units held, the first in the highest bits
        uint32_t units = 0; // how many (0 to 3)
        bool ended = false; // padding seen: the rest is ignored
    };
    static const uint8_t table64[256]; // 0 to 63, 64 for "=", `invalid` otherwise
    // Decodes a line into out, which must hold len / 4 * 3 + 3 bytes; returns the
    // number of bytes written.
    static size_t base64Line(const char *line, size_t len, char *out, Base64State *state);
    // Bytes of a group left unfinished at the end of the data (0, 1 or 2).
    static size_t base64End(char *out, Base64State *state);
};
