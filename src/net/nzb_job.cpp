/*
 * Downloads one file of an NZB: fetches its segments, decodes them and builds a part file that
 * gets its final name once it is whole. NzbJob::run() reads the journal, hands the Message-IDs not
 * yet done to a SegmentFetcher, and in the callback decodes each body with partDecode(), writes it
 * at its offset and then appends a journal record. When the fetch ends, run() checks that the
 * parts join without a gap and that their combined CRC fits. SessionFetcher serves the bodies over
 * one NNTP session, matching answers to commands by their order, and calls back from inside
 * fetch().
 */
#include "net/nzb_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

#include "message/yenc_decoder.h"
#include "net/connections.h"

namespace {

// Answers to BODY about the article itself (RFC 3977 section 6.2.3).
constexpr unsigned long noArticleWithNumber = 423;
constexpr unsigned long noArticleWithId = 430;

// Longer lines than this are not yEnc as anyone posts it.
constexpr size_t bodyLineMax = 16384;

} // namespace

// ---- SessionFetcher -----------------------------------------------------------------

SessionFetcher::SessionFetcher(const StorageTree::Node &server, NntpSession::ERRORFUNC error,
                               NntpSession::CANCELFUNC cancel)
    : server_(server), error_(std::move(error)), cancel_(std::move(cancel)) {}

SessionFetcher::~SessionFetcher() {
    // The session was given a pointer to server_, so it is disconnected before server_ is changed.
    if (session_) session_->disconnect();
    memset(server_.server.password, 0, sizeof server_.server.password);
}

// Replaces whatever session there was. On failure session_ is left null, which fetch() takes as
// the sign to open again, so a non-null session_ has been connected and, where a login is set,
// logged in.
bool SessionFetcher::open() {
    if (session_) session_->disconnect();
    session_ = std::make_unique<NntpSession>(&server_, error_, cancel_);
    // The chain stops at the first step that fails. A host for which inetAddr() gives a non-zero
    // address skips the DNS lookup.
    bool ok = (Connections::inetAddr(server_.server.host) != 0 || session_->dnsLookup()) && session_->connect() &&
              (!server_.server.login || session_->login());
    if (!ok) session_.reset();
    return ok;
}

// The return value speaks of the session, the outcome of the article: an overlong line makes this
// one answer FAILED but returns true, so the session is kept for the answers that follow.
bool SessionFetcher::bodyRead(Answer *answer) {
    bool tooLong = false;
    if (!session_->readBlock(&answer->body, bodyLineMax, &tooLong) || session_->failed()) return false;
    if (tooLong) {
        answer->outcome = FAILED;
        answer->why = "a line longer than " + std::to_string(bodyLineMax) + " bytes";
        answer->body.clear();
    } else {
        answer->outcome = BODY;
    }
    return true;
}

