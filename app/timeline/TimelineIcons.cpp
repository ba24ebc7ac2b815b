/*
 * Draws the timeline's button symbols with QPainter from proportions of the target box, so no
 * pixel size is built in. A name becomes a QIcon through TimelineIcon, whose engine calls
 * PaintTimelineIcon for the size, mode and pixel ratio Qt asks for; other code can also call that
 * painter directly. PaintTrackButton stands apart and picks symbol and colour by number instead of
 * name. Both painters save and restore the QPainter, so the caller's pen, brush and hints survive.
 */
#include "app/timeline/TimelineIcons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cstring>

#include "common/kit/KitTheme.h"

namespace hx::timeline {
namespace {

// A new icon needs its name here and a branch in PaintTimelineIcon: without the entry TimelineIcon
// gives a null icon, without the branch nothing is drawn.
const char* const kNames[] = {
    "play",         "pause",    "loop",     "prev-segment", "back-frame",  "fwd-frame",
    "next-segment", "mark-in",  "mark-out", "goto-in",      "goto-out",    "find-prev",
    "find-next",    "find-all", "zoom-in",  "zoom-out",     "new-timeline"};

bool Known(const char* name) {
    for (const char* n : kNames)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

// Triangle pointing right (dir 1) or left (dir -1) inside r.
QPainterPath Triangle(const QRectF& r, int dir) {
    QPainterPath path;
    if (dir > 0) {
        path.moveTo(r.left(), r.top());
        path.lineTo(r.right(), r.center().y());
        path.lineTo(r.left(), r.bottom());
    } else {
        path.moveTo(r.right(), r.top());
        path.lineTo(r.left(), r.center().y());
        path.lineTo(r.right(), r.bottom());
    }
    path.closeSubpath();
    return path;
}

class DrawnEngine : public QIconEngine {
public:
    // Keeps the bare pointer, so the string must outlive the engine and its clones; TimelineIcon
    // passes literals from kNames.
    explicit DrawnEngine(const char* name) : m_name(name) {}
    void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        PaintTimelineIcon(*p, QRectF(rect), m_name, mode == QIcon::Disabled);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // size is in device pixels; the drawing is made at that resolution.
        QPixmap pm(size);
        // A new QPixmap holds undefined pixels, and the drawings paint no background.
        pm.fill(Qt::transparent);
        // With the ratio set, the painter counts in logical units, hence the division by scale
        // below: 32 pixels at scale 2 are drawn as a 16 by 16 box, which again fills all 32.
        pm.setDevicePixelRatio(scale);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), (QSizeF(size) / scale).toSize()), mode, state);
        return pm;
    }
    QIconEngine* clone() const override { return new DrawnEngine(m_name); }
    QString key() const override { return QStringLiteral("halvex-timeline"); }
    QString iconName() override { return QString::fromLatin1(m_name); }

private:
    const char* m_name;
};

}  // namespace

QIcon TimelineIcon(const char* name) {
    if (!name || !Known(name)) return {};
    // Searches again to hand on the table's own pointer: the icon may outlive the caller's string.
    for (const char* n : kNames)
        if (std::strcmp(n, name) == 0) return QIcon(new DrawnEngine(n));
    return {};
}

