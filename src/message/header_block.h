// The header buffer: reads article headers (folding, the known headers, dates,
// References, the MIME headers, RFC 2047 words, From split into name and address)
// and makes the header of an outgoing article. Uses base and the rest of message/
// only, and files/ for the TextFile forms of Read and Write; every other source
// or sink of lines comes in through small callbacks.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "files/text_file.h"
#include "message/message_format.h"

class HeaderBlock {
public:
    enum Content : uint32_t {
        contentNone = 0,
        contentOctetStream = 1, // application/octet-stream
        contentPartial = 2,     // message/partial
        contentAlternative = 3, // multipart/alternative
        contentMixed = 4,       // multipart/mixed
        contentRelated = 5,     // multipart/related
        contentMultipart = 6,   // any other multipart/...
        contentHtml = 7,        // text/html
        contentText = 8,        // text/plain
    };
    enum Encoding : uint32_t { encNone = 0, encBase64 = 1, enc7bit = 2, enc8bit = 3, encQuoted = 4 };
    enum HdrNum : uint32_t {
        hdrNone = 0,
        hdrContentDescription = 1,
        hdrContentDisposition = 2,
        hdrContentTransferEncoding = 3,
        hdrContentType = 4,
        hdrDate = 5,
        hdrFrom = 6,
        hdrLines = 7,
        hdrMessageID = 8,
        hdrMIMEVersion = 9,
        hdrNewsgroups = 10,
        hdrOrganization = 11,
        hdrReferences = 12,
        hdrSubject = 13,
        hdrTo = 14,
        hdrUserAgent = 15,
        hdrProgramURL = 17,
    };
    enum ValueStr : uint32_t {
        vsAuthor = 0,
        vsContentDescription = 1,
        vsContentTransferEncoding = 2,
        vsContentType = 3,
        vsDate = 4,
        vsEmail = 5,
        vsFilename = 6,
        vsFrom = 7,
        vsLines = 8,
        vsMessageID = 9,
        vsMIMEVersion = 10,
        vsNewsgroups = 11,
        vsOrganization = 12,
        vsProgramURL = 13,
        vsReferences = 14,
        vsSubject = 16,
        vsTo = 17,
        vsUserAgent = 18,
        vsCount = 19,
    };

    // One header block: the article's own or that of the MIME section being read.
    struct Data {
        Charset::Id charset = Charset::NO_CHARSET;
        Content content = contentText;
        std::optional<int64_t> date; // seconds since 1970; none when absent or unreadable
        uint32_t disposition = 0;    // 1: attachment
        Encoding encoding = encNone;
        uint32_t lines = 0;
        uint32_t number = 0; // part number of message/partial
        std::string values[vsCount];
    };

    // One encoded word found in a header value.
    struct Encode {
        Charset::Id charset;
        char encoding;    // 'Q' or 'B'
        const char *text; // start of the encoded text
        size_t textLen;
        size_t wordLen; // from "=?" through "?="
    };

    // What the compose window hands over for a new article. Texts are UTF-8.
    struct SendInfo {
        MessageType type = typeNews;
        Charset::Id charset = Charset::ISO_8859_1;
        uint32_t lineLength = 72;
        int64_t server = -1;
        std::string author, email, newsgroups, organization, programURL;
        std::string replyMessageID, replyReferences;
        std::string subject, userAgent;
        // Further lines, each "Name: value", written after the program's own.
        std::vector<std::string> extra;
        // The body goes out as it is, neither wrapped nor converted (yEnc data,
        // or a MIME body made already).
        bool rawBody = false;
        // A body made already says its own type and encoding (multipart/mixed with
        // its boundary); empty: text/plain in `charset`.
        std::string contentType;
        Encoding encoding = encNone;
    };

    // Line sources and sinks. A source returns 1 with a line (no line end), 0 at the
    // end of the file, -1 on a read error. A sink returns false when writing failed.
    using LineSource = std::function<int(std::string *line)>;
    using LineSink = std::function<bool(std::string_view line)>;

    static constexpr size_t boundaryMax = 6;
    // Longest unfolded header line kept; the rest of a longer one is dropped, so a
    // hostile server cannot grow the buffer without end.
    static constexpr size_t assembledMax = 65536;

    HeaderBlock() { clear(); }
    HeaderBlock(const HeaderBlock &o) { *this = o; }
    HeaderBlock &operator=(const HeaderBlock &o);

    // Reading.
    void clear();
    void charsetSet(Charset::Id charset, bool fixed);
    HdrNum add(std::string_view line);
    void end();
    [[nodiscard]] bool read(const LineSource &source);
    // From the current position of a text file; a line longer than the file's limit
    // arrives in pieces. The end of the file is no error.
    [[nodiscard]] bool read(TextFile *file);
    static bool lineHeaderEnd(const char *line) { return !line || !line[0]; }

