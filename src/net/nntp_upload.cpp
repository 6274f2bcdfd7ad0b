// Posting the Outbox (NntpSession::upload): every message file there that is addressed
// to the session's server goes out with "POST" (RFC 977 section 3.10) and then
// moves to "Sent Messages". The program header list (User-Agent, X-Program-URL)
// is put into every article exactly once with its current text, in place of
// the article's own line of the same name.
//
// A message leaves the Outbox only after the server's 240: an article refused
// after it was sent, or one whose answer never came, stays where it is. Its
// Message-ID is fixed in the file, so sending it again can never show it twice.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "base/text.h"
#include "files/disk_file.h"
#include "message/header_block.h"
#include "net/nntp_session.h"
#include "storage/draft.h"
#include "storage/message_file.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace {

constexpr unsigned long long fileBuffer = 2048;
// One line from the file (TextFile hands out at most fileLineMax characters).
constexpr size_t lineSize = TextFile::fileLineMax + 10;

std::mutex hdrLock;
// By header name, each name once; kept from hdrStart() to hdrStop().
std::vector<NntpSession::Header> hdrList;
bool hdrOpen = false;
// Whether the last header line that was not a continuation went out.
bool hdrLastSent = true;

std::string hdrName(std::string_view line) {
    std::string name, value;
    if (!HeaderBlock::Split(line, &name, &value)) return std::string();
    return name;
}

NntpSession::Header *hdrFind(std::string_view name) {
    if (name.empty()) return nullptr;
    for (NntpSession::Header &h : hdrList)
        if (Text::cmp(hdrName(h.line), name, false) == 0) return &h;
    return nullptr;
}

bool collectFile(void *data, bool *keepGoing, int32_t, const DiskFile::Entry &entry) {
    *keepGoing = true;
    if (entry.type == DiskFile::ENTRY_FILE) ((std::vector<std::string> *)data)->push_back(entry.path);
    return true;
}

} // namespace

// ---- The program header list ----------------------------------------------------

bool NntpSession::start() { return hdrStart(); }

void NntpSession::stop() { hdrStop(); }

bool NntpSession::hdrStart() {
    std::lock_guard<std::mutex> lock(hdrLock);
    hdrOpen = true;
    hdrLastSent = true;
    return true;
}

void NntpSession::hdrStop() {
    std::lock_guard<std::mutex> lock(hdrLock);
    hdrList.clear();
    hdrOpen = false;
}

void NntpSession::hdrClear() {
    std::lock_guard<std::mutex> lock(hdrLock);
    hdrList.clear();
}

bool NntpSession::hdrAdd(const char *line) {
    if (!line) return false;
    // One header line, whatever the caller handed in.
    std::string text(line, strcspn(line, "\r\n"));
    const std::string name = hdrName(text);
    if (name.empty()) return false;
    std::lock_guard<std::mutex> lock(hdrLock);
    if (!hdrOpen) return false;
    auto at = std::lower_bound(hdrList.begin(), hdrList.end(), name, [](const Header &h, const std::string &n) {
        return Text::cmp(hdrName(h.line), n, false) < 0;
    });
    if (at != hdrList.end() && Text::cmp(hdrName(at->line), name, false) == 0) return false;
    hdrList.insert(at, Header{std::move(text), false});
    return true;
}

void NntpSession::hdrListClear() {
    std::lock_guard<std::mutex> lock(hdrLock);
    hdrLastSent = true;
    for (Header &h : hdrList) h.sent = false;
}

bool NntpSession::hdrSent(const char *line) {
    std::lock_guard<std::mutex> lock(hdrLock);
    if (!line || !line[0]) return true;
    // A folded line belongs to the line before it: dropping that one and
    // keeping its continuation would glue the rest onto another header.
    if (line[0] == ' ' || line[0] == '\t' || line[0] == '\n') return hdrLastSent;
    Header *h = hdrFind(hdrName(line));
    if (!h) {
        hdrLastSent = true;
    } else {
        // Identical and not yet out: it goes in the list line's place.
        hdrLastSent = !h->sent && h->line == line;
        if (hdrLastSent) h->sent = true;
    }
    return hdrLastSent;
}

std::vector<std::string> NntpSession::hdrLines() {
    std::lock_guard<std::mutex> lock(hdrLock);
    std::vector<std::string> lines;
    for (const Header &h : hdrList) lines.push_back(h.line);
    return lines;
}

// ---- Cancel-Lock ------------------------------------------------------------------

namespace {

std::string base64(const unsigned char *data, size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock((unsigned char *)out.data(), data, int(size));
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

} // namespace

std::string NntpSession::cancelKey(std::string_view secret, std::string_view msgid) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macSize = 0;
    if (secret.empty() || !HMAC(EVP_sha256(), secret.data(), int(secret.size()), (const unsigned char *)msgid.data(),
                                msgid.size(), mac, &macSize))
        return std::string();
    return "sha256:" + base64(mac, macSize);
}

std::string NntpSession::cancelLockOfKey(std::string_view keyText) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(keyText.data(), keyText.size(), digest, &size, EVP_sha256(), nullptr)) return std::string();
    return "sha256:" + base64(digest, size);
}

