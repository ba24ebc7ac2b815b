// The interactive half of a track row: selecting its clip views, the free
// gap under the pointer, the play position following the pointer or the
// wheel, and the row's mouse handlers with their edit states and commands.
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "app/timeline/GestureCommands.h"
#include "app/timeline/TimelineCursors.h"
#include "app/timeline/TimelineMenus.h"
#include "app/timeline/state/TimelineState.h"
#include "app/timeline/TimelineTool.h"
#include "app/timeline/TimelineBaseTrack.h"
#include "app/timeline/edit/ClipLists.h"
#include "common/core/Timecode.h"

using namespace hx::tl;
using namespace hx::tl::cmd;

namespace {

// The left part of the header that holds the buttons and the label.
constexpr int kHeaderHandleX = 37;

// The offset comes in milliseconds and SetOffsetUs takes microseconds, hence the factor 1000.
// ShowGapInfo passes the bar's start offset for positions but 0 for a duration, since a length
// must not be shifted by where the timeline starts.
std::string Tc(double frames, double offsetMs) {
    CTimecode tc;
    tc.SetFrame(frames);
    tc.SetOffsetUs(static_cast<int64_t>(offsetMs * 1000.0));
    char text[40] = {};
    tc.FormatText(text, sizeof text);
    return text;
}

double FramesToMs(double frames) {
    CTimecode tc;
    tc.SetFrame(frames);
    return tc.GetMs();
}

double MsToFrames(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    return static_cast<double>(tc.GetFrame());
}

// A clip view handling input may change its clip in place (level and mark
// points, their selection): the next refresh compares it in full instead of
// trusting the revision it took at the last one.
CComponentBase* Handling(CComponentBase* v) {
    v->clip.Touch();
    return v;
}

}  // namespace

void CTimelineBaseTrack::SetCursorId(int id) {
    SetTimelineCursor(GetOwnerWnd(), id);
}

// Searches in clipViews order, not paint order, and the first hit wins, so overlapping clips give
// the earlier entry. HitTest fills local for the view found. The lock covers just the search; the
// mouse handlers here call the returned view after it is released.
CComponentBase* CTimelineBaseTrack::ClipViewUnder(KitPoint pt, KitPoint* local) {
    CLockGuard g(lock, 0);
    for (auto& v : clipViews)
        if (v->HitTest(pt.x, pt.y, local)) return v.get();
    return nullptr;
}

// ---- selection -----------------------------------------------------------------

void CTimelineBaseTrack::SelectAll() {
    CLockGuard g(lock, 0);
    for (auto& v : clipViews) v->SetSelectState(1);
}

// Leaves the other views as they are, so a caller that wants a single clicked clip must clear the
// selection first. An unknown id changes nothing.
void CTimelineBaseTrack::SelectClipById(ObjectId id) {
    CLockGuard g(lock, 0);
    for (auto& v : clipViews)
        if (v->GetObjectId() == id) {
            v->SetSelectState(2);
            return;
        }
}

void CTimelineBaseTrack::SetStateOfClicked(int state) {
    CLockGuard g(lock, 0);
    for (auto& v : clipViews)
        if (v->selectState == 2) v->SetSelectState(state);
}

void CTimelineBaseTrack::SelectGroupOnly(int group) {
    // A group of 0 or less leaves the selection untouched instead of clearing it.
    if (group <= 0) return;
    CLockGuard g(lock, 0);
    for (auto& v : clipViews) {
        if (v->GetLinkGroup() == group) {
            // A member that is already clicked keeps state 2, so GetFirstSelectedClip and
            // ShowClickedClipInfo still find it.
            if (v->selectState == 0) v->SetSelectState(1);
        } else {
            v->SetSelectState(0);
        }
    }
}

int CTimelineBaseTrack::SelectClipsInTimeRange(int64_t fromMs, int64_t toMs) {
    if (track.header.flags[1]) return 0;
    CLockGuard g(lock, 0);
    int n = 0;
    for (auto& v : clipViews) {
        const auto& h = v->clip.header;
        // Both ends must lie inside, limits included: for 1000..5000 a clip from 1000 to 5000 is
        // taken and one from 900 to 2000 is not. The rubber band differs, as touching is enough
        // there.
        if (static_cast<double>(fromMs) <= h.timelineStart &&
            h.timelineEnd <= static_cast<double>(toMs)) {
            v->SetSelectState(1);
            ++n;
        }
    }
    return n;
}

