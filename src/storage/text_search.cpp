#include "storage/text_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "files/text_file.h"
#include "message/message_format.h"
#include "storage/message_content.h"

namespace {
constexpr size_t walkBatch = 200;

std::string str(const char *s) { return s && strcmp(s, MessageFile::noneStr) != 0 ? std::string(s) : std::string(); }
} // namespace

TextSearch &TextSearch::instance() {
    static TextSearch *one = new TextSearch;
    return *one;
}

bool TextSearch::open(const std::string &root) {
    bool ok = index_.open(root);
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token st) { work(st); });
    return ok;
}

void TextSearch::close() {
    // What was queued still goes in before the index closes.
    if (worker_.joinable()) {
        drain();
        worker_.request_stop();
        worker_.join();
    }
    {
        std::lock_guard<std::mutex> g(walkLock_);
        walkDocs_.clear();
        walking_ = false;
    }
    index_.close();
}

bool TextSearch::docRead(const std::string &path, int64_t node, TextIndex::Doc *doc) {
    *doc = TextIndex::Doc();
    doc->path = path;
    doc->node = node;
    MessageFile::Data data;
    TextFile f;
    if (MessageFile::fileOpen(&f, path.c_str(), &data, TextFile::READ, 4096) != DiskFile::OK) return false;
    doc->subject = str(data.subject);
    doc->author = str(data.author);
    std::string email = str(data.email);
    if (!email.empty()) doc->author += (doc->author.empty() ? "" : " ") + email;
    // A fetched body is written while the file still says "marked" (its kind
    // changes once the attributes are in), and this is the one read the store
    // asks for: so a marked file's body is read too, it is merely empty when
    // none has come yet.
    if (typeHasBody(data.type) || data.type == typeNewsMarked) {
        // Decoded text, signature left out; attachment data is passed over.
        MessageContent::fileRead(
            &f, data.charset,
            [](void *c, const char *line) {
                auto *body = static_cast<std::string *>(c);
                body->append(line);
                if (body->empty() || body->back() != '\n') body->push_back('\n');
                return body->size() < TextIndex::bodyMax;
            },
            nullptr, nullptr, &doc->body, 0, false, false, nullptr);
    }
    f.close();
    MessageFile::fileFree(&data);
    return true;
}

void TextSearch::queue(std::vector<Op> ops) {
    if (ops.empty() || !index_.isOpen()) return;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        for (Op &o : ops) ops_.push_back(std::move(o));
    }
    queued_.notify_one();
}

void TextSearch::stored(const char *path, long long node) {
    if (path) queue({Op{Op::STORE, path, "", node}});
}

void TextSearch::storedMany(const std::vector<MessageFile::NewFile> &files) {
    std::vector<Op> ops;
    ops.reserve(files.size());
    for (const MessageFile::NewFile &f : files) ops.push_back(Op{Op::STORE, f.path, "", f.node});
    queue(std::move(ops));
}

void TextSearch::moved(const char *from, const char *to) {
    if (from && to) queue({Op{Op::MOVE, from, to, -1}});
}

void TextSearch::removed(const char *path) {
    if (path) queue({Op{Op::REMOVE, path, "", -1}});
}

void TextSearch::removedMany(const std::vector<MessageFile::Removed> &files) {
    std::vector<Op> ops;
    ops.reserve(files.size());
    for (const MessageFile::Removed &f : files) ops.push_back(Op{Op::REMOVE, f.path, "", -1});
    queue(std::move(ops));
}

void TextSearch::drain() {
    std::unique_lock<std::mutex> g(queueLock_);
    drained_.wait(g, [this] { return ops_.empty() && !busy_; });
}

