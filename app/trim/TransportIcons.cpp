/*
 * Paints the transport button symbols in code with QPainter. TransportIconStrip clears an 80 x 16
 * image and has DrawIcon paint the same symbol four times, each time 20 pixels further right and
 * in another colour, so the states differ in colour alone. DrawIcon works in the coordinates of
 * one cell, x 0 to 20 and y 0 to 16. Nothing clips it there, so a shape drawn wider would run into
 * the neighbouring state.
 */
#include "app/trim/TransportIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace {
void DrawIcon(QPainter& p, TransportIcon icon, const QColor& c) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c, 1.6));
    p.setBrush(c);
    // The upright edge stands at x and the tip lies 7 pixels away at mid height; dir 1 points
    // right, -1 left. tri(14, -1) has its tip at x 7.
    auto tri = [&](double x, double dir) {
        QPainterPath path;
        path.moveTo(x, 3);
        path.lineTo(x + 7 * dir, 8);
        path.lineTo(x, 13);
        path.closeSubpath();
        p.drawPath(path);
    };
    switch (icon) {
    case TransportIcon::Play: tri(6, 1); break;
    case TransportIcon::Pause:
        p.drawRect(QRectF(6, 3, 2.5, 10));
        p.drawRect(QRectF(11.5, 3, 2.5, 10));
        break;
    case TransportIcon::PlayInOut:
        p.drawLine(QPointF(3, 3), QPointF(3, 13));
        p.drawLine(QPointF(17, 3), QPointF(17, 13));
        tri(7, 1);
        break;
    case TransportIcon::ToStart:
        p.drawRect(QRectF(4, 3, 2, 10));
        tri(14, -1);
        break;
    case TransportIcon::Back: tri(13, -1); break;
    case TransportIcon::Forward: tri(7, 1); break;
    case TransportIcon::ToEnd:
        tri(6, 1);
        p.drawRect(QRectF(14, 3, 2, 10));
        break;
    case TransportIcon::SetIn:
    case TransportIcon::SetOut: {
        p.setBrush(Qt::NoBrush);
        // The stem stands at x and both feet run 4 pixels towards the inside of the range: from 8
        // to 12 for SetIn, from 12 back to 8 for SetOut.
        const double x = icon == TransportIcon::SetIn ? 8 : 12;
        const double d = icon == TransportIcon::SetIn ? 4 : -4;
        p.drawLine(QPointF(x, 2), QPointF(x, 14));
        p.drawLine(QPointF(x, 2), QPointF(x + d, 2));
        p.drawLine(QPointF(x, 14), QPointF(x + d, 14));
        break;
    }
    case TransportIcon::Go: tri(8, 1); break;
    case TransportIcon::LockIn:
    case TransportIcon::LockOut:
    case TransportIcon::LockDuration: {
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so
        // this is the upper half of the ellipse.
        p.drawArc(QRectF(6.5, 2, 7, 8), 0, 180 * 16);
        p.setBrush(c);
        p.drawRect(QRectF(5, 7, 10, 7));
        // Black shows on the filled body in each state colour. The stroke's place alone tells the
        // three locks apart: left, right or middle.
        p.setPen(QPen(Qt::black, 1.4));
        const double x = icon == TransportIcon::LockIn ? 7.5
            : icon == TransportIcon::LockOut           ? 12.5
                                                       : 10;
        p.drawLine(QPointF(x, 9), QPointF(x, 12));
        break;
    }
    case TransportIcon::Mute: {
        QPainterPath path;
        path.moveTo(4, 6);
        path.lineTo(7, 6);
        path.lineTo(11, 3);
        path.lineTo(11, 13);
        path.lineTo(7, 10);
        path.lineTo(4, 10);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(13, 5), QPointF(17, 11));
        p.drawLine(QPointF(17, 5), QPointF(13, 11));
        break;
    }
    case TransportIcon::MarkPoint: {
        QPainterPath path;
        path.moveTo(10, 14);
        path.lineTo(5, 7);
        path.lineTo(5, 2);
        path.lineTo(15, 2);
        path.lineTo(15, 7);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case TransportIcon::Fit:
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(3, 4, 14, 8));
        p.drawLine(QPointF(6, 8), QPointF(14, 8));
        break;
    case TransportIcon::Dmx: {
        QFont f = p.font();
        f.setPixelSize(8);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRect(0, 0, 20, 16), Qt::AlignCenter, QStringLiteral("DMX"));
        break;
    }
    case TransportIcon::Loop:
        p.setBrush(Qt::NoBrush);
        // Starting at 30 degrees and sweeping 300 leaves a gap of 60 degrees centred on the right
        // side.
        p.drawArc(QRectF(4, 3, 12, 10), 30 * 16, 300 * 16);
        break;
    case TransportIcon::Update:
    case TransportIcon::UpdateExit: {
        // The tick is an open path; with a brush set, Qt would close and fill it.
        p.setBrush(Qt::NoBrush);
        QPainterPath path;
        path.moveTo(4, 8);
        path.lineTo(8, 12);
        path.lineTo(16, 3);
        p.drawPath(path);
        if (icon == TransportIcon::UpdateExit) p.drawLine(QPointF(4, 14), QPointF(16, 14));
        break;
    }
    }
}

}  // namespace

QImage TransportIconStrip(TransportIcon icon) {
    QImage strip(80, 16, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, and the icons cover only part of them.
    strip.fill(Qt::transparent);
    const QColor colours[4] = {QColor(235, 235, 235), QColor(255, 182, 50), QColor(255, 255, 255),
                               QColor(110, 110, 110)};
    for (int i = 0; i < 4; ++i) {
        // A new painter for each state drops the shift, pen, brush and font of the last one, so
        // DrawIcon need not restore them.
        QPainter p(&strip);
        p.translate(i * 20, 0);
        DrawIcon(p, icon, colours[i]);
    }
    return strip;
}
