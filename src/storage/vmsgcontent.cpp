/*
 * Reads stored messages as text, HTML or attachment lists, composes new ones and cuts old ones to
 * their header. fileRead takes the raw path or fileReadFmt, which shows one section through
 * fileReadText or fileReadHTML and lets fileReadBinary scan on. Both section readers pull decoded
 * pieces from bufRead, whose state lives in a BUFREAD that bufSetup must fill first. These steps
 * share the file position, so bufRead steps back to a boundary line it meets and fileReadBinary
 * still sees it.
 */
#include "storage/vmsgcontent.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <new>

#include "files/diskfile.h"
#include "files/filebuf.h"
#include "message/bintext.h"
#include "message/format.h"
#include "storage/barninfo.h"
#include "storage/vmsg.h"

namespace {

constexpr uint64_t htmlBuffer = 2048;
constexpr uint64_t readBuffer = 2048;
// Composed lines are kept within what RFC 5322 section 2.1.1 allows a line.
constexpr size_t writeWidthMax = 998;

bool isTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One quoted-printable line into its bytes (RFC 2045 section 6.7), with the rules
// of IMsg::QuoteDecode: trailing white space goes, a final "=" is a soft break.
// True for a hard line break.
bool qpBytes(std::string_view line, std::string *out) {
    while (!line.empty() && isTrimSpace(line.back())) line.remove_suffix(1);
    bool hard = true;
    if (!line.empty() && line.back() == '=') {
        line.remove_suffix(1);
        hard = false;
    }
    for (size_t i = 0; i < line.size();) {
        unsigned char b = IMsg::CharDecode(line.substr(i));
        // Zero means no usable escape here, and the character is copied as it stands, so a stray
        // "=" stays in the text. "caf=C3=A9=" gives five bytes and a soft break.
        if (b) {
            out->push_back(char(b));
            i += 3;
        } else {
            out->push_back(line[i++]);
        }
    }
    return hard;
}

// Where a piece of a long logical line may be cut without splitting a UTF-8 character.
size_t pieceCut(const std::string &s, IMsg::Charset cs, size_t max) {
    if (s.size() <= max) return s.size();
    size_t cut = max;
    // s[cut] is the first byte left for the next piece, so the cut moves back while that byte
    // continues a character. Three steps suffice, as a UTF-8 character has at most four bytes.
    // With max 10 and E2 82 AC at 8 to 10, the cut goes from 10 to 8.
    if (cs == IMsg::UTF8)
        for (size_t back = 0; back < 3 && cut > 1 && ((unsigned char)s[cut] & 0xC0) == 0x80; ++back) --cut;
    return cut;
}

bool noLine(void *, const char *) { return true; }

// Feeds FORMAT::wordWrap from bufRead. The piece points into b->line, which the next bufRead
// clears. An empty piece is normal; the end is told by false.
bool wrapInput(void *cookie, const char **piece, size_t *length) {
    VMSGCONTENT::BUFREAD *b = (VMSGCONTENT::BUFREAD *)cookie;
    if (!VMSGCONTENT::bufRead(b)) return false;
    *piece = b->line.data();
    *length = b->line.size();
    return true;
}

}  // namespace

// Has to run once mime stands at the section to be shown. The pointers are stored as given, so
// file, mime and the attachment list must last as long as b is read.
void VMSGCONTENT::bufSetup(BUFREAD *b, TEXTFILE *file, MIME *mime, CONTINUEPROC more, void *context,
                           bool keepSignature, ATTACHMENT **attachments) {
    b->file = file;
    b->mime = mime;
    b->charset = mime->hdr.CharsetGet();
    // The caller's set stands for the article; a MIME section that names its own
    // set was labelled by the software that made it, and that label is the better
    // guess (the article's set was taken from a top header that names none).
    IMsg::Charset own;
    if (mime->sectionCharset(&own)) b->charset = own;
    b->more = more;
    b->context = context;
    b->keepSignature = keepSignature;
    b->attachments = attachments;
    HdrBuf::Encoding enc = mime->hdr.EncodingGet();
    HdrBuf::Content shown = mime->hdr.current().content;
    b->quoted = enc == HdrBuf::encQuoted;
    // Text sent in base64 is decoded; any other base64 body is left as it stands.
    b->base64 = enc == HdrBuf::encBase64 && (shown == HdrBuf::contentText || shown == HdrBuf::contentHtml);
}

