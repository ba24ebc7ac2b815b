/*
 * Copies clips into flat arrays and renders a clip's slot values from those copies. MakeClip
 * appends a clip's patch channels, enabled fixtures, channels and envelope points to the shared
 * arrays and returns a record of first indexes and counts, which AddClip appends and ReplaceClip
 * puts over the old one. Ranges are held as indexes because the vectors may move their storage as
 * they grow. RenderClip reads nothing but these arrays, while StillMatches and ReplaceClip go back
 * to the clip itself.
 */
#include "common/model/DmxRenderPlan.h"

#include <algorithm>

#include "common/model/Component.h"
#include "common/model/EnvelopeWalk.h"

using namespace hx::model::dmx;

void CDmxRenderPlan::Clear() {
    m_Clips.clear();
    m_Fixtures.clear();
    m_Channels.clear();
    m_Points.clear();
    m_Effects.clear();
    m_Copies.clear();
    m_nUnused = 0;
}

// Null entries are skipped, so the count is taken from how far m_Points grew, not from the list's
// size. Anchor points keep their stored time here; LevelAt moves them at render time.
CDmxRenderPlan::Envelope CDmxRenderPlan::AddEnvelope(CLevelPointList& list) {
    CLockGuard g(list.m_LockB, 0);
    const uint32_t first = static_cast<uint32_t>(m_Points.size());
    for (const CLevelPoint* p : list.RawArray())
        if (p) m_Points.push_back({p->time, p->level, p->anchorKind});
    return {first, static_cast<uint32_t>(m_Points.size()) - first};
}

void CDmxRenderPlan::AddClip(CComponent* clip) {
    m_Clips.push_back(MakeClip(clip));
}

void CDmxRenderPlan::ReplaceClip(size_t index) {
    Clip& old = m_Clips[index];
    // The old record is tallied before it is overwritten, as it alone knows the old ranges. Two
    // fixtures of three channels each with one copy add 2 + 6 + 0 + 1 = 9.
    uint32_t channels = 0;
    for (uint32_t f = old.firstFixture; f < old.firstFixture + old.fixtureCount; ++f)
        channels += m_Fixtures[f].channelCount;
    m_nUnused += old.fixtureCount + channels + old.levels.count + old.copyCount;
    old = MakeClip(old.clip);
}

CDmxRenderPlan::Clip CDmxRenderPlan::MakeClip(CComponent* clip) {
    Clip c{};
    c.clip = clip;
    const CComponentData& h = clip->header;
    c.renders = h.kind == kClipDmx && !h.disabled;
    c.start = h.timelineStart;
    c.end = h.timelineEnd;
    c.mediaIn = h.mediaIn;
    c.universe = h.dmxUniverse;
    c.groupCount = clip->dmx.groupCount;
    // The base channel counts as one copy: a groupCount of 3 gives 4 copies, and a negative one
    // still gives the base alone.
    const int n = std::clamp(clip->dmx.groupCount + 1, 1, kMaxDmxCopies);
    c.firstCopy = static_cast<uint32_t>(m_Copies.size());
    c.copyCount = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i)
        m_Copies.push_back(i == 0 ? h.dmxBaseChannel : clip->dmx.groupChannels[i - 1]);
    // Held to the end of the function, so that the modification count, the size and the copied
    // fixtures belong to the same state of the list. The level lists' own locks are taken inside
    // this one.
    CLockGuard g(clip->fixtures.m_Lock, 0);
    const auto& list = clip->fixtures.RawArray();
    c.fixtureListMod = clip->fixtures.GetModCount();
    c.listedFixtures = static_cast<int>(list.size());
    c.hasFixtures = !list.empty();
    c.firstFixture = static_cast<uint32_t>(m_Fixtures.size());
    // The clip's own envelope is taken only for an empty list. A clip whose fixtures are all
    // disabled keeps hasFixtures true and so writes nothing, instead of falling back to its own
    // envelope.
    if (!c.hasFixtures) c.levels = AddEnvelope(clip->levels);
    for (CFixture* f : list) {
        if (!f || f->disabled) continue;
        Fixture fx{};
        fx.effect = -1;
        fx.additive = f->addToUniverse != 0;
        if (f->effectOn) {
            fx.wave = DeriveEffectWaveArgs(*f);
            fx.effect = static_cast<int32_t>(m_Effects.size());
            m_Effects.push_back(*static_cast<const CFixtureData*>(f));
        }
        // Nothing else appends to m_Channels during this loop, so the channels of all the clip's
        // fixtures lie back to back. RenderClip's level cache depends on that.
        fx.firstChannel = static_cast<uint32_t>(m_Channels.size());
        for (CKeyGroup* k : f->keyGroups.RawArray()) {
            if (!k || k->disabled) continue;
            m_Channels.push_back({SlotsOf(*k), AddEnvelope(k->levels)});
        }
        fx.channelCount = static_cast<uint32_t>(m_Channels.size()) - fx.firstChannel;
        m_Fixtures.push_back(fx);
    }
    c.fixtureCount = static_cast<uint32_t>(m_Fixtures.size()) - c.firstFixture;
    return c;
}

