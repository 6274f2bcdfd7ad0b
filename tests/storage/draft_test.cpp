// Composing without the window: reply subjects and quoting, filling from a reply
// or a saved message, the signature rules, the checks, saving into Drafts and the
// Outbox (edited messages rewritten under their own name), header values that
// try to start lines of their own, the character set, User-Agent and the
// posting header lines, the window's frame and title.
#include <gtest/gtest.h>

#include <set>

#include <cstring>
#include <string>
#include <vector>

#include "message/header_block.h"
#include "storage/draft.h"
#include "storage/message_content.h"
#include "storage_fixture.h"

namespace {

using namespace storagetest;

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        // A last line without a line end still counts, while a final line end adds no empty line:
        // "a\n\nb" gives "a", "", "b" and "a\n" gives just "a".
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// The header lines of a message file (up to the empty line) and its body.
struct Split {
    std::vector<std::string> header;
    std::vector<std::string> body;
};
Split splitOf(const std::string &text) {
    Split s;
    bool inHeader = true;
    for (const std::string &l : linesOf(text)) {
        if (inHeader && l.empty()) {
            // Only the first empty line separates and is dropped. Later ones are part of the body,
            // so "A: 1\n\nx\n\ny" has the body "x", "", "y".
            inHeader = false;
            continue;
        }
        (inHeader ? s.header : s.body).push_back(l);
    }
    return s;
}
// Returns the first match, with the name compared in its exact letter case. For "Subject" nine
// characters are compared and skipped, the name with its colon and blank. A missing header and an
// empty one both give "", so a check against "" cannot tell them apart.
std::string headerValue(const Split &s, const std::string &name) {
    for (const std::string &l : s.header)
        if (l.compare(0, name.size() + 2, name + ": ") == 0) return l.substr(name.size() + 2);
    return "";
}

// Gives each test a storage tree with one server, whose sender is Tester, and one newsgroup below
// it. The tests then take a message along the window's path: setup() names the source, fill()
// loads it, the test changes fields and the exit type, and fileUpdate() writes or deletes the
// file.
class EditTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        ASSERT_TRUE(StorageTree::instance().start());
        StorageTree::Node s;
        // The defaults go in first, so that the values set below are not overwritten by them.
        StorageTree::serverDefault(&s);
        Text::copy(s.name, "News", sizeof s.name);
        Text::copy(s.server.postName, "Tester", sizeof s.server.postName);
        Text::copy(s.server.postMail, "tester@example.com", sizeof s.server.postMail);
        Text::copy(s.server.postOrg, "", sizeof s.server.postOrg);
        server = StorageTree::instance().serverCreate(&s);
        ASSERT_NE(server, -1);
        group = StorageTree::instance().groupCreate(server, "comp.lang.c", DOWNLOAD_BODIES);
        ASSERT_NE(group, -1);
        // The folder's path is read back from the stored node instead of being put together from
        // the newsgroup's name.
        StorageTree::Node g;
        ASSERT_TRUE(StorageTree::instance().nodeRead(&g, group));
        groupDir = g.path;
        outbox = news() + "/Outbox";
        drafts = news() + "/Drafts";
        // The signature settings are globals, and SignatureRules leaves them switched on. Without
        // this reset the body checks of later tests would depend on the order in which the tests
        // run.
        sigFilename[0] = 0;
        sigEnabled = false;
        sigReply = false;
        // Other tests set a different version, and the User-Agent line is built from it.
        Draft::versionSet("Vellomark News 1.2.3");
    }

    // An article in the newsgroup's folder with its attributes.
    std::string article(const std::string &text, const char *name = "VM999999.vmf") {
        std::string path = groupDir + "/" + name;
        spit(path, text);
        EXPECT_TRUE(MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, false, -1));
        return path;
    }
    // A new message for the server, filled, with the given texts.
    void compose(Draft::Compose *c, const std::string &subject, const std::string &body,
                 const std::string &groups = "comp.lang.c") {
        // The order matters: setup() prepares the message, fill() marks it as filled, which
        // fileUpdate() needs before it will write, and the test's texts go in last.
        Draft::setup(c, server, -1, nullptr, false);
        ASSERT_TRUE(Draft::fill(c));
        c->subject = subject;
        c->newsgroups = groups;
        // The text goes in front of what fill() left in the body, so a signature stays at the end.
        // Without one, "text" becomes "text\n".
        c->body = body + "\n" + c->body;
    }
    // Writes a draft or Outbox message through the window's way out.
    std::string save(const std::string &subject, const std::string &body, Draft::ExitType exit) {
        Draft::Compose c;
        compose(&c, subject, body);
        c.exit = exit;
        EXPECT_TRUE(Draft::fileUpdate(&c));
        // Local numbers grow, so the last entry is taken as the message just written: of
        // VM000001.vmf and VM000002.vmf it is the second. An empty folder gives an empty path,
        // which callers can check.
        std::vector<std::string> in = entries(exit == Draft::EXIT_OUTBOX ? outbox : drafts);
        return in.empty() ? std::string() : (exit == Draft::EXIT_OUTBOX ? outbox : drafts) + "/" + in.back();
    }
    // Turns the signature on for new messages. Whether replies get it too depends on sigReply,
    // which is left as it is.
    void writeSignature(const std::string &text) {
        std::string path = dir + "/sig.txt";
        spit(path, text);
        Text::copy(sigFilename, path, sizeof sigFilename);
        sigEnabled = true;
    }

    // -1 stands for no node, the same value the tests pass to Draft::setup() for a server or
    // newsgroup that is not given.
    long long server = -1, group = -1;
    std::string groupDir, outbox, drafts;
};

