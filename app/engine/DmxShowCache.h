// What the DMX render derives from the show rather than from the time: which
// channels the timeline owns (clear mode 0) and the render plan of its DMX
// clips. Both are worked out again only when the kernel's timeline copy
// changes, not on every 40 ms tick; for a large show they are worked out
// aside, on a worker of their own, while the tick goes on rendering from the
// plan it has, and the new plan comes in whole at the first tick after it is
// ready. A plan holds everything it renders from, so the old one stays safe
// to render from whatever happens to the timeline meanwhile.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "app/engine/DmxPlayer.h"
#include "common/model/DmxRenderPlan.h"
#include "platform/core/Executor.h"

class CTimeline;
class CTrack;

class DmxShowCache {
public:
    DmxShowCache();
    ~DmxShowCache();  // waits for a plan being made aside
    DmxShowCache(const DmxShowCache&) = delete;
    DmxShowCache& operator=(const DmxShowCache&) = delete;

    // Brings the plan up to the timeline without ever waiting for a plan
    // being made: a plan made aside comes in; a change of the show is taken
    // in place (a replaced clip), planned at once (a show of at most
    // InlineLimit() DMX clips) or handed to the worker. The caller holds no
    // lock of the timeline; they are taken here, and while a plan is made
    // aside only when free (the worker holds them).
    void Update(CTimeline& timeline);
    // The channels that a level-scaled channel of any DMX clip of the plan
    // writes.
    const DmxUniverseBlock& Owned() const;
    // Renders the DMX clips of the unmuted DMX tracks of the plan at t (ms)
    // into block, in track and clip order, as each clip's RenderDmxAt would.
    // Reads the plan only: no lock of the timeline is needed.
    void Render(int64_t t, DmxUniverseBlock& block) const;

    // For edits made in place on the kernel's copy (a clip's channels,
    // patch or universe) that leave its lists as they were. The caller holds
    // the timeline's lock.
    void Invalidate() { m_bDirty = true; }
    // One clip of the kernel's copy was replaced in place (an edit made in a
    // dialog during play): at the next update only that clip is taken into
    // the plan again, not the whole show. The caller holds the timeline's
    // lock.
    void ClipReplaced(CComponent* clip);

    // Shows of more DMX clips than this are planned aside.
    void SetInlineLimit(size_t clips) { m_nInlineLimit = clips; }
    size_t InlineLimit() const { return m_nInlineLimit; }
    // Run by the worker with the timeline's locks held, before it reads the
    // show (tests hold a plan back with it).
    void SetBuildGate(std::function<void()> gate);
    // A plan is being made aside, or is made and waits for the next update.
    bool Building() const { return m_bBuilding.load(); }
    bool PlanWaiting() const;

    // How many times ownership and plan were worked out whole (for tests;
    // counted when the plan comes in), and how many clips were taken in
    // again on their own.
    int Rebuilds() const { return m_nRebuilds; }
    int ClipUpdates() const { return m_nClipUpdates; }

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
    struct Stamp {
        int tracksModCount = 0;
        const void* trackArray = nullptr;
        std::vector<TrackStamp> tracks;
        bool operator==(const Stamp&) const = default;
    };

    // The plan of a show and the channels it owns, made from the timeline
    // in one go.
    struct Plan {
        Stamp stamp;
        CDmxRenderPlan clips;
        // The plan's clips of each DMX track, in track order.
        struct TrackClips {
            bool muted;
            size_t first, count;
        };
        std::vector<TrackClips> tracks;
        // Where each clip of the plan is.
        std::unordered_map<const CComponent*, size_t> index;
        // The channels each clip owns (its span of marks, by plan index)
        // and how many clips own each channel: a replaced clip changes only
        // its own share.
        struct MarkSpan {
            size_t first, count;
        };
        std::vector<uint16_t> marks;
        std::vector<MarkSpan> spans;
        std::array<uint32_t, kDmxUniverses * kDmxChannels> owners{};
        DmxUniverseBlock owned{};

        void Clear();
        void OwnedFromCounts();
    };

private:
    // The timeline's stamp (the caller holds the track list's lock; the
    // clip lists' locks are taken here) and the number of its DMX clips.
    static void StampLocked(CTimeline& timeline, Stamp& out, size_t* dmxClips);
    // Makes plan from the timeline (whose lock the caller holds): clears
    // what the plan takes in (the replaced clips, the dirty mark).
    void Build(CTimeline& timeline, Plan& plan);
    // True while every clip's fixture list is the one the plan took (the
    // caller made sure the plan's clips are the timeline's).
    bool FixturesMatch() const;
    // Takes the replaced clips into the plan one by one; false when the plan
    // must be made again whole instead.
    bool TakeReplacedClips();
    void BuildAside(CTimeline* timeline);

    std::unique_ptr<Plan> m_pPlan;  // the tick's own
    // Between the tick and the worker, under m_BuildMutex: the plan made
    // aside and the one it replaced, whose room the next build reuses.
    mutable std::mutex m_BuildMutex;
    std::unique_ptr<Plan> m_pReady, m_pSpare;
    std::function<void()> m_Gate;
    std::atomic<bool> m_bBuilding{false};

    // Under the timeline's lock.
    std::vector<CComponent*> m_Replaced;
    std::atomic<bool> m_bDirty{true};

    Stamp m_Now;
    // Updates between two looks at the clips' fixture lists (about a second
    // of ticks), and those since the last.
    static constexpr int kFixtureCheckEvery = 25;
    int m_nSinceFixtureCheck = 0;
    size_t m_nInlineLimit = 256;
    int m_nRebuilds = 0;
    int m_nClipUpdates = 0;
    hx::Executor m_Worker{"DmxPlan"};
};
