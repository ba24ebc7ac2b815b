// What the DMX render derives from the show rather than from the time: which
// channels the timeline owns (clear mode 0) and the render plan of its DMX
// clips. Both are worked out again only when the kernel's timeline copy
// changes, not on every 40 ms tick.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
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
    // One clip of the kernel's copy was replaced in place (an edit made in a
    // dialog during play): at the next render only that clip is taken into
    // the plan again, not the whole show. The caller holds the timeline's
    // lock.
    void ClipReplaced(CComponent* clip);

    // How many times ownership and plan were worked out (for tests), and
    // how many clips were taken in again on their own.
    int Rebuilds() const { return m_nRebuilds; }
    int ClipUpdates() const { return m_nClipUpdates; }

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
    // Takes the replaced clips into the plan one by one; false when the plan
    // must be made again whole instead.
    bool TakeReplacedClips();

    // The plan's clips of each track of the timeline, in track order.
    struct TrackClips {
        CTrack* track;
        size_t first, count;
    };
    std::vector<TrackClips> m_PlanTracks;
    CDmxRenderPlan m_Plan;
    // Where each clip of the plan is, and the clips replaced since the last
    // render.
    std::unordered_map<const CComponent*, size_t> m_PlanIndex;
    std::vector<CComponent*> m_Replaced;
    int m_nClipUpdates = 0;
    // The channels each clip of the plan owns (its span of m_Marks, by plan
    // index) and how many clips own each channel: a replaced clip changes
    // only its own share.
    struct MarkSpan {
        size_t first, count;
    };
    std::vector<uint16_t> m_Marks;
    std::vector<MarkSpan> m_MarkSpans;
    std::array<uint32_t, kDmxUniverses * kDmxChannels> m_Owners{};
    void OwnedFromCounts();

    std::vector<TrackStamp> m_Tracks, m_Scratch;
    int m_nTracksModCount = 0;
    const void* m_pTrackArray = nullptr;
    std::atomic<bool> m_bValid{false};
    int m_nRebuilds = 0;
    DmxUniverseBlock m_Owned{};
};
