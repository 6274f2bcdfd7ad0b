// The transfer queue: requests without duplicates, the user's queue operations,
// and the "NNTP" worker against scripted peers (sessions shared per server, the
// failure rules, the batch end with its one alert or the window closing).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread.h"
#include "net/transfer_queue.h"
#include "nntp_fixture.h"
#include "support/scripted_peer.h"

namespace {

using namespace nntptest;

// A port with nobody listening on it.
uint16_t closedPort() {
    // Port 0 makes the kernel choose a free port, which getsockname reads back. The socket is
    // bound but does not listen, and is closed before the return, so a connect to the port is
    // refused at once instead of timing out.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

// What the test runner saw.
struct RunCase {
    // A copy, since the runner gets a pointer to a request of the queue, which may be gone when
    // the test looks at it.
    TransferRequest request;
    // Kept to compare addresses, not to be followed: the session can have ended by the time the
    // test reads this.
    const NntpSession *session;
    bool cancelled;
};
// Guards runs, which the worker thread fills and the test thread reads. The two flags below are
// atomic and need no lock.
std::mutex runMutex;
std::vector<RunCase> runs;
std::atomic<bool> waitForCancel{false};
std::atomic<bool> running{false};

// Takes the place of the real work on a request, on the worker's thread, and sends nothing to the
// server. With waitForCancel set it stays in the request until the session reports a cancel. A
// cancelled run returns false, which the queue treats as a failed request.
bool recordingRunner(NntpSession *session, const TransferRequest *request, StorageTree::Node *) {
    running = true;
    bool cancelled = false;
    if (waitForCancel) {
        // At most 1000 rounds of 5 ms, about five seconds. If no cancel arrives the run is
        // recorded with cancelled false, and the test fails instead of hanging.
        for (int i = 0; i < 1000 && !cancelled; i++) {
            cancelled = session->cancel();
            if (!cancelled) usleep(5000);
        }
    }
    std::lock_guard<std::mutex> lock(runMutex);
    runs.push_back({*request, session, cancelled});
    // Cleared after the case is recorded, so whoever sees running go back to false finds the case
    // in runs.
    running = false;
    return !cancelled;
}

// Returns a copy made under the lock, so the checks can go through it while the worker is still
// running.
std::vector<RunCase> runsSeen() {
    std::lock_guard<std::mutex> lock(runMutex);
    return runs;
}

// Runs the one shared queue and storage tree against a recording window. Tests first create
// servers and groups and queue their requests while the worker is held back, then let it go
// through runUntil() or Thread::state(true). Messages reach the window from another thread, so
// checks on them often have to wait.
class Queue : public NntpStore {
protected:
    void SetUp() override {
        NntpStore::SetUp();
        // An ASSERT in the base SetUp returns from that function alone; without this test the
        // threads would be started on a store that is not ready.
        if (HasFatalFailure()) return;
        {
            std::lock_guard<std::mutex> lock(runMutex);
            // These are globals and outlive a test, so the cases and the flag of the one before
            // have to go.
            runs.clear();
        }
        waitForCancel = false;
        transferWinStart = true;
        // Short enough for a test, long enough to measure: the session sharing test checks that
        // the window closes about this long after the last finished request.
        transferWinDelay = 150 * ms;
        ASSERT_TRUE(Thread::start());
        ASSERT_TRUE(StorageTree::instance().start());
        TransferQueue::instance().windowLooperSet(&window);
        ASSERT_TRUE(TransferQueue::instance().start()); // the worker waits until Thread::state(true)
    }
    // Holds the worker back and stops the threads before the queue, and the queue before the tree
    // it works on. The runner is taken out, since some tests rely on the queue's own work. The
    // looper must be taken out because window dies with the fixture.
    void TearDown() override {
        Thread::state(false);
        Thread::stop();
        TransferQueue::instance().stop();
        TransferQueue::instance().runnerSet(nullptr);
        TransferQueue::instance().windowLooperSet(nullptr);
        StorageTree::instance().stop();
        NntpStore::TearDown();
    }

    // Returns the node number under which requests refer to the server. A failure gives -1 and is
    // recorded, but does not stop the test.
    long long makeServer(const char *name, uint16_t port) {
        StorageTree::Node n = server(name, "127.0.0.1", port);
        long long number = StorageTree::instance().serverCreate(&n);
        EXPECT_NE(number, -1) << name;
        return number;
    }
    // The download mode decides what requestGroup() later makes of the group: headers, whole
    // articles or nothing.
    long long makeGroup(long long s, const char *name, GroupDownload download) {
        long long number = StorageTree::instance().groupCreate(s, name, download);
        EXPECT_NE(number, -1) << name;
        return number;
    }
    // Copies the queue by asking for index 0, 1, 2 and so on until userGet() says there is none.
    std::vector<TransferRequest> queued() {
        std::vector<TransferRequest> all;
        TransferRequest r;
        for (unsigned long i = 0; TransferQueue::instance().userGet(&r, i); i++) all.push_back(r);
        return all;
    }
    // Lets the worker run until the batch has ended in `what` (a message or an alert).
    bool runUntil(const std::function<bool()> &done, int limitMs = 10000) {
        // Releases the worker, so everything that belongs in the batch must be queued before.
        // Returns false if done does not come true within the limit.
        Thread::state(true);
        return waitFor(done, limitMs);
    }

    RecordingLooper window;
};

TEST_F(Queue, RequestsAreQueuedOnceEach) {
    long long s = makeServer("ServerA", 119);
    long long headers = makeGroup(s, "alt.headers", DOWNLOAD_HEADERS);
    long long bodies = makeGroup(s, "alt.bodies", DOWNLOAD_BODIES);
    long long none = makeGroup(s, "alt.none", DOWNLOAD_NONE);
    long long quiet = makeServer("ServerQuiet", 119);
    makeGroup(quiet, "alt.off", DOWNLOAD_NONE);
    ASSERT_TRUE(TransferQueue::instance().windowStart());

    // The second call is the same request again and must neither queue nor announce anything.
    TransferQueue::instance().requestGroup(s, headers, false);
    TransferQueue::instance().requestGroup(s, headers, false);
    EXPECT_TRUE(waitFor([&] { return window.count(TransferQueue::MSG_ADDED) == 1; }));
    TransferQueue::instance().requestGroup(s, bodies, false);
    TransferQueue::instance().requestGroup(s, none, false);   // no download: nothing
    TransferQueue::instance().requestGroup(s, bodies, true);  // marked bodies of a group that has them all: nothing
    TransferQueue::instance().requestGroup(s, headers, true); // marked bodies of a headers-only group
    TransferQueue::instance().requestServer(quiet, false);    // every group off: nothing
    TransferQueue::instance().requestBody(s, headers, "VM000001.vmf");
    TransferQueue::instance().requestBody(s, headers, "VM000001.vmf");
    TransferQueue::instance().requestBody(s, headers, "vm000001.vmf"); // the name is compared with case
    EXPECT_FALSE(TransferQueue::instance().requestUpload(s));          // an empty Outbox
    TransferQueue::instance().requestGroup(s, 999999, false);          // no such node

    std::vector<TransferRequest> q = queued();
    // Of the calls above five add a request: headers, bodies, the marked bodies of the headers
    // group, and one body for each spelling of the file name.
    ASSERT_EQ(q.size(), 5u);
    EXPECT_EQ(q[0].action, ACTION_HEADERS);
    EXPECT_EQ(q[1].action, ACTION_DOWNLOAD);
    EXPECT_EQ(q[2].action, ACTION_MARKED);
    EXPECT_EQ(q[3].action, ACTION_BODY);
    EXPECT_STREQ(q[4].text, "vm000001.vmf");
    EXPECT_EQ(q[1].server, s);
    EXPECT_EQ(q[1].newsgroup, bodies);
    EXPECT_TRUE(TransferQueue::instance().requestDupeCheck(ACTION_HEADERS, s, headers, ""));
    // Same action and server but another group, so it is no duplicate: the bodies group was queued
    // with ACTION_DOWNLOAD.
    EXPECT_FALSE(TransferQueue::instance().requestDupeCheck(ACTION_HEADERS, s, bodies, ""));

    // One 'nala' per call that added something, none for the others.
    EXPECT_TRUE(waitFor([&] { return window.count(TransferQueue::MSG_ADDED) == 5; }));
    // Waiting for the count of five alone would miss a surplus message that comes late, so it is
    // checked again after 50 ms.
    usleep(50000);
    EXPECT_EQ(window.count(TransferQueue::MSG_ADDED), 5u);
    double done, total;
    TransferQueue::instance().progbarGet(&done, &total);
    EXPECT_EQ(done, 0);
    // A request adds a fixed share for its action, here 400 for headers and 7 for a single body.
    // The five make 1714; the refused calls must not have added to it.
    EXPECT_EQ(total, 400 + 700 + 600 + 7 + 7);

    TransferQueue::instance().requestServer(s, false); // both downloads are queued already
    TransferQueue::instance().requestCatchupServer(s); // each of the three groups
    // The five from before and one catch-up for each of the three groups. The group without
    // downloads gets one too, and requestServer() adds nothing.
    EXPECT_EQ(queued().size(), 8u);
}

TEST_F(Queue, UserOperationsKeepTheRunningRequestInPlace) {
    long long s = makeServer("ServerA", 119);
    long long g[4];
    const char *names[] = {"alt.a", "alt.b", "alt.c", "alt.d"};
    for (int i = 0; i < 4; i++) {
        g[i] = makeGroup(s, names[i], DOWNLOAD_HEADERS);
        TransferQueue::instance().requestGroup(s, g[i], false);
    }
    ASSERT_TRUE(TransferQueue::instance().windowStart());
    // Reads the queue as group numbers, which are enough to tell the four requests apart, as they
    // are all of one kind.
    auto order = [&] {
        std::vector<long long> o;
        for (const TransferRequest &r : queued()) o.push_back(r.newsgroup);
        return o;
    };
    // Index 0 is the place of the running request even while the worker is held back, as here, so
    // the request at 1 is already as high as it can get.
    TransferQueue::instance().userMoveUp(1);   // nothing moves into the running place
    TransferQueue::instance().userMoveDown(3); // the last cannot move down
    EXPECT_EQ(order(), (std::vector<long long>{g[0], g[1], g[2], g[3]}));
    TransferQueue::instance().userMoveUp(2);
    EXPECT_EQ(order(), (std::vector<long long>{g[0], g[2], g[1], g[3]}));
    TransferQueue::instance().userMoveDown(1);
    EXPECT_EQ(order(), (std::vector<long long>{g[0], g[1], g[2], g[3]}));

    TransferQueue::instance().userDel(0); // the running one is cancelled, not removed
    // The request stays listed, as taking it out is left to the worker. That is why the total
    // below counts three requests after one real removal.
    EXPECT_EQ(queued().size(), 4u);
    TransferQueue::instance().userDel(2);
    EXPECT_EQ(order(), (std::vector<long long>{g[0], g[1], g[3]}));
    double done, total;
    TransferQueue::instance().progbarGet(&done, &total);
    EXPECT_EQ(total, 3 * 400);
    TransferQueue::instance().userDelAll();
    // Removing all spares the first place too, so one request and its 400 units remain.
    EXPECT_EQ(order(), (std::vector<long long>{g[0]}));
    TransferQueue::instance().progbarGet(&done, &total);
    EXPECT_EQ(total, 400);

    // One message for each move that changed the order, none for the two refused ones. Three
    // delete calls give two change messages, as the one for index 0 left the list as it was.
    EXPECT_TRUE(waitFor([&] {
        return window.count(TransferQueue::MSG_UP) == 1 && window.count(TransferQueue::MSG_DOWN) == 1 &&
               window.count(TransferQueue::MSG_CHANGED) == 2;
    })) << window.count(TransferQueue::MSG_UP)
        << window.count(TransferQueue::MSG_DOWN) << window.count(TransferQueue::MSG_CHANGED);
}

TEST_F(Queue, ConsecutiveRequestsForOneServerShareOneSession) {
    ScriptedPeer peerA, peerB;
    // A second connection to A would get no greeting and fail.
    peerA.send("200 A ready\r\n").expect("QUIT").send("205 bye\r\n");
    peerB.send("200 B ready\r\n").expect("QUIT").send("205 bye\r\n");
    ASSERT_TRUE(peerA.start());
    ASSERT_TRUE(peerB.start());
    long long a = makeServer("ServerA", peerA.port());
    long long b = makeServer("ServerB", peerB.port());
    long long a1 = makeGroup(a, "alt.one", DOWNLOAD_HEADERS);
    long long a2 = makeGroup(a, "alt.two", DOWNLOAD_BODIES);
    long long b1 = makeGroup(b, "alt.three", DOWNLOAD_HEADERS);
    TransferQueue::instance().requestGroup(a, a1, false);
    TransferQueue::instance().requestGroup(a, a2, false);
    TransferQueue::instance().requestGroup(b, b1, false);
    // The runner says nothing to the server, so the scripts need just the greeting and the QUIT.
    TransferQueue::instance().runnerSet(recordingRunner);

    // MSG_QUIT closes the window and is the last step of a batch without errors, so the counts
    // below are complete.
    ASSERT_TRUE(runUntil([&] { return window.count(TransferQueue::MSG_QUIT) == 1; }));
    EXPECT_TRUE(peerA.finish()) << peerA.report();
    EXPECT_TRUE(peerB.finish()) << peerB.report();
    std::vector<RunCase> r = runsSeen();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].request.newsgroup, a1);
    EXPECT_EQ(r[1].request.newsgroup, a2);
    EXPECT_EQ(r[2].request.newsgroup, b1);
    // One address for both runs shows that the second request was handed the session of the first.
    EXPECT_EQ(r[0].session, r[1].session);

