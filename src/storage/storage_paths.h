// Where everything of the message store lives, built from one root directory
// (the setting "Path"; the other storage settings are StorageSettings').
// Storage layer: uses settings, message and base.
// Every path operation returns the whole path, however long; the store's own
// paths are held to pathSize - 1 characters, so callers that act on a path
// check pathFits (or fits) first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message/message_format.h"

class StoragePaths {
public:
    static constexpr size_t pathSize = 301;

    // The root of the store: "Path" without trailing slashes (a lone "/" stays).
    static std::string pathRoot();

    static std::string pathStorage();
    static std::string pathServers();
    static std::string pathServer(const char *server);
    static std::string pathServerINI(const char *server);
    static std::string pathGroup(const char *server, const char *group);
    static std::string pathMessage(const char *server, const char *group, unsigned long number);
    static std::string pathList(const char *server);
    static std::string pathListTXT(const char *server);
    static std::string pathListBAK(const char *server);
    // The newsgroups' descriptions beside the list: "Descriptions.txt".
    static std::string pathDescriptions(const char *server);
    // The newsgroups' article counts from the same download: "Counts.txt".
    static std::string pathCounts(const char *server);
    static std::string pathDrafts();
    static std::string pathOutbox();
    static std::string pathSent();
    static std::string pathSaved();
    static std::string pathTemp();
    static std::string pathHTML();
    static std::string pathMessageTemp();
    static std::string pathKillfile();
    static std::string pathTransferLog();

    // Joins a directory and a name with exactly one '/', the directory's
    // trailing slashes removed.
    static std::string join(std::string_view dir, std::string_view name);
    // True when dir + "/" + name fits a path of 300 characters.
    static bool pathFits(const char *dir, const char *name);
    static bool fits(std::string_view path) { return path.size() < pathSize; }

    // The character set of new newsgroups, made valid.
    static Charset::Id charsetGet();
};
