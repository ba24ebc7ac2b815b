// CPU pixel-format conversion: the pair table, colour round trips, row
// order, alpha and rectangle clipping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image-converter/PixmillSimd.h"
#include "image-converter/src/Convert.h"
#include "image-converter/src/Kernels.h"
#include "image-converter/src/Picture.h"

using namespace pixmill;

namespace {

// Runs convertPicture over in-memory pictures and checks its result codes and output bytes. The
// helpers describe a picture, size its buffer from the library's own layout and fill it with known
// colours, and each test then converts one way and compares with a second conversion, a saved copy
// or a formula worked out here. Tests that try several SIMD levels switch them with setSimdLevel,
// which stays in force after the call, so they put bestSimdLevel back at the end. Pixel tolerances
// appear only where a format loses precision; the other comparisons are exact.
struct Fmt {
    uint32_t code;
    const char* name;
};
const Fmt kFormats[] = {{kFmtYUY2, "YUY2"},    {kFmtYVYU, "YVYU"},   {kFmtUYVY, "UYVY"},
                        {kFmtI420, "I420"},    {kFmtYV12, "YV12"},   {kFmtARGB32, "ARGB32"},
                        {kFmtRGB32, "RGB32"},  {kFmtRGB24, "RGB24"}, {kFmtRGB565, "RGB565"},
                        {kFmtRGB555, "RGB555"}};

// For the RGB formats the sign of h gives the row order: positive is bottom-up, negative top-down.
// The stride counts pixels, not bytes, and 0 leaves the pitch to the layout.
tagPicProps props(uint32_t f, int w, int h, int stride = 0) {
    return tagPicProps{f, w, h, stride};
}

// convertPicture is handed bare pointers without sizes, so buffers for formats other than 32-bit
// take their length from here. A refused layout marks the test failed but does not stop it.
size_t bytesOf(const tagPicProps& p) {
    Layout l;
    EXPECT_TRUE(layoutOf(p, l));
    return l.totalBytes();
}

// A top-down BGRA picture of w x h with a smooth colour pattern.
std::vector<uint8_t> pattern(int w, int h) {
    // Colours stay between 40 and 200, clear of both ends of the range, so a trip through YUV has
    // room to err without clamping. At 32 x 16 the last pixel is blue 195, green 60, red 175,
    // alpha 232.
    std::vector<uint8_t> v(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &v[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(40 + (x * 160) / w);
            p[1] = uint8_t(200 - (y * 150) / h);
            p[2] = uint8_t(60 + ((x + y) * 120) / (w + h));
            p[3] = uint8_t(x * 7 + y);
        }
    return v;
}

// Which pairs the conversion refuses.
bool refused(uint32_t s, uint32_t d) {
    // A YVYU source goes only to itself and the two 4:2:0 formats. Being tested first, this line
    // also settles YVYU to YVYU, which the next line alone would refuse.
    if (s == kFmtYVYU) return !(d == kFmtYVYU || d == kFmtI420 || d == kFmtYV12);
    // UYVY is refused here although it holds the same samples as YUY2; so are all the RGB formats.
    if (d == kFmtYVYU) return !(s == kFmtYUY2 || s == kFmtI420 || s == kFmtYV12);
    return false;
}

// Null rectangles stand for the whole picture. The caller must size dst beforehand, since nothing
// here grows it.
HRESULT convert(const std::vector<uint8_t>& src, std::vector<uint8_t>& dst, const tagPicProps& sp,
                const tagPicProps& dp, const RECT* sr = nullptr, const RECT* dr = nullptr) {
    return convertPicture(src.data(), dst.data(), &sp, &dp, sr, dr, nullptr);
}

}  // namespace

// Every pair of the table: the result code, a destination that is written
// exactly when the answer is success, and colours that survive the trip
// (checked by converting the result back to ARGB32 where that is possible).
TEST(Convert2, PairTable) {
    // Both sides are even because 4:2:0 pictures with an odd width or height are refused.
    const int w = 32, h = 16;
    const auto argb = pattern(w, h);
    const tagPicProps argbP = props(kFmtARGB32, w, -h);
    for (const Fmt& sf : kFormats) {
        // Build the source picture from the pattern; YVYU from YUY2 by
        // swapping the chroma bytes.
        const tagPicProps sp = props(sf.code, w, -h);
        std::vector<uint8_t> src(bytesOf(sp));
        if (sf.code == kFmtYVYU) {
            // Converting straight to YVYU is refused for an RGB source, hence the detour. The
            // picture is written with height h and later read with -h, which relies on the sign
            // not reversing rows for YUV formats.
            const tagPicProps yuy2 = props(kFmtYUY2, w, h);
            ASSERT_EQ(kSOk, convert(argb, src, argbP, yuy2));
            // YUY2 stores Y0 U Y1 V; swapping bytes 1 and 3 gives Y0 V Y1 U, which is YVYU.
            for (size_t i = 0; i + 3 < src.size(); i += 4) std::swap(src[i + 1], src[i + 3]);
        } else {
            ASSERT_EQ(kSOk, convert(argb, src, argbP, sp)) << sf.name;
        }
        for (const Fmt& df : kFormats) {
            SCOPED_TRACE(std::string(sf.name) + " -> " + df.name);
            const tagPicProps dp = props(df.code, w, -h);
            // The 0xA5 fill is the evidence for both outcomes: a refusal must leave all of it, a
            // success must change some of it.
            std::vector<uint8_t> dst(bytesOf(dp), 0xA5);
            const auto before = dst;
            const HRESULT hr = convert(src, dst, sp, dp);
            if (refused(sf.code, df.code)) {
                EXPECT_EQ(kENotImpl, hr);
                EXPECT_EQ(before, dst);
                continue;
            }
            ASSERT_EQ(kSOk, hr);
            EXPECT_NE(before, dst);
            if (df.code == kFmtYVYU) continue;  // no way back to RGB from YVYU
            // Going back to ARGB32 gives one common form to compare with the pattern, whatever the
            // destination format was.
            std::vector<uint8_t> back(size_t(w) * h * 4);
            ASSERT_EQ(kSOk, convert(dst, back, dp, argbP));
            // Chroma subsampling and 5-bit channels allow a margin.
            const auto rgb = [](uint32_t f) {
                return f == kFmtRGB32 || f == kFmtARGB32 || f == kFmtRGB24 || f == kFmtRGB565 ||
                    f == kFmtRGB555;
            };
            const auto low = [](uint32_t f) { return f == kFmtRGB565 || f == kFmtRGB555; };
            // The base is 1 when both ends are RGB and 12 when either is YUV, plus 9 when either
            // has 16-bit pixels. So RGB24 to RGB32 allows 1, RGB565 to RGB32 10, YUY2 to I420 12
            // and YUY2 to RGB565 21.
            const int tol =
                (rgb(sf.code) && rgb(df.code) ? 1 : 12) + (low(sf.code) || low(df.code) ? 9 : 0);
            int worst = 0;
            // Byte 3 of each pixel is alpha, which most of these formats cannot carry, so it is
            // left out.
            for (size_t i = 0; i < back.size(); ++i)
                if (i % 4 != 3) worst = std::max(worst, std::abs(int(back[i]) - int(argb[i])));
            EXPECT_LE(worst, tol);
        }
    }
}

TEST(Convert2, Yuy2RoundTripThroughRgb32WithinTwo) {
    for (SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse2, bestSimdLevel()}) {
        setSimdLevel(level);
        const int w = 64, h = 8;
        // A random YUY2 picture whose every pixel lies inside the RGB gamut
        // (pixel pairs share their chroma, so each pair is checked).
        std::mt19937 rng(5);
        // Integer BT.601 with limited-range luma, giving blue, green and red in turn before
        // clamping. With neutral chroma (128, 128), y = 16 gives 0 and y = 235 gives (298 * 219 +
        // 128) >> 8 = 255, both inside; y = 16 with u = 16 gives blue -226, outside.
        const auto inGamut = [](int y, int u, int v) {
            const int c = y - 16, d = u - 128, e = v - 128;
            for (int x : {(298 * c + 516 * d + 128) >> 8, (298 * c - 100 * d - 208 * e + 128) >> 8,
                          (298 * c + 409 * e + 128) >> 8})
                if (x < 0 || x > 255) return false;
            return true;
        };
        const tagPicProps rgbP = props(kFmtRGB32, w, -h), yuyP = props(kFmtYUY2, w, h);
        std::vector<uint8_t> yuy(bytesOf(yuyP));
        for (size_t i = 0; i < yuy.size(); i += 4) {
            int y0, y1, u, v;
            // Draws again until both pixels fit with the chroma they share. A colour outside the
            // gamut would be clamped in RGB and could not come back within two. Luma is drawn from
            // 16 to 235, chroma from 16 to 240.
            do {
                y0 = 16 + int(rng() % 220);
                y1 = 16 + int(rng() % 220);
                u = 16 + int(rng() % 225);
                v = 16 + int(rng() % 225);
            } while (!inGamut(y0, u, v) || !inGamut(y1, u, v));
            yuy[i] = uint8_t(y0);
            yuy[i + 1] = uint8_t(u);
            yuy[i + 2] = uint8_t(y1);
            yuy[i + 3] = uint8_t(v);
        }
        std::vector<uint8_t> mid(size_t(w) * h * 4), again(yuy.size());
        ASSERT_EQ(kSOk, convert(yuy, mid, yuyP, rgbP));
        ASSERT_EQ(kSOk, convert(mid, again, rgbP, yuyP));
        for (size_t i = 0; i < yuy.size(); ++i)
            ASSERT_LE(std::abs(int(yuy[i]) - int(again[i])), 2)
                << "byte " << i << " level " << int(level);
    }
    // Puts the fastest level back, so later tests do not run at the last one tried.
    setSimdLevel(bestSimdLevel());
}

