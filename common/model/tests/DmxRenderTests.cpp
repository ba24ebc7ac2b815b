// DMX values of a clip: the fixture render, its group copies, 16-bit
// channels, clamping, the playback render and the driving envelope.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common/model/Component.h"
#include "common/model/DmxRenderPlan.h"
#include "common/model/FixtureKinds.h"

namespace {

// Both anchors of every channel at the same level: the level is constant.
void SetChannelLevel(CKeyGroup* k, float level) {
    // Point times stay as they are, so this works for any length, but the channels must have been
    // created first or there is nothing to set.
    for (CLevelPoint* p : k->levels.RawArray()) p->level = level;
}

// Returns a DMX clip holding one fixture of kind 101, its three channels at constant levels given
// in percent. Clip and media both run from 0 to 10000, so timeline and media times are the same
// number.
std::unique_ptr<CComponent> RgbClip(float r, float g, float b) {
    auto clip = std::make_unique<CComponent>();
    clip->header.kind = kClipDmx;
    clip->header.dmxBaseChannel = 10;
    clip->header.timelineStart = 0;
    clip->header.timelineEnd = 10000;
    clip->header.mediaLength = 10000;
    auto rgb = CreateFixtureOfKind(101);
    // This makes the key groups that the loop below fetches by index, so it has to come before the
    // loop.
    rgb->CreateChannels(10000);
    const float levels[] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        CKeyGroup* k = rgb->keyGroups.GetAt(i);
        // Offsets count from 1 while slots count from 0: base 10 with offsets 1 to 3 lands on
        // slots 10, 11 and 12.
        k->channelOffset = i + 1;
        SetChannelLevel(k, levels[i]);
    }
    clip->fixtures.Add(rgb.release());
    return clip;
}

}  // namespace

TEST(DmxRender, RgbFixtureAndItsGroupCopies) {
    auto clip = RgbClip(0, 50, 100);
    std::array<uint8_t, 512> values{};
    std::array<uint8_t, 512> mask{};
    ASSERT_EQ(clip->RenderDmxValues(values.data(), mask.data(), 512), 0);
    EXPECT_EQ(values[10], 0);
    // 50 % of 255 is 127.5, and the fraction is cut off.
    EXPECT_EQ(values[11], 127);
    EXPECT_EQ(values[12], 255);
    // The mask is set even where the value is 0, as in slot 10, which tells a channel driven to 0
    // from one nobody wrote.
    EXPECT_EQ(mask[10] + mask[11] + mask[12], 3);
    EXPECT_EQ(mask[9] + mask[13], 0);

    clip->dmx.groupCount = 2;
    clip->dmx.groupChannels[0] = 20;
    clip->dmx.groupChannels[1] = 30;
    // The old values are cleared so that slots 10 to 12 prove the base is still written next to
    // its copies.
    values.fill(0);
    ASSERT_EQ(clip->RenderDmxValues(values.data(), nullptr, 512), 0);
    for (int base : {10, 20, 30}) {
        EXPECT_EQ(values[base], 0);
        EXPECT_EQ(values[base + 1], 127);
        EXPECT_EQ(values[base + 2], 255);
    }

    // The playback render gives the same values at any time inside the clip.
    values.fill(0);
    // This call takes no length, so the buffer passed has to cover a whole universe of 512 slots.
    ASSERT_EQ(clip->RenderDmxAt(values.data(), 5000), 0);
    EXPECT_EQ(values[31], 127);
    EXPECT_EQ(values[32], 255);
    // The 9 is a marker: had the clip still rendered at 10000, slot 12 would read 255.
    values.fill(9);
    clip->RenderDmxAt(values.data(), 10000);  // the end is outside the clip
    EXPECT_EQ(values[12], 9);

    // Positions beyond the buffer are skipped, never written.
    std::array<uint8_t, 12> small{};
    // Slots 10 and 11 fit, while slot 12 and both group copies lie outside. Skipped channels are
    // not an error, so the result is still 0.
    EXPECT_EQ(clip->RenderDmxValues(small.data(), nullptr, 12), 0);
    EXPECT_EQ(small[10], 0);
    EXPECT_EQ(clip->RenderDmxValues(nullptr, nullptr, 12), -1);
    EXPECT_EQ(clip->RenderDmxValues(small.data(), nullptr, 0), -1);
}

