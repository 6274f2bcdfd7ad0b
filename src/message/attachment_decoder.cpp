// Decoding an attachment from an ordered list of message files into one file.
#include "message/attachment_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/text_file.h"
#include "message/binary_text.h"
#include "message/charset.h"
#include "message/mime_sections.h"

namespace {

const char *const errorText[] = {
    "No error",
    "No decoder for this kind of attachment",
    "No message files given",
    "The output path names no file",
    "The output file could not be created",
    "A message file is missing or cannot be opened",
    "No attachment data found in a message file",
    "A line in a message file is too long",
    "A message file could not be read",
    "The output file could not be written",
    "Decoding was cancelled",
    "Parts of the posting are missing",
    "The parts of the posting do not fit together",
    "The decoded data failed its CRC or size check",
};

// "--" and at least two more characters: the next MIME boundary, whichever.
bool boundaryLine(const char *line, size_t len) { return len >= 4 && line[0] == '-' && line[1] == '-'; }

// Whether the line ends a MIME section: one of the message's boundaries, or any
// line that looks like one while none is known. Text may hold lines such as
// "-----"; base64 data never starts with "--", so there any such line will do.
bool sectionEnd(const char *line, size_t len, const AttachmentDecoder::State &state, bool anyDashes) {
    if (!boundaryLine(line, len)) return false;
    if (anyDashes || state.boundaries.empty()) return true;
    std::string_view rest(line + 2, len - 2);
    for (const std::string &b : state.boundaries)
        if (rest.size() >= b.size() && rest.compare(0, b.size(), b) == 0 &&
            (rest.size() == b.size() || rest.substr(b.size()) == "--"))
            return true;
    return false;
}

// Puts the line end held back from the line before at `out`; its length.
size_t heldTake(char *out, size_t capacity, AttachmentDecoder::State *state) {
    size_t n = std::min<size_t>(state->heldLen, capacity);
    memcpy(out, state->held, n);
    state->heldLen = 0;
    return n;
}

void hold(AttachmentDecoder::State *state) {
    state->heldLen = uint8_t(std::min<size_t>(state->lineEnd.size(), sizeof state->held));
    memcpy(state->held, state->lineEnd.data(), state->heldLen);
}

// A line of a text part: the line end held back from the line before, then
// what `bytes` makes of the line; its own line end is held back in turn when
// `bytes` says it has a hard one, as the one before the boundary belongs to
// the boundary. False at the boundary.
template <class Bytes>
bool textLine(const char *line, size_t len, char *out, size_t capacity, size_t *count, AttachmentDecoder::State *state,
              Bytes bytes) {
    *count = 0;
    if (sectionEnd(line, len, *state, false)) {
        state->heldLen = 0;
        return false;
    }
    size_t n = heldTake(out, capacity, state);
    bool hard = true;
    std::string_view b = bytes(&hard);
    size_t m = std::min(b.size(), capacity - n);
    memcpy(out + n, b.data(), m);
    *count = n + m;
    if (hard) hold(state);
    return true;
}

void boundariesAdd(const MimeSections &mime, AttachmentDecoder::State *state) {
    for (size_t i = 0; i < HeaderBlock::boundaryMax; ++i) {
        const std::string &b = mime.hdr.boundary(i);
        if (!b.empty() && std::find(state->boundaries.begin(), state->boundaries.end(), b) == state->boundaries.end())
            state->boundaries.push_back(b);
    }
}

std::atomic<unsigned> tempCounter{0};

// Where the line at s ends within n bytes: its first CR or LF, or n. NULs
// before that end read as spaces, as TextFile reads them. One pass, 16 bytes
// at a time.
size_t lineEndFind(char *s, size_t n) {
    size_t i = 0;
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        unsigned ends = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        unsigned nuls = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nul)));
        if (ends) nuls &= (1u << __builtin_ctz(ends)) - 1;
        for (; nuls; nuls &= nuls - 1) s[i + size_t(__builtin_ctz(nuls))] = ' ';
        if (ends) return i + size_t(__builtin_ctz(ends));
    }
#endif
    for (; i < n; ++i) {
        if (s[i] == '\r' || s[i] == '\n') return i;
        if (s[i] == 0) s[i] = ' ';
    }
    return n;
}

