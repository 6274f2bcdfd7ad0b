// vellomark-cli config: program settings read and changed through the settings
// engine, with its limits and texts; a refused value leaves the file alone.
#include <cstring>

#include <sstream>

#include "cli/cli_runner.h"

namespace {

// Runs config get and config set in a fresh home for each test and compares the printed text, the
// error text and the settings file itself. SetUp makes the program write its default file, which
// the tests then read, edit or keep as a snapshot. Accepted values are checked both through get
// and in the raw file; after a refused one the file must equal the snapshot byte for byte. Status
// 1 means a refused key or value, 2 a malformed command line.
class ConfigTest : public CliTest {
protected:
    void SetUp() override {
        // Must come first: it makes the temporary home that run() and ini() build their paths
        // from.
        CliTest::SetUp();
        // The first run writes the file with its defaults, as the program does.
        CliResult r = run({"config", "get", "Path"});
        // A fatal failure in SetUp makes googletest skip the test body, so no test works on a file
        // that was never written.
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(std::filesystem::exists(ini()));
    }
    std::string ini() const { return home_ + "/.config/vellomark.ini"; }
    // Returns the output with its line end, so callers compare with a trailing "\n".
    std::string get(const std::string &key) const {
        CliResult r = run({"config", "get", key});
        EXPECT_EQ(r.status, 0) << key << ": " << r.err;
        return r.out;
    }
};

TEST_F(ConfigTest, GetShowsTheFileText) {
    // The default path follows HOME, which the runner points at the temporary home.
    EXPECT_EQ(get("Path"), home_ + "/VellomarkData\n");
    EXPECT_EQ(get("DownloadLimit"), "Yes\n");
    EXPECT_EQ(get("RemoveTime"), "180 days\n");
    EXPECT_EQ(get("ColumnWidth0003"), "58\n");
    EXPECT_EQ(get("DownloadDefault"), "HeadersOnly\n");
    // Keys are compared without case, as the engine reads them.
    EXPECT_EQ(get("storage/daystokeepmessages"), "10\n");
}

TEST_F(ConfigTest, SetConvertsAndWritesTheLine) {
    struct Row {
        // value is what is passed, shown what get prints afterwards, line what the file must
        // contain. They can all differ: " 10000 " loses its spaces, 12.5 becomes 12.50, and 1
        // becomes ActionsOnly. The value -5 starts with a dash and must still be taken as a value,
        // not as an option.
        const char *key, *value, *shown, *line;
    } rows[] = {
        {"Path", "/srv/news/data", "/srv/news/data", "Path = /srv/news/data"},
        {"DownloadLimit", "no", "No", "DownloadLimit = No"},
        {"DaysToKeepMessages", " 10000 ", "10000", "DaysToKeepMessages = 10000"},
        {"RemoveTime", "90 days", "90 days", "RemoveTime = 90 days"},
        {"ColumnWidth0003", "200", "200", "ColumnWidth0003 = 200"},
        {"DownloadDefault", "headersandbodies", "HeadersAndBodies", "DownloadDefault = HeadersAndBodies"},
        {"TransferLogging", "ActionsAndTransfers", "ActionsAndTransfers", "TransferLogging = ActionsAndTransfers"},
        {"TransferLogging", "1", "ActionsOnly", "TransferLogging = ActionsOnly"},
        {"EditWindow/Left", "12.5", "12.50", "Left = 12.50"},
        {"SplitterHorizontal", "-5", "-5", "SplitterHorizontal = -5"},
        // A ';' would start a comment: the value is written in quotes.
        {"Path", "/srv/a;b", "/srv/a;b", "Path = \"/srv/a;b\""},
    };
    // Neighbours of the keys changed below, read beforehand so that the test does not depend on
    // their defaults. A set that hit the wrong column or the wrong section's Left would show up
    // here.
    const std::string width2 = get("ColumnWidth0002"), width4 = get("ColumnWidth0004");
    const std::string mainLeft = get("WindowPosition/Left"), progressLeft = get("ProgressWindow/Left");
    for (const Row &row : rows) {
        CliResult r = run({"config", "set", row.key, row.value});
        ASSERT_EQ(r.status, 0) << row.key << ": " << r.err;
        EXPECT_EQ(r.out, "");
        // Checked inside the loop, because the rows share one file and a later row replaces an
        // earlier value: Path and TransferLogging both come twice.
        EXPECT_EQ(get(row.key), std::string(row.shown) + "\n") << row.key;
        // This finds the line anywhere in the file, so for Left it does not tell which section was
        // written; the get above, with the section in its key, does.
        EXPECT_NE(slurp(ini()).find(row.line), std::string::npos) << row.key << "\n" << slurp(ini());
    }
    // Only the instance and the section named changed.
    EXPECT_EQ(get("ColumnWidth0002"), width2);
    EXPECT_EQ(get("ColumnWidth0004"), width4);
    EXPECT_EQ(get("WindowPosition/Left"), mainLeft);
    EXPECT_EQ(get("ProgressWindow/Left"), progressLeft);
}

TEST_F(ConfigTest, SetKeepsCommentsAndRetiredKeys) {
    std::string text = slurp(ini());
    size_t at = text.find("[Storage]");
    ASSERT_NE(at, std::string::npos);
    // One past the line end after the section's name, so the note becomes the first line of that
    // section.
    text.insert(text.find('\n', at) + 1, "; my own note\n");
    at = text.find("[View]");
    ASSERT_NE(at, std::string::npos);
    // A key that config get refuses to know, yet a set of another key must carry it through.
    text.insert(text.find('\n', at) + 1, "LoadNetPositive = Yes\n");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the program starts.
    std::ofstream(ini(), std::ios::trunc) << text;

    CliResult r = run({"config", "set", "DaysToKeepMessages", "30"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string after = slurp(ini());
    EXPECT_NE(after.find("; my own note\n"), std::string::npos) << after;
    EXPECT_NE(after.find("LoadNetPositive = Yes"), std::string::npos) << after;
    // The key's own comment stays on its line.
    EXPECT_NE(after.find("DaysToKeepMessages = 30"), std::string::npos);
    EXPECT_NE(after.find(";Days before a message is deleted"), std::string::npos);
    // The rest of the file is as it was.
    std::string expected = text;
    size_t line = expected.find("DaysToKeepMessages = 10");
    // Old and new text are equally long, 24 characters with the trailing space, so the comment
    // behind the value must stay in its column. This relies on the default of 10, since replace
    // throws if the line was not found.
    expected.replace(line, strlen("DaysToKeepMessages = 10 "), "DaysToKeepMessages = 30 ");
    EXPECT_EQ(after, expected);
}

TEST_F(ConfigTest, RefusedValueLeavesTheFileByteIdentical) {
    struct Row {
        // Several rows lie one step past a limit: 10001 against 10000, 29 against 30, 3651 days
        // against 3650, three characters against four. The value 10000 itself is accepted in
        // SetConvertsAndWritesTheLine.
        const char *key, *value, *reason;
    } rows[] = {
        {"DaysToKeepMessages", "10001", "DaysToKeepMessages must be at most 10000."},
        {"DaysToKeepMessages", "ten", "DaysToKeepMessages is not a whole number."},
        {"DaysToKeepMessages", "-1", "DaysToKeepMessages is not a whole number."},
        {"ColumnWidth0003", "29", "ColumnWidth0003 must be at least 30."},
        {"RemoveTime", "3651 days", "RemoveTime must be at most 3650 days."},
        {"RemoveTime", "soon", "RemoveTime is not a duration such as 90 seconds or 5 minutes."},
        {"DownloadLimit", "maybe", "DownloadLimit is not On or Off."},
        {"Path", "/ab", "Path must be at least 4 characters long."},
        {"ProgramURL", "http://example.com/\x01", "ProgramURL is not valid."},
        // A named value: the names `config get` prints for the values within the limits.
        {"DownloadDefault", "Everything",
         "DownloadDefault must be one of NoDownload, HeadersOnly or HeadersAndBodies."},
        {"TransferLogging", "On", "TransferLogging must be one of Off, ActionsOnly or ActionsAndTransfers."},
        {"TransferLogging", "3", "TransferLogging must be at most 2."},
        {"Path", "   ", "Path must not be empty."},
        {"Path", "/tmp/a\nb", "Path cannot hold a line break in the settings file"},
    };
    // Taken once for all rows, so a write by one row also fails the rows after it.
    const std::string before = slurp(ini());
    for (const Row &row : rows) {
        CliResult r = run({"config", "set", row.key, row.value});
        EXPECT_EQ(r.status, 1) << row.key << " " << row.value;
        // The whole error output is compared, so a second line or a usage text would fail too.
        EXPECT_EQ(r.err, std::string("vellomark-cli: ") + row.reason + "\n") << row.key << " " << row.value;
        EXPECT_EQ(slurp(ini()), before) << row.key << " " << row.value;
    }
}

TEST_F(ConfigTest, UnknownAmbiguousAndUsage) {
    const std::string before = slurp(ini());
    struct Row {
        // The words after config; the empty list runs config alone.
        std::vector<std::string> args;
        int status;
        const char *err;
    } rows[] = {
        {{"get", "NoSuchKey"}, 1, "no setting named 'NoSuchKey'"},
        {{"set", "NoSuchKey", "1"}, 1, "no setting named 'NoSuchKey'"},
        {{"get", "LoadNetPositive"}, 1, "no setting named 'LoadNetPositive'"}, // retired, not a setting
        {{"get", "ColumnWidth"}, 1, "no setting named 'ColumnWidth'"},         // the stem alone
        {{"get", "ColumnWidth0012"}, 1, "no setting named 'ColumnWidth0012'"}, // eleven columns
        {{"get", "Signature/Path"}, 1, "no setting named 'Signature/Path'"},
        {{"set", "Left", "5"}, 1, "choose one of WindowPosition/Left, EditWindow/Left, ProgressWindow/Left"},
        {{}, 2, "get or set is missing"},
        {{"get"}, 2, "config get takes one KEY"},
        {{"get", "Path", "extra"}, 2, "config get takes one KEY"},
        {{"set", "Path"}, 2, "config set takes a KEY and a VALUE"},
        {{"remove", "Path"}, 2, "unknown action 'remove'"},
        {{"get", "--all"}, 2, "unknown option --all"},
    };
    for (const Row &row : rows) {
        std::vector<std::string> args = {"config"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        CliResult r = run(args);
        EXPECT_EQ(r.status, row.status) << r.err;
        // Only a part of the message is looked for here, so a usage error may print more around
        // it.
        EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(slurp(ini()), before);
    }
    CliResult help = run({"config", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("config set KEY VALUE"), std::string::npos);
    // The top-level help says in a line what each command does.
    CliResult list = run({"--help"});
    EXPECT_EQ(list.status, 0);
    std::istringstream in(list.out);
    size_t commands = 0;
    for (std::string l; std::getline(in, l);) {
        // Command lines are the ones indented by two spaces; headings and other text are passed
        // over.
        if (l.rfind("  ", 0) != 0) continue;
        ++commands;
        std::istringstream words(l);
        std::string name, first;
        // The first word is the command, the second the start of its summary. A line with a name
        // alone leaves first empty and fails.
        words >> name >> first;
        EXPECT_FALSE(first.empty()) << "no summary for " << name;
    }
    // Keeps the loop above from passing on nothing, should the layout change and no line match.
    EXPECT_GE(commands, 11u) << list.out;
    EXPECT_NE(list.out.find("  config "), std::string::npos);
    CliResult version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the start of the line is compared, which leaves the version itself open.
    EXPECT_EQ(version.out.rfind("vellomark-cli (Vellomark News) ", 0), 0u) << version.out;
}

} // namespace
