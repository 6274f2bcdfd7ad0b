/*
 * Loads one article file into an Article, from its stored attributes or else from its own header,
 * and decodes or measures its attachments. articleLoad fills the fields, the body lines and the
 * attachment list, whose kinds and offsets attachmentSave and attachmentSizes hand back to the
 * decoder. Sizes are counted by decoding into nothing where possible; the rest go through
 * attachmentSave into a scratch folder. The decodings share one flag set by the signal handler: it
 * works once cancelOnSignals has run, and nothing here clears it again.
 */
#include "cli/article.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "cli/cli_session.h"
#include "files/text_file.h"
#include "message/header_block.h"
#include "storage/message_content.h"
#include "storage/message_file.h"

namespace cli {

std::string isoTime(int64_t microseconds) {
    // Division rounds towards zero, so a time before 1970 with a fraction needs one second less:
    // -1 gives 0 - 1 = -1, printed as 1969-12-31T23:59:59Z, while -1000000 has no remainder and
    // stays at -1.
    time_t seconds = time_t(microseconds / 1000000 - (microseconds % 1000000 < 0 ? 1 : 0));
    struct tm t;
    if (!gmtime_r(&seconds, &t)) return "";
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
    return text;
}

namespace {
// A field can be null or hold the marker for an absent value; both become the empty string, so
// readers of an Article have one case to test.
std::string orEmpty(const char *s) { return s && strcmp(s, MessageFile::noneStr) != 0 ? s : ""; }
std::string orEmpty(const std::string &s) { return s == MessageFile::noneStr ? "" : s; }

bool lineTaken(void *context, const char *line) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    static_cast<Article *>(context)->body.push_back(std::move(l));
    return true;
}
} // namespace

// Works in two passes over the file: the attributes or the header first, then the body if it is
// asked for and the type has one. *out is reset at the start and filled as the steps succeed, so
// after false it can be partly filled and only *error counts.
bool articleLoad(const std::string &path, bool body, Article *out, std::string *error) {
    *out = Article{};
    out->path = path;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    // stat follows links, so a link to a regular file passes; a folder, a pipe or a device is
    // turned away before anything opens it.
    if (!S_ISREG(st.st_mode)) {
        *error = path + ": not a file";
        return false;
    }
    TextFile probe;
    DiskFile::Error e = probe.open(path.c_str(), TextFile::READ);
    if (e != DiskFile::OK) {
        *error = path + ": " + DiskFile::errorStr(e);
        return false;
    }
    // A message file whose attributes are gone would be repaired by reading it
    // as one; shown from its header it stays as it is.
    int32_t kind;
    // The value read into kind is not used: the call only shows that the attribute is there, which
    // has to be known before fileData is called.
    bool stored =
        MessageFile::fileCheck(&probe) && MessageFile::attrRead(&probe, MessageFile::ATTR_TYPE, &kind, sizeof kind);
    probe.close();

    MessageFile::Data data{};
    // When fileData fails after a good probe, the file is read from its header below, like a plain
    // article.
    if (stored && MessageFile::fileData(&data, path.c_str())) {
        out->stored = true;
        out->type = data.type;
        out->subject = orEmpty(data.subject);
        out->author = orEmpty(data.author);
        out->email = orEmpty(data.email);
        out->to = orEmpty(data.to);
        out->newsgroups = orEmpty(data.newsgroups);
        out->msgid = orEmpty(data.msgid);
        out->references = orEmpty(data.references);
        if (!data.dateUnknown) out->dateTime = data.dateTime;
        out->charset = data.charset;
        out->read = data.read;
        // The strings have been copied into *out by now, so data can go.
        MessageFile::fileFree(&data);
    } else {
        // A plain article: its own header says everything, and nothing is written.
        TextFile file;
        if ((e = file.open(path.c_str(), TextFile::READ, 2048)) != DiskFile::OK) {
            *error = path + ": " + DiskFile::errorStr(e);
            return false;
        }
        HeaderBlock header;
        if (!header.read(&file)) {
            *error = path + ": the article header cannot be read";
            return false;
        }
        file.close();
        out->subject = orEmpty(header.stringSubject());
        out->author = orEmpty(header.stringAuthor());
        out->email = orEmpty(header.stringEmail());
        out->to = orEmpty(header.stringTo());
        out->newsgroups = orEmpty(header.stringNewsgroups());
        out->msgid = orEmpty(header.stringMessageID());
        out->references = orEmpty(header.stringReferences());
        // The header gives seconds and Article holds microseconds: 2 becomes 2000000.
        if (std::optional<int64_t> date = header.dateTime()) out->dateTime = *date * 1000000;
        out->charset = Charset::makeValid(header.charsetGet());
    }
    if (!body || !typeHasBody(out->type)) return true;

    TextFile file;
    if ((e = file.open(path.c_str(), TextFile::READ, 65536)) != DiskFile::OK) {
        *error = path + ": " + DiskFile::errorStr(e);
        return false;
    }
    MessageContent::Attachment *list = nullptr;
    // No HTML reader: a terminal gets the text the view shows when HTML is off.
    MessageContent::fileRead(&file, out->charset, &lineTaken, nullptr, nullptr, out, 0, false, true, &list);
    file.close();
    for (MessageContent::Attachment *a = list; a; a = a->next)
        out->attachments.push_back({a->name, a->mimeType, a->kind, a->offset, a->start, a->end});
    MessageContent::attachClear(&list);
    return true;
}

bool articleOperand(const std::string &path, Article *out) {
    std::string error;
    if (articleLoad(path, true, out, &error)) return true;
    problem(error);
    return false;
}

} // namespace cli

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "message/attachment_decoder.h"

