#include "platform/dir_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

constexpr long overlayMagic = 0x794c7630; // OVERLAYFS_SUPER_MAGIC
// After a read the next events are let gather this long (see Reader::loop).
constexpr auto gatherFor = std::chrono::milliseconds(3);

struct Watch {
    int wd = -1;
    int dirFd = -1; // O_PATH handle: entries are looked up through it, so a
                    // renamed directory keeps working
    int64_t dirNode = -1;
    std::vector<Looper *> targets;
    // What the watchers know the directory holds: name -> node number. Removals
    // and moves carry no inode in inotify, so this is where they get it.
    std::unordered_map<std::string, int64_t> entries;
};

struct PendingMove {
    uint32_t cookie;
    int wd;
    std::string name;
    int64_t node; // -1 when the watchers never heard of the entry
    Clock::time_point deadline;
};

class Reader {
public:
    ~Reader() { stop(); }

    int start(Looper *looper, const std::string &path, int64_t *dirNode);
    void remove(Looper *looper);
    void stop();
    void hold(bool on);

private:
    bool ensureRunning();
    void loop();
    void handle(const inotify_event &ev);
    void expire(Clock::time_point now);
    void overflow();
    void scan(Watch &w);
    int64_t nodeOf(const Watch &w, const std::string &name) const;
    // An entry name appears with node: drops a different entry the watchers
    // knew under that name (replaced by a rename over it). Returns false when
    // the watchers already know exactly this entry.
    bool claim(Watch &w, const std::string &name, int64_t node);
    void post(const Watch &w, Message m) const;
    static Message make(DirWatch::Opcode op, int64_t node, const std::string &name, const Watch &w);
    void unwatch(std::map<int, Watch>::iterator it, bool rmWatch);

    // Held for each access to the members below; the loop lets go of it around poll() and read(),
    // so start() and remove() need not wait for an event.
    std::mutex mu_;
    std::condition_variable cv_;
    int ifd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    bool quit_ = false;
    bool hold_ = false;
    bool parked_ = false;
    std::map<int, Watch> watches_;
    std::vector<PendingMove> pending_;
};

Reader &reader() {
    static Reader r;
    return r;
}

void wakeUp(int fd) {
    char c = 1;
    while (write(fd, &c, 1) < 0 && errno == EINTR) {}
}

bool Reader::ensureRunning() {
    if (thread_.joinable()) return true;
    ifd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ifd_ < 0) return false;
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
        close(ifd_);
        ifd_ = -1;
        return false;
    }
    quit_ = false;
    thread_ = std::thread(&Reader::loop, this);
    return true;
}

int Reader::start(Looper *looper, const std::string &path, int64_t *dirNode) {
    if (!looper || path.empty()) return EINVAL;
    std::lock_guard<std::mutex> g(mu_);
    if (!ensureRunning()) return errno ? errno : EMFILE;
    int dfd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return errno;
    struct stat st;
    if (fstat(dfd, &st) != 0) {
        int e = errno;
        close(dfd);
        return e;
    }
    // Watch the directory just opened, not whatever the path names a moment
    // later.
    std::string self = "/proc/self/fd/" + std::to_string(dfd);
    int wd = inotify_add_watch(ifd_, self.c_str(), WATCH_MASK);
    if (wd < 0 && errno == ENOENT) wd = inotify_add_watch(ifd_, path.c_str(), WATCH_MASK);
    if (wd < 0) {
        int e = errno;
        close(dfd);
        return e;
    }
    if (dirNode) *dirNode = int64_t(st.st_ino);
    auto it = watches_.find(wd);
    // inotify returns the same descriptor for the same directory, even by another path, so this
    // call only adds a target and the handle opened above is surplus.
    if (it != watches_.end()) {
        close(dfd);
        Watch &w = it->second;
        if (std::find(w.targets.begin(), w.targets.end(), looper) == w.targets.end()) w.targets.push_back(looper);
        return 0;
    }
    Watch &w = watches_[wd];
    w.wd = wd;
    w.dirFd = dfd;
    w.dirNode = int64_t(st.st_ino);
    w.targets.push_back(looper);
    // Scanned after the watch exists: an entry created in between is in the table and also in the
    // event queue, and claim() then drops the event. The other order could miss it. Entries found
    // here are not announced.
    scan(w);
    return 0;
}

// Pending moves from this directory go too, without a message. rmWatch is false when the kernel
// has already dropped the watch or the inotify descriptor is about to be closed. The iterator is
// invalid afterwards.
void Reader::unwatch(std::map<int, Watch>::iterator it, bool rmWatch) {
    if (rmWatch && ifd_ >= 0) inotify_rm_watch(ifd_, it->first);
    if (it->second.dirFd >= 0) close(it->second.dirFd);
    int wd = it->first;
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [wd](const PendingMove &p) { return p.wd == wd; }),
                   pending_.end());
    watches_.erase(it);
}

