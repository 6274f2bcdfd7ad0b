// One article file as the message view reads it: a stored message file with its
// attributes, or a plain article saved from elsewhere whose header is read in
// place (the file is never changed for that).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "message/message_format.h"

namespace cli {

struct ArticleAttachment {
    std::string name; // a safe file name
    std::string mimeType;
    AttachType kind = attachNone;
    uint64_t offset = 0;
    bool start = true;
    bool end = false;
};

struct Article {
    std::string path;
    bool stored = false; // a message file with its attributes
    MessageType type = typeNews;
    std::string subject, author, email, to, newsgroups, msgid, references;
    std::optional<int64_t> dateTime; // microseconds since 1970; none when the Date cannot be read
    Charset::Id charset = Charset::ISO_8859_1;
    bool read = true;
    std::vector<std::string> body; // UTF-8 lines without their line ends
    std::vector<ArticleAttachment> attachments;
};

// Reads the header (and with `body` the body and its attachments). False with
// the reason in *error.
bool articleLoad(const std::string &path, bool body, Article *out, std::string *error);
// A command's operand read whole; when it cannot be, the reason is told as a
// problem.
bool articleOperand(const std::string &path, Article *out);

// "2026-12-18T21:48:29Z", the epoch and years before it included.
std::string isoTime(int64_t microseconds);

} // namespace cli

namespace cli {
// Decodes an attachment whose data starts in files[0] (and goes on in the
// others, in order) into `out`. False with the reason in *error. *savedAs, when
// given, is where the file went: `out`, or `out` with the characters its file
// system refused replaced by "_".
bool attachmentSave(const std::vector<std::string> &files, const ArticleAttachment &attachment, const std::string &out,
                    std::string *error, std::string *savedAs = nullptr);
// The decoded sizes of the attachments of an article file, -1 for one that
// cannot be decoded from this file alone. Each is decoded into one scratch
// folder, which goes when they are done.
std::vector<int64_t> attachmentSizes(const std::string &path, const std::vector<ArticleAttachment> &attachments);

// SIGINT and SIGTERM from here on only set a flag the decodings look at: a
// decoding that stops removes its unfinished file. cancelSignal() is the
// signal that came (0 for none).
void cancelOnSignals();
int cancelSignal();
} // namespace cli
