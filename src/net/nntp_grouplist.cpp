// Getting the server's newsgroup list (NntpSession::groupList): "LIST" (RFC 977
// section 3.6.1), whose lines begin with the group's name. Only names that pass
// the newsgroup-name rule are kept, so nothing the server sends can later name
// a directory outside the store ("../x", "a/b" and the like are dropped).
#include <cstring>
#include <string>

#include "base/array_list.h"
#include "base/text.h"
#include "net/nntp_session.h"
#include "storage/storage_files.h"
#include "storage/storage_tree.h"

namespace {
constexpr size_t lineSize = 1001;
}

bool NntpSession::groupList(ArrayList *names, PROGRESSFUNC progressFn, long action) {
    LockGuard lock(lock_);
    memset(&progress, 0, sizeof progress);
    progress.type = ActionType(action);
    progressFunc = std::move(progressFn);
    logWrite(LOG_ACTION, "Getting newsgroup list ...");
    bool ok = false;
    if (names) {
        StorageFiles::slistClear(names);
        ok = groupListLoop(names);
    }
    transferEnd();
    return ok;
}

bool NntpSession::groupListLoop(ArrayList *names) {
    if (!send("LIST")) return false;
    char line[lineSize];
    if (!success(response("get newsgroup list from", true, line, sizeof line))) return false;
    for (;;) {
        if (cancel()) return false;
        bool end = false;
        if (!readData(line, sizeof line, &end)) return false;
        if (end) return true;
        progress.lines++;
        if (!line[0]) continue;
        // "name last first posting"; the rest of the line is not used.
        size_t n = strcspn(line, " ");
        Text::copy(progress.text, std::string_view(line, n), sizeof progress.text);
        if (!StorageTree::groupNameCheck(progress.text)) continue;
        if (!StorageFiles::slistAdd(names, progress.text)) return false;
        progress.current++;
        if (progressFunc) progressFunc(&progress);
    }
}
