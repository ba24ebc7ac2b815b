#include "app/engine/DmxShowCache.h"

#include <algorithm>
#include <cstring>
#include <utility>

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

DmxShowCache::DmxShowCache() : m_pPlan(std::make_unique<Plan>()) {}

DmxShowCache::~DmxShowCache() {
    // A build still running writes its plan into this cache when it ends, so
    // it is waited for to its end: it is bounded work on the show's clips and
    // takes nothing but the timeline's lock, which no owner of the cache
    // holds while destroying it.
    m_Worker.shutdown(hx::kInfinite);
}

void DmxShowCache::Plan::Clear() {
    stamp = Stamp{};
    clips.Clear();
    tracks.clear();
    index.clear();
    marks.clear();
    spans.clear();
    owners.fill(0);
}

void DmxShowCache::Plan::OwnedFromCounts() {
    for (size_t i = 0; i < owners.size(); ++i) owned.data[i] = owners[i] > 0 ? 1 : 0;
}

void DmxShowCache::StampLocked(CTimeline& timeline, Stamp& out, size_t* dmxClips) {
    const auto& tracks = timeline.tracks.RawArray();
    out.tracksModCount = timeline.tracks.GetModCount();
    out.trackArray = tracks.data();
    out.tracks.clear();
    size_t count = 0;
    for (CTrack* t : tracks) {
        if (!t) {
            out.tracks.push_back({nullptr, 0, 0, 0, nullptr});
            continue;
        }
        CLockGuard cl(t->clips.m_LockA, 0);
        const auto& clips = t->clips.RawArray();
        out.tracks.push_back(
            {t, t->header.kind, t->clips.GetModCount(), clips.size(), clips.data()});
        if (t->header.kind == kTrackDmx) count += clips.size();
    }
    if (dmxClips) *dmxClips = count;
}

void DmxShowCache::Build(CTimeline& timeline, Plan& plan) {
    // What the plan is made from includes every edit announced so far.
    m_Replaced.clear();
    m_bDirty = false;
    plan.Clear();
    CLockGuard tr(timeline.tracks.m_LockA, 0);
    StampLocked(timeline, plan.stamp, nullptr);
    for (CTrack* track : timeline.tracks.RawArray()) {
        if (!track || track->header.kind != kTrackDmx) continue;
        CLockGuard cl(track->clips.m_LockA, 0);
        const size_t first = plan.clips.ClipCount();
        for (CComponent* clip : track->clips.RawArray()) {
            if (!clip) continue;
            plan.index.emplace(clip, plan.clips.ClipCount());
            plan.clips.AddClip(clip);
            const size_t from = plan.marks.size();
            MarkClip(*clip, plan.marks);
            plan.spans.push_back({from, plan.marks.size() - from});
        }
        plan.tracks.push_back({TrackField<uint8_t>(*track, trackoff::kMuted) != 0, first,
                               plan.clips.ClipCount() - first});
    }
    for (uint16_t m : plan.marks) ++plan.owners[m];
    plan.OwnedFromCounts();
}

void DmxShowCache::ClipReplaced(CComponent* clip) {
    m_Replaced.push_back(clip);
}

void DmxShowCache::SetBuildGate(std::function<void()> gate) {
    std::lock_guard<std::mutex> g(m_BuildMutex);
    m_Gate = std::move(gate);
}

bool DmxShowCache::PlanWaiting() const {
    std::lock_guard<std::mutex> g(m_BuildMutex);
    return m_pReady != nullptr;
}

bool DmxShowCache::TakeReplacedClips() {
    Plan& plan = *m_pPlan;
    // Past this many unused entries the plan is made again whole.
    if (plan.clips.UnusedEntries() > 4 * plan.clips.ClipCount() + 4096) return false;
    for (CComponent* clip : m_Replaced) {
        const auto it = plan.index.find(clip);
        if (it == plan.index.end()) return false;
        plan.clips.ReplaceClip(it->second);
        // Its channels: the old ones let go, the new ones taken.
        Plan::MarkSpan& span = plan.spans[it->second];
        for (size_t i = span.first; i < span.first + span.count; ++i) --plan.owners[plan.marks[i]];
        span.first = plan.marks.size();
        MarkClip(*clip, plan.marks);
        span.count = plan.marks.size() - span.first;
        for (size_t i = span.first; i < span.first + span.count; ++i) ++plan.owners[plan.marks[i]];
        ++m_nClipUpdates;
    }
    return true;
}

