/*
 * Turns rule lines into Rule values and back, and matches compiled rules against article headers.
 * On the text side parseFile hands each line to parse, which uses tokenize and check; formatFile
 * goes back through format and quote. On the matching side assign compiles the rules into rules_,
 * forGroup picks the indices that apply to a newsgroup, and evaluate runs those through matchOne
 * with one Fields shared for the article. The indices in a Group and in the hit counts are
 * positions in rules_, so a Group has to be made again after another assign. evaluate does not
 * call RuleVerdict::settle; the caller applies the threshold to the finished verdict.
 */
#include "storage/rule_set.h"

#include <re2/re2.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/text.h"

namespace {
// The LL factors make the product 64-bit; 86,400,000,000 does not fit in 32 bits.
constexpr int64_t usecsPerDay = 86400LL * 1000000LL;

// The headers a rule can name with a meaning of their own; anything else is
// looked up by name among the article's further header lines.
enum FieldId : uint8_t {
    fSubject,
    fFrom,
    fAuthor,
    fEmail,
    fPoster,
    fMsgid,
    fReferences,
    fNewsgroups,
    fXref,
    fThread,
    fLines,
    fBytes,
    fAge,
    fOther,
    // Equal to fOther, so the per-field arrays in Fields have no slot for fOther. Such headers go
    // through Fields::other, and Fields::text must not be called with fOther.
    fieldCount = fOther
};

struct FieldName {
    const char *name;
    FieldId id;
};
const FieldName fieldNames[] = {
    {"Subject", fSubject},       {"From", fFrom},     {"Author", fAuthor},    {"Email", fEmail},
    {"E-Mail", fEmail},          {"Poster", fPoster}, {"Message-ID", fMsgid}, {"References", fReferences},
    {"Newsgroups", fNewsgroups}, {"Xref", fXref},     {"Thread", fThread},    {"Lines", fLines},
    {"Bytes", fBytes},           {"Age", fAge},
};

// Cannot fail: a name missing from the table gives fOther, and the header is then looked up by its
// written name for each article. Case is ignored, so "subject" and "Subject" give the same field.
FieldId fieldOf(std::string_view name) {
    for (const FieldName &f : fieldNames)
        if (Text::equal(name, f.name, false)) return f.id;
    return fOther;
}

bool numericField(FieldId f) { return f == fLines || f == fBytes || f == fAge; }

void lowerInto(std::string *out, std::string_view text) {
    out->resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) (*out)[i] = Text::lower(text[i]);
}

// Reads a whole decimal number with an optional sign. All of the trimmed text has to be used up:
// "+12" passes, "12k" and "" fail. *value is written only on success. The length limit counts the
// sign too; 9223372036854775807 has 19 characters and still passes.
bool parseNumber(std::string_view text, int64_t *value) {
    std::string t(Text::trim(text));
    if (t.empty() || t.size() > 19) return false;
    char *end = nullptr;
    // strtoll leaves errno alone on success, so a value left by an earlier call would make a good
    // number look out of range.
    errno = 0;
    long long v = strtoll(t.c_str(), &end, 10);
    if (errno || !end || *end) return false;
    *value = v;
    return true;
}

// "YYYY/MM/DD HH:MM:SS" in GMT.
std::string dateText(int64_t usecs) {
    time_t seconds = time_t(usecs / 1000000);
    struct tm t;
    if (!gmtime_r(&seconds, &t)) return "1970/01/01 00:00:00";
    char text[40];
    snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min, t.tm_sec);
    return text;
}