namespace {

// Hands one decoded logical line on; false when it is the signature separator
// and the signature is not wanted.
bool emitLogical(VMSGCONTENT::BUFREAD *b, std::string_view text, bool lineEnd) {
    // The test runs on decoded bytes of a completed line. In quoted-printable a bare "-- " loses
    // its blank in qpBytes and does not match, while "--=20" decodes to "-- " and does.
    if (lineEnd && !b->keepSignature && text == "-- ") return false;
    std::string conv;
    MIME::textToUTF8(b->charset, text, &conv, &b->conv);
    b->line += conv;
    if (lineEnd) b->line.push_back('\n');
    return true;
}

// Complete lines of decoded base64 text; at the end of the body the rest too.
void emitBase64(VMSGCONTENT::BUFREAD *b, bool final) {
    // Line ends in the decoded text need not fall where the base64 lines end, so b->pending keeps
    // the remainder between calls. Pending "a\r\nb\nc" puts "a\nb\n" into b->line and keeps "c".
    size_t from = 0;
    for (;;) {
        size_t nl = b->pending.find('\n', from);
        if (nl == std::string::npos) break;
        std::string_view l(b->pending.data() + from, nl - from);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        from = nl + 1;
        if (!emitLogical(b, l, true)) {
            // The signature ends the section early. Clearing the pending bytes and the decoder
            // state keeps bufRead from flushing a part of the signature at the end.
            b->ended = true;
            b->pending.clear();
            b->b64 = {};
            return;
        }
    }
    b->pending.erase(0, from);
    // A line without an end goes out in pieces at pendingMax, which bounds the memory it takes. A
    // piece gets no newline, so the rest of the line joins on.
    if (final || b->pending.size() >= VMSGCONTENT::pendingMax) {
        size_t cut = final ? b->pending.size() : pieceCut(b->pending, b->charset, VMSGCONTENT::pendingMax);
        if (cut) emitLogical(b, std::string_view(b->pending).substr(0, cut), false);
        b->pending.erase(0, cut);
    }
}

}  // namespace

// --- attachment list --------------------------------------------------------

VMSGCONTENT::ATTACHMENT *VMSGCONTENT::attachAdd(ATTACHMENT **list, const char *name, const char *mime,
                                                IMsg::AttachType kind, uint64_t offset, bool start, bool end) {
    // Appends at the tail, so entries keep the order in which they were found. Null comes back
    // both when no list is wanted and when memory runs out, so callers test the result before
    // setting its end mark.
    if (!list) return nullptr;
    ATTACHMENT *a = new (std::nothrow) ATTACHMENT;
    if (!a) return nullptr;
    a->name = name ? name : "";
    a->mimeType = mime ? mime : "";
    a->kind = kind;
    a->offset = offset;
    a->start = start;
    a->end = end;
    ATTACHMENT **tail = list;
    while (*tail) tail = &(*tail)->next;
    *tail = a;
    return a;
}

void VMSGCONTENT::attachClear(ATTACHMENT **list) {
    if (!list) return;
    for (ATTACHMENT *a = *list; a;) {
        ATTACHMENT *next = a->next;
        delete a;
        a = next;
    }
    *list = nullptr;
}

// --- the line source --------------------------------------------------------

