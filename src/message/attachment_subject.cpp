// Part markers in subjects ("pictures [1/3]", "holiday.jpg (02/12)") and the
// ordering of the messages that make up one multi-article posting.
#include <algorithm>
#include <cstring>

#include "message/attachment_decoder.h"

namespace {

// 1 to 3 decimal digits after trimming, within the marker's length limit.
bool markerNumber(std::string_view raw, unsigned long *value) {
    // The limit is on the raw text, before trimming, so a long run of blanks around one digit is
    // refused as well.
    if (raw.size() > AttachmentDecoder::markerTextMax) return false;
    std::string_view t = Text::trim(raw);
    // Three digits keep the value at 999 or less, so the sum below cannot overflow and join()
    // never sizes its table beyond 1000 entries.
    if (t.empty() || t.size() > 3) return false;
    unsigned long v = 0;
    for (char c : t) {
        // A sign or a blank between digits fails here; *value is written only once every character
        // has passed.
        if (!Text::isDigit(c)) return false;
        v = v * 10 + unsigned(c - '0');
    }
    *value = v;
    return true;
}

// Both sides are converted before subtracting, because the signed difference could overflow:
// INT64_MAX and -1 are 2^63 apart, which fits only the unsigned type.
uint64_t distance(int64_t a, int64_t b) { return a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a); }

} // namespace

// Any output pointer may be null. The outputs are reset first and filled only on success, so after
// false they read as empty and 0.
bool AttachmentDecoder::subjectPart(std::string_view subject, std::string *base, unsigned long *part,
                                    unsigned long *total) {
    if (base) base->clear();
    if (part) *part = 0;
    if (total) *total = 0;
    std::string s(subject.substr(0, AttachmentDecoder::subjectMax));
    std::string_view t = Text::trim(std::string_view(s));
    // The shortest text that can pass has one base character and a marker, as in "a(1/1)", which
    // is 6 bytes.
    if (t.size() < 6) return false;
    const char *start = t.data();
    // The marker is the last bracketed or quoted text with a "/" in it.
    for (size_t i = t.size(); i-- > 0;) {
        const char *close = start + i;
        if (!Delimiters::isRight(*close)) continue;
        const char *open = Delimiters::findLeft(start, close);
        if (!open) continue;
        const char *slash = static_cast<const char *>(memchr(open + 1, '/', size_t(close - open - 1)));
        if (!slash) continue;
        unsigned long p = 0, n = 0;
        // A slash between delimiters settles the choice: when its two sides are not numbers the
        // subject is refused, without trying a marker further left.
        if (!markerNumber(std::string_view(open + 1, size_t(slash - open - 1)), &p) ||
            !markerNumber(std::string_view(slash + 1, size_t(close - slash - 1)), &n))
            return false;
        if (p < 1 || n < 1 || p > n) return false;
        // Only the text before the marker becomes the base; whatever follows the marker is
        // dropped.
        std::string_view b = Text::trim(std::string_view(start, size_t(open - start)));
        if (b.empty()) return false;
        if (base) base->assign(b);
        if (part) *part = p;
        if (total) *total = n;
        return true;
    }
    return false;
}

AttachmentDecoder::Join AttachmentDecoder::join(const std::vector<JoinRow> &rows, size_t chosen,
                                                std::vector<size_t> *order, std::vector<uint32_t> *missing) {
    order->clear();
    if (missing) missing->clear();
    if (chosen >= rows.size()) return JOIN_NO_MARKER;
    std::string base;
    unsigned long part = 0, total = 0;
    if (!rows[chosen].body || !AttachmentDecoder::subjectPart(rows[chosen].subject, &base, &part, &total))
        return JOIN_NO_MARKER;
    if (total < 2) return JOIN_SINGLE;

    struct Candidate {
        unsigned long part;
        uint64_t distance;
        size_t row;
    };
    std::vector<Candidate> cands;
    std::string b;
    unsigned long p = 0, n = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].body || !AttachmentDecoder::subjectPart(rows[i].subject, &b, &p, &n)) continue;
        // Base and total must match exactly, case included, so a "[1/3]" row never joins a "[1/4]"
        // posting.
        if (n != total || b != base) continue;
        cands.push_back({p, distance(rows[i].date, rows[chosen].date), i});
    }
    std::stable_sort(cands.begin(), cands.end(), [](const Candidate &x, const Candidate &y) {
        return x.part != y.part ? x.part < y.part : x.distance < y.distance;
    });
    // One row per part number: the nearest in time, or the chosen row itself.
    for (size_t i = 0; i < cands.size();) {
        size_t j = i;
        size_t keep = cands[i].row;
        // Sorting alone does not guarantee the chosen row: another row with the same part and date
        // but a lower index comes first.
        for (; j < cands.size() && cands[j].part == cands[i].part; ++j)
            if (cands[j].row == chosen) keep = chosen;
        order->push_back(keep);
        i = j;
    }
    // Indexed by part number, with entry 0 unused. subjectPart() ensures that part is at most
    // total, so no candidate writes past the end.
    std::vector<bool> have(total + 1, false);
    for (const Candidate &c : cands) have[c.part] = true;
    bool complete = true;
    for (unsigned long k = 1; k <= total; ++k)
        if (!have[k]) {
            complete = false;
            if (missing) missing->push_back(uint32_t(k));
        }
    if (!complete) {
        // An incomplete posting hands back no order at all, only the missing part numbers.
        order->clear();
        return JOIN_MISSING;
    }
    return JOIN_OK;
}
