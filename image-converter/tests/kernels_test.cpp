// The SIMD row kernels (SSE2, AVX2, AVX-512 with and without VBMI) must give
// exactly the scalar results, for every width (odd ones and tails included)
// and for unaligned rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image-converter/PixmillSimd.h"
#include "image-converter/src/Kernels.h"
#include "image-converter/src/Resample.h"

using namespace pixmill;

namespace {

// The list sits on, just below and just above 8, 16, 32 and 64 pixels, so a kernel that steps by
// such a block meets rows shorter than a block, rows of whole blocks and rows with a remainder.
// 1921 is 30 blocks of 64 and one odd pixel.
const int kWidths[] = {1,  2,  3,  4,  6,  7,  8,  9,  15,  16,  17,
                       18, 31, 32, 33, 46, 63, 64, 65, 100, 257, 1921};
// Bytes added to the start of a row. 1 and 3 put it on an odd address, where a load or store that
// demands alignment would fault.
const int kOffsets[] = {0, 1, 3};

// The sequence of std::mt19937 is fixed by the standard, so a seed stands for the same bytes on
// any platform and a failing width can be replayed from its message.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// One parameter of the suite. The name ends up in the test's own name, so it must be unique and
// made of letters and digits. Two sets share SimdLevel::Avx512 and differ in the flag alone.
struct Set {
    const char* name;
    SimdLevel level;
    bool vbmi;  // the AVX-512 set's VBMI row-pair output
};

// Asks the compiler's runtime about the CPU. On other architectures the builtins don't exist, so
// the answer is false and the VBMI set is skipped.
bool cpuHasVbmi() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vbmi");
#else
    return false;
#endif
}

// Picks the table under test. avx512Kernels may return null, in which case the table for the level
// is used, so the returned reference is bound to a real table either way.
const kern::Kernels& kernelsOf(const Set& set) {
    // The level can't tell the two AVX-512 tables apart, hence the separate lookup by the VBMI
    // flag.
    if (set.level == SimdLevel::Avx512 && kern::avx512Kernels(set.vbmi))
        return *kern::avx512Kernels(set.vbmi);
    return kern::kernelsFor(set.level);
}

// Runs once per SIMD set; sets this CPU lacks are skipped.
class SimdMatchesScalar : public ::testing::TestWithParam<Set> {
protected:
    // GTEST_SKIP leaves SetUp and keeps the test body from running, so no kernel is called on a
    // CPU without its instructions.
    void SetUp() override {
        // Relies on the SimdLevel values rising with capability: where the best level is Avx2, the
        // sse2 and avx2 sets run and both AVX-512 sets are skipped.
        if (GetParam().level > bestSimdLevel())
            GTEST_SKIP() << "this CPU lacks the " << GetParam().name << " instructions";
        if (GetParam().vbmi && !cpuHasVbmi()) GTEST_SKIP() << "this CPU lacks AVX-512 VBMI";
    }
    // Both references are bound while the fixture is constructed, before SetUp can skip. That is
    // harmless for a set the CPU lacks, since choosing a table runs none of its kernels.
    const kern::Kernels& s = kern::scalarKernels();
    const kern::Kernels& v = kernelsOf(GetParam());
};

}  // namespace