// Posting happens under mu_ too, so once this returns no further message goes to looper. Call it
// before the Looper is destroyed, as targets are bare pointers.
void Reader::remove(Looper *looper) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = watches_.begin(); it != watches_.end();) {
        auto &t = it->second.targets;
        t.erase(std::remove(t.begin(), t.end(), looper), t.end());
        if (t.empty()) {
            auto next = std::next(it);
            unwatch(it, true);
            it = next;
        } else {
            ++it;
        }
    }
}

void Reader::stop() {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!thread_.joinable()) return;
        quit_ = true;
        wakeUp(wake_[1]);
        // Moved out so that join() runs without mu_, which the loop needs in order to see quit_.
        t = std::move(thread_);
    }
    cv_.notify_all();
    t.join();
    // The loop has ended, so no poll() is using the descriptors closed here.
    std::lock_guard<std::mutex> g(mu_);
    while (!watches_.empty()) unwatch(watches_.begin(), false);
    pending_.clear();
    if (ifd_ >= 0) close(ifd_);
    for (int &fd : wake_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    ifd_ = -1;
}

void Reader::hold(bool on) {
    std::unique_lock<std::mutex> g(mu_);
    hold_ = on;
    if (!on) {
        cv_.notify_all();
        return;
    }
    if (!thread_.joinable()) return;
    wakeUp(wake_[1]);
    cv_.notify_all(); // a reader letting events gather
    cv_.wait(g, [this] { return parked_ || quit_; });
}

void Reader::loop() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        int timeout = -1;
        int ifd, wfd;
        {
            std::unique_lock<std::mutex> g(mu_);
            if (hold_ && !quit_) {
                parked_ = true;
                cv_.notify_all();
                cv_.wait(g, [this] { return !hold_ || quit_; });
                parked_ = false;
            }
            if (quit_) return;
            ifd = ifd_;
            wfd = wake_[0];
            if (!pending_.empty()) {
                auto first = pending_.front().deadline;
                for (const PendingMove &p : pending_) first = std::min(first, p.deadline);
                auto ms = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
                timeout = int(std::max<decltype(ms)>(ms, 0));
            }
        }
        pollfd fds[2] = {{ifd, POLLIN, 0}, {wfd, POLLIN, 0}};
        int n = poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) return;
        if (n > 0 && (fds[1].revents & POLLIN)) {
            char drain[64];
            while (read(wfd, drain, sizeof drain) > 0) {}
            continue; // look at quit_ and hold_ first
        }
        ssize_t len = 0;
        if (n > 0 && (fds[0].revents & POLLIN)) len = read(ifd, buf, sizeof buf);
        std::unique_lock<std::mutex> g(mu_);
        if (quit_) return;
        for (ssize_t off = 0; len > 0 && off + ssize_t(sizeof(inotify_event)) <= len;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + off);
            handle(*ev);
            off += ssize_t(sizeof(inotify_event)) + ev->len;
        }
        expire(Clock::now());
        // The next events are let gather a moment: in a burst (a bulk delete
        // moves thousands of files out) a reader woken for each one cost the
        // thread making the changes a wake-up per file, a fifth of its rename.
        if (len > 0) cv_.wait_for(g, gatherFor, [this] { return quit_ || hold_; });
    }
}

