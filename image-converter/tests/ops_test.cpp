// CPU resize, mirror, field, plane and alpha operations of a converter
// instance (a plain constructed CPixmill: no set-up needed).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "gpu-effects/GpuTypes.h"  // declares tagPicProps too: both headers must mix
#include "image-converter/Pixmill.h"
#include "platform/dshow/MediaTypes.h"  // RECT of the media layer is the one the converter takes
#include "image-converter/PixmillSimd.h"

using namespace pixmill;

namespace {

// The sign of the height gives the row order: for RGB a positive height is bottom-up and a
// negative one top-down. Stride 0 goes with buffers whose rows follow each other without padding.
tagPicProps props(uint32_t f, int w, int h, int stride = 0) {
    return tagPicProps{f, w, h, stride};
}

// Each pixel carries its own origin: byte 0 is the column, byte 1 the row, byte 2 their sum and
// byte 3 a fixed alpha of 200. A check can thus read from a moved pixel where it came from. The
// values wrap once a coordinate or the sum passes 255, so pictures must stay small.
std::vector<uint8_t> numbered(int w, int h) {
    std::vector<uint8_t> v(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &v[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(x + y);
            p[3] = 200;
        }
    return v;
}

// Addresses pixels in memory order: y = 0 is the first stored row, whatever row order the
// picture's properties declare. There is no range check.
const uint8_t* px(const std::vector<uint8_t>& v, int w, int x, int y) {
    return &v[(size_t(y) * w + x) * 4];
}

}  // namespace

TEST(Resize, SameSizeCopiesAndReversesRowsForOneBottomUpPicture) {
    CPixmill c;
    const int w = 6, h = 5;
    const auto src = numbered(w, h);
    std::vector<uint8_t> dst(src.size(), 0);
    // The two heights have opposite signs, so the copy has to reverse the rows.
    const tagPicProps sp = props(kFmtRGB32, w, h), dp = props(kFmtRGB32, w, -h);
    ASSERT_EQ(
        kSOk,
        c.Img_Resize(src.data(), dst.data(), &sp, &dp, nullptr, nullptr, eResizeLinear, nullptr));
    // Byte 1 names the source row, so for h = 5 the stored rows must read 4, 3, 2, 1, 0.
    for (int y = 0; y < h; ++y) EXPECT_EQ(h - 1 - y, px(dst, w, 0, y)[1]);
    // With the same properties on both sides nothing is turned over, and the copy must match in
    // all four bytes, alpha included.
    ASSERT_EQ(
        kSOk,
        c.Img_Resize(src.data(), dst.data(), &sp, &sp, nullptr, nullptr, eResizeLinear, nullptr));
    EXPECT_EQ(src, dst);
}

TEST(Resize, ScalesTheWholeSourceIntoTheDestinationRectangle) {
    CPixmill c;
    const int sw = 720, sh = 576;
    std::vector<uint8_t> src(size_t(sw) * sh * 4);
    std::mt19937 rng(3);
    for (auto& b : src) b = uint8_t(rng());
    const tagPicProps sp = props(kFmtRGB32, sw, -sh), dp = props(kFmtRGB32, sw, -sh);
    std::vector<uint8_t> a(src.size(), 0), b(src.size(), 0);
    // The target is a quarter of the picture. The second rectangle is an arbitrary part of the
    // source, used to show that it has no influence when the picture is scaled.
    const RECT dr{0, 0, 360, 288}, odd{100, 100, 300, 200};
    ASSERT_EQ(kSOk,
              c.Img_Resize(src.data(), a.data(), &sp, &dp, nullptr, &dr, eResizeLinear, nullptr));
    // Same call, but with a source rectangle. Equal results mean that the whole source was scaled
    // both times; a crop of the random picture would give other pixels.
    ASSERT_EQ(kSOk,
              c.Img_Resize(src.data(), b.data(), &sp, &dp, &odd, &dr, eResizeLinear, nullptr));
    EXPECT_EQ(a, b);
    // Outside the destination rectangle nothing is written.
    EXPECT_EQ(0, px(a, sw, 360, 0)[0] | px(a, sw, 0, 288)[1]);
}

// Enlarges a 4 x 2 picture to 8 x 4 in both modes, then repeats the nearest case with opposite row
// orders.
TEST(Resize, NearestDoublesPixelsAndLinearInterpolates) {
    CPixmill c;
    const int w = 4, h = 2;
    const auto src = numbered(w, h);
    const tagPicProps sp = props(kFmtARGB32, w, -h), dp = props(kFmtARGB32, 2 * w, -2 * h);
    std::vector<uint8_t> dst(size_t(4) * w * h * 4);
    ASSERT_EQ(
        kSOk,
        c.Img_Resize(src.data(), dst.data(), &sp, &dp, nullptr, nullptr, eResizeNearest, nullptr));
    // Each source pixel becomes a 2 x 2 block: destination (5, 3) must equal source (2, 1).
    for (int y = 0; y < 2 * h; ++y)
        for (int x = 0; x < 2 * w; ++x)
            ASSERT_EQ(0, std::memcmp(px(dst, 2 * w, x, y), px(src, w, x / 2, y / 2), 4));
    ASSERT_EQ(
        kSOk,
        c.Img_Resize(src.data(), dst.data(), &sp, &dp, nullptr, nullptr, eResizeLinear, nullptr));
    // Between source columns 1 and 2 (values 1 and 2) a linear step lies.
    EXPECT_EQ(1, px(dst, 2 * w, 3, 0)[0]);
    // The expected values fit sampling with pixel centres lined up: column 3 lies at 3.5 / 2 - 0.5
    // = 1.25 and column 4 at 1.75, which round to 1 and 2.
    EXPECT_EQ(2, px(dst, 2 * w, 4, 0)[0]);
    // At the edges the position falls outside the source, at -0.25 for column 0 and 3.25 for
    // column 7, and the border value is kept.
    EXPECT_EQ(0, px(dst, 2 * w, 0, 0)[0]);
    EXPECT_EQ(3, px(dst, 2 * w, 7, 0)[0]);

    // A bottom-up source scaled into a top-down destination keeps the
    // picture upright: the destination's first row is the source's last
    // stored row.
    const tagPicProps up = props(kFmtARGB32, w, h);
    ASSERT_EQ(
        kSOk,
        c.Img_Resize(src.data(), dst.data(), &up, &dp, nullptr, nullptr, eResizeNearest, nullptr));
    // With h = 2 the first destination row shows stored row 1, and the last one stored row 0.
    EXPECT_EQ(h - 1, px(dst, 2 * w, 0, 0)[1]);
    EXPECT_EQ(0, px(dst, 2 * w, 0, 2 * h - 1)[1]);
}

// Makes a flat YUV picture out of a flat ARGB one, enlarges it by 1.5 in both directions and
// checks that it is still flat. That needs no reference scaler, because interpolating between
// equal samples can't change them.
TEST(Resize, PackedAndPlanarYuvReachTheDestination) {
    CPixmill c;
    for (uint32_t f : {kFmtYUY2, kFmtUYVY, kFmtYVYU, kFmtI420}) {
        const int sw = 16, sh = 8, dw = 24, dh = 12;
        // A flat colour stays the same colour through any resize.
        const tagPicProps argbS = props(kFmtARGB32, sw, -sh), yS = props(f, sw, sh),
                          yD = props(f, dw, dh);
        std::vector<uint8_t> argb(size_t(sw) * sh * 4);
        for (size_t i = 0; i < argb.size(); i += 4) {
            argb[i] = 30;
            argb[i + 1] = 140;
            argb[i + 2] = 220;
            argb[i + 3] = 255;
        }
        // Two bytes per pixel is the full size of a packed picture. I420 needs one and a half, so
        // the end of these buffers stays unused for it.
        std::vector<uint8_t> ys(size_t(sw) * sh * 2), yd(size_t(dw) * dh * 2, 0);
        // YVYU is therefore made in two steps, ARGB to I420 and I420 to YVYU. The halved chroma
        // rows of I420 cost nothing, since the colour is flat.
        const uint32_t conv = f == kFmtYVYU ? kFmtI420 : f;  // RGB does not convert to YVYU
        const tagPicProps cS = props(conv, sw, sh);
        ASSERT_EQ(
            kSOk,
            c.Img_Convert2(argb.data(), ys.data(), &argbS, &cS, nullptr, nullptr, true, nullptr));
        if (f == kFmtYVYU) {
            const tagPicProps yv = props(kFmtYVYU, sw, sh);
            std::vector<uint8_t> packed(size_t(sw) * sh * 2);
            ASSERT_EQ(kSOk,
                      c.Img_Convert2(ys.data(), packed.data(), &cS, &yv, nullptr, nullptr, true,
                                     nullptr));
            // From here on ys holds the packed YVYU picture in place of the I420 one, which is
            // what yS describes.
            ys = packed;
        }
        ASSERT_EQ(
            kSOk,
            c.Img_Resize(ys.data(), yd.data(), &yS, &yD, nullptr, nullptr, eResizeBest, nullptr));
        const uint8_t* first = yd.data();
        if (f == kFmtI420) {
            // Compares the luma plane, the first dw * dh bytes; the chroma planes behind it hold
            // other values.
            for (int i = 0; i < dw * dh; ++i) ASSERT_EQ(first[0], yd[size_t(i)]);
        } else {
            // In the packed formats a 4-byte group covers two pixels, so the comparison goes group
            // by group: luma and chroma differ within a group but repeat from one to the next.
            for (size_t i = 0; i < yd.size(); i += 4)
                ASSERT_EQ(0, std::memcmp(first, &yd[i], 4)) << i;
        }
        // An untouched buffer would be flat as well. It started as zeros, so a non-zero byte shows
        // that a picture was written.
        EXPECT_NE(0, first[0] | first[1]);
    }
}

TEST(Resize, SixteenBitRgbCopiesButDoesNotScale) {
    CPixmill c;
    std::vector<uint8_t> a(64, 9), b(256, 0);
    const tagPicProps s = props(kFmtRGB565, 4, -4), d = props(kFmtRGB565, 8, -8);
    // The same 4 x 4 rectangle on both sides makes this a plain copy into the corner of an 8 x 8
    // picture, which works for 16-bit pixels.
    const RECT r{0, 0, 4, 4};
    EXPECT_EQ(kSOk, c.Img_Resize(a.data(), b.data(), &s, &d, &r, &r, eResizeLinear, nullptr));
    EXPECT_EQ(9, b[0]);
    // Without rectangles the whole 4 x 4 picture has to fill 8 x 8. That is scaling, so the answer
    // is kENotImpl.
    EXPECT_EQ(kENotImpl,
              c.Img_Resize(a.data(), b.data(), &s, &d, nullptr, nullptr, eResizeLinear, nullptr));
    // Here the sizes agree but the formats don't. A resize never converts, so this is a bad
    // argument and not an unsupported operation.
    const tagPicProps other = props(kFmtRGB32, 4, -4);
    EXPECT_EQ(kEInvalidArg,
              c.Img_Resize(a.data(), b.data(), &s, &other, nullptr, nullptr, 33, nullptr));
}

// Resizes random pictures at the scalar level and again at the SSE2 and AVX2 levels, and expects
// equal bytes. This goes through the complete resize, on top of the single-row comparisons made
// for the kernels.
TEST(Resize, SimdAndScalarPicturesAreIdentical) {
    CPixmill c;
    for (uint32_t f : {kFmtARGB32, kFmtRGB24, kFmtYUY2, kFmtI420}) {
        // The sizes mix directions: 33 x 17 to 70 x 9 grows across and shrinks down, 64 x 48 to 22
        // x 30 shrinks both ways and the other two grow both ways.
        for (auto [sw, sh, dw, dh] : {std::array{33, 17, 70, 9}, std::array{64, 48, 22, 30},
                                      std::array{100, 20, 131, 41}, std::array{2, 2, 9, 7}}) {
            // Odd sizes are rounded up to even ones, 33 x 17 to 34 x 18, because the YUV formats
            // share chroma between neighbouring pixels.
            const tagPicProps sp = props(f, sw + (sw & 1), sh + (sh & 1)),
                              dp = props(f, dw + (dw & 1), dh + (dh & 1));
            // Four bytes per pixel is enough for the largest of the formats, so one buffer size
            // serves them all.
            std::vector<uint8_t> src(size_t(sp.iWidth) * sp.iHeight * 4),
                a(size_t(dp.iWidth) * dp.iHeight * 4, 0), b;
            std::mt19937 rng(f + sw);
            for (auto& v : src) v = uint8_t(rng());
            // The level applies to the whole process and not to the converter, so it is switched
            // between the calls on the same instance.
            setSimdLevel(SimdLevel::Scalar);
            ASSERT_EQ(kSOk,
                      c.Img_Resize(src.data(), a.data(), &sp, &dp, nullptr, nullptr, 33, nullptr));
            for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
                // A level the CPU lacks would be replaced by its best one and merely repeat
                // another comparison.
                if (level > bestSimdLevel()) continue;
                setSimdLevel(level);
                // Cleared for each level, so that a picture left by the previous level can't stand
                // in for one that wasn't written.
                b.assign(a.size(), 0);
                ASSERT_EQ(
                    kSOk,
                    c.Img_Resize(src.data(), b.data(), &sp, &dp, nullptr, nullptr, 33, nullptr));
                ASSERT_EQ(a, b) << f << " " << sw << "x" << sh << "->" << dw << "x" << dh
                                << " level " << int(level);
            }
            setSimdLevel(bestSimdLevel());
        }
    }
}

