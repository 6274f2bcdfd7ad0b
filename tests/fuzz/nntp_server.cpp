// Plays a news server: the input is everything the server says in one session
// (greeting, capability list, group list and descriptions, GROUP, overview,
// articles, the answers to a post), sent at once over a local socket into the
// real session code, which then runs what the transfer queue would: STARTTLS
// or not, a login, the group list, a download of headers or whole articles, a
// marked body and a post from the Outbox. The first byte picks those options.
// The store is made afresh every few hundred runs, so files do not pile up.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/alert.h"
#include "base/text.h"
#include "base/thread.h"
#include "net/connections.h"
#include "net/nntp_session.h"
#include "settings/schema.h"
#include "storage/draft.h"
#include "storage/killfile.h"
#include "storage/maintenance_thread.h"
#include "storage/message_file.h"
#include "storage/storage_files.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace {

constexpr int runsPerStore = 300;

void quiet(const std::string &) {}

// The options in the first byte.
enum : uint8_t { OPT_STARTTLS = 1, OPT_LOGIN = 2, OPT_BODIES = 4, OPT_KILLFILE = 8, OPT_POST = 16 };

struct Store {
    std::string dir;
    long long server = -1, group = -1;
    std::string groupPath, outbox;
    int runs = 0;
    bool up = false;

    void start() {
        char tmpl[] = "/tmp/vm-fuzz-nntp-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        dir = tmpl;
        setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
        Settings::programDefaults(dir.c_str());
        Text::copy(storagePath, dir + "/root", sizeof storagePath);
        std::filesystem::create_directories(dir + "/root/news");
        storageTransferLogging = 0;
        storageArticleMaxMB = 1;
        storageHeaderLineMaxKB = 16;
        storageGroupListMaxMB = 1;
        if (!Connections::instance().start() || !Thread::start()) abort();
        Thread::state(true);
        if (!StorageTree::instance().start() || !Killfile::start() || !NntpSession::start()) abort();
        Draft::headers([](char *text, unsigned long size) { Text::copy(text, "Fuzz 1.0", size); },
                       NntpSession::hdrClear, NntpSession::hdrAdd);
        Killfile::add("Bozo", "bozo@example.com");
        StorageTree::Node n;
        StorageTree::listNodeClear(&n, NODE_SERVER);
        Text::copy(n.name, "Fuzz", sizeof n.name);
        Text::copy(n.server.host, "fuzz.invalid", sizeof n.server.host);
        n.server.port = 119;
        n.server.timeout = 2000 * 1000;
        Text::copy(n.server.username, "user", sizeof n.server.username);
        Text::copy(n.server.password, "secret", sizeof n.server.password);
        Text::copy(n.server.postName, "Fuzzer", sizeof n.server.postName);
        Text::copy(n.server.postMail, "fuzzer@example.com", sizeof n.server.postMail);
        server = StorageTree::instance().serverCreate(&n);
        group = StorageTree::instance().groupCreate(server, "alt.test", DOWNLOAD_HEADERS);
        if (server == -1 || group == -1) abort();
        StorageTree::Node g;
        if (!StorageTree::instance().nodeRead(&g, group)) abort();
        groupPath = g.path;
        outbox = StoragePaths::pathOutbox();
        up = true;
    }
    void stop() {
        if (!up) return;
        NntpSession::stop();
        Killfile::Stop();
        StorageTree::instance().stop();
        Thread::state(false);
        Thread::stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        up = false;
    }
    // A message of the group marked for its body, and one in the Outbox for the server.
    void files() {
        const std::string marked = groupPath + "/fuzz-marked";
        std::ofstream(marked, std::ios::binary) << "From: A <a@example.com>\nNewsgroups: alt.test\nSubject: s\n"
                                                   "Message-ID: <m1@example.com>\n";
        MessageFile::attrCreate(marked.c_str(), typeNewsMarked, nullptr, Charset::ISO_8859_1, false, 0, false, -1);
        const std::string post = outbox + "/fuzz-post";
        std::ofstream(post, std::ios::binary) << "From: Fuzzer <fuzzer@example.com>\nNewsgroups: alt.test\n"
                                                 "Subject: post\nMessage-ID: <p1@example.com>\n\nbody\n.dot\n";
        MessageFile::attrCreate(post.c_str(), typeNews, nullptr, Charset::ISO_8859_1, false, 0, false, server);
    }
};

Store store;

// The server's side: everything at once, then end of file; what the client
// sends is read and dropped, so that it never waits on a full socket.
void serve(int listener, std::string bytes) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
    }
    shutdown(fd, SHUT_WR);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {}
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static bool once = [] {
        Alert::install({quiet, nullptr, nullptr});
        return true;
    }();
    (void)once;
    if (!store.up || store.runs++ >= runsPerStore) {
        store.stop();
        store.start();
        store.runs = 1;
        // Stopped before the statics the threads use are destroyed at exit.
        static bool stopAtExit = atexit([] { store.stop(); }) == 0;
        (void)stopAtExit;
    }
    const uint8_t options = data[0];
    killfileApplyToDownload = (options & OPT_KILLFILE) != 0;

    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return 0;
    Connections::Endpoint at{};
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // An abstract name: nothing on disk, gone with the socket.
    int nameLength = snprintf(un.sun_path + 1, sizeof un.sun_path - 1, "vm-fuzz-nntp-%d", int(getpid()));
    socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(nameLength));
    if (bind(listener, reinterpret_cast<sockaddr *>(&un), length) != 0 || listen(listener, 1) != 0) {
        ::close(listener);
        return 0;
    }
    memcpy(&at.address, &un, sizeof un);
    at.length = length;
    std::thread peer(serve, listener, std::string(reinterpret_cast<const char *>(data) + 1, size - 1));

    StorageTree::Node server, group;
    StorageTree::instance().nodeRead(&server, store.server);
    server.server.security = options & OPT_STARTTLS ? SECURITY_STARTTLS : SECURITY_NONE;
    server.server.login = (options & OPT_LOGIN) != 0;
    StorageTree::instance().nodeRead(&group, store.group);
    group.group.indexFirst = group.group.indexLast = group.group.oldest = 0;
    group.group.download = options & OPT_BODIES ? DOWNLOAD_BODIES : DOWNLOAD_HEADERS;
    StorageTree::instance().nodeSave(&group);
    store.files();
    {
        NntpSession session(
            &server, [](const char *) {}, [] { return false; });
        session.endpointsSet({at});
        if (session.connect() && (!server.server.login || session.login())) {
            StorageFiles::GroupNames names;
            std::vector<std::pair<std::string, std::string>> descriptions;
            session.groupList(&names, nullptr, ACTION_GROUPLIST, &descriptions);
            StorageTree::instance().nodeRead(&group, store.group);
            session.download(&group, nullptr, ACTION_OVERVIEW, options & OPT_BODIES ? ACTION_DOWNLOAD : ACTION_HEADERS);
            StorageTree::instance().nodeRead(&group, store.group);
            session.downloadBodies(&group, nullptr, ACTION_BODY, "fuzz-marked");
            if (options & OPT_POST) session.upload(nullptr, ACTION_UPLOAD);
        }
    }
    // A session that never connected leaves the peer waiting in accept: this ends it.
    shutdown(listener, SHUT_RDWR);
    peer.join();
    ::close(listener);
    // What the downloads stored is in the maintenance thread's hands before the next run.
    while (MaintenanceThread::instance().pending() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
