// Decodes a uuencoded and a base64 attachment of about 200 MB each (20 MB with
// --quick) from message files into files, and the same encoded text with the
// system's uudecode and base64 -d in the same run, so that the ratios compare
// like with like on this machine. Encoded input bytes per second.
//   bench_decode [--quick]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "message/attachment_decoder.h"
#include "message/uu_decoder.h"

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

// Best of a few runs, so that a stray pause elsewhere on the machine does not
// decide the figure.
template <class F>
double best(int runs, F f) {
    double t = 1e30;
    for (int i = 0; i < runs; ++i) {
        double s = now();
        if (!f()) return -1;
        t = std::min(t, now() - s);
    }
    return t;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    const double target = quick ? 20e6 : 200e6; // encoded bytes
    const int runs = 3;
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
    double tUU = best(runs, decode("uu.vmf", attachUUEncode));
    bool uuSame = tUU > 0 && sameFile(path("ours.bin"), path("data.bin"));
    double tUUsys =
        best(runs, [&] { return shell("uudecode -o '" + path("theirs.bin") + "' '" + path("uu.vmf") + "'"); });
    double tB64 = best(runs, decode("b64.vmf", attachBase64));
    bool b64Same = tB64 > 0 && sameFile(path("ours.bin"), path("data.bin"));
    double tB64sys =
        best(runs, [&] { return shell("base64 -d '" + path("data.b64") + "' > '" + path("theirs.bin") + "'"); });

    // The line kernels alone, memory to memory, for what the file handling costs.
    std::string uuText = slurp(path("data.uu")), b64Text = slurp(path("data.b64"));
    std::string out(binSize + 4096, '\0');
    double tUUk = best(runs, [&] {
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
    double tB64k = best(runs, [&] {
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
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    if (tUU < 0 || tUUsys < 0 || tB64 < 0 || tB64sys < 0 || tUUk < 0 || tB64k < 0) {
        fprintf(stderr, "bench_decode: a decoding failed\n");
        return 1;
    }
    auto mbs = [](double bytes, double secs) { return bytes / secs / 1e6; };
    printf("decode_input_uuencode: %.0f MB\n", uuBytes / 1e6);
    printf("decode_input_base64: %.0f MB\n", b64Bytes / 1e6);
    printf("decode_uuencode: %.0f MB/s\n", mbs(uuBytes, tUU));
    printf("uudecode: %.0f MB/s\n", mbs(uuBytes, tUUsys));
    printf("decode_uuencode_vs_uudecode: %.2f x\n", tUUsys / tUU);
    printf("decode_base64: %.0f MB/s\n", mbs(b64Bytes, tB64));
    printf("base64_d: %.0f MB/s\n", mbs(b64Bytes, tB64sys));
    printf("decode_base64_vs_base64_d: %.2f x\n", tB64sys / tB64);
    printf("decode_uuencode_kernel: %.0f MB/s\n", mbs(uuBytes, tUUk));
    printf("decode_base64_kernel: %.0f MB/s\n", mbs(b64Bytes, tB64k));
    printf("decode_identical: %d\n", uuSame && b64Same ? 1 : 0);
    return uuSame && b64Same ? 0 : 1;
}