// Accepts a date alone (three fields read, time 00:00:00) or a date with a full time (six fields).
// *usecs is written only on success.
bool dateParse(std::string_view text, int64_t *usecs) {
    std::string t(text);
    struct tm tm = {};
    int year, month, day, hour = 0, minute = 0, second = 0;
    char tail = 0;
    // The last %c catches a character left over after a full time: "2027/01/05 10:00:00x" reads
    // seven items and is refused below, as is "2027/01/05 10:00" with five.
    int n = sscanf(t.c_str(), "%d/%d/%d %d:%d:%d%c", &year, &month, &day, &hour, &minute, &second, &tail);
    if ((n != 3 && n != 6) || year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return false;
    // struct tm counts years from 1900 and months from 0, so 2027/01/05 becomes 127, 0, 5. timegm
    // takes the fields as GMT, matching gmtime_r in dateText.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    *usecs = int64_t(timegm(&tm)) * 1000000;
    return true;
}

// Splits a line into words; a word in double quotes may hold blanks, with \"
// and \\ inside it. `quoted` says which words were quoted.
bool tokenize(std::string_view line, std::vector<std::string> *words, std::vector<bool> *quoted, std::string *error) {
    // `words` and `quoted` grow in step, one entry each per word. The quoted flag lets parse tell
    // the keyword not from the text "not", and an empty pair of quotes still gives a word, which
    // is empty. On failure both may hold the words read so far.
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
                    word += line[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    word += c;
                }
            }
            if (!closed) {
                *error = "a quoted text has no closing quote";
                return false;
            }
            // Text straight after the closing quote is an error, not a second word: "a"b is
            // refused. A quote inside an unquoted word, as in a"b, is an ordinary character.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
                *error = "a quoted text runs into the next word";
                return false;
            }
            quoted->push_back(true);
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
            quoted->push_back(false);
        }
        words->push_back(std::move(word));
    }
    return true;
}

// A backslash is doubled only where it would be read as an escape (before a
// quote, a backslash or the closing quote), so regular expressions stay as
// they were typed.
std::string quote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"' || (c == '\\' && (i + 1 == text.size() || text[i + 1] == '"' || text[i + 1] == '\\'))) out += '\\';
        out += c;
    }
    return out + "\"";
}

// '*' any run, '?' one byte, "[a-z]" and "[!a-z]" (or "[^...]") classes. The
// last star is where a mismatch goes back to, so no text costs more than
// pattern length times text length.
bool globMatch(std::string_view p, std::string_view t) {
    // starP is the place of the last star in the pattern, npos before the first one; starT is
    // where the text after that star's run is currently tried. For "a*bc" on "abbc" the star first
    // takes nothing, c fails against the second b, starT moves from 1 to 2, and "bc" then matches
    // the rest.
    size_t pi = 0, ti = 0, starP = std::string_view::npos, starT = 0;
    // Tests one byte against the class opening at p[at]: 1 for a match, 0 for none, -1 when the
    // class never closes. *next is set past the closing bracket except in the -1 case.
    auto classMatch = [&](size_t at, char c, size_t *next) {
        size_t i = at + 1;
        bool negated = i < p.size() && (p[i] == '!' || p[i] == '^');
        if (negated) ++i;
        bool found = false, first = true;
        // A closing bracket in first place is a member, so "[]a]" matches ']' or 'a'.
        while (i < p.size() && (first || p[i] != ']')) {
            first = false;
            char lo = p[i], hi = lo;
            // A '-' just before the closing bracket is no range: "[a-]" matches 'a' or '-'.
            if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
                hi = p[i + 2];
                i += 3;
            } else {
                ++i;
            }
            // Compared as unsigned bytes, since plain char may be signed and would put bytes above
            // 127 below the ASCII ones.
            if ((unsigned char)c >= (unsigned char)lo && (unsigned char)c <= (unsigned char)hi) found = true;
        }
        if (i >= p.size()) return -1; // no closing bracket: a plain '['
        *next = i + 1;
        return found != negated ? 1 : 0;
    };
    while (ti < t.size()) {
        if (pi < p.size()) {
            char pc = p[pi];
            if (pc == '*') {
                starP = pi++;
                starT = ti;
                continue;
            }
            if (pc == '?') {
                ++pi;
                ++ti;
                continue;
            }
            if (pc == '[') {
                size_t next = 0;
                int r = classMatch(pi, t[ti], &next);
                if (r == 1) {
                    pi = next;
                    ++ti;
                    continue;
                }
                if (r == -1 && t[ti] == '[') {
                    ++pi;
                    ++ti;
                    continue;
                }
            } else if (pc == t[ti]) {
                ++pi;
                ++ti;
                continue;
            }
        }
        // Reached on a mismatch, or when the pattern is used up with text left. Without an earlier
        // star nothing can be retried; with one, the star takes one more byte and the pattern
        // resumes just after it. Earlier stars need no retry, because a longer run of the last
        // star covers the same cases.
        if (starP == std::string_view::npos) return false;
        pi = starP + 1;
        ti = ++starT;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // The text is used up here, so what remains of the pattern may only be stars, which match the
    // empty run.
    return pi == p.size();
}
} // namespace

