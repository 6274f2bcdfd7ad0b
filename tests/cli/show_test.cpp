// vellomark-cli show: the header fields of real articles, bodies decoded to
// UTF-8, attachments under safe names, and the exit statuses.
#include <ctime>
#include <fstream>
#include <map>

#include "cli/cli_runner.h"
#include "cli/json_read.h"

namespace {

// The sections of headers.expect: file name -> key -> value.
std::map<std::string, std::map<std::string, std::string>> expectations() {
    // Stays empty if the file cannot be opened; the caller's check for at least ten sections turns
    // that into a failure.
    std::map<std::string, std::map<std::string, std::string>> all;
    std::ifstream f(std::string(VM_FIXTURES) + "/message/headers.expect", std::ios::binary);
    std::string line, section;
    while (std::getline(f, line)) {
        // The size check keeps an empty "[]" from becoming a section name.
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        // Splits at the first " = ", so a value may contain the separator itself: "subject = a =
        // b" gives the key subject and the value "a = b". Lines before the first section or
        // without the separator are passed over, and a repeated key keeps its last value.
        size_t eq = line.find(" = ");
        if (!section.empty() && eq != std::string::npos) all[section][line.substr(0, eq)] = line.substr(eq + 3);
    }
    return all;
}

// Turns a decimal count of seconds since the epoch into the form the JSON uses, in UTC whatever
// the time zone of the machine: "0" gives 1970-01-01T00:00:00Z. Text that does not start with a
// number makes stoll throw.
std::string iso(const std::string &seconds) {
    time_t t = time_t(std::stoll(seconds));
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Checks the shape of the bytes: each lead byte must be followed by the number of continuation
// bytes it announces. An empty string passes.
bool utf8Valid(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4
        // is 14, so three; 0xF0 >> 3 is 30, so four. A stray continuation byte such as 0x9B fits
        // none and gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Also keeps the loop below from reading past the end when the last sequence is cut short.
        if (!n || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if (((unsigned char)s[i + k] >> 6) != 2) return false;
        i += n;
    }
    return true;
}

// Reads one JSON value per output line.
std::vector<JsonValue> jsonLines(const std::string &out) {
    std::vector<JsonValue> all;
    std::stringstream s(out);
    std::string line;
    while (std::getline(s, line)) {
        JsonValue v;
        // EXPECT, since the fatal ASSERT macros cannot be used in a function that returns a value.
        // A line that fails to parse still adds an entry, so later indices keep matching their
        // articles.
        EXPECT_TRUE(JsonReader::parse(line, &v)) << line;
        all.push_back(v);
    }
    return all;
}

// Adds nothing to CliTest; it gives these tests a suite name of their own.
class ShowTest : public CliTest {};

TEST_F(ShowTest, JsonHeaderFieldsOfEveryFixtureArticle) {
    auto expect = expectations();
    // Without this a missing or unread expectations file would leave little or nothing to compare.
    ASSERT_GE(expect.size(), 10u);
    std::vector<std::string> args = {"show", "--json"};
    // Filled in step with args, so names[i] belongs to the i-th object printed.
    std::vector<std::string> names;
    for (const auto &[name, fields] : expect) {
        names.push_back(name);
        args.push_back(copy("message/headers/" + name));
    }
    CliResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(utf8Valid(r.out));
    std::vector<JsonValue> objects = jsonLines(r.out);
    // The loop pairs objects and names by index, which holds only if every article gave exactly
    // one object.
    ASSERT_EQ(objects.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const JsonValue &o = objects[i];
        const auto &want = expect[names[i]];
        for (const char *key : {"subject", "author", "email", "newsgroups", "msgid"})
            // "fallback" stands for a Message-ID the reader makes up itself.
            // Bytes that are no UTF-8 in the header may only come out replaced.
            if (want.count(key) && want.at(key) != "fallback") {
                if (utf8Valid(want.at(key))) EXPECT_EQ(o[key].text, want.at(key)) << key;
                else EXPECT_TRUE(utf8Valid(o[key].text)) << key;
            }
        // A Date that cannot be read is null, never the time of the reading.
        if (want.count("date") && want.at("date") == "none") {
            EXPECT_EQ(o["date"].kind, JsonValue::NUL);
        } else if (want.count("date")) {
            // The expectation holds epoch seconds and the output a formatted date, so the seconds
            // are converted first.
            EXPECT_EQ(o["date"].text, iso(want.at("date")));
        }
        // The keys must be present in each object even when the expectations say nothing of them,
        // so that a reader of the JSON can count on them.
        for (const char *key : {"subject", "author", "email", "newsgroups", "date", "msgid", "body", "attachments"})
            EXPECT_TRUE(o.has(key)) << key;
        EXPECT_EQ(o["attachments"].kind, JsonValue::ARRAY);
    }
}

TEST_F(ShowTest, BodiesDecodedAndAttachmentsListed) {
    CliResult r = run(
        {"show", "--json", copy("mime/qp-latin1.vmf"), copy("mime/mixed-attach.vmf"), copy("mime/hostile-names.vmf")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<JsonValue> o = jsonLines(r.out);
    ASSERT_EQ(o.size(), 3u);
    // Quoted-printable Latin-1 comes out as UTF-8, soft line breaks joined.
    EXPECT_NE(o[0]["body"].text.find("Le caf\xc3\xa9 de la gare est ferm\xc3\xa9"), std::string::npos)
        << o[0]["body"].text;
    EXPECT_NE(o[0]["body"].text.find("Fran\xc3\xa7ois"), std::string::npos);
    // The text part, then the attachments with their decoded sizes.
    EXPECT_NE(o[1]["body"].text.find("Regards, Jos\xc3\xa9"), std::string::npos) << o[1]["body"].text;
    // Fatal, because the checks below index the first item.
    ASSERT_GE(o[1]["attachments"].items.size(), 1u);
    EXPECT_EQ(o[1]["attachments"].items[0]["name"].text, "holiday photo.jpg");
    EXPECT_EQ(o[1]["attachments"].items[0]["type"].text, "image/jpeg");
    // The size must be a JSON number; a quoted one would have another kind.
    EXPECT_EQ(o[1]["attachments"].items[0]["size"].kind, JsonValue::NUMBER);
    EXPECT_GT(o[1]["attachments"].items[0]["size"].number, 0);
    // Names from the article never carry a path.
    const auto &hostile = o[2]["attachments"].items;
    ASSERT_GE(hostile.size(), 5u);
    // Whatever path the article asked for, the name has no slash and is not the parent directory.
    // The size of 1 shows that the content was still decoded.
    for (const JsonValue &a : hostile) {
        EXPECT_EQ(a["name"].text.find('/'), std::string::npos) << a["name"].text;
        EXPECT_NE(a["name"].text, "..");
        EXPECT_EQ(a["size"].number, 1) << a["name"].text;
    }
}

// The companion draws no HTML: the plain alternative, or the HTML's text.
TEST_F(ShowTest, AlternativesShowTextNeverMarkup) {
    CliResult r = run({"show", "--json", copy("mime/alternative-b64-plain.vmf"), copy("mime/html-only.vmf"),
                       copy("mime/alternative.vmf")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<JsonValue> o = jsonLines(r.out);
    ASSERT_EQ(o.size(), 3u);
    // Compared whole, so neither the base64 text nor the HTML alternative may appear beside the
    // plain part.
    EXPECT_EQ(o[0]["body"].text, "Plain part, sent in base64: caf\xc3\xa9.\n");
    // From HTML, a link's address follows its text in angle brackets and list items start with a
    // bullet, U+2022.
    EXPECT_EQ(o[1]["body"].text, "Caf\xc3\xa9 news\n\nFirst item: see the issue <http://news.example.test/7>.\n\n"
                                 "\xe2\x80\xa2 one\n\xe2\x80\xa2 two & three\n");
    EXPECT_EQ(o[2]["body"].text.find("<html>"), std::string::npos) << o[2]["body"].text;
    EXPECT_NE(o[2]["body"].text.find("The meeting moves to Thursday."), std::string::npos);
}

// An article whose Date cannot be read has none: null in JSON, no Date line in text.
TEST_F(ShowTest, UnreadableDateIsNoDate) {
    std::string path = work_ + "/nodate.txt";
    {
        // The inner block closes the stream, so the article is fully written before the command
        // reads it.
        std::ofstream f(path, std::ios::binary);
        f << "From: a@b.test\nSubject: when\nDate: the other day\n\nbody\n";
    }
    CliResult j = run({"show", "--json", path});
    ASSERT_EQ(j.status, 0) << j.err;
    std::vector<JsonValue> o = jsonLines(j.out);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0]["date"].kind, JsonValue::NUL);
    // The same file as text: the Date line is left out, while the Subject shows that the rest of
    // the header is still printed.
    CliResult t = run({"show", path});
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out.find("Date:"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("Subject: when"), std::string::npos) << t.out;
}

TEST_F(ShowTest, TextViewHeaderThenBody) {
    CliResult r = run({"show", copy("mime/plain.vmf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Subject: "), std::string::npos) << r.out;
    // The first empty line ends the header, so the quoted body line must come after it.
    size_t header = r.out.find("\n\n");
    size_t body = r.out.find("> Anyone have experience with the cheap jigs?");
    ASSERT_NE(header, std::string::npos);
    ASSERT_NE(body, std::string::npos);
    EXPECT_LT(header, body);
}

TEST_F(ShowTest, InvalidBytesStillGiveValidUtf8Json) {
    // Run on its own, so that the output checked for valid UTF-8 comes from the damaged header
    // alone.
    CliResult r = run({"show", "--json", copy("message/headers/utf8-invalid.hdr")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(utf8Valid(r.out));
    ASSERT_EQ(jsonLines(r.out).size(), 1u);
}

TEST_F(ShowTest, FailuresAndUsageErrors) {
    std::string good = copy("mime/plain.vmf");
    // A missing file is one line on stderr; the other files are still shown.
    CliResult missing = run({"show", "--json", work_ + "/absent.vmf", good});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(lines(missing.err), 1u) << missing.err;
    EXPECT_NE(missing.err.find("absent.vmf"), std::string::npos);
    // Only the readable file gives an object; the missing one leaves no placeholder.
    EXPECT_EQ(jsonLines(missing.out).size(), 1u);

    // A directory exists but is no article, and it fails like a missing file.
    CliResult dir = run({"show", work_});
    EXPECT_EQ(dir.status, 1);
    EXPECT_EQ(lines(dir.err), 1u) << dir.err;

    struct {
        std::vector<std::string> args;
        int status;
    } usage[] = {
        {{"show", "--bogus", good}, 2}, {{"show"}, 2},   {{"nonsense"}, 2}, {{}, 2},
        {{"show", "--help"}, 0},        {{"--help"}, 0},
    };
    for (const auto &u : usage) {
        CliResult r = run(u.args);
        // Names the row in a failure message; built by a loop because one row has no arguments at
        // all.
        std::string joined;
        for (const auto &a : u.args) joined += a + " ";
        EXPECT_EQ(r.status, u.status) << joined << r.err;
        // Help that was asked for goes to stdout, while a usage error points to --help on stderr.
        if (r.status == 0) EXPECT_NE(r.out.find("Usage: vellomark-cli"), std::string::npos) << joined;
        else EXPECT_NE(r.err.find("--help"), std::string::npos) << joined;
    }
}

} // namespace

namespace {
// An article whose header, body and attachment name carry terminal escape
// sequences: none reaches the terminal, as text or as JSON.
TEST_F(ShowTest, EscapeSequencesNeverReachTheTerminal) {
    std::string path = work_ + "/escapes.txt";
    // Each place gets its own sequence: the subject a title change, the body ESC and C1 controls
    // plus a tab that must survive, the attachment name a colour change. The literal is split
    // after \x9B so that the 2 is not read as another hex digit.
    std::ofstream(path, std::ios::binary)
        << "From: Evil <evil@example.net>\nNewsgroups: alt.test\nSubject: title \x1B]0;owned\x07 here\n"
           "Message-ID: <esc@example.net>\nDate: Mon, 4 Jan 2027 10:00:00 +0000\nMIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\nContent-Type: text/plain; charset=utf-8\n\n"
           "clear \x1B[2J\x1B[H screen\nc1 \xC2\x9B"
           "2J csi\ntab\tkept\n--BB\n"
           "Content-Type: application/octet-stream; name=\"a\x1B[31mred.bin\"\n"
           "Content-Transfer-Encoding: base64\n\naGVsbG8K\n--BB--\n";
    CliResult text = run({"show", path});
    ASSERT_EQ(text.status, 0) << text.err;
    // Text output may hold tabs and newlines but no other byte below 0x20.
    for (char c : text.out) EXPECT_TRUE(c == '\n' || c == '\t' || (unsigned char)c >= 0x20) << int(c) << text.out;
    EXPECT_EQ(text.out.find("\xC2\x9B"), std::string::npos) << text.out;
    const std::string r = "\xEF\xBF\xBD";
    // The header reader makes a header's control characters spaces already.
    EXPECT_NE(text.out.find("]0;owned"), std::string::npos) << text.out;
    // In the body each control character becomes one U+FFFD, and the harmless rest of the sequence
    // stays readable.
    EXPECT_NE(text.out.find("clear " + r + "[2J" + r + "[H screen"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("c1 " + r + "2J csi"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("tab\tkept"), std::string::npos) << text.out;

    CliResult json = run({"show", "--json", path});
    ASSERT_EQ(json.status, 0) << json.err;
    // Stricter than for text: JSON writes a tab inside a string as an escape, so only the newline
    // after each object may appear raw.
    for (char c : json.out) EXPECT_TRUE(c == '\n' || (unsigned char)c >= 0x20) << int(c);
    EXPECT_EQ(json.out.find("\xC2\x9B"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("clear \\u001b[2J\\u001b[H screen"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("c1 \\u009b2J"), std::string::npos) << json.out;
    std::vector<JsonValue> all = jsonLines(json.out);
    ASSERT_EQ(all.size(), 1u);
}
} // namespace
