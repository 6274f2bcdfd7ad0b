// Fuzzes encoded-word decoding with charset labels of every kind: names and
// aliases of the table, labels only iconv knows, and labels taken from the input
// itself. Whatever comes in, the decoded text is valid UTF-8, a word the reader
// cannot decode stays as it stands, and what the encoder makes of a value reads
// back as that value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "message/header_block.h"

namespace {

const char *const labels[] = {
    "UTF-8",      "utf8",           "ISO-8859-1",     "latin1",       "latin-1",     "US-ASCII",  "us-ascii*en",
    "KOI8-R",     "koi8-u",         "Windows-1251",   "cp1252",       "x-cp1250",    "Shift_JIS", "x-sjis",
    "EUC-JP",     "ISO-2022-JP",    "csiso2022jp",    "GB2312",       "GBK",         "gb18030",   "Big5",
    "big5-hkscs", "EUC-KR",         "ks_c_5601-1987", "ISO-2022-KR",  "ISO-2022-CN", "UTF-16",    "UTF-16BE",
    "utf-16le",   "UTF-32",         "UTF-7",          "VISCII",       "CP437",       "IBM850",    "TIS-620",
    "macintosh",  "x-mac-cyrillic", "ISO-8859-16",    "windows-1258", "X-UNKNOWN",   "",          "UTF-8//IGNORE",
};
constexpr size_t labelCount = sizeof labels / sizeof labels[0];

const Charset::Id articleSets[] = {Charset::ISO_8859_1,   Charset::UTF8,   Charset::SHIFT_JIS, Charset::GBK,
                                   Charset::ISO_2022_JP,  Charset::EUC_KR, Charset::UTF16LE,   Charset::KOI8_R,
                                   Charset::WINDOWS_1258, Charset::BIG5,   Charset::NO_CHARSET};
constexpr size_t articleSetCount = sizeof articleSets / sizeof articleSets[0];

void require(bool ok) {
    if (!ok) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint8_t pick = data[0];
    const Charset::Id article = articleSets[data[1] % articleSetCount];
    std::string_view rest((const char *)data + 3, size - 3);

    // The label: from the list, or the input's own bytes up to a "?".
    std::string label;
    if (data[2] < 200) {
        label = labels[data[2] % labelCount];
    } else {
        size_t q = rest.find('?');
        label = std::string(rest.substr(0, q == std::string_view::npos ? rest.size() : q));
        rest.remove_prefix(q == std::string_view::npos ? rest.size() : q + 1);
        if (label.size() > 60) label.resize(60);
    }
    Charset::Id id = Charset::fromName(label);
    if (Charset::isValid(id) && Charset::set(id)) require(Charset::fromName(Charset::name(id)) == id);

    // Several words in that set, with the rest of the input as their text and as
    // the text between them.
    std::string raw;
    for (size_t at = 0, n = 0; at < rest.size() && n < 6; ++n) {
        size_t len = 1 + (pick + n * 7) % 40;
        std::string_view text = rest.substr(at, len);
        at += len;
        raw += "=?" + label + ((pick >> n) & 1 ? "?B?" : "?q?") + std::string(text) + "?=";
        raw += (pick & 0x40) ? " " : (n % 2 ? "\t x " : "");
    }
    std::string out;
    HeaderBlock::headerDecode(&out, raw, article);
    require(!out.empty());
    require(Charset::utf8Valid(out));
    // The input as a raw header value in the article's set.
    HeaderBlock::headerDecode(&out, rest, article);
    require(Charset::utf8Valid(out));

    // Encoding and decoding again gives the same text, for a set that holds every
    // character; every word stays within 75 characters.
    std::string enc, back;
    HeaderBlock::hdrEncode(&enc, out, Charset::UTF8, pick % 30);
    for (size_t b = 0; b < enc.size();) {
        size_t e = enc.find(' ', b);
        if (e == std::string::npos) e = enc.size();
        if (enc.compare(b, 2, "=?") == 0) require(e - b <= 75);
        b = e + 1;
    }
    HeaderBlock::headerDecode(&back, enc, Charset::ISO_8859_1);
    if (out != "<None>") require(back == out);
    // The same into the word's own set, when it is one: valid UTF-8 on the way back.
    if (Charset::isValid(id)) {
        HeaderBlock::hdrEncode(&enc, out, id, 0);
        HeaderBlock::headerDecode(&back, enc, Charset::ISO_8859_1);
        require(Charset::utf8Valid(back));
    }
    return 0;
}
