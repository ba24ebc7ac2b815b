/*
 * Draws DMX and firework clips on the timeline. For CComponentDmx, Envelope and Geometry tell the
 * CLevelClipView base which levels to use and how time and level map to pixels, while
 * PaintPictureArea gets the channel values at one moment from ReadFixtures and paints a colour
 * box, a switch lamp or a pan and tilt cross. A value of -1 marks an absent channel and decides
 * what is painted. CComponentFirework replaces the level and picture painting but reuses the
 * cross.
 */
#include "app/timeline/ComponentDmx.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/timeline/ClipMenus.h"
#include "app/timelinecore/edit/ClipFields.h"
#include "common/kit/KitTheme.h"

namespace {

double TruncatedFrames(double ms) {
    return std::trunc(ms / DefaultFrameMs());
}

// A channel's value at t on the 0..255 scale of its range.
int ScaledValue(CKeyGroup& k, int64_t t) {
    const float span = k.maxPercent - k.minPercent;
    // A zero maximum or an empty range leaves the level unscaled and avoids dividing by zero. For
    // a range of 0 to 100 the factor is 2.55, so level 50 becomes 127 after the cut to int.
    const float factor = k.maxPercent == 0.0f || span == 0.0f ? 1.0f : 255.0f / span;
    return static_cast<int>(k.levels.LevelAt(t) * factor);
}

// The pan and tilt cross with its dot, drawn by inverting what lies under it.
void PaintPanTilt(QPainter& p, const QRect& o, double pan, double tilt, double panRange,
                  bool cross) {
    p.save();
    // XOR with white flips every colour bit, so the box must be painted before this runs, and a
    // pixel covered by two strokes flips back.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(QColor(255, 255, 255));
    p.setBrush(Qt::NoBrush);
    const QRect e = o.adjusted(o.width() / 5, o.height() / 20, -o.width() / 5, -o.height() / 20);
    if (cross) p.drawEllipse(e);
    p.drawLine(e.center().x(), e.top(), e.center().x(), e.bottom());
    p.drawLine(e.left(), e.center().y(), e.right(), e.center().y());
    const double r = -o.width() / 2.3;
    // Tilt sets the distance from the centre, with none at 127. In a box 100 wide r is about
    // -43.5, so tilt 0 moves the dot 22 pixels, straight down when pan is 0.
    const double n = (tilt - 127.0) / 250.0 * r;
    // Pan becomes radians, with 6.28 as a full turn: 255 on a 540 degree range gives 9.42, one and
    // a half turns.
    const double angle = pan / 255.0 * panRange * 6.28 / 360.0;
    const int dx = static_cast<int>(-r), dy = static_cast<int>(o.height() / 2.45);
    QRect dot = o.adjusted(dx, dy, -dx, -dy);
    dot.translate(static_cast<int>(std::sin(angle) * n), static_cast<int>(std::cos(angle) * n));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(64, 64, 64));
    p.drawEllipse(dot);
    p.restore();
}

}  // namespace

CComponentDmx::CComponentDmx(QWidget* o) : CLevelClipView(o) {
    bodyColour = ThemeColor::COLOR_BK_COMP_DMX;
    levelsFirst = 1;
    segmentDrag = false;
    grabAfterAdd = false;
    altKeepsTime = false;
    syncLinkedChannels = false;
    editedOnly = false;
    lineInRepository = true;
}

CLevelPointList* CComponentDmx::Envelope() {
    float mx = 255.0f, mn = 0.0f;
    return clip.GetMainLevelList(&mx, &mn, false);
}

EnvelopeGeometry CComponentDmx::Geometry(Use use) {
    EnvelopeGeometry g = CLevelClipView::Geometry(use);
    float mx = 255.0f, mn = 0.0f;
    clip.GetMainLevelList(&mx, &mn, false);
    g.maxLevel = mx > 0 ? mx : 100.0f;
    g.speed = 1.0;
    const double duration = clip.header.timelineEnd - clip.header.timelineStart;
    g.endTime = static_cast<int64_t>(duration);
    // Counting at least one frame keeps an empty clip from dividing by zero. A clip of 50 frames
    // in a cell 200 wide gets 4 pixels per frame.
    if (inRepository) {
        // The whole clip fits the cell, above its caption strip.
        g.pixelsPerFrame = m_rc.width() / std::max(1.0, TruncatedFrames(duration));
        g.height -= 13;
    }
    // The origin moves left by the frames trimmed off the front. This must follow the repository
    // branch, whose scale it uses: 10 frames at 4 pixels give 1 - 40 = -39.
    g.x0 =
        1 - static_cast<int>(std::trunc(TruncatedFrames(clip.header.mediaIn) * g.pixelsPerFrame));
    return g;
}