    std::string log = logText();
    EXPECT_EQ(countOf(log, "Connecting to server ServerA ..."), 1u) << log;
    EXPECT_EQ(countOf(log, "Connecting to server ServerB ..."), 1u) << log;
    // One for each session that ended, so two for three requests.
    EXPECT_EQ(countOf(log, "Total connect time"), 2u) << log;
    // A is disconnected before B is connected.
    EXPECT_LT(log.find("Total connect time"), log.find("Connecting to server ServerB"));

    // A batch without errors: the window opened once and closed after "Delay", no alert.
    EXPECT_EQ(window.count(TransferQueue::MSG_OPEN), 1u);
    EXPECT_EQ(window.count(TransferQueue::MSG_FINISHED), 3u);
    EXPECT_TRUE(alertsSeen().empty());
    std::vector<RecordingLooper::Seen> seen = window.seen();
    // Searched from the back, because the delay counts from the last of the three finished
    // requests.
    auto lastFinished = std::find_if(seen.rbegin(), seen.rend(), [](const RecordingLooper::Seen &s) {
        return s.message.what == TransferQueue::MSG_FINISHED;
    });
    auto quit = std::find_if(seen.begin(), seen.end(),
                             [](const RecordingLooper::Seen &s) { return s.message.what == TransferQueue::MSG_QUIT; });
    ASSERT_NE(quit, seen.end());
    // Ten milliseconds under the delay of 150 set in SetUp, as room for the timing of the
    // messages.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(quit->when - lastFinished->when).count(), 140);
    double done, total;
    TransferQueue::instance().progbarGet(&done, &total);
    // Done above total is the state of a finished bar: the queue resets both values at the end and
    // no longer shows the sum of the shares.
    EXPECT_EQ(done, 101);
    EXPECT_EQ(total, 100);
    std::vector<std::string> status = window.texts(TransferQueue::MSG_STATUS);
    EXPECT_NE(std::find(status.begin(), status.end(), "ServerA (127.0.0.1)"), status.end());
    EXPECT_NE(std::find(status.begin(), status.end(), "Finished."), status.end());
}

