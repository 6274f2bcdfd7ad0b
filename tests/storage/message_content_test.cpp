// Message file content: the body reader over a set of real-world style articles
// (the text shown, its UTF-8, the attachments listed and where their data is),
// the HTML scratch file, raw and signature modes, the continue test, damaged
// files, the composed-article writer and the header cut.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text.h"
#include "message/binary_text.h"
#include "message/mime_sections.h"
#include "settings/schema.h"
#include "storage/message_content.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"

namespace {

// The path ends in a slash, so the tests append a bare file name to it.
const std::string fixtures = std::string(VM_FIXTURES) + "/mime/";

// Binary mode keeps every byte, CR LF included, so a position in the returned string is also the
// offset in the file. A file that can't be opened gives an empty string, not an error.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncating lets a test use one path for row after row without a longer earlier article showing
// through. The stream closes on return, so a reader opened next sees all the data.
void spit(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// A copy of an attachment's fields in strings of its own, so that it can still be compared after
// the reader's list has been freed.
struct Att {
    std::string name, mime;
    AttachType kind;
    bool end;
    bool operator==(const Att &o) const { return name == o.name && mime == o.mime && kind == o.kind && end == o.end; }
};
// Lets gtest print a differing attachment field by field instead of as raw bytes.
std::ostream &operator<<(std::ostream &os, const Att &a) {
    return os << "{" << a.name << ", " << a.mime << ", " << a.kind << ", " << a.end << "}";
}

// Passed as the context pointer to onLine, onHtml and onMore, which cast it back; a reading that
// uses these callbacks must therefore be given a Reading and nothing else.
struct Reading {
    std::vector<std::string> lines;
    std::vector<std::string> htmlPaths;
    std::string html; // the scratch file's content when the HTML function ran
    std::vector<Att> attachments;
    // Runs parallel to attachments: offsets[i] belongs to attachments[i].
    std::vector<uint64_t> offsets;
    // Stays false as well when the article could not be opened.
    bool result = false;
    int asked = 0;
    int stopAfter = -1; // the continue test says stop after this many questions
};

bool onLine(void *c, const char *line) {
    ((Reading *)c)->lines.push_back(line);
    return true;
}
// The scratch file is read during the call because the next HTML reading uses the same name; the
// text has to be kept here to be compared later.
void onHtml(void *c, const char *path) {
    Reading *r = (Reading *)c;
    r->htmlPaths.push_back(path);
    r->html = slurp(path);
}
// The question is counted before it is answered. With stopAfter 3, questions 1 to 3 are answered
// true and the fourth false; a negative stopAfter never stops the reading.
bool onMore(void *c) {
    Reading *r = (Reading *)c;
    ++r->asked;
    return r->stopAfter < 0 || r->asked <= r->stopAfter;
}

// Reads one article with the recording callbacks and copies everything out, so the caller has no
// list to free. Passing html as false hands over a null HTML function, which makes the reader show
// text instead.
Reading readFile(const std::string &path, Charset::Id cs, bool html, bool keepSignature = true, unsigned long width = 0,
                 bool raw = false, int stopAfter = -1) {
    Reading r;
    r.stopAfter = stopAfter;
    TextFile f;
    if (f.open(path.c_str(), TextFile::READ, 2048) != DiskFile::OK) return r;
    // Has to start as null. The reader hangs its attachments on it, and they then belong to this
    // function until attachClear.
    MessageContent::Attachment *list = nullptr;
    r.result =
        MessageContent::fileRead(&f, cs, onLine, html ? onHtml : nullptr, onMore, &r, width, raw, keepSignature, &list);
    for (MessageContent::Attachment *a = list; a; a = a->next) {
        r.attachments.push_back({a->name, a->mimeType, a->kind, a->end});
        r.offsets.push_back(a->offset);
        // Each attachment read through this helper must include the beginning of its file. The
        // later parts of a yEnc post don't, which is why the yEnc test calls fileRead itself.
        EXPECT_TRUE(a->start);
    }
    // The entries were copied above, so the list can go; clearing must also reset the pointer,
    // leaving nothing dangling.
    MessageContent::attachClear(&list);
    EXPECT_EQ(list, nullptr);
    return r;
}

// The lines from an offset up to the first line starting with "--" (or the end).
std::vector<std::string> linesFrom(const std::string &path, uint64_t offset) {
    std::string all = slurp(path);
    std::vector<std::string> out;
    size_t i = offset;
    while (i < all.size()) {
        size_t nl = all.find('\n', i);
        std::string l = all.substr(i, nl == std::string::npos ? std::string::npos : nl - i);
        // A MIME boundary line begins with "--" and ends the data. Base64 has no "-" in its
        // alphabet, so a line of such data can't be mistaken for one.
        if (l.rfind("--", 0) == 0) break;
        out.push_back(l);
        // A last line without a newline has just been kept. Going on would set i to npos + 1,
        // which wraps to 0, and start again at the top of the file.
        if (nl == std::string::npos) break;
        i = nl + 1;
    }
    return out;
}

// One state runs through all the lines, so bits left over at the end of one line carry into the
// next, and the final call finishes what remains.
std::string base64Data(const std::vector<std::string> &lines) {
    std::string out;
    BinaryText::Base64State st;
    for (const std::string &l : lines) BinaryText::base64DecodeStep(l, &out, &st, true);
    BinaryText::base64DecodeEnd(&out, &st, true);
    return out;
}

// Gives each test a new folder of its own with the program's storage inside it, so that no test
// sees another's files or the user's data.
class ContentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char t[] = "/tmp/vm-content-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
        Settings::programDefaults(dir.c_str());
        // The storage root is set before pathTemp is asked for the folder, and sizeof bounds the
        // copy by the size of the buffer.
        Text::copy(storagePath, dir + "/root", sizeof storagePath);
        const std::string temp = StoragePaths::pathTemp();
        tempDir = temp;
        // The reader does not create this folder itself and makes no HTML call without it, as the
        // end of the scratch file test shows.
        std::filesystem::create_directories(tempDir);
        // Tells the reader where to put the HTML scratch file. The setting outlives the test
        // object, so TearDown takes it back.
        MessageFile::htmlPathProc(&StoragePaths::pathHTML);
    }
    void TearDown() override {
        MessageFile::htmlPathProc(nullptr);
        std::error_code ec;
        // The overload with an error code doesn't throw, so a failed removal can't end the test
        // run.
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir, tempDir;
};

using Lines = std::vector<std::string>;
using Atts = std::vector<Att>;

} // namespace