// Creates a hidden file beside `path` that no other process has open, so the
// output only ever appears under its real name complete. *error is the errno
// of the failure.
bool tempCreate(const std::string &dir, const std::string &leaf, std::string *temp, int *error) {
    // Keep the temporary name within the 255 bytes a file name may have.
    std::string stem = leaf.substr(0, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[64];
        snprintf(tail, sizeof tail, ".vmdecode-%ld-%u", long(getpid()), tempCounter.fetch_add(1));
        *temp = dir + "/." + stem + tail;
        int fd = AttachmentDecoder::openHook
                     ? AttachmentDecoder::openHook(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)
                     : ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        *error = errno;
        if (errno != EEXIST) return false;
    }
    return false;
}

// The errors of a name the file system will not take: EINVAL and EILSEQ from
// Linux's FAT, NTFS and SMB drivers, EPERM from FUSE ones such as fusefat.
// Retrying under another name costs nothing when the cause was something else.
bool nameRefused(int error) { return error == EINVAL || error == EILSEQ || error == EPERM; }

// `leaf` with "_" for what FAT file systems and SMB shares refuse: the
// characters " * : < > ? \ | and control characters; with `ascii` also every
// character outside ASCII, for file systems that keep names in a code page.
std::string leafReplaced(const std::string &leaf, bool ascii) {
    std::string out;
    for (size_t i = 0; i < leaf.size();) {
        unsigned char c = (unsigned char)leaf[i];
        if (c >= 0x80) {
            size_t n = Charset::utf8SequenceLength(std::string_view(leaf).substr(i));
            if (!n) n = 1;
            if (ascii) out.push_back('_');
            else out.append(leaf, i, n);
            i += n;
            continue;
        }
        out.push_back(c < 0x20 || c == 0x7F || strchr("\"*:<>?\\|", c) ? '_' : char(c));
        ++i;
    }
    return out;
}

} // namespace

AttachmentDecoder::OpenFunc AttachmentDecoder::openHook = nullptr;

const char *AttachmentDecoder::errorStr(int32_t error) {
    if (error < 0 || error >= int32_t(sizeof errorText / sizeof errorText[0])) return "Unknown decoding error";
    return errorText[error];
}

// ---- line decoders

bool AttachmentDecoder::decodeBase64(const char *line, size_t len, char *out, size_t capacity, size_t *count,
                                     State *state) {
    *count = 0;
    if (sectionEnd(line, len, *state, true)) return false;
    if (capacity < 3) return true;
    if (len / 4 * 3 + 3 > capacity) len = (capacity - 3) / 3 * 4;
    *count = UuDecoder::base64Line(line, len, out, &state->b64);
    return true;
}

// The bytes as they stand, line ends included, up to the line end before the
// boundary.
bool AttachmentDecoder::decodeInline(const char *line, size_t len, char *out, size_t capacity, size_t *count,
                                     State *state) {
    return textLine(line, len, out, capacity, count, state, [&](bool *) { return std::string_view(line, len); });
}

// Soft line breaks and =XX undone (RFC 2045 section 6.7); a hard line break
// gives the line end the file has there.
bool AttachmentDecoder::decodeQuoted(const char *line, size_t len, char *out, size_t capacity, size_t *count,
                                     State *state) {
    return textLine(line, len, out, capacity, count, state, [&](bool *hard) {
        state->scratch.clear();
        *hard = TransferEncoding::qpLineBytes(std::string_view(line, len), &state->scratch);
        return std::string_view(state->scratch);
    });
}

bool AttachmentDecoder::decodeUUEncode(const char *line, size_t len, char *out, size_t capacity, size_t *count,
                                       State *) {
    *count = 0;
    // Data lines never start with a letter above "_", so only these are looked at.
    if (len && (line[0] | 0x20) == 'b' && BinaryText::uuLineStart(std::string_view(line, len), nullptr)) return true;
    if (len && (line[0] | 0x20) == 'e' && BinaryText::uuLineStop(std::string_view(line, len))) return false;
    *count = UuDecoder::lineDecode(line, len, out, capacity, true);
    return true;
}

AttachmentDecoder::LineDecoder AttachmentDecoder::decoderFor(AttachType type) {
    switch (type) {
    case attachBase64: return decodeBase64;
    case attachInline: return decodeInline;
    case attachUUEncode: return decodeUUEncode;
    case attachQuoted: return decodeQuoted;
    default: return nullptr;
    }
}

// ---- reading lines