void CComponentDmx::PaintOverEnvelope(QPainter* p) {
    if (inRepository) return;
    const QRect area(0, 0, m_rc.width(), m_rc.height());
    const double duration = static_cast<double>(clip.GetMediaDuration());
    CLevelPointList* main = Envelope();
    CLockGuard lock(clip.fixtures.m_Lock, 0);
    for (CFixture* f : clip.fixtures.RawArray()) {
        if (!f || f->disabled || !f->effectOn) continue;
        // Dimmer effects follow the main level; the others run at their own.
        const bool dimmer = f->kind == 11 || f->kind == 24 || f->kind == 44;
        p->setPen(dimmer ? QPen(QColor(219, 219, 219), 1)
                         : QPen(hx::kit::theme(ThemeColor::COLOR_GRAYHI_TEXT), 1));
        PaintFixtureEffectWave(p, area, *f, dimmer ? main : nullptr, duration);
    }
}

FixturePreview CComponentDmx::ReadFixtures(int which, const int64_t* time) {
    FixturePreview v;
    const auto& h = clip.header;
    // The end position adds the timeline length to the trim point: media in 2000 and a clip from
    // 5000 to 8000 read at 5000. A which of 2 without a time stays at the first frame.
    int64_t t = static_cast<int64_t>(h.mediaIn);
    if (which == 1) t = static_cast<int64_t>(h.mediaIn + (h.timelineEnd - h.timelineStart));
    if (which == 2 && time) t = *time;
    int c = -1, m = -1, y = -1;
    CLockGuard lock(clip.fixtures.m_Lock, 0);
    // Enabled fixtures share one result, so when two carry the same channel the later one in the
    // list wins.
    for (CFixture* f : clip.fixtures.RawArray()) {
        if (!f || f->disabled) continue;
        for (CKeyGroup* k : f->keyGroups.RawArray()) {
            if (!k || k->disabled) continue;
            const std::string_view name = k->Name();
            if (name == "COLOR R")
                v.r = ScaledValue(*k, t);
            else if (name == "COLOR G")
                v.g = ScaledValue(*k, t);
            else if (name == "COLOR B")
                v.b = ScaledValue(*k, t);
            else if (name == "COLOR W")
                v.white = ScaledValue(*k, t);
            else if (name == "AMBER")
                v.amber = ScaledValue(*k, t);
            else if (name == "UV")
                v.uv = ScaledValue(*k, t);
            else if (name == "COLOR C")
                c = static_cast<int>(k->levels.LevelAt(t));
            else if (name == "COLOR M")
                m = static_cast<int>(k->levels.LevelAt(t));
            else if (name == "COLOR Y")
                y = static_cast<int>(k->levels.LevelAt(t));
            else if (name == "PAN")
                v.pan = ScaledValue(*k, t);
            else if (name == "TILT")
                v.tilt = ScaledValue(*k, t);
            else if (name == "SWITCH")
                v.switchValue = ScaledValue(*k, t);
            else if (name.find("MAIN CHANNEL") != std::string_view::npos)
                v.dimmer = ScaledValue(*k, t);
        }
    }
    // Needs the three channels together and then overrides any R, G and B read above. Levels count
    // as percent: 0 gives 255, 50 gives 127 and 100 gives 0.
    if (c >= 0 && m >= 0 && y >= 0) {
        v.r = static_cast<int>((1.0 - c / 100.0) * 255);
        v.g = static_cast<int>((1.0 - m / 100.0) * 255);
        v.b = static_cast<int>((1.0 - y / 100.0) * 255);
    }
    return v;
}

