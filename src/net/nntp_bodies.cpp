// Downloading the bodies of header-only messages (NntpSession::downloadBodies): every
// message of a newsgroup marked for download, or one the user asked for, is
// fetched by its Message-ID with "ARTICLE", and the whole article replaces the
// header-only file's text in place, keeping its name, node and read state. The change of the file's kind goes through the maintenance thread, which
// owns attribute updates of files in the folders.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstring>
#include <string>

#include "base/clock.h"
#include "base/text.h"
#include "message/header_block.h"
#include "net/article_fetch.h"
#include "net/nntp_session.h"
#include "settings/schema.h"
#include "settings/storage_settings.h"
#include "storage/group_store.h"
#include "storage/maintenance_thread.h"
#include "storage/message_content.h"
#include "storage/message_file.h"
#include "storage/rules.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace {

constexpr size_t lineSize = 1001;
constexpr unsigned long appendBuffer = 2048;

// A name of one file directly in the group's directory.
bool plainName(const char *name) {
    return name && *name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// The kind of a message file; false when it is none.
bool messageKind(const char *path, int32_t *kind) {
    TextFile file;
    if (MessageFile::fileOpen(&file, path, nullptr, TextFile::READ, 0) != DiskFile::OK) return false;
    bool ok = MessageFile::attrRead(&file, MessageFile::ATTR_TYPE, kind, sizeof *kind);
    file.close();
    return ok;
}

} // namespace

// A file left with part of a body would get the next body after it.
void NntpSession::cutBack(const char *path) {
    if (!MessageContent::fileTruncate(path))
        logWrite(LOG_ERROR, "Couldn't cut message file back to its header.\nFilename: %s", path);
}

bool NntpSession::groupMarked(std::vector<MarkedFile> *marked) {
    struct Walk {
        NntpSession *self;
        std::vector<MarkedFile> *marked;
        bool cancelled;
    } walk{this, marked, false};
    DiskFile::Error e = DiskFile::dirIterate(
        group.path,
        [](void *data, const struct dirent *entry) {
            Walk *w = static_cast<Walk *>(data);
            if (w->self->cancel()) {
                w->cancelled = true;
                return false;
            }
            if (!plainName(entry->d_name)) return true;
            const std::string joined = StoragePaths::join(w->self->group.path, entry->d_name);
            if (!StoragePaths::fits(joined)) return true;
            MarkedFile m;
            if (bodyMarked(joined.c_str(), &m.msgid, &m.read) && !m.msgid.empty()) {
                m.name = entry->d_name;
                w->marked->push_back(std::move(m));
            }
            return true;
        },
        &walk);
    return e == DiskFile::OK && !walk.cancelled;
}

bool NntpSession::bodyStoreText(const char *path, const char *name, const std::string &text, bool read) {
    HeaderBlock header;
    header.charsetSet(group.group.charset, false);
    long bodyLines = 0;
    bool inHeader = true;
    for (size_t at = 0; at < text.size();) {
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos) lf = text.size();
        const std::string line = text.substr(at, lf - at);
        if (inHeader && HeaderBlock::lineHeaderEnd(line.c_str())) inHeader = false;
        else if (inHeader) header.add(line.c_str());
        else ++bodyLines;
        at = lf + 1;
    }
    return bodyStore(path, name, text, &header, bodyLines, read);
}

int NntpSession::bodyFromBackups(const char *path, const char *name, const std::string &msgid, bool read) {
    ArticleFetch::Options o;
    for (long long s : ArticleFetch::byPriority(server_.inode))
        if (s != server_.inode) o.servers.push_back(s);
    if (o.servers.empty()) return -1;
    o.cancel = cancelFunc_;
    o.error = errorFunc_;
    int got = -1;
    ArticleFetch::run({msgid}, o, [&](ArticleFetch::Result &&r) {
        if (r.outcome != ArticleFetch::FETCHED) return;
        receivingId_ = msgid;
        got = bodyStoreText(path, name, r.text, read) ? 1 : 0;
    });
    return got;
}

