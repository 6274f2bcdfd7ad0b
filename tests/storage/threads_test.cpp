// Threading: thread shapes delivered in every order must give the same outline.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "settings/schema.h"
#include "storage/header_sort.h"
#include "storage/hidden_read.h"
#include "storage/rows.h"
#include "storage/thread_shapes.h"
#include "storage/threader.h"

namespace {

// One list: its threads, its outline and the rows it owns.
struct List {
    Threader threads;
    HeaderRows outline;
    size_t dupes = 0;

    // Frees just the rows standing in the outline. A row put only into threads is not covered
    // until it is also added here, and a test that takes a row out must put it back or delete it
    // itself.
    ~List() {
        for (HeaderRow *r : outline.rows()) delete r;
    }
    // The callback only counts. It holds a pointer to this List, so it must not be called after
    // the List is gone or from a copy of it.
    std::function<void(HeaderRow *)> dupeCount() {
        return [this](HeaderRow *) { ++dupes; };
    }
    // While loading: rows stand flat; at the end parents and the full sort.
    void load(const std::vector<RowSpec> &rows, const std::vector<size_t> &order) {
        // Ids are indexed before threading. The batch goes in by pointer because duplicates are
        // dropped from it: each row left is added to the outline, and the duplicate shape expects
        // one line per id. The final readStop() turns the flat list into the sorted outline.
        std::vector<HeaderRow *> batch;
        for (size_t i : order) batch.push_back(makeRow(rows[i]));
        threads.listMsgIDadd(&batch, dupeCount());
        threads.listThreadAdd(batch);
        for (HeaderRow *r : batch) outline.addAt(r, outline.count());
        // A failing ASSERT leaves only this function, not the calling test, which goes on with
        // whatever the outline holds.
        ASSERT_TRUE(HeaderSort::readStop(&outline, &threads));
    }
    // Following: one row at a time into a sorted list.
    void follow(const std::vector<RowSpec> &rows, const std::vector<size_t> &order) {
        // Each row is a batch of its own, so every insertion has to work on the outline left by
        // the one before, including replies that arrive ahead of their parents.
        for (size_t i : order) {
            std::vector<HeaderRow *> batch{makeRow(rows[i])};
            ASSERT_TRUE(HeaderSort::rowsAdd(&outline, &threads, &batch, dupeCount()));
        }
    }
    // The outline as text: one line per row, indented by its outline level.
    std::string render() const {
        // One space per level, so a row at level 2 comes out as two spaces and its id, the form
        // used by the threadedView strings.
        std::string s;
        for (HeaderRow *r : outline.rows()) {
            s += std::string(r->outlineLevel, ' ');
            s += r->data.msgid;
            s += '\n';
        }
        return s;
    }
    // Every row's level agrees with its parent, and each thread holds its rows.
    void consistent() const {
        const auto &rows = outline.rows();
        for (size_t i = 0; i < rows.size(); ++i) {
            HeaderRow *r = rows[i];
            // This has to be fatal, as the next line reads through r->thread.
            ASSERT_TRUE(r->thread) << r->data.msgid;
            EXPECT_NE(std::find(r->thread->rows.begin(), r->thread->rows.end(), r), r->thread->rows.end());
            // Parent links exist in the unthreaded view too, so a parent alone does not imply
            // indentation. With the threaded view off, every row takes the else branch and must be
            // at level 0.
            if (viewThreaded && r->parent) {
                EXPECT_EQ(r->outlineLevel, r->parent->outlineLevel + 1) << r->data.msgid;
                EXPECT_EQ(r->thread, r->parent->thread) << r->data.msgid;
                // A parent must stand somewhere above its child, though not always directly above:
                // earlier siblings and their replies may come between.
                EXPECT_LT(outline.indexOf(r->parent), long(i));
            } else {
                EXPECT_EQ(r->outlineLevel, 0u) << r->data.msgid;
            }
        }
    }
};

class ThreadShapes : public ::testing::TestWithParam<Shape> {
protected:
    void SetUp() override {
        HeaderColumns::colDefaults(); // Date/Time, forward, the only key
        viewThreaded = true;
    }
    // viewThreaded is global and the unthreaded test switches it off, so it is restored for
    // whatever test runs next in the same process.
    void TearDown() override { viewThreaded = true; }
};

TEST_P(ThreadShapes, EveryArrivalOrderGivesTheSameOutline) {
    const Shape &shape = GetParam();
    std::vector<size_t> order(shape.rows.size());
    // The indexes must start ascending: next_permutation() returns false once it wraps round to
    // that order, so any other start would skip some. A shape of 6 rows gives 720 orders.
    std::iota(order.begin(), order.end(), 0);
    size_t unique = 0;
    {
        std::vector<std::string> ids;
        for (auto &r : shape.rows) ids.push_back(r.msgid);
        // std::unique() only drops neighbours that are equal, hence the sort. The duplicate shape
        // has the ids <M>, <M>, <N>, <N>, so unique is 2 and 4 - 2 = 2 duplicates are expected.
        // Case counts: <a@x> and <A@x> are two ids.
        std::sort(ids.begin(), ids.end());
        unique = size_t(std::unique(ids.begin(), ids.end()) - ids.begin());
    }
    int runs = 0;
    do {
        // New lists for each order, so nothing carries over from the previous permutation.
        List loaded, followed;
        loaded.load(shape.rows, order);
        followed.follow(shape.rows, order);
        ASSERT_EQ(loaded.render(), shape.threadedView) << "loading, order " << runs;
        ASSERT_EQ(followed.render(), shape.threadedView) << "following, order " << runs;
        EXPECT_EQ(loaded.threads.threadCount(), shape.threads);
        EXPECT_EQ(followed.threads.threadCount(), shape.threads);
        EXPECT_EQ(loaded.dupes, shape.rows.size() - unique);
        EXPECT_EQ(followed.dupes, shape.rows.size() - unique);
        loaded.consistent();
        followed.consistent();
        ++runs;
    } while (std::next_permutation(order.begin(), order.end()));
    // Fails for a shape with fewer than two rows, which would have only one arrival order and
    // prove nothing.
    EXPECT_GT(runs, 1);
}

// Unthreaded, the same links are kept but every row stands at the top level in
// key order.
TEST_P(ThreadShapes, UnthreadedViewIsFlatInKeyOrder) {
    const Shape &shape = GetParam();
    viewThreaded = false;
    std::vector<size_t> order(shape.rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::string expect;
    {
        std::vector<RowSpec> sorted = shape.rows;
        // Builds the expected text independently of the code under test: by date, then by id. For
        // the ghost root shape this gives <A>, <E>, <B>, <C>, <D>, <F>.
        std::stable_sort(sorted.begin(), sorted.end(), [](const RowSpec &a, const RowSpec &b) {
            return a.date != b.date ? a.date < b.date : strcmp(a.msgid, b.msgid) < 0;
        });
        const char *last = "";
        for (auto &r : sorted) {
            // Only neighbours are compared. That is enough because repeated ids in the shapes also
            // share their date and so sort next to each other.
            if (!strcmp(r.msgid, last)) continue; // a duplicate
            expect += std::string(r.msgid) + "\n";
            last = r.msgid;
        }
    }
    // Rows arrive last declared first, which brings many replies in before their parents.
    std::reverse(order.begin(), order.end());
    List loaded, followed;
    loaded.load(shape.rows, order);
    followed.follow(shape.rows, order);
    EXPECT_EQ(loaded.render(), expect);
    EXPECT_EQ(followed.render(), expect);
    loaded.consistent();
}

INSTANTIATE_TEST_SUITE_P(Shapes, ThreadShapes, ::testing::ValuesIn(shapes),
                         [](const ::testing::TestParamInfo<Shape> &shape) {
                             // Test names may not contain spaces or punctuation, so "duplicate
                             // Message-IDs" becomes duplicate_Message_IDs. Shape names must still
                             // differ after this replacement, as gtest needs unique names.
                             std::string n = shape.param.name;
                             for (char &c : n)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             return n;
                         });

class Threads : public ::testing::Test {
protected:
    void SetUp() override {
        // One of these tests reverses the global sort key and leaves it so; resetting the columns
        // before each test keeps that from reaching the next one.
        HeaderColumns::colDefaults();
        viewThreaded = true;
    }
};

TEST_F(Threads, ReferencesCountAndRoot) {
    // No references can be written as an empty string or as <None> in either case; the row is then
    // its own root. Ids may be separated by a tab or by several spaces, and outer spaces do not
    // count.
    struct {
        const char *refs;
        int32_t count;
        const char *root;
        const char *second;
    } cases[] = {
        {"<None>", 0, "<self>", ""},   {"<none>", 0, "<self>", ""},           {"", 0, "<self>", ""},
        {"<a>  <b>", 2, "<a>", "<b>"}, {"  <a> <b>   <c> ", 3, "<a>", "<b>"}, {"<a>\t<b>", 2, "<a>", "<b>"},
    };
    for (auto &c : cases) {
        HeaderRow *r = makeRow({"<self>", c.refs});
        EXPECT_EQ(r->refCount(), c.count) << c.refs;
        EXPECT_EQ(r->refRootView(), c.root) << c.refs;
        EXPECT_EQ(r->refView(1), c.second) << c.refs;
        // The index just past the last reference yields an empty view. With a count of 0 this asks
        // for index 0, so refView() does not fall back to the row's own id the way refRootView()
        // does.
        EXPECT_TRUE(r->refView(c.count).empty());
        delete r;
    }
    // A root longer than 259 characters is cut for the identifier.
    std::string longId = "<" + std::string(400, 'x') + ">";
    // No references are given, so the root is the row's own id of 402 characters.
    HeaderRow *r = makeRow({longId.c_str()});
    EXPECT_EQ(r->refRootView().size(), HeaderRow::rootMax);
    delete r;
}

// The open table under the index: entries that probe past each other, also
// across the end of the table, stay found when others are erased around them.
TEST(HashSlots, EraseKeepsEveryOtherEntryFound) {
    struct Slot {
        uint64_t hash;
        const int *item;
        const void *value() const { return item; }
    };
    // Slots hold pointers into this vector, so it must not be resized while a table is in use.
    std::vector<int> items(200);
    std::iota(items.begin(), items.end(), 0);
    // Few distinct hashes: long runs of neighbours, some wrapping round.
    auto hashOf = [](int i) { return uint64_t(i % 7) * 0x9E3779B97F4A7C15ull + uint64_t(i % 3); };
    // A fixed seed makes the same steps run every time. The generator lives outside the loop so
    // that each round gets a different sequence.
    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        HashSlots<Slot> t;
        std::vector<bool> in(items.size(), false);
        auto find = [&](int i) { return t.find(hashOf(i), [&](const Slot &s) { return *s.item == i; }); };
        // Each step toggles one random item: erased if the table finds it, inserted if not. The
        // vector in records what the table should hold, so an entry lost by an earlier erase shows
        // up as soon as its item is picked again.
        for (int step = 0; step < 600; ++step) {
            int i = int(rng() % items.size());
            if (Slot *s = find(i)) {
                ASSERT_TRUE(in[size_t(i)]);
                t.erase(s);
                in[size_t(i)] = false;
            } else {
                ASSERT_FALSE(in[size_t(i)]) << "entry " << i << " lost";
                *t.insert(hashOf(i)) = Slot{hashOf(i), &items[size_t(i)]};
                in[size_t(i)] = true;
            }
        }
        size_t count = 0;
        // The steps check just the items they pick; this pass looks up all 200, so entries lost or
        // left behind late in the round are caught as well.
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(find(int(i)) != nullptr, bool(in[i])) << i;
            count += in[i];
        }
        EXPECT_EQ(t.size(), count);
    }
}

