/*
 * Turns a Compose into article files in the Outbox or Drafts folder, and reads stored messages
 * back into one for a reply, an edit, a cancel or a replacement. The usual path is setup, which
 * resets the state, then fill, which loads the source message, then userExit, which records how
 * the user leaves, and at last fileUpdate, which acts on that. Article files of each kind, yEnc
 * parts included, are made by fileWrite, which takes the folder from the exit value, so exit has
 * to be set before it runs. Two locks guard what threads share here: one the naming and creation
 * of files, the other the program's version text. The rest checks and joins header lines, lists of
 * newsgroups and window frames.
 */
#include "storage/draft.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/alert.h"
#include "base/text.h"
#include "base/translate.h"
#include "files/disk_file.h"
#include "files/text_file.h"
#include "message/nzb_file.h"
#include "message/yenc_decoder.h"
#include "message/yenc_encoder.h"
#include "platform/looper.h"
#include "settings/storage_settings.h"
#include "storage/message_content.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace {

constexpr unsigned long long fileBuffer = 2048;

// The message store marks a missing field with a placeholder text, so null, empty and that
// placeholder all count as absent. Callers turn it into an empty string or a default before the
// value reaches a Compose.
bool isNone(const char *value) { return !value || !*value || strcmp(value, MessageFile::noneStr) == 0; }

bool isTrim(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void trimEnd(std::string *s) {
    while (!s->empty() && isTrim(s->back())) s->pop_back();
}

void trimBoth(std::string *s) {
    // The end goes first: a text of blanks is then already empty and the loop from the front has
    // nothing to walk.
    trimEnd(s);
    size_t b = 0;
    while (b < s->size() && isTrim((*s)[b])) ++b;
    s->erase(0, b);
}

// The result points into the caller's string and lasts only as long as that string is alive and
// unchanged. "/a/b" gives "b", and a path without a slash gives itself.
const char *leafOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

std::string dirOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Removes a message file and tells the Message-ID index.
bool removeMessage(const std::string &path) {
    struct stat st;
    // The inode number has to be read before the erase, as the path leads nowhere afterwards. The
    // index gets -1 when it could not be read.
    long long node = ::stat(path.c_str(), &st) == 0 ? (long long)st.st_ino : -1;
    // A failed erase returns before the index hears of it, so the index keeps its entry for a file
    // that is still there.
    if (DiskFile::erase(path.c_str()) != DiskFile::OK) return false;
    MessageFile::indexRemoved(path.c_str(), node);
    return true;
}

// CR LF and a lone CR end a line of the body as LF does.
std::string bodyLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            // The LF of a CR LF pair is skipped, else each such line would be followed by an empty
            // one: "a\r\nb\rc" becomes "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The body reader hands lines to a C function with a context.
struct ReadContext {
    // Both pointers are borrowed from the running fill call, so a context must not outlive it.
    Draft::Compose *compose;
    const Draft::LINEFUNC *emit;
    bool quoting;
};

bool readLine(void *context, const char *line) {
    ReadContext *r = (ReadContext *)context;
    if (!r->quoting) return (*r->emit)(line);
    // Checked before the line goes out, so exactly quoteMax quoted lines pass and the next one
    // ends the read. fill looks at the same counter to tell this ending from a failed read.
    if (r->compose->quotedLines >= Draft::quoteMax) return false;
    if (!(*r->emit)(Draft::quote(line ? line : "").c_str())) return false;
    // Counted after the receiver took the line; a refused line leaves the counter as it was.
    ++r->compose->quotedLines;
    return true;
}

// Asked during the read, so a quitting flag set elsewhere in the meantime ends it early.
bool readMore(void *context) { return !((ReadContext *)context)->compose->quitting.load(); }

// Here the context is the line function itself, not a ReadContext as in readLine.
bool sigLine(void *context, const char *text) { return (*(const Draft::LINEFUNC *)context)(text ? text : ""); }

// The last Message-ID of a References value, and what comes before it.
void refSplit(std::string_view refs, std::string *parent, std::string *rest) {
    // For the ids A B C the parent becomes C and the rest "A B". With an empty value both stay
    // empty.
    parent->clear();
    rest->clear();
    size_t end = refs.size();
    while (end > 0 && isTrim(refs[end - 1])) --end;
    size_t start = end;
    while (start > 0 && !isTrim(refs[start - 1])) --start;
    std::string_view last = refs.substr(start, end - start);
    // A last word that is no Message-ID names no parent: the parent stays empty and the whole
    // value is kept as the rest, so nothing of the thread is lost.
    if (!MessageIds::isValid(last)) {
        rest->assign(refs.substr(0, end));
        return;
    }
    parent->assign(last);
    std::string before(refs.substr(0, start));
    trimBoth(&before);
    *rest = std::move(before);
}

// Counts UTF-8 characters by leaving out continuation bytes, those of the form 10xxxxxx. An e with
// an acute accent is the bytes C3 A9 and counts as one.
size_t countChars(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if (((unsigned char)c & 0xC0) != 0x80) ++n;
    return n;
}

bool isAscii(std::string_view s) {
    for (char c : s)
        if ((unsigned char)c >= 0x80) return false;
    return true;
}

// 0x1A is the ASCII substitute character. charsetFor compares its count before and after a
// conversion to see whether characters were replaced.
size_t subCount(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if (c == 0x1A) ++n;
    return n;
}

// A path as a header value: %XX for '%', blanks, controls and 8-bit bytes.
std::string percentEncode(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        unsigned char u = (unsigned char)ch;
        // The percent sign is encoded as well, so that percentDecode gets the same text back: a
        // blank becomes %20 and "%20" in a file name becomes %2520.
        if (u <= ' ' || u >= 0x7F || u == '%') out += {'%', hex[u >> 4], hex[u & 15]};
        else out += ch;
    }
    return out;
}

