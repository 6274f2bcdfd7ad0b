#include "ui/placeholderpane.h"

#include <QWidget>

#include "settings/schema.h"
#include "ui/main_window.h"
#include "ui/color_bank.h"

PlaceholderPane::PlaceholderPane(MainView::ViewNum kind) : kind_(kind) {
    setViewColor(ColorBank::instance().get(kind == MainView::VIEW_HEADERS ? ColorBank::HEADERS_BACKGROUND : ColorBank::MESSAGE_BACKGROUND));
    setFont(Font::Plain(11));
    widget()->setFocusPolicy(Qt::StrongFocus);
}

void PlaceholderPane::draw(Rect) {
    if (kind_ != MainView::VIEW_HEADERS) return;
    // The column bar of the shown columns, as the header list lays it out.
    Rect b = bounds();
    Rect bar(b.left, b.top, b.right, b.top + 17);
    setHighColor(makeColor(226, 226, 222));
    fillRect(bar);
    setHighColor(makeColor(150, 150, 146));
    strokeLine(Point(bar.left, bar.bottom), Point(bar.right, bar.bottom));
    float ascent, descent, leading;
    getFontHeight(&ascent, &descent, &leading);
    for (unsigned c = 0; c < columnCount; ++c) {
        const ColumnSettings &col = columnSettings[c];
        if (!col.display) continue;
        Rect r(col.position, bar.top, float(col.position) + col.width - 1, bar.bottom);
        drawBevel(r, true);
        setHighColor(makeColor(30, 30, 30));
        // The label starts 4 in from the left edge and is cut to the column width less 8, so 4
        // stay free on the right: a column 100 wide gives its text 92.
        drawString(getFont().truncateString(col.label, float(col.width) - 8), Point(r.left + 4, r.bottom - 4));
    }
}

bool PlaceholderPane::keyDown(const char *bytes, int32_t count, uint32_t) {
    if (MainWindow::current()) MainWindow::current()->keyDown(bytes, count);
    return true;
}

void PlaceholderPane::mouseDown(Point, uint32_t, uint32_t, int) { makeFocusNow(true); }

void PlaceholderPane::makeFocus(bool focused) {
    if (focused && MainWindow::current() && MainWindow::current()->view()) MainWindow::current()->view()->focusChange(kind_);
}
