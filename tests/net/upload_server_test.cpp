// Composing and posting against the real INN server: a new article and a reply
// go from the Outbox to the server and into "Sent Messages", refused posts stay
// in the Outbox with the server's answer, non-ASCII text travels in encoded
// words and its character set, and header values with line breaks never add a
// header line to the article on the server.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "message/header_block.h"
#include "storage/killfile.h"
#include "storage/message_content.h"
#include "support/inn_server.h"
#include "upload_fixture.h"

namespace {

using namespace uploadtest;

// An article as the server hands it out.
struct Article {
    std::vector<std::string> header; // unfolded lines
    std::vector<std::string> body;
    bool found = false;

    // The colon is part of the comparison, so "Subject" does not match a "Subject-X:" line, and
    // the first match wins. A line with nothing after its colon fails the size check and gives "",
    // the same as a missing one.
    std::string value(const std::string &name) const {
        for (const std::string &l : header)
            if (l.size() > name.size() + 1 && Text::cmpn(l.c_str(), (name + ":").c_str(), name.size() + 1, false) == 0)
                return std::string(Text::trim(std::string_view(l).substr(name.size() + 1)));
        return "";
    }
    // The prefix is compared without a colon, so "X-Injected" catches every header name that
    // begins that way.
    bool hasLineStarting(const std::string &prefix) const {
        for (const std::string &l : header)
            if (Text::cmpn(l.c_str(), prefix.c_str(), prefix.size(), false) == 0) return true;
        return false;
    }
    // The header read by the header buffer, values decoded.
    HeaderBlock parsed() const {
        // Takes the lines as article() joined them, one complete field per line, so a folded value
        // is decoded as a whole.
        HeaderBlock h;
        for (const std::string &l : header) h.add(l);
        h.end();
        return h;
    }
};

class InnPost : public InnServer, public UploadKit {
protected:
    // gtest calls the static pair of the class named in TEST_F, so a derived fixture that declares
    // its own SetUpTestSuite() replaces this one and must start the server itself.
    static void SetUpTestSuite() { InnServer::SetUpTestSuite(); }
    static void TearDownTestSuite() { InnServer::TearDownTestSuite(); }
    void SetUp() override {
        InnServer::SetUp();
        // A skip or a fatal failure in InnServer::SetUp() ends only that function, so it has to be
        // asked for here before the store is started.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(begin());
        killfileApplyToDownload = false;
        storageDownloadLimit = false;
        ASSERT_TRUE(Killfile::start());
        // Set only once Killfile::start() has succeeded, so TearDown() stops just what was
        // started.
        killfile = true;
        srv = makeServer("Inn", inn().host(), inn().port());
        // The group is created under the server's number, so the server has to exist first.
        group = StorageTree::instance().groupCreate(srv, "alt.test", DOWNLOAD_BODIES);
        ASSERT_NE(group, -1);
    }
    // gtest runs this even when SetUp() failed or skipped, so both steps depend on flags:
    // `killfile` here and `begun` inside end(). The order is the reverse of SetUp(): the killfile
    // goes before the tree and the threads.
    void TearDown() override {
        if (killfile) Killfile::Stop();
        end();
    }

