// DMX clips prepared for the 40 ms render: each clip's fixtures, channels and
// envelopes copied into a few flat arrays, so that a tick over thousands of
// clips reads memory in order instead of chasing a pointer per key frame.
// The plan holds what a clip's fixtures are; what changes with time or from
// the transport (the clip's times, in point, mute, patch and universe) is
// read from the clip itself on every render. A plan is made again whenever
// the clips it was made from change. It is the one place a fixture clip's DMX
// is worked out: CComponent::RenderDmxAt renders a plan of that one clip.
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
    CComponent* ClipAt(size_t index) const { return m_Clips[index].clip; }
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
    size_t m_nUnused = 0;
};