void TextSearch::work(std::stop_token stop) {
    for (;;) {
        std::vector<Op> ops;
        {
            std::unique_lock<std::mutex> g(queueLock_);
            queued_.wait(g, stop, [this] { return !ops_.empty(); });
            if (ops_.empty()) return; // stop requested, nothing left
            // Up to 500 at a time: one transaction each. Removals read no
            // file and take more: each commit writes every page it touched.
            while (!ops_.empty() && ops.size() < (ops_.front().kind == Op::REMOVE ? 20000u : 500u)) {
                ops.push_back(std::move(ops_.front()));
                ops_.pop_front();
            }
            busy_ = true;
        }
        apply(ops);
        {
            std::lock_guard<std::mutex> g(queueLock_);
            busy_ = false;
            // A file found gone may have moved on disk before its move was
            // queued: an empty queue does not mean the move will not come. The
            // oldest are let go once there are many.
            if (missed_.size() > missedMax) missed_.erase(missed_.begin(), missed_.end() - missedMax);
        }
        drained_.notify_all();
    }
}

void TextSearch::apply(std::vector<Op> &ops) {
    std::vector<TextIndex::Doc> docs;
    std::vector<std::string> gone;
    // What came before an operation goes in first, in order; removals in a row
    // share one transaction.
    auto flush = [&] {
        if (!docs.empty()) index_.update(docs);
        docs.clear();
        if (!gone.empty()) index_.removeMany(gone);
        gone.clear();
    };
    for (Op &o : ops) {
        if (o.kind == Op::STORE) {
            TextIndex::Doc d;
            if (!gone.empty()) flush();
            if (docRead(o.path, o.node, &d)) docs.push_back(std::move(d));
            // Moved on before it was read: the move further on finds it.
            else if (::access(o.path.c_str(), F_OK) != 0) missed_.push_back(o.path);
            continue;
        }
        if (o.kind == Op::MOVE) {
            flush();
            struct stat st;
            if (::stat(o.to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                index_.renamedDir(o.path, o.to);
                std::string prefix = o.path + "/";
                for (auto it = missed_.begin(); it != missed_.end();) {
                    if (it->compare(0, prefix.size(), prefix) != 0) {
                        ++it;
                        continue;
                    }
                    TextIndex::Doc d;
                    if (docRead(o.to + it->substr(o.path.size()), -1, &d)) index_.update(d);
                    it = missed_.erase(it);
                }
            } else {
                // The file is read where it went: the path it left (a scratch
                // file's) may hold another article by now.
                index_.remove(o.path);
                TextIndex::Doc d;
                if (docRead(o.to, int64_t(st.st_ino), &d)) index_.update(d);
                missed_.erase(std::remove(missed_.begin(), missed_.end(), o.path), missed_.end());
            }
        } else {
            if (!docs.empty()) flush();
            // The path is gone: it may have been a file or a directory.
            gone.push_back(std::move(o.path));
        }
    }
    flush();
}

void TextSearch::walkBegin() {
    if (!index_.isOpen()) return;
    std::lock_guard<std::mutex> g(walkLock_);
    walkDocs_.clear();
    walking_ = true;
    index_.rebuildBegin();
}

void TextSearch::walkFile(const std::string &path, int64_t node) {
    if (!walking_) return;
    TextIndex::Doc d;
    if (!docRead(path, node, &d)) return;
    std::vector<TextIndex::Doc> full;
    {
        std::lock_guard<std::mutex> g(walkLock_);
        if (!walking_) return;
        walkDocs_.push_back(std::move(d));
        if (walkDocs_.size() >= walkBatch) full.swap(walkDocs_);
    }
    if (!full.empty()) index_.update(full);
}

void TextSearch::walkEnd(bool complete) {
    std::vector<TextIndex::Doc> rest;
    {
        std::lock_guard<std::mutex> g(walkLock_);
        if (!walking_) return;
        rest.swap(walkDocs_);
        walking_ = false;
    }
    if (!rest.empty()) index_.update(rest);
    index_.rebuildEnd(complete);
}

bool TextSearch::search(const std::string &query, TextIndex::Scope scope, const std::string &dir, size_t limit,
                        std::vector<TextIndex::Hit> *hits) {
    return index_.search(query, scope, dir, limit, hits);
}
