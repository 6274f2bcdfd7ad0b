// Decodes a uuencoded, a base64 and a yEnc attachment of about 200 MB of
// encoded text each (20 MB with --quick) from message files into files, and
// beside them the same work done plainly in the same run: the system's
// uudecode and base64 -d on the same text, and memcpy of the yEnc text for
// the yEnc kernel. Figures are encoded input bytes per second, medians of five
// runs. The bounds leave out what the program does around them: the message
// header is read and the data found before decoding, and the output goes
// under a temporary name renamed into place once complete; memcpy checks
// nothing and writes every byte, the kernel skips line ends and escapes.
//   bench_decode [--quick]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "message/attachment_decoder.h"
#include "message/uu_decoder.h"
#include "message/yenc_decoder.h"
#include "message/yenc_encoder.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

uint64_t fileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

bool sameFile(const std::string &a, const std::string &b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(y), std::istreambuf_iterator<char>());
}

bool shell(const std::string &cmd) { return system(cmd.c_str()) == 0; }

// The median of a few runs: a stray pause elsewhere on this shared machine
// moves one run, not the figure.
template <class F>
double median(int runs, F f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        double s = now();
        if (!f()) return -1;
        t.push_back(now() - s);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// yEnc lines of 128 characters with the escapes yEnc 1.3 asks for.
std::string yencEncode(const std::string &data) {
    std::string out;
    out.reserve(data.size() + data.size() / 32);
    size_t col = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        unsigned char c = (unsigned char)(data[i] + 42);
        bool edge = col == 0 || col >= 127 || i + 1 == data.size();
        if (c == 0 || c == '\n' || c == '\r' || c == '=' || ((c == '\t' || c == ' ') && edge) ||
            (c == '.' && col == 0)) {
            out += '=';
            c = (unsigned char)(c + 64);
            ++col;
        }
        out += char(c);
        if (++col >= 128) {
            out += '\n';
            col = 0;
        }
    }
    if (col) out += '\n';
    return out;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    const double target = quick ? 20e6 : 200e6; // encoded bytes
    const int runs = 5;
    char t[] = "/tmp/vmbench-decode-XXXXXX";
    if (!mkdtemp(t)) return 1;
    const std::string dir = t;
    auto path = [&](const char *name) { return dir + "/" + name; };

    // Random data: uuencode makes 62 bytes of 45, base64 77 of 57.
    size_t binSize = size_t(target * 45 / 62);
    {
        std::mt19937_64 rng(42);
        std::string data(binSize, '\0');
        for (size_t i = 0; i + 8 <= data.size(); i += 8) {
            uint64_t v = rng();
            memcpy(&data[i], &v, 8);
        }
        std::ofstream(path("data.bin"), std::ios::binary) << data;
    }
    const std::string header = "From: Poster <poster@example.net>\nNewsgroups: alt.binaries.test\n"
                               "Subject: data.bin (1/1)\nMessage-ID: <bench@example.net>\n";
    bool ok = shell("uuencode '" + path("data.bin") + "' data.bin > '" + path("data.uu") + "'") &&
              shell("base64 '" + path("data.bin") + "' > '" + path("data.b64") + "'");
    if (!ok) {
        fprintf(stderr, "bench_decode: uuencode or base64 failed\n");
        return 1;
    }
    {
        std::ofstream(path("uu.vmf"), std::ios::binary) << header << "\nThe file:\n\n" << slurp(path("data.uu"));
        std::ofstream(path("b64.vmf"), std::ios::binary)
            << header
            << "MIME-Version: 1.0\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
               "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"data.bin\"\n\n"
            << slurp(path("data.b64"));
    }
    const double uuBytes = double(fileSize(path("data.uu"))), b64Bytes = double(fileSize(path("data.b64")));

    auto decode = [&](const char *in, AttachType kind) {
        return [&, in, kind] {
            return AttachmentDecoder::decodeFiles({path(in)}, 0, path("ours.bin").c_str(), "application/octet-stream",
                                                  kind, nullptr, nullptr);
        };
    };
    double tUU = median(runs, decode("uu.vmf", attachUUEncode));
    bool uuSame = tUU > 0 && sameFile(path("ours.bin"), path("data.bin"));
    double tUUsys =
        median(runs, [&] { return shell("uudecode -o '" + path("theirs.bin") + "' '" + path("uu.vmf") + "'"); });
    double tB64 = median(runs, decode("b64.vmf", attachBase64));
    bool b64Same = tB64 > 0 && sameFile(path("ours.bin"), path("data.bin"));
    double tB64sys =
        median(runs, [&] { return shell("base64 -d '" + path("data.b64") + "' > '" + path("theirs.bin") + "'"); });

    // The line kernels alone, memory to memory, for what the file handling costs.
    std::string uuText = slurp(path("data.uu")), b64Text = slurp(path("data.b64"));
    std::string out(binSize + 4096, '\0');
    double tUUk = median(runs, [&] {
        size_t o = 0;
        for (size_t at = uuText.find('\n') + 1; at < uuText.size();) {
            size_t nl = uuText.find('\n', at);
            if (nl == std::string::npos) nl = uuText.size();
            if (o + 80 > out.size()) break;
            o += UuDecoder::lineDecode(uuText.data() + at, nl - at, &out[o], 2000, true);
            at = nl + 1;
        }
        return o == binSize;
    });
    double tB64k = median(runs, [&] {
        UuDecoder::Base64State st;
        size_t o = 0;
        for (size_t at = 0; at < b64Text.size();) {
            size_t nl = b64Text.find('\n', at);
            if (nl == std::string::npos) nl = b64Text.size();
            o += UuDecoder::base64Line(b64Text.data() + at, nl - at, &out[o], &st);
            at = nl + 1;
        }
        o += UuDecoder::base64End(&out[o], &st);
        return o == binSize;
    });
    // yEnc: the same amount of encoded text, one part.
    std::string yData;
    {
        std::mt19937_64 rng(43);
        yData.resize(size_t(target / 1.02));
        for (size_t i = 0; i + 8 <= yData.size(); i += 8) {
            uint64_t v = rng();
            memcpy(&yData[i], &v, 8);
        }
    }
    std::string yText = yencEncode(yData);
    uint32_t yCrc = YencDecoder::crc32(0, yData.data(), yData.size());
    {
        char crc[16];
        snprintf(crc, sizeof crc, "%08x", yCrc);
        std::ofstream(path("y.vmf"), std::ios::binary)
            << header << "\n=ybegin line=128 size=" << yData.size() << " name=data.bin\n"
            << yText << "=yend size=" << yData.size() << " crc32=" << crc << "\n";
    }
    const double yBytes = double(yText.size());
    double tY = median(runs, decode("y.vmf", attachYEnc));
    bool ySame = tY > 0 && slurp(path("ours.bin")) == yData;
    // The kernel as the decoder uses it, line by line, memory to memory.
    std::string yOut(yData.size() + 64, '\0');
    double tYk = median(runs, [&] {
        size_t o = 0;
        bool esc = false;
        const char *p = yText.data(), *end = p + yText.size();
        while (p < end) {
            const char *nl = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
            if (!nl) nl = end;
            o += YencDecoder::decode(p, size_t(nl - p), &yOut[o], &esc);
            p = nl + 1;
        }
        return o == yData.size();
    });
    std::string yCopy(yText.size(), '\0');
    double tCopy = median(runs, [&] {
        memcpy(yCopy.data(), yText.data(), yText.size());
        return yCopy[yCopy.size() / 2] == yText[yText.size() / 2];
    });

    // The encoder's kernel on the same data, memory to memory, against memcpy of its input.
    std::string yEncoded;
    yEncoded.reserve(yText.size() + 1024);
    double tYe = median(runs, [&] {
        yEncoded.clear();
        YencEncoder::encode((const unsigned char *)yData.data(), yData.size(), &yEncoded);
        return yEncoded.size() >= yData.size();
    });
    std::string yPlain(yData.size(), '\0');
    double tCopyIn = median(runs, [&] {
        memcpy(yPlain.data(), yData.data(), yData.size());
        return yPlain[yPlain.size() / 2] == yData[yData.size() / 2];
    });

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    if (tUU < 0 || tUUsys < 0 || tB64 < 0 || tB64sys < 0 || tUUk < 0 || tB64k < 0 || tY < 0 || tYk < 0 || tYe < 0) {
        fprintf(stderr, "bench_decode: a decoding failed\n");
        return 1;
    }
    auto mbs = [](double bytes, double secs) { return bytes / secs / 1e6; };
    printf("decode_input_uuencode: %.0f MB\n", uuBytes / 1e6);
    printf("decode_input_base64: %.0f MB\n", b64Bytes / 1e6);
    printf("decode_uuencode: %.0f MB/s\n", mbs(uuBytes, tUU));
    printf("uudecode: %.0f MB/s\n", mbs(uuBytes, tUUsys));
    printf("decode_uuencode_vs_uudecode: %.2f x (at least 3)\n", tUUsys / tUU);
    printf("decode_base64: %.0f MB/s\n", mbs(b64Bytes, tB64));
    printf("base64_d: %.0f MB/s\n", mbs(b64Bytes, tB64sys));
    printf("decode_base64_vs_base64_d: %.2f x\n", tB64sys / tB64);
    printf("decode_uuencode_kernel: %.0f MB/s\n", mbs(uuBytes, tUUk));
    printf("decode_base64_kernel: %.0f MB/s\n", mbs(b64Bytes, tB64k));
    printf("decode_input_yenc: %.0f MB\n", yBytes / 1e6);
    printf("decode_yenc: %.0f MB/s\n", mbs(yBytes, tY));
    printf("decode_yenc_kernel: %.0f MB/s (%s)\n", mbs(yBytes, tYk), YencDecoder::kernelName());
    printf("memcpy: %.0f MB/s\n", mbs(yBytes, tCopy));
    printf("yenc_kernel_vs_memcpy: %.2f x (at least 0.20)\n", tCopy / tYk);
    printf("yenc_encode: %.0f MB/s\n", mbs(double(yData.size()), tYe));
    printf("yenc_encode_vs_memcpy: %.2f x (at least 0.2)\n", tCopyIn / tYe);
    printf("decode_identical: %d\n", uuSame && b64Same && ySame ? 1 : 0);
    return uuSame && b64Same && ySame ? 0 : 1;
}
