/*
 * Resolves each operand to a path, loads it as an article and prints it as labelled text or as one
 * JSON object. The command's loop hands the article and a parallel vector of attachment sizes to
 * one of the two printers. A message with only a header is an error unless a fetch was asked for;
 * then the store is locked and storage started once, before the first write or download. An
 * operand that fails is skipped and remembered in the exit code, while a failure to lock or start
 * storage ends the command.
 */
#include <cstdio>

#include "base/clock.h"
#include "base/text.h"
#include "cli/article.h"
#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "cli/json_writer.h"
#include "storage/group_store.h"
#include "storage/message_file.h"

namespace cli {

namespace {
std::string sizeText(int64_t size) {
    // A negative size means unknown and must be caught before the cast, which would turn -1 into
    // 18446744073709551615.
    if (size < 0) return "size unknown";
    return MessageFile::dataSize((unsigned long long)size);
}

// sizes[i] belongs to a.attachments[i], so sizes needs at least as many entries as there are
// attachments.
void showText(const Article &a, const std::vector<int64_t> &sizes, bool first) {
    if (!first) std::fputs("\n", stdout);
    // An empty value prints no line at all, so a missing Email or To leaves no bare label behind.
    auto field = [](const char *label, const std::string &value) {
        if (!value.empty()) std::printf("%s: %s\n", label, Text::controlsReplaced(value).c_str());
    };
    field("Subject", a.subject);
    field("Author", a.author);
    field("Email", a.email);
    field("Newsgroups", a.newsgroups);
    field("To", a.to);
    if (a.dateTime) field("Date", Clock::timeFormat(*a.dateTime));
    std::fputs("\n", stdout);
    if (!typeHasBody(a.type)) std::puts("This message has not been downloaded.");
    // The body's escape sequences would set the terminal's title or clear its screen.
    for (const std::string &l : a.body) std::printf("%s\n", Text::controlsReplaced(l).c_str());
    if (!a.attachments.empty()) {
        std::fputs("\nAttachments:\n", stdout);
        for (size_t i = 0; i < a.attachments.size(); ++i) {
            const ArticleAttachment &x = a.attachments[i];
            std::printf("  %s  %s  %s\n", Text::controlsReplaced(x.name).c_str(),
                        x.mimeType.empty() ? "-" : Text::controlsReplaced(x.mimeType).c_str(),
                        sizeText(sizes[i]).c_str());
        }
    }
}

void showJson(const Article &a, const std::vector<int64_t> &sizes) {
    JsonWriter w;
    w.objectBegin();
    w.key("file");
    w.string(a.path);
    w.key("subject");
    w.string(a.subject);
    w.key("author");
    w.string(a.author);
    w.key("email");
    w.string(a.email);
    w.key("newsgroups");
    w.string(a.newsgroups);
    w.key("date");
    if (a.dateTime) w.string(isoTime(*a.dateTime));
    else w.null();
    w.key("msgid");
    w.string(a.msgid);
    w.key("body");
    // A header-only message gives null, while a downloaded but empty body gives an empty string.
    // Lines "a" and "b" become "a\nb\n".
    if (typeHasBody(a.type)) {
        std::string body;
        for (const std::string &l : a.body) body += l + "\n";
        w.string(body);
    } else {
        w.null();
    }
    w.key("attachments");
    w.arrayBegin();
    for (size_t i = 0; i < a.attachments.size(); ++i) {
        w.objectBegin();
        w.key("name");
        w.string(a.attachments[i].name);
        w.key("type");
        w.string(a.attachments[i].mimeType);
        w.key("size");
        // Zero is a real size and is written as a number; only a negative one becomes null.
        if (sizes[i] >= 0) w.number(sizes[i]);
        else w.null();
        w.objectEnd();
    }
    w.arrayEnd();
    w.objectEnd();
    std::printf("%s\n", w.text().c_str());
}
} // namespace

int showCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    int exitCode;
    if (!commandArgs("show", in, {"--json", "--fetch"}, {}, &args, &exitCode)) return exitCode;
    if (args.operands.empty()) return usageError("show", "no file given");
    if (!session.startSettings()) return exitFailed;
    cancelOnSignals();
    bool json = args.has("--json"), first = true, fetch = args.has("--fetch"), storage = false;
    int status = exitOk;
    for (const std::string &operand : args.operands) {
        std::string path, error;
        if (!messageOperand(session, operand, &path, &error)) {
            problem(error);
            status = exitFailed;
            continue;
        }
        MessageFile::Data row;
        if (rowOperand(path, &row)) {
            MessageFile::fileFree(&row);
            // A compact header-only message: its body needs the file it becomes.
            if (!fetch) {
                problem(operand + ": only its header is here; 'vellomark-cli show --fetch' downloads its body first");
                status = exitFailed;
                continue;
            }
            // The lock is taken before storage starts, and the storage flag keeps later operands
            // from repeating either step.
            if (!storage && (!session.lockStore("show") || !session.startStorage())) return exitFailed;
            storage = true;
            if (!GroupStore::fileEnsure(path)) {
                problem(operand + ": its file could not be written");
                status = exitFailed;
                continue;
            }
        }
        Article a;
        if (!articleOperand(path, &a)) {
            status = exitFailed;
            continue;
        }
        // This also catches a message whose file was just written from its compact row above.
        if (!typeHasBody(a.type)) {
            if (!fetch) {
                problem(path + ": only its header is here; 'vellomark-cli show --fetch' downloads its body first");
                status = exitFailed;
                continue;
            }
            if (!storage && (!session.lockStore("show") || !session.startStorage())) return exitFailed;
            storage = true;
            long long group = -1;
            StorageTree::Node g;
            if (!bodyMark(path, &group, &error) || !StorageTree::instance().nodeRead(&g, group)) {
                problem(error);
                status = exitFailed;
                continue;
            }
            // The article is loaded again because a still holds the header-only state, and its
            // type is tested again because a successful run alone does not prove that the body
            // arrived.
            if (fetchRun(session, {{g.parent, group}}, "show", nullptr, true) != exitOk ||
                !articleLoad(path, true, &a, &error) || !typeHasBody(a.type)) {
                problem(path + ": its body could not be downloaded");
                status = exitFailed;
                continue;
            }
        }
        std::vector<int64_t> sizes = attachmentSizes(path, a.attachments);
        if (cancelSignal()) break;
        if (json) showJson(a, sizes);
        else showText(a, sizes, first);
        // Cleared only after something was printed, so failed operands cause no leading blank
        // line.
        first = false;
    }
    if (cancelSignal()) {
        problem("cancelled");
        // Follows the shell's convention: SIGINT (2) gives 130 and SIGTERM (15) gives 143,
        // whatever status the earlier operands left.
        return 128 + cancelSignal();
    }
    return status;
}

} // namespace cli
