// Decoding kernels of uuencoded and base64 attachment data.
//
// Both decoders look up four characters at once in tables that hold each
// character's value already shifted into its place in the 24-bit group, with
// bit 31 set for a character that is not plain data. One OR of four loads then
// gives the whole group, and one test of the high bit sends the rare line with
// a stray character (or base64 padding) to the careful path.
#include "message/uu_decoder.h"

#include <cstring>

#include "message/binary_text.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VM_UU_X86 1
#endif

namespace {

#ifdef VM_UU_X86
// Sixteen characters at a time while all are in the alphabet: less 32, the
// low six bits, then two multiply-adds pack each four into 24 bits and a
// shuffle puts the three bytes of each in order. Writes 16 bytes for 12.
__attribute__((target("ssse3"))) inline __m128i decode16(const unsigned char *at, bool *ok) {
    const __m128i below = _mm_set1_epi8(31), above = _mm_set1_epi8(97), k32 = _mm_set1_epi8(32),
                  low6 = _mm_set1_epi8(63);
    // Read as bytes the word is 64, 1, 64, 1, so maddubs gives a * 64 + b in each 16-bit lane.
    const __m128i pairs = _mm_set1_epi32(0x01400140); // a * 64 + b
    const __m128i quads = _mm_set1_epi32(0x00011000); // (a b) * 4096 + (c d)
    // A group lies in its 32-bit lane low byte first, so 2, 1, 0 puts it in output order; -1
    // yields zero, which leaves the last 4 of the 16 bytes zero.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    // The compares are signed: bytes from 0x80 up count as negative and fail the lower bound.
    __m128i valid = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
    *ok = _mm_movemask_epi8(valid) == 0xFFFF;
    // The mask is there for the grave accent: 96 - 32 = 64, whose low six bits are 0.
    __m128i six = _mm_and_si128(_mm_sub_epi8(v, k32), low6);
    return _mm_shuffle_epi8(_mm_madd_epi16(_mm_maddubs_epi16(six, pairs), quads), order);
}

// Moves *pp past the characters used and returns the new byte total. At a stray character it stops
// before that block, so *pp stays on a group border and the scalar loops of lineDecode can go on
// from there. Both stores write 16 bytes of which 12 count, so out needs n + 4 bytes, at most 67.
__attribute__((target("ssse3"))) size_t groupsSsse3(const unsigned char **pp, const unsigned char *end, char *out,
                                                    size_t written, uint32_t n) {
    const unsigned char *p = *pp;
    const unsigned char *start = p;
    bool ok = true;
    while (n - written >= 12 && end - p >= 16) {
        __m128i bytes = decode16(p, &ok);
        if (!ok) break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + written), bytes);
        written += 12;
        p += 16;
    }
    // The last one to three groups of a line, when they give exactly its last
    // bytes: the sixteen characters ending there, the first groups again.
    size_t rest = size_t(end - p);
    // With a count of 45 and 60 characters the loop takes 48, leaving rest = 12 and 9 bytes to
    // come, which match. again is then 3: the store starts at byte 33 and rewrites three bytes
    // with the same values. The test on p - start keeps end - 16 from reaching back to the count
    // character.
    if (ok && rest && rest < 16 && rest % 4 == 0 && n - written == rest / 4 * 3 && size_t(p - start) >= 16 - rest) {
        size_t again = (16 - rest) / 4 * 3;
        __m128i bytes = decode16(end - 16, &ok);
        if (ok) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + written - again), bytes);
            written += rest / 4 * 3;
            p = end;
        }
    }
    *pp = p;
    return written;
}

bool haveSsse3() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return have;
}
#endif

constexpr uint32_t bad = 0x80000000u;

// t[k] serves position k of a group: 18 bits of shift for k = 0, none for k = 3. The four fields
// do not overlap, so OR joins them without loss.
struct Shifted {
    uint32_t t[4][256];
};

constexpr uint32_t uuValue(unsigned c) {
    if (c >= 32 && c <= 95) return c - 32;
    if (c == 96) return 0;
    return UuDecoder::invalid;
}

constexpr uint32_t b64Value(unsigned c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // Kept apart from invalid so that base64Line can tell padding from a stray character;
    // makeShifted turns both into bad.
    if (c == '=') return 64;
    return UuDecoder::invalid;
}

template <uint32_t (*F)(unsigned)>
constexpr Shifted makeShifted() {
    Shifted s{};
    for (unsigned c = 0; c < 256; ++c) {
        uint32_t v = F(c);
        for (unsigned k = 0; k < 4; ++k) s.t[k][c] = v < 64 ? v << (18 - 6 * k) : bad;
    }
    return s;
}

template <uint32_t (*F)(unsigned)>
struct Plain {
    uint8_t t[256];
};

template <uint32_t (*F)(unsigned)>
constexpr Plain<F> makePlain() {
    Plain<F> p{};
    for (unsigned c = 0; c < 256; ++c) p.t[c] = uint8_t(F(c));
    return p;
}

