// AVX2 versions of the heaviest row kernels (colour conversion, packed
// 4:2:2 split and pack, row blend). Same fixed-point steps as the scalar
// code; AVX2 packs and unpacks work within 128-bit lanes, so results are
// put back in order with 64-bit permutes. Only these functions are built
// for AVX2 (target attribute), so nothing else in the library can end up
// with AVX2 instructions on a CPU without them.
#include "image-converter/src/Kernels.h"
#include "image-converter/src/KernelsScalar.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstring>

#define PIXMILL_AVX2 __attribute__((target("avx2")))

namespace pixmill::kern::avx2 {
namespace {

PIXMILL_AVX2 inline __m256i load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
PIXMILL_AVX2 inline void store(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
PIXMILL_AVX2 inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
PIXMILL_AVX2 inline void store16(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
PIXMILL_AVX2 inline void store4(uint8_t* p, __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}
// 64-bit quads (0, 2, 1, 3): undoes the lane split of a 256-bit pack.
constexpr int kOrder = 0xD8;

// Stores the low bytes of 16 in-order 16-bit lanes (values 0..255).
PIXMILL_AVX2 inline void storeBytesOf16(uint8_t* p, __m256i words) {
    store16(
        p,
        _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08)));
}

// Luma bytes of 32 packed pixels (two loads) in order.
PIXMILL_AVX2 inline __m256i lumaOf32(__m256i a, __m256i b, bool lumaFirst) {
    const __m256i lowByte = _mm256_set1_epi16(0x00FF);
    const __m256i packed = lumaFirst
        ? _mm256_packus_epi16(_mm256_and_si256(a, lowByte), _mm256_and_si256(b, lowByte))
        : _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    return _mm256_permute4x64_epi64(packed, kOrder);
}

PIXMILL_AVX2 void split422(const uint8_t* src, uint8_t* y, uint8_t* c0, uint8_t* c1, int width,
                           bool lumaFirst) {
    const __m256i lowByte = _mm256_set1_epi16(0x00FF);
    const __m256i lowWord = _mm256_set1_epi32(0x0000FFFF);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i a = load(src + x * 2), b = load(src + x * 2 + 32);
        store(y + x, lumaOf32(a, b, lumaFirst));
        const __m256i ca = lumaFirst ? _mm256_srli_epi16(a, 8) : _mm256_and_si256(a, lowByte);
        const __m256i cb = lumaFirst ? _mm256_srli_epi16(b, 8) : _mm256_and_si256(b, lowByte);
        storeBytesOf16(c0 + x / 2,
                       _mm256_permute4x64_epi64(_mm256_packs_epi32(_mm256_and_si256(ca, lowWord),
                                                                   _mm256_and_si256(cb, lowWord)),
                                                kOrder));
        storeBytesOf16(
            c1 + x / 2,
            _mm256_permute4x64_epi64(
                _mm256_packs_epi32(_mm256_srli_epi32(ca, 16), _mm256_srli_epi32(cb, 16)), kOrder));
    }
    if (x < width)
        scalar::split422(src + x * 2, y + x, c0 + x / 2, c1 + x / 2, width - x, lumaFirst);
}

PIXMILL_AVX2 void split422Pair(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1,
                               uint8_t* c0, uint8_t* c1, int width, bool lumaFirst) {
    const __m256i lowByte = _mm256_set1_epi16(0x00FF);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i a0 = load(src0 + x * 2), b0 = load(src0 + x * 2 + 32);
        const __m256i a1 = load(src1 + x * 2), b1 = load(src1 + x * 2 + 32);
        store(y0 + x, lumaOf32(a0, b0, lumaFirst));
        store(y1 + x, lumaOf32(a1, b1, lumaFirst));
        // The rounded byte mean is exactly (a + b + 1) >> 1; luma lanes of
        // the mean are dropped.
        const __m256i ma = _mm256_avg_epu8(a0, a1), mb = _mm256_avg_epu8(b0, b1);
        const __m256i ca = lumaFirst ? _mm256_srli_epi16(ma, 8) : _mm256_and_si256(ma, lowByte);
        const __m256i cb = lumaFirst ? _mm256_srli_epi16(mb, 8) : _mm256_and_si256(mb, lowByte);
        const __m256i c = _mm256_permute4x64_epi64(_mm256_packus_epi16(ca, cb), kOrder);
        const __m256i first = _mm256_and_si256(c, lowByte), second = _mm256_srli_epi16(c, 8);
        storeBytesOf16(c0 + x / 2, first);
        storeBytesOf16(c1 + x / 2, second);
    }
    if (x < width)
        scalar::split422Pair(src0 + x * 2, src1 + x * 2, y0 + x, y1 + x, c0 + x / 2, c1 + x / 2,
                             width - x, lumaFirst);
}

