// Getting the server's newsgroup list (NNTP::groupList).
// Stands in until the transfer is built: it fails with an error entry, so the
// queue drops the server's other requests and the user sees why.
#include "net/nntp.h"

bool NNTP::groupList(ArrayList *names, PROGRESSFUNC progress, long action) {
    (void)names;
    (void)progress;
    (void)action;
    logWrite(LOG_ERROR, "Getting the newsgroup list is not built yet.");
    return false;
}
