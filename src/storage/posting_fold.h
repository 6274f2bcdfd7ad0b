// The parts of multi-article binary postings folded into one header row per
// file: rows whose subjects carry a part counter ("name (2/5)", "name [2/5]")
// from one poster are one posting; its row is the lowest part there (shown
// with HeaderRow::partsHave / partsWant), the others are held here. Storage
// layer: plain C++ over HeaderRow; one owner (the header list's worker, or
// the GUI thread with the list's window locked).
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/header_row.h"

class PostingFold {
public:
    PostingFold() = default;
    ~PostingFold();
    PostingFold(const PostingFold &) = delete;
    PostingFold &operator=(const PostingFold &) = delete;

    // The posting a row is a part of: its key (the subject before the counter,
    // the total and the poster), part number and total. False for a row that
    // is no part of a posting of two or more.
    static bool partOf(const HeaderRow *row, std::string *key, uint32_t *part, uint32_t *total);

    // Takes a part while a folder is read; false (the row stays the caller's)
    // for a row that is no part.
    bool take(HeaderRow *row);
    // The end of the reading: each posting's row, the lowest part (then the
    // earliest), with its counts set; the caller lists them, the others stay.
    std::vector<HeaderRow *> shown();
    // A part arriving after the reading: null when it is no part; else the
    // posting's row, which is `row` itself when the posting is new here (the
    // caller lists it), or the row already listed whose counts changed (the
    // caller redraws it and `row` is held).
    HeaderRow *add(HeaderRow *row);
    // Every part of the posting a listed row stands for, one row per part
    // number (the listed row for its own, else the nearest in date), in part
    // order; empty for a row that stands for no posting.
    std::vector<HeaderRow *> parts(const HeaderRow *row) const;
    // Every row held for the posting, the listed one included.
    std::vector<HeaderRow *> all(const HeaderRow *row) const;
    // The listed row goes (deleted): the posting's next part takes its place
    // and is returned for listing, or null when none is left.
    HeaderRow *drop(const HeaderRow *row);
    // The listed row is not listed after all (a posting read through, read
    // messages hidden): every row of the posting is held, and freed by clear.
    void hide(const HeaderRow *row);
    size_t held() const;
    // Frees the held rows (the listed ones are the list's).
    void clear();

private:
    struct Posting {
        uint32_t total = 0;
        HeaderRow *shown = nullptr;
        std::vector<std::pair<HeaderRow *, uint32_t>> rows; // with their part numbers, the shown one too
    };
    // The row added to its posting; null when it is no part of one.
    Posting *join(HeaderRow *row);
    void count(Posting &p);
    HeaderRow *pick(Posting &p); // the lowest part, then the earliest, becomes the listed row
    std::unordered_map<std::string, Posting> postings_;
    std::unordered_map<const HeaderRow *, Posting *> byShown_;
};
