// The subcommands of vellomark-cli. Each takes its arguments after its own name
// and returns the exit status (cli::Exit).
#pragma once
#include <string>
#include <vector>

#include "storage/message_file.h"

namespace cli {

class Session;
struct Args;

struct Command {
    const char *name;
    const char *summary; // one line of the top-level help
    const char *usage;   // the --help text
    int (*run)(Session &session, const std::vector<std::string> &args);
};

// Null-terminated.
extern const Command commands[];

// The usage error of a subcommand: the reason, then where to look.
int usageError(const char *command, const std::string &reason);
// The --help text of a subcommand on stdout; exitOk.
int usagePrint(const char *command);
// A subcommand's arguments, read by argsParse. False when the command ends
// there, with its exit status in *exitCode: a usage error, or --help answered.
bool commandArgs(const char *command, const std::vector<std::string> &in, const std::vector<std::string> &flags,
                 const std::vector<std::string> &valued, Args *args, int *exitCode);

int showCommand(Session &session, const std::vector<std::string> &args);
int attrsCommand(Session &session, const std::vector<std::string> &args);
int serverCommand(Session &session, const std::vector<std::string> &args);
int decodeCommand(Session &session, const std::vector<std::string> &args);
int groupsCommand(Session &session, const std::vector<std::string> &args);
int subscribeCommand(Session &session, const std::vector<std::string> &args);
int unsubscribeCommand(Session &session, const std::vector<std::string> &args);
int configCommand(Session &session, const std::vector<std::string> &args);
int fetchCommand(Session &session, const std::vector<std::string> &args);
int postCommand(Session &session, const std::vector<std::string> &args);
int composeCommand(Session &session, const std::vector<std::string> &args);
int cancelCommand(Session &session, const std::vector<std::string> &args);
int supersedeCommand(Session &session, const std::vector<std::string> &args);
int newsrcCommand(Session &session, const std::vector<std::string> &args);
int nzbCommand(Session &session, const std::vector<std::string> &args);
int rulesCommand(Session &session, const std::vector<std::string> &args);
int listCommand(Session &session, const std::vector<std::string> &args);

// A message operand: a file, or GROUP:NUMBER or <Message-ID> for a stored
// message, which may be a row of its newsgroup's store (whose path then has
// no file). False with the reason in *error.
bool messageOperand(Session &session, const std::string &operand, std::string *path, std::string *error);
// The attributes of a row at path when path is a row's and has no file.
bool rowOperand(const std::string &path, MessageFile::Data *data);

// Downloads as "download all" does, for a newsgroup of a server or (group -1)
// all of its subscriptions, with progress and a summary on stderr. *missing:
// the newsgroups the server said it does not carry.
struct FetchTarget {
    long long server;
    long long group;
};
// With `markedOnly`, only the bodies marked for download are fetched.
int fetchRun(Session &session, const std::vector<FetchTarget> &targets, const char *what,
             std::vector<long long> *missing = nullptr, bool markedOnly = false);
// Marks a stored header-only message for its body's download; its newsgroup's
// node in *group. False with the reason in *error.
bool bodyMark(const std::string &path, long long *group, std::string *error);

// Deletions are carried out by the maintenance thread: a command ends when
// they are done, not merely queued.
void maintenanceDrain();

} // namespace cli