TEST_F(Threads, OwnMessageIdInReferencesIsSkipped) {
    List list;
    // The last reference of <c> is <c> itself. Taking it as the parent would make the row its own
    // parent; the search has to move on to <p>.
    list.load({{"<p>", "", 1}, {"<c>", "<p> <c>", 2}}, {0, 1});
    EXPECT_EQ(list.render(), "<p>\n <c>\n");
}

TEST_F(Threads, RowsWithoutMessageIdAreNeitherDuplicatesNorOneThread) {
    List list;
    // The first three rows have no id and no references, so each is a thread of its own; with <t>
    // and its reply that makes four. The reply has date 4 and <t> date 5, yet it stands below:
    // dates order only siblings and thread heads. The empty id is shown as <None>.
    list.load({{"<None>", "", 1}, {"<None>", "", 2}, {"", "", 3}, {"<None>", "<t>", 4}, {"<t>", "", 5}},
              {0, 1, 2, 3, 4});
    EXPECT_EQ(list.dupes, 0u);
    EXPECT_EQ(list.outline.count(), 5u);
    EXPECT_EQ(list.threads.threadCount(), 4u);
    EXPECT_EQ(list.render(), "<None>\n<None>\n<None>\n<t>\n <None>\n");
}

TEST_F(Threads, DeletingARowKeepsThreadsRight) {
    List list;
    list.load({{"<r>", "", 1}, {"<a>", "<r>", 2}, {"<b>", "<r> <a>", 3}, {"<o>", "", 4}}, {0, 1, 2, 3});
    ASSERT_EQ(list.threads.threadCount(), 2u);
    // Take <a> out as the header list does: its subtree out, the row out of the
    // index and its thread, the rows below put back under the nearest ancestor.
    HeaderRow *a = list.threads.msgIDfind("<a>");
    ASSERT_TRUE(a);
    std::vector<HeaderRow *> below = HeaderSort::subtree(&list.outline, a);
    // The subtree starts with <a> itself; what remains is <b>, which has to leave the outline
    // first because listDel() refuses a row that still has rows under it.
    below.erase(below.begin());
    EXPECT_EQ(HeaderSort::listDel(&list.outline, below), below.size());
    EXPECT_EQ(HeaderSort::listDel(&list.outline, {a}), 1u);
    // Both removals need the row, so they come before the delete. They also come before the
    // relinking below: with <a> out of the index, the references "<r> <a>" of <b> lead to <r>.
    list.threads.msgIDdel(a);
    list.threads.threadDel(a);
    delete a;
    for (HeaderRow *r : below) list.threads.itemSuperItem(r);
    HeaderSort::listAdd(&list.outline, below);
    EXPECT_EQ(list.render(), "<r>\n <b>\n<o>\n");
    list.consistent();
    // The last row of a thread frees it.
    HeaderRow *o = list.threads.msgIDfind("<o>");
    EXPECT_EQ(HeaderSort::listDel(&list.outline, {o}), 1u);
    list.threads.msgIDdel(o);
    list.threads.threadDel(o);
    delete o;
    EXPECT_EQ(list.threads.threadCount(), 1u);
    EXPECT_FALSE(list.threads.threadFind("<o>"));
    // A row with a row still under it is not taken out.
    HeaderRow *r = list.threads.msgIDfind("<r>");
    // <b> is now under <r>, so nothing is removed and the count stays at 2.
    EXPECT_EQ(HeaderSort::listDel(&list.outline, {r}), 0u);
    EXPECT_EQ(list.outline.count(), 2u);
}

