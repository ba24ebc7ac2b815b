// Portable versions of the row kernels; the reference the SIMD versions
// must match bit for bit.
#include <cstring>

#include "image-converter/src/Kernels.h"
#include "image-converter/src/KernelsScalar.h"

namespace pixmill::kern::scalar {

// Moves rows between packed 4:2:2, planar YUV and BGRA, and blends, resamples and copies them, one
// pixel or pixel pair at a time. Two neighbouring pixels share a chroma sample, so chroma planes
// are indexed with x / 2 and an odd width still uses a last sample. Weighted means take weights
// out of 256 and add 128 before the shift to round. The functions keep no state, and scalarKernels
// gathers them into one table.
void split422(const uint8_t* src, uint8_t* y, uint8_t* c0, uint8_t* c1, int width, bool lumaFirst) {
    // Four bytes hold two pixels: luma at 0 and 2 and chroma at 1 and 3 when lumaFirst, the other
    // way round otherwise.
    const int yo = lumaFirst ? 0 : 1, co = lumaFirst ? 1 : 0;
    int x = 0;
    for (; x + 1 < width; x += 2) {
        const uint8_t* p = src + x * 2;
        y[x] = p[yo];
        y[x + 1] = p[yo + 2];
        c0[x / 2] = p[co];
        c1[x / 2] = p[co + 2];
    }
    // An odd last pixel still takes both chroma samples, so the source row must hold that whole
    // four-byte group.
    if (x < width) {
        const uint8_t* p = src + x * 2;
        y[x] = p[yo];
        c0[x / 2] = p[co];
        c1[x / 2] = p[co + 2];
    }
}

void split422Pair(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* c0,
                  uint8_t* c1, int width, bool lumaFirst) {
    const int yo = lumaFirst ? 0 : 1, co = lumaFirst ? 1 : 0;
    for (int x = 0; x < width; x += 2) {
        const uint8_t* p = src0 + x * 2;
        const uint8_t* q = src1 + x * 2;
        y0[x] = p[yo];
        y1[x] = q[yo];
        if (x + 1 < width) {
            y0[x + 1] = p[yo + 2];
            y1[x + 1] = q[yo + 2];
        }
        // The two rows' chroma is averaged with halves rounded up: 10 and 13 give 24 >> 1 = 12.
        c0[x / 2] = uint8_t((p[co] + q[co] + 1) >> 1);
        c1[x / 2] = uint8_t((p[co + 2] + q[co + 2] + 1) >> 1);
    }
}

void pack422(const uint8_t* y, const uint8_t* c0, const uint8_t* c1, uint8_t* dst, int width,
             bool lumaFirst) {
    const int yo = lumaFirst ? 0 : 1, co = lumaFirst ? 1 : 0;
    int x = 0;
    for (; x + 1 < width; x += 2) {
        uint8_t* p = dst + x * 2;
        p[yo] = y[x];
        p[yo + 2] = y[x + 1];
        p[co] = c0[x / 2];
        p[co + 2] = c1[x / 2];
    }
    if (x < width) {
        uint8_t* p = dst + x * 2;
        p[yo] = y[x];
        p[co] = c0[x / 2];
    }
}

void yuvToBgra(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) {
        yuvToBgrPixel(y[x], u[x / 2], v[x / 2], dst + x * 4);
        dst[x * 4 + 3] = 255;
    }
}

void yuvToBgraPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                   uint8_t* dst0, uint8_t* dst1, int width) {
    yuvToBgra(y0, u, v, dst0, width);
    yuvToBgra(y1, u, v, dst1, width);
}

void bgraToYuv(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
    for (int x = 0; x < width; x += 2) {
        const uint8_t* p = src + x * 4;
        // At an odd width the last pixel is paired with itself, and (c + c + 1) >> 1 gives back c.
        const uint8_t* q = (x + 1 < width) ? p + 4 : p;
        y[x] = uint8_t(lumaOf(p[0], p[1], p[2]));
        if (x + 1 < width) y[x + 1] = uint8_t(lumaOf(q[0], q[1], q[2]));
        u[x / 2] = uint8_t((cbOf(p[0], p[1], p[2]) + cbOf(q[0], q[1], q[2]) + 1) >> 1);
        v[x / 2] = uint8_t((crOf(p[0], p[1], p[2]) + crOf(q[0], q[1], q[2]) + 1) >> 1);
    }
}

void blendRows(const uint8_t* a, const uint8_t* b, uint8_t* dst, int bytes, int w) {
    if (w == 0) {
        // The pointer test lets dst be the input row itself, where memcpy would get overlapping
        // ranges.
        if (dst != a) std::memcpy(dst, a, size_t(bytes));
        return;
    }
    if (w == 256) {
        if (dst != b) std::memcpy(dst, b, size_t(bytes));
        return;
    }
    const int wa = 256 - w;
    // With a = 10, b = 20 and w = 64 this is 1920 + 1280 + 128 = 3328, and >> 8 gives 13, which is
    // 12.5 rounded up.
    for (int i = 0; i < bytes; ++i) dst[i] = uint8_t((a[i] * wa + b[i] * w + 128) >> 8);
}

void hscale4(const uint8_t* src, uint8_t* dst, int dstWidth, const int32_t* xs, const int16_t* xw) {
    for (int i = 0; i < dstWidth; ++i) {
        const uint8_t* p = src + size_t(xs[i]) * 4;
        const int w = xw[i], wa = 256 - w;
        // A zero weight copies the pixel without touching its right neighbour, so here xs may name
        // the last source pixel.
        if (w == 0) {
            std::memcpy(dst + i * 4, p, 4);
            continue;
        }
        for (int c = 0; c < 4; ++c) dst[i * 4 + c] = uint8_t((p[c] * wa + p[c + 4] * w + 128) >> 8);
    }
}

void hscale1(const uint8_t* src, uint8_t* dst, int dstWidth, const int32_t* xs, const int16_t* xw) {
    for (int i = 0; i < dstWidth; ++i) {
        const uint8_t* p = src + xs[i];
        const int w = xw[i];
        dst[i] = w == 0 ? p[0] : uint8_t((p[0] * (256 - w) + p[1] * w + 128) >> 8);
    }
}

void fastCopy(void* dst, const void* src, size_t bytes) {
    // memcpy needs valid pointers even for zero bytes, hence the test.
    if (bytes) std::memcpy(dst, src, bytes);
}

}  // namespace pixmill::kern::scalar

namespace pixmill::kern {

const Kernels& scalarKernels() {
    // Filled by position, so the order must follow the fields of Kernels. The pair conversion
    // takes two slots, as there is no separate uncached form here.
    static const Kernels k{scalar::split422,  scalar::split422Pair,  scalar::pack422,
                           scalar::yuvToBgra, scalar::yuvToBgraPair, scalar::bgraToYuv,
                           scalar::blendRows, scalar::hscale4,       scalar::hscale1,
                           scalar::fastCopy,  scalar::yuvToBgraPair};
    return k;
}

}  // namespace pixmill::kern
