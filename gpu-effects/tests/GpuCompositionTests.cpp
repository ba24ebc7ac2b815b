// Transitions, card, page, lens and key effects on headless EGL contexts:
// what each shows at the ends of its range and in between, and the defined
// pictures of parameters outside it.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "gpu-effects/tests/GpuTestUtil.h"

using namespace gputest;

namespace {

using GpuComposition = EngineTest;

// Every pixel of a and b differs by at most tol in every byte; reports the
// first few that do not.
void expectSame(const Picture& a, const Picture& b, int tol = 0, const char* what = "") {
    ASSERT_EQ(a.px.size(), b.px.size());
    int bad = 0;
    for (size_t i = 0; i < a.px.size(); ++i)
        if (std::abs(int(a.px[i]) - int(b.px[i])) > tol && ++bad <= 4)
            ADD_FAILURE() << what << ": pixel " << (i / 4) % a.w << "," << (i / 4) / a.w << " byte "
                          << i % 4 << ": " << int(a.px[i]) << " != " << int(b.px[i]);
    EXPECT_EQ(bad, 0) << what;
}

void opaquePattern(Picture& p, uint32_t seed) {
    p.pattern(seed);
    for (size_t i = 3; i < p.px.size(); i += 4) p.px[i] = 255;
    p.touched();
}

PerspectiveParams neutralCard() {
    PerspectiveParams p{};
    for (int s = 0; s < 2; ++s) {
        p.dDistance[s] = 1.0;
        p.dScaleX[s] = p.dScaleY[s] = 1.0;
    }
    return p;
}

PageCurlParams flatPage(double progressA, double progressB) {
    PageCurlParams p{};
    p.iShadeStrength = 50;  // the light colour stays black: no highlight, no shade
    p.dProgress[0] = progressA;
    p.dProgress[1] = progressB;
    for (int s = 0; s < 2; ++s) {
        p.dRadius[s] = 1.0;
        p.dScaleX[s] = p.dScaleY[s] = 1.0;
    }
    return p;
}

TEST_F(GpuComposition, PictureInPictureNeutralScaledAndTurned) {
    constexpr int W = 32, H = 18;
    Picture src(W, H), back(W, H);
    opaquePattern(src, 3);
    back.fill(255, 0, 0, 255);  // blue background

    // The neutral card reproduces the picture texel for texel, alone or over a background.
    PerspectiveParams p = neutralCard();
    Picture alone(W, H), over(W, H);
    ASSERT_EQ(engine->GPU_PerspectiveCoeffARGB(&src.buf, 0, 0, &alone.buf, &p), 0);
    expectSame(alone, src, 0, "scale 1");
    ASSERT_EQ(engine->GPU_PerspectiveCoeffARGB(&src.buf, &back.buf, 0, 0, &over.buf, &p), 0);
    expectSame(over, src, 0, "scale 1 over a background");

    // The same on plain pixel blocks, for the card and for the flat page.
    const tagPicProps props{0, W, H, 0};
    std::vector<uint8_t> block(src.px.size(), 0);
    ASSERT_EQ(engine->Img_PerspectiveCoeffARGB(src.px.data(), &props, nullptr, 0, 0, 0,
                                               block.data(), &props, nullptr, &p),
              0);
    EXPECT_EQ(block, src.px);
    PageCurlParams flat = flatPage(0.0, 0.0);
    std::fill(block.begin(), block.end(), 0);
    ASSERT_EQ(engine->Img_PageCurlARGB(src.px.data(), &props, nullptr, 0, 0, 0, block.data(),
                                       &props, nullptr, &flat),
              0);
    EXPECT_EQ(block, src.px);
    EXPECT_EQ(engine->Img_PageCurlARGB(src.px.data(), &props, nullptr, 0, 0, 0, block.data(),
                                       &props, nullptr, nullptr),
              -1);

    // Half size: the card covers the middle quarter, the background the rest.
    Picture red(W, H);
    red.fill(0, 0, 255, 255);
    p.dScaleX[0] = p.dScaleY[0] = 0.5;
    Picture small(W, H), smallAlone(W, H);
    ASSERT_EQ(engine->GPU_PerspectiveCoeffARGB(&red.buf, &back.buf, 0, 0, &small.buf, &p), 0);
    EXPECT_EQ(small.at(W / 2, H / 2)[2], 255);
    EXPECT_EQ(small.at(W / 2 - 5, H / 2 + 2)[2], 255);
    EXPECT_EQ(small.at(2, 2)[0], 255);
    EXPECT_EQ(small.at(2, 2)[2], 0);
    EXPECT_EQ(small.at(W - 3, H / 2)[0], 255);
    ASSERT_EQ(engine->GPU_PerspectiveCoeffARGB(&red.buf, 0, 0, &smallAlone.buf, &p), 0);
    EXPECT_EQ(smallAlone.at(2, 2)[3], 0);  // transparent black without a background
    EXPECT_EQ(smallAlone.at(W / 2, H / 2)[3], 255);

    // Turned half way round in the picture plane: upside down.
    Picture quads(W, H);
    quads.paint([&](int x, int y, uint8_t* px) {
        px[0] = x < W / 2 ? 0 : 200;
        px[1] = y < H / 2 ? 0 : 200;
        px[2] = 0;
        px[3] = 255;
    });
    p = neutralCard();
    p.dRotZ[0] = 3.14159265358979;
    Picture turned(W, H);
    ASSERT_EQ(engine->GPU_PerspectiveCoeffARGB(&quads.buf, 0, 0, &turned.buf, &p), 0);
    for (int y : {3, H - 4})
        for (int x : {3, W - 4}) {
            EXPECT_NEAR(turned.at(x, y)[0], quads.at(W - 1 - x, H - 1 - y)[0], 2) << x << "," << y;
            EXPECT_NEAR(turned.at(x, y)[1], quads.at(W - 1 - x, H - 1 - y)[1], 2) << x << "," << y;
        }
}

TEST_F(GpuComposition, PictureInPictureFieldsTakeTheirOwnSet) {
    constexpr int W = 32, H = 18;
    Picture src(W, H), back(W, H);
    src.fill(0, 0, 255, 255);
    back.fill(255, 0, 0, 255);
    // Set B (first field, even rows) shrinks the card to nothing; set A
    // (second field) keeps it full size.
    PerspectiveParams p = neutralCard();
    p.dScaleX[1] = p.dScaleY[1] = 0.0;
    Picture dst(W, H);
    ASSERT_EQ(engine->GPU_PerspectiveCoeffARGB(&src.buf, &back.buf, 1, 0, &dst.buf, &p), 0);
    EXPECT_EQ(dst.at(W / 2, 4)[0], 255);  // first field: the background
    EXPECT_EQ(dst.at(W / 2, 5)[2], 255);  // second field: the card
}

TEST_F(GpuComposition, PageCurlEndsAndMiddle) {
    constexpr int W = 32, H = 18;
    Picture page(W, H), behind(W, H);
    opaquePattern(page, 5);
    opaquePattern(behind, 9);

    struct Case {
        double progress;
        bool withBehind;
        const Picture* expect;
    };
    const Case ends[] = {
        {0.0, false, &page},  // nothing rolls: the page drawn flat
        {0.0, true, &page},  // covers the page behind everywhere
        {1.0, true, &behind},  // the whole page rolled beyond the right edge
    };
    for (const Case& c : ends) {
        PageCurlParams p = flatPage(c.progress, c.progress);
        Picture dst(W, H);
        const long r = c.withBehind
            ? engine->GPU_PageCurlARGB(&page.buf, &behind.buf, 0, 0, &dst.buf, &p)
            : engine->GPU_PageCurlARGB(&page.buf, 0, 0, &dst.buf, &p);
        ASSERT_EQ(r, 0);
        expectSame(dst, *c.expect, 0, c.progress == 0.0 ? "progress 0" : "progress 1");
    }

    // Half way the roll stands in the middle: the left part shows the page
    // behind, the right part the page; lit, the roll itself is shaded.
    PageCurlParams p = flatPage(0.5, 0.5);
    p.fLightColour[0] = p.fLightColour[1] = p.fLightColour[2] = 1.f;
    Picture half(W, H);
    ASSERT_EQ(engine->GPU_PageCurlARGB(&page.buf, &behind.buf, 0, 0, &half.buf, &p), 0);
    for (int y : {2, H / 2, H - 3}) {
        EXPECT_EQ(std::memcmp(half.at(1, y), behind.at(1, y), 4), 0) << y;
        EXPECT_EQ(std::memcmp(half.at(W - 2, y), page.at(W - 2, y), 4), 0) << y;
    }
    int changed = 0;
    for (int x = 8; x < W - 8; ++x)
        changed += std::memcmp(half.at(x, H / 2), page.at(x, H / 2), 3) != 0 &&
            std::memcmp(half.at(x, H / 2), behind.at(x, H / 2), 3) != 0;
    EXPECT_GT(changed, 0) << "the roll draws neither picture unchanged";

    // Field mode 2: the first-drawn pass (left half, first field) takes set
    // A, the second set B.
    PageCurlParams f = flatPage(0.0, 1.0);
    Picture fields(W, H);
    ASSERT_EQ(engine->GPU_PageCurlARGB(&page.buf, &behind.buf, 2, 0, &fields.buf, &f), 0);
    EXPECT_EQ(std::memcmp(fields.at(5, 4), page.at(5, 4), 4), 0);
    EXPECT_EQ(std::memcmp(fields.at(5, 5), behind.at(5, 5), 4), 0);
    // Field mode 1 draws set A into the right half (second field).
    Picture swapped(W, H);
    ASSERT_EQ(engine->GPU_PageCurlARGB(&page.buf, &behind.buf, 1, 0, &swapped.buf, &f), 0);
    EXPECT_EQ(std::memcmp(swapped.at(5, 4), behind.at(5, 4), 4), 0);
    EXPECT_EQ(std::memcmp(swapped.at(5, 5), page.at(5, 5), 4), 0);

    // A radius of 0 or a value that is not a number still gives a picture.
    PageCurlParams odd = flatPage(0.5, 0.5);
    odd.dRadius[0] = 0.0;
    odd.dAngle[0] = std::numeric_limits<double>::quiet_NaN();
    Picture oddDst(W, H);
    ASSERT_EQ(engine->GPU_PageCurlARGB(&page.buf, &behind.buf, 0, 0, &oddDst.buf, &odd), 0);
    EXPECT_EQ(std::memcmp(oddDst.at(W - 2, H / 2), page.at(W - 2, H / 2), 4), 0);
}

TEST_F(GpuComposition, AlphaWipeEndsAndSoftEdge) {
    constexpr int W = 64, H = 8;
    Picture first(W, H), second(W, H), mask(W, H);
    first.fill(10, 10, 10, 255);
    second.fill(200, 200, 200, 255);
    mask.paint(
        [&](int x, int, uint8_t* p) { p[3] = uint8_t(x * 4); });  // alpha 0..252 left to right

    // The ends with a soft edge: one picture or the other wherever the
    // mask's alpha lies beyond the band.
    for (float progress : {0.f, 255.f}) {
        AlphaWipeParams p{progress, 0.f, 32.f, progress, 0.f, 32.f, 0};
        Picture dst(W, H);
        ASSERT_EQ(engine->GPU_MixAlphaWipeARGB(&first.buf, &second.buf, &mask.buf, 0, &dst.buf, &p),
                  0);
        const int want = progress == 0.f ? 200 : 10;
        for (int x = progress == 0.f ? 20 : 0; x < W; ++x)
            EXPECT_EQ(dst.at(x, 4)[0], want) << progress << " x " << x;
    }

    // In between: the first picture below the threshold, the second above
    // the band, a ramp rising through the band.
    AlphaWipeParams p{128.f, 0.f, 64.f, 128.f, 0.f, 64.f, 0};
    Picture mid(W, H);
    ASSERT_EQ(engine->GPU_MixAlphaWipeARGB(&first.buf, &second.buf, &mask.buf, 0, &mid.buf, &p), 0);
    EXPECT_NEAR(mid.at(10, 4)[0], 10, 1);
    EXPECT_NEAR(mid.at(W - 2, 4)[0], 200, 1);
    int between = 0;
    for (int x = 1; x < W; ++x) {
        EXPECT_GE(mid.at(x, 4)[0] + 1, mid.at(x - 1, 4)[0]) << "x " << x;
        between += mid.at(x, 4)[0] > 20 && mid.at(x, 4)[0] < 190;
    }
    EXPECT_GE(between, 8) << "a soft edge several pixels wide";

    // Field mode: the first field (even rows) takes set B, the second set A.
    AlphaWipeParams f{0.f, 0.f, 0.f, 255.f, 0.f, 0.f, 0};
    Picture fields(W, H);
    ASSERT_EQ(engine->GPU_MixAlphaWipeARGB(&first.buf, &second.buf, &mask.buf, 1, &fields.buf, &f),
              0);
    EXPECT_EQ(fields.at(30, 2)[0], 10);
    EXPECT_EQ(fields.at(30, 3)[0], 200);
}

TEST_F(GpuComposition, ChromaKeyOnAGreenScreen) {
    // A generated studio shot: a green backdrop whose brightness and
    // saturation drift across the frame, and an orange subject in the middle.
    constexpr int W = 48, H = 32;
    Picture shot(W, H);
    auto subject = [&](int x, int y) { return std::hypot(x - W / 2.0, y - H / 2.0) < 9.0; };
    shot.paint([&](int x, int y, uint8_t* p) {
        if (subject(x, y)) {
            p[0] = 40;
            p[1] = 120;
            p[2] = 230;
        } else {
            const int g = 170 + (x * 80) / W;
            p[0] = uint8_t(10 + y / 4);
            p[1] = uint8_t(g);
            p[2] = uint8_t(12 + (x % 5));
        }
        p[3] = 255;
    });
    for (int softness : {0, 4}) {
        ChromaKeyParams k{};
        k.keyColour[0] = 10;
        k.keyColour[1] = 220;
        k.keyColour[2] = 15;  // R, G, B
        k.weights[0] = 255;  // brightness ignored
        k.weights[1] = 160;  // saturation weighed lightly
        k.weights[2] = 0;  // hue weighed fully
        k.iKeySoftness = softness;
        Picture keyed(W, H);
        ASSERT_EQ(engine->GPU_ChromaKey(&shot.buf, 0, &keyed.buf, &k), 0);
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double r = std::hypot(x - W / 2.0, y - H / 2.0);
                // The edge may be soft: a 5 x 5 neighbourhood reaches 2.9 pixels.
                if (r > 6.0 && r < 12.0) continue;
                const int want = r <= 6.0 ? 255 : 0;
                if (keyed.at(x, y)[3] != want && ++wrong <= 4)
                    ADD_FAILURE() << "softness " << softness << " at " << x << "," << y
                                  << ": alpha " << int(keyed.at(x, y)[3]);
                if (std::memcmp(keyed.at(x, y), shot.at(x, y), 3) != 0) ++wrong;  // colours kept
            }
        EXPECT_EQ(wrong, 0) << "softness " << softness;
    }
}

