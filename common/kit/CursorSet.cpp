/*
 * Draws the cursors once into a file-wide table and hands them out by KitCursor value. Load fills
 * the empty slots; Get, Apply and LoadedCount read them, so Apply before Load blanks the pointer
 * over the widget. The table belongs to the program and not to a CursorSet object: destroying any
 * instance empties it for every caller. Images and hotspots are kept apart, so a change to a
 * shape's anchor must be made in both places.
 */
#include "common/kit/CursorSet.h"

#include <QCursor>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>
#include <array>
#include <initializer_list>
#include <memory>

namespace {

constexpr int kCount = static_cast<int>(KitCursor::Count);
// Indexed by the KitCursor value. The slots own the cursors, so a pointer from Get is good until a
// CursorSet is destroyed.
std::array<std::unique_ptr<QCursor>, kCount> g_cursors;

struct Spot {
    int x, y;
};
// Same order as KitCursor: a cursor inserted in the middle of the enum needs its entry at the same
// place here. A missing entry at the end would compile and silently become (0, 0).
constexpr std::array<Spot, kCount> kHotspots{{
    {0, 0},
    {24, 9},
    {6, 11},
    {16, 13},
    {16, 15},
    {15, 15},
    {16, 16},
    {15, 15},
    {15, 15},
    {14, 6},
    {14, 6},
    {14, 6},
    {13, 14},
    {16, 16},
    {16, 10},
    {16, 16},
    {16, 13},
    {16, 13},
}};

// White strokes with a black outline read on both dark and light areas.
void stroke(QPainter& p, const QPainterPath& path, qreal width = 2.0) {
    p.setBrush(Qt::NoBrush);
    // The black pass is 2 wider than the white one, so one pixel of outline remains on each side:
    // 4 under 2 at the default width.
    p.setPen(QPen(Qt::black, width + 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

// Every stroke is an open polyline: one moveTo, then lineTo through the rest. One helper keeps the
// path elements (and so the drawn pixels) in the same order as writing them out by hand.
void polyline(QPainterPath& path, std::initializer_list<QPointF> points) {
    // The first point is read without a check, so the list must hold at least one.
    auto it = points.begin();
    path.moveTo(*it);
    for (++it; it != points.end(); ++it) path.lineTo(*it);
}

void arrowHead(QPainterPath& path, QPointF tip, QPointF dir) {
    // The direction must have length 1, as it scales the barbs. A tip at (20, 9) pointing along
    // (1, 0) has n = (0, 1) and barbs ending at (16, 12) and (16, 6).
    const QPointF n(-dir.y(), dir.x());
    polyline(path, {tip - dir * 4 + n * 3, tip, tip - dir * 4 - n * 3});
}

// A shaft from a to b with a head at each end; dir points from a towards b.
void doubleArrow(QPainterPath& path, QPointF a, QPointF b, QPointF dir) {
    polyline(path, {a, b});
    arrowHead(path, a, -dir);
    arrowHead(path, b, dir);
}

// Collects the whole shape in one path and strokes it once at the end. Stroking part by part would
// lay the black outline of a later part over the white of an earlier one.
void drawShape(QPainter& p, KitCursor c) {
    QPainterPath path;
    switch (c) {
    case KitCursor::InPoint:  // bracket opening right, hotspot on its stem
        polyline(path, {{28, 3}, {24, 3}, {24, 15}, {28, 15}});
        polyline(path, {{6, 9}, {20, 9}});
        arrowHead(path, QPointF(20, 9), QPointF(1, 0));
        break;
    case KitCursor::OutPoint:
        polyline(path, {{2, 5}, {6, 5}, {6, 17}, {2, 17}});
        polyline(path, {{24, 11}, {10, 11}});
        arrowHead(path, QPointF(10, 11), QPointF(-1, 0));
        break;
    case KitCursor::MoveClips:
    case KitCursor::MoveInTrack:
    case KitCursor::GroupMove: {
        // The centre equals the hotspot entry of each of these cursors: (15, 15) for GroupMove,
        // (16, 13) for the other two. MoveInTrack gets the horizontal arrow alone.
        const QPointF o(c == KitCursor::GroupMove ? 15 : 16, c == KitCursor::GroupMove ? 15 : 13);
        doubleArrow(path, {o.x() - 11, o.y()}, {o.x() + 11, o.y()}, {1, 0});
        if (c != KitCursor::MoveInTrack)
            doubleArrow(path, {o.x(), o.y() - 11}, {o.x(), o.y() + 11}, {0, 1});
        if (c == KitCursor::GroupMove) path.addRect(QRectF(o.x() + 4, o.y() + 4, 7, 5));
        break;
    }
    case KitCursor::NoDrop:
        path.addEllipse(QPointF(16, 15), 8, 8);
        polyline(path, {{10.5, 20.5}, {21.5, 9.5}});
        break;
    case KitCursor::DragStart:
    case KitCursor::DropOk:
        path.addRect(QRectF(c == KitCursor::DropOk ? 6 : 5, 6, 14, 10));
        polyline(path, {QPointF(16, c == KitCursor::DropOk ? 19 : 21), {16, 29}});
        polyline(path,
                 {QPointF(12, c == KitCursor::DropOk ? 24 : 25),
                  QPointF(20, c == KitCursor::DropOk ? 24 : 25)});
        break;
    case KitCursor::TrackRow:
        doubleArrow(path, {16, 5}, {16, 27}, {0, 1});
        polyline(path, {{8, 16}, {24, 16}});
        break;
    case KitCursor::Razor:
        polyline(path, {{15, 2}, {15, 28}});
        path.addRect(QRectF(11, 2, 8, 10));
        break;
    case KitCursor::LevelPoint:
    case KitCursor::LevelPointAdd:
    case KitCursor::LevelPointMove:
    case KitCursor::TimelineHover: {
        // A pen whose tip is the hotspot, with a small mark for the variant.
        const QPointF tip(c == KitCursor::LevelPointMove ? 16 : 14,
                          c == KitCursor::LevelPointMove ? 16 : 6);
        // The tip repeats the table's hotspot, (16, 16) for LevelPointMove and (14, 6) for the
        // rest.
        polyline(path, {tip, tip + QPointF(10, 10)});
        polyline(path, {tip + QPointF(3, 0), tip + QPointF(12, 9)});
        polyline(path, {tip, tip + QPointF(0, 3)});
        if (c == KitCursor::LevelPointAdd) {
            polyline(path, {{4, 22}, {12, 22}});
            polyline(path, {{8, 18}, {8, 26}});
        } else if (c == KitCursor::TimelineHover) {
            path.addRect(QRectF(3, 20, 8, 6));
        }
        break;
    }
    case KitCursor::Zoom:
        path.addEllipse(QPointF(13, 14), 7, 7);
        polyline(path, {{18, 19}, {27, 28}});
        polyline(path, {{10, 14}, {16, 14}});
        polyline(path, {{13, 11}, {13, 17}});
        break;
    case KitCursor::FixtureDrag:
        path.addEllipse(QPointF(16, 16), 5, 5);
        polyline(path, {{16, 3}, {16, 9}});
        polyline(path, {{16, 23}, {16, 29}});
        polyline(path, {{3, 16}, {9, 16}});
        polyline(path, {{23, 16}, {29, 16}});
        break;
    case KitCursor::VarInOut:
        polyline(path, {{13, 4}, {13, 16}});
        polyline(path, {{19, 4}, {19, 16}});
        doubleArrow(path, {4, 10}, {28, 10}, {1, 0});
        break;
    // Arrow lands here too, but Load gives it the system cursor and does not call drawShape for
    // it.
    default: break;
    }
    stroke(p, path);
}

}  // namespace

CursorSet::~CursorSet() {
    for (auto& c : g_cursors) c.reset();
}

void CursorSet::Load() {
    for (int i = 0; i < kCount; ++i) {
        // A filled slot is kept, so pointers already handed out survive a second Load.
        if (g_cursors[i]) continue;
        const auto c = static_cast<KitCursor>(i);
        if (c == KitCursor::Arrow) {
            g_cursors[i] = std::make_unique<QCursor>(Qt::ArrowCursor);
            continue;
        }
        QPixmap pix(32, 32);
        // A new pixmap has undefined contents; the fill also gives it the alpha channel the cursor
        // needs.
        pix.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is used to build the cursor.
            QPainter p(&pix);
            p.setRenderHint(QPainter::Antialiasing, true);
            drawShape(p, c);
        }
        g_cursors[i] = std::make_unique<QCursor>(pix, kHotspots[i].x, kHotspots[i].y);
    }
}

const QCursor* CursorSet::Get(KitCursor c) {
    const int i = static_cast<int>(c);
    if (i < 0 || i >= kCount) return nullptr;
    return g_cursors[i].get();
}

void CursorSet::Hotspot(KitCursor c, int* x, int* y) {
    const int i = static_cast<int>(c);
    // An unknown value leaves x and y as the caller set them.
    if (i < 0 || i >= kCount) return;
    if (x != nullptr) *x = kHotspots[i].x;
    if (y != nullptr) *y = kHotspots[i].y;
}

void CursorSet::Apply(QWidget* w, KitCursor c) {
    if (w == nullptr) return;
    const QCursor* cursor = Get(c);
    // The widget keeps its own QCursor, so emptying the table later does not invalidate what was
    // set here.
    w->setCursor(cursor != nullptr ? *cursor : QCursor(Qt::BlankCursor));
}

int CursorSet::LoadedCount() {
    int n = 0;
    for (const auto& c : g_cursors) n += c ? 1 : 0;
    return n;
}
