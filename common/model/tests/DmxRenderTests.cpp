// DMX values of a clip: the fixture render, its group copies, 16-bit
// channels, clamping, the playback render and the driving envelope.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>

#include "common/model/Component.h"
#include "common/model/FixtureKinds.h"

namespace {

// Both anchors of every channel at the same level: the level is constant.
void SetChannelLevel(CKeyGroup* k, float level) {
    for (CLevelPoint* p : k->levels.RawArray()) p->level = level;
}

std::unique_ptr<CComponent> RgbClip(float r, float g, float b) {
    auto clip = std::make_unique<CComponent>();
    clip->header.kind = kClipDmx;
    clip->header.dmxBaseChannel = 10;
    clip->header.timelineStart = 0;
    clip->header.timelineEnd = 10000;
    clip->header.mediaLength = 10000;
    auto rgb = CreateFixtureOfKind(101);
    rgb->CreateChannels(10000);
    const float levels[] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        CKeyGroup* k = rgb->keyGroups.GetAt(i);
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
    EXPECT_EQ(values[11], 127);
    EXPECT_EQ(values[12], 255);
    EXPECT_EQ(mask[10] + mask[11] + mask[12], 3);
    EXPECT_EQ(mask[9] + mask[13], 0);

    clip->dmx.groupCount = 2;
    clip->dmx.groupChannels[0] = 20;
    clip->dmx.groupChannels[1] = 30;
    values.fill(0);
    ASSERT_EQ(clip->RenderDmxValues(values.data(), nullptr, 512), 0);
    for (int base : {10, 20, 30}) {
        EXPECT_EQ(values[base], 0);
        EXPECT_EQ(values[base + 1], 127);
        EXPECT_EQ(values[base + 2], 255);
    }

    // The playback render gives the same values at any time inside the clip.
    values.fill(0);
    ASSERT_EQ(clip->RenderDmxAt(values.data(), 5000), 0);
    EXPECT_EQ(values[31], 127);
    EXPECT_EQ(values[32], 255);
    values.fill(9);
    clip->RenderDmxAt(values.data(), 10000);  // the end is outside the clip
    EXPECT_EQ(values[12], 9);

    // Positions beyond the buffer are skipped, never written.
    std::array<uint8_t, 12> small{};
    EXPECT_EQ(clip->RenderDmxValues(small.data(), nullptr, 12), 0);
    EXPECT_EQ(small[10], 0);
    EXPECT_EQ(clip->RenderDmxValues(nullptr, nullptr, 12), -1);
    EXPECT_EQ(clip->RenderDmxValues(small.data(), nullptr, 0), -1);
}

TEST(DmxRender, SixteenBitEqualRangesAndClamping) {
    auto clip = RgbClip(100, 50, 150);
    CKeyGroup* r = clip->fixtures.GetAt(0)->keyGroups.GetAt(0);
    r->fineChannelOffset = 5;
    r->fineShift = 2;
    CKeyGroup* g = clip->fixtures.GetAt(0)->keyGroups.GetAt(1);
    g->minPercent = 40;
    g->maxPercent = 40;
    std::array<uint8_t, 512> values{};
    ASSERT_EQ(clip->RenderDmxValues(values.data(), nullptr, 512), 0);
    EXPECT_EQ(values[10], 255);  // coarse byte of 65535
    EXPECT_EQ(values[14], 255 >> 2);  // fine byte shifted
    EXPECT_EQ(values[11], 0);  // equal percent range
    EXPECT_EQ(values[12], 255);  // 150 % clamps instead of wrapping to 126

    r->fineShift = 9;  // read as 7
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
    for (CLevelPoint* p : raw.levels.RawArray()) p->level = 300.0f;
    ASSERT_EQ(raw.RenderDmxValues(values.data(), nullptr, 512), 0);
    EXPECT_EQ(values[3], 255);

    CComponent video;
    video.header.kind = kClipVideo;
    EXPECT_EQ(video.RenderDmxValues(values.data(), nullptr, 512), 0);
}

TEST(DmxRender, DamagedValuesNeverWriteOutsideTheBuffer) {
    auto clip = RgbClip(50, 50, 50);
    CKeyGroup* r = clip->fixtures.GetAt(0)->keyGroups.GetAt(0);
    r->channelOffset = 0x7fffffff;
    r->fineChannelOffset = 0x7fffffff;
    CKeyGroup* g = clip->fixtures.GetAt(0)->keyGroups.GetAt(1);
    g->channelOffset = -0x7fffffff;  // below 0: slot 0
    r->levels.GetAt(0)->time = INT64_MIN;
    r->levels.GetAt(1)->time = INT64_MAX;
    clip->header.timelineStart = -1e300;
    clip->header.mediaIn = NAN;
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
    f->effectBpm = 60.0f;
    std::array<uint8_t, 512> u{};
    clip->RenderDmxAt(u.data(), 100);  // inside the pulse of the first second
    EXPECT_EQ(u[10], 127);
    clip->RenderDmxAt(u.data(), 995);  // past the pulse width (0.99 s)
    EXPECT_EQ(u[10], 0);

    f->effectOn = 0;
    f->addToUniverse = 1;
    u.fill(200);
    clip->RenderDmxAt(u.data(), 100);
    EXPECT_EQ(u[10], 255);  // 200 + 127, capped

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
    EXPECT_EQ(clip.GetMainLevelList(nullptr, nullptr, false), &clip.levels);

    auto color = CreateFixtureOfKind(15);
    color->CreateChannels(100);
    CFixture* colorPtr = color.get();
    clip.fixtures.Add(color.release());
    auto main = CreateFixtureOfKind(11);
    main->CreateChannels(100);
    main->keyGroups.GetAt(0)->maxPercent = 90;
    CFixture* mainPtr = main.get();
    clip.fixtures.Add(main.release());

    float hi = 0, lo = 0;
    EXPECT_EQ(clip.GetMainLevelList(&hi, &lo, true), &mainPtr->keyGroups.GetAt(0)->levels);
    EXPECT_EQ(hi, 90.0f);
    mainPtr->disabled = 1;
    EXPECT_EQ(clip.GetMainLevelList(&hi, &lo, true), &colorPtr->keyGroups.GetAt(0)->levels);
    colorPtr->disabled = 1;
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
    EXPECT_EQ(video.SetTrimOut(20000), 10000.0);  // stops where the media runs out
    EXPECT_EQ(video.header.mediaLength, 10000.0);

    CComponent audio;
    audio.header.kind = kClipAudio;
    audio.header.mediaLength = 4000;
    audio.header.timelineEnd = 4000;
    audio.LimitVarOut(8000);
    EXPECT_FLOAT_EQ(audio.header.speed, 0.5f);

    CComponent dmx;
    char text[] = "1,5,9";
    EXPECT_EQ(dmx.ParseDmxChannels(text), 0);
    EXPECT_EQ(dmx.header.dmxBaseChannel, 0);
    EXPECT_EQ(dmx.dmx.groupCount, 2);
    EXPECT_EQ(dmx.dmx.groupChannels[1], 8);
    char out[256];
    dmx.DmxChannelText(out, sizeof out, 0);
    EXPECT_STREQ(out, "1,5,9");
    dmx.DmxChannelText(out, sizeof out, 1);
    EXPECT_STREQ(out, "001,005 ...");
    char bad[] = "0,600";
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
    CLevelPointList& env = effect->keyGroups.GetAt(0)->levels;
    for (auto [t, mark] : {std::pair<int64_t, uint8_t>{100, kFadeIn}, {1800, kFadeOut}}) {
        auto p = std::make_unique<CLevelPoint>();
        p->time = t;
        p->fadeMark = mark;
        env.InsertSorted(std::move(p));
    }
    image.effects.Add(effect);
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
    EXPECT_EQ(seq.SetSequenceRate(0.0), -1);

    // The default envelope is made once; a clip with only multi-channel
    // fixtures has no envelope to drive it.
    CComponent cue;
    cue.header.kind = kClipDmx;
    cue.EnsureDefaultLevels();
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
