// Cuts of clips and their link families: the scissor, slice, trims to the
// playhead, split audio and extending clips to their neighbours.
#include <algorithm>
#include <climits>
#include <cmath>

#include "app/model/Project.h"
#include "app/timelinecore/arrange/Arranger.h"

namespace hx::tl {
namespace {

// The level lists of a DMX clip (its own and every key group's).
template <class F>
void ForEachLevelList(CComponent& c, F&& f) {
    // The clip's own list is visited whatever its kind; only the fixtures' lists are limited to
    // DMX clips.
    f(c.levels);
    if (c.header.kind != kClipDmx) return;
    for (CFixture* fx : c.fixtures.RawArray())
        if (fx)
            for (CKeyGroup* k : fx->keyGroups.RawArray())
                if (k) f(k->levels);
}

bool HasClips(const CTimeline& t) {
    for (const CTrack* track : t.tracks.RawArray())
        if (track)
            for (const CComponent* c : track->clips.RawArray())
                if (c) return true;
    return false;
}

bool PlayheadMs(ClipEditor& e, int64_t* ms) {
    double p = 0;
    // On false *ms is not written; Slice and TrimOnPlayhead then fall back to the drag context's
    // cursor frame.
    if (!e.hooks.playPositionMs || !e.hooks.playPositionMs(&p)) return false;
    // The display position, whole frames.
    const int64_t frame = MsToFrame(p);
    // Besides returning the time, this moves the shared cursor frame to the playhead.
    DragContext().cursorFrame = static_cast<double>(frame);
    *ms = static_cast<int64_t>(FrameToMs(static_cast<double>(frame)));
    return true;
}

// Where the gap search on a track found frame: covered, or the end of the
// previous clip and the start of the next one.
struct Gap {
    bool covered = false;
    int64_t prevEnd = 0, nextStart = 0;
};

Gap FindGapAt(CTrack& t, int64_t frame, int64_t timelineFrames) {
    Gap g;
    // Without a later clip the gap runs to the end of the timeline, and without an earlier one
    // prevEnd stays 0.
    g.nextStart = timelineFrames;
    for (const CComponent* c : t.clips.RawArray()) {
        if (!c) continue;
        const int64_t in = MsToFrame(c->header.timelineStart);
        const int64_t out = MsToFrame(c->header.timelineEnd);
        // With clips over frames 0 to 100 and 200 to 300, frame 150 gives prevEnd 100 and
        // nextStart 200. A clip's out frame is not part of it, so frame 100 is not covered either.
        if (in <= frame && frame < out) g.covered = true;
        if (out <= frame) g.prevEnd = std::max(g.prevEnd, out);
        if (in >= frame) g.nextStart = std::min(g.nextStart, in);
    }
    return g;
}

}  // namespace

HighLightRange& HighLight() {
    static HighLightRange range;
    return range;
}

CComponent& ScissorClip() {
    static CComponent clip;
    return clip;
}

void Arranger::SplitInto(const CComponent& clip, int64_t t, ObjectId newId, CComponentList& changed,
                         CComponentList& added) {
    // Level points are timed from the clip's start, so the cut has to be made relative to it. A
    // clip from 1000 to 5000 cut at 3000 has offset 2000: the left piece keeps the levels up to
    // there, the right piece those after.
    const int64_t offset = t - static_cast<int64_t>(clip.header.timelineStart);
    auto* left = new CComponent();
    left->CopyFrom(clip);
    ForEachLevelList(*left, [&](CLevelPointList& l) { l.CutAfter(offset); });
    left->SetTrimOut(t);
    auto* right = new CComponent();
    // The id the new clip was created with is put back after the copy, so a linked right piece
    // does not share the left one's id.
    const ObjectId fresh = right->header.id;
    right->CopyFrom(clip);
    right->header.id = fresh;
    // With one newId for a whole family, the unlinked clip's right piece gets as its id the value
    // that the linked clips' right pieces get as link id. The right-hand pieces thus form a family
    // of their own.
    if (clip.header.linkId != 0)
        right->header.linkId = newId;
    else
        right->header.id = newId;
    ForEachLevelList(*right, [&](CLevelPointList& l) { l.CutBefore(offset); });
    // Taken from the left piece's end as it was set, not from t, so that the two pieces meet.
    right->SetTrimIn(static_cast<int64_t>(left->header.timelineEnd));
    right->selection = 0;
    changed.Add(left);
    added.Add(right);
}

bool Arranger::ScissorAtPosition(int64_t timeMs, const CComponent& clip, ObjectId newId,
                                 CComponent* right) {
    if (!m_E.Project()) return false;
    const auto in = static_cast<int64_t>(clip.header.timelineStart);
    // On an edge (within half a frame, as the slice) there is nothing to
    // cut: the piece on its far side would have no length, and the near one
    // was left as the whole clip beside a copy of it on the same track.
    const auto half = static_cast<int64_t>(FrameToMs(1) * 0.5);
    // At 25 frames a second half a frame is 20 ms, so a clip from 1000 to 5000 can be cut from
    // 1021 to 4979.
    if (timeMs <= in + half || timeMs >= in + TimelineLengthOf(clip) - half) return false;
    CComponentList changed, added;
    SplitInto(clip, timeMs, newId, changed, added);
    // The left piece is shortened before the right one is added, so the two do not overlap on the
    // track in between.
    Commit(changed, false);
    if (right) right->CopyFrom(*added.GetAt(0));
    m_E.AddClipsToTimeline(&added, false);
    return true;
}

void Arranger::EndScissor() {
    CComponent clicked;
    if (!m_E.GetFirstSelectedClip(&clicked)) return;
    ScissorClip().CopyFrom(clicked);
    // Recorded once ahead of the loop, so the cuts of the whole family are undone together.
    RecordUndo("Scissor");
    CComponentList family;
    m_E.CollectLinkedClips(clicked.header.id, clicked.header.linkId, clicked.header.kind, &family,
                           false);
    TimelineDragContext& dc = DragContext();
    const auto t = static_cast<int64_t>(FrameToMs(dc.cursorFrame));
    const ObjectId fresh = NewObjectId(kObjectKindClip);
    // The result is not needed: a member that does not reach over t stays whole while the others
    // are cut.
    for (const CComponent* c : family.RawArray()) ScissorAtPosition(t, *c, fresh);
    dc.status = 0;
    m_E.SetEditState(kEditIdle);
    Notify();
    Repaint();
    m_E.UnselectAllClips();
}

void Arranger::Slice() {
    int64_t playhead = 0;
    if (!PlayheadMs(m_E, &playhead))
        playhead = static_cast<int64_t>(FrameToMs(DragContext().cursorFrame));
    const auto half = static_cast<int64_t>(FrameToMs(1) * 0.5);
    auto underPlayhead = [&](const CComponent& c) {
        const auto in = static_cast<int64_t>(c.header.timelineStart);
        return in + half < playhead && playhead < in + TimelineLengthOf(c) - half;
    };
    CComponentList candidates;
    if (m_E.CollectSelectedClips(&candidates, false) == 0) {
        // Without a selection every clip is a candidate, but only those under
        // the playhead can be cut: the others are not copied. A timeline
        // with clips records its undo entry all the same.
        if (!HasClips(m_E.Working())) return;
        m_E.CollectAllClipsWhere(underPlayhead, &candidates);
    }
    RecordUndo("Slice");
    CComponentList changed, added, family;
    // Ids already cut. A clip can be reached both as a candidate and through a family, and a
    // second split would add its right piece twice.
    std::vector<ObjectId> done;
    for (const CComponent* c : candidates.RawArray()) {
        // A linked clip is left to the family of the clip it is linked to; only an unsynced one is
        // sliced as a candidate in its own right.
        if (c->header.linkId != 0 && !IsUnsynced(*c)) continue;
        if (TrackLockOf(*const_cast<CComponent*>(c)) != 0 || c->header.kind == kClipFirework)
            continue;
        if (!underPlayhead(*c)) continue;
        const ObjectId fresh = NewObjectId(kObjectKindClip);
        const int k = c->header.kind;
        family.RemoveAll();
        // These kinds are cut alone, without looking for linked clips.
        if (k == kClipDmx || k == kClipTitle || k == kClipEffectLayer) {
            auto* copy = new CComponent();
            copy->CopyFrom(*c);
            family.Add(copy);
        } else {
            m_E.CollectLinkedClips(c->header.id, c->header.linkId, k, &family, false);
        }
        for (const CComponent* f : family.RawArray()) {
            const ObjectId id = f->header.id;
            if (std::find(done.begin(), done.end(), id) != done.end()) continue;
            done.push_back(id);
            SplitInto(*f, playhead, fresh, changed, added);
        }
    }
    // The pieces of all families are stored in one go. With nothing to cut the store is skipped,
    // but the edit state and the selection are still reset below.
    if (!changed.IsEmpty()) {
        Commit(changed, false);
        m_E.AddClipsToTimeline(&added, false);
    }
    DragContext().status = 0;
    m_E.SetEditState(kEditIdle);
    Notify();
    Repaint();
    m_E.UnselectAllClips();
}

void Arranger::SplitAudio() {
    if (m_E.Working().header.TimelineKind == 23) return;
    CComponentList s;
    if (m_E.CollectSelectedClips(&s, false) == 0 || !m_E.Project()) return;
    m_E.Refetch();
    RecordUndo("Split Audio");
    CComponentList changed;
    for (const CComponent* c : s.RawArray()) {
        // Clips that were split before or have no audio are passed over, so repeating the command
        // does not split them again.
        if (c->header.splitChannel != 0 || c->header.audioChannels <= 0) continue;
        const int k = c->header.kind;
        if (k != kClipVideo && k != kClipAudio) continue;
        auto* copy = new CComponent();
        copy->CopyFrom(*c);
        CComponentData& h = copy->header;
        // Link id 0 marks an unlinked clip, so from here on picture and sound are no longer
        // collected as a family.
        h.linkId = 0;
        h.linkRef = 0;
        h.linked = 1;
        // The picture gives up its audio channels and the sound its video streams. The sound's
        // channel is its track offset plus one, so offset 0 gives 1 and is not mistaken for the 0
        // of an unsplit clip.
        if (k == kClipVideo) {
            h.audioChannels = 0;
            h.splitChannel = 1;
        } else {
            h.videoStreams = 0;
            h.splitChannel = h.trackOffset + 1;
        }
        changed.Add(copy);
    }
    Commit(changed, false);
    Notify();
    if (m_E.hooks.pauseKernel) m_E.hooks.pauseKernel();
    Repaint();
    m_E.NotifyKernelOfClips(&changed);
    m_E.UnselectAllClips();
}

void Arranger::TrimOnPlayhead(bool out) {
    CComponentList s;
    if (m_E.CollectSelectedClips(&s, false) == 0) return;
    RecordUndo(out ? "TrimOut" : "TrimIn");
    int64_t playhead = 0;
    if (!PlayheadMs(m_E, &playhead))
        playhead = static_cast<int64_t>(FrameToMs(DragContext().cursorFrame));
    CComponentList family;
    for (const CComponent* c : s.RawArray()) {
        const auto in = static_cast<int64_t>(c->header.timelineStart);
        const bool inside = in < playhead && playhead < in + TimelineLengthOf(*c);
        // An unlinked clip brings its linked ones along through the family. A linked clip is taken
        // by itself only when it is unsynced and the playhead lies inside it.
        if (!(c->header.linkId == 0 || (IsUnsynced(*c) && inside))) continue;
        m_E.CollectLinkedClips(c->header.id, c->header.linkId, c->header.kind, &family, false);
        CComponentList trimmed;
        for (const CComponent* f : family.RawArray()) {
            const auto fin = static_cast<int64_t>(f->header.timelineStart);
            // Members the playhead is not over keep their length: one from 1000 to 5000 is skipped
            // at 5001.
            if (playhead < fin || playhead > fin + TimelineLengthOf(*f)) continue;
            auto* copy = new CComponent();
            copy->CopyFrom(*f);
            if (out)
                copy->SetTrimOut(playhead);
            else
                copy->SetTrimIn(playhead);
            trimmed.Add(copy);
        }
        // Each family is stored separately, but the one undo entry above covers them all.
        Commit(trimmed, false);
    }
    DragContext().status = 0;
    m_E.SetEditState(kEditIdle);
    Notify();
    Repaint();
    m_E.ReselectClips(s);
}

void Arranger::Extend(bool right) {
    CComponentList s;
    m_E.CollectSelectedClips(&s, false);
    m_E.Refetch();
    RecordUndo(right ? "Extend Right" : "Extend Left");
    TimelineDragContext& dc = DragContext();
    if (!s.IsEmpty()) {
        int64_t first = 0, last = 0;
        s.GetTimeRange(&first, &last);
        dc.rangeFirstIn = static_cast<double>(first);
        dc.rangeLastOut = static_cast<double>(last);
    }
    dc.status = 0;
    const int64_t T = m_E.TimelineFrames();
    // Starts at the far extreme, so the first gap edge found replaces it.
    int64_t target = right ? INT64_MAX : INT64_MIN;
    std::vector<const CComponent*> taking;
    for (const CComponent* c : s.RawArray()) {
        CTrack* t = c->trackIndex >= 0 && c->trackIndex < m_E.TrackCount()
            ? m_E.Working().tracks.GetAt(c->trackIndex)
            : nullptr;
        if (!t) continue;
        // Looks one frame beyond the clip's edge, so that a neighbour lying against it shows up as
        // covering that frame.
        const int64_t frame =
            right ? MsToFrame(c->header.timelineEnd) + 1 : MsToFrame(c->header.timelineStart) - 1;
        const Gap g = FindGapAt(*t, frame, T);
        // A clip with no room beside it is not extended, and it does not hold back the others
        // either.
        if (g.covered) continue;
        taking.push_back(c);
        // The clips taking part share one target, the nearest obstacle: with next clips at frames
        // 160 and 200 they are all extended to 160. To the left it is the latest previous end.
        target = right ? std::min(target, g.nextStart) : std::max(target, g.prevEnd);
    }
    CComponentList changed;
    const auto targetMs = static_cast<int64_t>(FrameToMs(static_cast<double>(target)));
    for (const CComponent* c : taking) {
        // A firework clip is not extended, though the gap beside it has already counted towards
        // the target.
        if (c->header.kind == kClipFirework) continue;
        auto* copy = new CComponent();
        copy->CopyFrom(*c);
        if (right)
            copy->SetTrimOut(targetMs);
        else
            copy->SetTrimIn(targetMs);
        changed.Add(copy);
    }
    Commit(changed, false);
    Notify();
    Repaint();
    m_E.ReselectClips(s);
}

}  // namespace hx::tl