// Looks the name up now, not when the event happened, and gives -1 when that fails, as for a name
// already gone. A symbolic link gives its own node, not its target's.
int64_t Reader::nodeOf(const Watch &w, const std::string &name) const {
    struct stat st;
    if (fstatat(w.dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    return int64_t(st.st_ino);
}

void Reader::scan(Watch &w) {
    w.entries.clear();
    int fd = openat(w.dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    // d_ino is not st_ino on every file system (overlayfs): there each entry is
    // looked up. Elsewhere the listing says it, and a folder of 100,000 files
    // costs no 100,000 stat calls before its watch starts.
    struct statfs fs;
    const bool statEach = fstatfs(fd, &fs) != 0 || fs.f_type == overlayMagic;
    // Room for about as many names as the directory's size holds (some 30 bytes
    // an entry on ext4): growing a table of a million names step by step
    // rehashed it again and again.
    struct stat ds;
    if (fstat(fd, &ds) == 0 && ds.st_size > 0) w.entries.reserve(size_t(ds.st_size) / 32);
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        int64_t node = statEach ? nodeOf(w, e->d_name) : int64_t(e->d_ino);
        if (node >= 0) w.entries[e->d_name] = node;
    }
    closedir(d);
}

Message Reader::make(DirWatch::Opcode op, int64_t node, const std::string &name, const Watch &w) {
    Message m(DirWatch::MessagePane);
    m.addInt("opcode", op);
    m.addInt("node", node);
    m.addString("name", name);
    m.addInt("directory", w.dirNode);
    return m;
}

void Reader::post(const Watch &w, Message m) const {
    for (Looper *l : w.targets) l->postMessage(m);
}

// With "a" known as node 41, node 57 arriving as "a" posts ENTRY_REMOVED for 41 and stores 57. The
// caller announces 57 afterwards, so the removal comes first.
bool Reader::claim(Watch &w, const std::string &name, int64_t node) {
    auto e = w.entries.find(name);
    if (e != w.entries.end()) {
        if (e->second == node) return false;
        // rename(2) over an existing name replaces that entry without an
        // IN_DELETE for it.
        post(w, make(DirWatch::ENTRY_REMOVED, e->second, name, w));
    }
    w.entries[name] = node;
    return true;
}

void Reader::handle(const inotify_event &ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
        overflow();
        return;
    }
    auto it = watches_.find(ev.wd);
    if (ev.mask & IN_IGNORED) { // the directory itself is gone
        if (it != watches_.end()) unwatch(it, false);
        return;
    }
    std::string name = ev.len ? std::string(ev.name, strnlen(ev.name, ev.len)) : std::string();
    Watch *w = it != watches_.end() ? &it->second : nullptr;
    if (name.empty()) return;

    if (ev.mask & IN_CREATE) {
        if (!w) return;
        // A file created and quickly deleted gives -1 here: nothing is stored or posted, and its
        // IN_DELETE then finds no entry and stays silent too.
        int64_t node = nodeOf(*w, name);
        if (node >= 0 && claim(*w, name, node)) post(*w, make(DirWatch::ENTRY_CREATED, node, name, *w));
    } else if (ev.mask & IN_DELETE) {
        if (!w) return;
        auto e = w->entries.find(name);
        if (e == w->entries.end()) return;
        int64_t node = e->second;
        w->entries.erase(e);
        post(*w, make(DirWatch::ENTRY_REMOVED, node, name, *w));
    } else if (ev.mask & IN_MOVED_FROM) {
        if (!w) return;
        int64_t node = -1;
        auto e = w->entries.find(name);
        if (e != w->entries.end()) {
            node = e->second;
            // Leaves the table at once although the message waits, so the name is free for a new
            // entry meanwhile.
            w->entries.erase(e);
        }
        pending_.push_back(
            {ev.cookie, ev.wd, name, node, Clock::now() + std::chrono::milliseconds(DirWatch::MOVE_GRACE_MS)});
    } else if (ev.mask & IN_MOVED_TO) {
        auto p =
            std::find_if(pending_.begin(), pending_.end(), [&](const PendingMove &m) { return m.cookie == ev.cookie; });
        // wd stays -1 when no first half is pending, for example when the entry came from an
        // unwatched directory or its wait ran out.
        PendingMove from{0, -1, {}, -1, {}};
        if (p != pending_.end()) {
            from = *p;
            pending_.erase(p);
        }
        auto fit = from.wd >= 0 ? watches_.find(from.wd) : watches_.end();
        Watch *src = fit != watches_.end() ? &fit->second : nullptr;
        // For instance "a" is created and renamed to "b" before the loop reads either event: the
        // lookup of "a" fails, the first half carries -1, and only the creation of "b" is posted.
        if (src == w && from.node < 0) {
            // Renamed before its creation could be looked at: new to the
            // watchers, so it is a creation.
            if (!w) return;
            int64_t node = nodeOf(*w, name);
            if (node >= 0 && claim(*w, name, node)) post(*w, make(DirWatch::ENTRY_CREATED, node, name, *w));
            return;
        }
        auto moved = [&](const Watch &to, int64_t node) {
            Message m = make(DirWatch::ENTRY_MOVED, node, name, to);
            m.addInt("from directory", src ? src->dirNode : -1);
            m.addInt("to directory", w ? w->dirNode : -1);
            if (src) m.addString("from name", from.name);
            return m;
        };
        // A move between two watched directories is posted to the targets of both, each with its
        // own "directory". Within one directory only the post below runs.
        if (src && src != w && from.node >= 0) post(*src, moved(*src, from.node));
        if (w) {
            int64_t node = from.node >= 0 ? from.node : nodeOf(*w, name);
            if (node >= 0 && claim(*w, name, node)) post(*w, moved(*w, node));
        }
    }
}

// An entry with node -1 was not in the table when it left, so its pending half is dropped without
// a message.
void Reader::expire(Clock::time_point now) {
    for (auto p = pending_.begin(); p != pending_.end();) {
        if (p->deadline > now) {
            ++p;
            continue;
        }
        auto it = watches_.find(p->wd);
        if (it != watches_.end() && p->node >= 0) {
            const Watch &w = it->second;
            Message m = make(DirWatch::ENTRY_MOVED, p->node, p->name, w);
            m.addInt("from directory", w.dirNode);
            m.addInt("to directory", -1);
            m.addString("from name", p->name);
            post(w, m);
        }
        p = pending_.erase(p);
    }
}

void Reader::overflow() {
    // Lost events make the pending halves and the tables unreliable. Each table is rebuilt before
    // RESCAN is posted, and differences are not reported one by one, so a target has to read the
    // directory again.
    pending_.clear();
    for (auto &[wd, w] : watches_) {
        scan(w);
        post(w, make(DirWatch::RESCAN, w.dirNode, std::string(), w));
    }
}

} // namespace

int DirWatch::watchStart(Looper *looper, const std::string &path, int64_t *dirNode) {
    return reader().start(looper, path, dirNode);
}

void DirWatch::watchStop(Looper *looper) { reader().remove(looper); }

void DirWatch::stopAll() { reader().stop(); }

void DirWatch::holdForTest(bool hold) { reader().hold(hold); }
