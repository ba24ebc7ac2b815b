// The engine's effect operations on headless EGL contexts: the invert effect
// (frame and field passes, flags, chains left on the GPU), the two-input
// transition mix, refusals and the error paths.
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "gpu-effects/GpuEffects.h"
#include "gpu-effects/GpuEfxKernel.h"
#include "gpu-effects/tests/GpuTestUtil.h"

using namespace gputest;

namespace {

class GpuEngine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveGl()) GTEST_SKIP() << "no EGL display";
    }
    // Engine on the calling thread, context current.
    std::unique_ptr<CShadewright> makeEngine() {
        auto e = std::make_unique<CShadewright>(1);
        EXPECT_EQ(e->Gpu_InitEngine(0, 0, 0, nullptr), 0);
        return e;
    }
};

void expectInverted(const Picture& src, const Picture& dst) {
    int bad = 0;
    for (size_t i = 0; i < src.px.size(); ++i) {
        const uint8_t want = (i % 4 == 3) ? src.px[i] : uint8_t(255 - src.px[i]);
        if (dst.px[i] != want && ++bad < 5)
            ADD_FAILURE() << "byte " << i << ": " << int(dst.px[i]) << " != " << int(want);
    }
    EXPECT_EQ(bad, 0);
}

TEST_F(GpuEngine, InvertOnWorkerThreadFrameAndFields) {
    onWorker([] {
        CShadewright engine(1);
        ASSERT_EQ(engine.Gpu_InitEngine(0, 0, 0, nullptr), 0);
        Picture src(64, 64);
        src.pattern(7);

        // Progressive: every colour byte inverted, alpha kept.
        Picture frame(64, 64);
        EXPECT_EQ(engine.GPU_Invert(&src.buf, 0, &frame.buf, 1), 0);
        expectInverted(src, frame);
        EXPECT_EQ(frame.buf.iState, 0);
        EXPECT_EQ(frame.buf.iCpuSerial, frame.buf.iSerial);

        // Field mode: two fields side by side in a 128 x 32 target, each
        // inverted; the bytes are the same frame layout.
        Picture fields(64, 64);
        EXPECT_EQ(engine.GPU_Invert(&src.buf, 1, &fields.buf, 1), 0);
        EXPECT_EQ(fields.buf.iGpuWidth, 128);
        EXPECT_EQ(fields.buf.iGpuHeight, 32);
        EXPECT_EQ(fields.buf.iFieldMode, 1);
        expectInverted(src, fields);

        // Switch 0 passes the picture through unchanged.
        Picture same(64, 64);
        EXPECT_EQ(engine.GPU_Invert(&src.buf, 0, &same.buf, 0), 0);
        EXPECT_EQ(same.px, src.px);
    });
}

TEST_F(GpuEngine, ChainLeftOnGpuNeedsNoReadBack) {
    auto engine = makeEngine();
    Picture src(64, 32);
    src.pattern(3);
    GpuCpuBuffer mid = gpuOnly(64, 32);  // no CPU pixels: a read-back is impossible
    ASSERT_EQ(engine->GPU_Invert(&src.buf, 0, &mid, 1), 0);
    auto* invert = engine->kernel()->GetEffect(kEfxInvert);
    EXPECT_EQ(mid.iState, 1);
    EXPECT_EQ(mid.pGpuOwner, invert);
    EXPECT_EQ(mid.iGpuSerial, mid.iSerial);
    EXPECT_EQ(invert->pLastTarget, &invert->targetA);

    // The same effect takes its own result as source: it draws into the
    // other target and gives back the original picture.
    Picture back(64, 32);
    ASSERT_EQ(engine->GPU_Invert(&mid, 0, &back.buf, 1), 0);
    EXPECT_EQ(invert->pLastTarget, &invert->targetB);
    EXPECT_EQ(back.px, src.px);
}

TEST_F(GpuEngine, InvertFlagsSkipSteps) {
    auto engine = makeEngine();
    Picture src(16, 16);
    src.fill(10, 20, 30, 255);
    Picture dst(16, 16);

    // 0x200: draws but neither reads back nor marks the destination.
    ASSERT_EQ(engine->GPU_Invert(&src.buf, 0, &dst.buf, 0x201), 0);
    EXPECT_EQ(dst.buf.iSerial, 0);
    EXPECT_EQ(dst.px[0], 0);

    // 0x400: no draw; the destination gets the previous (inverted) result.
    ASSERT_EQ(engine->GPU_Invert(&src.buf, 0, &dst.buf, 0x400), 0);
    EXPECT_EQ(dst.px[0], 245);
    EXPECT_EQ(dst.px[2], 225);

    // 0x100: no upload; new CPU pixels are ignored, the texture is drawn as it was.
    src.fill(0, 0, 0, 255);
    ASSERT_EQ(engine->GPU_Invert(&src.buf, 0, &dst.buf, 0x101), 0);
    EXPECT_EQ(dst.px[0], 245);

    // iUploadSerial equal to iSerial: the owner says the texture holds it.
    src.buf.iUploadSerial = src.buf.iSerial;
    ASSERT_EQ(engine->GPU_Invert(&src.buf, 0, &dst.buf, 1), 0);
    EXPECT_EQ(dst.px[0], 245);
}

