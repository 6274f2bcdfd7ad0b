// vellomark-cli decode: attachments saved under safe names inside the folder,
// a posting spread over several articles joined by its part markers, and the
// parts that are missing named by number.
#include "cli/cli_runner.h"
#include "message/yenc_fixture.h"

namespace {

// Builds encoded postings, passes them to vellomark-cli decode and compares the saved files, the
// messages and the exit status with what went in. uuLine encodes one line, and posting spreads
// such lines over three articles whose subjects carry the part numbers; yEnc postings come from
// the yencfix helper. The output folder is made before each test, and saved lists its contents, so
// a test can show both what was written and that nothing was.
std::string uuLine(const std::string &bytes) {
    // Maps six bits to a printable character by adding 32, with a backquote for zero in place of a
    // space. A full line of 45 bytes starts with 45 + 32 = 77, which is "M".
    auto enc = [](int v) { return char(v ? (v & 63) + 32 : '`'); };
    std::string line(1, enc(int(bytes.size())));
    // Takes three bytes at a time and fills a short last group with zeros. The length character at
    // the front tells the decoder how many bytes are real.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned char a = bytes[i], b = i + 1 < bytes.size() ? bytes[i + 1] : 0,
                      c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        // Three bytes are cut into four groups of six bits. "Cat" is 0x43 0x61 0x74, which gives
        // 16, 54, 5 and 52 and is written as "0V%T".
        line += enc(a >> 2);
        line += enc(((a & 3) << 4) | (b >> 4));
        line += enc(((b & 15) << 2) | (c >> 6));
        line += enc(c & 63);
    }
    return line;
}

