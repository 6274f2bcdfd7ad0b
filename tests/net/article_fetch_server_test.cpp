// Message-ID fetches against two real INN servers, a main one and a backup:
// what the main one lacks comes from the backup, several sessions share the
// work with their log lines numbered, a server that cannot be reached is
// passed and rested; and, against a scripted peer, a cancel while an answer
// is awaited.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>
#include <regex>
#include <sstream>

#include "download_fixture.h"
#include "net/article_fetch.h"
#include "storage/storage_paths.h"
#include "support/inn_server.h"
#include "support/scripted_peer.h"

namespace {

using namespace downloadtest;

// A loopback port nothing listens on.
uint16_t deadPort() {
    // The address has port 0, so bind() lets the kernel choose a free port and getsockname() reads
    // which one it was. The socket is closed without a call to listen(), so a connect to that port
    // is refused as long as no other program takes it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

// The two servers are static: they start once for the suite and their articles are posted once, so
// a test must not change what they hold. Each test gets its own up() and down(), and the rested
// servers that ArticleFetch remembers between calls are cleared on both sides of it.
class Fetching : public ::testing::Test, public DownloadKit {
protected:
    static void SetUpTestSuite() {
        // An empty why_ means that both servers run and hold their articles. Once it has a text,
        // the posting loops below stop and SetUp() keeps each test from running.
        why_ = InnProcess::unavailable();
        if (!why_.empty()) return;
        for (auto *inn : {&main_, &backup_}) {
            *inn = std::make_unique<InnProcess>();
            std::string error;
            if (!(*inn)->start({}, &error)) why_ = "the server did not start: " + error;
        }
        // The main server lacks b1 to b3; the backup lacks m4 to m12.
        for (int i = 1; i <= 12 && why_.empty(); i++) {
            // For i = 2 the article goes to both servers; for i = 7 the test i <= 3 fails and only
            // the main one gets it.
            if (!postTo(*main_, "m" + std::to_string(i)) || (i <= 3 && !postTo(*backup_, "m" + std::to_string(i))))
                why_ = "posting failed";
        }
        for (int i = 1; i <= 3 && why_.empty(); i++)
            if (!postTo(*backup_, "b" + std::to_string(i))) why_ = "posting failed";
    }
    static void TearDownTestSuite() {
        main_.reset();
        backup_.reset();
    }
    static std::string id(const std::string &tag) { return "<" + tag + "@fetch.example>"; }
    // The second line starts with a dot, which NNTP doubles on the wire, so comparing a fetched
    // text with this one also shows that the doubling was undone.
    static std::string body(const std::string &tag) { return "the body of " + tag + "\n.a line with a dot\n"; }
    static bool postTo(InnProcess &inn, const std::string &tag) {
        std::string response;
        return inn.post("From: Poster <poster@example.com>\nNewsgroups: alt.test\nSubject: " + tag +
                            "\nMessage-ID: " + id(tag) + "\n\n" + body(tag),
                        &response);
    }

    void SetUp() override {
        if (!why_.empty()) {
            // A server that fails to start or to take a posting is a failure, while an unavailable
            // one only skips the test. Googletest still calls TearDown() in both cases, so down()
            // can run without up() before it.
            if (why_.find("did not start") != std::string::npos || why_ == "posting failed") FAIL() << why_;
            GTEST_SKIP() << why_;
        }
        up();
        ArticleFetch::restClear();
    }
    void TearDown() override {
        ArticleFetch::restClear();
        // This is 60 seconds in microseconds, set again so that a test may change the rest time
        // without affecting the next one.
        ArticleFetch::restUsecs = 60 * int64_t(1000000);
        down();
    }

    long long account(const char *name, uint16_t port, uint32_t priority, uint32_t connections) {
        StorageTree::Node s = server(name, "127.0.0.1", port, 60000 * ms);
        s.server.priority = priority;
        s.server.connections = connections;
        long long n = StorageTree::instance().serverCreate(&s);
        // An ASSERT cannot be used in a function that returns a value, so a failed create is
        // reported here and -1 goes back to the caller.
        EXPECT_NE(n, -1);
        return n;
    }

    // One result per Message-ID, by index.
    std::map<size_t, ArticleFetch::Result> fetch(const std::vector<std::string> &ids, ArticleFetch::Options o,
                                                 bool *ok = nullptr) {
        std::map<size_t, ArticleFetch::Result> got;
        // The options were passed by value, so this callback, which refers to the fixture, does
        // not end up in the caller's copy. The lock guards errors against lines reported from
        // several threads.
        o.error = [this](const char *line) {
            std::lock_guard<std::mutex> lock(errorsLock);
            errors.push_back(line);
        };
        // The map is filled without a lock, so this helper relies on run() not calling the result
        // callback from two threads at once.
        bool done = ArticleFetch::run(ids, o, [&](ArticleFetch::Result &&r) {
            EXPECT_EQ(got.count(r.index), 0u) << "twice: " << r.index;
            got[r.index] = std::move(r);
        });
        if (ok) *ok = done;
        EXPECT_EQ(got.size(), ids.size());
        return got;
    }

    static std::unique_ptr<InnProcess> main_, backup_;
    static std::string why_;
    std::mutex errorsLock;
};

std::unique_ptr<InnProcess> Fetching::main_, Fetching::backup_;
std::string Fetching::why_;

TEST_F(Fetching, WhatTheMainServerLacksComesFromTheBackupOverSeveralSessions) {
    long long backup = account("Backup", backup_->port(), 1, 2);
    long long main = account("Main", main_->port(), 0, 3);
    // Backup was created first but has priority 1, so this order shows that the lower priority
    // number goes first, whatever the order of creation.
    ASSERT_EQ(ArticleFetch::byPriority(), (std::vector<long long>{main, backup}));
    std::vector<std::string> tags;
    for (int i = 1; i <= 12; i++) tags.push_back("m" + std::to_string(i));
    for (int i = 1; i <= 3; i++) tags.push_back("b" + std::to_string(i));
    tags.push_back("nowhere");
    std::vector<std::string> ids;
    for (const std::string &t : tags) ids.push_back(id(t));

    ArticleFetch::Options o;
    o.body = true;
    o.servers = ArticleFetch::byPriority();
    o.inFlight = 2; // so that every session of the main server gets some
    bool ok = false;
    auto got = fetch(ids, o, &ok);
    EXPECT_TRUE(ok);
    for (size_t i = 0; i < tags.size(); i++) {
        SCOPED_TRACE(tags[i]);
        const ArticleFetch::Result &r = got[i];
        if (tags[i] == "nowhere") {
            EXPECT_EQ(r.outcome, ArticleFetch::MISSING);
            // 430 is the NNTP answer for an unknown Message-ID. The result keeps the answer of the
            // last server asked, not of the first.
            EXPECT_EQ(r.answer.substr(0, 3), "430");
            EXPECT_EQ(r.server, backup); // the last one asked
            continue;
        }
        ASSERT_EQ(r.outcome, ArticleFetch::FETCHED) << r.answer;
        EXPECT_EQ(r.server, tags[i][0] == 'm' ? main : backup);
        EXPECT_EQ(r.text, body(tags[i]));
    }

    // One numbered set of lines per session; every line whole.
    const std::string log = store.logText();
    EXPECT_EQ(countOf(log, "Connecting to server Main"), 3u) << log;
    EXPECT_GE(countOf(log, "Connecting to server Backup"), 1u);
    for (int n = 1; n <= 3; n++)
        EXPECT_NE(log.find("[" + std::to_string(n) + "]  Connecting to server"), std::string::npos) << n;
    std::istringstream in(log);
    const std::regex stamped(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[\d+\]  .*)");
    for (std::string l; std::getline(in, l);) {
        // Lines that start with a space are taken as continuations and skipped. The others must
        // carry date, time and session number, which fails if two sessions mix their output within
        // a line.
        if (!l.empty() && l[0] != ' ') {
            EXPECT_TRUE(std::regex_match(l, stamped)) << l;
        }
    }
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

// A body the newsgroup's own server lacks comes from the backup; one no server
// has shows the main server's answer.
TEST_F(Fetching, ABodyTheGroupsServerLacksComesFromTheBackup) {
    long long main = account("Main", main_->port(), 0, 2);
    account("Backup", backup_->port(), 1, 2);
    long long g = makeGroup(main, "alt.test", DOWNLOAD_HEADERS);
    // The attributes are set on the temporary file while it is still at its temporary path; only
    // then is the message moved into the group, as a header without a body.
    auto header = [&](const std::string &msgid) {
        TextFile t;
        ASSERT_TRUE(StorageTree::instance().messageCreate(&t));
        ASSERT_EQ(t.write(("From: Poster <poster@example.com>\nSubject: x\nMessage-ID: " + msgid).c_str()),
                  DiskFile::OK);
        ASSERT_EQ(t.close(), DiskFile::OK);
        const std::string temp = StoragePaths::pathMessageTemp();
        ASSERT_TRUE(
            MessageFile::attrCreate(temp.c_str(), typeNewsHeader, nullptr, Charset::ISO_8859_1, false, 0, false, -1));
        ASSERT_TRUE(StorageTree::instance().messageMove(g, false));
    };
    header(id("b2"));
    header(id("nowhere"));
    serverNode = node(main);
    for (const Stored &m : stored(g)) {
        NntpSession &s = connect();
        StorageTree::Node grp = node(g);
        // True is expected for the unknown article too: a body that no server has is not a failed
        // call, and shows up only in the type and text of the stored message.
        EXPECT_TRUE(s.downloadBodies(&grp, nullptr, ACTION_BODY, m.name.c_str())) << joined(errors);
        session.reset();
    }
    ASSERT_TRUE(maintenanceDone());
    for (const Stored &m : stored(g)) {
        SCOPED_TRACE(m.msgid);
        if (m.msgid == id("b2")) {
            EXPECT_EQ(m.type, typeNews);
            EXPECT_NE(m.text.find("\n\n" + body("b2")), std::string::npos) << m.text;
        } else {
            EXPECT_EQ(m.type, typeNewsFailed);
            EXPECT_NE(m.text.find("server response was: 430"), std::string::npos) << m.text;
        }
    }
}

TEST_F(Fetching, AServerThatCannotBeReachedIsPassedAndRested) {
    long long dead = account("Dead", deadPort(), 0, 2);
    long long main = account("Main", main_->port(), 1, 2);
    std::vector<std::string> ids;
    for (int i = 1; i <= 8; i++) ids.push_back(id("m" + std::to_string(i)));
    ArticleFetch::Options o;
    o.body = true;
    o.servers = ArticleFetch::byPriority();
    o.inFlight = 1;
    // The dead server must come first, or the eight articles could arrive without it ever being
    // tried.
    ASSERT_EQ(o.servers.front(), dead);
    auto got = fetch(ids, o);
    for (auto &[i, r] : got) {
        EXPECT_EQ(r.outcome, ArticleFetch::FETCHED) << i << " " << r.answer;
        EXPECT_EQ(r.server, main);
    }
    EXPECT_TRUE(ArticleFetch::resting(dead));
    const std::string log = store.logText();
    EXPECT_NE(log.find("Server Dead failed 3 times in a row: it is rested for"), std::string::npos) << log;
    // Rested: the next fetch does not try it.
    const size_t tries = countOf(log, "Connecting to server Dead");
    // The options still list both servers, so an unchanged count of connects shows that the rest
    // itself kept the dead one from being tried.
    auto again = fetch({id("m9")}, o);
    EXPECT_EQ(again[0].outcome, ArticleFetch::FETCHED);
    EXPECT_EQ(countOf(store.logText(), "Connecting to server Dead"), tries);
    // A fetch with only rested servers says so for each.
    o.servers = {dead};
    bool ok = true;
    auto none = fetch({id("m1")}, o, &ok);
    EXPECT_FALSE(ok);
    // The outcome is FAILED and not MISSING, since no server has said that it lacks the article.
    EXPECT_EQ(none[0].outcome, ArticleFetch::FAILED);
}

TEST_F(Fetching, ACancelWhileAnAnswerIsAwaitedEndsEveryMessageId) {
    ScriptedPeer peer;
    // The peer answers the first request and then stays silent for 20 seconds, so the second one
    // is left waiting until the cancel.
    peer.send("200 ready\r\n")
        .expect("BODY <1@peer.example>")
        .send("222 0 <1@peer.example> body\r\nline\r\n.\r\n")
        .expect("BODY <2@peer.example>")
        .silent(20000);
    ASSERT_TRUE(peer.start());
    long long srv = account("Peer", peer.port(), 0, 1);
    std::atomic<bool> stop{false};
    ArticleFetch::Options o;
    o.body = true;
    o.servers = {srv};
    o.inFlight = 1;
    o.cancel = [&] { return stop.load(); };
    std::map<size_t, ArticleFetch::Result> got;
    bool ok = ArticleFetch::run({"<1@peer.example>", "<2@peer.example>", "<3@peer.example>"}, o,
                                [&](ArticleFetch::Result &&r) {
                                    // The first result sets the flag that the cancel callback
                                    // reads. It is atomic because the two callbacks may run on
                                    // different threads.
                                    got[r.index] = std::move(r);
                                    stop = true;
                                });
    EXPECT_FALSE(ok);
    // The third Message-ID gets a result as well, although the peer's script never gets as far as
    // answering it.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].outcome, ArticleFetch::FETCHED);
    EXPECT_EQ(got[0].text, "line\n");
    EXPECT_EQ(got[1].outcome, ArticleFetch::CANCELLED);
    EXPECT_EQ(got[2].outcome, ArticleFetch::CANCELLED);
    // Cancelled, not failed: the server is not rested for it.
    EXPECT_FALSE(ArticleFetch::resting(srv));
}

} // namespace
