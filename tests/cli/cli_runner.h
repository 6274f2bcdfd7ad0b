// Runs the built vellomark-cli with its own HOME and XDG folders under a
// temporary directory, so that no test touches the user's settings or storage.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct CliResult {
    int status = -1;
    std::string out, err;
};

// The temporary home and the runs; CliTest below for suites of their own.
class CliHome {
public:
    void homeMake() {
        char pattern[] = "/tmp/vm-cli-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        home_ = root_ + "/home";
        std::filesystem::create_directories(home_ + "/.config");
        std::filesystem::create_directories(home_ + "/.local/share");
        work_ = root_ + "/work";
        std::filesystem::create_directories(work_);
    }
    void homeRemove() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

    CliResult run(const std::vector<std::string> &args, const std::string &input = "") const {
        CliResult r;
        std::string outPath = root_ + "/stdout", errPath = root_ + "/stderr", inPath = root_ + "/stdin";
        std::ofstream(inPath) << input;
        pid_t pid = fork();
        if (pid == 0) exec(args, inPath, outPath, errPath);
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(outPath);
        r.err = slurp(errPath);
        return r;
    }

    // Starts the companion without waiting for it; its output is thrown away.
    pid_t spawn(const std::vector<std::string> &args) const {
        pid_t pid = fork();
        if (pid == 0) exec(args, "/dev/null", "/dev/null", "/dev/null");
        return pid;
    }

    // In the child: the home, the streams, the program.
    [[noreturn]] void exec(const std::vector<std::string> &args, const std::string &in, const std::string &out,
                           const std::string &err) const {
        dup2(open(in.c_str(), O_RDONLY), 0);
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ + "/.local/share").c_str(), 1);
        setenv("TMPDIR", root_.c_str(), 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(VM_CLI));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(VM_CLI, argv.data());
        _exit(127);
    }

    static std::string slurp(const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // A fixture copied into the work folder, so that nothing writes to the tree.
    std::string copy(const std::string &fixture) const {
        std::filesystem::path from = std::string(VM_FIXTURES) + "/" + fixture;
        std::string to = work_ + "/" + from.filename().string();
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        return to;
    }
    static size_t lines(const std::string &text) {
        size_t n = 0;
        for (char c : text) n += c == '\n';
        return n;
    }

    std::string root_, home_, work_;
};

class CliTest : public ::testing::Test, public CliHome {
protected:
    void SetUp() override { homeMake(); }
    void TearDown() override { homeRemove(); }
};
