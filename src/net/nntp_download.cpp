// Downloading new headers or articles of a newsgroup (NntpSession::download). "GROUP"
// gives the server's range, the range saved in the newsgroup's node says what is
// new, overview data ("XOVER", RFC 2980 section 2.8) names the articles of killed
// posters so that they are never fetched, and pipelined "HEAD" or "ARTICLE"
// commands fetch the rest, each article stored as a message file of the group.
//
// Nothing the server sends names a file: every article goes to the temporary
// message file of the store and from there into the directory of the group's
// own node, under a number the node tree hands out.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>

#include "base/text.h"
#include "message/header_block.h"
#include "net/nntp_session.h"
#include "settings/storage_settings.h"
#include "storage/group_store.h"
#include "storage/killfile.h"
#include "storage/maintenance_thread.h"
#include "storage/message_file.h"
#include "storage/rules.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace {

constexpr size_t lineSize = 1001;      // one received line and its terminator
constexpr size_t outstandingMax = 10;  // commands in flight at once
constexpr uint64_t renumberSlack = 40; // a saved last this far above the server's is still believed
constexpr size_t fromMax = 499;        // the From field of an overview line
constexpr size_t commitArticles = 64;  // whole articles stored between two saves of the range
constexpr unsigned long numberDigitsMax = 10;
// An article over the cap is read on to its end to keep the session in step,
// up to this many times the cap in all; past that it is taken to be endless.
constexpr size_t pastCapFactor = 4;

// The n-th (from 1) word of a response line, words separated by spaces, as a
// decimal number; 0 when missing, the largest value when too big.
uint64_t wordNumber(const char *line, int n) {
    const char *p = line;
    for (int i = 1;; ++i) {
        while (*p == ' ') ++p;
        if (!*p) return 0;
        if (i == n) break;
        while (*p && *p != ' ') ++p;
    }
    uint64_t value = 0;
    for (; Text::isDigit(*p); ++p) {
        value = value * 10 + uint64_t(*p - '0');
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return value;
}

// Whether the n-th word is a decimal article number (at most UINT32_MAX), and its value.
bool wordIsNumber(const char *line, int n, uint64_t *value) {
    const char *p = line;
    for (int i = 1;; ++i) {
        while (*p == ' ') ++p;
        if (!*p) return false;
        if (i == n) break;
        while (*p && *p != ' ') ++p;
    }
    const char *start = p;
    uint64_t v = 0;
    for (; Text::isDigit(*p) && p - start < long(numberDigitsMax); ++p) v = v * 10 + uint64_t(*p - '0');
    if (p == start || (*p && *p != ' ') || v > UINT32_MAX) return false;
    *value = v;
    return true;
}

} // namespace

bool NntpSession::groupSelect(StorageTree::Node *grp, IndexRange *range, unsigned long *count) {
    if (range) *range = {0, 0};
    if (count) *count = 0;
    if (!grp) return false;
    LockGuard lock(lock_);
    std::string command = "GROUP ";
    command += std::string_view(grp->name, strnlen(grp->name, sizeof grp->name));
    if (!send(command.c_str())) return false;
    char line[lineSize];
    unsigned long status = response("select newsgroup", true, line, sizeof line);
    if (!statusFits(status, {STATUS_GROUP_SELECTED}, line) || !success(status)) return false;
    // "211 count first last name" (RFC 977 section 3.2.2); the name is not used.
    uint64_t numbers[3];
    for (int i = 0; i < 3; ++i)
        if (!wordIsNumber(line, i + 2, &numbers[i])) {
            logWrite(LOG_ERROR,
                     "Server %s answered %s without a count and a first and last article number: %s. Nothing was "
                     "downloaded.",
                     server_.name, answering_.c_str(), line);
            return false;
        }
    if (count) *count = (unsigned long)numbers[0];
    if (range) *range = {uint32_t(numbers[1]), uint32_t(numbers[2])};
    return true;
}