// ---- names -----------------------------------------------------------------------------------

namespace {
// Indexed by the enum values, so this list and opNames must keep the order of Rule::Action and
// Rule::Op. The names are also the words of the file format; renaming one makes lines already
// written unreadable.
const char *const actionNames[] = {"score", "kill", "hide", "read", "watch", "download", "ignore"};
const char *const opNames[] = {"contains", "is", "wildcard", "regex", "<", ">", "=", "<=", ">="};
} // namespace

const char *Rule::actionName(Action a) { return actionNames[size_t(a)]; }
const char *Rule::opName(Op o) { return opNames[size_t(o)]; }

bool Rule::actionFromName(std::string_view name, Action *a) {
    for (size_t i = 0; i < std::size(actionNames); ++i)
        if (Text::equal(name, actionNames[i], false)) {
            *a = Action(i);
            return true;
        }
    return false;
}

bool Rule::opFromName(std::string_view name, Op *o) {
    for (size_t i = 0; i < std::size(opNames); ++i)
        if (Text::equal(name, opNames[i], false)) {
            *o = Op(i);
            return true;
        }
    // A second spelling accepted on reading only: format writes "regex" for it, so such a line
    // changes its wording when written again.
    if (Text::equal(name, "matches", false)) {
        *o = Op::regex;
        return true;
    }
    return false;
}

// The order matters: the threshold may set read, and watch then takes it back. With score -60 and
// readBelow -50, read becomes true, but stays false for a watched article. The test is strict, so
// a score equal to readBelow sets nothing. download and score are left as they were.
void RuleVerdict::settle(int32_t readBelow) {
    if (score < readBelow) read = true;
    if (watch) kill = hide = read = false;
}

// ---- lines -----------------------------------------------------------------------------------

