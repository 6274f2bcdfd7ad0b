#include "storage/store_writer.h"

#include <utility>

#include "storage/storage_tree.h"

StoreWriter::StoreWriter(StorageTree &tree, long long node, Commit commit)
    : tree_(tree), node_(node), commit_(std::move(commit)), thread_([this] { run(); }) {}

StoreWriter::~StoreWriter() { finish(); }

void StoreWriter::enqueue(Job job) {
    bool wake;
    {
        std::unique_lock<std::mutex> l(mutex_);
        // Something is always let in, however large, so one big article passes.
        putterWaits_ = true;
        room_.wait(
            l, [&] { return failed_ || queue_.empty() || (queue_.size() < waitingMax && bytes_ < waitingBytesMax); });
        putterWaits_ = false;
        bytes_ += job.text.size();
        queue_.push_back(std::move(job));
        wake = writerWaits_;
    }
    if (wake) work_.notify_one();
}

bool StoreWriter::put(std::string text, MessageFile::NewRecord record, bool read, uint32_t number,
                      unsigned long dealtBefore) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (failed_ || ending_) return false;
    }
    Job job;
    job.text = std::move(text);
    job.record = std::move(record);
    job.read = read;
    job.number = number;
    job.dealt = dealtBefore;
    enqueue(std::move(job));
    std::lock_guard<std::mutex> l(mutex_);
    return !failed_;
}

void StoreWriter::commit(unsigned long lastDealt) {
    Job job;
    job.mark = true;
    job.dealt = lastDealt;
    enqueue(std::move(job));
}

bool StoreWriter::finish(Failure *failure) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        ending_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> l(mutex_);
    if (failure) *failure = failure_;
    return !failed_;
}

uint32_t StoreWriter::stored() {
    std::lock_guard<std::mutex> l(mutex_);
    return stored_;
}

void StoreWriter::flush(std::vector<MessageFile::NewFile> *files, bool *unread) {
    MessageFile::indexWrittenMany(*files);
    files->clear();
    if (*unread) tree_.unreadCallback(node_);
    *unread = false;
}

void StoreWriter::run() {
    std::vector<Job> batch;
    std::vector<MessageFile::NewFile> files;
    bool unread = false;
    for (;;) {
        batch.clear();
        {
            std::unique_lock<std::mutex> l(mutex_);
            if (queue_.empty() && !ending_) {
                // Idle: the network is slower than the disk, so what was
                // written may as well be shown now.
                if (unread) {
                    l.unlock();
                    tree_.unreadCallback(node_);
                    unread = false;
                    l.lock();
                }
                writerWaits_ = true;
                work_.wait(l, [&] { return !queue_.empty() || ending_; });
                writerWaits_ = false;
            }
            if (queue_.empty()) break; // ending
            batch.swap(queue_);
            bytes_ = 0;
            if (putterWaits_) room_.notify_one();
        }
        bool failed = false;
        uint32_t written = 0;
        for (Job &job : batch) {
            if (job.mark) {
                flush(&files, &unread);
                if (commit_) commit_(job.dealt);
                continue;
            }
            MessageFile::NewFile file;
            DiskFile::Error e = DiskFile::OK;
            if (!tree_.messageStore(node_, job.text, job.record, job.read, &file, &e, false)) {
                std::lock_guard<std::mutex> l(mutex_);
                failed_ = failed = true;
                failure_ = {job.number, e, job.dealt};
                break;
            }
            files.push_back(std::move(file));
            unread = unread || !job.read;
            ++written;
        }
        {
            std::lock_guard<std::mutex> l(mutex_);
            stored_ += written;
        }
        if (failed) {
            room_.notify_one();
            break;
        }
    }
    flush(&files, &unread);
}
