/*
 * Turns a clip's level points into pixels, finds the point or line under the pointer and edits the
 * list from mouse gestures. Geometry and PointPositions supply the mapping that both painting and
 * hit testing use. A press records its start in the shared LevelDrag state, moves update the
 * current frame and level there, and the owner is notified at every stage. MoveSelectedLevelPoints
 * then applies the whole change since the press to a fresh copy of the clip from the project, so
 * an edit has to be committed before a drag can build on it.
 */
#include "app/timeline/LevelClipView.h"

#include <QMenu>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/model/Project.h"
#include "app/timeline/state/TimelineState.h"
#include "app/timeline/edit/ClipLists.h"
#include "app/timeline/edit/ClipFields.h"
#include "app/timeline/levels/LevelCommands.h"
#include "app/timeline/levels/LevelDrag.h"
#include "common/core/ProgramFolders.h"
#include "common/core/Timecode.h"
#include "common/model/EffectWave.h"
#include "common/kit/KitStyle.h"
#include "common/kit/KitTheme.h"

using hx::lv::LevelDrag;

namespace {

const QColor kAnchorGreen(90, 255, 90);
const QColor kSelectedRed(255, 90, 90);

double Frames(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    return static_cast<double>(tc.GetFrame());
}

double FrameMs(double frames) {
    return frames * DefaultFrameMs();
}

bool AltDown() {
    return IsKeyDown(hx::lv::kVkAlt);
}

}  // namespace

void PaintFixtureEffectWave(QPainter* p, const QRect& area, const CFixture& fixture,
                            CLevelPointList* amplitude, double durationMs) {
    const int n = area.width();
    if (!p || n <= 0) return;
    const EffectWaveArgs a = DeriveEffectWaveArgs(fixture);
    const int k = fixture.kind;
    const bool half = (k >= 20 && k <= 23) || k == 40 || k == 41 || k == 43;
    std::vector<QPoint> points;
    points.reserve(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
        // Column to seconds: with 200 columns over 4000 ms, column 50 samples t = 1.0.
        const double t = static_cast<double>(c) / n * durationMs / 1000.0;
        // The list is read at the phase-shifted time in milliseconds and its percent becomes 0 to
        // 1. Without a list, the kinds tested above run at 0.5 and the others at 1.
        const double level = amplitude
            ? amplitude->LevelAt(static_cast<int64_t>((t + a.phase) * 1000.0)) / 100.0
            : (half ? 0.5 : 1.0);
        const double v = ComputeEffectWaveValue(&fixture, nullptr, 0, t, a.phase, a.width, a.period,
                                                level, a.amplitude, a.freeRun);
        // A value of 0 falls on the bottom edge of the area and 1 on its top.
        points.emplace_back(area.left() + c,
                            static_cast<int>(area.top() + area.height() - v * area.height()));
    }
    p->drawPolyline(points.data(), static_cast<int>(points.size()));
}

bool IsLevelPointSelected(const CLevelPoint& p) {
    return p.runtimeByte != 0;
}

EnvelopeGeometry CLevelClipView::Geometry(Use use) {
    EnvelopeGeometry g;
    const auto& h = clip.header;
    // A speed or maximum that is zero or negative, and a scale of zero, are replaced here because
    // the position and hit-test code divides by all three.
    g.speed = h.speed > 0 ? h.speed : 1.0;
    g.maxLevel = h.levelMaximum > 0 ? h.levelMaximum : 100.0f;
    g.pixelsPerFrame = pixelsPerFrame != 0 ? pixelsPerFrame : 1.0;
    g.height = m_rc.height() - 2;
    // Shifts the envelope left so that the media-in frame falls at x = 1 before the anchor
    // offsets. With media-in at frame 50, speed 1 and 2 pixels per frame, x0 is 1 - 100 = -99.
    // Painting divides by the speed before the conversion to frames, the hit tests after it; at
    // speed 1 both give the same result.
    g.x0 = use == kPaintUse
        ? 1 - static_cast<int>(std::trunc(Frames(h.mediaIn / g.speed) * g.pixelsPerFrame))
        : 1 - static_cast<int>(std::trunc(Frames(h.mediaIn) * g.pixelsPerFrame / g.speed));
    g.endTime = clip.GetMediaDuration();
    return g;
}

