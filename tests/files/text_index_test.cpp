/*
 * Runs a TextIndex over real files in a scratch directory and checks what searches return and how
 * many documents it counts. The fixture opens the index on the scratch root; add() creates a file
 * before indexing it, and find() gives hit paths relative to that root. The files must exist,
 * since a search drops a hit whose file is gone. Renames are made on disk first and then reported
 * to the index.
 */
#include "files/text_index.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "scratch.h"

namespace {

void touch(const std::string &path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "x";
}

class TextIndexTest : public ::testing::Test {
protected:
    // Declared before the index, so it is destroyed after it: the directory goes only once the
    // index is gone.
    Scratch s;
    TextIndex x;
    void SetUp() override { ASSERT_TRUE(x.open(s.path)); }
    // A failed ASSERT here returns from add() only; the calling test records the failure and
    // carries on.
    void add(const std::string &rel, const char *subject, const char *author, const char *body) {
        touch(s / rel);
        ASSERT_TRUE(x.update(TextIndex::Doc{s / rel, 1, subject, author, body}));
    }
    // An empty dir means the scratch root. The limit of 100 is well above the five documents the
    // largest test holds, so no hit is cut off.
    std::vector<std::string> find(const std::string &q, TextIndex::Scope scope = TextIndex::SCOPE_ALL,
                                  const std::string &dir = "") {
        std::vector<TextIndex::Hit> hits;
        x.search(q, scope, dir.empty() ? s.path : s / dir, 100, &hits);
        std::vector<std::string> out;
        // The extra 1 skips the slash after the root: with a root of 20 characters the relative
        // path starts at 21.
        for (auto &h : hits) out.push_back(h.path.substr(s.path.size() + 1));
        // Sorted so that the expectations don't depend on the order in which search() ranks its
        // hits.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(TextIndexTest, QueryTextIsNeverSyntax) {
    // Words are split at spaces and quoted, and a quote inside a word is doubled, so the 4
    // characters of "hi" with its quotes become 8. A trailing star stays outside the quotes as a
    // prefix search, a word of signs alone is dropped, and an invalid byte turns into a question
    // mark.
    struct {
        const char *typed, *expression;
    } rows[] = {
        {"linux", "\"linux\""},
        {"  two   words ", "\"two\" \"words\""},
        {"say \"hi\"", "\"say\" \"\"\"hi\"\"\""},
        {"kern*", "\"kern\"*"},
        {"a OR b", "\"a\" \"OR\" \"b\""},
        {"subject:x NEAR(a b)", "\"subject:x\" \"NEAR(a\" \"b)\""},
        {"- * ** ()", ""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"bad\xff", "\"bad?\""},
    };
    for (auto &r : rows) EXPECT_EQ(TextIndex::matchExpression(r.typed), r.expression) << r.typed;

    add("news/g/VM1.vmf", "Linux OR kernel", "Ann", "body about NEAR things");
    // Syntax words and signs typed by the user are searched as words, or ignored.
    for (const char *q :
         {"OR", "NEAR(things", "\"linux", "subject:linux", "kernel) OR (x", "linux'; DROP TABLE doc;--"})
        EXPECT_NO_FATAL_FAILURE(find(q)) << q;
    EXPECT_EQ(find("OR"), std::vector<std::string>{"news/g/VM1.vmf"});
    EXPECT_EQ(find("\"linux"), std::vector<std::string>{"news/g/VM1.vmf"});
    // DROP and TABLE are looked up as words the document lacks, and the count below shows that the
    // document is still there.
    EXPECT_TRUE(find("linux'; DROP TABLE doc;--").empty());
    EXPECT_EQ(x.count(), 1);
}

TEST_F(TextIndexTest, WordsOfSubjectAuthorAndBodyWithinAScope) {
    add("news/srv/comp.a/VM1.vmf", "Question about caf\xc3\xa9s", "Ann Example ann@example.com", "nothing");
    add("news/srv/comp.a/VM2.vmf", "Other", "Bob", "the kernel panics at boot");
    add("news/srv/comp.b/VM1.vmf", "Kernel news", "Cleo", "text");
    add("news/other/comp.a/VM1.vmf", "kernel elsewhere", "Dan", "text");
    add("saved/Keep/VM1.vmf", "kept", "Eve", "a kernel in a folder");

    // Case and accents are both ignored, so this matches the accented subject.
    EXPECT_EQ(find("CAFES"), std::vector<std::string>{"news/srv/comp.a/VM1.vmf"});
    EXPECT_EQ(find("ann example"), std::vector<std::string>{"news/srv/comp.a/VM1.vmf"});
    // All words must match: other documents have "kernel", but only this one also has "boot".
    EXPECT_EQ(find("kernel boot"), std::vector<std::string>{"news/srv/comp.a/VM2.vmf"});
    EXPECT_EQ(find("kern*").size(), 4u);
    EXPECT_EQ(find("kernel", TextIndex::SCOPE_FOLDER, "news/srv/comp.a"),
              std::vector<std::string>{"news/srv/comp.a/VM2.vmf"});
    EXPECT_EQ(find("kernel", TextIndex::SCOPE_TREE, "news/srv"),
              (std::vector<std::string>{"news/srv/comp.a/VM2.vmf", "news/srv/comp.b/VM1.vmf"}));
    // "news/srv" must not take in "news/srv2".
    add("news/srv2/comp.a/VM1.vmf", "kernel", "F", "");
    EXPECT_EQ(find("kernel", TextIndex::SCOPE_TREE, "news/srv").size(), 2u);
    // Four documents from before plus the one in srv2, which the tree search above left out.
    EXPECT_EQ(find("kernel").size(), 5u);
    EXPECT_TRUE(find("").empty());
}

TEST_F(TextIndexTest, MovesRemovalsAndFilesGoneBehindItsBack) {
    add("news/s/g/VM1.vmf", "alpha", "A", "");
    add("news/s/g/VM2.vmf", "beta", "B", "");
    add("saved/F/VM1.vmf", "gamma", "C", "");
    // A file moved over another replaces it.
    std::filesystem::rename(s / "news/s/g/VM1.vmf", s / "saved/F/VM1.vmf");
    // The entry already held for the target path has to go, or "gamma" would still be found at a
    // file that now holds "alpha".
    ASSERT_TRUE(x.renamed(s / "news/s/g/VM1.vmf", s / "saved/F/VM1.vmf"));
    EXPECT_EQ(find("alpha"), std::vector<std::string>{"saved/F/VM1.vmf"});
    EXPECT_TRUE(find("gamma").empty());
    // A directory renamed.
    std::filesystem::rename(s / "saved/F", s / "saved/G");
    ASSERT_TRUE(x.renamedDir(s / "saved/F", s / "saved/G"));
    EXPECT_EQ(find("alpha"), std::vector<std::string>{"saved/G/VM1.vmf"});
    // Removed through the program, and behind its back.
    ASSERT_TRUE(x.removeDir(s / "saved/G"));
    EXPECT_TRUE(find("alpha").empty());
    // The index isn't told of this removal; the search must notice that the file is gone. The
    // count is read after that search and has to be 0.
    std::filesystem::remove(s / "news/s/g/VM2.vmf");
    EXPECT_TRUE(find("beta").empty());
    EXPECT_EQ(x.count(), 0);
    // Many in one transaction: files, and a directory with what is under it.
    add("news/s/g/VM3.vmf", "delta", "D", "");
    add("news/s/g/VM4.vmf", "epsilon", "E", "");
    add("news/s/h/VM1.vmf", "zeta", "F", "");
    add("news/s/h/VM2.vmf", "zeta", "G", "");
    // The list mixes a file, a directory and a path that was never indexed, which must not make
    // the call fail. Three of the four documents go, while their files stay on disk.
    ASSERT_TRUE(x.removeMany({s / "news/s/g/VM3.vmf", s / "news/s/h", s / "news/s/g/VM9.vmf"}));
    EXPECT_TRUE(find("delta").empty());
    EXPECT_TRUE(find("zeta").empty());
    EXPECT_EQ(find("epsilon"), std::vector<std::string>{"news/s/g/VM4.vmf"});
    EXPECT_EQ(x.count(), 1);
}

TEST_F(TextIndexTest, ARebuildDropsWhatTheWalkDidNotSeeAndADamagedFileIsReplaced) {
    EXPECT_TRUE(x.rebuildNeeded()) << "a new index asks for a walk";
    add("a/VM1.vmf", "old", "A", "");
    add("a/VM2.vmf", "kept", "B", "");
    // Documents not updated between begin and end are dropped by rebuildEnd(true). VM1.vmf still
    // exists on disk but isn't updated again, so the count falls from 2 to 1.
    x.rebuildBegin();
    ASSERT_TRUE(x.update(TextIndex::Doc{s / "a/VM2.vmf", 1, "kept", "B", ""}));
    ASSERT_TRUE(x.rebuildEnd(true));
    EXPECT_FALSE(x.rebuildNeeded());
    EXPECT_EQ(x.count(), 1);
    EXPECT_TRUE(find("old").empty());

    x.close();
    std::string db = s / TextIndex::fileName;
    // These are SQLite's write-ahead log and shared-memory files. A leftover log could put good
    // pages back over the damage written next.
    unlink((db + "-wal").c_str());
    unlink((db + "-shm").c_str());
    std::ofstream(db, std::ios::trunc) << std::string(4096, 'Z');
    // Opening must succeed despite the damage: the bad file is kept under ".old", and an empty
    // index that asks for a rebuild takes its place.
    ASSERT_TRUE(x.open(s.path));
    EXPECT_TRUE(x.rebuildNeeded());
    EXPECT_EQ(x.count(), 0);
    EXPECT_TRUE(std::filesystem::exists(db + ".old"));
}

} // namespace