TEST(DmxRender, SixteenBitEqualRangesAndClamping) {
    auto clip = RgbClip(100, 50, 150);
    CKeyGroup* r = clip->fixtures.GetAt(0)->keyGroups.GetAt(0);
    // Offset 5 puts the fine byte in slot 10 + 5 - 1 = 14. At 100 % the 16-bit value is 65535, so
    // both bytes start as 255 and the shift by 2 leaves 63.
    r->fineChannelOffset = 5;
    r->fineShift = 2;
    CKeyGroup* g = clip->fixtures.GetAt(0)->keyGroups.GetAt(1);
    // With equal limits the range is 0, and scaling the level would divide by it; the channel
    // gives 0 instead.
    g->minPercent = 40;
    g->maxPercent = 40;
    std::array<uint8_t, 512> values{};
    ASSERT_EQ(clip->RenderDmxValues(values.data(), nullptr, 512), 0);
    EXPECT_EQ(values[10], 255);  // coarse byte of 65535
    EXPECT_EQ(values[14], 255 >> 2);  // fine byte shifted
    EXPECT_EQ(values[11], 0);  // equal percent range
    EXPECT_EQ(values[12], 255);  // 150 % clamps instead of wrapping to 126

    r->fineShift = 9;  // read as 7
    // At 150 % the 16-bit value must stop at 65535 too. The fine byte is then 255 >> 7 = 1,
    // replacing the 63 left from the render before.
    SetChannelLevel(r, 150);
    ASSERT_EQ(clip->RenderDmxValues(values.data(), nullptr, 512), 0);
    EXPECT_EQ(values[10], 255);
    EXPECT_EQ(values[14], 1);

    // A clip without fixtures writes its own envelope level, clamped too.
    CComponent raw;
    raw.header.kind = kClipDmx;
    raw.header.dmxBaseChannel = 3;
    raw.header.timelineEnd = 1000;
    raw.EnsureDefaultLevels();
    // 300 does not fit in a byte, and plain wrapping would leave 44. Without a fixture there is no
    // offset, so the base channel 3 is itself the slot.
    for (CLevelPoint* p : raw.levels.RawArray()) p->level = 300.0f;
    ASSERT_EQ(raw.RenderDmxValues(values.data(), nullptr, 512), 0);
    EXPECT_EQ(values[3], 255);

    CComponent video;
    video.header.kind = kClipVideo;
    // A clip of another kind is not an error: the call returns 0, unlike the -1 for a missing
    // buffer.
    EXPECT_EQ(video.RenderDmxValues(values.data(), nullptr, 512), 0);
}

TEST(DmxRender, DamagedValuesNeverWriteOutsideTheBuffer) {
    auto clip = RgbClip(50, 50, 50);
    CKeyGroup* r = clip->fixtures.GetAt(0)->keyGroups.GetAt(0);
    // Adding the base channel to this offset overflows a 32-bit int, so a bounds check made after
    // such a sum would come too late.
    r->channelOffset = 0x7fffffff;
    r->fineChannelOffset = 0x7fffffff;
    CKeyGroup* g = clip->fixtures.GetAt(0)->keyGroups.GetAt(1);
    g->channelOffset = -0x7fffffff;  // below 0: slot 0
    // The span between these two times does not fit in 64 bits, so interpolation cannot simply
    // subtract them as integers.
    r->levels.GetAt(0)->time = INT64_MIN;
    r->levels.GetAt(1)->time = INT64_MAX;
    // Converting a double this large, or the NaN below, to an integer is undefined in C++, so the
    // times need limiting before any cast.
    clip->header.timelineStart = -1e300;
    clip->header.mediaIn = NAN;
    // More copies than groupChannels can hold; the count has to be cut before it drives a loop.
    clip->dmx.groupCount = 400;
    clip->dmx.groupChannels[0] = -5;
    std::array<uint8_t, 512> values{};
    EXPECT_EQ(clip->RenderDmxValues(values.data(), nullptr, 512), 0);
    EXPECT_EQ(clip->RenderDmxAt(values.data(), 0), 0);
    EXPECT_EQ(values[0], 127);
}