namespace cli {

namespace {
// 0 until a signal comes, then its number; going turns that into the stop answer for the decoder.
std::atomic<int> cancelled{0};
void onCancel(int signal) { cancelled = signal; }
bool going(void *, const AttachmentDecoder::DecodeData *) { return cancelled == 0; }

// Removes everything in the folder and the folder.
void folderRemove(const std::string &dir) {
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}
} // namespace

// Turns the decoder's result into one sentence for *error. *savedAs is written on success only,
// and false does not always mean that no file was left: after a failed check the message names the
// file it was saved as.
bool attachmentSave(const std::vector<std::string> &files, const ArticleAttachment &attachment, const std::string &out,
                    std::string *error, std::string *savedAs) {
    AttachmentDecoder::Result result;
    const char *type = attachment.mimeType.empty() ? nullptr : attachment.mimeType.c_str();
    if (AttachmentDecoder::decode(files, attachment.offset, out.c_str(), type, attachment.kind, &going, nullptr,
                                  &result)) {
        if (savedAs) *savedAs = result.renamedTo.empty() ? out : result.renamedTo;
        return true;
    }
    // A part number of 0 stands for the file as a whole: {2, 5} gives "2, 5" and {0} gives "the
    // whole file".
    auto numbers = [](const std::vector<uint32_t> &list) {
        std::string s;
        for (uint32_t n : list) s += (s.empty() ? "" : ", ") + (n ? std::to_string(n) : std::string("the whole file"));
        return s;
    };
    if (result.error == AttachmentDecoder::PARTS_MISSING) {
        *error = std::string("part") + (result.missing.size() > 1 ? "s " : " ") + numbers(result.missing) + " missing";
        return false;
    }
    if (result.error == AttachmentDecoder::CHECK_FAILED) {
        *error = "failed its CRC or size check (" + numbers(result.failed) + "); saved as " + result.savedAs;
        return false;
    }
    *error = AttachmentDecoder::errorStr(result.error);
    // yEnc parts are numbered by the posting, the others by the order given.
    if (attachment.kind != attachYEnc && result.part >= 1 && result.part <= files.size())
        *error += " (" + files[result.part - 1] + ")";
    else if (attachment.kind == attachYEnc && result.part) *error += " (part " + std::to_string(result.part) + ")";
    return false;
}

void cancelOnSignals() {
    struct sigaction sa {};
    sa.sa_handler = &onCancel;
    // SA_RESTART lets an interrupted read or write resume instead of failing with EINTR, so a
    // decoding learns of the signal from the flag.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

int cancelSignal() { return cancelled; }

namespace {
// The decoded size of an attachment whose data starts at a known place in the
// file, counted as the decoder writes it but into nothing; -1 when it must be
// decoded into a file (yEnc checks its parts) or cannot be decoded.
int64_t sizeCounted(const std::string &path, const ArticleAttachment &attachment, bool *counted) {
    *counted = false;
    AttachmentDecoder::LineDecoder decoder = AttachmentDecoder::decoderFor(attachment.kind);
    // Without a line decoder for the kind, or without an offset to start from, *counted stays
    // false and the caller decodes into a file instead.
    if (!decoder || !attachment.offset) return -1;
    DiskFile sink;
    if (sink.open("/dev/null", DiskFile::WRITE_ONLY) != DiskFile::OK) return -1;
    *counted = true;
    // From here on *counted is true, so a failure gives a final -1 and is not tried again in the
    // scratch folder.
    AttachmentDecoder::LineReader reader;
    if (reader.open(path.c_str(), attachment.offset) != DiskFile::OK) return -1;
    AttachmentDecoder::OutputBuffer out(&sink);
    AttachmentDecoder::State state;
    if (attachment.kind == attachInline || attachment.kind == attachQuoted)
        AttachmentDecoder::boundariesAt(path.c_str(), attachment.offset, &state);
    AttachmentDecoder::DecodeData data;
    data.part = data.parts = 1;
    if (AttachmentDecoder::fileDecodeNext(&reader, &out, decoder, &state, &going, nullptr, &data) !=
        AttachmentDecoder::OK)
        return -1;
    if (!AttachmentDecoder::finish(&out, &state)) return -1;
    return out.flush() == DiskFile::OK ? int64_t(out.written()) : -1;
}
} // namespace

// The result runs parallel to attachments and begins as -1 throughout, so an entry that is
// skipped, fails or is cut short by a signal needs no further handling.
std::vector<int64_t> attachmentSizes(const std::string &path, const std::vector<ArticleAttachment> &attachments) {
    std::vector<int64_t> sizes(attachments.size(), -1);
    bool counted = false;
    std::vector<size_t> rest; // the attachments decoded into a file for their size
    for (size_t i = 0; i < attachments.size() && !cancelled; ++i) {
        if (!attachments[i].start) continue;
        sizes[i] = sizeCounted(path, attachments[i], &counted);
        if (!counted) rest.push_back(i);
    }
    if (rest.empty() || cancelled) return sizes;
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vellomark-cli.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back(0);
    if (!mkdtemp(dir.data())) return sizes;
    const std::string out = std::string(dir.data()) + "/data";
    std::string error;
    for (size_t i : rest) {
        // Leaves the loop rather than the function, so that the scratch folder is still removed
        // after a signal.
        if (cancelled) break;
        struct stat st;
        if (attachmentSave({path}, attachments[i], out, &error) && ::stat(out.c_str(), &st) == 0)
            sizes[i] = int64_t(st.st_size);
        unlink(out.c_str());
    }
    // Whatever the decoder left behind goes with the folder.
    folderRemove(dir.data());
    return sizes;
}

} // namespace cli