TEST(ResizeARGB, CopiesFieldsSeparatelyAndChecksRectangles) {
    CPixmill c;
    const int w = 8, h = 8;
    const auto src = numbered(w, h);
    std::vector<uint8_t> dst(src.size(), 0);
    const tagPicProps p = props(kFmtARGB32, w, h);
    const RECT all{0, 0, w, h};
    // The seventh argument switches the field mode, off here. Full rectangles of equal size make
    // this a copy.
    ASSERT_EQ(kSOk, c.Img_ResizeARGB(src.data(), dst.data(), &p, &p, &all, &all, 0, 0));
    EXPECT_EQ(src, dst);
    // Field mode: a vertical stretch of each field never mixes rows of the
    // other field (odd rows keep odd-row values).
    std::vector<uint8_t> fields(size_t(w) * h * 4);
    // Marks the fields in byte 1: 10 on even rows, 200 on odd ones. A row blended from both fields
    // would land between the two.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) fields[(size_t(y) * w + x) * 4 + 1] = (y & 1) ? 200 : 10;
    // The top four rows hold two rows of each field, and each pair is stretched to the four rows
    // that its field has in the destination.
    const RECT top{0, 0, w, h / 2};
    std::fill(dst.begin(), dst.end(), 0);
    ASSERT_EQ(kSOk, c.Img_ResizeARGB(fields.data(), dst.data(), &p, &p, &top, &all, 1, 0));
    // Exact values are expected: interpolating within a field meets equal samples, so anything
    // other than 10 or 200 would come from the wrong field.
    for (int y = 0; y < h; ++y) EXPECT_EQ((y & 1) ? 200 : 10, px(dst, w, 3, y)[1]) << y;
    // One column too many, 9 in a picture 8 wide. The rectangle is refused rather than clipped.
    const RECT outside{0, 0, w + 1, h};
    EXPECT_EQ(kEFail, c.Img_ResizeARGB(src.data(), dst.data(), &p, &p, &outside, &all, 0, 0));
    // Both sides must be 32-bit here; a YUY2 source is reported as not implemented.
    const tagPicProps yuy = props(kFmtYUY2, w, h);
    EXPECT_EQ(kENotImpl, c.Img_ResizeARGB(src.data(), dst.data(), &yuy, &p, &all, &all, 0, 0));
}

