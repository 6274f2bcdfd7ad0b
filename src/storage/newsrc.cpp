/*
 * Turns newsrc text into group lines and back, and applies such lines to the storage tree. Text
 * goes from parse through rangesParse and number to normal, so the ranges come out sorted and
 * disjoint, which rangesHave depends on. Import and export tie an article number to a stored file
 * by walking the group's folder and reading the Xref field of each unread file. Nothing is kept
 * here between calls; the state lives in the tree and the message files.
 */
#include "storage/newsrc.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "storage/maintenance_thread.h"
#include "storage/message_file.h"

namespace Newsrc {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Ten characters at most keep v below 10^10, so the 64-bit value cannot wrap before the UINT32_MAX
// test: "4294967295" passes, "4294967296" fails. On false *out is left as it was.
bool number(std::string_view s, uint32_t *out) {
    s = trim(s);
    if (s.empty() || s.size() > 10) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > UINT32_MAX) return false;
    *out = uint32_t(v);
    return true;
}

// Sorted, overlapping and touching ranges joined.
Ranges normal(Ranges r) {
    std::sort(r.begin(), r.end());
    Ranges out;
    for (const auto &p : r) {
        // After the sort a range can only touch or overlap the last one kept: 1-3 and 4-6 become
        // 1-6. The sum is 64-bit because UINT32_MAX + 1 would wrap to 0 in 32 bits and the join
        // would be missed.
        if (!out.empty() && uint64_t(p.first) <= uint64_t(out.back().second) + 1)
            out.back().second = std::max(out.back().second, p.second);
        else out.push_back(p);
    }
    return out;
}

// The header of a message file up to its empty line, for its Xref field.
std::string xrefOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string line, value;
    bool inXref = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        // A folded field goes on in lines that start with a blank; joining them lets xrefNumber
        // find the groups listed there.
        if (inXref && (line[0] == ' ' || line[0] == '\t')) {
            value += " " + line;
            continue;
        }
        inXref = line.size() > 5 && Text::cmpn(line.c_str(), "Xref:", 5, false) == 0;
        if (inXref) value = line.substr(5);
    }
    return value;
}

} // namespace

Ranges rangesParse(std::string_view text) {
    Ranges r;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view piece = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // A lone "503" becomes 503-503. "5-" fails because its second number is empty, "9-3"
        // because it runs backwards; both are dropped without a report.
        size_t dash = piece.find('-');
        uint32_t a, b;
        if (dash == std::string_view::npos) {
            if (number(piece, &a)) r.push_back({a, a});
        } else if (number(piece.substr(0, dash), &a) && number(piece.substr(dash + 1), &b) && a <= b) {
            r.push_back({a, b});
        }
    }
    return normal(std::move(r));
}

std::string rangesFormat(const Ranges &ranges) {
    std::string out;
    for (const auto &p : ranges) {
        if (!out.empty()) out += ',';
        out += std::to_string(p.first);
        if (p.second != p.first) out += "-" + std::to_string(p.second);
    }
    return out;
}

bool rangesHave(const Ranges &ranges, uint32_t n) {
    // The pair (n, UINT32_MAX) sorts after the ranges that start at n or below, so the range
    // before `it` is the sole candidate. With 1-5,7-9 and n = 6 that is 1-5, which ends too early.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(n, UINT32_MAX));
    return it != ranges.begin() && std::prev(it)->first <= n && n <= std::prev(it)->second;
}

std::vector<Line> parse(std::string_view text, size_t *skipped) {
    std::vector<Line> out;
    size_t bad = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view l = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (l.empty()) continue;
        size_t mark = l.find_first_of(":!");
        // "options ..." lines and comments are no groups.
        if (mark == std::string_view::npos || mark == 0 || l[0] == '#') {
            bad++;
            continue;
        }
        Line e;
        e.group = std::string(trim(l.substr(0, mark)));
        e.subscribed = l[mark] == ':';
        e.read = rangesParse(l.substr(mark + 1));
        // An options line may hold a colon and get this far; the blank inside its name part gives
        // it away.
        if (e.group.find_first_of(" \t") != std::string::npos) {
            bad++;
            continue;
        }
        out.push_back(std::move(e));
    }
    if (skipped) *skipped = bad;
    return out;
}

std::string format(const std::vector<Line> &lines) {
    std::string out;
    for (const Line &l : lines) {
        out += l.group + (l.subscribed ? ":" : "!");
        std::string r = rangesFormat(l.read);
        if (!r.empty()) out += " " + r;
        out += '\n';
    }
    return out;
}

