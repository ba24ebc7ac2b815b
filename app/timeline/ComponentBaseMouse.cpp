// What a clip view does with the mouse its owner routes to it: it classifies
// the gesture, records it in the drag record and the edit state, sets the
// cursor, its own selection and mark points, and tells its owner by command
// ids. The owner's handlers do the edits.
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "app/timeline/ComponentBase.h"
#include "app/timeline/GestureCommands.h"
#include "app/timeline/TimelineCursors.h"
#include "app/timeline/TimelineMenus.h"
#include "app/timeline/state/TimelineState.h"
#include "app/timeline/TimelineTool.h"
#include "app/timeline/edit/ClipLists.h"
#include "app/timeline/edit/MediaTimes.h"
#include "app/timeline/edit/ClipFields.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"

using namespace hx::tl;
using namespace hx::tl::cmd;

namespace {

// Edges, anchors and drag offsets are compared in frames, so clip times in ms pass through here
// before they are subtracted from an XToFrame result.
double FrameOfMs(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    return static_cast<double>(tc.GetFrame());
}

// The selection flag of a mark point is kept inside the point, in element 17 of its reserved
// field. A null entry counts as unselected.
bool MarkSelected(const CMarkerPoint* m) {
    return m && m->reserved47[17] != 0;
}

bool UseShiftToUnlock() {
    return g_ConfigStore.mainConfig.iUseShiftToUnlock != 0;
}

// The pointer left the press point by more than 2 px in x or y.
bool LeftClickPoint(const TimelineDragContext& ctx, KitPoint pt) {
    // After a press at x = 100, 98 to 102 is still a click and 103 starts the drag.
    return std::abs(pt.x - ctx.clickPoint[0]) > 2 || std::abs(pt.y - ctx.clickPoint[1]) > 2;
}

}  // namespace

void CComponentBase::SetCursorId(int id) {
    SetTimelineCursor(GetOwnerWnd(), id);
}

// Does more than pick a cursor: it stores lastEdgeZone and, while the drag record's status is
// above 1, sets or clears the drop target. The order of the tests is their priority: scrub, drop
// feedback, move, restrictions, the running trim or tool, and last the hovered edge.
void CComponentBase::UpdateCursor(int x) {
    const int zone = HitTestEdge(x);
    lastEdgeZone = zone;
    TimelineDragContext& ctx = DragContext();
    const int state = Shared().editState;
    if (state == kEditScrub) return SetCursorId(108);
    if (ctx.status > 1) {
        // inMiddleZone was refreshed by the HitTestEdge call above, so that call has to come
        // first. Replacing needs exactly one dragged clip with a length, and a target of a
        // compatible kind that is not the dragged clip itself.
        if (state == kEditMove && inMiddleZone && ctx.singleClip && ctx.singleDuration > 0 &&
            clip.header.id != ctx.singleId &&
            ClipKindsCompatible(clip.header.kind, ctx.singleKind)) {
            ctx.dropMode = 2;
            ctx.dropTargetId = clip.header.id;
            ctx.replaceTargetId = clip.header.id;
            return SetCursorId(1103);
        }
        // Clears what an earlier move may have set; otherwise leaving the middle zone would keep
        // the last clip as the replace target.
        ctx.dropMode = 0;
        ctx.dropTargetId = 0;
        ctx.replaceTargetId = 0;
        return SetCursorId(107);
    }
    if (state == kEditMove) return SetCursorId((editRestrictions & 1) ? 0 : 104);
    // Bit 2 of editRestrictions blocks trimming and bit 1 blocks moving. The move state has
    // already returned above, so a locked track does not change its cursor.
    if ((editRestrictions & 2) || trackLocked || inRepository) return SetCursorId(0);
    switch (state) {
    case kEditTrimIn: return SetCursorId(105);
    case kEditTrimOut: return SetCursorId(106);
    case kEditVarIn:
    case kEditVarOut: return SetCursorId(1100);
    case kEditScissor: return SetCursorId(selectState == 2 ? 160 : 0);
    case kEditGroupMove: return SetCursorId(161);
    default: break;
    }
    if (zone == 1) return SetCursorId(0);
    if (!edgesTrimmable) return;
    if (Shared().varTrimMode) return SetCursorId(1100);
    SetCursorId(zone == 2 ? 105 : 106);
}

