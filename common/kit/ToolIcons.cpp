/*
 * Turns a command id into an icon that is drawn from lines and shapes whenever it is needed,
 * without image files. ToolIcon finds the row for the id in kIcons and gives a copy to a
 * ToolIconEngine, which the returned QIcon owns. When Qt asks for a painting or a pixmap, the
 * engine maps a 24-unit square onto the target, takes the colours for the icon's mode from inkFor
 * and calls drawGlyph. The engine keeps nothing but its row, so colours are worked out again at
 * each painting.
 */
#include "common/kit/ToolIcons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

#include "common/kit/KitTheme.h"

namespace hx::kit {

namespace {

// The shapes drawGlyph knows, kept apart from the command ids so that two commands could share
// one. A new value needs a case in drawGlyph and a row in kIcons, since the row is the way to
// reach it.
enum class Glyph {
    New,
    Open,
    Save,
    Preferences,
    Cut,
    Copy,
    Paste,
    Undo,
    Redo,
    Razor,
    VariableSpeed,
    ExtendLeft,
    ExtendRight,
    GroupMove,
    Group,
    Ungroup,
    Frame,
    Presets,
    Trim,
    Viewer3D,
    Dmx,
    Log,
    Program
};

// The name points to a string literal, so a copy of a row stays valid for as long as the program
// runs.
struct IconDef {
    int id;
    Glyph glyph;
    const char* name;
};

// Searched from the top by equality, so the rows need no order; if an id stood here twice, the
// first row would win.
constexpr IconDef kIcons[] = {
    {32787, Glyph::New, "halvex-new"},
    {32806, Glyph::Open, "halvex-open"},
    {32808, Glyph::Save, "halvex-save"},
    {32810, Glyph::Preferences, "halvex-preferences"},
    {57635, Glyph::Cut, "halvex-cut"},
    {57634, Glyph::Copy, "halvex-copy"},
    {57637, Glyph::Paste, "halvex-paste"},
    {57643, Glyph::Undo, "halvex-undo"},
    {57644, Glyph::Redo, "halvex-redo"},
    {32811, Glyph::Razor, "halvex-razor"},
    {32908, Glyph::VariableSpeed, "halvex-variable-speed"},
    {32812, Glyph::ExtendLeft, "halvex-extend-left"},
    {32813, Glyph::ExtendRight, "halvex-extend-right"},
    {32933, Glyph::GroupMove, "halvex-group-move"},
    {32912, Glyph::Group, "halvex-group"},
    {32913, Glyph::Ungroup, "halvex-ungroup"},
    {32916, Glyph::Frame, "halvex-single-frame"},
    {32771, Glyph::Presets, "halvex-window-presets"},
    {42769, Glyph::Trim, "halvex-trim"},
    {42778, Glyph::Viewer3D, "halvex-3d-viewer"},
    {42773, Glyph::Dmx, "halvex-dmx"},
    {32923, Glyph::Log, "halvex-log"},
    {194, Glyph::Program, "halvex-program"},
};

// The pointer leads into the static table and must not be deleted; null means that the id has no
// icon.
const IconDef* findIcon(int id) {
    for (const IconDef& d : kIcons)
        if (d.id == id) return &d;
    return nullptr;
}

// Colours of one drawing: the outline, a fill for paper and bodies, and the
// accent that marks what the command does.
struct Ink {
    QColor line, fill, accent, accent2;
};

Ink inkFor(QIcon::Mode mode) {
    if (mode == QIcon::Disabled) {
        // Flat grey: the same shapes, nothing embossed.
        const QColor g = disabledTextColor();
        // Both accents become the same grey, so in this mode shapes are told apart by outline and
        // position alone. The fill keeps 60 of 255 in opacity, about a quarter.
        return {g, QColor(g.red(), g.green(), g.blue(), 60), g, g};
    }
    Ink ink{theme(ThemeColor::COLOR_FG_TEXT), theme(ThemeColor::COLOR_BK_COMP_UNDEF),
            QColor(255, 182, 50), QColor(96, 178, 255)};
    // Hovering or selecting brightens the outline alone. The factor is 1.15, and the result stops
    // at full brightness: a grey of 245 would reach 281 and becomes 255.
    if (mode == QIcon::Active || mode == QIcon::Selected) ink.line = ink.line.lighter(115);
    // Slightly see-through, so the background tints the bodies. drawGlyph also reads this alpha
    // for the label in Save.
    ink.fill.setAlpha(200);
    return ink;
}

// Draws a glyph in a 24x24 design box.
void drawGlyph(QPainter& p, Glyph g, const Ink& ink) {
    // Pen widths are in design units and grow with the icon: a 2.0 line is 4 pixels wide at 48
    // pixels.
    QPen line(ink.line, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPen accent(ink.accent, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPen accent2(ink.accent2, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // A sheet with its top right corner folded by 5 units. For New the rectangle ends at x 17, so
    // the fold runs from (12, 2.5) to (17, 7.5). It leaves the outline pen and the fill brush set,
    // so callers choose their own pen afterwards.
    auto page = [&](QRectF r) {
        QPainterPath path;
        const qreal fold = 5;
        path.moveTo(r.left(), r.top());
        path.lineTo(r.right() - fold, r.top());
        path.lineTo(r.right(), r.top() + fold);
        path.lineTo(r.right(), r.bottom());
        path.lineTo(r.left(), r.bottom());
        path.closeSubpath();
        p.setPen(line);
        p.setBrush(ink.fill);
        p.drawPath(path);
        p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
        p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
    };
    // Draws two barbs of 4.5 units, each turned 2.5 radians (about 143 degrees) from angleDeg, so
    // they trail behind the tip. The y axis points down: with -90 they end about 2.7 to either
    // side of the tip and 3.6 below it, which makes a head pointing up.
    auto arrowHead = [&](QPointF tip, qreal angleDeg, const QPen& pen) {
        const qreal a = angleDeg * M_PI / 180.0;
        const QPointF d1(std::cos(a + 2.5) * 4.5, std::sin(a + 2.5) * 4.5);
        const QPointF d2(std::cos(a - 2.5) * 4.5, std::sin(a - 2.5) * 4.5);
        p.setPen(pen);
        p.drawLine(tip, tip + d1);
        p.drawLine(tip, tip + d2);
    };
    // The block that stands for a clip in several glyphs. Like page, it leaves its pen and brush
    // set.
    auto clip = [&](QRectF r, const QColor& c) {
        p.setPen(line);
        p.setBrush(c);
        p.drawRoundedRect(r, 1.5, 1.5);
    };
    // The painter may arrive with a brush; Cut's rings and Group's frame set none themselves and
    // rely on this to stay hollow.
    p.setBrush(Qt::NoBrush);
    // There is no default case, so a compiler can warn when a Glyph value has no drawing. Cases
    // that declare variables have their own braces, because a jump to a later label must not cross
    // an initialisation.
    switch (g) {
    case Glyph::New:
        page(QRectF(4, 2.5, 13, 18));
        p.setPen(accent);
        p.drawLine(QPointF(18, 14), QPointF(18, 22));
        p.drawLine(QPointF(14, 18), QPointF(22, 18));
        break;
    case Glyph::Open: {
        p.setPen(line);
        p.setBrush(ink.fill);
        QPainterPath back;
        back.moveTo(2.5, 19.5);
        back.lineTo(2.5, 5);
        back.lineTo(9, 5);
        back.lineTo(11, 7.5);
        back.lineTo(19.5, 7.5);
        back.lineTo(19.5, 10);
        // The path is left open: the fill closes it by itself, but no outline is drawn along the
        // missing edge, which the front panel mostly covers.
        p.drawPath(back);
        QPainterPath front;
        front.moveTo(2.5, 19.5);
        front.lineTo(6, 10.5);
        front.lineTo(22, 10.5);
        front.lineTo(18.5, 19.5);
        front.closeSubpath();
        p.setBrush(ink.accent);
        p.drawPath(front);
        break;
    }
    case Glyph::Save: {
        p.setPen(line);
        p.setBrush(ink.accent2);
        QPainterPath body;
        body.moveTo(3, 3);
        body.lineTo(18, 3);
        body.lineTo(21, 6);
        body.lineTo(21, 21);
        body.lineTo(3, 21);
        body.closeSubpath();
        p.drawPath(body);
        p.setBrush(ink.fill);
        p.drawRect(QRectF(7, 3, 9, 6));
        // The near-white label borrows the alpha of the fill, so it fades with the rest when the
        // icon is disabled.
        p.setBrush(QColor(235, 235, 235, ink.fill.alpha()));
        p.drawRect(QRectF(6, 13, 12, 8));
        break;
    }
    case Glyph::Preferences: {
        p.setPen(line);
        p.setBrush(ink.fill);
        QPainterPath gear;
        const QPointF c(12, 12);
        // Sixteen points, 22.5 degrees apart, alternate between radius 10 and 7.5 and so form
        // eight teeth. Point 0 is (22, 12) and point 1 about (18.9, 14.9).
        for (int i = 0; i < 16; ++i) {
            const qreal a = i * M_PI / 8.0;
            const qreal r = (i % 2 == 0) ? 10.0 : 7.5;
            const QPointF pt = c + QPointF(std::cos(a) * r, std::sin(a) * r);
            if (i == 0)
                gear.moveTo(pt);
            else
                gear.lineTo(pt);
        }
        gear.closeSubpath();
        p.drawPath(gear);
        p.setPen(accent);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 3, 3);
        break;
    }
    case Glyph::Cut:
        p.setPen(line);
        p.drawLine(QPointF(7, 3), QPointF(15.5, 16));
        p.drawLine(QPointF(17, 3), QPointF(8.5, 16));
        p.setPen(accent);
        p.drawEllipse(QPointF(7, 18.5), 3, 3);
        p.drawEllipse(QPointF(17, 18.5), 3, 3);
        break;
    case Glyph::Copy:
        page(QRectF(3, 2.5, 11, 14));
        page(QRectF(9.5, 7.5, 11, 14));
        p.setPen(accent);
        p.drawLine(QPointF(12.5, 14), QPointF(17, 14));
        p.drawLine(QPointF(12.5, 17.5), QPointF(17, 17.5));
        break;
    case Glyph::Paste:
        p.setPen(line);
        p.setBrush(ink.fill);
        p.drawRoundedRect(QRectF(4, 4, 16, 18), 2, 2);
        p.setBrush(ink.accent);
        p.drawRoundedRect(QRectF(8.5, 2, 7, 4.5), 1.5, 1.5);
        p.setPen(accent2);
        p.drawLine(QPointF(8, 11), QPointF(16, 11));
        p.drawLine(QPointF(8, 15), QPointF(16, 15));
        break;
    case Glyph::Undo:
    case Glyph::Redo: {
        const bool undo = g == Glyph::Undo;
        p.save();
        // Redo is the same drawing mirrored. The scale acts on a point before the translation, so
        // x becomes 24 - x and (5, 9) lands on (19, 9). The save and restore around it keep the
        // mirroring out of later drawing.
        if (!undo) {
            p.translate(24, 0);
            p.scale(-1, 1);
        }
        QPainterPath path;
        path.moveTo(5, 9);
        path.lineTo(15, 9);
        // With both control points at x 22 the bend reaches x 20.25, so the 2-unit pen stays
        // inside the box.
        path.cubicTo(22, 9, 22, 20, 15, 20);
        path.lineTo(9, 20);
        p.setPen(QPen(ink.line, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
        arrowHead(QPointF(4.5, 9), 0, accent);
        p.restore();
        break;
    }
    case Glyph::Razor:
        clip(QRectF(2.5, 8, 8, 9), ink.accent2);
        clip(QRectF(13.5, 8, 8, 9), ink.accent2);
        p.setPen(accent);
        p.drawLine(QPointF(12, 2), QPointF(12, 22));
        break;
    case Glyph::VariableSpeed: {
        // A clip under a speed gauge: the edge drag changes the clip's speed.
        clip(QRectF(2.5, 15, 19, 6.5), ink.accent2);
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so
        // this is the upper half of a circle of radius 8 around (12, 10.5).
        p.drawArc(QRectF(4, 2.5, 16, 16), 0, 180 * 16);
        p.drawLine(QPointF(4.5, 10.5), QPointF(6.5, 10.5));
        p.drawLine(QPointF(17.5, 10.5), QPointF(19.5, 10.5));
        p.setPen(accent);
        p.drawLine(QPointF(12, 10.5), QPointF(17, 5.5));
        p.setBrush(ink.accent);
        p.drawEllipse(QPointF(12, 10.5), 1.6, 1.6);
        break;
    }
    case Glyph::ExtendLeft:
    case Glyph::ExtendRight: {
        const bool left = g == Glyph::ExtendLeft;
        p.save();
        // Mirrored as for Redo: the clip at x 11 to 21.5 moves to 2.5 to 13, and the bar at x 2
        // moves to 22.
        if (!left) {
            p.translate(24, 0);
            p.scale(-1, 1);
        }
        clip(QRectF(11, 7, 10.5, 10), ink.accent2);
        p.setPen(accent);
        p.drawLine(QPointF(3, 12), QPointF(10, 12));
        arrowHead(QPointF(3, 12), 0, accent);
        p.setPen(line);
        p.drawLine(QPointF(2, 5), QPointF(2, 19));
        p.restore();
        break;
    }
    case Glyph::GroupMove:
        clip(QRectF(3, 9, 7, 6), ink.accent2);
        clip(QRectF(14, 9, 7, 6), ink.accent2);
        p.setPen(accent);
        p.drawLine(QPointF(12, 2.5), QPointF(12, 21.5));
        arrowHead(QPointF(12, 2.5), -90, accent);
        arrowHead(QPointF(12, 21.5), 90, accent);
        break;
    case Glyph::Group:
        // The dashed frame has to come before the clips, since clip sets a brush that would fill
        // the frame and paint over them.
        p.setPen(QPen(ink.accent, 1.4, Qt::DashLine));
        p.drawRoundedRect(QRectF(1.5, 4.5, 21, 15), 2, 2);
        clip(QRectF(4.5, 8, 7, 8), ink.accent2);
        clip(QRectF(12.5, 8, 7, 8), ink.accent2);
        break;
    case Glyph::Ungroup:
        clip(QRectF(2.5, 5, 7.5, 8), ink.accent2);
        clip(QRectF(14, 11, 7.5, 8), ink.accent2);
        p.setPen(accent);
        p.drawLine(QPointF(10.5, 18), QPointF(13.5, 6));
        break;
    case Glyph::Frame: {
        p.setPen(line);
        p.setBrush(ink.fill);
        p.drawRect(QRectF(2.5, 4.5, 19, 15));
        p.setPen(Qt::NoPen);
        p.setBrush(ink.accent2);
        QPainterPath hills;
        hills.moveTo(3.5, 18.5);
        hills.lineTo(9, 11);
        hills.lineTo(13, 15.5);
        hills.lineTo(16, 12.5);
        hills.lineTo(20.5, 18.5);
        hills.closeSubpath();
        p.drawPath(hills);
        p.setBrush(ink.accent);
        p.drawEllipse(QPointF(16.5, 8.5), 2, 2);
        break;
    }
    case Glyph::Presets:
        p.setPen(line);
        p.setBrush(ink.fill);
        p.drawRect(QRectF(2.5, 3.5, 19, 17));
        p.setBrush(ink.accent2);
        // This pane ends at (13.5, 13.5), exactly where the two divider lines cross.
        p.drawRect(QRectF(2.5, 3.5, 11, 10));
        p.setPen(accent);
        p.drawLine(QPointF(13.5, 3.5), QPointF(13.5, 20.5));
        p.drawLine(QPointF(2.5, 13.5), QPointF(21.5, 13.5));
        break;
    case Glyph::Trim:
        p.setPen(line);
        p.setBrush(ink.fill);
        p.drawRect(QRectF(2.5, 6, 19, 12));
        p.setPen(QPen(ink.line, 1.2));
        // Film perforations at x 5, 9, 13 and 17; 21 is already excluded.
        for (qreal x = 5; x < 21; x += 4) {
            p.drawLine(QPointF(x, 7.5), QPointF(x + 1.5, 7.5));
            p.drawLine(QPointF(x, 16.5), QPointF(x + 1.5, 16.5));
        }
        p.setPen(accent);
        // The brackets are polylines, which are neither closed nor filled, although the fill brush
        // is still set.
        p.drawPolyline(QPolygonF({QPointF(9, 3), QPointF(7, 3), QPointF(7, 21), QPointF(9, 21)}));
        p.drawPolyline(
            QPolygonF({QPointF(15, 3), QPointF(17, 3), QPointF(17, 21), QPointF(15, 21)}));
        break;
    case Glyph::Viewer3D: {
        p.setPen(line);
        // The three visible faces of a cube share the corner mid. Neighbouring faces use the same
        // points, so their edges meet without gaps.
        const QPointF top(12, 2.5), left(3, 7.5), right(21, 7.5), mid(12, 12.5);
        const QPointF lb(3, 17), rb(21, 17), bottom(12, 21.5);
        p.setBrush(ink.accent);
        p.drawPolygon(QPolygonF({top, right, mid, left}));
        p.setBrush(ink.accent2);
        p.drawPolygon(QPolygonF({left, mid, bottom, lb}));
        p.setBrush(ink.fill);
        p.drawPolygon(QPolygonF({mid, right, rb, bottom}));
        break;
    }
    case Glyph::Dmx: {
        // Height of each slider's knob centre. The tracks stand at x 3.5, 7.75, 12, 16.25 and
        // 20.5, so the first knob covers x 1.7 to 5.3 and y 12.5 to 15.5.
        static const qreal knobs[] = {14, 8, 17, 11, 6};
        for (int i = 0; i < 5; ++i) {
            const qreal x = 3.5 + i * 4.25;
            p.setPen(line);
            p.drawLine(QPointF(x, 3), QPointF(x, 21));
            p.setPen(Qt::NoPen);
            p.setBrush(ink.accent);
            p.drawRect(QRectF(x - 1.8, knobs[i] - 1.5, 3.6, 3));
        }
        break;
    }
    case Glyph::Log:
        page(QRectF(4, 2.5, 16, 19));
        p.setPen(accent2);
        p.drawLine(QPointF(7.5, 9), QPointF(15, 9));
        p.drawLine(QPointF(7.5, 13), QPointF(16.5, 13));
        p.setPen(accent);
        p.drawLine(QPointF(7.5, 17), QPointF(13, 17));
        break;
    case Glyph::Program:
        p.setPen(line);
        p.setBrush(ink.accent2);
        p.drawRoundedRect(QRectF(2, 2, 20, 20), 4, 4);
        p.setPen(QPen(ink.accent, 3.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 6.5), QPointF(8, 17.5));
        p.drawLine(QPointF(16, 6.5), QPointF(16, 17.5));
        p.drawLine(QPointF(8, 12), QPointF(16, 12));
        break;
    }
}

// Draws one row of kIcons at whatever size is asked for. It holds the row by value, so clones do
// not depend on one another.
class ToolIconEngine : public QIconEngine {
public:
    explicit ToolIconEngine(const IconDef& def) : def_(def) {}

    // The icon state is ignored, so on and off look the same.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // Square design box, centred in rect.
        const qreal side = std::min(rect.width(), rect.height());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The translation comes before the scaling because its offsets are in the target's units.
        // A 32x20 rectangle gives a side of 20, an offset of (6, 0) and a scale of 20/24.
        painter->translate(rect.x() + (rect.width() - side) / 2.0,
                           rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / 24.0, side / 24.0);
        drawGlyph(*painter, def_.glyph, inkFor(mode));
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // size is in device pixels: drawn anew at that resolution, sharp at any
    // ratio.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        QPixmap pm(size);
        // A new pixmap has undefined contents, so it is cleared before the glyph is laid over it.
        pm.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is changed and returned.
            QPainter p(&pm);
            paint(&p, QRect(QPoint(0, 0), size), mode, state);
        }
        // Set after painting: with the ratio already in place the painter would count in logical
        // units, and a 48-pixel drawing at ratio 2 would overrun its 24-unit area. A scale of zero
        // or less counts as 1.
        pm.setDevicePixelRatio(scale > 0 ? scale : 1.0);
        return pm;
    }
    // Nothing limits the size of a drawn icon, so the requested size is granted as it is.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new ToolIconEngine(def_); }
    QString key() const override { return QStringLiteral("halvex-tool-icon"); }
    QString iconName() override { return QString::fromLatin1(def_.name); }
    // An engine is created just for an id that was found, so there is something to draw.
    bool isNull() override { return false; }

private:
    IconDef def_;
};

}  // namespace

QIcon ToolIcon(int commandId) {
    const IconDef* d = findIcon(commandId);
    // QIcon takes ownership of the engine, so nothing here deletes it. An unknown id gives a null
    // icon.
    return d != nullptr ? QIcon(new ToolIconEngine(*d)) : QIcon();
}

const char* ToolIconName(int commandId) {
    const IconDef* d = findIcon(commandId);
    // An unknown id gives an empty string rather than null, so the result can be used without a
    // check.
    return d != nullptr ? d->name : "";
}

}  // namespace hx::kit