TEST_F(Threads, NewHeadClearsTheSortedFlag) {
    List list;
    // <g> never arrives, so <b> heads the thread as a reply to an absent root.
    list.follow({{"<b>", "<g>", 5}}, {0});
    ASSERT_TRUE(list.threads.sorted);
    std::vector<HeaderRow *> batch{makeRow({"<c>", "<g> <b>", 6})};
    list.threads.listMsgIDadd(&batch);
    list.threads.listThreadAdd(batch);
    EXPECT_TRUE(list.threads.sorted); // a reply: the head stays
    std::vector<HeaderRow *> batch2{makeRow({"<a>", "<g>", 1})};
    list.threads.listMsgIDadd(&batch2);
    list.threads.listThreadAdd(batch2);
    EXPECT_FALSE(list.threads.sorted); // an earlier reply to the root heads the thread now
    EXPECT_EQ(batch2[0]->thread->head(), batch2[0]);
    // The new rows were only threaded so far. Adding them to the outline lets readStop() place
    // them and also hands them to the List to free.
    for (HeaderRow *r : batch) list.outline.addAt(r, list.outline.count());
    for (HeaderRow *r : batch2) list.outline.addAt(r, list.outline.count());
    ASSERT_TRUE(HeaderSort::readStop(&list.outline, &list.threads));
    EXPECT_EQ(list.render(), "<a>\n<b>\n <c>\n");
}

