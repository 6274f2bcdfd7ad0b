// Files attached to an article: which go as MIME text parts and which as yEnc
// articles, and the multipart/mixed body of the text ones.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "base/text.h"
#include "message/binary_text.h"
#include "message/mime_sections.h"
#include "message/wrapper.h"
#include "settings/schema.h"
#include "storage/draft.h"

namespace {

// Longest line a text part carries as it is (RFC 5322 2.1.1).
constexpr size_t lineOctetsMax = 998;
// A base64 line (RFC 2045 6.8).
constexpr size_t base64Width = 76;
// Longest piece of a parameter value on one line of its own.
constexpr size_t paramPieceMax = 60;

// The result points into path's own buffer, so it holds only as long as path does. In "docs/a.txt"
// the slash is at 4 and the pointer starts at 5, "a.txt"; without a slash the whole path is the
// name.
const char *leafOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

bool readAll(const std::string &file, std::string *data, std::string *error) {
    FILE *f = fopen(file.c_str(), "rb");
    if (!f) {
        if (error) *error = "'" + file + "' cannot be read: " + strerror(errno);
        return false;
    }
    char buf[65536];
    size_t n;
    data->clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data->append(buf, n);
    // Asked before fclose, after which the stream may not be touched. fread returns 0 at the end
    // of the file and on a failure alike, so only this tells a short read from a whole one.
    bool bad = ferror(f);
    fclose(f);
    if (bad && error) *error = "'" + file + "' cannot be read";
    return !bad;
}

bool isAscii(std::string_view s) {
    for (char c : s)
        if ((unsigned char)c >= 0x80) return false;
    return true;
}

// RFC 2231 attribute-char: what an extended value keeps as it is.
bool attrChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || strchr("!#$&+-.^_`|~", c);
}

// The lines of a text, each without its newline; a last line without one counts too.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The sink given to Wrapper::wordWrap: cookie is the std::string that gathers the lines, and a
// null line counts as an empty one. Each line is closed with a newline here, the last one too.
bool wrapLine(void *cookie, const char *line) {
    *(std::string *)cookie += line ? line : "";
    *(std::string *)cookie += '\n';
    return true;
}

} // namespace

Draft::Attach Draft::attachKind(const std::string &file, std::string *error) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) {
        if (error) *error = "'" + file + "' cannot be attached: " + strerror(errno);
        return ATTACH_BAD;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error) *error = "'" + file + "' is not a file that can be attached";
        return ATTACH_BAD;
    }
    // Decided on the size alone, so that a big file is never loaded; one of exactly the limit
    // still has its content looked at.
    if (uint64_t(st.st_size) > uint64_t(messageBinaryPartKB) * 1024) return ATTACH_BINARY;
    std::string data;
    if (!readAll(file, &data, error)) return ATTACH_BAD;
    if (!MimeSections::utf8Valid(data)) return ATTACH_BINARY;
    for (char ch : data) {
        // The unsigned copy matters: in a signed char the bytes of UTF-8 letters are negative and
        // would pass for control characters. A carriage return is not among the exceptions below,
        // so a file with CRLF lines goes as binary, as does one with a NUL.
        unsigned char c = (unsigned char)ch;
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\f') || c == 0x7F) return ATTACH_BINARY;
    }
    return ATTACH_TEXT;
}

// Binary files pass; the check stops at the first file that attachKind cannot place, and error
// then speaks of that one.
bool Draft::attachCheck(const std::vector<std::string> &files, std::string *error) {
    for (const std::string &f : files)
        if (attachKind(f, error) == ATTACH_BAD) return false;
    return true;
}

std::string Draft::attachLabel(const std::string &file) {
    struct stat st;
    std::string size = "?";
    if (::stat(file.c_str(), &st) == 0) {
        char text[40];
        double b = double(st.st_size);
        if (st.st_size < 1024) Text::format(text, sizeof text, "%lld bytes", (long long)st.st_size);
        else if (b < 1024.0 * 1024) Text::format(text, sizeof text, "%.1f KB", b / 1024);
        else Text::format(text, sizeof text, "%.1f MB", b / (1024.0 * 1024));
        size = text;
    }
    return std::string(leafOf(file)) + " (" + size + ")";
}

