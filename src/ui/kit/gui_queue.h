// Hands work to Qt's GUI thread for objects that may be gone by the time it
// runs. Objects register a key; a queued call finds its object again by a
// serial number on the GUI thread and is dropped when the object was destroyed
// in the meantime. Objects are destroyed on the GUI thread only, so a call that
// finds its object there can use it.
#pragma once
#include <cstdint>
#include <functional>

namespace kit {

bool onGuiThread();

// Registers `key`; returns its serial (never 0). Unregistering drops every call
// still queued for it.
uint64_t registerObject(const void *key);
void unregisterObject(const void *key);

// Queues `fn(key)` to run on the GUI thread after `delayMs`, when `key` is still
// registered then. Safe from any thread; false when there is no application or
// `key` is not registered.
bool post(const void *key, std::function<void()> fn, int delayMs = 0);

// The serial `key` is registered under now; 0 when it is not.
uint64_t serialOf(const void *key);
// True while the object registered as `serial` has not been unregistered.
bool isAlive(uint64_t serial);
// As post, for the object registered as `serial`: a new object at the same
// address is another one, and the call is dropped for it.
bool postTo(uint64_t serial, std::function<void()> fn, int delayMs = 0);

// Queues `fn` on the GUI thread without an object to outlive.
bool postFree(std::function<void()> fn, int delayMs = 0);

} // namespace kit