TEST_F(GpuEngine, FieldHandlingChangeAtSameSizeRebuildsInputTexture) {
    auto engine = makeEngine();
    Picture src(32, 16);
    src.pattern(11);
    Picture a(32, 16), b(32, 16);
    ASSERT_EQ(engine->GPU_Invert(&src.buf, 0, &a.buf, 1), 0);
    EXPECT_EQ(src.buf.iTexWidth, 32);
    ASSERT_EQ(engine->GPU_Invert(&src.buf, 1, &b.buf, 1), 0);  // no GL error from a stale shape
    EXPECT_EQ(src.buf.iTexWidth, 64);
    EXPECT_EQ(src.buf.iTexHeight, 8);
    expectInverted(src, b);
}

TEST_F(GpuEngine, RefusalsAndErrors) {
    {
        CShadewright off(0);
        EXPECT_EQ(off.isGpuEnabled(), 0);
        EXPECT_EQ(off.Gpu_InitEngine(0, 0, 0, nullptr), -2);
        EXPECT_EQ(off.kernel(), nullptr);
        Picture p(8, 8);
        EXPECT_EQ(off.GPU_Invert(&p.buf, 0, &p.buf, 1), -1);
        EXPECT_EQ(off.MakeTest(2), -1);
    }
    auto engine = makeEngine();
    EXPECT_EQ(engine->isGpuEnabled(), 1);
    char msg[16] = "x";
    EXPECT_EQ(engine->GetErrMsg(msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "");
    EXPECT_EQ(engine->MakeTest(13), 0);
    EXPECT_EQ(engine->MakeTest(14), -1);
    EXPECT_EQ(engine->kernel()->GetEffect(99), nullptr);
    EXPECT_EQ(engine->kernel()->GetEffect(22), engine->kernel()->GetEffect(22));

    Picture src(16, 16), dst(16, 16);
    src.fill(1, 2, 3, 4);
    GpuCpuBuffer empty;
    EXPECT_EQ(engine->GPU_Invert(&empty, 0, &dst.buf, 1), -1);
    EXPECT_EQ(engine->GPU_Invert(nullptr, 0, &dst.buf, 1), -1);
    EXPECT_EQ(engine->GPU_Invert(&src.buf, 0, nullptr, 1), -1);
    // A CPU source without pixels and without a GPU copy cannot be uploaded.
    GpuCpuBuffer noPixels = gpuOnly(16, 16);
    noPixels.iSerial = 1;  // a version the texture does not hold
    EXPECT_EQ(engine->GPU_Invert(&noPixels, 0, &dst.buf, 1), -1);
    // A block smaller than the picture is refused instead of over-read.
    src.buf.iCpuBytes = 16 * 16 * 4 - 1;
    EXPECT_EQ(engine->GPU_Invert(&src.buf, 0, &dst.buf, 1), -1);
    EXPECT_EQ(dst.buf.iSerial, 0);
    // A destination block smaller than the result gets only what fits.
    src.buf.iCpuBytes = 16 * 16 * 4;
    std::vector<uint8_t> small(100, 0xAB);
    dst.buf.pCpuPixels = small.data();
    dst.buf.iCpuBytes = 64;
    EXPECT_EQ(engine->GPU_Invert(&src.buf, 0, &dst.buf, 1), 0);
    EXPECT_EQ(small[63], 4);  // last copied byte: alpha kept
    EXPECT_EQ(small[64], 0xAB);

    // Every effect of the factory runs once through its export sequence.
    Picture out(16, 16);
    SwapXYParams sw{1, 0};
    EXPECT_EQ(engine->GPU_SwapXY(&src.buf, 0, &out.buf, &sw), 0);
    EXPECT_EQ(engine->GPU_ResizeARGB(&src.buf, &out.buf, 0, 0), 0);
}

struct MixCase {
    int mode;
    float progress;
    int expectB, expectG, expectR;  // from outgoing (100, 50, 200) and incoming (20, 120, 40)
};

TEST_F(GpuEngine, TwoInputMixModes) {
    auto engine = makeEngine();
    Picture a(32, 16), b(32, 16);
    a.fill(100, 50, 200, 255);
    b.fill(20, 120, 40, 255);
    const float nan = std::nanf("");
    const MixCase cases[] = {
        {0, 0.25f, 80, 68, 160},  // 0.75 out + 0.25 in
        {2, 0.5f, 120, 170, 240},  // both at full strength
        {3, 0.5f, 255, 255, 255},  // white at the middle
        {9, 0.0f, 103, 53, 203},  // outgoing in place, raised by 0.01
        {9, 1.0f, 23, 123, 43},  // incoming in place
        {99, 0.25f, 80, 68, 160},  // out of range: the cross-fade
        {-3, 0.0f, 100, 50, 200}, {0, nan, 100, 50, 200},  // not a number: the outgoing picture
    };
    for (const MixCase& c : cases) {
        Picture dst(32, 16);
        ASSERT_EQ(engine->GPU_ConstMixARGB(&a.buf, &b.buf, 0, &dst.buf, c.progress, c.mode), 0)
            << c.mode;
        const uint8_t* p = dst.at(10, 5);
        EXPECT_NEAR(p[0], c.expectB, 2) << "mode " << c.mode << " p " << c.progress;
        EXPECT_NEAR(p[1], c.expectG, 2) << "mode " << c.mode << " p " << c.progress;
        EXPECT_NEAR(p[2], c.expectR, 2) << "mode " << c.mode << " p " << c.progress;
        EXPECT_EQ(p[3], 255) << "mode " << c.mode;
    }
    // In field mode the mix covers the whole 2w x h/2 target in one pass.
    Picture dst(32, 16);
    ASSERT_EQ(engine->GPU_ConstMixARGB(&a.buf, &b.buf, 1, &dst.buf, 0.25f, 0), 0);
    EXPECT_EQ(dst.buf.iGpuWidth, 64);
    EXPECT_NEAR(dst.at(31, 15)[0], 80, 2);
}

}  // namespace

