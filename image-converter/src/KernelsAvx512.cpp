// AVX-512 (F and BW) versions of the 4:2:0 row-pair conversion into BGRA,
// the converter's hottest kernel; every other entry is the AVX2 one. Same
// fixed-point steps as the AVX2 code (see there), on 64 pixels at a time.
// Where AVX2 spends most of its work putting even and odd pixels back in
// order inside 128-bit lanes, the whole-register permutes (vpermt2w, or
// vpermt2b with VBMI) place every byte of four output registers at once.
// Row tails go through masked loads and stores, not the scalar code. Only
// these functions are built for AVX-512 (target attributes), and the set is
// used only where the CPU has the instructions and the OS saves the
// registers (see Dispatch.cpp).
#include "image-converter/src/Kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstring>

#define PIXMILL_AVX512 __attribute__((target("avx512f,avx512bw")))
#define PIXMILL_AVX512_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace pixmill::kern::avx512 {
namespace {

// Byte mask of the first n (0..64) lanes.
inline __mmask64 firstBytes(int n) {
    return n >= 64 ? ~__mmask64(0) : n <= 0 ? __mmask64(0) : (__mmask64(1) << n) - 1;
}

// The chroma terms of yuvToBgrPixel split as in KernelsAvx2.cpp; lane i:
// chroma sample i (32 samples, 64 pixels).
struct Chroma64 {
    __m512i whole[3], rest[3];  // B, G, R
};

PIXMILL_AVX512 inline Chroma64 chroma64(__m256i u, __m256i v) {
    const __m512i uw = _mm512_cvtepu8_epi16(u), vw = _mm512_cvtepu8_epi16(v);
    Chroma64 c;
    c.whole[0] = _mm512_sub_epi16(_mm512_add_epi16(uw, uw), _mm512_set1_epi16(272));
    c.whole[1] = _mm512_sub_epi16(_mm512_set1_epi16(112), vw);
    c.whole[2] = _mm512_sub_epi16(vw, _mm512_set1_epi16(144));
    c.rest[0] = _mm512_sub_epi16(_mm512_slli_epi16(uw, 2), _mm512_set1_epi16(1056));
    c.rest[1] = _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(uw, _mm512_set1_epi16(-100)),
                                                  _mm512_mullo_epi16(vw, _mm512_set1_epi16(48))),
                                 _mm512_set1_epi16(6112));
    // 153v alone may wrap in 16 bits; the sum does not.
    c.rest[2] =
        _mm512_sub_epi16(_mm512_mullo_epi16(vw, _mm512_set1_epi16(153)), _mm512_set1_epi16(20128));
    return c;
}

PIXMILL_AVX512 inline __m512i channelPart(__m512i y, __m512i y42, __m512i whole, __m512i rest) {
    return _mm512_add_epi16(_mm512_add_epi16(y, whole),
                            _mm512_srai_epi16(_mm512_add_epi16(y42, rest), 8));
}

// Clamped B, G and R bytes of 64 pixels of one luma row. 128-bit lane j of
// each holds pixels 16j..16j+15, the even ones first: pixel 16j + 2m + s is
// at byte 16j + 8s + m.
struct Bgr64 {
    __m512i b, g, r;
};

PIXMILL_AVX512 inline Bgr64 bgr64(__m512i yv, const Chroma64& c) {
    const __m512i yE = _mm512_and_si512(yv, _mm512_set1_epi16(0x00FF));
    const __m512i yO = _mm512_srli_epi16(yv, 8);
    const __m512i y42E = _mm512_maddubs_epi16(yv, _mm512_set1_epi16(42));
    const __m512i y42O = _mm512_maddubs_epi16(yv, _mm512_set1_epi16(42 << 8));
    Bgr64 p;
    p.b = _mm512_packus_epi16(channelPart(yE, y42E, c.whole[0], c.rest[0]),
                              channelPart(yO, y42O, c.whole[0], c.rest[0]));
    p.g = _mm512_packus_epi16(channelPart(yE, y42E, c.whole[1], c.rest[1]),
                              channelPart(yO, y42O, c.whole[1], c.rest[1]));
    p.r = _mm512_packus_epi16(channelPart(yE, y42E, c.whole[2], c.rest[2]),
                              channelPart(yO, y42O, c.whole[2], c.rest[2]));
    return p;
}

// 64 BGRA pixels in order, 16 to a register.
struct Bgra64 {
    __m512i q[4];
};

// Word indices for vpermt2w picking the (B, G) or (R, A) words of 32
// pixels out of the even-pixel (0..31) and odd-pixel (32..63) registers:
// lane L gets pixels 4L..4L+3 and 16+4L..16+4L+3 of the 32 (half: which
// 32 of the 64), so that in-lane word unpacks put them in order.
struct alignas(64) WordIndices {
    int16_t at[32];
};
constexpr WordIndices wordOrder(int half) {
    WordIndices idx{};
    for (int lane = 0; lane < 4; ++lane)
        for (int w = 0; w < 8; ++w) {
            const int p = 32 * half + (w < 4 ? 4 * lane + w : 16 + 4 * lane + (w - 4));
            const int j = p >> 4, q = p & 15;
            idx.at[lane * 8 + w] = int16_t((q & 1) * 32 + 8 * j + (q >> 1));
        }
    return idx;
}
constexpr WordIndices kWordOrder[2] = {wordOrder(0), wordOrder(1)};

