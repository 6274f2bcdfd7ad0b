// The outline list on 100,000 rows and more: adding, sorting every level,
// collapsing and expanding every thread, and painting a screenful. Offscreen.
#include <QApplication>
#include <QMainWindow>
#include <QPixmap>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ui/kit/group_list.h"
#include "ui/kit/window.h"

namespace {
// One list row, with a random key to sort on and a text built from that key. Its level, handed to
// the base class, places it in a thread: 0 for a head, 1 or 2 for a reply.
class Row : public GroupListItem {
public:
    Row(uint32_t rowKey, uint32_t level) : GroupListItem(level), key(rowKey) {
        text = "Subject " + std::to_string(rowKey);
    }
    uint32_t key;
    std::string text;
    // The height is fixed, with no font measured. The scroll loop in main multiplies by the same
    // 16 to turn rows into pixels, so the two must change together.
    void update(View *, const Font *) override { setHeight(16); }
    void drawItem(View *v, Rect frame, bool complete) override {
        if (complete) v->fillRect(frame, View::LOW);
        v->drawString(text, Point(frame.left + 20, frame.bottom - 3));
    }
};

// Compares instead of subtracting, because keys span all of uint32_t: 1 minus 4000000000 would
// wrap to a positive number and sort the wrong way. The casts hold because main adds nothing but
// Row objects.
int byKey(const GroupListItem *a, const GroupListItem *b) {
    uint32_t x = static_cast<const Row *>(a)->key, y = static_cast<const Row *>(b)->key;
    return x < y ? -1 : x > y;
}

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}
} // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    // Must come before the QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = quick ? 100000 : 300000;

    auto *win = new Window("bench");
    auto *list = new GroupListOutline(GroupList::MULTIPLE_SELECTION);
    win->setContent(list->widget());
    win->resizeTo(600, 800);
    win->show();
    app.processEvents();

    // Threads of one to five rows: a head and replies one or two levels down.
    std::mt19937 rng(7);
    std::vector<GroupListItem *> rows;
    // The same pointers as the level 0 entries of rows, kept apart so that whole threads can be
    // collapsed and expanded.
    std::vector<GroupListItem *> heads;
    rows.reserve(size_t(n));
    while (int(rows.size()) < n) {
        auto *head = new Row(rng(), 0);
        rows.push_back(head);
        heads.push_back(head);
        int replies = int(rng() % 5);
        // Levels alternate 1, 2, 1, 2. The second test cuts the last thread short so that there
        // are exactly n rows, which the count check below relies on.
        for (int r = 0; r < replies && int(rows.size()) < n; ++r) rows.push_back(new Row(rng(), 1 + uint32_t(r % 2)));
    }

    auto t = std::chrono::steady_clock::now();
    list->addList(rows);
    // Inside the timed span, so that work the list leaves to the event loop is counted too.
    app.processEvents();
    printf("outline_add_%dk: %.1f ms\n", n / 1000, msSince(t));

    t = std::chrono::steady_clock::now();
    list->sortAll(byKey);
    app.processEvents();
    printf("outline_sort_all_%dk: %.1f ms\n", n / 1000, msSince(t));

    t = std::chrono::steady_clock::now();
    for (GroupListItem *h : heads) list->collapse(h);
    int visible = list->visibleCount();
    for (GroupListItem *h : heads) list->expand(h);
    int all = list->visibleCount();
    printf("outline_collapse_expand_all_%dk: %.1f ms\n", n / 1000, msSince(t));
    // With every thread collapsed only the heads remain visible; expanding them must bring back
    // all n rows.
    if (visible != int(heads.size()) || all != n) {
        fprintf(stderr, "unexpected visible counts %d %d\n", visible, all);
        return 1;
    }

    const int paints = 50;
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < paints; ++i) {
        // Fifty even steps down the list: with 100,000 rows each is 32,000 pixels, and the last
        // starts at 1,568,000 of 1,600,000.
        list->scrollTo(float(i) * float(n) * 16.0f / paints);
        app.processEvents();
        QPixmap shot = list->widget()->grab();
        if (shot.isNull()) return 1;
    }
    printf("outline_paint_screen: %.2f ms\n", msSince(t) / paints);

    t = std::chrono::steady_clock::now();
    // The stride of 97 spreads the picks: the last index is 999 * 97 = 96,903, below the smallest
    // n, so no row is picked twice.
    for (int i = 0; i < 1000; ++i) list->select(rows[size_t(i) * 97 % rows.size()], true);
    list->deselectAll();
    printf("outline_select_1000: %.2f ms\n", msSince(t));

    // A filter hiding every other row, with every row selected: the hidden
    // rows leave the selection. The bound is the same pass with nothing
    // selected, from this run.
    std::vector<uint8_t> half(rows.size()), none(rows.size(), 0);
    for (size_t i = 0; i < half.size(); ++i) half[i] = i % 2;
    t = std::chrono::steady_clock::now();
    list->setFilteredOut(rows, half);
    app.processEvents();
    double unselected = msSince(t);
    // Untimed reset: all rows are shown again before selectAll, so the second pass hides the same
    // rows as the first.
    list->setFilteredOut(rows, none);
    list->selectAll();
    t = std::chrono::steady_clock::now();
    list->setFilteredOut(rows, half);
    app.processEvents();
    double selected = msSince(t);
    // Odd indexes were hidden and n is even, so exactly half stay selected, 50,000 of 100,000.
    if (list->selection().size() != rows.size() / 2) {
        fprintf(stderr, "selection after the filter: %zu rows\n", list->selection().size());
        return 1;
    }
    printf("outline_filter_all_selected_%dk: %.1f ms (bound: at most 3 x the pass with nothing selected, %.1f ms)\n",
           n / 1000, selected, unselected);

    win->quit();
    app.processEvents();
    return 0;
}
