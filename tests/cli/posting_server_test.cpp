// Posting as a newsreader should against the real INN: follow-ups by
// Followup-To with the whole References chain, an e-mail hand-off for
// "poster", the example identity refused, header lines given on the command
// line, and cancel and supersede with Cancel-Lock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "cli/cli_runner.h"
#include "support/inn_server.h"

namespace {

namespace fs = std::filesystem;

// The status of one command on a fresh reader connection; 0 when none came.
int nntpStatus(const InnProcess &inn, const std::string &command) {
    // Speaks NNTP over a plain socket, so what the server holds is checked independently of the
    // program under test.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(inn.port());
    // inet_pton reads numeric addresses only, so host() has to be one, not a name.
    inet_pton(AF_INET, inn.host().c_str(), &a.sin_addr);
    // Reads byte by byte so that nothing beyond the newline is taken from the socket. A closed
    // connection ends the line too, and a carriage return stays in it, which does no harm to atoi.
    auto lineRead = [fd]() {
        std::string line;
        char ch;
        while (recv(fd, &ch, 1, 0) == 1 && ch != '\n') line += ch;
        return line;
    };
    int status = 0;
    if (connect(fd, (sockaddr *)&a, sizeof a) == 0) {
        // The server greets first. Left unread, its greeting would be taken for the answer to the
        // command.
        lineRead();
        std::string out = command + "\r\n";
        // atoi stops at the first character that is no digit, so "223 0 <id>" gives 223 and an
        // empty line gives 0.
        if (send(fd, out.data(), out.size(), 0) == ssize_t(out.size())) status = atoi(lineRead().c_str());
    }
    close(fd);
    return status;
}

// The value of a header line in a stored article; empty when absent.
std::string headerValue(const std::string &text, const std::string &name) {
    // Walks the header line by line and stops at the blank line before the body, so text in the
    // body that looks like a header is not found.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // Lets a last line without a newline be read like the others.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.empty()) break;
        // Compares name, colon and space at the start of the line, case included: for "Newsgroups"
        // that is 12 characters, and the value starts at index 12. The first match wins and folded
        // lines are not joined, so a test that looks for duplicates has to search the text itself.
        if (line.compare(0, name.size() + 2, name + ": ") == 0) return line.substr(name.size() + 2);
        at = end + 1;
    }
    return "";
}

