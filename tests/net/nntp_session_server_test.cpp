// The NNTP session and the transfer queue against the real INN server, which
// wants a login before anything else.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/thread.h"
#include "net/nntp_session.h"
#include "net/transfer_queue.h"
#include "nntp_fixture.h"
#include "support/inn_server.h"

namespace {

using namespace nntptest;

// Newsgroup of the posted test article. The login test and the first queued request select it; the
// second queued request names alt.test, so the two GROUP commands differ.
const char *const group = "alt.test.threads";
const char *const messageId = "<vm-nntp-session-1@example.com>";

// The server and its one article last for the whole suite, while the store, the node and the error
// list are new for each test, because gtest builds a fresh fixture object every time.
class InnSession : public InnServer {
protected:
    static void SetUpTestSuite() {
        InnOptions options;
        options.auth = "required";
        startSuite(options);
        // The flag is static, so a repeated run of the suite in the same process, as with
        // --gtest_repeat, does not post the same Message-ID again.
        if (!inn_posted) {
            // Lines that begin with a period go over the wire doubled (RFC 977 section 2.4.1).
            std::string response;
            // The && chain posts only when the server runs; otherwise the flag stays false and
            // SetUp reports it. The lone period ahead of "plain" is there on purpose: sent
            // undoubled, it would end the article at that point and the last line would be
            // missing.
            inn_posted = inn().running() && inn().post(std::string("From: Tester <tester@example.com>\n"
                                                                   "Newsgroups: ") +
                                                           group +
                                                           "\n"
                                                           "Subject: session check\n"
                                                           "Message-ID: " +
                                                           messageId +
                                                           "\n"
                                                           "\n"
                                                           ".one period\n"
                                                           "..two periods\n"
                                                           ".\n"
                                                           "plain\n",
                                                       &response);
        }
    }
    // A skip or fatal failure inside the base SetUp only returns from that function, so it has to
    // be asked for here before going on.
    void SetUp() override {
        InnServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(inn_posted) << "the test article could not be posted";
        ASSERT_TRUE(store.make());
    }
    // gtest calls this even after a skip or a failed SetUp, so remove() can run on a store that
    // make() never prepared.
    void TearDown() override { store.remove(); }

    // The session gets the address of the node member and a callback that appends to errors, so
    // the fixture must outlive it. Open one session at a time: a second call rewrites the node
    // that the first was given.
    std::unique_ptr<NntpSession> open(const char *pass) {
        node = server("Inn", inn().host(), inn().port(), 10000 * ms, true, inn().options().user.c_str(), pass);
        return std::make_unique<NntpSession>(
            &node, [this](const char *line) { errors.push_back(line); }, [] { return false; });
    }
    // A data block to its end.
    static std::vector<std::string> block(NntpSession &s, bool *ok) {
        std::vector<std::string> lines;
        // Room for 1000 characters and the terminating zero; a longer line would arrive in several
        // pieces.
        char line[1001];
        bool end = false;
        *ok = true;
        s.answerLimit("a list", 0, 0, true);
        while (!end) {
            if (!s.readData(line, sizeof line, &end)) {
                *ok = false;
                break;
            }
            // The call that sets end carries no line, so the buffer is not pushed then. A "." in
            // the returned list is therefore article text and not the end mark.
            if (!end) lines.push_back(line);
        }
        return lines;
    }

