// Columns, sort keys, the column bar's rules and the order of rows by the keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "settings/schema.h"
#include "storage/headerssort.h"
#include "storage/rows.h"

namespace {

using COLINFO = HEADERSCOLUMNS::COLINFO;

// Column ids start at 1 while columnInfo is indexed from 0, so id 9 is columnInfo[8]. The pointer
// goes into the shared table itself, so setting display or width through it changes the real
// column and not a copy.
COLINFO *column(uint32_t id) { return &HEADERSCOLUMNS::columnInfo[id - 1]; }

// Walks colShow up to its closing null pointer, so no count is needed. Joining the labels lets one
// comparison check both which columns are shown and their order.
std::string shown() {
    std::string s;
    for (COLINFO **c = HEADERSCOLUMNS::colShow; *c; ++c) s += std::string(s.empty() ? "" : ",") + (*c)->label;
    return s;
}

// Walks colSort from the primary key down. A key in reverse order gets a trailing minus, so
// "Date/Time-,Lines" means newest first, then Lines ascending.
std::string keys() {
    std::string s;
    for (COLINFO **c = HEADERSCOLUMNS::colSort; *c; ++c)
        s += std::string(s.empty() ? "" : ",") + (*c)->label + ((*c)->sortForward ? "" : "-");
    return s;
}

class Columns : public ::testing::Test {
protected:
    // The column table and its two lists are static and outlive a test, so without this reset the
    // clicks and drags of one test would be the starting point of the next.
    void SetUp() override { HEADERSCOLUMNS::colDefaults(); }
};

TEST_F(Columns, DefaultsPackFromTen) {
    EXPECT_EQ(shown(), "Subject,Author,Date/Time,Lines");
    EXPECT_EQ(keys(), "Date/Time");
    // Position and width of each shown column. A column starts where the one before it ends: 10 +
    // 126 = 136, 136 + 86 = 222, 222 + 116 = 338.
    uint16_t expect[][2] = {{10, 126}, {136, 86}, {222, 116}, {338, 35}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(HEADERSCOLUMNS::colShow[i]->position, expect[i][0]);
        EXPECT_EQ(HEADERSCOLUMNS::colShow[i]->width, expect[i][1]);
    }
    // The last column ends at 338 + 35 = 373. colShowEnd() is 3 more, because the last column's
    // resize handle reaches past its edge.
    EXPECT_EQ(HEADERSCOLUMNS::colWidth(), 373);
    EXPECT_EQ(HEADERSCOLUMNS::colShowEnd(), 376);
    EXPECT_EQ(HEADERSCOLUMNS::colShowLast(), column(HEADERSITEM::colLines));
    EXPECT_EQ(column(HEADERSITEM::colEmail)->position, HEADERSCOLUMNS::hiddenPosition);
    EXPECT_TRUE(HEADERSCOLUMNS::colLegal(column(HEADERSITEM::colTo)));
    // Ids run from 1 to 10, so index 10 is one step past the last real column and has to be
    // refused.
    EXPECT_FALSE(HEADERSCOLUMNS::colLegal(&HEADERSCOLUMNS::columnInfo[10]));
}

TEST_F(Columns, HidingEveryColumnLeavesSubjectAsTheKey) {
    // Clearing the flags does not touch the lists yet; colLists() rebuilds them. With nothing left
    // to show it brings Subject back, and since the hidden Date/Time can't stay a key, Subject
    // becomes the key as well.
    for (int i = 0; i < HEADERSCOLUMNS::columnMax; ++i) HEADERSCOLUMNS::columnInfo[i].display = false;
    HEADERSCOLUMNS::colLists();
    EXPECT_EQ(shown(), "Subject");
    EXPECT_EQ(keys(), "Subject");
    EXPECT_EQ(column(HEADERSITEM::colDateTime)->sort, 0);
}

TEST_F(Columns, ClicksChangeTheKeys) {
    COLINFO *date = column(HEADERSITEM::colDateTime), *author = column(HEADERSITEM::colAuthor),
            *lines = column(HEADERSITEM::colLines), *subject = column(HEADERSITEM::colSubject);
    // The third value is a modifier bit that is neither shift nor control. By itself it must make
    // a click do nothing; combined with shift it must not get in the way.
    const uint32_t shift = HEADERSCOLUMNS::modShift, control = HEADERSCOLUMNS::modControl, option = 4;
    // The steps build on each other, so a row can't be moved or dropped alone. A plain click makes
    // the column the sole key, or reverses it if it is the primary already. Shift adds a column as
    // a further key, removes it if it is a secondary one and reverses it if it is the primary.
    // Control reverses a key and ignores a column that is none.
    struct {
        COLINFO *c;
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
        // The return value is checked together with the keys, so a click reported as no change
        // must also have left the keys as they were.
        EXPECT_EQ(HEADERSCOLUMNS::colClick(s.c, s.mods), s.changed) << s.c->label << " " << s.mods;
        EXPECT_EQ(keys(), s.keys) << s.c->label << " " << s.mods;
    }
    // Removing the only key falls back on the first shown column.
    EXPECT_TRUE(HEADERSCOLUMNS::colSortRemove(author));
    EXPECT_EQ(keys(), "Subject");
    // Author is no longer a key, so there is nothing to remove; Subject already is the sole
    // forward key, so making it primary changes nothing either. Both report false.
    EXPECT_FALSE(HEADERSCOLUMNS::colSortRemove(author));
    EXPECT_FALSE(HEADERSCOLUMNS::colSortPrimary(subject));
}

TEST_F(Columns, HiddenKeyIsForgotten) {
    COLINFO *author = column(HEADERSITEM::colAuthor);
    HEADERSCOLUMNS::colSortSecondary(author);
    EXPECT_EQ(keys(), "Date/Time,Author");
    author->display = false;
    // Hiding takes the column out of the keys for good. Showing it again brings back the column
    // but not its place among the keys, so the list stays at Date/Time alone.
    HEADERSCOLUMNS::colLists();
    EXPECT_EQ(keys(), "Date/Time");
    author->display = true;
    HEADERSCOLUMNS::colLists();
    EXPECT_EQ(keys(), "Date/Time");
    EXPECT_EQ(shown(), "Subject,Date/Time,Lines,Author"); // it came back at position 2000
}

TEST_F(Columns, HitRegions) {
    // Handles lie around a column's right edge, from 2 pixels before it to less than 3 after.
    // Subject ends at 136, so 134 to 138 resize it and 139 is already Author's title. The same 3
    // pixels are left out at the start of the bar: Subject begins at 10 but its title answers from
    // 13.
    struct {
        float x;
        HEADERSCOLUMNS::HIT hit;
        uint32_t id;
    } cases[] = {
        {5, HEADERSCOLUMNS::hitNone, 0},     {12, HEADERSCOLUMNS::hitNone, 0},
        {13, HEADERSCOLUMNS::hitTitle, 1},   {133, HEADERSCOLUMNS::hitTitle, 1},
        {134, HEADERSCOLUMNS::hitHandle, 1}, {138, HEADERSCOLUMNS::hitHandle, 1},
        {139, HEADERSCOLUMNS::hitTitle, 2},  {372, HEADERSCOLUMNS::hitHandle, 9},
        {375, HEADERSCOLUMNS::hitHandle, 9}, {376, HEADERSCOLUMNS::hitNone, 0},
    };
    for (auto &c : cases) {
        // Starts out null for each case, so that a miss is recognised by the pointer staying null
        // and a column from the previous case can't be mistaken for a hit.
        COLINFO *col = nullptr;
        EXPECT_EQ(HEADERSCOLUMNS::colHit(c.x, &col), c.hit) << c.x;
        EXPECT_EQ(col ? col->columnId : 0, c.id) << c.x;
    }
}

TEST_F(Columns, DragOutAndBack) {
    COLINFO *author = column(HEADERSITEM::colAuthor);
    // The last argument tells whether the pointer is over the bar. Dragging off it hides the
    // column; a second call finds it hidden already and reports no change.
    EXPECT_TRUE(HEADERSCOLUMNS::colDrag(author, 150, false));
    EXPECT_EQ(shown(), "Subject,Date/Time,Lines");
    EXPECT_FALSE(HEADERSCOLUMNS::colDrag(author, 150, false));
    // Read after Author has been hidden, since the end of the bar depends on which columns are
    // shown.
    float end = HEADERSCOLUMNS::colShowEnd();
    EXPECT_FALSE(HEADERSCOLUMNS::colDrag(author, end - 1, true)); // over the last handle
    EXPECT_TRUE(HEADERSCOLUMNS::colDrag(author, end + 20, true));
    EXPECT_EQ(shown(), "Subject,Date/Time,Lines,Author");
    EXPECT_FALSE(HEADERSCOLUMNS::colDrag(author, HEADERSCOLUMNS::colShowEnd() + 20, true)); // already last
}

TEST_F(Columns, NarrowColumnSwapsOnlyOverTheCoveredPart) {
    COLINFO *to = column(HEADERSITEM::colTo), *subject = column(HEADERSITEM::colSubject),
            *author = column(HEADERSITEM::colAuthor);
    // To is not shown by default, so it is first dragged in behind the last column, which gives
    // the swaps below a known order.
    ASSERT_TRUE(HEADERSCOLUMNS::colDrag(to, HEADERSCOLUMNS::colShowEnd() + 10, true));
    ASSERT_EQ(shown(), "Subject,Author,Date/Time,Lines,To");
    // To (58) lies right of Subject (126, at 10): only Subject's first 58 pixels.
    EXPECT_FALSE(HEADERSCOLUMNS::colDrag(to, 100, true));
    // The covered part runs from 10 to 10 + 58 = 68, so 68 swaps and 69 does not. If 100 swapped
    // too, Subject would then lie from 68 to 194, still under the pointer, and the next small
    // movement could swap the two back.
    EXPECT_FALSE(HEADERSCOLUMNS::colDrag(to, 69, true));
    EXPECT_TRUE(HEADERSCOLUMNS::colDrag(to, 68, true));
    EXPECT_EQ(shown(), "To,Subject,Author,Date/Time,Lines");
    // Now To lies left of Author (86, at 194): only Author's last 58 pixels.
    ASSERT_EQ(author->position, 194);
    // Author spans 194 to 194 + 86 = 280, so its last 58 pixels begin at 222: 210 falls short and
    // 230 is inside. To moves past Subject and Author in one step.
    EXPECT_FALSE(HEADERSCOLUMNS::colDrag(to, 210, true));
    EXPECT_TRUE(HEADERSCOLUMNS::colDrag(to, 230, true));
    EXPECT_EQ(shown(), "Subject,Author,To,Date/Time,Lines");
    // A wider column swaps at once.
    EXPECT_TRUE(HEADERSCOLUMNS::colDrag(subject, 260, true));
    EXPECT_EQ(shown(), "Author,To,Subject,Date/Time,Lines");
    EXPECT_FALSE(HEADERSCOLUMNS::colDrag(subject, 200, true)); // over itself
}

TEST_F(Columns, ResizeLimits) {
    COLINFO *author = column(HEADERSITEM::colAuthor);
    // The new width is the pointer minus the column's left edge, here 140 - 136 = 4, raised to the
    // minimum of 30. The columns behind it are packed again, so Date/Time moves to 136 + 30 = 166.
    EXPECT_TRUE(HEADERSCOLUMNS::colResize(author, 140, 1000));
    EXPECT_EQ(author->width, 30);
    EXPECT_EQ(column(HEADERSITEM::colDateTime)->position, 166);
    // The pointer at 900 counts as 500, the right edge passed in, which gives 500 - 136 = 364. In
    // the next call neither limit helps and the maximum of 600 applies.
    EXPECT_TRUE(HEADERSCOLUMNS::colResize(author, 900, 500));
    EXPECT_EQ(author->width, 364); // the bar's right edge limits the pointer
    EXPECT_TRUE(HEADERSCOLUMNS::colResize(author, 2000, 3000));
    EXPECT_EQ(author->width, 600);
    // Widths out of range in the settings come back within 30 to 600.
    columnSettings[1] = {"Poster", true, true, 136, 900, 0, true};
    columnSettings[0].width = 5;
    HEADERSCOLUMNS::colFromSettings();
    EXPECT_EQ(author->width, 600);
    EXPECT_STREQ(author->label, "Poster");
    EXPECT_EQ(column(HEADERSITEM::colSubject)->width, 30);
    // Writes the limited width back, so the 900 put into the settings above is replaced by 600
    // there too.
    HEADERSCOLUMNS::colToSettings();
    EXPECT_EQ(columnSettings[1].width, 600);
    // columnSettings is shared by the whole program, so the values spoiled here are put back
    // before another test reads them.
    SETTINGS::programDefaults();
}

// ---- order by the keys --------------------------------------------------------------

std::vector<std::string> sortedIds(std::vector<HEADERSITEM *> rows) {
    // The outline only borrows the rows: they outlive it, callers sort the same rows several times
    // and delete them themselves.
    HEADERSROWS outline;
    for (HEADERSITEM *r : rows) outline.addAt(r, outline.count());
    HEADERSSORT::listSort(&outline);
    std::vector<std::string> out;
    for (HEADERSITEM *r : outline.rows()) out.push_back(r->data.msgid);
    return out;
}

HEADERSITEM *rowWith(const char *id, uint32_t col, int v) {
    // The value v is the rank a row should get, 0 to 2, whatever the column. The texts are chosen
    // for a comparison that ignores case by folding to capitals: the underscore sorts after Z but
    // before a, so folding to small letters would put "_under" first.
    static const char *texts[][3] = {{"apple", "Zebra", "_under"}};
    HEADERSITEM *r = makeRow({id});
    auto set = [&](char **field) {
        // The row holds its strings as malloc memory, so the old one is freed and the new one has
        // to come from strdup; a literal could not be freed later.
        free(*field);
        *field = strdup(texts[0][v]);
    };
    switch (col) {
    case HEADERSITEM::colSubject: set(&r->data.subject); break;
    case HEADERSITEM::colAuthor: set(&r->data.author); break;
    case HEADERSITEM::colEmail: set(&r->data.email); break;
    case HEADERSITEM::colNewsgroups: set(&r->data.newsgroups); break;
    case HEADERSITEM::colTo: set(&r->data.to); break;
    case HEADERSITEM::colFilename: set(&r->data.filename); break;
    // Gives one day before the epoch, the epoch itself and one day after, so negative times have
    // to sort below zero.
    case HEADERSITEM::colDateTime: r->data.dateTime = int64_t(v - 1) * 86400000000LL; break;
    // The largest size is 2 to the 40th, whose low 32 bits are all zero. A comparison cut down to
    // 32 bits would rank it lowest.
    case HEADERSITEM::colSize: r->data.size = v == 0 ? 5 : v == 1 ? 1024 : (1ull << 40); break;
    case HEADERSITEM::colLines: r->data.lines = v == 0 ? 0 : v == 1 ? 7 : 100; break;
    // Character sets are expected in text order, where "10" comes before "2".
    case HEADERSITEM::colCharset:
        r->data.charset = v == 0 ? IMsg::ISO_8859_10 : v == 1 ? IMsg::ISO_8859_2 : IMsg::UTF8;
        break;
    }
    return r;
}

class Order : public ::testing::Test {
protected:
    void SetUp() override {
        HEADERSCOLUMNS::colDefaults();
        viewThreaded = true;
    }
};

TEST_F(Order, EachColumnForwardAndReverse) {
    for (uint32_t id = 1; id <= 10; ++id) {
        COLINFO *c = column(id);
        // A hidden column can't be a key, so the column is shown and the lists rebuilt before it
        // becomes the primary one. The asserts make sure that no other key is left to decide the
        // order.
        c->display = true;
        HEADERSCOLUMNS::colLists();
        HEADERSCOLUMNS::colSortPrimary(c);
        ASSERT_EQ(HEADERSCOLUMNS::colSort[0], c);
        ASSERT_EQ(HEADERSCOLUMNS::colSort[1], nullptr);
        // Message-IDs run against the column's order, so the tie-break cannot
        // produce the right order by itself.
        std::vector<int> order{0, 1, 2};
        // Runs through all six arrival orders of the three rows. The vector starts sorted, which
        // next_permutation needs to reach them all.
        do {
            std::vector<HEADERSITEM *> rows;
            for (int v : order) rows.push_back(rowWith(v == 0 ? "<z>" : v == 1 ? "<y>" : "<x>", id, v));
            EXPECT_EQ(sortedIds(rows), (std::vector<std::string>{"<z>", "<y>", "<x>"})) << c->label;
            HEADERSCOLUMNS::colSortReverse(c);
            EXPECT_EQ(sortedIds(rows), (std::vector<std::string>{"<x>", "<y>", "<z>"})) << c->label;
            // Back to forward order for the next permutation.
            HEADERSCOLUMNS::colSortReverse(c);
            for (HEADERSITEM *r : rows) delete r;
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST_F(Order, ComparisonRules) {
    HEADERSITEM *a = makeRow({"<1>", "", 5, "apple"}), *A = makeRow({"<2>", "", 5, "Apple"}),
                *z = makeRow({"<3>", "", 6, "Zebra"}), *u = makeRow({"<4>", "", 7, "_x"});
    EXPECT_EQ(HEADERSITEM::scolSubject(a, A), 0);
    // Compared by bytes alone, "Zebra" would come before "apple"; with case ignored it comes
    // after.
    EXPECT_GT(HEADERSITEM::scolSubject(z, a), 0);
    EXPECT_GT(HEADERSITEM::scolSubject(u, z), 0);
    EXPECT_EQ(HEADERSITEM::colCmp(a, A), 0); // same date, Date/Time the only key
    EXPECT_LT(HEADERSITEM::colCmp(a, z), 0);
    // Takes pointers to row pointers, the form a sort over an array of pointers hands to its
    // comparison.
    EXPECT_EQ(HEADERSITEM::compareCol(&a, &A), 0);
    EXPECT_LT(HEADERSITEM::compareMsgID(&a, &A), 0);
    a->data.charset = IMsg::ISO_8859_10;
    A->data.charset = IMsg::ISO_8859_10;
    z->data.charset = IMsg::ISO_8859_2;
    EXPECT_EQ(HEADERSITEM::scolCharset(a, A), 0);
    EXPECT_LT(HEADERSITEM::scolCharset(a, z), 0);
    // Fewer references rank first, whatever the keys say.
    HEADERSITEM *reply = makeRow({"<5>", "<1>", 1});
    // The reply has the earliest date, 1 against 6, and would come first by the key; its one
    // reference puts it behind. With equal references, as for a and z, the key decides.
    EXPECT_GT(HEADERSITEM::rankCmp(reply, z), 0);
    EXPECT_LT(HEADERSITEM::rankCmp(a, z), 0);
    for (HEADERSITEM *r : {a, A, z, u, reply}) delete r;
}

TEST_F(Order, SeveralKeys) {
    HEADERSCOLUMNS::colSortPrimary(column(HEADERSITEM::colAuthor));
    // The secondary key is added second because making a column primary drops the keys set before.
    HEADERSCOLUMNS::colSortSecondary(column(HEADERSITEM::colDateTime));
    ASSERT_EQ(keys(), "Author,Date/Time");
    std::vector<HEADERSITEM *> rows{makeRow({"<b3>", "", 3, "", "bob"}), makeRow({"<a2>", "", 2, "", "Alice"}),
                                    makeRow({"<b1>", "", 1, "", "Bob"}), makeRow({"<a4>", "", 4, "", "alice"})};
    // "Alice" and "alice" are equal as authors, so the date orders them: 2 before 4. Reversing
    // Author swaps the two groups but leaves the dates inside each ascending; the last check
    // reverses both.
    EXPECT_EQ(sortedIds(rows), (std::vector<std::string>{"<a2>", "<a4>", "<b1>", "<b3>"}));
    HEADERSCOLUMNS::colSortReverse(column(HEADERSITEM::colAuthor));
    EXPECT_EQ(sortedIds(rows), (std::vector<std::string>{"<b1>", "<b3>", "<a2>", "<a4>"}));
    HEADERSCOLUMNS::colSortReverse(column(HEADERSITEM::colDateTime));
    EXPECT_EQ(sortedIds(rows), (std::vector<std::string>{"<b3>", "<b1>", "<a4>", "<a2>"}));
    for (HEADERSITEM *r : rows) delete r;
}

// New rows placed into a sorted outline land where a full sort puts them;
// children stand in key order under their parent whatever the thread order.
TEST_F(Order, PlacementMatchesTheFullSort) {
    HEADERSCOLUMNS::colSortPrimary(column(HEADERSITEM::colSubject));
    HEADERSCOLUMNS::colSortSecondary(column(HEADERSITEM::colDateTime));
    // <g> is two levels deep, under <c2>, and <q> names a parent that isn't in the store, so it
    // has to stand at the top level. <c1> and <c3> share a subject, which leaves their order to
    // the date.
    std::vector<ROWSPEC> specs{
        {"<r>", "", 5, "m"},         {"<c1>", "<r>", 9, "b"}, {"<c2>", "<r>", 1, "z"}, {"<c3>", "<r>", 4, "b"},
        {"<o>", "", 7, "a"},         {"<p>", "", 2, "y"},     {"<g>", "<r> <c2>", 3, "a"},
        {"<q>", "<gone>", 6, "c"},
    };
    for (bool threaded : {true, false}) {
        viewThreaded = threaded;
        HEADERSTHREADS allThreads;
        HEADERSROWS all;
        std::vector<HEADERSITEM *> batch;
        for (auto &s : specs) batch.push_back(makeRow(s));
        ASSERT_TRUE(HEADERSSORT::rowsAdd(&all, &allThreads, &batch));
        std::string expect;
        // Each row is indented by its level, so comparing the two strings compares the shape of
        // the threads along with the order.
        for (HEADERSITEM *r : all.rows()) expect += std::string(r->outlineLevel, ' ') + r->data.msgid + "\n";

        HEADERSTHREADS threads;
        HEADERSROWS outline;
        for (size_t i = 0; i < specs.size(); ++i) {
            // One row at a time from the back of the list, so replies come before what they
            // answer: <g> is placed while <c2> and <r> are still unknown and has to move under
            // them later.
            std::vector<HEADERSITEM *> one{makeRow(specs[specs.size() - 1 - i])};
            ASSERT_TRUE(HEADERSSORT::rowsAdd(&outline, &threads, &one));
        }
        std::string got;
        for (HEADERSITEM *r : outline.rows()) got += std::string(r->outlineLevel, ' ') + r->data.msgid + "\n";
        EXPECT_EQ(got, expect) << threaded;
        if (threaded) {
            // At the top the subjects run a, c, m, y. Under <r>, the two with subject b come first
            // by date, 4 before 9, then z with <g> below it.
            EXPECT_EQ(expect, "<o>\n<q>\n<r>\n <c3>\n <c1>\n <c2>\n  <g>\n<p>\n");
        }
        // The two outlines were filled from separate makeRow calls, so no row is deleted twice.
        for (HEADERSITEM *r : all.rows()) delete r;
        for (HEADERSITEM *r : outline.rows()) delete r;
    }
    viewThreaded = true;
}

TEST_F(Order, ExpandEveryRow) {
    HEADERSROWS outline;
    std::vector<HEADERSITEM *> rows{makeRow({"<a>"}), makeRow({"<b>"})};
    for (HEADERSITEM *r : rows) outline.addAt(r, outline.count());
    HEADERSSORT::expand(&outline, false);
    EXPECT_FALSE(rows[0]->expanded || rows[1]->expanded);
    HEADERSSORT::expand(&outline, true);
    EXPECT_TRUE(rows[0]->expanded && rows[1]->expanded);
    for (HEADERSITEM *r : rows) delete r;
}

} // namespace
