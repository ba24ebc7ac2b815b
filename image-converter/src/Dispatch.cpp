// Runtime choice of the kernel set.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "image-converter/PixmillSimd.h"
#include "image-converter/src/Kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace pixmill {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// Whether the OS saves and restores the AVX-512 state (opmask and all of the
// ZMM registers) besides the SSE and AVX one: a CPU may have the instructions
// under a kernel that leaves them off, and then they fault.
bool osSavesZmm() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The OSXSAVE bit has to be tested first: xgetbv is an illegal instruction where the OS has
    // not enabled it.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    // All five state bits must be set. A kernel that saves only SSE and AVX state leaves 0x06
    // after the mask, not 0xE6, so the test fails.
    constexpr unsigned kSseAvxOpmaskZmm = 0x02 | 0x04 | 0x20 | 0x40 | 0x80;
    return (lo & kSseAvxOpmaskZmm) == kSseAvxOpmaskZmm;
}

bool hasVbmi() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vbmi");
}
#endif

SimdLevel detectBest() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (kern::avx512Kernels(false) && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512bw") && osSavesZmm())
        return SimdLevel::Avx512;
    if (kern::avx2Kernels() && __builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
    if (kern::sse2Kernels() && __builtin_cpu_supports("sse2")) return SimdLevel::Sse2;
#endif
    return SimdLevel::Scalar;
}

SimdLevel initialLevel() {
    const SimdLevel best = detectBest();
    if (const char* env = std::getenv("PIXMILL_SIMD")) {
        // An unknown value, "avx512" included, leaves the best level in place. The final minimum
        // lets the variable lower the level but not raise it: "avx2" on a CPU whose best is Sse2
        // gives Sse2.
        SimdLevel wanted = best;
        if (std::strcmp(env, "scalar") == 0)
            wanted = SimdLevel::Scalar;
        else if (std::strcmp(env, "sse2") == 0)
            wanted = SimdLevel::Sse2;
        else if (std::strcmp(env, "avx2") == 0)
            wanted = SimdLevel::Avx2;
        return wanted < best ? wanted : best;
    }
    return best;
}

// The local static is set up once, thread-safely, on the first call, so the environment is read
// only then. Later switches replace just this pointer.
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
    // Both AVX-512 tables, with and without VBMI, report the same level. The stored pointer comes
    // from a reference and is not null, so a set whose getter returns null cannot match.
    if (k == kern::avx512Kernels(false) || k == kern::avx512Kernels(true)) return SimdLevel::Avx512;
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

// Checks which tables exist, not whether the CPU can run the level; callers limit the level first.
// A missing table falls through to the next lower set, ending at scalar.
const Kernels& kernelsFor(SimdLevel level) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool vbmi = hasVbmi();
    if (level == SimdLevel::Avx512 && avx512Kernels(vbmi)) return *avx512Kernels(vbmi);
#endif
    if (level >= SimdLevel::Avx2 && avx2Kernels()) return *avx2Kernels();
    if (level >= SimdLevel::Sse2 && sse2Kernels()) return *sse2Kernels();
    return scalarKernels();
}

// The reference stays on the table loaded here, so convertPicture, which fetches it once, finishes
// its picture with one set even if setSimdLevel runs meanwhile.
const Kernels& active() {
    return *current().load(std::memory_order_acquire);
}

}  // namespace kern
}  // namespace pixmill
