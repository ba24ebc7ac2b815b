// Hooks for the library's own tests: post an arbitrary job to an instance's
// GPU worker with a chosen wait, as every GPU operation does.
#pragma once

#include <cstdint>
#include <functional>

#include "image-converter/Pixmill.h"

namespace pixmill::testing {

// The job's result; -2 without a ready engine; E_FAIL when not done within
// waitMs (a job the worker had not started by then never runs).
PIXMILL_API long postJob(CPixmill& instance, std::function<long()> job, uint32_t waitMs);

}  // namespace pixmill::testing