// Each round tops up the commands in flight, then reads one answer, the one for flight.front().
// Answers carry no index of their own, so flight must hold the indexes in the order they were
// sent. A break empties flight and moves next back, so the same commands go out again on a new
// session.
bool SessionFetcher::fetch(const std::vector<std::string> &msgids, const DONEFUNC &done) {
    std::deque<size_t> flight; // sent, not yet answered, in order
    size_t next = 0;           // the next to send
    size_t brokeOn = SIZE_MAX; // the first in flight when the session last broke
    int opensLeft = 3;         // failed opens in a row before giving up
    while (next < msgids.size() || !flight.empty()) {
        if (cancel_ && cancel_()) return false;
        bool broken = false;
        if (!session_) {
            if (!open()) {
                // Three failed opens in a row end the fetch: the count goes 3, 2, 1, 0 with a
                // second's sleep after the first two failures. It is set back when an answer
                // arrives, not when an open succeeds.
                if (--opensLeft <= 0 || (cancel_ && cancel_())) return false;
                sleep(1);
                continue;
            }
        }
        std::vector<std::string> commands;
        // The first round sends up to 20 commands; after that one answer leaves 19 in flight and
        // one more is sent. The outer loop's condition guarantees that flight is not empty
        // afterwards, so front() below is valid.
        while (flight.size() < depth && next < msgids.size()) {
            commands.push_back("BODY <" + msgids[next] + ">");
            flight.push_back(next++);
        }
        if (!commands.empty() && !session_->sendMany(commands)) broken = true;
        // One buffer for every body: a fresh one of 700 KB each time costs its page faults.
        Answer answer;
        // Takes over the buffer the previous answer gave back at the end of the loop; clear()
        // empties it but keeps its capacity.
        answer.body.swap(spare_);
        answer.body.clear();
        size_t index = flight.front();
        if (!broken) {
            const std::string command = "BODY <" + msgids[index] + ">";
            char status[NntpSession::responseSize];
            unsigned long code = session_->response("retrieve message from", false, status, sizeof status);
            session_->answerLimit(command, 0, bodyMax, true);
            // A status that is absent or does not fit a BODY command means the pairing of answers
            // with commands can no longer be relied on, so the session is dropped rather than the
            // one article.
            if (code == 0 || !session_->statusFits(code, {NntpSession::STATUS_BODY_FOLLOWS}, status)) broken = true;
            else if (code == NntpSession::STATUS_BODY_FOLLOWS) broken = !bodyRead(&answer);
            else {
                answer.outcome = code == noArticleWithId || code == noArticleWithNumber ? MISSING : FAILED;
                answer.why = status;
            }
        }
        if (broken) {
            // A break that comes with a cancel ends the fetch here, before it can count against
            // the segment.
            if (cancel_ && cancel_()) return false;
            session_.reset();
            // The same segment breaking the session twice is the segment's fault.
            if (brokeOn == index) {
                answer = Answer();
                answer.why = "the connection broke while it came, twice";
                flight.pop_front();
                brokeOn = SIZE_MAX;
                if (!done(index, answer)) return false;
            } else {
                // With 7, 8 and 9 in flight, a first break sets brokeOn to 7 and next to 7, so all
                // three are sent again. If 7 breaks the session once more, it is reported as
                // FAILED and next becomes 8.
                brokeOn = index;
            }
            // What was in flight is asked for again on the next session.
            if (!flight.empty()) next = flight.front();
            flight.clear();
            continue;
        }
        opensLeft = 3;
        // The segment came through on its second try, so its earlier break is forgotten.
        if (brokeOn == index) brokeOn = SIZE_MAX;
        flight.pop_front();
        if (!done(index, answer)) return false;
        // Hands the buffer back after the callback has finished with the body; swapping earlier
        // would leave the callback an empty one.
        spare_.swap(answer.body);
    }
    return true;
}

// ---- NzbJob -------------------------------------------------------------------------