// Reads each row's fixture and compares all that came out. Some articles appear twice:
// alternative.vmf gives text lines and no HTML call when no HTML function is passed, and an HTML
// file and no lines when one is.
TEST_F(ContentTest, FixtureArticles) {
    const std::string octet = "application/octet-stream";
    struct {
        const char *file;
        Charset::Id charset; // what the message's charset attribute holds
        bool html;           // an HTML function is given
        // Expected as UTF-8 whatever the article's charset. Many literals are split after an
        // escape because a hex escape takes in every hex digit that follows: "\xa9" directly
        // before "es" would be read as \xa9e, so the string is closed and opened again.
        Lines lines;
        const char *htmlText; // the scratch file's content, null when no HTML call
        // An empty mime means that the article itself names no type; then it is only checked that
        // the reader found some type.
        Atts attachments;
    } rows[] = {
        {"plain.vmf",
         Charset::US_ASCII,
         true,
         {"On 11/03/2024 21:40, Bob Sawyer wrote:", "> Anyone have experience with the cheap jigs?", "",
          "I used one for about a year.  See http://www.example.com/jigs/review.html.",
          "It was fine for drawers but not for anything visible.", "", "-- ", "Martha", "Hand tools only since 1998"},
         nullptr,
         {}},
        {"qp-latin1.vmf",
         Charset::ISO_8859_1,
         false,
         {"Bonjour \xc3\xa0 tous,", "",
          "Le caf\xc3\xa9 de la gare est ferm\xc3\xa9 jusqu'\xc3\xa0 lundi. Cette phrase est assez longue pour "
          "\xc3\xaatre coup\xc3\xa9"
          "e par le logiciel de l'exp\xc3\xa9"
          "diteur.",
          "Les espaces finales sont cod\xc3\xa9"
          "es",
          "-- ", "Fran\xc3\xa7ois"},
         nullptr,
         {}},
        {"qp-utf8.vmf",
         Charset::UTF8,
         false,
         {"Gr\xc3\xbc\xc3\x9f"
          "e aus K\xc3\xb6ln, \xc3\xbc"
          "bermorgen geht es weiter nach Z\xc3\xbcrich und dann "
          "\xc3\xbc"
          "ber den Gotthard nach S\xc3\xbc"
          "den."},
         nullptr,
         {}},
        {"base64-text.vmf",
         Charset::UTF8,
         false,
         {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xb2\xd1\x81\xd0\xb5\xd0\xbc!",
          "\xd0\xad\xd1\x82\xd0\xbe \xd1\x81\xd0\xbe\xd0\xbe\xd0\xb1\xd1\x89\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xb5 \xd0\xb2 "
          "base64.",
          "\xd0\x92\xd1\x82\xd0\xbe\xd1\x80\xd0\xb0\xd1\x8f \xd1\x81\xd1\x82\xd1\x80\xd0\xbe\xd0\xba\xd0\xb0."},
         nullptr,
         {}},
        {"alternative.vmf",
         Charset::ISO_8859_1,
         false,
         {"Dear all,", "",
          "The meeting moves to Thursday. Agenda: http://www.example.org/agenda \xe2\x80\x94 see you there.", ""},
         nullptr,
         {}},
        {"alternative.vmf",
         Charset::ISO_8859_1,
         true,
         {},
         "<html><body><p>Dear all,</p><p>The <b>meeting</b> moves to Thursday. Agenda: <a "
         "href=\"http://www.example.org/agenda\">here</a>.</p></body></html>\n\n",
         {}},
        // Without HTML the plain alternative is shown whatever its encoding; HTML
        // alone is shown as its text, never as markup.
        {"alternative-b64-plain.vmf",
         Charset::ISO_8859_1,
         false,
         {"Plain part, sent in base64: caf\xc3\xa9."},
         nullptr,
         {}},
        {"alternative-b64-plain.vmf",
         Charset::ISO_8859_1,
         true,
         {},
         "<html><body><p>HTML part, <i>not</i> shown as text.</p></body></html>\n\n",
         {}},
        {"html-only.vmf",
         Charset::ISO_8859_1,
         false,
         {"Caf\xc3\xa9 news", "", "First item: see the issue <http://news.example.test/7>.", "", "\xe2\x80\xa2 one",
          "\xe2\x80\xa2 two & three"},
         nullptr,
         {}},
        // "=" before a lone CR is a soft break; "==" at a line's end is "=" and one.
        {"html-top.vmf",
         Charset::UTF8,
         false,
         {"Lone CR soft break: caf\xc3\xa9 au lait", "and a==sign ="},
         nullptr,
         {}},
        {"mixed-attach.vmf",
         Charset::ISO_8859_1,
         true,
         {"Here are the files.", "Regards, Jos\xc3\xa9", ""},
         nullptr,
         {{"holiday photo.jpg", "image/jpeg", attachBase64, true},
          {"Quarterly report – Q1.pdf", "application/pdf", attachBase64, true},
          {"tool_setup.bin", "", attachBase64, true},
          {"a-rather-long-archive-name-that-was-split-by-the-mailer.zip", "application/zip", attachBase64, true},
          {"notes.txt", "text/plain", attachInline, true}}},
        {"nested.vmf",
         Charset::ISO_8859_1,
         false,
         {"The screenshot shows the error \xe2\x82\xac sign.", ""},
         nullptr,
         {{"screenshot.png", "image/png", attachBase64, true}}},
        {"nested.vmf",
         Charset::ISO_8859_1,
         true,
         {},
         "<p>The screenshot shows the error &euro; sign.</p>\n",
         {{"screenshot.png", "image/png", attachBase64, true}}},
        {"no-closing.vmf",
         Charset::ISO_8859_1,
         false,
         {"Body text before the attachment."},
         nullptr,
         {{"data.png", "image/png", attachBase64, false}}},
        {"wrong-charset.vmf",
         Charset::UTF8,
         false,
         {"Sch\xc3\xb6ne Gr\xc3\xbc\xc3\x9f"
          "e aus M\xc3\xbcnchen.",
          "Diese Zeile ist richtig: Gr\xc3\xbc\xc3\x9f"
          "e."},
         nullptr,
         {}},
        {"unknown-charset.vmf",
         Charset::ISO_8859_1,
         false,
         {"Gr\xc3\xbc\xc3\x9f"
          "e."},
         nullptr,
         {}},
        {"uuencode.vmf",
         Charset::ISO_8859_1,
         false,
         {"Here is the tool you asked about.", "", "", "And a second one without an end line:", ""},
         nullptr,
         {{"tool.bin", "", attachUUEncode, true}, {"evil", octet, attachUUEncode, false}}},
        {"uuencode-second.vmf", Charset::ISO_8859_1, false, {}, nullptr, {}},
        {"image-first.vmf",
         Charset::ISO_8859_1,
         false,
         {},
         nullptr,
         {{"IMG_0001.JPG", "image/jpeg", attachBase64, true}}},
        {"signature-desc.vmf", Charset::US_ASCII, false, {"The actual message."}, nullptr, {}},
        {"top-attachment.vmf",
         Charset::ISO_8859_1,
         false,
         {},
         nullptr,
         {{"backup.zip", "application/zip", attachBase64, false}}},
        {"partial-2.vmf", Charset::ISO_8859_1, false, {}, nullptr, {}},
        {"base64-alternative.vmf",
         Charset::ISO_8859_1,
         false,
         {"\xc3\x87"
          "a marche tr\xc3\xa8s bien.",
          "Merci!"},
         nullptr,
         {}},
        {"base64-alternative.vmf",
         Charset::ISO_8859_1,
         true,
         {},
         "<div>\xc3\x87"
         "a marche tr\xc3\xa8s bien.<br>Merci!</div>\n",
         {}},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(std::string(r.file) + (r.html ? " (html)" : ""));
        Reading got = readFile(fixtures + r.file, r.charset, r.html);
        EXPECT_EQ(got.lines, r.lines);
        for (const std::string &l : got.lines) EXPECT_TRUE(MimeSections::utf8Valid(l)) << l;
        if (r.htmlText) {
            // Fatal if it fails, because the next line takes element 0.
            ASSERT_EQ(got.htmlPaths.size(), 1u);
            EXPECT_EQ(got.htmlPaths[0], tempDir + "/temp.utf8");
            EXPECT_EQ(got.html, r.htmlText);
        } else {
            EXPECT_TRUE(got.htmlPaths.empty());
        }
        // Types looked up by extension depend on the machine's database: only
        // those given by the article are compared.
        ASSERT_EQ(got.attachments.size(), r.attachments.size());
        for (size_t i = 0; i < got.attachments.size(); ++i) {
            Att want = r.attachments[i];
            // Taking over the type that was found makes this one field equal, while name, kind and
            // end are still compared. This applies to tool_setup.bin and tool.bin.
            if (want.mime.empty()) want.mime = got.attachments[i].mime;
            EXPECT_EQ(got.attachments[i], want);
            EXPECT_FALSE(got.attachments[i].mime.empty());
        }
    }
}