uint32_t xrefNumber(std::string_view xref, std::string_view group) {
    xref = trim(xref);
    size_t at = 0;
    bool first = true; // the first word names the host
    while (at < xref.size()) {
        size_t end = xref.find_first_of(" \t", at);
        std::string_view word = xref.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? xref.size() : end + 1;
        if (word.empty()) continue;
        if (first) {
            first = false;
            // A first word with a colon is tested as an entry, so a value that lacks the host
            // still works.
            if (word.find(':') == std::string_view::npos) continue;
        }
        size_t colon = word.rfind(':');
        uint32_t n;
        if (colon != std::string_view::npos && word.substr(0, colon) == group && number(word.substr(colon + 1), &n))
            return n;
    }
    return 0;
}

// Stops with false at the first tree or maintenance call that fails. Groups handled before that
// stay changed, and *count is written only on success.
bool importInto(long long server, const std::vector<Line> &lines, GroupDownload download, ImportCount *count) {
    ImportCount c;
    StorageTree &tree = StorageTree::instance();
    for (const Line &l : lines) {
        if (!l.subscribed) continue;
        if (l.group.size() >= StorageTree::nameSize || !StorageTree::groupNameCheck(l.group.c_str())) {
            c.refused++;
            continue;
        }
        StorageTree::Node g;
        bool had = tree.groupRead(server, &g, l.group.c_str());
        if (!had) {
            if (tree.groupCreate(server, l.group.c_str(), download) == -1 ||
                !tree.groupRead(server, &g, l.group.c_str()))
                return false;
            c.subscribed++;
        } else {
            c.updated++;
        }
        if (l.read.empty()) continue;
        // Read up to the end of the first range: the download goes on from there.
        uint32_t first = l.read.front().first ? l.read.front().first : 1, last = l.read.front().second;
        // The end only moves forward: a group already fetched past `last` keeps its numbers. The
        // lower of the two starts is saved, a stored indexFirst of 0 counting as unset.
        if (last > g.group.indexLast) {
            if (!tree.groupRangeSave(g.inode,
                                     g.group.indexFirst && g.group.indexFirst < first ? g.group.indexFirst : first,
                                     last, g.group.nextFile))
                return false;
        }
        // Stored messages read there are read here.
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code forms report an unreadable folder without throwing; the walk just ends,
        // and the names gathered so far are still marked.
        for (std::filesystem::directory_iterator it(g.path, ec), end; !ec && it != end; it.increment(ec)) {
            std::string path = it->path().string();
            bool read = false;
            if (!MessageFile::fileIsRead(path.c_str(), &read) || read) continue;
            uint32_t n = xrefNumber(xrefOf(path), l.group);
            if (n && rangesHave(l.read, n)) names.push_back(it->path().filename().string());
        }
        if (!names.empty() &&
            !MaintenanceThread::instance().fileOpMany(MaintenanceThread::opMarkRead, g.inode, names, 1))
            return false;
        c.marked += names.size();
    }
    if (count) *count = c;
    return true;
}

bool exportFrom(long long server, std::vector<Line> *out) {
    out->clear();
    StorageTree &tree = StorageTree::instance();
    StorageTree::Node g;
    for (unsigned long i = 0; tree.groupNext(server, &g, i); ++i) {
        Line l;
        l.group = g.name;
        uint32_t last = g.group.indexLast;
        if (last) {
            std::vector<uint32_t> unread;
            std::error_code ec;
            for (std::filesystem::directory_iterator it(g.path, ec), end; !ec && it != end; it.increment(ec)) {
                bool read = true;
                std::string path = it->path().string();
                // Whatever is not put in `unread` is exported as read, including files whose state
                // cannot be told and messages with no Xref number for this group.
                if (!MessageFile::fileIsRead(path.c_str(), &read) || read) continue;
                uint32_t n = xrefNumber(xrefOf(path), l.group);
                if (n && n <= last) unread.push_back(n);
            }
            std::sort(unread.begin(), unread.end());
            uint32_t from = 1;
            // Each unread number closes the range before it, which needs the sorted order. With
            // last = 10 and 3 and 7 unread the result is 1-2, 4-6, 8-10. A number met twice adds
            // no range, as n > from fails.
            for (uint32_t n : unread) {
                if (n > from) l.read.push_back({from, n - 1});
                from = n + 1;
            }
            if (from <= last) l.read.push_back({from, last});
        }
        out->push_back(std::move(l));
    }
    return true;
}

} // namespace Newsrc
