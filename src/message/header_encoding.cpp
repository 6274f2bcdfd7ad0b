// RFC 2047 encoded words in header values, both ways.
#include <algorithm>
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
    std::string_view label(name, size_t(q - name));
    // RFC 2231 section 5: a language may follow the set's name after a "*".
    size_t star = label.find('*');
    if (star != std::string_view::npos) label = label.substr(0, star);
    Charset::Id cs = Charset::fromName(label);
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

namespace {

// Base64 that RFC 2045 would accept: alphabet characters, then at most two "="
// of padding and nothing after them, and no lone unit at the end.
bool base64Sound(std::string_view t) {
    size_t units = 0, pads = 0;
    for (char c : t) {
        if (c == '=') {
            ++pads;
            continue;
        }
        if (pads || BinaryText::base64DecodeChar(c) == 100) return false;
        ++units;
    }
    return pads <= 2 && units % 4 != 1 && (pads == 0 || (units + pads) % 4 == 0);
}

// Base64 read as other readers read a damaged word: bytes outside the alphabet
// are skipped, and "=" or the end closes a group with the bytes its units hold
// (two units one byte, three two; a lone unit none). So short padding ("dm=")
// decodes, and so do words whose texts were joined after their padding.
void base64Lenient(std::string_view t, std::string *out) {
    uint32_t acc = 0;
    int units = 0;
    auto close = [&] {
        if (units == 2) out->push_back(char((acc >> 4) & 0xFF));
        if (units == 3) {
            out->push_back(char((acc >> 10) & 0xFF));
            out->push_back(char((acc >> 2) & 0xFF));
        }
        acc = 0;
        units = 0;
    };
    for (char c : t) {
        if (c == '=') {
            close();
            continue;
        }
        unsigned v = BinaryText::base64DecodeChar(c);
        if (v >= 64) continue;
        acc = (acc << 6) | v;
        if (++units == 4) {
            out->push_back(char((acc >> 16) & 0xFF));
            out->push_back(char((acc >> 8) & 0xFF));
            out->push_back(char(acc & 0xFF));
            acc = 0;
            units = 0;
        }
    }
    close();
}

// A word worth decoding: any Q word, a B word with at least one byte in it.
bool wordUsable(const HeaderBlock::Encode *w) {
    if (w->encoding != 'B') return true;
    int units = 0;
    for (size_t i = 0; i < w->textLen && units < 2; ++i)
        if (BinaryText::base64DecodeChar(w->text[i]) < 64) ++units;
    return units >= 2;
}

void qBytes(std::string_view t, std::string *bytes) {
    for (size_t i = 0; i < t.size();) {
        unsigned char b = TransferEncoding::qpDecodeChar(t.substr(i));
        if (b) {
            // "=00" is a real zero byte here (UTF-16 words have them); a control
            // character is shown as a blank once converted.
            bytes->push_back(t.compare(i, 3, "=00") == 0 ? '\0' : char(b));
            i += 3;
        } else {
            bytes->push_back(t[i] == '_' ? ' ' : t[i]);
            ++i;
        }
    }
}

// Decoded word text into UTF-8; control characters are shown as blanks.
bool wordText(Charset::Id cs, std::string_view bytes, std::string *out) {
    if (bytes.empty()) return true;
    std::string conv;
    if (cs == Charset::UTF8) Charset::utf8Repair(bytes, &conv);
    else if (!Charset::convert(cs, bytes, Charset::UTF8, &conv)) return false;
    for (char &c : conv)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = ' ';
    out->append(conv);
    return true;
}

// Adjacent encoded words in one set, decoded as one run. The texts of words in
// one encoding are joined before they are decoded, so that a quoted-printable
// escape or a base64 group split between two words (against RFC 2047 section
// 5, but sent) comes out whole; words of the other encoding add their bytes.
struct WordRun {
    Charset::Id charset = Charset::NO_CHARSET;
    const char *start = nullptr, *end = nullptr; // the words as they stand
    std::string bytes, text;
    char encoding = 0; // of `text`
    bool damaged = false;

