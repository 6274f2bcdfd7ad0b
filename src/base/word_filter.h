// Matching of typed words against row texts, as a filter box does: every word
// must occur somewhere in the texts, in any order, ignoring letter case and
// accents. Plain C++ only.
#pragma once
#include <string>
#include <string_view>
#include <vector>

class WordFilter {
public:
    WordFilter() = default;
    // Words are separated by white space; an empty query matches everything.
    explicit WordFilter(std::string_view query);

    bool empty() const { return words_.empty(); }
    const std::vector<std::string> &words() const { return words_; }
    // Every word is in one of the texts (a word is not found across two texts).
    bool matches(std::string_view a, std::string_view b = {}, std::string_view c = {}) const;

    // Lower case, accents removed, for the Latin letters of U+00C0..U+017F
    // (UTF-8); ASCII is lowered; every other byte is kept. Appends to `out`.
    static void fold(std::string_view text, std::string *out);

private:
    std::vector<std::string> words_;
};
