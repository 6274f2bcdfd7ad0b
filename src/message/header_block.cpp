/*
 * Turns header lines into stored values and builds the headers of outgoing articles. On reading,
 * lines pass from a source through readBlock, add and process, and end() then decodes the values
 * and splits From into author and email. The first block fills top_ and later ones fill section_,
 * with cur_ pointing to the one in use, so a block must be ended before the next one starts. The
 * headerInfo table serves both directions: process finds the slot and parse method there, and
 * writeAll takes its order from it. write() clears the object first, so it replaces whatever was
 * read before.
 */
#include "message/header_block.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/clock.h"
#include "message/date_parser.h"
#include "message/wrapper.h"

namespace {

// Stands for an absent value, both stored in the author and email slots and returned by string().
// string() hands out a reference to it, so it has to outlive the calls.
const std::string noneValue = "<None>";

bool isTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimView(std::string_view s) {
    while (!s.empty() && isTrimSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isTrimSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Guards the std::stoul calls below, which would throw on an empty or non-numeric text. The length
// limit also keeps the result in range: eight digits give at most 99999999, which fits a uint32_t.
bool allDigits(std::string_view s, size_t maxLen) {
    if (s.empty() || s.size() > maxLen) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The search ends at the row with a null name, so a table passed here must have one. The caller
// picks the value that means "not found".
uint32_t tableValue(const Text::Index *table, std::string_view name, uint32_t none) {
    for (const Text::Index *p = table; p->name; ++p)
        if (Text::cmp(name, p->name, false) == 0) return p->value;
    return none;
}

// Limits in bytes. A parameter value is cut at subvalMax and a References value at refCopyMax,
// while a reference token longer than refTokenMax is left out whole.
constexpr size_t subvalMax = 103;
constexpr size_t refCopyMax = 3071;
constexpr size_t refTokenMax = 519;
// A References line with its name; past it the middle of the chain is dropped.
constexpr size_t refLineMax = 998;
// sizeof counts the terminating null as well, so the 1 taken off leaves 12.
constexpr size_t refNameLen = sizeof "References: " - 1;
constexpr size_t foldWidth = 998;
constexpr size_t encodedFoldWidth = 78;

} // namespace

const Text::Index HeaderBlock::indexContent[] = {
    {contentOctetStream, "application/octet-stream"},
    {contentPartial, "message/partial"},
    {contentAlternative, "multipart/alternative"},
    {contentMixed, "multipart/mixed"},
    {contentRelated, "multipart/related"},
    {contentHtml, "text/html"},
    {contentText, "text/plain"},
    {0, nullptr},
};

const Text::Index HeaderBlock::indexEncoding[] = {
    {encBase64, "Base64"}, {enc7bit, "7bit"}, {enc8bit, "8bit"}, {encQuoted, "quoted-printable"}, {0, nullptr},
};

const Text::Index HeaderBlock::indexDisposition[] = {{1, "Attachment"}, {0, nullptr}};

// Known headers; the order is also the order in which they are written.
const HeaderBlock::HeaderInfo HeaderBlock::headerInfo[] = {
    {"From", hdrFrom, nullptr, vsFrom},
    {"Subject", hdrSubject, nullptr, vsSubject},
    {"Date", hdrDate, &HeaderBlock::procDate, vsDate},
    {"To", hdrTo, nullptr, vsTo},
    {"Lines", hdrLines, &HeaderBlock::procLines, vsLines},
    {"Newsgroups", hdrNewsgroups, &HeaderBlock::procNewsgroups, vsNewsgroups},
    {"Message-ID", hdrMessageID, nullptr, vsMessageID},
    {"References", hdrReferences, &HeaderBlock::procReferences, vsReferences},
    {"Organization", hdrOrganization, nullptr, vsOrganization},
    {"MIME-Version", hdrMIMEVersion, nullptr, vsMIMEVersion},
    {"Content-Transfer-Encoding", hdrContentTransferEncoding, &HeaderBlock::procContentTransferEncoding,
     vsContentTransferEncoding},
    {"Content-Type", hdrContentType, &HeaderBlock::procContentType, vsContentType},
    {"Content-Disposition", hdrContentDisposition, &HeaderBlock::procContentDisposition, -1},
    {"Content-Description", hdrContentDescription, nullptr, vsContentDescription},
    {"User-Agent", hdrUserAgent, nullptr, vsUserAgent},
    {"X-Program-URL", hdrProgramURL, nullptr, vsProgramURL},
};
const size_t HeaderBlock::headerCount = sizeof headerInfo / sizeof headerInfo[0];

// cur_ points into the object itself. Copied as it is, it would point into the other object and
// dangle once that one is gone, so it is aimed at the matching member here.
HeaderBlock &HeaderBlock::operator=(const HeaderBlock &o) {
    if (this == &o) return *this;
    top_ = o.top_;
    section_ = o.section_;
    cur_ = o.cur_ == &o.top_ ? &top_ : &section_;
    fixed_ = o.fixed_;
    blocks_ = o.blocks_;
    newBlock_ = o.newBlock_;
    for (size_t i = 0; i < boundaryMax; ++i) boundaries_[i] = o.boundaries_[i];
    line_ = o.line_;
    haveLine_ = o.haveLine_;
    return *this;
}

// An exact name in the table wins over the general multipart case. "multipart/digest" is not in
// the table and gives contentMultipart; a bare "multipart/" has just the 10 characters of the
// prefix and gives contentNone.
HeaderBlock::Content HeaderBlock::contentValue(std::string_view name) {
    uint32_t v = tableValue(indexContent, name, contentNone);
    if (v != contentNone) return Content(v);
    if (name.size() > 10 && Text::cmp(name.substr(0, 10), "multipart/", false) == 0) return contentMultipart;
    return contentNone;
}

const char *HeaderBlock::contentString(Content c) { return Text::index(indexContent, c); }

HeaderBlock::Encoding HeaderBlock::encodingValue(std::string_view name) {
    return Encoding(tableValue(indexEncoding, name, encNone));
}

// An encoding without a row gets a printable text instead of null, so write() can assign the
// result to a string directly.
const char *HeaderBlock::encodingString(Encoding e) {
    const char *s = Text::index(indexEncoding, e);
    return s ? s : "[Unknown]";
}

// 0 covers everything but an attachment, so "inline" and an unknown word come out the same.
uint32_t HeaderBlock::dispositionValue(std::string_view name) { return tableValue(indexDisposition, name, 0); }

void HeaderBlock::clear() {
    top_ = Data{};
    section_ = Data{};
    cur_ = &top_;
    fixed_ = false;
    blocks_ = 0;
    newBlock_ = true;
    for (std::string &b : boundaries_) b.clear();
    line_.clear();
    haveLine_ = false;
}

// With `fixed` set, the charset parameter of a Content-Type is ignored and charsetGet answers from
// top_ alone. The setting lasts until clear() or the next call.
void HeaderBlock::charsetSet(Charset::Id charset, bool fixed) {
    top_.charset = Charset::makeValid(charset);
    fixed_ = fixed;
}

// The first block since clear() goes to top_, and each later one wipes and refills section_.
// Boundaries are left alone, since those of the enclosing article are still needed while its parts
// are read.
void HeaderBlock::startBlock() {
    if (blocks_ > 0) cur_ = &section_;
    if (cur_ == &top_) {
        // The charset may have been set by charsetSet before any line was read, so it has to
        // survive the reset.
        Charset::Id keep = top_.charset;
        top_ = Data{};
        top_.charset = keep;
    } else {
        section_ = Data{};
    }
    newBlock_ = false;
    line_.clear();
    haveLine_ = false;
}

// A header is known to be complete only when a line arrives that does not continue it, so the
// number returned belongs to the header before this line. After "Subject: a" and " b", adding
// "From: c" processes "Subject: a b" and returns hdrSubject. The last header of a block is left
// for end().
HeaderBlock::HdrNum HeaderBlock::add(std::string_view line) {
    if (newBlock_) startBlock();
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
        // Unfolding removes only the line break (RFC 5322 section 2.2.3).
        if (line_.size() < assembledMax) line_.append(line.substr(0, assembledMax - line_.size()));
        haveLine_ = true;
        return hdrNone;
    }
    HdrNum prev = hdrNone;
    if (haveLine_) {
        std::string done;
        done.swap(line_);
        prev = process(done);
    }
    // Text beyond assembledMax is dropped, here and for continuation lines, which bounds the
    // memory one folded header can take.
    line_.assign(line.substr(0, assembledMax));
    haveLine_ = true;
    return prev;
}

// Returns the number of a known header even if its value could not be parsed, and hdrNone for an
// unknown or malformed line.
HeaderBlock::HdrNum HeaderBlock::process(const std::string &line) {
    std::string name, value;
    if (!Split(line, &name, &value)) return hdrNone;
    for (size_t i = 0; i < headerCount; ++i) {
        const HeaderInfo &h = headerInfo[i];
        if (Text::cmp(name, h.name, false) != 0) continue;
        // The raw value must be in its slot before the parse method runs, because procNewsgroups
        // and procReferences rewrite the slot in place. A repeated header replaces the earlier
        // value.
        if (h.slot >= 0) cur_->values[h.slot] = value;
        if (h.parse) (void)(this->*h.parse)(value);
        return h.num;
    }
    return hdrNone;
}

void HeaderBlock::end() {
    // A block without any line still has to be started, or the values of the block before it would
    // be decoded a second time.
    if (newBlock_) startBlock();
    if (haveLine_) {
        std::string done;
        done.swap(line_);
        haveLine_ = false;
        process(done);
    }
    newBlock_ = true;
    // Decoding waits until all lines are in, by when a Content-Type further down has had its
    // chance to set the charset.
    cur_->charset = Charset::makeValid(cur_->charset);

    std::string &from = cur_->values[vsFrom];
    if (from.empty()) {
        from = noneValue;
        cur_->values[vsAuthor] = noneValue;
        cur_->values[vsEmail] = noneValue;
    } else {
        // From is decoded before it is split, so author and email are taken from readable text.
        decode(&from);
        splitFrom(from, &cur_->values[vsAuthor], &cur_->values[vsEmail]);
    }
    // From has been decoded above, and author and email were cut from the result. A second pass
    // could change text that merely looks encoded.
    for (uint32_t i = 0; i < vsCount; ++i)
        if (i != vsAuthor && i != vsEmail && i != vsFrom) decode(&cur_->values[i]);
    // From here on startBlock chooses section_.
    ++blocks_;
}

// The source returns a positive number for a line, 0 at the end of the input and a negative number
// on failure. An empty line and the end of the input both close the block normally. After a
// failure the block is closed too, so the values read so far are usable, but the result is false.
// Lines already given to add() stay part of the block.
bool HeaderBlock::readBlock(const LineSource &source) {
    if (newBlock_) startBlock();
    std::string line;
    for (;;) {
        line.clear();
        int r = source(&line);
        if (r < 0) {
            end();
            return false;
        }
        if (r == 0 || line.empty()) break;
        add(line);
    }
    end();
    return true;
}

bool HeaderBlock::read(const LineSource &source) {
    // Must be worked out before reading, because end() raises blocks_ and sets newBlock_. A block
    // already under way is the top one when cur_ points to top_.
    bool wasTop = newBlock_ ? blocks_ == 0 : cur_ == &top_;
    if (!readBlock(source)) return false;
    // The first part of a message/partial article (RFC 2046 section 5.2.2) carries
    // the enclosed article's own header right after its own; that one describes the body.
    if (wasTop && top_.content == contentPartial && top_.number == 1) return readBlock(source);
    return true;
}

// Looks at top_ alone. An empty slot and a number out of range both give "<None>", so the
// reference is valid for any argument.
const std::string &HeaderBlock::string(uint32_t slot) const {
    if (slot >= vsCount || top_.values[slot].empty()) return noneValue;
    return top_.values[slot];
}

// A generated identifier is stored in top_, so this call changes an object whose identifier is
// missing or malformed.
const std::string &HeaderBlock::stringMessageID() {
    std::string &id = top_.values[vsMessageID];
    if (!MessageIds::isValid(id)) MessageIds::generate(&id, true);
    return id;
}

std::optional<int64_t> HeaderBlock::dateTime() const { return top_.date ? top_.date : section_.date; }

// A fixed charset comes first, then the section's, then that of top_. Because end() makes the
// charset of its block valid, a part that has been read decides here even if it named no charset.
Charset::Id HeaderBlock::charsetGet() const {
    if (fixed_) return Charset::makeValid(top_.charset);
    if (Charset::isValid(section_.charset)) return section_.charset;
    return Charset::makeValid(top_.charset);
}

HeaderBlock::Encoding HeaderBlock::encodingGet() const {
    if (encodingIsValid(section_.encoding)) return section_.encoding;
    return encodingMakeValid(top_.encoding);
}

// --- parse operations -------------------------------------------------------

bool HeaderBlock::procDate(const std::string &value) {
    // An unreadable date stays unknown: the time it was read would be a made-up one.
    cur_->date = DateParser::parse(value);
    return cur_->date.has_value();
}

bool HeaderBlock::procLines(const std::string &value) {
    if (!allDigits(value, 8)) return false;
    cur_->lines = uint32_t(std::stoul(value));
    return true;
}

// Works on the slot that process has just filled, not on the argument. All white space goes, also
// inside the list: "a.b, c.d" becomes "a.b,c.d".
bool HeaderBlock::procNewsgroups(const std::string &) {
    std::string &v = cur_->values[vsNewsgroups];
    std::string out;
    for (char c : v)
        if (!isTrimSpace(c)) out.push_back(c);
    v = std::move(out);
    return true;
}

bool HeaderBlock::procReferences(const std::string &) {
    std::string out;
    refCleanup(cur_->values[vsReferences], &out);
    cur_->values[vsReferences] = std::move(out);
    return true;
}

// An unknown name leaves the encoding as it was, though its text stays in the slot.
bool HeaderBlock::procContentTransferEncoding(const std::string &value) {
    Encoding e = encodingValue(value);
    if (!encodingIsValid(e)) return false;
    cur_->encoding = e;
    return true;
}

// For "text/html; charset=utf-8; name=a.htm" the slot keeps just "text/html", content becomes
// contentHtml, the charset UTF8 and the filename "a.htm". The parameters are read from `value`,
// which still holds the full text after the slot has been cut down. A parameter that is absent or
// unusable leaves its field unchanged.
bool HeaderBlock::procContentType(const std::string &value) {
    std::string bare, param;
    if (subvalGet(value, &bare)) {
        cur_->values[vsContentType] = bare;
        cur_->content = contentValue(bare);
    }
    if (!fixed_ && subval(value, "charset", &param)) {
        Charset::Id c = Charset::fromName(param);
        if (Charset::isValid(c)) cur_->charset = c;
    }
    if (subval(value, "boundary", &param)) boundaryAdd(param);
    if (subval(value, "name", &param) && !param.empty()) cur_->values[vsFilename] = param;
    if (subval(value, "number", &param) && allDigits(param, 4)) cur_->number = uint32_t(std::stoul(param));
    return cur_->content != contentNone;
}

bool HeaderBlock::procContentDisposition(const std::string &value) {
    std::string bare, param;
    cur_->disposition = subvalGet(value, &bare) ? dispositionValue(bare) : 0;
    // This is the same slot that the name parameter of Content-Type fills, so of the two headers
    // the later one decides.
    if (subval(value, "filename", &param) && !param.empty()) cur_->values[vsFilename] = param;
    return true;
}

// An empty string marks a free slot, so an empty boundary cannot be stored. Repeats are ignored,
// and once the boundaryMax slots are full further boundaries are dropped.
void HeaderBlock::boundaryAdd(const std::string &b) {
    if (b.empty()) return;
    for (const std::string &have : boundaries_)
        if (have == b) return;
    for (std::string &slot : boundaries_)
        if (slot.empty()) {
            slot = b;
            return;
        }
}

// --- helpers ----------------------------------------------------------------

bool HeaderBlock::Split(std::string_view line, std::string *name, std::string *value) {
    // The first colon divides the line, so later ones stay in the value: "Subject: Re: x" gives
    // "Subject" and "Re: x". At least two characters must precede the colon, and a name or value
    // that is blank makes the line no header.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon < 2) return false;
    std::string_view n = trimView(line.substr(0, colon));
    std::string_view v = trimView(line.substr(colon + 1));
    if (n.empty() || v.empty()) return false;
    name->assign(n);
    value->assign(v);
    for (char &c : *name)
        if (c == '\t') c = ' ';
    for (char &c : *value)
        if (c == '\t') c = ' ';
    return true;
}

namespace {

// One member of a From value (RFC 5322 sections 3.4 and 4.4, read leniently):
// the phrase with quoted strings unquoted and comments taken out, the comments,
// and the address in angle brackets or written bare.
struct Mailbox {
    std::string phrase, comment, address;
    bool angle = false; // the address was in angle brackets
};

// Comments (nested, with escapes) out of a text; the first one's text to *first.
std::string commentsOut(std::string_view t, std::string *first = nullptr) {
    // `current` collects the comment that is open, inner brackets included: "Jane (a (b) c) Doe"
    // gives "a (b) c" as the comment. A comment that is not closed is dropped with its text.
    std::string out, current;
    int depth = 0;
    bool firstDone = false;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (depth > 0 && c == '\\' && i + 1 < t.size()) {
            current.push_back(t[++i]);
            continue;
        }
        if (c == '(') {
            if (depth++ > 0) current.push_back(c);
            continue;
        }
        if (c == ')' && depth > 0) {
            if (--depth > 0) {
                current.push_back(c);
            } else {
                // A blank comment such as "()" does not count as the first one, so a later comment
                // with text can still supply the name.
                if (first && !firstDone && !Text::trim(std::string_view(current)).empty()) {
                    *first = std::string(Text::trim(std::string_view(current)));
                    firstDone = true;
                }
                current.clear();
                // The blank keeps the words on both sides apart: "Jane(x)Doe" becomes "Jane Doe".
                // Callers remove surplus blanks themselves.
                out.push_back(' ');
            }
            continue;
        }
        if (depth > 0) current.push_back(c);
        else out.push_back(c);
    }
    return out;
}

// An address as it is shown and compared: no comments, no obsolete source
// route ("@route:user@domain"), no blanks, no dot at the end of the domain.
std::string addressClean(std::string_view a) {
    // Comments go first, because one may stand before the route or hold a colon, and either would
    // mislead the search below. "@a,@b:user@host." ends up as "user@host".
    std::string t = commentsOut(a);
    std::string out;
    for (char c : t)
        if (!isTrimSpace(c)) out.push_back(c);
    if (!out.empty() && out.front() == '@') {
        size_t colon = out.find(':');
        if (colon != std::string::npos) out.erase(0, colon + 1);
    }
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

// Words joined by single blanks.
std::string collapse(std::string_view t) {
    // A blank is only noted when seen and is written before the next word, so the result has none
    // at the start or the end.
    std::string out;
    bool blank = false;
    for (char c : t) {
        if (isTrimSpace(c)) {
            blank = !out.empty();
            continue;
        }
        if (blank) out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

// The members of a value split at commas outside quotes, comments and angle
// brackets; empty ones (repeated commas) are left out.
std::vector<std::string_view> members(std::string_view v) {
    // The entries are views into `v`, so its text must outlive the list.
    std::vector<std::string_view> list;
    size_t start = 0;
    int depth = 0;
    bool quoted = false, angle = false;
    // One step past the end acts as a comma, so the last member is closed by the same branch as
    // the others.
    for (size_t i = 0; i <= v.size(); ++i) {
        char c = i < v.size() ? v[i] : ',';
        if (i < v.size() && c == '\\' && (quoted || depth > 0)) {
            ++i;
            continue;
        }
        if (quoted) {
            quoted = c != '"';
        } else if (depth > 0) {
            if (c == '(') ++depth;
            else if (c == ')') --depth;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            depth = 1;
        } else if (c == '<') {
            // Commas are shielded only when a ">" follows somewhere. Otherwise a stray "<" would
            // join all the remaining members into one.
            angle = v.find('>', i) != std::string_view::npos;
        } else if (c == '>') {
            angle = false;
        } else if (c == ',' && !angle) {
            std::string_view m = Text::trim(v.substr(start, i - start));
            if (!m.empty()) list.push_back(m);
            start = i + 1;
        }
        if (i == v.size()) break;
    }
    // A quote or comment left open: the whole value is one member.
    if (quoted || depth > 0) list.assign(1, Text::trim(v));
    return list;
}

// Text outside quotes gathers in `bare` and moves to `phrase` through commentsOut, at each closed
// quote and at the end. Quoted text skips that step, so its brackets are not taken for comments:
// "Doe (x)" in quotes followed by (home) <j@x> gives the phrase Doe (x), the comment home and the
// address j@x.
Mailbox mailboxParse(std::string_view m) {
    Mailbox box;
    std::string bare; // the phrase's text outside quoted strings, comments kept
    std::string phrase;
    int depth = 0; // inside a comment, where quotes and brackets are text
    for (size_t i = 0; i < m.size(); ++i) {
        char c = m[i];
        if (depth > 0 || c == '(') {
            // The backslash is kept in `bare`, since commentsOut reads the same escape again and
            // must count the same brackets.
            if (c == '\\' && i + 1 < m.size()) {
                bare.push_back(c);
                c = m[++i];
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            }
            bare.push_back(c);
            continue;
        }
        if (c == '"') {
            size_t close = i + 1;
            std::string q;
            for (; close < m.size() && m[close] != '"'; ++close) {
                if (m[close] == '\\' && close + 1 < m.size()) ++close;
                q.push_back(m[close]);
            }
            // A quote that is not closed falls through and is kept as an ordinary character.
            if (close < m.size()) {
                phrase += commentsOut(bare, box.comment.empty() ? &box.comment : nullptr);
                bare.clear();
                phrase += " " + q + " ";
                i = close;
                continue;
            }
        } else if (c == '<' && !box.angle) {
            // The first closed pair of angle brackets gives the address; later ones stay in the
            // phrase. A "<" without a ">" is plain text.
            size_t close = m.find('>', i);
            if (close != std::string_view::npos) {
                box.address = addressClean(m.substr(i + 1, close - i - 1));
                box.angle = true;
                i = close;
                continue;
            }
        }
        bare.push_back(c);
    }
    phrase += commentsOut(bare, box.comment.empty() ? &box.comment : nullptr);
    if (!box.angle) {
        // A bare address, possibly in brackets of its own ("[jane@example.org]").
        size_t a, b;
        // findEmail sets b to the last character of the address, hence the + 1 for a length or an
        // end position.
        if (Addresses::findEmail(phrase, &a, &b)) {
            box.address = addressClean(std::string_view(phrase).substr(a, b - a + 1));
            size_t from = a, to = b + 1;
            if (from > 0 && to < phrase.size() && Delimiters::isPair(phrase[from - 1], phrase[to])) --from, ++to;
            phrase.erase(from, to - from);
        }
    }
    box.phrase = collapse(phrase);
    // What is left beside a bare address that has no letter or digit (the "."
    // after one) is no name.
    bool word = false;
    // Bytes from 0x80 up count as letters, so a name in a non-Latin script is kept. The cast is
    // needed because isalnum is undefined for negative values.
    for (char c : box.phrase) word = word || (unsigned char)c >= 0x80 || std::isalnum((unsigned char)c);
    if (!word && !box.address.empty() && !box.angle) box.phrase.clear();
    // Empty brackets give no address, so `angle` stays true only beside one.
    if (box.address.empty() && box.angle) box.angle = false;
    return box;
}

} // namespace

// "Doe, John <j@x>" is split into "Doe" and "John <j@x>". The first has no address and goes to
// `before`, the second supplies "j@x", and the name is joined again as "Doe, John". Without a
// phrase the comment is the name, so "<j@x> (Jane)" gives "Jane", and failing that the address
// itself.
bool HeaderBlock::splitFrom(std::string_view fromValue, std::string *name, std::string *email) {
    std::string n, e;
    std::vector<std::string_view> list = members(trimView(fromValue));
    // The first member with an address is the author. Members before it without
    // one are what is left of a name with an unquoted comma ("Doe, John <j@x>").
    std::string before;
    bool found = false;
    for (std::string_view m : list) {
        Mailbox box = mailboxParse(m);
        if (box.address.empty()) {
            std::string text = box.phrase.empty() ? box.comment : box.phrase;
            if (!text.empty()) before += (before.empty() ? "" : ", ") + text;
            continue;
        }
        e = box.address;
        n = before.empty() || box.phrase.empty() ? before + box.phrase : before + ", " + box.phrase;
        if (n.empty()) n = box.comment;
        if (n.empty()) n = e;
        found = true;
        break;
    }
    // With no address at all, the collected text still serves as the name. The email is then
    // "<None>" and the result false.
    if (!found) n = before;
    *name = n.empty() ? noneValue : n;
    *email = e.empty() ? noneValue : e;
    return !n.empty() && !e.empty();
}

// Serves both for the bare value in front of the first parameter and for the text after a
// parameter's "=". The length limit is applied before the delimiters are stripped, and false means
// nothing was left.
bool HeaderBlock::subvalGet(std::string_view text, std::string *out) {
    size_t semi = text.find(';');
    std::string v(text.substr(0, semi == std::string_view::npos ? text.size() : semi));
    if (v.size() > subvalMax) v.resize(subvalMax);
    Delimiters::strip(&v);
    *out = v;
    return !out->empty();
}

// In "text/plain; charset=utf-8" the name "charset" is found at position 12, and what follows the
// "=" goes to subvalGet. `out` is emptied at the start, so a caller that reuses one string for
// several parameters does not see the value of the one before.
bool HeaderBlock::subval(std::string_view text, std::string_view name, std::string *out) {
    out->clear();
    if (name.empty() || text.size() < name.size()) return false;
    size_t at = std::string_view::npos;
    for (size_t i = 0; i + name.size() <= text.size(); ++i)
        if (Text::cmp(text.substr(i, name.size()), name, false) == 0) {
            at = i;
            break;
        }
    if (at == std::string_view::npos) return false;
    for (size_t i = at + name.size(); i < text.size(); ++i) {
        // A semicolon ahead of any "=" means this parameter has no value. Going on would return
        // the value of the next one.
        if (text[i] == ';') return false;
        if (text[i] == '=') return subvalGet(text.substr(i + 1), out);
    }
    return false;
}

void HeaderBlock::refCleanup(std::string_view value, std::string *out) {
    std::string v(value.substr(0, refCopyMax));
    for (char &c : v)
        if (c == '\t') c = ' ';
    std::string_view t = trimView(v);
    std::string spaced;
    for (size_t i = 0; i < t.size(); ++i) {
        spaced.push_back(t[i]);
        // Identifiers written without a blank between them, as in "<a@b><c@d>", would otherwise be
        // read as one token.
        if (t[i] == '>' && i + 1 < t.size() && t[i + 1] == '<') spaced.push_back(' ');
    }
    std::string result;
    size_t i = 0;
    while (i < spaced.size()) {
        while (i < spaced.size() && spaced[i] == ' ') ++i;
        size_t b = i;
        while (i < spaced.size() && spaced[i] != ' ') ++i;
        if (i == b || i - b > refTokenMax) continue;
        std::string tok = spaced.substr(b, i - b);
        // A missing bracket is added before the check, so an identifier written without its
        // brackets can still be used.
        if (tok.front() != '<') tok.insert(tok.begin(), '<');
        if (tok.back() != '>') tok.push_back('>');
        if (!MessageIds::isValid(tok)) continue;
        if (!result.empty()) result.push_back(' ');
        result += tok;
    }
    *out = std::move(result);
}

void HeaderBlock::refCreate(std::string_view references, std::string_view messageId, std::string *out) {
    std::vector<std::string_view> toks;
    for (size_t i = 0; i < references.size();) {
        while (i < references.size() && isTrimSpace(references[i])) ++i;
        size_t b = i;
        while (i < references.size() && !isTrimSpace(references[i])) ++i;
        if (i > b) toks.push_back(references.substr(b, i - b));
    }
    // The whole chain while it fits; past 998 octets the first identifier and
    // the most recent ones that fit (RFC 5537 3.4.4).
    bool parent = MessageIds::isValid(messageId);
    // Room for the header name, the parent and the first identifier is set aside before the rest
    // of the chain is considered, so those two are kept at any length. With a parent of 50 bytes
    // and a first identifier of 60, the count starts at 12 + 50 + 61 = 123. Identifiers of 50
    // bytes then take 51 each with their blank, so 17 more fit and the line has 990 bytes.
    size_t length = refNameLen + (parent ? messageId.size() : 0);
    std::string_view first;
    size_t from = 0;
    while (from < toks.size() && !MessageIds::isValid(toks[from])) ++from;
    if (from < toks.size()) {
        first = toks[from];
        length += first.size() + 1;
    }
    std::vector<std::string_view> tail; // most recent first
    // Runs from the newest token back to the one after the first. When no token is valid, `from`
    // equals the size and the loop does not start.
    for (size_t k = toks.size(); k-- > from + 1;) {
        std::string_view t = toks[k];
        if (!MessageIds::isValid(t) || t == first || t == messageId) continue;
        // Stops at the first identifier that does not fit instead of trying shorter ones further
        // back, so the gap is in one place.
        if (length + t.size() + 1 > refLineMax) break;
        tail.push_back(t);
        length += t.size() + 1;
    }
    std::string r(first);
    // `tail` has the newest first, so it is read backwards to restore the order from oldest to
    // newest.
    for (size_t k = tail.size(); k-- > 0;) {
        if (!r.empty()) r.push_back(' ');
        r.append(tail[k]);
    }
    if (parent) {
        if (!r.empty()) r.push_back(' ');
        r.append(messageId);
    }
    *out = std::string(trimView(r));
}

// --- writing ----------------------------------------------------------------

void HeaderBlock::dateFormat(std::string *out, int64_t seconds) {
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t t = time_t(seconds);
    struct tm tm;
    // The conversion fails when the year does not fit a tm. Zeroed fields keep the code below from
    // using undefined values.
    if (!localtime_r(&t, &tm)) tm = {};
    char zone[40];
    long off = tm.tm_gmtoff;
    if (off == 0) {
        snprintf(zone, sizeof zone, "GMT");
    } else {
        // The sign is split off first so that both parts come out positive. An offset of 19800
        // seconds gives 5 hours and 1800 / 60 = 30 minutes, written "+0530"; -12600 gives "-0330".
        unsigned long a = (unsigned long)(off < 0 ? -off : off);
        snprintf(zone, sizeof zone, "%c%02lu%02lu", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    }
    char buf[80];
    // The double remainder keeps both indexes inside their arrays, even for negative fields.
    snprintf(buf, sizeof buf, "%s, %u %s %04u %02u:%02u:%02u %s", days[(tm.tm_wday % 7 + 7) % 7], unsigned(tm.tm_mday),
             months[(tm.tm_mon % 12 + 12) % 12], unsigned(tm.tm_year + 1900), unsigned(tm.tm_hour), unsigned(tm.tm_min),
             unsigned(tm.tm_sec), zone);
    out->assign(buf);
}

// `name` and `value` must not point into `out`, which is overwritten first.
void HeaderBlock::hdrCreate(std::string *out, std::string_view name, std::string_view value) {
    out->assign(name);
    out->append(": ");
    out->append(value);
}

// False, with `out` untouched, for a number that has no row in headerInfo.
bool HeaderBlock::headerCreate(std::string *out, HdrNum num, std::string_view value) const {
    for (size_t i = 0; i < headerCount; ++i) {
        if (headerInfo[i].num != num) continue;
        std::string enc;
        encode(&enc, value, strlen(headerInfo[i].name));
        hdrCreate(out, headerInfo[i].name, enc);
        return true;
    }
    return false;
}

bool HeaderBlock::writeHeader(const LineSink &sink, std::string_view line) {
    // The lambda captures nothing and gets the sink through the cookie. Its const is cast away in
    // the call below and restored here.
    auto proc = [](void *cookie, const char *l) -> bool { return (*(const LineSink *)cookie)(l); };
    // Folding between encoded words changes nothing for a reader, since the white
    // space between two of them vanishes; plain text is folded only when it must.
    bool encoded = line.find("=?") != std::string_view::npos && line.find("?=") != std::string_view::npos;
    return Wrapper::wordWrap(line, (void *)&sink, false, 1, encoded ? encodedFoldWidth : foldWidth, proc, false);
}

// Stops at the first failure of the sink, by when part of the header may already have gone out.
bool HeaderBlock::writeAll(const LineSink &sink, const std::vector<std::string> *extra) {
    std::string line, enc;
    for (size_t i = 0; i < headerCount; ++i) {
        const HeaderInfo &h = headerInfo[i];
        // Skips headers without a slot, such as Content-Disposition, and those that have no value.
        if (h.slot < 0 || top_.values[h.slot].empty()) continue;
        const std::string &v = top_.values[h.slot];
        // write() has already encoded the author inside From, and a second pass could touch the
        // address. Group names must stay literal too.
        if (h.num == hdrFrom || h.num == hdrNewsgroups) {
            hdrCreate(&line, h.name, v);
        } else {
            encode(&enc, v, strlen(h.name));
            hdrCreate(&line, h.name, enc);
        }
        if (!writeHeader(sink, line)) return false;
    }
    for (size_t i = 0; extra && i < extra->size(); ++i) {
        std::string name, value;
        // An extra line without a name or a value is left out and does not make the call fail.
        if (!Split((*extra)[i], &name, &value)) continue;
        // Addresses and group names are not free text: no encoded words.
        bool plain = Text::cmp(name, "Reply-To", false) == 0 || Text::cmp(name, "Followup-To", false) == 0;
        if (!plain) encode(&enc, value, name.size());
        hdrCreate(&line, name, plain ? value : enc);
        if (!writeHeader(sink, line)) return false;
    }
    // The empty line separates the header from the body; readBlock stops at the same mark.
    return sink("");
}

// The object is cleared before `info` is checked, so a call with null also empties it.
bool HeaderBlock::write(const LineSink &sink, const SendInfo *info, uint32_t lines) {
    clear();
    if (!info) return false;
    Charset::Id cs = Charset::makeValid(info->charset);
    // Has to follow clear(), which resets both the charset and the fixed flag.
    charsetSet(cs, true);
    top_.lines = lines;
    Data &d = top_;
    d.values[vsAuthor] = info->author.empty() ? noneValue : info->author;
    d.values[vsEmail] = info->email.empty() ? noneValue : info->email;
    d.values[vsSubject] = info->subject.empty() ? noneValue : info->subject;
    // Unlike the subject, these stay empty when not given, and writeAll then omits their headers.
    d.values[vsNewsgroups] = info->newsgroups;
    d.values[vsOrganization] = info->organization;
    d.values[vsProgramURL] = info->programURL;
    d.values[vsUserAgent] = info->userAgent;
    d.encoding = info->encoding != encNone ? info->encoding : cs == Charset::US_ASCII ? enc7bit : enc8bit;
    d.values[vsContentTransferEncoding] = encodingString(d.encoding);
    if (info->contentType.empty()) {
        // The slot holds the full value with its parameter here, because writeAll writes it out as
        // it stands. After parsing, the same slot has just the bare type.
        d.values[vsContentType] = std::string("text/plain; charset=") + Charset::name(cs);
        d.content = contentText;
    } else {
        d.values[vsContentType] = info->contentType;
        // The lookup needs the type without parameters: "multipart/mixed; boundary=x" is looked up
        // as "multipart/mixed". Without a semicolon, find returns npos and substr takes the whole
        // text.
        d.content = contentValue(info->contentType.substr(0, info->contentType.find(';')));
    }
    // The division turns the clock's value into the whole seconds that `date` and dateFormat work
    // with.
    d.date = Clock::timeGet() / 1000000;
    dateFormat(&d.values[vsDate], *d.date);
    std::string author;
    // Just the author is encoded, so the address stays readable in From. vsAuthor itself keeps the
    // plain text.
    encode(&author, d.values[vsAuthor], strlen("From"));
    d.values[vsFrom] = author + " <" + d.values[vsEmail] + ">";
    d.values[vsLines] = std::to_string(lines);
    MessageIds::generate(&d.values[vsMessageID], false);
    d.values[vsMIMEVersion] = "1.0";
    // The accessors' "<None>" stands for an absent value.
    std::string_view replyId = info->replyMessageID == noneValue ? std::string_view() : info->replyMessageID;
    // Without a parent identifier the slot stays empty, and no References header is written.
    if (!replyId.empty()) refCreate(info->replyReferences, replyId, &d.values[vsReferences]);
    return writeAll(sink, &info->extra);
}

// --- text files -------------------------------------------------------------

HeaderBlock::LineSource HeaderBlock::fileSource(TextFile *file) {
    // The function keeps the bare pointer, so the file must outlive it. A null file reads as
    // NOT_OPEN and gives -1, which readBlock treats as a failure.
    return [file](std::string *line) -> int {
        char buf[TextFile::fileLineMax + 1];
        DiskFile::Error e = file ? file->read(buf, sizeof buf) : DiskFile::NOT_OPEN;
        if (e == DiskFile::END_OF_FILE) return 0;
        // A line that is too long still counts as a line, with the text that is in `buf`, so it
        // does not end the reading of the header.
        if (e != DiskFile::OK && e != DiskFile::LINE_TOO_LONG) return -1;
        line->assign(buf);
        return 1;
    };
}

HeaderBlock::LineSink HeaderBlock::fileSink(TextFile *file) {
    return [file](std::string_view line) -> bool {
        if (!file) return false;
        // A string_view need not end in a null, which write() needs, so the line is copied first.
        std::string l(line);
        return file->write(l.c_str()) == DiskFile::OK;
    };
}

bool HeaderBlock::read(TextFile *file) { return read(fileSource(file)); }

bool HeaderBlock::write(TextFile *file, const SendInfo *info, uint32_t lines) {
    return write(fileSink(file), info, lines);
}

bool HeaderBlock::writeHeader(TextFile *file, std::string_view line) { return writeHeader(fileSink(file), line); }
