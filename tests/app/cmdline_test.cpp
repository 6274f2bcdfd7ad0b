/*
 * Starts the built program as a child process and judges it by its output, exit status and the
 * files it leaves; the version text is checked in this process. A test that starts the program
 * makes a TempHome first, because the child inherits HOME and the XDG directories and would
 * otherwise work on the user's own files.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/app.h"

namespace {
// Runs the program, named "vellomark" in argv[0] so the usage line fits the
// 78-column output, and returns what it wrote to stdout.
std::string run(const std::string &args, int *status) {
    // bash takes the first word after the script as $0, here the program to exec, and the rest as
    // "$@". The args are pasted unquoted, so "a b" arrives as two arguments.
    std::string cmd =
        std::string("bash -c 'exec -a vellomark \"$0\" \"$@\"' '") + VM_PROGRAM + "' " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

struct TempHome {
    TempHome() {
        // mkdtemp writes the final name into its argument, so this has to be a writable array.
        char t[] = "/tmp/vm-app-XXXXXX";
        dir = mkdtemp(t);
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    }
    ~TempHome() {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
    std::string dir;
};
} // namespace

TEST(CommandLine, UninstallSpellingsAndUsageText) {
    TempHome home;
    const std::string removed =
        "\nFile types and the Message-ID index removed.\nThey will be re-created the next time the program is run.\n";
    const std::string usage = "\nUnrecognized command line option.\nUsage: vellomark /uninstall  Removes the file "
                              "types and the Message-ID index\n";
    struct {
        const char *args;
        bool accepted;
    } rows[] = {
        {"/uninstall", true}, {"-UNINSTALL", true}, {"un-install", true}, {"--UnInstall", true},
        {"/install", false},  {"uninstal", false},  {"a b", false},       {"/uninstall /uninstall", false},
    };
    for (auto &r : rows) {
        int status = 0;
        std::string out = run(r.args, &status);
        EXPECT_EQ(out, r.accepted ? removed : usage) << r.args;
        // A refused option also exits with 0, so only the text tells the two outcomes apart.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << r.args;
    }
}

TEST(CommandLine, EndsCleanlyOnSigterm) {
    TempHome home;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Twice: the first run writes a fresh settings file, the second reads it.
    for (int round = 0; round < 2; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(VM_PROGRAM, VM_PROGRAM, (char *)nullptr);
            // Reached only when exec fails. _exit skips the destructors, so the child does not
            // remove the parent's directory, and 127 fails the status check below.
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        kill(pid, SIGTERM);
        int status = 0;
        pid_t done = 0;
        // 100 polls of 100 ms give the 10 s named in the failure text; waitpid returns 0 while the
        // child still runs.
        for (int i = 0; i < 100 && done == 0; ++i) {
            done = waitpid(pid, &status, WNOHANG);
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (done == 0) {
            // FAIL returns from the test, so the child is killed and reaped before it.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "still running 10 s after SIGTERM";
        }
        // Death by the signal itself would make WIFEXITED false: the program has to catch SIGTERM
        // and exit with 0.
        EXPECT_TRUE(WIFEXITED(status)) << "round " << round;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
        struct stat st;
        EXPECT_EQ(stat((home.dir + "/config/vellomark.ini").c_str(), &st), 0) << "settings file written";
    }
}

TEST(Version, TextAndCut) {
    char full[80], cut[8];
    App::versionStr(full, sizeof full);
    EXPECT_EQ(std::string(full).rfind("Vellomark News ", 0), 0u) << full;
    EXPECT_STRNE(full, "Vellomark News 0.0.0");
    // Eight bytes hold seven characters and the terminator, hence the substr(0, 7) below.
    App::versionStr(cut, sizeof cut);
    EXPECT_EQ(std::string(cut), std::string(full).substr(0, 7));
}
