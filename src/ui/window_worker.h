// A registered worker bound to an object that may go away before the thread
// ends: stop() waits for a running step and makes sure the step is never
// called again, whatever the thread registry does with the thread later.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/thread.h"

class WindowWorker {
public:
    WindowWorker() = default;
    ~WindowWorker() { stop(); }
    WindowWorker(const WindowWorker &) = delete;
    WindowWorker &operator=(const WindowWorker &) = delete;

    // `step` returns -1 to be called again after `interval`.
    bool spawn(std::function<int32_t()> step, const char *name, int64_t interval = 20000, int32_t priority = 10);
    void stop();
    bool running() const { return ctrl_ != nullptr; }

private:
    struct Control {
        std::mutex m;
        std::function<int32_t()> step;
        bool alive = true;
    };
    static int32_t run(void *data);
    std::shared_ptr<Control> ctrl_;
    uint64_t serial_ = 0;
};
