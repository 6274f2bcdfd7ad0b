/*
 * Groups header rows under a text key and lets one row of each group stand in the list for the
 * rest. postings_ holds the groups, and byShown_ leads from a listed row back to its group. Rows
 * come in through take, followed by a call of shown, or singly through add. The rows of a group
 * belong to this object except the listed one; drop and hide change which that is.
 */
#include "storage/posting_fold.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "message/attachment_decoder.h"

PostingFold::~PostingFold() { clear(); }

bool PostingFold::partOf(const HeaderRow *row, std::string *key, uint32_t *part, uint32_t *total) {
    const char *subject = row && row->data.subject ? row->data.subject : "";
    // Most subjects have no counter: the look for one costs a scan only.
    if (!strchr(subject, '/')) return false;
    std::string base;
    unsigned long p = 0, n = 0;
    if (!AttachmentDecoder::subjectPart(subject, &base, &p, &n) || n < 2) return false;
    // The 0x1f between the fields keeps neighbours from running together into an equal key. With
    // the total in it, "a (1/5)" and "a (1/6)" from one poster are two postings.
    if (key) {
        *key = base;
        *key += '\x1f';
        *key += std::to_string(n);
        *key += '\x1f';
        *key += row->data.author ? row->data.author : "";
        *key += '\x1f';
        *key += row->data.email ? row->data.email : "";
    }
    if (part) *part = uint32_t(p);
    if (total) *total = uint32_t(n);
    return true;
}

PostingFold::Posting *PostingFold::join(HeaderRow *row) {
    std::string key;
    uint32_t part = 0, total = 0;
    if (!partOf(row, &key, &part, &total)) return nullptr;
    Posting &p = postings_[key];
    p.total = total;
    p.rows.emplace_back(row, part);
    return &p;
}

bool PostingFold::take(HeaderRow *row) { return join(row) != nullptr; }

void PostingFold::count(Posting &p) {
    // A set, so two rows for part 2 count as one part. Both counts are capped at 65535, the most
    // 16 bits hold.
    std::set<uint32_t> have;
    for (auto &[r, n] : p.rows) have.insert(n);
    if (!p.shown) return;
    p.shown->partsHave = uint16_t(std::min<size_t>(have.size(), UINT16_MAX));
    p.shown->partsWant = uint16_t(std::min<uint32_t>(p.total, UINT16_MAX));
}

HeaderRow *PostingFold::pick(Posting &p) {
    if (p.rows.empty()) return nullptr;
    auto first = std::min_element(p.rows.begin(), p.rows.end(), [](const auto &a, const auto &b) {
        if (a.second != b.second) return a.second < b.second;
        if (a.first->data.dateTime != b.first->data.dateTime) return a.first->data.dateTime < b.first->data.dateTime;
        return HeaderRow::tieCmp(a.first, b.first) < 0;
    });
    p.shown = first->first;
    // The pointer stays valid while postings_ grows, since an unordered_map does not move its
    // elements on a rehash.
    byShown_[p.shown] = &p;
    count(p);
    return p.shown;
}

std::vector<HeaderRow *> PostingFold::shown() {
    std::vector<HeaderRow *> out;
    for (auto &[key, p] : postings_)
        if (!p.shown && pick(p)) out.push_back(p.shown);
    return out;
}

HeaderRow *PostingFold::add(HeaderRow *row) {
    Posting *p = join(row);
    if (!p) return nullptr;
    // Nothing is listed for a new posting, nor after hide, nor after drop took the last row. A
    // lower part arriving later does not displace a listed row.
    if (!p->shown) {
        p->shown = row;
        byShown_[row] = p;
    }
    count(*p);
    return p->shown;
}

std::vector<HeaderRow *> PostingFold::all(const HeaderRow *row) const {
    std::vector<HeaderRow *> out;
    auto it = byShown_.find(row);
    if (it == byShown_.end()) return out;
    for (auto &[r, n] : it->second->rows) out.push_back(r);
    return out;
}

std::vector<HeaderRow *> PostingFold::parts(const HeaderRow *row) const {
    std::vector<HeaderRow *> out;
    auto it = byShown_.find(row);
    if (it == byShown_.end()) return out;
    const Posting &p = *it->second;
    std::vector<std::pair<HeaderRow *, uint32_t>> rows = p.rows;
    // Part order; of two rows of one part the listed one, else the one
    // posted nearest to it.
    auto distance = [row](const HeaderRow *r) { return std::llabs(r->data.dateTime - row->data.dateTime); };
    std::sort(rows.begin(), rows.end(), [&](const auto &a, const auto &b) {
        if (a.second != b.second) return a.second < b.second;
        if ((a.first == row) != (b.first == row)) return a.first == row;
        return distance(a.first) < distance(b.first);
    });
    // The sort puts the preferred row of each part number first; the rest are passed over. Of two
    // rows of part 2, 10 and 40 away in dateTime, the one at 10 stays.
    for (size_t i = 0; i < rows.size(); ++i)
        if (i == 0 || rows[i].second != rows[i - 1].second) out.push_back(rows[i].first);
    return out;
}

HeaderRow *PostingFold::drop(const HeaderRow *row) {
    auto it = byShown_.find(row);
    if (it == byShown_.end()) return nullptr;
    Posting &p = *it->second;
    byShown_.erase(it);
    // The row must leave p.rows before pick runs, or it could be chosen again and clear could free
    // it. Deleting it is left to the caller.
    p.rows.erase(std::remove_if(p.rows.begin(), p.rows.end(), [row](const auto &x) { return x.first == row; }),
                 p.rows.end());
    p.shown = nullptr;
    return pick(p);
}

void PostingFold::hide(const HeaderRow *row) {
    auto it = byShown_.find(row);
    if (it == byShown_.end()) return;
    // With `shown` null, clear no longer skips this row and deletes it, so the list must not free
    // it too.
    it->second->shown = nullptr;
    byShown_.erase(it);
}

size_t PostingFold::held() const {
    size_t n = 0;
    for (auto &[key, p] : postings_) n += p.rows.size() - (p.shown ? 1 : 0);
    return n;
}

void PostingFold::clear() {
    for (auto &[key, p] : postings_)
        for (auto &[r, n] : p.rows)
            if (r != p.shown) delete r;
    postings_.clear();
    byShown_.clear();
}
