// Fixture kinds, key-group and fixture records, and the effect waveforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "common/model/EffectWave.h"
#include "common/model/FixtureKinds.h"

namespace {

std::string Name(const CKeyGroup* k) {
    return std::string(k->Name());
}

}  // namespace

TEST(EffectWave, ShapesAtTheirSamplePoints) {
    struct Row {
        int shape;
        double t;
        double width;
        double period;
        double amplitude;
        double expected;
    };
    // Worked values: the trapezoid rises over the first quarter of its width, 0.1 / 0.25 = 0.4,
    // and falls the same way at 0.9. The log decay is log10(10 - 9t) for width 1, which gives 1 at
    // 0 and log10(5.5) at 0.5. Rows with amplitude 0.8 or 0.6 show that the peak scales with it.
    const Row rows[] = {
        {1, 0.25, 0.5, 1.0, 1.0, 1.0},  // square inside the pulse
        {1, 0.75, 0.5, 1.0, 1.0, 0.0},  // outside it
        {1, -0.25, 0.5, 1.0, 1.0, 0.0},  // negative remainder
        {0, 0.25, 0.5, 1.0, 0.8, 0.8},  // gauss at the window's centre
        {2, 0.25, 0.5, 1.0, 0.8, 0.8},  // triangle at the centre
        {2, 0.0, 0.5, 1.0, 0.8, 0.0},  // triangle at the start
        {3, 0.25, 0.5, 1.0, 1.0, 0.5},  // ramp halfway
        {4, 0.25, 0.5, 1.0, 0.6, 0.6},  // half sine at the top
        {5, 0.1, 1.0, 2.0, 1.0, 0.4},  // trapezoid rising
        {5, 0.5, 1.0, 2.0, 1.0, 1.0},  // flat top
        {5, 0.9, 1.0, 2.0, 1.0, 0.4},  // falling
        {6, 0.0, 1.0, 2.0, 0.5, 0.5},  // decay at the start
        {6, 0.2, 1.0, 2.0, 1.0, std::exp(-1.0)},
        {8, 0.0, 1.0, 2.0, 1.0, 1.0},  // log decay at the start
        {8, 0.5, 1.0, 2.0, 1.0, std::log10(5.5)},
        {9, 0.25, 1.0, 2.0, 1.0, 1.0},  // first bump's top
        {9, 0.55, 1.0, 2.0, 1.0, 0.0},  // the gap
        {9, 0.8, 1.0, 2.0, 1.0, 0.6},  // second, smaller bump
        {12, 0.25, 0.5, 1.0, 1.0, 0.0},  // unknown shapes give 0
        {-1, 0.25, 0.5, 1.0, 1.0, 0.0},
    };
    CFixture f;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "shape " << r.shape << " t " << r.t);
        // The field is a byte, so -1 arrives as 255 and the last row tests another unknown shape,
        // not a negative one.
        f.effectShape = static_cast<uint8_t>(r.shape);
        EXPECT_NEAR(ComputeEffectWaveValue(&f, nullptr, 0, r.t, 0.0, r.width, r.period, r.amplitude,
                                           1.0, 0),
                    r.expected, 1e-9);
    }
    // With amplitude 2.0 the range becomes 1.0 to 1.98. The value differs from call to call, so it
    // is drawn 50 times and only the limits are checked.
    f.effectShape = 7;  // random: 0.5 .. 0.99 of the level
    for (int i = 0; i < 50; ++i) {
        const double v = ComputeEffectWaveValue(&f, nullptr, 0, 0.1, 0.0, 0.5, 1.0, 2.0, 1.0, 0);
        EXPECT_GE(v, 1.0);
        EXPECT_LE(v, 1.98);
    }
    EXPECT_EQ(ComputeEffectWaveValue(nullptr, nullptr, 0, 0.1, 0, 1, 1, 1, 1, 0), 0.0);
}

TEST(EffectWave, PhaseSpreadingOverGroupChannels) {
    // A ramp over the whole period shows the phase: value = phase / period.
    CFixture f;
    // Width and period are both 2, so the ramp has no gap and yields phase / 2; phaseOf multiplies
    // by 2 to get the phase back in time units.
    f.effectShape = 3;
    const int16_t groups = 4;
    // Captures f by reference and leaves the spread set in it, so every call has to pass the
    // spread it wants.
    auto phaseOf = [&](int spread, int index) {
        f.effectSpread = static_cast<uint8_t>(spread);
        return 2.0 * ComputeEffectWaveValue(&f, &groups, index, 0.0, 0.0, 2.0, 2.0, 1.0, 1.0, 0);
    };
    // With four groups the first step is 0.4, a fifth of the period. Spread 2 takes the same step
    // backwards, 2 - 0.4 = 1.6. Spread 3 steps by 0.5 and is back at 0 for index 2.
    EXPECT_NEAR(phaseOf(1, 1), 0.4, 1e-9);
    EXPECT_NEAR(phaseOf(2, 1), 1.6, 1e-9);
    EXPECT_NEAR(phaseOf(3, 1), 0.5, 1e-9);
    EXPECT_NEAR(phaseOf(3, 2), 0.0, 1e-9);
    // Index 0 is the reference channel and has no shift in any of the three spreads.
    for (int spread : {1, 2, 3}) EXPECT_NEAR(phaseOf(spread, 0), 0.0, 1e-9);
}