bool NntpSession::bodiesSpread(const std::vector<MarkedFile> &marked) {
    // The server's connections are all the fetch's: this session makes room
    // and comes back after.
    disconnect();
    ArticleFetch::Options o;
    o.servers = ArticleFetch::byPriority(server_.inode);
    o.cancel = cancelFunc_;
    o.error = errorFunc_;
    std::vector<std::string> ids;
    for (const MarkedFile &m : marked) ids.push_back(m.msgid);
    bool stored = true;
    const bool ran = ArticleFetch::run(ids, o, [&](ArticleFetch::Result &&r) {
        const MarkedFile &m = marked[r.index];
        const std::string joined = StoragePaths::join(group.path, m.name);
        if (!StoragePaths::fits(joined)) return;
        const char *path = joined.c_str();
        progress.current++;
        progress.line = 0;
        if (progressFunc) progressFunc(&progress);
        receivingId_ = m.msgid;
        if (r.outcome == ArticleFetch::MISSING) {
            bodyMissing(path, m.name.c_str(), r.answer.c_str());
            return;
        }
        if (r.outcome != ArticleFetch::FETCHED) {
            // Still marked: fetched next time.
            if (r.outcome == ArticleFetch::FAILED) stored = false;
            return;
        }
        // A failed store ends nothing here: the other articles are already on their way.
        if (!bodyStoreText(path, m.name.c_str(), r.text, m.read)) stored = false;
    });
    receivingId_.clear();
    failed_ = false;
    const bool back = connect() && (!server_.server.login || login());
    return ran && stored && back;
}

bool NntpSession::groupTransferBegin(StorageTree::Node *grp, PROGRESSFUNC progressFn, long action, uint8_t kind) {
    memset(&progress, 0, sizeof progress);
    if (!grp) return false;
    group = *grp;
    progressFunc = std::move(progressFn);
    progress.type = ActionType(action);
    progress.kind = kind;
    return true;
}

bool NntpSession::downloadBodies(StorageTree::Node *grp, PROGRESSFUNC progressFn, long action, const char *name) {
    LockGuard lock(lock_);
    if (!groupTransferBegin(grp, std::move(progressFn), action, 1)) return false;
    IndexRange range;
    unsigned long count;
    bool ok = false;

    if (!name || !*name) {
        // Rows of the group store marked for their bodies become files first.
        GroupStore::markedToFiles(group.path, StorageTree::instance().charsetGet(group.inode));
        std::vector<MarkedFile> marked;
        if (groupMarked(&marked) && !cancel()) {
            progress.total = uint32_t(marked.size());
            // Nothing marked: the server is not asked at all. Several go over
            // every connection the server allows; one over this session.
            if (marked.empty()) ok = true;
            else if (marked.size() > 1 && server_.server.connections > 1) ok = bodiesSpread(marked);
            else if (groupSelect(&group, &range, &count)) {
                ok = true;
                for (const MarkedFile &m : marked)
                    if (!bodyCallback(m.name.c_str())) {
                        ok = false;
                        break;
                    }
            }
        }
    } else {
        const std::string joined = plainName(name) ? StoragePaths::join(group.path, name) : std::string();
        const char *path = joined.c_str();
        int32_t kind = 0;
        // The name comes from the queue; it must stay inside the group's directory.
        if (plainName(name) && StoragePaths::fits(joined) &&
            GroupStore::fileEnsure(joined, StorageTree::instance().charsetGet(group.inode)) &&
            messageKind(path, &kind) && (kind == typeNewsHeader || kind == typeNewsMarked) &&
            MessageFile::setType(path, typeNewsMarked) != -1) {
            progress.total = 1;
            ok = groupSelect(&group, &range, &count) && bodyCallback(name);
        }
    }
    transferEnd();
    return ok;
}