// Writes zone only once the press has passed the scissor and lock tests, so callers start it at 1.
// Its commands before the return are sent at once, so the owner's selection is settled when the
// caller goes on to the drag.
bool CComponentBase::PressSelect(unsigned flags, KitPoint pt, bool left, int* zone) {
    Shared().autoScrollHoldCount = 0;
    if (!selectable) selectState = 0;
    UpdateCursor(pt.x);
    // A scissor press cuts only a clip that is already clicked (state 2). It returns before the
    // drag record is reset and before the selection changes.
    if (Shared().editState == kEditScissor && !inRepository) {
        if (selectState == 2) NotifyOwner(kEndScissor, false);
        return false;
    }
    TimelineDragContext& ctx = DragContext();
    // Everything left of the previous gesture goes here, including the drop fields UpdateCursor
    // has just written. Values for the new gesture must be set after this line.
    ctx = TimelineDragContext{};
    if (!inRepository && trackLocked) return false;
    // Read before the owner is told to unselect, because those commands run at once and can change
    // selectState.
    const int previous = selectState;
    *zone = HitTestEdge(pt.x, (flags & kMkShift) != 0);
    ctx.startTrack = ctx.cursorTrack = trackIndex;
    ctx.pressedKind = clip.header.kind;
    NotifyOwner(kUnselectSingle, true);
    // A left press extends the selection with Ctrl or Shift, a right press with Ctrl only. Even
    // without a key the others stay selected when this clip already was, so a group can be dragged
    // by any of its clips.
    const bool keepOthers =
        left ? (flags & (kMkControl | kMkShift)) != 0 : (flags & kMkControl) != 0;
    if (!keepOthers && previous == 0) NotifyOwner(kUnselectAll, true);
    // Ctrl+press on the clicked clip's body drops it from the selection; a
    // plain press keeps it clicked, so that it can be dragged again.
    selectState = (*zone == 1 && previous == 2 && (flags & kMkControl)) ? 0 : 2;
    // Needed again because the line above may have set 2. The test at the top serves another
    // purpose: it clears a stale state before it is read as the previous one.
    if (!selectable) selectState = 0;
    // Sent after selectState has its final value, so the owner's handler sees the result of the
    // press.
    NotifyOwner(kUpdateParentSelection, true);
    return true;
}