    // A new article composed for the Outbox, as the compose window saves it.
    void compose(const std::string &subject, const std::string &body, const std::string &groups = "alt.test") {
        Draft::Compose c;
        Draft::setup(&c, srv, group, nullptr, false);
        ASSERT_TRUE(Draft::fill(&c));
        c.subject = subject;
        c.body = body;
        c.newsgroups = groups;
        ASSERT_TRUE(Draft::userExit(&c, Draft::EXIT_OUTBOX));
        ASSERT_TRUE(Draft::fileUpdate(&c));
    }
    bool post() {
        bool ok = upload(srv);
        session.reset();
        return ok;
    }
    Article article(const std::string &msgid) {
        Article a;
        StorageTree::Node n = node(srv);
        NntpSession s(
            &n, [this](const char *line) { errors.push_back(line); }, [] { return false; });
        if (!s.connect() || !s.send(("ARTICLE " + msgid).c_str()) ||
            s.response("retrieve message from", true) != NntpSession::STATUS_ARTICLE_FOLLOWS)
            return a;
        s.answerLimit("ARTICLE", 0, 0, true);
        char line[1001];
        bool end = false, inHeader = true;
        while (s.readData(line, sizeof line, &end) && !end) {
            if (inHeader && !line[0]) {
                inHeader = false;
            } else if (inHeader && (line[0] == ' ' || line[0] == '\t') && !a.header.empty()) {
                a.header.back() += line;
            } else {
                (inHeader ? a.header : a.body).push_back(line);
            }
        }
        a.found = end;
        return a;
    }
    // The attributes of every file of a folder, by file name.
    std::vector<MessageFile::Data> dataOf(const std::string &dir) {
        std::vector<MessageFile::Data> all;
        for (const std::string &name : filesIn(dir)) {
            MessageFile::Data d;
            if (MessageFile::fileData(&d, (dir + "/" + name).c_str())) all.push_back(d);
        }
        return all;
    }
    static void freeAll(std::vector<MessageFile::Data> *all) {
        for (MessageFile::Data &d : *all) MessageFile::fileFree(&d);
        all->clear();
    }
    // Downloads the group and gives the path of the stored copy of `msgid`.
    std::string downloaded(const std::string &msgid) {
        StorageTree::Node n = node(srv);
        NntpSession s(
            &n, [this](const char *line) { errors.push_back(line); }, [] { return false; });
        StorageTree::Node g = node(group);
        if (!s.connect() || !s.download(&g, nullptr, ACTION_OVERVIEW, ACTION_DOWNLOAD)) return "";
        for (const std::string &name : filesIn(g.path)) {
            MessageFile::Data d;
            std::string path = std::string(g.path) + "/" + name;
            if (!MessageFile::fileData(&d, path.c_str())) continue;
            bool match = msgid == d.msgid;
            MessageFile::fileFree(&d);
            if (match) return path;
        }
        return "";
    }
    static std::vector<std::string> bodyOf(const std::string &path) {
        std::vector<std::string> lines;
        MessageFile::Data d;
        if (!MessageFile::fileData(&d, path.c_str())) return lines;
        Charset::Id cs = d.charset;
        MessageFile::fileFree(&d);
        TextFile f;
        if (f.open(path.c_str(), TextFile::READ, 2048) != DiskFile::OK) return lines;
        auto collect = [](void *ctx, const char *l) {
            ((std::vector<std::string> *)ctx)->push_back(l);
            return true;
        };
        MessageContent::fileRead(&f, cs, collect, nullptr, nullptr, &lines, 0, false, true, nullptr);
        f.close();
        return lines;
    }
    void setPoster(const char *name, const char *mail, const char *org) {
        StorageTree::Node n = node(srv);
        Text::copy(n.server.postName, name, sizeof n.server.postName);
        Text::copy(n.server.postMail, mail, sizeof n.server.postMail);
        Text::copy(n.server.postOrg, org, sizeof n.server.postOrg);
        ASSERT_TRUE(StorageTree::instance().nodeSave(&n));
    }