std::string percentDecode(std::string_view text) {
    // Takes hexadecimal digits only, which the caller has checked. Setting bit 0x20 folds the
    // letters to lower case, so both 'B' and 'b' give 11.
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A percent sign without two hexadecimal digits behind it stays as it is, so "100%" comes
        // through unchanged. The length test keeps both look-aheads inside the text.
        if (text[i] == '%' && i + 2 < text.size() && isxdigit((unsigned char)text[i + 1]) &&
            isxdigit((unsigned char)text[i + 2])) {
            out += char(digit(text[i + 1]) * 16 + digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Every value of one header line of a message file, unfolded and cleaned.
std::vector<std::string> headersOf(const char *path, std::string_view name) {
    std::vector<std::string> found;
    TextFile file;
    if (!path || file.open(path, TextFile::READ, fileBuffer) != DiskFile::OK) return found;
    // True while the last header line seen was one of those asked for; folded lines that follow
    // belong to it. Folded lines of other headers are passed over.
    bool in = false;
    char buf[TextFile::fileLineMax + 1];
    for (;;) {
        DiskFile::Error e = file.read(buf, sizeof buf);
        // The empty line after the headers ends the loop, so text in the body that looks like a
        // header is not found. A line longer than the buffer is still used as far as it was read.
        if ((e != DiskFile::OK && e != DiskFile::LINE_TOO_LONG) || !buf[0]) break;
        if (buf[0] == ' ' || buf[0] == '\t') {
            if (in) found.back() += buf;
            continue;
        }
        std::string n, v;
        in = HeaderBlock::Split(buf, &n, &v) && Text::cmp(n, name, false) == 0;
        if (in) found.push_back(v);
    }
    file.close();
    // Cleaning waits until all folded pieces are joined, because a continuation may bring in tabs
    // and other control characters of its own.
    for (std::string &v : found) v = Draft::headerClean(v);
    return found;
}

// An article and its files into the Outbox: the article itself (the text
// files as its MIME parts) when it has text or text files, then each other
// file as yEnc articles. Drafts are one file, whatever is attached.
bool postingWrite(Draft::Compose *c, const char *name, std::string *path) {
    // Drafts and articles without attachments need no splitting, and fileWrite does the whole job.
    if (c->exit != Draft::EXIT_OUTBOX || c->attachments.empty()) return Draft::fileWrite(c, name, path);
    std::vector<std::string> binaries;
    bool texts = false;
    // Every attachment is classified before the first file is written, so an unusable one ends the
    // posting with nothing to take back.
    for (const std::string &file : c->attachments) {
        Draft::Attach kind = Draft::attachKind(file, &c->writeError);
        if (kind == Draft::ATTACH_BAD) return false;
        if (kind == Draft::ATTACH_BINARY) binaries.push_back(file);
        else texts = true;
    }
    std::string article;
    // A body of blanks counts as no text. With binary files alone no article is written and the
    // posting consists of yEnc parts.
    bool hasText = c->body.find_first_not_of(" \t\r\n") != std::string::npos;
    if ((hasText || texts) && !Draft::fileWrite(c, name, &article)) {
        if (c->writeError.empty()) c->writeError = "the article could not be written to the Outbox";
        return false;
    }
    std::vector<std::string> parts;
    for (const std::string &file : binaries) {
        // binaryWrite takes back the parts of the file it fails on and reports parts only when it
        // succeeds. The article and the parts of the files before it are therefore removed here,
        // so that half a posting does not stay in the Outbox.
        if (!Draft::binaryWrite(*c, file, c->subject, &c->writeError, &parts)) {
            if (!article.empty()) removeMessage(article);
            for (const std::string &p : parts) removeMessage(p);
            return false;
        }
    }
    // The caller gets one path for the whole posting: the article if there is one, else the first
    // yEnc part.
    if (path) *path = !article.empty() ? article : parts.empty() ? std::string() : parts.front();
    return true;
}

// Article files of one folder are named and created one at a time.
std::mutex writeLock;

// Guards appVersionText, which versionSet replaces and agentStr copies.
std::mutex versionLock;
std::string appVersionText;

} // namespace

// ---- opening and filling ---------------------------------------------------------

void Draft::setup(Compose *c, long long server, long long newsgroup, const char *path, bool reply) {
    if (!c) return;
    c->sourcePath = path ? path : "";
    // A reply needs a message to answer; without a source path the flag is dropped and the Compose
    // is a new article.
    c->reply = reply && !c->sourcePath.empty();
    c->server = server;
    c->newsgroup = newsgroup;
    c->refMessageID.clear();
    c->refList.clear();
    // Until userExit records something else, leaving counts as closing, and fileUpdate then keeps
    // what is worth keeping as a draft.
    c->exit = EXIT_CLOSED;
    c->quotedLines = 0;
    c->quitting = false;
    // Stays false until fill gets through the whole body. fileUpdate relies on it before it
    // replaces a saved message.
    c->filled = false;
    c->subject.clear();
    c->body.clear();
    c->newsgroups.clear();
    c->followupTo.clear();
    c->replyTo.clear();
    c->noArchive = false;
    c->headers.clear();
    c->toPoster = false;
    c->control.clear();
    c->attachments.clear();
    c->writeError.clear();
    c->supersede = false;
    // Only a new article takes its newsgroup from the tree. With a source message, fill takes the
    // newsgroups from that message's headers.
    if (c->sourcePath.empty() && newsgroup != -1) {
        StorageTree::Node n;
        if (StorageTree::instance().nodeRead(&n, newsgroup) && n.type == NODE_GROUP) c->newsgroups = n.name;
    }
}

// Without a line function the body is gathered in the Compose; with one, the lines go to the
// caller instead. The fields function runs once the header fields are set and before the first
// line of the body. A true result does not mean a complete body: filled tells that.
bool Draft::fill(Compose *c, const FIELDSFUNC &fields, const LINEFUNC &line) {
    if (!c) return false;
    LINEFUNC emit = [c, &line](const char *text) -> bool {
        // Tested at each line, so the attribution line and the signature stop on quitting too, not
        // only the lines read from the message.
        if (c->quitting) return false;
        if (line) return line(text ? text : "");
        c->body += text ? text : "";
        c->body += '\n';
        return true;
    };
    bool complete = true;
    if (!c->sourcePath.empty()) {
        TextFile file;
        MessageFile::Data data;
        if (MessageFile::fileOpen(&file, c->sourcePath.c_str(), &data, TextFile::READ, fileBuffer) != DiskFile::OK)
            return false;
        // Copied out because data is freed before the body is read.
        Charset::Id charset = data.charset;
        unsigned long width = messageLineLength;
        if (c->reply) {
            c->subject = hdrSubject(isNone(data.subject) ? "" : data.subject);
            c->newsgroups = isNone(data.newsgroups) ? noNewsgroups : data.newsgroups;
            c->refMessageID = isNone(data.msgid) ? "" : data.msgid;
            c->refList = isNone(data.references) ? "" : data.references;
            // Leaves room for the two characters that quote puts before a line: at a width of 72
            // the text is read at 70. The test keeps the unsigned value from wrapping around on a
            // tiny setting.
            width = width > 2 ? width - 2 : width;
            // Where the author wants the discussion to go (RFC 5536 3.2.6).
            std::string followup = headerOf(c->sourcePath.c_str(), "Followup-To");
            trimBoth(&followup);
            // The word "poster" is no newsgroup: it asks for answers by mail. The newsgroups taken
            // from the article stay in place and toPoster passes the wish on.
            if (Text::cmp(followup, "poster", false) == 0) c->toPoster = true;
            else if (!followup.empty()) c->newsgroups = newsgroupsAdd(followup, {});
        } else {
            if (c->supersede) {
                // An article from the newsgroup posts through the server it is read from.
            } else if (data.postServer <= 0) {
                // Data and file are released before the alert, since this return skips the
                // releases further down.
                MessageFile::fileFree(&data);
                file.close();
                Alert::display("%s", alertNoServer);
                return false;
            }
            // A saved message goes out through the server it was written for. A replacement keeps
            // the server given to supersedeSetup.
            if (!c->supersede) c->server = data.postServer;
            c->subject = isNone(data.subject) ? noSubject : data.subject;
            c->newsgroups = isNone(data.newsgroups) ? noNewsgroups : data.newsgroups;
            // A saved message's own Message-ID is that of a draft nobody has
            // seen: the article it answers is the last of its References.
            refSplit(isNone(data.references) ? "" : data.references, &c->refMessageID, &c->refList);
            c->followupTo = Text::trim(headerOf(c->sourcePath.c_str(), "Followup-To"));
            c->replyTo = Text::trim(headerOf(c->sourcePath.c_str(), "Reply-To"));
            c->noArchive = Text::cmp(Text::trim(headerOf(c->sourcePath.c_str(), "X-No-Archive")), "yes", false) == 0;
            // fileWrite stores one such header for each file with its path percent-encoded, so a
            // blank within a path does not get mixed up with the trimming here.
            for (const std::string &v : headersOf(c->sourcePath.c_str(), draftAttachHeader))
                if (!Text::trim(v).empty()) c->attachments.push_back(percentDecode(Text::trim(v)));
            // A saved replacement goes on naming the article it replaces.
            std::string supersedes(Text::trim(headerOf(c->sourcePath.c_str(), "Supersedes")));
            // With supersede set, supersedeSetup has already dealt with this line from the
            // article's own Message-ID, and adding one here could name two articles.
            if (!c->supersede && MessageIds::isValid(supersedes)) c->control.push_back("Supersedes: " + supersedes);
        }
        // The name, else the address, for the attribution line. It is a copy of its own because
        // the next statement frees data.
        std::string author = isNone(data.author) ? (isNone(data.email) ? "" : data.email) : data.author;
        MessageFile::fileFree(&data);
        if (fields) fields(*c);

        ReadContext ctx{c, &emit, c->reply};
        bool ok = true;
        // The attribution goes straight to emit, past readLine, so it is neither quoted nor
        // counted against quoteMax.
        if (c->reply) ok = emit((author + " wrote:").c_str());
        if (ok) {
            ok = MessageContent::fileRead(&file, charset, readLine, nullptr, readMore, &ctx, width, false, !c->reply,
                                          nullptr);
            // A reply stops quoting at its limit on purpose.
            if (!ok && c->reply && c->quotedLines >= quoteMax && !c->quitting) ok = true;
        }
        file.close();
        complete = ok && !c->quitting;
        // A saved message read in part is given up here, with true for an interruption and false
        // for a read error. filled is false either way. A reply goes on with the lines it has, as
        // its source is not going to be rewritten.
        if (!c->reply && !complete) return c->quitting.load();
    } else if (fields) {
        fields(*c);
    }

    // A saved message carries its signature already.
    if (c->sourcePath.empty() || c->reply) {
        bool inReplies = false;
        // New articles get the signature whenever a file is set, replies only when the setting
        // includes them.
        if (StorageSettings::sigFile(&inReplies) && (!c->reply || inReplies)) signature(emit, false);
    }
    c->filled = complete && !c->quitting;
    return true;
}

std::string Draft::hdrSubject(std::string_view subject) {
    if (subject.empty() || subject == MessageFile::noneStr) return std::string("Re: ") + noSubject;
    // Any letter case of the prefix counts, so "RE: x" stays as it is and answers do not pile up
    // prefixes. The length test comes first because cmpn is given a bare pointer.
    if (subject.size() >= 3 && Text::cmpn(subject.data(), "re:", 3, false) == 0) return std::string(subject);
    return "Re: " + std::string(subject);
}

std::string Draft::quote(std::string_view line) {
    // A line that is already quoted gets no blank, so the marks stay together: "> a" becomes ">>
    // a", while "a" becomes "> a".
    return (!line.empty() && line[0] == '>' ? ">" : "> ") + std::string(line);
}

bool Draft::signature(const LINEFUNC &line, bool alerts) {
    const char *file = StorageSettings::sigFile(nullptr);
    if (!file) {
        if (alerts) Alert::display("%s", alertNoSignature);
        return false;
    }
    // Without a receiver the file is read all the same and its lines dropped, which lets a caller
    // test whether the signature can be read. The sink is a local, so its address is good for the
    // call below only.
    LINEFUNC sink = line ? line : LINEFUNC([](const char *) { return true; });
    DiskFile::Error e = MessageFile::sigRead(file, sigLine, (void *)&sink);
    if (e != DiskFile::OK) {
        if (alerts) Alert::display(alertSignatureRead, file, DiskFile::errorStr(e));
        return false;
    }
    return true;
}

// ---- checking and leaving ---------------------------------------------------------

Draft::Check Draft::postCheck(Compose *c, bool alerts) {
    if (!c) return CHECK_BODY;
    // The checks also tidy: the trimmed body, subject and newsgroups stay in the Compose and are
    // what gets written.
    trimEnd(&c->body);
    // Attached files alone make an article.
    if (c->body.empty() && c->attachments.empty()) {
        if (alerts) Alert::display("%s", alertNoText);
        return CHECK_BODY;
    }
    trimBoth(&c->subject);
    if (c->subject.empty()) {
        // With alerts the user is sent back to type a subject. Without them nobody can be asked,
        // so the default subject goes in and the check carries on.
        if (alerts) {
            Alert::display("%s", alertNoSubject);
            return CHECK_SUBJECT;
        }
        c->subject = noSubject;
    }
    trimBoth(&c->newsgroups);
    if (c->newsgroups.empty()) {
        if (alerts) Alert::display("%s", alertNoNewsgroups);
        return CHECK_NEWSGROUPS;
    }
    return CHECK_OK;
}

Draft::Check Draft::closeCheck(Compose *c) {
    trimEnd(&c->body);
    trimBoth(&c->subject);
    // A reply's subject is the program's, not the user's: alone it keeps nothing.
    if (!c->body.empty() || c->subject.empty() || c->reply) return postCheck(c, false);
    // Reached only for a new or saved article with a subject and no body. postCheck could refuse
    // that as lacking text, so the newsgroups are all that is asked for here.
    trimBoth(&c->newsgroups);
    return c->newsgroups.empty() ? CHECK_NEWSGROUPS : CHECK_OK;
}

bool Draft::userExit(Compose *c, ExitType exit) {
    if (!c) return false;
    // Cancelling and closing pass without checks, so the user can get out of an unfinished
    // article.
    if ((exit == EXIT_DRAFT || exit == EXIT_OUTBOX) && postCheck(c, true) != CHECK_OK) return false;
    if (exit == EXIT_OUTBOX && !identityCheck(c->server, true)) return false;
    std::string why;
    // Attachments are checked for the Outbox only, since a draft just notes their paths and reads
    // no file.
    if (exit == EXIT_OUTBOX && !attachCheck(c->attachments, &why)) {
        Alert::display("%s", why.c_str());
        return false;
    }
    // Set after all checks: a refused exit leaves the earlier value. No file is touched here; that
    // is the work of fileUpdate.
    c->exit = exit;
    return true;
}

bool Draft::fileUpdate(Compose *c) {
    if (!c) return false;
    // Tells whether the source is the user's own stored message, which may be replaced or removed.
    // The source of a reply or of a replacement is an article in its own right and has to stay.
    bool saved = !c->sourcePath.empty() && !c->reply && !c->supersede;
    bool wrote = false;
    if (c->exit == EXIT_CANCEL) {
        // Cancelling discards the saved message as well, not just the changes made to it.
        if (saved) removeMessage(c->sourcePath);
    } else if (saved && !c->filled) {
        // The body was never read in full: writing it would cut the saved message.
    } else {
        // Closing keeps a subject without a body too: it is the start of an article.
        Check check = c->exit == EXIT_CLOSED ? closeCheck(c) : postCheck(c, false);
        if (check == CHECK_OK) {
            std::string path;
            // The new file is written while the old one still exists, so a failed write leaves the
            // saved message in place.
            wrote = postingWrite(c, saved ? leafOf(c->sourcePath) : "", &path);
            // The old file goes as soon as the new one has another path. If both are in the same
            // folder, the new one then takes over the old name: with 5 saved and 6 written, 5 is
            // erased and 6 renamed to 5. A move from Drafts to the Outbox ends with the erase.
            if (wrote && saved && path != c->sourcePath && removeMessage(c->sourcePath) &&
                dirOf(path) == dirOf(c->sourcePath) && strcmp(leafOf(path), leafOf(c->sourcePath)) != 0) {
                struct stat st;
                // Read under the new name, before the rename, and handed to the index with both
                // paths.
                long long node = ::stat(path.c_str(), &st) == 0 ? (long long)st.st_ino : -1;
                if (DiskFile::rename(path.c_str(), c->sourcePath.c_str()) == DiskFile::OK)
                    MessageFile::indexMoved(path.c_str(), c->sourcePath.c_str(), node);
            }
        } else if (check == CHECK_BODY && saved) {
            // A saved message whose text and attachments were all taken out is deleted, not kept
            // with its old content.
            removeMessage(c->sourcePath);
        }
    }
    // Both folders are refreshed whatever happened, because a message may have left one and
    // entered the other.
    long long node;
    if (StorageTree::instance().folderFixedNode(FIXED_OUTBOX, &node)) StorageTree::instance().nodeUpdate(node);
    if (StorageTree::instance().folderFixedNode(FIXED_DRAFTS, &node)) StorageTree::instance().nodeUpdate(node);
    return wrote;
}

bool Draft::fileWrite(Compose *c, const char *name, std::string *path) {
    // Cleared before anything can fail, so a caller does not find an old path after an error.
    if (path) path->clear();
    if (!c) return false;
    StorageTree::Node server;
    // A draft needs its server too: the sender's name, address and organization are taken from
    // that node.
    if (c->server == -1 || !StorageTree::instance().nodeRead(&server, c->server) || server.type != NODE_SERVER)
        return false;

    HeaderBlock::SendInfo info;
    info.type = typeNews;
    info.lineLength = messageLineLength;
    info.server = c->server;
    // Each value passes headerClean on its way into info, so a line break inside one cannot begin
    // a header line of its own.
    info.author = headerClean(server.server.postName);
    info.email = headerClean(server.server.postMail);
    info.organization = headerClean(server.server.postOrg);
    info.newsgroups = headerClean(c->newsgroups);
    info.subject = headerClean(c->subject);
    info.programURL = headerClean(messageProgramURL);
    info.replyMessageID = headerClean(c->refMessageID);
    info.replyReferences = headerClean(c->refList);
    char agent[agentMax + 1];
    agentStr(agent, sizeof agent);
    info.userAgent = headerClean(agent);
    std::string followup = headerClean(c->followupTo), replyTo = headerClean(c->replyTo);
    trimBoth(&followup);
    trimBoth(&replyTo);
    if (!followup.empty()) info.extra.push_back("Followup-To: " + followup);
    if (!replyTo.empty()) info.extra.push_back("Reply-To: " + replyTo);
    if (c->noArchive) info.extra.push_back("X-No-Archive: yes");
    // Control and Supersedes lines come in through here. headerCheck refuses both names among the
    // user's extra lines.
    for (const std::string &line : c->control) info.extra.push_back(headerClean(line));
    // The article's own lines, then its newsgroups', then the server's: the
    // nearer one wins where a name comes twice.
    std::vector<std::string> more = c->headers;
    for (const std::string &g : newsgroupsSplit(c->newsgroups)) {
        std::string joined;
        // The name becomes part of a path, so it is checked first. A group that fails the check or
        // is not in the tree adds no lines.
        long long node = StorageTree::groupNameCheck(g.c_str())
                             ? StorageTree::nodeNumber((std::string(server.path) + "/" + g).c_str())
                             : -1;
        if (node >= 0) joined = groupHeaders(node);
        for (const std::string &line : extraLines(joined)) more.push_back(line);
    }
    // The settings hold a fixed array, and strnlen keeps the read inside it even when no zero byte
    // ends the text.
    for (const std::string &line : extraLines(std::string_view(
             server.server.extraHeaders, strnlen(server.server.extraHeaders, sizeof server.server.extraHeaders))))
        more.push_back(line);
    for (const std::string &line : more) {
        std::string why, hname, value;
        // A stored line that breaks the rules is left out quietly and the article is still
        // written. Errors are shown where lines are entered, through extraCheck.
        if (!headerCheck(line, &why) || !HeaderBlock::Split(line, &hname, &value)) continue;
        // Names are compared without regard to case, also with the lines added above. If the
        // article has "X-Note: a" and the server "x-note: b", just the first is written.
        bool dup = false;
        for (const std::string &have : info.extra)
            if (Text::cmp(have.substr(0, have.find(':')), hname, false) == 0) dup = true;
        if (!dup) info.extra.push_back(hname + ": " + headerClean(value));
    }
    // Nothing below needs the server's data, so the password does not linger in this copy while
    // files are being written.
    memset(server.server.password, 0, sizeof server.server.password);
    // A raw body holds yEnc data, where each byte counts, so its line ends stay untouched. For the
    // same reason it has no say in the choice of the character set.
    std::string body = c->rawBody ? c->body : bodyLines(c->body);
    info.rawBody = c->rawBody;
    info.charset = c->rawBody ? charsetFor({info.subject, info.author, info.organization})
                              : charsetFor({info.subject, info.author, info.organization, body});
    if (c->exit != EXIT_OUTBOX) {
        // A draft keeps where its files are; they are read when it is sent.
        for (const std::string &file : c->attachments)
            info.extra.push_back(std::string(draftAttachHeader) + ": " + percentEncode(file));
    } else if (!c->rawBody) {
        std::vector<std::string> texts;
        // Binary files are passed over, as postingWrite turns them into articles of their own.
        for (const std::string &file : c->attachments)
            if (attachKind(file) == ATTACH_TEXT) texts.push_back(file);
        if (!texts.empty()) {
            std::string mime;
            // Runs before any file is created, so an attachment that cannot be read leaves nothing
            // behind.
            if (!mimeBody(body, info.charset, texts, &mime, &info.contentType, &info.encoding, &c->writeError))
                return false;
            body = std::move(mime);
            // The body now carries its own MIME parts and encodings and has to be written as it
            // stands.
            info.rawBody = true;
            // Edited again, the article is made anew from its text and files;
            // posting leaves these lines out.
            for (const std::string &file : texts)
                info.extra.push_back(std::string(draftAttachHeader) + ": " + percentEncode(file));
        }
    }

    const std::string dir = c->exit == EXIT_OUTBOX ? StoragePaths::pathOutbox() : StoragePaths::pathDrafts();

    // Held from the choice of the name until the file is closed, else two threads could settle on
    // the same free name. The mutex is not recursive, so nothing called below may come back into
    // fileWrite.
    std::lock_guard<std::mutex> lock(writeLock);
    std::string leaf;
    // A name with a slash is ignored, which keeps the file inside the chosen folder. The leaf is
    // then empty and filenameResolve has to supply one.
    if (name && !strchr(name, '/')) leaf = std::string_view(name).substr(0, StoragePaths::pathSize - 1);
    unsigned long counter = 0;
    if (!MessageFile::filenameResolve(dir.c_str(), MessageFile::modeLocal, &counter, &leaf)) return false;
    const std::string joined = StoragePaths::join(dir, leaf);
    if (!StoragePaths::fits(joined)) return false;
    const char *full = joined.c_str();

    TextFile file;
    if (MessageFile::fileCreate(&file, full, fileBuffer) != DiskFile::OK) {
        DiskFile::erase(full);
        return false;
    }
    bool ok = MessageContent::fileWrite(&file, &info, body.c_str());
    // Buffered data may reach the disk only at the close, so a full disk can show up here first
    // and counts as a failed write.
    if (file.close() != DiskFile::OK) ok = false;
    if (!ok) {
        removeMessage(full);
        return false;
    }
    if (path) *path = full;
    return true;
}

// The separator is the two characters backslash and n, not a line break, so several header lines
// fit into a setting of one line. Blank pieces are dropped.
std::vector<std::string> Draft::extraLines(std::string_view all) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find("\\n", at);
        if (end == std::string_view::npos) end = all.size();
        std::string one(Text::trim(all.substr(at, end - at)));
        if (!one.empty()) lines.push_back(one);
        // Steps over both characters of the separator. After the last piece this lands beyond the
        // end, which is what ends the loop.
        at = end + 2;
    }
    return lines;
}

