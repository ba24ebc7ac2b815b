// The kernel's outside seams (player and DMX factories, DMX output hooks,
// message sink, trace tap), shared by the kernel's own units.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/engine/AppPlayKernel.h"
#include "app/engine/DmxPlayer.h"
#include "app/engine/KernelPlayer.h"
#include "platform/core/Executor.h"

namespace kernelseams {
extern std::mutex g_SeamMutex;
extern KernelPlayerFactory g_PlayerFactory;
extern DmxPlayerFactory g_DmxFactory;
extern DmxOutputHooks g_DmxHooks;
extern std::function<void(const std::string&)> g_MessageSink;
extern std::function<void(const std::string&, int)> g_TraceTap;

// A line to the program log (with time) that the trace tap also sees.
void EngineTrace(const std::string& text, int level);
// A message to the operator through the message sink (traced at level 10
// when none is installed).
void EngineMessage(const std::string& text);

// A copy of a seam taken under the seam mutex.
template <class T>
T Seam(const T& seam) {
    std::lock_guard<std::mutex> g(g_SeamMutex);
    return seam;
}
}  // namespace kernelseams
