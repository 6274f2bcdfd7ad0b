// vellomark-cli decode: attachments saved under safe names inside the folder,
// a posting spread over several articles joined by its part markers, and the
// parts that are missing named by number.
#include <signal.h>

#include "cli/cli_runner.h"
#include "message/yenc_fixture.h"

namespace {

// Runs decode on articles that the tests write or copy from fixtures, then checks the exit status,
// the printed lines and the output folder. uuLine feeds posting, which spreads one uuencoded file
// over three articles; manyParts writes one article with base64 attachments, and yencfix supplies
// the yEnc ones. SetUp creates the output folder before a test body runs, and saved lists what
// decode left in it.
std::string uuLine(const std::string &bytes) {
    // Zero becomes a backtick where the formula alone would give a space, so no line ends in
    // blanks. A full line of 45 bytes starts with 45 + 32 = 77, the letter M.
    auto enc = [](int v) { return char(v ? (v & 63) + 32 : '`'); };
    std::string line(1, enc(int(bytes.size())));
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // A short last group is padded with zero bytes and still gives four characters; the length
        // character tells how many bytes count. A line of 40 bytes has 14 groups, the last with
        // one real byte.
        unsigned char a = bytes[i], b = i + 1 < bytes.size() ? bytes[i + 1] : 0,
                      c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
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
        // Rounds up so that three parts hold every line: 4000 bytes make 89 lines, per is 91 / 3 =
        // 30, and the articles get 30, 30 and 29.
        size_t per = (lines.size() + 2) / 3;
        for (int part = 1; part <= 3; ++part) {
            std::string path = work_ + "/part" + std::to_string(part) + ".txt";
            std::ofstream f(path, std::ios::binary);
            f << "From: Poster <poster@example.net>\nNewsgroups: alt.binaries.test\n"
              << "Subject: data.bin (" << part << "/3)\nMessage-ID: <part" << part << "@example.net>\n"
              << "Date: Sat, 23 Mar 2024 10:0" << part << ":00 +0000\n\n";
            // The begin line is in the first article and the end line in the last, so the middle
            // one is bare data whose place is given by the (2/3) in its Subject.
            if (part == 1) f << "begin 644 data.bin\n";
            for (size_t i = (part - 1) * per; i < std::min(lines.size(), part * per); ++i) f << lines[i] << "\n";
            if (part == 3) f << "`\nend\n";
            paths.push_back(path);
        }
        return paths;
    }
    std::string out() const { return work_ + "/out"; }
    std::vector<std::string> saved() const {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(out())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    void SetUp() override {
        CliTest::SetUp();
        std::filesystem::create_directories(out());
    }
};

TEST_F(DecodeTest, PostingOverThreeArticlesJoinedByPartMarkers) {
    std::string data;
    // The i / 13 term keeps the bytes from simply repeating every 256, so a part put in the wrong
    // place changes the result.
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
    EXPECT_TRUE(saved().empty());

    // Without article 1 there is no begin line, so the gap has to show from the markers (2/3) and
    // (3/3).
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
        if (!e.is_regular_file() || p.rfind(home_, 0) == 0 || p.rfind(root_ + "/std", 0) == 0) continue;
        // A result of 0 from rfind(x, 0) means that the path starts with x. The slash after out()
        // keeps a sibling folder such as out2 from passing; the copied inputs lie directly in
        // work_.
        EXPECT_TRUE(p.rfind(out() + "/", 0) == 0 || e.path().parent_path() == work_) << p;
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "tool.bin"), names.end());
    // One printed path for each file on disk: had two attachments been saved over each other under
    // one name, there would be more lines than names.
    EXPECT_EQ(lines(r.out), names.size());
}