namespace {

// The file's text replaced in place, so it keeps its node and its row in the
// header list.
bool writeAll(int fd, const std::string &text, int *err) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing is a full disk that did not say so.
            *err = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// On a failure (a full disk) the file gets its old text back: the space the
// article took is free again, and the header-only message is whole.
DiskFile::Error fileRewrite(const char *path, const std::string &text) {
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return DiskFile::errorGet(errno, DiskFile::OPEN_FAILED);
    std::string old;
    char chunk[4096];
    for (ssize_t n; (n = ::pread(fd, chunk, sizeof chunk, off_t(old.size()))) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            DiskFile::Error e = DiskFile::errorGet(errno, DiskFile::READ_FAILED);
            ::close(fd);
            return e;
        }
        old.append(chunk, size_t(n));
    }
    int err = 0;
    bool ok = ::ftruncate(fd, 0) == 0 && writeAll(fd, text, &err);
    if (!ok && !err) err = errno;
    if (!ok && ::ftruncate(fd, 0) == 0) writeAll(fd, old, &err);
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    return ok ? DiskFile::OK : DiskFile::errorGet(err, DiskFile::WRITE_FAILED);
}
} // namespace

bool NntpSession::bodyMarked(const char *path, std::string *msgid, bool *read) {
    TextFile file;
    MessageFile::Data data;
    if (MessageFile::fileOpen(&file, path, &data, TextFile::READ, appendBuffer) != DiskFile::OK) return false;
    const bool marked = data.type == typeNewsMarked;
    *read = data.read;
    *msgid = data.msgid ? data.msgid : "";
    MessageFile::fileFree(&data);
    file.close();
    return marked;
}

void NntpSession::bodyMissing(const char *path, const char *name, const char *answer) {
    Text::format(progress.text, sizeof progress.text, "Couldn't retrieve message, server response was: %s", answer);
    TextFile file;
    DiskFile::Error e = MessageFile::fileOpen(&file, path, nullptr, TextFile::APPEND, appendBuffer);
    if (e == DiskFile::OK) e = file.write("");
    if (e == DiskFile::OK) e = file.write(progress.text);
    DiskFile::Error c = file.open() ? file.close() : DiskFile::OK;
    if (e == DiskFile::OK && c == DiskFile::OK)
        MaintenanceThread::instance().fileOp(MaintenanceThread::opMessageType, group.inode, name, typeNewsFailed);
    else cutBack(path);
}

// The whole article has headers the overview did not carry: the rules judge
// it again, and what they say now replaces the score and marks it came with.
void NntpSession::bodyJudge(const char *path, const char *name, const std::string &text, HeaderBlock *header,
                            bool read) {
    std::shared_ptr<const RuleSet> set = Rules::current();
    RuleSet::Group applies = set->forGroup(group.name);
    if (applies.empty()) return;
    RuleVerdict v = set->evaluate(applies, ruleArticle(text, header), Clock::timeGet());
    v.settle(rulesMarkReadBelow);
    if (v.kill) v.hide = v.read = true; // stored already: out of sight instead
    (void)Rules::fileMark(path, v);
    if (v.read && !read) MaintenanceThread::instance().fileOp(MaintenanceThread::opMarkRead, group.inode, name, 1);
}

bool NntpSession::bodyStore(const char *path, const char *name, const std::string &text, HeaderBlock *header,
                            long bodyLines, bool read) {
    header->end();
    // Its kind says "marked" until the attributes are written, so a crash
    // meanwhile means it is fetched again, never shown cut.
    DiskFile::Error e = fileRewrite(path, text);
    if (e == DiskFile::OK &&
        MessageFile::attrCreate(path, typeNewsMarked, header, group.group.charset, false, bodyLines, read, -1)) {
        bodyJudge(path, name, text, header, read);
        MaintenanceThread::instance().fileOp(MaintenanceThread::opMessageType, group.inode, name, typeNews);
        return true;
    }
    logWrite(LOG_ERROR, "Couldn't store article %s of %s: %s", receivingId_.c_str(), group.name,
             DiskFile::errorStr(e == DiskFile::OK ? DiskFile::WRITE_FAILED : e));
    failedSet();
    return false;
}

