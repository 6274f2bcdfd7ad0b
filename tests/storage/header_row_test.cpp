// Drawing a header row through the surface: background, face, icon, the text
// areas of the shown columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/schema.h"
#include "storage/header_sort.h"
#include "storage/rows.h"

namespace {

// Records every call; text is 6 pixels a character.
struct Recorder : HeaderRow::Surface {
    std::vector<std::string> ops;
    static std::string n(float v) { return std::to_string(int(v)); }
    void colors(int place) override { ops.push_back("colors " + n(place)); }
    void fill(HeaderRow::Frame a) override {
        ops.push_back("fill " + n(a.left) + " " + n(a.top) + " " + n(a.right) + " " + n(a.bottom));
    }
    void bold(bool b) override { ops.push_back(b ? "bold" : "regular"); }
    void icon(MessageFile::ICON icon, float x, float y) override {
        ops.push_back("icon " + n(icon) + " " + n(x) + " " + n(y));
    }
    std::string truncate(std::string_view text, float width) override {
        return std::string(text.substr(0, size_t(width / 6)));
    }
    float width(std::string_view text) override { return 6.0f * float(text.size()); }
    void text(std::string_view t, float x, float baseline) override {
        ops.push_back("text '" + std::string(t) + "' " + n(x) + " " + n(baseline));
    }
    void dim(bool on) override {
        if (on) ops.push_back("dim");
    }
};

class DrawRow : public ::testing::Test {
protected:
    void SetUp() override {
        HeaderColumns::colDefaults(); // Subject 10+126, Author 136+86, Date/Time 222+116, Lines 338+35
        row = makeRow({"<id>", "", 0, "A subject line", "Jane"});
        row->data.lines = 42;
        row->data.type = typeNews;
        date = row->dataDateTime();
    }
    void TearDown() override { delete row; }
    std::vector<std::string> draw(float left, bool complete, bool selected) {
        Recorder r;
        row->drawItem(&r, {left, 16, 600, 31}, complete, selected);
        return r.ops;
    }
    HeaderRow *row = nullptr;
    std::string date;
};

TEST_F(DrawRow, UnreadRowWithIcon) {
    std::string icon = "icon " + std::to_string(MessageFile::iconMessageNewsUnread) + " 0 17";
    std::vector<std::string> expect = {
        "fill 0 16 600 31", "bold", icon,
        // The subject's area starts at 12, moved to the text start 20 and shortened to 114.
        "text 'A subject line' 20 28", "text 'Jane' 138 28", "text '" + date.substr(0, 112 / 6) + "' 224 28",
        // Lines is right-aligned: it ends 4 pixels before 373.
        "text '42' 357 28"};
    EXPECT_EQ(draw(0, true, false), expect);
    // Not complete: no background of its own.
    expect.erase(expect.begin());
    EXPECT_EQ(draw(0, false, false), expect);
}

TEST_F(DrawRow, SelectedReadRow) {
    row->read(true);
    std::vector<std::string> ops = draw(0, true, true);
    ASSERT_GE(ops.size(), 4u);
    EXPECT_EQ(ops[0], "colors 2");
    EXPECT_EQ(ops[1], "fill 0 16 373 31"); // to the right edge of the last shown column
    EXPECT_EQ(ops[2], "regular");
    EXPECT_EQ(ops.back(), "colors 1");
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "fill 0 16 600 31"), 0);
}

// A context row is dimmed before its text while it is read; read again
// elsewhere or unread, it is drawn as any other row.
TEST_F(DrawRow, ContextRowIsDimmedWhileRead) {
    auto dimmed = [&] {
        std::vector<std::string> ops = draw(0, true, false);
        auto at = std::find(ops.begin(), ops.end(), "dim");
        auto text = std::find_if(ops.begin(), ops.end(), [](const std::string &s) { return s.rfind("text", 0) == 0; });
        return at != ops.end() && at < text;
    };
    row->context = true;
    row->read(true);
    EXPECT_TRUE(dimmed());
    row->read(false);
    EXPECT_FALSE(dimmed());
    row->context = false;
    row->read(true);
    EXPECT_FALSE(dimmed());
}

TEST_F(DrawRow, IndentedRowsLoseTheIconThenTheText) {
    // 120 + 20 lies beyond the Subject column's right edge (136): no icon, and
    // the subject's area runs from 120 to 132 only.
    std::vector<std::string> ops = draw(120, false, false);
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], "bold");
    EXPECT_EQ(ops[1], "text 'A ' 120 28");
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const std::string &s) { return s.rfind("icon", 0) == 0; }), 0);
    // At 132 two pixels remain: the column draws nothing.
    ops = draw(132, false, false);
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[1], "text 'Jane' 138 28");
    // 116 + 20 still fits: the icon is drawn.
    ops = draw(116, false, false);
    EXPECT_EQ(ops[1].rfind("icon", 0), 0u);
}

TEST_F(DrawRow, SizeAtLeastSixteenByThirtySix) {
    row->updateSize();
    EXPECT_EQ(row->height, 16);
    EXPECT_EQ(row->width, 36);
    row->height = 20;
    row->width = 50;
    row->updateSize();
    EXPECT_EQ(row->height, 20);
    EXPECT_EQ(row->width, 50);
}

} // namespace
