// vellomark-cli: the newsreader's settings, servers and articles from a shell.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/thread.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "files/paths.h"

namespace {
// The caller picks the stream: stdout for help that was asked for, stderr after a usage error, so
// that piped output stays free of it.
void usage(FILE *to) {
    std::fprintf(to, "Usage: vellomark-cli COMMAND [OPTIONS] [ARGUMENTS]\n"
                     "The newsreader's servers, subscriptions and articles from a shell.\nCommands:\n");
    for (const cli::Command *c = cli::commands; c->name; ++c) std::fprintf(to, "  %-12s %s\n", c->name, c->summary);
    std::fprintf(to, "'vellomark-cli COMMAND --help' describes each; --version names the version.\n");
}
} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        usage(stderr);
        return cli::exitUsage;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        usage(stdout);
        return cli::exitOk;
    }
    if (name == "--version" || name == "-V") {
        char text[100];
        Paths::instance().versionText("vellomark-cli (Vellomark News)", text, sizeof text);
        std::printf("%s\n", text);
        return cli::exitOk;
    }
    for (const cli::Command *c = cli::commands; c->name; ++c) {
        // The whole name must match; an abbreviation falls through to the unknown command error
        // below.
        if (name != c->name) continue;
        // Starts after the command's own name: 'show a b' gives {"a", "b"}, and a command without
        // arguments gets an empty vector.
        std::vector<std::string> args(argv + 2, argv + argc);
        cli::Session session;
        int status = c->run(session, args);
        session.stop();
        std::fflush(stdout);
        // A thread that did not end still uses objects the exit would destroy.
        if (Thread::abandoned()) {
            // _exit flushes no stdio buffers and runs no destructors, so open streams are flushed
            // here first or their last output would be lost.
            std::fflush(nullptr);
            _exit(status);
        }
        return status;
    }
    std::fprintf(stderr, "vellomark-cli: unknown command '%s'\n", name.c_str());
    usage(stderr);
    return cli::exitUsage;
}