// The scalar result is the reference, and each faster level the machine has must reproduce it byte
// for byte.
TEST(Convert2, SimdAndScalarPicturesAreIdentical) {
    // Whole conversions at odd sizes and offsets, in every supported pair.
    const int w = 78, h = 7;
    const auto argb = pattern(w, h + 1);
    for (const Fmt& sf : kFormats) {
        for (const Fmt& df : kFormats) {
            if (refused(sf.code, df.code) || sf.code == kFmtYVYU) continue;
            // 4:2:0 needs an even height, so planar pictures get 8 rows while the others keep the
            // odd 7.
            const bool sPlanar = sf.code == kFmtI420 || sf.code == kFmtYV12;
            const bool dPlanar = df.code == kFmtI420 || df.code == kFmtYV12;
            // A pitch of 82 for a width of 78 leaves four pixels of padding per row, so code that
            // took the width for the pitch would read the wrong rows.
            const tagPicProps sp = props(sf.code, w, sPlanar ? h + 1 : h, 82);
            const tagPicProps dp = props(df.code, w + 2, dPlanar ? h + 1 : -(h), 84);
            std::vector<uint8_t> src(bytesOf(sp));
            // Seeding from the pair gives it the same source bytes wherever it comes in the loops.
            std::mt19937 rng(sf.code ^ df.code);
            for (auto& b : src) b = uint8_t(rng());
            // 67 x 5 pixels, lying inside both pictures so nothing is clipped. The odd width
            // leaves a remainder after any vector loop, while the left edges stay even because
            // packed 4:2:2 cannot start inside a pixel pair.
            const RECT sr{2, 1, 2 + 67, 1 + 5}, dr{4, 2, 4 + 67, 2 + 5};
            std::vector<uint8_t> a(bytesOf(dp), 7);
            setSimdLevel(SimdLevel::Scalar);
            ASSERT_EQ(kSOk, convert(src, a, sp, dp, &sr, &dr)) << sf.name << "->" << df.name;
            for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512}) {
                // Levels are ordered, so anything above the best one cannot be run on this machine
                // and is skipped.
                if (level > bestSimdLevel()) continue;
                setSimdLevel(level);
                std::vector<uint8_t> b(bytesOf(dp), 7);
                ASSERT_EQ(kSOk, convert(src, b, sp, dp, &sr, &dr));
                // The whole buffers are compared, padding and surroundings included, so a vector
                // store running past the region shows up as a lost 7.
                ASSERT_EQ(a, b) << sf.name << "->" << df.name << " level " << int(level);
            }
            setSimdLevel(bestSimdLevel());
        }
    }
    (void)argb;
}

