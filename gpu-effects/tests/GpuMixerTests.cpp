// The layer mixer: blend rules, placement, grid view, the packed YUY2 output
// and the GPU frame queue.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "gpu-effects/GpuEffects.h"
#include "gpu-effects/GpuEfxKernel.h"
#include "gpu-effects/tests/GpuTestUtil.h"

using namespace gputest;

namespace {

class LayerMixer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveGl()) GTEST_SKIP() << "no EGL display";
        engine = std::make_unique<CShadewright>(1);
        ASSERT_EQ(engine->Gpu_InitEngine(0, 0, 0, nullptr), 0);
        mixer = static_cast<GpuEffectMixLevels*>(engine->kernel()->GetEffect(kEfxMixLevels));
        ASSERT_NE(mixer, nullptr);
    }
    // One frame: Begin, the layers back to front, End.
    void frame(MixLayersData& d, std::initializer_list<std::pair<Picture*, int>> layers,
               int field = 0) {
        ASSERT_EQ(engine->Mix_BeginMixLayer(&d, field), 0);
        for (auto [pic, additive] : layers) {
            d.pLayerSource = &pic->buf;
            d.iAdditive = additive;
            ASSERT_EQ(engine->Mix_AddMixLayer(&d), 0);
        }
        ASSERT_EQ(engine->Mix_EndMixLayer(&d), 0);
    }
    std::unique_ptr<CShadewright> engine;
    GpuEffectMixLevels* mixer = nullptr;
};

TEST_F(LayerMixer, BlendRules) {
    Picture base(32, 16), top(32, 16), out(32, 16);
    base.fill(40, 80, 120, 255);
    top.fill(100, 60, 20, 128);
    MixLayersData d;
    d.pMixTarget = &out.buf;
    ASSERT_EQ(engine->Mix_InitMixerLayers(&d, 0), 0);

    const double a = 128.0 / 255.0;
    frame(d, {{&base, 0}, {&top, 1}});  // additive: top x alpha added to the base
    const uint8_t* p = out.at(5, 5);
    EXPECT_NEAR(p[0], 40 + 100 * a, 1.5);
    EXPECT_NEAR(p[1], 80 + 60 * a, 1.5);
    EXPECT_NEAR(p[2], 120 + 20 * a, 1.5);
    EXPECT_EQ(p[3], 255);

    frame(d, {{&base, 0}, {&top, 0}});  // blended over
    p = out.at(5, 5);
    EXPECT_NEAR(p[0], 40 * (1 - a) + 100 * a, 1.5);
    EXPECT_NEAR(p[1], 80 * (1 - a) + 60 * a, 1.5);
    EXPECT_NEAR(p[2], 120 * (1 - a) + 20 * a, 1.5);

    // Scale 0.5 and offset (1, 1): the quarter from the centre to the corner (1, 1).
    d.fScaleX = d.fScaleY = 0.5f;
    d.fOffsetX = d.fOffsetY = 1.f;
    frame(d, {{&base, 0}});
    EXPECT_EQ(out.at(24, 12)[2], 120);
    EXPECT_EQ(out.at(8, 12)[3], 0);
    EXPECT_EQ(out.at(24, 4)[3], 0);
    EXPECT_EQ(out.at(8, 4)[3], 0);
}

// Opaque pictures that cover the mix 1:1 go into it as they are; anything
// else is drawn. Each case is checked against what the blend gives: a lone
// transparent pixel past the first few thousand still makes the layer blend,
// an additive layer still adds, and a field-packed frame keeps every byte.
TEST_F(LayerMixer, OpaqueLayersGiveWhatTheBlendGives) {
    constexpr int W = 96, H = 64;  // more pixels than one alpha-scan block
    Picture base(W, H), top(W, H), holed(W, H), out(W, H), pattern(W, H);
    base.fill(40, 80, 120, 255);
    top.fill(100, 60, 20, 255);
    holed.fill(10, 20, 30, 255);
    holed.px[holed.px.size() - 1] = 0;  // the last pixel is transparent
    holed.px[holed.px.size() - 5] = 128;  // the one before half transparent
    holed.touched();
    pattern.pattern(9);
    for (size_t i = 3; i < pattern.px.size(); i += 4) pattern.px[i] = 255;
    pattern.touched();
    MixLayersData d;
    d.pMixTarget = &out.buf;
    ASSERT_EQ(engine->Mix_InitMixerLayers(&d, 0), 0);

    frame(d, {{&holed, 0}});
    EXPECT_EQ(std::vector<uint8_t>(out.at(W - 1, H - 1), out.at(W - 1, H - 1) + 4),
              std::vector<uint8_t>(4, 0));
    const double a = 128.0 / 255.0;
    EXPECT_NEAR(out.at(W - 2, H - 1)[2], 30 * a, 1.5);
    EXPECT_NEAR(out.at(W - 2, H - 1)[3], 128 * a, 1.5);
    EXPECT_EQ(out.at(3, 3)[2], 30);

    frame(d, {{&base, 0}, {&top, 0}});  // an opaque layer over another replaces it
    EXPECT_EQ(out.at(7, 9)[0], 100);
    EXPECT_EQ(out.at(7, 9)[2], 20);
    frame(d, {{&base, 0}, {&top, 1}});  // added, not replaced
    EXPECT_NEAR(out.at(7, 9)[0], 140, 1);
    EXPECT_NEAR(out.at(7, 9)[2], 140, 1);
    EXPECT_EQ(out.at(7, 9)[3], 255);

    for (int field : {0, 1}) {
        SCOPED_TRACE(field);
        frame(d, {{&base, 0}, {&pattern, 0}}, field);
        EXPECT_EQ(out.px, pattern.px);
    }
}