PIXMILL_AVX2 void pack422(const uint8_t* y, const uint8_t* c0, const uint8_t* c1, uint8_t* dst,
                          int width, bool lumaFirst) {
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i yv = load(y + x);
        const __m128i u = load16(c0 + x / 2), v = load16(c1 + x / 2);
        const __m256i uv = _mm256_set_m128i(_mm_unpackhi_epi8(u, v), _mm_unpacklo_epi8(u, v));
        const __m256i lo = lumaFirst ? _mm256_unpacklo_epi8(yv, uv) : _mm256_unpacklo_epi8(uv, yv);
        const __m256i hi = lumaFirst ? _mm256_unpackhi_epi8(yv, uv) : _mm256_unpackhi_epi8(uv, yv);
        store(dst + x * 2, _mm256_permute2x128_si256(lo, hi, 0x20));
        store(dst + x * 2 + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    if (x < width)
        scalar::pack422(y + x, c0 + x / 2, c1 + x / 2, dst + x * 2, width - x, lumaFirst);
}

// yuvToBgrPixel in 16-bit lanes. With c = y - 16, 298 = 256 + 42, 516 = 512 +
// 4 and -208 = -256 + 48 split each sum into a whole multiple of 256 and a
// rest that stays inside int16, so (256 * whole + rest) >> 8 = whole +
// (rest >> 8) gives the 32-bit result exactly:
//   B = y + (2d - 16)  + ((42y + 4d - 544) >> 8)
//   G = y + (-e - 16)  + ((42y - 100d + 48e - 544) >> 8)
//   R = y + (e - 16)   + ((42y + 153e - 544) >> 8)
// (d = u - 128, e = v - 128; 42y + rest never leaves -19388..29597). Even
// and odd pixels are worked apart, so 16-bit lane i of either lines up with
// chroma sample i without widening; the chroma parts are shared by both luma
// rows of a 4:2:0 pair.
struct Chroma32 {
    __m256i whole[3], rest[3];  // B, G, R; lane i: chroma sample i
};

PIXMILL_AVX2 inline Chroma32 chroma32(const uint8_t* u, const uint8_t* v) {
    const __m256i uw = _mm256_cvtepu8_epi16(load16(u)), vw = _mm256_cvtepu8_epi16(load16(v));
    Chroma32 c;
    c.whole[0] = _mm256_sub_epi16(_mm256_add_epi16(uw, uw), _mm256_set1_epi16(272));
    c.whole[1] = _mm256_sub_epi16(_mm256_set1_epi16(112), vw);
    c.whole[2] = _mm256_sub_epi16(vw, _mm256_set1_epi16(144));
    c.rest[0] = _mm256_sub_epi16(_mm256_slli_epi16(uw, 2), _mm256_set1_epi16(1056));
    c.rest[1] = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(uw, _mm256_set1_epi16(-100)),
                                                  _mm256_mullo_epi16(vw, _mm256_set1_epi16(48))),
                                 _mm256_set1_epi16(6112));
    // 153v alone may wrap in 16 bits; the sum does not.
    c.rest[2] =
        _mm256_sub_epi16(_mm256_mullo_epi16(vw, _mm256_set1_epi16(153)), _mm256_set1_epi16(20128));
    return c;
}

