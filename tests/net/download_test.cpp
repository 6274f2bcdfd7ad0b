// Downloads against scripted peers: the range rules, faults a real server does
// not produce (a connection cut in the middle of an article or a body, a cancel),
// the overview data of killed posters, answers 423 under the download limit, and
// hostile names in "LIST" and "GROUP" answers.
#include <gtest/gtest.h>

#include <fstream>

#include "download_fixture.h"
#include "storage/storage_files.h"
#include "support/scripted_peer.h"

namespace {

using namespace downloadtest;

// The scripts and the header lines spell out alt.test themselves, so a change of this name has to
// be carried into the "GROUP alt.test" steps, the 211 answers and the expected error texts.
const char *const groupName = "alt.test";

std::string headerLines(int n, const std::string &from) {
    // The Message-ID follows from n alone, and the status lines and overLine build the same one,
    // so an article looks the same whichever command brings it. The lines stop before any blank
    // line: head adds just the closing period, article adds a blank line and a body. There is no
    // Date line, which is why texts stored from a whole article show none.
    std::string id = "<" + std::to_string(n) + "@peer.example>";
    return "From: " + from + "\r\nNewsgroups: alt.test\r\nSubject: article " + std::to_string(n) +
           "\r\nMessage-ID: " + id + "\r\n";
}
std::string head(int n, const std::string &from = "Good <good@example.com>") {
    // The answer to HEAD has no blank line between the last header and the closing period, as no
    // body follows.
    return "221 " + std::to_string(n) + " <" + std::to_string(n) + "@peer.example> head\r\n" + headerLines(n, from) +
           ".\r\n";
}
std::string bodyLines(int n) {
    std::string b;
    // Numbered lines let a test see which part of a body arrived. With n = 0 the result is empty.
    for (int i = 1; i <= n; i++) b += "line " + std::to_string(i) + "\r\n";
    return b;
}
std::string article(int n, int lines = 3) {
    // The blank line after the headers is what separates them from the body. Three lines is the
    // default that the tests on the stored line count rely on. With 40 lines the body outweighs
    // the headers, so that cutting the text in half lands inside the body.
    return "220 " + std::to_string(n) + " <" + std::to_string(n) + "@peer.example> article\r\n" +
           headerLines(n, "Good <good@example.com>") + "\r\n" + bodyLines(lines) + ".\r\n";
}
std::string ask(const char *command, int n) { return std::string(command) + " " + std::to_string(n); }
std::string overLine(int n, const std::string &from = "Good <good@example.com>") {
    // The fields stand in the order overviewFormat announces, after the article number: subject,
    // poster, date, Message-ID, references, bytes, lines. The two tabs in a row are an empty
    // references field and must stay, or 100 would be read as the references and 3 as the bytes.
    // No Xref field follows, though the format names one, so these lines also show that it may be
    // absent.
    return std::to_string(n) + "\tarticle " + std::to_string(n) + "\t" + from + "\t1 Dec 2026 10:00:00 +0000\t<" +
           std::to_string(n) + "@peer.example>\t\t100\t3\r\n";
}
// The article number is not in this list, since an overview line opens with it in any case.
// "Xref:full" means that the field carries its header name with it, as the line for article 6 in
// the killfile test does.
const char *const overviewFormat = "215 order of fields\r\nSubject:\r\nFrom:\r\nDate:\r\nMessage-ID:\r\n"
                                   "References:\r\nBytes:\r\nLines:\r\nXref:full\r\n.\r\n";
// A server with no overview at all: what a download asks before it goes article by article.
ScriptedPeer &noOverview(ScriptedPeer &peer, const std::string &range) {
    // The three refusals have to come in this order, as each command is sent after the one before
    // it was turned down. The peer is returned so that the caller's script goes on with the HEAD
    // steps. A range of a single article is written "1", not "1-1".
    return peer.expect("LIST OVERVIEW.FMT")
        .send("500 what?\r\n")
        .expect("OVER " + range)
        .send("500 what?\r\n")
        .expect("XOVER " + range)
        .send("500 what?\r\n");
}

class Download : public ::testing::Test, public DownloadKit {
protected:
    // A test scripts its peer to the end, starts it with use, runs the transfer and then asks
    // finish whether the script was played out. The kit's state, such as errors, progressHook,
    // cancelNow and serverNode, is shared by the sessions of one test, so a test that runs more
    // than one clears or resets what its next checks depend on.
    void SetUp() override {
        up();
        // A fatal failure inside up() ends that call alone, not this one. Without the check the
        // server record would be made on a setup that did not come about.
        if (HasFatalFailure()) return;
        // Port 0 is a placeholder: the real port is known once a peer has started, and use fills
        // it in.
        srv = makeServer("127.0.0.1", 0);
    }
    void TearDown() override { down(); }
    // Points the server record at this peer.
    void use(ScriptedPeer &peer) {
        // The peer has to be started before its port is read. Since this changes the record and
        // not a connection, use has to come before the session that is to meet this peer, and
        // again for each further peer of the same test.
        ASSERT_TRUE(peer.start());
        serverNode.server.port = peer.port();
    }
    long long srv = -1;
};

// ---- The download range -------------------------------------------------------------

struct RangeRow {
    const char *name;
    // Both are inputs: the range the group has on record and the range the server gives for it. A
    // saved range of 0, 0 stands for a group nothing was fetched from yet.
    IndexRange saved, server;
    unsigned long count;
    // The range to fetch, 0, 0 when there is none, and what the call leaves in the saved range.
    // Starting over shows as the server's first number twice, so 1001, 1001 for a server range
    // that begins at 1001.
    IndexRange out, savedAfter;
};

TEST(DownloadRange, FromSavedAndServerRanges) {
    // A new group gets the last count numbers: 2000 - 500 + 1 = 1501. A known one goes on after
    // its saved last, 1800 giving 1801 to 2000. A saved last above the server's is tolerated up to
    // 40 (1840 against 1800 fetches nothing), while 41 means that the group was renumbered and is
    // fetched anew. A count of 4000000000 over ten numbers must stop at the first number instead
    // of wrapping below zero, and a last number of UINT32_MAX must not wrap above.
    const RangeRow rows[] = {
        {"new group, count below the span", {0, 0}, {1001, 2000}, 500, {1501, 2000}, {1001, 1001}},
        {"saved range inside the server's", {1000, 1800}, {900, 2000}, 1100, {1801, 2000}, {900, 1800}},
        {"renumbered group", {1000, 5000}, {1, 300}, 300, {1, 300}, {1, 1}},
        {"saved last 40 above the server's", {1000, 1840}, {1, 1800}, 1800, {0, 0}, {1, 1840}},
        {"saved last 41 above the server's", {1000, 1841}, {1, 1800}, 1800, {1, 1800}, {1, 1}},
        {"saved first above saved last", {10, 5}, {1, 20}, 20, {1, 20}, {1, 1}},
        {"articles expired past the saved last", {1, 100}, {500, 1000}, 501, {500, 1000}, {500, 500}},
        {"nothing new", {1, 100}, {1, 100}, 100, {0, 0}, {1, 100}},
        {"empty group", {5, 10}, {0, 0}, 0, {0, 0}, {0, 0}},
        {"count larger than the numbers", {0, 0}, {1, 10}, 4000000000ul, {1, 10}, {1, 1}},
        {"highest numbers", {0, 0}, {1, UINT32_MAX}, 2, {UINT32_MAX - 1, UINT32_MAX}, {1, 1}},
    };
    for (const RangeRow &row : rows) {
        SCOPED_TRACE(row.name);
        // The call changes the saved range in place, so it works on a copy of the row. The 7, 7 in
        // out is found in no row's result: a call that left out untouched would fail, also where
        // 0, 0 is expected.
        IndexRange saved = row.saved, out{7, 7};
        NntpSession::downloadRange(&saved, &row.server, row.count, &out);
        EXPECT_EQ(out.first, row.out.first);
        EXPECT_EQ(out.last, row.out.last);
        EXPECT_EQ(saved.first, row.savedAfter.first);
        EXPECT_EQ(saved.last, row.savedAfter.last);
    }
}

// ---- Faults ------------------------------------------------------------------------

TEST_F(Download, ACutConnectionKeepsWhatWasStoredAndTheNextDownloadFetchesTheRest) {
    long long g = makeGroup(srv, groupName, DOWNLOAD_BODIES);
    std::string third = article(3, 40);
    {
        ScriptedPeer peer;
        // The client keeps two requests under way: 1 and 2 are asked for before any answer, and
        // each answer brings one more request. A client that waited for article 1 before asking
        // for 2 would hang on this script. When the connection goes, 3 is half there and 4 and 5
        // are asked for but unanswered.
        peer.send("200 ready\r\n")
            .expect("GROUP alt.test")
            .send("211 5 1 5 alt.test\r\n")
            .expect(ask("ARTICLE", 1))
            .expect(ask("ARTICLE", 2))
            .send(article(1))
            .expect(ask("ARTICLE", 3))
            .expect(ask("ARTICLE", 4))
            .send(article(2))
            .expect(ask("ARTICLE", 5))
            .send(third.substr(0, third.size() / 2)) // the body of 3 is cut off
            .close();
        use(peer);
        EXPECT_FALSE(download(g));
        EXPECT_TRUE(peer.finish(60000)) << peer.report();
    }
    // The half of article 3 that did arrive must not stay behind as a temporary file.
    EXPECT_FALSE(tempLeft());
    std::vector<Stored> first = stored(g);
    ASSERT_EQ(subjects(first), (std::vector<std::string>{"article 1", "article 2"}));
    for (const Stored &m : first) {
        EXPECT_EQ(m.type, typeNews);
        EXPECT_EQ(m.lines, 3);
        // The text is stored with plain line feeds in place of the CR LF pairs, and the empty line
        // between headers and body is kept.
        EXPECT_NE(m.text.find("\n\nline 1\nline 2\nline 3\n"), std::string::npos) << m.text;
    }
    EXPECT_EQ(node(g).group.indexFirst, 1u);
    // The saved range ends at the last article stored whole, not at the highest one asked for,
    // which was 5. That is what makes the next download begin at 3.
    EXPECT_EQ(node(g).group.indexLast, 2u);
    EXPECT_EQ(node(g).unread, 2u);
    EXPECT_EQ(store.logText().find("S: QUIT"), std::string::npos) << "a broken session ends without QUIT";

    // The server still offers 1 to 5, and with 2 saved the range becomes 3 to 5. The articles
    // already held are not asked for again, and the broken one comes anew from its start. This
    // session ends in order, so QUIT is expected here.
    ScriptedPeer again;
    again.send("200 ready\r\n")
        .expect("GROUP alt.test")
        .send("211 5 1 5 alt.test\r\n")
        .expect(ask("ARTICLE", 3))
        .expect(ask("ARTICLE", 4))
        .send(third)
        .expect(ask("ARTICLE", 5))
        .send(article(4))
        .send(article(5))
        .expect("QUIT")
        .send("205 bye\r\n");
    use(again);
    EXPECT_TRUE(download(g)) << joined(errors);
    EXPECT_TRUE(again.finish()) << again.report();
    EXPECT_EQ(subjects(stored(g)),
              (std::vector<std::string>{"article 1", "article 2", "article 3", "article 4", "article 5"}));
    EXPECT_EQ(node(g).group.indexLast, 5u);
    EXPECT_EQ(node(g).unread, 5u);
    EXPECT_FALSE(tempLeft());
}

TEST_F(Download, ACancelLeavesTheArticlesStillInFlightForNextTime) {
    long long g = makeGroup(srv, groupName, DOWNLOAD_HEADERS);
    ScriptedPeer peer;
    // Two of nine overview lines come, without a closing period, and then silence. Neither the end
    // of the answer nor the end of the connection can finish this download, so the cancel has to.
    peer.send("200 ready\r\n")
        .expect("GROUP alt.test")
        .send("211 9 1 9 alt.test\r\n")
        .expect("LIST OVERVIEW.FMT")
        .send(overviewFormat)
        .expect("OVER 1-9")
        .send("224 overview follows\r\n" + overLine(1) + overLine(2))
        .silent(3000);
    use(peer);
    // The user stops the transfer once two are stored; the rest is still owed.
    progressHook = [&](const NntpSession::Progress *p) {
        // Progress is reported as the lines come in, so the flag is raised in the middle of the
        // answer, when the second article is counted.
        if (p->current == 2) cancelNow = true;
    };
    EXPECT_TRUE(download(g)) << "a cancelled download is no failure";
    EXPECT_EQ(stored(g).size(), 2u);
    // The saved range stops at 2, although OVER asked for 1 to 9, so the next download asks from 3
    // on.
    EXPECT_EQ(node(g).group.indexLast, 2u);
    EXPECT_FALSE(tempLeft());
}

// A peer that breaks or stalls mid-article ends the download within the server's
// timeout, in one error line naming the article, the group and the cause; what
// came before is kept and the saved range ends right before the broken one.
TEST_F(Download, ABrokenOrStalledArticleEndsInOneErrorLineWithinTheTimeout) {
    struct Row {
        const char *name;
        // Adds the last steps to the script, in place of a proper answer to ARTICLE 3.
        std::function<void(ScriptedPeer &, const std::string &)> fault; // given article 3
        const char *error;
    };
    const Row rows[] = {
        {"reset mid-article",
         [](ScriptedPeer &p, const std::string &a) { p.send(a.substr(0, a.size() / 2)).silent(100).reset(); },
         "Couldn't get article 3 of alt.test from server News: Connection reset by the server"},
        {"closed mid-article", [](ScriptedPeer &p, const std::string &a) { p.send(a.substr(0, a.size() / 2)).close(); },
         "Couldn't get article 3 of alt.test from server News: Connection has been closed"},
        {"silent mid-article",
         [](ScriptedPeer &p, const std::string &a) { p.send(a.substr(0, a.size() / 2)).silent(5000); },
         "Couldn't get article 3 of alt.test from server News: Timed out: the response did not come in full within 1 "
         "second"},
        // Every byte comes well within the timeout of the one before: the
        // response as a whole still has to come within it.
        {"a byte every 20 ms", [](ScriptedPeer &p, const std::string &a) { p.trickle(a, 20); },
         "Couldn't get article 3 of alt.test from server News: Timed out: the response did not come in full within 1 "
         "second"},
    };
    const std::string third = article(3, 40);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Errors and log are emptied for each row, because the checks below count the errors and
        // search the whole log for QUIT. A leftover from the row before would be taken for this
        // one's.
        errors.clear();
        std::filesystem::remove(store.logPath());
        long long g = makeGroup(srv, groupName, DOWNLOAD_BODIES);
        ScriptedPeer peer;
        peer.send("200 ready\r\n")
            .expect("GROUP alt.test")
            .send("211 5 1 5 alt.test\r\n")
            .expect(ask("ARTICLE", 1))
            .expect(ask("ARTICLE", 2))
            .send(article(1))
            .expect(ask("ARTICLE", 3))
            .expect(ask("ARTICLE", 4))
            .send(article(2))
            .expect(ask("ARTICLE", 5));
        row.fault(peer, third);
        use(peer);
        // Timeouts are given in units of ms, so this is one second. The silent peer holds out for
        // 5 seconds, and the trickling one needs about 9.8 seconds for 491 bytes at 20 ms each,
        // while no single gap comes near the limit. A timeout that started again with each byte
        // would let that article through.
        serverNode.server.timeout = 1000 * ms;
        auto begun = std::chrono::steady_clock::now();
        EXPECT_FALSE(download(g));
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
        // The bound lies well below the 5 seconds of silence and the 9.8 seconds of trickling, so
        // passing it shows that the client gave up by itself and did not wait for the peer.
        EXPECT_LT(took.count(), 2500) << "the timeout is 1 second";
        ASSERT_EQ(errors.size(), 1u) << joined(errors);
        EXPECT_NE(errors[0].find(row.error), std::string::npos) << errors[0];
        EXPECT_EQ(subjects(stored(g)), (std::vector<std::string>{"article 1", "article 2"}));
        EXPECT_EQ(node(g).group.indexLast, 2u);
        EXPECT_FALSE(tempLeft());
        EXPECT_EQ(store.logText().find("S: QUIT"), std::string::npos);
        // The next row makes a group of the same name, which must begin without stored articles
        // and without a saved range.
        ASSERT_TRUE(StorageTree::instance().groupDelete(g));
    }
}

