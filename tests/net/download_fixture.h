// Shared helpers of the download tests: a started store (node tree, maintenance
// thread, killfile) in a scratch directory, a server and its newsgroups, a
// session to a peer or the INN server, and readers of what landed on disk.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/thread.h"
#include "net/nntp_session.h"
#include "nntp_fixture.h"
#include "settings/schema.h"
#include "storage/killfile.h"
#include "storage/maintenance_thread.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace downloadtest {

using namespace nntptest;

// One message file of a newsgroup as it stands on disk.
struct Stored {
    std::string name;
    std::string text;
    int32_t type = 0;
    bool read = false;
    std::string msgid, author, email, subject;
    int32_t lines = 0;
};

// Everything under `dir`, as paths relative to it.
inline std::vector<std::string> treeOf(const std::string &dir) {
    std::vector<std::string> all;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        all.push_back(std::filesystem::relative(it->path(), dir).string());
    std::sort(all.begin(), all.end());
    return all;
}

// The store and the helpers; mixed into a test fixture, which calls up() in its
// SetUp and down() in its TearDown.
class DownloadKit {
protected:
    void up() {
        ASSERT_TRUE(store.make());
        killfileApplyToDownload = false;
        storageDownloadLimit = false;
        storageCompactHeaders = false;
        storageTransferLogging = 2;
        ASSERT_TRUE(Thread::start());
        Thread::state(true);
        ASSERT_TRUE(StorageTree::instance().start());
        ASSERT_TRUE(Killfile::start());
        upped = true;
    }
    void down() {
        session.reset();
        if (upped) {
            Killfile::Stop();
            StorageTree::instance().stop();
            Thread::state(false);
            Thread::stop();
        }
        upped = false;
        store.remove();
    }

    long long makeServer(const std::string &host, uint16_t port, const char *name = "News") {
        serverNode = server(name, host, port, 60000 * ms); // a real server under a parallel test run can be slow
        long long number = StorageTree::instance().serverCreate(&serverNode);
        EXPECT_NE(number, -1);
        StorageTree::instance().nodeRead(&serverNode, number);
        return number;
    }
    long long makeGroup(long long srv, const char *name, GroupDownload download) {
        long long number = StorageTree::instance().groupCreate(srv, name, download);
        EXPECT_NE(number, -1) << name;
        return number;
    }
    StorageTree::Node node(long long number) {
        StorageTree::Node n;
        EXPECT_TRUE(StorageTree::instance().nodeRead(&n, number));
        return n;
    }
    void rangeSet(long long group, uint32_t first, uint32_t last) {
        StorageTree::Node n = node(group);
        n.group.indexFirst = first;
        n.group.indexLast = last;
        ASSERT_TRUE(StorageTree::instance().nodeSave(&n));
    }
    void downloadSet(long long group, GroupDownload download) {
        StorageTree::Node n = node(group);
        n.group.download = download;
        ASSERT_TRUE(StorageTree::instance().nodeSave(&n));
    }

    // A connected session to the server made by makeServer.
    NntpSession &connect() {
        session = std::make_unique<NntpSession>(
            &serverNode, [this](const char *line) { errors.push_back(line); }, [this] { return cancelNow.load(); });
        EXPECT_TRUE(session->connect()) << joined(errors);
        return *session;
    }
    // One download of the group over a fresh session, ended politely when it can be.
    bool download(long long group, std::vector<NntpSession::Progress> *seen = nullptr, bool older = false) {
        NntpSession &s = connect();
        StorageTree::Node g = node(group);
        long action = older ? ACTION_OLDER : StorageTree::downloadBodies(&g) ? ACTION_DOWNLOAD : ACTION_HEADERS;
        bool ok = s.download(
            &g,
            [&](const NntpSession::Progress *p) {
                if (seen) seen->push_back(*p);
                if (progressHook) progressHook(p);
            },
            ACTION_OVERVIEW, action);
        session.reset();
        return ok;
    }

    // The message files of a group, by name.
    std::vector<Stored> stored(long long group) {
        std::vector<Stored> all;
        StorageTree::Node g = node(group);
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(g.path, ec)) {
            Stored m;
            m.name = e.path().filename().string();
            if (m.name[0] == '.') continue; // the group store's database
            m.text = slurp(e.path().string());
            MessageFile::Data d;
            if (MessageFile::fileData(&d, e.path().c_str())) {
                m.type = d.type;
                m.read = d.read;
                m.msgid = d.msgid;
                m.author = d.author;
                m.email = d.email;
                m.subject = d.subject;
                m.lines = d.lines;
                MessageFile::fileFree(&d);
            }
            all.push_back(m);
        }
        std::sort(all.begin(), all.end(), [](const Stored &a, const Stored &b) { return a.name < b.name; });
        return all;
    }
    static std::vector<std::string> subjects(const std::vector<Stored> &all) {
        std::vector<std::string> s;
        for (const Stored &m : all) s.push_back(m.subject);
        std::sort(s.begin(), s.end());
        return s;
    }
    static bool tempLeft() {
        struct stat st;
        return lstat(StoragePaths::pathMessageTemp().c_str(), &st) == 0;
    }
    // Lets the maintenance thread carry out what was queued.
    static bool maintenanceDone() {
        return waitFor([] { return MaintenanceThread::instance().pending() == 0; });
    }

    ScratchStore store;
    bool upped = false;
    StorageTree::Node serverNode;
    std::unique_ptr<NntpSession> session;
    std::vector<std::string> errors;
    std::atomic<bool> cancelNow{false};
    std::function<void(const NntpSession::Progress *)> progressHook;
};

} // namespace downloadtest