TEST(DmxRender, PlaybackRenderEffectsAndAdditiveFixtures) {
    auto clip = RgbClip(50, 50, 50);
    CFixture* f = clip->fixtures.GetAt(0);
    f->effectOn = 1;
    f->effectShape = 1;  // square: full level inside the pulse, 0 outside
    // 60 beats a minute make one cycle last 1000 ms, so the two times below fall early and very
    // late in the same cycle.
    f->effectBpm = 60.0f;
    std::array<uint8_t, 512> u{};
    clip->RenderDmxAt(u.data(), 100);  // inside the pulse of the first second
    EXPECT_EQ(u[10], 127);
    clip->RenderDmxAt(u.data(), 995);  // past the pulse width (0.99 s)
    // The slot still held 127 from the call before, so reading 0 shows that the effect writes its
    // low part instead of skipping the slot.
    EXPECT_EQ(u[10], 0);

    f->effectOn = 0;
    // An additive fixture reads what the slot already holds, so the fill of 200 counts. The sum
    // 327 would wrap to 71 in a byte.
    f->addToUniverse = 1;
    u.fill(200);
    clip->RenderDmxAt(u.data(), 100);
    EXPECT_EQ(u[10], 255);  // 200 + 127, capped

    // The fixture is still additive at 50 %, so slot 10 would become 127 if the disabled clip
    // rendered at all.
    clip->header.disabled = 1;
    u.fill(0);
    clip->RenderDmxAt(u.data(), 100);
    EXPECT_EQ(u[10], 0);
}

TEST(DmxRender, MainLevelListChoice) {
    CComponent clip;
    clip.header.kind = kClipDmx;
    clip.header.levelMaximum = 255;
    clip.header.levelValue = 3;
    // Without fixtures the clip's own envelope drives it, and both limit pointers may be null.
    EXPECT_EQ(clip.GetMainLevelList(nullptr, nullptr, false), &clip.levels);

    auto color = CreateFixtureOfKind(15);
    color->CreateChannels(100);
    // The plain pointer is taken before release(), which leaves the unique_ptr empty; the clip
    // holds the fixture from then on.
    CFixture* colorPtr = color.get();
    clip.fixtures.Add(color.release());
    auto main = CreateFixtureOfKind(11);
    main->CreateChannels(100);
    main->keyGroups.GetAt(0)->maxPercent = 90;
    CFixture* mainPtr = main.get();
    clip.fixtures.Add(main.release());

    float hi = 0, lo = 0;
    // Kind 11 wins although kind 15 was added first, so the choice goes by kind and not by list
    // order. The upper limit comes from the chosen channel.
    EXPECT_EQ(clip.GetMainLevelList(&hi, &lo, true), &mainPtr->keyGroups.GetAt(0)->levels);
    EXPECT_EQ(hi, 90.0f);
    mainPtr->disabled = 1;
    EXPECT_EQ(clip.GetMainLevelList(&hi, &lo, true), &colorPtr->keyGroups.GetAt(0)->levels);
    colorPtr->disabled = 1;
    // With fixtures present but disabled, the clip's own envelope does not step in. The limits
    // then come from the clip's levelMaximum and levelValue.
    EXPECT_EQ(clip.GetMainLevelList(&hi, &lo, true), nullptr);
    EXPECT_EQ(hi, 255.0f);
    EXPECT_EQ(lo, 3.0f);
}