// The way back from typed text to the stored form. Real line breaks and typed \n both separate
// lines, and the empty piece between CR and LF drops out, so the three lines "A: 1", blank, "B: 2"
// become "A: 1\nB: 2".
std::string Draft::extraJoin(std::string_view typed) {
    std::string out;
    size_t at = 0;
    while (at <= typed.size()) {
        size_t end = typed.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = typed.size();
        for (const std::string &line : extraLines(typed.substr(at, end - at))) {
            if (!out.empty()) out += "\\n";
            out += line;
        }
        at = end + 1;
    }
    return out;
}

bool Draft::extraCheck(std::string_view joined, std::string *error) {
    // Measured on the joined form with its separators, as that is what gets stored. groupHeaders
    // reads back at most this many bytes.
    if (joined.size() > extraMax) {
        if (error) *error = "extra header lines take at most " + std::to_string(extraMax) + " characters, \\n included";
        return false;
    }
    for (const std::string &line : extraLines(joined))
        if (!headerCheck(line, error)) return false;
    return true;
}

std::string Draft::groupHeaders(long long group) {
    StorageTree::Node n;
    if (!StorageTree::instance().nodeRead(&n, group) || n.type != NODE_GROUP) return std::string();
    DiskFile dir;
    if (dir.open(n.path, DiskFile::READ_ONLY) != DiskFile::OK) return std::string();
    // One byte more than is ever read, so a zero byte remains behind a text of full length.
    char value[extraMax + 1] = "";
    uint64_t count = 0;
    DiskFile::Error e = dir.attrRead(groupHeadersAttr, fourcc("CSTR"), 0, value, extraMax, &count);
    dir.close();
    if (e != DiskFile::OK) return std::string();
    // The attribute is stored with its closing zero, so a text of 5 characters takes 6 bytes. The
    // length is cut at that zero, or at the count when none was read.
    return std::string(value, strnlen(value, size_t(count)));
}