int CTimelineBaseTrack::SelectClipsInRubberBand() {
    if (track.header.flags[1]) return 0;
    const TimelineDragContext& ctx = DragContext();
    // The band is kept in owner coordinates. Taking off the row's left edge and the header width
    // gives the space the clips use below: with left 0 and a header of 138, an owner x of 338
    // becomes 200.
    const int origin = headerWidth + Rect().left;
    const int x1 = ctx.bandAnchor[0] - origin, x2 = ctx.bandPoint[0] - origin;
    const int y1 = ctx.bandAnchor[1] - Rect().top, y2 = ctx.bandPoint[1] - Rect().top;
    // The band can be drawn leftwards or upwards, so the corners are put in order before the
    // comparison.
    const int bx1 = std::min(x1, x2), bx2 = std::max(x1, x2);
    const int by1 = std::min(y1, y2), by2 = std::max(y1, y2);
    CLockGuard g(lock, 0);
    int n = 0;
    for (auto& v : clipViews) {
        const auto& h = v->clip.header;
        int left = static_cast<int>(MsToFrames(h.timelineStart) * pixelsPerFrame) - scrollX;
        int right = static_cast<int>(MsToFrames(h.timelineEnd) * pixelsPerFrame) - scrollX;
        // The inset is taken off at both edges and bottom is the last pixel row: height 40 with
        // inset 1 gives 1..38.
        int top = clipInset, bottom = clipInset + GetHeight() - 2 * clipInset - 1;
        if (left < 0 && right < 0) left = right = top = bottom = 0;
        if (bx1 <= right && left <= bx2 && by1 <= bottom && top <= by2) {
            // Clicked clips stay at 2, yet the count below includes clips that were selected
            // before.
            if (v->selectState == 0) v->SetSelectState(1);
            ++n;
        }
    }
    return n;
}

void CTimelineBaseTrack::UnselectAllLevelPoints() {
    CLockGuard g(lock, 0);
    for (auto& v : clipViews) v->UnselectLevelPoints();
}

bool CTimelineBaseTrack::GetFirstSelectedClip(CComponent* out) {
    CLockGuard g(lock, 0);
    for (auto& v : clipViews)
        if (v->selectState == 2) {
            // A null out is allowed and turns the call into a plain test for a clicked clip. The
            // copy gets this row's index so that it names the track it came from.
            if (out) {
                v->GetComponent(out);
                out->trackIndex = trackIndex;
            }
            return true;
        }
    return false;
}

bool CTimelineBaseTrack::ShowClickedClipInfo() {
    CComponentBase* clicked = nullptr;
    {
        CLockGuard g(lock, 0);
        for (auto& v : clipViews)
            if (v->selectState == 2) {
                clicked = v.get();
                break;
            }
    }
    // Called after the guarded block, so ShowInfo does not run under the lock taken above.
    if (clicked) clicked->ShowInfo();
    return clicked != nullptr;
}

// ---- gaps and scrubbing ------------------------------------------------------------

int CTimelineBaseTrack::GapAtX(int x, int64_t* start, int64_t* end) {
    // This 0 equals the answer for a free frame, and the gap fields keep their last values.
    if (!start || !end) return 0;
    const float ppf = pixelsPerFrame != 0 ? pixelsPerFrame : 1.0f;
    // Adding 0.499 before the cut rounds to the nearest frame, with an exact half going down. At 4
    // pixels per frame, 200 pixels give 50.499 and so frame 50, 202 give 50.999 and still 50, and
    // 203 give 51.249 and so 51.
    const auto frame = static_cast<int64_t>(
        static_cast<float>(x - Rect().left + scrollX - headerWidth - 1) / ppf + 0.499f);
    TimelineDragContext& ctx = DragContext();
    ObjectId prev = 0, next = 0;
    const int covered = ClipTimesAt(&track, frame, start, end, &prev, &next);
    // The neighbours go into the shared drag record because OnMouseMove uses them to tell whether
    // the dragged clip itself borders this gap.
    ctx.gapPrevClipId = prev;
    ctx.gapNextClipId = next;
    gapLength = std::llabs(*end - *start);
    gapStart = *start;
    gapEnd = *end;
    // Marks the middle two fifths, limits excluded. For a gap of 100..200 the middle is 150 and a
    // fifth is 20, so frames 131 to 169 count. A gap shorter than 5 frames has a fifth of 0 and
    // does not qualify at any frame.
    const int64_t mid = *start + gapLength / 2, fifth = gapLength / 5;
    gapNearMiddle = mid - fifth < frame && frame < mid + fifth ? 1 : 0;
    return covered;
}

