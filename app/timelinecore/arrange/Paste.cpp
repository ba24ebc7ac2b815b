// Paste of the program-wide clipboard at the clicked frame and track.
#include <algorithm>
#include <vector>

#include "app/model/Project.h"
#include "app/timelinecore/arrange/Arranger.h"

namespace hx::tl {
namespace {

int FamilyTrackKind(int clipKind) {
    switch (clipKind) {
    case kClipAudio: return kTrackAudio;
    case kClipDmx:
    case kClipFirework: return kTrackDmx;
    case kClipGpuEffect: return kTrackEffect;
    default: return kTrackVideo;
    }
}

// Exactly a picture clip followed by one or two audio clips linked to it.
bool IsAvPair(CComponentList& l) {
    const int n = l.GetSize();
    if (n != 2 && n != 3) return false;
    const ObjectId lead = l.GetAt(0)->header.id;
    for (int i = 1; i < n; ++i) {
        const CComponent* a = l.GetAt(i);
        if (a->header.kind != kClipAudio || a->header.linkId != lead) return false;
    }
    return true;
}

}  // namespace

// A picture with its sound: the sound steps down the audio tracks until it
// finds room, and the paste is refused when they run out.
bool FitPastedAvPair(ClipEditor& e, CComponentList& l, CComponentList& u) {
    bool overflow = false;
    if (!IsAvPair(l)) return false;
    CTimeline& w = e.Working();
    int lastAudio = -1, audioCount = 0;
    for (int i = 0; i < e.TrackCount(); ++i)
        if (w.tracks.GetAt(i)->header.kind == kTrackAudio) {
            lastAudio = i;
            ++audioCount;
        }
    const int leadTrack = l.GetAt(0)->trackIndex;
    for (int attempts = 0;; ++attempts) {
        DragContext().status = 0;
        for (const CComponent* c : l.RawArray())
            if (c->header.kind == kClipAudio && c->trackIndex > lastAudio) overflow = true;
        if (overflow || e.CheckOverlaps(&l, &u, nullptr, false) == 0) break;
        if (attempts > audioCount) break;
        if (IsPictureKind(l.GetAt(0)->header.kind)) l.GetAt(0)->trackIndex = leadTrack;
        for (CComponent* c : l.RawArray())
            if (c->header.kind == kClipAudio) ++c->trackIndex;
    }
    return overflow;
}

void Arranger::Paste() {
    CComponentList& clipboard = ClipClipboard();
    if (clipboard.IsEmpty()) return;
    CComponentList l;
    l.CopyFrom(clipboard);
    int64_t first = 0, last = 0;
    l.GetTimeRange(&first, &last);
    const auto span = static_cast<double>(last - first);
    TimelineDragContext& dc = DragContext();
    m_E.Refetch();
    m_E.UnselectAllClips();
    Repaint();
    CComponentList u;
    m_E.CollectSelectedClips(&u, true);
    CTimeline& w = m_E.Working();

    const TrackBase& base = ClipboardTrackBase();
    for (CComponent* c : l.RawArray()) {
        if (c->header.kind == kClipGpuEffect) {
            c->trackIndex = 1;
            continue;
        }
        const int family = FamilyTrackKind(c->header.kind);
        const int from = family == kTrackAudio ? base.audio
            : family == kTrackDmx              ? base.dmx
                                               : base.video;
        const int to = FirstTrackOfKind(&w, family);
        c->trackIndex = std::max(0, c->trackIndex - from) + to;
    }
    bool refused = false;
    if (!CanPasteClips(&w, &l)) {
        const int before = l.GetSize();
        AssignPasteTracks(&w, &l);
        if (!CanPasteClips(&w, &l) || l.GetSize() < before) refused = true;
    }
    if (refused) {
        Warn(kCollidedRemoved);
        dc.status = 1;
    }
    if (l.IsEmpty()) return;
    // One step takes the paste back, the timeline's lengthening with it.
    RecordUndo("Paste");

    int lo = 0, hi = 0, kind = 0;
    int64_t startFrame = 0;
    const int n = m_E.RenewPastedClipIds(&l, &lo, &hi, &startFrame, &kind);
    const bool singleTrack = n == 1 || lo == hi;

    const double pos = FrameToMs(dc.clickFrame);
    bool lengthened = false;
    if (pos + span >= w.header.length) {
        w.header.length += span;
        if (CProject* p = m_E.Project()) p->StoreTimeline(&w);
        Notify();
        m_E.Refetch();
        lengthened = true;
    }
    const double startMs = FrameToMs(static_cast<double>(startFrame));
    int target = lo;
    const int clicked = dc.startTrack;
    if (clicked >= 0 && clicked < m_E.TrackCount() &&
        TrackAcceptsClip(w.tracks.GetAt(clicked), kind))
        target = clicked;
    for (CComponent* c : l.RawArray()) {
        c->header.timelineStart += pos - startMs;
        c->header.timelineEnd += pos - startMs;
        if (singleTrack && ClipKindsCompatible(c->header.kind, kind))
            c->trackIndex = c->trackIndex - lo + target;
    }

    const bool overflow = FitPastedAvPair(m_E, l, u);
    // The pasted clips still carry the ids of the clips they were copied
    // from (they get their own as they are added): a copy pasted over its
    // original collides with it like with any other clip.
    const int removed = overflow ? 0 : m_E.RetimeClipsForPaste(&l, &u, true);
    dc.status = 0;
    if (overflow || removed != 0) {
        Warn(kCollidedRemoved);
        dc.status = 1;
    }
    if (!overflow && !l.IsEmpty()) {
        m_E.AddClipsToTimeline(&l, true);
        m_E.Refetch();
        m_E.ReselectClips(l);
        Repaint();
    }
    if (lengthened) {
        Post(kCmdZoomChange);
        Post(kCmdUpdateTimelineList);
    }
    m_E.SetEditState(kEditIdle);
}

}  // namespace hx::tl
