// The per-source effect step: which operation each kind runs with which
// values, when an effect does nothing, and what happens to the frame.
#include <gtest/gtest.h>

#include "app/engine/sources/EffectChain.h"
#include "app/engine/sources/tests/SourceTestSupport.h"

using namespace fxtest;

namespace {

struct ChainFixture : ::testing::Test {
    RecordingGpu gpu;
    EffectContext ctx;
    EffectChain chain;
    TestFrame tf;
    ChainFixture() { ctx.gpu = &gpu; }
    // Applies one effect at t ms.
    int Apply(CEffect& e, int64_t tMs) {
        return chain.ApplyEffect(ctx, tMs * 10000, &e, &tf.frame);
    }
    bool Exchanged() const { return tf.frame.gpuBuffer == &tf.b; }
};

}  // namespace

TEST_F(ChainFixture, ListRunsInOrderAndSkipsDisabledEffects) {
    auto mosaic = MakeEffect(19, {{40, 40}});
    auto invert = MakeEffect(16, {{80, 80}});
    auto swap = MakeEffect(17, {{90, 90}, {0, 0}});
    SetEffectField<uint8_t>(*invert, effoff::kDisabled, 1);
    chain.List().Add(mosaic.release());
    chain.List().Add(invert.release());
    chain.List().Add(swap.release());
    EXPECT_EQ(chain.ApplyAll(ctx, 0, &tf.frame, true), 3);
    ASSERT_EQ(gpu.calls.size(), 2u);
    EXPECT_EQ(gpu.calls[0].call.op, EffectOp::Mosaic);
    EXPECT_EQ(gpu.calls[0].call.src, &tf.a);  // reads the current buffer, writes the second
    EXPECT_EQ(gpu.calls[0].call.dst, &tf.b);
    EXPECT_EQ(gpu.calls[1].call.op, EffectOp::SwapXY);
    EXPECT_EQ(gpu.calls[1].call.src, &tf.b);  // the first result became current
    EXPECT_EQ(gpu.Params<SwapXYParams>(1).iMirrorX, 1);
    EXPECT_EQ(gpu.Params<SwapXYParams>(1).iMirrorY, 0);
    EXPECT_FALSE(Exchanged());  // two exchanges
}

// A fade is a dissolve whose byte after the split position holds its full
// amount, 100, as the fade commands store it: it runs all the same, while
// the byte switches any other kind off.
TEST_F(ChainFixture, AStoredFadeRunsWhereOtherKindsAreSwitchedOff) {
    auto fade = MakeEffect(1, {{0, 100}});
    auto invert = MakeEffect(16, {{80, 80}});
    SetEffectField<uint8_t>(*fade, effoff::kDisabled, 100);
    SetEffectField<uint8_t>(*invert, effoff::kDisabled, 100);
    EXPECT_FALSE(EffectSwitchedOff(*fade));
    EXPECT_TRUE(EffectSwitchedOff(*invert));
    chain.List().Add(invert.release());
    chain.List().Add(fade.release());
    EXPECT_EQ(chain.ApplyAll(ctx, 2500 * 10000, &tf.frame, true), 2);
    ASSERT_EQ(gpu.calls.size(), 1u);
    EXPECT_EQ(gpu.calls[0].call.op, EffectOp::SetAlpha);
    EXPECT_NEAR(gpu.Params<SetAlphaParams>(0).fAlphaA, 0.25f, 1e-5);
}

TEST_F(ChainFixture, ThresholdsAndMissingInputsLeaveTheFrameAlone) {
    struct Case {
        const char* what;
        int kind;
        std::vector<Ramp> channels;
        int width, height;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"invert below 50", 16, {{49.9f, 49.9f}}, 1920, 1080, false},
        {"invert at 50", 16, {{50, 50}}, 1920, 1080, true},
        {"no mirror", 17, {{49, 49}, {10, 10}}, 1920, 1080, false},
        {"mirror y", 17, {{0, 0}, {50, 50}}, 1920, 1080, true},
        {"perspective without output size", 3, std::vector<Ramp>(9, {50, 50}), 0, 0, false},
        {"perspective", 3, std::vector<Ramp>(9, {50, 50}), 1920, 1080, true},
        {"glow lacking a channel", 11, {{1, 1}, {2, 2}}, 1920, 1080, false},
        {"kind without operation", 12, {}, 1920, 1080, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestFrame f;
        f.frame.width = c.width;
        f.frame.height = c.height;
        gpu.calls.clear();
        auto e = MakeEffect(c.kind, c.channels);
        EXPECT_EQ(chain.ApplyEffect(ctx, 0, e.get(), &f.frame), 0);
        EXPECT_EQ(gpu.calls.size(), c.runs ? 1u : 0u);
        EXPECT_EQ(f.frame.gpuBuffer == &f.b, c.runs);
    }
}

TEST_F(ChainFixture, BypassByteAndChromaKey) {
    auto key = MakeEffect(14, std::vector<Ramp>(8, {50, 50}));
    EffectBypass(tf.frame) = 0x80;  // negative: no effects at all
    EXPECT_EQ(Apply(*key, 0), 0);
    EXPECT_TRUE(gpu.calls.empty());
    EffectBypass(tf.frame) = 1;  // no chroma key ...
    Apply(*key, 0);
    EXPECT_TRUE(gpu.calls.empty());
    ctx.titleSource = true;  // ... except in a title
    Apply(*key, 0);
    ASSERT_EQ(gpu.calls.size(), 1u);
    EXPECT_EQ(gpu.calls[0].call.op, EffectOp::ChromaKey);
    ctx.titleSource = false;
    ctx.transition = true;  // transitions have no per-source chain
    EffectBypass(tf.frame) = 0;
    Apply(*key, 0);
    EXPECT_EQ(gpu.calls.size(), 1u);
}

