// The content of message files: reading the body of a message file as wrapped
// UTF-8 lines or as an HTML document, listing its attachments, writing a composed
// article, and cutting a message back to its header. Storage layer: uses
// message/ (MIME sections, character sets, wrapping), files/ and base/.
// Shows nothing: failures end the reading, and what was handed out stays.
#pragma once
#include <cstdint>
#include <string>

#include "files/text_file.h"
#include "message/binary_text.h"
#include "message/header_block.h"
#include "message/message_format.h"
#include "message/mime_sections.h"
#include "message/yenc_decoder.h"

class MessageContent {
public:
    // One attachment of a message, in a list the caller owns (attachClear frees it).
    // Everything the attachment decoder needs to start at the data: the kind picks
    // the line decoder, the offset is where the data begins in this message file.
    struct Attachment {
        std::string name;    // a safe file name (MimeSections::filenameFixup)
        uint64_t offset = 0; // the line after a begin line, or a MIME section's first body line
        bool start = true;   // the data starts in this message
        bool end = false;    // the end of the data was seen here (end line, next boundary)
        std::string mimeType;
        Attachment *next = nullptr;
        AttachType kind = attachNone;
    };

    using LINEPROC = bool (*)(void *context, const char *line);
    using HTMLPROC = void (*)(void *context, const char *path);
    using CONTINUEPROC = bool (*)(void *context);

    // The state of one body reading.
    struct BufferedRead {
        TextFile *file = nullptr;
        Charset::Id charset = Charset::ISO_8859_1;
        CONTINUEPROC more = nullptr;
        void *context = nullptr;
        MimeSections *mime = nullptr;       // for the boundary test
        Attachment **attachments = nullptr; // where uuencoded files found in the text go
        Attachment *current = nullptr;      // the uuencoded file whose data is passed over
        Charset::ConvState conv;            // one conversion state for the whole body
        bool watching = true;               // the first lines may be bare uuencoded data
        bool keepSignature = true;
        bool inData = false;
        bool inYenc = false;   // inside a yEnc block, up to its "=yend" line
        bool yencLast = false; // that block is the last (or only) part of its file
        bool quoted = false;   // quoted-printable
        bool base64 = false;   // base64 text
        uint32_t linesWatched = 0;
        std::string line; // what the current call hands out

        // Decoded bytes of a logical line not complete yet (soft line breaks,
        // base64 groups), and the base64 accumulator.
        std::string pending;
        BinaryText::Base64State b64;
        bool ended = false;     // nothing more to read from the file
        bool failed = false;    // a read error or a failed position
        bool cancelled = false; // the continue test said stop
    };

    // Reads the open message file from its start. Text lines go to `line` (false
    // ends the reading); an HTML body goes to `html` as the path of the scratch
    // file; `more` is asked before each line; width 0 means 1000; `raw` shows the
    // file as it stands; without keepSignature the text ends before a "-- " line;
    // the attachment list, when given, is emptied and filled. True when the body
    // was read to its end.
    static bool fileRead(TextFile *file, Charset::Id charset, LINEPROC line, HTMLPROC html, CONTINUEPROC more,
                         void *context, unsigned long width, bool raw, bool keepSignature, Attachment **attachments);
    // Writes a composed article into a file made by MessageFile::fileCreate, then its attributes.
    static bool fileWrite(TextFile *file, const HeaderBlock::SendInfo *info, const char *body);
    // Cuts a message file back to its header lines.
    static bool fileTruncate(const char *path);

    // Appends to the list. `after`, when given, is one already in it (the last
    // one added): the end is looked for from there, so that a list built in
    // order costs linear time, not quadratic, in an article of many parts.
    static Attachment *attachAdd(Attachment **list, const char *name, const char *mime, AttachType kind,
                                 uint64_t offset, bool start, bool end, Attachment *after = nullptr);
    static void attachClear(Attachment **list);

    // The steps.
    static bool fileReadRaw(TextFile *file, Charset::Id charset, LINEPROC line, CONTINUEPROC more, void *context);
    static bool fileReadFmt(TextFile *file, Charset::Id charset, LINEPROC line, HTMLPROC html, CONTINUEPROC more,
                            void *context, unsigned long width, bool keepSignature, Attachment **attachments);
    static bool fileReadText(TextFile *file, MimeSections *mime, LINEPROC line, CONTINUEPROC more, void *context,
                             unsigned long width, bool keepSignature, Attachment **attachments, bool *cancelled);
    static bool fileReadHTML(TextFile *file, MimeSections *mime, HTMLPROC html, CONTINUEPROC more, void *context,
                             bool *cancelled);
    // An HTML body for a reader that draws no HTML: its text (HtmlText), wrapped.
    static bool fileReadHtmlText(TextFile *file, MimeSections *mime, LINEPROC line, CONTINUEPROC more, void *context,
                                 unsigned long width, bool *cancelled);
    static bool fileReadBinary(TextFile *file, MimeSections *mime, CONTINUEPROC more, void *context,
                               Attachment **attachments);
    // Sets a reading up for the body or section the MIME buffer stands at: its
    // character set, transfer encoding and the caller's functions.
    static void bufSetup(BufferedRead *buf, TextFile *file, MimeSections *mime, CONTINUEPROC more, void *context,
                         bool keepSignature, Attachment **attachments);
    // One file line per call; false when there is nothing more to show. The text
    // handed out is valid UTF-8 and ends with a line feed where a line ends.
    static bool bufRead(BufferedRead *buf);
    static bool bufLineCount(void *count, const char *line);
    static bool bufWrite(TextFile *file, Charset::ConvState *state, Charset::Id charset, const char *line);
    // The scratch path when it names a file directly inside the storage's
    // temporary folder; false (nothing written anywhere) otherwise.
    static bool htmlScratch(std::string *path);

    // Longest lines taken from a file: the whole-file view, the body reader and
    // the header cut.
    static constexpr size_t rawLineMax = 1009;
    static constexpr size_t bodyLineMax = 1007;
    static constexpr size_t scanLineMax = 1000;
    // A logical line of quoted-printable soft breaks or base64 text without a line
    // end is handed on in pieces of this size.
    static constexpr size_t pendingMax = 65536;
    // An HTML body shown as text is converted whole; beyond this much it is cut.
    static constexpr size_t htmlTextMax = 4 * 1024 * 1024;
    static constexpr unsigned long widthDefault = 1000;
    static constexpr uint32_t watchLines = 6;
};
