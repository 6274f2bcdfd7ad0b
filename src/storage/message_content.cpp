/*
 * Turns an article file into displayable UTF-8 text, an HTML scratch file or raw lines, lists the
 * attachments met on the way, and writes or shortens article files. A formatted read parses the
 * top header, picks the section to show and pulls its decoded lines one at a time from a single
 * line source, whose BufferedRead holds all state between lines. The file position is the thread
 * between the steps: the line source stops at the boundary that ends the shown section, and the
 * attachment scan goes on from there, so the steps can't be reordered. Writing wraps the body
 * twice, because the header needs the line count first.
 */
#include "storage/message_content.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <new>

#include "files/disk_file.h"
#include "files/file_buffer.h"
#include "message/binary_text.h"
#include "message/html_text.h"
#include "message/wrapper.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"

namespace {

constexpr uint64_t htmlBuffer = 2048;
constexpr uint64_t readBuffer = 2048;
// Composed lines are kept within what RFC 5322 section 2.1.1 allows a line.
constexpr size_t writeWidthMax = 998;

// Where a piece of a long logical line may be cut without splitting a UTF-8 character.
size_t pieceCut(const std::string &s, Charset::Id cs, size_t max) {
    if (s.size() <= max) return s.size();
    // s[cut] is the first byte left out, so a continuation byte there means the cut falls inside a
    // character. With "abc" followed by E2 82 AC and max 4, s[4] is 82, the cut moves to 3, s[3]
    // is the lead byte E2, and the piece is "abc". The cut never drops below 1 for a max of at
    // least 1, so a caller erasing the piece always makes progress.
    size_t cut = max;
    if (cs == Charset::UTF8)
        for (size_t back = 0; back < 3 && cut > 1 && ((unsigned char)s[cut] & 0xC0) == 0x80; ++back) --cut;
    return cut;
}

// Takes the place of a null line function, so that the wrapper still pulls the whole section and
// the file ends up where the attachment scan expects it.
bool noLine(void *, const char *) { return true; }

// Feeds the word wrapper from bufRead. The piece points into b->line, which the next bufRead
// clears, so it holds only until the next call. An empty piece is normal and does not mean the
// end.
bool wrapInput(void *cookie, const char **piece, size_t *length) {
    MessageContent::BufferedRead *b = (MessageContent::BufferedRead *)cookie;
    if (!MessageContent::bufRead(b)) return false;
    *piece = b->line.data();
    *length = b->line.size();
    return true;
}

} // namespace

// Sets the inputs of a read only. Pending bytes, decoder state and the flags are left as
// constructed, so each read starts with a fresh BufferedRead. The header of the section to be read
// must already be in mime->hdr, as the encoding and content type are taken from it here.
void MessageContent::bufSetup(BufferedRead *b, TextFile *file, MimeSections *mime, CONTINUEPROC more, void *context,
                              bool keepSignature, Attachment **attachments) {
    b->file = file;
    b->mime = mime;
    b->charset = mime->hdr.charsetGet();
    // The caller's set stands for the article; a MIME section that names its own
    // set was labelled by the software that made it, and that label is the better
    // guess (the article's set was taken from a top header that names none).
    Charset::Id own;
    if (mime->sectionCharset(&own)) b->charset = own;
    b->more = more;
    b->context = context;
    b->keepSignature = keepSignature;
    b->attachments = attachments;
    HeaderBlock::Encoding enc = mime->hdr.encodingGet();
    HeaderBlock::Content shown = mime->hdr.current().content;
    b->quoted = enc == HeaderBlock::encQuoted;
    // Text sent in base64 is decoded; any other base64 body is left as it stands.
    b->base64 =
        enc == HeaderBlock::encBase64 && (shown == HeaderBlock::contentText || shown == HeaderBlock::contentHtml);
}

