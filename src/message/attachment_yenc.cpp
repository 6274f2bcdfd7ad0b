// Decoding a yEnc posting from its message files: the parts are found by their
// "=ybegin" lines, put in order by part number, checked against each other's
// offsets and sizes before anything is decoded, then decoded block by block in
// place in the read buffer and written from there, with each part's CRC and
// the whole file's checked at its "=yend" line.
#include <algorithm>
#include <cstring>
#include <memory>

#include "files/text_file.h"
#include "message/attachment_decoder.h"
#include "message/mime_sections.h"
#include "message/yenc_decoder.h"

namespace {

// Control lines longer than this are not taken as such.
constexpr size_t controlMax = 64 * 1024;

struct YPart {
    size_t file = 0;   // index in the caller's list
    uint64_t data = 0; // offset of the first data line
    YencDecoder::Begin begin;
    YencDecoder::Part range;
    bool hasRange = false;
};

using Error = AttachmentDecoder::Error;

// Reads the header lines of the part in one message file.
Error partHeader(const std::string &file, uint64_t offset, YPart *part, DiskFile::Error *fe) {
    TextFile text;
    *fe = text.open(file.c_str(), TextFile::READ, 16 * 1024);
    if (*fe != DiskFile::OK) return AttachmentDecoder::INPUT_MISSING;
    if (offset) {
        if (text.position(DiskFile::FROM_START, int64_t(offset)) != DiskFile::OK || text.offset() != offset)
            return AttachmentDecoder::NO_ATTACHMENT;
    } else {
        MimeSections mime;
        if (!mime.gotoAttachment(&text, attachYEnc)) return AttachmentDecoder::NO_ATTACHMENT;
    }
    std::string line;
    if (MimeSections::readLine(&text, &line, controlMax) <= 0 || !YencDecoder::lineBegin(line, &part->begin))
        return AttachmentDecoder::NO_ATTACHMENT;
    part->data = text.offset();
    if (part->begin.part > 0) {
        // yEnc 1.2 parts carry their place in the file on the next line.
        if (MimeSections::readLine(&text, &line, controlMax) > 0 && YencDecoder::linePart(line, &part->range)) {
            part->hasRange = true;
            part->data = text.offset();
        }
    }
    return AttachmentDecoder::OK;
}

// Puts the parts in order and checks that they make one whole file.
Error partsOrder(std::vector<YPart> *parts, AttachmentDecoder::Result *r) {
    std::vector<YPart> &p = *parts;
    if (p.size() == 1 && p[0].begin.part == 0) return AttachmentDecoder::OK;
    for (const YPart &x : p)
        if (x.begin.part == 0) return AttachmentDecoder::PARTS_MISMATCH; // a single-part file among parts
    std::stable_sort(p.begin(), p.end(), [](const YPart &a, const YPart &b) { return a.begin.part < b.begin.part; });
    // The same part twice: the first one given stays.
    p.erase(
        std::unique(p.begin(), p.end(), [](const YPart &a, const YPart &b) { return a.begin.part == b.begin.part; }),
        p.end());
    uint32_t total = 0;
    for (const YPart &x : p) total = std::max(total, x.begin.total);
    if (total == 0) total = p.back().begin.part; // yEnc 1.1: no total given
    std::vector<bool> have(size_t(total) + 1, false);
    for (const YPart &x : p)
        if (x.begin.part <= total) have[x.begin.part] = true;
    r->missing.clear();
    for (uint32_t k = 1; k <= total; ++k)
        if (!have[k]) r->missing.push_back(k);
    if (!r->missing.empty()) return AttachmentDecoder::PARTS_MISSING;
    if (p.size() != total) return AttachmentDecoder::PARTS_MISMATCH; // part numbers beyond the total
    uint64_t next = 1;
    for (const YPart &x : p) {
        if (x.begin.hasSize != p[0].begin.hasSize || x.begin.size != p[0].begin.size || x.begin.name != p[0].begin.name)
            return AttachmentDecoder::PARTS_MISMATCH;
        if (!x.hasRange) continue;
        if (x.range.begin != next || x.range.end < x.range.begin) {
            r->part = x.begin.part;
            return AttachmentDecoder::PARTS_MISMATCH;
        }
        next = x.range.end + 1;
    }
    if (p.back().hasRange && p[0].begin.hasSize && next - 1 != p[0].begin.size) {
        // Parts beyond the last one the total announces would hold the rest.
        r->part = p.back().begin.part;
        return AttachmentDecoder::PARTS_MISMATCH;
    }
    return AttachmentDecoder::OK;
}

// One part's data from its first data line to its "=yend" line.
class PartReader {
public:
    PartReader(char *buf, size_t size) : buf_(buf), size_(size) {}

