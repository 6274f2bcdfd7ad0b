// Subscriptions in and out as a .newsrc, the file the terminal newsreaders
// keep: one "group: ranges" line per subscribed newsgroup ("group! ranges" for
// one given up), the ranges the article numbers read ("1-500,503,510-512").
//
// Import subscribes to the ":" groups of a server; the first read range says
// how far the group was read, so the next download starts after it, and
// stored messages whose Xref number lies in a read range are marked read.
// Export gives each subscribed group everything up to the last article
// fetched as read, less the stored unread messages found by their Xref
// numbers. Storage layer: uses the storage tree and message files.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/storage_tree.h"

namespace Newsrc {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>; // inclusive, in order

struct Line {
    std::string group;
    bool subscribed = true;
    Ranges read;
};

// The entries of a file; lines that are none (comments, options, garbage)
// are counted in *skipped.
std::vector<Line> parse(std::string_view text, size_t *skipped);
std::string format(const std::vector<Line> &lines);
// "1-5,7"; a range list is parsed leniently: broken pieces are left out.
Ranges rangesParse(std::string_view text);
std::string rangesFormat(const Ranges &ranges);
bool rangesHave(const Ranges &ranges, uint32_t number);

// The article number of `group` in an Xref value ("host a.b:12 c.d:34"); 0 none.
uint32_t xrefNumber(std::string_view xref, std::string_view group);

struct ImportCount {
    size_t subscribed = 0; // groups new to the server
    size_t updated = 0;    // groups subscribed already
    size_t marked = 0;     // stored messages marked read
    size_t refused = 0;    // names that are no newsgroup names
};
// Into the server node; new groups download as `download`.
bool importInto(long long server, const std::vector<Line> &lines, GroupDownload download, ImportCount *count);
// The server's subscriptions, in the tree's order.
bool exportFrom(long long server, std::vector<Line> *out);

} // namespace Newsrc
