// Headers from the overview database: "LIST OVERVIEW.FMT" once per session
// names the fields, "OVER" (RFC 3977 section 8.3; "XOVER" on servers that
// predate it) sends one line per article, and each line becomes the header-only
// message file "HEAD" would have made, written in one go. One command for the
// whole range instead of one per article, and about half the bytes.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "message/date_parser.h"
#include "message/header_block.h"
#include "net/nntp_session.h"
#include "storage/killfile.h"
#include "storage/maintenance_thread.h"
#include "storage/message_file.h"
#include "storage/rules.h"
#include "storage/storage_paths.h"
#include "storage/storage_tree.h"

namespace {

constexpr size_t overviewLineMax = 64 * 1024; // longer lines are skipped as damaged
constexpr size_t commitHeaders = 512;         // headers stored between two saves of the range
// The bytes an overview answer may have for each number asked for, on average:
// lines are seldom over 1 KB, and one over overviewLineMax is skipped anyway.
constexpr uint64_t overviewBytesPerLine = 16 * 1024;

// The fields of RFC 3977 section 8.4 that every overview starts with.
const char *const standardFields[] = {"Subject:", "From:", "Date:", "Message-ID:", "References:", ":bytes", ":lines"};

// Encoded words and eight-bit text need decoding before a rule reads them;
// plain ASCII (nearly every line) is matched where it lies.
std::string_view decodedView(std::string_view raw, Charset::Id charset, std::string *scratch) {
    bool plain = raw.find("=?") == std::string_view::npos;
    for (size_t i = 0; plain && i < raw.size(); ++i) plain = (unsigned char)raw[i] < 0x80;
    if (plain) return raw;
    scratch->clear();
    HeaderBlock::headerDecode(scratch, raw.substr(0, 4096), charset);
    return *scratch;
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!Text::isDigit(c)) return false;
    return true;
}

uint64_t numberOf(std::string_view s) {
    uint64_t v = 0;
    for (char c : s) {
        v = v * 10 + uint64_t(c - '0');
        if (v > UINT32_MAX) return UINT32_MAX + uint64_t(1);
    }
    return v;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "Xref: host group:number group:number" names every group of a crosspost.
std::string groupsOfXref(std::string_view xref) {
    std::string out;
    size_t at = xref.find(' ');
    while (at != std::string_view::npos && at < xref.size()) {
        size_t start = xref.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        size_t end = xref.find(' ', start);
        std::string_view part = xref.substr(start, end == std::string_view::npos ? end : end - start);
        size_t colon = part.rfind(':');
        if (colon != std::string_view::npos && colon > 0) {
            if (!out.empty()) out += ',';
            out.append(part.substr(0, colon));
        }
        at = end;
    }
    return out;
}

} // namespace

bool NntpSession::readDataLong(std::string *line, bool *end, bool *tooLong, size_t cap, uint64_t *received,
                               uint64_t budget) {
    line->clear();
    *end = false;
    *tooLong = false;
    char piece[8192];
    bool first = true;
    for (;;) {
        Connections::Error e = Connections::ERR_CLOSED;
        char overflow = 0;
        size_t got = 0;
        if (connection_) {
            e = Connections::instance().recvLine(connection_, nullptr, piece, sizeof piece, &overflow, exchangeLeft(),
                                                 networkCancel(), &got);
            exchangeCount(got + 2);
        }
        if (e != Connections::ERR_NONE) {
            networkFault(e, false);
            return false;
        }
        if (!answerBytes(got + (overflow ? 0 : 2))) return false;
        if (received) {
            *received += got + (overflow ? 0 : 1);
            if (budget && *received > budget) {
                *tooLong = true;
                return true;
            }
        }
        // Beyond the cap the rest of the line is read and dropped, never held.
        if (line->size() + got > (cap ? cap : overviewLineMax)) *tooLong = true;
        else line->append(piece, got);
        if (first && !overflow) {
            logWrite(LOG_RECEIVED, "%s", piece);
        }
        first = false;
        if (!overflow) break;
    }
    pendingOverflow_ = 0;
    if (!line->empty() && (*line)[0] == '.') {
        if (line->size() == 1) *end = true;
        else if ((*line)[1] == '.') line->erase(0, 1);
    }
    return *end || answerLine();
}