TEST(ClipTiming, TrimsAndChannelText) {
    CComponent video;
    video.header.kind = kClipVideo;
    video.header.fileDuration = 10000;
    video.header.mediaLength = 4000;
    video.header.timelineStart = 0;
    video.header.timelineEnd = 4000;
    // The media starts at 0 and lasts 10000, so the end cannot go past 10000 at normal speed, and
    // the used length grows along with it.
    EXPECT_EQ(video.SetTrimOut(20000), 10000.0);  // stops where the media runs out
    EXPECT_EQ(video.header.mediaLength, 10000.0);

    CComponent audio;
    audio.header.kind = kClipAudio;
    audio.header.mediaLength = 4000;
    audio.header.timelineEnd = 4000;
    audio.LimitVarOut(8000);
    // The variable out point stretches instead of trimming: 4000 ms of media over 8000 ms gives
    // speed 0.5.
    EXPECT_FLOAT_EQ(audio.header.speed, 0.5f);

    CComponent dmx;
    char text[] = "1,5,9";
    // Channels in the text count from 1 and are stored from 0. The first becomes the base and the
    // others become group copies, so "1,5,9" is stored as base 0 with copies 4 and 8.
    EXPECT_EQ(dmx.ParseDmxChannels(text), 0);
    EXPECT_EQ(dmx.header.dmxBaseChannel, 0);
    EXPECT_EQ(dmx.dmx.groupCount, 2);
    EXPECT_EQ(dmx.dmx.groupChannels[1], 8);
    char out[256];
    dmx.DmxChannelText(out, sizeof out, 0);
    EXPECT_STREQ(out, "1,5,9");
    // Mode 1 gives a short form for display: three digits each, and dots after the second channel.
    dmx.DmxChannelText(out, sizeof out, 1);
    EXPECT_STREQ(out, "001,005 ...");
    char bad[] = "0,600";
    // 0 and 600 lie outside 1 to 512 and are dropped without an error, and the two group copies
    // from the earlier text are gone as well.
    EXPECT_EQ(dmx.ParseDmxChannels(bad), 0);
    EXPECT_EQ(dmx.header.dmxBaseChannel, 0);
    EXPECT_EQ(dmx.dmx.groupCount, 0);
    char empty[] = "";
    EXPECT_EQ(dmx.ParseDmxChannels(empty), -1);

    // A still image trimmed earlier grows, and its effect channels keep their
    // fade points at the same distances from the ends.
    CComponent image;
    image.header.kind = kClipImage;
    image.header.timelineStart = 2000;
    image.header.timelineEnd = 4000;
    image.header.mediaLength = 2000;
    image.header.fileDuration = 2000;
    auto* effect = new CEffect();
    effect->duration = 2000;
    effect->AddChannel("OPACITY", 0, 100, 0, 100);
    // This refers into the effect itself, so it shows the re-timed points after the image has
    // taken the effect.
    CLevelPointList& env = effect->keyGroups.GetAt(0)->levels;
    // The channel already has a point at each end, so these two land at indexes 1 and 2. The marks
    // tell the trim which end a point belongs to.
    for (auto [t, mark] : {std::pair<int64_t, uint8_t>{100, kFadeIn}, {1800, kFadeOut}}) {
        auto p = std::make_unique<CLevelPoint>();
        p->time = t;
        p->fadeMark = mark;
        env.InsertSorted(std::move(p));
    }
    image.effects.Add(effect);
    // Moving the start from 2000 to 1000 adds 1000 ms. The fade-in point stays 100 after the
    // start, and the fade-out point stays 200 before the end, going from 1800 to 2800.
    EXPECT_EQ(image.SetTrimIn(1000), 1000.0);
    EXPECT_EQ(image.header.fileDuration, 3000.0);
    EXPECT_EQ(env.GetAt(1)->time, 100);
    EXPECT_EQ(env.GetAt(2)->time, 2800);
    EXPECT_EQ(env.GetAt(3)->time, 3000);

    // Re-timing a sequence whose file duration is 0 sets every length to 0.
    CComponent seq;
    seq.header.kind = kClipVideo;
    seq.header.frameDuration = 400000;
    seq.header.timelineEnd = 5000;
    EXPECT_EQ(seq.SetSequenceRate(30.0), 0);
    EXPECT_EQ(seq.header.timelineEnd, 0.0);
    EXPECT_EQ(seq.header.mediaLength, 0.0);
    // A rate of 0 has no frame duration, since that would divide by zero, so it is refused.
    EXPECT_EQ(seq.SetSequenceRate(0.0), -1);

    // The default envelope is made once; a clip with only multi-channel
    // fixtures has no envelope to drive it.
    CComponent cue;
    cue.header.kind = kClipDmx;
    cue.EnsureDefaultLevels();
    // A changed level serves as the marker: a second call that rebuilt the envelope would lose the
    // 5.
    cue.levels.GetAt(0)->level = 5;
    cue.EnsureDefaultLevels();
    EXPECT_EQ(cue.levels.GetSize(), 2);
    EXPECT_EQ(cue.levels.GetAt(0)->level, 5.0f);
    EXPECT_EQ(cue.levels.GetAt(1)->level, 128.0f);
    auto rgb = CreateFixtureOfKind(101);
    rgb->CreateChannels(100);
    cue.fixtures.Add(rgb.release());
    EXPECT_EQ(cue.ResetLevelAnchors(), -1);
}

