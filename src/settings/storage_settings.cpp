/*
 * Gives the rest of the program the storage settings, which live in shared variables, in a form it
 * can use directly. Several getters replace a zero with 1 or noLimit, some scale megabytes or
 * kilobytes to bytes, and the path getters strip trailing slashes. The setters ignore or trim
 * unsuitable values before storing them. The mutex that valuesLock hands out is the one the
 * locking accessors here take.
 */
#include "settings/storage_settings.h"

#include <mutex>
#include <string>

#include "base/text.h"
#include "settings/schema.h"

namespace {
// The interface thread changes the values while workers read them.
std::mutex savePathLock;

std::string withoutTrailingSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}
} // namespace

char *StorageSettings::pathRoot(char *text, unsigned long size) {
    return Text::copy(text, withoutTrailingSlashes(storagePath), size);
}

// The mutex is not recursive: a thread that holds it must not call downloadGet, savePathSet or
// another accessor that locks it, or it can deadlock on itself.
std::mutex &StorageSettings::valuesLock() { return savePathLock; }

uint16_t StorageSettings::messageRetention() {
    std::lock_guard<std::mutex> g(savePathLock);
    return storageDaysToKeep;
}

uint32_t StorageSettings::downloadGet() {
    std::lock_guard<std::mutex> g(savePathLock);
    return storageDownloadDefault;
}

void StorageSettings::downloadSet(uint32_t mode) {
    std::lock_guard<std::mutex> g(savePathLock);
    if (mode >= 1 && mode <= 3) storageDownloadDefault = mode;
}

uint32_t StorageSettings::downloadMax(bool articles) {
    std::lock_guard<std::mutex> g(savePathLock);
    // With the limit on and 500 articles set, the result is 500; with 0 set, or the limit off, it
    // is 20000000, so a caller does not get 0 as a count.
    uint32_t n = articles ? storageDownloadArticles : storageDownloadHeaders;
    return storageDownloadLimit && n != 0 ? n : noLimit;
}

uint32_t StorageSettings::decodeMaxFiles() {
    std::lock_guard<std::mutex> g(savePathLock);
    return storageDecodeMaxFiles ? storageDecodeMaxFiles : 1;
}

uint32_t StorageSettings::charsetGet() {
    std::lock_guard<std::mutex> g(savePathLock);
    return storageCharsetDefault;
}

char *StorageSettings::savePathGet(char *text, unsigned long size) {
    std::lock_guard<std::mutex> g(savePathLock);
    return Text::copy(text, withoutTrailingSlashes(storageSavePath), size);
}

void StorageSettings::savePathSet(const char *path) {
    if (!path || !*path) return;
    std::string p(path);
    if (p.size() > 250) p.resize(250);
    // Stripping follows the cut, because cutting at 250 can leave a slash at the end.
    p = withoutTrailingSlashes(p);
    std::lock_guard<std::mutex> g(savePathLock);
    Text::copy(storageSavePath, p, sizeof storageSavePath);
}

uint32_t StorageSettings::nntpLogSetting() {
    std::lock_guard<std::mutex> g(savePathLock);
    return storageTransferLogging;
}

uint32_t StorageSettings::logMaxMB() {
    std::lock_guard<std::mutex> g(savePathLock);
    return storageLogMaxMB ? storageLogMaxMB : 1;
}

// The value is widened before the shift: 4096 MB gives 4294967296, which 32 bits could not hold. A
// setting of 0 counts as 1 MB, or 1048576 bytes.
uint64_t StorageSettings::articleMax() { return uint64_t(storageArticleMaxMB ? storageArticleMaxMB : 1) << 20; }

uint64_t StorageSettings::groupListMax() { return uint64_t(storageGroupListMaxMB ? storageGroupListMaxMB : 1) << 20; }

uint64_t StorageSettings::headerLineMax() {
    return uint64_t(storageHeaderLineMaxKB ? storageHeaderLineMaxKB : 1) << 10;
}

const char *StorageSettings::sigFile(bool *reply) {
    // Asking for the file can change the settings. The pointer returned further down is the
    // setting's own text, so callers must not free it.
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