DiskFile::Error AttachmentDecoder::LineReader::open(const char *path, uint64_t offset) {
    close();
    if (!path || !*path) return DiskFile::PATH_INVALID;
    DiskFile::Error e = file_.open(path, DiskFile::READ_ONLY);
    if (e != DiskFile::OK) return e;
    DiskFile::EntryType kind = DiskFile::ENTRY_NONE;
    uint64_t size = 0;
    if ((e = file_.type(&kind)) == DiskFile::OK && kind != DiskFile::ENTRY_FILE) e = DiskFile::TYPE_INVALID;
    if (e == DiskFile::OK) e = file_.sizeGet(&size);
    if (e == DiskFile::OK && offset > size) e = DiskFile::POSITION_FAILED;
    if (e == DiskFile::OK) e = file_.position(DiskFile::FROM_START, int64_t(offset));
    if (e != DiskFile::OK) {
        file_.close();
        return e;
    }
    if (!buf_) buf_.reset(new char[bufferSize]);
    open_ = true;
    return DiskFile::OK;
}

void AttachmentDecoder::LineReader::close() {
    if (open_) file_.close();
    open_ = false;
    pos_ = len_ = 0;
    want_ = firstRead;
    eof_ = false;
}

DiskFile::Error AttachmentDecoder::LineReader::refill() {
    if (pos_ > 0) {
        memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
    }
    while (!eof_ && len_ < bufferSize) {
        uint64_t n = 0;
        size_t room = std::min(bufferSize - len_, want_);
        want_ = std::min(bufferSize, want_ * 2);
        DiskFile::Error e = file_.read(buf_.get() + len_, room, &n);
        if (e == DiskFile::END_OF_FILE) eof_ = true;
        else if (e != DiskFile::OK) return e;
        len_ += n;
        if (n == 0) eof_ = true;
        // One block is enough once a full line and its line end fit.
        if (len_ - pos_ > TextFile::fileLineMax + 2) break;
    }
    return DiskFile::OK;
}

DiskFile::Error AttachmentDecoder::LineReader::peek(const char **at, size_t *avail) {
    *at = nullptr;
    *avail = 0;
    if (!open_) return DiskFile::NOT_OPEN;
    if (len_ - pos_ < TextFile::fileLineMax + 3 && !eof_) {
        DiskFile::Error e = refill();
        if (e != DiskFile::OK) return e;
    }
    *at = buf_.get() + pos_;
    *avail = len_ - pos_;
    return DiskFile::OK;
}

DiskFile::Error AttachmentDecoder::LineReader::next(const char **line, size_t *len) {
    *line = nullptr;
    *len = 0;
    if (!open_) return DiskFile::NOT_OPEN;
    constexpr size_t lineMax = TextFile::fileLineMax;
    // A line, its line end and the second character of a pair must all be in the
    // buffer before the line is looked at.
    if (len_ - pos_ < lineMax + 3 && !eof_) {
        DiskFile::Error e = refill();
        if (e != DiskFile::OK) return e;
    }
    if (pos_ == len_) return DiskFile::END_OF_FILE;
    char *s = buf_.get() + pos_;
    size_t avail = len_ - pos_;
    size_t scan = avail < lineMax + 1 ? avail : lineMax + 1;
    size_t end = 0;
    if (keepNul_)
        while (end < scan && s[end] != '\r' && s[end] != '\n') ++end;
    else end = lineEndFind(s, scan);
    if (end > lineMax) return DiskFile::LINE_TOO_LONG;
    *line = s;
    *len = end;
    end_ = std::string_view();
    if (end == avail) {
        pos_ = len_;
        return DiskFile::OK;
    }
    // CR LF and LF CR are one line end, as TextFile reads them.
    size_t used = end + 1;
    if (used < avail && (s[used] == '\r' || s[used] == '\n') && s[used] != s[end]) ++used;
    end_ = std::string_view(s + end, used - end);
    pos_ += used;
    return DiskFile::OK;
}

// ---- writing

char *AttachmentDecoder::OutputBuffer::area(size_t size) {
    if (size > bufferSize) return nullptr;
    if (bufferSize - used_ < size && flush() != DiskFile::OK) return nullptr;
    return buf_.get() + used_;
}

DiskFile::Error AttachmentDecoder::OutputBuffer::flush() {
    if (error_ != DiskFile::OK) return error_;
    if (used_ == 0) return DiskFile::OK;
    uint64_t n = 0;
    error_ = file_->write(buf_.get(), used_, &n);
    total_ += n;
    used_ = 0;
    return error_;
}

// ---- decoding

void AttachmentDecoder::boundariesAt(const char *path, uint64_t offset, State *state) {
    TextFile text;
    if (text.open(path, TextFile::READ, 16 * 1024) != DiskFile::OK) return;
    MimeSections mime;
    if (mime.boundariesAt(&text, offset)) boundariesAdd(mime, state);
    text.close();
}

