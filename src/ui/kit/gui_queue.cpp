/*
 * Keeps two mirrored maps, key to serial and serial to key, under one mutex. An object-bound call
 * is queued with its serial, which is checked on queuing and again just before the call runs, so
 * unregistering never has to search the queue. The mutex is released before the callable runs, so
 * it may register, unregister or post itself.
 */
#include "ui/kit/gui_queue.h"

#include <QCoreApplication>
#include <QThread>

#include <mutex>
#include <unordered_map>

#include "platform/gui/gui.h"

namespace {
std::mutex regMutex;
std::unordered_map<const void *, uint64_t> serialByKey;
std::unordered_map<uint64_t, const void *> keyOf;
// Only counts up, so a key unregistered as 5 and registered again gets a higher serial, and calls
// queued for 5 are dropped.
uint64_t nextSerial = 1;

bool alive(uint64_t serial) {
    std::lock_guard<std::mutex> g(regMutex);
    return keyOf.count(serial) != 0;
}

void schedule(std::function<void()> call, int delayMs) { gui::post(std::move(call), delayMs); }
} // namespace

namespace kit {

bool onGuiThread() {
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

uint64_t registerObject(const void *key) {
    std::lock_guard<std::mutex> g(regMutex);
    auto it = serialByKey.find(key);
    // Registrations are not counted: a repeat returns the same serial, and one unregisterObject
    // ends them all.
    if (it != serialByKey.end()) return it->second;
    uint64_t s = nextSerial++;
    serialByKey[key] = s;
    keyOf[s] = key;
    return s;
}

void unregisterObject(const void *key) {
    std::lock_guard<std::mutex> g(regMutex);
    auto it = serialByKey.find(key);
    if (it == serialByKey.end()) return;
    keyOf.erase(it->second);
    serialByKey.erase(it);
}

bool post(const void *key, std::function<void()> fn, int delayMs) {
    if (!QCoreApplication::instance()) return false;
    uint64_t serial;
    {
        std::lock_guard<std::mutex> g(regMutex);
        auto it = serialByKey.find(key);
        if (it == serialByKey.end()) return false;
        serial = it->second;
    }
    schedule(
        [serial, fn = std::move(fn)] {
            if (alive(serial)) fn();
        },
        delayMs);
    return true;
}

uint64_t serialOf(const void *key) {
    std::lock_guard<std::mutex> g(regMutex);
    auto it = serialByKey.find(key);
    return it == serialByKey.end() ? 0 : it->second;
}

bool isAlive(uint64_t serial) { return alive(serial); }

bool postTo(uint64_t serial, std::function<void()> fn, int delayMs) {
    // True means queued, not run: the object can still be unregistered during the delay.
    if (!QCoreApplication::instance() || !alive(serial)) return false;
    schedule(
        [serial, fn = std::move(fn)] {
            if (alive(serial)) fn();
        },
        delayMs);
    return true;
}

bool postFree(std::function<void()> fn, int delayMs) {
    if (!QCoreApplication::instance()) return false;
    schedule(std::move(fn), delayMs);
    return true;
}

} // namespace kit
