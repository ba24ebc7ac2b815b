// SSE2 versions of the row kernels. Each computes exactly what its scalar
// twin computes (same fixed-point steps, same rounding) and leaves the
// remainder that does not fill a vector step to the scalar code.
#include "image-converter/src/Kernels.h"
#include "image-converter/src/KernelsScalar.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include <cstring>

namespace pixmill::kern::sse2 {
namespace {

// Converts, blends and resamples rows in 128-bit steps: 16 pixels for 4:2:2 and BGRA output, 8 for
// BGRA input, 16 bytes for blending and two output pixels for scaling. Colour and weight products
// are formed in 16-bit lanes, and results are packed back to bytes with saturation. Loads and
// stores accept unaligned addresses except the streaming ones in fastCopy, which aligns its
// destination first. Full conversion steps end on an even pixel, so the scalar tail starts at a
// whole chroma sample x / 2. sse2Kernels hands the functions out as a table, or null on other
// processors.
inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void store8(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
inline void store4(uint8_t* p, __m128i v) {
    // memcpy writes exactly four bytes at any address, with no alignment or aliasing demands on p.
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

void split422(const uint8_t* src, uint8_t* y, uint8_t* c0, uint8_t* c1, int width, bool lumaFirst) {
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    const __m128i lowWord = _mm_set1_epi32(0x0000FFFF);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a = load(src + x * 2), b = load(src + x * 2 + 16);
        __m128i ya, yb, ca, cb;
        if (lumaFirst) {
            // Each 16-bit lane holds one luma and one chroma byte, the one at the lower address in
            // the low half; the mask takes that one and the shift by 8 the other.
            ya = _mm_and_si128(a, lowByte);
            yb = _mm_and_si128(b, lowByte);
            ca = _mm_srli_epi16(a, 8);
            cb = _mm_srli_epi16(b, 8);
        } else {
            ya = _mm_srli_epi16(a, 8);
            yb = _mm_srli_epi16(b, 8);
            ca = _mm_and_si128(a, lowByte);
            cb = _mm_and_si128(b, lowByte);
        }
        store(y + x, _mm_packus_epi16(ya, yb));
        // ca and cb hold c0 c1 c0 c1 ... as words, so each 32-bit lane is one pair: the mask
        // leaves its c0, the shift by 16 below its c1. The signed pack cannot saturate, as the
        // values are at most 255.
        const __m128i first =
            _mm_packs_epi32(_mm_and_si128(ca, lowWord), _mm_and_si128(cb, lowWord));
        const __m128i second = _mm_packs_epi32(_mm_srli_epi32(ca, 16), _mm_srli_epi32(cb, 16));
        // Sixteen pixels give eight samples per plane; the pack doubles them and only the low
        // eight bytes are stored.
        store8(c0 + x / 2, _mm_packus_epi16(first, first));
        store8(c1 + x / 2, _mm_packus_epi16(second, second));
    }
    if (x < width)
        scalar::split422(src + x * 2, y + x, c0 + x / 2, c1 + x / 2, width - x, lumaFirst);
}

// Luma bytes of 16 packed pixels (two loads) in order.
inline __m128i lumaOf16(__m128i a, __m128i b, bool lumaFirst) {
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    if (lumaFirst) return _mm_packus_epi16(_mm_and_si128(a, lowByte), _mm_and_si128(b, lowByte));
    return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}

void split422Pair(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* c0,
                  uint8_t* c1, int width, bool lumaFirst) {
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a0 = load(src0 + x * 2), b0 = load(src0 + x * 2 + 16);
        const __m128i a1 = load(src1 + x * 2), b1 = load(src1 + x * 2 + 16);
        store(y0 + x, lumaOf16(a0, b0, lumaFirst));
        store(y1 + x, lumaOf16(a1, b1, lumaFirst));
        // The rounded byte mean is exactly (a + b + 1) >> 1; luma lanes of
        // the mean are dropped below.
        const __m128i ma = _mm_avg_epu8(a0, a1), mb = _mm_avg_epu8(b0, b1);
        // The mean was taken over whole registers, so the chroma is picked afterwards: the high
        // byte of each word if luma leads, else the low one.
        const __m128i ca = lumaFirst ? _mm_srli_epi16(ma, 8) : _mm_and_si128(ma, lowByte);
        const __m128i cb = lumaFirst ? _mm_srli_epi16(mb, 8) : _mm_and_si128(mb, lowByte);
        // ca, cb: c0 c1 c0 c1 ... as words; split the pairs.
        const __m128i c = _mm_packus_epi16(ca, cb);  // c0 c1 c0 c1 ... bytes
        const __m128i first = _mm_and_si128(c, lowByte), second = _mm_srli_epi16(c, 8);
        store8(c0 + x / 2, _mm_packus_epi16(first, first));
        store8(c1 + x / 2, _mm_packus_epi16(second, second));
    }
    if (x < width)
        scalar::split422Pair(src0 + x * 2, src1 + x * 2, y0 + x, y1 + x, c0 + x / 2, c1 + x / 2,
                             width - x, lumaFirst);
}

void pack422(const uint8_t* y, const uint8_t* c0, const uint8_t* c1, uint8_t* dst, int width,
             bool lumaFirst) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i yv = load(y + x);
        // uv is c0 c1 c0 c1 ... for 16 pixels. Unpacking luma with it gives y0 c0 y1 c1, and
        // swapping the operands gives c0 y0 c1 y1, so operand order alone sets the layout.
        const __m128i uv = _mm_unpacklo_epi8(load8(c0 + x / 2), load8(c1 + x / 2));
        if (lumaFirst) {
            store(dst + x * 2, _mm_unpacklo_epi8(yv, uv));
            store(dst + x * 2 + 16, _mm_unpackhi_epi8(yv, uv));
        } else {
            store(dst + x * 2, _mm_unpacklo_epi8(uv, yv));
            store(dst + x * 2 + 16, _mm_unpackhi_epi8(uv, yv));
        }
    }
    if (x < width)
        scalar::pack422(y + x, c0 + x / 2, c1 + x / 2, dst + x * 2, width - x, lumaFirst);
}