// ---- Killed posters, missing articles, the limit --------------------------------------

TEST_F(Download, TheOverviewIsTheHeaderDownloadAndTheKillfileReadsIt) {
    killfileApplyToDownload = true;
    ASSERT_TRUE(Killfile::add("Bozo", "bozo@example.com"));
    long long g = makeGroup(srv, groupName, DOWNLOAD_HEADERS);
    ScriptedPeer peer;
    peer.send("200 ready\r\n")
        .expect("GROUP alt.test")
        .send("211 6 1 6 alt.test\r\n")
        .expect("LIST OVERVIEW.FMT")
        .send(overviewFormat)
        .expect("OVER 1-6")
        .send("224 overview follows\r\n" + overLine(1) + overLine(2, "Bozo <bozo@example.com>") +
              "3x\tarticle 3\tGood <good@example.com>\t1 Dec 2026\t<3@peer.example>\t\t100\t3\r\n" +
              overLine(4, "=?UTF-8?Q?Bozo?= <bozo@example.com>") + "5\tarticle 5\r\n" +
              "6\tarticle 6\tGood <good@example.com>\t2 Dec 2026 10:00:00 +0000\t<6@peer.example>\t"
              "<1@peer.example>\t2000\t40\tXref: peer.example alt.test:6 alt.other:9\r\n" +
              ".\r\n")
        .expect("QUIT")
        .send("205 bye\r\n");
    use(peer);
    EXPECT_TRUE(download(g)) << joined(errors);
    EXPECT_TRUE(peer.finish()) << peer.report();
    std::vector<Stored> all = stored(g);
    // Killed posters cost nothing; damaged lines are counted, never stored.
    ASSERT_EQ(subjects(all), (std::vector<std::string>{"article 1", "article 6"}));
    for (const Stored &m : all) EXPECT_EQ(m.type, typeNewsHeader);
    // The messages need not come back in the order of their numbers, and the checks below go by
    // position: article 1 first, article 6 second.
    if (all[0].subject != "article 1") std::swap(all[0], all[1]);
    EXPECT_EQ(all[0].lines, 3);
    EXPECT_EQ(all[1].lines, 40);
    // This header text is put together from the overview fields. An overview has no Newsgroups
    // field, so the groups are taken from Xref: "alt.test:6 alt.other:9" becomes
    // "alt.test,alt.other". Article 1 came without an Xref field, so its text is not compared
    // here.
    EXPECT_EQ(all[1].text, "From: Good <good@example.com>\nNewsgroups: alt.test,alt.other\nSubject: article 6\n"
                           "Date: 2 Dec 2026 10:00:00 +0000\nMessage-ID: <6@peer.example>\n"
                           "References: <1@peer.example>\nLines: 40\nBytes: 2000\n"
                           "Xref: peer.example alt.test:6 alt.other:9\n");
    EXPECT_EQ(node(g).unread, 2u);
    // Killed and damaged lines count as dealt with: the saved range moves to the end of what was
    // asked for, and they are not fetched again.
    EXPECT_EQ(node(g).group.indexLast, 6u);
    EXPECT_NE(store.logText().find("Skipped 2 overview lines with a missing or damaged field."), std::string::npos)
        << store.logText();
}

