// Registry of the program's worker threads. Every background activity runs as a
// registered worker whose function is called again and again until it ends.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "base/linked_list.h"
#include "base/lock.h"

class Thread {
public:
    typedef int32_t (*Function)(void *data);

    struct Info {
        void *data;
        char name[12];
        int32_t priority;
        Function function;
        bool busy; // written through std::atomic_ref
        int64_t interval;
        std::thread::native_handle_type threadId;
    };

    static bool start();
    // Registers and starts a worker. Returns its record (the caller need not keep
    // it) or null when none could be made.
    static Info *spawn(Function function, const char *name, void *data, int64_t interval = 20000,
                       int32_t priority = 10);
    static void state(bool run);
    static bool running();
    // Ends every registered worker: waits up to 6 seconds, then gives up the rest.
    static void stop();
    // Gives up one worker: its record leaves the registry. A thread cannot be
    // killed safely here, so it is left detached; the process is about to end.
    static bool kill(Info **info);

    static int count();
    static bool started() { return started_; }
    static bool quitting() { return quit_; }

    static LinkedList list;
    static Lock registryLock;

private:
    static void daemon(Info *info);
    static bool remove(Info *info);
    static std::atomic<bool> quit_;
    static std::atomic<bool> run_;
    static std::atomic<bool> started_;
};
