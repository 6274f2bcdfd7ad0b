// Start-up and shutdown of the command-line companion: the settings file and
// the storage tree come up as the program brings them up, with alerts turned
// into lines on stderr and no interface at all.
#pragma once
#include <string>

#include "storage/storage_tree.h"

namespace cli {

// Exit statuses of every subcommand.
enum Exit : int {
    exitOk = 0,
    exitFailed = 1, // reported on stderr
    exitUsage = 2,
};

// One line on stderr, "vellomark-cli: " first.
void problem(const std::string &text);
// An error line of a news session without the time the transfer window shows
// in front of it ("Dec 19 2026 1:05AM  ").
std::string sessionLine(const char *line);

// The server of that name; false (nothing said) when there is none.
bool serverFind(const std::string &name, StorageTree::Node *out);
// The problem line for a server name serverFind did not find: a server whose
// settings file cannot be read is named as such.
void serverMissing(const std::string &name);
// The server named, or the only one there is when the name is empty; false
// after saying on stderr why there is none to take.
bool serverPick(const std::string &name, StorageTree::Node *out);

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
    // A command that changes the tree or the settings holds the storage lock
    // for its run, so the program and it never write at once; startSettings
    // first. False (said on stderr) when another process holds it.
    bool lockStore(const std::string &command);
    // The network, the transfer queue with its worker, the killfile and the
    // header hooks of posting, as the program starts them; startStorage first.
    bool startTransfers();
    void stop();

private:
    bool threads_ = false;
    bool storage_ = false;
    bool locked_ = false;
    bool transfers_ = false;
    bool transfersReady_ = false;
};

} // namespace cli