TEST(Convert2, RowOrderAndAlpha) {
    const int w = 4, h = 3;
    std::vector<uint8_t> src(size_t(w) * h * 4);
    // The 48 bytes are all different, so a row or byte landing in the wrong place cannot go
    // unnoticed.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
    const auto original = src;
    std::vector<uint8_t> dst(src.size());
    const size_t row = size_t(w) * 4;

    // Bottom-up source into a top-down destination: rows reversed.
    ASSERT_EQ(kSOk, convert(src, dst, props(kFmtRGB32, w, h), props(kFmtRGB32, w, -h)));
    // With three rows, destination row 0 must equal source row 2, bytes 32 to 47. The comparison
    // takes in the unused fourth byte too: RGB32 to RGB32 copies it.
    for (int r = 0; r < h; ++r)
        EXPECT_EQ(0, std::memcmp(&dst[r * row], &src[(h - 1 - r) * row], row)) << "row " << r;
    // Both bottom-up: a plain copy.
    ASSERT_EQ(kSOk, convert(src, dst, props(kFmtRGB32, w, h), props(kFmtRGB32, w, h)));
    EXPECT_EQ(src, dst);
    // The source is never altered, whatever the caller allowed.
    EXPECT_EQ(original, src);

    // RGB32 -> ARGB32 makes every alpha opaque; ARGB32 -> ARGB32 keeps it.
    ASSERT_EQ(kSOk, convert(src, dst, props(kFmtRGB32, w, -h), props(kFmtARGB32, w, -h)));
    for (size_t i = 3; i < dst.size(); i += 4) ASSERT_EQ(255, dst[i]);
    ASSERT_EQ(kSOk, convert(src, dst, props(kFmtARGB32, w, -h), props(kFmtARGB32, w, -h)));
    EXPECT_EQ(src, dst);
}