bool RuleSet::parse(std::string_view line, Rule *out, std::string *error) {
    // Lets the code below write *error without testing for null when the caller wants no reason.
    std::string scratch;
    if (!error) error = &scratch;
    error->clear();
    std::vector<std::string> w;
    std::vector<bool> quoted;
    if (!tokenize(line, &w, &quoted, error)) return false;
    // Built up here and moved to *out only after check has passed, so a refused line leaves *out
    // untouched.
    Rule r;
    size_t i = 0;
    auto need = [&](const char *what) {
        if (i < w.size()) return true;
        *error = std::string("the line ends before ") + what;
        return false;
    };
    if (!need("the action")) return false;
    // The action and the way to match must stand unquoted; in quotes they are refused even when
    // the word is right.
    if (quoted[i] || !Rule::actionFromName(w[i], &r.action)) {
        *error = "\"" + w[i] + "\" is no action (score, kill, hide, read, watch, download, ignore)";
        return false;
    }
    ++i;
    if (r.action == Rule::Action::score) {
        if (!need("the points")) return false;
        int64_t points;
        if (!parseNumber(w[i], &points) || points < -Rule::scoreMax || points > Rule::scoreMax) {
            *error = "\"" + w[i] + "\" is no score (a whole number from -1000000 to 1000000)";
            return false;
        }
        r.score = int32_t(points);
        ++i;
    }
    if (!need("the header name")) return false;
    r.header = w[i++];
    if (r.header.empty() || r.header.find(':') != std::string::npos) {
        *error = "\"" + r.header + "\" is no header name";
        return false;
    }
    // Only an unquoted "not" turns the match round. It can't be taken for the text to match, since
    // the way to match has to come first.
    if (i < w.size() && !quoted[i] && Text::equal(w[i], "not", false)) {
        r.negate = true;
        ++i;
    }
    if (!need("the way to match")) return false;
    if (quoted[i] || !Rule::opFromName(w[i], &r.op)) {
        *error = "\"" + w[i] + "\" is no way to match (contains, is, wildcard, regex, <, >, =, <=, >=)";
        return false;
    }
    ++i;
    if (!need("the text to match")) return false;
    r.text = w[i++];
    while (i < w.size()) {
        // i already points past the key, hence quoted[i - 1]. "case" stands alone, while the other
        // options take the next word as their value; a key with nothing after it gets the same
        // message as an unknown one. When an option is repeated, the last one wins.
        const std::string &key = w[i++];
        if (!quoted[i - 1] && Text::equal(key, "case", false)) {
            r.matchCase = true;
            continue;
        }
        if (quoted[i - 1] || i >= w.size()) {
            *error = "\"" + key + "\" is no option (groups, days, last, case)";
            return false;
        }
        const std::string &value = w[i++];
        int64_t n;
        if (Text::equal(key, "groups", false)) {
            r.groups = value;
        } else if (Text::equal(key, "days", false)) {
            if (!parseNumber(value, &n) || n < 0 || n > Rule::daysMax) {
                *error = "\"" + value + "\" is no number of days (0 to 36500)";
                return false;
            }
            r.days = int32_t(n);
        } else if (Text::equal(key, "last", false)) {
            if (!dateParse(value, &r.last)) {
                *error = "\"" + value + "\" is no date (YYYY/MM/DD HH:MM:SS)";
                return false;
            }
        } else {
            *error = "\"" + key + "\" is no option (groups, days, last, case)";
            return false;
        }
    }
    if (!check(r, error)) return false;
    *out = std::move(r);
    return true;
}

// Checks only what depends on the operator: a number for the comparing ones, a pattern that
// compiles for regex. Any text passes for the others. The compiled pattern is thrown away; assign
// builds its own with the rule's case setting.
bool RuleSet::check(const Rule &r, std::string *error) {
    std::string scratch;
    if (!error) error = &scratch;
    if (Rule::opIsNumeric(r.op)) {
        int64_t n;
        if (!parseNumber(r.text, &n)) {
            *error = "\"" + r.text + "\" is no number to compare with";
            return false;
        }
    }
    if (r.op == Rule::Op::regex) {
        RE2::Options o;
        // RE2 logs patterns it can't compile unless told not to; the reason goes to the caller in
        // *error instead.
        o.set_log_errors(false);
        RE2 re(r.text, o);
        if (!re.ok()) {
            *error = "the regular expression does not compile: " + re.error();
            return false;
        }
    }
    return true;
}

// Writes the parts in the order parse expects: action, points, header, "not", operator, text,
// options. Positive points get a plus sign (20 becomes "+20"); negative ones bring their own sign
// and zero has none.
std::string RuleSet::format(const Rule &r) {
    std::string out = Rule::actionName(r.action);
    if (r.action == Rule::Action::score)
        out += r.score > 0 ? " +" + std::to_string(r.score) : " " + std::to_string(r.score);
    // A header name goes without quotes unless it is empty or holds a blank, a tab or a quote,
    // where tokenize would not read it back as the same single word.
    bool plainHeader = !r.header.empty() && r.header.find_first_of(" \t\"") == std::string::npos;
    out += " " + (plainHeader ? r.header : quote(r.header));
    if (r.negate) out += " not";
    out += " ";
    out += Rule::opName(r.op);
    out += " " + (Rule::opIsNumeric(r.op) ? std::string(Text::trim(r.text)) : quote(r.text));
    if (!r.groups.empty()) out += " groups " + quote(r.groups);
    if (r.matchCase) out += " case";
    if (r.days > 0) out += " days " + std::to_string(r.days);
    // `last` counts only together with a lapse in days, so it is dropped without one. dateText
    // cuts fractions of a second, so a time read back may be up to a second earlier than the one
    // in memory.
    if (r.days > 0 && r.last > 0) out += " last " + quote(dateText(r.last));
    return out;
}