// The article brings together what a reply has to handle: a name beside the address, two earlier
// references, lines quoted once and twice, an empty line, a line that starts with a dot, and a
// signature that must not be quoted.
const char *const sourceArticle = "From: Jane Doe <jane@example.com>\n"
                                  "Subject: Hello world\n"
                                  "Newsgroups: comp.lang.c,comp.lang.c++\n"
                                  "Message-ID: <parent@example.com>\n"
                                  "References: <root@example.com> <mid@example.com>\n"
                                  "\n"
                                  "First line of the answer.\n"
                                  ">> an older quote\n"
                                  "> a quote\n"
                                  "\n"
                                  ".dot line\n"
                                  "-- \n"
                                  "Jane's signature\n";

// "Re:" counts in any letter case and with or without a blank after it, but the colon is needed:
// "re" and "Ref:" still get a prefix. An empty subject and "<None>" both turn into "(No Subject)"
// first.
TEST(EditText, ReplySubjectAndQuoteMarks) {
    const std::pair<const char *, const char *> subjects[] = {
        {"RE: Capitals", "RE: Capitals"},
        {"re:no blank", "re:no blank"},
        {"Re: Re: twice", "Re: Re: twice"},
        {"Hello", "Re: Hello"},
        {"", "Re: (No Subject)"},
        {"<None>", "Re: (No Subject)"},
        {"Ref: not a reply", "Re: Ref: not a reply"},
        {"re", "Re: re"},
    };
    for (const auto &[in, out] : subjects) EXPECT_EQ(Draft::hdrSubject(in), out) << in;

    // A line that starts with '>' gets one more '>' and no blank, so quote levels stay together.
    // Any other line gets "> ", and that includes " >indented", which starts with a blank and not
    // with the mark.
    const std::pair<const char *, const char *> quotes[] = {
        {">> two", ">>> two"}, {"plain", "> plain"}, {"", "> "}, {"> one", ">> one"}, {" >indented", ">  >indented"},
    };
    for (const auto &[in, out] : quotes) EXPECT_EQ(Draft::quote(in), out) << in;
}

