// Shared helpers of the posting tests: a started store (node tree) in a scratch
// directory with the program header list built, servers, Outbox files written
// by hand or composed, and a session that posts the Outbox.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/thread.h"
#include "net/nntp.h"
#include "nntp_fixture.h"
#include "storage/edit.h"
#include "storage/vmsg.h"
#include "storage/vore.h"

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
        if (!THREAD::start()) return false;
        THREAD::state(true);
        if (!vore.start() || !NNTP::start()) return false;
        begun = true;
        STR::copy(messageProgramURL, "https://vellomark.example/", sizeof messageProgramURL);
        EDIT::headers([](char *text, unsigned long size) { STR::copy(text, "Vellomark News 1.2.3", size); },
                      NNTP::hdrClear, NNTP::hdrAdd);
        outbox = storageDir() + "/Outbox";
        sent = storageDir() + "/Sent Messages";
        return true;
    }
    void end() {
        session.reset();
        if (begun) {
            NNTP::stop();
            vore.stop();
            THREAD::state(false);
            THREAD::stop();
        }
        begun = false;
        messageProgramURL[0] = 0;
        store.remove();
    }

    std::string storageDir() const { return store.storageDir(); }
    std::string logPath() const { return store.logPath(); }
    std::string logText() const { return store.logText(); }

    long long makeServer(const char *name, const std::string &host, uint16_t port) {
        VORE::NODE n = server(name, host, port, 60000 * ms); // a real server under a parallel test run can be slow
        long long number = vore.serverCreate(&n);
        EXPECT_NE(number, -1) << name;
        return number;
    }
    VORE::NODE node(long long number) {
        VORE::NODE n;
        EXPECT_TRUE(vore.nodeRead(&n, number));
        return n;
    }
    // A message file in the Outbox, addressed to `srv`, attributes from its header.
    std::string outboxFile(const char *name, const std::string &text, long long srv) {
        std::string path = outbox + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        EXPECT_TRUE(VMSG::attrCreate(path.c_str(), IMsg::typeNews, nullptr, IMsg::ISO_8859_1, false, 0, false, srv));
        return path;
    }
    static std::string userAgentLine() {
        char agent[EDIT::agentMax + 1];
        EDIT::agentStr(agent, sizeof agent);
        return std::string("User-Agent: ") + agent;
    }

    // Connects to the server and posts its Outbox; the session stays for more.
    bool upload(long long srv, std::vector<NNTP::PROGRESS> *seen = nullptr) {
        serverNode = node(srv);
        session = std::make_unique<NNTP>(
            &serverNode, [this](const char *line) { errors.push_back(line); }, [this] { return cancelNow.load(); });
        if (!session->connect()) {
            ADD_FAILURE() << joined(errors);
            return false;
        }
        return session->upload(
            [&, seen](const NNTP::PROGRESS *p) {
                if (seen) seen->push_back(*p);
                if (progressHook) progressHook(p);
            },
            ACTION_UPLOAD);
    }

    std::string outbox, sent;
    VORE::NODE serverNode;
    std::unique_ptr<NNTP> session;
    std::vector<std::string> errors;
    std::atomic<bool> cancelNow{false};
    std::function<void(const NNTP::PROGRESS *)> progressHook;
    SCRATCHSTORE store;
    bool begun = false;
};

class UploadStore : public ::testing::Test, public UploadKit {
protected:
    void SetUp() override { ASSERT_TRUE(begin()); }
    void TearDown() override { end(); }
};

} // namespace uploadtest
