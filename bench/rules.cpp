// Scoring rules. First the matching alone: 100 rules of each kind (contains,
// is, wildcard, regular expression, number) over 1,000,000 overview records
// (--quick: 100,000), against a bound that runs the same matches as a plain
// loop of RE2 calls (each text rule compiled once as an RE2, numbers compared
// inline) over the same fields: rules_ratio_to_bound, goal at least 0.80. The
// bound leaves out what the program does besides matching: choosing the rules
// of the newsgroup, the score and action bookkeeping, the counts per rule.
// Both sides must find the same matches, or the figure is not printed.
//
// Then a header download from the INN server of the shared test kit (100,000
// headers; --quick: 20,000), stored as the program stores them, with 100 rules
// against the same download with none, in rounds of turning order, the median of
// each: download_with_rules_ratio, goal at least 0.90. The rules only score
// (a kill would make the run cheaper by storing less).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/alert.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/thread.h"
#include "bench_home.h"
#include "net/connections.h"
#include "net/nntp_session.h"
#include "settings/schema.h"
#include "storage/killfile.h"
#include "storage/maintenance_thread.h"
#include "storage/rules.h"
#include "storage/storage_tree.h"
#include "support/inn_server.h"

using SteadyClock = std::chrono::steady_clock;

namespace {

// Builds 500 rules and a large set of overview records from fixed seeds, then times two scorers
// over them: RuleSet::evaluate, and a plain loop over BoundRule entries whose patterns come from
// asRegex. The match totals of both must be equal before a ratio is printed. The second half fills
// a news server, waits through groupCount until the articles are there, and times download with
// and without a subset of the same rules. That half works on process-wide storage objects, so each
// run sets storagePath first and then starts, uses and stops them.
double seconds(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

// Sorts its own copy, so the caller's list keeps the order of the rounds. An even count yields the
// upper of the two middle values: for two timings of 1.0 and 1.2 s the index is 1 and the result
// 1.2. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

const char *const words[] = {
    "linux",  "kernel",  "driver",  "question", "help",    "release", "announce", "patch",  "bug",    "compiler",
    "python", "rust",    "cobol",   "fortran",  "lisp",    "memory",  "leak",     "thread", "socket", "server",
    "client", "news",    "usenet",  "reader",   "binary",  "decode",  "yenc",     "part",   "file",   "image",
    "music",  "video",   "offer",   "free",     "money",   "cheap",   "watches",  "sale",   "urgent", "winner",
    "review", "draft",   "meeting", "weekly",   "summary", "faq",     "posting",  "guide",  "howto",  "tips",
    "old",    "new",     "best",    "worst",    "fast",    "slow",    "small",    "large",  "simple", "complex",
    "error",  "warning", "crash",   "segfault", "pointer", "array",   "string",   "vector", "map",    "list"};
constexpr size_t wordCount = sizeof words / sizeof words[0];
const char *const names[] = {"Ann Example", "Bob Sample", "Cleo Writer", "Dan Poster", "Eve Reader",
                             "Fay Troll",   "Gus Spam",   "Hal Bot",     "Ida Lurker", "Jon Doe"};

// One overview record as the download hands it to the rules.
struct Line {
    std::string subject, from, author, email, msgid, references;
    int64_t date;
    int64_t lines, bytes;
};

// The fixed seed gives every run the same sequence of random numbers, so figures from different
// runs rest on the same texts. The dates are the exception, being counted back from now.
std::vector<Line> makeLines(size_t count, int64_t now) {
    std::mt19937 rnd(7);
    std::vector<Line> out(count);
    for (size_t i = 0; i < count; ++i) {
        Line &l = out[i];
        // Two to six words. The modulus picks 0 to 4 and the 2 keeps a subject from being empty.
        int n = 2 + int(rnd() % 5);
        if (rnd() % 4 == 0) l.subject = "Re: ";
        for (int k = 0; k < n; ++k) {
            if (k) l.subject += ' ';
            std::string w = words[rnd() % wordCount];
            // All the words start with a lower-case ASCII letter, so subtracting 32 gives the
            // capital: 'l' is 108 and becomes 76, 'L'. Matching on both sides therefore has to
            // ignore case to find these.
            if (rnd() % 6 == 0) w[0] = char(w[0] - 32);
            l.subject += w;
        }
        if (rnd() % 10 == 0) l.subject += " [" + std::to_string(rnd() % 30 + 1) + "/30]";
        const char *name = names[rnd() % 10];
        l.author = name;
        l.email = Text::lowerStr(std::string(name).substr(0, 3)) + std::to_string(rnd() % 50) + "@example.com";
        l.from = l.author + " <" + l.email + ">";
        l.msgid = "<" + std::to_string(i) + "." + std::to_string(rnd()) + "@news.example.com>";
        // The modulus is i + 1, so the first record does not divide by zero.
        if (rnd() % 2) l.references = "<" + std::to_string(rnd() % (i + 1)) + ".1@news.example.com>";
        // Up to 60 days back in whole seconds, scaled to microseconds. The largest offset is
        // 5,183,999 seconds, one second short of 60 days, so ages in whole days run from 0 to 59,
        // the same range makeRules draws its Age limits from.
        l.date = now - int64_t(rnd() % (60 * 86400)) * 1000000;
        l.lines = rnd() % 2000;
        // At most 1,999 * 60 + 499 = 120,439, which is close to the range of the Bytes limits in
        // makeRules, so those rules split the records instead of matching all or none.
        l.bytes = l.lines * 60 + rnd() % 500;
    }
    return out;
}

std::string pick(std::mt19937 &rnd) { return words[rnd() % wordCount]; }

// 100 rules of each kind, over Subject and From, and the numbers.
std::vector<Rule> makeRules(std::mt19937 &rnd) {
    // The kinds go in as five blocks of 100, in the order of the loops below. The download half of
    // main picks by rules[kind * 100 + i] and depends on this order and on the size of the blocks.
    std::vector<Rule> out;
    auto add = [&](Rule::Op op, const char *header, std::string text) {
        Rule r;
        r.action = Rule::Action::score;
        // From -20 to 20. The cast comes before the subtraction because the generator's numbers
        // are unsigned and would wrap below zero.
        r.score = int32_t(rnd() % 41) - 20;
        r.header = header;
        r.op = op;
        r.text = std::move(text);
        out.push_back(std::move(r));
    };
    // Every fourth rule looks at From, which makes 25 of them. With i a multiple of 4, i % 10
    // takes only the values 0, 2, 4, 6 and 8, so five names recur five times each; both sides
    // count such duplicates separately.
    for (int i = 0; i < 100; ++i)
        add(Rule::Op::contains, i % 4 ? "Subject" : "From", i % 4 ? pick(rnd) : names[i % 10]);
    // The whole subject has to equal the two words, so a subject with "Re: " in front or a part
    // number behind it is no hit in the plain loop.
    for (int i = 0; i < 100; ++i) add(Rule::Op::is, "Subject", pick(rnd) + " " + pick(rnd));
    for (int i = 0; i < 100; ++i) add(Rule::Op::wildcard, "Subject", "*" + pick(rnd) + "*" + pick(rnd) + "*");
    for (int i = 0; i < 100; ++i)
        add(Rule::Op::regex, i % 5 ? "Subject" : "From",
            i % 5 ? "\\b" + pick(rnd) + "s?\\b.*(" + pick(rnd) + "|" + pick(rnd) + ")"
                  : "^" + std::string(names[i % 10]).substr(0, 3) + "[a-z ]+<[a-z]+[0-9]?@");
    const char *numbers[] = {"Lines", "Bytes", "Age"};
    for (int i = 0; i < 100; ++i) {
        int which = i % 3;
        int64_t v = which == 0 ? int64_t(rnd() % 2000) : which == 1 ? int64_t(rnd() % 120000) : int64_t(rnd() % 60);
        // The field turns every three rules and the comparison every two, so each field gets both
        // directions. For i = 4 it is Bytes with less.
        add(i % 2 ? Rule::Op::more : Rule::Op::less, numbers[which], std::to_string(v));
    }
    return out;
}

// The same match as a single RE2, as a plain program would write it.
std::string asRegex(const Rule &r) {
    switch (r.op) {
    // No anchors here, because the plain loop calls PartialMatch, which finds the text anywhere.
    // The quoting makes characters such as '.' or '[' in a rule stand for themselves.
    case Rule::Op::contains: return RE2::QuoteMeta(r.text);
    case Rule::Op::is: return "^" + RE2::QuoteMeta(r.text) + "$";
    case Rule::Op::wildcard: {
        std::string out = "^";
        // Translated one character at a time so that only the two wildcards keep a special
        // meaning: "*leak*map*" becomes "^.*leak.*map.*$".
        for (char c : r.text)
            out += c == '*' ? std::string(".*") : c == '?' ? std::string(".") : RE2::QuoteMeta(std::string(1, c));
        return out + "$";
    }
    // A regular expression is used as written. The numeric rules do not get here, since main turns
    // them into a field and a limit.
    default: return r.text;
    }
}

// Either number is 0 or more and value and more hold the comparison, or number stays -1 and re
// holds the compiled pattern. The plain loop tests number first and dereferences re only when it
// is negative.
struct BoundRule {
    std::unique_ptr<RE2> re;
    bool from = false;
    int number = -1; // 0 Lines, 1 Bytes, 2 Age
    bool more = false;
    int64_t value = 0;
};

// ---- the download ------------------------------------------------------------------------------

void quiet(const std::string &text) { fprintf(stderr, "alert: %s\n", text.c_str()); }

// The article count the server reports for the group; 0 when it cannot be asked.
uint32_t groupCount(const InnProcess &inn, const char *group) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(inn.port());
    inet_pton(AF_INET, inn.host().c_str(), &a.sin_addr);
    uint32_t count = 0;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        char buf[4096];
        std::string in;
        // Returns one line without its '\n' and leaves whatever was read beyond it in the buffer
        // for the next call, as one read may bring several lines or half of one. End of connection
        // or an error gives an empty string, which the caller's sscanf then fails to parse.
        auto line = [&] {
            while (in.find('\n') == std::string::npos) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) return std::string();
                in.append(buf, size_t(n));
            }
            std::string l = in.substr(0, in.find('\n'));
            in.erase(0, l.size() + 1);
            return l;
        };
        // Takes the server's greeting off the stream. Without this the greeting would be read as
        // the answer to GROUP and the count would stay 0.
        line();
        std::string cmd = std::string("GROUP ") + group + "\r\n";
        if (write(fd, cmd.data(), cmd.size()) == ssize_t(cmd.size())) {
            std::string l = line();
            unsigned long n = 0;
            // The first number after code 211 is the article count; any other reply code leaves
            // the count at 0.
            if (sscanf(l.c_str(), "211 %lu", &n) == 1) count = uint32_t(n);
        }
    }
    if (fd >= 0) close(fd);
    return count;
}

