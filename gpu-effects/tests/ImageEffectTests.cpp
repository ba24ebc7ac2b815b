// The look-up table, blur, stylize and generator effects on headless EGL:
// identity settings, out-of-range records that must still give defined
// pictures, and the generators' dependence on time alone.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "gpu-effects/GpuEffects.h"
#include "gpu-effects/GpuEfxKernel.h"
#include "gpu-effects/tests/GpuTestUtil.h"

using namespace gputest;

namespace {

using ImageEffects = EngineTest;

// Largest difference of one channel (0..3) between two pictures.
int maxDiff(const Picture& a, const Picture& b, int channel) {
    int worst = 0;
    for (size_t i = size_t(channel); i < a.px.size(); i += 4)
        worst = std::max(worst, std::abs(a.px[i] - b.px[i]));
    return worst;
}

// The identity table: tile n (red n/63) at column n % 8, row n / 8; inside
// a tile the column is blue and the row green, 0..63.
void identityTable(Picture& lut, std::vector<float>* floats) {
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            const int n = (y / 64) * 8 + x / 64, b = x % 64, g = y % 64;
            uint8_t* p = &lut.px[(size_t(y) * 512 + x) * 4];
            // The table picture's bytes are blue, green, red, alpha; its red
            // reaches the shader's first channel, which becomes the output's
            // blue byte.
            p[0] = uint8_t(std::lround(n * 255.0 / 63));
            p[1] = uint8_t(std::lround(g * 255.0 / 63));
            p[2] = uint8_t(std::lround(b * 255.0 / 63));
            p[3] = 255;
            if (floats) {  // float tables lie in the shader's order
                float* f = &(*floats)[(size_t(y) * 512 + x) * 4];
                f[0] = b / 63.f;
                f[1] = g / 63.f;
                f[2] = n / 63.f;
                f[3] = 1.f;
            }
        }
    lut.touched();
}

TEST_F(ImageEffects, LutWithIdentityTableReturnsTheSource) {
    Picture src(64, 32);
    src.pattern(5);
    Picture lut(512, 512);
    std::vector<float> floats(512 * 512 * 4);
    identityTable(lut, &floats);
    LutParams lp{0, 0};
    for (int mode = 0; mode < 3; ++mode) {  // 8-bit frame, 8-bit fields, float table
        GpuCpuBuffer table = lut.buf;
        if (mode == 2) {
            table.iCpuFloat = 1;
            table.pCpuPixels = reinterpret_cast<uint8_t*>(floats.data());
            table.iCpuBytes = int(floats.size() * sizeof(float));
            table.iSerial = table.iCpuSerial = 7;
        }
        Picture dst(64, 32);
        ASSERT_EQ(engine->GPU_Lut(&src.buf, &table, mode == 1 ? 1 : 0, &dst.buf, &lp), 0) << mode;
        // Blue and green are sampled nearest in 64 steps; red is mixed
        // between two tiles; alpha is the source's.
        EXPECT_LE(maxDiff(src, dst, 0), 3) << mode;
        EXPECT_LE(maxDiff(src, dst, 1), 3) << mode;
        EXPECT_LE(maxDiff(src, dst, 2), 1) << mode;
        EXPECT_EQ(maxDiff(src, dst, 3), 0) << mode;
    }
    // A table block shorter than the table is refused, not over-read.
    GpuCpuBuffer shortTable = lut.buf;
    shortTable.iCpuBytes = 100;
    Picture dst(64, 32);
    EXPECT_EQ(engine->GPU_Lut(&src.buf, &shortTable, 0, &dst.buf, &lp), -1);
}

TEST_F(ImageEffects, SplitScreenModes) {
    Picture src(16, 4);
    src.fill(100, 100, 100, 255);
    struct Case {
        int mode;
        bool left, right;
    };
    for (const Case c : {Case{0, true, true}, Case{1, false, true}, Case{2, true, false},
                         Case{3, false, false}, Case{-1, false, false}}) {
        ColorCorrectionParams cc{0.2f, 0.f, 0.f, c.mode, 0.5f};
        Picture dst(16, 4);
        ASSERT_EQ(engine->GPU_ColorCorrectionRGB(&src.buf, 0, &dst.buf, &cc), 0);
        EXPECT_NEAR(dst.at(2, 1)[0], c.left ? 151 : 100, 1) << "mode " << c.mode;
        EXPECT_NEAR(dst.at(13, 1)[0], c.right ? 151 : 100, 1) << "mode " << c.mode;
        // The levels effect keeps only its gamma step outside its side.
        BrightContrParams bc{1, 1, 0.2f, 0, 0, 0, 1, 1, 1, 1, c.mode, 0.5f};
        ASSERT_EQ(engine->GPU_BrightContrRGB(&src.buf, 0, &dst.buf, &bc), 0);
        EXPECT_NEAR(dst.at(2, 1)[1], c.left ? 151 : 100, 1) << "mode " << c.mode;
        EXPECT_NEAR(dst.at(13, 1)[1], c.right ? 151 : 100, 1) << "mode " << c.mode;
    }
}

