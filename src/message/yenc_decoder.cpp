// yEnc control lines, the decoding kernels and CRC-32.
//
// The SSE2 kernel takes 16 bytes at a time: one compare per special byte
// ("=", CR, LF) gives a mask, and a block without any is stored less 42 in one
// go; otherwise the bytes before the first special one are kept and that byte
// is dealt with on its own, so an escape costs one more turn of the loop. The
// AVX2 kernel handles the escapes of a block in the vector and squeezes the
// special bytes out through a table, without a branch per escape.
#include "message/yenc_decoder.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VM_YENC_X86 1
#endif

namespace {

// ---- control lines

// The value of `key=` among the blank-separated words of `fields`.
bool fieldGet(std::string_view fields, std::string_view key, std::string_view *value) {
    size_t i = 0;
    while (i < fields.size()) {
        while (i < fields.size() && (fields[i] == ' ' || fields[i] == '\t')) ++i;
        size_t j = i;
        while (j < fields.size() && fields[j] != ' ' && fields[j] != '\t') ++j;
        std::string_view word = fields.substr(i, j - i);
        if (word.size() > key.size() && word.substr(0, key.size()) == key && word[key.size()] == '=') {
            *value = word.substr(key.size() + 1);
            return true;
        }
        i = j;
    }
    return false;
}

bool decimal(std::string_view s, uint64_t *out) {
    if (s.empty() || s.size() > 19) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    *out = v;
    return true;
}

bool hex32(std::string_view s, uint32_t *out) {
    // Some encoders write "0x" before the digits.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    if (s.empty() || s.size() > 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        uint32_t d;
        if (c >= '0' && c <= '9') d = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
        else return false;
        v = v << 4 | d;
    }
    *out = v;
    return true;
}

std::string_view trimEnd(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Reads `key=` as a number into *out; absent is fine, a malformed value is not.
bool numberField(std::string_view fields, std::string_view key, uint64_t *out, bool *present = nullptr) {
    std::string_view v;
    if (present) *present = false;
    if (!fieldGet(fields, key, &v)) return true;
    if (!decimal(v, out)) return false;
    if (present) *present = true;
    return true;
}

// ---- CRC-32

struct CrcTables {
    uint32_t t[8][256];
};

constexpr CrcTables makeCrcTables() {
    CrcTables s{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        s.t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) s.t[k][i] = (s.t[k - 1][i] >> 8) ^ s.t[0][s.t[k - 1][i] & 0xFF];
    return s;
}

constexpr CrcTables crcTables = makeCrcTables();

// a times b modulo the CRC polynomial, both in the reflected order (x^0 in bit 31).
uint32_t mulModP(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t bit = 1u << 31; bit; bit >>= 1) {
        if (a & bit) product ^= b;
        b = b & 1 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return product;
}

// ---- kernels

inline size_t portable(const unsigned char *in, size_t len, unsigned char *out, bool *escape) {
    size_t o = 0;
    bool e = *escape;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = in[i];
        if (c == '\n' || c == '\r') continue;
        if (e) {
            out[o++] = (unsigned char)(c - 106);
            e = false;
        } else if (c == '=') {
            e = true;
        } else {
            out[o++] = (unsigned char)(c - 42);
        }
    }
    *escape = e;
    return o;
}

#ifdef VM_YENC_X86

// Storing a whole block at out + o is harmless when it ends before the input
// not read yet, or when the output lies outside the input altogether.
inline bool storeSafe(const char *in, size_t i, size_t len, const char *out, size_t o, size_t block) {
    uintptr_t w = uintptr_t(out + o), r = uintptr_t(in + i);
    return w + block <= r || w >= uintptr_t(in + len) || uintptr_t(out) + len <= uintptr_t(in);
}

