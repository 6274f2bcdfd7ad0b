// NZB files: what a real one holds comes through (meta, groups, segments,
// entities in text), the checks sort and prune segments, hostile documents
// are refused with a reason, and what the writer writes reads back the same.
#include <gtest/gtest.h>

#include "message/nzb_file.h"

namespace {

// The first file lists its segments as 3, 1, 2, and segment 1 has its Message-ID in escaped angle
// brackets with line breaks around it, so sorting and trimming both have work to do. The second
// file has no quoted name in its subject and a date of 0.
const char *sample = R"nzb(<?xml version="1.0" encoding="utf-8" ?>
<!DOCTYPE nzb PUBLIC "-//newzBin//DTD NZB 1.1//EN" "http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd">
<nzb xmlns="http://www.newzbin.com/DTD/2003/nzb">
 <head>
  <meta type="title">Holiday &amp; more</meta>
  <meta type="password">secret</meta>
 </head>
 <file poster="Pat &lt;pat@poster.test&gt;" date="1767225600" subject="Pics - &quot;a.bin&quot; yEnc (1/3)">
  <groups>
   <group>alt.binaries.test</group>
   <group>local.test</group>
  </groups>
  <segments>
   <segment bytes="102400" number="3">part3@poster.test</segment>
   <segment bytes="102400" number="1">
      &lt;part1@poster.test&gt;
   </segment>
   <segment bytes="51200" number="2">part2@poster.test</segment>
  </segments>
 </file>
 <file poster="x" date="0" subject="no quotes here (1/1)">
  <groups><group>local.test</group></groups>
  <segments><segment bytes="10" number="1">only@x</segment></segments>
 </file>
</nzb>
)nzb";

