// Links in text: kinds, ends, wrapped addresses, Message-IDs against e-mail
// addresses, the continue test, and the addresses built for launching.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/file_types.h"
#include "message/link_finder.h"

namespace {

// One reported link, compared by kind and text, so a table row can state its expectation without
// offsets.
struct Link {
    LinkFinder::Type type;
    std::string text;
    bool operator==(const Link &o) const { return type == o.type && text == o.text; }
};

// Lets gtest print a link as kind and text when a comparison fails, instead of its raw bytes.
std::ostream &operator<<(std::ostream &os, const Link &l) { return os << l.type << ":" << l.text; }

// Collects what the finder reports. The callback gets offsets alone, so the text is kept here to
// cut the links from; it is a view, and the string behind it must outlive this object. The two
// vectors grow together, and the same index means the same link in both.
struct Found {
    std::string_view text;
    std::vector<Link> links;
    std::vector<std::pair<size_t, size_t>> ranges;
};

// The cookie is the Found object passed to find(). The end offset is that of the last character,
// so the length is end - start + 1.
void onFound(void *cookie, LinkFinder::Type type, size_t start, size_t end) {
    Found *f = (Found *)cookie;
    f->links.push_back({type, std::string(f->text.substr(start, end - start + 1))});
    f->ranges.push_back({start, end});
}

std::vector<Link> links(std::string_view text) {
    Found f{text, {}, {}};
    LinkFinder::find(text, onFound, &f);
    return f.links;
}

// Finds the one link in the text and builds its launch address. With no link or several it returns
// a text like "<2 links>", which matches no expected address and shows the count in the failure
// message. The MIME type is passed on only after a successful launch().
std::string address(std::string_view text, const char **mime = nullptr) {
    Found f{text, {}, {}};
    LinkFinder::find(text, onFound, &f);
    if (f.ranges.size() != 1) return "<" + std::to_string(f.ranges.size()) + " links>";
    char out[512];
    const char *m = nullptr;
    if (!LinkFinder::launch(text, f.ranges[0].first, f.ranges[0].second, f.links[0].type, &m, out, sizeof out))
        return "<no address>";
    if (mime) *mime = m;
    return out;
}

} // namespace

TEST(Url, KindsAndEnds) {
    using L = std::vector<Link>;
    struct {
        const char *text;
        L expect;
    } rows[] = {
        {"See http://example.com/a.html.", {{LinkFinder::HTTP, "http://example.com/a.html"}}},
        {"See http://example.com/a, then", {{LinkFinder::HTTP, "http://example.com/a"}}},
        {"http://example.com/a; and", {{LinkFinder::HTTP, "http://example.com/a"}}},
        {"at http://example.com/a: here", {{LinkFinder::HTTP, "http://example.com/a"}}},
        {"really http://example.com/a?", {{LinkFinder::HTTP, "http://example.com/a"}}},
        {"wow http://example.com/a!!!", {{LinkFinder::HTTP, "http://example.com/a"}}},
        {"https://secure.example.org/x?y=1&z=2", {{LinkFinder::HTTPS, "https://secure.example.org/x?y=1&z=2"}}},
        {"HTTP://EXAMPLE.COM/", {{LinkFinder::HTTP, "HTTP://EXAMPLE.COM/"}}},
        {"ftp://ftp.example.org/pub and ftp.example.net/x",
         {{LinkFinder::FTP, "ftp://ftp.example.org/pub"}, {LinkFinder::FTP, "ftp.example.net/x"}}},
        {"file:///etc/hosts", {{LinkFinder::FILE, "file:///etc/hosts"}}},
        {"rtsp://media.example.com/s telnet://bbs.example.com",
         {{LinkFinder::RTSP, "rtsp://media.example.com/s"}, {LinkFinder::TELNET, "telnet://bbs.example.com"}}},
        // "www." needs something other than a letter, digit or dot before it.
        {"www.example.com", {{LinkFinder::HTTP, "www.example.com"}}},
        {"go:www.example.com", {{LinkFinder::HTTP, "www.example.com"}}},
        {"x www.example.com", {{LinkFinder::HTTP, "www.example.com"}}},
        {"awww.example.com", {}},
        {"1www.example.com", {}},
        {"a.www.example.com", {}},
        // Three characters after the prefix at least.
        {"http://ab", {}},
        {"http://abc", {{LinkFinder::HTTP, "http://abc"}}},
        {"http://.example.com", {}},
        // Round brackets around an address, and inside one.
        {"(see http://example.com/page)", {{LinkFinder::HTTP, "http://example.com/page"}}},
        {"http://en.example.org/wiki/Bolt_(tool)", {{LinkFinder::HTTP, "http://en.example.org/wiki/Bolt_(tool)"}}},
        {"<http://example.com/x>", {{LinkFinder::HTTP, "http://example.com/x"}}},
        {"\"http://example.com/q\"", {{LinkFinder::HTTP, "http://example.com/q"}}},
        // E-mail addresses.
        {"mail joe.bloggs@example.com today", {{LinkFinder::MAILTO, "joe.bloggs@example.com"}}},
        {"mailto:joe@example.com.", {{LinkFinder::MAILTO, "mailto:joe@example.com"}}},
        {"mailto:nobody", {}},
        // Message-IDs and newsgroups.
        {"<abc.def@example.com>", {{LinkFinder::MAILTO, "abc.def@example.com"}}},
        {"<ab$c@example.com>", {{LinkFinder::NEWS, "<ab$c@example.com>"}}},
        {"<r8k2p1$3fa$1@news.example.net>", {{LinkFinder::NEWS, "<r8k2p1$3fa$1@news.example.net>"}}},
        {"<mailto:joe@example.com>", {{LinkFinder::MAILTO, "mailto:joe@example.com"}}},
        {"news:comp.lang.c++ is fun", {{LinkFinder::NEWS, "news:comp.lang.c++"}}},
        {"news:x1$y@example.org", {{LinkFinder::NEWS, "news:x1$y@example.org"}}},
        {"news: comp.lang.c", {}},
        {"<notamsgid>", {}},
        // Not links at all.
        {"", {}},
        {"nothing here, www. and http:// alone", {}},
        {"h", {}},
    };
    for (auto &r : rows) EXPECT_EQ(links(r.text), r.expect) << r.text;
}