// yuvToBgrPixel in 16-bit lanes, split as the AVX2 kernel explains
// (KernelsAvx2.cpp): B = y + (2d - 16) + ((42y + 4d - 544) >> 8), G = y +
// (-e - 16) + ((42y - 100d + 48e - 544) >> 8), R = y + (e - 16) + ((42y +
// 153e - 544) >> 8), exact in int16.
struct Chroma16 {
    // Index 0 is B, 1 is G and 2 is R. whole is added to y as it is, while rest joins 42y before
    // the shift by 8.
    __m128i wholeLo[3], wholeHi[3], restLo[3], restHi[3];  // pixels 0-7, 8-15
};

// Folds the offsets of d = u - 128 and e = v - 128 into constants, so 2d - 16 becomes 2u - 272 and
// 4d - 544 becomes 4u - 1056. Unsplit, B would be (298(y - 16) + 516d + 128) >> 8, where 298y
// alone reaches 75990 and overflows 16 bits; the multiples of 256 are therefore taken out of the
// shift.
inline Chroma16 chroma16(const uint8_t* u, const uint8_t* v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i uw = _mm_unpacklo_epi8(load8(u), zero), vw = _mm_unpacklo_epi8(load8(v), zero);
    const __m128i whole[3] = {
        _mm_sub_epi16(_mm_add_epi16(uw, uw), _mm_set1_epi16(272)),
        _mm_sub_epi16(_mm_set1_epi16(112), vw),
        _mm_sub_epi16(vw, _mm_set1_epi16(144)),
    };
    // 153v reaches 39015 and wraps in int16, but subtracting 20128 wraps it back to at most 18887.
    // With 42y added, at most 10710, the sum is 29597 and still fits.
    const __m128i rest[3] = {
        _mm_sub_epi16(_mm_slli_epi16(uw, 2), _mm_set1_epi16(1056)),
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(uw, _mm_set1_epi16(-100)),
                                    _mm_mullo_epi16(vw, _mm_set1_epi16(48))),
                      _mm_set1_epi16(6112)),
        _mm_sub_epi16(_mm_mullo_epi16(vw, _mm_set1_epi16(153)), _mm_set1_epi16(20128)),
    };
    Chroma16 c;
    // Unpacking a register with itself doubles every sample, c0 c0 c1 c1 ..., so both pixels of a
    // pair get the same terms.
    for (int i = 0; i < 3; ++i) {
        c.wholeLo[i] = _mm_unpacklo_epi16(whole[i], whole[i]);
        c.wholeHi[i] = _mm_unpackhi_epi16(whole[i], whole[i]);
        c.restLo[i] = _mm_unpacklo_epi16(rest[i], rest[i]);
        c.restHi[i] = _mm_unpackhi_epi16(rest[i], rest[i]);
    }
    return c;
}

