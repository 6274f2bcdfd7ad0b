/*
 * Keeps a list of NZB downloads, on disk and in memory, and works through it with one background
 * thread. add() stores a copy of the NZB and a small state file under a new id, load() rebuilds
 * the list from these at start, and work() takes the first queued job, passes it to NzbSet::run()
 * and records the result. m_ guards the list and its rows; pause() and remove() set flags that the
 * worker's cancel function reads during the fetch. changed_ is called with m_ released, from the
 * worker thread as well as from callers, so it may call rows().
 */
#include "net/nzb_queue.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// The queue's own record of a download. The row is what callers get copies of; the parsed NZB is
// filled in before the job joins the list, so the worker can read it without the lock. The flags
// are read and written under m_.
struct NzbQueue::Job {
    JobRow row;
    NzbFile nzb;
    bool stopAsked = false; // pause or remove: the fetch ends at the next segment
    bool removed = false;
};

namespace {

// A file that cannot be read gives an empty string, not an error.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// RUNNING has no word of its own and is written as "queued", so a download cut off by the end of
// the program starts again at the next load.
const char *stateWord(NzbQueue::State s) {
    switch (s) {
    case NzbQueue::PAUSED: return "paused";
    case NzbQueue::DONE: return "done";
    case NzbQueue::FAILED: return "failed";
    default: return "queued";
    }
}

// Writes through a temporary name, so a kill leaves the old state or the new.
bool writeFile(const std::string &path, const std::string &text) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        // A failed write returns before the rename, so the old file stays as it was. The inner
        // scope closes the stream before the new file takes the name.
        if (!out.flush()) return false;
    }
    return rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace

// Counts segments, not bytes: 30 of 100 in one file and 50 of 100 in another give 0.4. Without
// segments it is 0 rather than a division by zero.
double NzbQueue::JobRow::fraction() const {
    uint64_t done = 0, all = 0;
    for (const FileRow &f : files) {
        done += f.done;
        all += f.segments;
    }
    return all ? double(done) / double(all) : 0;
}

bool NzbQueue::isNzbName(const std::string &path) {
    // The length must exceed 4, so a bare ".nzb" is not accepted. Upper and lower case are alike.
    return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".nzb") == 0;
}

NzbQueue::NzbQueue(const std::string &listDir, FETCHERFUNC fetcher, std::function<void()> changed)
    : listDir_(listDir), fetcher_(std::move(fetcher)), changed_(std::move(changed)) {
    std::error_code ec;
    fs::create_directories(listDir_, ec);
    // Runs before the worker exists, which is why load() touches jobs_ and nextId_ without taking
    // m_.
    load();
    worker_ = std::jthread([this](std::stop_token st) { work(st); });
}

NzbQueue::~NzbQueue() {
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto &j : jobs_) j->stopAsked = true;
    }
    worker_.request_stop();
    cv_.notify_all();
    // The thread uses this object's members and may still call changed_ until the join returns, so
    // the join has to come before they are destroyed.
    if (worker_.joinable()) worker_.join();
}

// Once the worker runs, the caller must hold m_, since the row is read here. The keys must match
// the ones load() looks for.
void NzbQueue::save(const Job &job) const {
    std::string base = listDir_ + "/job-" + std::to_string(job.row.id);
    writeFile(base + ".state", "dir " + job.row.dir + "\nstate " + stateWord(job.row.state) + "\ntitle " +
                                   job.row.title + "\noutcome " + job.row.outcome + "\n");
}

