/*
 * Downloads the files that NZB lists name, or with --from writes an NZB out of stored parts. For a
 * download, the lists are first read and parsed, then the storage and the network are started, and
 * one fetcher serves the jobs in turn through NzbSet::run. Its callbacks show progress and count
 * files into done and total, which a par2 result may correct afterwards. The exit code is drawn
 * from these counts, from the bad flag and from a cancelling signal. The fetcher must be gone
 * before the connections are stopped, which is why it lives in a block of its own.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/article.h"
#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "message/nzb_file.h"
#include "net/article_fetch.h"
#include "net/connections.h"
#include "net/nzb_job.h"
#include "net/nzb_set.h"
#include "net/spread_fetcher.h"
#include "storage/posting_nzb.h"

namespace cli {

namespace {

// Reads a whole file into out, or returns false with the reason in error. The size is tested after
// each append, so out can pass max by at most one buffer of 65536 bytes before reading stops. On
// failure out may hold part of the file.
bool slurp(const std::string &path, size_t max, std::string *out, std::string *error) {
    FILE *f = fopen(path.c_str(), "rb");
    // The comma expression sets the message and then yields false, so both fit in one return.
    if (!f) return *error = strerror(errno), false;
    char buf[65536];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out->append(buf, n);
        if (out->size() > max) {
            fclose(f);
            return *error = "larger than " + std::to_string(max >> 20) + " MB", false;
        }
    }
    // ferror has to be asked before fclose, after which the stream may no longer be used.
    bool bad = ferror(f);
    fclose(f);
    if (bad) return *error = "it cannot be read", false;
    return true;
}

// Joins runs of consecutive numbers: 3, 4, 5, 9 becomes "3-5, 9". For i = 0 the inner loop moves j
// to 2, "3-5" is added, and i continues after j. Runs are found only between neighbours, so the
// input should be in ascending order; an empty list gives an empty string.
std::string numbers(const std::vector<uint32_t> &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        size_t j = i;
        while (j + 1 < v.size() && v[j + 1] == v[j] + 1) ++j;
        s += (s.empty() ? "" : ", ") + std::to_string(v[i]) + (j > i ? "-" + std::to_string(v[j]) : "");
        i = j;
    }
    return s;
}

// ---- nzb --from: an NZB of stored parts ---------------------------------------------

int nzbFrom(Session &session, const Args &args) {
    if (!session.startSettings() || !session.startStorage()) return exitFailed;
    NzbFile nzb;
    std::vector<std::string> problems;
    // build can succeed for some files and complain about others. The NZB is then still written,
    // but the exit code at the end is a failure, so a script notices the files left out.
    bool any = PostingNzb::build(args.operands, &nzb, &problems);
    for (const std::string &p : problems) problem(p);
    if (!any) {
        problem("no parts of a binary posting among the files given");
        return exitFailed;
    }
    std::string text = NzbFile::write(nzb);
    if (args.given("--output")) {
        std::string out = args.value("--output");
        FILE *f = fopen(out.c_str(), "wb");
        bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
        // Buffered bytes may reach the disk only in fclose, so its result counts too: a full disk
        // can show up here after fwrite reported success.
        if (f && fclose(f) != 0) ok = false;
        if (!ok) {
            problem("'" + out + "' cannot be written");
            unlink(out.c_str());
            return exitFailed;
        }
    } else {
        fwrite(text.data(), 1, text.size(), stdout);
    }
    return problems.empty() ? exitOk : exitFailed;
}

} // namespace

// ---- nzb: download what NZB files list ----------------------------------------------

int nzbCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    int exitCode;
    if (!commandArgs("nzb", in, {"--from"}, {"--to", "--server", "--output"}, &args, &exitCode)) return exitCode;
    if (args.operands.empty()) return usageError("nzb", "no file given");
    // --from turns the command round, from fetching to describing, so the options are checked
    // separately for the two directions before any work begins.
    if (args.has("--from")) {
        if (args.given("--to") || args.given("--server")) return usageError("nzb", "--from takes no --to or --server");
        return nzbFrom(session, args);
    }
    if (args.given("--output")) return usageError("nzb", "--output goes with --from");
    std::string dir = args.given("--to") ? args.value("--to") : ".";
    struct stat st;
    // Only an existing folder will do; it is not created. An empty --to is refused here as well.
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return usageError("nzb", "'" + dir + "' is not a folder");

    // Every NZB is read and checked before anything is fetched.
    std::vector<std::pair<std::string, NzbFile>> jobs;
    // Remembers an NZB that could not be used. The others are still downloaded, but the command
    // then ends as failed.
    bool bad = false;
    for (const std::string &path : args.operands) {
        std::string text, error;
        NzbFile nzb;
        // The || order makes parse run only on a text read in full. Whichever step fails leaves
        // its reason in error.
        if (!slurp(path, NzbFile::sizeMax, &text, &error) || !NzbFile::parse(text, &nzb, &error)) {
            problem(path + ": " + error);
            bad = true;
            continue;
        }
        // The parsed list is moved, not copied, since it can be large; nzb is not used again in
        // this round.
        jobs.emplace_back(path, std::move(nzb));
    }
    if (jobs.empty()) return exitFailed;

    if (!session.startSettings() || !session.startStorage()) return exitFailed;
    StorageTree::Node server;
    if (!serverPick(args.value("--server"), &server)) return exitFailed;
    if (!Connections::instance().start()) {
        problem("the network could not be started");
        return exitFailed;
    }
    // Signals are caught from here on, so that an interrupt makes the fetcher's cancel test true
    // and the code below can still stop the connections and report.
    cancelOnSignals();
    // Progress rewrites one line with control sequences, which would only litter a log file, so it
    // is shown on a terminal alone.
    const bool tty = isatty(STDERR_FILENO);
    // total counts the files reported and done those that need no further run. They run on across
    // all NZB files, and the exit code compares them at the end.
    size_t done = 0, total = 0;
    {
        // The server named first, then the others by priority, over all their connections.
        SpreadFetcher fetcher(
            ArticleFetch::byPriority(server.inode),
            [&](const char *line) { problem(std::string(server.name) + ": " + sessionLine(line)); },
            [] { return cancelSignal() != 0; });
        for (auto &job : jobs) {
            // Named copies: a lambda below may not capture a structured binding in every compiler.
            const std::string &path = job.first;
            auto &nzb = job.second;
            for (const auto &[type, value] : nzb.meta)
                std::printf("%s: %s: %s\n", path.c_str(), type.c_str(), value.c_str());
            std::string label;
            // Takes the outcome of one file. An error, an existing file and a complete file each
            // end it early; what falls through is an incomplete file, which raises total but not
            // done and so makes the command fail unless par2 mends it.
            auto report = [&](const NzbJob::Result &r) {
                // Returns to the start of the line and erases it, so that the messages do not mix
                // with the progress text.
                if (tty) std::fputs("\r\033[K", stderr);
                total++;
                if (!r.nzbProblems.empty()) problem(r.name + ": " + r.nzbProblems);
                if (!r.error.empty()) {
                    problem(r.name + ": " + r.error);
                    return;
                }
                if (r.existed) {
                    std::printf("%s: already in %s; not fetched\n", r.name.c_str(), dir.c_str());
                    done++;
                    return;
                }
                std::string counts = std::to_string(r.segments) + " segments";
                // Segments from an earlier run are named apart from those fetched now, which shows
                // that a repeated run went on from where it stood.
                if (r.already) counts += ", " + std::to_string(r.already) + " from an earlier run";
                counts += ", " + std::to_string(r.fetched) + " fetched now";
                if (r.complete) {
                    std::printf("%s: complete (%s; %s)\n", r.path.c_str(), counts.c_str(),
                                r.fileCrcChecked ? "CRC-32 of the whole file good" : "CRC-32 of each part good");
                    done++;
                    return;
                }
                std::string what;
                if (!r.missing.empty()) what += "missing segments " + numbers(r.missing);
                if (!r.failed.empty())
                    what += (what.empty() ? "" : "; ") + std::string("failed segments ") + numbers(r.failed);
                // With no segment missing or failed the text would be empty, so the remaining case
                // is named: the parts arrived but do not form the file.
                if (what.empty()) what = "its parts do not make up the file";
                std::printf("%s: incomplete (%s): %s; run again to retry them\n", r.path.c_str(), counts.c_str(),
                            what.c_str());
            };
            // The counts before this NZB are kept so that a good par2 result can credit its files
            // together. With 4 done of 5 before, and 8 done of 10 here, the counts stand at 12 of
            // 15; par2 then sets done to 4 + (15 - 5) = 14. The one failure from the earlier NZB
            // still counts.
            const size_t total0 = total, done0 = done;
            NzbSet::Result set = NzbSet::run(
                nzb, dir, fetcher,
                [&](const NzbJob::Progress &p) {
                    // The file index counts from 0 and is shown from 1. There is no newline, as
                    // the next progress call or report writes over this line.
                    if (tty)
                        std::fprintf(stderr, "\r%s: file %u of %u: %u of %u segments", path.c_str(),
                                     unsigned(p.file + 1), unsigned(p.files), unsigned(p.done), unsigned(p.segments));
                },
                report);
            std::printf("%s: %s", path.c_str(), NzbSet::checkText(set.check));
            // The recovery details are also printed when the repair did not succeed but blocks
            // were needed, so the user sees how many and which volumes were fetched.
            if (set.check == NzbSet::PAR2_REPAIRED || set.blocksNeeded) {
                std::string volumes;
                for (const std::string &v : set.volumes) volumes += (volumes.empty() ? "" : ", ") + v;
                std::printf(" (%u recovery blocks needed; volumes fetched: %s)", unsigned(set.blocksNeeded),
                            volumes.empty() ? "none" : volumes.c_str());
            }
            std::printf("\n");
            for (const NzbSet::FileCheck &f : set.checked)
                std::printf("%s: par2: %s\n", f.name.c_str(), f.state.c_str());
            if (!set.note.empty()) problem(path + ": " + set.note);
            // Files par2 made whole count as done; the recovery volumes fetched for it as well.
            if (set.check == NzbSet::PAR2_REPAIRED || set.check == NzbSet::PAR2_GOOD) done = done0 + (total - total0);
            else if (set.check != NzbSet::CRC_ONLY) bad = true;
        }
    }
    // Stopped only after the block above has destroyed the fetcher that uses the connections.
    Connections::instance().stop();
    std::fflush(stdout);
    // Cancelling takes precedence over the counts. The code 128 + signal follows the shell's
    // custom: an interrupt, signal 2, gives 130.
    if (int sig = cancelSignal()) {
        problem("cancelled; run the same command again to go on");
        return 128 + sig;
    }
    // Success needs both: no NZB was unreadable or failed its check, and each file reported was
    // counted as done.
    return bad || done != total ? exitFailed : exitOk;
}

} // namespace cli
