#include "storage/posting_nzb.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "message/yenc_decoder.h"
#include "storage/draft.h"
#include "storage/message_file.h"

namespace {

// The yEnc part a stored article's body begins, when it has one (a header
// kept without its body has none).
bool yencBegin(const std::string &path, YencDecoder::Begin *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char line[4096];
    bool body = false, found = false;
    // The "=ybegin" line is near the top of the body: a few hundred lines at most.
    for (int n = 0; !found && n < 500 && fgets(line, sizeof line, f); ++n) {
        std::string_view l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
        if (!body) body = l.empty();
        else if (YencDecoder::isBeginLine(l)) found = YencDecoder::lineBegin(l, out);
    }
    fclose(f);
    return found;
}

// "... (3/7)" at the end of a subject: 3.
bool subjectPart(const std::string &subject, uint32_t *part) {
    size_t close = subject.rfind(')');
    size_t open = close == std::string::npos ? std::string::npos : subject.rfind('(', close);
    unsigned a = 0, b = 0;
    char end = 0;
    if (open == std::string::npos || sscanf(subject.c_str() + open, "(%u/%u%c", &a, &b, &end) != 3 || end != ')' ||
        a == 0)
        return false;
    *part = a;
    return true;
}

// A record's string; the mark of a field that is absent reads empty.
std::string text(const char *s) { return !s || strcmp(s, MessageFile::noneStr) == 0 ? "" : s; }

} // namespace

bool PostingNzb::build(const std::vector<std::string> &paths, NzbFile *out, std::vector<std::string> *problems) {
    *out = NzbFile();
    std::map<std::string, size_t> byName; // file name -> its entry
    for (const std::string &path : paths) {
        MessageFile::Data d;
        if (!MessageFile::fileData(&d, path.c_str())) {
            problems->push_back(path + ": it is no stored message");
            continue;
        }
        std::string msgid = text(d.msgid), subject = text(d.subject);
        std::string author = text(d.author), email = text(d.email), groups = text(d.newsgroups);
        uint64_t bytes = d.size;
        int64_t date = d.dateTime / 1000000;
        MessageFile::fileFree(&d);
        if (msgid.size() >= 2 && msgid.front() == '<' && msgid.back() == '>') msgid = msgid.substr(1, msgid.size() - 2);
        if (msgid.empty()) {
            problems->push_back(path + ": it has no Message-ID (not posted yet?)");
            continue;
        }
        YencDecoder::Begin b;
        uint32_t number = 0;
        std::string name;
        if (yencBegin(path, &b)) {
            number = b.part ? b.part : 1;
            name = b.name;
        } else if (subjectPart(subject, &number)) {
            name = NzbFile::subjectName(subject);
        } else {
            problems->push_back(path + ": no part of a binary posting (no yEnc data, no \"(i/N)\" in its subject)");
            continue;
        }
        auto [it, fresh] = byName.try_emplace(name, out->files.size());
        if (fresh) {
            NzbFile::File &f = out->files.emplace_back();
            f.subject = subject;
            f.poster = email.empty() ? author : author.empty() ? email : author + " <" + email + ">";
            f.groups = Draft::newsgroupsSplit(groups);
        }
        NzbFile::File &f = out->files[it->second];
        if (f.date == 0 || (date > 0 && date < f.date)) f.date = date;
        // The first part's subject names the file, as posting writes it.
        if (number == 1) f.subject = subject;
        f.segments.push_back({number, bytes, msgid});
    }
    for (NzbFile::File &f : out->files) {
        NzbFile::Problems p = NzbFile::check(&f);
        if (p.any()) problems->push_back(NzbFile::subjectName(f.subject) + ": " + p.text());
    }
    return !out->files.empty();
}
