// Downloads of the files an NZB lists: each file's segments fetched by
// Message-ID, their yEnc data written straight into the file at each part's
// offset (in whatever order they come), CRC-32 checked per part and for the
// whole file, and a journal beside the file so a run that stops, or is
// killed, goes on where it was without fetching a segment again.
//
// Net layer: the fetching goes through SegmentFetcher, which one NNTP session
// implements here; uses message (NzbFile, YencDecoder) and files.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "message/nzb_file.h"
#include "net/nntp_session.h"
#include "storage/storage_tree.h"

// Where segment bodies come from: one session now, any number later.
class SegmentFetcher {
public:
    enum Outcome {
        BODY,    // `body` holds the article's body
        MISSING, // the server has no such article (430, 423)
        FAILED,  // refused for another reason, or the session broke
    };
    struct Answer {
        Outcome outcome = FAILED;
        std::string body; // the lines, dot-unstuffed, each ending in "\n"
        std::string why;  // for MISSING and FAILED: the server's line or the fault
    };
    // Called for each answer, in any order, with the index into the list
    // given; false stops the fetch.
    using DONEFUNC = std::function<bool(size_t index, Answer &answer)>;

    virtual ~SegmentFetcher() = default;
    // Fetches the bodies of the Message-IDs (without angle brackets). False
    // when it stopped early: cancelled, `done` said so, or the server cannot
    // be reached; the Message-IDs not answered by then were not fetched.
    virtual bool fetch(const std::vector<std::string> &msgids, const DONEFUNC &done) = 0;
};

// Over one NNTP session to one server: BODY commands pipelined a few deep, the
// session opened on first use and opened again once when it breaks.
class SessionFetcher : public SegmentFetcher {
public:
    SessionFetcher(const StorageTree::Node &server, NntpSession::ERRORFUNC error, NntpSession::CANCELFUNC cancel);
    ~SessionFetcher() override;
    bool fetch(const std::vector<std::string> &msgids, const DONEFUNC &done) override;

    static constexpr size_t depth = 20;                     // BODY commands in flight
    static constexpr uint64_t bodyMax = uint64_t(64) << 20; // a longer body is cut off and the session closed

private:
    bool open();
    // One body after its status line; false when the session broke.
    bool bodyRead(Answer *answer);

    StorageTree::Node server_;
    NntpSession::ERRORFUNC error_;
    NntpSession::CANCELFUNC cancel_;
    std::unique_ptr<NntpSession> session_;
    std::string spare_; // the body buffer between answers
};

class NzbJob {
public:
    struct Result {
        std::string name; // the file's name in the folder
        std::string path; // where it is: the finished file, or NAME.vmpart while unfinished
        uint32_t segments = 0;
        uint32_t already = 0;          // done in an earlier run, by the journal
        uint32_t fetched = 0;          // done in this run
        std::vector<uint32_t> missing; // the server lacks them, or absent from the NZB
        std::vector<uint32_t> failed;  // came broken (not yEnc, wrong size or CRC), or were not fetched
        std::string nzbProblems;       // what NzbFile::check found
        bool complete = false;         // every byte there, the CRCs good, under its own name
        bool fileCrcChecked = false;   // the whole file's CRC-32 was given and matched
        bool existed = false;          // a file of that name was there before: left alone, nothing fetched
        std::string error;             // a fault of the folder or the journal; nothing more was done
    };
    struct Progress {
        size_t file = 0, files = 0;
        uint32_t done = 0, segments = 0;
        uint64_t bytes = 0; // decoded bytes written in this run
    };
    using PROGRESSFUNC = std::function<void(const Progress &progress)>;

    // Downloads one file of an NZB into `dir`; `index` names a file whose
    // subject gives no name ("nzb-file-INDEX").
    static Result run(NzbFile::File file, size_t index, const std::string &dir, SegmentFetcher &fetcher,
                      const PROGRESSFUNC &progress = nullptr, size_t files = 1);

    // The name a subject gives a file, made safe for a folder: no "/", no
    // control characters, no leading dots, at most 200 bytes.
    static std::string fileName(const std::string &subject, size_t index);
    // The journal of a file being downloaded into `dir`.
    static std::string journalPath(const std::string &dir, const std::string &name);
    // The segments the journal of a file in `dir` holds as done (0 without one).
    static uint32_t journaled(const std::string &dir, const std::string &name);
    static constexpr const char *partSuffix = ".vmpart";
};