constexpr Shifted uuShift = makeShifted<uuValue>();
constexpr Shifted b64Shift = makeShifted<b64Value>();
constexpr Plain<uuValue> uuPlain = makePlain<uuValue>();
constexpr Plain<b64Value> b64Plain = makePlain<b64Value>();

inline uint32_t group4(const Shifted &s, const unsigned char *p) {
    return s.t[0][p[0]] | s.t[1][p[1]] | s.t[2][p[2]] | s.t[3][p[3]];
}

inline void put3(char *out, uint32_t v) {
    out[0] = char(v >> 16);
    out[1] = char(v >> 8);
    out[2] = char(v);
}

} // namespace

const uint8_t UuDecoder::table[256] = {
#define R(i) uuPlain.t[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)};

// R8 and R64 expand R where they are used, so redefining R is enough to build this table from
// b64Plain.
const uint8_t UuDecoder::table64[256] = {
#undef R
#define R(i) b64Plain.t[i]
    R64(0), R64(64), R64(128), R64(192)};
#undef R
#undef R8
#undef R64

// Up to three stages, each going on from p and written where the last one stopped: blocks of
// sixteen characters, whole groups, then single characters for stray bytes, a short last group or
// a small buffer. written does not pass n, which keeps the unsigned n - written from wrapping.
size_t UuDecoder::lineDecode(const char *line, size_t len, char *out, size_t capacity, bool binary) {
    const size_t term = binary ? 0 : 1;
    if (!out || capacity < term) return 0;
    size_t written = 0;
    // 'M' is 77, so a line that starts with it states 77 - 32 = 45 bytes.
    uint32_t n = len ? table[(unsigned char)line[0]] : invalid;
    if (n == invalid) n = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(line) + (len ? 1 : 0);
    const unsigned char *end = reinterpret_cast<const unsigned char *>(line) + len;
    // A line states at most 63 bytes, so with this much room no capacity check
    // can bite before the count does.
    if (capacity >= 72) {
#ifdef VM_UU_X86
        if (haveSsse3()) written = groupsSsse3(&p, end, out, written, n);
#endif
        while (n - written >= 3 && end - p >= 4) {
            uint32_t v = group4(uuShift, p);
            if (v & bad) break;
            put3(out + written, v);
            written += 3;
            p += 4;
        }
    }
    // The stages above stop on group borders, so the accumulator can start empty.
    uint32_t acc = 0;
    unsigned units = 0;
    bool stopped = false;
    auto emit = [&](unsigned bytes) {
        // The count cuts the last group: with n = 1, four characters still give one byte.
        size_t m = bytes < n - written ? bytes : n - written;
        if (written + m + term > capacity) {
            stopped = true;
            return;
        }
        for (size_t i = 0; i < m; ++i) out[written + i] = char(acc >> (16 - 8 * i));
        written += m;
        // The size test comes first because capacity - 6 would wrap for a smaller buffer.
        if (capacity < 6 || written > capacity - 6) stopped = true;
    };
    while (p < end && written < n && !stopped) {
        uint32_t u = table[*p++];
        if (u == invalid) continue;
        acc = acc << 6 | u;
        if (++units == 4) {
            emit(3);
            acc = 0;
            units = 0;
        }
    }
    // A single unit left over has only 6 bits and is dropped. The shift lines the others up as a
    // full group: "86" gives 24 and 22, acc = 0x616, then 0x616000, whose top byte 0x61 is
    // written.
    if (units >= 2 && written < n && !stopped) {
        acc <<= 6 * (4 - units);
        emit(units - 1);
    }
    if (!binary) {
        for (size_t i = 0; i < written; ++i)
            if ((unsigned char)out[i] < 0x20) out[i] = ' ';
        // There is room for the NUL: the unchecked stages need a capacity of 72 for at most 63
        // bytes, and emit reckons with term.
        out[written] = 0;
    }
    return written;
}

// Succeeds only for counts that are multiples of 3 from 12 up, since groupsSsse3 needs one full
// block before it can redo a short rest. On false *count is untouched.
bool UuDecoder::lineDecodeExact(const char *line, size_t len, char *out, size_t *count) {
#ifdef VM_UU_X86
    if (!len || !haveSsse3()) return false;
    uint32_t n = table[(unsigned char)line[0]];
    // A count of 45 asks for 1 + 47 / 3 * 4 = 61 characters, in integer division.
    if (n == invalid || n == 0 || len != 1 + (n + 2) / 3 * 4) return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(line) + 1;
    const unsigned char *end = reinterpret_cast<const unsigned char *>(line) + len;
    if (groupsSsse3(&p, end, out, 0, n) != n || p != end) return false;
    *count = n;
    return true;
#else
    (void)line;
    (void)len;
    (void)out;
    (void)count;
    return false;
#endif
}

size_t BinaryText::uuDecode(const char *line, char *out, unsigned long capacity, bool binary) {
    return UuDecoder::lineDecode(line ? line : "", line ? strlen(line) : 0, out, capacity, binary);
}

namespace {

void uuLine(std::string_view line, std::string *out, UuDecoder::State *st) {
    // The line was given up earlier; what arrives here is its remains, and the flag is cleared for
    // the next line.
    if (st->overlong) {
        st->overlong = false;
        return;
    }
    switch (st->phase) {
    case UuDecoder::State::SEEK:
        if (BinaryText::uuLineStart(line, nullptr)) {
            st->begun = true;
            st->phase = UuDecoder::State::DATA;
            (void)BinaryText::uuLineStart(line, &st->filename);
            return;
        }
        if (!st->continuation || !BinaryText::uuLineData(line)) return;
        // This line is itself data, so it leaves the switch to be decoded, unlike a begin line.
        st->phase = UuDecoder::State::DATA;
        break;
    case UuDecoder::State::DATA:
        if (BinaryText::uuLineStop(line)) {
            st->phase = UuDecoder::State::DONE;
            return;
        }
        // A further begin line among the data is passed over; filename and lines stay as they are.
        if (BinaryText::uuLineStart(line, nullptr)) return;
        break;
    case UuDecoder::State::DONE: return;
    }
    char buf[80];
    size_t n = UuDecoder::lineDecode(line.data(), line.size(), buf, sizeof buf, true);
    out->append(buf, n);
    ++st->lines;
}

} // namespace

void UuDecoder::decodeStep(std::string_view in, std::string *out, State *st) {
    size_t i = 0;
    // The CR has already ended its line, so an LF opening this piece must not count as an empty
    // line. An empty piece leaves the flag pending.
    if (st->cr && !in.empty()) {
        st->cr = false;
        if (in[0] == '\n') i = 1;
    }
    while (i < in.size()) {
        size_t j = i;
        while (j < in.size() && in[j] != '\n' && in[j] != '\r') ++j;
        std::string_view piece = in.substr(i, j - i);
        // No line end yet, so the fragment waits for the next piece. Once overlong is set, line
        // stays empty and further fragments are dropped, which bounds the buffer at lineMax.
        if (j == in.size()) {
            if (st->line.size() + piece.size() > lineMax) {
                st->overlong = true;
                st->line.clear();
            } else if (!st->overlong) {
                st->line.append(piece);
            }
            return;
        }
        if (!st->line.empty()) {
            if (st->line.size() + piece.size() > lineMax) {
                st->overlong = true;
            } else {
                st->line.append(piece);
            }
            std::string whole;
            whole.swap(st->line);
            uuLine(st->overlong ? std::string_view() : std::string_view(whole), out, st);
        } else {
            // The tail of a line already marked overlong also comes this way, as its buffer was
            // cleared; uuLine then drops it.
            if (piece.size() > lineMax) st->overlong = true;
            uuLine(piece, out, st);
        }
        if (in[j] == '\r') {
            if (j + 1 == in.size()) st->cr = true;
            else if (in[j + 1] == '\n') ++j;
        }
        i = j + 1;
    }
}

bool UuDecoder::decodeEnd(std::string *out, State *st) {
    // An overlong line has an empty buffer but must still go through uuLine to reset the flag.
    if (!st->line.empty() || st->overlong) {
        std::string whole;
        whole.swap(st->line);
        uuLine(whole, out, st);
    }
    st->cr = false;
    return st->phase == State::DONE;
}

// A group may start in one call and end in another. One character completing three held units
// yields 3 bytes although 1 / 4 * 3 is 0, hence the extra 3 bytes of room in out.
size_t UuDecoder::base64Line(const char *line, size_t len, char *out, Base64State *st) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(line);
    const unsigned char *end = p + len;
    size_t written = 0;
    if (st->ended) return 0;
    while (p < end) {
        // Whole groups can be looked up only on a group border; after a stray character inside
        // one, units are taken singly until the fourth.
        if (st->units == 0) {
            while (end - p >= 4) {
                uint32_t v = group4(b64Shift, p);
                if (v & bad) break;
                put3(out + written, v);
                written += 3;
                p += 4;
            }
            // Without this test the lookup below would read past end.
            if (p == end) break;
        }
        uint32_t u = table64[*p++];
        if (u < 64) {
            st->word = st->word << 6 | u;
            if (++st->units == 4) {
                put3(out + written, st->word);
                written += 3;
                st->word = 0;
                st->units = 0;
            }
        } else if (u == 64) {
            written += base64End(out + written, st);
            st->ended = true;
            break;
        }
    }
    return written;
}

// Two units hold 12 bits, of which the top 8 are data: "TQ" gives 19 and 16, word = 0x4D0, and >>
// 4 leaves 0x4D, 'M'. Three units hold 18 bits, two bytes and 2 spare. The state is cleared, so a
// second call returns 0.
size_t UuDecoder::base64End(char *out, Base64State *st) {
    size_t n = 0;
    if (st->units == 2) {
        out[0] = char(st->word >> 4);
        n = 1;
    } else if (st->units == 3) {
        out[0] = char(st->word >> 10);
        out[1] = char(st->word >> 2);
        n = 2;
    }
    st->word = 0;
    st->units = 0;
    return n;
}