bool DmxShowCache::FixturesMatch() const {
    const CDmxRenderPlan& clips = m_pPlan->clips;
    for (size_t i = 0; i < clips.ClipCount(); ++i)
        if (!clips.StillMatches(i)) return false;
    return true;
}

void DmxShowCache::BuildAside(CTimeline* timeline) {
    std::unique_ptr<Plan> plan;
    std::function<void()> gate;
    {
        std::lock_guard<std::mutex> g(m_BuildMutex);
        plan = std::move(m_pSpare);
        gate = m_Gate;
    }
    if (!plan) plan = std::make_unique<Plan>();
    {
        CLockGuard tl(timeline->lock, 0);
        if (gate) gate();
        Build(*timeline, *plan);
    }
    std::lock_guard<std::mutex> g(m_BuildMutex);
    m_pReady = std::move(plan);
    m_bBuilding = false;
}

void DmxShowCache::Update(CTimeline& timeline) {
    {
        std::lock_guard<std::mutex> g(m_BuildMutex);
        if (m_pReady) {
            // The old plan's room is kept for the next build: freeing it
            // here would cost the tick.
            m_pSpare = std::move(m_pPlan);
            m_pPlan = std::move(m_pReady);
            ++m_nRebuilds;
        }
    }
    // While the worker reads the show it holds the timeline's lock: the
    // tick then renders from the plan it has rather than wait.
    if (m_bBuilding) {
        if (!timeline.lock.TryLock(0)) return;
    } else {
        timeline.lock.Lock(0);
    }
    // A copy fetched anew holds the track list for the whole copy.
    if (!timeline.tracks.m_LockA.TryLock(0)) {
        timeline.lock.Unlock();
        return;
    }
    size_t dmxClips = 0;
    StampLocked(timeline, m_Now, &dmxClips);
    // The plan's clips are read only while they are the timeline's (same
    // shape) and the list is held.
    bool whole = m_bDirty || !(m_Now == m_pPlan->stamp);
    if (!whole && !m_Replaced.empty() && !m_bBuilding) {
        // A clip replaced in place: the show's shape is the same, so only
        // its own part of the plan and the channels it owns are taken again.
        whole = !TakeReplacedClips();
        m_Replaced.clear();
        if (!whole) m_pPlan->OwnedFromCounts();
    }
    // Every edit of the copy announces itself (a fetch changes the stamp, a
    // dialog's edit replaces its clip, a reload invalidates), so the fixture
    // lists, whose check locks every clip, are looked at only now and then:
    // a list changed in place unannounced still comes in within a second.
    if (!whole && ++m_nSinceFixtureCheck >= kFixtureCheckEvery) {
        m_nSinceFixtureCheck = 0;
        whole = !FixturesMatch();
    }
    timeline.tracks.m_LockA.Unlock();
    if (!whole || m_bBuilding) {
        // A plan being made aside already holds what changed, or is older
        // than the change and is followed by another once it is in.
        timeline.lock.Unlock();
        return;
    }
    if (dmxClips <= m_nInlineLimit) {
        Build(timeline, *m_pPlan);
        timeline.lock.Unlock();
        ++m_nRebuilds;
        return;
    }
    timeline.lock.Unlock();
    m_bBuilding = true;
    if (!m_Worker.post([this, t = &timeline] { BuildAside(t); })) m_bBuilding = false;
}

const DmxUniverseBlock& DmxShowCache::Owned() const {
    return m_pPlan->owned;
}

void DmxShowCache::Render(int64_t t, DmxUniverseBlock& block) const {
    const Plan& plan = *m_pPlan;
    for (const Plan::TrackClips& tc : plan.tracks) {
        if (tc.muted) continue;
        for (size_t i = tc.first; i < tc.first + tc.count; ++i) {
            const int u = plan.clips.UniverseAt(i);
            plan.clips.RenderClip(i, block.Universe(u >= 0 && u < kDmxUniverses ? u : 0), t);
        }
    }
}