    struct Outcome {
        uint64_t bytes = 0;
        uint32_t crc = 0;
        bool ended = false; // the "=yend" line was reached
        YencDecoder::End end;
    };

    Error run(const std::string &path, uint64_t offset, DiskFile *out, AttachmentDecoder::DecodeProgress progress,
              void *cookie, AttachmentDecoder::DecodeData *data, Outcome *res, DiskFile::Error *fe) {
        *fe = in_.open(path.c_str(), DiskFile::READ_ONLY);
        if (*fe != DiskFile::OK) return AttachmentDecoder::INPUT_MISSING;
        if ((*fe = in_.position(DiskFile::FROM_START, int64_t(offset))) != DiskFile::OK)
            return AttachmentDecoder::READ_FAILED;
        out_ = out;
        res_ = res;
        size_t r = 0, w = 0;
        bool atStart = true, escape = false;
        for (;;) {
            if (r == len_) {
                if (Error e = flush(w, fe); e != AttachmentDecoder::OK) return e;
                r = w = len_ = 0;
                if (eof_) return AttachmentDecoder::OK; // no "=yend": the check says so
                if (Error e = fill(fe); e != AttachmentDecoder::OK) return e;
                continue;
            }
            if (atStart && buf_[r] == '=') {
                // A control line must be seen whole before it is read.
                const char *lf = static_cast<const char *>(memchr(buf_ + r, '\n', len_ - r));
                if ((!lf || len_ - r < 2) && !eof_ && len_ - r < controlMax) {
                    if (Error e = flush(w, fe); e != AttachmentDecoder::OK) return e;
                    memmove(buf_, buf_ + r, len_ - r);
                    len_ -= r;
                    r = w = 0;
                    if (Error e = fill(fe); e != AttachmentDecoder::OK) return e;
                    continue;
                }
                size_t e = lf ? size_t(lf - buf_) : len_;
                std::string_view line(buf_ + r, e - r);
                if (YencDecoder::isControl(line)) {
                    if (YencDecoder::lineEnd(line, &res->end)) {
                        res->ended = true;
                        return flush(w, fe);
                    }
                    // Another control line ("=ypart" again, say) carries no data.
                    r = lf ? e + 1 : e;
                    atStart = lf != nullptr;
                    if (lf && !lineDone(progress, cookie, data)) return AttachmentDecoder::CANCELLED;
                    continue;
                }
            }
            const char *lf = static_cast<const char *>(memchr(buf_ + r, '\n', len_ - r));
            size_t e = lf ? size_t(lf - buf_) : len_;
            w += YencDecoder::decode(buf_ + r, e - r, buf_ + w, &escape);
            r = lf ? e + 1 : e;
            atStart = lf != nullptr;
            if (lf && !lineDone(progress, cookie, data)) return AttachmentDecoder::CANCELLED;
        }
    }

private:
    bool lineDone(AttachmentDecoder::DecodeProgress progress, void *cookie, AttachmentDecoder::DecodeData *data) {
        ++data->partLines;
        return ++data->lines % AttachmentDecoder::progressLines != 0 || !progress || progress(cookie, data);
    }

    Error fill(DiskFile::Error *fe) {
        while (!eof_ && len_ < size_) {
            uint64_t n = 0;
            DiskFile::Error e = in_.read(buf_ + len_, size_ - len_, &n);
            if (e == DiskFile::END_OF_FILE || (e == DiskFile::OK && n == 0)) eof_ = true;
            else if (e != DiskFile::OK) {
                *fe = e;
                return AttachmentDecoder::READ_FAILED;
            }
            len_ += size_t(n);
            if (n) break;
        }
        return AttachmentDecoder::OK;
    }

    // Writes the decoded bytes at the start of the buffer, straight from there.
    Error flush(size_t w, DiskFile::Error *fe) {
        if (w == 0) return AttachmentDecoder::OK;
        res_->crc = YencDecoder::crc32(res_->crc, buf_, w);
        res_->bytes += w;
        uint64_t n = 0;
        *fe = out_->write(buf_, w, &n);
        if (*fe != DiskFile::OK || n != w) {
            if (*fe == DiskFile::OK) *fe = DiskFile::WRITE_FAILED;
            return AttachmentDecoder::WRITE_FAILED;
        }
        return AttachmentDecoder::OK;
    }