void CTimelineBaseTrack::ShowGapInfo(int x) {
    CTimelineTool* bar = TransportBarInstance.load();
    int64_t s = 0, e = 0;
    // Must run before the test for the bar: it also refreshes the gap fields and neighbour ids
    // that OnMouseMove reads next, with or without a bar to show them.
    const int covered = GapAtX(x, &s, &e);
    if (!bar) return;
    if (covered) {
        bar->SetInfoText("", "");
        return;
    }
    const double offset = bar->StartOffsetMs();
    char values[160];
    std::snprintf(values, sizeof values, "%s  %s  %s", Tc(static_cast<double>(s), offset).c_str(),
                  Tc(static_cast<double>(e), offset).c_str(),
                  Tc(static_cast<double>(gapLength), 0).c_str());
    bar->SetInfoText("Gap Start            Gap Stop            Duration ", values);
}

void CTimelineBaseTrack::ScrubTo(int value, bool relative) {
    TimelineDragContext& ctx = DragContext();
    const int state = Shared().editState;
    AppPlayKernel* k = Kernel();
    const bool seek = k && !noKernelSeek && state != kEditMove;
    // The kernel's frame is the cursor frame plus nearEdgeOffset, so the offset is taken off here
    // and added again for the seek. This start value stands when the scale is 0; a relative seek
    // builds on it, while a relative step without a seek counts from the recorded cursor frame.
    double f = seek ? std::trunc(static_cast<double>(k->GetFrame()) - ctx.nearEdgeOffset)
                    : std::trunc(ctx.nearEdgeOffset);
    if (pixelsPerFrame != 0) {
        if (relative)
            f = seek ? f + value : ctx.cursorFrame + value;
        else
            f = std::trunc(static_cast<double>(
                               static_cast<float>(value - Rect().left + scrollX - headerWidth - 1) /
                               pixelsPerFrame) +
                           0.499);
    }
    // Recorded before the kernel test, so a row without a kernel still follows the pointer.
    ctx.cursorFrame = ctx.clickFrame = f;
    if (!k) return;
    // Comes before the comparison, so a scrub to the frame already shown still pauses the kernel,
    // though it then neither seeks nor posts a cursor update.
    if (seek) k->Pause();
    if (std::trunc(static_cast<double>(k->GetFrame())) == f + ctx.nearEdgeOffset) return;
    if (seek) {
        k->BeginScrub(0);
        k->SeekFrames(f + ctx.nearEdgeOffset);
    }
    // Also reached without a seek: during a move the cursor is redrawn from the drag record while
    // the kernel stays put.
    PostToOwner(GetOwnerWnd(), kUpdateCursor, false);
}

int CTimelineBaseTrack::OnMouseWheel(unsigned flags, int delta) {
    if (Shared().editState != kEditIdle || (flags & kMkMButton)) return 0;
    // Part steps are dropped, not saved up: a delta of 60 gives 0 frames and -180 gives -1. The
    // wheel still counts as handled then.
    ScrubTo(static_cast<int>(std::trunc(delta / 120.0)), true);
    return 1;
}

// ---- mouse ---------------------------------------------------------------------------

void CTimelineBaseTrack::ZoomToolPress(int x) {
    TimelineDragContext& ctx = DragContext();
    SetCursorId(1093);
    ctx.clickFrame = 0;
    if (pixelsPerFrame != 0) {
        // clickFrameSet is raised just when the scale allows a frame to be worked out; with a
        // scale of 0 the frame is 0 and the flag stays as it was.
        ctx.clickFrameSet = 1;
        // x is relative to the row's left edge here, unlike in ScrubTo. With scroll 0, header 138
        // and 4 pixels per frame, x 239 gives 100 / 4 + 0.499 = 25.499, fraction kept.
        ctx.clickFrame = (scrollX - headerWidth + x - 1) / pixelsPerFrame + 0.499;
    }
}

