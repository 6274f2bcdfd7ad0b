#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "cli/article.h"
#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "message/nzb_file.h"
#include "message/yenc_decoder.h"
#include "net/connections.h"
#include "net/nzb_job.h"
#include "storage/message_file.h"

namespace cli {

namespace {

bool slurp(const std::string &path, size_t max, std::string *out, std::string *error) {
    FILE *f = fopen(path.c_str(), "rb");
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
    bool bad = ferror(f);
    fclose(f);
    if (bad) return *error = "it cannot be read", false;
    return true;
}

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

// The yEnc part an article's text begins, when it has one.
bool yencBegin(const std::string &path, YencDecoder::Begin *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char line[4096];
    bool body = false, found = false;
    // The "=ybegin" line is near the top of the body: a few hundred lines at most.
    for (int n = 0; !found && n < 500 && fgets(line, sizeof line, f); ++n) {
        std::string_view l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
        if (!body) body = l.empty();
        else if (YencDecoder::isBeginLine(l)) found = YencDecoder::lineBegin(l, out);
    }
    fclose(f);
    return found;
}

// "... (3/7)" in a subject: 3 and 7.
bool subjectPart(const std::string &subject, uint32_t *part, uint32_t *total) {
    size_t close = subject.rfind(')');
    size_t open = close == std::string::npos ? std::string::npos : subject.rfind('(', close);
    unsigned a = 0, b = 0;
    char end = 0;
    if (open == std::string::npos || sscanf(subject.c_str() + open, "(%u/%u%c", &a, &b, &end) != 3 || end != ')' ||
        a == 0)
        return false;
    *part = a;
    *total = b;
    return true;
}

int nzbFrom(Session &session, const Args &args) {
    if (!session.startSettings() || !session.startStorage()) return exitFailed;
    NzbFile nzb;
    std::map<std::string, size_t> byName; // file name -> its entry
    bool problems = false;
    for (const std::string &path : args.operands) {
        Article a;
        std::string error;
        if (!articleLoad(path, false, &a, &error)) {
            problem(path + ": " + error);
            problems = true;
            continue;
        }
        std::string msgid = a.msgid;
        if (msgid.size() >= 2 && msgid.front() == '<' && msgid.back() == '>') msgid = msgid.substr(1, msgid.size() - 2);
        if (msgid.empty()) {
            problem(path + ": it has no Message-ID (not posted yet?)");
            problems = true;
            continue;
        }
        YencDecoder::Begin b;
        uint32_t number = 0, total = 0;
        std::string name;
        if (yencBegin(path, &b)) {
            number = b.part ? b.part : 1;
            name = b.name;
        } else if (subjectPart(a.subject, &number, &total)) {
            name = NzbFile::subjectName(a.subject);
        } else {
            problem(path + ": not a part of a binary posting (no yEnc data, no \"(i/N)\" in its subject)");
            problems = true;
            continue;
        }
        uint64_t bytes = 0;
        MessageFile::Data d;
        if (MessageFile::fileData(&d, path.c_str())) {
            bytes = d.size;
            MessageFile::fileFree(&d);
        } else {
            struct stat st;
            if (::stat(path.c_str(), &st) == 0) bytes = uint64_t(st.st_size);
        }
        auto [it, fresh] = byName.try_emplace(name, nzb.files.size());
        if (fresh) {
            NzbFile::File &f = nzb.files.emplace_back();
            f.subject = a.subject;
            f.poster = a.email.empty() ? a.author : a.author + " <" + a.email + ">";
            for (size_t at = 0; at < a.newsgroups.size();) {
                size_t end = a.newsgroups.find(',', at);
                if (end == std::string::npos) end = a.newsgroups.size();
                std::string g = a.newsgroups.substr(at, end - at);
                g.erase(0, g.find_first_not_of(" \t"));
                g.erase(g.find_last_not_of(" \t") + 1);
                if (!g.empty()) f.groups.push_back(g);
                at = end + 1;
            }
        }
        NzbFile::File &f = nzb.files[it->second];
        if (a.dateTime && (f.date == 0 || *a.dateTime / 1000000 < f.date)) f.date = *a.dateTime / 1000000;
        // The subject of the first part names the file, as posting writes it.
        if (number == 1) f.subject = a.subject;
        f.segments.push_back({number, bytes, msgid});
    }
    for (NzbFile::File &f : nzb.files) {
        NzbFile::Problems p = NzbFile::check(&f);
        if (p.any()) {
            problem(NzbJob::fileName(f.subject, 0) + ": " + p.text());
            problems = true;
        }
    }
    if (nzb.files.empty()) {
        problem("no parts of a binary posting among the files given");
        return exitFailed;
    }
    std::string text = NzbFile::write(nzb);
    if (args.given("--output")) {
        std::string out = args.value("--output");
        FILE *f = fopen(out.c_str(), "wb");
        bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
        if (f && fclose(f) != 0) ok = false;
        if (!ok) {
            problem("'" + out + "' cannot be written");
            unlink(out.c_str());
            return exitFailed;
        }
    } else {
        fwrite(text.data(), 1, text.size(), stdout);
    }
    return problems ? exitFailed : exitOk;
}

} // namespace

// ---- nzb: download what NZB files list ----------------------------------------------

int nzbCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    int exitCode;
    if (!commandArgs("nzb", in, {"--from"}, {"--to", "--server", "--output"}, &args, &exitCode)) return exitCode;
    if (args.operands.empty()) return usageError("nzb", "no file given");
    if (args.has("--from")) {
        if (args.given("--to") || args.given("--server")) return usageError("nzb", "--from takes no --to or --server");
        return nzbFrom(session, args);
    }
    if (args.given("--output")) return usageError("nzb", "--output goes with --from");
    std::string dir = args.given("--to") ? args.value("--to") : ".";
    struct stat st;
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return usageError("nzb", "'" + dir + "' is not a folder");

