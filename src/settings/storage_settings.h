// The storage settings as the layers above read them, under the lock the
// settings dialog takes. The store's paths are the storage layer's StoragePaths.
#pragma once
#include <cstdint>
#include <mutex>

class StorageSettings {
public:
    // Held while the settings dialog writes values and while these accessors
    // read them: workers read the storage settings as the interface changes them.
    static std::mutex &valuesLock();
    // "Path", trailing slashes removed (a lone "/" stays); returns `text`.
    static char *pathRoot(char *text, unsigned long size);
    // "DaysToKeepMessages": days a downloaded article is kept; 0 keeps them.
    static uint16_t messageRetention();
    // "DownloadDefault": 1 no download, 2 headers only, 3 headers and bodies.
    static uint32_t downloadGet();
    // Stores a new default; values other than 1 to 3 are ignored.
    static void downloadSet(uint32_t mode);
    // Most articles (or headers) fetched in one go: "DownloadArticles" (or
    // "DownloadHeaders") when "DownloadLimit" is set and the value is not 0;
    // otherwise noLimit.
    static uint32_t downloadMax(bool articles);
    static constexpr uint32_t noLimit = 20000000;
    // "DecodeMaxFiles": the most files the decoding of one article writes.
    static uint32_t decodeMaxFiles();
    // "CharsetDefault": the character set of new newsgroups.
    static uint32_t charsetGet();
    // "SavePath" without trailing slashes. The setter ignores an empty path,
    // keeps at most 250 characters and removes trailing slashes.
    static char *savePathGet(char *text, unsigned long size);
    static void savePathSet(const char *path);
    // "TransferLogging": 0 no log, 1 actions, 2 actions and transfers.
    static uint32_t nntpLogSetting();
    // Megabytes NNTP.log grows to before it is started afresh (at least 1).
    static uint32_t logMaxMB();
    // "ArticleMaxMB" and "HeaderLineMaxKB" in bytes: the most of one downloaded
    // article, and of one of its header lines, that is ever held.
    static uint64_t articleMax();
    static uint64_t headerLineMax();
    // "GroupListMaxMB" in bytes: the most of a server's newsgroup list (or of its descriptions) that is read.
    static uint64_t groupListMax();
    // The signature file when "Enabled" is set and "Filename" is not empty, with
    // "Reply" in *reply; otherwise null and false. Enabled with an empty name
    // switches "Enabled" and "Reply" off.
    static const char *sigFile(bool *reply);
};