void CTimelineBaseTrack::OnLButtonDown(unsigned flags, KitPoint pt) {
    Shared().autoScrollHoldCount = 0;
    const int state = Shared().editState;
    TimelineDragContext& ctx = DragContext();
    if (state == kEditExport) return SetCursorId(0);
    const int x = pt.x - Rect().left;
    if (state == kEditZoomTool) return ZoomToolPress(x);
    if (x > headerWidth) {
        // Every view under the point takes a left press: overlapping clips
        // are all pressed.
        std::vector<std::pair<CComponentBase*, KitPoint>> hit;
        {
            // Hits are gathered under the lock and pressed after it is released, with the local
            // points already worked out. Views off the point drop their level point selection in
            // the same pass.
            CLockGuard g(lock, 0);
            for (auto& v : clipViews) {
                KitPoint local{};
                if (v->HitTest(pt.x, pt.y, &local))
                    hit.emplace_back(v.get(), local);
                else
                    v->UnselectLevelPoints();
            }
        }
        for (auto& [v, local] : hit) Handling(v)->OnLButtonDown(flags, local);
        if (!hit.empty()) return;
    }
    // ctx is a reference, so this clears the record shared by the rows. It has to follow the clip
    // branch, whose return leaves the record to the clip views, and come before the new gesture
    // writes its start values.
    ctx = TimelineDragContext{};
    ctx.startTrack = ctx.cursorTrack = trackIndex;
    if (x < headerWidth) {
        if (HandleHeaderButtons(flags, pt, kLButtonDown)) return;
        // With a header 138 wide, 0..37 belongs to the buttons and the label, and a press on
        // 38..137 starts the resize.
        if (x <= kHeaderHandleX) return;
        // Sent, not posted, so the selection is cleared before the resize state is set.
        PostToOwner(GetOwnerWnd(), kUnselectAll, true);
        ctx.resizeTrack = ctx.startTrack;
        Shared().editState = kEditResizeTrack;
        SetCursorId(109);
        KitRect screen;
        GetWindowRect(&screen);
        // OnMouseMove forms resizeCurrentY in the same way. The difference of the two is the drag
        // distance that MoveResizeTrack and EndResizeTrack turn into a height, so both formulas
        // must change together.
        ctx.resizeStartY = pt.y - Rect().top + screen.top;
        PostToOwner(GetOwnerWnd(), kStartResizeTrack, false);
        return;
    }
    if (flags & kMkShift) {
        Shared().editState = kEditRubberBand;
        // Both corners start at the press, so the band is empty until the pointer moves.
        ctx.bandAnchor[0] = ctx.bandPoint[0] = pt.x;
        ctx.bandAnchor[1] = ctx.bandPoint[1] = pt.y;
        PostToOwner(GetOwnerWnd(), kStartMultiSel, true);
    } else if (!(flags & kMkControl)) {
        // With Ctrl held nothing happens on the empty area, which keeps the selection for adding
        // more clips.
        PostToOwner(GetOwnerWnd(), kUnselectAll, true);
        Shared().editState = kEditScrub;
        SetCursorId(108);
        // At x equal to headerWidth the scrub state begins but the play position stays where it
        // is.
        if (x > headerWidth) ScrubTo(pt.x, false);
    }
}

void CTimelineBaseTrack::OnLButtonUp(unsigned flags, KitPoint pt) {
    TimelineDragContext& ctx = DragContext();
    QWidget* owner = GetOwnerWnd();
    if (pt.x - Rect().left > headerWidth) {
        // A drop from an external source ends in the paste command instead of the clip view's
        // release, and this path leaves the edit state at kEditMove.
        if (Shared().editState == kEditMove && ctx.externalSource != 0) {
            ctx.nearEdgeOffset = -120.0;
            PostToOwner(owner, kPasteFromRepository, false);
            return;
        }
        KitPoint local{};
        if (CComponentBase* v = ClipViewUnder(pt, &local)) Handling(v)->OnLButtonUp(flags, local);
    }
    // Read after the clip view has had the release, since its handler can change the shared state.
    int state = Shared().editState;
    // Sent at once so that the level edit is finished while the state is still kEditLevel; the
    // state is read again below for the same reason.
    if (state == kEditLevel) PostToOwner(owner, kLevelEndMove, true);
    if (state == kEditResizeTrack) PostToOwner(owner, kEndResizeTrack, false);
    if (state == kEditRubberBand) {
        PostToOwner(owner, kEndMultiSel, false);
        return;
    }
    ctx.cursorTrack = trackIndex;
    state = Shared().editState;
    if (state != kEditMove && state != kEditLevel)
        if (const int end = EndCommandOf(state)) PostToOwner(owner, end, false);
    state = Shared().editState;
    if (state == kEditMove) {
        // A release over the header skips the first test for an external source, so it is repeated
        // here.
        if (ctx.externalSource != 0) {
            ctx.nearEdgeOffset = -120.0;
            PostToOwner(owner, kPasteFromRepository, false);
            return;
        }
        PostToOwner(owner, kEndMove, false);
    }
    // Posted commands run later, when the state is already idle, so their handlers cannot tell the
    // gesture from editState and need the drag record.
    Shared().editState = kEditIdle;
}

