// Choice of the pixel-kernel set. The library picks the best set the CPU
// supports at first use (PIXMILL_SIMD=scalar|sse2|avx2|avx512 in the environment
// overrides it); tests and benchmarks switch sets to compare them.
#pragma once

#include "image-converter/PixmillTypes.h"

namespace pixmill {

enum class SimdLevel : int { Scalar = 0, Sse2 = 1, Avx2 = 2, Avx512 = 3 };

// The set in use.
PIXMILL_API SimdLevel activeSimdLevel();
// Best set this CPU can run.
PIXMILL_API SimdLevel bestSimdLevel();
// Switches the set for the whole process; a level the CPU lacks falls back
// to the best one it has. Returns the level now in use.
PIXMILL_API SimdLevel setSimdLevel(SimdLevel level);

}  // namespace pixmill
