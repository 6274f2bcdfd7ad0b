// The settings file, a server's file and its group list after a full disk or a
// kill -9 at any moment of the command writing them: the old file or the new
// one, whole, and nothing else left in the folder.
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "cli/cli_runner.h"

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// A news server that answers LIST with a long list, for any number of
// connections one after the other: a killed client only ends its own.
class ListServer {
public:
    explicit ListServer(size_t groups) {
        answer_ = "215 list follows\r\n";
        for (size_t i = 0; i < groups; ++i) answer_ += "test.group." + std::to_string(100000 + i) + " 10 1 y\r\n";
        answer_ += ".\r\n";
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, (sockaddr *)&a, sizeof a) != 0 || listen(listener_, 8) != 0 ||
            getsockname(listener_, (sockaddr *)&a, &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ListServer() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }

private:
    void serve() {
        while (!stop_) {
            int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            talk(c);
            ::close(c);
        }
    }
    void talk(int c) {
        auto put = [c](const std::string &s) {
            return ::send(c, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
        };
        if (!put("200 list server ready\r\n")) return;
        std::string in;
        char buf[512];
        for (;;) {
            size_t lf;
            while ((lf = in.find('\n')) == std::string::npos) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) return;
                in.append(buf, size_t(n));
            }
            std::string line = in.substr(0, lf);
            in.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line == "QUIT") {
                put("205 bye\r\n");
                return;
            }
            if (!put(line == "LIST" ? answer_ : "500 not here\r\n")) return;
        }
    }

    std::string answer_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ReplaceFilesTest : public ::testing::Test, public CliHome {
protected:
    void SetUp() override { homeMake(); }
    void TearDown() override {
        if (mounted_) umount2(home_.c_str(), MNT_DETACH);
        homeRemove();
    }

    std::string ini() const { return home_ + "/.config/vellomark.ini"; }
    std::string serverDir(const std::string &name) const { return home_ + "/VellomarkData/news/Servers/" + name; }
    // Everything under the home that is neither a file of ours nor a folder:
    // hidden files left by a write that did not finish.
    std::vector<std::string> strays() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().find(".vmnew-") != std::string::npos) out.push_back(it->path());
        return out;
    }
    void serverAdd(const std::string &name, uint16_t port) {
        CliResult r =
            run({"server", "add", name, "--host", "127.0.0.1", "--port", std::to_string(port), "--security", "none"});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The home on a small file system of its own (a loop-mounted image, root only).
    bool smallHome(std::string *why) {
        if (geteuid() != 0) {
            *why = "a loop-mounted file system needs root";
            return false;
        }
        std::string image = root_ + "/disk.img";
        fs::resize_file((std::ofstream(image), image), 16 << 20);
        auto sh = [](const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
        // No blocks kept for root: the test runs as root, and full must mean full.
        if (!sh("/sbin/mkfs.ext4 -q -F -m 0 -b 4096 -O ^has_journal " + image)) {
            *why = "no ext4 image could be made";
            return false;
        }
        if (!sh("/bin/mount -o loop " + image + " " + home_)) {
            *why = "the image could not be loop-mounted here";
            return false;
        }
        mounted_ = true;
        fs::create_directories(home_ + "/.config");
        fs::create_directories(home_ + "/.local/share");
        return true;
    }
    // Fills the home's file system until a write fails, then gives back `leave` bytes.
    void fill(off_t leave) const {
        int fd = ::open((home_ + "/ballast").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::string block(1 << 16, 'b');
        for (size_t n = block.size(); n >= 1;) {
            if (::write(fd, block.data(), n) < 0) n /= 2;
        }
        off_t size = lseek(fd, 0, SEEK_END);
        ASSERT_EQ(ftruncate(fd, size > leave ? size - leave : 0), 0);
        fsync(fd);
        ::close(fd);
    }

    bool mounted_ = false;
};

// A full disk fails the command with the reason and leaves every file as it was.
TEST_F(ReplaceFilesTest, AFullDiskLeavesEveryFileAsItWas) {
    std::string why;
    if (!smallHome(&why)) GTEST_SKIP() << why;
    ListServer list(60000);
    ASSERT_NE(list.port(), 0);
    serverAdd("S", list.port());
    CliResult refresh = run({"groups", "--refresh"});
    ASSERT_EQ(refresh.status, 0) << refresh.err;
    ASSERT_EQ(run({"config", "set", "DaysToKeepMessages", "5"}).status, 0);
    const std::string names = serverDir("S") + "/Newsgroups.txt", server = serverDir("S") + "/Server.ini";
    // A settings file that ends just short of a block: the longer one below
    // needs a block more than the old one had.
    std::string padded = slurp(ini());
    for (size_t left = (2 * 4096 - 16 - padded.size() % 4096) % 4096; left > 0;) {
        size_t line = left > 900 && left - 900 >= 3 ? 900 : left; // comment lines of ";", text, line end
        padded += ";" + std::string(line - 2, 'p') + "\n";
        left -= line;
    }
    std::ofstream(ini(), std::ios::binary | std::ios::trunc) << padded;
    const std::string iniText = slurp(ini()), namesText = slurp(names), serverText = slurp(server);
    ASSERT_EQ(iniText.size() % 4096, 4096u - 16);
    ASSERT_EQ(lines(namesText), 60000u);

    // Room for the command to start, not for the list.
    fill(256 << 10);
    CliResult again = run({"groups", "--refresh"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("Couldn't write newsgroups file"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("Disk is full"), std::string::npos) << again.err;
    // No room at all.
    fill(0);
    CliResult set = run({"config", "set", "SavePath", "/tmp/" + std::string(200, 's')});
    EXPECT_EQ(set.status, 1);
    EXPECT_NE(set.err.find("Disk is full"), std::string::npos) << set.err;
    CliResult add = run({"server", "add", "T", "--host", "news.example.com"});
    EXPECT_EQ(add.status, 1) << add.err;
    fs::remove(home_ + "/ballast");
    // The server that could not be added is not there at all.
    CliResult listed = run({"server", "list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.find("T\t"), std::string::npos) << listed.out;

    // Compared whole, printed short.
    EXPECT_TRUE(slurp(ini()) == iniText) << slurp(ini()).size() << " bytes of " << iniText.size();
    EXPECT_TRUE(slurp(names) == namesText) << slurp(names).size() << " bytes of " << namesText.size();
    EXPECT_TRUE(slurp(server) == serverText) << slurp(server).size() << " bytes of " << serverText.size();
    EXPECT_EQ(strays(), std::vector<std::string>{});
    CliResult get = run({"config", "get", "DaysToKeepMessages"});
    EXPECT_EQ(get.out, "5\n") << get.err;
    EXPECT_EQ(run({"groups", "test.group.159999"}).out, "test.group.159999\n");
}

// Each command killed at moments spread over its run: afterwards each file is
// the old one or the new one, and every command runs as before.
TEST_F(ReplaceFilesTest, AKillAtAnyMomentLeavesTheOldFileOrTheNew) {
    ListServer list(150000);
    ASSERT_NE(list.port(), 0);
    serverAdd("S", list.port());
    ASSERT_EQ(run({"config", "set", "DaysToKeepMessages", "1"}).status, 0);
    const std::string names = serverDir("S") + "/Newsgroups.txt";
    const std::string serverText = slurp(serverDir("S") + "/Server.ini");
    std::mt19937 random(37);

    // How long a whole run takes, and the text it leaves.
    auto timed = [&](const std::vector<std::string> &args) {
        auto begun = SteadyClock::now();
        CliResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - begun).count();
    };
    // Kills the command after a random part of that time (a little past it too).
    auto killed = [&](const std::vector<std::string> &args, long long span) {
        pid_t pid = spawn(args);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<long long>(0, span)(random)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    };
    const int kills = 25;

    long long span = timed({"groups", "--refresh"}) * 6 / 5;
    const std::string fullList = slurp(names);
    ASSERT_EQ(lines(fullList), 150000u);
    for (int i = 0; i < kills; ++i) {
        killed({"groups", "--refresh"}, span);
        std::string now = slurp(names);
        EXPECT_TRUE(now == fullList) << "kill " << i << ": " << now.size() << " bytes of " << fullList.size();
    }

    // The file but for the line of the one key.
    auto without = [](const std::string &text) {
        std::string out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            if (l.rfind("DaysToKeepMessages = ", 0) != 0) out += l + "\n";
        return out;
    };
    span = timed({"config", "set", "DaysToKeepMessages", "2"}) * 6 / 5;
    for (int i = 0; i < kills; ++i) {
        const std::string old = slurp(ini()), value = std::to_string(10 + i);
        killed({"config", "set", "DaysToKeepMessages", value}, span);
        const std::string now = slurp(ini());
        if (now == old) continue;
        EXPECT_TRUE(without(now) == without(old)) << "kill " << i << ": " << now.size() << " bytes";
        EXPECT_NE(now.find("DaysToKeepMessages = " + value + " "), std::string::npos) << "kill " << i;
    }

    span = timed({"server", "add", "First", "--host", "news.example.com"}) * 6 / 5;
    const std::string fresh = slurp(serverDir("First") + "/Server.ini");
    auto tail = [](const std::string &text) { return text.substr(text.find("\n[Server]")); };
    for (int i = 0; i < kills; ++i) {
        std::string name = "Added" + std::to_string(i);
        killed({"server", "add", name, "--host", "news.example.com"}, span);
        std::error_code ec;
        if (!fs::exists(serverDir(name) + "/Server.ini", ec)) continue; // killed before it was written
        std::string now = slurp(serverDir(name) + "/Server.ini");
        ASSERT_NE(now.find("\n[Server]"), std::string::npos) << "kill " << i << ": " << now.size() << " bytes";
        EXPECT_TRUE(tail(now) == tail(fresh)) << "kill " << i << ": " << now.size() << " bytes";
    }

    EXPECT_EQ(slurp(serverDir("S") + "/Server.ini"), serverText);
    // The next write of a file clears what a killed one left beside it.
    ASSERT_EQ(run({"config", "set", "DaysToKeepMessages", "3"}).status, 0);
    ASSERT_EQ(run({"groups", "--refresh", "--server", "S"}).status, 0);
    for (const std::string &leaf : strays()) EXPECT_NE(leaf.find("/Added"), std::string::npos) << leaf;
    CliResult get = run({"config", "get", "DaysToKeepMessages"});
    EXPECT_EQ(get.out, "3\n") << get.err;
    EXPECT_EQ(run({"groups", "--server", "S", "test.group.249999"}).out, "test.group.249999\n");
}

} // namespace
