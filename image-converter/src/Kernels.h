// Row kernels behind the CPU operations. Every kernel has a scalar version
// and, where it pays, an SSE2 one that computes bit-identical results; the
// SSE2 versions hand their tail to the scalar code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image-converter/PixmillSimd.h"

namespace pixmill::kern {

// Colour matrix (BT.601, video range) in 8-bit fixed point. The same
// coefficients serve every YCbCr <-> RGB direction.
inline uint8_t clamp8(int v) {
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline void yuvToBgrPixel(int y, int u, int v, uint8_t* out) {
    const int c = y - 16, d = u - 128, e = v - 128;
    out[0] = clamp8((298 * c + 516 * d + 128) >> 8);
    out[1] = clamp8((298 * c - 100 * d - 208 * e + 128) >> 8);
    out[2] = clamp8((298 * c + 409 * e + 128) >> 8);
}
inline int lumaOf(int b, int g, int r) {
    return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
}
inline int cbOf(int b, int g, int r) {
    return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
}
inline int crOf(int b, int g, int r) {
    return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
}

struct Kernels {
    // Packed 4:2:2 row -> luma (width bytes) and the two chroma samples of
    // each pair in byte order (c0 first, c1 second; (width + 1) / 2 each).
    // lumaFirst: Y C Y C (YUY2, YVYU); else C Y C Y (UYVY).
    void (*split422)(const uint8_t* src, uint8_t* y, uint8_t* c0, uint8_t* c1, int width,
                     bool lumaFirst);
    // Two packed 4:2:2 rows -> the luma of each and one chroma row that is
    // the rounded mean of theirs ((a + b + 1) >> 1): a 4:2:0 row pair.
    void (*split422Pair)(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1,
                         uint8_t* c0, uint8_t* c1, int width, bool lumaFirst);
    // Inverse of split422. An odd width writes the last luma and c0 only.
    void (*pack422)(const uint8_t* y, const uint8_t* c0, const uint8_t* c1, uint8_t* dst, int width,
                    bool lumaFirst);
    // Planar row (chroma at half width) -> BGRA, alpha 255.
    void (*yuvToBgra)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                      int width);
    // Two luma rows sharing one chroma row (a 4:2:0 row pair) -> two BGRA
    // rows; the same as two yuvToBgra calls.
    void (*yuvToBgraPair)(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                          uint8_t* dst0, uint8_t* dst1, int width);
    // BGRA row -> luma per pixel, chroma per pair (mean of the pair's chroma).
    void (*bgraToYuv)(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width);
    // dst = (a * (256 - w) + b * w + 128) >> 8 per byte, w in 0..256.
    void (*blendRows)(const uint8_t* a, const uint8_t* b, uint8_t* dst, int bytes, int w);
    // Horizontal linear resampling of a 4-channel row: output pixel i mixes
    // source pixels xs[i] and xs[i] + 1 by weight xw[i] (0..256).
    void (*hscale4)(const uint8_t* src, uint8_t* dst, int dstWidth, const int32_t* xs,
                    const int16_t* xw);
    // Same for 1-channel rows.
    void (*hscale1)(const uint8_t* src, uint8_t* dst, int dstWidth, const int32_t* xs,
                    const int16_t* xw);
    // Bulk copy of non-overlapping memory (non-temporal stores where SIMD).
    void (*fastCopy)(void* dst, const void* src, size_t bytes);
    // yuvToBgraPair for a picture too large to stay in cache until it is
    // read: the rows are written past the caches (non-temporal stores) where
    // the set has them and both rows start on 32 bytes, which spares reading
    // every destination line in before it is overwritten. The stores are
    // fenced before the call returns, as plain ones would be seen.
    void (*yuvToBgraPairUncached)(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                  const uint8_t* v, uint8_t* dst0, uint8_t* dst1, int width);
};

const Kernels& scalarKernels();
const Kernels* sse2Kernels();  // null when not built for this CPU family
const Kernels* avx2Kernels();  // null when not built for this CPU family
// null when not built for this CPU family; vbmi: the set whose row-pair
// conversion needs AVX-512 VBMI as well as F and BW.
const Kernels* avx512Kernels(bool vbmi);
const Kernels& kernelsFor(SimdLevel level);
// The set in use (see PixmillSimd.h).
const Kernels& active();

}  // namespace pixmill::kern
