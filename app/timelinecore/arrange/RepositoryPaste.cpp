#include "app/timelinecore/arrange/RepositoryPaste.h"

#include <cmath>

#include "app/model/Project.h"

namespace hx::tl {
namespace {

void Replace(CComponentList& target, const CComponentList& source) {
    CLockGuard g(target.m_LockA, 0);
    target.CopyFrom(source);
}

int FirstAcceptingTrack(CTimeline& w, int kind) {
    for (int i = 0; i < w.tracks.GetSize(); ++i)
        if (TrackAcceptsClip(w.tracks.GetAt(i), kind)) return i;
    return -1;
}

bool OnAcceptingTrack(CTimeline& w, const CComponent& c) {
    return c.trackIndex >= 0 && c.trackIndex < w.tracks.GetSize() &&
        TrackAcceptsClip(w.tracks.GetAt(c.trackIndex), c.header.kind);
}

// Unselecting every clip also empties the gesture's list, which holds the
// handed-over clips here: they are kept.
void UnselectAllKeepingHandedOver(ClipEditor& e) {
    CComponentList keep;
    {
        CComponentList& dragged = SelectedClipList();
        CLockGuard a(dragged.m_LockA, 0);
        keep.CopyFrom(dragged);
    }
    e.UnselectAllClips();
    Replace(SelectedClipList(), keep);
}

}  // namespace

bool RepositoryPaste::LengthenFor(double fromMs, double spanMs) {
    CTimeline& w = m_E.Working();
    if (fromMs + spanMs < w.header.length) return false;
    w.header.length += spanMs;
    if (CProject* p = m_E.Project()) p->StoreTimeline(&w);
    m_A.Notify();
    m_E.Refetch();
    if (setPlayRange) setPlayRange(w.header.length);
    return true;
}

void RepositoryPaste::StartMoveBegin() {
    UnselectAllKeepingHandedOver(m_E);
    m_A.Repaint();
    CComponentList u;
    m_E.CollectSelectedClips(&u, true);
    Replace(UnselectedClipList(), u);
    TimelineDragContext& dc = DragContext();
    CTimeline& w = m_E.Working();
    int first = -1;
    {
        CComponentList& dragged = SelectedClipList();
        CLockGuard a(dragged.m_LockA, 0);
        for (CComponent* c : dragged.RawArray()) {
            const int t = c ? FirstAcceptingTrack(w, c->header.kind) : -1;
            if (t < 0) continue;
            c->trackIndex = t + c->header.trackOffset;
            if (first < 0) first = t;
        }
    }
    if (first >= 0) dc.startTrack = first;
    m_E.BuildObstacles();
    // The drag runs as a move of the clips from outside.
    dc.externalSource = 1;
    m_E.SetEditState(kEditMove);
}

int RepositoryPaste::PasteDraggedClips(bool trial) {
    TimelineDragContext& dc = DragContext();
    CComponentList& dragged = SelectedClipList();
    CComponentList l;
    int64_t first = 0, last = 0;
    {
        CLockGuard a(dragged.m_LockA, 0);
        if (dragged.IsEmpty()) return 0;
        m_A.RecordUndo("Paste");
        dragged.GetTimeRange(&first, &last);
        l.CopyFrom(dragged);
    }
    const auto span = static_cast<double>(last - first);
    {
        CComponentList& moved = MovedClipList();
        CLockGuard g(moved.m_LockA, 0);
        moved.RemoveAll();
    }
    dc.startTrack = dc.cursorTrack;
    dc.grabOffset = 0;
    m_E.Refetch();
    UnselectAllKeepingHandedOver(m_E);
    CComponentList u;
    m_E.CollectSelectedClips(&u, true);

    if (dc.dropMode == 1 || dc.dropMode == 2) {
        Replace(dragged, l);
        Replace(UnselectedClipList(), u);
        if (dc.dropMode == 1)
            m_E.ApplyClipMove();
        else
            m_E.ReplaceClips();
        m_A.SeekFrames(static_cast<int64_t>(dc.clickFrame));
        return 0;
    }
    // The drag is over: the views show the timeline again, not ghosts.
    m_E.SetEditState(kEditIdle);
    if (markMissing) markMissing(l);

    // The earliest clip lands on the pointer's frame; the clip on the
    // highest track decides the track of its family.
    const CComponent* earliest = nullptr;
    const CComponent* highest = nullptr;
    for (const CComponent* c : l.RawArray()) {
        if (!earliest || c->header.timelineStart < earliest->header.timelineStart) earliest = c;
        if (!highest || c->trackIndex < highest->trackIndex) highest = c;
    }
    const int below = earliest->trackIndex - highest->trackIndex;
    const double startMs = earliest->header.timelineStart;
    const int leadKind = highest->header.kind;

    const double clickMs = FrameToMs(dc.clickFrame);
    const bool lengthened = LengthenFor(clickMs, span);
    CTimeline& w = m_E.Working();
    const int t = dc.startTrack - below;
    const int target =
        t >= 0 && t < w.tracks.GetSize() && TrackAcceptsClip(w.tracks.GetAt(t), leadKind)
        ? t
        : FirstAcceptingTrack(w, leadKind);
    for (CComponent* c : l.RawArray()) {
        c->header.timelineStart += clickMs - startMs;
        c->header.timelineEnd += clickMs - startMs;
        const int base = ClipKindsCompatible(c->header.kind, leadKind)
            ? target
            : FirstAcceptingTrack(w, c->header.kind);
        c->trackIndex = base < 0 ? -1 : base + c->header.trackOffset;
    }
    // A clip with no track of its family (or a stream beyond the last such
    // track) cannot be placed: it is left out with its partners.
    int r = 0;
    for (int i = 0; i < l.GetSize();) {
        const CComponent* c = l.GetAt(i);
        if (OnAcceptingTrack(w, *c)) {
            ++i;
            continue;
        }
        const int before = l.GetSize();
        l.RemoveById(c->header.id, true);
        r += before - l.GetSize();
        i = 0;
    }
    const bool overflow = !l.IsEmpty() && FitPastedAvPair(m_E, l, u);
    r += m_E.RetimeClipsForPaste(&l, &u, false);
    dc.status = 0;
    if (!(trial && r != 0)) {
        if (overflow) {
            dc.status = 1;
        } else {
            if (r != 0) dc.status = 1;
            if (!l.IsEmpty()) {
                for (CComponent* c : l.RawArray()) c->selection = 1;
                m_E.AddClipsToTimeline(&l, true);
                m_E.ReselectClips(l);
            }
        }
        if (m_E.hooks.syncRepository) m_E.hooks.syncRepository();
        m_A.Repaint();
        m_A.Post(kCmdShowTimelineWindow);
        // Clips refused where they were let go: the operator is told why
        // they did not land (a trial's caller says it once for its attempts).
        if (!trial && dc.status == 1) m_A.Warn(kCollidedRemoved);
    }
    if (lengthened) {
        m_A.Post(kCmdZoomChange);
        m_A.Post(kCmdUpdateTimelineList);
    }
    if (overflow && !(trial && r != 0)) return 2;
    return r;
}

int RepositoryPaste::PasteDropped() {
    TimelineDragContext& dc = DragContext();
    // The outline moved the handed-over clips by the whole frames between
    // the press and the snapped pointer; the earliest lands that far on.
    int64_t first = 0, last = 0;
    {
        CComponentList& dragged = SelectedClipList();
        CLockGuard a(dragged.m_LockA, 0);
        if (dragged.IsEmpty()) return 0;
        dragged.GetTimeRange(&first, &last);
    }
    const double shift = std::trunc(dc.cursorFrame - dc.anchorFrame);
    dc.clickFrame = static_cast<double>(MsToFrame(static_cast<double>(first))) + shift;
    return PasteDraggedClips(false);
}

bool RepositoryPaste::ApplySpeedOptions(int mode) {
    CComponentList& dragged = SelectedClipList();
    if ((mode & 1) != 0) {
        // A cancelled speed dialog ends the command.
        int answer = 1;
        const auto ask = m_E.hooks.askSpeed;
        if (ask) m_E.hooks.askSpeed = [&answer, &ask](SpeedChoice& c) { return answer = ask(c); };
        const int result = m_E.CopyFromRepositoryWithSpeed(&dragged, true);
        m_E.hooks.askSpeed = ask;
        if (result < 0 || answer != 1) return false;
    }
    if ((mode & (4 | 16)) != 0) {
        m_A.GoToEnd();
        if (m_E.LoadSpeedDialogDefaults(&dragged, true) < 0) return false;
    }
    return true;
}

bool RepositoryPaste::CopyFromRepository() {
    CComponentList& dragged = SelectedClipList();
    {
        CLockGuard a(dragged.m_LockA, 0);
        if (dragged.IsEmpty()) return false;
    }
    const int mode = RepositoryCopyMode();
    if (!ApplySpeedOptions(mode)) return false;
    CComponentList l;
    int64_t first = 0, last = 0;
    {
        CLockGuard a(dragged.m_LockA, 0);
        l.CopyFrom(dragged);
        dragged.GetTimeRange(&first, &last);
    }
    if (l.IsEmpty()) return false;  // the speed step keeps no sound-only clips
    const auto span = static_cast<double>(last - first);
    const int64_t spanFrames = MsToFrame(span);

    TimelineDragContext& dc = DragContext();
    double posMs = 0;
    if (!m_A.PlayMs(&posMs)) posMs = 0;
    int64_t pos = MsToFrame(posMs);
    // Placed from the first track of each family, whatever the pointer
    // last crossed; never as a gap insert or a replace.
    auto aim = [&dc](int64_t frame) {
        dc.startTrack = dc.cursorTrack = 0;
        dc.grabOffset = 0;
        dc.dropMode = 0;
        dc.clickFrame = static_cast<double>(frame);
    };
    aim(pos);
    m_E.Refetch();
    const bool lengthened = LengthenFor(posMs, span);

    bool placed = false;
    for (int attempt = 0; attempt < 3 && !placed; ++attempt) {
        if (attempt == 1) {
            // Inside a clip that is in the way: try again at its end.
            const double end = m_E.ClipEndAt(posMs);
            if (end >= 0) posMs = end;
            pos = MsToFrame(posMs);
        }
        if (attempt > 0) {
            aim(pos);
            Replace(dragged, l);
        }
        placed = PasteDraggedClips(true) == 0;
    }
    if (!placed) {
        m_A.Warn(kCollidedRemoved);
        dc.status = 1;
    }
    if (lengthened) {
        m_A.Post(kCmdZoomChange);
        m_A.Post(kCmdUpdateTimelineList);
    }
    if ((mode & (16 | 32)) == 0 && placed) pos += spanFrames;
    if ((mode & (16 | 32)) != 0 || placed) {
        m_A.SeekFrames(pos);
        if (!lengthened) m_A.Post(kCmdCenterTimelineCursor);
    }
    if ((mode & (2 | 8 | 32)) != 0) m_A.Post(kCmdMoveClipsApplyTransitions);
    return placed;
}

}  // namespace hx::tl
