/*
 * Resets and compares queue entries, and gives each kind of action a fixed weight for the progress
 * bar.
 */
#include "net/transfer_request.h"

#include <cstring>

void TransferRequest::clear() {
    action = ACTION_NONE;
    server = -1;
    newsgroup = -1;
    // Zeroed to the end, so strcmp() in operator== finds a terminator.
    memset(text, 0, sizeof text);
}

bool TransferRequest::operator==(const TransferRequest &other) const {
    return action == other.action && server == other.server && newsgroup == other.newsgroup &&
           strcmp(text, other.text) == 0;
}

double TransferRequest::units(ActionType action) {
    switch (action) {
    case ACTION_CATCHUP: return 12;
    case ACTION_DOWNLOAD: return 700;
    case ACTION_HEADERS: return 400;
    case ACTION_BODY: return 7;
    case ACTION_MARKED: return 600;
    case ACTION_GROUPLIST: return 50000;
    case ACTION_UPLOAD: return 50;
    case ACTION_OLDER: return 400;
    // ACTION_OVERVIEW ends up here as well and weighs 0.
    default: return 0;
    }
}