// Gives one Line per line of text, in order, so that formatFile can write comments, blanks and
// damaged lines back in their places. A newline at the end of the text adds no extra blank line.
std::vector<RuleSet::Line> RuleSet::parseFile(std::string_view text,
                                              std::vector<std::pair<unsigned long, std::string>> *problems) {
    std::vector<Line> lines;
    unsigned long number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string raw(text.substr(start, end - start));
        start = end + 1;
        ++number;
        // Takes off the carriage return of a CRLF ending. raw is what formatFile writes, so such a
        // file comes out with plain newlines.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        Line l;
        std::string_view trimmed = Text::trim(std::string_view(raw));
        if (trimmed.empty()) {
            l.kind = Line::blank;
        } else if (trimmed[0] == '#') {
            l.kind = Line::comment;
        } else {
            std::string why;
            // The zero byte is looked for first, and parse is then not run at all; `why` stays
            // empty, which is how the branch below knows to supply that reason itself.
            if (raw.find('\0') == std::string::npos && parse(trimmed, &l.value, &why)) {
                l.kind = Line::rule;
            } else {
                l.kind = Line::damaged;
                if (why.empty()) why = "the line holds a zero byte";
                if (problems) problems->emplace_back(number, why);
            }
        }
        l.raw = std::move(raw);
        lines.push_back(std::move(l));
    }
    return lines;
}

// Rules are written afresh from their values, so edits to Line::value take effect and spacing is
// normalised; the other kinds are written from raw. Each line gets a newline, the last one too.
std::string RuleSet::formatFile(const std::vector<Line> &lines) {
    std::string out;
    for (const Line &l : lines) {
        out += l.kind == Line::rule ? format(l.value) : l.raw;
        out += '\n';
    }
    return out;
}

// Folding applies to the pattern as well, classes included: "[A-Z]" becomes "[a-z]" and matches
// letters of either case.
bool RuleSet::wildcard(std::string_view pattern, std::string_view text, bool matchCase) {
    if (matchCase) return globMatch(pattern, text);
    std::string p, t;
    lowerInto(&p, pattern);
    lowerInto(&t, text);
    return globMatch(p, t);
}

// ---- matching --------------------------------------------------------------------------------

struct RuleSet::Compiled {
    // One rule made ready for matching. `number` is set only for the comparing operators and `re`
    // only for regex, both only while `valid` holds; an invalid rule still keeps its place in
    // rules_.
    Rule rule;
    FieldId field = fOther;
    bool valid = true;
    std::string needle; // the text, folded unless matchCase
    int64_t number = 0;
    std::unique_ptr<RE2> re;
    std::vector<std::pair<std::string, bool>> groups; // lower-case wildcard, excluded
};

// The article's texts, each folded to lower case once however many rules ask.
struct RuleSet::Fields {
    // A reference, not a copy: the article and the texts its views point to must outlive this
    // object.
    const RuleArticle &a;
    int64_t now;
    std::string folded[fieldCount];
    // Needed beside `folded`, because an empty folded string may also be the result for an empty
    // header.
    bool have[fieldCount] = {};
    // poster is put together once on demand. number and otherFolded are scratch space overwritten
    // by the next rule that needs them, so a view of either is good only within one matchOne call.
    std::string poster, number, otherFolded;