TEST_F(GpuComposition, FishEyeBendsAndStaysDefined) {
    constexpr int W = 32, H = 32;
    Picture src(W, H);
    src.paint([&](int x, int y, uint8_t* p) {
        p[0] = uint8_t(x * 8);  // a ramp across
        p[1] = uint8_t(y * 8);
        p[2] = 90;
        p[3] = 128;
    });
    auto run = [&](float amount, Picture& dst) {
        FishEyeParams p{amount, 0, 1.5};
        ASSERT_EQ(engine->GPU_FishEyeARGB(&src.buf, 0, &dst.buf, &p), 0);
    };

    // Amount 39 leaves the picture, with opaque alpha; so does a value that is not a number.
    for (float amount : {39.f, std::nanf("")}) {
        Picture same(W, H);
        run(amount, same);
        for (int y = 0; y < H; y += 5)
            for (int x = 0; x < W; x += 5) {
                EXPECT_NEAR(same.at(x, y)[0], src.at(x, y)[0], 1)
                    << amount << " at " << x << "," << y;
                EXPECT_NEAR(same.at(x, y)[1], src.at(x, y)[1], 1)
                    << amount << " at " << x << "," << y;
                EXPECT_EQ(same.at(x, y)[3], 255);
            }
    }

    // Barrel: a point off the centre shows what lay nearer the centre;
    // pincushion: what lay farther out.
    Picture barrel(W, H), pincushion(W, H);
    run(100.f, barrel);
    run(0.f, pincushion);
    const int x = 3 * W / 4;
    EXPECT_LT(barrel.at(x, H / 2)[0], src.at(x, H / 2)[0]);
    EXPECT_GT(pincushion.at(x, H / 2)[0], src.at(x, H / 2)[0]);

    // Past about 104 the curve would fold the picture over, and 169 and
    // beyond divide by zero: all of them give the strongest bend, the same
    // picture each time, still magnifying the centre.
    Picture at120(W, H), at169(W, H), at500(W, H), atHuge(W, H);
    run(120.f, at120);
    run(169.f, at169);
    run(500.f, at500);
    run(1e30f, atHuge);
    expectSame(at169, at120, 0, "169 and 120");
    expectSame(at169, at500, 0, "169 and 500");
    expectSame(at169, atHuge, 0, "169 and 1e30");
    EXPECT_LT(at169.at(x, H / 2)[0], barrel.at(x, H / 2)[0]);
    EXPECT_GT(at169.at(x, H / 2)[0], src.at(W / 2 - 1, H / 2)[0]);
    for (size_t i = 3; i < at169.px.size(); i += 4) ASSERT_EQ(at169.px[i], 255);
}