// Splits one packed row with both tables, then packs the scalar planes with both. Feeding the same
// planes to the two pack kernels keeps a split difference from showing up as a pack difference.
TEST_P(SimdMatchesScalar, PackedSplitAndPack) {
    for (int w : kWidths) {
        for (int off : kOffsets) {
            for (bool lumaFirst : {true, false}) {
                // Two pixels share a chroma sample, rounded up so that an odd last pixel still has
                // one: 7 pixels need 4.
                const int cw = (w + 1) / 2;
                // A packed row consists of 4-byte groups of two pixels, so an odd width needs one
                // pixel more: 7 pixels take 16 bytes.
                auto src = randomBytes(size_t(w + 1) * 2 + off, unsigned(w * 7 + off));
                // The planes end exactly with the row and begin off bytes early. Whole vectors are
                // compared below, so a stray write into the leading bytes by one of the kernels
                // counts as a difference.
                std::vector<uint8_t> y1(w + off), u1(cw + off), v1(cw + off);
                std::vector<uint8_t> y2 = y1, u2 = u1, v2 = v1;
                s.split422(src.data() + off, y1.data() + off, u1.data() + off, v1.data() + off, w,
                           lumaFirst);
                v.split422(src.data() + off, y2.data() + off, u2.data() + off, v2.data() + off, w,
                           lumaFirst);
                ASSERT_EQ(y1, y2) << "w=" << w << " off=" << off;
                ASSERT_EQ(u1, u2) << "w=" << w;
                ASSERT_EQ(v1, v2) << "w=" << w;

                // The filler makes bytes that a kernel leaves alone visible: with an odd width,
                // both kernels must treat the last 4-byte group in the same way.
                std::vector<uint8_t> p1(size_t(w + 1) * 2 + off, 0xEE), p2 = p1;
                s.pack422(y1.data() + off, u1.data() + off, v1.data() + off, p1.data() + off, w,
                          lumaFirst);
                v.pack422(y1.data() + off, u1.data() + off, v1.data() + off, p2.data() + off, w,
                          lumaFirst);
                ASSERT_EQ(p1, p2) << "w=" << w << " off=" << off;
                // An odd width can't make the round trip. For 7 pixels the source has 16 bytes,
                // but the planes keep 7 + 4 + 4 = 15, as the second luma of the last group is
                // dropped.
                if (w % 2 == 0) {  // a split followed by a pack gives the row back
                    ASSERT_EQ(0, std::memcmp(p1.data() + off, src.data() + off, size_t(w) * 2))
                        << "w=" << w;
                }
            }
        }
    }
}

// Checks both directions, BGRA from planes and planes from BGRA, on random rows. Here the two
// directions are independent: the second starts from fresh BGRA bytes, not from the first one's
// result.
TEST_P(SimdMatchesScalar, ColourConversionRows) {
    for (int w : kWidths) {
        for (int off : kOffsets) {
            const int cw = (w + 1) / 2;
            auto y = randomBytes(size_t(w) + off, unsigned(w));
            // The seeds differ per plane. With equal U and V planes, a kernel that swapped them
            // would go unnoticed.
            auto u = randomBytes(size_t(cw) + off, unsigned(w + 1));
            auto vv = randomBytes(size_t(cw) + off, unsigned(w + 2));
            std::vector<uint8_t> o1(size_t(w) * 4 + off), o2 = o1;
            s.yuvToBgra(y.data() + off, u.data() + off, vv.data() + off, o1.data() + off, w);
            v.yuvToBgra(y.data() + off, u.data() + off, vv.data() + off, o2.data() + off, w);
            ASSERT_EQ(o1, o2) << "yuv->bgra w=" << w << " off=" << off;

            // The alpha bytes are random too, so a kernel that let alpha leak into luma or chroma
            // would differ.
            auto bgra = randomBytes(size_t(w) * 4 + off, unsigned(w + 3));
            std::vector<uint8_t> ya(size_t(w) + off), ua(size_t(cw) + off), va(size_t(cw) + off);
            std::vector<uint8_t> yb = ya, ub = ua, vb = va;
            s.bgraToYuv(bgra.data() + off, ya.data() + off, ua.data() + off, va.data() + off, w);
            v.bgraToYuv(bgra.data() + off, yb.data() + off, ub.data() + off, vb.data() + off, w);
            ASSERT_EQ(ya, yb) << "bgra->yuv w=" << w << " off=" << off;
            ASSERT_EQ(ua, ub) << "w=" << w;
            ASSERT_EQ(va, vb) << "w=" << w;
        }
    }
}

