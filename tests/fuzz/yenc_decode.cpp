// Fuzzes the yEnc decoder. The first byte picks the target and a small
// parameter: the kernels against each other (whole, in place, and cut in two),
// the control lines, CRC-32 combined from two pieces, or the input split into
// message files and decoded as a posting.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "message/attachment_decoder.h"
#include "message/yenc_decoder.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Decodes in two calls that share the escape flag and returns what both wrote. In place, source
// and destination are the same buffer, so the second call writes at n while it reads from cut.
std::string run(YencDecoder::Kernel k, std::string_view in, size_t cut, bool inPlace) {
    std::string buf(in), out(in.size(), '\0');
    char *dst = inPlace ? buf.data() : out.data();
    bool esc = false;
    // A cut at or past the end makes the second call an empty one, which is how the callers ask
    // for a whole decode.
    cut = cut < in.size() ? cut : in.size();
    size_t n = k(buf.data(), cut, dst, &esc);
    // Output may not outgrow input. In place, a larger n would overwrite bytes that the second
    // call has yet to read.
    check(n <= cut);
    size_t m = k(buf.data() + cut, buf.size() - cut, dst + n, &esc);
    check(n + m <= in.size());
    return std::string(dst, n + m);
}

void kernels(std::string_view in, unsigned param) {
    // The portable kernel's result is the reference that the others must match byte for byte.
    std::string want = run(YencDecoder::decodePortable, in, in.size(), false);
    for (YencDecoder::Kernel k : {YencDecoder::kernelSse2(), YencDecoder::kernelAvx2(), &YencDecoder::decode}) {
        // A kernel getter may give null, and that kernel is then left out.
        if (!k) continue;
        check(run(k, in, in.size(), false) == want);
        check(run(k, in, in.size(), true) == want);
        // With param up to 63 the cut lies between 0 and 441. When it falls right after an escape
        // character, the flag must carry the escape into the second call.
        check(run(k, in, param * 7, true) == want);
    }
}

void lines(std::string_view in, unsigned) {
    size_t b = 0;
    for (size_t i = 0; i <= in.size(); ++i) {
        if (i != in.size() && in[i] != '\n') continue;
        std::string_view l = in.substr(b, i - b);
        YencDecoder::Begin begin;
        YencDecoder::Part part;
        YencDecoder::End end;
        // The checks go one way: a line that a parser accepts must also pass the plain test for
        // its kind, but a line that passes the test may still fail to parse.
        if (YencDecoder::lineBegin(l, &begin)) check(YencDecoder::isBeginLine(l));
        if (YencDecoder::linePart(l, &part)) check(YencDecoder::isControl(l));
        if (YencDecoder::lineEnd(l, &end)) check(YencDecoder::isControl(l));
        b = i + 1;
    }
}

void crc(std::string_view in, unsigned param) {
    // Adding 1 allows a cut at the very end and keeps the divisor above zero for empty input.
    // Param 10 and 50 bytes give 130 % 51 = 28, so the second piece has 22 bytes.
    size_t cut = param * 13 % (in.size() + 1);
    uint32_t a = YencDecoder::crc32(0, in.data(), cut), b = YencDecoder::crc32(0, in.data() + cut, in.size() - cut);
    check(YencDecoder::crc32Combine(a, b, in.size() - cut) == YencDecoder::crc32(0, in.data(), in.size()));
}

// Names in the folder other than the message files.
std::vector<std::string> outputs(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strncmp(e->d_name, "msg", 3))
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// Split at "\x01" lines into up to four message files.
void files(std::string_view in, unsigned param) {
    // The folder is made once and serves every later input, so each run has to remove its files. A
    // leftover would be counted among the next run's outputs.
    static std::string dir;
    if (dir.empty()) {
        char t[] = "/tmp/vmfuzz-yenc-XXXXXX";
        if (!mkdtemp(t)) return;
        dir = t;
    }
    std::vector<std::string> paths;
    size_t b = 0;
    for (int k = 0; k < 4 && b <= in.size(); ++k) {
        // The fourth piece takes all that remains, separators included. An empty piece after a
        // final separator still becomes a file.
        size_t e = k == 3 ? std::string_view::npos : in.find("\n\x01\n", b);
        std::string_view piece = in.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
        std::string path = dir + "/msg" + std::to_string(k) + ".vmf";
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return;
        fwrite(piece.data(), 1, piece.size(), f);
        fclose(f);
        paths.push_back(path);
        if (e == std::string_view::npos) break;
        b = e + 3;
    }
    std::string out = dir + "/out.bin";
    AttachmentDecoder::Result r;
    // The offset is a third of the whole input, not of the first file, so it can lie past that
    // file's end.
    uint64_t offset = (param & 1) ? in.size() / 3 : 0;
    bool ok = AttachmentDecoder::decode(paths, offset, out.c_str(), nullptr, attachYEnc, nullptr, nullptr, &r);
    std::vector<std::string> made = outputs(dir);
    // Success leaves exactly the requested file, a failed check leaves the data under a marked
    // name, and every other error leaves nothing.
    if (ok) check(made.size() == 1 && made[0] == "out.bin");
    else if (r.error == AttachmentDecoder::CHECK_FAILED) check(made.size() == 1 && made[0] == "out (failed check).bin");
    else check(made.empty());
    for (const std::string &m : made) unlink((dir + "/" + m).c_str());
    AttachmentDecoder::Result c;
    // The check runs while the message files still exist. It must accept what decode accepted;
    // after a failed decode its answer is left open.
    AttachmentDecoder::Error e = AttachmentDecoder::yencCheck(paths, offset, &c);
    if (ok) check(e == AttachmentDecoder::OK);
    for (const std::string &p : paths) unlink(p.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::string_view in(reinterpret_cast<const char *>(data) + 1, size - 1);
    // The low two bits of the first byte pick the target and the upper six are the parameter. 42
    // gives target 2, the CRC test, with parameter 10.
    unsigned param = data[0] / 4;
    switch (data[0] % 4) {
    case 0: kernels(in, param); break;
    case 1: lines(in, param); break;
    case 2: crc(in, param); break;
    case 3: files(in, param); break;
    }
    return 0;
}