void NntpSession::downloadRange(IndexRange *saved, const IndexRange *server, unsigned long count, IndexRange *out) {
    *out = {0, 0};
    if (server->first == 0 || server->last == 0 || count == 0) {
        *saved = {0, 0};
        return;
    }
    // The lowest number the server can be expected to hold.
    int64_t lowest = int64_t(server->last) - int64_t(count) + 1;
    if (lowest < 1) lowest = 1;
    // A saved range far beyond the server's means the group was renumbered.
    if (uint64_t(saved->last) > uint64_t(server->last) + renumberSlack || saved->first > saved->last) *saved = {0, 0};
    if (saved->first != 0 && saved->last != 0) {
        if (saved->last < server->last) {
            int64_t first = std::max<int64_t>(int64_t(saved->last) + 1, lowest);
            *out = {uint32_t(first), server->last};
        }
    } else {
        *out = {uint32_t(lowest), server->last};
    }
    saved->first = server->first;
    if (saved->last < server->first) saved->last = server->first;
}

bool NntpSession::downloadSetup(StorageTree::Node *grp, IndexRange *out, IndexRange *held, bool older) {
    *out = {0, 0};
    IndexRange server;
    unsigned long count = 0;
    if (!groupSelect(grp, &server, &count)) return false;
    if (server.first > server.last) server.first = server.last;
    *held = server;
    const uint32_t limit = StorageSettings::downloadMax(bodies_);
    if (older) {
        // The next window below the oldest article fetched.
        uint32_t oldest = grp->group.oldest;
        if (oldest > server.first && oldest != 0 && count != 0) {
            uint32_t last = oldest - 1;
            uint64_t first = limit >= last ? 1 : uint64_t(last) - limit + 1;
            *out = {uint32_t(std::max<uint64_t>(first, server.first)), last};
        }
    } else {
        IndexRange saved{grp->group.indexFirst, grp->group.indexLast};
        downloadRange(&saved, &server, count, out);
        grp->group.indexFirst = saved.first;
        grp->group.indexLast = saved.last;
        // Newest first: with a limit, the newest numbers of what is new; the
        // rest stays for "Get older headers".
        if (out->last != 0 && uint64_t(out->last) - out->first + 1 > limit) out->first = out->last - limit + 1;
    }
    char which[48] = "None";
    if (out->first != 0 || out->last != 0)
        Text::format(which, sizeof which, "%lu to %lu", (unsigned long)out->first, (unsigned long)out->last);
    logWrite(LOG_ACTION, "GROUP command index range: %lu to %lu, %lu messages\nIndexes to be downloaded: %s",
             (unsigned long)server.first, (unsigned long)server.last, count, which);
    return true;
}

bool NntpSession::download(StorageTree::Node *grp, PROGRESSFUNC progressFn, long overviewType, long action) {
    LockGuard lock(lock_);
    memset(&progress, 0, sizeof progress);
    if (!grp) return false;
    const bool older = action == ACTION_OLDER;
    bodies_ = !older && StorageTree::downloadBodies(grp);
    group = *grp;
    group.group.charset = StorageTree::instance().charsetGet(grp->inode);
    GroupStore::rangeRaise(group.path, &group.group.indexFirst, &group.group.indexLast);
    progressFunc = std::move(progressFn);
    const bool killfileOn = Killfile::applyToDownload();

    logWrite(LOG_ACTION, "Downloading %s %s from %s ...", older ? "older" : "new", bodies_ ? "messages" : "headers",
             group.name);
    logWrite(LOG_DETAIL, "Saved index range: %lu to %lu", (unsigned long)group.group.indexFirst,
             (unsigned long)group.group.indexLast);

    leftoversTake();
    commitRange_ = !older;
    IndexRange range, held;
    const uint32_t lastBefore = group.group.indexLast;
    if (!downloadSetup(&group, &range, &held, older) || cancel()) {
        transferEnd();
        return false;
    }
    unsigned long lastDealt = 0;
    bool fetched = true;
    if (range.first != 0 || range.last != 0)
        fetched = downloadFetch(range, overviewType, action, killfileOn, &lastDealt);
    const bool saved = downloadSave(range, held, lastBefore, older, lastDealt);
    transferEnd();
    return fetched && saved;
}

