/*
 * Paints a clip's body, texts, marks and outline, and converts between pixels, frames, media times
 * and levels for the mouse code. PaintAt moves the painter to the clip's corner and runs
 * PaintBody, then PaintSelectionOutline; PaintBody in turn calls PaintPreview, the PaintLevels
 * hook and PaintMarkPoints, so later steps lie over earlier ones. Everything is computed from the
 * view's own clip copy, its rectangle m_rc, and the scale given to SetScale, which must be set
 * before positions mean anything. The project and the caches are reached through m_pLinks, which
 * may be null.
 */
#include "app/timeline/ComponentBase.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QPolygon>
#include <QTextLayout>
#include <QWidget>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/model/Project.h"
#include "app/media/ThumbnailServer.h"
#include "app/media/WaveFormServer.h"
#include "app/timeline/ComponentAudio.h"
#include "app/timeline/ComponentDmx.h"
#include "app/timeline/ComponentEffect.h"
#include "app/timeline/TimelineTool.h"
#include "app/timeline/TimelineView.h"
#include "common/core/Timecode.h"
#include "common/kit/KitTheme.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/UiThread.h"

namespace {

// Counts PaintBody calls that have a painter and a visible view, including those that then find
// the whole clip covered on the left.
std::atomic<int64_t> g_nBodyPaints{0};

const QColor kWhite(255, 255, 255);
const QColor kOutlineDark(40, 40, 46);
const QColor kMarkYellow(250, 250, 0);
const QColor kAlarmRed(255, 90, 90);
const QColor kStartEndGreen(90, 255, 90);

QColor Theme(ThemeColor c) {
    return hx::kit::theme(c);
}

// The project frame of a media time, and the length of one frame.
int64_t FrameOf(double ms) {
    // Times before zero count as frame 0. FramesOf below has no such limit.
    CTimecode tc;
    tc.SetMs(std::max(0.0, ms));
    return tc.GetFrame();
}

// Derived from the timecode of frame 1, so it follows the frame rate CTimecode works with. The 40
// ms fallback keeps callers that divide by the result from dividing by zero.
double FrameMs() {
    CTimecode tc;
    tc.SetFrame(1);
    const double ms = tc.GetMs();
    return ms > 0 ? ms : 40.0;
}

// The result is a whole frame number held as a double, so positions computed from it move in steps
// of a frame, not of a millisecond.
double FramesOf(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    return static_cast<double>(tc.GetFrame());
}

// The fonts of the body, made once: the name font and the small one.
const QFont& NameFont(bool movie) {
    static const QFont arial = [] {
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(14);
        return f;
    }();
    static const QFont small = [] {
        QFont f(QStringLiteral("Small Fonts"));
        f.setPixelSize(12);
        return f;
    }();
    return movie ? small : arial;
}

const QFont& BadgeFont() {
    static const QFont f = [] {
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(16);
        return font;
    }();
    return f;
}

const QFont& MarkFont() {
    static const QFont f = [] {
        QFont font;
        font.setPixelSize(8);
        return font;
    }();
    return f;
}

// The selection flag is kept inside the marker itself, in this byte; UnselectMarkPoints clears the
// same one.
bool IsSelected(const CMarkerPoint& m) {
    return m.reserved47[17] != 0;
}

std::string FormatTc(double ms, double offsetMs) {
    CTimecode tc;
    tc.SetMs(ms);
    // The offset arrives in milliseconds and is stored in microseconds: 1.5 becomes 1500.
    tc.SetOffsetUs(static_cast<int64_t>(offsetMs * 1000.0));
    char text[40] = {};
    tc.FormatText(text, sizeof text);
    return text;
}

}  // namespace

std::string ClipTimecodeText(double ms, double offsetMs) {
    return FormatTc(ms, offsetMs);
}

void DrawOutlinedText(QPainter& p, const QString& text, const QColor& textColour,
                      const QColor& outlineColour, int x, int y) {
    static constexpr int kOffsets[8][2] = {{1, -1}, {0, -1}, {-1, -1}, {-1, 0},
                                           {1, 0},  {1, 1},  {0, 1},   {-1, 1}};
    // Shaped once and drawn nine times: each drawText shapes its text anew,
    // and on a timeline full of named clips the shaping cost more than the
    // drawing. The layout's line starts at its top: its ascent above the
    // baseline y.
    QTextLayout layout(text, p.font(), p.device());
    layout.setCacheEnabled(true);  // else endLayout drops the shaping and each draw redoes it
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid()) return;
    const qreal top = y - line.ascent();
    p.setPen(outlineColour);
    for (const auto& o : kOffsets) layout.draw(&p, QPointF(x + o[0], top + o[1]));
    // The text goes last, so the eight shifted copies show only as a rim around it.
    p.setPen(textColour);
    layout.draw(&p, QPointF(x, top));
}