TEST_F(ChainFixture, BlurTypeOneReadsChannelsThreeAndFourAheadOfTheFrame) {
    // Channel n ramps from 0 to 10 * (n + 1) over 10 s: at 1000 ms + 80 ms
    // channel 3 is 4.32 and channel 4 is 5.4.
    std::vector<Ramp> ramps;
    for (int n = 0; n < 6; ++n) ramps.push_back({0, 10.0f * float(n + 1)});
    auto blur = MakeEffect(15, ramps);
    SetEffectField<float>(*blur, effoff::kOption2, 1.0f);
    SetEffectField<float>(*blur, effoff::kOption1, 3.0f);
    Apply(*blur, 1000);
    ASSERT_EQ(gpu.calls.size(), 1u);
    const auto p = gpu.Params<BlurParams>(0);
    EXPECT_FLOAT_EQ(p.fKind, 1);
    EXPECT_NEAR(p.fAmount, 1.08f, 1e-4);  // channel 0 at 1080 ms
    EXPECT_FLOAT_EQ(p.fQuality, 3);
    EXPECT_NEAR(p.fPar1, 4.32f, 1e-4);
    EXPECT_NEAR(p.fPar2, 5.4f, 1e-4);
    EXPECT_EQ(chain.BlurCount(), 1);
}

TEST_F(ChainFixture, FrameFlagsAfterEachKindOfStep) {
    // A record effect clears the layer option; brightness/contrast sets it
    // to its option value; the RGB effects drop transparency and the alpha tag.
    auto bright = MakeEffect(10, std::vector<Ramp>(10, {50, 50}));
    SetEffectField<float>(*bright, effoff::kOption1, 2.7f);
    LayerOption(tf.frame) = 9;
    Apply(*bright, 0);
    EXPECT_EQ(LayerOption(tf.frame), 2);
    EXPECT_EQ(tf.frame.pixelTag, kEffectTagARGB32);

    auto fishEye = MakeEffect(31, {{30, 30}});
    Transparency(tf.frame) = 1;
    ctx.fieldMode = 1;
    ctx.sourceFieldOrder = 2;
    Apply(*fishEye, 500);
    ASSERT_EQ(gpu.calls.size(), 2u);
    EXPECT_FLOAT_EQ(gpu.calls[1].call.numbers.value, 30);
    EXPECT_EQ(gpu.calls[1].call.numbers.v[0], 500);
    EXPECT_EQ(gpu.calls[1].call.numbers.u, 2);
    EXPECT_EQ(gpu.calls[1].call.numbers.f, 1);
    EXPECT_EQ(Transparency(tf.frame), 0);
    EXPECT_EQ(LayerOption(tf.frame), 0);
    EXPECT_EQ(tf.frame.pixelTag, kEffectTagRGB32);

    // Page curl marks the frame transparent and remembers its time.
    auto curl = MakeEffect(23, std::vector<Ramp>(7, {40, 40}));
    Apply(*curl, 1234);
    EXPECT_EQ(Transparency(tf.frame), 1);
    EXPECT_EQ(chain.PageCurlTime(), 1234);
    const auto pc = gpu.Params<PageCurlParams>(2);
    EXPECT_NEAR(pc.dProgress[0], 0.4, 1e-6);
    EXPECT_EQ(pc.iShadeStrength, 0);
}

TEST_F(ChainFixture, WithoutAConverterTheBuffersStillChange) {
    ctx.gpu = nullptr;
    auto mosaic = MakeEffect(19, {{40, 40}});
    EXPECT_EQ(Apply(*mosaic, 0), 0);
    EXPECT_TRUE(Exchanged());
    EXPECT_EQ(chain.ApplyEffect(ctx, 0, nullptr, &tf.frame), -1);
    EXPECT_EQ(chain.ApplyEffect(ctx, 0, mosaic.get(), nullptr), -1);
}

TEST_F(ChainFixture, SecondFieldValuesComeHalfAFrameLater) {
    ctx.frameMs = 40;
    auto alpha = MakeEffect(1, {{0, 100}});  // level = t / 100
    Apply(*alpha, 1000);
    auto p = gpu.Params<SetAlphaParams>(0);
    EXPECT_NEAR(p.fAlphaA, 0.10f, 1e-5);
    EXPECT_NEAR(p.fAlphaB, 0.102f, 1e-5);
    SetEffectField<uint8_t>(*alpha, effoff::kReverse, 1);
    Apply(*alpha, 1000);
    p = gpu.Params<SetAlphaParams>(1);
    EXPECT_NEAR(p.fAlphaA, 0.90f, 1e-5);
}

TEST(DuplicateFieldLines, KeptFieldOverwritesTheOther) {
    uint8_t rows[5][4];
    for (int r = 0; r < 5; ++r) std::fill(rows[r], rows[r] + 4, uint8_t(r));
    DuplicateFieldLines(&rows[0][0], 4, 1, 5, 0);
    const uint8_t first[5] = {0, 0, 2, 2, 4};
    for (int r = 0; r < 5; ++r) EXPECT_EQ(rows[r][3], first[r]) << r;
    for (int r = 0; r < 5; ++r) std::fill(rows[r], rows[r] + 4, uint8_t(r));
    DuplicateFieldLines(&rows[0][0], 4, 1, 5, 1);
    const uint8_t second[5] = {1, 1, 3, 3, 4};
    for (int r = 0; r < 5; ++r) EXPECT_EQ(rows[r][0], second[r]) << r;
    DuplicateFieldLines(&rows[0][0], 4, 0, 5, 0);  // disabled: nothing
    EXPECT_EQ(rows[1][0], 1);
}
