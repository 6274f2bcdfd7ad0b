/*
 * Gives checked access to the stored settings: getters apply the switches and defaults, setters
 * ignore values they cannot accept. Paths lose their trailing slashes both when the save path is
 * stored and when a path is read.
 */
#include "settings/barnsettings.h"

#include <mutex>
#include <string>

#include "base/str.h"
#include "settings/schema.h"

namespace {
// The save path is changed by the interface thread while attachment workers
// read it; the other values are single words.
std::mutex savePathLock;

// A lone "/" stays, so the root directory does not become an empty path.
std::string withoutTrailingSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}
} // namespace

char *BARNSETTINGS::pathRoot(char *text, unsigned long size) {
    return STR::copy(text, withoutTrailingSlashes(storagePath), size);
}

uint16_t BARNSETTINGS::messageRetention() { return storageDaysToKeep; }

uint32_t BARNSETTINGS::downloadGet() { return storageDownloadDefault; }

void BARNSETTINGS::downloadSet(uint32_t mode) {
    if (mode >= 1 && mode <= 3) storageDownloadDefault = mode;
}

uint32_t BARNSETTINGS::downloadMax(bool articles) {
    uint32_t n = articles ? storageDownloadArticles : storageDownloadHeaders;
    // A stored count of 0 means no limit, as does the switch being off.
    return storageDownloadLimit && n != 0 ? n : noLimit;
}

uint32_t BARNSETTINGS::charsetGet() { return storageCharsetDefault; }

char *BARNSETTINGS::savePathGet(char *text, unsigned long size) {
    std::lock_guard<std::mutex> g(savePathLock);
    return STR::copy(text, withoutTrailingSlashes(storageSavePath), size);
}

void BARNSETTINGS::savePathSet(const char *path) {
    if (!path || !*path) return;
    std::string p(path);
    // Cut before trimming, so a slash that the cut leaves at the end goes too.
    if (p.size() > 250) p.resize(250);
    p = withoutTrailingSlashes(p);
    std::lock_guard<std::mutex> g(savePathLock);
    STR::copy(storageSavePath, p, sizeof storageSavePath);
}

uint32_t BARNSETTINGS::nntpLogSetting() { return storageTransferLogging; }

const char *BARNSETTINGS::sigFile(bool *reply) {
    // Enabled without a file name counts as off, and both flags are cleared for later calls as
    // well.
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