bool VMSGCONTENT::bufRead(BUFREAD *b) {
    // Puts the next decoded piece into b->line. True with an empty line means only that the raw
    // line showed nothing, as with uuencoded data or a soft break, and the caller must go on.
    // After false, b->cancelled and b->failed tell a stop or an error from the plain end.
    b->line.clear();
    for (;;) {
        if (b->ended) {
            if (b->cancelled) return false;
            if (b->base64) {
                BINTEXT::base64DecodeEnd(&b->pending, &b->b64, true);
                if (!b->pending.empty()) emitBase64(b, true);
            } else if (!b->pending.empty()) {
                emitLogical(b, b->pending, false);
            }
            b->pending.clear();
            return !b->line.empty();
        }
        if (b->more && !b->more(b->context)) {
            b->cancelled = b->ended = true;
            continue;
        }
        // Taken before the read, since this is the place to return to if the line proves to be a
        // boundary.
        uint64_t at = b->file->offset();
        std::string raw;
        int r = MIME::readLine(b->file, &raw, bodyLineMax);
        if (r <= 0) {
            b->failed = r < 0;
            b->ended = true;
            continue;
        }
        bool watched = false;
        if (b->watching) {
            if (++b->linesWatched > watchLines) b->watching = false;
            else watched = !b->base64 && BINTEXT::uuLineData(raw);
        }
        // The next section starts; the file goes back to its boundary line for
        // whoever reads on. Uuencoded data without its end line stops here too.
        if (b->mime && b->mime->Boundary(raw)) {
            if (b->file->position(DISKFILE::FROM_START, int64_t(at)) != DISKFILE::OK || b->file->offset() != at)
                b->failed = true;
            b->ended = true;
            continue;
        }
        // Returning with b->line empty keeps the data, and its end line, out of the text.
        // b->current is null when no list is kept or the data had no start line.
        if (b->inData) {
            if (BINTEXT::uuLineStop(raw)) {
                if (b->current) b->current->end = true;
                b->current = nullptr;
                b->inData = false;
            }
            return true;
        }
        if (!b->base64) {
            // A later part of a multi-part uuencoded posting: data from the first lines on.
            if (watched) {
                b->watching = false;
                b->inData = true;
                return true;
            }
            std::string name;
            if (BINTEXT::uuLineStart(raw, &name)) {
                b->inData = true;
                if (b->attachments) {
                    std::string type;
                    MIME::FilenameToMIME(name.c_str(), &type);
                    // The start line has been read, so the offset is that of the line after it.
                    // The end mark stays false until the end line turns up.
                    b->current = attachAdd(b->attachments, name.c_str(), type.c_str(), IMsg::attachUUEncode,
                                           b->file->offset(), true, false);
                }
                return true;
            }
        }
        // Soft breaks gather in b->pending: "foo=" returns an empty piece, and a following "bar"
        // then gives "foobar\n".
        if (b->quoted) {
            bool hard = qpBytes(raw, &b->pending);
            if (hard) {
                std::string logical;
                logical.swap(b->pending);
                if (!emitLogical(b, logical, true)) b->ended = true;
            } else if (b->pending.size() >= pendingMax) {
                size_t cut = pieceCut(b->pending, b->charset, pendingMax);
                emitLogical(b, std::string_view(b->pending).substr(0, cut), false);
                b->pending.erase(0, cut);
            }
            if (b->ended) continue;
            return true;
        }
        if (b->base64) {
            std::string bytes;
            BINTEXT::base64DecodeStep(raw, &bytes, &b->b64, true);
            // The line functions take C strings, and a NUL would cut the text short there.
            for (char &c : bytes)
                if (c == 0) c = ' ';
            b->pending += bytes;
            emitBase64(b, false);
            return true;
        }
        if (!emitLogical(b, raw, true)) {
            b->ended = true;
            continue;
        }
        return true;
    }
}

bool VMSGCONTENT::bufLineCount(void *count, const char *) {
    ++*(uint32_t *)count;
    return true;
}

// Pass the same state for each line of a body, since a conversion may carry over from one line to
// the next. A line reported as too long still counts as success, while a failed conversion does
// not.
bool VMSGCONTENT::bufWrite(TEXTFILE *file, IMsg::ConvState *state, IMsg::Charset charset, const char *line) {
    std::string out;
    std::string_view text(line ? line : "");
    if (!text.empty() && !IMsg::CharsetConvert(IMsg::UTF8, text, charset, &out, state)) return false;
    DISKFILE::ERROR e = file->write(out.c_str());
    return e == DISKFILE::OK || e == DISKFILE::LINE_TOO_LONG;
}

