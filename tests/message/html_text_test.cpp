// HTML bodies as the plain text shown when no HTML is drawn.
#include <gtest/gtest.h>

#include <string>

#include "message/html_text.h"

namespace {

struct Row {
    const char *html, *text;
};

TEST(HtmlText, MarkupBecomesText) {
    const Row rows[] = {
        {"<html><head><title>T</title><style>p{color:red}</style></head><body><p>Dear all,</p>"
         "<p>The <b>meeting</b> moves.</p></body></html>",
         "Dear all,\n\nThe meeting moves."},
        {"line one<br>line two<BR/>three", "line one\nline two\nthree"},
        {"  lots   of\n\t white \r\n space  ", "lots of white space"},
        {"<div>a</div><div>b</div>", "a\nb"},
        {"<ul><li>one</li><li>two</li></ul>after", "\xE2\x80\xA2 one\n\xE2\x80\xA2 two\n\nafter"},
        {"<table><tr><td>x</td><td>y</td></tr><tr><td>z</td></tr></table>", "x y\nz"},
        {"<pre>  keep\n    this</pre>", "  keep\n    this"},
        {"<p>a</p>\n\n\n<p></p><p></p><p>b</p>", "a\n\nb"},
        // References, named and numbered; a no-break space survives collapsing.
        {"caf&eacute; &amp; cr&egrave;me &lt;tag&gt; &#8364;5 &#x263A; &quot;q&quot;", "café & crème <tag> €5 ☺ \"q\""},
        {"a&nbsp;&nbsp;b", "a  b"},
        {"&unknown; &amp &#xZZ; &#0;", "&unknown; &amp &#xZZ; \xEF\xBF\xBD"},
        {"soft&shy;hyphen", "softhyphen"},
        // Links keep an address their text does not show.
        {"See <a href=\"http://www.example.org/agenda\">here</a>.", "See here <http://www.example.org/agenda>."},
        {"<a href='http://x.test/'>http://x.test/</a>", "http://x.test/"},
        {"<a href=\"mailto:a@b.test\">a@b.test</a>", "a@b.test"},
        {"<a href=\"javascript:evil()\">click</a>", "click"},
        // What is not text goes; broken markup loses nothing of the text.
        {"a<!-- hidden <b>x</b> -->b<script>if (a < b) x();</script>c", "abc"},
        {"<!DOCTYPE html><?xml version=\"1.0\"?>text", "text"},
        {"1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
        {"<b title=\"a > b\">bold</b>", "bold"},
        {"unclosed <b", "unclosed <b"},
        {"<head><title>no end of head<body>shown", "shown"},
        {"<SCRIPT>x</SCRIPT>Upper <P>Case", "Upper\n\nCase"},
        {"", ""},
    };
    for (const Row &r : rows) EXPECT_EQ(HtmlText::toText(r.html), r.text) << r.html;
}

} // namespace