void PaintTimelineIcon(QPainter& p, const QRectF& box, const char* name, bool disabled) {
    if (!name) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const qreal s = std::min(box.width(), box.height());
    // The largest centred square: a box 40 by 20 gives s = 20 and a square from x = 10 to 30, so a
    // wide box does not stretch the symbol.
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    const QRectF in = r.adjusted(s * 0.18, s * 0.18, -s * 0.18, -s * 0.18);
    const QColor ink = disabled ? kit::disabledTextColor() : kit::theme(ThemeColor::COLOR_FG_TEXT);
    const QColor accent = disabled ? kit::disabledTextColor() : QColor(200, 40, 40);
    const qreal w = std::max<qreal>(1.0, s / 10.0);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    const std::string n = name;
    auto bar = [&](qreal x0, qreal x1) { p.drawRect(QRectF(x0, in.top(), x1 - x0, in.height())); };
    if (n == "play") {
        p.drawPath(Triangle(in, 1));
    } else if (n == "pause") {
        bar(in.left(), in.left() + in.width() * 0.35);
        bar(in.right() - in.width() * 0.35, in.right());
    } else if (n == "loop") {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, w * 1.4, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: from
        // 30 over 300 degrees to 330, leaving a gap of 60 on the right.
        p.drawArc(in, 30 * 16, 300 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        // A quarter of the height above the centre is the level where the arc starts: sin 30
        // degrees is 0.5, times half the height. The arrow head so sits at the arc's upper end.
        const QPointF tip(in.right(), in.center().y() - in.height() * 0.25);
        QPainterPath head;
        head.moveTo(tip + QPointF(-s * 0.2, -s * 0.05));
        head.lineTo(tip + QPointF(s * 0.08, -s * 0.05));
        head.lineTo(tip + QPointF(-s * 0.05, s * 0.2));
        head.closeSubpath();
        p.drawPath(head);
    } else if (n == "prev-segment" || n == "next-segment") {
        const int dir = n == "next-segment" ? 1 : -1;
        // The triangle takes 80 % of the width and the bar 18 % on the side it points to, which
        // leaves 2 % between them.
        const QRectF t(in.left() + (dir > 0 ? 0 : in.width() * 0.2), in.top(), in.width() * 0.8,
                       in.height());
        p.drawPath(Triangle(t, dir));
        if (dir > 0)
            bar(in.right() - in.width() * 0.18, in.right());
        else
            bar(in.left(), in.left() + in.width() * 0.18);
    } else if (n == "back-frame" || n == "fwd-frame") {
        const int dir = n == "fwd-frame" ? 1 : -1;
        const QRectF a(in.left(), in.top(), in.width() / 2, in.height());
        const QRectF b(in.center().x(), in.top(), in.width() / 2, in.height());
        p.drawPath(Triangle(a, dir));
        p.drawPath(Triangle(b, dir));
    } else if (n == "mark-in" || n == "mark-out" || n == "goto-in" || n == "goto-out") {
        const bool out = n == "mark-out" || n == "goto-out";
        const bool go = n.rfind("goto", 0) == 0;
        p.setBrush(go ? ink : accent);
        // A bracket: the vertical stroke and two short arms.
        const qreal x = out ? in.right() - w * 1.5 : in.left();
        p.drawRect(QRectF(x, in.top(), w * 1.5, in.height()));
        const qreal arm = in.width() * 0.45;
        const qreal ax = out ? in.right() - arm : in.left();
        p.drawRect(QRectF(ax, in.top(), arm, w * 1.5));
        p.drawRect(QRectF(ax, in.bottom() - w * 1.5, arm, w * 1.5));
        if (go) {
            // The triangle points at the upright: for goto-out it lies on the left and points
            // right, for goto-in it starts 40 % in and points left.
            const QRectF t(out ? in.left() : in.left() + in.width() * 0.4,
                           in.top() + in.height() * 0.25, in.width() * 0.45, in.height() * 0.5);
            p.drawPath(Triangle(t, out ? 1 : -1));
        }
    } else if (n == "find-prev" || n == "find-next" || n == "find-all") {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, w * 1.3));
        const QRectF lens(in.left(), in.top(), in.width() * 0.62, in.height() * 0.62);
        p.drawEllipse(lens);
        p.setPen(QPen(ink, w * 1.8, Qt::SolidLine, Qt::RoundCap));
        // A circle does not reach the corner of its bounding box, so the handle starts one stroke
        // width in from it to meet the ring.
        p.drawLine(lens.bottomRight() - QPointF(w, w), in.bottomRight());
        if (n != "find-all") {
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
            const QRectF t(in.left() + in.width() * 0.55, in.top(), in.width() * 0.45,
                           in.height() * 0.4);
            p.drawPath(Triangle(t, n == "find-next" ? 1 : -1));
        }
    } else if (n == "zoom-in" || n == "zoom-out" || n == "new-timeline") {
        p.drawRect(QRectF(in.left(), in.center().y() - w, in.width(), 2 * w));
        if (n != "zoom-out") p.drawRect(QRectF(in.center().x() - w, in.top(), 2 * w, in.height()));
    }
    p.restore();
}

void PaintTrackButton(QPainter& p, const QRectF& box, int which, int state) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QColor ink;
    if (which == 0)
        ink = state == 0 ? QColor(60, 200, 80) : state == 1 ? QColor(230, 50, 50) : Qt::white;
    else
        ink = state == 1 ? QColor(230, 50, 50) : Qt::white;
    // Comes last, so gray overrides the colour chosen for either button.
    if (state == 3) ink = QColor(128, 128, 128);
    const qreal s = std::min(box.width(), box.height());
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    const qreal w = std::max<qreal>(1.0, s / 8.0);
    if (which == 0) {
        // Power symbol: an open ring and a stroke through its gap.
        p.setPen(QPen(ink, w, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const QRectF ring = r.adjusted(s * 0.15, s * 0.2, -s * 0.15, -s * 0.1);
        // From 120 degrees over 300 to 420, which is 60: the gap of 60 degrees is centred on the
        // top, where the stroke passes.
        p.drawArc(ring, 120 * 16, 300 * 16);
        p.drawLine(QPointF(r.center().x(), r.top() + s * 0.08),
                   QPointF(r.center().x(), r.center().y()));
    } else {
        // Padlock: body and shackle (open while unlocked).
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        const QRectF body(r.left() + s * 0.2, r.top() + s * 0.45, s * 0.6, s * 0.45);
        p.drawRoundedRect(body, s * 0.06, s * 0.06);
        p.setPen(QPen(ink, w));
        p.setBrush(Qt::NoBrush);
        // Unless locked, the shackle moves right by 12 % of s, from 30-70 % to 42-82 %, past the
        // body's right edge at 80 %; its left leg is then left out, so it looks open.
        const qreal shift = state == 1 ? 0 : s * 0.12;
        const QRectF shackle(r.left() + s * 0.3 + shift, r.top() + s * 0.1, s * 0.4, s * 0.55);
        p.drawArc(shackle, 0, 180 * 16);
        p.drawLine(QPointF(shackle.right(), shackle.center().y()),
                   QPointF(shackle.right(), body.top()));
        if (state == 1)
            p.drawLine(QPointF(shackle.left(), shackle.center().y()),
                       QPointF(shackle.left(), body.top()));
    }
    p.restore();
}

}  // namespace hx::timeline