namespace {

// What partDecode() gets out of one body. The fields belong together only after it has returned
// true; after false some may still be those of an earlier segment, since run() uses one object
// throughout.
struct Decoded {
    uint64_t begin = 0; // from 1
    std::string data;
    uint32_t crc = 0;
    uint64_t fileSize = 0;
    bool hasFileCrc = false;
    uint32_t fileCrc = 0;
};

// The yEnc part an article body carries; false with the reason.
bool partDecode(const std::string &body, Decoded *out, std::string *why) {
    size_t at = 0;
    // Gives the next line as a view into body, without its line end: "ab\r\n" yields "ab" and
    // moves at to 4. A last line without "\n" is still given.
    auto nextLine = [&](std::string_view *line) {
        if (at >= body.size()) return false;
        size_t end = body.find('\n', at);
        if (end == std::string::npos) end = body.size();
        *line = std::string_view(body).substr(at, end - at);
        if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
        at = end + 1;
        return true;
    };
    std::string_view line;
    YencDecoder::Begin begin;
    bool found = false;
    // Text before the yEnc data is skipped, and so is a begin line that lineBegin() cannot parse.
    while (!found && nextLine(&line))
        if (YencDecoder::isBeginLine(line)) found = YencDecoder::lineBegin(line, &begin);
    if (!found) return *why = "no yEnc data in it", false;
    // Without a part number the body is the whole file, so the range runs from 1 to the size in
    // the begin line.
    uint64_t first = 1, last = begin.size;
    if (begin.part > 0) {
        YencDecoder::Part part;
        if (!nextLine(&line) || !YencDecoder::linePart(line, &part)) return *why = "no =ypart line", false;
        first = part.begin;
        last = part.end;
    }
    // Positions count from 1 and both ends are included. Refusing 0 and reversed ranges here keeps
    // the unsigned subtraction below from wrapping.
    if (first == 0 || last < first || (begin.hasSize && last > begin.size))
        return *why = "its =ypart range does not fit the file", false;
    // A range of 716801 to 1433600 gives 716800 bytes. The limit is tested before resize(), so a
    // header's numbers alone cannot cause a larger allocation.
    const uint64_t length = last - first + 1;
    if (length > SessionFetcher::bodyMax) return *why = "its part is too large", false;
    out->begin = first;
    out->fileSize = begin.size;
    out->hasFileCrc = false;
    out->data.resize(length);
    size_t o = 0;
    // escape is declared outside the loop because decode() gets it by pointer for each line and
    // may carry it over to the next.
    bool escape = false, ended = false;
    YencDecoder::End end;
    while (nextLine(&line)) {
        if (YencDecoder::isControl(line)) {
            if (line.substr(0, 5) == "=yend") {
                if (!YencDecoder::lineEnd(line, &end)) return *why = "a broken =yend line", false;
                ended = true;
                break;
            }
            continue;
        }
        // An encoded line is at least as long as what it decodes to, so room for the encoded
        // length is enough. With a part of 1000 bytes, 900 decoded and a line of 130 to come, the
        // buffer grows to 1030 although the line may add just 100. The upper bound stops a body
        // that runs far past its range.
        if (o + line.size() > out->data.size()) {
            if (o + line.size() > length + bodyLineMax) return *why = "more data than its part holds", false;
            out->data.resize(o + line.size());
        }
        o += YencDecoder::decode(line.data(), line.size(), out->data.data() + o, &escape);
    }
    if (!ended) return *why = "no =yend line: it was cut short", false;
    if (o != length || (end.hasSize && end.size != length))
        return *why = std::to_string(o) + " bytes where its part holds " + std::to_string(length), false;
    // Drops the spare room the loop may have added, so that the CRC and the later write cover
    // exactly the part.
    out->data.resize(length);
    out->crc = YencDecoder::crc32(0, out->data.data(), out->data.size());
    // A single part's crc32 is its own; a multi-part posting gives the whole
    // file's in crc32 and the part's in pcrc32.
    bool single = begin.part == 0;
    if (single && end.hasCrc32 && end.crc32 != out->crc) return *why = "its CRC-32 does not match", false;
    if (!single && end.hasPcrc32 && end.pcrc32 != out->crc) return *why = "its CRC-32 does not match", false;
    out->hasFileCrc = end.hasCrc32;
    out->fileCrc = end.crc32;
    return true;
}

// One segment already written to the part file: its position counted from 1, its decoded length
// and the CRC-32 of the decoded bytes. run() needs no more than this to check the whole file
// without decoding again.
struct Done {
    uint64_t begin, length;
    uint32_t crc;
};

// The journal in memory. On disk it is text, one record a line: "size N", "crc HEX" and "done
// NUMBER BEGIN LENGTH CRC", as in "done 3 1433601 716800 1a2b3c4d" for the third segment. The
// first line carries the Message-ID of the file's first segment, by which run() tells whether the
// journal belongs to this download.
struct Journal {
    std::string firstId;
    uint64_t fileSize = 0;
    bool hasFileCrc = false;
    uint32_t fileCrc = 0;
    std::map<uint32_t, Done> done; // by segment number
};

constexpr const char *journalMagic = "vellomark-nzb-journal 1";

// Reads what an earlier run wrote; a last line without its line end is one a
// kill cut short, and is left out.
bool journalRead(const std::string &path, Journal *j) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line.compare(0, strlen(journalMagic), journalMagic) != 0) return false;
            j->firstId = line.size() > strlen(journalMagic) + 1 ? line.substr(strlen(journalMagic) + 1) : "";
            first = false;
            continue;
        }
        // Lines that match none of the three forms are passed over. A second record for the same
        // segment replaces the first.
        unsigned long long a = 0, b = 0, c = 0;
        unsigned x = 0;
        if (sscanf(line.c_str(), "size %llu", &a) == 1) j->fileSize = a;
        else if (sscanf(line.c_str(), "crc %x", &x) == 1) {
            j->hasFileCrc = true;
            j->fileCrc = x;
        } else if (sscanf(line.c_str(), "done %llu %llu %llu %x", &a, &b, &c, &x) == 4 && a > 0 && a <= UINT32_MAX)
            j->done[uint32_t(a)] = {b, c, x};
    }
    // False for an empty file too, so run() starts afresh when not even the header line was
    // written whole.
    return !first;
}