// The last three arguments of Img_MirrorRGBA are the field mode, the left-right flip and the
// top-bottom flip. The checks read the source column or row from the first pixels of the result.
TEST(Mirror, AxesFieldsAndSwapXY) {
    CPixmill c;
    const int w = 4, h = 4;
    const auto src = numbered(w, h);
    std::vector<uint8_t> dst(src.size());
    const tagPicProps p = props(kFmtRGB32, w, -h);
    const RECT all{0, 0, w, h};
    ASSERT_EQ(kSOk, c.Img_MirrorRGBA(src.data(), dst.data(), &p, &all, 0, 1, 0));
    // The first stored pixel now comes from the last column, 3.
    EXPECT_EQ(3, px(dst, w, 0, 0)[0]);
    ASSERT_EQ(kSOk, c.Img_MirrorRGBA(src.data(), dst.data(), &p, &all, 0, 0, 1));
    // With the vertical flip the first row comes from row 3.
    EXPECT_EQ(3, px(dst, w, 0, 0)[1]);
    // Field mode: even rows to even rows, odd rows to odd rows.
    ASSERT_EQ(kSOk, c.Img_MirrorRGBA(src.data(), dst.data(), &p, &all, 1, 0, 1));
    // Each field is turned over on its own. The even rows 0 and 2 change places, as do the odd
    // rows 1 and 3, so the result reads 2, 3, 0, 1 where a whole-picture flip would read 3, 2, 1,
    // 0.
    EXPECT_EQ(2, px(dst, w, 0, 0)[1]);
    EXPECT_EQ(3, px(dst, w, 0, 1)[1]);
    EXPECT_EQ(0, px(dst, w, 0, 2)[1]);
    // In place works too.
    auto inPlace = src;
    // Source and destination are the same buffer, with both flips on. Pixels trade places in
    // pairs, so a flip that wrote one before saving it would lose it; the untouched src is the
    // reference.
    ASSERT_EQ(kSOk, c.Img_MirrorRGBA(inPlace.data(), inPlace.data(), &p, &all, 0, 1, 1));
    EXPECT_EQ(0, std::memcmp(px(inPlace, w, 0, 0), px(src, w, 3, 3), 4));
    // A call that asks for no flip at all is refused as a bad argument.
    EXPECT_EQ(kEInvalidArg, c.Img_MirrorRGBA(src.data(), dst.data(), &p, &all, 0, 0, 0));

    // SwapXY without flags flips top to bottom.
    ASSERT_EQ(kSOk, c.Img_SwapXY(src.data(), dst.data(), &p, &p, 0, 0, 0));
    // Pixel (1, 0) comes from column 1 of row 3: the rows are reversed and the columns stay.
    EXPECT_EQ(3, px(dst, w, 1, 0)[1]);
    EXPECT_EQ(1, px(dst, w, 1, 0)[0]);
    ASSERT_EQ(kSOk, c.Img_SwapXY(src.data(), dst.data(), &p, &p, 0, 1, 0));
    // With the second of the three flags set, the first pixel comes from column 3.
    EXPECT_EQ(3, px(dst, w, 0, 0)[0]);
    // With the first flag set, a 2 x 2 destination doesn't fit a 4 x 4 source and is refused.
    const tagPicProps small = props(kFmtRGB32, 2, 2);
    EXPECT_EQ(kEInvalidArg, c.Img_SwapXY(src.data(), dst.data(), &p, &small, 1, 0, 0));
}

TEST(Fields, CopyFieldAndLineDoubling) {
    CPixmill c;
    const int w = 3, h = 6;
    const auto src = numbered(w, h);
    std::vector<uint8_t> half(size_t(w) * (h / 2) * 4);
    const tagPicProps sp = props(kFmtRGB32, w, h), hp = props(kFmtRGB32, w, h / 2);
    // The last argument names the field. 1 takes the odd rows 1, 3 and 5 and stores them as rows
    // 0, 1 and 2 of the half-height picture.
    ASSERT_EQ(kSOk, c.Img_CopyFieldRGB32(src.data(), half.data(), &sp, &hp, 1));
    EXPECT_EQ(1, px(half, w, 0, 0)[1]);
    EXPECT_EQ(5, px(half, w, 0, 2)[1]);
    // The destination must have exactly half the rows, 3 of 6; with 4 the call is refused.
    const tagPicProps wrong = props(kFmtRGB32, w, h / 2 + 1);
    EXPECT_EQ(kEInvalidArg, c.Img_CopyFieldRGB32(src.data(), half.data(), &sp, &wrong, 0));

    std::vector<uint8_t> doubled(src.size(), 0);
    CPixmill::CopyDoubleFieldRGB32(src.data(), doubled.data(), w * 4, 1, h, 1);
    // Each row pair shows its odd row: y | 1 turns 0, 1, 2, 3, 4, 5 into 1, 1, 3, 3, 5, 5.
    for (int y = 0; y < h; ++y) EXPECT_EQ((y | 1), px(doubled, w, 0, y)[1]);
    auto inPlace = src;
    // In place, with the even field kept: clearing bit 0 gives the rows 0, 0, 2, 2, 4, 4.
    CPixmill::CopyDoubleFieldRGB32(inPlace.data(), inPlace.data(), w * 4, 1, h, 0);
    for (int y = 0; y < h; ++y) EXPECT_EQ((y & ~1), px(inPlace, w, 0, y)[1]);
}

