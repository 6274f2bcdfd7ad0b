/*
 * Parses an NZB document into memory, tidies one file's segment list and writes a document back as
 * XML. parse feeds the text to expat, whose callbacks drive a Reader: start appends a file as soon
 * as its element opens, characters gathers text, and end stores the finished segment, group or
 * meta row. The Reader keeps the path of open elements and the first error, and an error leaves
 * the result empty. parse does not call check, so until a caller does, segments stand in document
 * order and numbers may repeat.
 */
#include "message/nzb_file.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <unordered_set>

namespace {

// Element names without a namespace prefix ("nzb:file" is "file").
std::string_view localName(const XML_Char *name) {
    std::string_view n(name);
    size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

const XML_Char *attribute(const XML_Char **attrs, const char *name) {
    // expat passes names and values alternately, ended by a null pointer, hence the step of 2.
    for (size_t i = 0; attrs && attrs[i]; i += 2)
        if (localName(attrs[i]) == name) return attrs[i + 1];
    return nullptr;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A decimal number without sign or junk; false past `max`.
bool number(const XML_Char *text, uint64_t max, uint64_t *out) {
    if (!text) return false;
    std::string_view s = trim(text);
    // 20 digits are enough for the largest uint64_t; a longer string is refused even if it is only
    // leading zeros.
    if (s.empty() || s.size() > 20) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        uint64_t d = uint64_t(c - '0');
        // Tests before multiplying, so v cannot wrap. With max 4294967295 and v 429496729, a next
        // digit 5 passes (429496729 is not above 429496729) and 6 fails (the limit drops to
        // 429496728).
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    // out is written only on success, so callers keep their default when an optional attribute is
    // missing or malformed.
    return true;
}

// A Message-ID goes into an NNTP command: printable ASCII only, so a hostile
// NZB cannot add a command of its own.
bool msgidValid(std::string_view id) {
    if (id.empty() || id.size() > 250) return false;
    // Bytes from 0x80 up fail either way: as a signed char they are negative and so below the
    // blank, as an unsigned one they are above '~'.
    for (char c : id)
        if (c <= ' ' || c > '~' || c == '<' || c == '>') return false;
    return true;
}

// State of one parse, reached from the expat callbacks through the user data pointer.
struct Reader {
    XML_Parser parser = nullptr;
    NzbFile *out = nullptr;
    std::vector<std::string> stack; // local names of the open elements
    std::string text;               // of the open segment, group or meta
    std::string metaType;
    NzbFile::Segment segment;
    // Also the stop flag: once it is set, start, end and characters do nothing.
    std::string error;
    bool sawRoot = false;

    // 32 elements may be open at once; the 33rd fails.
    static constexpr size_t depthMax = 32;
    static constexpr size_t textMax = 65536;

    void fail(const std::string &why) {
        if (error.empty()) error = "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " + why;
        // Makes XML_Parse return an error. expat may still deliver a few callbacks after this,
        // which is why the handlers test error first.
        XML_StopParser(parser, XML_FALSE);
    }
    // Whether the open elements are exactly these, from the root.
    bool at(std::initializer_list<const char *> path) const {
        if (stack.size() != path.size()) return false;
        size_t i = 0;
        for (const char *p : path)
            if (stack[i++] != p) return false;
        return true;
    }

    void start(const XML_Char *name, const XML_Char **attrs) {
        if (!error.empty()) return;
        std::string_view n = localName(name);
        if (stack.size() >= depthMax) return fail("elements nested too deeply");
        if (stack.empty()) {
            if (n != "nzb") return fail("the document is not an NZB (its root is <" + std::string(n) + ">)");
            sawRoot = true;
        } else if (n == "file" && at({"nzb"})) {
            NzbFile::File f;
            if (const XML_Char *p = attribute(attrs, "poster")) f.poster = p;
            if (const XML_Char *s = attribute(attrs, "subject")) f.subject = s;
            uint64_t date = 0;
            if (number(attribute(attrs, "date"), uint64_t(INT64_MAX), &date)) f.date = int64_t(date);
            out->files.push_back(std::move(f));
        } else if (n == "segment" && at({"nzb", "file", "segments"})) {
            // Starts from defaults, so a segment without a usable size gets 0 and not the size of
            // the one before.
            segment = NzbFile::Segment();
            uint64_t v = 0;
            if (!number(attribute(attrs, "number"), UINT32_MAX, &v) || v == 0)
                return fail("a segment without a number from 1");
            segment.number = uint32_t(v);
            if (number(attribute(attrs, "bytes"), UINT64_MAX, &v)) segment.bytes = v;
        } else if (n == "meta" && at({"nzb", "head"})) {
            const XML_Char *t = attribute(attrs, "type");
            metaType = t ? t : "";
        }
        // Unknown elements are pushed too. They are otherwise ignored, but anything inside them no
        // longer matches a path, so a segment within one is not taken.
        stack.emplace_back(n);
        text.clear();
    }

    void end() {
        if (stack.empty() || !error.empty()) return;
        // Popped before the tests below, so at() names the parents just as it does in start.
        std::string n = std::move(stack.back());
        stack.pop_back();
        if (n == "segment" && at({"nzb", "file", "segments"})) {
            std::string_view id = trim(text);
            // Takes off one pair of brackets: "<a@b>" becomes "a@b". A bracket still left makes
            // msgidValid refuse the id.
            if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
            if (!msgidValid(id)) return fail("segment " + std::to_string(segment.number) + " has no usable Message-ID");
            segment.msgid = std::string(id);
            // The enclosing file is the last in the list, since start appended it when its element
            // opened.
            out->files.back().segments.push_back(std::move(segment));
        } else if (n == "group" && at({"nzb", "file", "groups"})) {
            std::string_view g = trim(text);
            if (!g.empty()) out->files.back().groups.emplace_back(g);
        } else if (n == "meta" && at({"nzb", "head"})) {
            out->meta.emplace_back(metaType, std::string(trim(text)));
        } else if (n == "file" && at({"nzb"}) && out->files.back().segments.empty()) {
            fail("a file without segments");
        }
        text.clear();
    }

    void characters(const XML_Char *s, int len) {
        if (stack.empty() || !error.empty()) return;
        const std::string &n = stack.back();
        if (n != "segment" && n != "group" && n != "meta") return;
        // expat may hand over one run of text in several calls, so the limit applies to the sum
        // and the pieces are appended.
        if (text.size() + size_t(len) > textMax) return fail("the text of <" + n + "> is too long");
        text.append(s, size_t(len));
    }
};

} // namespace

bool NzbFile::parse(std::string_view text, NzbFile *out, std::string *error) {
    *out = NzbFile();
    // Returns false so that each refusal is a single return statement; error may be null.
    auto refuse = [error](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    if (text.size() > sizeMax) return refuse("the file is larger than " + std::to_string(sizeMax >> 20) + " MB");
    Reader r;
    r.out = out;
    // Made without namespace processing, so names arrive with the prefix as written, which
    // localName cuts off. The null encoding leaves the choice to the document.
    r.parser = XML_ParserCreate(nullptr);
    if (!r.parser) return refuse("out of memory");
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(
        r.parser,
        [](void *u, const XML_Char *name, const XML_Char **attrs) { static_cast<Reader *>(u)->start(name, attrs); },
        [](void *u, const XML_Char *) { static_cast<Reader *>(u)->end(); });
    XML_SetCharacterDataHandler(
        r.parser, [](void *u, const XML_Char *s, int len) { static_cast<Reader *>(u)->characters(s, len); });
    // No entity of the document's own: nothing expands, however it nests.
    XML_SetEntityDeclHandler(r.parser, [](void *u, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                                          const XML_Char *, const XML_Char *, const XML_Char *) {
        static_cast<Reader *>(u)->fail("entity declarations are not allowed");
    });
    // The external DTD that a DOCTYPE names, such as the one write puts out, is not read.
    XML_SetParamEntityParsing(r.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    bool ok = true;
    // Fed in pieces: expat takes an int length.
    for (size_t at = 0; ok;) {
        // At most 16 MiB a piece. When the size is an exact multiple, the last full piece is
        // already marked final; an empty text goes in as one final piece of length 0.
        size_t n = std::min<size_t>(text.size() - at, size_t(1) << 24);
        bool last = at + n == text.size();
        if (XML_Parse(r.parser, text.data() + at, int(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            // A reason set by fail comes first; expat's own message is used only when the XML
            // itself is at fault.
            if (r.error.empty())
                r.error = "line " + std::to_string(XML_GetCurrentLineNumber(r.parser)) + ": " +
                          XML_ErrorString(XML_GetErrorCode(r.parser));
            ok = false;
        }
        at += n;
        if (last) break;
    }
    XML_ParserFree(r.parser);
    if (ok && !r.sawRoot) r.error = "the document is not an NZB";
    if (ok && r.error.empty() && out->files.empty()) r.error = "the NZB lists no files";
    if (!r.error.empty()) {
        *out = NzbFile();
        return refuse(r.error);
    }
    return true;
}

NzbFile::Problems NzbFile::check(File *file) {
    Problems p;
    std::vector<Segment> &s = file->segments;
    // Stable, so of two segments with the same number the one listed first in the document stays
    // in front and is the one kept.
    std::stable_sort(s.begin(), s.end(), [](const Segment &a, const Segment &b) { return a.number < b.number; });
    std::vector<Segment> kept;
    std::unordered_set<std::string> ids;
    for (Segment &seg : s) {
        // Compares with the last kept segment, not the last seen. If the first segment 2 is
        // dropped for its Message-ID, a second segment 2 with a new one is still kept. A number
        // listed three times is reported once.
        if (!kept.empty() && kept.back().number == seg.number) {
            if (p.repeated.empty() || p.repeated.back() != seg.number) p.repeated.push_back(seg.number);
            continue;
        }
        // A number dropped here is also listed as absent below, if it lies under the highest kept
        // one and no other segment supplies it.
        if (!ids.insert(seg.msgid).second) {
            p.sameMsgid.push_back(seg.number);
            continue;
        }
        if (seg.bytes == 0) p.sizeUnknown.push_back(seg.number);
        kept.push_back(std::move(seg));
    }
    s = std::move(kept);
    uint32_t next = 1;
    // Numbers are now distinct and ascending. With 2 and 5 kept, next runs from 1 and lists 1,
    // then from 3 and lists 3 and 4.
    for (const Segment &seg : s) {
        // A list of millions of absent numbers helps nobody: the first thousand.
        for (; next < seg.number && p.absent.size() < 1000; ++next) p.absent.push_back(next);
        next = seg.number + 1;
    }
    return p;
}

namespace {
// Joins runs of consecutive numbers: 3, 4, 5, 9 gives "3-5, 9".
std::string numbers(const std::vector<uint32_t> &v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        size_t j = i;
        while (j + 1 < v.size() && v[j + 1] == v[j] + 1) ++j;
        if (!out.empty()) out += ", ";
        out += std::to_string(v[i]);
        if (j > i) out += "-" + std::to_string(v[j]);
        i = j;
    }
    return out;
}
} // namespace

std::string NzbFile::Problems::text() const {
    std::string out;
    auto add = [&out](const char *what, const std::vector<uint32_t> &v) {
        // Empty lists add neither label nor separator, so the text is empty when there is no
        // problem.
        if (v.empty()) return;
        if (!out.empty()) out += "; ";
        out += what + numbers(v);
    };
    add("segments not in the NZB: ", absent);
    add("segment numbers listed twice (the first kept): ", repeated);
    add("segments repeating an earlier Message-ID (dropped): ", sameMsgid);
    add("segments without a size: ", sizeUnknown);
    return out;
}

std::string NzbFile::subjectName(std::string_view subject) {
    size_t q = subject.find('"');
    if (q != std::string_view::npos) {
        size_t e = subject.find('"', q + 1);
        // Empty quotes, or a quote without its partner, fall through to the rules below.
        if (e != std::string_view::npos && e > q + 1) return std::string(subject.substr(q + 1, e - q - 1));
    }
    std::string_view s = subject;
    // Cut first, so that a part count after " yEnc" goes with it and one before it comes to the
    // end: "a.bin (1/9) yEnc (1/20)" becomes "a.bin (1/9)", then "a.bin".
    size_t cut = s.find(" yEnc");
    if (cut != std::string_view::npos) s = s.substr(0, cut);
    // Only the last group goes, and only at the very end: "photo (old) (1/2)" keeps "photo (old)".
    cut = s.rfind(" (");
    if (cut != std::string_view::npos && s.back() == ')') s = s.substr(0, cut);
    return std::string(trim(s));
}

namespace {
// XML text: the five special characters escaped, and the control characters
// XML 1.0 has no place for left out.
std::string xml(std::string_view s) {
    std::string out;
    for (char ch : s) {
        // Unsigned, because the bytes of UTF-8 sequences would be negative in a signed char and be
        // dropped as control characters.
        unsigned char c = static_cast<unsigned char>(ch);
        if (ch == '&') out += "&amp;";
        else if (ch == '<') out += "&lt;";
        else if (ch == '>') out += "&gt;";
        else if (ch == '"') out += "&quot;";
        else if (c < 0x20 && ch != '\t') continue;
        else out += ch;
    }
    return out;
}
} // namespace

std::string NzbFile::write(const NzbFile &nzb) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                      "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" "
                      "\"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n"
                      "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    if (!nzb.meta.empty()) {
        out += " <head>\n";
        for (const auto &[type, value] : nzb.meta)
            out += "  <meta type=\"" + xml(type) + "\">" + xml(value) + "</meta>\n";
        out += " </head>\n";
    }
    for (const File &f : nzb.files) {
        out += " <file poster=\"" + xml(f.poster) + "\" date=\"" + std::to_string(f.date) + "\" subject=\"" +
               xml(f.subject) + "\">\n  <groups>\n";
        for (const std::string &g : f.groups) out += "   <group>" + xml(g) + "</group>\n";
        out += "  </groups>\n  <segments>\n";
        // Written in the order held, without sorting. An unknown size goes out as 0, which parse
        // reads back as 0.
        for (const Segment &s : f.segments)
            out += "   <segment bytes=\"" + std::to_string(s.bytes) + "\" number=\"" + std::to_string(s.number) +
                   "\">" + xml(s.msgid) + "</segment>\n";
        out += "  </segments>\n </file>\n";
    }
    out += "</nzb>\n";
    return out;
}