// A body press only arms a move; OnMouseMove starts it once the pointer has left the click point.
// An edge press starts its trim immediately. Mark points are handled afterwards and, when one is
// hit, overwrite the anchor set for the body.
void CComponentBase::OnLButtonDown(unsigned flags, KitPoint pt) {
    int zone = 1;
    if (!PressSelect(flags, pt, true, &zone)) return;
    TimelineDragContext& ctx = DragContext();
    bool canMove = true, canTrim = clip.header.kind != 11 && clip.header.kind != 12;
    if (editRestrictions & 1) canMove = false;
    if (editRestrictions & 2) canTrim = false;
    const double in = FrameOfMs(clip.header.timelineStart);
    const double out = FrameOfMs(clip.header.timelineEnd);
    if (zone == 1 && canMove) {
        const double anchor = static_cast<double>(XToFrame(pt.x));
        ctx.anchorFrame = anchor;
        const double dIn = in - anchor, dOut = out - anchor;
        const bool inNearer = std::fabs(dIn) < std::fabs(dOut);
        // The offsets lead from the pointer to the clip's edges. For a clip from frame 100 to 200
        // pressed at 120, near is -20 and far is 80. In the exact middle the out edge counts as
        // the near one, as the comparison is strict.
        ctx.nearEdgeOffset = inNearer ? dIn : dOut;
        ctx.farEdgeOffset = inNearer ? dOut : dIn;
        // A firework also snaps by its ignition point.
        if (clip.header.kind == kClipFirework) {
            // The delay is in seconds and the clip's times are in ms. A start of 10000 ms with a
            // delay of 2.5 s gives a cue at 12500 ms, stored like the edges as an offset from the
            // anchor.
            const double delayMs = hx::lv::FireworkIgnitionDelay(clip) * 1000.0;
            ctx.cueOffset = FrameOfMs(clip.header.timelineStart + delayMs) - anchor;
            ctx.hasCueOffset = 1;
        }
        ctx.cursorFrame = anchor;
        ctx.dragArmed = 1;
        ctx.clickPoint[0] = pt.x;
        ctx.clickPoint[1] = pt.y;
    } else if (zone != 1 && canTrim) {
        // The anchor is the edge's own frame, not the pointer's, so a press a few pixels beside
        // the edge does not count as a drag.
        ctx.anchorFrame = ctx.cursorFrame = zone == 2 ? in : out;
        const bool var = Shared().varTrimMode != 0;
        NotifyOwner(zone == 2 ? (var ? kStartSetVarIn : kStartSetIn)
                              : (var ? kStartSetVarOut : kStartSetOut),
                    false);
    }
    // Mark points.
    bool unselectedOthers = false;
    int hit = -1;
    if (selectState > 0 && !inRepository) {
        // Counted before the hit point is selected: zero means that this press starts a new range.
        int n = CountSelectedMarkPoints();
        hit = HitTestMarkPoint(flags, pt);
        if (hit >= 0) {
            if (!(flags & (kMkControl | kMkShift))) {
                n = 0;
                UnselectMarkPoints();
                unselectedOthers = true;
            }
            ctx.pointHit = 1;
            hitMarkIndex = hit;
            markDragValue = -1;
            // Besides its contents the copy carries the clip's id, by which OnMouseMove tells
            // whose mark points are being dragged. It is filled before the start command, which is
            // sent at once.
            CComponent& edited = EditedClipCopy();
            edited.CopyFrom(clip);
            // With the setting on, a press without Shift still selects the point but starts no
            // drag.
            if (!UseShiftToUnlock() || (flags & kMkShift)) NotifyOwner(kMarkStartMove, true);
            double t = 0;
            {
                // Held for this block only, since SelectMarkPointsInRange below takes the same
                // lock itself.
                CLockGuard g(clip.marks.m_LockA, 0);
                CMarkerPoint* m = clip.marks.GetAt(hit);
                if (m) {
                    m->reserved47[17] = 1;
                    t = static_cast<double>(m->time);
                }
            }
            clip.Touch();
            ctx.anchorFrame = ctx.cursorFrame = static_cast<double>(XToFrame(pt.x));
            ctx.clickPoint[0] = pt.x;
            ctx.clickPoint[1] = pt.y;
            ctx.nearEdgeOffset = ctx.farEdgeOffset = 0;
            // The first point selected becomes the fixed end of a Shift range, and later presses
            // move only the other end. Pressing the point at 1000 ms and then Shift-pressing the
            // one at 3000 ms selects everything between them.
            if (n == 0) markAnchorMs = t;
            markCurrentMs = t;
            if (n > 0 && (flags & kMkShift)) SelectMarkPointsInRange(markAnchorMs, markCurrentMs);
        } else {
            ctx.pointHit = 0;
        }
    }
    if (hit < 0 || selectState == 0 || inRepository) {
        // A press beside the mark points drops their selection unless Ctrl is held.
        if (!(flags & kMkControl)) UnselectMarkPoints();
    } else if (unselectedOthers) {
        Invalidate();
    }
}

// Only selects: no move is armed and no trim starts. The menu follows on release.
void CComponentBase::OnRButtonDown(unsigned flags, KitPoint pt) {
    int zone = 1;
    PressSelect(flags, pt, false, &zone);
}

