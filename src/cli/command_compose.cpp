// compose: an article from standard input, placed in the Outbox as the compose
// window's "Send later" places it. cancel and supersede: the control article
// and the replacement of one's own article, placed there the same way.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text.h"
#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "files/disk_file.h"
#include "message/message_format.h"
#include "storage/draft.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

// POSIX leaves the declaration of environ to the program. mailHandOff passes it on, so the mail
// program runs in this process's environment.
extern char **environ;

namespace cli {

namespace {

// Standard input as the body: UTF-8, without CR, ending in a newline.
bool bodyRead(std::string *out) {
    std::string body((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    // Refused before *out is touched, so on failure the caller's string stays as it was.
    if (!Text::utf8Valid(body)) {
        problem("the text on standard input is not valid UTF-8");
        return false;
    }
    out->clear();
    for (char ch : body)
        if (ch != '\r') *out += ch;
    // Empty input stays empty and still counts as success; "a\r\nb" becomes "a\nb\n".
    if (!out->empty() && out->back() != '\n') *out += '\n';
    return true;
}

// The store opened for `command`, and the posting server: the one --server
// names, or the only one.
bool postingStart(Session &session, const char *command, const Args &args, StorageTree::Node *server) {
    // The && chain fixes the order and stops at the first step that fails: settings, lock,
    // storage, then the choice of server. Callers use *server only after true.
    return session.startSettings() && session.lockStore(command) && session.startStorage() &&
           serverPick(args.value("--server"), server);
}

// Loads the message and frees it at once, since only the success of the load matters. compose uses
// it to refuse a bad --reply-to before it waits for standard input.
bool fileReadable(const std::string &path) {
    MessageFile::Data data;
    if (!MessageFile::fileData(&data, path.c_str())) return false;
    MessageFile::fileFree(&data);
    return true;
}

// Hands a mailto: address to the desktop's mail program.
bool mailHandOff(const std::string &url) {
    const char *argv[] = {"xdg-email", url.c_str(), nullptr};
    pid_t pid;
    // The address is one argv entry with no shell in between, so a '&' or '?' in it needs no
    // quoting. posix_spawnp searches PATH and returns an error number itself, 0 meaning success.
    if (posix_spawnp(&pid, "xdg-email", nullptr, nullptr, (char *const *)argv, environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // WEXITSTATUS has a meaning only when WIFEXITED holds, so a child ended by a signal counts as
    // a failure, as does any nonzero exit status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes the record to the Outbox after the window's checks.
int outboxPlace(Draft::Compose *c) {
    if (!Draft::userExit(c, Draft::EXIT_OUTBOX)) return exitFailed; // the check has said why
    if (!Draft::fileUpdate(c)) {
        problem(c->writeError.empty() ? "the article could not be written to the Outbox" : c->writeError);
        return exitFailed;
    }
    return exitOk;
}

// The file of a Message-ID in Sent Messages; empty when none.
std::string sentFind(const std::string &msgid) {
    const std::string sent = StoragePaths::pathSent();
    struct Search {
        std::string id, found;
    } search{msgid, ""};
    // The callback captures nothing, so the wanted ID and the result travel through ctx, which
    // points to `search`. Entries that are not files, or do not load as messages, are passed over
    // without a report.
    DiskFile::dirIterate(
        sent.c_str(), false,
        [](void *ctx, bool *keepGoing, int32_t, const DiskFile::Entry &entry) {
            Search *s = (Search *)ctx;
            *keepGoing = true;
            if (entry.type != DiskFile::ENTRY_FILE) return true;
            MessageFile::Data data;
            if (!MessageFile::fileData(&data, entry.path.c_str())) return true;
            // A loaded message may have a null msgid, hence the test first. The comparison is
            // exact, case included.
            if (data.msgid && s->id == data.msgid) {
                s->found = entry.path;
                *keepGoing = false;
            }
            // Reached on a match too, as the branch above does not return. `found` is a string of
            // its own and does not depend on `data`.
            MessageFile::fileFree(&data);
            return true;
        },
        &search);
    return search.found;
}

} // namespace

// Works in stages: the whole command line is checked first, then standard input is read, then the
// store is opened, then the draft is filled as a reply or a new message. The options are applied
// over the filled draft, and outboxPlace does the final checks and the write.
int composeCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    std::string error;
    int exitCode;
    if (!commandArgs("compose", in, {"--no-archive"},
                     {"--newsgroups", "--subject", "--references", "--server", "--reply-to", "--followup-to",
                      "--header", "--mail-reply-to", "--attach"},
                     &args, &exitCode))
        return exitCode;
    if (!args.operands.empty()) return usageError("compose", "unexpected '" + args.operands[0] + "'");
    const bool reply = args.given("--reply-to");
    if (!reply && !args.given("--newsgroups")) return usageError("compose", "compose needs --newsgroups G");
    if (!reply && !args.given("--subject")) return usageError("compose", "compose needs --subject S");
    if (reply && args.given("--references"))
        return usageError("compose", "--reply-to takes the References from the article answered");
    // Several IDs in one --references, or --references given again.
    std::vector<std::string> refs;
    // Cuts each value at blanks and commas. In "<a@h>, <b@h>" the first ID runs from 0 to 5; the
    // next search skips the comma and the space, and the second runs from 7 to the end at 12. A
    // value of separators only adds nothing.
    for (const std::string &value : args.all("--references")) {
        size_t at = 0;
        while (at < value.size()) {
            size_t start = value.find_first_not_of(" \t,", at);
            if (start == std::string::npos) break;
            size_t end = value.find_first_of(" \t,", start);
            if (end == std::string::npos) end = value.size();
            refs.push_back(value.substr(start, end - start));
            at = end;
        }
    }
    for (const std::string &id : refs)
        if (!MessageIds::isValid(id))
            return usageError("compose", "'" + id + "' is not a Message-ID such as <id@host>");
    // "poster" passes only for --followup-to, where it asks for answers by mail instead of naming
    // a group.
    for (const char *option : {"--newsgroups", "--followup-to"})
        for (const std::string &g : Draft::newsgroupsSplit(args.value(option)))
            if (!(std::string(option) == "--followup-to" && g == "poster") && !StorageTree::groupNameCheck(g.c_str()))
                return usageError("compose", "'" + g + "' is not a newsgroup name");
    for (const std::string &h : args.all("--header"))
        if (!Draft::headerCheck(h, &error)) return usageError("compose", error);
    const std::string source = args.value("--reply-to");
    if (reply && !fileReadable(source)) {
        problem("'" + source + "' is not a message file that can be read");
        return exitFailed;
    }

    std::string body;
    if (!bodyRead(&body)) return exitFailed;
    StorageTree::Node server;
    // The store is locked only once standard input has reached its end, so text that arrives
    // slowly does not hold the lock meanwhile.
    if (!postingStart(session, "compose", args, &server)) return exitFailed;

    Draft::Compose c;
    if (reply) {
        // As the window's reply: attribution and quoted text, then the new
        // text, then the signature when it goes into replies.
        Draft::setup(&c, server.inode, -1, source.c_str(), true);
        if (!Draft::fill(&c)) {
            problem("'" + source + "' could not be read");
            return exitFailed;
        }
        // Finds the last signature separator; the + 1 keeps the line break before it with the
        // quoted text. With "> hi\n-- \nMe\n" the match is at 4 and the new text goes in at 5,
        // after an empty line and ahead of "-- ". Without a separator it goes to the end.
        size_t sig = c.body.rfind("\n-- \n");
        size_t at = sig == std::string::npos ? c.body.size() : sig + 1;
        c.body.insert(at, "\n" + body);
        // A reply that goes to the poster by mail ends in this branch: nothing is placed in the
        // Outbox, and the options applied further down play no part.
        if (c.toPoster) {
            std::fprintf(stderr, "%s\n", Draft::alertToPoster);
            std::string url = Draft::mailtoReply(source.c_str());
            if (url.empty()) {
                problem("the article answered names no address to reply to");
                return exitFailed;
            }
            if (!mailHandOff(url)) {
                // The address is part of the message so that the user can still open it by hand.
                problem("no mail program took the reply (xdg-email failed); its address:\n" + url);
                return exitFailed;
            }
            return exitOk;
        }
    } else {
        Draft::setup(&c, server.inode, -1, nullptr, false);
        // A new message gets the signature after its text, as in the window.
        c.body = body;
        if (!Draft::fill(&c)) return exitFailed;
        if (!refs.empty()) {
            // The last ID is the article answered, the ones before it its ancestors: A, B, C give
            // refMessageID C and refList "A B". With a single ID refList gets nothing.
            c.refMessageID = refs.back();
            for (size_t i = 0; i + 1 < refs.size(); ++i) c.refList += (i ? " " : "") + refs[i];
        }
    }
    // These come after fill so that they win over what it set. In a reply they replace the groups
    // and subject only when the option was given.
    if (args.given("--newsgroups")) c.newsgroups = args.value("--newsgroups");
    if (args.given("--subject")) c.subject = args.value("--subject");
    if (args.given("--followup-to")) c.followupTo = Draft::newsgroupsAdd(args.value("--followup-to"), {});
    if (args.given("--mail-reply-to")) c.replyTo = args.value("--mail-reply-to");
    // Unlike the fields above, noArchive, headers and attachments are assigned whether or not
    // their option was given.
    c.noArchive = args.has("--no-archive");
    c.headers = args.all("--header");
    // Text files go as MIME parts of the article, others as yEnc articles after
    // it; without a text on standard input the files go alone.
    c.attachments = args.all("--attach");
    // The test looks at the text from standard input, not at c.body, which may by now hold a
    // signature or a quotation. Clearing c.body drops those too, so that only the files are sent.
    if (!c.attachments.empty() && body.find_first_not_of(" \t\n") == std::string::npos) c.body.clear();
    return outboxPlace(&c);
}

// The article named by a file, or by a Message-ID found in Sent Messages.
static int ownSource(const std::string &what, const char *command, const StorageTree::Node &server, std::string *path) {
    *path = MessageIds::isValid(what) ? sentFind(what) : what;
    if (path->empty()) {
        problem("no article " + what + " in Sent Messages");
        return exitFailed;
    }
    MessageFile::Data data;
    if (!MessageFile::fileData(&data, path->c_str())) {
        problem("'" + *path + "' is not a message file that can be read");
        return exitFailed;
    }
    // Both answers are worked out before fileFree, because data.msgid must not be used after it.
    // They are reported below in the order Message-ID, then ownership.
    bool own = Draft::ownArticle(path->c_str(), server.inode);
    bool hasId = data.msgid && MessageIds::isValid(data.msgid);
    MessageFile::fileFree(&data);
    if (!hasId) {
        problem("'" + *path + "' has no Message-ID");
        return exitFailed;
    }
    if (!own) {
        problem(std::string("only one's own article can be given to ") + command +
                ": it is neither in Sent Messages nor from " + server.server.postMail);
        return exitFailed;
    }
    return exitOk;
}

int cancelCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    std::string error;
    if (!argsParse(in, {}, {"--server"}, &args, &error)) return usageError("cancel", error);
    if (args.help) return usagePrint("cancel");
    if (args.operands.size() != 1) return usageError("cancel", "cancel takes one FILE or MSGID");
    StorageTree::Node server;
    if (!postingStart(session, "cancel", args, &server)) return exitFailed;
    std::string path;
    // The server has to be chosen before this call, since ownership is judged against it.
    // ownSource has already printed the reason when it fails, so its code is just passed on.
    if (int r = ownSource(args.operands[0], "cancel", server, &path); r != exitOk) return r;
    Draft::Compose c;
    if (!Draft::cancelFill(&c, path.c_str(), server.inode)) {
        problem("'" + path + "' names no newsgroups to cancel it in");
        return exitFailed;
    }
    return outboxPlace(&c);
}

int supersedeCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    std::string error;
    if (!argsParse(in, {}, {"--server", "--subject"}, &args, &error)) return usageError("supersede", error);
    if (args.help) return usagePrint("supersede");
    if (args.operands.size() != 1) return usageError("supersede", "supersede takes one FILE");
    std::string body;
    // As in compose, the text is read before the store is locked.
    if (!bodyRead(&body)) return exitFailed;
    StorageTree::Node server;
    if (!postingStart(session, "supersede", args, &server)) return exitFailed;
    std::string path;
    if (int r = ownSource(args.operands[0], "supersede", server, &path); r != exitOk) return r;

    // The old article's groups, subject, References and headers; the new text
    // in place of its body.
    MessageFile::Data data;
    // Loaded again because ownSource freed its own copy. ownSource has also required a valid
    // Message-ID, so msgid is taken below without the null test the other fields get.
    if (!MessageFile::fileData(&data, path.c_str())) return exitFailed;
    std::string msgid = data.msgid;
    // References equal to noneStr count as none, just like a null pointer. The fields are copied
    // into strings here because `data` is freed right after.
    std::string refs = data.references && strcmp(data.references, MessageFile::noneStr) != 0 ? data.references : "";
    std::string groups = data.newsgroups ? data.newsgroups : "", subject = data.subject ? data.subject : "";
    MessageFile::fileFree(&data);

    Draft::Compose c;
    Draft::setup(&c, server.inode, -1, nullptr, false);
    c.body = body;
    if (!Draft::fill(&c)) return exitFailed;
    // Set after fill, so the old article's values are the ones that stay.
    c.newsgroups = groups;
    c.subject = args.given("--subject") ? args.value("--subject") : subject;
    // The References of the old article, its parent last.
    std::string_view all = Text::trim(refs);
    size_t last = all.find_last_of(" \t");
    std::string parent(last == std::string_view::npos ? all : all.substr(last + 1));
    // "<a@h> <b@h> <c@h>" splits at the last blank into the parent <c@h> and the list "<a@h>
    // <b@h>"; a single ID leaves the list empty. When the last word is no valid Message-ID,
    // neither field is set from the old References.
    if (MessageIds::isValid(parent)) {
        c.refMessageID = parent;
        c.refList = std::string(last == std::string_view::npos ? std::string_view() : Text::trim(all.substr(0, last)));
    }
    c.followupTo = Draft::headerOf(path.c_str(), "Followup-To");
    c.replyTo = Draft::headerOf(path.c_str(), "Reply-To");
    c.noArchive = Text::cmp(Text::trim(Draft::headerOf(path.c_str(), "X-No-Archive")), "yes", false) == 0;
    // The Supersedes header names the old article by its Message-ID, which tells a news server
    // what the new one replaces.
    c.control.push_back("Supersedes: " + msgid);
    return outboxPlace(&c);
}

} // namespace cli