namespace {

TEST_F(GpuEngine, BadParametersGiveDefinedPictures) {
    auto engine = makeEngine();
    Picture src(16, 8);
    src.fill(10, 20, 30, 200);

    struct ConvCase {
        float k[9];
        float div;
        int expectB;
    };
    const float nan = std::nanf("");
    const ConvCase conv[] = {
        {{0, 0, 0, 0, 1, 0, 0, 0, 0}, 1.f, 10},  // copy
        {{0, 0, 0, 0, 1, 0, 0, 0, 0}, 0.f, 10},  // divisor 0: divides by 1
        {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 9.f, 10},  // box average of a flat picture
        {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 0.f, 90},  {{0, 0, 0, 0, 1, 0, 0, 0, 0}, nan, 10},
        {{0, 0, 0, 0, nan, 0, 0, 0, 0}, 1.f, 0},  // a non-finite coefficient counts as 0
    };
    for (const ConvCase& c : conv) {
        MatEffectParams p{};
        std::memcpy(p.m, c.k, sizeof p.m);
        p.fDiv = c.div;
        Picture dst(16, 8);
        ASSERT_EQ(engine->GPU_MatEffect(&src.buf, 0, &dst.buf, &p), 0);
        EXPECT_NEAR(dst.at(8, 4)[0], c.expectB, 1) << "div " << c.div;
        EXPECT_EQ(dst.at(8, 4)[3], 200);  // alpha kept
    }

    // Luma key with softness 0: a hard step instead of an undefined smoothstep.
    Picture mixed(16, 8);
    mixed.paint([&](int x, int, uint8_t* p) {
        const uint8_t v = x < 8 ? 20 : 240;
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
    });
    LumaKeyParams lk{0.5f, 0.f, 0.f};
    Picture keyed(16, 8);
    ASSERT_EQ(engine->GPU_LumaKey(&mixed.buf, 0, &keyed.buf, &lk), 0);
    EXPECT_EQ(keyed.at(2, 2)[3], 0);
    EXPECT_EQ(keyed.at(2, 2)[0], 0);
    EXPECT_EQ(keyed.at(12, 2)[3], 255);
    EXPECT_EQ(keyed.at(12, 2)[0], 240);

    // Set alpha: the first field takes factor B, the second factor A.
    SetAlphaParams sa{1.f, 0.5f};
    Picture half(16, 8);
    ASSERT_EQ(engine->GPU_SetAlphaARGB(&src.buf, 1, &half.buf, &sa), 0);
    EXPECT_NEAR(half.at(3, 0)[3], 100, 1);  // row 0: first field
    EXPECT_EQ(half.at(3, 1)[3], 200);  // row 1: second field
    EXPECT_EQ(half.at(3, 1)[0], 10);
}

}  // namespace

