// Fuzzes the header buffer and the header-value coders. The first byte picks what
// the rest of the input goes to: a whole header block, one header value in some
// character set, or the date parser and the body decoders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "message/binary_text.h"
#include "message/date_parser.h"
#include "message/header_block.h"
#include "message/wrapper.h"

namespace {

// The second input byte modulo 11 picks the entry. The last one, NO_CHARSET, is a case of its own:
// headerBlock then leaves the buffer's character set as it was constructed.
const Charset::Id sets[] = {Charset::ISO_8859_1, Charset::ISO_8859_2,   Charset::ISO_8859_7,   Charset::KOI8_R,
                            Charset::MACINTOSH,  Charset::WINDOWS_1251, Charset::WINDOWS_1252, Charset::UTF8,
                            Charset::US_ASCII,   Charset::ISO_8859_15,  Charset::NO_CHARSET};

// No result is compared here. A failure shows as a crash or a sanitizer report while the getters
// and coders work on whatever the two reads stored.
void headerBlock(std::string_view in, Charset::Id cs, bool fixed) {
    std::vector<std::string> lines;
    size_t b = 0;
    // The index runs one past the end so that text after the last newline becomes a line too.
    // "a\n" gives "a" and an empty line, and empty input gives one empty line.
    for (size_t i = 0; i <= in.size(); ++i)
        if (i == in.size() || in[i] == '\n') {
            lines.emplace_back(in.substr(b, i - b));
            b = i + 1;
        }
    HeaderBlock h;
    if (cs != Charset::NO_CHARSET) h.charsetSet(cs, fixed);
    size_t at = 0;
    // Returns 1 with a line and 0 at the end. The position is captured by reference, so the second
    // read goes on where the first one stopped.
    HeaderBlock::LineSource src = [&](std::string *l) -> int {
        if (at >= lines.size()) return 0;
        *l = lines[at++];
        return 1;
    };
    (void)h.read(src);
    (void)h.read(src); // a section header, when there is more
    std::string out;
    (void)h.stringMessageID();
    (void)h.dateTime();
    (void)h.charsetGet();
    (void)h.encodingGet();
    HeaderBlock::refCreate(h.stringReferences(), h.stringMessageID(), &out);
    h.encode(&out, h.stringSubject());
    std::string name, email;
    HeaderBlock::splitFrom(h.string(HeaderBlock::vsFrom), &name, &email);
    (void)HeaderBlock::writeHeader([](std::string_view) { return true; }, h.stringSubject());
}

void headerValue(std::string_view in, Charset::Id cs) {
    std::string out, enc, back;
    HeaderBlock::headerDecode(&out, in, cs);
    HeaderBlock::hdrEncode(&enc, out, cs);
    HeaderBlock::headerDecode(&back, enc, Charset::ISO_8859_1);
    HeaderBlock::refCleanup(in, &out);
    std::string name, email;
    HeaderBlock::splitFrom(in, &name, &email);
    size_t s, e;
    (void)Addresses::findEmail(in, &s, &e);
    (void)Addresses::isNewsgroup(in);
    (void)MessageIds::isValid(in);
}

void decoders(std::string_view in, Charset::Id cs) {
    (void)DateParser::parse(in);
    std::string out;
    TransferEncoding::QpState qp;
    TransferEncoding::qpDecodeStep(in, &out, &qp);
    TransferEncoding::qpDecodeEnd(&out, &qp);
    (void)TransferEncoding::qpDecodeLine(cs, &out, in);
    BinaryText::Base64State b64;
    BinaryText::base64DecodeStep(in, &out, &b64, true);
    BinaryText::base64DecodeEnd(&out, &b64, true);
    char buf[64];
    (void)BinaryText::base64Decode(in, buf, sizeof buf, false);
    // The state is kept between the three-byte slices, so a multibyte character cut by a slice end
    // has to be completed by the next call.
    Charset::ConvState state;
    for (size_t i = 0; i < in.size(); i += 3) (void)Charset::convert(cs, in.substr(i, 3), Charset::UTF8, &out, &state);
    (void)Charset::convert(Charset::UTF8, in, cs, &out);
    auto sink = [](void *, const char *) { return true; };
    // The width runs from 1 to 80 with the input length, and an odd length sets the last argument.
    // 81 bytes give width 2 and 1.
    Wrapper::wordWrap(in, nullptr, false, 2, 1 + in.size() % 80, sink, in.size() % 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    uint8_t mode = data[0];
    Charset::Id cs = sets[data[1] % (sizeof sets / sizeof sets[0])];
    std::string_view in((const char *)data + 2, size - 2);
    // The low two bits choose the target, and header blocks get two of the four values. Bit 2 is
    // the fixed flag there: mode 4 is a header block with its set fixed, mode 0 one without.
    switch (mode % 4) {
    case 0:
    case 1: headerBlock(in, cs, mode & 4); break;
    case 2: headerValue(in, cs); break;
    default: decoders(in, cs); break;
    }
    return 0;
}