// One header download of the group into a new server node; seconds, or a negative value.
double download(const InnProcess &inn, const char *group, int round, bool withRules, uint32_t expect) {
    StorageTree::Node s;
    StorageTree::serverDefault(&s);
    Text::format(s.name, sizeof s.name, "%s%d", withRules ? "Rules" : "None", round);
    Text::copy(s.server.host, inn.host(), sizeof s.server.host);
    s.server.port = inn.port();
    s.server.timeout = 30000000;
    s.server.security = SECURITY_NONE;
    long long server = StorageTree::instance().serverCreate(&s);
    // A failed step passes -1 on, so no newsgroup is created under a server that does not exist.
    long long g = server == -1 ? -1 : StorageTree::instance().groupCreate(server, group, DOWNLOAD_HEADERS);
    StorageTree::Node node, grp;
    if (g == -1 || !StorageTree::instance().nodeRead(&node, server) || !StorageTree::instance().nodeRead(&grp, g))
        return -1;
    // Declared before the session, whose callback appends to it, so it is still there when the
    // session is destroyed.
    std::string errors;
    NntpSession session(
        &node, [&](const char *line) { errors += std::string(line) + "\n"; }, [] { return false; });
    if (!session.connect()) {
        fprintf(stderr, "%s", errors.c_str());
        return -1;
    }
    uint32_t stored = 0;
    // The clock starts after the nodes are made and the connection stands, so neither counts
    // towards the headers per second.
    SteadyClock::time_point t0 = SteadyClock::now();
    bool ok = session.download(
        &grp, [&](const NntpSession::Progress *p) { stored = p->current; }, ACTION_OVERVIEW, ACTION_HEADERS);
    double took = seconds(t0);
    session.disconnect();
    // A download that stopped early would look fast, so a run counts only if the last progress
    // report equals the expected number.
    if (!ok || stored != expect) {
        fprintf(stderr, "the download stored %u of %u headers: %s", stored, expect, errors.c_str());
        return -1;
    }
    return took;
}

} // namespace

