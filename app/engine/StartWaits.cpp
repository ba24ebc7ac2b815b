/*
 * Keeps one process-wide floor in an atomic, so any thread may raise it, and returns the longer of
 * floor and limit.
 */
#include "app/engine/StartWaits.h"

#include <algorithm>
#include <atomic>

namespace hx {
namespace {
std::atomic<uint32_t> g_startWaitFloorMs{0};
}  // namespace

uint32_t engineStartWaitMs(uint32_t productMs) {
    return std::max(productMs, g_startWaitFloorMs.load(std::memory_order_relaxed));
}

void setEngineStartWaitFloorMs(uint32_t ms) {
    g_startWaitFloorMs.store(ms, std::memory_order_relaxed);
}

}  // namespace hx