TEST(EditText, TitleAndHeaderClean) {
    EXPECT_EQ(Draft::title(""), "New message");
    EXPECT_EQ(Draft::title("Short"), "Short");
    EXPECT_EQ(Draft::title(std::string(199, 'x')), std::string(199, 'x'));
    // The limit is below 200 characters. A longer subject is not cut but replaced as a whole by
    // the standard title.
    EXPECT_EQ(Draft::title(std::string(200, 'x')), "New message");
    // 199 two-byte characters are still shorter than 200 characters.
    std::string wide;
    // These 199 characters take 398 bytes, so a limit counted in bytes would fail here.
    for (int i = 0; i < 199; ++i) wide += "\xC3\xA4";
    EXPECT_EQ(Draft::title(wide), wide);

    // A run of control characters becomes one blank, and none is left at the start or end, so
    // "\r\n" gives one blank and not two. Bytes of UTF-8 letters stay. Some literals are split
    // because a hex escape takes in all hex digits that follow: "\x01" joined to "bell" would
    // swallow the "be".
    const std::pair<const char *, const char *> rows[] = {
        {"plain", "plain"},
        {"a\r\nX-Injected: 1", "a X-Injected: 1"},
        {"a\nb\rc", "a b c"},
        {"\r\n\r\nlead", "lead"},
        {"tail\r\n", "tail"},
        {"tab\there", "tab here"},
        {"null\x01"
         "bell\x07",
         "null bell"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
    };
    for (const auto &[in, out] : rows) EXPECT_EQ(Draft::headerClean(in), out) << in;
}

// Names chosen for the Newsgroups field join the names already there, each
// once, separated by commas without spaces.
TEST(EditText, NewsgroupsAddedToTheField) {
    // Adding also tidies what is already there: blanks, tabs, line ends and commas all separate
    // names, and repeated names go even when nothing is added. The placeholder "(No Newsgroups)"
    // contains a blank itself, so it has to be recognised as a whole and not as two names.
    struct Row {
        const char *field;
        std::vector<std::string> added;
        const char *out;
    } rows[] = {
        {"", {"alt.test", "sci.math"}, "alt.test,sci.math"},
        {"comp.lang.c", {"alt.test", "comp.lang.c"}, "comp.lang.c,alt.test"},
        {"comp.lang.c, alt.test ,", {"sci.math"}, "comp.lang.c,alt.test,sci.math"},
        {" comp.lang.c\talt.test\n", {}, "comp.lang.c,alt.test"},
        {"a.b,a.b,,c.d", {"c.d", "e.f", "e.f"}, "a.b,c.d,e.f"},
        {"(No Newsgroups)", {"alt.test"}, "alt.test"},
        {" (No Newsgroups) ", {"alt.test"}, "alt.test"},
        {"Comp.Lang.C", {"comp.lang.c"}, "Comp.Lang.C,comp.lang.c"}, // names differ in letter case
        {",,", {}, ""},
    };
    for (const Row &r : rows) EXPECT_EQ(Draft::newsgroupsAdd(r.field, r.added), r.out) << r.field;
    // Splitting drops repeats in the same way and keeps the first place of a name, so sci.math
    // stays in front.
    EXPECT_EQ(Draft::newsgroupsSplit("sci.math, alt.test,sci.math"),
              (std::vector<std::string>{"sci.math", "alt.test"}));
}

TEST(EditText, UserAgentAndPostingHeaders) {
    Draft::versionSet("Vellomark News 1.2.3");
    char agent[200];
    Draft::agentStr(agent, sizeof agent);
    // The program, its version and the system's family; no kernel release or machine.
    EXPECT_STREQ(agent, "Vellomark News 1.2.3 (Linux)");
    // Ten bytes hold nine characters and the terminating null, just enough for "Vellomark". The
    // text must be cut to the buffer and still be terminated.
    char cut[10];
    Draft::agentStr(cut, sizeof cut);
    EXPECT_STREQ(cut, "Vellomark");

    // Each part is cut to 75 characters.
    Draft::versionSet(std::string(100, 'v').c_str());
    Draft::agentStr(agent, sizeof agent);
    EXPECT_EQ(std::string(agent).find(std::string(75, 'v') + " (Linux)"), 0u) << agent;
    EXPECT_EQ(std::string(agent).find(std::string(76, 'v')), std::string::npos) << agent;

    // Static, because the lambdas below capture nothing and could not reach local variables.
    static std::vector<std::string> added;
    static int clears = 0;
    auto clear = [] {
        ++clears;
        added.clear();
    };
    auto add = [](const char *line) {
        added.push_back(line);
        return true;
    };
    auto version = [](char *text, unsigned long size) { Text::copy(text, "Vellomark News 2.0.0", size); };
    // Without an address there is no X-Program-URL line, so the first call adds the User-Agent
    // line alone.
    messageProgramURL[0] = 0;
    Draft::headers(version, clear, add);
    EXPECT_EQ(clears, 1);
    ASSERT_EQ(added.size(), 1u);
    char now[200];
    // headers() takes the version from its callback and keeps it: agentStr() now reports 2.0.0
    // although versionSet() was last given the row of letters.
    Draft::agentStr(now, sizeof now);
    EXPECT_EQ(added[0], std::string("User-Agent: ") + now);
    EXPECT_EQ(std::string(now), "Vellomark News 2.0.0 (Linux)");

    Text::copy(messageProgramURL, "https://vellomark.example/news", sizeof messageProgramURL);
    Draft::headers(version, clear, add);
    // Two lines and not three: headers() clears the earlier lines before it adds its own, so
    // calling it again replaces them.
    EXPECT_EQ(added, (std::vector<std::string>{std::string("User-Agent: ") + now,
                                               "X-Program-URL: https://vellomark.example/news"}));
    // The address is a global, and other tests expect none to be set.
    messageProgramURL[0] = 0;
}

TEST(EditText, CharsetFollowsTheSettingUnlessTextDoesNotFit) {
    struct Row {
        uint32_t setting;
        const char *text;
        Charset::Id expect;
    };
    // The same text can go either way: the euro sign exists in ISO-8859-15 but not in ISO-8859-1,
    // and the Cyrillic letters fit KOI8-R but not ISO-8859-1. Whatever does not fit the setting
    // goes out as UTF-8, while a setting that is no character set falls back to ISO-8859-1.
    const Row rows[] = {
        {Charset::ISO_8859_1, "plain", Charset::ISO_8859_1},
        {Charset::ISO_8859_1,
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         Charset::ISO_8859_1},
        {Charset::ISO_8859_1, "\xE2\x82\xAC 5", Charset::UTF8}, // the euro sign
        {Charset::ISO_8859_15, "\xE2\x82\xAC 5", Charset::ISO_8859_15},
        {Charset::KOI8_R, "\xD0\x9F\xD1\x80\xD0\xB8", Charset::KOI8_R}, // Cyrillic
        {Charset::ISO_8859_1, "\xD0\x9F\xD1\x80\xD0\xB8", Charset::UTF8},
        {Charset::US_ASCII, "plain", Charset::US_ASCII},
        {Charset::US_ASCII, "\xC3\xA4", Charset::UTF8},
        {Charset::UTF8, "anything \xC3\xA4", Charset::UTF8},
        {999, "plain", Charset::ISO_8859_1}, // an invalid setting
    };
    for (const Row &r : rows) {
        messageCharset = r.setting;
        // The message's parts are passed together. "ascii" fits every setting, so one part that
        // does not fit is enough to change the character set for the whole message.
        EXPECT_EQ(Draft::charsetFor({"ascii", r.text}), r.expect) << r.setting << " " << r.text;
    }
    messageCharset = Charset::ISO_8859_1;
}

TEST(EditText, FrameFromSettingsOrCentred) {
    const SettingsFrame parent{100, 100, 900, 700}, screen{0, 0, 1280, 1024};
    struct Row {
        SettingsFrame saved;
        SettingsFrame expect;
    };
    // The parent's centre is (500, 400), and 531 by 350 around it gives 234.5 to 765.5 and 225 to
    // 575. Frames of a wrong size keep their left top corner: 10 + 310 = 320 across and 20 + 220 =
    // 240 down. The last one keeps its size of 500 by 300 and moves until its right and bottom
    // edges meet the screen's.
    const Row rows[] = {
        {{0, 0, -1, -1}, {234.5f, 225, 765.5f, 575}},      // none saved: 531 x 350 centred
        {{10, 20, 610, 520}, {10, 20, 610, 520}},          // valid: kept
        {{10, 20, 110, 70}, {10, 20, 320, 240}},           // too small: grown to 310 x 220
        {{10, 20, 1510, 1020}, {10, 20, 1010, 820}},       // too large: 1000 x 800
        {{1000, 900, 1500, 1200}, {780, 724, 1280, 1024}}, // off the screen: moved back on
    };
    for (const Row &r : rows) {
        editFrame = r.saved;
        SettingsFrame f = Draft::frameGet(parent, screen);
        EXPECT_FLOAT_EQ(f.left, r.expect.left);
        EXPECT_FLOAT_EQ(f.top, r.expect.top);
        EXPECT_FLOAT_EQ(f.right, r.expect.right);
        EXPECT_FLOAT_EQ(f.bottom, r.expect.bottom);
    }
    // Saving writes to the same global that frameGet() reads.
    Draft::frameSave({1, 2, 400, 300});
    EXPECT_FLOAT_EQ(editFrame.right, 400);
}

TEST_F(EditTest, NewMessageStartsWithTheNewsgroupName) {
    Draft::Compose c;
    Draft::setup(&c, server, group, nullptr, false);
    // The name is there right after setup(), before fill() has run.
    EXPECT_EQ(c.newsgroups, "comp.lang.c");
    Draft::setup(&c, server, server, nullptr, false);
    EXPECT_EQ(c.newsgroups, "") << "a server is no newsgroup";
    ASSERT_TRUE(Draft::fill(&c));
    // The body is empty because SetUp switched the signature off.
    EXPECT_EQ(c.body, "");
    EXPECT_TRUE(c.filled);
}

TEST_F(EditTest, ReplyFillsFieldsAttributionAndQuotesUpToTheSignature) {
    std::string path = article(sourceArticle);
    Draft::Compose c;
    Draft::setup(&c, server, -1, path.c_str(), true);
    std::vector<std::string> seen;
    // The first callback reports the finished header fields, the second gets the body line by
    // line. The fields must come before the first line, which is why both write into one list and
    // the whole list is compared.
    ASSERT_TRUE(Draft::fill(
        &c, [&](const Draft::Compose &r) { seen.push_back("fields " + r.subject + " | " + r.newsgroups); },
        [&](const char *line) {
            seen.push_back(line);
            return true;
        }));
    EXPECT_EQ(seen, (std::vector<std::string>{"fields Re: Hello world | comp.lang.c,comp.lang.c++",
                                              "Jane Doe wrote:", "> First line of the answer.", ">>> an older quote",
                                              ">> a quote", "> ", "> .dot line"}));
    // The article's own Message-ID is held apart from the references it carries. They are joined
    // when the reply is saved.
    EXPECT_EQ(c.refMessageID, "<parent@example.com>");
    EXPECT_EQ(c.refList, "<root@example.com> <mid@example.com>");
    // The count leaves out the attribution line but includes the empty line, quoted as "> ".
    // Quoting ends at the "-- " line, so Jane's signature does not appear.
    EXPECT_EQ(c.quotedLines, 5u);
    EXPECT_EQ(c.server, server);
}

TEST_F(EditTest, ReplyQuotesAtMost2000LinesAndStopsWhenClosing) {
    std::string text =
        "From: a@example.com\nSubject: long\nNewsgroups: comp.lang.c\nMessage-ID: <long@example.com>\n\n";
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    std::string path = article(text);
    {
        Draft::Compose c;
        Draft::setup(&c, server, -1, path.c_str(), true);
        ASSERT_TRUE(Draft::fill(&c));
        std::vector<std::string> lines = linesOf(c.body);
        ASSERT_EQ(lines.size(), 2001u);
        EXPECT_EQ(lines[0], "a@example.com wrote:") << "no name: the address stands in";
        EXPECT_EQ(lines[2000], "> line 1999");
        EXPECT_EQ(c.quotedLines, 2000u);
    }
    {
        Draft::Compose c;
        Draft::setup(&c, server, -1, path.c_str(), true);
        int lines = 0;
        Draft::fill(&c, nullptr, [&](const char *) {
            // Sets the flag from inside the callback, as happens when the window closes during
            // loading. fill() has to look at it between lines, and the message must then stay
            // unfilled so that its partial text is never saved.
            if (++lines == 10) c.quitting = true;
            return true;
        });
        EXPECT_EQ(lines, 10) << "no line after the window began to close";
        EXPECT_FALSE(c.filled);
    }
}

TEST_F(EditTest, SignatureRules) {
    writeSignature("-- \nline 1\nline 2\nline 3\nline 4\nline 5\n");
    const std::string block = "\n-- \nline 1\nline 2\nline 3\nline 4\n";
    std::string source = article(sourceArticle);

    struct Row {
        const char *name;
        bool inReplies;
        bool reply;
        bool expectSignature;
    };
    const Row rows[] = {
        {"new message", false, false, true},
        {"reply, not in replies", false, true, false},
        {"reply, in replies", true, true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        sigReply = r.inReplies;
        Draft::Compose c;
        Draft::setup(&c, server, group, r.reply ? source.c_str() : nullptr, r.reply);
        ASSERT_TRUE(Draft::fill(&c));
        // The size is compared first because the subtraction is unsigned: a body shorter than the
        // block would wrap round to a huge position.
        bool has =
            c.body.size() >= block.size() && c.body.compare(c.body.size() - block.size(), block.size(), block) == 0;
        EXPECT_EQ(has, r.expectSignature) << c.body;
        EXPECT_EQ(c.body.find("-- \n-- "), std::string::npos) << "no doubled separator";
    }

    // A saved draft already has its signature and gets no second one.
    sigReply = true;
    std::string draft = save("Draft", "Body text.", Draft::EXIT_DRAFT);
    ASSERT_FALSE(draft.empty());
    Draft::Compose c;
    Draft::setup(&c, -1, -1, draft.c_str(), false);
    ASSERT_TRUE(Draft::fill(&c));
    // The texts must match to the last character, so this also shows that the blank at the end of
    // "-- " survives saving and loading.
    EXPECT_EQ(c.body, "Body text.\n" + block);

    // Asked for by the menu: alerts when there is nothing to add.
    alerts().clear();
    std::vector<std::string> got;
    auto sink = [&](const char *l) {
        got.push_back(l);
        return true;
    };
    EXPECT_TRUE(Draft::signature(sink, true));
    // An empty line, the separator and four lines of text.
    EXPECT_EQ(got.size(), 6u);
    sigEnabled = false;
    EXPECT_FALSE(Draft::signature(sink, true));
    EXPECT_TRUE(alerted("No signature file specified."));
    // Switches the signature on again, so that the next failure comes from the missing file and
    // not from the setting.
    writeSignature("x");
    Text::copy(sigFilename, dir + "/missing.txt", sizeof sigFilename);
    EXPECT_FALSE(Draft::signature(sink, true));
    EXPECT_TRUE(alerted("Couldn't read signature file.\n\nFilename: " + dir + "/missing.txt\nProblem: File not found"));
    alerts().clear();
    // The same missing file, but with false as the second argument the failure is reported by the
    // return value alone.
    EXPECT_FALSE(Draft::signature(sink, false));
    EXPECT_TRUE(alerts().empty());
}

TEST_F(EditTest, ChecksBeforeSaving) {
    struct Row {
        const char *body, *subject, *groups;
        bool alerts;
        Draft::Check expect;
        const char *subjectAfter;
        const char *alert; // null: none
    };
    // The flag for alerts changes more than the messages. With it, a blank subject stops the
    // check; without it, the subject becomes "(No Subject)" and the check goes on. Missing
    // newsgroups fail in both cases, as no name could be put in for them.
    const Row rows[] = {
        {"text \n\n\t ", "  Subject \n", " comp.lang.c\t", true, Draft::CHECK_OK, "Subject", nullptr},
        {" \n\t\n", "Subject", "comp.lang.c", true, Draft::CHECK_BODY, "Subject",
         "The message doesn't contain any text."},
        {"text", " \n ", "comp.lang.c", true, Draft::CHECK_SUBJECT, "", "The message does not have a subject line."},
        {"text", " \n ", "comp.lang.c", false, Draft::CHECK_OK, "(No Subject)", nullptr},
        {"text", "Subject", " \n", true, Draft::CHECK_NEWSGROUPS, "Subject",
         "The message does not have a newsgroups line."},
        {"text", "Subject", " \n", false, Draft::CHECK_NEWSGROUPS, "Subject", nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.body) + "|" + r.subject + "|" + r.groups);
        alerts().clear();
        Draft::Compose c;
        c.body = r.body;
        c.subject = r.subject;
        c.newsgroups = r.groups;
        // The check trims the fields in place, so " \n " is left as an empty subject even when the
        // check fails.
        EXPECT_EQ(Draft::postCheck(&c, r.alerts), r.expect);
        EXPECT_EQ(c.subject, r.subjectAfter);
        if (r.alert) {
            EXPECT_EQ(alerts(), std::vector<std::string>{r.alert});
        } else {
            EXPECT_TRUE(alerts().empty());
        }
        // Trimmed texts are required only of a message that passed: "text \n\n\t " must have
        // become "text".
        if (r.expect == Draft::CHECK_OK) {
            EXPECT_EQ(c.body, "text");
            EXPECT_EQ(c.newsgroups, "comp.lang.c");
        }
    }

    // Save to Outbox with no newsgroups keeps the window open; Cancel always closes.
    Draft::Compose c;
    c.body = "text";
    c.subject = "s";
    // A refused exit must not be recorded. If c.exit already said EXIT_OUTBOX, closing the window
    // later would act on it.
    EXPECT_FALSE(Draft::userExit(&c, Draft::EXIT_OUTBOX));
    EXPECT_EQ(c.exit, Draft::EXIT_CLOSED);
    // The newsgroups are still empty here, so Cancel must get through without the checks.
    EXPECT_TRUE(Draft::userExit(&c, Draft::EXIT_CANCEL));
    EXPECT_EQ(c.exit, Draft::EXIT_CANCEL);
    c.newsgroups = "comp.lang.c";
    EXPECT_TRUE(Draft::userExit(&c, Draft::EXIT_DRAFT));
    EXPECT_EQ(c.exit, Draft::EXIT_DRAFT);
}

TEST_F(EditTest, SavedArticleHasHeadersAttributesAndWrappedBody) {
    std::string word = "word ";
    std::string longLine;
    // Thirty times five characters make 150, which needs at least three lines of 72.
    for (int i = 0; i < 30; ++i) longLine += word;
    std::string path = save("A subject", longLine + "\n.\n", Draft::EXIT_OUTBOX);
    ASSERT_EQ(entries(outbox), std::vector<std::string>{"VM000001.vmf"});
    Split s = splitOf(slurp(path));
    EXPECT_EQ(headerValue(s, "From"), "Tester <tester@example.com>");
    EXPECT_EQ(headerValue(s, "Subject"), "A subject");
    EXPECT_EQ(headerValue(s, "Newsgroups"), "comp.lang.c");
    EXPECT_EQ(headerValue(s, "References"), "");
    EXPECT_EQ(headerValue(s, "Content-Type"), "text/plain; charset=ISO-8859-1");
    char agent[100];
    Draft::agentStr(agent, sizeof agent);
    EXPECT_EQ(headerValue(s, "User-Agent"), agent);
    EXPECT_EQ(headerValue(s, "X-Program-URL"), "") << "no address set";
    for (const std::string &l : s.body) EXPECT_LE(l.size(), 72u) << l;
    // The line with a single dot is stored as it is, without a second dot, and the blank lines
    // after it are trimmed away.
    EXPECT_EQ(s.body.back(), ".");

    MessageFile::Data d;
    ASSERT_TRUE(MessageFile::fileData(&d, path.c_str()));
    EXPECT_EQ(d.type, typeNews);
    // The server is stored with the file. This lets a saved message be opened again with -1 for
    // the server.
    EXPECT_EQ(d.postServer, server);
    EXPECT_STREQ(d.subject, "A subject");
    EXPECT_STREQ(d.newsgroups, "comp.lang.c");
    EXPECT_STREQ(d.author, "Tester");
    // The Message-ID made for the message has to be recognised as one of the program's own.
    // d.msgid must be read before fileFree() releases the texts.
    EXPECT_TRUE(MessageIds::isOwn(d.msgid)) << d.msgid;
    MessageFile::fileFree(&d);

    // The next one takes the next local number.
    save("Second", "text", Draft::EXIT_OUTBOX);
    EXPECT_EQ(entries(outbox), (std::vector<std::string>{"VM000001.vmf", "VM000002.vmf"}));
}

TEST_F(EditTest, EditedMessagesAreRewrittenUnderTheirOwnName) {
    std::string first = save("One", "first", Draft::EXIT_DRAFT);
    std::string second = save("Two", "second", Draft::EXIT_DRAFT);
    ASSERT_EQ(entries(drafts), (std::vector<std::string>{"VM000001.vmf", "VM000002.vmf"}));

    // Edited within Drafts: same name, new text.
    {
        Draft::Compose c;
        // Neither server nor newsgroup is passed; the server comes from the saved file, as checked
        // after fill().
        Draft::setup(&c, -1, -1, first.c_str(), false);
        ASSERT_TRUE(Draft::fill(&c));
        EXPECT_EQ(c.server, server);
        EXPECT_EQ(c.subject, "One");
        EXPECT_EQ(c.newsgroups, "comp.lang.c");
        EXPECT_EQ(c.body, "first\n");
        c.body = "first, changed";
        // Closing the window is no discard: the text is written back to the draft it came from.
        c.exit = Draft::EXIT_CLOSED;
        EXPECT_TRUE(Draft::fileUpdate(&c));
    }
    EXPECT_EQ(entries(drafts), (std::vector<std::string>{"VM000001.vmf", "VM000002.vmf"}));
    EXPECT_EQ(splitOf(slurp(first)).body, std::vector<std::string>{"first, changed"});

    // Saved to the Outbox: the draft goes, the name comes along.
    {
        Draft::Compose c;
        Draft::setup(&c, -1, -1, second.c_str(), false);
        ASSERT_TRUE(Draft::fill(&c));
        // userExit() runs the checks and records the exit type in c, and fileUpdate() then acts on
        // it.
        ASSERT_TRUE(Draft::userExit(&c, Draft::EXIT_OUTBOX));
        EXPECT_TRUE(Draft::fileUpdate(&c));
    }
    EXPECT_EQ(entries(drafts), std::vector<std::string>{"VM000001.vmf"});
    // The message keeps its number although the Outbox was empty before.
    EXPECT_EQ(entries(outbox), std::vector<std::string>{"VM000002.vmf"});
    EXPECT_EQ(splitOf(slurp(outbox + "/VM000002.vmf")).body, std::vector<std::string>{"second"});

    // Newsgroups emptied: the saved draft stays as it was.
    std::string before = slurp(first);
    {
        Draft::Compose c;
        Draft::setup(&c, -1, -1, first.c_str(), false);
        ASSERT_TRUE(Draft::fill(&c));
        c.newsgroups = "";
        // False says that no message was written. Here the file stays, while further down the same
        // result comes with a deleted draft, so the folder has to be checked as well.
        EXPECT_FALSE(Draft::fileUpdate(&c));
    }
    EXPECT_EQ(slurp(first), before);

    // A fill that never finished leaves the saved message alone.
    {
        Draft::Compose c;
        Draft::setup(&c, -1, -1, first.c_str(), false);
        // Set before fill() starts, so nothing is loaded. The text put into the body afterwards
        // would replace the whole draft if fileUpdate() did not look at c.filled.
        c.quitting = true;
        Draft::fill(&c);
        EXPECT_FALSE(c.filled);
        c.body = "cut short";
        EXPECT_FALSE(Draft::fileUpdate(&c));
    }
    EXPECT_EQ(slurp(first), before);

    // Body emptied: the subject is still kept; both emptied: the draft is gone.
    {
        Draft::Compose c;
        Draft::setup(&c, -1, -1, first.c_str(), false);
        ASSERT_TRUE(Draft::fill(&c));
        c.body = " \n";
        EXPECT_TRUE(Draft::fileUpdate(&c));
    }
    ASSERT_EQ(entries(drafts), std::vector<std::string>{"VM000001.vmf"});
    EXPECT_TRUE(splitOf(slurp(first)).body.empty());
    {
        Draft::Compose c;
        Draft::setup(&c, -1, -1, first.c_str(), false);
        ASSERT_TRUE(Draft::fill(&c));
        EXPECT_EQ(c.subject, "One");
        // The body is already empty from the step before. A blank subject counts as empty too, so
        // nothing is left to keep and the file is deleted.
        c.subject = " ";
        EXPECT_FALSE(Draft::fileUpdate(&c));
    }
    EXPECT_TRUE(entries(drafts).empty());

    // Cancel on an Outbox message deletes it.
    {
        Draft::Compose c;
        Draft::setup(&c, -1, -1, (outbox + "/VM000002.vmf").c_str(), false);
        ASSERT_TRUE(Draft::fill(&c));
        // Cancel passes the checks, and the deletion itself happens in fileUpdate().
        ASSERT_TRUE(Draft::userExit(&c, Draft::EXIT_CANCEL));
        EXPECT_FALSE(Draft::fileUpdate(&c));
    }
    EXPECT_TRUE(entries(outbox).empty());
}

TEST_F(EditTest, ClosingKeepsAnyTextAsADraft) {
    {
        Draft::Compose c;
        // No alert may hold up a closing window, so the missing subject is filled in and the text
        // is kept.
        compose(&c, "", "text but no subject");
        c.exit = Draft::EXIT_CLOSED;
        EXPECT_TRUE(Draft::fileUpdate(&c));
    }
    ASSERT_EQ(entries(drafts).size(), 1u);
    MessageFile::Data d;
    ASSERT_TRUE(MessageFile::fileData(&d, (drafts + "/" + entries(drafts)[0]).c_str()));
    EXPECT_STREQ(d.subject, "(No Subject)");
    MessageFile::fileFree(&d);
    {
        Draft::Compose c;
        compose(&c, "", "  \n");
        EXPECT_FALSE(Draft::fileUpdate(&c)) << "nothing typed, nothing kept";
        // The same object is set up and filled again. It has both a subject and a text, so it can
        // only be dropped because of Cancel.
        compose(&c, "Subject", "text");
        c.exit = Draft::EXIT_CANCEL;
        EXPECT_FALSE(Draft::fileUpdate(&c));
    }
    EXPECT_EQ(entries(drafts).size(), 1u);
    // A subject alone is kept too, unless the program wrote it for a reply.
    {
        Draft::Compose c;
        compose(&c, "Only a subject", "  \n");
        c.exit = Draft::EXIT_CLOSED;
        EXPECT_TRUE(Draft::fileUpdate(&c));
        compose(&c, "Re: a reply closed before its quote came", "  \n");
        // A reply's subject was not typed by the user, so with an empty body there is nothing of
        // theirs to keep. Without this flag the message would be saved like the one above.
        c.reply = true;
        c.exit = Draft::EXIT_CLOSED;
        EXPECT_FALSE(Draft::fileUpdate(&c));
    }
    std::vector<std::string> kept = entries(drafts);
    ASSERT_EQ(kept.size(), 2u);
    // Sorted by the set, the subjects compare without regard to the order of the files, and a
    // repeated subject would still show.
    std::multiset<std::string> subjects;
    for (const std::string &name : kept) {
        ASSERT_TRUE(MessageFile::fileData(&d, (drafts + "/" + name).c_str()));
        subjects.insert(d.subject);
        MessageFile::fileFree(&d);
    }
    EXPECT_EQ(subjects, (std::multiset<std::string>{"(No Subject)", "Only a subject"}));
    EXPECT_TRUE(entries(outbox).empty());
}

TEST_F(EditTest, SavedMessageWithoutServerCannotBeEdited) {
    std::string path = drafts + "/VM000001.vmf";
    spit(path, "Subject: s\nNewsgroups: comp.lang.c\n\nbody\n");
    // The last argument is the posting server; -1 leaves the message without one.
    ASSERT_TRUE(MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, true, -1));
    Draft::Compose c;
    Draft::setup(&c, -1, -1, path.c_str(), false);
    // setup() does not report the problem. It is fill() that fails, both for the missing server
    // here and for the missing file below.
    EXPECT_FALSE(Draft::fill(&c));
    EXPECT_TRUE(alerted("Message does not have posting server node attribute."));
    Draft::setup(&c, -1, -1, (drafts + "/missing.vmf").c_str(), false);
    EXPECT_FALSE(Draft::fill(&c));
}

