/*
 * Drives the Connections client layer against a live INN server, from the greeting to QUIT and
 * through posting and reading back an article. SetUp brings the server up through the base class,
 * resolves its host and connects one stream record, which the command and line helpers then share.
 * Replies come back strictly in order, so a test has to read the greeting before its first
 * command, or each later reply is off by one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/connections.h"
#include "support/inn_server.h"

namespace {

constexpr int64_t seconds = 1000000; // microseconds

class NetworkInn : public InnServer {
protected:
    void SetUp() override {
        InnServer::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it is
        // checked again here before inn() is used.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(Connections::instance().start());
        unsigned long address = 0;
        ASSERT_EQ(Connections::addrFind(&address, inn().host().c_str()), Connections::ERR_NONE);
        ASSERT_EQ(Connections::instance().open(&c_, 4096, 0, 0, Connections::STREAM), Connections::ERR_NONE);
        Connections::Address remote{uint32_t(address), inn().port()};
        ASSERT_EQ(Connections::instance().connect(c_, &remote, 10 * seconds), Connections::ERR_NONE);
    }
    void TearDown() override {
        // c_ is still null when SetUp returned early.
        if (c_) Connections::instance().close(&c_);
    }

    // Sends a command and returns the first response line.
    std::string command(const std::string &cmd) {
        std::string wire = cmd + "\r\n";
        EXPECT_EQ(Connections::instance().send(c_, nullptr, wire.data(), wire.size()), Connections::ERR_NONE);
        return readLine();
    }
    std::string readLine() {
        char text[1000];
        char overflow = 0;
        Connections::Error e =
            Connections::instance().recvLine(c_, nullptr, text, sizeof(text), &overflow, 10 * seconds);
        EXPECT_EQ(e, Connections::ERR_NONE) << Connections::errorStr(e);
        return text;
    }

    Connections::Connection *c_ = nullptr;
};

TEST_F(NetworkInn, GreetingAndQuit) {
    std::string greeting = readLine();
    EXPECT_EQ(greeting.substr(0, 4), "200 ") << greeting;
    EXPECT_EQ(command("QUIT").substr(0, 3), "205");
    // The server closes after QUIT.
    char text[100];
    EXPECT_EQ(Connections::instance().recvLine(c_, nullptr, text, sizeof(text), nullptr, 10 * seconds),
              Connections::ERR_CLOSED);
    EXPECT_FALSE(c_->connected);
}

TEST_F(NetworkInn, PostedAndLoadedArticlesCanBeRead) {
    readLine();
    ASSERT_TRUE(inn().loadArticles("alt.test.threads", 5, {"--text-only"}));
    std::string response;
    ASSERT_TRUE(inn().post("From: Tester <tester@example.com>\n"
                           "Newsgroups: alt.test.threads\n"
                           "Subject: network layer check\n"
                           "Message-ID: <network-check-1@example.com>\n"
                           "\n"
                           ".a line starting with a dot\n"
                           "body\n",
                           &response))
        << response;
    // Five loaded articles and the posted one make the 6.
    std::string group = command("GROUP alt.test.threads");
    EXPECT_EQ(group.substr(0, 6), "211 6 ") << group;

    EXPECT_EQ(command("BODY <network-check-1@example.com>").substr(0, 3), "222");
    // NNTP doubles a leading dot on the wire and recvLine hands it over raw; a lone dot ends the
    // body.
    EXPECT_EQ(readLine(), "..a line starting with a dot");
    EXPECT_EQ(readLine(), "body");
    EXPECT_EQ(readLine(), ".");
}

} // namespace
