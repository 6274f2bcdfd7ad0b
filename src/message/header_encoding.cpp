// RFC 2047 encoded words in header values, both ways.
#include <cstring>

#include "message/binary_text.h"
#include "message/header_block.h"

namespace {

bool isTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr size_t charsetNameMax = 128;
constexpr size_t wordTextMax = 200;
constexpr size_t wordMin = 11, wordMax = 200;
constexpr size_t bTextMax = 450;

} // namespace

bool HeaderBlock::hdrDecodeFind(const char *p, const char *end, Encode *word) {
    if (!p || !end || end - p < 2 || p[0] != '=' || p[1] != '?') return false;
    // A word is at most 200 characters long, so nothing beyond that need be looked at.
    if (size_t(end - p) > wordMax) end = p + wordMax;
    const char *name = p + 2;
    const char *q = name;
    while (q < end && *q != '?' && size_t(q - name) <= charsetNameMax) ++q;
    if (q >= end || *q != '?' || size_t(q - name) > charsetNameMax) return false;
    Charset::Id cs = Charset::fromName(std::string_view(name, size_t(q - name)));
    if (!Charset::isValid(cs)) return false;
    ++q;
    if (q + 1 >= end) return false;
    char enc = Text::upper(*q);
    if ((enc != 'Q' && enc != 'B') || q[1] != '?') return false;
    const char *text = q + 2;
    if (text >= end || *text == '?') return false;
    const char *stop = text;
    while (stop + 1 < end && !(stop[0] == '?' && stop[1] == '=')) ++stop;
    if (stop + 1 >= end) return false;
    size_t textLen = size_t(stop - text);
    size_t wordLen = size_t(stop + 2 - p);
    if (textLen < 1 || textLen > wordTextMax || wordLen < wordMin || wordLen > wordMax) return false;
    if (word) *word = {cs, enc, text, textLen, wordLen};
    return true;
}

void HeaderBlock::hdrDecodeWordQ(std::string *out, const Encode *w) {
    std::string raw;
    std::string_view t(w->text, w->textLen);
    for (size_t i = 0; i < t.size();) {
        unsigned char b = TransferEncoding::qpDecodeChar(t.substr(i));
        if (b) {
            raw.push_back(char(b));
            i += 3;
        } else {
            raw.push_back(t[i] == '_' ? ' ' : t[i]);
            ++i;
        }
    }
    std::string conv;
    if (Charset::convert(w->charset, raw, Charset::UTF8, &conv)) out->append(conv);
}

void HeaderBlock::hdrDecodeWordB(std::string *out, const Encode *w) {
    char bytes[bTextMax];
    size_t n = w->textLen < bTextMax ? w->textLen : bTextMax;
    size_t len = BinaryText::base64Decode(std::string_view(w->text, n), bytes, sizeof bytes, false);
    std::string conv;
    if (Charset::convert(w->charset, std::string_view(bytes, len), Charset::UTF8, &conv)) out->append(conv);
}

void HeaderBlock::headerDecode(std::string *out, std::string_view raw, Charset::Id charset) {
    std::string text;
    if (!Charset::convert(charset, raw, Charset::UTF8, &text)) text.clear();
    std::string result;
    result.reserve(text.size());
    const char *p = text.data();
    const char *end = p + text.size();
    // White space between two encoded words disappears (RFC 2047 section 6.2), and
    // only that: a blank that a word itself decodes to stays.
    bool lastEncoded = false;
    size_t afterWord = 0;
    while (p < end) {
        Encode w;
        if (hdrDecodeFind(p, end, &w)) {
            if (lastEncoded) result.resize(afterWord);
            if (w.encoding == 'Q') hdrDecodeWordQ(&result, &w);
            else hdrDecodeWordB(&result, &w);
            p += w.wordLen;
            lastEncoded = true;
            afterWord = result.size();
            continue;
        }
        char c = *p++;
        if (c == '\t') c = ' ';
        result.push_back(c);
        if (c != ' ') lastEncoded = false;
    }
    size_t b = 0, e = result.size();
    while (b < e && isTrimSpace(result[b])) ++b;
    while (e > b && isTrimSpace(result[e - 1])) --e;
    if (b == e) *out = "<None>";
    else *out = result.substr(b, e - b);
}

void HeaderBlock::hdrEncode(std::string *out, std::string_view value, Charset::Id charset) {
    bool plain = true;
    for (char c : value)
        if ((unsigned char)c < 0x20 || (unsigned char)c > 0x7F) plain = false;
    if (plain) {
        out->assign(value);
        return;
    }
    charset = Charset::makeValid(charset);
    std::string bytes;
    if (!Charset::convert(Charset::UTF8, value, charset, &bytes)) bytes.clear();
    // RFC 2047 section 2 caps an encoded word at 75 characters, and our own reader
    // (like many) leaves longer ones undecoded, so a long value becomes several
    // words. The blank between two words vanishes when they are decoded; a word
    // never ends inside a UTF-8 sequence.
    const std::string head = std::string("=?") + Charset::name(charset) + "?Q?";
    const size_t room = 75 - head.size() - 2;
    out->clear();
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!out->empty()) out->push_back(' ');
        out->append(head).append(word).append("?=");
        word.clear();
    };
    const bool utf8 = charset == Charset::UTF8;
    for (size_t i = 0; i < bytes.size();) {
        size_t n = 1;
        if (utf8) {
            unsigned char lead = (unsigned char)bytes[i];
            n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            size_t k = 1;
            while (k < n && i + k < bytes.size() && ((unsigned char)bytes[i + k] & 0xC0) == 0x80) ++k;
            n = k;
        }
        std::string piece;
        for (size_t k = 0; k < n; ++k) {
            unsigned char c = (unsigned char)bytes[i + k];
            if (c == ' ') piece.push_back('_');
            else if (TransferEncoding::qpEncodeNeeded(c)) TransferEncoding::qpEncodeChar(&piece, c);
            else piece.push_back(char(c));
        }
        if (word.size() + piece.size() > room) flush();
        word += piece;
        i += n;
    }
    flush();
    if (out->empty()) out->assign(head + "?=");
}

void HeaderBlock::decode(std::string *value) const {
    std::string out;
    headerDecode(&out, *value, charsetGet());
    *value = std::move(out);
}
