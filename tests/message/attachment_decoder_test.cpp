// Decoding attachments out of message files. The fixtures are made here: random
// binaries encoded by the system's uuencode and base64 tools, split into
// articles with realistic headers and part markers, stored in shuffled order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "files/disk_file.h"
#include "message/attachment_decoder.h"
#include "message/binary_text.h"
#include "message/mime_sections.h"
#include "message/uu_decoder.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A temporary folder that lives as long as the object. Tests declare it first so that whatever
// they write under it goes away with it, also when a failed ASSERT leaves the test early.
struct Scratch {
    std::string path;
    Scratch() {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array and not
        // a pointer to a literal.
        char t[] = "/tmp/vmdecode-XXXXXX";
        if (mkdtemp(t)) path = t;
    }
    ~Scratch() {
        // The overload with an error code reports failure without throwing, which a destructor
        // must not do. A folder that can't be removed is simply left behind.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Division binds tighter than +, so s / "a" + "/b" builds the folder's path first and appends
    // to it. The shell commands below rely on this as well.
    std::string operator/(const std::string &name) const { return path + "/" + name; }
    // Names in the folder, hidden ones too.
    std::vector<std::string> names(const std::string &sub = "") const {
        std::vector<std::string> out;
        // Looks at one level only: a subfolder counts as one name and its contents are not listed.
        for (const auto &e : fs::directory_iterator(sub.empty() ? path : path + "/" + sub))
            out.push_back(e.path().filename().string());
        // The directory's own order is unspecified. Sorting lets a test compare the result with a
        // fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A file that can't be opened reads as an empty string, so comparing the result with non-empty
// data also shows that the file exists.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held before. The folder must already exist, as none is created here.
void spit(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

bool exists(const std::string &path) {
    struct stat st;
    // lstat looks at the name itself, so a symbolic link counts as existing even when its target
    // does not.
    return lstat(path.c_str(), &st) == 0;
}

std::string randomBytes(size_t n, uint32_t seed) {
    // The standard fixes the output of mt19937 for a given seed, so each run gets the same bytes;
    // the low eight bits of each number are used. Tests take different seeds to get different
    // data.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) c = char(rng());
    return s;
}

// Runs a shell command and returns what it prints. A command that fails or is not installed ends
// with a non-zero status and fails the test here, but the output read so far is still returned.
std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    // Reads to end of file before pclose, so the command can't be stopped by a closed pipe with
    // output left to write. The byte count keeps NULs in the output intact.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

// Cuts at LF only and drops it; a CR stays at the end of its line. "a\n\nb" gives "a", "" and "b".
Lines splitLines(const std::string &text) {
    Lines lines;
    size_t b = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            lines.push_back(text.substr(b, i - b));
            b = i + 1;
        }
    // A last line without LF still counts, while a text that ends in LF gets no extra empty line.
    if (b < text.size()) lines.push_back(text.substr(b));
    return lines;
}

// The system's encoders on a file holding `data`.
Lines uuencode(const Scratch &s, const std::string &data, const std::string &name) {
    spit(s / "plain.bin", data);
    // The path and the name stand in single quotes for the shell. Blanks in a name are fine, but a
    // single quote would end the argument too early.
    Lines l = splitLines(run("uuencode '" + s / "plain.bin" + "' '" + name + "'"));
    unlink((s / "plain.bin").c_str());
    return l;
}

Lines base64(const Scratch &s, const std::string &data, int width) {
    spit(s / "plain.bin", data);
    // The width is the number of characters per output line. It need not be a multiple of four,
    // the size of a base64 group.
    Lines l = splitLines(run("base64 -w " + std::to_string(width) + " '" + s / "plain.bin" + "'"));
    unlink((s / "plain.bin").c_str());
    return l;
}

// Builds a whole message: six fixed header lines, the extra headers, an empty line and the body,
// each closed with eol. The number n goes into the minutes of the date (10 + n), so it has to stay
// below 50 for a valid time.
std::string article(const std::string &subject, const Lines &headers, const Lines &body, int n,
                    const char *eol = "\n") {
    std::string a;
    // Adds the line end to each line, the last one included, so an article always ends with a line
    // break.
    auto line = [&](const std::string &l) { a += l + eol; };
    line("From: Poster <poster@example.net>");
    line("Newsgroups: alt.binaries.pictures.test");
    line("Subject: " + subject);
    line("Date: Tue, 12 Mar 2024 10:" + std::to_string(10 + n) + ":00 +0100");
    line("Message-ID: <part" + std::to_string(n) + "." + std::to_string(subject.size()) + "@example.net>");
    line("Lines: " + std::to_string(body.size()));
    for (const auto &h : headers) line(h);
    line("");
    for (const auto &l : body) line(l);
    return a;
}

// One article per part: text and a begin line before the data of part 1, a note
// before that of the later ones, the closing lines after the last.
struct Posting {
    // Both lists have the same length and order: index k holds part k + 1.
    std::vector<std::string> subjects, articles;
};

Posting uuPosting(const Scratch &s, const std::string &data, const std::string &name, size_t parts,
                  const std::string &base) {
    // The data is encoded once as a whole and only then cut, so the parts are pieces of one
    // uuencoded file and not files of their own.
    Lines enc = uuencode(s, data, name);
    // begin line, data lines, "`", "end"
    Lines head(enc.begin(), enc.begin() + 1), tail(enc.end() - 2, enc.end());
    Lines lines(enc.begin() + 1, enc.end() - 2);
    Posting p;
    // Rounded up, so that the parts together hold all lines. 77777 bytes make 1729 lines of up to
    // 45 bytes; in five parts that is (1729 + 4) / 5 = 346 lines each and 345 in the last.
    size_t per = (lines.size() + parts - 1) / parts;
    for (size_t k = 0; k < parts; ++k) {
        Lines body;
        // Only part 1 has the begin line. The others open with a note such as "holiday.jpg part 2
        // of 3" and an empty line, which the decoder has to pass over to find where the data goes
        // on.
        if (k == 0) {
            body = {"Here is the picture from last week.", ""};
            body.insert(body.end(), head.begin(), head.end());
        } else {
            body = {name + " part " + std::to_string(k + 1) + " of " + std::to_string(parts), ""};
        }
        // Both ends are clamped, because rounding up can use up the lines early. Five lines in
        // four parts give two per part, and for the last part both ends become 5, an empty range.
        size_t from = std::min(lines.size(), k * per), to = std::min(lines.size(), from + per);
        body.insert(body.end(), lines.begin() + from, lines.begin() + to);
        if (k + 1 == parts) body.insert(body.end(), tail.begin(), tail.end());
        // The counter in the subject, for example "(2/3)", tells the parts apart for the join. The
        // file names give no hint, as store() numbers them by arrival.
        std::string subject = base + " (" + std::to_string(k + 1) + "/" + std::to_string(parts) + ")";
        p.subjects.push_back(subject);
        p.articles.push_back(article(subject, {}, body, int(k)));
    }
    return p;
}

// RFC 2046 message/partial: the enclosed header in part 1, the base64 text cut
// into the parts at line ends.
Posting b64Posting(const Scratch &s, const std::string &data, const std::string &name, size_t parts, int width,
                   const std::string &base) {
    // Encoded as a whole before the cut, as in uuPosting, so a later part continues the base64
    // text of the one before it.
    Lines lines = base64(s, data, width);
    Posting p;
    size_t per = (lines.size() + parts - 1) / parts;
    for (size_t k = 0; k < parts; ++k) {
        std::string num = std::to_string(k + 1), total = std::to_string(parts);
        // Unlike the uuencoded parts, each of these also states its number and the total in the
        // article header, next to the counter in the subject.
        Lines headers = {"MIME-Version: 1.0", "Content-Type: message/partial; id=\"pics.1234@example.net\"; number=" +
                                                  num + "; total=" + total};
        Lines body;
        if (k == 0)
            body = {"Content-Type: image/png; name=\"" + name + "\"", "Content-Transfer-Encoding: base64",
                    "Content-Disposition: attachment; filename=\"" + name + "\"", ""};
        // The same rounding and clamping as in uuPosting. 90001 bytes become 120004 characters,
        // which is 1579 lines of 76: three parts of 395 lines and a last one of 394.
        size_t from = std::min(lines.size(), k * per), to = std::min(lines.size(), from + per);
        body.insert(body.end(), lines.begin() + from, lines.begin() + to);
        std::string subject = base + " [" + num + "/" + total + "]";
        p.subjects.push_back(subject);
        p.articles.push_back(article(subject, headers, body, int(k)));
    }
    return p;
}

// Stores the parts in the folder in the given order (as they arrived), joins
// them as the header list does from the chosen one, and decodes.
struct Stored {
    std::vector<std::string> files; // in part order, after the join
    AttachmentDecoder::Join join;
};

// arrival[i] is the zero-based part that came in at place i, and chosen is also a part, not a
// place; it must occur in arrival. With arrival {2, 0, 1} part 3 becomes VM000001.vmf, part 1
// VM000002.vmf and part 2 VM000003.vmf.
Stored store(const Scratch &s, const std::string &folder, const Posting &p, const std::vector<size_t> &arrival,
             size_t chosen) {
    fs::create_directories(s / folder);
    std::vector<std::string> paths;
    std::vector<AttachmentDecoder::JoinRow> rows;
    for (size_t i = 0; i < arrival.size(); ++i) {
        char name[32];
        snprintf(name, sizeof name, "VM%06zu.vmf", i + 1);
        paths.push_back(s / folder + "/" + name);
        spit(paths.back(), p.articles[arrival[i]]);
        // The number in the row grows with the part and not with the arrival, so a shuffled
        // posting also has its rows out of order by that number.
        rows.push_back({p.subjects[arrival[i]], int64_t(1000 + 60 * arrival[i]), true});
    }
    Stored st;
    std::vector<size_t> order;
    // Turns the chosen part into its row, since join() works with row positions.
    size_t at = size_t(std::find(arrival.begin(), arrival.end(), chosen) - arrival.begin());
    st.join = AttachmentDecoder::join(rows, at, &order);
    // The order holds row indexes. For arrival {2, 0, 1} the right order is {1, 2, 0}, which picks
    // VM000002, VM000003 and VM000001. Callers check st.join before they use the files.
    for (size_t k : order) st.files.push_back(paths[k]);
    return st;
}

TEST(FileDecode, UUEncodedPostingInAnyOrder) {
    Scratch s;
    std::string data = randomBytes(120000, 1);
    Posting three = uuPosting(s, data, "holiday.jpg", 3, "holiday.jpg");
    // Has to start sorted: next_permutation returns false after the last order, so only from {0,
    // 1, 2} does the loop pass through all six.
    std::vector<size_t> arrival = {0, 1, 2};
    int n = 0;
    do {
        // A fresh folder for each order keeps the count of names below exact: three articles and
        // the decoded file.
        std::string folder = "three" + std::to_string(n++);
        // The part chosen for the join changes with the permutation, so the result must not depend
        // on which part the user picked.
        Stored st = store(s, folder, three, arrival, arrival[1]);
        ASSERT_EQ(st.join, AttachmentDecoder::JOIN_OK);
        std::string out = s / folder + "/holiday.jpg";
        AttachmentDecoder::Result r;
        ASSERT_TRUE(
            AttachmentDecoder::decode(st.files, 0, out.c_str(), "image/jpeg", attachUUEncode, nullptr, nullptr, &r))
            << AttachmentDecoder::errorStr(r.error) << " in part " << r.part;
        ASSERT_EQ(slurp(out), data);
        // Only the decoded file is new: no temporary file stays behind.
        EXPECT_EQ(s.names(folder).size(), 4u);
    } while (std::next_permutation(arrival.begin(), arrival.end()));

    // Five parts, shuffled, including a file that does not split evenly.
    std::string odd = randomBytes(77777, 2);
    // The subject holds the number 2024 and a file name with a blank besides the real counter, and
    // the join must still find "(1/5)" and its fellows.
    Posting five = uuPosting(s, odd, "Holiday 2024.zip", 5, "Holiday pictures - Holiday 2024.zip");
    // The seed is fixed, but how std::shuffle uses the generator is left to the library, so the
    // orders can differ between standard libraries. The test does not depend on particular ones.
    std::mt19937 rng(5);
    for (int run = 0; run < 4; ++run) {
        std::vector<size_t> order = {0, 1, 2, 3, 4};
        std::shuffle(order.begin(), order.end(), rng);
        std::string folder = "five" + std::to_string(run);
        Stored st = store(s, folder, five, order, size_t(run));
        ASSERT_EQ(st.join, AttachmentDecoder::JOIN_OK);
        std::string out = s / folder + "/out.zip";
        ASSERT_TRUE(
            AttachmentDecoder::decodeFiles(st.files, 0, out.c_str(), nullptr, attachUUEncode, nullptr, nullptr));
        ASSERT_EQ(slurp(out), odd);
    }
}

TEST(FileDecode, Base64PartialPostingInAnyOrder) {
    Scratch s;
    std::string data = randomBytes(90001, 3);
    // 76 is what MIME writers use; 61 cuts groups across line ends.
    for (int width : {76, 61}) {
        // At width 61 a line holds 15 groups and one character more, so the decoder has to carry
        // an unfinished group over to the next line.
        Posting p = b64Posting(s, data, "beach.png", 4, width, "Beach pictures - beach.png");
        std::vector<size_t> arrival = {0, 1, 2, 3};
        int n = 0;
        // Width 76 runs through all 24 orders. The loop condition ends width 61 after its first
        // pass, in the sorted order, as there only the line length matters.
        do {
            std::string folder = "w" + std::to_string(width) + "-" + std::to_string(n++);
            Stored st = store(s, folder, p, arrival, arrival[0]);
            ASSERT_EQ(st.join, AttachmentDecoder::JOIN_OK);
            std::string out = s / folder + "/beach.png";
            AttachmentDecoder::Result r;
            ASSERT_TRUE(
                AttachmentDecoder::decode(st.files, 0, out.c_str(), "image/png", attachBase64, nullptr, nullptr, &r))
                << AttachmentDecoder::errorStr(r.error) << " in part " << r.part;
            ASSERT_EQ(slurp(out), data) << "width " << width;
        } while (std::next_permutation(arrival.begin(), arrival.end()) && width == 76);
    }
}

// Single articles: where the data starts and where it stops.
TEST(FileDecode, SingleArticles) {
    Scratch s;
    // 100 bytes make lines of 45, 45 and 10. The last is encoded as four groups, which hold 12
    // bytes, so the decoder must go by the length character and drop the two bytes of filling.
    std::string hundred = randomBytes(100, 4); // the last line is filled up to whole groups
    std::string small = randomBytes(3000, 5);
    Lines uu = uuencode(s, hundred, "hundred.bin");
    Lines b64 = base64(s, small, 76);
    Lines b64body = {"This is a multi-part message in MIME format.",
                     "",
                     "--XyZ",
                     "Content-Type: text/plain",
                     "",
                     "See the attached file.",
                     "",
                     "--XyZ",
                     "Content-Type: application/octet-stream; name=\"data.bin\"",
                     "Content-Transfer-Encoding: base64",
                     "Content-Disposition: attachment; filename=\"data.bin\"",
                     ""};
    b64body.insert(b64body.end(), b64.begin(), b64.end());
    // Copied only after the data was added, so both bodies share the same section and differ just
    // in what follows it.
    Lines closed = b64body, followed = b64body;
    // The epilogue is made mostly of letters that base64 also uses. A decoder that ran past the
    // closing boundary would add bytes to the file.
    closed.insert(closed.end(), {"--XyZ--", "", "epilogue text that is no data"});
    // "QUJD" is valid base64 for "ABC", so reading on past the boundary would show in the result.
    followed.insert(followed.end(), {"--XyZ", "Content-Type: text/plain", "", "QUJD more text"});
    Lines mimeHeaders = {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"XyZ\""};

    Lines textBody = {"Before the file.", ""};
    textBody.insert(textBody.end(), uu.begin(), uu.end());
    // Text after the end line must not reach the file, although many of its characters belong to
    // the uuencode alphabet.
    textBody.insert(textBody.end(), {"", "After the file: thanks for looking.", "-- ", "Poster"});
    // Here the article is itself the attachment: no boundary exists, and the base64 text runs from
    // the article's own header to the end of the file.
    Lines ownHeader = {"MIME-Version: 1.0", "Content-Type: application/octet-stream; name=\"own.bin\"",
                       "Content-Transfer-Encoding: base64", "Content-Disposition: attachment; filename=\"own.bin\""};
    // The first section is plain text without a disposition and has to be skipped. The second
    // holds an empty line and trailing blanks, both of which must survive.
    Lines inlineBody = {"--XyZ",
                        "Content-Type: text/plain",
                        "",
                        "intro",
                        "--XyZ",
                        "Content-Type: text/plain; name=\"notes.txt\"",
                        "Content-Disposition: attachment",
                        "Content-Transfer-Encoding: 7bit",
                        "",
                        "line one",
                        "",
                        "line three  ",
                        "--XyZ--"};
    // The line "`" carries zero bytes, so this is a complete encoding of an empty file and
    // decoding it must succeed.
    Lines emptyUU = {"begin 644 empty.bin", "`", "end"};
    // A section's bytes stand as they are, NULs and bare CRs too; a long line is
    // looked at 16 bytes at a time.
    Lines oddBody = inlineBody;
    // Indexes 9 and 11 are "line one" and "line three  ". The explicit lengths are needed, as a
    // literal alone would end at its first NUL. This line gets 45 bytes with NULs at 1, 43 and 44,
    // so one lies in the first 16 bytes and two in the rest after 32.
    oddBody[9] = std::string("a\0b", 3) + std::string(40, 'x') + std::string("\0\0", 2);
    // The CR at the end stands right before the LF and so counts as part of the line break before
    // the boundary. The expected text therefore ends in the y's, while the CR inside the line
    // stays.
    oddBody[11] = "cr\rline" + std::string(33, 'y') + "\r";

    struct {
        const char *name;
        std::string article;
        AttachType kind;
        std::string expect;
    } rows[] = {
        {"uuencoded in text", article("hundred.bin", {}, textBody, 1), attachUUEncode, hundred},
        {"uuencoded, CR LF", article("hundred.bin", {}, textBody, 1, "\r\n"), attachUUEncode, hundred},
        {"empty file", article("empty.bin", {}, emptyUU, 1), attachUUEncode, ""},
        {"base64 section, closed", article("data.bin", mimeHeaders, closed, 2), attachBase64, small},
        {"base64 section, text after", article("data.bin", mimeHeaders, followed, 3), attachBase64, small},
        {"own header", article("own.bin", ownHeader, b64, 4), attachBase64, small},
        // The line break before the boundary is the boundary's.
        {"inline", article("notes", mimeHeaders, inlineBody, 5), attachInline, "line one\n\nline three  "},
        {"inline, NUL and CR", article("notes", mimeHeaders, oddBody, 5), attachInline,
         std::string("a\0b", 3) + std::string(40, 'x') + std::string("\0\0", 2) + "\n\ncr\rline" +
             std::string(33, 'y')},
    };
    // The rows share one message file and one output file, so each pass also replaces the output
    // of the pass before.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        spit(s / "msg.vmf", r.article);
        std::string out = s / "out.bin";
        AttachmentDecoder::Result res;
        ASSERT_TRUE(AttachmentDecoder::decode({s / "msg.vmf"}, 0, out.c_str(), nullptr, r.kind, nullptr, nullptr, &res))
            << AttachmentDecoder::errorStr(res.error);
        EXPECT_EQ(slurp(out), r.expect);
    }

    // The offset the body reader noted (after the begin line) gives the same.
    std::string a = article("hundred.bin", {}, textBody, 1);
    spit(s / "msg.vmf", a);
    // The position of the begin line, plus its length, plus one for the LF, is the first byte of
    // the first data line.
    uint64_t offset = a.find(uu[0]) + uu[0].size() + 1;
    std::string out = s / "at-offset.bin";
    ASSERT_TRUE(AttachmentDecoder::decodeFiles({s / "msg.vmf"}, offset, out.c_str(), nullptr, attachUUEncode, nullptr,
                                               nullptr));
    EXPECT_EQ(slurp(out), hundred);
    AttachmentDecoder::Result res;
    // An offset past the end of the file is reported as a missing attachment and not as a read
    // error.
    EXPECT_FALSE(AttachmentDecoder::decode({s / "msg.vmf"}, a.size() + 1, out.c_str(), nullptr, attachUUEncode, nullptr,
                                           nullptr, &res));
    EXPECT_EQ(res.error, AttachmentDecoder::NO_ATTACHMENT);
    EXPECT_EQ(slurp(out), hundred) << "a failed decoding left the earlier file alone";
}

// A text section saves as the bytes its transfer encoding carries: quoted-
// printable undone, 7bit and 8bit as they stand with the file's own line ends,
// the line break before the boundary left out, and lines that only look like
// a boundary kept. The same from the offset the body reader notes.
TEST(FileDecode, TextSectionsSaveWhatTheirEncodingCarries) {
    Scratch s;
    Lines mimeHeaders = {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"b1\""};
    // Builds a body of a plain section followed by the attachment under the given encoding. With
    // closed set to false nothing follows the data, so no boundary takes the last line break.
    auto section = [](const char *encoding, const Lines &data, bool closed = true) {
        Lines body = {"--b1",
                      "Content-Type: text/plain",
                      "",
                      "See the file.",
                      "--b1",
                      "Content-Type: text/plain; charset=utf-8; name=\"f.txt\"",
                      "Content-Disposition: attachment; filename=\"f.txt\"",
                      std::string("Content-Transfer-Encoding: ") + encoding,
                      ""};
        body.insert(body.end(), data.begin(), data.end());
        if (closed) body.insert(body.end(), {"--b1--", "epilogue"});
        return body;
    };
    // Covers a soft break at a line's end, blanks before a line end that are dropped, a tab that
    // stays because it is written as =09, and a final "=" that takes back the last line break. The
    // =0D gives a CR in front of the file's own line end, hence "\r\n" in an LF file and "\r\r\n"
    // in a CR LF one.
    const Lines qp = {"Gr=C3=BC=C3=9Fe, a soft=", " break, =3D and a tab=09", "trailing blanks go   ", "CR LF kept=0D",
                      "last line, no newline="};
    // The empty string at the end stands for an empty line before the boundary. Its line break
    // belongs to the boundary and the one before it to the data, so the saved text ends in exactly
    // one newline.
    const Lines text = {"-----", "--b1 is not it", "--b2", "-- ", "ends with a newline", ""};
    struct {
        const char *name;
        std::string article;
        AttachType kind;
        std::string expect;
    } rows[] = {
        {"quoted-printable", article("qp", mimeHeaders, section("quoted-printable", qp), 1), attachQuoted,
         "Grüße, a soft break, = and a tab\t\ntrailing blanks go\nCR LF kept\r\nlast line, no newline"},
        {"quoted-printable, CR LF file", article("qp", mimeHeaders, section("quoted-printable", qp), 1, "\r\n"),
         attachQuoted,
         "Grüße, a soft break, = and a tab\t\r\ntrailing blanks go\r\nCR LF kept\r\r\nlast line, no newline"},
        {"quoted-printable, final hard break",
         article("qp", mimeHeaders, section("quoted-printable", {"one=20", "two", ""}), 1), attachQuoted,
         "one \ntwo\n"},
        {"8bit", article("t", mimeHeaders, section("8bit", text), 1), attachInline,
         "-----\n--b1 is not it\n--b2\n-- \nends with a newline\n"},
        {"7bit, CR LF file", article("t", mimeHeaders, section("7bit", {"one", "two"}), 1, "\r\n"), attachInline,
         "one\r\ntwo"},
        {"8bit, no closing boundary", article("t", mimeHeaders, section("8bit", {"one", "two"}, false), 1),
         attachInline, "one\ntwo\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        spit(s / "msg.vmf", r.article);
        std::string out = s / "out.txt";
        AttachmentDecoder::Result res;
        ASSERT_TRUE(AttachmentDecoder::decode({s / "msg.vmf"}, 0, out.c_str(), nullptr, r.kind, nullptr, nullptr, &res))
            << AttachmentDecoder::errorStr(res.error);
        EXPECT_EQ(slurp(out), r.expect);
        // The first "f.txt" is in the attachment's own header, so the search from there finds the
        // encoding line of that section.
        size_t header = r.article.find("Content-Transfer-Encoding: ", r.article.find("f.txt"));
        // The character before the LF shows which line end the article was built with: two bytes
        // for CR LF, one for LF.
        size_t eol = r.article[r.article.find('\n', header) - 1] == '\r' ? 2 : 1;
        // The inner search finds the end of the encoding line and the outer one the end of the
        // empty line after it. One further is the first byte of the data.
        uint64_t offset = r.article.find('\n', r.article.find('\n', header) + 1) + 1;
        // Two line ends back from the offset lies the break that closes the encoding line. If the
        // fixture gains another header after it, this stops the test before a wrong offset is
        // tried.
        ASSERT_EQ(r.article.substr(offset - 2 * eol, eol), eol == 2 ? "\r\n" : "\n");
        ASSERT_TRUE(
            AttachmentDecoder::decode({s / "msg.vmf"}, offset, out.c_str(), nullptr, r.kind, nullptr, nullptr, &res));
        EXPECT_EQ(slurp(out), r.expect) << "from the offset";
    }
}

// Malformed characters are skipped, not reported: junk put into data lines
// leaves the result as it was.
TEST(FileDecode, DamagedLines) {
    Scratch s;
    std::string data = randomBytes(20000, 6);
    std::mt19937 rng(6);
    Posting uu = uuPosting(s, data, "pic.jpg", 2, "pic.jpg");
    Posting b64 = b64Posting(s, data, "pic.png", 2, 76, "pic.png");
    for (Posting *p : {&uu, &b64}) {
        for (std::string &a : p->articles) {
            Lines lines = splitLines(a);
            for (std::string &l : lines) {
                // Picks full data lines only. In uuencode that is the length character M (77 - 32
                // = 45 bytes) and 60 characters; in base64 it is 76 characters without a colon,
                // which keeps header lines out.
                bool isData = p == &uu ? l.size() == 61 && l[0] == 'M' : l.size() == 76 && l.find(':') == l.npos;
                // About one line in three is hit. The position starts at 1, so the first character
                // stays in place; for uuencode it is the length of the line. The characters put in
                // lie outside the alphabet of the encoding in question.
                if (isData && rng() % 3 == 0) l.insert(1 + rng() % (l.size() - 1), p == &uu ? "~{|}" : "*!\t");
            }
            a.clear();
            for (auto &l : lines) a += l + "\n";
        }
        std::string folder = p == &uu ? "uu" : "b64";
        // Part 2 is stored first, so the damage is tested together with a join that has to
        // reorder.
        Stored st = store(s, folder, *p, {1, 0}, 0);
        ASSERT_EQ(st.join, AttachmentDecoder::JOIN_OK);
        std::string out = s / folder + "/out";
        ASSERT_TRUE(AttachmentDecoder::decodeFiles(st.files, 0, out.c_str(), nullptr,
                                                   p == &uu ? attachUUEncode : attachBase64, nullptr, nullptr));
        EXPECT_EQ(slurp(out), data) << folder;
    }

    // Without its end line a part runs to the end of its file: a signature in
    // capitals is valid uuencode and comes out as data.
    Posting open = uuPosting(s, data, "pic.jpg", 1, "pic.jpg");
    Lines lines = splitLines(open.articles[0]);
    // Only the end line is dropped. The "`" line of zero length stays, and the decoder reads on
    // past it.
    lines.resize(lines.size() - 1);
    lines.insert(lines.end(), {"-- ", "JOHN SMITH <JS@EXAMPLE.COM>"});
    std::string a;
    for (auto &l : lines) a += l + "\n";
    spit(s / "open.vmf", a);
    ASSERT_TRUE(AttachmentDecoder::decodeFiles({s / "open.vmf"}, 0, (s / "open.out").c_str(), nullptr, attachUUEncode,
                                               nullptr, nullptr));
    std::string got = slurp(s / "open.out");
    // How many bytes the signature yields is left open. What counts is that there are more than
    // the real data and that the data in front of them is intact.
    EXPECT_GT(got.size(), data.size());
    EXPECT_EQ(got.substr(0, data.size()), data);
}

// Records the reports of a decoding and can cancel it. The decoder gets the static callback with
// the object as its cookie.
struct Progress {
    std::vector<AttachmentDecoder::DecodeData> calls;
    // With the largest value the line count stays below the limit, so by default nothing is
    // cancelled.
    uint64_t stopAfter = UINT64_MAX;
    std::string dir, target; // checked while the decoding runs
    bool targetSeen = false, tempSeen = false;
    static bool callback(void *cookie, const AttachmentDecoder::DecodeData *d) {
        auto *p = static_cast<Progress *>(cookie);
        p->calls.push_back(*d);
        // The final report is left out, since by then the file may already bear its name. A test
        // that sets target must set dir too, as the folder is listed here.
        if (!d->done && !p->target.empty()) {
            // The results are collected with |=, so one sighting in any report is kept to the end.
            p->targetSeen |= exists(p->target);
            for (const auto &e : fs::directory_iterator(p->dir))
                p->tempSeen |= e.path().filename().string().find(".vmdecode-") != std::string::npos;
        }
        // Returning false cancels, which happens at the first report whose line count has reached
        // stopAfter.
        return d->lines < p->stopAfter;
    }
};

TEST(FileDecode, ProgressAndPlacement) {
    Scratch s;
    std::string data = randomBytes(50000, 7);
    Posting p = uuPosting(s, data, "movie.avi", 3, "movie.avi");
    Stored st = store(s, "in", p, {2, 0, 1}, 2);
    ASSERT_EQ(st.join, AttachmentDecoder::JOIN_OK);
    fs::create_directories(s / "out");
    std::string out = s / "out/movie.avi";
    spit(out, "an older file of that name");

    Progress prog;
    prog.dir = s / "out";
    // This name does not exist yet, so seeing it during the decoding can only mean that it
    // appeared too early. The older movie.avi would hide that.
    prog.target = s / "out/movie.avi.new";
    ASSERT_TRUE(AttachmentDecoder::decodeFiles(st.files, 0, prog.target.c_str(), "video/x-msvideo", attachUUEncode,
                                               Progress::callback, &prog));
    // The file appears under its name only once it is complete.
    EXPECT_FALSE(prog.targetSeen);
    EXPECT_TRUE(prog.tempSeen);
    EXPECT_EQ(slurp(prog.target), data);
    DiskFile f;
    std::string type;
    ASSERT_EQ(f.open(prog.target.c_str(), DiskFile::READ_ONLY), DiskFile::OK);
    // Reads back the type that was given to decodeFiles, which shows that it was stored with the
    // finished file.
    EXPECT_EQ(f.mimeGet(&type), DiskFile::OK);
    EXPECT_EQ(type, "video/x-msvideo");
    f.close();

    ASSERT_GE(prog.calls.size(), 4u);
    EXPECT_EQ(prog.calls.front().part, 1u);
    EXPECT_EQ(prog.calls.front().partLines, 0u);
    EXPECT_EQ(prog.calls.front().parts, 3u);
    const AttachmentDecoder::DecodeData &last = prog.calls.back();
    EXPECT_TRUE(last.done);
    EXPECT_EQ(last.part, 3u);
    // The three articles have 381, 380 and 381 lines, 1142 together. The count in the last report
    // must therefore lie above 571 and be at most 1145, which leaves room for one line more per
    // part.
    size_t lines = 0;
    for (const auto &a : p.articles) lines += splitLines(a).size();
    EXPECT_GT(last.lines, lines / 2);
    EXPECT_LE(last.lines, lines + 3);
    // Leaves out the first and the last report. Those between come at the start of a part or at
    // each multiple of 40 lines, and the total must not go down from one part to the next.
    for (size_t i = 1; i + 1 < prog.calls.size(); ++i) {
        EXPECT_FALSE(prog.calls[i].done);
        EXPECT_GE(prog.calls[i].lines, prog.calls[i - 1].lines);
        EXPECT_TRUE(prog.calls[i].partLines == 0 || prog.calls[i].lines % 40 == 0);
    }

    // Cancelled after 100 lines: nothing written, the older file untouched.
    Progress stop;
    // Reports come at 40, 80 and 120 lines, so 120 is the first count at or above the limit and
    // the one the last call must show. Part 1 has 381 lines, so no change of part comes in
    // between.
    stop.stopAfter = 100;
    AttachmentDecoder::Result r;
    EXPECT_FALSE(
        AttachmentDecoder::decode(st.files, 0, out.c_str(), nullptr, attachUUEncode, Progress::callback, &stop, &r));
    EXPECT_EQ(r.error, AttachmentDecoder::CANCELLED);
    EXPECT_EQ(stop.calls.back().lines, 120u);
    EXPECT_EQ(slurp(out), "an older file of that name");
    // A finished decoding replaces it.
    ASSERT_TRUE(AttachmentDecoder::decodeFiles(st.files, 0, out.c_str(), nullptr, attachUUEncode, nullptr, nullptr));
    EXPECT_EQ(slurp(out), data);
    // Lists the whole folder, so a temporary file left by the cancelled run or by the two complete
    // ones would show up here.
    EXPECT_EQ(s.names("out"), (std::vector<std::string>{"movie.avi", "movie.avi.new"}));
}

TEST(FileDecode, Failures) {
    Scratch s;
    std::string data = randomBytes(30000, 8);
    Posting p = uuPosting(s, data, "set.rar", 3, "set.rar");
    Stored st = store(s, "in", p, {0, 1, 2}, 0);
    ASSERT_EQ(st.join, AttachmentDecoder::JOIN_OK);
    spit(s / "in/text.vmf", article("no attachment", {}, {"just text", "more text"}, 9));
    Lines longLine = splitLines(p.articles[1]);
    // Puts one line of 1201 characters into the middle of part 2, so the error has to come up
    // after data has already been decoded.
    longLine[longLine.size() / 2] = "M" + std::string(1200, 'A');
    std::string longArticle;
    for (auto &l : longLine) longArticle += l + "\n";
    spit(s / "in/long.vmf", longArticle);
    fs::create_directories(s / "out");
    std::string out = s / "out/set.rar";
    // This file stands at the target of most rows. Its content has to be unchanged after each
    // failure.
    spit(out, "keep me");

    // Takes a zero-based index, while the decoder reports parts from 1: with(1, ...) damages what
    // the result calls part 2.
    auto with = [&](size_t part, const std::string &file) {
        std::vector<std::string> f = st.files;
        f[part] = file;
        return f;
    };
    struct {
        const char *name;
        std::vector<std::string> files;
        std::string path;
        AttachType kind;
        AttachmentDecoder::Error error;
        // Zero means that the failure belongs to no input file, as with a bad output path, an
        // empty list or a kind without a decoder.
        uint32_t part;
    } rows[] = {
        {"part file missing", with(1, s / "in/gone.vmf"), out, attachUUEncode, AttachmentDecoder::INPUT_MISSING, 2},
        {"empty path", with(2, ""), out, attachUUEncode, AttachmentDecoder::INPUT_MISSING, 3},
        {"a directory", with(0, s / "in"), out, attachUUEncode, AttachmentDecoder::INPUT_MISSING, 1},
        {"no attachment", with(2, s / "in/text.vmf"), out, attachUUEncode, AttachmentDecoder::NO_ATTACHMENT, 3},
        {"wrong kind", st.files, out, attachBase64, AttachmentDecoder::NO_ATTACHMENT, 1},
        {"long line", with(1, s / "in/long.vmf"), out, attachUUEncode, AttachmentDecoder::LINE_TOO_LONG, 2},
        {"no kind", st.files, out, attachNone, AttachmentDecoder::NO_DECODER, 0},
        {"no files", {}, out, attachUUEncode, AttachmentDecoder::NO_FILES, 0},
        {"dot", st.files, s / "out/.", attachUUEncode, AttachmentDecoder::PATH_INVALID, 0},
        {"dot dot", st.files, s / "out/..", attachUUEncode, AttachmentDecoder::PATH_INVALID, 0},
        {"folder", st.files, s / "out/", attachUUEncode, AttachmentDecoder::PATH_INVALID, 0},
        {"no such folder", st.files, s / "nowhere/set.rar", attachUUEncode, AttachmentDecoder::OUTPUT_FAILED, 0},
        {"onto a folder", st.files, s / "in", attachUUEncode, AttachmentDecoder::WRITE_FAILED, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        AttachmentDecoder::Result res;
        EXPECT_FALSE(AttachmentDecoder::decode(r.files, 0, r.path.c_str(), nullptr, r.kind, nullptr, nullptr, &res));
        EXPECT_EQ(res.error, r.error) << AttachmentDecoder::errorStr(res.error);
        EXPECT_EQ(res.part, r.part);
        EXPECT_EQ(slurp(out), "keep me");
        // The folder may hold nothing but the old file, so an attempt that breaks off halfway must
        // also remove its temporary file.
        EXPECT_EQ(s.names("out"), std::vector<std::string>{"set.rar"});
    }
    // One row aimed the output at this folder, and it must still be a folder and not have been
    // replaced by a file.
    EXPECT_TRUE(fs::is_directory(s / "in"));
    EXPECT_FALSE(AttachmentDecoder::decodeFiles(st.files, 0, nullptr, nullptr, attachUUEncode, nullptr, nullptr));

    // A missing part is found by the join, before anything is decoded.
    std::vector<AttachmentDecoder::JoinRow> rows2 = {{p.subjects[0], 0, true}, {p.subjects[2], 0, true}};
    std::vector<size_t> order;
    std::vector<uint32_t> missing;
    EXPECT_EQ(AttachmentDecoder::join(rows2, 1, &order, &missing), AttachmentDecoder::JOIN_MISSING);
    EXPECT_EQ(missing, std::vector<uint32_t>{2});
}

// A name taken from an article never leads out of the folder it is saved in.
TEST(FileDecode, NamesFromArticlesStayInTheFolder) {
    Scratch s;
    fs::create_directories(s / "save");
    std::string data = randomBytes(500, 9);
    Lines uu = uuencode(s, data, "x");
    // Paths that climb up, an absolute path, the bare parent folder, control characters and
    // backslashes as separators.
    const char *hostile[] = {"../../escape.bin", "/etc/passwd", "..", "a\001b\033c.bin", "dir\\..\\up.bin"};
    for (const char *name : hostile) {
        SCOPED_TRACE(name);
        Lines body = uu;
        // Only the begin line is replaced. The data lines stay the same, so each name must give
        // the same bytes.
        body[0] = std::string("begin 644 ") + name;
        spit(s / "msg.vmf", article("file", {}, body, 1));
        std::string fromLine;
        // Takes the same route as a real save: the name is read from the begin line, then
        // savePath() turns it into a path in the folder.
        ASSERT_TRUE(BinaryText::uuLineStart(body[0], &fromLine));
        std::string path;
        ASSERT_TRUE(MimeSections::savePath(s / "save", fromLine, &path));
        // Checked before anything is written, so a name that leads elsewhere stops the test
        // without leaving a file there.
        EXPECT_EQ(fs::path(path).parent_path().string(), s / "save");
        ASSERT_TRUE(AttachmentDecoder::decodeFiles({s / "msg.vmf"}, 0, path.c_str(), nullptr, attachUUEncode, nullptr,
                                                   nullptr));
        EXPECT_EQ(slurp(path), data);
    }
    EXPECT_EQ(s.names().size(), 2u) << "only msg.vmf and save/";
    // Each of the five names has to get a file of its own, so no two may be turned into the same
    // one.
    EXPECT_EQ(s.names("save").size(), 5u);
}

// Data lines spoilt in the ways a full line's quick path must notice: a NUL,
// a stray CR, a character outside the alphabet, LF CR line ends, a line one
// character short or long. Each decodes as the line decoder reads the lines.
TEST(FileDecode, SpoiltUuLinesDecodeAsTheLineDecoderReadsThem) {
    Scratch s;
    Lines uu = uuencode(s, randomBytes(45 * 8, 21), "spoilt.bin");
    ASSERT_GE(uu.size(), 10u);
    uu[1][10] = '\0';
    uu[2][20] = '\r';
    uu[3][30] = '~';
    uu[4].pop_back();
    uu[5] += "M";
    std::string eol6 = "\n\r"; // after line 6 only: one line end, as TextFile reads it
    std::string text;
    for (size_t i = 0; i < uu.size(); ++i) text += uu[i] + (i == 6 ? eol6 : std::string("\n"));
    // What the line decoder makes of the same lines, read as TextFile reads them.
    std::string want;
    // The expected bytes can't be the random input, since spoilt lines no longer give it back.
    // They are built from the same lines with the line decoder, starting after the begin line and
    // ending where uuLineStop() says so.
    for (size_t i = 1; i < uu.size(); ++i) {
        if (BinaryText::uuLineStop(uu[i])) break;
        std::string line = uu[i];
        // A NUL inside a line reads as a blank, which in uuencode is a valid character of value
        // zero.
        for (char &c : line)
            if (c == 0) c = ' ';
        std::vector<std::string> pieces;
        // A single CR ends a line as well. The CR at index 20 leaves a piece of 20 characters and
        // one of 40, and the first character of each piece is taken as a length.
        size_t cr = line.find('\r');
        if (cr != std::string::npos) pieces = {line.substr(0, cr), line.substr(cr + 1)};
        else pieces = {line};
        for (const std::string &piece : pieces) {
            char out[2000];
            // lineDecode() returns the number of bytes it wrote, and just those are added.
            want.append(out, UuDecoder::lineDecode(piece.data(), piece.size(), out, sizeof out, true));
        }
    }
    spit(s / "msg.vmf", "From: a@example.net\nSubject: spoilt\n\n" + text);
    std::string out = s / "out.bin";
    AttachmentDecoder::Result r;
    ASSERT_TRUE(
        AttachmentDecoder::decode({s / "msg.vmf"}, 0, out.c_str(), nullptr, attachUUEncode, nullptr, nullptr, &r))
        << AttachmentDecoder::errorStr(r.error);
    EXPECT_EQ(slurp(out), want);
}

} // namespace

namespace {

// Stands in for a file system that refuses characters in names: `refused`
// characters (and, with `ascii`, any byte above 127) fail with `error`.
const char *refusedChars = "";
// These values are read by refusingOpen(), which as a plain function has no cookie to get them
// through. A test sets them before it starts a decoding.
bool refusedAscii = false;
int refusedError = 0;
int refusingOpen(const char *path, int flags, unsigned mode) {
    // Only the last component is looked at, as the folder exists already and its characters must
    // not lead to a refusal.
    const char *leaf = strrchr(path, '/');
    leaf = leaf ? leaf + 1 : path;
    for (const char *p = leaf; *p; ++p)
        if (strchr(refusedChars, *p) || (refusedAscii && (unsigned char)*p >= 0x80)) {
            // Fails just as open() does, with -1 and the reason in errno, because the decoder
            // chooses by the reason whether to try another name.
            errno = refusedError;
            return -1;
        }
    // Names that pass are really opened, so the tests can read the saved file afterwards.
    return ::open(path, flags, mode_t(mode));
}

// The hook is static and shared by all tests in the program. The destructor clears it also when a
// failed ASSERT returns early; otherwise later tests would still go through refusingOpen().
struct HookReset {
    ~HookReset() { AttachmentDecoder::openHook = nullptr; }
};

// Gives the encoded lines alone; the callers still wrap them in article().
Lines uuArticle(const Scratch &s, const std::string &data) { return uuencode(s, data, "x.bin"); }

} // namespace

// A name the save folder's file system refuses is saved with the refused
// characters replaced and the new name reported; a refusal of another kind
// stays a failure, and nothing is replaced under the new name.
TEST(FileDecode, NamesTheFileSystemRefusesAreSavedReplaced) {
    HookReset reset;
    Scratch s;
    std::string data = randomBytes(700, 12);
    spit(s / "msg.vmf", article("file", {}, uuArticle(s, data), 1));
    struct {
        const char *name, *chars;
        bool ascii;
        int error;
        // The rows show that EINVAL, EILSEQ and EPERM lead to a new name and EACCES does not. The
        // two bytes of an accented letter become one underscore together. All rows save into one
        // folder in this order, so the last row finds the file of the second and gets " (2)"
        // before the extension.
        const char *savedAs; // null: saved as asked; "" : the save fails
    } rows[] = {
        {"plain.bin", ":?", false, EINVAL, nullptr},
        {"time 10:30?.bin", ":?", false, EINVAL, "time 10_30_.bin"},
        {"a<b>c|d*e\"f.bin", "<>|*\"", false, EINVAL, "a_b_c_d_e_f.bin"},
        {"caf\xC3\xA9: menu.bin", ":", true, EILSEQ, "caf__ menu.bin"},
        {"caf\xC3\xA9.bin", "", true, EILSEQ, "caf_.bin"},
        {"fuse:name.bin", ":", false, EPERM, "fuse_name.bin"},
        {"denied:x.bin", ":", false, EACCES, ""},
        {"time 10:30?.bin", ":?", false, EINVAL, "time 10_30_ (2).bin"}, // the first one is kept
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        refusedChars = r.chars;
        refusedAscii = r.ascii;
        refusedError = r.error;
        AttachmentDecoder::openHook = refusingOpen;
        std::string path = s / r.name;
        AttachmentDecoder::Result result;
        bool ok = AttachmentDecoder::decode({s / "msg.vmf"}, 0, path.c_str(), nullptr, attachUUEncode, nullptr, nullptr,
                                            &result);
        // An empty savedAs, unlike a null one, expects the save to fail, and then no new name may
        // be reported.
        if (r.savedAs && !*r.savedAs) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(result.error, AttachmentDecoder::OUTPUT_FAILED);
            EXPECT_TRUE(result.renamedTo.empty());
            continue;
        }
        ASSERT_TRUE(ok) << AttachmentDecoder::errorStr(result.error);
        std::string saved = r.savedAs ? s / r.savedAs : path;
        // The new name comes back as a full path, and stays empty when the file was saved as
        // asked.
        EXPECT_EQ(result.renamedTo, r.savedAs ? saved : "");
        EXPECT_EQ(slurp(saved), data);
        if (r.savedAs) {
            EXPECT_FALSE(exists(path));
        }
    }
    for (const std::string &n : s.names()) EXPECT_EQ(n.find(".vmdecode-"), std::string::npos) << n;
}

// The same on a real FAT file system, where the machine lets this test mount one.
TEST(FileDecode, SavesOntoARealFatFileSystem) {
    // Lacking rights or tools skips the test and does not fail it. Each skip returns before the
    // unmount guard exists, so nothing is unmounted that was not mounted.
    if (geteuid() != 0) GTEST_SKIP() << "mounting a FAT image needs root";
    if (system("command -v mkfs.vfat >/dev/null 2>&1") != 0) GTEST_SKIP() << "mkfs.vfat (dosfstools) is not installed";
    Scratch s;
    std::string image = s / "fat.img", mnt = s / "mnt";
    fs::create_directories(mnt);
    ASSERT_EQ(system(("truncate -s 4M '" + image + "' && mkfs.vfat '" + image + "' >/dev/null").c_str()), 0);
    // The kernel's driver where there is one, else FAT through FUSE.
    bool fuse = false;
    if (system(("mount -o loop '" + image + "' '" + mnt + "' 2>/dev/null").c_str()) != 0) {
        if (system("command -v fusefat >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no vfat driver in this kernel and fusefat is not installed";
        if (system(("fusefat -o rw+ '" + image + "' '" + mnt + "' >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "neither a loop mount nor fusefat could mount the image";
        fuse = true;
    }
    // Declared after the scratch folder and so destroyed before it: the image has to be unmounted
    // before the folder with the mount point is removed.
    struct Unmount {
        std::string cmd;
        ~Unmount() { (void)!system(cmd.c_str()); }
    } unmount{(fuse ? "fusermount -u '" : "umount '") + mnt + "' 2>/dev/null"};

    std::string data = randomBytes(300, 13);
    spit(s / "msg.vmf", article("file", {}, uuArticle(s, data), 1));
    // FAT allows neither the colon nor the question mark in a name. The refusal comes from the
    // mounted file system itself here, as no hook is set.
    std::string path = mnt + "/notes 10:30?.txt";
    AttachmentDecoder::Result result;
    ASSERT_TRUE(
        AttachmentDecoder::decode({s / "msg.vmf"}, 0, path.c_str(), nullptr, attachUUEncode, nullptr, nullptr, &result))
        << AttachmentDecoder::errorStr(result.error);
    EXPECT_EQ(result.renamedTo, mnt + "/notes 10_30_.txt");
    EXPECT_EQ(slurp(result.renamedTo), data);
}
