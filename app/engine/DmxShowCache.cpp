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

void MarkOwned(std::vector<uint16_t>& out, int universe, int64_t channel) {
    if (channel >= 0 && channel < kDmxChannels)
        out.push_back(static_cast<uint16_t>(universe * kDmxChannels + channel));
}

// Appends every channel (universe x 512 + channel) that a level-scaled
// channel of a DMX clip writes: muted tracks and clips, disabled fixtures and
// clips at any time included.
void MarkClip(CComponent& clip, std::vector<uint16_t>& out) {
    if (clip.header.kind != kClipDmx) return;
    const int u = UniverseOf(clip);
    const int copies = std::clamp(clip.dmx.groupCount + 1, 1, kMaxDmxCopies);
    CLockGuard fl(clip.fixtures.m_Lock, 0);
    for (int i = 0; i < copies; ++i) {
        const int p = i == 0 ? clip.header.dmxBaseChannel : clip.dmx.groupChannels[i - 1];
        for (CFixture* f : clip.fixtures.RawArray()) {
            if (!f) continue;
            for (CKeyGroup* k : f->keyGroups.RawArray()) {
                if (!k || k->disabled || !LevelScaled(*k)) continue;
                MarkOwned(out, u, std::max<int64_t>(int64_t{p} + k->channelOffset - 1, 0));
                if (k->fineChannelOffset >= 1)
                    MarkOwned(out, u, int64_t{p} + k->fineChannelOffset - 1);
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
    m_PlanIndex.clear();
    m_Marks.clear();
    m_MarkSpans.clear();
    CLockGuard tr(timeline.tracks.m_LockA, 0);
    for (CTrack* track : timeline.tracks.RawArray()) {
        if (!track || track->header.kind != kTrackDmx) continue;
        CLockGuard cl(track->clips.m_LockA, 0);
        const size_t first = m_Plan.ClipCount();
        for (CComponent* clip : track->clips.RawArray()) {
            if (!clip) continue;
            m_PlanIndex.emplace(clip, m_Plan.ClipCount());
            m_Plan.AddClip(clip);
            const size_t first = m_Marks.size();
            MarkClip(*clip, m_Marks);
            m_MarkSpans.push_back({first, m_Marks.size() - first});
        }
        m_PlanTracks.push_back({track, first, m_Plan.ClipCount() - first});
    }
}

void DmxShowCache::ClipReplaced(CComponent* clip) {
    m_Replaced.push_back(clip);
}

bool DmxShowCache::TakeReplacedClips() {
    // Past this many unused entries the plan is made again whole.
    if (m_Plan.UnusedEntries() > 4 * m_Plan.ClipCount() + 4096) return false;
    for (CComponent* clip : m_Replaced) {
        const auto it = m_PlanIndex.find(clip);
        if (it == m_PlanIndex.end()) return false;
        m_Plan.ReplaceClip(it->second);
        // Its channels: the old ones let go, the new ones taken.
        MarkSpan& span = m_MarkSpans[it->second];
        for (size_t i = span.first; i < span.first + span.count; ++i) --m_Owners[m_Marks[i]];
        span.first = m_Marks.size();
        MarkClip(*clip, m_Marks);
        span.count = m_Marks.size() - span.first;
        for (size_t i = span.first; i < span.first + span.count; ++i) ++m_Owners[m_Marks[i]];
        ++m_nClipUpdates;
    }
    return true;
}

void DmxShowCache::OwnedFromCounts() {
    for (size_t i = 0; i < m_Owners.size(); ++i) m_Owned.data[i] = m_Owners[i] > 0 ? 1 : 0;
}

void DmxShowCache::Refresh(CTimeline& timeline) {
    const bool changed = TakeStamp(timeline);
    if (!changed && m_bValid) {
        if (m_Replaced.empty()) return;
        // A clip replaced in place: the show's shape is the same, so only
        // its own part of the plan and the channels it owns are taken again.
        const bool taken = TakeReplacedClips();
        m_Replaced.clear();
        if (taken) {
            OwnedFromCounts();
            return;
        }
    }
    m_Replaced.clear();
    // Valid from here on unless an edit comes in while this runs.
    m_bValid = true;
    BuildPlan(timeline);
    m_Owners.fill(0);
    for (uint16_t m : m_Marks) ++m_Owners[m];
    OwnedFromCounts();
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
