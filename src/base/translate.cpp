#include "base/translate.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {
std::atomic<Translate::Hook> hook{nullptr};
std::mutex cacheLock;
// Translations by context and text: the strings handed out stay where they are
// (the nodes of an unordered_map do not move).
std::unordered_map<std::string, std::string> &cache() {
    static auto *c = new std::unordered_map<std::string, std::string>;
    return *c;
}
} // namespace

void Translate::install(Hook h) {
    std::lock_guard<std::mutex> g(cacheLock);
    // The texts handed out stay valid: the old cache is set aside, never freed
    // (a language is chosen once or twice in a run).
    static auto *retired = new std::vector<std::unordered_map<std::string, std::string>>;
    if (!cache().empty()) retired->push_back(std::move(cache()));
    cache().clear();
    hook = h;
}

const char *Translate::text(const char *context, const char *source) {
    Hook h = hook.load();
    if (!h || !source || !*source) return source;
    std::string key = std::string(context ? context : "") + '\x04' + source;
    std::lock_guard<std::mutex> g(cacheLock);
    auto found = cache().find(key);
    if (found != cache().end()) return found->second.c_str();
    // Only translations are kept: a text the catalogue lacks (an alert built at
    // run time) is looked up again next time, and the cache stays as small as the catalogue.
    std::string t = h(context, source);
    if (t.empty()) return source;
    return cache().emplace(std::move(key), std::move(t)).first->second.c_str();
}