TEST(Planes, SplitWritesExactlyTheCallersBufferForUnalignedPointers) {
    CPixmill c;
    const int w = 8, h = 2;
    // The picture takes 32 bytes. The 32 spare ones leave room to shift its start by up to 6
    // bytes.
    std::vector<uint8_t> packed(size_t(w) * h * 2 + 32);
    // Y = 10 + x, U = 100 + pair, V = 200 + pair, per row offset 50.
    for (int off : {0, 1, 3, 6}) {
        uint8_t* s = packed.data() + off;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2) {
                // A group holds luma, U, luma, V. In row 0 at x = 2 that is 12, 101, 13, 201, so a
                // sample put in the wrong place there is easy to recognise.
                uint8_t* q = s + (size_t(y) * w + x) * 2;
                q[0] = uint8_t(10 + x + 50 * y);
                q[1] = uint8_t(100 + x / 2 + 50 * y);
                q[2] = uint8_t(11 + x + 50 * y);
                q[3] = uint8_t(200 + x / 2 - 50 * y);
            }
        std::vector<uint8_t> planes(size_t(w) * h * 2 + 64, 0xCC);
        // Leaves 16 guard bytes and the offset in front of the planes, and at least 42 behind
        // them.
        uint8_t* d = planes.data() + 16 + off;
        const tagPicProps p = props(kFmtYUY2, w, h);
        ASSERT_EQ(kSOk, c.Img_YuvToPlane(s, d, &p, 0));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) ASSERT_EQ(10 + x + 50 * y, d[y * w + x]) << off;
            // The chroma area follows the w * h luma bytes and has rows of w bytes, each with w /
            // 2 U samples and then w / 2 V samples. For w = 8, row 0 has U at d[16..19] and V at
            // d[20..23], and row 1 starts at d[24].
            const uint8_t* cr = d + w * h + y * w;
            for (int i = 0; i < w / 2; ++i) {
                ASSERT_EQ(100 + i + 50 * y, cr[i]) << off;
                ASSERT_EQ(200 + i - 50 * y, cr[w / 2 + i]) << off;
            }
        }
        // Nothing before or after the planes.
        for (size_t i = 0; i < planes.size(); ++i) {
            const bool inside = i >= size_t(16 + off) && i < size_t(16 + off) + size_t(w) * h * 2;
            if (!inside) {
                ASSERT_EQ(0xCC, planes[i]) << "byte " << i << " off " << off;
            }
        }
    }
    std::vector<uint8_t> d(64);
    // Two different refusals: a width of 6 is a bad argument, while UYVY at a size that YUY2
    // accepts is a format the split doesn't implement.
    const tagPicProps bad = props(kFmtYUY2, 6, 2), uyvy = props(kFmtUYVY, 8, 2);
    EXPECT_EQ(kEInvalidArg, c.Img_YuvToPlane(packed.data(), d.data(), &bad, 0));
    EXPECT_EQ(kENotImpl, c.Img_YuvToPlane(packed.data(), d.data(), &uyvy, 0));
    // The destination comes first in SplitYUVY. A null one gives -1 where success gives 0.
    EXPECT_EQ(-1, CPixmill::SplitYUVY(nullptr, packed.data(), 8, 1));

    // One 8-pixel row: 8 luma, then 4 U and 4 V.
    const uint8_t row[16] = {1, 101, 2, 201, 3, 102, 4, 202, 5, 103, 6, 203, 7, 104, 8, 204};
    uint8_t out[16] = {};
    ASSERT_EQ(0, CPixmill::SplitYUVY(out, row, 8, 1));
    const uint8_t want[16] = {1, 2, 3, 4, 5, 6, 7, 8, 101, 102, 103, 104, 201, 202, 203, 204};
    EXPECT_EQ(0, std::memcmp(out, want, 16));

    // Of these queries, YUY2 with both flags at 0 is the one that is supported. Setting either
    // flag turns the answer to 0, and so does UYVY or I420.
    EXPECT_EQ(1, CPixmill::IsConversionSupportedInGPU(kFmtYUY2, 0, 0));
    EXPECT_EQ(0, CPixmill::IsConversionSupportedInGPU(kFmtYUY2, 1, 0));
    EXPECT_EQ(0, CPixmill::IsConversionSupportedInGPU(kFmtYUY2, 0, 1));
    EXPECT_EQ(0, CPixmill::IsConversionSupportedInGPU(kFmtUYVY, 0, 0));
    EXPECT_EQ(0, CPixmill::IsConversionSupportedInGPU(kFmtI420, 0, 0));
}

TEST(Alpha, SetMixAndBorder) {
    const int w = 2, h = 2;
    // All bytes start at 200, alpha included, so the results below follow from that one number.
    std::vector<uint8_t> img(size_t(w) * h * 4, 200);
    // MixAlphaRGB32 scales the alpha that is there by value / 255, so 255 is the neutral value.
    CPixmill::MixAlphaRGB32(255, img.data(), w * 4, w, h);
    EXPECT_EQ(200, img[3]);
    CPixmill::MixAlphaRGB32(128, img.data(), w * 4, w, h);
    // 200 * 128 / 255 is 100.39, cut to 100 by the integer division.
    EXPECT_EQ(200 * 128 / 255, img[3]);
    // A negative height is accepted, and its rows are still reached: byte 15 is the alpha of the
    // fourth and last pixel.
    CPixmill::SetAlphaRGB32(7, img.data(), w * 4, w, -h);
    EXPECT_EQ(7, img[15]);
    // The colour is stored low byte first, so 0x33 lands in byte 0. Alpha comes from the first
    // argument, 0x40, and not from the top byte of the colour, which is 0.
    CPixmill::SetYBorderRGB32(0x40, 0x00112233, img.data(), w * 4, w, h);
    EXPECT_EQ(0x33, img[0]);
    EXPECT_EQ(0x40, img[3]);
    std::vector<uint8_t> plane(8);
    const uint8_t two[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The output keeps four bytes per pixel. Byte 1 of each source pixel moves to the front, 2 and
    // 6 here, and the second pixel still ends with its alpha, 8.
    CPixmill::GetAlphaPlaneRGB32(plane.data(), two, 2);
    EXPECT_EQ(2, plane[0]);
    EXPECT_EQ(6, plane[4]);
    EXPECT_EQ(8, plane[7]);
}

// Mixers and sources show a new buffer before anything is drawn into it:
// it must be black and transparent, also when its memory held an earlier
// picture (each second round reuses the block the first one dirtied, the
// spare bytes after the picture included).
TEST(Buffers, NewPicturesAreZeroAlignedAndWritableToTheirSpareBytes) {
    struct Case {
        int width, height;
        bool floats;
    };
    for (const Case c : {Case{33, 7, false}, Case{64, 64, false}, Case{720, 576, false},
                         Case{1920, 1080, false}, Case{16, 9, true}, Case{256, 144, true}}) {
        // A float pixel has four 4-byte channels, 16 bytes in all, against 4 for the byte formats.
        const size_t bytes = size_t(c.width) * c.height * (c.floats ? 16 : 4);
        // The first round may get fresh memory that is zero anyway. The later ones can get back
        // what was filled with 0xA5 below, so they show whether the allocation clears it.
        for (int round = 0; round < 3; ++round) {
            void* p = c.floats
                ? static_cast<void*>(
                      CPixmill::AllocFloatCpuBufferRGBA(c.width, c.height, c.width * 16))
                : static_cast<void*>(CPixmill::AllocCpuBufferRGBA(c.width, c.height, c.width * 4));
            ASSERT_NE(nullptr, p) << c.width << "x" << c.height;
            // Buffers start on 64 bytes, which suits aligned stores of the widest vectors.
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 64);
            const auto* px = static_cast<const uint8_t*>(p);
            EXPECT_TRUE(std::all_of(px, px + bytes, [](uint8_t b) { return b == 0; }))
                << c.width << "x" << c.height << (c.floats ? " float" : "") << " round " << round;
            // Writes 64 bytes past the picture on purpose: an allocation must include that much
            // spare room.
            std::memset(p, 0xA5, bytes + 64);
            // Takes the address of the pointer, so that it can release the block and set the
            // caller's variable to null.
            CPixmill::FreeCpuBuffer(&p);
            EXPECT_EQ(nullptr, p);
        }
    }
}

