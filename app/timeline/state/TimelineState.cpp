/*
 * Turns shuttle steps into speeds and hands clamped steps to the play kernel.
 */
#include "app/timeline/state/TimelineState.h"

#include <algorithm>

#include "app/engine/AppPlayKernel.h"

float ShuttleSpeedForStep(int step) {
    static constexpr float kSpeeds[] = {0.0f, 0.125f, 0.25f, 0.5f,  1.0f, 2.0f,
                                        4.0f, 8.0f,   16.0f, 24.0f, 32.0f};
    // Step -3 reads entry 3 and returns -0.5; step 12 is capped at 10 and returns 32.
    const int a = std::min(step < 0 ? -step : step, 10);
    return step < 0 ? -kSpeeds[a] : kSpeeds[a];
}

int SetShuttleStep(AppPlayKernel* kernel, int step) {
    step = std::clamp(step, -10, 10);
    if (!kernel) return step;
    kernel->SetShuttleStep(step);
    if (step == 0) {
        kernel->Pause();
        kernel->EndScrub();
    }
    return step;
}
