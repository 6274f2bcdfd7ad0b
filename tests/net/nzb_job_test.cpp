// The NZB job over a fetcher that answers from memory: parts arriving in any
// order land at their offsets, broken parts are named by number and what is
// wrong with them, and a run that stops part way is resumed from its journal
// without asking for a segment twice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "message/yenc_decoder.h"
#include "message/yenc_encoder.h"
#include "net/nzb_job.h"
#include "net/nzb_set.h"

namespace {

namespace fs = std::filesystem;

// Answers from a table of bodies by Message-ID, in the order it is told;
// stops after `stopAfter` answers when that is set.
class MemoryFetcher : public SegmentFetcher {
public:
    // A Message-ID with no entry here is answered as MISSING, so a test removes an article by
    // erasing its entry.
    std::map<std::string, std::string> bodies;
    bool reverse = false;
    // SIZE_MAX is more answers than any test asks for, so by default the count never ends a run.
    size_t stopAfter = SIZE_MAX;
    // Grows across calls to fetch; a test that wants the requests of one run must clear it first.
    std::vector<std::string> asked;

    // Works on indexes rather than on the ids, so that in reverse order `done` still gets the
    // position within `msgids`. False means the run was cut short, either by stopAfter or by
    // `done` refusing an answer.
    bool fetch(const std::vector<std::string> &msgids, const DONEFUNC &done) override {
        std::vector<size_t> order;
        for (size_t i = 0; i < msgids.size(); ++i) order.push_back(i);
        if (reverse) std::reverse(order.begin(), order.end());
        size_t n = 0;
        for (size_t i : order) {
            // Tested before the id is recorded: with stopAfter = 2 the third pass returns here,
            // and `asked` holds two ids.
            if (n++ == stopAfter) return false;
            asked.push_back(msgids[i]);
            Answer a;
            auto it = bodies.find(msgids[i]);
            if (it == bodies.end()) {
                a.outcome = MISSING;
                a.why = "430 no such article";
            } else {
                a.outcome = BODY;
                a.body = it->second;
            }
            if (!done(i, a)) return false;
        }
        return true;
    }
};

// Gives each test its own directory and one intact five-part download, described in file_ and
// answered by fetcher_ under the same ids, "part1@test" to "part5@test". A test then spoils the
// bodies or the segment list before it calls NzbJob::run.
class NzbJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to the literal, because mkdtemp writes the final name over
        // the X's.
        char t[] = "/tmp/vm-nzbjob-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir_ = t;
        // The fixed seed gives the same bytes in every run, which also keeps the edits made to
        // encoded bodies repeatable.
        std::mt19937 r(5);
        data_.resize(10000);
        for (char &c : data_) c = char(r());
        // Five parts of 2,000 bytes, the way posting writes them.
        uint32_t crc = YencDecoder::crc32(0, data_.data(), data_.size());
        file_.subject = "Test - \"five.bin\" yEnc (1/5)";
        for (uint32_t i = 1; i <= 5; ++i) {
            YencEncoder::Part p;
            p.name = "five.bin";
            p.fileSize = data_.size();
            p.part = i;
            p.total = 5;
            // yEnc counts bytes from 1: part 3 begins at 4001 and holds data_[4000] to
            // data_[5999], hence the `- 1` on the data pointer below.
            p.begin = (i - 1) * 2000 + 1;
            p.fileCrc = crc;
            std::string id = "part" + std::to_string(i) + "@test";
            fetcher_.bodies[id] =
                YencEncoder::part(p, reinterpret_cast<const unsigned char *>(data_.data()) + p.begin - 1, 2000);
            file_.segments.push_back({i, 2100, id});
        }
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A file that cannot be opened reads as an empty string, so the comparison with data_ fails
    // instead of the helper.
    std::string slurp(const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::string dir_, data_;
    NzbFile::File file_;
    MemoryFetcher fetcher_;
};

TEST_F(NzbJobTest, PartsInAnyOrderMakeTheFile) {
    fetcher_.reverse = true;
    NzbFile::File shuffled = file_;
    std::swap(shuffled.segments[0], shuffled.segments[3]); // the NZB's own order does not matter either
    NzbJob::Result r = NzbJob::run(shuffled, 0, dir_, fetcher_);
    EXPECT_TRUE(r.error.empty()) << r.error;
    ASSERT_TRUE(r.complete) << r.nzbProblems;
    EXPECT_TRUE(r.fileCrcChecked);
    EXPECT_EQ(r.fetched, 5u);
    EXPECT_EQ(r.path, dir_ + "/five.bin");
    // Compared inside EXPECT_TRUE so that a mismatch does not print 10,000 random bytes.
    EXPECT_TRUE(slurp(r.path) == data_);
    // The journal serves only an unfinished download; a complete one leaves just the file under
    // its final name.
    EXPECT_FALSE(fs::exists(NzbJob::journalPath(dir_, "five.bin")));
}

TEST_F(NzbJobTest, BrokenPartsAreNamedWithTheirFault) {
    // Returns a reference, so edits change what the fetcher will answer. Asking for an erased part
    // would put it back as an empty body, no longer a missing one.
    auto body = [this](int i) -> std::string & { return fetcher_.bodies["part" + std::to_string(i) + "@test"]; };
    // 2: a data byte changed; 3: cut before =yend; 4: not yEnc; 5: missing.
    std::string &two = body(2);
    // The newline found ends the =ypart line, so five further on is the fifth encoded character of
    // the first data line.
    size_t data = two.find('\n', two.find("=ypart")) + 5;
    // The choice between two letters guarantees a change, and neither is a line end or the yEnc
    // escape character.
    two[data] = char(two[data] == 'a' ? 'b' : 'a');
    body(3).erase(body(3).find("=yend"));
    body(4) = "Just text.\n";
    fetcher_.bodies.erase("part5@test");
    NzbJob::Result r = NzbJob::run(file_, 0, dir_, fetcher_);
    EXPECT_FALSE(r.complete);
    // A 430 answer counts as missing; an article that came but could not be used counts as failed.
    EXPECT_EQ(r.missing, std::vector<uint32_t>{5});
    EXPECT_EQ(r.failed, (std::vector<uint32_t>{2, 3, 4}));
    for (const char *why :
         {"segment 2: its CRC-32 does not match", "segment 3: no =yend line", "segment 4: no yEnc data in it"})
        EXPECT_NE(r.nzbProblems.find(why), std::string::npos) << r.nzbProblems;
    // Without all its parts the file keeps its working name, and the final name stays free.
    EXPECT_EQ(r.path, dir_ + "/five.bin.vmpart");
    EXPECT_FALSE(fs::exists(dir_ + "/five.bin"));

    // A part that claims another place than the file has is refused too.
    NzbJobTest::TearDown();
    // Stores intact bodies over the spoiled ones, part 5 included, and makes a new directory
    // without the first run's journal. The segments are appended, so file_ now lists each id
    // twice.
    SetUp();
    std::string &one = body(1);
    // The data stays intact; just the claimed end moves, far past the 10,000 bytes of the file.
    one.replace(one.find("end=2000"), 8, "end=9999999");
    r = NzbJob::run(file_, 0, dir_, fetcher_);
    EXPECT_EQ(r.failed, std::vector<uint32_t>{1});
    EXPECT_NE(r.nzbProblems.find("segment 1: its =ypart range does not fit the file"), std::string::npos)
        << r.nzbProblems;
}

TEST_F(NzbJobTest, AStoppedRunGoesOnWithoutAskingTwice) {
    fetcher_.stopAfter = 2;
    NzbJob::Result r = NzbJob::run(file_, 0, dir_, fetcher_);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.fetched, 2u);
    // Segments that were not asked for are failed and not missing, since no server said they do
    // not exist.
    EXPECT_EQ(r.failed, (std::vector<uint32_t>{3, 4, 5})) << "not fetched";
    std::vector<std::string> first = fetcher_.asked;