TEST(Buffers, AllocFreeAndFastCopy) {
    uint8_t* b = CPixmill::AllocCpuBufferRGBA(33, 7, 33 * 4);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 64);
    std::memset(b, 1, 33 * 7 * 4);
    void* v = b;
    CPixmill::FreeCpuBuffer(&v);
    EXPECT_EQ(nullptr, v);
    // A null address is accepted and nothing happens.
    CPixmill::FreeCpuBuffer(nullptr);
    // An empty picture gets no block; the result is null.
    EXPECT_EQ(nullptr, CPixmill::AllocCpuBufferRGBA(0, 7, 0));
    EXPECT_EQ(-1, CPixmill::CopyCpuCpuBuffer(nullptr, b, 4));

    // The best level comes last, so the loop leaves the process at the level the other tests
    // expect.
    for (SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse2, bestSimdLevel()}) {
        setSimdLevel(level);
        // The sizes lie around 128 bytes, at zero and at one byte past 64 KiB, so short,
        // block-wise and long copies all occur, with and without a remainder.
        for (int n : {0, 1, 127, 128, 129, 1000, 65537}) {
            for (int off : {0, 1, 15}) {
                std::vector<uint8_t> src(size_t(n) + 64), dst(size_t(n) + 64, 0xEE);
                // The ramp wraps at 256 and neighbouring bytes differ, so data copied from a
                // shifted position can't match.
                std::iota(src.begin(), src.end(), uint8_t(3));
                Fmemcpy(dst.data() + off, src.data() + 5, n);
                ASSERT_EQ(0, std::memcmp(dst.data() + off, src.data() + 5, size_t(n)))
                    << n << "/" << off;
                // The 0xEE bytes in front of the copy and behind it must survive, which catches a
                // block store that overshoots an uneven length.
                for (int i = 0; i < off; ++i) ASSERT_EQ(0xEE, dst[size_t(i)]);
                for (size_t i = size_t(off) + n; i < dst.size(); ++i) ASSERT_EQ(0xEE, dst[i]);
            }
        }
        // A negative count copies nothing.
        uint8_t x = 1, y = 2;
        // The count is signed. Turned into an unsigned size without a check, -5 would become an
        // enormous length.
        Fmemcpy(&x, &y, -5);
        EXPECT_EQ(1, x);
    }
}

namespace {

// The GPU's arithmetic for the two CPU composition operations, in floats:
// the cross-fade weighs each colour by its picture's alpha and is opaque;
// a layer blends with source alpha on all four channels.
std::array<double, 4> DissolveRef(const uint8_t* a, const uint8_t* b, double p) {
    std::array<double, 4> r{};
    // A progress slightly outside 0 to 1 makes one weight negative, hence the clamp. Example: a =
    // 200 with alpha 128 and b = 100 opaque at p = 0.25 give 200 * 128 / 255 * 0.75 + 25 = 100.3.
    for (int c = 0; c < 3; ++c)
        r[c] = std::clamp(a[c] * a[3] / 255.0 * (1 - p) + b[c] * b[3] / 255.0 * p, 0.0, 255.0);
    r[3] = 255;
    return r;
}
// With nothing below, the destination's content is ignored but the source is still multiplied by
// its alpha, and so is the alpha itself: 128 becomes 128 * 128 / 255 = 64.25. Over an opaque pixel
// the result is 64.25 + 127 = 191.25.
std::array<double, 4> OverRef(const uint8_t* s, const uint8_t* d, bool overNothing) {
    std::array<double, 4> r{};
    const double sa = s[3] / 255.0;
    for (int c = 0; c < 4; ++c) r[c] = s[c] * sa + (overNothing ? 0.0 : d[c] * (1 - sa));
    return r;
}

// Two pictures of n pixels: colours all over the range, and alpha opaque
// everywhere or, when translucent, varying in a stretch past the first
// SIMD step (so both the fast and the per-pixel path run in one call).
std::vector<uint8_t> Pattern(size_t n, unsigned seed, bool translucent) {
    // Fixed seeds make two pictures differ from each other and stay the same in every run.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n * 4);
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) v[i * 4 + c] = uint8_t(rng());
        // The translucent stretch covers pixels 2101 to 2999, so a picture must be longer than
        // that to contain it; the tests use 4099 pixels. The pixels before and after it stay
        // opaque.
        v[i * 4 + 3] = translucent && i > 2100 && i < 3000 ? uint8_t(rng()) : 255;
    }
    return v;
}

}  // namespace

// Compares the integer operations with the floating-point references at both ends, in between and
// slightly past the ends of a dissolve, then checks that the fused and the in-place variants give
// the same bytes as the separate ones.
TEST(Compose, DissolveAndLayerOverAreWithinOneStepOfTheGpuArithmetic) {
    constexpr size_t n = 4099;  // steps of the operation plus an odd tail
    struct Case {
        const char* name;
        float progress;
        bool translucent;
    };
    const Case cases[] = {{"start", 0.f, false},           {"middle", 0.5f, false},
                          {"a third", 0.3333f, true},      {"end", 1.f, true},
                          {"past the end", 1.005f, false}, {"before the start", -0.005f, true}};
    for (SimdLevel level : {SimdLevel::Scalar, bestSimdLevel()}) {
        setSimdLevel(level);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " simd " << int(level));
            // The second picture has its translucent stretch in all cases, the first one only
            // where the case asks for it.
            const std::vector<uint8_t> a = Pattern(n, 1, c.translucent), b = Pattern(n, 2, true);
            // Starts as a copy of the first picture and is then both input and destination, so the
            // operation may not read a pixel that it has already replaced.
            std::vector<uint8_t> out(n * 4), inPlace = a;
            ASSERT_EQ(kSOk,
                      CPixmill::Img_DissolveARGB(a.data(), b.data(), out.data(), n, c.progress));
            ASSERT_EQ(kSOk,
                      CPixmill::Img_DissolveARGB(inPlace.data(), b.data(), inPlace.data(), n,
                                                 c.progress));
            EXPECT_EQ(out, inPlace);
            int worst = 0;
            // Takes the largest error over all channels. lround makes 1.49 count as 1 and 1.5 as
            // 2, so the limit of 1 allows a deviation of less than one and a half steps from the
            // unrounded reference.
            for (size_t i = 0; i < n; ++i) {
                const auto want = DissolveRef(&a[i * 4], &b[i * 4], c.progress);
                for (int k = 0; k < 4; ++k)
                    worst = std::max(worst, int(std::lround(std::fabs(out[i * 4 + k] - want[k]))));
            }
            EXPECT_LE(worst, 1);

            // A first layer and the dissolve above it in one pass give what
            // the two passes give, byte for byte.
            std::vector<uint8_t> twoPass(n * 4, 7), onePass(n * 4, 7);
            // Puts the picture down as the first layer; with overNothing set, the filler 7 must
            // not show in the result. The dissolve then runs in place on that layer.
            ASSERT_EQ(kSOk, CPixmill::Img_LayerOverARGB(a.data(), twoPass.data(), n, true));
            ASSERT_EQ(kSOk,
                      CPixmill::Img_DissolveARGB(twoPass.data(), b.data(), twoPass.data(), n,
                                                 c.progress));
            // The fused call reads a and b directly. Exact equality is required here, not
            // closeness, so it has to round in the same places as the two passes.
            ASSERT_EQ(
                kSOk,
                CPixmill::Img_LayerDissolveARGB(a.data(), b.data(), onePass.data(), n, c.progress));
            EXPECT_EQ(onePass, twoPass);

            for (bool overNothing : {true, false}) {
                // The layer operation reads and writes its destination, so every run starts from a
                // fresh copy of a with b laid over it.
                std::vector<uint8_t> mix = a;
                ASSERT_EQ(kSOk, CPixmill::Img_LayerOverARGB(b.data(), mix.data(), n, overNothing));
                worst = 0;
                for (size_t i = 0; i < n; ++i) {
                    const auto want = OverRef(&b[i * 4], &a[i * 4], overNothing);
                    for (int k = 0; k < 4; ++k)
                        worst =
                            std::max(worst, int(std::lround(std::fabs(mix[i * 4 + k] - want[k]))));
                }
                EXPECT_LE(worst, 1) << (overNothing ? "over nothing" : "over the mix");
            }
        }
    }
    setSimdLevel(bestSimdLevel());
    // The pixel count is 1, so it is the null pointers that are refused and not an empty picture.
    EXPECT_EQ(kEInvalidArg, CPixmill::Img_DissolveARGB(nullptr, nullptr, nullptr, 1, 0.f));
    EXPECT_EQ(kEInvalidArg, CPixmill::Img_LayerOverARGB(nullptr, nullptr, 1, true));
    EXPECT_EQ(kEInvalidArg, CPixmill::Img_LayerDissolveARGB(nullptr, nullptr, nullptr, 1, 0.f));
}

