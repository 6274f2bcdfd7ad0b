// Shared helpers of the posting tests: a started store (node tree) in a scratch
// directory with the program header list built, servers, Outbox files written
// by hand or composed, and a session that posts the Outbox.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/thread.h"
#include "net/nntp_session.h"
#include "nntp_fixture.h"
#include "storage/draft.h"
#include "storage/message_file.h"
#include "storage/storage_tree.h"

namespace uploadtest {

using namespace nntptest;

inline std::vector<std::string> filesIn(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// The store and the header list, for a fixture of its own or beside another one.
class UploadKit {
public:
    bool begin() {
        if (!store.make()) return false;
        storageTransferLogging = 2;
        if (!Thread::start()) return false;
        Thread::state(true);
        if (!StorageTree::instance().start() || !NntpSession::start()) return false;
        begun = true;
        Text::copy(messageProgramURL, "https://vellomark.example/", sizeof messageProgramURL);
        Draft::headers([](char *text, unsigned long size) { Text::copy(text, "Vellomark News 1.2.3", size); },
                       NntpSession::hdrClear, NntpSession::hdrAdd);
        outbox = storageDir() + "/Outbox";
        sent = storageDir() + "/Sent Messages";
        return true;
    }
    void end() {
        session.reset();
        if (begun) {
            NntpSession::stop();
            StorageTree::instance().stop();
            Thread::state(false);
            Thread::stop();
        }
        begun = false;
        messageProgramURL[0] = 0;
        store.remove();
    }

    std::string storageDir() const { return store.storageDir(); }
    std::string logPath() const { return store.logPath(); }
    std::string logText() const { return store.logText(); }

    long long makeServer(const char *name, const std::string &host, uint16_t port) {
        StorageTree::Node n =
            server(name, host, port, 60000 * ms); // a real server under a parallel test run can be slow
        Text::copy(n.server.cancelSecret, secret, sizeof n.server.cancelSecret);
        long long number = StorageTree::instance().serverCreate(&n);
        EXPECT_NE(number, -1) << name;
        return number;
    }
    // The Cancel-Lock line every posted article with a Message-ID carries.
    static constexpr const char *secret = "5ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e7abcd";
    static std::string lockLine(const char *msgid) { return "Cancel-Lock: " + NntpSession::cancelLock(secret, msgid); }
    StorageTree::Node node(long long number) {
        StorageTree::Node n;
        EXPECT_TRUE(StorageTree::instance().nodeRead(&n, number));
        return n;
    }
    // A message file in the Outbox, addressed to `srv`, attributes from its header.
    std::string outboxFile(const char *name, const std::string &text, long long srv) {
        std::string path = outbox + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        EXPECT_TRUE(
            MessageFile::attrCreate(path.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, false, srv));
        return path;
    }
    static std::string userAgentLine() {
        char agent[Draft::agentMax + 1];
        Draft::agentStr(agent, sizeof agent);
        return std::string("User-Agent: ") + agent;
    }

    // Connects to the server and posts its Outbox; the session stays for more.
    bool upload(long long srv, std::vector<NntpSession::Progress> *seen = nullptr) {
        serverNode = node(srv);
        session = std::make_unique<NntpSession>(
            &serverNode, [this](const char *line) { errors.push_back(line); }, [this] { return cancelNow.load(); });
        if (!session->connect()) {
            ADD_FAILURE() << joined(errors);
            return false;
        }
        return session->upload(
            [&, seen](const NntpSession::Progress *p) {
                if (seen) seen->push_back(*p);
                if (progressHook) progressHook(p);
            },
            ACTION_UPLOAD);
    }

    std::string outbox, sent;
    StorageTree::Node serverNode;
    std::unique_ptr<NntpSession> session;
    std::vector<std::string> errors;
    std::atomic<bool> cancelNow{false};
    std::function<void(const NntpSession::Progress *)> progressHook;
    ScratchStore store;
    bool begun = false;
};

class UploadStore : public ::testing::Test, public UploadKit {
protected:
    void SetUp() override { ASSERT_TRUE(begin()); }
    void TearDown() override { end(); }
};

} // namespace uploadtest