// The flush passes the record to the system at once; text still in the stdio buffer would be lost
// if the process were killed.
bool lineAppend(FILE *f, const std::string &line) { return fputs(line.c_str(), f) >= 0 && fflush(f) == 0; }

std::string hex(uint32_t v) {
    char t[16];
    snprintf(t, sizeof t, "%08" PRIx32, v);
    return t;
}

// lstat() does not follow links, so a symbolic link that points nowhere still counts as a name in
// use.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Whether the first `size` bytes of the file have CRC-32 `want`.
bool diskCrc(int fd, uint64_t size, uint32_t want) {
    std::string buf(size_t(1) << 20, '\0');
    uint32_t crc = 0;
    for (uint64_t at = 0; at < size;) {
        ssize_t n = pread(fd, buf.data(), size_t(std::min<uint64_t>(buf.size(), size - at)), off_t(at));
        // End of file counts as a failure, so a file shorter than size is refused rather than
        // checked in part. A short read is fine: the loop goes on from where it ended.
        if (n <= 0) return false;
        crc = YencDecoder::crc32(crc, buf.data(), size_t(n));
        at += uint64_t(n);
    }
    return crc == want;
}

} // namespace

// Replaces characters first, then strips leading dots and spaces, so "../x" becomes ".._x" and
// then "_x". A name of dots alone ends up empty and gets the numbered name instead. The same
// subject and index give the same name, which a later run needs to find the part file and its
// journal.
std::string NzbJob::fileName(const std::string &subject, size_t index) {
    std::string name;
    for (char c : NzbFile::subjectName(subject)) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7F) name.push_back('_');
        else name.push_back(c);
    }
    size_t lead = name.find_first_not_of(". ");
    name = lead == std::string::npos ? "" : name.substr(lead);
    if (name.size() > 200) {
        // Cut on a character boundary of UTF-8.
        size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        // If bytes 199 to 201 are one three-byte character, cut steps back from 200 to 199 and the
        // character is dropped whole.
        name.resize(cut);
    }
    if (name.empty()) name = "nzb-file-" + std::to_string(index + 1);
    return name;
}

std::string NzbJob::journalPath(const std::string &dir, const std::string &name) {
    return dir + "/." + name + ".vmjournal";
}

uint32_t NzbJob::journaled(const std::string &dir, const std::string &name) {
    Journal j;
    return journalRead(journalPath(dir, name), &j) ? uint32_t(j.done.size()) : 0;
}

