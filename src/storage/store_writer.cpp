#include "storage/store_writer.h"

#include <utility>

#include "storage/storage_tree.h"

StoreWriter::StoreWriter(StorageTree &tree, long long node, Commit commit)
    : tree_(tree), node_(node), commit_(std::move(commit)), writer_([this] { write(); }),
      indexer_([this] { index(); }) {}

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
    if (writer_.joinable()) writer_.join();
    if (indexer_.joinable()) indexer_.join();
    std::lock_guard<std::mutex> l(mutex_);
    if (failure) *failure = failure_;
    return !failed_;
}

uint32_t StoreWriter::stored() {
    std::lock_guard<std::mutex> l(mutex_);
    return stored_;
}

void StoreWriter::hand(Batch *batch) {
    Batch next;
    next.counter = batch->counter;
    {
        std::lock_guard<std::mutex> l(mutex_);
        batches_.push_back(std::move(*batch));
    }
    indexWork_.notify_one();
    *batch = std::move(next);
}

void StoreWriter::write() {
    std::vector<Job> jobs;
    Batch batch;
    StorageTree::Node n;
    batch.counter = tree_.nodeRead(&n, node_) ? n.group.nextFile : 0;
    for (bool failed = false; !failed;) {
        jobs.clear();
        {
            std::unique_lock<std::mutex> l(mutex_);
            if (queue_.empty() && !ending_) {
                // Idle: the network is slower than the disk, so what was
                // written may as well be indexed and shown now.
                if (!batch.files.empty()) {
                    l.unlock();
                    hand(&batch);
                    l.lock();
                }
                writerWaits_ = true;
                work_.wait(l, [&] { return !queue_.empty() || ending_; });
                writerWaits_ = false;
            }
            if (queue_.empty()) break; // ending
            jobs.swap(queue_);
            bytes_ = 0;
            if (putterWaits_) room_.notify_one();
        }
        uint32_t written = 0;
        for (Job &job : jobs) {
            if (job.mark) {
                batch.mark = true;
                batch.dealt = job.dealt;
                hand(&batch);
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
            batch.counter = uint32_t(file.number);
            batch.unread = batch.unread || !job.read;
            batch.files.push_back(std::move(file));
            ++written;
        }
        std::lock_guard<std::mutex> l(mutex_);
        stored_ += written;
    }
    room_.notify_one();
    hand(&batch);
    {
        std::lock_guard<std::mutex> l(mutex_);
        written_ = true;
    }
    indexWork_.notify_one();
}

void StoreWriter::index() {
    std::vector<Batch> todo;
    for (;;) {
        {
            std::unique_lock<std::mutex> l(mutex_);
            indexWork_.wait(l, [&] { return !batches_.empty() || written_; });
            if (batches_.empty()) return;
            todo.swap(batches_);
        }
        bool unread = false;
        for (Batch &b : todo) {
            MessageFile::indexWrittenMany(b.files);
            unread = unread || b.unread;
            if (b.mark && commit_) commit_(b.dealt, b.counter);
        }
        todo.clear();
        if (unread) tree_.nodeChanged(node_);
    }
}
