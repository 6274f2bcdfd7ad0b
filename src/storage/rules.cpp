/*
 * Keeps the lines of the rules file, rules and other text alike, in one ordered list under a lock,
 * and hands out copies of the rules for matching. start() fills the list, an edit changes it and
 * calls rebuild() to put a fresh RuleSet in place of the old one, and writeLocked() turns the list
 * back into text. A download works through RuleRun, which takes the set when constructed and
 * reports its matches when destroyed; applyToFolder() judges stored messages with the same set but
 * reports nothing. Rules are matched up between these copies by id, not by place.
 */
#include "storage/rules.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/alert.h"
#include "base/clock.h"
#include "base/lock.h"
#include "base/text.h"
#include "files/disk_file.h"
#include "settings/schema.h"
#include "storage/killfile.h"
#include "storage/storage_paths.h"

namespace {
// The first letter goes in the highest byte: 0x4C, 0x4F, 0x4E and 0x47 make 0x4C4F4E47.
constexpr uint32_t typeLONG = ('L' << 24) | ('O' << 16) | ('N' << 8) | 'G';
constexpr int64_t usecsPerDay = 86400LL * 1000000LL;

const char *const fileHead =
    "# Scoring rules, one a line, read from the top:\n"
    "#   ACTION HEADER [not] MATCH TEXT [groups PATTERN] [case] [days N [last DATE]]\n"
    "# ACTION: score +N / score -N, kill, hide, read, watch, download, ignore.\n"
    "# MATCH: contains, is, wildcard, regex; <, >, =, <=, >= for Lines, Bytes and Age (days).\n"
    "# Lines starting with '#' are kept as they are.\n";

// Guards the variables from here to nextId; changes is atomic, so serial() needs no lock.
// rebuild(), lineOfRule() and writeLocked() take no lock themselves and rely on the caller holding
// it.
Lock lock;
bool started = false;
// Set when the list has something the file lacks. A failed write leaves it set, so stop() tries
// once more.
bool dirty = false;
bool keepFile = false; // the file could not be read: never replaced
// Places passed to the public methods count rules only; lineOfRule() turns them into an index
// here.
std::vector<RuleSet::Line> lines;
std::vector<std::pair<unsigned long, std::string>> damaged;
// Replaced as a whole and never altered in place, so whoever holds the old pointer goes on with a
// consistent set.
std::shared_ptr<const RuleSet> snapshot = std::make_shared<RuleSet>();
// Matches per rule id in the last download.
std::vector<std::pair<uint64_t, uint32_t>> counts;
// Goes on counting through stop(), start() and reset(), so a late report from an older set cannot
// touch a rule that merely took the same place.
uint64_t nextId = 1;
std::atomic<uint64_t> changes{0};

// Under the lock: a new snapshot from the rule lines.
void rebuild() {
    std::vector<Rule> rules;
    for (const RuleSet::Line &l : lines)
        if (l.kind == RuleSet::Line::rule) rules.push_back(l.value);
    auto set = std::make_shared<RuleSet>();
    set->assign(std::move(rules));
    snapshot = std::move(set);
    // Raised once the new set is in place: a caller that sees the new number and asks for
    // current() waits for the lock and gets that set.
    ++changes;
}

// The index into `lines` of the n-th rule; npos when there is none.
size_t lineOfRule(size_t n) {
    // n goes down only on rule lines, because the kind is tested first. With a comment, a rule, a
    // blank line and a rule, n = 1 becomes 0 at index 1 and matches at index 3.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == RuleSet::Line::rule && n-- == 0) return i;
    return std::string::npos;
}

// A new file beside the old one, renamed into place: a crash leaves one whole file.
bool writeWhole(const std::string &path, const std::string &text) {
    std::string temp = path + ".tmp";
    DiskFile f;
    DiskFile::Error e = f.create(temp.c_str(), DiskFile::WRITE_ONLY);
    if (e == DiskFile::OK) e = f.write(text.data(), text.size(), nullptr);
    if (e == DiskFile::OK) (void)f.mimeSet(Rules::mimeType);
    // The data must be on the disk before the rename, or a crash could leave the final name on a
    // file with missing contents. The error of close() counts too, since a late write error may
    // show up only there.
    if (e == DiskFile::OK) e = f.sync();
    DiskFile::Error c = f.close();
    if (e == DiskFile::OK) e = c;
    if (e == DiskFile::OK) e = DiskFile::move(temp.c_str(), path.c_str());
    // After a failure the old file is still in place, and only the temporary one goes.
    if (e != DiskFile::OK) DiskFile::erase(temp.c_str());
    return e == DiskFile::OK;
}

bool writeLocked() {
    // The list in memory then holds nothing of the unreadable file, so writing it would wipe out
    // the user's rules.
    if (keepFile) return false;
    if (!writeWhole(Rules::path(), RuleSet::formatFile(lines))) return false;
    dirty = false;
    return true;
}

// A rule without days, or one whose count has not begun, does not lapse. With 90 days and a last
// match on day 10, it lapses once day 100 is past, not at that exact moment. The product is 64-bit
// because usecsPerDay is.
bool lapsed(const Rule &r, int64_t now) { return r.days > 0 && r.last > 0 && r.last + r.days * usecsPerDay < now; }
} // namespace