// A bottom-up source has to be read in reverse for a top-down destination. Comparing with a copy
// taken beforehand catches any path that would flip the rows in place instead.
TEST(Convert2, KeepSourceLeavesBottomUpSourceUntouchedOnEveryPath) {
    const int w = 8, h = 4;
    for (uint32_t sfmt : {kFmtRGB32, kFmtRGB24, kFmtRGB565}) {
        for (const Fmt& df : kFormats) {
            if (refused(sfmt, df.code)) continue;
            const tagPicProps sp = props(sfmt, w, h);  // bottom-up
            std::vector<uint8_t> src(bytesOf(sp));
            // 13 is odd, so the wrapped products run through all 256 byte values before repeating,
            // and swapped rows differ.
            for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 13);
            const auto original = src;
            const tagPicProps dp =
                props(df.code, w, df.code == kFmtI420 || df.code == kFmtYV12 ? h : -h);
            std::vector<uint8_t> dst(bytesOf(dp));
            ASSERT_EQ(kSOk, convert(src, dst, sp, dp)) << df.name;
            EXPECT_EQ(original, src) << df.name;
        }
    }
}

TEST(Convert2, Clipping) {
    const int w = 100, h = 100;
    std::vector<uint8_t> src(size_t(w) * h * 4), dst(size_t(w) * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each pixel records its own position, x in blue and y in green. Alpha 1 marks it as
            // copied, which pixel (0, 0) could not show by colour against a zeroed destination.
            src[(size_t(y) * w + x) * 4] = uint8_t(x);
            src[(size_t(y) * w + x) * 4 + 1] = uint8_t(y);
            src[(size_t(y) * w + x) * 4 + 3] = 1;
        }
    const tagPicProps p = props(kFmtARGB32, w, -h);

    // (-10, -10) 100 x 100 maps onto a destination moved by 10, 90 x 90.
    RECT sr{-10, -10, 90, 90}, dr{0, 0, 100, 100};
    ASSERT_EQ(kSOk, convert(src, dst, p, p, &sr, &dr));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* q = &dst[(size_t(y) * w + x) * 4];
            if (x < 10 || y < 10) {
                ASSERT_EQ(0, q[3]) << x << "," << y;
            } else {
                // Cutting 10 off the source's left and top moves the destination's start by the
                // same 10: source (0, 0) lands on (10, 10) and source (89, 89) on (99, 99).
                ASSERT_EQ(x - 10, q[0]);
                ASSERT_EQ(y - 10, q[1]);
            }
        }

    // Overhang on the right and bottom of the destination pulls the source
    // back by the same amount.
    std::fill(dst.begin(), dst.end(), 0);
    sr = RECT{0, 0, 50, 50};
    // Only 20 x 30 of the 50 x 50 region fits, so the last destination pixel (99, 99) comes from
    // source (19, 29).
    dr = RECT{80, 70, 130, 120};
    ASSERT_EQ(kSOk, convert(src, dst, p, p, &sr, &dr));
    EXPECT_EQ(19, dst[(size_t(99) * w + 99) * 4]);
    EXPECT_EQ(29, dst[(size_t(99) * w + 99) * 4 + 1]);

    // Wholly outside: S_FALSE, nothing written.
    std::fill(dst.begin(), dst.end(), 0x33);
    const auto before = dst;
    // First the source rectangle lies beyond the right edge, then the destination one ends left of
    // column 0. Either alone leaves nothing to copy, which is an answer of its own and not an
    // error.
    sr = RECT{200, 0, 250, 50};
    dr = RECT{0, 0, 50, 50};
    EXPECT_EQ(kSFalse, convert(src, dst, p, p, &sr, &dr));
    sr = RECT{0, 0, 50, 50};
    dr = RECT{-60, 0, -10, 50};
    EXPECT_EQ(kSFalse, convert(src, dst, p, p, &sr, &dr));
    EXPECT_EQ(before, dst);

    // Empty rectangle, different sizes.
    sr = RECT{5, 5, 5, 10};
    // A rectangle of zero width is an invalid argument, unlike a proper one that clipping empties.
    EXPECT_EQ(kEInvalidArg, convert(src, dst, p, p, &sr, nullptr));
    sr = RECT{0, 0, 10, 10};
    dr = RECT{0, 0, 11, 10};
    // 10 against 11 columns would need scaling, which the conversion does not do.
    EXPECT_EQ(kENotImpl, convert(src, dst, p, p, &sr, &dr));
    EXPECT_EQ(before, dst);
}

