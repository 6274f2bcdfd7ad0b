#include "cli/cli_session.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "base/alert.h"
#include "base/thread.h"
#include "files/paths.h"
#include "message/charset.h"
#include "message/message_format.h"
#include "settings/ini_file.h"
#include "settings/schema.h"
#include "storage/maintenance_thread.h"
#include "storage/storage_tree.h"

namespace cli {

void problem(const std::string &text) {
    std::string line;
    line.reserve(text.size());
    // One line per problem, whatever the alert text looks like.
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(stderr, "vellomark-cli: %s\n", line.c_str());
}

namespace {
void alertDisplay(const std::string &text) { problem(text); }
// Nobody is there to answer: the first button, as when the box is dismissed.
bool alertChoice(const std::string &, const std::string &, const std::string &text) {
    problem(text);
    return false;
}
void alertWindow(void *) {}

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
    Alert::install(Alert::Presenter{&alertDisplay, &alertChoice, &alertWindow});
    // The program's own settings file, not one named after this executable.
    Paths::instance().progNameSet("vellomark");
    if (!Thread::start()) {
        problem("The worker threads could not be started.");
        return false;
    }
    threads_ = true;
    Thread::state(true);
    Settings::charsetBind(Charset::names, Charset::isValidPtr);
    Settings::emailCheckBind(Addresses::isEmailPtr);
    IniFile ini;
    DiskFile::Error r = ini.read(programSections, nullptr);
    if (r == DiskFile::OK) return true;
    if (r != DiskFile::NOT_FOUND) return false; // the engine has said what is wrong
    IniFile fresh;
    if (fresh.writeDefault(programSections, nullptr) != DiskFile::OK) {
        problem("The settings file could not be written.");
        return false;
    }
    return true;
}

bool Session::startStorage() {
    // The maintenance thread hooks itself into the tree when it is made.
    (void)MaintenanceThread::instance();
    if (!StorageTree::instance().start()) {
        problem("The storage directory could not be opened or created.");
        return false;
    }
    storage_ = true;
    {
        std::lock_guard<std::mutex> g(discoveryLock);
        discovered = false;
    }
    StorageTree::instance().iterateFolders(&discoveryNode, &discoveryDone);
    // The walk reports its end; a walk that could not start has ended already.
    std::unique_lock<std::mutex> g(discoveryLock);
    while (!discovered && !StorageTree::instance().final()) discoveryCond.wait_for(g, std::chrono::seconds(1));
    return true;
}

void Session::stop() {
    if (storage_) StorageTree::instance().stop();
    storage_ = false;
    if (threads_) {
        Thread::state(false);
        Thread::stop();
    }
    threads_ = false;
}

} // namespace cli
