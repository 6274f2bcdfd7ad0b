// Scoring rules: matching by table (headers, ways to match, numbers, age,
// not, case, groups), lines read and written, damaged lines kept, expiry,
// and the first start that turns the killfile's posters into rules.
#include "storage/rules.h"

#include "base/clock.h"
#include "storage/killfile.h"
#include "storage_fixture.h"

using namespace storagetest;

namespace {

// Microseconds in a day: 86400 seconds times 1000000. Article dates and rule times use the same
// unit.
constexpr int64_t DAY = 86400000000LL;
// A fixed time keeps the ages in the tables independent of the day the test runs. The cast comes
// before the multiplication because the product does not fit in 32 bits.
const int64_t NOW = int64_t(1800000000) * 1000000; // 2027-01-15

// One article with a value for each header the tables ask about. The article points at the extra
// list inside the same object, so a copied Sample would still point into the one it was copied
// from.
struct Sample {
    std::vector<std::pair<std::string, std::string>> extra{{"X-Trace", "Posted From Far Away"}};
    RuleArticle a;
    Sample() {
        a.group = "comp.lang.c";
        a.subject = "Re: Make MONEY fast";
        a.from = "Jane Doe <jane@example.com>";
        a.author = "Jane Doe";
        a.email = "jane@example.com";
        a.msgid = "<reply@example.com>";
        a.references = "<root@example.com> <mid@example.com>";
        a.newsgroups = "comp.lang.c,alt.test";
        // The extra 1000 microseconds put the article just past three days. Age counts whole days,
        // so "Age >= 3" matches while "Age > 3" does not.
        a.date = NOW - 3 * DAY - 1000;
        a.lines = 120;
        a.bytes = 4096;
        a.extra = &extra;
    }
};

// Runs one rule the way a full set runs: parse the line, assign it to a set, narrow the set to the
// article's group, then evaluate. The parser's reason is printed if the line is refused.
bool matchLine(const std::string &line, const RuleArticle &a) {
    Rule r;
    std::string why;
    EXPECT_TRUE(RuleSet::parse(line, &r, &why)) << line << ": " << why;
    RuleSet set;
    set.assign({r});
    return set.evaluate(set.forGroup(a.group), a, NOW).matched;
}

TEST(RuleMatch, Table) {
    Sample s;
    struct {
        const char *line;
        bool match;
    } rows[] = {
        {"hide Subject contains \"money\"", true},       // case folded by default
        {"hide Subject contains \"money\" case", false}, // as written
        {"hide Subject contains \"MONEY\" case", true},
        {"hide Subject not contains \"money\"", false},
        {"hide Subject not contains \"gold\"", true},
        {"hide Subject is \"re: make money fast\"", true},
        {"hide Subject is \"make money fast\"", false},
        {"hide Subject wildcard \"re: *money*\"", true},
        {"hide Subject wildcard \"make*\"", false},
        {"hide Subject wildcard \"re: mak? [lm]oney*\"", true},
        {"hide Subject wildcard \"re: mak? [!m]oney*\"", false},
        {"hide Subject regex \"^re:.*fast$\"", true},
        {"hide Subject regex \"^make\"", false},
        {"hide Subject regex \"MONEY\" case", true},
        {"hide Subject regex \"money\" case", false},
        {"hide From contains \"jane@example\"", true},
        {"hide Poster is \"Jane Doe <jane@example.com>\"", true},
        {"hide Author is \"jane doe\"", true},
        {"hide Email is \"john@example.com\"", false},
        {"hide Message-ID is \"<reply@example.com>\"", true},
        {"hide References contains \"<mid@\"", true},
        {"hide Newsgroups contains \"alt.test\"", true},
        {"hide X-Trace contains \"far away\"", true},    // any further header by name
        {"hide x-trace regex \"Posted\\s+From\"", true}, // names in any case
        {"hide X-Missing contains \"x\"", false},
        {"hide X-Missing not contains \"x\"", true}, // a missing header is empty text
        {"hide Lines > 100", true},
        {"hide Lines < 100", false},
        {"hide Lines = 120", true},
        {"hide Lines >= 120", true},
        {"hide Lines <= 119", false},
        {"hide Lines not > 100", false},
        {"hide Bytes > 4000", true},
        {"hide Age >= 3", true}, // three days and a little
        {"hide Age > 3", false},
        {"hide Age < 1", false},
        {"hide Thread is \"<root@example.com>\"", true},  // through References
        {"hide Thread is \"<reply@example.com>\"", true}, // the root itself
        {"hide Thread is \"<root@example\"", false},      // a whole Message-ID only
        {"hide Thread is \"<other@example.com>\"", false},
    };
    for (auto &r : rows) EXPECT_EQ(matchLine(r.line, s.a), r.match) << r.line;

    // Numbers the article does not have match neither way.
    Sample none;
    // Here -1 lines and the INT64_MIN date mean "not known". Negation does not turn that into a
    // match, unlike a missing text header, for which "not contains" holds.
    none.a.lines = -1;
    none.a.date = INT64_MIN;
    EXPECT_FALSE(matchLine("hide Lines > 1", none.a));
    EXPECT_FALSE(matchLine("hide Lines not > 1", none.a));
    EXPECT_FALSE(matchLine("hide Age not < 1", none.a));
}

// A rule's position in the list is its identity here: both the hits and the group selection refer
// to rules by that index, so reordering the lines changes the expected values below.
TEST(RuleMatch, GroupsScoresAndActions) {
    Sample s;
    std::vector<Rule> rules;
    for (const char *line :
         {"score +30 Subject contains \"money\" groups \"comp.*\"",
          "score -100 Subject contains \"money\" groups \"alt.*,!alt.test\"", "score -5 Lines > 100",
          "download Subject contains \"money\"", "kill Author is \"jane doe\" groups \"!comp.lang.*\""}) {
        Rule r;
        ASSERT_TRUE(RuleSet::parse(line, &r, nullptr)) << line;
        rules.push_back(r);
    }
    RuleSet set;
    set.assign(rules);
    std::vector<uint32_t> hits;
    RuleVerdict v = set.evaluate(set.forGroup("comp.lang.c"), s.a, NOW, &hits);
    // The first and third rules add up: 30 - 5 = 25. The -100 rule is limited to alt groups and
    // stays out.
    EXPECT_EQ(v.score, 25);
    EXPECT_TRUE(v.download);
    EXPECT_FALSE(v.kill); // excluded in comp.lang.*
    // There is one slot per rule of the whole set, in set order, with 0 for a rule that did not
    // match or does not apply to the group.
    EXPECT_EQ(hits, (std::vector<uint32_t>{1, 0, 1, 1, 0}));

    s.a.group = "alt.misc";
    v = set.evaluate(set.forGroup(s.a.group), s.a, NOW);
    // Now the -100 and -5 rules add up, while the +30 rule is out. The kill rule applies too: a
    // group list holding only an exclusion admits every other group.
    EXPECT_EQ(v.score, -105);
    EXPECT_TRUE(v.kill);
    // Rule 0 wants comp groups, and rule 1 takes alt groups but excludes this one by name, which
    // leaves 2, 3 and 4.
    EXPECT_EQ(set.forGroup("alt.test").which, (std::vector<uint32_t>{2, 3, 4}));

    // The thresholds, and watch keeping what the others would take.
    v.settle(-50);
    EXPECT_TRUE(v.read);
    v.watch = true;
    v.settle(-50);
    EXPECT_FALSE(v.kill || v.read || v.hide);
}

TEST(RuleLines, ReadAndWritten) {
    struct {
        const char *line, *written; // written null: as given
    } rows[] = {
        {"score -50 Subject contains \"make money\"", nullptr},
        {"score +20 Lines > 100", nullptr},
        {"score 7 Subject is \"a \\\"quoted\\\" word\"", "score +7 Subject is \"a \\\"quoted\\\" word\""},
        {"kill Poster is \"Jane <j@x.org>\" groups \"alt.*\" days 30 last \"2027/01/05 10:00:00\"", nullptr},
        {"WATCH   thread   IS   \"<a@b>\"   case", "watch thread is \"<a@b>\" case"},
        {"hide Subject not contains \"\\d+\\.\\\\\"", nullptr},
        {"ignore Thread is \"<a@b>\" days 90 last \"2027/01/05 00:00:00\"", nullptr},
    };
    // Written text must parse again and format to the same text, so loading and saving a rule
    // repeatedly never changes it.
    for (auto &r : rows) {
        Rule rule;
        std::string why;
        ASSERT_TRUE(RuleSet::parse(r.line, &rule, &why)) << r.line << ": " << why;
        std::string out = RuleSet::format(rule);
        EXPECT_EQ(out, r.written ? r.written : r.line);
        Rule again;
        ASSERT_TRUE(RuleSet::parse(out, &again, &why)) << out;
        EXPECT_EQ(RuleSet::format(again), out);
    }
    Rule r;
    ASSERT_TRUE(RuleSet::parse("hide Subject not contains \"\\d+\\.\\\\\"", &r, nullptr));
    // A doubled backslash becomes one, while a backslash before another character such as d or a
    // dot stays, so regex escapes need no doubling. The final backslash has to be doubled, or it
    // would escape the closing quote.
    EXPECT_EQ(r.text, "\\d+\\.\\");
    EXPECT_TRUE(r.negate);
    ASSERT_TRUE(RuleSet::parse("hide Subject is \"a\\\\\\b\"", &r, nullptr));
    // Read from the left: the first two backslashes become one, and the third stays in front of
    // the b, which gives two in the text.
    EXPECT_EQ(r.text, "a\\\\b");

    // Each line breaks one part of the syntax and must be refused with a reason naming that part.
    // A score can be a proper number and still be refused for its size, as +5000000 is.
    struct {
        const char *line, *reason;
    } broken[] = {
        {"frobnicate Subject contains \"x\"", "no action"},
        {"score Subject contains \"x\"", "no score"},
        {"score +5000000 Subject contains \"x\"", "no score"},
        {"hide Subject resembles \"x\"", "no way to match"},
        {"hide Subject contains", "ends before the text"},
        {"hide Subject contains \"open", "no closing quote"},
        {"hide Subject regex \"(unclosed\"", "does not compile"},
        {"hide Lines > many", "no number"},
        {"hide Subject contains \"x\" days -3", "no number of days"},
        {"hide Subject contains \"x\" last \"yesterday\"", "no date"},
        {"hide Subject contains \"x\" colour red", "no option"},
        {"hide Subject: contains \"x\"", "no header name"},
    };
    for (auto &b : broken) {
        std::string why;
        EXPECT_FALSE(RuleSet::parse(b.line, &r, &why)) << b.line;
        // Looks for a fragment only, so the wording around it may change without breaking the
        // test.
        EXPECT_NE(why.find(b.reason), std::string::npos) << b.line << ": " << why;
    }
}

TEST(RuleLines, FileKeepsWhatItCannotRead) {
    const std::string text = "# my rules\n"
                             "score -10 Subject contains \"x\"\n"
                             "\n"
                             "hide Subject resembles \"y\"\n"
                             "  # indented comment\n"
                             "kill Author is \"z\"\n";
    std::vector<std::pair<unsigned long, std::string>> problems;
    auto lines = RuleSet::parseFile(text, &problems);
    ASSERT_EQ(problems.size(), 1u);
    // Problem lines count from 1 and include comments and blank lines, so the damaged rule is
    // number 4 although it is the second rule.
    EXPECT_EQ(problems[0].first, 4u);
    // The round trip is exact to the byte, including the indented comment, the empty line and the
    // damaged rule.
    EXPECT_EQ(RuleSet::formatFile(lines), text);
}

class RulesFileTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        // The directory has to exist before a test writes either file into it.
        std::filesystem::create_directories(root() + "/news");
        rules = root() + "/news/Rules.txt";
        killfile = root() + "/news/killfile.txt";
        killfileApplyToDownload = false;
        // This span is where the 180 days of a migrated rule come from in the killfile test.
        killfileRemoveTime = 180 * DAY;
    }
    void TearDown() override {
        // Both modules are shut down before the base fixture is torn down, the reverse of the
        // order of set-up.
        Rules::reset();
        Killfile::Stop();
        StorageTest::TearDown();
    }
    std::string rules, killfile;
};

