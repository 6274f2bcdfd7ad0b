// Headers in the style of several newsreaders, web gateways and servers, in many
// character sets, with the values they must give (headers.expect).
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files/text_file.h"
#include "message/header_block.h"

namespace {

const std::string dir = std::string(VM_FIXTURES) + "/message";

using Expect = std::vector<std::pair<std::string, std::string>>;

// Reads sections of "[file name]" followed by "key = value" lines. Pairs keep their order, and a
// repeated key stays as a second pair. A missing file gives an empty map, which the size
// comparison in GiveTheirValues then reports.
std::map<std::string, Expect> loadExpect() {
    std::ifstream in(dir + "/headers.expect", std::ios::binary);
    std::map<std::string, Expect> all;
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            // Makes the entry even if no key follows, so that a section without values still
            // counts in the comparison with the number of files.
            all[current];
            continue;
        }
        // The split is at the first " = ", so "subject = a = b" has the value "a = b". A line
        // without the separator, or ahead of the first section, is passed over.
        size_t eq = line.find(" = ");
        if (eq == std::string::npos || current.empty()) continue;
        all[current].emplace_back(line.substr(0, eq), line.substr(eq + 3));
    }
    return all;
}

// Names come in the order readdir() gives, which is not sorted. A directory that cannot be opened
// gives an empty list, which both tests notice by checking a count.
std::vector<std::string> fixtureFiles() {
    std::vector<std::string> names;
    if (DIR *d = opendir((dir + "/headers").c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            // The length test comes first because size() - 4 would wrap round for "." and "..",
            // and substr() throws when its start lies past the end.
            if (n.size() > 4 && n.substr(n.size() - 4) == ".hdr") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A carriage return before the newline is dropped, and a last line without a newline is kept.
// Empty lines stay in the list, as they end a header: "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string> splitLines(const std::string &data) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : data) {
        if (c == '\n') {
            if (!cur.empty() && cur.back() == '\r') cur.pop_back();
            lines.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

// Content, number and disposition are compared as decimal numerals, so the expectations hold
// numbers and not names of constants. An unknown key fails the test without stopping it.
std::string actual(HeaderBlock &h, const std::string &key) {
    if (key == "subject") return h.stringSubject();
    if (key == "author") return h.stringAuthor();
    if (key == "email") return h.stringEmail();
    if (key == "newsgroups") return h.stringNewsgroups();
    if (key == "references") return h.stringReferences();
    if (key == "to") return h.stringTo();
    if (key == "msgid") return h.stringMessageID();
    if (key == "date") return h.dateTime() ? std::to_string(*h.dateTime()) : "none";
    if (key == "lines") return std::to_string(h.linesGet());
    if (key == "charset") return Charset::name(h.charsetGet());
    if (key == "encoding") return HeaderBlock::encodingString(h.encodingGet());
    if (key == "content") return std::to_string(h.top().content);
    if (key == "number") return std::to_string(h.top().number);
    if (key == "boundary0") return h.boundary(0);
    if (key == "useragent") return h.string(HeaderBlock::vsUserAgent);
    if (key == "org") return h.string(HeaderBlock::vsOrganization);
    if (key == "mime") return h.string(HeaderBlock::vsMIMEVersion);
    if (key == "section_filename") return h.section().values[HeaderBlock::vsFilename];
    if (key == "section_disposition") return std::to_string(h.section().disposition);
    ADD_FAILURE() << "unknown key " << key;
    return {};
}

TEST(HeaderFixtures, GiveTheirValues) {
    std::map<std::string, Expect> expect = loadExpect();
    std::vector<std::string> files = fixtureFiles();
    ASSERT_GE(files.size(), 16u);
    EXPECT_EQ(files.size(), expect.size()) << "every fixture has its expectations";
    for (const std::string &name : files) {
        SCOPED_TRACE(name);
        auto it = expect.find(name);
        ASSERT_NE(it, expect.end());
        TextFile file;
        ASSERT_EQ(file.open((dir + "/headers/" + name).c_str(), TextFile::READ, 4096), DiskFile::OK);
        HeaderBlock h;
        ASSERT_TRUE(h.read(&file));
        for (const auto &[key, value] : it->second) {
            std::string got = actual(h, key);
            // The word "fallback" stands for an ID made up by the reader, of which only the form
            // and the host are checked.
            if (key == "msgid" && value == "fallback") {
                EXPECT_TRUE(MessageIds::isValid(got)) << got;
                EXPECT_NE(got.find(MessageIds::fallbackHost), std::string::npos) << got;
            } else {
                EXPECT_EQ(got, value) << key;
            }
        }
    }
}

// Every cut and a run of damaged copies of every fixture parse without harm and
// leave usable values behind. Under the sanitizer build this is also the check
// that nothing reads out of bounds.
TEST(HeaderFixtures, DamagedCopiesAreHarmless) {
    // The fixed start value repeats the same sequence of numbers in each run. It carries on from
    // file to file, so a new fixture can change the damage done to the others.
    uint32_t seed = 12345;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
    size_t runs = 0;
    for (const std::string &name : fixtureFiles()) {
        const std::string data = readAll(dir + "/headers/" + name);
        std::vector<std::string> variants;
        for (size_t cut = 0; cut <= data.size(); cut += 7) variants.push_back(data.substr(0, cut));
        for (int k = 0; k < 60; ++k) {
            std::string d = data;
            int changes = 1 + int(next() % 8);
            // An erase can leave nothing, and next() % d.size() would then divide by zero.
            for (int c = 0; c < changes && !d.empty(); ++c) {
                size_t at = next() % d.size();
                switch (next() % 4) {
                case 0: d[at] = char(next()); break;
                // The divisor equals the 14 characters of the text. It has to change with them, or
                // some would never be picked or the terminator would be.
                case 1: d.insert(at, 1, "=?_\t\n:<>()\"\\\x80\xff"[next() % 14]); break;
                case 2: d.erase(at, 1 + next() % 5); break;
                default: d.insert(at, d.substr(next() % d.size(), 1 + next() % 40)); break;
                }
            }
            variants.push_back(d);
        }
        for (const std::string &v : variants) {
            HeaderBlock h;
            std::vector<std::string> lines = splitLines(v);
            size_t i = 0;
            HeaderBlock::LineSource src = [&](std::string *l) -> int {
                if (i >= lines.size()) return 0;
                *l = lines[i++];
                return 1;
            };
            ASSERT_TRUE(h.read(src));
            EXPECT_FALSE(h.stringSubject().empty());
            EXPECT_FALSE(h.stringAuthor().empty());
            EXPECT_FALSE(h.stringEmail().empty());
            EXPECT_TRUE(MessageIds::isValid(h.stringMessageID()));
            if (h.dateTime()) {
                EXPECT_GE(*h.dateTime(), -2208988800) << "before 1900";
            }
            EXPECT_TRUE(Charset::isValid(h.charsetGet()));
            EXPECT_TRUE(HeaderBlock::encodingIsValid(h.encodingGet()));
            ++runs;
        }
    }
    // Guards against loops that ran over nothing. Each file gives 60 damaged copies and at least
    // one cut, so 16 files make 976 runs or more, and further cuts bring the total past 1000.
    EXPECT_GT(runs, 1000u);
}

} // namespace
