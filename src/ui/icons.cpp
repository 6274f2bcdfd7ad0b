/*
 * Paints the tree and message icons from vector shapes and keeps each finished image until the
 * program ends. Icons::get and Icons::message turn the requested number into a slot and, under one
 * shared mutex, call draw or drawMessage the first time that slot is wanted. Both start from a
 * blank canvas and combine the shape helpers, which work in 16 by 16 logical units.
 * Icons::application stands apart: it paints in a 64-unit space and caches nothing.
 */
#include "ui/icons.h"

#include <QPainter>
#include <QPainterPath>

#include <mutex>

namespace {
// Device pixels per logical pixel: at 2, a 16 by 16 icon is stored as 32 by 32 pixels.
constexpr int scale = 2;

QImage canvas() {
    QImage img(16 * scale, 16 * scale, QImage::Format_ARGB32_Premultiplied);
    // A QImage created by size holds uninitialised pixels, so it must be cleared before anything
    // is blended onto it.
    img.fill(Qt::transparent);
    // Must be set before a painter is opened on the image; the painter then takes logical units,
    // and the shapes need not know the scale.
    img.setDevicePixelRatio(scale);
    return img;
}

// The tab goes down first so that the body covers its lower edge. Coordinates ending in .5 let a
// pen of width 1 fill whole logical pixels: an edge at 1.5 covers 1 to 2.
void folderShape(QPainter &p, QColor body, QColor edge) {
    QPainterPath tab;
    tab.moveTo(1.5, 4.5);
    tab.lineTo(1.5, 2.5);
    tab.lineTo(6, 2.5);
    tab.lineTo(7.5, 4.5);
    tab.closeSubpath();
    p.setPen(QPen(edge, 1));
    p.setBrush(body.darker(112));
    p.drawPath(tab);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(1.5, 4.5, 13, 9), 1, 1);
}

// The head is two barbs running from the tip 2.8 back along the shaft and 2.3 to either side. From
// (8, 12.5) to (8, 6.5), u is (0, -1) and n is (1, 0), so the barbs end at (10.3, 9.3) and (5.7,
// 9.3).
void arrow(QPainter &p, QPointF from, QPointF to, QColor c) {
    p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(from, to);
    QPointF d = to - from;
    double len = std::sqrt(d.x() * d.x() + d.y() * d.y());
    // Equal end points give no direction, and the division below would yield NaN coordinates.
    if (len <= 0) return;
    QPointF u = d / len, n(-u.y(), u.x());
    p.drawLine(to, to - u * 2.8 + n * 2.3);
    p.drawLine(to, to - u * 2.8 - n * 2.3);
}

void bubble(QPainter &p, QColor fill, QColor edge, bool lines) {
    QPainterPath b;
    b.addRoundedRect(QRectF(1.5, 2.5, 13, 9), 2.5, 2.5);
    QPainterPath tail;
    tail.moveTo(4, 11);
    tail.lineTo(3.5, 14.5);
    tail.lineTo(7.5, 11);
    tail.closeSubpath();
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    // The tail starts at y 11, inside the body that ends at 11.5, so the union has one outline
    // with no edge between the two.
    p.drawPath(b.united(tail));
    if (lines) {
        p.setPen(QPen(QColor(255, 255, 255, 230), 1.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 5.5), QPointF(12, 5.5));
        p.drawLine(QPointF(4, 8.5), QPointF(10, 8.5));
    }
}

void page(QPainter &p, QColor fill, QColor edge, int lineCount, QColor lineColour) {
    QPainterPath s;
    s.moveTo(3.5, 1.5);
    s.lineTo(10, 1.5);
    s.lineTo(12.5, 4);
    s.lineTo(12.5, 14.5);
    s.lineTo(3.5, 14.5);
    s.closeSubpath();
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawPath(s);
    p.setPen(QPen(lineColour, 1));
    // Lines sit 2 apart from y 5.5, the first one shorter. Four end at 11.5; a sixth would fall at
    // 15.5, below the page's edge at 14.5.
    for (int i = 0; i < lineCount; ++i) p.drawLine(QPointF(5, 5.5 + i * 2), QPointF(i == 0 ? 9 : 11, 5.5 + i * 2));
}

