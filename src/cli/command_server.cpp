/*
 * Manages the news server accounts: adds, changes, lists and removes them, and stores trust in a
 * certificate. serverCommand checks which options belong to which verb and hands over to one
 * function for each. Those that change an account check their input, start the settings, take the
 * store lock and open the storage in that order, then fill a StorageTree::Node and save it.
 * Problems in the values are mostly collected in a flag, so that one run reports several of them
 * and saves the account only if there were none. Trusting a server also starts the network and
 * connects, with a callback that may ask the user.
 */
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "base/host_name.h"
#include "base/text.h"
#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "message/message_format.h"
#include "net/connections.h"
#include "net/nntp_session.h"
#include "settings/schema.h"
#include "storage/draft.h"
#include "storage/maintenance_thread.h"
#include "storage/storage_tree.h"

namespace cli {

namespace {
// The first line of standard input, without echo when it is a terminal.
bool passwordRead(std::string *out) {
    // Input from a pipe or file is read the same way, but without a prompt and without touching
    // terminal settings.
    bool tty = isatty(0);
    struct termios saved {};
    if (tty && tcgetattr(0, &saved) == 0) {
        // A copy is changed so that saved keeps the user's own settings for putting back after the
        // read.
        struct termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also drops input typed before the echo went off, so that stray keys do not
        // become part of the password. The prompt goes to standard error, which keeps standard
        // output for results.
        tcsetattr(0, TCSAFLUSH, &quiet);
        std::fputs("Password: ", stderr);
    }
    bool ok = bool(std::getline(std::cin, *out));
    if (tty) {
        tcsetattr(0, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so the line is ended here.
        std::fputs("\n", stderr);
    }
    // A line from a file with CR LF ends keeps its CR after getline, and it would otherwise become
    // part of the password.
    if (!out->empty() && out->back() == '\r') out->pop_back();
    // An empty first line is a success with an empty password; false means that the input ended
    // before any line.
    return ok;
}

// --name, --email and --organization into the record; false after saying why.
bool identityTake(const Args &args, StorageTree::Node *n) {
    // Cleared by any failed check below while the others still run. Fields that passed are already
    // in the record by then, so a caller must not save it after false.
    bool ok = true;
    // Copies one option into a fixed field. size is the whole array with its terminator, so a
    // field of 64 bytes takes at most 63 characters. An option not given leaves the field alone,
    // which is what lets server set change single values.
    auto take = [&](const char *option, char *field, size_t size, size_t least, const char *what) {
        if (!args.given(option)) return;
        std::string v = args.value(option);
        bool clean = v.find_first_of("\r\n") == std::string::npos;
        if (!clean || v.size() < least || v.size() >= size) {
            problem(std::string(what) + " takes " + std::to_string(least) + " to " + std::to_string(size - 1) +
                    " characters on one line");
            ok = false;
            return;
        }
        Text::copy(field, v.c_str(), size);
    };
    // The third number is the least length. The organization may be empty, so --organization ""
    // clears it, while a name needs 1 character and an address 3.
    take("--name", n->server.postName, sizeof n->server.postName, 1, "--name");
    take("--email", n->server.postMail, sizeof n->server.postMail, 3, "--email");
    take("--organization", n->server.postOrg, sizeof n->server.postOrg, 0, "--organization");
    // One line each, typed on lines of their own or joined by \n as the file keeps them.
    if (args.given("--extra-headers") && !args.given("--group")) {
        // With --group these lines belong to a newsgroup and not to the server, and serverSet
        // stores them itself.
        std::string joined = Draft::extraJoin(args.value("--extra-headers")), why;
        if (!Draft::extraCheck(joined, &why)) {
            problem("--extra-headers: " + why);
            ok = false;
        } else {
            Text::copy(n->server.extraHeaders, joined.c_str(), sizeof n->server.extraHeaders);
        }
    }
    // Whole numbers within the account dialog's limits.
    auto number = [&](const char *option, uint32_t low, uint32_t high, uint32_t *field) {
        // Returning here keeps the default for server add and the stored value for server set.
        if (!args.given(option)) return;
        const std::string text = args.value(option);
        char *end = nullptr;
        long v = strtol(text.c_str(), &end, 10);
        // The empty text is tested apart, as strtol would give 0 for it, a valid priority. A
        // negative number is caught by the lower limit before the conversion to uint32_t could
        // turn it into a large one.
        if (text.empty() || *end || v < long(low) || v > long(high)) {
            problem(std::string(option) + " takes a number from " + std::to_string(low) + " to " +
                    std::to_string(high));
            ok = false;
            return;
        }
        *field = uint32_t(v);
    };
    number("--connections", 1, 50, &n->server.connections);
    number("--priority", 0, 99, &n->server.priority);
    if (args.given("--email")) {
        // A check of the form only: something before the first @, something after it, and no
        // space, tab or angle bracket. "a@b" passes, "@b" and "a@" do not. The field was already
        // filled above, so a refusal works through the return value.
        std::string m = args.value("--email");
        size_t at = m.find('@');
        if (at == std::string::npos || at == 0 || at + 1 >= m.size() || m.find_first_of(" <>\t") != std::string::npos) {
            problem("'" + m + "' is not an e-mail address such as name@example.net");
            ok = false;
        }
    }
    return ok;
}

int serverAdd(Session &session, const Args &args) {
    if (args.operands.size() != 2) return usageError("server", "server add takes one NAME");
    const std::string &name = args.operands[1];
    if (!args.given("--host")) return usageError("server", "server add needs --host");
    std::string host = args.value("--host"), user = args.value("--user");
    // TLS applies unless --security says otherwise, and the default port below follows from it.
    uint32_t security = SECURITY_TLS;
    if (args.given("--security")) {
        const std::string v = args.value("--security");
        if (v == "tls") security = SECURITY_TLS;
        else if (v == "starttls") security = SECURITY_STARTTLS;
        else if (v == "none") security = SECURITY_NONE;
        else return usageError("server", "--security takes tls, starttls or none");
    }
    // "host:port" and "[v6addr]:port" as the account dialog takes them.
    std::string split;
    uint16_t splitNumber = 0;
    // True when the text names a port of its own. If not, only the brackets of an IPv6 address are
    // taken off, as the host is stored without them.
    bool hostHasPort = HostName::splitPort(host.c_str(), &split, &splitNumber);
    host = hostHasPort ? split : HostName::unbracket(host.c_str());
    // The port is chosen in three steps: --port below wins, then the port in the host text, then
    // the default. "host:8119" with --port 8563 gives 8563. STARTTLS shares the plain port because
    // such a connection starts unencrypted.
    long port = hostHasPort ? splitNumber : security == SECURITY_TLS ? portTLS : portPlain;
    if (args.given("--port")) {
        const std::string text = args.value("--port"); // `end` points into it
        char *end = nullptr;
        port = strtol(text.c_str(), &end, 10);
        if (text.empty() || *end || port < 1 || port > 65535)
            return usageError("server", "--port takes a number from 1 to 65535");
    }
    std::string password;
    // Read before the session starts, so that the store is not locked while a user is still
    // typing.
    if (args.has("--password-stdin") && !passwordRead(&password)) {
        problem("no password on standard input");
        return exitFailed;
    }
    // The limits of the account dialog's fields.
    StorageTree::Node n;
    // Fills the fields for which no option may come; identityTake and the code below then write
    // over those that were given.
    StorageTree::serverDefault(&n);
    bool fits = true;
    // Reports a failed check and goes on, so that the user sees the wrong values together. An
    // empty text means the problem has already been told, as identityTake does.
    auto check = [&](bool ok, const std::string &what) {
        if (!ok && !what.empty()) problem(what);
        fits = fits && ok;
    };
    check(!name.empty() && name.size() < sizeof n.name && StorageTree::serverNameCheck(name.c_str()),
          "'" + name + "' is not a valid server name");
    check(!host.empty() && host.size() < sizeof n.server.host && StorageTree::serverHostnameCheck(host.c_str()),
          "'" + host + "' is not a valid host name");
    check(user.size() < sizeof n.server.username, "the user name is longer than 60 characters");
    check(password.size() < sizeof n.server.password, "the password is longer than 42 characters");
    check(identityTake(args, &n), "");
    if (!fits) return exitFailed;
    if (!session.startSettings() || !session.lockStore("server add") || !session.startStorage()) return exitFailed;
    // Asked only once the lock is held, so that another command taking the same lock cannot add
    // the name between this test and the creation.
    if (StorageTree::instance().serverIsDuplicate(name.c_str())) {
        problem("There is already a server named '" + name + "'.");
        return exitFailed;
    }
    Text::copy(n.name, name.c_str(), sizeof n.name);
    Text::copy(n.server.host, host.c_str(), sizeof n.server.host);
    n.server.port = uint16_t(port);
    n.server.security = security;
    // Either a user name or a password is enough to turn the login on.
    n.server.login = !user.empty() || !password.empty();
    Text::copy(n.server.username, user.c_str(), sizeof n.server.username);
    Text::copy(n.server.password, password.c_str(), sizeof n.server.password);
    long long id = StorageTree::instance().serverCreate(&n);
    // The password is overwritten in the record as soon as serverCreate has used it, whether or
    // not that succeeded.
    memset(n.server.password, 0, sizeof n.server.password);
    StorageTree::listNodeClear(&n, NODE_SERVER);
    if (id == -1) {
        problem("the server '" + name + "' could not be created");
        return exitFailed;
    }
    return exitOk;
}

// Changes the account fields given; the others stay.
int serverSet(Session &session, const Args &args) {
    if (args.operands.size() != 2) return usageError("server", "server set takes one NAME");
    const std::string &name = args.operands[1];
    std::string password;
    // As in serverAdd, the password is read before the lock is taken. It is put into the record
    // further down, once that has been loaded.
    if (args.has("--password-stdin") && !passwordRead(&password)) {
        problem("no password on standard input");
        return exitFailed;
    }
    if (!session.startSettings() || !session.lockStore("server set") || !session.startStorage()) return exitFailed;
    StorageTree::Node n;
    // Loads the stored account into n. The options then change single fields of it, and nodeSave
    // writes the whole record back.
    if (!serverFind(name, &n)) {
        problem("there is no server named '" + name + "'");
        return exitFailed;
    }
    bool ok = identityTake(args, &n);
    if (args.given("--group")) {
        // The newsgroup's own lines, beside the server's.
        if (!args.given("--extra-headers")) return usageError("server", "--group goes with --extra-headers");
        const std::string group = args.value("--group");
        // The name becomes part of a path, so it must pass groupNameCheck before it is joined to
        // the server's path. A refused name gives -1 and ends in the same message as a newsgroup
        // that is not subscribed.
        long long node = StorageTree::groupNameCheck(group.c_str())
                             ? StorageTree::nodeNumber((std::string(n.path) + "/" + group).c_str())
                             : -1;
        std::string why;
        if (node < 0) {
            problem("'" + group + "' is not a newsgroup subscribed on " + name);
            ok = false;
        } else if (!Draft::groupHeadersSet(node, Draft::extraJoin(args.value("--extra-headers")), &why)) {
            problem("--extra-headers: " + why);
            ok = false;
        }
    }
    if (args.given("--host")) {
        // A port within the host text replaces the stored one; without it the stored port stays.
        // --port is handled after this block and therefore wins over both.
        std::string host = args.value("--host"), split;
        uint16_t port = 0;
        if (HostName::splitPort(host.c_str(), &split, &port)) {
            host = split;
            n.server.port = port;
        } else {
            host = HostName::unbracket(host.c_str());
        }
        if (host.empty() || host.size() >= sizeof n.server.host || !StorageTree::serverHostnameCheck(host.c_str())) {
            problem("'" + host + "' is not a valid host name");
            ok = false;
        } else {
            Text::copy(n.server.host, host.c_str(), sizeof n.server.host);
        }
    }
    if (args.given("--port")) {
        const std::string text = args.value("--port");
        char *end = nullptr;
        long port = strtol(text.c_str(), &end, 10);
        if (text.empty() || *end || port < 1 || port > 65535)
            return usageError("server", "--port takes a number from 1 to 65535");
        n.server.port = uint16_t(port);
    }
    // Only the security changes here. Unlike serverAdd, this does not pick a new port, so a switch
    // from none to tls keeps the old port unless one is given as well.
    if (args.given("--security")) {
        const std::string v = args.value("--security");
        if (v == "tls") n.server.security = SECURITY_TLS;
        else if (v == "starttls") n.server.security = SECURITY_STARTTLS;
        else if (v == "none") n.server.security = SECURITY_NONE;
        else return usageError("server", "--security takes tls, starttls or none");
    }
    if (args.given("--user")) {
        std::string user = args.value("--user");
        // A name that is too long still reaches the copy below, but ok is now false and the record
        // is not saved.
        if (user.size() >= sizeof n.server.username) {
            problem("the user name is longer than 60 characters");
            ok = false;
        }
        Text::copy(n.server.username, user.c_str(), sizeof n.server.username);
    }
    if (args.has("--password-stdin")) {
        if (password.size() >= sizeof n.server.password) {
            problem("the password is longer than 42 characters");
            ok = false;
        }
        Text::copy(n.server.password, password.c_str(), sizeof n.server.password);
        // The string's own copy is overwritten once the record holds the password.
        memset(password.data(), 0, password.size());
    }
    // Worked out again only when one of its two parts was given. Setting --user "" on an account
    // without a password turns the login off; with a stored password it stays on.
    if (args.given("--user") || args.has("--password-stdin"))
        n.server.login = n.server.username[0] != 0 || n.server.password[0] != 0;
    // The account is written only if no check failed, so it does not end up with half of the
    // options applied.
    if (ok && !StorageTree::instance().nodeSave(&n)) {
        problem("the server '" + name + "' could not be saved");
        ok = false;
    }
    memset(n.server.password, 0, sizeof n.server.password);
    return ok ? exitOk : exitFailed;
}

int serverList(Session &session) {
    if (!session.startSettings() || !session.startStorage()) return exitFailed;
    StorageTree::Node n;
    for (unsigned long i = 0; StorageTree::instance().serverNext(&n, i); ++i) {
        // A colon in the host means an IPv6 address, which is printed in brackets so that the port
        // can be told apart: "::1" with port 563 is shown as "[::1]:563".
        bool v6 = strchr(n.server.host, ':') != nullptr;
        // A server file is text anyone may have edited.
        std::printf("%s\t%s%s%s:%u\t%s", Text::controlsReplaced(n.name).c_str(), v6 ? "[" : "",
                    Text::controlsReplaced(n.server.host).c_str(), v6 ? "]" : "", unsigned(n.server.port),
                    n.server.security == SECURITY_TLS        ? "tls"
                    : n.server.security == SECURITY_STARTTLS ? "starttls"
                                                             : "none");
        // The fields from here on appear only when they say something: the user with a login, the
        // connections when not 4, the priority when not 0. A reader of the output has to go by the
        // word before the value and not by the column.
        if (n.server.login) std::printf("\tuser %s", Text::controlsReplaced(n.server.username).c_str());
        if (n.server.connections != 4) std::printf("\tconnections %u", unsigned(n.server.connections));
        if (n.server.priority != 0) std::printf("\tpriority %u", unsigned(n.server.priority));
        std::printf("\n");
    }
    // A server left out of the list is a failure, not a shorter list.
    std::vector<std::pair<std::string, std::string>> unreadable = StorageTree::instance().serversUnreadable();
    // The readable servers have been printed by now. Each unreadable one is named, and the exit
    // code then tells a script that the list is incomplete.
    for (const auto &u : unreadable)
        problem("the server '" + u.first + "' is left out: its settings file " + u.second +
                " cannot be read (the problem is above)");
    return unreadable.empty() ? exitOk : exitFailed;
}

int serverRemove(Session &session, const Args &args) {
    if (args.operands.size() != 2) return usageError("server", "server remove takes one NAME");
    // The lock comes before the storage is opened and the name looked up, so the server found is
    // the one that gets deleted.
    if (!session.startSettings() || !session.lockStore("server remove") || !session.startStorage()) return exitFailed;
    StorageTree::Node n;
    if (!serverFind(args.operands[1], &n)) {
        serverMissing(args.operands[1]);
        return exitFailed;
    }
    if (!StorageTree::instance().serverDelete(n.inode)) {
        problem("the server '" + args.operands[1] + "' could not be removed");
        return exitFailed;
    }
    // The process ends soon after this, so the maintenance thread is first given time to finish
    // its work.
    maintenanceDrain();
    return exitOk;
}
// Connects, shows the certificate and keeps its fingerprint once the user says yes.
int serverTrust(Session &session, const Args &args) {
    if (args.operands.size() != 2) return usageError("server", "server trust takes one NAME");
    const std::string &name = args.operands[1];
    if (!session.startSettings() || !session.startStorage()) return exitFailed;
    StorageTree::Node n;
    if (!serverFind(name, &n)) {
        serverMissing(name);
        return exitFailed;
    }
    // Checked before the network starts, as without TLS there is no certificate to ask about and
    // the callback below would have nothing to show.
    if (n.server.security == SECURITY_NONE) {
        problem("the server '" + name + "' is not reached over TLS (security none): it has no certificate to trust");
        return exitFailed;
    }
    if (!Connections::instance().start()) {
        problem("the network could not be started");
        return exitFailed;
    }
    const bool yes = args.has("--yes");
    // These tell the outcomes apart after the connection: asked is set when the callback ran,
    // stored when the fingerprint was written, and declined when the user said no. The callback
    // captures them by reference, so they must outlive the session.
    bool asked = false, stored = false, declined = false;
    bool ok;
    Connections::Certificate shown;
    // The session's lines are said once it is known whether the user declined:
    // then they only repeat that the certificate is not trusted, and would
    // advise running this very command.
    std::vector<std::string> lines;
    NntpSession::untrustedAdviceSet(nullptr);
    {
        NntpSession nntp(
            &n, [&](const char *line) { lines.push_back(name + ": " + sessionLine(line)); }, [] { return false; });
        // Has to be set before connect, during which the session may call it. The return value is
        // the decision: true only when the fingerprint has been stored.
        nntp.trustSet([&](const StorageTree::Node &srv, const Connections::Certificate &cert) {
            asked = true;
            // The certificate's names are the server's text.
            std::printf("Server %s (%s), certificate not verified:\n%s", srv.name, srv.server.host,
                        Text::controlsReplaced(NntpSession::certificateText(cert)).c_str());
            // The certificate goes to standard output and the question to standard error. Without
            // the flush the question could appear before the text it asks about.
            std::fflush(stdout);
            if (!yes) {
                std::fprintf(stderr, "Trust this certificate for server %s? [y/N] ", srv.name);
                std::string answer;
                // Only "y", "Y" and "yes" are taken as consent. An empty line, any other word and
                // the end of input count as no, so a run without a terminal does not trust by
                // accident; --yes is there for that.
                if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
                    declined = true;
                    return false;
                }
            }
            // The fingerprint comes from the certificate just shown, so what is stored is what the
            // user agreed to.
            stored = NntpSession::trustStore(srv.inode, cert.fingerprint);
            if (!stored) problem("the fingerprint could not be written to the server file");
            return stored;
        });
        ok = nntp.connect();
        // Copied while the session is still connected, for the messages after it is gone.
        shown = nntp.certificate();
        nntp.disconnect();
    }
    // The block above has already destroyed the session, so nothing here uses the network any
    // more.
    Connections::instance().stop();
    memset(n.server.password, 0, sizeof n.server.password);
    if (!declined)
        for (const std::string &l : lines) problem(l);
    // Connected without a question: the certificate was either verified or accepted because of an
    // earlier decision. The problems noted in it tell the two apart.
    if (ok && !asked) {
        std::printf("Server %s (%s), certificate %s:\n%s", n.name, n.server.host,
                    shown.problems.empty() ? "verified" : "already trusted",
                    Text::controlsReplaced(NntpSession::certificateText(shown)).c_str());
        return exitOk;
    }
    // Both are needed: the fingerprint was written, and the connection then succeeded with it. If
    // the connection failed after storing, the command ends as failed although the fingerprint
    // stays.
    if (ok && stored) {
        std::printf("Trusted: %s\n", shown.fingerprint.c_str());
        return exitOk;
    }
    if (declined) problem("not trusted; nothing was changed");
    return exitFailed;
}
} // namespace

// Waits for the maintenance thread to become idle, but only up to a limit. The result is dropped
// on purpose: work left when the time runs out does not turn a command that succeeded into a
// failed one.
void maintenanceDrain() { (void)MaintenanceThread::instance().waitIdle(20000000); }

int serverCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    int exitCode;
    if (!commandArgs("server", in, {"--password-stdin", "--yes"},
                     {"--host", "--port", "--user", "--security", "--name", "--email", "--organization",
                      "--extra-headers", "--group", "--connections", "--priority"},
                     &args, &exitCode))
        return exitCode;
    if (args.operands.empty()) return usageError("server", "add, set, list, remove or trust?");
    const std::string &verb = args.operands[0];
    // The two verbs that take account options. For the others such an option is an error and is
    // not silently ignored: "server list --port 119" stops here.
    bool adding = verb == "add" || verb == "set";
    if (!adding && (args.given("--host") || args.given("--port") || args.given("--user") || args.given("--security") ||
                    args.has("--password-stdin") || args.given("--name") || args.given("--email") ||
                    args.given("--organization") || args.given("--extra-headers") || args.given("--group") ||
                    args.given("--connections") || args.given("--priority")))
        return usageError("server", "those options belong to server add and server set");
    // A server being added has no subscribed newsgroups yet, so there is none whose lines could be
    // set.
    if (verb == "add" && args.given("--group")) return usageError("server", "--group belongs to server set");
    if (verb == "set") return serverSet(session, args);
    if (verb != "trust" && args.has("--yes")) return usageError("server", "--yes belongs to server trust");
    if (verb == "add") return serverAdd(session, args);
    if (verb == "trust") return serverTrust(session, args);
    if (verb == "list") {
        if (args.operands.size() != 1) return usageError("server", "server list takes no arguments");
        return serverList(session);
    }
    if (verb == "remove") return serverRemove(session, args);
    // Reached only by a word that matched no verb above; the message repeats it so that a typing
    // error is easy to see.
    return usageError("server", "unknown subcommand '" + verb + "'");
}

} // namespace cli
