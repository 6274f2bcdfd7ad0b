#include "message/yenc_encoder.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "message/yenc_decoder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VM_YENC_ENCODE_X86 1
#endif

namespace {

// One byte as the plain loop writes it, at `column` of a line of `line`;
// `last` says it is the final byte of the data. Returns the new column.
inline size_t encodeByte(unsigned char b, size_t column, size_t line, bool last, char *out, size_t *o) {
    unsigned char c = static_cast<unsigned char>(b + 42);
    bool escape = c == 0 || c == '\n' || c == '\r' || c == '=';
    // Leading and trailing white space is eaten by some servers and
    // readers; a leading dot would be doubled or end the article.
    if (!escape && column == 0) escape = c == '\t' || c == ' ' || c == '.';
    if (!escape && (c == '\t' || c == ' ') && (column + 1 >= line || last)) escape = true;
    if (escape) {
        out[(*o)++] = '=';
        out[(*o)++] = static_cast<char>(c + 64);
        column += 2;
    } else {
        out[(*o)++] = static_cast<char>(c);
        column++;
    }
    if (column >= line) {
        out[(*o)++] = '\n';
        column = 0;
    }
    return column;
}

#ifdef VM_YENC_ENCODE_X86
// For each mask of eight bytes (a bit for each that needs an escape): the
// shuffle that spreads them out with a gap before each escaped one, what to
// add after it (the gap becomes "=", the escaped byte gains 64), and how many
// bytes come out. So eight bytes go out without a branch per escape.
struct SpreadTable {
    uint8_t shuffle[256][16];
    uint8_t add[256][16];
    uint8_t count[256];
};

constexpr SpreadTable makeSpreadTable() {
    SpreadTable t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned p = 0;
        for (unsigned b = 0; b < 8; ++b) {
            if (m & (1u << b)) {
                t.shuffle[m][p] = 0x80; // pshufb writes 0 here
                t.add[m][p++] = '=';
                t.shuffle[m][p] = uint8_t(b);
                t.add[m][p++] = 64;
            } else {
                t.shuffle[m][p] = uint8_t(b);
                t.add[m][p++] = 0;
            }
        }
        t.count[m] = uint8_t(p);
        for (; p < 16; ++p) t.shuffle[m][p] = 0x80;
    }
    return t;
}

constexpr SpreadTable spreadTable = makeSpreadTable();

// 16 bytes plus 42, and a bit for each that must be escaped anywhere on a
// line: NUL, LF, CR and "=".
__attribute__((target("ssse3"))) inline __m128i shifted(const unsigned char *in, uint32_t *mask) {
    const __m128i v = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), _mm_set1_epi8(42));
    __m128i s =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('='))));
    *mask = uint32_t(_mm_movemask_epi8(s));
    return v;
}

// Eight bytes (the low half of v) spread out at `out` by their mask.
__attribute__((target("ssse3"))) inline size_t spread(__m128i v, unsigned mask, char *out) {
    __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i *>(spreadTable.shuffle[mask]));
    __m128i add = _mm_loadu_si128(reinterpret_cast<const __m128i *>(spreadTable.add[mask]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_add_epi8(_mm_shuffle_epi8(v, order), add));
    return spreadTable.count[mask];
}

