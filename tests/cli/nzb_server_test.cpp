// NZB downloads against the real INN: a binary posted in parts comes back
// identical from the NZB posting wrote and from one written of the stored
// parts; a segment the server lacks and one that is not yEnc are named by
// number, and the run after fetches only those; a run killed mid-job resumes
// without fetching again what its journal holds.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "cli/cli_runner.h"
#include "message/nzb_file.h"
#include "support/inn_server.h"

namespace {

namespace fs = std::filesystem;

// Downloads here start from postings the tests make themselves: postBinary composes and posts a
// file and hands back its NZB, nzbRead and nzbWrite let a test alter that NZB, and folder gives
// each run its own target.
class NzbServerTest : public InnServer, public CliHome {
protected:
    void SetUp() override {
        InnServer::SetUp();
        if (IsSkipped()) return;
        homeMake();
        CliResult r = run({"server", "add", "Inn", "--host", inn().host(), "--port", std::to_string(inn().port()),
                           "--security", "none", "--name", "Pat Poster", "--email", "pat@poster.test"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Small parts give many segments from little data. 50 KB is 51200 bytes, so 1,000,000
        // bytes make 19.5, that is 20 parts.
        ASSERT_EQ(run({"config", "set", "BinaryPartKB", "50"}).status, 0);
    }
    void TearDown() override { homeRemove(); }

    // Collects the regular files directly inside folders of this name, at whatever depth these
    // lie. Sorting is needed because directory order is unspecified; without such a folder the
    // list is empty.
    std::vector<std::string> files(const std::string &name) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory() && it->path().filename() == name)
                for (const fs::directory_entry &f : fs::directory_iterator(it->path()))
                    if (f.is_regular_file()) out.push_back(f.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Repeatable test data: the same seed gives the same bytes, so a failure can be reproduced.
    static std::string random(size_t n, uint32_t seed) {
        std::string data(n, '\0');
        for (char &ch : data) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of such a generator repeat after short periods, so the byte is taken
            // from bits 23 to 30. From seed 7 the first step gives 3429651764, shifted 408, cut to
            // the byte 0x98.
            ch = char(seed >> 23);
        }
        return data;
    }
    // Posts `data` as NAME in parts of 50 KB; the path of the NZB posting wrote.
    std::string postBinary(const std::string &name, const std::string &data) {
        std::string file = work_ + "/" + name;
        std::ofstream(file, std::ios::binary) << data;
        CliResult c = run({"compose", "--newsgroups", "local.test", "--subject", "Test", "--attach", file});
        // GoogleTest's ASSERT macros need a void function, so failures are recorded with EXPECT
        // and the caller stops on the empty path returned.
        EXPECT_EQ(c.status, 0) << c.err;
        CliResult p = run({"post"});
        EXPECT_EQ(p.status, 0) << p.err;
        // Gone before the download starts, so the file that comes back cannot be this one.
        fs::remove(file);
        // The name is compared whole, because Sent Messages also holds the parts and, after
        // several calls, the NZB files of other postings.
        for (const std::string &f : files("Sent Messages"))
            if (f.size() > 4 && fs::path(f).filename() == name + ".nzb") return f;
        ADD_FAILURE() << "no NZB of " << name << " in Sent Messages";
        return "";
    }
    std::string folder(const std::string &name) const {
        std::string d = work_ + "/" + name;
        fs::create_directories(d);
        return d;
    }
    // A parse error is recorded, yet the object is returned all the same, so callers assert the
    // sizes they rely on before they index into it.
    static NzbFile nzbRead(const std::string &text) {
        NzbFile nzb;
        std::string error;
        EXPECT_TRUE(NzbFile::parse(text, &nzb, &error)) << error;
        return nzb;
    }
    static void nzbWrite(const std::string &path, const NzbFile &nzb) {
        // The temporary stream is flushed and closed at the end of the statement, so a run started
        // next reads the whole file.
        std::ofstream(path, std::ios::binary) << NzbFile::write(nzb);
    }
};

TEST_F(NzbServerTest, APostedBinaryComesBackIdenticalFromEitherNzb) {
    const std::string data = random(1000 * 1000, 7); // 20 parts
    std::string nzbPath = postBinary("clip.bin", data);
    ASSERT_FALSE(nzbPath.empty());

    std::string out = folder("one");
    CliResult r = run({"nzb", nzbPath, "--to", out});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("clip.bin: complete (20 segments, 20 fetched now; CRC-32 of the whole file good)"),
              std::string::npos)
        << r.out;
    // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of binary data.
    EXPECT_TRUE(slurp(out + "/clip.bin") == data);
    // The distance from begin to end is the number of entries: the finished file alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1) << "no journal or part left";
    // Done is done: the file is left alone, nothing is fetched.
    r = run({"nzb", nzbPath, "--to", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("clip.bin: already in"), std::string::npos) << r.out;

    // An NZB written of the stored parts in Sent Messages, given in any order.
    std::vector<std::string> parts;
    // What is not an NZB in this folder is taken for a part, which the count of 20 confirms.
    for (const std::string &f : files("Sent Messages"))
        if (f.find(".nzb") == std::string::npos) parts.push_back(f);
    ASSERT_EQ(parts.size(), 20u);
    std::vector<std::string> args = {"nzb", "--from"};
    // Handed over last part first, so the segments can come out in order only if they are sorted
    // by part number.
    args.insert(args.end(), parts.rbegin(), parts.rend());
    CliResult w = run(args);
    ASSERT_EQ(w.status, 0) << w.err;
    NzbFile written = nzbRead(w.out), posted = nzbRead(slurp(nzbPath));
    ASSERT_EQ(written.files.size(), 1u);
    ASSERT_EQ(written.files[0].segments.size(), 20u);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(written.files[0].segments[i].number, i + 1);
        // The Message-IDs have to agree as well, or the written NZB would point at other articles
        // than the posted one.
        EXPECT_EQ(written.files[0].segments[i].msgid, posted.files[0].segments[i].msgid);
    }
    EXPECT_EQ(written.files[0].subject, posted.files[0].subject);
    EXPECT_EQ(written.files[0].groups, std::vector<std::string>{"local.test"});
    // What is no part of a binary posting is named and left out.
    CliResult mixed = run({"nzb", "--from", parts[0], nzbPath});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.err.find(nzbPath + ": "), std::string::npos) << mixed.err;
    NzbFile one = nzbRead(mixed.out);
    ASSERT_EQ(one.files.size(), 1u);
    EXPECT_EQ(one.files[0].segments.size(), 1u);