// Peak resident memory since the last reset, in bytes.
size_t peakResident(bool reset) {
    // Writing 5 to clear_refs makes Linux set the peak back to the present resident size. The
    // stream is a temporary, so it is flushed and closed at the end of this statement, before the
    // status is read.
    if (reset) std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    std::string line;
    // The number after "VmHWM:" is in kilobytes. stoull skips the blanks in front and stops at the
    // unit, so "VmHWM:    2048 kB" gives 2048, and the shift by 10 makes it 2097152 bytes. The
    // result is 0 when no such line is found.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return size_t(std::stoull(line.substr(6))) << 10;
    return 0;
}

// An article over the size cap, or with a header line over the line cap, is
// read to its end without being held, named in one error line and not stored;
// the next one is. One that runs on past four times the cap is taken to be
// endless: the connection is dropped and the next download starts after it. A
// long body line is no fault.
TEST_F(Download, CapsDropAnArticleWithoutHoldingIt) {
    storageTransferLogging = 1; // hundreds of megabytes of lines would not go into the log
    struct Row {
        const char *name;
        // The two caps in force for the row, set through the global settings before its download.
        uint32_t articleMB, headerLineKB;
        std::string head, chunk; // the article's first header lines; a chunk sent over and over after them
        size_t times;
        const char *error; // null: article 1 is stored whole
        bool endless;      // the session ends there; article 2 waits for the next download
        // The bounds are far below what the peer sends, 100 MB and 400 MB in two of the rows, so
        // collecting the article before judging it would exceed them.
        size_t memoryMax;  // growth of the peak resident size
    };
    const std::string line(999, 'x');
    // Inside this test the name stands for these header lines and hides the function head.
    const std::string head = headerLines(1, "Good <good@example.com>");
    // The fourfold cap decides how a row ends. 6000 lines of 1001 bytes are about 6 MB, over 2 MB
    // but under 8, so they are read to the end and article 2 follows. 1600 chunks of 65536 bytes
    // make a header line of 100 MB, over the 64 MB cap too, yet the error names the header line.
    // 6400 chunks make 400 MB and pass 256 MB, so the connection goes. The body line of 3 MB is
    // far longer than the 4 KB allowed for header lines, which does not apply to it.
    const Row rows[] = {
        {"an article of 6 MB over a cap of 2 MB", 2, 1024, head + "\r\n", line + "\r\n", 6000,
         "Article 1 of alt.test is larger than 2 MB: not stored.", false, size_t(40) << 20},
        {"a header line of 100 MB", 64, 1024, head + "X-Huge: ", std::string(65536, 'h'), 1600,
         "Article 1 of alt.test has a header line longer than 1024 KB: not stored.", false, size_t(40) << 20},
        {"a header line of 400 MB", 64, 1024, head + "X-Huge: ", std::string(65536, 'h'), 6400,
         "Article 1 of alt.test is larger than 64 MB and did not end within 256 MB: not stored, and the connection "
         "was closed.",
         true, size_t(40) << 20},
        {"an endless article", 1, 1024, head + "\r\n", line + "\r\n", size_t(1) << 30,
         "Article 1 of alt.test is larger than 1 MB and did not end within 4 MB", true, size_t(40) << 20},
        {"a body line of 3 MB under the caps", 64, 4, head + "\r\n", std::string(65536, 'b'), 48, nullptr, false,
         size_t(64) << 20},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        errors.clear();
        storageArticleMaxMB = row.articleMB;
        storageHeaderLineMaxKB = row.headerLineKB;
        long long g = makeGroup(srv, groupName, DOWNLOAD_BODIES);
        ScriptedPeer peer;
        // Both requests are out before article 1 begins, so article 2 lies right behind it in the
        // stream. Unless the first is read to its exact end, the second cannot be told apart from
        // it. The "\r\n.\r\n" after the chunks ends the last line, whether that is a header line
        // or a body line, and then the article.
        peer.send("200 ready\r\n")
            .expect("GROUP alt.test")
            .send("211 2 1 2 alt.test\r\n")
            .expect(ask("ARTICLE", 1))
            .expect(ask("ARTICLE", 2))
            .send("220 1 <1@peer.example> article\r\n" + row.head)
            .repeat(row.chunk, row.times)
            .send("\r\n.\r\n")
            .send(article(2))
            .expect("QUIT")
            .send("205 bye\r\n");
        use(peer);
        // The peak is reset right before the transfer, so that what the earlier rows used is not
        // counted as growth.
        size_t before = peakResident(true);
        // An article dropped for its size does not fail the download; a connection given up does.
        EXPECT_EQ(download(g), !row.endless) << joined(errors);
        // The kernel's counts are approximate: a peak a little below the start is no growth.
        size_t after = peakResident(false), grown = after > before ? after - before : 0;
        // An endless article's peer finds the connection closed under it.
        EXPECT_EQ(peer.finish(60000), !row.endless) << peer.report();
        EXPECT_LT(grown, row.memoryMax) << "peak resident size grew by " << (grown >> 20) << " MB";
        std::vector<Stored> all = stored(g);
        // The oversized article counts as dealt with in both cases. In an endless row the range
        // stops at 1 and leaves article 2 for the next download, otherwise it goes on to 2.
        EXPECT_EQ(node(g).group.indexLast, row.endless ? 1u : 2u);
        if (row.error) {
            EXPECT_EQ(subjects(all), row.endless ? std::vector<std::string>{} : std::vector<std::string>{"article 2"});
            ASSERT_EQ(errors.size(), 1u) << joined(errors);
            EXPECT_NE(errors[0].find(row.error), std::string::npos) << errors[0];
        } else {
            EXPECT_EQ(subjects(all), (std::vector<std::string>{"article 1", "article 2"}));
            EXPECT_TRUE(errors.empty()) << joined(errors);
            for (const Stored &m : all) {
                if (m.subject != "article 1") continue;
                // 48 chunks of 65536 bytes are 3145728 characters, looked for as one line between
                // the blank line and a line end, so a body line that was split or shortened on the
                // way would fail.
                EXPECT_NE(m.text.find("\n\n" + std::string(65536 * 48, 'b') + "\n"), std::string::npos);
            }
        }
        ASSERT_TRUE(StorageTree::instance().groupDelete(g));
        // The next row makes the group again: its directory must be gone first.
        ASSERT_TRUE(maintenanceDone());
    }
    // These settings are global to the process and would otherwise hold for the tests that run
    // after this one.
    storageArticleMaxMB = 64;
    storageHeaderLineMaxKB = 1024;
}