bool Draft::groupHeadersSet(long long group, std::string_view joined, std::string *error) {
    // Checked before the folder is opened, so refused lines leave the stored ones as they were.
    if (!extraCheck(joined, error)) return false;
    StorageTree::Node n;
    if (!StorageTree::instance().nodeRead(&n, group) || n.type != NODE_GROUP) {
        if (error) *error = "no such newsgroup";
        return false;
    }
    DiskFile dir;
    DiskFile::Error e = dir.open(n.path, DiskFile::READ_ONLY);
    if (e == DiskFile::OK) {
        uint64_t count = 0;
        if (joined.empty()) {
            e = dir.attrErase(groupHeadersAttr);
            // Clearing lines that were never set is a success: the newsgroup has none afterwards,
            // as asked.
            if (e == DiskFile::ATTR_NOT_FOUND) e = DiskFile::OK;
        } else {
            e = dir.attrWrite(groupHeadersAttr, fourcc("CSTR"), 0, std::string(joined).c_str(), joined.size() + 1,
                              &count);
        }
        dir.close();
    }
    if (e != DiskFile::OK) {
        if (error) *error = std::string("the newsgroup's folder cannot keep them: ") + DiskFile::errorStr(e);
        return false;
    }
    return true;
}

bool Draft::identityIsExample(const char *name, const char *mail) {
    std::string_view n = name ? name : "", m = mail ? mail : "";
    static constexpr std::string_view exampleDomain = "@example.invalid";
    // The length is compared first, because the subtraction in substr would wrap around for a
    // shorter address.
    bool exampleMail = m.size() >= exampleDomain.size() &&
                       Text::cmp(m.substr(m.size() - exampleDomain.size()), exampleDomain, false) == 0;
    return Text::trim(n) == "Your Name Here" || exampleMail;
}