void NntpSession::overviewFormat() {
    if (overFormatRead_) return;
    overFormatRead_ = true;
    overExtra_.clear();
    if (!send("LIST OVERVIEW.FMT")) return;
    char status[responseSize];
    const unsigned long code = response("list the overview fields of", false, status, sizeof status);
    if (!statusFits(code, {STATUS_LIST_FOLLOWS}, status) || !success(code)) return;
    std::string line;
    bool end = false, tooLong = false;
    size_t index = 0;
    // A field list is small: the caps response() set hold.
    for (;;) {
        if (!readDataLong(&line, &end, &tooLong)) {
            overExtra_.clear(); // half a list would put values under the wrong names
            return;
        }
        if (end) break;
        // "Subject:" ... then for instance "Xref:full"; the first seven are fixed.
        if (index++ < std::size(standardFields)) continue;
        std::string name = line;
        bool full = false;
        size_t colon = name.find(':');
        if (colon != std::string::npos) {
            full = Text::cmp(name.c_str() + colon + 1, "full", false) == 0;
            name.erase(colon);
        }
        overExtra_.push_back({name, full});
    }
}

std::string NntpSession::overviewAsk(const IndexRange &range) const {
    const char *verb = overMode_ == OVERVIEW_XOVER ? "XOVER" : "OVER";
    char command[64];
    if (range.first == range.last) Text::format(command, sizeof command, "%s %lu", verb, (unsigned long)range.first);
    else
        Text::format(command, sizeof command, "%s %lu-%lu", verb, (unsigned long)range.first,
                     (unsigned long)range.last);
    return command;
}

IndexRange NntpSession::overviewChunk(uint64_t first, uint32_t last) {
    const uint64_t end = std::min<uint64_t>(first + overviewChunkNumbers - 1, last);
    return {uint32_t(first), uint32_t(end)};
}

// The overview follows: at most a line for each number asked for.
void NntpSession::overviewCaps(const IndexRange &range, const std::string &command) {
    const uint64_t span = uint64_t(range.last) - range.first + 1;
    answerLimit(command, span, span * overviewBytesPerLine + 65536, true);
}

int NntpSession::overviewCommand(const IndexRange &range) {
    receiving_ = RECEIVING_OVERVIEW;
    articleNow_ = 0;
    for (int tries = 0; tries < 2; ++tries) {
        const std::string command = overviewAsk(range);
        if (!send(command.c_str())) return -1;
        char line[responseSize];
        unsigned long status = response("get overview data from", false, line, sizeof line);
        if (status == STATUS_OVERVIEW_FOLLOWS) {
            if (overMode_ == OVERVIEW_UNKNOWN) overMode_ = OVERVIEW_OVER;
            overviewCaps(range, command);
            return 1;
        }
        if (!statusFits(status, {STATUS_OVERVIEW_FOLLOWS}, line) || status == 0) return -1;
        // 423/420: nothing in the range; an empty overview.
        if (status == 420 || status == 423) return 2;
        // 500: the command is unknown. OVER first, then the older XOVER.
        if (status == 500 && overMode_ != OVERVIEW_XOVER) {
            overMode_ = OVERVIEW_XOVER;
            continue;
        }
        if (status == 500 || status == 502 || status == 503) {
            overMode_ = OVERVIEW_NONE;
            logWrite(LOG_ACTION, "Server %s has no overview data: headers come one by one.", server_.name);
            return 0;
        }
        logWrite(LOG_ERROR, "Couldn't get overview data from server %s.\nResponse: %s", server_.name, line);
        return -1;
    }
    overMode_ = OVERVIEW_NONE;
    return 0;
}

int NntpSession::overviewAnswer(const IndexRange &range) {
    // Sent ahead already: its answer now, with the verb the first one found.
    const std::string command = overviewAsk(range);
    answering_ = command;
    char line[responseSize];
    unsigned long status = response("get overview data from", false, line, sizeof line);
    if (status == STATUS_OVERVIEW_FOLLOWS) {
        overviewCaps(range, command);
        return 1;
    }
    if (!statusFits(status, {STATUS_OVERVIEW_FOLLOWS}, line) || status == 0) return -1;
    if (status == 420 || status == 423) return 2;
    logWrite(LOG_ERROR, "Couldn't get overview data from server %s.\nCommand: %s\nResponse: %s", server_.name,
             command.c_str(), line);
    return -1;
}