    fetcher_.stopAfter = SIZE_MAX;
    fetcher_.asked.clear();
    r = NzbJob::run(file_, 0, dir_, fetcher_);
    ASSERT_TRUE(r.complete) << r.nzbProblems << r.error;
    EXPECT_EQ(r.already, 2u);
    EXPECT_EQ(r.fetched, 3u);
    std::set<std::string> both(first.begin(), first.end());
    // insert reports false for an id asked for in the first run or earlier in this one; the size
    // of five below shows that none was left out.
    for (const std::string &id : fetcher_.asked) EXPECT_TRUE(both.insert(id).second) << id << " asked for twice";
    EXPECT_EQ(both.size(), 5u);
    EXPECT_TRUE(slurp(dir_ + "/five.bin") == data_);

    // A journal of another download under the same name is not taken for this one.
    NzbFile::File other = file_;
    // The subject, and so the file name, stays the same: one differing Message-ID is enough to
    // tell the downloads apart.
    other.segments[0].msgid = "someone-else@test";
    fetcher_.stopAfter = 1;
    fs::remove(dir_ + "/five.bin");
    // Run for what it leaves behind: a journal with one part done, which the run of `other` then
    // meets.
    NzbJob::run(file_, 0, dir_, fetcher_);
    r = NzbJob::run(other, 0, dir_, fetcher_);
    EXPECT_NE(r.error.find("belongs to another download"), std::string::npos) << r.error;
}

