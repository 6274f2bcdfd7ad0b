#include "storage/text_search.h"

#include <sys/stat.h>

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

bool TextSearch::open(const std::string &root) { return index_.open(root); }

void TextSearch::close() {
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
    if (typeHasBody(data.type)) {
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

void TextSearch::stored(const char *path, long long node) {
    if (!path || !index_.isOpen()) return;
    TextIndex::Doc d;
    if (docRead(path, node, &d)) index_.update(d);
}

void TextSearch::storedMany(const std::vector<MessageFile::NewFile> &files) {
    if (files.empty() || !index_.isOpen()) return;
    std::vector<TextIndex::Doc> docs;
    docs.reserve(files.size());
    for (const MessageFile::NewFile &f : files) {
        TextIndex::Doc d;
        if (docRead(f.path, f.node, &d)) docs.push_back(std::move(d));
    }
    index_.update(docs);
}

void TextSearch::moved(const char *from, const char *to) {
    if (!from || !to || !index_.isOpen()) return;
    struct stat st;
    if (::stat(to, &st) == 0 && S_ISDIR(st.st_mode)) index_.renamedDir(from, to);
    else index_.renamed(from, to);
}

void TextSearch::removed(const char *path) {
    if (!path || !index_.isOpen()) return;
    // The path is gone: it may have been a file or a directory.
    index_.remove(path);
    index_.removeDir(path);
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