// Follows the offsets back into the files and decodes what is there. An offset that is a line too
// early or too late would give other bytes.
TEST_F(ContentTest, AttachmentOffsetsPointAtTheData) {
    // What the fixture generator put there: a JPEG and a PNG signature, then
    // counting bytes.
    std::string jpg = "\xff\xd8\xff\xe0JFIF";
    // Added by itself because a string built from a literal ends at the first NUL.
    jpg.push_back('\0');
    // The mask keeps the low byte: i = 36 gives 252, and i = 37 gives 259, which becomes 3. The
    // fixture must hold the same sequence.
    for (int i = 0; i < 300; ++i) jpg.push_back(char((i * 7) & 0xFF));
    std::string png = "\x89PNG\r\n\x1a\n";
    for (int i = 0; i < 200; ++i) png.push_back(char(i));

    Reading mixed = readFile(fixtures + "mixed-attach.vmf", Charset::ISO_8859_1, false);
    ASSERT_EQ(mixed.offsets.size(), 5u);
    EXPECT_EQ(base64Data(linesFrom(fixtures + "mixed-attach.vmf", mixed.offsets[0])), jpg);
    // This one is inline text, so its lines are compared as they are, without decoding.
    EXPECT_EQ(linesFrom(fixtures + "mixed-attach.vmf", mixed.offsets[4]), (Lines{"first note", "second note"}));

    Reading nested = readFile(fixtures + "nested.vmf", Charset::ISO_8859_1, true);
    ASSERT_EQ(nested.offsets.size(), 1u);
    EXPECT_EQ(base64Data(linesFrom(fixtures + "nested.vmf", nested.offsets[0])), png);

    Reading uu = readFile(fixtures + "uuencode.vmf", Charset::ISO_8859_1, false);
    ASSERT_EQ(uu.offsets.size(), 2u);
    Lines data = linesFrom(fixtures + "uuencode.vmf", uu.offsets[0]);
    ASSERT_GE(data.size(), 5u);
    // In uuencoding the first character gives the line's byte count plus 32, so a full line of 45
    // bytes starts with character 77, "M". Finding it here shows that the offset lies past the
    // "begin" line.
    EXPECT_EQ(data[0][0], 'M');
    // A lone backquote is a line of zero bytes and closes the data, so there are three data lines
    // before it.
    EXPECT_EQ(data[3], "`");
    EXPECT_EQ(data[4], "end");

    std::string top = slurp(fixtures + "top-attachment.vmf");
    Reading t = readFile(fixtures + "top-attachment.vmf", Charset::ISO_8859_1, false);
    ASSERT_EQ(t.offsets.size(), 1u);
    // Here the whole article is the attachment, so its data starts right after the header. find
    // returns the first of the two newlines, and adding 2 steps over both.
    EXPECT_EQ(t.offsets[0], top.find("\n\n") + 2);
}