void NzbQueue::load() {
    std::error_code ec;
    std::vector<std::pair<uint64_t, std::string>> found;
    for (const fs::directory_entry &e : fs::directory_iterator(listDir_, ec)) {
        std::string name = e.path().filename().string();
        unsigned long long id = 0;
        // sscanf() reports success as soon as the number is read, whatever follows. Building the
        // name again from the id rejects "job-5.state.tmp" and "job-007.state".
        if (sscanf(name.c_str(), "job-%llu.state", &id) == 1 && name == "job-" + std::to_string(id) + ".state")
            found.emplace_back(id, e.path().string());
    }
    // Sorted by number, so jobs run in the order they were added; by name, job-10 would come
    // before job-2.
    std::sort(found.begin(), found.end());
    for (const auto &[id, path] : found) {
        auto job = std::make_unique<Job>();
        job->row.id = id;
        std::istringstream in(slurp(path));
        for (std::string line; std::getline(in, line);) {
            // Split at the first space alone, so a folder such as "/data/my files" keeps its own
            // spaces.
            size_t sp = line.find(' ');
            std::string key = line.substr(0, sp), value = sp == std::string::npos ? "" : line.substr(sp + 1);
            if (key == "dir") job->row.dir = value;
            else if (key == "title") job->row.title = value;
            else if (key == "outcome") job->row.outcome = value;
            else if (key == "state")
                job->row.state = value == "paused"   ? PAUSED
                                 : value == "done"   ? DONE
                                 : value == "failed" ? FAILED
                                                     : QUEUED;
        }
        std::string error;
        std::string nzbPath = listDir_ + "/job-" + std::to_string(id) + ".nzb";
        if (job->row.dir.empty() || !NzbFile::parse(slurp(nzbPath), &job->nzb, &error)) continue;
        for (size_t i = 0; i < job->nzb.files.size(); ++i) {
            FileRow f;
            f.name = NzbJob::fileName(job->nzb.files[i].subject, i);
            f.segments = uint32_t(job->nzb.files[i].segments.size());
            for (const NzbFile::Segment &seg : job->nzb.files[i].segments) f.bytes += seg.bytes;
            struct stat st;
            // A file under its finished name counts as done in full; otherwise the journal tells
            // how many segments are there. This way the progress shown after a restart does not
            // begin at 0.
            f.done = stat((job->row.dir + "/" + f.name).c_str(), &st) == 0 ? f.segments
                                                                           : NzbJob::journaled(job->row.dir, f.name);
            job->row.files.push_back(f);
        }
        nextId_ = std::max<uint64_t>(nextId_, id + 1);
        jobs_.push_back(std::move(job));
    }
}

