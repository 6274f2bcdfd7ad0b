// Catching up a newsgroup (NNTP::catchup).
// Stands in until the transfer is built: it fails with an error entry, so the
// queue drops the server's other requests and the user sees why.
#include "net/nntp.h"

bool NNTP::catchup(VORE::NODE *group, PROGRESSFUNC progress, long action) {
    (void)group;
    (void)progress;
    (void)action;
    logWrite(LOG_ERROR, "Catch-up is not built yet.");
    return false;
}