int main(int argc, char **argv) {
    const bool quick = argc > 1 && !strcmp(argv[1], "--quick");
    const size_t count = quick ? 100000 : 1000000;
    const int rounds = quick ? 1 : 3;
    // Read once and used for the dates, for evaluate and for the plain loop. If each side asked
    // the clock itself, a record could pass a day boundary in between and the match totals would
    // differ.
    const int64_t now = Clock::timeGet();

    // ---- matching
    std::mt19937 rnd(11);
    std::vector<Rule> rules = makeRules(rnd);
    std::vector<Line> lines = makeLines(count, now);
    RuleSet set;
    set.assign(rules);
    RuleSet::Group all = set.forGroup("comp.lang.c");
    std::vector<BoundRule> bound;
    for (const Rule &r : rules) {
        BoundRule b;
        if (Rule::opIsNumeric(r.op)) {
            b.number = r.header == "Lines" ? 0 : r.header == "Bytes" ? 1 : 2;
            b.more = r.op == Rule::Op::more;
            // The limit is converted once here, so the plain loop compares integers and does no
            // parsing.
            b.value = atoll(r.text.c_str());
        } else {
            RE2::Options o;
            // Needed for equal totals, as makeLines capitalises some of the words.
            o.set_case_sensitive(false);
            b.re = std::make_unique<RE2>(asRegex(r), o);
            b.from = r.header == "From";
        }
        bound.push_back(std::move(b));
    }
    std::vector<double> ours, plain;
    uint64_t ourHits = 0, plainHits = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<uint32_t> hits;
        SteadyClock::time_point t0 = SteadyClock::now();
        int64_t scoreSum = 0;
        for (const Line &l : lines) {
            // Filling the article is part of the timed loop, so its cost counts on the program's
            // side.
            RuleArticle a;
            a.group = "comp.lang.c";
            a.subject = l.subject;
            a.from = l.from;
            a.author = l.author;
            a.email = l.email;
            a.msgid = l.msgid;
            a.references = l.references;
            a.date = l.date;
            a.lines = l.lines;
            a.bytes = l.bytes;
            scoreSum += set.evaluate(all, a, now, &hits).score;
        }
        ours.push_back(seconds(t0));
        // Set anew each round and summed after the clock was read, so the total compared below is
        // that of the last round alone.
        ourHits = 0;
        for (uint32_t h : hits) ourHits += h;

        t0 = SteadyClock::now();
        uint64_t found = 0;
        for (const Line &l : lines) {
            // Whole days, rounded down: a record 90,000 seconds old has age 1.
            const int64_t age = (now - l.date) / (86400LL * 1000000LL);
            for (const BoundRule &b : bound) {
                if (b.number >= 0) {
                    int64_t v = b.number == 0 ? l.lines : b.number == 1 ? l.bytes : age;
                    // Both comparisons are strict, so a value equal to the limit is no match in
                    // either direction.
                    found += b.more ? v > b.value : v < b.value;
                } else {
                    found += RE2::PartialMatch(b.from ? l.from : l.subject, *b.re);
                }
            }
        }
        plain.push_back(seconds(t0));
        plainHits = found;
        if (scoreSum == INT64_MIN) printf("\n"); // keeps the sum alive
    }
    const double evals = double(count) * double(rules.size());
    printf("rules_matched: %.1f M rule checks/s (%zu rules over %zu overview records, %.2f s)\n",
           evals / median(ours) / 1e6, rules.size(), count, median(ours));
    printf("rules_bound: %.1f M rule checks/s (the same matches, a plain loop of RE2 calls, %.2f s)\n",
           evals / median(plain) / 1e6, median(plain));
    // Unequal totals mean the two sides did different work, so the run ends here, before the ratio
    // and the download half.
    if (ourHits != plainHits) {
        fprintf(stderr, "the rules found %llu matches, the plain loop %llu: the figures would mean nothing\n",
                (unsigned long long)ourHits, (unsigned long long)plainHits);
        return 1;
    }
    printf("rules_matches: %llu (both agree)\n", (unsigned long long)ourHits);
    // Rates are the inverse of times, hence the bound's time on top: 8 s for the plain loop and 10
    // s for the rules give 0.80.
    printf("rules_ratio_to_bound: %.2f x (goal: at least 0.80)\n", median(plain) / median(ours));
    fflush(stdout);

    // ---- a download with 100 rules against none
    std::string why = InnProcess::unavailable();
    if (!why.empty()) {
        fprintf(stderr, "no news server: %s\n", why.c_str());
        return 1;
    }
    InnProcess inn;
    std::string error, out;
    if (!inn.start(InnOptions{}, &error)) {
        fprintf(stderr, "the news server did not start: %s\n", error.c_str());
        return 1;
    }
    const char *group = "alt.test.big";
    const uint32_t headers = quick ? 20000 : 100000;
    if (!inn.loadArticles(group, int(headers), {"-m", "takethis", "--source-address", "127.0.0.2", "--seed", "7"},
                          &out)) {
        fprintf(stderr, "loading articles failed:\n%s\n", out.c_str());
        return 1;
    }
    // Polls up to 400 times with 50 ms pauses, about 20 seconds besides the queries. An
    // unreachable server counts as 0 articles and is simply asked again.
    for (int i = 0; i < 400 && groupCount(inn, group) < headers; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (groupCount(inn, group) < headers) {
        fprintf(stderr, "the server holds fewer than %u articles\n", headers);
        return 1;
    }
    std::string dir = benchhome::scratch("rules");
    if (dir.empty()) return 1;
    Alert::install({quiet, nullptr, nullptr});
    benchhome::homeSet(dir);
    storageTransferLogging = 0;
    storageDownloadLimit = true;
    storageDownloadHeaders = headers;
    Thread::start();
    Thread::state(true);
    Connections::instance().start();
    (void)MaintenanceThread::instance();
    // 100 of the rules above, 20 of each kind; scoring only.
    std::vector<Rule> hundred;
    // Takes the first 20 of each block; kind 2 and i = 5 give rules[205], a wildcard rule.
    for (size_t kind = 0; kind < 5; ++kind)
        for (size_t i = 0; i < 20; ++i) hundred.push_back(rules[kind * 100 + i]);
    std::vector<double> none, with;
    int rc = 0;
    // Each download goes into a store of its own, so that none finds what an
    // earlier one left (its Message-IDs in the index, its files); the order
    // turns round every round.
    const int downloads = quick ? 2 : 4;
    for (int round = 0; round < downloads && !rc; ++round)
        for (bool second : {false, true}) {
            // Round 0 runs without rules first, round 1 with them first: there second is false,
            // the round is odd, and false != true gives true. Slow drift of the machine then falls
            // on both sides alike.
            const bool withRules = second != (round % 2 == 1);
            Text::format(storagePath, sizeof storagePath, "%s/root-%d-%d", dir.c_str(), round, int(second));
            // The path has to be set before this line. The break below leaves only the inner loop;
            // rc ends the outer one.
            if (!StorageTree::instance().start() || !Killfile::start() || !Rules::start()) {
                fprintf(stderr, "storage did not start\n");
                rc = 1;
                break;
            }
            if (withRules)
                for (const Rule &r : hundred) (void)Rules::add(r, nullptr);
            double s = download(inn, group, round, withRules, headers);
            // Shut down in the reverse order of the start, also after a failed download, before
            // the directory underneath is deleted.
            Rules::reset();
            Killfile::Stop();
            StorageTree::instance().stop();
            // A store of 100,000 files is gone before the next is made (not timed).
            std::error_code gone;
            std::filesystem::remove_all(storagePath, gone);
            if (s < 0) {
                rc = 1;
                break;
            }
            (withRules ? with : none).push_back(s);
            fprintf(stderr, "download %d %s rules: %.2f s\n", round, withRules ? "with" : "without", s);
        }
    if (!rc) {
        printf("download_no_rules: %.0f headers/s\n", headers / median(none));
        printf("download_with_rules: %.0f headers/s (100 rules)\n", headers / median(with));
        // Time without rules over time with them, so 1.00 would mean that the rules cost nothing.
        printf("download_with_rules_ratio: %.2f x (goal: at least 0.90)\n", median(none) / median(with));
    }
    fflush(stdout);
    Thread::state(false);
    Thread::stop();
    Connections::instance().stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
