// How long the engine waits for a worker it has just started or asked to attach: a clip
// source's graph build, its attach to the mixers, an effect or title worker's first answer,
// the output queues' control thread. The product's waits (half a second to a few seconds)
// are what a user's machine meets, and a start past them is reported as failed. A caller
// that knows its machine is loaded far beyond that (a test run beside busy loops on every
// core) raises them all at once, so a slow start is not taken for a failed one.
#pragma once

#include <cstdint>

namespace hx {

// The wait to use where the engine's own limit is productMs: productMs, or the raised floor
// when that is longer.
uint32_t engineStartWaitMs(uint32_t productMs);
// Raises every start wait to at least ms; 0 gives back the engine's own limits.
void setEngineStartWaitFloorMs(uint32_t ms);

}  // namespace hx
