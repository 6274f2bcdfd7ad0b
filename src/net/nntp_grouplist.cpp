// Getting the server's newsgroup list (NntpSession::groupList): "LIST" (RFC 977
// section 3.6.1), whose lines begin with the group's name. Only names that pass
// the newsgroup-name rule are kept, so nothing the server sends can later name
// a directory outside the store ("../x", "a/b" and the like are dropped).
// Then, when asked, the groups' descriptions: "LIST NEWSGROUPS" (RFC 3977
// section 7.6.6), "name<white space>description" per line.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "base/text.h"
#include "net/nntp_session.h"
#include "settings/storage_settings.h"
#include "storage/storage_files.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace {
constexpr size_t lineSize = 1001;
constexpr size_t descriptionMax = 200;
// RFC 3977 section 7.6.1: "information follows".
constexpr unsigned long LIST_FOLLOWS = 215;
// The article count a list line's "last first" numbers give (RFC 3977
// section 7.6.3: last below first is an empty group); false when they are
// not two numbers.
bool listCount(const char *rest, uint64_t *count) {
    char *end = nullptr;
    while (*rest == ' ') ++rest;
    if (*rest < '0' || *rest > '9') return false;
    unsigned long long last = strtoull(rest, &end, 10);
    if (*end != ' ') return false;
    rest = end;
    while (*rest == ' ') ++rest;
    if (*rest < '0' || *rest > '9') return false;
    unsigned long long first = strtoull(rest, &end, 10);
    if (*end != ' ' && *end != 0) return false;
    *count = last >= first ? last - first + 1 : 0;
    return true;
}
} // namespace

bool NntpSession::groupList(std::vector<std::string> *names, PROGRESSFUNC progressFn, long action,
                            std::vector<std::pair<std::string, std::string>> *descriptions,
                            std::vector<std::pair<std::string, uint64_t>> *counts) {
    LockGuard lock(lock_);
    memset(&progress, 0, sizeof progress);
    progress.type = ActionType(action);
    progressFunc = std::move(progressFn);
    logWrite(LOG_ACTION, "Getting newsgroup list ...");
    bool ok = false;
    if (names) {
        names->clear();
        if (counts) counts->clear();
        ok = groupListLoop(names, counts);
    }
    if (ok && descriptions) {
        descriptions->clear();
        logWrite(LOG_ACTION, "Getting newsgroup descriptions ...");
        ok = descriptionsLoop(descriptions);
    }
    transferEnd();
    return ok;
}

bool NntpSession::listRows(const char *command, const std::function<bool(char *line)> &row) {
    answerLimit(command, 0, StorageSettings::groupListMax(), true);
    char line[lineSize];
    for (;;) {
        if (cancel()) return false;
        bool end = false;
        if (!readData(line, sizeof line, &end)) return false;
        if (end) return true;
        progress.lines++;
        if (!row(line)) return false;
    }
}

bool NntpSession::descriptionsLoop(std::vector<std::pair<std::string, std::string>> *descriptions) {
    if (!send("LIST NEWSGROUPS")) return false;
    char status[lineSize];
    // A server that has no descriptions refuses the command; the names alone are a whole list.
    unsigned long code = response("get newsgroup descriptions from", false, status, sizeof status);
    if (!statusFits(code, {LIST_FOLLOWS}, status)) return false;
    if (code != LIST_FOLLOWS) return code != 0 || !failed();
    return listRows("LIST NEWSGROUPS", [descriptions](char *line) {
        size_t n = strcspn(line, " \t");
        std::string name(line, n);
        if (!StorageTree::groupNameCheck(name.c_str())) return true;
        std::string text;
        for (const char *p = line + n; *p; ++p) {
            unsigned char c = (unsigned char)*p;
            // Control characters would break the file's one line per group.
            text += c < 32 || c == 127 ? ' ' : char(c);
        }
        std::string_view trimmed = Text::trim(text);
        if (trimmed.size() > descriptionMax) trimmed = trimmed.substr(0, descriptionMax);
        // Servers fill in a group without a description with its name or a "?".
        if (trimmed.empty() || trimmed == name || trimmed == "?") return true;
        descriptions->emplace_back(std::move(name), std::string(trimmed));
        return true;
    });
}

bool NntpSession::groupListLoop(std::vector<std::string> *names,
                                std::vector<std::pair<std::string, uint64_t>> *counts) {
    if (!send("LIST")) return false;
    char status[lineSize];
    const unsigned long code = response("get newsgroup list from", true, status, sizeof status);
    if (!statusFits(code, {LIST_FOLLOWS}, status) || !success(code)) return false;
    return listRows("LIST", [this, names, counts](char *line) {
        if (!line[0]) return true;
        // "name last first posting"; the posting flag is not used.
        size_t n = strcspn(line, " ");
        Text::copy(progress.text, std::string_view(line, n), sizeof progress.text);
        if (!StorageTree::groupNameCheck(progress.text)) return true;
        if (!StorageFiles::slistAdd(names, progress.text)) return false;
        uint64_t count = 0;
        if (counts && listCount(line + n, &count)) counts->emplace_back(progress.text, count);
        progress.current++;
        if (progressFunc) progressFunc(&progress);
        return true;
    });
}