struct WordOrder {
    __m512i lo, hi;
};

PIXMILL_AVX512 inline WordOrder wordOrders() {
    return {_mm512_load_si512(kWordOrder[0].at), _mm512_load_si512(kWordOrder[1].at)};
}

PIXMILL_AVX512 inline Bgra64 interleave(const Bgr64& p, const WordOrder& o) {
    const __m512i alpha = _mm512_set1_epi8(char(0xFF));
    const __m512i bgE = _mm512_unpacklo_epi8(p.b, p.g), bgO = _mm512_unpackhi_epi8(p.b, p.g);
    const __m512i raE = _mm512_unpacklo_epi8(p.r, alpha), raO = _mm512_unpackhi_epi8(p.r, alpha);
    const __m512i bg0 = _mm512_permutex2var_epi16(bgE, o.lo, bgO);
    const __m512i bg1 = _mm512_permutex2var_epi16(bgE, o.hi, bgO);
    const __m512i ra0 = _mm512_permutex2var_epi16(raE, o.lo, raO);
    const __m512i ra1 = _mm512_permutex2var_epi16(raE, o.hi, raO);
    return {{_mm512_unpacklo_epi16(bg0, ra0), _mm512_unpackhi_epi16(bg0, ra0),
             _mm512_unpacklo_epi16(bg1, ra1), _mm512_unpackhi_epi16(bg1, ra1)}};
}

// With VBMI: byte indices for vpermt2b building output register k from b
// (first source) and the G and R lanes of k's 32 pixels (second source,
// lanes G, G, R, R); alpha positions hold 0xFF and are masked off, so the
// index byte itself is kept.
struct alignas(64) ByteIndices {
    uint8_t at[64];
};
constexpr ByteIndices byteOrder(int k) {
    ByteIndices idx{};
    for (int q = 0; q < 16; ++q) {
        const int at = 8 * (q & 1) + (q >> 1);
        idx.at[4 * q] = uint8_t(16 * k + at);
        idx.at[4 * q + 1] = uint8_t(64 + 16 * (k & 1) + at);
        idx.at[4 * q + 2] = uint8_t(96 + 16 * (k & 1) + at);
        idx.at[4 * q + 3] = 0xFF;
    }
    return idx;
}
constexpr ByteIndices kByteOrder[4] = {byteOrder(0), byteOrder(1), byteOrder(2), byteOrder(3)};

struct ByteOrder {
    __m512i k[4];
    __m512i lanes01, lanes23;  // qword indices: lanes 0, 1 (2, 3) of G, then of R
};

PIXMILL_AVX512 inline ByteOrder byteOrders() {
    return {{_mm512_load_si512(kByteOrder[0].at), _mm512_load_si512(kByteOrder[1].at),
             _mm512_load_si512(kByteOrder[2].at), _mm512_load_si512(kByteOrder[3].at)},
            _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0),
            _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4)};
}

constexpr __mmask64 kColourBytes = 0x7777777777777777ull;

PIXMILL_AVX512_VBMI inline Bgra64 interleaveVbmi(const Bgr64& p, const ByteOrder& o) {
    const __m512i gr01 = _mm512_permutex2var_epi64(p.g, o.lanes01, p.r);
    const __m512i gr23 = _mm512_permutex2var_epi64(p.g, o.lanes23, p.r);
    return {{_mm512_mask2_permutex2var_epi8(p.b, o.k[0], kColourBytes, gr01),
             _mm512_mask2_permutex2var_epi8(p.b, o.k[1], kColourBytes, gr01),
             _mm512_mask2_permutex2var_epi8(p.b, o.k[2], kColourBytes, gr23),
             _mm512_mask2_permutex2var_epi8(p.b, o.k[3], kColourBytes, gr23)}};
}

template <bool Uncached>
PIXMILL_AVX512 inline void store(uint8_t* dst, const Bgra64& o) {
    for (int i = 0; i < 4; ++i) {
        if constexpr (Uncached)
            _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + 64 * i), o.q[i]);
        else
            _mm512_storeu_si512(dst + 64 * i, o.q[i]);
    }
}