bool Draft::headerCheck(std::string_view line, std::string *error) {
    auto fail = [error](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    // Line breaks are refused before anything else, since one would split the line into two
    // headers. The messages below can then quote the text on a single line.
    if (line.find_first_of("\r\n") != std::string_view::npos)
        return fail("a header value cannot hold a line break (CR or LF)");
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return fail("'" + std::string(line) + "' is not \"Name: value\"");
    std::string_view name = line.substr(0, colon);
    for (char ch : name)
        if ((unsigned char)ch <= ' ' || (unsigned char)ch >= 0x7F)
            return fail("'" + std::string(name) + "' is not a header name");
    if (Text::trim(line.substr(colon + 1)).empty()) return fail("the header " + std::string(name) + " has no value");
    // A tab is the one control character below 0x20 that may stand in a value.
    for (char ch : line.substr(colon + 1))
        if ((unsigned char)ch < 0x20 && ch != '\t')
            return fail("the header " + std::string(name) + " holds a control character");
    // Set by the server, by this program, or by their own commands.
    static const char *const reserved[] = {
        "Message-ID",   "Path",
        "Date",         "Xref",
        "Control",      "Supersedes",
        "Lines",        "From",
        "Subject",      "Newsgroups",
        "References",   "MIME-Version",
        "Content-Type", "Content-Transfer-Encoding",
        "User-Agent",   "X-Program-URL",
        "Cancel-Lock",  "Cancel-Key",
        "Organization", "Approved",
    };
    // Compared without regard to case, so "date" is refused like "Date".
    for (const char *r : reserved)
        if (Text::cmp(name, r, false) == 0) return fail("the header " + std::string(name) + " cannot be set this way");
    // Refuses the whole family by its first ten characters, Injection-Date and Injection-Info
    // among them.
    if (name.size() >= 10 && Text::cmp(name.substr(0, 10), "Injection-", false) == 0)
        return fail("the header " + std::string(name) + " cannot be set this way");
    return true;
}

// Gives the first header of that name alone, where headersOf collects them all. The result is
// empty both when the header is missing and when the file cannot be opened.
std::string Draft::headerOf(const char *path, std::string_view name) {
    TextFile file;
    if (!path || file.open(path, TextFile::READ, fileBuffer) != DiskFile::OK) return std::string();
    std::string found, line;
    bool in = false, done = false;
    char buf[TextFile::fileLineMax + 1];
    while (!done) {
        DiskFile::Error e = file.read(buf, sizeof buf);
        if (e != DiskFile::OK && e != DiskFile::LINE_TOO_LONG) break;
        // The empty line that ends the headers; the body is not searched.
        if (!buf[0]) break;
        if (buf[0] == ' ' || buf[0] == '\t') {
            if (in) found += buf;
            continue;
        }
        if (in) break; // the first one counts
        std::string n, v;
        if (HeaderBlock::Split(buf, &n, &v) && Text::cmp(n, name, false) == 0) {
            found = v;
            in = true;
        }
    }
    file.close();
    return headerClean(found);
}

bool Draft::crosspostAsk(const Compose &c) {
    // A Followup-To already settles where answers go, so there is nothing to ask. Names given
    // twice count once, because newsgroupsSplit drops repeats.
    return Text::trim(c.followupTo).empty() && newsgroupsSplit(c.newsgroups).size() > messageCrosspostAskAbove;
}

namespace {
void percentAdd(std::string *out, std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : text) {
        unsigned char u = (unsigned char)ch;
        // Stricter than percentEncode, since the text goes into a URL: a "&" or "=" left as it is
        // in a subject would be taken for the start of another field. "a&b" becomes "a%26b".
        if (isalnum(u) || u == '-' || u == '.' || u == '_' || u == '~' || u == '@') {
            out->push_back(ch);
        } else {
            out->push_back('%');
            out->push_back(hex[u >> 4]);
            out->push_back(hex[u & 15]);
        }
    }
}
} // namespace