TEST_F(RulesFileTest, KillfileBecomesRulesOnce) {
    const int64_t now = Clock::timeGet();
    // Fields are separated by tabs. Both entries carry a stamp ten days old, in seconds; they
    // differ in the last field, and the one with "None" becomes a rule without days.
    const std::string kill = "Jane Doe\tjane@example.com\t+" + std::to_string(now / 1000000 - 10 * 86400) +
                             "\tNone\n"
                             "# a comment of the killfile\n"
                             "Spam King\tking@spam.example\t+" +
                             std::to_string(now / 1000000 - 10 * 86400) + "\t\n";
    spit(killfile, kill);
    // The killfile must be started first, because the first start of the rules takes its entries
    // from there.
    ASSERT_TRUE(Killfile::start());
    ASSERT_TRUE(Rules::start());
    std::vector<Rule> list = Rules::list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(RuleSet::format(list[0]), "ignore Poster is \"Jane Doe <jane@example.com>\"");
    EXPECT_EQ(list[1].text, "Spam King <king@spam.example>");
    EXPECT_EQ(list[1].days, 180);
    // It lapses when the killfile entry would have: 170 days from now.
    EXPECT_NEAR(double(list[1].last + 180 * DAY - now) / DAY, 170.0, 0.01);
    EXPECT_EQ(slurp(killfile), kill) << "the killfile stays as it was";
    ASSERT_TRUE(exists(rules));

    // The migrated rule does what the entry did, for a stored row as for a download.
    MessageFile::Data d{};
    // These fields point at string literals, so this record must not go to anything that would
    // free or change them.
    d.author = const_cast<char *>("Jane Doe");
    d.email = const_cast<char *>("jane@example.com");
    d.dateUnknown = true;
    RuleRun run("alt.test");
    RuleVerdict v = run.judge(Rules::article(d, "alt.test"));
    EXPECT_TRUE(v.hide && v.read);

    // A second start reads the file; the killfile is not asked again.
    Rules::stop();
    Killfile::Stop();
    // A different entry makes a repeated migration visible: the count would then no longer be the
    // two rules saved before.
    spit(killfile, "Someone Else\tse@example.com\t0\t0\n");
    ASSERT_TRUE(Killfile::start());
    ASSERT_TRUE(Rules::start());
    EXPECT_EQ(Rules::list().size(), 2u);
}