    // Accessors of the top block; "<None>" for a missing value.
    const std::string &stringSubject() const { return string(vsSubject); }
    const std::string &stringAuthor() const { return string(vsAuthor); }
    const std::string &stringEmail() const { return string(vsEmail); }
    const std::string &stringNewsgroups() const { return string(vsNewsgroups); }
    const std::string &stringReferences() const { return string(vsReferences); }
    const std::string &stringTo() const { return string(vsTo); }
    // A valid Message-ID, or a fallback identifier made once and kept.
    const std::string &stringMessageID();
    // The top block's date, else the section block's; none when neither could be read.
    std::optional<int64_t> dateTime() const;
    uint32_t linesGet() const { return top_.lines; }
    void linesSet(uint32_t lines) { top_.lines = lines; }
    Charset::Id charsetGet() const;
    Encoding encodingGet() const;
    const std::string &string(uint32_t slot) const;
    const Data &top() const { return top_; }
    const Data &section() const { return section_; }
    const Data &current() const { return *cur_; }
    uint32_t blocks() const { return blocks_; }
    // MIME boundaries named by Content-Type, in order found; empty strings unused.
    const std::string &boundary(size_t i) const { return boundaries_[i < boundaryMax ? i : 0]; }

    // Writing.
    [[nodiscard]] bool write(const LineSink &sink, const SendInfo *info, uint32_t lines);
    [[nodiscard]] bool write(TextFile *file, const SendInfo *info, uint32_t lines);
    bool headerCreate(std::string *out, HdrNum num, std::string_view value) const;
    static void hdrCreate(std::string *out, std::string_view name, std::string_view value);
    // One header line, folded at blanks: within 78 characters when it carries
    // encoded words, else within 998.
    [[nodiscard]] static bool writeHeader(const LineSink &sink, std::string_view line);
    [[nodiscard]] static bool writeHeader(TextFile *file, std::string_view line);
    static LineSource fileSource(TextFile *file);
    static LineSink fileSink(TextFile *file);

    // Header-value coders (RFC 2047).
    // A raw header value as display text: encoded words decoded, eight-bit text read
    // as UTF-8 when it is valid UTF-8 and in `charset` otherwise; always valid UTF-8.
    static void headerDecode(std::string *out, std::string_view raw, Charset::Id charset);
    [[nodiscard]] static bool hdrDecodeFind(const char *p, const char *end, Encode *word);
    // The header form of a UTF-8 value: unchanged when it is printable ASCII, else
    // RFC 2047 words of at most 75 characters, the first sized to share a 78-character
    // line with a header name of `nameLen` characters and ": ".
    static void hdrEncode(std::string *out, std::string_view value, Charset::Id charset, size_t nameLen = 0);
    void encode(std::string *out, std::string_view value, size_t nameLen = 0) const {
        hdrEncode(out, value, charsetGet(), nameLen);
    }
    void decode(std::string *value) const;

    // Helpers used by other layers too.
    static bool Split(std::string_view line, std::string *name, std::string *value);
    static bool splitFrom(std::string_view from, std::string *name, std::string *email);
    static bool subvalGet(std::string_view text, std::string *out);
    static bool subval(std::string_view text, std::string_view name, std::string *out);
    static void refCreate(std::string_view references, std::string_view messageId, std::string *out);
    static void refCleanup(std::string_view value, std::string *out);

    static const Text::Index indexContent[];
    static const Text::Index indexEncoding[];
    static const Text::Index indexDisposition[];
    static Content contentValue(std::string_view name);
    static const char *contentString(Content c);          // null for 0 and 6
    static Encoding encodingValue(std::string_view name); // encNone when unknown
    static const char *encodingString(Encoding e);        // "[Unknown]" when unknown
    static bool encodingIsValid(Encoding e) { return e >= encBase64 && e <= encQuoted; }
    static bool encodingIsViewable(Encoding e) { return e >= enc7bit && e <= encQuoted; }
    static Encoding encodingMakeValid(Encoding e) { return encodingIsValid(e) ? e : enc8bit; }
    static uint32_t dispositionValue(std::string_view name);

    struct HeaderInfo {
        const char *name;
        HdrNum num;
        bool (HeaderBlock::*parse)(const std::string &value);
        int slot; // -1: the value is not kept as written
    };
    static const HeaderInfo headerInfo[];
    static const size_t headerCount;

    // Local time in the form of a Date header.
    static void dateFormat(std::string *out, int64_t seconds);

private:
    // Appends header text outside encoded words, read as headerDecode says.
    static void headerText(std::string *out, std::string_view raw, Charset::Id charset, bool rawIsUtf8);
    void startBlock();
    HdrNum process(const std::string &line);
    void boundaryAdd(const std::string &b);
    bool readBlock(const LineSource &source);
    bool writeAll(const LineSink &sink, const std::vector<std::string> *extra = nullptr);

    bool procDate(const std::string &value);
    bool procLines(const std::string &value);
    bool procNewsgroups(const std::string &value);
    bool procReferences(const std::string &value);
    bool procContentTransferEncoding(const std::string &value);
    bool procContentType(const std::string &value);
    bool procContentDisposition(const std::string &value);

    Data top_, section_;
    Data *cur_ = &top_;
    bool fixed_ = false;
    uint32_t blocks_ = 0;
    bool newBlock_ = true;
    std::string boundaries_[boundaryMax];
    std::string line_;
    bool haveLine_ = false;
};