    Fields(const RuleArticle &article, int64_t when) : a(article), now(when) {}

    std::string_view raw(FieldId f) {
        switch (f) {
        case fSubject: return a.subject;
        case fFrom: return a.from;
        case fAuthor: return a.author;
        case fEmail: return a.email;
        case fPoster:
            if (poster.empty() && (!a.author.empty() || !a.email.empty())) {
                poster.assign(a.author);
                poster += " <";
                poster += a.email;
                poster += '>';
            }
            return poster;
        case fMsgid: return a.msgid;
        case fReferences: return a.references;
        case fNewsgroups: return a.newsgroups;
        case fXref: return a.xref;
        default: return {};
        }
    }
    // The view points either into the article or into this object's own cache. Each field has its
    // own slot, so matchOne can hold the views of two fields at once.
    std::string_view text(FieldId f, bool matchCase) {
        std::string_view r = raw(f);
        if (matchCase) return r;
        if (!have[f]) {
            lowerInto(&folded[f], r);
            have[f] = true;
        }
        return folded[f];
    }
    // A number of Lines, Bytes or Age; false when the article has none.
    bool value(FieldId f, int64_t *v) const {
        switch (f) {
        case fLines: *v = a.lines; return a.lines >= 0;
        case fBytes: *v = a.bytes; return a.bytes >= 0;
        case fAge:
            // The marker for a missing date has to be caught before the subtraction, which could
            // overflow with it. The division drops the part day: an article 36 hours old has age
            // 1.
            if (a.date == INT64_MIN) return false;
            *v = (now - a.date) / usecsPerDay;
            return true;
        default: return false;
        }
    }
    // The first entry of that name wins, in any case of letters. *value is left alone when nothing
    // is found, which matchOne relies on for its empty text.
    bool other(std::string_view name, std::string_view *value) const {
        if (!a.extra) return false;
        for (const auto &e : *a.extra)
            if (Text::equal(e.first, name, false)) {
                *value = e.second;
                return true;
            }
        return false;
    }
};

RuleSet::RuleSet() = default;
RuleSet::~RuleSet() = default;

// Replaces the whole set. Every rule given gets an entry, invalid ones included, so that position
// i here is position i in the caller's list; forGroup, evaluate and matches use that number.
void RuleSet::assign(std::vector<Rule> rules) {
    rules_.clear();
    rules_.reserve(rules.size());
    for (Rule &r : rules) {
        auto c = std::make_unique<Compiled>();
        c->field = fieldOf(r.header);
        c->valid = check(r, nullptr);
        if (c->valid && Rule::opIsNumeric(r.op)) (void)parseNumber(r.text, &c->number);
        if (r.matchCase) {
            c->needle = r.text;
        } else {
            lowerInto(&c->needle, r.text);
        }
        if (c->valid && r.op == Rule::Op::regex) {
            RE2::Options o;
            o.set_log_errors(false);
            // The pattern itself is not folded: lowering it would turn \S into \s and \D into \d.
            // RE2 ignores case instead.
            o.set_case_sensitive(r.matchCase);
            c->re = std::make_unique<RE2>(r.text, o);
            c->valid = c->re->ok();
        }
        std::string_view g = r.groups;
        // Splits the list at commas: "alt.*, !alt.test" gives "alt.*" as including and "alt.test"
        // as excluded. Empty pieces, or a lone "!", are skipped, and a list of nothing else leaves
        // the rule applying to every group.
        while (!g.empty()) {
            size_t comma = g.find(',');
            std::string_view one = Text::trim(g.substr(0, comma));
            g = comma == std::string_view::npos ? std::string_view() : g.substr(comma + 1);
            bool excluded = !one.empty() && one[0] == '!';
            if (excluded) one.remove_prefix(1);
            if (one.empty()) continue;
            std::string folded;
            lowerInto(&folded, one);
            c->groups.emplace_back(std::move(folded), excluded);
        }
        // Moved last, because the steps above still read r's text, groups and header.
        c->rule = std::move(r);
        rules_.push_back(std::move(c));
    }
}