TEST_F(EditTest, ReplyKeepsItsReferencesWhenEditedAgain) {
    std::string source = article(sourceArticle);
    Draft::Compose c;
    Draft::setup(&c, server, -1, source.c_str(), true);
    ASSERT_TRUE(Draft::fill(&c));
    c.body += "My answer.\n";
    c.exit = Draft::EXIT_DRAFT;
    ASSERT_TRUE(Draft::fileUpdate(&c));
    std::string draft = drafts + "/VM000001.vmf";
    // The references of the article come first, oldest in front, and its own Message-ID is added
    // at the end.
    const std::string refs = "<root@example.com> <mid@example.com> <parent@example.com>";
    EXPECT_EQ(headerValue(splitOf(slurp(draft)), "References"), refs);
    EXPECT_EQ(headerValue(splitOf(slurp(draft)), "Subject"), "Re: Hello world");

    Draft::Compose again;
    Draft::setup(&again, -1, -1, draft.c_str(), false);
    ASSERT_TRUE(Draft::fill(&again));
    // Loading the draft takes the last reference off the list again as the parent. Saving joins
    // them once more, so the header stays the same however often the reply is edited.
    EXPECT_EQ(again.refMessageID, "<parent@example.com>");
    again.exit = Draft::EXIT_OUTBOX;
    ASSERT_TRUE(Draft::fileUpdate(&again));
    Split s = splitOf(slurp(outbox + "/VM000001.vmf"));
    EXPECT_EQ(headerValue(s, "References"), refs) << "the draft's own Message-ID never becomes a reference";
    // With the signature off, the attribution is the first line of the body and the user's answer
    // the last.
    EXPECT_EQ(s.body[0], "Jane Doe wrote:");
    EXPECT_EQ(s.body.back(), "My answer.");
}

