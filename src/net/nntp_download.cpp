// Downloading new headers or articles of a newsgroup (NNTP::download).
// Stands in until the transfer is built: it fails with an error entry, so the
// queue drops the server's other requests and the user sees why.
#include "net/nntp.h"

bool NNTP::download(VORE::NODE *group, PROGRESSFUNC progress, long overviewType, long action) {
    (void)group;
    (void)progress;
    (void)overviewType;
    (void)action;
    logWrite(LOG_ERROR, "Downloading new messages is not built yet.");
    return false;
}
