// Decoding binary attachments out of message files: uuencoded blocks, base64 MIME
// sections and plain attachment sections, also spread over several articles, into
// one output file; and the part markers of multi-article postings ("(3/12)").
// decodeFiles and subjectPart are the entry points; the steps below them give
// the richer forms that say why a decoding failed.
// Uses message/ (MIME for finding the data), files/ (DiskFile, TextFile) and base/.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/disk_file.h"
#include "message/message_format.h"
#include "message/uu_decoder.h"

class AttachmentDecoder {
public:
    // Progress of a
    // decoding: the message file being decoded (from 1) and the lines read from it,
    // the number of files and the lines read from all of them; `done` is set for
    // the last report, once the whole file is written. A callback returning false
    // cancels.
    struct DecodeData {
        uint32_t part = 0;
        uint64_t partLines = 0;
        uint32_t parts = 0;
        uint64_t lines = 0;
        bool done = false;
    };
    typedef bool (*DecodeProgress)(void *cookie, const DecodeData *data);
    // Decodes the attachment of the kind from the message files (in part order)
    // into the file at `path`, typed with `mimeType` when given. A non-zero offset
    // is where the data starts in the first file; otherwise each file is searched
    // for it. True only when the whole file was written.
    [[nodiscard]] static bool decodeFiles(const std::vector<std::string> &files, uint64_t offset, const char *path,
                                          const char *mimeType, AttachType type, DecodeProgress progress, void *cookie);
    // The part marker of a subject ("holiday.jpg (2/5)"): true when there is one;
    // `base` is the subject before it, trimmed. Each output may be null.
    [[nodiscard]] static bool subjectPart(std::string_view subject, std::string *base, unsigned long *part,
                                          unsigned long *total);

    // Why a decoding failed; texts in errorStr.
    enum Error : int32_t {
        OK = 0,
        NO_DECODER = 1,    // the attachment kind has no line decoder
        NO_FILES = 2,      // the list of message files is empty
        PATH_INVALID = 3,  // the output path names no file (empty, ".", "..", ends in "/")
        OUTPUT_FAILED = 4, // the output file could not be created or typed
        INPUT_MISSING = 5, // a message file is missing or cannot be opened
        NO_ATTACHMENT = 6, // no attachment data of the kind in a message file
        LINE_TOO_LONG = 7, // a line of more than 1,000 characters
        READ_FAILED = 8,
        WRITE_FAILED = 9,    // writing, flushing or putting the finished file in place
        CANCELLED = 10,      // the progress callback said stop
        PARTS_MISSING = 11,  // parts of a yEnc posting are not there; `missing` lists them
        PARTS_MISMATCH = 12, // the parts' sizes and offsets do not fit together
        CHECK_FAILED = 13,   // decoded, but a CRC or size disagrees; saved under `savedAs`
    };
    static const char *errorStr(int32_t error);

    // What went wrong and in which message file (from 1; 0 when in none).
    struct Result {
        Error error = OK;
        uint32_t part = 0;
        DiskFile::Error file = DiskFile::OK; // the file error behind it, if any
        std::vector<uint32_t> missing;       // PARTS_MISSING: the absent part numbers
        std::vector<uint32_t> failed;        // CHECK_FAILED: parts that failed (0: the whole file)
        std::string savedAs;                 // CHECK_FAILED: where the data went instead of `path`
        // Set when the file system refused a character of the name: the path the
        // file was saved under instead, those characters replaced by "_".
        std::string renamedTo;
    };
    // Where data that failed its check is put instead of `path`: "name (failed check).ext".
    static std::string failedName(const std::string &path);

    // AttachmentDecoder::decodeFiles with the reason of a failure. The output is written under a
    // hidden temporary name in the output's directory and renamed to `path` only
    // once complete (replacing a file there); on failure the temporary file is
    // removed and whatever stood at `path` before is left as it was.
    // yEnc parts are put in order by their own part numbers, whatever the order
    // of `files`, and checked against their offsets, sizes and CRCs; data that
    // fails a check is kept under failedName(path), never over `path`.
    [[nodiscard]] static bool decode(const std::vector<std::string> &files, uint64_t offset, const char *path,
                                     const char *mimeType, AttachType type, AttachmentDecoder::DecodeProgress progress,
                                     void *cookie, Result *result = nullptr);

    // Creates the output's temporary file in place of open(2) when set: lets a
    // test stand in for a file system that refuses names.
    using OpenFunc = int (*)(const char *path, int flags, unsigned mode);
    static OpenFunc openHook;

    // State a line decoder carries from line to line and from file to file.
    struct State {
        UuDecoder::Base64State b64;
        // The message's MIME boundaries ("--" not included): a section ends at
        // a line that is one of them; while none is known, at any line that
        // starts with "--" and has two more characters.
        std::vector<std::string> boundaries;
        // The end of the line being decoded (CR, LF, CR LF or LF CR; empty at the
        // end of a file without one), set by fileDecodeNext.
        std::string_view lineEnd;
        // A text section's last line end, held back until a line follows: the
        // one before a boundary belongs to the boundary (RFC 2046 section 5.1.1).
        char held[2] = {0, 0};
        uint8_t heldLen = 0;
        std::string scratch;
    };
    // Line decoders: false when the line ends this file's part of the data, else
    // true with the bytes written to out in *count (0 for none). out holds
    // `capacity` bytes, at least twice the longest line.
    typedef bool (*LineDecoder)(const char *line, size_t len, char *out, size_t capacity, size_t *count, State *state);
    static bool decodeBase64(const char *line, size_t len, char *out, size_t capacity, size_t *count, State *state);
    static bool decodeInline(const char *line, size_t len, char *out, size_t capacity, size_t *count, State *state);
    static bool decodeUUEncode(const char *line, size_t len, char *out, size_t capacity, size_t *count, State *state);
    static bool decodeQuoted(const char *line, size_t len, char *out, size_t capacity, size_t *count, State *state);
    static LineDecoder decoderFor(AttachType type); // null for none

