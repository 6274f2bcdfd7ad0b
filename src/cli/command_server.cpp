#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "base/text.h"
#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "message/message_format.h"
#include "storage/maintenance_thread.h"
#include "storage/storage_tree.h"

namespace cli {

namespace {
// The first line of standard input, without echo when it is a terminal.
bool passwordRead(std::string *out) {
    bool tty = isatty(0);
    struct termios saved {};
    if (tty && tcgetattr(0, &saved) == 0) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(0, TCSAFLUSH, &quiet);
        std::fputs("Password: ", stderr);
    }
    bool ok = bool(std::getline(std::cin, *out));
    if (tty) {
        tcsetattr(0, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (!out->empty() && out->back() == '\r') out->pop_back();
    return ok;
}

bool serverFind(const std::string &name, StorageTree::Node *out) {
    for (unsigned long i = 0; StorageTree::instance().serverNext(out, i); ++i)
        if (name == out->name) return true;
    return false;
}

int serverAdd(Session &session, const Args &args) {
    if (args.operands.size() != 2) return usageError("server", "server add takes one NAME");
    const std::string &name = args.operands[1];
    if (!args.given("--host")) return usageError("server", "server add needs --host");
    std::string host = args.value("--host"), user = args.value("--user");
    long port = 119;
    if (args.given("--port")) {
        const std::string text = args.value("--port"); // `end` points into it
        char *end = nullptr;
        port = strtol(text.c_str(), &end, 10);
        if (text.empty() || *end || port < 1 || port > 65535)
            return usageError("server", "--port takes a number from 1 to 65535");
    }
    std::string password;
    if (args.has("--password-stdin") && !passwordRead(&password)) {
        problem("no password on standard input");
        return exitFailed;
    }
    // The limits of the account dialog's fields.
    StorageTree::Node n;
    StorageTree::serverDefault(&n);
    bool fits = true;
    auto check = [&](bool ok, const std::string &what) {
        if (!ok) problem(what);
        fits = fits && ok;
    };
    check(!name.empty() && name.size() < sizeof n.name && StorageTree::serverNameCheck(name.c_str()),
          "'" + name + "' is not a valid server name");
    check(!host.empty() && host.size() < sizeof n.server.host && StorageTree::serverHostnameCheck(host.c_str()),
          "'" + host + "' is not a valid host name");
    check(user.size() < sizeof n.server.username, "the user name is longer than 60 characters");
    check(password.size() < sizeof n.server.password, "the password is longer than 42 characters");
    if (!fits) return exitFailed;
    if (!session.startSettings() || !session.lockStore("server add") || !session.startStorage()) return exitFailed;
    if (StorageTree::instance().serverIsDuplicate(name.c_str())) {
        problem("There is already a server named '" + name + "'.");
        return exitFailed;
    }
    Text::copy(n.name, name.c_str(), sizeof n.name);
    Text::copy(n.server.host, host.c_str(), sizeof n.server.host);
    n.server.port = uint16_t(port);
    n.server.login = !user.empty() || !password.empty();
    Text::copy(n.server.username, user.c_str(), sizeof n.server.username);
    Text::copy(n.server.password, password.c_str(), sizeof n.server.password);
    long long id = StorageTree::instance().serverCreate(&n);
    memset(n.server.password, 0, sizeof n.server.password);
    StorageTree::listNodeClear(&n, NODE_SERVER);
    if (id == -1) {
        problem("the server '" + name + "' could not be created");
        return exitFailed;
    }
    return exitOk;
}

int serverList(Session &session) {
    if (!session.startSettings() || !session.startStorage()) return exitFailed;
    StorageTree::Node n;
    for (unsigned long i = 0; StorageTree::instance().serverNext(&n, i); ++i) {
        std::printf("%s\t%s:%u", n.name, n.server.host, unsigned(n.server.port));
        if (n.server.login) std::printf("\tuser %s", n.server.username);
        std::printf("\n");
    }
    return exitOk;
}

int serverRemove(Session &session, const Args &args) {
    if (args.operands.size() != 2) return usageError("server", "server remove takes one NAME");
    if (!session.startSettings() || !session.lockStore("server remove") || !session.startStorage()) return exitFailed;
    StorageTree::Node n;
    if (!serverFind(args.operands[1], &n)) {
        problem("there is no server named '" + args.operands[1] + "'");
        return exitFailed;
    }
    if (!StorageTree::instance().serverDelete(n.node)) {
        problem("the server '" + args.operands[1] + "' could not be removed");
        return exitFailed;
    }
    maintenanceDrain();
    return exitOk;
}
} // namespace

void maintenanceDrain() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (MaintenanceThread::instance().pending() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int serverCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    std::string error;
    if (!argsParse(in, {"--password-stdin"}, {"--host", "--port", "--user"}, &args, &error))
        return usageError("server", error);
    if (args.help) return usagePrint("server");
    if (args.operands.empty()) return usageError("server", "add, list or remove?");
    const std::string &verb = args.operands[0];
    bool adding = verb == "add";
    if (!adding &&
        (args.given("--host") || args.given("--port") || args.given("--user") || args.has("--password-stdin")))
        return usageError("server", "those options belong to server add");
    if (adding) return serverAdd(session, args);
    if (verb == "list") {
        if (args.operands.size() != 1) return usageError("server", "server list takes no arguments");
        return serverList(session);
    }
    if (verb == "remove") return serverRemove(session, args);
    return usageError("server", "unknown subcommand '" + verb + "'");
}

} // namespace cli