CComponentBase::CComponentBase(QWidget* owner) : CChildFakeWin(owner) {}

CComponentBase::~CComponentBase() = default;

int64_t CComponentBase::BodyPaintCount() {
    return g_nBodyPaints.load();
}

// Clears what belongs to one showing of a clip: selection, drag and hit-test state, and the header
// picture. The clip copy, the scale, the colours and inRepository stay as they are. An
// outlineDrawnState of -1 means no outline is known to be on screen, so the next outline paint is
// not skipped.
void CComponentBase::ResetViewState() {
    trackMuted = 0;
    headerPictureTime = -1;
    headerPictureState = 0;
    inMiddleZone = 0;
    markAnchorMs = 0;
    markCurrentMs = 0;
    selectState = 0;
    outlineDrawnState = -1;
    outlinePhase = 0;
    lastEdgeZone = 0;
    hitMarkIndex = -1;
    markDragValue = -1;
    lastMovePoint = KitPoint{-1, -1};
}

int CComponentBase::GetComponent(CComponent* out) {
    if (!out) return -1;
    out->CopyFrom(clip);
    return 0;
}

// On null the clip held so far stays unchanged.
int CComponentBase::SetComponent(const CComponent* in) {
    if (!in) return -1;
    clip.CopyFrom(*in);
    return 0;
}

void CComponentBase::SetScale(int64_t origin, float ppf) {
    scrollOrigin = origin;
    pixelsPerFrame = ppf;
}

int CComponentBase::SetSelectState(int state) {
    const int old = selectState;
    selectState = state;
    return old;
}

// scrollOrigin is in pixels, like x. Adding 0.499 before the cast rounds to the nearest frame with
// an exact half going down: at 4 pixels per frame and origin 100, x 22 gives 30.5 and so frame 30,
// while x 23 gives 31. A scale of 0 is taken as 1 to avoid the division by zero.
int64_t CComponentBase::XToFrame(int x) const {
    const double ppf = pixelsPerFrame != 0 ? pixelsPerFrame : 1.0;
    return static_cast<int64_t>((static_cast<double>(scrollOrigin) + x) / ppf + 0.499);
}

// The top edge is the maximum and the bottom edge 0: in a view 50 high with maximum 100, y 10
// gives 80. The result is not limited, so a y outside the view gives a level outside that range.
float CComponentBase::YToLevel(int y) const {
    const int h = m_rc.height();
    if (h == 0) return 0.0f;
    const float maxLevel = clip.header.levelMaximum > 0 ? clip.header.levelMaximum : 100.0f;
    return maxLevel * static_cast<float>(h - y) / static_cast<float>(h);
}

double CComponentBase::MediaTimeToX(double ms) const {
    const double speed = clip.header.speed > 0 ? clip.header.speed : 1.0;
    // A reversed clip plays its media from the out point back: an instant
    // lies as far from the clip's left as it lies before the media's out.
    if (clip.header.reverse) ms = 2 * clip.header.mediaIn + clip.header.mediaLength - ms;
    // Only the clip's start is cut to a whole pixel. For a forward clip starting at frame 10, with
    // 2 pixels per frame and speed 1, a time at frame 40 lies at 80 - 20 = 60.
    const double start = std::trunc(FramesOf(clip.header.mediaIn) * pixelsPerFrame / speed);
    return 1.0 - start + FramesOf(ms) * pixelsPerFrame / speed - 1.0;
}

// At width 100 the middle zone is 30 to 70, the left edge is x up to 4 and the right edge x from
// 96. Shift turns the whole clip into body and middle zone. On a very narrow clip where both edges
// match, the left one wins. inMiddleZone is rewritten on every call, so read it right after the
// call it belongs to.
int CComponentBase::HitTestEdge(int x, bool shift) {
    const int w = m_rc.width();
    const int fifth = w / 5, centre = w / 2;
    inMiddleZone = (shift || (centre - fifth <= x && x <= centre + fifth)) ? 1 : 0;
    if (!shift && x <= 4) return 2;
    if (!shift && x >= w - 4) return 3;
    return 1;
}