// An input its caller knows to be opaque skips the search for translucent
// pixels, and only that input: the other one's alpha still weighs its colours.
TEST(Compose, AnInputKnownOpaqueGivesTheSameBytes) {
    constexpr size_t n = 4099;
    // One picture is opaque throughout, the other has a translucent stretch, and each case passes
    // the flag that belongs to the opaque one. Claiming opacity for the other would change the
    // result.
    const std::vector<uint8_t> opaque = Pattern(n, 3, false), translucent = Pattern(n, 4, true);
    using Op = std::function<HRESULT(const uint8_t*, const uint8_t*, uint8_t*, unsigned)>;
    struct Case {
        const char* name;
        // The cases refer to the two vectors above without copying them, so the vectors must
        // outlive the table.
        const std::vector<uint8_t>& a;
        const std::vector<uint8_t>& b;
        unsigned known;
        Op op;
    };
    // All operations are wrapped to one signature, two inputs, an output and the flags, so that a
    // single loop can run them. The lambdas can use n without capturing it because it is
    // constexpr.
    const Case cases[] = {
        {"dissolve from an opaque picture", opaque, translucent, CPixmill::kKnownOpaqueA,
         [](const uint8_t* a, const uint8_t* b, uint8_t* o, unsigned k) {
             return CPixmill::Img_DissolveARGB(a, b, o, n, 0.4f, k);
         }},
        {"dissolve into an opaque picture", translucent, opaque, CPixmill::kKnownOpaqueB,
         [](const uint8_t* a, const uint8_t* b, uint8_t* o, unsigned k) {
             return CPixmill::Img_DissolveARGB(a, b, o, n, 0.6f, k);
         }},
        {"first layer dissolved", opaque, translucent, CPixmill::kKnownOpaqueA,
         [](const uint8_t* a, const uint8_t* b, uint8_t* o, unsigned k) {
             return CPixmill::Img_LayerDissolveARGB(a, b, o, n, 0.25f, k);
         }},
        {"first layer dissolved into an opaque picture", translucent, opaque,
         CPixmill::kKnownOpaqueB,
         [](const uint8_t* a, const uint8_t* b, uint8_t* o, unsigned k) {
             return CPixmill::Img_LayerDissolveARGB(a, b, o, n, 0.75f, k);
         }},
        {"opaque layer over the mix", opaque, translucent, CPixmill::kKnownOpaqueA,
         [](const uint8_t* a, const uint8_t* b, uint8_t* o, unsigned k) {
             // Img_LayerOverARGB blends into its destination, so the second picture is copied
             // there first to act as the mix.
             std::memcpy(o, b, n * 4);
             return CPixmill::Img_LayerOverARGB(a, o, n, false, k);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> searched(n * 4, 9), trusted(n * 4, 9);
        // Flags 0 lets the operation search for translucent pixels; the second call skips the
        // search for the named input. Both must produce the same bytes.
        ASSERT_EQ(kSOk, c.op(c.a.data(), c.b.data(), searched.data(), 0));
        ASSERT_EQ(kSOk, c.op(c.a.data(), c.b.data(), trusted.data(), c.known));
        EXPECT_EQ(searched, trusted);
    }
}

// What the converter says of a format is what Img_Convert2 writes into BGRA:
// alpha 255 everywhere, whatever the source bytes held.
TEST(Convert, FormatsSaidToConvertOpaqueWriteOpaqueAlpha) {
    constexpr int w = 8, h = 4;
    for (uint32_t format :
         {kFmtI420, kFmtYUY2, kFmtUYVY, kFmtRGB24, kFmtRGB565, kFmtRGB32, kFmtARGB32}) {
        SCOPED_TRACE(format);
        // The value 0x11 also fills the alpha of the 32-bit sources, so an alpha that is passed
        // through shows up as something other than 255. Four bytes per pixel is enough for any
        // format in the list.
        std::vector<uint8_t> src(size_t(w) * h * 4, 0x11), dst(size_t(w) * h * 4, 0);
        const tagPicProps sp{format, w, h, 0}, dp{kFmtARGB32, w, h, 0};
        ASSERT_EQ(kSOk,
                  CPixmill().Img_Convert2(src.data(), dst.data(), &sp, &dp, nullptr, nullptr, true,
                                          nullptr));
        bool allOpaque = true;
        // The destination started at zero, so an alpha of 255 must have been written by the
        // conversion.
        for (size_t i = 3; i < dst.size(); i += 4) allOpaque = allOpaque && dst[i] == 255;
        // Checks both directions: a format reported as opaque must give 255 throughout, and one
        // reported as not opaque must let the source alpha through. The list of opaque formats
        // isn't repeated here, so the two sides are compared with each other.
        EXPECT_EQ(allOpaque, CPixmill::ConvertsToOpaque(format));
    }
}

// Two 4:2:0 pictures dissolved while they are converted give the bytes of
// their planes blended whole and then converted: several sizes, both row
// orders and both ends of the dissolve.
TEST(Convert, DissolvedPlanesConvertAsTheirBlendedPlanesWould) {
    struct Case {
        int w, h;
        float progress;
    };
    // 1024 x 512 and 1920 x 1080 are pictures too large to stay in cache,
    // written past it.
    const Case cases[] = {{64, 36, 0.3f},  {64, 36, 0.f}, {64, 36, 1.f},     {38, 22, 0.5f},
                          {30, -18, 0.7f}, {2, 2, 0.25f}, {1024, 512, 0.6f}, {1920, -1080, 0.45f}};
    // One generator runs through all cases, so each gets different pictures but the same ones in
    // every run.
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " at " << c.progress);
        // A negative height only states the row order, so buffer sizes use its absolute value.
        const int rows = std::abs(c.h);
        // A full luma plane and two chroma planes of half the width and height, rounded up: 64 x
        // 36 takes 2304 + 2 * 576 = 3456 bytes.
        const size_t bytes = size_t(c.w) * rows + 2 * size_t((c.w + 1) / 2) * ((rows + 1) / 2);
        // Whole pixels of four bytes for the blend of the planes.
        const size_t padded = (bytes + 3) / 4 * 4;
        std::vector<uint8_t> a(padded), b(padded), mixed(padded);
        for (uint8_t& v : a) v = uint8_t(rng());
        for (uint8_t& v : b) v = uint8_t(rng());
        // The plane bytes are blended as if they were 4-byte pixels. Every fourth byte is a sample
        // here and not an alpha, so both inputs are declared opaque; otherwise it would weigh the
        // three bytes before it.
        ASSERT_EQ(kSOk,
                  CPixmill::Img_DissolveARGB(a.data(), b.data(), mixed.data(), padded / 4,
                                             c.progress,
                                             CPixmill::kKnownOpaqueA | CPixmill::kKnownOpaqueB));
        // The sign of the height stays with the source, while the destination always has the
        // positive one. Rectangles count rows from 0 and use the absolute value.
        const tagPicProps sp{kFmtI420, c.w, c.h, 0}, dp{kFmtARGB32, c.w, rows, 0};
        const RECT r{0, 0, c.w, rows};
        const size_t pictureBytes = size_t(c.w) * rows * 4;
        std::vector<uint8_t> want(pictureBytes, 3);
        CPixmill conv;
        // The reference takes the long way: blend the planes completely, then convert the result.
        ASSERT_EQ(kSOk,
                  conv.Img_Convert2(mixed.data(), want.data(), &sp, &dp, &r, &r, true, nullptr));
        // Into a picture on 64 bytes, as the output's are, and into one off
        // by a pixel.
        std::unique_ptr<uint8_t, decltype(&std::free)> block(
            static_cast<uint8_t*>(std::aligned_alloc(64, (pictureBytes + 4 + 63) / 64 * 64)),
            &std::free);
        for (size_t off : {size_t(0), size_t(4)}) {
            uint8_t* got = block.get() + off;
            // Refilled for each offset, because the block still holds the same picture from the
            // round before, only one pixel away.
            std::memset(got, 3, pictureBytes);
            ASSERT_EQ(
                kSOk,
                conv.Img_ConvertDissolve2(a.data(), b.data(), c.progress, got, &sp, &dp, &r, &r));
            EXPECT_EQ(0, std::memcmp(want.data(), got, pictureBytes)) << "offset " << off;
        }
    }
    // Only 4:2:0 into 32-bit pictures, and only a dissolve within its ends.
    std::vector<uint8_t> src(64 * 4), dst(64 * 4);
    const tagPicProps i420{kFmtI420, 8, 4, 0}, yuy2{kFmtYUY2, 8, 4, 0}, argb{kFmtARGB32, 8, 4, 0};
    CPixmill conv;
    // The first call has an unsupported source format, the next one an unsupported destination.
    // Both are reported as not implemented.
    EXPECT_EQ(kENotImpl,
              conv.Img_ConvertDissolve2(src.data(), src.data(), 0.5f, dst.data(), &yuy2, &argb,
                                        nullptr, nullptr));
    EXPECT_EQ(kENotImpl,
              conv.Img_ConvertDissolve2(src.data(), src.data(), 0.5f, dst.data(), &i420, &yuy2,
                                        nullptr, nullptr));
    // NaN is neither below 0 nor above 1, so a check written as two such comparisons would let it
    // pass.
    for (float bad : {-0.1f, 1.1f, std::nanf("")})
        EXPECT_EQ(kEInvalidArg,
                  conv.Img_ConvertDissolve2(src.data(), src.data(), bad, dst.data(), &i420, &argb,
                                            nullptr, nullptr));
    // The second picture is as necessary as the first; leaving it out is a bad argument.
    EXPECT_EQ(kEInvalidArg,
              conv.Img_ConvertDissolve2(src.data(), nullptr, 0.5f, dst.data(), &i420, &argb,
                                        nullptr, nullptr));
}