TEST_F(Threads, ChangingTheKeysReordersThreadHeads) {
    // Two replies to an absent root: the head is the one that ranks first by the
    // keys, so reversing the date order makes the other one the head.
    List list;
    list.load({{"<a>", "<g>", 1}, {"<b>", "<g>", 2}, {"<x>", "", 3}}, {0, 1, 2});
    EXPECT_EQ(list.render(), "<a>\n<b>\n<x>\n");
    ASSERT_TRUE(HeaderColumns::colSortReverse(HeaderColumns::colSort[0]));
    // Threads rank by their heads. Reversed, <b> with date 2 heads its thread and <x> with date 3
    // ranks before it, which puts <x> first and <a> last.
    ASSERT_TRUE(HeaderSort::sort(&list.outline, &list.threads));
    EXPECT_EQ(list.threads.msgIDfind("<a>")->thread->head()->data.msgid, std::string("<b>"));
    EXPECT_EQ(list.render(), "<x>\n<b>\n<a>\n");
}

TEST_F(Threads, StoppedSortLeavesTheOutline) {
    List list;
    list.load({{"<a>", "", 2}, {"<b>", "", 1}}, {0, 1});
    std::vector<HeaderRow *> extra{makeRow({"<c>", "", 0})};
    list.threads.listMsgIDadd(&extra);
    list.threads.listThreadAdd(extra);
    // <c> has the earliest date, so a completed sort would move it to the top. Finding it still at
    // the end shows that the stopped sort changed nothing.
    list.outline.addAt(extra[0], list.outline.count());
    list.threads.sorted = false;
    // The callback returns false at once, which stops the sort and makes it return false.
    EXPECT_FALSE(HeaderSort::sort(&list.outline, &list.threads, [] { return false; }));
    EXPECT_EQ(list.render(), "<b>\n<a>\n<c>\n");
}

} // namespace

