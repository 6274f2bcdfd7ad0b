// rules list|add|remove|test: the scoring rules of Rules.txt from the command
// line, numbered from 1 as the rules window lists them.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/clock.h"
#include "base/text.h"
#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "storage/killfile.h"
#include "storage/rules.h"
#include "storage/storage_tree.h"

namespace cli {

namespace {

// The killfile first: a first start makes the rules from it.
bool rulesStart() {
    // If this fails, Rules is not started and the caller must not call rulesStop.
    if (!Killfile::start()) return false;
    return Rules::start();
}

// Stops in the reverse order of rulesStart.
void rulesStop() {
    Rules::stop();
    Killfile::Stop();
}

// Rules go to standard output, numbered from 1 with a tab, so that remove can take the number
// shown. Lines of the file that could not be read go to standard error and do not disturb that
// output.
void listRules() {
    std::vector<Rule> list = Rules::list();
    for (size_t i = 0; i < list.size(); ++i) std::printf("%zu\t%s\n", i + 1, RuleSet::format(list[i]).c_str());
    for (const auto &p : Rules::problems())
        std::fprintf(stderr, "%s line %lu is not read: %s\n", Rules::path().c_str(), p.first, p.second.c_str());
}

// Takes a whole number from 1 up. The limit of 9 digits keeps atol within range even where long
// has 32 bits: 999999999 still fits. "0" is refused by the last test, and out may have been
// written even when the result is false.
bool numberArg(const std::string &text, size_t *out) {
    if (text.empty() || !Text::digits(text.c_str()) || text.size() > 9) return false;
    *out = size_t(atol(text.c_str()));
    return *out >= 1;
}

// Builds a rule from the options, checks it here as far as the command line goes, and leaves the
// rest to Rules::add. Nothing is changed until that call, so the usage errors before it leave the
// rules as they were.
int add(const Args &args) {
    Rule r;
    r.header = args.value("--header");
    if (r.header.empty()) return usageError("rules", "add needs --header NAME");
    // ways and ops run in parallel: the option at index i stands for the operator at index i. A
    // new option needs an entry at the same place in both, and its name in the error text below
    // and in rulesCommand.
    const char *ways[] = {"--contains", "--is", "--wildcard", "--regex", "--less", "--more", "--equal"};
    const Rule::Op ops[] = {Rule::Op::contains, Rule::Op::is,   Rule::Op::wildcard, Rule::Op::regex,
                            Rule::Op::less,     Rule::Op::more, Rule::Op::equal};
    // The loop does not stop at the first match but counts them all, so that two conditions in one
    // rule are noticed and refused.
    int given = 0;
    for (size_t i = 0; i < std::size(ways); ++i)
        if (args.given(ways[i])) {
            ++given;
            r.op = ops[i];
            r.text = args.value(ways[i]);
        }
    if (given != 1) return usageError("rules", "one of --contains, --is, --wildcard, --regex, --less, --more, --equal");
    // Equal means both or neither was given; just one of the two is accepted.
    if (args.given("--score") == args.given("--action")) return usageError("rules", "one of --score N or --action A");
    if (args.given("--score")) {
        std::string s = args.value("--score");
        char *end = nullptr;
        long v = strtol(s.c_str(), &end, 10);
        // *end catches trailing characters, as in "5x". An empty text needs its own test, because
        // strtol returns 0 for it with end at the terminator. A number too large for long is
        // clamped by strtol and then fails the range test.
        if (s.empty() || *end || v < -Rule::scoreMax || v > Rule::scoreMax)
            return usageError("rules", "--score takes a whole number from -1000000 to 1000000");
        // Only --score sets this action. The name "score" is refused for --action, since it would
        // come without a number.
        r.action = Rule::Action::score;
        r.score = int32_t(v);
    } else if (!Rule::actionFromName(args.value("--action"), &r.action) || r.action == Rule::Action::score) {
        return usageError("rules", "--action takes kill, hide, read, watch, download or ignore");
    }
    r.groups = args.value("--groups");
    r.negate = args.has("--not");
    r.matchCase = args.has("--case");
    // Without --days the field keeps the value a new Rule has.
    if (args.given("--days")) {
        size_t days;
        if (!numberArg(args.value("--days"), &days) || days > size_t(Rule::daysMax))
            return usageError("rules", "--days takes a number from 1 to 36500");
        r.days = int32_t(days);
    }
    std::string why;
    // Two steps: the rule is first taken into the rules in memory, which may refuse it with a
    // reason, and only then written to the file.
    if (!Rules::add(r, &why)) {
        problem("the rule is refused: " + why);
        return exitFailed;
    }
    if (!Rules::save()) {
        problem(Rules::path() + ": cannot be written");
        return exitFailed;
    }
    // The length of the list after the add is printed as the rule's number, in the same form as
    // rules list uses.
    std::printf("%zu\t%s\n", Rules::list().size(), RuleSet::format(r).c_str());
    return exitOk;
}

// What each rule matches among the stored messages of a newsgroup.
int test(const Args &args, Session &session) {
    if (args.operands.size() != 2) return usageError("rules", "test needs one newsgroup name");
    if (!session.startStorage()) return exitFailed;
    StorageTree::Node server;
    if (!serverPick(args.value("--server"), &server)) return exitFailed;
    const std::string &name = args.operands[1];
    StorageTree::Node g;
    bool found = false;
    // found is tested before groupNext is called, so a hit ends the loop before g is overwritten
    // with the next newsgroup.
    for (unsigned long i = 0; !found && StorageTree::instance().groupNext(server.inode, &g, i); ++i)
        found = Text::equal(g.name, name, false);
    if (!found) {
        problem(name + ": not subscribed on " + server.name);
        return exitFailed;
    }
    // The shared pointer keeps this rule set alive and the same for the whole run, so the indexes
    // in matched and applies.which stay valid.
    std::shared_ptr<const RuleSet> set = Rules::current();
    RuleSet::Group applies = set->forGroup(g.name);
    // One list for each rule, by its index from 0, including rules that do not apply to this
    // newsgroup; their lists stay empty.
    std::vector<std::vector<std::string>> matched(set->size());
    // Taken once, so that rules depending on time judge all messages against the same moment.
    const int64_t now = Clock::timeGet();
    size_t seen = 0;
    // If the folder cannot be opened, the loop is passed over and the rules that apply report "0
    // of 0".
    if (DIR *d = opendir(g.path)) {
        while (struct dirent *e = readdir(d)) {
            if (!MessageFile::nameIsMessage(e->d_name)) continue;
            std::string path = Text::pathJoin(g.path, e->d_name);
            MessageFile::Data data;
            if (!MessageFile::fileData(&data, path.c_str())) continue;
            // Counts only messages whose data could be read. This is the second number in "3 of
            // 120".
            ++seen;
            RuleArticle a = Rules::article(data, g.name);
            for (uint32_t i : applies.which)
                if (set->matches(i, a, now))
                    matched[i].push_back(std::string(data.subject ? data.subject : "") + "\t" + path);
            // Freed only after the last use: the subject is read from data in the loop above, and
            // the article was made from it.
            MessageFile::fileFree(&data);
        }
        closedir(d);
    }
    for (size_t i = 0; i < set->size(); ++i) {
        // Tells "matched nothing" from "was not tried": a rule outside applies.which is listed
        // with its own text and not with a count of 0.
        bool here = std::find(applies.which.begin(), applies.which.end(), uint32_t(i)) != applies.which.end();
        std::printf("%zu\t%s\t%s\n", i + 1, RuleSet::format(set->rule(i)).c_str(),
                    here ? (std::to_string(matched[i].size()) + " of " + std::to_string(seen)).c_str()
                         : "not for this newsgroup");
        for (const std::string &m : matched[i]) std::printf("\t%s\n", m.c_str());
    }
    return exitOk;
}

} // namespace

int rulesCommand(Session &session, const std::vector<std::string> &in) {
    Args args;
    int exitCode;
    if (!commandArgs("rules", in, {"--not", "--case"},
                     {"--header", "--contains", "--is", "--wildcard", "--regex", "--less", "--more", "--equal",
                      "--score", "--action", "--groups", "--days", "--server"},
                     &args, &exitCode))
        return exitCode;
    if (args.operands.empty()) return usageError("rules", "say list, add, remove or test");
    const std::string &what = args.operands[0];
    if (what != "list" && what != "add" && what != "remove" && what != "test")
        return usageError("rules", "'" + what + "' is not list, add, remove or test");
    if ((what == "list" || what == "add") && args.operands.size() != 1)
        return usageError("rules", what + " takes no operand");
    if (what == "remove" && args.operands.size() != 2) return usageError("rules", "remove needs the rule's number");
    if (!session.startSettings()) return exitFailed;
    // Only add and remove write Rules.txt, so only they take the store lock; list and test just
    // read. The lock is taken before the rules are loaded, so the change is made to what is on
    // disk at that time.
    const bool changes = what == "add" || what == "remove";
    if (changes && !session.lockStore("rules " + what)) return exitFailed;
    if (!rulesStart()) return exitFailed;
    // From here on the branches set status instead of returning, so that rulesStop below is
    // reached whatever the outcome.
    int status = exitOk;
    if (what == "list") {
        listRules();
    } else if (what == "add") {
        status = add(args);
    } else if (what == "remove") {
        size_t n;
        // n is read only when numberArg has accepted the text. The upper limit also protects the
        // index n - 1 used below.
        if (!numberArg(args.operands[1], &n) || n > Rules::list().size()) {
            problem("there is no rule " + args.operands[1] + " (rules list numbers them)");
            status = exitFailed;
        } else {
            // The text is made before the removal, as the rule is gone from the list afterwards.
            // User numbers start at 1 and the list at 0, hence n - 1.
            std::string line = RuleSet::format(Rules::list()[n - 1]);
            if (!Rules::remove(n - 1) || !Rules::save()) {
                problem(Rules::path() + ": cannot be written");
                status = exitFailed;
            } else {
                std::fprintf(stderr, "removed: %s\n", line.c_str());
            }
        }
    } else {
        status = test(args, session);
    }
    rulesStop();
    return status;
}

} // namespace cli
