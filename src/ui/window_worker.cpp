#include "ui/window_worker.h"

#include <cstdint>
#include <map>

namespace {
// The live workers by serial. The thread is handed the serial, not a pointer,
// so a thread the registry keeps calling after its worker went away finds
// nothing and ends.
std::mutex registryLock;
std::map<uint64_t, std::shared_ptr<void>> &registry() {
    static auto *r = new std::map<uint64_t, std::shared_ptr<void>>;
    return *r;
}
uint64_t nextSerial = 1;
} // namespace

bool WindowWorker::spawn(std::function<int32_t()> step, const char *name, int64_t interval, int32_t priority) {
    stop();
    auto c = std::make_shared<Control>();
    c->step = std::move(step);
    uint64_t serial;
    {
        std::lock_guard<std::mutex> g(registryLock);
        serial = nextSerial++;
        registry()[serial] = c;
    }
    if (!Thread::spawn(&WindowWorker::run, name, reinterpret_cast<void *>(uintptr_t(serial)), interval, priority)) {
        std::lock_guard<std::mutex> g(registryLock);
        registry().erase(serial);
        return false;
    }
    ctrl_ = c;
    serial_ = serial;
    return true;
}

int32_t WindowWorker::run(void *data) {
    std::shared_ptr<Control> c;
    {
        std::lock_guard<std::mutex> g(registryLock);
        auto it = registry().find(uint64_t(reinterpret_cast<uintptr_t>(data)));
        if (it == registry().end()) return 0;
        c = std::static_pointer_cast<Control>(it->second);
    }
    std::lock_guard<std::mutex> l(c->m);
    if (!c->alive) return 0;
    return c->step();
}

void WindowWorker::stop() {
    std::shared_ptr<Control> c = std::move(ctrl_);
    ctrl_.reset();
    if (!c) return;
    {
        std::lock_guard<std::mutex> g(registryLock);
        registry().erase(serial_);
    }
    // Waits for a step that is running now.
    std::lock_guard<std::mutex> l(c->m);
    c->alive = false;
}
