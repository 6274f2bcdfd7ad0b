/*
 * Keeps hidden rows by Message-ID and by node number, so that they can come back as context above
 * visible replies. hold takes a row over, bring hands needed ancestors to the caller, and drop and
 * clear free what is still held. unneeded looks at listed rows alone and picks the context rows
 * that no longer lead to a visible one.
 */
#include "storage/read_aside.h"

#include <unordered_set>

ReadAside::~ReadAside() { clear(); }

bool ReadAside::hold(HeaderRow *row) {
    if (!row) return false;
    std::string_view id(row->data.msgid ? row->data.msgid : "");
    const int64_t node = row->data.node;
    if (Threader::msgIDusable(id) && held_.emplace(id, row).second) {
        if (node >= 0) nodes_[node] = row;
        return true;
    }
    delete row;
    if (Threader::msgIDusable(id)) return false;
    // No Message-ID: never a context row, still a hidden message.
    if (node >= 0) nodes_.emplace(node, nullptr);
    return true;
}

bool ReadAside::drop(int64_t node) {
    auto n = nodes_.find(node);
    if (n == nodes_.end()) return false;
    if (HeaderRow *row = n->second) {
        // The entry goes before the row is deleted because its key views the row's msgid text. A
        // null row is a node remembered without one.
        held_.erase(std::string_view(row->data.msgid));
        delete row;
    }
    nodes_.erase(n);
    return true;
}

void ReadAside::clear() {
    for (auto &[id, row] : held_) delete row;
    held_.clear();
    nodes_.clear();
}

std::vector<HeaderRow *> ReadAside::bring(const std::vector<HeaderRow *> &shown, const Threader &threads) {
    std::vector<HeaderRow *> out;
    if (held_.empty()) return out;
    std::unordered_set<std::string_view> brought;
    auto look = [&](HeaderRow *row) {
        std::string_view self(row->data.msgid ? row->data.msgid : "");
        // Goes from the last reference back. An ancestor already threaded or brought ends the
        // search; one that is neither there nor held lets it go on to the next older reference.
        for (int32_t i = row->refCount() - 1; i >= 0; --i) {
            std::string_view ref = row->refView(unsigned(i));
            if (ref.empty() || ref == self) continue;
            if (threads.msgIDfind(ref) || brought.count(ref)) return;
            auto it = held_.find(ref);
            if (it == held_.end()) continue;
            HeaderRow *found = it->second;
            held_.erase(it); // the key views the row's own text
            nodes_.erase(found->data.node);
            found->context = true;
            brought.insert(std::string_view(found->data.msgid));
            out.push_back(found);
            return;
        }
    };
    for (HeaderRow *r : shown)
        if (r) look(r);
    // `out` grows while this runs, hence the index. When C brings its held parent B, B is looked
    // at in turn and can bring its own parent A.
    for (size_t i = 0; i < out.size(); ++i) look(out[i]);
    return out;
}

std::vector<HeaderRow *> ReadAside::unneeded(const std::vector<HeaderRow *> &rows) {
    std::unordered_set<const HeaderRow *> needed;
    bool any = false;
    for (const HeaderRow *r : rows) any = any || r->context;
    if (!any) return {};
    for (const HeaderRow *r : rows) {
        if (r->context) continue;
        // Climbs through context parents only and stops at one already in `needed`, whose context
        // ancestors an earlier climb has marked.
        for (const HeaderRow *p = r->parent; p && p->context && needed.insert(p).second; p = p->parent) {}
    }
    std::vector<HeaderRow *> out;
    for (HeaderRow *r : rows)
        if (r->context && !needed.count(r)) out.push_back(r);
    return out;
}
