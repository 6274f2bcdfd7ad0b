// vellomark-cli fetch into a store on a small ext4 file system of the test's own
// (a loop-mounted image, so root only): a full disk ends the download with one
// error line naming the article, the group and the cause, keeps everything
// stored, and the next run with room again fetches exactly the rest.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <map>

#include "cli/cli_runner.h"
#include "storage/message_file.h"
#include "support/inn_server.h"

namespace {

namespace fs = std::filesystem;

class DiskFullServerTest : public InnServer, public CliHome {
protected:
    void SetUp() override {
        InnServer::SetUp();
        if (IsSkipped()) return;
        homeMake();
        if (geteuid() != 0) GTEST_SKIP() << "a loop-mounted file system needs root";
        image_ = root_ + "/disk.img";
        mount_ = home_ + "/VellomarkData";
        fs::create_directories(mount_);
        std::string out, err;
        fs::resize_file((std::ofstream(image_), image_), 24 << 20);
        // Blocks of 4 KB, as on real disks: SQLite claims room for its shared
        // index a 4 KB page at a time, and with the 1 KB blocks mkfs picks for
        // small images a full disk would fault inside that mapping instead.
        if (InnProcess::run({"/sbin/mkfs.ext4", "-q", "-F", "-b", "4096", "-O", "^has_journal", image_}, &out, &err) !=
            0)
            GTEST_SKIP() << "no ext4 image could be made: " << err;
        if (InnProcess::run({"/bin/mount", "-o", "loop", image_, mount_}, &out, &err) != 0)
            GTEST_SKIP() << "the image could not be loop-mounted here: " << err;
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) umount2(mount_.c_str(), MNT_DETACH);
        homeRemove();
    }

    std::string folder(const std::string &name) const {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(mount_, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory() && it->path().filename() == name) return it->path().string();
        return "";
    }
    // File name to Message-ID of every message file of the group.
    std::map<std::string, std::string> stored(const std::string &group) const {
        std::map<std::string, std::string> out;
        std::error_code ec;
        std::string dir = folder(group);
        for (fs::directory_iterator it(dir, ec), end; !dir.empty() && !ec && it != end; it.increment(ec)) {
            MessageFile::Data d;
            std::string id = "(no attributes)";
            if (MessageFile::fileData(&d, it->path().c_str())) {
                id = d.msgid ? d.msgid : "";
                MessageFile::fileFree(&d);
            }
            out[it->path().filename().string()] = id;
        }
        return out;
    }
    // Fills the file system up to `leave` bytes with a ballast file.
    bool fill(uint64_t leave) const {
        struct statvfs v {};
        if (statvfs(mount_.c_str(), &v) != 0) return false;
        uint64_t room = uint64_t(v.f_bavail) * v.f_frsize;
        if (room <= leave) return true;
        std::ofstream ballast(mount_ + "/ballast", std::ios::binary);
        std::string block(1 << 16, 'b');
        for (uint64_t left = room - leave; left > 0;) {
            size_t n = size_t(std::min<uint64_t>(left, block.size()));
            ballast.write(block.data(), std::streamsize(n));
            left -= n;
        }
        return bool(ballast.flush());
    }

    void fullDiskRun(const char *group, const char *mode, const char *says);

    std::string image_, mount_;
    bool mounted_ = false;
};

// Whole articles (ARTICLE one by one) or headers (the overview): each fills the disk.
void DiskFullServerTest::fullDiskRun(const char *group, const char *mode, const char *says) {

    const int articles = 600;
    std::string out;
    ASSERT_TRUE(inn().loadArticles(group, articles, {"--text-only"}, &out)) << out;
    ASSERT_EQ(run({"server", "add", "Inn", "--host", inn().host(), "--port", std::to_string(inn().port()), "--security",
                   "none"})
                  .status,
              0);
    ASSERT_EQ(run({"config", "set", "DownloadLimit", "No"}).status, 0);
    ASSERT_EQ(run({"config", "set", "TransferLogging", "1"}).status, 0);
    ASSERT_EQ(run({"subscribe", "--later", group, "--server", "Inn", mode}).status, 0);
    // Room for part of the group only.
    ASSERT_TRUE(fill(mode == std::string("--headers") ? 150 << 10 : 400 << 10));

    CliResult full = run({"fetch"});
    EXPECT_NE(full.status, 0) << full.err;
    std::map<std::string, std::string> first = stored(group);
    ASSERT_GT(first.size(), 0u) << full.err;
    ASSERT_LT(first.size(), size_t(articles)) << "the disk never filled up";
    // One line, naming the article that did not fit.
    size_t lines = 0;
    std::string line;
    for (std::istringstream in(full.err); std::getline(in, line);)
        if (line.find("Couldn't") != std::string::npos) {
            ++lines;
            EXPECT_NE(line.find(says), std::string::npos) << line;
            EXPECT_NE(line.find(std::string(" of ") + group + ": Disk is full"), std::string::npos) << line;
        }
    EXPECT_EQ(lines, 1u) << full.err;
    fprintf(stderr, "%s: full after %zu of %d; the companion said:\n%s", mode, first.size(), articles,
            full.err.c_str());
    std::string log = slurp(folder("news") + "/NNTP.log");
    EXPECT_NE(log.find(says), std::string::npos) << "the log keeps the error too\n" << log;
    for (const auto &f : first) EXPECT_NE(f.second, "(no attributes)") << f.first << " was left cut short";

    fs::remove(mount_ + "/ballast");
    CliResult again = run({"fetch"});
    ASSERT_EQ(again.status, 0) << again.err;
    std::map<std::string, std::string> all = stored(group);
    EXPECT_EQ(all.size(), size_t(articles));
    for (const auto &f : first) EXPECT_EQ(all[f.first], f.second) << f.first << " was lost or changed";
    std::map<std::string, int> ids;
    for (const auto &f : all) ++ids[f.second];
    EXPECT_EQ(ids.size(), size_t(articles)) << "an article stored twice, or one without attributes";
}

TEST_F(DiskFullServerTest, AFullDiskEndsAnArticleFetchWithOneErrorLineAndTheNextRunCompletesIt) {
    fullDiskRun("alt.test", "--articles", "Couldn't store article ");
}

TEST_F(DiskFullServerTest, AFullDiskEndsAHeaderFetchWithOneErrorLineAndTheNextRunCompletesIt) {
    fullDiskRun("alt.test.threads", "--headers", "Couldn't store the header of article ");
}

// A store on a file system mounted read-only is refused before anything is fetched.
TEST_F(DiskFullServerTest, AReadOnlyDiskNamesItsCause) {
    std::string out;
    ASSERT_TRUE(inn().loadArticles("local.test", 20, {"--text-only"}, &out)) << out;
    ASSERT_EQ(run({"server", "add", "Inn", "--host", inn().host(), "--port", std::to_string(inn().port()), "--security",
                   "none"})
                  .status,
              0);
    ASSERT_EQ(run({"subscribe", "--later", "local.test", "--server", "Inn", "--articles"}).status, 0);
    std::string err;
    ASSERT_EQ(InnProcess::run({"/bin/mount", "-o", "remount,ro", mount_}, &out, &err), 0) << err;
    CliResult ro = run({"fetch"});
    InnProcess::run({"/bin/mount", "-o", "remount,rw", mount_}, &out, &err);
    EXPECT_NE(ro.status, 0);
    EXPECT_NE(ro.err.find("cannot be written to (ext4, mounted read-only)"), std::string::npos) << ro.err;
}

} // namespace
