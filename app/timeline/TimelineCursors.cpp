/*
 * Paints the mouse cursors as 32 by 32 pixmaps and hands them out by id. A lookup goes through a
 * static map, so Draw runs on the first request for an id and later requests get the stored
 * cursor. Setting a cursor also writes its id to a dynamic property of the widget, because a
 * pixmap cursor cannot be asked which id it came from. The map has no lock and QPixmap needs the
 * GUI application, so the functions belong on the GUI thread once that object exists.
 */
#include "app/timeline/TimelineCursors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygon>
#include <QVariant>
#include <QWidget>
#include <map>

namespace {

// The widget property that keeps the id of the cursor last set on it.
constexpr char kCursorIdProperty[] = "timelineCursorId";

// Bracket of an edge cursor: the bar and an arrow pointing away from it.
void DrawEdge(QPainter& p, bool in, const QColor& c) {
    // dir mirrors the two forms: for in, the bar stands at x 12 and the arrow runs from 15 to 24;
    // for out, the bar stands at 19 and the arrow runs from 16 to 7.
    p.setPen(QPen(c, 2));
    const int bar = in ? 12 : 19;
    p.drawLine(bar, 6, bar, 25);
    const int dir = in ? 1 : -1;
    p.drawLine(bar + dir * 3, 16, bar + dir * 12, 16);
    p.drawLine(bar + dir * 12, 16, bar + dir * 8, 12);
    p.drawLine(bar + dir * 12, 16, bar + dir * 8, 20);
}

void DrawArrows(QPainter& p, bool vertical) {
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(4, 16, 28, 16);
    p.drawPolyline(QPolygon({QPoint(8, 12), QPoint(4, 16), QPoint(8, 20)}));
    p.drawPolyline(QPolygon({QPoint(24, 12), QPoint(28, 16), QPoint(24, 20)}));
    if (vertical) {
        p.drawLine(16, 4, 16, 28);
        p.drawPolyline(QPolygon({QPoint(12, 8), QPoint(16, 4), QPoint(20, 8)}));
        p.drawPolyline(QPolygon({QPoint(12, 24), QPoint(16, 28), QPoint(20, 24)}));
    }
}

QCursor Draw(int id) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    // A dark halo first so every shape reads on light and dark clips.
    auto outline = [&](auto&& draw) {
        // draw runs twice, so a shape must set its pen from the colour it is given. Without save
        // and restore the one-pixel shift and the 0.6 opacity would carry over into the white
        // pass.
        p.save();
        p.translate(1, 1);
        p.setOpacity(0.6);
        draw(QColor(0, 0, 0));
        p.restore();
        draw(QColor(255, 255, 255));
    };
    switch (id) {
    case 104: DrawArrows(p, true); break;
    case 105: outline([&](const QColor& c) { DrawEdge(p, true, c); }); break;
    case 106: outline([&](const QColor& c) { DrawEdge(p, false, c); }); break;
    case 1100:
        outline([&](const QColor& c) {
            DrawEdge(p, true, c);
            p.setPen(QPen(c, 1));
            p.drawText(QRect(18, 2, 14, 12), Qt::AlignCenter, QStringLiteral("V"));
        });
        break;
    case 107:
        p.setPen(QPen(QColor(230, 40, 40), 3));
        p.drawEllipse(QPoint(16, 16), 11, 11);
        p.drawLine(8, 24, 24, 8);
        break;
    case 108:
        outline([&](const QColor& c) {
            p.setPen(QPen(c, 2));
            p.drawLine(16, 2, 16, 30);
            p.drawPolyline(QPolygon({QPoint(10, 2), QPoint(16, 8), QPoint(22, 2)}));
        });
        break;
    case 109:
        outline([&](const QColor& c) {
            p.setPen(QPen(c, 2));
            p.drawLine(4, 16, 28, 16);
            p.drawLine(16, 4, 16, 28);
            p.drawPolyline(QPolygon({QPoint(12, 8), QPoint(16, 4), QPoint(20, 8)}));
            p.drawPolyline(QPolygon({QPoint(12, 24), QPoint(16, 28), QPoint(20, 24)}));
        });
        break;
    case 160:
        outline([&](const QColor& c) {
            p.setPen(QPen(c, 2));
            p.drawEllipse(QPoint(9, 24), 4, 4);
            p.drawEllipse(QPoint(23, 24), 4, 4);
            p.drawLine(11, 21, 22, 4);
            p.drawLine(21, 21, 10, 4);
        });
        break;
    case 161: DrawArrows(p, false); break;
    case 1093:
        outline([&](const QColor& c) {
            p.setPen(QPen(c, 2));
            p.drawEllipse(QPoint(13, 13), 8, 8);
            p.drawLine(19, 19, 28, 28);
            p.drawLine(9, 13, 17, 13);
            p.drawLine(13, 9, 13, 17);
        });
        break;
    case 1102:
        outline([&](const QColor& c) {
            p.setPen(QPen(c, 2));
            p.drawLine(6, 6, 6, 26);
            p.drawLine(26, 6, 26, 26);
            p.drawLine(10, 16, 22, 16);
            p.drawPolyline(QPolygon({QPoint(18, 12), QPoint(22, 16), QPoint(18, 20)}));
        });
        break;
    case 1103:
        outline([&](const QColor& c) {
            p.setPen(QPen(c, 2));
            p.drawRect(6, 8, 20, 16);
            p.drawLine(10, 12, 22, 20);
            p.drawLine(22, 12, 10, 20);
        });
        break;
    case 1104:
        outline([&](const QColor& c) {
            p.setPen(QPen(c, 2));
            p.setBrush(QColor(250, 250, 0));
            p.drawPolygon(
                QPolygon({QPoint(16, 6), QPoint(22, 16), QPoint(16, 26), QPoint(10, 16)}));
        });
        break;
    default: return QCursor(Qt::ArrowCursor);
    }
    // Painting has to be finished before the pixmap is handed to the cursor. The hot spot 16, 16
    // is the middle of the picture, where the move arrows cross.
    p.end();
    return QCursor(pm, 16, 16);
}

}  // namespace

QCursor TimelineCursor(int id) {
    static std::map<int, QCursor> cache;
    auto it = cache.find(id);
    // Draw is called only on a miss; an emplace without the find would paint the shape again at
    // each call. An unknown id gets an entry too, holding the arrow.
    if (it == cache.end()) it = cache.emplace(id, Draw(id)).first;
    return it->second;
}

void SetTimelineCursor(QWidget* widget, int id) {
    if (!widget) return;
    widget->setCursor(TimelineCursor(id));
    // Keeps the id as asked for, even one drawn as the arrow: after 999 the widget shows the arrow
    // and TimelineCursorId returns 999.
    widget->setProperty(kCursorIdProperty, id);
}

int TimelineCursorId(const QWidget* widget) {
    // An unset property is an invalid QVariant, whose toInt gives 0, the same value as the arrow's
    // id.
    return widget ? widget->property(kCursorIdProperty).toInt() : 0;
}