TEST_F(LayerMixer, LayerStaysOnGpuAndLastFrameReadsBack) {
    Picture src(32, 16), out(32, 16);
    src.pattern(5);
    GpuCpuBuffer inverted = gpuOnly(32, 16);
    ASSERT_EQ(engine->GPU_Invert(&src.buf, 0, &inverted, 1), 0);
    out.buf.iReadBack = 0;
    MixLayersData d;
    d.pMixTarget = &out.buf;
    ASSERT_EQ(engine->Mix_BeginMixLayer(&d, 0), 0);
    d.pLayerSource = &inverted;  // bound from the invert effect's target, no upload
    ASSERT_EQ(engine->Mix_AddMixLayer(&d), 0);
    EXPECT_EQ(out.buf.iState, 1);
    EXPECT_EQ(out.buf.pGpuOwner, mixer);
    ASSERT_EQ(engine->Mix_EndMixLayer(&d), 0);
    ASSERT_EQ(engine->Mix_LastFrameToBuff(&d), 0);
    // Opaque pixels pass the blend unchanged.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            if (src.at(x, y)[3] == 255) {
                ASSERT_EQ(out.at(x, y)[0], 255 - src.at(x, y)[0]) << x << "," << y;
            }
}

// An opaque effect result covering the mix (a transition's) is not copied
// into the mix: its target stands for the mix. Whatever reads or draws over
// the mix afterwards must still see that picture.
TEST_F(LayerMixer, AnOpaqueEffectResultStandsForTheMix) {
    constexpr int W = 32, H = 16;
    Picture a(W, H), b(W, H), base(W, H), veil(W, H), out(W, H), inverted(W, H);
    a.fill(200, 0, 0, 255);
    b.fill(0, 0, 200, 255);
    base.fill(0, 255, 0, 255);
    veil.fill(0, 0, 0, 128);
    GpuCpuBuffer dissolve = gpuOnly(W, H);
    ASSERT_EQ(engine->GPU_ConstMixARGB(&a.buf, &b.buf, 0, &dissolve, 0.5f, 0), 0);
    auto near = [](const char* what, const uint8_t* p, double b0, double g0, double r0,
                   int alpha = 255) {
        SCOPED_TRACE(what);
        EXPECT_NEAR(p[0], b0, 1.5);
        EXPECT_NEAR(p[1], g0, 1.5);
        EXPECT_NEAR(p[2], r0, 1.5);
        EXPECT_NEAR(p[3], alpha, 1);
    };
    MixLayersData d;
    d.pMixTarget = &out.buf;
    d.iQueueBanks = 1;
    d.iFramesPerBank = 4;
    ASSERT_EQ(engine->Mix_InitMixerLayers(&d, 0), 0);

    for (int queued : {0, 1}) {
        SCOPED_TRACE(queued);
        out.buf.iQueueMode = queued;
        out.buf.iQueueSlot = 2;
        out.buf.iQueueReadBack = 1;
        out.fill(0, 0, 0, 0);
        frame(d, {{&base, 0}});  // the mix's own texels hold something else
        d.pLayerSource = &dissolve;
        ASSERT_EQ(engine->Mix_BeginMixLayer(&d, 0), 0);
        d.pLayerSource = &base.buf;
        ASSERT_EQ(engine->Mix_AddMixLayer(&d), 0);
        d.pLayerSource = &dissolve;
        ASSERT_EQ(engine->Mix_AddMixLayer(&d), 0);
        // Another effect reads the mix while the result stands for it.
        ASSERT_EQ(engine->Mix_GetMixLayer(&d), 0);
        ASSERT_EQ(engine->GPU_Invert(&out.buf, 0, &inverted.buf, 1), 0);
        near("an effect reading the mix", inverted.at(3, 3), 155, 255, 155);
        ASSERT_EQ(engine->Mix_EndMixLayer(&d), 0);
        near("the read-back", out.at(W - 1, H - 1), 100, 0, 100);
        if (queued) {
            ASSERT_EQ(out.buf.pQueueFrameA, &mixer->queueBankA[2]);
            Picture slot(W, H);
            RenderToWinParams rp;
            rp.pFrame = &mixer->queueBankA[2];
            rp.iWidth = W;
            rp.iHeight = H;
            ASSERT_GE(engine->GPU_FboToBuff(&rp, &slot.buf), 0);
            near("the queue slot", slot.at(5, 5), 100, 0, 100);
        }
        out.fill(0, 0, 0, 0);
        ASSERT_EQ(engine->Mix_LastFrameToBuff(&d), 0);
        near("the last frame", out.at(0, 0), 100, 0, 100);
    }

    // Drawn over, the mix takes the result's texels first.
    out.buf.iQueueMode = 0;
    frame(d, {{&base, 0}});
    ASSERT_EQ(engine->GPU_ConstMixARGB(&a.buf, &b.buf, 0, &dissolve, 0.5f, 0), 0);
    ASSERT_EQ(engine->Mix_BeginMixLayer(&d, 0), 0);
    for (GpuCpuBuffer* layer : {&dissolve, &veil.buf}) {
        d.pLayerSource = layer;
        ASSERT_EQ(engine->Mix_AddMixLayer(&d), 0);
    }
    ASSERT_EQ(engine->Mix_EndMixLayer(&d), 0);
    const double k = 1.0 - 128.0 / 255.0;  // alpha blends like the colours
    near("drawn over", out.at(7, 7), 100 * k, 0, 100 * k, int(255 * (1 - k * k)));
}

