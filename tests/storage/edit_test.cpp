// Composing without the window: reply subjects and quoting, filling from a reply
// or a saved message, the signature rules, the checks, saving into Drafts and the
// Outbox (edited messages rewritten under their own name), header values that
// try to start lines of their own, the character set, User-Agent and the
// posting header lines, the window's frame and title.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "message/hdrbuf.h"
#include "storage/edit.h"
#include "storage/vmsgcontent.h"
#include "storage_fixture.h"

namespace {

using namespace storagetest;

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string &text) {
    // A final line end adds no empty entry: "a\n" gives one line, while "a\n\nb" gives "a", an
    // empty line and "b". Empty text gives an empty vector.
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        // Text whose last line has no line end still yields that line: nl becomes the text's size,
        // and at then lands one past it, which ends the loop.
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// The header lines of a message file (up to the empty line) and its body.
struct SPLIT {
    std::vector<std::string> header;
    std::vector<std::string> body;
};
// Only the first empty line separates, and it is dropped; later empty lines go into the body. A
// '\r' is not stripped, so a separator of "\r\n" would not count as empty and everything after it
// would land in the header.
SPLIT splitOf(const std::string &text) {
    SPLIT s;
    bool inHeader = true;
    for (const std::string &l : linesOf(text)) {
        if (inHeader && l.empty()) {
            inHeader = false;
            continue;
        }
        (inHeader ? s.header : s.body).push_back(l);
    }
    return s;
}
// Returns the value of the first header line that starts with exactly the name, a colon and a
// blank, case included. The result is "" both for a missing header and for one with an empty
// value, so a test expecting "" accepts either.
std::string headerValue(const SPLIT &s, const std::string &name) {
    for (const std::string &l : s.header)
        if (l.compare(0, name.size() + 2, name + ": ") == 0) return l.substr(name.size() + 2);
    return "";
}

class EditTest : public StorageTest {
protected:
    // Builds one server with one newsgroup for each test. A fatal assertion here makes GoogleTest
    // skip the test body, so tests can rely on valid ids and folder names.
    void SetUp() override {
        StorageTest::SetUp();
        ASSERT_TRUE(vore.start());
        VORE::NODE s;
        VORE::serverDefault(&s);
        STR::copy(s.name, "News", sizeof s.name);
        STR::copy(s.server.postName, "Tester", sizeof s.server.postName);
        STR::copy(s.server.postMail, "tester@example.com", sizeof s.server.postMail);
        STR::copy(s.server.postOrg, "", sizeof s.server.postOrg);
        server = vore.serverCreate(&s);
        ASSERT_NE(server, -1);
        group = vore.groupCreate(server, "comp.lang.c", DOWNLOAD_BODIES);
        ASSERT_NE(group, -1);
        // groupCreate() hands back only an id, so the node is read to learn the folder into which
        // article() writes.
        VORE::NODE g;
        ASSERT_TRUE(vore.nodeRead(&g, group));
        groupDir = g.path;
        outbox = news() + "/Outbox";
        drafts = news() + "/Drafts";
        // Signatures start switched off, because fill() would otherwise append one to the body and
        // break tests that compare whole texts. writeSignature() switches them on where wanted.
        sigFilename[0] = 0;
        sigEnabled = false;
        sigReply = false;
        // The User-Agent test sets other versions, so the version is set again here instead of
        // depending on the order in which tests run.
        EDIT::versionSet("Vellomark News 1.2.3");
    }

    // An article in the newsgroup's folder with its attributes.
    std::string article(const std::string &text, const char *name = "VM999999.vmf") {
        // The last argument of attrCreate() below, -1, leaves the article without a posting
        // server; replies get theirs from setup(). With the default name, a second call within one
        // test targets the same file.
        std::string path = groupDir + "/" + name;
        spit(path, text);
        EXPECT_TRUE(VMSG::attrCreate(path.c_str(), IMsg::typeNews, nullptr, IMsg::ISO_8859_1, false, 0, false, -1));
        return path;
    }
    // A new message for the server, filled, with the given texts.
    void compose(EDIT::COMPOSE *c, const std::string &subject, const std::string &body,
                 const std::string &groups = "comp.lang.c") {
        // fill() has to come before the assignments, since it puts the signature, if any, into the
        // body. The given text then goes in front of it: "Body text." becomes "Body text.\n"
        // followed by the signature block, which starts with an empty line of its own. A failed
        // assertion leaves only this helper, not the calling test.
        EDIT::setup(c, server, -1, nullptr, false);
        ASSERT_TRUE(EDIT::fill(c));
        c->subject = subject;
        c->newsgroups = groups;
        c->body = body + "\n" + c->body;
    }
    // Writes a draft or Outbox message through the window's way out.
    std::string save(const std::string &subject, const std::string &body, EDIT::EXITTYPE exit) {
        // Every exit other than EXIT_OUTBOX is looked up in Drafts. The path returned is that of
        // the last name entries() lists, which is the new message as long as the list is in order
        // and new messages take the highest number. An empty string means the folder holds
        // nothing.
        EDIT::COMPOSE c;
        compose(&c, subject, body);
        c.exit = exit;
        EXPECT_TRUE(EDIT::fileUpdate(&c));
        std::vector<std::string> in = entries(exit == EDIT::EXIT_OUTBOX ? outbox : drafts);
        return in.empty() ? std::string() : (exit == EDIT::EXIT_OUTBOX ? outbox : drafts) + "/" + in.back();
    }
    // Leaves sigReply alone, so replies still go without a signature until a test sets that too.
    void writeSignature(const std::string &text) {
        std::string path = dir + "/sig.txt";
        spit(path, text);
        STR::copy(sigFilename, path, sizeof sigFilename);
        sigEnabled = true;
    }

    // -1 stands for "no node", the same value tests pass to setup() when no server or newsgroup is
    // given.
    long long server = -1, group = -1;
    std::string groupDir, outbox, drafts;
};

// The body holds one line for each quoting case: plain, quoted twice, quoted once, empty, and
// starting with a dot. The separator "-- " with its trailing blank ends the quotable part, so a
// reply takes five lines and leaves out the last two.
const char *const sourceArticle =
    "From: Jane Doe <jane@example.com>\n"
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

TEST(EditText, ReplySubjectAndQuoteMarks) {
    // A subject counts as a reply only if it starts with "re:" in any mix of cases, and is then
    // kept as it is. The colon matters: "re" becomes "Re: re", and "Ref:" is no reply mark either.
    // Empty and "<None>" subjects are replaced before the prefix is added.
    const std::pair<const char *, const char *> subjects[] = {
        {"RE: Capitals", "RE: Capitals"},   {"re:no blank", "re:no blank"},  {"Re: Re: twice", "Re: Re: twice"},
        {"Hello", "Re: Hello"},             {"", "Re: (No Subject)"},        {"<None>", "Re: (No Subject)"},
        {"Ref: not a reply", "Re: Ref: not a reply"}, {"re", "Re: re"},
    };
    for (const auto &[in, out] : subjects) EXPECT_EQ(EDIT::hdrSubject(in), out) << in;

    // A line already starting with '>' gets another one right in front, without a blank, so the
    // marks stay together. Other lines get "> ", including " >indented", whose first character is
    // a blank.
    const std::pair<const char *, const char *> quotes[] = {
        {">> two", ">>> two"}, {"plain", "> plain"}, {"", "> "}, {"> one", ">> one"}, {" >indented", ">  >indented"},
    };
    for (const auto &[in, out] : quotes) EXPECT_EQ(EDIT::quote(in), out) << in;
}

TEST(EditText, TitleAndHeaderClean) {
    // Subjects of 200 characters or more are not shortened; the title falls back to the same text
    // as for an empty subject.
    EXPECT_EQ(EDIT::title(""), "New message");
    EXPECT_EQ(EDIT::title("Short"), "Short");
    EXPECT_EQ(EDIT::title(std::string(199, 'x')), std::string(199, 'x'));
    EXPECT_EQ(EDIT::title(std::string(200, 'x')), "New message");
    // 199 two-byte characters are still shorter than 200 characters.
    std::string wide;
    // Each round adds one character in two bytes, 398 bytes in all, so a limit that counted bytes
    // would reject this subject.
    for (int i = 0; i < 199; ++i) wide += "\xC3\xA4";
    EXPECT_EQ(EDIT::title(wide), wide);

    // A run of control characters turns into a single blank, and runs at either end vanish:
    // "a\r\nX" gives "a X", not two blanks. UTF-8 bytes pass unchanged. Some literals are split in
    // two because a hex escape swallows all hex digits after it: "\x9F" followed directly by "e"
    // would be read as one larger number.
    const std::pair<const char *, const char *> rows[] = {
        {"plain", "plain"},
        {"a\r\nX-Injected: 1", "a X-Injected: 1"},
        {"a\nb\rc", "a b c"},
        {"\r\n\r\nlead", "lead"},
        {"tail\r\n", "tail"},
        {"tab\there", "tab here"},
        {"null\x01" "bell\x07", "null bell"},
        {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
    };
    for (const auto &[in, out] : rows) EXPECT_EQ(EDIT::headerClean(in), out) << in;
}

TEST(EditText, UserAgentAndPostingHeaders) {
    EDIT::versionSet("Vellomark News 1.2.3");
    char agent[200];
    EDIT::agentStr(agent, sizeof agent);
    EXPECT_TRUE(std::regex_match(agent, std::regex(R"(Vellomark News 1\.2\.3, \S+ \(\S+\) \d+\.\d+\.\d+)"))) << agent;
    // Ten bytes leave room for nine characters and the terminating null, which is exactly
    // "Vellomark". The result is cut to the buffer and still terminated.
    char cut[10];
    EDIT::agentStr(cut, sizeof cut);
    EXPECT_STREQ(cut, "Vellomark");

    // Each part is cut to 75 characters.
    EDIT::versionSet(std::string(100, 'v').c_str());
    EDIT::agentStr(agent, sizeof agent);
    EXPECT_EQ(std::string(agent).find(std::string(75, 'v') + ", "), 0u) << agent;
    EXPECT_EQ(std::string(agent).find(std::string(76, 'v')), std::string::npos) << agent;

    // Both are static because the callbacks below capture nothing, as a plain function pointer
    // requires, and so cannot reach ordinary local variables.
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
    auto version = [](char *text, unsigned long size) { STR::copy(text, "Vellomark News 2.0.0", size); };
    messageProgramURL[0] = 0;
    // The version callback's answer replaces the version set above, which is why agentStr()
    // reports 2.0.0 afterwards. With an empty program address only the User-Agent line is added.
    EDIT::headers(version, clear, add);
    EXPECT_EQ(clears, 1);
    ASSERT_EQ(added.size(), 1u);
    char now[200];
    EDIT::agentStr(now, sizeof now);
    EXPECT_EQ(added[0], std::string("User-Agent: ") + now);
    EXPECT_EQ(std::string(now).find("Vellomark News 2.0.0, "), 0u);

    STR::copy(messageProgramURL, "https://vellomark.example/news", sizeof messageProgramURL);
    // The clear callback empties the list first, so exactly two lines are expected here and not
    // three.
    EDIT::headers(version, clear, add);
    EXPECT_EQ(added, (std::vector<std::string>{std::string("User-Agent: ") + now,
                                               "X-Program-URL: https://vellomark.example/news"}));
    // The address is a setting shared with the other tests, and saved articles are expected to
    // have no X-Program-URL line unless a test sets it.
    messageProgramURL[0] = 0;
}

TEST(EditText, CharsetFollowsTheSettingUnlessTextDoesNotFit) {
    struct ROW {
        uint32_t setting;
        const char *text;
        IMsg::Charset expect;
    };
    // The configured character set wins whenever it can hold the text; otherwise UTF-8 is used.
    // The same euro text therefore gives UTF-8 under ISO-8859-1 but stays in ISO-8859-15, which
    // has that sign. A setting that is no known character set is treated as ISO-8859-1.
    const ROW rows[] = {
        {IMsg::ISO_8859_1, "plain", IMsg::ISO_8859_1},
        {IMsg::ISO_8859_1, "Gr\xC3\xBC\xC3\x9F" "e", IMsg::ISO_8859_1},
        {IMsg::ISO_8859_1, "\xE2\x82\xAC 5", IMsg::UTF8},                      // the euro sign
        {IMsg::ISO_8859_15, "\xE2\x82\xAC 5", IMsg::ISO_8859_15},
        {IMsg::KOI8_R, "\xD0\x9F\xD1\x80\xD0\xB8", IMsg::KOI8_R},               // Cyrillic
        {IMsg::ISO_8859_1, "\xD0\x9F\xD1\x80\xD0\xB8", IMsg::UTF8},
        {IMsg::US_ASCII, "plain", IMsg::US_ASCII},
        {IMsg::US_ASCII, "\xC3\xA4", IMsg::UTF8},
        {IMsg::UTF8, "anything \xC3\xA4", IMsg::UTF8},
        {999, "plain", IMsg::ISO_8859_1},                                       // an invalid setting
    };
    for (const ROW &r : rows) {
        messageCharset = r.setting;
        // Two texts go in and the first always fits, so a result of UTF-8 shows that one unfitting
        // text is enough to decide for all of them.
        EXPECT_EQ(EDIT::charsetFor({"ascii", r.text}), r.expect) << r.setting << " " << r.text;
    }
    // Later tests expect ISO-8859-1 in the Content-Type line, so the shared setting is put back.
    messageCharset = IMsg::ISO_8859_1;
}

TEST(EditText, FrameFromSettingsOrCentred) {
    const SETTINGSFRAME parent{100, 100, 900, 700}, screen{0, 0, 1280, 1024};
    struct ROW {
        SETTINGSFRAME saved;
        SETTINGSFRAME expect;
    };
    // The parent's centre is (500, 400), so a 531 x 350 window runs from 500 - 265.5 = 234.5 to
    // 765.5 across and from 225 to 575 down. Size corrections keep the left and top edges and move
    // the right and bottom ones. The last row keeps its size of 500 x 300 and is shifted until it
    // ends at 1280 and 1024.
    const ROW rows[] = {
        {{0, 0, -1, -1}, {234.5f, 225, 765.5f, 575}},            // none saved: 531 x 350 centred
        {{10, 20, 610, 520}, {10, 20, 610, 520}},                 // valid: kept
        {{10, 20, 110, 70}, {10, 20, 320, 240}},                  // too small: grown to 310 x 220
        {{10, 20, 1510, 1020}, {10, 20, 1010, 820}},              // too large: 1000 x 800
        {{1000, 900, 1500, 1200}, {780, 724, 1280, 1024}},        // off the screen: moved back on
    };
    for (const ROW &r : rows) {
        // frameGet() takes the saved frame from this setting, not from an argument; frameSave()
        // below writes the same setting.
        editFrame = r.saved;
        SETTINGSFRAME f = EDIT::frameGet(parent, screen);
        EXPECT_FLOAT_EQ(f.left, r.expect.left);
        EXPECT_FLOAT_EQ(f.top, r.expect.top);
        EXPECT_FLOAT_EQ(f.right, r.expect.right);
        EXPECT_FLOAT_EQ(f.bottom, r.expect.bottom);
    }
    EDIT::frameSave({1, 2, 400, 300});
    EXPECT_FLOAT_EQ(editFrame.right, 400);
}

TEST_F(EditTest, NewMessageStartsWithTheNewsgroupName) {
    EDIT::COMPOSE c;
    EDIT::setup(&c, server, group, nullptr, false);
    EXPECT_EQ(c.newsgroups, "comp.lang.c");
    // The same object is set up a second time, so this also checks that setup() clears the
    // newsgroup left from the first call.
    EDIT::setup(&c, server, server, nullptr, false);
    EXPECT_EQ(c.newsgroups, "") << "a server is no newsgroup";
    ASSERT_TRUE(EDIT::fill(&c));
    // With signatures off a new message has nothing to put into the body, yet it counts as filled.
    // An empty body alone therefore does not mean that filling failed.
    EXPECT_EQ(c.body, "");
    EXPECT_TRUE(c.filled);
}

TEST_F(EditTest, ReplyFillsFieldsAttributionAndQuotesUpToTheSignature) {
    std::string path = article(sourceArticle);
    EDIT::COMPOSE c;
    EDIT::setup(&c, server, -1, path.c_str(), true);
    std::vector<std::string> seen;
    // The two callbacks write into one list, so the comparison below checks their order as well:
    // the fields are reported once, before the first body line.
    ASSERT_TRUE(EDIT::fill(
        &c, [&](const EDIT::COMPOSE &r) { seen.push_back("fields " + r.subject + " | " + r.newsgroups); },
        [&](const char *line) {
            seen.push_back(line);
            return true;
        }));
    EXPECT_EQ(seen, (std::vector<std::string>{"fields Re: Hello world | comp.lang.c,comp.lang.c++",
                                              "Jane Doe wrote:", "> First line of the answer.",
                                              ">>> an older quote", ">> a quote", "> ", "> .dot line"}));
    // The parent's Message-ID and its References are kept apart here; they are joined into one
    // list only when the reply is saved.
    EXPECT_EQ(c.refMessageID, "<parent@example.com>");
    EXPECT_EQ(c.refList, "<root@example.com> <mid@example.com>");
    // The attribution line is not counted, only the five lines with a quote mark.
    EXPECT_EQ(c.quotedLines, 5u);
    EXPECT_EQ(c.server, server);
}

TEST_F(EditTest, ReplyQuotesAtMost2000LinesAndStopsWhenClosing) {
    std::string text = "From: a@example.com\nSubject: long\nNewsgroups: comp.lang.c\nMessage-ID: <long@example.com>\n\n";
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    std::string path = article(text);
    {
        EDIT::COMPOSE c;
        EDIT::setup(&c, server, -1, path.c_str(), true);
        ASSERT_TRUE(EDIT::fill(&c));
        std::vector<std::string> lines = linesOf(c.body);
        ASSERT_EQ(lines.size(), 2001u);
        EXPECT_EQ(lines[0], "a@example.com wrote:") << "no name: the address stands in";
        EXPECT_EQ(lines[2000], "> line 1999");
        EXPECT_EQ(c.quotedLines, 2000u);
    }
    {
        EDIT::COMPOSE c;
        EDIT::setup(&c, server, -1, path.c_str(), true);
        int lines = 0;
        EDIT::fill(&c, nullptr, [&](const char *) {
            // The flag is raised from inside the callback, while fill() is still running. It has
            // to be looked at between lines, or an eleventh call would follow.
            if (++lines == 10) c.quitting = true;
            return true;
        });
        EXPECT_EQ(lines, 10) << "no line after the window began to close";
        EXPECT_FALSE(c.filled);
    }
}

TEST_F(EditTest, SignatureRules) {
    // The file has five lines after its separator and brings that separator itself. The expected
    // block below holds only four of them, a single separator, and an empty line in front to set
    // it off from the text.
    writeSignature("-- \nline 1\nline 2\nline 3\nline 4\nline 5\n");
    const std::string block = "\n-- \nline 1\nline 2\nline 3\nline 4\n";
    std::string source = article(sourceArticle);

    struct ROW {
        const char *name;
        bool inReplies;
        bool reply;
        bool expectSignature;
    };
    const ROW rows[] = {
        {"new message", false, false, true},
        {"reply, not in replies", false, true, false},
        {"reply, in replies", true, true, true},
    };
    for (const ROW &r : rows) {
        SCOPED_TRACE(r.name);
        sigReply = r.inReplies;
        EDIT::COMPOSE c;
        EDIT::setup(&c, server, group, r.reply ? source.c_str() : nullptr, r.reply);
        ASSERT_TRUE(EDIT::fill(&c));
        // The size is compared first because the subtraction is unsigned: for a body shorter than
        // the block it would wrap to a huge position, and compare() would throw.
        bool has = c.body.size() >= block.size() && c.body.compare(c.body.size() - block.size(), block.size(), block) == 0;
        EXPECT_EQ(has, r.expectSignature) << c.body;
        EXPECT_EQ(c.body.find("-- \n-- "), std::string::npos) << "no doubled separator";
    }

    // A saved draft already has its signature and gets no second one.
    sigReply = true;
    std::string draft = save("Draft", "Body text.", EDIT::EXIT_DRAFT);
    ASSERT_FALSE(draft.empty());
    EDIT::COMPOSE c;
    EDIT::setup(&c, -1, -1, draft.c_str(), false);
    ASSERT_TRUE(EDIT::fill(&c));
    EXPECT_EQ(c.body, "Body text.\n" + block);

    // Asked for by the menu: alerts when there is nothing to add.
    alerts().clear();
    std::vector<std::string> got;
    auto sink = [&](const char *l) {
        got.push_back(l);
        return true;
    };
    EXPECT_TRUE(EDIT::signature(sink, true));
    // The six lines are the empty line, the separator and the four signature lines that the limit
    // lets through.
    EXPECT_EQ(got.size(), 6u);
    sigEnabled = false;
    EXPECT_FALSE(EDIT::signature(sink, true));
    EXPECT_TRUE(alerted("No signature file specified."));
    // The text does not matter here: the call switches signatures on again, and the next line then
    // points the setting at a file that does not exist.
    writeSignature("x");
    STR::copy(sigFilename, dir + "/missing.txt", sizeof sigFilename);
    EXPECT_FALSE(EDIT::signature(sink, true));
    EXPECT_TRUE(alerted("Couldn't read signature file.\n\nFilename: " + dir + "/missing.txt\nProblem: File not found"));
    alerts().clear();
    // The second argument controls only the alert; the failure is still reported through the
    // return value.
    EXPECT_FALSE(EDIT::signature(sink, false));
    EXPECT_TRUE(alerts().empty());
}

TEST_F(EditTest, ChecksBeforeSaving) {
    struct ROW {
        const char *body, *subject, *groups;
        bool alerts;
        EDIT::CHECK expect;
        const char *subjectAfter;
        const char *alert; // null: none
    };
    // The rows pin down three rules. White space around the fields is removed, so text made only
    // of blanks and line ends counts as missing. A missing subject is refused when alerts are on,
    // but replaced by "(No Subject)" and accepted when they are off. Missing newsgroups are
    // refused either way; without alerts this merely happens silently.
    const ROW rows[] = {
        {"text \n\n\t ", "  Subject \n", " comp.lang.c\t", true, EDIT::CHECK_OK, "Subject", nullptr},
        {" \n\t\n", "Subject", "comp.lang.c", true, EDIT::CHECK_BODY, "Subject", "The message doesn't contain any text."},
        {"text", " \n ", "comp.lang.c", true, EDIT::CHECK_SUBJECT, "", "The message does not have a subject line."},
        {"text", " \n ", "comp.lang.c", false, EDIT::CHECK_OK, "(No Subject)", nullptr},
        {"text", "Subject", " \n", true, EDIT::CHECK_NEWSGROUPS, "Subject",
         "The message does not have a newsgroups line."},
        {"text", "Subject", " \n", false, EDIT::CHECK_NEWSGROUPS, "Subject", nullptr},
    };
    for (const ROW &r : rows) {
        SCOPED_TRACE(std::string(r.body) + "|" + r.subject + "|" + r.groups);
        alerts().clear();
        EDIT::COMPOSE c;
        c.body = r.body;
        c.subject = r.subject;
        c.newsgroups = r.groups;
        // postCheck() changes the message it checks: the trimmed or substituted subject is stored
        // in it, even when the check then fails on the newsgroups.
        EXPECT_EQ(EDIT::postCheck(&c, r.alerts), r.expect);
        EXPECT_EQ(c.subject, r.subjectAfter);
        if (r.alert) {
            EXPECT_EQ(alerts(), std::vector<std::string>{r.alert});
        } else {
            EXPECT_TRUE(alerts().empty());
        }
        if (r.expect == EDIT::CHECK_OK) {
            EXPECT_EQ(c.body, "text");
            EXPECT_EQ(c.newsgroups, "comp.lang.c");
        }
    }

    // Save to Outbox with no newsgroups keeps the window open; Cancel always closes.
    EDIT::COMPOSE c;
    c.body = "text";
    c.subject = "s";
    // A refused exit must not leave EXIT_OUTBOX behind, since fileUpdate() goes by this field and
    // the window is still open. It stays at EXIT_CLOSED.
    EXPECT_FALSE(EDIT::userExit(&c, EDIT::EXIT_OUTBOX));
    EXPECT_EQ(c.exit, EDIT::EXIT_CLOSED);
    EXPECT_TRUE(EDIT::userExit(&c, EDIT::EXIT_CANCEL));
    EXPECT_EQ(c.exit, EDIT::EXIT_CANCEL);
    c.newsgroups = "comp.lang.c";
    EXPECT_TRUE(EDIT::userExit(&c, EDIT::EXIT_DRAFT));
    EXPECT_EQ(c.exit, EDIT::EXIT_DRAFT);
}

TEST_F(EditTest, SavedArticleHasHeadersAttributesAndWrappedBody) {
    std::string word = "word ";
    std::string longLine;
    // Thirty times "word " makes 150 characters, which cannot fit the 72 allowed per line and so
    // forces the body to be wrapped.
    for (int i = 0; i < 30; ++i) longLine += word;
    // The lone dot is there to show that the file stores it as a single dot; doubling dots is a
    // matter for sending, not for the saved message.
    std::string path = save("A subject", longLine + "\n.\n", EDIT::EXIT_OUTBOX);
    ASSERT_EQ(entries(outbox), std::vector<std::string>{"VM000001.vmf"});
    SPLIT s = splitOf(slurp(path));
    EXPECT_EQ(headerValue(s, "From"), "Tester <tester@example.com>");
    EXPECT_EQ(headerValue(s, "Subject"), "A subject");
    EXPECT_EQ(headerValue(s, "Newsgroups"), "comp.lang.c");
    EXPECT_EQ(headerValue(s, "References"), "");
    EXPECT_EQ(headerValue(s, "Content-Type"), "text/plain; charset=ISO-8859-1");
    char agent[100];
    EDIT::agentStr(agent, sizeof agent);
    EXPECT_EQ(headerValue(s, "User-Agent"), agent);
    EXPECT_EQ(headerValue(s, "X-Program-URL"), "") << "no address set";
    for (const std::string &l : s.body) EXPECT_LE(l.size(), 72u) << l;
    EXPECT_EQ(s.body.back(), ".");

    VMSG::DATA d;
    ASSERT_TRUE(VMSG::fileData(&d, path.c_str()));
    EXPECT_EQ(d.type, IMsg::typeNews);
    // The posting server is kept in the attributes, not in a header line. Reopening the message
    // later depends on it, because setup() is then called without a server.
    EXPECT_EQ(d.postServer, server);
    EXPECT_STREQ(d.subject, "A subject");
    EXPECT_STREQ(d.newsgroups, "comp.lang.c");
    EXPECT_STREQ(d.author, "Tester");
    EXPECT_TRUE(IMsg::MsgidGenCheck(d.msgid)) << d.msgid;
    VMSG::fileFree(&d);

    // The next one takes the next local number.
    save("Second", "text", EDIT::EXIT_OUTBOX);
    EXPECT_EQ(entries(outbox), (std::vector<std::string>{"VM000001.vmf", "VM000002.vmf"}));
}

TEST_F(EditTest, EditedMessagesAreRewrittenUnderTheirOwnName) {
    std::string first = save("One", "first", EDIT::EXIT_DRAFT);
    std::string second = save("Two", "second", EDIT::EXIT_DRAFT);
    ASSERT_EQ(entries(drafts), (std::vector<std::string>{"VM000001.vmf", "VM000002.vmf"}));

    // Edited within Drafts: same name, new text.
    {
        EDIT::COMPOSE c;
        // Neither server nor newsgroup is passed: fill() takes both from the saved message, as the
        // checks below show.
        EDIT::setup(&c, -1, -1, first.c_str(), false);
        ASSERT_TRUE(EDIT::fill(&c));
        EXPECT_EQ(c.server, server);
        EXPECT_EQ(c.subject, "One");
        EXPECT_EQ(c.newsgroups, "comp.lang.c");
        EXPECT_EQ(c.body, "first\n");
        c.body = "first, changed";
        c.exit = EDIT::EXIT_CLOSED;
        EXPECT_TRUE(EDIT::fileUpdate(&c));
    }
    EXPECT_EQ(entries(drafts), (std::vector<std::string>{"VM000001.vmf", "VM000002.vmf"}));
    EXPECT_EQ(splitOf(slurp(first)).body, std::vector<std::string>{"first, changed"});

    // Saved to the Outbox: the draft goes, the name comes along.
    {
        EDIT::COMPOSE c;
        EDIT::setup(&c, -1, -1, second.c_str(), false);
        ASSERT_TRUE(EDIT::fill(&c));
        // userExit() runs the checks and records the exit; fileUpdate() then does the work on
        // disk. The message becomes VM000002 although the Outbox is empty and a new message would
        // have become VM000001, which shows that the name is carried over.
        ASSERT_TRUE(EDIT::userExit(&c, EDIT::EXIT_OUTBOX));
        EXPECT_TRUE(EDIT::fileUpdate(&c));
    }
    EXPECT_EQ(entries(drafts), std::vector<std::string>{"VM000001.vmf"});
    EXPECT_EQ(entries(outbox), std::vector<std::string>{"VM000002.vmf"});
    EXPECT_EQ(splitOf(slurp(outbox + "/VM000002.vmf")).body, std::vector<std::string>{"second"});

    // Newsgroups emptied: the saved draft stays as it was.
    std::string before = slurp(first);
    {
        EDIT::COMPOSE c;
        EDIT::setup(&c, -1, -1, first.c_str(), false);
        ASSERT_TRUE(EDIT::fill(&c));
        c.newsgroups = "";
        // Without newsgroups nothing can be saved, but unlike an emptied body this must not cost
        // the user the stored draft. The file is compared as a whole to show that it was not
        // touched.
        EXPECT_FALSE(EDIT::fileUpdate(&c));
    }
    EXPECT_EQ(slurp(first), before);

    // A fill that never finished leaves the saved message alone.
    {
        EDIT::COMPOSE c;
        EDIT::setup(&c, -1, -1, first.c_str(), false);
        // Raised before fill() starts, so the message is never completely loaded. fileUpdate() has
        // to refuse on the filled flag, otherwise the partial body would overwrite the complete
        // draft.
        c.quitting = true;
        EDIT::fill(&c);
        EXPECT_FALSE(c.filled);
        c.body = "cut short";
        EXPECT_FALSE(EDIT::fileUpdate(&c));
    }
    EXPECT_EQ(slurp(first), before);

    // Body emptied: the draft is gone.
    {
        EDIT::COMPOSE c;
        EDIT::setup(&c, -1, -1, first.c_str(), false);
        ASSERT_TRUE(EDIT::fill(&c));
        // White space alone counts as an empty body, and saving an empty body over a stored
        // message removes that message. The return value is false because nothing was written.
        c.body = " \n";
        EXPECT_FALSE(EDIT::fileUpdate(&c));
    }
    EXPECT_TRUE(entries(drafts).empty());

    // Cancel on an Outbox message deletes it.
    {
        EDIT::COMPOSE c;
        EDIT::setup(&c, -1, -1, (outbox + "/VM000002.vmf").c_str(), false);
        ASSERT_TRUE(EDIT::fill(&c));
        ASSERT_TRUE(EDIT::userExit(&c, EDIT::EXIT_CANCEL));
        EXPECT_FALSE(EDIT::fileUpdate(&c));
    }
    EXPECT_TRUE(entries(outbox).empty());
}

TEST_F(EditTest, ClosingSavesDraftsAndEmptyBodiesNothing) {
    {
        EDIT::COMPOSE c;
        compose(&c, "", "text but no subject");
        // Closing the window counts as saving a draft, and it cannot stop to ask for a subject, so
        // the substitute text is stored.
        c.exit = EDIT::EXIT_CLOSED;
        EXPECT_TRUE(EDIT::fileUpdate(&c));
    }
    ASSERT_EQ(entries(drafts).size(), 1u);
    VMSG::DATA d;
    ASSERT_TRUE(VMSG::fileData(&d, (drafts + "/" + entries(drafts)[0]).c_str()));
    EXPECT_STREQ(d.subject, "(No Subject)");
    VMSG::fileFree(&d);
    {
        EDIT::COMPOSE c;
        compose(&c, "Subject", "  \n");
        // An empty body or a cancelled new message has no file behind it, so nothing is written or
        // removed. The count of one below is the draft from the first block.
        EXPECT_FALSE(EDIT::fileUpdate(&c));
        compose(&c, "Subject", "text");
        c.exit = EDIT::EXIT_CANCEL;
        EXPECT_FALSE(EDIT::fileUpdate(&c));
    }
    EXPECT_EQ(entries(drafts).size(), 1u);
    EXPECT_TRUE(entries(outbox).empty());
}

TEST_F(EditTest, SavedMessageWithoutServerCannotBeEdited) {
    std::string path = drafts + "/VM000001.vmf";
    spit(path, "Subject: s\nNewsgroups: comp.lang.c\n\nbody\n");
    // The final -1 means that no posting server is recorded. fill() cannot tell where the message
    // should be posted and gives up with an alert.
    ASSERT_TRUE(VMSG::attrCreate(path.c_str(), IMsg::typeNews, nullptr, IMsg::ISO_8859_1, false, 0, true, -1));
    EDIT::COMPOSE c;
    EDIT::setup(&c, -1, -1, path.c_str(), false);
    EXPECT_FALSE(EDIT::fill(&c));
    EXPECT_TRUE(alerted("Message does not have posting server node attribute."));
    // setup() only notes the path; that the file is missing comes out when fill() tries to read
    // it.
    EDIT::setup(&c, -1, -1, (drafts + "/missing.vmf").c_str(), false);
    EXPECT_FALSE(EDIT::fill(&c));
}

TEST_F(EditTest, ReplyKeepsItsReferencesWhenEditedAgain) {
    std::string source = article(sourceArticle);
    EDIT::COMPOSE c;
    EDIT::setup(&c, server, -1, source.c_str(), true);
    ASSERT_TRUE(EDIT::fill(&c));
    c.body += "My answer.\n";
    c.exit = EDIT::EXIT_DRAFT;
    ASSERT_TRUE(EDIT::fileUpdate(&c));
    std::string draft = drafts + "/VM000001.vmf";
    // The parent's own References come first and its Message-ID is added at the end, so the list
    // runs from the oldest article to the direct parent.
    const std::string refs = "<root@example.com> <mid@example.com> <parent@example.com>";
    EXPECT_EQ(headerValue(splitOf(slurp(draft)), "References"), refs);
    EXPECT_EQ(headerValue(splitOf(slurp(draft)), "Subject"), "Re: Hello world");

    EDIT::COMPOSE again;
    EDIT::setup(&again, -1, -1, draft.c_str(), false);
    ASSERT_TRUE(EDIT::fill(&again));
    // On reopening, the parent is the last entry of the saved References line, not the draft's own
    // Message-ID. Taking the latter would lengthen the list with each round of editing.
    EXPECT_EQ(again.refMessageID, "<parent@example.com>");
    again.exit = EDIT::EXIT_OUTBOX;
    ASSERT_TRUE(EDIT::fileUpdate(&again));
    SPLIT s = splitOf(slurp(outbox + "/VM000001.vmf"));
    EXPECT_EQ(headerValue(s, "References"), refs) << "the draft's own Message-ID never becomes a reference";
    EXPECT_EQ(s.body[0], "Jane Doe wrote:");
    EXPECT_EQ(s.body.back(), "My answer.");
}

TEST_F(EditTest, HeaderValuesNeverStartLinesOfTheirOwn) {
    VORE::NODE srv;
    ASSERT_TRUE(vore.nodeRead(&srv, server));
    STR::copy(srv.server.postName, "Bob\r\nX-Name: 1", sizeof srv.server.postName);
    STR::copy(srv.server.postMail, "bob@example.com\nX-Mail: 2", sizeof srv.server.postMail);
    STR::copy(srv.server.postOrg, "Org\r\n\r\nX-Org: 3", sizeof srv.server.postOrg);
    // The poster's name and address are taken from the stored server node when a message is
    // written, so the changed node has to be saved first.
    ASSERT_TRUE(vore.nodeSave(&srv));
    STR::copy(messageProgramURL, "https://x.example/\rX-Url: 4", sizeof messageProgramURL);

    EDIT::COMPOSE c;
    compose(&c, "Hi\r\nX-Subject: 5\r\n\r\nbody?", "Line one\r\nLine two\rLine three", "comp.lang.c\r\nX-Groups: 6");
    // Set after compose(), because setting up the message and filling it would come later
    // otherwise and could replace the value.
    c.refMessageID = "<p@example.com>\r\nX-Ref: 7";
    c.exit = EDIT::EXIT_OUTBOX;
    ASSERT_TRUE(EDIT::fileUpdate(&c));
    messageProgramURL[0] = 0;
    std::string text = slurp(outbox + "/VM000001.vmf");
    SPLIT s = splitOf(text);
    for (const std::string &l : s.header) {
        EXPECT_EQ(l.find('\r'), std::string::npos) << l;
        // Each value carries its own marker, so a failure names the field whose line break got
        // through.
        for (const char *own : {"X-Name", "X-Mail", "X-Org", "X-Url", "X-Subject", "X-Groups", "X-Ref"})
            EXPECT_NE(l.compare(0, strlen(own), own), 0) << "a line of its own: " << l;
    }
    EXPECT_EQ(headerValue(s, "From"), "Bob X-Name: 1 <bob@example.com X-Mail: 2>");
    EXPECT_EQ(headerValue(s, "X-Program-URL"), "https://x.example/ X-Url: 4");
    EXPECT_EQ(headerValue(s, "Subject"), "Hi X-Subject: 5 body?");
    EXPECT_EQ(headerValue(s, "Newsgroups"), "comp.lang.c X-Groups: 6");
    // In the body, "\r\n" and a lone '\r' both count as line ends and become '\n', while in header
    // values they turn into blanks.
    EXPECT_EQ(s.body, (std::vector<std::string>{"Line one", "Line two", "Line three"}));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0);
}

TEST_F(EditTest, NonAsciiTextIsEncodedAndReadsBack) {
    const std::string subject = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln";
    const std::string body = "\xC3\x84rger \xC3\xBC" "ber \xC3\x96l";
    VORE::NODE srv;
    ASSERT_TRUE(vore.nodeRead(&srv, server));
    STR::copy(srv.server.postName, "J\xC3\xB6rg M\xC3\xBCller", sizeof srv.server.postName);
    ASSERT_TRUE(vore.nodeSave(&srv));
    struct ROW {
        std::string body;
        const char *charset;
    };
    // The Cyrillic word does not fit ISO-8859-1. Although the subject is the same in both rows, it
    // is then encoded as UTF-8 too: one character set holds for the entire message.
    const ROW rows[] = {{body, "ISO-8859-1"}, {body + " \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "UTF-8"}};
    for (const ROW &r : rows) {
        SCOPED_TRACE(r.charset);
        std::string path = save(subject, r.body, EDIT::EXIT_OUTBOX);
        SPLIT s = splitOf(slurp(path));
        EXPECT_EQ(headerValue(s, "Content-Type"), std::string("text/plain; charset=") + r.charset);
        // "=?charset?Q?" opens an encoded word as defined for mail and news headers, so the raw
        // file stays ASCII here and fileData() has to decode it again.
        EXPECT_EQ(headerValue(s, "Subject").find(std::string("=?") + r.charset + "?Q?"), 0u) << headerValue(s, "Subject");
        VMSG::DATA d;
        ASSERT_TRUE(VMSG::fileData(&d, path.c_str()));
        EXPECT_EQ(d.subject, subject);
        EXPECT_STREQ(d.author, "J\xC3\xB6rg M\xC3\xBCller");
        // Copied out before fileFree(), as the body is decoded with it further down.
        IMsg::Charset charset = d.charset;
        VMSG::fileFree(&d);
        TEXTFILE f;
        ASSERT_EQ(f.open(path.c_str(), TEXTFILE::READ, 2048), DISKFILE::OK);
        std::vector<std::string> lines;
        // The callback captures nothing and receives the vector through the context pointer, which
        // fileRead() passes along.
        auto collect = [](void *ctx, const char *l) {
            ((std::vector<std::string> *)ctx)->push_back(l);
            return true;
        };
        EXPECT_TRUE(VMSGCONTENT::fileRead(&f, charset, collect, nullptr, nullptr, &lines, 0, false, true,
                                          nullptr));
        EXPECT_EQ(lines, std::vector<std::string>{r.body});
        // Closed before erasing, since some systems refuse to delete an open file. Erasing it lets
        // the next row start with an empty Outbox.
        f.close();
        DISKFILE::erase(path.c_str());
    }
}

} // namespace
