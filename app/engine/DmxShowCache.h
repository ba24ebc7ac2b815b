// What the DMX render derives from the show rather than from the time: which
// channels the timeline owns (clear mode 0) and the render plan of its DMX
// clips. Both are worked out again only when the kernel's timeline copy
// changes, not on every 40 ms tick.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/engine/DmxPlayer.h"
#include "common/model/DmxRenderPlan.h"

class CTimeline;
class CTrack;

class DmxShowCache {
public:
    // The channels that a level-scaled channel of any DMX clip of the
    // timeline writes, refreshed first when the show changed since the last
    // call. The caller holds the timeline's lock; the track-list lock and the
    // clip locks are taken here.
    const DmxUniverseBlock& Ownership(CTimeline& timeline);

    // Renders the DMX clips of the unmuted DMX tracks at t (ms) into block,
    // in track and clip order, as each clip's RenderDmxAt would. The caller
    // holds the timeline's lock.
    void Render(CTimeline& timeline, int64_t t, DmxUniverseBlock& block);

    // For edits made in place on the kernel's copy (a clip's channels,
    // patch or universe) that leave its lists as they were.
    void Invalidate() { m_bValid = false; }

    // How many times ownership and plan were worked out (for tests).
    int Rebuilds() const { return m_nRebuilds; }

private:
    // The shape of the show as its lists tell it: a copy fetched anew, a
    // track or clip added, removed or moved changes one of these.
    struct TrackStamp {
        const CTrack* track;
        int kind;
        int clipsModCount;
        size_t clipCount;
        const void* clipArray;
        bool operator==(const TrackStamp&) const = default;
    };
    // True when the stamp differs from the one kept (which it then replaces).
    bool TakeStamp(CTimeline& timeline);
    // Works ownership and plan out again when the show changed.
    void Refresh(CTimeline& timeline);
    void BuildPlan(CTimeline& timeline);

    // The plan's clips of each track of the timeline, in track order.
    struct TrackClips {
        CTrack* track;
        size_t first, count;
    };
    std::vector<TrackClips> m_PlanTracks;
    CDmxRenderPlan m_Plan;

    std::vector<TrackStamp> m_Tracks, m_Scratch;
    int m_nTracksModCount = 0;
    const void* m_pTrackArray = nullptr;
    std::atomic<bool> m_bValid{false};
    int m_nRebuilds = 0;
    DmxUniverseBlock m_Owned{};
};