// Runs in stages: read the journal, open the part file, fetch what is lacking, check the whole,
// then move it to its final name. After any stage that fails, result.path still names the part
// file. The file is taken by value because check() is given a pointer to it.
NzbJob::Result NzbJob::run(NzbFile::File file, size_t index, const std::string &dir, SegmentFetcher &fetcher,
                           const PROGRESSFUNC &progress, size_t files) {
    Result r;
    NzbFile::Problems problems = NzbFile::check(&file);
    r.nzbProblems = problems.text();
    r.missing = problems.absent;
    r.name = fileName(file.subject, index);
    // Segments the NZB itself lacks count too: 98 listed and 2 absent make 100, so such a file
    // does not reach its full count. They are in r.missing from the start and keep it from being
    // called whole.
    r.segments = uint32_t(file.segments.size() + problems.absent.size());
    const std::string final = dir + "/" + r.name, part = final + partSuffix, journal = journalPath(dir, r.name);
    r.path = part;
    if (file.segments.empty()) {
        r.error = "the NZB lists no segments for it";
        return r;
    }
    Journal j;
    bool resumed = journalRead(journal, &j);
    // The finished name ends the run only when there is no usable journal.
    if (!resumed && exists(final)) {
        r.existed = true;
        r.path = final;
        return r;
    }
    if (resumed && j.firstId != file.segments.front().msgid) {
        r.error = "'" + part + "' belongs to another download (its journal names other articles)";
        return r;
    }
    if (resumed && !exists(part)) {
        // The data went; what the journal says is done is not.
        resumed = false;
        j = Journal();
    }
    // Opened for reading as well, since diskCrc() reads the data back through the same descriptor.
    // A fresh start truncates, so bytes of an abandoned attempt do not stay behind.
    int fd = open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (resumed ? 0 : O_TRUNC), 0644);
    if (fd < 0) {
        r.error = "'" + part + "' cannot be written: " + strerror(errno);
        return r;
    }
    FILE *log = fopen(journal.c_str(), resumed ? "ab" : "wb");
    if (!log || (!resumed && !lineAppend(log, std::string(journalMagic) + " " + file.segments.front().msgid + "\n"))) {
        r.error = "the journal '" + journal + "' cannot be written: " + strerror(errno);
        if (log) fclose(log);
        close(fd);
        return r;
    }

    // pending and ids are filled in step: the index the fetcher passes to the callback finds the
    // segment in pending. The pointers lead into file.segments, which must not change until the
    // fetch is over.
    std::vector<const NzbFile::Segment *> pending;
    std::vector<std::string> ids;
    for (const NzbFile::Segment &s : file.segments) {
        if (j.done.count(s.number)) {
            r.already++;
            continue;
        }
        pending.push_back(&s);
        ids.push_back(s.msgid);
    }
    std::vector<bool> answered(pending.size(), false);
    Progress p;
    p.file = index;
    p.files = files;
    p.segments = r.segments;
    p.done = r.already;
    if (progress) progress(p);
    std::vector<std::string> notes;
    bool writeFailed = false;
    Decoded dec; // its buffer serves every segment
    fetcher.fetch(ids, [&](size_t i, SegmentFetcher::Answer &a) {
        const NzbFile::Segment &s = *pending[i];
        answered[i] = true;
        std::string why;
        if (a.outcome == SegmentFetcher::MISSING) {
            r.missing.push_back(s.number);
            return true;
        }
        bool good = false;
        if (a.outcome == SegmentFetcher::FAILED) why = a.why.empty() ? "it could not be fetched" : a.why;
        else if (partDecode(a.body, &dec, &why)) {
            // The first size accepted becomes the file's; a later segment that gives a different
            // one belongs to something else. A size of 0 on either side means unknown and passes.
            good = !j.fileSize || !dec.fileSize || dec.fileSize == j.fileSize;
            if (!good) why = "its =ybegin gives the file another size";
        }
        if (good) {
            // yEnc positions start at 1 and file offsets at 0: a part beginning at 716801 goes to
            // offset 716800. Segments may therefore come in any order.
            ssize_t w = pwrite(fd, dec.data.data(), dec.data.size(), off_t(dec.begin - 1));
            if (w != ssize_t(dec.data.size())) {
                // A short write does not set errno, so it is reported as a full disk.
                r.error = "'" + part + "' cannot be written: " + strerror(w < 0 ? errno : ENOSPC);
                writeFailed = true;
                return false;
            }
            std::string rec;
            if (!j.fileSize && dec.fileSize) {
                j.fileSize = dec.fileSize;
                rec += "size " + std::to_string(dec.fileSize) + "\n";
            }
            if (dec.hasFileCrc && !j.hasFileCrc) {
                j.hasFileCrc = true;
                j.fileCrc = dec.fileCrc;
                rec += "crc " + hex(dec.fileCrc) + "\n";
            }
            rec += "done " + std::to_string(s.number) + " " + std::to_string(dec.begin) + " " +
                   std::to_string(dec.data.size()) + " " + hex(dec.crc) + "\n";
            // The record follows the data. If the process is killed between the two, the segment
            // is merely fetched again; the other way round the journal would claim bytes that were
            // not written.
            if (!lineAppend(log, rec)) {
                r.error = "the journal '" + journal + "' cannot be written: " + strerror(errno);
                writeFailed = true;
                return false;
            }
            j.done[s.number] = {dec.begin, dec.data.size(), dec.crc};
            r.fetched++;
            p.done++;
            p.bytes += dec.data.size();
            if (progress) progress(p);
            return true;
        }
        // A bad segment does not stop the fetch; returning true lets the rest come, so a later run
        // has less to do.
        r.failed.push_back(s.number);
        notes.push_back("segment " + std::to_string(s.number) + ": " + why);
        return true;
    });
    // Segments the fetcher gave no answer for, after a cancel or a lost server, count as failed.
    // After a write error they are left out, as r.error already tells why the run stopped.
    for (size_t i = 0; i < pending.size(); ++i)
        if (!answered[i] && !writeFailed) r.failed.push_back(pending[i]->number);
    std::sort(r.missing.begin(), r.missing.end());
    std::sort(r.failed.begin(), r.failed.end());
    if (!notes.empty()) {
        for (const std::string &n : notes) r.nzbProblems += (r.nzbProblems.empty() ? "" : "; ") + n;
    }
    bool whole = r.error.empty() && r.missing.empty() && r.failed.empty();
    if (whole) {
        // The parts must cover the file end to end; their CRCs then combine
        // into the whole file's.
        std::vector<Done> parts;
        for (const auto &[n, d] : j.done) parts.push_back(d);
        std::sort(parts.begin(), parts.end(), [](const Done &a, const Done &b) { return a.begin < b.begin; });
        uint64_t at = 1;
        uint32_t crc = 0;
        // at is the next position wanted. Parts {1, 716800} and {716801, 283200} move it from 1 to
        // 716801 to 1000001, which is the size plus 1 for a file of 1000000 bytes. A gap or an
        // overlap ends the loop early and leaves at short of that.
        for (const Done &d : parts) {
            if (d.begin != at) break;
            crc = at == 1 ? d.crc : YencDecoder::crc32Combine(crc, d.crc, d.length);
            at += d.length;
        }
        // Parts an earlier run wrote are read back: the journal outlives a
        // crash that the data written before it may not have.
        if (at == j.fileSize + 1 && r.already > 0 && !diskCrc(fd, j.fileSize, crc)) {
            whole = false;
            r.nzbProblems += std::string(r.nzbProblems.empty() ? "" : "; ") +
                             "the file on disk does not hold what the journal says: run again to fetch it anew";
            close(fd);
            fclose(log);
            // Without its journal the part file is truncated by the next run, which then fetches
            // everything anew.
            unlink(journal.c_str());
            return r;
        }
        if (at != j.fileSize + 1) {
            whole = false;
            r.nzbProblems += std::string(r.nzbProblems.empty() ? "" : "; ") + "its parts do not cover the file";
        } else if (j.hasFileCrc && crc != j.fileCrc) {
            whole = false;
            r.nzbProblems += std::string(r.nzbProblems.empty() ? "" : "; ") + "the whole file's CRC-32 does not match";
        } else {
            r.fileCrcChecked = j.hasFileCrc;
        }
    }
    // The data is forced to disk before the final name is given, so that the name does not come to
    // stand for bytes still in memory.
    if (whole && (ftruncate(fd, off_t(j.fileSize)) != 0 || fsync(fd) != 0)) {
        r.error = "'" + part + "' cannot be written: " + strerror(errno);
        whole = false;
    }
    close(fd);
    fclose(log);
    if (!whole) return r;
    // Never over a file that came meanwhile.
    // Never over a file that came meanwhile; a file system without hard links
    // gets a rename once the name is seen to be free.
    bool placed = link(part.c_str(), final.c_str()) == 0 && unlink(part.c_str()) == 0;
    // link() fails with EEXIST if the name is taken, and that case must not reach rename(), which
    // would replace the file.
    if (!placed && errno != EEXIST && !exists(final)) placed = rename(part.c_str(), final.c_str()) == 0;
    if (!placed) {
        r.error = "'" + final + "' cannot be made" + (errno == EEXIST ? ": a file of that name is there" : "");
        return r;
    }
    // A journal left behind would make a later run treat the file as unfinished.
    unlink(journal.c_str());
    r.path = final;
    r.complete = true;
    return r;
}
