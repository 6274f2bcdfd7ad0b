#include "message/yenc_encoder.h"

#include <cinttypes>
#include <cstdio>

#include "message/yenc_decoder.h"

void YencEncoder::encode(const unsigned char *data, size_t len, std::string *out, size_t line) {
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
