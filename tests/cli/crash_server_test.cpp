// A vellomark-cli fetch killed at any moment and run again leaves exactly one
// file per article of the group, never two of one Message-ID.
#include <signal.h>

#include <chrono>
#include <map>
#include <thread>

#include "cli/cli_runner.h"
#include "storage/message_file.h"
#include "support/inn_server.h"

namespace {

namespace fs = std::filesystem;

// Kills the program in the middle of a fetch or a post against a local news server, runs the same
// command again and counts what came out. folder() finds a newsgroup's directory in the temporary
// home, and ids() maps the Message-IDs in it to the number of files that carry them. The fetch
// test compares the resumed group with a clean fetch by a second account; the post test fetches
// the group back and counts subjects. Server and home are both needed, so SetUp makes the home
// only when the server part was not skipped.
class CrashServerTest : public InnServer, public CliHome {
protected:
    void SetUp() override {
        InnServer::SetUp();
        // A skip in the base's SetUp only returns from that method, so it has to be asked for
        // here.
        if (IsSkipped()) return;
        homeMake();
    }
    // This runs after a skipped SetUp as well; root_ is then empty and homeRemove does nothing.
    void TearDown() override { homeRemove(); }

    // A newsgroup's directory under the account's.
    std::string folder(const std::string &name, const std::string &server = "Inn") const {
        std::error_code ec;
        // The parent's name must match too, since two accounts may hold a group of the same name.
        // Errors end the search and give an empty string, which callers have to expect.
        for (fs::recursive_directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory() && it->path().filename() == name && it->path().parent_path().filename() == server)
                return it->path().string();
        return "";
    }
    // Message-ID to the number of files that carry it.
    std::map<std::string, int> ids(const std::string &group, size_t *files, const std::string &server = "Inn") const {
        std::map<std::string, int> out;
        *files = 0;
        std::error_code ec;
        std::string dir = folder(group, server);
        for (fs::directory_iterator it(dir, ec), end; !dir.empty() && !ec && it != end; it.increment(ec)) {
            // Every entry counts, even one whose data can't be read and which never gets into the
            // map. A half-written file therefore makes files larger than the map, just as a
            // duplicate does.
            ++*files;
            MessageFile::Data d;
            if (!MessageFile::fileData(&d, it->path().c_str())) continue;
            ++out[d.msgid ? d.msgid : ""];
            // The map's key is a copy of the Message-ID, so the data can be freed here.
            MessageFile::fileFree(&d);
        }
        return out;
    }
};

TEST_F(CrashServerTest, AKilledFetchResumesWithNothingTwice) {
    const int articles = 3000;
    // Killed once the group holds this many files: moments through the whole
    // download, however fast it runs.
    struct Row {
        const char *group;
        const char *mode;
        // Below the number of articles loaded, 3000 and 1500, so that there is something left to
        // fetch after the kill.
        size_t killAtFiles;
    } rows[] = {
        {"alt.test", "--headers", 1},
        {"alt.test", "--headers", 700},
        {"alt.test", "--headers", 2000},
        {"alt.test.threads", "--articles", 1},
        {"alt.test.threads", "--articles", 400},
        {"alt.test.threads", "--articles", 1000},
    };
    std::string out;
    ASSERT_TRUE(inn().loadArticles("alt.test", articles, {"--text-only"}, &out)) << out;
    ASSERT_TRUE(inn().loadArticles("alt.test.threads", 1500, {"--text-only"}, &out)) << out;
    ASSERT_EQ(run({"server", "add", "Inn", "--host", inn().host(), "--port", std::to_string(inn().port()), "--security",
                   "none", "--name", "Test Poster", "--email", "poster@vellomark.test"})
                  .status,
              0);
    // A second account on the same server, never killed, whose fetch is the measure for the first.
    ASSERT_EQ(run({"server", "add", "Clean", "--host", inn().host(), "--port", std::to_string(inn().port()),
                   "--security", "none"})
                  .status,
              0);
    ASSERT_EQ(run({"config", "set", "DownloadLimit", "No"}).status, 0);
    std::string subscribed;
    int cut = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.group) + " killed at " + std::to_string(row.killAtFiles) + " files");
        // A fresh newsgroup directory for each row.
        if (!subscribed.empty()) {
            ASSERT_EQ(run({"unsubscribe", subscribed, "--server", "Inn"}).status, 0);
        }
        ASSERT_EQ(run({"subscribe", "--later", row.group, "--server", "Inn", row.mode}).status, 0);
        subscribed = row.group;
        const std::string dir = folder(row.group);
        ASSERT_FALSE(dir.empty());
        auto count = [&dir] {
            size_t n = 0;
            // The program writes to this directory while it is counted. An error only ends the
            // count early, and a low number just means another round of polling.
            std::error_code ec;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
            return n;
        };
        pid_t pid = spawn({"fetch", "--server", "Inn", "--group", row.group});
        ASSERT_GT(pid, 0);
        int status = 0;
        bool ended = false;
        // Three ways out: the fetch ended by itself, the group holds enough files, or 30 seconds
        // went by. The last two leave ended false.
        for (auto start = std::chrono::steady_clock::now();
             std::chrono::steady_clock::now() - start < std::chrono::seconds(30);) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            if (count() >= row.killAtFiles) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!ended) {
            // Only for a child that has not been reaped, as its pid could otherwise belong to
            // another process. SIGKILL can't be caught, so the program has no chance to tidy up.
            kill(pid, SIGKILL);
            // Waits until the process is gone, so that nothing is still writing when the files are
            // counted and the second fetch starts.
            waitpid(pid, &status, 0);
        }
        size_t before = 0;
        ids(row.group, &before);

        CliResult again = run({"fetch", "--server", "Inn", "--group", row.group});
        ASSERT_EQ(again.status, 0) << again.err;
        size_t files = 0;
        std::map<std::string, int> seen = ids(row.group, &files);
        // The same group fetched without a kill, right after, by a second account:
        // the same articles, each once.
        ASSERT_EQ(run({"subscribe", "--later", row.group, "--server", "Clean", row.mode}).status, 0);
        ASSERT_EQ(run({"fetch", "--server", "Clean", "--group", row.group}).status, 0);
        size_t cleanFiles = 0;
        std::map<std::string, int> clean = ids(row.group, &cleanFiles, "Clean");
        ASSERT_EQ(run({"unsubscribe", row.group, "--server", "Clean"}).status, 0);
        // Checks the measure itself: a clean fetch that fell short would hide missing articles in
        // the comparisons below.
        EXPECT_GE(cleanFiles, std::string(row.group) == "alt.test" ? size_t(articles) : size_t(1500));
        // Nothing missing; an article the server no longer lists by the time of
        // the clean fetch (seen here now and then) may stay with us, nothing more.
        EXPECT_GE(files, cleanFiles) << before << " files after the kill";
        EXPECT_LE(files, cleanFiles + 2) << before << " files after the kill";
        // One distinct Message-ID for each file: 3000 files with one ID among them twice would
        // give 2999.
        EXPECT_EQ(seen.size(), files);
        for (const auto &id : clean) EXPECT_TRUE(seen.count(id.first)) << id.first << " missing";
        for (const auto &id : seen) {
            EXPECT_EQ(id.second, 1) << id.first;
        }
        // Counts the kills that fell inside a download. With 700 files before and 3000 after, the
        // row counts; a fetch that finished before the kill has equal numbers and does not.
        if (before > 0 && before < files) ++cut;
        fprintf(stderr, "%s killed at %zu files: %zu of %zu files\n", row.group, row.killAtFiles, before, files);
    }
    // The kills must have landed in the middle of downloads to prove anything.
    EXPECT_GE(cut, 2);
}

