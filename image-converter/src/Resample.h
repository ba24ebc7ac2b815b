// Separable resampling of one plane (linear or nearest), shared by the
// resizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image-converter/PixmillTypes.h"
#include "image-converter/src/Kernels.h"

namespace pixmill {

// Source index and weight (0..256 toward index + 1) of each output sample.
void makeResampleTable(int srcN, int dstN, bool nearest, std::vector<int32_t>& idx,
                       std::vector<int16_t>& wt);

// Resamples sw x sh samples of `channels` bytes into dw x dh. Pitches in
// bytes, may be negative. False when work memory could not be had.
bool resamplePlane(const kern::Kernels& k, const uint8_t* src, ptrdiff_t srcPitch, int sw, int sh,
                   uint8_t* dst, ptrdiff_t dstPitch, int dw, int dh, int channels, bool nearest);

HRESULT resizePicture(const uint8_t* src, uint8_t* dst, const tagPicProps* sp,
                      const tagPicProps* dp, const RECT* srcRect, const RECT* dstRect, int quality,
                      uint8_t* scratch);
HRESULT resizeArgb(const uint8_t* src, uint8_t* dst, const tagPicProps* sp, const tagPicProps* dp,
                   const RECT* srcRect, const RECT* dstRect, int fieldMode);

}  // namespace pixmill
