// vellomark-cli server: accounts written as the account dialog writes them,
// the password only from standard input and never shown, and the failures.
#include <sys/stat.h>

#include <regex>

#include "cli/cli_runner.h"
#include "support/scripted_peer.h"

namespace {

// Runs the server commands through run() and judges them by exit status, both output streams and
// the files left under home_. The steps in a test build on each other: accounts are added first,
// then listed, changed, damaged or removed. filesHolding() finds an account's file by its content,
// so the tests need not know its path. Status 1 stands for a request that was understood but
// refused, status 2 for a usage error. The last test puts a ScriptedPeer behind the account, so
// that the replies are under the test's control.
class ServerTest : public CliTest {
protected:
    // The server files under the temporary home that hold the text.
    std::vector<std::string> filesHolding(const std::string &text) const {
        // Paths come in directory order, which is unspecified, so callers assert a size of one
        // before they use files[0].
        std::vector<std::string> found;
        for (const auto &e : std::filesystem::recursive_directory_iterator(home_))
            if (e.is_regular_file() && slurp(e.path()).find(text) != std::string::npos) found.push_back(e.path());
        return found;
    }
};

TEST_F(ServerTest, AddListRemove) {
    // Distinctive enough that a match in the output or in a file can only be this password.
    const std::string secret = "pw-9f2c-never-shown";
    CliResult add = run({"server", "add", "Home News", "--host", "news.example.com", "--port", "563", "--user", "bob",
                         "--password-stdin"},
                        secret + "\n");
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(add.out.find(secret), std::string::npos);
    EXPECT_EQ(add.err.find(secret), std::string::npos);

    // Searching the whole home shows both that the password was stored under its key and that this
    // line exists in one file only.
    std::vector<std::string> files = filesHolding("Password = " + secret);
    ASSERT_EQ(files.size(), 1u);
    struct stat st;
    ASSERT_EQ(stat(files[0].c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
    // owner and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << files[0];
    std::string server = slurp(files[0]);
    EXPECT_NE(server.find("Hostname = news.example.com"), std::string::npos) << server;
    EXPECT_NE(server.find("Port = 563"), std::string::npos);
    EXPECT_NE(server.find("Login = Yes"), std::string::npos);
    EXPECT_NE(server.find("Username = bob"), std::string::npos);
    // The program's settings file, not one named after this executable.
    EXPECT_TRUE(std::filesystem::exists(home_ + "/.config/vellomark.ini"));
    EXPECT_FALSE(std::filesystem::exists(home_ + "/.config/vellomark-cli.ini"));

    // No port, security or user is given, so the list below shows the defaults, 563 and tls, and
    // no user column.
    ASSERT_EQ(run({"server", "add", "Other", "--host", "nntp.example.org"}).status, 0);
    CliResult list = run({"server", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    // The whole output is compared, so the order, the tabs and the absence of extra columns count
    // too.
    EXPECT_EQ(list.out, "Home News\tnews.example.com:563\ttls\tuser bob\nOther\tnntp.example.org:563\ttls\n");
    EXPECT_EQ(list.out.find(secret), std::string::npos);

    // Connections and priority as the account dialog has them; the list names them when not the usual.
    ASSERT_EQ(run({"server", "set", "Other", "--connections", "8", "--priority", "1"}).status, 0);
    EXPECT_EQ(run({"server", "list"}).out,
              "Home News\tnews.example.com:563\ttls\tuser bob\nOther\tnntp.example.org:563\ttls"
              "\tconnections 8\tpriority 1\n");
    // Back at 4 and 0 both extra columns must vanish again, which the list after the removal
    // shows.
    ASSERT_EQ(run({"server", "set", "Other", "--connections", "4", "--priority", "0"}).status, 0);

    CliResult remove = run({"server", "remove", "Home News"});
    ASSERT_EQ(remove.status, 0) << remove.err;
    EXPECT_EQ(run({"server", "list"}).out, "Other\tnntp.example.org:563\ttls\n");
    EXPECT_TRUE(filesHolding("Hostname = news.example.com").size() <= 1u); // at most the copy in the Trash
    // Runs zero times if the removal left no copy at all; a copy that remains must lie under a
    // Trash folder.
    for (const std::string &f : filesHolding("Hostname = news.example.com"))
        EXPECT_NE(f.find("/Trash/"), std::string::npos) << f;
}

TEST_F(ServerTest, FailuresAndUsageErrors) {
    // Makes the first row below a duplicate, and is the one account that may exist at the end.
    ASSERT_EQ(run({"server", "add", "Home", "--host", "news.example.com"}).status, 0);
    // Status 2 covers missing, unknown or misplaced options and a port above 65535; status 1
    // covers well-formed commands whose values are refused. So --port 70000 gives 2, while
    // --connections 0 and 51 give 1.
    struct {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"server", "add", "Home", "--host", "other.example.com"}, 1}, // duplicate
        {{"server", "add", "Bad/Name", "--host", "news.example.com"}, 1},
        {{"server", "add", "Fine", "--host", "bad host"}, 1},
        {{"server", "remove", "Nobody"}, 1},
        {{"server", "add", "Fine"}, 2}, // no --host
        {{"server", "add", "Fine", "--host", "h.example.com", "--port", "70000"}, 2},
        {{"server", "add", "Fine", "--host", "h.example.com", "--password", "x"}, 2}, // never on the command line
        {{"server", "list", "--host", "x"}, 2},
        {{"server", "add", "Fine", "--host", "h.example.com", "--security", "ssl"}, 2},
        {{"server", "list", "--security", "tls"}, 2},
        {{"server", "list", "--yes"}, 2},
        {{"server", "trust"}, 2},
        {{"server", "trust", "Nobody"}, 1},
        {{"server", "add", "Wild", "--host", "[::]:119"}, 1},
        {{"server", "add", "Fine", "--host", "h.example.com", "--connections", "0"}, 1},
        {{"server", "add", "Fine", "--host", "h.example.com", "--connections", "51"}, 1},
        {{"server", "add", "Fine", "--host", "h.example.com", "--priority", "first"}, 1},
        {{"server", "list", "--connections", "2"}, 2},
        {{"server", "frob"}, 2},
        {{"server"}, 2},
        {{"server", "--help"}, 0},
    };
    for (const auto &r : rows) {
        CliResult got = run(r.args);
        EXPECT_EQ(got.status, r.status) << r.args[1] << " " << got.err;
        // A refusal is one line on stderr. Usage errors are not held to that.
        if (r.status == 1) {
            EXPECT_EQ(lines(got.err), 1u) << got.err;
        }
    }
    // No refused row may leave an account behind, and the duplicate must not have replaced Home's
    // host with other.example.com.
    EXPECT_EQ(run({"server", "list"}).out, "Home\tnews.example.com:563\ttls\n");
}

// The port follows the security choice unless given, also as host:port.
TEST_F(ServerTest, SecurityAndPort) {
    // Each row holds the options after the name and the columns the list must show for them. A
    // bare IPv6 address gains brackets: 2001:db8::5 is listed as [2001:db8::5]:563, while
    // [::1]:8563 keeps the port it carries.
    struct {
        std::vector<std::string> args;
        std::string listed;
    } rows[] = {
        {{"--host", "a.example.com", "--security", "starttls"}, "a.example.com:119\tstarttls"},
        {{"--host", "b.example.com", "--security", "none", "--port", "8119"}, "b.example.com:8119\tnone"},
        {{"--host", "127.0.0.1:21019", "--security", "none"}, "127.0.0.1:21019\tnone"},
        {{"--host", "[::1]:8563"}, "[::1]:8563\ttls"},
        {{"--host", "2001:db8::5"}, "[2001:db8::5]:563\ttls"},
        {{"--host", "[2001:db8::6]", "--security", "starttls"}, "[2001:db8::6]:119\tstarttls"},
    };
    // Numbers the accounts S0 to S5, so insertion order and name order are the same and the
    // expected text suits either.
    int i = 0;
    std::string expected;
    for (const auto &r : rows) {
        std::string name = "S" + std::to_string(i++);
        std::vector<std::string> args = {"server", "add", name};
        args.insert(args.end(), r.args.begin(), r.args.end());
        CliResult add = run(args);
        EXPECT_EQ(add.status, 0) << add.err;
        expected += name + "\t" + r.listed + "\n";
    }
    EXPECT_EQ(run({"server", "list"}).out, expected);
}

} // namespace

namespace {
// A server whose file cannot be read is named with its file and problem, and
// every command that wants it fails, the list included.
TEST_F(ServerTest, ABrokenServerFileIsNamedAndFails) {
    // The healthy account, which must stay listed however the other one is damaged.
    ASSERT_EQ(run({"server", "add", "Good", "--host", "news.example.com"}).status, 0);
    // Security none gives port 119, the text that the first row's regex replaces.
    ASSERT_EQ(run({"server", "add", "S", "--host", "nntp.example.org", "--security", "none"}).status, 0);
    std::vector<std::string> files = filesHolding("Hostname = nntp.example.org");
    ASSERT_EQ(files.size(), 1u);
    // Read once before any damage, so each row changes the original text and not the result of the
    // row before.
    const std::string file = files[0], text = slurp(file);
    struct {
        const char *what;
        std::string content;
        const char *problem;
    } rows[] = {
        {"a bad port", std::regex_replace(text, std::regex("Port = 119"), "Port = banana"),
         "item 'Port' is set to an invalid value"},
        {"empty", "", "The file is empty"},
        {"no host", std::regex_replace(text, std::regex("Hostname = [^\n]*"), ""),
         "item 'Hostname' is required and was not found"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // The temporary stream is closed at the end of this statement, so the new content is on
        // disk before the next command starts.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << r.content;
        CliResult list = run({"server", "list"});
        EXPECT_EQ(list.status, 1) << list.err;
        EXPECT_EQ(list.out, "Good\tnews.example.com:563\ttls\n");
        EXPECT_NE(list.err.find("Filename: " + file), std::string::npos) << list.err;
        EXPECT_NE(list.err.find(r.problem), std::string::npos) << list.err;
        EXPECT_NE(list.err.find("the server 'S' is left out: its settings file " + file + " cannot be read"),
                  std::string::npos)
            << list.err;
        // Reading groups, removing and fetching must each stop at the broken file. Removing is
        // refused too, so the file is still there for the next row.
        for (const std::vector<std::string> &command : std::vector<std::vector<std::string>>{
                 {"groups", "--server", "S"}, {"server", "remove", "S"}, {"fetch", "--server", "S"}}) {
            CliResult use = run(command);
            EXPECT_EQ(use.status, 1) << command[0] << "\n" << use.err;
            EXPECT_NE(use.err.find("the server 'S' cannot be used: its settings file " + file), std::string::npos)
                << command[0] << "\n"
                << use.err;
            // The account exists but is unreadable, which must not be reported as an unknown name.
            EXPECT_EQ(use.err.find("no server named"), std::string::npos) << use.err;
        }
    }
    // The last row's content is what the loop wrote last, so equality shows that the commands, the
    // removal included, left the file alone.
    EXPECT_EQ(slurp(file), rows[2].content) << "nothing rewrites a file it could not read";
}
} // namespace

namespace {
// What a server says reaches the terminal without its control characters.
TEST_F(ServerTest, ServerTextIsShownWithoutItsControlCharacters) {
    ScriptedPeer peer;
    // The greeting carries a set-title sequence (ESC ] ... BEL), the 503 reply a clear-screen, a
    // cursor-home and the one-character CSI U+009B, sent as C2 9B. The literal is split after \x9B
    // because a hex escape would otherwise take the following 31 as more digits.
    peer.send("200 \x1B]0;owned\x07 welcome\r\n")
        .expect("LIST")
        .send("503 \x1B[2J\x1B[H no list for you \xC2\x9B"
              "31m\r\n")
        .expect("QUIT")
        .send("205 bye\r\n");
    ASSERT_TRUE(peer.start());
    ASSERT_EQ(run({"server", "add", "Evil", "--host", "127.0.0.1", "--port", std::to_string(peer.port()), "--security",
                   "none"})
                  .status,
              0);
    // The refresh sends LIST, and the 503 makes the command fail with the server's own words on
    // stderr.
    CliResult r = run({"groups", "--refresh"});
    EXPECT_EQ(r.status, 1);
    // Without the cast, bytes from 0x80 up would be negative where char is signed and fail the
    // comparison.
    for (char c : r.err) EXPECT_TRUE(c == '\n' || (unsigned char)c >= 0x20) << int(c) << "\n" << r.err;
    // Both bytes of U+009B are above 0x20, so the loop above cannot catch it.
    EXPECT_EQ(r.err.find("\xC2\x9B"), std::string::npos) << r.err;
    // U+FFFD in UTF-8. One stands for each control character, so the two bytes C2 9B become a
    // single replacement.
    const std::string x = "\xEF\xBF\xBD";
    EXPECT_NE(r.err.find(x + "[2J" + x + "[H no list for you " + x + "31m"), std::string::npos) << r.err;
    (void)peer.finish(3000);
}
} // namespace