// Adds the round trip the tests share: postOne sends an article and returns its stored copy,
// fetched brings one back from the server, and statSettled waits for the server to act on a
// cancel. The server entry has a name and an address, without which composing is refused.
class PostingServerTest : public InnServer, public CliHome {
protected:
    void SetUp() override {
        InnServer::SetUp();
        if (IsSkipped()) return;
        homeMake();
        CliResult r = run({"server", "add", "Inn", "--host", inn().host(), "--port", std::to_string(inn().port()),
                           "--security", "none", "--name", "Pat Poster", "--email", "pat@poster.test"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override { homeRemove(); }

    // The sorted order is relied on below, where Outbox files are taken by index in the order they
    // were composed.
    std::vector<std::string> files(const std::string &name) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory() && it->path().filename() == name)
                for (const fs::directory_entry &f : fs::directory_iterator(it->path()))
                    if (f.is_regular_file()) out.push_back(f.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Fetches the group and returns the stored article whose Subject is `subject`.
    std::string fetched(const std::string &group, const std::string &subject) {
        // Called again for the same group in some tests. The result is not checked here, because a
        // failed subscription shows up as an article that is not found.
        run({"subscribe", "--later", group, "--server", "Inn", "--articles"});
        CliResult f = run({"fetch"});
        EXPECT_EQ(f.status, 0) << f.err;
        // Picked by Subject and not by position, since the server may hold articles of other
        // tests. Callers have to assert that the path is not empty.
        for (const std::string &file : files(group))
            if (headerValue(slurp(file), "Subject") == subject) return file;
        return "";
    }
    // Composes and posts one article; its file in Sent Messages.
    std::string postOne(const std::string &subject) {
        // The second argument is the text of the article. Compose only puts it in the Outbox; the
        // post after it sends it.
        CliResult c = run({"compose", "--newsgroups", "local.test", "--subject", subject}, "Body of " + subject + "\n");
        EXPECT_EQ(c.status, 0) << c.err;
        CliResult p = run({"post"});
        EXPECT_EQ(p.status, 0) << p.err;
        // The stored copy is what tells a test the Message-ID its article was given.
        for (const std::string &f : files("Sent Messages"))
            if (headerValue(slurp(f), "Subject") == subject) return f;
        return "";
    }
    // innd acts on a control article as it files it; a moment is allowed.
    int statSettled(const std::string &id, int wanted) {
        int status = 0;
        // Asks up to 50 times, 100 ms apart, so about five seconds at most, and returns as soon as
        // the wanted status comes. On a timeout the last status is returned, so the caller's
        // EXPECT shows what the server said.
        for (int i = 0; i < 50 && (status = nntpStatus(inn(), "STAT " + id)) != wanted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return status;
    }
};

TEST_F(PostingServerTest, AFollowupGoesWhereFollowupToSaysWithTheWholeChain) {
    std::string refs;
    // Each id brings its own leading space, which is why the header above is written without one
    // after "References:" and why the comparison below drops the first character.
    for (int i = 0; i < 12; ++i) refs += " <chain" + std::to_string(i) + "@poster.test>";
    ASSERT_TRUE(inn().post("From: Ann <ann@poster.test>\nNewsgroups: local.test\nSubject: Where to go\n"
                           "Message-ID: <parent1@poster.test>\nReferences:" +
                           refs + "\nFollowup-To: local.general\n\nThe parent text.\n"));
    std::string parent = fetched("local.test", "Where to go");
    ASSERT_FALSE(parent.empty());

    CliResult c = run({"compose", "--reply-to", parent}, "My answer.\n");
    ASSERT_EQ(c.status, 0) << c.err;
    ASSERT_EQ(files("Outbox").size(), 1u);
    std::string out = slurp(files("Outbox").front());
    // The parent was in local.test; its Followup-To has to win over its Newsgroups.
    EXPECT_EQ(headerValue(out, "Newsgroups"), "local.general");
    EXPECT_EQ(headerValue(out, "Subject"), "Re: Where to go");
    // Quoted text, blank line and answer are matched as one piece, so their order and spacing
    // count.
    EXPECT_NE(out.find("Ann wrote:\n> The parent text.\n\nMy answer.\n"), std::string::npos) << out;
    ASSERT_EQ(run({"post"}).status, 0);

    std::string reply = fetched("local.general", "Re: Where to go");
    ASSERT_FALSE(reply.empty());
    // The twelve ids come back unshortened and in order, with the parent's own id added at the
    // end.
    EXPECT_EQ(headerValue(slurp(reply), "References"), refs.substr(1) + " <parent1@poster.test>");
    // The count holds only while the parent is the one article in local.test on this server.
    EXPECT_TRUE(files("local.test").size() == 1u); // nothing went to the parent's group
}

TEST_F(PostingServerTest, FollowupToPosterHandsAMailReplyToTheMailProgram) {
    // A stand-in mail program that records what it was given.
    std::string bin = root_ + "/bin", record = root_ + "/mailto.txt";
    fs::create_directories(bin);
    // Writes its first argument to the record file. With printf '%s' there is no added newline and
    // no escape is interpreted, so the URL can be compared exactly.
    std::ofstream(bin + "/xdg-email") << "#!/bin/sh\nprintf '%s' \"$1\" > " + record + "\n";
    // Without the execute permission the script could not be started as a command.
    fs::permissions(bin + "/xdg-email", fs::perms::owner_all);
    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    // The folder goes in front of the old PATH so that this script is found before an installed
    // xdg-email; the command started below inherits the variable.
    setenv("PATH", (bin + ":" + path).c_str(), 1);

    ASSERT_TRUE(inn().post("From: Ann <ann@poster.test>\nReply-To: ann.replies@poster.test\nNewsgroups: local.test\n"
                           "Subject: Mail me\nMessage-ID: <parent2@poster.test>\nFollowup-To: poster\n\nAsk me.\n"));
    std::string parent = fetched("local.test", "Mail me");
    ASSERT_FALSE(parent.empty());
    CliResult c = run({"compose", "--reply-to", parent}, "By mail.\n");
    // Put back before the status is asserted, because a failing ASSERT leaves the test at once and
    // later tests would keep the changed PATH.
    setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.err.find("Followup-To: poster"), std::string::npos) << c.err;
    // The answer went to the mail program, so no article may be waiting to be posted.
    EXPECT_TRUE(files("Outbox").empty());
    std::string url = slurp(record);
    // The address comes from Reply-To and not from From. The colon and the spaces of the subject
    // are percent-encoded as %3A and %20.
    EXPECT_EQ(url.rfind("mailto:ann.replies@poster.test?subject=Re%3A%20Mail%20me&body=", 0), 0u) << url;
    // %3E is the quoting sign, so the parent's text was quoted in the mail as it would be in an
    // article.
    EXPECT_NE(url.find("%3E%20Ask%20me."), std::string::npos) << url;
}

TEST_F(PostingServerTest, TheExampleIdentityIsRefusedUntilSet) {
    // Added without --name and --email, unlike the server from SetUp. As there are now two
    // servers, the commands below name theirs.
    ASSERT_EQ(run({"server", "add", "Fresh", "--host", inn().host(), "--port", std::to_string(inn().port()),
                   "--security", "none"})
                  .status,
              0);
    CliResult refused = run({"compose", "--server", "Fresh", "--newsgroups", "local.test", "--subject", "S"}, "x\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Your Name Here"), std::string::npos) << refused.err;
    // The error has to give the command that puts things right, with the server's name filled in.
    EXPECT_NE(refused.err.find("server set 'Fresh'"), std::string::npos) << refused.err;
    EXPECT_TRUE(files("Outbox").empty());

    // A malformed address is turned down when it is set, not first when something is posted.
    EXPECT_EQ(run({"server", "set", "Fresh", "--email", "not an address"}).status, 1);
    CliResult named = run({"server", "set", "Fresh", "--name", "Real Person"});
    ASSERT_EQ(named.status, 0) << named.err;
    // The address is still the example one.
    EXPECT_EQ(run({"compose", "--server", "Fresh", "--newsgroups", "local.test", "--subject", "S"}, "x\n").status, 1);
    ASSERT_EQ(run({"server", "set", "Fresh", "--email", "real@poster.test", "--organization", "Home"}).status, 0);
    CliResult ok = run({"compose", "--server", "Fresh", "--newsgroups", "local.test", "--subject", "S"}, "x\n");
    ASSERT_EQ(ok.status, 0) << ok.err;
    std::string out = slurp(files("Outbox").front());
    // The first draft to reach the Outbox is this one, since the refused attempts left nothing
    // there.
    EXPECT_EQ(headerValue(out, "From"), "Real Person <real@poster.test>");
    EXPECT_EQ(headerValue(out, "Organization"), "Home");
}

TEST_F(PostingServerTest, HeaderLinesFromTheCommandLine) {
    CliResult c =
        run({"compose", "--newsgroups", "local.test,local.general", "--subject", "Headers", "--followup-to",
             "local.general", "--mail-reply-to", "me@poster.test", "--no-archive", "--header", "X-Face-Note: hello"},
            "x\n");
    ASSERT_EQ(c.status, 0) << c.err;
    std::string out = slurp(files("Outbox").front());
    EXPECT_EQ(headerValue(out, "Followup-To"), "local.general");
    EXPECT_EQ(headerValue(out, "Reply-To"), "me@poster.test");
    // The switch --no-archive takes no value; the header line it stands for has one.
    EXPECT_EQ(headerValue(out, "X-No-Archive"), "yes");
    EXPECT_EQ(headerValue(out, "X-Face-Note"), "hello");

    // Three kinds are refused: fields a user may not give, values with a line break, which would
    // start a header line of their own, and text without a colon.
    for (const char *bad :
         {"Message-ID: <x@y>", "Path: a!b", "Date: today", "Injection-Info: x", "Xref: a 1", "Control: cancel <x@y>",
          "Supersedes: <x@y>", "Lines: 3", "X-Two: a\r\nPath: b", "X-Two: a\nb", "no colon"}) {
        CliResult r = run({"compose", "--newsgroups", "local.test", "--subject", "S", "--header", bad}, "x\n");
        // Status 2 marks these as usage errors, found before a draft is written.
        EXPECT_EQ(r.status, 2) << bad;
    }
    // Still the one draft from the top of the test, so none of the refused commands left anything
    // behind.
    EXPECT_EQ(files("Outbox").size(), 1u);
}

TEST_F(PostingServerTest, CancelWithItsKeyWithdrawsTheArticleAWrongKeyDoesNot) {
    std::string sent = postOne("To be cancelled");
    ASSERT_FALSE(sent.empty());
    std::string id = headerValue(slurp(sent), "Message-ID");
    // 223 says that the server has the article. Without this, the 430 at the end could also mean
    // that it never arrived.
    ASSERT_EQ(nntpStatus(inn(), "STAT " + id), 223);
    // The secret was made at this first post, and kept private.
    bool secretKept = false;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".ini" &&
            slurp(it->path().string()).find("CancelSecret = ") != std::string::npos) {
            secretKept = true;
            // The mask keeps only the rights of group and others: mode 0600 leaves nothing, 0640
            // would leave 0040 and fail.
            EXPECT_EQ(fs::status(it->path()).permissions() & (fs::perms::group_all | fs::perms::others_all),
                      fs::perms::none);
        }
    EXPECT_TRUE(secretKept);

    // A cancel with a made-up key leaves the article where it is.
    std::string response;
    // The server takes the control article itself, so post succeeds; what must fail is its effect
    // on the article named in it.
    ASSERT_TRUE(inn().post("From: Pat Poster <pat@poster.test>\nNewsgroups: local.test\nSubject: cmsg cancel " + id +
                               "\nControl: cancel " + id +
                               "\nCancel-Key: sha256:Zm9yZ2VkIGtleSBmb3IgYSB0ZXN0\n\nforged\n",
                           &response))
        << response;
    // That something does not happen cannot be polled for, so the server gets a fixed half second
    // in which it could have acted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(nntpStatus(inn(), "STAT " + id), 223);

    // Only prepares the cancel; it takes effect when the post after it sends it.
    CliResult c = run({"cancel", id});
    ASSERT_EQ(c.status, 0) << c.err;
    CliResult p = run({"post"});
    ASSERT_EQ(p.status, 0) << p.err;
    // 430 is the answer for an article the server does not have, here because it was withdrawn.
    EXPECT_EQ(statSettled(id, 430), 430);
}

TEST_F(PostingServerTest, SupersedeReplacesTheArticle) {
    std::string sent = postOne("First version");
    ASSERT_FALSE(sent.empty());
    std::string id = headerValue(slurp(sent), "Message-ID");
    // Takes the stored copy of the article and the new text; the subject is carried over, which
    // the lookup below depends on.
    CliResult s = run({"supersede", sent}, "The corrected text.\n");
    ASSERT_EQ(s.status, 0) << s.err;
    ASSERT_EQ(run({"post"}).status, 0);
    // Waits for the old article to go before fetching. Both have the same subject, and fetched
    // returns the first match, so the old one must no longer be there to download.
    EXPECT_EQ(statSettled(id, 430), 430);
    std::string now = fetched("local.test", "First version");
    ASSERT_FALSE(now.empty());
    std::string text = slurp(now);
    // The id of the first version ties the new article to it and shows that the file found is the
    // replacement.
    EXPECT_EQ(headerValue(text, "Supersedes"), id);
    EXPECT_NE(text.find("The corrected text."), std::string::npos);

    // Only one's own article.
    ASSERT_TRUE(inn().post("From: Ann <ann@poster.test>\nNewsgroups: local.test\nSubject: Not mine\n"
                           "Message-ID: <notmine@poster.test>\n\nx\n"));
    std::string other = fetched("local.test", "Not mine");
    ASSERT_FALSE(other.empty());
    CliResult refused = run({"cancel", other});
    // Refused on the spot, before anything is sent: the article's From is not the identity of this
    // server entry.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("one's own article"), std::string::npos) << refused.err;
}

TEST_F(PostingServerTest, ABinaryPostedInPartsDecodesBackIdentical) {
    std::string data(3 * 1024 * 1024, '\0');
    // A fixed start value makes the data the same in each run; the arithmetic wraps at 32 bits.
    uint32_t x = 12345;
    for (char &ch : data) {
        x = x * 1103515245u + 12345u;
        ch = char(x >> 23);
    }
    std::string file = work_ + "/picture.bin";
    std::ofstream(file, std::ios::binary) << data;
    CliResult c = run({"compose", "--newsgroups", "local.test", "--subject", "A test file", "--attach", file});
    ASSERT_EQ(c.status, 0) << c.err;
    std::vector<std::string> parts = files("Outbox");
    // 3145728 bytes in parts of 716800 come to 4.4, so four full parts and a shorter fifth.
    ASSERT_EQ(parts.size(), 5u); // 3 MB in parts of 700 KB
    // The files sort in the order of the parts, so file 0 carries (1/5) and file 4 carries (5/5).
    for (size_t i = 0; i < parts.size(); ++i)
        EXPECT_EQ(headerValue(slurp(parts[i]), "Subject"),
                  "A test file - \"picture.bin\" yEnc (" + std::to_string(i + 1) + "/5)");
    std::vector<std::string> nzb;
    for (const std::string &f : files("Sent Messages"))
        if (f.size() > 4 && f.substr(f.size() - 4) == ".nzb") nzb.push_back(slurp(f));
    // The NZB is there before anything was posted, so the Message-IDs it lists are already settled
    // by compose.
    ASSERT_EQ(nzb.size(), 1u);
    EXPECT_NE(nzb[0].find("nzb-1.1.dtd"), std::string::npos);
    EXPECT_NE(nzb[0].find("<group>local.test</group>"), std::string::npos);
    // The last part's number shows that the list reaches the end of the file.
    EXPECT_NE(nzb[0].find("number=\"5\""), std::string::npos);

    CliResult p = run({"post"});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_NE(p.err.find("posted 5 of 5 articles"), std::string::npos) << p.err;
    run({"subscribe", "--later", "local.test", "--server", "Inn", "--articles"});
    ASSERT_EQ(run({"fetch"}).status, 0);
    // The suite's server keeps what earlier tests posted: only this posting's parts.
    std::vector<std::string> fetched;
    for (const std::string &f : files("local.test"))
        if (headerValue(slurp(f), "Subject").find("\"picture.bin\" yEnc") != std::string::npos) fetched.push_back(f);
    ASSERT_EQ(fetched.size(), 5u);
    std::string out = work_ + "/decoded";
    fs::create_directories(out);
    std::vector<std::string> args = {"decode"};
    // Last part first, so decode has to place the parts by what they say of themselves.
    args.insert(args.end(), fetched.rbegin(), fetched.rend()); // any order
    args.push_back("--to");
    args.push_back(out);
    CliResult d = run(args);
    ASSERT_EQ(d.status, 0) << d.err << d.out;
    EXPECT_TRUE(slurp(out + "/picture.bin") == data);
}

// Text files go as MIME parts of the article and read back as those parts,
// byte for byte: a short ASCII name and a UTF-8 one (RFC 2231), plain 8-bit
// lines, lines that look like boundaries, a blank last line, and one past 998
// octets and a file without a final newline (base64); a binary file beside
// them still goes as yEnc articles of its own.
TEST_F(PostingServerTest, TextFilesGoAsMimePartsAndReadBackAsThem) {
    // Name and content of a file travel together, since both are checked again after the round
    // trip.
    struct File {
        std::string name, data;
    } texts[] = {
        {"notes.txt", "First line.\n\nA line with \"quotes\" and = signs.\n"},
        {"Grüße aus Köln – Übersicht der Sitzung.txt", "Größe: 3 × 4\nZweite Zeile\n"},
        {"last.txt", "no newline at the end"},
        {"dashes.txt", "--help\n-----\n-- \n\n"},
        {"long.log", std::string(1500, 'x') + " end \n" + "Ünïcödé line\n"},
    };
    std::vector<std::string> args = {"compose", "--newsgroups", "local.test", "--subject", "Text attachments"};
    for (const File &f : texts) {
        std::ofstream(work_ + "/" + f.name, std::ios::binary) << f.data;
        args.push_back("--attach");
        args.push_back(work_ + "/" + f.name);
    }
    // Starts like a PNG image and goes on with zero bytes, so it is not text and has to take the
    // yEnc way although it is small.
    std::string binary = "\x89PNG\r\n\x1a\n" + std::string(200, '\0');
    std::ofstream(work_ + "/tiny.png", std::ios::binary) << binary;
    args.push_back("--attach");
    args.push_back(work_ + "/tiny.png");
    CliResult c = run(args, "See the files attached.\n");
    ASSERT_EQ(c.status, 0) << c.err;
    std::vector<std::string> out = files("Outbox");
    // The five text files travel inside the one article, so only the binary file adds a second.
    ASSERT_EQ(out.size(), 2u); // the article, then the one yEnc part
    std::string article = slurp(out[0]);
    EXPECT_EQ(headerValue(article, "Content-Type").rfind("multipart/mixed; boundary=", 0), 0u) << article;
    // The star forms of RFC 2231 carry a name in numbered, percent-encoded pieces; %C3%BC and
    // %C3%9F are the UTF-8 bytes of ü and ß.
    EXPECT_NE(article.find("filename*0*=utf-8''Gr%C3%BC%C3%9Fe"), std::string::npos) << article;
    // Both encodings have to occur in the same article, as the choice is made for each file by its
    // content.
    EXPECT_NE(article.find("Content-Transfer-Encoding: base64"), std::string::npos);
    EXPECT_NE(article.find("Content-Transfer-Encoding: 8bit"), std::string::npos);
    EXPECT_NE(headerValue(slurp(out[1]), "Subject").find("\"tiny.png\" yEnc (1/1)"), std::string::npos);

    CliResult p = run({"post"});
    ASSERT_EQ(p.status, 0) << p.err;
    std::string got = fetched("local.test", "Text attachments");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(slurp(got).find("X-Draft-Attachment"), std::string::npos); // the program's own note stays home
    CliResult shown = run({"show", got});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("See the files attached."), std::string::npos) << shown.out;
    for (const File &f : texts) EXPECT_NE(shown.out.find(f.name), std::string::npos) << shown.out;
    std::string dir = work_ + "/saved";
    fs::create_directories(dir);
    CliResult d = run({"decode", got, "--to", dir});
    ASSERT_EQ(d.status, 0) << d.err << d.out;
    // Compared with the original bytes, so a newline added to last.txt or a lost blank line in
    // dashes.txt would be noticed.
    for (const File &f : texts) EXPECT_EQ(slurp(dir + "/" + f.name), f.data) << f.name;
}

