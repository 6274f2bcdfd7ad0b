// Downloads against the real INN server: headers, then whole articles, then only
// what is new; a renumbered group; killed posters with the killfile applied and
// without; bodies of marked messages; catch-up; and, on a server carrying
// thousands of groups, the newsgroup list with its backup and catch-up of every
// server, both through the transfer queue.
#include <gtest/gtest.h>

#include <strings.h>

#include <fstream>
#include <set>
#include <sstream>

#include "download_fixture.h"
#include "net/transfer_queue.h"
#include "storage/group_store.h"
#include "storage/storage_files.h"
#include "storage/text_search.h"
#include "support/inn_server.h"

namespace {

using namespace downloadtest;

// Joins the suite's INN server to a scratch store, with one shared session slot. connect()
// replaces whatever session is held, and download(), serverRange() and fromServer() each call it
// and then reset the slot. A reference returned by connect() is therefore dead after any of those
// calls, so tests finish with it first and compare with the server afterwards.
class InnDownload : public InnServer, public DownloadKit {
protected:
    void SetUp() override {
        InnServer::SetUp();
        // A skip or a fatal failure ends only the function it happens in, so InnServer::SetUp()
        // returns here normally and its outcome has to be asked for. The same holds for up()
        // below, whose ASSERTs return from up() alone.
        if (IsSkipped() || HasFatalFailure()) return;
        up();
        if (HasFatalFailure()) return;
        srv = makeServer(inn().host(), inn().port());
    }
    // Runs even when SetUp() returned early. down() copes with that: it stops the threads only if
    // up() reached its end, and removes the scratch store either way.
    void TearDown() override { down(); }

    void load(const char *group, int count) {
        std::string out;
        // The server's own output is the failure message. A failure here returns from load() and
        // not from the calling test, so the counts checked later in the test fail as well.
        ASSERT_TRUE(inn().loadArticles(group, count, {"--text-only"}, &out)) << out;
    }
    // The body is the same for every article posted this way. AFetchedBodyIsFoundBySearch looks
    // for its words "period", "starts" and "second", so a change of this text has to be carried
    // over there.
    void post(const char *group, const std::string &id, const std::string &from, const std::string &subject) {
        std::string response;
        ASSERT_TRUE(inn().post("From: " + from + "\nNewsgroups: " + group + "\nSubject: " + subject +
                                   "\nMessage-ID: " + id + "\n\n..a line that starts with a period\nsecond line\n",
                               &response))
            << response;
    }
    // What "GROUP" says now.
    IndexRange serverRange(long long group, unsigned long *count = nullptr) {
        NntpSession &s = connect();
        StorageTree::Node g = node(group);
        // Starts at zero so that a failed GROUP yields an empty-looking range instead of leftover
        // memory; the EXPECT below does not stop the caller.
        IndexRange r{0, 0};
        unsigned long n = 0;
        EXPECT_TRUE(s.groupSelect(&g, &r, &n)) << joined(errors);
        session.reset();
        if (count) *count = n;
        return r;
    }
    // The article as the server holds it, in the form of a message file: "HEAD",
    // "BODY" or "ARTICLE" lines, each followed by a line feed.
    std::string fromServer(const char *command, const std::string &msgid) {
        NntpSession &s = connect();
        std::string text;
        char line[1001];
        // Without a success answer the text stays empty, so a comparison with a stored message
        // that has content fails instead of passing unnoticed.
        if (s.send((std::string(command) + " " + msgid).c_str()) &&
            NntpSession::success(s.response("retrieve message from", true))) {
            s.answerLimit(command, 0, 0, true);
            // The flag is tested after the read, so the read that reports the end of the answer
            // adds nothing to the text.
            bool end = false;
            while (s.readData(line, sizeof line, &end) && !end) text += std::string(line) + "\n";
        }
        session.reset();
        return text;
    }
    // Commands sent by downloads: the command word and an article number (or the
    // exact line when it holds more), never the look-ups of the test itself.
    size_t sent(const std::string &command) {
        // Counts over the whole session log since it was last removed, across all downloads of the
        // test. Tests that care about one download remove the log first or compare with a count
        // taken before it.
        size_t n = 0;
        std::istringstream in(store.logText());
        const std::string mark = "  S: " + command;
        for (std::string l; std::getline(in, l);) {
            size_t at = l.find(mark);
            if (at == std::string::npos) continue;
            std::string rest = l.substr(at + mark.size());
            // A command with a space must match to the end of the line: "ARTICLE 3" counts "S:
            // ARTICLE 3" but not "S: ARTICLE 30". A bare word needs a blank and a digit after it:
            // "ARTICLE" counts "S: ARTICLE 17" but not "S: ARTICLE <id>", which is the form
            // fromServer() sends.
            if (command.find(' ') != std::string::npos) n += rest.empty();
            else n += rest.size() > 1 && rest[0] == ' ' && isdigit((unsigned char)rest[1]);
        }
        return n;
    }

