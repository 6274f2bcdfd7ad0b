#include "base/word_filter.h"

#include <cstdint>

#include "base/text.h"

namespace {

// U+00C0..U+017F by base letter, lower case; '\0' keeps the character as it is
// (signs, and letters with no single Latin base such as the thorn). Two-letter
// forms (the sharp s, the ligatures) are handled in fold.
const char latinBase[] = "aaaaaa\0ceeeeiiii"
                         "dnooooo\0ouuuuy\0\0"
                         "aaaaaa\0ceeeeiiii"
                         "dnooooo\0ouuuuy\0y"
                         "aaaaaaccccccccdd"
                         "ddeeeeeeeeeegggg"
                         "gggghhhhiiiiiiii"
                         "ii\0\0jjkkklllllll"
                         "lllnnnnnnnnnoooo"
                         "oo\0\0rrrrrrssssss"
                         "ssttttttuuuuuuuu"
                         "uuuuwwyyyzzzzzzs";

} // namespace

void WordFilter::fold(std::string_view text, std::string *out) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            out->push_back(Text::lower(char(c)));
            ++p;
            continue;
        }
        // Two-byte sequences C3 80..C5 BF are U+00C0..U+017F.
        if (c >= 0xC3 && c <= 0xC5 && p + 1 < end && (p[1] & 0xC0) == 0x80) {
            uint32_t cp = (uint32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
            if (cp >= 0xC0) {
                if (cp == 0xDF) {
                    out->append("ss");
                } else if (cp == 0xC6 || cp == 0xE6) {
                    out->append("ae");
                } else if (cp == 0x152 || cp == 0x153) {
                    out->append("oe");
                } else if (char b = latinBase[cp - 0xC0]) {
                    out->push_back(b);
                } else {
                    out->append(reinterpret_cast<const char *>(p), 2);
                }
                p += 2;
                continue;
            }
        }
        out->push_back(char(c));
        ++p;
    }
}

WordFilter::WordFilter(std::string_view query) {
    size_t i = 0;
    while (i < query.size()) {
        while (i < query.size() && Text::isSpace(query[i])) ++i;
        size_t start = i;
        while (i < query.size() && !Text::isSpace(query[i])) ++i;
        if (i > start) {
            std::string w;
            fold(query.substr(start, i - start), &w);
            words_.push_back(std::move(w));
        }
    }
}

bool WordFilter::matches(std::string_view a, std::string_view b, std::string_view c) const {
    if (words_.empty()) return true;
    // One buffer per thread: the filter runs over 100,000 rows per keystroke.
    thread_local std::string folded;
    folded.clear();
    fold(a, &folded);
    folded.push_back('\n');
    fold(b, &folded);
    folded.push_back('\n');
    fold(c, &folded);
    for (const std::string &w : words_)
        if (folded.find(w) == std::string::npos) return false;
    return true;
}
