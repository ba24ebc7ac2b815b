// Mark points from the scene-change detector: which clips it runs on and
// where its marker file goes, running it (an argument vector, bounded in
// time, stoppable) and reading its marker files back into the clips.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/core/ObjectId.h"
#include "common/model/Component.h"

namespace hx::tl {

struct SceneJob {
    ObjectId clip = 0;
    std::string media, markers;
};

// The picture clips of list with their marker files beside their media. A
// media path whose file name has no '.' gives no marker file: the clip is
// listed in refused and left alone (nothing is deleted for it).
std::vector<SceneJob> PlanSceneJobs(const CComponentList& list, std::vector<std::string>* refused);

// The detector's program: the plug-in tool folder's "SceeneMrk/RECODE.BIN".
std::string SceneToolPath();

// Runs tool on one job: {tool, media, markers}, never through a shell. An
// old marker file is deleted first. Gives up (and ends the child) after
// timeoutMs or when cancel is set. The exit code, or -1 when it could not
// start, timed out or was stopped.
int RunSceneTool(const std::string& tool, const SceneJob& job, uint32_t timeoutMs,
                 const std::atomic<bool>& cancel);

// Replaces a clip's mark points with those of a marker file; false when the
// file cannot be read.
bool ReadSceneMarkers(CComponent& clip, const std::string& markersPath);

}  // namespace hx::tl
