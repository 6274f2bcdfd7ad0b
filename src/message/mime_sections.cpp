/*
 * Reads the header blocks of a MIME message and moves through its body to the section to show or
 * the attachment to decode. Header lines pass through to HeaderBlock, while the raw Content-Type
 * and Content-Disposition values are kept aside for parameter lookup: names and character sets
 * come from there. Searches depend on reading in file order, because a header names the boundary
 * that later lines are compared with. Finding an attachment starts over from the beginning of the
 * file; choosing the section to show goes on from the current position, after the top header has
 * been read.
 */
#include "message/mime_sections.h"

#include <algorithm>
#include <map>

#include "files/file_types.h"
#include "message/binary_text.h"
#include "message/yenc_decoder.h"

namespace {

constexpr const char *octetStream = "application/octet-stream";
constexpr const char *noneValue = "<None>";
constexpr size_t extensionMax = 20; // as far as an extension is looked up
constexpr size_t pathMax = 300;
constexpr unsigned continuationMax = 999;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Turns the placeholder "<None>" into an empty view, so callers need just one test for a missing
// value. The view points into `v`, which must outlive it.
std::string_view value(const std::string &v) { return v == noneValue ? std::string_view() : std::string_view(v); }

bool equalNoCase(std::string_view a, std::string_view b) { return Text::cmp(a, b, false) == 0; }

// Characters an attachment name loses: C0 and C1 controls, DEL, and the
// direction marks and overrides that can make "exe.txt" look like "txt.exe".
bool nameDropped(uint32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// Expects one complete UTF-8 sequence, as measured by utf8SequenceLength; an empty one would be
// read out of range. E2 80 AE gives 2, then 2 * 64 + 0 = 0x80, then 0x80 * 64 + 0x2E = 0x202E, one
// of the dropped direction overrides.
uint32_t codePoint(std::string_view seq) {
    unsigned char b = (unsigned char)seq[0];
    if (seq.size() == 1) return b;
    uint32_t cp = b & (seq.size() == 2 ? 0x1F : seq.size() == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < seq.size(); ++k) cp = (cp << 6) | ((unsigned char)seq[k] & 0x3F);
    return cp;
}

// The -1 is what lets percentDecode tell an escape from a plain percent sign.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// RFC 2231 section 4: %XX escapes in an extended value.
std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        int h, l;
        // Both digits must lie inside the text: "%41" becomes "A", while "%4" at the end and "%zz"
        // are copied unchanged.
        if (s[i] == '%' && i + 2 < s.size() && (h = hexValue(s[i + 1])) >= 0 && (l = hexValue(s[i + 2])) >= 0) {
            out.push_back(char(h * 16 + l));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// charset'language'text of an extended value; the charset name goes to `charset`.
// Quotes around the text, which some senders add, are not part of it.
std::string_view extendedSplit(std::string_view v, std::string *charset) {
    // "utf-8'en'a%20b" puts "utf-8" into `charset` and returns "a%20b", still escaped. With fewer
    // than two apostrophes the whole value is returned and `charset` is left alone; apostrophes
    // after the second belong to the text.
    size_t a = v.find('\'');
    if (a == std::string_view::npos) return v;
    size_t b = v.find('\'', a + 1);
    if (b == std::string_view::npos) return v;
    charset->assign(v.substr(0, a));
    v = v.substr(b + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

struct Param {
    std::string name;  // lower case
    std::string value; // quotes and escapes removed
};

// The parameters after the bare value (RFC 2045 section 5.1), tolerant of the
// usual damage: blanks around "=", a missing closing quote, stray semicolons.
std::vector<Param> paramList(std::string_view v) {
    // Duplicates stay in the list in their original order, which lets callers decide that the
    // first one counts.
    std::vector<Param> list;
    size_t i = 0;
    bool quoted = false;
    for (; i < v.size(); ++i) {
        // Skips the bare value, such as "text/plain". A semicolon inside quotes does not end it,
        // and a value without any other semicolon has no parameters.
        if (v[i] == '"') quoted = !quoted;
        else if (v[i] == ';' && !quoted) break;
    }
    while (i < v.size()) {
        while (i < v.size() && (v[i] == ';' || Text::isSpace(v[i]))) ++i;
        size_t n = i;
        while (i < v.size() && v[i] != '=' && v[i] != ';') ++i;
        std::string_view name = Text::trim(v.substr(n, i - n));
        // A word without "=" is dropped. The index stays on the semicolon, which the next round
        // skips.
        if (i >= v.size() || v[i] == ';') continue;
        ++i;
        while (i < v.size() && Text::isSpace(v[i])) ++i;
        std::string val;
        if (i < v.size() && v[i] == '"') {
            for (++i; i < v.size() && v[i] != '"'; ++i) {
                // The character after a backslash is taken literally, so an escaped quote does not
                // close the value.
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                val.push_back(v[i]);
            }
            while (i < v.size() && v[i] != ';') ++i;
        } else {
            size_t b = i;
            while (i < v.size() && v[i] != ';') ++i;
            val.assign(Text::trim(v.substr(b, i - b)));
        }
        // Names are stored in lower case, so a lookup has to lower its own name first, as paramGet
        // does.
        if (!name.empty()) list.push_back({Text::lowerStr(name), std::move(val)});
    }
    return list;
}

// Cuts a text to at most `max` bytes at a UTF-8 character boundary.
void cutUTF8(std::string *s, size_t max) {
    if (s->size() <= max) return;
    // Byte `cut` is the first one to go. If it is a continuation byte, its character would be
    // split, so the cut moves back to the lead byte: 61 C3 A9 cut to 2 bytes keeps just 61.
    size_t cut = max;
    while (cut > 0 && ((unsigned char)(*s)[cut] & 0xC0) == 0x80) --cut;
    s->resize(cut);
}

} // namespace

// --- text -------------------------------------------------------------------

bool MimeSections::utf8Valid(std::string_view t) { return Charset::utf8Valid(t); }

void MimeSections::utf8Repair(std::string_view t, std::string *out) { Charset::utf8Repair(t, out); }

// Replaces `out` and leaves valid UTF-8 in it even when the conversion fails: ASCII bytes are then
// kept and every other byte becomes one U+FFFD.
void MimeSections::textToUTF8(Charset::Id charset, std::string_view text, std::string *out, Charset::ConvState *state) {
    out->clear();
    if (text.empty()) return;
    if (charset == Charset::UTF8) {
        utf8Repair(text, out);
        return;
    }
    if (Charset::convert(Charset::makeValid(charset), text, Charset::UTF8, out, state) && utf8Valid(*out)) return;
    out->clear();
    for (char c : text) {
        if ((unsigned char)c < 0x80) out->push_back(c);
        else out->append("\xEF\xBF\xBD"); // U+FFFD
    }
}

// Gives 1 for a line, 0 at the end of the file and -1 on an error or a null file. A line longer
// than the buffer arrives in several pieces, which are joined here. Text beyond `max` is dropped
// but still read, so that the next call starts at the next line and not in the middle of this one.
int MimeSections::readLine(TextFile *file, std::string *line, size_t max) {
    line->clear();
    if (!file) return -1;
    char buf[TextFile::fileLineMax + 1];
    bool any = false;
    for (;;) {
        DiskFile::Error e = file->read(buf, sizeof buf);
        // A last line whose pieces were followed by the end of the file still counts as a line;
        // the next call reports the end.
        if (e == DiskFile::END_OF_FILE) return any ? 1 : 0;
        if (e != DiskFile::OK && e != DiskFile::LINE_TOO_LONG) return -1;
        any = true;
        if (line->size() < max) {
            std::string_view piece(buf);
            line->append(piece.substr(0, max - line->size()));
        }
        if (e == DiskFile::OK) return 1;
    }
}

// --- names ------------------------------------------------------------------

std::string MimeSections::filenameFixup(std::string_view name) {
    // Both kinds of slash count, whatever system the sender used: "C:\dir\a.txt" becomes "a.txt".
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name = name.substr(slash + 1);
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        size_t n = Charset::utf8SequenceLength(name.substr(i));
        if (!n) { // a byte outside UTF-8
            out.push_back('_');
            ++i;
            continue;
        }
        if (!nameDropped(codePoint(name.substr(i, n)))) out.append(name.substr(i, n));
        i += n;
    }
    // No hidden files, and never "." or "..": a name of dots alone keeps one "_"
    // for each, so that the attachment still has a name.
    size_t lead = 0;
    while (lead < out.size() && (out[lead] == '.' || out[lead] == ' ')) ++lead;
    // "..." becomes "___". An empty name, or one of spaces alone, gives an empty string, which
    // savePath and attachName treat as no name.
    if (lead == out.size()) {
        std::string dots;
        for (char c : out)
            if (c == '.') dots.push_back('_');
        return dots;
    }
    out.erase(0, lead);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.size() > nameMax) {
        // A name that is too long loses the end of its stem and keeps its extension. extLen
        // includes the dot, hence the + 1. A longer tail after the last dot does not count as an
        // extension and is cut like the rest.
        size_t dot = out.rfind('.');
        size_t extLen = dot == std::string::npos ? 0 : out.size() - dot;
        if (dot == 0 || extLen > extensionMax + 1) extLen = 0;
        std::string stem = out.substr(0, out.size() - extLen);
        cutUTF8(&stem, nameMax - extLen);
        out = stem + out.substr(out.size() - extLen);
    }
    return out;
}

// "/home//" and "x/a.txt" give "/home/a.txt". A path over the limit is refused rather than
// shortened, and on any failure `path` is left empty.
bool MimeSections::savePath(std::string_view dir, std::string_view name, std::string *path) {
    path->clear();
    std::string leaf = filenameFixup(name);
    if (leaf.empty() || dir.empty()) return false;
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    std::string p(dir);
    // The root directory already ends in a slash and must not get a second one.
    if (p != "/") p.push_back('/');
    p += leaf;
    if (p.size() > pathMax) return false;
    *path = std::move(p);
    return true;
}

void MimeSections::filenameToMIME(const char *filename, std::string *mimeType) {
    std::string t;
    if (filename && FileTypes::typeString(filename, &t) && !t.empty()) *mimeType = t;
    else *mimeType = octetStream;
}

// Collects three spellings of a parameter in one pass and then picks one: numbered pieces (name*0,
// name*1) before the extended form (name*), and that before the plain form. Senders may give
// several of them for the benefit of older readers. Returns false with an empty `out` when nothing
// usable is found.
bool MimeSections::paramGet(std::string_view v, std::string_view name, std::string *out, Charset::Id charset) {
    out->clear();
    std::string want = Text::lowerStr(name);
    std::string plain, extended;
    bool havePlain = false, haveExtended = false;
    std::map<unsigned, std::pair<std::string, bool>> parts;
    for (Param &p : paramList(v)) {
        if (p.name == want) {
            // The first of several equal parameters wins; the extended and numbered forms below
            // follow the same rule.
            if (!havePlain) plain = std::move(p.value);
            havePlain = true;
            continue;
        }
        // The wanted name must be followed directly by "*": for "filename", "filename*0*" passes
        // and "filenames" does not.
        if (p.name.size() <= want.size() || p.name.compare(0, want.size(), want) != 0 || p.name[want.size()] != '*')
            continue;
        std::string_view rest = std::string_view(p.name).substr(want.size() + 1);
        if (rest.empty()) {
            if (!haveExtended) extended = std::move(p.value);
            haveExtended = true;
            continue;
        }
        // For "filename*1*" the rest is "1*": the final star marks the piece as percent-encoded,
        // and the number is 1.
        bool ext = rest.back() == '*';
        if (ext) rest.remove_suffix(1);
        // stoul throws on text that is not a number or is too large. At most three digits rule out
        // both.
        if (rest.empty() || rest.size() > 3 || !std::all_of(rest.begin(), rest.end(), Text::isDigit)) continue;
        unsigned n = unsigned(std::stoul(std::string(rest)));
        if (n <= continuationMax && !parts.count(n)) parts[n] = {std::move(p.value), ext};
    }

    // RFC 2231 section 3: continuations from *0 on, without gaps; section 4: the
    // first extended piece names the character set.
    std::string bytes, setName;
    bool encoded = false;
    // Without piece 0 the other pieces are ignored and a simpler form is used. A gap ends the
    // value: of pieces 0, 1 and 3, the first two are joined.
    if (parts.count(0)) {
        for (unsigned n = 0; parts.count(n); ++n) {
            const auto &[text, extMarked] = parts[n];
            std::string_view t = text;
            // A first piece that starts with an empty set and language ("''") was
            // meant as an extended one, though its name lacks the "*".
            bool ext = extMarked || (n == 0 && t.compare(0, 2, "''") == 0);
            if (ext) {
                // Only piece 0 carries the character set; later marked pieces are just unescaped.
                // The pieces are joined as bytes and converted together at the end, because a
                // character may be split between two of them.
                if (n == 0) t = extendedSplit(t, &setName);
                bytes += percentDecode(t);
                encoded = true;
            } else {
                bytes += text;
            }
            // Tested after appending, so the last piece may go past the limit; the final cut
            // brings the result back to it.
            if (bytes.size() > HeaderBlock::assembledMax) break;
        }
    } else if (haveExtended) {
        bytes = percentDecode(extendedSplit(extended, &setName));
        encoded = true;
    } else if (havePlain) {
        // Not allowed by RFC 2047 section 5, but widely sent: encoded words in a
        // quoted parameter.
        std::string d;
        HeaderBlock::headerDecode(&d, plain, charset);
        // The placeholder stands for an empty result here, so `out` stays empty and the lookup
        // reports false.
        if (d != noneValue) utf8Repair(d, out);
        return !out->empty();
    } else {
        return false;
    }
    // An extended value without its set's name is ASCII by RFC 2231; UTF-8 is
    // what senders that leave it out mostly mean.
    Charset::Id cs = charset;
    if (encoded) cs = setName.empty() ? (utf8Valid(bytes) ? Charset::UTF8 : charset) : Charset::fromName(setName);
    // For a set that is not known, the bytes decide: valid UTF-8 is taken as such, anything else
    // as Windows-1252. A single byte E9 is not valid UTF-8 and so becomes the "é" of Windows-1252.
    if (!Charset::isValid(cs)) cs = utf8Valid(bytes) ? Charset::UTF8 : Charset::WINDOWS_1252;
    textToUTF8(cs, bytes, out);
    // The conversion can make the text longer, so the limit has to be applied again, without
    // splitting a character.
    cutUTF8(out, HeaderBlock::assembledMax);
    return !out->empty();
}

// --- header blocks ----------------------------------------------------------

void MimeSections::clear() {
    hdr.clear();
    // The raw values describe the blocks held in `hdr`, so both must be reset together.
    raw_[0] = raw_[1] = Raw{};
}

// Slot 0 belongs to the message's own header and slot 1 to the section read last. The blocks are
// told apart by address, so this holds only while HeaderBlock returns references to its own
// members.
const MimeSections::Raw &MimeSections::rawCurrent() const { return &hdr.current() == &hdr.top() ? raw_[0] : raw_[1]; }

// HeaderBlock does the parsing. The wrapper around the source hands it the same lines and only
// watches them go by, keeping the two fields whose parameters are needed in full.
bool MimeSections::read(const HeaderBlock::LineSource &source) {
    bool start = true;
    std::string *field = nullptr;
    HeaderBlock::LineSource watch = [&](std::string *line) -> int {
        int r = source(line);
        if (r <= 0) return r;
        // HeaderBlock has begun the block when it asks for its first line.
        Raw &raw = &hdr.current() == &hdr.top() ? raw_[0] : raw_[1];
        // Clears the slot on the first line of a block, so that a section without a Content-Type
        // does not inherit the one of the section before it.
        if (start) {
            raw = Raw{};
            start = false;
            field = nullptr;
        }
        if (line->empty()) {
            start = true;
            return r;
        }
        if (isBlank((*line)[0])) {
            // A folded line is added with its leading blank to the field it continues. After any
            // other header `field` is null and the line is passed over.
            if (field && field->size() < HeaderBlock::assembledMax)
                field->append(line->substr(0, HeaderBlock::assembledMax - field->size()));
            return r;
        }
        // Reset before the colon test, so that lines folded under an unrelated or broken header do
        // not end up in the Content-Type.
        field = nullptr;
        size_t colon = line->find(':');
        if (colon == std::string::npos) return r;
        std::string_view name = Text::trim(std::string_view(*line).substr(0, colon));
        if (equalNoCase(name, "Content-Type")) field = &raw.contentType;
        else if (equalNoCase(name, "Content-Disposition")) field = &raw.disposition;
        // A repeated header replaces the earlier value. With nothing after the colon, substr
        // starts exactly at the end and gives an empty string.
        if (field) field->assign(line->substr(colon + 1, HeaderBlock::assembledMax));
        return r;
    };
    return hdr.read(watch);
}

bool MimeSections::read(TextFile *file) {
    return read([file](std::string *line) -> int { return readLine(file, line, HeaderBlock::assembledMax); });
}

// --- boundaries -------------------------------------------------------------

bool MimeSections::boundaryFind(std::string_view line, bool *closing) const {
    // Compares the line with each known boundary in full. For the boundary "ab", "--ab" opens a
    // section and "--ab--" closes the group, while "--abc" goes on to the next slot and may match
    // "abc" there. The line must come without its line end.
    if (closing) *closing = false;
    if (line.size() < 3 || line[0] != '-' || line[1] != '-') return false;
    for (size_t i = 0; i < HeaderBlock::boundaryMax; ++i) {
        const std::string &b = hdr.boundary(i);
        if (b.empty() || line.compare(2, b.size(), b) != 0) continue;
        if (line.size() == b.size() + 2) return true;
        if (line.size() == b.size() + 4 && line[b.size() + 2] == '-' && line[b.size() + 3] == '-') {
            if (closing) *closing = true;
            return true;
        }
    }
    return false;
}

bool MimeSections::boundary(std::string_view line, bool *closing) const { return boundaryFind(line, closing); }

// Zero means that no header so far has named a boundary; callers then treat the body as one piece.
size_t MimeSections::boundaryCount() const {
    size_t n = 0;
    for (size_t i = 0; i < HeaderBlock::boundaryMax; ++i)
        if (!hdr.boundary(i).empty()) ++n;
    return n;
}

// --- choosing the section to show -------------------------------------------

bool MimeSections::sectionIsText(const Section &s) {
    return s.content == HeaderBlock::contentText && HeaderBlock::encodingIsViewable(s.encoding);
}

bool MimeSections::sectionIsHTML(const Section &s) {
    return s.content == HeaderBlock::contentHtml && HeaderBlock::encodingIsViewable(s.encoding);
}

// Lists the text and HTML sections that come before the first attachment. The top header must have
// been read, or no boundary is known. True with an empty list means that there was nothing to
// show; false means that reading failed.
bool MimeSections::sectionScan(TextFile *file, std::vector<Section> *list) {
    std::string line;
    for (;;) {
        int r = readLine(file, &line, TextFile::fileLineMax);
        if (r == 0) return true;
        if (r < 0) return false;
        // What follows a begin line is binary data, not sections.
        if (BinaryText::uuLineStart(line, nullptr) || YencDecoder::isBeginLine(line)) return true;
        bool closing;
        // A closing line ends only the inner group. Sections of an outer one may follow, so the
        // scan goes on.
        if (!boundary(line, &closing) || closing) continue;
        // Taken after the boundary line and before the section's header, so that gotoSection can
        // return here and read that header again.
        uint64_t at = file->offset();
        if (!read(file)) return false;
        const HeaderBlock::Data &s = hdr.section();
        switch (s.content) {
        case HeaderBlock::contentPartial:
        case HeaderBlock::contentAlternative:
        case HeaderBlock::contentMixed:
        case HeaderBlock::contentRelated:
        case HeaderBlock::contentMultipart:
            // Its own parts follow; its boundary is known now.
            continue;
        case HeaderBlock::contentText:
        case HeaderBlock::contentHtml:
            if (!equalNoCase(value(s.values[HeaderBlock::vsContentDescription]), "signature"))
                list->push_back({at, s.content, HeaderBlock::encodingMakeValid(s.encoding), s.disposition == 1});
            continue;
        default:
            // Sections after the first attachment are not shown.
            return true;
        }
    }
}

// The first section of each sort wins. The result points into `list` and is valid only as long as
// the list is unchanged; null means that nothing fits.
const MimeSections::Section *MimeSections::sectionSelect(const std::vector<Section> &list, bool preferHtml) {
    // Sections in a transfer encoding the view reads as it stands come first; base64
    // text is decoded rather than passed over, unless it is an attachment of its own.
    const Section *text = nullptr, *html = nullptr, *text64 = nullptr, *html64 = nullptr;
    for (const Section &s : list) {
        bool b64 = s.encoding == HeaderBlock::encBase64 && !s.attachment;
        if (!text && sectionIsText(s)) text = &s;
        if (!html && sectionIsHTML(s)) html = &s;
        if (!text64 && b64 && s.content == HeaderBlock::contentText) text64 = &s;
        if (!html64 && b64 && s.content == HeaderBlock::contentHtml) html64 = &s;
    }
    // base64 fills in within its own kind before the kinds are compared. With preferHtml, a base64
    // HTML section is therefore chosen over plain text that could be shown directly.
    if (!text) text = text64;
    if (!html) html = html64;
    // Without HTML the plain alternative is shown whenever there is one.
    if (preferHtml) return html ? html : text;
    return text ? text : html;
}

// On entry *html says whether HTML is preferred, on success whether HTML was found. The preference
// is read first because the next line overwrites it. On success the file stands at the first line
// of the section's body.
bool MimeSections::gotoSection(TextFile *file, bool *html) {
    bool prefer = html && *html;
    if (html) *html = false;
    if (!file) return false;
    // Without boundaries the body itself is the section, and the file already stands at it. A
    // piece of a split message is refused here.
    if (boundaryCount() == 0) {
        if (hdr.top().content == HeaderBlock::contentPartial) return false;
        if (html) *html = hdr.top().content == HeaderBlock::contentHtml;
        return true;
    }
    std::vector<Section> list;
    if (!sectionScan(file, &list)) return false;
    const Section *s = sectionSelect(list, prefer);
    if (!s) return false;
    if (file->position(DiskFile::FROM_START, int64_t(s->offset)) != DiskFile::OK || file->offset() != s->offset)
        return false;
    // The scan has gone past the chosen section, so its header is read again. This makes it the
    // current block, which sectionCharset relies on, and moves the file on to the body.
    if (!read(file)) return false;
    if (html) *html = hdr.section().content == HeaderBlock::contentHtml;
    return true;
}

// --- attachments ------------------------------------------------------------

bool MimeSections::partialStart() const {
    // True for part 1 of a split message while only the outer header has been read.
    return hdr.top().content == HeaderBlock::contentPartial && hdr.top().number == 1 && hdr.blocks() < 2;
}

bool MimeSections::sectionCharset(Charset::Id *charset) const {
    // The message's own header does not count here. On false `charset` is untouched, so the caller
    // can keep its default.
    if (hdr.blocks() < 2 || &hdr.current() == &hdr.top()) return false;
    std::string name;
    for (const Param &p : paramList(raw_[1].contentType))
        if (p.name == "charset") {
            name = p.value;
            break;
        }
    Charset::Id cs = Charset::fromName(Text::trim(std::string_view(name)));
    if (!Charset::isValid(cs)) return false;
    if (charset) *charset = cs;
    return true;
}

// The "filename" of Content-Disposition comes before the "name" of Content-Type. A name that is
// empty after the clean-up counts as none.
bool MimeSections::attachName(const Raw &raw, std::string *name) const {
    Charset::Id cs = hdr.charsetGet();
    std::string found;
    if (raw.contentType.empty() && raw.disposition.empty()) {
        // Read through HeaderBlock alone: only its own file-name slot is known.
        found = std::string(value(hdr.current().values[HeaderBlock::vsFilename]));
    } else if (!paramGet(raw.disposition, "filename", &found, cs)) {
        (void)paramGet(raw.contentType, "name", &found, cs);
    }
    *name = filenameFixup(found);
    return !name->empty();
}

// Tells whether the current block is an attachment that can be saved. base64 data counts even
// without a disposition, but a usable name is needed in either case. Each output may be null, and
// none is written unless the result is true.
bool MimeSections::attachment(std::string *filename, std::string *mimeType, AttachType *type) const {
    const HeaderBlock::Data &d = hdr.current();
    if (d.disposition != 1 && d.encoding != HeaderBlock::encBase64) return false;
    // Later parts of a message/partial article only continue the data of part 1.
    if (hdr.top().content == HeaderBlock::contentPartial && hdr.top().number > 1) return false;
    std::string name, mime;
    if (!attachName(rawCurrent(), &name)) return false;
    switch (d.content) {
    case HeaderBlock::contentNone:
    case HeaderBlock::contentText:
    case HeaderBlock::contentHtml: mime = std::string(value(d.values[HeaderBlock::vsContentType])); break;
    // application/octet-stream says nothing about the content, so the type is looked up by the
    // file name instead. Text sections keep the type they declare.
    case HeaderBlock::contentOctetStream: filenameToMIME(name.c_str(), &mime); break;
    default: return false;
    }
    if (mime.empty()) mime = octetStream;
    if (filename) *filename = std::move(name);
    if (mimeType) *mimeType = std::move(mime);
    if (type)
        *type = d.encoding == HeaderBlock::encBase64   ? attachBase64
                : d.encoding == HeaderBlock::encQuoted ? attachQuoted
                                                       : attachInline;
    return true;
}

// Expects the top header to have been read. Stops at the first section whose data is stored as
// `type`, with the file at the start of that data.
bool MimeSections::gotoMime(TextFile *file, AttachType type) {
    AttachType kind;
    // A message may itself be the attachment, without any sections. The kind is set only when
    // attachment returns true, so the order of the two tests matters.
    if (attachment(nullptr, nullptr, &kind) && kind == type) return true;
    // A later part of a split message has no header for the attachment: its body simply continues
    // the data, and the file is already there.
    if (hdr.top().content == HeaderBlock::contentPartial && hdr.top().number > 1) return true;
    if (boundaryCount() == 0) return false;
    std::string line;
    for (;;) {
        if (readLine(file, &line, TextFile::fileLineMax) <= 0) return false;
        bool closing;
        if (!boundary(line, &closing) || closing) continue;
        if (!read(file)) return false;
        if (attachment(nullptr, nullptr, &kind) && kind == type) return true;
    }
}

// Reads from the start of the file up to `offset`, so that the boundaries in force there are known
// to a caller that enters the message in the middle. If a boundary line ends exactly at `offset`,
// the section header behind it is left unread.
bool MimeSections::boundariesAt(TextFile *file, uint64_t offset) {
    clear();
    if (!file || file->rewind() != DiskFile::OK || !read(file)) return false;
    std::string line;
    while (file->offset() < offset) {
        if (readLine(file, &line, TextFile::fileLineMax) <= 0) return false;
        bool closing;
        // A section's header names the boundary of the parts it holds.
        if (boundary(line, &closing) && !closing && file->offset() < offset && !read(file)) return false;
    }
    return true;
}

bool MimeSections::gotoUuencode(TextFile *file) {
    std::string line;
    for (;;) {
        // The position is taken before the line is read, so that the file can be set back and the
        // decoder gets the matching line itself.
        uint64_t at = file->offset();
        if (readLine(file, &line, TextFile::fileLineMax) <= 0) return false;
        // A continuation part of a multi-part posting starts with data, no begin line.
        if (BinaryText::uuLineStart(line, nullptr) || BinaryText::uuLineData(line))
            return file->position(DiskFile::FROM_START, int64_t(at)) == DiskFile::OK && file->offset() == at;
    }
}

bool MimeSections::gotoYenc(TextFile *file) {
    std::string line;
    for (;;) {
        uint64_t at = file->offset();
        if (readLine(file, &line, TextFile::fileLineMax) <= 0) return false;
        // Only a yEnc begin line counts here, unlike in the uuencode search, which also accepts a
        // line of data.
        if (YencDecoder::lineBegin(line, nullptr))
            return file->position(DiskFile::FROM_START, int64_t(at)) == DiskFile::OK && file->offset() == at;
    }
}

// Starts from the beginning, whatever was read before. The top header is read for every type, so
// uuencode and yEnc searches look at the body alone. The range test relies on the order of
// AttachType, with attachBase64 first and attachQuoted last; the three MIME encodings remain for
// gotoMime.
bool MimeSections::gotoAttachment(TextFile *file, AttachType type) {
    clear();
    if (!file || file->rewind() != DiskFile::OK) return false;
    if (!read(file) || type < attachBase64 || type > attachQuoted) return false;
    if (type == attachUUEncode) return gotoUuencode(file);
    if (type == attachYEnc) return gotoYenc(file);
    return gotoMime(file, type);
}