// Keeps the order of rules_ and leaves out invalid rules, so evaluate need not test them again.
// The result points back to this set and must not outlive it.
RuleSet::Group RuleSet::forGroup(std::string_view group) const {
    Group out;
    out.set = this;
    std::string folded;
    lowerInto(&folded, group);
    for (size_t i = 0; i < rules_.size(); ++i) {
        const Compiled &c = *rules_[i];
        if (!c.valid) continue;
        bool in = c.groups.empty() || group.empty();
        if (!in) {
            bool anyIncluding = false;
            // A list of exclusions only starts from "in", one with an including pattern from
            // "out"; after that the last pattern that matches decides. With "alt.*,!alt.test" the
            // group alt.test is first let in, then put out, and comp.misc never gets in. With
            // "!alt.test" alone comp.misc is in.
            for (const auto &g : c.groups) anyIncluding = anyIncluding || !g.second;
            in = !anyIncluding;
            for (const auto &g : c.groups)
                if (globMatch(g.first, folded)) in = !g.second;
        }
        if (!in) continue;
        out.which.push_back(uint32_t(i));
        out.needsPoster = out.needsPoster || c.field == fAuthor || c.field == fEmail || c.field == fPoster;
        out.needsDate = out.needsDate || c.field == fAge;
    }
    return out;
}

namespace {
// Expects needle and text in the same case already, folded or as written. An empty needle is
// contained in every text, so such a "contains" rule hits always. A regular expression may match
// anywhere in the text unless it is anchored.
bool textMatch(Rule::Op op, std::string_view needle, std::string_view text, const RE2 *re) {
    switch (op) {
    case Rule::Op::contains: return text.find(needle) != std::string_view::npos;
    case Rule::Op::is: return text == needle;
    case Rule::Op::wildcard: return globMatch(needle, text);
    case Rule::Op::regex: return re && RE2::PartialMatch(text, *re);
    default: return false;
    }
}

bool numberMatch(Rule::Op op, int64_t value, int64_t against) {
    switch (op) {
    case Rule::Op::less: return value < against;
    case Rule::Op::more: return value > against;
    case Rule::Op::equal: return value == against;
    case Rule::Op::atMost: return value <= against;
    case Rule::Op::atLeast: return value >= against;
    default: return false;
    }
}

// Whether one Message-ID of a References value is `id`.
bool referencesHold(std::string_view references, std::string_view id) {
    // Looks for the ID as a whole entry, not as part of a longer one. IDs may stand without a
    // blank between them, so '>' before and '<' after also count as borders: "<b@y>" is found in
    // "<a@x><b@y>".
    size_t at = 0;
    while ((at = references.find(id, at)) != std::string_view::npos) {
        size_t end = at + id.size();
        bool startOk = at == 0 || references[at - 1] == ' ' || references[at - 1] == '\t' || references[at - 1] == '>';
        bool endOk =
            end == references.size() || references[end] == ' ' || references[end] == '\t' || references[end] == '<';
        if (startOk && endOk) return true;
        at = end;
    }
    return false;
}
} // namespace

