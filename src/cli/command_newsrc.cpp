// newsrc import|export: subscriptions and read ranges to and from the file the
// terminal newsreaders keep, so that moving over is one step.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "settings/storage_settings.h"
#include "storage/newsrc.h"
#include "storage/storage_tree.h"

namespace cli {

namespace {

// A path of "-" means standard input. The text is taken as bytes, line ends untouched. An empty
// file is a success with empty text; false means the file could not be opened or the stream went
// bad while reading.
bool readAll(const std::string &path, std::string *text) {
    if (path == "-") {
        text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A file given is replaced whole: the old one stays until the new one is complete.
bool writeAll(const std::string &path, const std::string &text) {
    if (path == "-") return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // The temporary file lies beside the target because rename replaces a file in one step only
    // within one file system. O_TRUNC clears what an interrupted run may have left under that
    // name, and mode 0600 keeps a newly created one to its owner.
    std::string temp = path + ".vmnew";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as a failure, since there is no loop to write the rest. fsync comes
    // before the rename so that the final name does not come to stand for data not yet on disk.
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    // close runs even when the write failed, so the descriptor is not leaked. Its own error also
    // spoils the result.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

} // namespace

int newsrcCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    int exitCode;
    if (!commandArgs("newsrc", in, {"--headers", "--articles", "--none"}, {"--server"}, &args, &exitCode))
        return exitCode;
    if (args.operands.size() != 2 || (args.operands[0] != "import" && args.operands[0] != "export"))
        return usageError("newsrc", "say 'import FILE' or 'export FILE'");
    if (args.flags.size() > 1) return usageError("newsrc", "one of --headers, --articles, --none");
    bool import = args.operands[0] == "import";
    const std::string &file = args.operands[1];
    // An export stores no subscriptions, so a download choice given with it is refused rather than
    // ignored.
    if (!import && (args.has("--headers") || args.has("--articles") || args.has("--none")))
        return usageError("newsrc", "the download choice goes with import");
    std::string text;
    // The file is read before the settings are opened and the store is locked, so an unreadable
    // path fails without touching either.
    if (import && !readAll(file, &text)) {
        problem(file + ": cannot be read");
        return exitFailed;
    }
    if (!session.startSettings()) return exitFailed;
    if (import && !session.lockStore("newsrc import")) return exitFailed;
    if (!session.startStorage()) return exitFailed;
    StorageTree::Node server;
    if (!serverPick(args.value("--server"), &server)) return exitFailed;

    if (!import) {
        std::vector<Newsrc::Line> lines;
        // The || order matters: when collecting the lines fails, writeAll is not reached and an
        // existing file keeps its contents.
        if (!Newsrc::exportFrom(server.inode, &lines) || !writeAll(file, Newsrc::format(lines))) {
            problem(file + ": cannot be written");
            return exitFailed;
        }
        // With "-" the list itself goes to standard output and no summary is printed. Otherwise
        // the summary goes to standard error.
        if (file != "-")
            std::fprintf(stderr, "%zu newsgroup%s of %s written\n", lines.size(), lines.size() == 1 ? "" : "s",
                         server.name);
        return exitOk;
    }
    size_t skipped = 0;
    std::vector<Newsrc::Line> lines = Newsrc::parse(text, &skipped);
    // The stored setting is the default and a flag overrides it. More than one flag was refused
    // above, so the order of these tests does not matter.
    GroupDownload d = GroupDownload(StorageSettings::downloadGet());
    if (args.has("--headers")) d = DOWNLOAD_HEADERS;
    if (args.has("--articles")) d = DOWNLOAD_BODIES;
    if (args.has("--none")) d = DOWNLOAD_NONE;
    Newsrc::ImportCount c;
    // The result is kept, not acted on at once: the counts in c are reported even when some
    // subscriptions could not be stored, and the failure follows after them.
    bool ok = Newsrc::importInto(server.inode, lines, d, &c);
    maintenanceDrain();
    std::fprintf(stderr, "%zu newsgroup%s subscribed on %s, %zu already were, %zu stored message%s marked read",
                 c.subscribed, c.subscribed == 1 ? "" : "s", server.name, c.updated, c.marked,
                 c.marked == 1 ? "" : "s");
    // Refused names and skipped lines are only reported; neither changes the exit code by itself.
    if (c.refused) std::fprintf(stderr, ", %zu name%s refused", c.refused, c.refused == 1 ? "" : "s");
    if (skipped) std::fprintf(stderr, ", %zu line%s that name no newsgroup left out", skipped, skipped == 1 ? "" : "s");
    std::fprintf(stderr, "\n");
    if (!ok) {
        problem("the subscriptions could not all be stored");
        return exitFailed;
    }
    return exitOk;
}

} // namespace cli