    // Lines of a message file from a given offset, read in large blocks. Line ends
    // and limits are those of TextFile::read: LF, CR, CR LF or LF CR end a line, a
    // NUL reads as a space (unless kept), more than 1,000 characters is LINE_TOO_LONG.
    class LineReader {
    public:
        static constexpr size_t bufferSize = 1024 * 1024;
        // POSITION_FAILED when the offset lies beyond the end of the file.
        DiskFile::Error open(const char *path, uint64_t offset);
        void close();
        // OK with a line valid until the next call, END_OF_FILE, or an error.
        DiskFile::Error next(const char **line, size_t *len);
        // The line end of the line `next` gave (empty when the file ended first).
        std::string_view lineEnd() const { return end_; }
        // NULs stay as they are in the lines given from now on.
        void keepNul(bool keep) { keepNul_ = keep; }
        // The bytes from the next line on (at least a whole line unless the file
        // ends first), and passing over some of them.
        DiskFile::Error peek(const char **at, size_t *avail);
        void skip(size_t n) { pos_ += n; }

    private:
        DiskFile::Error refill();
        DiskFile file_;
        std::unique_ptr<char[]> buf_;
        // Reads start small and grow: one small attachment among thousands in
        // an article is read in a block near its own size, not the buffer's.
        static constexpr size_t firstRead = 16 * 1024;
        size_t want_ = firstRead;
        size_t pos_ = 0, len_ = 0;
        bool eof_ = false;
        bool open_ = false; // asking file_ takes its lock, too slow once a line
        bool keepNul_ = false;
        std::string_view end_;
    };

    // The decoded bytes on their way to the output file.
    class OutputBuffer {
    public:
        static constexpr size_t bufferSize = 1024 * 1024;
        explicit OutputBuffer(DiskFile *file) : file_(file), buf_(new char[bufferSize]) {}
        // Room for `size` bytes at the end of the buffer (at most bufferSize),
        // flushing first when needed; null when the flush failed.
        char *area(size_t size);
        void commit(size_t count) { used_ += count; }
        DiskFile::Error flush();
        uint64_t written() const { return total_; }

    private:
        DiskFile *file_;
        std::unique_ptr<char[]> buf_;
        size_t used_ = 0;
        uint64_t total_ = 0;
        DiskFile::Error error_ = DiskFile::OK;
    };

    // Adds the boundaries in force at `offset` of a message file to the state.
    static void boundariesAt(const char *path, uint64_t offset, State *state);
    // Writes what the data left open once its last line is decoded: a base64
    // group without its padding, or a text section's last line end when no
    // boundary followed it. False when the output buffer could not take it.
    [[nodiscard]] static bool finish(OutputBuffer *out, State *state);

    // Decodes from the reader's position until this file's part of the data ends:
    // the end of the file, or a line the decoder says ends the part. Calls the
    // callback at the start and whenever the line count reaches a multiple of 40.
    static Error fileDecodeNext(LineReader *in, OutputBuffer *out, LineDecoder decoder, State *state,
                                AttachmentDecoder::DecodeProgress progress, void *cookie,
                                AttachmentDecoder::DecodeData *data);

    // The yEnc steps: `offset`, when not zero, is where the "=ybegin" line of
    // files[0] starts. Writes to `out`; OK, CHECK_FAILED (all written) or the error.
    static Error yencDecode(const std::vector<std::string> &files, uint64_t offset, DiskFile *out,
                            AttachmentDecoder::DecodeProgress progress, void *cookie, Result *result,
                            AttachmentDecoder::DecodeData *data);
    // Reads the header lines of the parts and checks that they make one file,
    // decoding nothing: OK, PARTS_MISSING (with `missing`), PARTS_MISMATCH or why
    // a part could not be read.
    static Error yencCheck(const std::vector<std::string> &files, uint64_t offset, Result *result);
    // Bytes of a message file read at once by the yEnc decoder, which decodes
    // them in place and writes them from there.
    static constexpr size_t yencBlock = 1024 * 1024;

    // Ordering the message files of a multi-article posting. Each row is one
    // message of the list shown (all of them, collapsed threads included).
    struct JoinRow {
        std::string_view subject;
        int64_t date = 0;  // any unit; only distances are compared
        bool body = false; // the message's body has been downloaded
    };
    enum Join : int32_t {
        JOIN_OK = 0,
        JOIN_NO_MARKER = 1, // the chosen row has no usable part marker, or no body
        JOIN_SINGLE = 2,    // the posting has a single part
        JOIN_MISSING = 3,   // some parts are not there; `missing` lists them
    };
    // The rows of the posting the chosen row belongs to, in part order: rows whose
    // subject has a part marker with the same total and exactly the same base and
    // whose body is there; of two rows with one part number the one nearer in time
    // to the chosen row, the chosen row itself always. Every part from 1 to the
    // total must be there. `order` receives row indices, `missing` (optional) the
    // absent part numbers.
    [[nodiscard]] static Join join(const std::vector<JoinRow> &rows, size_t chosen, std::vector<size_t> *order,
                                   std::vector<uint32_t> *missing = nullptr);

    // Longest subject looked at for a part marker; a marker's numbers have at
    // most 3 digits and stand within 76 characters.
    static constexpr size_t subjectMax = 499;
    static constexpr size_t markerTextMax = 76;
    // Each line is decoded into an area of this size; progress every this many lines.
    static constexpr size_t lineArea = 2000;
    static constexpr uint64_t progressLines = 40;
};
