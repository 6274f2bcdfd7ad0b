// Fuzzes the HTML-to-text converter: any input gives text without a blank line
// at either end or two in a row, and valid UTF-8 in gives valid UTF-8 out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message/charset.h"
#include "message/html_text.h"

namespace {
void check(bool ok) {
    if (!ok) __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view in((const char *)data, size);
    std::string out = HtmlText::toText(in);
    check(out.empty() || (out.front() != '\n' && out.back() != '\n'));
    check(out.find("\n\n\n") == std::string::npos);
    if (Charset::utf8Valid(in)) check(Charset::utf8Valid(out));
    return 0;
}
