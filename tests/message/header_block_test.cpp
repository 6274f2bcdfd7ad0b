/*
 * Checks how HeaderBlock turns raw header lines into values, and the fields of a composed article
 * back into lines. Many cases go through parse(), which hands a list of lines to read() by way of
 * source(); others call add() line by line and then end(), because a header is complete only when
 * another line starts a new one or the block ends. The writing cases collect what write() passes
 * to a sink and feed it to a second HeaderBlock. Values that are absent are expected as the text
 * "<None>", while a missing date is an empty optional.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/clock.h"
#include "message/header_block.h"

namespace {

using Lines = std::vector<std::string>;

// A line source over a list; `failAt` makes the read of that line an error.
HeaderBlock::LineSource source(const Lines &lines, size_t *at, size_t failAt = SIZE_MAX) {
    // Answers 1 with a line, 0 at the end and -1 for an error. The list and the counter are not
    // copied, so both must outlive the source; the caller reads from the counter how many lines
    // were taken.
    return [&lines, at, failAt](std::string *line) -> int {
        if (*at == failAt) return -1;
        if (*at >= lines.size()) return 0;
        *line = lines[(*at)++];
        return 1;
    };
}

// The lists passed here mostly have no empty line, so the block is ended by the source running
// out. The check is an EXPECT because ASSERT macros work only in functions that return void.
HeaderBlock parse(const Lines &lines) {
    HeaderBlock h;
    size_t at = 0;
    EXPECT_TRUE(h.read(source(lines, &at)));
    return h;
}

// Whole seconds, the unit dateTime() counts in.
int64_t nowSeconds() { return Clock::timeGet() / 1000000; }

TEST(HeaderBlock, FoldingNamesAndDuplicates) {
    HeaderBlock h = parse({"Subject: a", "\tb", "X-Unknown: zzz", "S: single letter", "from: lower@example.com",
                           "Newsgroups:", "Organization: first", "Organization: second"});
    // The fold and its tab become a single blank, and the later "S:" line is not taken for a
    // subject.
    EXPECT_EQ(h.stringSubject(), "a b");
    EXPECT_EQ(h.stringAuthor(), "lower@example.com");
    EXPECT_EQ(h.stringNewsgroups(), "<None>");
    EXPECT_EQ(h.string(HeaderBlock::vsOrganization), "second");
    EXPECT_EQ(h.string(HeaderBlock::vsCount), "<None>");
    EXPECT_EQ(h.string(15), "<None>");
    EXPECT_EQ(h.blocks(), 1u);

    // Add reports the header that the new line completed.
    HeaderBlock a;
    EXPECT_EQ(a.add("Subject: x"), HeaderBlock::hdrNone);
    EXPECT_EQ(a.add(" continued"), HeaderBlock::hdrNone);
    EXPECT_EQ(a.add("X-Other: y"), HeaderBlock::hdrSubject);
    // The header completed here is X-Other, which has no number of its own, so the answer is the
    // same as for no header at all.
    EXPECT_EQ(a.add("Lines: 5"), HeaderBlock::hdrNone);
    EXPECT_EQ(a.add("Date: Tue, 15 Nov 1994 08:12:31 GMT"), HeaderBlock::hdrLines);
    // Without this the Date header would stay pending, as no later line completes it.
    a.end();
    EXPECT_EQ(a.stringSubject(), "x continued");
    EXPECT_EQ(a.dateTime(), 784887151);
    EXPECT_EQ(a.linesGet(), 5u);
}

TEST(HeaderBlock, StructuredHeaders) {
    HeaderBlock h =
        parse({"Lines: 123456789", "Newsgroups: comp.lang.c,\t comp.lang.c++,", " de.comp.lang.c",
               "Content-Transfer-Encoding: QUOTED-PRINTABLE", "References: <a@b><c@d>  e@f <bad> <also bad@x>"});
    // Nine digits give 0 and are not cut down to eight. Eight digits still pass, and a stray
    // letter as in "12x" also gives 0.
    EXPECT_EQ(h.linesGet(), 0u);
    // The blank and tab after a comma and the fold between lines are gone, leaving commas alone
    // between the groups.
    EXPECT_EQ(h.stringNewsgroups(), "comp.lang.c,comp.lang.c++,de.comp.lang.c");
    EXPECT_EQ(h.encodingGet(), HeaderBlock::encQuoted);
    // "<also bad@x>" splits at its blank; its second half becomes <bad@x>.
    EXPECT_EQ(h.stringReferences(), "<a@b> <c@d> <e@f> <bad@x>");

    EXPECT_EQ(parse({"Lines: 12345678"}).linesGet(), 12345678u);
    EXPECT_EQ(parse({"Lines: 12x"}).linesGet(), 0u);
    // An encoding name that is not known falls back to 8bit. So does the numeral "4", which must
    // not be taken for a value of the enumeration.
    EXPECT_EQ(parse({"Content-Transfer-Encoding: x-uuencode"}).encodingGet(), HeaderBlock::enc8bit);
    EXPECT_EQ(parse({"Content-Transfer-Encoding: 4"}).encodingGet(), HeaderBlock::enc8bit);

    // A date that cannot be read, or none at all, is no date: never the time of reading.
    HeaderBlock bad = parse({"Date: not a date at all"});
    EXPECT_FALSE(bad.dateTime().has_value());
    EXPECT_EQ(bad.string(HeaderBlock::vsDate), "not a date at all");
    EXPECT_FALSE(parse({}).dateTime().has_value());
    // Zero and negative numbers are real dates. Callers have to ask whether there is a value and
    // must not test the number itself.
    EXPECT_EQ(parse({"Date: Thu, 1 Jan 1970 00:00:00 GMT"}).dateTime(), 0);
    EXPECT_EQ(parse({"Date: Mon, 1 Jan 1900 00:00:00 GMT"}).dateTime(), -2208988800);
}

TEST(HeaderBlock, ContentHeaders) {
    // The character set named in Content-Type also decides how raw 8-bit bytes in the Subject are
    // read: F0 D2 C9 is "При" in KOI8-R. The stored type is cut down to "text/plain", without its
    // parameters.
    HeaderBlock h = parse({"Content-Type: text/plain; format=flowed; charset=\"koi8-r\"", "Subject: \xF0\xD2\xC9"});
    EXPECT_EQ(h.charsetGet(), Charset::KOI8_R);
    EXPECT_EQ(h.stringSubject(), "При");
    EXPECT_EQ(h.top().content, HeaderBlock::contentText);
    EXPECT_EQ(h.string(HeaderBlock::vsContentType), "text/plain");

    HeaderBlock fixed;
    // With true as the second argument the set is fixed, and the koi8-r in the header below does
    // not replace it. The bytes CF F0 E8 give "При" only when read as Windows-1251.
    fixed.charsetSet(Charset::WINDOWS_1251, true);
    size_t at = 0;
    Lines lines = {"Content-Type: text/plain; charset=koi8-r", "Subject: \xCF\xF0\xE8"};
    ASSERT_TRUE(fixed.read(source(lines, &at)));
    EXPECT_EQ(fixed.charsetGet(), Charset::WINDOWS_1251);
    EXPECT_EQ(fixed.stringSubject(), "При");

    HeaderBlock unknown = parse({"Content-Type: text/plain; charset=X-NO-SUCH-SET"});
    EXPECT_EQ(unknown.charsetGet(), Charset::ISO_8859_1);
    HeaderBlock alias = parse({"Content-Type: text/plain; charset=\"x-sjis\""});
    EXPECT_EQ(alias.charsetGet(), Charset::SHIFT_JIS);

    // A type outside the known kinds gives contentNone, yet its text is still stored and its
    // "name" parameter serves as the file name.
    HeaderBlock img = parse({"Content-Type: image/jpeg; name=\"holiday photo.jpg\""});
    EXPECT_EQ(img.top().content, HeaderBlock::contentNone);
    EXPECT_EQ(img.string(HeaderBlock::vsContentType), "image/jpeg");
    EXPECT_EQ(img.string(HeaderBlock::vsFilename), "holiday photo.jpg");

    // The disposition matches in any letter case, and an encoded word is decoded even inside the
    // quotes of the parameter.
    HeaderBlock att = parse({"Content-Disposition: ATTACHMENT; filename=\"=?UTF-8?Q?B=C3=BCro.pdf?=\""});
    EXPECT_EQ(att.top().disposition, 1u);
    EXPECT_EQ(att.string(HeaderBlock::vsFilename), "Büro.pdf");
    EXPECT_EQ(parse({"Content-Disposition: inline"}).top().disposition, 0u);

    // Eight passes write b0 to b6 and then b0 again, and an unquoted b0 follows. Each slot must
    // still hold the boundary that arrived in its place, so a repeated one may not take a new slot
    // or overwrite an earlier one.
    Lines multi;
    for (int i = 0; i < 8; ++i)
        multi.push_back("Content-Type: multipart/signed; boundary=\"b" + std::to_string(i % 7) + "\"");
    multi.push_back("Content-Type: multipart/signed; boundary=b0");
    HeaderBlock m = parse(multi);
    EXPECT_EQ(m.top().content, HeaderBlock::contentMultipart);
    for (size_t i = 0; i < HeaderBlock::boundaryMax; ++i) EXPECT_EQ(m.boundary(i), "b" + std::to_string(i));

    EXPECT_EQ(HeaderBlock::contentValue("MULTIPART/MIXED"), HeaderBlock::contentMixed);
    // A subtype is required: nothing after the slash is no type at all, while an unknown subtype
    // such as "multipart/x" falls back to the general multipart kind.
    EXPECT_EQ(HeaderBlock::contentValue("multipart/"), HeaderBlock::contentNone);
    EXPECT_EQ(HeaderBlock::contentValue("multipart/x"), HeaderBlock::contentMultipart);
    EXPECT_STREQ(HeaderBlock::encodingString(HeaderBlock::Encoding(9)), "[Unknown]");
    EXPECT_STREQ(HeaderBlock::encodingString(HeaderBlock::encBase64), "Base64");
    EXPECT_TRUE(HeaderBlock::encodingIsViewable(HeaderBlock::encQuoted));
    EXPECT_FALSE(HeaderBlock::encodingIsViewable(HeaderBlock::encBase64));
    // The same fallback as for an encoding name that is not known.
    EXPECT_EQ(HeaderBlock::encodingMakeValid(HeaderBlock::encNone), HeaderBlock::enc8bit);
}

TEST(HeaderBlock, Parameters) {
    std::string v;
    EXPECT_TRUE(HeaderBlock::subvalGet("  \"text/plain\" ; x=y", &v));
    EXPECT_EQ(v, "text/plain");
    // An empty first part is reported as false; the text after the semicolon is not used in its
    // place.
    EXPECT_FALSE(HeaderBlock::subvalGet("  ; x", &v));
    EXPECT_TRUE(HeaderBlock::subvalGet(std::string(200, 'a'), &v));
    // A value that is too long is cut to 103 characters and still counts as found.
    EXPECT_EQ(v.size(), 103u);
    // The parameter name matches in any letter case, and blanks around the equals sign are
    // allowed.
    EXPECT_TRUE(HeaderBlock::subval("attachment; FILENAME = \"a.txt\"", "filename", &v));
    EXPECT_EQ(v, "a.txt");
    // "name" is found inside "filename": the search looks for no parameter boundary.
    EXPECT_TRUE(HeaderBlock::subval("attachment; filename=x.zip; name=y.zip", "name", &v));
    EXPECT_EQ(v, "x.zip");
    // The name has to be followed by an equals sign before the next semicolon, so the value of x
    // is not returned for charset.
    EXPECT_FALSE(HeaderBlock::subval("text/plain; charset; x=1", "charset", &v));
    EXPECT_FALSE(HeaderBlock::subval("text/plain", "charset", &v));
    EXPECT_FALSE(HeaderBlock::subval("text/plain; charset", "charset", &v));
}

// One raw From value and the two parts it must split into, with "<None>" for a part that is
// missing.
struct FromRow {
    const char *from, *name, *email;
};

TEST(HeaderBlock, splitFrom) {
    const FromRow rows[] = {
        {"\"Doe, John\" <john@example.com>", "Doe, John", "john@example.com"},
        {"John Doe <john@example.com>", "John Doe", "john@example.com"},
        {"john@example.com (John Doe)", "John Doe", "john@example.com"},
        {"john@example.com", "john@example.com", "john@example.com"},
        {"<john@example.com>", "john@example.com", "john@example.com"},
        {"John Doe", "John Doe", "<None>"},
        {"", "<None>", "<None>"},
        {"Jane [jane@example.org] Roe", "Jane Roe", "jane@example.org"},
        {"Jane jane@example.org", "Jane", "jane@example.org"},
        {"\"O\\'Brien\" <ob@example.ie>", "O'Brien", "ob@example.ie"},
        {"(comment only)", "comment only", "<None>"},
        {"\"quoted\" rest", "quoted rest", "<None>"},
        {"<>", "<None>", "<None>"},
        {"Broken <addr", "Broken <addr", "<None>"},
        // Brackets that are part of a name stay; what is left after a bare
        // address is no name; comments and a source route leave the address.
        {"{Name} <n@example.test>", "{Name}", "n@example.test"},
        {"[Bot] <bot@example.test>", "[Bot]", "bot@example.test"},
        {"joe@where.test.", "joe@where.test", "joe@where.test"},
        {"Pete <pete(his account)@silly.test>", "Pete", "pete@silly.test"},
        {"Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>", "Pete", "pete@silly.test"},
        {"<@route.example:user@domain.com>", "user@domain.com", "user@domain.com"},
        {"Joe Q. Public <@a.test,@b.test:joe@c.test>", "Joe Q. Public", "joe@c.test"},
        // The shown name: quoted parts unquoted, comments out, blanks single; a
        // comment is the name only where there is no other.
        {"Jeffrey \"fejj\" Stedfast <fejj@helixcode.com>", "Jeffrey fejj Stedfast", "fejj@helixcode.com"},
        {"\"Jeffrey \\\"fejj\\\" Stedfast\" <fejj@helixcode.com>", "Jeffrey \"fejj\" Stedfast", "fejj@helixcode.com"},
        {"Joe   (the \"real\" one)  Bloggs <joe@x.test>", "Joe Bloggs", "joe@x.test"},
        {"joe@x.test (Joe (nested) Bloggs)", "Joe (nested) Bloggs", "joe@x.test"},
        // Repeated commas are empty members; a comma outside quotes stays in the name.
        {",, Joe <joe@x.test>,,", "Joe", "joe@x.test"},
        {"Joe <joe@x.test>,, Ann <ann@y.test>", "Joe", "joe@x.test"},
        {"Doe, John <john@example.com>", "Doe, John", "john@example.com"},
        // Whatever stands in angle brackets is the address; a dot at the end of the
        // domain goes, however the address is written.
        {"dot.com <dot.com>", "dot.com", "dot.com"},
        {"<joe@where.test.>", "joe@where.test", "joe@where.test"},
        {"Joe <joe@where.test.>", "Joe", "joe@where.test"},
        {"joe@where.test. (Joe)", "Joe", "joe@where.test"},
        {"\"unclosed <a@b.test>", "\"unclosed", "a@b.test"},
    };
    for (const FromRow &r : rows) {
        std::string name, email;
        bool both = HeaderBlock::splitFrom(r.from, &name, &email);
        EXPECT_EQ(name, r.name) << r.from;
        EXPECT_EQ(email, r.email) << r.from;
        EXPECT_EQ(both, std::string(r.name) != "<None>" && std::string(r.email) != "<None>") << r.from;
    }
    HeaderBlock none = parse({"Subject: no author"});
    EXPECT_EQ(none.stringAuthor(), "<None>");
    EXPECT_EQ(none.stringEmail(), "<None>");
    HeaderBlock enc = parse({"From: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <joerg@example.de>"});
    EXPECT_EQ(enc.stringAuthor(), "Jörg Müller");
    EXPECT_EQ(enc.stringEmail(), "joerg@example.de");
    // Quotes inside an encoded word are read once it is decoded; the stored
    // header stays as it came.
    HeaderBlock quoted = parse({"From: =?UTF-8?Q?Jeffrey_=22fejj=22_Stedfast?= <fejj@helixcode.com>"});
    EXPECT_EQ(quoted.stringAuthor(), "Jeffrey fejj Stedfast");
    // The =22 escapes are quotation marks here: this value is the decoded header, and only
    // stringAuthor() takes the quotes away.
    EXPECT_EQ(quoted.string(HeaderBlock::vsFrom), "Jeffrey \"fejj\" Stedfast <fejj@helixcode.com>");
}

TEST(HeaderBlock, MessageIdFallback) {
    HeaderBlock h = parse({"Message-ID: not-an-id"});
    std::string first = h.stringMessageID();
    EXPECT_TRUE(MessageIds::isValid(first));
    EXPECT_NE(first.find(MessageIds::fallbackHost), std::string::npos);
    // The made-up ID must stay the same from call to call, or whatever was filed under the first
    // answer could not be found again.
    EXPECT_EQ(h.stringMessageID(), first);
    HeaderBlock ok = parse({"Message-ID: <abc@example.com>"});
    EXPECT_EQ(ok.stringMessageID(), "<abc@example.com>");
}

TEST(HeaderBlock, BlocksAndReading) {
    // The end of the file ends a block as well as an empty line does.
    HeaderBlock h;
    Lines lines = {"Subject: top", "Content-Type: multipart/mixed; boundary=xyz", "", "body line"};
    size_t at = 0;
    ASSERT_TRUE(h.read(source(lines, &at)));
    // The empty line is consumed and the body line is not, so the source is left at the start of
    // the body.
    EXPECT_EQ(at, 3u);
    EXPECT_EQ(h.boundary(0), "xyz");
    // A section header read later fills the section block and leaves the top alone.
    Lines section = {"Content-Type: text/plain; charset=ISO-8859-2", "Content-Transfer-Encoding: base64"};
    // The counter belongs to the caller and still stands at 3, so it is set back before another
    // list is read.
    at = 0;
    ASSERT_TRUE(h.read(source(section, &at)));
    EXPECT_EQ(h.blocks(), 2u);
    EXPECT_EQ(h.stringSubject(), "top");
    EXPECT_EQ(h.top().content, HeaderBlock::contentMixed);
    EXPECT_EQ(h.section().content, HeaderBlock::contentText);
    // Once a section has been read, the character set and encoding getters answer for the section
    // and no longer for the top block.
    EXPECT_EQ(h.charsetGet(), Charset::ISO_8859_2);
    EXPECT_EQ(h.encodingGet(), HeaderBlock::encBase64);

    // A read error ends Read with false after the lines read so far count.
    HeaderBlock e;
    Lines broken = {"Subject: kept", "From: a@example.com", "Lines: 3"};
    at = 0;
    // The third line fails. At that moment the From header is still pending, since no line has
    // followed it, and it must be completed all the same; Lines was never read and stays 0.
    EXPECT_FALSE(e.read(source(broken, &at, 2)));
    EXPECT_EQ(e.stringSubject(), "kept");
    EXPECT_EQ(e.stringEmail(), "a@example.com");
    EXPECT_EQ(e.linesGet(), 0u);

    // message/partial part 1 carries the enclosed article's header straight after.
    Lines partial = {"Subject: big (1/2)",
                     "Content-Type: message/partial; id=\"abc@x\"; number=1; total=2",
                     "",
                     "Subject: big",
                     "Content-Type: text/plain; charset=KOI8-R",
                     "Content-Transfer-Encoding: 8bit",
                     "",
                     "body"};
    HeaderBlock p;
    at = 0;
    ASSERT_TRUE(p.read(source(partial, &at)));
    // One call reads both headers: three lines up to the first empty line and four more up to the
    // second, which leaves the body. The outer header keeps the subject, and the inner one
    // supplies the character set and encoding.
    EXPECT_EQ(at, 7u);
    EXPECT_EQ(p.top().number, 1u);
    EXPECT_EQ(p.stringSubject(), "big (1/2)");
    EXPECT_EQ(p.charsetGet(), Charset::KOI8_R);
    EXPECT_EQ(p.encodingGet(), HeaderBlock::enc8bit);
    Lines part2 = {"Content-Type: message/partial; id=\"abc@x\"; number=2; total=2", "", "body"};
    HeaderBlock p2;
    at = 0;
    ASSERT_TRUE(p2.read(source(part2, &at)));
    // Only part 1 has an enclosed header. Here reading stops at the first empty line, or the start
    // of the body would be taken for header lines.
    EXPECT_EQ(at, 2u);
    EXPECT_EQ(p2.blocks(), 1u);

    // Copies stand on their own.
    HeaderBlock copy = h;
    HeaderBlock other;
    other = copy;
    EXPECT_EQ(other.charsetGet(), Charset::ISO_8859_2);
    // The current block of a copy must be the copy's own section. A pointer carried over unchanged
    // would still lead into the object it was copied from.
    EXPECT_EQ(&other.current(), &other.section());

    // A hostile endless folded header is cut, not grown without end.
    HeaderBlock big;
    big.add("Subject: x");
    std::string piece = " " + std::string(999, 'y');
    // This offers 200 pieces of 1000 characters, far more than is kept. The checks below want a
    // subject of over 60000 characters but within assembledMax.
    for (int i = 0; i < 200; ++i) big.add(piece);
    big.end();
    EXPECT_LE(big.stringSubject().size(), HeaderBlock::assembledMax);
    EXPECT_GT(big.stringSubject().size(), 60000u);
}

TEST(HeaderBlock, ReferencesForReplies) {
    std::string refs, out;
    for (int i = 0; i < 30; ++i) refs += "<r" + std::to_string(i) + "@x> ";
    HeaderBlock::refCreate(refs, "<parent@x>", &out);
    // The chain is kept whole while the line fits.
    EXPECT_EQ(out, refs + "<parent@x>");

    // Past 998 octets with its name: the first and the most recent ones stay.
    std::string longRefs;
    // An entry takes 96 characters with its blank for a one-digit number and 97 for two digits, so
    // the whole chain is 2900 characters long.
    for (int i = 0; i < 30; ++i) longRefs += "<" + std::to_string(i) + std::string(90, 'l') + "@x> ";
    HeaderBlock::refCreate(longRefs, "<parent@x>", &out);
    EXPECT_LE(out.size() + strlen("References: "), 998u);
    // The lower bound of 902 shows that no usable room is left: even the shortest entry, 96
    // characters, would then take the line past 998.
    EXPECT_GT(out.size() + strlen("References: "), 998u - 96);
    EXPECT_EQ(out.substr(0, 3), "<0l");
    EXPECT_EQ(out.find("<1l"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 10), "<parent@x>");
    EXPECT_NE(out.find("<29l"), std::string::npos);
    // The name leaves 986 characters. Taking off 96 for entry 0 and 10 for the parent leaves 880,
    // which holds nine entries of 97. Those are 21 to 29, so 20 is the newest one dropped.
    EXPECT_EQ(out.find("<20l"), std::string::npos);

    HeaderBlock::refCreate("", "<parent@x>", &out);
    EXPECT_EQ(out, "<parent@x>");
    // The text that stands for an absent header has angle brackets too, and must not be taken for
    // an ID.
    HeaderBlock::refCreate("<None>", "<parent@x>", &out);
    EXPECT_EQ(out, "<parent@x>");
    HeaderBlock::refCreate("bad <a@x> <b@x>", "<parent@x>", &out);
    EXPECT_EQ(out, "<a@x> <b@x> <parent@x>");
}

TEST(HeaderBlock, WritesComposedArticles) {
    HeaderBlock::SendInfo info;
    info.charset = Charset::ISO_8859_1;
    info.author = "Jörg Müller";
    info.email = "joerg@example.de";
    info.newsgroups = "de.test,de.alt.test";
    info.organization = "Verein für Tests";
    info.programURL = "https://vellomark.example/";
    info.subject = "Grüße";
    info.userAgent = "Vellomark News/0.1";
    info.replyMessageID = "<parent@example.com>";
    info.replyReferences = "<root@example.com>";
    Lines out;
    HeaderBlock h;
    ASSERT_TRUE(h.write(
        [&out](std::string_view l) {
            out.emplace_back(l);
            return true;
        },
        &info, 12));
    // Thirteen headers and the empty line that separates them from the body.
    ASSERT_EQ(out.size(), 14u);
    const char *names[] = {
        "From: ",         "Subject: ",    "Date: ",         "Lines: ",        "Newsgroups: ",
        "Message-ID: ",   "References: ", "Organization: ", "MIME-Version: ", "Content-Transfer-Encoding: ",
        "Content-Type: ", "User-Agent: ", "X-Program-URL: "};
    for (size_t i = 0; i < 13; ++i) EXPECT_EQ(out[i].rfind(names[i], 0), 0u) << out[i];
    EXPECT_EQ(out[0], "From: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <joerg@example.de>");
    EXPECT_EQ(out[1], "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=");
    EXPECT_EQ(out[3], "Lines: 12");
    EXPECT_EQ(out[4], "Newsgroups: de.test,de.alt.test");
    // The first 12 characters are the name "Message-ID: ".
    EXPECT_TRUE(MessageIds::isOwn(out[5].substr(12))) << out[5];
    // The chain of the article replied to comes first and its own ID last, the order in which
    // refCreate() builds it.
    EXPECT_EQ(out[6], "References: <root@example.com> <parent@example.com>");
    EXPECT_EQ(out[7], "Organization: =?ISO-8859-1?Q?Verein_f=FCr_Tests?=");
    EXPECT_EQ(out[9], "Content-Transfer-Encoding: 8bit");
    EXPECT_EQ(out[10], "Content-Type: text/plain; charset=ISO-8859-1");
    EXPECT_EQ(out[13], "");

    // The Date header reads back as the time it was written.
    HeaderBlock back;
    for (const std::string &l : out) back.add(l);
    back.end();
    ASSERT_TRUE(back.dateTime().has_value());
    // Two seconds are allowed because the clock moves on between writing the header and this
    // check, and the Date header holds whole seconds.
    EXPECT_LE(std::llabs(*back.dateTime() - nowSeconds()), 2);
    EXPECT_EQ(back.stringAuthor(), "Jörg Müller");
    EXPECT_EQ(back.stringSubject(), "Grüße");

    // US-ASCII articles are 7bit; no reply means no References; empty values stay out.
    HeaderBlock::SendInfo plain;
    plain.charset = Charset::US_ASCII;
    plain.newsgroups = "alt.test";
    // The sink only appends, so lines of the first article would otherwise still be found.
    out.clear();
    ASSERT_TRUE(h.write(
        [&out](std::string_view l) {
            out.emplace_back(l);
            return true;
        },
        &plain, 0));
    bool saw7bit = false;
    for (const std::string &l : out) {
        EXPECT_NE(l.rfind("References:", 0), 0u);
        EXPECT_NE(l.rfind("Organization:", 0), 0u);
        if (l == "Content-Transfer-Encoding: 7bit") saw7bit = true;
    }
    EXPECT_TRUE(saw7bit);
    EXPECT_EQ(out[0], "From: <None> <<None>>");
    EXPECT_EQ(out[1], "Subject: <None>");

    // A failing sink ends writing with false at once.
    int calls = 0;
    // The sink accepts two lines and refuses the third. A count of exactly 3 shows that nothing
    // more is offered after a refusal.
    EXPECT_FALSE(h.write([&calls](std::string_view) { return ++calls < 3; }, &info, 1));
    EXPECT_EQ(calls, 3);

    // Long header lines are folded at 998 with one blank of indent.
    Lines folded;
    std::string longLine = "References:";
    while (longLine.size() < 2500) longLine += " <" + std::to_string(longLine.size()) + "@example.com>";
    ASSERT_TRUE(HeaderBlock::writeHeader(
        [&folded](std::string_view l) {
            folded.emplace_back(l);
            return true;
        },
        longLine));
    ASSERT_EQ(folded.size(), 3u);
    // The leading blank marks a continuation; without it a reader would take the line for a new
    // header.
    for (size_t i = 1; i < folded.size(); ++i) EXPECT_EQ(folded[i][0], ' ');

    std::string line;
    // The article in US-ASCII was written before the one whose sink failed, so the set in force is
    // ISO-8859-1 again, even though that last write did not finish.
    EXPECT_TRUE(h.headerCreate(&line, HeaderBlock::hdrSubject, "ä"));
    EXPECT_EQ(line, "Subject: =?ISO-8859-1?Q?=E4?="); // the charset of the last Write
    EXPECT_FALSE(h.headerCreate(&line, HeaderBlock::HdrNum(16), "x"));
}

TEST(HeaderBlock, DateFormatReadsBack) {
    std::string d;
    // The value is copied because setenv() may invalidate the pointer from getenv(). A separate
    // flag tells a variable that was unset from one that was empty.
    std::string oldTz = getenv("TZ") ? getenv("TZ") : "";
    bool hadTz = getenv("TZ") != nullptr;
    // In a TZ value the sign is the reverse of the one in a Date header: EST5 lies five hours
    // behind GMT and gives -0500, IST-5:30 lies ahead and gives +0530. Summer time in the second
    // row ends on the first Sunday of November, 6 November in 1994, so it no longer applies on the
    // 15th.
    struct Zone {
        const char *tz, *expect;
    } zones[] = {
        {"GMT0", "Tue, 15 Nov 1994 08:12:31 GMT"},
        {"EST5EDT,M3.2.0,M11.1.0", "Tue, 15 Nov 1994 03:12:31 -0500"},
        {"IST-5:30", "Tue, 15 Nov 1994 13:42:31 +0530"},
    };
    for (const Zone &z : zones) {
        setenv("TZ", z.tz, 1);
        // Makes the C library take up the changed variable before the local time is worked out.
        tzset();
        HeaderBlock::dateFormat(&d, 784887151);
        EXPECT_EQ(d, z.expect);
    }
    // The environment belongs to the whole process, so later tests would otherwise run in the last
    // zone of the table.
    if (hadTz) setenv("TZ", oldTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();

    // These run in whatever zone the machine has. The offset written into the text must lead back
    // to the same second, also for 2147483647, the largest signed 32-bit number.
    const int64_t times[] = {784887151, 1104537600, 2147483647, 1700000000};
    for (int64_t t : times) {
        HeaderBlock::dateFormat(&d, t);
        HeaderBlock h;
        h.add("Date: " + d);
        h.end();
        EXPECT_EQ(h.dateTime(), t) << d;
    }
}

} // namespace
