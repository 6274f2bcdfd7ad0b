// Where everything of the message store lives, built from one root directory
// (the setting "Path"; the other storage settings are StorageSettings').
// Storage layer: uses settings, message and base.
// Every path operation writes into a buffer of `size` bytes (301 where the store
// is concerned) and returns it; a path that does not fit is cut, so callers that
// act on a path check pathFits first.
#pragma once
#include <cstddef>
#include <cstdint>

#include "message/message_format.h"

class StoragePaths {
public:
    static constexpr size_t pathSize = 301;

    // The root of the store: "Path" without trailing slashes (a lone "/" stays).
    static char *pathRoot(char *path, unsigned long size);

    static char *pathStorage(char *path, unsigned long size);
    static char *pathServers(char *path, unsigned long size);
    static char *pathServer(char *path, const char *server, unsigned long size);
    static char *pathServerINI(char *path, const char *server, unsigned long size);
    static char *pathGroup(char *path, const char *server, const char *group, unsigned long size);
    static char *pathMessage(char *path, const char *server, const char *group, unsigned long number,
                             unsigned long size);
    static char *pathList(char *path, const char *server, unsigned long size);
    static char *pathListTXT(char *path, const char *server, unsigned long size);
    static char *pathListBAK(char *path, const char *server, unsigned long size);
    // The newsgroups' descriptions beside the list: "Descriptions.txt".
    static char *pathDescriptions(char *path, const char *server, unsigned long size);
    // The newsgroups' article counts from the same download: "Counts.txt".
    static char *pathCounts(char *path, const char *server, unsigned long size);
    static char *pathDrafts(char *path, unsigned long size);
    static char *pathOutbox(char *path, unsigned long size);
    static char *pathSent(char *path, unsigned long size);
    static char *pathSaved(char *path, unsigned long size);
    static char *pathTemp(char *path, unsigned long size);
    static char *pathHTML(char *path, unsigned long size);
    static char *pathMessageTemp(char *path, unsigned long size);
    static char *pathKillfile(char *path, unsigned long size);
    static char *pathTransferLog(char *path, unsigned long size);

    // Joins a directory and a name with exactly one '/', the directory's trailing
    // slashes removed; false (and the cut text) when it does not fit.
    static bool join(char *path, const char *dir, const char *name, unsigned long size);
    // True when dir + "/" + name fits a path of 300 characters.
    static bool pathFits(const char *dir, const char *name);

    // The character set of new newsgroups, made valid.
    static Charset::Id charsetGet();
};