inline __m128i channel16(__m128i yLo, __m128i yHi, __m128i y42Lo, __m128i y42Hi, const Chroma16& c,
                         int i) {
    // The shift must be arithmetic because the sum can be negative: for B, y = 0 and u = 128 give
    // -544 >> 8 = -3, then 0 - 16 - 3 = -19, which the saturating pack turns into 0. With y = 235
    // it is 235 - 16 + (9326 >> 8) = 255.
    const __m128i lo = _mm_add_epi16(_mm_add_epi16(yLo, c.wholeLo[i]),
                                     _mm_srai_epi16(_mm_add_epi16(y42Lo, c.restLo[i]), 8));
    const __m128i hi = _mm_add_epi16(_mm_add_epi16(yHi, c.wholeHi[i]),
                                     _mm_srai_epi16(_mm_add_epi16(y42Hi, c.restHi[i]), 8));
    return _mm_packus_epi16(lo, hi);
}

inline void bgra16(const uint8_t* y, const Chroma16& c, uint8_t* dst) {
    const __m128i zero = _mm_setzero_si128(), k42 = _mm_set1_epi16(42);
    const __m128i yv = load(y);
    const __m128i yLo = _mm_unpacklo_epi8(yv, zero), yHi = _mm_unpackhi_epi8(yv, zero);
    const __m128i y42Lo = _mm_mullo_epi16(yLo, k42), y42Hi = _mm_mullo_epi16(yHi, k42);
    const __m128i b = channel16(yLo, yHi, y42Lo, y42Hi, c, 0);
    const __m128i g = channel16(yLo, yHi, y42Lo, y42Hi, c, 1);
    const __m128i r = channel16(yLo, yHi, y42Lo, y42Hi, c, 2);
    const __m128i alpha = _mm_set1_epi8(char(0xFF));
    // Unpacking bytes gives B G and R A words, and unpacking those words gives B G R A for each
    // pixel. The low and high halves are taken in turn, so the four stores cover pixels 0-3, 4-7,
    // 8-11 and 12-15.
    const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i raLo = _mm_unpacklo_epi8(r, alpha), raHi = _mm_unpackhi_epi8(r, alpha);
    store(dst, _mm_unpacklo_epi16(bgLo, raLo));
    store(dst + 16, _mm_unpackhi_epi16(bgLo, raLo));
    store(dst + 32, _mm_unpacklo_epi16(bgHi, raHi));
    store(dst + 48, _mm_unpackhi_epi16(bgHi, raHi));
}

void yuvToBgra(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) bgra16(y + x, chroma16(u + x / 2, v + x / 2), dst + x * 4);
    if (x < width) scalar::yuvToBgra(y + x, u + x / 2, v + x / 2, dst + x * 4, width - x);
}

void yuvToBgraPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                   uint8_t* dst0, uint8_t* dst1, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // Both rows use the same chroma row, so its terms are worked out once and applied twice;
        // that is the saving over two yuvToBgra calls.
        const Chroma16 c = chroma16(u + x / 2, v + x / 2);
        bgra16(y0 + x, c, dst0 + x * 4);
        bgra16(y1 + x, c, dst1 + x * 4);
    }
    if (x < width) {
        scalar::yuvToBgra(y0 + x, u + x / 2, v + x / 2, dst0 + x * 4, width - x);
        scalar::yuvToBgra(y1 + x, u + x / 2, v + x / 2, dst1 + x * 4, width - x);
    }
}