TEST_P(SimdMatchesScalar, ExtremeColoursConvertAlike) {
    // Every luma (rising in one row of a pair, falling in the other) with the
    // corner chroma values: the clamps must agree, in whole blocks and tails.
    std::vector<uint8_t> y(256), yr(256), u(128), vv(128);
    for (int i = 0; i < 256; ++i) {
        // Opposite ramps give the two rows of a pair different luma nearly everywhere, so output
        // from the wrong row can't match.
        y[size_t(i)] = uint8_t(i);
        yr[size_t(i)] = uint8_t(255 - i);
    }
    // Bit 0 of the corner sets U and bit 1 sets V to 255, otherwise 0: corner 2 is U = 0 with V =
    // 255.
    for (int corner = 0; corner < 4; ++corner) {
        std::fill(u.begin(), u.end(), (corner & 1) ? 255 : 0);
        std::fill(vv.begin(), vv.end(), (corner & 2) ? 255 : 0);
        // 256 divides evenly into blocks of up to 64 pixels, while 255 and 250 leave tails. The
        // output stays 1024 bytes long, so at 250 pixels the last 24 bytes must still be zero.
        for (int w : {256, 255, 250}) {
            SCOPED_TRACE(::testing::Message() << "corner " << corner << " w=" << w);
            std::vector<uint8_t> o1(1024), o2(1024), r1(1024), p0(1024), p1(1024);
            s.yuvToBgra(y.data(), u.data(), vv.data(), o1.data(), w);
            s.yuvToBgra(yr.data(), u.data(), vv.data(), r1.data(), w);
            v.yuvToBgra(y.data(), u.data(), vv.data(), o2.data(), w);
            ASSERT_EQ(o1, o2);
            // Both pair kernels must give what two scalar single-row calls gave, o1 for the rising
            // luma and r1 for the falling one.
            for (auto pair : {v.yuvToBgraPair, v.yuvToBgraPairUncached}) {
                pair(y.data(), yr.data(), u.data(), vv.data(), p0.data(), p1.data(), w);
                ASSERT_EQ(o1, p0);
                ASSERT_EQ(r1, p1);
            }
        }
    }
}

// Covers the split of two packed rows and the conversion of two luma rows that share one chroma
// row, at the widths and offsets of the single-row tests.
TEST_P(SimdMatchesScalar, RowPairKernels) {
    for (int w : kWidths) {
        for (int off : kOffsets) {
            const int cw = (w + 1) / 2;
            for (bool lumaFirst : {true, false}) {
                auto r0 = randomBytes(size_t(w + 1) * 2 + off, unsigned(w * 5 + off));
                auto r1 = randomBytes(size_t(w + 1) * 2 + off, unsigned(w * 5 + off + 1));
                // Two rows yield two luma planes but one row of U and one of V, so the chroma
                // buffers hold cw samples for the pair.
                std::vector<uint8_t> ya(w + off), yb(w + off), ua(cw + off), va(cw + off);
                std::vector<uint8_t> yc = ya, yd = yb, uc = ua, vc = va;
                s.split422Pair(r0.data() + off, r1.data() + off, ya.data() + off, yb.data() + off,
                               ua.data() + off, va.data() + off, w, lumaFirst);
                v.split422Pair(r0.data() + off, r1.data() + off, yc.data() + off, yd.data() + off,
                               uc.data() + off, vc.data() + off, w, lumaFirst);
                ASSERT_EQ(ya, yc) << "w=" << w << " off=" << off;
                ASSERT_EQ(yb, yd) << "w=" << w << " off=" << off;
                ASSERT_EQ(ua, uc) << "w=" << w << " off=" << off;
                ASSERT_EQ(va, vc) << "w=" << w << " off=" << off;
            }
            auto y0 = randomBytes(size_t(w) + off, unsigned(w + 20));
            auto y1 = randomBytes(size_t(w) + off, unsigned(w + 21));
            auto u = randomBytes(size_t(cw) + off, unsigned(w + 22));
            auto vv = randomBytes(size_t(cw) + off, unsigned(w + 23));
            std::vector<uint8_t> a0(size_t(w) * 4 + off), a1 = a0, b0 = a0, b1 = a0;
            // The reference is the scalar single-row kernel called twice with the same chroma,
            // which ties the pair kernel to the plain conversion as well as to the scalar table.
            s.yuvToBgra(y0.data() + off, u.data() + off, vv.data() + off, a0.data() + off, w);
            s.yuvToBgra(y1.data() + off, u.data() + off, vv.data() + off, a1.data() + off, w);
            v.yuvToBgraPair(y0.data() + off, y1.data() + off, u.data() + off, vv.data() + off,
                            b0.data() + off, b1.data() + off, w);
            ASSERT_EQ(a0, b0) << "pair row 0 w=" << w << " off=" << off;
            ASSERT_EQ(a1, b1) << "pair row 1 w=" << w << " off=" << off;
        }
    }
}