int CComponentBase::HitTestMarkPoint(unsigned, KitPoint pt) {
    if (inRepository || clip.marks.GetCount() == 0) return -1;
    // Fills in the same maximum of 100 that YToLevel falls back to, so this hit test can change
    // the view's clip copy.
    if (clip.header.levelMaximum <= 0) {
        clip.header.levelMaximum = 100.0f;
        clip.Touch();
    }
    CLockGuard g(clip.marks.m_LockA, 0);
    int best = -1, bestDistance = 7;
    // The same base line PaintMarkPoints draws the triangles on; the two must stay equal or clicks
    // miss what is seen.
    const int y = m_rc.height() - 2;
    const auto& marks = clip.marks.RawArray();
    for (size_t i = 0; i < marks.size(); ++i) {
        if (!marks[i]) continue;
        const double x = MediaTimeToX(static_cast<double>(marks[i]->time));
        const double dx = x - pt.x, dy = static_cast<double>(y - pt.y);
        // The distance is cut to a whole number, so 6.9 counts as 6 and is a hit while 7.0 is not.
        const int d = static_cast<int>(std::sqrt(dx * dx + dy * dy));
        // On equal distances the later mark wins, which is also the one painted on top. Requiring
        // best >= 0 stops a mark exactly 7 away from matching the starting value.
        if (d < bestDistance || (d == bestDistance && best >= 0)) {
            best = static_cast<int>(i);
            bestDistance = d;
        }
    }
    return best;
}

bool CComponentBase::NotifyOwner(int commandId, bool send) {
    // The owner is a plain widget pointer, and commands reach it only if it is also a
    // CommandTarget. A null owner casts to null and ends here as well.
    auto* target = dynamic_cast<hx::CommandTarget*>(m_pOwner);
    if (!target) return false;
    if (send) return hx::CommandBus::instance().send(target, commandId);
    hx::CommandBus::instance().post(target, commandId);
    return true;
}

void CComponentBase::UnselectMarkPoints() {
    {
        // The inner block ends the lock before Touch and Invalidate run.
        CLockGuard g(clip.marks.m_LockA, 0);
        for (CMarkerPoint* m : clip.marks.RawArray())
            if (m) m->reserved47[17] = 0;
    }
    clip.Touch();
    Invalidate();
}

void CComponentBase::CommitMarkPoints() {
    // Without a project nothing is stored and the edit stays in this view's copy.
    if (CProject* project = Project()) project->StoreClip(&clip);
}

void CComponentBase::ShowInfo() {
    CTimelineTool* bar = TransportBarInstance.load();
    if (!bar) return;
    const double offset = bar->StartOffsetMs();
    const auto& h = clip.header;
    const double duration = h.timelineEnd - h.timelineStart;
    char values[200];
    // The order must match the headings below. The two timeline times carry the bar's start
    // offset, the media times and the duration do not. With mediaIn 2000 and a timeline span of
    // 5000 to 8000 the first three values stand for 2000, 5000 and 3000 ms.
    std::snprintf(values, sizeof values, "%s  %s  %s  %s  %s", FormatTc(h.mediaIn, 0).c_str(),
                  FormatTc(h.mediaIn + duration, 0).c_str(), FormatTc(duration, 0).c_str(),
                  FormatTc(h.timelineStart, offset).c_str(),
                  FormatTc(h.timelineEnd, offset).c_str());
    bar->SetInfoText("Clip Start             Clip Stop            Duration             Timeline "
                     "In         Timeline Out",
                     values);
}