    static inline bool inn_posted = false;
    ScratchStore store;
    StorageTree::Node node;
    std::vector<std::string> errors;
};

TEST_F(InnSession, LoginGroupHeadArticleQuit) {
    {
        // Leaving this block destroys the session, which sends QUIT and reads the 205. The log
        // checks further down depend on that having happened.
        auto s = open(inn().options().pass.c_str());
        ASSERT_TRUE(s->connect()) << joined(errors);
        ASSERT_TRUE(s->login()) << joined(errors);

        char line[1001];
        ASSERT_TRUE(s->send((std::string("GROUP ") + group).c_str()));
        // The buffer takes the status line itself, so the group name in the server's answer can be
        // checked as well as the number.
        ASSERT_EQ(s->response("select newsgroup", true, line, sizeof line), NntpSession::STATUS_GROUP_SELECTED);
        EXPECT_NE(std::string(line).find(group), std::string::npos) << line;

        bool ok;
        ASSERT_TRUE(s->send((std::string("HEAD ") + messageId).c_str()));
        ASSERT_EQ(s->response("retrieve message from", true), NntpSession::STATUS_HEAD_FOLLOWS);
        std::vector<std::string> head = block(*s, &ok);
        ASSERT_TRUE(ok);
        EXPECT_NE(std::find(head.begin(), head.end(), "Subject: session check"), head.end()) << joined(head);
        EXPECT_EQ(std::find(head.begin(), head.end(), "plain"), head.end()) << "a head has no body";

        ASSERT_TRUE(s->send((std::string("ARTICLE ") + messageId).c_str()));
        ASSERT_EQ(s->response("retrieve message from", true), NntpSession::STATUS_ARTICLE_FOLLOWS);
        std::vector<std::string> article = block(*s, &ok);
        ASSERT_TRUE(ok);
        // The first empty line parts the head from the body. The body must come back as it was
        // posted: "...two periods" on the wire turns into "..two periods", and ".." into ".".
        auto blank = std::find(article.begin(), article.end(), "");
        ASSERT_NE(blank, article.end());
        EXPECT_EQ(std::vector<std::string>(blank + 1, article.end()),
                  (std::vector<std::string>{".one period", "..two periods", ".", "plain"}));

        // The session goes on after a block: the next command gets its own answer.
        ASSERT_TRUE(s->send("DATE"));
        // 111 is the status for DATE. Any rest of the article left unread would be taken for the
        // status line here.
        EXPECT_EQ(s->response("retrieve message from", true), 111u);
    }
    EXPECT_TRUE(errors.empty()) << joined(errors);
    std::string log = store.logText();
    EXPECT_NE(log.find("  S: QUIT\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  R: 205"), std::string::npos) << log;
    EXPECT_NE(log.find("  S: AUTHINFO PASS ********\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("AUTHINFO PASS " + inn().options().pass), std::string::npos);
    EXPECT_NE(log.find("  R: ...two periods\n"), std::string::npos) << "the log shows lines as received";
}

TEST_F(InnSession, WrongPasswordIsRefused) {
    const std::string wrong = "wrong-Pass-x9";
    {
        auto s = open(wrong.c_str());
        ASSERT_TRUE(s->connect()) << joined(errors);
        EXPECT_FALSE(s->login());
    }
    // Exactly one entry: closing the session after the refusal must not add a second error.
    ASSERT_EQ(errors.size(), 1u) << joined(errors);
    EXPECT_NE(errors[0].find("Couldn't log in to server Inn. Response: 481"), std::string::npos) << errors[0];
    // The password must be absent from both places that record the failure, the error callback and
    // the transfer log.
    EXPECT_EQ(errors[0].find(wrong), std::string::npos);
    std::string log = store.logText();
    EXPECT_NE(log.find("Couldn't log in to server Inn."), std::string::npos) << log;
    EXPECT_NE(log.find("  S: AUTHINFO PASS ********\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(wrong), std::string::npos) << log;
}

// ---- Two queued requests for the server -----------------------------------------------

struct GroupRun {
    // Kept only to compare addresses; the session may be gone by the time the test looks at it, so
    // don't dereference it.
    const NntpSession *session;
    unsigned long status;
};
// groupRunner is a free function without an object to store into, so its results go here. The test
// clears the list before the queue starts and reads it after the queue has stopped.
std::vector<GroupRun> groupRuns;

// Selects the request's newsgroup over the queue's session.
bool groupRunner(NntpSession *session, const TransferRequest *, StorageTree::Node *newsgroup) {
    std::string command = std::string("GROUP ") + newsgroup->name;
    // A failed send is recorded as 0, the same value response() gives for a refusal it reports, so
    // every run leaves one entry.
    unsigned long status = session->send(command.c_str()) ? session->response("select newsgroup", true) : 0;
    groupRuns.push_back({session, status});
    return status == NntpSession::STATUS_GROUP_SELECTED;
}

TEST_F(InnSession, TwoQueuedRequestsShareOneSession) {
    transferWinStart = true;
    transferWinDelay = 100 * ms;
    groupRuns.clear();
    RecordingLooper window;
    ASSERT_TRUE(Thread::start());
    ASSERT_TRUE(StorageTree::instance().start());
    StorageTree::Node n = server("Inn", inn().host(), inn().port(), 10000 * ms, true, inn().options().user.c_str(),
                                 inn().options().pass.c_str());
    long long s = StorageTree::instance().serverCreate(&n);
    ASSERT_NE(s, -1);
    long long g1 = StorageTree::instance().groupCreate(s, group, DOWNLOAD_HEADERS);
    long long g2 = StorageTree::instance().groupCreate(s, "alt.test", DOWNLOAD_BODIES);
    ASSERT_NE(g1, -1);
    ASSERT_NE(g2, -1);
    // The window and the runner are in place before the queue starts, so no request can run
    // without them.
    TransferQueue::instance().windowLooperSet(&window);
    TransferQueue::instance().runnerSet(groupRunner);
    ASSERT_TRUE(TransferQueue::instance().start());
    TransferQueue::instance().requestGroup(s, g1, false);
    TransferQueue::instance().requestGroup(s, g2, false);
    Thread::state(true);
    bool closed = waitFor([&] { return window.count(TransferQueue::MSG_QUIT) == 1; });
    // Everything is stopped and unhooked before the first check on the outcome. A failed ASSERT
    // returns at once and would otherwise leave the queue holding a pointer to the local window.
    Thread::state(false);
    Thread::stop();
    TransferQueue::instance().stop();
    TransferQueue::instance().runnerSet(nullptr);
    TransferQueue::instance().windowLooperSet(nullptr);
    StorageTree::instance().stop();

    ASSERT_TRUE(closed) << joined(window.texts(TransferQueue::MSG_ERROR));
    ASSERT_EQ(groupRuns.size(), 2u);
    EXPECT_EQ(groupRuns[0].status, NntpSession::STATUS_GROUP_SELECTED);
    EXPECT_EQ(groupRuns[1].status, NntpSession::STATUS_GROUP_SELECTED);
    EXPECT_EQ(groupRuns[0].session, groupRuns[1].session);
    EXPECT_TRUE(window.texts(TransferQueue::MSG_ERROR).empty()) << joined(window.texts(TransferQueue::MSG_ERROR));
    EXPECT_TRUE(alertsSeen().empty());
    std::string log = store.logText();
    // Equal addresses alone could also come from a second session allocated where the first one
    // had been. One connect, one login and one QUIT in the log rule that out.
    EXPECT_EQ(countOf(log, "Connecting to server Inn ..."), 1u) << log;
    EXPECT_EQ(countOf(log, "  S: AUTHINFO USER"), 1u) << log;
    EXPECT_EQ(countOf(log, "  S: QUIT"), 1u) << log;
    EXPECT_EQ(countOf(log, "Total connect time"), 1u) << log;
}

} // namespace