TEST(NzbFile, ReadsMetaGroupsAndSegments) {
    NzbFile nzb;
    std::string error;
    ASSERT_TRUE(NzbFile::parse(sample, &nzb, &error)) << error;
    ASSERT_EQ(nzb.meta.size(), 2u);
    EXPECT_EQ(nzb.meta[0], std::make_pair(std::string("title"), std::string("Holiday & more")));
    EXPECT_EQ(nzb.meta[1].first, "password");
    ASSERT_EQ(nzb.files.size(), 2u);
    NzbFile::File &f = nzb.files[0];
    EXPECT_EQ(f.poster, "Pat <pat@poster.test>");
    EXPECT_EQ(f.date, 1767225600);
    EXPECT_EQ(f.groups, (std::vector<std::string>{"alt.binaries.test", "local.test"}));
    // Two ways to a name: the quoted part of the subject if there is one, otherwise the subject
    // without its closing counter, so "no quotes here (1/1)" gives "no quotes here".
    EXPECT_EQ(NzbFile::subjectName(f.subject), "a.bin");
    EXPECT_EQ(NzbFile::subjectName(nzb.files[1].subject), "no quotes here");
    // The check works on the file in place and leaves the segments sorted by number, which the
    // lookups by index below rely on.
    EXPECT_FALSE(NzbFile::check(&f).any());
    ASSERT_EQ(f.segments.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(f.segments[i].number, i + 1);
    EXPECT_EQ(f.segments[0].msgid, "part1@poster.test") << "brackets and white space go";
    EXPECT_EQ(f.segments[1].bytes, 51200u);

    // What the writer makes reads back as the same thing.
    NzbFile again;
    // f is a reference into nzb, so the document written here already has its segments in the
    // order 1, 2, 3. That is why index 2 can be read as part 3 further down without another check.
    ASSERT_TRUE(NzbFile::parse(NzbFile::write(nzb), &again, &error)) << error;
    EXPECT_EQ(again.meta, nzb.meta);
    ASSERT_EQ(again.files.size(), 2u);
    EXPECT_EQ(again.files[0].poster, f.poster);
    EXPECT_EQ(again.files[0].subject, f.subject);
    EXPECT_EQ(again.files[0].groups, f.groups);
    ASSERT_EQ(again.files[0].segments.size(), 3u);
    EXPECT_EQ(again.files[0].segments[2].msgid, "part3@poster.test");
}

TEST(NzbFile, CheckDropsRepeatsAndListsGaps) {
    NzbFile::File f;
    // number, bytes, Message-ID
    f.segments = {{5, 10, "e@x"}, {1, 10, "a@x"}, {2, 0, "b@x"}, {2, 10, "b2@x"}, {7, 10, "a@x"}, {9, 10, "i@x"}};
    NzbFile::Problems p = NzbFile::check(&f);
    // Gaps are counted after the pruning: 1, 2, 5 and 9 remain, which leaves 3-4 and 6-8 open. A
    // number dropped for its Message-ID therefore turns up both here and in sameMsgid.
    EXPECT_EQ(p.absent, (std::vector<uint32_t>{3, 4, 6, 7, 8})) << "7 was dropped as a repeat of a@x";
    // Of two segments with the same number the one listed first stays: b@x is kept although its
    // size is 0, and b2@x goes.
    EXPECT_EQ(p.repeated, (std::vector<uint32_t>{2}));
    EXPECT_EQ(p.sameMsgid, (std::vector<uint32_t>{7}));
    // An unknown size is only reported. Segment 2 stays in the list, as the ids below show.
    EXPECT_EQ(p.sizeUnknown, (std::vector<uint32_t>{2}));
    std::vector<std::string> ids;
    for (const NzbFile::Segment &s : f.segments) ids.push_back(s.msgid);
    EXPECT_EQ(ids, (std::vector<std::string>{"a@x", "b@x", "e@x", "i@x"}));
    // The text folds neighbouring numbers into ranges, 3 and 4 into "3-4".
    EXPECT_NE(p.text().find("segments not in the NZB: 3-4, 6-8"), std::string::npos) << p.text();
}

TEST(NzbFile, RefusesHostileAndBrokenDocuments) {
    // Everything up to the first segment, so that a row built with head and tail differs from a
    // good document in its segment alone.
    const std::string head = "<nzb><file subject=\"s\"><segments>";
    const std::string tail = "</segments></file></nzb>";
    struct {
        // The reason is only a piece of the expected message. The text is a std::string because
        // one row consists of NUL bytes, which a C string would cut to nothing.
        std::string text, reason;
    } rows[] = {
        {"", "no element found"},
        {"not xml at all", "syntax error"},
        {"<html><body/></html>", "not an NZB"},
        {"<nzb></nzb>", "no files"},
        {"<nzb><file subject=\"s\"><segments></segments></file></nzb>", "without segments"},
        {head + "<segment number=\"1\">a@x" + tail, "mismatched tag"},
        {head + "<segment number=\"0\">a@x</segment>" + tail, "without a number"},
        {head + "<segment number=\"-1\">a@x</segment>" + tail, "without a number"},
        {head + "<segment number=\"99999999999\">a@x</segment>" + tail, "without a number"},
        {head + "<segment number=\"1\"></segment>" + tail, "no usable Message-ID"},
        // A Message-ID goes into a command: no line breaks or spaces.
        {head + "<segment number=\"1\">a@x&#13;&#10;POST</segment>" + tail, "no usable Message-ID"},
        {head + "<segment number=\"1\">a b@x</segment>" + tail, "no usable Message-ID"},
        {"<!DOCTYPE nzb [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>" + head +
             "<segment number=\"1\">&b;</segment>" + tail,
         "entity declarations are not allowed"},
        {head + "<segment number=\"1\">&undefined;</segment>" + tail, "undefined entity"},
        {std::string(40, '\0'), "line"},
        {std::string(100, '<') + "nzb", "line"},
        {"<nzb>" + std::string(1000, '<') + "</nzb>", "line"},
    };
    for (const auto &r : rows) {
        NzbFile nzb;
        // Filled beforehand, so that the empty list expected below proves that parse cleared it
        // and did not merely add nothing.
        nzb.files.resize(3);
        std::string error;
        EXPECT_FALSE(NzbFile::parse(r.text, &nzb, &error)) << r.text;
        EXPECT_NE(error.find(r.reason), std::string::npos) << r.text << "\n -> " << error;
        EXPECT_TRUE(nzb.files.empty()) << "a refused document leaves nothing half read";
    }
    // None of these elements is ever closed, so the document is broken in any case. Looking for
    // the nesting message shows that the depth limit stopped the parser before the end of the text
    // did.
    std::string deep = "<nzb>";
    for (int i = 0; i < 100; ++i) deep += "<x>";
    NzbFile nzb;
    std::string error;
    EXPECT_FALSE(NzbFile::parse(deep, &nzb, &error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

} // namespace
