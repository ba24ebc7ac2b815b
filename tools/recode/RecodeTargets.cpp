#include "tools/recode/RecodeTargets.h"

std::vector<std::shared_ptr<RecodeTarget>> LoadRecodeTargets() {
    return {};
}

void UnloadRecodeTargets() {}

RecodeEncodeSettings ReadRecodeSettings(bool) {
    RecodeEncodeSettings s;
    s.iEnableAudio = 1;
    s.iVideoQuality = 500;
    s.FpsVal = 25;
    return s;
}
