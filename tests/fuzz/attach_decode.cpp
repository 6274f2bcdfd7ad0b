// Fuzzes the attachment decoders. The first byte picks the target and a small
// parameter: uuencoded lines, the uuencode stream decoder (whole against pieces),
// base64 across lines (whole against pieces), part markers and the join, or the
// whole decoding of the input stored as a message file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "message/attachment_decoder.h"
#include "message/binary_text.h"
#include "message/uu_decoder.h"

namespace {

// The end of the input counts as a line end, so "a\n" gives "a" and an empty line, and empty input
// gives one empty line. The views point into the input and copy nothing.
std::vector<std::string_view> lines(std::string_view in) {
    std::vector<std::string_view> out;
    size_t b = 0;
    for (size_t i = 0; i <= in.size(); ++i)
        if (i == in.size() || in[i] == '\n') {
            out.push_back(in.substr(b, i - b));
            b = i + 1;
        }
    return out;
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// With param from 0 to 51 the capacity runs from 1 to 154, so it falls both below and above the 63
// bytes that one uuencoded line can hold.
void uuLines(std::string_view in, unsigned param) {
    size_t capacity = 1 + param * 3;
    // The 16 bytes past the capacity are a guard area; a changed byte there means the decoder
    // wrote beyond its limit.
    std::vector<char> out(capacity + 16);
    for (std::string_view l : lines(in)) {
        for (bool binary : {true, false}) {
            std::fill(out.begin(), out.end(), '\x5a');
            size_t n = UuDecoder::lineDecode(l.data(), l.size(), out.data(), capacity, binary);
            // Outside binary mode one byte of the capacity must stay unused, so a capacity of 1
            // allows no decoded bytes at all.
            check(n <= 63 && n + (binary ? 0 : 1) <= capacity);
            for (size_t i = capacity; i < out.size(); ++i) check(out[i] == '\x5a');
        }
        // uuDecode() takes a C string, so the line is copied to get a terminator; a null byte
        // inside the line ends it early for this call.
        std::string z(l);
        (void)BinaryText::uuDecode(z.c_str(), out.data(), capacity, true);
        std::string name;
        // The name comes from the message, so it must not be able to lead out of a directory.
        if (BinaryText::uuLineStart(l, &name)) check(name.find('/') == std::string::npos && name != "..");
        (void)BinaryText::uuLineStop(l);
        (void)BinaryText::uuLineData(l);
    }
}

// Pieces of 1 to 52 bytes cut lines at arbitrary places, so the state has to carry an unfinished
// line from one step to the next. Both states must start with the same continuation flag, or the
// results could rightly differ.
void uuStream(std::string_view in, unsigned param) {
    size_t piece = 1 + param;
    UuDecoder::State whole, cut;
    whole.continuation = cut.continuation = (param & 1) != 0;
    std::string a, b;
    UuDecoder::decodeStep(in, &a, &whole);
    bool endA = UuDecoder::decodeEnd(&a, &whole);
    for (size_t at = 0; at < in.size(); at += piece) UuDecoder::decodeStep(in.substr(at, piece), &b, &cut);
    bool endB = UuDecoder::decodeEnd(&b, &cut);
    check(a == b && endA == endB && whole.filename == cut.filename && whole.lines == cut.lines);
}

void base64(std::string_view in, unsigned param) {
    size_t piece = 1 + param;
    UuDecoder::Base64State one, many;
    // base64Line() is given no output size, so the buffers must be large enough beforehand. The
    // second has 3 spare bytes per piece: 10 input bytes in pieces of 4 give 14 bytes for the
    // first and 23 for the second.
    std::string a(in.size() / 4 * 3 + 8, '\0'), b(in.size() / 4 * 3 + 8 + 3 * (in.size() / piece + 1), '\0');
    size_t na = UuDecoder::base64Line(in.data(), in.size(), a.data(), &one);
    na += UuDecoder::base64End(a.data() + na, &one);
    size_t nb = 0;
    for (size_t at = 0; at < in.size(); at += piece) {
        std::string_view p = in.substr(at, piece);
        nb += UuDecoder::base64Line(p.data(), p.size(), b.data() + nb, &many);
    }
    nb += UuDecoder::base64End(b.data() + nb, &many);
    // Only the decoded lengths are compared, as the buffers differ in size and end in unused
    // bytes.
    check(na == nb && a.compare(0, na, b, 0, nb) == 0);
}

void markers(std::string_view in, unsigned param) {
    std::vector<AttachmentDecoder::JoinRow> rows;
    for (std::string_view l : lines(in)) {
        std::string base;
        unsigned long part = 0, total = 0;
        if (AttachmentDecoder::subjectPart(l, &base, &part, &total))
            check(part >= 1 && part <= total && total <= 999 && !base.empty());
        // The other two fields are derived from the line length so that the input steers them: a
        // line of 5 characters gives 185 and false.
        rows.push_back({l, int64_t(l.size()) * 37, (l.size() & 1) == 0});
    }
    std::vector<size_t> order;
    std::vector<uint32_t> missing;
    // Keeps the choice inside the list: with 10 rows, a param of 23 picks row 3.
    size_t chosen = rows.empty() ? 0 : param % rows.size();
    if (AttachmentDecoder::join(rows, chosen, &order, &missing) == AttachmentDecoder::JOIN_OK) {
        // A successful join has at least two parts, and the chosen row must be among them.
        check(order.size() >= 2);
        bool found = false;
        for (size_t i : order) found |= i == chosen;
        check(found);
    }
}

// The input as a message file, decoded as each kind.
void fileDecode(std::string_view in, unsigned param) {
    // Made once per process; later runs overwrite the same message file.
    static std::string dir;
    if (dir.empty()) {
        char t[] = "/tmp/vmfuzz-decode-XXXXXX";
        if (!mkdtemp(t)) return;
        dir = t;
    }
    std::string msg = dir + "/msg.vmf", out = dir + "/out.bin";
    FILE *f = fopen(msg.c_str(), "wb");
    if (!f) return;
    fwrite(in.data(), 1, in.size(), f);
    fclose(f);
    // Bit 16 overrides the kind from the low two bits. A param of 13 is 8 + 4 + 1: kind 1,
    // starting halfway into the input, with a content type given.
    AttachType kind = (param & 16) ? attachQuoted : AttachType(param % 4);
    uint64_t offset = (param & 4) ? in.size() / 2 : 0;
    AttachmentDecoder::Result r;
    bool ok = AttachmentDecoder::decode({msg, msg}, offset, out.c_str(),
                                        (param & 8) ? "application/octet-stream" : nullptr, kind, nullptr, nullptr, &r);
    struct stat st;
    // The output file must exist exactly when decoding succeeds, so a failure may leave no partial
    // file behind.
    check(ok == (stat(out.c_str(), &st) == 0));
    // Without this, a file from one run would make the check above misjudge a failure in the next.
    unlink(out.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::string_view in(reinterpret_cast<const char *>(data) + 1, size - 1);
    // One byte gives both values: 69 leaves remainder 4, which picks fileDecode, and a param of
    // 13.
    unsigned param = data[0] / 5;
    switch (data[0] % 5) {
    case 0: uuLines(in, param); break;
    case 1: uuStream(in, param); break;
    case 2: base64(in, param); break;
    case 3: markers(in, param); break;
    case 4: fileDecode(in, param); break;
    }
    return 0;
}
