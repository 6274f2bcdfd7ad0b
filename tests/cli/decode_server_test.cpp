// yEnc postings as the test kit's load-articles posts them to the real INN
// server: fetched with vellomark-cli, decoded from the stored message files in
// a shuffled order, and each file's CRC recomputed outside the program against
// the one the poster wrote in its "=yend" lines.
#include <algorithm>
#include <map>
#include <random>
#include <regex>

#include "cli/cli_runner.h"
#include "support/inn_server.h"

namespace {

namespace fs = std::filesystem;

class DecodeServerTest : public InnServer, public CliHome {
protected:
    void SetUp() override {
        InnServer::SetUp();
        if (IsSkipped()) return;
        homeMake();
        CliResult r = run({"server", "add", "Inn", "--host", inn().host(), "--port", std::to_string(inn().port()),
                           "--security", "none"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override { homeRemove(); }

    std::vector<std::string> stored(const std::string &group) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file() && it->path().parent_path().filename() == group) out.push_back(it->path());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(DecodeServerTest, LoadArticlesYencPostingsDecodeToTheirCrc) {
    std::string out;
    ASSERT_TRUE(
        inn().loadArticles("local.test", 8, {"--mix", "yenc=1", "--yenc-parts", "4", "--binary-size", "30000"}, &out))
        << out;
    ASSERT_EQ(run({"subscribe", "--later", "local.test", "--server", "Inn", "--articles"}).status, 0);
    CliResult fetched = run({"fetch"});
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    std::vector<std::string> files = stored("local.test");
    ASSERT_EQ(files.size(), 8u);

    // What the poster says each file is: name, size and CRC from the article text.
    std::map<std::string, std::pair<uint64_t, std::string>> want;
    std::regex begin("=ybegin part=\\d+ total=4 line=\\d+ size=(\\d+) name=(\\S+)"), end(" crc32=([0-9a-f]{8})");
    for (const std::string &f : files) {
        std::string text = slurp(f);
        std::smatch b, e;
        ASSERT_TRUE(std::regex_search(text, b, begin)) << f;
        ASSERT_TRUE(std::regex_search(text, e, end)) << f;
        want[b[2]] = {std::stoull(b[1]), e[1]};
    }
    ASSERT_EQ(want.size(), 2u);

    std::mt19937 rng(5);
    std::shuffle(files.begin(), files.end(), rng);
    std::string to = work_ + "/out";
    fs::create_directories(to);
    std::vector<std::string> args = {"decode"};
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.end(), {"--to", to});
    CliResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto &[name, sizeCrc] : want) {
        std::string path = to + "/" + name;
        ASSERT_TRUE(fs::exists(path)) << name;
        EXPECT_EQ(fs::file_size(path), sizeCrc.first) << name;
        std::string crc, err;
        ASSERT_EQ(InnProcess::run({"/usr/bin/env", "python3", "-c",
                                   "import sys, zlib; print('%08x' % (zlib.crc32(open(sys.argv[1], 'rb').read()) & "
                                   "0xffffffff), end='')",
                                   path},
                                  &crc, &err),
                  0)
            << err;
        EXPECT_EQ(crc, sizeCrc.second) << name;
    }
}

// A posting fetched as headers only: decode names the parts that are only
// headers and the commands that fetch their bodies, show refuses such a message
// unless --fetch downloads its body first, and the commands named work.
TEST_F(DecodeServerTest, HeaderOnlyPartsAreNamedAndFetchedOnRequest) {
    std::string out;
    ASSERT_TRUE(
        inn().loadArticles("local.test", 4, {"--mix", "yenc=1", "--yenc-parts", "4", "--binary-size", "20000"}, &out))
        << out;
    ASSERT_EQ(run({"subscribe", "--later", "local.test", "--server", "Inn", "--headers"}).status, 0);
    ASSERT_EQ(run({"fetch"}).status, 0);
    // The four parts of one posting (the group may hold others' articles too), in part order.
    std::map<std::string, std::map<int, std::string>> postings;
    std::regex subject("\nSubject: (.*) yEnc \\((\\d+)/4\\)");
    for (const std::string &f : stored("local.test")) {
        std::string text = slurp(f);
        std::smatch m;
        if (std::regex_search(text, m, subject)) postings[m[1]][std::stoi(m[2])] = f;
    }
    std::vector<std::string> files;
    for (const auto &[name, parts] : postings)
        if (parts.size() == 4 && files.empty())
            for (const auto &part : parts) files.push_back(part.second);
    ASSERT_EQ(files.size(), 4u);
    std::string to = work_ + "/out";
    fs::create_directories(to);

    std::vector<std::string> args = {"decode"};
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.end(), {"--to", to});
    CliResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("parts 1, 2, 3, 4 are only a header here"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'vellomark-cli attrs --set type=marked "), std::string::npos) << r.err;
    for (const std::string &f : files) EXPECT_NE(r.err.find(f), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no attachment"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(to));

    CliResult shown = run({"show", files[0]});
    EXPECT_EQ(shown.status, 1);
    EXPECT_NE(shown.err.find("only its header is here"), std::string::npos) << shown.err;
    EXPECT_TRUE(shown.out.empty()) << shown.out;
    shown = run({"show", "--fetch", files[0]});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("\nAttachments:\n"), std::string::npos) << shown.out; // from the body
    EXPECT_NE(run({"attrs", files[0]}).out.find("VELLOMARK:type: news\n"), std::string::npos);
    // Only that one: the others are headers still.
    EXPECT_EQ(run({"show", files[1]}).status, 1);

    // What decode advised, then decode again.
    std::vector<std::string> mark = {"attrs", "--set", "type=marked"};
    mark.insert(mark.end(), files.begin() + 1, files.end());
    CliResult marked = run(mark);
    ASSERT_EQ(marked.status, 0) << marked.err;
    ASSERT_EQ(run({"fetch"}).status, 0);
    r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), 1u) << r.out;
}

} // namespace
