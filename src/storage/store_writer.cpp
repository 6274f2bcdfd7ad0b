/*
 * Moves a group's downloaded articles through two queues: the caller fills queue_, the writer
 * thread stores the articles and passes what it wrote to batches_, and the index thread tells the
 * Message-ID index and runs the commit function. Commit marks travel in the same queue as the
 * articles, so their place in it decides what a commit covers. mutex_ guards both queues and the
 * flags, while disk and index work runs with it released. The first failed store ends the writer.
 */
#include "storage/store_writer.h"

#include <utility>

#include "settings/schema.h"
#include "storage/maintenance_thread.h"
#include "storage/storage_tree.h"

bool StoreWriter::newsgroup(StorageTree &tree, long long node) {
    StorageTree::Node n;
    return tree.nodeRead(&n, node) && n.type == NODE_GROUP;
}

StoreWriter::StoreWriter(StorageTree &tree, long long node, Commit commit)
    : tree_(tree), node_(node), commit_(std::move(commit)), compact_(storageCompactHeaders && newsgroup(tree, node)),
      writer_([this] { write(); }), indexer_([this] { index(); }) {}

StoreWriter::~StoreWriter() { finish(); }

void StoreWriter::enqueue(Job job) {
    bool wake;
    {
        std::unique_lock<std::mutex> l(mutex_);
        // Something is always let in, however large, so one big article passes.
        putterWaits_ = true;
        // Rows are small and go in thousands a transaction: the session reads
        // on while one is written.
        const size_t most = compact_ ? 2 * rowBatch : waitingMax;
        // The limits are tested before the job is added, so the bytes waiting can pass
        // waitingBytesMax by one job. With 64 files waiting the next put blocks; compact groups
        // allow 8000 jobs. failed_ ends the wait too, since nothing drains the queue after a
        // failure.
        room_.wait(l, [&] { return failed_ || queue_.empty() || (queue_.size() < most && bytes_ < waitingBytesMax); });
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
    // True means queued, not stored: a store that fails later shows in a following put or in
    // finish.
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
    // The writer goes first, because the index thread ends only after the writer has set written_.
    // A second call, as from the destructor after an explicit finish, finds neither thread
    // joinable and just reports the result again.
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
    // The counter carries over, so a mark with no files after the previous batch still commits the
    // number of the last file stored.
    next.counter = batch->counter;
    {
        std::lock_guard<std::mutex> l(mutex_);
        batches_.push_back(std::move(*batch));
    }
    indexWork_.notify_one();
    *batch = std::move(next);
}

bool StoreWriter::rowsFlush(unsigned long dealt) {
    // A dealt of 0 stores the rows and leaves the range where it was. With range_.last at 500, no
    // rows and a dealt of 520, an open store gets the new range alone; an unopened one is not
    // opened for it, and range_ keeps 520 for the next insert.
    const bool withRange = dealt > range_.last || !rows_.empty();
    if (dealt > range_.last) range_.last = uint32_t(dealt);
    if (rows_.empty() && (!withRange || !store_.isOpen())) return true;
    if (!store_.isOpen() && store_.open(dir_, true)) store_.bulk();
    if (!store_.isOpen()) {
        std::lock_guard<std::mutex> l(mutex_);
        failed_ = true;
        failure_ = {rows_.empty() ? 0 : rows_.front().number, DiskFile::WRITE_FAILED, dealt};
        rows_.clear();
        return false;
    }
    // A crosspost read in another group arrives read; one whose file is here
    // already is not stored again. The index is asked once for the batch and
    // only the Message-IDs it knows are looked at closer.
    std::vector<std::string> ids;
    ids.reserve(rows_.size());
    for (const GroupStore::NewRow &r : rows_) ids.push_back(r.msgid);
    std::vector<bool> known;
    MessageIdIndex *index = MaintenanceThread::instance().index();
    // Without an index, or when the lookup fails, every row counts as known, so each gets the
    // closer look and no duplicate is let through unasked.
    if (!index || !index->knownMany(ids, &known)) known.assign(ids.size(), true);
    size_t kept = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
        bool here = false;
        if (known[i] && MaintenanceThread::instance().messageSeen(rows_[i].msgid.c_str(), dir_.c_str(), &here))
            rows_[i].read = true;
        if (here) continue;
        // Closes the gaps in place: of rows A, B, C with B already here, C moves to slot 1 and the
        // resize leaves two. The test avoids moving a row onto itself.
        if (kept != i) rows_[kept] = std::move(rows_[i]);
        ++kept;
    }
    rows_.resize(kept);
    // The unread count moves by the rows that went in, bracketed so that a
    // recount meanwhile cannot count them twice.
    tree_.unreadOpen(node_);
    size_t added = 0, unread = 0;
    const bool ok = store_.insert(rows_, range_.last ? &range_ : nullptr, &added, &unread);
    // Told only after a successful insert and before unreadClose, so the bracket covers both the
    // rows and their delta.
    if (ok && unread) tree_.unreadAdd(node_, long(unread));
    tree_.unreadClose(node_);
    if (!ok) {
        std::lock_guard<std::mutex> l(mutex_);
        failed_ = true;
        failure_ = {rows_.empty() ? 0 : rows_.front().number, DiskFile::WRITE_FAILED, dealt};
    }
    rows_.clear();
    return ok;
}