// The articles of the range: from the overview, or one by one.
bool NntpSession::downloadFetch(const IndexRange &range, long overviewType, long action, bool killfileOn,
                                unsigned long *lastDealt) {
    IndexRange numbers = range;
    bool fetched = true;
    int overview = 0;
    if (!bodies_ && overMode_ != OVERVIEW_NONE) {
        overviewFormat();
        memset(&progress, 0, sizeof progress);
        progress.type = ActionType(action);
        overview = overviewCommand(overviewChunk(range.first, range.last));
    }
    if (overview == 1 || overview == 2) {
        fetched = overviewDownload(range, overview, lastDealt, killfileOn);
    } else if (overview == -1) {
        fetched = false;
    } else {
        // Article by article: whole articles, or headers from a server without
        // an overview. The killfile reads the overview first where there is one.
        std::vector<uint32_t> killed;
        bool prepass = killfileOn && overMode_ != OVERVIEW_NONE;
        if (prepass) {
            memset(&progress, 0, sizeof progress);
            progress.type = ActionType(overviewType);
            progress.kind = bodies_ ? 1 : 0;
            if (!downloadXOVER(&numbers, &killed)) {
                // Without one the articles' own headers are checked instead.
                if (failed()) fetched = false;
                prepass = false;
            }
            std::sort(killed.begin(), killed.end());
        }
        if (fetched) {
            memset(&progress, 0, sizeof progress);
            progress.type = ActionType(action);
            progress.kind = bodies_ ? 1 : 0;
            killAfter_ = killfileOn && !prepass;
            RuleRun rules(group.name);
            rules_ = &rules;
            fetched = downloadLoop(&numbers, lastDealt, prepass ? &killed : nullptr);
            rules_ = nullptr;
            killAfter_ = false;
        }
    }
    return fetched;
}

// Only numbers every one of which below has been answered move the saved
// range, also after a fault: what was stored is kept, the rest is fetched
// next time, and nothing is fetched twice.
bool NntpSession::downloadSave(const IndexRange &range, const IndexRange &held, uint32_t lastBefore, bool older,
                               unsigned long lastDealt) {
    StorageTree::Node fresh;
    bool saved = false;
    if (StorageTree::instance().nodeRead(&fresh, group.inode)) {
        if (!older) {
            fresh.group.indexFirst = group.group.indexFirst;
            fresh.group.indexLast = std::max<uint32_t>(group.group.indexLast, uint32_t(lastDealt));
        }
        // The oldest article fetched: a window that starts above the saved range
        // (newest first left a gap) starts the walk down again from its bottom,
        // and the walk down moves it once its window was dealt with in full.
        if (range.first != 0 && lastDealt != 0) {
            if (older) {
                if (lastDealt >= range.last) fresh.group.oldest = range.first;
            } else if (fresh.group.oldest == 0 || range.first > lastBefore + 1) {
                fresh.group.oldest = range.first;
            }
        }
        fresh.group.older = fresh.group.oldest > held.first && held.last != 0 ? fresh.group.oldest - held.first : 0;
        if (!older) GroupStore::rangeKeep(fresh.path, fresh.group.indexFirst, fresh.group.indexLast);
        saved = StorageTree::instance().nodeSave(&fresh);
        StorageTree::instance().nodeChanged(fresh.inode);
        logWrite(LOG_ACTION, "Downloaded %lu messages, new index range: %lu to %lu, %lu older on the server",
                 (unsigned long)progress.current, (unsigned long)fresh.group.indexFirst,
                 (unsigned long)fresh.group.indexLast, (unsigned long)fresh.group.older);
    }
    return saved;
}

bool NntpSession::downloadXOVER(const IndexRange *range, std::vector<uint32_t> *killed) {
    overviewFormat();
    int started = overviewCommand(*range);
    if (started == 2) return true;
    if (started != 1) return false;
    std::string line;
    bool end = false, tooLong = false;
    for (;;) {
        if (cancel()) return false;
        if (!readDataLong(&line, &end, &tooLong)) return false;
        if (end) return true;
        progress.lines++;
        if (progressFunc) progressFunc(&progress);
        if (tooLong) continue;
        size_t before = killed->size();
        overAdd(killed, line.c_str());
        // Numbers that were not asked for would only make the list grow.
        if (killed->size() > before && (killed->back() < range->first || killed->back() > range->last))
            killed->pop_back();
    }
}