namespace {

// Hands one decoded logical line on; false when it is the signature separator
// and the signature is not wanted.
bool emitLogical(MessageContent::BufferedRead *b, std::string_view text, bool lineEnd) {
    // Only a complete line can be the separator: an unfinished piece that happens to hold the same
    // three characters is passed on as text. The test comes before anything is added to b->line,
    // so a refused separator leaves no trace there.
    if (lineEnd && !b->keepSignature && text == "-- ") return false;
    std::string conv;
    // The conversion state lives in b->conv rather than here, because one logical line may arrive
    // in several pieces.
    MimeSections::textToUTF8(b->charset, text, &conv, &b->conv);
    b->line += conv;
    if (lineEnd) b->line.push_back('\n');
    return true;
}

// Complete lines of decoded base64 text; at the end of the body the rest too.
void emitBase64(MessageContent::BufferedRead *b, bool final) {
    // Lines of the decoded text bear no relation to the base64 lines of the file: one input line
    // may complete several text lines or none. The unfinished tail stays in b->pending for the
    // next call.
    size_t from = 0;
    for (;;) {
        size_t nl = b->pending.find('\n', from);
        if (nl == std::string::npos) break;
        std::string_view l(b->pending.data() + from, nl - from);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        from = nl + 1;
        if (!emitLogical(b, l, true)) {
            // At the signature the rest of the body is dropped. Pending bytes and the decoder
            // state must both be emptied, or the end branch of bufRead would decode and show what
            // follows the separator.
            b->ended = true;
            b->pending.clear();
            b->b64 = {};
            return;
        }
    }
    b->pending.erase(0, from);
    // A body without line ends would otherwise grow b->pending without limit. Once it reaches
    // pendingMax a piece goes out with no line end, so the reader sees the line continue.
    if (final || b->pending.size() >= MessageContent::pendingMax) {
        size_t cut = final ? b->pending.size() : pieceCut(b->pending, b->charset, MessageContent::pendingMax);
        if (cut) emitLogical(b, std::string_view(b->pending).substr(0, cut), false);
        b->pending.erase(0, cut);
    }
}

} // namespace

// --- attachment list --------------------------------------------------------

MessageContent::Attachment *MessageContent::attachAdd(Attachment **list, const char *name, const char *mime,
                                                      AttachType kind, uint64_t offset, bool start, bool end,
                                                      Attachment *after) {
    // Appends to the caller's list, which attachClear frees. Returns null when no list is wanted
    // or memory is short, so callers test the entry before setting its end flag.
    if (!list) return nullptr;
    Attachment *a = new (std::nothrow) Attachment;
    if (!a) return nullptr;
    a->name = name ? name : "";
    a->mimeType = mime ? mime : "";
    a->kind = kind;
    a->offset = offset;
    a->start = start;
    a->end = end;
    // `after` only shortens the walk: the loop still runs on to the last entry, so the new one
    // goes to the end whichever entry is given.
    Attachment **tail = after ? &after->next : list;
    while (*tail) tail = &(*tail)->next;
    *tail = a;
    return a;
}

void MessageContent::attachClear(Attachment **list) {
    if (!list) return;
    for (Attachment *a = *list; a;) {
        Attachment *next = a->next;
        delete a;
        a = next;
    }
    *list = nullptr;
}

// --- the line source --------------------------------------------------------