    // A header's value, continuation lines joined and runs of blanks made one.
    static std::string fieldOf(const std::string &text, const std::string &name) {
        // Expects header text alone: the scan runs to the end of the text without stopping at an
        // empty line, and the last field of that name wins. A field that is absent gives an empty
        // string.
        std::istringstream in(text);
        std::string value;
        bool inside = false;
        for (std::string l; std::getline(in, l);) {
            // A line that begins with a blank belongs to the field before it. It is added only
            // while that field is the wanted one; otherwise it falls through and cannot match, as
            // it starts with a blank.
            if (inside && !l.empty() && (l[0] == ' ' || l[0] == '\t')) {
                value += " " + l;
                continue;
            }
            // The colon must follow the name directly, so "Date" does not match "Date-Received:".
            // The size test comes first and keeps the index of that colon inside the line.
            inside = l.size() > name.size() && strncasecmp(l.c_str(), name.c_str(), name.size()) == 0 &&
                     l[name.size()] == ':';
            if (inside) value = l.substr(name.size() + 1);
        }
        std::string out;
        // Overview data carries a folded header on one line with blanks in place of the folds,
        // while HEAD gives the folds themselves, so both sides are brought to one form before they
        // are compared. For example " a", tab, blank, "b" becomes "a b": the leading blank is
        // dropped because the output is still empty, the tab turns into a blank, and the blank
        // after it is dropped as a repeat.
        for (char c : value) {
            if (c == '\t') c = ' ';
            if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
            out += c;
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }

    // Node number of the server, set at the end of SetUp().
    long long srv = -1;
};

// Three downloads of one group: 30 headers, then 10 whole articles after the group is switched to
// bodies, then nothing. The switch affects new articles only; the 30 headers already stored stay
// headers.
TEST_F(InnDownload, HeadersThenWholeArticlesThenOnlyWhatIsNew) {
    const char *name = "comp.lang.ada";
    load(name, 30);
    long long g = makeGroup(srv, name, DOWNLOAD_HEADERS);
    ASSERT_TRUE(download(g)) << joined(errors);
    IndexRange r = serverRange(g);
    std::vector<Stored> heads = stored(g);
    ASSERT_EQ(heads.size(), 30u);
    // From the overview: the fields it carries read as HEAD gives them, and
    // the Lines column is filled.
    for (const Stored &m : heads) {
        EXPECT_EQ(m.type, typeNewsHeader);
        EXPECT_FALSE(m.read);
        // Asked for by message-id, so this look-up is not counted when sent("HEAD") is checked at
        // the end.
        std::string head = fromServer("HEAD", m.msgid);
        for (const char *field : {"From", "Newsgroups", "Subject", "Date", "Message-ID", "References"})
            EXPECT_EQ(fieldOf(m.text, field), fieldOf(head, field)) << m.name << " " << field;
        EXPECT_GT(m.lines, 0) << m.name;
    }
    // All 30 numbers were covered by a single overview command.
    EXPECT_EQ(sent("OVER"), 1u);
    EXPECT_EQ(node(g).group.indexFirst, r.first);
    EXPECT_EQ(node(g).group.indexLast, r.last);
    // Unread counts header-only messages too, so it goes on from 30 to 40 when the whole articles
    // arrive.
    EXPECT_EQ(node(g).unread, 30u);
    EXPECT_EQ(sent("ARTICLE"), 0u);

    downloadSet(g, DOWNLOAD_BODIES);
    load(name, 10);
    ASSERT_TRUE(download(g)) << joined(errors);
    std::vector<Stored> all = stored(g);
    ASSERT_EQ(all.size(), 40u);
    size_t whole = 0;
    for (const Stored &m : all) {
        if (m.type != typeNews) continue;
        whole++;
        // Whole articles are compared as complete text, unlike the headers above, which are
        // compared field by field with blanks evened out.
        EXPECT_EQ(m.text, fromServer("ARTICLE", m.msgid)) << m.name;
        EXPECT_GT(m.lines, 0);
    }
    // 10 and not 40: the articles already held as headers were not fetched again.
    EXPECT_EQ(whole, 10u);
    EXPECT_EQ(sent("ARTICLE"), 10u);
    EXPECT_EQ(node(g).group.indexLast, serverRange(g).last);
    EXPECT_EQ(node(g).unread, 40u);

    // Nothing new: nothing asked for, nothing stored.
    ASSERT_TRUE(download(g)) << joined(errors);
    EXPECT_EQ(stored(g).size(), 40u);
    EXPECT_EQ(sent("ARTICLE"), 10u);
    EXPECT_EQ(sent("HEAD"), 0u);
    // A message is written to one temporary file and then moved into its group. That file still
    // being there would mean a message was begun and not filed.
    EXPECT_FALSE(tempLeft());
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

// A large group's overview comes in pieces asked ahead on the one connection:
// every header once, the range saved after each piece, and a cancel in the
// middle leaves a range the next download goes on from.
TEST_F(InnDownload, ALargeOverviewComesInPiecesAskedAhead) {
    const char *name = "comp.lang.haskell";
    const int count = 20000;
    std::string out;
    ASSERT_TRUE(
        inn().loadArticles(name, count, {"--text-only", "-m", "takethis", "--source-address", "127.0.0.2"}, &out))
        << out;
    long long g = makeGroup(srv, name, DOWNLOAD_HEADERS);
    unsigned long n = 0;
    IndexRange r{0, 0};
    // A feed is filed a little after it is accepted.
    ASSERT_TRUE(waitFor([&] { return (r = serverRange(g, &n)), n >= unsigned(count); }, 30000));
    // Shows that the numbers have no holes. The bounds below rely on it, since they turn a count
    // of stored headers into an article number: n headers from r.first end at r.first + n - 1.
    ASSERT_EQ(r.last - r.first + 1, uint32_t(count));
    const uint32_t piece = NntpSession::overviewChunkNumbers;

    // Cancelled once the second piece is being stored: the saved range stops
    // where what was stored stops.
    progressHook = [&](const NntpSession::Progress *p) {
        // The session polls cancelNow through the callback given in connect(), so it notices the
        // cancel some time after this progress call. That is why the checks below use bounds and
        // not exact counts.
        if (p->current == piece + 1000) cancelNow = true;
    };
    // The result is left unchecked, because this download is meant to be cut short; what counts is
    // the state it leaves behind.
    download(g);
    // Both must be undone before the next download: with cancelNow still set, the new session
    // would see a cancel from its start.
    progressHook = nullptr;
    cancelNow = false;
    const uint32_t saved = node(g).group.indexLast;
    const size_t first = stored(g).size();
    EXPECT_GE(first, size_t(piece) + 1000);
    EXPECT_LT(first, size_t(count));
    EXPECT_GE(saved, r.first + piece - 1); // at least the whole first piece
    // The saved range must not run ahead of what is stored. The next download starts at saved + 1,
    // so any number at or below saved without a stored header would be missing for good.
    EXPECT_LE(saved, r.first + uint32_t(first) - 1);

    // The rest, once, from where the range says.
    std::filesystem::remove(store.logPath());
    ASSERT_TRUE(download(g)) << joined(errors);
    std::vector<Stored> all = stored(g);
    ASSERT_EQ(all.size(), size_t(count));
    std::set<std::string> ids;
    for (const Stored &m : all) ids.insert(m.msgid);
    // The total alone could hide one header stored twice and another one lost; distinct
    // message-ids rule that out.
    EXPECT_EQ(ids.size(), size_t(count));
    EXPECT_EQ(node(g).group.indexLast, r.last);

    // Pipelined, in order of ranges: the next commands are out before the
    // first answer's lines are read, each command one line in the log.
    const std::string log = store.logText();
    std::vector<size_t> at;
    // Rebuilds the ranges the second download should have asked for, starting behind the saved
    // one. If a piece were 5000 numbers, saved 6000 and r.last 20000, they would be 6001-11000,
    // 11001-16000 and 16001-20000, the last one cut off at r.last. The sums are done in 64 bits so
    // that they cannot wrap near the top of the 32-bit article numbers.
    for (uint32_t k = 0;; ++k) {
        const uint64_t lo = saved + 1ull + uint64_t(k) * piece;
        if (lo > r.last) break;
        const uint64_t hi = std::min<uint64_t>(lo + piece - 1, r.last);
        // The line feed at the end of the pattern keeps a range such as 1-50 from being found
        // inside 1-500.
        at.push_back(log.find("S: OVER " + std::to_string(lo) + "-" + std::to_string(hi) + "\n"));
        ASSERT_NE(at.back(), std::string::npos) << lo << "-" << hi << "\n" << log.substr(0, 4000);
        if (k > 0) {
            EXPECT_GT(at[k], at[k - 1]);
        }
    }
    // With fewer pieces the check of commands sent ahead would have little or nothing to look at.
    ASSERT_GE(at.size(), 3u);
    // 224 is the NNTP status for overview data that follows. The log position of the second one is
    // the limit: the commands of the first overviewInFlight pieces must all stand before it.
    // Commands after those may have to wait for an answer to finish and are not checked here.
    const size_t secondStatus = log.find("R: 224", log.find("R: 224") + 1);
    ASSERT_NE(secondStatus, std::string::npos);
    for (size_t k = 1; k < std::min<size_t>(at.size(), NntpSession::overviewInFlight); ++k)
        EXPECT_LT(at[k], secondStatus) << k;
    // Every OVER in the log is one of the expected ranges, so no piece was asked for twice.
    EXPECT_EQ(sent("OVER"), at.size());

    // Nothing new: GROUP and no OVER.
    std::filesystem::remove(store.logPath());
    ASSERT_TRUE(download(g)) << joined(errors);
    EXPECT_EQ(sent("OVER"), 0u);
    EXPECT_NE(store.logText().find("S: GROUP " + std::string(name)), std::string::npos);
    EXPECT_EQ(stored(g).size(), size_t(count));
}

// With CompactHeaders a header-only message is a row holding the text its file
// would hold; the range goes with the rows, and a fetch with nothing new asks
// for nothing, also when the node's range was left behind the rows'.
TEST_F(InnDownload, CompactHeadersAreRowsWithTheRangeBesideThem) {
    const char *name = "comp.lang.oberon";
    load(name, 30);
    // Set before the first download, which decides by it how headers are stored. up() puts it back
    // to false for the next test.
    storageCompactHeaders = true;
    long long g = makeGroup(srv, name, DOWNLOAD_HEADERS);
    ASSERT_TRUE(download(g)) << joined(errors);
    const IndexRange r = serverRange(g);
    // stored() lists files and steps over names that begin with a period, so the database with the
    // rows does not show up in it.
    EXPECT_TRUE(stored(g).empty());
    GroupStore s;
    // This one handle stays open while later downloads add rows through the session, and the later
    // count() checks have to see those rows.
    ASSERT_TRUE(s.open(node(g).path, false));
    EXPECT_EQ(s.count(), 30);
    size_t checked = 0;
    ASSERT_TRUE(s.each([&](const GroupStore::Row &row) {
        std::string msgid = fieldOf(row.text, "Message-ID");
        std::string head = fromServer("HEAD", msgid);
        for (const char *field : {"From", "Newsgroups", "Subject", "Date", "References"})
            EXPECT_EQ(fieldOf(row.text, field), fieldOf(head, field)) << row.number << " " << field;
        EXPECT_EQ(row.type, typeNewsHeader);
        EXPECT_FALSE(row.read);
        ++checked;
        return true;
    }));
    // Guards the loop itself: had each() visited fewer rows, the comparisons inside would have
    // passed without being made.
    EXPECT_EQ(checked, 30u);
    GroupStore::Range kept;
    ASSERT_TRUE(s.rangeGet(&kept));
    EXPECT_EQ(kept.last, r.last);
    EXPECT_EQ(node(g).group.indexLast, r.last);
    EXPECT_EQ(node(g).unread, 30u);
    // A recount counts the rows as the deltas did.
    std::vector<uint32_t> two;
    ASSERT_TRUE(s.each([&](const GroupStore::Row &row) {
        if (two.size() < 2) two.push_back(row.number);
        return true;
    }));
    // This changes the rows alone; the node's unread figure follows when nodeUpdate() recounts.
    // Two of 30 rows read gives 28, and setting them back gives 30 again.
    ASSERT_TRUE(s.setRead(two, true));
    ASSERT_TRUE(StorageTree::instance().nodeUpdate(g));
    EXPECT_EQ(node(g).unread, 28u);
    ASSERT_TRUE(s.setRead(two, false));
    ASSERT_TRUE(StorageTree::instance().nodeUpdate(g));
    EXPECT_EQ(node(g).unread, 30u);

    // The node's range written before a crash could save it: the store's range stands.
    rangeSet(g, r.first, r.last - 20);
    // The log already holds the first download's OVER, so the count is compared with this one and
    // not with zero. Had the node's shortened range been followed, the last 20 numbers would have
    // been asked for again.
    const size_t overs = sent("OVER");
    ASSERT_TRUE(download(g)) << joined(errors);
    EXPECT_EQ(sent("OVER"), overs);
    EXPECT_EQ(s.count(), 30);
    EXPECT_EQ(node(g).unread, 30u);

    // New articles become rows; whole articles stay files.
    load(name, 5);
    ASSERT_TRUE(download(g)) << joined(errors);
    EXPECT_EQ(s.count(), 35);
    EXPECT_EQ(node(g).unread, 35u);
    downloadSet(g, DOWNLOAD_BODIES);
    load(name, 3);
    ASSERT_TRUE(download(g)) << joined(errors);
    // The three new articles are whole and become files, so the row count stays at 35. Unread
    // covers both kinds: 35 rows and 3 files make 38.
    EXPECT_EQ(s.count(), 35);
    std::vector<Stored> files = stored(g);
    ASSERT_EQ(files.size(), 3u);
    for (const Stored &m : files) EXPECT_EQ(m.type, typeNews);
    EXPECT_EQ(node(g).unread, 38u);
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

// A row's body arrives into the file the row becomes: the rows marked, and
// one asked for by its name; the others stay rows.
TEST_F(InnDownload, RowsGetTheirBodiesAsFiles) {
    const char *name = "comp.lang.icon";
    load(name, 5);
    storageCompactHeaders = true;
    long long g = makeGroup(srv, name, DOWNLOAD_HEADERS);
    ASSERT_TRUE(download(g)) << joined(errors);
    GroupStore s;
    ASSERT_TRUE(s.open(node(g).path, false));
    std::vector<uint32_t> numbers;
    ASSERT_TRUE(s.each([&](const GroupStore::Row &row) {
        numbers.push_back(row.number);
        return true;
    }));
    ASSERT_EQ(numbers.size(), 5u);
    // Marks the first two rows through the maintenance queue. The wait after it is needed because
    // the marking is done on another thread, and the download must find the rows marked.
    ASSERT_TRUE(MaintenanceThread::instance().fileOpMany(
        MaintenanceThread::opMarkDownload, g, {GroupStore::rowName(numbers[0]), GroupStore::rowName(numbers[1])}, 1));
    ASSERT_TRUE(maintenanceDone());
    NntpSession &session1 = connect();
    StorageTree::Node grp = node(g);
    ASSERT_TRUE(session1.downloadBodies(&grp, nullptr, ACTION_MARKED, "")) << joined(errors);
    // The node is read again so that the second fetch does not work from a copy taken before the
    // first one.
    grp = node(g);
    // A name picks out one message, here a row that was not marked, while the empty name in the
    // call before takes the marked ones.
    ASSERT_TRUE(session1.downloadBodies(&grp, nullptr, ACTION_MARKED, GroupStore::rowName(numbers[4]).c_str()))
        << joined(errors);
    session.reset();
    ASSERT_TRUE(maintenanceDone());
    std::vector<Stored> files = stored(g);
    // Two marked and one named make three files and leave two of the five rows. Unread stays at 5,
    // since a row that becomes a file is still one unread message.
    ASSERT_EQ(files.size(), 3u);
    for (const Stored &m : files) {
        EXPECT_EQ(m.type, typeNews) << m.name;
        EXPECT_EQ(m.text, fromServer("ARTICLE", m.msgid)) << m.name;
    }
    // The file carries the name the row had, so a reference by name stays good after the body
    // arrives.
    EXPECT_EQ(files[0].name, GroupStore::rowName(numbers[0]));
    EXPECT_EQ(s.count(), 2);
    EXPECT_EQ(node(g).unread, 5u);
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

// Taking the 25 articles as numbers 1-25 and the limit of 10, the downloads ask for 16-25, then
// 6-15, then 1-5. After them the group has 15, 5 and 0 older numbers left, and its oldest number
// goes from 16 to 6 to 1.
TEST_F(InnDownload, NewestFirstThenOlderWindowsDownTheGroup) {
    const char *name = "comp.lang.eiffel";
    load(name, 25);
    storageDownloadLimit = true;
    storageDownloadHeaders = 10;
    long long g = makeGroup(srv, name, DOWNLOAD_HEADERS);
    IndexRange r = serverRange(g);
    ASSERT_EQ(r.last - r.first + 1, 25u);
    // The result contains a blank, so sent() looks for exactly this range and not for any OVER.
    auto window = [&](uint32_t first, uint32_t last) {
        return "OVER " + std::to_string(first) + "-" + std::to_string(last);
    };

    ASSERT_TRUE(download(g)) << joined(errors);
    EXPECT_EQ(stored(g).size(), 10u);
    EXPECT_EQ(sent(window(r.last - 9, r.last)), 1u) << store.logText();
    EXPECT_EQ(node(g).group.oldest, r.last - 9);
    EXPECT_EQ(node(g).group.older, 15u);
    EXPECT_EQ(node(g).group.indexLast, r.last);

    ASSERT_TRUE(download(g, nullptr, true)) << joined(errors);
    EXPECT_EQ(stored(g).size(), 20u);
    EXPECT_EQ(sent(window(r.last - 19, r.last - 10)), 1u);
    EXPECT_EQ(node(g).group.older, 5u);
    ASSERT_TRUE(download(g, nullptr, true)) << joined(errors);
    EXPECT_EQ(stored(g).size(), 25u);
    EXPECT_EQ(node(g).group.oldest, r.first);
    EXPECT_EQ(node(g).group.older, 0u);
    // Nothing is left below: nothing is asked for.
    size_t overs = sent("OVER");
    // Having reached the bottom is a success, not an error.
    ASSERT_TRUE(download(g, nullptr, true)) << joined(errors);
    EXPECT_EQ(sent("OVER"), overs);
    EXPECT_EQ(stored(g).size(), 25u);

    // New articles beyond the limit leave a gap that the walk down fills,
    // without storing anything twice.
    load(name, 15);
    // With the group now at 1-40, this takes the newest ten, 31-40, which makes 35 stored. The
    // older figure is 30 because it counts the numbers below 31, including 1-25 that are stored
    // already. The next window is 21-30: 21-25 are known and 26-30 are new, hence 40 and not 45.
    ASSERT_TRUE(download(g)) << joined(errors);
    EXPECT_EQ(stored(g).size(), 35u);
    EXPECT_EQ(node(g).group.older, 30u);
    ASSERT_TRUE(download(g, nullptr, true)) << joined(errors);
    EXPECT_EQ(stored(g).size(), 40u);
    std::set<std::string> ids;
    // insert() reports false for an id seen before, so a message stored twice is named in the
    // failure.
    for (const Stored &m : stored(g)) EXPECT_TRUE(ids.insert(m.msgid).second) << m.msgid;
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

TEST_F(InnDownload, NamesGoOnPastTheEndOfTheOldRange) {
    const char *name = "comp.lang.forth";
    load(name, 12);
    long long g = makeGroup(srv, name, DOWNLOAD_HEADERS);
    // Two names left at the bottom of the old range, one of them taken by a
    // file the download must step over.
    StorageTree::Node n = node(g);
    // nextFile holds the number used last. In the old range names count down, so 20003 leaves
    // 20002 and 20001. After these, names start at 1000000 and count up.
    n.group.nextFile = 20003;
    ASSERT_TRUE(StorageTree::instance().nodeSave(&n));
    { std::ofstream(std::string(n.path) + "/VM020001.vmf") << "Subject: planted\n\n"; }
    ASSERT_TRUE(download(g)) << joined(errors);
    std::vector<Stored> all = stored(g);
    std::vector<std::string> names;
    // The planted file was written without the attributes of a message, so its type tells it apart
    // from the downloaded ones.
    for (const Stored &m : all)
        if (m.type == typeNewsHeader) names.push_back(m.name);
    // Twelve articles need twelve names: 20002 is free, 20001 is taken and stepped over, and the
    // other eleven get 1000000 to 1000010. The last of them is what nextFile must hold afterwards.
    std::vector<std::string> want = {"VM020002.vmf"};
    for (int i = 0; i < 11; ++i)
        want.push_back("VM10000" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".vmf");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    EXPECT_EQ(node(g).group.nextFile, 1000010u);
    // There are 13 files in the directory, but the planted one is not counted as unread.
    EXPECT_EQ(node(g).unread, 12u);

    // The next download goes on from there, and the old names still read.
    load(name, 3);
    ASSERT_TRUE(download(g)) << joined(errors);
    all = stored(g);
    EXPECT_EQ(all.size(), 16u); // the planted file included
    EXPECT_EQ(node(g).group.nextFile, 1000013u);
    std::set<std::string> ids;
    for (const Stored &m : all) {
        if (m.type != typeNewsHeader) continue;
        EXPECT_TRUE(ids.insert(m.msgid).second) << m.name;
    }
    EXPECT_EQ(ids.size(), 15u);
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

TEST_F(InnDownload, ARenumberedGroupIsDownloadedAsNew) {
    const char *name = "comp.lang.apl";
    load(name, 5);
    long long g = makeGroup(srv, name, DOWNLOAD_HEADERS);
    // The saved end of 5000 lies above the server's last number. If it were simply gone on from,
    // the five articles would never count as new; instead the range is dropped and the server's
    // own is taken over.
    rangeSet(g, 1000, 5000); // far beyond what the server now has
    ASSERT_TRUE(download(g)) << joined(errors);
    IndexRange r = serverRange(g);
    EXPECT_EQ(stored(g).size(), 5u);
    EXPECT_EQ(node(g).group.indexFirst, r.first);
    EXPECT_EQ(node(g).group.indexLast, r.last);
}

TEST_F(InnDownload, KilledPostersAreSkippedOrStoredAsRead) {
    ASSERT_TRUE(Killfile::add("Bozo", "bozo@example.com"));
    for (const char *name : {"comp.lang.asm", "comp.lang.awk"}) {
        for (int i = 1; i <= 5; i++) {
            // Messages 2 and 4 of each group come from the killed poster. The group name is part
            // of the message-id because a server accepts an id once, and both groups need their
            // own five articles.
            bool bozo = i == 2 || i == 4;
            post(name, "<kill-" + std::to_string(i) + "." + name + "@example.com>",
                 bozo ? "Bozo <bozo@example.com>" : "Fine <fine@example.com>", "message " + std::to_string(i));
        }
    }
    // Applied to downloads: the killed numbers are never asked for.
    killfileApplyToDownload = true;
    long long asmGroup = makeGroup(srv, "comp.lang.asm", DOWNLOAD_BODIES);
    // The checks below name article numbers literally, which holds only if the numbering starts at
    // 1.
    ASSERT_EQ(serverRange(asmGroup).first, 1u);
    ASSERT_TRUE(download(asmGroup)) << joined(errors);
    EXPECT_EQ(subjects(stored(asmGroup)), (std::vector<std::string>{"message 1", "message 3", "message 5"}));
    // The posters are learned from the overview, so it covers all five numbers, and the choice is
    // made before any ARTICLE goes out.
    EXPECT_EQ(sent("OVER 1-5"), 1u);
    EXPECT_EQ(sent("ARTICLE 3"), 1u);
    EXPECT_EQ(sent("ARTICLE 2"), 0u);
    EXPECT_EQ(sent("ARTICLE 4"), 0u);
    // The range ends at 5 even though articles were left out, so the killed ones are not looked at
    // again by the next download.
    EXPECT_EQ(node(asmGroup).group.indexLast, 5u);
    EXPECT_EQ(node(asmGroup).unread, 3u);

    // Not applied: stored, but they do not count as unread.
    killfileApplyToDownload = false;
    long long awk = makeGroup(srv, "comp.lang.awk", DOWNLOAD_BODIES);
    ASSERT_TRUE(download(awk)) << joined(errors);
    EXPECT_EQ(stored(awk).size(), 5u);
    // Five files are stored, and the two from the killed poster are not counted.
    EXPECT_EQ(node(awk).unread, 3u);
    // The log still holds the OVER of the first group, so one in total means that this download
    // sent none: without killing at download time, whole articles are fetched without a look at
    // the overview.
    EXPECT_EQ(sent("OVER 1-5"), 1u);
}

TEST_F(InnDownload, ACrosspostReadInOneGroupArrivesReadInTheOther) {
    std::string response;
    ASSERT_TRUE(inn().post("From: Poster <poster@example.com>\nNewsgroups: comp.lang.cobol,comp.lang.dylan\n"
                           "Subject: both\nMessage-ID: <crosspost@example.com>\n\nbody\n",
                           &response))
        << response;
    long long cobol = makeGroup(srv, "comp.lang.cobol", DOWNLOAD_BODIES);
    long long dylan = makeGroup(srv, "comp.lang.dylan", DOWNLOAD_BODIES);
    ASSERT_TRUE(download(cobol)) << joined(errors);
    ASSERT_EQ(stored(cobol).size(), 1u);
    // The copy in the first group has to be marked read before the second group is downloaded,
    // since the state is taken over when the article arrives.
    ASSERT_NE(MessageFile::setRead((std::string(node(cobol).path) + "/" + stored(cobol)[0].name).c_str(), true), -1);
    ASSERT_TRUE(download(dylan)) << joined(errors);
    ASSERT_EQ(stored(dylan).size(), 1u);
    EXPECT_TRUE(stored(dylan)[0].read);
    EXPECT_EQ(node(dylan).unread, 0u);
}

TEST_F(InnDownload, MarkedBodiesArrive) {
    const char *name = "comp.lang.basic";
    load(name, 6);
    long long g = makeGroup(srv, name, DOWNLOAD_HEADERS);
    ASSERT_TRUE(download(g)) << joined(errors);
    std::vector<Stored> heads = stored(g);
    ASSERT_EQ(heads.size(), 6u);
    std::string dir = node(g).path;
    // Sets the mark directly on two of the six files, without the maintenance queue, so there is
    // nothing to wait for before the download.
    ASSERT_NE(MessageFile::setType((dir + "/" + heads[0].name).c_str(), typeNewsMarked), -1);
    ASSERT_NE(MessageFile::setType((dir + "/" + heads[1].name).c_str(), typeNewsMarked), -1);

    // One marked message the server never had.
    TextFile t;
    ASSERT_TRUE(StorageTree::instance().messageCreate(&t));
    ASSERT_EQ(t.write("From: Nobody <nobody@example.com>\nSubject: gone\nMessage-ID: <gone@example.com>"),
              DiskFile::OK);
    ASSERT_EQ(t.close(), DiskFile::OK);
    const std::string temp = StoragePaths::pathMessageTemp();
    // The attributes go onto the temporary file before messageMove() files it, so the message is
    // already of the marked type when it appears in the group.
    ASSERT_TRUE(
        MessageFile::attrCreate(temp.c_str(), typeNewsMarked, nullptr, Charset::ISO_8859_1, false, 0, false, -1));
    ASSERT_TRUE(StorageTree::instance().messageMove(g, false));

    NntpSession &s = connect();
    StorageTree::Node grp = node(g);
    std::vector<NntpSession::Progress> seen;
    // Expected to succeed although one of the three messages cannot be had: an article the server
    // lacks is recorded in its own file and does not end the run.
    ASSERT_TRUE(s.downloadBodies(
        &grp, [&](const NntpSession::Progress *p) { seen.push_back(*p); }, ACTION_MARKED, ""))
        << joined(errors);
    session.reset();
    ASSERT_TRUE(maintenanceDone());
    ASSERT_FALSE(seen.empty());
    // Two marked headers and the planted message. The failed one counts as done, so the progress
    // still reaches its total.
    EXPECT_EQ(seen.back().total, 3u);
    EXPECT_EQ(seen.back().current, 3u);

    size_t bodies = 0, failed = 0, untouched = 0;
    for (const Stored &m : stored(g)) {
        if (m.type == typeNews) {
            bodies++;
            EXPECT_EQ(m.text, fromServer("ARTICLE", m.msgid)) << m.name;
        } else if (m.type == typeNewsFailed) {
            failed++;
            EXPECT_EQ(m.msgid, "<gone@example.com>");
            // 430 is the NNTP answer for an unknown message-id. The reason is added as a body
            // after the empty line, and the headers stay readable, as the message-id checked above
            // shows.
            EXPECT_NE(m.text.find("\n\nCouldn't retrieve message, server response was: 430"), std::string::npos)
                << m.text;
        } else {
            untouched++;
            EXPECT_EQ(m.type, typeNewsHeader);
        }
    }
    EXPECT_EQ(bodies, 2u);
    EXPECT_EQ(failed, 1u);
    // Six headers less the two that were marked.
    EXPECT_EQ(untouched, 4u);

    // One message asked for directly.
    NntpSession &one = connect();
    grp = node(g);
    // This header was never marked; ACTION_BODY with a name fetches it all the same.
    EXPECT_TRUE(one.downloadBodies(&grp, nullptr, ACTION_BODY, heads[5].name.c_str())) << joined(errors);
    session.reset();
    ASSERT_TRUE(maintenanceDone());
    Stored sixth;
    for (const Stored &m : stored(g))
        if (m.name == heads[5].name) sixth = m;
    EXPECT_EQ(sixth.type, typeNews);
    EXPECT_EQ(sixth.text, fromServer("ARTICLE", sixth.msgid));
}

// A body fetched on request is searchable, read or not: the text index reads
// the file once its body is in, not while it is still the header alone.
// Several marked bodies go over every connection the server allows; the
// queue's session steps aside for them and is back after.
TEST_F(InnDownload, MarkedBodiesSpreadOverTheServersConnections) {
    const char *name = "comp.lang.lisp";
    load(name, 12);
    // Changed in serverNode itself, because connect() builds its sessions from that node, and
    // saved so that the stored node agrees.
    serverNode.server.connections = 3;
    ASSERT_TRUE(StorageTree::instance().nodeSave(&serverNode));
    long long g = makeGroup(srv, name, DOWNLOAD_HEADERS);
    ASSERT_TRUE(download(g)) << joined(errors);
    std::vector<Stored> heads = stored(g);
    ASSERT_EQ(heads.size(), 12u);
    std::string dir = node(g).path;
    // Ten of the twelve headers are marked; with the message added below, which the server does
    // not have, that makes eleven to fetch.
    for (size_t i = 0; i < 10; i++)
        ASSERT_NE(MessageFile::setType((dir + "/" + heads[i].name).c_str(), typeNewsMarked), -1);
    TextFile t;
    ASSERT_TRUE(StorageTree::instance().messageCreate(&t));
    ASSERT_EQ(t.write("From: Nobody <nobody@example.com>\nSubject: gone\nMessage-ID: <gone2@example.com>"),
              DiskFile::OK);
    ASSERT_EQ(t.close(), DiskFile::OK);
    const std::string temp = StoragePaths::pathMessageTemp();
    ASSERT_TRUE(
        MessageFile::attrCreate(temp.c_str(), typeNewsMarked, nullptr, Charset::ISO_8859_1, false, 0, false, -1));
    ASSERT_TRUE(StorageTree::instance().messageMove(g, false));
    // Starts a new log, so that the connection numbers checked below do not include sessions from
    // the header download.
    std::filesystem::remove(store.logPath());

    NntpSession &s = connect();
    StorageTree::Node grp = node(g);
    std::vector<NntpSession::Progress> seen;
    ASSERT_TRUE(s.downloadBodies(
        &grp, [&](const NntpSession::Progress *p) { seen.push_back(*p); }, ACTION_MARKED, ""))
        << joined(errors);
    EXPECT_TRUE(s.connected());
    IndexRange r;
    // Goes further than connected(): a command has to get its answer, so the session is really
    // usable after the other connections have done their work.
    EXPECT_TRUE(s.groupSelect(&grp, &r, nullptr)) << joined(errors);
    session.reset();
    ASSERT_TRUE(maintenanceDone());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().total, 11u);
    EXPECT_EQ(seen.back().current, 11u);
    size_t bodies = 0, failed = 0;
    for (const Stored &m : stored(g)) {
        if (m.type == typeNews) {
            bodies++;
            EXPECT_EQ(m.text, fromServer("ARTICLE", m.msgid)) << m.name;
            EXPECT_GT(m.lines, 0);
        } else if (m.type == typeNewsFailed) {
            failed++;
            EXPECT_NE(m.text.find("server response was: 430"), std::string::npos) << m.text;
        }
    }
    EXPECT_EQ(bodies, 10u);
    EXPECT_EQ(failed, 1u);
    const std::string log = store.logText();
    // Numbers 1 to 3 must each have opened a connection, and a fourth must not appear anywhere in
    // the log, which is the limit set on the node above.
    for (int n = 1; n <= 3; n++)
        EXPECT_NE(log.find("[" + std::to_string(n) + "]  Connecting to server"), std::string::npos) << n << log;
    EXPECT_EQ(log.find("[4]"), std::string::npos);
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

TEST_F(InnDownload, AFetchedBodyIsFoundBySearch) {
    const char *name = "comp.lang.fortran";
    post(name, "<guitar@example.com>", "Ann <ann@example.com>", "about strings");
    post(name, "<drums@example.com>", "Bob <bob@example.com>", "about sticks");
    long long g = makeGroup(srv, name, DOWNLOAD_HEADERS);
    ASSERT_TRUE(download(g)) << joined(errors);
    ASSERT_EQ(stored(g).size(), 2u);
    std::string dir = node(g).path;
    auto search = [&](const std::string &query) {
        // Indexing runs behind the downloads; without draining it first, a search could miss a
        // message that is already stored.
        TextSearch::instance().drain();
        std::vector<TextIndex::Hit> hits;
        EXPECT_TRUE(TextSearch::instance().search(query, TextIndex::SCOPE_ALL, "", 10, &hits));
        std::vector<std::string> paths;
        for (const TextIndex::Hit &h : hits) paths.push_back(h.path);
        return paths;
    };
    EXPECT_TRUE(search("period").empty()) << "a header-only message has no body words yet";
    // The word stands in the subject, so a header alone is enough for it to be found.
    EXPECT_EQ(search("sticks").size(), 1u);

    NntpSession &s = connect();
    StorageTree::Node grp = node(g);
    std::string guitar;
    for (const Stored &m : stored(g))
        if (m.msgid == "<guitar@example.com>") guitar = m.name;
    // Without a name the request below would not pick out this message.
    ASSERT_FALSE(guitar.empty());
    ASSERT_TRUE(s.downloadBodies(&grp, nullptr, ACTION_BODY, guitar.c_str())) << joined(errors);
    session.reset();
    ASSERT_TRUE(maintenanceDone());
    // Marked read after its body came in, to show that a read message stays searchable.
    ASSERT_NE(MessageFile::setRead((dir + "/" + guitar).c_str(), true), -1);
    ASSERT_TRUE(maintenanceDone());
    // Both articles have the same body on the server, but the other one is still a header here, so
    // exactly one path is expected.
    EXPECT_EQ(search("period starts"), std::vector<std::string>{dir + "/" + guitar});
    // One word is from the subject and one from the body, so both must be indexed for the same
    // file.
    EXPECT_EQ(search("strings second"), std::vector<std::string>{dir + "/" + guitar}) << "subject and body words";
}

// A catch-up takes over the server's range as if everything in it had been fetched. The four
// articles are passed over for good, and of the seven there later only the three new ones are
// stored.
TEST_F(InnDownload, CatchUpMovesTheRangeWithoutFetching) {
    const char *name = "comp.lang.c";
    load(name, 4);
    long long g = makeGroup(srv, name, DOWNLOAD_BODIES);
    NntpSession &s = connect();
    StorageTree::Node grp = node(g);
    ASSERT_TRUE(s.catchup(&grp, nullptr, ACTION_CATCHUP)) << joined(errors);
    session.reset();
    IndexRange r = serverRange(g);
    EXPECT_EQ(node(g).group.indexFirst, r.first);
    EXPECT_EQ(node(g).group.indexLast, r.last);
    EXPECT_TRUE(stored(g).empty());

    ASSERT_TRUE(download(g)) << joined(errors);
    EXPECT_TRUE(stored(g).empty());
    EXPECT_EQ(sent("ARTICLE"), 0u);
    load(name, 3);
    ASSERT_TRUE(download(g)) << joined(errors);
    EXPECT_EQ(stored(g).size(), 3u);

    // A group the server does not carry: the catch-up fails and the range stays.
    long long gone = makeGroup(srv, "comp.lang.nonexistent", DOWNLOAD_BODIES);
    // A range that can be recognized afterwards, so the failed catch-up is seen to have left both
    // ends alone.
    rangeSet(gone, 3, 9);
    NntpSession &again = connect();
    grp = node(gone);
    EXPECT_FALSE(again.catchup(&grp, nullptr, ACTION_CATCHUP));
    session.reset();
    EXPECT_EQ(node(gone).group.indexFirst, 3u);
    EXPECT_EQ(node(gone).group.indexLast, 9u);
}

// ---- A server with thousands of groups, through the transfer queue --------------------

constexpr int generatedGroups = 4000;

// The process id keeps test processes running side by side from writing to the same file. Setup
// and teardown both build the path here and so agree on it.
std::string groupsFile() { return "/tmp/vm-download-groups-" + std::to_string(getpid()) + ".txt"; }

// Has its own server for the suite, started with the generated groups, and lets the transfer queue
// do the work instead of a session held by the test.
class InnManyGroups : public InnDownload {
protected:
    static void SetUpTestSuite() {
        std::ofstream out(groupsFile());
        out << "# generated for the group list test\n";
        for (int i = 0; i < generatedGroups; i++) out << "gen.test.g" << i << " y Generated group " << i << "\n";
        // Closed before the server starts, so that the whole list is on disk when it is read.
        out.close();
        InnOptions options;
        options.extraArgs = {"--groups", groupsFile()};
        startSuite(options);
    }
    static void TearDownTestSuite() {
        // The server is stopped before the file it was given is deleted.
        stopSuite();
        std::remove(groupsFile().c_str());
    }
    void SetUp() override {
        InnDownload::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        transferWinStart = true;
        transferWinDelay = 100 * ms;
        // Set before the queue starts, so that messages from its first moment on reach the
        // recorder, where the tests look for errors.
        TransferQueue::instance().windowLooperSet(&window);
        ASSERT_TRUE(TransferQueue::instance().start());
    }
    void TearDown() override {
        // The queue goes first, as its work uses both the recorder and the store. The looper
        // pointer is cleared because the queue outlives this fixture and its window member. A test
        // may have stopped the queue already, so this can be a second stop.
        TransferQueue::instance().stop();
        TransferQueue::instance().windowLooperSet(nullptr);
        InnDownload::TearDown();
    }
    // Lets the queue run what was added until it is empty.
    bool drained() {
        // Returns false if the queue is still busy after the time limit, so callers must assert
        // the result.
        return waitFor([] { return TransferQueue::instance().userCount() == 0; }, 60000);
    }
    // As a set, the result says nothing of order or repeated lines; where these matter, the file's
    // text is compared directly.
    static std::set<std::string> lines(const std::string &path) {
        std::set<std::string> all;
        std::istringstream in(slurp(path));
        for (std::string l; std::getline(in, l);) all.insert(l);
        return all;
    }

    RecordingLooper window;
};

TEST_F(InnManyGroups, TheListIsStoredAndThePreviousOneKept) {
    // A list from before.
    StorageFiles::GroupNames old;
    ASSERT_TRUE(StorageFiles::slistAdd(&old, "old.group.one"));
    ASSERT_TRUE(StorageFiles::slistAdd(&old, "old.group.two"));
    // Gives the download a previous list to keep; the backup is compared with these two names at
    // the end.
    ASSERT_TRUE(StorageFiles::slistWrite(srv, &old));

    TransferQueue::instance().requestServerGroupList(srv);
    ASSERT_TRUE(drained());
    // Stopped before the files and the recorded messages are read, so nothing is still writing to
    // them.
    TransferQueue::instance().stop();
    EXPECT_TRUE(window.texts(TransferQueue::MSG_ERROR).empty()) << joined(window.texts(TransferQueue::MSG_ERROR));

    const std::string txt = StoragePaths::pathListTXT(serverNode.name);
    const std::string bak = StoragePaths::pathListBAK(serverNode.name);
    std::set<std::string> names = lines(txt);
    for (int i = 0; i < generatedGroups; i++) ASSERT_TRUE(names.count("gen.test.g" + std::to_string(i))) << i;
    // Leaves room for a few groups the server has besides the generated ones.
    EXPECT_LE(names.size(), size_t(generatedGroups) + 10) << "only the server's groups";
    // Compared as text: the names in the order they were added, each with its line feed.
    EXPECT_EQ(slurp(bak), "old.group.one\nold.group.two\n");
}

TEST_F(InnManyGroups, CatchUpOfEveryServer) {
    // A second node for the same INN server under another name. The group gen.test.g1 then exists
    // under both nodes, each with a range of its own.
    StorageTree::Node second = server("Second", inn().host(), inn().port(), 10000 * ms);
    long long srv2 = StorageTree::instance().serverCreate(&second);
    ASSERT_NE(srv2, -1);
    long long a = makeGroup(srv, "gen.test.g1", DOWNLOAD_BODIES);
    long long b = makeGroup(srv, "gen.test.g2", DOWNLOAD_HEADERS);
    long long c = makeGroup(srv2, "gen.test.g1", DOWNLOAD_BODIES);
    load("gen.test.g1", 3);
    load("gen.test.g2", 2);

    TransferQueue::instance().requestCatchupServerAll();
    ASSERT_TRUE(drained());
    EXPECT_TRUE(window.texts(TransferQueue::MSG_ERROR).empty()) << joined(window.texts(TransferQueue::MSG_ERROR));
    for (long long g : {a, b, c}) {
        // Asked through the first server's node for all three groups, which is right for the third
        // as well because both nodes lead to the same server.
        IndexRange r = serverRange(g);
        // Rules out a comparison of two empty ranges: the groups did hold articles when they were
        // caught up.
        EXPECT_NE(r.last, 0u);
        EXPECT_EQ(node(g).group.indexFirst, r.first) << node(g).name;
        EXPECT_EQ(node(g).group.indexLast, r.last) << node(g).name;
        EXPECT_TRUE(stored(g).empty());
    }
    EXPECT_EQ(sent("ARTICLE"), 0u);
    EXPECT_EQ(sent("HEAD"), 0u);

    // Downloads through the queue now fetch only what came after.
    load("gen.test.g1", 2);
    TransferQueue::instance().requestServer(srv, false);
    ASSERT_TRUE(drained());
    TransferQueue::instance().stop();
    EXPECT_TRUE(window.texts(TransferQueue::MSG_ERROR).empty()) << joined(window.texts(TransferQueue::MSG_ERROR));
    // The two that arrived after the catch-up, not the five now on the server. The second group
    // got nothing new and stays empty.
    EXPECT_EQ(stored(a).size(), 2u);
    EXPECT_EQ(stored(b).size(), 0u);
    EXPECT_EQ(stored(c).size(), 0u) << "the other server's groups were not asked for";
    EXPECT_EQ(sent("ARTICLE"), 2u);
}

} // namespace
