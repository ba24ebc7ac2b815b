// Internal entry points of the CPU operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image-converter/PixmillTypes.h"

namespace pixmill {

// blendWith: a second 4:2:0 picture of the source's layout whose bytes are
// blended into the source's (weight of blendWith in 1/256) as each row is
// read; only for 4:2:0 into 32-bit RGB (kENotImpl otherwise). srcPlanes and
// blendPlanes: a 4:2:0 source (and the picture blended in) read from planes
// of their own instead of from src and blendWith.
HRESULT convertPicture(const uint8_t* src, uint8_t* dst, const tagPicProps* sp,
                       const tagPicProps* dp, const RECT* srcRect, const RECT* dstRect,
                       uint8_t* scratch, const uint8_t* blendWith = nullptr, int blendWeight = 0,
                       const tagPlanes420* srcPlanes = nullptr,
                       const tagPlanes420* blendPlanes = nullptr, bool finishedMix = false);

}  // namespace pixmill

namespace pixmill {
struct Layout;
// Size of the scratch block a caller provides: max height x the largest
// width or pitch (rounded up to 8) x 8 bytes.
size_t scratchBytes(const Layout& a, const Layout& b);
}  // namespace pixmill