void bgraToYuv(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
    const __m128i low8 = _mm_set1_epi32(0xFF), lowWord = _mm_set1_epi32(0xFFFF);
    const __m128i one32 = _mm_set1_epi32(1);
    const __m128i k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128);
    const __m128i yR = _mm_set1_epi16(66), yG = _mm_set1_epi16(129), yB = _mm_set1_epi16(25);
    const __m128i uR = _mm_set1_epi16(-38), uG = _mm_set1_epi16(-74), uB = _mm_set1_epi16(112);
    const __m128i vR = _mm_set1_epi16(112), vG = _mm_set1_epi16(-94), vB = _mm_set1_epi16(-18);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i p0 = load(src + x * 4), p1 = load(src + x * 4 + 16);
        // Bytes 0, 1 and 2 of each 32-bit pixel are B, G and R; alpha is ignored. Packing two
        // registers of four pixels gives eight words in pixel order.
        const __m128i b = _mm_packs_epi32(_mm_and_si128(p0, low8), _mm_and_si128(p1, low8));
        const __m128i g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), low8),
                                          _mm_and_si128(_mm_srli_epi32(p1, 8), low8));
        const __m128i r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), low8),
                                          _mm_and_si128(_mm_srli_epi32(p1, 16), low8));
        // Luma: the sum stays below 65536, so 16-bit wrap-around is exact.
        const __m128i ys =
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, yR), _mm_mullo_epi16(g, yG)),
                          _mm_add_epi16(_mm_mullo_epi16(b, yB), k128));
        // The shift is logical because white gives 220 * 255 + 128 = 56228, which would be
        // negative as a signed word. 56228 >> 8 = 219, and adding 16 gives 235.
        const __m128i yy = _mm_add_epi16(_mm_srli_epi16(ys, 8), k16);
        store8(y + x, _mm_packus_epi16(yy, yy));
        // Chroma per pixel fits in signed 16 bits, then the mean of each pair.
        const __m128i us =
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, uR), _mm_mullo_epi16(g, uG)),
                          _mm_add_epi16(_mm_mullo_epi16(b, uB), k128));
        const __m128i vs =
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, vR), _mm_mullo_epi16(g, vG)),
                          _mm_add_epi16(_mm_mullo_epi16(b, vB), k128));
        // These sums are signed, from -28432 to 28688, so the shift is arithmetic. Adding 128
        // brings the result to 16..240, and the pair mean below relies on no word being negative.
        const __m128i uu = _mm_add_epi16(_mm_srai_epi16(us, 8), k128);
        const __m128i vv = _mm_add_epi16(_mm_srai_epi16(vs, 8), k128);
        // Each 32-bit lane has the even pixel in its low word and the odd one in its high word.
        // Halving their sum plus 1 rounds as the scalar code does: 100 and 103 give 102.
        const __m128i um = _mm_srli_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_and_si128(uu, lowWord), _mm_srli_epi32(uu, 16)), one32),
            1);
        const __m128i vm = _mm_srli_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_and_si128(vv, lowWord), _mm_srli_epi32(vv, 16)), one32),
            1);
        const __m128i u16 = _mm_packs_epi32(um, um), v16 = _mm_packs_epi32(vm, vm);
        // Eight pixels make four chroma samples, so only four bytes may be written.
        store4(u + x / 2, _mm_packus_epi16(u16, u16));
        store4(v + x / 2, _mm_packus_epi16(v16, v16));
    }
    if (x < width) scalar::bgraToYuv(src + x * 4, y + x, u + x / 2, v + x / 2, width - x);
}

void blendRows(const uint8_t* a, const uint8_t* b, uint8_t* dst, int bytes, int w) {
    // The end weights are plain copies, and the scalar code also copes with dst being the copied
    // row.
    if (w == 0 || w == 256) {
        scalar::blendRows(a, b, dst, bytes, w);
        return;
    }
    const __m128i zero = _mm_setzero_si128(), k128 = _mm_set1_epi16(128);
    const __m128i wa = _mm_set1_epi16(int16_t(256 - w)), wb = _mm_set1_epi16(int16_t(w));
    int i = 0;
    for (; i + 16 <= bytes; i += 16) {
        // Both inputs are loaded before the store, so dst may be exactly a or b.
        const __m128i va = load(a + i), vb = load(b + i);
        // a * (256 - w) + b * w + 128 < 65536: exact in unsigned 16 bits.
        const __m128i lo = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                                        _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb)),
                          k128),
            8);
        const __m128i hi = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                                        _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb)),
                          k128),
            8);
        store(dst + i, _mm_packus_epi16(lo, hi));
    }
    if (i < bytes) scalar::blendRows(a + i, b + i, dst + i, bytes - i, w);
}