// ---- joining by subject ----------------------------------------------------

namespace {

// The fourth value is the subject. A reply whose references find no row joins the newest thread
// with that subject that began before it: <r1> with date 2 goes under <A> (1), <r2> with date 4
// under <B> (3). A later original is not used, so <r2> in "replies before the original" goes under
// <r1>. Rows without a reply prefix never join, and a reference that is found beats the subject.
const Shape subjectShapes[] = {
    {"no references",
     {{"<A>", "", 1, "Kernel panic"},
      {"<B>", "", 2, "Re: Kernel panic"},
      {"<C>", "", 3, "RE: re: kernel  PANIC"},
      {"<D>", "", 4, "Other"}},
     "<A>\n <B>\n <C>\n<D>\n",
     2},
    {"unknown references",
     {{"<A>", "", 1, "Build fails"},
      {"<B>", "<gone>", 2, "Re: Build fails"},
      {"<C>", "<gone> <B>", 3, "Re: Build fails"}},
     "<A>\n <B>\n  <C>\n",
     1},
    {"newest earlier thread",
     {{"<A>", "", 1, "Weekly meeting"},
      {"<B>", "", 3, "Weekly meeting"},
      {"<r1>", "", 2, "Re: Weekly meeting"},
      {"<r2>", "", 4, "Re[2]: Weekly meeting"}},
     "<A>\n <r1>\n<B>\n <r2>\n",
     2},
    {"replies before the original",
     {{"<r1>", "", 1, "Re: Lost"}, {"<r2>", "", 2, "Re: Lost"}, {"<A>", "", 3, "Lost"}},
     "<r1>\n <r2>\n<A>\n",
     2},
    {"references win",
     {{"<A>", "", 1, "Topic"}, {"<B>", "", 2, "Topic"}, {"<r>", "<A>", 3, "Re: Topic"}},
     "<A>\n <r>\n<B>\n",
     2},
};

class SubjectShapes : public ::testing::TestWithParam<Shape> {
protected:
    void SetUp() override {
        HeaderColumns::colDefaults();
        viewThreaded = true;
        viewThreadSubject = true;
    }
    // The switch is global, and the test that expects it to be off by default relies on this
    // reset.
    void TearDown() override { viewThreadSubject = false; }
};

TEST_P(SubjectShapes, EveryArrivalOrderGivesTheSameOutline) {
    const Shape &shape = GetParam();
    std::vector<size_t> order(shape.rows.size());
    std::iota(order.begin(), order.end(), 0);
    int runs = 0;
    // The subject parent must not depend on what had arrived by then: if <r2> comes when only <A>
    // is there, it must still end up under <B> once <B> arrives.
    do {
        List loaded, followed;
        loaded.load(shape.rows, order);
        followed.follow(shape.rows, order);
        ASSERT_EQ(loaded.render(), shape.threadedView) << "loading, order " << runs;
        ASSERT_EQ(followed.render(), shape.threadedView) << "following, order " << runs;
        EXPECT_EQ(loaded.threads.threadCount(), shape.threads);
        loaded.consistent();
        followed.consistent();
        ++runs;
    } while (std::next_permutation(order.begin(), order.end()));
}

INSTANTIATE_TEST_SUITE_P(Subjects, SubjectShapes, ::testing::ValuesIn(subjectShapes),
                         [](const ::testing::TestParamInfo<Shape> &shape) {
                             std::string n = shape.param.name;
                             for (char &c : n)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             return n;
                         });

} // namespace