TEST_F(EditTest, HeaderValuesNeverStartLinesOfTheirOwn) {
    StorageTree::Node srv;
    ASSERT_TRUE(StorageTree::instance().nodeRead(&srv, server));
    // The line breaks enter by different ways and in different forms: \r\n, \n or \r alone, and an
    // empty line that would end the header early. Each value carries its own number, so a failure
    // shows which one got through.
    Text::copy(srv.server.postName, "Bob\r\nX-Name: 1", sizeof srv.server.postName);
    Text::copy(srv.server.postMail, "bob@example.com\nX-Mail: 2", sizeof srv.server.postMail);
    Text::copy(srv.server.postOrg, "Org\r\n\r\nX-Org: 3", sizeof srv.server.postOrg);
    // The sender has to be stored in the tree, because compose() passes nothing but the server's
    // number.
    ASSERT_TRUE(StorageTree::instance().nodeSave(&srv));
    Text::copy(messageProgramURL, "https://x.example/\rX-Url: 4", sizeof messageProgramURL);

    Draft::Compose c;
    compose(&c, "Hi\r\nX-Subject: 5\r\n\r\nbody?", "Line one\r\nLine two\rLine three", "comp.lang.c\r\nX-Groups: 6");
    c.refMessageID = "<p@example.com>\r\nX-Ref: 7";
    c.exit = Draft::EXIT_OUTBOX;
    ASSERT_TRUE(Draft::fileUpdate(&c));
    // Put back before the checks below, so that a failing one cannot leave the address set for
    // other tests.
    messageProgramURL[0] = 0;
    std::string text = slurp(outbox + "/VM000001.vmf");
    Split s = splitOf(text);
    for (const std::string &l : s.header) {
        EXPECT_EQ(l.find('\r'), std::string::npos) << l;
        for (const char *own : {"X-Name", "X-Mail", "X-Org", "X-Url", "X-Subject", "X-Groups", "X-Ref"})
            EXPECT_NE(l.compare(0, strlen(own), own), 0) << "a line of its own: " << l;
    }
    EXPECT_EQ(headerValue(s, "From"), "Bob X-Name: 1 <bob@example.com X-Mail: 2>");
    EXPECT_EQ(headerValue(s, "X-Program-URL"), "https://x.example/ X-Url: 4");
    // A whole run of line breaks becomes a single blank, and the text after it stays part of the
    // value.
    EXPECT_EQ(headerValue(s, "Subject"), "Hi X-Subject: 5 body?");
    EXPECT_EQ(headerValue(s, "Newsgroups"), "comp.lang.c X-Groups: 6");
    // In the body, \r\n and a lone \r each end a line, so no text runs together and no empty lines
    // appear. The file itself is written with \n alone, as the count of \r below shows.
    EXPECT_EQ(s.body, (std::vector<std::string>{"Line one", "Line two", "Line three"}));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0);
}