// Decides one rule, "not" included, without looking at its groups or at `valid`; forGroup or
// matches has to have done that.
bool RuleSet::matchOne(const Compiled &c, Fields &f) const {
    const Rule &r = c.rule;
    if (Rule::opIsNumeric(r.op)) {
        int64_t v = 0;
        // The number comes from the article's own fields for Lines, Bytes and Age, and otherwise
        // from the header's text, which must be a number as a whole. Thread has no raw text, so a
        // comparison on it never matches.
        bool known = numericField(c.field) ? f.value(c.field, &v) : false;
        if (c.field == fOther) {
            std::string_view text;
            known = f.other(r.header, &text) && parseNumber(text, &v);
        } else if (!numericField(c.field)) {
            known = parseNumber(f.raw(c.field), &v);
        }
        if (!known) return false; // nothing to compare: neither side of "not"
        return numberMatch(r.op, v, c.number) != r.negate;
    }
    std::string_view text;
    bool hit;
    if (c.field == fThread) {
        std::string_view id = f.text(fMsgid, r.matchCase), refs = f.text(fReferences, r.matchCase);
        hit = r.op == Rule::Op::is
                  ? id == c.needle || referencesHold(refs, c.needle)
                  : textMatch(r.op, c.needle, id, c.re.get()) || textMatch(r.op, c.needle, refs, c.re.get());
    } else {
        if (c.field == fOther) {
            // Stays empty when the article has no such header. Unlike the comparisons above, a
            // text rule then goes on with empty text, so "X-No-Archive not contains yes" hits an
            // article without that header.
            std::string_view raw;
            (void)f.other(r.header, &raw);
            if (r.matchCase || r.op == Rule::Op::regex) {
                text = raw;
            } else {
                lowerInto(&f.otherFolded, raw);
                text = f.otherFolded;
            }
        } else if (numericField(c.field)) {
            int64_t v;
            // With a text operator the number is compared as its decimal digits: "Lines is 12"
            // hits 12 lines, while "Lines is 012" never does. A missing number gives empty text.
            f.number = f.value(c.field, &v) ? std::to_string(v) : std::string();
            text = f.number;
        } else {
            // A regular expression folds case itself and sees the text as written.
            text = f.text(c.field, r.matchCase || r.op == Rule::Op::regex);
        }
        hit = textMatch(r.op, c.needle, text, c.re.get());
    }
    return hit != r.negate;
}

// All rules of the group are tried; none ends the pass early, so a kill still lets later rules
// score and be counted. `group` must come from this set as it stands now, because its indices are
// used unchecked.
RuleVerdict RuleSet::evaluate(const Group &group, const RuleArticle &article, int64_t now,
                              std::vector<uint32_t> *hits) const {
    RuleVerdict v;
    if (group.which.empty()) return v;
    // Counts are added to what the caller's vector holds, so one vector can gather a whole run of
    // articles. A vector of another size is fitted to the set; with an empty group the call has
    // returned before this and leaves it untouched.
    if (hits && hits->size() != rules_.size()) hits->resize(rules_.size());
    Fields f(article, now);
    for (uint32_t i : group.which) {
        const Compiled &c = *rules_[i];
        if (!matchOne(c, f)) continue;
        v.matched = true;
        if (hits) ++(*hits)[i];
        switch (c.rule.action) {
        case Rule::Action::score:
            // Added in 64 bits and held within 100,000,000 either way after each rule, so the sum
            // can't overflow int32_t however many rules hit.
            v.score = int32_t(
                std::clamp<int64_t>(int64_t(v.score) + c.rule.score, -Rule::scoreMax * 100LL, Rule::scoreMax * 100LL));
            break;
        case Rule::Action::kill: v.kill = true; break;
        case Rule::Action::hide: v.hide = true; break;
        case Rule::Action::read: v.read = true; break;
        case Rule::Action::watch: v.watch = true; break;
        case Rule::Action::download: v.download = true; break;
        // Shorthand for hide and read together; it has no flag of its own in the verdict.
        case Rule::Action::ignore: v.hide = v.read = true; break;
        }
    }
    return v;
}

// Passes over the rule's groups and raises no count. An index out of range or a rule that does not
// compile gives false, even for a rule with "not".
bool RuleSet::matches(size_t index, const RuleArticle &article, int64_t now) const {
    if (index >= rules_.size() || !rules_[index]->valid) return false;
    Fields f(article, now);
    return matchOne(*rules_[index], f);
}

// The index is not checked. The reference stays good until the next assign, and rules that do not
// compile can be read here as well.
const Rule &RuleSet::rule(size_t i) const { return rules_[i]->rule; }