TEST_F(CrashServerTest, AKilledPostLeavesEachArticlePostedOnce) {
    const int count = 150;
    ASSERT_EQ(run({"server", "add", "Inn", "--host", inn().host(), "--port", std::to_string(inn().port()), "--security",
                   "none", "--name", "Test Poster", "--email", "poster@vellomark.test"})
                  .status,
              0);
    for (int i = 0; i < count; ++i) {
        // The number in the subject makes each article recognisable when it comes back from the
        // server.
        CliResult c = run({"compose", "--newsgroups", "local.general", "--subject", "post " + std::to_string(i)},
                          "Article number " + std::to_string(i) + ".\n");
        ASSERT_EQ(c.status, 0) << c.err;
    }
    pid_t pid = spawn({"post"});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // If post has already ended, the child stays a zombie until the waitpid below, so the pid is
    // still its own.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    size_t left = 0;
    for (auto &e : fs::directory_iterator(folder("Outbox", "news"))) left += e.is_regular_file();
    // Reported, not checked: how far 250 milliseconds get depends on the machine.
    fprintf(stderr, "killed with %zu of %d left in the Outbox\n", left, count);

    CliResult again = run({"post"});
    ASSERT_EQ(again.status, 0) << again.err;
    size_t after = 0;
    for (auto &e : fs::directory_iterator(folder("Outbox", "news"))) after += e.is_regular_file();
    // The second run must send whatever the first left behind.
    EXPECT_EQ(after, 0u);

    // On the server: each of them once.
    ASSERT_EQ(run({"config", "set", "DownloadLimit", "No"}).status, 0);
    ASSERT_EQ(run({"subscribe", "--later", "local.general", "--server", "Inn", "--headers"}).status, 0);
    ASSERT_EQ(run({"fetch"}).status, 0);
    std::map<std::string, int> subjects;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(folder("local.general"), ec)) {
        MessageFile::Data d;
        if (!MessageFile::fileData(&d, e.path().c_str())) continue;
        // Counted by subject, not by Message-ID, so an article posted twice under two IDs would
        // still show up as 2.
        ++subjects[d.subject ? d.subject : ""];
        MessageFile::fileFree(&d);
    }
    // An article lost by the kill would leave 149 subjects. The group must hold no article with
    // any other subject for this to come out at 150.
    EXPECT_EQ(subjects.size(), size_t(count));
    for (const auto &s : subjects) EXPECT_EQ(s.second, 1) << s.first;
}

} // namespace
