// DMX clips prepared for the 40 ms render: each clip's fixtures, channels and
// envelopes copied into a few flat arrays, so that a tick over thousands of
// clips reads memory in order instead of chasing a pointer per key frame.
// The plan holds everything its render reads, the clip's times, in point,
// patch and universe included: once made, it renders without touching the
// clips, so a render may go on from it while the clips are changed or freed
// and a new plan is made aside. A plan is made again whenever the clips it
// was made from change. It is the one place a fixture clip's DMX is worked
// out: CComponent::RenderDmxAt renders a plan of that one clip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/model/DmxChannelValue.h"
#include "common/model/EffectWave.h"
#include "common/model/Fixture.h"

class CComponent;

class CDmxRenderPlan {
public:
    void Clear();
    // Appends a clip (under its fixture-list lock); its index is the number
    // of clips added before it.
    void AddClip(CComponent* clip);
    // Takes the clip at index again from the clip (its fixtures replaced in
    // place): only that clip is copied; its old arrays stay unused until the
    // plan is made again.
    void ReplaceClip(size_t index);
    // Array entries left unused by ReplaceClip.
    size_t UnusedEntries() const { return m_nUnused; }
    size_t ClipCount() const { return m_Clips.size(); }
    // The clip the entry was made from; it is read again only by
    // ReplaceClip and StillMatches, whose caller keeps it alive.
    CComponent* ClipAt(size_t index) const { return m_Clips[index].clip; }
    // The clip's universe as it was when the plan took it (unchecked).
    int UniverseAt(size_t index) const { return m_Clips[index].universe; }
    // True while the clip's fixture list is the one the plan was made from
    // (same count and modification count).
    bool StillMatches(size_t index) const;
    // CComponent::RenderDmxAt of the clip at index into universe at t (ms).
    int RenderClip(size_t index, uint8_t* universe, int64_t t) const;

private:
    struct Point {
        int64_t time;
        float level;
        uint8_t anchorKind;
    };
    struct Envelope {
        uint32_t first, count;  // in m_Points
    };
    struct Channel {
        hx::model::dmx::ChannelSlots place;
        Envelope levels;
    };
    struct Fixture {
        EffectWaveArgs wave;
        uint32_t firstChannel, channelCount;
        int32_t effect;  // its fields in m_Effects when its effect is on, else -1
        bool additive;
    };
    struct Clip {
        CComponent* clip;
        int fixtureListMod;
        int listedFixtures;  // in the clip's list, null and disabled included
        uint32_t firstFixture, fixtureCount;  // in m_Fixtures: the enabled ones
        Envelope levels;  // the clip's own envelope (a clip without fixtures)
        // What the render reads of the clip's header and patch.
        double start, end, mediaIn;
        uint32_t firstCopy;  // in m_Copies: the base channel, then the group channels
        uint8_t copyCount;
        int16_t groupCount;
        int8_t universe;
        bool renders;  // a DMX clip, not disabled
        bool hasFixtures;
    };

    Envelope AddEnvelope(CLevelPointList& list);
    Clip MakeClip(CComponent* clip);
    float LevelAt(const Envelope& e, int64_t t, int64_t start, int64_t end) const;

    std::vector<Clip> m_Clips;
    std::vector<Fixture> m_Fixtures;
    std::vector<CFixtureData> m_Effects;  // what the effect wave reads
    std::vector<Channel> m_Channels;
    std::vector<Point> m_Points;
    std::vector<int32_t> m_Copies;
    size_t m_nUnused = 0;
};