TEST(EffectWave, MovementSwingsAroundTheLevel) {
    CFixture f;
    f.effectMoveKind = 20;  // pan
    // Shape 12 is unknown and gives 0 for a plain level. With a movement kind set, the result is
    // the low end of the swing instead: 0.3, which is 0.7 less half of 0.8.
    f.effectShape = 12;
    EXPECT_NEAR(ComputeEffectWaveValue(&f, nullptr, 0, 0.3, 0, 0.5, 1.0, 0.7, 0.8, 0),
                0.7 - 0.5 + 0.1, 1e-9);
    // Time 0.5 lies outside a pulse of width 0.1, yet the sine is at its top: 0.5 plus half a
    // swing of 1.0 gives 1.0. The width plays no part for this shape when it moves a head.
    f.effectShape = 4;  // full raised sine, no window
    EXPECT_NEAR(ComputeEffectWaveValue(&f, nullptr, 0, 0.5, 0, 0.1, 1.0, 0.5, 1.0, 0), 1.0, 1e-9);
    // Level 0.9 plus half of 0.99 would reach 1.395, so the shapes that peak only pass if the
    // result is capped at 1. The sweep covers two periods.
    for (int shape = 0; shape < 10; ++shape) {
        f.effectShape = static_cast<uint8_t>(shape);
        for (double t = 0; t < 2.0; t += 0.01)
            EXPECT_LE(ComputeEffectWaveValue(&f, nullptr, 0, t, 0, 0.5, 1.0, 0.9, 0.99, 0), 1.0);
    }
}

TEST(FixtureKinds, ChannelsOfEveryKind) {
    CFixtureRGBW rgbw;
    rgbw.CreateChannels(5000);
    ASSERT_EQ(rgbw.keyGroups.GetSize(), 4);
    const char* names[] = {"COLOR R", "COLOR G", "COLOR B", "COLOR W"};
    for (int i = 0; i < 4; ++i) {
        const CKeyGroup* k = rgbw.keyGroups.GetAt(i);
        EXPECT_EQ(Name(k), names[i]);
        // A new channel already has a whole envelope, a start and an end anchor, so level queries
        // and edits work on it at once.
        ASSERT_EQ(k->levels.GetSize(), 2);
        EXPECT_EQ(k->levels.GetAt(0)->anchorKind, kAnchorStart);
        EXPECT_EQ(k->levels.GetAt(1)->anchorKind, kAnchorEnd);
        EXPECT_EQ(k->levels.GetAt(1)->time, 5000);
        EXPECT_EQ(k->dmxMax, 255);
        EXPECT_EQ(k->channelOffset, 1);
    }
    EXPECT_EQ(rgbw.duration, 5000);
    // A second call replaces the channels; appending would give 8.
    rgbw.CreateChannels(100);
    EXPECT_EQ(rgbw.keyGroups.GetSize(), 4);

    CFixtureMacroN macro;
    macro.CreateChannels(1000, 12);
    ASSERT_EQ(macro.keyGroups.GetSize(), 12);
    EXPECT_EQ(Name(macro.keyGroups.GetAt(11)), "MACRO 12");
    // Without a count the macro fixture gets 2 channels, and the earlier 12 are gone.
    macro.CreateChannels(1000);
    EXPECT_EQ(macro.keyGroups.GetSize(), 2);

    // Every kind code builds its class with distinct names and 1..8 channels.
    const int codes[] = {1,   2,   4,   11,  15,  16,  17,  18,  20,  21,  22,  23,
                         24,  25,  46,  47,  61,  62,  63,  64,  65,  66,  67,  68,
                         71,  72,  73,  74,  75,  76,  77,  78,  101, 102, 103, 104,
                         110, 111, 122, 123, 124, 125, 126, 127, 128, 129};
    // Guards the table itself: a code that is added or lost must be matched by the count of
    // distinct names below.
    EXPECT_EQ(std::size(codes), 46u);
    std::set<std::string> kindNames;
    for (int code : codes) {
        auto f = CreateFixtureOfKind(code);
        ASSERT_NE(f, nullptr) << code;
        EXPECT_EQ(f->kind, code);
        // The factory presets 10000 ms; CreateChannels then sets the fixture's duration to its own
        // argument, as the RGBW case shows.
        EXPECT_EQ(f->duration, 10000);
        kindNames.insert(f->name);
        f->CreateChannels(2000);
        EXPECT_GE(f->keyGroups.GetSize(), 1) << code;
        EXPECT_LE(f->keyGroups.GetSize(), 8) << code;
    }
    // A set drops duplicates, so 46 entries mean that no two kinds share a name.
    EXPECT_EQ(kindNames.size(), 46u);
    auto m5 = CreateFixtureOfKind(125);
    m5->CreateChannels(10);
    EXPECT_EQ(m5->keyGroups.GetSize(), 5);
    EXPECT_STREQ(CreateFixtureOfKind(73)->name, "Handle3 16Bit");
    auto h3 = CreateFixtureOfKind(73);
    h3->CreateChannels(10);
    EXPECT_EQ(Name(h3->keyGroups.GetAt(0)), "HAND_03_16");
    // A code that is not a kind gives null, so callers have to test the result before using it.
    EXPECT_EQ(CreateFixtureOfKind(3), nullptr);
}