// A server that sends what a command does not allow, or more than it can
// be, ends the transfer within the timeout in one error line naming the
// command and the server, with the connection dropped; nothing of the cut
// answer is stored where it would be wrong.
TEST_F(Download, HostileAnswersEndInOneErrorLineNamingTheCommand) {
    // Which call of the client meets the script: a group download, the list of groups, or the
    // connect itself.
    enum Call { DOWNLOAD, GROUP_LIST, CONNECT };
    struct Row {
        const char *name;
        GroupDownload kind;
        Call call;
        std::function<void(ScriptedPeer &)> script; // after the greeting
        const char *error;
        std::vector<std::string> subjects; // stored afterwards
        uint32_t indexLast;                // 1: where a new group starts, nothing fetched
        bool dropped = true;               // the connection is dropped, not ended with QUIT
    };
    const std::string forever = std::to_string(size_t(1) << 30);
    std::string twentyAndMore = "224 overview follows\r\n";
    // Forty lines answer a request for twenty numbers. The first twenty cover the range and are
    // kept, which is why that row expects twenty articles and a saved last of 20, although the
    // download fails.
    for (int n = 1; n <= 40; n++) twentyAndMore += overLine(n);
    std::vector<std::string> twenty;
    for (int n = 1; n <= 20; n++) twenty.push_back("article " + std::to_string(n));
    // Subjects are compared in sorted order, and as text "article 10" comes before "article 2", so
    // the list as counted up would not match.
    std::sort(twenty.begin(), twenty.end());
    // The saved last is 1 in rows where GROUP gave its numbers but nothing was stored, since a new
    // group starts at the server's first number. It is 0 where no numbers came: in the connect and
    // list rows and for a GROUP answer that cannot be read. That last one alone leaves the
    // connection usable, so the session still says QUIT.
    const Row rows[] = {
        {"endless LIST OVERVIEW.FMT",
         DOWNLOAD_HEADERS,
         DOWNLOAD,
         [](ScriptedPeer &p) {
             p.expect("GROUP alt.test")
                 .send("211 20 1 20 alt.test\r\n")
                 .expect("LIST OVERVIEW.FMT")
                 .send("215 fields\r\n")
                 .repeat("Subject:\r\n", size_t(1) << 30);
         },
         "The answer of server News to LIST OVERVIEW.FMT ran past",
         {},
         1},
        {"OVER 1-20 answered with ever new lines", DOWNLOAD_HEADERS, DOWNLOAD,
         [&](ScriptedPeer &p) {
             // The lambda refers to twentyAndMore and runs later, when the loop reaches its row,
             // so the string has to live as long as the rows do.
             p.expect("GROUP alt.test")
                 .send("211 20 1 20 alt.test\r\n")
                 .expect("LIST OVERVIEW.FMT")
                 .send(overviewFormat)
                 .expect("OVER 1-20")
                 .send(twentyAndMore)
                 .repeat(overLine(7), size_t(1) << 30);
         },
         "The answer of server News to OVER 1-20 ran past 20 lines", twenty, 20},
        {"endless CAPABILITIES before STARTTLS",
         DOWNLOAD_HEADERS,
         CONNECT,
         [](ScriptedPeer &p) {
             // With STARTTLS asked for, the capabilities are requested before anything else, so
             // this script starts without a GROUP step.
             p.expect("CAPABILITIES").send("101 capabilities\r\n").repeat("VERSION 2\r\n", size_t(1) << 30);
         },
         "The answer of server News to CAPABILITIES ran past",
         {},
         0},
        // 2 KB a second would keep an article going; a capability list has to come within the timeout.
        {"CAPABILITIES dripping in",
         DOWNLOAD_HEADERS,
         CONNECT,
         [](ScriptedPeer &p) {
             p.expect("CAPABILITIES").send("101 capabilities\r\n");
             // 80 lines with a pause of 50 ms after each take about 4 seconds, against a timeout
             // of one. There is never a long gap, so only a limit on the answer as a whole can
             // stop it.
             for (int i = 0; i < 80; i++) p.send("X-" + std::string(97, 'c') + "\r\n").silent(50);
         },
         "Couldn't get data from server News: Timed out: the response did not come in full within 1 second",
         {},
         0},
        {"ARTICLE answered with a body only",
         DOWNLOAD_BODIES,
         DOWNLOAD,
         [](ScriptedPeer &p) {
             // A 222 answer is a body without headers. If the status were not checked, "Subject:
             // not a header" would be stored as a header of the article.
             p.expect("GROUP alt.test")
                 .send("211 2 1 2 alt.test\r\n")
                 .expect(ask("ARTICLE", 1))
                 .expect(ask("ARTICLE", 2))
                 .send("222 1 <1@peer.example> body\r\nSubject: not a header\r\n\r\nline 1\r\n.\r\n");
         },
         "Server News answered ARTICLE 1 with a status it does not allow: 222 1 <1@peer.example> body",
         {},
         1},
        {"HEAD answered with a whole article",
         DOWNLOAD_HEADERS,
         DOWNLOAD,
         [](ScriptedPeer &p) {
             // There is a single article here, so one HEAD is sent and the ranges are written "1".
             // A 220 answer brings a body that HEAD did not ask for, and it is refused even though
             // its number fits.
             p.expect("GROUP alt.test").send("211 1 1 1 alt.test\r\n");
             noOverview(p, "1").expect(ask("HEAD", 1)).send(article(1));
         },
         "Server News answered HEAD 1 with a status it does not allow: 220 1",
         {},
         1},
        {"ARTICLE 1 answered with article 2",
         DOWNLOAD_BODIES,
         DOWNLOAD,
         [](ScriptedPeer &p) {
             // The status 220 is right for the command, but the number in it is not. Answers are
             // matched to requests by their order, so taking this one would file article 2 as
             // article 1.
             p.expect("GROUP alt.test")
                 .send("211 2 1 2 alt.test\r\n")
                 .expect(ask("ARTICLE", 1))
                 .expect(ask("ARTICLE", 2))
                 .send(article(2));
         },
         "Server News answered ARTICLE 1 with article 2",
         {},
         1},
        {"ARTICLE refused for want of permission",
         DOWNLOAD_BODIES,
         DOWNLOAD,
         [](ScriptedPeer &p) {
             // A refusal such as 502 ends the transfer, unlike a 423, which concerns one article
             // and is skipped while the download goes on.
             p.expect("GROUP alt.test")
                 .send("211 2 1 2 alt.test\r\n")
                 .expect(ask("ARTICLE", 1))
                 .expect(ask("ARTICLE", 2))
                 .send("502 no permission\r\n");
         },
         "Server News refused ARTICLE 1: 502 no permission",
         {},
         1},
        {"GROUP without article numbers",
         DOWNLOAD_HEADERS,
         DOWNLOAD,
         [](ScriptedPeer &p) { p.expect("GROUP alt.test").send("211 lots some more alt.test\r\n"); },
         "Server News answered GROUP alt.test without a count and a first and last article number",
         {},
         0,
         false},
        {"endless LIST",
         DOWNLOAD_HEADERS,
         GROUP_LIST,
         [](ScriptedPeer &p) {
             // A list line is 16 bytes long, so the limit of 1 MB set below is reached after about
             // 65536 of them. Repeating one name must not get around it: the size of the answer
             // counts, not the number of different groups.
             p.expect("LIST").send("215 list follows\r\n").repeat("alt.same 3 1 y\r\n", size_t(1) << 30);
         },
         "The answer of server News to LIST ran past 1 MB",
         {},
         0},
    };
    storageGroupListMaxMB = 1;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        errors.clear();
        long long g = makeGroup(srv, groupName, row.kind);
        ScriptedPeer peer;
        peer.send("200 ready\r\n");
        row.script(peer);
        use(peer);
        // The limit is set on the server record before the session is made, and so is the security
        // mode. Only the connect rows use STARTTLS; the others go on in plain text with the
        // command under test.
        serverNode.server.timeout = 1000 * ms;
        serverNode.server.security = row.call == CONNECT ? SECURITY_STARTTLS : SECURITY_NONE;
        auto begun = std::chrono::steady_clock::now();
        if (row.call == DOWNLOAD) {
            EXPECT_FALSE(download(g));
        } else {
            // The download helper covers group transfers alone, so the other two calls get a
            // session of their own. Its error lines go into the same list, which lets the checks
            // below serve all three kinds of call.
            session = std::make_unique<NntpSession>(
                &serverNode, [this](const char *line) { errors.push_back(line); }, [] { return false; });
            if (row.call == CONNECT) {
                EXPECT_FALSE(session->connect());
            } else {
                ASSERT_TRUE(session->connect());
                StorageFiles::GroupNames names;
                EXPECT_FALSE(session->groupList(&names, nullptr, ACTION_GROUPLIST));
            }
            // The session is ended before the log is looked at, so that a QUIT sent while closing
            // is in it by then.
            session.reset();
        }
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
        EXPECT_LT(took.count(), 2500) << "the timeout is 1 second";
        ASSERT_EQ(errors.size(), 1u) << joined(errors);
        EXPECT_NE(errors[0].find(row.error), std::string::npos) << errors[0];
        EXPECT_EQ(subjects(stored(g)), row.subjects);
        EXPECT_EQ(node(g).group.indexLast, row.indexLast);
        // The two sides have to agree: no QUIT in the log for a dropped connection, and a QUIT
        // where the session ended in order.
        EXPECT_EQ(store.logText().find("S: QUIT") == std::string::npos, row.dropped);
        // The log is removed once the row has been checked. The row with the unreadable GROUP
        // answer leaves a QUIT in it, which would fail the endless LIST that comes after it.
        std::filesystem::remove(store.logPath());
        ASSERT_TRUE(StorageTree::instance().groupDelete(g));
        ASSERT_TRUE(maintenanceDone());
    }
    // The list limit and the security mode outlast the loop and are set back here.
    storageGroupListMaxMB = 256;
    serverNode.server.security = SECURITY_NONE;
}