// --- reading ----------------------------------------------------------------

bool VMSGCONTENT::fileReadRaw(TEXTFILE *file, IMsg::Charset charset, LINEPROC line, CONTINUEPROC more,
                              void *context) {
    // Shows lines from the present position on, headers and encoded bodies included, converting
    // only the character set. True means the end was reached; a read error, a cancel or a false
    // from line gives false.
    std::string raw, out;
    for (;;) {
        if (more && !more(context)) return false;
        int r = MIME::readLine(file, &raw, rawLineMax);
        if (r == 0) return true;
        if (r < 0) return false;
        MIME::textToUTF8(charset, raw, &out);
        if (line && !line(context, out.c_str())) return false;
    }
}

// wordWrap draws the section through wrapInput and hands wrapped lines to line with the caller's
// context. Without a line function the section is still read through, so its attachments are
// listed and the position moves on.
bool VMSGCONTENT::fileReadText(TEXTFILE *file, MIME *mime, LINEPROC line, CONTINUEPROC more, void *context,
                               unsigned long width, bool keepSignature, ATTACHMENT **attachments,
                               bool *cancelled) {
    BUFREAD b;
    bufSetup(&b, file, mime, more, context, keepSignature, attachments);
    bool ok = FORMAT::wordWrap(wrapInput, &b, context, false, 0, width ? width : widthDefault,
                               line ? line : noLine, true);
    // A false line function is the caller's stop, as a false continue test is.
    *cancelled = b.cancelled || !ok;
    return ok && !b.failed && !b.cancelled;
}

// Gives a path only when the named file lies directly in the temp folder; otherwise path stays
// empty. "/tmp/x.html" splits into "/tmp" and "x.html", and "/x.html" into "/" and "x.html".
bool VMSGCONTENT::htmlScratch(std::string *path) {
    path->clear();
    VMSG::HTMLPATH proc = VMSG::htmlPath();
    if (!proc) proc = &BARNINFO::pathHTML;
    char want[BARNINFO::pathSize] = "", temp[BARNINFO::pathSize] = "";
    proc(want, sizeof want);
    BARNINFO::pathTemp(temp, sizeof temp);
    std::string_view w(want);
    size_t slash = w.rfind('/');
    if (slash == std::string_view::npos || !temp[0]) return false;
    std::string dir(w.substr(0, slash ? slash : 1)), leaf(w.substr(slash + 1));
    if (leaf.empty() || leaf == "." || leaf == "..") return false;
    char realDir[PATH_MAX], realTemp[PATH_MAX];
    // Both folders are resolved first, so two spellings of one folder match: if /tmp links to
    // /private/tmp, both become /private/tmp. A folder that does not exist fails here.
    if (!realpath(dir.c_str(), realDir) || !realpath(temp, realTemp)) return false;
    if (std::string_view(realDir) != std::string_view(realTemp)) return false;
    *path = std::string(realTemp) + "/" + leaf;
    return true;
}

// The scratch file is closed before html gets its path. After a read error html still receives
// what was decoded, but the result is false.
bool VMSGCONTENT::fileReadHTML(TEXTFILE *file, MIME *mime, HTMLPROC html, CONTINUEPROC more, void *context,
                               bool *cancelled) {
    std::string path;
    if (!htmlScratch(&path)) return false;
    // A link planted at the scratch name would carry the write out of the folder.
    struct stat st;
    // lstat looks at the entry itself, where stat would follow a link. A link is removed, a
    // regular file goes on to create, and a folder or device makes the call fail.
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            if (unlink(path.c_str()) != 0) return false;
        } else if (!S_ISREG(st.st_mode)) {
            return false;
        }
    }
    DISKFILE out;
    FILEBUF buf;
    if (out.create(path.c_str(), DISKFILE::READ_WRITE) != DISKFILE::OK) return false;
    if (buf.start(&out, FILEBUF::WRITE, htmlBuffer) != DISKFILE::OK) return false;
    BUFREAD b;
    bufSetup(&b, file, mime, more, context, true, nullptr);
    bool written = true;
    // The pieces carry their own line ends: a soft line break of quoted-printable
    // must not become one inside a word.
    while (written && bufRead(&b)) {
        uint64_t n = 0;
        written = buf.write(b.line.data(), b.line.size(), &n) == DISKFILE::OK && n == b.line.size();
    }
    // buf writes into out, so it has to stop before out closes.
    if (buf.stop() != DISKFILE::OK) written = false;
    if (out.close() != DISKFILE::OK) written = false;
    *cancelled = b.cancelled;
    if (!written || b.cancelled) return false;
    if (html) html(context, path.c_str());
    return !b.failed;
}

