// MIME sections of a message file: boundary lines, choosing the text or HTML
// section to show, attachment detection with file name, type and kind, and
// positioning a file at an attachment's data. Works on a header buffer of its
// own and a TextFile; uses message/, files/ and base/ only. Never shows anything.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/text_file.h"
#include "message/header_block.h"
#include "message/message_format.h"

class MimeSections {
public:
    // One candidate section of a multipart body.
    struct Section {
        uint64_t offset; // where the section's header starts
        HeaderBlock::Content content;
        HeaderBlock::Encoding encoding; // a missing encoding reads as 8bit (RFC 2045 section 6.1)
        bool attachment;                // Content-Disposition: attachment
    };

    // The header buffer every operation reads into. Set its character set before
    // the first Read when the caller fixes one.
    HeaderBlock hdr;

    void clear();

    // Reads one header block from the file's position: the article's own, or that
    // of the section whose boundary was just read. Unlike HeaderBlock::read it keeps the
    // raw Content-Type and Content-Disposition values of the block, whose
    // parameters give attachment names in their RFC 2231 forms.
    [[nodiscard]] bool read(TextFile *file);
    [[nodiscard]] bool read(const HeaderBlock::LineSource &source);

    // A line "--" B or "--" B "--" for a known boundary B, nothing before or after.
    bool boundary(std::string_view line, bool *closing = nullptr) const;
    size_t boundaryCount() const;

    // On entry *html says whether HTML is preferred. On success the file stands at
    // the body to show, the section block (if any) describes it, and *html tells
    // whether it is HTML. False when there is nothing to show as text.
    [[nodiscard]] bool gotoSection(TextFile *file, bool *html);

    // Whether the current block (the section block once one is read, else the top
    // block) describes an attachment, and its file name, MIME type and kind.
    bool attachment(std::string *filename, std::string *mimeType, AttachType *type) const;

    // Reads the article header from the start of the file and positions the file
    // at the data of the first attachment of the kind; false if there is none.
    // For yEnc the data starts with its "=ybegin" line.
    [[nodiscard]] bool gotoAttachment(TextFile *file, AttachType type);
    // Reads the article header and every section header before `offset`, so
    // that the boundaries in force there are known (hdr.boundary).
    [[nodiscard]] bool boundariesAt(TextFile *file, uint64_t offset);

    // The top block is part 1 of a message/partial article whose enclosed header
    // has not been read yet.
    bool partialStart() const;

    // The character set the section block's own Content-Type names, when it is a
    // known one; false without a section block. Read also with a fixed set.
    bool sectionCharset(Charset::Id *charset) const;

    // The type the file-type database gives the name's extension, else
    // "application/octet-stream".
    static void filenameToMIME(const char *filename, std::string *mimeType);

    // An attachment's suggested name made safe to be one file in a directory: cut
    // after its last "/" or "\", then it loses only what must go: control
    // characters and direction overrides, leading dots and blanks (no hidden file,
    // never "." or ".."), trailing blanks, and bytes that are not UTF-8 (each one
    // "_"). Letters of every script stay. At most 255 bytes are kept, cut at a
    // character, the extension surviving the cut. Empty when nothing is left.
    static std::string filenameFixup(std::string_view name);
    // dir + "/" + the made-safe name, within 300 characters; false when the name
    // comes out empty or the path does not fit. The result always names a file
    // directly inside dir.
    static bool savePath(std::string_view dir, std::string_view name, std::string *path);

    // The parameter `name` of a Content-Type or Content-Disposition value in UTF-8:
    // RFC 2231 continuations and charset'language'%XX values, RFC 2045 quoted
    // strings, and RFC 2047 encoded words inside them. `charset` is what raw 8-bit
    // text is taken to be.
    static bool paramGet(std::string_view value, std::string_view name, std::string *out, Charset::Id charset);

    // Text of a body or a name into UTF-8 (out emptied first): as
    // Charset::convert, except that bytes of text labelled UTF-8 that are not
    // part of valid UTF-8 are read as Windows-1252, the usual mislabel, and that
    // the result is valid UTF-8 whatever the input (a failed conversion keeps only
    // the ASCII bytes).
    static void textToUTF8(Charset::Id charset, std::string_view text, std::string *out,
                           Charset::ConvState *state = nullptr);
    static bool utf8Valid(std::string_view text);
    // Keeps valid UTF-8 sequences and reads every other byte as Windows-1252.
    static void utf8Repair(std::string_view text, std::string *out);

    // One line of at most `max` characters; the rest of a longer one is dropped.
    // 1 for a line, 0 at the end of the file, -1 for a read error.
    static int readLine(TextFile *file, std::string *line, size_t max);

    // The steps of GotoSection and GotoAttachment.
    [[nodiscard]] bool sectionScan(TextFile *file, std::vector<Section> *list);
    static const Section *sectionSelect(const std::vector<Section> &list, bool preferHtml);
    static bool sectionIsText(const Section &s);
    static bool sectionIsHTML(const Section &s);
    bool boundaryFind(std::string_view line, bool *closing) const;
    [[nodiscard]] bool gotoMime(TextFile *file, AttachType type);
    [[nodiscard]] bool gotoUuencode(TextFile *file);
    // Stands at the first "=ybegin" line (yEnc data is read from its header on).
    [[nodiscard]] bool gotoYenc(TextFile *file);

    // Longest file name kept, as most Linux file systems allow.
    static constexpr size_t nameMax = 255;

private:
    struct Raw {
        std::string contentType, disposition;
    };
    const Raw &rawCurrent() const;
    bool attachName(const Raw &raw, std::string *name) const;

    Raw raw_[2]; // top block, section block
};
