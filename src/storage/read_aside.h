// Read rows held out of the header list while read messages are hidden, so
// that a thread keeps its shape: a held row that is the nearest present
// ancestor of a shown one comes back as a context row (HeaderRow::context),
// drawn dimmed. Storage layer: plain C++ over HeaderRow and the Threader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/header_row.h"
#include "storage/threader.h"

class ReadAside {
public:
    ReadAside() = default;
    ~ReadAside();
    ReadAside(const ReadAside &) = delete;
    ReadAside &operator=(const ReadAside &) = delete;

    // Takes the row; a second row of a Message-ID already held (the same file
    // met twice) is freed, and false returned.
    bool hold(HeaderRow *row);
    // A held row's file is gone: frees the row (or forgets the node of a row
    // held without a Message-ID); false when nothing was held for `node`.
    bool drop(int64_t node);
    size_t size() const { return held_.size(); }
    bool empty() const { return held_.empty(); }
    // Frees every held row.
    void clear();

    // The held rows the shown ones need: for each of `shown` and each row
    // brought, its References from the last back, until one is shown (indexed
    // in `threads`) or held; a held one leaves the store marked as context and
    // is looked at in turn. The rows returned are the caller's, not yet indexed.
    std::vector<HeaderRow *> bring(const std::vector<HeaderRow *> &shown, const Threader &threads);

    // Context rows of a threaded outline (parents set) with no row under them
    // that is not context: what a reference loop brought needlessly.
    static std::vector<HeaderRow *> unneeded(const std::vector<HeaderRow *> &rows);

private:
    std::unordered_map<std::string_view, HeaderRow *> held_; // by Message-ID
    std::unordered_map<int64_t, HeaderRow *> nodes_;         // the same rows by node; null: freed, still hidden
};