std::string Draft::dispositionValue(std::string_view raw) {
    std::string name;
    if (MimeSections::utf8Valid(raw)) name.assign(raw);
    else MimeSections::utf8Repair(raw, &name);
    bool plain = name.size() <= paramPieceMax;
    for (char ch : name)
        if ((unsigned char)ch < 0x20 || (unsigned char)ch >= 0x7F) plain = false;
    if (plain) {
        std::string quoted;
        for (char ch : name) {
            // Bare, a quote would end the quoted string and a backslash would start an escape:
            // a"b.txt is written a\"b.txt.
            if (ch == '"' || ch == '\\') quoted += '\\';
            quoted += ch;
        }
        return "attachment; filename=\"" + quoted + "\"";
    }
    // RFC 2231: UTF-8 in %XX escapes, split into numbered pieces when long.
    static const char hex[] = "0123456789ABCDEF";
    // The charset mark stands in the first piece only and counts towards its 60 characters: a name
    // of 70 plain letters splits into 53 after the mark and 17 in a second piece.
    std::vector<std::string> pieces(1, "utf-8''");
    for (char ch : name) {
        unsigned char c = (unsigned char)ch;
        std::string one = attrChar(c) ? std::string(1, ch) : std::string{'%', hex[c >> 4], hex[c & 15]};
        // An escape is added whole and never split between two pieces: é is C3 A9 in UTF-8 and
        // gives %C3 and %A9, each a unit of three characters.
        if (pieces.back().size() + one.size() > paramPieceMax) pieces.emplace_back();
        pieces.back() += one;
    }
    std::string out = "attachment;";
    if (pieces.size() == 1) return out + "\n\tfilename*=" + pieces[0];
    for (size_t i = 0; i < pieces.size(); ++i)
        out += "\n\tfilename*" + std::to_string(i) + "*=" + pieces[i] + (i + 1 < pieces.size() ? ";" : "");
    return out;
}

// Collects the parts in memory and writes body, contentType and encoding only at the end, so these
// are untouched when it returns false. The files are expected to be ones attachKind found to be
// text: nothing here checks their UTF-8 again.
bool Draft::mimeBody(std::string_view text, Charset::Id charset, const std::vector<std::string> &files,
                     std::string *body, std::string *contentType, HeaderBlock::Encoding *encoding, std::string *error) {
    struct Part {
        std::string head, data;
    };
    std::vector<Part> parts;
    // A text of white space alone gets no part; the files then stand by themselves.
    if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        std::string wrapped;
        if (!Wrapper::wordWrap(text, &wrapped, false, 0, messageLineLength, wrapLine, true)) return false;
        std::string converted;
        if (charset == Charset::UTF8 || isAscii(wrapped)) converted = wrapped;
        else if (!Charset::convert(Charset::UTF8, wrapped, charset, &converted)) return false;
        bool ascii = isAscii(converted);
        parts.push_back({std::string("Content-Type: text/plain; charset=") + Charset::name(charset) +
                             "\nContent-Transfer-Encoding: " + (ascii ? "7bit" : "8bit") + "\n",
                         converted});
    }
    for (const std::string &file : files) {
        std::string data;
        if (!readAll(file, &data, error)) return false;
        // An empty file has no last line to close and goes as it is. A line may hold 998 bytes
        // without its newline; one of 999 turns the whole file to base64.
        bool ascii = isAscii(data), asIs = data.empty() || data.back() == '\n';
        for (std::string_view l : linesOf(data))
            if (l.size() > lineOctetsMax) asIs = false;
        std::string type;
        MimeSections::filenameToMIME(leafOf(file), &type);
        if (type.compare(0, 5, "text/") != 0) type = "text/plain";
        Part p;
        p.head = "Content-Type: " + type + "; charset=" + (ascii ? "us-ascii" : "utf-8") +
                 "\nContent-Transfer-Encoding: " +
                 (!asIs   ? "base64"
                  : ascii ? "7bit"
                          : "8bit") +
                 "\nContent-Disposition: " + dispositionValue(leafOf(file)) + "\n";
        if (asIs) {
            p.data = data;
        } else {
            // Lines too long for an article, or no line break at the end, which
            // readers would add: base64 keeps every byte.
            std::string coded;
            BinaryText::base64Encode(data, &coded);
            // substr cuts the last line to what is left: 100 bytes make 136 characters, one line
            // of 76 and one of 60.
            for (size_t at = 0; at < coded.size(); at += base64Width) p.data += coded.substr(at, base64Width) + "\n";
        }
        parts.push_back(std::move(p));
    }

    // A boundary none of the parts holds (RFC 2046 5.1.1).
    std::random_device rd;
    std::mt19937_64 rng((uint64_t(rd()) << 32) ^ rd());
    std::string boundary;
    for (bool clash = true; clash;) {
        char b[40];
        Text::format(b, sizeof b, "=_vm_%016llx", (unsigned long long)rng());
        boundary = b;
        clash = false;
        // Base64 parts are searched in their coded form, since that is what a reader scans for the
        // boundary.
        for (const Part &p : parts)
            if (p.data.find("--" + boundary) != std::string::npos) clash = true;
    }

    // The line break before a boundary line belongs to the boundary (RFC 2046
    // 5.1.1), so each part's data, its own last line break included, is
    // followed by one more.
    *body = "This is a multi-part message in MIME format.\n";
    // p.head ends its own last line, so the newline after it makes the empty line that parts the
    // headers from the data.
    for (const Part &p : parts) *body += "--" + boundary + "\n" + p.head + "\n" + p.data + "\n";
    *body += "--" + boundary + "--\n";
    *contentType = "multipart/mixed; boundary=\"" + boundary + "\"";
    *encoding = isAscii(*body) ? HeaderBlock::enc7bit : HeaderBlock::enc8bit;
    return true;
}