PIXMILL_AVX2 inline __m256i channelPart(__m256i y, __m256i y42, __m256i whole, __m256i rest) {
    return _mm256_add_epi16(_mm256_add_epi16(y, whole),
                            _mm256_srai_epi16(_mm256_add_epi16(y42, rest), 8));
}

// 32 pixels of one luma row with their chroma to BGRA; Uncached: dst is on
// 32 bytes and is written with non-temporal stores.
template <bool Uncached = false>
PIXMILL_AVX2 inline void bgra32(const uint8_t* y, const Chroma32& c, uint8_t* dst) {
    const __m256i yv = load(y);
    const __m256i yE = _mm256_and_si256(yv, _mm256_set1_epi16(0x00FF));
    const __m256i yO = _mm256_srli_epi16(yv, 8);
    // Byte weights (42, 0) and (0, 42): 42y of the even and the odd pixels.
    const __m256i y42E = _mm256_maddubs_epi16(yv, _mm256_set1_epi16(42));
    const __m256i y42O = _mm256_maddubs_epi16(yv, _mm256_set1_epi16(42 << 8));
    // Saturating packs clamp like clamp8: [8 even | 8 even] per 128-bit lane,
    // then the even and odd bytes are interleaved back into pixel order.
    const __m256i bgE = _mm256_packus_epi16(channelPart(yE, y42E, c.whole[0], c.rest[0]),
                                            channelPart(yE, y42E, c.whole[1], c.rest[1]));
    const __m256i bgO = _mm256_packus_epi16(channelPart(yO, y42O, c.whole[0], c.rest[0]),
                                            channelPart(yO, y42O, c.whole[1], c.rest[1]));
    const __m256i rE = channelPart(yE, y42E, c.whole[2], c.rest[2]);
    const __m256i rO = channelPart(yO, y42O, c.whole[2], c.rest[2]);
    // Per 128-bit lane: pixels 0-15 (lane 0) and 16-31 (lane 1).
    const __m256i b = _mm256_unpacklo_epi8(bgE, bgO), g = _mm256_unpackhi_epi8(bgE, bgO);
    const __m256i r =
        _mm256_unpacklo_epi8(_mm256_packus_epi16(rE, rE), _mm256_packus_epi16(rO, rO));
    const __m256i alpha = _mm256_set1_epi8(char(0xFF));
    const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
    const __m256i raLo = _mm256_unpacklo_epi8(r, alpha), raHi = _mm256_unpackhi_epi8(r, alpha);
    const __m256i p0 = _mm256_unpacklo_epi16(bgLo, raLo);  // pixels 0-3 | 16-19
    const __m256i p1 = _mm256_unpackhi_epi16(bgLo, raLo);  // 4-7 | 20-23
    const __m256i p2 = _mm256_unpacklo_epi16(bgHi, raHi);  // 8-11 | 24-27
    const __m256i p3 = _mm256_unpackhi_epi16(bgHi, raHi);  // 12-15 | 28-31
    const __m256i q0 = _mm256_permute2x128_si256(p0, p1, 0x20);
    const __m256i q1 = _mm256_permute2x128_si256(p2, p3, 0x20);
    const __m256i q2 = _mm256_permute2x128_si256(p0, p1, 0x31);
    const __m256i q3 = _mm256_permute2x128_si256(p2, p3, 0x31);
    if constexpr (Uncached) {
        auto* out = reinterpret_cast<__m256i*>(dst);
        _mm256_stream_si256(out, q0);
        _mm256_stream_si256(out + 1, q1);
        _mm256_stream_si256(out + 2, q2);
        _mm256_stream_si256(out + 3, q3);
    } else {
        store(dst, q0);
        store(dst + 32, q1);
        store(dst + 64, q2);
        store(dst + 96, q3);
    }
}

