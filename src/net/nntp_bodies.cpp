// Downloading the bodies of header-only messages (NNTP::downloadBodies).
// Stands in until the transfer is built: it fails with an error entry, so the
// queue drops the server's other requests and the user sees why.
#include "net/nntp.h"

bool NNTP::downloadBodies(VORE::NODE *group, PROGRESSFUNC progress, long action, const char *name) {
    (void)group;
    (void)progress;
    (void)action;
    (void)name;
    logWrite(LOG_ERROR, "Downloading message bodies is not built yet.");
    return false;
}