namespace {

TEST(RenderToWindow, LetterboxViewport) {
    struct Case {
        int W, H;
        float ax, ay;
        WinViewport want;
    };
    const Case cases[] = {
        {1920, 1200, 16, 9, {0, 60, 1920, 1080}}, {1920, 1080, 4, 3, {240, 0, 1440, 1080}},
        {1920, 1080, 0, 9, {420, 0, 1080, 1080}},  // zero proportion: square
        {1920, 1080, 16, 9, {0, 0, 1920, 1080}},  {64, 64, 16, 9, {0, 14, 64, 36}},
    };
    for (const Case& c : cases) {
        const WinViewport v = LetterboxViewport(c.W, c.H, c.ax, c.ay);
        EXPECT_EQ(v.x, c.want.x) << c.W << "x" << c.H << " " << c.ax << ":" << c.ay;
        EXPECT_EQ(v.y, c.want.y) << c.W << "x" << c.H << " " << c.ax << ":" << c.ay;
        EXPECT_EQ(v.width, c.want.width) << c.W << "x" << c.H << " " << c.ax << ":" << c.ay;
        EXPECT_EQ(v.height, c.want.height) << c.W << "x" << c.H << " " << c.ax << ":" << c.ay;
    }
}

TEST_F(GpuEngine, FrameToBufferForcesAlphaAndPicksField) {
    auto engine = makeEngine();
    // A field-packed 8 x 8 frame left on the GPU: first field rows 10,
    // second field rows 200, alpha 100.
    Picture src(8, 8);
    src.paint([&](int, int y, uint8_t* p) {
        p[0] = p[1] = p[2] = (y % 2 == 0) ? 10 : 200;
        p[3] = 100;
    });
    GpuCpuBuffer held = gpuOnly(8, 8);
    ASSERT_EQ(engine->GPU_Invert(&src.buf, 1, &held, 0), 0);
    auto* owner = held.pGpuOwner;
    ASSERT_NE(owner, nullptr);

    RenderToWinParams rp;
    rp.iWidth = 8;
    rp.iHeight = 8;
    rp.pFrame = owner->pLastTarget;
    rp.iForceAlpha = 1;
    Picture out(8, 8);
    ASSERT_EQ(engine->GPU_FboToBuff(&rp, &out.buf), 0);
    EXPECT_EQ(out.at(3, 0)[3], 255);  // forced opaque
    EXPECT_EQ(out.at(3, 0)[0], 10);
    EXPECT_EQ(out.at(6, 1)[0],
              200);  // progressive: the packed picture as it is, second field right

    // Preview mode 2 on a field-mode destination: every row from the first field.
    rp.iForceAlpha = 0;
    rp.iFieldChoice = 2;
    Picture preview(8, 8);
    preview.buf.iFieldMode = 1;
    ASSERT_EQ(engine->GPU_FboToBuff(&rp, &preview.buf), 0);
    EXPECT_EQ(rp.iFieldMode, 1);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(preview.at(3, y)[0], 10) << y;
    EXPECT_EQ(preview.at(3, 1)[3], 100);

    EXPECT_EQ(engine->GPU_FboToBuff(&rp, nullptr), -1);
}

}  // namespace

namespace {

TEST_F(GpuEngine, MirrorColourOffsetAndMosaic) {
    auto engine = makeEngine();
    constexpr int W = 8, H = 4;
    Picture src(W, H);
    src.paint([&](int x, int y, uint8_t* p) {
        p[0] = uint8_t(x * 20 + 10);
        p[1] = uint8_t(y * 40 + 10);
        p[2] = 100;
        p[3] = 255;
    });

    struct MirrorCase {
        int mx, my, field;
    };
    for (const MirrorCase c :
         {MirrorCase{1, 0, 0}, MirrorCase{0, 1, 0}, MirrorCase{1, 0, 1}, MirrorCase{0, 1, 1}}) {
        SwapXYParams p{c.mx, c.my};
        Picture dst(W, H);
        ASSERT_EQ(engine->GPU_SwapXY(&src.buf, c.field, &dst.buf, &p), 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // Field mode flips rows within each field: frame row r <-> H - 2 - r (+1 for the second field).
                const int sy = !c.my ? y : (c.field ? (y % 2) + (H - 2 - (y - y % 2)) : H - 1 - y);
                const int sx = c.mx ? W - 1 - x : x;
                ASSERT_EQ(dst.at(x, y)[0], src.at(sx, sy)[0])
                    << c.mx << c.my << c.field << " " << x << "," << y;
                ASSERT_EQ(dst.at(x, y)[1], src.at(sx, sy)[1])
                    << c.mx << c.my << c.field << " " << x << "," << y;
            }
    }

    ColorCorrectionParams cc{0.1f, 0.f, -0.1f, 1, 0.5f};
    Picture off(W, H);
    ASSERT_EQ(engine->GPU_ColorCorrectionRGB(&src.buf, 0, &off.buf, &cc), 0);
    EXPECT_EQ(off.at(1, 0)[0], src.at(1, 0)[0]);  // left of the split: the source
    EXPECT_NEAR(off.at(6, 0)[0], src.at(6, 0)[0] + 25.5, 1);
    EXPECT_NEAR(off.at(6, 0)[2], 100 - 25.5, 1);

    // A block control that would make the block count zero or negative: one block.
    MosaicParams mo{-5.f, 0.f};
    Picture blocks(W, H);
    ASSERT_EQ(engine->GPU_Mosaic(&src.buf, 0, &blocks.buf, &mo), 0);
    for (int x = 0; x < W; ++x) EXPECT_EQ(blocks.at(x, H - 1)[0], src.at(0, 0)[0]);
}

}  // namespace