TEST_F(GpuComposition, GeometricTransitionShapes) {
    constexpr int W = 32, H = 18;
    Picture src(W, H);
    opaquePattern(src, 11);
    auto run = [&](int shape, double progress, Picture& dst, double softness = 0.0) {
        GeomParams p{};
        p.iShape = shape;
        p.fAspect = float(W) / float(H);
        p.dProgress = progress;
        p.dSoftness = softness;
        ASSERT_EQ(engine->GPU_GeomARGB(&src.buf, 0, &dst.buf, &p), 0);
    };
    for (int shape : {0, 1, 2, 3, 4, 5, 99}) {
        Picture none(W, H), all(W, H), half(W, H);
        run(shape, 0.0, none);
        for (size_t i = 3; i < none.px.size(); i += 4)
            ASSERT_EQ(none.px[i], 0) << "shape " << shape;
        run(shape, 1.0, all);
        expectSame(all, src, 0, "progress 1");
        run(shape, 0.5, half);
        if (shape == 5) {  // from the left: the right edge is reached last
            EXPECT_EQ(half.at(2, H / 2)[3], 255);
            EXPECT_EQ(half.at(W - 1, 0)[3], 0);
        } else {
            EXPECT_EQ(half.at(0, 0)[3], 0) << "shape " << shape;  // a corner is reached last
            EXPECT_EQ(std::memcmp(half.at(W / 2, H / 2), src.at(W / 2, H / 2), 4), 0)
                << "shape " << shape;
        }
    }
    // A soft edge: the alpha falls off over several pixels from the centre out.
    Picture soft(W, H);
    run(1, 0.5, soft, 0.5);
    int partial = 0;
    for (int x = W / 2; x < W; ++x)
        partial += soft.at(x, H / 2)[3] > 0 && soft.at(x, H / 2)[3] < 255;
    EXPECT_GE(partial, 3);
}