bool CDmxRenderPlan::StillMatches(size_t index) const {
    const Clip& c = m_Clips[index];
    CLockGuard g(c.clip->fixtures.m_Lock, 0);
    return c.clip->fixtures.GetModCount() == c.fixtureListMod &&
        static_cast<int>(c.clip->fixtures.RawArray().size()) == c.listedFixtures;
}

// The walk of CLevelPointList::LevelAtWithAnchors over the copied points:
// the start anchor lies at start, the end anchor at end.
float CDmxRenderPlan::LevelAt(const Envelope& e, int64_t t, int64_t start, int64_t end) const {
    const Point* first = m_Points.data() + e.first;
    return WalkEnvelope(first, first + e.count, t, [&](const Point& p, int64_t* at, float* level) {
        *at = p.anchorKind == kAnchorStart ? start : (p.anchorKind == kAnchorEnd ? end : p.time);
        *level = p.level;
        return true;
    });
}

int CDmxRenderPlan::RenderClip(size_t index, uint8_t* universe, int64_t t) const {
    if (!universe) return -1;
    const Clip& c = m_Clips[index];
    if (!c.renders) return 0;
    // The end is exclusive: of two clips that meet at 1000 ms, only the later one renders at t =
    // 1000.
    if (!(c.start <= static_cast<double>(t) && static_cast<double>(t) < c.end)) return 0;
    const int n = c.copyCount;
    const int32_t* copies = m_Copies.data() + c.firstCopy;
    // Envelope times count from the media in point. With start 1000, end 5000, mediaIn 200 and t =
    // 1500, lt is 700, in is 200 and le is 4200.
    const int64_t lt = ToMs(static_cast<double>(t) - c.start + c.mediaIn);
    const int64_t le = ToMs(c.end - c.start + c.mediaIn);
    const int64_t in = ToMs(c.mediaIn);
    const int16_t groupCount = c.groupCount;
    if (!c.hasFixtures) {
        const uint8_t v = ClampByte(LevelAt(c.levels, lt, in, le));
        for (int i = 0; i < n; ++i) {
            const int p = copies[i];
            if (p >= 0 && p < kDmxUniverseSize) universe[p] = v;
        }
        return 0;
    }
    if (c.fixtureCount == 0) return 0;  // every fixture disabled
    // Every copy shows the same envelope levels: each is worked out once.
    constexpr int kOnStack = 256;
    float stack[kOnStack];
    const Channel* channels = m_Channels.data();
    const Fixture* fixtures = m_Fixtures.data() + c.firstFixture;
    // Index 0 exists because a fixtureCount of 0 has already returned.
    uint32_t firstChannel = fixtures[0].firstChannel;
    uint32_t channelCount = 0;
    for (uint32_t fi = 0; fi < c.fixtureCount; ++fi) channelCount += fixtures[fi].channelCount;
    // A clip with more than 256 channels works its levels out again for each copy, with the same
    // result.
    const bool onStack = channelCount <= kOnStack;
    if (onStack)
        for (uint32_t j = 0; j < channelCount; ++j)
            stack[j] = LevelAt(channels[firstChannel + j].levels, lt, in, le);
    for (int i = 0; i < n; ++i) {
        const int p = copies[i];
        // A skipped copy still uses up its index, so the effect offset of the copies after it does
        // not change.
        if (p < 0 || p >= kDmxUniverseSize) continue;
        for (uint32_t fi = 0; fi < c.fixtureCount; ++fi) {
            const Fixture& f = fixtures[fi];
            const CFixtureData* effect =
                f.effect >= 0 ? &m_Effects[static_cast<size_t>(f.effect)] : nullptr;
            for (uint32_t j = 0; j < f.channelCount; ++j) {
                const uint32_t ci = f.firstChannel + j;
                const Channel& ch = channels[ci];
                double level = onStack ? stack[ci - firstChannel] : LevelAt(ch.levels, lt, in, le);
                if (effect) {
                    // The wave works with levels of 0 to 1 and envelopes with percent, hence the
                    // division before and the multiplication after. The copy index i shifts the
                    // phase from copy to copy.
                    const double r = ComputeEffectWaveValue(
                        effect, &groupCount, i, lt / 1000.0, f.wave.phase, f.wave.width,
                        f.wave.period, level / 100.0, f.wave.amplitude, f.wave.freeRun);
                    level = std::clamp(r * 100.0, 0.0, 100.0);
                }
                // Additive channels build on what the universe already holds and the others
                // overwrite it, so the order in which clips and fixtures are rendered affects the
                // result.
                PutChannel(universe, nullptr, kDmxUniverseSize, p, ch.place, level, f.additive);
            }
        }
    }
    return 0;
}
