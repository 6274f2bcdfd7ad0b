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

const std::string noneValue = "<None>";

bool isTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimView(std::string_view s) {
    while (!s.empty() && isTrimSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isTrimSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool allDigits(std::string_view s, size_t maxLen) {
    if (s.empty() || s.size() > maxLen) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

uint32_t tableValue(const Text::Index *table, std::string_view name, uint32_t none) {
    for (const Text::Index *p = table; p->name; ++p)
        if (Text::cmp(name, p->name, false) == 0) return p->value;
    return none;
}

constexpr size_t subvalMax = 103;
constexpr size_t refCopyMax = 3071;
constexpr size_t refTokenMax = 519;
constexpr size_t refLineMax = 998;
constexpr uint32_t refCountMax = 20;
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

const char *HeaderBlock::encodingString(Encoding e) {
    const char *s = Text::index(indexEncoding, e);
    return s ? s : "[Unknown]";
}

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

void HeaderBlock::charsetSet(Charset::Id charset, bool fixed) {
    top_.charset = Charset::makeValid(charset);
    fixed_ = fixed;
}

void HeaderBlock::startBlock() {
    if (blocks_ > 0) cur_ = &section_;
    if (cur_ == &top_) {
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
    line_.assign(line.substr(0, assembledMax));
    haveLine_ = true;
    return prev;
}

HeaderBlock::HdrNum HeaderBlock::process(const std::string &line) {
    std::string name, value;
    if (!Split(line, &name, &value)) return hdrNone;
    for (size_t i = 0; i < headerCount; ++i) {
        const HeaderInfo &h = headerInfo[i];
        if (Text::cmp(name, h.name, false) != 0) continue;
        if (h.slot >= 0) cur_->values[h.slot] = value;
        if (h.parse) (void)(this->*h.parse)(value);
        return h.num;
    }
    return hdrNone;
}

void HeaderBlock::end() {
    if (newBlock_) startBlock();
    if (haveLine_) {
        std::string done;
        done.swap(line_);
        haveLine_ = false;
        process(done);
    }
    newBlock_ = true;
    cur_->charset = Charset::makeValid(cur_->charset);

    std::string &from = cur_->values[vsFrom];
    if (from.empty()) {
        from = noneValue;
        cur_->values[vsAuthor] = noneValue;
        cur_->values[vsEmail] = noneValue;
    } else {
        decode(&from);
        splitFrom(from, &cur_->values[vsAuthor], &cur_->values[vsEmail]);
    }
    for (uint32_t i = 0; i < vsCount; ++i)
        if (i != vsAuthor && i != vsEmail && i != vsFrom) decode(&cur_->values[i]);
    ++blocks_;
}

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
    bool wasTop = newBlock_ ? blocks_ == 0 : cur_ == &top_;
    if (!readBlock(source)) return false;
    // The first part of a message/partial article (RFC 2046 section 5.2.2) carries
    // the enclosed article's own header right after its own; that one describes the body.
    if (wasTop && top_.content == contentPartial && top_.number == 1) return readBlock(source);
    return true;
}

const std::string &HeaderBlock::string(uint32_t slot) const {
    if (slot >= vsCount || top_.values[slot].empty()) return noneValue;
    return top_.values[slot];
}

const std::string &HeaderBlock::stringMessageID() {
    std::string &id = top_.values[vsMessageID];
    if (!MessageIds::isValid(id)) MessageIds::generate(&id, true);
    return id;
}

std::optional<int64_t> HeaderBlock::dateTime() const { return top_.date ? top_.date : section_.date; }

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

bool HeaderBlock::procContentTransferEncoding(const std::string &value) {
    Encoding e = encodingValue(value);
    if (!encodingIsValid(e)) return false;
    cur_->encoding = e;
    return true;
}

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
    if (subval(value, "filename", &param) && !param.empty()) cur_->values[vsFilename] = param;
    return true;
}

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

// One part of a From value without the pair that encloses it: any pair around an
// address, but only quotes, a comment's brackets or angle brackets around a
// name, since "{Name}" and "[Name]" are how some people write theirs. What is
// left of a name that has no letter or digit at all (the "." after a bare
// address) is no name.
void stripPart(std::string *part) {
    *part = std::string(Text::trim(std::string_view(*part)));
    if (part->find('@') != std::string::npos) {
        Delimiters::strip(part);
        return;
    }
    if (part->size() >= 2) {
        char a = part->front(), b = part->back();
        if ((a == '"' && b == '"') || (a == '(' && b == ')') || (a == '<' && b == '>')) Delimiters::strip(part);
    }
    bool word = false;
    for (char c : *part) word = word || (unsigned char)c >= 0x80 || std::isalnum((unsigned char)c);
    if (!word) part->clear();
}

// An address without comments (RFC 5322 section 3.2.2: "pete(his account)@silly.test")
// and without an obsolete source route ("@route:user@domain", section 4.4).
void cleanAddress(std::string *addr) {
    std::string out;
    int depth = 0;
    for (size_t i = 0; i < addr->size(); ++i) {
        char c = (*addr)[i];
        if (c == '\\' && depth > 0 && i + 1 < addr->size()) {
            ++i;
            continue;
        }
        if (c == '(') ++depth;
        else if (c == ')' && depth > 0) --depth;
        else if (depth == 0) out.push_back(c);
    }
    std::string_view t = Text::trim(std::string_view(out));
    if (!t.empty() && t.front() == '@') {
        size_t colon = t.find(':');
        if (colon != std::string_view::npos) t = Text::trim(t.substr(colon + 1));
    }
    *addr = std::string(t);
}

} // namespace

bool HeaderBlock::splitFrom(std::string_view fromValue, std::string *name, std::string *email) {
    std::string v(trimView(fromValue));
    if (v.empty()) {
        *name = noneValue;
        *email = noneValue;
        return false;
    }
    std::string first, second;
    const char *s = v.c_str();
    const char *last = s + v.size() - 1;
    const char *partner;
    size_t a, b;
    if (Delimiters::isRight(*last) && (partner = Delimiters::findLeft(s, last))) {
        first = v.substr(0, size_t(partner - s));
        second = v.substr(size_t(partner - s));
    } else if (Delimiters::isLeft(*s) && (partner = Delimiters::findRight(s, s + v.size()))) {
        first = v.substr(0, size_t(partner - s) + 1);
        second = v.substr(size_t(partner - s) + 1);
    } else if (!Addresses::findEmail(v, &a, &b)) {
        first = v;
    } else {
        size_t from = a, to = b;
        if (a > 0 && Delimiters::isLeft(v[a - 1])) {
            const char *close = Delimiters::findRight(s + a - 1, s + v.size());
            if (close) {
                from = a - 1;
                to = size_t(close - s);
            }
        }
        second = v.substr(from, to - from + 1);
        first = v.substr(0, from) + v.substr(to + 1);
    }
    stripPart(&first);
    stripPart(&second);
    if (first.empty() != second.empty()) {
        std::string only = first.empty() ? second : first;
        if (only.find('@') != std::string::npos) first = second = only;
    }
    std::string n, e;
    if (second.find('@') != std::string::npos) {
        n = first;
        e = second;
    } else if (first.find('@') != std::string::npos) {
        n = second;
        e = first;
    } else {
        n = first.empty() ? second : first;
    }
    if (!e.empty()) {
        cleanAddress(&e);
        if (n.find('@') != std::string::npos) cleanAddress(&n);
    }
    auto finish = [](std::string &t) {
        std::string out;
        for (char c : t)
            if (c != '\\') out.push_back(c);
        t = out.empty() ? noneValue : out;
    };
    finish(n);
    finish(e);
    *name = n;
    *email = e;
    return n != noneValue && e != noneValue;
}

bool HeaderBlock::subvalGet(std::string_view text, std::string *out) {
    size_t semi = text.find(';');
    std::string v(text.substr(0, semi == std::string_view::npos ? text.size() : semi));
    if (v.size() > subvalMax) v.resize(subvalMax);
    Delimiters::strip(&v);
    *out = v;
    return !out->empty();
}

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
    bool parent = MessageIds::isValid(messageId);
    uint32_t count = parent ? 1 : 0;
    size_t length = parent ? messageId.size() : 0;
    std::string_view first;
    if (!toks.empty() && MessageIds::isValid(toks[0])) {
        first = toks[0];
        ++count;
        length += first.size() + 1;
    }
    std::vector<std::string_view> tail; // most recent first
    for (size_t k = toks.size(); k-- > 1 && count < refCountMax;) {
        std::string_view t = toks[k];
        if (!MessageIds::isValid(t)) continue;
        if (length + t.size() + 1 > refLineMax) break;
        tail.push_back(t);
        ++count;
        length += t.size() + 1;
    }
    std::string r(first);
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
    if (!localtime_r(&t, &tm)) tm = {};
    char zone[40];
    long off = tm.tm_gmtoff;
    if (off == 0) {
        snprintf(zone, sizeof zone, "GMT");
    } else {
        unsigned long a = (unsigned long)(off < 0 ? -off : off);
        snprintf(zone, sizeof zone, "%c%02lu%02lu", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    }
    char buf[80];
    snprintf(buf, sizeof buf, "%s, %u %s %04u %02u:%02u:%02u %s", days[(tm.tm_wday % 7 + 7) % 7], unsigned(tm.tm_mday),
             months[(tm.tm_mon % 12 + 12) % 12], unsigned(tm.tm_year + 1900), unsigned(tm.tm_hour), unsigned(tm.tm_min),
             unsigned(tm.tm_sec), zone);
    out->assign(buf);
}

void HeaderBlock::hdrCreate(std::string *out, std::string_view name, std::string_view value) {
    out->assign(name);
    out->append(": ");
    out->append(value);
}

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
    auto proc = [](void *cookie, const char *l) -> bool { return (*(const LineSink *)cookie)(l); };
    // Folding between encoded words changes nothing for a reader, since the white
    // space between two of them vanishes; plain text is folded only when it must.
    bool encoded = line.find("=?") != std::string_view::npos && line.find("?=") != std::string_view::npos;
    return Wrapper::wordWrap(line, (void *)&sink, false, 1, encoded ? encodedFoldWidth : foldWidth, proc, false);
}

