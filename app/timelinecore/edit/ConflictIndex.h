// The overlap rule of the clip edits, answered from a per-track index of a
// list's clips (start and end frames sorted by start), so that testing a
// paste or a drag against a long timeline stays fast.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/model/Component.h"
#include "common/model/Timeline.h"

namespace hx::tl {

class ConflictIndex {
public:
    explicit ConflictIndex(CComponentList& list);
    // The same for clips of any list (a clip's track is its trackIndex).
    explicit ConflictIndex(const std::vector<CComponent*>& clips);
    // The index of the clips of timeline that keep accepts, read in place
    // (a clip's track is its track's position).
    ConflictIndex(CTimeline& timeline, const std::function<bool(const CComponent&)>& keep);

    // The conflict test of one clip against the list: 2 (outside minFrame ..
    // maxFrame; an end past maxFrame only asks for extendMs when given),
    // skipOthers stops after the bounds, else 1 when it overlaps by at least
    // one frame a clip of the list on its track (another id unless
    // sameIdCounts). Sets the clip's conflict state; true on a conflict.
    bool Test(CComponent& clip, int64_t minFrame, int64_t maxFrame, bool skipOthers,
              int64_t* extendMs, bool sameIdCounts) const;
    // Only the overlap part of Test, without touching the clip.
    bool Overlaps(const CComponent& clip, bool sameIdCounts) const;

private:
    struct Entry {
        int64_t start, end;
        ObjectId id;
    };
    struct Track {
        std::vector<Entry> entries;
        int64_t maxLength = 0;
    };
    // Overlaps for the clip's frames s .. e, already worked out by the caller.
    bool OverlapsFrames(const CComponent& clip, int64_t s, int64_t e, bool sameIdCounts) const;
    void Add(int track, const CComponent& c);
    void Sort();
    std::vector<Track> m_Tracks;
};

// Whether the clip overlaps a record of the drag obstacles on its track
// (another id; clips that only touch do not collide).
bool ObstacleOverlap(CSortDataListArray& obstacles, const CComponent& clip);

}  // namespace hx::tl
