// Articles fetched by Message-ID over several connections and several servers.
// The servers are asked in the order given (byPriority: 0 the main server,
// higher numbers backups); each server gets as many sessions as its
// Connections setting allows, each session keeps a few commands in flight, and
// a Message-ID a server lacks (430, 423) or could not be asked for (the
// connection failed) moves on to the next server. A server whose connections
// keep failing is rested for a while: every fetch passes it by until then, and
// the log says so.
//
//   ArticleFetch::Options o;
//   o.servers = ArticleFetch::byPriority();
//   o.body = true;                              // BODY; ARTICLE otherwise
//   ArticleFetch::run(ids, o, [&](ArticleFetch::Result &&r) { ... });
//
// The results come to the sink on the caller's thread, in the order they
// arrive (not the order asked); a few wait at most, so a slow sink holds the
// sessions back instead of memory growing. Each session writes its own
// numbered lines into the transfer log ("[2] ...").
//
// Net layer: uses NntpSession and the node tree; never the interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/nntp_session.h"

class ArticleFetch {
public:
    enum Outcome : uint8_t {
        FETCHED,   // text holds it
        MISSING,   // every server asked said it has no such article
        FAILED,    // no server could be asked, or the article was refused (too large)
        CANCELLED, // the fetch was cancelled before it came
    };
    struct Result {
        size_t index = 0; // of the Message-ID in the list given
        Outcome outcome = FAILED;
        long long server = -1; // the node of the server that sent it, or said last that it lacks it
        std::string text;      // the article or body, one LF after each line, dot-unstuffed
        std::string answer;    // the server's last refusal, when not fetched
    };
    using SINK = std::function<void(Result &&result)>;

    struct Options {
        bool body = false;              // BODY in place of ARTICLE
        std::vector<long long> servers; // server nodes in the order they are asked
        NntpSession::CANCELFUNC cancel; // may be empty
        NntpSession::ERRORFUNC error;   // error lines for the user; may be empty
        size_t inFlight = 10;           // commands sent ahead on each session
        // Sessions of a server: its Connections setting, at most this many (0: no cap).
        uint32_t connectionsMax = 0;
    };

    // Every server by priority (then by node), `first` (when given) first.
    static std::vector<long long> byPriority(long long first = -1);

    // Fetches every Message-ID; each gets exactly one result. False when
    // cancelled (the rest have CANCELLED) or no server was there to ask.
    static bool run(const std::vector<std::string> &msgids, const Options &options, const SINK &sink);

    // A server whose sessions failed this many times in a row without an
    // answer in between is rested for restUsecs.
    static constexpr int failuresBeforeRest = 3;
    static int64_t restUsecs;
    // Whether a server is rested now; the end of the rest is forgotten (tests).
    static bool resting(long long server);
    static void restClear();
};