bool NntpSession::overviewParse(const std::string &line, Overview *out) {
    std::vector<std::string_view> fields;
    std::string_view rest(line);
    for (;;) {
        size_t tab = rest.find('\t');
        fields.push_back(rest.substr(0, tab));
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    // The number, then the seven fixed fields; Bytes and Lines may be empty.
    if (fields.size() < 1 + std::size(standardFields)) return false;
    std::string_view number = trimmed(fields[0]);
    if (!allDigits(number) || number.size() > 10) return false;
    uint64_t n = numberOf(number);
    if (n == 0 || n > UINT32_MAX) return false;
    out->number = uint32_t(n);
    out->subject = fields[1];
    out->from = fields[2];
    out->date = trimmed(fields[3]);
    out->msgid = trimmed(fields[4]);
    out->references = trimmed(fields[5]);
    std::string_view bytes = trimmed(fields[6]), lines = trimmed(fields[7]);
    if (!MessageIds::isValid(out->msgid) || out->date.empty()) return false;
    if ((!bytes.empty() && !allDigits(bytes)) || (!lines.empty() && !allDigits(lines))) return false;
    out->bytes = bytes.empty() ? 0 : uint32_t(std::min<uint64_t>(numberOf(bytes), UINT32_MAX));
    out->lines = lines.empty() ? 0 : uint32_t(std::min<uint64_t>(numberOf(lines), UINT32_MAX));
    out->extra.clear();
    for (size_t i = 8; i < fields.size() && i - 8 < overExtra_.size(); ++i) {
        const auto &field = overExtra_[i - 8];
        std::string_view value = trimmed(fields[i]);
        // A full field carries its own name: "Xref: host group:1".
        if (field.second) {
            size_t colon = value.find(':');
            if (colon == std::string_view::npos) continue;
            value = trimmed(value.substr(colon + 1));
        }
        if (!value.empty()) out->extra.push_back({field.first, std::string(value)});
    }
    return true;
}

// The header lines of the file: what the overview carries, in the order HEAD
// would mostly give them.
void NntpSession::overviewText(const Overview &o, std::string *text) {
    text->clear();
    auto add = [text](std::string_view name, std::string_view value) {
        text->append(name);
        text->append(": ");
        text->append(value);
        text->push_back('\n');
    };
    std::string newsgroups;
    for (const auto &e : o.extra)
        if (Text::cmp(e.first.c_str(), "Xref", false) == 0) newsgroups = groupsOfXref(e.second);
    if (newsgroups.empty()) newsgroups.assign(group.name, strnlen(group.name, sizeof group.name));
    add("From", o.from);
    add("Newsgroups", newsgroups);
    add("Subject", o.subject);
    add("Date", o.date);
    add("Message-ID", o.msgid);
    if (!o.references.empty()) add("References", o.references);
    if (o.lines) add("Lines", std::to_string(o.lines));
    if (o.bytes) add("Bytes", std::to_string(o.bytes));
    for (const auto &e : o.extra) add(e.first, e.second);
}

NntpSession::OverviewKept NntpSession::overviewStore(const Overview &o, StoreWriter *writer, bool killfileOn,
                                                     unsigned long dealtBefore, OverviewTally *tally) {
    std::string decoded, name, address, text;
    if (killfileOn) {
        HeaderBlock::headerDecode(&decoded, o.from.substr(0, 499), group.group.charset);
        HeaderBlock::splitFrom(decoded, &name, &address);
        if (Killfile::find(name.c_str(), address.c_str())) {
            ++tally->killed;
            return OVER_PASSED;
        }
    }
    // The rules judge the overview record itself, before anything is stored.
    RuleVerdict verdict;
    if (rules_ && !rules_->empty()) {
        std::string subject, from, ruleName, ruleAddress;
        RuleArticle a;
        a.group = group.name;
        a.subject = decodedView(o.subject, group.group.charset, &subject);
        a.from = decodedView(o.from, group.group.charset, &from);
        if (rules_->group().needsPoster) {
            HeaderBlock::splitFrom(a.from, &ruleName, &ruleAddress);
            a.author = ruleName.empty() ? MessageFile::noneStr : ruleName;
            a.email = ruleAddress.empty() ? MessageFile::noneStr : ruleAddress;
        }
        if (rules_->group().needsDate)
            if (std::optional<int64_t> seconds = DateParser::parse(o.date)) a.date = *seconds * 1000000;
        a.msgid = o.msgid;
        a.references = o.references;
        for (const auto &e : o.extra)
            if (Text::equal(e.first, "Xref", false)) a.xref = e.second;
        a.lines = o.lines;
        a.bytes = o.bytes;
        a.extra = &o.extra;
        verdict = rules_->judge(a);
        if (verdict.kill) return OVER_PASSED;
    }
    std::string msgid(o.msgid);
    bool here = false;
    // A crosspost already read in another group arrives read; one already
    // in this group (an earlier window) is not stored again.
    // Rows are looked up on the writer's thread, beside the reading.
    const bool readElsewhere = (!writer->compact() || verdict.download) &&
                               MaintenanceThread::instance().messageSeen(msgid.c_str(), group.path, &here);
    if (here) {
        ++tally->doubled;
        return OVER_PASSED;
    }
    overviewText(o, &text);
    MessageFile::NewRecord record;
    // A row's record is made from its text when it becomes a file; one the
    // rules mark for its body is a file at once, as the body download needs.
    if (writer->compact() && !verdict.download) {
        record.msgid = std::move(msgid);
        record.type = typeNewsHeader;
        if (!writer->put(std::move(text), std::move(record), verdict.read, o.number, dealtBefore)) return OVER_FAILED;
        return OVER_STORED;
    }
    HeaderBlock header;
    header.charsetSet(group.group.charset, false);
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        header.add(text.substr(at, nl - at).c_str());
        at = nl + 1;
    }
    header.end();
    const bool read = readElsewhere || verdict.read;
    if (!MessageFile::recordMake(&header, verdict.download ? typeNewsMarked : typeNewsHeader, read, &record)) {
        logWrite(LOG_ERROR, "Couldn't store the header of article %lu of %s: %s", (unsigned long)o.number, group.name,
                 StorageTree::storeErrorStr(DiskFile::WRITE_FAILED));
        failedSet(); // the rest of the overview is still on its way
        return OVER_FAILED;
    }
    Rules::recordMark(&record.packed, verdict);
    // A refused store is named in the log once the writer has ended (writerEnd).
    if (!writer->put(std::move(text), std::move(record), read, o.number, dealtBefore)) return OVER_FAILED;
    return OVER_STORED;
}

