/*
 * Answers whether a clip collides with others on its track, counted in whole frames. Building an
 * index copies each clip's frames and id into a list for its track, notes the longest clip there
 * and sorts by start; the queries rely on that order and length. Since the entries are copies,
 * clips moved later are not seen until a new index is built. Test adds frame limits and writes its
 * verdict into the clip, while ObstacleOverlap makes the same comparison by scanning ready-made
 * lists.
 */
#include "app/timelinecore/edit/ConflictIndex.h"

#include <algorithm>

#include "app/timelinecore/edit/ClipEditor.h"
#include "common/core/SortUnlessSorted.h"

namespace hx::tl {

ConflictIndex::ConflictIndex(CComponentList& list) : ConflictIndex(list.RawArray()) {}

ConflictIndex::ConflictIndex(const std::vector<CComponent*>& clips) {
    for (const CComponent* c : clips)
        if (c) Add(c->trackIndex, *c);
    Sort();
}

ConflictIndex::ConflictIndex(CTimeline& timeline,
                             const std::function<bool(const CComponent&)>& keep) {
    const auto& tracks = timeline.tracks.RawArray();
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!tracks[i]) continue;
        // Clips are filed under the track's position, not their own trackIndex, and a null track
        // still uses up its number.
        for (const CComponent* c : tracks[i]->clips.RawArray())
            if (c && keep(*c)) Add(static_cast<int>(i), *c);
    }
    Sort();
}

// Clips with a negative track are left out, so they never block another clip.
void ConflictIndex::Add(int track, const CComponent& c) {
    if (track < 0) return;
    const auto t = static_cast<size_t>(track);
    if (t >= m_Tracks.size()) m_Tracks.resize(t + 1);
    const int64_t s = MsToFrame(c.header.timelineStart);
    const int64_t e = MsToFrame(c.header.timelineEnd);
    m_Tracks[t].entries.push_back({s, e, c.header.id});
    m_Tracks[t].maxLength = std::max(m_Tracks[t].maxLength, e - s);
}

void ConflictIndex::Sort() {
    // A track's clips are mostly in time order already; the order of clips
    // that start together does not change any answer.
    const auto earlier = [](const Entry& a, const Entry& b) { return a.start < b.start; };
    for (Track& t : m_Tracks) SortUnlessSorted(t.entries.begin(), t.entries.end(), earlier);
}

bool ConflictIndex::Overlaps(const CComponent& clip, bool sameIdCounts) const {
    return OverlapsFrames(clip, MsToFrame(clip.header.timelineStart),
                          MsToFrame(clip.header.timelineEnd), sameIdCounts);
}

bool ConflictIndex::OverlapsFrames(const CComponent& clip, int64_t s, int64_t e,
                                   bool sameIdCounts) const {
    if (clip.trackIndex < 0 || static_cast<size_t>(clip.trackIndex) >= m_Tracks.size())
        return false;
    const Track& t = m_Tracks[static_cast<size_t>(clip.trackIndex)];
    // Candidates start at or before e - 1 and end at or after s + 1.
    auto it = std::upper_bound(t.entries.begin(), t.entries.end(), e - 1,
                               [](int64_t v, const Entry& x) { return v < x.start; });
    while (it != t.entries.begin()) {
        --it;
        // No entry further back can reach the clip either, as none is longer than maxLength. For a
        // clip starting at frame 100 and a longest length of 40, the walk stops at a start of 60.
        if (it->start + t.maxLength < s + 1) break;
        if (!sameIdCounts && it->id == clip.header.id) continue;
        // Clips that only touch don't overlap: for 100 to 150 against 150 to 200, 151 <= 150
        // fails.
        if (it->start + 1 <= e && s <= it->end - 1) return true;
    }
    return false;
}

// Marks the clip 2 for breaking a frame limit and 1 for hitting another clip. When it returns
// false the old mark stays, so a caller wanting a clean mark must reset it first.
bool ConflictIndex::Test(CComponent& clip, int64_t minFrame, int64_t maxFrame, bool skipOthers,
                         int64_t* extendMs, bool sameIdCounts) const {
    const int64_t s = MsToFrame(clip.header.timelineStart);
    const int64_t e = MsToFrame(clip.header.timelineEnd);
    if (s < minFrame) {
        ConflictOf(clip) = 2;
        return true;
    }
    if (e > maxFrame) {
        if (!extendMs) {
            ConflictOf(clip) = 2;
            return true;
        }
        // With extendMs given, running past the end asks for more room instead of failing: an
        // overrun of 2000 ms asks for 12000. The largest need is kept, so one variable can serve
        // many clips.
        const auto need =
            static_cast<int64_t>(FrameToMs(static_cast<double>(e - maxFrame))) + 10000;
        *extendMs = std::max(*extendMs, need);
    }
    if (skipOthers) return false;
    if (OverlapsFrames(clip, s, e, sameIdCounts)) {
        ConflictOf(clip) = 1;
        return true;
    }
    return false;
}

// An obstacle with the clip's own id never counts, and touching ends are allowed.
bool ObstacleOverlap(CSortDataListArray& obstacles, const CComponent& clip) {
    const int64_t s = MsToFrame(clip.header.timelineStart);
    const int64_t e = MsToFrame(clip.header.timelineEnd);
    for (CSortDataList* list : obstacles.RawArray()) {
        if (!list || list->trackIndex != clip.trackIndex) continue;
        for (const CSortData* d : list->RawArray())
            if (d && d->id != clip.header.id && d->startFrame + 1 <= e && s <= d->endFrame - 1)
                return true;
    }
    return false;
}

}  // namespace hx::tl
