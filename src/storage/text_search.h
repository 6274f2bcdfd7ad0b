// Full-text search over the stored articles: the storage side of TextIndex.
// It reads subject, author and body text of message files and keeps the index
// of the storage tree current; the maintenance thread calls it wherever the
// Message-ID index learns of a stored, moved or removed file, and from the
// walk that rebuilds it. Storage layer: uses files/, message/ and base/.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/text_index.h"
#include "storage/message_file.h"

class TextSearch {
public:
    static TextSearch &instance();

    bool open(const std::string &root);
    void close();
    TextIndex *index() { return &index_; }

    // The texts of one message file; false when it is no readable message.
    static bool docRead(const std::string &path, int64_t node, TextIndex::Doc *doc);

    // The changes are queued and carried out in their order by the indexing
    // thread, so that storing articles never waits for their text to be read:
    // reading and indexing the bodies took half the time of an article download.
    void stored(const char *path, long long node);
    void storedMany(const std::vector<MessageFile::NewFile> &files);
    void moved(const char *from, const char *to);
    void removed(const char *path);
    void removedMany(const std::vector<MessageFile::Removed> &files);
    // Waits until every queued change is in the index (tests, shutdown).
    void drain();

    // The rebuild walk: begin, one call per message file, end.
    bool walkWanted() const { return walking_ || index_.rebuildNeeded(); }
    void walkBegin();
    void walkFile(const std::string &path, int64_t node);
    void walkEnd(bool complete);

    // Scope by the storage tree's node: a folder or newsgroup (its files), a
    // server (everything under it), or everything. Hits verified on disk.
    bool search(const std::string &query, TextIndex::Scope scope, const std::string &dir, size_t limit,
                std::vector<TextIndex::Hit> *hits);

private:
    struct Op {
        enum Kind { STORE, MOVE, REMOVE } kind;
        std::string path, to;
        int64_t node = -1;
    };
    void queue(std::vector<Op> ops);
    void work(std::stop_token stop);
    void apply(std::vector<Op> &ops);

    TextIndex index_;
    std::mutex queueLock_;
    std::condition_variable_any queued_, drained_;
    std::deque<Op> ops_;
    bool busy_ = false;
    static constexpr size_t missedMax = 1000;
    std::vector<std::string> missed_; // the indexing thread's: stores whose file had moved on
    std::jthread worker_;
    // The walk's reader is also the Message-ID index's check of its hits,
    // which any thread may run.
    std::atomic<bool> walking_{false};
    std::mutex walkLock_;
    std::vector<TextIndex::Doc> walkDocs_;
};