TEST_P(SimdMatchesScalar, RowPairsWriteTheirRowsAndNothingElse) {
    // Both row-pair kernels, on rows starting on 64 bytes (the widest
    // non-temporal stores), on 32 only, and on neither; widths with and
    // without a tail of every kind. Nothing around the rows is written.
    struct Free {
        // Memory from std::aligned_alloc must go back through std::free; the default deleter of
        // unique_ptr would use delete.
        void operator()(uint8_t* p) const { std::free(p); }
    };
    for (int w : {1, 2, 31, 32, 33, 63, 64, 65, 95, 127, 128, 129, 1921}) {
        const int cw = (w + 1) / 2;
        const auto y0 = randomBytes(size_t(w), unsigned(w + 30));
        const auto y1 = randomBytes(size_t(w), unsigned(w + 31));
        const auto u = randomBytes(size_t(cw), unsigned(w + 32));
        const auto vv = randomBytes(size_t(cw), unsigned(w + 33));
        std::vector<uint8_t> want0(size_t(w) * 4), want1(want0.size());
        s.yuvToBgraPair(y0.data(), y1.data(), u.data(), vv.data(), want0.data(), want1.data(), w);
        for (bool uncached : {false, true}) {
            const auto pair = uncached ? v.yuvToBgraPairUncached : v.yuvToBgraPair;
            // From 0, 4, 16 and 32 a kernel can reach a 64-byte boundary in steps of whole 4-byte
            // pixels. From 33 it never can, since the address stays odd.
            for (int off : {0, 4, 16, 32, 33}) {
                SCOPED_TRACE(::testing::Message()
                             << "w=" << w << " off=" << off << " uncached=" << uncached);
                // The size is rounded up to a multiple of 64, as aligned_alloc wants it to match
                // the alignment. One pixel gives (4 + 128 + 63) / 64 * 64 = 192. Even at offset 33
                // at least 95 guard bytes follow the row.
                const size_t row = size_t(w) * 4, block = (row + 64 + 64 + 63) / 64 * 64;
                std::unique_ptr<uint8_t, Free> a(
                    static_cast<uint8_t*>(std::aligned_alloc(64, block))),
                    b(static_cast<uint8_t*>(std::aligned_alloc(64, block)));
                std::memset(a.get(), 0xAB, block);
                std::memset(b.get(), 0xAB, block);
                pair(y0.data(), y1.data(), u.data(), vv.data(), a.get() + off, b.get() + off, w);
                EXPECT_EQ(0, std::memcmp(a.get() + off, want0.data(), row));
                EXPECT_EQ(0, std::memcmp(b.get() + off, want1.data(), row));
                // Walks the whole block and skips the row itself, so writes before it and after it
                // are both caught. The assertion stops at the first such byte and reports its
                // index.
                for (size_t i = 0; i < block; ++i) {
                    if (i >= size_t(off) && i < off + row) continue;
                    ASSERT_TRUE(a.get()[i] == 0xAB && b.get()[i] == 0xAB) << "written at " << i;
                }
            }
        }
    }
}

