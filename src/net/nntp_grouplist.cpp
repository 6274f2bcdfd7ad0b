// Getting the server's newsgroup list (NNTP::groupList): "LIST" (RFC 977
// section 3.6.1), whose lines begin with the group's name. Only names that pass
// the newsgroup-name rule are kept, so nothing the server sends can later name
// a directory outside the store ("../x", "a/b" and the like are dropped).
#include <cstring>
#include <string>

#include "base/arraylist.h"
#include "base/str.h"
#include "net/nntp.h"
#include "storage/barnfile.h"
#include "storage/vore.h"

namespace {
constexpr size_t lineSize = 1001;
}

bool NNTP::groupList(ArrayList *names, PROGRESSFUNC progressFn, long action) {
    CRITLOCK lock(lock_);
    memset(&progress, 0, sizeof progress);
    progress.type = ACTIONTYPE(action);
    progressFunc = std::move(progressFn);
    logWrite(LOG_ACTION, "Getting newsgroup list ...");
    bool ok = false;
    if (names) {
        BARNFILE::slistClear(names);
        ok = groupListLoop(names);
    }
    transferEnd();
    return ok;
}

bool NNTP::groupListLoop(ArrayList *names) {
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
        STR::copy(progress.text, std::string_view(line, n), sizeof progress.text);
        if (!VORE::groupNameCheck(progress.text)) continue;
        if (!BARNFILE::slistAdd(names, progress.text)) return false;
        progress.current++;
        if (progressFunc) progressFunc(&progress);
    }
}
