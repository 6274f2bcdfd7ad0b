#include "storage/header_filter.h"

#include <algorithm>

#include "storage/header_row.h"

namespace {
std::string_view view(const char *s) { return s ? std::string_view(s) : std::string_view(); }
} // namespace

bool HeaderFilter::rowMatches(const WordFilter &filter, const HeaderRow *row) {
    if (!row) return false;
    return filter.matches(view(row->data.subject), view(row->data.author), view(row->data.email));
}

bool HeaderFilter::shownRows(const WordFilter &filter, const std::vector<HeaderRow *> &rows,
                             std::vector<uint8_t> *shown, const std::function<bool()> &cont) {
    shown->assign(rows.size(), 1);
    if (filter.empty()) return true;
    for (size_t i = 0; i < rows.size(); ++i) {
        if ((i & 4095) == 0 && cont && !cont()) return false;
        (*shown)[i] = rowMatches(filter, rows[i]);
    }
    // From the end: `below[l]` says a row at level l was shown since the last
    // row at a level under l, so that row's parent must show too.
    std::vector<uint8_t> below(HeaderRow::levelMax + 2, 0);
    uint32_t deepest = 0;
    for (size_t i = rows.size(); i-- > 0;) {
        uint32_t level = std::min<uint32_t>(rows[i]->outlineLevel, HeaderRow::levelMax);
        bool child = false;
        for (uint32_t l = level + 1; l <= deepest; ++l) {
            child |= below[l] != 0;
            below[l] = 0;
        }
        if (child) (*shown)[i] = 1;
        if ((*shown)[i]) below[level] = 1;
        deepest = level;
    }
    return true;
}