std::string NntpSession::cancelLock(std::string_view secret, std::string_view msgid) {
    std::string key = cancelKey(secret, msgid);
    if (key.empty()) return std::string();
    return cancelLockOfKey(std::string_view(key).substr(strlen("sha256:")));
}

std::string NntpSession::cancelSecret(long long serverNode) {
    static std::mutex secretLock;
    std::lock_guard<std::mutex> guard(secretLock);
    StorageTree::Node n;
    if (!StorageTree::instance().nodeRead(&n, serverNode) || n.type != NODE_SERVER) return std::string();
    std::string secret(n.server.cancelSecret, strnlen(n.server.cancelSecret, sizeof n.server.cancelSecret));
    if (secret.empty()) {
        unsigned char raw[32];
        if (RAND_bytes(raw, sizeof raw) == 1) {
            static const char hex[] = "0123456789abcdef";
            for (unsigned char b : raw) {
                secret += hex[b >> 4];
                secret += hex[b & 15];
            }
            Text::copy(n.server.cancelSecret, secret, sizeof n.server.cancelSecret);
            if (!StorageTree::instance().nodeSave(&n)) secret.clear();
        }
        memset(raw, 0, sizeof raw);
    }
    memset(n.server.password, 0, sizeof n.server.password);
    memset(n.server.cancelSecret, 0, sizeof n.server.cancelSecret);
    return secret;
}

bool NntpSession::uploadSendLock(const std::string &msgid, const std::string &target) {
    std::string secret = cancelSecret(server_.inode);
    if (secret.empty()) return true; // posted without a lock rather than not at all
    bool ok = true;
    if (!target.empty()) {
        std::string key = cancelKey(secret, target);
        if (!key.empty()) ok = uploadLine(("Cancel-Key: " + key).c_str());
    }
    if (ok && !msgid.empty()) {
        std::string lock = cancelLock(secret, msgid);
        if (!lock.empty()) ok = uploadLine(("Cancel-Lock: " + lock).c_str());
    }
    std::fill(secret.begin(), secret.end(), '\0');
    return ok;
}

// ---- Posting ----------------------------------------------------------------------

bool NntpSession::upload(PROGRESSFUNC progressFn, long action) {
    LockGuard lock(lock_);
    memset(&progress, 0, sizeof progress);
    progress.type = ActionType(action);
    progress.kind = 1;
    progressFunc = std::move(progressFn);
    progress.total = uint32_t(StorageTree::instance().serverUploadCount(server_.inode));
    if (progress.total == 0) {
        transferEnd();
        return true;
    }
    logWrite(LOG_ACTION, "Posting %lu message%s ...", (unsigned long)progress.total, progress.total == 1 ? "" : "s");
    if (progressFunc) progressFunc(&progress);

    std::vector<std::string> files;
    DiskFile::dirIterate(StoragePaths::pathOutbox().c_str(), false, collectFile, &files);
    // In the order they were numbered: a reply saved after its parent follows it.
    std::sort(files.begin(), files.end());
    bool ok = true;
    uploadStop_ = false;
    // One refused message does not hold back the rest; a broken session does.
    for (const std::string &path : files)
        if (!uploadFile(path.c_str())) {
            ok = false;
            if (uploadStop_ || failed() || !connected() || cancel()) break;
        }
    transferEnd();
    return ok;
}

bool NntpSession::uploadFile(const char *path) {
    TextFile file;
    MessageFile::Data data;
    if (MessageFile::fileOpen(&file, path, &data, TextFile::READ, fileBuffer) != DiskFile::OK) return true;
    int64_t target = data.postServer;
    std::string subject = data.subject ? data.subject : "";
    std::string msgid = data.msgid && MessageIds::isValid(data.msgid) ? data.msgid : "";
    MessageFile::fileFree(&data);
    if (target != server_.inode) {
        file.close();
        return true;
    }
    logWrite(LOG_ACTION, "Posting message %lu of %lu: %s", (unsigned long)progress.current + 1,
             (unsigned long)progress.total, subject.c_str());
    bool posted = uploadSend(&file, msgid);
    file.close();
    if (!posted) return false;
    // The storage alert has told the user; the next ones would fail the same way.
    if (!StorageTree::instance().messageSent(path)) {
        logWrite(LOG_ERROR, "Couldn't move the posted message %s to Sent Messages.", path);
        uploadStop_ = true;
        return false;
    }
    return true;
}

bool NntpSession::uploadLine(const char *line) {
    if (!send(line)) return false;
    progress.lines++;
    progress.line++;
    if (progressFunc) progressFunc(&progress);
    return true;
}

bool NntpSession::uploadSendHdr() {
    std::vector<std::string> pending;
    {
        std::lock_guard<std::mutex> lock(hdrLock);
        for (Header &h : hdrList) {
            if (h.sent) continue;
            h.sent = true;
            pending.push_back(h.line);
        }
    }
    for (const std::string &line : pending)
        if (!uploadLine(line.c_str())) return false;
    return true;
}