TEST(Convert2, RefusedDescriptions) {
    std::vector<uint8_t> a(4096), b(4096);
    // A description that is accepted, so each refusal below comes from the other argument.
    const tagPicProps ok = props(kFmtARGB32, 8, -8);
    EXPECT_EQ(kEInvalidArg,
              convert(a, b, props(kFmtI420, 7, 8), props(kFmtI420, 7, 8)));  // odd 4:2:0 width
    EXPECT_EQ(kEInvalidArg, convert(a, b, props(kFmtI420, 8, 7), ok));  // odd 4:2:0 height
    EXPECT_EQ(kEInvalidArg, convert(a, b, props(kFmtHDYC, 8, 8), ok));
    EXPECT_EQ(kEInvalidArg, convert(a, b, ok, props(kFmtHDYC, 8, 8)));
    EXPECT_EQ(kEInvalidArg, convert(a, b, props(kFmtARGB32, 8, 8, 4), ok));  // pitch below width
    EXPECT_EQ(kEInvalidArg, convert(a, b, props(kFmtYUY2, 7, 8), ok));
    EXPECT_EQ(kEInvalidArg, convertPicture(nullptr, b.data(), &ok, &ok, nullptr, nullptr, nullptr));
    EXPECT_EQ(kEInvalidArg,
              convertPicture(a.data(), b.data(), nullptr, &ok, nullptr, nullptr, nullptr));
    // A packed 4:2:2 region starting inside a pixel pair would mis-pair
    // luma and chroma.
    const RECT odd{1, 0, 5, 4}, even{0, 0, 4, 4};
    const tagPicProps yuy = props(kFmtYUY2, 8, 8);
    EXPECT_EQ(kEInvalidArg, convert(a, b, yuy, ok, &odd, &even));
    // The same two rectangles pass for ARGB32, which has no pixel pairs: the refusal above is due
    // to the format, not to the rectangles.
    EXPECT_EQ(kSOk, convert(a, b, ok, ok, &odd, &even));
}