// A 4:2:0 picture read from planes where a decoder left them (rows padded,
// more rows than shown, the padding not black) converts, alone or dissolved,
// into the same pixels as the unpadded picture it holds.
TEST(Convert, PaddedPlanesConvertAsTheirUnpaddedPictureDoes) {
    struct Case {
        int w, h, lumaPad, chromaPad;
    };
    // The paddings make the strides 64, 64 and 1984 for luma and 32, 24 and 992 for chroma, so the
    // luma stride is not always twice the chroma stride: 64 against 24.
    const Case cases[] = {{64, 36, 0, 0}, {38, 22, 26, 5}, {1920, 1080, 64, 32}};
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " padded " << c.lumaPad);
        // The sizes in the table are even, so halving them loses nothing.
        const int cw = c.w / 2, ch = c.h / 2;
        const size_t bytes = size_t(c.w) * c.h + 2 * size_t(cw) * ch;
        // Two pictures, unpadded and as planes of their own.
        std::vector<uint8_t> flat[2];
        std::vector<uint8_t> padded[2][3];
        tagPlanes420 planes[2]{};
        for (int p = 0; p < 2; ++p) {
            flat[p].resize(bytes);
            for (uint8_t& v : flat[p]) v = uint8_t(rng());
            const uint8_t* from = flat[p].data();
            // Plane 0 is luma, 1 and 2 are the chroma planes at half the size with their own
            // padding.
            for (int i = 0; i < 3; ++i) {
                const int pw = i ? cw : c.w, ph = i ? ch : c.h;
                const int stride = pw + (i ? c.chromaPad : c.lumaPad);
                // The padding and eight extra rows get a value of their own per plane, 0xC3 to
                // 0xC5. Reading with the wrong stride would pull it into the picture.
                padded[p][i].assign(size_t(stride) * (ph + 8), uint8_t(0xC3 + i));
                // The pointer runs through the flat picture without a gap, since its three planes
                // follow each other tightly; the destination advances by the padded stride.
                for (int y = 0; y < ph; ++y, from += pw)
                    std::memcpy(&padded[p][i][size_t(y) * stride], from, size_t(pw));
                // The structure only points at the vectors, so these must not be resized while the
                // planes are in use.
                planes[p].plane[i] = padded[p][i].data();
                planes[p].stride[i] = stride;
            }
        }
        const tagPicProps sp{kFmtI420, c.w, c.h, 0}, dp{kFmtARGB32, c.w, c.h, 0};
        const RECT r{0, 0, c.w, c.h};
        const size_t pictureBytes = size_t(c.w) * c.h * 4;
        std::vector<uint8_t> want(pictureBytes), got(pictureBytes);
        CPixmill conv;
        // The unpadded picture, converted the ordinary way, is the reference for the planes.
        ASSERT_EQ(kSOk,
                  conv.Img_Convert2(flat[0].data(), want.data(), &sp, &dp, &r, &r, true, nullptr));
        ASSERT_EQ(kSOk, conv.Img_ConvertPlanes2(&planes[0], got.data(), &sp, &dp, &r, &r));
        EXPECT_EQ(0, std::memcmp(want.data(), got.data(), pictureBytes)) << "alone";
        // The buffers are reused: the dissolve of the flat pictures replaces the reference, and
        // the dissolve of the padded planes replaces the result.
        ASSERT_EQ(kSOk,
                  conv.Img_ConvertDissolve2(flat[0].data(), flat[1].data(), 0.4f, want.data(), &sp,
                                            &dp, &r, &r));
        ASSERT_EQ(kSOk,
                  conv.Img_ConvertDissolvePlanes2(&planes[0], &planes[1], 0.4f, got.data(), &sp,
                                                  &dp, &r, &r));
        EXPECT_EQ(0, std::memcmp(want.data(), got.data(), pictureBytes)) << "dissolved";
    }
    // Planes whose rows are shorter than the picture's, or that are
    // missing, are refused; so is a source that is not 4:2:0.
    std::vector<uint8_t> block(64 * 8), dst(64 * 4);
    const tagPicProps i420{kFmtI420, 8, 4, 0}, argb{kFmtARGB32, 8, 4, 0};
    // For 8 x 4 pixels the smallest valid strides are 8 for luma and 4 for chroma, exactly what
    // this one has.
    const tagPlanes420 good{{block.data(), block.data() + 64, block.data() + 128}, {8, 4, 4}};
    tagPlanes420 shortLuma = good, shortChroma = good, missing = good;
    // Each variant breaks one rule: a luma stride of 7 for 8 pixels, a V stride of 3 for 4 samples
    // and a U plane that is null.
    shortLuma.stride[0] = 7;
    shortChroma.stride[2] = 3;
    missing.plane[1] = nullptr;
    CPixmill conv;
    // The unchanged planes are accepted, so the refusals that follow come from the one altered
    // field.
    EXPECT_EQ(kSOk, conv.Img_ConvertPlanes2(&good, dst.data(), &i420, &argb, nullptr, nullptr));
    for (const tagPlanes420* bad : {&shortLuma, &shortChroma, &missing}) {
        EXPECT_EQ(kEInvalidArg,
                  conv.Img_ConvertPlanes2(bad, dst.data(), &i420, &argb, nullptr, nullptr));
        // The faulty planes are passed as the second picture behind a valid first one, which shows
        // that both are checked.
        EXPECT_EQ(kEInvalidArg,
                  conv.Img_ConvertDissolvePlanes2(&good, bad, 0.5f, dst.data(), &i420, &argb,
                                                  nullptr, nullptr));
    }
    // The planes are fine here, but the properties call the source ARGB.
    EXPECT_EQ(kEInvalidArg,
              conv.Img_ConvertPlanes2(&good, dst.data(), &argb, &argb, nullptr, nullptr));
}