bool NntpSession::bodyCallback(const char *name) {
    if (cancel()) return false;
    if (!plainName(name)) return true;
    const std::string joined = StoragePaths::join(group.path, name);
    if (!StoragePaths::fits(joined)) return true;
    const char *path = joined.c_str();
    std::string msgid;
    bool read = false;
    if (!bodyMarked(path, &msgid, &read)) return true;
    // The whole article replaces the header-only file: an overview carries a
    // few of the article's headers, and its MIME parts need the rest.
    if (!send(("ARTICLE " + msgid).c_str())) return false;
    progress.current++;
    progress.line = 0;
    if (progressFunc) progressFunc(&progress);

    char line[lineSize];
    receiving_ = RECEIVING_BODY;
    receivingId_ = msgid;
    const std::string command = "ARTICLE " + msgid;
    answering_ = command;
    unsigned long status = response("retrieve message from", false, line, sizeof line);
    answerLimit(command, 0, 0, true); // the article has caps of its own
    if (!statusFits(status, {STATUS_ARTICLE_FOLLOWS}, line)) return false;
    if (status >= STATUS_FIRST_FAILURE && status != 430 && status != 423) {
        // Not an answer about this article (no permission, a server fault):
        // the message stays marked for next time.
        logWrite(LOG_ERROR, "Server %s refused %s: %s", server_.name, command.c_str(), line);
        failedSet();
        return false;
    }
    if (status == 0) {
        // No answer at all is a broken session, not an article the server lacks:
        // the file stays marked and is tried again next time.
        failedSet();
        return false;
    }
    if (!success(status)) {
        // 430: this server lacks it; a backup server may have it. Lacking
        // everywhere, the reason becomes the body, so the user sees it.
        const int backup = bodyFromBackups(path, name, msgid, read);
        if (backup == 0) return false;
        if (backup < 0) bodyMissing(path, name, line);
        return true;
    }
    // Gathered whole first: the header-only file stays as it is until the
    // article is all here, and lines of any length are kept as they came.
    HeaderBlock header;
    header.charsetSet(group.group.charset, false);
    std::string text;
    long bodyLines = 0;
    switch (articleReceive(receivingId_, &text, &header, &bodyLines)) {
    case ARTICLE_WHOLE: return bodyStore(path, name, text, &header, bodyLines, read);
    case ARTICLE_REFUSED: return true;
    case ARTICLE_ENDLESS:
        // Failed, not marked: asking for it again would bring the same stream.
        MaintenanceThread::instance().fileOp(MaintenanceThread::opMessageType, group.inode, name, typeNewsFailed);
        return false;
    case ARTICLE_CUT: break;
    }
    // Cut short: the file keeps its header and its mark, and is fetched next
    // time. The session no longer knows where the server stands, so it ends
    // without "QUIT".
    failedSet();
    return false;
}

NntpSession::ArticleIn NntpSession::blockReceive(const std::string &name, std::string *text) {
    text->clear();
    receiving_ = RECEIVING_BODY;
    receivingId_ = name;
    // As a download's article: past the cap it is read on to its end, up to
    // four times the cap, and beyond that taken to be endless.
    const size_t articleMax = size_t(StorageSettings::articleMax());
    const uint64_t budget = 4 * uint64_t(articleMax);
    std::string line;
    uint64_t received = 0;
    bool tooBig = false;
    for (;;) {
        if (cancel()) return ARTICLE_CUT;
        bool end = false, tooLong = false;
        if (!readDataLong(&line, &end, &tooLong, articleMax, &received, budget)) return ARTICLE_CUT;
        if (end) break;
        if (received > budget) {
            logWrite(LOG_ERROR,
                     "Article %s from server %s is larger than %lu MB and did not end within %lu MB: the connection "
                     "was closed.",
                     name.c_str(), server_.name, (unsigned long)(articleMax >> 20), (unsigned long)(budget >> 20));
            protocolFault();
            return ARTICLE_ENDLESS;
        }
        if (tooBig) continue;
        if (tooLong || text->size() + line.size() >= articleMax) {
            tooBig = true;
            std::string().swap(*text);
            continue;
        }
        text->append(line);
        text->push_back('\n');
    }
    receiving_ = RECEIVING_DATA;
    if (!tooBig) return ARTICLE_WHOLE;
    logWrite(LOG_ERROR, "Article %s from server %s is larger than %lu MB: not kept.", name.c_str(), server_.name,
             (unsigned long)(articleMax >> 20));
    return ARTICLE_REFUSED;
}