// The flap is drawn before the rectangle, whose fill hides the flap's lowest part: the flap
// reaches down to 6.5 while the open body starts at 5.5. Closed, the body starts at 4.5; both
// forms end at 13.5.
void envelope(QPainter &p, bool open, QColor fill, QColor edge) {
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    if (open) {
        QPainterPath flap;
        flap.moveTo(1.5, 6.5);
        flap.lineTo(8, 2);
        flap.lineTo(14.5, 6.5);
        p.drawPath(flap);
    }
    p.drawRect(QRectF(1.5, 5.5 - (open ? 0 : 1), 13, open ? 8 : 9));
    p.drawLine(QPointF(1.5, open ? 6.5 : 4.5), QPointF(8, open ? 10.5 : 9.5));
    p.drawLine(QPointF(14.5, open ? 6.5 : 4.5), QPointF(8, open ? 10.5 : 9.5));
}

void dot(QPainter &p, QPointF c, double r, QColor fill) {
    p.setPen(QPen(fill.darker(140), 0.8));
    p.setBrush(fill);
    p.drawEllipse(c, r, r);
}

// A number without a case, iconCount included, leaves the canvas fully transparent; get relies on
// this for its spare slot.
QImage draw(int which) {
    QImage img = canvas();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor folderBody(242, 196, 92), folderEdge(160, 112, 28);
    switch (which) {
    case Icons::iconServer: {
        p.setPen(QPen(QColor(62, 74, 92), 1));
        QLinearGradient g(0, 0, 16, 0);
        g.setColorAt(0, QColor(132, 150, 176));
        g.setColorAt(1, QColor(92, 108, 134));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(3.5, 1.5, 9, 13), 1.2, 1.2);
        p.setPen(QPen(QColor(40, 48, 60), 1.2));
        p.drawLine(QPointF(5.5, 4.5), QPointF(10.5, 4.5));
        p.drawLine(QPointF(5.5, 7), QPointF(10.5, 7));
        dot(p, QPointF(6, 11.5), 1.1, QColor(80, 220, 90));
        dot(p, QPointF(9, 11.5), 1.1, QColor(250, 190, 60));
        break;
    }
    case Icons::iconNewsgroupHeaders: bubble(p, QColor(70, 128, 210), QColor(36, 80, 150), true); break;
    case Icons::iconNewsgroupHeadersBodies:
        bubble(p, QColor(46, 160, 120), QColor(24, 104, 76), true);
        // The white disc spans 9.9 to 15.1 and so backs the whole arrow shaft, which would
        // otherwise be lost against the bubble.
        dot(p, QPointF(12.5, 12.5), 2.6, QColor(255, 255, 255));
        arrow(p, QPointF(12.5, 10.6), QPointF(12.5, 14.2), QColor(24, 104, 76));
        break;
    case Icons::iconNewsgroupNoDownload: bubble(p, QColor(176, 176, 176), QColor(118, 118, 118), false); break;
    case Icons::iconFolder: folderShape(p, folderBody, folderEdge); break;
    case Icons::iconFolderOutbox:
        folderShape(p, folderBody, folderEdge);
        arrow(p, QPointF(8, 12.5), QPointF(8, 6.5), QColor(30, 90, 190));
        break;
    case Icons::iconFolderDrafts:
        folderShape(p, folderBody, folderEdge);
        // The same line is stroked twice, 2.2 wide in dark and then 1 wide in light, which leaves
        // a dark rim of 0.6 on each side.
        p.setPen(QPen(QColor(90, 70, 40), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 12), QPointF(11.5, 6.5));
        p.setPen(QPen(QColor(250, 236, 200), 1));
        p.drawLine(QPointF(6, 12), QPointF(11.5, 6.5));
        break;
    case Icons::iconFolderSent:
        folderShape(p, folderBody, folderEdge);
        p.setPen(QPen(QColor(30, 140, 50), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(5, 9), QPointF(7.5, 11.5), QPointF(11.5, 6.5)}));
        break;
    default: break;
    }
    return img;
}

