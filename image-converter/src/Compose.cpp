// Composition of whole BGRA pictures on the CPU, giving (within one step of
// rounding) what the layer mixer and the cross-fade transition draw on the
// GPU: where the GL renderer is a software one, these are far cheaper than
// the passes it emulates, and need no upload or read-back.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "image-converter/Pixmill.h"
#include "image-converter/src/Kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace pixmill;

namespace {

// Pixels handled per step: opaque steps go through the SIMD kernels, the
// others pixel by pixel with the alpha arithmetic.
constexpr size_t kStep = 2048;

bool opaqueRun(const uint8_t* bgra, size_t pixels) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    __m128i all = alpha;
    for (; i + 4 <= pixels; i += 4)
        all = _mm_and_si128(all, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + i * 4)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, alpha), alpha)) != 0xFFFF)
        return false;
#endif
    for (; i < pixels; ++i)
        if (bgra[i * 4 + 3] != 255) return false;
    return true;
}

// Rounded v / 255 for v in 0..255 x 255 x 2.
inline uint8_t div255(uint32_t v) {
    return uint8_t(std::min<uint32_t>(255, (v + 127) / 255));
}

}  // namespace

HRESULT CPixmill::Img_DissolveARGB(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t pixels,
                                   float progress) {
    if (!a || !b || !dst) return kEInvalidArg;
    // A progress a little past either end (the transition's channel rounds
    // up) carries on the line beyond it, as the shader does, before the
    // colours are clamped.
    if (!std::isfinite(progress)) progress = 0.f;
    progress = std::clamp(progress, -1.f, 2.f);
    const bool inside = progress >= 0.f && progress <= 1.f;
    const int w = int(std::lround(std::clamp(progress, 0.f, 1.f) * 256.f));
    // Weights of the exact per-pixel form, in 1/65536.
    const int64_t wb = std::lround(progress * 65536.f), wa = 65536 - wb;
    const kern::Kernels& k = kern::active();
    for (size_t at = 0; at < pixels; at += kStep) {
        const size_t n = std::min(kStep, pixels - at);
        const uint8_t *pa = a + at * 4, *pb = b + at * 4;
        uint8_t* po = dst + at * 4;
        if (inside && opaqueRun(pa, n) && opaqueRun(pb, n)) {
            k.blendRows(pa, pb, po, int(n * 4), w);
            continue;
        }
        // Each colour weighed by its own picture's alpha; the result is opaque.
        for (size_t i = 0; i < n; ++i, pa += 4, pb += 4, po += 4) {
            const int64_t aa = pa[3], ab = pb[3];
            for (int c = 0; c < 3; ++c) {
                const int64_t v = (pa[c] * aa * wa + pb[c] * ab * wb + 32768) >> 16;
                po[c] = div255(uint32_t(std::max<int64_t>(0, v)));
            }
            po[3] = 255;
        }
    }
    return kSOk;
}

HRESULT CPixmill::Img_LayerOverARGB(const uint8_t* src, uint8_t* dst, size_t pixels,
                                    bool overNothing) {
    if (!src || !dst) return kEInvalidArg;
    for (size_t at = 0; at < pixels; at += kStep) {
        const size_t n = std::min(kStep, pixels - at);
        const uint8_t* ps = src + at * 4;
        uint8_t* po = dst + at * 4;
        if (opaqueRun(ps, n)) {
            if (ps != po) std::memcpy(po, ps, n * 4);
            continue;
        }
        // Source alpha and one minus source alpha on all four channels, the
        // alpha included; over nothing the destination's weight is zero.
        for (size_t i = 0; i < n; ++i, ps += 4, po += 4) {
            const uint32_t sa = ps[3], da = overNothing ? 0 : 255 - sa;
            for (int c = 0; c < 4; ++c) po[c] = div255(ps[c] * sa + (da ? po[c] * da : 0));
        }
    }
    return kSOk;
}