TEST(FixtureRecords, CopiesAreDeepAndPlain) {
    CFixtureRGB rgb;
    rgb.CreateChannels(1000);
    rgb.tail[0] = 42;
    // The limits are applied by CopyFrom, not by the field: 0.5 becomes 1, 300 becomes 250 and 60
    // passes unchanged.
    for (float bpm : {0.5f, 300.0f, 60.0f}) {
        rgb.effectBpm = bpm;
        CFixture copy;
        copy.CopyFrom(rgb);
        EXPECT_EQ(copy.effectBpm, bpm < 1 ? 1.0f : (bpm > 250 ? 250.0f : bpm));
    }

    CFixtureList list;
    // The list owns this object; the raw pointer is kept to compare addresses after the copy.
    auto* kindObject = new CFixtureRGB();
    kindObject->CreateChannels(1000);
    list.Add(kindObject);
    CFixtureList copy;
    copy.CopyFrom(list);
    // The copy is a base CFixture that carries kind 101 and the three channels as data. The class
    // is not copied, so CreateChannels does the base's nothing and returns 0.
    CFixture* f = copy.GetAt(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, 101);
    EXPECT_EQ(f->keyGroups.GetSize(), 3);
    EXPECT_EQ(f->CreateChannels(5), 0);  // a plain fixture builds nothing
    EXPECT_EQ(f->keyGroups.GetSize(), 3);
    // Different addresses mean that the copied channels are separate objects, so editing one list
    // leaves the other alone.
    EXPECT_NE(f->keyGroups.GetAt(0), kindObject->keyGroups.GetAt(0));
    EXPECT_FALSE(copy.RemoveAt(-1));
    // Index 1 equals the size, the first invalid one; the refused calls remove nothing.
    EXPECT_FALSE(copy.RemoveAt(1));
    EXPECT_EQ(copy.GetSize(), 1);

    CEffectList effects;
    for (int kind : {5, 12, 3, 13}) {
        auto* e = new CEffect();
        e->kind = kind;
        effects.Add(e);
    }
    // With true, kinds 5 and 3 go while 12 and 13 stay in their order, although the removed ones
    // sit between them.
    effects.RemoveEffects(true);
    ASSERT_EQ(effects.GetSize(), 2);
    EXPECT_EQ(effects.GetAt(0)->kind, 12);
    EXPECT_EQ(effects.GetAt(1)->kind, 13);

    CKeyGroup k;
    // With 0 as the last argument an empty envelope stays empty; with 1 the two missing points are
    // created.
    k.SetStartEndLevels(20, 80, 0);
    EXPECT_EQ(k.levels.GetSize(), 0);
    k.SetStartEndLevels(20, 80, 1);
    ASSERT_EQ(k.levels.GetSize(), 2);
    EXPECT_EQ(k.levels.GetAt(0)->level, 20.0f);
    EXPECT_EQ(k.levels.GetAt(1)->level, 80.0f);
    // No length is passed, so the new end point lies at 0 together with the start.
    EXPECT_EQ(k.levels.GetAt(1)->time, 0);

    CKeyGroup other;
    other.CopyFrom(k);
    EXPECT_EQ(k.SameSettings(&other), 1);
    // NaN is unequal to itself, so two groups that both hold it count as different. A float
    // compare does this; a compare of raw bytes would call them equal.
    other.maxPercent = NAN;
    k.maxPercent = NAN;
    EXPECT_EQ(k.SameSettings(&other), 0);
    EXPECT_EQ(k.SameSettings(nullptr), 0);
}

TEST(FixtureRecords, ChannelNameTests) {
    EXPECT_EQ(IsLevelScaledChannelName("COLOR R"), 1);
    EXPECT_EQ(IsLevelScaledChannelName("PAN"), 0);
    EXPECT_EQ(IsLevelScaledChannelName("DMX CH16"), 0);
    EXPECT_EQ(IsColorChannelName("COLOR Y"), 1);
    // White is left out of the colour names and has a test of its own, used below.
    EXPECT_EQ(IsColorChannelName("COLOR W"), 0);
    // Names must match exactly: one trailing blank is enough to miss.
    EXPECT_EQ(IsPanTiltChannelName("TILT "), 0);
    EXPECT_EQ(IsPanTiltChannelName("TILT"), 1);
    EXPECT_EQ(IsMainChannelName("MAIN CHANNEL16"), 1);
    CKeyGroup k;
    std::strcpy(k.name, "COLOR W");
    EXPECT_EQ(IsWhiteChannelName(&k), 1);
    EXPECT_EQ(IsAmberChannelName(&k), 0);
}
