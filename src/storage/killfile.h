// The killfile: posters whose articles are to be ignored, each named by the
// exact pair of display name and e-mail address, each lapsing after the
// setting "RemoveTime". Read from "killfile.txt" in the storage directory at
// start, written back at stop. Storage layer: uses files, settings and base.
//
// The file is the user's too: lines starting with '#' (and holding no tab) are
// comments, and lines that cannot be read are kept as they are rather than
// dropped. Both are written back ahead of the entries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Killfile {
public:
    struct Bozo {
        std::string name; // display name, a tab, e-mail address
        int64_t added;
        int64_t expires; // never: INT64_MAX
    };

    static constexpr size_t keyMax = 300;
    static constexpr size_t fieldMax = 299;
    static constexpr size_t lineMax = 1000;
    static constexpr int64_t never = INT64_MAX;
    static constexpr const char *mimeType = "text/plain";

    static bool start();
    static void Stop();
    static bool add(const char *name, const char *address);
    static bool find(const char *name, const char *address);
    static bool applyToDownload();
    // Entries listed (tests, statistics).
    static unsigned long count();

    // The killfile window's edits. A copy of the entries in list order.
    static std::vector<Bozo> entries();
    // Adds a poster with its own expiry (never: `never`); false as add.
    static bool add(const char *name, const char *address, int64_t expires);
    // Removes the entry of a key ("name<TAB>address"); false when not listed.
    static bool remove(const std::string &key);
    // Gives an entry a new expiry; false when not listed.
    static bool expirySet(const std::string &key, int64_t expires);
    // Writes the file now, so that an edit outlives a crash.
    static bool save();
    // Raised by every change of the list, so that views know to read again.
    static uint64_t serial();
    // One function told, with `data`, when a poster was added or removed (the
    // storage tree, whose newsgroup counts leave killed posters out). Called
    // with the killfile's lock held: it must not wait for anything.
    static void changeHookSet(void (*hook)(void *data), void *data);
    // Takes it out again when `data` set it; no call is under way after this.
    static void changeHookClear(void *data);

    // The pieces of the file format, public for their tests.
    // The key of a poster; false when none can be formed.
    static bool nameFormat(std::string *key, const char *name, const char *address);
    // One line of the file; false when it is no entry.
    static bool lineParse(const char *line, std::string *key, long long *added, long long *expires);
    static bool lineParseDateTime(const char *field, long long *value);
    static void lineFormat(std::string *line, const Bozo *bozo);

private:
    enum Take { taken, lapsed, invalid };
    static bool read();
    static bool write();
    static Take listAdd(const char *line);
    static std::string dateFormat(int64_t time);
};
