// Posting the Outbox (NNTP::upload), and the program's header lines that every
// posted article gets (NNTP::start and NNTP::stop, at application start and stop).
// Stands in until posting is built: the upload fails with an error entry, so the
// queue drops the server's other requests and the user sees why.
#include "net/nntp.h"

bool NNTP::start() { return true; }

void NNTP::stop() {}

bool NNTP::upload(PROGRESSFUNC progress, long action) {
    (void)progress;
    (void)action;
    logWrite(LOG_ERROR, "Uploading messages is not built yet.");
    return false;
}