namespace {
// The address, subject and body of an e-mail reply; false when there is none.
bool mailReplyParts(const char *path, std::string *to, std::string *subject, std::string *body) {
    MessageFile::Data data;
    if (!path || !MessageFile::fileData(&data, path)) return false;
    // Copied before fileFree releases the data it comes from.
    std::string email = isNone(data.email) ? "" : data.email;
    MessageFile::fileFree(&data);
    *to = std::string(Text::trim(Draft::headerOf(path, "Reply-To")));
    // Reply-To comes first because that is where the author wants mail; the sender's address is
    // the fallback.
    if (to->empty()) *to = email;
    if (to->empty()) return false;
    Draft::Compose c;
    // The article is opened as a reply so that fill does the quoting and the "Re:". No server or
    // newsgroup is needed, as nothing gets posted.
    Draft::setup(&c, -1, -1, path, true);
    if (!Draft::fill(&c)) return false;
    *subject = c.subject;
    *body = c.body;
    return true;
}
} // namespace

std::string Draft::mailtoReply(const char *path) {
    std::string to, subject, text;
    if (!mailReplyParts(path, &to, &subject, &text)) return std::string();
    std::string url = "mailto:";
    percentAdd(&url, to);
    url += "?subject=";
    percentAdd(&url, subject);
    url += "&body=";
    std::string body;
    for (char ch : text) {
        // Line breaks in the body of a mailto URL are CR LF, so each one ends up as %0D%0A.
        if (ch == '\n') body += "\r\n";
        else body += ch;
    }
    percentAdd(&url, body);
    return url;
}

std::string Draft::mailReplyText(const char *path) {
    std::string to, subject, body;
    if (!mailReplyParts(path, &to, &subject, &body)) return std::string();
    return "To: " + to + "\nSubject: " + subject + "\n\n" + body;
}

bool Draft::cancelFill(Compose *c, const char *path, long long server) {
    MessageFile::Data data;
    if (!c || !path || !MessageFile::fileData(&data, path)) return false;
    std::string msgid = isNone(data.msgid) ? "" : data.msgid;
    std::string groups = isNone(data.newsgroups) ? "" : data.newsgroups;
    MessageFile::fileFree(&data);
    // Tested before setup, so a refused article leaves the caller's Compose as it was.
    if (!MessageIds::isValid(msgid) || groups.empty()) return false;
    // No source path is passed, so fill finds nothing to load and fileUpdate does not take the
    // cancelled article for a saved draft.
    setup(c, server, -1, nullptr, false);
    c->newsgroups = groups;
    c->subject = "cmsg cancel " + msgid;
    c->control.push_back("Control: cancel " + msgid);
    c->body = "This article was cancelled by its author.\n";
    return true;
}

void Draft::supersedeSetup(Compose *c, long long server, const char *path) {
    if (!c) return;
    // Has to come first: setup clears both the supersede flag and the control lines set below.
    setup(c, server, -1, path, false);
    MessageFile::Data data;
    if (!path || !MessageFile::fileData(&data, path)) return;
    std::string msgid = isNone(data.msgid) ? "" : data.msgid;
    MessageFile::fileFree(&data);
    // Must be set before fill, which then does without a stored posting server, and before
    // fileUpdate, which then leaves the source article alone.
    c->supersede = true;
    if (MessageIds::isValid(msgid)) c->control.push_back("Supersedes: " + msgid);
}