int CComponentBase::PaintHeaderPicture(QPainter* p, const QRect* r, int, const int64_t*) {
    // The rectangle is checked before the painter, so a null rectangle gives -1 even when there is
    // nothing to paint on.
    if (!r) return -1;
    if (!p) return 0;
    const int kind = clip.header.kind;
    QColor fill;
    QString text;
    const bool picture = kind == kClipVideo || kind == kClipImage || kind == kClipTitle ||
        kind == kClipLive || kind == kClipEffectLayer;
    if (picture) {
        const bool second = clip.header.videoStreamIndex != 0;
        fill = second ? QColor(115, 150, 195) : QColor(75, 110, 155);
        text = second ? QStringLiteral("VMIX 2") : QStringLiteral("VMIX 1");
    } else if (kind == kClipAudio) {
        fill = QColor(150, 155, 220);
        const int mixer = clip.header.audioChannelIndex;
        // A mixer index of 0 means none was chosen, and the number then comes from the clip's
        // channel, which counts from 0: channel 0 reads "AMIX 1".
        text = QStringLiteral("AMIX %1").arg(mixer != 0 ? mixer : clip.header.audioChannel + 1);
    } else {
        return 0;
    }
    const QRect badge(75, r->top() + 1, 134 - 75, (r->bottom() - 2) - (r->top() + 1));
    p->save();
    p->setFont(BadgeFont());
    p->setPen(Theme(ThemeColor::COLOR_GRAY_TEXT));
    p->setBrush(fill);
    // With an outline pen drawRect covers one pixel more to the right and below, hence the smaller
    // rectangle.
    p->drawRect(badge.adjusted(0, 0, -1, -1));
    p->setPen(Theme(ThemeColor::COLOR_FG_TEXT));
    p->drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, text);
    p->restore();
    return 0;
}

void CComponentBase::PaintAt(QPainter* p) {
    if (!p || !IsVisible()) return;
    // The body is about to cover any outline drawn earlier. Without this reset an unselected clip
    // would count as already outlined and lose its grey frame.
    outlineDrawnState = -1;
    p->save();
    p->translate(m_rc.left, m_rc.top);
    PaintBody(p);
    PaintSelectionOutline(p);
    p->restore();
}

void CComponentBase::RepaintOutline() {
    if (!IsVisible() || !m_pOwner) return;
    // An unselected clip whose plain outline is already drawn has nothing to change.
    if (!selectable || (selectState == 0 && outlineDrawnState == 0)) return;
    const KitRect r = m_rc;
    // The four one-pixel edges only: the body under them stays.
    InvalidateOwnerArea(m_pOwner, QRect(r.left, r.top, r.right - r.left, 1));
    InvalidateOwnerArea(m_pOwner, QRect(r.left, r.bottom - 1, r.right - r.left, 1));
    InvalidateOwnerArea(m_pOwner, QRect(r.left, r.top, 1, r.bottom - r.top));
    InvalidateOwnerArea(m_pOwner, QRect(r.right - 1, r.top, 1, r.bottom - r.top));
}

int CComponentBase::PaintSelectionOutline(QPainter* p) {
    if (!IsVisible() || !selectable || (selectState == 0 && outlineDrawnState == 0)) return 0;
    if (!p) return -1;
    const int w = m_rc.width(), h = m_rc.height();
    int areaLeft = 0;
    // m_nTag is a limit in the owner's coordinates, left of which the clip must not paint. With
    // the clip at 50 and the limit at 134, painting starts at clip x 84; a limit at or past the
    // right edge leaves nothing to draw.
    if (m_rc.left < m_nTag) {
        if (m_nTag >= m_rc.right) return 0;
        areaLeft = m_nTag - m_rc.left;
    }
    CLockGuard g(lock, 2);
    p->save();
    p->setClipRect(QRect(areaLeft, 0, w - areaLeft, h), Qt::IntersectClip);
    QPen pen(selectState == 2 ? Theme(ThemeColor::LAST_SELECTED_LINE)
                              : Theme(ThemeColor::GRAY_LINE));
    pen.setWidth(1);
    if (selectState == 0) {
        outlinePhase = 0;
    } else {
        pen.setStyle(Qt::CustomDashLine);
        pen.setDashPattern({3, 3});
    }
    p->setPen(pen);
    p->setBackground(kWhite);
    // In opaque mode the gaps between the dashes are filled with white, so the pattern stands out
    // on any body colour.
    p->setBackgroundMode(Qt::OpaqueMode);
    // In a repository the outline leaves out the 13 pixel name strip: at height 100 its bottom
    // line is at 86, the last row of the body that PaintBody fills.
    const int right = w - 1, bottom = (inRepository ? h - 14 : h - 1);
    // Odd paints start each side 3 pixels further on, one dash length, so dashes and gaps change
    // places and the outline seems to move.
    const int ph = (outlinePhase & 1) ? 3 : 0;
    p->drawLine(ph, 0, right, 0);
    p->drawLine(right, ph, right, bottom);
    p->drawLine(right - ph, bottom, 0, bottom);
    p->drawLine(0, bottom - ph, 0, 0);
    outlineDrawnState = selectState;
    ++outlinePhase;
    p->restore();
    return 0;
}

