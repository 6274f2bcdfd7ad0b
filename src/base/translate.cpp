#include "base/translate.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace {
std::atomic<Translate::Hook> hook{nullptr};
std::mutex cacheLock;
// Translations by context and text: the strings handed out stay where they are.
std::unordered_map<std::string, std::string> &cache() {
    static auto *c = new std::unordered_map<std::string, std::string>;
    return *c;
}
} // namespace

void Translate::install(Hook h) {
    std::lock_guard<std::mutex> g(cacheLock);
    cache().clear();
    hook = h;
}

const char *Translate::text(const char *context, const char *source) {
    Hook h = hook.load();
    if (!h || !source || !*source) return source;
    std::string key = std::string(context ? context : "") + '\x04' + source;
    std::lock_guard<std::mutex> g(cacheLock);
    auto found = cache().find(key);
    if (found == cache().end()) {
        std::string t = h(context, source);
        found = cache().emplace(std::move(key), t.empty() ? std::string(source) : t).first;
    }
    return found->second.c_str();
}