bool AttachmentDecoder::finish(OutputBuffer *out, State *state) {
    char *rest = out->area(4 + sizeof state->held);
    if (!rest) return false;
    size_t n = UuDecoder::base64End(rest, &state->b64);
    n += heldTake(rest + n, sizeof state->held, state);
    out->commit(n);
    return true;
}

AttachmentDecoder::Error AttachmentDecoder::fileDecodeNext(LineReader *in, OutputBuffer *out, LineDecoder decoder,
                                                           State *state, AttachmentDecoder::DecodeProgress progress,
                                                           void *cookie, AttachmentDecoder::DecodeData *data) {
    if (progress && !progress(cookie, data)) return CANCELLED;
    const bool uu = decoder == decodeUUEncode;
    in->keepNul(decoder == decodeInline || decoder == decodeQuoted);
    for (;;) {
        ++data->partLines;
        if (++data->lines % progressLines == 0 && progress && !progress(cookie, data)) return CANCELLED;
        if (uu) {
            // A full data line ended by LF or CR LF is decoded where it lies, its
            // end found by its length: a begin or end line, a NUL or a stray line
            // end fails the test and takes the way below.
            const char *at;
            size_t avail;
            if (in->peek(&at, &avail) != DiskFile::OK) return READ_FAILED;
            size_t n = avail ? UuDecoder::value(at[0]) : UuDecoder::invalid;
            if (n != UuDecoder::invalid && n) {
                size_t len = 1 + (n + 2) / 3 * 4;
                size_t lineEnd = len < avail && at[len] == '\n'                              ? 1
                                 : len + 1 < avail && at[len] == '\r' && at[len + 1] == '\n' ? 2
                                                                                             : 0;
                // LF CR is one line end as well: the careful way takes it.
                if (lineEnd == 1 && len + 1 < avail && at[len + 1] == '\r') lineEnd = 0;
                if (lineEnd) {
                    char *area = out->area(lineArea);
                    if (!area) return WRITE_FAILED;
                    size_t count = 0;
                    if (UuDecoder::lineDecodeExact(at, len, area, &count)) {
                        out->commit(count);
                        in->skip(len + lineEnd);
                        continue;
                    }
                }
            }
        }
        const char *line;
        size_t len;
        DiskFile::Error e = in->next(&line, &len);
        if (e == DiskFile::END_OF_FILE) return OK;
        if (e == DiskFile::LINE_TOO_LONG) return LINE_TOO_LONG;
        if (e != DiskFile::OK) return READ_FAILED;
        char *area = out->area(lineArea);
        if (!area) return WRITE_FAILED;
        size_t count = 0;
        state->lineEnd = in->lineEnd();
        if (!decoder(line, len, area, lineArea, &count, state)) return OK;
        out->commit(count);
    }
}

namespace {

struct OutFile {
    std::string temp;
    DiskFile file;
    bool kept = false;
    ~OutFile() {
        if (file.open()) file.close();
        if (!kept && !temp.empty()) DiskFile::erase(temp.c_str());
    }
};

} // namespace