int CTimelineBaseTrack::OnMouseMove(unsigned flags, KitPoint pt) {
    // Comes first so the header buttons see each move, whatever gesture is running.
    if (HandleHeaderButtons(flags, pt, kMouseMove)) return 1;
    TimelineDragContext& ctx = DragContext();
    const int x = pt.x - Rect().left;
    const int state = Shared().editState;
    QWidget* owner = GetOwnerWnd();
    if (x > headerWidth) {
        KitPoint local{};
        if (CComponentBase* v = ClipViewUnder(pt, &local)) {
            // The track under the pointer is this one, also over a clip.
            if (state == kEditMove) ctx.cursorTrack = trackIndex;
            // The clip view takes over here, so the gap display, the scrub and the update commands
            // further down apply to moves off this row's clips.
            Handling(v)->OnMouseMove(flags, local);
            return 1;
        }
    }
    if (state == kEditZoomTool) {
        SetCursorId(1093);
        return 1;
    }
    if (state == kEditLevel || state == kEditMarkDrag || state == kEditZoomDrag) return 1;
    if (x < headerWidth) {
        if (x > kHeaderHandleX) {
            SetCursorId(109);
            if (ctx.resizeTrack != ctx.startTrack) return 1;
        } else {
            SetCursorId(0);
        }
        if (state == kEditResizeTrack) {
            SetCursorId(109);
            KitRect screen;
            GetWindowRect(&screen);
            ctx.resizeCurrentY = pt.y - Rect().top + screen.top;
            PostToOwner(owner, kMoveResizeTrack, false);
        }
        return 1;
    }
    // A press may wander 2 pixels on either axis and stay a click: from x 300, 302 does nothing
    // and 303 starts the move. Clearing dragArmed keeps kStartMove from being posted again on the
    // next move.
    if (ctx.dragArmed == 1 &&
        (std::abs(pt.x - ctx.clickPoint[0]) > 2 || std::abs(pt.y - ctx.clickPoint[1]) > 2)) {
        ctx.dragArmed = 0;
        Shared().autoScrollHoldCount = 0;
        SetCursorId(104);
        PostToOwner(owner, kStartMove, false);
        return 1;
    }
    if (state == kEditRubberBand) {
        ctx.bandPoint[0] = pt.x;
        ctx.bandPoint[1] = pt.y;
        PostToOwner(owner, kUpdateMultiSel, false);
        return 1;
    }
    ctx.cursorTrack = trackIndex;
    // A trim shows the clicked clip and skips ShowGapInfo, so the flag copied below is then the
    // one from the last gap search.
    if (state == kEditTrimIn || state == kEditTrimOut)
        ShowClickedClipInfo();
    else
        ShowGapInfo(pt.x);
    ctx.gapNearMiddle = gapNearMiddle;
    if (state != kEditIdle) ScrubTo(pt.x, false);
    int cursor = 0;
    if (state == kEditScrub) cursor = 108;
    if (state == kEditGroupMove) cursor = 161;
    const int kind = track.header.kind;
    // Decides whether this row takes part in the gesture. With commitOnEnd set, kinds below 5 stop
    // here with just a cursor; without it, kind 5 does.
    if (ctx.commitOnEnd ? kind < 5 : kind == 5) {
        SetCursorId(cursor);
        return 1;
    }
    switch (state) {
    case kEditVarIn:
        cursor = 1100;
        PostToOwner(owner, kUpdateSetVarIn, false);
        break;
    case kEditVarOut:
        cursor = 1100;
        PostToOwner(owner, kUpdateSetVarOut, false);
        break;
    case kEditTrimIn:
        cursor = 105;
        PostToOwner(owner, kUpdateSetIn, false);
        break;
    case kEditTrimOut:
        cursor = 106;
        PostToOwner(owner, kUpdateSetOut, false);
        break;
    case kEditMove: {
        cursor = 104;
        // Cleared on each move so that an offer made over one gap does not last after the pointer
        // leaves it.
        ctx.dropMode = 0;
        ctx.gapStartFrame = ctx.gapEndFrame = 0;
        if (ctx.status > 1 && ctx.singleClip != 0 && ctx.singleDuration > 0 &&
            AcceptsKind(ctx.singleKind)) {
            // gapLength was set by ShowGapInfo above for this same x. It is turned into whole
            // milliseconds to compare with singleDuration.
            const double gapMs = std::trunc(FramesToMs(static_cast<double>(gapLength)));
            // A frame inside a clip is no gap: nothing would fit there.
            int64_t s = 0, e = 0;
            const bool covered = GapAtX(pt.x, &s, &e) != 0;
            // The offer is for a clip too long for the gap: with a gap of 4000 ms, a clip of 6000
            // ms gets dropMode 1 and the gap's frames, one of 3000 ms does not. A gap next to the
            // dragged clip is left out, as moving that clip changes the gap.
            if (!covered && ctx.externalSource == 0 && ctx.singleId != ctx.gapNextClipId &&
                ctx.singleId != ctx.gapPrevClipId && ctx.singleDuration > gapMs) {
                cursor = 1102;
                ctx.dropMode = 1;
                ctx.gapStartFrame = static_cast<double>(gapStart);
                ctx.gapEndFrame = static_cast<double>(gapEnd);
            }
        }
        PostToOwner(owner, kUpdateMove, false);
        break;
    }
    case kEditScissor: PostToOwner(owner, kUpdateScissor, false); break;
    case kEditGroupMove: PostToOwner(owner, kUpdateMoveGroup, false); break;
    default: break;
    }
    // A status above 1 overrides the cursor chosen by the state, except for the gap offer's 1102.
    if (cursor != 1102 && ctx.status > 1) cursor = 107;
    SetCursorId(cursor);
    return 1;
}