TEST(SubjectJoin, OffByDefaultAndUndoneWhenTurnedOff) {
    HeaderColumns::colDefaults();
    viewThreaded = true;
    EXPECT_FALSE(viewThreadSubject);
    const std::vector<RowSpec> rows = subjectShapes[0].rows;
    List off;
    off.load(rows, {0, 1, 2, 3});
    EXPECT_EQ(off.render(), "<A>\n<B>\n<C>\n<D>\n");
    viewThreadSubject = true;
    List on;
    on.load(rows, {3, 2, 1, 0});
    EXPECT_EQ(on.render(), "<A>\n <B>\n <C>\n<D>\n");
    viewThreadSubject = false;
    // Reading again with the switch off has to undo the joins made earlier. None of these rows has
    // references, so no parent may remain.
    ASSERT_TRUE(HeaderSort::readStop(&on.outline, &on.threads));
    for (HeaderRow *r : on.outline.rows()) EXPECT_EQ(r->parent, nullptr) << r->data.msgid;
}

TEST(SubjectJoin, ReplyPrefixes) {
    // The base is lower case with runs of spaces reduced to one, and repeated prefixes are all
    // removed. A prefix needs its colon, and a bracketed count must be a number: "Re" and "Re[x]:
    // y" stay whole and are no replies.
    struct {
        const char *subject, *base;
        bool reply;
    } rows[] = {
        {"Re: Hello", "hello", true},
        {"RE:hello", "hello", true},
        {"Re[3]: Re^2: hello", "hello", true},
        {"re : Hello  World", "hello world", true},
        {"Hello", "hello", false},
        {"Regarding x", "regarding x", false},
        {"Re", "re", false},
        {"  ", "", false},
        {"Re[x]: y", "re[x]: y", false},
    };
    for (auto &r : rows) {
        // Starts as the opposite of the expected value, so the check fails if subjectBase() leaves
        // the flag unwritten in either case.
        bool reply = !r.reply;
        EXPECT_EQ(Threader::subjectBase(r.subject, &reply), r.base) << r.subject;
        EXPECT_EQ(reply, r.reply) << r.subject;
    }
}