// Many parts in one article, mixed: every attachment listed once, in order, at
// its own data, the uuencoded and yEnc ones among them, and the text shown.
TEST_F(ContentTest, AnArticleOfManyPartsListsEveryOneInOrder) {
    const int parts = 3000;
    std::string text = "From: a@example.com\nSubject: many\nMIME-Version: 1.0\n"
                       "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
                       "The text.\nbegin 644 inline.bin\nM86)C\n`\nend\n";
    for (int i = 0; i < parts; ++i) {
        std::string n = std::to_string(i);
        // Neighbouring parts carry different data: AAEC is the bytes 0, 1, 2 and AwQF is 3, 4, 5.
        // An offset that slipped by one part would therefore be noticed.
        text += "--b\nContent-Type: application/octet-stream; name=\"p" + n +
                ".bin\"\nContent-Disposition: attachment\nContent-Transfer-Encoding: base64\n\n" +
                (i % 2 ? "AAEC\n" : "AwQF\n");
    }
    text += "--b--\n";
    const std::string path = dir + "/many.vmf";
    // The temporary stream is destroyed at the end of the statement, so the file is complete and
    // closed before it is read.
    std::ofstream(path, std::ios::binary) << text;
    Reading r = readFile(path, Charset::ISO_8859_1, false);
    EXPECT_EQ(r.lines, (Lines{"The text."}));
    // One more than the MIME parts: the uuencoded file inside the text part comes first, which
    // moves part i to index i + 1.
    ASSERT_EQ(r.attachments.size(), size_t(parts) + 1);
    EXPECT_EQ(r.attachments[0].name, "inline.bin");
    EXPECT_EQ(r.attachments[0].kind, attachUUEncode);
    for (int i = 0; i < parts; ++i) {
        SCOPED_TRACE(i);
        const Att &a = r.attachments[size_t(i) + 1];
        EXPECT_EQ(a.name, "p" + std::to_string(i) + ".bin");
        EXPECT_EQ(a.kind, attachBase64);
        EXPECT_TRUE(a.end);
        // Five characters take in the newline, so the offset has to be at the start of the data
        // line and the line must end there.
        EXPECT_EQ(text.substr(r.offsets[size_t(i) + 1], 5), i % 2 ? "AAEC\n" : "AwQF\n");
        // Stops at the first bad part, since one slip would otherwise be reported for thousands of
        // them.
        if (HasFailure()) break;
    }
}