// Updates the recorded cursor frame and, except during a move, seeks the kernel to it. The play
// position is put on the clip's near edge rather than under the pointer: with a near offset of -20
// and the pointer at frame 130 it goes to 110.
void CComponentBase::ScrubToX(int x, bool relative) {
    TimelineDragContext& ctx = DragContext();
    const int state = Shared().editState;
    AppPlayKernel* k = Kernel();
    // Subtracting the offset undoes the addition made for the target below, so a relative step
    // starts from the pointer's frame: 110 with an offset of -20 gives 130 again.
    double f = k && state != kEditMove ? static_cast<double>(k->GetFrame()) - ctx.nearEdgeOffset
                                       : ctx.cursorFrame;
    if (pixelsPerFrame != 0) f = relative ? f + x : static_cast<double>(XToFrame(x));
    ctx.cursorFrame = f;
    if (!k || state == kEditMove) return;
    const double target = f + ctx.nearEdgeOffset;
    // Already there: no new scrub is begun and the owner gets no cursor update.
    if (static_cast<double>(k->GetFrame()) == target) return;
    k->BeginScrub(0);
    k->SeekFrames(target);
    NotifyOwner(kUpdateCursor, false);
}

// The tests run from the most specific gesture to the general one, and several return early. A
// mark point drag comes first, then hovering over a mark point, an armed move, the rubber band,
// and last the updates of a running edit.
void CComponentBase::OnMouseMove(unsigned flags, KitPoint pt) {
    ShowInfo();
    TimelineDragContext& ctx = DragContext();
    const int state = Shared().editState;
    if (state == kEditMarkDrag) {
        // The owner may route the move to another clip's view; only the view whose clip was
        // pressed goes on with the drag.
        if (clip.header.id != EditedClipCopy().header.id) return;
        ctx.cursorFrame = static_cast<double>(XToFrame(pt.x));
        // Refreshed before the command, whose handler runs at once. The hit test after it
        // therefore sees the points as that handler left them.
        EditedClipCopy().CopyFrom(clip);
        NotifyOwner(kMarkUpdateMove, true);
        ctx.pointHit = HitTestMarkPoint(flags, pt) >= 0 ? 1 : 0;
        if (ctx.pointHit) SetCursorId(1104);
        Invalidate();
        return;
    }
    // Stands before the armed move, so a clip does not start moving while the pointer is over one
    // of its mark points.
    if (state == kEditIdle && selectState > 0 && !inRepository) {
        if (HitTestMarkPoint(flags, pt) >= 0) {
            ctx.pointHit = 1;
            SetCursorId(1104);
            return;
        }
        ctx.pointHit = 0;
    }
    if (ctx.dragArmed) {
        if (!draggable) return;
        if (LeftClickPoint(ctx, pt)) {
            // Disarmed before the command is posted, so further mouse moves cannot start the same
            // move twice.
            ctx.dragArmed = 0;
            Shared().autoScrollHoldCount = 0;
            SetCursorId(104);
            NotifyOwner(kStartMove, false);
            return;
        }
    }
    if (state == kEditRubberBand) {
        // The band lives in the owner's coordinates, like the clip's rectangle.
        ctx.bandPoint[0] = m_rc.left + pt.x;
        ctx.bandPoint[1] = m_rc.top + pt.y;
        NotifyOwner(kUpdateMultiSel, false);
    }
    if (!inRepository) {
        if (state != kEditIdle) ScrubToX(pt.x, false);
        UpdateCursor(pt.x);
        const bool moved = pt.x != lastMovePoint.x || pt.y != lastMovePoint.y;
        // Zero for a state that has no update command; nothing is posted then.
        const int update = UpdateCommandOf(state);
        // Mouse events without a change of position post nothing. The last point is remembered
        // only when an update goes out, so a move made while the guides are hidden is still
        // reported afterwards.
        if (!ctx.hideGuides && moved && update) {
            NotifyOwner(update, false);
            lastMovePoint = pt;
        }
        return;
    }
    UpdateCursor(pt.x);
    if (state == kEditMove) NotifyOwner(kUpdateMove, false);
}