// ExtraHeaders of the server and of a newsgroup go into what is posted there:
// the article's own line wins over the newsgroup's, that over the server's.
// The server's stay in Server.ini in the form the file has always had, in
// quotes when they hold a ';'. Lines a user may not set are refused and change
// nothing.
TEST_F(PostingServerTest, ExtraHeadersOfTheServerAndOfANewsgroup) {
    ASSERT_EQ(run({"subscribe", "--later", "local.test", "--server", "Inn", "--articles"}).status, 0);
    // The lines are parted by a real newline here, while the newsgroup's value below has a
    // backslash and an n; the option takes both. X-Who is set at both levels to show which one
    // wins.
    CliResult s =
        run({"server", "set", "Inn", "--extra-headers", "X-Server-Note: from the server; really\nX-Who: server"});
    ASSERT_EQ(s.status, 0) << s.err;
    s = run({"server", "set", "Inn", "--group", "local.test", "--extra-headers",
             "X-Group-Note: for local.test; only\\nX-Who: group"});
    ASSERT_EQ(s.status, 0) << s.err;
    std::string ini;
    for (fs::recursive_directory_iterator it(home_), end; it != end; ++it)
        if (it->path().filename() == "Server.ini") ini = slurp(it->path().string());
    // In the file the newline is stored as the two characters \n, so the value stays on one line.
    EXPECT_NE(ini.find("ExtraHeaders = \"X-Server-Note: from the server; really\\nX-Who: server\""), std::string::npos)
        << ini;
    for (const char *bad : {"Path: a!b", "no colon"}) {
        // The values checked at the end are those set above, so a refused line must not have
        // replaced them.
        EXPECT_NE(run({"server", "set", "Inn", "--extra-headers", bad}).status, 0) << bad;
        EXPECT_NE(run({"server", "set", "Inn", "--group", "local.test", "--extra-headers", bad}).status, 0) << bad;
    }
    // A newsgroup that is not subscribed cannot be given header lines.
    EXPECT_NE(run({"server", "set", "Inn", "--group", "no.such.group", "--extra-headers", "X-A: b"}).status, 0);

    ASSERT_EQ(
        run({"compose", "--newsgroups", "local.test", "--subject", "Extra here", "--header", "X-Who: article"}, "x\n")
            .status,
        0);
    // Goes to a group without lines of its own, so it shows what the server's setting does alone.
    ASSERT_EQ(run({"compose", "--newsgroups", "local.general", "--subject", "Extra elsewhere"}, "y\n").status, 0);
    std::vector<std::string> out = files("Outbox");
    ASSERT_EQ(out.size(), 2u);
    // Index 1 is the draft composed second.
    std::string elsewhere = slurp(out[1]);
    EXPECT_EQ(headerValue(elsewhere, "X-Server-Note"), "from the server; really");
    EXPECT_EQ(headerValue(elsewhere, "X-Who"), "server");
    // An empty result means that the line is absent: local.test's setting does not reach other
    // groups.
    EXPECT_EQ(headerValue(elsewhere, "X-Group-Note"), "");

    ASSERT_EQ(run({"post"}).status, 0);
    // The fetched copy is read, not the draft, so these are the lines the server really received.
    std::string here = slurp(fetched("local.test", "Extra here"));
    EXPECT_EQ(headerValue(here, "X-Server-Note"), "from the server; really");
    EXPECT_EQ(headerValue(here, "X-Group-Note"), "for local.test; only");
    EXPECT_EQ(headerValue(here, "X-Who"), "article");
    // headerValue stops at the first match, so the whole text is searched to show that the losing
    // line was replaced and not sent as a second X-Who.
    EXPECT_EQ(here.find("X-Who: group"), std::string::npos);
}

} // namespace