// Runs 65,536 chroma pairs with a 256-pixel row each, about 16.8 million colours per kernel. Rows
// are 256 wide, so blocks of up to 64 pixels leave no tail here; the width lists above take care
// of those.
TEST_P(SimdMatchesScalar, EveryYuvTripleConvertsAlike) {
    // All 256 x 256 x 256 colours: every luma along a row, one chroma value
    // per row. The SIMD kernels split the fixed-point sums differently, so
    // nothing short of every triple shows they agree.
    std::vector<uint8_t> y(256), u(128), vv(128), want(1024), one(1024), pair0(1024), pair1(1024);
    for (int i = 0; i < 256; ++i) y[size_t(i)] = uint8_t(i);
    for (int cu = 0; cu < 256; ++cu) {
        std::fill(u.begin(), u.end(), uint8_t(cu));
        for (int cv = 0; cv < 256; ++cv) {
            std::fill(vv.begin(), vv.end(), uint8_t(cv));
            s.yuvToBgra(y.data(), u.data(), vv.data(), want.data(), 256);
            v.yuvToBgra(y.data(), u.data(), vv.data(), one.data(), 256);
            // Both rows get the same luma, so the one scalar row serves as the reference for both
            // outputs.
            v.yuvToBgraPair(y.data(), y.data(), u.data(), vv.data(), pair0.data(), pair1.data(),
                            256);
            // One combined result per chroma pair keeps the inner loop to a single assertion and
            // avoids printing whole 1024-byte rows on a mismatch.
            const bool same = one == want && pair0 == want && pair1 == want;
            ASSERT_TRUE(same) << "u=" << cu << " v=" << cv;
        }
    }
}

// Pins down what the scalar pair split means, since the SIMD sets are only compared with it: luma
// is that of two single rows, chroma is their mean.
TEST(ScalarKernels, RowPairsAreTwoRowsAndTheRoundedChromaMean) {
    const kern::Kernels& s = kern::scalarKernels();
    for (int w : {1, 2, 7, 64}) {
        const int cw = (w + 1) / 2;
        auto r0 = randomBytes(size_t(w + 1) * 2, unsigned(w));
        auto r1 = randomBytes(size_t(w + 1) * 2, unsigned(w + 9));
        std::vector<uint8_t> y0(w), y1(w), c0(cw), c1(cw), ya(w), yb(w), a0(cw), a1(cw), b0(cw),
            b1(cw);
        s.split422Pair(r0.data(), r1.data(), y0.data(), y1.data(), c0.data(), c1.data(), w, true);
        s.split422(r0.data(), ya.data(), a0.data(), a1.data(), w, true);
        s.split422(r1.data(), yb.data(), b0.data(), b1.data(), w, true);
        EXPECT_EQ(y0, ya);
        EXPECT_EQ(y1, yb);
        for (int i = 0; i < cw; ++i) {
            // The mean rounds halves up: 10 and 13 give (10 + 13 + 1) >> 1 = 12. The sum is taken
            // in int, so 255 + 255 + 1 doesn't wrap.
            EXPECT_EQ(c0[size_t(i)], (a0[size_t(i)] + b0[size_t(i)] + 1) >> 1) << "w=" << w;
            EXPECT_EQ(c1[size_t(i)], (a1[size_t(i)] + b1[size_t(i)] + 1) >> 1) << "w=" << w;
        }
    }
}