PIXMILL_AVX2 void yuvToBgra(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                            int width) {
    int x = 0;
    for (; x + 32 <= width; x += 32) bgra32(y + x, chroma32(u + x / 2, v + x / 2), dst + x * 4);
    if (x < width) scalar::yuvToBgra(y + x, u + x / 2, v + x / 2, dst + x * 4, width - x);
}

PIXMILL_AVX2 void yuvToBgraPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                const uint8_t* v, uint8_t* dst0, uint8_t* dst1, int width) {
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const Chroma32 c = chroma32(u + x / 2, v + x / 2);
        bgra32(y0 + x, c, dst0 + x * 4);
        bgra32(y1 + x, c, dst1 + x * 4);
    }
    if (x < width) {
        scalar::yuvToBgra(y0 + x, u + x / 2, v + x / 2, dst0 + x * 4, width - x);
        scalar::yuvToBgra(y1 + x, u + x / 2, v + x / 2, dst1 + x * 4, width - x);
    }
}

PIXMILL_AVX2 void yuvToBgraPairUncached(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                        const uint8_t* v, uint8_t* dst0, uint8_t* dst1, int width) {
    if (((reinterpret_cast<uintptr_t>(dst0) | reinterpret_cast<uintptr_t>(dst1)) & 31) != 0) {
        yuvToBgraPair(y0, y1, u, v, dst0, dst1, width);
        return;
    }
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const Chroma32 c = chroma32(u + x / 2, v + x / 2);
        bgra32<true>(y0 + x, c, dst0 + x * 4);
        bgra32<true>(y1 + x, c, dst1 + x * 4);
    }
    if (x < width) {
        scalar::yuvToBgra(y0 + x, u + x / 2, v + x / 2, dst0 + x * 4, width - x);
        scalar::yuvToBgra(y1 + x, u + x / 2, v + x / 2, dst1 + x * 4, width - x);
    }
    _mm_sfence();
}

// One colour channel of 16 BGRA pixels as 16-bit lanes, pixels in order.
PIXMILL_AVX2 inline __m256i channel(__m256i p0, __m256i p1, int shift, __m256i low8) {
    const __m256i a = _mm256_and_si256(_mm256_srl_epi32(p0, _mm_cvtsi32_si128(shift)), low8);
    const __m256i b = _mm256_and_si256(_mm256_srl_epi32(p1, _mm_cvtsi32_si128(shift)), low8);
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), kOrder);
}