bool HeaderBlock::writeAll(const LineSink &sink) {
    std::string line, enc;
    for (size_t i = 0; i < headerCount; ++i) {
        const HeaderInfo &h = headerInfo[i];
        if (h.slot < 0 || top_.values[h.slot].empty()) continue;
        const std::string &v = top_.values[h.slot];
        if (h.num == hdrFrom || h.num == hdrNewsgroups) {
            hdrCreate(&line, h.name, v);
        } else {
            encode(&enc, v, strlen(h.name));
            hdrCreate(&line, h.name, enc);
        }
        if (!writeHeader(sink, line)) return false;
    }
    return sink("");
}

bool HeaderBlock::write(const LineSink &sink, const SendInfo *info, uint32_t lines) {
    clear();
    if (!info) return false;
    Charset::Id cs = Charset::makeValid(info->charset);
    charsetSet(cs, true);
    top_.lines = lines;
    Data &d = top_;
    d.values[vsAuthor] = info->author.empty() ? noneValue : info->author;
    d.values[vsEmail] = info->email.empty() ? noneValue : info->email;
    d.values[vsSubject] = info->subject.empty() ? noneValue : info->subject;
    d.values[vsNewsgroups] = info->newsgroups;
    d.values[vsOrganization] = info->organization;
    d.values[vsProgramURL] = info->programURL;
    d.values[vsUserAgent] = info->userAgent;
    d.encoding = cs == Charset::US_ASCII ? enc7bit : enc8bit;
    d.values[vsContentTransferEncoding] = encodingString(d.encoding);
    d.values[vsContentType] = std::string("text/plain; charset=") + Charset::name(cs);
    d.content = contentText;
    d.date = Clock::timeGet() / 1000000;
    dateFormat(&d.values[vsDate], *d.date);
    std::string author;
    encode(&author, d.values[vsAuthor], strlen("From"));
    d.values[vsFrom] = author + " <" + d.values[vsEmail] + ">";
    d.values[vsLines] = std::to_string(lines);
    MessageIds::generate(&d.values[vsMessageID], false);
    d.values[vsMIMEVersion] = "1.0";
    // The accessors' "<None>" stands for an absent value.
    std::string_view replyId = info->replyMessageID == noneValue ? std::string_view() : info->replyMessageID;
    if (!replyId.empty()) refCreate(info->replyReferences, replyId, &d.values[vsReferences]);
    return writeAll(sink);
}

// --- text files -------------------------------------------------------------

HeaderBlock::LineSource HeaderBlock::fileSource(TextFile *file) {
    return [file](std::string *line) -> int {
        char buf[TextFile::fileLineMax + 1];
        DiskFile::Error e = file ? file->read(buf, sizeof buf) : DiskFile::NOT_OPEN;
        if (e == DiskFile::END_OF_FILE) return 0;
        if (e != DiskFile::OK && e != DiskFile::LINE_TOO_LONG) return -1;
        line->assign(buf);
        return 1;
    };
}

HeaderBlock::LineSink HeaderBlock::fileSink(TextFile *file) {
    return [file](std::string_view line) -> bool {
        if (!file) return false;
        std::string l(line);
        return file->write(l.c_str()) == DiskFile::OK;
    };
}

bool HeaderBlock::read(TextFile *file) { return read(fileSource(file)); }

bool HeaderBlock::write(TextFile *file, const SendInfo *info, uint32_t lines) {
    return write(fileSink(file), info, lines);
}

bool HeaderBlock::writeHeader(TextFile *file, std::string_view line) { return writeHeader(fileSink(file), line); }
