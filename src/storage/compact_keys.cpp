#include "storage/compact_keys.h"

#include "base/text.h"
#include "storage/header_sort.h"

namespace {

// The first eight bytes as Text::cmp (letter case ignored) orders them: a
// shorter text pads with zero bytes, which no letter of a longer one is.
uint64_t textKey(const char *s) {
    uint64_t k = 0;
    int i = 0;
    if (s)
        for (; i < 8 && s[i]; ++i) k = (k << 8) | uint8_t(Text::upper(s[i]));
    return k << (8 * (8 - i));
}

// Whether the key decides the column's comparison when keys are equal.
bool exactColumn(uint32_t id) {
    return id == HeaderRow::colDateTime || id == HeaderRow::colSize || id == HeaderRow::colLines ||
           id == HeaderRow::colScore;
}

uint64_t columnKey(uint32_t id, const HeaderRow *r) {
    const MessageFile::Data &d = r->data;
    switch (id) {
    case HeaderRow::colSubject: return textKey(d.subject);
    case HeaderRow::colAuthor: return textKey(d.author);
    case HeaderRow::colEmail: return textKey(d.email);
    case HeaderRow::colNewsgroups: return textKey(d.newsgroups);
    case HeaderRow::colTo: return textKey(d.to);
    case HeaderRow::colDateTime: return uint64_t(d.dateTime) ^ (uint64_t(1) << 63);
    case HeaderRow::colFilename: return textKey(d.filename);
    case HeaderRow::colSize: return d.size;
    case HeaderRow::colLines: return uint32_t(d.lines);
    case HeaderRow::colCharset: return textKey(Charset::name(d.charset));
    case HeaderRow::colScore: return uint32_t(d.score) ^ 0x80000000u; // signed order
    default: return 0;
    }
}

} // namespace

CompactKeys::CompactKeys(std::vector<Column> columns) : columns_(std::move(columns)) {
    // An unknown column compares equal: it is left out.
    std::vector<Column> known;
    for (const Column &c : columns_)
        if (c.id >= HeaderRow::colSubject && c.id <= HeaderRow::colScore) known.push_back(c);
    columns_.swap(known);
    used_ = int(std::min<size_t>(columns_.size(), slots));
    for (int s = 0; s < used_; ++s) exact_[s] = exactColumn(columns_[size_t(s)].id);
}

CompactKeys CompactKeys::current() {
    // The copy a sort in progress stands on, else the table as it is now.
    const HeaderColumns::SortKeys *inUse = HeaderColumns::keysInUse();
    const HeaderColumns::SortKeys keys = inUse ? *inUse : HeaderColumns::sortKeys();
    std::vector<Column> columns;
    for (int i = 0; i < keys.count; ++i) columns.push_back(Column{keys.columnId[i], keys.forward[i]});
    return CompactKeys(std::move(columns));
}

CompactKeys::Key CompactKeys::key(const HeaderRow *row) const {
    Key key{};
    for (int s = 0; s < used_; ++s) {
        uint64_t k = columnKey(columns_[size_t(s)].id, row);
        key.k[s] = columns_[size_t(s)].forward ? k : ~k;
    }
    return key;
}