TEST(Url, WrappedAddresses) {
    std::string first60 = "http://www.example.com/" + std::string(60 - 16, 'p');
    ASSERT_EQ(first60.size() - 7, 60u);
    std::string text = first60 + "\nage/index.html is the page";
    // The reported range spans the line break, so the link text contains it. The address built for
    // launching in the next check has it removed.
    EXPECT_EQ(links(text), (std::vector<Link>{{LinkFinder::HTTP, first60 + "\nage/index.html"}}));
    EXPECT_EQ(address(text), "http://" + first60.substr(7) + "age/index.html");

    // With 30 characters after the scheme the line is too short to have been wrapped, so the link
    // ends at the line break.
    std::string first30 = "http://www.example.com/" + std::string(30 - 16, 'p');
    EXPECT_EQ(links(first30 + "\nage/index.html"), (std::vector<Link>{{LinkFinder::HTTP, first30}}));

    // The next line starts a link of its own: two links.
    EXPECT_EQ(links(first60 + "\nhttp://example.org/b"),
              (std::vector<Link>{{LinkFinder::HTTP, first60}, {LinkFinder::HTTP, "http://example.org/b"}}));
    // A blank line after the break, or a character no address has, ends it too.
    EXPECT_EQ(links(first60 + "\n\nmore"), (std::vector<Link>{{LinkFinder::HTTP, first60}}));
    EXPECT_EQ(links(first60 + "\n more"), (std::vector<Link>{{LinkFinder::HTTP, first60}}));
}

TEST(Url, LengthLimit) {
    std::string ok = "http://example.com/" + std::string(410 - 19, 'a');
    ASSERT_EQ(ok.size(), 410u);
    EXPECT_EQ(links(ok), (std::vector<Link>{{LinkFinder::HTTP, ok}}));
    // One character more and the link is not reported at all; it is not cut to the limit.
    EXPECT_EQ(links(ok + "a"), (std::vector<Link>{}));
    // Trailing punctuation does not count against the limit.
    EXPECT_EQ(links(ok + std::string(50, '.')), (std::vector<Link>{{LinkFinder::HTTP, ok}}));
}