// Paints in clip coordinates, so the painter must already stand at the clip's corner, as PaintAt
// arranges. R is the body, A the part right of the m_nTag limit; in a repository R is 13 pixels
// shorter to make room for the name.
int CComponentBase::PaintBody(QPainter* p) {
    if (!IsVisible() || !p) return 0;
    ++g_nBodyPaints;
    const auto& h = clip.header;
    const int w = m_rc.width(), ht = m_rc.height();
    // Visible area A in clip coordinates.
    QRect A(0, 0, w, ht);
    bool cutLeft = false;
    if (m_rc.left < m_nTag) {
        A.setLeft(m_nTag - m_rc.left);
        cutLeft = true;
    }
    if (A.left() >= w) return 0;
    int visibleRight = w;
    if (m_pOwner) {
        // A clip 200 wide ending at 560 in an owner 500 wide has 60 pixels out of sight, so
        // visibleRight is 140. It is not a clip limit; it keeps the name in view and bounds the
        // envelope's range.
        const int beyond = m_rc.right - m_pOwner->width();
        if (beyond > 0) visibleRight = w - beyond;
    }
    CLockGuard g(lock, 1);
    p->save();
    p->setClipRect(A, Qt::IntersectClip);
    QRect R(0, 0, w, ht);
    if (inRepository) R.setBottom(R.bottom() - 13);
    const bool disabled =
        !inRepository && (trackMuted == 1 || h.disabled != 0 || h.mediaMissing == 2);
    QColor bg = Theme(bodyColour);
    // The order gives the precedence: the missing-media colour replaces the kind's own, and the
    // muted or disabled colour replaces both. A repository cell never shows the last one.
    if (h.mediaMissing) bg = Theme(ThemeColor::COLOR_BK_COMP_VIRTUAL);
    if (!inRepository && (trackMuted == 1 || h.disabled != 0))
        bg = Theme(ThemeColor::COLOR_BK_DISABLED);
    (void)disabled;
    p->fillRect(R, bg);
    if (inRepository)
        p->fillRect(QRect(0, R.bottom() + 1, w, 13), Theme(ThemeColor::COLOR_BK_TEXT));

    PaintPreview(p, R, A, cutLeft, visibleRight);

    // Frame lines.
    if (inRepository && h.mediaMissing) {
        p->setPen(QPen(kAlarmRed, 3));
        p->drawRect(R.adjusted(2, 2, -3, -3));
    } else {
        p->setPen(Theme(ThemeColor::CLIP_3DBORDER_HI));
        p->drawLine(1, 1, R.right() + 1, 1);
        p->drawLine(1, 0, 1, R.bottom() + 1);
    }

    // Levels go under the texts only for an unselected clip with levelsFirst. The test near the
    // end is the exact opposite, so PaintLevels runs once per paint.
    if (levelsFirst && selectState == 0) PaintLevels(p);

    // Texts.
    if (A.width() > 8 && A.height() > 8 && h.name[0] != 0) {
        const QFont& font = NameFont(h.kind == kClipMovie);
        p->setFont(font);
        const QFontMetrics fm(font);
        // strnlen stops at the array's size, so a name that fills it without a terminator is still
        // read within bounds.
        const QString line1 =
            QString::fromUtf8(h.name, static_cast<int>(strnlen(h.name, sizeof h.name)));
        std::string t;
        char buf[64];
        if (!inRepository) {
            if (h.videoStreamIndex != 0) {
                std::snprintf(buf, sizeof buf, "[V%d] ", h.videoStreamIndex + 1);
                t += buf;
            }
            if (h.effectCount > 0) {
                std::snprintf(buf, sizeof buf, "%d EFX ", h.effectCount);
                t += buf;
            }
            if (h.kind == kClipAudio) {
                // An offset of 20 is the neutral level: 14 is shown as "+6db" and 23 as "-3db",
                // while differences up to 0.5 are left out.
                const double d = 20.0 - static_cast<double>(h.levelOffset);
                if (std::fabs(d) > 0.5) {
                    std::snprintf(buf, sizeof buf, d < 0 ? "%ddb " : "+%ddb ", static_cast<int>(d));
                    t += buf;
                }
            }
            if (h.kind == kClipDmx) {
                char channels[128] = {};
                clip.DmxChannelText(channels, sizeof channels, 10);
                // The universe and channels go in front of what was collected above, so two
                // effects on universe 1 give "U1[...] 2 EFX ".
                std::string line2 = "U";
                line2 += std::to_string(h.dmxUniverse);
                line2 += "[";
                line2 += channels;
                line2 += "] ";
                line2 += t;
                t = line2;
            }
        }
        const QString line2 = QString::fromStdString(t);
        const int textWidth = fm.horizontalAdvance(line1);
        const int base = inRepository ? R.bottom() : R.bottom() - fm.height();
        // The name is centred, then pushed right into the visible part, then left to end before
        // visibleRight. The limit of 2 comes last, so a name too long for the space shows its
        // beginning. With body width 200, A starting at 120 and a text 60 wide, x goes from 69 to
        // 120.
        int x = R.center().x() - textWidth / 2;
        x = std::max(x, A.left());
        x = std::min(x, visibleRight - textWidth);
        x = std::max(x, 2);
        const QColor fg = Theme(ThemeColor::COLOR_FG_TEXT);
        DrawOutlinedText(*p, line1, fg, kOutlineDark, x, base + 1 + fm.ascent());
        if (!line2.isEmpty())
            DrawOutlinedText(*p, line2, fg, kOutlineDark, x, base - 11 + fm.ascent());
        const QRect textBox = R.adjusted(0, 1, -2, 0);
        // Speeds of 1 and 0 show nothing; 0.5 is written as "50.00%".
        if (std::fabs(h.speed - 1.0f) > 1e-6f && h.speed != 0.0f) {
            std::snprintf(buf, sizeof buf, "%2.2f%%", static_cast<double>(h.speed) * 100.0);
            p->setPen(fg);
            p->drawText(textBox, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                        QString::fromLatin1(buf));
        }
        if (h.reverse || h.linkGroup != 0) {
            std::string status;
            if (h.reverse) status += "  <<<";
            if (h.linkGroup != 0) {
                std::snprintf(buf, sizeof buf, " Gr:%02d", h.linkGroup);
                status += buf;
            }
            p->setPen(fg);
            p->drawText(textBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                        QString::fromStdString(status));
        }
    }

    // Corner marks of video and audio clips: the clip starts or ends where its media does.
    if (h.kind == kClipVideo || h.kind == kClipAudio) {
        const bool grey = !inRepository && (trackMuted == 1 || h.disabled != 0);
        p->setPen(kWhite);
        p->setBrush(grey ? Theme(ThemeColor::COLOR_GRAY_TEXT) : kStartEndGreen);
        // Ends are compared in whole frames, so a difference smaller than a frame need not hide a
        // mark. A reversed clip has the media's end at its left: with media of 10000 ms, mediaIn 0
        // and a duration of 6000, only the right corner is marked, where a forward clip would have
        // only the left.
        const double duration = h.timelineEnd - h.timelineStart;
        const bool atStart =
            h.reverse ? FramesOf(h.mediaIn + duration) >= FramesOf(h.mediaLength) : h.mediaIn <= 0;
        const bool atEnd =
            h.reverse ? h.mediaIn <= 0 : FramesOf(h.mediaIn + duration) >= FramesOf(h.mediaLength);
        if (atStart) p->drawPolygon(QPolygon({QPoint(1, 1), QPoint(8, 1), QPoint(1, 8)}));
        const int r = R.right() + 1, b = R.bottom() + 1;
        if (atEnd)
            p->drawPolygon(
                QPolygon({QPoint(r - 2, b - 2), QPoint(r - 9, b - 2), QPoint(r - 2, b - 9)}));
        // Leaves no fill behind for the PaintLevels call that follows.
        p->setBrush(Qt::NoBrush);
    }
    if (!(levelsFirst && selectState == 0)) PaintLevels(p);
    PaintMarkPoints(p);
    p->restore();
    return 0;
}