bool Draft::ownArticle(const char *path, long long serverNode) {
    if (!path) return false;
    const std::string sent = StoragePaths::pathSent();
    size_t n = sent.size();
    // The slash test keeps out a folder whose name merely starts the same: with ".../sent" as the
    // folder, ".../sent2/x" does not match. Anything below the sent folder counts as the user's
    // own without a look at its headers.
    if (strncmp(path, sent.c_str(), n) == 0 && path[n] == '/') return true;
    StorageTree::Node server;
    if (!StorageTree::instance().nodeRead(&server, serverNode) || server.type != NODE_SERVER) return false;
    memset(server.server.password, 0, sizeof server.server.password);
    MessageFile::Data data;
    if (!MessageFile::fileData(&data, path)) return false;
    // Elsewhere the sender's address decides, compared with the server's posting address without
    // regard to case.
    bool own = !isNone(data.email) && Text::cmp(data.email, server.server.postMail, false) == 0;
    MessageFile::fileFree(&data);
    return own;
}

bool Draft::identityCheck(long long serverNode, bool alerts) {
    StorageTree::Node server;
    // An unknown server is no example identity, so it passes here; fileWrite is what refuses to
    // write for it.
    if (!StorageTree::instance().nodeRead(&server, serverNode) || server.type != NODE_SERVER) return true;
    bool example = identityIsExample(server.server.postName, server.server.postMail);
    if (example && alerts)
        Alert::display(alertExampleIdentity, server.name, server.server.postName, server.server.postMail, server.name);
    memset(server.server.password, 0, sizeof server.server.password);
    return !example;
}