// Blurs of a flat picture are the same flat picture; the Gaussian pyramid
// reads mipmap levels that must show the current picture, not an earlier
// one (or the empty levels made with the texture).
TEST_F(ImageEffects, BlurKindsKeepAFlatPictureAndFollowNewPictures) {
    Picture src(64, 32);
    for (const uint8_t level : {200, 40}) {
        src.fill(level, level, level, 255);
        for (const float kind : {0.f, 1.f, 2.f, 3.f, 7.f}) {
            for (const float quality : {0.f, 1.f, 5.f}) {
                BlurParams bp{kind, 50.f, quality, 60.f, 40.f};
                Picture dst(64, 32);
                ASSERT_EQ(engine->GPU_Blur(&src.buf, 0, &dst.buf, &bp), 0);
                const uint8_t* p = dst.at(32, 16);
                EXPECT_NEAR(p[0], level, 2) << "kind " << kind << " quality " << quality;
                EXPECT_NEAR(p[3], 255, 2) << "kind " << kind;
            }
        }
    }
    // Spreads of 0 and past the point where the picture would shrink to
    // nothing still give the picture (on a picture large enough for the
    // mirrored border around the shrunk copy to cover the filters' reach).
    Picture big(256, 256);
    big.fill(40, 40, 40, 255);
    for (const float spread : {0.f, -5.f, 110.f, 500.f}) {
        BlurParams bp{2.f, 50.f, 0.f, spread, spread};
        Picture dst(256, 256);
        ASSERT_EQ(engine->GPU_Blur(&big.buf, 0, &dst.buf, &bp), 0);
        for (const int xy : {3, 128, 250})
            EXPECT_NEAR(dst.at(xy, xy)[1], 40, 2) << "spread " << spread;
    }
}

TEST_F(ImageEffects, GlowNeutralSettingsAndZeroSpread) {
    Picture src(32, 16);
    src.pattern(9);
    for (const float spread : {1.f, 0.f}) {
        for (const float blend : {0.f, 100.f}) {
            // Level 110 adds nothing of the blurred picture; blend 0 returns
            // the input, blend 100 the level-weighted input (1.06, clamped).
            GlowParams gp{spread, 110.f, blend};
            Picture dst(32, 16);
            ASSERT_EQ(engine->GPU_GlowARGB(&src.buf, 0, &dst.buf, &gp), 0);
            for (int c = 0; c < 3; ++c)
                EXPECT_LE(maxDiff(src, dst, c), 1) << spread << " " << blend;
            for (size_t i = 3; i < dst.px.size(); i += 4) ASSERT_EQ(dst.px[i], 255);
        }
    }
    // Its own result as input (a chain on one engine) still gives the input.
    GpuCpuBuffer mid = gpuOnly(32, 16);
    GlowParams gp{3.f, 110.f, 0.f};
    ASSERT_EQ(engine->GPU_GlowARGB(&src.buf, 0, &mid, &gp), 0);
    Picture dst(32, 16);
    ASSERT_EQ(engine->GPU_GlowARGB(&mid, 0, &dst.buf, &gp), 0);
    for (int c = 0; c < 3; ++c) EXPECT_LE(maxDiff(src, dst, c), 1);
}

TEST_F(ImageEffects, DenoiseKeepsAPixelWithoutSimilarNeighbours) {
    Picture src(64, 64);
    src.fill(0, 0, 0, 255);
    src.px[(size_t(32) * 64 + 32) * 4 + 0] = src.px[(size_t(32) * 64 + 32) * 4 + 1] = 255;
    src.px[(size_t(32) * 64 + 32) * 4 + 2] = 255;
    src.touched();
    for (const float amount : {0.f, 100.f}) {
        DenoiseParams dp{amount, 0, 0.0};
        Picture dst(64, 64);
        ASSERT_EQ(engine->GPU_DenoiseARGB(&src.buf, 0, &dst.buf, &dp), 0);
        EXPECT_EQ(dst.at(32, 32)[0], 255) << amount;
        EXPECT_EQ(dst.at(10, 10)[0], 0) << amount;
        EXPECT_EQ(dst.at(10, 10)[3], 255) << amount;
    }
}