    char *buf_;
    size_t size_;
    size_t len_ = 0;
    bool eof_ = false;
    DiskFile in_;
    DiskFile *out_ = nullptr;
    Outcome *res_ = nullptr;
};

Error partsRead(const std::vector<std::string> &files, uint64_t offset, std::vector<YPart> *parts,
                AttachmentDecoder::Result *r) {
    auto fail = [r](Error e, uint32_t part = 0, DiskFile::Error fe = DiskFile::OK) {
        r->error = e;
        if (part) r->part = part;
        r->file = fe;
        return e;
    };
    if (files.empty()) return fail(AttachmentDecoder::NO_FILES);
    parts->assign(files.size(), YPart());
    DiskFile::Error fe = DiskFile::OK;
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].empty()) return fail(AttachmentDecoder::INPUT_MISSING, uint32_t(i + 1), DiskFile::PATH_INVALID);
        (*parts)[i].file = i;
        Error e = partHeader(files[i], i == 0 ? offset : 0, &(*parts)[i], &fe);
        if (e != AttachmentDecoder::OK) return fail(e, uint32_t(i + 1), fe);
    }
    if (Error e = partsOrder(parts, r); e != AttachmentDecoder::OK) return fail(e);
    return AttachmentDecoder::OK;
}

} // namespace

AttachmentDecoder::Error AttachmentDecoder::yencCheck(const std::vector<std::string> &files, uint64_t offset,
                                                      Result *result) {
    Result local;
    Result &r = result ? *result : local;
    r = Result();
    std::vector<YPart> parts;
    return partsRead(files, offset, &parts, &r);
}

std::string AttachmentDecoder::failedName(const std::string &path) {
    size_t slash = path.rfind('/');
    size_t leafAt = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string::npos || dot <= leafAt) dot = path.size();
    std::string ext = path.substr(dot);
    std::string stem = path.substr(0, dot);
    const std::string mark = " (failed check)";
    // The file name stays within the 255 bytes a name may have.
    size_t leafMax =
        MimeSections::nameMax > mark.size() + ext.size() ? MimeSections::nameMax - mark.size() - ext.size() : 0;
    if (stem.size() - leafAt > leafMax) stem.resize(leafAt + leafMax);
    return stem + mark + ext;
}

AttachmentDecoder::Error AttachmentDecoder::yencDecode(const std::vector<std::string> &files, uint64_t offset,
                                                       DiskFile *out, AttachmentDecoder::DecodeProgress progress,
                                                       void *cookie, Result *r, AttachmentDecoder::DecodeData *data) {
    auto fail = [r](Error e, uint32_t part = 0, DiskFile::Error fe = DiskFile::OK) {
        r->error = e;
        if (part) r->part = part;
        r->file = fe;
        return e;
    };
    std::vector<YPart> parts;
    if (Error e = partsRead(files, offset, &parts, r); e != OK) return e;
    DiskFile::Error fe = DiskFile::OK;

    std::unique_ptr<char[]> buf(new char[yencBlock]);
    data->parts = uint32_t(parts.size());
    uint32_t whole = 0;
    uint64_t wholeSize = 0;
    r->failed.clear();
    for (size_t i = 0; i < parts.size(); ++i) {
        const YPart &p = parts[i];
        data->part = uint32_t(i + 1);
        data->partLines = 0;
        if (progress && !progress(cookie, data)) return fail(CANCELLED, data->part);
        PartReader reader(buf.get(), yencBlock);
        PartReader::Outcome res;
        Error e = reader.run(files[p.file], p.data, out, progress, cookie, data, &res, &fe);
        uint32_t number = p.begin.part ? p.begin.part : 1;
        if (e != OK) return fail(e, number, fe);
        whole = YencDecoder::crc32Combine(whole, res.crc, res.bytes);
        wholeSize += res.bytes;
        // Checks that fail still leave the data written: the user may want it.
        bool good = res.ended;
        if (good && res.end.hasSize && res.end.size != res.bytes) good = false;
        if (good && p.hasRange && p.range.end - p.range.begin + 1 != res.bytes) good = false;
        if (good && res.end.hasPcrc32 && p.begin.part && res.end.pcrc32 != res.crc) good = false;
        // A single-part file may give its CRC either way.
        if (good && !p.begin.part && res.end.hasPcrc32 && !res.end.hasCrc32 && res.end.pcrc32 != res.crc) good = false;
        if (!good) r->failed.push_back(number);
        if (i + 1 == parts.size()) {
            bool wholeBad = (res.ended && res.end.hasCrc32 && res.end.crc32 != whole) ||
                            (p.begin.hasSize && p.begin.size != wholeSize);
            if (wholeBad) r->failed.push_back(0);
        }
    }
    if (!r->failed.empty()) return fail(CHECK_FAILED, r->failed[0]);
    return OK;
}