// A mix kept as 4:2:0 planes and converted later shows what the fused
// dissolve (or the plain conversion) of the same planes shows.
TEST(Convert, PlanesKeptAs420ConvertToTheFusedPixels) {
    std::mt19937 rng(23);
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{38, 22}, std::pair{6, 2}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Size of the kept mix without padding: 38 x 22 gives 836 + 2 * 209 = 1254 bytes.
        const size_t planeBytes = size_t(w) * h + 2 * size_t(cw) * ch;
        std::vector<uint8_t> src[2];
        tagPlanes420 planes[2]{};
        for (int p = 0; p < 2; ++p) {
            // Padded rows, as a decoder's.
            const int stride[3] = {w + 32, cw + 16, cw + 16};
            src[p].resize(size_t(stride[0]) * h + 2 * size_t(stride[1]) * ch);
            for (uint8_t& v : src[p]) v = uint8_t(rng());
            // The three planes share one buffer, each beginning where the padded rows of the one
            // before end. For 6 x 2 the strides are 38, 19 and 19, so U starts at byte 76 and V at
            // 95.
            planes[p] = {{src[p].data(), src[p].data() + size_t(stride[0]) * h,
                          src[p].data() + size_t(stride[0]) * h + size_t(stride[1]) * ch},
                         {stride[0], stride[1], stride[2]}};
        }
        const tagPicProps i420{kFmtI420, w, h, 0}, argb{kFmtARGB32, w, h, 0};
        const RECT r{0, 0, w, h};
        std::vector<uint8_t> kept(planeBytes, 0x5A);
        const size_t pictureBytes = size_t(w) * h * 4;
        std::vector<uint8_t> want(pictureBytes), got(pictureBytes);
        CPixmill conv;
        // The value -1 is a marker of this loop for the conversion without a dissolve; it is never
        // handed to the converter.
        for (const float progress : {-1.f, 0.f, 0.37f, 1.f}) {
            SCOPED_TRACE(progress);
            if (progress < 0) {  // no dissolve: the planes alone
                ASSERT_EQ(kSOk,
                          conv.Img_ConvertPlanes2(&planes[0], want.data(), &i420, &argb, &r, &r));
                // The same call with I420 as the destination format writes planes instead of
                // pixels. Both branches fill want with the direct result and kept with the planes
                // for the second step.
                ASSERT_EQ(kSOk,
                          conv.Img_ConvertPlanes2(&planes[0], kept.data(), &i420, &i420, &r, &r));
            } else {
                ASSERT_EQ(kSOk,
                          conv.Img_ConvertDissolvePlanes2(&planes[0], &planes[1], progress,
                                                          want.data(), &i420, &argb, &r, &r));
                ASSERT_EQ(kSOk,
                          conv.Img_ConvertDissolvePlanes2(&planes[0], &planes[1], progress,
                                                          kept.data(), &i420, &i420, &r, &r));
            }
            // Converting the kept planes must reproduce the direct result exactly, so keeping them
            // may not round differently from the fused path.
            ASSERT_EQ(
                kSOk,
                conv.Img_Convert2(kept.data(), got.data(), &i420, &argb, &r, &r, true, nullptr));
            EXPECT_EQ(0, std::memcmp(want.data(), got.data(), pictureBytes));
            // Made to be shown (written past the caches when large): the same bytes.
            const uint8_t* u = kept.data() + size_t(w) * h;
            // Describes the tightly packed planes by pointer and stride, the strides being the
            // bare widths.
            const tagPlanes420 keptPlanes{{kept.data(), u, u + size_t(cw) * ch}, {w, cw, cw}};
            // The previous conversion left the right picture in this buffer, so it is overwritten
            // before the next call has to produce it again.
            std::fill(got.begin(), got.end(), uint8_t(0x5A));
            ASSERT_EQ(kSOk,
                      conv.Img_ConvertPlanesToShow2(&keptPlanes, got.data(), &i420, &argb, &r, &r));
            EXPECT_EQ(0, std::memcmp(want.data(), got.data(), pictureBytes)) << "to show";
        }
    }
}

// The names are whole renderer strings with versions and other words around the telling part, so
// an exact comparison with a short name wouldn't be enough.
TEST(Compose, SoftwareRenderersAreKnownByName) {
    for (const char* soft : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer",
                             "Mesa X11 swrast", "Google SwiftShader"})
        EXPECT_TRUE(CPixmill::IsSoftwareRenderer(soft)) << soft;
    // Words such as Mesa or SSE2 don't decide it, as they occur in the names of hardware renderers
    // too. An empty or null name counts as not software. The list type is spelled out because
    // nullptr among string literals would prevent its deduction.
    for (const char* hard : std::initializer_list<const char*>{
             "NVIDIA GeForce RTX 3060/PCIe/SSE2", "AMD Radeon RX 6600 (radeonsi)",
             "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "", nullptr})
        EXPECT_FALSE(CPixmill::IsSoftwareRenderer(hard)) << (hard ? hard : "null");
}