TEST(Convert2, Rgb16ConvertsBothWays) {
    // 565 and 555 are converted, not silently skipped.
    const int w = 4, h = 2;
    std::vector<uint8_t> argb(size_t(w) * h * 4);
    for (size_t i = 0; i < argb.size(); i += 4) {
        argb[i] = 0xF8;  // blue
        argb[i + 1] = 0x80;  // green
        argb[i + 2] = 0x08;  // red
        argb[i + 3] = 255;
    }
    const tagPicProps ap = props(kFmtARGB32, w, -h);
    for (uint32_t f : {kFmtRGB565, kFmtRGB555}) {
        const tagPicProps p = props(f, w, -h);
        std::vector<uint8_t> px(bytesOf(p)), back(argb.size());
        ASSERT_EQ(kSOk, convert(argb, px, ap, p));
        // 16-bit pixels are stored low byte first.
        const unsigned v = px[0] | (px[1] << 8);
        // The low bits are cut off: red 0x08 becomes 1 and blue 0xF8 becomes 31 in both formats,
        // while green 0x80 becomes 32 in six bits and 16 in five. The words are 0x0C1F for 565 and
        // 0x061F for 555, whose top bit stays clear.
        EXPECT_EQ(
            f == kFmtRGB565 ? ((1u << 11) | (32u << 5) | 31u) : ((1u << 10) | (16u << 5) | 31u), v);
        ASSERT_EQ(kSOk, convert(px, back, p, ap));
        // Dropping three bits costs at most 7. Alpha is checked as well, so it must come back
        // opaque or nearly so from a format that stores none.
        for (size_t i = 0; i < back.size(); ++i)
            EXPECT_LE(std::abs(int(back[i]) - int(argb[i])), 7);
    }
}