TEST_F(ContentTest, SignatureAndWidth) {
    // The article has nine lines. With the signature turned off, the "-- " line and the two after
    // it are dropped; the empty line before the separator stays as the sixth.
    Reading reply = readFile(fixtures + "plain.vmf", Charset::US_ASCII, false, false);
    ASSERT_EQ(reply.lines.size(), 6u);
    EXPECT_EQ(reply.lines.back(), "");
    // The quoted-printable separator "--=20" is a separator as well.
    Reading qp = readFile(fixtures + "qp-latin1.vmf", Charset::ISO_8859_1, false, false);
    ASSERT_FALSE(qp.lines.empty());
    EXPECT_EQ(qp.lines.back(), "Les espaces finales sont cod\xc3\xa9"
                               "es");

    Reading narrow = readFile(fixtures + "qp-latin1.vmf", Charset::ISO_8859_1, false, true, 30);
    for (const std::string &l : narrow.lines) {
        size_t chars = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, since the
        // width is in characters: "caf\xc3\xa9" is five bytes but counts as four.
        for (unsigned char c : l) chars += (c & 0xC0) != 0x80;
        EXPECT_LE(chars, 30u) << l;
    }
    // Unwrapped, this article has six lines with its signature, so more than six proves that
    // wrapping took place.
    EXPECT_GT(narrow.lines.size(), 6u);

    // Width 0 wraps at 1,000 characters.
    std::string words;
    // Each word with its space is six characters, 1,800 in all, which needs exactly two lines at a
    // limit of 1,000.
    for (int i = 0; i < 300; ++i) words += "word" + std::to_string(i % 10) + " ";
    std::string path = dir + "/long.vmf";
    spit(path, "Subject: long\n\n" + words + "\n");
    Reading wide = readFile(path, Charset::ISO_8859_1, false, true, 0);
    ASSERT_EQ(wide.lines.size(), 2u);
    EXPECT_LE(wide.lines[0].size(), 1000u);
    // The break falls between words, so the first line may come out a few characters short: 166
    // words make 995 characters without the last space.
    EXPECT_GT(wide.lines[0].size(), 990u);
}

TEST_F(ContentTest, RawShowsTheFileAsItStands) {
    // An HTML function is passed on purpose: raw mode must win over it, with no HTML call and no
    // attachments listed.
    Reading raw = readFile(fixtures + "mixed-attach.vmf", Charset::ISO_8859_1, true, true, 0, true);
    std::string file = slurp(fixtures + "mixed-attach.vmf");
    size_t count = 0;
    for (char c : file) count += c == '\n';
    // One line per newline means that the headers, boundaries and encoded data are all shown and
    // that no line was split by wrapping.
    EXPECT_EQ(raw.lines.size(), count);
    EXPECT_EQ(raw.lines[0], "Path: news.example.net!feeder.example.org!not-for-mail");
    EXPECT_NE(std::find(raw.lines.begin(), raw.lines.end(), "Regards, Jos\xc3\xa9"), raw.lines.end());
    EXPECT_TRUE(raw.attachments.empty());
    EXPECT_TRUE(raw.htmlPaths.empty());
}