namespace {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
        uint32_t(uint8_t(d)) << 24;
}

TEST_F(GpuEngine, ConvertAndScaleYuvAndRgb) {
    auto engine = makeEngine();
    constexpr int W = 8, H = 4;
    // Planar layout: H rows of Y, then per row W/2 U and W/2 V. Row 0 is
    // black (Y 16), the other rows white (Y 235); chroma neutral.
    Picture yuv(W, H);
    std::fill(yuv.px.begin(), yuv.px.end(), 128);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) yuv.px[size_t(y) * W + x] = y == 0 ? 16 : 235;
    yuv.buf.iCpuBytes = W * H * 2;
    yuv.touched();

    struct Case {
        uint32_t fcc;
        int blackRow;
    };
    for (const Case c :
         {Case{fourcc('U', 'Y', 'V', 'Y'), 0}, Case{fourcc('Y', 'U', 'Y', '2'), H - 1}}) {
        ConvertAndScaleParams p{};
        p.dwSourceFormat = c.fcc;
        Picture dst(W, H);
        ASSERT_EQ(engine->GPU_ConvertAndScale(&yuv.buf, 0, &dst.buf, &p), 0);
        EXPECT_EQ(p.iConversion, 1);
        EXPECT_EQ(p.iVerticalFlip, c.fcc == fourcc('Y', 'U', 'Y', '2') ? 1 : 0);
        for (int y = 0; y < H; ++y) {
            const uint8_t* px = dst.at(3, y);
            const int want = y == c.blackRow ? 0 : 255;
            EXPECT_NEAR(px[0], want, 2) << "row " << y;
            EXPECT_NEAR(px[1], want, 2) << "row " << y;
            EXPECT_NEAR(px[2], want, 2) << "row " << y;
            EXPECT_EQ(px[3], 255);
        }
    }

    // RGB source: alpha kept unless cleared; a destination rectangle leaves
    // the rest transparent black.
    Picture rgb(W, H);
    rgb.fill(30, 60, 90, 77);
    ConvertAndScaleParams p{};
    p.dwSourceFormat = 0;
    p.iClearAlpha = 0;
    Picture keep(W, H);
    ASSERT_EQ(engine->GPU_ConvertAndScale(&rgb.buf, 0, &keep.buf, &p), 0);
    EXPECT_EQ(p.iConversion, 0);
    EXPECT_EQ(keep.at(2, 2)[3], 77);
    EXPECT_EQ(keep.at(2, 2)[2], 90);
    p.iClearAlpha = 1;
    p.iSrcRefWidth = W;
    p.iSrcRefHeight = H;
    p.iSrcRight = W;
    p.iSrcBottom = H;
    p.iDstRefWidth = W;
    p.iDstRefHeight = H;
    p.iDstLeft = 0;
    p.iDstRight = W / 2;
    p.iDstTop = 0;
    p.iDstBottom = H;
    Picture part(W, H);
    ASSERT_EQ(engine->GPU_ConvertAndScale(&rgb.buf, 0, &part.buf, &p), 0);
    EXPECT_EQ(part.at(1, 1)[3], 255);
    EXPECT_EQ(part.at(1, 1)[0], 30);
    EXPECT_EQ(part.at(6, 1)[3], 0);
    EXPECT_EQ(part.at(6, 1)[0], 0);
    // A rectangle with no area draws nothing and raises no GL error.
    p.iDstRight = -5;
    Picture none(W, H);
    EXPECT_EQ(engine->GPU_ConvertAndScale(&rgb.buf, 0, &none.buf, &p), 0);
    EXPECT_EQ(none.at(1, 1)[3], 0);
}