// Returns the new id, or 0 with the reason in *error. Reading and parsing happen before m_ is
// taken, so a large NZB does not hold up the worker or rows().
uint64_t NzbQueue::add(const std::string &nzbPath, const std::string &dir, std::string *error) {
    std::string text;
    struct stat st;
    if (stat(nzbPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "'" + nzbPath + "' cannot be read";
        return 0;
    }
    // Tested by the size on disk, before the whole file is read into memory.
    if (uint64_t(st.st_size) > NzbFile::sizeMax) {
        *error = "'" + nzbPath + "' is too large for an NZB";
        return 0;
    }
    text = slurp(nzbPath);
    auto job = std::make_unique<Job>();
    if (!NzbFile::parse(text, &job->nzb, error)) {
        *error = "'" + nzbPath + "': " + *error;
        return 0;
    }
    job->row.title = fs::path(nzbPath).filename().string();
    job->row.dir = dir;
    for (size_t i = 0; i < job->nzb.files.size(); ++i) {
        FileRow f;
        f.name = NzbJob::fileName(job->nzb.files[i].subject, i);
        f.segments = uint32_t(job->nzb.files[i].segments.size());
        for (const NzbFile::Segment &s : job->nzb.files[i].segments) f.bytes += s.bytes;
        job->row.files.push_back(f);
    }
    uint64_t id;
    {
        std::lock_guard<std::mutex> g(m_);
        id = job->row.id = nextId_++;
        // The NZB is written before the state file. load() looks for state files, so a kill
        // between the two leaves an NZB that is not listed, rather than a job without its NZB.
        if (!writeFile(listDir_ + "/job-" + std::to_string(id) + ".nzb", text)) {
            *error = "the list of downloads in '" + listDir_ + "' cannot be written";
            return 0;
        }
        save(*job);
        jobs_.push_back(std::move(job));
    }
    // Wakes the worker, which may be waiting with nothing queued.
    cv_.notify_all();
    if (changed_) changed_();
    return id;
}

// The caller must hold m_, and use the pointer no longer than that. Jobs marked as removed are not
// found, so pause() and resume() ignore them.
NzbQueue::Job *NzbQueue::find(uint64_t id) {
    for (auto &j : jobs_)
        if (j->row.id == id && !j->removed) return j.get();
    return nullptr;
}

void NzbQueue::pause(uint64_t id) {
    {
        std::lock_guard<std::mutex> g(m_);
        Job *j = find(id);
        // A finished job stays finished; a failed one may be paused.
        if (!j || j->row.state == DONE) return;
        j->row.state = PAUSED;
        j->stopAsked = true;
        j->row.rate = 0;
        // -1 stands for no estimate.
        j->row.secondsLeft = -1;
        save(*j);
    }
    if (changed_) changed_();
}

void NzbQueue::resume(uint64_t id) {
    {
        std::lock_guard<std::mutex> g(m_);
        Job *j = find(id);
        // Acts on paused and failed jobs alone, so a job that is queued, running or done is left
        // as it is.
        if (!j || (j->row.state != PAUSED && j->row.state != FAILED)) return;
        j->row.state = QUEUED;
        j->stopAsked = false;
        save(*j);
    }
    cv_.notify_all();
    if (changed_) changed_();
}

void NzbQueue::remove(uint64_t id) {
    bool running = false;
    {
        std::lock_guard<std::mutex> g(m_);
        Job *j = find(id);
        if (!j) return;
        // From here on find() and rows() pass the job over.
        j->removed = j->stopAsked = true;
        running = j->row.state == RUNNING;
        std::string base = listDir_ + "/job-" + std::to_string(id);
        // The state file goes first: load() starts from it, so a kill before the second unlink
        // does not bring the job back.
        unlink((base + ".state").c_str());
        unlink((base + ".nzb").c_str());
        if (!running) {
            // What it left unfinished goes; finished files stay.
            for (const FileRow &f : j->row.files) {
                unlink((j->row.dir + "/" + f.name + NzbJob::partSuffix).c_str());
                unlink(NzbJob::journalPath(j->row.dir, f.name).c_str());
            }
            jobs_.erase(std::find_if(jobs_.begin(), jobs_.end(), [&](auto &p) { return p.get() == j; }));
        }
    }
    if (changed_) changed_();
}

// Returns copies made under the lock, so the caller can use them while the worker goes on changing
// the originals.
std::vector<NzbQueue::JobRow> NzbQueue::rows() const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<JobRow> out;
    for (const auto &j : jobs_)
        if (!j->removed) out.push_back(j->row);
    return out;
}