// Page icons follow a pattern: one text line for a header alone, four for a whole message, grey
// edge and ink once read. Numbers without a case get an empty page with a question mark.
QImage drawMessage(MessageFile::ICON which) {
    QImage img = canvas();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor paper(255, 255, 255), edge(110, 110, 110), ink(60, 90, 150), faded(170, 170, 170);
    const QColor unreadDot(40, 120, 230);
    switch (which) {
    case MessageFile::iconMessageMailUnread: envelope(p, false, QColor(255, 250, 230), QColor(150, 120, 50)); break;
    case MessageFile::iconMessageMailRead: envelope(p, true, QColor(244, 240, 228), QColor(150, 140, 120)); break;
    case MessageFile::iconMessageNewsHeaderUnread:
        page(p, paper, edge, 1, ink);
        dot(p, QPointF(11.5, 12), 2, unreadDot);
        break;
    case MessageFile::iconMessageNewsHeaderRead: page(p, paper, faded, 1, faded); break;
    case MessageFile::iconMessageNewsHeaderDownload:
    case MessageFile::iconMessageNewsHeaderReadDownload:
        page(p, paper, which == MessageFile::iconMessageNewsHeaderDownload ? edge : faded, 1,
             which == MessageFile::iconMessageNewsHeaderDownload ? ink : faded);
        arrow(p, QPointF(8, 7.5), QPointF(8, 13), QColor(30, 150, 60));
        break;
    case MessageFile::iconMessageNewsHeaderFailed:
        page(p, paper, edge, 1, ink);
        p.setPen(QPen(QColor(200, 30, 30), 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 8), QPointF(10.5, 12.5));
        p.drawLine(QPointF(10.5, 8), QPointF(6, 12.5));
        break;
    case MessageFile::iconMessageNewsUnread:
        page(p, paper, edge, 4, ink);
        dot(p, QPointF(11.5, 12), 2, unreadDot);
        break;
    case MessageFile::iconMessageNewsRead: page(p, paper, faded, 4, faded); break;
    default: {
        page(p, paper, edge, 0, ink);
        QFont f;
        // A pixel size is scaled with the painter's logical units, while a point size would depend
        // on the resolution.
        f.setPixelSize(9);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(120, 120, 120));
        p.drawText(QRectF(3.5, 3, 9, 11), Qt::AlignCenter, "?");
        break;
    }
    }
    return img;
}

// Guards the images and flags of both caches. It is held while drawing, so each slot is drawn
// once; the drawing functions must not call get or message, as this mutex cannot be locked twice
// by one thread.
std::mutex cacheLock;
} // namespace

const QImage &Icons::get(Num icon) {
    static QImage images[iconCount + 1];
    static bool made[iconCount + 1] = {};
    // With 8 icons there are 9 slots, and any number outside 0 to 7 lands in slot 8, the blank
    // one.
    int i = (icon >= 0 && icon < iconCount) ? int(icon) : int(iconCount);
    std::lock_guard<std::mutex> g(cacheLock);
    if (!made[i]) {
        images[i] = draw(i);
        made[i] = true;
    }
    // The reference outlives the lock safely for readers because a slot is never written again
    // once its flag is set.
    return images[i];
}

const QImage &Icons::message(MessageFile::ICON icon) {
    // The array size takes iconMessageUnknown as the highest value; an enumerator added after it
    // would be shown as unknown.
    constexpr int count = int(MessageFile::iconMessageUnknown) + 1;
    static QImage images[count];
    static bool made[count] = {};
    int i = (int(icon) >= 0 && int(icon) < count) ? int(icon) : int(MessageFile::iconMessageUnknown);
    std::lock_guard<std::mutex> g(cacheLock);
    if (!made[i]) {
        images[i] = drawMessage(MessageFile::ICON(i));
        made[i] = true;
    }
    return images[i];
}

QImage Icons::application(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is in 64ths of the image's side: at size 32 the 52 by 40 bubble becomes 26
    // by 20 pixels. No device pixel ratio is set, so size means real pixels.
    p.scale(size / 64.0, size / 64.0);
    // Same drawing as the installed SVG icon.
    QLinearGradient g(0, 6, 0, 50);
    g.setColorAt(0, QColor(78, 140, 222));
    g.setColorAt(1, QColor(38, 86, 168));
    QPainterPath b;
    b.addRoundedRect(QRectF(6, 6, 52, 40), 9, 9);
    QPainterPath tail;
    tail.moveTo(16, 44);
    tail.lineTo(14, 58);
    tail.lineTo(30, 44);
    tail.closeSubpath();
    p.setPen(QPen(QColor(28, 64, 128), 2));
    p.setBrush(g);
    p.drawPath(b.united(tail));
    p.setPen(QPen(QColor(255, 255, 255, 235), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(17, 18), QPointF(47, 18));
    p.drawLine(QPointF(17, 26), QPointF(43, 26));
    p.drawLine(QPointF(17, 34), QPointF(35, 34));
    // Drawn last so that the disc covers the bubble's lower right corner.
    p.setPen(QPen(QColor(20, 120, 60), 1.5));
    p.setBrush(QColor(70, 200, 110));
    p.drawEllipse(QPointF(50, 48), 9, 9);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(50, 43), QPointF(50, 53));
    p.drawLine(QPointF(45.5, 49), QPointF(50, 53));
    p.drawLine(QPointF(54.5, 49), QPointF(50, 53));
    return img;
}
