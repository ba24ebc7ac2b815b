// Time spent in each stage of the road an output frame takes (decode,
// conversion, upload, mix, read-back, hand-over), summed process-wide.
// Off by default, so the hot paths pay one relaxed load; a benchmark or a
// diagnostic switches it on, reads the totals and divides by the count.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/Clock.h"

namespace hx {

// GlUpload and GlRead are not stages of their own but the GL transfers
// inside them, timed one call each: their counts say how many pictures
// crossed to the GPU and back per frame, whichever stage caused them.
enum class Stage : int {
    Decode,
    Conversion,
    Upload,
    Mix,
    ReadBack,
    HandOver,
    GlUpload,
    GlRead,
    Count
};
constexpr int kStageCount = static_cast<int>(Stage::Count);

const char* stageName(Stage stage);

void stageTimesEnable(bool on);
bool stageTimesEnabled();

// Adds one pass of ns nanoseconds to a stage (nothing while switched off).
void stageAdd(Stage stage, int64_t ns);

struct StageTotals {
    std::array<int64_t, kStageCount> ns{};
    std::array<int64_t, kStageCount> count{};
    double msPer(Stage s) const {
        const int i = static_cast<int>(s);
        return count[i] ? double(ns[i]) / double(count[i]) / 1e6 : 0.0;
    }
};

// The totals so far; reset clears them for the next measurement.
StageTotals stageTimesTake(bool reset = true);

// Times the scope it lives in as one pass of a stage.
class StageTimer {
public:
    explicit StageTimer(Stage stage)
        : m_stage(stage), m_start(stageTimesEnabled() ? hiresNowNs() : 0) {}
    ~StageTimer() {
        if (m_start) stageAdd(m_stage, hiresNowNs() - m_start);
    }
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

private:
    Stage m_stage;
    int64_t m_start;
};

}  // namespace hx
