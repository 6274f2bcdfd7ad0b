// Which rows of the header list a filter box shows. Storage layer: uses base.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "base/word_filter.h"

class HeaderRow;

class HeaderFilter {
public:
    // The filter's words are all in the row's subject, author or address.
    static bool rowMatches(const WordFilter &filter, const HeaderRow *row);
    // For rows in outline order (each at its outlineLevel): a row is shown when
    // it matches or a row under it does, so that a matching reply keeps the path
    // to its thread's root. False, with `shown` unfinished, when `cont` said stop.
    static bool shownRows(const WordFilter &filter, const std::vector<HeaderRow *> &rows, std::vector<uint8_t> *shown,
                          const std::function<bool()> &cont = {});
};
