// Hooks for the library's own tests: post an arbitrary job to an instance's
// GPU worker with a chosen wait, as every GPU operation does; pause a worker
// in its set-up.
#pragma once

#include <cstdint>
#include <functional>

#include "image-converter/Pixmill.h"

namespace pixmill::testing {

// The job's result; -2 without a ready engine; E_FAIL when not done within
// waitMs (a job the worker had not started by then never runs).
PIXMILL_API long postJob(CPixmill& instance, std::function<long()> job, uint32_t waitMs);

// Called on a starting worker that shares with a master, holding the master's
// engine, just before it sets up its own (empty: nothing is called).
PIXMILL_API void setShareSetUpHook(std::function<void()> hook);

// Called on a starting master's worker just before it sets up its engine
// (empty: nothing is called).
PIXMILL_API void setMasterSetUpHook(std::function<void()> hook);

// How long a poster waits for a master's set-up, and a worker for its
// master's before it logs that it waits on; 0 puts the usual 20 s back.
PIXMILL_API void setMasterWaitMs(uint32_t ms);

// How many times a worker's wait for its master has run out so far.
PIXMILL_API int masterWaitsRunOut();

// The size of the instance's output window as its engine has it (the size
// it was set up with while it has no window); false without a ready engine.
PIXMILL_API bool engineWindowSize(CPixmill& instance, int* width, int* height);

// Pictures the instance's engine has drawn into its output window so far
// (one given while the engine was being set up counts once it is drawn).
PIXMILL_API int windowPictures(CPixmill& instance);

// Workers whose instance let them go while they still ran (a stop that timed
// out) and that have not ended yet; the process's end waits for them.
PIXMILL_API int letGoWorkersRunning();

// True while the library's GPU probe is held back and nobody has let it go.
PIXMILL_API bool probeHeld();

// Whether the next InitConverterLib takes the GL for a software one (1) or
// for one that may be a GPU (0) instead of reading the machine (-1).
PIXMILL_API void setSoftwareGl(int software);

// Pooled instances in use whose GPU engine is ready (or, where engines start
// on their first command, can be).
PIXMILL_API int pooledGpuReadyInstances();

}  // namespace pixmill::testing
