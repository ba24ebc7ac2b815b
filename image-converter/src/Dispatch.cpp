// Runtime choice of the kernel set.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "image-converter/PixmillSimd.h"
#include "image-converter/src/Kernels.h"

namespace pixmill {
namespace {

SimdLevel detectBest() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (kern::sse2Kernels() && __builtin_cpu_supports("sse2")) return SimdLevel::Sse2;
#endif
    return SimdLevel::Scalar;
}

SimdLevel initialLevel() {
    const SimdLevel best = detectBest();
    if (const char* env = std::getenv("PIXMILL_SIMD")) {
        if (std::strcmp(env, "scalar") == 0) return SimdLevel::Scalar;
    }
    return best;
}

std::atomic<const kern::Kernels*>& current() {
    static std::atomic<const kern::Kernels*> k{&kern::kernelsFor(initialLevel())};
    return k;
}

}  // namespace

SimdLevel bestSimdLevel() {
    static const SimdLevel best = detectBest();
    return best;
}

SimdLevel activeSimdLevel() {
    return current().load(std::memory_order_acquire) == &kern::scalarKernels() ? SimdLevel::Scalar
                                                                              : SimdLevel::Sse2;
}

SimdLevel setSimdLevel(SimdLevel level) {
    if (level > bestSimdLevel()) level = bestSimdLevel();
    current().store(&kern::kernelsFor(level), std::memory_order_release);
    return level;
}

namespace kern {

const Kernels& kernelsFor(SimdLevel level) {
    if (level == SimdLevel::Sse2 && sse2Kernels()) return *sse2Kernels();
    return scalarKernels();
}

const Kernels& active() { return *current().load(std::memory_order_acquire); }

}  // namespace kern
}  // namespace pixmill