// Ends the gesture that the edit state names. Apart from the rubber band, which leaves the state
// as it is, each release returns it to idle.
void CComponentBase::OnLButtonUp(unsigned, KitPoint pt) {
    Shared().autoScrollHoldCount = 0;
    TimelineDragContext& ctx = DragContext();
    ctx.dragArmed = 0;
    const int state = Shared().editState;
    if (state == kEditRubberBand) {
        NotifyOwner(kEndMultiSel, false);
        return;
    }
    if (!inRepository) {
        ctx.cursorTrack = trackIndex;
        // The command is posted, so its handler runs after the edit state has been reset below and
        // cannot read the finished gesture from it. The track for the drop is recorded first for
        // that handler.
        if (const int end = state != kEditLevel ? EndCommandOf(state) : 0) NotifyOwner(end, false);
    } else if (state == kEditMove && selectState == 0) {
        // The half of the cell under the pointer decides the side: in a cell 80 px wide, x = 39
        // drops before it and x = 40 after it.
        ctx.dropAfter = pt.x >= m_rc.width() / 2 ? 1 : 0;
        ctx.dropTargetId = clip.header.id;
        NotifyOwner(kEndRepMove, false);
    }
    Shared().editState = kEditIdle;
    Shared().varTrimMode = 0;
}

// The selection was already settled by the press. externalSource picks the menu: 174 for 1, 181
// for 2 and 178 for anything else.
void CComponentBase::OnRButtonUp(unsigned, KitPoint) {
    Shared().autoScrollHoldCount = 0;
    TimelineDragContext& ctx = DragContext();
    ctx.dragArmed = 0;
    const int menu = ctx.externalSource == 1 ? 174 : ctx.externalSource == 2 ? 181 : 178;
    ShowTimelineMenu(menu, GetOwnerWnd());
}

// A double click on a mark point of a selected clip removes that point. Project, edited copy and
// view are all brought up to date before the posted command reaches the owner.
void CComponentBase::OnLButtonDblClk(unsigned flags, KitPoint pt) {
    if (selectState == 0 || inRepository) return;
    TimelineDragContext& ctx = DragContext();
    const int m = HitTestMarkPoint(flags, pt);
    if (m < 0) {
        ctx.pointHit = 0;
        return;
    }
    ctx.pointHit = 1;
    bool removed = false;
    {
        CLockGuard g(clip.marks.m_LockA, 0);
        removed = clip.marks.RemoveAt(m);
    }
    clip.Touch();
    SetCursorId(1104);
    if (CProject* project = Project()) project->StoreClip(&clip);
    EditedClipCopy().CopyFrom(clip);
    if (removed) NotifyOwner(kRemovePoint, false);
    Invalidate();
}

