// Fuzzes the header buffer and the header-value coders. The first byte picks what
// the rest of the input goes to: a whole header block, one header value in some
// character set, or the date parser and the body decoders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "message/bintext.h"
#include "message/dateparse.h"
#include "message/format.h"
#include "message/hdrbuf.h"

namespace {

const IMsg::Charset sets[] = {IMsg::ISO_8859_1, IMsg::ISO_8859_2, IMsg::ISO_8859_7, IMsg::KOI8_R,
                              IMsg::MACINTOSH,  IMsg::WINDOWS_1251, IMsg::WINDOWS_1252, IMsg::UTF8,
                              IMsg::US_ASCII,   IMsg::ISO_8859_15,  IMsg::NO_CHARSET};

void headerBlock(std::string_view in, IMsg::Charset cs, bool fixed) {
    std::vector<std::string> lines;
    size_t b = 0;
    for (size_t i = 0; i <= in.size(); ++i)
        if (i == in.size() || in[i] == '\n') {
            lines.emplace_back(in.substr(b, i - b));
            b = i + 1;
        }
    HdrBuf h;
    if (cs != IMsg::NO_CHARSET) h.CharsetSet(cs, fixed);
    size_t at = 0;
    HdrBuf::LineSource src = [&](std::string *l) -> int {
        if (at >= lines.size()) return 0;
        *l = lines[at++];
        return 1;
    };
    (void)h.Read(src);
    (void)h.Read(src);   // a section header, when there is more
    std::string out;
    (void)h.StringMessageID();
    (void)h.DateTime();
    (void)h.CharsetGet();
    (void)h.EncodingGet();
    HdrBuf::refCreate(h.StringReferences(), h.StringMessageID(), &out);
    h.encode(&out, h.StringSubject());
    std::string name, email;
    HdrBuf::SplitFrom(h.string(HdrBuf::vsFrom), &name, &email);
    (void)HdrBuf::writeHeader([](std::string_view) { return true; }, h.StringSubject());
}

void headerValue(std::string_view in, IMsg::Charset cs) {
    std::string out, enc, back;
    HdrBuf::HeaderDecode(&out, in, cs);
    HdrBuf::hdrEncode(&enc, out, cs);
    HdrBuf::HeaderDecode(&back, enc, IMsg::ISO_8859_1);
    HdrBuf::refCleanup(in, &out);
    std::string name, email;
    HdrBuf::SplitFrom(in, &name, &email);
    size_t s, e;
    (void)IMsg::EmailFind(in, &s, &e);
    (void)IMsg::NewsCheck(in);
    (void)IMsg::MsgidCheck(in);
}

void decoders(std::string_view in, IMsg::Charset cs) {
    (void)DATEPARSE::parse(in);
    std::string out;
    IMsg::QPSTATE qp;
    IMsg::QuoteDecodeStep(in, &out, &qp);
    IMsg::QuoteDecodeEnd(&out, &qp);
    (void)IMsg::QuoteDecode(cs, &out, in);
    BINTEXT::B64STATE b64;
    BINTEXT::base64DecodeStep(in, &out, &b64, true);
    BINTEXT::base64DecodeEnd(&out, &b64, true);
    char buf[64];
    (void)BINTEXT::base64Decode(in, buf, sizeof buf, false);
    IMsg::ConvState state;
    for (size_t i = 0; i < in.size(); i += 3)
        (void)IMsg::CharsetConvert(cs, in.substr(i, 3), IMsg::UTF8, &out, &state);
    (void)IMsg::CharsetConvert(IMsg::UTF8, in, cs, &out);
    auto sink = [](void *, const char *) { return true; };
    FORMAT::wordWrap(in, nullptr, false, 2, 1 + in.size() % 80, sink, in.size() % 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    uint8_t mode = data[0];
    IMsg::Charset cs = sets[data[1] % (sizeof sets / sizeof sets[0])];
    std::string_view in((const char *)data + 2, size - 2);
    switch (mode % 4) {
    case 0:
    case 1: headerBlock(in, cs, mode & 4); break;
    case 2: headerValue(in, cs); break;
    default: decoders(in, cs); break;
    }
    return 0;
}
