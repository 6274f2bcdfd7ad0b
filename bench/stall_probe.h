// What every thread was doing during the GUI thread's longest stall: a
// watchdog signals each thread while the GUI thread's tick is late and keeps
// the stacks of the longest stall. Set VM_STALL_STACKS=1 to have a benchmark
// print them. Included by the benchmarks only.
#pragma once
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace stallprobe {

// A watchdog thread compares the time of the GUI thread's last tick with the clock every few
// milliseconds, and while the tick is late it sends SIGUSR2 to the interesting threads one after
// another. The handler runs on the signalled thread and leaves its stack in one shared set of
// slots, which the watchdog copies into a Sample before it signals the next. Samples of the
// running stall gather in current_ and replace longest_ if the stall proves the longest so far.
// Addresses become names only in print, since that may start a process per address.
struct Sample {
    int tid = 0;
    std::string name;
    int64_t atMs = 0; // into the stall
    std::vector<void *> frames;
};

inline std::atomic<void *> *slotFrames() {
    static std::atomic<void *> f[64];
    return f;
}
// -1 means that no answer has come yet; 0 or more is the number of slots filled.
inline std::atomic<int> &slotCount() {
    static std::atomic<int> n{-1};
    return n;
}

// The count is stored last, so a watchdog that sees it also sees all the frames. The buffer's 64
// entries match the slots.
inline void handler(int) {
    void *buf[64];
    int n = backtrace(buf, 64);
    for (int i = 0; i < n; ++i) slotFrames()[i].store(buf[i]);
    slotCount().store(n);
}

class Probe {
public:
    bool on = getenv("VM_STALL_STACKS") != nullptr;
    // Must hold steady_clock microseconds, as nowUs gives them, and a first tick before measuring
    // is set: against the initial 0 the tick would look very late at once.
    std::atomic<int64_t> lastTickUs{0};
    std::atomic<bool> measuring{false};

    void start() {
        if (!on) return;
        // The first backtrace may load a library and allocate memory, which inside a handler could
        // deadlock with a thread interrupted in malloc.
        void *warm[4];
        backtrace(warm, 4); // loads libgcc before any signal
        struct sigaction sa {};
        sa.sa_handler = handler;
        sa.sa_flags = SA_RESTART;
        sigaction(SIGUSR2, &sa, nullptr);
        // Set before the thread starts, because loop ends as soon as it finds this false.
        running_ = true;
        watchdog_ = std::thread([this] { loop(); });
    }
    void stop() {
        if (!on) return;
        running_ = false;
        if (watchdog_.joinable()) watchdog_.join();
    }
    void reset() {
        longestMs_ = 0;
        longest_.clear();
    }
    // Prints the longest stall's samples of the threads that were not idle.
    void print(const char *figure) {
        if (!on) return;
        fprintf(stderr, "=== %s: longest stall %lld ms, %zu samples\n", figure, (long long)longestMs_, longest_.size());
        for (const Sample &s : longest_) {
            fprintf(stderr, "--- +%lld ms  thread %d %s\n", (long long)s.atMs, s.tid, s.name.c_str());
            // Skips the handler itself and the signal return frame beneath it.
            for (size_t i = 2; i < s.frames.size() && i < 30; ++i)
                fprintf(stderr, "    %s\n", symbol(s.frames[i]).c_str());
        }
    }

private:
    std::atomic<bool> running_{false};
    std::thread watchdog_;
    int64_t longestMs_ = 0;
    std::vector<Sample> longest_, current_;
    std::map<void *, std::string> names_;

    static int64_t nowUs() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void loop() {
        const int self = int(syscall(SYS_gettid));
        int64_t stallFrom = 0;
        while (running_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            int64_t late = nowUs() - lastTickUs.load();
            if (!measuring || late < 15000) {
                // A stall is judged only once the tick is on time again or measuring ends; one
                // still open at stop is not kept.
                if (stallFrom && !current_.empty()) {
                    int64_t len = (nowUs() - stallFrom) / 1000;
                    if (len > longestMs_) {
                        longestMs_ = len;
                        longest_.swap(current_);
                    }
                }
                current_.clear();
                stallFrom = 0;
                continue;
            }
            // Counted from the last good tick and not from its discovery, so the first sample
            // usually lies 15 ms or more into the stall.
            if (!stallFrom) stallFrom = lastTickUs.load();
            for (const auto &e : std::filesystem::directory_iterator("/proc/self/task")) {
                int tid = atoi(e.path().filename().c_str());
                if (tid == self) continue;
                std::string comm;
                std::ifstream(e.path() / "comm") >> comm;
                std::string st;
                {
                    std::ifstream s(e.path() / "stat");
                    std::getline(s, st);
                }
                // A thread name may itself contain ')' or blanks, so the last ')' marks its end;
                // the state letter stands two places on.
                size_t rp = st.rfind(')');
                char state = rp != std::string::npos && rp + 2 < st.size() ? st[rp + 2] : '?';
                // Only threads running or in a lock wait say something; the
                // GUI thread always.
                if (tid != getpid() && state == 'S' && comm.find("Headers") == std::string::npos &&
                    comm.find("Maint") == std::string::npos && comm.find("Retention") == std::string::npos)
                    continue;
                // Cleared before each signal, or the previous thread's count would pass for this
                // one's answer.
                slotCount().store(-1);
                if (syscall(SYS_tgkill, getpid(), tid, SIGUSR2) != 0) continue;
                // Waits for 2,000 short sleeps, at least 10 ms in all; a thread that has not
                // answered by then gives no sample.
                for (int w = 0; w < 2000 && slotCount().load() < 0; ++w)
                    std::this_thread::sleep_for(std::chrono::microseconds(5));
                int n = slotCount().load();
                if (n < 0) continue;
                Sample s;
                s.tid = tid;
                s.name = comm + " " + state;
                s.atMs = (nowUs() - stallFrom) / 1000;
                for (int i = 0; i < n; ++i) s.frames.push_back(slotFrames()[i].load());
                current_.push_back(std::move(s));
            }
        }
    }
    std::string symbol(void *a) {
        auto it = names_.find(a);
        if (it != names_.end()) return it->second;
        Dl_info info{};
        std::string out;
        if (dladdr(a, &info) && info.dli_fname) {
            uintptr_t off = uintptr_t(a) - uintptr_t(info.dli_fbase);
            std::string file = info.dli_fname;
            if (info.dli_sname && file.find("bench_") == std::string::npos) {
                char *d = nullptr;
                int st = 0;
                // The result is malloc'd and is null for names that are not mangled C++, in which
                // case the plain symbol is used.
                d = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &st);
                out =
                    std::string(d ? d : info.dli_sname) + " [" + std::filesystem::path(file).filename().string() + "]";
                free(d);
            } else {
                char cmd[600];
                // A return address points behind the call, so one byte less falls inside the call
                // and yields its source line.
                snprintf(cmd, sizeof cmd, "addr2line -C -f -p -e /proc/%d/exe 0x%lx 2>/dev/null", getpid(),
                         (unsigned long)(off - 1));
                if (FILE *p = popen(cmd, "r")) {
                    char line[1000];
                    if (fgets(line, sizeof line, p)) out = line;
                    pclose(p);
                    while (!out.empty() && out.back() == '\n') out.pop_back();
                }
                if (out.empty()) out = file + "+" + std::to_string(off);
            }
        } else {
            out = "?";
        }
        if (out.size() > 220) out = out.substr(0, 220);
        names_[a] = out;
        return out;
    }
};

} // namespace stallprobe
