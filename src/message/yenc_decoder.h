// yEnc (version 1.3): the "=ybegin", "=ypart" and "=yend" control lines, the
// line kernel that undoes the escapes (portable, SSE2 and AVX2 forms, the best
// one the processor has picked at run time), and CRC-32 with the combination
// of part checksums into the whole file's. Uses base/ only; no I/O.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class YencDecoder {
public:
    // "=ybegin [part=N] [total=N] line=N size=N name=TEXT": name runs to the end
    // of the line. Numbers that are absent read 0.
    struct Begin {
        uint32_t part = 0;
        uint32_t total = 0;
        uint64_t line = 0;
        uint64_t size = 0;
        bool hasSize = false;
        std::string name; // as written, not yet made safe
    };
    // "=ypart begin=N end=N": the part's first and last byte in the whole file, from 1.
    struct Part {
        uint64_t begin = 0;
        uint64_t end = 0;
    };
    // "=yend size=N [part=N] [pcrc32=HEX] [crc32=HEX]".
    struct End {
        uint64_t size = 0;
        bool hasSize = false;
        uint32_t part = 0;
        uint32_t pcrc32 = 0, crc32 = 0;
        bool hasPcrc32 = false, hasCrc32 = false;
    };
    // Each is false when the line is not that control line or lacks a field the
    // format requires (begin: name; part: begin and end).
    static bool lineBegin(std::string_view line, Begin *out);
    static bool linePart(std::string_view line, Part *out);
    static bool lineEnd(std::string_view line, End *out);
    // Whether a line starts as a control line does ("=y"), before parsing it.
    static bool isControl(std::string_view line) { return line.size() >= 2 && line[0] == '=' && line[1] == 'y'; }
    static bool isBeginLine(std::string_view line) { return line.substr(0, 8) == "=ybegin "; }

    // Decodes data: every byte less 42, "=" makes the next byte less 106, CR and LF
    // are dropped. `out` may be `in` itself or lie before it (in place); it must
    // hold `len` bytes. *escape carries an "=" that ended the previous piece and
    // is left set when this one ends in one. Returns the bytes written.
    typedef size_t (*Kernel)(const char *in, size_t len, char *out, bool *escape);
    static size_t decode(const char *in, size_t len, char *out, bool *escape) { return kernel_(in, len, out, escape); }
    static size_t decodePortable(const char *in, size_t len, char *out, bool *escape);
    // Null where the processor or the build lacks the instructions.
    static Kernel kernelSse2();
    static Kernel kernelAvx2();
    static const char *kernelName(); // "avx2", "sse2" or "portable"

    // CRC-32 as yEnc and zlib use it (polynomial 0xEDB88320, reflected, inverted).
    static uint32_t crc32(uint32_t crc, const void *data, size_t len);
    // The CRC of A followed by B from the CRCs of A and B and the length of B.
    static uint32_t crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lenB);

private:
    static Kernel kernel_;
};
