/*
 * Brings the command-line companion up and down in stages and turns its messages into lines on
 * stderr. A Session runs startSettings, then startStorage, then startTransfers as far as a command
 * needs; a command that writes takes lockStore before the storage. The stages note themselves in
 * flags, and stop, which the destructor also runs, undoes just what is noted. Alerts end in
 * problem. The server look-ups read the storage tree, so they need startStorage first.
 */
#include "cli/cli_session.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "base/alert.h"
#include "base/text.h"
#include "base/thread.h"
#include "files/file_replace.h"
#include "files/paths.h"
#include "message/charset.h"
#include "message/message_format.h"
#include "net/connections.h"
#include "net/nntp_session.h"
#include "net/transfer_queue.h"
#include "settings/ini_file.h"
#include "settings/schema.h"
#include "storage/draft.h"
#include "storage/killfile.h"
#include "storage/maintenance_thread.h"
#include "storage/rules.h"
#include "storage/storage_tree.h"
#include "storage/store_lock.h"

namespace cli {

void problem(const std::string &text) {
    std::string line;
    line.reserve(text.size());
    // One line per problem, whatever the alert text looks like.
    for (char c : text) {
        // A run of breaks and tabs becomes one space, and none is added at the start: "a", a line
        // break, a tab and "b" give "a b".
        if (c == '\n' || c == '\r' || c == '\t') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Problems quote servers, articles and file names: no escape sequence of theirs reaches the terminal.
    std::fprintf(stderr, "vellomark-cli: %s\n", Text::controlsReplaced(line).c_str());
}

std::string sessionLine(const char *line) {
    std::string text = line ? line : "";
    size_t gap = text.find("  ");
    // The first double space ends the time if AM or PM stands right before it: in "Dec 19 2026
    // 1:05AM  Timeout" it is at 18, so 20 characters go. The lower bound keeps the comparison
    // inside the text; the upper one leaves alone a double space far into a message.
    if (gap != std::string::npos && gap >= 2 && gap < 32 &&
        (text.compare(gap - 2, 2, "AM") == 0 || text.compare(gap - 2, 2, "PM") == 0))
        text.erase(0, gap + 2);
    return text;
}

bool serverFind(const std::string &name, StorageTree::Node *out) {
    // *out also serves as the buffer of the search, so after false its contents mean nothing.
    for (unsigned long i = 0; StorageTree::instance().serverNext(out, i); ++i)
        if (name == out->name) return true;
    return false;
}

bool serverUnreadable(const std::string &name) {
    for (const auto &s : StorageTree::instance().serversUnreadable())
        if (s.first == name) {
            problem("the server '" + name + "' cannot be used: its settings file " + s.second +
                    " cannot be read (the problem is above); correct or remove the file");
            return true;
        }
    return false;
}

void serverMissing(const std::string &name) {
    if (!serverUnreadable(name)) problem("there is no server named '" + name + "'");
}

// With an empty name the walk goes on past the first server, because only the full count tells
// whether it is the only one; with a name it stops at the match. For two servers and no name, *out
// holds the first but the result is false.
bool serverPick(const std::string &name, StorageTree::Node *out) {
    unsigned long count = 0;
    StorageTree::Node n;
    for (unsigned long i = 0; StorageTree::instance().serverNext(&n, i); ++i) {
        ++count;
        if ((name.empty() && count == 1) || name == n.name) *out = n;
        if (!name.empty() && name == n.name) return true;
    }
    if (!name.empty()) serverMissing(name);
    else if (count == 0 && !StorageTree::instance().serversUnreadable().empty())
        serverMissing(StorageTree::instance().serversUnreadable()[0].first);
    else if (count == 0) problem("there are no servers; add one with 'vellomark-cli server add'");
    else if (count > 1) problem("there is more than one server; name one with --server");
    return name.empty() && count == 1;
}

namespace {
void alertDisplay(const std::string &text) { problem(text); }
// Nobody is there to answer: the first button, as when the box is dismissed.
bool alertChoice(const std::string &, const std::string &, const std::string &text) {
    problem(text);
    return false;
}
void alertWindow(void *) {}

// The program's name in User-Agent, so an article reads the same whichever posted it.
void versionStr(char *text, unsigned long size) { Paths::instance().versionText("Vellomark News", text, size); }

std::mutex discoveryLock;
std::condition_variable discoveryCond;
bool discovered = false;
bool discoveryNode(const StorageTree::Node *) { return true; }
void discoveryDone() {
    std::lock_guard<std::mutex> g(discoveryLock);
    discovered = true;
    discoveryCond.notify_all();
}
} // namespace

Session::~Session() { stop(); }

bool Session::startSettings() {
    // Installed first, so that a failure in a later step is told on stderr.
    Alert::install(Alert::Presenter{&alertDisplay, &alertChoice, &alertWindow});
    FileReplace::noticeSet(&problem);
    // The program's own settings file, not one named after this executable.
    Paths::instance().progNameSet("vellomark");
    if (!Thread::start()) {
        problem("The worker threads could not be started.");
        return false;
    }
    // Set as soon as the threads run, so that stop ends them even when a later step here fails.
    threads_ = true;
    Thread::state(true);
    Settings::charsetBind(Charset::names, Charset::isValidPtr);
    Settings::emailCheckBind(Addresses::isEmailPtr);
    Settings::headerLineCheckBind(Draft::headerCheck);
    char version[80];
    versionStr(version, sizeof version);
    Draft::versionSet(version);
    IniFile ini;
    DiskFile::Error r = ini.read(programSections, nullptr);
    if (r == DiskFile::OK) return true;
    if (r != DiskFile::NOT_FOUND) return false; // the engine has said what is wrong
    // Only a missing file gets the defaults; one that is there but cannot be read is left as it
    // is, or the user's settings would be overwritten.
    IniFile fresh;
    if (fresh.writeDefault(programSections, nullptr) != DiskFile::OK) {
        problem("The settings file could not be written.");
        return false;
    }
    return true;
}

bool Session::startStorage() {
    if (storage_) return true; // once per run: a second discovery never reports
    // The maintenance thread hooks itself into the tree when it is made.
    (void)MaintenanceThread::instance();
    if (!StorageTree::instance().start()) {
        problem("The storage directory could not be opened or created.");
        return false;
    }
    storage_ = true;
    {
        std::lock_guard<std::mutex> g(discoveryLock);
        // Cleared before the walk begins, since the walk may report its end at once.
        discovered = false;
    }
    // The wait below wakes at least once a second to ask the tree itself, so an end that brings no
    // notification is noticed too.
    StorageTree::instance().iterateFolders(&discoveryNode, &discoveryDone);
    // The walk reports its end; a walk that could not start has ended already.
    std::unique_lock<std::mutex> g(discoveryLock);
    while (!discovered && !StorageTree::instance().discovered()) discoveryCond.wait_for(g, std::chrono::seconds(1));
    return true;
}

bool Session::lockStore(const std::string &command) {
    std::string holder;
    switch (StoreLock::instance().take("vellomark-cli " + command, &holder)) {
    case StoreLock::TAKEN: locked_ = true; return true;
    case StoreLock::IN_USE:
        problem("the news storage is in use by " + holder + "; try again when it has finished");
        return false;
    case StoreLock::FAILED: break;
    }
    problem("the news storage could not be locked: " + holder);
    return false;
}

bool Session::startTransfers() {
    // A second call gives the first one's outcome: a start that failed is not tried again until
    // stop has cleared the flags.
    if (transfers_) return transfersReady_; // a command may run several batches
    // Set before the first start, so stop runs all its calls for this stage even when only some
    // parts came up; those calls must cope with a part that did not start.
    transfers_ = true;
    if (!Connections::instance().start()) {
        problem("the network could not be started");
        return false;
    }
    if (!TransferQueue::instance().start() || !NntpSession::start()) {
        problem("the transfer worker could not be started");
        return false;
    }
    if (!Killfile::start()) return false; // the killfile has said why
    if (!Rules::start()) return false;
    Draft::headers(&versionStr, NntpSession::hdrClear, NntpSession::hdrAdd);
    transfersReady_ = true;
    return true;
}

// Takes the stages down from the last to the first, the worker threads at the end because the
// other parts may still need them. The storage lock is released after the tree has stopped, so the
// tree's shutdown still runs under it. The flags are cleared on the way, which makes a second
// call, such as the destructor's, do nothing.
void Session::stop() {
    if (transfers_) {
        Rules::stop();
        Killfile::Stop();
        TransferQueue::instance().stop();
        NntpSession::stop();
        Connections::instance().stop();
    }
    transfers_ = transfersReady_ = false;
    if (storage_) StorageTree::instance().stop();
    storage_ = false;
    if (locked_) StoreLock::instance().release();
    locked_ = false;
    if (threads_) {
        Thread::state(false);
        Thread::stop();
    }
    threads_ = false;
}

} // namespace cli
