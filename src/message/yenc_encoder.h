// yEnc (version 1.3) encoding for posting binaries: the data lines with their
// escapes, and whole parts with their "=ybegin", "=ypart" and "=yend" lines
// and checksums. The counterpart of YencDecoder. Uses base/ only; no I/O.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class YencEncoder {
public:
    // Encoded characters a line holds (an escape at its end may add one).
    static constexpr size_t lineLength = 128;

    // Appends the data as lines ending in "\n". Escaped: NUL, LF, CR and "="
    // everywhere, TAB and space at either end of a line, and "." first on a line
    // (a line of "." alone ends an NNTP article).
    // Runs of plain bytes inside a line go 32 at a time; the output is the
    // same as encodePlain's.
    static void encode(const unsigned char *data, size_t len, std::string *out, size_t line = lineLength);
    // The same, one byte at a time: the reference the fast path is held to.
    static void encodePlain(const unsigned char *data, size_t len, std::string *out, size_t line = lineLength);

    struct Part {
        std::string name;      // the file's name, without line ends
        uint64_t fileSize = 0; // the whole file's
        uint32_t part = 1;     // from 1
        uint32_t total = 1;
        uint64_t begin = 1;   // the part's first byte in the file, from 1
        uint32_t fileCrc = 0; // the whole file's CRC-32, written in the last part
    };
    // The body of one part's article: control lines and data, each line ending
    // in "\n". A single-part posting (total 1) has no "=ypart" line.
    static std::string part(const Part &part, const unsigned char *data, size_t len);
};
