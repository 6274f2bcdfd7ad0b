// Downloading the bodies of header-only messages (NNTP::downloadBodies): every
// message of a newsgroup marked for download, or one the user asked for, is
// fetched by its Message-ID with "BODY" and its body appended to the message
// file. The change of the file's kind goes through the maintenance thread, which
// owns attribute updates of files in the folders.
#include <dirent.h>

#include <cstring>
#include <string>

#include "base/str.h"
#include "net/nntp.h"
#include "storage/barninfo.h"
#include "storage/barnthread.h"
#include "storage/vmsg.h"
#include "storage/vmsgcontent.h"
#include "storage/vore.h"

namespace {

constexpr size_t lineSize = 1001;
constexpr unsigned long appendBuffer = 2048;

// A name of one file directly in the group's directory.
bool plainName(const char *name) {
    return name && *name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// The kind of a message file; false when it is none.
bool messageKind(const char *path, int32_t *kind) {
    TEXTFILE file;
    if (VMSG::fileOpen(&file, path, nullptr, TEXTFILE::READ, 0) != DISKFILE::OK) return false;
    bool ok = VMSG::attrRead(&file, VMSG::ATTR_TYPE, kind, sizeof *kind);
    file.close();
    return ok;
}

} // namespace

// A file left with part of a body would get the next body after it.
void NNTP::cutBack(const char *path) {
    if (!VMSGCONTENT::fileTruncate(path))
        logWrite(LOG_ERROR, "Couldn't cut message file back to its header.\nFilename: %s", path);
}

bool NNTP::groupMarkedTotal() {
    struct WALK {
        NNTP *self;
        bool cancelled;
    } walk{this, false};
    DISKFILE::ERROR e = DISKFILE::dirIterate(
        group.path,
        [](void *data, const struct dirent *entry) {
            WALK *w = static_cast<WALK *>(data);
            if (w->self->cancel()) {
                w->cancelled = true;
                return false;
            }
            char path[BARNINFO::pathSize];
            if (!BARNINFO::join(path, w->self->group.path, entry->d_name, sizeof path)) return true;
            int32_t kind = 0;
            if (messageKind(path, &kind) && kind == IMsg::typeNewsMarked) w->self->progress.total++;
            return true;
        },
        &walk);
    return e == DISKFILE::OK && !walk.cancelled;
}

bool NNTP::downloadBodies(VORE::NODE *grp, PROGRESSFUNC progressFn, long action, const char *name) {
    CRITLOCK lock(lock_);
    memset(&progress, 0, sizeof progress);
    if (!grp) return false;
    group = *grp;
    progressFunc = std::move(progressFn);
    progress.type = ACTIONTYPE(action);
    progress.kind = 1;
    INDEXRANGE range;
    unsigned long count;
    bool ok = false;

    if (!name || !*name) {
        if (groupMarkedTotal() && !cancel()) {
            // Nothing marked: the server is not asked at all.
            ok = progress.total == 0 ||
                 (groupSelect(&group, &range, &count) &&
                  DISKFILE::dirIterate(
                      group.path,
                      [](void *data, const struct dirent *entry) {
                          return static_cast<NNTP *>(data)->bodyCallback(entry->d_name);
                      },
                      this) == DISKFILE::OK);
        }
    } else {
        char path[BARNINFO::pathSize];
        int32_t kind = 0;
        // The name comes from the queue; it must stay inside the group's directory.
        if (plainName(name) && BARNINFO::join(path, group.path, name, sizeof path) && messageKind(path, &kind) &&
            (kind == IMsg::typeNewsHeader || kind == IMsg::typeNewsMarked) &&
            VMSG::setType(path, IMsg::typeNewsMarked) != -1) {
            progress.total = 1;
            ok = groupSelect(&group, &range, &count) && bodyCallback(name);
        }
    }
    transferEnd();
    return ok;
}

bool NNTP::bodyCallback(const char *name) {
    if (cancel()) return false;
    char path[BARNINFO::pathSize];
    if (!plainName(name) || !BARNINFO::join(path, group.path, name, sizeof path)) return true;

    TEXTFILE file;
    VMSG::DATA data;
    if (VMSG::fileOpen(&file, path, &data, TEXTFILE::APPEND, appendBuffer) != DISKFILE::OK) return true;
    if (data.type != IMsg::typeNewsMarked) {
        file.close();
        VMSG::fileFree(&data);
        return true;
    }
    std::string command = "BODY ";
    command += data.msgid ? data.msgid : "";
    VMSG::fileFree(&data);
    if (!send(command.c_str())) {
        file.close();
        return false;
    }
    progress.current++;
    progress.line = 0;
    if (progressFunc) progressFunc(&progress);

    char line[lineSize];
    unsigned long status = response("retrieve message from", false, line, sizeof line);
    if (status == 0) {
        // No answer at all is a broken session, not an article the server lacks:
        // the file stays marked and is tried again next time.
        file.close();
        failedSet();
        return false;
    }
    if (!success(status)) {
        // 430: no such article. The reason becomes the body, so the user sees it.
        STR::format(progress.text, sizeof progress.text, "Couldn't retrieve message, server response was: %s", line);
        DISKFILE::ERROR e = file.write("");
        if (e == DISKFILE::OK) e = file.write(progress.text);
        DISKFILE::ERROR c = file.close();
        if (e == DISKFILE::OK && c == DISKFILE::OK)
            voreThread.fileOp(BARNTHREAD::opMessageType, group.node, name, IMsg::typeNewsFailed);
        else
            cutBack(path);
        return true;
    }

    bool ended = false;
    DISKFILE::ERROR e = file.write("");
    while (e == DISKFILE::OK || e == DISKFILE::LINE_TOO_LONG) {
        if (cancel()) break;
        bool end = false;
        if (!readData(line, sizeof line, &end)) break;
        if (end) {
            ended = true;
            break;
        }
        progress.lines++;
        progress.line++;
        e = file.write(line);
        if (progressFunc) progressFunc(&progress);
    }
    DISKFILE::ERROR c = file.close();
    if (ended && c == DISKFILE::OK) {
        voreThread.fileOp(BARNTHREAD::opMessageType, group.node, name, IMsg::typeNews);
        return true;
    }
    // A body begun but not finished goes again; the message keeps its kind and
    // is fetched by the next download. The session no longer knows where the
    // server stands, so it ends without "QUIT".
    cutBack(path);
    failedSet();
    return false;
}