TEST_F(Queue, AServerThatCannotBeReachedLosesItsRequests) {
    ScriptedPeer peerB;
    peerB.send("200 B ready\r\n").expect("QUIT").send("205 bye\r\n");
    ASSERT_TRUE(peerB.start());
    long long a = makeServer("ServerA", closedPort());
    long long b = makeServer("ServerB", peerB.port());
    long long a1 = makeGroup(a, "alt.one", DOWNLOAD_HEADERS);
    long long a2 = makeGroup(a, "alt.two", DOWNLOAD_HEADERS);
    long long b1 = makeGroup(b, "alt.three", DOWNLOAD_HEADERS);
    TransferQueue::instance().requestGroup(a, a1, false);
    TransferQueue::instance().requestGroup(a, a2, false);
    // A request without a group, to show that it is dropped by its server just like the two group
    // requests.
    TransferQueue::instance().requestServerGroupList(a);
    TransferQueue::instance().requestGroup(b, b1, false);
    TransferQueue::instance().runnerSet(recordingRunner);

    // A batch with errors ends in the alert and not in MSG_QUIT, so that is what to wait for.
    ASSERT_TRUE(runUntil([&] { return !alertsSeen().empty(); }));
    std::vector<RunCase> r = runsSeen();
    // Three requests for A went without reaching the runner, while the one for B behind them still
    // ran.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].request.newsgroup, b1);
    EXPECT_TRUE(peerB.finish()) << peerB.report();
    // The alert is synchronous; the error line reaches the window's looper by message.
    waitFor([&] { return window.count(TransferQueue::MSG_ERROR) >= 1; }, 2000);
    std::vector<std::string> errors = window.texts(TransferQueue::MSG_ERROR);
    // One line for the one failed connection, not one for each request lost with it.
    ASSERT_EQ(errors.size(), 1u) << joined(errors);
    EXPECT_NE(errors[0].find("Couldn't connect to server ServerA: Connection refused"), std::string::npos);
    EXPECT_EQ(alertsSeen(), std::vector<std::string>{TransferQueue::errorAlert});
    // After a batch with errors the window stays open.
    usleep(300000);
    EXPECT_EQ(window.count(TransferQueue::MSG_QUIT), 0u);
    EXPECT_EQ(alertsSeen().size(), 1u);
    // The count starts again at zero after the alert, although the line itself is still shown in
    // the window.
    EXPECT_EQ(TransferQueue::instance().errorCount(), 0u);
}

