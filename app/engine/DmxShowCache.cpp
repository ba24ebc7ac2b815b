#include "app/engine/DmxShowCache.h"

#include <algorithm>
#include <cstring>

#include "app/engine/ClipFields.h"
#include "common/model/Fixture.h"
#include "common/model/Timeline.h"

namespace {

// A terminated copy of a key group's name.
bool LevelScaled(const CKeyGroup& k) {
    char name[sizeof k.name + 1] = {};
    std::memcpy(name, k.name, sizeof k.name);
    return IsLevelScaledChannelName(name) != 0;
}

int UniverseOf(const CComponent& clip) {
    const int u = ClipField<int8_t>(clip, clipoff::kUniverse);
    return u >= 0 && u < kDmxUniverses ? u : 0;
}

void MarkOwned(uint8_t* universe, int64_t channel) {
    if (channel >= 0 && channel < kDmxChannels) universe[channel] = 1;
}

// Marks every channel that a level-scaled channel of a DMX clip writes:
// muted tracks and clips, disabled fixtures and clips at any time included.
void MarkOwnership(CTimeline& timeline, DmxUniverseBlock& owned) {
    CLockGuard tr(timeline.tracks.m_LockA, 0);
    for (CTrack* track : timeline.tracks.RawArray()) {
        if (!track || track->header.kind != kTrackDmx) continue;
        CLockGuard cl(track->clips.m_LockA, 0);
        for (CComponent* clip : track->clips.RawArray()) {
            if (!clip || clip->header.kind != kClipDmx) continue;
            uint8_t* u = owned.Universe(UniverseOf(*clip));
            const int copies = std::clamp(clip->dmx.groupCount + 1, 1, kMaxDmxCopies);
            CLockGuard fl(clip->fixtures.m_Lock, 0);
            for (int i = 0; i < copies; ++i) {
                const int p = i == 0 ? clip->header.dmxBaseChannel : clip->dmx.groupChannels[i - 1];
                for (CFixture* f : clip->fixtures.RawArray()) {
                    if (!f) continue;
                    for (CKeyGroup* k : f->keyGroups.RawArray()) {
                        if (!k || k->disabled || !LevelScaled(*k)) continue;
                        MarkOwned(u, std::max<int64_t>(int64_t{p} + k->channelOffset - 1, 0));
                        if (k->fineChannelOffset >= 1)
                            MarkOwned(u, int64_t{p} + k->fineChannelOffset - 1);
                    }
                }
            }
        }
    }
}

}  // namespace

bool DmxShowCache::TakeStamp(CTimeline& timeline) {
    CLockGuard tr(timeline.tracks.m_LockA, 0);
    const auto& tracks = timeline.tracks.RawArray();
    const int tracksMod = timeline.tracks.GetModCount();
    m_Scratch.clear();
    for (CTrack* t : tracks) {
        if (!t) {
            m_Scratch.push_back({nullptr, 0, 0, 0, nullptr});
            continue;
        }
        CLockGuard cl(t->clips.m_LockA, 0);
        const auto& clips = t->clips.RawArray();
        m_Scratch.push_back(
            {t, t->header.kind, t->clips.GetModCount(), clips.size(), clips.data()});
    }
    const bool same =
        tracksMod == m_nTracksModCount && tracks.data() == m_pTrackArray && m_Scratch == m_Tracks;
    if (same) return false;
    m_nTracksModCount = tracksMod;
    m_pTrackArray = tracks.data();
    m_Tracks.swap(m_Scratch);
    return true;
}

void DmxShowCache::BuildPlan(CTimeline& timeline) {
    m_Plan.Clear();
    m_PlanTracks.clear();
    CLockGuard tr(timeline.tracks.m_LockA, 0);
    for (CTrack* track : timeline.tracks.RawArray()) {
        if (!track || track->header.kind != kTrackDmx) continue;
        CLockGuard cl(track->clips.m_LockA, 0);
        const size_t first = m_Plan.ClipCount();
        for (CComponent* clip : track->clips.RawArray())
            if (clip) m_Plan.AddClip(clip);
        m_PlanTracks.push_back({track, first, m_Plan.ClipCount() - first});
    }
}

void DmxShowCache::Refresh(CTimeline& timeline) {
    const bool changed = TakeStamp(timeline);
    if (!changed && m_bValid) return;
    // Valid from here on unless an edit comes in while this runs.
    m_bValid = true;
    std::memset(&m_Owned, 0, sizeof m_Owned);
    MarkOwnership(timeline, m_Owned);
    BuildPlan(timeline);
    ++m_nRebuilds;
}

const DmxUniverseBlock& DmxShowCache::Ownership(CTimeline& timeline) {
    Refresh(timeline);
    return m_Owned;
}

void DmxShowCache::Render(CTimeline& timeline, int64_t t, DmxUniverseBlock& block) {
    Refresh(timeline);
    CLockGuard tr(timeline.tracks.m_LockA, 0);
    for (const TrackClips& tc : m_PlanTracks) {
        if (TrackField<uint8_t>(*tc.track, trackoff::kMuted)) continue;
        CLockGuard cl(tc.track->clips.m_LockA, 0);
        for (size_t i = tc.first; i < tc.first + tc.count; ++i) {
            CComponent* clip = m_Plan.ClipAt(i);
            uint8_t* universe = block.Universe(UniverseOf(*clip));
            if (m_Plan.StillMatches(i)) {
                m_Plan.RenderClip(i, universe, t);
            } else {
                // Its fixtures changed in place: the clip renders itself
                // until the plan is made again at the next tick.
                clip->RenderDmxAt(universe, t);
                m_bValid = false;
            }
        }
    }
}
