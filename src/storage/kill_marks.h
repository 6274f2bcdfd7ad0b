// What a killfile entry marked read when it was added: the unread messages of
// the poster, by newsgroup node and Message-ID, so that removing the entry can
// give them back their unread state. Kept in "killfile-read.txt" beside the
// killfile, one "name<TAB>address<TAB>node<TAB>Message-ID" line each, and
// rewritten whole on every change. Storage layer: uses files and base.
#pragma once
#include <string>
#include <vector>

class KillMarks {
public:
    struct Mark {
        long long node; // the newsgroup
        std::string msgid;
    };

    // Notes what the entry of `key` ("name<TAB>address") marked read.
    static bool add(const std::string &key, const std::vector<Mark> &marks);
    // The marks of an entry, forgotten as they are handed out.
    static std::vector<Mark> take(const std::string &key);
    // Forgets everything read (tests; a new storage root).
    static void reset();
};