// The last n (1..63) pixels of both rows, read and written through masks.
PIXMILL_AVX512 void pairTail(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                             const uint8_t* v, uint8_t* dst0, uint8_t* dst1, int n,
                             const WordOrder& o) {
    // The chroma through a copy: a masked 256-bit load would need AVX-512 VL.
    alignas(32) uint8_t cu[32] = {}, cv[32] = {};
    std::memcpy(cu, u, size_t(n + 1) / 2);
    std::memcpy(cv, v, size_t(n + 1) / 2);
    const __mmask64 luma = firstBytes(n);
    const Chroma64 c = chroma64(_mm256_load_si256(reinterpret_cast<const __m256i*>(cu)),
                                _mm256_load_si256(reinterpret_cast<const __m256i*>(cv)));
    const Bgra64 a = interleave(bgr64(_mm512_maskz_loadu_epi8(luma, y0), c), o);
    const Bgra64 b = interleave(bgr64(_mm512_maskz_loadu_epi8(luma, y1), c), o);
    for (int i = 0; i < 4; ++i) {
        const __mmask64 m = firstBytes(4 * n - 64 * i);
        _mm512_mask_storeu_epi8(dst0 + 64 * i, m, a.q[i]);
        _mm512_mask_storeu_epi8(dst1 + 64 * i, m, b.q[i]);
    }
}

PIXMILL_AVX512 inline __m256i load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

template <bool Uncached>
PIXMILL_AVX512 void pairRows(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                             const uint8_t* v, uint8_t* dst0, uint8_t* dst1, int width) {
    const WordOrder o = wordOrders();
    int x = 0;
    for (; x + 64 <= width; x += 64) {
        const Chroma64 c = chroma64(load32(u + x / 2), load32(v + x / 2));
        store<Uncached>(dst0 + x * 4, interleave(bgr64(_mm512_loadu_si512(y0 + x), c), o));
        store<Uncached>(dst1 + x * 4, interleave(bgr64(_mm512_loadu_si512(y1 + x), c), o));
    }
    if (x < width)
        pairTail(y0 + x, y1 + x, u + x / 2, v + x / 2, dst0 + x * 4, dst1 + x * 4, width - x, o);
    if constexpr (Uncached) _mm_sfence();
}

template <bool Uncached>
PIXMILL_AVX512_VBMI void pairRowsVbmi(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                      const uint8_t* v, uint8_t* dst0, uint8_t* dst1, int width) {
    const ByteOrder o = byteOrders();
    int x = 0;
    for (; x + 64 <= width; x += 64) {
        const Chroma64 c = chroma64(load32(u + x / 2), load32(v + x / 2));
        store<Uncached>(dst0 + x * 4, interleaveVbmi(bgr64(_mm512_loadu_si512(y0 + x), c), o));
        store<Uncached>(dst1 + x * 4, interleaveVbmi(bgr64(_mm512_loadu_si512(y1 + x), c), o));
    }
    if (x < width)
        pairTail(y0 + x, y1 + x, u + x / 2, v + x / 2, dst0 + x * 4, dst1 + x * 4, width - x,
                 wordOrders());
    if constexpr (Uncached) _mm_sfence();
}

bool onLine(const uint8_t* a, const uint8_t* b) {
    return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & 63) == 0;
}

void yuvToBgraPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                   uint8_t* dst0, uint8_t* dst1, int width) {
    pairRows<false>(y0, y1, u, v, dst0, dst1, width);
}

// Non-temporal 64-byte stores need rows on 64 bytes; others go through the
// AVX2 kernel, which streams rows on 32 bytes.
void yuvToBgraPairUncached(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                           uint8_t* dst0, uint8_t* dst1, int width) {
    if (onLine(dst0, dst1))
        pairRows<true>(y0, y1, u, v, dst0, dst1, width);
    else
        avx2Kernels()->yuvToBgraPairUncached(y0, y1, u, v, dst0, dst1, width);
}

void yuvToBgraPairVbmi(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                       uint8_t* dst0, uint8_t* dst1, int width) {
    pairRowsVbmi<false>(y0, y1, u, v, dst0, dst1, width);
}

void yuvToBgraPairUncachedVbmi(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                               const uint8_t* v, uint8_t* dst0, uint8_t* dst1, int width) {
    if (onLine(dst0, dst1))
        pairRowsVbmi<true>(y0, y1, u, v, dst0, dst1, width);
    else
        avx2Kernels()->yuvToBgraPairUncached(y0, y1, u, v, dst0, dst1, width);
}

Kernels withPairs(const Kernels& base, decltype(Kernels::yuvToBgraPair) pair,
                  decltype(Kernels::yuvToBgraPairUncached) uncached) {
    Kernels k = base;
    k.yuvToBgraPair = pair;
    k.yuvToBgraPairUncached = uncached;
    return k;
}

}  // namespace
}  // namespace pixmill::kern::avx512

namespace pixmill::kern {
const Kernels* avx512Kernels(bool vbmi) {
    const Kernels* base = avx2Kernels();
    if (!base) return nullptr;
    static const Kernels plain =
        avx512::withPairs(*base, avx512::yuvToBgraPair, avx512::yuvToBgraPairUncached);
    static const Kernels withVbmi =
        avx512::withPairs(*base, avx512::yuvToBgraPairVbmi, avx512::yuvToBgraPairUncachedVbmi);
    return vbmi ? &withVbmi : &plain;
}
}  // namespace pixmill::kern

#else
namespace pixmill::kern {
const Kernels* avx512Kernels(bool) {
    return nullptr;
}
}  // namespace pixmill::kern
#endif