// Besides computing places, this writes the anchors' times back into the list, so a changed media
// duration reaches the end anchor on the next paint or hit test. Callers use a position's index as
// an index into RawArray, which relies on the list having no null entries, since those are skipped
// here.
std::vector<QPoint> CLevelClipView::PointPositions(const EnvelopeGeometry& g, int* offsetAfter) {
    std::vector<QPoint> out;
    CLevelPointList* l = Envelope();
    int d = 0;
    if (l) {
        CLockGuard lock(l->m_LockB, 0);
        out.reserve(l->RawArray().size());
        for (CLevelPoint* p : l->RawArray()) {
            if (!p) continue;
            int64_t t = p->time;
            if (p->anchorKind == kAnchorStart) {
                // The offset accumulates along the list: with the default step it is 2 from the
                // start anchor on and 2 - 3 = -1 at the end anchor.
                d += 2;
                t = p->time = 0;
            } else if (p->anchorKind == kAnchorEnd) {
                d += g.endStep;
                t = p->time = g.endTime;
            }
            // At speed 1, 2 pixels per frame, x0 = 1 and a bias of -1, an inner point at frame 10
            // after the start anchor lands at 20 + 1 + 2 - 1 = 22.
            const double x =
                Frames(static_cast<double>(t)) * g.pixelsPerFrame / g.speed + g.x0 + d + g.bias;
            // Level 0 lies at the bottom: with a height of 50 and a maximum of 100, level 80 gives
            // 50 - 0.5 * 80 = 10.
            const double y = g.height - g.height / g.maxLevel * p->level;
            out.emplace_back(static_cast<int>(std::trunc(x)), static_cast<int>(std::trunc(y)));
        }
    }
    if (offsetAfter) *offsetAfter = d;
    return out;
}