bool NntpSession::overviewDownload(const IndexRange &range, int started, unsigned long *lastNumber, bool killfileOn) {
    *lastNumber = 0;
    const uint32_t limit = uint32_t(std::min<uint64_t>(uint64_t(range.last) - range.first + 1, UINT32_MAX));
    progress.total = limit;
    // The files are written while the next lines are parsed.
    StoreWriter writer(StorageTree::instance(), group.inode,
                       [this](unsigned long last, uint32_t counter) { rangeSave(last, counter); });
    RuleRun rules(group.name);
    rules_ = &rules;
    size_t sinceCommit = 0;
    std::string line;
    Overview o;
    OverviewTally tally;
    // Each number and each Message-ID once: a server that repeats itself gets
    // nothing stored twice, and never more than was asked for. Numbers are
    // checked against the command each line answers.
    std::vector<bool> seen;
    std::unordered_set<std::string> msgids;
    // The range goes in pieces, several asked ahead on the one connection
    // (RFC 3977 section 3.5): the first lines come at once, and the server
    // has the next command as soon as it has sent an answer.
    std::deque<IndexRange> asked{overviewChunk(range.first, range.last)};
    uint64_t next = uint64_t(asked.front().last) + 1;
    const bool oneCommand = next > range.last;
    auto askAhead = [&] {
        std::vector<std::string> commands;
        while (asked.size() < overviewInFlight && next <= range.last) {
            asked.push_back(overviewChunk(next, range.last));
            next = uint64_t(asked.back().last) + 1;
            commands.push_back(overviewAsk(asked.back()));
        }
        return commands.empty() || sendMany(commands);
    };
    int status = started;
    bool ok = askAhead();
    while (ok) {
        const IndexRange chunk = asked.front();
        bool end = status != 1;
        if (!end) {
            answering_ = overviewAsk(chunk); // error lines name the command being answered
            seen.assign(size_t(chunk.last - chunk.first) + 1, false);
        }
        while (!end) {
            // A cancel is no failure: what was stored stays and the rest is new next time.
            if (cancel()) break;
            bool tooLong = false;
            if (!readDataLong(&line, &end, &tooLong)) {
                ok = failed() && cancel();
                break;
            }
            if (end) break;
            progress.lines++;
            if (tooLong || !overviewParse(line, &o)) {
                ++tally.damaged;
                continue;
            }
            articleNow_ = o.number;
            // Numbers that were not asked for are not ours to store.
            if (o.number < chunk.first || o.number > chunk.last) {
                ++tally.outside;
                continue;
            }
            const size_t at = size_t(o.number - chunk.first);
            if (seen[at]) {
                ++tally.repeated;
                continue;
            }
            seen[at] = true;
            if (!msgids.emplace(o.msgid).second) {
                ++tally.repeated;
                continue;
            }
            const OverviewKept kept = overviewStore(o, &writer, killfileOn, *lastNumber, &tally);
            if (kept == OVER_FAILED) {
                ok = false;
                break;
            }
            if (kept == OVER_STORED) {
                if (++sinceCommit >= commitHeaders) {
                    writer.commit(o.number);
                    sinceCommit = 0;
                }
                progress.current++;
            }
            *lastNumber = o.number;
            if (kept == OVER_STORED && progressFunc) progressFunc(&progress);
        }
        if (!end || !ok) break;
        // The whole answer is in: every number of the piece is dealt with, stored or not.
        *lastNumber = chunk.last;
        writer.commit(chunk.last);
        sinceCommit = 0;
        asked.pop_front();
        if (cancel()) break;
        if (!askAhead()) {
            ok = false;
            break;
        }
        if (asked.empty()) break;
        status = overviewAnswer(asked.front());
        if (status < 0) {
            ok = false;
            break;
        }
    }
    // Answers still owed leave the session out of step with the server.
    if (!asked.empty()) failedSet();
    if (!writerEnd(&writer, lastNumber, "the header of article")) ok = false;
    if (tally.damaged)
        logWrite(LOG_ERROR, "Skipped %lu overview line%s with a missing or damaged field.", tally.damaged,
                 tally.damaged == 1 ? "" : "s");
    if (tally.outside && oneCommand)
        logWrite(LOG_ERROR, "Skipped %lu overview line%s numbered outside %lu-%lu, the range asked for.", tally.outside,
                 tally.outside == 1 ? "" : "s", (unsigned long)range.first, (unsigned long)range.last);
    else if (tally.outside)
        logWrite(LOG_ERROR, "Skipped %lu overview line%s numbered outside the range of the command they answered.",
                 tally.outside, tally.outside == 1 ? "" : "s");
    if (tally.repeated)
        logWrite(LOG_ERROR, "Skipped %lu overview line%s repeating an article number or a Message-ID given before.",
                 tally.repeated, tally.repeated == 1 ? "" : "s");
    if (tally.killed)
        logWrite(LOG_ACTION, "The killfile kept out %lu header%s.", tally.killed, tally.killed == 1 ? "" : "s");
    if (tally.doubled)
        logWrite(LOG_ACTION, "%lu header%s already stored in %s.", tally.doubled,
                 tally.doubled == 1 ? " was" : "s were", group.name);
    rules_ = nullptr;
    if (rules.killed)
        logWrite(LOG_ACTION, "The rules kept out %lu header%s.", rules.killed, rules.killed == 1 ? "" : "s");
    return ok;
}