// 4:2:0 pictures are worked a row pair at a time where the region allows;
// regions that start or end on an odd row mix single rows with pairs. Every
// level must give the pixel rule: planar to RGB by yuvToBgrPixel, packed to
// planar with each chroma row the rounded mean of the rows it covers.
TEST(Convert2, RowPairPathsFollowThePixelRule) {
    const int w = 70, h = 10;
    // Source and destination rectangles of equal size. Their left edges are even, as the packed
    // 4:2:2 sources require; only the rows vary in parity.
    struct Region {
        RECT s, d;
    };
    const Region regions[] = {
        {{0, 0, w, h}, {0, 0, w, h}},  // whole picture
        {{2, 1, 66, 8}, {4, 3, 68, 10}},  // odd start rows, odd length
        {{0, 2, 64, 9}, {2, 1, 66, 8}},  // even source over odd destination
    };
    std::mt19937 rng(5);
    for (SimdLevel level :
         {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512}) {
        if (level > bestSimdLevel()) continue;
        setSimdLevel(level);
        for (const Region& rg : regions) {
            const int rw = rectW(rg.s), rh = rectH(rg.s);
            // Planar -> 32-bit RGB.
            for (uint32_t pf : {kFmtI420, kFmtYV12}) {
                const tagPicProps sp = props(pf, w, h), dp = props(kFmtARGB32, w, -h);
                std::vector<uint8_t> src(bytesOf(sp)), dst(bytesOf(dp), 7);
                for (auto& b : src) b = uint8_t(rng());
                ASSERT_EQ(kSOk, convert(src, dst, sp, dp, &rg.s, &rg.d));
                Layout sl;
                ASSERT_TRUE(layoutOf(sp, sl));
                // The planes come from the layout helpers because YV12 stores V before U; the loop
                // below then serves both formats.
                const Plane yp = mainPlane(sl, src.data());
                const Plane up = chromaPlane(sl, src.data(), false);
                const Plane vp = chromaPlane(sl, src.data(), true);
                for (int r = 0; r < rh; ++r)
                    for (int x = 0; x < rw; ++x) {
                        const int sy = rg.s.top + r, sx = rg.s.left + x;
                        uint8_t want[4] = {0, 0, 0, 255};
                        // Chroma is taken from the covering sample without interpolation: row 3,
                        // column 5 uses chroma row 1, column 2.
                        kern::yuvToBgrPixel(yp.row(sy)[sx], up.row(sy / 2)[sx / 2],
                                            vp.row(sy / 2)[sx / 2], want);
                        const uint8_t* got =
                            &dst[(size_t(rg.d.top + r) * w + size_t(rg.d.left + x)) * 4];
                        ASSERT_EQ(0, std::memcmp(got, want, 4))
                            << "level " << int(level) << " row " << r << " x " << x;
                    }
            }
            // Packed 4:2:2 -> I420.
            for (uint32_t kf : {kFmtYUY2, kFmtUYVY, kFmtYVYU}) {
                const tagPicProps sp = props(kf, w, h), dp = props(kFmtI420, w, h);
                std::vector<uint8_t> src(bytesOf(sp)), dst(bytesOf(dp), 7);
                for (auto& b : src) b = uint8_t(rng());
                ASSERT_EQ(kSOk, convert(src, dst, sp, dp, &rg.s, &rg.d));
                // The byte orders are Y U Y V for YUY2, U Y V Y for UYVY and Y V Y U for YVYU;
                // these two flags tell them apart.
                const bool lumaFirst = kf != kFmtUYVY, vFirst = kf == kFmtYVYU;
                // The column is a byte offset, and a row is w * 2 bytes long, with no padding.
                auto srcAt = [&](int row, int col) { return src[size_t(row) * w * 2 + col]; };
                const uint8_t* dy = dst.data();
                // I420 keeps Y, U and V one after another: for 70 x 10, U starts at byte 700 and V
                // at 875.
                const uint8_t* du = dst.data() + size_t(w) * h;
                const uint8_t* dv = du + size_t(w / 2) * (h / 2);
                for (int r = 0; r < rh; ++r)
                    for (int x = 0; x < rw; ++x)
                        ASSERT_EQ(dy[size_t(rg.d.top + r) * w + size_t(rg.d.left + x)],
                                  srcAt(rg.s.top + r, (rg.s.left + x) * 2 + (lumaFirst ? 0 : 1)))
                            << "luma row " << r << " x " << x;
                // Runs over the chroma rows the region touches, even by a single luma row. For
                // destination rows 3 to 9 these are 1 to 4.
                for (int cy = rg.d.top / 2; cy <= (rg.d.bottom - 1) / 2; ++cy) {
                    // Source rows behind destination chroma row cy.
                    std::vector<int> rows;
                    // Collects one or two rows, never none. In the second region chroma row 1
                    // covers destination rows 2 and 3, of which only 3 is inside, so source row 1
                    // stands alone; chroma row 2 covers 4 and 5, fed by source rows 2 and 3.
                    for (int ddy : {2 * cy, 2 * cy + 1})
                        if (ddy >= rg.d.top && ddy < rg.d.bottom)
                            rows.push_back(rg.s.top + ddy - rg.d.top);
                    for (int cx = 0; cx < rw / 2; ++cx) {
                        // Four bytes hold one pixel pair; its first chroma byte is at 1 when luma
                        // leads and at 0 for UYVY.
                        const int base = (rg.s.left / 2 + cx) * 4 + (lumaFirst ? 1 : 0);
                        for (int plane = 0; plane < 2; ++plane) {  // U, V
                            // The second chroma byte lies two further on. It is V for YUY2 and
                            // UYVY but U for YVYU, so V is read at 3, 2 and 1 respectively.
                            const int off = base + ((plane == 1) != vFirst ? 2 : 0);
                            int want = srcAt(rows[0], off);
                            // Halves round up: 10 and 13 give 12. A chroma row with a single
                            // source row takes its value unchanged.
                            if (rows.size() == 2) want = (want + srcAt(rows[1], off) + 1) >> 1;
                            const uint8_t* out = plane == 0 ? du : dv;
                            ASSERT_EQ(out[size_t(cy) * (w / 2) + size_t(rg.d.left / 2 + cx)], want)
                                << "chroma row " << cy << " x " << cx << " plane " << plane;
                        }
                    }
                }
            }
        }
    }
    setSimdLevel(bestSimdLevel());
}