// Runs one job at a time until a stop is requested. m_ is held to pick a job, for each progress
// update and to record the result, but not during the download, or pause() and rows() would have
// to wait for its end.
void NzbQueue::work(std::stop_token stop) {
    for (;;) {
        Job *job = nullptr;
        {
            std::unique_lock<std::mutex> g(m_);
            cv_.wait(g, stop, [&] {
                for (auto &j : jobs_)
                    if (j->row.state == QUEUED && !j->removed) return true;
                return false;
            });
            // The wait also ends on a stop request, with or without a queued job, so this comes
            // before one is picked.
            if (stop.stop_requested()) return;
            for (auto &j : jobs_)
                if (j->row.state == QUEUED && !j->removed) {
                    job = j.get();
                    break;
                }
            if (!job) continue;
            // State and flag change under the same lock as the choice, so a pause() that comes
            // right after is not overwritten.
            job->row.state = RUNNING;
            job->stopAsked = false;
        }
        if (changed_) changed_();
        // The Job stays in jobs_ while it runs: remove() leaves a running one to us.
        auto cancel = [this, job, &stop] {
            // Takes m_, which is not recursive: code that already holds it must not call cancel.
            std::lock_guard<std::mutex> g(m_);
            return job->stopAsked || stop.stop_requested();
        };
        std::unique_ptr<SegmentFetcher> fetcher = fetcher_(cancel);
        const auto began = std::chrono::steady_clock::now();
        uint64_t bytes = 0;
        NzbSet::Result result;
        if (fetcher) {
            result = NzbSet::run(
                job->nzb, job->row.dir, *fetcher,
                [&](const NzbJob::Progress &p) {
                    {
                        std::lock_guard<std::mutex> g(m_);
                        // Segments is overwritten too, because a run also counts those the NZB
                        // lacks, while add() and load() count the listed ones.
                        if (p.file < job->row.files.size()) {
                            job->row.files[p.file].done = p.done;
                            job->row.files[p.file].segments = p.segments;
                        }
                        bytes = std::max(bytes, p.bytes);
                        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                        // Segments left at the pace of this run.
                        uint64_t left = 0, doneNow = 0;
                        // min() keeps the unsigned subtraction from wrapping: 12 done of 10 gives
                        // 0 left, not a huge number.
                        for (const FileRow &f : job->row.files) left += f.segments - std::min(f.done, f.segments);
                        for (const FileRow &f : job->row.files) doneNow += f.done;
                        job->row.rate = s > 0.2 ? double(p.bytes) / s : 0;
                        job->row.secondsLeft = s > 0.2 && p.done > 0 && doneNow > 0
                                                   ? s * double(left) / double(std::max<uint64_t>(doneNow, 1))
                                                   : -1;
                    }
                    if (changed_) changed_();
                },
                [&](const NzbJob::Result &r) {
                    std::lock_guard<std::mutex> g(m_);
                    // Results are matched by name, as they carry no index. 3 missing and 2 failed
                    // segments read as "5 segments lacking".
                    for (FileRow &f : job->row.files)
                        if (f.name == r.name) {
                            if (r.complete || r.existed) {
                                f.outcome = r.existed ? "already there" : "complete";
                                f.done = f.segments;
                            } else if (!r.error.empty()) {
                                f.outcome = r.error;
                            } else {
                                f.outcome = std::to_string(r.missing.size() + r.failed.size()) + " segments lacking";
                            }
                        }
                });
        }
        const bool hadFetcher = fetcher != nullptr;
        // The fetcher goes before m_ is taken and before the job can be erased: it was given
        // cancel, which locks m_ and points to the job.
        fetcher.reset();
        bool removed = false;
        {
            std::lock_guard<std::mutex> g(m_);
            removed = job->removed;
            job->row.rate = 0;
            job->row.secondsLeft = -1;
            // The par2 verdict comes after the per-file results and replaces their text. A
            // repaired file counts as done even if some of its segments did not come.
            for (const NzbSet::FileCheck &c : result.checked)
                for (FileRow &f : job->row.files)
                    if (f.name == c.name) {
                        f.outcome = "par2: " + c.state;
                        if (c.state == "good" || c.state == "repaired") f.done = f.segments;
                    }
            if (!hadFetcher) {
                job->row.state = FAILED;
                job->row.outcome = "no server to fetch from";
            } else if (job->stopAsked || stop.stop_requested()) {
                // Paused (or the program is ending): the journals hold what came.
                if (job->row.state == RUNNING) job->row.state = stop.stop_requested() ? QUEUED : PAUSED;
            } else {
                job->row.state = result.complete() ? DONE : FAILED;
                job->row.outcome = NzbSet::checkText(result.check);
                if (!result.note.empty()) job->row.outcome += "; " + result.note;
            }
            // The fetch is over by now, so nothing writes these files again after they are
            // deleted.
            if (removed) {
                for (const FileRow &f : job->row.files) {
                    unlink((job->row.dir + "/" + f.name + NzbJob::partSuffix).c_str());
                    unlink(NzbJob::journalPath(job->row.dir, f.name).c_str());
                }
                jobs_.erase(std::find_if(jobs_.begin(), jobs_.end(), [&](auto &p) { return p.get() == job; }));
            } else if (!stop.stop_requested()) {
                save(*job);
            }
        }
        if (changed_) changed_();
        if (stop.stop_requested()) return;
    }
}