TEST_F(LayerMixer, PackedYuy2Output) {
    constexpr int W = 16, H = 8;
    Picture layer(W, H), out(W, H);
    layer.paint([&](int x, int y, uint8_t* p) {
        p[0] = uint8_t(x * 15);  // B
        p[1] = uint8_t(y * 30);  // G
        p[2] = uint8_t(255 - x * 10);  // R
        p[3] = 255;
    });
    std::fill(out.px.begin(), out.px.end(), 0xEE);  // the second half must stay untouched
    MixLayersData d;
    d.pMixTarget = &out.buf;
    d.bPackedOutput = 1;
    ASSERT_EQ(engine->Mix_InitMixerLayers(&d, 0), 0);
    frame(d, {{&layer, 0}});

    auto yuv = [](const uint8_t* p, double& Y, double& U, double& V) {
        const double B = p[0] / 255.0, G = p[1] / 255.0, R = p[2] / 255.0;
        Y = 0.257 * R + 0.504 * G + 0.098 * B + 0.0625;
        U = 0.439 * B - 0.148 * R - 0.291 * G + 0.5;
        V = 0.439 * R - 0.368 * G - 0.071 * B + 0.5;
    };
    int bad = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; x += 2) {
            double y0, u0, v0, y1, u1, v1;
            yuv(layer.at(x, y), y0, u0, v0);
            yuv(layer.at(x + 1, y), y1, u1, v1);
            const uint8_t* q = &out.px[(size_t(y) * W + x) * 2];
            const double want[4] = {y0 * 255, (u0 + u1) / 2 * 255, y1 * 255, (v0 + v1) / 2 * 255};
            for (int i = 0; i < 4; ++i)
                if (std::fabs(q[i] - want[i]) > 1.5 && ++bad < 5)
                    ADD_FAILURE() << "pixel pair " << x << "," << y << " byte " << i << ": "
                                  << int(q[i]) << " want " << want[i];
        }
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(
        std::all_of(out.px.begin() + W * H * 2, out.px.end(), [](uint8_t v) { return v == 0xEE; }));

    // Field mode keeps the frame's memory order: the same YUY2 bytes.
    Picture fieldOut(W, H);
    d.pMixTarget = &fieldOut.buf;
    frame(d, {{&layer, 0}}, 1);
    EXPECT_TRUE(std::equal(out.px.begin(), out.px.begin() + W * H * 2, fieldOut.px.begin()));
}

