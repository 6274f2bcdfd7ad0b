/*
 * Runs the commands that print a server's newsgroup list, subscribe to groups and unsubscribe from
 * them. Each checks its arguments first, then starts the session's parts in the order settings,
 * store lock, storage, and picks one server. Printing works from a list saved on disk, which a
 * refresh downloads over an NNTP session of its own. Subscribing writes group nodes into the
 * storage tree, passes them to fetchRun one by one, and takes back the new ones the server turns
 * out not to carry.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "net/connections.h"
#include "net/nntp_session.h"
#include "settings/storage_settings.h"
#include "storage/storage_files.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace cli {

namespace {
// The server's newsgroup list through the transfer code, saved as the
// transfer queue saves it.
bool listRefresh(const StorageTree::Node &server) {
    // From here on every path reaches the stop() below; a failed start returns without it.
    if (!Connections::instance().start()) {
        problem("the network could not be started");
        return false;
    }
    // Set once the session's callback has printed a reason, so the general line at the end appears
    // only for a failure that gave none.
    bool reported = false;
    bool ok;
    {
        // The inner block ends the session's life before the connections are stopped.
        NntpSession session(
            &server,
            [&](const char *line) {
                problem(std::string(server.name) + ": " + sessionLine(line));
                reported = true;
            },
            [] { return false; });
        // The chain stops at the first step that fails. The lookup is skipped when inetAddr
        // already gives a nonzero value for the host, and the login when the server's entry does
        // not ask for one.
        ok = (Connections::inetAddr(server.server.host) != 0 || session.dnsLookup()) && session.connect() &&
             (!server.server.login || session.login());
        StorageFiles::GroupNames names;
        std::vector<std::pair<std::string, uint64_t>> counts;
        if (ok) ok = session.groupList(&names, nullptr, ACTION_GROUPLIST, nullptr, &counts);
        // Nothing is written unless the download succeeded, so a broken transfer does not replace
        // the saved list. The counts follow only once the names are saved.
        if (ok) ok = StorageFiles::slistWrite(server.inode, &names);
        if (ok) ok = StorageFiles::countsWrite(server.inode, counts);
        session.disconnect();
    }
    Connections::instance().stop();
    if (!ok && !reported) problem(std::string(server.name) + ": the newsgroup list could not be downloaded");
    return ok;
}
} // namespace

// A refresh that fails ends the command, even if an earlier list is still on disk.
int groupsCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    int exitCode;
    if (!commandArgs("groups", in, {"--refresh"}, {"--server"}, &args, &exitCode)) return exitCode;
    if (args.operands.size() > 1) return usageError("groups", "one PATTERN at most");
    if (!session.startSettings()) return exitFailed;
    // Only the refresh writes the list, so plain printing does without the lock.
    if (args.has("--refresh") && !session.lockStore("groups")) return exitFailed;
    if (!session.startStorage()) return exitFailed;
    StorageTree::Node server;
    if (!serverPick(args.value("--server"), &server)) return exitFailed;
    if (args.has("--refresh") && !listRefresh(server)) return exitFailed;
    const std::string list = StoragePaths::pathListTXT(server.name);
    struct stat st;
    // Checked apart from slistRead so that a list never downloaded gets a hint at --refresh.
    if (::stat(list.c_str(), &st) != 0) {
        problem(std::string(server.name) + ": no newsgroup list yet; get it with --refresh");
        return exitFailed;
    }
    StorageFiles::GroupNames names;
    if (!StorageFiles::slistRead(server.inode, &names)) return exitFailed; // the reason is on stderr
    StorageFiles::GroupPattern pattern = StorageFiles::groupPattern(args.operands.empty() ? "" : args.operands[0]);
    for (const std::string &name : names)
        if (StorageFiles::groupMatch(pattern, name.c_str())) std::printf("%s\n", name.c_str());
    return exitOk;
}

int subscribeCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    int exitCode;
    if (!commandArgs("subscribe", in, {"--headers", "--articles", "--none", "--later"}, {"--server"}, &args, &exitCode))
        return exitCode;
    if (args.operands.empty()) return usageError("subscribe", "no newsgroup given");
    // has() counts as 1 here, which takes --later out of the sum: --headers --later is 2 - 1 = 1
    // and passes, --headers --none is 2 and is refused.
    if (args.flags.size() - args.has("--later") > 1)
        return usageError("subscribe", "one of --headers, --articles, --none");
    // All names are checked before the store is opened, so one bad name refuses the command with
    // nothing subscribed.
    for (const std::string &g : args.operands)
        if (!StorageTree::groupNameCheck(g.c_str()) || g.size() >= StorageTree::nameSize)
            return usageError("subscribe", "'" + g + "' is not a newsgroup name");
    if (!session.startSettings() || !session.lockStore("subscribe") || !session.startStorage()) return exitFailed;
    StorageTree::Node server;
    if (!serverPick(args.value("--server"), &server)) return exitFailed;
    // Without a choice, the one the selection window last had.
    GroupDownload d = GroupDownload(StorageSettings::downloadGet());
    if (args.has("--headers")) d = DOWNLOAD_HEADERS;
    if (args.has("--articles")) d = DOWNLOAD_BODIES;
    if (args.has("--none")) d = DOWNLOAD_NONE;
    int status = exitOk;
    std::vector<FetchTarget> fetch;
    // Only groups made by this run; a subscription that existed before is kept even if the server
    // answers that it has no such group.
    std::vector<long long> created;
    for (const std::string &name : args.operands) {
        StorageTree::Node g;
        long long node = -1;
        // An existing subscription keeps its node and only gets the new download choice.
        if (StorageTree::instance().groupRead(server.inode, &g, name.c_str())) {
            g.group.download = d;
            if (StorageTree::instance().nodeSave(&g)) node = g.inode;
        } else {
            node = StorageTree::instance().groupCreate(server.inode, name.c_str(), d);
            if (node != -1) created.push_back(node);
        }
        if (node == -1) {
            // One failed name marks the exit status, but the others are still handled.
            problem(name + ": could not be subscribed");
            status = exitFailed;
        } else if (d != DOWNLOAD_NONE && !args.has("--later")) {
            fetch.push_back({server.inode, node});
        }
    }
    // What the subscription says arrives at once, as in the window; one group at
    // a time, since a failed request drops the server's other requests.
    std::vector<long long> missing;
    for (const FetchTarget &t : fetch) {
        // fetchRun assigns its list instead of appending, so each round needs a fresh vector.
        std::vector<long long> gone;
        if (fetchRun(session, {t}, "subscribe", &gone) != exitOk) status = exitFailed;
        missing.insert(missing.end(), gone.begin(), gone.end());
    }
    // A name the server does not carry is not left behind as a subscription.
    for (long long node : missing) {
        // The status needs no change here: the error line that put a node in this list already
        // made fetchRun return a failure. The node is read before its deletion because the message
        // needs its name.
        StorageTree::Node g;
        if (std::find(created.begin(), created.end(), node) == created.end() ||
            !StorageTree::instance().nodeRead(&g, node))
            continue;
        problem(std::string(g.name) + ": " + server.name + " has no such newsgroup; not subscribed");
        StorageTree::instance().groupDelete(node);
    }
    // The drain in fetchRun came before these deletions, so they get one of their own.
    if (!missing.empty()) maintenanceDrain();
    return status;
}

int unsubscribeCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    int exitCode;
    if (!commandArgs("unsubscribe", in, {}, {"--server"}, &args, &exitCode)) return exitCode;
    if (args.operands.empty()) return usageError("unsubscribe", "no newsgroup given");
    if (!session.startSettings() || !session.lockStore("unsubscribe") || !session.startStorage()) return exitFailed;
    StorageTree::Node server;
    if (!serverPick(args.value("--server"), &server)) return exitFailed;
    int status = exitOk;
    // Names are handled independently: groups already deleted stay deleted when a later name
    // fails.
    for (const std::string &name : args.operands) {
        StorageTree::Node g;
        // Deleting the node takes its directory with every message in it.
        if (!StorageTree::groupNameCheck(name.c_str()) ||
            !StorageTree::instance().groupRead(server.inode, &g, name.c_str())) {
            problem(name + ": not subscribed on " + server.name);
            status = exitFailed;
        } else if (!StorageTree::instance().groupDelete(g.inode)) {
            problem(name + ": could not be unsubscribed");
            status = exitFailed;
        }
    }
    maintenanceDrain();
    return status;
}

} // namespace cli