std::string Rules::path() { return StoragePaths::join(StoragePaths::pathStorage(), fileName); }

// Takes no lock of this file, so start() can call it while holding the lock.
std::vector<Rule> Rules::fromKillfile() {
    std::vector<Rule> out;
    const int64_t now = Clock::timeGet();
    // Whole days only: a setting under one day gives 0 and takes the branch that counts from now.
    const int64_t keepDays = killfileRemoveTime / usecsPerDay;
    for (const Killfile::Bozo &b : Killfile::entries()) {
        size_t tab = b.name.find('\t');
        if (tab == std::string::npos) continue;
        Rule r;
        // Listed posters are skipped by a download that applies the killfile,
        // and stored read and unseen by one that does not.
        r.action = killfileApplyToDownload ? Rule::Action::kill : Rule::Action::ignore;
        r.header = "Poster";
        r.op = Rule::Op::is;
        // The entry holds name and address with a tab between them; the rule's text puts the
        // address in angle brackets after the name. Entries without a tab were passed over above.
        r.text = b.name.substr(0, tab) + " <" + b.name.substr(tab + 1) + ">";
        if (b.expires != Killfile::never) {
            // The rule lapses when the entry would have, unless it matches again.
            if (keepDays > 0) {
                r.days = int32_t(std::min<int64_t>(keepDays, Rule::daysMax));
                // Dated back so that last plus days is the entry's own expiry, also when days was
                // capped: expiry on day 100 with 30 days gives a last match on day 70.
                r.last = b.expires - int64_t(r.days) * usecsPerDay;
            } else {
                // Rounded up to whole days, so 2.5 days left become 3 and the rule does not end
                // before the entry. An entry already past its time gets the minimum of 1.
                r.days =
                    int32_t(std::clamp<int64_t>((b.expires - now + usecsPerDay - 1) / usecsPerDay, 1, Rule::daysMax));
                r.last = now;
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

bool Rules::start() {
    LockGuard l(lock);
    lines.clear();
    damaged.clear();
    counts.clear();
    dirty = keepFile = false;
    started = true;
    const int64_t now = Clock::timeGet();
    const std::string file = path();
    std::string text;
    DiskFile::Error e = DiskFile::readWhole(file, &text);
    if (e == DiskFile::NOT_FOUND) {
        // The first start: the killfile's posters carry over; the killfile stays.
        std::vector<RuleSet::Line> fresh = RuleSet::parseFile(fileHead, nullptr);
        for (Rule &r : fromKillfile()) {
            RuleSet::Line line;
            line.kind = RuleSet::Line::rule;
            line.value = std::move(r);
            fresh.push_back(std::move(line));
        }
        lines = std::move(fresh);
        // Makes the write at the end of start() create the file.
        dirty = true;
    } else if (e != DiskFile::OK) {
        // Rules can still be added and used during this run, but writeLocked() refuses until a
        // later start() reads the file or reset() clears the flag.
        keepFile = true;
        Alert::display("Couldn't read the rules.  The file is left as it is, and rules added now will not be "
                       "saved.\n\nPath: %s\nProblem: %s\n",
                       file.c_str(), DiskFile::errorStr(e));
    } else {
        lines = RuleSet::parseFile(text, &damaged);
        if (!damaged.empty()) {
            std::string list;
            for (size_t i = 0; i < damaged.size() && i < 5; ++i)
                list += "Line " + std::to_string(damaged[i].first) + ": " + damaged[i].second + "\n";
            Alert::display("Couldn't read %zu line%s of the rules.  %s kept in the file as %s and can be "
                           "corrected with a text editor or in the Rules window.\n\nPath: %s\n%s",
                           damaged.size(), damaged.size() == 1 ? "" : "s", damaged.size() == 1 ? "It is" : "They are",
                           damaged.size() == 1 ? "it is" : "they are", file.c_str(), list.c_str());
        }
    }
    // Lapsed rules go, as the killfile's lapsed entries do; the others count from now.
    size_t before = lines.size();
    // Comes before the ids and the set are made, so a rule that has lapsed takes no part in
    // matching.
    lines.erase(
        std::remove_if(lines.begin(), lines.end(),
                       [now](const RuleSet::Line &x) { return x.kind == RuleSet::Line::rule && lapsed(x.value, now); }),
        lines.end());
    if (lines.size() != before) dirty = true;
    for (RuleSet::Line &x : lines)
        if (x.kind == RuleSet::Line::rule) {
            x.value.id = nextId++;
            // A rule written by hand without a date starts its count today. The date is saved, or
            // the count would begin again at each start and the rule would not lapse.
            if (x.value.days > 0 && x.value.last <= 0) {
                x.value.last = now;
                dirty = true;
            }
        }
    rebuild();
    if (dirty) writeLocked();
    return true;
}

void Rules::stop() {
    LockGuard l(lock);
    if (!started) return;
    if (dirty) writeLocked();
    lines.clear();
    damaged.clear();
    counts.clear();
    snapshot = std::make_shared<RuleSet>();
    started = false;
}

void Rules::reset() {
    LockGuard l(lock);
    lines.clear();
    damaged.clear();
    counts.clear();
    dirty = keepFile = started = false;
    snapshot = std::make_shared<RuleSet>();
    ++changes;
}

std::shared_ptr<const RuleSet> Rules::current() {
    LockGuard l(lock);
    return snapshot;
}

std::vector<Rule> Rules::list() {
    LockGuard l(lock);
    std::vector<Rule> out;
    for (const RuleSet::Line &x : lines)
        if (x.kind == RuleSet::Line::rule) out.push_back(x.value);
    return out;
}

// Gives one number per rule in the order of list(), 0 for a rule without a count. Looking up by id
// keeps the numbers right after rules were moved or removed since the download.
std::vector<uint32_t> Rules::lastCounts() {
    LockGuard l(lock);
    std::vector<uint32_t> out;
    for (const RuleSet::Line &x : lines) {
        if (x.kind != RuleSet::Line::rule) continue;
        uint32_t n = 0;
        for (const auto &c : counts)
            if (c.first == x.value.id) n = c.second;
        out.push_back(n);
    }
    return out;
}

std::vector<std::pair<unsigned long, std::string>> Rules::problems() {
    LockGuard l(lock);
    return damaged;
}

// The check needs no shared state and runs before the lock is taken; a refused rule uses up no id.
bool Rules::add(Rule rule, std::string *error) {
    if (!RuleSet::check(rule, error)) return false;
    LockGuard l(lock);
    rule.id = nextId++;
    if (rule.days > 0 && rule.last <= 0) rule.last = Clock::timeGet();
    RuleSet::Line line;
    line.kind = RuleSet::Line::rule;
    line.value = std::move(rule);
    lines.push_back(std::move(line));
    dirty = true;
    rebuild();
    return true;
}

bool Rules::replace(size_t index, Rule rule, std::string *error) {
    if (!RuleSet::check(rule, error)) return false;
    LockGuard l(lock);
    size_t at = lineOfRule(index);
    if (at == std::string::npos) {
        if (error) *error = "there is no rule " + std::to_string(index + 1);
        return false;
    }
    // Keeping the id lets the last counts, and a download still running with the older set, go on
    // belonging to this rule.
    rule.id = lines[at].value.id;
    if (rule.days > 0 && rule.last <= 0) rule.last = Clock::timeGet();
    lines[at].value = std::move(rule);
    dirty = true;
    rebuild();
    return true;
}

bool Rules::remove(size_t index) {
    LockGuard l(lock);
    size_t at = lineOfRule(index);
    if (at == std::string::npos) return false;
    lines.erase(lines.begin() + long(at));
    dirty = true;
    rebuild();
    return true;
}

bool Rules::move(size_t from, size_t to) {
    LockGuard l(lock);
    size_t a = lineOfRule(from), b = lineOfRule(to);
    if (a == std::string::npos || b == std::string::npos) return false;
    if (a == b) return true;
    // The rule takes the other's place; comments stay where they stood.
    RuleSet::Line moved = std::move(lines[a]);
    // b is used unchanged after the erase, which suits both directions. With A, B, C at 1, 2, 3,
    // moving A to C's place gives B, C, A, and moving C to A's place gives C, A, B.
    lines.erase(lines.begin() + long(a));
    lines.insert(lines.begin() + long(b), std::move(moved));
    dirty = true;
    rebuild();
    return true;
}

bool Rules::save() {
    LockGuard l(lock);
    return writeLocked();
}

uint64_t Rules::serial() { return changes.load(); }

// The set is the one the download matched with, which may be older than the list; a rule removed
// meanwhile finds no line and is passed over. Hits may be shorter than the set, and rules beyond
// its end get no count.
void Rules::report(const RuleSet &set, const std::vector<uint32_t> &hits, int64_t now) {
    LockGuard l(lock);
    counts.clear();
    for (size_t i = 0; i < set.size() && i < hits.size(); ++i) {
        counts.emplace_back(set.rule(i).id, hits[i]);
        if (!hits[i] || set.rule(i).days <= 0) continue;
        // A rule that lapses is kept alive by matching.
        for (RuleSet::Line &x : lines)
            if (x.kind == RuleSet::Line::rule && x.value.id == set.rule(i).id) {
                // The new date goes to the file with the next save() or at stop().
                x.value.last = now;
                dirty = true;
            }
    }
    // The rules are the same, but views showing lastCounts() have to read again.
    ++changes;
}

// Watching wins over both the hidden mark and a low score. The limit itself still shows: with a
// limit of 0, a score of -1 is hidden and 0 is not.
bool Rules::hidden(int32_t score, uint32_t marks) {
    if (marks & RuleVerdict::markWatched) return false;
    return (marks & RuleVerdict::markHidden) || score < rulesHideBelow;
}

bool Rules::highlighted(int32_t score, uint32_t marks) {
    return (marks & RuleVerdict::markWatched) || score > rulesHighlightAbove;
}

namespace {
// Makes a missing field and the placeholder for one look alike, as an empty view. The view points
// into s, so s has to outlive it.
std::string_view present(const char *s) {
    if (!s || strcmp(s, MessageFile::noneStr) == 0) return {};
    return s;
}
} // namespace

RuleArticle Rules::article(const MessageFile::Data &d, std::string_view group) {
    RuleArticle a;
    a.group = group;
    a.subject = present(d.subject);
    // Author and address keep the placeholder instead of becoming empty, unlike the fields that go
    // through present().
    a.author = d.author ? d.author : MessageFile::noneStr;
    a.email = d.email ? d.email : MessageFile::noneStr;
    a.msgid = present(d.msgid);
    a.references = present(d.references);
    a.newsgroups = present(d.newsgroups);
    if (!d.dateUnknown) a.date = d.dateTime;
    a.lines = d.lines;
    a.bytes = int64_t(d.size);
    return a;
}

void Rules::recordMark(std::string *packed, const RuleVerdict &v) {
    if (!packed || (v.score == 0 && v.marks() == 0)) return;
    int32_t score = v.score, marks = int32_t(v.marks());
    const DiskFile::AttrSet set[2] = {{MessageFile::scoreAttr, typeLONG, &score, 4},
                                      {MessageFile::ruleMarksAttr, typeLONG, &marks, 4}};
    // A packed record is its entries one after another: two more at its end.
    *packed += DiskFile::attrPackSet(set, 2);
}

// Writes zeros too, unlike recordMark(), so that a message no rule matches any longer loses its
// earlier score and marks.
bool Rules::fileMark(const char *file, const RuleVerdict &v) {
    DiskFile f;
    if (f.open(file, DiskFile::READ_WRITE) != DiskFile::OK) return false;
    int32_t score = v.score, marks = int32_t(v.marks());
    const DiskFile::AttrSet set[2] = {{MessageFile::scoreAttr, typeLONG, &score, 4},
                                      {MessageFile::ruleMarksAttr, typeLONG, &marks, 4}};
    bool ok = f.attrWriteMany(set, 2) == DiskFile::OK;
    f.close();
    return ok;
}

bool Rules::threadRule(std::string_view rootId, bool watch, std::string *error) {
    std::string id(Text::trim(rootId));
    // Both brackets and at least one character between them.
    if (id.size() < 3 || id.front() != '<' || id.back() != '>') {
        if (error) *error = "the thread has no Message-ID to follow";
        return false;
    }
    // A thread already watched or ignored gets no second rule.
    for (const Rule &r : list())
        if (Text::equal(r.header, "Thread", false) && r.op == Rule::Op::is && r.text == id &&
            r.action == (watch ? Rule::Action::watch : Rule::Action::ignore))
            return true;
    Rule r;
    r.action = watch ? Rule::Action::watch : Rule::Action::ignore;
    r.header = "Thread";
    r.op = Rule::Op::is;
    r.text = id;
    r.matchCase = true; // Message-IDs are compared as written
    // A thread nobody posts to for a season is let go.
    r.days = 90;
    // add() starts the 90 days from now, as no last match is given. If only the write fails, the
    // result is false but the rule stays in the list and is in use.
    return add(std::move(r), error) && save();
}

Rules::Applied Rules::applyToFolder(const char *dir, std::string_view group, bool newsgroup) {
    Applied out;
    std::shared_ptr<const RuleSet> set = current();
    RuleSet::Group g = set->forGroup(group);
    DIR *d = opendir(dir);
    if (!d) return out;
    const int64_t now = Clock::timeGet();
    // Filled by evaluate() and then dropped: going over stored messages changes neither the last
    // counts nor the date a rule last matched.
    std::vector<uint32_t> hits;
    while (struct dirent *e = readdir(d)) {
        if (!MessageFile::nameIsMessage(e->d_name)) continue;
        std::string file = Text::pathJoin(dir, e->d_name), record;
        MessageFile::Data data;
        if (DiskFile::attrRecordGet(file.c_str(), &record) != DiskFile::OK || record.empty() ||
            !MessageFile::dataFromRecord(record, e->d_name, 0, 0, &data))
            continue;
        ++out.seen;
        RuleVerdict v = set->evaluate(g, article(data, group), now, &hits);
        v.settle(rulesMarkReadBelow);
        // What was stored cannot be left unstored: killed means out of sight.
        if (v.kill) v.hide = v.read = true;
        if (v.matched) ++out.matched;
        // Unchanged files are not written, so a second pass with the same rules and outcome costs
        // only the reading.
        if (v.score != data.score || v.marks() != data.ruleMarks) {
            if (fileMark(file.c_str(), v)) {
                ++out.changed;
            } else {
                ++out.failed;
            }
        }
        // Only messages that turn read now are listed, so the caller does not count one twice.
        if (newsgroup && v.read && !data.read) out.readPaths.push_back(file);
        if (newsgroup && v.download && data.type == typeNewsHeader) out.downloadPaths.push_back(file);
        // Has to follow the last use of data, including the article made from it for evaluate().
        MessageFile::fileFree(&data);
    }
    closedir(d);
    return out;
}

// ---- one download --------------------------------------------------------------------------

RuleRun::RuleRun(std::string_view group)
    : set_(Rules::current()), group_(set_->forGroup(group)), now_(Clock::timeGet()), readBelow_(rulesMarkReadBelow) {}

// A group without rules reports nothing and so leaves the counts of an earlier download alone.
RuleRun::~RuleRun() {
    if (!group_.empty()) Rules::report(*set_, hits_, now_);
}

// Uses the time and the read limit taken at construction, so a setting changed midway does not
// split one download.
RuleVerdict RuleRun::judge(const RuleArticle &a) {
    RuleVerdict v = set_->evaluate(group_, a, now_, &hits_);
    v.settle(readBelow_);
    if (v.kill) ++killed;
    return v;
}