TEST_F(Queue, AFailedRequestDropsTheRestOfItsServer) {
    ScriptedPeer peer;
    // After the 411 the script expects QUIT at once, so any command for the second group would
    // make finish() fail.
    peer.send("200 ready\r\n").expect("GROUP alt.one").send("411 no such group\r\n").expect("QUIT").send("205 bye\r\n");
    ASSERT_TRUE(peer.start());
    long long a = makeServer("ServerA", peer.port());
    long long g1 = makeGroup(a, "alt.one", DOWNLOAD_HEADERS);
    long long g2 = makeGroup(a, "alt.two", DOWNLOAD_HEADERS);
    // No runner is set in this test, so the queue does its real work and sends the GROUP command
    // itself.
    TransferQueue::instance().requestGroup(a, g1, false); // the server does not carry it: the download fails
    TransferQueue::instance().requestCatchupGroup(a, g2);

    ASSERT_TRUE(runUntil([&] { return !alertsSeen().empty(); }));
    EXPECT_TRUE(peer.finish()) << peer.report();
    waitFor([&] { return window.count(TransferQueue::MSG_ERROR) >= 1; }, 2000);
    std::vector<std::string> errors = window.texts(TransferQueue::MSG_ERROR);
    // The second request is dropped without an error line of its own.
    ASSERT_EQ(errors.size(), 1u) << joined(errors);
    EXPECT_NE(errors[0].find("Couldn't select newsgroup server ServerA. Response: 411 no such group"),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(window.count(TransferQueue::MSG_CHANGED), 1u);
    EXPECT_EQ(TransferQueue::instance().userCount(), 0u);
}

TEST_F(Queue, RequestsForVanishedNodesAreReportedAndDropped) {
    // Nothing listens there, so a try to connect would add a third error line. Exactly two are
    // expected, which shows that the nodes are looked up first.
    long long a = makeServer("ServerA", closedPort());
    long long g = makeGroup(a, "alt.gone", DOWNLOAD_HEADERS);
    TransferQueue::instance().requestGroup(a, g, false);
    TransferQueue::instance().requestServerGroupList(424242);
    // Deleted after it was queued: the request holds a node number and not the node, so it stays
    // in the queue and fails when the worker looks the number up.
    ASSERT_TRUE(StorageTree::instance().nodeDelete(g));
    TransferQueue::instance().runnerSet(recordingRunner);

    ASSERT_TRUE(runUntil([&] { return !alertsSeen().empty(); }));
    // The alert is synchronous; the error lines reach the window's looper by message.
    waitFor([&] { return window.count(TransferQueue::MSG_ERROR) >= 2; }, 2000);
    std::vector<std::string> errors = window.texts(TransferQueue::MSG_ERROR);
    ASSERT_EQ(errors.size(), 2u) << joined(errors);
    // The lines come in the order of the queue, the lost group first and then the unknown server.
    EXPECT_NE(errors[0].find("Newsgroup with node number " + std::to_string(g) + " cannot be found."),
              std::string::npos);
    EXPECT_NE(errors[1].find("Server with node number 424242 cannot be found."), std::string::npos);
    EXPECT_TRUE(runsSeen().empty());
    EXPECT_EQ(TransferQueue::instance().userCount(), 0u);
}

TEST_F(Queue, RemovingTheRunningRequestCancelsIt) {
    ScriptedPeer peer;
    // Greets and then stays silent with the connection open, so the end of the session has to come
    // from the cancel.
    peer.send("200 ready\r\n").silent(5000);
    ASSERT_TRUE(peer.start());
    long long a = makeServer("ServerA", peer.port());
    long long g1 = makeGroup(a, "alt.one", DOWNLOAD_HEADERS);
    long long g2 = makeGroup(a, "alt.two", DOWNLOAD_HEADERS);
    TransferQueue::instance().requestGroup(a, g1, false);
    TransferQueue::instance().requestGroup(a, g2, false);
    // Set before the worker is released, or the runner could be through with the request before
    // there is anything to cancel.
    waitForCancel = true;
    TransferQueue::instance().runnerSet(recordingRunner);
    Thread::state(true);
    // The removal must hit a request that is really being worked on, so the test waits until the
    // runner has been entered.
    ASSERT_TRUE(waitFor([] { return running.load(); }));
    TransferQueue::instance().userDel(0);
    // An empty queue is not enough: the log line shows that the session has ended too, so the log
    // and the recorded run can be judged.
    EXPECT_TRUE(waitFor(
        [&] { return TransferQueue::instance().userCount() == 0 && countOf(logText(), "Total connect time") == 1; }));
    std::vector<RunCase> r = runsSeen();
    ASSERT_EQ(r.size(), 1u) << "the cancelled request failed, so the other request of its server went too";
    EXPECT_TRUE(r[0].cancelled);
    // Status lines reach the window's looper by message, so they may trail the cancel.
    EXPECT_TRUE(waitFor([&] {
        std::vector<std::string> status = window.texts(TransferQueue::MSG_STATUS);
        return std::find(status.begin(), status.end(), "Cancelling ...") != status.end();
    }));
    // A cancelled session ends without QUIT, and a cancel is no error.
    EXPECT_TRUE(window.texts(TransferQueue::MSG_ERROR).empty());
    // Sent commands are looked for with the "S: " prefix.
    EXPECT_EQ(logText().find("S: QUIT"), std::string::npos);
}

// Reports four articles of a headers download, the second one twice.
bool progressRunner(NntpSession *, const TransferRequest *request, StorageTree::Node *) {
    NntpSession::Progress p{};
    p.type = request->action;
    p.total = 4;
    // The numbers 0 and 1 move nothing, as no article is complete yet. 2, 3 and 4 each complete
    // the one before, and the repeats of 2 and 4 must add nothing.
    for (uint32_t current : {0u, 1u, 2u, 2u, 3u, 4u, 4u}) {
        p.current = current;
        TransferQueue::instance().progressTransfer(&p);
    }
    return true;
}

TEST_F(Queue, ProgressMovesTheBarByTheActionsUnits) {
    ScriptedPeer peer;
    peer.send("200 ready\r\n").expect("QUIT").send("205 bye\r\n");
    ASSERT_TRUE(peer.start());
    long long a = makeServer("ServerA", peer.port());
    long long g = makeGroup(a, "alt.one", DOWNLOAD_HEADERS);
    TransferQueue::instance().requestGroup(a, g, false);
    TransferQueue::instance().runnerSet(progressRunner);
    ASSERT_TRUE(runUntil([&] { return window.count(TransferQueue::MSG_QUIT) == 1; }));
    // Collected in the order of arrival, so the comparison covers the sequence of the steps as
    // well as their sum.
    std::vector<double> steps;
    for (const RecordingLooper::Seen &s : window.seen()) {
        double amount;
        if (s.message.what == TransferQueue::MSG_BARINC && s.message.findDouble("amount", &amount))
            steps.push_back(amount);
    }
    // Items 2, 3 and 4 each move a quarter of 400; the rest comes when the request ends.
    EXPECT_EQ(steps, (std::vector<double>{100, 100, 100, 100}));
    double done, total;
    TransferQueue::instance().progbarGet(&done, &total);
    EXPECT_EQ(done, 101); // complete
    EXPECT_EQ(total, 100);
}

TEST_F(Queue, ErrorsWithoutAWindowAreDropped) {
    // SetUp has attached a window, so it is taken away first to get a queue without one.
    TransferQueue::instance().windowLooperSet(nullptr);
    TransferQueue::instance().error("nobody sees this");
    EXPECT_EQ(TransferQueue::instance().errorCount(), 0u);
    TransferQueue::instance().windowLooperSet(&window);
    TransferQueue::instance().error("shown");
    // Exactly 1 shows that the earlier error was dropped and not kept back for the window that
    // came later.
    EXPECT_EQ(TransferQueue::instance().errorCount(), 1u);
    // The error alone opened the window; the test did not call windowStart().
    EXPECT_TRUE(TransferQueue::instance().windowOpen());
    // Tells the queue that the user closed the window, which also forgets the errors counted for
    // it.
    TransferQueue::instance().windowClosed();
    EXPECT_EQ(TransferQueue::instance().errorCount(), 0u);
    EXPECT_TRUE(waitFor([&] { return window.count(TransferQueue::MSG_ERROR) == 1; }));
    EXPECT_EQ(window.count(TransferQueue::MSG_OPEN), 1u);
}

} // namespace