void NntpSession::overAdd(std::vector<uint32_t> *killed, const char *line) {
    // number TAB subject TAB from TAB ... (RFC 2980 section 2.8)
    const char *tab1 = strchr(line, '\t');
    std::string_view field1(line, tab1 ? size_t(tab1 - line) : strlen(line));
    std::string digits;
    for (char c : field1)
        if (c != ' ') digits += c;
    size_t at = (!digits.empty() && digits[0] == '+') ? 1 : 0;
    if (digits.size() <= at || digits.size() - at > numberDigitsMax) return;
    uint64_t number = 0;
    for (size_t i = at; i < digits.size(); ++i) {
        if (!Text::isDigit(digits[i])) return;
        number = number * 10 + uint64_t(digits[i] - '0');
    }
    if (number > UINT32_MAX || !tab1) return;
    const char *tab2 = strchr(tab1 + 1, '\t');
    if (!tab2) return;
    const char *from = tab2 + 1;
    const char *tab3 = strchr(from, '\t');
    size_t length = tab3 ? size_t(tab3 - from) : strlen(from);
    if (length > fromMax) length = fromMax;

    std::string decoded, name, address;
    HeaderBlock::headerDecode(&decoded, std::string_view(from, length), group.group.charset);
    HeaderBlock::splitFrom(decoded, &name, &address);
    if (Killfile::find(name.c_str(), address.c_str())) killed->push_back(uint32_t(number));
}

bool NntpSession::overKilled(const std::vector<uint32_t> &killed, unsigned long number) {
    return std::binary_search(killed.begin(), killed.end(), uint32_t(number));
}

bool NntpSession::downloadCmd(const std::vector<uint32_t> &numbers) {
    std::vector<std::string> commands;
    commands.reserve(numbers.size());
    for (uint32_t n : numbers) commands.push_back(std::string(bodies_ ? "ARTICLE " : "HEAD ") + std::to_string(n));
    return sendMany(commands);
}

bool NntpSession::downloadLoop(IndexRange *range, unsigned long *lastNumber, const std::vector<uint32_t> *killed) {
    *lastNumber = 0;
    const uint64_t span = uint64_t(range->last) - uint64_t(range->first) + 1;
    const uint32_t limit = StorageSettings::downloadMax(bodies_);
    progress.total = uint32_t(std::min<uint64_t>(span, limit));

    uint64_t next = range->first;
    std::deque<uint32_t> outstanding;
    bool ok = true;
    downloadIds_.clear();
    downloadRepeats_ = 0;
    // The files are written while the next articles arrive.
    StoreWriter writer(StorageTree::instance(), group.inode,
                       [this](unsigned long last, uint32_t counter) { rangeSave(last, counter); });
    writer_ = &writer;
    size_t sinceCommit = 0;
    for (;;) {
        if (cancel()) break;
        // The limit counts articles stored, not numbers tried.
        const uint32_t needed = progress.total - progress.current;
        // Once half of those in flight are answered the rest go out in one
        // write: a send for every few articles instead of one for each.
        if (outstanding.size() <= outstandingMax / 2) {
            std::vector<uint32_t> numbers;
            while (next <= range->last && outstanding.size() + numbers.size() < outstandingMax &&
                   outstanding.size() + numbers.size() < needed) {
                if (!killed || !overKilled(*killed, (unsigned long)next)) numbers.push_back(uint32_t(next));
                ++next;
            }
            if (!numbers.empty() && !downloadCmd(numbers)) {
                ok = false;
                break;
            }
            outstanding.insert(outstanding.end(), numbers.begin(), numbers.end());
        }
        if (outstanding.empty()) break;

        char line[lineSize];
        articleNow_ = outstanding.front();
        receiving_ = RECEIVING_ARTICLE;
        const std::string command = std::string(bodies_ ? "ARTICLE " : "HEAD ") + std::to_string(articleNow_);
        answering_ = command;
        unsigned long status = response("retrieve message from", false, line, sizeof line);
        answerLimit(command, 0, 0, true); // the article has caps of its own
        if (status == 0 || !articleStatus(status, line)) {
            ok = false;
            break;
        }
        if (success(status)) {
            progress.current++;
            articleEndless_ = false;
            if (!downloadFile(*lastNumber)) {
                progress.current--;
                if (progressFunc) progressFunc(&progress);
                // Never fetched again: the next download starts after it.
                if (articleEndless_) *lastNumber = outstanding.front();
                ok = false;
                break;
            }
        }
        *lastNumber = outstanding.front();
        outstanding.pop_front();
        if (++sinceCommit >= commitArticles) {
            writer.commit(*lastNumber);
            sinceCommit = 0;
        }
        if (progressFunc) progressFunc(&progress);
    }
    // With nothing in flight every number sent was answered and every one
    // skipped was killed. Otherwise the answers still owed leave the session out
    // of step with the server, and their numbers stay new.
    if (outstanding.empty()) {
        if (next > range->first) *lastNumber = (unsigned long)(next - 1);
    } else {
        failedSet();
    }
    if (!writerEnd(&writer, lastNumber, "article")) ok = false;
    if (downloadRepeats_)
        logWrite(LOG_ERROR, "Skipped %lu article%s repeating a Message-ID given before in %s.", downloadRepeats_,
                 downloadRepeats_ == 1 ? "" : "s", group.name);
    std::unordered_set<std::string>().swap(downloadIds_);
    if (!ok) failedSet();
    return ok;
}