    // -1 is also what a failed creation gives, so it never stands for a usable node.
    long long srv = -1, group = -1;
    bool killfile = false;
};

TEST_F(InnPost, NewArticleAndReplyArePostedAndSent) {
    // The periods are the point of this body. On the wire ".dot line" goes as "..dot line" and "."
    // as ".."; without the doubling the lone period would end the article and "Last line." would
    // be lost.
    compose("Posting check", "First line.\n.dot line\n.\nLast line.");
    ASSERT_EQ(filesIn(outbox).size(), 1u);
    ASSERT_TRUE(post()) << joined(errors);
    EXPECT_TRUE(filesIn(outbox).empty());
    std::vector<MessageFile::Data> sentData = dataOf(sent);
    ASSERT_EQ(sentData.size(), 1u);
    // Copied into a string because freeAll() below releases the attribute data.
    const std::string first = sentData[0].msgid;
    EXPECT_EQ(sentData[0].type, typeNews);
    EXPECT_EQ(sentData[0].postServer, srv);
    EXPECT_STREQ(sentData[0].subject, "Posting check");
    EXPECT_STREQ(sentData[0].newsgroups, "alt.test");
    EXPECT_STREQ(sentData[0].author, "Tester");
    freeAll(&sentData);

    Article a = article(first);
    ASSERT_TRUE(a.found) << first << "\n" << joined(errors);
    EXPECT_EQ(a.value("Subject"), "Posting check");
    EXPECT_EQ(a.value("From"), "Tester <tester@example.com>");
    EXPECT_EQ(a.value("Newsgroups"), "alt.test");
    EXPECT_EQ(a.value("Message-ID"), first);
    EXPECT_EQ(a.value("Content-Type"), "text/plain; charset=ISO-8859-1");
    // A missing header also gives "", so this holds when a new article has no References line at
    // all.
    EXPECT_EQ(a.value("References"), "");
    EXPECT_EQ("User-Agent: " + a.value("User-Agent"), userAgentLine());
    EXPECT_EQ(a.value("X-Program-URL"), "https://vellomark.example/");
    // Single periods again: reading the article back has taken off the doubling.
    EXPECT_EQ(a.body, (std::vector<std::string>{"First line.", ".dot line", ".", "Last line."}));

    // The reply answers the copy downloaded from the server.
    std::string source = downloaded(first);
    ASSERT_FALSE(source.empty()) << joined(errors);
    {
        Draft::Compose c;
        // Unlike compose(), this gives no group and sets no newsgroups, yet the reply is expected
        // to go to "alt.test", the group of the article it answers.
        Draft::setup(&c, srv, -1, source.c_str(), true);
        ASSERT_TRUE(Draft::fill(&c));
        EXPECT_EQ(c.subject, "Re: Posting check");
        // Appended, because fill() has already put the quoted text into the body and an assignment
        // would drop it.
        c.body += "My answer.\n";
        ASSERT_TRUE(Draft::userExit(&c, Draft::EXIT_OUTBOX));
        ASSERT_TRUE(Draft::fileUpdate(&c));
    }
    ASSERT_TRUE(post()) << joined(errors);
    EXPECT_TRUE(filesIn(outbox).empty());
    sentData = dataOf(sent);
    ASSERT_EQ(sentData.size(), 2u);
    std::string reply;
    // Two messages are in the folder now, and the reply is the one whose ID is not that of the
    // first article.
    for (const MessageFile::Data &d : sentData)
        if (first != d.msgid) {
            reply = d.msgid;
            EXPECT_STREQ(d.references, first.c_str());
            EXPECT_STREQ(d.subject, "Re: Posting check");
            EXPECT_EQ(d.postServer, srv);
        }
    freeAll(&sentData);

    Article r = article(reply);
    ASSERT_TRUE(r.found) << reply;
    EXPECT_EQ(r.value("References"), first);
    EXPECT_EQ(r.value("Subject"), "Re: Posting check");
    EXPECT_EQ(r.value("Newsgroups"), "alt.test");
    // The quoted lines begin with ">", so here the periods no longer stand at the start of a line.
    EXPECT_EQ(r.body, (std::vector<std::string>{"Tester wrote:", "> First line.", "> .dot line", "> .", "> Last line.",
                                                "My answer."}));
    // The list is not cleared between the connections of this test, so this covers the posts, the
    // reads and the download together.
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

TEST_F(InnPost, PostToAMissingGroupStaysInTheOutbox) {
    compose("Nowhere", "text", "alt.does.not.exist");
    EXPECT_FALSE(post());
    EXPECT_EQ(filesIn(outbox).size(), 1u);
    EXPECT_TRUE(filesIn(sent).empty());
    // The refusal is reported once. A 441 comes after the article has been sent, unlike a 440,
    // which answers the POST command itself.
    ASSERT_EQ(errors.size(), 1u) << joined(errors);
    EXPECT_NE(errors[0].find("Couldn't post to server Inn. Response: 441 No valid newsgroups"), std::string::npos)
        << errors[0];
}

TEST_F(InnPost, NonAsciiTextReadsBackIdentically) {
    const std::string name = "J\xC3\xB6rg M\xC3\xBCller";
    setPoster(name.c_str(), "joerg@example.com", "");
    struct Row {
        std::string subject, body;
        const char *charset;
    };
    // The first row fits into ISO-8859-1; the second has Cyrillic letters and a euro sign and
    // needs UTF-8. Some literals are split because a hex escape takes in every hex digit that
    // follows: "\x9F" directly before "e" would be read as one escape.
    const Row rows[] = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln",
         "\xC3\x84rger \xC3\xBC"
         "ber \xC3\x96l\nZweite Zeile",
         "ISO-8859-1"},
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80",
         "\xD0\x95\xD1\x89\xD1\x91 \xD1\x80\xD0\xB0\xD0\xB7 \xE2\x82\xAC", "UTF-8"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.charset);
        compose(r.subject, r.body);
        ASSERT_TRUE(post()) << joined(errors);
        std::vector<MessageFile::Data> all = dataOf(sent);
        std::string msgid;
        // Both rows post into the same store, so in the second pass the folder holds two messages
        // and the subject tells them apart.
        for (const MessageFile::Data &d : all)
            if (r.subject == d.subject) msgid = d.msgid;
        freeAll(&all);
        ASSERT_FALSE(msgid.empty());

