#include "settings/storage_settings.h"

#include <mutex>
#include <string>

#include "base/text.h"
#include "settings/schema.h"

namespace {
// The save path is changed by the interface thread while attachment workers
// read it; the other values are single words.
std::mutex savePathLock;

std::string withoutTrailingSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}
} // namespace

char *StorageSettings::pathRoot(char *text, unsigned long size) {
    return Text::copy(text, withoutTrailingSlashes(storagePath), size);
}

uint16_t StorageSettings::messageRetention() { return storageDaysToKeep; }

uint32_t StorageSettings::downloadGet() { return storageDownloadDefault; }

void StorageSettings::downloadSet(uint32_t mode) {
    if (mode >= 1 && mode <= 3) storageDownloadDefault = mode;
}

uint32_t StorageSettings::downloadMax(bool articles) {
    uint32_t n = articles ? storageDownloadArticles : storageDownloadHeaders;
    return storageDownloadLimit && n != 0 ? n : noLimit;
}

uint32_t StorageSettings::charsetGet() { return storageCharsetDefault; }

char *StorageSettings::savePathGet(char *text, unsigned long size) {
    std::lock_guard<std::mutex> g(savePathLock);
    return Text::copy(text, withoutTrailingSlashes(storageSavePath), size);
}

void StorageSettings::savePathSet(const char *path) {
    if (!path || !*path) return;
    std::string p(path);
    if (p.size() > 250) p.resize(250);
    p = withoutTrailingSlashes(p);
    std::lock_guard<std::mutex> g(savePathLock);
    Text::copy(storageSavePath, p, sizeof storageSavePath);
}

uint32_t StorageSettings::nntpLogSetting() { return storageTransferLogging; }

uint32_t StorageSettings::logMaxMB() { return storageLogMaxMB ? storageLogMaxMB : 1; }

uint64_t StorageSettings::articleMax() { return uint64_t(storageArticleMaxMB ? storageArticleMaxMB : 1) << 20; }

uint64_t StorageSettings::headerLineMax() {
    return uint64_t(storageHeaderLineMaxKB ? storageHeaderLineMaxKB : 1) << 10;
}

const char *StorageSettings::sigFile(bool *reply) {
    if (sigEnabled && !sigFilename[0]) {
        sigEnabled = false;
        sigReply = false;
    }
    if (!sigEnabled) {
        if (reply) *reply = false;
        return nullptr;
    }
    if (reply) *reply = sigReply;
    return sigFilename;
}
