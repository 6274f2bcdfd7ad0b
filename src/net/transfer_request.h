// One entry of the transfer queue and the kinds of transfer. Plain data only.
#pragma once
#include <cstddef>
#include <cstdint>

enum ActionType : int32_t {
    ACTION_NONE = 0,
    ACTION_CATCHUP = 1,   // newsgroup
    ACTION_DOWNLOAD = 2,  // newsgroup: new headers and bodies
    ACTION_HEADERS = 3,   // newsgroup: new headers only
    ACTION_BODY = 4,      // newsgroup and the name of one message file
    ACTION_MARKED = 5,    // newsgroup: bodies of every marked message
    ACTION_OVERVIEW = 6,  // progress only: overview lines being read during 2 and 3
    ACTION_GROUPLIST = 7, // server: its newsgroup list
    ACTION_UPLOAD = 8,    // server: its Outbox messages
    ACTION_OLDER = 9,     // newsgroup: the next headers below the oldest one fetched
};

struct TransferRequest {
    static constexpr size_t textSize = 301;

    ActionType action;
    int64_t server;      // node number of the server
    int64_t newsgroup;   // node number of the newsgroup; -1 for actions 7 and 8
    char text[textSize]; // action 4: the message file's name in the newsgroup's directory

    // Action 0, no server, no newsgroup, no text.
    void clear();
    // Every field equal; the text compared exactly.
    bool operator==(const TransferRequest &other) const;

    // The weight of an action on the progress bar (0 for unknown actions).
    static double units(ActionType action);
};