bool MessageContent::bufRead(BufferedRead *b) {
    // Returns true with the next decoded text in b->line, which may be empty: a line of attachment
    // data or a soft line break yields nothing to show but is not the end. False means the section
    // is finished, cancelled or unreadable; b->cancelled and b->failed tell which.
    b->line.clear();
    for (;;) {
        // Every way of ending passes through here, so text still pending is delivered once as a
        // last piece without a line end. Clearing b->pending then lets the following call return
        // false. A cancelled read drops the remainder instead.
        if (b->ended) {
            if (b->cancelled) return false;
            if (b->base64) {
                BinaryText::base64DecodeEnd(&b->pending, &b->b64, true);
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
        // Taken before the line is read: a boundary line is given back by returning to this
        // offset, and a yEnc attachment is recorded at its begin line.
        uint64_t at = b->file->offset();
        std::string raw;
        int r = MimeSections::readLine(b->file, &raw, bodyLineMax);
        if (r <= 0) {
            // A read error ends the section like the end of the file, so text decoded so far is
            // still shown; the flag makes the readers report failure afterwards.
            b->failed = r < 0;
            b->ended = true;
            continue;
        }
        bool watched = false;
        if (b->watching) {
            // Only the first watchLines lines are tested for looking like uuencoded data, so a
            // line deep in ordinary prose that resembles it can't hide the rest of the text.
            if (++b->linesWatched > watchLines) b->watching = false;
            else watched = !b->base64 && BinaryText::uuLineData(raw);
        }
        // The next section starts; the file goes back to its boundary line for
        // whoever reads on. Uuencoded data without its end line stops here too.
        if (b->mime && b->mime->boundary(raw)) {
            if (b->file->position(DiskFile::FROM_START, int64_t(at)) != DiskFile::OK || b->file->offset() != at)
                b->failed = true;
            b->ended = true;
            continue;
        }
        // Lines inside uuencoded data are swallowed, the stop line included. An entry whose data
        // never reaches that line keeps end false.
        if (b->inData) {
            if (BinaryText::uuLineStop(raw)) {
                if (b->current) b->current->end = true;
                b->current = nullptr;
                b->inData = false;
            }
            return true;
        }
        if (b->inYenc) {
            if (YencDecoder::lineEnd(raw, nullptr)) {
                // The end of one yEnc part completes the file only if it was the last part;
                // otherwise the entry keeps end false and the data goes on in another article.
                if (b->current && b->yencLast) b->current->end = true;
                b->current = nullptr;
                b->inYenc = false;
            }
            return true;
        }
        YencDecoder::Begin ybegin;
        if (!b->base64 && YencDecoder::lineBegin(raw, &ybegin)) {
            // Every part of a yEnc posting names its file: each lists it, and a
            // decoding started from any of them joins the whole posting.
            b->watching = false;
            b->inYenc = true;
            // A posting of one part is its own last part. In one of three parts, part 1 gives
            // start true and yencLast false, and part 3 gives start false and yencLast true.
            b->yencLast = ybegin.total <= 1 || ybegin.part == ybegin.total;
            std::string name = MimeSections::filenameFixup(ybegin.name);
            if (b->attachments && !name.empty()) {
                std::string type;
                MimeSections::filenameToMIME(name.c_str(), &type);
                b->current =
                    attachAdd(b->attachments, name.c_str(), type.c_str(), attachYEnc, at, ybegin.part <= 1, false);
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
            if (BinaryText::uuLineStart(raw, &name)) {
                b->inData = true;
                if (b->attachments) {
                    std::string type;
                    MimeSections::filenameToMIME(name.c_str(), &type);
                    // The offset is already past the begin line, so it names the first data line,
                    // unlike a yEnc entry, which names its begin line.
                    b->current = attachAdd(b->attachments, name.c_str(), type.c_str(), attachUUEncode,
                                           b->file->offset(), true, false);
                }
                return true;
            }
        }
        if (b->quoted) {
            // The result tells a hard line end from a soft one. "foo=" followed by "bar" first
            // leaves "foo" pending and returns an empty b->line, then yields "foobar" as one line.
            bool hard = TransferEncoding::qpLineBytes(raw, &b->pending);
            if (hard) {
                std::string logical;
                // Emptying b->pending before the line is handed on starts the next logical line
                // clean, and leaves the end branch nothing to show if this line is the signature
                // separator.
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
            BinaryText::base64DecodeStep(raw, &bytes, &b->b64, true);
            // The line functions take C strings, so a zero byte in the decoded text would cut its
            // line short there.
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

// A line function that only counts; fileWrite uses it to learn the number of body lines before
// writing the header.
bool MessageContent::bufLineCount(void *count, const char *) {
    ++*(uint32_t *)count;
    return true;
}

// Converts one UTF-8 line to the article's set and writes it. The caller keeps `state` across all
// lines of a body. An empty line skips the conversion but is still written, and LINE_TOO_LONG
// counts as success.
bool MessageContent::bufWrite(TextFile *file, Charset::ConvState *state, Charset::Id charset, const char *line) {
    std::string out;
    std::string_view text(line ? line : "");
    if (!text.empty() && !Charset::convert(Charset::UTF8, text, charset, &out, state)) return false;
    DiskFile::Error e = file->write(out.c_str());
    return e == DiskFile::OK || e == DiskFile::LINE_TOO_LONG;
}

// --- reading ----------------------------------------------------------------

bool MessageContent::fileReadRaw(TextFile *file, Charset::Id charset, LINEPROC line, CONTINUEPROC more, void *context) {
    // Header and body are treated alike here: lines are converted to UTF-8 but neither decoded nor
    // wrapped. A stop by either callback and a read error both give false.
    std::string raw, out;
    for (;;) {
        if (more && !more(context)) return false;
        int r = MimeSections::readLine(file, &raw, rawLineMax);
        if (r == 0) return true;
        if (r < 0) return false;
        MimeSections::textToUTF8(charset, raw, &out);
        if (line && !line(context, out.c_str())) return false;
    }
}

bool MessageContent::fileReadText(TextFile *file, MimeSections *mime, LINEPROC line, CONTINUEPROC more, void *context,
                                  unsigned long width, bool keepSignature, Attachment **attachments, bool *cancelled) {
    BufferedRead b;
    bufSetup(&b, file, mime, more, context, keepSignature, attachments);
    bool ok =
        Wrapper::wordWrap(wrapInput, &b, context, false, 0, width ? width : widthDefault, line ? line : noLine, true);
    // A false line function is the caller's stop, as a false continue test is.
    *cancelled = b.cancelled || !ok;
    return ok && !b.failed && !b.cancelled;
}

// Accepts the scratch file only directly inside the temporary directory. Both directories are
// resolved first, so different spellings of one directory compare equal, and *path is built from
// the resolved form. Both must exist, as realpath fails otherwise.
bool MessageContent::htmlScratch(std::string *path) {
    path->clear();
    MessageFile::HtmlPathFunc proc = MessageFile::htmlPath();
    if (!proc) proc = &StoragePaths::pathHTML;
    const std::string want = proc(), temp = StoragePaths::pathTemp();
    std::string_view w(want);
    size_t slash = w.rfind('/');
    if (slash == std::string_view::npos || temp.empty()) return false;
    // For a file directly under the root the slash is at 0, and the directory must become "/"
    // rather than an empty string, which realpath refuses.
    std::string dir(w.substr(0, slash ? slash : 1)), leaf(w.substr(slash + 1));
    if (leaf.empty() || leaf == "." || leaf == "..") return false;
    char realDir[PATH_MAX], realTemp[PATH_MAX];
    if (!realpath(dir.c_str(), realDir) || !realpath(temp.c_str(), realTemp)) return false;
    if (std::string_view(realDir) != std::string_view(realTemp)) return false;
    *path = std::string(realTemp) + "/" + leaf;
    return true;
}

bool MessageContent::fileReadHTML(TextFile *file, MimeSections *mime, HTMLPROC html, CONTINUEPROC more, void *context,
                                  bool *cancelled) {
    std::string path;
    if (!htmlScratch(&path)) return false;
    // A link planted at the scratch name would carry the write out of the folder.
    struct stat st;
    // lstat reports on the entry itself, where stat would follow a link and describe its target.
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            if (unlink(path.c_str()) != 0) return false;
        } else if (!S_ISREG(st.st_mode)) {
            return false;
        }
    }
    DiskFile out;
    FileBuffer buf;
    if (out.create(path.c_str(), DiskFile::READ_WRITE) != DiskFile::OK) return false;
    if (buf.start(&out, FileBuffer::WRITE, htmlBuffer) != DiskFile::OK) return false;
    BufferedRead b;
    // The signature is kept, because stopping at a "-- " line would cut the HTML off in the
    // middle.
    bufSetup(&b, file, mime, more, context, true, nullptr);
    bool written = true;
    // The pieces carry their own line ends: a soft line break of quoted-printable
    // must not become one inside a word.
    while (written && bufRead(&b)) {
        uint64_t n = 0;
        written = buf.write(b.line.data(), b.line.size(), &n) == DiskFile::OK && n == b.line.size();
    }
    // The buffer writes through the file, so it is stopped before the file is closed. Either step
    // may be the first to report a failed write, so both results count.
    if (buf.stop() != DiskFile::OK) written = false;
    if (out.close() != DiskFile::OK) written = false;
    *cancelled = b.cancelled;
    if (!written || b.cancelled) return false;
    // After a read error the part that was written is still shown, though the result is false.
    if (html) html(context, path.c_str());
    return !b.failed;
}

bool MessageContent::fileReadHtmlText(TextFile *file, MimeSections *mime, LINEPROC line, CONTINUEPROC more,
                                      void *context, unsigned long width, bool *cancelled) {
    BufferedRead b;
    bufSetup(&b, file, mime, more, context, true, nullptr);
    std::string html;
    // Text beyond htmlTextMax is dropped but still read, so that the file is left at the end of
    // the section for the attachment scan.
    while (bufRead(&b))
        if (html.size() < htmlTextMax) html.append(b.line, 0, htmlTextMax - html.size());
    *cancelled = b.cancelled;
    if (b.cancelled) return false;
    std::string text = HtmlText::toText(html);
    bool ok = Wrapper::wordWrap(text, context, false, 0, width ? width : widthDefault, line ? line : noLine, true);
    *cancelled = !ok;
    return ok && !b.failed;
}

// Lists attachments from the current file position to the end of the file, without decoding
// anything. `last` remembers the newest entry so that each addition need not walk the list from
// its head.
bool MessageContent::fileReadBinary(TextFile *file, MimeSections *mime, CONTINUEPROC more, void *context,
                                    Attachment **attachments) {
    if (!attachments) return true;
    Attachment *uu = nullptr, *section = nullptr, *yenc = nullptr, *last = nullptr;
    bool inData = false, inYenc = false, yencLast = false;
    std::string line, name, type;
    for (;;) {
        if (more && !more(context)) return false;
        uint64_t at = file->offset();
        int r = MimeSections::readLine(file, &line, scanLineMax);
        if (r == 0) return true;
        if (r < 0) return false;
        bool closing;
        // Boundaries are tested before the data states, so data that lacks its end line can't
        // swallow the next section. A section counts as complete only when a boundary follows it;
        // one that runs to the end of the file keeps end false.
        if (mime->boundary(line, &closing)) {
            if (section) section->end = true;
            section = nullptr;
            // Uuencoded data that never reached its end line stops at the section's end.
            uu = yenc = nullptr;
            inData = inYenc = false;
            // No header follows a closing boundary, so the scan simply goes on with the next line.
            if (closing) continue;
            // Reading the section's header moves the file to the first line of its body, the
            // offset recorded for the attachment.
            if (!mime->read(file)) return false;
            AttachType kind;
            if (mime->attachment(&name, &type, &kind))
                section = last =
                    attachAdd(attachments, name.c_str(), type.c_str(), kind, file->offset(), true, false, last);
            continue;
        }
        if (inData) {
            if (BinaryText::uuLineStop(line)) {
                if (uu) uu->end = true;
                uu = nullptr;
                inData = false;
            }
            continue;
        }
        if (inYenc) {
            if (YencDecoder::lineEnd(line, nullptr)) {
                if (yenc && yencLast) yenc->end = true;
                yenc = nullptr;
                inYenc = false;
            }
            continue;
        }
        YencDecoder::Begin ybegin;
        if (YencDecoder::lineBegin(line, &ybegin)) {
            inYenc = true;
            yencLast = ybegin.total <= 1 || ybegin.part == ybegin.total;
            name = MimeSections::filenameFixup(ybegin.name);
            if (!name.empty()) {
                MimeSections::filenameToMIME(name.c_str(), &type);
                yenc = last =
                    attachAdd(attachments, name.c_str(), type.c_str(), attachYEnc, at, ybegin.part <= 1, false, last);
            }
            continue;
        }
        if (BinaryText::uuLineStart(line, &name)) {
            MimeSections::filenameToMIME(name.c_str(), &type);
            uu = last =
                attachAdd(attachments, name.c_str(), type.c_str(), attachUUEncode, file->offset(), true, false, last);
            inData = true;
        }
    }
}

bool MessageContent::fileReadFmt(TextFile *file, Charset::Id charset, LINEPROC line, HTMLPROC html, CONTINUEPROC more,
                                 void *context, unsigned long width, bool keepSignature, Attachment **attachments) {
    MimeSections mime;
    mime.hdr.charsetSet(charset, true);
    if (!mime.read(file)) return false;
    if (more && !more(context)) return false;
    std::string name, type;
    AttachType kind;
    if (mime.attachment(&name, &type, &kind)) {
        // The whole body is the attachment.
        attachAdd(attachments, name.c_str(), type.c_str(), kind, file->offset(), true, false);
        return true;
    }
    // gotoSection moves the file, so the start of the body is kept for the case in which it finds
    // nothing to show.
    uint64_t body = file->offset();
    // Goes in as whether the caller can take HTML and comes back as whether the chosen section is
    // HTML. It may come back true without an HTML function, and the HTML is then reduced to text.
    bool isHtml = html != nullptr;
    if (!mime.gotoSection(file, &isHtml)) {
        // Nothing to show (a first section that is an attachment, say); its
        // attachments are listed all the same.
        if (!attachments) return false;
        if (file->position(DiskFile::FROM_START, int64_t(body)) != DiskFile::OK || file->offset() != body) return false;
        (void)fileReadBinary(file, &mime, more, context, attachments);
        return false;
    }
    bool cancelled = false, ok;
    if (isHtml && html) ok = fileReadHTML(file, &mime, html, more, context, &cancelled);
    else if (isHtml) ok = fileReadHtmlText(file, &mime, line, more, context, width, &cancelled);
    else ok = fileReadText(file, &mime, line, more, context, width, keepSignature, attachments, &cancelled);
    if (!ok || cancelled) return false;
    // Continues where the section reader stopped, so its entries follow those that fileReadText
    // has already listed.
    return fileReadBinary(file, &mime, more, context, attachments);
}

bool MessageContent::fileRead(TextFile *file, Charset::Id charset, LINEPROC line, HTMLPROC html, CONTINUEPROC more,
                              void *context, unsigned long width, bool raw, bool keepSignature,
                              Attachment **attachments) {
    // Cleared before any check, so a failed read or a raw one leaves an empty list rather than the
    // entries of the previous article.
    attachClear(attachments);
    if (!file || !file->open() || file->rewind() != DiskFile::OK) return false;
    charset = Charset::makeValid(charset);
    if (raw) return fileReadRaw(file, charset, line, more, context);
    return fileReadFmt(file, charset, line, html, more, context, width ? width : widthDefault, keepSignature,
                       attachments);
}

// --- writing and cutting ----------------------------------------------------

namespace {

// The cookie of writeLine: one conversion state serves the whole body, and ok keeps the result of
// the latest write.
struct Writer {
    TextFile *file;
    Charset::Id charset;
    Charset::ConvState state;
    bool ok = true;
};

bool writeLine(void *cookie, const char *line) {
    Writer *w = (Writer *)cookie;
    w->ok = MessageContent::bufWrite(w->file, &w->state, w->charset, line);
    return w->ok;
}

} // namespace

// Writes header, body and attributes in that order. The wrapped branch runs the wrapper twice with
// the same text and width; if the two calls differed, the count in the header would not match the
// body. A failure returns at once and leaves whatever was written so far.
bool MessageContent::fileWrite(TextFile *file, const HeaderBlock::SendInfo *info, const char *body) {
    if (!file || !info || !file->open()) return false;
    HeaderBlock::SendInfo send = *info;
    send.charset = Charset::makeValid(info->charset);
    // A line length of 72 is used as it is, while 0 or 2000 becomes 998.
    size_t width = send.lineLength && send.lineLength <= writeWidthMax ? send.lineLength : writeWidthMax;
    std::string_view text(body ? body : "");
    uint32_t lines = 0;
    HeaderBlock header;
    if (send.rawBody) {
        for (char ch : text) lines += ch == '\n';
        // An unfinished last line counts too: "a\nb" and "a\nb\n" both give 2, and an empty body
        // gives 0.
        if (!text.empty() && text.back() != '\n') ++lines;
        if (!header.write(file, &send, lines)) return false;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            std::string line(text.substr(at, end - at));
            if (file->write(line.c_str()) != DiskFile::OK) return false;
            at = end + 1;
        }
    } else {
        if (!Wrapper::wordWrap(text, &lines, false, 0, width, bufLineCount, true)) return false;
        if (!header.write(file, &send, lines)) return false;
        Writer w{file, send.charset, {}, true};
        if (!Wrapper::wordWrap(text, &w, false, 0, width, writeLine, true) || !w.ok) return false;
    }
    // The attributes are set through the path, so the buffered text is brought to the file first
    // and a failed flush stops the message from being marked.
    if (file->flush() != DiskFile::OK) return false;
    std::string path;
    if (file->pathGet(&path) != DiskFile::OK) return false;
    return MessageFile::attrCreate(path.c_str(), send.type, &header, send.charset, false, long(lines), false,
                                   send.server);
}

// Reduces a message file to its header. The cut falls at the start of the first empty line, so
// that line goes too: with a header of "A: b\n", the empty line starts at offset 5 and the file
// ends up 5 bytes long. A read error leaves the file unchanged.
bool MessageContent::fileTruncate(const char *path) {
    TextFile f;
    if (!path || f.open(path, TextFile::READ, readBuffer) != DiskFile::OK) return false;
    std::string line;
    uint64_t cut = 0;
    bool found = false;
    for (;;) {
        uint64_t at = f.offset();
        int r = MimeSections::readLine(&f, &line, scanLineMax);
        if (r < 0) return false;
        if (r == 0) break;
        if (HeaderBlock::lineHeaderEnd(line.c_str())) {
            cut = at;
            found = true;
            break;
        }
    }
    f.close();
    // Without an empty line the file is all header.
    if (!found) return true;
    DiskFile d;
    if (d.open(path, DiskFile::READ_WRITE) != DiskFile::OK) return false;
    DiskFile::Error e = d.sizeSet(cut);
    // Closed even when the size could not be set; both results must be good.
    DiskFile::Error c = d.close();
    return e == DiskFile::OK && c == DiskFile::OK;
}