void StoreWriter::write() {
    std::vector<Job> jobs;
    Batch batch;
    StorageTree::Node n;
    const bool known = tree_.nodeRead(&n, node_);
    batch.counter = known ? n.group.nextFile : 0;
    if (known) {
        dir_ = n.path;
        range_ = {n.group.indexFirst, n.group.indexLast};
        store_.charsetSet(n.group.charset);
    }
    for (bool failed = false; !failed;) {
        jobs.clear();
        {
            std::unique_lock<std::mutex> l(mutex_);
            if (queue_.empty() && !ending_) {
                // Idle: the network is slower than the disk, so what was
                // written may as well be indexed and shown now.
                if (!batch.files.empty() || !rows_.empty()) {
                    // rowsFlush and hand lock mutex_ themselves, and a std::mutex must not be
                    // locked twice by one thread. Jobs may arrive meanwhile, which is why the wait
                    // below tests the queue again.
                    l.unlock();
                    if (!rows_.empty() && !rowsFlush(0)) break;
                    hand(&batch);
                    l.lock();
                }
                writerWaits_ = true;
                work_.wait(l, [&] { return !queue_.empty() || ending_; });
                writerWaits_ = false;
            }
            if (queue_.empty()) break; // ending
            // Takes the whole queue in one go, so the caller can refill it while these jobs are
            // written; the limits count only what still waits.
            jobs.swap(queue_);
            bytes_ = 0;
            if (putterWaits_) room_.notify_one();
        }
        uint32_t written = 0;
        for (Job &job : jobs) {
            if (job.mark) {
                // Rows and their range first, then the node's range.
                if (compact_ && !rowsFlush(job.dealt)) {
                    failed = true;
                    break;
                }
                batch.mark = true;
                batch.dealt = job.dealt;
                // The mark closes the batch, so the files stored before it are indexed ahead of
                // its commit.
                hand(&batch);
                continue;
            }
            if (compact_ && job.record.type == typeNewsHeader) {
                // Rows gather across rounds of the loop. Without an idle pause, 10000 headers and
                // then a mark go in as 4000, 4000 and 2000, the last with the mark's range.
                rows_.push_back(
                    GroupStore::NewRow{job.number, std::move(job.record.msgid), std::move(job.text), job.read});
                ++written;
                if (rows_.size() >= rowBatch && !rowsFlush(0)) {
                    failed = true;
                    break;
                }
                continue;
            }
            MessageFile::NewFile file;
            DiskFile::Error e = DiskFile::OK;
            // The final false leaves the change notice to index(), which gives one for all the
            // batches it took together.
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
    // After a failure a caller may still be waiting for room that no one will make; it wakes, sees
    // failed_ and goes on.
    room_.notify_one();
    // Rows with no mark after them are still stored, but the range does not move for them.
    if (!rows_.empty()) rowsFlush(0);
    // Must come before written_ is set: the index thread leaves once it finds written_ set and no
    // batches, and would miss this one.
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
            // Reached with nothing queued only when written_ is set; batches left at the end are
            // worked off first, and the next round returns here.
            if (batches_.empty()) return;
            todo.swap(batches_);
        }
        bool unread = false;
        for (Batch &b : todo) {
            MessageFile::indexWrittenMany(b.files);
            unread = unread || b.unread;
            // Runs after the batch's files are indexed, on this thread and without mutex_ held.
            if (b.mark && commit_) commit_(b.dealt, b.counter);
        }
        todo.clear();
        if (unread) tree_.nodeChanged(node_);
    }
}
