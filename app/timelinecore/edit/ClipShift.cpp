// Retiming clips in place: a gap delete moves every clip after the gap, on a
// long timeline thousands of them. Collected as copies, each moved clip was
// copied out of the working copy and then copied back into it; here the
// working copy's clips are moved themselves, and only the project takes
// the new times (the undo snapshots that share its clips keep the old ones).
#include <algorithm>
#include <utility>
#include <vector>

#include "app/model/Project.h"
#include "app/timelinecore/edit/ClipCopySync.h"
#include "app/timelinecore/edit/ClipEditor.h"

namespace hx::tl {

int ClipEditor::ShiftClipsInPlace(const std::vector<PlacedClip>& clips, double deltaMs) {
    // Every clip of a moved id is selected, as ReselectClips selects them
    // (a clip unselected before takes state 1).
    IdIndex ids;
    ids.Reserve(clips.size());
    for (size_t i = 0; i < clips.size(); ++i) ids.Add(clips[i].clip->header.id, i);
    ids.Sort();
    // What the move changes, to put back when it is refused.
    struct Kept {
        double start, end;
        int32_t track, kind, mute, locked, conflict;
    };
    std::vector<Kept> kept;
    kept.reserve(clips.size());
    std::vector<CComponent*> moved;
    moved.reserve(clips.size());
    std::vector<int> states;
    states.reserve(clips.size());
    for (const PlacedClip& p : clips) {
        CComponent& c = *p.clip;
        kept.push_back({c.header.timelineStart, c.header.timelineEnd, c.trackIndex, TrackKindOf(c),
                        TrackMuteOf(c), TrackLockOf(c), ConflictOf(c)});
        states.push_back(c.selection != 0 ? c.selection : 1);
        moved.push_back(&c);
    }
    ForEachClip([&](int, CTrack&, CComponent& c) {
        const size_t at = ids.Last(c.header.id);
        if (at != IdIndex::npos) c.selection = states[at];
        return true;
    });
    m_bCountValid = false;
    for (const PlacedClip& p : clips) {
        CComponent& c = *p.clip;
        const int state = c.selection;
        Annotate(c, p.index, *p.track, state);
        c.header.timelineStart += deltaMs;
        c.header.timelineEnd += deltaMs;
        c.Retime();
    }
    if (CheckOverlapsWithUnselected(moved, nullptr, false) == 0) return 0;
    for (size_t i = 0; i < clips.size(); ++i) {
        CComponent& c = *clips[i].clip;
        const Kept& k = kept[i];
        c.header.timelineStart = k.start;
        c.header.timelineEnd = k.end;
        c.trackIndex = k.track;
        TrackKindOf(c) = k.kind;
        TrackMuteOf(c) = k.mute;
        TrackLockOf(c) = k.locked;
        ConflictOf(c) = k.conflict;
    }
    return 2;
}

void ClipEditor::StoreShiftedClips(const std::vector<PlacedClip>& clips) {
    if (clips.empty()) return;
    // Without a project the working copy is all there is: already done.
    if (!m_pProject) return;
    const StoreStart start = StartStore();
    const bool latest = start.latest;
    // The project's clips take the moved clips' times and working fields
    // with the state the clips had when collected (none: the moves start
    // from an empty selection); only times changed, so no clip is copied.
    std::vector<const CComponent*> moved;
    moved.reserve(clips.size());
    for (const PlacedClip& p : clips) moved.push_back(p.clip);
    m_pProject->StoreRetimedClips(moved, latest);
    if (!latest) {
        Refetch();
        return;
    }
    // Another clip of a moved id (never expected, but a fetch would give it
    // the moved clip's content) takes it; the moved clips stay as they are.
    ClipsById given;
    given.reserve(clips.size());
    for (const PlacedClip& p : clips) given.emplace_back(+p.clip->header.id, p.clip);
    std::stable_sort(given.begin(), given.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    m_pProject->FetchTimelineHeaders(&m_Timeline);
    CLockGuard ta(m_Timeline.tracks.m_LockA, 0);
    ApplyClipsById(m_Timeline, given, true, [](CComponent*& slot, CComponent& match) {
        if (slot == &match) return;
        const int state = slot->selection;
        slot->CopyFrom(match);
        slot->selection = state;
    });
    m_bCountValid = false;
    FinishStore(start);
}

}  // namespace hx::tl