TEST_F(RulesFileTest, DamagedLinesAndExpiry) {
    // Alerts from before are dropped, so that the one found below comes from this start.
    alerts().clear();
    const std::string text = "# kept\n"
                             "score -10 Subject contains \"x\"\n"
                             "hide Subject resembles \"y\"\n"
                             "kill Author is \"old\" days 10 last \"2020/01/01 00:00:00\"\n"
                             "kill Author is \"fresh\" days 10\n";
    // With a rules file already present, the start reads it and needs no killfile, which is why
    // none is started here.
    spit(rules, text);
    ASSERT_TRUE(Rules::start());
    EXPECT_TRUE(alerted("Line 3: \"resembles\" is no way to match")) << (alerts().empty() ? "" : alerts()[0]);
    ASSERT_EQ(Rules::problems().size(), 1u);
    std::vector<Rule> list = Rules::list();
    // Of four rule lines, one cannot be read and one ran out ten days after its date in 2020,
    // which leaves "x" and "fresh".
    ASSERT_EQ(list.size(), 2u) << "the lapsed rule is gone";
    EXPECT_EQ(list[1].text, "fresh");
    EXPECT_GT(list[1].last, 0) << "a rule with days counts from its first start";

    std::string why;
    Rule r;
    ASSERT_TRUE(RuleSet::parse("score +5 Lines > 10", &r, nullptr));
    ASSERT_TRUE(Rules::add(r, &why));
    // The new rule is at index 2 and moves to the front, giving "Lines", "x", "fresh". Removing
    // index 1 then takes out "x".
    ASSERT_TRUE(Rules::move(2, 0));
    ASSERT_TRUE(Rules::remove(1));
    r.op = Rule::Op::regex;
    r.text = "(";
    // Adding checks the rule itself, so a bad regex is refused even when the rule was built in
    // code and never parsed from a line.
    EXPECT_FALSE(Rules::add(r, &why));
    EXPECT_NE(why.find("does not compile"), std::string::npos);
    // The file is read only after the stop, when the changes made above must be on disk.
    Rules::stop();
    std::string written = slurp(rules);
    EXPECT_EQ(written.substr(0, 7), "# kept\n");
    // The unreadable line survives edits and saving, while the lapsed and the removed rules leave
    // the file.
    EXPECT_NE(written.find("hide Subject resembles \"y\"\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("old"), std::string::npos) << written;
    // The added rule took the first rule's place; the comment stayed on top.
    EXPECT_LT(written.find("score +5 Lines > 10"), written.find("kill Author is \"fresh\"")) << written;
    EXPECT_EQ(written.find("score -10"), std::string::npos) << written;
}

TEST_F(RulesFileTest, RecordCarriesScoreAndMarks) {
    HeaderBlock header;
    for (const char *l : {"From: a@b.example", "Subject: s", "Message-ID: <m@b.example>", "Newsgroups: x.y"})
        header.add(l);
    header.end();
    MessageFile::NewRecord record;
    ASSERT_TRUE(MessageFile::recordMake(&header, typeNewsHeader, false, &record));
    RuleVerdict v;
    v.score = -42;
    v.watch = true;
    // Marking changes the packed record in place, so it has to follow recordMake. Reading the
    // record back shows that a negative score and the watch mark survive the packing.
    Rules::recordMark(&record.packed, v);
    MessageFile::Data d;
    ASSERT_TRUE(MessageFile::dataFromRecord(record.packed, "VM1.vmf", 10, 1, &d));
    EXPECT_EQ(d.score, -42);
    EXPECT_EQ(d.ruleMarks, RuleVerdict::markWatched);
    MessageFile::fileFree(&d);
    rulesHideBelow = -10;
    rulesHighlightAbove = 10;
    // The score of -42 is below the limit of -10, yet the watch mark wins. The hidden mark in turn
    // hides a row whose score of 0 would not.
    EXPECT_FALSE(Rules::hidden(-42, RuleVerdict::markWatched));
    EXPECT_TRUE(Rules::hidden(-42, 0));
    EXPECT_TRUE(Rules::hidden(0, RuleVerdict::markHidden));
    EXPECT_TRUE(Rules::highlighted(11, 0));
    // The highlight limit is exclusive: 11 is above 10, but 10 itself is not.
    EXPECT_FALSE(Rules::highlighted(10, 0));
}

} // namespace