namespace {

// Clips of every shape the playback render meets, with envelopes that move.
std::vector<std::unique_ptr<CComponent>> VariedDmxClips() {
    std::vector<std::unique_ptr<CComponent>> clips;
    auto base = [](int i) {
        auto c = std::make_unique<CComponent>();
        c->header.kind = kClipDmx;
        c->header.timelineStart = 1000.0 * (i % 3);
        c->header.timelineEnd = c->header.timelineStart + 6000.0;
        c->header.mediaIn = 250.0 * (i % 2);
        c->header.mediaLength = 6000;
        // Clip 0 gets -4 and clip 14 gets 518 - 4 = 514, so one base lies below the universe and
        // one above it.
        c->header.dmxBaseChannel = (i * 37) % 520 - 4;  // a few outside the universe
        return c;
    };
    for (int i = 0; i < 24; ++i) {
        auto c = base(i);
        if (i % 5 == 0) {  // one raw channel with its own envelope
            c->EnsureDefaultLevels();
            for (CLevelPoint* p : c->levels.RawArray()) p->level = 40.0f + i;
            c->levels.SetLevelNear(2500, 90.0f);
        } else {
            // The offset runs on across the three fixtures, so they sit side by side. Where a
            // first channel has a fine byte, that byte takes the next slot: clip 1 starts with
            // coarse 1, fine 2, and its second channel at 3.
            int offset = 1;
            for (int kind : {11, 103, 110}) {
                auto f = CreateFixtureOfKind(kind);
                f->CreateChannels(6000);
                int n = 0;
                for (CKeyGroup* k : f->keyGroups.RawArray()) {
                    k->channelOffset = offset++;
                    k->fineChannelOffset = (i % 4 == 1 && n == 0) ? offset++ : 0;
                    // Runs from -1 to 7, so clips 9 and 18 also bring a shift below the valid
                    // range.
                    k->fineShift = static_cast<int8_t>(i % 9 - 1);
                    k->minPercent = (i % 7 == 3) ? 20.0f : 0.0f;
                    // Clips 2, 8 and 14 get 0 for both percent limits, the empty range that must
                    // not be divided by.
                    k->maxPercent = (i % 6 == 2) ? 0.0f : 80.0f;
                    k->dmxMin = i % 3 == 0 ? 10 : 0;
                    // Clip 12 has a minimum of 10 and a maximum of 0, so a reversed output range
                    // is compared too.
                    k->dmxMax = i % 8 == 4 ? 0 : 200;
                    k->disabled = (n == 1 && i % 4 == 3) ? 1 : 0;
                    // Five inner points make the level change every second. The remainder by 101
                    // keeps levels within 0 to 100, for example 17 + 5 = 22 for the first point of
                    // clip 1.
                    for (int p = 1; p <= 5; ++p)
                        k->levels.SetLevelNear(p * 1000,
                                               static_cast<float>((p * 17 + i * 5) % 101));
                    ++n;
                }
                f->disabled = (kind == 103 && i % 6 == 5) ? 1 : 0;
                f->addToUniverse = (kind == 11 && i % 2 == 0) ? 1 : 0;
                if (kind == 110 && i % 3 != 2) {
                    f->effectOn = 1;
                    f->effectShape = static_cast<uint8_t>(i % 10);
                    f->effectMoveKind = static_cast<uint8_t>(i % 2 ? 20 : 0);
                    f->effectBpm = 60.0f + i;
                    f->effectSpread = static_cast<uint8_t>(i % 4);
                    f->effectPhase = 100 * i;
                    f->effectFreeRun = 0;
                    f->effectSizeReduction = 100 * (i % 5);
                }
                c->fixtures.Add(f.release());
            }
        }
        if (i % 4 == 0) {
            c->dmx.groupCount = static_cast<int16_t>(i % 8 == 0 ? 3 : 100);  // 100: clamped
            // Some copies start outside the universe: for clip 4 and g = 35 the sum is 144 + 1440
            // = 1584, and the remainder by 530 is 524.
            for (int g = 0; g < 39; ++g)
                c->dmx.groupChannels[g] =
                    static_cast<int16_t>((c->header.dmxBaseChannel + 40 * (g + 1)) % 530);
        }
        c->header.disabled = i == 7 ? 1 : 0;
        if (i == 11) c->header.kind = kClipAudio;  // not a DMX clip
        // Here every fixture is off while the clip itself stays on, a different path from the
        // muted clip 7.
        if (i == 13)
            for (CFixture* f : c->fixtures.RawArray()) f->disabled = 1;
        c->header.dmxUniverse = static_cast<int8_t>(i % 5);
        clips.push_back(std::move(c));
    }
    return clips;
}

}  // namespace