// Takes one of three ways: a single picture in a repository, the envelope, or one or two picture
// boxes. When the envelope is switched off or has no cache, the clip falls through to the boxes,
// where PaintPictureArea still runs even for kinds without pictures.
void CComponentBase::PaintPreview(QPainter* p, const QRect& R, const QRect& A, bool cutLeft,
                                  int visibleRight) {
    const auto& h = clip.header;
    const auto& config = g_ConfigStore.mainConfig;
    const int w = m_rc.width(), ht = m_rc.height();
    const bool dimmed = trackMuted == 1 || h.disabled != 0;
    ThumbnailServer* thumbnails = m_pLinks ? m_pLinks->thumbnails : nullptr;
    WaveFormServer* waveforms = m_pLinks ? m_pLinks->waveforms : nullptr;
    if (inRepository) {
        if (!thumbnails) return;
        const int state =
            preview.DrawPicture(thumbnails, 0, h.mediaPath, FrameOf(h.mediaIn), h.kind, false, p, R,
                                false, Theme(ThemeColor::COLOR_GRAYHI_TEXT));
        PaintPictureArea(p, R, 0, nullptr);
        // States 1 and 2 mean the entry is still being made. 0 and 3 ask for no repaint, so a
        // finished view does not keep the timer running.
        if (state > 0 && state < 3) ClipPreview::RepaintWhenReady(m_pOwner);
        return;
    }
    if (config.iEnableWaveForm && drawsWaveform && w > 10 && ht > 3 && waveforms) {
        const double frameMs = FrameMs();
        const float speed = h.speed != 0.0f ? h.speed : 1.0f;
        WaveDrawParams params;
        params.grey = dimmed ? 1 : 0;
        params.reverse = h.reverse ? 1 : 0;
        params.painter = p;
        params.area = R;
        const int left = std::max(R.left(), A.left());
        const int right = std::min(R.right() + 1, visibleRight);
        // The area is the whole body, the range only the columns in view. The maximum with 0 keeps
        // the width from going negative when nothing is visible.
        params.range = QRect(left, R.top(), std::max(0, right - left), R.height());
        // This is pixels per second of media: at 2 pixels per frame and 40 ms frames it is 50 at
        // speed 1 and 25 at speed 2, where a media second takes half the room.
        params.pixelsPerSecond = static_cast<float>(pixelsPerFrame / speed * (1000.0 / frameMs));
        params.speed = speed;
        params.startMs = static_cast<int64_t>(h.mediaIn);
        const int state =
            preview.DrawWaveform(waveforms, h.mediaPath, h.kind, params, params.range);
        if (state > 0 && state < 3) ClipPreview::RepaintWhenReady(m_pOwner);
        return;
    }
    if (!(ht > 4 && A.width() > 5 && A.height() > 5)) return;
    const bool pictures = hasPictures && config.iEnablePicons && w > 10;
    // Without pictures the boxes are still laid out for the PaintPictureArea hook, and a DMX clip
    // may be narrower than the others for that.
    if (!pictures && !(w > 10 || (h.kind == kClipDmx && w > 4))) return;
    // The first box shows the clip's first frame, the second its last one
    // (the other way round when the clip plays backwards).
    const int boxH = R.height();
    // Boxes keep a 280 to 162 shape: a body 81 high gives a width of 140.
    const int pw = static_cast<int>(static_cast<double>(boxH) * 280.0 / 162.0);
    QRect boxes[2];
    if (picturesCentred) {
        const int left = (R.left() + R.width() / 2) - pw / 2 + 2;
        boxes[0] = QRect(left, R.top() + 2, pw, boxH - 3);
    } else {
        boxes[0] = QRect(R.left() + 2, R.top() + 2, pw - 2, boxH - 3);
    }
    // The last-frame box appears once more than pw + 5 pixels are visible, or whenever the left
    // part is hidden, since the first box may then be out of sight.
    const bool second = !picturesCentred && (cutLeft || A.width() > pw + 5);
    if (second)
        boxes[1] =
            QRect(std::max(R.right() + 1 - pw, boxes[0].right() + 1), R.top() + 2, pw, boxH - 3);
    const double duration = h.timelineEnd - h.timelineStart;
    // The end time is exclusive, so the last picture is one frame earlier: mediaIn 1000 and
    // duration 2000 with 40 ms frames give 2960.
    double times[2] = {h.mediaIn, h.mediaIn + duration - FrameMs()};
    if (h.reverse) std::swap(times[0], times[1]);
    bool loading = false;
    for (int which = 0; which < (second ? 2 : 1); ++which) {
        if (pictures) {
            const int state = preview.DrawPicture(
                thumbnails, which, h.mediaPath, FrameOf(times[which]), h.kind, h.mediaMissing != 0,
                p, boxes[which], dimmed, Theme(ThemeColor::COLOR_GRAYHI_TEXT));
            loading = loading || (state > 0 && state < 3);
        }
        // Runs whether or not a picture was drawn, so a subclass can paint over the picture or
        // fill the box itself.
        PaintPictureArea(p, boxes[which], which, nullptr);
    }
    if (loading) ClipPreview::RepaintWhenReady(m_pOwner);
}

