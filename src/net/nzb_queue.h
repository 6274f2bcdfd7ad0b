// The NZB jobs of the program's Downloads view: each NZB one job, run one at a
// time on a worker thread of the queue's own (the server gives one session to
// a job today), paused, resumed and removed from any thread. The list of jobs
// is kept in a folder (a copy of each NZB and a small state file), and each
// file's journal keeps its segments, so a program started again, or killed,
// resumes every unfinished job without fetching a segment twice.
//
// Net layer, over NzbSet; no Qt. Readers take rows() copies; `changed` is
// called on the worker thread after each step and must not block.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/nzb_set.h"

class NzbQueue {
public:
    enum State { QUEUED, RUNNING, PAUSED, DONE, FAILED };
    struct FileRow {
        std::string name;
        uint32_t done = 0, segments = 0;
        uint64_t bytes = 0;  // the NZB's article sizes, for the job's share
        std::string outcome; // once it ran: "complete", "3 segments missing", par2's word
    };
    struct JobRow {
        uint64_t id = 0;
        std::string title; // the NZB's file name
        std::string dir;   // where its files go
        State state = QUEUED;
        std::vector<FileRow> files;
        double rate = 0;         // bytes a second while it runs
        double secondsLeft = -1; // -1: not known
        std::string outcome;     // the job's check, or why it failed
        double fraction() const; // of its segments done
    };
    // Makes the fetcher a job runs with; `cancel` says when it must stop.
    using FETCHERFUNC = std::function<std::unique_ptr<SegmentFetcher>(std::function<bool()> cancel)>;

    // `listDir` keeps the jobs; they are read back and the unfinished go on.
    NzbQueue(const std::string &listDir, FETCHERFUNC fetcher, std::function<void()> changed);
    ~NzbQueue(); // stops the worker where it is; the jobs resume at the next start

    // Reads and checks the NZB, and queues it for `dir`; 0 with the reason when it cannot.
    uint64_t add(const std::string &nzbPath, const std::string &dir, std::string *error);
    void pause(uint64_t id);
    void resume(uint64_t id);
    // Stops the job and forgets it; its unfinished files and journals go with it.
    void remove(uint64_t id);
    std::vector<JobRow> rows() const;

    static bool isNzbName(const std::string &path);

private:
    struct Job;
    void work(std::stop_token stop);
    void save(const Job &job) const;
    void load();
    Job *find(uint64_t id);

    std::string listDir_;
    FETCHERFUNC fetcher_;
    std::function<void()> changed_;
    mutable std::mutex m_;
    std::condition_variable_any cv_;
    std::vector<std::unique_ptr<Job>> jobs_;
    uint64_t nextId_ = 1;
    std::jthread worker_;
};