    std::string again = work_ + "/written.nzb";
    std::ofstream(again) << w.out;
    std::string two = folder("two");
    // Closes the circle: the NZB made from stored parts has to serve for a download as well as the
    // one posting wrote.
    r = run({"nzb", again, "--to", two});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(slurp(two + "/clip.bin") == data);
}

TEST_F(NzbServerTest, MissingAndBrokenSegmentsAreNamedAndFetchedLater) {
    const std::string data = random(500 * 1000, 11); // 10 parts
    std::string nzbPath = postBinary("gaps.bin", data);
    ASSERT_FALSE(nzbPath.empty());
    ASSERT_TRUE(inn().post("From: Ann <ann@poster.test>\nNewsgroups: local.test\nSubject: plain\n"
                           "Message-ID: <plain-nzb@poster.test>\n\nNo yEnc here.\n"));
    // bad is a copy and s refers into it, so good stays intact for the second run.
    NzbFile good = nzbRead(slurp(nzbPath)), bad = good;
    std::vector<NzbFile::Segment> &s = bad.files[0].segments;
    ASSERT_EQ(s.size(), 10u);
    // Indexes count from 0 and segments from 1, so s[2] is segment 3 and s[6] segment 7. The ids
    // stand without the angle brackets that the header line has.
    s[2].msgid = "not-there-3@poster.test";
    s[6].msgid = "plain-nzb@poster.test";
    s.erase(s.begin() + 8); // 9 is not in the NZB at all
    std::string badPath = work_ + "/bad.nzb";
    nzbWrite(badPath, bad);

    std::string out = folder("out");
    CliResult r = run({"nzb", badPath, "--to", out});
    EXPECT_EQ(r.status, 1) << r.err << r.out;
    // Of ten segments, 3 is unknown to the server, 9 is not listed and 7 has no yEnc data, which
    // leaves 1, 2, 4, 5, 6, 8 and 10, seven in all. The total stays 10 although the NZB lists
    // nine.
    EXPECT_NE(r.out.find("gaps.bin.vmpart: incomplete (10 segments, 7 fetched now): missing segments 3, 9; failed "
                         "segments 7"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("segment 7: no yEnc data in it"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("segments not in the NZB: 9"), std::string::npos) << r.err;
    // The final name appears only once the file is whole; until then the data stays under the
    // .vmpart name.
    EXPECT_FALSE(fs::exists(out + "/gaps.bin"));

    // The right NZB again: only what is not there yet is fetched.
    std::string goodPath = work_ + "/good.nzb";
    nzbWrite(goodPath, good);
    // The same target folder is what lets this run find the earlier work: 7 segments kept and 3
    // fetched make 10.
    r = run({"nzb", goodPath, "--to", out});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("gaps.bin: complete (10 segments, 7 from an earlier run, 3 fetched now;"), std::string::npos)
        << r.out;
    EXPECT_TRUE(slurp(out + "/gaps.bin") == data);
}

TEST_F(NzbServerTest, AKilledRunResumesWithoutFetchingAgain) {
    const std::string data = random(4000 * 1000, 13); // 79 parts
    std::string nzbPath = postBinary("big.bin", data);
    ASSERT_FALSE(nzbPath.empty());
    std::string out = folder("out");
    const std::string journal = out + "/.big.bin.vmjournal";
    // Counts finished journal entries while another process may be writing. Text after the last
    // newline is cut off, so a half-written entry does not count, and without a newline nothing is
    // left. The search wants a newline before "done", so the first line is never counted: "x\ndone
    // 1\ndone 2\ndo" gives 2.
    auto doneLines = [&journal] {
        std::string text = slurp(journal);
        text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1); // whole lines only
        size_t n = 0;
        for (size_t at = 0; (at = text.find("\ndone ", at)) != std::string::npos; ++at) n++;
        return n;
    };
    // spawn gives back the process id while the command is still running, so the test can watch
    // the journal grow.
    pid_t pid = spawn({"nzb", nzbPath, "--to", out});
    ASSERT_GT(pid, 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls at short intervals so that the kill lands soon after the third entry, with most of the
    // 79 segments still to come. The limit of 60 seconds keeps a stuck run from hanging the test.
    while (doneLines() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // SIGKILL cannot be caught, so the program gets no chance to tidy up or write anything more.
    kill(pid, SIGKILL);
    int status = 0;
    // Must come before the recount: once the process is reaped, the journal no longer changes.
    waitpid(pid, &status, 0);
    // False if the run ended by itself first, in which case there would be nothing to resume.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
    size_t before = doneLines();
    ASSERT_GE(before, 3u);
    ASSERT_LT(before, 79u) << "the run was not killed mid-job";

    CliResult r = run({"nzb", nzbPath, "--to", out});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // The numbers have to match exactly. With 5 entries in the journal the run must report 5 from
    // before and 74 fetched; a segment fetched twice would shift both.
    EXPECT_NE(r.out.find("big.bin: complete (79 segments, " + std::to_string(before) + " from an earlier run, " +
                         std::to_string(79 - before) + " fetched now;"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(slurp(out + "/big.bin") == data);
    EXPECT_FALSE(fs::exists(journal));
}

} // namespace

// A posting with par2 files: verified once the data is in, the recovery
// volumes left on the server; with a segment gone, only as many volumes as
// the repair needs are fetched, and the file comes back identical.
TEST_F(NzbServerTest, Par2VerifiesAndRepairsFromVolumesFetchedOnlyThen) {
    // The program is run by this full path below, so that is the path tested; without it the test
    // is skipped, not failed.
    if (access("/usr/bin/par2", X_OK) != 0) GTEST_SKIP() << "the par2 program is not installed";
    const std::string data = random(1000 * 1000, 17); // 20 parts
    std::string made = folder("made");
    std::ofstream(made + "/movie.bin", std::ios::binary) << data;
    std::string out, err;
    // Blocks of 20,000 bytes, with 7 recovery blocks spread over 3 volume files.
    ASSERT_EQ(InnProcess::run(
                  {"/usr/bin/par2", "create", "-q", "-s20000", "-c7", "-n3", made + "/movie.par2", made + "/movie.bin"},
                  &out, &err),
              0)
        << out << err;
    NzbFile all;
    std::vector<std::string> volumes;
    // par2 chooses the volume names itself, so they are read from the folder instead of being
    // spelled out.
    for (const fs::directory_entry &e : fs::directory_iterator(made)) {
        std::string name = e.path().filename().string();
        if (name.find(".vol") != std::string::npos) volumes.push_back(name);
    }
    ASSERT_EQ(volumes.size(), 3u);
    // The data file goes first so that it becomes files[0] of the joined NZB, which the damage
    // done below relies on.
    std::vector<std::string> order = {"movie.bin", "movie.par2"};
    order.insert(order.end(), volumes.begin(), volumes.end());
    for (const std::string &name : order) {
        // Each file is posted on its own and gets its own NZB; their entries are then gathered
        // into one, as for a single posting.
        std::string nzbPath = postBinary(name, slurp(made + "/" + name));
        ASSERT_FALSE(nzbPath.empty());
        NzbFile one = nzbRead(slurp(nzbPath));
        all.files.insert(all.files.end(), one.files.begin(), one.files.end());
    }
    auto volumesIn = [](const std::string &dir) {
        int n = 0;
        for (const fs::directory_entry &e : fs::directory_iterator(dir))
            n += e.path().filename().string().find(".vol") != std::string::npos;
        return n;
    };

    // Whole: verified, no volume fetched.
    std::string goodPath = work_ + "/good.nzb";
    nzbWrite(goodPath, all);
    std::string one = folder("one");
    CliResult r = run({"nzb", goodPath, "--to", one});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("par2: every file verified good"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("movie.bin: par2: good"), std::string::npos) << r.out;
    // Nothing was damaged, so the recovery volumes must have stayed on the server although the NZB
    // lists them.
    EXPECT_EQ(volumesIn(one), 0);

    // One segment of the data gone from the server's view.
    NzbFile damaged = all;
    ASSERT_EQ(damaged.files[0].segments.size(), 20u);
    // Index 4 is segment 5. The server knows no article of this id, so the download sees a hole of
    // one part.
    damaged.files[0].segments[4].msgid = "gone-5@poster.test";
    std::string badPath = work_ + "/damaged.nzb";
    nzbWrite(badPath, damaged);
    std::string two = folder("two");
    r = run({"nzb", badPath, "--to", two});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("missing segments 5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("par2: damage found and repaired"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("movie.bin: par2: repaired"), std::string::npos) << r.out;
    EXPECT_TRUE(slurp(two + "/movie.bin") == data);
    EXPECT_FALSE(fs::exists(two + "/movie.bin.vmpart"));
    // 50 KB lost spans 3 or 4 blocks of 20 KB: the one volume of 4 blocks does.
    int fetched = volumesIn(two);
    // Segment 5 covers bytes 204800 to 255999, which touch blocks 10, 11 and 12 counted from 0. At
    // least one volume is needed to restore them, and fetching all three would mean that the need
    // was not worked out.
    EXPECT_GE(fetched, 1);
    EXPECT_LT(fetched, 3) << r.out;
}