int CComponentBase::PaintMarkPoints(QPainter* p) {
    if (!p || inRepository || clip.marks.GetCount() == 0) return 0;
    p->save();
    p->setFont(MarkFont());
    const int y = m_rc.height() - 2;
    CLockGuard g(clip.marks.m_LockA, 0);
    for (const CMarkerPoint* m : clip.marks.RawArray()) {
        if (!m) continue;
        const int x = static_cast<int>(MediaTimeToX(static_cast<double>(m->time)));
        if (x - 2 > m_rc.width()) break;
        const bool selected = IsSelected(*m);
        p->setPen(selected ? kAlarmRed : Theme(ThemeColor::SFONDO_WINDOW_LOW));
        p->setBrush(kMarkYellow);
        p->drawPolygon(
            QPolygon({QPoint(x - 5, y + 1), QPoint(x + 1, y - 5), QPoint(x + 7, y + 1)}));
        p->setPen(selected ? kAlarmRed : kMarkYellow);
        // A mark with a jump key of 3 reads "P3"; one without a key shows its own number.
        const QString label =
            m->jumpKey > 0 ? QStringLiteral("P%1").arg(m->jumpKey) : QString::number(m->number);
        p->drawText(QRect(x - 9, y - 12, 20, 8), Qt::AlignCenter | Qt::TextSingleLine, label);
    }
    p->restore();
    return 0;
}

