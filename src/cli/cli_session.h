// Start-up and shutdown of the command-line companion: the settings file and
// the storage tree come up as the program brings them up, with alerts turned
// into lines on stderr and no interface at all.
#pragma once
#include <string>

namespace cli {

// Exit statuses of every subcommand.
enum Exit : int {
    exitOk = 0,
    exitFailed = 1, // reported on stderr
    exitUsage = 2,
};

// One line on stderr, "vellomark-cli: " first.
void problem(const std::string &text);

class Session {
public:
    Session() = default;
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Threads, alerts and the program settings file (written with its defaults
    // when missing, as on the program's first run).
    bool startSettings();
    // The storage tree with the maintenance thread, and the servers, newsgroups
    // and folders found on disk; startSettings first.
    bool startStorage();
    void stop();

private:
    bool threads_ = false;
    bool storage_ = false;
};

} // namespace cli