void CTimelineBaseTrack::OnRButtonDown(unsigned flags, KitPoint pt) {
    Shared().autoScrollHoldCount = 0;
    TimelineDragContext& ctx = DragContext();
    const int x = pt.x - Rect().left;
    if (Shared().editState == kEditZoomTool) return ZoomToolPress(x);
    if (x > headerWidth) {
        KitPoint local{};
        if (CComponentBase* v = ClipViewUnder(pt, &local)) {
            Handling(v)->OnRButtonDown(flags, local);
            return;
        }
    }
    // Frozen for the menu, because later mouse moves search again and overwrite gapStart and
    // gapEnd.
    ctx.menuGapStart = static_cast<double>(gapStart);
    ctx.menuGapEnd = static_cast<double>(gapEnd);
}

void CTimelineBaseTrack::OnRButtonUp(unsigned flags, KitPoint pt) {
    if (pt.x - Rect().left > headerWidth) {
        KitPoint local{};
        if (CComponentBase* v = ClipViewUnder(pt, &local)) {
            Handling(v)->OnRButtonUp(flags, local);
            return;
        }
    }
    if (DragContext().externalSource != 2) ShowTimelineMenu(180, GetOwnerWnd());
}

void CTimelineEffectTrack::OnRButtonUp(unsigned, KitPoint pt) {
    // The menu's Paste Transition works at the frame and row of the click.
    TimelineDragContext& ctx = DragContext();
    ctx.startTrack = ctx.cursorTrack = trackIndex;
    const int x = pt.x - Rect().left;
    // CTimelineClipTools::PasteTransition reads startTrack and clickFrame from the drag record, so
    // both must be set before the menu opens. With a scale of 0 the old clickFrame stays.
    if (pixelsPerFrame != 0)
        ctx.clickFrame = std::trunc((scrollX - headerWidth + x - 1) / pixelsPerFrame + 0.499);
    if (ctx.externalSource != 2) ShowTimelineMenu(154, GetOwnerWnd());
}

void CTimelineBaseTrack::OnLButtonDblClk(unsigned flags, KitPoint pt) {
    if (pt.x - Rect().left <= headerWidth) return;
    KitPoint local{};
    if (CComponentBase* v = ClipViewUnder(pt, &local)) Handling(v)->OnLButtonDblClk(flags, local);
}