int CLevelClipView::HitTestLevelPoint(unsigned, KitPoint pt, float* level) {
    CLevelPointList* l = Envelope();
    if (inRepository || !l || l->IsEmpty()) return -1;
    const std::vector<QPoint> at = PointPositions(Geometry(kPointUse));
    int best = -1, bestDistance = 7;
    for (size_t i = 0; i < at.size(); ++i) {
        const double dx = at[i].x() - pt.x, dy = at[i].y() - pt.y;
        // Cutting to whole pixels widens the reach and creates ties: 6.9 counts as 6 and still
        // hits, and points at 6.4 and 6.9 tie, so the later one wins even though it is slightly
        // farther away.
        const int distance = static_cast<int>(std::sqrt(dx * dx + dy * dy));
        if (distance < 7 && distance <= bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    if (best >= 0 && level) {
        CLockGuard lock(l->m_LockB, 0);
        *level = std::trunc(l->RawArray()[static_cast<size_t>(best)]->level);
    }
    return best;
}

// Finds the last point at or left of the pointer and the first one right of it, then interpolates
// between them in pixel space, so the result follows the line as drawn.
int CLevelClipView::HitTestEnvelope(unsigned, KitPoint pt, float* level, int64_t* time) {
    CLevelPointList* l = Envelope();
    if (inRepository || !l || l->GetSize() < 2) return 0;
    const EnvelopeGeometry g = Geometry(kLineUse);
    int d = 0;
    const std::vector<QPoint> at = PointPositions(g, &d);
    if (at.empty()) return 0;
    int left = -1, right = -1;
    for (size_t i = 0; i < at.size(); ++i) {
        if (at[i].x() <= pt.x) left = static_cast<int>(i);
        if (at[i].x() > pt.x && right < 0) right = static_cast<int>(i);
    }
    // Beyond either end both indexes name the same point, so the envelope counts as running on
    // flat at that point's height.
    if (left < 0) left = right;
    if (right < 0) right = left;
    const QPoint a = at[static_cast<size_t>(left)], b = at[static_cast<size_t>(right)];
    // Between (10, 40) and (30, 20), a pointer at x = 15 gives 5 * -20 / 20 + 40 = 35. Points in
    // the same column would divide by zero, so the right one's height is taken.
    const double y = a.x() == b.x()
        ? b.y()
        : static_cast<double>(pt.x - a.x()) * (b.y() - a.y()) / (b.x() - a.x()) + a.y();
    // The vertical gap is what counts, not the distance across the line, so a steep segment is
    // harder to hit than a flat one.
    if (std::fabs(y - pt.y) >= 7) return 0;
    // Inverse of the level axis in PointPositions: with a height of 50 and a maximum of 100, y =
    // 35 reads as 15 / 0.5 = 30.
    if (level) *level = static_cast<float>((g.height - y) / (g.height / g.maxLevel));
    if (time) {
        // Snaps to a whole media frame, using the offset after the last point. With x0 = 1, d =
        // -1, 2 pixels per frame and speed 1, x = 25 gives 26 / 2 = 13. The added fraction turns
        // truncation into rounding: 12.6 becomes frame 13 and 12.5 stays at 12.
        const double frame =
            std::trunc((pt.x - g.x0 - d + 1) / g.pixelsPerFrame * g.speed + 0.4555);
        *time = static_cast<int64_t>(FrameMs(frame));
    }
    return 1;
}

void CLevelClipView::PaintLevels(QPainter* p) {
    CLevelPointList* l = Envelope();
    if (!p || !l || l->GetSize() < 2) return;
    if (inRepository && !lineInRepository) return;
    const std::vector<QPoint> at = PointPositions(Geometry(kPaintUse));
    p->save();
    const QColor lineColour = clip.header.levelsUnlinked && clip.header.kind == kClipAudio
        ? hx::kit::theme(ThemeColor::COLOR_GRAY_TEXT)
        : hx::kit::theme(inRepository ? ThemeColor::COLOR_GRAYHI_TEXT
                                      : ThemeColor::SFONDO_WINDOW_LOW);
    const QPen line(lineColour, 1);
    p->setPen(line);
    p->drawPolyline(at.data(), static_cast<int>(at.size()));
    if (!inRepository) {
        CLockGuard lock(l->m_LockB, 0);
        const auto& points = l->RawArray();
        // The lock was released after the positions were taken and the list may have changed
        // since, so both sizes bound the loop.
        for (size_t i = 0; i < at.size() && i < points.size(); ++i) {
            // Points run in time order, so the ones after this lie even further right and need no
            // circle.
            if (at[i].x() - 3 > m_rc.width()) break;
            const CLevelPoint& pt = *points[i];
            p->setBrush(pt.anchorKind != kAnchorInner ? kAnchorGreen
                                                      : hx::kit::theme(ThemeColor::COLOR_FG_TEXT));
            p->setPen(IsLevelPointSelected(pt) ? QPen(kSelectedRed, 3) : line);
            p->drawEllipse(QRect(at[i].x() - 5, at[i].y() - 5, 10, 10));
        }
    }
    // Inside the save and restore pair, so an override may change the painter freely. It starts
    // with whatever pen and brush the loop above left behind, so it should set its own.
    PaintOverEnvelope(p);
    p->restore();
}

int CLevelClipView::SelectedPointCount() {
    CLevelPointList* l = Envelope();
    if (!l) return 0;
    CLockGuard lock(l->m_LockB, 0);
    return static_cast<int>(std::count_if(l->RawArray().begin(), l->RawArray().end(),
                                          [](CLevelPoint* p) { return p && p->runtimeByte; }));
}

void CLevelClipView::UnselectLevelPoints() {
    // A segment drag moves whichever points are flagged, so clearing the flags halfway would leave
    // it nothing to move.
    if (LevelDrag().levelDragActive) return;
    if (CLevelPointList* l = Envelope()) {
        CLockGuard lock(l->m_LockB, 0);
        bool changed = false;
        for (CLevelPoint* p : l->RawArray())
            if (p && p->runtimeByte != 0) {
                p->runtimeByte = 0;
                changed = true;
            }
        if (changed) clip.Touch();
    }
    Invalidate();
}

void CLevelClipView::SetCursorShape(KitCursor c) {
    if (m_pOwner) CursorSet::Apply(m_pOwner, c);
}

// The press, move and release handlers refresh this shared copy before they notify the owner, and
// a double click does so before its closing command, so the owner finds the current points there.
void CLevelClipView::CopyToEditedClip() {
    hx::lv::EditedClipCopy().CopyFrom(clip);
}

// Tells three cases apart: a press on a point selects and grabs it, Shift on a segment grabs the
// points at its two ends, and a plain press on the line just shows the add cursor. A press
// elsewhere clears the selection unless Ctrl is held and goes to the base class.
void CLevelClipView::OnLButtonDown(unsigned flags, KitPoint pt) {
    auto& drag = LevelDrag();
    // Counted before the flags change below, because the range anchor is set only when nothing was
    // selected before this press.
    const int selected = SelectedPointCount();
    const bool ctrl = flags & hx::lv::kMkControl, shift = flags & hx::lv::kMkShift;
    float level = 0;
    int64_t time = 0;
    const int hit = Editable() ? HitTestLevelPoint(flags, pt, &level) : -1;
    const bool onLine = Editable() && hit < 0 && HitTestEnvelope(flags, pt, &level, &time);
    CLevelPointList* l = Envelope();
    if (!l || (hit < 0 && !onLine)) {
        if (!ctrl) UnselectLevelPoints();
        Invalidate();
        CComponentBase::OnLButtonDown(flags, pt);
        return;
    }
    // Start and current values are set equal, so the drag begins with no change in time or level.
    auto grab = [&] {
        drag.anchorFrame = drag.cursorFrame = static_cast<double>(XToFrame(pt.x));
        drag.levelStart = drag.levelCurrent = YToLevel(pt.y);
        drag.clickX = pt.x;
        drag.clickY = pt.y;
    };
    if (hit >= 0) {
        if (selected == 0) drag.levelAnchorIndex = static_cast<float>(hit);
        {
            CLockGuard lock(l->m_LockB, 0);
            auto& points = l->RawArray();
            const bool wasSelected = points[static_cast<size_t>(hit)]->runtimeByte != 0;
            const bool keep =
                (keepSelectedOnPress && wasSelected) || hx::lv::KeepLevelSelection() != 0;
            // A plain press replaces the selection and Ctrl adds to it. Ctrl on a selected point
            // leaves it selected, since the flag is set again below.
            if (!shift && !ctrl && !keep)
                for (CLevelPoint* p : points) p->runtimeByte = 0;
            // With the anchor at 2 and a hit on 5 this marks 2, 3 and 4, and the line after the
            // block marks 5. The anchor comes from the shared drag state and may not fit this
            // list, hence the bounds test.
            if (shift) {
                const int anchor = static_cast<int>(drag.levelAnchorIndex);
                for (int i = std::min(hit, anchor); i < std::max(hit, anchor); ++i)
                    if (i >= 0 && i < static_cast<int>(points.size()))
                        points[static_cast<size_t>(i)]->runtimeByte = 1;
            }
            points[static_cast<size_t>(hit)]->runtimeByte = 1;
        }
        CopyToEditedClip();
        NotifyOwner(hx::lv::kCmdStartMove, true);
        grab();
        SetCursorShape(KitCursor::LevelPointMove);
    } else if (shift && segmentDrag) {
        // Has to run before levelDragActive is set, because UnselectLevelPoints does nothing while
        // that flag is up.
        UnselectLevelPoints();
        drag.pointEditB = 1;
        int after = -1, before = -1;
        float ignored = 0;
        l->IndexAfter(time, &after, &ignored);
        l->IndexBefore(time, &before, &ignored);
        // A segment needs two different neighbours; without them no drag starts and the owner is
        // not told.
        if (after != before && after >= 0 && before >= 0) {
            drag.levelDragActive = 1;
            drag.levelAnchorIndex = static_cast<float>(std::min(after, before));
            {
                CLockGuard lock(l->m_LockB, 0);
                l->RawArray()[static_cast<size_t>(after)]->runtimeByte = 1;
                l->RawArray()[static_cast<size_t>(before)]->runtimeByte = 1;
            }
            CopyToEditedClip();
            grab();
            NotifyOwner(hx::lv::kCmdStartMove, true);
        }
        SetCursorShape(KitCursor::LevelPointMove);
    } else {
        SetCursorShape(KitCursor::LevelPointAdd);
    }
    Invalidate();
}

// While the edit state is kEditLevel the pointer drives the drag; in the idle state it only picks
// a cursor and an info text. Points are not moved here: the new frame and level go into the drag
// state and the owner is sent the update command.
void CLevelClipView::OnMouseMove(unsigned flags, KitPoint pt) {
    auto& drag = LevelDrag();
    if (Shared().editState.load() == hx::tl::kEditLevel) {
        // The drag state is shared, so a pointer crossing another clip must not feed that clip's
        // coordinates into it.
        if (editedOnly && hx::lv::EditedClipCopy().header.id != clip.header.id) return;
        // With Alt down the frame keeps its last value instead of returning to the start, so a
        // time shift made before Alt was pressed stays.
        if (!(altKeepsTime && AltDown())) drag.cursorFrame = static_cast<double>(XToFrame(pt.x));
        drag.levelCurrent = YToLevel(pt.y);
        CopyToEditedClip();
        NotifyOwner(hx::lv::kCmdUpdateMove, true);
        float level = 0;
        const int point = HitTestLevelPoint(flags, pt, &level);
        drag.pointEditA = point >= 0 ? 1 : 0;
        if (point >= 0)
            ShowLevelPointInfo(point);
        else if (decibelTexts)
            ShowLevelDragInfo();
        Invalidate();
        return;
    }
    float level = 0;
    int64_t time = 0;
    if (Shared().editState.load() == hx::tl::kEditIdle && Editable()) {
        if (const int point = HitTestLevelPoint(flags, pt, &level); point >= 0) {
            drag.pointEditA = 1;
            SetCursorShape(KitCursor::LevelPointMove);
            ShowLevelPointInfo(point);
            return;
        }
        if (HitTestEnvelope(flags, pt, &level, &time)) {
            drag.pointEditA = 0;
            drag.pointEditB = 1;
            SetCursorShape(KitCursor::LevelPointAdd);
            ShowLevelValue(level);
            return;
        }
    }
    drag.pointEditB = 0;
    CComponentBase::OnMouseMove(flags, pt);
}

void CLevelClipView::OnLButtonUp(unsigned flags, KitPoint pt) {
    // From here on UnselectLevelPoints takes effect again.
    LevelDrag().levelDragActive = 0;
    if (Shared().editState.load() == hx::tl::kEditLevel) {
        CopyToEditedClip();
        NotifyOwner(hx::lv::kCmdEndLevelMove, true);
    }
    if (Editable()) {
        float level = 0;
        int64_t time = 0;
        if (HitTestLevelPoint(flags, pt, &level) >= 0)
            SetCursorShape(KitCursor::LevelPointMove);
        else if (HitTestEnvelope(flags, pt, &level, &time))
            SetCursorShape(KitCursor::LevelPointAdd);
    }
    CComponentBase::OnLButtonUp(flags, pt);
}

void CLevelClipView::OnLButtonDblClk(unsigned flags, KitPoint pt) {
    auto& drag = LevelDrag();
    float level = 0;
    int64_t time = 0;
    CLevelPointList* l = Envelope();
    const int hit = Editable() && l ? HitTestLevelPoint(flags, pt, &level) : -1;
    const bool onLine = hit < 0 && Editable() && l && HitTestEnvelope(flags, pt, &level, &time);
    if (hit < 0 && !onLine) {
        drag.pointEditA = 0;
        CComponentBase::OnLButtonDblClk(flags, pt);
        return;
    }
    drag.pointEditA = 1;
    const bool synced = syncLinkedChannels && !clip.header.levelsUnlinked;
    if (hit >= 0) {
        // Sent before the list changes, while the closing command below goes out after the clip is
        // stored; the adding branch keeps the same order.
        NotifyOwner(hx::lv::kCmdStartRemovePoint, true);
        {
            CLockGuard lock(l->m_LockB, 0);
            auto& points = l->RawArray();
            // Anchors stay.
            if (points[static_cast<size_t>(hit)]->anchorKind == kAnchorInner) {
                // The list holds plain pointers, so the point is freed and its slot erased under
                // the same lock, leaving no dangling entry for another reader of the list.
                delete points[static_cast<size_t>(hit)];
                points.erase(points.begin() + hit);
                l->IncrementModCount();
            }
        }
        SetCursorShape(KitCursor::LevelPointMove);
        CommitLevelPoints();
        CopyToEditedClip();
        NotifyOwner(hx::lv::kCmdRemovePoint, true);
        if (synced) NotifyOwner(hx::lv::kCmdSpreadLevels, true);
    } else {
        NotifyOwner(hx::lv::kCmdStartAddPoint, true);
        auto point = std::make_unique<CLevelPoint>();
        point->time = time;
        point->level = level;
        // Selected from the start, so that a drag right after the double click moves it.
        point->runtimeByte = 1;
        // Ownership passes to the list here, and the duplicate pass may drop points, so the new
        // point must not be used through a kept pointer afterwards.
        l->InsertSorted(std::move(point));
        l->RemoveNearDuplicates();
        SetCursorShape(KitCursor::LevelPointAdd);
        // Must come before the grab below: MoveSelectedLevelPoints reloads the clip from the
        // project, and a point not yet stored would vanish on the first move.
        CommitLevelPoints();
        CopyToEditedClip();
        NotifyOwner(hx::lv::kCmdAddPoint, true);
        if (synced) NotifyOwner(hx::lv::kCmdSpreadLevels, true);
        // Replays the press at the same place, where the hit test can now find the new point and
        // start dragging it.
        if (grabAfterAdd) OnLButtonDown(flags, pt);
    }
    Invalidate();
}

void CLevelClipView::OnRButtonDown(unsigned flags, KitPoint pt) {
    float level = 0;
    int64_t time = 0;
    rightPressOnLine = Editable() && HitTestEnvelope(flags, pt, &level, &time);
    if (rightPressOnLine) {
        SetCursorShape(KitCursor::LevelPointAdd);
        return;
    }
    CComponentBase::OnRButtonDown(flags, pt);
}

void CLevelClipView::OnRButtonUp(unsigned flags, KitPoint pt) {
    Shared().autoScrollHoldCount.store(0);
    QMenu* menu = CreateContextMenu(m_pOwner);
    if (!menu) {
        CComponentBase::OnRButtonUp(flags, pt);
        return;
    }
    // The menu frees itself when it closes, so nothing here deletes it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    hx::kit::TrackContextMenu(menu, m_pOwner);
}

QMenu* CLevelClipView::CreateContextMenu(QWidget*) {
    return nullptr;
}

// Applies the total change since the press, not the step since the last move, so repeated calls on
// reloaded points do not add up and moving the pointer back restores the old values.
void CLevelClipView::MoveSelectedLevelPoints() {
    if (selectState == 0) return;
    CLevelPointList* l = Envelope();
    if (!l) return;
    const auto& drag = LevelDrag();
    const EnvelopeGeometry g = Geometry(kPointUse);
    const double frames = std::fabs(drag.cursorFrame - drag.anchorFrame);
    // Media time runs faster by the clip's speed: from frame 100 back to 90 at 40 ms a frame and
    // speed 2, dt is 10 * 40 * 2 * -1 = -800 ms.
    const double dt = FrameMs(frames) * g.speed * (drag.cursorFrame < drag.anchorFrame ? -1 : 1);
    const float dl = drag.levelCurrent - drag.levelStart;
    // From the points as they were at the press, keeping the selection.
    std::vector<uint8_t> selection;
    {
        CLockGuard lock(l->m_LockB, 0);
        // The flags are not stored with the clip, so the reload loses them. They are put back by
        // index, which relies on the stored list having the same points in the same order.
        for (CLevelPoint* p : l->RawArray()) selection.push_back(p ? p->runtimeByte : 0);
    }
    if (CProject* project = Project()) {
        CComponent fresh;
        fresh.header.id = clip.header.id;
        if (project->FetchClip(&fresh) == 0) {
            // CopyFrom overwrites the view's own selection and track as well, so both are carried
            // across. If the fetch returns nonzero, the points already in hand are used.
            const int state = clip.selection, track = clip.trackIndex;
            clip.CopyFrom(fresh);
            clip.selection = state;
            clip.trackIndex = track;
        }
        // Asked again because the copy may have replaced the list.
        l = Envelope();
        if (!l) return;
    }
    const double frame = DefaultFrameMs();
    CLockGuard lock(l->m_LockB, 0);
    auto& points = l->RawArray();
    for (size_t i = 0; i < points.size() && i < selection.size(); ++i)
        points[i]->runtimeByte = selection[i];
    for (CLevelPoint* p : points) {
        if (p->anchorKind == kAnchorStart) p->time = 0;
        if (p->anchorKind == kAnchorEnd) p->time = g.endTime;
    }
    if (inRepository) return;
    for (size_t i = 0; i < points.size(); ++i) {
        CLevelPoint* p = points[i];
        if (!p->runtimeByte) continue;
        // With a maximum of 100, a point at 90 raised by 20 stops at 100. Anchors change their
        // level too, but their time stays fixed.
        p->level = std::clamp(p->level + dl, 0.0f, g.maxLevel);
        if (p->anchorKind != kAnchorInner) continue;
        double t = static_cast<double>(p->time) + dt;
        // A point stops one frame before its unselected neighbours.
        double next = static_cast<double>(g.endTime), prev = 0;
        // Selected neighbours are skipped because they move along. With no unselected point on a
        // side, the limit is the start or end of the media.
        for (size_t j = i + 1; j < points.size(); ++j)
            if (!points[j]->runtimeByte) {
                next = static_cast<double>(points[j]->time);
                break;
            }
        for (size_t j = i; j-- > 0;)
            if (!points[j]->runtimeByte) {
                prev = static_cast<double>(points[j]->time);
                break;
            }
        // With neighbours at 1000 and 2000 and a 40 ms frame, 2100 becomes 1960 and 900 becomes
        // 1040. The lower limit is applied last, so it wins when the gap is under two frames.
        t = std::min(t, next - frame);
        t = std::max(t, prev + frame);
        p->time = static_cast<int64_t>(t);
    }
    l->IncrementModCount();
    Invalidate();
}

void CLevelClipView::CommitLevelPoints() {
    if (CProject* project = Project()) project->StoreClip(&clip);
}