// A packed 4:2:2 picture drawn 1:1 takes each pixel's chroma from its own
// pair: the first and last columns are the colour of the middle ones (no U
// read from the V half of the plane layout, no V from the U half).
TEST_F(GpuEngine, ConvertAndScaleYuvEdgeColumnsKeepTheirChroma) {
    auto engine = makeEngine();
    constexpr int W = 8, H = 4;
    Picture yuv(W, H);
    std::fill(yuv.px.begin(), yuv.px.end(), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            yuv.px[size_t(y) * W + x] = 120;  // Y
            yuv.px[size_t(W) * H + size_t(y) * W + x] = x < W / 2 ? 60 : 200;  // U, then V
        }
    yuv.buf.iCpuBytes = W * H * 2;
    yuv.touched();
    ConvertAndScaleParams p{};
    p.dwSourceFormat = fourcc('Y', 'U', 'Y', '2');
    Picture dst(W, H);
    ASSERT_EQ(engine->GPU_ConvertAndScale(&yuv.buf, 0, &dst.buf, &p), 0);
    for (int y = 0; y < H; ++y)
        for (int x : {0, W - 1})
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(dst.at(x, y)[c], dst.at(W / 2, y)[c]) << x << "," << y << " byte " << c;
}

// One source shrunk by turns a little (plain bilinear) and a lot (mipmapped):
// every draw shows the picture just uploaded, never a stale level of the
// mipmap chain or an incomplete texture's black.
TEST_F(GpuEngine, ConvertAndScaleShrinksShowTheNewestPicture) {
    auto engine = makeEngine();
    Picture src(24, 12);
    struct Step {
        int w, h;
        uint8_t b, g, r;
    };
    for (const Step s : {Step{16, 8, 30, 60, 90}, Step{4, 2, 200, 100, 50}, Step{16, 8, 10, 20, 30},
                         Step{24, 12, 70, 140, 210}}) {
        src.fill(s.b, s.g, s.r, 255);
        src.touched();
        ConvertAndScaleParams p{};
        Picture dst(s.w, s.h);
        ASSERT_EQ(engine->GPU_ConvertAndScale(&src.buf, 0, &dst.buf, &p), 0);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{s.w - 1, s.h - 1}}) {
            const uint8_t* px = dst.at(x, y);
            EXPECT_NEAR(px[0], s.b, 1) << s.w << "x" << s.h;
            EXPECT_NEAR(px[1], s.g, 1) << s.w << "x" << s.h;
            EXPECT_NEAR(px[2], s.r, 1) << s.w << "x" << s.h;
        }
    }
}

}  // namespace

namespace {

TEST_F(GpuEngine, ColourEffectsIdentityAndGuards) {
    auto engine = makeEngine();
    Picture src(16, 8);
    src.pattern(21);
    for (size_t i = 3; i < src.px.size(); i += 4) src.px[i] = 180;  // fixed alpha
    src.touched();

    auto near = [&](const Picture& out, bool alphaOne, const char* what) {
        int bad = 0;
        for (size_t i = 0; i < src.px.size(); ++i) {
            const int want = (i % 4 == 3) ? (alphaOne ? 255 : 180) : src.px[i];
            if (std::abs(int(out.px[i]) - want) > 2 && ++bad < 4)
                ADD_FAILURE() << what << " byte " << i << ": " << int(out.px[i]) << " want "
                              << want;
        }
        EXPECT_EQ(bad, 0) << what;
    };
    BrightContrParams bc{1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0};
    Picture o1(16, 8);
    ASSERT_EQ(engine->GPU_BrightContrRGB(&src.buf, 0, &o1.buf, &bc), 0);
    near(o1, false, "levels identity");
    bc.fGamma = 0.f;  // no defined power: counts as gamma 1
    Picture o2(16, 8);
    ASSERT_EQ(engine->GPU_BrightContrRGB(&src.buf, 0, &o2.buf, &bc), 0);
    near(o2, false, "levels gamma 0");
    ProcAmpParams pa{0, 0, 0, 1, 0, 0};
    Picture o3(16, 8);
    ASSERT_EQ(engine->GPU_ProcAmpRGB(&src.buf, 1, &o3.buf, &pa), 0);
    near(o3, false, "Y/U/V identity");
    LumaSetParams ls{{0.f, 0.25f, 0.5f, 0.75f, 1.f}, 0, 0};
    Picture o4(16, 8);
    ASSERT_EQ(engine->GPU_LumaSet(&src.buf, 0, &o4.buf, &ls), 0);
    near(o4, false, "tone curve identity");
    HueShiftParams hs{0.f, 1.f, 1.f, 0, 0};
    Picture o5(16, 8);
    ASSERT_EQ(engine->GPU_HueShift(&src.buf, 0, &o5.buf, &hs), 0);
    near(o5, true, "hue identity");
    ColorTempParams ct{0.5f, 0.f, 0, 0};
    Picture o6(16, 8);
    ASSERT_EQ(engine->GPU_ColorTemp(&src.buf, 0, &o6.buf, &ct), 0);
    EXPECT_EQ(o6.at(3, 3)[3], 255);
}

TEST_F(GpuEngine, AlphaWipeThresholds) {
    auto engine = makeEngine();
    constexpr int W = 16, H = 8;
    Picture first(W, H), second(W, H), mask(W, H);
    first.fill(10, 10, 10, 255);
    second.fill(200, 200, 200, 255);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            mask.px[(size_t(y) * W + x) * 4 + 3] = uint8_t(x * 17);  // alpha 0..255 left to right
    mask.touched();

    struct Case {
        float progress, soft;
        int x;
        int expect;
    };
    const Case cases[] = {
        {0.f, 0.f, 0, 10},  // mask alpha 0 is not above progress 0
        {0.f, 0.f, 1, 200},  // above: the second picture
        {255.f, 0.f, 14, 10},  // below 255: the first picture
        {255.f, 0.f, 15, 10},  // equal at softness 0: a defined hard step
        {119.f, 0.f, 6, 10},  // alpha 102 below the threshold 119
        {119.f, 0.f, 8, 200},  // alpha 136 above it
    };
    for (const Case& c : cases) {
        AlphaWipeParams p{c.progress, 0.f, c.soft, c.progress, 0.f, c.soft, 0};
        Picture dst(W, H);
        ASSERT_EQ(engine->GPU_MixAlphaWipeARGB(&first.buf, &second.buf, &mask.buf, 0, &dst.buf, &p),
                  0);
        EXPECT_NEAR(dst.at(c.x, 3)[0], c.expect, 1) << c.progress << " x " << c.x;
    }
}

}  // namespace

