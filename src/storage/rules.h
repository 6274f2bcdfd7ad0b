// The user's scoring rules for this run: read from "Rules.txt" beside the
// killfile at start (made from the killfile's posters the first time), edited
// by the rules window and the companion, written back when changed. Matching
// goes through a snapshot (RuleSet) that any thread may hold while the list is
// edited. Storage layer: uses files, settings, message and base.
//
// The file is the user's too: comments, blank lines and lines that cannot be
// read stay where they were, so a write never loses a line.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/message_file.h"
#include "storage/rule_set.h"

class Rules {
public:
    static constexpr const char *fileName = "Rules.txt";
    static constexpr const char *mimeType = "text/plain";

    // Reads the file, or makes it from the killfile when there is none
    // (Killfile::start first). False only when the list cannot be made.
    static bool start();
    // Writes the file when the list changed, and forgets it.
    static void stop();
    static std::string path();

    // The rules to match with; never null once started (empty before).
    static std::shared_ptr<const RuleSet> current();
    // The rules in order, and the matches of each in the last download.
    static std::vector<Rule> list();
    static std::vector<uint32_t> lastCounts();
    // Lines of the file that could not be read: number (from 1) and why.
    static std::vector<std::pair<unsigned long, std::string>> problems();

    // Edits; each false, with *error, when the rule does not compile or the
    // place is not in the list. The file is written by save().
    static bool add(Rule rule, std::string *error);
    static bool replace(size_t index, Rule rule, std::string *error);
    static bool remove(size_t index);
    static bool move(size_t from, size_t to);
    static bool save();
    // Raised by every change of the list, so that views know to read again.
    static uint64_t serial();

    // What the thresholds make of a stored score and marks when shown.
    static bool hidden(int32_t score, uint32_t marks);
    static bool highlighted(int32_t score, uint32_t marks);

    // The fields of a stored message, for matching.
    static RuleArticle article(const MessageFile::Data &data, std::string_view group);
    // The verdict's score and marks added to a record about to be written (none
    // when both are 0).
    static void recordMark(std::string *packed, const RuleVerdict &verdict);
    // The same on a stored message file; false when it could not be written.
    static bool fileMark(const char *path, const RuleVerdict &verdict);

    // Watch Thread / Ignore Thread: a rule on the thread's root Message-ID.
    static bool threadRule(std::string_view rootId, bool watch, std::string *error);

    // Applies the rules to every message of a newsgroup's directory: scores and
    // marks written, read and download marks set (a killed message already
    // stored is hidden and marked read rather than removed).
    struct Applied {
        unsigned long seen = 0, matched = 0, changed = 0, failed = 0;
        std::vector<std::string> readPaths, downloadPaths; // for the caller's own bookkeeping
    };
    static Applied applyToFolder(const char *dir, std::string_view group, bool newsgroup);

    // Tests: a storage root's file forgotten without writing it.
    static void reset();
    // The killfile's posters as rules (the first start's migration).
    static std::vector<Rule> fromKillfile();

private:
    friend class RuleRun;
    static void report(const RuleSet &set, const std::vector<uint32_t> &hits, int64_t now);
};

// One download's use of the rules: a snapshot for one newsgroup, the
// matches per rule, handed back at the end (counts, last-match times).
class RuleRun {
public:
    explicit RuleRun(std::string_view group);
    ~RuleRun();
    RuleRun(const RuleRun &) = delete;
    RuleRun &operator=(const RuleRun &) = delete;
    bool empty() const { return group_.empty(); }
    const RuleSet::Group &group() const { return group_; }
    // The verdict with the thresholds folded in.
    RuleVerdict judge(const RuleArticle &article);
    unsigned long killed = 0;

private:
    std::shared_ptr<const RuleSet> set_;
    RuleSet::Group group_;
    std::vector<uint32_t> hits_;
    int64_t now_;
    int32_t readBelow_;
};
