// Catching up a newsgroup (NNTP::catchup): the saved range of the group's node
// becomes the server's current range, so that the next download fetches only
// what arrives afterwards. Articles already stored are not touched.
#include <cstring>

#include "net/nntp.h"
#include "storage/vore.h"

bool NNTP::catchup(VORE::NODE *grp, PROGRESSFUNC progressFn, long action) {
    CRITLOCK lock(lock_);
    memset(&progress, 0, sizeof progress);
    if (!grp) return false;
    group = *grp;
    progressFunc = std::move(progressFn);
    progress.type = ACTIONTYPE(action);
    progress.kind = 0;
    logWrite(LOG_ACTION, "Catching up %s ...", group.name);
    if (progressFunc) progressFunc(&progress);

    INDEXRANGE server;
    unsigned long count = 0;
    bool ok = false;
    if (groupSelect(&group, &server, &count)) {
        if (server.first > server.last) server.first = server.last;
        VORE::NODE fresh;
        if (vore.nodeRead(&fresh, group.node)) {
            fresh.group.indexFirst = server.first;
            fresh.group.indexLast = server.last;
            ok = vore.nodeSave(&fresh);
            logWrite(LOG_ACTION, "Index range updated: %u to %u", unsigned(server.first), unsigned(server.last));
        }
    }
    transferEnd();
    return ok;
}
