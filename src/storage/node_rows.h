// Rows of a list by the node number of their message file, so that a change
// the maintenance thread reports for a file finds its row without a walk of
// the list. Several rows may carry one node for a moment (a file read twice
// while a folder is read and watched); a lookup takes the first that `usable`
// accepts. Storage layer: nothing but the standard library.
//
// Guarded by its own mutex: rows come and go on the list's worker and, when a
// window closes, on the interface thread.
#pragma once
#include <cstdint>
#include <mutex>
#include <unordered_map>

template <class Row>
class NodeRows {
public:
    void add(int64_t node, Row *row) {
        if (node < 0 || !row) return;
        std::lock_guard<std::mutex> g(mu_);
        map_.emplace(node, row);
    }
    void remove(int64_t node, const Row *row) {
        std::lock_guard<std::mutex> g(mu_);
        auto [from, to] = map_.equal_range(node);
        for (auto it = from; it != to; ++it)
            if (it->second == row) {
                map_.erase(it);
                return;
            }
    }
    template <class Usable>
    Row *find(int64_t node, Usable usable) const {
        std::lock_guard<std::mutex> g(mu_);
        auto [from, to] = map_.equal_range(node);
        for (auto it = from; it != to; ++it)
            if (usable(it->second)) return it->second;
        return nullptr;
    }
    // Forgets every row at once, for a list that frees them all next: each
    // row's own removal is a hash lookup apiece (a fifth of freeing a big list).
    void clear() {
        std::lock_guard<std::mutex> g(mu_);
        std::unordered_multimap<int64_t, Row *>().swap(map_);
    }
    size_t size() const {
        std::lock_guard<std::mutex> g(mu_);
        return map_.size();
    }

private:
    mutable std::mutex mu_;
    std::unordered_multimap<int64_t, Row *> map_;
};