    void textDecode() {
        if (encoding == 'B') {
            damaged = damaged || !base64Sound(text);
            base64Lenient(text, &bytes);
        } else {
            qBytes(text, &bytes);
        }
        text.clear();
    }
    void add(const HeaderBlock::Encode *w) {
        if (encoding != w->encoding) textDecode();
        encoding = w->encoding;
        text.append(w->text, w->textLen);
    }
    // False when the run is better shown as it stands: its set cannot convert
    // it, or damaged base64 of a UTF-8 word gives no UTF-8 (it was no base64).
    bool decode(std::string *out) {
        textDecode();
        if (damaged && charset == Charset::UTF8 && !Charset::utf8Valid(bytes)) return false;
        return wordText(charset, bytes, out);
    }
};

} // namespace

void HeaderBlock::headerText(std::string *out, std::string_view raw, Charset::Id charset, bool rawIsUtf8) {
    bool eightBit = false, shifts = false;
    for (char c : raw) {
        if ((unsigned char)c >= 0x80) eightBit = true;
        else if (c == 0x1B || c == 0x0E || c == 0x0F) shifts = true;
    }
    std::string conv;
    Charset::Id cs = Charset::makeValid(charset);
    // Seven-bit text with escape sequences is ISO-2022 text, as old Japanese
    // clients wrote their headers.
    // Their escape sequences name them, whatever set the article gives.
    if (!eightBit && shifts && !(cs == Charset::ISO_2022_KR || cs == Charset::ISO_2022_CN)) {
        if (raw.find("\x1B$B") != std::string_view::npos || raw.find("\x1B$@") != std::string_view::npos)
            cs = Charset::ISO_2022_JP;
        else if (raw.find("\x1B$)C") != std::string_view::npos) cs = Charset::ISO_2022_KR;
    }
    const bool stateful = cs == Charset::ISO_2022_JP || cs == Charset::ISO_2022_KR || cs == Charset::ISO_2022_CN;
    if (eightBit ? rawIsUtf8 : !(shifts && stateful)) {
        conv.assign(raw);
    } else if (cs == Charset::UTF8) {
        Charset::utf8Repair(raw, &conv);
    } else {
        // Eight-bit text outside encoded words is in the article's set; a set that
        // does not agree with ASCII (UTF-16, say) cannot be what a header line is in.
        if (!Charset::asciiTransparent(cs) && !stateful) cs = Charset::WINDOWS_1252;
        if (!Charset::convert(cs, raw, Charset::UTF8, &conv)) (void)Charset::utf8Sanitize(raw, &conv);
    }
    // Tabs and other control characters are shown as blanks, as inside words.
    for (char &c : conv)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = ' ';
    out->append(conv);
}

void HeaderBlock::headerDecode(std::string *out, std::string_view raw, Charset::Id charset) {
    // Valid UTF-8 is taken as UTF-8 whatever the article says (RFC 6532 headers,
    // and clients that write them unlabelled).
    const bool rawIsUtf8 = Charset::utf8Valid(raw);
    std::string result;
    result.reserve(raw.size());
    const char *p = raw.data();
    const char *end = p + raw.size();
    // White space between two encoded words disappears (RFC 2047 section 6.2),
    // and only that: a blank that a word itself decodes to stays.
    WordRun run;
    const char *literal = p; // start of the text since the last word
    auto flushRun = [&] {
        if (!run.start) return;
        // A run its set cannot convert is shown as it stands.
        if (!run.decode(&result))
            headerText(&result, std::string_view(run.start, size_t(run.end - run.start)), charset, rawIsUtf8);
        run = WordRun{};
    };
    while (p < end) {
        Encode w;
        if (!hdrDecodeFind(p, end, &w)) {
            ++p;
            continue;
        }
        if (!wordUsable(&w)) {
            // Nothing to decode: it stays as it stands (RFC 2047 section 6.3), with
            // the text before it.
            p += w.wordLen;
            continue;
        }
        std::string_view between(literal, size_t(p - literal));
        bool blank = true;
        for (char c : between) blank = blank && isTrimSpace(c);
        if (!(run.start && blank && run.charset == w.charset)) {
            bool afterWord = run.start && blank;
            flushRun();
            if (!afterWord) headerText(&result, between, charset, rawIsUtf8);
            run.charset = w.charset;
            run.start = p;
        }
        run.add(&w);
        p += w.wordLen;
        run.end = p;
        literal = p;
    }
    flushRun();
    headerText(&result, std::string_view(literal, size_t(end - literal)), charset, rawIsUtf8);
    std::string valid;
    (void)Charset::utf8Sanitize(result, &valid);
    size_t b = 0, e = valid.size();
    while (b < e && isTrimSpace(valid[b])) ++b;
    while (e > b && isTrimSpace(valid[e - 1])) --e;
    if (b == e) *out = "<None>";
    else *out = valid.substr(b, e - b);
}