TEST_F(DecodeTest, FailuresAndUsageErrors) {
    std::string f = copy("mime/uuencode.vmf");
    // Status 2 stands for a command line that cannot be run: no target, no input, an unknown
    // option. Status 1 is for a valid command whose work failed.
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
    // The absent file comes first, to show that decode goes on to the next article although the
    // run counts as failed.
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
    // The numbers in given count parts from 1, and saved is the exact folder listing expected
    // afterwards. A missing part leaves nothing there, while a part with a wrong CRC still gives a
    // file, marked as failed in its name.
    struct Case {
        const char *what;
        yencfix::Shape shape;
        std::vector<size_t> given;
        const char *says;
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

namespace {
// One article with `parts` base64 attachments of 12 bytes each, or of about
// `bytes` bytes (57 a line).
std::string manyParts(const std::string &path, size_t parts, size_t bytes = 0) {
    std::ofstream f(path, std::ios::binary);
    f << "From: a@example.net\nNewsgroups: alt.test\nSubject: many\nMessage-ID: <many@example.net>\n"
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"BB\"\n\n";
    // These 76 characters decode to 57 bytes without padding, so the line can be repeated with no
    // equals sign in the middle of the data.
    const std::string line = "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5emFiY2Rl\n";
    for (size_t i = 0; i < parts; ++i) {
        f << "--BB\nContent-Type: application/octet-stream; name=\"f" << i << ".bin\"\n"
          << "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"f" << i << ".bin\"\n\n";
        if (!bytes) f << "aGVsbG8gd29ybGQK\n";
        // Rounds up to whole lines: 96 << 20 bytes take 1766023 of them, 15 bytes more than asked.
        for (size_t b = 0; b < bytes; b += 57) f << line;
    }
    f << "--BB--\n";
    return path;
}
} // namespace

// One article writes at most DecodeMaxFiles files and names what it left out.
TEST_F(DecodeTest, AtMostDecodeMaxFilesFromOneArticle) {
    std::string article = manyParts(work_ + "/many.txt", 12);
    ASSERT_EQ(run({"config", "set", "DecodeMaxFiles", "5"}).status, 0);
    CliResult r = run({"decode", article, "--to", out()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(saved().size(), 5u);
    EXPECT_NE(r.err.find(article + ": 7 more attachments not written: at most 5 files"), std::string::npos) << r.err;
    // A limit equal to the number of attachments lets them all through with status 0. The folder
    // is emptied first because decode does not replace the files of the earlier run.
    ASSERT_EQ(run({"config", "set", "DecodeMaxFiles", "12"}).status, 0);
    std::filesystem::remove_all(out());
    std::filesystem::create_directories(out());
    CliResult all = run({"decode", article, "--to", out()});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(saved().size(), 12u);
    CliResult shown = run({"config", "get", "DecodeMaxFiles"});
    EXPECT_EQ(shown.out, "12\n");
}

// SIGTERM or SIGINT in the middle of a decoding: the unfinished file is removed.
TEST_F(DecodeTest, ACancelledDecodingLeavesNoTemporaryFile) {
    std::string article = manyParts(work_ + "/big.txt", 1, 96 << 20);
    for (int signal : {SIGTERM, SIGINT, SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove_all(out());
        std::filesystem::create_directories(out());
        std::string errPath = root_ + "/cancel.err";
        pid_t pid = fork();
        if (pid == 0) exec({"decode", article, "--to", out()}, "/dev/null", "/dev/null", errPath);
        // Until the decoding has begun its file.
        for (int i = 0; i < 2000 && std::filesystem::is_empty(out()); ++i) usleep(1000);
        // The wait above ends once something appears in the folder; this pause lets the decoding
        // get further into its data before the signal.
        usleep(5000);
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        // A process killed outright by the signal fails this check; it would have had no chance to
        // remove its unfinished file.
        ASSERT_TRUE(WIFEXITED(status)) << "the signal was not caught";
        // The shell's convention: 143 for SIGTERM (15), 130 for SIGINT (2).
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_NE(slurp(errPath).find("cancelled"), std::string::npos) << slurp(errPath);
        std::vector<std::string> left;
        for (const auto &e : std::filesystem::directory_iterator(out())) left.push_back(e.path().filename());
        EXPECT_TRUE(left.empty()) << left[0];
    }
}