// Lists what follows the present position. A MIME section gets its end mark at the next boundary
// and uuencoded data at its end line; an entry that does not get that far keeps the mark false.
bool VMSGCONTENT::fileReadBinary(TEXTFILE *file, MIME *mime, CONTINUEPROC more, void *context,
                                 ATTACHMENT **attachments) {
    if (!attachments) return true;
    ATTACHMENT *uu = nullptr, *section = nullptr;
    bool inData = false;
    std::string line, name, type;
    for (;;) {
        if (more && !more(context)) return false;
        int r = MIME::readLine(file, &line, scanLineMax);
        if (r == 0) return true;
        if (r < 0) return false;
        bool closing;
        if (mime->Boundary(line, &closing)) {
            if (section) section->end = true;
            section = nullptr;
            // Uuencoded data that never reached its end line stops at the section's end.
            uu = nullptr;
            inData = false;
            // No section headers follow a closing boundary, but an enclosing multipart may hold
            // further sections, so the scan goes on.
            if (closing) continue;
            if (!mime->Read(file)) return false;
            IMsg::AttachType kind;
            if (mime->Attachment(&name, &type, &kind))
                section = attachAdd(attachments, name.c_str(), type.c_str(), kind, file->offset(), true, false);
            continue;
        }
        if (inData) {
            if (BINTEXT::uuLineStop(line)) {
                if (uu) uu->end = true;
                uu = nullptr;
                inData = false;
            }
            continue;
        }
        if (BINTEXT::uuLineStart(line, &name)) {
            MIME::FilenameToMIME(name.c_str(), &type);
            uu = attachAdd(attachments, name.c_str(), type.c_str(), IMsg::attachUUEncode, file->offset(), true, false);
            inData = true;
        }
    }
}

// False does not mean an empty list: when no section can be shown, the attachments are still
// collected before it returns.
bool VMSGCONTENT::fileReadFmt(TEXTFILE *file, IMsg::Charset charset, LINEPROC line, HTMLPROC html,
                              CONTINUEPROC more, void *context, unsigned long width, bool keepSignature,
                              ATTACHMENT **attachments) {
    MIME mime;
    mime.hdr.CharsetSet(charset, true);
    if (!mime.Read(file)) return false;
    if (more && !more(context)) return false;
    std::string name, type;
    IMsg::AttachType kind;
    if (mime.Attachment(&name, &type, &kind)) {
        // The whole body is the attachment.
        attachAdd(attachments, name.c_str(), type.c_str(), kind, file->offset(), true, false);
        return true;
    }
    uint64_t body = file->offset();
    bool isHtml = html != nullptr;
    if (!mime.GotoSection(file, &isHtml)) {
        // Nothing to show (a first section that is an attachment, say); its
        // attachments are listed all the same.
        if (!attachments) return false;
        if (file->position(DISKFILE::FROM_START, int64_t(body)) != DISKFILE::OK || file->offset() != body)
            return false;
        (void)fileReadBinary(file, &mime, more, context, attachments);
        return false;
    }
    bool cancelled = false, ok;
    if (isHtml && html) ok = fileReadHTML(file, &mime, html, more, context, &cancelled);
    else ok = fileReadText(file, &mime, line, more, context, width, keepSignature, attachments, &cancelled);
    if (!ok || cancelled) return false;
    return fileReadBinary(file, &mime, more, context, attachments);
}