// Mixes the pixel at p with the one after it, w out of 256 being the weight of the second. The
// four channels come back as 16-bit values in the low half of the register.
inline __m128i lerpPixel(const uint8_t* p, int w) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i px = _mm_unpacklo_epi8(load8(p), zero);
    const int16_t wa = int16_t(256 - w), wb = int16_t(w);
    // _mm_set_epi16 lists the highest lane first, so wa falls on the left pixel in lanes 0-3 and
    // wb on the right one in lanes 4-7.
    const __m128i prod = _mm_mullo_epi16(px, _mm_set_epi16(wb, wb, wb, wb, wa, wa, wa, wa));
    // Moving prod down by 8 bytes lines the right pixel's products up with the left one's. Their
    // sum peaks at 255 * 256 + 128 = 65408, which needs the logical shift. Lanes 4-7 hold
    // leftovers, not part of the result.
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(prod, _mm_srli_si128(prod, 8)), _mm_set1_epi16(128)), 8);
}

void hscale4(const uint8_t* src, uint8_t* dst, int dstWidth, const int32_t* xs, const int16_t* xw) {
    int i = 0;
    for (; i + 2 <= dstWidth; i += 2) {
        const __m128i a = lerpPixel(src + size_t(xs[i]) * 4, xw[i]);
        const __m128i b = lerpPixel(src + size_t(xs[i + 1]) * 4, xw[i + 1]);
        // Joining the low halves drops the leftover lanes of lerpPixel and leaves two whole
        // pixels.
        const __m128i ab = _mm_unpacklo_epi64(a, b);
        store8(dst + i * 4, _mm_packus_epi16(ab, ab));
    }
    // src is not advanced, because xs holds positions counted from the start of the source row;
    // only the output and the two tables move on.
    if (i < dstWidth) scalar::hscale4(src, dst + i * 4, dstWidth - i, xs + i, xw + i);
}

void fastCopy(void* dstv, const void* srcv, size_t n) {
    auto* dst = static_cast<uint8_t*>(dstv);
    const auto* src = static_cast<const uint8_t*>(srcv);
    // Short copies skip the alignment work. The limit also means that n is larger than any head
    // below, so n - head cannot wrap around.
    if (n < 128) {
        if (n) std::memcpy(dst, src, n);
        return;
    }
    // Bytes up to the next 16-byte boundary of dst, which _mm_stream_si128 requires: an address
    // ending in 5 needs 11, and the outer & 15 turns 16 into 0 when dst is already aligned. The
    // source may stay unaligned.
    const size_t head = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
    if (head) std::memcpy(dst, src, head);
    dst += head;
    src += head;
    n -= head;
    // For n = 128 and a head of 11, 117 bytes remain: 7 blocks of 16 and a tail of 5.
    const size_t blocks = n / 16;
    for (size_t i = 0; i < blocks; ++i)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i * 16), load(src + i * 16));
    if (n % 16) std::memcpy(dst + blocks * 16, src + blocks * 16, n % 16);
    // Streaming stores are weakly ordered: fence so a thread told that the
    // copy is done sees every byte of it.
    _mm_sfence();
}

}  // namespace
}  // namespace pixmill::kern::sse2

namespace pixmill::kern {
const Kernels* sse2Kernels() {
    // The entries go by position, in the field order of Kernels. hscale1 is the scalar function,
    // and the uncached pair slot repeats the ordinary one, so no conversion here streams its
    // output.
    static const Kernels k{sse2::split422,  sse2::split422Pair,  sse2::pack422,
                           sse2::yuvToBgra, sse2::yuvToBgraPair, sse2::bgraToYuv,
                           sse2::blendRows, sse2::hscale4,       scalar::hscale1,
                           sse2::fastCopy,  sse2::yuvToBgraPair};
    return &k;
}
}  // namespace pixmill::kern

#else
namespace pixmill::kern {
// Without x86 there is no table, so callers must test for null before using it.
const Kernels* sse2Kernels() {
    return nullptr;
}
}  // namespace pixmill::kern
#endif