namespace {

TEST_F(GpuEngine, MattesShadowAndCrop) {
    auto engine = makeEngine();
    constexpr int W = 16, H = 8;
    Picture src(W, H), matte(W, H);
    src.fill(40, 80, 120, 255);
    matte.paint([&](int x, int y, uint8_t* p) {
        p[0] = y < H / 2 ? 255 : 0;  // first channel: white in the first rows
        p[3] = uint8_t(x * 17);  // alpha ramp for the animated matte
    });

    MaskParams mp{0, 0.f, 0.f};
    Picture masked(W, H);
    ASSERT_EQ(engine->GPU_Mask(&src.buf, &matte.buf, 0, &masked.buf, &mp), 0);
    EXPECT_EQ(masked.at(3, 0)[3], 0);  // read upside down: row 0 takes the matte's last row
    EXPECT_EQ(masked.at(3, H - 1)[3], 255);
    EXPECT_EQ(masked.at(3, 0)[2], 120);
    mp.fReverse = 1.f;
    mp.fSoft = 50.f;  // soft edge; far from it the matte is saturated
    ASSERT_EQ(engine->GPU_Mask(&src.buf, &matte.buf, 0, &masked.buf, &mp), 0);
    EXPECT_EQ(masked.at(3, H - 1)[3], 0);

    HypMaskParams hp{150.f, 0.f, 0.f, 0.f};  // progress above 100 acts as 100
    Picture hyp(W, H);
    ASSERT_EQ(engine->GPU_HypMask(&src.buf, &matte.buf, 0, &hyp.buf, &hp), 0);
    EXPECT_EQ(hyp.at(15, 3)[3], 0);  // alpha 255 is not above 1.0

    ShadowParams sp{0.f, 5.f, 5.f, 1.f, 0.f, 0.f, 1.f};
    Picture shadow(W, H);
    ASSERT_EQ(engine->GPU_Shadow(&src.buf, 0, &shadow.buf, &sp), 0);
    EXPECT_NEAR(shadow.at(5, 5)[0], 40, 1);  // an opaque picture hides its shadow
    EXPECT_NEAR(shadow.at(5, 5)[2], 120, 1);

    BorderCropParams bp{0, 0, 0, 0, {0, 0, 255, 0}, 0.f, 1.f, 0.25f, 0.f, 0.f, 0.f};
    Picture crop(W, H);
    ASSERT_EQ(engine->GPU_BorderCropARGB(&src.buf, 0, &crop.buf, &bp),
              0);  // zero borders: no division by zero
    EXPECT_EQ(crop.at(1, 3)[3], 0);  // cropped at the left
    EXPECT_EQ(crop.at(10, 3)[3], 255);
    EXPECT_EQ(crop.at(10, 3)[0], 40);
}

}  // namespace

