// Compact sort keys: the header list's sorts compare small fixed-size keys
// computed once per row and sort, instead of calling the general multi-key
// comparison (which walks the column list and follows row pointers into their
// strings) for every comparison. Storage layer, over HeaderRow; no interface.
//
// The order is exactly HeaderRow::colCmp then HeaderRow::tieCmp: each of the
// first two sort columns becomes a 64-bit key (a number as it compares, a text
// as its first eight letters folded the way the column compares them); only
// keys that are equal and not exact fall back to comparing the rows.
#pragma once
#include <cstdint>
#include <vector>

#include "storage/header_row.h"

class CompactKeys {
public:
    struct Column {
        uint32_t id;
        bool forward;
    };
    // A snapshot of the sort columns, primary first: a sort in progress keeps
    // the settings it started with.
    explicit CompactKeys(std::vector<Column> columns);
    // The keys a sort on this thread stands on (HeaderColumns::KeysInUse), else
    // the column table's.
    static CompactKeys current();

    static constexpr int slots = 2;
    struct Key {
        uint64_t k[slots];
    };
    Key key(const HeaderRow *row) const;

    // colCmp under the snapshot, with the rows' keys given.
    int cmp(const Key &ka, const HeaderRow *a, const Key &kb, const HeaderRow *b) const {
        for (int s = 0; s < used_; ++s) {
            if (ka.k[s] != kb.k[s]) return ka.k[s] < kb.k[s] ? -1 : 1;
            if (!exact_[s]) {
                int r = full(s, a, b);
                if (r) return r;
            }
        }
        for (size_t s = size_t(used_); s < columns_.size(); ++s) {
            int r = full(int(s), a, b);
            if (r) return r;
        }
        return 0;
    }
    // colCmp then tieCmp: a total order.
    bool less(const Key &ka, const HeaderRow *a, const Key &kb, const HeaderRow *b) const {
        int r = cmp(ka, a, kb, b);
        if (!r) r = HeaderRow::tieCmp(a, b);
        return r < 0;
    }
    const std::vector<Column> &columns() const { return columns_; }

private:
    int full(int s, const HeaderRow *a, const HeaderRow *b) const {
        const Column &c = columns_[size_t(s)];
        return c.forward ? HeaderRow::scol(c.id, a, b) : HeaderRow::scol(c.id, b, a);
    }

    std::vector<Column> columns_;
    int used_ = 0;
    bool exact_[slots] = {};
};