size_t decodeSse2(const char *in, size_t len, char *out, bool *escape) {
    const __m128i eq = _mm_set1_epi8('='), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), k42 = _mm_set1_epi8(42);
    size_t i = 0, o = 0;
    bool e = *escape;
    for (;;) {
        if (e) {
            if (i >= len) break;
            unsigned char c = (unsigned char)in[i++];
            if (c == '\n' || c == '\r') continue;
            out[o++] = char(c - 106);
            e = false;
            continue;
        }
        if (len - i < 16) break;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, eq), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, lf));
        unsigned mask = unsigned(_mm_movemask_epi8(special));
        __m128i d = _mm_sub_epi8(v, k42);
        if (mask == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + o), d);
            i += 16;
            o += 16;
            continue;
        }
        size_t k = size_t(__builtin_ctz(mask));
        if (storeSafe(in, i, len, out, o, 16)) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + o), d);
        } else {
            alignas(16) char t[16];
            _mm_store_si128(reinterpret_cast<__m128i *>(t), d);
            memcpy(out + o, t, k);
        }
        o += k;
        i += k;
        if (in[i++] == '=') e = true;
    }
    o += portable(reinterpret_cast<const unsigned char *>(in) + i, len - i, reinterpret_cast<unsigned char *>(out) + o,
                  &e);
    *escape = e;
    return o;
}

// For each byte mask of eight, the positions of its set bits in order: the
// shuffle that packs the kept bytes of eight to the front.
struct PackTable {
    uint64_t order[256];
    uint8_t count[256];
};

constexpr PackTable makePackTable() {
    PackTable t{};
    for (unsigned m = 0; m < 256; ++m) {
        uint64_t order = 0;
        unsigned k = 0;
        for (unsigned b = 0; b < 8; ++b)
            if (m & (1u << b)) order |= uint64_t(b) << (8 * k++);
        t.order[m] = order;
        t.count[m] = uint8_t(k);
    }
    return t;
}

constexpr PackTable packTable = makePackTable();

// 32 bytes at a time without a branch per escape: the byte after each "=" is
// lowered by 64 more, then "=", CR and LF are squeezed out eight bytes at a
// time through the table. A block where an escape meets another "=" or a line
// end ("==", "=" CR) goes through the portable loop, which keeps the order.
__attribute__((target("avx2"))) size_t decodeAvx2(const char *in, size_t len, char *out, bool *escape) {
    const __m256i eq = _mm256_set1_epi8('='), cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'),
                  k42 = _mm256_set1_epi8(42), k64 = _mm256_set1_epi8(64);
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3,
                                            3, 3, 3, 3, 3, 3, 3);
    const __m256i bitOf = _mm256_set1_epi64x(int64_t(0x8040201008040201ull));
    const __m128i eights = _mm_set1_epi8(8);
    size_t i = 0, o = 0;
    uint32_t carry = *escape ? 1u : 0u;
    unsigned char *dst = reinterpret_cast<unsigned char *>(out);
    while (len - i >= 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        uint32_t eqs = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, eq)));
        uint32_t ends =
            uint32_t(_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, lf))));
        uint32_t escaped = (eqs << 1) | carry;
        if ((escaped & (eqs | ends)) != 0) {
            bool e = carry != 0;
            o += portable(reinterpret_cast<const unsigned char *>(in) + i, 32, dst + o, &e);
            carry = e ? 1u : 0u;
            i += 32;
            continue;
        }
        carry = eqs >> 31;
        __m256i marks = _mm256_cmpeq_epi8(
            _mm256_and_si256(_mm256_shuffle_epi8(_mm256_set1_epi32(int32_t(escaped)), spread), bitOf), bitOf);
        __m256i d = _mm256_sub_epi8(_mm256_sub_epi8(v, k42), _mm256_and_si256(marks, k64));
        uint32_t keep = ~(eqs | ends);
        if (keep == 0xFFFFFFFFu) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + o), d);
            o += 32;
            i += 32;
            continue;
        }
        for (int half = 0; half < 2; ++half) {
            __m128i lane = half ? _mm256_extracti128_si256(d, 1) : _mm256_castsi256_si128(d);
            unsigned lo = (keep >> (16 * half)) & 0xFF, hi = (keep >> (16 * half + 8)) & 0xFF;
            __m128i order = _mm_set_epi64x(int64_t(packTable.order[hi]), int64_t(packTable.order[lo]));
            order = _mm_add_epi8(order, _mm_unpackhi_epi64(_mm_setzero_si128(), eights));
            __m128i packed = _mm_shuffle_epi8(lane, order);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + o), packed);
            o += packTable.count[lo];
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + o), _mm_unpackhi_epi64(packed, packed));
            o += packTable.count[hi];
        }
        i += 32;
    }
    bool e = carry != 0;
    o += portable(reinterpret_cast<const unsigned char *>(in) + i, len - i, dst + o, &e);
    *escape = e;
    return o;
}

#endif