NntpSession::ArticleIn NntpSession::articleReceive(const std::string &name, std::string *text, HeaderBlock *header,
                                                   long *bodyLines) {
    *bodyLines = 0;
    bool inHeader = true, tooBig = false, lineTooLong = false;
    progress.line = 0;
    // Lines of any length are stored as they came; the article as a whole has
    // a cap, and so has a header line (a body line may be long, a header line
    // that long is an attack or a fault).
    const size_t articleMax = size_t(StorageSettings::articleMax());
    const size_t headerLineMax = std::min(articleMax, size_t(StorageSettings::headerLineMax()));
    const uint64_t budget = pastCapFactor * uint64_t(articleMax);
    std::string line;
    uint64_t received = 0;
    for (;;) {
        if (cancel()) return ARTICLE_CUT;
        bool end = false, tooLong = false;
        // Once the article is refused its lines are read to their ends and dropped, never held.
        const size_t cap = inHeader || tooBig ? headerLineMax : articleMax;
        if (!readDataLong(&line, &end, &tooLong, cap, &received, budget)) return ARTICLE_CUT;
        progress.lines++;
        if (end) break;
        if (received > budget) {
            logWrite(LOG_ERROR,
                     "Article %s of %s is larger than %lu MB and did not end within %lu MB: not stored, and the "
                     "connection was closed.",
                     name.c_str(), group.name, (unsigned long)(articleMax >> 20), (unsigned long)(budget >> 20));
            failedSet();
            return ARTICLE_ENDLESS;
        }
        if (tooBig) continue;
        if (tooLong || text->size() + line.size() >= articleMax) {
            tooBig = true;
            lineTooLong = tooLong && inHeader;
            std::string().swap(*text);
            continue;
        }
        if (inHeader) {
            if (HeaderBlock::lineHeaderEnd(line.c_str())) inHeader = false;
            else header->add(line.c_str());
        } else {
            progress.line = uint32_t(++*bodyLines);
        }
        text->append(line);
        text->push_back('\n');
        if (progressFunc) progressFunc(&progress);
    }
    if (!tooBig) return ARTICLE_WHOLE;
    if (lineTooLong)
        logWrite(LOG_ERROR, "Article %s of %s has a header line longer than %lu KB: not stored.", name.c_str(),
                 group.name, (unsigned long)(headerLineMax >> 10));
    else
        logWrite(LOG_ERROR, "Article %s of %s is larger than %lu MB: not stored.", name.c_str(), group.name,
                 (unsigned long)(articleMax >> 20));
    return ARTICLE_REFUSED;
}