bool AttachmentDecoder::decode(const std::vector<std::string> &files, uint64_t offset, const char *path,
                               const char *mimeType, AttachType type, AttachmentDecoder::DecodeProgress progress,
                               void *cookie, Result *result) {
    Result local;
    Result &r = result ? *result : local;
    r = Result();
    auto fail = [&r](Error e, uint32_t part = 0, DiskFile::Error fe = DiskFile::OK) {
        r.error = e;
        r.part = part;
        r.file = fe;
        return false;
    };

    LineDecoder decoder = decoderFor(type);
    if (!decoder && type != attachYEnc) return fail(NO_DECODER);
    if (files.empty()) return fail(NO_FILES);

    // The output names one file inside its directory, never the directory itself.
    std::string target = path ? path : "";
    size_t slash = target.rfind('/');
    std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    if (leaf.empty() || leaf == "." || leaf == "..") return fail(PATH_INVALID);
    if (dir == "/") dir.clear(); // "/" + "." + leaf below

    OutFile outFile;
    int error = 0;
    bool made = tempCreate(dir, leaf, &outFile.temp, &error);
    // A file system that refuses a character of the name gets the name with
    // such characters replaced, never a failed save.
    std::string used = leaf;
    for (int pass = 0; !made && nameRefused(error) && pass < 2; ++pass) {
        std::string other = leafReplaced(leaf, pass == 1);
        if (other == used) continue;
        used = other;
        made = tempCreate(dir, used, &outFile.temp, &error);
    }
    if (!made) {
        outFile.temp.clear();
        return fail(OUTPUT_FAILED, 0, DiskFile::errorGet(error, DiskFile::CREATE_FAILED));
    }
    if (used != leaf) {
        // The user chose to replace the file of the name asked for, not one of
        // this name: a file there already is kept, and a number added.
        std::string stem = used, ext;
        size_t dot = used.rfind('.');
        if (dot != std::string::npos && dot > 0) stem = used.substr(0, dot), ext = used.substr(dot);
        target = dir + "/" + used;
        struct stat st;
        for (int n = 2; n < 1000 && ::lstat(target.c_str(), &st) == 0; ++n)
            target = dir + "/" + stem + " (" + std::to_string(n) + ")" + ext;
        r.renamedTo = target;
    }
    DiskFile::Error fe = outFile.file.open(outFile.temp.c_str(), DiskFile::WRITE_ONLY);
    if (fe == DiskFile::OK && mimeType && *mimeType) fe = outFile.file.mimeSet(mimeType);
    if (fe != DiskFile::OK) return fail(OUTPUT_FAILED, 0, fe);

    AttachmentDecoder::DecodeData data;
    data.parts = uint32_t(files.size());
    if (type == attachYEnc) {
        Error e = yencDecode(files, offset, &outFile.file, progress, cookie, &r, &data);
        if (e != OK && e != CHECK_FAILED) return false;
        if ((fe = outFile.file.close()) != DiskFile::OK) return fail(WRITE_FAILED, 0, fe);
        std::string keep = e == OK ? target : failedName(target);
        if ((fe = DiskFile::move(outFile.temp.c_str(), keep.c_str())) != DiskFile::OK) return fail(WRITE_FAILED, 0, fe);
        outFile.kept = true;
        if (e == CHECK_FAILED) {
            r.savedAs = keep;
            return false;
        }
        data.done = true;
        if (progress) (void)progress(cookie, &data);
        return true;
    }

    OutputBuffer out(&outFile.file);
    State state;
    LineReader reader;
    for (size_t i = 0; i < files.size(); ++i) {
        data.part = uint32_t(i + 1);
        data.partLines = 0;
        const std::string &file = files[i];
        if (file.empty()) return fail(INPUT_MISSING, data.part, DiskFile::PATH_INVALID);
        uint64_t start = offset;
        if (!offset || i > 0) {
            TextFile text;
            fe = text.open(file.c_str(), TextFile::READ, 16 * 1024);
            if (fe != DiskFile::OK) return fail(INPUT_MISSING, data.part, fe);
            MimeSections mime;
            if (!mime.gotoAttachment(&text, type)) return fail(NO_ATTACHMENT, data.part);
            start = text.offset();
            text.close();
            boundariesAdd(mime, &state);
        } else if (type == attachInline || type == attachQuoted) {
            boundariesAt(file.c_str(), offset, &state);
        }
        fe = reader.open(file.c_str(), start);
        if (fe == DiskFile::POSITION_FAILED) return fail(NO_ATTACHMENT, data.part, fe);
        if (fe != DiskFile::OK) return fail(INPUT_MISSING, data.part, fe);
        Error e = fileDecodeNext(&reader, &out, decoder, &state, progress, cookie, &data);
        reader.close();
        if (e != OK) return fail(e, data.part);
    }

    if (!finish(&out, &state)) return fail(WRITE_FAILED, 0, DiskFile::WRITE_FAILED);
    if ((fe = out.flush()) != DiskFile::OK || (fe = outFile.file.close()) != DiskFile::OK)
        return fail(WRITE_FAILED, 0, fe);
    // rename(2) puts the finished file in place in one step, replacing one there.
    // It is not forced to disk first: a decoded file can always be decoded
    // again from its articles, and a flush per attachment costs more than the decoding.
    if ((fe = DiskFile::move(outFile.temp.c_str(), target.c_str())) != DiskFile::OK) return fail(WRITE_FAILED, 0, fe);
    outFile.kept = true;

    data.done = true;
    if (progress) (void)progress(cookie, &data);
    return true;
}

bool AttachmentDecoder::decodeFiles(const std::vector<std::string> &files, uint64_t offset, const char *path,
                                    const char *mimeType, AttachType type, AttachmentDecoder::DecodeProgress progress,
                                    void *cookie) {
    return AttachmentDecoder::decode(files, offset, path, mimeType, type, progress, cookie);
}
