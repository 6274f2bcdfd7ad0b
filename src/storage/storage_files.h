// Storage directories made, renamed and trashed with one uniform alert, the
// volume check, the servers' newsgroup list files, and link bookmark files.
// Storage layer: uses files, message, settings and base. Every directory
// operation has shown the storage alert when it returns false.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "files/disk_file.h"
#include "storage/storage_tree.h"

class StorageFiles {
public:
    // "%s.\n\nPath: %s\nProblem: %s\n"
    static void alert(const char *words, const char *path, DiskFile::Error error);

    static bool storageCreate();
    static bool volumeCheck();
    static bool dirCreate(const char *path);
    static bool dirTrash(const char *path);
    static bool dirReboot(const char *path);
    static bool dirRename(const char *path, const char *name);
    // The path with its last element replaced by `name`.
    static std::string updateLeaf(std::string_view path, std::string_view name);

    // Moves a file to `to`, never replacing a file there. Within a volume a rename;
    // across volumes a copy (data and attributes) under a hidden name beside the
    // target, then a rename and the source erased. On any failure the source is
    // where it was and no part of it is left at the target.
    static DiskFile::Error fileMove(const char *from, const char *to);

    // A server's newsgroup list file; sorted and free of repeats once read or
    // written, and adding refuses an empty name. A write replaces the file
    // whole and keeps the list it replaces as the backup; a list that cannot
    // be read or holds no name is read from the backup.
    using GroupNames = std::vector<std::string>;
    static bool slistRead(long long server, GroupNames *list);
    static bool slistWrite(long long server, GroupNames *list);
    static bool slistAdd(GroupNames *list, std::string_view name);
    static void slistSort(GroupNames *list);
    // The newsgroups' descriptions of a server, one "name<TAB>description" line
    // each, replaced whole like the list. Reading a server without the file
    // gives none and true.
    using Descriptions = std::unordered_map<std::string, std::string>;
    static bool descriptionsWrite(long long server, const std::vector<std::pair<std::string, std::string>> &rows);
    static bool descriptionsRead(long long server, Descriptions *out);
    // The article count of each newsgroup as its list line gave it, one
    // "name<TAB>count" line each, written and read like the descriptions. A
    // list downloaded before counts were kept has none.
    using Counts = std::unordered_map<std::string, uint64_t>;
    static bool countsWrite(long long server, const std::vector<std::pair<std::string, uint64_t>> &rows);
    static bool countsRead(long long server, Counts *out);
    // The newsgroup search of the selection window: "*" first lets the text
    // stand anywhere in a name, otherwise a name starts with it; a text of two
    // or more characters without "*" is the whole name, in any case; empty
    // matches every name.
    struct GroupPattern {
        std::string text;
        bool anchored = true;
        bool exact = false;
    };
    static GroupPattern groupPattern(std::string_view search);
    static bool groupMatch(const GroupPattern &pattern, const char *name);
    // The pattern's text (stars left out) stands in the description, in any
    // letter case. A text shorter than three characters, or a dotted one
    // without spaces (a name such as comp.lang.c), matches no description.
    static bool descriptionMatch(const GroupPattern &pattern, const std::string &description);

    // A bookmark file for a link in the temp directory; its path in `path`.
    // Its name is the link's first characters, the size below with the end.
    static constexpr size_t bookmarkNameSize = 61;
    static bool bookmarkCreate(const char *url, std::string *path);

    // Tests only: replaces the extended-attribute probe of the volume check.
    typedef bool (*Probe)(const char *dir);
    static void probeSet(Probe probe);
};