// There are two ways to stop a reading, the continue question and a false return from the line
// function. Both must make fileRead return false.
TEST_F(ContentTest, ContinueTestAndLineFunctionStopTheReading) {
    Reading stopped = readFile(fixtures + "uuencode.vmf", Charset::ISO_8859_1, false, true, 0, false, 3);
    EXPECT_FALSE(stopped.result);
    EXPECT_LT(stopped.lines.size(), 3u);
    // Stopped in the text: the rest of the file is not scanned for attachments.
    Reading mixed = readFile(fixtures + "mixed-attach.vmf", Charset::ISO_8859_1, false, true, 0, false, 2);
    EXPECT_TRUE(mixed.attachments.empty());

    Reading all = readFile(fixtures + "plain.vmf", Charset::US_ASCII, false);
    EXPECT_TRUE(all.result);
    // The reader must ask at least once for each line it shows, or a long article could not be
    // interrupted promptly.
    EXPECT_GE(all.asked, int(all.lines.size()));

    struct Stop {
        int lines = 0;
    } s;
    TextFile f;
    ASSERT_EQ(f.open((fixtures + "plain.vmf").c_str(), TextFile::READ), DiskFile::OK);
    // Captures nothing, so it converts to the plain function pointer that fileRead takes; the
    // count travels through the context pointer. It returns false on the second line, and a third
    // call would show up in the count.
    auto two = [](void *c, const char *) -> bool { return ++((Stop *)c)->lines < 2; };
    // The continue function, the HTML function and the attachment list are all null here, so each
    // of them is optional.
    EXPECT_FALSE(MessageContent::fileRead(&f, Charset::US_ASCII, two, nullptr, nullptr, &s, 0, false, true, nullptr));
    EXPECT_EQ(s.lines, 2);
}

