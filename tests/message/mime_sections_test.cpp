// MIME sections: boundary lines, choosing the section to show, attachment names
// (RFC 2231, encoded words, hostile names), positioning at attachment data, and
// the uuencode line tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "message/binary_text.h"
#include "message/mime_sections.h"

namespace {

// Owns one temporary directory for as long as the object lives. Articles written into it need no
// cleanup of their own, because the destructor removes the directory with everything in it.
struct Scratch {
    std::string dir;
    Scratch() {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array; a pointer to a string literal would not do. If the call fails, dir stays empty.
        char t[] = "/tmp/vm-mime-XXXXXX";
        if (mkdtemp(t)) dir = t;
    }
    ~Scratch() {
        // The error_code overload reports a failed removal instead of throwing. An exception
        // leaving a destructor would end the whole test run.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string write(const std::string &name, const std::string &text) const {
        std::string p = dir + "/" + name;
        // The stream is a temporary, closed and flushed at the end of this statement, so the text
        // is on disk before the path is returned. Binary mode keeps the bytes as given, and
        // writing the same name again replaces the earlier text.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

// Reads one line at the file's present position, so a goto call has to come first. A result of
// zero or less becomes "<eof>", which no expected line contains, so a failed read can't pass for
// an empty line.
std::string lineAt(TextFile *f) {
    std::string l;
    return MimeSections::readLine(f, &l, 1000) > 0 ? l : std::string("<eof>");
}

// A multipart article with the given Content-Type and sections.
std::string multipart(const std::string &type, const std::vector<std::string> &sections) {
    // For sections A and B the body is "preamble", "--abc", A, "--abc", B, "--abc--", each on its
    // own line. A section brings its own headers, blank line and body but no final newline, which
    // is added here. The boundary is fixed, so a multipart nested inside has to use another one.
    std::string t = "From: a@example.com\nSubject: s\nMIME-Version: 1.0\nContent-Type: " + type +
                    "; boundary=\"abc\"\n\npreamble\n";
    for (const std::string &s : sections) t += "--abc\n" + s + "\n";
    return t + "--abc--\n";
}

} // namespace

// The boundary comes from the headers alone, fed through the callback form of read, so no file is
// needed. The table then holds near misses: a trailing space, another case, extra characters after
// the closing dashes and a longer word with the same start.
TEST(MimeBoundary, OnlyExactLinesOfKnownBoundaries) {
    MimeSections m;
    // The callback hands over one line per call and returns 1, or 0 when there are no more. It is
    // mutable because n, its position, lives in the lambda itself. The empty second line ends the
    // headers.
    ASSERT_TRUE(m.read([n = 0](std::string *l) mutable -> int {
        const char *lines[] = {"Content-Type: multipart/mixed; boundary=abc", ""};
        // Tested before the array is indexed, so a further call after the end still returns 0 and
        // never reads past the two lines.
        if (n >= 2) return 0;
        *l = lines[n++];
        return 1;
    }));
    EXPECT_EQ(m.boundaryCount(), 1u);
    struct {
        const char *line;
        bool boundary, closing;
    } rows[] = {
        {"--abc", true, false},     {"--abc--", true, true}, {"--abc ", false, false}, {"--ABC", false, false},
        {"--abc--x", false, false}, {"-abc", false, false},  {"--", false, false},     {"abc", false, false},
        {"--abcd", false, false},   {"", false, false},
    };
    for (auto &r : rows) {
        // Starts as the opposite of the expected value, so a match that forgets to set it fails.
        // For "--abc--" it goes in false and has to come back true.
        bool closing = !r.closing;
        EXPECT_EQ(m.boundary(r.line, &closing), r.boundary) << r.line;
        // For a line that is no boundary the closing flag has no expected value, so only matches
        // look at it.
        if (r.boundary) {
            EXPECT_EQ(closing, r.closing) << r.line;
        }
    }
}

// The table fixes the order of effects: everything up to the last slash or backslash goes, control
// characters vanish, and outer spaces are trimmed. Leading dots are dropped when something
// follows, as ".hidden" gives "hidden", but a name of nothing but dots and spaces gets one "_" per
// dot, so " . . " gives "__". An empty result means that no usable name is left.
TEST(MimeNames, FixupTable) {
    struct {
        // Strings with a length, not character pointers, because one input holds a NUL byte. Its
        // constructor is given the size 12; without that the name would end after "nul".
        std::string in, out;
    } rows[] = {
        {"report.pdf", "report.pdf"},
        {"holiday photo.jpg", "holiday photo.jpg"},
        {"../../etc/passwd", "passwd"},
        {"/etc/shadow", "shadow"},
        {"C:\\Windows\\system.ini", "system.ini"},
        {"dir/", ""},
        {"  spaced.txt  ", "spaced.txt"},
        {"   ", ""},
        {"..", "__"},
        {".", "_"},
        {" . . ", "__"},
        {".hidden", "hidden"},
        {" . .bashrc", "bashrc"},
        {"a:b?c.txt", "a:b?c.txt"},
        {"what*|%+=^`.txt", "what*|%+=^`.txt"},
        {std::string("nul\0byte.bin", 12), "nulbyte.bin"},
        {"tab\there\nnewline\x7f.txt", "tabherenewline.txt"},
        // Letters of every script pass; what is not UTF-8 becomes "_".
        {"r\xc3\xa9sum\xc3\xa9.doc", "résumé.doc"},
        {"日本語のファイル.zip", "日本語のファイル.zip"},
        {"Отчёт 2024.pdf", "Отчёт 2024.pdf"},
        {"r\xe9sum\xe9.bin", "r_sum_.bin"},
        {"\xc2\x85x\xc2\x9b.txt", "x.txt"}, // C1 controls
        // A right-to-left override would show "invoice\u202Efdp.exe" as "invoiceexe.pdf".
        {"invoice\u202Efdp.exe", "invoicefdp.exe"},
        {"a\u2066b\u200Fc.txt", "abc.txt"},
        {"keep!\"#$&'(),-.;<>@[]_{}~ok", "keep!\"#$&'(),-.;<>@[]_{}~ok"},
    };
    for (auto &r : rows) EXPECT_EQ(MimeSections::filenameFixup(r.in), r.out) << r.in;

    // A long name keeps its extension and fits a Linux file name, cut at a
    // character even in a script of three-byte letters.
    std::string longName = std::string(400, 'n') + ".tar.gz";
    // The input has 407 bytes and must come out at exactly the limit, so no more is cut than
    // needed. Only the last extension, ".gz", is sure to remain; the cut is made in front of it.
    std::string fixed = MimeSections::filenameFixup(longName);
    EXPECT_EQ(fixed.size(), MimeSections::nameMax);
    EXPECT_EQ(fixed.substr(fixed.size() - 3), ".gz");
    std::string kana;
    for (int i = 0; i < 100; ++i) kana += "カ";
    fixed = MimeSections::filenameFixup(kana + ".txt");
    // At most, not equal: a cut at a whole letter can leave a byte or two unused.
    EXPECT_LE(fixed.size(), MimeSections::nameMax);
    // Each letter takes three bytes. Of the 251 bytes in front of ".txt", integer division uses 83
    // letters, or 249 bytes, which makes a name of 253 bytes.
    EXPECT_EQ(fixed, kana.substr(0, 251 / 3 * 3) + ".txt");
}

// An RFC 2231 name in UTF-8 is saved under its own letters.
TEST(MimeNames, Utf8NamesAreSavedAsTheyAre) {
    std::string name, path;
    // The set passed last is Latin-1, but the name carries its own label, UTF-8, and that decides.
    // Read as Latin-1, the bytes C3 A9 would become two letters instead of "é".
    ASSERT_TRUE(MimeSections::paramGet("attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.bin", "filename", &name,
                                       Charset::ISO_8859_1));
    ASSERT_TRUE(MimeSections::savePath("/home/u/Downloads", name, &path));
    EXPECT_EQ(path, "/home/u/Downloads/résumé.bin");
    // Here the set is named by an encoded word inside the quoted value. The name is converted from
    // Shift_JIS to UTF-8 before savePath sees it, and it replaces the one left from the first
    // half.
    ASSERT_TRUE(MimeSections::paramGet("application/zip; name=\"=?Shift_JIS?B?k/qWe4zqLnppcA==?=\"", "name", &name,
                                       Charset::ISO_8859_1));
    ASSERT_TRUE(MimeSections::savePath("/tmp", name, &path));
    EXPECT_EQ(path, "/tmp/日本語.zip");
}

// Each name has one of two outcomes: a path directly inside the given directory, or a refusal. The
// checks work on the path text only, so the directory doesn't have to exist.
TEST(MimeNames, SavePathNeverLeavesTheDirectory) {
    const char *hostile[] = {"../../.bashrc", "/etc/passwd", "..",       ".",        "a/../../b",
                             "..\\..\\x",     "x\ny",        "\x01\x02", "sub/dir/", "ok.txt"};
    for (const char *name : hostile) {
        std::string p;
        // The directory ends in a slash here and has none in the test above; savePath accepts
        // both.
        if (!MimeSections::savePath("/home/u/Downloads/", name, &p)) {
            // A refusal is right only when the fixup leaves nothing, as for "sub/dir/" or a name
            // made of control characters. A name like ".." must not be refused, since it becomes
            // "__".
            EXPECT_TRUE(MimeSections::filenameFixup(name).empty()) << name;
            continue;
        }
        std::filesystem::path path(p);
        EXPECT_EQ(path.parent_path().string(), "/home/u/Downloads") << name;
        std::string leaf = path.filename().string();
        EXPECT_NE(leaf, "..");
        EXPECT_NE(leaf, ".");
        EXPECT_EQ(leaf.find('/'), std::string::npos);
        // Plain char may be signed, and then a UTF-8 byte such as C3 would be negative and fail
        // the comparison. The cast makes this a test for control characters only.
        for (char c : leaf) EXPECT_GE((unsigned char)c, 0x20) << name;
    }
    std::string p;
    EXPECT_FALSE(MimeSections::savePath("/x", std::string(10, '/'), &p));
    // The name has 25 characters and would fit by itself, but with 290 for the directory and a
    // slash the path comes to 316. A path that is too long is refused, not shortened, since a cut
    // could name a different file.
    EXPECT_FALSE(MimeSections::savePath(std::string(290, 'd'), "name-too-long-for-300.bin", &p));
}

// Values are given as they stand after the header's colon. Pieces of a continued name are joined
// by number, and a gap ends the name: with pieces 0 and 2 but no 1, only "a" is returned.
TEST(MimeNames, ParameterForms) {
    struct {
        const char *value, *name;
        bool found;
        const char *out;
    } rows[] = {
        {"attachment; filename=\"a b.txt\"", "filename", true, "a b.txt"},
        {"attachment; filename=plain.txt", "filename", true, "plain.txt"},
        {"attachment;filename = spaced.txt ;size=3", "filename", true, "spaced.txt"},
        {"attachment; filename=\"quo\\\"ted.txt\"", "filename", true, "quo\"ted.txt"},
        {"attachment; filename=\"unterminated.txt", "filename", true, "unterminated.txt"},
        // RFC 2231 section 4: charset, language, percent escapes.
        {"attachment; filename*=UTF-8''%E2%82%AC%20rates.pdf", "filename", true, "\xe2\x82\xac rates.pdf"},
        {"attachment; filename*=iso-8859-1'en'r%E9sum%E9.doc", "filename", true, "r\xc3\xa9sum\xc3\xa9.doc"},
        {"attachment; filename*=''plain%2Etxt", "filename", true, "plain.txt"},
        // No set named: ASCII, or UTF-8 when the bytes are UTF-8, whatever the
        // article's set; quotes around the text and a "''" start of a piece
        // whose name lacks its "*" are no part of the name.
        {"attachment; filename*=''%C3%A9t%C3%A9.txt", "filename", true, "\xc3\xa9t\xc3\xa9.txt"},
        {"attachment; filename*=''%E9t%E9.txt", "filename", true, "\xc3\xa9t\xc3\xa9.txt"},
        {"attachment; filename*=\"''quoted.txt\"", "filename", true, "quoted.txt"},
        {"attachment; filename*=''\"inner.txt\"", "filename", true, "inner.txt"},
        {"attachment; filename*0=''first; filename*1=.txt", "filename", true, "first.txt"},
        {"attachment; filename*0*=''a%20b; filename*1*=%20c.txt", "filename", true, "a b c.txt"},
        // Section 3: continuations, in any order, mixing encoded and plain pieces.
        {"attachment; filename*1=\"-two\"; filename*0=\"one\"; filename*2=\".txt\"", "filename", true, "one-two.txt"},
        {"attachment; filename*0*=UTF-8''%C3%BC; filename*1=ber.txt", "filename", true,
         "\xc3\xbc"
         "ber.txt"},
        {"attachment; filename*0=\"a\"; filename*2=\"c\"", "filename", true, "a"},
        // The extended form wins over the plain one.
        {"attachment; filename=\"old.txt\"; filename*=UTF-8''new.txt", "filename", true, "new.txt"},
        // Encoded words inside a quoted parameter, as many mailers send them.
        {"image/png; name=\"=?UTF-8?B?0YTQvtGC0L4ucG5n?=\"", "name", true, "\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe.png"},
        {"application/octet-stream; name=\"=?ISO-8859-1?Q?caf=E9.txt?=\"", "name", true, "caf\xc3\xa9.txt"},
        // A word labelled UTF-8 that holds Latin-1 bytes (found by fuzzing).
        {"application/octet-stream; name=\"=?UTF-8?Q?caf=E9.txt?=\"", "name", true, "caf\xc3\xa9.txt"},
        // "name" is not found inside "filename", nor inside another value.
        {"attachment; filename=x.txt", "name", false, ""},
        {"multipart/mixed; boundary=\"=_name=x\"", "name", false, ""},
        {"attachment", "filename", false, ""},
        // A charset nobody knows: UTF-8 when the bytes are UTF-8, else Windows-1252.
        {"attachment; filename*=x-unknown''%C3%A9.txt", "filename", true, "\xc3\xa9.txt"},
        {"attachment; filename*=x-unknown''%E9.txt", "filename", true, "\xc3\xa9.txt"},
    };
    for (auto &r : rows) {
        // Fresh for each row, so a parameter that isn't found must leave it empty; a name left
        // over from the row before would hide that.
        std::string out;
        // Latin-1 is passed as the article's set in every row. The rows with unlabelled UTF-8
        // bytes therefore show that the bytes themselves are looked at first.
        EXPECT_EQ(MimeSections::paramGet(r.value, r.name, &out, Charset::ISO_8859_1), r.found) << r.value;
        EXPECT_EQ(out, r.out) << r.value;
        // Whatever the label or the bytes, the result must be valid UTF-8. A lone E9, for example,
        // comes out as C3 A9.
        EXPECT_TRUE(MimeSections::utf8Valid(out)) << r.value;
    }
}

TEST(MimeText, InvalidUTF8IsReadAsWindows1252) {
    std::string out;
    // FC and DF don't form valid UTF-8 here, so the whole text is read again as Windows-1252. The
    // byte 80 tells this set from Latin-1: it becomes the euro sign, E2 82 AC, not a control
    // character. The literals are split because an "e" straight after \xdf would be taken as
    // another hex digit.
    MimeSections::textToUTF8(Charset::UTF8,
                             "Gr\xfc\xdf"
                             "e \x80",
                             &out);
    EXPECT_EQ(out, "Gr\xc3\xbc\xc3\x9f"
                   "e \xe2\x82\xac");
    // Valid UTF-8 has to pass unchanged. Converting it a second time would turn every accented
    // letter into two.
    MimeSections::textToUTF8(Charset::UTF8,
                             "Gr\xc3\xbc\xc3\x9f"
                             "e",
                             &out);
    EXPECT_EQ(out, "Gr\xc3\xbc\xc3\x9f"
                   "e");
    MimeSections::textToUTF8(Charset::ISO_8859_1, "caf\xe9", &out);
    EXPECT_EQ(out, "caf\xc3\xa9");
    // In order: an overlong form of "/", the surrogate U+D800, U+110000 just above the last code
    // point, a euro sign without its last byte, and a continuation byte with nothing before it.
    const char *bad[] = {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"};
    for (const char *b : bad) EXPECT_FALSE(MimeSections::utf8Valid(b)) << b;
}

// Runs an article through a real file: open writes it, opens it and lets mime read its structure,
// after which the goto calls move the position in that same file. Members are destroyed in reverse
// order, so the file object goes before the directory it lies in.
class MimeFile : public ::testing::Test {
protected:
    Scratch scratch;
    TextFile file;
    MimeSections mime;
    // Clears mime first, because a test may open several articles in turn. All share one file
    // name, so only the latest can be used. The && matters: the structure is read only from a file
    // that did open.
    bool open(const std::string &text) {
        mime.clear();
        return file.open(scratch.write("a.vmf", text).c_str(), TextFile::READ) == DiskFile::OK && mime.read(&file);
    }
};

// Without a wish for HTML, plain text wins over an HTML alternative in either order, and HTML is
// shown when it is all there is. In a mixed article a leading image means that nothing is shown,
// even with text after it, while a section described as a signature is passed over.
TEST_F(MimeFile, ChoosesTheSectionToShow) {
    const std::string text = "Content-Type: text/plain\n\nplain text";
    const std::string html = "Content-Type: text/html\n\n<p>html</p>";
    const std::string b64 = "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: base64\n\naGk=";
    const std::string image = "Content-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw0=";
    const std::string sig = "Content-Type: text/plain\nContent-Description: Signature\n\n-- me";
    // The inner multipart uses the boundary "in", because multipart() puts "abc" around it and the
    // two levels have to be told apart.
    const std::string nested =
        "Content-Type: multipart/alternative; boundary=\"in\"\n\n--in\n" + text + "\n--in\n" + html + "\n--in--";
    struct {
        const char *what;
        std::string article;
        bool preferHtml, shown, html;
        const char *first; // first body line of the section shown
    } rows[] = {
        {"alternative, text wanted", multipart("multipart/alternative", {text, html}), false, true, false,
         "plain text"},
        {"alternative, html wanted", multipart("multipart/alternative", {text, html}), true, true, true, "<p>html</p>"},
        {"only html, text wanted", multipart("multipart/alternative", {html}), false, true, true, "<p>html</p>"},
        {"image first", multipart("multipart/mixed", {image, text}), false, false, false, ""},
        {"signature and text", multipart("multipart/mixed", {sig, text}), false, true, false, "plain text"},
        {"signature only", multipart("multipart/mixed", {sig}), false, false, false, ""},
        // Without HTML the plain alternative wins, whatever its transfer encoding.
        {"base64 text beside html", multipart("multipart/alternative", {b64, html}), false, true, false, "aGk="},
        {"html beside base64 text", multipart("multipart/alternative", {html, b64}), false, true, false, "aGk="},
        {"base64 text beside html, html wanted", multipart("multipart/alternative", {b64, html}), true, true, true,
         "<p>html</p>"},
        {"base64 text alone", multipart("multipart/alternative", {b64}), false, true, false, "aGk="},
        {"nested alternative", multipart("multipart/mixed", {nested, image}), true, true, true, "<p>html</p>"},
        {"not multipart", "Subject: x\n\nbody line", false, true, false, "body line"},
        {"html article", "Content-Type: text/html\n\n<b>x</b>", false, true, true, "<b>x</b>"},
        {"partial", "Content-Type: message/partial; number=2; total=3\n\ndata", false, false, false, ""},
        {"no closing boundary", "Content-Type: multipart/mixed; boundary=abc\n\n--abc\n" + text, false, true, false,
         "plain text"},
        {"uuencode before sections", "Content-Type: multipart/mixed; boundary=abc\n\nbegin 644 x.bin\n--abc\n" + text,
         false, false, false, ""},
    };
    for (auto &r : rows) {
        mime.clear();
        ASSERT_TRUE(open(r.article)) << r.what;
        // Goes in as the reader's wish and comes back as what was found. An article with only HTML
        // takes false in and returns true, so it needs a copy that the call can change.
        bool wantHtml = r.preferHtml;
        EXPECT_EQ(mime.gotoSection(&file, &wantHtml), r.shown) << r.what;
        // When nothing is to be shown, neither the flag nor the file position has an expected
        // value.
        if (!r.shown) continue;
        EXPECT_EQ(wantHtml, r.html) << r.what;
        // The position must be just after the section's blank line. The content is not decoded at
        // this point: a base64 section still reads "aGk=".
        EXPECT_EQ(lineAt(&file), r.first) << r.what;
    }
}

// An article without sections can itself be the attachment, described by its own headers. The
// directories in the given name are dropped on the way out.
TEST_F(MimeFile, AttachmentOfTheArticleItself) {
    ASSERT_TRUE(open("Subject: x\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
                     "Content-Disposition: attachment; filename=\"one/two/three.zip\"\n\nUEsDBA==\n"));
    std::string name, type;
    AttachType kind;
    ASSERT_TRUE(mime.attachment(&name, &type, &kind));
    EXPECT_EQ(name, "three.zip");
    EXPECT_EQ(kind, attachBase64);
    // The header says only application/octet-stream; the more exact type follows from the name's
    // ".zip" ending.
    EXPECT_EQ(type, "application/zip");
    ASSERT_TRUE(mime.gotoAttachment(&file, attachBase64));
    EXPECT_EQ(lineAt(&file), "UEsDBA==");
    // The kind asked for has to match the data. The article holds base64, so asking for inline
    // data fails, and attachNone finds nothing.
    EXPECT_FALSE(mime.gotoAttachment(&file, attachInline));
    EXPECT_FALSE(mime.gotoAttachment(&file, attachNone));
}

// A usable name is required: a missing or blank one means no attachment. A name on Content-Type
// counts when the data is base64, but for plain text it takes Content-Disposition: attachment. A
// multipart container and a later message/partial piece are never reported, even with a name.
// Percent escapes are decoded before the fixup, so "%2e%2e" becomes ".." and then "__".
TEST_F(MimeFile, AttachmentRules) {
    struct {
        const char *header;
        bool attachment;
        const char *name, *type;
        AttachType kind;
    } rows[] = {
        {"Content-Type: image/jpeg; name=\"pic:1?.jpg\"\nContent-Transfer-Encoding: base64", true, "pic:1?.jpg",
         "image/jpeg", attachBase64},
        {"Content-Type: text/plain\nContent-Disposition: attachment; filename=notes.txt", true, "notes.txt",
         "text/plain", attachInline},
        {"Content-Type: text/plain; name=notes.txt", false, "", "", attachNone},
        {"Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64", false, "", "", attachNone},
        {"Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"  \"", false, "", "",
         attachNone},
        {"Content-Type: multipart/mixed; boundary=q; name=x.bin\nContent-Transfer-Encoding: base64", false, "", "",
         attachNone},
        {"Content-Type: application/octet-stream; name=\"unknown.qqqzz\"\nContent-Transfer-Encoding: base64", true,
         "unknown.qqqzz", "application/octet-stream", attachBase64},
        {"Content-Disposition: attachment; filename*=utf-8''%2e%2e", true, "__", "application/octet-stream",
         attachInline},
        {"Content-Type: message/partial; number=2; total=2\nContent-Transfer-Encoding: base64\n"
         "Content-Disposition: attachment; filename=p.bin",
         false, "", "", attachNone},
    };
    for (auto &r : rows) {
        mime.clear();
        ASSERT_TRUE(open(std::string("Subject: x\n") + r.header + "\n\ndata\n")) << r.header;
        std::string name, type;
        AttachType kind = attachNone;
        EXPECT_EQ(mime.attachment(&name, &type, &kind), r.attachment) << r.header;
        // Name and type are compared only for a real attachment; in the other rows the table's
        // strings are fillers.
        if (!r.attachment) continue;
        EXPECT_EQ(name, r.name) << r.header;
        EXPECT_EQ(type, r.type) << r.header;
        EXPECT_EQ(kind, r.kind) << r.header;
    }
}

TEST_F(MimeFile, GotoAttachmentFindsTheData) {
    const std::string article = multipart(
        "multipart/mixed", {"Content-Type: text/plain\n\nsee the files",
                            "Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\ninline 1",
                            "Content-Type: image/gif; name=b.gif\nContent-Transfer-Encoding: base64\n\nR0lGODlh"});
    ASSERT_TRUE(open(article));
    // Passes over the opening text and the inline attachment, since neither is base64.
    ASSERT_TRUE(mime.gotoAttachment(&file, attachBase64));
    EXPECT_EQ(lineAt(&file), "R0lGODlh");
    // This section lies before the one just found, so each search has to start from the beginning
    // and not from the current position.
    ASSERT_TRUE(mime.gotoAttachment(&file, attachInline));
    EXPECT_EQ(lineAt(&file), "inline 1");
    EXPECT_FALSE(mime.gotoAttachment(&file, attachUUEncode));

    // A uuencoded block, and the continuation part of a multi-part posting.
    ASSERT_TRUE(open("Subject: x\n\nText first.\nbegin 644 x.bin\n#86)C\n`\nend\n"));
    // Stops on the "begin" line itself, not behind it, so the caller can still read the name from
    // it.
    ASSERT_TRUE(mime.gotoAttachment(&file, attachUUEncode));
    EXPECT_EQ(lineAt(&file), "begin 644 x.bin");
    ASSERT_TRUE(open("Subject: x (2/2)\n\n#86)C\n`\nend\n"));
    // With no "begin" line, the first line that has the form of uuencoded data is taken as the
    // start.
    ASSERT_TRUE(mime.gotoAttachment(&file, attachUUEncode));
    EXPECT_EQ(lineAt(&file), "#86)C");

    // A later message/partial part is the continuation of the data.
    ASSERT_TRUE(open("Content-Type: message/partial; number=2; total=3\n\nQUJD\n"));
    // All three outputs may be null when only the answer matters. It is false here, yet the search
    // below still finds the data at the first body line, although no transfer encoding is named.
    EXPECT_FALSE(mime.attachment(nullptr, nullptr, nullptr));
    ASSERT_TRUE(mime.gotoAttachment(&file, attachBase64));
    EXPECT_EQ(lineAt(&file), "QUJD");
}

// Covers the three line tests. A start line needs the word in either case, a mode of exactly three
// digits, and a name that is not empty after the fixup, with spaces or tabs between them.
TEST(MimeUU, LineTests) {
    struct {
        const char *line;
        bool start;
        const char *name;
    } begins[] = {
        {"begin 644 tool.bin", true, "tool.bin"},
        {"BEGIN 600 a b.txt", true, "a b.txt"},
        {"begin\t644\t../../x/evil.sh", true, "evil.sh"},
        {"begin 6444 x.bin", false, ""},
        {"begin 64 x.bin", false, ""},
        {"begin 644", false, ""},
        {"begin 644 ", false, ""},
        {"beginner 644 x", false, ""},
        {"begin 644 dir/", false, ""},
        {"begin 64x x.bin", false, ""},
    };
    for (auto &r : begins) {
        std::string name;
        EXPECT_EQ(BinaryText::uuLineStart(r.line, &name), r.start) << r.line;
        // Compared for refused lines too: a line that is no start must leave the name empty.
        EXPECT_EQ(name, r.name) << r.line;
    }
    // Without a name asked for, a name that would come out empty is no matter.
    EXPECT_TRUE(BinaryText::uuLineStart("begin 644 dir/", nullptr));

    // The word must stand at the start of the line, in either case, and be followed by nothing, a
    // space or a tab.
    const char *ends[] = {"end", "END", "end ", "end\tof data"};
    for (const char *e : ends) EXPECT_TRUE(BinaryText::uuLineStop(e)) << e;
    const char *notEnds[] = {"endless", "en", " end", ""};
    for (const char *e : notEnds) EXPECT_FALSE(BinaryText::uuLineStop(e)) << e;

    // The first character gives the byte count as its code minus 32. "M" is 77, so 45 bytes, and
    // with four characters for every three bytes exactly 60 must follow; 59 are refused.
    std::string full = "M" + std::string(60, '!');
    // The count must fit the length. A double quote means 2 bytes, which need three characters, or
    // four when padded; two or five fail. "&" means 6 bytes and needs eight. A lone "`" is a line
    // of zero bytes, while a space also means zero and so may have nothing after it.
    struct {
        std::string line;
        bool data;
    } data[] = {
        {"`", true},      {full, true},       {"M" + std::string(59, '!'), false},
        {"#86)C", true},  // 3 bytes in four characters
        {"\"86)C", true}, // 2 bytes, padded to a whole group
        {"\"86)", true},  // 2 bytes, unpadded
        {"\"86", false},  {"\"86)C`", false}, {">86)C", false},
        {"&86)C", false}, {" 86)C", false},   {"#8a)C", false}, // lower-case letters are no uuencode
        {"", false},
    };
    for (auto &r : data) EXPECT_EQ(BinaryText::uuLineData(r.line), r.data) << r.line;
}

TEST_F(MimeFile, BrokenHeadersNeverFail) {
    // Damage that real servers and posters produce; each must read and choose
    // without crashing, with sensible results where there is one.
    const std::string rows[] = {
        "Content-Type: multipart/mixed; boundary=\n\n--\n--\n",
        "Content-Type: multipart/mixed; boundary=\"\"\n\nbody\n",
        "Content-Type: multipart/mixed; boundary=a\n\n--a\n--a\n--a\n--a--\n--a\n",
        "Content-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: multipart/mixed; boundary=a\n\n--a\n",
        "Content-Type: multipart/mixed; boundary=a\n\n--a",
        "Content-Disposition: attachment; filename*0*=''%; filename*1*=%Z; filename*999=x\n\n",
        "Content-Disposition: attachment; filename*=\n\n",
        "Content-Type: ;;;=;\"\n\n",
        "Content-Type: multipart/mixed; boundary=" + std::string(5000, 'b') + "\n\n--" + std::string(5000, 'b') + "\n",
    };
    for (const std::string &r : rows) {
        mime.clear();
        // Reading has to succeed even on damaged headers, so a failure here is a failure of the
        // test. The message is cut to 60 characters because one row is over 10,000 long.
        ASSERT_TRUE(open(r)) << r.substr(0, 60);
        std::string name;
        (void)mime.attachment(&name, nullptr, nullptr);
        // Holds for an empty name as well, so it needs no check of whether an attachment was
        // found.
        EXPECT_EQ(name.find('/'), std::string::npos);
        bool html = true;
        (void)mime.gotoSection(&file, &html);
        // The numbers 1 to 3 are cast to kinds, so the loop depends on the numeric values of
        // AttachType. The results are dropped, since for damaged input it only matters that each
        // search comes to an end.
        for (int k = 1; k <= 3; ++k) (void)mime.gotoAttachment(&file, AttachType(k));
    }
}
