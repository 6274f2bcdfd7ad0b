// NZB 1.1 files: the list of articles (segments) that make up the files of a
// binary posting, found by Message-ID. Read with expat, checked for what would
// make a download go wrong, and written back. Uses base/ only; no I/O.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class NzbFile {
public:
    struct Segment {
        uint32_t number = 0; // from 1
        uint64_t bytes = 0;  // the article's size as the NZB gives it
        std::string msgid;   // without the angle brackets
    };
    struct File {
        std::string poster, subject;
        int64_t date = 0; // seconds since 1970
        std::vector<std::string> groups;
        std::vector<Segment> segments; // by number once checked
    };
    // The head's <meta type="...">value</meta> rows, in order.
    std::vector<std::pair<std::string, std::string>> meta;
    std::vector<File> files;

    // An NZB larger than this is refused before it is parsed.
    static constexpr size_t sizeMax = size_t(256) << 20;

    // Reads an NZB document. False with a reason that names the line: not XML,
    // not an NZB, an entity declaration (refused, so nothing expands), a
    // segment without a usable number or Message-ID, a file without segments.
    [[nodiscard]] static bool parse(std::string_view text, NzbFile *out, std::string *error);

    // What is wrong with a file that still leaves something to fetch. check()
    // sorts the segments by number, keeps the first of a number listed twice
    // and of a Message-ID listed twice, and lists the numbers that are absent
    // below the highest one.
    struct Problems {
        std::vector<uint32_t> absent;      // numbers no segment has
        std::vector<uint32_t> repeated;    // numbers listed more than once (dropped)
        std::vector<uint32_t> sameMsgid;   // segments whose Message-ID an earlier one has (dropped)
        std::vector<uint32_t> sizeUnknown; // bytes 0 or missing
        bool any() const { return !absent.empty() || !repeated.empty() || !sameMsgid.empty() || !sizeUnknown.empty(); }
        std::string text() const; // one line, empty when there is nothing
    };
    static Problems check(File *file);

    // The name the subject gives the file: the text in its first pair of
    // double quotes, else the subject up to " (1/N)" or " yEnc". Not yet safe
    // as a file name.
    static std::string subjectName(std::string_view subject);

    // The document: the XML declaration, the DOCTYPE of NZB 1.1 and the nzb namespace.
    static std::string write(const NzbFile &nzb);
};