TEST_F(ImageEffects, StylizeNeutralAndBoundaryCases) {
    Picture src(32, 16);
    src.pattern(3);

    // Old movie with every defect off and no black and white: the source.
    OldMovieParams om{};
    om.iFrequency = 100;
    om.fTime = 12.5f;
    Picture film(32, 16);
    ASSERT_EQ(engine->GPU_OldMovie(&src.buf, 0, &film.buf, &om), 0);
    for (int c = 0; c < 4; ++c) EXPECT_LE(maxDiff(src, film, c), 1) << c;

    // Half-tone with threshold 0 is the plain grey average, also with a dot
    // size of -1, whose raster (pi / 0) would otherwise poison it.
    for (const float dot : {4.f, -1.f}) {
        HalfToneParams ht{30.f, dot, 0.f, 30.f, dot, 0.f};
        Picture grey(32, 16);
        ASSERT_EQ(engine->GPU_HalfTone(&src.buf, 0, &grey.buf, &ht), 0);
        for (const int x : {3, 7, 20}) {
            const uint8_t* s = src.at(x, 5);
            const uint8_t* g = grey.at(x, 5);
            EXPECT_NEAR(g[0], 0.2125 * s[0] + 0.7154 * s[1] + 0.0721 * s[2], 1.5) << dot;
            EXPECT_EQ(g[0], g[2]);
            EXPECT_EQ(g[3], s[3]);
        }
    }

    // Look 6 has saturation 0: grey. An unknown look is neutral (opaque).
    for (const int look : {6, -1, 33, 1000}) {
        InstagramParams ip{look, 0, 0.0, {}};
        Picture dst(32, 16);
        ASSERT_EQ(engine->GPU_InstagramARGB(&src.buf, 0, &dst.buf, &ip), 0);
        if (look == 6) {
            EXPECT_NEAR(dst.at(4, 4)[0], dst.at(4, 4)[2], 1);
        } else {
            for (int c = 0; c < 3; ++c) EXPECT_LE(maxDiff(src, dst, c), 1) << look;
        }
        EXPECT_EQ(dst.at(4, 4)[3], 255);
    }

    // Cross-hatch on flat light grey: white (no hatch, no edges). A hatch
    // period of 0 counts as 1 pixel: dark grey (below 0.3) is all 0.3 strokes.
    Picture light(32, 16), dark(32, 16);
    light.fill(235, 235, 235, 7);
    dark.fill(60, 60, 60, 7);
    CrosshParams ch{8.f, 1.f};
    Picture out(32, 16);
    ASSERT_EQ(engine->GPU_CrosshARGB(&light.buf, 0, &out.buf, &ch), 0);
    EXPECT_EQ(out.at(10, 8)[0], 255);
    EXPECT_EQ(out.at(10, 8)[3], 255);
    CrosshParams zero{0.f, 1.f};
    ASSERT_EQ(engine->GPU_CrosshARGB(&dark.buf, 0, &out.buf, &zero), 0);
    EXPECT_NEAR(out.at(10, 8)[0], 76.5, 1);
    EXPECT_EQ(out.at(10, 8)[3], 255);
}

// Every defect on: the picture holds for 1 / (5 x frequency) units of time
// (frequency 100 = 1.0: steps of 0.2), then jumps.
TEST_F(ImageEffects, OldMovieDefectsHoldForATimeStep) {
    Picture src(48, 27);
    src.fill(150, 150, 150, 255);
    auto run = [&](float time) {
        OldMovieParams om{};
        om.bJitterOn = om.bRandFlickOn = om.bVignetteOn = om.bBlotchesOn = om.bLineFlickOn =
            om.bGrainOn = 1;
        om.iJitter = om.iRandFlick = om.iVignette = om.iBlotches = om.iLineFlick = om.iGrain = 60;
        om.iFrequency = 100;
        om.iLumaBW = 100;
        om.fTime = time;
        auto out = std::make_unique<Picture>(48, 27);
        EXPECT_EQ(engine->GPU_OldMovie(&src.buf, 0, &out->buf, &om), 0);
        return out;
    };
    EXPECT_EQ(run(1.01f)->px, run(1.19f)->px);
    EXPECT_NE(run(1.01f)->px, run(1.21f)->px);
}