TEST_F(GpuComposition, ResizeFromAnEffectResultOnTheGpu) {
    // The first effect's result stays on the GPU; the resize samples its
    // target (which has no mip levels) and still draws the picture.
    Picture src(32, 16), dst(16, 8);
    src.fill(200, 100, 50, 255);
    GpuCpuBuffer mid = gpuOnly(32, 16);
    ASSERT_EQ(engine->GPU_Invert(&src.buf, 0, &mid, 1), 0);
    ASSERT_EQ(engine->GPU_ResizeARGB(&mid, &dst.buf, 0, 0), 0);
    EXPECT_EQ(dst.at(7, 3)[0], 55);
    EXPECT_EQ(dst.at(7, 3)[2], 205);
}

TEST_F(GpuComposition, SoftShadowFallsOffBesideThePicture) {
    // An opaque left half over transparency; the shadow, not moved, shows
    // only beside it, fading over a few texels (a 9 x 9 neighbourhood in
    // steps of 1/512: one texel across here).
    constexpr int W = 512, H = 8;
    Picture src(W, H);
    src.paint([&](int x, int, uint8_t* p) {
        p[0] = p[1] = p[2] = 200;
        p[3] = x < W / 2 ? 255 : 0;
    });
    ShadowParams sp{50.f, 0.f, 0.f, 0.f, 0.f, 1.f, 1.f};  // blue shadow, opaque
    Picture dst(W, H);
    ASSERT_EQ(engine->GPU_Shadow(&src.buf, 0, &dst.buf, &sp), 0);
    EXPECT_EQ(dst.at(W / 2 - 6, 4)[3], 255);
    EXPECT_EQ(dst.at(W / 2 - 6, 4)[0], 200);
    EXPECT_GT(dst.at(W / 2, 4)[3], 40);
    EXPECT_LT(dst.at(W / 2, 4)[3], 215);
    EXPECT_EQ(dst.at(W / 2, 4)[2], 0);  // the shadow's colour (blue is the first byte)
    EXPECT_EQ(dst.at(W / 2, 4)[0], dst.at(W / 2, 4)[3]);
    for (int x = W / 2 + 1; x < W / 2 + 6; ++x)
        EXPECT_LE(dst.at(x, 4)[3], dst.at(x - 1, 4)[3]) << x;
    EXPECT_EQ(dst.at(W / 2 + 8, 4)[3], 0);
}