// The old list is freed before the checks, so a failed call leaves no stale entries; on entry the
// list must be null or valid. A raw read adds none.
bool VMSGCONTENT::fileRead(TEXTFILE *file, IMsg::Charset charset, LINEPROC line, HTMLPROC html,
                           CONTINUEPROC more, void *context, unsigned long width, bool raw, bool keepSignature,
                           ATTACHMENT **attachments) {
    attachClear(attachments);
    if (!file || !file->open() || file->rewind() != DISKFILE::OK) return false;
    charset = IMsg::CharsetMakeValid(charset);
    if (raw) return fileReadRaw(file, charset, line, more, context);
    return fileReadFmt(file, charset, line, html, more, context, width ? width : widthDefault, keepSignature,
                       attachments);
}

// --- writing and cutting ----------------------------------------------------

namespace {

// Cookie for writeLine. fileWrite fills it by position, so the order of the fields matters.
struct WRITER {
    TEXTFILE *file;
    IMsg::Charset charset;
    IMsg::ConvState state;
    bool ok = true;
};

bool writeLine(void *cookie, const char *line) {
    WRITER *w = (WRITER *)cookie;
    w->ok = VMSGCONTENT::bufWrite(w->file, &w->state, w->charset, line);
    return w->ok;
}

}  // namespace

// The header is written before the body yet takes its line count, so the body is wrapped once just
// to count. Both wordWrap calls must keep the same text and width, or the count would differ from
// the lines written.
bool VMSGCONTENT::fileWrite(TEXTFILE *file, const HdrBuf::SendInfo *info, const char *body) {
    if (!file || !info || !file->open()) return false;
    HdrBuf::SendInfo send = *info;
    send.charset = IMsg::CharsetMakeValid(info->charset);
    // A lineLength of 72 is used as it is; 0 or 2000 gives 998.
    size_t width = send.lineLength && send.lineLength <= writeWidthMax ? send.lineLength : writeWidthMax;
    std::string_view text(body ? body : "");
    uint32_t lines = 0;
    if (!FORMAT::wordWrap(text, &lines, false, 0, width, bufLineCount, true)) return false;
    HdrBuf header;
    if (!header.Write(file, &send, lines)) return false;
    WRITER w{file, send.charset, {}, true};
    if (!FORMAT::wordWrap(text, &w, false, 0, width, writeLine, true) || !w.ok) return false;
    // Flushed so that buffered text is in the file before attrCreate is given its path.
    if (file->flush() != DISKFILE::OK) return false;
    char path[DISKFILE::pathMax + 1];
    if (file->pathGet(path, sizeof path) != DISKFILE::OK) return false;
    return VMSG::attrCreate(path, send.type, &header, send.charset, false, long(lines), false, send.server);
}

// The offset is noted before each read, so the cut falls in front of the empty line: after 120
// bytes of header the file shrinks to 120 bytes and loses that line too.
bool VMSGCONTENT::fileTruncate(const char *path) {
    TEXTFILE f;
    if (!path || f.open(path, TEXTFILE::READ, readBuffer) != DISKFILE::OK) return false;
    std::string line;
    uint64_t cut = 0;
    bool found = false;
    for (;;) {
        uint64_t at = f.offset();
        int r = MIME::readLine(&f, &line, scanLineMax);
        if (r < 0) return false;
        if (r == 0) break;
        if (HdrBuf::LineHeaderEnd(line.c_str())) {
            cut = at;
            found = true;
            break;
        }
    }
    f.close();
    // Without an empty line the file is all header.
    if (!found) return true;
    DISKFILE d;
    if (d.open(path, DISKFILE::READ_WRITE) != DISKFILE::OK) return false;
    DISKFILE::ERROR e = d.sizeSet(cut);
    // Closes the file even when the resize failed; both results must be good.
    DISKFILE::ERROR c = d.close();
    return e == DISKFILE::OK && c == DISKFILE::OK;
}