// Overview lines count only inside the range asked for, each number and each
// Message-ID once: repeats are counted in the log, never stored.
TEST_F(Download, RepeatedOrStrayOverviewLinesAreNeverStored) {
    struct Row {
        const char *name;
        std::string lines;
        std::vector<std::string> subjects;
        const char *logged; // null: no skip is logged
    };
    std::string ten, five, sameId;
    std::vector<std::string> tenSubjects, fiveSubjects;
    for (int n = 1; n <= 10; n++) {
        ten += overLine(n);
        tenSubjects.push_back("article " + std::to_string(n));
        // One loop fills both sets: beyond 5 a line goes into the ten alone.
        if (n > 5) continue;
        five += overLine(n);
        fiveSubjects.push_back("article " + std::to_string(n));
    }
    // Text order puts "article 10" before "article 2". The five need no sorting, as their numbers
    // have one digit.
    std::sort(tenSubjects.begin(), tenSubjects.end());
    // Number 2 under the Message-ID of 1.
    sameId = overLine(1) +
             "2\tarticle 2\tGood <good@example.com>\t1 Dec 2026 10:00:00 +0000\t<1@peer.example>\t\t100\t3\r\n";
    // The range asked for is 1 to 10, so at most ten lines are read. Five lines sent twice are
    // ten, just within that: all are read and five are counted as repeats. Ten lines sent twice go
    // past it, so the answer is cut off and the error speaks of the length, not of repeats. Of the
    // numbers 12, 11, 4 and 99, three lie outside the range.
    const Row rows[] = {
        {"ten lines", ten, tenSubjects, nullptr},
        {"five lines twice", five + five, fiveSubjects,
         "Skipped 5 overview lines repeating an article number or a Message-ID given before."},
        // More lines than numbers asked for: past the cap the answer is cut off.
        {"the ten lines twice", ten + ten, tenSubjects, "The answer of server News to OVER 1-10 ran past 10 lines"},
        {"one line five times",
         overLine(3) + overLine(3) + overLine(3) + overLine(3) + overLine(3),
         {"article 3"},
         "Skipped 4 overview lines repeating an article number or a Message-ID given before."},
        {"a Message-ID under two numbers",
         sameId,
         {"article 1"},
         "Skipped 1 overview line repeating an article number or a Message-ID given before."},
        {"numbers not asked for",
         overLine(12) + overLine(11) + overLine(4) + overLine(99),
         {"article 4"},
         "Skipped 3 overview lines numbered outside 1-10, the range asked for."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        errors.clear();
        std::filesystem::remove(store.logPath());
        long long g = makeGroup(srv, groupName, DOWNLOAD_HEADERS);
        ScriptedPeer peer;
        peer.send("200 ready\r\n")
            .expect("GROUP alt.test")
            .send("211 10 1 10 alt.test\r\n")
            .expect("LIST OVERVIEW.FMT")
            .send(overviewFormat)
            .expect("OVER 1-10")
            .send("224 overview follows\r\n" + row.lines + ".\r\n")
            .expect("QUIT")
            .send("205 bye\r\n");
        use(peer);
        // Neither result is compared, because the rows end in different ways, one of them with the
        // answer cut off. The stored articles, the saved range and the error line decide.
        download(g);
        peer.finish();
        EXPECT_EQ(subjects(stored(g)), row.subjects);
        // The whole range counts as done even when a single article came of it, so the gaps are
        // not asked for again.
        EXPECT_EQ(node(g).group.indexLast, 10u);
        if (row.logged) {
            // A row's skips are summed up in one line, however many there were.
            ASSERT_EQ(errors.size(), 1u) << joined(errors);
            EXPECT_NE(errors[0].find(row.logged), std::string::npos) << errors[0];
        } else {
            EXPECT_TRUE(errors.empty()) << joined(errors);
        }
        ASSERT_TRUE(StorageTree::instance().groupDelete(g));
        ASSERT_TRUE(maintenanceDone());
    }
}

// The overview in pieces: a connection cut in the second piece keeps the
// first whole and what came of the second, the saved range stops there, and
// the next download asks from there on, storing nothing twice. A line of the
// first piece's numbers in the second's answer is not stored.
TEST_F(Download, ACutInTheSecondPieceOfTheOverviewKeepsTheFirst) {
    // The client asks for at most this many numbers in one overview command. The script needs a
    // second piece that runs from the next number right up to 7000 and has room for two articles,
    // so a change of the constant has to keep 7000 above piece + 1 and not above twice the piece.
    const int piece = int(NntpSession::overviewChunkNumbers);
    long long g = makeGroup(srv, groupName, DOWNLOAD_HEADERS);
    std::string first;
    for (int n = 1; n <= piece; n++) first += overLine(n);
    {
        ScriptedPeer peer;
        // The first piece is answered in full. The second answer opens with number 7, which was
        // valid in the first piece but is outside this one, then brings two new articles and
        // breaks off without its closing period.
        peer.send("200 ready\r\n")
            .expect("GROUP alt.test")
            .send("211 7000 1 7000 alt.test\r\n")
            .expect("LIST OVERVIEW.FMT")
            .send(overviewFormat)
            .expect("OVER 1-" + std::to_string(piece))
            .send("224 overview follows\r\n" + first + ".\r\n")
            .expect("OVER " + std::to_string(piece + 1) + "-7000", 60000)
            .send("224 overview follows\r\n" + overLine(7) + overLine(piece + 1) + overLine(piece + 2))
            .close();
        use(peer);
        EXPECT_FALSE(download(g));
        EXPECT_TRUE(peer.finish(60000)) << peer.report();
    }
    // The whole first piece and the two new articles; the repeated number 7 adds nothing.
    EXPECT_EQ(stored(g).size(), size_t(piece) + 2);
    // How far the saved range got into the broken piece is left open: it may end at the piece or
    // at one of the two articles after it. The next script is therefore built from the number
    // found here and not from a fixed one.
    const uint32_t saved = node(g).group.indexLast;
    EXPECT_GE(saved, uint32_t(piece));
    EXPECT_LE(saved, uint32_t(piece) + 2);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(joined(errors).find("overview of alt.test"), std::string::npos) << joined(errors);
    EXPECT_NE(joined(errors).find("Skipped 1 overview line numbered outside the range of the command"),
              std::string::npos)
        << joined(errors);

    // The error lines of the broken session are cleared, as the second one is expected to add
    // none.
    errors.clear();
    std::string rest;
    // If the saved range stopped short of the last stored article, these lines give that article a
    // second time. The total of 7000 below then holds only if it is recognised and not stored
    // again.
    for (uint32_t n = saved + 1; n <= 7000; n++) rest += overLine(int(n));
    ScriptedPeer peer;
    peer.send("200 ready\r\n")
        .expect("GROUP alt.test")
        .send("211 7000 1 7000 alt.test\r\n")
        .expect("LIST OVERVIEW.FMT")
        .send(overviewFormat)
        .expect("OVER " + std::to_string(saved + 1) + "-7000")
        .send("224 overview follows\r\n" + rest + ".\r\n")
        .expect("QUIT", 60000) // after storing them, slow under the sanitizers
        .send("205 bye\r\n");
    use(peer);
    EXPECT_TRUE(download(g)) << joined(errors);
    EXPECT_TRUE(peer.finish(60000)) << peer.report();
    EXPECT_EQ(stored(g).size(), 7000u);
    EXPECT_EQ(node(g).group.indexLast, 7000u);
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

TEST_F(Download, AServerWithoutOverDoesWithXover) {
    long long g = makeGroup(srv, groupName, DOWNLOAD_HEADERS);
    ScriptedPeer peer;
    // Refusing the format list does not rule out an overview: the lines are then read in the usual
    // field order. OVER is tried first, and XOVER takes its place when the server does not know
    // it. None of this is an error for the user, so the list of errors stays empty.
    peer.send("200 ready\r\n")
        .expect("GROUP alt.test")
        .send("211 2 1 2 alt.test\r\n")
        .expect("LIST OVERVIEW.FMT")
        .send("503 no such list\r\n")
        .expect("OVER 1-2")
        .send("500 unknown command\r\n")
        .expect("XOVER 1-2")
        .send("224 overview follows\r\n" + overLine(1) + overLine(2) + ".\r\n")
        .expect("QUIT")
        .send("205 bye\r\n");
    use(peer);
    EXPECT_TRUE(download(g)) << joined(errors);
    EXPECT_TRUE(peer.finish()) << peer.report();
    EXPECT_EQ(subjects(stored(g)), (std::vector<std::string>{"article 1", "article 2"}));
    EXPECT_EQ(node(g).group.indexLast, 2u);
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

TEST_F(Download, WholeArticlesOfKilledPostersAreNeverAskedFor) {
    killfileApplyToDownload = true;
    ASSERT_TRUE(Killfile::add("Bozo", "bozo@example.com"));
    long long g = makeGroup(srv, groupName, DOWNLOAD_BODIES);
    ScriptedPeer peer;
    peer.send("200 ready\r\n")
        .expect("GROUP alt.test")
        .send("211 4 1 4 alt.test\r\n")
        .expect("LIST OVERVIEW.FMT")
        .send(overviewFormat)
        .expect("OVER 1-4")
        .send("224 overview follows\r\n" + overLine(1) + overLine(2, "Bozo <bozo@example.com>") + overLine(3) +
              "4\tdamaged\r\n.\r\n")
        .expect(ask("ARTICLE", 1))
        .expect(ask("ARTICLE", 3))
        .send(article(1))
        .expect(ask("ARTICLE", 4))
        .send(article(3))
        .send("220 4 <4@peer.example> article\r\n" + headerLines(4, "Bozo <bozo@example.com>") + "\r\nx\r\n.\r\n")
        .expect("QUIT")
        .send("205 bye\r\n");
    use(peer);
    EXPECT_TRUE(download(g)) << joined(errors);
    EXPECT_TRUE(peer.finish()) << peer.report();
    // A killed poster that got through is stored, but does not count as unread.
    EXPECT_EQ(subjects(stored(g)), (std::vector<std::string>{"article 1", "article 3", "article 4"}));
    EXPECT_EQ(node(g).unread, 2u);
    // The range covers 2 as well, which was never fetched, so no later download comes back to it.
    EXPECT_EQ(node(g).group.indexLast, 4u);
}

TEST_F(Download, WithoutAnOverviewHeadersComeOneByOneAndTheKillfileStillHolds) {
    killfileApplyToDownload = true;
    ASSERT_TRUE(Killfile::add("Bozo", "bozo@example.com"));
    long long g = makeGroup(srv, groupName, DOWNLOAD_HEADERS);
    ScriptedPeer peer;
    peer.send("200 ready\r\n").expect("GROUP alt.test").send("211 3 1 3 alt.test\r\n");
    // The same peer is handed back, so these steps follow the three refusals. HEAD requests
    // overlap in the same way as ARTICLE requests do: 1 and 2 go out before the first answer.
    noOverview(peer, "1-3")
        .expect(ask("HEAD", 1))
        .expect(ask("HEAD", 2))
        .send(head(1))
        .expect(ask("HEAD", 3))
        .send(head(2, "Bozo <bozo@example.com>"))
        .send(head(3))
        .expect("QUIT")
        .send("205 bye\r\n");
    use(peer);
    EXPECT_TRUE(download(g)) << joined(errors);
    EXPECT_TRUE(peer.finish()) << peer.report();
    // A killed poster found out at this stage is not stored at all, while a whole article that has
    // already been fetched is kept and just left out of the unread count.
    EXPECT_EQ(subjects(stored(g)), (std::vector<std::string>{"article 1", "article 3"}));
    EXPECT_EQ(node(g).unread, 2u);
    EXPECT_EQ(node(g).group.indexLast, 3u);
}

TEST_F(Download, MissingArticlesAreSkippedAndTheNewestComeFirst) {
    storageDownloadLimit = true;
    // At most two headers are fetched per download. The server offers 1 to 6, so the range shrinks
    // to its newest end, 5 to 6.
    storageDownloadHeaders = 2;
    long long g = makeGroup(srv, groupName, DOWNLOAD_HEADERS);
    {
        ScriptedPeer peer;
        peer.send("200 ready\r\n").expect("GROUP alt.test").send("211 6 1 6 alt.test\r\n");
        // Article 5 is gone from the server. The 423 takes the place of its answer, so the next
        // answer belongs to 6, and the download still succeeds.
        noOverview(peer, "5-6")
            .expect(ask("HEAD", 5))
            .expect(ask("HEAD", 6))
            .send("423 no such article number in this group\r\n")
            .send(head(6))
            .expect("QUIT")
            .send("205 bye\r\n");
        use(peer);
        EXPECT_TRUE(download(g)) << joined(errors);
        EXPECT_TRUE(peer.finish()) << peer.report();
    }
    EXPECT_EQ(subjects(stored(g)), (std::vector<std::string>{"article 6"}));
    EXPECT_EQ(node(g).group.indexLast, 6u);
    // The lower end is the lowest number asked for, even though 5 itself was missing, and 4 says
    // that 1 to 4 are still to be had. Were it taken from the lowest article stored, the next
    // request would include 5 again.
    EXPECT_EQ(node(g).group.oldest, 5u);
    EXPECT_EQ(node(g).group.older, 4u);
    EXPECT_TRUE(errors.empty()) << joined(errors);

    ScriptedPeer older;
    // Fetching older articles goes down from the lower end: two below 5 are 3 and 4. New articles
    // are not looked for, and the saved last stays at 6.
    older.send("200 ready\r\n").expect("GROUP alt.test").send("211 6 1 6 alt.test\r\n");
    noOverview(older, "3-4")
        .expect(ask("HEAD", 3))
        .expect(ask("HEAD", 4))
        .send(head(3))
        .send(head(4))
        .expect("QUIT")
        .send("205 bye\r\n");
    use(older);
    EXPECT_TRUE(download(g, nullptr, true)) << joined(errors);
    EXPECT_TRUE(older.finish()) << older.report();
    EXPECT_EQ(stored(g).size(), 3u);
    EXPECT_EQ(node(g).group.indexLast, 6u);
    EXPECT_EQ(node(g).group.oldest, 3u);
    EXPECT_EQ(node(g).group.older, 2u);
}

// ---- Hostile names ------------------------------------------------------------------

TEST_F(Download, NamesFromTheServerNeverReachAPath) {
    long long g = makeGroup(srv, groupName, DOWNLOAD_HEADERS);
    // Taken after the group was made, so that its own directory is not among the files that count
    // as added.
    std::vector<std::string> before = treeOf(store.dir);
    ScriptedPeer peer;
    // The list, the group answer and the article each carry names that climb out of the directory,
    // as well as an absolute one. The GROUP answer also names another group than the one asked
    // for. None of this is an error: the list is read without the bad names, and the article is
    // stored under a file name that owes nothing to them.
    peer.send("200 ready\r\n")
        .expect("LIST")
        .send("215 list follows\r\n"
              ".../../etc 3 1 y\r\n" // "../../etc" once the leading period is unstuffed
              "alt/../../x 3 1 y\r\n"
              "\r\n"
              "alt.good 3 1 y\r\n"
              ".hidden 3 1 y\r\n"
              "/etc 3 1 y\r\n"
              "comp.lang.c 5 1 y\r\n"
              ".\r\n")
        .expect("GROUP alt.test")
        .send("211 1 1 1 ../../etc/passwd\r\n")
        .expect("LIST OVERVIEW.FMT")
        .send("500 what?\r\n")
        .expect("OVER 1")
        .send("500 what?\r\n")
        .expect("XOVER 1")
        .send("500 what?\r\n")
        .expect(ask("HEAD", 1))
        .send("221 1 <../../x@evil> head\r\nFrom: Evil <evil@example.com>\r\n"
              "Newsgroups: ../../etc\r\nSubject: ../../etc/passwd\r\nMessage-ID: <../../x@evil>\r\n.\r\n")
        .expect("QUIT")
        .send("205 bye\r\n");
    use(peer);
    // The list and the download go over one connection, as the script has them, so the test works
    // with the session itself and not with the download helper.
    NntpSession &s = connect();
    StorageFiles::GroupNames names;
    ASSERT_TRUE(s.groupList(&names, nullptr, ACTION_GROUPLIST)) << joined(errors);
    ASSERT_TRUE(StorageFiles::slistWrite(srv, &names));
    StorageTree::Node grp = node(g);
    ASSERT_TRUE(s.download(&grp, nullptr, ACTION_OVERVIEW, ACTION_HEADERS)) << joined(errors);
    // Ending the session sends the QUIT the peer is waiting for, so it has to come before finish.
    // The reference s must not be used after this.
    session.reset();
    EXPECT_TRUE(peer.finish()) << peer.report();

    const std::string list = StoragePaths::pathListTXT(serverNode.name);
    EXPECT_EQ(slurp(list), "alt.good\ncomp.lang.c\n");
    std::vector<std::string> after = treeOf(store.dir), added;
    // set_difference needs both lists sorted. What is left are the paths that exist now and did
    // not exist before the transfer.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    ASSERT_EQ(stored(g).size(), 1u);
    std::string groupDir = std::filesystem::relative(grp.path, store.dir).string();
    for (const std::string &p : added) {
        // Allowed are the one message in the group's directory, the written list, the log, and
        // entries starting with a period at two fixed places. Comparing rfind at position 0 tests
        // for a prefix. Any other path fails the test and is printed.
        bool expected = p == groupDir + "/" + stored(g)[0].name || p.find("Newsgroups.txt") != std::string::npos ||
                        p.find("NNTP.log") != std::string::npos || p.rfind("root/news/.", 0) == 0 ||
                        p.rfind("root/.", 0) == 0;
        EXPECT_TRUE(expected) << p;
    }
}

// ---- Descriptions ------------------------------------------------------------------

TEST_F(Download, DescriptionsFollowTheListAndAreOptional) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Row {
        const char *name;
        const char *answer; // to LIST NEWSGROUPS
        Pairs expected;
    };
    // The text starts after the blanks behind the name, a tab inside it becomes a space and
    // trailing blanks go, while the double space in "Good  things" stays. Left out are a name that
    // is no group name, a text that just repeats the name, a lone question mark and a line without
    // a text. The second row shows that a refusal of this list does not fail the first one.
    const Row rows[] = {
        {"kept, cleaned and cut of the server's fill-ins",
         "215 descriptions follow\r\n"
         "comp.lang.c\tThe C programming language\r\n"
         "alt.good   Good  things,\ttabbed \r\n"
         "../../etc Not a name\r\n"
         "alt.same alt.same\r\n"
         "alt.unknown ?\r\n"
         "alt.bare\r\n"
         ".\r\n",
         {{"comp.lang.c", "The C programming language"}, {"alt.good", "Good  things, tabbed"}}},
        {"a server without the list", "503 no descriptions here\r\n", {}},
    };
    for (const Row &r : rows) {
        ScriptedPeer peer;
        peer.send("200 ready\r\n")
            .expect("LIST")
            .send("215 list follows\r\nalt.good 3 1 y\r\ncomp.lang.c 5 1 y\r\n.\r\n")
            .expect("LIST NEWSGROUPS")
            .send(r.answer)
            .expect("QUIT")
            .send("205 bye\r\n");
        use(peer);
        NntpSession &s = connect();
        StorageFiles::GroupNames names;
        Pairs got;
        // Passing a place for the descriptions is what makes the client send LIST NEWSGROUPS after
        // LIST; with a null pointer the command is left out.
        EXPECT_TRUE(s.groupList(&names, nullptr, ACTION_GROUPLIST, &got)) << r.name << joined(errors);
        EXPECT_EQ(names.size(), 2u) << r.name;
        EXPECT_EQ(got, r.expected) << r.name;
        session.reset();
        EXPECT_TRUE(peer.finish()) << r.name << peer.report();
        // Written beside the list and read back as the selection window reads them.
        ASSERT_TRUE(StorageFiles::descriptionsWrite(srv, got)) << r.name;
        StorageFiles::Descriptions back;
        ASSERT_TRUE(StorageFiles::descriptionsRead(srv, &back));
        EXPECT_EQ(back.size(), r.expected.size()) << r.name;
        for (const auto &e : r.expected) EXPECT_EQ(back[e.first], e.second) << r.name;
    }
    // Words find a description; names, stars and one or two letters do not.
    StorageFiles::GroupPattern p = StorageFiles::groupPattern("C PROGRAMMING");
    EXPECT_TRUE(StorageFiles::descriptionMatch(p, "The C programming language"));
    // The text contains each of these as a piece, so a failed match is due to the kind of pattern
    // and not to a missing word.
    for (const char *name : {"comp.lang.c", "c", "*pr", "alt.*"})
        EXPECT_FALSE(StorageFiles::descriptionMatch(StorageFiles::groupPattern(name), "comp.lang.c is The C pr alt."))
            << name;
    // A proper word between stars does count.
    EXPECT_TRUE(StorageFiles::descriptionMatch(StorageFiles::groupPattern("*language*"), "The C programming language"));
}

// ---- Catch-up ------------------------------------------------------------------------

TEST_F(Download, CatchUpTakesTheServersRange) {
    struct Row {
        const char *name;
        const char *answer;
        bool ok;
        IndexRange after;
    };
    // 1000 and 2200 are taken over as they are. When the first number lies above the last, as in
    // 500 and 400, both ends become the last, which leaves an empty but valid position. A refused
    // group keeps what it had.
    const Row rows[] = {
        {"usual", "211 1200 1000 2200 alt.test", true, {1000, 2200}},
        {"first above last", "211 0 500 400 alt.test", true, {400, 400}},
        {"empty group", "211 0 0 0 alt.test", true, {0, 0}},
        {"not carried", "411 no such group", false, {7, 9}},
    };
    long long g = makeGroup(srv, groupName, DOWNLOAD_BODIES);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from 7, 9, which no server answer here gives, so an untouched range can
        // be told from one that was set.
        rangeSet(g, 7, 9);
        ScriptedPeer peer;
        peer.send("200 ready\r\n")
            .expect("GROUP alt.test")
            .send(std::string(row.answer) + "\r\n")
            .expect("QUIT")
            .send("205 bye\r\n");
        use(peer);
        NntpSession &s = connect();
        StorageTree::Node grp = node(g);
        EXPECT_EQ(s.catchup(&grp, nullptr, ACTION_CATCHUP), row.ok);
        session.reset();
        EXPECT_TRUE(peer.finish()) << peer.report();
        EXPECT_EQ(node(g).group.indexFirst, row.after.first);
        EXPECT_EQ(node(g).group.indexLast, row.after.last);
    }
    // Catching up moves the range and fetches nothing, so the script holds no command besides
    // GROUP and QUIT.
    EXPECT_TRUE(stored(g).empty());
}

// ---- Bodies -------------------------------------------------------------------------

class Bodies : public Download {
protected:
    // Three header-only messages from the peer; *names by article number.
    void headers(long long g, std::vector<std::string> *names) {
        // The body tests start from messages that have headers alone, which this makes with a
        // complete overview download of its own. The assertions end just this helper, so a test
        // goes on after a failure in here.
        ScriptedPeer peer;
        peer.send("200 ready\r\n")
            .expect("GROUP alt.test")
            .send("211 3 1 3 alt.test\r\n")
            .expect("LIST OVERVIEW.FMT")
            .send(overviewFormat)
            .expect("OVER 1-3")
            .send("224 overview follows\r\n" + overLine(1) + overLine(2) + overLine(3) + ".\r\n")
            .expect("QUIT")
            .send("205 bye\r\n");
        use(peer);
        ASSERT_TRUE(download(g)) << joined(errors);
        ASSERT_TRUE(peer.finish()) << peer.report();
        // Four places for three articles, so that names[n] belongs to article n and place 0 stays
        // empty. "article " is 8 characters long, and what follows it in the subject is the
        // number.
        names->assign(4, "");
        for (const Stored &m : stored(g)) (*names)[std::stoi(m.subject.substr(8))] = m.name;
    }
    std::string path(long long g, const std::string &name) { return std::string(node(g).path) + "/" + name; }
    bool bodies(long long g, const char *name = "") {
        // Without a name the marked messages of the group are fetched, with one just that message.
        // The hook is looked up at each report, so a test may set it or clear it between calls.
        // The session is closed before the maintenance is waited for, and the files are read after
        // that.
        NntpSession &s = connect();
        StorageTree::Node grp = node(g);
        bool ok = s.downloadBodies(
            &grp,
            [&](const NntpSession::Progress *p) {
                if (progressHook) progressHook(p);
            },
            *name ? ACTION_BODY : ACTION_MARKED, name);
        session.reset();
        EXPECT_TRUE(maintenanceDone());
        return ok;
    }
    Stored file(long long g, const std::string &name) {
        for (const Stored &m : stored(g))
            if (m.name == name) return m;
        // A name that is not found gives an empty record, which the comparisons of text in the
        // tests then show as a mismatch.
        return {};
    }
};

// A body that never ends is dropped past four times the cap, and its message
// marked failed: asking again would bring the same stream.
TEST_F(Bodies, AnEndlessBodyFailsItsMessage) {
    storageTransferLogging = 1;
    long long g = makeGroup(srv, groupName, DOWNLOAD_HEADERS);
    std::vector<std::string> names;
    headers(g, &names);
    // Kept to show later that the message file is back to exactly its headers, without a piece of
    // the endless body.
    const std::string header1 = file(g, names[1]).text;
    ASSERT_NE(MessageFile::setType(path(g, names[1]).c_str(), typeNewsMarked), -1);
    storageArticleMaxMB = 1;
    ScriptedPeer peer;
    peer.send("200 ready\r\n")
        .expect("GROUP alt.test")
        .send("211 3 1 3 alt.test\r\n")
        .expect("ARTICLE <1@peer.example>")
        .send("220 article follows\r\n" + headerLines(1, "Good <good@example.com>") + "\r\n")
        .repeat(std::string(999, 'x') + "\r\n", size_t(1) << 30);
    use(peer);
    EXPECT_FALSE(bodies(g));
    storageArticleMaxMB = 64;
    // The script cannot play out, as the client drops the connection in the middle of it, so the
    // result is not checked.
    peer.finish();
    ASSERT_EQ(errors.size(), 1u) << joined(errors);
    EXPECT_NE(errors[0].find("Article <1@peer.example> of alt.test is larger than 1 MB and did not end within 4 MB"),
              std::string::npos)
        << errors[0];
    // Failed and not marked: a marked message would be asked for again by the next download, as
    // the one after a cut connection is.
    EXPECT_EQ(file(g, names[1]).type, typeNewsFailed);
    EXPECT_EQ(file(g, names[1]).text, header1);
}

TEST_F(Bodies, NothingMarkedSendsNoCommand) {
    long long g = makeGroup(srv, groupName, DOWNLOAD_HEADERS);
    std::vector<std::string> names;
    headers(g, &names);
    ScriptedPeer peer;
    // Not even a GROUP is sent when no message is marked, and doing nothing counts as success.
    peer.send("200 ready\r\n").expect("QUIT").send("205 bye\r\n");
    use(peer);
    EXPECT_TRUE(bodies(g));
    EXPECT_TRUE(peer.finish()) << peer.report();
}

TEST_F(Bodies, FaultsLeaveTheMessageMarkedAndAMissingArticleFailsIt) {
    long long g = makeGroup(srv, groupName, DOWNLOAD_HEADERS);
    std::vector<std::string> names;
    headers(g, &names);
    const std::string header1 = file(g, names[1]).text, header2 = file(g, names[2]).text;

    // The server does not have it: the reason becomes the body, kind 22.
    ASSERT_NE(MessageFile::setType(path(g, names[1]).c_str(), typeNewsMarked), -1);
    {
        ScriptedPeer peer;
        // Bodies are requested by Message-ID and not by number. The 430 settles this one message,
        // so the session goes on to a normal QUIT and the call succeeds.
        peer.send("200 ready\r\n")
            .expect("GROUP alt.test")
            .send("211 3 1 3 alt.test\r\n")
            .expect("ARTICLE <1@peer.example>")
            .send("430 no such article\r\n")
            .expect("QUIT")
            .send("205 bye\r\n");
        use(peer);
        EXPECT_TRUE(bodies(g)) << joined(errors);
        EXPECT_TRUE(peer.finish()) << peer.report();
    }
    Stored one = file(g, names[1]);
    EXPECT_EQ(one.type, typeNewsFailed);
    // The reason stands after a blank line, where a body would be, and the headers stay as they
    // were.
    EXPECT_EQ(one.text, header1 + "\nCouldn't retrieve message, server response was: 430 no such article\n");

    // Cut in the middle of the body, and cancelled in the middle: back to the header, still marked.
    ASSERT_NE(MessageFile::setType(path(g, names[2]).c_str(), typeNewsMarked), -1);
    {
        ScriptedPeer peer;
        // Two body lines come without the closing period. They must not remain in the file, or a
        // message cut short would look complete.
        peer.send("200 ready\r\n")
            .expect("GROUP alt.test")
            .send("211 3 1 3 alt.test\r\n")
            .expect("ARTICLE <2@peer.example>")
            .send("220 article follows\r\n" + headerLines(2, "Good <good@example.com>") + "\r\nline 1\r\nline 2\r\n")
            .close();
        use(peer);
        EXPECT_FALSE(bodies(g));
        EXPECT_TRUE(peer.finish()) << peer.report();
    }
    EXPECT_EQ(file(g, names[2]).text, header2);
    EXPECT_EQ(file(g, names[2]).type, typeNewsMarked);
    {
        ScriptedPeer peer;
        peer.send("200 ready\r\n")
            .expect("GROUP alt.test")
            .send("211 3 1 3 alt.test\r\n")
            .expect("ARTICLE <2@peer.example>")
            .send("220 article follows\r\n" + headerLines(2, "Good <good@example.com>") + "\r\n" + bodyLines(5))
            .silent(3000);
        use(peer);
        progressHook = [&](const NntpSession::Progress *p) {
            // Five lines are sent and the cancel comes at the third, so part of the body has
            // already been taken in when it happens.
            if (p->line == 3) cancelNow = true;
        };
        // A cancel makes this call return false, while a cancelled group download returns true.
        EXPECT_FALSE(bodies(g));
        // The hook and the flag belong to the fixture and would stop the next download too.
        progressHook = nullptr;
        cancelNow = false;
    }
    EXPECT_EQ(file(g, names[2]).text, header2);
    EXPECT_EQ(file(g, names[2]).type, typeNewsMarked);

    // And the next download brings it; doubled periods lose one.
    {
        ScriptedPeer peer;
        peer.send("200 ready\r\n")
            .expect("GROUP alt.test")
            .send("211 3 1 3 alt.test\r\n")
            .expect("ARTICLE <2@peer.example>")
            .send("220 article follows\r\n" + headerLines(2, "Good <good@example.com>") +
                  "\r\nline 1\r\n..dotted\r\n.\r\n")
            .expect("QUIT")
            .send("205 bye\r\n");
        use(peer);
        EXPECT_TRUE(bodies(g)) << joined(errors);
        EXPECT_TRUE(peer.finish()) << peer.report();
    }
    // The whole article replaces the headers the overview gave.
    EXPECT_EQ(file(g, names[2]).text, "From: Good <good@example.com>\nNewsgroups: alt.test\nSubject: article 2\n"
                                      "Message-ID: <2@peer.example>\n\nline 1\n.dotted\n");
    EXPECT_EQ(file(g, names[2]).type, typeNews);

    // A message that has its body (or failed) is not asked for again.
    for (int n : {1, 2}) {
        // Article 1 is marked failed by now and article 2 has its body. Asking for either by name
        // sends nothing but QUIT and returns false, unlike an empty round over the marked ones,
        // which returns true.
        ScriptedPeer peer;
        peer.send("200 ready\r\n").expect("QUIT").send("205 bye\r\n");
        use(peer);
        EXPECT_FALSE(bodies(g, names[n].c_str())) << n;
        EXPECT_TRUE(peer.finish()) << peer.report();
    }
    // A name that leaves the group's directory is refused.
    {
        ScriptedPeer peer;
        peer.send("200 ready\r\n").expect("QUIT").send("205 bye\r\n");
        use(peer);
        // This path goes up and straight back into the same group, to a message that exists and
        // has no body yet. The refusal is therefore due to the form of the name and not to a
        // missing file.
        EXPECT_FALSE(bodies(g, ("../" + std::string(node(g).name) + "/" + names[3]).c_str()));
        EXPECT_TRUE(peer.finish()) << peer.report();
    }
    EXPECT_EQ(file(g, names[3]).type, typeNewsHeader);
}

} // namespace