PIXMILL_AVX2 void bgraToYuv(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
    const __m256i low8 = _mm256_set1_epi32(0xFF), lowWord = _mm256_set1_epi32(0xFFFF);
    const __m256i one32 = _mm256_set1_epi32(1);
    const __m256i k16 = _mm256_set1_epi16(16), k128 = _mm256_set1_epi16(128);
    const __m256i yR = _mm256_set1_epi16(66), yG = _mm256_set1_epi16(129),
                  yB = _mm256_set1_epi16(25);
    const __m256i uR = _mm256_set1_epi16(-38), uG = _mm256_set1_epi16(-74),
                  uB = _mm256_set1_epi16(112);
    const __m256i vR = _mm256_set1_epi16(112), vG = _mm256_set1_epi16(-94),
                  vB = _mm256_set1_epi16(-18);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i p0 = load(src + x * 4), p1 = load(src + x * 4 + 32);
        const __m256i b = channel(p0, p1, 0, low8), g = channel(p0, p1, 8, low8),
                      r = channel(p0, p1, 16, low8);
        const __m256i ys =
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(r, yR), _mm256_mullo_epi16(g, yG)),
                             _mm256_add_epi16(_mm256_mullo_epi16(b, yB), k128));
        const __m256i yy = _mm256_add_epi16(_mm256_srli_epi16(ys, 8), k16);
        store16(
            y + x,
            _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(yy, yy), 0x08)));
        const __m256i us =
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(r, uR), _mm256_mullo_epi16(g, uG)),
                             _mm256_add_epi16(_mm256_mullo_epi16(b, uB), k128));
        const __m256i vs =
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(r, vR), _mm256_mullo_epi16(g, vG)),
                             _mm256_add_epi16(_mm256_mullo_epi16(b, vB), k128));
        const __m256i uu = _mm256_add_epi16(_mm256_srai_epi16(us, 8), k128);
        const __m256i vv = _mm256_add_epi16(_mm256_srai_epi16(vs, 8), k128);
        const __m256i um = _mm256_srli_epi32(
            _mm256_add_epi32(
                _mm256_add_epi32(_mm256_and_si256(uu, lowWord), _mm256_srli_epi32(uu, 16)), one32),
            1);
        const __m256i vm = _mm256_srli_epi32(
            _mm256_add_epi32(
                _mm256_add_epi32(_mm256_and_si256(vv, lowWord), _mm256_srli_epi32(vv, 16)), one32),
            1);
        // Each 128-bit lane holds four pair means; pack and take four bytes
        // from each lane.
        const __m256i u8 =
            _mm256_packus_epi16(_mm256_packs_epi32(um, um), _mm256_packs_epi32(um, um));
        const __m256i v8 =
            _mm256_packus_epi16(_mm256_packs_epi32(vm, vm), _mm256_packs_epi32(vm, vm));
        store4(u + x / 2, _mm256_castsi256_si128(u8));
        store4(u + x / 2 + 4, _mm256_extracti128_si256(u8, 1));
        store4(v + x / 2, _mm256_castsi256_si128(v8));
        store4(v + x / 2 + 4, _mm256_extracti128_si256(v8, 1));
    }
    if (x < width) scalar::bgraToYuv(src + x * 4, y + x, u + x / 2, v + x / 2, width - x);
}

// 16 bytes of a and b blended, as 16-bit lanes.
PIXMILL_AVX2 inline __m256i blend16(const uint8_t* a, const uint8_t* b, __m256i wa, __m256i wb,
                                    __m256i k128) {
    const __m256i va = _mm256_cvtepu8_epi16(load16(a)), vb = _mm256_cvtepu8_epi16(load16(b));
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(va, wa), _mm256_mullo_epi16(vb, wb)),
                         k128),
        8);
}

PIXMILL_AVX2 void blendRows(const uint8_t* a, const uint8_t* b, uint8_t* dst, int bytes, int w) {
    if (w == 0 || w == 256) {
        scalar::blendRows(a, b, dst, bytes, w);
        return;
    }
    const __m256i k128 = _mm256_set1_epi16(128);
    const __m256i wa = _mm256_set1_epi16(int16_t(256 - w)), wb = _mm256_set1_epi16(int16_t(w));
    int i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i lo = blend16(a + i, b + i, wa, wb, k128),
                      hi = blend16(a + i + 16, b + i + 16, wa, wb, k128);
        store(dst + i, _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), kOrder));
    }
    if (i < bytes) scalar::blendRows(a + i, b + i, dst + i, bytes - i, w);
}

}  // namespace
}  // namespace pixmill::kern::avx2

namespace pixmill::kern {
const Kernels* avx2Kernels() {
    const Kernels* base = sse2Kernels();
    if (!base) return nullptr;
    static const Kernels k{avx2::split422,
                           avx2::split422Pair,
                           avx2::pack422,
                           avx2::yuvToBgra,
                           avx2::yuvToBgraPair,
                           avx2::bgraToYuv,
                           avx2::blendRows,
                           base->hscale4,
                           base->hscale1,
                           base->fastCopy,
                           avx2::yuvToBgraPairUncached};
    return &k;
}
}  // namespace pixmill::kern

#else
namespace pixmill::kern {
const Kernels* avx2Kernels() {
    return nullptr;
}
}  // namespace pixmill::kern
#endif
