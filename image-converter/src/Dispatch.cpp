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
    if (kern::avx2Kernels() && __builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
    if (kern::sse2Kernels() && __builtin_cpu_supports("sse2")) return SimdLevel::Sse2;
#endif
    return SimdLevel::Scalar;
}

SimdLevel initialLevel() {
    const SimdLevel best = detectBest();
    if (const char* env = std::getenv("PIXMILL_SIMD")) {
        SimdLevel wanted = best;
        if (std::strcmp(env, "scalar") == 0)
            wanted = SimdLevel::Scalar;
        else if (std::strcmp(env, "sse2") == 0)
            wanted = SimdLevel::Sse2;
        return wanted < best ? wanted : best;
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
    const kern::Kernels* k = current().load(std::memory_order_acquire);
    if (k == kern::avx2Kernels()) return SimdLevel::Avx2;
    if (k == kern::sse2Kernels()) return SimdLevel::Sse2;
    return SimdLevel::Scalar;
}

SimdLevel setSimdLevel(SimdLevel level) {
    if (level > bestSimdLevel()) level = bestSimdLevel();
    current().store(&kern::kernelsFor(level), std::memory_order_release);
    return level;
}

namespace kern {

const Kernels& kernelsFor(SimdLevel level) {
    if (level == SimdLevel::Avx2 && avx2Kernels()) return *avx2Kernels();
    if (level >= SimdLevel::Sse2 && sse2Kernels()) return *sse2Kernels();
    return scalarKernels();
}

const Kernels& active() {
    return *current().load(std::memory_order_acquire);
}

}  // namespace kern
}  // namespace pixmill
