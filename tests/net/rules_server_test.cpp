// Rules in downloads from the real INN server: a killed poster leaves no file
// (from the overview and article by article), scores and marks arrive with
// the headers, and later replies to a watched thread are highlighted while
// those to an ignored one are hidden and read.
#include <gtest/gtest.h>

#include "download_fixture.h"
#include "storage/header_row.h"
#include "storage/rules.h"
#include "support/inn_server.h"

namespace {

using namespace downloadtest;

// Joins the news server with the local store and adds the rules. Tests post articles, set rules,
// download, and then judge the result from the message files on disk.
class InnRules : public InnServer, public DownloadKit {
protected:
    void SetUp() override {
        InnServer::SetUp();
        // A skip or fatal failure inside the base SetUp returns from that function alone, so it
        // has to be checked here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        up();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(Rules::start());
        // The limits lie apart so that the tests can tell them from each other: -60 is marked read
        // but not hidden, and 150 is highlighted.
        rulesHideBelow = -100;
        rulesMarkReadBelow = -50;
        rulesHighlightAbove = 100;
        srv = makeServer(inn().host(), inn().port());
    }
    // googletest calls this even when SetUp returned early, so both steps must cope with a setup
    // that was not finished.
    void TearDown() override {
        Rules::reset();
        down();
    }
    // `extra` goes in as it stands behind the last header, so it must begin with a line feed and
    // not end with one; the blank line after it starts the body.
    void post(const char *group, const std::string &id, const std::string &from, const std::string &subject,
              const std::string &references = "", const std::string &extra = "") {
        std::string response;
        ASSERT_TRUE(inn().post("From: " + from + "\nNewsgroups: " + group + "\nSubject: " + subject +
                                   "\nMessage-ID: " + id + (references.empty() ? "" : "\nReferences: " + references) +
                                   extra + "\n\nbody\n",
                               &response))
            << response;
    }
    // The order of the calls matters to a test that reads Rules::lastCounts, which reports by
    // position.
    void rule(const char *line) {
        Rule r;
        std::string why;
        ASSERT_TRUE(RuleSet::parse(line, &r, &why)) << why;
        ASSERT_TRUE(Rules::add(r, &why)) << why;
    }
    // The stored messages by Message-ID: score, marks, read, file path.
    struct Row {
        int32_t score;
        uint32_t marks;
        bool read;
        int32_t type;
        std::string path;
    };
    // Reads the files afresh at each call. A directory that cannot be opened gives an empty map,
    // files that do not parse are left out, and two files with one Message-ID would show as a
    // single row.
    std::map<std::string, Row> rows(long long group) {
        std::map<std::string, Row> out;
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(node(group).path, ec)) {
            MessageFile::Data d;
            if (!MessageFile::fileData(&d, e.path().c_str())) continue;
            // Copied out before fileFree releases what `d` holds.
            out[d.msgid] = {d.score, d.ruleMarks, d.read, d.type, e.path().string()};
            MessageFile::fileFree(&d);
        }
        return out;
    }
    long long srv = -1;
};