// The drag distance becomes media time, is added to each selected point of a freshly fetched clip,
// limited and stored. Without an open project the view's own clip is used as it stands.
void CComponentBase::MoveSelectedMarkPoints() {
    if (selectState == 0) return;
    const TimelineDragContext& ctx = DragContext();
    CTimecode tc;
    // The timecode gets the bare distance; the sign is restored further down. At 25 frames per
    // second 10 frames are 400 ms, which on a clip at speed 2 cover 800 ms of media.
    tc.SetFrame(std::fabs(ctx.cursorFrame - ctx.anchorFrame));
    const double speed = clip.header.speed > 0 ? clip.header.speed : 1.0;
    double delta = tc.GetMs() * speed;
    // Rightwards is later in the media, earlier on a reversed clip.
    if ((ctx.cursorFrame < ctx.anchorFrame) != (clip.header.reverse != 0)) delta = -delta;
    CTimecode one;
    one.SetFrame(1);
    const double frameMs = one.GetMs();
    // The project's clip, with the selection of the mark points kept.
    CComponent before;
    // The fetch overwrites the view's clip, so the selection flags are saved first and put back by
    // index. This relies on both lists having the same order; surplus points on either side are
    // left alone.
    before.CopyFrom(clip);
    if (CProject* project = Project()) project->FetchClip(&clip);
    {
        CLockGuard g(clip.marks.m_LockA, 0);
        auto& marks = clip.marks.RawArray();
        const auto& old = before.marks.RawArray();
        for (size_t i = 0; i < marks.size() && i < old.size(); ++i)
            if (marks[i] && old[i]) marks[i]->reserved47[17] = old[i]->reserved47[17];
        if (inRepository) return;
        for (size_t i = 0; i < marks.size(); ++i) {
            CMarkerPoint* m = marks[i];
            if (!MarkSelected(m)) continue;
            // The limits are the nearest unselected points by index, which takes the list to be in
            // time order, or else the ends of the media. With 40 ms frames, a point at 1500 moved
            // by 800 towards an unselected one at 2000 stops at 1960. If the gap is too narrow for
            // both limits, the lower one wins.
            double hi = clip.header.fileDuration, lo = 0;
            for (size_t j = i + 1; j < marks.size(); ++j)
                if (marks[j] && !MarkSelected(marks[j])) {
                    hi = static_cast<double>(marks[j]->time);
                    break;
                }
            for (size_t j = i; j-- > 0;)
                if (marks[j] && !MarkSelected(marks[j])) {
                    lo = static_cast<double>(marks[j]->time);
                    break;
                }
            const double t = std::max(std::min(static_cast<double>(m->time) + delta, hi - frameMs),
                                      lo + frameMs);
            m->time = static_cast<int64_t>(t);
            clip.Touch();
            // -1 means not yet taken. Only the first move after a press fills the value, with the
            // pressed point's new position as a timeline frame.
            if (markDragValue == -1 && static_cast<int>(i) == hitMarkIndex)
                markDragValue = FrameOfMs(hx::tl::MediaToTimelineMs(clip, t));
        }
    }
    CommitMarkPoints();
}

int CComponentBase::CountSelectedMarkPoints() {
    CLockGuard g(clip.marks.m_LockA, 0);
    int n = 0;
    for (const CMarkerPoint* m : clip.marks.RawArray()) n += MarkSelected(m) ? 1 : 0;
    return n;
}

// The ends may come in either order, and 7 ms are added on both sides: 3000 and 1000 select from
// 993 to 3007. Points outside keep their state, and the count includes those that were already
// selected.
int CComponentBase::SelectMarkPointsInRange(double a, double b) {
    const double lo = std::min(a, b) - 7, hi = std::max(a, b) + 7;
    int n = 0;
    {
        CLockGuard g(clip.marks.m_LockA, 0);
        for (CMarkerPoint* m : clip.marks.RawArray()) {
            if (!m) continue;
            const auto t = static_cast<double>(m->time);
            if (lo <= t && t <= hi) {
                m->reserved47[17] = 1;
                ++n;
            }
        }
    }
    clip.Touch();
    Invalidate();
    return n;
}

// Rebuilds the list from the view's unselected points on top of the project's current clip.
// Nothing is stored here; the caller has to commit the result.
void CComponentBase::RemoveSelectedMarkPoints() {
    CComponent before;
    before.CopyFrom(clip);
    if (CProject* project = Project()) project->FetchClip(&clip);
    clip.Touch();
    CLockGuard g(clip.marks.m_LockA, 0);
    clip.marks.RemoveAll();
    for (CMarkerPoint* m : before.marks.RawArray()) {
        if (!m || MarkSelected(m)) continue;
        // A copy, so that the two clips never hold the same point object.
        auto* copy = new CMarkerPoint(*m);
        clip.marks.Add(copy);
    }
}

// ---- the active-area clip ---------------------------------------------------------

void CComponentMovie::ShowInfo() {
    CTimelineTool* bar = TransportBarInstance.load();
    if (!bar) return;
    const auto& h = clip.header;
    auto tc = [](double ms) {
        CTimecode t;
        t.SetMs(ms);
        char text[40] = {};
        t.FormatText(text, sizeof text);
        return std::string(text);
    };
    // The movie stop is derived from the length on the timeline: a media start of 5000 ms on a
    // clip from 20000 to 26000 ms shows a stop of 11000 ms.
    const double duration = h.timelineEnd - h.timelineStart;
    char values[200];
    std::snprintf(values, sizeof values, "%s  %s  %s  %s  %s", tc(h.mediaIn).c_str(),
                  tc(h.mediaIn + duration).c_str(), tc(duration).c_str(),
                  tc(h.timelineStart).c_str(), tc(h.timelineEnd).c_str());
    bar->SetInfoText(
        "Movie Start       Movie Stop       Duration             Timeline In         Timeline Out",
        values);
}

