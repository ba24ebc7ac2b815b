// Gap and ripple deletes, alignment by source timecode, go to start and end.
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/model/Project.h"
#include "app/timelinecore/arrange/Arranger.h"

namespace hx::tl {

bool Arranger::GapDelete(bool singleTrack) {
    TimelineDragContext& dc = DragContext();
    if (!m_E.Project() || dc.deleteGapFrom < 0) return false;
    // The clips are moved where they stand in the working copy, and only
    // their times are stored: a change the project took since the copy was
    // fetched would be stored over with the copy's old content.
    if (!m_E.FetchedLatest()) m_E.Refetch();
    const double from = FrameToMs(dc.deleteGapFrom), to = FrameToMs(dc.deleteGapTo);
    const double length = to - from;
    const double timelineLength = m_E.Working().header.length;
    if (length <= 0 || from < 0 || from > timelineLength) return false;
    m_E.UnselectAllClips();
    // The clips after the gap, read in place: only the moved ones are copied.
    std::vector<const CComponent*> inside;
    m_E.TrackClipsInRange(&inside, static_cast<int64_t>(from), static_cast<int64_t>(timelineLength),
                          singleTrack ? dc.cursorTrack : -1);
    if (inside.empty()) return false;
    std::stable_sort(inside.begin(), inside.end(), [](const CComponent* x, const CComponent* y) {
        return x->header.timelineStart < y->header.timelineStart;
    });
    // The moved clips bring their partners on every track, each clip once;
    // they are moved in place in the working copy, not copied out and back.
    std::vector<ClipEditor::PlacedClip> moved;
    m_E.FindLinkedFamilies(inside, &moved);
    // The others are the clips left unselected.
    if (m_E.ShiftClipsInPlace(moved, -length) != 0) {
        Warn(kObjectCollision);
        dc.status = 0;
        return false;
    }
    RecordUndo("GapDelete");
    m_E.StoreShiftedClips(moved);  // the moved clips stay selected
    Notify();
    Repaint();
    return true;
}

void Arranger::RippleDelete(bool singleTrack) {
    if (!m_E.Project()) return;
    CComponent clicked;
    if (!m_E.GetFirstSelectedClip(&clicked)) return;
    RecordUndo("RippleDelete");
    CComponentList family;
    m_E.CollectLinkedClips(clicked.header.id, clicked.header.linkId, clicked.header.kind, &family,
                           false);
    // The view and the kernel are told once, when the gap is closed: told of
    // the removal alone, the view would copy in a whole timeline of clips
    // only to move them all again at once.
    m_E.RemoveClipsFromTimeline(family, false);
    if (m_E.hooks.syncRepository) m_E.hooks.syncRepository();
    TimelineDragContext& dc = DragContext();
    dc.deleteGapFrom = static_cast<double>(MsToFrame(clicked.header.timelineStart));
    dc.deleteGapTo = static_cast<double>(MsToFrame(clicked.header.timelineEnd));
    dc.cursorTrack = clicked.trackIndex;
    if (GapDelete(singleTrack)) return;
    // Nothing after the gap to move, or the move refused: the removal stands.
    Notify();
    Repaint();
}

void Arranger::AlignClipsByTimecode() {
    if (!m_E.Project()) return;
    CComponentList s, u;
    CollectSelection(s, u);
    CComponent reference;
    reference.header.timelineStart = 0;
    reference.header.mediaIn = 0;
    reference.header.mediaTimecode = 0;
    const bool clicked = m_E.GetFirstSelectedClip(&reference);
    auto counted = [](const CComponent& c) {
        const int k = c.header.kind;
        return k == kClipVideo || k == kClipAudio || k == kClipImage;
    };
    int runs = 0, lastTrack = -1;
    for (const CComponent* c : s.RawArray()) {
        if (!counted(*c)) continue;
        if (runs == 0 || c->trackIndex != lastTrack) ++runs;
        lastTrack = c->trackIndex;
    }
    if (runs < 2) {
        Warn(kSelectMultipleLevels);
        return;
    }
    const CComponentData& r = reference.header;
    for (CComponent* c : s.RawArray()) {
        if (!counted(*c) || (clicked && c->header.id == r.id)) continue;
        const double shift = std::trunc(std::trunc(r.mediaTimecode) - c->header.mediaTimecode);
        const double len = std::trunc(c->header.timelineEnd - c->header.timelineStart);
        c->header.timelineStart = r.timelineStart - shift + c->header.mediaIn - r.mediaIn;
        c->header.timelineEnd = c->header.timelineStart + len;
    }
    CommitChecked(s, u, "MatchFrame", false);
}

void Arranger::GoToEnd() {
    CComponentList all;
    m_E.CollectAllClips(&all);
    int32_t end = 0;
    for (const CComponent* c : all.RawArray())
        end = std::max(end, static_cast<int32_t>(c->header.timelineEnd));
    SeekFrames(MsToFrame(end));
    Post(kCmdZoomChange);
}

void Arranger::GoToStart() {
    CComponentList all;
    m_E.CollectAllClips(&all);
    bool any = false;
    int32_t start = 0;
    for (const CComponent* c : all.RawArray()) {
        const auto in = static_cast<int32_t>(c->header.timelineStart);
        start = any ? std::min(start, in) : in;
        any = true;
    }
    const int64_t frame = MsToFrame(start);
    SeekFrames(frame);
    DragContext().clickFrame = static_cast<double>(frame);
    Post(kCmdZoomChange);
}

}  // namespace hx::tl
