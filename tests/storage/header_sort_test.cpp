// Columns, sort keys, the column bar's rules and the order of rows by the keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "settings/schema.h"
#include "storage/header_sort.h"
#include "storage/rows.h"

namespace {

using ColumnInfo = HeaderColumns::ColumnInfo;

// Column ids count from 1 and the table from 0, so id 1, Subject, is entry 0.
ColumnInfo *column(uint32_t id) { return &HeaderColumns::columnInfo[id - 1]; }

// colShow is a list of pointers ended by a null, in the order the columns stand on the bar. Tests
// compare this string instead of checking the entries one by one.
std::string shown() {
    std::string s;
    for (ColumnInfo **c = HeaderColumns::colShow; *c; ++c) s += std::string(s.empty() ? "" : ",") + (*c)->label;
    return s;
}

// The keys are listed from the primary on, and a trailing "-" marks one that sorts in reverse:
// "Date/Time,Lines-" is Date/Time forward, then Lines backward.
std::string keys() {
    std::string s;
    for (ColumnInfo **c = HeaderColumns::colSort; *c; ++c)
        s += std::string(s.empty() ? "" : ",") + (*c)->label + ((*c)->sortForward ? "" : "-");
    return s;
}

class Columns : public ::testing::Test {
protected:
    // The column tables are static and shared by the whole program, so every test has to start
    // from the defaults or it would see the changes of the one before.
    void SetUp() override { HeaderColumns::colDefaults(); }
};

TEST_F(Columns, DefaultsPackFromTen) {
    EXPECT_EQ(shown(), "Subject,Author,Date/Time,Lines");
    EXPECT_EQ(keys(), "Date/Time");
    // Position and width: each column starts where the last one ends, 10 + 126 = 136, 136 + 86 =
    // 222, 222 + 116 = 338, and 338 + 35 = 373 is the width of the bar.
    uint16_t expect[][2] = {{10, 126}, {136, 86}, {222, 116}, {338, 35}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(HeaderColumns::colShow[i]->position, expect[i][0]);
        EXPECT_EQ(HeaderColumns::colShow[i]->width, expect[i][1]);
    }
    EXPECT_EQ(HeaderColumns::colWidth(), 373);
    // The end lies 3 pixels past the last column's edge at 373, because that column's resize
    // handle reaches over it.
    EXPECT_EQ(HeaderColumns::colShowEnd(), 376);
    EXPECT_EQ(HeaderColumns::colShowLast(), column(HeaderRow::colLines));
    EXPECT_EQ(column(HeaderRow::colEmail)->position, HeaderColumns::hiddenPosition);
    EXPECT_TRUE(HeaderColumns::colLegal(column(HeaderRow::colTo)));
    // The entry at index columnMax lies past the real columns, so it is no legal column although
    // its address can be taken.
    EXPECT_FALSE(HeaderColumns::colLegal(&HeaderColumns::columnInfo[HeaderColumns::columnMax]));
}

TEST_F(Columns, HidingEveryColumnLeavesSubjectAsTheKey) {
    for (int i = 0; i < HeaderColumns::columnMax; ++i) HeaderColumns::columnInfo[i].display = false;
    // Changing display has no effect on the lists by itself; colLists rebuilds them. It never
    // leaves them empty: with everything hidden, Subject is shown again and becomes the key.
    HeaderColumns::colLists();
    EXPECT_EQ(shown(), "Subject");
    EXPECT_EQ(keys(), "Subject");
    EXPECT_EQ(column(HeaderRow::colDateTime)->sort, 0);
}

TEST_F(Columns, ClicksChangeTheKeys) {
    ColumnInfo *date = column(HeaderRow::colDateTime), *author = column(HeaderRow::colAuthor),
               *lines = column(HeaderRow::colLines), *subject = column(HeaderRow::colSubject);
    const uint32_t shift = HeaderColumns::modShift, control = HeaderColumns::modControl, option = 4;
    // The steps build on one another, so their order matters. A plain click makes a column the
    // only key, or reverses it if it is the primary. Shift adds a secondary key or removes it, but
    // on the primary it reverses and keeps the others. Control reverses a column that is a key and
    // does nothing to one that is not.
    struct {
        ColumnInfo *c;
        uint32_t mods;
        bool changed;
        const char *keys;
    } steps[] = {
        {date, 0, true, "Date/Time-"},
        {date, 0, true, "Date/Time"},
        {author, shift, true, "Date/Time,Author"},
        {lines, shift, true, "Date/Time,Author,Lines"},
        {author, shift, true, "Date/Time,Lines"},
        {lines, control, true, "Date/Time,Lines-"},
        {subject, control, false, "Date/Time,Lines-"},
        {subject, option, false, "Date/Time,Lines-"},
        {date, option, false, "Date/Time,Lines-"},
        {date, shift | option, true, "Date/Time-,Lines-"},
        {lines, 0, true, "Lines"}, // the old primary stops being a key
        {author, 0, true, "Author"},
        {author, shift, true, "Author-"},
    };
    for (auto &s : steps) {
        EXPECT_EQ(HeaderColumns::colClick(s.c, s.mods), s.changed) << s.c->label << " " << s.mods;
        EXPECT_EQ(keys(), s.keys) << s.c->label << " " << s.mods;
    }
    // Removing the only key falls back on the first shown column.
    EXPECT_TRUE(HeaderColumns::colSortRemove(author));
    EXPECT_EQ(keys(), "Subject");
    // Author is no key any more, so nothing is removed. The next line returns false for a like
    // reason: Subject is the primary key already.
    EXPECT_FALSE(HeaderColumns::colSortRemove(author));
    EXPECT_FALSE(HeaderColumns::colSortPrimary(subject));
}

TEST_F(Columns, HiddenKeyIsForgotten) {
    ColumnInfo *author = column(HeaderRow::colAuthor);
    // A secondary key is added behind the primary one, which stays in force.
    HeaderColumns::colSortSecondary(author);
    EXPECT_EQ(keys(), "Date/Time,Author");
    author->display = false;
    HeaderColumns::colLists();
    EXPECT_EQ(keys(), "Date/Time");
    // Showing the column again does not make it a key again, because hiding it cleared its place
    // among the keys.
    author->display = true;
    HeaderColumns::colLists();
    EXPECT_EQ(keys(), "Date/Time");
    EXPECT_EQ(shown(), "Subject,Date/Time,Lines,Author"); // it came back at position 2000
}

TEST_F(Columns, HitRegions) {
    // A handle covers the right edge of its column from 2 pixels before it to just under 3 after
    // it. For Subject, whose edge is 136, that is 134 to 138, and Author's title starts at 139.
    // The first title starts at 13, 3 pixels into the column, and an id of 0 means that no column
    // was returned.
    struct {
        float x;
        HeaderColumns::Hit hit;
        uint32_t id;
    } cases[] = {
        {5, HeaderColumns::hitNone, 0},    {12, HeaderColumns::hitNone, 0},    {13, HeaderColumns::hitTitle, 1},
        {133, HeaderColumns::hitTitle, 1}, {134, HeaderColumns::hitHandle, 1}, {138, HeaderColumns::hitHandle, 1},
        {139, HeaderColumns::hitTitle, 2}, {372, HeaderColumns::hitHandle, 9}, {375, HeaderColumns::hitHandle, 9},
        {376, HeaderColumns::hitNone, 0},
    };
    for (auto &c : cases) {
        ColumnInfo *col = nullptr;
        EXPECT_EQ(HeaderColumns::colHit(c.x, &col), c.hit) << c.x;
        EXPECT_EQ(col ? col->columnId : 0, c.id) << c.x;
    }
}

TEST_F(Columns, DragOutAndBack) {
    ColumnInfo *author = column(HeaderRow::colAuthor);
    // The last argument says whether the pointer is still over the bar. With false the column is
    // taken off it, and a second call finds nothing left to change.
    EXPECT_TRUE(HeaderColumns::colDrag(author, 150, false));
    EXPECT_EQ(shown(), "Subject,Date/Time,Lines");
    EXPECT_FALSE(HeaderColumns::colDrag(author, 150, false));
    // The end is read after Author has left the bar, so it is 86 pixels further left than at the
    // start. A column that is not shown goes in only when dropped beyond that end.
    float end = HeaderColumns::colShowEnd();
    EXPECT_FALSE(HeaderColumns::colDrag(author, end - 1, true)); // over the last handle
    EXPECT_TRUE(HeaderColumns::colDrag(author, end + 20, true));
    EXPECT_EQ(shown(), "Subject,Date/Time,Lines,Author");
    EXPECT_FALSE(HeaderColumns::colDrag(author, HeaderColumns::colShowEnd() + 20, true)); // already last
}

TEST_F(Columns, NarrowColumnSwapsOnlyOverTheCoveredPart) {
    ColumnInfo *to = column(HeaderRow::colTo), *subject = column(HeaderRow::colSubject),
               *author = column(HeaderRow::colAuthor);
    ASSERT_TRUE(HeaderColumns::colDrag(to, HeaderColumns::colShowEnd() + 10, true));
    ASSERT_EQ(shown(), "Subject,Author,Date/Time,Lines,To");
    // To (58) lies right of Subject (126, at 10): only Subject's first 58 pixels.
    EXPECT_FALSE(HeaderColumns::colDrag(to, 100, true));
    // Subject starts at 10, so its first 58 pixels end at 10 + 58 = 68: a pointer at 69 is too far
    // right and one at 68 swaps. Without this limit the narrow column would no longer lie under
    // the pointer after the swap, and the next move would swap it back.
    EXPECT_FALSE(HeaderColumns::colDrag(to, 69, true));
    EXPECT_TRUE(HeaderColumns::colDrag(to, 68, true));
    EXPECT_EQ(shown(), "To,Subject,Author,Date/Time,Lines");
    // Now To lies left of Author (86, at 194): only Author's last 58 pixels.
    ASSERT_EQ(author->position, 194);
    // Author now runs from 194 to 280, and its last 58 pixels start at 222. The pointer at 210
    // falls short of that and 230 is inside.
    EXPECT_FALSE(HeaderColumns::colDrag(to, 210, true));
    EXPECT_TRUE(HeaderColumns::colDrag(to, 230, true));
    EXPECT_EQ(shown(), "Subject,Author,To,Date/Time,Lines");
    // A wider column swaps at once.
    EXPECT_TRUE(HeaderColumns::colDrag(subject, 260, true));
    EXPECT_EQ(shown(), "Author,To,Subject,Date/Time,Lines");
    // After the swap Author takes 10 to 96, To 96 to 154 and Subject 154 to 280, so 200 lies
    // within Subject itself.
    EXPECT_FALSE(HeaderColumns::colDrag(subject, 200, true)); // over itself
}

TEST_F(Columns, ResizeLimits) {
    ColumnInfo *author = column(HeaderRow::colAuthor);
    // The pointer at 140 is 4 pixels from Author's left edge at 136. The width stops at the
    // minimum of 30, and Date/Time moves up to 136 + 30 = 166.
    EXPECT_TRUE(HeaderColumns::colResize(author, 140, 1000));
    EXPECT_EQ(author->width, 30);
    EXPECT_EQ(column(HeaderRow::colDateTime)->position, 166);
    // The pointer is first held to the bar's right edge, 500, and 500 - 136 gives 364. In the next
    // call 2000 - 136 = 1864 is cut to the maximum of 600.
    EXPECT_TRUE(HeaderColumns::colResize(author, 900, 500));
    EXPECT_EQ(author->width, 364); // the bar's right edge limits the pointer
    EXPECT_TRUE(HeaderColumns::colResize(author, 2000, 3000));
    EXPECT_EQ(author->width, 600);
    // Widths out of range in the settings come back within 30 to 600.
    columnSettings[1] = {"Poster", true, true, 136, 900, 0, true};
    columnSettings[0].width = 5;
    HeaderColumns::colFromSettings();
    EXPECT_EQ(author->width, 600);
    EXPECT_STREQ(author->label, "Poster");
    EXPECT_EQ(column(HeaderRow::colSubject)->width, 30);
    // What is written back is the corrected width, so the 900 put into the settings above is
    // replaced by 600.
    HeaderColumns::colToSettings();
    EXPECT_EQ(columnSettings[1].width, 600);
    // The settings are global too. Without this, later tests would find the label "Poster" and the
    // odd widths in them.
    Settings::programDefaults();
}

// ---- order by the keys --------------------------------------------------------------

std::vector<std::string> sortedIds(std::vector<HeaderRow *> rows) {
    // The outline borrows the rows and does not delete them, so the caller can sort the same rows
    // several times and frees them itself.
    HeaderRows outline;
    for (HeaderRow *r : rows) outline.addAt(r, outline.count());
    HeaderSort::listSort(&outline);
    std::vector<std::string> out;
    for (HeaderRow *r : outline.rows()) out.push_back(r->data.msgid);
    return out;
}

// For any column, v = 0, 1, 2 gives values that must sort in that order. The texts tell a
// comparison that ignores case from one by bytes: by bytes "Zebra" would come before "apple". The
// underscore comes last, as it does when letters are compared in upper case.
HeaderRow *rowWith(const char *id, uint32_t col, int v) {
    static const char *texts[][3] = {{"apple", "Zebra", "_under"}};
    HeaderRow *r = makeRow({id});
    auto set = [&](char **field) { MessageFile::fieldSet(&r->data, field, texts[0][v]); };
    switch (col) {
    case HeaderRow::colSubject: set(&r->data.subject); break;
    case HeaderRow::colAuthor: set(&r->data.author); break;
    case HeaderRow::colEmail: set(&r->data.email); break;
    case HeaderRow::colNewsgroups: set(&r->data.newsgroups); break;
    case HeaderRow::colTo: set(&r->data.to); break;
    case HeaderRow::colFilename: set(&r->data.filename); break;
    // One day before the epoch, the epoch itself and one day after it, in microseconds, so a
    // negative date has to sort properly as well.
    case HeaderRow::colDateTime: r->data.dateTime = int64_t(v - 1) * 86400000000LL; break;
    // The low 32 bits of 1 << 40 are all zero, so a comparison that cut sizes to 32 bits would put
    // the largest one first.
    case HeaderRow::colSize: r->data.size = v == 0 ? 5 : v == 1 ? 1024 : (1ull << 40); break;
    case HeaderRow::colLines: r->data.lines = v == 0 ? 0 : v == 1 ? 7 : 100; break;
    case HeaderRow::colCharset:
        // The order expected here is that of the names as text, where ISO_8859_10 comes before
        // ISO_8859_2.
        r->data.charset = v == 0 ? Charset::ISO_8859_10 : v == 1 ? Charset::ISO_8859_2 : Charset::UTF8;
        break;
    }
    return r;
}

class Order : public ::testing::Test {
protected:
    void SetUp() override {
        HeaderColumns::colDefaults();
        // This is a global as well. Tests that turn it off set it back at their end for the sake
        // of tests outside this class.
        viewThreaded = true;
    }
};

TEST_F(Order, EachColumnForwardAndReverse) {
    for (uint32_t id = 1; id <= 10; ++id) {
        ColumnInfo *c = column(id);
        // A hidden column cannot remain a key, since colLists drops it, so the column is shown
        // before it is made the primary one.
        c->display = true;
        HeaderColumns::colLists();
        HeaderColumns::colSortPrimary(c);
        ASSERT_EQ(HeaderColumns::colSort[0], c);
        ASSERT_EQ(HeaderColumns::colSort[1], nullptr);
        // Message-IDs run against the column's order, so the tie-break cannot
        // produce the right order by itself.
        std::vector<int> order{0, 1, 2};
        // The loop starts from ascending order, which next_permutation needs to go through all six
        // arrangements. The result must not depend on how the rows came in.
        do {
            std::vector<HeaderRow *> rows;
            for (int v : order) rows.push_back(rowWith(v == 0 ? "<z>" : v == 1 ? "<y>" : "<x>", id, v));
            EXPECT_EQ(sortedIds(rows), (std::vector<std::string>{"<z>", "<y>", "<x>"})) << c->label;
            HeaderColumns::colSortReverse(c);
            EXPECT_EQ(sortedIds(rows), (std::vector<std::string>{"<x>", "<y>", "<z>"})) << c->label;
            // The second reversal puts the column back to forward for the next arrangement.
            HeaderColumns::colSortReverse(c);
            for (HeaderRow *r : rows) delete r;
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST_F(Order, ComparisonRules) {
    HeaderRow *a = makeRow({"<1>", "", 5, "apple"}), *A = makeRow({"<2>", "", 5, "Apple"}),
              *z = makeRow({"<3>", "", 6, "Zebra"}), *u = makeRow({"<4>", "", 7, "_x"});
    EXPECT_EQ(HeaderRow::scolSubject(a, A), 0);
    EXPECT_GT(HeaderRow::scolSubject(z, a), 0);
    EXPECT_GT(HeaderRow::scolSubject(u, z), 0);
    EXPECT_EQ(HeaderRow::colCmp(a, A), 0); // same date, Date/Time the only key
    EXPECT_LT(HeaderRow::colCmp(a, z), 0);
    // These two take the addresses of row pointers, not the rows, as comparators for an array of
    // pointers do.
    EXPECT_EQ(HeaderRow::compareCol(&a, &A), 0);
    EXPECT_LT(HeaderRow::compareMsgID(&a, &A), 0);
    a->data.charset = Charset::ISO_8859_10;
    A->data.charset = Charset::ISO_8859_10;
    z->data.charset = Charset::ISO_8859_2;
    EXPECT_EQ(HeaderRow::scolCharset(a, A), 0);
    EXPECT_LT(HeaderRow::scolCharset(a, z), 0);
    // Fewer references rank first, whatever the keys say.
    HeaderRow *reply = makeRow({"<5>", "<1>", 1});
    // By date the reply, at 1, would come before z, at 6. Its single reference outweighs that.
    // Between a and z, which have no references, the keys decide: 5 before 6.
    EXPECT_GT(HeaderRow::rankCmp(reply, z), 0);
    EXPECT_LT(HeaderRow::rankCmp(a, z), 0);
    for (HeaderRow *r : {a, A, z, u, reply}) delete r;
}

TEST_F(Order, SeveralKeys) {
    HeaderColumns::colSortPrimary(column(HeaderRow::colAuthor));
    HeaderColumns::colSortSecondary(column(HeaderRow::colDateTime));
    ASSERT_EQ(keys(), "Author,Date/Time");
    std::vector<HeaderRow *> rows{makeRow({"<b3>", "", 3, "", "bob"}), makeRow({"<a2>", "", 2, "", "Alice"}),
                                  makeRow({"<b1>", "", 1, "", "Bob"}), makeRow({"<a4>", "", 4, "", "alice"})};
    // "bob" and "Bob" are equal to the first key, so the date orders them. Were case to count, the
    // two names would stay apart and the second key would never be asked.
    EXPECT_EQ(sortedIds(rows), (std::vector<std::string>{"<a2>", "<a4>", "<b1>", "<b3>"}));
    HeaderColumns::colSortReverse(column(HeaderRow::colAuthor));
    // Reversing one key leaves the other alone: the Bobs now lead, but within each name the dates
    // still rise.
    EXPECT_EQ(sortedIds(rows), (std::vector<std::string>{"<b1>", "<b3>", "<a2>", "<a4>"}));
    HeaderColumns::colSortReverse(column(HeaderRow::colDateTime));
    EXPECT_EQ(sortedIds(rows), (std::vector<std::string>{"<b3>", "<b1>", "<a4>", "<a2>"}));
    for (HeaderRow *r : rows) delete r;
}

// New rows placed into a sorted outline land where a full sort puts them;
// children stand in key order under their parent whatever the thread order.
TEST_F(Order, PlacementMatchesTheFullSort) {
    HeaderColumns::colSortPrimary(column(HeaderRow::colSubject));
    HeaderColumns::colSortSecondary(column(HeaderRow::colDateTime));
    std::vector<RowSpec> specs{
        {"<r>", "", 5, "m"}, {"<c1>", "<r>", 9, "b"}, {"<c2>", "<r>", 1, "z"},     {"<c3>", "<r>", 4, "b"},
        {"<o>", "", 7, "a"}, {"<p>", "", 2, "y"},     {"<g>", "<r> <c2>", 3, "a"}, {"<q>", "<gone>", 6, "c"},
    };
    for (bool threaded : {true, false}) {
        viewThreaded = threaded;
        // The threader goes along with its outline through all calls of rowsAdd, so that a later
        // row can be tied to rows that came before it.
        Threader allThreads;
        HeaderRows all;
        std::vector<HeaderRow *> batch;
        for (auto &s : specs) batch.push_back(makeRow(s));
        ASSERT_TRUE(HeaderSort::rowsAdd(&all, &allThreads, &batch));
        std::string expect;
        for (HeaderRow *r : all.rows()) expect += std::string(r->outlineLevel, ' ') + r->data.msgid + "\n";

        Threader threads;
        HeaderRows outline;
        for (size_t i = 0; i < specs.size(); ++i) {
            // The rows go in singly and from the last to the first, so <g> arrives before its
            // parent <c2>, and that before <r>. Rows already placed must move under a parent that
            // turns up later.
            std::vector<HeaderRow *> one{makeRow(specs[specs.size() - 1 - i])};
            ASSERT_TRUE(HeaderSort::rowsAdd(&outline, &threads, &one));
        }
        std::string got;
        for (HeaderRow *r : outline.rows()) got += std::string(r->outlineLevel, ' ') + r->data.msgid + "\n";
        EXPECT_EQ(got, expect) << threaded;
        if (threaded) {
            // <c3> and <c1> share the subject "b" and are ordered by date, 4 before 9, and <c2>
            // with "z" follows. The parent of <q> never arrives, so <q> stands at the top level,
            // sorted by its own subject.
            EXPECT_EQ(expect, "<o>\n<q>\n<r>\n <c3>\n <c1>\n <c2>\n  <g>\n<p>\n");
        }
        for (HeaderRow *r : all.rows()) delete r;
        for (HeaderRow *r : outline.rows()) delete r;
    }
    viewThreaded = true;
}

// The interface changes the keys while a worker sorts 100,000 rows: the sort
// uses the copy it took under the lock, so its order holds under that copy
// (and ThreadSanitizer sees no access to the table during the sort).
TEST_F(Order, KeysChangedDuringASortLeaveItsCopyInForce) {
    // With a flat list the keys decide the order of all the rows, not just the order within a
    // thread.
    viewThreaded = false;
    HeaderColumns::colSortPrimary(column(HeaderRow::colSubject));
    std::mutex tableLock; // the window lock's stand-in
    HeaderRows outline;
    const int count = 100000;
    std::vector<std::string> subjects, authors;
    for (int i = 0; i < count; ++i) {
        // The 1000 subjects are shared by 100 rows each, so many comparisons end in a tie and the
        // tie-break is tested too.
        subjects.push_back("topic " + std::to_string((int64_t(i) * 7919) % 1000));
        // The product reaches about 10,000,000,000, more than an int holds, so the multiplication
        // is done in 64 bits.
        authors.push_back("poster " + std::to_string((int64_t(i) * 104729) % 97));
        std::string id = "<" + std::to_string(i) + ">";
        outline.addAt(makeRow({id.c_str(), "", (i * 31) % 5000, subjects.back().c_str(), authors.back().c_str()}),
                      outline.count());
    }
    std::atomic<bool> sorting{true};
    std::atomic<int> changes{0};
    std::thread interface([&] {
        const uint32_t cycle[] = {HeaderRow::colAuthor, HeaderRow::colDateTime, HeaderRow::colSubject};
        for (int i = 0; sorting; ++i) {
            std::lock_guard<std::mutex> g(tableLock);
            HeaderColumns::colSortPrimary(column(cycle[i % 3]));
            // Every other change also reverses the new key, so both the choice of columns and
            // their directions differ from the copy most of the time.
            if (i % 2) HeaderColumns::colSortReverse(HeaderColumns::colSort[0]);
            ++changes;
        }
    });
    while (changes.load() == 0) std::this_thread::yield();
    HeaderColumns::SortKeys keys;
    {
        std::lock_guard<std::mutex> g(tableLock);
        // The copy is taken under the same lock the other thread changes the table under, so it
        // cannot catch the keys halfway through a change. The lock is let go before the sort, or
        // no change could happen during it.
        keys = HeaderColumns::sortKeys();
    }
    int before = changes.load();
    {
        // While this object lives, comparisons on this thread use the copy and not the shared
        // table. It has to exist before listSort starts and last until it returns.
        HeaderColumns::KeysInUse use(keys);
        ASSERT_TRUE(HeaderSort::listSort(&outline));
    }
    int during = changes.load() - before;
    sorting = false;
    // Once the thread has ended nothing changes the table any more, and the checks below run
    // alone.
    interface.join();
    EXPECT_GT(during, 0) << "the keys never changed while the sort ran";

    ASSERT_EQ(outline.count(), size_t(count));
    // The table now holds whatever the thread set last, so the copy is put in force again: the
    // order can only be judged by the keys it was sorted with.
    HeaderColumns::KeysInUse use(keys);
    for (size_t i = 1; i < outline.count(); ++i) {
        const HeaderRow *a = outline.itemAt(i - 1), *b = outline.itemAt(i);
        int r = HeaderRow::colCmp(a, b);
        // Equal keys must be separated by the tie-break, and strictly, so every pair of neighbours
        // has just one right order.
        ASSERT_TRUE(r < 0 || (r == 0 && HeaderRow::tieCmp(a, b) < 0)) << "rows " << i - 1 << " and " << i;
    }
    for (HeaderRow *r : outline.rows()) delete r;
    viewThreaded = true;
}

TEST_F(Order, ExpandEveryRow) {
    HeaderRows outline;
    std::vector<HeaderRow *> rows{makeRow({"<a>"}), makeRow({"<b>"})};
    for (HeaderRow *r : rows) outline.addAt(r, outline.count());
    // The flag is set on all rows whatever it was before, so both directions are tried on the same
    // outline.
    HeaderSort::expand(&outline, false);
    EXPECT_FALSE(rows[0]->expanded || rows[1]->expanded);
    HeaderSort::expand(&outline, true);
    EXPECT_TRUE(rows[0]->expanded && rows[1]->expanded);
    for (HeaderRow *r : rows) delete r;
}

} // namespace