TEST_F(ImageEffects, VignetteMaskAndOrganicMode) {
    Picture src(32, 18);
    src.fill(100, 100, 100, 50);
    // Radius 0.3 about the centre, red tint at full blend. Softness 0 is a
    // hard edge.
    for (const float soft : {0.f, 0.05f}) {
        VignetteParams vp{soft, 1.f, 0.f, 0.f, 0.3f, 16.f / 9.f, 1.f, 0.f, 0.f, 0.f, 0.f};
        Picture dst(32, 18);
        ASSERT_EQ(engine->GPU_Vignette(&src.buf, 0, &dst.buf, &vp), 0);
        EXPECT_EQ(dst.at(16, 9)[3], 255);  // inside: the mask is 1 and the picture unchanged
        EXPECT_NEAR(dst.at(16, 9)[0], 100, 1);
        EXPECT_EQ(dst.at(0, 0)[3], 0);  // outside: mask 0, tinted (red kept, blue and green gone)
        EXPECT_EQ(dst.at(0, 0)[0], 0);
        EXPECT_NEAR(dst.at(0, 0)[2], 100, 1);
        vp.fOrganic = 1.f;
        ASSERT_EQ(engine->GPU_Vignette(&src.buf, 0, &dst.buf, &vp), 0);
        EXPECT_EQ(dst.at(0, 0)[3], 255);
        EXPECT_EQ(dst.at(16, 9)[3], 255);
    }
}

// Both field passes of the mosaic read the first field, so the two halves
// of the field-packed result match.
TEST_F(ImageEffects, MosaicFieldsBothFromTheFirstField) {
    Picture src(16, 8);
    src.paint([](int x, int y, uint8_t* p) {
        p[0] = uint8_t(y % 2 ? 200 : 20);  // field 2 rows differ from field 1 rows
        p[1] = uint8_t(x * 10);
        p[2] = 0;
        p[3] = 255;
    });
    MosaicParams mo{0.f, 0.f};
    Picture dst(16, 8);
    ASSERT_EQ(engine->GPU_Mosaic(&src.buf, 1, &dst.buf, &mo), 0);
    for (int y = 0; y < 8; y += 2)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(dst.at(x, y)[0], dst.at(x, y + 1)[0]) << x << "," << y;
    EXPECT_EQ(dst.at(3, 1)[0], 20);
}

TEST_F(ImageEffects, GeneratorsDependOnTheirTimeOnly) {
    Picture src(48, 32);
    src.pattern(4);
    auto run = [&](int type, double t1, double t2, int field = 0) {
        auto out = std::make_unique<Picture>(48, 32);
        ActBackParams ap{type, 0, t1, t2};
        EXPECT_EQ(engine->GPU_ActBackARGB(&src.buf, field, &out->buf, &ap), 0) << type;
        return out;
    };
    for (int type = 0; type < 19; ++type) {
        const auto a = run(type, 1500.0, 1520.0);
        const auto b = run(type, 1500.0, 1520.0);
        EXPECT_EQ(a->px, b->px) << "generator " << type << " is not a function of its record";
        const auto later = run(type, 4700.0, 4720.0);
        if (type == 0 || type == 12 || type == 13 || type == 14)  // static pictures
            EXPECT_EQ(a->px, later->px) << "generator " << type;
        else
            EXPECT_NE(a->px, later->px) << "generator " << type;
    }
    // Field mode: the second field is drawn at time 2 from x = 0 again, so a
    // static generator gives both fields the same picture.
    const auto fields = run(0, 0.0, 900.0, 1);
    for (int x = 0; x < 48; x += 7) EXPECT_EQ(fields->at(x, 4)[0], fields->at(x, 5)[0]) << x;
    // Generators 15 and 18 carry a computed alpha.
    EXPECT_NE(run(15, 100.0, 100.0)->at(1, 1)[3], 255);
    // Unknown numbers draw opaque black.
    for (const int type : {-1, 19, 1000}) {
        const auto out = run(type, 100.0, 100.0);
        for (size_t i = 0; i < out->px.size(); i += 4) {
            ASSERT_EQ(out->px[i] | out->px[i + 1] | out->px[i + 2], 0) << type;
            ASSERT_EQ(out->px[i + 3], 255) << type;
        }
    }
}

}  // namespace