TEST_F(LayerMixer, FrameQueueSlotsAndSizeChange) {
    Picture layer(32, 16), out(32, 16);
    layer.fill(1, 2, 3, 255);
    MixLayersData d;
    d.pMixTarget = &out.buf;
    d.iQueueBanks = 1;
    d.iFramesPerBank = 100;
    ASSERT_EQ(engine->Mix_InitMixerLayers(&d, 0), 0);
    // Frames read back only leave the queue unbuilt: a slot is made when a
    // frame first goes into it.
    frame(d, {{&layer, 0}});
    EXPECT_EQ(mixer->QueueCount(0), 0);
    EXPECT_EQ(out.px[2], 3);
    out.fill(0, 0, 0, 0);
    out.buf.iQueueMode = 1;
    out.buf.iQueueSlot = 63;
    frame(d, {{&layer, 0}});
    EXPECT_EQ(mixer->QueueCount(0), 1);
    EXPECT_EQ(out.buf.pQueueFrameA, &mixer->queueBankA[63]);
    EXPECT_EQ(out.px[2], 0);  // queued only, no read-back
    out.buf.iQueueBank = 1;  // a second bank that was never set up
    out.buf.pQueueFrameB = nullptr;
    frame(d, {{&layer, 0}});
    EXPECT_EQ(out.buf.pQueueFrameB, nullptr);
    EXPECT_EQ(mixer->QueueCount(1), 0);
    out.buf.iQueueBank = 0;

    out.buf.iQueueSlot = 64;  // outside the queue: read back instead
    out.buf.pQueueFrameA = nullptr;
    frame(d, {{&layer, 0}});
    EXPECT_EQ(out.buf.pQueueFrameA, nullptr);
    EXPECT_EQ(out.px[2], 3);

    // A new frame size rebuilds the queue at that size.
    Picture big(64, 32), bigLayer(64, 32);
    bigLayer.fill(9, 8, 7, 255);
    big.buf.iQueueMode = 1;
    big.buf.iQueueSlot = 0;
    big.buf.iQueueReadBack = 1;
    d.pMixTarget = &big.buf;
    frame(d, {{&bigLayer, 0}});
    EXPECT_EQ(mixer->QueueWidth(), 64);
    EXPECT_EQ(mixer->queueBankA[0].width, 64);
    EXPECT_EQ(big.buf.pQueueFrameA, &mixer->queueBankA[0]);
    EXPECT_EQ(big.at(63, 31)[0], 9);

    // A layer of another size than the mix fills the whole mix.
    d.pMixTarget = &big.buf;
    big.buf.iQueueMode = 0;
    layer.fill(50, 60, 70, 255);
    frame(d, {{&layer, 0}});
    EXPECT_EQ(big.at(63, 31)[0], 50);
    EXPECT_EQ(big.at(0, 0)[0], 50);
}

TEST_F(LayerMixer, GridViewCellsAndBorder) {
    Picture layer(200, 100), out(200, 100), grid(200, 100);
    layer.fill(200, 100, 50, 255);
    MixLayersData d;
    d.pMixTarget = &out.buf;
    d.pGridTarget = &grid.buf;
    d.iGridView = 1;
    d.iGridLayout = 4;
    d.iGridColour = 0xFF000010;  // R=0x10, opaque
    ASSERT_EQ(engine->Mix_InitMixerLayers(&d, 0), 0);

    struct Case {
        int index, border;
        bool inCell, whole;
    };
    const Case cases[] = {
        {2, 0, true, false}, {5, 0, false, false}, {12, 0, true, true}, {2, 1, true, false}};
    for (const Case& c : cases) {
        d.iLayerIndex = c.index;
        d.iBorderType = c.border;
        frame(d, {{&layer, 0}});
        // Cell 2 of layout 4: x 0..0.5, y 0..0.5 (the first rows).
        const uint8_t* inside = grid.at(50, 25);
        const uint8_t* outside = grid.at(150, 75);
        // The grid colour's red byte is the first byte of the picture.
        EXPECT_EQ(inside[0], c.inCell ? 200 : 0x10) << c.index;
        EXPECT_EQ(inside[2], c.inCell ? 50 : 0) << c.index;
        EXPECT_EQ(outside[0], c.whole ? 200 : 0x10) << c.index;
        if (c.border == 1) {
            const uint8_t* edge = grid.at(0, 25);  // left edge of the cell: yellow in BGRA
            EXPECT_EQ(edge[0], 0);
            EXPECT_EQ(edge[1], 255);
            EXPECT_EQ(edge[2], 255);
            EXPECT_EQ(grid.at(2, 25)[0], 200);  // 1 % of 100 pixels: one column
            EXPECT_EQ(grid.at(50, 0)[1], 255);  // 1.5 % of 50 rows: the first row
            EXPECT_EQ(grid.at(50, 1)[0], 200);
        }
        EXPECT_EQ(out.at(150, 75)[0], 200);  // the main mix is full frame
    }
}

}  // namespace