namespace {

// Sets whose bytes are not letters one by one go out as "B" words (RFC 1468 asks
// that of ISO-2022-JP); each word is converted on its own, so that it holds whole
// characters and, in the ISO-2022 sets, ends in the initial shift state.
bool wordsInBase64(Charset::Id cs) {
    switch (cs) {
    case Charset::SHIFT_JIS:
    case Charset::EUC_JP:
    case Charset::ISO_2022_JP:
    case Charset::GBK:
    case Charset::GB18030:
    case Charset::BIG5:
    case Charset::EUC_KR:
    case Charset::ISO_2022_KR:
    case Charset::ISO_2022_CN:
    case Charset::UTF16BE:
    case Charset::UTF16LE: return true;
    default: return uint32_t(cs) >= Charset::FIRST_BY_NAME;
    }
}

void wordText(std::string_view bytes, bool base64, std::string *text) {
    text->clear();
    if (base64) {
        BinaryText::base64Encode(bytes, text);
        return;
    }
    for (char ch : bytes) {
        unsigned char c = (unsigned char)ch;
        if (c == ' ') text->push_back('_');
        else if (TransferEncoding::qpEncodeNeeded(c)) TransferEncoding::qpEncodeChar(text, c);
        else text->push_back(char(c));
    }
}

} // namespace

void HeaderBlock::hdrEncode(std::string *out, std::string_view value, Charset::Id charset, size_t nameLen) {
    // Text that looks like an encoded word is encoded too, so that it reads back
    // as it was written.
    bool plain = value.find("=?") == std::string_view::npos;
    for (char c : value)
        if ((unsigned char)c < 0x20 || (unsigned char)c > 0x7F) plain = false;
    if (plain) {
        out->assign(value);
        return;
    }
    charset = Charset::makeValid(charset);
    const bool base64 = wordsInBase64(charset);
    // RFC 2047 section 2 caps an encoded word at 75 characters, and a folded line
    // should stay within 78 (RFC 5322 section 2.1.1): the first word shares its
    // line with the header's name, the others start a line after one blank. The
    // blank between two words vanishes when they are decoded.
    const std::string head = std::string("=?") + Charset::name(charset) + (base64 ? "?B?" : "?Q?");
    const size_t wordMax75 = 75, lineMax = 78;
    size_t room = nameLen && nameLen + 2 < lineMax ? std::min(wordMax75, lineMax - nameLen - 2) : wordMax75;
    if (room < head.size() + 2 + 12) room = wordMax75; // too little: the name stays alone on its line
    out->clear();
    std::string bytes, text, chunk, best;
    auto emit = [&](const std::string &t) {
        if (!out->empty()) out->push_back(' ');
        out->append(head).append(t).append("?=");
        room = wordMax75;
    };
    // Whole characters are added to a word while it fits.
    for (size_t i = 0; i < value.size();) {
        size_t n = Charset::utf8SequenceLength(value.substr(i));
        if (!n) n = 1;
        std::string candidate = chunk + std::string(value.substr(i, n));
        if (!Charset::convert(Charset::UTF8, candidate, charset, &bytes)) bytes.clear();
        wordText(bytes, base64, &text);
        if (!chunk.empty() && head.size() + text.size() + 2 > room) {
            emit(best);
            chunk.clear();
            continue;
        }
        chunk = std::move(candidate);
        best = text;
        i += n;
    }
    if (!chunk.empty()) emit(best);
    if (out->empty()) out->assign(head + "?=");
}

void HeaderBlock::decode(std::string *value) const {
    std::string out;
    headerDecode(&out, *value, charsetGet());
    *value = std::move(out);
}
