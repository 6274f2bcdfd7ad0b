// Compact sort keys order rows exactly as the row comparison does, for every
// column set, direction and the texts where eight letters do not decide.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "settings/schema.h"
#include "storage/compact_keys.h"
#include "storage/header_sort.h"
#include "storage/rows.h"

namespace {

using ColumnInfo = HeaderColumns::ColumnInfo;

// Sets the sort columns (id, forward), primary first.
void sortBy(const std::vector<std::pair<uint32_t, bool>> &columns) {
    // Only shown columns sort.
    for (int i = 0; i < HeaderColumns::columnMax; ++i) {
        // A rank left over from an earlier call would add a column to this order, so the ranks go
        // back to 0 before new ones are given.
        HeaderColumns::columnInfo[i].sort = 0;
        HeaderColumns::columnInfo[i].display = true;
    }
    // Ranks count up from 1: {{colSubject, false}, {colAuthor, true}} gives the subject rank 1
    // backwards and the author rank 2 forwards.
    uint16_t rank = 1;
    for (auto [id, forward] : columns) {
        // Column ids start at 1 but the table is indexed from 0. An id of 0 would wrap round as
        // uint32_t and index far outside the table.
        HeaderColumns::columnInfo[id - 1].sort = rank++;
        HeaderColumns::columnInfo[id - 1].sortForward = forward;
    }
    // Called once the ranks and directions stand, so that it never works from a half-made choice.
    HeaderColumns::colLists();
}

// Comparisons may return any magnitude. Reduced to -1, 0 or 1, results such as -7 and -1 count as
// the same answer.
int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

class CompactKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Texts that share long prefixes, differ only in letter case or length,
        // are empty or missing; numbers at their extremes; ties everywhere.
        const char *texts[] = {"",
                               "a",
                               "A",
                               "Re: Question number 1",
                               "re: question number 1",
                               "Re: Question number 10",
                               "Re: Question",
                               "Re: Quest",
                               "Re: Questio",
                               "\xc3\xa9t\xc3\xa9",
                               "zzzzzzzzzzzz",
                               "ZZZZZZZZZZZy"};
        // The halved extremes lie 2^62 - 1 + 2^62 apart, which is exactly INT64_MAX, so even a
        // comparison by subtraction stays in range. The repeated date makes equal dates more
        // likely.
        const int64_t dates[] = {0, 1, -1, 983981100, 983981100, INT64_MIN / 2, INT64_MAX / 2};
        // The fixed seed gives the same rows on each run, so a failing pair can be found again.
        std::mt19937 rng(5);
        for (int i = 0; i < 90; ++i) {
            MessageFile::Data d;
            memset(&d, 0, sizeof d);
            auto pick = [&] {
                const char *t = texts[rng() % (sizeof texts / sizeof *texts)];
                // About one text in nine is null, as distinct from the empty string in the list.
                return rng() % 9 == 0 ? nullptr : strdup(t);
            };
            d.subject = pick();
            d.author = pick();
            d.email = pick();
            d.newsgroups = pick();
            d.to = pick();
            // At most 40 ids for 90 rows, so some rows share a Message-ID.
            d.msgid = strdup(("<" + std::to_string(rng() % 40) + "@x>").c_str());
            d.filename = strdup(("VM0000" + std::to_string(rng() % 30) + ".vmf").c_str());
            d.dateTime = dates[rng() % (sizeof dates / sizeof *dates)];
            // About a third of the rows get the largest size, which would turn into -1 if a key
            // passed it through a signed type.
            d.size = rng() % 3 ? uint64_t(rng() % 4) : UINT64_MAX;
            d.lines = rng() % 3 ? int32_t(rng() % 4) : -1;
            d.node = int64_t(rng() % 5);
            Charset::Id sets[] = {Charset::ISO_8859_1, Charset::ISO_8859_15, Charset::KOI8_R};
            d.charset = sets[rng() % 3];
            rows.push_back(new HeaderRow(&d));
        }
    }
    void TearDown() override {
        // The fixture owns the rows. The sort columns and viewThreaded are shared by the whole
        // program and must be put back for the next test.
        for (HeaderRow *r : rows) delete r;
        HeaderColumns::colDefaults();
        viewThreaded = true;
    }
    std::vector<HeaderRow *> rows;
};

TEST_F(CompactKeysTest, EveryPairComparesAsTheRowsDo) {
    using C = std::vector<std::pair<uint32_t, bool>>;
    const C sets[] = {
        {{HeaderRow::colDateTime, true}},
        {{HeaderRow::colDateTime, false}},
        {{HeaderRow::colSubject, true}},
        {{HeaderRow::colSubject, false}, {HeaderRow::colAuthor, true}},
        {{HeaderRow::colSubject, true}, {HeaderRow::colAuthor, false}, {HeaderRow::colDateTime, true}},
        {{HeaderRow::colSize, false}, {HeaderRow::colLines, true}, {HeaderRow::colEmail, true}},
        {{HeaderRow::colLines, true}, {HeaderRow::colCharset, false}},
        {{HeaderRow::colCharset, true}, {HeaderRow::colTo, true}, {HeaderRow::colNewsgroups, false}},
        {{HeaderRow::colFilename, false}},
    };
    for (const C &set : sets) {
        sortBy(set);
        const CompactKeys keys = CompactKeys::current();
        ASSERT_EQ(keys.columns().size(), set.size());
        for (HeaderRow *a : rows)
            for (HeaderRow *b : rows) {
                int want = sign(HeaderRow::colCmp(a, b));
                ASSERT_EQ(sign(keys.cmp(keys.key(a), a, keys.key(b), b)), want)
                    << (a->data.subject ? a->data.subject : "(null)") << " / "
                    << (b->data.subject ? b->data.subject : "(null)") << ", first column " << set[0].first;
                // less() must also settle ties: where the columns compare equal, tieCmp decides.
                bool less = want < 0 || (want == 0 && HeaderRow::tieCmp(a, b) < 0);
                ASSERT_EQ(keys.less(keys.key(a), a, keys.key(b), b), less);
            }
    }
}

TEST_F(CompactKeysTest, FlatOrderIsTheComparisonsOrder) {
    viewThreaded = false;
    for (auto set : {std::vector<std::pair<uint32_t, bool>>{{HeaderRow::colDateTime, true}},
                     {{HeaderRow::colSubject, false}, {HeaderRow::colDateTime, true}},
                     {{HeaderRow::colAuthor, true}, {HeaderRow::colSize, true}, {HeaderRow::colSubject, true}}}) {
        sortBy(set);
        std::vector<HeaderRow *> want = rows, got;
        // std::sort is not stable, so the expected order is only fixed if tieCmp tells apart rows
        // that are equal in the sort columns.
        std::sort(want.begin(), want.end(), [](HeaderRow *a, HeaderRow *b) {
            int r = HeaderRow::colCmp(a, b);
            return (r ? r : HeaderRow::tieCmp(a, b)) < 0;
        });
        ASSERT_TRUE(HeaderSort::order(rows, &got));
        EXPECT_EQ(got, want);
    }
}

} // namespace
