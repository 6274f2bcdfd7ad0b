// Catching up a newsgroup (NntpSession::catchup): the saved range of the group's node
// becomes the server's current range, so that the next download fetches only
// what arrives afterwards. Articles already stored are not touched.
#include <cstring>

#include "net/nntp_session.h"
#include "storage/storage_tree.h"

bool NntpSession::catchup(StorageTree::Node *grp, PROGRESSFUNC progressFn, long action) {
    LockGuard lock(lock_);
    if (!groupTransferBegin(grp, std::move(progressFn), action, 0)) return false;
    logWrite(LOG_ACTION, "Catching up %s ...", group.name);
    if (progressFunc) progressFunc(&progress);

    IndexRange server;
    unsigned long count = 0;
    bool ok = false;
    if (groupSelect(&group, &server, &count)) {
        if (server.first > server.last) server.first = server.last;
        StorageTree::Node fresh;
        if (StorageTree::instance().nodeRead(&fresh, group.inode)) {
            fresh.group.indexFirst = server.first;
            fresh.group.indexLast = server.last;
            ok = StorageTree::instance().nodeSave(&fresh);
            logWrite(LOG_ACTION, "Index range updated: %u to %u", unsigned(server.first), unsigned(server.last));
        }
    }
    transferEnd();
    return ok;
}
