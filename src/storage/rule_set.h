// Scoring rules: what one rule says, its line in "Rules.txt", and a set of
// them compiled for matching the headers of many articles. Storage layer: uses
// base and RE2; no file access (Rules owns the file).
//
// A line of the file reads, for example,
//   score -50 Subject contains "make money"
//   kill Poster is "Jane Doe <jane@example.com>" groups "alt.*" days 180 last "2027/01/05 10:00:00"
//   watch Thread is "<root@example.com>"
//   score +20 Lines > 100 case
// that is: the action (with its points for "score"), a header name, "not"
// when the match is turned round, the way to match, the text, then options.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace re2 {
class RE2;
}

struct Rule {
    enum class Action : uint8_t { score, kill, hide, read, watch, download, ignore };
    // less/more/equal compare numbers (Lines, Bytes, Age in days).
    enum class Op : uint8_t { contains, is, wildcard, regex, less, more, equal, atMost, atLeast };

    Action action = Action::score;
    int32_t score = 0;  // points for Action::score
    std::string header; // as written: "Subject", "From", "X-No-Archive" ...
    bool negate = false;
    Op op = Op::contains;
    std::string text;
    std::string groups;     // comma-separated newsgroup wildcards; empty: every group
    bool matchCase = false; // text compared as written
    int32_t days = 0;       // lapses this many days after `last`; 0: never
    int64_t last = 0;       // microseconds: the last match, or when the rule was made
    uint64_t id = 0;        // this run's identity of the rule (counts follow it across edits)

    static constexpr int32_t scoreMax = 1000000;
    static constexpr int32_t daysMax = 36500;
    static const char *actionName(Action a);
    static const char *opName(Op o);
    static bool actionFromName(std::string_view name, Action *a);
    static bool opFromName(std::string_view name, Op *o);
    static bool opIsNumeric(Op o) { return o >= Op::less; }
};

// The headers of one article as the rules see them. Views only: the caller
// keeps the text alive while it is matched. Missing text is empty; a missing
// number is negative (date: INT64_MIN).
struct RuleArticle {
    std::string_view group; // the newsgroup the article is stored in
    std::string_view subject, from, author, email, msgid, references, newsgroups, xref;
    int64_t date = INT64_MIN; // microseconds since 1970
    int64_t lines = -1, bytes = -1;
    // Further header lines by name (overview extras, or a parsed header).
    const std::vector<std::pair<std::string, std::string>> *extra = nullptr;
};

// What the rules say of one article, before and after the thresholds.
struct RuleVerdict {
    int32_t score = 0;
    bool kill = false, hide = false, read = false, watch = false, download = false;
    bool matched = false; // any rule matched

    // The flags kept with a stored article (its "VELLOMARK:rulemarks").
    static constexpr uint32_t markHidden = 1, markWatched = 2;
    // The mark-read threshold folded in; watch keeps what kill, hide and the
    // threshold would take. Hiding and highlighting by score are decided when
    // a row is shown, so that a changed threshold needs no new pass.
    void settle(int32_t readBelow);
    uint32_t marks() const { return (hide ? markHidden : 0) | (watch ? markWatched : 0); }
};

class RuleSet {
public:
    // One line of the file as read: a rule, or a line kept as it was.
    struct Line {
        enum Kind : uint8_t { rule, comment, blank, damaged } kind = blank;
        std::string raw; // the line as read (comments, blanks, damaged lines)
        Rule value;
    };

    RuleSet();
    ~RuleSet();
    RuleSet(const RuleSet &) = delete;
    RuleSet &operator=(const RuleSet &) = delete;

    // ---- the file format
    // One line into a rule; false with a short reason in *error.
    [[nodiscard]] static bool parse(std::string_view line, Rule *out, std::string *error);
    static std::string format(const Rule &rule);
    // Whole file text into lines; damaged lines are kept as they were, their
    // numbers (from 1) and reasons in `problems`.
    static std::vector<Line> parseFile(std::string_view text,
                                       std::vector<std::pair<unsigned long, std::string>> *problems);
    static std::string formatFile(const std::vector<Line> &lines);
    // Whether the text of a match compiles (regular expressions, numbers).
    [[nodiscard]] static bool check(const Rule &rule, std::string *error);

    // ---- matching
    // The rules in order; a rule that does not compile matches nothing.
    void assign(std::vector<Rule> rules);
    size_t size() const { return rules_.size(); }
    const Rule &rule(size_t i) const;

    // The rules that apply in one newsgroup (an empty name: all of them).
    class Group {
    public:
        const RuleSet *set = nullptr;
        std::vector<uint32_t> which;
        // Whether any of them looks at the poster's name and address split
        // from From, or at the date: the caller works those out only then.
        bool needsPoster = false, needsDate = false;
        bool empty() const { return which.empty(); }
    };
    Group forGroup(std::string_view group) const;
    // Every rule of the group against one article. `hits`, when given, gets one
    // count per rule of the set (sized by the call) raised for each match.
    RuleVerdict evaluate(const Group &group, const RuleArticle &article, int64_t now,
                         std::vector<uint32_t> *hits = nullptr) const;
    // One rule against one article (the rules window's test box).
    bool matches(size_t index, const RuleArticle &article, int64_t now) const;

    // Newsgroup and header wildcards: '*' any run, '?' one byte, '[...]'
    // a class; case folded for ASCII when asked.
    static bool wildcard(std::string_view pattern, std::string_view text, bool matchCase);

private:
    struct Compiled;
    struct Fields;
    bool matchOne(const Compiled &c, Fields &fields) const;
    std::vector<std::unique_ptr<Compiled>> rules_;
};