TEST_P(SimdMatchesScalar, BlendAndHorizontalScale) {
    for (int w : kWidths) {
        // Three spare bytes let the rows start at offset 1 in one buffer and 3 in the other, so
        // the two inputs are never aligned alike.
        auto a = randomBytes(size_t(w) * 4 + 3, unsigned(w + 10));
        auto b = randomBytes(size_t(w) * 4 + 3, unsigned(w + 11));
        // Weights run from 0 to 256 inclusive. 256 doesn't fit in a byte, which makes it the value
        // most likely to break a kernel with narrow arithmetic.
        for (int weight : {0, 1, 77, 128, 255, 256}) {
            std::vector<uint8_t> o1(size_t(w) * 4 + 3), o2 = o1;
            s.blendRows(a.data() + 1, b.data() + 3, o1.data() + 1, w * 4, weight);
            v.blendRows(a.data() + 1, b.data() + 3, o2.data() + 1, w * 4, weight);
            ASSERT_EQ(o1, o2) << "blend w=" << w << " weight=" << weight;
        }
        // Covers shrinking to a few pixels, to about half, the same width and enlarging to more
        // than double. For w = 100 the targets are 1, 2, 3, 51, 100 and 201.
        for (int dw : {1, 2, 3, w / 2 + 1, w, 2 * w + 1}) {
            if (w < 2) continue;  // single-pixel rows take the scalar path
            std::vector<int32_t> xs;
            std::vector<int16_t> xw;
            for (bool nearest : {false, true}) {
                makeResampleTable(w, dw, nearest, xs, xw);
                std::vector<uint8_t> o1(size_t(dw) * 4), o2 = o1;
                s.hscale4(a.data() + 1, o1.data(), dw, xs.data(), xw.data());
                v.hscale4(a.data() + 1, o2.data(), dw, xs.data(), xw.data());
                ASSERT_EQ(o1, o2) << "hscale " << w << "->" << dw << " nearest=" << nearest;
            }
        }
    }
}

// The last argument turns the set's name into the test suffix; without it the cases would be
// numbered.
INSTANTIATE_TEST_SUITE_P(Sets, SimdMatchesScalar,
                         ::testing::Values(Set{"sse2", SimdLevel::Sse2, false},
                                           Set{"avx2", SimdLevel::Avx2, false},
                                           Set{"avx512", SimdLevel::Avx512, false},
                                           Set{"avx512vbmi", SimdLevel::Avx512, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the bounds a scaler relies on when it reads through the table without checks of its own:
// a column inside the row and a weight from 0 to 256.
TEST(ResampleTable, StaysInsideTheSourceRow) {
    for (int n : {1, 2, 3, 5, 720, 1920})
        for (int m : {1, 2, 7, 360, 1080, 3840})
            for (bool nearest : {false, true}) {
                std::vector<int32_t> xs;
                std::vector<int16_t> xw;
                makeResampleTable(n, m, nearest, xs, xw);
                for (int i = 0; i < m; ++i) {
                    ASSERT_GE(xs[size_t(i)], 0);
                    ASSERT_LT(xs[size_t(i)], n);
                    ASSERT_GE(xw[size_t(i)], 0);
                    ASSERT_LE(xw[size_t(i)], 256);
                    // The right-hand neighbour must exist as well. With n = 2 that leaves column 0
                    // as the only valid index, whatever the output width.
                    if (n >= 2) {
                        ASSERT_LT(xs[size_t(i)] + 1, n) << n << "->" << m;
                    } else {
                        // A one-pixel row has no neighbour, so its weight must be 0.
                        ASSERT_EQ(xw[size_t(i)], 0);
                    }
                }
            }
}

// setSimdLevel returns the level that really took effect, and activeSimdLevel must agree with it
// after each switch.
TEST(SimdChoice, LevelsCanBeSwitched) {
    const SimdLevel best = bestSimdLevel();
    EXPECT_EQ(setSimdLevel(SimdLevel::Scalar), SimdLevel::Scalar);
    EXPECT_EQ(activeSimdLevel(), SimdLevel::Scalar);
    // A level above the best falls back to the best.
    EXPECT_EQ(setSimdLevel(SimdLevel::Avx512), best);
    EXPECT_EQ(activeSimdLevel(), best);
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        // A request above the best level would be lowered to the best, and the equality below
        // would fail for the wrong reason.
        if (level > best) continue;
        EXPECT_EQ(setSimdLevel(level), level);
        EXPECT_EQ(activeSimdLevel(), level);
    }
    // The level is shared by the whole process, so it is put back for the tests that run
    // afterwards.
    setSimdLevel(best);
}
