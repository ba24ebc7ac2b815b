// Scalar row kernels, also used by the SIMD versions for their tails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixmill::kern::scalar {

// Declares the plain C++ row functions so that vector code can call them directly for what its
// last full step leaves over. The caller advances the pointers to that place and passes the
// remaining length; where chroma is shared, the start must be an even pixel.
void split422(const uint8_t* src, uint8_t* y, uint8_t* c0, uint8_t* c1, int width, bool lumaFirst);
void split422Pair(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* c0,
                  uint8_t* c1, int width, bool lumaFirst);
void pack422(const uint8_t* y, const uint8_t* c0, const uint8_t* c1, uint8_t* dst, int width,
             bool lumaFirst);
void yuvToBgra(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width);
void yuvToBgraPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                   uint8_t* dst0, uint8_t* dst1, int width);
void bgraToYuv(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width);
// w is the weight of b out of 256: 0 gives a, 256 gives b.
void blendRows(const uint8_t* a, const uint8_t* b, uint8_t* dst, int bytes, int w);
void hscale4(const uint8_t* src, uint8_t* dst, int dstWidth, const int32_t* xs, const int16_t* xw);
void hscale1(const uint8_t* src, uint8_t* dst, int dstWidth, const int32_t* xs, const int16_t* xw);
void fastCopy(void* dst, const void* src, size_t bytes);

}  // namespace pixmill::kern::scalar
