#include "ui/worker.h"

bool WORKER::spawn(std::function<int32_t()> step, const char *name, int64_t interval, int32_t priority) {
    stop();
    auto *c = new CTRL;
    c->step = std::move(step);
    if (!THREAD::spawn(&WORKER::run, name, c, interval, priority)) {
        delete c;
        return false;
    }
    ctrl_ = c;
    return true;
}

// The control block belongs to the thread once stop() has let go of it: the
// thread frees it the next time it is called, or never when the registry ends
// the thread first (a few bytes at the end of the process).
int32_t WORKER::run(void *data) {
    auto *c = static_cast<CTRL *>(data);
    std::unique_lock<std::mutex> l(c->m);
    if (!c->alive) {
        l.unlock();
        delete c;
        return 0;
    }
    int32_t r = c->step();
    if (r != -1) c->ended = true;
    return r;
}

void WORKER::stop() {
    CTRL *c = ctrl_;
    if (!c) return;
    ctrl_ = nullptr;
    std::unique_lock<std::mutex> l(c->m);
    if (c->ended) {
        // The step ended the thread itself; nobody calls run again.
        l.unlock();
        delete c;
        return;
    }
    c->alive = false;
}