namespace {

TEST_F(GpuEngine, ResizeScalesToTheDestination) {
    auto engine = makeEngine();
    Picture src(32, 16), dst(8, 4);
    src.paint([&](int x, int y, uint8_t* p) {
        p[0] = x < 16 ? 0 : 255;
        p[1] = y < 8 ? 0 : 255;
        p[2] = 50;
        p[3] = 255;
    });
    ASSERT_EQ(engine->GPU_ResizeARGB(&src.buf, &dst.buf, 0, 0), 0);
    EXPECT_EQ(dst.at(1, 1)[0], 0);
    EXPECT_EQ(dst.at(6, 1)[0], 255);
    EXPECT_EQ(dst.at(6, 3)[1], 255);
    EXPECT_EQ(dst.at(1, 1)[2], 50);
}

}  // namespace

namespace {

TEST_F(GpuEngine, ChromaKeyAlphaFromKeyDistance) {
    auto engine = makeEngine();
    constexpr int W = 16, H = 8;
    Picture src(W, H);
    src.paint([&](int x, int, uint8_t* p) {
        const bool green = x < W / 2;  // BGRA: green screen left, red right
        p[0] = 0;
        p[1] = green ? 255 : 0;
        p[2] = green ? 0 : 255;
        p[3] = 255;
    });
    struct Case {
        uint8_t weights;
        int minAlpha, invert, spill, softness;
        int keyedAlpha, otherAlpha;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 255},  // key colour: alpha 0; far hue: opaque
        {0, 0, 1, 0, 0, 255, 0},  // inverted
        {255, 20, 0, 0, 0, 51, 51},  // weights all 255: every pixel gets the minimum alpha
        {0, 0, 0, 1, 4, 0, 255},  // softness and spill pass: the flat areas keep their key
    };
    for (const Case& c : cases) {
        ChromaKeyParams p{};
        p.keyColour[0] = 0;  // R
        p.keyColour[1] = 255;  // G
        p.keyColour[2] = 0;  // B
        std::memset(p.weights, c.weights, 3);
        p.iMinAlpha = c.minAlpha;
        p.iInvert = c.invert;
        p.iSpillPass = c.spill;
        p.iKeySoftness = c.softness;
        Picture dst(W, H);
        ASSERT_EQ(engine->GPU_ChromaKey(&src.buf, 0, &dst.buf, &p), 0);
        EXPECT_NEAR(dst.at(1, 3)[3], c.keyedAlpha, 1) << int(c.weights) << c.invert << c.spill;
        EXPECT_NEAR(dst.at(14, 3)[3], c.otherAlpha, 1) << int(c.weights) << c.invert << c.spill;
        EXPECT_EQ(dst.at(14, 3)[2], 255);  // colours unchanged away from edges
    }
}

}  // namespace

namespace {

TEST_F(GpuEngine, SmoothingAndDitherOnAFlatPicture) {
    auto engine = makeEngine();
    Picture src(16, 8);
    src.fill(100, 100, 100, 128);
    // On a flat picture the blurs change nothing but the disc blur's +0.5/200
    // start; alpha becomes 1. Aspect 0 and softness 0 are defined.
    BeautyParams be{10.f, 0.f, 0.f};
    Picture o1(16, 8);
    ASSERT_EQ(engine->GPU_Beauty(&src.buf, 0, &o1.buf, &be), 0);
    EXPECT_EQ(o1.at(5, 5)[0], 100);
    EXPECT_EQ(o1.at(5, 5)[3], 255);
    BlearParams bl{0.f, 1.f, 0.f, 0.f, 0.3f, 0.f, 0};
    Picture o2(16, 8);
    ASSERT_EQ(engine->GPU_Blear(&src.buf, 1, &o2.buf, &bl), 0);
    EXPECT_NEAR(o2.at(8, 4)[0], 100, 1);
    EXPECT_EQ(o2.at(8, 4)[3], 255);
    DebandParams db{0.f, 0, 0.0};  // amount 0: unchanged, alpha saturates to 1
    Picture o3(16, 8);
    ASSERT_EQ(engine->GPU_DebandARGB(&src.buf, 0, &o3.buf, &db), 0);
    EXPECT_EQ(o3.at(3, 3)[0], 100);
    EXPECT_EQ(o3.at(3, 3)[3], 255);
    db.fAmount = 8.9f;  // truncated to 8: at most +-4 per channel
    ASSERT_EQ(engine->GPU_DebandARGB(&src.buf, 0, &o3.buf, &db), 0);
    for (int x = 0; x < 16; ++x) EXPECT_NEAR(o3.at(x, 3)[1], 100, 4);
}

}  // namespace
