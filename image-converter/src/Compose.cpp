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

// The weights of one dissolve, worked out once for all its steps.
struct DissolveWeights {
    bool inside;  // progress within 0..1: the SIMD blend applies
    int w;  // the SIMD blend's weight of b, in 1/256
    int64_t wa, wb;  // the exact per-pixel form's weights, in 1/65536
};

DissolveWeights weightsOf(float progress) {
    // A progress a little past either end (the transition's channel rounds
    // up) carries on the line beyond it, as the shader does, before the
    // colours are clamped.
    if (!std::isfinite(progress)) progress = 0.f;
    progress = std::clamp(progress, -1.f, 2.f);
    DissolveWeights d;
    d.inside = progress >= 0.f && progress <= 1.f;
    d.w = int(std::lround(std::clamp(progress, 0.f, 1.f) * 256.f));
    d.wb = std::lround(progress * 65536.f);
    d.wa = 65536 - d.wb;
    return d;
}

// One step of a dissolve; aOpaque, bOpaque: known to be opaque already.
void dissolveStep(const uint8_t* pa, const uint8_t* pb, uint8_t* po, size_t n,
                  const DissolveWeights& d, bool aOpaque, bool bOpaque) {
    if (d.inside && (aOpaque || opaqueRun(pa, n)) && (bOpaque || opaqueRun(pb, n))) {
        kern::active().blendRows(pa, pb, po, int(n * 4), d.w);
        return;
    }
    // Each colour weighed by its own picture's alpha; the result is opaque.
    for (size_t i = 0; i < n; ++i, pa += 4, pb += 4, po += 4) {
        const int64_t aa = pa[3], ab = pb[3];
        for (int c = 0; c < 3; ++c) {
            const int64_t v = (pa[c] * aa * d.wa + pb[c] * ab * d.wb + 32768) >> 16;
            po[c] = div255(uint32_t(std::max<int64_t>(0, v)));
        }
        po[3] = 255;
    }
}

// One step of a layer over the mix; false when the layer is not opaque there.
bool layerOverStep(const uint8_t* ps, uint8_t* po, size_t n, bool overNothing, bool opaque) {
    if (opaque) {
        if (ps != po) std::memcpy(po, ps, n * 4);
        return true;
    }
    // Source alpha and one minus source alpha on all four channels, the
    // alpha included; over nothing the destination's weight is zero.
    for (size_t i = 0; i < n; ++i, ps += 4, po += 4) {
        const uint32_t sa = ps[3], da = overNothing ? 0 : 255 - sa;
        for (int c = 0; c < 4; ++c) po[c] = div255(ps[c] * sa + (da ? po[c] * da : 0));
    }
    return false;
}

}  // namespace

HRESULT CPixmill::Img_DissolveARGB(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t pixels,
                                   float progress, unsigned known) {
    if (!a || !b || !dst) return kEInvalidArg;
    const DissolveWeights d = weightsOf(progress);
    const bool aOpaque = known & kKnownOpaqueA, bOpaque = known & kKnownOpaqueB;
    for (size_t at = 0; at < pixels; at += kStep)
        dissolveStep(a + at * 4, b + at * 4, dst + at * 4, std::min(kStep, pixels - at), d, aOpaque,
                     bOpaque);
    return kSOk;
}

HRESULT CPixmill::Img_LayerOverARGB(const uint8_t* src, uint8_t* dst, size_t pixels,
                                    bool overNothing, unsigned known) {
    if (!src || !dst) return kEInvalidArg;
    if (known & kKnownOpaqueA) {
        // An opaque layer is its own mix, whatever lay below.
        if (src != dst) std::memcpy(dst, src, pixels * 4);
        return kSOk;
    }
    for (size_t at = 0; at < pixels; at += kStep) {
        const size_t n = std::min(kStep, pixels - at);
        layerOverStep(src + at * 4, dst + at * 4, n, overNothing, opaqueRun(src + at * 4, n));
    }
    return kSOk;
}

HRESULT CPixmill::Img_LayerDissolveARGB(const uint8_t* below, const uint8_t* b, uint8_t* dst,
                                        size_t pixels, float progress, unsigned known) {
    if (!below || !b || !dst) return kEInvalidArg;
    const DissolveWeights d = weightsOf(progress);
    const bool bOpaque = known & kKnownOpaqueB;
    for (size_t at = 0; at < pixels; at += kStep) {
        const size_t n = std::min(kStep, pixels - at);
        const uint8_t* pa = below + at * 4;
        uint8_t* po = dst + at * 4;
        // An opaque stretch of the layer is its own mix: the dissolve reads
        // it where it is, with no copy into dst first.
        const bool opaque = (known & kKnownOpaqueA) || opaqueRun(pa, n);
        if (!opaque) {
            layerOverStep(pa, po, n, true, false);
            pa = po;
        }
        dissolveStep(pa, b + at * 4, po, n, d, opaque, bOpaque);
    }
    return kSOk;
}

bool CPixmill::ConvertsToOpaque(uint32_t srcFormat) {
    switch (srcFormat) {
    case kFmtI420:
    case kFmtYV12:
    case kFmtYUY2:
    case kFmtYVYU:
    case kFmtUYVY:
    case kFmtHDYC:
    case kFmtRGB565:
    case kFmtRGB555:
    case kFmtRGB24:
    case kFmtRGB32: return true;
    default: return false;
    }
}
