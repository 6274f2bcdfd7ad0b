// HTML as plain text, for readers that show no HTML: the companion program, the
// text index and the message view with HTML display off. Below the interface, so
// it uses no Qt: markup and the contents of head, script and style go, block
// elements break lines, white space collapses outside pre, character
// references are decoded, and a link whose text is not its address keeps the
// address after it. Uses nothing but the standard library.
#pragma once
#include <string>
#include <string_view>

class HtmlText {
public:
    // UTF-8 in, UTF-8 lines out, separated by '\n', no blank line at either end
    // and never two in a row.
    [[nodiscard]] static std::string toText(std::string_view html);
};
