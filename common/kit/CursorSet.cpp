#include "common/kit/CursorSet.h"

#include <QCursor>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>
#include <array>
#include <memory>

namespace {

constexpr int kCount = static_cast<int>(KitCursor::Count);
std::array<std::unique_ptr<QCursor>, kCount> g_cursors;

struct Spot {
    int x, y;
};
constexpr std::array<Spot, kCount> kHotspots{{
    {0, 0},   {24, 9},  {6, 11},  {16, 13}, {16, 15}, {15, 15}, {16, 16}, {15, 15}, {15, 15},
    {14, 6},  {14, 6},  {14, 6},  {13, 14}, {16, 16}, {16, 10}, {16, 16}, {16, 13}, {16, 13},
}};

// White strokes with a black outline read on both dark and light areas.
void stroke(QPainter& p, const QPainterPath& path, qreal width = 2.0) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::black, width + 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

void arrowHead(QPainterPath& path, QPointF tip, QPointF dir) {
    const QPointF n(-dir.y(), dir.x());
    path.moveTo(tip - dir * 4 + n * 3);
    path.lineTo(tip);
    path.lineTo(tip - dir * 4 - n * 3);
}

void drawShape(QPainter& p, KitCursor c) {
    QPainterPath path;
    switch (c) {
    case KitCursor::InPoint:  // bracket opening right, hotspot on its stem
        path.moveTo(28, 3);
        path.lineTo(24, 3);
        path.lineTo(24, 15);
        path.lineTo(28, 15);
        path.moveTo(6, 9);
        path.lineTo(20, 9);
        arrowHead(path, QPointF(20, 9), QPointF(1, 0));
        break;
    case KitCursor::OutPoint:
        path.moveTo(2, 5);
        path.lineTo(6, 5);
        path.lineTo(6, 17);
        path.lineTo(2, 17);
        path.moveTo(24, 11);
        path.lineTo(10, 11);
        arrowHead(path, QPointF(10, 11), QPointF(-1, 0));
        break;
    case KitCursor::MoveClips:
    case KitCursor::MoveInTrack:
    case KitCursor::GroupMove: {
        const QPointF o(c == KitCursor::GroupMove ? 15 : 16, c == KitCursor::GroupMove ? 15 : 13);
        path.moveTo(o.x() - 11, o.y());
        path.lineTo(o.x() + 11, o.y());
        arrowHead(path, QPointF(o.x() - 11, o.y()), QPointF(-1, 0));
        arrowHead(path, QPointF(o.x() + 11, o.y()), QPointF(1, 0));
        if (c != KitCursor::MoveInTrack) {
            path.moveTo(o.x(), o.y() - 11);
            path.lineTo(o.x(), o.y() + 11);
            arrowHead(path, QPointF(o.x(), o.y() - 11), QPointF(0, -1));
            arrowHead(path, QPointF(o.x(), o.y() + 11), QPointF(0, 1));
        }
        if (c == KitCursor::GroupMove) path.addRect(QRectF(o.x() + 4, o.y() + 4, 7, 5));
        break;
    }
    case KitCursor::NoDrop:
        path.addEllipse(QPointF(16, 15), 8, 8);
        path.moveTo(10.5, 20.5);
        path.lineTo(21.5, 9.5);
        break;
    case KitCursor::DragStart:
    case KitCursor::DropOk:
        path.addRect(QRectF(c == KitCursor::DropOk ? 6 : 5, 6, 14, 10));
        path.moveTo(16, c == KitCursor::DropOk ? 19 : 21);
        path.lineTo(16, 29);
        path.moveTo(12, c == KitCursor::DropOk ? 24 : 25);
        path.lineTo(20, c == KitCursor::DropOk ? 24 : 25);
        break;
    case KitCursor::TrackRow:
        path.moveTo(16, 5);
        path.lineTo(16, 27);
        arrowHead(path, QPointF(16, 5), QPointF(0, -1));
        arrowHead(path, QPointF(16, 27), QPointF(0, 1));
        path.moveTo(8, 16);
        path.lineTo(24, 16);
        break;
    case KitCursor::Razor:
        path.moveTo(15, 2);
        path.lineTo(15, 28);
        path.addRect(QRectF(11, 2, 8, 10));
        break;
    case KitCursor::LevelPoint:
    case KitCursor::LevelPointAdd:
    case KitCursor::LevelPointMove:
    case KitCursor::TimelineHover: {
        // A pen whose tip is the hotspot, with a small mark for the variant.
        const QPointF tip(c == KitCursor::LevelPointMove ? 16 : 14, c == KitCursor::LevelPointMove ? 16 : 6);
        path.moveTo(tip);
        path.lineTo(tip + QPointF(10, 10));
        path.moveTo(tip + QPointF(3, 0));
        path.lineTo(tip + QPointF(12, 9));
        path.moveTo(tip);
        path.lineTo(tip + QPointF(0, 3));
        if (c == KitCursor::LevelPointAdd) {
            path.moveTo(4, 22);
            path.lineTo(12, 22);
            path.moveTo(8, 18);
            path.lineTo(8, 26);
        } else if (c == KitCursor::TimelineHover) {
            path.addRect(QRectF(3, 20, 8, 6));
        }
        break;
    }
    case KitCursor::Zoom:
        path.addEllipse(QPointF(13, 14), 7, 7);
        path.moveTo(18, 19);
        path.lineTo(27, 28);
        path.moveTo(10, 14);
        path.lineTo(16, 14);
        path.moveTo(13, 11);
        path.lineTo(13, 17);
        break;
    case KitCursor::FixtureDrag:
        path.addEllipse(QPointF(16, 16), 5, 5);
        path.moveTo(16, 3);
        path.lineTo(16, 9);
        path.moveTo(16, 23);
        path.lineTo(16, 29);
        path.moveTo(3, 16);
        path.lineTo(9, 16);
        path.moveTo(23, 16);
        path.lineTo(29, 16);
        break;
    case KitCursor::VarInOut:
        path.moveTo(13, 4);
        path.lineTo(13, 16);
        path.moveTo(19, 4);
        path.lineTo(19, 16);
        path.moveTo(4, 10);
        path.lineTo(28, 10);
        arrowHead(path, QPointF(4, 10), QPointF(-1, 0));
        arrowHead(path, QPointF(28, 10), QPointF(1, 0));
        break;
    default:
        break;
    }
    stroke(p, path);
}

}  // namespace

CursorSet::~CursorSet() {
    for (auto& c : g_cursors) c.reset();
}

void CursorSet::Load() {
    for (int i = 0; i < kCount; ++i) {
        if (g_cursors[i]) continue;
        const auto c = static_cast<KitCursor>(i);
        if (c == KitCursor::Arrow) {
            g_cursors[i] = std::make_unique<QCursor>(Qt::ArrowCursor);
            continue;
        }
        QPixmap pix(32, 32);
        pix.fill(Qt::transparent);
        {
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
    if (i < 0 || i >= kCount) return;
    if (x != nullptr) *x = kHotspots[i].x;
    if (y != nullptr) *y = kHotspots[i].y;
}

void CursorSet::Apply(QWidget* w, KitCursor c) {
    if (w == nullptr) return;
    const QCursor* cursor = Get(c);
    w->setCursor(cursor != nullptr ? *cursor : QCursor(Qt::BlankCursor));
}

int CursorSet::LoadedCount() {
    int n = 0;
    for (const auto& c : g_cursors) n += c ? 1 : 0;
    return n;
}