// The render plan of the play kernel writes, tick after tick, exactly the
// bytes the clips' own render writes: raw channels, 8- and 16-bit channels,
// scales, disabled parts, additive and effect fixtures, group copies (and
// their clamp), muted and non-DMX clips, channels outside the universe.
TEST(DmxRender, RenderPlanWritesWhatTheClipsWrite) {
    // Declared before the plan, so the clips whose raw pointers the plan was given are destroyed
    // after it.
    auto clips = VariedDmxClips();
    CDmxRenderPlan plan;
    for (auto& c : clips) plan.AddClip(c.get());
    // Muted and non-DMX clips must keep their place in the plan, because index i is used below for
    // both the plan and the clip.
    ASSERT_EQ(plan.ClipCount(), clips.size());
    // Steps of 37 ms fall mostly between the envelope points, and the range includes times before
    // some clips start and after the last one ends at 8000.
    for (int64_t t = 0; t < 9000; t += 37) {
        std::array<uint8_t, 512> own{}, planned{};
        // A fill other than 0 shows which slots stay untouched and gives additive fixtures
        // something to add to.
        own.fill(3);
        planned.fill(3);
        for (size_t i = 0; i < clips.size(); ++i) {
            EXPECT_TRUE(plan.StillMatches(i));
            // Clips overlap and some add to what is there, so both buffers must receive them in
            // the same order.
            clips[i]->RenderDmxAt(own.data(), t);
            plan.RenderClip(i, planned.data(), t);
        }
        ASSERT_EQ(own, planned) << "t " << t;
    }
    // Taking a fixture away changes the clip the plan was built from. StillMatches has to notice
    // this before the plan renders the clip again.
    clips[1]->fixtures.RemoveAt(0);
    EXPECT_FALSE(plan.StillMatches(1));
}
