// The uuencode line tests: begin and end lines, and complete data lines.
#include "message/binary_text.h"
#include "message/mime_sections.h"

namespace {

constexpr size_t beginLineMax = 599;

bool blank(char c) { return c == ' ' || c == '\t'; }

// Only the line is folded to lower case, so the word passed in must be lower case already.
bool startsNoCase(std::string_view line, std::string_view word) {
    if (line.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if ((line[i] | 0x20) != word[i]) return false;
    return true;
}

} // namespace

uint32_t BinaryText::uuDecodeChar(char c) {
    unsigned char u = (unsigned char)c;
    if (u >= 32 && u <= 95) return uint32_t(u - 32);
    if (u == 96) return 0;
    return 100;
}

bool BinaryText::uuLineStart(std::string_view line, std::string *filename) {
    if (filename) filename->clear();
    // The size is tested before line[5] is read; "beginning" fails because a blank or line end
    // must follow the word.
    if (!startsNoCase(line, "begin") || line.size() < 6 || !(blank(line[5]) || line[5] == '\n')) return false;
    line = line.substr(0, beginLineMax);
    size_t i = 5;
    while (i < line.size() && blank(line[i])) ++i;
    size_t mode = i;
    while (i < line.size() && !blank(line[i]) && line[i] != '\n') ++i;
    // For "begin 644 a.txt" the mode spans 6 to 9; a four-digit "0644" is refused.
    if (i - mode != 3) return false;
    for (size_t k = mode; k < i; ++k)
        if (line[k] < '0' || line[k] > '9') return false;
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size() || line[i] == '\n') return false;
    if (!filename) return true;
    // The name runs to the end of the line, inner blanks included.
    std::string name(line.substr(i));
    for (char &c : name)
        if (c == '\t') c = ' ';
    *filename = MimeSections::filenameFixup(name);
    return !filename->empty();
}

bool BinaryText::uuLineStop(std::string_view line) {
    if (!startsNoCase(line, "end")) return false;
    return line.size() == 3 || blank(line[3]) || line[3] == '\n';
}

bool BinaryText::uuLineData(std::string_view line) {
    if (line.empty()) return false;
    char first = line[0];
    // These would decode as the counts 0, 6 and 30, yet a line starting with them is refused; a
    // zero count passes only as a grave accent.
    if (first == ' ' || first == '>' || first == '&') return false;
    uint32_t count = uuDecodeChar(first);
    if (count > 63) return false;
    size_t chars = line.size() - 1;
    for (size_t i = 1; i < line.size(); ++i)
        if (uuDecodeChar(line[i]) > 63) return false;
    // "M" states 45 bytes, which takes 60 characters. "!" states 1, met by 2 characters here or by
    // 4 in the padded test below.
    size_t bytes = chars / 4 * 3 + (chars % 4 == 3 ? 2 : chars % 4 == 2 ? 1 : 0);
    if (bytes == count) return true;
    // Most encoders fill the last group of a short line up to four characters.
    return chars % 4 == 0 && chars == (count + 2) / 3 * 4;
}