TEST_F(ContentTest, HtmlScratchStaysInTheTemporaryFolder) {
    std::string outside = dir + "/outside";
    std::filesystem::create_directories(outside);
    // Static so that the lambda below can use it without a capture; only a lambda without captures
    // converts to a function pointer.
    static std::string wanted;
    auto proc = []() { return wanted; };
    MessageFile::htmlPathProc(proc);

    // Paths that the reader must refuse: another folder, a step up through "..", no file name at
    // all, a relative path and an empty one.
    const std::string escapes[] = {outside + "/page.html", tempDir + "/../page.html", tempDir + "/",
                                   tempDir + "/..",        "relative.html",           ""};
    for (const std::string &w : escapes) {
        wanted = w;
        Reading r = readFile(fixtures + "alternative.vmf", Charset::UTF8, true);
        EXPECT_TRUE(r.htmlPaths.empty()) << w;
        // A refused path doesn't fall back to showing the text either; the reading yields neither
        // HTML nor lines.
        EXPECT_TRUE(r.lines.empty()) << w;
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    // This is where "/../page.html" would land if the temporary folder is a direct child of
    // root/news.
    EXPECT_FALSE(std::filesystem::exists(dir + "/root/news/page.html"));

    // A link planted at the scratch name is replaced, not followed.
    MessageFile::htmlPathProc(&StoragePaths::pathHTML);
    std::string target = outside + "/victim.txt";
    spit(target, "precious");
    // symlink fails when the name exists already, so this also relies on the refused paths above
    // having left no scratch file behind.
    ASSERT_EQ(symlink(target.c_str(), (tempDir + "/temp.utf8").c_str()), 0);
    Reading r = readFile(fixtures + "alternative.vmf", Charset::UTF8, true);
    ASSERT_EQ(r.htmlPaths.size(), 1u);
    EXPECT_EQ(slurp(target), "precious");
    struct stat st;
    // lstat looks at the name itself. stat would follow a remaining link and report its target,
    // which is a regular file too.
    ASSERT_EQ(lstat((tempDir + "/temp.utf8").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // Without the temporary folder nothing is written at all.
    std::filesystem::remove_all(tempDir);
    Reading none = readFile(fixtures + "alternative.vmf", Charset::UTF8, true);
    EXPECT_TRUE(none.htmlPaths.empty());
    // The reader must not create the missing folder on its own.
    EXPECT_FALSE(std::filesystem::exists(tempDir));
}

TEST_F(ContentTest, DamagedArticlesNeverBreakTheReader) {
    // Every fixture cut short at many places and with bytes changed: the reader
    // ends, hands out valid UTF-8 only, and lists only safe names.
    std::vector<std::string> files;
    for (auto &e : std::filesystem::directory_iterator(fixtures)) files.push_back(e.path().string());
    // A wrong fixture folder with few files would make the loops below pass with next to nothing
    // tested.
    ASSERT_GE(files.size(), 15u);
    std::string path = dir + "/damaged.vmf";
    // A fixed seed repeats the same sequence of changes in every run. The order in which the
    // directory lists its files is not fixed, so another system may apply them to other articles.
    unsigned seed = 12345;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
    int readings = 0;
    for (const std::string &f : files) {
        std::string text = slurp(f);
        // Gives up to about 23 cuts whatever the size: 1,000 bytes make a step of 44 and cuts at
        // 0, 44 and so on to 968. The first cut is the empty file.
        for (size_t cut = 0; cut < text.size(); cut += 1 + text.size() / 23) {
            std::string damaged = text.substr(0, cut);
            // The test for empty also keeps the remainder below from dividing by zero.
            for (int k = 0; k < 3 && !damaged.empty(); ++k) damaged[next() % damaged.size()] = char(next() & 0xFF);
            spit(path, damaged);
            for (bool html : {false, true}) {
                // html is passed twice: the HTML pass keeps the signature and the text pass drops
                // it, so both settings meet damaged input.
                Reading r = readFile(path, Charset::UTF8, html, html);
                ++readings;
                for (const std::string &l : r.lines) EXPECT_TRUE(MimeSections::utf8Valid(l));
                for (const Att &a : r.attachments) {
                    EXPECT_FALSE(a.name.empty());
                    EXPECT_LE(a.name.size(), MimeSections::nameMax);
                    // Without a slash, and being neither "." nor "..", a name can't lead out of
                    // the folder it is later joined to.
                    EXPECT_EQ(a.name.find('/'), std::string::npos);
                    EXPECT_NE(a.name, "..");
                    EXPECT_NE(a.name, ".");
                }
            }
        }
    }
    EXPECT_GT(readings, 500);

    // Lines far beyond the reader's limits.
    spit(path, "Subject: x\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: quoted-printable\n\n" +
                   std::string(200000, 'a') + "=\n" + std::string(5000, 'b') + "\n");
    // The soft break joins 200,000 and 5,000 characters into one logical line. How it is divided
    // is left open; the reading only has to end and show something.
    Reading big = readFile(path, Charset::UTF8, false);
    EXPECT_FALSE(big.lines.empty());
}

TEST_F(ContentTest, WritesComposedArticles) {
    std::string path = dir + "/VM000001.vmf";
    TextFile f;
    ASSERT_EQ(MessageFile::fileCreate(&f, path.c_str(), 2048), DiskFile::OK);
    HeaderBlock::SendInfo info;
    info.type = typeNews;
    info.charset = Charset::ISO_8859_1;
    // Wraps the body at 20: "Un caf\xc3\xa9 et un th\xc3\xa9" is 17 characters and "pour" would
    // make it 22, so it moves to the next line. With "Fin" that makes the three lines expected
    // below.
    info.lineLength = 20;
    info.server = 77;
    info.author = "Jos\xc3\xa9 Writer";
    info.email = "jose@example.com";
    info.newsgroups = "alt.test";
    info.subject = "Caf\xc3\xa9";
    // The body is passed as UTF-8 and written in the article's charset, so the two bytes C3 A9
    // become the single byte E9 in the file.
    ASSERT_TRUE(MessageContent::fileWrite(&f, &info, "Un caf\xc3\xa9 et un th\xc3\xa9 pour moi, merci.\nFin"));
    // Closed before the file is read back by name, so that nothing is still waiting in a buffer.
    f.close();

    std::string text = slurp(path);
    EXPECT_NE(text.find("\nLines: 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\nUn caf\xe9 et un th\xe9\npour moi, merci.\nFin\n"), std::string::npos) << text;

    TextFile r;
    ASSERT_EQ(r.open(path.c_str(), TextFile::READ), DiskFile::OK);
    int32_t lines = 0;
    // Starts as true so that the false expected below has to come from the file.
    bool read = true;
    int64_t server = 0;
    // The last argument is the size in bytes and must match the variable: 4 for the line count, 1
    // for the flag, 8 for the server.
    EXPECT_TRUE(MessageFile::attrRead(&r, MessageFile::ATTR_LINES, &lines, 4));
    EXPECT_TRUE(MessageFile::attrRead(&r, MessageFile::ATTR_READ, &read, 1));
    EXPECT_TRUE(MessageFile::attrRead(&r, MessageFile::ATTR_POSTSERVER, &server, 8));
    EXPECT_EQ(lines, 3);
    EXPECT_FALSE(read);
    EXPECT_EQ(server, 77);
    r.close();

    // And read back the way the compose window edits a draft.
    Reading back = readFile(path, Charset::ISO_8859_1, false, true, 20);
    // Reading at the width used for writing brings back the same lines, again as UTF-8.
    EXPECT_EQ(back.lines, (Lines{"Un caf\xc3\xa9 et un th\xc3\xa9", "pour moi, merci.", "Fin"}));

    TextFile closed;
    // A file that isn't open and a missing SendInfo are both reported as false.
    EXPECT_FALSE(MessageContent::fileWrite(&closed, &info, "x"));
    EXPECT_FALSE(MessageContent::fileWrite(&f, nullptr, "x"));
}

// Cuts the file at the blank line after the header. The header lines keep their own line ends, LF
// or CR LF, and the blank line goes with the body.
TEST_F(ContentTest, TruncateKeepsTheHeaderLines) {
    struct {
        // The rows include a header line of 3,000 characters that must survive whole, a header
        // without a body that stays unchanged, and a file opening with a blank line, which has no
        // header and ends up empty.
        std::string file, expect;
        bool ok;
    } rows[] = {
        {"Subject: a\nFrom: b\n\nbody\nmore\n", "Subject: a\nFrom: b\n", true},
        {"Subject: a\r\nFrom: b\r\n\r\nbody\r\n", "Subject: a\r\nFrom: b\r\n", true},
        {"Subject: a\nFrom: b\n", "Subject: a\nFrom: b\n", true},
        {"Subject: a\nX-Long: " + std::string(3000, 'x') + "\n\nbody\n",
         "Subject: a\nX-Long: " + std::string(3000, 'x') + "\n", true},
        {"\nbody only\n", "", true},
        {"", "", true},
    };
    std::string path = dir + "/cut.vmf";
    for (auto &r : rows) {
        spit(path, r.file);
        EXPECT_EQ(MessageContent::fileTruncate(path.c_str()), r.ok);
        EXPECT_EQ(slurp(path), r.expect);
    }
    EXPECT_FALSE(MessageContent::fileTruncate((dir + "/missing.vmf").c_str()));
}

TEST_F(ContentTest, YencDataIsHiddenAndItsFileListedInEveryPart) {
    const std::string longLine(3000, 'k'); // longer than any line the reader takes
    // start is true for a single file or part 1. end is true only when the last part's =yend was
    // read: part 1 of 3 has its =yend but not the end of the file, and cut.bin never reaches one.
    // The folders in the first row's name are dropped, but its "?" stays.
    struct {
        const char *what;
        std::string body;
        Lines shown;
        std::string name;
        bool start, end;
    } rows[] = {
        {"single part, text around it",
         "Before.\n=ybegin line=128 size=3 name=../../etc/My File?.bin\nabc\n" + longLine + "\n=yend size=3\nAfter.\n",
         {"Before.", "After."},
         "My File?.bin",
         true,
         true},
        {"first of three",
         "=ybegin part=1 total=3 line=128 size=9 name=v.mkv\n=ypart begin=1 end=3\nabc\n=yend size=3\n",
         {},
         "v.mkv",
         true,
         false},
        {"second of three",
         "=ybegin part=2 total=3 line=128 size=9 name=v.mkv\n=ypart begin=4 end=6\ndef\n=yend size=3\n",
         {},
         "v.mkv",
         false,
         false},
        {"last of three, CR LF",
         "=ybegin part=3 total=3 line=128 size=9 name=v.mkv\r\n=ypart begin=7 end=9\r\nghi\r\n=yend size=3\r\n-- "
         "\r\nsig\r\n",
         {"-- ", "sig"},
         "v.mkv",
         false,
         true},
        {"no =yend: the rest is data",
         "=ybegin line=128 size=9 name=cut.bin\nabc\nnot shown\n",
         {},
         "cut.bin",
         true,
         false},
    };
    std::string path = dir + "/y.vmf";
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string article = "From: a@example.net\nSubject: s\nNewsgroups: alt.binaries.test\n\n" + r.body;
        spit(path, article);
        TextFile f;
        ASSERT_EQ(f.open(path.c_str(), TextFile::READ, 2048), DiskFile::OK);
        Reading got;
        MessageContent::Attachment *list = nullptr;
        MessageContent::fileRead(&f, Charset::ISO_8859_1, onLine, nullptr, nullptr, &got, 0, false, true, &list);
        EXPECT_EQ(got.lines, r.shown);
        // Fatal if it fails, since the checks after it follow the pointer.
        ASSERT_NE(list, nullptr);
        // Each row holds one yEnc block, so there must be one entry, not a second one for the
        // =ypart line or the data.
        EXPECT_EQ(list->next, nullptr);
        EXPECT_EQ(list->kind, attachYEnc);
        EXPECT_EQ(list->name, r.name);
        EXPECT_EQ(list->start, r.start);
        EXPECT_EQ(list->end, r.end);
        // The decoder reads the part from its =ybegin line on.
        EXPECT_EQ(article.compare(list->offset, 8, "=ybegin "), 0);
        MessageContent::attachClear(&list);
    }
}