bool NntpSession::articleStatus(unsigned long status, const char *line) {
    const unsigned long wanted = bodies_ ? STATUS_ARTICLE_FOLLOWS : STATUS_HEAD_FOLLOWS;
    if (!statusFits(status, {wanted}, line)) return false;
    // 420, 423, 430: no such article; the number is passed over.
    if (status == 420 || status == 423 || status == 430) return true;
    if (status >= STATUS_FIRST_FAILURE) {
        logWrite(LOG_ERROR, "Server %s refused %s: %s", server_.name, answering_.c_str(), line);
        return false;
    }
    // "220 n <id>": an answer for another number is out of step.
    const uint64_t number = wordNumber(line, 2);
    if (number != 0 && number != articleNow_) {
        logWrite(LOG_ERROR, "Server %s answered %s with article %lu: %s. The connection was closed.", server_.name,
                 answering_.c_str(), (unsigned long)number, line);
        protocolFault();
        return false;
    }
    return true;
}

// An article's own header as the rules read it. The views point into `text`,
// `header` and the lines kept in `ruleExtra_`, alive until the next article.
RuleArticle NntpSession::ruleArticle(const std::string &text, HeaderBlock *header) {
    ruleExtra_.clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string_view line(text.data() + at, nl - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at = nl + 1;
        if (line.empty()) break;
        if ((line[0] == ' ' || line[0] == '\t') && !ruleExtra_.empty()) {
            ruleExtra_.back().second += std::string(Text::trim(line));
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        ruleExtra_.emplace_back(std::string(Text::trim(line.substr(0, colon))),
                                std::string(Text::trim(line.substr(colon + 1))));
    }
    RuleArticle a;
    a.group = group.name;
    auto value = [](const std::string &v) {
        return v == MessageFile::noneStr ? std::string_view() : std::string_view(v);
    };
    a.subject = value(header->stringSubject());
    a.author = header->stringAuthor();
    a.email = header->stringEmail();
    a.msgid = value(header->stringMessageID());
    a.references = value(header->stringReferences());
    a.newsgroups = value(header->stringNewsgroups());
    for (const auto &e : ruleExtra_) {
        if (Text::equal(e.first, "From", false)) a.from = e.second;
        if (Text::equal(e.first, "Xref", false)) a.xref = e.second;
        if (Text::equal(e.first, "Bytes", false)) a.bytes = atoll(e.second.c_str());
    }
    if (std::optional<int64_t> date = header->dateTime()) a.date = *date * 1000000;
    a.lines = header->linesGet();
    if (a.bytes < 0) a.bytes = int64_t(text.size());
    a.extra = &ruleExtra_;
    return a;
}

bool NntpSession::downloadFile(unsigned long dealtBefore) {
    const MessageType kind = bodies_ ? typeNews : typeNewsHeader;
    // The article is gathered in memory and written in one go, straight into
    // the group's directory.
    std::string text;
    text.reserve(bodies_ ? 16384 : 2048);
    HeaderBlock header;
    header.charsetSet(group.group.charset, false);
    long bodyLines = 0;
    switch (articleReceive(std::to_string(articleNow_), &text, &header, &bodyLines)) {
    case ARTICLE_WHOLE: break;
    case ARTICLE_REFUSED: progress.current--; return true;
    case ARTICLE_ENDLESS: articleEndless_ = true; return false;
    case ARTICLE_CUT: return false;
    }
    header.end();
    if (header.linesGet() == 0 && bodyLines >= 1) header.linesSet(uint32_t(bodyLines));

    const std::string msgid = header.stringMessageID();
    bool here = false;
    // A crosspost already read in another group arrives read; one this group
    // has already (an earlier window) is not stored twice.
    const bool readElsewhere = MaintenanceThread::instance().messageSeen(msgid.c_str(), group.path, &here);
    const bool killed = Killfile::find(header.stringAuthor().c_str(), header.stringEmail().c_str());
    // One Message-ID once: the writer may not have indexed the first yet.
    if (!here && !msgid.empty() && !downloadIds_.insert(msgid).second) {
        ++downloadRepeats_;
        here = true;
    }
    RuleVerdict verdict;
    if (!here && rules_ && !rules_->empty()) verdict = rules_->judge(ruleArticle(text, &header));
    // Without an overview the killfile can only judge the article once it is here.
    if (here || (killed && killAfter_) || verdict.kill) {
        progress.current--;
        return true;
    }
    const bool read = readElsewhere || killed || verdict.read;
    MessageFile::NewRecord record;
    const MessageType stored = verdict.download && kind == typeNewsHeader ? typeNewsMarked : kind;
    if (!MessageFile::recordMake(&header, stored, read, &record)) {
        logWrite(LOG_ERROR, "Couldn't store article %lu of %s: %s", articleNow_, group.name,
                 StorageTree::storeErrorStr(DiskFile::WRITE_FAILED));
        return false;
    }
    Rules::recordMark(&record.packed, verdict);
    // A refused store is named in the log once the writer has ended (writerEnd).
    return writer_->put(std::move(text), std::move(record), read, uint32_t(articleNow_), dealtBefore);
}

bool NntpSession::writerEnd(StoreWriter *writer, unsigned long *lastNumber, const char *what) {
    StoreWriter::Failure failure;
    const bool ok = writer->finish(&failure);
    writer_ = nullptr;
    progress.current = writer->stored();
    if (ok) return true;
    // The part written is gone again, so there is room for this line in the log.
    logWrite(LOG_ERROR, "Couldn't store %s %lu of %s: %s", what, (unsigned long)failure.number, group.name,
             StorageTree::storeErrorStr(failure.error));
    *lastNumber = failure.dealtBefore;
    failedSet();
    return false;
}

void NntpSession::rangeSave(unsigned long lastDealt, uint32_t counter) {
    // Files first, then their index rows (the writer's), then the range that
    // says they are here, with the counter of the last of them: a crash at any
    // point leaves nothing that is fetched twice (files past the saved counter
    // are found again by leftoversTake).
    if (!commitRange_) return;
    const uint32_t last = std::max<uint32_t>(group.group.indexLast, uint32_t(lastDealt));
    if (StorageTree::instance().groupRangeSave(group.inode, group.group.indexFirst, last, counter))
        group.group.indexLast = last;
}

void NntpSession::leftoversTake() {
    StorageTree::Node fresh;
    if (!StorageTree::instance().nodeRead(&fresh, group.inode)) return;
    // Names are taken in the download order from the saved counter; those past
    // it were written by a run that ended before it saved its progress.
    unsigned long counter = fresh.group.nextFile, last = counter;
    std::vector<MessageFile::NewFile> found;
    for (;;) {
        unsigned long next = MessageFile::msgNumNext(MessageFile::modeDownload, counter);
        // The names go round once at most (the wide range wraps after 4e9).
        if (next == counter || next == fresh.group.nextFile) break;
        const std::string name = MessageFile::filename(next);
        const std::string joined = StoragePaths::join(fresh.path, name);
        if (!StoragePaths::fits(joined)) break;
        const char *path = joined.c_str();
        struct stat st;
        if (::lstat(path, &st) != 0) break;
        counter = last = next;
        // Written in one go with its attributes last: a file without them was cut short.
        TextFile probe;
        int32_t kind = 0;
        bool whole = probe.open(path, TextFile::READ) == DiskFile::OK &&
                     MessageFile::attrRead(&probe, MessageFile::ATTR_TYPE, &kind, sizeof kind);
        probe.close();
        MessageFile::Data d;
        if (!whole || !MessageFile::fileData(&d, path)) {
            DiskFile::erase(path);
            continue;
        }
        found.push_back({path, d.node, d.msgid ? d.msgid : ""});
        MessageFile::fileFree(&d);
    }
    if (last == fresh.group.nextFile) return;
    logWrite(LOG_ACTION, "%lu message%s of an earlier download found in %s.", (unsigned long)found.size(),
             found.size() == 1 ? "" : "s", fresh.name);
    MessageFile::indexWrittenMany(found);
    fresh.group.nextFile = uint32_t(last);
    StorageTree::instance().nodeSave(&fresh);
    StorageTree::instance().nodeUpdate(fresh.inode);
}

void NntpSession::transferEnd() {
    receiving_ = RECEIVING_DATA;
    articleNow_ = 0;
    receivingId_.clear();
    memset(&group, 0, sizeof group);
    group.inode = -1;
    group.parent = -1;
    progressFunc = nullptr;
}