// ---- kinds ------------------------------------------------------------------

CComponentVideo::CComponentVideo(QWidget* o) : CComponentBase(o) {
    bodyColour = ThemeColor::COLOR_BK_COMP_VIDEO;
    hasPictures = 1;
}
CComponentImage::CComponentImage(QWidget* o) : CComponentBase(o) {
    bodyColour = ThemeColor::COLOR_BK_COMP_IMAGE;
    hasPictures = 1;
}
CComponentTitle::CComponentTitle(QWidget* o) : CComponentBase(o) {
    bodyColour = ThemeColor::COLOR_BK_COMP_LIVE;
    hasPictures = 1;
}
// hasPictures stays 0 here, so PaintPreview asks for no thumbnails for this kind.
CComponentMovie::CComponentMovie(QWidget* o) : CComponentBase(o) {
    bodyColour = ThemeColor::COLOR_BK_COMP_MOVIE;
}
CComponentLive::CComponentLive(QWidget* o) : CComponentBase(o) {
    bodyColour = ThemeColor::COLOR_BK_COMP_TITLE;
    hasPictures = 1;
}
CComponentEfxLayer::CComponentEfxLayer(QWidget* o) : CComponentBase(o) {
    bodyColour = ThemeColor::COLOR_BK_COMP_EFFECT;
    hasPictures = 1;
}

// Numbers without a case, such as 8 and 12, give null, so the caller must test the result. The
// caller owns the view; the owner widget is only passed on to it.
std::unique_ptr<CComponentBase> CreateClipView(int kind, QWidget* owner) {
    switch (kind) {
    case 1: return std::make_unique<CComponentVideo>(owner);
    case 2: return std::make_unique<CComponentAudio>(owner);
    case 3: return std::make_unique<CComponentEffect>(owner);
    case 4: return std::make_unique<CComponentImage>(owner);
    case 5: return std::make_unique<CComponentTitle>(owner);
    case 6: return std::make_unique<CComponentDmx>(owner);
    case 7: return std::make_unique<CComponentMovie>(owner);
    case 9: return std::make_unique<CComponentLive>(owner);
    case 10: return std::make_unique<CComponentEffectEdit>(owner);
    case 11: return std::make_unique<CComponentFirework>(owner);
    case 13: return std::make_unique<CComponentEfxLayer>(owner);
    default: return nullptr;
    }
}

// Null until the view has links, which CommitMarkPoints takes as having nowhere to store.
CProject* CComponentBase::Project() const {
    return m_pLinks ? m_pLinks->project : nullptr;
}

AppPlayKernel* CComponentBase::Kernel() const {
    return m_pLinks ? m_pLinks->Kernel() : nullptr;
}