TEST_F(GpuComposition, UnknownModesAndMissingRecords) {
    constexpr int W = 16, H = 8;
    Picture src(W, H);
    src.paint([&](int x, int, uint8_t* p) {
        p[0] = p[1] = p[2] = uint8_t(x < W / 2 ? 20 : 240);
        p[3] = 255;
    });

    // Luma key: an invert mode outside 0..2 keys as mode 0.
    Picture plain(W, H), unknown(W, H);
    LumaKeyParams lk{0.5f, 0.2f, 0.f};
    ASSERT_EQ(engine->GPU_LumaKey(&src.buf, 0, &plain.buf, &lk), 0);
    lk.fInvertMode = 7.f;
    ASSERT_EQ(engine->GPU_LumaKey(&src.buf, 0, &unknown.buf, &lk), 0);
    expectSame(plain, unknown, 0, "luma key mode 7");

    // Border: a mode above 3 draws the fading solid border of mode 2.
    BorderCropParams bp{0.25f, 0.25f, 0.25f, 0.25f, {0, 0, 255, 0}, 2.f, 1.f, 0.f, 0.f, 0.f, 0.f};
    Picture mode2(W, H), mode9(W, H);
    ASSERT_EQ(engine->GPU_BorderCropARGB(&src.buf, 0, &mode2.buf, &bp), 0);
    bp.fMode = 9.f;
    ASSERT_EQ(engine->GPU_BorderCropARGB(&src.buf, 0, &mode9.buf, &bp), 0);
    expectSame(mode2, mode9, 0, "border mode 9");

    // Convert and scale reads the source format from the record: without
    // one it is refused.
    Picture dst(W, H);
    EXPECT_EQ(engine->GPU_ConvertAndScale(&src.buf, 0, &dst.buf, nullptr), -1);
}

}  // namespace