    // Every NZB is read and checked before anything is fetched.
    std::vector<std::pair<std::string, NzbFile>> jobs;
    bool bad = false;
    for (const std::string &path : args.operands) {
        std::string text, error;
        NzbFile nzb;
        if (!slurp(path, NzbFile::sizeMax, &text, &error) || !NzbFile::parse(text, &nzb, &error)) {
            problem(path + ": " + error);
            bad = true;
            continue;
        }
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
    cancelOnSignals();
    const bool tty = isatty(STDERR_FILENO);
    size_t done = 0, total = 0;
    {
        SessionFetcher fetcher(
            server, [&](const char *line) { problem(std::string(server.name) + ": " + sessionLine(line)); },
            [] { return cancelSignal() != 0; });
        for (auto &[path, nzb] : jobs) {
            for (const auto &[type, value] : nzb.meta)
                std::printf("%s: %s: %s\n", path.c_str(), type.c_str(), value.c_str());
            for (size_t i = 0; i < nzb.files.size() && !cancelSignal(); ++i) {
                total++;
                const std::string label = NzbJob::fileName(nzb.files[i].subject, i);
                NzbJob::Result r = NzbJob::run(
                    nzb.files[i], i, dir, fetcher,
                    [&](const NzbJob::Progress &p) {
                        if (tty)
                            std::fprintf(stderr, "\r%s: %u of %u segments", label.c_str(), unsigned(p.done),
                                         unsigned(p.segments));
                    },
                    nzb.files.size());
                if (tty) std::fputs("\r\033[K", stderr);
                if (!r.nzbProblems.empty()) problem(r.name + ": " + r.nzbProblems);
                if (!r.error.empty()) {
                    problem(r.name + ": " + r.error);
                    continue;
                }
                if (r.existed) {
                    std::printf("%s: already in %s; not fetched\n", r.name.c_str(), dir.c_str());
                    done++;
                    continue;
                }
                std::string counts = std::to_string(r.segments) + " segments";
                if (r.already) counts += ", " + std::to_string(r.already) + " from an earlier run";
                counts += ", " + std::to_string(r.fetched) + " fetched now";
                if (r.complete) {
                    std::printf("%s: complete (%s; %s)\n", r.path.c_str(), counts.c_str(),
                                r.fileCrcChecked ? "CRC-32 of the whole file good" : "CRC-32 of each part good");
                    done++;
                    continue;
                }
                std::string what;
                if (!r.missing.empty()) what += "missing segments " + numbers(r.missing);
                if (!r.failed.empty())
                    what += (what.empty() ? "" : "; ") + std::string("failed segments ") + numbers(r.failed);
                if (what.empty()) what = "its parts do not make up the file";
                std::printf("%s: incomplete (%s): %s; run again to retry them\n", r.path.c_str(), counts.c_str(),
                            what.c_str());
            }
        }
    }
    Connections::instance().stop();
    std::fflush(stdout);
    if (int sig = cancelSignal()) {
        problem("cancelled; run the same command again to go on");
        return 128 + sig;
    }
    return bad || done != total ? exitFailed : exitOk;
}

} // namespace cli