TEST_F(EditTest, NonAsciiTextIsEncodedAndReadsBack) {
    const std::string subject = "Gr\xC3\xBC\xC3\x9F"
                                "e aus K\xC3\xB6ln";
    const std::string body = "\xC3\x84rger \xC3\xBC"
                             "ber \xC3\x96l";
    StorageTree::Node srv;
    ASSERT_TRUE(StorageTree::instance().nodeRead(&srv, server));
    Text::copy(srv.server.postName, "J\xC3\xB6rg M\xC3\xBCller", sizeof srv.server.postName);
    ASSERT_TRUE(StorageTree::instance().nodeSave(&srv));
    struct Row {
        std::string body;
        const char *charset;
    };
    // The second body adds Cyrillic letters to the first. One body that does not fit ISO-8859-1
    // moves the whole message to UTF-8, including a subject that would have fitted.
    const Row rows[] = {{body, "ISO-8859-1"}, {body + " \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "UTF-8"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.charset);
        std::string path = save(subject, r.body, Draft::EXIT_OUTBOX);
        Split s = splitOf(slurp(path));
        EXPECT_EQ(headerValue(s, "Content-Type"), std::string("text/plain; charset=") + r.charset);
        // The subject must start with an encoded word that names the same character set as the
        // Content-Type line.
        EXPECT_EQ(headerValue(s, "Subject").find(std::string("=?") + r.charset + "?Q?"), 0u)
            << headerValue(s, "Subject");
        MessageFile::Data d;
        ASSERT_TRUE(MessageFile::fileData(&d, path.c_str()));
        EXPECT_EQ(d.subject, subject);
        EXPECT_STREQ(d.author, "J\xC3\xB6rg M\xC3\xBCller");
        // Copied out because the body is read with it after fileFree().
        Charset::Id charset = d.charset;
        MessageFile::fileFree(&d);
        TextFile f;
        ASSERT_EQ(f.open(path.c_str(), TextFile::READ, 2048), DiskFile::OK);
        std::vector<std::string> lines;
        // The lambda captures nothing and gets the list through the context pointer, which is the
        // &lines passed to fileRead().
        auto collect = [](void *ctx, const char *l) {
            ((std::vector<std::string> *)ctx)->push_back(l);
            return true;
        };
        EXPECT_TRUE(MessageContent::fileRead(&f, charset, collect, nullptr, nullptr, &lines, 0, false, true, nullptr));
        // The body is short enough to stay on one line, so it must come back unchanged in UTF-8
        // from either character set.
        EXPECT_EQ(lines, std::vector<std::string>{r.body});
        f.close();
        // Leaves the Outbox empty, so that the path save() returns for the next row can only be
        // that row's message.
        DiskFile::erase(path.c_str());
    }
}

} // namespace
