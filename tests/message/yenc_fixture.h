// yEnc postings for tests: a small encoder that escapes as yEnc 1.3 asks (NUL,
// LF, CR and "=" always, TAB and space at either end of a line, "." at its
// start), and message files of one posting, with faults put in on purpose.
#pragma once
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "message/yenc_decoder.h"

namespace yencfix {

inline std::vector<std::string> encode(const std::string &data, size_t lineLen) {
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < data.size(); ++i) {
        unsigned char c = (unsigned char)(data[i] + 42);
        bool first = cur.empty();
        bool last = cur.size() + 1 >= lineLen || i + 1 == data.size();
        bool esc = c == 0 || c == '\n' || c == '\r' || c == '=' || ((c == '\t' || c == ' ') && (first || last)) ||
                   (c == '.' && first);
        if (esc) {
            cur += '=';
            cur += char(c + 64);
        } else {
            cur += char(c);
        }
        if (cur.size() >= lineLen || i + 1 == data.size()) {
            lines.push_back(cur);
            cur.clear();
        }
    }
    return lines;
}

inline std::string crcHex(uint32_t v) {
    char hex[16];
    snprintf(hex, sizeof hex, "%08x", v);
    return hex;
}

// How a posting is made; the faults are put in on purpose.
struct Shape {
    size_t parts = 1;
    size_t lineLen = 128;
    const char *eol = "\n";
    bool multipart = true;  // part= and =ypart lines even for one part
    size_t badPcrc = 0;     // this part's pcrc32 is wrong
    size_t badByte = 0;     // a byte of this part's data is changed (its pcrc32 kept)
    size_t truncated = 0;   // this part loses its last lines and its =yend
    size_t shiftedPart = 0; // this part's =ypart begin is off by one
    std::string name = "data.bin";
};

struct Posting {
    std::string data;
    std::vector<std::string> files; // in part order
};

inline Posting posting(const std::string &dir, const std::string &data, const Shape &sh,
                       const std::string &stem = "part") {
    Posting p{data, {}};
    uint32_t whole = YencDecoder::crc32(0, data.data(), data.size());
    size_t chunk = (data.size() + sh.parts - 1) / sh.parts;
    for (size_t k = 1; k <= sh.parts; ++k) {
        size_t begin = (k - 1) * chunk, end = std::min(data.size(), k * chunk);
        std::string piece = data.substr(begin, end - begin);
        uint32_t pcrc = YencDecoder::crc32(0, piece.data(), piece.size());
        if (k == sh.badByte) piece[piece.size() / 2] ^= 0x55;
        std::string a = "From: Poster <poster@example.net>\nNewsgroups: alt.binaries.test\nSubject: \"" + sh.name +
                        "\" yEnc (" + std::to_string(k) + "/" + std::to_string(sh.parts) + ")\nMessage-ID: <y" +
                        std::to_string(k) + "@example.net>\n\nSome text before the data.\n";
        std::string eol = sh.eol;
        if (sh.multipart) {
            a += "=ybegin part=" + std::to_string(k) + " total=" + std::to_string(sh.parts) +
                 " line=" + std::to_string(sh.lineLen) + " size=" + std::to_string(data.size()) + " name=" + sh.name +
                 eol;
            a += "=ypart begin=" + std::to_string(begin + 1 + (k == sh.shiftedPart)) + " end=" + std::to_string(end) +
                 eol;
        } else {
            a += "=ybegin line=" + std::to_string(sh.lineLen) + " size=" + std::to_string(data.size()) +
                 " name=" + sh.name + eol;
        }
        std::vector<std::string> lines = encode(piece, sh.lineLen);
        if (k == sh.truncated) lines.resize(lines.size() / 2);
        for (const std::string &l : lines) a += l + eol;
        if (k != sh.truncated) {
            a += "=yend size=" + std::to_string(piece.size());
            if (sh.multipart) a += " part=" + std::to_string(k) + " pcrc32=" + crcHex(k == sh.badPcrc ? ~pcrc : pcrc);
            a += std::string(" crc32=") + crcHex(whole) + eol;
        }
        a += "-- \nsignature\n";
        std::string path = dir + "/" + stem + std::to_string(k) + ".vmf";
        std::ofstream(path, std::ios::binary) << a;
        p.files.push_back(path);
    }
    return p;
}

} // namespace yencfix