        Article a = article(msgid);
        ASSERT_TRUE(a.found) << msgid;
        EXPECT_EQ(a.value("MIME-Version"), "1.0");
        EXPECT_EQ(a.value("Content-Type"), std::string("text/plain; charset=") + r.charset);
        EXPECT_EQ(a.value("Content-Transfer-Encoding"), "8bit");
        // Position 0 means the value starts with the encoded word. The name is encoded in the
        // character set of the article, so the same name goes out as ISO-8859-1 in one row and as
        // UTF-8 in the other.
        EXPECT_EQ(a.value("Subject").find(std::string("=?") + r.charset + "?Q?"), 0u) << a.value("Subject");
        EXPECT_EQ(a.value("From").find(std::string("=?") + r.charset + "?Q?"), 0u) << a.value("From");
        HeaderBlock h = a.parsed();
        EXPECT_EQ(h.stringSubject(), r.subject);
        EXPECT_EQ(h.stringAuthor(), name);
        EXPECT_EQ(h.stringEmail(), "joerg@example.com");
        std::string wire, text;
        // article() keeps the bytes as the server sent them: in the first row a "\xC3\xBC" of the
        // source arrives as the single byte FC. The conversion makes both rows comparable, and the
        // "\n" after each line explains the one added to the expected text.
        for (const std::string &l : a.body) wire += l + "\n";
        ASSERT_TRUE(Charset::convert(Charset::fromName(r.charset), wire, Charset::UTF8, &text));
        EXPECT_EQ(text, r.body + "\n");

        // And as the program stores it when it downloads the article again.
        std::string path = downloaded(msgid);
        ASSERT_FALSE(path.empty()) << joined(errors);
        MessageFile::Data d;
        ASSERT_TRUE(MessageFile::fileData(&d, path.c_str()));
        EXPECT_EQ(d.subject, r.subject);
        EXPECT_EQ(d.author, name);
        MessageFile::fileFree(&d);
        // The stored copy is compared line by line, so the final line break plays no part here.
        EXPECT_EQ(bodyOf(path), splitLines(r.body));
    }
}

TEST_F(InnPost, LineBreaksInValuesNeverAddHeaderLines) {
    // The doubled break in the organization tries to end the header early, so that the rest would
    // become body text.
    setPoster("Bob\r\nX-Injected-Name: yes", "bob@example.com\r\nX-Injected-Mail: yes",
              "Org\r\nX-Injected-Org: yes\r\n\r\nbody");
    Text::copy(messageProgramURL, "https://vellomark.example/\nX-Injected-Url: yes", sizeof messageProgramURL);
    // begin() has already built the header list from the old address, so the list has to be built
    // again for the new one to count. Clearing comes first because hdrAdd() takes only one line
    // per name.
    Draft::headers(nullptr, NntpSession::hdrClear, NntpSession::hdrAdd);
    compose("Hi\r\nX-Injected-Subject: yes\r\n\r\nnot the body", "The body.");
    ASSERT_TRUE(post()) << joined(errors);
    std::vector<MessageFile::Data> all = dataOf(sent);
    ASSERT_EQ(all.size(), 1u);
    std::string msgid = all[0].msgid;
    freeAll(&all);
    Article a = article(msgid);
    ASSERT_TRUE(a.found) << msgid;
    EXPECT_FALSE(a.hasLineStarting("X-Injected")) << joined(a.header);
    // A run of line breaks becomes one space: "\r\n" and "\r\n\r\n" both shrink to " ", and the
    // text behind them stays part of the value.
    EXPECT_EQ(a.value("Subject"), "Hi X-Injected-Subject: yes not the body");
    EXPECT_EQ(a.value("X-Program-URL"), "https://vellomark.example/ X-Injected-Url: yes");
    EXPECT_EQ(a.value("From"), "Bob X-Injected-Name: yes <bob@example.com X-Injected-Mail: yes>");
    EXPECT_EQ(a.body, std::vector<std::string>{"The body."});

    // Newsgroups go out as they are written: the server sees one value and refuses it.
    compose("Groups", "text", "alt.test\r\nX-Injected-Groups: yes");
    EXPECT_FALSE(post());
    ASSERT_EQ(errors.size(), 1u) << joined(errors);
    // The server quotes the whole value in its answer, which shows that it arrived as one
    // Newsgroups line.
    EXPECT_NE(errors[0].find("441 No valid newsgroups in \"alt.test X-Injected-Groups: yes\""), std::string::npos)
        << errors[0];
}