class DecodeTest : public CliTest {
protected:
    // data.bin in three uuencoded articles; returns the paths in part order.
    std::vector<std::string> posting(const std::string &data) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < data.size(); i += 45) lines.push_back(uuLine(data.substr(i, 45)));
        std::vector<std::string> paths;
        // Division rounded up, so three parts hold all the lines. 4000 bytes make 89 lines, per is
        // 30, and the parts get 30, 30 and 29.
        size_t per = (lines.size() + 2) / 3;
        for (int part = 1; part <= 3; ++part) {
            std::string path = work_ + "/part" + std::to_string(part) + ".txt";
            std::ofstream f(path, std::ios::binary);
            f << "From: Poster <poster@example.net>\nNewsgroups: alt.binaries.test\n"
              << "Subject: data.bin (" << part << "/3)\nMessage-ID: <part" << part << "@example.net>\n"
              << "Date: Sat, 23 Mar 2024 10:0" << part << ":00 +0000\n\n";
            // Only the first part has the begin line and only the last the end line, so the middle
            // article can be placed by its subject alone.
            if (part == 1) f << "begin 644 data.bin\n";
            // The upper bound is clipped to the number of lines, as the last part may be short:
            // for 89 lines it stops at 89, not 90.
            for (size_t i = (part - 1) * per; i < std::min(lines.size(), part * per); ++i) f << lines[i] << "\n";
            if (part == 3) f << "`\nend\n";
            paths.push_back(path);
        }
        return paths;
    }
    std::string out() const { return work_ + "/out"; }
    std::vector<std::string> saved() const {
        std::vector<std::string> names;
        // Directory order is unspecified, so the names are sorted before they are compared.
        for (const auto &e : std::filesystem::directory_iterator(out())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    void SetUp() override {
        CliTest::SetUp();
        // The folder has to exist beforehand: decode fails with status 1 when --to names an absent
        // one, as FailuresAndUsageErrors checks.
        std::filesystem::create_directories(out());
    }
};

TEST_F(DecodeTest, PostingOverThreeArticlesJoinedByPartMarkers) {
    std::string data;
    // i * 7 alone would repeat after 256 bytes; the slower i / 13 shifts the pattern, so parts
    // joined in the wrong order change the result.
    for (int i = 0; i < 4000; ++i) data += char((i * 7 + i / 13) & 0xFF);
    std::vector<std::string> p = posting(data);
    // Given out of order: the markers decide.
    CliResult r = run({"decode", p[2], p[0], p[1], "--to", out()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out() + "/data.bin\n");
    EXPECT_EQ(slurp(out() + "/data.bin"), data);

    // A second run does not replace what is there.
    CliResult again = run({"decode", p[0], p[1], p[2], "--to", out()});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(lines(again.err), 1u) << again.err;
    EXPECT_EQ(slurp(out() + "/data.bin"), data);
}

TEST_F(DecodeTest, MissingPartsNamedByNumber) {
    std::vector<std::string> p = posting(std::string(3000, 'x'));
    CliResult r = run({"decode", p[0], p[2], "--to", out()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("part 2 missing"), std::string::npos) << r.err;
    // An incomplete uuencoded posting leaves no partial file behind.
    EXPECT_TRUE(saved().empty());

    // Without part 1 there is no begin line, so the gap can only be known from the subject
    // markers.
    r = run({"decode", p[1], p[2], "--to", out()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("part 1 missing"), std::string::npos) << r.err;
    EXPECT_TRUE(saved().empty());
}

TEST_F(DecodeTest, HostileNamesStayInsideTheFolder) {
    CliResult r = run({"decode", copy("mime/hostile-names.vmf"), copy("mime/uuencode.vmf"), "--to", out()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names = saved();
    EXPECT_GE(names.size(), 7u);
    // Nothing anywhere else under the temporary root but the inputs and the outputs.
    for (const auto &e : std::filesystem::recursive_directory_iterator(root_)) {
        std::string p = e.path();
        // rfind(x, 0) == 0 tests for a prefix. The home and the paths starting with "/std" under
        // the root are left out of the check.
        if (!e.is_regular_file() || p.rfind(home_, 0) == 0 || p.rfind(root_ + "/std", 0) == 0) continue;
        // The slash after out() keeps a sibling whose name merely starts with "out" from passing.
        // Files directly in work_ are the copied inputs.
        EXPECT_TRUE(p.rfind(out() + "/", 0) == 0 || e.path().parent_path() == work_) << p;
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "tool.bin"), names.end());
    // decode prints one line for each file it saved.
    EXPECT_EQ(lines(r.out), names.size());
}

TEST_F(DecodeTest, FailuresAndUsageErrors) {
    std::string f = copy("mime/uuencode.vmf");
    // Status 2 means the command line was wrong, here no --to; status 1 further down means the
    // command was valid but the work failed.
    EXPECT_EQ(run({"decode", f}).status, 2);
    EXPECT_EQ(run({"decode", "--to", out()}).status, 2);
    EXPECT_EQ(run({"decode", f, "--to", out(), "--bogus"}).status, 2);
    EXPECT_EQ(run({"decode", "--help"}).status, 0);
    CliResult noDir = run({"decode", f, "--to", work_ + "/absent"});
    EXPECT_EQ(noDir.status, 1);
    EXPECT_EQ(lines(noDir.err), 1u) << noDir.err;
    CliResult none = run({"decode", copy("mime/plain.vmf"), "--to", out()});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no attachment"), std::string::npos) << none.err;
    // An unreadable input gives status 1 and one message, but the other file is still decoded.
    CliResult missing = run({"decode", work_ + "/absent.vmf", f, "--to", out()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(lines(missing.err), 1u) << missing.err;
    EXPECT_FALSE(saved().empty()) << "the file that is there was not decoded";
}

TEST_F(DecodeTest, YencPartsJoinedByTheirOwnNumbers) {
    std::string data;
    for (int i = 0; i < 20000; ++i) data += char((i * 31 + i / 7) & 0xFF);
    yencfix::Posting p = yencfix::posting(work_, data, {.parts = 3, .name = "video.mkv"}, "y");
    CliResult r = run({"decode", p.files[1], p.files[2], p.files[0], "--to", out()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out() + "/video.mkv\n");
    EXPECT_EQ(slurp(out() + "/video.mkv"), data);
}

TEST_F(DecodeTest, YencFaultsNamedByPart) {
    std::string data(9000, 'q');
    struct Case {
        const char *what;
        yencfix::Shape shape;
        // Part numbers counted from 1, so the loop below takes files[k - 1].
        std::vector<size_t> given;
        const char *says;
        // What must be in the folder afterwards: nothing when parts are missing, but a file with a
        // marked name when all parts came and one failed its check.
        std::vector<std::string> saved;
    } cases[] = {
        {"a part missing", {.parts = 3}, {1, 3}, "data.bin: part 2 missing", {}},
        {"the first part missing", {.parts = 4}, {2, 4}, "data.bin: parts 1, 3 missing", {}},
        {"a bad CRC",
         {.parts = 3, .badPcrc = 2},
         {1, 2, 3},
         "failed its CRC or size check (2)",
         {"data (failed check).bin"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, or files saved by an earlier one would appear in saved().
        std::filesystem::remove_all(out());
        std::filesystem::create_directories(out());
        yencfix::Posting p = yencfix::posting(work_, data, c.shape, "f");
        std::vector<std::string> args = {"decode"};
        for (size_t k : c.given) args.push_back(p.files[k - 1]);
        args.insert(args.end(), {"--to", out()});
        CliResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(saved(), c.saved);
    }
}

} // namespace