// Unlike the base version it leaves the drop target fields alone and tests neither the track lock
// nor the restrictions.
void CComponentMovie::UpdateCursor(int x) {
    const int zone = HitTestEdge(x);
    lastEdgeZone = zone;
    const int state = Shared().editState;
    if (state == kEditScrub) return SetCursorId(108);
    if (DragContext().status > 1) return SetCursorId(107);
    switch (state) {
    case kEditTrimIn: return SetCursorId(105);
    case kEditTrimOut: return SetCursorId(106);
    case kEditMove: return SetCursorId(104);
    case kEditVarIn:
    case kEditVarOut: return SetCursorId(1100);
    default: break;
    }
    if (zone == 1) return SetCursorId(0);
    if (!edgesTrimmable) return;
    if (Shared().varTrimMode) return SetCursorId(1100);
    SetCursorId(zone == 2 ? 105 : 106);
}

// Does not go through PressSelect, so no selection command is sent and the record is reset here
// instead. commitOnEnd must be set after that reset, because OnMouseMove sends its updates only
// while it is set.
void CComponentMovie::OnLButtonDown(unsigned flags, KitPoint pt) {
    TimelineDragContext& ctx = DragContext();
    ctx = TimelineDragContext{};
    UpdateCursor(pt.x);
    const int zone = HitTestEdge(pt.x, (flags & kMkShift) != 0);
    ctx.startTrack = ctx.cursorTrack = -1;
    ctx.commitOnEnd = 1;
    const double in = FrameOfMs(clip.header.timelineStart);
    const double out = FrameOfMs(clip.header.timelineEnd);
    if (zone == 1) {
        const double anchor = static_cast<double>(XToFrame(pt.x));
        ctx.anchorFrame = ctx.cursorFrame = anchor;
        const double dIn = in - anchor, dOut = out - anchor;
        ctx.nearEdgeOffset = std::fabs(dIn) < std::fabs(dOut) ? dIn : dOut;
        ctx.dragArmed = 1;
        ctx.clickPoint[0] = pt.x;
        ctx.clickPoint[1] = pt.y;
        SetCursorId(104);
        // Posted on the press itself; kStartMove follows only when the pointer has left the click
        // point.
        NotifyOwner(kUpdateStartMove, false);
    } else {
        ctx.anchorFrame = ctx.cursorFrame = zone == 2 ? in : out;
        NotifyOwner(zone == 2 ? kStartSetIn : kStartSetOut, false);
    }
}

void CComponentMovie::OnMouseMove(unsigned, KitPoint pt) {
    ShowInfo();
    TimelineDragContext& ctx = DragContext();
    if (ctx.dragArmed == 1 && LeftClickPoint(ctx, pt)) {
        ctx.dragArmed = 0;
        Shared().autoScrollHoldCount = 0;
        SetCursorId(104);
        NotifyOwner(kStartMove, false);
        return;
    }
    const int state = Shared().editState;
    // During a move this only records the pointer's frame; during a trim it also takes the play
    // position along.
    if (state != kEditIdle) ScrubToX(pt.x, false);
    UpdateCursor(pt.x);
    if (!ctx.commitOnEnd) return;
    switch (state) {
    case kEditMove:
    case kEditTrimIn:
    case kEditTrimOut:
    case kEditVarIn:
    case kEditVarOut: NotifyOwner(UpdateCommandOf(state), false); break;
    default: break;
    }
}

void CComponentMovie::OnRButtonUp(unsigned, KitPoint) {
    // Bit 0x100 suppresses the menu for this clip.
    if (editRestrictions & 0x100) return;
    ShowTimelineMenu(147, GetOwnerWnd());
}