// Read messages hidden: every unread row is shown under the parent it has in
// the full view, its read ancestors stand as context rows, and no other read
// row is shown; for every choice of read rows, in two arrival orders.
TEST_P(ThreadShapes, HiddenReadRowsKeepTheirThreadsWhole) {
    const Shape &shape = GetParam();
    const size_t n = shape.rows.size();
    std::vector<size_t> forward(n), backward(n);
    std::iota(forward.begin(), forward.end(), 0);
    std::reverse_copy(forward.begin(), forward.end(), backward.begin());
    // Bit i set means row i of the shape is read. Six rows give 64 masks, each run in two orders.
    for (uint32_t mask = 0; mask < (1u << n); ++mask) {
        for (const auto &order : {forward, backward}) {
            // Adds the mask and the order to every failure reported inside this scope.
            SCOPED_TRACE("read mask " + std::to_string(mask) + (order == forward ? " forward" : " backward"));
            List full;
            full.load(shape.rows, order);
            std::map<std::string, std::string> parentOf;
            for (HeaderRow *r : full.outline.rows()) parentOf[r->data.msgid] = r->parent ? r->parent->data.msgid : "";
            // Read state is collected by id, so a duplicate counts as unread if any of its copies
            // is unread.
            std::set<std::string> unread, kept;
            for (size_t i = 0; i < n; ++i)
                if (!(mask >> i & 1)) unread.insert(shape.rows[i].msgid);
            // Climbs from each unread row to the top and stops early at an id already kept, whose
            // ancestors are kept too. In "missing parent" with mask 11 only <C> is unread: <C>,
            // <B> and <R> are kept, <D> is not.
            for (const std::string &id : unread)
                for (std::string at = id; !at.empty() && kept.insert(at).second; at = parentOf[at]) {}
            HiddenReadList hidden;
            std::vector<HeaderRow *> rows;
            for (size_t i : order) {
                rows.push_back(makeRow(shape.rows[i]));
                // Uses the row's place in the shape, not its arrival position, so the same
                // messages are read in both orders. It must be set before load().
                rows.back()->data.read = mask >> i & 1;
            }
            hidden.load(rows);
            std::set<std::string> shown;
            for (HeaderRow *r : hidden.outline.rows()) {
                const std::string id = r->data.msgid;
                shown.insert(id);
                EXPECT_EQ(r->parent ? r->parent->data.msgid : "", parentOf[id]) << id << "\n" << hidden.render();
                // A shown row is a context row exactly when it is read.
                EXPECT_EQ(r->context, !unread.count(id)) << id;
                if (r->parent) {
                    EXPECT_EQ(r->outlineLevel, r->parent->outlineLevel + 1) << id;
                }
            }
            // The loop only sees rows that are shown; comparing the sets also catches an unread
            // row or an ancestor that is absent.
            EXPECT_EQ(shown, kept) << hidden.render();
        }
    }
}
