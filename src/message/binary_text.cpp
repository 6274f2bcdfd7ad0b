/*
 * Turns base64 text into bytes and back. Decoding maps each character to a 6-bit unit, packs the
 * units into a 32-bit accumulator and writes its bytes out once it holds four. The one-call
 * decoder keeps the accumulator in a local and fills a bounded buffer, while the step decoder
 * keeps it in the caller's state and appends to a string. The end call must follow the last step,
 * since it writes the left-over group and readies the state for another text.
 */
#include "message/binary_text.h"

namespace {
const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

uint32_t BinaryText::base64DecodeChar(char c) {
    if (c >= 'A' && c <= 'Z') return uint32_t(c - 'A');
    if (c >= 'a' && c <= 'z') return uint32_t(c - 'a' + 26);
    if (c >= '0' && c <= '9') return uint32_t(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 100;
}

uint32_t BinaryText::bwordDecAdd(uint32_t word, uint32_t unit) {
    uint32_t n = word >> 24;
    // A full word comes back unchanged, so the caller must write it out and zero it first or the
    // new unit is lost.
    if (n >= 4) return word;
    // The shift runs 18, 12, 6, 0. "TWFu" gives the units 19, 22, 5 and 46, which pack to
    // 0x4D616E, "Man".
    word |= (unit & 63) << (18 - 6 * n);
    return (word & 0xFFFFFF) | ((n + 1) << 24);
}

size_t BinaryText::bwordDecOut(char *out, uint32_t word, bool binary) {
    uint32_t n = word >> 24;
    // A single unit has only 6 bits and makes no byte; two make one byte and their last 4 bits are
    // dropped.
    size_t count = n >= 4 ? 3 : n == 3 ? 2 : n == 2 ? 1 : 0;
    for (size_t i = 0; i < count; ++i) {
        unsigned char b = (unsigned char)(word >> (16 - 8 * i));
        out[i] = (!binary && b < 0x20) ? ' ' : char(b);
    }
    return count;
}

size_t BinaryText::base64Decode(std::string_view text, char *out, size_t capacity, bool binary) {
    size_t terminator = binary ? 0 : 1;
    if (!out || capacity < terminator) return 0;
    size_t written = 0;
    uint32_t word = 0;
    bool stopped = false;
    for (char c : text) {
        if (c == '=') break; // padding: what follows is not part of the data (RFC 2045 section 6.8)
        uint32_t unit = base64DecodeChar(c);
        if (unit == 100) continue;
        word = bwordDecAdd(word, unit);
        if (!bwordDecFull(word)) continue;
        if (written + 3 + terminator > capacity) {
            stopped = true;
            break;
        }
        written += bwordDecOut(out + written, word, binary);
        word = 0;
        // Testing capacity first keeps the unsigned subtraction from wrapping below 6.
        if (capacity < 6 || written > capacity - 6) {
            stopped = true;
            break;
        }
    }
    if (!stopped && (word >> 24) >= 2) {
        size_t n = (word >> 24) == 3 ? 2 : 1;
        if (written + n + terminator <= capacity) written += bwordDecOut(out + written, word, binary);
    }
    // This index is in range because each write above left room for the terminator.
    if (!binary) out[written] = 0;
    return written;
}

void BinaryText::base64DecodeStep(std::string_view in, std::string *out, Base64State *state, bool binary) {
    char group[3];
    if (state->ended) return;
    for (char c : in) {
        if (c == '=') {
            // Padding ends the data; a signature or footer after it is not base64.
            out->append(group, bwordDecOut(group, state->word, binary));
            state->word = 0;
            state->ended = true;
            return;
        }
        uint32_t unit = base64DecodeChar(c);
        if (unit == 100) continue;
        state->word = bwordDecAdd(state->word, unit);
        if (bwordDecFull(state->word)) {
            out->append(group, bwordDecOut(group, state->word, binary));
            state->word = 0;
        }
    }
}

void BinaryText::base64DecodeEnd(std::string *out, Base64State *state, bool binary) {
    char group[3];
    // After an "=" the group has already been written, so only unpadded text still has something
    // to give here.
    if (!state->ended) out->append(group, bwordDecOut(group, state->word, binary));
    state->word = 0;
    state->ended = false;
}

void BinaryText::base64Encode(std::string_view data, std::string *out) {
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        uint32_t v = uint32_t((unsigned char)data[i]) << 16 | uint32_t((unsigned char)data[i + 1]) << 8 |
                     uint32_t((unsigned char)data[i + 2]);
        for (int k = 3; k >= 0; --k) out->push_back(alphabet[(v >> (6 * k)) & 63]);
    }
    // One or two bytes remain: "M" becomes "TQ==" and "Ma" becomes "TWE=".
    size_t rest = data.size() - i;
    if (rest) {
        uint32_t v = uint32_t((unsigned char)data[i]) << 16;
        if (rest == 2) v |= uint32_t((unsigned char)data[i + 1]) << 8;
        out->push_back(alphabet[(v >> 18) & 63]);
        out->push_back(alphabet[(v >> 12) & 63]);
        out->push_back(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
        out->push_back('=');
    }
}