// A server that takes only small articles.
class InnPostLimit : public InnPost {
protected:
    static void SetUpTestSuite() {
        InnServer::SetUpTestSuite();
        // When the server is not running there is no configuration to change.
        if (!inn().running()) return;
        // nnrpd reads inn.conf at every connection and refuses what is larger.
        std::string conf = inn().env("INNCONF");
        // Read completely before the file is opened for writing, since opening it with trunc
        // empties it.
        std::string text = slurp(conf);
        std::regex key("localmaxartsize:[^\n]*");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before a test connects.
        std::ofstream(conf, std::ios::trunc) << std::regex_replace(text, key, "localmaxartsize: 3000");
    }
};

TEST_F(InnPostLimit, TooLargeStaysInTheOutbox) {
    std::string body;
    // 100 lines of 66 bytes make 6600 bytes, more than twice the limit of 3000 even without the
    // header.
    for (int i = 0; i < 100; ++i) body += "A line of text that makes this article far larger than the limit.\n";
    compose("Too large", body);
    EXPECT_FALSE(post());
    EXPECT_EQ(filesIn(outbox).size(), 1u);
    EXPECT_TRUE(filesIn(sent).empty());
    ASSERT_EQ(errors.size(), 1u) << joined(errors);
    EXPECT_NE(errors[0].find("Couldn't post to server Inn. Response: 441 Article is bigger than local limit"),
              std::string::npos)
        << errors[0];

    // The same server takes a small one, the large one still waiting first.
    std::string large = filesIn(outbox)[0];
    // Moves the large message out of the Outbox. If it stayed, it would be refused again and
    // post() would return false.
    std::filesystem::rename(outbox + "/" + large, storageDir() + "/" + large);
    // The refusal above is still in the list and would otherwise show up in the message of the
    // next check.
    errors.clear();
    compose("Small", "Small enough.");
    EXPECT_TRUE(post()) << joined(errors);
    EXPECT_EQ(filesIn(sent).size(), 1u);
}

// Posting does not change over TLS: the same article goes out, and the copy read
// back over TLS and downloaded over TLS has the body as written.
class InnPostTls : public InnPost {
protected:
    // Starts the server with a TLS port as well. The matching teardown is the one inherited from
    // InnPost.
    static void SetUpTestSuite() {
        InnOptions o;
        o.tlsPort = true;
        startSuite(o);
    }
    void SetUp() override {
        InnPost::SetUp();
        // Without this check a failed base setup would go on with a server number of -1.
        if (IsSkipped() || HasFatalFailure()) return;
        std::string out, err;
        ASSERT_EQ(
            InnProcess::run({"/usr/bin/openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", inn().certPath()},
                            &out, &err),
            0)
            << err;
        // The base setup has made the server with the plain port. Saving the changed node moves
        // every later connection to TLS, because post(), article() and downloaded() each read it
        // again.
        StorageTree::Node n = node(srv);
        n.server.port = inn().tlsPort();
        n.server.security = SECURITY_TLS;
        // openssl prints a label, "=" and the fingerprint. A SHA-256 value has 32 bytes: 64 hex
        // digits and 31 colons make the 95 characters taken here, without the line break.
        Text::copy(n.server.trusted, out.substr(out.find('=') + 1, 95), sizeof n.server.trusted);
        ASSERT_TRUE(StorageTree::instance().nodeSave(&n));
    }
};

TEST_F(InnPostTls, PostedOverTlsReadsBackTheSame) {
    compose("Over TLS", "First line.\n.dot line\n.\nLast line.");
    ASSERT_TRUE(post()) << joined(errors);
    // The body checks would also pass over a plain connection; this line in the log shows that TLS
    // was used and the certificate accepted by its fingerprint.
    EXPECT_NE(logText().find("Certificate trusted by its fingerprint"), std::string::npos) << logText();
    std::vector<MessageFile::Data> sentData = dataOf(sent);
    ASSERT_EQ(sentData.size(), 1u);
    const std::string msgid = sentData[0].msgid;
    freeAll(&sentData);
    Article a = article(msgid);
    ASSERT_TRUE(a.found) << msgid << "\n" << joined(errors);
    EXPECT_EQ(a.value("Subject"), "Over TLS");
    EXPECT_EQ(a.body, (std::vector<std::string>{"First line.", ".dot line", ".", "Last line."}));
    std::string copy = downloaded(msgid);
    ASSERT_FALSE(copy.empty()) << joined(errors);
    EXPECT_EQ(bodyOf(copy), (std::vector<std::string>{"First line.", ".dot line", ".", "Last line."}));
}

} // namespace