TEST_F(NzbJobTest, DataLostUnderTheJournalIsFetchedAnew) {
    fetcher_.stopAfter = 2;
    NzbJob::run(file_, 0, dir_, fetcher_);
    {
        // What a crash can leave: the journal says done, the data never reached the disk.
        std::fstream part(dir_ + "/five.bin.vmpart", std::ios::in | std::ios::out | std::ios::binary);
        // Offset 100 lies in part 1, which the journal lists as done. Opening with both in and out
        // keeps the rest of the file; out alone would empty it.
        part.seekp(100);
        // The length is given because the text starts with a zero byte and would otherwise count
        // as empty.
        part.write("\0\0\0\0", 4);
    }
    fetcher_.stopAfter = SIZE_MAX;
    NzbJob::Result r = NzbJob::run(file_, 0, dir_, fetcher_);
    EXPECT_FALSE(r.complete);
    EXPECT_NE(r.nzbProblems.find("does not hold what the journal says"), std::string::npos) << r.nzbProblems;
    fetcher_.asked.clear();
    r = NzbJob::run(file_, 0, dir_, fetcher_);
    ASSERT_TRUE(r.complete) << r.nzbProblems;
    // Five and not one: after the mismatch the whole journal is dropped, so parts that were
    // undamaged are fetched again too.
    EXPECT_EQ(fetcher_.asked.size(), 5u);
    EXPECT_TRUE(slurp(dir_ + "/five.bin") == data_);
}

TEST(NzbJobName, SubjectsBecomeSafeNames) {
    struct {
        const char *subject, *name;
    } rows[] = {
        {"Pics - \"a.jpg\" yEnc (1/3)", "a.jpg"},
        {"\"../../etc/passwd\" yEnc (1/1)", "_.._etc_passwd"},
        {"\"..\" (1/1)", "nzb-file-3"},
        {"\"a\tb\" yEnc", "a_b"},
        {"", "nzb-file-3"},
    };
    // The index counts from 0 but the fallback name from 1, so 2 gives "nzb-file-3". In
    // "../../etc/passwd" the leading dots go and each slash becomes an underscore.
    for (const auto &r : rows) EXPECT_EQ(NzbJob::fileName(r.subject, 2), r.name) << r.subject;
    EXPECT_LE(NzbJob::fileName("\"" + std::string(300, 'x') + "\"", 0).size(), 200u);
}

} // namespace

TEST(NzbSet, RecoveryVolumeNamesAndWhichToFetch) {
    const std::vector<std::pair<const char *, int>> names = {
        {"movie.vol03+04.par2", 4}, {"Movie.VOL00+1.PAR2", 1}, {"a.b.vol127+128.par2", 128},
        {"movie.par2", -1},         {"movie.vol03+.par2", -1}, {"movie.vol+04.par2", -1},
        {"movie.vol03+04.bin", -1}, {"vol03+04.par2", -1},     {"movie.volume+4.par2", -1}};
    // The count is the number after the plus, whatever the case of the name; -1 means the name is
    // not that of a recovery volume.
    for (const auto &[name, blocks] : names) EXPECT_EQ(NzbSet::volumeBlocks(name), blocks) << name;
    EXPECT_TRUE(NzbSet::isPar2("x.PAR2"));

    // The smallest that is enough; else the largest first and on; nothing when all fall short.
    const std::vector<uint32_t> offered = {1, 2, 4, 8};
    // The results are indexes into `offered`, not block counts: index 2 is the volume of 4.
    EXPECT_EQ(NzbSet::volumesPick(offered, 3), std::vector<size_t>({2}));
    EXPECT_EQ(NzbSet::volumesPick(offered, 1), std::vector<size_t>({0}));
    // No single volume has 10, so the 8 is taken first; of the 2 still needed, the volume of 2 is
    // the smallest that is enough, and the 4 is passed over.
    EXPECT_EQ(NzbSet::volumesPick(offered, 10), std::vector<size_t>({3, 1}));
    EXPECT_EQ(NzbSet::volumesPick(offered, 15), std::vector<size_t>({3, 2, 1, 0}));
    // All four volumes together hold 15 blocks.
    EXPECT_TRUE(NzbSet::volumesPick(offered, 16).empty());
    EXPECT_TRUE(NzbSet::volumesPick(offered, 0).empty());
}

TEST(NzbSet, WhatThePar2ProgramSaidPerFile) {
    // The progress text ends in a carriage return alone, so that must end a line too, or the
    // target "c.bin" behind it would be lost. The "File:" line names a source of data and adds no
    // target.
    const std::string text = "Loading \"set.par2\".\nTarget: \"a.bin\" - missing.\nTarget: \"b b.bin\" - found.\n"
                             "File: \"a.bin.vmpart\" - found 58 of 60 data blocks from \"a.bin\".\nScanning: 1%\r"
                             "Target: \"c.bin\" - damaged. Found 3 of 4 data blocks.\nRepair is not possible.\n"
                             "You need 2 more recovery blocks to be able to repair.\n";
    NzbSet::Said s = NzbSet::said(text, 2);
    EXPECT_EQ(s.need, 2u);
    ASSERT_EQ(s.targets.size(), 3u);
    EXPECT_EQ(s.targets[0].name, "a.bin");
    EXPECT_EQ(s.targets[0].state, "missing");
    EXPECT_EQ(s.targets[1].name, "b b.bin");
    EXPECT_EQ(s.targets[1].state, "good");
    EXPECT_EQ(s.targets[2].state, "damaged");
    // Missing files are listed here along with damaged ones.
    EXPECT_EQ(s.wasDamaged, std::vector<std::string>({"a.bin", "c.bin"}));
}
