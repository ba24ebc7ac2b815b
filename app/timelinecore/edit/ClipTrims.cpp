// In and out points: plain trims keep the media glued to timeline time,
// variable trims keep the media part and change the speed.
#include <cmath>

#include "app/model/Project.h"
#include "app/timelinecore/edit/ClipEditor.h"

namespace hx::tl {

namespace {

// The scan starts from 0, so an empty list, or one whose clips all end below zero, gives 0. Null
// slots are skipped.
double LastOut(CComponentList& list) {
    double v = 0;
    for (const CComponent* c : list.RawArray())
        if (c) v = std::max(v, +c->header.timelineEnd);
    return v;
}

// The flag lets the first clip replace the initial 0, which would otherwise beat every positive
// start. With starts 500 and 300 the result is 300; an empty list gives 0.
double FirstIn(CComponentList& list) {
    double v = 0;
    bool first = true;
    for (const CComponent* c : list.RawArray())
        if (c && (first || c->header.timelineStart < v)) {
            v = c->header.timelineStart;
            first = false;
        }
    return v;
}

}  // namespace

// Ties the trim binding to the edit mode: one callback makes the binding, the other undoes it. The
// undo callback holds its own copies of the hook and of the flag pointer, so it doesn't reach
// through this editor when it runs.
void ClipEditor::BindForMode(int mode, CComponentList& clips, int edge) {
    if (!hooks.setTrimBindings) return;
    Shared().editState.Hold(
        mode, this,
        [&] {
            hooks.setTrimBindings(clips, edge);
            *m_pBound = true;
        },
        [unbind = hooks.setTrimBindings, bound = m_pBound] {
            *bound = false;
            // An empty list with edge -1 is how the hook is told to let go; StartTrim passes 1 for
            // the out edge and 0 for the in edge.
            CComponentList none;
            unbind(none, -1);
        });
}

void ClipEditor::EndBoundMode() {
    // A window's own state may have gone before it (and let the binding go).
    if (*m_pBound) Shared().editState.EndHeldBy(this, kEditIdle);
}

void ClipEditor::SeekPlayer(int64_t frame) {
    if (EditState() == kEditMove || !hooks.seekKernelFrames) return;
    hooks.seekKernelFrames(frame);
}

// Sets up what UpdateTrim works from: the selected clips, the other clips as obstacles, and a
// gesture list that starts equal to the selection. That gesture list is the fallback for a refused
// step and what EndTrim finally stores.
void ClipEditor::StartTrim(bool out, bool variable) {
    TimelineDragContext& ctx = DragContext();
    CComponentList a, b;
    CollectSelectedClips(&a, false);
    CollectSelectedClips(&b, true);
    ctx.rangeFirstIn = FirstIn(a);
    ctx.rangeLastOut = LastOut(a);
    double ms = 0;
    const bool kernel = hooks.playPositionMs && hooks.playPositionMs(&ms);
    // EndTrim seeks back to this frame. Without a position from the player, the anchor frame
    // stands in.
    ctx.playFrame = kernel ? static_cast<double>(MsToFrame(ms)) : ctx.anchorFrame;
    if (!variable) {
        ctx.editKind = 1;
        ctx.trimActive = 1;
        CComponent* first = a.GetAt(0);
        ctx.editMediaFrame = first && kernel ? first->TimelineToMediaFrame(ms) : 0;
    }
    const int mode =
        variable ? (out ? kEditVarOut : kEditVarIn) : (out ? kEditTrimOut : kEditTrimIn);
    SetEditState(mode);
    CopyClipList(SelectedClipList(), a);
    CopyClipList(UnselectedClipList(), b);
    CopyClipList(GestureStartClipList(), a);
    if (!variable) BindForMode(mode, a, out ? 1 : 0);
    // Differs from any frame at or after zero, so the first UpdateTrim there repaints.
    m_nRememberedTrimFrame = -1;
}

// Runs for each step of the drag. It limits the cursor, snaps it, applies the shift to a working
// list, then checks that list against the unselected clips and either keeps the step or goes back
// to the last good one.
void ClipEditor::UpdateTrim(bool out, bool variable) {
    TimelineDragContext& ctx = DragContext();
    CComponentList work;
    {
        CComponentList& s = SelectedClipList();
        CLockGuard g(s.m_LockA, 0);
        work.CopyFrom(s);
    }
    if (work.IsEmpty()) return;
    // Measured from the anchor, so this is the shift of the whole drag and not the step since the
    // last call. It fits the working list, which is filled from the selected clips each time.
    auto shiftFrames = [&] {
        return static_cast<int64_t>(std::trunc(ctx.cursorFrame - ctx.anchorFrame));
    };
    int64_t shift = shiftFrames();
    ctx.status = 0;
    CComponent* first = work.GetAt(0);
    double playMs = 0;
    if (!variable && hooks.playPositionMs && hooks.playPositionMs(&playMs))
        ctx.editMediaFrame = first->TimelineToMediaFrame(playMs);

    // Keep one frame of every clip.
    for (const CComponent* c : work.RawArray()) {
        const int64_t len = MsToFrame(c->header.timelineEnd) - MsToFrame(c->header.timelineStart);
        // The frames a clip can still lose while keeping one. Trimming the out edge of a 10-frame
        // clip by -12 gives 10 - 12 - 1 = -3, so the cursor moves forward 3 frames, the shift
        // becomes -9 and one frame remains.
        const int64_t left = out ? len + shift - 1 : len - shift - 1;
        if (left > 0) continue;
        ctx.cursorFrame += out ? static_cast<double>(-left) : static_cast<double>(left);
        ctx.status = 1;
        if (!variable) break;
        // Later clips are measured against the shift already cut back for this one.
        shift = shiftFrames();
    }

    if (!KeyDown(kVkControl)) {
        // Holding Ctrl turns snapping off. A negative result means there is nothing to snap to.
        const double snap = FindSnapFrame(ctx.cursorFrame, &UnselectedClipList());
        if (snap >= 0) {
            ctx.cursorFrame = snap;
            SeekPlayer(static_cast<int64_t>(snap));
        }
    }

    // Snapping may have moved the cursor, so the earlier shift no longer holds.
    shift = shiftFrames();
    const auto shiftMs = static_cast<int64_t>(std::trunc(FrameToMs(static_cast<double>(shift))));
    // Read before the edges move, because the cursor correction after the loop needs the old
    // position.
    const double firstEdge = out ? first->header.timelineEnd : first->header.timelineStart;
    const int n = work.GetSize();
    for (CComponent* c : work.RawArray()) {
        const double edge = out ? c->header.timelineEnd : c->header.timelineStart;
        const auto to = static_cast<int64_t>(edge) + shiftMs;
        if (variable)
            out ? c->LimitVarOut(to) : c->LimitVarIn(to);
        else
            out ? c->SetTrimOut(to) : c->SetTrimIn(to);
    }
    // The cursor follows the edge of the first clip (held back by its limits).
    if (!variable || n == 1) {
        const double edge = out ? first->header.timelineEnd : first->header.timelineStart;
        // If limits let the edge move only 4 frames of a 10-frame drag, the cursor ends 4 frames
        // from the anchor.
        ctx.cursorFrame =
            ctx.anchorFrame + static_cast<double>(MsToFrame(edge) - MsToFrame(firstEdge));
    }

    // Only 2 rejects the step, and then the last accepted clips are written back. Any other
    // nonzero result keeps the step but marks the status.
    const int refused = CheckOverlaps(&work, &UnselectedClipList(), nullptr, false);
    if (refused != 0) ctx.status = 1;
    SeekPlayer(static_cast<int64_t>(ctx.nearEdgeOffset + ctx.cursorFrame));
    if (refused == 2) {
        WriteBackClips(GestureStartClipList());
        ctx.status = 2;
    } else {
        // An accepted step becomes the new fallback for the next refusal.
        CopyClipList(GestureStartClipList(), work);
        WriteBackClips(work);
    }
    const int now = static_cast<int>(std::trunc(ctx.cursorFrame));
    // Mouse moves within the same whole frame cause no repaint.
    if (now != m_nRememberedTrimFrame) {
        Repaint();
        if (ctx.status == 0 && !variable) Post(kCmdUpdateTimeBand);
    }
    m_nRememberedTrimFrame = now;
}

// Commits the last step UpdateTrim accepted, not the last one tried. The edit state returns to
// idle before the project check, so the gesture ends even with no project to store into.
void ClipEditor::EndTrim(bool out, bool variable) {
    TimelineDragContext& ctx = DragContext();
    CComponentList& done = GestureStartClipList();
    WriteBackClips(done);
    ctx.status = 0;
    SetEditState(kEditIdle);
    if (variable) VarTrimMode() = 0;
    if (!m_pProject) return;
    RecordUndo(out ? "Trim Out" : "Trim In");
    CComponentList copy;
    copy.CopyFrom(done);
    StoreAndRefetch(copy, false);
    if (!variable) RebindImageAndTitleClips(&copy);
    Notify();
    if (!variable) ReselectClips(copy);
    Repaint();
    SeekPlayer(static_cast<int64_t>(ctx.playFrame));
    if (!variable) {
        ctx.editKind = 0;
        ctx.trimActive = 0;
        Post(kCmdUpdateTimeBand);
    }
}

// Without a project the gesture list is left empty.
void ClipEditor::ReloadTrimFamily(const CComponent& trimClip) {
    CComponentList& g = GestureStartClipList();
    g.RemoveAll();
    if (!m_pProject) return;
    CollectLinkedClips(trimClip.header.id, trimClip.header.linkId, trimClip.header.kind, &g, true);
}

// Carries a changed media range from one clip to its linked clips. loadedCopy holds the values
// from before the change, and the shifts are the difference between the two.
void ClipEditor::UpdateFromTrimClip(const CComponent& trimClip, CComponent& loadedCopy) {
    CComponentList& family = GestureStartClipList();
    family.RemoveAll();
    if (!m_pProject) return;
    CollectLinkedClips(trimClip.header.id, trimClip.header.linkId, trimClip.header.kind, &family,
                       true);
    const double newIn = trimClip.header.mediaIn, newDur = trimClip.header.mediaLength;
    const double oldIn = loadedCopy.header.mediaIn, oldDur = loadedCopy.header.mediaLength;
    const double inShift = std::trunc(newIn - oldIn);
    // With in 1000 and length 5000 changed to in 1500 and length 4000, inShift is 500 and endShift
    // is 5500 - 6000 = -500.
    const double endShift = std::trunc(std::trunc(newIn + newDur) - (oldIn + oldDur));
    CComponentList edited;
    edited.CopyFrom(family);
    for (CComponent* c : edited.RawArray()) {
        c->header.mediaIn = newIn;
        c->header.mediaLength = newDur;
        if (c->header.id == trimClip.header.id) c->marks.CopyFrom(trimClip.marks);
        if (preservePositionOnTrim) {
            // The start stays put and the end takes the whole change in length, -1000 in the
            // example above. The other branch moves both edges and shortens the clip by the same
            // amount.
            c->header.timelineEnd += endShift - inShift;
        } else {
            c->header.timelineStart += inShift;
            c->header.timelineEnd += endShift;
        }
    }
    CComponentList others;
    CollectClipsNotInList(&edited, &others);
    // A collision refuses the edit for the whole family, before anything is written back or
    // stored.
    if (CheckOverlaps(&edited, &others, nullptr, false) == 2) {
        Warn(kObjectCollision);
        return;
    }
    family.CopyFrom(edited);
    WriteBackClips(edited);
    // The next call measures its shifts from this accepted edit.
    loadedCopy.CopyFrom(trimClip);
    DragContext().status = 0;
    SetEditState(kEditIdle);
    RecordUndo("Trim Clip");
    StoreAndRefetch(edited, false);
    Notify();
    Repaint();
}

}  // namespace hx::tl