__attribute__((target("ssse3,popcnt"))) void encodeSsse3(const unsigned char *data, size_t len, std::string *out,
                                                         size_t line) {
    // Output collects in a small buffer that stays in cache and goes to the
    // string in large appends: growing the string byte by byte was the cost.
    constexpr size_t block = 32768;
    char buf[block + 256];
    size_t o = 0, column = 0, i = 0;
    while (i < len) {
        if (o >= block) {
            out->append(buf, o);
            o = 0;
        }
        // A line's first and last column, and the data's last byte, have
        // escapes of their own: one byte at a time.
        if (column == 0 || column + 1 >= line || len - i <= 32) {
            column = encodeByte(data[i], column, line, i + 1 == len, buf, &o);
            ++i;
            continue;
        }
        // Elsewhere only the four characters of shifted() need an escape:
        // 32 bytes spread out at once, then cut back to the first byte that
        // would start at or past the line's last column.
        uint32_t lo, hi;
        __m128i a = shifted(data + i, &lo), b = shifted(data + i + 16, &hi);
        size_t p = o;
        p += spread(a, lo & 0xFF, buf + p);
        p += spread(_mm_srli_si128(a, 8), lo >> 8, buf + p);
        p += spread(b, hi & 0xFF, buf + p);
        p += spread(_mm_srli_si128(b, 8), hi >> 8, buf + p);
        const uint32_t m = lo | (hi << 16);
        const size_t room = line - 1 - column; // columns before the last
        // Where byte t starts, counted from the column it began at.
        auto startOf = [m](size_t t) { return t + size_t(__builtin_popcount(m & ((uint32_t(1) << t) - 1))); };
        size_t used;
        if (startOf(31) < room) {
            used = p - o;
            i += 32;
        } else {
            size_t t = std::min<size_t>(room, 31);
            t -= size_t(__builtin_popcount(m & ((uint32_t(1) << t) - 1)));
            while (startOf(t) < room) ++t;
            used = startOf(t);
            i += t;
        }
        o += used;
        column += used;
        // An escape that began one before the last column ends the line.
        if (column >= line) {
            buf[o++] = '\n';
            column = 0;
        }
    }
    if (column) buf[o++] = '\n';
    out->append(buf, o);
}

bool ssse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}
const bool haveSsse3 = ssse3();
#endif

} // namespace

void YencEncoder::encode(const unsigned char *data, size_t len, std::string *out, size_t line) {
#ifdef VM_YENC_ENCODE_X86
    if (haveSsse3) {
        if (line < 2) line = 2;
        out->reserve(out->size() + len + len / 50 + (len / line + 1) * 2);
        encodeSsse3(data, len, out, line);
        return;
    }
#endif
    encodePlain(data, len, out, line);
}

void YencEncoder::encodePlain(const unsigned char *data, size_t len, std::string *out, size_t line) {
    if (line < 2) line = 2;
    out->reserve(out->size() + len + len / 50 + (len / line + 1) * 2);
    size_t column = 0;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i] + 42);
        bool escape = c == 0 || c == '\n' || c == '\r' || c == '=';
        // Leading and trailing white space is eaten by some servers and
        // readers; a leading dot would be doubled or end the article.
        if (!escape && column == 0) escape = c == '\t' || c == ' ' || c == '.';
        if (!escape && (c == '\t' || c == ' ') && (column + 1 >= line || i + 1 == len)) escape = true;
        if (escape) {
            out->push_back('=');
            out->push_back(static_cast<char>(c + 64));
            column += 2;
        } else {
            out->push_back(static_cast<char>(c));
            column++;
        }
        if (column >= line) {
            out->push_back('\n');
            column = 0;
        }
    }
    if (column) out->push_back('\n');
}

std::string YencEncoder::part(const Part &p, const unsigned char *data, size_t len) {
    char text[200];
    std::string out;
    bool multi = p.total > 1;
    if (multi)
        snprintf(text, sizeof text,
                 "=ybegin part=%" PRIu32 " total=%" PRIu32 " line=%zu size=%" PRIu64 " name=", p.part, p.total,
                 lineLength, p.fileSize);
    else snprintf(text, sizeof text, "=ybegin line=%zu size=%" PRIu64 " name=", lineLength, p.fileSize);
    out += text;
    for (char c : p.name)
        if (c != '\n' && c != '\r') out.push_back(c);
    out.push_back('\n');
    if (multi) {
        snprintf(text, sizeof text, "=ypart begin=%" PRIu64 " end=%" PRIu64 "\n", p.begin, p.begin + len - 1);
        out += text;
    }
    encode(data, len, &out);
    uint32_t crc = YencDecoder::crc32(0, data, len);
    if (multi) {
        int n = snprintf(text, sizeof text, "=yend size=%zu part=%" PRIu32 " pcrc32=%08" PRIx32, len, p.part, crc);
        if (p.part == p.total && n > 0) snprintf(text + n, sizeof text - size_t(n), " crc32=%08" PRIx32, p.fileCrc);
    } else {
        snprintf(text, sizeof text, "=yend size=%zu crc32=%08" PRIx32, len, crc);
    }
    out += text;
    out.push_back('\n');
    return out;
}