YencDecoder::Kernel bestKernel() {
#ifdef VM_YENC_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return decodeAvx2;
    return decodeSse2; // every x86-64 processor has SSE2
#else
    return YencDecoder::decodePortable;
#endif
}

} // namespace

YencDecoder::Kernel YencDecoder::kernel_ = bestKernel();

size_t YencDecoder::decodePortable(const char *in, size_t len, char *out, bool *escape) {
    return portable(reinterpret_cast<const unsigned char *>(in), len, reinterpret_cast<unsigned char *>(out), escape);
}

YencDecoder::Kernel YencDecoder::kernelSse2() {
#ifdef VM_YENC_X86
    return decodeSse2;
#else
    return nullptr;
#endif
}

YencDecoder::Kernel YencDecoder::kernelAvx2() {
#ifdef VM_YENC_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? decodeAvx2 : nullptr;
#else
    return nullptr;
#endif
}

const char *YencDecoder::kernelName() {
#ifdef VM_YENC_X86
    if (kernel_ == decodeAvx2) return "avx2";
    if (kernel_ == decodeSse2) return "sse2";
#endif
    return "portable";
}

// ---- control lines

bool YencDecoder::lineBegin(std::string_view line, Begin *out) {
    if (!isBeginLine(line)) return false;
    line = trimEnd(line);
    // The name is the last field and may hold blanks: everything after "name=".
    size_t at = line.find(" name=");
    if (at == std::string_view::npos) return false;
    std::string_view fields = line.substr(8, at > 8 ? at - 8 : 0);
    std::string_view name = line.substr(at + 6);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    Begin b;
    uint64_t part = 0, total = 0;
    if (!numberField(fields, "part", &part) || !numberField(fields, "total", &total) ||
        !numberField(fields, "line", &b.line) || !numberField(fields, "size", &b.size, &b.hasSize))
        return false;
    if (part > 0xFFFFFFFFu || total > 0xFFFFFFFFu) return false;
    b.part = uint32_t(part);
    b.total = uint32_t(total);
    b.name.assign(name);
    if (out) *out = std::move(b);
    return true;
}

bool YencDecoder::linePart(std::string_view line, Part *out) {
    if (line.substr(0, 7) != "=ypart ") return false;
    std::string_view fields = trimEnd(line.substr(7));
    Part p;
    bool hasBegin = false, hasEnd = false;
    if (!numberField(fields, "begin", &p.begin, &hasBegin) || !numberField(fields, "end", &p.end, &hasEnd))
        return false;
    if (!hasBegin || !hasEnd) return false;
    if (out) *out = p;
    return true;
}

bool YencDecoder::lineEnd(std::string_view line, End *out) {
    std::string_view head = line.substr(0, 5);
    if (head != "=yend" || (line.size() > 5 && line[5] != ' ' && line[5] != '\t' && line[5] != '\r')) return false;
    std::string_view fields = trimEnd(line.substr(5));
    End e;
    uint64_t part = 0;
    if (!numberField(fields, "size", &e.size, &e.hasSize) || !numberField(fields, "part", &part) || part > 0xFFFFFFFFu)
        return false;
    e.part = uint32_t(part);
    std::string_view v;
    if (fieldGet(fields, "pcrc32", &v)) e.hasPcrc32 = hex32(v, &e.pcrc32);
    if (fieldGet(fields, "crc32", &v)) e.hasCrc32 = hex32(v, &e.crc32);
    if (out) *out = e;
    return true;
}

// ---- CRC-32

uint32_t YencDecoder::crc32(uint32_t crc, const void *data, size_t len) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    const auto &t = crcTables.t;
    crc = ~crc;
    while (len >= 8) {
        uint32_t lo, hi;
        memcpy(&lo, p, 4);
        memcpy(&hi, p + 4, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        lo = __builtin_bswap32(lo);
        hi = __builtin_bswap32(hi);
#endif
        lo ^= crc;
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
              t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        len -= 8;
    }
    while (len--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return ~crc;
}

uint32_t YencDecoder::crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lenB) {
    // crc(A B) = crcA * x^(8 lenB) + crcB, the power built from x^(2^k) by squaring.
    uint32_t power = 1u << 31;  // x^0
    uint32_t square = 1u << 30; // x^1, then x^2, x^4, ...
    for (uint64_t n = lenB * 8; n; n >>= 1) {
        if (n & 1) power = mulModP(square, power);
        square = mulModP(square, square);
    }
    return mulModP(power, crcA) ^ crcB;
}