bool NntpSession::uploadSend(TextFile *file, const std::string &msgid) {
    if (!file || cancel()) return false;
    if (!send("POST")) return false;
    char go[responseSize];
    unsigned long status = response("post to", true, go, sizeof go);
    if (!statusFits(status, {STATUS_SEND_ARTICLE}, go)) return false;
    // Posting itself refused: every other message would be refused the same way.
    if (status == 0 || status >= STATUS_FIRST_FAILURE) {
        uploadStop_ = true;
        return false;
    }

    progress.current++;
    progress.line = 0;
    hdrListClear();
    // From here to the final "." the article's lines share the time of one response.
    struct ArticleOut {
        bool &flag;
        explicit ArticleOut(bool &f) : flag(f) { flag = true; }
        ~ArticleOut() { flag = false; }
    } articleOut(sendingArticle_);
    answerLimit("POST", 0, 0, true); // a large article on a slow line keeps going
    bool header = true;
    bool piece = false; // the read goes on with a line longer than a file line
    // The article withdrawn by a cancel or replaced by a supersede; the file's
    // own Cancel-Lock and Cancel-Key lines give way to the ones made here.
    std::string target, ownId;
    bool dropping = false;
    char line[lineSize];
    for (;;) {
        if (cancel()) return false;
        DiskFile::Error e = file->read(line, sizeof line);
        if (e == DiskFile::END_OF_FILE) break;
        if (e != DiskFile::OK && e != DiskFile::LINE_TOO_LONG) {
            // Without the final "." the server throws the part it has away; the
            // session is left in the middle of an article, so it ends here.
            logWrite(LOG_ERROR, "Couldn't read the message file: %s", DiskFile::errorStr(e));
            failedSet();
            return false;
        }
        bool continued = piece;
        piece = e == DiskFile::LINE_TOO_LONG;
        std::string out = line;
        if (header) {
            // The rest of an over-long header line is folded onto it, never a line of its own.
            if (continued) out.insert(out.begin(), ' ');
            if (!continued && HeaderBlock::lineHeaderEnd(out.c_str())) {
                if (!uploadSendHdr() || !uploadSendLock(ownId, target)) return false;
                header = false;
            } else {
                bool folded = out[0] == ' ' || out[0] == '\t';
                if (!folded) {
                    std::string name, value;
                    HeaderBlock::Split(out, &name, &value);
                    // A draft's note of its files is the program's own, never posted.
                    dropping = Text::cmp(name, "Cancel-Lock", false) == 0 ||
                               Text::cmp(name, "Cancel-Key", false) == 0 ||
                               Text::cmp(name, Draft::draftAttachHeader, false) == 0;
                    std::string_view v = Text::trim(value);
                    if (Text::cmp(name, "Supersedes", false) == 0 && MessageIds::isValid(v)) target = v;
                    // Locked only under the ID the article carries; one the server makes is unknown here.
                    if (Text::cmp(name, "Message-ID", false) == 0 && MessageIds::isValid(v)) ownId = v;
                    if (Text::cmp(name, "Control", false) == 0 && v.size() > 7 &&
                        Text::cmp(v.substr(0, 7), "cancel ", false) == 0 &&
                        MessageIds::isValid(Text::trim(v.substr(7))))
                        target = Text::trim(v.substr(7));
                }
                if (dropping || !hdrSent(out.c_str())) continue;
            }
        }
        // RFC 977 section 2.4.1: a line starting with "." gets a second one.
        if (!out.empty() && out[0] == '.') out.insert(out.begin(), '.');
        if (!uploadLine(out.c_str())) return false;
    }
    // A file that is all header still gets the program's lines.
    if (header && (!uploadSendHdr() || !uploadSendLock(ownId, target))) return false;
    if (!send(".")) return false;
    sendingArticle_ = false;
    char answer[responseSize];
    status = response("post to", false, answer, sizeof answer);
    if (!statusFits(status, {STATUS_POSTED}, answer)) return false;
    if (status != 0 && status < STATUS_FIRST_FAILURE) return true;
    if (status == 0) return false;
    // The server has it already: an earlier send whose answer was lost, or a
    // second copy. That counts as posted, or it would block every later send.
    if (status == 441 && (duplicateSaid(answer) || (!msgid.empty() && articleHeld(msgid)))) {
        logWrite(LOG_ACTION, "The server has this article already (%s); it counts as posted.", answer);
        return true;
    }
    refusalReport("post to", answer, true);
    return false;
}

bool NntpSession::duplicateSaid(const char *answer) {
    // "441 435 Duplicate", "441 Duplicate message-ID", "441 437 ... already have"
    std::string_view a(answer ? answer : "");
    return a.find(" 435") != std::string_view::npos || containsNoCase(answer, "duplicate") ||
           containsNoCase(answer, "already");
}

bool NntpSession::articleHeld(const std::string &msgid) {
    if (!send(("STAT " + msgid).c_str())) return false;
    char line[responseSize];
    const unsigned long status = response("look up the article on", false, line, sizeof line);
    return statusFits(status, {223}, line) && status == 223;
}
