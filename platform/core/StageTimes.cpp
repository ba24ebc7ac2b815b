/*
 * Sums nanoseconds and passes per stage in process-wide atomics, which stageAdd fills while timing
 * is on and stageTimesTake reads out, so no lock is needed.
 */
#include "platform/core/StageTimes.h"

#include <atomic>

namespace hx {
namespace {

std::atomic<bool> g_enabled{false};
std::array<std::atomic<int64_t>, kStageCount> g_ns{};
std::array<std::atomic<int64_t>, kStageCount> g_count{};

}  // namespace

const char* stageName(Stage stage) {
    static const char* const names[kStageCount] = {
        "decode", "conversion", "upload", "mix", "read-back", "hand-over", "gl-upload", "gl-read"};
    const int i = static_cast<int>(stage);
    return i >= 0 && i < kStageCount ? names[i] : "?";
}

void stageTimesEnable(bool on) {
    g_enabled.store(on, std::memory_order_relaxed);
}

bool stageTimesEnabled() {
    return g_enabled.load(std::memory_order_relaxed);
}

void stageAdd(Stage stage, int64_t ns) {
    const int i = static_cast<int>(stage);
    if (!stageTimesEnabled() || i < 0 || i >= kStageCount) return;
    g_ns[i].fetch_add(ns, std::memory_order_relaxed);
    g_count[i].fetch_add(1, std::memory_order_relaxed);
}

StageTotals stageTimesTake(bool reset) {
    StageTotals t;
    for (int i = 0; i < kStageCount; ++i) {
        // exchange reads and clears in one step, so time added by another thread meanwhile counts
        // towards the next take instead of being lost. Time and count are taken one after the
        // other, not as one snapshot.
        t.ns[i] = reset ? g_ns[i].exchange(0) : g_ns[i].load();
        t.count[i] = reset ? g_count[i].exchange(0) : g_count[i].load();
    }
    return t;
}

}  // namespace hx