void CComponentDmx::PaintPictureArea(QPainter* p, const QRect& box, int which,
                                     const int64_t* time) {
    if (!p) return;
    const FixturePreview v = ReadFixtures(which, time);
    const QRect o = box.adjusted(1, 1, -1, -1);
    const int iw = o.width() / 8, ih = o.height() / 8;
    const QRect inner = o.adjusted(iw + 1, ih + 1, -iw, -ih);
    const bool dimmed = trackMuted != 0 || clip.header.disabled != 0;
    auto colour = [dimmed](int r, int g, int b) {
        r = std::clamp(r, 0, 255), g = std::clamp(g, 0, 255), b = std::clamp(b, 0, 255);
        if (dimmed) {
            // The OR of clamped channels stays within 255 and is never below the largest of them:
            // 200, 16 and 3 give 219.
            const int grey = r | g | b;
            return QColor(grey, grey, grey);
        }
        return QColor(r, g, b);
    };
    auto scaled = [&](int r, int g, int b) {
        const double d = v.dimmer / 255.0;
        return colour(static_cast<int>(r * d), static_cast<int>(g * d), static_cast<int>(b * d));
    };
    p->save();
    const QPen outline(hx::kit::theme(ThemeColor::COLOR_GRAY_TEXT), 1);
    auto fill = [&](int r, int g, int b) {
        p->fillRect(o, colour(r, g, b));
        // With a dimmer the border keeps the full colour and only the inner area is scaled, so a
        // dimmer at 0 leaves a coloured frame around black.
        if (v.dimmer >= 0) p->fillRect(inner, scaled(r, g, b));
        p->setPen(outline);
        p->setBrush(Qt::NoBrush);
        p->drawRect(o.adjusted(0, 0, -1, -1));
    };
    // The first match wins, and R, G and B count only together; a lone R falls through to white,
    // amber, UV or the switch.
    if (v.r >= 0 && v.g >= 0 && v.b >= 0) {
        fill(v.r, v.g, v.b);
    } else if (v.white >= 0) {
        fill(v.white, v.white, v.white);
    } else if (v.amber >= 0) {
        // Multiplying before dividing keeps the integer steps: amber 127 gives 127, 84 and 4.
        fill(255 * v.amber / 255, 170 * v.amber / 255, 10 * v.amber / 255);
    } else if (v.uv >= 0) {
        fill(253 * v.uv / 255, 125 * v.uv / 255, 255 * v.uv / 255);
    } else if (v.switchValue >= 0) {
        // Half of a 0 to 100 range scales to 127, which still counts as on.
        const bool on = v.switchValue >= 127;
        p->fillRect(o, on ? QColor(100, 160, 120) : QColor(160, 100, 120));
        p->setPen(Qt::NoPen);
        p->setBrush(dimmed ? QColor(210, 210, 210) : (on ? QColor(0, 210, 0) : QColor(210, 0, 0)));
        const int dx = static_cast<int>(o.width() / 3.2), dy = static_cast<int>(o.height() / 4.8);
        p->drawEllipse(o.adjusted(dx, dy, -dx, -dy));
        p->setPen(outline);
        p->setBrush(Qt::NoBrush);
        p->drawRect(o.adjusted(0, 0, -1, -1));
    }
    // Comes last because the cross inverts the picture beneath it. A missing channel is taken as
    // 0, and the ellipse needs both.
    if (v.pan >= 0 || v.tilt >= 0)
        PaintPanTilt(*p, o, std::max(v.pan, 0), std::max(v.tilt, 0), v.panRange,
                     v.pan >= 0 && v.tilt >= 0);
    p->restore();
}

int CComponentDmx::PaintHeaderPicture(QPainter* p, const QRect* r, int which, const int64_t* time) {
    if (!r) return -1;
    PaintPictureArea(p, *r, which, time);
    return 0;
}

QMenu* CComponentDmx::CreateContextMenu(QWidget* parent) {
    return CreateLevelClipMenu(inRepository ? 150 : 148, parent);
}

// ---- CComponentFirework ----------------------------------------------------------

CComponentFirework::CComponentFirework(QWidget* o) : CComponentDmx(o) {
    bodyColour = ThemeColor::COLOR_BK_COMP_FIREW;
    edgesTrimmable = 0;
}

void CComponentFirework::PaintLevels(QPainter* p) {
    if (!p || inRepository) return;
    // A zero scale would pin the line to x = 1 whatever the delay, so one pixel per frame is used
    // instead.
    const double ppf = pixelsPerFrame != 0 ? pixelsPerFrame : 1.0;
    const int x =
        1 + static_cast<int>(TruncatedFrames(hx::lv::FireworkIgnitionDelay(clip) * 1000.0) * ppf);
    p->save();
    p->setPen(QPen(QColor(255, 90, 90), 3));
    p->drawLine(x, 1, x, m_rc.height() - 2);
    p->restore();
}

// The picture is the same for any which or time. The pan argument runs PaintPanTilt's angle
// formula backwards, so the angle comes out at 1.1082354 radians.
void CComponentFirework::PaintPictureArea(QPainter* p, const QRect& box, int, const int64_t*) {
    if (!p) return;
    const QRect o = box.adjusted(1, 1, -1, -1);
    p->fillRect(o, Qt::black);
    // The burst point, low in the box.
    PaintPanTilt(*p, o, 1.1082354 / (540.0 * 6.28 / 360.0) * 255.0, 127.0 + o.height() / 20.0,
                 540.0, false);
}

QMenu* CComponentFirework::CreateContextMenu(QWidget* parent) {
    return CreateLevelClipMenu(inRepository ? 203 : 204, parent);
}