TEST_F(InnRules, KilledPosterCostsNoFileAndScoresArrive) {
    // In both groups articles 1 and 3 are from Fine, 2 and 4 from Bozo. Article 1 carries X-Mood
    // and article 3 has the "big" subject, so each rule below has known matches.
    for (const char *name : {"comp.lang.lua", "comp.lang.ruby"})
        for (int i = 1; i <= 4; ++i)
            post(name, "<r" + std::to_string(i) + "." + name + "@example.com>",
                 i % 2 ? "Fine <fine@example.com>" : "Bozo <bozo@spam.example>",
                 i == 3 ? "the big question" : "message " + std::to_string(i), "", i == 1 ? "\nX-Mood: cheerful" : "");
    rule("kill From contains \"@spam.example\"");
    // Written in capitals while the subject has "big": the match ignores case.
    rule("score +150 Subject contains \"BIG\"");
    rule("score -60 Subject is \"message 1\"");
    // Limited to one group, so it marks nothing in comp.lang.ruby.
    rule("download Subject is \"message 1\" groups \"comp.lang.lua\"");
    rule("score +7 X-Mood is \"cheerful\""); // a header the overview does not carry

    // From the overview: the killed lines never become files.
    long long lua = makeGroup(srv, "comp.lang.lua", DOWNLOAD_HEADERS);
    ASSERT_TRUE(download(lua)) << joined(errors);
    std::map<std::string, Row> got = rows(lua);
    ASSERT_EQ(got.size(), 2u);
    // Looking up an absent id would insert an empty row, so the size is asserted first. The second
    // lookup leaves the first reference valid, as std::map does not move its elements.
    const Row &big = got["<r3.comp.lang.lua@example.com>"], &low = got["<r1.comp.lang.lua@example.com>"];
    EXPECT_EQ(big.score, 150);
    EXPECT_TRUE(Rules::highlighted(big.score, big.marks));
    EXPECT_FALSE(big.read);
    // Just the -60 rule so far; the +7 for X-Mood has to wait for the full header.
    EXPECT_EQ(low.score, -60);
    EXPECT_TRUE(low.read) << "below MarkReadBelow";
    EXPECT_EQ(low.type, typeNewsMarked) << "marked for its body";
    EXPECT_FALSE(Rules::hidden(low.score, low.marks));
    // The index moves past article 4 although it was killed and has no file.
    EXPECT_EQ(node(lua).group.indexLast, 4u);
    // One count per rule in the order added: the kill took articles 2 and 4, the next three
    // matched one article each, and X-Mood none.
    EXPECT_EQ(Rules::lastCounts(), (std::vector<uint32_t>{2, 1, 1, 1, 0}));

    // The body it was marked for brings the whole header, and the rules judge it again.
    {
        NntpSession &s = connect();
        StorageTree::Node grp = node(lua);
        ASSERT_TRUE(s.downloadBodies(
            &grp, [](const NntpSession::Progress *) {}, ACTION_MARKED, ""))
            << joined(errors);
        session.reset();
        ASSERT_TRUE(maintenanceDone());
    }
    // A copy and not a reference, because the map from rows() is gone at the end of the statement.
    const Row after = rows(lua)["<r1.comp.lang.lua@example.com>"];
    EXPECT_EQ(after.type, typeNews);
    // Scored from zero, -60 + 7; adding to the stored score would have given -113.
    EXPECT_EQ(after.score, -53);
    EXPECT_TRUE(after.read);

    // Article by article, bodies and all: fetched, judged, not stored.
    long long ruby = makeGroup(srv, "comp.lang.ruby", DOWNLOAD_BODIES);
    ASSERT_TRUE(download(ruby)) << joined(errors);
    // Replaces the rows that `big` and `low` refer to, so neither may be used from here on.
    got = rows(ruby);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got["<r3.comp.lang.ruby@example.com>"].score, 150);
    // The X-Mood header is there at the first judging, so no second pass is needed to reach -53.
    EXPECT_EQ(got["<r1.comp.lang.ruby@example.com>"].score, -53) << "the whole article's headers count";
    EXPECT_EQ(got["<r1.comp.lang.ruby@example.com>"].type, typeNews) << "a whole article needs no body mark";
}

TEST_F(InnRules, WatchedAndIgnoredThreadsFollowTheirReplies) {
    const char *name = "comp.lang.tcl";
    post(name, "<watch-root@example.com>", "Ann <ann@example.com>", "worth reading");
    post(name, "<ignore-root@example.com>", "Bob <bob@example.com>", "flame war");
    long long g = makeGroup(srv, name, DOWNLOAD_HEADERS);
    // The roots are fetched before any rule exists, so the thread rules below act on the replies
    // of the second download.
    ASSERT_TRUE(download(g)) << joined(errors);
    ASSERT_EQ(rows(g).size(), 2u);

    std::string why;
    // The second argument chooses the kind of rule: true watches the thread, false ignores it.
    ASSERT_TRUE(Rules::threadRule("<watch-root@example.com>", true, &why)) << why;
    ASSERT_TRUE(Rules::threadRule("<ignore-root@example.com>", false, &why)) << why;
    // Repeating the call still succeeds.
    ASSERT_TRUE(Rules::threadRule("<watch-root@example.com>", true, &why));
    EXPECT_EQ(Rules::list().size(), 2u) << "a thread watched twice has one rule";

    post(name, "<w1@example.com>", "Cy <cy@example.com>", "Re: worth reading", "<watch-root@example.com>");
    post(name, "<w2@example.com>", "Di <di@example.com>", "Re: worth reading",
         "<watch-root@example.com> <w1@example.com>");
    post(name, "<i1@example.com>", "Ed <ed@example.com>", "Re: flame war", "<ignore-root@example.com>");
    // The referenced id only starts like the watched root's, so the comparison must cover the
    // whole id up to its closing bracket.
    post(name, "<other@example.com>", "Fy <fy@example.com>", "unrelated", "<watch-root@example.com.au>");
    ASSERT_TRUE(download(g)) << joined(errors);
    std::map<std::string, Row> got = rows(g);
    // The two roots and four new articles: the ignored reply is stored as well, unlike one that a
    // kill rule drops.
    ASSERT_EQ(got.size(), 6u);
    for (const char *id : {"<w1@example.com>", "<w2@example.com>"}) {
        const Row &r = got[id];
        EXPECT_TRUE(Rules::highlighted(r.score, r.marks)) << id;
        EXPECT_FALSE(r.read) << id;
        HeaderRow row(r.path.c_str(), true);
        EXPECT_TRUE(row.valid) << id;
    }
    const Row &ignored = got["<i1@example.com>"];
    EXPECT_TRUE(ignored.read);
    EXPECT_TRUE(Rules::hidden(ignored.score, ignored.marks));
    // The file is there, but a row built from a hidden message is not valid, while the watched
    // replies above give valid rows.
    EXPECT_FALSE(HeaderRow(ignored.path.c_str(), true).valid) << "not shown in the newsgroup";
    const Row &other = got["<other@example.com>"];
    EXPECT_FALSE(Rules::highlighted(other.score, other.marks) || Rules::hidden(other.score, other.marks));
}

} // namespace