TEST(Url, ContinueTestStopsTheScan) {
    // Must be complete before the Found below is made, because that holds a view of this string.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "line " + std::to_string(i) + " http://example.com/" + std::to_string(i) + "\n";
    // Two cookies are in use: onFound gets the inner Found, and the continue test gets the whole
    // Count.
    struct Count {
        Found found;
        int asked = 0;
        size_t lastStart = 0;
    } c{{text, {}, {}}, 0, 0};
    auto more = [](void *cookie) -> bool {
        Count *k = (Count *)cookie;
        // Says yes nine times and no at the tenth. The count of exactly 10 below also shows that
        // no question follows a refusal.
        return ++k->asked < 10;
    };
    LinkFinder::find(text, onFound, &c.found, more, &c);
    EXPECT_EQ(c.asked, 10);
    // An ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(c.found.ranges.empty());
    // Asked after every link and every 200 characters: the tenth answer comes
    // within the first 2,000 characters.
    EXPECT_LT(c.found.ranges.back().second, 2000u);
    // With a question after every link, ten questions leave room for ten links at most.
    EXPECT_LE(c.found.links.size(), 10u);

    // Without links the test comes every 200 characters: a stop at the first one
    // means a link at 1,000 is never reached.
    std::string quiet = std::string(1000, 'x') + " http://example.com/late " + std::string(1000, 'x');
    Found late{quiet, {}, {}};
    int asked = 0;
    // The test refuses at its first call, when the counter becomes 1. The lambda captures nothing
    // and counts through the cookie, as the finder takes a plain function with a pointer.
    LinkFinder::find(
        quiet, onFound, &late, [](void *k) -> bool { return ++*(int *)k > 1; }, &asked);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(late.links.empty());
}

TEST(Url, Addresses) {
    // A missing scheme is supplied from the kind of the link, and a given one is put in lower
    // case, while the rest keeps its case. A Message-ID loses its angle brackets and gets "news:"
    // in front. The MIME type names the desktop handler for the scheme.
    struct {
        const char *text, *address, *mime;
    } rows[] = {
        {"www.example.com/x", "http://www.example.com/x", "x-scheme-handler/http"},
        {"FTP.example.com/pub", "ftp://FTP.example.com/pub", "x-scheme-handler/ftp"},
        {"HTTP://EXAMPLE.COM/A", "http://EXAMPLE.COM/A", "x-scheme-handler/http"},
        {"HTTPS://EXAMPLE.COM/A", "https://EXAMPLE.COM/A", "x-scheme-handler/https"},
        {"write to joe@example.com", "mailto:joe@example.com", "x-scheme-handler/mailto"},
        {"MAILTO:joe@example.com", "mailto:joe@example.com", "x-scheme-handler/mailto"},
        {"<ab$c@example.com>", "news:ab$c@example.com", "x-scheme-handler/news"},
        {"news:comp.lang.c", "news:comp.lang.c", "x-scheme-handler/news"},
        {"telnet://bbs.example.com", "telnet://bbs.example.com", "x-scheme-handler/telnet"},
        {"file:///tmp/x", "file:///tmp/x", "x-scheme-handler/file"},
        {"rtsp://m.example.com/s", "rtsp://m.example.com/s", "x-scheme-handler/rtsp"},
    };
    for (auto &r : rows) {
        const char *mime = nullptr;
        EXPECT_EQ(address(r.text, &mime), r.address) << r.text;
        EXPECT_STREQ(mime, r.mime) << r.text;
    }
    char out[16];
    const char *mime;
    EXPECT_FALSE(LinkFinder::launch("http://example.com", 0, 17, LinkFinder::NONE, &mime, out, sizeof out));
    // The end offset 40 lies beyond the 18 characters of the text and must be refused before
    // anything is copied.
    EXPECT_FALSE(LinkFinder::launch("http://example.com", 0, 40, LinkFinder::HTTP, &mime, out, sizeof out));
    // Cut two bytes short of the buffer.
    EXPECT_TRUE(LinkFinder::launch("http://example.com", 0, 17, LinkFinder::HTTP, &mime, out, sizeof out));
    // The 16-byte buffer takes 14 characters of the address, and the call still reports success.
    EXPECT_STREQ(out, "http://example");
    // Four bytes cannot even hold the "mailto:" that has to be put in front, so this fails instead
    // of cutting.
    EXPECT_FALSE(LinkFinder::launch("ab", 0, 1, LinkFinder::MAILTO, &mime, out, 4));
}

TEST(Url, ReportedRangesStayInOrderInsideTheText) {
    // Dense triggers and overlapping candidates.
    const char *texts[] = {
        "a@b.c@d.example.com http://x.example.com/@joe@example.com <q@example.com>",
        "<<<<news:news:<a$b@c.d>>>> mailto:mailto:x@y.example.com wwww.www.example.com",
        "http://example.com/(((((((((( )))))))) www.(x).example.com",
    };
    for (const char *t : texts) {
        Found f{t, {}, {}};
        LinkFinder::find(t, onFound, &f);
        // The lowest index at which the next link may start. It moves to one past the last
        // character of each link, so a link that overlaps the one before it, or comes out of
        // order, fails the first check.
        size_t after = 0;
        for (auto &[s, e] : f.ranges) {
            EXPECT_GE(s, after) << t;
            EXPECT_LE(s, e) << t;
            EXPECT_LT(e, strlen(t)) << t;
            after = e + 1;
        }
    }
}