// ---- Article counts ------------------------------------------------------------------

// Each list line's "last first" gives its group's count (none when they are not
// two numbers, 0 when last is below first); the counts file reads back the
// same, a damaged line giving no count.
TEST_F(Download, CountsComeWithTheListAndReadBack) {
    ScriptedPeer peer;
    // A count is last - first + 1: 3 and 1 give 3, and 0000012345 with 0000000001 gives 12345, so
    // leading zeros are plain decimals. For 4 and 5 the result is 0 and must not wrap around. "x"
    // and the bare name give no count, but both groups stay in the list of names.
    peer.send("200 ready\r\n")
        .expect("LIST")
        .send("215 list follows\r\n"
              "alt.good 3 1 y\r\n"
              "comp.lang.c 0000012345 0000000001 m\r\n"
              "alt.empty 4 5 y\r\n"
              "alt.odd x 1 y\r\n"
              "alt.bare\r\n"
              ".\r\n")
        .expect("QUIT")
        .send("205 bye\r\n");
    use(peer);
    NntpSession &s = connect();
    StorageFiles::GroupNames names;
    std::vector<std::pair<std::string, uint64_t>> counts;
    ASSERT_TRUE(s.groupList(&names, nullptr, ACTION_GROUPLIST, nullptr, &counts)) << joined(errors);
    EXPECT_EQ(names.size(), 5u);
    session.reset();
    EXPECT_TRUE(peer.finish()) << peer.report();
    const std::vector<std::pair<std::string, uint64_t>> want = {
        {"alt.good", 3}, {"comp.lang.c", 12345}, {"alt.empty", 0}};
    EXPECT_EQ(counts, want);

    ASSERT_TRUE(StorageFiles::countsWrite(srv, counts));
    // The stream is closed at the end of this statement, so both lines are in the file before it
    // is read. "-3" must not turn into a huge unsigned number, and "12x" must not pass as 12.
    std::ofstream(StoragePaths::pathCounts(serverNode.name), std::ios::app) << "alt.bad\t-3\nalt.worse\t12x\n";
    StorageFiles::Counts back;
    ASSERT_TRUE(StorageFiles::countsRead(srv, &back));
    EXPECT_EQ(back, (StorageFiles::Counts{{"alt.good", 3}, {"comp.lang.c", 12345}, {"alt.empty", 0}}));
}