// Makes one Outbox article for each part of the file, then an NZB that lists them. It is all or
// nothing for the articles: a failure on the way removes those already written.
bool Draft::binaryWrite(const Compose &base, const std::string &file, const std::string &subject, std::string *error,
                        std::vector<std::string> *paths) {
    auto fail = [error](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    std::string data;
    {
        FILE *f = fopen(file.c_str(), "rb");
        if (!f) return fail("'" + file + "' cannot be read: " + strerror(errno));
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
        bool bad = ferror(f);
        fclose(f);
        if (bad) return fail("'" + file + "' cannot be read");
    }
    // An empty file would give a total of zero parts and an NZB without segments.
    if (data.empty()) return fail("'" + file + "' is empty");
    std::string name = headerClean(leafOf(file));
    const size_t partSize = size_t(messageBinaryPartKB) * 1024;
    // Rounds up: 250 bytes in parts of 100 give (250 + 99) / 100 = 3.
    const uint32_t total = uint32_t((data.size() + partSize - 1) / partSize);
    const uint32_t fileCrc = YencDecoder::crc32(0, data.data(), data.size());
    struct Written {
        std::string path, msgid;
        uint64_t bytes;
    };
    std::vector<Written> written;
    auto undo = [&written]() {
        for (const Written &w : written) removeMessage(w.path);
    };
    for (uint32_t i = 1; i <= total; ++i) {
        Compose c;
        // Each part starts from a clean Compose and takes over just the fields below. The
        // references stay empty, so parts are not threaded under an article that is being
        // answered.
        setup(&c, base.server, -1, nullptr, false);
        c.newsgroups = base.newsgroups;
        c.followupTo = base.followupTo;
        c.replyTo = base.replyTo;
        c.noArchive = base.noArchive;
        c.headers = base.headers;
        c.subject = (subject.empty() ? "" : subject + " - ") + "\"" + name + "\" yEnc (" + std::to_string(i) + "/" +
                    std::to_string(total) + ")";
        YencEncoder::Part part;
        part.name = name;
        part.fileSize = data.size();
        part.part = i;
        part.total = total;
        // yEnc counts bytes from 1. With parts of 100 the third begins at 201, and the 1 is taken
        // off again where data is indexed.
        part.begin = uint64_t(i - 1) * partSize + 1;
        part.fileCrc = fileCrc;
        // The last part is the shorter one: of 250 bytes, min(100, 250 - 200) leaves 50.
        size_t len = std::min(partSize, data.size() - size_t(part.begin - 1));
        c.body = YencEncoder::part(part, (const unsigned char *)data.data() + part.begin - 1, len);
        c.rawBody = true;
        // Makes fileWrite choose the Outbox, as setup left the exit at closed, which would mean
        // Drafts.
        c.exit = EXIT_OUTBOX;
        std::string path;
        if (!fileWrite(&c, "", &path)) {
            undo();
            return fail("part " + std::to_string(i) + " of '" + name + "' could not be written to the Outbox");
        }
        MessageFile::Data d;
        std::string msgid;
        uint64_t bytes = 0;
        // The article is read back because its Message-ID and size, which the NZB lists, are not
        // handed out by fileWrite.
        if (MessageFile::fileData(&d, path.c_str())) {
            msgid = isNone(d.msgid) ? "" : d.msgid;
            bytes = d.size;
            MessageFile::fileFree(&d);
        }
        written.push_back({path, msgid, bytes});
    }

    // The NZB of the posting beside where its articles go once sent.
    StorageTree::Node server;
    std::string poster;
    if (StorageTree::instance().nodeRead(&server, base.server) && server.type == NODE_SERVER) {
        poster = std::string(server.server.postName) + " <" + server.server.postMail + ">";
        memset(server.server.password, 0, sizeof server.server.password);
    }
    NzbFile doc;
    NzbFile::File &entry = doc.files.emplace_back();
    entry.poster = poster;
    entry.date = int64_t(time(nullptr));
    entry.subject =
        (subject.empty() ? "" : subject + " - ") + "\"" + name + "\" yEnc (1/" + std::to_string(total) + ")";
    entry.groups = newsgroupsSplit(base.newsgroups);
    for (size_t i = 0; i < written.size(); ++i) {
        std::string id = written[i].msgid;
        // An NZB names its segments without the angle brackets that surround a Message-ID in a
        // header.
        if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
        entry.segments.push_back({uint32_t(i + 1), written[i].bytes, id});
    }
    std::string nzb = NzbFile::write(doc);
    std::string nzbPath = StoragePaths::pathSent() + "/" + name + ".nzb";
    FILE *out = fopen(nzbPath.c_str(), "wb");
    bool nzbOk = out && fwrite(nzb.data(), 1, nzb.size(), out) == nzb.size();
    // The close may be what writes the last bytes, so its failure counts like a short write.
    if (out && fclose(out) != 0) nzbOk = false;
    if (!nzbOk) {
        // A posting without its NZB is not kept: the parts are taken out of the Outbox again.
        undo();
        return fail("the NZB file '" + nzbPath + "' could not be written");
    }
    // Handed over at the very end, so the caller's list gains no parts of a posting that failed.
    if (paths)
        for (const Written &w : written) paths->push_back(w.path);
    long long node;
    if (StorageTree::instance().folderFixedNode(FIXED_OUTBOX, &node)) StorageTree::instance().nodeUpdate(node);
    return true;
}

// ---- the Newsgroups field ----------------------------------------------------------

std::vector<std::string> Draft::newsgroupsSplit(std::string_view text) {
    std::vector<std::string> names;
    // This placeholder stands for an empty field and must not be taken for a group's name.
    if (Text::trim(text) == noNewsgroups) return names;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(", \t\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string name(text.substr(at, end - at));
        // Two separators in a row give an empty name, which is dropped, and a repeated one keeps
        // its first place: "a, b,a" gives a and b.
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        at = end + 1;
    }
    return names;
}

// The groups already there keep their order and new ones follow. An entry of names may itself be a
// list: "a b" with the entry "b,c" gives "a,b,c".
std::string Draft::newsgroupsAdd(std::string_view text, const std::vector<std::string> &names) {
    std::vector<std::string> all = newsgroupsSplit(text);
    for (const std::string &n : names)
        for (const std::string &one : newsgroupsSplit(n))
            if (std::find(all.begin(), all.end(), one) == all.end()) all.push_back(one);
    std::string out;
    for (const std::string &n : all) {
        if (!out.empty()) out += ',';
        out += n;
    }
    return out;
}

// ---- window helpers ----------------------------------------------------------------

std::string Draft::title(std::string_view subject) {
    // Measured in characters, not bytes, so accented letters do not use up the limit sooner. A
    // subject of titleMax characters or more is not cut but replaced by the default title.
    if (subject.empty() || countChars(subject) >= titleMax) return Translate::text("ComposeWindow", titleNew);
    return std::string(subject);
}

SettingsFrame Draft::frameGet(const SettingsFrame &parent, const SettingsFrame &screen) {
    SettingsFrame f = editFrame;
    // A saved frame without a positive width and height counts as none, and the window is centred
    // over its parent at the default size.
    if (f.right > f.left && f.bottom > f.top) {
        float w = f.right - f.left, h = f.bottom - f.top;
        // Resizing keeps the left and top edges, so a window brought back into range stays where
        // its corner was.
        w = w < widthMin ? widthMin : (w > widthMax ? widthMax : w);
        h = h < heightMin ? heightMin : (h > heightMax ? heightMax : h);
        f.right = f.left + w;
        f.bottom = f.top + h;
    } else {
        float cx = (parent.left + parent.right) / 2, cy = (parent.top + parent.bottom) / 2;
        f.left = cx - widthDefault / 2;
        f.top = cy - heightDefault / 2;
        f.right = f.left + widthDefault;
        f.bottom = f.top + heightDefault;
    }
    // An empty screen rectangle gives nothing to fit into, so the frame is left where it is.
    if (screen.right > screen.left && screen.bottom > screen.top) {
        float dx = 0, dy = 0;
        if (f.right > screen.right) dx = screen.right - f.right;
        // Comes after the right edge and overrules it, so a window wider than the screen shows its
        // left side. On a screen from 0 to 800, a frame from 700 to 1000 moves by -200 to 500 and
        // 800, while one from 0 to 1000 stays put.
        if (f.left + dx < screen.left) dx = screen.left - f.left;
        if (f.bottom > screen.bottom) dy = screen.bottom - f.bottom;
        if (f.top + dy < screen.top) dy = screen.top - f.top;
        f.left += dx;
        f.right += dx;
        f.top += dy;
        f.bottom += dy;
    }
    return f;
}

void Draft::frameSave(const SettingsFrame &frame) { editFrame = frame; }

// ---- headers -------------------------------------------------------------------------

std::string Draft::headerClean(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    // A run of control characters becomes one blank, written only when more text follows, so none
    // appears at either end: "a\r\n\tb" gives "a b". Bytes from 0x80 up pass unchanged, which
    // keeps UTF-8 whole.
    bool gap = false;
    for (char ch : value) {
        unsigned char c = (unsigned char)ch;
        if (c < 0x20 || c == 0x7F) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out.push_back(' ');
        gap = false;
        out.push_back(ch);
    }
    return out;
}

Charset::Id Draft::charsetFor(std::initializer_list<std::string_view> texts) {
    Charset::Id cs = Charset::makeValid(Charset::Id(messageCharset));
    if (cs == Charset::UTF8) return cs;
    for (std::string_view t : texts) {
        if (isAscii(t)) continue;
        // Any byte from 0x80 up is beyond US-ASCII, so there is no need to try the conversion.
        if (cs == Charset::US_ASCII) return Charset::UTF8;
        std::string out;
        // More substitutes after the conversion than before mean the chosen set lacks some
        // character. The whole article then goes out in UTF-8, since one set serves the headers
        // and the body alike.
        if (!Charset::convert(Charset::UTF8, t, cs, &out) || subCount(out) > subCount(t)) return Charset::UTF8;
    }
    return cs;
}

// Only the system's family: the kernel's release and the machine would tell
// every reader more about the poster's computer than a newsreader needs to.
void Draft::osVersionStr(char *out, unsigned long size) { Text::copy(out, "Linux", size); }

void Draft::versionSet(const char *appVersion) {
    std::lock_guard<std::mutex> lock(versionLock);
    appVersionText = headerClean(appVersion ? appVersion : "");
}

void Draft::agentStr(char *out, unsigned long size) {
    if (!out || !size) return;
    std::string app;
    {
        std::lock_guard<std::mutex> lock(versionLock);
        // Copied under the lock and formatted outside it. The cut bounds the version, so a long
        // one cannot push the system's name out of the line.
        app = appVersionText.substr(0, agentPartMax);
    }
    char os[agentPartMax + 1];
    osVersionStr(os, sizeof os);
    Text::format(out, size, "%s (%s)", app.c_str(), os);
}

void Draft::headerLines(std::string *userAgent, std::string *programURL) {
    HeaderBlock buf;
    char agent[agentMax + 1];
    agentStr(agent, sizeof agent);
    // Either pointer may be null when the caller wants just one line. A line that cannot be built
    // comes back empty, which headers takes as nothing to add.
    if (userAgent && !buf.headerCreate(userAgent, HeaderBlock::hdrUserAgent, agent)) userAgent->clear();
    if (!programURL) return;
    programURL->clear();
    std::string url = headerClean(messageProgramURL);
    trimBoth(&url);
    if (!url.empty() && !buf.headerCreate(programURL, HeaderBlock::hdrProgramURL, url)) programURL->clear();
}

void Draft::headers(VERSIONFUNC appVersion, HDRCLEARFUNC clear, HDRADDFUNC add) {
    // Without this function the version from an earlier versionSet stays in use. It has to be
    // stored before headerLines runs, which reads it back through agentStr.
    if (appVersion) {
        char version[agentMax + 1] = "";
        appVersion(version, sizeof version);
        versionSet(version);
    }
    std::string agent, url;
    headerLines(&agent, &url);
    // The old lines go before the new ones are added, else clearing would take those away too.
    // Without an add function the call just clears.
    if (clear) clear();
    if (!add) return;
    if (!agent.empty()) add(agent.c_str());
    if (!url.empty()) add(url.c_str());
}
